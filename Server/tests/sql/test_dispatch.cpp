// The statement dispatcher, exec_sql, the DDL bracket, TRUNCATE and DROP
// over the test catalog, with the session and server services replaced by
// recording stand-ins.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/tabdef_iface.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/tab_temp.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "security/auths.h"
#include "security/pwd_verifier.h"
#include "security/users.h"
#include "frame/cmdlog.h"
#include "frame/sysvars.h"
#include "parser/gram_ddl.h"
#include "parser/gram_maint.h"
#include "parser/treefuncs.h"
#include "session_fixture.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop.h"
#include "sql/ddl_truncate.h"
#include "sql/dispatch.h"
#include "parser/nodes.h"
#include "sql/show_lists.h"
#include "types/type_table.h"
#include "storage/gstore_lookup.h"
#include "zp_raised.h"

namespace dispatch_test {

using zp_test::raised;

std::string read_log(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return "";
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// What the recording services saw.
struct Seen {
  std::vector<int> exits;
  std::vector<int> closed_dbs;
  std::vector<std::string> sets, shows, logins;
  int sessions = 1;
  int fault = 0;
};
Seen *g_seen = nullptr;

class DispatchTest : public analyze_test::SessionTables {
 protected:
  Seen seen;
  DispatchServices saved_{};
  TransCtl *c_ = nullptr;

  void SetUp() override {
    SessionTables::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    saved_ = dispatch_services;
    g_seen = &seen;
    dispatch_services.active_sessions = [] { return g_seen->sessions; };
    dispatch_services.close_db_sessions = [](int db) { g_seen->closed_dbs.push_back(db); };
    dispatch_services.set_builtin_var = [](SessionState *, const char *name, char *, bool) {
      g_seen->sets.push_back(name);
      return 1;
    };
    dispatch_services.show_builtin_var = [](SessionState *, const char *name) {
      g_seen->shows.push_back(name);
      return 1;
    };
    dispatch_services.exit_server = [](int st) { g_seen->exits.push_back(st); };
    dispatch_services.login_database = [](const char *db, const char *, const char *) {
      g_seen->logins.push_back(db);
    };
    dispatch_services.fault_level = [] { return g_seen->fault; };
    // The thread's own transaction block, not open.
    c_ = begin();
    commit(c_);
    curr_thd()->user_id = -1;
  }
  void TearDown() override {
    dispatch_services = saved_;
    g_seen = nullptr;
    Thd *t = curr_thd();
    t->trig_depth = 0;
    dbc.temp_tables = nullptr;
    if (c_ != nullptr) {
      bind_trans(c_);
      if (c_->active) {
        tx_model->rollback_trans(c_);
        tx_model->commit_trans(c_);
      }
    }
    close_session();
  }

  Node *stmt(const char *sql) {
    List *l = parse_request(&dbc, sql);
    return static_cast<Node *>(lfirst(l));
  }
  int run(const char *sql) {
    Node *n = stmt(sql);
    return raised([&] { run_command(n); });
  }
  Node *bare(NodeTag tag) {
    Node *n = reinterpret_cast<Node *>(mc_alloc0(curr_mem(), 256));
    n->tag = tag;
    return n;
  }
};

// ---- exec_sql ---------------------------------------------------------------

TEST_F(DispatchTest, ExecSqlRunsTheFirstStatementOnlyAndKeepsTheCallersState) {
  Thd *t = curr_thd();
  const char *outer = "outer text";
  t->stmt_text = outer;
  MemCtx *mem = t->curr_mem;
  // The second statement would fail: only the first one runs.
  EXPECT_TRUE(exec_sql("DROP TABLE IF EXISTS nosuch; DROP TABLE nosuch", 0));
  EXPECT_LE(t->err_level, 1);
  EXPECT_EQ(t->stmt_text, outer);
  EXPECT_EQ(t->curr_mem, mem);

  // Transaction control is not a statement of the dispatcher: false, with
  // 245 left in the error slot.
  tx_model->begin_trans(false);
  ASSERT_TRUE(c_->active);
  ASSERT_EQ(c_->stmt_begun, 1);
  int cmd = c_->cmd_id;
  EXPECT_FALSE(exec_sql("COMMIT", 0));
  EXPECT_EQ(t->err_no, ERR_NO_SUPPORT);
  EXPECT_EQ(t->curr_mem, mem);
  EXPECT_EQ(t->stmt_text, outer);
  // The caller's transaction stays open with its commit-at-command-end mark,
  // and the command number stays one higher.
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->stmt_begun, 1);
  EXPECT_EQ(c_->cmd_id, cmd + 1);
  t->err_level = t->err_no = 0;
  EXPECT_TRUE(exec_sql("CREATE CONTEXT c USING p", 0));
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->stmt_begun, 1);
  // Another dialect is refused by the parser.
  EXPECT_FALSE(exec_sql("CREATE CONTEXT c USING p", 1));
  EXPECT_EQ(t->err_no, ERR_NOT_SUPPORT_TSQL);
}

