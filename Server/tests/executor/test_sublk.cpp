// Sub-link expressions over in-memory sub-queries: one truth table checked
// on every evaluation path (kept result in the planner's mode, re-run,
// keyed lookup), the errors of too many rows, the keyed and memo modes,
// the hash table's memory and the current-row slots around a sub-query.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "executor/expr_eval.h"
#include "executor/hashtab.h"
#include "executor/subqry.h"
#include "executor/sublk.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "op_env.h"

namespace sublk_test {

using op_env::Key;
using op_env::Rows;
using ej_mock::MemRows;

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A sub-query input that, like a table scan, publishes each row in the
// thread's current-row slots.
class SlotRows : public MemRows {
 public:
  using MemRows::MemRows;
  bool next(char *ws) override {
    cur_row().pos = 999;
    cur_row().body = nullptr;
    return MemRows::next(ws);
  }
};

enum Path { KEPT, RERUN, KEYED };
const char *path_name(Path p) { return p == KEPT ? "kept" : p == RERUN ? "re-run" : "keyed"; }

class SubLkTest : public op_env::OpEnv {
 protected:
  // The mode the planner gives an uncorrelated sub-link.
  static int planner_mode(SubLkT kind, ROp op) {
    switch (kind) {
      case SUBLK_MATCH: return SLK_HASH;
      case SUBLK_COMPARE: return SLK_SINGLE;
      case SUBLK_ANY:
        return op == ROP_EQ ? SLK_HASH : (op == ROP_GT || op == ROP_GE) ? SLK_KEEP_MIN
                                     : (op == ROP_LT || op == ROP_LE)   ? SLK_KEEP_MAX
                                                                        : SLK_NE_ANY;
      case SUBLK_ALL:
        return op == ROP_EQ ? SLK_EQ_ALL : (op == ROP_GT || op == ROP_GE) ? SLK_KEEP_MAX
                                         : (op == ROP_LT || op == ROP_LE)   ? SLK_KEEP_MIN
                                                                            : SLK_HASH;
      default: return SLK_PLAIN;
    }
  }

  Eval *key_const(Key k) {
    if (k) return ci8(*k);
    ZPVar v{};
    return make_const_node(mc(), &v, TID_I8);
  }
  SubLkCmp *cmps(int n) {
    auto *a = static_cast<SubLkCmp *>(mc_alloc0(mc(), sizeof(SubLkCmp) * static_cast<size_t>(n + 1)));
    for (int i = 0; i < n; i++) a[i] = cmp_i8;
    return a;
  }

