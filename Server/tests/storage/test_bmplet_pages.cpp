// Bitmap let pages: formatting and descriptors, bit sets and new rows,
// deletes, the full let and the major-copy test, splits and separators.
#include <map>
#include <set>
#include <atomic>
#include <thread>

#include "bmplet_test_fixture.h"

namespace bmplet_pages_test {

using namespace bmpfix;

class BmpletPages : public BmpletEnv {};

int64_t bmp_row_base(const char *page, int slot) { return bmp_base(blk_tup(page, slot)); }
uint8_t bmp_byte(const char *page, int slot, int k) { return static_cast<uint8_t>(blk_tup(page, slot)[8 + k]); }

TEST_F(BmpletPages, FormatThenFirstRowsAndBitsOfOneRun) {
  Store *s = new_bmplet(false);
  EXPECT_EQ(bmplet_get_irow_num(s), 0u);  // not in use yet
  ASSERT_NO_FATAL_FAILURE(expect_fresh_let(s, get_bmplet_info(0, s->sto_no, 1), BMP_LOWER, 14, BMP_LEAF, 20));
  auto root = page(s, 0), leaf = page(s, 1);
  const char *rs = blk_tup(root.data(), 0);
  EXPECT_EQ(bmp_base(rs), 0);
  EXPECT_EQ(rd16(rs, 8), 1);
  EXPECT_EQ(rd16(rs, 10), 14);
  EXPECT_EQ(rd16(rs, 12), 0);
  const char *ls = blk_tup(leaf.data(), 0);
  EXPECT_EQ(bmp_base(ls), -1);
  EXPECT_EQ(rd16(ls, 16), 20);
  EXPECT_EQ(rd16(ls, 18), 0);
  EXPECT_EQ(blk_next_blk(leaf.data()), -1);
  EXPECT_EQ(blk_free_size(leaf.data()), g_blk_size - 24 - 20 - 4);
  EXPECT_EQ(bmplet_get_irow_num(s), 1u);
  // A second call reads the same let.
  Bmplet *d = get_bmplet_info(0, s->sto_no, 1);
  EXPECT_EQ(d->len, 8);
  mc_free(d);

  const int64_t m = 64 * 5;
  uint64_t from = xlog_put_pos;
  auto row = brow(m + 3, 7);
  ASSERT_EQ(bmplet_insert(s, as_lrow(row.data()), kI8, 1), 0);
  EXPECT_EQ(bmp_base(row.data()), m + 3);  // the caller's row keeps its position
  leaf = page(s, 1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 2);
  EXPECT_EQ(bmp_row_base(leaf.data(), 1), m);
  EXPECT_EQ(bmp_byte(leaf.data(), 1, 0), 0x08);
  // The same key in the same run: bits, no row; m + 64 starts the next run.
  ASSERT_EQ(ins(s, m, 7), 0);
  ASSERT_EQ(ins(s, m + 63, 7), 0);
  leaf = page(s, 1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 2);
  EXPECT_EQ(bmp_byte(leaf.data(), 1, 0), 0x09);
  EXPECT_EQ(bmp_byte(leaf.data(), 1, 7), 0x80);
  ASSERT_EQ(ins(s, m + 64, 7), 0);
  leaf = page(s, 1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 3);
  EXPECT_EQ(bmp_row_base(leaf.data(), 2), m + 64);
  EXPECT_EQ(bmp_byte(leaf.data(), 2, 0), 0x01);
  EXPECT_EQ(all(s), (std::vector<long long>{m, m + 3, m + 63, m + 64}));
  // One record per change: 72, 75, 75, 72.
  auto recs = records_since(from);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(rec_type(recs[0]), XT_BMP_INSERT);
  EXPECT_EQ(recs[0].size(), row.size() + 32);
  EXPECT_EQ(rec_type(recs[1]), XT_BMP_SET_BIT);
  EXPECT_EQ(recs[1].size(), 28u);
  EXPECT_EQ(rd16(recs[2].data(), 24), 63);
  EXPECT_EQ(rec_type(recs[3]), XT_BMP_INSERT);
}

TEST_F(BmpletPages, DescriptorOfKeyAndNullColumns) {
  auto r = brow(9, 77);
  expect_i8_descriptor(make_bmplet(as_lrow(r.data()), 7, 1), 77);
  // Two columns, the first NULL: a positive offset and no bytes.
  int64_t b = 5;
  const char *vals[2] = {nullptr, reinterpret_cast<const char *>(&b)};
  int lens[2] = {0, 8};
  char *row = make_bmp_lrow(64, 2, vals, lens);
  EXPECT_LT(rd16(row, 18), 0);
  Bmplet *n2 = make_bmplet(as_lrow(row), 9, 2);
  EXPECT_EQ(n2->len, 6 + 4 + 8);
  EXPECT_EQ(n2->offs[0], 10);
  EXPECT_EQ(n2->offs[1], 10);
  int64_t v;
  std::memcpy(&v, reinterpret_cast<char *>(n2) + 10, 8);
  EXPECT_EQ(v, 5);
  mc_free(n2);
  mc_free(row);
}

TEST_F(BmpletPages, DeleteClearsBitsAndReportsMissingRuns) {
  Store *s = new_bmplet();
  ASSERT_EQ(ins(s, 130, 4), 0);  // run 128, bit 2
  ASSERT_EQ(ins(s, 135, 4), 0);
  ASSERT_EQ(ins(s, 130, 9), 0);
  struct Case {
    int64_t pos, key;
    int rc;
  } cases[] = {
      {131, 4, 0},     // unset bit of an existing run: nothing changes
      {192, 4, 802},   // no run 192 for key 4
      {130, 5, 802},   // no key 5
      {130, 3, 802},   // below every key
      {130, 10, 802},  // above every key
      {130, 4, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(del(s, c.pos, c.key), c.rc) << c.pos << " " << c.key;
  EXPECT_EQ(all(s), (std::vector<long long>{135, 130}));
  // Clearing the last bit keeps the row; it adds nothing to a search.
  ASSERT_EQ(del(s, 135, 4), 0);
  EXPECT_EQ(range(s, 4, 4), std::vector<long long>{});
  EXPECT_EQ(bmplet_get_irow_num(s), 3u);
  EXPECT_EQ(ins(s, 129, 4), 0);  // the row takes bits again
  EXPECT_EQ(bmplet_get_irow_num(s), 3u);
  EXPECT_EQ(range(s, 4, 4), std::vector<long long>{129});
}

TEST_F(BmpletPages, FullLetAndOtherCopiesRefuse) {
  Store *s = new_bmplet();
  ASSERT_EQ(ins(s, 64, 1), 0);
  s->flag2 |= STO_F2_LET_FULL;
  EXPECT_EQ(ins(s, 65, 1), BT_FULL);  // would only set a bit
  EXPECT_EQ(ins(s, 640, 2), BT_FULL);
  s->flag2 &= static_cast<uint8_t>(~STO_F2_LET_FULL);
  store_set_state(s, 2);
  EXPECT_EQ(ins(s, 65, 1), BT_NOT_MAJOR);
  EXPECT_EQ(del(s, 64, 1), BT_NOT_MAJOR);
  store_set_state(s, 1);
  EXPECT_EQ(all(s), std::vector<long long>{64});
  // Rows longer than the limit: error 15 naming it.
  int max = bmplet_max_row_len();
  EXPECT_EQ(max, std::min(1024, (g_blk_size - 24) / 3));
  std::string key(static_cast<size_t>(max - 19), 'x');
  const char *v[1] = {key.data()};
  int l[1] = {max - 19};
  char *big = make_bmp_lrow(64, 1, v, l);
  const uint16_t chr[1] = {TID_CHAR};
  try {
    bmplet_insert(s, as_lrow(big), chr, 1);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 15);
  }
  mc_free(big);
}

TEST_F(BmpletPages, SplitsKeepKeyAndBaseOrderAndRootSplits) {
  Store *s = new_bmplet();
  // Long character keys (300 bytes): a leaf holds about 25 rows, so the
  // root splits after some 650 rows; positions run over many runs.
  const uint16_t chr[1] = {TID_CHAR};
  std::map<std::pair<int, int64_t>, std::set<long long>> want;  // (key, base) -> positions
  auto put = [&](int key, int64_t pos) {
    auto r = char_brow(pos, key, 300, 'y');
    int rc = bmplet_insert(s, as_lrow(r.data()), chr, 1);
    want[{key, pos & ~63LL}].insert(pos);
    return rc;
  };
  uint32_t seed = 12345;
  int n = 0;
  while (blk_kind(page(s, 0).data()) != BMP_UPPER) {
    seed = seed * 1103515245u + 12345u;
    int key = static_cast<int>((seed >> 8) % 40);
    int64_t pos = static_cast<int64_t>((seed >> 4) % 100000);
    ASSERT_EQ(put(key, pos), 0);
    ASSERT_LT(++n, 20000);
  }
  for (int i = 0; i < 500; i++) {  // more rows and bits after the root split
    seed = seed * 1103515245u + 12345u;
    ASSERT_EQ(put(static_cast<int>((seed >> 8) % 40), static_cast<int64_t>((seed >> 4) % 100000)), 0);
  }
  auto root = page(s, 0);
  ASSERT_EQ(blk_tup_num(root.data()), 2);
  EXPECT_EQ(blk_next_blk(root.data()), -1);
  const char *l = blk_tup(root.data(), 0);
  EXPECT_EQ(slot_length(blk_slot(root.data(), 0)), 14);  // the root sentinel's copy
  EXPECT_EQ(bmp_base(l), 0);
  EXPECT_EQ(rd16(l, 12), 0);
  int lb = bmp_nlrow_child(l), rb = bmp_nlrow_child(blk_tup(root.data(), 1));
  EXPECT_EQ(blk_kind(page(s, lb).data()), BMP_LOWER);
  EXPECT_EQ(blk_kind(page(s, rb).data()), BMP_LOWER);
  EXPECT_EQ(blk_next_blk(page(s, lb).data()), rb);
  // The leaf level holds one row per (key, base), in that order.
  std::vector<long long> expect;
  for (auto &[kb, ps] : want) expect.insert(expect.end(), ps.begin(), ps.end());
  Key *lo = key_alloc(0), *hi = key_alloc(0);
  XVector1K<long long> out;
  bmplet_get_rowposs(s, lo, hi, 1, out);
  key_free(lo);
  key_free(hi);
  EXPECT_EQ(to_vec(out), expect);
  EXPECT_EQ(bmplet_get_irow_num(s), want.size() + 1);
  // Every position of the first key deleted through the tree.
  for (auto &[kb, ps] : want) {
    if (kb.first != 0) break;
    for (long long p : ps) {
      auto r = char_brow(p, 0, 300, 'y');
      EXPECT_EQ(bmplet_delete(s, as_lrow(r.data()), chr, 1), 0);
    }
  }
  out.clear();
  lo = key_alloc(0);
  hi = key_alloc(0);
  bmplet_get_rowposs(s, lo, hi, 1, out);
  key_free(lo);
  key_free(hi);
  size_t first = 0;
  for (auto &[kb, ps] : want)
    if (kb.first == 0) first += ps.size();
  EXPECT_EQ(to_vec(out).size(), expect.size() - first);
}

// Inserters that share keys and runs, with splits under way: every entry
// is found and each (key, run) has one row.
TEST_F(BmpletPages, ConcurrentInsertersShareRows) {
  Store *s = new_bmplet();
  const uint16_t chr[1] = {TID_CHAR};
  const int kThreads = 3, kRuns = 60, kKeys = 12;
  auto put = [&](int key, int64_t pos) {
    auto r = char_brow(pos, key, 200, 'q');
    return bmplet_insert(s, as_lrow(r.data()), chr, 1);
  };
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([&, t] {
      Thd *th = curr_thd();
      if (!th->curr_trans) thd_take_trans(th);
      for (int j = 0; j < kRuns; j++)
        for (int key = 0; key < kKeys; key++)
          if (put(key, 64LL * j + t) != 0) bad++;
      free_trans_locks(th->curr_trans);
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(s->hot_blk, 3);
  EXPECT_EQ(bmplet_get_irow_num(s), static_cast<uint32_t>(kRuns * kKeys + 1));
  std::vector<long long> expect;
  for (int key = 0; key < kKeys; key++)
    for (int j = 0; j < kRuns; j++)
      for (int t = 0; t < kThreads; t++) expect.push_back(64LL * j + t);
  EXPECT_EQ(all(s), expect);
}

TEST_F(BmpletPages, SeparatorDropsBitmapAndKeepsNull) {
  // A leaf page whose first row has a NULL first column and a value.
  std::vector<char> pg(static_cast<size_t>(g_blk_size), 0);
  Store *s = new_bmplet();
  bt_format_page(s, pg.data(), BMP_LEAF, -1);
  int64_t b = 42;
  const char *vals[2] = {nullptr, reinterpret_cast<const char *>(&b)};
  int lens[2] = {0, 8};
  char *row = make_bmp_lrow(192, 2, vals, lens);
  int len = irow_len(row, BMP_LHDR);
  blk_insert_tup(pg.data(), row, static_cast<int16_t>(len));
  char *sep = bmp_make_separator(pg.data(), 5, 2);
  EXPECT_EQ(irow_len(sep, BMP_NLHDR), len - 6);
  EXPECT_EQ(bmp_base(sep), 192);
  EXPECT_EQ(bmp_nlrow_child(sep), 5);
  EXPECT_EQ(rd16(sep, 12), rd16(row, 18) + 6);  // still negative: NULL
  EXPECT_LT(rd16(sep, 12), 0);
  EXPECT_EQ(rd16(sep, 14), rd16(row, 20) - 6);
  int cl;
  EXPECT_EQ(irow_col(sep, BMP_NLHDR, 2, 0, &cl), nullptr);
  const char *c = irow_col(sep, BMP_NLHDR, 2, 1, &cl);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cl, 8);
  EXPECT_EQ(std::memcmp(c, &b, 8), 0);
  mc_free(sep);
  mc_free(row);
}

}  // namespace bmplet_pages_test
