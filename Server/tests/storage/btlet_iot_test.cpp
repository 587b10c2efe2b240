// Iotlet pages: the first row and the sentinel, row limits, inserts with
// splits in key order, the full iotlet, imports, the rebuild of the non-leaf
// levels and the descriptor.
#include <algorithm>
#include <map>
#include <random>

#include "btlet_test_fixture.h"
#include "iot_rows_fixture.h"
#include "storage/idalloc.h"
#include "storage/iotlet.h"

namespace btlet_iot_test {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};

using iot_rows::key_of;
using iot_rows::key_row;

class BtletIot : public BtletEnv {
 protected:
  Store *new_iot() {
    Store *s = create_store(7, 0, 1, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    return s;
  }
  // The keys along the leaf chain from block 0 (the sentinel left out).
  std::vector<int64_t> chain(Store *s) {
    std::vector<int64_t> keys;
    int b = 0;
    while (b >= 0) {
      auto p = page(s, b);
      EXPECT_EQ(blk_kind(p.data()), IOT_LEAF);
      for (int i = 0; i < blk_tup_num(p.data()); i++)
        if (!brow_sentinel(blk_tup(p.data(), i))) keys.push_back(key_of(blk_tup(p.data(), i)));
      b = blk_next_blk(p.data());
      if (b <= 0) break;
    }
    return keys;
  }
};

TEST_F(BtletIot, FirstInsertCreatesLeafWithSentinel) {
  Store *s = new_iot();
  EXPECT_LT(s->root_blk, 0);
  EXPECT_EQ(iotlet_get_irow_num(s), 0);
  auto row = key_row(5, 20);
  uint64_t rowid[2];
  ASSERT_EQ(insert_iot_row(s, row.data(), kI8, 1, rowid, 2), 0);
  EXPECT_EQ(rowid[0], (7ull << 32) | 1u);
  EXPECT_GT(rowid[1], 0u);
  EXPECT_EQ(s->root_blk, 0);
  auto p = page(s, 0);
  EXPECT_EQ(blk_kind(p.data()), IOT_LEAF);
  ASSERT_EQ(blk_tup_num(p.data()), 2);
  EXPECT_EQ(slot_length(blk_slot(p.data(), 0)), 27);
  const char *sent = blk_tup(p.data(), 0);
  for (int i = 0; i < 27; i++) EXPECT_EQ(sent[i], i == 24 ? 0x43 : 0) << i;
  EXPECT_EQ(brow_rec_id(blk_tup(p.data(), 1)), rowid[1]);
  EXPECT_EQ(iotlet_get_irow_num(s), 2);
  // The writer and the row lock are the caller's transaction.
  const char *r = blk_tup(p.data(), 1);
  uint64_t w = 0;
  for (int i = 14; i < 20; i++) w = w << 8 | static_cast<uint8_t>(r[i]);
  EXPECT_EQ(w, curr_trans_id() & 0xFFFFFFFFFFFFull);
  EXPECT_EQ(curr_thd()->held_num, 0);
  // The descriptor of an iotlet whose only page is block 0 leaves its rows.
  EXPECT_EQ(s->hot_blk, 0);
  Btlet *d = get_iotlet_info(0, s->sto_no, 1);
  EXPECT_EQ(d->len, 8);
  mc_free(d);
  EXPECT_EQ(iotlet_get_irow_num(s), 2);
  Btlet *k = make_iotlet(row.data(), 7, 1);
  EXPECT_EQ(k->len, 16);
  mc_free(k);
}

TEST_F(BtletIot, RowLimitComesBeforeRecordId) {
  Store *s = new_iot();
  int base = static_cast<int>(key_row(1, 300).size()) - 300;  // two-byte offsets
  auto ok = key_row(1, 1024 - base);
  ASSERT_EQ(ok.size(), 1024u);
  uint64_t rowid[2];
  EXPECT_EQ(insert_iot_row(s, ok.data(), kI8, 1, rowid, 2), 0);
  auto big = key_row(2, 1025 - base);
  ASSERT_EQ(big.size(), 1025u);
  uint64_t before = alloc_rec_id();
  try {
    insert_iot_row(s, big.data(), kI8, 1, rowid, 2);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 268);
  }
  EXPECT_EQ(alloc_rec_id(), before + 1);
}

TEST_F(BtletIot, InsertsSplitInKeyOrderUntilFull) {
  Store *s = new_iot();
  std::mt19937_64 rng(3);
  std::multimap<int64_t, uint64_t> ref;
  uint64_t rowid[2];
  for (int i = 0; i < 4000; i++) {
    int64_t k = static_cast<int64_t>(rng() % 100000);
    auto row = key_row(k, 60);
    int rc = insert_iot_row(s, row.data(), kI8, 1, rowid, 2);
    if (rc == 47) break;
    if (ref.count(k)) {  // a key that a live row holds is refused
      ASSERT_EQ(rc, 12);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ref.emplace(k, rowid[1]);
    // The ROWID names where the row was placed.
    int blk = static_cast<int>((rowid[0] >> 16) & 0xFFFF), slot = static_cast<int>(rowid[0] & 0xFFFF);
    ASSERT_EQ(brow_rec_id(blk_tup(page(s, blk).data(), slot)), rowid[1]);
  }
  EXPECT_GT(s->hot_blk, 20);
  EXPECT_NE(s->root_blk, 0);
  auto keys = chain(s);
  ASSERT_EQ(keys.size(), ref.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(iotlet_get_irow_num(s), static_cast<int>(ref.size()) + 1);
  // Full: with the highest block at P - 10 a split is refused.
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 10);
  int rc = 0;
  for (int i = 0; i < 2000 && (rc == 0 || rc == 12); i++) {
    auto row = key_row(static_cast<int64_t>(rng() % 100000), 60);
    rc = insert_iot_row(s, row.data(), kI8, 1, rowid, 2);
  }
  EXPECT_EQ(rc, 47);
  EXPECT_EQ(rowid[0], ~0ull);
  EXPECT_EQ(rowid[1], 0xFFFFFFFFFFFFull);
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(BtletIot, ImportThenRebuildNonLeafLevels) {
  Store *s = new_iot();
  s->flag1 |= 1;  // an unlogged store: imports and splits write nothing
  uint64_t rowid[2];
  for (int64_t k = 0; k < 3000; k++) {
    auto row = key_row(k, 100);
    ASSERT_EQ(import_iot_row(s, row.data(), kI8, 1, rowid), 0);
  }
  auto keys = chain(s);
  ASSERT_EQ(keys.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // New non-leaf levels over the same leaf chain; inserts still find their place.
  iotlet_rebuild_nlblks(s, kI8, 1);
  auto root = page(s, s->root_blk);
  EXPECT_TRUE(blk_kind(root.data()) == IOT_LOWER || blk_kind(root.data()) == IOT_UPPER);
  EXPECT_TRUE(irow_sentinel(blk_tup(root.data(), 0), BT_NLHDR));
  for (int64_t k : {-5L, 1500L, 2999L, 5000L}) {
    auto row = key_row(k, 100);
    ASSERT_EQ(insert_iot_row(s, row.data(), kI8, 1, rowid, 2), k >= 0 && k < 3000 ? 12 : 0) << k;
  }
  keys = chain(s);
  EXPECT_EQ(keys.size(), 3002u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace btlet_iot_test
