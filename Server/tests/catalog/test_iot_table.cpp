// Index-organised tables from the table layer: the table loads with its
// primary index holding the rows, rows are routed to the iotlet whose
// lowest key is not above theirs, full iotlets split into new global
// stores, and an empty partition refuses the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <deque>
#include <functional>

#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "catalog/iot_table.h"
#include "catalog/tab_rownum.h"
#include "storage/btlet.h"
#include "storage/gstore_ops.h"
#include "test_table_fixture.h"

namespace iot_table_test {

using table_test::TabDef;

constexpr int kPkIndex = 5101;
constexpr int kNoUndo = 2;

struct Raised {
  int level = 0, number = 0;
};
Raised error_of(const std::function<void()> &f) {
  Raised r;
  try {
    f();
  } catch (const ZPEx &e) {
    r.level = e.level;
    r.number = e.number;
  }
  return r;
}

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

}  // namespace iot_table_test