TEST_F(DispatchTest, ExecSqlRunsAnonymousBlocksThroughItsHook) {
  Thd *t = curr_thd();
  void (*saved)(Node *) = exec_block_hook;
  // Without the request layer's runner, a block is not supported.
  exec_block_hook = nullptr;
  EXPECT_FALSE(exec_sql("BEGIN NULL; END;", 0));
  EXPECT_EQ(t->err_no, ERR_NO_SUPPORT);
  t->err_level = t->err_no = 0;
  static int blocks = 0;
  blocks = 0;
  exec_block_hook = [](Node *n) {
    if (n->tag == T_ProcDef) blocks++;
  };
  EXPECT_TRUE(exec_sql("DECLARE x INT := 1; BEGIN x := 2; END;", 0));
  EXPECT_EQ(blocks, 1);
  exec_block_hook = saved;
}

TEST_F(DispatchTest, ExecSqlFreesItsArena) {
  Thd *t = curr_thd();
  int64_t before = t->own_mem.bytes_held;
  for (int i = 0; i < 50; i++) EXPECT_TRUE(exec_sql("CREATE CONTEXT c USING p", 0));
  EXPECT_EQ(t->own_mem.bytes_held, before);
}

// ---- the dispatch table -------------------------------------------------------

TEST_F(DispatchTest, DegradedClusterRefusesWritingStatementsFirst) {
  seen.fault = 1;
  struct Case {
    const char *sql;
    bool refused;
  } const cases[] = {
      {"INSERT INTO nosuch VALUES (1)", true},
      {"DELETE FROM nosuch", true},
      {"UPDATE nosuch SET a = 1", true},
      {"CREATE TABLE t (a INTEGER)", true},
      {"CREATE INDEX i ON t (a)", true},
      {"DROP TABLE t", true},
      {"TRUNCATE TABLE t", true},
      {"ALTER TRIGGER t DISABLE", true},
      {"SELECT 1", false},
      {"SET TRANSACTION READ ONLY", false},
      {"SHOW TIME ZONE", false},
      {"CREATE CONTEXT c USING p", false},
  };
  for (const Case &k : cases) {
    int e = run(k.sql);
    if (k.refused)
      EXPECT_EQ(e, ERR_CLU_READ_ONLY) << k.sql;
    else
      EXPECT_NE(e, ERR_CLU_READ_ONLY) << k.sql;
  }
  EXPECT_EQ(seen.sets, std::vector<std::string>{"TRANS_READONLY"});
  EXPECT_EQ(seen.shows, std::vector<std::string>{"TIMEZONE"});
}

TEST_F(DispatchTest, UnsupportedStatementsEndIn245) {
  for (const char *sql : {"LISTEN ch", "NOTIFY ch", "UNLISTEN *", "LOGOUT DATABASE",
                          "VACUUM", "DROP TABLESPACE x", "DROP CONTEXT c"})
    EXPECT_EQ(run(sql), ERR_NO_SUPPORT) << sql;
  EXPECT_EQ(raised([&] { run_command(bare(static_cast<NodeTag>(999))); }), ERR_NO_SUPPORT);
  EXPECT_EQ(raised([&] { run_command(bare(T_TransactionStmt)); }), ERR_NO_SUPPORT);
}

TEST_F(DispatchTest, AdministrativeStatementsCheckDatabaseAndPrivilege) {
  Thd *t = curr_thd();
  // SHUTDOWN from another database: 188 even for the system itself.
  t->db_id = 2;
  EXPECT_EQ(run("SHUTDOWN"), ERR_NEED_SYS_DB);
  EXPECT_EQ(run("SHUTDOWN IMMEDIATE"), ERR_NEED_SYS_DB);
  // CHECKPOINT runs from any database but needs the privilege.
  t->user_id = 999;
  EXPECT_EQ(run("CHECKPOINT"), ERR_NO_AUTH);
  t->db_id = 1;
  EXPECT_EQ(run("SHUTDOWN"), ERR_NO_AUTH);
  EXPECT_TRUE(seen.exits.empty());
}

