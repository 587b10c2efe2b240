// R-tree lets on real stores: page layout and limits, the first insert,
// leaf splits and the let-full answer, the search against a brute-force
// rectangle test, the rebuild of the non-leaf levels, the redo records
// (layouts and replay), the apply of shipped changes on a replica, and the
// rectangle lists of scan keys.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "btlet_test_fixture.h"
#include "executor/rtscan.h"
#include "storage/rtidx.h"
#include "storage/rtlet.h"
#include "txn/xlog.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace rtlet_test {

using namespace btfix;

template <class T>
T at(const std::vector<char> &r, int off) {
  T v;
  std::memcpy(&v, r.data() + off, sizeof v);
  return v;
}
uint16_t type_of(const std::vector<char> &r) { return at<uint16_t>(r, 0); }

RtLRow ent(double lx, double ly, double hx, double hy, int64_t pos) { return RtLRow{Rect{lx, ly, hx, hy}, pos}; }

class Rtlet : public BtletEnv {
 protected:
  // A new empty store of the given copy state (1 major, 2 replica, 3).
  Store *empty_let(int state = 1) {
    Store *s = create_store(7, 0, state, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    return s;
  }
  static int replay(const std::vector<char> &r) {
    XRedoFn fn = xredo_fn_tab[type_of(r)];
    EXPECT_NE(fn, nullptr) << "type " << type_of(r);
    return fn ? fn(r.data()) : -1;
  }
  // The R-tree records (types 55 to 61) written since pos.
  static std::vector<std::vector<char>> rt_records(uint64_t pos) {
    std::vector<std::vector<char>> out;
    for (auto &r : records_since(pos))
      if (type_of(r) >= 55 && type_of(r) <= 61) out.push_back(std::move(r));
    return out;
  }
  static std::vector<long long> search(Store *s, const std::vector<Rect> &q) {
    XVector1K<long long> out;
    rtlet_get_rowposs(s, static_cast<int>(q.size()), q.data(), out);
    auto v = to_vec(out);
    std::sort(v.begin(), v.end());
    return v;
  }
};

// ---- pages ------------------------------------------------------------------------

TEST_F(Rtlet, PageLimitsAndTheFirstInsert) {
  EXPECT_EQ(rt_leaf_cap(), 204);
  EXPECT_EQ(rt_nonleaf_cap(), 240);
  Store *s = empty_let();
  ASSERT_EQ(s->root_blk, -1);
  uint64_t from = xlog_put_pos;
  RtLRow e = ent(1, 2, 3, 4, 77);
  ASSERT_EQ(rtlet_insert(s, &e), 0);
  ASSERT_GE(s->root_blk, 0);
  auto pg = page(s, s->root_blk);
  EXPECT_EQ(blk_kind(pg.data()), RT_LEAF);
  EXPECT_EQ(rt_count(pg.data()), 1);
  EXPECT_EQ(blk_free_size(pg.data()), 8128);
  EXPECT_EQ(std::memcmp(pg.data() + RT_HDR, &e, RT_LENT), 0);
  auto recs = rt_records(from);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(type_of(recs[0]), XT_RT_INIT);
  EXPECT_EQ(recs[0].size(), 64u);
  EXPECT_EQ(std::memcmp(recs[0].data() + 22, &e, RT_LENT), 0);
  // The second entry goes into the same leaf.
  RtLRow f = ent(5, 5, 6, 6, 78);
  uint64_t mid = xlog_put_pos;
  ASSERT_EQ(rtlet_insert(s, &f), 0);
  EXPECT_EQ(rt_count(page(s, s->root_blk).data()), 2);
  recs = rt_records(mid);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(type_of(recs[0]), XT_RT_INSERT);
  EXPECT_EQ(recs[0].size(), 64u);
  EXPECT_EQ(at<int16_t>(recs[0], 22), 1);
}

// A leaf whose free field says 40 takes one more entry; 39 makes the
// insert split the root leaf: two leaves, a new kind-16 root of two
// entries, recorded in the store, one redo group of both page images and
// the root record.
TEST_F(Rtlet, LeafWithFortyFreeBytesTakesOneMoreAndThirtyNineSplits) {
  Store *s = empty_let();
  for (int i = 0; i < 10; i++) {
    RtLRow e = ent(i, i, i + 1, i + 1, i);
    ASSERT_EQ(rtlet_insert(s, &e), 0);
  }
  const int root = s->root_blk;
  auto pg = page(s, root);
  blk_set_u16(pg.data(), BLK_OFF_FREE_SIZE, 40);
  put_page(s, root, pg);
  RtLRow e = ent(20, 20, 21, 21, 100);
  ASSERT_EQ(rtlet_insert(s, &e), 0);
  pg = page(s, root);
  EXPECT_EQ(rt_count(pg.data()), 11);
  EXPECT_EQ(blk_free_size(pg.data()), 0);
  EXPECT_EQ(s->root_blk, root);

  blk_set_u16(pg.data(), BLK_OFF_FREE_SIZE, 39);
  put_page(s, root, pg);
  uint64_t from = xlog_put_pos;
  RtLRow g = ent(30, 30, 31, 31, 101);
  ASSERT_EQ(rtlet_insert(s, &g), 0);
  ASSERT_NE(s->root_blk, root);
  auto nr = page(s, s->root_blk);
  EXPECT_EQ(blk_kind(nr.data()), RT_NONLEAF);
  ASSERT_EQ(rt_count(nr.data()), 2);
  EXPECT_EQ(blk_free_size(nr.data()), g_blk_size - 24 - 68);
  int l1 = rt_ent_child(rt_ent(nr.data(), 0)), l2 = rt_ent_child(rt_ent(nr.data(), 1));
  EXPECT_EQ(l1, root);
  auto a = page(s, l1), b = page(s, l2);
  EXPECT_EQ(blk_kind(a.data()), RT_LEAF);
  EXPECT_EQ(blk_kind(b.data()), RT_LEAF);
  EXPECT_EQ(rt_count(a.data()) + rt_count(b.data()), 12);
  auto recs = rt_records(from);
  std::vector<int> types;
  for (auto &r : recs) types.push_back(type_of(r));
  EXPECT_EQ(types, (std::vector<int>{XT_RT_SPLIT, XT_RT_SPLIT, XT_RT_ROOT}));
  for (auto &r : recs) {
    if (type_of(r) != XT_RT_ROOT) {
      EXPECT_EQ(r.size(), 28u + static_cast<uint16_t>(at<int16_t>(r, 22)));
    }
  }
  EXPECT_EQ(recs.back().size(), 92u);
  // Every entry is still found.
  EXPECT_EQ(search(s, {Rect{-1, -1, 100, 100}}).size(), 12u);
}

// With fewer than 10 unused blocks a full leaf answers 47, unchanged, and
// the let is marked full.
TEST_F(Rtlet, FullLeafWithoutReserveAnswersFortySeven) {
  Store *s = empty_let();
  RtLRow e = ent(0, 0, 1, 1, 1);
  ASSERT_EQ(rtlet_insert(s, &e), 0);
  const int root = s->root_blk;
  auto pg = page(s, root);
  blk_set_u16(pg.data(), BLK_OFF_FREE_SIZE, 8);
  put_page(s, root, pg);
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 10);
  auto before = page(s, root);
  RtLRow f = ent(2, 2, 3, 3, 2);
  EXPECT_EQ(rtlet_insert(s, &f), BT_FULL);
  EXPECT_EQ(page(s, root), before);
  EXPECT_NE(s->flag2 & STO_F2_LET_FULL, 0);
  EXPECT_EQ(rtlet_insert(s, &f), BT_FULL);
}

