// The bitmap index scan over real heap stores and bitmap lets: the set
// algebra of pair and list nodes, leaves with open bounds, leaves whose
// index is found by id, partition bounds and the partition clause over a
// local index, and a dropped index.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/bmpscan.h"
#include "executor/keyset.h"
#include "frame/error.h"
#include "storage/bmpidx.h"
#include "storage/gstore_ops.h"
#include "storage/heap_row.h"
#include "idx_env.h"

namespace idxscan_test {

// The index-scan table with three bitmap indexes: bv on V and bw on W, not
// partitioned, and bp on V, partitioned like the table.
class BmpEnv : public IdxEnv {
 protected:
  void SetUp() override {
    IdxEnv::SetUp();
    if (HasFatalFailure()) return;
    btypes_[0] = TID_I8;
    init_index(bv_, 21, "BMP_V", 1, btypes_, bv_partis_);
    bv_.index_type = IDX_BITMAP;
    bv_.fields[0].field_no = C_V;
    ASSERT_EQ(open_bmpidx_parti(&bv_, 0, create_gstore(0x100000051ULL, 1, 0, 0, 0)), 1);
    init_index(bw_, 22, "BMP_W", 1, btypes_, bw_partis_);
    bw_.index_type = IDX_BITMAP;
    bw_.fields[0].field_no = C_W;
    ASSERT_EQ(open_bmpidx_parti(&bw_, 0, create_gstore(0x100000051ULL, 1, 0, 0, 0)), 1);
    init_index(bp_, 23, "BMP_P", 1, btypes_, bp_partis_);
    bp_.index_type = IDX_BITMAP;
    bp_.fields[0].field_no = C_V;
    bp_.is_local = true;
    bp_.parti_type = PARTI_RANGE;
    bp_.parti_num = kParts;
    bp_.parti_key_num = 1;
    bp_.parti_keys = pkeys_;
    bp_.parti_names = pnames_;
    bp_.parti_vals = pvals_;
    for (int i = 0; i < kParts; i++)
      ASSERT_EQ(open_bmpidx_parti(&bp_, i, create_gstore(0x100000051ULL, 1, 0, 0, 0)), 1);
    tab_.indexes = lappend(lappend(lappend(nullptr, &bv_), &bw_), &bp_);
  }
  void TearDown() override {
    tab_.indexes = nullptr;
    close_bmpidx_parti(&bv_, 0);
    close_bmpidx_parti(&bw_, 0);
    for (int i = 0; i < kParts; i++) close_bmpidx_parti(&bp_, i);
    IdxEnv::TearDown();
  }

  // Rows 1..n with V = id mod 7 (W = id mod 2), committed; bp holds the
  // rows with V below 6, in the partition of their V.
  void bfill(int64_t n) {
    TransCtl *w = start();
    for (int64_t id = 1; id <= n; id++) {
      const int64_t v = id % 7;
      Store *s = stores_[static_cast<size_t>(v < 6 ? v / 2 : 0)];
      Row *row = make_heap_row(curr_mem(), rec(id, v), false);
      ROWID rid{};
      ASSERT_EQ(insert_heap_row(s, row, 0, rid, 0), 0);
      const auto pos = static_cast<long long>(rid.pos);
      insert_bmpidx(&bv_, rec(id, v), pos);
      insert_bmpidx(&bw_, rec(id, v), pos);
      if (v < 6) insert_bmpidx(&bp_, rec(id, v), pos);
      v_of_[id] = v;
    }
    tx_model->commit_trans(w);
    start();
  }

  // A leaf over x on its first key column: [lo, hi], a missing end open.
  Node *leaf(Index *x, std::optional<int64_t> lo, std::optional<int64_t> hi, bool keep_handle = true) {
    KeySet *k = key_set_new(mc(), x, x->key_num, keep_handle);
    if (lo) ikey_slots(k->low)[0] = ci8(*lo);
    if (hi) ikey_slots(k->high)[0] = ci8(*hi);
    k->low->num = k->high->num = 1;
    return reinterpret_cast<Node *>(k);
  }
  Node *pair(Node *l, char op, Node *r) { return reinterpret_cast<Node *>(bmp_comb_pair(mc(), l, r, op)); }
  Node *list(std::vector<Node *> subs) {
    List *l = nullptr;
    for (Node *n : subs) l = lappend(l, n);
    return reinterpret_cast<Node *>(bmp_comb_list(mc(), l));
  }
  BmpIdxScan *scan(Node *set, IKey *plow = nullptr, IKey *phigh = nullptr, int pn = 0, PartiClip *clip = nullptr) {
    auto *op = new (mc_alloc0(mc(), sizeof(BmpIdxScan))) BmpIdxScan(
        mc(), &tab_, targets(), C_NUM, plow, phigh, pn, nullptr, nullptr, 0, set, nullptr, nullptr, false, 1, 1);
    op->clip = clip;
    return op;
  }
  // The ids whose (V, W) satisfy pred, W being id mod 2.
  template <class F>
  std::multiset<int64_t> expect(F pred) const {
    std::multiset<int64_t> s;
    for (auto &[id, v] : v_of_)
      if (pred(v, id % 2)) s.insert(id);
    return s;
  }

