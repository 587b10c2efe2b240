// Sub-link planning: the evaluation mode chosen for each kind and operator,
// the correlated forms, the sub-link paths of the join search (over
// joinable sub-links put together by hand) and the shape of the operators
// built from them.
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "executor/hashlink.h"
#include "executor/idxlink.h"
#include "executor/sublk.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "plan_tools.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_path.h"
#include "sql/plan_sublink.h"
#include "sql/plan_tree.h"
#include "zp_raised.h"

namespace plan_sublink_test {

using table_test::col;
using zp_test::raised;

class PlanSubLink : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(1501, "T", {col("A"), col("B"), col("K")});
    define(1502, "U", {col("X"), col("Y"), col("K")});
    define(1503, "S", {col("Y"), col("Z")});
    trans_ = begin();
  }
  void TearDown() override { close_session(); }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  static ExprSubLink *link_of(Query *q, int i = 0) { return static_cast<ExprSubLink *>(nth(i, q->sublinks)); }
  // Plans q and returns the sub-link expression built for its i-th sub-link.
  SubLk *planned(Query *q, int i = 0) {
    ExprSubLink *s = link_of(q, i);
    plan(curr_mem(), q);
    return reinterpret_cast<SubLk *>(s->eval);
  }
  // A one-column B-tree index (in memory only: planning reads no key) on
  // column col of table id.
  Index *index_on(int id, int col) {
    Table *t = open_table(1, id, LOCK_S);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    Index *x = make_index(t, 1);
    x->index_id = static_cast<uint32_t>(90000 + id);
    x->index_type = IDX_BTREE;
    x->valid = IDX_VALID;
    x->index_name = mc_strdup(x->mem, "I_LINK");
    x->fields[0].field_no = col;
    x->fields[0].type_id = t->fields[col].type->type_id;
    t->indexes = lappend(t->indexes, x);
    return x;
  }
  // "SELECT ... WHERE c" as "SELECT ... WHERE CASE WHEN c THEN 1 ELSE 0 END
  // = 1": the sub-link stays inside an expression.
  static std::string in_case(const std::string &sql) {
    const size_t w = sql.find(" WHERE ") + 7;
    return sql.substr(0, w) + "CASE WHEN " + sql.substr(w) + " THEN 1 ELSE 0 END = 1";
  }
  // q's only WHERE sub-link handed to the join search instead.
  static ExprSubLink *make_joinable(Query *q) {
    ExprSubLink *s = link_of(q);
    q->where = nullptr;
    q->sublinks = nullptr;
    q->join_sublinks = lappend(nullptr, s);
    return s;
  }
};

// The mode table of uncorrelated sub-links over every kind and operator.
TEST_F(PlanSubLink, UncorrelatedModeTable) {
  const ROp ops[] = {ROP_EQ, ROP_GT, ROP_GE, ROP_LT, ROP_LE, ROP_NE};
  struct Row {
    SubLkT kind;
    SubLkMode modes[6];
  } rows[] = {
      {SUBLK_MATCH, {SLK_HASH, SLK_HASH, SLK_HASH, SLK_HASH, SLK_HASH, SLK_HASH}},
      {SUBLK_COMPARE, {SLK_SINGLE, SLK_SINGLE, SLK_SINGLE, SLK_SINGLE, SLK_SINGLE, SLK_SINGLE}},
      {SUBLK_ANY, {SLK_HASH, SLK_KEEP_MIN, SLK_KEEP_MIN, SLK_KEEP_MAX, SLK_KEEP_MAX, SLK_NE_ANY}},
      {SUBLK_ALL, {SLK_EQ_ALL, SLK_KEEP_MAX, SLK_KEEP_MAX, SLK_KEEP_MIN, SLK_KEEP_MIN, SLK_HASH}},
      {SUBLK_EXISTS, {SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN}},
      {SUBLK_ROW, {SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN}},
      {SUBLK_SCALAR, {SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN, SLK_PLAIN}},
  };
  for (const Row &r : rows)
    for (int i = 0; i < 6; i++) EXPECT_EQ(uncorrelated_sublink_mode(r.kind, ops[i]), r.modes[i]) << r.kind << " " << i;
}

