// The clause operators above the access path: step and input numbers, the
// choice between hash and sort grouping, plain aggregation with HAVING,
// DISTINCT and the sort, LIMIT (also in its sort-limit form), the group
// estimates and the one-value rates of columns, the non-grouped outputs of
// the dialect GROUP BY mode, the compare errors, the clauses still refused
// at planning, and the rows of grouped, sorted and limited queries against
// SQLite (data/clause_cases.txt, scripts/gen/gen_clause_cases.py).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "executor/cmpitem.h"
#include "executor/hashgrouping.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "plan_tools.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_group.h"
#include "sql/plan_path.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace plan_clauses_test {

using plan_tools::print_plan;
using plan_tools::run_plan;
using plan_tools::run_query;
using table_test::col;
using zp_test::raised;

struct Case {
  std::string sql;
  bool ordered;
  std::vector<std::string> rows;
};

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// Sets def_group_by_mode for one scope.
struct GroupByMode {
  int saved;
  explicit GroupByMode(int m) : saved(def_group_by_mode) { def_group_by_mode = m; }
  ~GroupByMode() { def_group_by_mode = saved; }
};

class PlanClauses : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    path_refresh_rows = false;  // the estimate cases set each table's row count by hand
    read_cases();
    define(1401, "G", {col(cols_[0].c_str()), col(cols_[1].c_str()), col(cols_[2].c_str())});
    define(1402, "SM", {col("A", "SMALLINT"), col("B")});
    define(1403, "BL", {col("ID"), col("D", "BLOB")});
    trans_ = begin();
    Table *g = open_table(1, 1401, LOCK_NONE);
    ASSERT_NE(g, nullptr);
    for (auto &r : rows_) {
      Record *rec = record(g);
      for (size_t i = 0; i < r.size(); i++)
        if (r[i] != "NULL") set_field_i4(rec, g, cols_[i].c_str(), std::stoi(r[i]));
      insert_table_row(g, rec, 0);
    }
  }
  void TearDown() override {
    path_refresh_rows = true;
    close_session();
  }

  void read_cases() {
    std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/clause_cases.txt");
    ASSERT_TRUE(in.good()) << "missing clause_cases.txt";
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 2) continue;
      const std::string rest = line.substr(2);
      switch (line[0]) {
        case 'T': {
          std::vector<std::string> w = words(rest);
          cols_.assign(w.begin() + 1, w.end());
          break;
        }
        case 'V': rows_.push_back(words(rest)); break;
        case 'Q':
        case 'S': cases_.push_back({rest, line[0] == 'S', {}}); break;
        case 'R': cases_.back().rows.push_back(rest); break;
        default: break;
      }
    }
  }

  Query *select(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  SelectNode *plan_of(const std::string &text) { return plan_tools::plan_text(&dbc, text); }
  SelectNode *plan_query_of(Query *q) { return static_cast<SelectNode *>(plan(curr_mem(), q)); }
  // The operator tree of text planned with the given input number.
  Scan *tree_with_input(const std::string &text, uint8_t input, uint16_t &steps) {
    Query *q = select(text);
    steps = 0;
    return path_and_plan(curr_mem(), q, steps, input);
  }
  // The columns and directions of a compare chain, "col:dir" each.
  static std::string chain_text(const CmpItem *c) {
    std::string s;
    for (; c != nullptr; c = c->next) s += (s.empty() ? "" : " ") + std::to_string(c->col) + ":" + std::to_string(c->dir);
    return s;
  }
  static Scan *child_of(Scan *s) {
    switch (s->tag) {
      case TAG_LIMIT_SCAN: return static_cast<LimitScan *>(s)->child;
      case TAG_ORDER_BY: return static_cast<OrderBy *>(s)->child;
      case TAG_SORT_GROUP: return static_cast<SortGroup *>(s)->child;
      case TAG_HASH_GROUP: return static_cast<HashGroup *>(s)->child;
      case TAG_AGGR: return static_cast<Aggr *>(s)->child;
      case TAG_DISTINCT: return static_cast<Distinct *>(s)->child;
      default: return nullptr;
    }
  }

  std::vector<std::string> cols_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<Case> cases_;
};

