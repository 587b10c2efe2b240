// The nested-loop join over in-memory inputs: every join type against rows
// computed by SQLite on the same data, the inner cache and its spill file at
// the 1000-row edge, rows too wide to cache, the outer-join rules (post-join
// filter, matched indicator, empty inputs, constant guards), a join begun
// again, the inner cache off, and the abort request.
#include <gtest/gtest.h>

#include <algorithm>

#include "executor/nestjoin.h"
#include "op_env.h"
#include "zp_raised.h"

namespace nestjoin_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemCell;
using ej_mock::MemRows;
constexpr Key N = std::nullopt;

Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

class NestJoinTest : public op_env::OpEnv {
 protected:
  // t1 (a, x) and t2 (b, y): NULLs and duplicates on both join columns.
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    t1_ = input(2, {{1, 10}, {3, 11}, {N, 12}, {3, 13}, {7, 14}});
    t2_ = input(2, {{2, 20}, {4, 21}, {N, 22}, {4, 23}, {0, 24}, {8, 25}});
  }
  // SELECT a, x, b, y with the given left and right inputs.
  NestJoin *join(JType jt, Scan *l, Scan *r, Eval *on, Eval *post = nullptr, bool cache = true) {
    return make<NestJoin>(mc(), 4, evals({col(t1_, 0), col(t1_, 1), col(t2_, 0), col(t2_, 1)}), l, r, on, post, jt,
                          cache, uint16_t{3}, uint16_t{1});
  }
  Eval *a_lt_b() { return cmp("<", col(t1_, 0), col(t2_, 0)); }
  static NestJoin::State *state_of(NestJoin *j, char *ws) {
    return reinterpret_cast<NestJoin::State *>(ws + j->ws_off);
  }
  MemRows *t1_ = nullptr;
  MemRows *t2_ = nullptr;
};

// t1.a < t2.b for each join type, equal as multisets to SQLite's answer for
// the same statement; a right join is the left join with the inputs
// exchanged, and the inner and left joins keep the outer's order.
TEST_F(NestJoinTest, JoinTypesMatchSqlite) {
  const Rows pairs = {{1, 10, 2, 20}, {1, 10, 4, 21}, {1, 10, 4, 23}, {1, 10, 8, 25},
                      {3, 11, 4, 21}, {3, 11, 4, 23}, {3, 11, 8, 25}, {3, 13, 4, 21},
                      {3, 13, 4, 23}, {3, 13, 8, 25}, {7, 14, 8, 25}};
  Rows left = pairs, full = pairs, right = pairs;
  left.push_back({N, 12, N, N});
  full.push_back({N, 12, N, N});
  for (Rows *r : {&full, &right}) {
    r->push_back({N, N, 0, 24});
    r->push_back({N, N, N, 22});
  }
  struct Case {
    JType jt;
    const Rows *want;
  } cases[] = {{JT_INNER, &pairs}, {JT_LEFT, &left}, {JT_FULL, &full}, {JT_RIGHT, &right}};
  for (const Case &c : cases) {
    NestJoin *j = join(c.jt, t1_, t2_, a_lt_b());
    Rows got = drain(j);
    EXPECT_EQ(sorted(got), sorted(*c.want)) << "join type " << c.jt;
    if (c.jt == JT_INNER || c.jt == JT_LEFT) {
      Rows keyed = got;
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const std::vector<Key> &p, const std::vector<Key> &q) { return p[1] < q[1]; });
      EXPECT_EQ(got, keyed) << "outer order";
    }
  }
  EXPECT_EQ(join(JT_RIGHT, t1_, t2_, a_lt_b())->outer, t2_);
  EXPECT_EQ(join(JT_RIGHT, t1_, t2_, a_lt_b())->jtype, JT_LEFT);
  // A cross join (no filter) is every pair, outer-major.
  Rows cross = drain(join(JT_INNER, t1_, t2_, nullptr));
  ASSERT_EQ(cross.size(), 30u);
  EXPECT_EQ(cross[7], (std::vector<Key>{3, 11, 4, 21}));
}

