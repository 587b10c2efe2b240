// The hash sub-link join over in-memory inputs: its rows against the
// sub-link expression's keyed (correlated) and hashed (NOT IN / IN) answers
// on the same rows, for every kind and operator, both directions, in memory
// and spilled; the direction rule, the NOT IN and too-many-rows cases, the
// life cycle (begin after stop, constant filter, abort) and the parallel
// run's requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "executor/expr_eval.h"
#include "executor/hashlink.h"
#include "executor/prun.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "op_env.h"
#include "parser/eval_nodes.h"

namespace hashlink_test {

using ej_mock::MemRows;
using op_env::Key;
using op_env::Rows;

const Key N = std::nullopt;

int hl_cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The outcome of one run: the outer rows returned (sorted), or the error.
struct Outcome {
  Rows rows;
  int error = 0;
  bool operator==(const Outcome &o) const { return error == o.error && (error != 0 || rows == o.rows); }
};
std::string show(const Outcome &o) {
  if (o.error) return "error " + std::to_string(o.error);
  std::string s = std::to_string(o.rows.size()) + " rows: ";
  for (const auto &r : o.rows) {
    if (r[0] && *r[0] >= 10000) continue;  // padding
    s += "(";
    for (const Key &k : r) s += (k ? std::to_string(*k) : "N") + ",";
    s += ")";
  }
  return s;
}

class HashLinkTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    saved_once_ = max_sga_once;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    OpEnv::TearDown();
  }

  SubLkCmp *cmp_fns(int n) {
    auto *a = static_cast<SubLkCmp *>(mc_alloc0(mc(), sizeof(SubLkCmp) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = hl_cmp_i8;
    return a;
  }
  int32_t *seq(int n, int from) {
    auto *a = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = from + i;
    return a;
  }
  int32_t *i8_types(int n) {
    auto *a = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = TID_I8;
    return a;
  }

  // The join over outer rows (k, x1, x2) and sub-query rows (k, y1, y2):
  // correlated on k = k with the compare keys x1.. against y1.. (nl of
  // them); with same_keys uncorrelated, the compare keys as hash keys.
  HashLink *link(SubLkT kind, ROp op, int nl, bool same_keys, MemRows *o, MemRows *s, Eval *filter = nullptr) {
    std::vector<Eval *> left;
    for (int i = 0; i < nl; i++) left.push_back(col(o, 1 + i));
    Eval **le = evals(left);
    return make<HashLink>(mc(), kind, op, o, s, nl, le, seq(nl, 1), i8_types(nl), cmp_fns(nl), same_keys,
                          same_keys ? nl : 1, same_keys ? le : evals({col(o, 0)}), filter, nullptr, 0, SLK_KEYED,
                          static_cast<uint16_t>(5), static_cast<uint16_t>(1));
  }

  // The sub-link expression's answer for each outer row, evaluated as the
  // filter form would: keyed on k, or hashed on the compare keys.
  Outcome reference(SubLkT kind, ROp op, int nl, bool same_keys, MemRows *o, MemRows *s) {
    std::vector<Eval *> left;
    for (int i = 0; i < nl; i++) left.push_back(col(o, 1 + i));
    SubLk *sl = make_sublink(mc(), kind, op, evals(left), cols(s, 3), cmp_fns(nl), nl, 3, s, !same_keys, 0,
                             same_keys ? SLK_HASH : SLK_KEYED);
    sl->type = TID_BOOL;
    sl->col_count = nl;
    sl->col_map = seq(nl, 1);
    if (same_keys) {
      sl->key_count = nl;
      sl->key_cmp = sl->left_cmp;
    } else {
      sl->key_count = 1;
      sl->key_exprs = evals({col(o, 0)});
      sl->key_cmp = cmp_fns(1);
    }
    char *ws = workspace();
    Outcome out;
    o->init(ws);
    try {
      if (o->begin(ws))
        while (o->next(ws)) {
          ZPVar r{};
          exec_compute_expr(reinterpret_cast<Eval *>(sl), &r, ws);
          if (!var_is_null(&r) && static_cast<int8_t>(var_data(&r)[0]) > 0) out.rows.push_back(values_of(o, ws));
          var_free(&r);
        }
    } catch (const ZPEx &e) {
      out.error = e.number;
    }
    o->stop(ws);
    o->clean(ws);
    std::sort(out.rows.begin(), out.rows.end());
    return out;
  }

  // One whole execution of the join; parti_mode receives whether it spilled.
  Outcome run(HashLink *h, int *parti_mode = nullptr) {
    char *ws = workspace();
    Outcome out;
    h->init(ws);
    try {
      if (h->begin(ws)) {
        if (parti_mode) *parti_mode = h->hl_state(ws)->parti_mode;
        out.rows = rest(h, ws);
      }
    } catch (const ZPEx &e) {
      out.error = e.number;
    }
    h->stop(ws);
    h->clean(ws);
    std::sort(out.rows.begin(), out.rows.end());
    return out;
  }

  int saved_once_ = 0;
};

struct Fixture {
  const char *name;
  Rows outer, sub;
};

// Outer rows with NULL keys and compare values, duplicates; sub-query rows
// with several matches per key, NULLs in keys and compare columns.
const Rows kOuter = {{1, 5, 5}, {1, 3, N}, {2, N, N}, {2, 7, 1}, {3, 4, 4}, {N, 5, 5}, {4, 1, 2}, {1, 5, 5}, {6, 9, 9}};
const std::vector<Fixture> kFixtures = {
    {"several matches", kOuter,
     {{1, 5, 5}, {1, 2, N}, {2, 7, 1}, {2, 7, 1}, {3, N, 4}, {N, 5, 5}, {5, 1, 1}, {4, 1, 2}, {4, 0, 3}}},
    {"one match per key", kOuter, {{1, 5, 6}, {2, 7, 1}, {3, 4, 4}, {4, N, 2}, {7, 1, 1}}},
    {"a row of NULLs", kOuter, {{1, N, N}, {2, 7, 1}, {3, 3, 9}}},
    {"partial NULLs only", {{1, 5, 5}, {2, 1, N}, {3, N, N}, {4, 3, 4}, {5, 2, 5}}, {{1, 1, N}, {3, N, 5}}},
    {"empty sub-query", kOuter, {}},
    {"empty outer", {}, kOuter},
};

struct KindOp {
  SubLkT kind;
  ROp op;
  int nl;
  bool same_keys;
};

std::vector<KindOp> kind_ops() {
  std::vector<KindOp> v;
  for (SubLkT k : {SUBLK_EXISTS, SUBLK_EXISTS_ONE, SUBLK_NOT_EXISTS, SUBLK_UNIQUE}) v.push_back({k, ROP_NONE, 0, false});
  for (ROp op : {ROP_EQ, ROP_GT, ROP_LT, ROP_GE, ROP_LE, ROP_NE}) {
    for (int nl : {1, 2}) {
      v.push_back({SUBLK_ALL, op, nl, false});
      v.push_back({SUBLK_ANY, op, nl, false});
      v.push_back({SUBLK_ROW, op, nl, false});
    }
    v.push_back({SUBLK_COMPARE, op, 1, false});
  }
  for (int nl : {1, 2}) {
    v.push_back({SUBLK_ALL, ROP_NE, nl, true});  // NOT IN
    v.push_back({SUBLK_ANY, ROP_EQ, nl, true});  // IN
  }
  return v;
}

// Rows of k from..from+n-1 whose compare values equal k: nothing else in
// the fixtures shares their keys or values. Without n, enough rows to
// overflow the store's arena and a quota of kQuota blocks, while a quarter
// of them still fits the quota when a partition is loaded (two compare
// keys hash into few of the partitions).
constexpr int kQuota = 8;
Rows padding(int64_t from, int n = 0) {
  if (n == 0) {
    int bs = 0;
    get_sga_mem_info(nullptr, nullptr, nullptr, &bs);
    n = HASH_SMALL_ROWS + kQuota * bs / 40 + 500;
  }
  Rows r;
  for (int64_t i = 0; i < n; i++) r.push_back({from + i, from + i, from + 3 * i + 1});
  return r;
}

// Every kind and operator, in both directions, in memory and spilled (a
// quota of a few blocks, both inputs padded past the store's arena with rows
// that meet nothing), gives the rows the sub-link expression holds TRUE on,
// or its error.
TEST_F(HashLinkTest, EveryKindAndOperatorMatchesTheSubLinkExpression) {
  for (bool spill : {false, true}) {
    for (const Fixture &f : kFixtures) {
      Rows outer = f.outer, sub = f.sub;
      if (spill) {
        Rows po = padding(1000000), ps = padding(10000);
        outer.insert(outer.end(), po.begin(), po.end());
        sub.insert(sub.end(), ps.begin(), ps.end());
      }
      // The inputs serve every run of this fixture.
      WsBuild wb;
      MemRows *o = input(3, outer), *s = input(3, sub);
      for (const KindOp &ko : kind_ops()) {
        max_sga_once = saved_once_;
        const Outcome want = reference(ko.kind, ko.op, ko.nl, ko.same_keys, o, s);
        for (int dir : {0, 1}) {
          SCOPED_TRACE(std::string(f.name) + (spill ? " spilled" : "") + " kind " + std::to_string(ko.kind) +
                       " op " + std::to_string(ko.op) + " keys " + std::to_string(ko.nl) +
                       (ko.same_keys ? " hashed" : " keyed") + " dir " + std::to_string(dir));
          HashLink *h = link(ko.kind, ko.op, ko.nl, ko.same_keys, o, s);
          h->dir = dir;
          max_sga_once = spill ? kQuota : saved_once_;
          int pm = -1;
          const Outcome got = run(h, &pm);
          max_sga_once = saved_once_;
          EXPECT_EQ(got, want) << "got " << show(got) << "\nwant " << show(want);
          if (spill && pm >= 0) {
            EXPECT_EQ(pm, 1);
          }
        }
      }
    }
  }
}

// The cases spelled out: NULL correlation keys are an empty matching set in
// both directions; NOT IN decides rows with NULLs by the row comparison.
TEST_F(HashLinkTest, HandComputedCases) {
  const struct {
    const char *name;
    SubLkT kind;
    ROp op;
    int nl;
    bool same_keys;
    Rows outer, sub, want;
    int error;
  } cases[] = {
      {"NOT IN over 1, 2, NULL", SUBLK_ALL, ROP_NE, 1, true, {{0, 1, 0}, {0, 3, 0}, {0, N, 0}},
       {{0, 1, 0}, {0, 2, 0}, {0, N, 0}}, {}, 0},
      {"NOT IN over 1, 2", SUBLK_ALL, ROP_NE, 1, true, {{0, 2, 0}, {0, 3, 0}}, {{0, 1, 0}, {0, 2, 0}}, {{0, 3, 0}},
       0},
      {"NULL NOT IN no row", SUBLK_ALL, ROP_NE, 1, true, {{0, N, 0}}, {}, {{0, N, 0}}, 0},
      {"NULL NOT IN some row", SUBLK_ALL, ROP_NE, 1, true, {{0, N, 0}}, {{0, 4, 0}}, {}, 0},
      // (a, b) NOT IN {(1, NULL), (3, 4)} and NOT IN {(3, 4)}.
      {"pairs NOT IN with a NULL", SUBLK_ALL, ROP_NE, 2, true, {{0, 1, 5}, {0, 2, 5}, {0, 1, N}, {0, N, N}},
       {{0, 1, N}, {0, 3, 4}}, {{0, 2, 5}}, 0},
      {"pairs NOT IN", SUBLK_ALL, ROP_NE, 2, true, {{0, 1, 5}, {0, 2, 5}, {0, 1, N}, {0, N, N}}, {{0, 3, 4}},
       {{0, 1, 5}, {0, 1, N}, {0, 2, 5}}, 0},
      {"EXISTS drops a NULL key", SUBLK_EXISTS, ROP_NONE, 0, false, {{N, 1, 1}, {1, 1, 1}}, {{1, 0, 0}},
       {{1, 1, 1}}, 0},
      {"NOT EXISTS keeps a NULL key", SUBLK_NOT_EXISTS, ROP_NONE, 0, false, {{N, 1, 1}, {1, 1, 1}}, {{1, 0, 0}},
       {{N, 1, 1}}, 0},
      {"> ALL keeps a NULL key", SUBLK_ALL, ROP_GT, 1, false, {{N, 1, 1}, {1, 1, 1}}, {{1, 0, 0}},
       {{N, 1, 1}, {1, 1, 1}}, 0},
      {"> ALL with a NULL match", SUBLK_ALL, ROP_GT, 1, false, {{1, 9, 0}}, {{1, 0, 0}, {1, N, 0}}, {}, 0},
      {"> ALL unmatched, NULL x", SUBLK_ALL, ROP_GT, 1, false, {{1, N, 0}}, {{2, 0, 0}}, {{1, N, 0}}, 0},
      {"> ANY over a NULL only", SUBLK_ANY, ROP_GT, 1, false, {{1, 9, 0}}, {{1, N, 0}}, {}, 0},
      {"IN with duplicates, once", SUBLK_ANY, ROP_EQ, 1, false, {{1, 2, 0}}, {{1, 2, 0}, {1, 2, 0}}, {{1, 2, 0}},
       0},
      {"EXISTS one, two matches", SUBLK_EXISTS_ONE, ROP_NONE, 0, false, {{1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}, {},
       ERR_SUBQ_CANDIDATES},
      {"row, two matches", SUBLK_ROW, ROP_EQ, 1, false, {{1, 3, 0}}, {{1, 3, 0}, {1, 4, 0}}, {},
       ERR_SUBQ_CANDIDATES},
      {"compare, one of two holds", SUBLK_COMPARE, ROP_EQ, 1, false, {{1, 3, 0}}, {{1, 3, 0}, {1, 4, 0}},
       {{1, 3, 0}}, 0},
      {"compare, both hold", SUBLK_COMPARE, ROP_GE, 1, false, {{1, 5, 0}}, {{1, 3, 0}, {1, 4, 0}}, {},
       ERR_SUBQ_CANDIDATES},
      {"UNIQUE, 0 1 2 matches", SUBLK_UNIQUE, ROP_NONE, 0, false, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
       {{2, 0, 0}, {3, 0, 0}, {3, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}, 0},
      {"row comparison, no compare keys", SUBLK_ROW, ROP_EQ, 0, false, {{1, 0, 0}}, {{1, 7, 7}}, {{1, 0, 0}}, 0},
      {"<> with no compare keys", SUBLK_ROW, ROP_NE, 0, false, {{1, 0, 0}}, {{1, 7, 7}}, {}, 0},
  };
  for (const auto &c : cases) {
    for (bool spill : {false, true}) {
      for (int dir : {0, 1}) {
        SCOPED_TRACE(std::string(c.name) + " dir " + std::to_string(dir) + (spill ? " spilled" : ""));
        WsBuild wb;
        Rows outer = c.outer, sub = c.sub;
        if (spill) {
          Rows po = padding(1000000), ps = padding(10000);
          outer.insert(outer.end(), po.begin(), po.end());
          sub.insert(sub.end(), ps.begin(), ps.end());
        }
        HashLink *h = link(c.kind, c.op, c.nl, c.same_keys, input(3, outer), input(3, sub));
        h->dir = dir;
        max_sga_once = spill ? kQuota : saved_once_;
        Outcome got = run(h);
        max_sga_once = saved_once_;
        if (c.error) {
          EXPECT_EQ(got.error, c.error);
          continue;
        }
        ASSERT_EQ(got.error, 0);
        // Padding outer rows meet no sub-query row: they are returned when
        // the sub-link holds over an empty matching set, unless NOT IN
        // returns nothing for a sub-query row of NULLs. Under NOT IN an
        // outer row whose compare values are all NULL held only over an
        // empty sub-query, which the padding ends.
        Rows want;
        const auto all_null = [&](const std::vector<Key> &r) {
          for (int i = 1; i <= c.nl; i++)
            if (r[static_cast<size_t>(i)]) return false;
          return true;
        };
        const bool not_in = c.same_keys && c.kind == SUBLK_ALL;
        for (const auto &r : c.want)
          if (!spill || !not_in || !all_null(r)) want.push_back(r);
        if (spill) {
          bool none = false;
          for (const auto &r : c.sub) none = none || (not_in && all_null(r));
          if (!none && (c.kind == SUBLK_NOT_EXISTS || c.kind == SUBLK_ALL || c.kind == SUBLK_UNIQUE))
            for (const auto &r : padding(1000000)) want.push_back(r);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got.rows, want);
      }
    }
  }
}

TEST_F(HashLinkTest, DirectionFollowsTheEstimates) {
  const struct {
    double sub_rows, outer_rows;
    int dir;
  } cases[] = {{150, 100, 0}, {151, 100, 1}, {std::nan(""), 100, 0}, {151, std::nan(""), 0}};
  for (const auto &c : cases) {
    MemRows *o = input(3, {}), *s = input(3, {});
    o->est_rows = c.outer_rows;
    s->est_rows = c.sub_rows;
    EXPECT_EQ(link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s)->dir, c.dir) << c.sub_rows << " vs " << c.outer_rows;
  }
}

// begin after stop builds again; a constant filter that is not TRUE ends
// begin before either input is read; the output after the last row is all
// NULL; an abort request 101 stops the join and raises error 1.
TEST_F(HashLinkTest, LifeCycle) {
  for (int dir : {0, 1}) {
    SCOPED_TRACE("dir " + std::to_string(dir));
    {
      MemRows *o = input(3, {{1, 0, 0}, {2, 0, 0}}), *s = input(3, {{2, 0, 0}});
      HashLink *h = link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s);
      h->dir = dir;
      char *ws = workspace();
      h->init(ws);
      for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(h->begin(ws));
        EXPECT_EQ(rest(h, ws), (Rows{{2, 0, 0}}));
        EXPECT_EQ(values_of(h, ws), (std::vector<Key>{N, N, N}));
        h->stop(ws);
      }
      EXPECT_EQ(s->begins, 2);
      EXPECT_EQ(o->begins, 2);
      h->clean(ws);
    }
    for (int b : {0, -1}) {
      MemRows *o = input(3, {{1, 0, 0}}), *s = input(3, {{1, 0, 0}});
      HashLink *h = link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s, cbool(b));
      h->dir = dir;
      char *ws = workspace();
      h->init(ws);
      EXPECT_FALSE(h->begin(ws));
      EXPECT_FALSE(h->next(ws));
      EXPECT_EQ(o->begins + s->begins, 0);
      h->stop(ws);
      h->clean(ws);
    }
    {
      MemRows *o = input(3, {{1, 0, 0}, {2, 0, 0}}), *s = input(3, {{1, 0, 0}, {2, 0, 0}});
      HashLink *h = link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s);
      h->dir = dir;
      char *ws = workspace();
      h->init(ws);
      ASSERT_TRUE(h->begin(ws));
      curr_thd()->abort_code = 101;
      int err = 0;
      try {
        h->next(ws);
      } catch (const ZPEx &e) {
        err = e.number;
      }
      EXPECT_EQ(err, ERR_ABORT);
      EXPECT_EQ(h->hl_state(ws)->prepared, 0) << "the join stopped itself";
      h->clean(ws);
    }
  }
}