// ---- steps and inputs ------------------------------------------------------------------------

TEST_F(PlanClauses, StepAndInputNumbers) {
  const std::string sql = "SELECT A, COUNT(*) FROM G GROUP BY A ORDER BY A LIMIT 5";
  EXPECT_EQ(print_plan(plan_of(sql)->root),
            "LimitScan (6 1)\n"
            "  OrderBy (4 1)\n"
            "    HashGroup (2 1)\n"
            "      SeqScan (1 1)\n")
      << "3 and 5 belong to no operator";
  uint16_t steps = 0;
  EXPECT_EQ(print_plan(tree_with_input(sql, 2, steps)),
            "LimitScan (6 2)\n"
            "  OrderBy (4 1)\n"
            "    HashGroup (2 1)\n"
            "      SeqScan (1 1)\n")
      << "only the top operator carries the caller's input";
  EXPECT_EQ(steps, 6);
  EXPECT_EQ(print_plan(tree_with_input("SELECT A FROM G ORDER BY A", 2, steps)),
            "OrderBy (2 2)\n"
            "  SeqScan (1 1)\n");
  EXPECT_EQ(steps, 3) << "the sort takes one unused number after it";
  EXPECT_EQ(print_plan(tree_with_input("SELECT A FROM G", 2, steps)), "SeqScan (1 2)\n");
  EXPECT_EQ(steps, 1) << "a query without clauses takes no step of its own";
}

// ---- operator choice ---------------------------------------------------------------------------

