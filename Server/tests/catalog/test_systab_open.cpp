// Opening the system tables over a new database's global stores in a
// temporary directory: the open tables by name and schema, their typed
// columns, the system indexes with their open trees, and a second opening
// that creates no store and finds the entries the first one wrote.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "../storage/gstore_test_fixture.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/systab.h"
#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/record.h"
#include "storage/store.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "zp_test_util.h"

namespace systab_open_test {

// The system stores in use: records of database 1's objects.
int sys_store_count() {
  int n = 0;
  for (uint32_t k = 1; k < 200; k++) {
    GStore g;
    if (cache_get_gstore(k, g) && (g.obj_key >> 32) == 1) n++;
  }
  return n;
}

std::vector<void *> cells(List *l) {
  std::vector<void *> v;
  foreach_cell(c, l) v.push_back(lfirst(c));
  return v;
}

class SysTabOpen : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    auto_extend_dfile = true;
    init_dtype_tab();
    init_charsets();
    init_catalog_cache(8192);
  }
  // The opened tables leave the catalog cache, which outlives the case, with
  // this case's stores.
  void TearDown() override {
    for (Table *t : sys_tables)
      if (t != nullptr) cache_remove_obj(1, t->obj_id);
    close_system_tables();
    GStoreSpaces::TearDown();
  }
};

TEST_F(SysTabOpen, OpensEveryTableAndASecondOpeningCreatesNoStore) {
  ASSERT_EQ(sys_store_count(), 0);
  testing::internal::CaptureStdout();
  open_system_tables();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Open all system tables..."), std::string::npos) << out;
  EXPECT_NE(out.find("ok\r\n"), std::string::npos) << out;
  // 44 tables, 25 indexes and the LOB stores of 9 LOB columns.
  EXPECT_EQ(sys_store_count(), 78);
  GStore g;
  ASSERT_TRUE(cache_get_gstore(2, g));  // SYS_DATABASES
  EXPECT_EQ(g.obj_key, (1ULL << 32) + 1);
  ASSERT_TRUE(cache_get_gstore(71, g));  // OBJ_IDX1 of SYS_OBJECTS
  EXPECT_EQ(g.obj_key, (1ULL << 32) + 6);

  for (int i = 0; i < SYS_TAB_NUM; i++) {
    Table *t = sys_tables[i];
    ASSERT_NE(t, nullptr) << i;
    EXPECT_STREQ(t->name, sys_tab_defs[i].name);
    EXPECT_EQ(cache_get_obj(1, t->obj_id), t) << t->name;
    EXPECT_EQ(cache_get_obj(1, t->schema_id, t->name), t) << t->name;
    EXPECT_EQ(t->record_num, i == SYS_STORED_TAB_NUM ? 1 : 1000) << t->name;  // DUAL first after the stored
    EXPECT_TRUE(t->is_sys);
    // Every system index of the table is open, in definition order, over
    // its own store with a one-let list.
    std::vector<void *> defs = cells(get_sys_idx_defs(t->name)), idxs = cells(t->indexes);
    ASSERT_EQ(idxs.size(), defs.size()) << t->name;
    for (size_t k = 0; k < defs.size(); k++) {
      const auto *d = static_cast<const SysIdxDef *>(defs[k]);
      const auto *x = static_cast<const Index *>(idxs[k]);
      EXPECT_STREQ(x->index_name, d->idx_name);
      EXPECT_EQ(x->index_id, static_cast<uint32_t>(d->index_id));
      EXPECT_EQ(x->table, t);
      EXPECT_EQ(x->key_num, d->key_num);
      EXPECT_EQ(x->valid, IDX_VALID);
      EXPECT_EQ(idx_parti_count(x), 1);
      EXPECT_EQ(x->partis[0].head_gsto, sys_store_no(d->store_no, t->obj_id)) << d->idx_name;
      EXPECT_EQ(x->partis[0].let_num, 1) << d->idx_name;
      for (int i = 0; i < x->key_num; i++) {
        EXPECT_EQ(x->key_fnos[i], x->fields[i].field_no);
        EXPECT_EQ(x->key_types[i], x->fields[i].type_id) << d->idx_name;  // system keys ascend
        EXPECT_TRUE(t->fields[x->fields[i].field_no].is_key);
      }
    }
  }
  EXPECT_EQ(sys_tables[0]->table_type, TAB_HEAP);
  EXPECT_EQ(sys_tables[0]->gsto_no, 2u);
  Table *log = get_sys_table(0, "SYS_TRACE_LOG");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->table_type, TAB_LOG);
  EXPECT_STREQ(static_cast<LogTable *>(log)->file_path, "./ZPLOG/TRACE.LOG");
  EXPECT_EQ(get_sys_table(0, "DUAL")->table_type, TAB_VIRTUAL);
  Table *cols = get_sys_table(0, "SYS_COLUMNS");
  ASSERT_NE(cols, nullptr);
  ASSERT_EQ(cols->lob_num, 1);
  EXPECT_EQ(cols->lob_stos[0].col_no, get_field_no(cols, "HISTOGRAM"));
  EXPECT_EQ(cols->lob_stos[0].gsto_no, sys_store_no(49, cols->obj_id));
  ASSERT_TRUE(cache_get_gstore(cols->lob_stos[0].gsto_no, g));
  EXPECT_EQ(g.obj_key, (1ULL << 32) + 10);

  std::string trace = read_whole_file("ZPLOG/TRACE.LOG");
  EXPECT_EQ(trace.find("SYS_IDX_OPEN_ERR"), std::string::npos) << trace;

  testing::internal::CaptureStdout();
  open_system_tables();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sys_store_count(), 78);
}

