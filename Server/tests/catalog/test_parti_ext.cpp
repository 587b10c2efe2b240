// Interval partitions added by the rows that need them: the bound of a new
// partition by calendar arithmetic, the partition's catalog rows, stores
// and cached arrays (also in a gap, where the partitions above move up and
// a reload from the catalog finds the same table), the second application
// of one partition, a failed extension, and the check of cached tables.
//
// Reference values from Python's datetime (days and seconds since
// 1970-01-01; months added with the day held to the month's end):
//   import datetime as d, calendar
//   E = d.datetime(1970, 1, 1)
//   def addm(x, m):
//       y, mo = divmod(x.month - 1 + m, 12); y += x.year; mo += 1
//       return x.replace(year=y, month=mo, day=min(x.day, calendar.monthrange(y, mo)[1]))
//   def bound(base, key, step):  # the least m >= 1 with step(base, m) > key
//       m = 1
//       while step(base, m) <= key: m += 1
//       return step(base, m)
//   print((bound(b, k, step) - E).days, int((bound(b, k, step) - E).total_seconds()))
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/parti_ext.h"
#include "catalog/table_row.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/heap_change.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "test_table_fixture.h"
#include "txn/glock.h"
#include "types/datetime/dt_type.h"

namespace parti_ext_test {

using table_test::col;
using table_test::TabDef;

int error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

constexpr int64_t kUs = 1000000;

ZPVar date_cell(int32_t days) {
  ZPVar v{};
  date_set(&v, days);
  return v;
}
ZPVar dt_cell(int64_t secs) {
  ZPVar v{};
  dt_set(&v, secs * kUs);
  return v;
}

// ---- bounds by calendar arithmetic, on a bare definition -------------------------------

struct BoundCase {
  const char *what;
  int32_t key_tid;
  int auto_type, span;
  int64_t base, key;  // days (DATE) or seconds (DATETIME)
  int64_t bound;
  const char *name, *val;
};

class PartiExtBound : public table_test::TableEnv {};

TEST_F(PartiExtBound, BoundNameAndTextOfTheCoveringInterval) {
  const BoundCase cases[] = {
      {"7 days, key on the base", TID_DATE, 3, 7, 19723, 19723, 19730, "EXT_PART_19730", "'2024-01-08'"},
      {"1 hour", TID_DT, 4, 1, 1715342400, 1715344200, 1715346000, "EXT_PART_1715346000", "'2024-05-10 13:00:00'"},
      {"1 month, key months above", TID_DATE, 2, 1, 19783, 19853, 19875, "EXT_PART_19875", "'2024-06-01'"},
      // Each month added to 2024-01-31 starts from the last sum: February
      // holds it to the 29th, and the 29th stays (Python: a loop of
      // month additions with the day held to the month's length).
      {"month end held to the month", TID_DATE, 2, 1, 19753, 19812, 19842, "EXT_PART_19842", "'2024-04-29'"},
      {"1 year from a leap day", TID_DATE, 1, 1, 18321, 19417, 19781, "EXT_PART_19781", "'2024-02-28'"},
      // From 2024-03-31: the 30th in April, the 28th from February 2025 on;
      // ten years later the same as single steps (2034-01-28).
      {"month end, years of steps", TID_DATE, 2, 1, 19813, 23376, 23403, "EXT_PART_23403", "'2034-01-28'"},
      {"3 days, key on a grid point", TID_DT, 3, 3, 1704067200, 1704844800, 1705104000, "EXT_PART_1705104000",
       "'2024-01-13 00:00:00'"},
      // 2024-01-31 10:00 + 2 months equals the key: one step more.
      {"2 months, key on a grid point", TID_DT, 2, 2, 1706695200, 1711879200, 1717149600, "EXT_PART_1717149600",
       "'2024-05-31 10:00:00'"},
      {"1 hour, ten years on", TID_DT, 4, 1, 1704067200, 2019688200, 2019690000, "EXT_PART_2019690000",
       "'2034-01-01 01:00:00'"},
  };
  for (const BoundCase &c : cases) {
    SCOPED_TRACE(c.what);
    Field f{};
    f.type = get_type(c.key_tid);
    ASSERT_NE(f.type, nullptr);
    int32_t keys[1] = {0};
    Table t{};
    t.fields = &f;
    t.field_num = 1;
    t.parti_keys = keys;
    t.parti_key_num = 1;
    t.auto_parti_type = c.auto_type;
    t.auto_parti_span = c.span;
    const bool date = c.key_tid == TID_DATE;
    ZPVar base = date ? date_cell(static_cast<int32_t>(c.base)) : dt_cell(c.base);
    ZPVar key = date ? date_cell(static_cast<int32_t>(c.key)) : dt_cell(c.key);
    ZPVar b{};
    ext_parti_bound(&t, &base, &key, &b);
    if (date)
      EXPECT_EQ(date_val(&b), c.bound);
    else
      EXPECT_EQ(dt_val(&b), c.bound * kUs);
    char name[48], val[112];
    ext_parti_texts(&t, &b, name, sizeof name, val, sizeof val);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(val, c.val);
    var_free(&b);
  }
  // A bound past 9999-12-31 cannot be written: 9999-11-01 and 9999-12-15
  // (days 2932836 and 2932880; Python: (date(9999, 11, 1) - date(1970, 1,
  // 1)).days).
  Field f{};
  f.type = get_type(TID_DATE);
  int32_t keys[1] = {0};
  Table t{};
  t.fields = &f;
  t.parti_keys = keys;
  t.parti_key_num = 1;
  t.auto_parti_type = 2;
  t.auto_parti_span = 1;
  ZPVar base = date_cell(2932836), key = date_cell(2932880), b{};
  EXPECT_EQ(error_of([&] { ext_parti_bound(&t, &base, &key, &b); }), ERR_DATA_LEN);
  // A DATE key cannot take hours.
  t.auto_parti_type = 4;
  EXPECT_EQ(error_of([&] { ext_parti_bound(&t, &base, &key, &b); }), ERR_AUTO_PARTI_KEY);
}

// ---- extension through the catalog ------------------------------------------------------

class PartiExt : public table_test::SysUserEnv {
 protected:
  // An interval table as CREATE TABLE writes it: key column K first, its
  // DDL partitions with the given bound texts (each with a store, and one
  // LOB store per LOB column), and one local B-tree index on K per id.
  void define_interval(TabDef &d, const std::vector<const char *> &bounds, const std::vector<int> &index_ids = {}) {
    d.create_store = false;
    d.parti_type = PARTI_RANGE;
    d.parti_key = "\"K\"";
    d.parti_num = static_cast<int>(bounds.size());
    d.auto_parti_no = d.parti_num - 1;
    define_table(d);
    TransCtl *b = begin();
    Table *pt = tab("SYS_PARTIS");
    for (size_t p = 0; p < bounds.size(); p++) {
      Record *r = record(pt);
      set_field_i4(r, pt, "DB_ID", d.db);
      set_field_i4(r, pt, "TABLE_ID", d.table_id);
      set_field_i4(r, pt, "PARTI_NO", static_cast<int>(p));
      set_field_str(r, pt, "PARTI_NAME", ("P" + std::to_string(p)).c_str());
      set_field_str(r, pt, "PARTI_VAL", bounds[p]);
      set_field_bool(r, pt, "ONLINE", 1);
      set_field_i4(r, pt, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
      insert_table_row(pt, r, 0);
      for (size_t c = 0; c < d.cols.size(); c++) {
        if (std::strcmp(d.cols[c].type, "CLOB") != 0) continue;
        Table *lt = tab("SYS_LOBS");
        Record *l = record(lt);
        set_field_i4(l, lt, "DB_ID", d.db);
        set_field_i4(l, lt, "TABLE_ID", d.table_id);
        set_field_i4(l, lt, "PARTI_NO", static_cast<int>(p));
        set_field_i4(l, lt, "COL_NO", static_cast<int>(c));
        set_field_i4(l, lt, "LOB_GSTOS", static_cast<int>(create_gstore(obj_key(d), 1, 2, 0, 0)));
        insert_table_row(lt, l, 0);
      }
    }
    for (int id : index_ids) {
      reg_index_info(d.db, d.table_id, id, ("IX" + std::to_string(id)).c_str(), IDX_BTREE, 0, 1, "\"K\"", 1,
                     nullptr, nullptr, nullptr, 0, false, false, false, false, true, PARTI_RANGE, d.parti_num,
                     "\"K\"", 0, 0, nullptr);
      set_index_valid(d.db, id, IDX_VALID);
      Table *it = tab("SYS_IDX_PARTIS");
      for (int p = 0; p < d.parti_num; p++) {
        Record *r = record(it);
        set_field_i4(r, it, "DB_ID", d.db);
        set_field_i4(r, it, "INDEX_ID", id);
        set_field_i4(r, it, "PARTI_NO", p);
        set_field_i4(r, it, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
        insert_table_row(it, r, 0);
      }
    }
    commit(b);
  }
  static TabDef interval_table(const char *name, int id, const char *key_type, int auto_type, int span) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("K", key_type), col("V")};
    d.auto_parti_type = auto_type;
    d.auto_parti_span = span;
    return d;
  }
  // A row (key, 0) of a two-column table.
  static Record *row(const ZPVar &key) {
    Record *r = make_record(curr_mem(), 2);
    r->cols[0] = key;
    int32_t v = 0;
    var_set_bytes(&r->cols[1], &v, 4);
    r->cols[1].flags |= VAR_NOTNULL;
    return r;
  }
  // The (PARTI_NO, PARTI_NAME, PARTI_VAL) of the table's SYS_PARTIS rows,
  // by number.
  std::vector<std::string> catalog_partis(const TabDef &d) {
    std::vector<std::string> out(64);
    ZPVar tid = cata_int_key(d.table_id);
    CScanHold s(cscan_new(curr_mem(), d.db, tab("SYS_PARTIS"), "TABLE_ID", &tid, false));
    size_t n = 0;
    if (s->begin())
      while (s->next()) {
        const int p = get_field_i4(s.get(), "PARTI_NO");
        if (p < 0 || p >= 64) continue;
        out[static_cast<size_t>(p)] = std::string(get_field_str(s.get(), "PARTI_NAME")) + " " +
                                      get_field_str(s.get(), "PARTI_VAL");
        n = std::max(n, static_cast<size_t>(p) + 1);
      }
    out.resize(n);
    return out;
  }
  int catalog_int(const char *systab, const char *key_col, int key, const char *col) {
    ZPVar k = cata_int_key(key);
    CScanHold s(cscan_new(curr_mem(), 1, tab(systab), key_col, &k, false));
    if (!s->begin() || !s->next()) return -1;
    return get_field_i4(s.get(), col);
  }
  static std::string trace() { return read_whole_file("ZPLOG/TRACE.LOG"); }
  static int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }

};

