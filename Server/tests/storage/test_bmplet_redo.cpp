// Bitmap let redo replay (records 70 to 76) and replica apply (codes 26 to
// 32).
#include "bmplet_test_fixture.h"

namespace bmplet_redo_test {

using namespace bmpfix;

const uint16_t kChr[1] = {TID_CHAR};

// A leaf row of one 300-byte character key: rows big enough to split soon.
std::vector<char> crow300(int64_t pos, int key) { return char_brow(pos, key, 300, 'z'); }

class BmpletRedo : public BmpletEnv {
 protected:
  static uint64_t chg_of(const std::vector<char> &r) {
    uint64_t c;
    std::memcpy(&c, r.data() + 8, 8);
    return c;
  }
  // Replays the bitmap let records among recs, in order.
  static void replay(const std::vector<std::vector<char>> &recs) {
    for (const auto &r : recs) {
      int t = rec_type(r);
      if (t < XT_BMP_INIT || t > XT_BMP_CLR_BIT) continue;
      ASSERT_NE(xredo_fn_tab[t], nullptr);
      ASSERT_EQ(xredo_fn_tab[t](r.data()), 1) << t;
    }
  }
  static std::vector<std::vector<char>> pages(const Store *s) {
    std::vector<std::vector<char>> out;
    for (int b = 0; b <= s->hot_blk; b++) out.push_back(body(s, b));
    return out;
  }
  // Pseudo-random inserts of 300-byte keys, and deletes of every 7th.
  static void churn(Store *s, int count, uint32_t seed) {
    for (int i = 0; i < count; i++) {
      seed = seed * 1103515245u + 12345u;
      auto r = crow300(static_cast<int64_t>((seed >> 4) % 5000), static_cast<int>((seed >> 10) % 30));
      ASSERT_EQ(bmplet_insert(s, as_lrow(r.data()), kChr, 1), 0);
      if (i % 7 == 0) {
        ASSERT_EQ(bmplet_delete(s, as_lrow(r.data()), kChr, 1), 0);
      }
    }
  }
};

TEST_F(BmpletRedo, RowAndBitRecordsReplayOnce) {
  Store *s = new_bmplet();
  auto before = page(s, 1);
  uint64_t from = xlog_put_pos;
  ASSERT_EQ(ins(s, 130, 4), 0);
  ASSERT_EQ(ins(s, 131, 4), 0);
  ASSERT_EQ(del(s, 130, 4), 0);
  auto now = body(s, 1);
  auto recs = records_since(from);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(rec_type(recs[0]), XT_BMP_INSERT);
  EXPECT_EQ(recs[0].size(), brow(130, 4).size() + 32);
  EXPECT_EQ(rec_type(recs[1]), XT_BMP_SET_BIT);
  EXPECT_EQ(recs[1].size(), 28u);
  EXPECT_EQ(rec_type(recs[2]), XT_BMP_CLR_BIT);
  EXPECT_EQ(recs[2].size(), 28u);
  EXPECT_EQ(rd16(recs[2].data(), 24), 2);

  put_page(s, 1, before);
  const auto *x72 = reinterpret_cast<const XBmpInsert *>(recs[0].data());
  const auto *x75 = reinterpret_cast<const XBmpSetBit *>(recs[1].data());
  const auto *x76 = reinterpret_cast<const XBmpClrBit *>(recs[2].data());
  EXPECT_EQ(redo_bmplet_insert(x72), 1);
  EXPECT_EQ(redo_bmplet_insert(x72), 1);  // the page is no longer older: skipped
  auto p = page(s, 1);
  ASSERT_EQ(blk_tup_num(p.data()), 2);
  EXPECT_EQ(blk_chg_no(p.data()), chg_of(recs[0]));
  EXPECT_EQ(s->lsn, chg_of(recs[2]));  // the store already counts past the record
  EXPECT_EQ(redo_bmp_set_bit(x75), 1);
  EXPECT_EQ(redo_bmp_set_bit(x75), 1);
  p = page(s, 1);
  EXPECT_EQ(static_cast<uint8_t>(blk_tup(p.data(), 1)[8]), 0x0C);
  EXPECT_EQ(blk_chg_no(p.data()), chg_of(recs[0]));  // bit records leave the page's number
  EXPECT_EQ(redo_bmp_clr_bit(x76), 1);  // so a later clear still applies
  EXPECT_EQ(body(s, 1), now);
  EXPECT_EQ(s->lsn, chg_of(recs[2]));
  EXPECT_EQ(range(s, 4, 4), std::vector<long long>{131});

  // A bit record for a slot without an entry changes nothing on the page.
  std::vector<char> odd = recs[1];
  wr16(odd.data(), 22, 9);
  std::memset(odd.data() + 8, 0xFF, 7);  // a newer record
  auto keep = body(s, 1);
  EXPECT_EQ(redo_bmp_set_bit(reinterpret_cast<const XBmpSetBit *>(odd.data())), 1);
  EXPECT_EQ(body(s, 1), keep);
  // A store that is gone: 0; a copy not in use: 1 and nothing done.
  std::vector<char> gone = recs[0];
  uint32_t none = 60000;
  std::memcpy(gone.data() + 16, &none, 4);
  EXPECT_EQ(redo_bmplet_insert(reinterpret_cast<const XBmpInsert *>(gone.data())), 0);
  std::memcpy(recs[1].data() + 16, &none, 4);
  EXPECT_EQ(redo_bmp_set_bit(x75), 0);
  for (int st : {0, 3}) {
    store_set_state(s, st);
    put_page(s, 1, before);
    EXPECT_EQ(redo_bmplet_insert(x72), 1);
    EXPECT_EQ(page(s, 1), before);
  }
}

TEST_F(BmpletRedo, SplitGroupOverNewerPagesRewritesOnlyImagesAndRoot) {
  Store *s = new_bmplet();
  int key = 0;
  uint64_t from = 0;
  while (s->hot_blk == 1) {  // up to the first leaf split
    from = xlog_put_pos;
    auto r = crow300(64 * key, key);
    ASSERT_EQ(bmplet_insert(s, as_lrow(r.data()), kChr, 1), 0);
    key += 2;
  }
  std::vector<std::vector<char>> group;  // the let's records (store records left out)
  for (auto &r : records_since(from))
    if (rec_type(r) >= XT_BMP_INIT && rec_type(r) <= XT_BMP_CLR_BIT) group.push_back(r);
  ASSERT_GE(group.size(), 4u);  // 73, 74, 72 (row), 72 (separator)
  EXPECT_EQ(rec_type(group[0]), XT_BMP_SPLIT1);
  EXPECT_EQ(group[0].size(), 28u);
  EXPECT_EQ(rec_type(group[1]), XT_BMP_SPLIT2);
  uint64_t later = xlog_put_pos;
  for (int k : {1, 3, 5, 7, key - 1, key - 3, key - 5, key - 7}) {  // rows into both halves after the split
    auto r = crow300(64 * k, k);
    ASSERT_EQ(bmplet_insert(s, as_lrow(r.data()), kChr, 1), 0);
  }
  ASSERT_EQ(s->hot_blk, 2);
  auto after = records_since(later);
  auto cur = pages(s);
  auto positions = all(s);
  replay(group);
  EXPECT_EQ(body(s, 1), cur[1]);  // the cut-back page is newer: untouched
  EXPECT_NE(body(s, 2), cur[2]);  // the new page is its image again
  replay(after);
  EXPECT_EQ(pages(s), cur);
  EXPECT_EQ(all(s), positions);
}

TEST_F(BmpletRedo, FormatRecordRebuildsAStoreFromStalePages) {
  Store *s = new_bmplet(false);
  uint64_t from = xlog_put_pos;
  mc_free(get_bmplet_info(0, s->sto_no, 1));
  churn(s, 1500, 99);
  ASSERT_EQ(blk_kind(page(s, 0).data()), BMP_UPPER);  // the root has split
  auto recs = records_since(from);
  ASSERT_EQ(rec_type(recs[0]), XT_BMP_INIT);
  EXPECT_EQ(recs[0].size(), 24u);
  bool root_rec = false;
  for (auto &r : recs)
    if (rec_type(r) == XT_BMP_ROOT) {
      root_rec = true;
      EXPECT_EQ(r.size(), 28u + static_cast<size_t>(rd16(r.data(), 20)) + static_cast<size_t>(rd16(r.data(), 22)));
    }
  EXPECT_TRUE(root_rec);
  auto cur = pages(s);
  auto positions = all(s);
  int16_t h = s->hot_blk;
  uint64_t lsn = s->lsn;
  // Every block holds a page of another let with a higher change number,
  // as blocks of a dropped store may.
  std::vector<char> stale(static_cast<size_t>(g_blk_size), 0);
  bt_format_page(s, stale.data(), BMP_LEAF, 3);
  blk_set_chg_no(stale.data(), ~0ull - 5);
  for (int b = 0; b <= h; b++) put_page(s, b, stale);
  replay(recs);
  EXPECT_EQ(s->hot_blk, h);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(pages(s), cur);
  EXPECT_EQ(all(s), positions);
  // Replayed over the let as it stands (rows present): 70 empties it and
  // the later records bring the rows back.
  replay(recs);
  EXPECT_EQ(pages(s), cur);
  EXPECT_EQ(all(s), positions);
  // Replay of 70 alone keeps the store's higher change number.
  ASSERT_EQ(redo_bmp_init(reinterpret_cast<const XBmpInit *>(recs[0].data())), 1);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(bmplet_get_irow_num(s), 1u);
  EXPECT_EQ(blk_chg_no(page(s, 1).data()), chg_of(recs[0]));
}

// A replica copy that repeats every change of the major copy through the
// apply functions ends with the same pages.
TEST_F(BmpletRedo, ReplicaApplyRepeatsTheMajorCopy) {
  Store *a = new_bmplet(false, 7);
  Store *b = create_store(8, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(b, nullptr);
  store_set_state(b, 2);
  mc_free(get_bmplet_info(0, a->sto_no, 1));
  on_sync_bmplet_init(b->sto_no);
  EXPECT_EQ(b->hot_blk, 1);
  // The change the major copy is about to make, applied to the copy first.
  auto mirror = [&](const std::vector<char> &row, bool del) {
    std::vector<char> pr = row;
    int64_t p = bmp_base(row.data());
    int k = static_cast<int>(p & 63);
    bmp_set_base(pr.data(), p & ~63LL);
    std::memset(pr.data() + 8, 0, 8);
    pr[8 + (k >> 3)] = static_cast<char>(1 << (k & 7));
    VStack path;
    vstack_clear(path);
    Buffer *leaf = bmp_find_insert_page(b, as_lrow(pr.data()), kChr, 1, &path);
    int blk, sl;
    vstack_pop(path, blk, sl);
    const char *d = leaf->data;
    bool same = sl >= 0 && sl < blk_tup_num(d) && !irow_sentinel(blk_tup(d, sl), BMP_LHDR) &&
                bmp_cmp_row(pr.data(), BMP_LHDR, blk_tup(d, sl), BMP_LHDR, kChr, 1) == 0;
    bool fits = static_cast<int>(pr.size()) + 4 < blk_free_size(d);
    unlock_buff(leaf, 1, false);
    auto b16 = static_cast<int16_t>(blk);
    if (del) {
      ASSERT_TRUE(same);
      on_sync_bmplet_clr_bit(b->sto_no, b16, static_cast<int16_t>(sl), k);
    } else if (same) {
      on_sync_bmplet_set_bit(b->sto_no, b16, static_cast<int16_t>(sl), k);
    } else if (fits) {
      on_sync_bmplet_insert(b->sto_no, b16, static_cast<int16_t>(sl + 1), pr.data(), static_cast<int>(pr.size()));
    } else {
      on_sync_bmplet_split_insert(b->sto_no, path, b16, static_cast<int16_t>(sl + 1), pr.data(),
                                  static_cast<int>(pr.size()), 1);
    }
  };
  uint32_t seed = 7;
  for (int i = 0; i < 1200; i++) {
    seed = seed * 1103515245u + 12345u;
    auto r = crow300(static_cast<int64_t>((seed >> 4) % 5000), static_cast<int>((seed >> 10) % 30));
    mirror(r, false);
    ASSERT_EQ(bmplet_insert(a, as_lrow(r.data()), kChr, 1), 0);
    if (i % 5 == 0) {
      mirror(r, true);
      ASSERT_EQ(bmplet_delete(a, as_lrow(r.data()), kChr, 1), 0);
    }
  }
  ASSERT_EQ(blk_kind(page(a, 0).data()), BMP_UPPER);
  ASSERT_EQ(b->hot_blk, a->hot_blk);
  EXPECT_EQ(pages(b), pages(a));
  EXPECT_EQ(all(b), all(a));

  // Codes 29 and 30: a page cut back and a page image.
  auto img = page(a, 1);
  int cnt = blk_tup_num(img.data());
  int f = g_blk_size - 4 * cnt - blk_free_size(img.data());
  int16_t nb = static_cast<int16_t>(b->hot_blk + 1);
  on_sync_bmplet_split2(b->sto_no, nb, img.data(), f, img.data() + g_blk_size - 4 * cnt, 4 * cnt);
  EXPECT_EQ(b->hot_blk, nb);
  EXPECT_EQ(body(b, nb), body(a, 1));
  on_sync_bmplet_split1(b->sto_no, nb, 77, 2);
  auto cut = page(b, nb);
  EXPECT_EQ(blk_tup_num(cut.data()), 2);
  EXPECT_EQ(blk_next_blk(cut.data()), 77);
  EXPECT_EQ(blk_kind(cut.data()), BMP_LEAF);

  // A major or invalid copy takes nothing; a missing store raises 847.
  for (int st : {1, 3}) {
    store_set_state(b, st);
    auto before = pages(b);
    uint64_t lsn = b->lsn;
    auto r = crow300(64 * 9999, 3);
    on_sync_bmplet_init(b->sto_no);
    on_sync_bmplet_insert(b->sto_no, 1, 1, r.data(), static_cast<int>(r.size()));
    on_sync_bmplet_set_bit(b->sto_no, 1, 1, 5);
    on_sync_bmplet_clr_bit(b->sto_no, 1, 1, 5);
    on_sync_bmplet_split1(b->sto_no, 1, 3, 1);
    on_sync_bmplet_split2(b->sto_no, 1, img.data(), f, img.data() + g_blk_size - 4 * cnt, 4 * cnt);
    VStack path;
    vstack_clear(path);
    on_sync_bmplet_split_insert(b->sto_no, path, 1, 1, r.data(), static_cast<int>(r.size()), 1);
    EXPECT_EQ(pages(b), before) << st;
    EXPECT_EQ(b->lsn, lsn);
  }
  try {
    on_sync_bmplet_set_bit(60000, 1, 1, 1);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 847);
  }
}

}  // namespace bmplet_redo_test
