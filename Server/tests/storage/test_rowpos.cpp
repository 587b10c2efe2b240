// Row-position sets: sorting, the union, intersection and difference walks,
// local positions (layout, order, positions beyond 1023 blocks) and the
// conversion of global positions through the gstore cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <random>
#include <vector>

#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "gstore_test_fixture.h"
#include "storage/gstore.h"
#include "storage/rowpos.h"

namespace rowpos_test {

XVector1K<long long> list(std::initializer_list<long long> v) {
  XVector1K<long long> out;
  for (long long x : v) out.add(x);
  return out;
}
template <class V>
std::vector<long long> vals(V &v) {
  std::vector<long long> out;
  for (int i = 0; i < v.count; i++) out.push_back(static_cast<long long>(v[i]));
  return out;
}
std::vector<uint64_t> lvals(XVector1K<LPos> &v) {
  std::vector<uint64_t> out;
  for (int i = 0; i < v.count; i++) out.push_back(v[i].v);
  return out;
}

TEST(RowPosSets, TwoListOperations) {
  struct Case {
    int op;  // 0 union, 1 intersection, 2 difference
    std::vector<long long> a, b, want;
  };
  const Case cases[] = {
      {0, {1, 2, 2, 5}, {2, 3}, {1, 2, 2, 3, 5}},
      {0, {}, {4, 6}, {4, 6}},
      {0, {-5, 7}, {}, {-5, 7}},
      {1, {2, 2, 3}, {2, 3}, {2, 3}},
      {1, {1, 4}, {2, 3}, {}},
      {2, {1, 2, 2, 4}, {2}, {1, 4}},
      {2, {1, 2, 3}, {}, {1, 2, 3}},
      {2, {1, 9}, {0, 1, 5, 9, 12}, {}},
  };
  for (const Case &c : cases) {
    XVector1K<long long> a, b;
    for (long long x : c.a) a.add(x);
    for (long long x : c.b) b.add(x);
    XVector1K<long long> r = c.op == 0 ? merge_rowpos_tab(a, b)
                             : c.op == 1 ? intersect_rowpos_tab(a, b)
                                         : minus_rowpos_tab(a, b);
    EXPECT_EQ(vals(r), c.want) << "op " << c.op;
    r.clear();
  }
}

TEST(RowPosSets, SortAndDistinctAgreeWithStdSortAcrossPages) {
  std::mt19937_64 rng(7);
  for (int n : {0, 1, 2, 3, 17, 1024, 5000}) {
    XVector1K<long long> v;
    std::vector<long long> ref;
    for (int i = 0; i < n; i++) {
      long long x = static_cast<long long>(rng() % 300) - 150;  // many repeats, negatives
      if (i % 97 == 0) x = static_cast<long long>(rng());
      v.add(x);
      ref.push_back(x);
    }
    sort_rowpos_tab(v);
    std::sort(ref.begin(), ref.end());
    EXPECT_EQ(vals(v), ref) << n;
    distinct_rowpos_tab(v);
    ref.erase(std::unique(ref.begin(), ref.end()), ref.end());
    EXPECT_EQ(vals(v), ref) << n;
    v.clear();
  }
  // Already sorted (with repeats) and reversed inputs (pivot-rotation
  // worst cases), and ordered lists with one entry out of place at the
  // end, at a page boundary and at the start: the order check must not
  // take them for sorted.
  XVector1K<long long> up, down, late, seam, early;
  for (int i = 0; i < 3000; i++) {
    up.add(i / 3);
    down.add(3000 - i);
    late.add(i + 1);
    seam.add(i == 1024 ? -1 : i);
    early.add(i == 0 ? 5000 : i);
  }
  late.add(0);
  for (XVector1K<long long> *v : {&up, &down, &late, &seam, &early}) {
    std::vector<long long> want = vals(*v);
    std::sort(want.begin(), want.end());
    sort_rowpos_tab(*v);
    EXPECT_EQ(vals(*v), want);
    v->clear();
  }
}

TEST(RowPosSets, TabletsSortByNodeThenStore) {
  XVector<Tablet> t;
  t.add({2, 5});
  t.add({1, 9});
  t.add({1, 3});
  EXPECT_EQ(sort_tablet_tab(t), 0);
  ASSERT_EQ(t.count, 3);
  EXPECT_TRUE(t[0].node == 1 && t[0].store == 3);
  EXPECT_TRUE(t[1].node == 1 && t[1].store == 9);
  EXPECT_TRUE(t[2].node == 2 && t[2].store == 5);
  t.clear();
  t.add({4, 4});
  EXPECT_EQ(sort_tablet_tab(t), 1);
  t.clear();
}

TEST(LocalPositions, LayoutAndOrder) {
  EXPECT_EQ(make_lpos(2, 7, 3, 5).v, 0x0140300200000007ULL);
  LPos a = make_lpos(1, 0xFFFFFFF0u, 900, 900), b = make_lpos(2, 1, 0, 0);
  EXPECT_LT(lpos_cmp(a, b), 0);  // node first, whatever the stores
  EXPECT_LT(lpos_cmp(make_lpos(1, 1, 5, 5), make_lpos(1, 0x80000000u, 0, 0)), 0);  // unsigned store
  EXPECT_LT(lpos_cmp(make_lpos(1, 3, 2, 9), make_lpos(1, 3, 3, 0)), 0);
  EXPECT_EQ(lpos_cmp(make_lpos(1, 3, 2, 9), make_lpos(1, 3, 2, 9)), 0);

  // Blocks of 1024 and more keep every bit and order after smaller blocks.
  LPos big = make_lpos(3, 11, 1500, 7);
  EXPECT_EQ(lpos_node(big), 3);
  EXPECT_EQ(lpos_store(big), 11u);
  EXPECT_EQ(lpos_block(big), 1500u);
  EXPECT_EQ(lpos_slot(big), 7u);
  EXPECT_GT(lpos_cmp(big, make_lpos(3, 11, 1023, 1000)), 0);
  EXPECT_LT(lpos_cmp(big, make_lpos(4, 0, 0, 0)), 0);
  EXPECT_EQ(lpos_block(make_lpos(1, 1, 32767, 0)), 32767u);

  // What neither form can hold is refused.
  EXPECT_ANY_THROW(make_lpos(1, 1, 32768, 0));
  EXPECT_ANY_THROW(make_lpos(1, 1, 0, 1024));
  EXPECT_ANY_THROW(make_lpos(200, 1, 1500, 0));
}

TEST(LocalPositions, UnionDistinctAndSort) {
  LPos A = make_lpos(1, 5, 1, 1), B = make_lpos(1, 5, 1, 2), C = make_lpos(2, 1, 0, 0);
  XVector1K<LPos> x, y;
  x.add(A);
  x.add(B);
  y.add(B);
  y.add(C);
  XVector1K<LPos> u = merge_lpos_tab(x, y);
  EXPECT_EQ(lvals(u), (std::vector<uint64_t>{A.v, B.v, C.v}));
  EXPECT_TRUE(x.count == 0 && x.cap == 0 && x.pages == nullptr);
  EXPECT_TRUE(y.count == 0 && y.cap == 0 && y.pages == nullptr);
  u.clear();

  XVector1K<LPos> s;
  for (LPos p : {C, make_lpos(1, 5, 1500, 3), A, C, B, A}) s.add(p);
  sort_lpos_tab(s);
  distinct_lpos_tab(s);
  EXPECT_EQ(lvals(s), (std::vector<uint64_t>{A.v, B.v, make_lpos(1, 5, 1500, 3).v, C.v}));
  s.clear();
}

// The sort of local positions against std::sort by lpos_cmp, in both
// layouts (a cluster numbered below 128 keeps block bits in the node field;
// one with a node of 128 or more does not), on lists of one page, just over
// one page and several pages, random, in order, reversed and with repeats.
TEST(LocalPositions, SortAgreesWithTheComparisonInBothLayouts) {
  const int saved_max = max_node_num;
  std::mt19937_64 rng(11);
  for (int wide_nodes : {0, 1}) {
    max_node_num = wide_nodes ? 300 : 1;
    ASSERT_EQ(lpos_narrow_nodes(), wide_nodes == 0);
    for (int n : {2, 3, 1000, 1024, 1025, 3000}) {
      for (int shape = 0; shape < 3; shape++) {  // random, ascending, descending
        std::vector<LPos> ref;
        for (int i = 0; i < n; i++) {
          uint16_t node = static_cast<uint16_t>(rng() % (wide_nodes ? 4000 : 100));
          uint32_t store = static_cast<uint32_t>(i % 5 == 0 ? rng() : rng() % 4);  // top store bit too
          uint32_t block = static_cast<uint32_t>(rng() % (wide_nodes ? 1024 : 32768));
          uint32_t slot = static_cast<uint32_t>(rng() % 1024);
          ref.push_back(make_lpos(node, store, block, slot));
          if (i % 7 == 0) ref.push_back(ref[rng() % ref.size()]);  // repeats
        }
        auto less = [](LPos a, LPos b) { return lpos_cmp(a, b) < 0; };
        if (shape == 1) std::sort(ref.begin(), ref.end(), less);
        if (shape == 2) std::sort(ref.begin(), ref.end(), [&](LPos a, LPos b) { return less(b, a); });
        XVector1K<LPos> v;
        for (LPos p : ref) v.add(p);
        sort_lpos_tab(v);
        std::sort(ref.begin(), ref.end(), less);
        std::vector<uint64_t> want;
        for (LPos p : ref) want.push_back(p.v);
        EXPECT_EQ(lvals(v), want) << "wide " << wide_nodes << " n " << n << " shape " << shape;
        v.clear();
      }
    }
  }
  max_node_num = saved_max;
}

class GPosTest : public GStoreNodes {
 protected:
  void SetUp() override {
    GStoreNodes::SetUp();
    saved_copy2_ = enable_read_copy2;
  }
  void TearDown() override {
    enable_read_copy2 = saved_copy2_;
    GStoreNodes::TearDown();
  }
  static void put(uint32_t n, uint64_t key, std::initializer_list<std::array<uint32_t, 3>> copies) {
    GStore r{};
    r.gsto_no = n;
    r.head_tail_no = n;
    r.obj_key = key;
    r.set_is_head(true);
    int i = 0;
    for (auto &c : copies) {
      r.node_id[i] = static_cast<uint16_t>(c[0]);
      r.store_no[i] = c[1];
      r.set_store_sta(i, static_cast<int>(c[2]));
      i++;
    }
    r.set_store_num(i);
    r.lsn = 1;
    cache_set_gstore(r);
  }
  bool saved_copy2_ = false;
};

TEST_F(GPosTest, ConvertsThroughTheMajorCopy) {
  put(301, 0x77, {{2, 40, 1}});
  put(302, 0x88, {{1, 50, 1}});
  XVector1K<long long> g;
  g.add(make_rowpos(302, 4, 1));
  g.add(make_rowpos(0, 1, 1));  // gstore 0: skipped
  g.add(make_rowpos(301, 1500, 6));
  g.add(make_rowpos(301, 2, 3));
  g.add(make_rowpos(302, 4, 1));
  XVector1K<LPos> l = GPos2LPos(g, 0, false, true, true, 0);
  EXPECT_EQ(lvals(l), (std::vector<uint64_t>{make_lpos(1, 50, 4, 1).v, make_lpos(2, 40, 2, 3).v,
                                              make_lpos(2, 40, 1500, 6).v}));
  l.clear();

  // An object key leaves out the gstores of other objects.
  l = GPos2LPos(g, 0, false, false, false, 0x77);
  EXPECT_EQ(lvals(l), (std::vector<uint64_t>{make_lpos(2, 40, 1500, 6).v, make_lpos(2, 40, 2, 3).v}));
  l.clear();

  // In place with the reverse bit: last to first, skipped positions kept.
  l = GPos2LPos(g, 4, true, false, false, 0);
  ASSERT_EQ(l.count, 5);
  EXPECT_EQ(l[0].v, make_lpos(1, 50, 4, 1).v);
  EXPECT_EQ(l[2].v, make_lpos(2, 40, 1500, 6).v);
  EXPECT_EQ(l[3].v, static_cast<uint64_t>(make_rowpos(0, 1, 1)));
  EXPECT_EQ(g.count, 0);
  EXPECT_EQ(g.pages, nullptr);
  l.clear();
}

}  // namespace rowpos_test
