// Prepared statements of a session: see prepare.h.
#include "sql/prepare.h"

#include <cstring>

#include "catalog/analysis_iface.h"
#include "catalog/auth_iface.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "types/reply.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/parse.h"
#include "parser/treefuncs.h"
#include "sql/analyze_auth.h"
#include "sql/analyze_entry.h"
#include "sql/cursor.h"
#include "sql/dispatch.h"
#include "sql/exec_select.h"
#include "sql/plan_entry.h"
#include "sql/plan_iface.h"
#include "sql/plan_lock.h"
#include "sql/plan_target.h"
#include "txn/trans_model.h"

pthread_mutex_t prep_mutex[PREP_MUTEX_NUM];

namespace {

struct PrepMutexInit {
  PrepMutexInit() {
    for (pthread_mutex_t &m : prep_mutex) pthread_mutex_init(&m, nullptr);
  }
};
PrepMutexInit prep_mutex_init;

constexpr ZPErrNo kErrPrepExists = static_cast<ZPErrNo>(544);
constexpr ZPErrNo kErrDeallocUnknown = static_cast<ZPErrNo>(546);
constexpr ZPErrNo kErrPrepUnknown = static_cast<ZPErrNo>(547);
constexpr ZPErrNo kErrPrepTooMany = static_cast<ZPErrNo>(1118);
constexpr ZPErrNo kErrCmdWithParams = static_cast<ZPErrNo>(1218);

const CharSet *utf8_cset() { return &zp_charset_utf8_general_ci; }
const CharSet *client_of(SessionState *dbc) { return dbc->sess_cset != nullptr ? dbc->sess_cset : utf8_cset(); }
bool has_client(const SessionState *dbc) { return dbc != nullptr && dbc->ops != nullptr && dbc->ops->send != nullptr; }

SessionState *session() {
  SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr || dbc->session_mem == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return dbc;
}

// The first cell of the session's list whose entry is named name.
List *find_cell(SessionState *dbc, const char *name) {
  foreach_cell(c, dbc->prepares)
    if (sql_name_equal(static_cast<PrepEntry *>(lfirst(c))->name, name)) return c;
  return nullptr;
}

// Clears the thread's current prepared statement when it is e.
void forget_current(PrepEntry *e) {
  Thd *t = curr_thd();
  MutexGuard g(&t->mutex);
  if (t->prepared == e) t->prepared = nullptr;
}

void set_current(PrepEntry *e) {
  Thd *t = curr_thd();
  MutexGuard g(&t->mutex);
  t->prepared = e;
}

void free_stored_plan(PreparedPlan *pp) {
  MemCtx *m = pp->mem;
  free_dml_root(pp->plan);
  pp->~PreparedPlan();
  destroy_mem_ctx(m);
}

// Frees an entry that is off the list: a stored plan loses the list's
// reference only.
void free_entry(PrepEntry *e) {
  if (prep_is_plan(e)) {
    release_stored_plan(static_cast<PreparedPlan *>(e));
    return;
  }
  if (e->tag == PREP_COMMAND_TAG) destroy_mem_ctx(static_cast<PreparedCommand *>(e)->mem);
  mc_free(e->name);
  mc_free(e->text);
  mc_free(e);
}

// The parameter description: '$', the count, then per parameter its name
// (length and bytes in the client set; length 1 and a zero byte without a
// name), its position from 0, its type id (1 when untyped) and modifier.
void send_param_descri(SessionState *dbc, Query *q) {
  const char tag = '$';
  dbc_send(dbc, &tag, 1);
  reply_i32(dbc, length(q->params));
  foreach_cell(c, q->params) {
    auto *p = static_cast<ExprParam *>(lfirst(c));
    if (p->param_name == nullptr || p->param_name[0] == '\0') {
      reply_i32(dbc, 1);
      const char zero = 0;
      dbc_send(dbc, &zero, 1);
    } else {
      int n = 0;
      char *conv = strconv(curr_mem(), utf8_cset(), client_of(dbc), p->param_name, 0, &n);
      reply_i32(dbc, n);
      dbc_send(dbc, conv, n);
      mc_free(conv);
    }
    reply_i32(dbc, p->param_no);
    reply_i32(dbc, p->type != nullptr ? p->type->type_id : 1);
    reply_i32(dbc, p->typmod);
  }
}

bool has_untyped_param(Query *q) {
  foreach_cell(c, q->params) {
    auto *p = static_cast<Expr *>(lfirst(c));
    if (p->type == nullptr || p->type->type_id == 1) return true;
  }
  return false;
}

// plan in ctx with the rights collected first (plan itself checks them for
// the current user now).
DMLNode *plan_with_auth(Query *q, MemCtx *ctx, AuthChk **auth) {
  *auth = collect_access_auth(ctx, q);
  return plan(ctx, q);
}

// The entry's text: the whole request in UTF-8.
char *utf8_text(MemCtx *ctx, SessionState *dbc) {
  const char *t = curr_thd()->stmt_text;
  return strconv(ctx, client_of(dbc), utf8_cset(), t != nullptr ? t : "", 0, nullptr);
}

PreparedPlan *new_plan_entry(MemCtx *m, DMLNode *plan, const char *name, const char *text, AuthChk *auth,
                             int32_t lock_wait, bool for_update) {
  auto *pp = new (mc_alloc0(m, sizeof(PreparedPlan))) PreparedPlan();
  pp->tag = static_cast<int32_t>(plan->tag);
  pp->name = mc_strdup(m, name);
  pp->text = mc_strdup(m, text);
  pp->mem = m;
  pp->plan = plan;
  pp->ref_count.store(1);
  pp->prep_time = sys_time_us;
  pp->lock_wait = lock_wait;
  pp->for_update = for_update;
  pp->read_only = plan->tag == static_cast<NodeTag>(TAG_SELECT_NODE) && !for_update;
  pp->auth = auth;
  plan->change_stamp = pp->prep_time;
  plan->lock_wait = lock_wait;
  plan->upd_lock = pp->read_only;
  return pp;
}

// A text that could not be planned: the error the planning left in the
// thread's slot (a number other than the one there before), else 547.
[[noreturn]] void raise_unplanned(const char *name, int err_before) {
  const int now = curr_thd()->err_no;
  if (now > 0 && now != err_before) zp_raise0();
  zp_raise(ZP_ERROR, kErrPrepUnknown, name);
}

}  // namespace

