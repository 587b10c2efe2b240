// The sort operator over in-memory inputs: NULL placement and several keys,
// keys that are not output, the ties count, DISTINCT over row images, a
// second begin, label and rewind, marks, a sort that spills to its run
// files, the row size limit, empty inputs and the abort request; and LIMIT
// over a sort that has taken over the LIMIT count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <tuple>

#include "executor/cmpitem.h"
#include "executor/limitscan.h"
#include "executor/orderby.h"
#include "op_env.h"
#include "zp_raised.h"

namespace orderby_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemCell;
using ej_mock::MemRows;
constexpr Key N = std::nullopt;

class OrderByTest : public op_env::OpEnv {
 protected:
  // A chain over BIGINT columns: (column, direction, NULLs first).
  CmpItem *chain(std::vector<std::tuple<int, int, bool>> keys) {
    auto *items = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem) * keys.size()));
    for (size_t i = 0; i < keys.size(); i++) {
      cmp_item_set(&items[i], std::get<0>(keys[i]), std::get<1>(keys[i]), sys_dtypes[TID_I8], std::get<2>(keys[i]));
      items[i].next = i + 1 < keys.size() ? &items[i + 1] : nullptr;
    }
    return items;
  }
  OrderBy *order(Scan *in, int nvals, CmpItem *items, int ties = 0, bool distinct = false, bool marks = false) {
    return make<OrderBy>(mc(), in, nvals, cols(in, nvals), items, ties, distinct, false, marks, uint16_t{2},
                         uint16_t{0});
  }
  static OrderBy::State *state_of(OrderBy *o, char *ws) { return reinterpret_cast<OrderBy::State *>(ws + o->ws_off); }
};

std::vector<Key> col0(const Rows &rows) {
  std::vector<Key> out;
  for (const auto &r : rows) out.push_back(r[0]);
  return out;
}

// x = 0, 5, NULL, 3 under each direction and NULL placement; a second key
// orders rows tied on the first, NULL ties included.
TEST_F(OrderByTest, NullOrderAndSeveralKeys) {
  MemRows *in = input(1, {{0}, {5}, {N}, {3}});
  struct Case {
    int dir;
    bool nulls_first;
    std::vector<Key> want;
  } cases[] = {{1, false, {0, 3, 5, N}}, {-1, true, {N, 5, 3, 0}}, {-1, false, {5, 3, 0, N}}, {1, true, {N, 0, 3, 5}}};
  for (const Case &c : cases)
    EXPECT_EQ(col0(drain(order(in, 1, chain({{0, c.dir, c.nulls_first}})))), c.want) << c.dir << c.nulls_first;
  MemRows *two = input(2, {{N, 2}, {1, 9}, {N, 1}, {1, 3}, {N, N}});
  EXPECT_EQ(drain(order(two, 2, chain({{0, 1, false}, {1, -1, true}}))),
            (Rows{{1, 9}, {1, 3}, {N, N}, {N, 2}, {N, 1}}));
}

// Sorting by a value that is not output: the values are the targets then
// the key; the output begins with the targets.
TEST_F(OrderByTest, KeysThatAreNotSelected) {
  MemRows *in = input(2, {{10, 3}, {11, 1}, {12, 2}});
  OrderBy *o = make<OrderBy>(mc(), in, 2, evals({col(in, 0), cmp("-", ci8(0), col(in, 1))}),
                             chain({{1, 1, false}}), 0, false, false, false, uint16_t{2}, uint16_t{0});
  EXPECT_EQ(col0(drain(o)), (std::vector<Key>{10, 12, 11}));
}

// Ties count 3: 1, 2, 3, 3, 3, 4 gives five rows, 1, 2, 3, 4 three.
TEST_F(OrderByTest, TiesCount) {
  EXPECT_EQ(col0(drain(order(input(1, {{3}, {4}, {1}, {3}, {2}, {3}}), 1, chain({{0, 1, false}}), 3))),
            (std::vector<Key>{1, 2, 3, 3, 3}));
  EXPECT_EQ(col0(drain(order(input(1, {{4}, {3}, {2}, {1}}), 1, chain({{0, 1, false}}), 3))),
            (std::vector<Key>{1, 2, 3}));
  EXPECT_EQ(col0(drain(order(input(1, {{1}, {1}}), 1, chain({{0, 1, false}}), 1))), (std::vector<Key>{1, 1}));
}