TEST_F(DispatchTest, ShutdownWaitsForNoOtherSessionUnlessImmediate) {
  seen.sessions = 2;
  EXPECT_EQ(run("SHUTDOWN"), ERR_SYS_IN_USE);
  EXPECT_EQ(run("SHUTDOWN RESTART"), ERR_SYS_IN_USE);
  EXPECT_TRUE(seen.exits.empty());
  EXPECT_EQ(run("SHUTDOWN IMMEDIATE"), 0);
  EXPECT_EQ(run("SHUTDOWN RESTART IMMEDIATE"), 0);
  seen.sessions = 1;
  EXPECT_EQ(run("SHUTDOWN RESTART"), 0);
  EXPECT_EQ(run("SHUTDOWN"), 0);
  EXPECT_EQ(seen.exits, (std::vector<int>{3, 1, 1, 3}));
}

// ENCRYPT checks the rights of its targets itself (the encryption tests).
// Past the check, a vocabulary statement without a name is refused before
// any file is opened. TRACE goes to the PL layer's handler (245 without
// it), which checks the debugging right itself.
TEST_F(DispatchTest, DbaPrivilegeGuardsVocables) {
  Thd *t = curr_thd();
  t->user_id = 999;
  EXPECT_EQ(raised([&] { run_command(bare(T_TraceStmt)); }), ERR_NO_SUPPORT);
  const struct {
    NodeTag tag;
    int then;
  } rows[] = {{T_LoadVocableStmt, ERR_VOC_MISSING}, {T_CompileVocableStmt, ERR_VOC_SRC_MISSING}};
  for (const auto &r : rows) {
    t->user_id = 999;
    EXPECT_EQ(raised([&] { run_command(bare(r.tag)); }), ERR_NO_AUTH) << r.tag;
    t->user_id = -1;
    EXPECT_EQ(raised([&] { run_command(bare(r.tag)); }), r.then) << r.tag;
  }
}

// The connection rules are the session layer's: without its hook the
// statement is not supported, with it the hook gets the statement itself.
TEST_F(DispatchTest, ConnectPolicyGoesToTheSessionLayer) {
  Node *stmt = bare(T_ConnectPolicyStmt);
  EXPECT_EQ(raised([&] { run_command(stmt); }), ERR_NO_SUPPORT);
  static Node *got;
  got = nullptr;
  dispatch_services.connect_policy = [](Node *n) { got = n; };
  EXPECT_EQ(raised([&] { run_command(stmt); }), 0);
  EXPECT_EQ(got, stmt);
}

TEST_F(DispatchTest, UseRefusesInTriggersAndWithTemporaryTablesInATransaction) {
  Thd *t = curr_thd();
  t->trig_depth = 1;
  EXPECT_EQ(run("USE SYSTEM"), ERR_TRIG_NO_DDL);
  t->trig_depth = 0;
  Table *tmp = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
  dbc.temp_tables = lappend(nullptr, tmp);
  tx_model->begin_trans(false);
  EXPECT_EQ(run("USE SYSTEM"), ERR_SESS_1253);
  EXPECT_TRUE(seen.logins.empty());
  dbc.temp_tables = nullptr;
  // Otherwise the session continues in a fresh read-only-start transaction.
  EXPECT_EQ(run("USE SYSTEM"), 0);
  EXPECT_EQ(seen.logins, std::vector<std::string>{"SYSTEM"});
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->read_only, 1);
  // Without the session layer's login the statement changes nothing.
  dispatch_services.login_database = nullptr;
  EXPECT_EQ(run("USE SYSTEM"), ERR_NO_SUPPORT);
}