// A row past the last bound adds one partition after it: its catalog row,
// the table's count, and its store in the cached table, where the row goes.
TEST_F(PartiExt, RowPastTheLastBoundAddsItsPartition) {
  struct Case {
    const char *key_type;
    int auto_type, span;
    const char *bound;
    ZPVar key;
    const char *row;  // the new SYS_PARTIS row: name and bound text
  } cases[] = {
      {"DATE", 3, 7, "'2024-01-01'", date_cell(19723), "EXT_PART_19730 '2024-01-08'"},
      {"DATETIME", 4, 1, "'2024-05-10 12:00:00'", dt_cell(1715344200),
       "EXT_PART_1715346000 '2024-05-10 13:00:00'"},
  };
  int id = 3001;
  for (Case &c : cases) {
    SCOPED_TRACE(c.row);
    TabDef d = interval_table("IE", id, c.key_type, c.auto_type, c.span);
    d.schema_id = id++;
    define_interval(d, {c.bound});
    Table *t = load(d);
    ASSERT_NE(t, nullptr);
    TransCtl *b = begin();
    const uint32_t store = row_pos_store(insert_table_row(t, row(c.key), 0).pos);
    commit(b);
    ASSERT_EQ(t->parti_num, 2);
    EXPECT_EQ(store, t->gsto_nos[1]);
    EXPECT_NE(t->gsto_nos[1], t->gsto_nos[0]);
    EXPECT_EQ(std::string(c.row).find(std::string(t->parti_names[1]) + " "), 0u) << t->parti_names[1];
    EXPECT_EQ(catalog_partis(d), (std::vector<std::string>{std::string("P0 ") + c.bound, c.row}));
    EXPECT_EQ(catalog_int("SYS_TABLES", "TABLE_ID", d.table_id, "PARTI_NUM"), 2);
    EXPECT_EQ(t->auto_parti_no, 0);
    // The same key again finds the partition: nothing more is added.
    b = begin();
    insert_table_row(t, row(c.key), 0);
    commit(b);
    EXPECT_EQ(t->parti_num, 2);
  }
}