TEST_F(Rtlet, NotTheMajorCopyChangesNothing) {
  Store *s = empty_let(2);
  RtLRow e = ent(0, 0, 1, 1, 1);
  EXPECT_EQ(rtlet_insert(s, &e), BT_NOT_MAJOR);
  EXPECT_EQ(s->root_blk, -1);
}

// ---- search -----------------------------------------------------------------------

// 10,000 random entries (points among them) against 1,000 random lists of
// one to three rectangles: the positions equal a brute-force closed test;
// an entry met by two rectangles comes once; NaN never meets.
TEST_F(Rtlet, SearchEqualsBruteForce) {
  Store *s = empty_let();
  std::mt19937 rng(152);
  std::uniform_real_distribution<double> c(0, 1000), side(0, 20);
  std::vector<RtLRow> all;
  for (int i = 0; i < 10000; i++) {
    double x = c(rng), y = c(rng);
    double w = i % 4 == 0 ? 0 : side(rng), h = i % 4 == 0 ? 0 : side(rng);
    RtLRow e = ent(x, y, x + w, y + h, i);
    ASSERT_EQ(rtlet_insert(s, &e), 0) << i;
    all.push_back(e);
  }
  RtLRow nan = ent(NAN, 5, NAN, 6, 99999);
  ASSERT_EQ(rtlet_insert(s, &nan), 0);
  EXPECT_EQ(rtlet_entry_num(s), 10001u);
  for (int q = 0; q < 1000; q++) {
    std::vector<Rect> rs;
    int n = 1 + q % 3;
    for (int k = 0; k < n; k++) {
      double x = c(rng), y = c(rng);
      rs.push_back(Rect{x, y, x + side(rng) * 5, y + side(rng) * 5});
    }
    if (q % 10 == 0) rs.push_back(rs[0]);  // the same rectangle twice
    std::vector<long long> want;
    for (const RtLRow &e : all) {
      bool m = false;
      for (const Rect &r : rs)
        m = m || (e.r.lx <= r.hx && e.r.ly <= r.hy && e.r.hx >= r.lx && e.r.hy >= r.ly);
      if (m) want.push_back(e.pos);
    }
    std::sort(want.begin(), want.end());
    ASSERT_EQ(search(s, rs), want) << "query " << q;
  }
  EXPECT_TRUE(search(s, {Rect{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX}}).size() == 10000u);
}