// Text keys that differ in case hash alike and compare equal under the
// default collation (which ignores case), so they match in both
// directions; a byte comparison would miss them.
TEST_F(HashLinkTest, KeysMatchByTheirTypesCompare) {
  using ej_mock::cell_i8;
  using ej_mock::cell_str;
  for (int dir : {0, 1}) {
    SCOPED_TRACE("dir " + std::to_string(dir));
    MemRows *o = input_cells(3, {{cell_str("abc"), cell_i8(1), cell_i8(0)}, {cell_str("xyz"), cell_i8(2), cell_i8(0)}});
    MemRows *s = input_cells(3, {{cell_str("ABC"), cell_i8(0), cell_i8(0)}});
    HashLink *h = make<HashLink>(mc(), SUBLK_EXISTS, ROP_NONE, o, s, 0, evals({}), seq(0, 1), i8_types(0),
                                 cmp_fns(0), false, 1, evals({col(o, 0, TID_CHAR)}), nullptr, nullptr, 0, SLK_KEYED,
                                 static_cast<uint16_t>(5), static_cast<uint16_t>(1));
    h->dir = dir;
    char *ws = workspace();
    h->init(ws);
    ASSERT_TRUE(h->begin(ws));
    std::vector<int64_t> got;
    while (h->next(ws)) {
      int64_t x = 0;
      std::memcpy(&x, var_data(&op_values(h, ws)[1]), 8);
      got.push_back(x);
    }
    h->stop(ws);
    h->clean(ws);
    EXPECT_EQ(got, std::vector<int64_t>{1});
  }
}