  // A sub-link of left values over the rows (ncols columns) on one path.
  // Keyed: each row gets a leading correlation column 7, the outer key is
  // key (7 matches every row), and the compared columns move one on.
  SubLk *build(Path path, SubLkT kind, ROp op, std::vector<Key> left, int ncols, const Rows &rows, Key key = 7,
               MemRows **sub_out = nullptr) {
    Rows data = rows;
    const bool keyed = path == KEYED;
    if (keyed)
      for (auto &r : data) r.insert(r.begin(), Key{7});
    const int width = ncols + (keyed ? 1 : 0);
    std::vector<std::vector<ej_mock::MemCell>> cells;
    for (const auto &r : data) {
      std::vector<ej_mock::MemCell> c;
      for (const Key &k : r) c.push_back(k ? ej_mock::cell_i8(*k) : ej_mock::cell_null());
      cells.push_back(c);
    }
    slot_rows_.push_back(std::make_unique<SlotRows>(width, cells));
    SlotRows *sub = slot_rows_.back().get();
    std::vector<Eval *> lv;
    for (Key k : left) lv.push_back(key_const(k));
    const int nl = static_cast<int>(left.size());
    const int mode = path == KEPT ? planner_mode(kind, op) : keyed ? SLK_KEYED : SLK_PLAIN;
    SubLk *s = make_sublink(mc(), kind, op, evals(lv), cols(sub, width), cmps(nl), nl, width, sub, path != KEPT, 0,
                            mode);
    s->type = kind == SUBLK_SCALAR ? TID_I8 : TID_BOOL;
    const int mapped = kind == SUBLK_SCALAR ? 1 : nl;
    s->col_count = mapped;
    s->col_map = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * static_cast<size_t>(mapped + 1)));
    for (int i = 0; i < mapped; i++) s->col_map[i] = i + (keyed ? 1 : 0);
    if (mode == SLK_HASH) {
      s->key_count = nl;
      s->key_cmp = s->left_cmp;
    }
    if (keyed) {
      s->key_count = 1;
      s->key_exprs = evals({key_const(key)});
      s->key_cmp = cmps(1);
    }
    if (sub_out) *sub_out = sub;
    return s;
  }

  std::vector<std::unique_ptr<SlotRows>> slot_rows_;

  // T, F, U (NULL or the byte -1) for the boolean kinds; the number or NULL
  // for a scalar.
  static std::string show(const SubLk *s, const ZPVar &r) {
    if (s->kind == SUBLK_SCALAR) {
      if (var_is_null(&r)) return "NULL";
      int64_t x;
      std::memcpy(&x, var_data(&r), 8);
      return std::to_string(x);
    }
    if (var_is_null(&r)) return "U";
    const auto b = static_cast<int8_t>(var_data(&r)[0]);
    return b > 0 ? "T" : b == 0 ? "F" : "U";
  }
  std::string eval(SubLk *s, char *ws) {
    ZPVar r{};
    exec_compute_expr(reinterpret_cast<Eval *>(s), &r, ws);
    std::string out = show(s, r);
    var_free(&r);
    return out;
  }
  // The error number an evaluation raises, 0 when none.
  int raised(SubLk *s, char *ws) {
    ZPVar r{};
    int n = 0;
    try {
      exec_compute_expr(reinterpret_cast<Eval *>(s), &r, ws);
    } catch (const ZPEx &e) {
      n = e.number;
    }
    var_free(&r);
    return n;
  }
};

const Key N = std::nullopt;