// ORDER BY k with the LIMIT count taken over by the sort (ties count
// OFFSET + LIMIT) and a LimitScan of count -1 that applies the OFFSET
// only: over k = 1, 2, 2, 3, LIMIT 2 OFFSET 1 gives 2, 2 and no third row;
// LIMIT 2 alone 1, 2 (a plain LIMIT over the sort).
TEST_F(OrderByTest, SortLimitWithOffset) {
  MemRows *in = input(1, {{3}, {2}, {1}, {2}});
  LimitScan *l = make<LimitScan>(order(in, 1, chain({{0, 1, false}}), 3), 1, -1, uint16_t{3}, uint16_t{0});
  EXPECT_EQ(col0(drain(l)), (std::vector<Key>{2, 2}));
  LimitScan *p = make<LimitScan>(order(in, 1, chain({{0, 1, false}})), 0, 2, uint16_t{3}, uint16_t{0});
  EXPECT_EQ(col0(drain(p)), (std::vector<Key>{1, 2}));
}

int cmp_nocase(const void *a, int la, const void *b, int lb) {
  std::string x(static_cast<const char *>(a), static_cast<size_t>(la));
  std::string y(static_cast<const char *>(b), static_cast<size_t>(lb));
  for (char &c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char &c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return x.compare(y);
}

// DISTINCT drops rows whose image equals the previous row's: two values a
// case-blind compare treats as equal but whose bytes differ both come back.
TEST_F(OrderByTest, DistinctByRowImage) {
  MemRows *in = input_cells(1, {{ej_mock::cell_str("pear")},
                                {ej_mock::cell_str("apple")},
                                {ej_mock::cell_str("Apple")},
                                {ej_mock::cell_str("pear")}});
  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem)));
  item->cmp = cmp_nocase;
  item->dir = 1;
  OrderBy *o = make<OrderBy>(mc(), in, 1, evals({col(in, 0, TID_CHAR)}), item, 0, true, false, false, uint16_t{2},
                             uint16_t{0});
  char *ws = workspace();
  o->init(ws);
  ASSERT_TRUE(o->begin(ws));
  std::vector<std::string> got;
  while (o->next(ws)) {
    ZPVar *v = op_values(o, ws);
    got.emplace_back(var_data(v), v->len);
  }
  o->stop(ws);
  o->clean(ws);
  ASSERT_EQ(got.size(), 3u) << "apple and Apple differ in bytes; the second pear goes";
  EXPECT_EQ(got.back(), "pear");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Apple", "apple", "pear"}));
}

// A second begin without stop re-reads the sorted rows without reading the
// child; after stop the child is read and sorted again. In distinct mode
// the second pass returns its first row too.
TEST_F(OrderByTest, BeginAgain) {
  for (bool distinct : {false, true}) {
    MemRows *in = input(1, {{2}, {1}, {2}, {3}});
    OrderBy *o = order(in, 1, chain({{0, 1, false}}), 0, distinct);
    char *ws = workspace();
    o->init(ws);
    ASSERT_TRUE(o->begin(ws));
    Rows first = rest(o, ws);
    EXPECT_EQ(first.size(), distinct ? 3u : 4u);
    ASSERT_TRUE(o->begin(ws));
    EXPECT_EQ(rest(o, ws), first);
    EXPECT_EQ(in->begins, 1);
    EXPECT_EQ(in->nexts, 5);
    EXPECT_EQ(in->stops, 1) << "stopped after sorting";
    o->stop(ws);
    ASSERT_TRUE(o->begin(ws));
    EXPECT_EQ(rest(o, ws), first);
    EXPECT_EQ(in->begins, 2);
    o->stop(ws);
    o->clean(ws);
  }
}

// label on the k-th row, then rewind: next returns row k + 1, and the
// output values are row k's again right after rewind. Marks stick to rows.
TEST_F(OrderByTest, LabelRewindAndMarks) {
  Rows in;
  for (int k = 0; k < 50; k++) in.push_back({(k * 37) % 50});
  OrderBy *o = order(input(1, in), 1, chain({{0, 1, false}}), 0, false, true);
  char *ws = workspace();
  o->init(ws);
  ASSERT_TRUE(o->begin(ws));
  for (int k = 0; k < 7; k++) ASSERT_TRUE(o->next(ws));
  o->label(ws);
  o->mark(ws);
  EXPECT_TRUE(o->marked(ws));
  for (int k = 0; k < 10; k++) ASSERT_TRUE(o->next(ws));
  EXPECT_FALSE(o->marked(ws));
  EXPECT_EQ(values_of(o, ws), (std::vector<Key>{16}));
  o->rewind(ws);
  EXPECT_EQ(values_of(o, ws), (std::vector<Key>{6}));
  EXPECT_TRUE(o->marked(ws));
  ASSERT_TRUE(o->next(ws));
  EXPECT_EQ(values_of(o, ws), (std::vector<Key>{7}));
  o->stop(ws);
  o->clean(ws);
}

