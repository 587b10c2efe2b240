// The merge join over sort operators on in-memory rows: runs of duplicates
// read again after rewind, NULL keys on either side, empty inputs, the
// full join's unmatched inner rows, join and post-join filters under the
// outer joins, text keys whose run must outlive the outer's row, a large
// spilled walk against a reference computed by key lookup, the constant
// guards, a join begun again and the abort request.
//
// Expected rows are hand-computed with the semantics of
//   SELECT o.k, o.t, i.k, i.t FROM o [LEFT|FULL] JOIN i ON o.k = i.k [AND f]
//   [WHERE post]
// (as SQLite and PostgreSQL answer it), in the merge order: outer rows by
// (k, t), each with its partners by (k, t); a full join's unmatched inner
// rows follow in inner order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "executor/cmpitem.h"
#include "executor/mergejoin.h"
#include "executor/orderby.h"
#include "op_env.h"
#include "zp_raised.h"

namespace mergejoin_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemCell;
using ej_mock::MemRows;
constexpr Key N = std::nullopt;

// The sort operator, counting the rewinds its parent asks for.
class CountingSort : public OrderBy {
 public:
  using OrderBy::OrderBy;
  void rewind(char *ws) override {
    rewinds++;
    OrderBy::rewind(ws);
  }
  int rewinds = 0;
};

class MergeJoinTest : public op_env::OpEnv {
 protected:
  // The first ncols columns of in, sorted ascending on columns 0 and 1
  // (BIGINT), NULLs first or last, with the mark bitmap.
  CountingSort *sorted(MemRows *in, bool nulls_first, int ncols = 2) {
    auto *items = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem) * 2));
    cmp_item_set(&items[0], 0, 1, sys_dtypes[TID_I8], nulls_first);
    cmp_item_set(&items[1], 1, 1, sys_dtypes[TID_I8], nulls_first);
    items[0].next = &items[1];
    std::vector<Eval *> v = {col(in, 0), col(in, 1)};
    if (ncols > 2) v.push_back(col(in, 2, TID_CHAR));
    return make<CountingSort>(mc(), in, ncols, evals(v), items, 0, false, false, true, uint16_t{2}, uint16_t{0});
  }
  MjCmpFn *cmps(TypeID t) {
    auto *c = static_cast<MjCmpFn *>(mc_alloc0(mc(), sizeof(MjCmpFn)));
    c[0] = reinterpret_cast<MjCmpFn>(sys_dtypes[t]->compare);
    return c;
  }
  // SELECT o.k, o.t, i.k, i.t ... ON o.k = i.k.
  MergeJoin *join(JType jt, Scan *o, Scan *i, Eval *on = nullptr, Eval *post = nullptr) {
    return make<MergeJoin>(mc(), 4, evals({col(o, 0), col(o, 1), col(i, 0), col(i, 1)}), o, i, 1, evals({col(o, 0)}),
                           evals({col(i, 0)}), cmps(TID_I8), on, post, jt);
  }
  static MergeJoin::State *state_of(MergeJoin *j, char *ws) {
    return reinterpret_cast<MergeJoin::State *>(ws + j->ws_off);
  }
};

