// Partitioned tables loaded from the catalog rows CREATE TABLE writes
// (SYS_TABLES, SYS_PARTIS, SYS_SUBPARTIS): the partition block, bounds
// evaluated from their texts (and refused when a text is more than its
// values), the on-line bitmap and its writer, sub-partition stores, local
// indexes that share their table's partitions, and rows routed on insert.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table_row.h"
#include "sql/ddl_truncate.h"
#include "catalog/tab_rownum.h"
#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/heap_change.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "test_table_fixture.h"

namespace parti_load_test {

using table_test::col;
using table_test::TabDef;

// Returns the number of the ZPEx that f raises, or 0 when f returns normally, so 0 stands for
// success in the tests below. An exception of another type is not caught and fails the test.
int error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// Copies four value bytes without looking at the marker or the null flag, so it means something
// only for an INTEGER entry with marker 0.
int32_t i4_of(const KeyCol *c) {
  int32_t v = 0;
  std::memcpy(&v, var_data(&c->val), 4);
  return v;
}

// One partition, or one template sub-partition, as a test lists it. val is the bound as text and
// is evaluated only when the table is loaded. online matters for partitions alone, since no such
// flag is written for a sub-partition.
struct Parti {
  const char *name;
  const char *val;  // null for hash
  bool online = true;
};

// Fixture that writes the catalog rows of a partitioned table by hand. A test fills a TabDef,
// passes it to define_partitioned, then calls load, so what it checks on the Table was rebuilt
// from the rows.
class PartiLoad : public table_test::SysUserEnv {
 protected:
  // The rows CREATE TABLE writes for a partitioned table: SYS_TABLES and
  // SYS_COLUMNS, one SYS_PARTIS row per partition with its store (or, with
  // sub-partitions, one store per sub-partition in the bytes of GSTO_NOS)
  // and one SYS_SUBPARTIS row per template sub-partition.
  void define_partitioned(TabDef &d, const std::vector<Parti> &parts, const std::vector<Parti> &subs = {}) {
    // The table gets no store of its own here, as the loop below creates one for each partition or
    // sub-partition. The counts have to be in d before define_table uses it.
    d.create_store = false;
    d.parti_num = static_cast<int>(parts.size());
    if (!subs.empty()) d.subparti_num = static_cast<int>(subs.size());
    define_table(d);
    TransCtl *b = begin();
    Table *pt = tab("SYS_PARTIS");
    // A test may define several tables in turn, so the list restarts and its indexes refer to the
    // latest one.
    stores_.clear();
    for (size_t p = 0; p < parts.size(); p++) {
      Record *r = record(pt);
      set_field_i4(r, pt, "DB_ID", d.db);
      set_field_i4(r, pt, "TABLE_ID", d.table_id);
      set_field_i4(r, pt, "PARTI_NO", static_cast<int>(p));
      set_field_str(r, pt, "PARTI_NAME", parts[p].name);
      // A hash partition has no bound, so its PARTI_VAL is left unset rather than written as an
      // empty text.
      if (parts[p].val != nullptr) set_field_str(r, pt, "PARTI_VAL", parts[p].val);
      set_field_bool(r, pt, "ONLINE", parts[p].online ? 1 : 0);
      // GSTO_NOS has two forms. Without sub-partitions it is one integer; with them it is the raw
      // array of 4-byte store numbers in sub-partition order, so three sub-partitions give 12
      // bytes.
      if (subs.empty()) {
        uint32_t g = create_gstore(obj_key(d), 1, 0, 0, 0);
        stores_.push_back(g);
        set_field_i4(r, pt, "GSTO_NOS", static_cast<int>(g));
      } else {
        std::vector<uint32_t> gs;
        for (size_t s = 0; s < subs.size(); s++) gs.push_back(create_gstore(obj_key(d), 1, 0, 0, 0));
        // Appending partition after partition puts the store of sub-partition s of partition p at
        // p * subs.size() + s.
        stores_.insert(stores_.end(), gs.begin(), gs.end());
        set_field_data(r, pt, "GSTO_NOS", gs.data(), static_cast<int>(4 * gs.size()));
      }
      insert_table_row(pt, r, 0);
    }
    Table *st = tab("SYS_SUBPARTIS");
    for (size_t s = 0; s < subs.size(); s++) {
      Record *r = record(st);
      set_field_i4(r, st, "DB_ID", d.db);
      set_field_i4(r, st, "TABLE_ID", d.table_id);
      set_field_i4(r, st, "SUBPARTI_NO", static_cast<int>(s));
      set_field_str(r, st, "SUBPARTI_NAME", subs[s].name);
      if (subs[s].val != nullptr) set_field_str(r, st, "SUBPARTI_VAL", subs[s].val);
      insert_table_row(st, r, 0);
    }
    commit(b);
  }
  // A table with columns A and B, partitioned by range on A. Tests overwrite the fields in which
  // they differ before they define it.
  static TabDef range_table(const char *name, int id) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = {col("A"), col("B")};
    d.parti_type = PARTI_RANGE;
    d.parti_key = "A";
    return d;
  }
  // Store numbers in the order they were created, for comparison with the gsto_nos of the loaded
  // table.
  std::vector<uint32_t> stores_;
};

