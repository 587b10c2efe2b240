// Index-organised tables from the table layer: the table loads with its
// primary index holding the rows, rows are routed to the iotlet whose
// lowest key is not above theirs, full iotlets split into new global
// stores, and an empty partition refuses the row; updates keep or renew
// the ROWID, the key checks span the iotlets that may hold a key, and a
// replacing insert removes the rows in its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <deque>
#include <functional>

#include "catalog/cons.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/iot_table.h"
#include "catalog/tab_rownum.h"
#include "catalog/table_row.h"
#include "storage/gstore_lookup.h"
#include "storage/iotlet.h"
#include "storage/row_image.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"

namespace iot_table_test {

using table_test::TabDef;

constexpr int kPkIndex = 5101;
constexpr int kNoUndo = 2;

using table_test::error_of;
using table_test::Raised;

class IotTable : public table_test::TableEnv {
 protected:
  std::deque<std::string> texts_;  // the bytes of the text cells made here

  // K INTEGER NOT NULL (the key, leading), V VARCHAR(1000).
  static TabDef iot_def(int id = 1101, const char *name = "IOT1") {
    TabDef d;
    d.table_id = id;
    d.name = name;
    d.table_type = 1;
    d.create_store = false;
    d.cols = {table_test::col("K", "INTEGER", -1, true), table_test::col("V", "VARCHAR", 1000)};
    return d;
  }

  // Defines the table with its primary index over K (one iotlet in a new
  // global store) and loads it.
  Table *make_iot(TabDef d = iot_def()) {
    define_table(d);
    TransCtl *b = begin();
    const uint32_t head = create_gstore(obj_key(d), 1, 0, 0, 0);
    reg_index_info(d.db, d.table_id, kPkIndex, "PK_IOT", IDX_BTREE, head, 1, "\"K\"", 1, nullptr, nullptr, nullptr, 0,
                   false, true, true, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(d.db, kPkIndex, IDX_VALID);
    commit(b);
    return load(d);
  }

  Record *iot_row(Table *t, int32_t k, const std::string &v) {
    Record *r = record(t);
    r->cols[0] = i4(k);
    if (!v.empty()) r->cols[1] = text(texts_.emplace_back(v).c_str());
    return r;
  }

  // The INTEGER lowest key of a descriptor (none for the first iotlet).
  static bool lowest_key(const Btlet *let, int32_t &k) {
    if (let->len <= 8 || let->offs[0] == 0) return false;
    std::memcpy(&k, reinterpret_cast<const char *>(let) + let->offs[0], 4);
    return true;
  }

  // Inserts the keys one committed transaction each (a split moves only
  // rows whose writers have ended), without undo.
  std::vector<ROWID> insert_keys(Table *t, const std::vector<int32_t> &keys, int len) {
    std::vector<ROWID> ids;
    for (int32_t k : keys) {
      TransCtl *b = begin();
      ids.push_back(insert_iot_table(t, iot_row(t, k, std::string(static_cast<size_t>(len), 'a' + k % 26)), kNoUndo));
      commit(b);
    }
    return ids;
  }

  // Fills the table until its first iotlet has split at least twice (even
  // keys 0..3998 in a shuffled order, 900-byte values).
  void fill_until_split(Table *t) {
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < 2000; k++) keys.push_back(k * 2);  // even keys: the odd ones lie between
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    insert_keys(t, keys, 900);
  }

  // A stored image as the table layer reads it back.
  struct Img {
    bool null = true, deleted = false;
    int32_t k = 0;
    std::string v;
  };
  static Img image(Table *t, ROWID id, bool visible) {
    ZPVar out{};
    load_iot_row(t, id, &out, visible);
    Img r;
    if (!var_is_null(&out)) {
      const char *row = var_data(&out);
      r.null = false;
      r.deleted = brow_deleted(row);
      int len = 0;
      const char *k = brow_col(row, 0, &len);
      if (k != nullptr && len == 4) std::memcpy(&r.k, k, 4);
      const char *v = brow_col(row, 1, &len);
      if (v != nullptr) r.v.assign(v, static_cast<size_t>(len));
    }
    var_free(&out);
    return r;
  }

  // An update record: the listed columns set and marked as assigned.
  Record *assign(Table *t, std::initializer_list<std::pair<int, ZPVar>> cells) {
    Record *r = record(t);
    for (const auto &[c, v] : cells) {
      r->cols[c] = v;
      r->cols[c].flags2 |= 0x02;
    }
    return r;
  }
  ZPVar str(const std::string &v) { return text(texts_.emplace_back(v).c_str()); }