// A page whose entry count exceeds what its kind holds (a leaf, then a
// non-leaf root), or of another kind, is a block error for the search and
// for an insert that reaches it, not a read or write past the page.
TEST_F(Rtlet, SearchAndInsertRefusePagesThatCannotHoldTheirCount) {
  Store *s = empty_let();
  for (int i = 0; i < 300; i++) {
    RtLRow e = ent(i, 0, i + 1, 1, i);
    ASSERT_EQ(rtlet_insert(s, &e), 0);
  }
  const int root = s->root_blk;
  auto rp = page(s, root);
  ASSERT_EQ(blk_kind(rp.data()), RT_NONLEAF);
  const int leaf = rt_ent_child(rt_ent(rp.data(), 0));
  const Rect all{-DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX};
  struct Case {
    int blk, count, kind;
  } cases[] = {{leaf, rt_leaf_cap() + 1, RT_LEAF}, {root, rt_nonleaf_cap() + 1, RT_NONLEAF}, {leaf, 1, 15}};
  for (const Case &c : cases) {
    auto saved = page(s, c.blk), bad = saved;
    blk_set_u16(bad.data(), BLK_OFF_TUP_NUM, static_cast<uint16_t>(c.count));
    blk_set_kind(bad.data(), c.kind);
    put_page(s, c.blk, bad);
    // An insert of a copy of the leaf's first entry descends to that leaf.
    RtLRow again{rt_ent_rect(rt_ent(saved.data(), 0)), 1000};
    int raised = 0, raised_ins = 0;
    try {
      search(s, {all});
    } catch (const ZPEx &e) {
      raised = e.number;
    }
    try {
      rtlet_insert(s, &again);
    } catch (const ZPEx &e) {
      raised_ins = e.number;
    }
    EXPECT_EQ(raised, ERR_BLK_ERROR) << "block " << c.blk << " count " << c.count << " kind " << c.kind;
    EXPECT_EQ(raised_ins, ERR_BLK_ERROR) << "block " << c.blk << " count " << c.count << " kind " << c.kind;
    put_page(s, c.blk, saved);
  }
  EXPECT_EQ(search(s, {all}).size(), 300u);
  // A leaf at its capacity whose free bytes say there is room.
  auto saved = page(s, leaf), bad = saved;
  blk_set_u16(bad.data(), BLK_OFF_TUP_NUM, static_cast<uint16_t>(rt_leaf_cap()));
  blk_set_u16(bad.data(), BLK_OFF_FREE_SIZE, 400);
  put_page(s, leaf, bad);
  RtLRow again{rt_ent_rect(rt_ent(saved.data(), 0)), 1001};
  int raised = 0;
  try {
    rtlet_insert(s, &again);
  } catch (const ZPEx &e) {
    raised = e.number;
  }
  EXPECT_EQ(raised, ERR_BLK_ERROR);
  put_page(s, leaf, saved);
  EXPECT_EQ(search(s, {all}).size(), 300u);
}