// The cases that share one shape: inputs (k, t) given unsorted, sorted by
// the sort operators (NULLs first or last), joined on k with an optional
// join filter i.t - o.t = 10 and post-join filter o.t <> 10 OR o.t IS NULL.
TEST_F(MergeJoinTest, JoinCases) {
  const Rows dup_o = {{2, 12}, {1, 11}, {1, 10}}, dup_i = {{3, 23}, {1, 21}, {1, 20}, {1, 22}};
  const Rows dup_pairs = {{1, 10, 1, 20}, {1, 10, 1, 21}, {1, 10, 1, 22},
                          {1, 11, 1, 20}, {1, 11, 1, 21}, {1, 11, 1, 22}};
  Rows dup_left = dup_pairs, dup_full = dup_pairs;
  dup_left.push_back({2, 12, N, N});
  dup_full.push_back({2, 12, N, N});
  dup_full.push_back({N, N, 3, 23});

  const Rows nul_o = {{3, 12}, {N, 13}, {1, 11}, {N, 10}}, nul_i = {{2, 23}, {N, 21}, {3, 24}, {1, 22}, {N, 20}};
  const Rows nul_pairs = {{1, 11, 1, 22}, {3, 12, 3, 24}};

  const Rows flt_o = {{2, 12}, {1, 15}, {1, 10}}, flt_i = {{2, 30}, {1, 21}, {1, 20}};

  struct Case {
    const char *what;
    JType jt;
    bool nulls_first;
    Rows outer, inner;
    bool filter, post;
    Rows want;
    int rewinds;
  } cases[] = {
      // Outer 1, 1, 2 against inner 1, 1, 1, 3: the run of 1 is read once
      // directly and once more after one rewind.
      {"dup inner", JT_INNER, false, dup_o, dup_i, false, false, dup_pairs, 1},
      {"dup left", JT_LEFT, false, dup_o, dup_i, false, false, dup_left, 1},
      {"dup full", JT_FULL, false, dup_o, dup_i, false, false, dup_full, 1},
      // NULL keys never join and the walk goes past them, at either end.
      {"nulls first inner", JT_INNER, true, nul_o, nul_i, false, false, nul_pairs, 0},
      {"nulls first left", JT_LEFT, true, nul_o, nul_i, false, false,
       {{N, 10, N, N}, {N, 13, N, N}, {1, 11, 1, 22}, {3, 12, 3, 24}}, 0},
      {"nulls first full", JT_FULL, true, nul_o, nul_i, false, false,
       {{N, 10, N, N}, {N, 13, N, N}, {1, 11, 1, 22}, {3, 12, 3, 24}, {N, N, N, 20}, {N, N, N, 21}, {N, N, 2, 23}}, 0},
      {"nulls last inner", JT_INNER, false, nul_o, nul_i, false, false, nul_pairs, 0},
      {"nulls last left", JT_LEFT, false, nul_o, nul_i, false, false,
       {{1, 11, 1, 22}, {3, 12, 3, 24}, {N, 10, N, N}, {N, 13, N, N}}, 0},
      {"nulls last full", JT_FULL, false, nul_o, nul_i, false, false,
       {{1, 11, 1, 22}, {3, 12, 3, 24}, {N, 10, N, N}, {N, 13, N, N}, {N, N, 2, 23}, {N, N, N, 20}, {N, N, N, 21}}, 0},
      // Empty inner, empty outer.
      {"empty inner, inner", JT_INNER, false, {{2, 11}, {1, 10}}, {}, false, false, {}, 0},
      {"empty inner, left", JT_LEFT, false, {{2, 11}, {1, 10}}, {}, false, false, {{1, 10, N, N}, {2, 11, N, N}}, 0},
      {"empty inner, full", JT_FULL, false, {{2, 11}, {1, 10}}, {}, false, false, {{1, 10, N, N}, {2, 11, N, N}}, 0},
      {"empty outer, left", JT_LEFT, false, {}, {{1, 20}}, false, false, {}, 0},
      {"empty outer, full", JT_FULL, false, {}, {{2, 21}, {1, 20}}, false, false, {{N, N, 1, 20}, {N, N, 2, 21}}, 0},
      // Unmatched inner rows before, between and after the matched ones.
      {"full, interleaved", JT_FULL, false, {{4, 11}, {2, 10}}, {{5, 24}, {3, 22}, {1, 20}, {4, 23}, {2, 21}}, false,
       false, {{2, 10, 2, 21}, {4, 11, 4, 23}, {N, N, 1, 20}, {N, N, 3, 22}, {N, N, 5, 24}}, 0},
      // Join filter i.t - o.t = 10: only (1,10)-(1,20) is accepted; outer
      // rows (1,15) (inside the rewound run) and (2,12) (the inner exhausted
      // within its run) come back NULL-extended once.
      {"filter inner", JT_INNER, false, flt_o, flt_i, true, false, {{1, 10, 1, 20}}, 1},
      {"filter left", JT_LEFT, false, flt_o, flt_i, true, false, {{1, 10, 1, 20}, {1, 15, N, N}, {2, 12, N, N}}, 1},
      {"filter full", JT_FULL, false, flt_o, flt_i, true, false,
       {{1, 10, 1, 20}, {1, 15, N, N}, {2, 12, N, N}, {N, N, 1, 21}, {N, N, 2, 30}}, 1},
      // The post-join filter drops the accepted pair: outer row (1,10) gets
      // no NULL-extended row and inner row (1,20) does not come back. An
      // inner join applies it to its pairs as well.
      {"post inner", JT_INNER, false, flt_o, flt_i, true, true, {}, 1},
      {"post left", JT_LEFT, false, flt_o, flt_i, true, true, {{1, 15, N, N}, {2, 12, N, N}}, 1},
      {"post full", JT_FULL, false, flt_o, flt_i, true, true,
       {{1, 15, N, N}, {2, 12, N, N}, {N, N, 1, 21}, {N, N, 2, 30}}, 1},
  };
  for (const Case &c : cases) {
    CountingSort *o = sorted(input(2, c.outer), c.nulls_first);
    CountingSort *i = sorted(input(2, c.inner), c.nulls_first);
    Eval *on = c.filter ? cmp("=", cmp("-", col(i, 1), col(o, 1)), ci8(10)) : nullptr;
    Eval *post = c.post ? make_bool_or(mc(), cmp("<>", col(o, 1), ci8(10)), make_isnul(mc(), col(o, 1))) : nullptr;
    EXPECT_EQ(drain(join(c.jt, o, i, on, post)), c.want) << c.what;
    EXPECT_EQ(i->rewinds, c.rewinds) << c.what;
  }
}