TEST_F(PlanClauses, OperatorChoice) {
  const struct {
    const char *sql;
    const char *plan;
  } cases[] = {
      {"SELECT A, SUM(B), COUNT(C) FROM G GROUP BY A", "HashGroup (2 1)\n  SeqScan (1 1)\n"},
      {"SELECT A, COUNT(DISTINCT B) FROM G GROUP BY A", "OrderBy (4 1)\n  SortGroup (2 1)\n    SeqScan (1 1)\n"},
      {"SELECT A, MEDIAN(B) FROM G GROUP BY A", "OrderBy (4 1)\n  SortGroup (2 1)\n    SeqScan (1 1)\n"},
      {"SELECT COUNT(*) FROM G WHERE A > 1", "Aggr (2 1)\n  SeqScan (1 1)\n"},
      {"SELECT COUNT(*) FROM G HAVING COUNT(*) > 1", "Aggr (2 1)\n  SeqScan (1 1)\n"},
      {"SELECT DISTINCT A FROM G", "Distinct (2 1)\n  SeqScan (1 1)\n"},
      {"SELECT DISTINCT A, B FROM G ORDER BY B", "OrderBy (2 1)\n  SeqScan (1 1)\n"},
      {"SELECT A FROM G ORDER BY A LIMIT 3 OFFSET 2", "LimitScan (4 1)\n  OrderBy (2 1)\n    SeqScan (1 1)\n"},
      {"SELECT A FROM G LIMIT 3", "LimitScan (2 1)\n  SeqScan (1 1)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    SelectNode *root = nullptr;
    ASSERT_EQ(raised([&] { root = plan_of(c.sql); }), 0) << curr_thd()->err_msg;
    EXPECT_EQ(print_plan(root->root), c.plan);
  }
  // Sort grouping without ORDER BY: the query orders by its GROUP BY keys,
  // which key the grouping and the sort after it.
  Query *q = select("SELECT A, COUNT(DISTINCT B) FROM G GROUP BY A");
  ASSERT_EQ(q->order_by, nullptr);
  auto *sort = static_cast<OrderBy *>(plan_query_of(q)->root);
  EXPECT_EQ(chain_text(sort->items), "0:1");
  auto *sg = static_cast<SortGroup *>(sort->child);
  EXPECT_EQ(chain_text(sg->keys), "0:1");
  EXPECT_EQ(sg->key_num, 1);
  ASSERT_EQ(sg->aggr_num, 1);
  EXPECT_TRUE(sg->distinct[0]);
  // ORDER BY over a grouping key, descending: the sort grouping keys follow it.
  auto *desc = static_cast<OrderBy *>(plan_of("SELECT A, COUNT(DISTINCT B) FROM G GROUP BY A ORDER BY A DESC")->root);
  EXPECT_EQ(chain_text(static_cast<SortGroup *>(desc->child)->keys), "0:-1");
  // DISTINCT with ORDER BY b: sorted by b, then a, in DISTINCT mode.
  auto *d = static_cast<OrderBy *>(plan_of("SELECT DISTINCT A, B FROM G ORDER BY B")->root);
  EXPECT_EQ(chain_text(d->items), "1:1 0:1");
  EXPECT_TRUE(d->distinct);
  // ORDER BY ... LIMIT: ties count 0 under LimitScan(OFFSET, count).
  auto *lim = static_cast<LimitScan *>(plan_of("SELECT A FROM G ORDER BY A LIMIT 3 OFFSET 2")->root);
  EXPECT_EQ(lim->offset, 2);
  EXPECT_EQ(lim->limit, 3);
  EXPECT_EQ(static_cast<OrderBy *>(lim->child)->ties, 0);
  // ORDER BY an expression that is not selected: an extra sort value.
  auto *extra = static_cast<OrderBy *>(plan_of("SELECT A FROM G ORDER BY B + C")->root);
  EXPECT_EQ(extra->target_num, 2);
  EXPECT_EQ(chain_text(extra->items), "1:1");
  // HAVING without GROUP BY is the filter of the one aggregate row.
  EXPECT_NE(plan_of("SELECT COUNT(*) FROM G HAVING COUNT(*) > 1")->root->filter, nullptr);
}

TEST_F(PlanClauses, DistinctSlotsAndSortCostFromTheChildEstimate) {
  Table *g = open_table(1, 1401, LOCK_NONE);
  const struct {
    int64_t rows;
    uint32_t slots;
  } cases[] = {{10, 200}, {5000, 5000}, {5000000, 1048576}};
  for (const auto &c : cases) {
    g->record_num = c.rows;
    auto *d = static_cast<Distinct *>(plan_of("SELECT DISTINCT A FROM G")->root);
    EXPECT_EQ(d->bucket_num, c.slots) << c.rows;
    EXPECT_EQ(d->est_cost, d->child->est_cost);
  }
  g->record_num = 0;
  auto *s = static_cast<OrderBy *>(plan_of("SELECT A FROM G ORDER BY A")->root);
  EXPECT_EQ(s->est_cost, s->child->est_cost) << "no rows, no sorting cost";
  g->record_num = 1000;
  s = static_cast<OrderBy *>(plan_of("SELECT A FROM G ORDER BY A")->root);
  EXPECT_DOUBLE_EQ(s->est_cost, s->child->est_cost + s->child->est_rows * std::log(s->child->est_rows));
}

// ---- the sort-limit form -------------------------------------------------------------------------

// The sort keeps OFFSET + LIMIT rows and their ties; the LIMIT above it
// skips the OFFSET and bounds nothing more. LIMIT 0 stays a LIMIT 0.
TEST_F(PlanClauses, SortLimitFlagKeepsTiesAndTheOffset) {
  const std::string sql = "SELECT A FROM G ORDER BY A LIMIT 2 OFFSET 1";
  EXPECT_EQ(run_query(&dbc, sql), (std::vector<std::string>{"1", "2"}));
  Query *q = select(sql);
  q->order_limit_flag = true;
  SelectNode *root = plan_query_of(q);
  auto *lim = static_cast<LimitScan *>(root->root);
  ASSERT_EQ(lim->tag, TAG_LIMIT_SCAN);
  EXPECT_EQ(lim->offset, 1);
  EXPECT_EQ(lim->limit, -1);
  EXPECT_EQ(static_cast<OrderBy *>(lim->child)->ties, 3);
  EXPECT_EQ(run_plan(root), (std::vector<std::string>{"1", "2", "2", "2"})) << "1 1 2 and the ties of 2, less one";
  Query *zero = select("SELECT A FROM G ORDER BY A LIMIT 0");
  zero->order_limit_flag = true;
  SelectNode *none = plan_query_of(zero);
  EXPECT_EQ(static_cast<LimitScan *>(none->root)->limit, 0);
  EXPECT_TRUE(run_plan(none).empty());
}

// ---- estimates ---------------------------------------------------------------------------------------

TEST_F(PlanClauses, GroupEstimates) {
  Table *sm = open_table(1, 1402, LOCK_NONE);
  sm->record_num = 100000;
  auto *hg = static_cast<HashGroup *>(plan_of("SELECT A, COUNT(*) FROM SM GROUP BY A")->root);
  ASSERT_EQ(hg->tag, TAG_HASH_GROUP);
  EXPECT_DOUBLE_EQ(hg->est_rows, 10000) << "SMALLINT: one value in 10,000 rows";
  auto *two = static_cast<HashGroup *>(plan_of("SELECT A, B, COUNT(*) FROM SM GROUP BY A, B")->root);
  EXPECT_DOUBLE_EQ(two->est_rows, 100000) << "never more groups than rows";
  sm->record_num = 1;
  Query *q = select("SELECT A, COUNT(*) FROM SM GROUP BY A");
  EXPECT_EQ(compute_group_rate(q->group_exprs), 1.0);
  EXPECT_DOUBLE_EQ(static_cast<HashGroup *>(plan_query_of(q)->root)->est_rows, 1);
  sm->record_num = 0;
  EXPECT_EQ(compute_group_rate(select("SELECT A FROM SM GROUP BY A")->group_exprs), 1.0)
      << "an empty table does not narrow the estimate";
  sm->record_num = 100000;
  EXPECT_EQ(compute_group_rate(select("SELECT A + 1 FROM SM GROUP BY A + 1")->group_exprs),
            compute_group_rate(select("SELECT A FROM SM GROUP BY A")->group_exprs))
      << "an operator reads as the column behind its left operand";
  EXPECT_EQ(compute_group_rate(select("SELECT ABS(A) FROM SM GROUP BY ABS(A)")->group_exprs), 1.0)
      << "a function is no column";
}

TEST_F(PlanClauses, FieldSelectRate) {
  Field f[6] = {};
  const TypeID types[] = {TID_I2, TID_CHAR, TID_CHAR, TID_BOOL, TID_I4};
  for (int i = 0; i < 5; i++) f[i].type = get_type(types[i]);
  f[1].scale = 1;
  f[2].scale = 5;
  Table t{};
  t.fields = f;
  t.field_num = 6;
  t.record_num = 1000;
  const struct {
    int col;
    double rate;
    bool from_statis;
  } defaults[] = {{0, 0.0001, false}, {1, 0.02, false}, {2, 0.01, false}, {3, 0.5, false},
                  {4, 0.01, false},   {5, 0.01, false}, {-1, 0.001, true}};
  for (const auto &c : defaults) {
    bool flag = !c.from_statis;
    EXPECT_DOUBLE_EQ(get_field_select_rate(&t, c.col, flag), c.rate) << c.col;
    EXPECT_EQ(flag, c.from_statis) << c.col;
  }
  bool flag = false;
  f[4].repet_rate = 50;
  EXPECT_DOUBLE_EQ(get_field_select_rate(&t, 4, flag), 0.05);
  EXPECT_TRUE(flag);
  f[4].repet_rate = 0;
  f[4].dispersion = 20;
  flag = false;
  EXPECT_DOUBLE_EQ(get_field_select_rate(&t, 4, flag), 0.05);
  EXPECT_TRUE(flag);
  for (int64_t rows : {0, 1}) {
    t.record_num = rows;
    flag = false;
    EXPECT_EQ(get_field_select_rate(&t, 0, flag), 1.0) << rows;
    EXPECT_TRUE(flag);
  }
}

// ---- the dialect GROUP BY mode -----------------------------------------------------------------------

TEST_F(PlanClauses, NonGroupedOutputsOnlyInDialectMode) {
  {
    GroupByMode standard(0);
    Query *q = select("SELECT A, SUM(C) FROM G GROUP BY A");
    EXPECT_EQ(pick_non_grp_aggr(q), nullptr);
    EXPECT_EQ(static_cast<HashGroup *>(plan_query_of(q)->root)->plain_num, 0);
  }
  GroupByMode dialect(1);
  Query *q = select("SELECT A, B, SUM(C) FROM G GROUP BY A");
  List *extra = pick_non_grp_aggr(q);
  ASSERT_EQ(length(extra), 1);
  EXPECT_EQ(lfirst(extra), nth(1, q->targets)) << "B, and not C inside SUM";
  SelectNode *root = plan_query_of(q);
  EXPECT_EQ(static_cast<HashGroup *>(root->root)->plain_num, 1);
  std::vector<std::string> rows = run_plan(root);
  ASSERT_EQ(rows.size(), 6u);
  for (const std::string &r : rows) {
    // B comes from a row of the group: the pairs of A and B the table holds.
    std::vector<std::string> w = words(r);
    bool found = false;
    for (auto &t : rows_) found = found || (t[0] == w[0] && t[1] == w[1]);
    EXPECT_TRUE(found) << r;
  }
  // Plain aggregation keeps a value of its input for the non-grouped column.
  EXPECT_EQ(run_query(&dbc, "SELECT A, COUNT(*) FROM G WHERE C = 7"), std::vector<std::string>{"4 1"});
  EXPECT_EQ(run_query(&dbc, "SELECT A, COUNT(*) FROM G WHERE C > 100"), std::vector<std::string>{"NULL 0"});
}

// ---- errors -----------------------------------------------------------------------------------------

TEST_F(PlanClauses, KeysWithoutCompareFunction) {
  EXPECT_EQ(raised([&] { plan_of("SELECT ID FROM BL ORDER BY D"); }), ERR_NO_COMP_FUNC);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "BLOB"), nullptr) << curr_thd()->err_msg;
  // The planner's own checks, on keys analysis would have refused.
  Query *q = select("SELECT ID, D FROM BL");
  auto *item = static_cast<SortItem *>(mc_alloc0(curr_mem(), sizeof(SortItem)));
  item->tag = T_SortItem;
  item->expr = static_cast<Expr *>(nth(1, q->targets));
  item->direction = 1;
  q->order_by = lappend(nullptr, item);
  curr_thd()->err_msg[0] = 0;
  EXPECT_EQ(raised([&] { plan_query_of(q); }), ERR_NO_COMP_FUNC);
  EXPECT_NE(std::strstr(curr_thd()->err_msg, "BLOB"), nullptr) << curr_thd()->err_msg;
  GroupByMode dialect(1);
  const struct {
    const char *sql;
    int err;
  } grouped[] = {{"SELECT D, COUNT(ID) FROM BL GROUP BY ID", TYPE_NO_CMP_FUNC},
                 {"SELECT D, COUNT(DISTINCT ID) FROM BL GROUP BY ID", ERR_GRP_NO_COMP}};
  for (const auto &c : grouped) {
    Query *g = select(c.sql);
    g->group_exprs->data.ptr = nth(0, g->targets);  // GROUP BY D
    EXPECT_EQ(raised([&] { plan_query_of(g); }), c.err) << c.sql;
  }
}