// A value of column f for row r: a text for character columns, else r in
// the column's stored length (the integer key columns).
void put_val(const Field &f, int r, ZPVar *v) {
  if (f.type->type_id == TID_CHAR) {
    var_set_text(v, ("NAME_" + std::to_string(r) + std::string(static_cast<size_t>(r % 3), 'x')).c_str());
    return;
  }
  int64_t x = r;
  ASSERT_GT(f.stored_len, 0) << f.name;
  ASSERT_LE(f.stored_len, 8) << f.name;
  var_set_bytes(v, &x, static_cast<uint32_t>(f.stored_len));
}

// A record of table t whose key columns of index x hold row r's values.
Record *key_record(Table *t, const Index *x, int r) {
  Record *rec = make_record(curr_mem(), t->field_num);
  for (int i = 0; i < x->key_num; i++) put_val(t->fields[x->fields[i].field_no], r, &rec->cols[x->fields[i].field_no]);
  return rec;
}

// The row positions the index holds for the key of rec.
std::vector<long long> find_pos(Index *x, Record *rec) {
  Key *k = key_alloc(x->key_num);
  k->n = x->key_num;
  for (int i = 0; i < x->key_num; i++) {
    key_col(k, i)->type = x->key_types[i];
    key_col(k, i)->val = rec->cols[x->fields[i].field_no];
  }
  int n = 0;
  LetPair *lp = pick_btlets(x, 0, k, n, 0, true);
  XVector1K<long long> v;
  for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, x->key_num, -1, v);
  std::vector<long long> out;
  for (int i = 0; i < v.count; i++) out.push_back(v[i]);
  v.clear();
  return out;
}

constexpr int kRows = 40;
long long row_pos(int r) { return 0x0000000200010000LL + r; }

