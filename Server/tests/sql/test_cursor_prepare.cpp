// Cursors and prepared statements over fixture tables: a cursor's rows,
// state and found flag, generated names, resources opened while a cursor
// runs, an updatable cursor's ROWIDs, a cursor over a prepared plan that
// outlives DEALLOCATE, a returned cursor streamed to the client (flush
// every 200 rows, '.' cancel), the rights asked again at EXECUTE and at a
// cursor's open, and EXECUTE without plan reuse.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "catalog/table_row.h"
#include "executor/expr_param.h"
#include "frame/sysvars.h"
#include "net/reply.h"
#include "parser/gram_dml.h"
#include "parser/relation.h"
#include "security/auths.h"
#include "sql/cursor.h"
#include "sql/exec_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/prepare.h"
#include "types/registry.h"
#include "zp_raised.h"

namespace cursor_prepare_test {

using table_test::col;
using zp_test::raised;

constexpr int kUser = 77;

// A connection whose output is kept; input comes from `pending`.
struct Wire {
  std::string out, pending;
  int flushes = 0;
};
Wire *wire_of(DBC *d) { return static_cast<Wire *>(d->user_data); }
void w_send(DBC *d, const void *p, int n) { wire_of(d)->out.append(static_cast<const char *>(p), n); }
void w_flush(DBC *d) { wire_of(d)->flushes++; }
void w_read(DBC *d, void *buf, int n) {
  Wire *w = wire_of(d);
  std::memcpy(buf, w->pending.data(), n);
  w->pending.erase(0, n);
}
bool w_has_input(DBC *d) { return !wire_of(d)->pending.empty(); }
const DBCOps kOps = {DbcOp<w_send>::call, DbcOp<w_flush>::call};
const DBCReqOps kReqOps = {DbcOp<w_read>::call, nullptr, nullptr, DbcOp<w_has_input>::call};

class CursorTest : public analyze_test::SessionTables {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = -1;
    install_plan_expr();
    define(1001, "R", {col("A"), col("B")});
    define(1002, "Q", {col("K"), col("V")});
    trans_ = begin();
    session_ = create_link_mem(curr_mem(), false);
    dbc.session_mem = &session_->head;
    dbc.user_data = &wire_;
    dbc.ops = &kOps;
    dbc.req_ops = &kReqOps;
    saved_reuse_ = prepare_reuse;
  }
  void TearDown() override {
    prepare_reuse = saved_reuse_;
    close_all_cursor(&dbc);
    close_all_prepares(&dbc);
    curr_thd()->prepared = nullptr;
    curr_thd()->bound_param_num = 0;
    curr_thd()->bound_params = nullptr;
    curr_thd()->stmt_text = nullptr;
    destroy_mem_ctx(&session_->head);
    dbc.ops = nullptr;
    dbc.req_ops = nullptr;
    dbc.user_data = nullptr;
    close_session([] { cache_rmv_db_acls(1); });
  }

  void insert_r(int from, int to) {
    Table *t = open_table(1, 1001, LOCK_NONE);
    ASSERT_NE(t, nullptr);
    for (int i = from; i <= to; ++i) {
      Record *rec = record(t);
      set_field_i4(rec, t, "A", i);
      set_field_i4(rec, t, "B", 10 * i);
      insert_table_row(t, rec, 0);
    }
  }
  // A SYS_ACLS row granting SELECT on R to kUser, committed; its ROWID.
  ROWID grant_select() {
    commit(trans_);
    TransCtl *b = begin();
    Table *acls = tab("SYS_ACLS");
    Record *r = record(acls);
    set_field_i4(r, acls, "DB_ID", 1);
    set_field_i4(r, acls, "GRANTOR_ID", 1);
    set_field_i4(r, acls, "GRANTEE_ID", kUser);
    set_field_i4(r, acls, "OBJECT_ID", 1001);
    set_field_i4(r, acls, "OBJECT_TYPE", 5);
    set_field_i8(r, acls, "AUTHORITY", 1);
    ROWID id = insert_table_row(acls, r, 0);
    commit(b);
    cache_rmv_db_acls(1);
    resume();
    return id;
  }
  void revoke(ROWID id) {
    commit(trans_);
    TransCtl *b = begin();
    delete_table_row(tab("SYS_ACLS"), id, nullptr, 0);
    commit(b);
    cache_rmv_db_acls(1);
    resume();
  }
  // The case's block begins its next transaction, as a session's block
  // does after a commit: the lock references a kept plan or cursor took in
  // it stay with it and are given back when the plan goes.
  void resume() {
    bind_trans(trans_);
    tx_model->begin_command(false);
  }