TEST_F(PlanClauses, ClausesWithoutOperatorsRaise245AtPlanning) {
  // Grouping sets build coarser sets from finer groups' states: MEDIAN and
  // an aggregate with its own ORDER BY cannot be, and are refused, never
  // estimated.
  for (const char *sql : {"SELECT A, LISTAGG(B, ',') WITHIN GROUP (ORDER BY B) FROM G GROUP BY ROLLUP(A)",
                          "SELECT A, MEDIAN(C) FROM G GROUP BY CUBE(A)"}) {
    Query *q = nullptr;
    ASSERT_EQ(raised([&] { q = select(sql); }), 0) << sql << ": " << curr_thd()->err_msg;
    EXPECT_EQ(raised([&] { plan_query_of(q); }), ERR_NO_SUPPORT) << sql;
  }
  for (const char *sql : {"SELECT 1 FROM G HAVING 1 = 0", "SELECT A FROM G HAVING 1 = 1"}) {
    Query *h = nullptr;
    ASSERT_EQ(raised([&] { h = select(sql); }), 0) << sql << ": " << curr_thd()->err_msg;
    EXPECT_EQ(raised([&] { plan_query_of(h); }), ERR_NO_SUPPORT) << sql << ": HAVING would be left unapplied";
  }
  // ROWNUM counts through the sub-query operator, which is planned now.
  EXPECT_EQ(raised([&] { plan_of("SELECT A FROM G WHERE ROWNUM <= 2"); }), 0);
}