// Text keys longer than 8 bytes from an outer whose value cells are
// overwritten row by row: the run's keys must be the join's own copy, or
// outer row k2 would seem to continue the run of k1.
TEST_F(MergeJoinTest, RunKeysOutliveTheOuterRow) {
  auto row = [](const char *k, int64_t t) { return std::vector<MemCell>{ej_mock::cell_str(k), ej_mock::cell_i8(t)}; };
  const char *k1 = "merge-key-0001", *k2 = "merge-key-0002", *k3 = "merge-key-0003";
  MemRows *outer = input_cells(2, {row(k1, 10), row(k1, 11), row(k2, 12)});
  MemRows *in = input_cells(2, {row(k3, 22), row(k1, 21), row(k1, 20)});
  auto *item = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem) * 2));
  cmp_item_set(&item[0], 0, 1, sys_dtypes[TID_CHAR], false);
  cmp_item_set(&item[1], 1, 1, sys_dtypes[TID_I8], false);
  item[0].next = &item[1];
  auto *inner = make<CountingSort>(mc(), in, 2, evals({col(in, 0, TID_CHAR), col(in, 1)}), item, 0, false, false,
                                   false, uint16_t{2}, uint16_t{0});
  auto *j = make<MergeJoin>(mc(), 2, evals({col(outer, 1), col(inner, 1)}), outer, inner, 1,
                            evals({col(outer, 0, TID_CHAR)}), evals({col(inner, 0, TID_CHAR)}), cmps(TID_CHAR),
                            nullptr, nullptr, JT_LEFT);
  EXPECT_EQ(drain(j), (Rows{{10, 20}, {10, 21}, {11, 20}, {11, 21}, {12, N}}));
  EXPECT_EQ(inner->rewinds, 1);
}

// Both sorts spill to their run files (a 1 MiB share): 30,000 rows a side
// with keys 0 .. 9999 and 2% NULL, joined with the filter o.t < i.t under
// each join type, row for row equal to a reference that finds each outer
// row's partners by key lookup.
TEST_F(MergeJoinTest, SpilledWalkMatchesKeyLookup) {
  max_sga_once /= hash_mib_;
  std::mt19937 rng(11);
  auto make_side = [&](int64_t tag0) {
    std::vector<std::vector<MemCell>> cells;
    std::vector<std::pair<Key, int64_t>> rows;
    for (int n = 0; n < 30000; n++) {
      Key k = rng() % 50 == 0 ? N : Key{static_cast<int64_t>(rng() % 10000)};
      int64_t t = tag0 + static_cast<int64_t>(rng() % 1000000);
      cells.push_back({k ? ej_mock::cell_i8(*k) : ej_mock::cell_null(), ej_mock::cell_i8(t),
                       ej_mock::cell_str(std::string(40, 'p'))});
      rows.emplace_back(k, t);
    }
    // Sort order: key ascending with NULLs last, then tag.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
      if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
      return a < b;
    });
    return std::make_pair(std::move(cells), std::move(rows));
  };
  auto [ocells, orows] = make_side(0);
  auto [icells, irows] = make_side(500000);
  std::map<int64_t, std::vector<size_t>> by_key;
  for (size_t n = 0; n < irows.size(); n++)
    if (irows[n].first) by_key[*irows[n].first].push_back(n);
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL}) {
    Rows want;
    std::vector<bool> used(irows.size());
    for (const auto &[k, t] : orows) {
      bool any = false;
      if (k && by_key.count(*k))
        for (size_t n : by_key[*k])
          if (t < irows[n].second) {
            want.push_back({k, t, irows[n].first, irows[n].second});
            used[n] = any = true;
          }
      if (!any && jt != JT_INNER) want.push_back({k, t, N, N});
    }
    if (jt == JT_FULL)
      for (size_t n = 0; n < irows.size(); n++)
        if (!used[n]) want.push_back({N, N, irows[n].first, irows[n].second});
    CountingSort *o = sorted(input_cells(3, ocells), false, 3);
    CountingSort *i = sorted(input_cells(3, icells), false, 3);
    MergeJoin *j = join(jt, o, i, cmp("<", col(o, 1), col(i, 1)));
    char *ws = workspace();
    j->init(ws);
    ASSERT_TRUE(j->begin(ws));
    EXPECT_TRUE(reinterpret_cast<OrderBy::State *>(ws + i->ws_off)->sort->opts & SORT_SPILLED);
    Rows got = rest(j, ws);
    j->stop(ws);
    j->clean(ws);
    EXPECT_EQ(got.size(), want.size()) << jt;
    EXPECT_TRUE(got == want) << "join type " << jt;
    EXPECT_GT(i->rewinds, 1000);
  }
}

