// B-tree let maintenance: counts, the consistency walk, the smallest and
// largest keys and the rebuild of the non-leaf levels over many leaves.
#include "btlet_test_fixture.h"

namespace btlet_maint_test {

using namespace btfix;

const uint16_t kI8[1] = {TID_I8};

class BtletMaint : public BtletEnv {
 protected:
  int ins(Store *s, uint64_t pos, int64_t key) {
    auto r = lrow(pos, key);
    return btlet_insert(s, r.data(), kI8, 1);
  }
  int del(Store *s, uint64_t pos, int64_t key) {
    auto r = lrow(pos, key);
    return btlet_delete(s, r.data(), kI8, 1);
  }
  static int64_t cell_i8(const ZPVar &v) {
    int64_t x;
    std::memcpy(&x, var_data(&v), 8);
    return x;
  }
};

TEST_F(BtletMaint, MinMaxAndFences) {
  Store *s = new_let();
  ZPVar c[1] = {};
  btlet_get_min_val(s->sto_no, c, 1);
  EXPECT_TRUE(var_is_null(&c[0]));
  btlet_get_max_val(s->sto_no, c, 1);
  EXPECT_TRUE(var_is_null(&c[0]));
  int64_t k = 0;
  while (s->hot_blk < 3) {
    ++k;
    ASSERT_EQ(ins(s, static_cast<uint64_t>(k), 10 * k), 0);
  }
  btlet_get_min_val(s->sto_no, c, 1);
  EXPECT_EQ(cell_i8(c[0]), 10);
  btlet_get_max_val(s->sto_no, c, 1);
  EXPECT_EQ(cell_i8(c[0]), 10 * k);
  // Delete every entry of the rightmost leaf: its slot 0 stays as a fence
  // and still gives the largest key.
  auto root = page(s, 0);
  int last = nlrow_child(blk_tup(root.data(), blk_tup_num(root.data()) - 1));
  auto leaf = page(s, last);
  int64_t fence;
  std::memcpy(&fence, blk_tup(leaf.data(), 0) + 12, 8);
  for (int64_t x = fence / 10; x <= k; x++) ASSERT_EQ(del(s, static_cast<uint64_t>(x), 10 * x), 0);
  EXPECT_EQ(blk_tup_num(page(s, last).data()), 1);
  btlet_get_max_val(s->sto_no, c, 1);
  EXPECT_EQ(cell_i8(c[0]), fence);
  // Empty block 1 but for its sentinel: the smallest key is NULL.
  auto first = page(s, 1);
  for (int i = blk_tup_num(first.data()) - 1; i >= 1; i--) {
    const char *e = blk_tup(first.data(), i);
    int64_t x;
    std::memcpy(&x, e + 12, 8);
    ASSERT_EQ(del(s, irow_pos(e), x), 0);
  }
  btlet_get_min_val(s->sto_no, c, 1);
  EXPECT_TRUE(var_is_null(&c[0]));
  EXPECT_GT(btlet_check_irows(s), 0);
  EXPECT_EQ(btlet_get_irow_num(s), static_cast<uint32_t>(btlet_check_irows(s) + 2));
  btlet_get_min_val(60000, c, 1);
  EXPECT_TRUE(var_is_null(&c[0]));
  var_free(&c[0]);
}

TEST_F(BtletMaint, ConsistencyWalkReportsOrderAndLength) {
  Store *s = new_let();
  for (int64_t i = 1; i <= 5; i++) ASSERT_EQ(ins(s, static_cast<uint64_t>(i), i), 0);
  ASSERT_EQ(ins(s, 9, 3), 0);  // equal keys: no message
  testing::internal::CaptureStdout();
  EXPECT_EQ(btlet_check_irows(s, kI8, 1), 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Damage: swap two keys and shorten a row's own length.
  Buffer *b = lock_space_buff(s->space_id, static_cast<int>(s->chunk_no) * blks_per_chunk() + 1, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  int64_t big = 100;
  std::memcpy(blk_tup(b->data, 2) + 12, &big, 8);
  wr16(blk_tup(b->data, 5), 8, 19);
  unlock_buff(b, 1, false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(btlet_check_irows(s, kI8, 1), 6);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Btree order error: btlet=7,blk_no=1,row_no=3\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("irow_len not match(19,20),gsto_no:7,sto_no:" + std::to_string(s->sto_no) + ",blk_no:1,row_no:5"),
            std::string::npos)
      << out;
}

TEST_F(BtletMaint, RebuildBuildsLevelsOverManyLeaves) {
  Store *s = new_let(false);
  // 120 leaves of 60 rows each, linked 1 -> 2 -> ... -> 120.
  int64_t key = 0;
  const int leaves = 120;
  for (int l = 1; l <= leaves; l++) {
    std::vector<char> pg(static_cast<size_t>(g_blk_size), 0);
    pg[BLK_OFF_TYPE] = BT_LEAF;
    blk_set_u16(pg.data(), BLK_OFF_FREE_SIZE, static_cast<uint16_t>(g_blk_size - 24));
    wr16(pg.data(), BLK_OFF_NEXT_BLK, l < leaves ? l + 1 : -1);
    if (l == 1) {
      char lf[12] = {};
      irow_set_pos(lf, BT_POS_NONE);
      wr16(lf, 8, 12);
      blk_insert_tup(pg.data(), lf, 12);
    }
    for (int j = 0; j < 60; j++) {
      auto r = lrow(static_cast<uint64_t>(key + 1), key);
      key++;
      blk_insert_tup(pg.data(), r.data(), static_cast<int16_t>(r.size()));
    }
    put_page(s, l, pg);
  }
  s->hot_blk = leaves;
  // Leaf separators: the sentinel (10) and 119 of 4 + 2 + 8 + 4 bytes; with
  // a tenth of each page kept free they do not fit one 8 KiB page of 204...
  // so ask for more than a page to force a level below the root.
  btlet_rebuild_nlblks(s, 1, g_blk_size, true);
  auto root = page(s, 0);
  EXPECT_EQ(blk_kind(root.data()), BT_UPPER);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_GT(s->hot_blk, leaves);
  auto lower = page(s, nlrow_child(blk_tup(root.data(), 0)));
  EXPECT_EQ(blk_kind(lower.data()), BT_LOWER);
  EXPECT_EQ(nlrow_child(blk_tup(lower.data(), 0)), 1);
  EXPECT_EQ(btlet_check_irows(s), leaves * 60);
  testing::internal::CaptureStdout();
  btlet_check_irows(s, kI8, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int64_t k : {0L, 59L, 60L, 3333L, 7199L}) {
    Key *q = i8_key(k);
    XVector1K<long long> out;
    Buffer *held[6] = {};
    btlet_get_rowposs(s, q, 1, held, out);
    for (auto &h : held)
      if (h) unlock_buff(h, 1, false);
    key_free(q);
    EXPECT_EQ(to_vec(out), std::vector<long long>{k + 1});
  }
  EXPECT_EQ(ins(s, 99999, 1234), 0);
}

}  // namespace btlet_maint_test