bool eval_access_auth(int db, int user, const AuthChk *a) {
  if (a == nullptr) return true;
  if (a->kind == AUTH_BOTH) return eval_access_auth(db, user, a->node.left) && eval_access_auth(db, user, a->node.right);
  if (a->kind == AUTH_EITHER) return eval_access_auth(db, user, a->node.left) || eval_access_auth(db, user, a->node.right);
  return sys_check_auth(db, user, a->leaf.obj_id, a->leaf.schema_id, a->leaf.owner_id, a->leaf.obj_type,
                        auth_privilege_code(a->kind));
}

void release_stored_plan(PreparedPlan *pp) {
  if (pp->ref_count.fetch_sub(1) <= 1) free_stored_plan(pp);
}

DMLNode *try_plan_prepare(Query *q, MemCtx *ctx, AuthChk **auth) {
  if (has_untyped_param(q) || q->defer_plan) return nullptr;
  return plan_with_auth(q, ctx, auth);
}

// Contract: by the inner statement's kind (see the table of prepare.h's
// rules): INSERT ... VALUES is planned when allowed and thrown away when
// the analysis deferred it; INSERT ... SELECT and UPDATE are planned when
// allowed and not deferred, and thrown away when a parameter stayed
// untyped; DELETE, multi-table INSERT and SELECT without INTO go through
// try_plan_prepare when allowed. Anything else clears the plannable flag.
DMLNode *parse_and_plan_prepare(PrepareStmt *ps, Query *&q, MemCtx *ctx, bool reprepare, AuthChk **auth) {
  q = nullptr;
  *auth = nullptr;
  Node *s = ps->stmt;
  const bool allowed = prepare_reuse || reprepare;
  DMLNode *root = nullptr;
  switch (s->tag) {
    case T_InsertStmt:
    case T_UpdateStmt: {
      q = analyse_dml_stmt(s, PREP_PLANNED, nullptr);
      const bool values = s->tag == T_InsertStmt && q->insert_source == nullptr;
      if (!allowed || (!values && q->defer_plan)) return nullptr;
      root = plan_with_auth(q, ctx, auth);
      if (root != nullptr && (values ? q->defer_plan : has_untyped_param(q))) {
        free_dml_root(root);
        return nullptr;
      }
      return root;
    }
    case T_SelectStmt:
      if (reinterpret_cast<SelectStmt *>(s)->into_list != nullptr) break;
      [[fallthrough]];
    case T_InsertMultiTabStmt:
    case T_DeleteStmt:
    case T_MergeIntoStmt:
      q = analyse_dml_stmt(s, PREP_PLANNED, nullptr);
      return allowed ? try_plan_prepare(q, ctx, auth) : nullptr;
    default: break;
  }
  ps->flag = 0;
  return nullptr;
}

