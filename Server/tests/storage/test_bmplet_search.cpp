// Bitmap let searches over several leaves, markers and prefixes, the row
// count and the rebuild of the non-leaf levels.
#include "bmplet_test_fixture.h"

namespace bmplet_search_test {

using namespace bmpfix;

class BmpletSearch : public BmpletEnv {
 protected:
  // Keys 1 to 3, each with runs at every 64th position from 0 on (one row
  // each) and a few extra bits: several leaves per key.
  static constexpr int kRuns = 700;
  std::vector<long long> want[4];
  void fill(Store *s) {
    for (int j = 0; j < kRuns; j++)
      for (int64_t key = 3; key >= 1; key--) {
        int64_t base = 64LL * j;
        ASSERT_EQ(ins(s, base + key, key), 0);
        if (j % 100 == 0) {
          ASSERT_EQ(ins(s, base + 60, key), 0);
        }
      }
    for (int64_t key = 1; key <= 3; key++)
      for (int j = 0; j < kRuns; j++) {
        want[key].push_back(64LL * j + key);
        if (j % 100 == 0) want[key].push_back(64LL * j + 60);
      }
  }
  static std::vector<long long> cat(std::initializer_list<const std::vector<long long> *> parts) {
    std::vector<long long> out;
    for (auto *p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
  }
};

TEST_F(BmpletSearch, RangesAcrossLeavesInKeyAndBaseOrder) {
  Store *s = new_bmplet();
  fill(s);
  ASSERT_GT(s->hot_blk, 6);  // several leaves
  std::vector<long long> none;
  struct Case {
    const char *what;
    int64_t lo, hi;
    int lo_m, hi_m;
    std::vector<long long> expect;
  } cases[] = {
      {"one key", 2, 2, 0, 0, want[2]},
      {"two keys", 1, 2, 0, 0, cat({&want[1], &want[2]})},
      {"low above every key", 4, 9, 0, 0, none},
      {"high below every key", -5, 0, 0, 0, none},
      {"low marker -1", 0, 1, -1, 0, want[1]},
      {"high marker +1", 3, 0, 0, 1, want[3]},
      {"both markers", 0, 0, -1, 1, cat({&want[1], &want[2], &want[3]})},
      {"empty range", 3, 2, 0, 0, none},
  };
  for (const Case &c : cases) EXPECT_EQ(range(s, c.lo, c.hi, c.lo_m, c.hi_m), c.expect) << c.what;
  // Keys without values take everything.
  Key *lo = key_alloc(0), *hi = key_alloc(0);
  XVector1K<long long> out;
  bmplet_get_rowposs(s, lo, hi, 1, out);
  key_free(lo);
  key_free(hi);
  EXPECT_EQ(to_vec(out), cat({&want[1], &want[2], &want[3]}));
  EXPECT_EQ(bmplet_get_irow_num(s), 3u * kRuns + 1);
}

TEST_F(BmpletSearch, PrefixKeysOverTwoColumns) {
  Store *s = new_bmplet();
  // Rows (a, b) with a in 1..3 and b in 1..3, NULL b for a = 2 as well.
  auto put = [&](int64_t pos, int64_t a, const int64_t *b) {
    const char *v[2] = {reinterpret_cast<const char *>(&a), reinterpret_cast<const char *>(b)};
    int l[2] = {8, 8};
    char *r = make_bmp_lrow(pos, 2, v, l);
    int rc = bmplet_insert(s, as_lrow(r), kI8x2, 2);
    mc_free(r);
    return rc;
  };
  int64_t bs[3] = {1, 2, 3};
  int64_t pos = 0;
  for (int64_t a = 3; a >= 1; a--)
    for (int i = 2; i >= 0; i--) ASSERT_EQ(put(64 * (pos++) + a, a, &bs[i]), 0);
  ASSERT_EQ(put(64 * 50, 2, nullptr), 0);
  // a = 2 (a one-value prefix): its rows by b ascending, NULL last.
  Key *k = i8_key(2);
  XVector1K<long long> out;
  bmplet_get_rowposs(s, k, k, 2, out);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{64 * 5 + 2, 64 * 4 + 2, 64 * 3 + 2, 64 * 50}));
  // (2, 2) ... (3, 1).
  Key *lo = key_alloc(2), *hi = key_alloc(2);
  set_i8(key_col(lo, 0), TID_I8, 2);
  set_i8(key_col(lo, 1), TID_I8, 2);
  set_i8(key_col(hi, 0), TID_I8, 3);
  set_i8(key_col(hi, 1), TID_I8, 1);
  bmplet_get_rowposs(s, lo, hi, 2, out);
  EXPECT_EQ(to_vec(out), (std::vector<long long>{64 * 4 + 2, 64 * 3 + 2, 64 * 50, 64 * 2 + 3}));
  key_free(k);
  key_free(lo);
  key_free(hi);
}

TEST_F(BmpletSearch, RebuildOfNonLeafLevelsKeepsSearches) {
  Store *s = new_bmplet();
  fill(s);
  auto before = all(s);
  // The separators of the leaf chain, each with its slot.
  int total = 0, leaves = 0;
  for (int b = 1; b >= 1; leaves++) {
    auto p = page(s, b);
    char *sep = bmp_make_separator(p.data(), b, 1);
    total += irow_len(sep, BMP_NLHDR) + 4;
    mc_free(sep);
    b = blk_next_blk(p.data());
  }
  ASSERT_GT(leaves, 3);
  int16_t h = s->hot_blk;
  uint64_t lsn = s->lsn;
  bmplet_rebuild_nlblks(s, 1, total, true);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(s->lsn, lsn + 1);
  EXPECT_EQ(s->hot_blk, h);  // the separators fit the root
  auto root = page(s, 0);
  EXPECT_EQ(blk_kind(root.data()), BMP_LOWER);
  EXPECT_EQ(blk_tup_num(root.data()), leaves);
  EXPECT_EQ(slot_length(blk_slot(root.data(), 0)), 14);
  EXPECT_EQ(all(s), before);
  EXPECT_EQ(range(s, 2, 2), want[2]);
  // A total over one page builds a lower level in new blocks under a root.
  bmplet_rebuild_nlblks(s, 1, g_blk_size, false);
  EXPECT_GT(s->hot_blk, h);
  EXPECT_EQ(blk_kind(page(s, 0).data()), BMP_UPPER);
  EXPECT_EQ(all(s), before);
  EXPECT_EQ(range(s, 3, 3), want[3]);
  ASSERT_EQ(ins(s, 64 * 5000, 2), 0);  // inserts go on over the new levels
  EXPECT_EQ(range(s, 2, 2).back(), 64 * 5000);
  // A level that needs a block of a store without one: error 329, pages
  // released.
  int16_t top = s->hot_blk;
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 1);
  try {
    bmplet_rebuild_nlblks(s, 1, g_blk_size, false);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 329);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
  s->hot_blk = top;
}

}  // namespace bmplet_search_test