// Planned statements: the mode, the correlation flag and the key count
// chosen for each form, for sub-links left inside an expression (each
// condition below is planned as CASE WHEN condition THEN 1 ELSE 0 END = 1,
// where no sub-link join takes it).
TEST_F(PlanSubLink, ModesOfPlannedSubLinks) {
  struct Case {
    const char *sql;
    SubLkMode mode;
    bool correlated;
    int keys;
  } cases[] = {
      {"SELECT A FROM T WHERE A NOT IN (SELECT X FROM U)", SLK_HASH, false, 1},
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U)", SLK_HASH, false, 1},
      {"SELECT A FROM T WHERE A > ALL (SELECT X FROM U)", SLK_KEEP_MAX, false, 0},
      {"SELECT A FROM T WHERE A < ANY (SELECT X FROM U)", SLK_KEEP_MAX, false, 0},
      {"SELECT A FROM T WHERE A = ALL (SELECT X FROM U)", SLK_EQ_ALL, false, 0},
      {"SELECT A FROM T WHERE A <> ANY (SELECT X FROM U)", SLK_NE_ANY, false, 0},
      {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U)", SLK_PLAIN, false, 0},
      {"SELECT A FROM T WHERE A = (SELECT MAX(X) FROM U)", SLK_PLAIN, false, 0},
      // Correlated by an equality: the keyed form; without one, re-evaluated per row.
      {"SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE U.K = T.K)", SLK_KEYED, true, 1},
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U WHERE U.K = T.K)", SLK_KEYED, true, 1},
      {"SELECT A FROM T WHERE A IN (SELECT X FROM U WHERE U.K > T.K)", SLK_PLAIN, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    SubLk *s = planned(select(in_case(c.sql)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, c.mode);
    EXPECT_EQ(s->correlated, c.correlated);
    EXPECT_EQ(s->key_count, c.keys);
    EXPECT_NE(s->sub_scan, nullptr);
    // The keyed IN keeps its one old target behind the key.
    EXPECT_EQ(s->col_count, s->right_count - (c.correlated && c.keys == 1 && s->kind == SUBLK_ANY ? 1 : 0));
  }
}

// A sub-query that refers to its grandparent: general form, correlated,
// serial, remembering the outer values it found TRUE for (mode 8); the
// sub-query between is correlated the same way.
TEST_F(PlanSubLink, GrandparentReference) {
  Query *q = select(
      "SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE EXISTS (SELECT Y FROM S WHERE S.Z = T.A))");
  ExprSubLink *mid = link_of(q);
  Query *midq = mid->subquery;
  ExprSubLink *inner = link_of(midq);
  EXPECT_EQ(check_above_depend(inner->subquery, midq), 2);
  EXPECT_EQ(check_above_depend(midq, q), 2);
  plan(curr_mem(), q);
  for (ExprSubLink *l : {mid, inner}) {
    auto *s = reinterpret_cast<SubLk *>(l->eval);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, SLK_MEMO);
    EXPECT_EQ(length(l->filter_keys), 1);
    EXPECT_TRUE(s->correlated);
    EXPECT_EQ(l->subquery->parallel, 1);
  }
}

// The keyed form of a sub-link left in an expression: mode 7, the targets
// read the stored inner row.
TEST_F(PlanSubLink, KeyedForm) {
  Query *q = select(in_case("SELECT A FROM T WHERE EXISTS (SELECT X FROM U WHERE U.K = T.K)"));
  ExprSubLink *l = link_of(q);
  Query *sub = l->subquery;
  l->count_flag = true;
  SubLk *s = planned(q);
  EXPECT_EQ(sub->where, nullptr);
  EXPECT_EQ(l->residual, nullptr);
  ASSERT_EQ(length(l->outer_keys), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->mode, SLK_KEYED);
  EXPECT_TRUE(s->correlated);
  EXPECT_EQ(s->key_count, 1);
  EXPECT_TRUE(s->empty_is_zero);
  Expr *target = static_cast<Expr *>(lfirst(sub->targets));
  ASSERT_NE(target->eval, nullptr);
  EXPECT_EQ(static_cast<int>(target->eval->tag), 931);
}

