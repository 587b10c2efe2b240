// The hierarchy operator over in-memory child rows: depth-first order with
// LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ISCYCLE and PRIOR; roots with and
// without START WITH; sibling order; KEEP; the depth limit and cycles; keys
// that are equal without being the same bytes; and the parallel run against
// the recording worker creator. Expected rows are worked out by hand (they
// agree with a recursive WITH over the same rows in SQLite).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "executor/cmpitem.h"
#include "executor/leveltree.h"
#include "executor/prun.h"
#include "frame/containers.h"
#include "op_env.h"
#include "types/cast_funcs.h"
#include "zp_raised.h"

namespace leveltree_test {

using ej_mock::cell_i8;
using ej_mock::cell_null;
using ej_mock::cell_str;
using ej_mock::MemCell;
using ej_mock::MemRows;
using op_env::Key;
using op_env::Rows;

// Hierarchy-row columns the tests read.
enum : int { C_LEVEL = 1, C_ISCYCLE = 2, C_ISLEAF = 3, C_KEPT = 6 };

// The shape of one hierarchy over child columns (id BIGINT, pid BIGINT,
// name VARCHAR): kept columns id, pid, name; CONNECT BY PRIOR id = pid with
// that key pair; outputs id, LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ISCYCLE,
// PRIOR id, CONNECT_BY_ROOT id.
struct Shape {
  enum Start { ALL, PID_NULL, ID_IS_8 } start = PID_NULL;
  bool nocycle = false;
  bool keep_not_2 = false;       // KEEP id <> 2
  const CmpItem *siblings = nullptr;
};

class LevelTreeTest : public op_env::OpEnv {
 protected:
  Eval *cmp_t(const char *op, TypeID t, Eval *a, Eval *b) {
    Operator *o = get_operator(op, sys_dtypes[t], sys_dtypes[t]);
    EXPECT_NE(o, nullptr) << op;
    return make_oper_node(mc(), o, a, b, nullptr);
  }
  Eval *ci4(int32_t x) {
    ZPVar v{};
    var_set_bytes(&v, &x, 4);
    Eval *e = make_const_node(mc(), &v, TID_I4);
    var_free(&v);
    return e;
  }
  MemRows *h_rows() {
    auto row = [](int64_t id, std::optional<int64_t> pid, const char *name) {
      return std::vector<MemCell>{cell_i8(id), pid ? cell_i8(*pid) : cell_null(), cell_str(name)};
    };
    return input_cells(3, {row(1, std::nullopt, "root"), row(2, 1, "b"), row(3, 1, "a"), row(4, 2, "c"),
                           row(5, 4, "d"), row(6, std::nullopt, "r2"), row(7, 99, "orphan")});
  }
  LevelTree *tree(MemRows *child, const Shape &sh) {
    Eval **kept = evals({col(child, 0), col(child, 1), make_scan_data(mc(), child, 2, TID_CHAR)});
    Eval *prior_id = make_prior_col(mc(), C_KEPT, TID_I8);
    Eval *pid = make_ltree_col(mc(), C_KEPT + 1, TID_I8);
    Eval *start = nullptr;
    if (sh.start == Shape::PID_NULL) start = make_isnul(mc(), col(child, 1));
    if (sh.start == Shape::ID_IS_8) start = cmp("=", col(child, 0), ci8(8));
    Eval *keep = sh.keep_not_2 ? cmp("<>", make_ltree_col(mc(), C_KEPT, TID_I8), ci8(2)) : nullptr;
    Eval **outs = evals({make_ltree_col(mc(), C_KEPT, TID_I8), make_ltree_col(mc(), C_LEVEL, TID_I4),
                         make_ltree_col(mc(), C_ISLEAF, TID_I4), make_ltree_col(mc(), C_ISCYCLE, TID_I4),
                         make_prior_col(mc(), C_KEPT, TID_I8), make_connect_by_root(mc(), C_KEPT, TID_I8)});
    return make<LevelTree>(child, kept, 3, evals({prior_id}), evals({pid}), 1, cmp("=", prior_id, pid), start,
                           keep, const_cast<CmpItem *>(sh.siblings), outs, 6, nullptr, sh.nocycle, 2, 1);
  }
  // One column of every output row, by its width (4 or 8 bytes).
  static std::vector<Key> column(const Rows &rows, size_t i) {
    std::vector<Key> out;
    for (const auto &r : rows) out.push_back(r[i]);
    return out;
  }
  static Rows read_all(Scan *op, char *ws) {
    Rows out;
    while (op->next(ws)) {
      std::vector<Key> row;
      ZPVar *v = op_values(op, ws);
      for (int i = 0; i < op->target_num; i++) {
        if (var_is_null(&v[i])) {
          row.push_back(std::nullopt);
        } else if (v[i].len == 4) {
          int32_t x = 0;
          std::memcpy(&x, var_data(&v[i]), 4);
          row.push_back(x);
        } else {
          int64_t x = 0;
          std::memcpy(&x, var_data(&v[i]), 8);
          row.push_back(x);
        }
      }
      out.push_back(row);
    }
    return out;
  }
  Rows run_all(Scan *op, char *ws = nullptr) {
    if (!ws) ws = workspace();
    op->init(ws);
    Rows out;
    if (op->begin(ws)) out = read_all(op, ws);
    op->stop(ws);
    op->clean(ws);
    return out;
  }
  // Builds a compare-item chain over hierarchy columns: {column, dir, type}.
  CmpItem *items(std::vector<std::tuple<int, int, TypeID>> keys) {
    auto *it = static_cast<CmpItem *>(mc_alloc0(mc(), sizeof(CmpItem) * keys.size()));
    for (size_t i = 0; i < keys.size(); i++) {
      cmp_item_set(&it[i], std::get<0>(keys[i]), std::get<1>(keys[i]), sys_dtypes[std::get<2>(keys[i])], false);
      it[i].next = i + 1 < keys.size() ? &it[i + 1] : nullptr;
    }
    return it;
  }
};

// The fixture h walked in every shape; ids, LEVEL, ISLEAF, PRIOR id and
// CONNECT_BY_ROOT id in output order.
TEST_F(LevelTreeTest, FixtureWalkedDepthFirst) {
  CmpItem *by_name = items({{C_KEPT + 2, 1, TID_CHAR}});
  const Key N = std::nullopt;
  const struct {
    const char *name;
    Shape shape;
    std::vector<Key> ids, levels, leaves, priors, roots;
  } cases[] = {
      {"START WITH pid IS NULL",
       {},
       {1, 2, 4, 5, 3, 6},
       {1, 2, 3, 4, 2, 1},
       {0, 0, 0, 1, 1, 1},
       {N, 1, 2, 4, 1, N},
       {1, 1, 1, 1, 1, 6}},
      // Every row is a root and appears again below its parent.
      {"no START WITH",
       {Shape::ALL},
       {1, 2, 4, 5, 3, 2, 4, 5, 3, 4, 5, 5, 6, 7},
       {1, 2, 3, 4, 2, 1, 2, 3, 1, 1, 2, 1, 1, 1},
       {0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1},
       {N, 1, 2, 4, 1, N, 2, 4, N, N, 4, N, N, N},
       {1, 1, 1, 1, 1, 2, 2, 2, 3, 4, 4, 5, 6, 7}},
      {"ORDER SIBLINGS BY name",
       {Shape::PID_NULL, false, false, by_name},
       {6, 1, 3, 2, 4, 5},
       {1, 1, 2, 2, 3, 4},
       {1, 0, 1, 0, 0, 1},
       {N, N, 1, 1, 2, 4},
       {6, 1, 1, 1, 1, 1}},
      // Roots are sorted too: a, b, c, d, orphan, r2, root.
      {"ORDER SIBLINGS BY name, no START WITH",
       {Shape::ALL, false, false, by_name},
       {3, 2, 4, 5, 4, 5, 5, 7, 6, 1, 3, 2, 4, 5},
       {1, 1, 2, 3, 1, 2, 1, 1, 1, 1, 2, 2, 3, 4},
       {1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1},
       {N, N, 2, 4, N, 4, N, N, N, N, 1, 1, 2, 4},
       {3, 2, 2, 2, 4, 4, 5, 7, 6, 1, 1, 1, 1, 1}},
      // KEEP drops row 2 but not its subtree, whose levels stay.
      {"KEEP id <> 2",
       {Shape::PID_NULL, false, true},
       {1, 4, 5, 3, 6},
       {1, 3, 4, 2, 1},
       {0, 0, 1, 1, 1},
       {N, 2, 4, 1, N},
       {1, 1, 1, 1, 6}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LevelTree *t = tree(h_rows(), c.shape);
    char *ws = workspace();
    for (int run = 0; run < 2; run++) {  // a second execution builds the same hierarchy
      Rows got = run_all(t, ws);
      EXPECT_EQ(column(got, 0), c.ids);
      EXPECT_EQ(column(got, 1), c.levels);
      EXPECT_EQ(column(got, 2), c.leaves);
      EXPECT_EQ(column(got, 4), c.priors);
      EXPECT_EQ(column(got, 5), c.roots);
      for (const auto &r : got) EXPECT_EQ(r[3], Key(0));
    }
  }
}

TEST_F(LevelTreeTest, EmptyChildBeginsAndEndsAtOnce) {
  MemRows *child = input_cells(3, {});
  LevelTree *t = tree(child, {});
  char *ws = workspace();
  t->init(ws);
  EXPECT_TRUE(t->begin(ws));
  EXPECT_FALSE(t->next(ws));
  EXPECT_FALSE(t->next(ws));
  t->stop(ws);
  t->clean(ws);
  EXPECT_EQ(child->stops, 1);
}

// A two-row cycle 8 -> 9 -> 8 from START WITH id = 8: without NOCYCLE 1152;
// with it the cycle is cut at 9, which is then a leaf marked as closing it.
TEST_F(LevelTreeTest, CycleRaisesOrIsCutUnderNocycle) {
  auto rows = [&] { return input_cells(3, {{cell_i8(8), cell_i8(9), cell_str("x")}, {cell_i8(9), cell_i8(8), cell_str("y")}}); };
  Shape sh;
  sh.start = Shape::ID_IS_8;
  LevelTree *plain = tree(rows(), sh);
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { run_all(plain); }, &level), ERR_LTREE_CYCLE);
  EXPECT_EQ(level, ZP_ERROR);

