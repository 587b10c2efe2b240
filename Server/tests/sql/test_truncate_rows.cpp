// TRUNCATE over stored rows: the heap and its unique index are emptied at
// once and stay empty after a rollback, the emptied index still enforces its
// key, and a table that an enabled foreign key refers to keeps its rows.
// EXPLAIN over the same rows: the plan is described, never run, and freed.
#include "../catalog/test_rowops_util.h"
#include "catalog/cons.h"
#include "catalog/idx_rows.h"
#include "catalog/index.h"
#include "net/dbc.h"
#include "parser/expr_nodes.h"
#include "parser/gram_maint.h"
#include "parser/parse.h"
#include "sql/ddl_truncate.h"
#include "sql/dispatch.h"
#include "txn/transctl.h"

namespace truncate_rows_test {

using namespace rowops_test;
using table_test::TabDef;

class TruncateRows : public RowEnv {
 protected:
  // The plain table with a unique B-tree index on ID and rows 1 to 3.
  Table *filled() {
    TabDef d = plain_def();
    define_table(d);
    TransCtl *b = begin();
    const uint32_t head = create_gstore(obj_key(d), 1, 0, 0, 0);
    reg_index_info(d.db, d.table_id, kTestIndex, "IDX_TEST", IDX_BTREE, head, 1, "\"ID\"", 1, nullptr, nullptr,
                   nullptr, 0, false, false, true, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(d.db, kTestIndex, IDX_VALID);
    commit(b);
    Table *t = load(d);
    b = begin();
    for (int i = 1; i <= 3; i++) insert_table_row(t, row(t, i, "r"), 0);
    commit(b);
    curr_thd()->user_id = -1;
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = 1;
    return t;
  }
};

TEST_F(TruncateRows, EmptiedTableStaysEmptyAfterRollbackAndKeepsItsKey) {
  Table *t = filled();
  Index *x = find_index(t, kTestIndex);
  ASSERT_NE(x, nullptr);
  TransCtl *b = begin();
  ASSERT_EQ(full_scan(t).size(), 3u);
  truncate_table(t, false);
  rollback(b);
  b = begin();
  EXPECT_TRUE(full_scan(t).empty());
  EXPECT_EQ(t->record_num, 0);
  EXPECT_TRUE(visible_positions(t, x, 2).empty());
  // New rows go in, and the emptied index still refuses a duplicate key.
  ROWID r = insert_table_row(t, row(t, 2, "again"), 0);
  EXPECT_EQ(visible_positions(t, x, 2), std::vector<uint64_t>{r.pos});
  EXPECT_EQ(error_of([&] { insert_table_row(t, row(t, 2, "dup"), 0); }).number, ERR_DUP_VAL_ON_INDEX);
  rollback(b);
}

TEST_F(TruncateRows, StatementRefusesATableAnEnabledForeignKeyRefersTo) {
  Table *t = filled();
  FkeyCons fk{};
  fk.kind = CONS_REFKEY;
  fk.enabled = 1;
  fk.ref_table_id = t->obj_id + 1;
  List *saved = t->constraints;
  t->constraints = lappend(nullptr, &fk);
  char name[] = "T1";
  TruncateStmt *st = make_truncate(name, -2);
  EXPECT_EQ(error_of([&] { ddl_truncate_table(st); }).number, ERR_FK_REFERENCED);
  begin();
  EXPECT_EQ(full_scan(t).size(), 3u);
  // A disabled key does not hold the table.
  fk.enabled = 0;
  EXPECT_EQ(error_of([&] { ddl_truncate_table(st); }).number, 0);
  t->constraints = saved;
  begin();
  EXPECT_TRUE(full_scan(t).empty());
}

// What the recording planner and DML entries saw.
struct ExplainSeen {
  std::vector<int> prep_kinds;
  std::vector<DMLNode *> explained, verbose, freed;
  int cmd_err_runs = 0;
};
ExplainSeen *g_ex = nullptr;

TEST_F(TruncateRows, ExplainDescribesAndFreesThePlanWithoutRunningIt) {
  Table *t = filled();
  DBC dbc{};
  dbc.sess_cset = &zp_charset_latin1;
  curr_thd()->conn = &dbc;
  ExplainSeen seen;
  g_ex = &seen;
  DmlCalls saved = dml_calls;
  dml_calls.plan = [](MemCtx *ctx, Query *q) {
    g_ex->prep_kinds.push_back(q->prepare_type);
    // An action registered for the command: EXPLAIN must drop it.
    on_cmd_err([](void *, bool) { g_ex->cmd_err_runs++; }, nullptr);
    return static_cast<DMLNode *>(mc_alloc0(ctx, 64));
  };
  dml_calls.explain = [](DMLNode *r) { g_ex->explained.push_back(r); };
  dml_calls.explain_verbose = [](DMLNode *r) { g_ex->verbose.push_back(r); };
  dml_calls.free_root = [](DMLNode *r) { g_ex->freed.push_back(r); };
  begin();
  auto explain = [&](const char *sql) {
    List *l = parse_request(&dbc, sql);
    run_command(static_cast<Node *>(lfirst(l)));
  };
  explain("EXPLAIN DELETE FROM t1");
  explain("EXPLAIN VERBOSE SELECT id FROM t1");
  dml_calls = saved;
  curr_thd()->conn = nullptr;
  g_ex = nullptr;
  // A DELETE is analysed as on the DML road, a query as a planned one.
  EXPECT_EQ(seen.prep_kinds, (std::vector<int>{PREP_DIRECT, PREP_PLANNED}));
  ASSERT_EQ(seen.explained.size(), 1u);
  ASSERT_EQ(seen.verbose.size(), 1u);
  EXPECT_EQ(seen.freed, (std::vector<DMLNode *>{seen.explained[0], seen.verbose[0]}));
  EXPECT_EQ(seen.cmd_err_runs, 2);
  EXPECT_EQ(full_scan(t).size(), 3u);
}

}  // namespace truncate_rows_test