TEST_F(PlanSubLink, MatchIsNotPlannedYet) {
  Query *q = select("SELECT A FROM T WHERE A IN (SELECT X FROM U)");
  link_of(q)->sublink_kind = SUBLK_MATCH;
  EXPECT_EQ(raised([&] { plan(curr_mem(), q); }), 245);
}

// x IN (SELECT y FROM s) as a hash sub-link: sub-query scan 1, SubQry 2
// (input 2), 3 free, outer scan 4, HashLink 5; no outer keys, so the left
// operands key the hash table.
TEST_F(PlanSubLink, HashSubLinkShape) {
  Query *q = select("SELECT A FROM T WHERE A IN (SELECT Y FROM S)");
  make_joinable(q);
  auto *root = static_cast<SelectNode *>(plan(curr_mem(), q));
  ASSERT_NE(root->root, nullptr);
  ASSERT_EQ(root->root->tag, TAG_HASH_LINK);
  auto *h = static_cast<HashLink *>(root->root);
  EXPECT_EQ(h->step_no, 5);
  EXPECT_EQ(h->input_no, 1);
  EXPECT_EQ(h->mode, SLK_KEYED);
  EXPECT_TRUE(h->same_keys);
  EXPECT_EQ(h->left_count, 1);
  EXPECT_EQ(h->key_count, 1);
  ASSERT_NE(h->outer, nullptr);
  EXPECT_EQ(h->outer->step_no, 4);
  EXPECT_EQ(h->outer->input_no, 1);
  ASSERT_NE(h->sub, nullptr);
  ASSERT_EQ(h->sub->tag, TAG_SUB_QRY);
  EXPECT_EQ(h->sub->step_no, 2);
  EXPECT_EQ(h->sub->input_no, 2);
  auto *w = static_cast<SubQry *>(h->sub);
  ASSERT_NE(w->child, nullptr);
  EXPECT_EQ(w->child->step_no, 1);
  EXPECT_EQ(w->target_num, 1);
  EXPECT_EQ(h->col_map[0], 0);
  // It runs: the tables are empty, so no row.
  std::vector<std::string> rows{"unset"};
  EXPECT_EQ(raised([&] { rows = plan_tools::run_plan(root); }), 0) << curr_thd()->err_msg;
  EXPECT_TRUE(rows.empty());
}

TEST_F(PlanSubLink, HashSubLinkWithOuterKeys) {
  Query *q = select("SELECT A FROM T WHERE EXISTS (SELECT Y FROM S WHERE S.Z = T.B)");
  ExprSubLink *l = make_joinable(q);
  Query *sub = l->subquery;
  auto *eq = reinterpret_cast<ExprOp *>(sub->where);
  l->outer_keys = lappend(nullptr, eq->right);
  auto *root = static_cast<SelectNode *>(plan(curr_mem(), q));
  ASSERT_EQ(root->root->tag, TAG_HASH_LINK);
  auto *h = static_cast<HashLink *>(root->root);
  EXPECT_FALSE(h->same_keys);
  EXPECT_EQ(h->key_count, 1);
  EXPECT_EQ(h->left_count, 0);
}

