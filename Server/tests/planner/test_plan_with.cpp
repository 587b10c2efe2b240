// Planning of WITH items: one WithQry per item in the root's WITH list
// however often the item is referenced, every reference a WithRef over it,
// the costs of a reference's path, items reading earlier items or set
// operations, WITH in sub-queries and in INSERT ... SELECT, and the forms
// that plan no WITH items.
#include <mutex>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/table.h"
#include "executor/setoper.h"
#include "executor/withqry.h"
#include "frame/thd.h"
#include "parser/relation.h"
#include "plan_tools.h"
#include "sql/analyze_dml.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_insert.h"
#include "sql/plan_path.h"
#include "zp_raised.h"

namespace plan_with_test {

using table_test::col;
using zp_test::raised;

class PlanWith : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    path_refresh_rows = false;  // the cases set each table's row count by hand
    define(1501, "H", {col("ID"), col("PID"), col("NAME", "VARCHAR", 20)});
    define(1502, "K", {col("A"), col("B")});
    trans_ = begin();
  }
  void TearDown() override {
    path_refresh_rows = true;
    close_session();
  }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  SelectNode *plan_of(const std::string &text) { return static_cast<SelectNode *>(plan(curr_mem(), select(text))); }
  static Table *table(int id) { return open_table(1, id, LOCK_NONE); }
  static std::vector<WithQry *> items(DMLNode *root) {
    std::vector<WithQry *> v;
    foreach_cell(c, root->with_list) v.push_back(static_cast<WithQry *>(lfirst(c)));
    return v;
  }
  // Every WithRef of a tree, in step order (the printer's inputs are
  // followed; a WithRef is a leaf).
  static void with_refs(const Scan *s, std::vector<const WithRef *> &out) {
    if (s == nullptr) return;
    if (s->tag == TAG_WITH_REF) out.push_back(static_cast<const WithRef *>(s));
    if (s->tag == TAG_SET_OPER) {
      with_refs(static_cast<const SetOper *>(s)->left, out);
      with_refs(static_cast<const SetOper *>(s)->right, out);
    }
    for (const Scan *c : plan_tools::op_inputs(s)) with_refs(c, out);
  }
  static std::vector<const WithRef *> with_refs(const Scan *s) {
    std::vector<const WithRef *> v;
    with_refs(s, v);
    return v;
  }
};

// Two references joined: the item is planned once, before the main tree
// (its tree and WithQry take the first step numbers), and both references
// read that one WithQry as the join's two inputs.
TEST_F(PlanWith, TwoReferencesShareTheOneWithQryPlannedFirst) {
  SelectNode *root = nullptr;
  ASSERT_EQ(raised([&] { root = plan_of("WITH w AS (SELECT pid FROM h) SELECT COUNT(*) FROM w x, w y WHERE x.pid = y.pid"); }),
            0)
      << curr_thd()->err_msg;
  std::vector<WithQry *> w = items(root);
  ASSERT_EQ(w.size(), 1u);
  ASSERT_NE(w[0]->name, nullptr);
  EXPECT_STREQ(w[0]->name, "W");
  EXPECT_EQ(plan_tools::print_plan(w[0]->plan), "SeqScan (1 1)\n");
  EXPECT_EQ(w[0]->step, 2);
  EXPECT_EQ(w[0]->target_num, 1);
  // The references (printed as "Op"): the build input is planned first.
  EXPECT_EQ(plan_tools::print_plan(root->root),
            "Aggr (6 1)\n"
            "  HashJoin (5 1)\n"
            "    Op (3 2)\n"
            "    Op (4 1)\n")
      << "steps: item tree 1, WithQry 2, the references and the join after";
  std::vector<const WithRef *> refs = with_refs(root->root);
  ASSERT_EQ(refs.size(), 2u);
  for (const WithRef *r : refs) {
    EXPECT_EQ(r->with, w[0]);
    EXPECT_EQ(r->target_num, 1) << "each reference delivers the joined column";
  }
}

// The path of a reference: nothing before the first row, and both its run
// cost and its rows are the rows of the item's own path.
TEST_F(PlanWith, ReferencePathCostsFollowTheItemsRows) {
  table(1501)->record_num = 40;
  table(1502)->record_num = 1000;
  const struct {
    const char *sql;
    double rows;
  } cases[] = {
      {"WITH w AS (SELECT id FROM h) SELECT id FROM w", 40},
      // INTEGER equality: 0.01 of 1000 rows
      {"WITH w AS (SELECT a FROM k WHERE a = 7) SELECT a FROM w WHERE a > 0", 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    path_with_items(curr_mem(), q, 1);
    Query *item = static_cast<RSubQry *>(lfirst(q->with_items))->query;
    ASSERT_NE(item->best_path, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<Path *>(item->best_path)->rows, c.rows);
    Path *p = path_one_qry(curr_mem(), q);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_PathWithRef);
    EXPECT_DOUBLE_EQ(p->startup, 0);
    EXPECT_DOUBLE_EQ(p->run, c.rows);
    EXPECT_DOUBLE_EQ(p->rows, c.rows);
    EXPECT_EQ(p->filter, static_cast<Relation *>(lfirst(q->from_list))->restriction);
  }
}