// ---- grouping sets: rollup chains ------------------------------------------------------------------

// The chains of a GROUP BY clause, each as "columns/sizes" (keys by their
// position in the grouping expressions, A = 0, B = 1, C = 2).
std::string cores_text(const GroupingCore *cores, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i > 0) out += " ";
    for (int k = 0; k < cores[i].len; k++) out += std::to_string(cores[i].columns[k]);
    out += "/";
    for (int s = 0; s < cores[i].count; s++) out += std::to_string(cores[i].sizes[s]);
  }
  return out;
}

// A DISTINCT aggregate under grouping sets: its argument is a hidden key
// after the grouping expressions, the other aggregates have none, and the
// operator's columns are the keys (hidden one included), the aggregates and
// the grouping id.
TEST_F(PlanClauses, DistinctAggregateUnderRollupIsAHiddenKey) {
  Query *q = nullptr;
  ASSERT_EQ(raised([&] { q = select("SELECT A, COUNT(DISTINCT B), SUM(C), GROUPING(A) FROM G GROUP BY ROLLUP(A)"); }),
            0)
      << curr_thd()->err_msg;
  SelectNode *root = nullptr;
  ASSERT_EQ(raised([&] { root = plan_query_of(q); }), 0) << curr_thd()->err_msg;
  auto *op = dynamic_cast<HashGrouping *>(root->root);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->key_num, 2);
  EXPECT_EQ(op->hidden_num, 1);
  ASSERT_NE(op->dkey, nullptr);
  EXPECT_EQ(op->dkey[0], 1);
  EXPECT_EQ(op->dkey[1], -1);
  EXPECT_EQ(op->target_num, 5);
}

