// The system indexes against the rows of their tables: every stored row of
// every stored system table is found through each index of its table, on
// the tables as the opening leaves them and with rows written the way the
// catalog writes them (heap row, then one entry per index), also through
// the index records of a second opening that reads the let lists anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/index.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/buffer.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "txn/heap_txn_install.h"
#include "types/ttype.h"
#include "types/type_table.h"

// The heap key checks' header declares its own search-key record; only the
// row copy is needed here.
void copy_ai_row(Store *store, int16_t blk, int16_t slot, ZPVar *out);

namespace systab_idx_test {

void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (glock_table != nullptr) return;  // made by another fixture of the process
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

// Every stored row of table t: its position and image, over the major
// copies of the table's store chain.
std::vector<std::pair<long long, std::string>> table_rows(const Table *t) {
  std::vector<std::pair<long long, std::string>> out;
  for (uint32_t g = t->gsto_no; g; g = get_next_gstore(g, nullptr)) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store *s = get_store(sto);
    EXPECT_NE(s, nullptr) << t->name;
    if (!s) continue;
    for (int blk = 0; blk <= s->hot_blk; blk++) {
      Buffer *b = lock_store_blk(s, blk, BUF_S);
      int n = blk_tup_num(b->data);
      unlock_buff(b, 1, false);
      for (int slot = 0; slot < n; slot++) {
        ZPVar img{};
        copy_ai_row(s, static_cast<int16_t>(blk), static_cast<int16_t>(slot), &img);
        if (var_is_null(&img)) continue;
        out.emplace_back(make_row_pos(g, blk, slot), std::string(var_data(&img), img.len));
        var_free(&img);
      }
    }
  }
  return out;
}

// Whether index x holds the entry of the stored row at pos: the row's index
// row gives the search key, the let search the positions.
bool indexed(Index *x, long long pos, std::string &img) {
  auto *row = reinterpret_cast<char *>(make_bt_irow(x, reinterpret_cast<Row *>(img.data()), pos, curr_mem()));
  Key *k = key_alloc(x->key_num);
  k->n = x->key_num;
  for (int i = 0; i < x->key_num; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    int len;
    const char *p = irow_col(row, BT_LHDR, x->key_num, i, &len);
    if (p) var_set_bytes(&c->val, p, static_cast<uint32_t>(len));
  }
  int n = 0;
  LetPair *lp = pick_btlets(x, 0, k, n, 0, true);
  XVector1K<long long> v;
  for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, x->key_num, -1, v);
  bool found = false;
  for (int i = 0; i < v.count; i++) found = found || v[i] == pos;
  v.clear();
  return found;
}

// Checks every stored row of every stored system table through each index
// of its table; the number of rows seen.
int check_all_rows() {
  int rows = 0;
  for (int s = 0; s < SYS_STORED_TAB_NUM; s++) {
    Table *t = sys_tables[s];
    for (auto &[pos, img] : table_rows(t)) {
      rows++;
      foreach_cell(c, t->indexes) {
        auto *x = static_cast<Index *>(lfirst(c));
        EXPECT_TRUE(indexed(x, pos, img)) << x->index_name << " misses row " << std::hex << pos;
      }
    }
  }
  return rows;
}

// A value of column f for row r: a text for character columns, else r in
// the column's stored length (the integer key columns).
void put_val(const Field &f, int r, ZPVar *v) {
  if (f.type->type_id == TID_CHAR) {
    var_set_text(v, ("OBJ_" + std::to_string(r * 7919 % 1000)).c_str());
    return;
  }
  int64_t x = r;
  var_set_bytes(v, &x, static_cast<uint32_t>(f.stored_len));
}