  static int held(Table *t, int32_t k) {
    Record *r = record(t);
    r->cols[0] = i4(k);
    int cols[] = {0};
    return iot_check_unique(t->primary, r, cols, 1, 0);
  }

  // The table's primary key as the loader publishes it.
  static void primary_key(Table *t) {
    auto *u = static_cast<UniqueCons *>(mc_alloc0(t->mem, sizeof(UniqueCons)));
    u->kind = CONS_UNIQUE;
    u->enabled = 1;
    u->valid = 1;
    u->name = mc_strdup(t->mem, "PK_IOT");
    u->index = t->primary;
    u->tab_kind = TAB_IOT;
    u->key_num = 1;
    u->keys = static_cast<int32_t *>(mc_alloc0(t->mem, sizeof(int32_t) * 2));
    cons_publish(t, t->mem, u);
  }
};

// The table loads with its primary index as the store of its rows (no heap
// store); enough rows fill the first iotlet, which splits into further
// global stores, and every key, a let's lowest key included, is routed to
// the last iotlet whose lowest key is not above it.
TEST_F(IotTable, RowsSplitFullIotletsAndRouteByLowestKey) {
  Table *t = make_iot();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->table_type, 1);
  ASSERT_NE(t->primary, nullptr);
  EXPECT_EQ(t->gsto_nos, nullptr);
  EXPECT_EQ(t->primary->partis[0].let_num, 1);
  EXPECT_EQ(get_table_row_num(t, false, false), 0);

  std::vector<int32_t> keys;
  for (int32_t k = 0; k < 2000; k++) keys.push_back(k * 2);  // even keys: the odd ones lie between
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::vector<ROWID> ids = insert_keys(t, keys, 900);
  IdxParti &p = t->primary->partis[0];
  ASSERT_GE(p.let_num, 3) << "the first iotlet split";
  for (const ROWID &id : ids) EXPECT_NE(id.rec_id, 0u);
  EXPECT_EQ(get_table_row_num(t, false, false), 2000) << "every iotlet's rows are counted";

  TransCtl *b = begin();
  for (int i = 1; i < p.let_num; i++) {
    int32_t low = 0;
    ASSERT_TRUE(lowest_key(p.lets[i], low)) << i;
    const struct {
      int32_t key;
      int let;
    } cases[] = {{low, i}, {low - 1, i - 1}, {low + 1, i}};
    for (const auto &c : cases) {
      uint32_t g = 0, split = 0;
      const uint64_t loc = get_iotlet(t, 0, iot_row(t, c.key, ""), g, split);
      EXPECT_EQ(g, p.lets[c.let]->gsto_no) << "key " << c.key;
      EXPECT_EQ(static_cast<uint16_t>(loc & 0xFFFF), my_node_id);
    }
    // Lowest keys ascend along the list.
    int32_t prev = 0;
    if (i > 1 && lowest_key(p.lets[i - 1], prev)) {
      EXPECT_LT(prev, low);
    }
  }
  commit(b);
}

// A partition whose let list holds no iotlet refuses the row with 847 at
// level 3 and stores nothing (no ROWID that names no row).
TEST_F(IotTable, AnEmptyPartitionRefusesTheRow) {
  Table *t = make_iot();
  ASSERT_NE(t, nullptr);
  IdxParti &p = t->primary->partis[0];
  const int saved = p.let_num;
  p.let_num = 0;
  TransCtl *b = begin();
  const Raised r = error_of([&] { insert_iot_table(t, iot_row(t, 1, "x"), kNoUndo); });
  p.let_num = saved;
  EXPECT_EQ(r.number, 847);
  EXPECT_EQ(r.level, 3);
  commit(b);
}