TEST_F(PlanClauses, GroupingSetsFormRollupChains) {
  const struct {
    const char *group_by;
    const char *cores;
  } cases[] = {
      {"ROLLUP(A, B)", "01/210"},
      {"CUBE(A, B)", "01/210 1/1"},
      {"GROUPING SETS ((A), (B))", "0/1 1/1"},
      {"A, ROLLUP(B)", "01/21"},
      {"GROUPING SETS ((A), (A))", "0/1"},
      {"GROUPING SETS ((A, B), (), (A))", "01/210"},
      {"ROLLUP(A, (B, C))", "012/310"},
      {"CUBE(A, B, C)", "012/3210 12/21 2/1 02/2"},
      {"GROUPING SETS (A, B), GROUPING SETS (C)", "02/2 12/2"},
      {"GROUPING SETS ((A), (A, B))", "01/21"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.group_by);
    Query *q = nullptr;
    ASSERT_EQ(raised([&] { q = select(std::string("SELECT COUNT(*) FROM G GROUP BY ") + c.group_by); }), 0)
        << curr_thd()->err_msg;
    ASSERT_NE(q->grouping, nullptr);
    int n = 0;
    GroupingCore *cores = plan_grouping_sets(curr_mem(), q->grouping, 0, n);
    EXPECT_EQ(cores_text(cores, n), c.cores);
  }
  // A plain GROUP BY is one set and needs no chains.
  Query *plain = select("SELECT A, GROUPING(A) FROM G GROUP BY A");
  EXPECT_EQ(plain->grouping, nullptr);
}