TEST_F(Rtlet, DeleteRemovesOneEntryAndMissesAnAbsentOne) {
  Store *s = empty_let();
  for (int i = 0; i < 500; i++) {
    RtLRow e = ent(i, 0, i + 1, 1, i);
    ASSERT_EQ(rtlet_insert(s, &e), 0);
  }
  RtLRow d = ent(250, 0, 251, 1, 250);
  EXPECT_EQ(rtlet_delete(s, &d), 0);
  EXPECT_EQ(rtlet_delete(s, &d), BT_NO_ENTRY);
  RtLRow other = ent(250, 0, 251, 1, 9999);  // same rectangle, another row
  EXPECT_EQ(rtlet_delete(s, &other), BT_NO_ENTRY);
  auto v = search(s, {Rect{249.5, 0, 250.5, 1}});
  EXPECT_EQ(v, (std::vector<long long>{249}));
  EXPECT_EQ(rtlet_entry_num(s), 499u);
}

// A let filled until it answers 47: the blocks of a let split are its
// leaves, each once, in two groups that are both non-empty.
TEST_F(Rtlet, SplitBlocksDivideTheLeaves) {
  Store *s = empty_let();
  int rc = 0;
  for (int i = 0; i < 100000 && rc == 0; i++) {
    RtLRow e = ent(i % 300, i / 300, i % 300 + 1, i / 300 + 1, i);
    rc = rtlet_insert(s, &e);
  }
  ASSERT_EQ(rc, BT_FULL);
  std::vector<int16_t> a(static_cast<size_t>(blks_per_chunk())), b(a.size());
  int na = 0, nb = 0;
  rtlet_split_blks(s, a.data(), na, b.data(), nb);
  EXPECT_GT(na, 0);
  EXPECT_GT(nb, 0);
  std::vector<int16_t> all(a.begin(), a.begin() + na);
  all.insert(all.end(), b.begin(), b.begin() + nb);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a leaf in both groups";
  uint32_t entries = 0;
  for (int16_t blk : all) {
    auto pg = page(s, blk);
    ASSERT_EQ(blk_kind(pg.data()), RT_LEAF) << blk;
    entries += static_cast<uint32_t>(rt_count(pg.data()));
  }
  EXPECT_EQ(entries, rtlet_entry_num(s));
}

// ---- rebuild -------------------------------------------------------------------------

TEST_F(Rtlet, RebuildOverNoneOneAndManyLeaves) {
  Store *s = empty_let();
  rtlet_rebuild_nlblks(s, 0, true);
  EXPECT_EQ(s->root_blk, -1);
  // Leaves written as a bulk load does: blocks 0 .. n - 1.
  auto leaf = [&](int b, int n) {
    std::vector<char> pg(static_cast<size_t>(g_blk_size), 0);
    rt_format_page(s, pg.data(), RT_LEAF);
    for (int i = 0; i < n; i++) {
      RtLRow e = ent(b * 10 + i, b, b * 10 + i + 1, b + 1, b * 1000 + i);
      rt_append(pg.data(), &e);
    }
    put_page(s, b, pg);
  };
  leaf(0, 5);
  rtlet_rebuild_nlblks(s, 1, true);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(search(s, {Rect{0, 0, 100, 1}}).size(), 5u);
  const int n = 100;
  for (int b = 0; b < n; b++) leaf(b, 3);
  rtlet_rebuild_nlblks(s, n, true);
  ASSERT_EQ(s->root_blk, n);
  EXPECT_EQ(s->hot_blk, n);
  auto root = page(s, n);
  EXPECT_EQ(blk_kind(root.data()), RT_NONLEAF);
  EXPECT_EQ(rt_count(root.data()), n);
  EXPECT_EQ(search(s, {Rect{-1, -1, 2000, 200}}).size(), static_cast<size_t>(3 * n));
  EXPECT_EQ(search(s, {Rect{501, 50, 501, 50}}), (std::vector<long long>{50000, 50001}));
}