// Entries written through every system index are found by their keys, and
// again through the records of a second opening over the same stores.
TEST_F(SysTabOpen, SystemIndexTreesTakeEntriesAndKeepThemAcrossOpenings) {
  open_system_tables();
  int indexes = 0;
  for (int s = 0; s < SYS_STORED_TAB_NUM; s++) {
    Table *t = sys_tables[s];
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      indexes++;
      for (int r = 0; r < kRows; r++) insert_btidx(x, key_record(t, x, r), row_pos(r), false);
      for (int r = 0; r < kRows; r++)
        ASSERT_EQ(find_pos(x, key_record(t, x, r)), std::vector<long long>{row_pos(r)}) << x->index_name << " " << r;
      EXPECT_TRUE(find_pos(x, key_record(t, x, kRows)).empty()) << x->index_name;
    }
  }
  EXPECT_EQ(indexes, SYS_IDX_NUM);
  // Look-up by id: the list entry of a heap table, nothing for an unknown
  // id or a table that is not stored.
  Table *users = get_sys_table(0, "SYS_USERS");
  ASSERT_NE(get_index(users, 174), nullptr);
  EXPECT_STREQ(get_index(users, 174)->index_name, "ALIAS_IDX");
  EXPECT_EQ(get_index(users, 175), nullptr);
  EXPECT_EQ(get_index(get_sys_table(0, "DUAL"), 174), nullptr);
  Table *before = sys_tables[0];
  testing::internal::CaptureStdout();
  open_system_tables();
  testing::internal::GetCapturedStdout();
  ASSERT_NE(sys_tables[0], before);
  for (int s = 0; s < SYS_STORED_TAB_NUM; s++) {
    Table *t = sys_tables[s];
    foreach_cell(c, t->indexes) {
      auto *x = static_cast<Index *>(lfirst(c));
      for (int r = 0; r <= kRows; r++)
        EXPECT_EQ(find_pos(x, key_record(t, x, r)).size(), r < kRows ? 1u : 0u) << x->index_name << " " << r;
    }
  }
}

TEST_F(SysTabOpen, LookUpByNameSchemaAndColumns) {
  open_system_tables();
  Table *users = get_sys_table(0, "sys_users");
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users->name, "SYS_USERS");
  EXPECT_EQ(get_sys_table(2, "SYS_USERS"), nullptr);
  EXPECT_NE(get_sys_table(2, "SYS_POLICIES"), nullptr);
  EXPECT_EQ(get_sys_table(0, nullptr), nullptr);
  EXPECT_EQ(get_sys_table(0, "NO_SUCH_TABLE"), nullptr);
  // A VARCHAR(128) column is a varying CHAR without preset length; CHAR(32)
  // keeps its preset length.
  const Field &uname = users->fields[get_field_no(users, "user_name")];
  ASSERT_NE(uname.type, nullptr);
  EXPECT_EQ(uname.type->type_id, TID_CHAR);
  EXPECT_TRUE(uname.varying);
  EXPECT_EQ(uname.stored_len, 0);
  Table *charsets = get_sys_table(0, "SYS_CHARSETS");
  const Field &cname = charsets->fields[get_field_no(charsets, "CHARSET_NAME")];
  EXPECT_FALSE(cname.varying);
  EXPECT_EQ(cname.stored_len, get_preset_dlen(cname.type, 32));
  EXPECT_GT(cname.stored_len, 0);
  // The name tables of every table over 8 columns find every column in
  // either case; pseudo columns come after the columns.
  for (Table *t : sys_tables) {
    EXPECT_EQ(t->name2fno != nullptr, t->field_num > 8) << t->name;
    for (int i = 0; i < t->field_num; i++) {
      std::string lower = t->fields[i].name;
      for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(get_field_no(t, t->fields[i].name), i) << t->name << "." << t->fields[i].name;
      EXPECT_EQ(get_field_no(t, lower.c_str()), i) << t->name << "." << lower;
    }
  }
  Table *tabs = get_sys_table(0, "SYS_TABLES");
  EXPECT_EQ(get_field_no(tabs, "rowid"), -1);
  EXPECT_EQ(get_field_no(tabs, "#F"), -6);
  EXPECT_EQ(get_field_no(tabs, "NOPE"), -101);
  EXPECT_EQ(get_field_no(tabs, ""), -101);

  bool saved = g_cata_caps;
  g_cata_caps = false;
  EXPECT_EQ(get_sys_table(0, "sys_users"), nullptr);
  EXPECT_EQ(get_sys_table(0, "SYS_USERS"), users);
  g_cata_caps = saved;
}

}  // namespace systab_open_test
