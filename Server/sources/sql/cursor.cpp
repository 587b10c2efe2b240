// Cursors of a session: see cursor.h.
#include "sql/cursor.h"

#include <atomic>
#include <exception>
#include <cstdio>
#include <cstring>

#include "catalog/table.h"
#include "executor/expr_eval.h"
#include "executor/expr_param.h"
#include "catalog/plan_expr_iface.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/session_state.h"
#include "parser/gram_dml.h"
#include "parser/parse.h"
#include "parser/relation.h"
#include "sql/analyze_auth.h"
#include "sql/exec_select.h"
#include "sql/expr_make.h"
#include "sql/plan_entry.h"
#include "sql/plan_expr.h"
#include "sql/plan_iface.h"
#include "sql/plan_lock.h"
#include "sql/plan_rewrite.h"
#include "sql/plan_target.h"
#include "sql/prepare.h"
#include "storage/expr_iface.h"
#include "txn/transctl.h"

namespace {

// The counter of generated cursor names; shared by every thread.
std::atomic<uint64_t> g_cursor_seq{1};

// Moves every node of ring src to the end of ring dst, in order; src is
// left empty. A ring never set up (null links) counts as empty.
void ring_splice(ThdCleanup *dst, ThdCleanup *src) {
  if (dst->next == nullptr) dst->prev = dst->next = dst;
  if (src->next == nullptr || src->next == src) {
    src->prev = src->next = src;
    return;
  }
  ThdCleanup *first = src->next, *last = src->prev;
  first->prev = dst->prev;
  dst->prev->next = first;
  last->next = dst;
  dst->prev = last;
  src->prev = src->next = src;
}

// Releases every resource of a ring, first to last (each unlinks itself
// or is unlinked here before its release runs).
void ring_release(ThdCleanup *ring) {
  if (ring->next == nullptr) return;
  while (ring->next != ring) {
    ThdCleanup *n = ring->next;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = n;
    if (n->cleanup) n->cleanup(n);
  }
}

// Clears the thread's plan-under-construction slot however planning ends.
struct CursorInBuild {
  Thd *thd;
  explicit CursorInBuild(Cursor *c) : thd(curr_thd()) { thd->plan_in_build = c; }
  ~CursorInBuild() { thd->plan_in_build = nullptr; }
  CursorInBuild(const CursorInBuild &) = delete;
  CursorInBuild &operator=(const CursorInBuild &) = delete;
};

MemCtx *session_mem() {
  SessionState *dbc = curr_thd()->conn;
  return dbc != nullptr && dbc->session_mem != nullptr ? dbc->session_mem : curr_mem();
}

void alloc_run_space(Cursor *c) {
  c->ws = ws_alloc(c->mem, c->ws_len + 8);
  c->values = static_cast<ZPVar *>(mc_alloc0(c->mem, sizeof(ZPVar) * (c->col_num > 0 ? c->col_num : 1)));
}

void clear_values(Cursor *c) {
  if (c->values == nullptr) return;
  for (int i = 0; i < c->col_num; ++i) {
    var_free(&c->values[i]);
    std::memset(&c->values[i], 0, sizeof(ZPVar));
  }
}

// The hidden ROWID reference of relation r among q's targets, added when
// q has none.
Expr *rowid_target(Query *q, Relation *r) {
  foreach_cell(x, q->targets) {
    auto *a = static_cast<Expr *>(lfirst(x));
    if (a->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(a)->rel == r &&
        reinterpret_cast<ExprAttr *>(a)->col_no == PSEUDO_ROWID)
      return a;
  }
  Expr *ref = nullptr;
  foreach_cell(x, q->columns) {
    auto *a = static_cast<Expr *>(lfirst(x));
    if (a->tag == T_ExprAttr && reinterpret_cast<ExprAttr *>(a)->rel == r &&
        reinterpret_cast<ExprAttr *>(a)->col_no == PSEUDO_ROWID)
      ref = a;
  }
  if (ref == nullptr) {
    ref = make_expr_attr(nullptr, r, PSEUDO_ROWID);
    reinterpret_cast<ExprAttr *>(ref)->query = q->level;
    q->columns = lcons(ref, q->columns);
  }
  ref->tflags |= EXPR_TF_HIDDEN;
  q->targets = lappend(q->targets, ref);
  return ref;
}

// Steps 2 to 5 of a close: stop the tree, give back the plan or its
// references, release the resources, free the context and the record.
void release_cursor(Cursor *c) {
  Scan *root = static_cast<Scan *>(c->plan_root);
  if (root != nullptr && c->opened) {
    CursorScope in(c, false);
    root->stop(c->ws);
  }
  c->opened = false;
  if (c->prepared != nullptr) {
    oper_lock_ref(c->prepared->plan, false);
    release_stored_plan(c->prepared);
    c->prepared = nullptr;
  } else if (root != nullptr) {
    oper_lock_ref(root, false);
  }
  ring_release(&c->res);
  clear_values(c);
  destroy_mem_ctx(c->mem);
  mc_free(c);
}

// Takes c off the session's cursor list; false when it was not on it.
bool unlink_cursor(SessionState *dbc, Cursor *c) {
  for (Cursor **p = &dbc->cursors; *p != nullptr; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      c->next = nullptr;
      return true;
    }
  return false;
}

}  // namespace