  // Made, as the PL interpreter makes them, under a short-lived context
  // that is gone before the cursor runs: nothing of the cursor may live in
  // it.
  Cursor *make(const char *name, const std::string &text) {
    text_ = text;
    BinMem *scratch = create_bin_mem(curr_mem(), 8192, false, 108);
    Cursor *c = nullptr;
    try {
      CurrMemScope in(&scratch->head);
      c = create_cursor(name, text_.data());
    } catch (...) {
      destroy_mem_ctx(&scratch->head);
      throw;
    }
    destroy_mem_ctx(&scratch->head);
    if (c != nullptr) attach_cursor(&dbc, c, true);
    return c;
  }
  static int64_t int_of(const ZPVar &v) {
    switch (v.len) {
      case 1: return static_cast<int8_t>(var_data(&v)[0]);
      case 2: { int16_t x; std::memcpy(&x, var_data(&v), 2); return x; }
      case 4: { int32_t x; std::memcpy(&x, var_data(&v), 4); return x; }
      default: { int64_t x; std::memcpy(&x, var_data(&v), 8); return x; }
    }
  }
  // Rows of a cursor's first column until its end.
  std::vector<int64_t> drain(Cursor *c) {
    std::vector<int64_t> v;
    while (cursor_next(c, true)) v.push_back(int_of(c->values[0]));
    return v;
  }

  // PREPARE in a request context that ends with it, as a request's does.
  PrepEntry *prepare(const std::string &text) {
    stmt_text_ = text;
    curr_thd()->stmt_text = stmt_text_.c_str();
    BinMem *request = create_bin_mem(curr_mem(), 8192, false, 108);
    PrepEntry *e = nullptr;
    try {
      CurrMemScope in(&request->head);
      List *l = parse_request(&dbc, stmt_text_.c_str());
      e = prepare_stmt(static_cast<PrepareStmt *>(lfirst(l)));
    } catch (...) {
      destroy_mem_ctx(&request->head);
      throw;
    }
    destroy_mem_ctx(&request->head);
    return e;
  }
  void execute(const char *name) {
    ExePrepareStmt e{};
    e.tag = T_ExePrepareStmt;
    e.name = const_cast<char *>(name);
    dml_prepare_call(&e);
  }
  void dealloc(const char *name) {
    DeallocateStmt d{};
    d.tag = T_DeallocateStmt;
    d.name = const_cast<char *>(name);
    deallocate(&d);
  }

  LinkMem *session_ = nullptr;
  Wire wire_;
  bool saved_reuse_ = true;
  std::string text_, stmt_text_;
};

// ---- cursors ---------------------------------------------------------------------------

