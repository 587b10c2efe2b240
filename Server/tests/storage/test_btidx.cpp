// B-tree index rows, let lists, entry maintenance with splits and deferred
// deletions, and the let build service with the split that uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "cluster/rpc_pipe_iface.h"
#include "frame/error.h"
#include "storage/gstore_place.h"
#include "test_btidx_fixture.h"
#include "txn/transctl.h"
#include "zp_test_util.h"

namespace btidx_test {

template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// ---- index rows ---------------------------------------------------------------------

TEST_F(BtIdxEnv, IndexRowLengthLimitCountsTheHeader) {
  cols_[0] = IdxKeyCol{2, TID_CHAR, false, nullptr};
  types_[0] = TID_CHAR;
  def_index_row_length = 256;
  std::string ok(256 - 12, 'x'), over(256 - 11, 'x');
  Record *r = rec(1);
  r->cols[2].flags = VAR_NOTNULL | VAR_BYPTR;
  r->cols[2].val.ptr = ok.data();
  r->cols[2].len = static_cast<uint32_t>(ok.size());
  BtLRow *row = make_bt_irow(&x_, r, 9, curr_mem());
  EXPECT_EQ(irow_len(reinterpret_cast<char *>(row), BT_LHDR), 256);
  EXPECT_EQ(irow_pos(reinterpret_cast<char *>(row)), 9u);
  r->cols[2].val.ptr = over.data();
  r->cols[2].len = static_cast<uint32_t>(over.size());
  EXPECT_EQ(raised([&] { make_bt_irow(&x_, r, 9, curr_mem()); }), 15);
  // An expression key is refused until expressions can be evaluated.
  cols_[0].expr = reinterpret_cast<Eval *>(this);
  EXPECT_EQ(raised([&] { make_bt_irow(&x_, rec(1), 9, curr_mem()); }), 245);
}

TEST_F(BtIdxEnv, NullKeysSortAfterEveryValue) {
  Record *null_rec = make_record(curr_mem(), 3);
  auto *n = reinterpret_cast<char *>(make_bt_irow(&x_, null_rec, 1, curr_mem()));
  EXPECT_EQ(rd16(n, BT_LHDR), -(BT_LHDR + 2));
  EXPECT_EQ(irow_len(n, BT_LHDR), BT_LHDR + 2);
  for (int64_t v : {INT64_MIN, int64_t{0}, INT64_MAX}) {
    auto *r = reinterpret_cast<char *>(make_bt_irow(&x_, rec(v), 2, curr_mem()));
    EXPECT_GT(bt_cmp_row(n, BT_LHDR, r, BT_LHDR, types_, 1), 0);
    EXPECT_LT(bt_cmp_row(r, BT_LHDR, n, BT_LHDR, types_, 1), 0);
  }
  // Inserted and found again: the NULL entry stands after the values.
  insert_btidx(&x_, null_rec, 0x0000000100010002LL, false);
  insert_btidx(&x_, rec(5), 0x0000000100010001LL, false);
  insert_btidx(&x_, rec(-5), 0x0000000100010003LL, false);
  std::vector<long long> all = scan_all();
  EXPECT_EQ(all, (std::vector<long long>{0x0000000100010003LL, 0x0000000100010001LL, 0x0000000100010002LL}));
}

}  // namespace btidx_test