TEST_F(DispatchTest, NewNodesCopyAndCompare) {
  Node *a = stmt("TRUNCATE TABLE s.t WAIT 10");
  Node *b = clone_node(curr_mem(), a);
  ASSERT_NE(b, nullptr);
  auto *tb = reinterpret_cast<TruncateStmt *>(b);
  EXPECT_STREQ(tb->table, "S.T");
  EXPECT_EQ(tb->wait, 10);
  EXPECT_NE(tb->table, reinterpret_cast<TruncateStmt *>(a)->table);
  EXPECT_TRUE(equal(a, b));
  EXPECT_FALSE(equal(a, stmt("TRUNCATE u")));
  // EXPLAIN: equal only over the very same explained statement.
  Node *e1 = stmt("EXPLAIN VERBOSE SELECT 1");
  Node *e2 = clone_node(curr_mem(), e1);
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(reinterpret_cast<ExplainStmt *>(e2)->verbose, 1);
  EXPECT_FALSE(equal(e1, e2));
  EXPECT_TRUE(equal(e1, e1));
  auto *sd = reinterpret_cast<ShutdownStmt *>(stmt("SHUTDOWN RESTART IMMEDIATE"));
  EXPECT_EQ(sd->restart, 1);
  EXPECT_EQ(sd->immediate, 1);
  auto *en = reinterpret_cast<EnableStmt *>(stmt("ALTER TRIGGER t"));
  EXPECT_EQ(en->tag, T_EnableStmt);
  EXPECT_EQ(en->enable, 1);
  EXPECT_EQ(en->object_kind, 11);
  EXPECT_EQ(reinterpret_cast<EnableStmt *>(stmt("ALTER TRIGGER t DISABLE"))->enable, 0);
  auto *an = reinterpret_cast<AnalyzeStmt *>(stmt("ANALYZE TABLE t COMPUTE STATISTICS FOR COLUMNS (a, b)"));
  EXPECT_EQ(an->analyze_mode, 1);
  EXPECT_EQ(length(an->columns), 2);
  auto *tr = reinterpret_cast<TruncateStmt *>(stmt("TRUNCATE t"));
  EXPECT_EQ(tr->wait, -2);
  EXPECT_EQ(reinterpret_cast<TruncateStmt *>(stmt("TRUNCATE t NOWAIT"))->wait, 0);
  EXPECT_EQ(reinterpret_cast<TruncateStmt *>(stmt("TRUNCATE t WAIT"))->wait, -1);
}

// ---- the DDL bracket ----------------------------------------------------------

class BracketTest : public DispatchTest {
 protected:
  uint32_t new_store() {
    TransCtl *b = begin();
    uint32_t head = create_gstore((1ull << 32) | 4242, 1, 0, 0, 0);
    commit(b);
    bind_trans(c_);
    return head;
  }
  static bool store_exists(uint32_t head) {
    GStore g{};
    return get_gstore(head, g);
  }
};

TEST_F(BracketTest, FailureForgetsQueuedDropsAndRollsBack) {
  uint32_t head = new_store();
  ASSERT_TRUE(store_exists(head));
  int e = raised([&] {
    run_in_ddl_bracket([&] {
      add_object_row(1, 1, 1, 4343, "BRACKET_OBJ", 5);
      delay_drop_gstores(head, (1ull << 32) | 4242);
      zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "X");
    });
  });
  EXPECT_EQ(e, ERR_TAB_NO_EXIST);
  EXPECT_EQ(curr_thd()->err_no, ERR_TAB_NO_EXIST);
  EXPECT_TRUE(store_exists(head));
  EXPECT_FALSE(catalog_has_row("SYS_OBJECTS", 1, "OBJ_ID", 4343));
  // The next statement's commit drops nothing either.
  run_in_ddl_bracket([] {});
  EXPECT_TRUE(store_exists(head));
}

TEST_F(BracketTest, SuccessDropsQueuedStoresAfterTheCommit) {
  uint32_t head = new_store();
  run_in_ddl_bracket([&] {
    add_object_row(1, 1, 1, 4344, "BRACKET_OBJ2", 5);
    delay_drop_gstores(head, (1ull << 32) | 4242);
    EXPECT_TRUE(store_exists(head));  // not before the commit
  });
  EXPECT_FALSE(store_exists(head));
  EXPECT_TRUE(catalog_has_row("SYS_OBJECTS", 1, "OBJ_ID", 4344));
}

TEST_F(BracketTest, OpenTransactionIsOpenAgainWithItsReadOnlyStart) {
  // No open transaction: none afterwards.
  run_in_ddl_bracket([] {});
  EXPECT_FALSE(c_->active);
  // A read-only-start transaction comes back read-only-start.
  tx_model->begin_trans(true);
  ASSERT_TRUE(c_->active && c_->read_only);
  run_in_ddl_bracket([] {});
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->read_only, 1);
  // ... also after a failure.
  EXPECT_EQ(raised([] { run_in_ddl_bracket([] { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }); }), ERR_NO_SUPPORT);
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->read_only, 1);
  // A writing one comes back writing.
  tx_model->commit_trans(c_);
  tx_model->begin_trans(false);
  ASSERT_FALSE(c_->read_only);
  run_in_ddl_bracket([] {});
  EXPECT_TRUE(c_->active);
  EXPECT_EQ(c_->read_only, 0);
  // Inside a trigger: 1273 before anything is committed.
  curr_thd()->trig_depth = 1;
  EXPECT_EQ(raised([] { run_in_ddl_bracket([] {}); }), ERR_TRIG_NO_DDL);
  curr_thd()->trig_depth = 0;
}