// An update that assigns no key column changes the row in place under its
// ROWID; one that assigns the key deletes the row (it stays in its page,
// marked deleted) and inserts it again with a new record id, the columns
// the update leaves alone taken from the old row. A key a live row holds
// refuses a plain insert with the unique violation and stores nothing.
TEST_F(IotTable, UpdatesKeepOrRenewTheRowidAndDuplicatesAreRefused) {
  Table *t = make_iot();
  ASSERT_NE(t, nullptr);
  const std::string old_v(30, 'o'), new_v(40, 'n');
  std::vector<ROWID> ids = insert_keys(t, {10, 20, 30}, 0);
  TransCtl *b = begin();
  ids[0] = insert_iot_table(t, iot_row(t, 15, old_v), 0);
  commit(b);

  b = begin();
  const ROWID same = update_iot_table_row(t, ids[0], nullptr, assign(t, {{1, str(new_v)}}), 0);
  EXPECT_EQ(same.pos, ids[0].pos);
  EXPECT_EQ(same.rec_id, ids[0].rec_id);
  EXPECT_EQ(image(t, same, true).v, new_v);

  const ROWID moved = update_iot_table_row(t, same, nullptr, assign(t, {{0, i4(25)}}), 0);
  EXPECT_NE(moved.rec_id, same.rec_id);
  const Img now = image(t, moved, true), before = image(t, same, false);
  EXPECT_FALSE(now.null);
  EXPECT_EQ(now.k, 25);
  EXPECT_EQ(now.v, new_v) << "the unassigned column comes from the old row";
  EXPECT_FALSE(before.null) << "the old row stays in its page";
  EXPECT_TRUE(before.deleted);
  EXPECT_EQ(before.k, 15);
  EXPECT_TRUE(image(t, same, true).null);
  commit(b);

  b = begin();
  const Raised dup = error_of([&] { insert_iot_table(t, iot_row(t, 25, "again"), 0); });
  EXPECT_EQ(dup.number, 12);
  EXPECT_EQ(dup.level, 3);
  EXPECT_EQ(error_of([&] { insert_iot_table(t, iot_row(t, 15, "again"), 0); }).number, 0)
      << "the key the update left is free";
  commit(b);
  for (const auto &[k, n] : std::vector<std::pair<int32_t, int>>{{10, 1}, {15, 1}, {20, 1}, {25, 1}, {30, 1}})
    EXPECT_EQ(held(t, k), n) << k;
  EXPECT_EQ(get_table_row_num(t, false, false), 5);
}

// A key equal to an iotlet's lowest key may also stand in the iotlet
// before it (placed there before the split that drew the border): the
// checks probe both and add their counts. A replacing insert removes every
// row in its way by its full ROWID, across both iotlets, and stores the new
// row once.
TEST_F(IotTable, KeyChecksAndReplaceSpanTheIotletsOfAKey) {
  Table *t = make_iot();
  ASSERT_NE(t, nullptr);
  primary_key(t);
  fill_until_split(t);
  IdxParti &p = t->primary->partis[0];
  ASSERT_GE(p.let_num, 3);
  int32_t low = 0;
  ASSERT_TRUE(lowest_key(p.lets[1], low));

  // A second row with the border key, put straight into the lower iotlet.
  TransCtl *b = begin();
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(p.lets[0]->gsto_no, node, sto, split);
  Store *lower = get_store(sto);
  ASSERT_NE(lower, nullptr);
  char *row = reinterpret_cast<char *>(make_iot_row(curr_mem(), iot_row(t, low, "lower")));
  uint64_t rowid[2] = {0, 0};
  ASSERT_EQ(insert_iot_row(lower, row, t->primary->key_types, t->primary->key_num, rowid, kNoUndo), 0);
  commit(b);

  b = begin();
  const struct {
    int32_t key;
    int count;
  } cases[] = {{low, 2}, {low - 2, 1}, {low + 2, 1}, {low - 1, 0}, {low + 1, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(held(t, c.key), c.count) << c.key;
    Record *r = record(t);
    r->cols[0] = i4(c.key);
    int cols[] = {0};
    EXPECT_EQ(iot_check_fkey(t->primary, r, cols, 1, 'U'), c.count) << c.key;
  }
  Record *probe = record(t);
  probe->cols[0] = i4(low);
  int cols[] = {0};
  XVector1K<ROWID> in_way;
  EXPECT_EQ(iot_uk_conflicts(t->primary, probe, cols, 1, in_way), 2);
  std::vector<ROWID> old_ids;
  for (int i = 0; i < in_way.count; i++) old_ids.push_back(in_way[i]);
  in_way.clear();
  commit(b);

  b = begin();
  const ROWID id = insert_table_row(t, iot_row(t, low, "replaced"), ROW_MODE_REPLACE);
  EXPECT_EQ(image(t, id, true).v, "replaced");
  commit(b);
  EXPECT_EQ(held(t, low), 1);
  EXPECT_EQ(get_table_row_num(t, false, false), 2000) << "two rows replaced by one";
  for (const ROWID &old : old_ids) {
    const Img gone = image(t, old, false);
    EXPECT_TRUE(gone.null || gone.deleted) << std::hex << old.pos;
  }
  // Without the replace mode the key is refused.
  b = begin();
  EXPECT_EQ(error_of([&] { insert_table_row(t, iot_row(t, low, "plain"), 0); }).number, 12);
  rollback(b);
}

}  // namespace iot_table_test