TEST_F(CursorTest, RowsStateAndFound) {
  Cursor *one = make("C1", "SELECT 1");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(open_cursor(one));
  EXPECT_EQ(one->state, CURSOR_ST_ROWS);
  EXPECT_EQ(one->found, 0xFF);
  EXPECT_EQ(dbc.cur_open, 1);
  EXPECT_EQ(drain(one), std::vector<int64_t>{1}) << "no FROM: exactly one row";
  EXPECT_EQ(one->found, 0);
  EXPECT_FALSE(cursor_next(one, true)) << "the end stays the end";

  insert_r(1, 3);
  Cursor *none = make("C2", "SELECT K FROM Q WHERE 1 = 0");
  open_cursor(none);
  EXPECT_EQ(none->state, CURSOR_ST_ROWS | CURSOR_ST_END);
  EXPECT_EQ(none->found, 0xFF) << "not known between the open and the first step";
  EXPECT_FALSE(cursor_next(none, true));
  EXPECT_EQ(none->found, 0);
  EXPECT_EQ(dbc.found, 0);

  Cursor *rows = make("C3", "SELECT A FROM R WHERE A >= 2");
  open_cursor(rows);
  ASSERT_TRUE(cursor_next(rows, false));
  EXPECT_EQ(dbc.row_count, 1);
  EXPECT_EQ(dbc.found, 1);
  EXPECT_EQ(rows->state, 0);
  std::vector<int64_t> all{int_of(rows->values[0])};
  for (int64_t v : drain(rows)) all.push_back(v);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(rows->row_count, 2);

  EXPECT_EQ(find_cursor(&dbc, "c3"), rows) << "names compare without regard to case";
  EXPECT_EQ(find_cursor(&dbc, "nope"), nullptr);
  EXPECT_EQ(dbc.cursor_num, 3);
  close_cursor(&dbc, "nope");  // nothing happens
  close_cursor(&dbc, "C2");
  EXPECT_EQ(dbc.cursor_num, 2);
  EXPECT_EQ(find_cursor(&dbc, "C2"), nullptr);
  close_proc_cursors(&dbc);
  EXPECT_EQ(dbc.cursor_num, 0);
  EXPECT_EQ(dbc.cursors, nullptr);
  EXPECT_EQ(dbc.proc_cursors, nullptr);

  make("C4", "SELECT 1");
  open_cursor(dbc.cursors);
  close_all_cursor(&dbc);
  EXPECT_EQ(dbc.cursor_num, 0);
  EXPECT_EQ(dbc.cur_open, 0);
  EXPECT_EQ(dbc.found, 0);
}

// A cursor over a set operation: its rows are those of the whole
// operation (R holds 1, 2, 3; the order is not promised).
TEST_F(CursorTest, CursorOverASetOperation) {
  insert_r(1, 3);
  struct Case {
    const char *text;
    std::vector<int64_t> rows;
  } cases[] = {
      {"SELECT A FROM R WHERE A <= 2 UNION SELECT A FROM R", {1, 2, 3}},
      {"SELECT A FROM R WHERE A <= 2 UNION ALL SELECT A FROM R", {1, 1, 2, 2, 3}},
      {"SELECT A FROM R EXCEPT SELECT A FROM R WHERE A = 2", {1, 3}},
      {"SELECT A FROM R INTERSECT SELECT A FROM R WHERE B > 10", {2, 3}},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "S" + std::to_string(n++);
    Cursor *cur = make(name.c_str(), c.text);
    ASSERT_NE(cur, nullptr) << c.text;
    EXPECT_TRUE(open_cursor(cur));
    std::vector<int64_t> got = drain(cur);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << c.text;
  }
}

TEST_F(CursorTest, GeneratedNamesCountInHex) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back(make(nullptr, "SELECT 1")->name);
  ASSERT_EQ(names[0].rfind("CurN", 0), 0u);
  const unsigned long first = std::stoul(names[0].substr(4), nullptr, 16);
  char want[24];
  std::snprintf(want, sizeof want, "CurN%lx", first + 9);
  EXPECT_EQ(names[9], want);
  if (first == 1) {
    EXPECT_EQ(names[9], "CurNa") << "the process's first unnamed cursor is CurN1";
  }
}

// A resource the cursor's operators open belongs to the cursor: the end of
// the request does not release it, the cursor's close does; the thread's
// own resources stay where they were.
struct Res {
  ThdCleanup link;
  bool released = false;
};
void release_res(void *n) { reinterpret_cast<Res *>(n)->released = true; }
void link_res(Res *r) {
  ThdCleanup *ring = &curr_thd()->cleanups;
  if (ring->next == nullptr) ring->prev = ring->next = ring;
  r->link.cleanup = release_res;
  r->link.prev = ring->prev;
  r->link.next = ring;
  ring->prev->next = &r->link;
  ring->prev = &r->link;
}
bool in_ring(ThdCleanup *ring, ThdCleanup *n) {
  for (ThdCleanup *p = ring->next; p != nullptr && p != ring; p = p->next)
    if (p == n) return true;
  return false;
}