  uint16_t btypes_[1] = {};
  IdxParti bv_partis_[1] = {}, bw_partis_[1] = {}, bp_partis_[kParts] = {};
  alignas(Index) char bv_buf_[index_size(2)] = {};
  alignas(Index) char bw_buf_[index_size(2)] = {};
  alignas(Index) char bp_buf_[index_size(2)] = {};
  Index &bv_ = *reinterpret_cast<Index *>(bv_buf_);
  Index &bw_ = *reinterpret_cast<Index *>(bw_buf_);
  Index &bp_ = *reinterpret_cast<Index *>(bp_buf_);
};

// Pair nodes unite ('|'), intersect ('&') or subtract (any other
// character); a list node unites overlapping leaves, each row once; open
// bounds read every position; a leaf without its handle finds its index
// by id in the table.
TEST_F(BmpEnv, SetAlgebraOverTheLeaves) {
  bfill(400);
  Scope sc;
  struct Case {
    const char *what;
    BmpIdxScan *op;
    bool (*pred)(int64_t v, int64_t w);
  };
  const Case cases[] = {
      {"union", scan(pair(leaf(&bv_, 1, 2), '|', leaf(&bw_, 1, 1))),
       [](int64_t v, int64_t w) { return (v >= 1 && v <= 2) || w == 1; }},
      {"intersection", scan(pair(leaf(&bv_, 1, 4), '&', leaf(&bw_, 0, 0))),
       [](int64_t v, int64_t w) { return v >= 1 && v <= 4 && w == 0; }},
      {"'-' subtracts", scan(pair(leaf(&bv_, 1, 4), '-', leaf(&bw_, 0, 0))),
       [](int64_t v, int64_t w) { return v >= 1 && v <= 4 && w != 0; }},
      {"any other character subtracts", scan(pair(leaf(&bv_, 3, std::nullopt), 'x', leaf(&bv_, 5, 5))),
       [](int64_t v, int64_t) { return v >= 3 && v != 5; }},
      {"three overlapping leaves", scan(list({leaf(&bv_, 1, 3), leaf(&bv_, 2, 4), leaf(&bw_, 1, 1)})),
       [](int64_t v, int64_t w) { return (v >= 1 && v <= 4) || w == 1; }},
      {"open bounds", scan(leaf(&bv_, std::nullopt, std::nullopt)), [](int64_t, int64_t) { return true; }},
      {"index found by id", scan(pair(leaf(&bv_, 6, 6, false), '&', leaf(&bw_, 1, 1, false))),
       [](int64_t v, int64_t w) { return v == 6 && w == 1; }},
      {"nested", scan(pair(list({leaf(&bv_, 0, 0), leaf(&bv_, 6, 6)}), '&', pair(leaf(&bw_, 0, 1), '-', leaf(&bw_, 1, 1)))),
       [](int64_t v, int64_t w) { return (v == 0 || v == 6) && w == 0; }},
  };
  const int32_t len = ws_counter();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bag(ids(c.op, len)), expect(c.pred));
  }
}

// A result that is empty ends begin with false: '&' with an empty right
// side, a leaf matching nothing, partition bounds that admit no partition.
// The partition bounds and the clause restrict a local index's parts.
TEST_F(BmpEnv, EmptyResultsAndPartitions) {
  bfill(200);
  Scope sc;
  BmpIdxScan *empty_right = scan(pair(leaf(&bv_, 1, 3), '&', leaf(&bw_, 9, 9)));
  BmpIdxScan *nothing = scan(leaf(&bv_, 100, std::nullopt));
  IKey *plo = nullptr, *phi = nullptr;
  ranges(1, {{100, 200}}, &plo, &phi);
  BmpIdxScan *no_part = scan(leaf(&bp_, std::nullopt, std::nullopt), plo, phi, 1);
  IKey *plo2 = nullptr, *phi2 = nullptr;
  ranges(1, {{0, 1}}, &plo2, &phi2);
  BmpIdxScan *first_part = scan(leaf(&bp_, std::nullopt, std::nullopt), plo2, phi2, 1);
  BmpIdxScan *clipped = scan(leaf(&bp_, std::nullopt, std::nullopt), nullptr, nullptr, 0, clip_of({"P1"}));
  const int32_t len = ws_counter();

  for (BmpIdxScan *op : {empty_right, nothing, no_part}) {
    bool began = true;
    EXPECT_TRUE(ids(op, len, &began).empty());
    EXPECT_FALSE(began);
  }
  EXPECT_EQ(bag(ids(first_part, len)), expect([](int64_t v, int64_t) { return v <= 1; }));
  EXPECT_EQ(bag(ids(clipped, len)), expect([](int64_t v, int64_t) { return v == 2 || v == 3; }));
}

// A leaf whose index is gone raises 1127 at begin.
TEST_F(BmpEnv, ADroppedIndexRaises1127) {
  bfill(20);
  Scope sc;
  auto *gone = reinterpret_cast<KeySet *>(leaf(&bv_, 1, 1, false));
  gone->index_id = 999;
  BmpIdxScan *op = scan(reinterpret_cast<Node *>(gone));
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  try {
    op->begin(ws.data());
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 1127);
  }
  op->stop(ws.data());
  op->clean(ws.data());
}

}  // namespace idxscan_test