// The path rules: attach only over a path that computes the left side;
// half the outer rows; with idx_join_cost 0, or for NOT EXISTS and NOT IN,
// no index path probing the outer table.
TEST_F(PlanSubLink, PathRules) {
  Query *q = select("SELECT A FROM T, U WHERE T.K = U.K AND A IN (SELECT Y FROM S)");
  ExprSubLink *l = link_of(q);
  l->mask.set_bit(7);
  q->exports = pick_qry_export_expr_list(q);
  l->subquery->best_path = path_one_qry(curr_mem(), l->subquery);
  Path *pt = path_one_rel(curr_mem(), q, static_cast<Relation *>(nth(0, q->from_list)), q->exports);
  Path *pu = path_one_rel(curr_mem(), q, static_cast<Relation *>(nth(1, q->from_list)), q->exports);
  ASSERT_NE(pt, nullptr);
  ASSERT_NE(pu, nullptr);
  pt->rows = 1000;
  EXPECT_EQ(path_sublk(curr_mem(), q, pu, l, q->exports), nullptr);  // A is not under U's path
  Path *p = path_sublk(curr_mem(), q, pt, l, q->exports);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->tag, T_PathHashSubLink);
  EXPECT_DOUBLE_EQ(p->rows, 500);
  EXPECT_TRUE(p->rels.overlaps(l->mask));
  EXPECT_EQ(p->outputs, pt->outputs);
  Path *s = static_cast<Path *>(l->subquery->best_path);
  EXPECT_DOUBLE_EQ(p->startup, path_total(pt) + path_total(s) + 100 + HASH_ONE_COST * 1000.0);
  EXPECT_DOUBLE_EQ(p->run, HASH_ONE_COST * 1000.0);

  const int saved = idx_join_cost;
  idx_join_cost = 0;
  Path *h = path_sublk(curr_mem(), q, pt, l, q->exports);
  idx_join_cost = saved;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tag, T_PathHashSubLink);

  for (auto [kind, code] : {std::pair{SUBLK_NOT_EXISTS, ROP_NONE}, std::pair{SUBLK_ALL, ROP_NE}}) {
    l->sublink_kind = kind;
    l->cmp_code = code;
    EXPECT_EQ(make_idx_sublk1(pt, l), nullptr);
  }

  PathPair pair{pt, pt};
  PathPair two = path_sublk2(curr_mem(), q, &pair, l, q->exports);
  ASSERT_NE(two.first, nullptr);
  ASSERT_NE(two.second, nullptr);
  EXPECT_EQ(two.first->tag, T_PathHashSubLink);
  PathPair none = path_sublk2(curr_mem(), q, &(pair = PathPair{pu, pu}), l, q->exports);
  EXPECT_EQ(none.first, nullptr);
}