// The truth table of the sub-links; every case holds on each path.
TEST_F(SubLkTest, TruthTableHoldsOnEveryPath) {
  const struct {
    SubLkT kind;
    ROp op;
    std::vector<Key> left;
    Rows rows;
    const char *want;
  } cases[] = {
      // No row.
      {SUBLK_EXISTS, ROP_NONE, {}, {}, "F"},
      {SUBLK_NOT_EXISTS, ROP_NONE, {}, {}, "T"},
      {SUBLK_ALL, ROP_NE, {1}, {}, "T"},
      {SUBLK_ALL, ROP_NE, {N}, {}, "T"},  // NULL NOT IN (no row)
      {SUBLK_ALL, ROP_GT, {1}, {}, "T"},
      {SUBLK_ALL, ROP_EQ, {N}, {}, "T"},
      {SUBLK_ANY, ROP_EQ, {1}, {}, "F"},
      {SUBLK_ANY, ROP_EQ, {N}, {}, "F"},
      {SUBLK_ANY, ROP_LT, {1}, {}, "F"},
      {SUBLK_COMPARE, ROP_EQ, {1}, {}, "F"},
      {SUBLK_SCALAR, ROP_NONE, {}, {}, "NULL"},
      {SUBLK_UNIQUE, ROP_NONE, {}, {}, "T"},
      // IN and NOT IN.
      {SUBLK_ANY, ROP_EQ, {1}, {{1}, {N}}, "T"},
      {SUBLK_ANY, ROP_EQ, {2}, {{1}, {N}}, "U"},
      {SUBLK_ALL, ROP_NE, {2}, {{1}, {N}}, "U"},
      {SUBLK_ALL, ROP_NE, {1}, {{1}, {N}}, "F"},
      {SUBLK_ALL, ROP_NE, {2}, {{1}, {3}}, "T"},
      {SUBLK_ANY, ROP_EQ, {N}, {{1}, {3}}, "U"},
      {SUBLK_ALL, ROP_NE, {N}, {{1}, {3}}, "U"},
      // ANY and ALL with orders, = ALL and <> ANY.
      {SUBLK_ANY, ROP_GT, {3}, {{5}, {N}}, "U"},
      {SUBLK_ANY, ROP_GT, {6}, {{5}, {N}}, "T"},
      {SUBLK_ANY, ROP_GT, {2}, {{5}, {1}, {3}}, "T"},
      {SUBLK_ANY, ROP_GT, {1}, {{5}, {1}, {3}}, "F"},
      {SUBLK_ALL, ROP_LT, {1}, {{5}, {2}, {3}}, "T"},
      {SUBLK_ALL, ROP_LT, {3}, {{5}, {2}, {3}}, "F"},
      {SUBLK_ALL, ROP_EQ, {1}, {{1}, {2}}, "F"},
      {SUBLK_ALL, ROP_EQ, {N}, {{1}, {2}}, "U"},
      {SUBLK_ALL, ROP_EQ, {1}, {{1}, {1}}, "T"},
      {SUBLK_ANY, ROP_NE, {1}, {{1}, {2}}, "T"},
      {SUBLK_ANY, ROP_NE, {N}, {{1}, {2}}, "U"},
      {SUBLK_ANY, ROP_NE, {1}, {{1}, {1}}, "F"},
      // Single rows: a compared row, a row comparison, a scalar, UNIQUE.
      {SUBLK_COMPARE, ROP_EQ, {1}, {{1}}, "T"},
      {SUBLK_COMPARE, ROP_EQ, {2}, {{1}}, "F"},
      {SUBLK_COMPARE, ROP_EQ, {N}, {{1}}, "U"},
      {SUBLK_ROW, ROP_GT, {1, N}, {{0, 5}}, "T"},
      {SUBLK_ROW, ROP_GT, {N, 1}, {{0, 5}}, "U"},
      {SUBLK_ROW, ROP_GE, {1, 2}, {{1, 2}}, "T"},
      {SUBLK_ROW, ROP_GT, {1, 2}, {{1, 2}}, "F"},
      {SUBLK_ROW, ROP_EQ, {1, 2}, {}, "U"},  // no row: NULL
      {SUBLK_SCALAR, ROP_NONE, {}, {{42}}, "42"},
      {SUBLK_SCALAR, ROP_NONE, {}, {{N}}, "NULL"},
      {SUBLK_UNIQUE, ROP_NONE, {}, {{1}}, "T"},
      {SUBLK_UNIQUE, ROP_NONE, {}, {{1}, {1}}, "F"},
      {SUBLK_EXISTS, ROP_NONE, {}, {{N}}, "T"},
      {SUBLK_NOT_EXISTS, ROP_NONE, {}, {{1}, {2}}, "F"},
  };
  for (const auto &c : cases) {
    const int ncols = c.rows.empty() ? (c.left.empty() ? 1 : static_cast<int>(c.left.size()))
                                     : static_cast<int>(c.rows[0].size());
    for (Path p : {KEPT, RERUN, KEYED}) {
      SubLk *s = build(p, c.kind, c.op, c.left, ncols, c.rows);
      char *ws = workspace();
      SCOPED_TRACE(std::string(path_name(p)) + " kind " + std::to_string(c.kind) + " op " + std::to_string(c.op) +
                   " mode " + std::to_string(s->mode));
      EXPECT_EQ(eval(s, ws), c.want);
      EXPECT_EQ(eval(s, ws), c.want) << "second evaluation";
    }
  }
}

