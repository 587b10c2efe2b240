// B-tree let pages: formatting, inserts with page and root splits, the full
// let, equal keys, deletes and fences, the row limit and the major-copy test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "btlet_test_fixture.h"

namespace btlet_pages_test {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};
const uint16_t kChr[1] = {TID_CHAR};

class BtletPages : public BtletEnv {
 protected:
  int ins(Store *s, uint64_t pos, int64_t key) {
    auto r = lrow(pos, key);
    return btlet_insert(s, r.data(), kI8, 1);
  }
  int del(Store *s, uint64_t pos, int64_t key) {
    auto r = lrow(pos, key);
    return btlet_delete(s, r.data(), kI8, 1);
  }
  std::vector<long long> all(Store *s) {
    Key *lo = key_alloc(0), *hi = key_alloc(0);
    XVector1K<long long> out;
    btlet_get_rowposs(s, lo, hi, 1, nullptr, out);
    key_free(lo);
    key_free(hi);
    return to_vec(out);
  }
  std::string walk(Store *s, const uint16_t *types) {
    testing::internal::CaptureStdout();
    btlet_check_irows(s, types, 1);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(BtletPages, FreshLetHasRootAndFirstLeaf) {
  Store *s = new_let(false);
  ASSERT_NO_FATAL_FAILURE(expect_fresh_let(s, get_btlet_info(0, s->sto_no, 1), BT_LOWER, 6, BT_LEAF, 12));
  auto root = page(s, 0), leaf = page(s, 1);
  const char *nl = blk_tup(root.data(), 0);
  EXPECT_EQ(rd16(nl, 0), 1);
  EXPECT_EQ(rd16(nl, 2), 6);
  EXPECT_EQ(rd16(nl, 4), 0);
  EXPECT_EQ(blk_next_blk(root.data()), -1);
  EXPECT_EQ(irow_pos(blk_tup(leaf.data(), 0)), BT_POS_NONE);
  EXPECT_EQ(blk_free_size(leaf.data()), g_blk_size - 24 - 12 - 4);
  EXPECT_EQ(btlet_get_irow_num(s), 1u);
  EXPECT_EQ(btlet_check_irows(s), 0);

  EXPECT_EQ(ins(s, 0x100, 5), 0);
  leaf = page(s, 1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 2);
  EXPECT_EQ(irow_pos(blk_tup(leaf.data(), 1)), 0x100u);
  // The descriptor of a let whose first row is a key.
  auto r = lrow(9, 77);
  expect_i8_descriptor(make_btlet(r.data(), 7, 1), 77);
}

TEST_F(BtletPages, SplitsKeepOrderAndRootSplitGrowsTree) {
  Store *s = new_let();
  // 200-byte keys: a page holds some 38 of them, so the root splits early.
  int key = 0;
  while (blk_kind(page(s, 0).data()) != BT_UPPER) {
    auto r = crow(static_cast<uint64_t>(key + 1), 1000000 - 2 * key, 200);
    ASSERT_EQ(btlet_insert(s, r.data(), kChr, 1), 0);
    ASSERT_LT(++key, 5000);
  }
  auto root = page(s, 0);
  ASSERT_EQ(blk_tup_num(root.data()), 2);
  EXPECT_EQ(blk_next_blk(root.data()), -1);
  const char *l = blk_tup(root.data(), 0);
  EXPECT_TRUE(irow_sentinel(l, BT_NLHDR));
  int lb = nlrow_child(l), rb = nlrow_child(blk_tup(root.data(), 1));
  EXPECT_EQ(blk_kind(page(s, lb).data()), BT_LOWER);
  EXPECT_EQ(blk_kind(page(s, rb).data()), BT_LOWER);
  EXPECT_EQ(blk_next_blk(page(s, lb).data()), rb);
  // Keys in between the first ones.
  for (int i = 0; i < 300; i++) {
    auto r = crow(static_cast<uint64_t>(key + 1 + i), 1000001 - 2 * i, 200);
    ASSERT_EQ(btlet_insert(s, r.data(), kChr, 1), 0);
  }
  EXPECT_EQ(btlet_check_irows(s), key + 300);
  EXPECT_EQ(walk(s, kChr), "");
  auto got = all(s);
  ASSERT_EQ(got.size(), static_cast<size_t>(key + 300));
  EXPECT_EQ(got.front(), key);  // the smallest key, 1000000 - 2 (key - 1)
  EXPECT_EQ(got.back(), key + 1);  // the largest, 1000001
}

TEST_F(BtletPages, ExactFitTakesSplitPath) {
  Store *s = new_let();
  // Rows of 100 key bytes (114 bytes with header) until the leaf is nearly full.
  int i = 0;
  for (;;) {
    auto leaf = page(s, 1);
    if (blk_free_size(leaf.data()) < 2 * 118) break;
    ++i;
    auto r = brow(static_cast<uint64_t>(i), 100, static_cast<char>('a' + i % 20));
    ASSERT_EQ(btlet_insert(s, r.data(), kChr, 1), 0);
  }
  EXPECT_EQ(s->hot_blk, 1);
  int free = blk_free_size(page(s, 1).data());
  auto r = brow(999, free - 4 - 12, 'z');
  ASSERT_EQ(static_cast<int>(r.size()) + 4, free);
  ASSERT_EQ(btlet_insert(s, r.data(), kChr, 1), 0);
  EXPECT_EQ(s->hot_blk, 2);  // a new leaf
  EXPECT_EQ(blk_next_blk(page(s, 1).data()), 2);
  EXPECT_EQ(btlet_check_irows(s), i + 1);
}

TEST_F(BtletPages, FullLetRefusesEveryInsert) {
  Store *s = new_let();
  int64_t k = 0;
  while (s->hot_blk == 1) {
    ++k;
    ASSERT_EQ(ins(s, static_cast<uint64_t>(k), k), 0);
  }
  // Pretend the store is used up to P - 10: the next split is refused.
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 10);
  int rc = 0;
  int64_t j = k;
  while (rc == 0) {
    ++j;
    rc = ins(s, static_cast<uint64_t>(j), j);
  }
  EXPECT_EQ(rc, 47);
  EXPECT_TRUE(s->flag2 & STO_F2_LET_FULL);
  // Leaf 1 has room, but the let is full.
  EXPECT_EQ(ins(s, 5000000, -1), 47);
  EXPECT_EQ(btlet_check_irows(s), static_cast<int>(j - 1));
}

// An insert whose leaf is full gives up the intention lock and waits for
// the exclusive one. If the let is marked full meanwhile (its rows are about
// to move to new stores by a let split), the insert must answer 47 instead
// of splitting the page: a row placed then would stay behind in the old store.
TEST_F(BtletPages, InsertWaitingForTheExclusiveLockHonoursTheFullMark) {
  Store *s = new_let();
  int64_t k = 0;
  while (blk_free_size(page(s, 1).data()) > 24) {  // a 20-byte row fits while 24 < free
    ++k;
    ASSERT_EQ(ins(s, static_cast<uint64_t>(k), k), 0);
  }
  ASSERT_EQ(s->hot_blk, 1);  // one leaf, full for the next row, reserve to spare
  const int32_t waits = lock_wait_n.load();
  store_lock(s, LOCK_IX_MODE);  // the inserter's exclusive request queues behind this
  std::atomic<int> rc{-1};
  std::thread inserter([&] {
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
    rc = ins(s, 999999, 999999);
    free_trans_locks(t->curr_trans);
  });
  for (int i = 0; i < 6000 && lock_wait_n.load() <= waits; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(lock_wait_n.load(), waits) << "the inserter never waited for the exclusive lock";
  s->flag2 |= STO_F2_LET_FULL;  // as an inserter that found the reserve used up
  store_unlock(s, LOCK_IX_MODE);
  inserter.join();
  EXPECT_EQ(rc.load(), 47);
  EXPECT_EQ(s->hot_blk, 1);
  std::vector<long long> got = all(s);
  EXPECT_EQ(got.size(), static_cast<size_t>(k));
  EXPECT_EQ(std::count(got.begin(), got.end(), 999999LL), 0);
}

TEST_F(BtletPages, RowLongerThanLimitRaises15) {
  Store *s = new_let();
  int max = btlet_max_row_len();
  EXPECT_EQ(max, std::min(def_index_row_length, (g_blk_size - 24) / 3));
  auto ok = brow(1, max - 12, 'a');
  EXPECT_EQ(btlet_insert(s, ok.data(), kChr, 1), 0);
  auto big = brow(2, max - 11, 'b');
  try {
    btlet_insert(s, big.data(), kChr, 1);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 15);
  }
}

TEST_F(BtletPages, EqualKeysGoAfterAndDeleteFindsPosition) {
  Store *s = new_let();
  for (int64_t i = 0; i < 300; i++) ASSERT_EQ(ins(s, static_cast<uint64_t>(1000 + i), i % 3 == 0 ? 50 : i), 0);
  for (uint64_t p = 1; p <= 900; p++) ASSERT_EQ(ins(s, p, 50), 0);  // spans several leaves
  EXPECT_GT(s->hot_blk, 3);
  Key *k = i8_key(50);
  XVector1K<long long> out;
  Buffer *held[6] = {};
  btlet_get_rowposs(s, k, 1, held, out);
  for (auto &h : held)
    if (h) unlock_buff(h, 1, false);
  auto got = to_vec(out);
  ASSERT_EQ(got.size(), 1000u + 1);  // 100 early ones, 900 later, and key 50 itself (i = 50)
  // Arrival order among equal keys.
  std::vector<long long> early;
  for (auto p : got)
    if (p >= 1000) early.push_back(p);
  EXPECT_TRUE(std::is_sorted(early.begin(), early.end()));
  EXPECT_TRUE(std::is_sorted(got.end() - 900, got.end()));
  // Delete one in the middle of the run, a missing one, then all of them.
  EXPECT_EQ(del(s, 450, 50), 0);
  EXPECT_EQ(del(s, 450, 50), 802);
  EXPECT_EQ(del(s, 450, 51), 802);
  EXPECT_EQ(btlet_get_rowposs(s, k, 1, 450, out), 0);
  EXPECT_EQ(out.count, 1000);
  out.clear();
  EXPECT_EQ(btlet_get_rowposs(s, k, 1, 451, out), 1);
  EXPECT_EQ(out.count, 100 + 1 + 449);
  out.clear();
  key_free(k);
  EXPECT_EQ(walk(s, kI8), "");
}

TEST_F(BtletPages, DeletingSlotZeroKeepsFence) {
  Store *s = new_let();
  int64_t k = 0;
  while (s->hot_blk < 3) {
    ++k;
    ASSERT_EQ(ins(s, static_cast<uint64_t>(k) << 16, k * 10), 0);
  }
  // Block 2 is the second leaf; its slot 0 is a real entry.
  auto leaf = page(s, 2);
  ASSERT_EQ(blk_kind(leaf.data()), BT_LEAF);
  int cnt = blk_tup_num(leaf.data());
  const char *e0 = blk_tup(leaf.data(), 0);
  int64_t key0;
  std::memcpy(&key0, e0 + 12, 8);
  uint64_t pos0 = irow_pos(e0);
  EXPECT_EQ(del(s, pos0, key0), 0);
  leaf = page(s, 2);
  EXPECT_EQ(blk_tup_num(leaf.data()), cnt);
  EXPECT_EQ(irow_pos(blk_tup(leaf.data(), 0)), BT_POS_NONE);
  auto got = all(s);
  EXPECT_EQ(std::count(got.begin(), got.end(), static_cast<long long>(pos0)), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), -1LL), 0);
  EXPECT_EQ(static_cast<int64_t>(got.size()), k - 1);
  // A key equal to the fence still finds no entry and goes after it.
  EXPECT_EQ(ins(s, 77, key0), 0);
  leaf = page(s, 2);
  EXPECT_EQ(irow_pos(blk_tup(leaf.data(), 1)), 77u);
  EXPECT_EQ(btlet_check_irows(s), static_cast<int>(k));
}

TEST_F(BtletPages, NotMajorCopyReturns1132) {
  Store *s = new_let();
  ASSERT_EQ(ins(s, 1, 1), 0);
  store_set_state(s, 2);
  auto before = page(s, 1);
  EXPECT_EQ(ins(s, 2, 2), 1132);
  EXPECT_EQ(del(s, 1, 1), 1132);
  EXPECT_EQ(page(s, 1), before);
}

TEST_F(BtletPages, ShippingWithReplicaIsNotSupported) {
  Store *s = new_let();
  s->flag2 = static_cast<uint8_t>(s->flag2 | 0x02);  // a replica copy listed
  try {
    ins(s, 1, 1);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 245);
  }
}

TEST_F(BtletPages, DescentPathHoldsFortyPairs) {
  Store *s = new_let();
  VStack p;
  vstack_clear(p);
  for (int i = 0; i < VSTACK_PAIRS; i++) vstack_push(p, s, i, i);
  try {
    vstack_push(p, s, 40, 0);
    FAIL() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 329);
  }
  int b, sl;
  vstack_pop(p, b, sl);
  EXPECT_EQ(b, 39);
}

}  // namespace btlet_pages_test
