// ORDER BY ... LIMIT through the bounded heap (executor/topheap.h): the sort
// receives only the top rows and they are the first rows of the full order,
// under both directions and NULL placements, with ties at the boundary and
// a top count above the rows; a heap that outgrows its memory hands its rows
// to the sort and the rest of the input is sorted in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "executor/cmpitem.h"
#include "executor/orderby.h"
#include "frame/sysvars.h"
#include "op_env.h"

namespace topheap_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemCell;
using ej_mock::MemRows;

class TopHeapTest : public op_env::OpEnv {
 protected:
  static OrderBy::State *state_of(OrderBy *o, char *ws) { return reinterpret_cast<OrderBy::State *>(ws + o->ws_off); }
};

// Keys 0..299 (about 30 rows each, so the boundary falls inside a tie) and
// a NULL every 97th row; per case the output's keys equal the first top keys
// of std::sort's order, and the sort held top rows (all rows when fewer).
TEST_F(TopHeapTest, KeepsTheFirstRowsOfTheOrder) {
  std::mt19937 rng(11);
  Rows rows;
  for (int i = 0; i < 9000; i++) rows.push_back({i % 97 == 5 ? Key{} : Key{static_cast<int64_t>(rng() % 300)}});
  struct Case {
    int dir;
    bool nulls_first;
    int top;
    int n;  // rows of the input used
  } cases[] = {{1, false, 10, 9000}, {-1, false, 25, 9000}, {1, true, 120, 9000}, {-1, true, 1, 9000},
               {1, false, 500, 300}, {1, true, 7, 7}, {-1, false, 3, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " " << c.nulls_first << " top " << c.top << " of " << c.n);
    Rows in(rows.begin(), rows.begin() + c.n);
    std::vector<Key> want;
    for (const auto &r : in) want.push_back(r[0]);
    std::sort(want.begin(), want.end(), [&](const Key &a, const Key &b) {
      if (!a || !b) return !a && b ? c.nulls_first : (a && !b ? !c.nulls_first : false);
      return c.dir >= 1 ? *a < *b : *a > *b;
    });
    want.resize(std::min<size_t>(want.size(), static_cast<size_t>(c.top)));
    MemRows *src = input(1, in);
    auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
    cmp_item_set(item, 0, c.dir, sys_dtypes[TID_I8], c.nulls_first);
    OrderBy *o = make<OrderBy>(mc(), src, 1, cols(src, 1), item, 0, false, false, false, uint16_t{2}, uint16_t{0});
    o->top = c.top;
    char *ws = workspace();
    o->init(ws);
    ASSERT_TRUE(o->begin(ws));
    EXPECT_EQ(state_of(o, ws)->sort->total, static_cast<int64_t>(want.size()));
    std::vector<Key> got;
    while (o->next(ws) && got.size() < want.size()) got.push_back(values_of(o, ws)[0]);
    o->stop(ws);
    o->clean(ws);
    EXPECT_EQ(got, want);
  }
}

// Rows of about 300 bytes under a memory bound of 1 MiB and a top count of
// 60000 over 20000 rows: the heap gives up, every row reaches the sort and
// the order is still the full one.
TEST_F(TopHeapTest, OutgrownHeapSortsEverything) {
  max_hash_mem = 1;
  std::vector<std::vector<MemCell>> cells;
  std::vector<int64_t> want;
  for (int i = 0; i < 20000; i++) {
    int64_t k = (i * 7919) % 20000;
    cells.push_back({ej_mock::cell_i8(k), ej_mock::cell_str(std::string(300, 'q'))});
    want.push_back(k);
  }
  std::sort(want.begin(), want.end());
  MemRows *src = input_cells(2, std::move(cells));
  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
  cmp_item_set(item, 0, 1, sys_dtypes[TID_I8], false);
  OrderBy *o = make<OrderBy>(mc(), src, 2, evals({col(src, 0), col(src, 1, TID_CHAR)}), item, 0, false, false,
                             false, uint16_t{2}, uint16_t{0});
  o->top = 60000;
  char *ws = workspace();
  o->init(ws);
  ASSERT_TRUE(o->begin(ws));
  EXPECT_EQ(state_of(o, ws)->sort->total, 20000);
  std::vector<int64_t> got;
  while (o->next(ws)) got.push_back(*values_of(o, ws)[0]);
  o->stop(ws);
  o->clean(ws);
  EXPECT_EQ(got, want);
}

}  // namespace topheap_test