// The WAIT clause of TRUNCATE and ALTER TABLE.
TEST_F(DispatchTest, DdlWaitTimes) {
  struct Case {
    int wait, ms;
  } const cases[] = {{500000, 300000}, {300000, 300000}, {1000, 1000}, {500, 500}, {1, 1},
                     {-1, ddl_timeout}, {0, ddl_timeout}, {-2, ddl_timeout}};
  for (const Case &k : cases) EXPECT_EQ(ddl_wait_ms(k.wait), k.ms) << k.wait;
}

// ---- TRUNCATE -------------------------------------------------------------------

TEST_F(DispatchTest, TruncateOfTheSessionsTemporaryTable) {
  EXPECT_EQ(run("TRUNCATE nosuch NOWAIT"), ERR_TAB_NO_EXIST);
  // The session's temporary table in use by the transaction: 1116.
  Table *tmp = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
  tmp->name = mc_strdup(curr_mem(), "TT");
  tmp->schema_id = 1;
  tmp->db_id = 1;
  tmp->temp_type = 1;
  tmp->obj_id = static_cast<int32_t>(0xC0000001u);
  tmp->ref_count = 1;
  ASSERT_TRUE(add_temp_table(tmp));
  EXPECT_EQ(run("TRUNCATE TABLE tt"), ERR_TRUNC_USED_TAB);
  // Not in use: emptied without a lock or a privilege, and no other node is
  // told about it.
  tmp->ref_count = 0;
  tmp->parti_num = tmp->subparti_num = 1;
  tmp->gsto_nos = &tmp->gsto_no;
  tmp->parti_rows = &tmp->record_num;
  tmp->record_num = 9;
  static int notices;
  notices = 0;
  void (*saved_hook)(int, int, int, int) = ddl_notify_hook;
  ddl_notify_hook = [](int, int, int, int) { notices++; };
  curr_thd()->user_id = 999;
  EXPECT_EQ(run("TRUNCATE TABLE tt"), 0);
  ddl_notify_hook = saved_hook;
  EXPECT_EQ(tmp->record_num, 0);
  EXPECT_EQ(notices, 0);
  remove_temp_table(tmp);
  dbc.temp_tables = nullptr;
}

TEST_F(DispatchTest, TruncateOfGlobalTemporaryTableWithoutSessionCopyChangesNothing) {
  table_test::TabDef d;
  d.name = "GTT";
  d.table_id = 1101;
  d.temp_type = 2;
  d.cols = {table_test::col("A")};
  define_table(d);
  bind_trans(c_);
  EXPECT_EQ(run("TRUNCATE TABLE gtt"), 0);
}

TEST_F(DispatchTest, TransactionEndEmptiesOnCommitDeleteRowsTables) {
  auto temp = [&](const char *name, bool on_commit_del) {
    Table *t = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
    t->name = mc_strdup(curr_mem(), name);
    t->db_id = 1;
    t->schema_id = 1;
    t->temp_type = 1;
    t->parti_num = 1;
    t->subparti_num = 1;
    t->gsto_nos = &t->gsto_no;
    t->parti_rows = &t->record_num;
    t->record_num = 5;
    t->on_commit_del = on_commit_del;
    EXPECT_TRUE(add_temp_table(t));
    return t;
  };
  Table *del = temp("DEL_ROWS", true), *keep = temp("KEEP_ROWS", false);
  dbc.trans = c_;
  void (*saved)(TransCtl *) = trans_end_temp_hook;
  trans_end_temp_hook = truncate_on_commit_tables;
  tx_model->begin_trans(false);
  tx_model->commit_trans(c_);
  EXPECT_EQ(del->record_num, 0);
  EXPECT_EQ(keep->record_num, 5);
  // A rollback ends in the same step.
  del->record_num = 7;
  tx_model->begin_trans(false);
  tx_model->rollback_trans(c_);
  tx_model->commit_trans(c_);
  EXPECT_EQ(del->record_num, 0);
  // Another transaction block of the thread (an autonomous one) leaves them.
  del->record_num = 7;
  truncate_on_commit_tables(nullptr);
  EXPECT_EQ(del->record_num, 7);
  trans_end_temp_hook = saved;
  dbc.trans = nullptr;
  remove_temp_table(del);
  remove_temp_table(keep);
}

// ---- ALTER TABLE --------------------------------------------------------------

class AlterTableTest : public DispatchTest {
 protected:
  static constexpr int kBob = 70, kAppSchema = 7, kTab = 1201;