// An input whose value array appears with its first row (as a table scan
// points its values at the storage scan's): the join's outputs follow it.
class LateValuesRows : public MemRows {
 public:
  using MemRows::MemRows;
  bool begin(char *ws) override {
    State *s = state<State>(ws);
    values_free(s->values, target_num);
    return MemRows::begin(ws);
  }
  bool next(char *ws) override {
    State *s = state<State>(ws);
    if (!s->values) s->values = values_alloc(target_num);
    return MemRows::next(ws);
  }
};

TEST_F(HashLinkTest, OutputsFollowAnInputsLateValues) {
  for (int dir : {0, 1}) {
    LateValuesRows o(3, {{ej_mock::cell_i8(1), ej_mock::cell_i8(7), ej_mock::cell_i8(0)}});
    MemRows *s = input(3, {{1, 0, 0}});
    HashLink *h = link(SUBLK_EXISTS, ROP_NONE, 0, false, &o, s);
    h->dir = dir;
    EXPECT_EQ(run(h).rows, (Rows{{1, 7, 0}})) << "dir " << dir;
  }
}

// A filter on the outer rows is applied to every returned row.
TEST_F(HashLinkTest, FilterOnReturnedRows) {
  for (int dir : {0, 1}) {
    MemRows *o = input(3, {{1, 1, 0}, {1, 2, 0}, {2, 3, 0}}), *s = input(3, {{1, 0, 0}});
    HashLink *h = link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s, cmp(">", col(o, 1), ci8(1)));
    h->dir = dir;
    EXPECT_EQ(run(h).rows, (Rows{{1, 2, 0}})) << "dir " << dir;
  }
}