// In a gap the new partition takes the gap's number and every partition
// above moves up, in the catalog (partitions, LOB stores, local index
// partitions) as in the cached table; a load from the catalog finds the
// same table.
TEST_F(PartiExt, GapPartitionMovesThoseAboveInCatalogAndCache) {
  TabDef d = interval_table("IG", 3101, "DATE", 2, 1);
  d.cols.push_back(col("C", "CLOB"));
  define_interval(d, {"'2024-01-01'", "'2024-03-01'"}, {7901});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->lob_num, 1);
  Index *x = find_index(t, 7901);
  ASSERT_NE(x, nullptr);
  auto row3 = [&](int32_t day) {
    Record *r = make_record(curr_mem(), 3);
    r->cols[0] = date_cell(day);
    return r;
  };
  TransCtl *b = begin();
  insert_table_row(t, row3(19950), 0);  // 2024-08-15: bound 2024-09-01 (19967)
  commit(b);
  ASSERT_EQ(t->parti_num, 3);
  const uint32_t data2 = t->gsto_nos[2], lob2 = t->lob_stos[0].gsto_nos[2], idx2 = x->partis[2].head_gsto;
  b = begin();
  insert_table_row(t, row3(19815), 0);  // 2024-04-02: bound 2024-05-01 (19844), below the other
  commit(b);
  ASSERT_EQ(t->parti_num, 4);
  EXPECT_EQ(catalog_partis(d), (std::vector<std::string>{"P0 '2024-01-01'", "P1 '2024-03-01'",
                                                          "EXT_PART_19844 '2024-05-01'",
                                                          "EXT_PART_19967 '2024-09-01'"}));
  EXPECT_EQ(t->gsto_nos[3], data2);
  EXPECT_EQ(t->lob_stos[0].gsto_nos[3], lob2);
  EXPECT_EQ(x->partis[3].head_gsto, idx2);
  EXPECT_EQ(x->parti_num, 4);
  EXPECT_EQ(x->parti_vals, t->parti_vals);
  EXPECT_EQ(x->parti_names, t->parti_names);
  EXPECT_EQ(x->valid, IDX_VALID);
  EXPECT_EQ(catalog_int("SYS_INDEXES", "INDEX_ID", 7901, "PARTI_NUM"), 4);
  // Each row's index entry is in the index partition of its row.
  EXPECT_EQ(get_parti_no(x, row3(19815)), 2);
  EXPECT_EQ(get_parti_no(x, row3(19950)), 3);
  // What the catalog now says, loaded afresh, is what the cache holds.
  std::vector<uint32_t> data, lobs, heads;
  for (int p = 0; p < 4; p++) {
    data.push_back(t->gsto_nos[p]);
    lobs.push_back(t->lob_stos[0].gsto_nos[p]);
    heads.push_back(x->partis[p].head_gsto);
  }
  close_table(t, 1);
  loaded_.clear();
  Table *again = load(d);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->parti_num, 4);
  Index *y = find_index(again, 7901);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->valid, IDX_VALID);
  for (int p = 0; p < 4; p++) {
    SCOPED_TRACE(p);
    EXPECT_EQ(again->gsto_nos[p], data[static_cast<size_t>(p)]);
    EXPECT_EQ(again->lob_stos[0].gsto_nos[p], lobs[static_cast<size_t>(p)]);
    EXPECT_EQ(y->partis[p].head_gsto, heads[static_cast<size_t>(p)]);
  }
  EXPECT_STREQ(again->parti_names[2], "EXT_PART_19844");
}