bool sql_name_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  if (cata_case_sensitive) return std::strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

CursorScope::CursorScope(Cursor *c, bool params) : snap_(c->snap), thd_(curr_thd()), c_(c), params_(params) {
  saved_mem_ = thd_->curr_mem;
  saved_res_.prev = saved_res_.next = &saved_res_;
  ring_splice(&saved_res_, &thd_->cleanups);
  thd_->curr_mem = c->mem;
  if (params_) {
    saved_num_ = thd_->bound_param_num;
    saved_params_ = thd_->bound_params;
    saved_batch_ = thd_->batch_rows;
    thd_->bound_param_num = c->param_num;
    thd_->bound_params = c->params;
    thd_->batch_rows = 0;
  }
}

CursorScope::~CursorScope() {
  ring_splice(&c_->res, &thd_->cleanups);
  ring_splice(&thd_->cleanups, &saved_res_);
  thd_->curr_mem = saved_mem_;
  if (params_) {
    thd_->bound_param_num = saved_num_;
    thd_->bound_params = saved_params_;
    thd_->batch_rows = saved_batch_;
  }
}

Cursor *new_cursor(const char *name, int kind) {
  MemCtx *sm = session_mem();
  auto *c = static_cast<Cursor *>(mc_alloc0(sm, sizeof(Cursor)));
  c->tag = CURSOR_TAG;
  c->kind = kind;
  c->mem = kind == CURSOR_SQL ? &create_bin_mem(sm, 2048, false, 104)->head : &create_link_mem(sm, false)->head;
  c->res.prev = c->res.next = &c->res;
  if (name != nullptr) {
    c->name = mc_strdup(c->mem, name);
  } else {
    char buf[24];
    const uint64_t n = g_cursor_seq.fetch_add(1, std::memory_order_relaxed);
    std::snprintf(buf, sizeof buf, "CurN%x", static_cast<unsigned>(n & 0xFFFFFFFFu));
    c->name = mc_strdup(c->mem, buf);
  }
  return c;
}

// Contract: the rights tree is kept for the opens; the query is rewritten
// (pullup_subqry with pullup_mode, then the sub-links); an updatable query
// gets a hidden ROWID target per base relation; the tree is planned in the
// cursor's context with a workspace counter of its own. On an error the
// tree's references are given back and c has no root.
void plan_cursor_query(Cursor *c, SelectStmt *sel, Query *q, int pullup_mode) {
  c->auth = collect_access_auth(c->mem, q);
  pullup_subqry(q, pullup_mode);
  pullup_sublinks(q);
  c->for_update = sel->for_update != nullptr && q->aggregates == nullptr && q->group_exprs == nullptr &&
                  q->grouping == nullptr;
  CursorInBuild building(c);
  List *rowids = nullptr;
  if (c->for_update) {
    int n = 0;
    foreach_cell(x, q->from_list) n += static_cast<Relation *>(lfirst(x))->tag == T_RTable;
    c->tabs = static_cast<Table **>(mc_alloc0(c->mem, sizeof(Table *) * (n > 0 ? n : 1)));
    foreach_cell(x, q->from_list) {
      auto *r = static_cast<Relation *>(lfirst(x));
      if (r->tag != T_RTable) continue;
      c->tabs[c->tab_num++] = static_cast<RTable *>(r)->object;
      rowids = lappend(rowids, rowid_target(q, r));
    }
  }
  {
    WsBuild ws;
    Scan *root = path_and_plan(c->mem, q, true);
    c->plan_root = root;
    if (root != nullptr) oper_lock_ref(root, true);
    try {
      c->targets = plan_targets(c->mem, q->targets, &c->col_num);
      if (c->tab_num > 0) {
        c->rowid_evals = static_cast<Eval **>(mc_alloc0(c->mem, sizeof(Eval *) * c->tab_num));
        int i = 0;
        foreach_cell(x, rowids) c->rowid_evals[i++] = plan_expr(c->mem, static_cast<Expr *>(lfirst(x)));
      }
    } catch (...) {
      if (root != nullptr) oper_lock_ref(root, false);
      c->plan_root = nullptr;
      throw;
    }
    c->ws_len = ws.length();
  }
  alloc_run_space(c);
}