// A constant post-join filter that is FALSE or NULL: begin is false for
// every type before any input is begun; a constant FALSE join filter only
// for the inner join (a left join returns every outer row NULL-extended).
// A right join is not turned round: no rows.
TEST_F(MergeJoinTest, ConstantGuardsAndOtherTypes) {
  MemRows *o = input(2, {{1, 10}, {2, 11}});
  MemRows *i = input(2, {{1, 20}, {2, 21}});
  for (int b : {0, -1})
    for (JType jt : {JT_INNER, JT_LEFT, JT_FULL}) {
      MergeJoin *j = join(jt, o, i, nullptr, cbool(b));
      char *ws = workspace();
      j->init(ws);
      EXPECT_FALSE(j->begin(ws)) << jt;
      EXPECT_FALSE(j->next(ws));
      EXPECT_EQ(o->begins + i->begins, 0);
      j->stop(ws);
      j->clean(ws);
    }
  EXPECT_TRUE(drain(join(JT_INNER, o, i, cbool(0))).empty());
  EXPECT_EQ(drain(join(JT_LEFT, o, i, cbool(0))), (Rows{{1, 10, N, N}, {2, 11, N, N}}));
  EXPECT_EQ(drain(join(JT_INNER, o, i, cbool(1), cbool(1))), (Rows{{1, 10, 1, 20}, {2, 11, 2, 21}}));
  EXPECT_TRUE(drain(join(JT_RIGHT, o, i)).empty());
}

// begin again, without stop and after it, returns the same rows; a full
// join's second phase leaves no NULL outer columns behind.
TEST_F(MergeJoinTest, BegunAgain) {
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL}) {
    CountingSort *o = sorted(input(2, {{2, 12}, {1, 11}, {1, 10}, {4, 13}}), false);
    CountingSort *i = sorted(input(2, {{3, 23}, {1, 21}, {1, 20}, {2, 22}}), false);
    MergeJoin *j = join(jt, o, i);
    char *ws = workspace();
    j->init(ws);
    ASSERT_TRUE(j->begin(ws));
    Rows first = rest(j, ws);
    ASSERT_TRUE(j->begin(ws));
    EXPECT_EQ(rest(j, ws), first) << "second begin, join type " << jt;
    j->stop(ws);
    ASSERT_TRUE(j->begin(ws));
    EXPECT_EQ(rest(j, ws), first) << "begin after stop, join type " << jt;
    j->stop(ws);
    j->clean(ws);
  }
}

// Abort request 101 during next: the join stops itself (both inputs, its
// key arrays) and raises error 1 at level 4; another value is dropped.
TEST_F(MergeJoinTest, AbortDuringNext) {
  MemRows *o = input(2, {{1, 10}, {2, 11}, {3, 12}});
  MemRows *i = input(2, {{1, 20}, {2, 21}, {3, 22}});
  MergeJoin *j = join(JT_LEFT, o, i);
  char *ws = workspace();
  j->init(ws);
  ASSERT_TRUE(j->begin(ws));
  ASSERT_TRUE(j->next(ws));
  curr_thd()->abort_code = 7;
  EXPECT_TRUE(j->next(ws));
  EXPECT_EQ(curr_thd()->abort_code, 0);
  curr_thd()->abort_code = 101;
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { j->next(ws); }, &level), ERR_ABORT);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(o->stops, 1);
  EXPECT_EQ(i->stops, 1);
  EXPECT_EQ(state_of(j, ws)->okeys, nullptr);
  EXPECT_FALSE(j->next(ws)) << "stopped";
  j->stop(ws);
  j->clean(ws);
}

}  // namespace mergejoin_test