// The same partition applied a second time (as a late cluster call would):
// one "on_extend_parti" line for the table, one "ExtPartWarning" per index,
// and nothing changes.
TEST_F(PartiExt, ApplyingOnePartitionTwiceChangesNothing) {
  TabDef d = interval_table("IT", 3201, "DATE", 3, 1);
  define_interval(d, {"'2024-01-01'"}, {7911, 7912});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  TransCtl *b = begin();
  insert_table_row(t, row(date_cell(19730)), 0);  // 2024-01-08: bound 2024-01-09
  commit(b);
  ASSERT_EQ(t->parti_num, 2);
  Index *x1 = find_index(t, 7911), *x2 = find_index(t, 7912);
  ASSERT_TRUE(x1 != nullptr && x2 != nullptr);
  XVector<int> ids;
  XVector<unsigned int> gstos;
  ids.add(7911);
  ids.add(7912);
  gstos.add(t->gsto_nos[1]);
  gstos.add(x1->partis[1].head_gsto);
  gstos.add(x2->partis[1].head_gsto);
  uint32_t *arr = t->gsto_nos;
  Key **vals = t->parti_vals;
  IdxParti *partis = x1->partis;
  const size_t before = trace().size();
  char name[] = "EXT_PART_19731", val[] = "'2024-01-09'";
  b = begin();
  EXPECT_TRUE(on_extend_parti(static_cast<unsigned short>(my_node_id), d.db, d.table_id, 1, 1, name, val, ids,
                              gstos));
  commit(b);
  const std::string added = trace().substr(before);
  EXPECT_EQ(count_of(added, "on_extend_parti"), 1) << added;
  EXPECT_EQ(count_of(added, "ExtPartWarning"), 2) << added;
  EXPECT_NE(added.find("already extend"), std::string::npos);
  EXPECT_EQ(t->parti_num, 2);
  EXPECT_EQ(t->gsto_nos, arr);
  EXPECT_EQ(t->parti_vals, vals);
  EXPECT_EQ(x1->partis, partis);
  EXPECT_EQ(x1->parti_num, 2);
  ids.clear();
  gstos.clear();
  // A table that is not cached is not touched.
  EXPECT_FALSE(on_extend_parti(1, d.db, 99999, 1, 1, name, val, ids, gstos));
}