// Index sub-links: with a cheap probe (idx_join_cost 50 against the hash
// path's fixed 100), an index on the sub-query's selected column makes
// probing it per outer row (variant 1) the cheapest, an index on the left
// operand probing the outer table with the sub-query's rows (variant 0);
// the probed table's path reads through the index. The IndexLink gets the
// bound key values, the left operands as keys, keyed-hash mode, and the
// SubQry wrapper at input 2.
TEST_F(PlanSubLink, IndexSubLinkShapes) {
  const int saved = idx_join_cost;
  idx_join_cost = 50;
  struct Restore {
    int v;
    ~Restore() { idx_join_cost = v; }
  } restore{saved};
  struct Case {
    int table, col, variant;
    const char *tree;  // an index scan takes two step numbers
  } cases[] = {
      {1503, 0, 1, "IndexLink (5 1)\n  SubQry (3 2)\n    BtIdxScan (1 1)\n  SeqScan (4 1)\n"},
      {1501, 0, 0, "IndexLink (5 1)\n  SubQry (2 2)\n    SeqScan (1 1)\n  BtIdxScan (3 1)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variant);
    Index *x = index_on(c.table, c.col);
    ASSERT_NE(x, nullptr);
    Query *q = select("SELECT A FROM T WHERE A IN (SELECT Y FROM S)");
    ExprSubLink *l = make_joinable(q);
    SelectNode *root = nullptr;
    ASSERT_EQ(raised([&] { root = static_cast<SelectNode *>(plan(curr_mem(), q)); }), 0) << curr_thd()->err_msg;
    ASSERT_NE(root->root, nullptr);
    ASSERT_EQ(root->root->tag, TAG_INDEX_LINK) << plan_tools::print_plan(root->root);
    auto *il = static_cast<IndexLink *>(root->root);
    EXPECT_EQ(il->variant, c.variant);
    EXPECT_EQ(il->mode, SLK_KEYED);
    EXPECT_EQ(il->value_count, 1);
    ASSERT_NE(il->key_values, nullptr);
    EXPECT_NE(il->key_values[0], nullptr);
    EXPECT_EQ(il->left_count, 1);
    EXPECT_EQ(il->key_count, 1);
    EXPECT_EQ(il->key_exprs, il->left_exprs);
    EXPECT_EQ(il->col_map[0], 0);
    EXPECT_EQ(il->filter, nullptr);
    // The probed table's path reads through the link's index.
    const Scan *probed = c.variant == 1 ? static_cast<SubQry *>(il->sub)->child : il->outer;
    ASSERT_EQ(probed->tag, TAG_BTIDX_SCAN);
    auto *pp = static_cast<PathIdxSubLink *>(q->best_path);
    ASSERT_EQ(pp->tag, T_PathIdxSubLink);
    EXPECT_EQ(pp->index, x);
    EXPECT_EQ(pp->keys->count, 1);
    // Variant 1 binds the outer operand, variant 0 the sub-query's target.
    EXPECT_EQ(pp->keys->b[0].low, c.variant == 1 ? static_cast<Expr *>(lfirst(l->left_exprs))
                                                 : static_cast<Expr *>(lfirst(l->subquery->targets)));
    EXPECT_EQ(plan_tools::print_plan(root->root), c.tree);
    // It runs: the tables are empty, so no row.
    std::vector<std::string> rows{"unset"};
    EXPECT_EQ(raised([&] { rows = plan_tools::run_plan(root); }), 0) << curr_thd()->err_msg;
    EXPECT_TRUE(rows.empty());

    // Probing the outer table is offered for EXISTS and ANY alone: it sees
    // only outer rows that match, so a kind that also decides unmatched
    // rows, or counts the matches, would go wrong.
    if (c.variant == 0) {
      Path *outer = pp->outer;
      const struct {
        SubLkT kind;
        ROp op;
        bool offered;
      } kinds[] = {
          {SUBLK_EXISTS, ROP_NONE, true},      {SUBLK_ANY, ROP_EQ, true},        {SUBLK_ANY, ROP_GT, true},
          {SUBLK_EXISTS_ONE, ROP_NONE, false}, {SUBLK_NOT_EXISTS, ROP_NONE, false}, {SUBLK_ALL, ROP_NE, false},
          {SUBLK_ALL, ROP_GT, false},          {SUBLK_COMPARE, ROP_EQ, false},   {SUBLK_ROW, ROP_EQ, false},
          {SUBLK_UNIQUE, ROP_NONE, false},
      };
      for (const auto &k : kinds) {
        l->sublink_kind = k.kind;
        l->cmp_code = k.op;
        EXPECT_EQ(make_idx_sublk1(outer, l) != nullptr, k.offered) << k.kind << " " << k.op;
      }
    }
    // Probing the sub-query's table with the outer rows never sees the
    // sub-query's NULLs nor whether it is empty: not for an uncorrelated
    // NOT IN, whose answer hangs on both; a correlated one is decided by
    // the rows of its key alone.
    if (c.variant == 1) {
      Path *outer = pp->outer;
      l->sublink_kind = SUBLK_ALL;
      l->cmp_code = ROP_NE;
      EXPECT_EQ(make_idx_sublk2(outer, l), nullptr);
      l->outer_keys = l->left_exprs;
      EXPECT_NE(make_idx_sublk2(outer, l), nullptr);
    }
    Table *t = x->table;
    t->indexes = lremove(x, t->indexes);
    t->record_num = 0;
    free_index(x);
  }
}

// Outer columns read only inside a sub-query (its select list here) reach
// it through the outer operator's outputs.
TEST_F(PlanSubLink, OuterColumnsInsideSubQueryAreExported) {
  Query *q = select("SELECT A FROM T WHERE EXISTS (SELECT T.B FROM U WHERE U.K = 1)");
  List *ex = pick_qry_export_expr_list(q);
  bool has_b = false;
  foreach_cell(c, ex) {
    auto *a = reinterpret_cast<ExprAttr *>(lfirst(c));
    if (a->tag == T_ExprAttr && a->col_no == 1) has_b = true;
  }
  EXPECT_TRUE(has_b);
}

TEST_F(PlanSubLink, RownumAndFromSubQueryPlan) {
  for (const char *sql : {"SELECT A FROM T WHERE ROWNUM <= 3", "SELECT ROWNUM, A FROM T",
                          "SELECT V.A FROM (SELECT A, COUNT(*) C FROM T GROUP BY A) V, U WHERE V.A = U.X"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(raised([&] { plan_tools::plan_text(&dbc, sql); }), 0);
  }
}

}  // namespace plan_sublink_test