// The post-join filter after the join filter, as SQLite's WHERE over a left
// join: y <> 21 OR y IS NULL; the outer row 7, whose only partner is
// rejected by y <> 25, gets no NULL-extended row.
TEST_F(NestJoinTest, PostJoinFilterOfOuterJoins) {
  Eval *post = make_bool_or(mc(), cmp("<>", col(t2_, 1), ci8(21)), make_isnul(mc(), col(t2_, 1)));
  const Rows want = {{1, 10, 2, 20}, {1, 10, 4, 23}, {1, 10, 8, 25}, {3, 11, 4, 23}, {3, 11, 8, 25},
                     {3, 13, 4, 23}, {3, 13, 8, 25}, {7, 14, 8, 25}, {N, 12, N, N}};
  EXPECT_EQ(sorted(drain(join(JT_LEFT, t1_, t2_, a_lt_b(), post))), sorted(want));
  Rows got = drain(join(JT_LEFT, t1_, t2_, a_lt_b(), cmp("<>", col(t2_, 1), ci8(25))));
  for (const auto &r : got) EXPECT_NE(r[1], Key{14}) << "outer row 7 matched, its pair was rejected";
  // Full join: inner row 8 matched (join filter) though every pair with it
  // is rejected, so it does not come back in the second phase.
  Rows full = drain(join(JT_FULL, t1_, t2_, a_lt_b(), make_bool_or(mc(), cmp("<>", col(t2_, 1), ci8(25)),
                                                                      make_isnul(mc(), col(t2_, 1)))));
  for (const auto &r : full) EXPECT_NE(r[3], Key{25});
  EXPECT_EQ(std::count(full.begin(), full.end(), std::vector<Key>{N, N, 0, 24}), 1);
  // An inner join applies a non-constant post-join filter to every pair.
  Rows inner = drain(join(JT_INNER, t1_, t2_, a_lt_b(), cmp("<>", col(t2_, 1), ci8(25))));
  EXPECT_EQ(inner.size(), 7u);
}

// get_matched: after a left-join pair 1 the first time its inner row is
// returned and 2 later; 0 for a NULL-extended row; an inner join counts the
// partners of the current outer row.
TEST_F(NestJoinTest, MatchedIndicator) {
  MemRows *o = input(2, {{1, 1}, {1, 2}, {9, 3}});
  MemRows *i = input(2, {{1, 100}, {5, 101}});
  auto **t = evals({col(o, 1), col(i, 1)});
  NestJoin *j = make<NestJoin>(mc(), 2, t, o, i, cmp("=", col(o, 0), col(i, 0)), nullptr, JT_LEFT, true,
                               uint16_t{1}, uint16_t{0});
  char *ws = workspace();
  j->init(ws);
  ASSERT_TRUE(j->begin(ws));
  std::vector<std::pair<std::vector<Key>, uint32_t>> seen;
  while (j->next(ws)) seen.push_back({values_of(j, ws), j->get_matched()});
  j->stop(ws);
  j->clean(ws);
  std::vector<std::pair<std::vector<Key>, uint32_t>> want = {
      {{1, 100}, 1}, {{2, 100}, 2}, {{3, N}, 0}};
  EXPECT_EQ(seen, want);

  NestJoin *k = make<NestJoin>(mc(), 2, evals({col(o, 1), col(i, 1)}), o, i, nullptr, nullptr, JT_INNER, true,
                               uint16_t{1}, uint16_t{0});
  ws = workspace();
  k->init(ws);
  ASSERT_TRUE(k->begin(ws));
  std::vector<uint32_t> m;
  while (k->next(ws)) m.push_back(k->get_matched());
  k->stop(ws);
  k->clean(ws);
  EXPECT_EQ(m, (std::vector<uint32_t>{1, 2, 1, 2, 1, 2}));

  // Without the inner cache a left-join pair still reads as matched (MERGE
  // tells its matched rows from its NULL-extended ones this way).
  NestJoin *n = make<NestJoin>(mc(), 2, evals({col(o, 1), col(i, 1)}), o, i, cmp("=", col(o, 0), col(i, 0)), nullptr,
                               JT_LEFT, false, uint16_t{1}, uint16_t{0});
  ws = workspace();
  n->init(ws);
  ASSERT_TRUE(n->begin(ws));
  seen.clear();
  while (n->next(ws)) seen.push_back({values_of(n, ws), n->get_matched()});
  n->stop(ws);
  n->clean(ws);
  want = {{{1, 100}, 1}, {{2, 100}, 1}, {{3, N}, 0}};
  EXPECT_EQ(seen, want);
}

