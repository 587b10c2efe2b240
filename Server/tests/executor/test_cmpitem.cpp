// Rows compared under compare-item chains and sorted by SRow_QSort: NULL
// placement in both directions, later keys deciding among ties (NULL ties
// included), ranges and a large random vector checked against an order
// computed from the generated integers, and the chain helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "executor/cmpitem.h"
#include "frame/memctx.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"
#include "type_env.h"

namespace cmpitem_test {

using Key = std::optional<int64_t>;

// A row image of BIGINT keys (nullopt: NULL) from the current context.
SRow *row_of(const std::vector<Key> &keys) {
  std::vector<ZPVar> v(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    v[i] = ZPVar{};
    if (keys[i]) {
      std::memcpy(v[i].val.bytes, &*keys[i], 8);
      v[i].len = 8;
      v[i].flags = VAR_NOTNULL;
    }
  }
  int len = 0;
  return make_srow(v.data(), static_cast<int>(v.size()), len);
}

Key key_at(const SRow *r, int col) {
  if (srow_is_null(r, col)) return std::nullopt;
  int len = 0;
  const char *p = srow_col(r, col, &len);
  int64_t x = 0;
  std::memcpy(&x, p, 8);
  return x;
}

class CmpItemTest : public ::testing::Test {
 protected:
  void SetUp() override { zp_test::types_once(); }
  void TearDown() override {
    for (int i = 0; i < rows_.count; i++) mc_free(rows_[i]);
    rows_.clear();
  }
  // A chain over columns 0.. with the given (dir, nulls_first) per key.
  CmpItem *chain(std::vector<std::pair<int, bool>> keys) {
    items_.assign(keys.size(), CmpItem{});
    for (size_t i = 0; i < keys.size(); i++) {
      cmp_item_set(&items_[i], static_cast<int>(i), keys[i].first, sys_dtypes[TID_I8], keys[i].second);
      items_[i].next = i + 1 < keys.size() ? &items_[i + 1] : nullptr;
    }
    return items_.data();
  }
  void load(const std::vector<std::vector<Key>> &rows) {
    for (const auto &r : rows) rows_.add(row_of(r));
  }
  std::vector<std::vector<Key>> sorted(CmpItem *items, int lo = 0, int hi = -1) {
    if (hi < 0) hi = rows_.count - 1;
    int rot = 2;
    SRow_QSort(rows_, lo, hi, rot, items);
    std::vector<std::vector<Key>> out;
    for (int i = 0; i < rows_.count; i++) {
      std::vector<Key> r;
      for (int c = 0; c < srow_col_num(rows_[i]); c++) r.push_back(key_at(rows_[i], c));
      out.push_back(r);
    }
    return out;
  }
  XVector<SRow *> rows_;
  std::vector<CmpItem> items_;
};

std::vector<Key> first_col(const std::vector<std::vector<Key>> &rows) {
  std::vector<Key> out;
  for (const auto &r : rows) out.push_back(r[0]);
  return out;
}

// 0, 5, NULL, 3 under each direction and NULL placement.
TEST_F(CmpItemTest, NullPlacementInBothDirections) {
  const Key N = std::nullopt;
  struct Case {
    int dir;
    bool nulls_first;
    std::vector<Key> want;
  } cases[] = {
      {1, false, {0, 3, 5, N}},   // ASC (NULLS LAST by default)
      {-1, true, {N, 5, 3, 0}},   // DESC (NULLS FIRST by default)
      {-1, false, {5, 3, 0, N}},  // DESC NULLS LAST
      {1, true, {N, 0, 3, 5}},    // ASC NULLS FIRST
      {0, false, {5, 3, 0, N}},   // a direction below 1 is descending
  };
  for (const Case &c : cases) {
    TearDown();
    load({{0}, {5}, {N}, {3}});
    EXPECT_EQ(first_col(sorted(chain({{c.dir, c.nulls_first}}))), c.want) << c.dir << " " << c.nulls_first;
  }
  EXPECT_TRUE(default_nulls_first(-1));
  EXPECT_FALSE(default_nulls_first(1));
}

// The second key orders rows tied on the first, also when both first keys
// are NULL; it never overrides the first key.
TEST_F(CmpItemTest, LaterKeysDecideAmongTies) {
  const Key N = std::nullopt;
  load({{N, 2}, {1, 9}, {N, 1}, {1, 3}, {0, 7}, {N, N}});
  auto out = sorted(chain({{1, false}, {-1, true}}));
  std::vector<std::vector<Key>> want = {{0, 7}, {1, 9}, {1, 3}, {N, N}, {N, 2}, {N, 1}};
  EXPECT_EQ(out, want);
  CmpItem *c = chain({{1, false}, {-1, true}});
  EXPECT_EQ(srow_compare(rows_[0], rows_[0], c), 0);
  SRow *a = row_of({N, 4}), *b = row_of({N, 4});
  EXPECT_EQ(srow_compare(a, b, c), 0) << "NULL ties NULL, then equal seconds";
  mc_free(a);
  mc_free(b);
}

// A one-row range is left alone; a sub-range is sorted without touching the
// rows around it.
TEST_F(CmpItemTest, RangesOnly) {
  load({{9}, {4}, {8}, {1}, {7}, {0}});
  CmpItem *c = chain({{1, false}});
  EXPECT_EQ(first_col(sorted(c, 2, 2)), (std::vector<Key>{9, 4, 8, 1, 7, 0}));
  EXPECT_EQ(first_col(sorted(c, 1, 4)), (std::vector<Key>{9, 1, 4, 7, 8, 0}));
}

// 5000 random rows of two keys with many duplicates and NULLs: the sorted
// vector is a permutation of the input whose keys follow an order computed
// directly on the generated integers.
TEST_F(CmpItemTest, RandomRowsMatchIndependentOrder) {
  std::mt19937 rng(53);
  std::vector<std::vector<Key>> in;
  for (int i = 0; i < 5000; i++) {
    Key a = rng() % 10 == 0 ? Key{} : Key{static_cast<int64_t>(rng() % 40) - 20};
    Key b = rng() % 7 == 0 ? Key{} : Key{static_cast<int64_t>(rng() % 1000)};
    in.push_back({a, b, Key{i}});
  }
  load(in);
  auto out = sorted(chain({{-1, false}, {1, true}}));
  // first key DESC NULLS LAST, second ASC NULLS FIRST.
  auto rank = [](const std::vector<Key> &x, const std::vector<Key> &y) {
    if (x[0] != y[0]) {
      if (!x[0]) return false;
      if (!y[0]) return true;
      return *x[0] > *y[0];
    }
    if (x[1] != y[1]) {
      if (!x[1]) return true;
      if (!y[1]) return false;
      return *x[1] < *y[1];
    }
    return false;
  };
  std::vector<std::vector<Key>> want = in;
  std::stable_sort(want.begin(), want.end(), rank);
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < out.size(); i++) {
    ASSERT_EQ(out[i][0], want[i][0]) << i;
    ASSERT_EQ(out[i][1], want[i][1]) << i;
  }
  std::vector<int64_t> ids;
  for (const auto &r : out) ids.push_back(*r[2]);
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 5000; i++) ASSERT_EQ(ids[static_cast<size_t>(i)], i);
}