// The parallel run: the sub-query input by the hash of its key columns
// (NOT IN: every row to every worker), the outer input by the hash keys,
// one worker request carrying the settings, one producer per PE.
TEST_F(HashLinkTest, ParallelRun) {
  PE pes[4] = {{1, 0}, {2, 0}, {3, 1}, {4, 0}};
  for (bool not_in : {false, true}) {
    SCOPED_TRACE(not_in ? "NOT IN" : "EXISTS");
    MemRows *o = input(3, {}), *s = input(3, {});
    o->producers = 3;
    s->producers = 2;
    HashLink *h = not_in ? link(SUBLK_ALL, ROP_NE, 1, true, o, s) : link(SUBLK_EXISTS, ROP_NONE, 0, false, o, s);
    char *ws = workspace();
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(h->run(ws, 42, 4, pes, 9, PE{7, 0}, 3, 0, nullptr, start, &producers), 4);
    ASSERT_EQ(s->runs.size(), 1u);
    EXPECT_EQ(s->runs[0].mode, not_in ? DIST_ALL_HASH : DIST_KEY_HASH);
    EXPECT_EQ(s->runs[0].parent_step, 5u);
    ASSERT_EQ(s->runs[0].key_num, 1);
    // The sub-query's key column: the compare column under NOT IN, else
    // the leading one.
    ASSERT_EQ(s->runs[0].keys[0]->tag, T_EvScanData);
    const auto *sk = reinterpret_cast<const EvScanData *>(s->runs[0].keys[0]);
    EXPECT_EQ(sk->scan, s);
    EXPECT_EQ(sk->col_no, not_in ? 1 : 0);
    ASSERT_EQ(o->runs.size(), 1u);
    EXPECT_EQ(o->runs[0].mode, DIST_KEY_HASH);
    EXPECT_EQ(o->runs[0].key_num, 1);
    EXPECT_EQ(o->runs[0].keys, not_in ? h->left_exprs : h->key_exprs);
    ASSERT_EQ(rec.calls.size(), 1u);
    const ej_mock::EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "rmc_cre_hashlink_ej");
    EXPECT_EQ(c.req.step, 5);
    EXPECT_EQ(c.req.parent_step, 9);
    EXPECT_EQ(c.req.mode, 3);
    EXPECT_EQ(c.pes.size(), 4u);
    EXPECT_EQ(c.num("kind"), not_in ? SUBLK_ALL : SUBLK_EXISTS);
    EXPECT_EQ(c.num("same_keys"), not_in ? 1 : 0);
    EXPECT_EQ(c.num("outer_producers"), 3);
    EXPECT_EQ(c.num("sub_producers"), 2);
    EXPECT_EQ(c.num("dir"), h->dir);
    EXPECT_EQ(c.num("sublink_mode"), SLK_KEYED);
    ASSERT_EQ(producers.count, 4);
    EXPECT_EQ(producers[2].node, 3);
    EXPECT_EQ(producers[2].slot, 1);
  }
}

}  // namespace hashlink_test