// The two forms of UNKNOWN and the row value of a row sub-query.
TEST_F(SubLkTest, ResultForms) {
  for (Path p : {KEPT, RERUN}) {
    // x = (SELECT y) with a NULL x over one row: a not-NULL boolean, byte -1.
    SubLk *s = build(p, SUBLK_COMPARE, ROP_EQ, {N}, 1, {{1}});
    char *ws = workspace();
    ZPVar r{};
    exec_compute_expr(reinterpret_cast<Eval *>(s), &r, ws);
    EXPECT_FALSE(var_is_null(&r)) << path_name(p);
    EXPECT_EQ(static_cast<int8_t>(var_data(&r)[0]), -1) << path_name(p);
    var_free(&r);
  }
  for (Path p : {KEPT, RERUN, KEYED}) {
    // A row sub-query without a left side gives its row, or NULL.
    for (bool empty : {false, true}) {
      SubLk *s = build(p, SUBLK_ROW, ROP_NONE, {}, 2, empty ? Rows{} : Rows{{4, N}});
      s->col_count = 2;
      s->col_map = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t) * 2));
      for (int i = 0; i < 2; i++) s->col_map[i] = i + (p == KEYED ? 1 : 0);
      char *ws = workspace();
      ZPVar r{};
      exec_compute_expr(reinterpret_cast<Eval *>(s), &r, ws);
      SCOPED_TRACE(std::string(path_name(p)) + (empty ? " empty" : " one row"));
      if (empty) {
        EXPECT_TRUE(var_is_null(&r));
      } else {
        ASSERT_FALSE(var_is_null(&r));
        const auto *row = reinterpret_cast<const SRow *>(var_data(&r));
        ASSERT_EQ(srow_col_num(row), 2);
        int len = 0;
        int64_t x = 0;
        std::memcpy(&x, srow_col(row, 0, &len), 8);
        EXPECT_EQ(x, 4);
        EXPECT_TRUE(srow_is_null(row, 1));
      }
      var_free(&r);
    }
  }
  // The COUNT flag turns a missing scalar into 0.
  for (Path p : {KEPT, RERUN, KEYED}) {
    SubLk *s = build(p, SUBLK_SCALAR, ROP_NONE, {}, 1, {});
    s->empty_is_zero = true;
    EXPECT_EQ(eval(s, workspace()), "0") << path_name(p);
  }
}