// Items in clause order: an item reading an earlier one, an item over a set
// operation, an item nothing reads, and an item read only inside an IN
// sub-query: each has its WithQry in the list, named, and the references
// read their own item's.
TEST_F(PlanWith, ItemsOverItemsSetOperationsAndSubQueries) {
  SelectNode *root = nullptr;
  ASSERT_EQ(raised([&] {
              root = plan_of(
                  "WITH a AS (SELECT id, pid FROM h), b AS (SELECT id FROM a WHERE pid = 1), "
                  "u AS (SELECT id FROM h UNION SELECT a FROM k), unused AS (SELECT b FROM k) "
                  "SELECT id FROM b WHERE id IN (SELECT id FROM u)");
            }),
            0)
      << curr_thd()->err_msg;
  std::vector<WithQry *> w = items(root);
  ASSERT_EQ(w.size(), 4u);
  const char *names[] = {"A", "B", "U", "UNUSED"};
  for (size_t i = 0; i < w.size(); i++) {
    ASSERT_NE(w[i]->name, nullptr);
    EXPECT_STREQ(w[i]->name, names[i]);
    ASSERT_NE(w[i]->plan, nullptr) << names[i];
    if (i > 0) {
      EXPECT_GT(w[i]->step, w[i - 1]->step) << "items take their steps in clause order";
    }
  }
  std::vector<const WithRef *> in_b = with_refs(w[1]->plan);
  ASSERT_EQ(in_b.size(), 1u);
  EXPECT_EQ(in_b[0]->with, w[0]);
  EXPECT_EQ(w[2]->plan->tag, TAG_SET_OPER);
  EXPECT_TRUE(with_refs(w[3]->plan).empty());
  std::vector<const WithRef *> main = with_refs(root->root);
  ASSERT_FALSE(main.empty());
  bool reads_b = false, reads_u = false;
  for (const WithRef *r : main) {
    reads_b |= r->with == w[1];
    reads_u |= r->with == w[2];
    EXPECT_GT(r->step_no, w[3]->step) << "the main tree is numbered after every item";
  }
  EXPECT_TRUE(reads_b);
  EXPECT_TRUE(reads_u) << "the IN sub-query's reference";
}

// INSERT ... SELECT: the statement's items go to the INSERT root's WITH
// list and the source reads them; a multi-table INSERT plans no WITH items
// (245), nor does a path search that meets a reference whose item has no
// path yet.
TEST_F(PlanWith, InsertSelectAndTheFormsWithoutWithPlanning) {
  List *l = nullptr;
  ASSERT_EQ(raised([&] { l = parse_request(&dbc, "INSERT INTO k WITH w AS (SELECT id, pid FROM h) SELECT id, pid FROM w"); }), 0) << curr_thd()->err_msg;
  InsertNode *ins = nullptr;
  ASSERT_EQ(raised([&] { ins = static_cast<InsertNode *>(plan(curr_mem(), parse_insert(static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr))); }),
            0)
      << curr_thd()->err_msg;
  std::vector<WithQry *> w = items(ins);
  ASSERT_EQ(w.size(), 1u);
  std::vector<const WithRef *> refs = with_refs(ins->root);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->with, w[0]);

  List *m = nullptr;
  ASSERT_EQ(raised([&] { m = parse_request(&dbc, "INSERT ALL INTO k VALUES (id, pid) SELECT id, pid FROM h WHERE id IN (WITH w AS (SELECT id FROM h) SELECT id FROM w)"); }), 0) << curr_thd()->err_msg;
  EXPECT_EQ(raised([&] { plan(curr_mem(), parse_insert_multi_tab(static_cast<Node *>(lfirst(m)), PREP_DIRECT, nullptr)); }),
            245);

  Query *q = select("WITH w AS (SELECT id FROM h) SELECT id FROM w");
  EXPECT_EQ(raised([&] { path_one_qry(curr_mem(), q); }), 245) << "the item's path was never searched";
}

}  // namespace plan_with_test
