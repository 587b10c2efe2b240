// What the planner tests over one hand-made table share: the session and
// transaction around the table, its open record, parsing and planning a
// statement, and one-column indexes made by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "parser/relation.h"
#include "session_fixture.h"
#include "sql/analyze_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_path.h"

namespace plan_test {

class PlanTable : public analyze_test::SessionTables {
 protected:
  // Contract: the table environment, a session with the planner's
  // expression hooks, table id name with cols defined and a transaction
  // begun; the row counts are left as set by hand (the table has no
  // stores) and t_ is the table's open record. False when the environment
  // failed to start (a fatal failure is recorded).
  bool open_plan_table(int id, const char *name, std::vector<table_test::ColDef> cols) {
    TableEnv::SetUp();
    if (HasFatalFailure()) return false;
    open_session();
    install_plan_expr();
    define(id, name, std::move(cols));
    trans_ = begin();
    path_refresh_rows = false;
    t_ = static_cast<RTable *>(lfirst(query(std::string("SELECT * FROM ") + name)->from_list))->object;
    return true;
  }
  // Row counts refreshed again and the session closed.
  void close_plan_table() {
    path_refresh_rows = true;
    close_session();
  }

  // A valid, unpartitioned index of type type on column field of t_ alone,
  // named name with id id; the caller links it to the table and frees it.
  Index *one_col_index(const char *name, uint32_t id, int field, int type) {
    Index *x = make_index(t_, 1);
    x->index_name = const_cast<char *>(name);
    x->index_id = id;
    x->fields[0].field_no = field;
    x->fields[0].type_id = t_->fields[field].type->type_id;
    x->index_type = type;
    set_index_key_types(x);
    x->valid = IDX_VALID;
    x->parti_num = x->subparti_num = 1;
    return x;
  }

  Query *query(const std::string &sql) {
    List *l = parse_request(&dbc, sql.c_str());
    return parse_select(nullptr, static_cast<Node *>(lfirst(l)), PREP_DIRECT, nullptr);
  }
  SelectNode *plan(const std::string &sql) { return plan_select(curr_mem(), query(sql)); }

  Table *t_ = nullptr;
};

}  // namespace plan_test