void bind_cursor_plan(Cursor *c, PreparedPlan *pp) {
  DMLNode *plan = pp->plan;
  oper_lock_ref(plan, true);
  c->prepared = pp;
  c->plan_root = plan->root;
  c->targets = plan->targets;
  c->col_num = plan->target_num;
  c->ws_len = plan->ws_len;
  c->callbacks = plan->callbacks;
  c->auth = pp->auth;
  alloc_run_space(c);
}

// Contract: the first statement of text is analysed as a SELECT in the
// cursor context; the rights are checked now and their tree kept for the
// opens; then planned as plan_cursor_query says. A failed make leaves no
// cursor on any list.
Cursor *create_cursor(const char *name, char *text) {
  List *stmts = parse_str(text, 0, PARSE_STR_STMTS);
  if (stmts == nullptr) return nullptr;
  Node *stmt = static_cast<Node *>(lfirst(stmts));
  if (stmt == nullptr || stmt->tag != T_SelectStmt) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *sel = reinterpret_cast<SelectStmt *>(stmt);
  Query *q = analyse_dml_stmt(stmt, PREP_CURSOR, nullptr);
  if (q->with_items != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  install_plan_expr();
  check_access_auth(q);
  Cursor *c = new_cursor(name, CURSOR_PL);
  plan_cursor_query(c, sel, q, 1);
  return c;
}

Cursor *create_cursor(const char *name, PreparedPlan *pp) {
  Cursor *c = new_cursor(name, CURSOR_PL);
  bind_cursor_plan(c, pp);
  return c;
}

void attach_cursor(SessionState *dbc, Cursor *c, bool proc) {
  c->next = dbc->cursors;
  dbc->cursors = c;
  if (proc) dbc->proc_cursors = mc_lappend(dbc->session_mem, dbc->proc_cursors, c);
  dbc->cursor_num++;
}

// Contract: the opening statement lends the cursor its snapshot (taken now
// when the statement has not read yet); inside the cursor, with its bound
// parameters as the request's: the prepare callbacks (when asked), a
// zeroed workspace, init, begin (state 1 with rows to come, 3 without) and
// pause of the tree; state 1 without a tree.
void start_cursor(Cursor *c, bool callbacks) {
  Thd *thd = curr_thd();
  if (TransCtl *t = thd->curr_trans) {
    fix_stmt_snapshot(t);
    if (c->snap == nullptr) c->snap = static_cast<TransSnap *>(mc_alloc0(c->mem, sizeof(TransSnap)));
    snap_free(c->snap);
    snap_save(t, c->snap, c->mem);
  }
  CursorScope in(c, true);
  if (callbacks) dml_prepare_compute(c->mem, c->callbacks);
  std::memset(c->ws, 0, static_cast<size_t>(c->ws_len) + 8);
  Scan *root = static_cast<Scan *>(c->plan_root);
  if (root != nullptr) {
    root->init(c->ws);
    c->state = root->begin(c->ws) ? CURSOR_ST_ROWS : (CURSOR_ST_ROWS | CURSOR_ST_END);
    root->pause(c->ws);
  } else {
    c->state = CURSOR_ST_ROWS;
  }
}

// Contract: the rights kept with the cursor are asked again for the
// thread's current user (168); then the session's indicators and a fresh
// run of the tree (start_cursor with the prepare callbacks).
bool open_cursor(Cursor *c) {
  Thd *thd = curr_thd();
  if (c->auth != nullptr && !eval_access_auth(thd->db_id, thd->user_id, c->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  SessionState *dbc = thd->conn;
  if (dbc != nullptr) {
    dbc->row_count = 0;
    dbc->found = 0;
    dbc->cur_open = 1;
  }
  c->opened = true;
  c->found = 0xFF;
  c->row_count = 0;
  start_cursor(c, true);
  return true;
}

// Contract: at the end (state bit 2 or no next row) found is 0 for the
// cursor and the session and the answer false; else the previous row's
// values are released, the columns computed, the counters raised. Without
// a FROM clause the one row is followed by the end.
bool cursor_next(Cursor *c, bool pause) {
  SessionState *dbc = curr_thd()->conn;
  CursorScope in(c, false);
  Scan *root = static_cast<Scan *>(c->plan_root);
  bool row = false;
  if (!(c->state & CURSOR_ST_END) && (root == nullptr || root->next(c->ws))) row = true;
  if (!row) {
    c->state |= CURSOR_ST_END;
    c->found = 0;
    if (dbc != nullptr) dbc->found = 0;
  } else {
    clear_values(c);
    for (int i = 0; i < c->col_num; ++i) compute_expr(c->targets[i].value, &c->values[i], c->ws);
    c->row_count++;
    c->found = 1;
    c->state = 0;
    if (dbc != nullptr) {
      dbc->row_count = static_cast<int32_t>(c->row_count);
      dbc->found = 1;
    }
    if (root == nullptr) c->state |= CURSOR_ST_END;
  }
  if (pause && root != nullptr) root->pause(c->ws);
  return row;
}

bool cursor_rowid(Cursor *c, int tab_no, ZPVar *out) {
  if (c == nullptr || c->rowid_evals == nullptr || tab_no < 0 || tab_no >= c->tab_num) return false;
  CursorScope in(c, false);
  compute_expr(c->rowid_evals[tab_no], out, c->ws);
  return true;
}

namespace {
// The evaluator reads a cursor's ROWID column (positioned UPDATE and
// DELETE) through this.
struct RowidHook {
  RowidHook() { cursor_rowid_fn = cursor_rowid; }
} rowid_hook;
}  // namespace

Cursor *find_cursor(SessionState *dbc, const char *name) {
  if (dbc == nullptr) return nullptr;
  for (Cursor *c = dbc->cursors; c != nullptr; c = c->next)
    if (sql_name_equal(c->name, name)) return c;
  return nullptr;
}

void close_cursor(SessionState *dbc, Cursor *c) {
  if (c == nullptr) return;
  const bool listed = unlink_cursor(dbc, c);
  if (member(c, dbc->proc_cursors)) dbc->proc_cursors = lremove(c, dbc->proc_cursors);
  if (listed) dbc->cursor_num--;
  release_cursor(c);
}

void close_cursor(SessionState *dbc, const char *name) {
  Cursor *c = find_cursor(dbc, name);
  if (c != nullptr) close_cursor(dbc, c);
}

// Contract (also close_proc_cursors): every cursor is released even when
// one release raises; the first error then passes on once the lists are
// empty.
void close_all_cursor(SessionState *dbc) {
  if (dbc == nullptr) return;
  freeList(dbc->proc_cursors);
  dbc->proc_cursors = nullptr;
  std::exception_ptr first;
  while (dbc->cursors != nullptr) {
    Cursor *c = dbc->cursors;
    dbc->cursors = c->next;
    try {
      release_cursor(c);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  dbc->found = 0;
  dbc->cur_open = 0;
  dbc->cursor_num = 0;
  if (first) std::rethrow_exception(first);
}

void close_proc_cursors(SessionState *dbc) {
  if (dbc == nullptr) return;
  List *procs = dbc->proc_cursors;
  dbc->proc_cursors = nullptr;
  std::exception_ptr first;
  foreach_cell(x, procs) {
    auto *c = static_cast<Cursor *>(lfirst(x));
    if (unlink_cursor(dbc, c)) dbc->cursor_num--;
    try {
      release_cursor(c);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  freeList(procs);
  if (first) std::rethrow_exception(first);
}