// ---- redo records -------------------------------------------------------------------

class RtletRedo : public Rtlet {};

std::vector<char> rec(int type, uint64_t chg, uint32_t sto, int blk, int len) {
  std::vector<char> r(static_cast<size_t>(len), 0);
  uint16_t t = static_cast<uint16_t>(type);
  std::memcpy(r.data(), &t, 2);
  std::memcpy(r.data() + 8, &chg, 8);
  std::memcpy(r.data() + 16, &sto, 4);
  wr16(r.data(), 20, blk);
  return r;
}

TEST_F(RtletRedo, GroupedRecordSizes) {
  // 60's length comes from its image length.
  auto r60 = rec(XT_RT_SPLIT, 1, 1, 0, 28 + 64);
  wr16(r60.data(), 22, 64);
  struct Case {
    std::vector<char> r;
    int size;
  } cases[] = {{rec(XT_RT_ROOT, 1, 1, 0, 92), 92},
               {rec(XT_RT_BOUND, 1, 1, 0, 56), 56},
               {rec(XT_RT_NLINSERT, 1, 1, 0, 60), 60},
               {rec(XT_RT_INSERT, 1, 1, 0, 64), 64},
               {r60, 92}};
  for (auto &c : cases) EXPECT_EQ(get_xsize(c.r.data()), c.size) << type_of(c.r);
}

// 55 makes a one-entry leaf (and the root of an empty let); 59 replayed
// twice leaves one entry; 58 past the count raises it; 60 restores the
// header and entries and keeps the bytes after them.
TEST_F(RtletRedo, ReplayOfEveryRecord) {
  Store *s = empty_let();
  RtLRow a = ent(1, 1, 2, 2, 10), b = ent(3, 3, 4, 4, 11);
  auto r55 = rec(XT_RT_INIT, 5, s->sto_no, 3, 64);
  std::memcpy(r55.data() + 22, &a, 40);
  EXPECT_EQ(replay(r55), 1);
  EXPECT_EQ(s->root_blk, 3);
  auto pg = page(s, 3);
  EXPECT_EQ(rt_count(pg.data()), 1);
  EXPECT_EQ(blk_free_size(pg.data()), g_blk_size - 64);

  auto r59 = rec(XT_RT_INSERT, 6, s->sto_no, 3, 64);
  wr16(r59.data(), 22, 1);
  std::memcpy(r59.data() + 24, &b, 40);
  EXPECT_EQ(replay(r59), 1);
  EXPECT_EQ(replay(r59), 1);
  pg = page(s, 3);
  EXPECT_EQ(rt_count(pg.data()), 2);
  EXPECT_EQ(blk_chg_no(pg.data()), 6u);
  EXPECT_EQ(s->lsn, 6u);
  // An older record does not apply over a newer page.
  auto old = rec(XT_RT_INSERT, 4, s->sto_no, 3, 64);
  wr16(old.data(), 22, 2);
  std::memcpy(old.data() + 24, &a, 40);
  EXPECT_EQ(replay(old), 1);
  EXPECT_EQ(rt_count(page(s, 3).data()), 2);

  // 56: a root over two children, the let's root.
  auto r56 = rec(XT_RT_ROOT, 7, s->sto_no, 4, 92);
  Rect r1{0, 0, 5, 5}, r2{6, 6, 9, 9};
  std::memcpy(r56.data() + 22, &r1, 32);
  wr16(r56.data(), 54, 3);
  std::memcpy(r56.data() + 56, &r2, 32);
  wr16(r56.data(), 88, 5);
  EXPECT_EQ(replay(r56), 1);
  EXPECT_EQ(s->root_blk, 4);
  pg = page(s, 4);
  EXPECT_EQ(blk_kind(pg.data()), RT_NONLEAF);
  EXPECT_EQ(rt_count(pg.data()), 2);
  EXPECT_EQ(blk_free_size(pg.data()), g_blk_size - 92);

  // 58 at index 3 of a two-entry page: count 4.
  auto r58 = rec(XT_RT_NLINSERT, 8, s->sto_no, 4, 60);
  wr16(r58.data(), 22, 3);
  std::memcpy(r58.data() + 24, &r2, 32);
  wr16(r58.data(), 56, 9);
  EXPECT_EQ(replay(r58), 1);
  pg = page(s, 4);
  EXPECT_EQ(rt_count(pg.data()), 4);
  EXPECT_EQ(rt_ent_child(rt_ent(pg.data(), 3)), 9);
  EXPECT_EQ(blk_free_size(pg.data()), g_blk_size - 92 - 68);

  // 57: entry 0's rectangle.
  auto r57 = rec(XT_RT_BOUND, 9, s->sto_no, 4, 56);
  Rect w{-1, -1, 7, 7};
  std::memcpy(r57.data() + 24, &w, 32);
  EXPECT_EQ(replay(r57), 1);
  Rect got = rt_ent_rect(rt_ent(page(s, 4).data(), 0));
  EXPECT_EQ(std::memcmp(&got, &w, 32), 0);

  // 60: the image over the start of the page; the bytes after it stay.
  std::vector<char> img(static_cast<size_t>(g_blk_size), 0);
  rt_format_page(s, img.data(), RT_LEAF);
  rt_append(img.data(), &b);
  blk_set_chg_no(img.data(), 10);
  pg = page(s, 3);
  pg[g_blk_size - 1] = 0x5A;
  put_page(s, 3, pg);
  auto r60 = rec(XT_RT_SPLIT, 10, s->sto_no, 3, 28 + 64);
  wr16(r60.data(), 22, 64);
  std::memcpy(r60.data() + 24, img.data(), 64);
  EXPECT_EQ(replay(r60), 1);
  pg = norm(page(s, 3));
  img = norm(img);
  EXPECT_EQ(std::vector<char>(pg.begin(), pg.begin() + 64), std::vector<char>(img.begin(), img.begin() + 64));
  EXPECT_EQ(pg[g_blk_size - 1], 0x5A);

  // 61 removes entry 0 of the leaf once.
  auto r61 = rec(XT_RT_DEL, 11, s->sto_no, 3, 24);
  EXPECT_EQ(replay(r61), 1);
  EXPECT_EQ(replay(r61), 1);
  pg = page(s, 3);
  EXPECT_EQ(rt_count(pg.data()), 0);
  EXPECT_EQ(blk_free_size(pg.data()), g_blk_size - 24);

  // A store that is gone: 0.
  auto gone = rec(XT_RT_INSERT, 12, 0xBFFFFFF0u, 3, 64);
  EXPECT_EQ(replay(gone), 0);
}