// ---- through the runner: NULL order, aggregates over few rows ---------------------------------------

// ORDER BY with a NULL among the keys (A over C = 1, 5, 7, 10 is 1, NULL,
// 4, 3), the aggregates over no row, COUNT(DISTINCT) with its notice,
// MEDIAN over an even and an odd count, and HAVING without GROUP BY.
TEST_F(PlanClauses, RunnerNullOrderAndAggregatesOverFewRows) {
  const struct {
    const char *sql;
    std::vector<std::string> rows;
    bool notice;  // 964: an aggregate skipped a NULL argument
  } cases[] = {
      {"SELECT A FROM G WHERE C IN (1, 5, 7, 10) ORDER BY A", {"1", "3", "4", "NULL"}, false},
      {"SELECT A FROM G WHERE C IN (1, 5, 7, 10) ORDER BY A DESC", {"NULL", "4", "3", "1"}, false},
      {"SELECT A FROM G WHERE C IN (1, 5, 7, 10) ORDER BY A DESC NULLS LAST", {"4", "3", "1", "NULL"}, false},
      {"SELECT A FROM G WHERE C IN (1, 5, 7, 10) ORDER BY A NULLS FIRST", {"NULL", "1", "3", "4"}, false},
      {"SELECT A, C FROM G WHERE A IS NULL OR A = 1 ORDER BY A, C DESC", {"1 12", "1 1", "NULL 6", "NULL 5"}, false},
      {"SELECT COUNT(*), SUM(A), AVG(A), MIN(A), MAX(A) FROM G WHERE C > 100", {"0 NULL NULL NULL NULL"}, false},
      {"SELECT COUNT(DISTINCT A) FROM G WHERE C IN (1, 12, 2, 5)", {"2"}, true},
      {"SELECT MEDIAN(C) FROM G WHERE C <= 4", {"2.5"}, false},
      {"SELECT MEDIAN(C) FROM G WHERE C IN (5, 1, 3)", {"3"}, false},
      {"SELECT COUNT(*) FROM G WHERE C <= 3 HAVING COUNT(*) > 5", {}, false},
      {"SELECT COUNT(*) FROM G WHERE C <= 6 HAVING COUNT(*) > 5", {"6"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    curr_thd()->err_no = 0;
    std::vector<std::string> got;
    const int err = raised([&] { got = run_query(&dbc, c.sql); });
    ASSERT_EQ(err, 0) << curr_thd()->err_msg;
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(curr_thd()->err_no == 964, c.notice);
  }
}

// ---- rows against SQLite -----------------------------------------------------------------------------

TEST_F(PlanClauses, RowsEqualSQLites) {
  ASSERT_GE(cases_.size(), 15u);
  for (const Case &c : cases_) {
    SCOPED_TRACE(c.sql);
    std::vector<std::string> got;
    const int err = raised([&] { got = run_query(&dbc, c.sql); });
    if (err != 0) {
      ADD_FAILURE() << "error " << err << ": " << curr_thd()->err_msg;
      continue;
    }
    if (!c.ordered) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

}  // namespace plan_clauses_test