// Empty inputs and the constant guards.
TEST_F(NestJoinTest, EmptyInputsAndConstantGuards) {
  MemRows *none1 = input(2, {});
  MemRows *none2 = input(2, {});
  auto j2 = [&](JType jt, Scan *l, Scan *r, Eval *on, Eval *post) {
    return make<NestJoin>(mc(), 4, evals({col(l, 0), col(l, 1), col(r, 0), col(r, 1)}), l, r, on, post, jt, true,
                          uint16_t{1}, uint16_t{0});
  };
  // Empty outer: only the full join returns rows, each inner row once.
  EXPECT_TRUE(drain(j2(JT_INNER, none1, t2_, nullptr, nullptr)).empty());
  EXPECT_TRUE(drain(j2(JT_LEFT, none1, t2_, nullptr, nullptr)).empty());
  Rows full = drain(j2(JT_FULL, none1, t2_, nullptr, nullptr));
  EXPECT_EQ(full, (Rows{{N, N, 2, 20}, {N, N, 4, 21}, {N, N, N, 22}, {N, N, 4, 23}, {N, N, 0, 24}, {N, N, 8, 25}}));
  // Empty inner: the left join returns each outer row once.
  EXPECT_TRUE(drain(j2(JT_INNER, t1_, none2, nullptr, nullptr)).empty());
  EXPECT_EQ(drain(j2(JT_LEFT, t1_, none2, nullptr, nullptr)),
            (Rows{{1, 10, N, N}, {3, 11, N, N}, {N, 12, N, N}, {3, 13, N, N}, {7, 14, N, N}}));
  // A constant post-join filter that is FALSE or NULL: begin is false for
  // every type, before any input is begun; a constant FALSE join filter
  // only for the inner join.
  for (int b : {0, -1}) {
    for (JType jt : {JT_INNER, JT_LEFT, JT_FULL}) {
      int before = t1_->begins + t2_->begins;
      NestJoin *j = join(jt, t1_, t2_, nullptr, cbool(b));
      char *ws = workspace();
      j->init(ws);
      EXPECT_FALSE(j->begin(ws)) << jt;
      EXPECT_FALSE(j->next(ws));
      EXPECT_EQ(t1_->begins + t2_->begins, before);
      j->stop(ws);
      j->clean(ws);
    }
  }
  EXPECT_TRUE(drain(join(JT_INNER, t1_, t2_, cbool(0))).empty());
  EXPECT_EQ(drain(join(JT_LEFT, t1_, t2_, cbool(0))).size(), 5u);
  EXPECT_EQ(drain(join(JT_FULL, t1_, t2_, cbool(0))).size(), 11u);
  EXPECT_EQ(drain(join(JT_INNER, t1_, t2_, cbool(1), cbool(1))).size(), 30u);
}

// Exactly 1000 inner rows stay in memory; the 1001st goes to the spill
// file; every pass returns the inner rows in the order they were cached.
TEST_F(NestJoinTest, InnerCacheAndSpillFile) {
  for (int n : {1000, 1001, 2600}) {
    Rows in;
    for (int k = 0; k < n; k++) in.push_back({k, k * 7});
    MemRows *inner = input(2, in);
    MemRows *outer = input(1, {{1}, {2}, {3}});
    NestJoin *j = make<NestJoin>(mc(), 3, evals({col(outer, 0), col(inner, 0), col(inner, 1)}), outer, inner,
                                 nullptr, nullptr, JT_INNER, true, uint16_t{1}, uint16_t{0});
    char *ws = workspace();
    j->init(ws);
    ASSERT_TRUE(j->begin(ws));
    NestJoin::State *s = state_of(j, ws);
    EXPECT_EQ(s->cache.count, std::min(n, 1000));
    EXPECT_EQ(s->spill != nullptr, n > 1000) << n;
    EXPECT_EQ(inner->stops, 1) << "the inner is stopped once cached";
    Rows got = rest(j, ws);
    ASSERT_EQ(got.size(), static_cast<size_t>(3 * n));
    bool in_order = true;
    for (int p = 0; p < 3; p++)
      for (int k = 0; k < n; k++) {
        const auto &r = got[static_cast<size_t>(p * n + k)];
        in_order = in_order && r == std::vector<Key>{p + 1, k, k * 7};
      }
    EXPECT_TRUE(in_order) << n;
    EXPECT_EQ(inner->begins, 1) << "read once per execution";
    j->stop(ws);
    EXPECT_EQ(s->cache.count, 0);
    EXPECT_EQ(s->spill, nullptr);
    j->clean(ws);
  }
}