  sh.nocycle = true;
  Rows got = run_all(tree(rows(), sh));
  EXPECT_EQ(column(got, 0), (std::vector<Key>{8, 9}));
  EXPECT_EQ(column(got, 1), (std::vector<Key>{1, 2}));
  EXPECT_EQ(column(got, 2), (std::vector<Key>{0, 1}));  // ISLEAF: 9's only child was dropped
  EXPECT_EQ(column(got, 3), (std::vector<Key>{0, 1}));  // ISCYCLE
}

// A chain 1 <- 2 <- ... <- n: 1022 levels come out, 1023 raise 1153.
TEST_F(LevelTreeTest, ChainDepthLimit) {
  for (int n : {1022, 1023}) {
    SCOPED_TRACE(n);
    Rows rows;
    for (int i = 1; i <= n; i++) rows.push_back({i, i == 1 ? Key() : Key(i - 1), Key()});
    LevelTree *t = tree(input(3, rows), {});
    if (n == 1022) {
      Rows got = run_all(t);
      ASSERT_EQ(got.size(), 1022u);
      EXPECT_EQ(got.back()[0], Key(1022));
      EXPECT_EQ(got.back()[1], Key(1022));
      EXPECT_EQ(got.back()[2], Key(1));
    } else {
      EXPECT_EQ(zp_test::raised([&] { run_all(t); }), ERR_LTREE_DEPTH);
    }
  }
}