class SysTabIdx : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    glock_env();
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
    UndoEnv::TearDown();
  }
  void open() {
    testing::internal::CaptureStdout();
    open_system_tables();
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(SysTabIdx, EveryStoredRowIsFoundThroughEachIndexOfItsTable) {
  begin(c_);
  open();
  // Opening the tables writes no row, so there is nothing the indexes could
  // miss yet.
  EXPECT_EQ(check_all_rows(), 0);

  // Rows of every indexed table, written as the catalog writes them.
  constexpr int kRows = 60;
  int written = 0;
  for (int s = 0; s < SYS_STORED_TAB_NUM; s++) {
    Table *t = sys_tables[s];
    if (t->indexes == nullptr) continue;
    uint16_t node;
    uint32_t sto, split;
    get_major_info(t->gsto_no, node, sto, split);
    Store *st = get_store(sto);
    ASSERT_NE(st, nullptr) << t->name;
    for (int r = 0; r < kRows; r++) {
      Record *rec = make_record(curr_mem(), t->field_num);
      for (int f = 0; f < t->field_num; f++)
        if (t->fields[f].is_key) put_val(t->fields[f], r, &rec->cols[f]);
      ROWID id{};
      ASSERT_EQ(insert_heap_row(st, make_heap_row(curr_mem(), rec, false), t->pctfree, id, 0), 0) << t->name;
      foreach_cell(c, t->indexes) insert_btidx(static_cast<Index *>(lfirst(c)), rec, static_cast<long long>(id.pos), false);
      written++;
    }
  }
  EXPECT_EQ(check_all_rows(), written);
  tx_model->commit_trans(curr_thd()->curr_trans);

  // A second opening reads the stores and the let lists anew.
  begin(c_);
  Table *before = sys_tables[0];
  open();
  ASSERT_NE(sys_tables[0], before);
  EXPECT_EQ(check_all_rows(), written);
  tx_model->commit_trans(curr_thd()->curr_trans);
}

// A system index whose let fills up splits it; the open index takes the new
// let into its list, so every entry stays reachable, also through a second
// opening.
TEST_F(SysTabIdx, AFullLetSplitsAndEveryEntryStaysReachable) {
  begin(c_);
  open();
  Table *t = get_sys_table(0, "SYS_OBJECTS");
  ASSERT_NE(t, nullptr);
  auto *x = static_cast<Index *>(lfirst(t->indexes));  // OBJ_IDX1: DB_ID, OBJ_NAME
  ASSERT_STREQ(x->index_name, "OBJ_IDX1");
  const int db = x->fields[0].field_no, name = x->fields[1].field_no;
  auto rec_of = [&](int r) {
    Record *rec = make_record(curr_mem(), t->field_num);
    int32_t one = 1;
    var_set_bytes(&rec->cols[db], &one, 4);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%06d_%s", r * 7919 % 100003, std::string(100, 'n').c_str());
    var_set_text(&rec->cols[name], buf);
    return rec;
  };
  // One let holds one chunk of blocks: twice that many entries of ~120
  // bytes need at least one split.
  const int rows = blks_per_chunk() * 8192 / 120 * 2;
  for (int r = 0; r < rows; r++) insert_btidx(x, rec_of(r), make_row_pos(7, 1 + r / 1000, r % 1000), false);
  ASSERT_GE(x->partis[0].let_num, 2);
  auto all_found = [&](Index *ix) {
    for (int r = 0; r < rows; r++) {
      Record *rec = rec_of(r);
      Key *k = key_alloc(2);
      k->n = 2;
      for (int i = 0; i < 2; i++) {
        key_col(k, i)->type = ix->key_types[i];
        key_col(k, i)->val = rec->cols[ix->fields[i].field_no];
      }
      int n = 0;
      LetPair *lp = pick_btlets(ix, 0, k, n, 0, true);
      XVector1K<long long> v;
      for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, 2, -1, v);
      bool ok = v.count == 1 && v[0] == static_cast<long long>(make_row_pos(7, 1 + r / 1000, r % 1000));
      v.clear();
      if (!ok) return r;
    }
    return -1;
  };
  EXPECT_EQ(all_found(x), -1);
  tx_model->commit_trans(curr_thd()->curr_trans);
  begin(c_);
  open();
  auto *again = static_cast<Index *>(lfirst(get_sys_table(0, "SYS_OBJECTS")->indexes));
  EXPECT_EQ(again->partis[0].let_num, x->partis[0].let_num);
  EXPECT_EQ(all_found(again), -1);
  tx_model->commit_trans(curr_thd()->curr_trans);
}

// The checker itself: a row whose entry is missing from one index is seen.
TEST_F(SysTabIdx, ARowWithoutItsEntryIsReported) {
  begin(c_);
  open();
  Table *t = get_sys_table(0, "SYS_USERS");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->indexes, nullptr);
  uint16_t node;
  uint32_t sto, split;
  get_major_info(t->gsto_no, node, sto, split);
  Record *rec = make_record(curr_mem(), t->field_num);
  for (int f = 0; f < t->field_num; f++)
    if (t->fields[f].is_key) put_val(t->fields[f], 5, &rec->cols[f]);
  ROWID id{};
  ASSERT_EQ(insert_heap_row(get_store(sto), make_heap_row(curr_mem(), rec, false), t->pctfree, id, 0), 0);
  auto *first = static_cast<Index *>(lfirst(t->indexes));
  insert_btidx(first, rec, static_cast<long long>(id.pos), false);  // the second index misses it
  auto rows = table_rows(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(indexed(first, rows[0].first, rows[0].second));
  EXPECT_FALSE(indexed(static_cast<Index *>(lfirst(t->indexes->next)), rows[0].first, rows[0].second));
  tx_model->commit_trans(curr_thd()->curr_trans);
}

}  // namespace systab_idx_test
