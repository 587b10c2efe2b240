// The index-key service (55) served in process over a real B-tree let:
// every key value or each store's bounds in type order, walk modes 1 to 3,
// CHAR trimming, NULL and empty keys, an unknown mode, a damaged page and a
// right-link cycle that ends at the block limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../storage/btlet_test_fixture.h"
#include "executor/stat_sample.h"
#include "frame/node_id.h"
#include "storage/btlet.h"
#include "storage/rpc_pipe.h"
#include "storage/tablespace.h"

namespace statsamp_idx_test {

template <class T>
T get(RpcPipe *p) {
  T v{};
  rpc_read(p, &v, sizeof v);
  return v;
}
// One column of a reply: the values up to the 0 length.
std::vector<std::string> values(RpcPipe *p) {
  std::vector<std::string> out;
  for (;;) {
    uint16_t len = get<uint16_t>(p);
    if (len == 0) return out;
    std::string v(len, '\0');
    rpc_read(p, v.data(), len);
    out.push_back(v);
  }
}
std::string i8s(int64_t x) { return std::string(reinterpret_cast<const char *>(&x), 8); }

// A let of (ID BIGINT, NAME CHAR) keys: ids 0 .. N-1 in a scrambled order
// with negative values; names of 700 bytes and trailing blanks (every
// tenth name NULL, every tenth but three all blanks), so that the let
// has an upper non-leaf level.
class IdxStoreEnv : public btfix::BtletEnv {
 protected:
  static constexpr int N = 300;
  void SetUp() override {
    BtletEnv::SetUp();
    if (HasFatalFailure()) return;
    init_sga_mgr(64);
    let_ = new_let();
    ASSERT_NE(let_, nullptr);
    uint16_t types[2] = {TID_I8, TID_CHAR};
    for (int i = 0; i < N; i++) {
      int64_t id = (i * 37) % N - N / 2;
      std::string name;
      char head[16];
      std::snprintf(head, sizeof head, "k%05d", static_cast<int>(id + N));
      if (i % 10 == 4) name = std::string(20, ' ');
      else name = head + std::string(700, 'x') + "   ";
      const char *v[2] = {reinterpret_cast<const char *>(&id), i % 10 == 3 ? nullptr : name.data()};
      int l[2] = {8, static_cast<int>(name.size())};
      char *row = make_bt_lrow(static_cast<uint64_t>(i), 2, v, l);
      ASSERT_EQ(btlet_insert(let_, row, types, 2), 0);
      mc_free(row);
      ids_.push_back(i8s(id));
      if (i % 10 != 3 && i % 10 != 4) names_.push_back(std::string(head) + std::string(700, 'x'));
    }
    std::sort(ids_.begin(), ids_.end(), [](const std::string &a, const std::string &b) {
      int64_t x, y;
      std::memcpy(&x, a.data(), 8);
      std::memcpy(&y, b.data(), 8);
      return x < y;
    });
    std::sort(names_.begin(), names_.end());
  }
  // The reply of service 55 for this let (key positions 1 and 0).
  std::vector<std::vector<std::string>> serve(int mode, bool all, int copies = 1) {
    int positions[2] = {1, 0};
    TypeID types[2] = {TID_CHAR, TID_I8};
    XVector<Tablet> tabs;
    for (int i = 0; i < copies; i++) tabs.add(Tablet{static_cast<uint16_t>(my_node_id), let_->sto_no});
    RpcPipe *p = rpc_idx_analyze_tablets(static_cast<uint16_t>(my_node_id), 2, 2, positions, types, mode, 3, all, tabs,
                                         0, tabs.count);
    std::vector<std::vector<std::string>> out;
    try {
      for (int c = 0; c < 2; c++) {
        int64_t n = get<int64_t>(p);
        out.push_back(values(p));
        EXPECT_EQ(n, static_cast<int64_t>(out.back().size()));
      }
    } catch (...) {
      rpc_abort(p);
      throw;
    }
    rpc_stop(p);
    EXPECT_EQ(curr_thd()->held_num, 0) << "no page stays held";
    return out;
  }
  Buffer *page(int b) { return bt_lock(let_, b, BUF_S); }
  Store *let_ = nullptr;
  std::vector<std::string> ids_, names_;
};

TEST_F(IdxStoreEnv, EveryKeyOrEachStoresBoundsInTypeOrder) {
  auto all = serve(3, true);
  EXPECT_EQ(all[0], names_) << "CHAR values trimmed, NULL and empty ones left out";
  EXPECT_EQ(all[1], ids_);
  auto bounds = serve(3, false, 2);
  EXPECT_EQ(bounds[0], (std::vector<std::string>{names_.front(), names_.front(), names_.back(), names_.back()}));
  EXPECT_EQ(bounds[1], (std::vector<std::string>{ids_.front(), ids_.front(), ids_.back(), ids_.back()}));
}

TEST_F(IdxStoreEnv, WalkModesReadTheRootTheLowestNonLeafLevelOrTheLeaves) {
  Buffer *root = page(0);
  int root_kind = blk_kind(root->data), root_rows = blk_tup_num(root->data);
  unlock_buff(root, 1, false);
  ASSERT_EQ(root_kind, BT_UPPER) << "the fixture's let has an upper level";
  int leaves = 0;
  for (int b = 1; b > 0; leaves++) {
    Buffer *x = page(b);
    b = blk_next_blk(x->data);
    unlock_buff(x, 1, false);
  }
  auto m1 = serve(1, true);
  auto m2 = serve(2, true);
  EXPECT_EQ(static_cast<int>(m1[1].size()), root_rows - 1) << "the root's separators but its sentinel";
  EXPECT_EQ(static_cast<int>(m2[1].size()), leaves - 1) << "one separator per leaf but the first";
  for (const auto &v : m2[1]) EXPECT_TRUE(std::binary_search(ids_.begin(), ids_.end(), v, [](auto &a, auto &b) {
    int64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x < y;
  }));
  for (const auto &v : m1[1]) EXPECT_TRUE(std::find(m2[1].begin(), m2[1].end(), v) != m2[1].end());
}

TEST_F(IdxStoreEnv, AnUnknownModeReadsNothingAndSaysSo) {
  testing::internal::CaptureStderr();
  auto got = serve(7, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("optimize mode error!!!"), std::string::npos);
  EXPECT_TRUE(got[0].empty());
  EXPECT_TRUE(got[1].empty());
}

TEST_F(IdxStoreEnv, ADamagedPageRaises329AndACycleEndsAtTheBlockLimit) {
  Buffer *x = bt_lock(let_, 1, BUF_X);
  int next = blk_next_blk(x->data);
  int live = 0;
  for (int i = 0; i < blk_tup_num(x->data); i++)
    if (!irow_sentinel(blk_tup(x->data, i), BT_LHDR)) live++;
  wr16(x->data, BLK_OFF_NEXT_BLK, 1);  // the first leaf links to itself
  unlock_buff(x, 1, true);
  auto got = serve(3, true);
  EXPECT_EQ(static_cast<int>(got[1].size()), live * blks_per_chunk()) << "P pages at most";

  x = bt_lock(let_, 1, BUF_X);
  wr16(x->data, BLK_OFF_NEXT_BLK, next);
  unlock_buff(x, 1, true);
  x = bt_lock(let_, next, BUF_X);
  blk_set_kind(x->data, 1);
  unlock_buff(x, 1, true);
  try {
    serve(3, true);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 329);
    EXPECT_EQ(e.level, 7);
  }
  EXPECT_EQ(curr_thd()->held_num, 0);
}

}  // namespace statsamp_idx_test