// Copy states 0 and 0x60 skip every record.
TEST_F(RtletRedo, CopiesNeitherMajorNorReplicaSkip) {
  for (int st : {0, 3}) {
    Store *s = empty_let(1);
    store_set_state(s, st);
    RtLRow a = ent(1, 1, 2, 2, 10);
    auto r55 = rec(XT_RT_INIT, 5, s->sto_no, 0, 64);
    std::memcpy(r55.data() + 22, &a, 40);
    EXPECT_EQ(replay(r55), 1);
    EXPECT_EQ(s->root_blk, -1) << st;
    EXPECT_EQ(blk_kind(page(s, 0).data()), 0) << st;
  }
}

// A shipped leaf insert (code 42) goes at the copy's own count; the major
// copy's index is not used.
TEST_F(RtletRedo, ReplicaAppendsAtItsOwnCount) {
  Store *s = empty_let(2);
  RtLRow a = ent(1, 1, 2, 2, 10), b = ent(3, 3, 4, 4, 11);
  on_sync_rt_init(s->sto_no, 0, &a, 3);
  EXPECT_EQ(s->root_blk, 0);
  EXPECT_EQ(s->hot_blk, 0);
  uint64_t from = xlog_put_pos;
  on_sync_rt_insert(s->sto_no, 0, 7, &b, 4);
  auto pg = page(s, 0);
  ASSERT_EQ(rt_count(pg.data()), 2);
  EXPECT_EQ(rt_ent_pos(rt_ent(pg.data(), 1)), 11);
  auto recs = rt_records(from);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(at<int16_t>(recs[0], 22), 1);
  // A major copy ignores shipped changes.
  Store *m = empty_let(1);
  on_sync_rt_init(m->sto_no, 0, &a, 3);
  EXPECT_EQ(m->root_blk, -1);
}