// Contract: 544 and 1118 come before the analysis; the 'A' and '$'
// messages go out before the entry is added, so a failing PREPARE may have
// sent them and adds nothing.
PrepEntry *prepare_stmt(PrepareStmt *ps) {
  SessionState *dbc = session();
  int count = 0;
  foreach_cell(c, dbc->prepares) {
    if (sql_name_equal(static_cast<PrepEntry *>(lfirst(c))->name, ps->name)) zp_raise(ZP_ERROR, kErrPrepExists, ps->name);
    ++count;
  }
  if (count >= max_prepare_num) zp_raise(ZP_ERROR, kErrPrepTooMany, count);
  MemCtx *sm = dbc->session_mem;
  MemCtx *m = &create_link_mem(sm, false)->head;
  DMLNode *root = nullptr;
  PrepEntry *e = nullptr;
  try {
    Query *q = nullptr;
    AuthChk *auth = nullptr;
    root = parse_and_plan_prepare(ps, q, m, false, &auth);
    bool read_only = false, for_update = false;
    if (ps->stmt->tag == T_SelectStmt && ps->flag) {
      for_update = reinterpret_cast<SelectStmt *>(ps->stmt)->for_update != nullptr;
      read_only = !for_update;
      if (has_client(dbc)) {
        if (root != nullptr) {
          send_field_descri(root->targets, root->target_num);
        } else {
          int n = 0;
          Target *t = get_target_out_infos(curr_mem(), q->targets, &n);
          send_field_descri(t, n);
          mc_free(t);
        }
      }
    }
    if (ps->flag && q != nullptr && q->params != nullptr && has_client(dbc)) send_param_descri(dbc, q);
    char *text = utf8_text(curr_mem(), dbc);
    if (root != nullptr) {
      e = new_plan_entry(m, root, ps->name, text, auth, q->lock_wait, for_update);
    } else {
      destroy_mem_ctx(m);
      m = nullptr;
      if (ps->flag) {
        auto *t = static_cast<PreparedText *>(mc_alloc0(sm, sizeof(PreparedText)));
        t->tag = PREP_TEXT_TAG;
        t->read_only = read_only;
        e = t;
      } else {
        auto *cmd = static_cast<PreparedCommand *>(mc_alloc0(sm, sizeof(PreparedCommand)));
        cmd->tag = PREP_COMMAND_TAG;
        cmd->mem = &create_link_mem(sm, false)->head;
        cmd->stmt = clone_node(cmd->mem, ps->stmt);
        e = cmd;
      }
      e->name = mc_strdup(sm, ps->name);
      e->text = mc_strdup(sm, text);
    }
    mc_free(text);
  } catch (...) {
    if (m != nullptr) {
      if (root != nullptr) free_dml_root(root);
      destroy_mem_ctx(m);
    }
    throw;
  }
  MutexGuard g(prep_mutex_of(dbc->sess_id));
  dbc->prepares = mc_lappend(sm, dbc->prepares, e);
  return e;
}