TEST_F(CursorTest, ResourcesOpenedInsideACursorCloseWithIt) {
  Res mine, spill;
  link_res(&mine);
  Cursor *c = make("C1", "SELECT 1");
  NodeCallback cb{&spill, [](MemCtx *, void *p) { link_res(static_cast<Res *>(p)); }};
  c->callbacks = mc_lappend(c->mem, c->callbacks, &cb);
  open_cursor(c);
  ThdCleanup *ring = &curr_thd()->cleanups;
  EXPECT_TRUE(in_ring(ring, &mine.link)) << "the thread keeps its own resource";
  EXPECT_FALSE(in_ring(ring, &spill.link)) << "the cursor's resource left the thread";
  EXPECT_TRUE(in_ring(&c->res, &spill.link));
  close_cursor(&dbc, c);
  EXPECT_TRUE(spill.released);
  EXPECT_FALSE(mine.released);
  mine.link.prev->next = mine.link.next;  // the fixture's own, off the ring again
  mine.link.next->prev = mine.link.prev;
}

TEST_F(CursorTest, UpdatableCursorCarriesOneRowidPerTable) {
  insert_r(1, 1);
  Cursor *c = make("U1", "SELECT R.A, Q.K FROM R, Q FOR UPDATE");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->for_update);
  EXPECT_EQ(c->tab_num, 2);
  ASSERT_NE(c->rowid_evals, nullptr);
  EXPECT_NE(c->rowid_evals[0], nullptr);
  EXPECT_NE(c->rowid_evals[1], nullptr);
  EXPECT_EQ(c->col_num, 2) << "the ROWID columns are hidden";
  Cursor *plain = make("U2", "SELECT COUNT(*) FROM R FOR UPDATE");
  EXPECT_FALSE(plain->for_update) << "an aggregate makes the cursor read-only";
  EXPECT_EQ(plain->tab_num, 0);
}

TEST_F(CursorTest, CursorOverPreparedPlanOutlivesDeallocate) {
  insert_r(1, 2);
  PrepEntry *e = prepare("PREPARE P1 AS SELECT A FROM R WHERE A = 2");
  ASSERT_TRUE(prep_is_plan(e));
  auto *pp = static_cast<PreparedPlan *>(e);
  pp->ref_count++;  // the cursor's reference
  Cursor *c = create_cursor("PC", pp);
  attach_cursor(&dbc, c, false);
  dealloc("P1");
  EXPECT_EQ(dbc.prepares, nullptr);
  EXPECT_EQ(pp->ref_count.load(), 1) << "the cursor still holds the plan";
  open_cursor(c);
  EXPECT_EQ(drain(c), std::vector<int64_t>{2});
  close_cursor(&dbc, c);  // frees the plan (a leak or a double free shows under ASan)
  EXPECT_EQ(dbc.cursor_num, 0);
}

// A returned cursor streams as one result set: 'A', a row message per row,
// a flush after every 200th row; a '.' waiting then ends the stream. The
// cursor is closed afterwards either way.
TEST_F(CursorTest, ReturnedCursorStreamsAndCloses) {
  insert_r(1, 450);
  Wire &w = wire_;
  auto count_rows = [](const std::string &out) {
    // Each row: 'R', one i32 length (4) and four bytes.
    const std::string row_head = std::string("R") + std::string("\0\0\0\x04", 4);
    int n = 0;
    for (size_t p = out.find(row_head); p != std::string::npos; p = out.find(row_head, p + 9)) ++n;
    return n;
  };
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "whole");
    w = Wire{};
    if (cancel) w.pending = ".";
    Cursor *c = make(nullptr, "SELECT A FROM R");
    open_cursor(c);
    ZPParam p{};
    p.type_id = TID_REFCUR;
    p.direction = 2;
    p.value.val.ptr = c;
    p.value.flags = VAR_NOTNULL | VAR_BYPTR;
    dbc.return_cursor_id = 0;
    send_qry_out_params(&dbc, &p, 1);
    EXPECT_EQ(w.out.substr(0, 9), std::string("P") + std::string("\0\0\0\0", 4) + std::string("\0\0\x03\xf0", 4));
    EXPECT_NE(w.out.find('A'), std::string::npos);
    EXPECT_EQ(count_rows(w.out), cancel ? 200 : 450);
    EXPECT_EQ(w.flushes, cancel ? 1 : 2);
    EXPECT_EQ(dbc.cursors, nullptr) << "closed after streaming";
    EXPECT_EQ(dbc.cursor_num, 0);
  }
}