  // Table APP.AT_T of user BOB, who can log in; the session runs as the
  // system user in schema 1.
  void SetUp() override {
    DispatchTest::SetUp();
    if (HasFatalFailure()) return;
    uint8_t v[PWD_VERIFIER_LEN];
    pwd_make_verifier("Secret_123", v);
    TransCtl *b = begin();
    insert_user_row(1, kBob, "BOB", false, v);
    Table *t = tab("SYS_SCHEMAS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", kAppSchema);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_str(r, t, "SCHEMA_NAME", "APP");
    insert_table_row(t, r, 0);
    commit(b);
    table_test::TabDef d;
    d.name = "AT_T";
    d.table_id = kTab;
    d.schema_id = kAppSchema;
    d.cols = {table_test::col("A")};
    define_table(d);
    loaded_.emplace_back(1, kTab);
    bind_trans(c_);
  }
  // A grant on the table to grantee: the privilege bit of the action
  // (ALTER, 0x80, for action 26).
  void grant(int grantee, int action) {
    const int64_t bit = action == 26 ? 0x80 : 0;
    TransCtl *b = begin();
    Table *t = tab("SYS_ACLS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "GRANTOR_ID", 1);
    set_field_i4(r, t, "GRANTEE_ID", grantee);
    set_field_i4(r, t, "OBJECT_ID", kTab);
    set_field_i4(r, t, "OBJECT_TYPE", OBJ_TABLE);
    set_field_i8(r, t, "AUTHORITY", bit);
    insert_table_row(t, r, 0);
    commit(b);
    cache_rmv_db_acls(1);
    bind_trans(c_);
  }
  int table_i4(const char *col) {
    int v = -1;
    scan("SYS_TABLES", "TABLE_ID", kTab, [&](CScan *s) { v = get_field_i4(s, col); });
    bind_trans(c_);
    return v;
  }
};

// The right to alter a table does not carry the right to give it away:
// OWNER TO also needs the database administrator.
TEST_F(AlterTableTest, OwnerToNeedsTheAdministratorBesidesTheAlterRight) {
  grant(kBob, 26);
  Thd *t = curr_thd();
  t->user_id = kBob;
  EXPECT_EQ(run("ALTER TABLE APP.AT_T DISABLE DELETE"), 0);
  EXPECT_EQ(table_i4("ACL_MASK"), 7);
  EXPECT_EQ(run("ALTER TABLE APP.AT_T OWNER TO BOB"), ERR_NO_AUTH);
  EXPECT_EQ(table_i4("USER_ID"), 1);
  t->user_id = -1;
  EXPECT_EQ(run("ALTER TABLE APP.AT_T OWNER TO BOB"), 0);
  EXPECT_EQ(table_i4("USER_ID"), kBob);
  EXPECT_EQ(table_i4("SCHEMA_ID"), get_schema_id(1, "BOB"));
}

// A failure after the session became the table's owner, in the handler's
// own checks or in the sub-command, puts back the session's schema and
// user and clears the column-change marker; the refusals before change
// nothing either.
TEST_F(AlterTableTest, FailedAlterPutsBackTheSessionsSchemaAndUser) {
  Thd *t = curr_thd();
  const char *failing[] = {
      "ALTER TABLE APP.AT_T MODIFY CONSTRAINT C ENABLE",  // 245 from the sub-command
      "ALTER TABLE APP.AT_T DROP COLUMN NOPE",            // the column change
      "ALTER TABLE APP.AT_T SET PARTITION P1 OFFLINE",    // not partitioned
      "ALTER TABLE APP.AT_T OWNER TO NOBODY",             // no such user
      "ALTER TABLE APP.AT_T ENABLE SELECT",               // 922
  };
  for (const char *sql : failing) {
    EXPECT_NE(run(sql), 0) << sql;
    EXPECT_EQ(t->user_id, -1) << sql;
    EXPECT_EQ(t->schema_id, 1) << sql;
    EXPECT_EQ(t->col_change, 0u) << sql;
  }
  EXPECT_EQ(table_i4("USER_ID"), 1);
  EXPECT_EQ(table_i4("ACL_MASK"), 15);
}

// What the name resolves to: a view (191 with the written name), an object
// in the recycle bin (1318), nothing (191).
TEST_F(AlterTableTest, OnlyTablesOutsideTheRecycleBinCanBeAltered) {
  TransCtl *b = begin();
  add_object_row(1, 1, kAppSchema, kTab + 1, "AT_V", OBJ_VIEW);
  commit(b);
  bind_trans(c_);
  EXPECT_EQ(run("ALTER TABLE APP.AT_V REOPEN"), ERR_TAB_NO_EXIST);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("APP.AT_V"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(run("ALTER TABLE APP.NONE REOPEN"), ERR_TAB_NO_EXIST);
  b = begin();
  set_obj_dropped(1, kTab, true);
  commit(b);
  cache_set_obj_dropped(1, kTab, true);
  bind_trans(c_);
  EXPECT_EQ(run("ALTER TABLE APP.AT_T REOPEN"), ERR_RECYCLE_DDL);
}

TEST_F(DispatchTest, CommandLogRowOfDdlHasItsSecretsMasked) {
  bool saved = reg_ddl;
  reg_ddl = true;
  const char *text = "ALTER USER u IDENTIFIED BY 'Topsecret1'";
  curr_thd()->stmt_text = text;
  ddl_log_command();
  reg_ddl = saved;
  close_command_log();
  std::string log = read_log("./ZPLOG/COMMAND.LOG");
  EXPECT_NE(log.find("ALTER USER u IDENTIFIED BY"), std::string::npos);
  EXPECT_EQ(log.find("Topsecret1"), std::string::npos);
  EXPECT_NE(log.find("******"), std::string::npos);
}

// ---- DROP -------------------------------------------------------------------------

TEST_F(DispatchTest, DropKindsWithoutOperationAreRefusedBeforeTheBracket) {
  tx_model->begin_trans(false);
  add_object_row(1, 1, 1, 4345, "DROP_KEEP", 5);
  for (int kind : {0, 2, 19, 21, 23, 24, 99}) {
    DropStmt *d = make_drop(kind, mc_strdup(curr_mem(), "X"));
    EXPECT_EQ(raised([&] { ddl_drop_obj(d); }), ERR_NO_SUPPORT) << kind;
    EXPECT_TRUE(c_->active) << kind;
  }
  // Still the session's uncommitted work.
  tx_model->rollback_trans(c_);
  tx_model->commit_trans(c_);
  EXPECT_FALSE(catalog_has_row("SYS_OBJECTS", 1, "OBJ_ID", 4345));
}

TEST_F(DispatchTest, DropDatabaseRules) {
  EXPECT_EQ(run("DROP DATABASE system"), ERR_DROP_SYS_DB);
  EXPECT_EQ(run("DROP DATABASE IF EXISTS SyStEm"), ERR_DROP_SYS_DB);
  curr_thd()->db_id = 2;
  EXPECT_EQ(run("DROP DATABASE system"), ERR_DROP_SYS_DB);  // before the database check
  EXPECT_EQ(run("DROP DATABASE d2"), ERR_NEED_SYS_DB);
  curr_thd()->db_id = 1;
  EXPECT_EQ(run("DROP DATABASE nosuch"), ERR_DB_NO_EXIST);
  EXPECT_EQ(run("DROP DATABASE IF EXISTS nosuch"), 0);
  EXPECT_EQ(curr_thd()->err_level, 1);
  EXPECT_EQ(curr_thd()->err_no, ERR_DB_NO_EXIST);
  EXPECT_TRUE(seen.closed_dbs.empty());
}

TEST_F(DispatchTest, DropDatabaseClosesItsSessionsAndRemovesItsRow) {
  TransCtl *b = begin();
  char cs[] = "UTF8.UTF8_GENERAL_CI";
  ASSERT_GE(reg_database(2, "D2", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true,
                         true, 0, 0),
            0);
  commit(b);
  bind_trans(c_);
  DBInfo info{};
  ASSERT_TRUE(get_db_info("D2", info));
  EXPECT_EQ(run("DROP DATABASE d2"), 0) << curr_thd()->err_msg;
  EXPECT_EQ(seen.closed_dbs, std::vector<int>{2});
  cache_del_dbinfo(2);
  EXPECT_FALSE(get_db_info("D2", info));
}

TEST_F(DispatchTest, DropUserOfTheLoginUserIsRefused) {
  std::strcpy(dbc.user_name, "SYSDBA");
  EXPECT_EQ(run("DROP USER sysdba"), ERR_DROP_SELF);
  // Any other name reaches the user services.
  EXPECT_EQ(run("DROP USER other"), ERR_USER_NO_EXIST);
}

// ---- SHOW DATA_TYPES, METHODS, OPERATORS ---------------------------------------

std::string g_out;
int g_flushes = 0;
void cap_send(SessionState *, const void *d, int n) { g_out.append(static_cast<const char *>(d), static_cast<size_t>(n)); }
void cap_flush(SessionState *) { g_flushes++; }
const DBCOps kCapture = {cap_send, cap_flush};
// A client that has sent '.' (cancel) before the reply began.
bool cancel_waiting(SessionState *) { return true; }
void cancel_read(SessionState *, void *buf, int len) { std::memset(buf, '.', static_cast<size_t>(len)); }
const DBCReqOps kCancel = {cancel_read, nullptr, nullptr, cancel_waiting};

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}
std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// One column of a header as the protocol writes it, built by hand.
std::string col_bytes(int proto, const std::string &name, uint32_t type, uint32_t mod) {
  std::string s = proto <= 302 ? be32(static_cast<uint32_t>(name.size())) + name
                               : be16(0) + be16(0) + be16(static_cast<uint16_t>(name.size())) + name + be16(0);
  return s + be32(type) + be32(mod) + be32(0);
}

// Reads the rows after a header: each 'R' followed by the given value kinds
// ('v': a 32-bit length and bytes). Returns the row count, or -1 when the
// bytes do not parse.
int count_rows(const std::string &s, size_t pos, int values) {
  int rows = 0;
  while (pos < s.size()) {
    if (s[pos] != 'R') return -1;
    pos++;
    for (int i = 0; i < values; i++) {
      if (pos + 4 > s.size()) return -1;
      uint32_t n = static_cast<uint8_t>(s[pos]) << 24 | static_cast<uint8_t>(s[pos + 1]) << 16 |
                   static_cast<uint8_t>(s[pos + 2]) << 8 | static_cast<uint8_t>(s[pos + 3]);
      pos += 4 + n;
    }
    rows++;
  }
  return pos == s.size() ? rows : -1;
}

class ShowListTest : public DispatchTest {
 protected:
  SessionState cap{};
  void SetUp() override {
    DispatchTest::SetUp();
    cap.ops = &kCapture;
    cap.sess_cset = &zp_charset_utf8_general_ci;
    g_out.clear();
    g_flushes = 0;
  }
};

TEST_F(ShowListTest, DataTypesHeaderByProtocol) {
  int types = 0;
  for (TType *t : sys_dtypes)
    if (t != nullptr) types++;
  ASSERT_GT(types, 0);
  struct Case {
    int proto;
    bool result_char;
  } const cases[] = {{302, false}, {303, false}, {303, true}};
  for (const Case &k : cases) {
    cap.proto_ver = k.proto;
    cap.result_char = k.result_char;
    g_out.clear();
    send_datatype_info(&cap);
    uint32_t i4 = k.result_char ? 30 : 5, b = k.result_char ? 30 : 2;
    std::string head = "A" + be32(4) + col_bytes(k.proto, "DOMAIN_NAME", 30, 32) +
                       col_bytes(k.proto, "TYPE_UID", i4, 0xFFFFFFFF) + col_bytes(k.proto, "TYPE_ID", i4, 0xFFFFFFFF) +
                       col_bytes(k.proto, "IS_SYS", b, 0xFFFFFFFF);
    ASSERT_GE(g_out.size(), head.size()) << k.proto;
    EXPECT_EQ(g_out.substr(0, head.size()), head) << k.proto << " " << k.result_char;
    EXPECT_EQ(count_rows(g_out, head.size(), 4), types) << k.proto;
  }
  // The flag of a row is one byte, T for the built-in types.
  EXPECT_NE(g_out.find(be32(1) + "T"), std::string::npos);
}

TEST_F(ShowListTest, MethodsStopAtACancelAfter200Rows) {
  cap.proto_ver = 303;
  cap.req_ops = &kCancel;
  send_method_info(&cap);
  std::string head = "A" + be32(6) + col_bytes(303, "NAME", 30, 32) + col_bytes(303, "RET_TYPE", 30, 32) +
                     col_bytes(303, "PARAM_NUM", 5, 0xFFFFFFFF) + col_bytes(303, "PARAMS", 30, 128) +
                     col_bytes(303, "IS_SYS", 2, 0xFFFFFFFF) + col_bytes(303, "OPTION", 5, 0xFFFFFFFF);
  ASSERT_EQ(g_out.substr(0, head.size()), head);
  EXPECT_EQ(count_rows(g_out, head.size(), 6), 200);
  EXPECT_EQ(g_flushes, 1);
  // Without a cancel every operator is sent.
  g_out.clear();
  cap.req_ops = nullptr;
  send_operator_info(&cap);
  std::string ohead = "A" + be32(5) + col_bytes(303, "NAME", 30, 32) + col_bytes(303, "RET_TYPE", 30, 32) +
                      col_bytes(303, "L_OPERAND_TYPE", 30, 32) + col_bytes(303, "R_OPERAND_TYPE", 30, 32) +
                      col_bytes(303, "IS_SYS", 2, 0xFFFFFFFF);
  ASSERT_EQ(g_out.substr(0, ohead.size()), ohead);
  EXPECT_EQ(count_rows(g_out, ohead.size(), 5), buildin_op_num);
}

}  // namespace dispatch_test