// Contract: rights of a stored plan are asked again for the current user
// before its objects are locked; a stale plan is prepared again in place;
// the entry is the thread's current prepared statement while it runs. The
// dispatcher ends the command.
void dml_prepare_call(ExePrepareStmt *stmt) {
  SessionState *dbc = session();
  Thd *thd = curr_thd();
  if (stmt->args != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  List *cell = find_cell(dbc, stmt->name);
  if (cell == nullptr) zp_raise(ZP_ERROR, kErrPrepUnknown, stmt->name);
  auto *e = static_cast<PrepEntry *>(lfirst(cell));
  tx_model->begin_command(e->read_only != 0);
  if (e->tag == PREP_TEXT_TAG) {
    const int err_before = thd->err_no;
    DMLNode *root = parse_and_plan(curr_mem(), e->text, true, true);
    if (root == nullptr) raise_unplanned(stmt->name, err_before);
    set_current(e);
    try {
      exec_dml(root, true);
    } catch (...) {
      free_dml_root(root);
      throw;
    }
    free_dml_root(root);
    return;
  }
  if (e->tag == PREP_COMMAND_TAG) {
    if (thd->bound_param_num > 0) zp_raise(ZP_ERROR, kErrCmdWithParams);
    set_current(e);
    run_command(clone_node(curr_mem(), static_cast<PreparedCommand *>(e)->stmt));
    return;
  }
  auto *pp = static_cast<PreparedPlan *>(e);
  if (!eval_access_auth(thd->db_id, thd->user_id, pp->auth)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  lock_dml_objs(pp->plan);
  if (check_objs_cache_change(pp->plan)) {
    pp = reprepare_stmt(pp);
    if (pp == nullptr) zp_raise(ZP_ERROR, kErrPrepUnknown, stmt->name);
    lock_dml_objs(pp->plan);
  }
  set_current(pp);
  exec_dml(pp->plan, true);
}

void deallocate(DeallocateStmt *stmt) {
  SessionState *dbc = session();
  List *cell = find_cell(dbc, stmt->name);
  if (cell == nullptr) zp_raise(ZP_ERROR, kErrDeallocUnknown, stmt->name);
  auto *e = static_cast<PrepEntry *>(lfirst(cell));
  forget_current(e);
  {
    MutexGuard g(prep_mutex_of(dbc->sess_id));
    dbc->prepares = lremove(e, dbc->prepares);
  }
  free_entry(e);
}

void close_all_prepares(SessionState *dbc) {
  if (dbc == nullptr) return;
  while (dbc->prepares != nullptr) {
    auto *e = static_cast<PrepEntry *>(lfirst(dbc->prepares));
    forget_current(e);
    {
      MutexGuard g(prep_mutex_of(dbc->sess_id));
      dbc->prepares = lremove(e, dbc->prepares);
    }
    free_entry(e);
  }
}

// Contract: the request's parameters are hidden and the entry's text is
// the thread's statement text while it is parsed and planned again (the
// plan may not read this request's values); both come back however it
// ends. No plan: null, and the entry stays.
PreparedPlan *reprepare_stmt(PreparedPlan *stale) {
  Thd *thd = curr_thd();
  SessionState *dbc = session();
  // The statement is analysed again as PREPARE analysed it: without the
  // values of the EXECUTE request, which analysis would otherwise bind into
  // the stored plan as constants, so that later EXECUTEs with other values
  // would still run with these.
  struct Saved {
    Thd *t;
    int32_t num;
    int32_t batch;
    const char *text;
    const Request *req;
    ~Saved() {
      t->bound_param_num = num;
      t->batch_rows = batch;
      thd_request = req;
      MutexGuard g(&t->mutex);
      t->stmt_text = text;
    }
  } saved{thd, thd->bound_param_num, thd->batch_rows, thd->stmt_text, thd_request};
  thd->bound_param_num = 0;
  thd->batch_rows = 0;
  thd_request = nullptr;
  char *text = strconv(curr_mem(), utf8_cset(), client_of(dbc), stale->text, 0, nullptr);
  {
    MutexGuard g(&thd->mutex);
    thd->stmt_text = text;
  }
  List *stmts = parse_request(dbc, text);
  auto *ps = static_cast<PrepareStmt *>(lfirst(stmts));
  if (ps == nullptr || ps->tag != T_PrepareStmt) zp_raise(ZP_ERROR, kErrPrepUnknown, stale->name);
  List *cell = nullptr;
  foreach_cell(c, dbc->prepares)
    if (sql_name_equal(static_cast<PrepEntry *>(lfirst(c))->name, ps->name)) cell = c;
  if (cell == nullptr) zp_raise(ZP_ERROR, kErrPrepUnknown, ps->name);
  MemCtx *m = &create_link_mem(dbc->session_mem, false)->head;
  DMLNode *root = nullptr;
  PreparedPlan *fresh = nullptr;
  try {
    Query *q = nullptr;
    AuthChk *auth = nullptr;
    root = parse_and_plan_prepare(ps, q, m, true, &auth);
    if (root == nullptr) {
      destroy_mem_ctx(m);
      return nullptr;
    }
    const bool for_update =
        ps->stmt->tag == T_SelectStmt && reinterpret_cast<SelectStmt *>(ps->stmt)->for_update != nullptr;
    fresh = new_plan_entry(m, root, ps->name, stale->text, auth, q->lock_wait, for_update);
  } catch (...) {
    if (root != nullptr) free_dml_root(root);
    destroy_mem_ctx(m);
    throw;
  }
  replace_pstmt(cell, fresh, ps->name);
  return fresh;
}

void replace_pstmt(List *cell, PreparedPlan *fresh, const char *name) {
  auto *old = static_cast<PrepEntry *>(lfirst(cell));
  if (fresh->name == nullptr || std::strcmp(fresh->name, name) != 0) fresh->name = mc_strdup(fresh->mem, name);
  if (fresh->text != old->text) {
    char *t = mc_strdup(fresh->mem, old->text);
    mc_free(fresh->text);
    fresh->text = t;
  }
  fresh->ref_count.store(1);
  fresh->prep_time = sys_time_us;
  fresh->plan->change_stamp = fresh->prep_time;
  forget_current(old);
  {
    SessionState *dbc = curr_thd()->conn;
    MutexGuard g(prep_mutex_of(dbc != nullptr ? dbc->sess_id : 0));
    cell->data.ptr = fresh;
  }
  free_entry(old);
}