// CONNECT BY LEVEL <= 3 without keys over one row: LEVEL is set on the
// candidate before the condition is tested, and no cycle check applies.
TEST_F(LevelTreeTest, LevelBoundWithoutKeys) {
  MemRows *child = input(1, {{42}});
  Eval *lvl = make_ltree_col(mc(), C_LEVEL, TID_I4);
  auto *t = make<LevelTree>(child, cols(child, 1), 1, nullptr, nullptr, 0, cmp_t("<=", TID_I4, lvl, ci4(3)),
                            nullptr, nullptr, evals({lvl, make_ltree_col(mc(), C_KEPT, TID_I8)}), 2, nullptr,
                            false, 2, 1);
  EXPECT_EQ(run_all(t), (Rows{{1, 42}, {2, 42}, {3, 42}}));
}

// NUMERIC keys 1.0 and 1.00 are equal under "=" though their bytes differ
// (scale 1 against 2): the child is still found.
TEST_F(LevelTreeTest, KeysEqualInValueMeetWhateverTheirBytes) {
  auto num = [](const char *s) {
    ZPVar src{}, out{};
    var_set_bytes(&src, s, static_cast<uint32_t>(std::strlen(s)));
    str_to_n(&src, -1, &out);
    MemCell c{false, std::string(var_data(&out), out.len)};
    var_free(&src);
    var_free(&out);
    return c;
  };
  MemCell one0 = num("1.0"), one00 = num("1.00");
  ASSERT_NE(one0.bytes, one00.bytes);
  MemRows *child = input_cells(2, {{one0, cell_null()}, {num("2"), one00}});
  Eval *prior_id = make_prior_col(mc(), C_KEPT, TID_NUM);
  Eval *pid = make_ltree_col(mc(), C_KEPT + 1, TID_NUM);
  auto *t = make<LevelTree>(child, evals({col(child, 0, TID_NUM), col(child, 1, TID_NUM)}), 2, evals({prior_id}),
                            evals({pid}), 1, cmp_t("=", TID_NUM, prior_id, pid),
                            make_isnul(mc(), col(child, 1, TID_NUM)), nullptr,
                            evals({make_ltree_col(mc(), C_LEVEL, TID_I4), make_ltree_col(mc(), C_ISLEAF, TID_I4)}),
                            2, nullptr, false, 2, 1);
  EXPECT_EQ(run_all(t), (Rows{{1, 0}, {2, 1}}));
}