TEST_F(PartiLoad, RangeBoundsOnlineBitsAndStores) {
  TabDef d = range_table("PR", 2001);
  define_partitioned(d, {{"P0", "10"}, {"P1", "20", false}, {"P2", "maxvalues"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->parti_num, 3);
  EXPECT_EQ(t->parti_key_num, 1);
  EXPECT_STREQ(t->parti_names[1], "P1");
  // Marker 0 means that the entry holds a plain value. The MAXVALUES bound has marker 1 and a null
  // value, so code that reads a bound must look at the marker first. The word is stored in lower
  // case here and is still recognised.
  EXPECT_EQ(key_col(t->parti_vals[0], 0)->marker, 0);
  EXPECT_EQ(i4_of(key_col(t->parti_vals[0], 0)), 10);
  EXPECT_EQ(key_col(t->parti_vals[0], 0)->type, TID_I4);
  EXPECT_EQ(i4_of(key_col(t->parti_vals[1], 0)), 20);
  EXPECT_EQ(key_col(t->parti_vals[2], 0)->marker, 1);
  EXPECT_TRUE(var_is_null(&key_col(t->parti_vals[2], 0)->val));
  // Bit p belongs to partition p: P0 and P2 give 1 + 4 = 5.
  EXPECT_EQ(t->parti_online[0], 0x5);  // P1 off line
  for (int p = 0; p < 3; p++) EXPECT_EQ(t->gsto_nos[p], stores_[static_cast<size_t>(p)]);
  // Routing of the loaded table.
  Record *r = make_record(curr_mem(), 2);
  int32_t v = 15;
  var_set_bytes(&r->cols[0], &v, 4);
  r->cols[0].flags |= VAR_NOTNULL;
  // 15 is not below 10 but is below 20, hence partition 1. P1 is off line, and get_parti_no still
  // returns its number: it does not check the bitmap.
  EXPECT_EQ(get_parti_no(t, r), 1);
}

TEST_F(PartiLoad, BoundTextsCastToTheKeyColumnTypes) {
  TabDef d = range_table("PC", 2002);
  d.cols = {col("A"), col("S", "CHAR", 5)};
  // The key list mixes a bare and a quoted column name, and the bound text has one value for each
  // column in the same order.
  d.parti_key = "A, \"S\"";
  define_partitioned(d, {{"P0", "10, 'abc'"}, {"P1", "MAXVALUES"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  const Key *k = t->parti_vals[0];
  ASSERT_EQ(k->n, 2);
  EXPECT_EQ(key_col(k, 0)->type, TID_I4);
  EXPECT_EQ(i4_of(key_col(k, 0)), 10);
  EXPECT_EQ(key_col(k, 1)->type, TID_CHAR);
  // Only the first three bytes are compared, so the check does not depend on how the value is
  // padded to the column's five.
  EXPECT_EQ(std::string(var_data(&key_col(k, 1)->val), 3), "abc");
  // A single MAXVALUES stands for the whole bound: both columns of the key get the marker.
  for (int i = 0; i < 2; i++) EXPECT_EQ(key_col(t->parti_vals[1], i)->marker, 1);
}

TEST_F(PartiLoad, BoundTextsThatAreMoreThanTheirValuesAreRefused) {
  struct Case {
    const char *text;
    int error;
    // A second number that is also accepted. It repeats error where one outcome is possible, and
    // the pair 0, 0 means that any error will do.
    int or_error;
  } cases[] = {
      {"10, 20", ERR_PARSE, ERR_PARSE},                // two values for one column
      {"1 FROM SYS_TABLES --", ERR_PARSE, ERR_PARSE},  // another FROM item
      // A sub-query: refused once analysed, or by the analysis when its
      // table does not resolve in this fixture's catalog; never evaluated.
      {"(SELECT COUNT(*) FROM SYS_TABLES)", ERR_PARSE, ERR_IDENT_UNRESOLVED},
      {"MAXVALUE", 0, 0},  // not the word: analysed, and fails
  };
  int id = 2100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TabDef d = range_table("PB", id);
    // The table name is the same in each round, so each gets its own table id and schema. Both
    // take the same number, 2100 in the first round, because id is increased only after it is used
    // here.
    d.schema_id = id++;
    define_partitioned(d, {{"P0", c.text}});
    // The text is stored as it is; the refusal is expected from load, which evaluates it.
    int err = error_of([&] { load(d); });
    if (c.error != 0)
      EXPECT_TRUE(err == c.error || err == c.or_error) << err;
    else
      EXPECT_NE(err, 0);
  }
  // The evaluator alone: a key without the table.
  TabDef d = range_table("PB2", 2200);
  define_partitioned(d, {{"P0", "10"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Key *k = key_alloc(1);
  // Positions of the key columns in the table: entry 0 of the key takes its type from column A.
  int cols[1] = {0};
  char text[] = "1 WHERE 1 = 1";
  EXPECT_NE(error_of([&] { set_parti_key_vals(t, cols, 1, k, text); }), 0);
  char good[] = "7 + 1";
  // A bound may be an expression, so 7 + 1 is stored as 8. The key that the refused text was given
  // is used again here.
  set_parti_key_vals(t, cols, 1, k, good);
  EXPECT_EQ(i4_of(key_col(k, 0)), 8);
}

TEST_F(PartiLoad, SubPartitionStoresAndTemplate) {
  TabDef d = range_table("PS", 2003);
  d.subparti_type = PARTI_LIST;
  d.subparti_key = "B";
  // Three partitions with three sub-partitions make nine stores. The template rows are written
  // once for the table, not once per partition.
  define_partitioned(d, {{"P0", "10"}, {"P1", "20"}, {"P2", "30"}}, {{"S0", "1"}, {"S1", "2"}, {"S2", "OTHERVALUES"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->subparti_num, 3);
  // Partition 2, sub-partition 1 is entry 2 * 3 + 1 = 7 of the flat store array.
  EXPECT_EQ(t->gsto_nos[2 * 3 + 1], stores_[7]);
  EXPECT_STREQ(t->subparti_names[2], "S2");
  EXPECT_EQ(i4_of(key_col(t->subparti_vals[1], 0)), 2);
  // OTHERVALUES in a list gets the same marker as MAXVALUES in a range.
  EXPECT_EQ(key_col(t->subparti_vals[2], 0)->marker, 1);
}

TEST_F(PartiLoad, HashTableHasNoBounds) {
  TabDef d = range_table("PH", 2004);
  d.parti_type = PARTI_HASH;
  define_partitioned(d, {{"P0", nullptr}, {"P1", nullptr}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  // The bound array itself is null, so code that walks the bounds has to test the partition type
  // or the pointer first.
  EXPECT_EQ(t->parti_vals, nullptr);
  EXPECT_EQ(t->parti_num, 2);
}

TEST_F(PartiLoad, SetPartiOnlineWritesTheFlag) {
  TabDef d = range_table("PO", 2005);
  define_partitioned(d, {{"P0", "10"}, {"P1", "MAXVALUES"}});
  // A view in the catalog, so that the second refusal below concerns a name that exists but is no
  // table.
  add_object_row(1, 1, 1, 2999, "V1", OBJ_VIEW);
  TransCtl *b = begin();
  EXPECT_EQ(error_of([] { set_parti_online(1, "PO", "NOPE", false); }), ERR_PART_EXIST);
  EXPECT_EQ(error_of([] { set_parti_online(1, "V1", "P0", false); }), ERR_TAB_NO_EXIST);
  set_parti_online(1, "PO", "P1", false);
  commit(b);
  // The table is loaded only after the change is committed, so the bitmap reflects the stored
  // flag. P1's bit is cleared and P0's alone remains, which gives 0x1.
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parti_online[0], 0x1);
}

TEST_F(PartiLoad, LocalIndexOpensWithItsTablesPartitions) {
  TabDef d = range_table("PL", 2007);
  define_partitioned(d, {{"P0", "10"}, {"P1", "MAXVALUES"}});
  TransCtl *b = begin();
  // The index is on B but is partitioned on A, the partition key of its table.
  reg_index_info(1, d.table_id, 7801, "IX_LOCAL", IDX_BTREE, 0, 1, "\"B\"", 1, nullptr, nullptr, nullptr, 0, false,
                 false, false, false, true, PARTI_RANGE, 2, "\"A\"", 0, 0, nullptr);
  set_index_valid(1, 7801, IDX_VALID);
  // These rows carry only the partition number and a store. Names and bounds are not repeated,
  // because the index takes them from its table.
  for (int p = 0; p < 2; p++) {
    Table *st = tab("SYS_IDX_PARTIS");
    Record *r = record(st);
    set_field_i4(r, st, "DB_ID", 1);
    set_field_i4(r, st, "INDEX_ID", 7801);
    set_field_i4(r, st, "PARTI_NO", p);
    set_field_i4(r, st, "GSTO_NOS", static_cast<int>(create_gstore(obj_key(d), 1, 0, 0, 0)));
    insert_table_row(st, r, 0);
  }
  commit(b);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  Index *x = find_index(t, 7801);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->valid, IDX_VALID);
  // The pointers are compared, not the contents: the index uses the table's own arrays, so they
  // must outlive its use of them.
  EXPECT_EQ(x->parti_vals, t->parti_vals);
  EXPECT_EQ(x->parti_names, t->parti_names);
  EXPECT_EQ(x->parti_num, 2);
  EXPECT_EQ(idx_parti_count(x), 2);
  // A row goes into the index partition of its table partition.
  begin();
  int32_t a = 15, bv = 3;
  Record *r = make_record(curr_mem(), 2);
  var_set_bytes(&r->cols[0], &a, 4);
  r->cols[0].flags |= VAR_NOTNULL;
  var_set_bytes(&r->cols[1], &bv, 4);
  r->cols[1].flags |= VAR_NOTNULL;
  insert_table_row(t, r, 0);
  // The record is the table's, and A = 15 decides the partition; the indexed value B = 3 plays no
  // part.
  EXPECT_EQ(get_parti_no(x, r), 1);
}

TEST_F(PartiLoad, InsertRoutesRowsToTheirPartitions) {
  TabDef d = range_table("PI", 2006);
  define_partitioned(d, {{"P0", "10"}, {"P1", "20"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  auto row = [&](int a) {
    Record *r = make_record(curr_mem(), 2);
    var_set_bytes(&r->cols[0], &a, 4);
    r->cols[0].flags |= VAR_NOTNULL;
    return r;
  };
  begin();
  // Each row lands in a store of its partition's chain.
  auto store_of = [&](int a) { return row_pos_store(insert_table_row(t, row(a), 0).pos); };
  // A bound is exclusive, so 5 goes below 10 into P0, while 10 itself goes into P1 beside 15. With
  // no MAXVALUES partition, 25 has nowhere to go and the insert raises.
  EXPECT_EQ(store_of(5), t->gsto_nos[0]);
  EXPECT_EQ(store_of(15), t->gsto_nos[1]);
  EXPECT_EQ(store_of(10), t->gsto_nos[1]);
  EXPECT_EQ(error_of([&] { insert_table_row(t, row(25), 0); }), ERR_NO_PARTI);
}

// TRUNCATE empties the stores of every partition, and new rows route again.
TEST_F(PartiLoad, TruncateEmptiesEveryPartition) {
  TabDef d = range_table("PTR", 2012);
  define_partitioned(d, {{"P0", "10"}, {"P1", "20"}, {"P2", "MAXVALUES"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  auto row = [&](int a) {
    Record *r = make_record(curr_mem(), 2);
    var_set_bytes(&r->cols[0], &a, 4);
    r->cols[0].flags |= VAR_NOTNULL;
    return r;
  };
  TransCtl *b = begin();
  // Two rows go to P0, one to P1 and three to P2, so no partition is empty before the truncate.
  for (int a : {5, 6, 15, 25, 26, 27}) insert_table_row(t, row(a), 0);
  commit(b);
  EXPECT_EQ(get_table_row_num(t, false, false), 6);
  b = begin();
  truncate_table(t, false);
  commit(b);
  EXPECT_EQ(get_table_row_num(t, false, false), 0);
  // The row counters kept per partition must be reset too, not just the total.
  for (int p = 0; p < 3; p++) EXPECT_EQ(t->parti_rows[p], 0) << p;
  b = begin();
  // The store is compared with gsto_nos as it stands after the truncate, so the check holds
  // whether a store keeps its number or gets a new one.
  EXPECT_EQ(row_pos_store(insert_table_row(t, row(15), 0).pos), t->gsto_nos[1]);
  commit(b);
  EXPECT_EQ(get_table_row_num(t, false, false), 1);
}

TEST_F(PartiLoad, AnUpdateOfTheKeyMovesTheRowToItsNewPartition) {
  TabDef d = range_table("PU", 2008);
  define_partitioned(d, {{"P0", "10"}, {"P1", "20"}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  auto cell = [](Record *r, int c, int32_t v) {
    var_set_bytes(&r->cols[c], &v, 4);
    r->cols[c].flags |= VAR_NOTNULL;
  };
  begin();
  Record *r = make_record(curr_mem(), 2);
  cell(r, 0, 5);
  cell(r, 1, 1);
  ROWID id = insert_table_row(t, r, 0);
  ASSERT_EQ(row_pos_store(id.pos), t->gsto_nos[0]);
  Record *upd = make_record(curr_mem(), 2);
  cell(upd, 0, 15);
  // The bit is set on the one column this update changes; B stays unset in upd.
  upd->cols[0].flags2 |= 0x02;
  update_table_row(t, id, nullptr, upd, false, 0);
  // The table now holds one row, in partition 1's store.
  CScanHold s(cscan_new(curr_mem(), 0, t, nullptr, nullptr, false));
  ASSERT_TRUE(s->begin());
  int rows = 0;
  while (s->next()) {
    rows++;
    int32_t a = 0;
    std::memcpy(&a, var_data(&s->values()[0]), 4);
    EXPECT_EQ(a, 15);
    ROWID now{};
    // The scan returns the ROWID behind the table's fields, at index field_num. It is read from
    // there because the row has moved and id still names the place of the insert.
    std::memcpy(&now, var_data(&s->values()[t->field_num]), sizeof now);
    EXPECT_EQ(row_pos_store(now.pos), t->gsto_nos[1]);
  }
  // The count shows that the old copy in partition 0 is no longer visible; were it left behind,
  // the scan would return two rows.
  EXPECT_EQ(rows, 1);
  // A key no partition takes is refused before anything changes.
  Record *bad = make_record(curr_mem(), 2);
  cell(bad, 0, 25);
  bad->cols[0].flags2 |= 0x02;
  EXPECT_EQ(error_of([&] { update_table_row(t, id, nullptr, bad, false, 0); }), ERR_NO_PARTI);
}

}  // namespace parti_load_test