// A failed extension changes neither the catalog nor the cached table and
// leaves the caller its automatic partition lock in S; a NULL key is
// refused before the lock moves.
TEST_F(PartiExt, FailedExtensionGivesTheLockBackInS) {
  TabDef d = interval_table("IF", 3301, "DATE", 3, 1);
  define_interval(d, {"'2024-01-01'"});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  const uint64_t id = auto_parti_lock_id(d.db, d.table_id);
  Key *k = key_alloc(1);
  key_col(k, 0)->type = TID_DATE;
  TransCtl *b = begin();
  glock(id, LOCK_S, -1);
  EXPECT_EQ(error_of([&] { chk_ext_part(t, -1, k); }), ERR_NO_PARTI);
  // The catalog has a partition the cached table lacks: adding one at the
  // same number would duplicate it.
  TransCtl *w = begin();
  {
    Table *tabs = tab("SYS_TABLES");
    ZPVar tid = cata_int_key(d.table_id);
    CScanHold s(cscan_new(curr_mem(), d.db, tabs, "TABLE_ID", &tid, true));
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(tabs);
    init_record(r, s.get());
    set_field_i4(r, tabs, "PARTI_NUM", 2);
    s->update(r);
  }
  commit(w);
  bind_trans(b);
  key_col(k, 0)->val = date_cell(19730);
  EXPECT_EQ(error_of([&] { chk_ext_part(t, -1, k); }), ERR_TAB_CACHE_ERROR);
  LockOwner *o = trans_get_owner(id | GLOCK_BIT);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mode, LOCK_S);
  EXPECT_EQ(t->parti_num, 1);
  EXPECT_EQ(catalog_partis(d).size(), 1u);
  gunlock(id, LOCK_S);
  commit(b);
}

// The check of the cached interval tables names each partition without a
// bound.
TEST_F(PartiExt, CheckTracesPartitionsWithoutBound) {
  TabDef d = interval_table("IC", 3401, "DATE", 3, 1);
  define_interval(d, {"'2024-01-01'", "'2024-02-01'"});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  TransCtl *b = begin();
  size_t before = trace().size();
  test_extend_table_parti(nullptr);
  EXPECT_EQ(count_of(trace().substr(before), "CHK_PARTI"), 0);
  Key *saved = t->parti_vals[1];
  t->parti_vals[1] = nullptr;
  before = trace().size();
  test_extend_table_parti(nullptr);
  t->parti_vals[1] = saved;
  const std::string added = trace().substr(before);
  EXPECT_EQ(count_of(added, "CHK_PARTI"), 1) << added;
  EXPECT_NE(added.find("tab:IC,parti_num 2,no 1 is null"), std::string::npos) << added;
  commit(b);
}

}  // namespace parti_ext_test