// The parallel form: the child toward the first PE in DIST_ONE, one worker
// there with the operator's parts, noted in the result list; with sibling
// items nothing is created and 245 tells the caller to stay serial.
TEST_F(LevelTreeTest, RunCreatesOneWorkerOnTheFirstPe) {
  ej_mock::EjRecorder rec;
  MemRows *child = h_rows();
  child->producers = 3;
  LevelTree *t = tree(child, {});
  char *ws = workspace();
  PE pes[2] = {{4, 1}, {5, 0}};
  XVector<EjeNode> start, result;
  EXPECT_EQ(t->run(ws, 77, 2, pes, 9, PE{4, 1}, DIST_ONE, 0, nullptr, start, &result), 1);
  ASSERT_EQ(child->runs.size(), 1u);
  EXPECT_EQ(child->runs[0].parent_step, 2u);
  EXPECT_EQ(child->runs[0].consumer.node, 4);
  EXPECT_EQ(child->runs[0].consumer.slot, 1);
  EXPECT_EQ(child->runs[0].mode, DIST_ONE);
  EXPECT_EQ(child->runs[0].key_num, 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  const ej_mock::EjCall &c = rec.calls[0];
  EXPECT_EQ(c.call, "rfc_cre_ltree_ej");
  EXPECT_EQ(c.req.pe.node, 4);
  EXPECT_EQ(c.req.pe.slot, 1);
  EXPECT_EQ(c.req.step, 2);
  EXPECT_EQ(c.req.parent_step, 9);
  EXPECT_EQ(c.num("producers"), 3);
  EXPECT_EQ(c.num("col_count"), 3);
  EXPECT_EQ(c.num("pair_count"), 1);
  EXPECT_EQ(c.num("nocycle"), 0);
  EXPECT_EQ(c.ptr("connect_by"), t->connect_by);
  EXPECT_EQ(c.ptr("start_with"), t->start_with);
  ASSERT_EQ(result.count, 1);
  EXPECT_EQ(result[0].node, 4);
  EXPECT_EQ(result[0].step, 2);
  EXPECT_EQ(result[0].slot, 1);
  result.clear();

  Shape sorted;
  sorted.siblings = items({{C_KEPT + 2, 1, TID_CHAR}});
  MemRows *child2 = h_rows();
  LevelTree *t2 = tree(child2, sorted);
  rec.calls.clear();
  EXPECT_EQ(zp_test::raised([&] { t2->run(ws, 77, 2, pes, 9, PE{4, 1}, DIST_ONE, 0, nullptr, start, &result); }),
            ERR_NO_SUPPORT);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(child2->runs.empty());
  EXPECT_EQ(result.count, 0);
}

}  // namespace leveltree_test