// Rows beyond the sort's memory share are sorted in runs in spill files and
// merged; the order equals std::sort's on the generated keys, and label and
// rewind work on rows read from the file.
TEST_F(OrderByTest, SpilledSortMatchesStdSort) {
  max_sga_once /= hash_mib_;  // a share of 1 MiB for the sort
  std::mt19937 rng(7);
  std::vector<std::vector<MemCell>> cells;
  std::vector<std::pair<int64_t, std::string>> want;
  for (int i = 0; i < 40000; i++) {
    int64_t k = static_cast<int64_t>(rng() % 5000);
    std::string s = "row-" + std::to_string(i) + std::string(20, 'p');
    cells.push_back({ej_mock::cell_i8(k), ej_mock::cell_str(s)});
    want.emplace_back(k, s);
  }
  MemRows *in = input_cells(2, std::move(cells));
  auto *items = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem) * 2));
  cmp_item_set(&items[0], 0, -1, sys_dtypes[TID_I8], false);
  cmp_item_set(&items[1], 1, 1, sys_dtypes[TID_CHAR], false);
  items[0].next = &items[1];
  OrderBy *o = make<OrderBy>(mc(), in, 2, evals({col(in, 0), col(in, 1, TID_CHAR)}), items, 0, false, false, false,
                             uint16_t{2}, uint16_t{0});
  std::sort(want.begin(), want.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  char *ws = workspace();
  o->init(ws);
  ASSERT_TRUE(o->begin(ws));
  EXPECT_TRUE(state_of(o, ws)->sort->opts & SORT_SPILLED) << "the sort spilled";
  size_t i = 0;
  bool same = true;
  std::string labelled_next;
  while (o->next(ws)) {
    ZPVar *v = op_values(o, ws);
    int64_t k = 0;
    std::memcpy(&k, var_data(&v[0]), 8);
    std::string s(var_data(&v[1]), v[1].len);
    same = same && i < want.size() && want[i] == std::make_pair(k, s);
    if (i == 30000) o->label(ws);
    i++;
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(i, want.size());
  o->rewind(ws);
  ASSERT_TRUE(o->next(ws));
  ZPVar *v = op_values(o, ws);
  EXPECT_EQ(std::string(var_data(&v[1]), v[1].len), want[30001].second);
  o->stop(ws);
  o->clean(ws);
}

// A row image over 65530 bytes raises 270 in begin; a child whose begin is
// false makes begin false; an empty child gives begin true and no row.
TEST_F(OrderByTest, OversizeRowsAndEmptyInputs) {
  MemRows *big = input_cells(1, {{ej_mock::cell_str(std::string(65531, 'b'))}});
  OrderBy *o = make<OrderBy>(mc(), big, 1, evals({col(big, 0, TID_CHAR)}), chain({{0, 1, false}}), 0, false, false,
                             false, uint16_t{2}, uint16_t{0});
  char *ws = workspace();
  o->init(ws);
  EXPECT_EQ(zp_test::raised([&] { o->begin(ws); }), SORT_OBJ_OVERSIZE);
  o->stop(ws);
  EXPECT_EQ(big->stops, 1) << "stop ends a child interrupted while sorting";
  o->clean(ws);

  MemRows *refuses = input(1, {{1}});
  refuses->begin_false = true;
  o = order(refuses, 1, chain({{0, 1, false}}));
  ws = workspace();
  o->init(ws);
  EXPECT_FALSE(o->begin(ws));
  EXPECT_EQ(refuses->nexts, 0);
  EXPECT_EQ(refuses->stops, 1);
  o->clean(ws);

  o = order(input(1, {}), 1, chain({{0, 1, false}}));
  ws = workspace();
  o->init(ws);
  EXPECT_TRUE(o->begin(ws));
  EXPECT_FALSE(o->next(ws));
  o->stop(ws);
  o->clean(ws);
}

// Abort request 101 during next: the sort is emptied by the operator's own
// stop, then error 1 at level 4.
TEST_F(OrderByTest, AbortDuringNext) {
  OrderBy *o = order(input(1, {{1}, {2}, {3}}), 1, chain({{0, 1, false}}));
  char *ws = workspace();
  o->init(ws);
  ASSERT_TRUE(o->begin(ws));
  ASSERT_TRUE(o->next(ws));
  curr_thd()->abort_code = 101;
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { o->next(ws); }, &level), ERR_ABORT);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(state_of(o, ws)->sorted, 0);
  EXPECT_EQ(state_of(o, ws)->sort->total, 0);
  o->clean(ws);
}

}  // namespace orderby_test