// A cached row of 2048 values raises 1300, one of 60000 bytes 230, both in
// begin.
TEST_F(NestJoinTest, RowsTooWideToCache) {
  struct Case {
    int ncols;
    size_t bytes;
    int err;
  } cases[] = {{2048, 0, ERR_5271}, {1, 60000, ERR_REC_LEN}};
  for (const Case &c : cases) {
    std::vector<MemCell> row(static_cast<size_t>(c.ncols), ej_mock::cell_i8(1));
    if (c.bytes) row[0] = ej_mock::cell_str(std::string(c.bytes, 'w'));
    MemRows *inner = input_cells(c.ncols, {row});
    MemRows *outer = input(1, {{1}});
    NestJoin *j = make<NestJoin>(mc(), 1, evals({col(outer, 0)}), outer, inner, nullptr, nullptr, JT_INNER, true,
                                 uint16_t{1}, uint16_t{0});
    char *ws = workspace();
    j->init(ws);
    EXPECT_EQ(zp_test::raised([&] { j->begin(ws); }), c.err);
    j->stop(ws);
    EXPECT_EQ(inner->stops, 1) << "stop ends an inner interrupted while caching";
    j->clean(ws);
  }
}

// begin again, after stop or without it, returns the same rows once; a full
// join begun again clears the outer's no-row flag of its second phase.
TEST_F(NestJoinTest, BegunAgain) {
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL}) {
    NestJoin *j = join(jt, t1_, t2_, a_lt_b());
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

// With the inner cache off the inner is begun for every outer row; the
// results equal the cached join's. An inner whose begin fails for an outer
// row gives that row its NULL-extended row in a left join.
TEST_F(NestJoinTest, InnerCacheOff) {
  for (JType jt : {JT_INNER, JT_LEFT}) {
    Rows cached = drain(join(jt, t1_, t2_, a_lt_b()));
    int before = t2_->begins;
    Rows plain = drain(join(jt, t1_, t2_, a_lt_b(), nullptr, false));
    EXPECT_EQ(plain, cached) << jt;
    EXPECT_EQ(t2_->begins - before, 5);
  }
  t2_->begin_false = true;
  EXPECT_EQ(drain(join(JT_LEFT, t1_, t2_, a_lt_b(), nullptr, false)).size(), 5u);
  EXPECT_TRUE(drain(join(JT_INNER, t1_, t2_, a_lt_b(), nullptr, false)).empty());
  EXPECT_FALSE(drain(join(JT_FULL, t1_, t2_, a_lt_b(), nullptr, true)).empty());
}

// Abort request 101 during next: the join stops itself (both inputs) and
// raises error 1 at level 4; another value is dropped.
TEST_F(NestJoinTest, AbortDuringNext) {
  NestJoin *j = join(JT_LEFT, t1_, t2_, a_lt_b());
  char *ws = workspace();
  j->init(ws);
  ASSERT_TRUE(j->begin(ws));
  ASSERT_TRUE(j->next(ws));
  curr_thd()->abort_code = 7;
  EXPECT_TRUE(j->next(ws));
  EXPECT_EQ(curr_thd()->abort_code, 0);
  curr_thd()->abort_code = 101;
  int stops = t1_->stops;
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { j->next(ws); }, &level), ERR_ABORT);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(t1_->stops, stops + 1);
  EXPECT_EQ(state_of(j, ws)->cache.count, 0);
  j->clean(ws);
}

}  // namespace nestjoin_test