// ---- rights asked again --------------------------------------------------------------

TEST_F(CursorTest, RevokedRightFailsAtExecuteAndAtOpen) {
  insert_r(1, 2);
  const ROWID g = grant_select();
  curr_thd()->user_id = kUser;
  PrepEntry *e = prepare("PREPARE P1 AS SELECT A FROM R");
  ASSERT_TRUE(prep_is_plan(e));
  EXPECT_EQ(raised([&] { execute("P1"); }), 0);
  Cursor *c = make("C1", "SELECT B FROM R");
  ASSERT_NE(c, nullptr);
  revoke(g);
  EXPECT_EQ(raised([&] { execute("P1"); }), ERR_NO_AUTH);
  EXPECT_EQ(raised([&] { open_cursor(c); }), ERR_NO_AUTH);
  curr_thd()->user_id = -1;
  EXPECT_EQ(raised([&] { execute("P1"); }), 0) << "the system keeps every right";
}

// ---- prepared statements ----------------------------------------------------------------

TEST_F(CursorTest, KindsOfEntriesAndPlanReuse) {
  insert_r(1, 3);
  PrepEntry *plan = prepare("PREPARE S1 AS SELECT A FROM R");
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(prep_is_plan(plan));
  EXPECT_TRUE(plan->read_only);
  EXPECT_STREQ(plan->text, "PREPARE S1 AS SELECT A FROM R") << "the whole request is kept";
  PrepEntry *cmd = prepare("PREPARE D1 AS CREATE TABLE X1 (A INT)");
  EXPECT_EQ(cmd->tag, PREP_COMMAND_TAG);
  EXPECT_EQ(raised([&] { prepare("PREPARE s1 AS SELECT 1"); }), 544);
  EXPECT_EQ(raised([&] { execute("NOPE"); }), 547);
  EXPECT_EQ(raised([&] { dealloc("NOPE"); }), 546);
  BoundParam one{};
  curr_thd()->bound_params = &one;
  curr_thd()->bound_param_num = 1;
  EXPECT_EQ(raised([&] { execute("D1"); }), 1218);
  curr_thd()->bound_param_num = 0;
  curr_thd()->bound_params = nullptr;

  execute("S1");
  // (The entry may have been prepared again: its object stamps and the
  // clock of this process need not differ.)
  ASSERT_NE(curr_thd()->prepared, nullptr) << "EXECUTE makes the entry the thread's current one";
  EXPECT_STREQ(static_cast<PrepEntry *>(curr_thd()->prepared)->name, "S1");
  EXPECT_EQ(dbc.row_count, 3);
  dealloc("S1");
  EXPECT_EQ(curr_thd()->prepared, nullptr);

  // Without plan reuse the statement keeps its text and is planned at every
  // EXECUTE: a row added in between is seen, and so is a new column.
  prepare_reuse = false;
  PrepEntry *text = prepare("PREPARE S2 AS SELECT * FROM R");
  EXPECT_EQ(text->tag, PREP_TEXT_TAG);
  execute("S2");
  EXPECT_EQ(dbc.row_count, 3);
  insert_r(4, 4);
  execute("S2");
  EXPECT_EQ(dbc.row_count, 4);
  EXPECT_EQ(prepare("PREPARE I1 AS INSERT INTO R VALUES (9, 90)")->tag, PREP_TEXT_TAG);
  execute("I1");
  execute("S2");
  EXPECT_EQ(dbc.row_count, 5);
}

TEST_F(CursorTest, TheHundredAndFirstPrepareFails) {
  for (int i = 0; i < max_prepare_num; ++i) prepare("PREPARE M" + std::to_string(i) + " AS SELECT 1");
  EXPECT_EQ(raised([&] { prepare("PREPARE M100 AS SELECT 1"); }), 1118);
  EXPECT_NE(std::string(curr_thd()->err_msg).find(std::to_string(max_prepare_num)), std::string::npos);
  close_all_prepares(&dbc);
  EXPECT_EQ(dbc.prepares, nullptr);
}

}  // namespace cursor_prepare_test