// Too many rows: 892 for an uncorrelated one-row kind, 960 elsewhere;
// the sub-query is stopped before the error.
TEST_F(SubLkTest, TooManyRows) {
  const struct {
    Path path;
    SubLkT kind;
    ROp op;
    std::vector<Key> left;
    int err;
  } cases[] = {
      {KEPT, SUBLK_SCALAR, ROP_NONE, {}, 892},
      {KEPT, SUBLK_ROW, ROP_EQ, {1}, 892},
      {KEPT, SUBLK_COMPARE, ROP_EQ, {1}, 960},
      {KEPT, SUBLK_EXISTS_ONE, ROP_NONE, {}, 960},
      {RERUN, SUBLK_SCALAR, ROP_NONE, {}, 960},
      {RERUN, SUBLK_ROW, ROP_EQ, {1}, 960},
      {RERUN, SUBLK_COMPARE, ROP_EQ, {1}, 960},
      {RERUN, SUBLK_EXISTS_ONE, ROP_NONE, {}, 960},
      {KEYED, SUBLK_SCALAR, ROP_NONE, {}, 960},
      {KEYED, SUBLK_ROW, ROP_EQ, {1}, 960},
      {KEYED, SUBLK_COMPARE, ROP_EQ, {1}, 960},
      {KEYED, SUBLK_EXISTS_ONE, ROP_NONE, {}, 960},
  };
  for (const auto &c : cases) {
    MemRows *sub = nullptr;
    SubLk *s = build(c.path, c.kind, c.op, c.left, 1, {{1}, {1}}, 7, &sub);
    char *ws = workspace();
    SCOPED_TRACE(std::string(path_name(c.path)) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(raised(s, ws), c.err);
    EXPECT_EQ(sub->stops, sub->begins);
  }
  // UNIQUE over two rows is FALSE, never an error.
  for (Path p : {KEPT, RERUN, KEYED}) {
    SubLk *s = build(p, SUBLK_UNIQUE, ROP_NONE, {}, 1, {{1}, {1}});
    EXPECT_EQ(eval(s, workspace()), "F") << path_name(p);
  }
}

// Keyed mode: a NULL correlation key means no matching row, so each kind
// gives its answer over no row; COMPARE counts only TRUE matches.
TEST_F(SubLkTest, KeyedLookup) {
  const struct {
    SubLkT kind;
    ROp op;
    std::vector<Key> left;
    const char *want;
  } null_key[] = {
      {SUBLK_EXISTS, ROP_NONE, {}, "F"},     {SUBLK_NOT_EXISTS, ROP_NONE, {}, "T"}, {SUBLK_ALL, ROP_NE, {5}, "T"},
      {SUBLK_ANY, ROP_EQ, {1}, "F"},         {SUBLK_COMPARE, ROP_EQ, {1}, "F"},     {SUBLK_UNIQUE, ROP_NONE, {}, "T"},
      {SUBLK_SCALAR, ROP_NONE, {}, "NULL"},  {SUBLK_ROW, ROP_EQ, {1}, "U"},
  };
  for (const auto &c : null_key) {
    SubLk *s = build(KEYED, c.kind, c.op, c.left, 1, {{1}, {N}}, N);
    EXPECT_EQ(eval(s, workspace()), c.want) << "kind " << c.kind;
  }
  // A key without rows: the same answers.
  for (const auto &c : null_key) {
    SubLk *s = build(KEYED, c.kind, c.op, c.left, 1, {{1}, {N}}, 8);
    EXPECT_EQ(eval(s, workspace()), c.want) << "kind " << c.kind;
  }
  // Two key matches, one comparing FALSE: TRUE without error.
  SubLk *s = build(KEYED, SUBLK_COMPARE, ROP_EQ, {1}, 1, {{1}, {2}});
  char *ws = workspace();
  EXPECT_EQ(raised(s, ws), 0);
  EXPECT_EQ(eval(s, ws), "T");
}

// Keyed rows are told apart by their correlation key, and the residual
// reads the candidate row through a sub-link column reference.
TEST_F(SubLkTest, KeyedResidualAndKeys) {
  // Rows (key, y): x IN (SELECT y FROM u WHERE u.k = t.k AND y > 10); a
  // row whose residual is UNKNOWN does not match.
  MemRows *sub = input_cells(2, std::vector<std::vector<ej_mock::MemCell>>{
                                   {ej_mock::cell_i8(1), ej_mock::cell_i8(5)},
                                   {ej_mock::cell_i8(1), ej_mock::cell_i8(15)},
                                   {ej_mock::cell_i8(2), ej_mock::cell_i8(25)},
                                   {ej_mock::cell_i8(3), ej_mock::cell_null()}});
  struct Case {
    int64_t key, x;
    const char *want;
  } cases[] = {{1, 15, "T"}, {1, 5, "F"}, {2, 25, "T"}, {2, 15, "F"}, {4, 25, "F"},
               {3, 25, "F"}};  // the residual is UNKNOWN for (3, NULL): no match
  for (const Case &c : cases) {
    SubLk *s = make_sublink(mc(), SUBLK_ANY, ROP_EQ, evals({ci8(c.x)}), cols(sub, 2), cmps(1), 1, 2, sub, true, 0,
                            SLK_KEYED);
    s->type = TID_BOOL;
    s->col_count = 1;
    s->col_map = static_cast<int32_t *>(mc_alloc0(mc(), sizeof(int32_t)));
    s->col_map[0] = 1;
    s->key_count = 1;
    s->key_exprs = evals({ci8(c.key)});
    s->key_cmp = cmps(1);
    Eval *ref = make_sublk_ref(mc(), s, 1);
    ref->type = TID_I8;
    s->residual = cmp(">", ref, ci8(10));
    EXPECT_EQ(eval(s, workspace()), c.want) << c.key << " " << c.x;
  }
}

// An uncorrelated sub-query runs once for all outer rows; a memo spares
// the runs of outer keys already found TRUE; re-run runs every time.
TEST_F(SubLkTest, RunsOfTheSubQuery) {
  Rows outer_rows;
  for (int i = 0; i < 1000; i++) outer_rows.push_back({i % 10});
  MemRows *outer = input(1, outer_rows);
  MemRows *sub = input(1, {{3}, {5}, {N}});
  // x IN (SELECT y FROM u) as the filter of the outer rows.
  SubLk *in = make_sublink(mc(), SUBLK_ANY, ROP_EQ, evals({col(outer, 0)}), cols(sub, 1), cmps(1), 1, 1, sub, false,
                           0, SLK_HASH);
  in->type = TID_BOOL;
  in->key_count = 1;
  in->key_cmp = in->left_cmp;
  auto *q = make<SubQry>(mc(), outer, 1000, false, 2, 1, 1, cols(outer, 1), reinterpret_cast<Eval *>(in), nullptr);
  Rows got = drain(q);
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(sub->begins, 1);
  EXPECT_EQ(sub->inits, 1);

  // A memo on the outer value: one run per distinct value that finds a row.
  MemRows *outer2 = input(1, outer_rows);
  MemRows *sub2 = input(1, {{1}});
  SubLk *ex = make_sublink(mc(), SUBLK_EXISTS, ROP_NONE, nullptr, cols(sub2, 1), nullptr, 0, 1, sub2, true, 0,
                           SLK_MEMO);
  ex->type = TID_BOOL;
  ex->key_count = 1;
  ex->key_exprs = evals({col(outer2, 0)});
  ex->key_cmp = cmps(1);
  auto *q2 = make<SubQry>(mc(), outer2, 1000, false, 3, 1, 1, cols(outer2, 1), reinterpret_cast<Eval *>(ex), nullptr);
  EXPECT_EQ(drain(q2).size(), 1000u);
  EXPECT_EQ(sub2->begins, 10);

  // Without the memo, and for an empty sub-query (nothing remembered).
  MemRows *outer3 = input(1, outer_rows);
  MemRows *sub3 = input(1, {});
  SubLk *ex3 = make_sublink(mc(), SUBLK_EXISTS, ROP_NONE, nullptr, cols(sub3, 1), nullptr, 0, 1, sub3, true, 0,
                            SLK_MEMO);
  ex3->type = TID_BOOL;
  ex3->key_count = 1;
  ex3->key_exprs = evals({col(outer3, 0)});
  ex3->key_cmp = cmps(1);
  auto *q3 = make<SubQry>(mc(), outer3, 1000, false, 4, 1, 1, cols(outer3, 1), reinterpret_cast<Eval *>(ex3), nullptr);
  EXPECT_EQ(drain(q3).size(), 0u);
  EXPECT_EQ(sub3->begins, 1000);
}

// Every run of a sub-query, preparation or re-run, leaves the thread's
// current-row slots as it found them, also when it raises.
TEST_F(SubLkTest, CurrentRowSlotsSurviveTheSubQuery) {
  for (Path p : {KEPT, RERUN, KEYED}) {
    for (bool fails : {false, true}) {
      SubLk *s = build(p, SUBLK_SCALAR, ROP_NONE, {}, 1, fails ? Rows{{1}, {2}} : Rows{{1}});
      char *ws = workspace();
      static const char body[] = "outer";
      cur_row().pos = 42;
      cur_row().ver = 7;
      cur_row().body = body;
      curr_thd()->cur_values = reinterpret_cast<Record *>(0x10);
      raised(s, ws);
      SCOPED_TRACE(std::string(path_name(p)) + (fails ? " raising" : ""));
      EXPECT_EQ(cur_row().pos, 42u);
      EXPECT_EQ(cur_row().ver, 7u);
      EXPECT_EQ(cur_row().body, body);
      EXPECT_EQ(curr_thd()->cur_values, reinterpret_cast<Record *>(0x10));
      curr_thd()->cur_values = nullptr;
      cur_row() = CurRow{};
    }
  }
}

// 2001 hashed rows: 2000 in the sub-link's arena, one in a block of the
// shared pool, every one found; a pool that refuses the row raises 1040.
TEST_F(SubLkTest, HashedRowsBeyondTheArenaGoToThePool) {
  Rows rows;
  for (int i = 0; i < 2001; i++) rows.push_back({i});
  for (bool refuse : {false, true}) {
    MemRows *sub = input(1, rows);
    EvConst *k = reinterpret_cast<EvConst *>(ci8(0));
    SubLk *s = make_sublink(mc(), SUBLK_ANY, ROP_EQ, evals({reinterpret_cast<Eval *>(k)}), cols(sub, 1), cmps(1), 1,
                            1, sub, false, 0, SLK_HASH);
    s->type = TID_BOOL;
    s->key_count = 1;
    s->key_cmp = s->left_cmp;
    char *ws = workspace();
    const int saved = max_sga_once;
    if (refuse) max_sga_once = 0;
    const int err = raised(s, ws);
    max_sga_once = saved;
    if (refuse) {
      EXPECT_EQ(err, ERR_SGA_NO_ROOM);
      EXPECT_EQ(sub->stops, 1);
      continue;
    }
    ASSERT_EQ(err, 0);
    SubLkWksp *w = s->wksp(ws);
    EXPECT_EQ(w->held, 2001u);
    int pieces = 0;
    for (LinkPiece *pc = w->row_mem->ring.next; pc != &w->row_mem->ring; pc = pc->next) pieces++;
    EXPECT_EQ(pieces, 2000);
    EXPECT_EQ(w->sga->blk_num, 1);
    EXPECT_GT(w->bucket_count, 2001u);
    for (int64_t x : {int64_t{0}, int64_t{1999}, int64_t{2000}, int64_t{2001}, int64_t{-1}}) {
      std::memcpy(k->value.val.bytes, &x, 8);
      EXPECT_EQ(eval(s, ws), x >= 0 && x <= 2000 ? "T" : "F") << x;
    }
    EXPECT_EQ(sub->begins, 1);
    free_sga_mems(w->sga);
  }
}

TEST_F(SubLkTest, OperatorText) {
  const struct {
    const char *text;
    ROp op;
  } cases[] = {{"=", ROP_EQ}, {">", ROP_GT}, {"<", ROP_LT}, {">=", ROP_GE}, {"<=", ROP_LE}, {"<>", ROP_NE},
               {"!=", ROP_NE}, {"==", ROP_NE}};
  for (const auto &c : cases) EXPECT_EQ(rop_from_text(c.text), c.op) << c.text;
  SubLk *s = make_sublink(mc(), SUBLK_MATCH, ROP_EQ, nullptr, nullptr, nullptr, 0, 0, nullptr, false, 0x10002, 6);
  EXPECT_EQ(s->tag, T_SubLk);
  EXPECT_EQ(s->match_type, 2);
  EXPECT_TRUE(s->match_unique);
  EXPECT_EQ(s->mode, SLK_HASH);
  SubLk *t = make_sublink(mc(), SUBLK_MATCH, ROP_EQ, nullptr, nullptr, nullptr, 0, 0, nullptr, false, 1, 6);
  EXPECT_EQ(t->match_type, 1);
  EXPECT_FALSE(t->match_unique);
  EXPECT_GE(t->ws_offset, s->ws_offset + static_cast<int32_t>(sizeof(SubLkWksp)));
}

}  // namespace sublk_test