// ---- scan keys ------------------------------------------------------------------------

Rect *list(std::initializer_list<Rect> rs) {
  auto *p = static_cast<Rect *>(mc_alloc0(curr_mem(), sizeof(Rect) * rs.size()));
  int i = 0;
  for (const Rect &r : rs) p[i++] = r;
  return p;
}

bool same(const Rect &a, const Rect &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(Rtlet, RectangleListsIntersectPairwiseAndUniteWhole) {
  Rect A1{0, 0, 10, 10}, A2{20, 20, 30, 30}, B1{5, 5, 25, 25}, B2{100, 100, 101, 101};
  Rect *out = nullptr;
  int n = rects_inter(2, list({A1, A2}), 2, list({B1, B2}), &out);
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(same(out[0], (Rect{5, 5, 10, 10})));
  EXPECT_TRUE(same(out[1], (Rect{20, 20, 25, 25})));
  mc_free(out);
  n = rects_union(2, list({A1, A2}), 2, list({B1, B2}), &out);
  ASSERT_EQ(n, 4);
  EXPECT_TRUE(same(out[2], B1));
  EXPECT_TRUE(same(out[3], B2));
  mc_free(out);
  EXPECT_EQ(rects_inter(0, nullptr, 1, list({A1}), &out), 0);
  EXPECT_EQ(out, nullptr);
  n = rects_union(0, nullptr, 1, list({A1}), &out);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(same(out[0], A1));
  mc_free(out);
  // Rectangles that do not meet: nothing.
  EXPECT_EQ(rects_inter(1, list({A1}), 1, list({B2}), &out), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Rtlet, KeyRectanglesByStrategy) {
  const double e = 1e-6, L = -DBL_MAX, H = DBL_MAX;
  double pt[2] = {3, 4};
  ZPVar p{};
  var_set_bytes(&p, pt, 16);
  p.flags |= VAR_NOTNULL;
  // A BOX record holds its upper corner first.
  double bx[4] = {5, 6, 1, 2};
  ZPVar b{};
  var_set_bytes(&b, bx, 32);
  b.flags |= VAR_NOTNULL;
  struct Case {
    int kind;
    ZPVar *v;
    int tid;
    Rect want;
  } cases[] = {
      {5, &p, TID_POINT, Rect{3 - e, 4 - e, 3 + e, 4 + e}},
      {6, &b, TID_BOX, Rect{1 - e, 2 - e, 5 + e, 6 + e}},
      {1, &b, TID_BOX, Rect{L, L, 1 + e, H}},
      {2, &b, TID_BOX, Rect{5 - e, L, H, H}},
      {3, &b, TID_BOX, Rect{L, 6 - e, H, H}},
      {4, &b, TID_BOX, Rect{L, L, H, 2 + e}},
  };
  for (const Case &c : cases) {
    Rect r;
    ASSERT_TRUE(rt_key_rect(c.kind, c.tid, c.v, r)) << c.kind;
    EXPECT_TRUE(same(r, c.want)) << c.kind << ": " << r.lx << " " << r.ly << " " << r.hx << " " << r.hy;
  }
  Rect r;
  ZPVar null{};
  EXPECT_FALSE(rt_key_rect(6, TID_BOX, &null, r));
  double line[3] = {1, 1, 0};
  ZPVar l{};
  var_set_bytes(&l, line, 24);
  l.flags |= VAR_NOTNULL;
  EXPECT_FALSE(rt_key_rect(5, TID_LINE, &l, r));
  // A CIRCLE is its centre and radius.
  double cc[3] = {10, 10, 2};
  ZPVar c{};
  var_set_bytes(&c, cc, 24);
  c.flags |= VAR_NOTNULL;
  ASSERT_TRUE(rt_key_rect(6, TID_CIRCLE, &c, r));
  EXPECT_TRUE(same(r, (Rect{8 - e, 8 - e, 12 + e, 12 + e})));
  var_free(&p);
  var_free(&b);
  var_free(&l);
  var_free(&c);
}

}  // namespace rtlet_test