// Already sorted, reversed and all-equal inputs.
TEST_F(CmpItemTest, PresortedReversedAndEqualInputs) {
  CmpItem *c = chain({{1, false}});
  for (int shape = 0; shape < 3; shape++) {
    TearDown();
    std::vector<std::vector<Key>> in;
    for (int i = 0; i < 3000; i++) in.push_back({Key{shape == 0 ? i : shape == 1 ? 3000 - i : 7}});
    load(in);
    auto out = first_col(sorted(c));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end())) << shape;
  }
}

TEST_F(CmpItemTest, ChainHelpers) {
  TType no_cmp{};
  no_cmp.name = const_cast<char *>("NOCMP");
  CmpItem it{};
  EXPECT_EQ(zp_test::raised([&] { cmp_item_set(&it, 0, 1, &no_cmp, false); }), ERR_NO_COMP_FUNC);
  cmp_item_set(&it, 3, -5, sys_dtypes[TID_I8], true);
  EXPECT_EQ(it.col, 3);
  EXPECT_EQ(it.dir, -1);
  EXPECT_EQ(it.type_id, TID_I8);
  EXPECT_EQ(it.range_cmp, it.cmp);
  EXPECT_EQ(it.nulls_first, 1);
  CmpItem *c = chain({{1, false}, {-1, true}, {1, true}});
  EXPECT_EQ(cmp_item_count(c), 3);
  EXPECT_EQ(cmp_item_count(nullptr), 0);
  EXPECT_EQ(cmp_items_copy(curr_mem(), nullptr), nullptr);
  CmpItem *copy = cmp_items_copy(curr_mem(), c);
  ASSERT_EQ(cmp_item_count(copy), 3);
  EXPECT_EQ(copy[1].next, &copy[2]);
  EXPECT_EQ(copy[1].dir, -1);
  EXPECT_EQ(copy[2].col, 2);
  mc_free(copy);
}

}  // namespace cmpitem_test
