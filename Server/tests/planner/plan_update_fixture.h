// The fixture of the UPDATE, DELETE and MERGE planner tests: a session over
// five tables, statements analysed and planned from their text, and readers
// of what a plan root holds.
//
//   T(ID, A, B VARCHAR(10), C CLOB)        primary key (ID)
//   N(X, Y VARCHAR(10), L CLOB, D DOUBLE, R FLOAT, Z SMALLINT)   no index
//   D(K, NN NOT NULL, DF NOT NULL DEFAULT 7, NL)
//   U(K, V)
//   TS(K, TS DATETIME)                     TS set on every update
//
// It includes neither the planner's test tools nor the session cursors:
// their headers declare two different Target records.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/index.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "parser/relation.h"
#include "sql/analyze_dml.h"
#include "sql/analyze_select.h"
#include "sql/plan_expr.h"
#include "sql/plan_update.h"
#include "sql/plan_upgroup.h"
#include "storage/expr_iface.h"
#include "types/cast.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace plan_update_test {

using table_test::col;
using zp_test::raised;

constexpr int kT = 1101, kN = 1102, kD = 1103, kU = 1104, kTs = 1105;

class PlanUpdateTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(kT, "T", {col("ID"), col("A"), col("B", "VARCHAR", 10), col("C", "CLOB")});
    define(kN, "N", {col("X"), col("Y", "VARCHAR", 10), col("L", "CLOB"), col("D", "DOUBLE"), col("R", "FLOAT"),
                     col("Z", "SMALLINT")});
    table_test::ColDef df = col("DF", "INTEGER", -1, true);
    df.def_val = "7";
    define(kD, "D", {col("K"), col("NN", "INTEGER", -1, true), df, col("NL")});
    define(kU, "U", {col("K"), col("V")});
    table_test::ColDef ts = col("TS", "DATETIME");
    ts.timestamp_t = 'u';
    define(kTs, "TS", {col("K"), ts});
    trans_ = begin();
    // T's primary index, made by hand (index loading comes with the index
    // definitions).
    Table *t = table(kT);
    ASSERT_NE(t, nullptr);
    auto *x = static_cast<Index *>(mc_alloc0(t->mem, index_size(1)));
    x->db_id = t->db_id;
    x->table_id = t->obj_id;
    x->index_id = 1;
    x->index_name = mc_strdup(t->mem, "T_PK");
    x->table = t;
    x->key_num = 1;
    x->is_primary = true;
    x->fields[0].field_no = 0;
    x->fields[0].type_id = TID_I4;
    t->indexes = mc_lappend(t->mem, t->indexes, x);
  }
  void TearDown() override {
    curr_thd()->plan_in_build = nullptr;
    close_session();
  }

  static Table *table(int id) { return open_table(1, id, LOCK_NONE); }

  // The first statement of text analysed (PREP_DIRECT).
  Query *analyse(const std::string &text) {
    List *l = parse_request(&dbc, text.c_str());
    Node *n = static_cast<Node *>(lfirst(l));
    switch (n->tag) {
      case T_UpdateStmt: return parse_update(n, PREP_DIRECT, nullptr);
      case T_DeleteStmt: return parse_delete(n, PREP_DIRECT, nullptr);
      case T_InsertStmt: return parse_insert(n, PREP_DIRECT, nullptr);
      case T_MergeIntoStmt: return parse_mergeinto(n, PREP_DIRECT, nullptr);
      default: return parse_select(nullptr, n, PREP_DIRECT, nullptr);
    }
  }
  // The plan root of text; *out gets its query.
  template <class N>
  N *plan_of(const std::string &text, Query **out = nullptr) {
    Query *q = analyse(text);
    if (out != nullptr) *out = q;
    return static_cast<N *>(plan(curr_mem(), q));
  }
  int error_of(const std::string &text) {
    return raised([&] { plan(curr_mem(), analyse(text)); });
  }

  // The column numbers of q's target list, in order.
  static std::vector<int> target_cols(Query *q) {
    std::vector<int> v;
    foreach_cell(c, q->targets) {
      auto *e = static_cast<Expr *>(lfirst(c));
      v.push_back(e->tag == T_ExprAttr ? reinterpret_cast<ExprAttr *>(e)->col_no : -100);
    }
    return v;
  }
  // The entries of an Eval array of n entries that are present.
  static std::set<int> present(Eval **a, int n) {
    std::set<int> s;
    for (int i = 0; i < n; i++)
      if (a[i] != nullptr) s.insert(i);
    return s;
  }
  static UpdateDescri *group(UpdateNode *u, int i) { return static_cast<UpdateDescri *>(nth(i, u->groups)); }
  // The value of an Eval that reads no row, as text ("NULL" for NULL).
  static std::string value_of(Eval *e) {
    ZPVar v{};
    char ws[64] = {};
    compute_expr(e, &v, ws);
    std::string s = "NULL";
    if (!var_is_null(&v)) {
      ZPVar t{};
      s = convert_data(&v, e->type, &t, TID_CHAR, -1) ? std::string(var_data(&t), t.len) : "?";
      var_free(&t);
    }
    var_free(&v);
    return s;
  }
};

}  // namespace plan_update_test
