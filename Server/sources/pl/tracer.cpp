// The PL tracer and debugger (see tracer.h): the tracers' records, the
// interpreter's hook, the ends of a traced run and of a connection, the
// breakpoint look-up and the TRACE statement with its result sets.
#include "pl/tracer.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/pack_cata.h"
#include "catalog/plan_expr_iface.h"
#include "catalog/proc_cata.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "pl/interp.h"
#include "pl/interp_run.h"
#include "pl/pl_unit.h"
#include "sql/analyze_plvar.h"
#include "sql/dispatch.h"
#include "sql/expr_make.h"
#include "sql/parse_expr.h"
#include "storage/expr_iface.h"
#include "types/cast.h"
#include "types/reply.h"
#include "types/type_table.h"

pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kErrNotStarted = 550, kErrLineNotFound = 552, kErrBreakLimit = 554, kErrBreakNotSet = 555;
constexpr int kErrNoSession = 866, kErrOwnSession = 867, kErrTraced = 868, kErrRunning = 869;
// The privilege action of debugging another session's runs.
constexpr int kActDebug = 56;
// Freed records kept for reuse.
constexpr int kFreeKeep = 10;

pthread_mutex_t trace_spin = PTHREAD_MUTEX_INITIALIZER;
Tracer *trace_free_head = nullptr, *trace_free_tail = nullptr;
int free_trace_num = 0;
BinMem *trace_mem = nullptr;

struct TraceLock {
  TraceLock() { pthread_mutex_lock(&trace_mutex); }
  ~TraceLock() { pthread_mutex_unlock(&trace_mutex); }
  TraceLock(const TraceLock &) = delete;
  TraceLock &operator=(const TraceLock &) = delete;
};

Tracer *link_of(SessionState *s) { return static_cast<Tracer *>(s->tracer); }

// Drops one reference; the last frees the record. Under trace_mutex.
void drop_ref(Tracer *tr) {
  if (--tr->refs <= 0) free_tracer(tr);
}

// Unbinds tr from its target (under trace_mutex): the target's link goes,
// the tracer is idle, its paused state cleared, and the binding's
// reference dropped (which may free tr).
void unbind_locked(Tracer *tr) {
  SessionState *s = tr->target;
  if (s == nullptr) return;
  if (link_of(s) == tr) s->tracer = nullptr;
  tr->target = nullptr;
  tr->ack = 1;
  tr->status = TRS_IDLE;
  tr->paused_proc = nullptr;
  tr->paused_exec = nullptr;
  tr->paused_depth = tr->paused_address = 0;
  tr->stmt_first = tr->stmt_last = tr->stmt_pos = tr->stmt_pos2 = 0;
  tr->command = TRC_RUN;
  drop_ref(tr);
}

// Contract: the owner gives the tracer up (under trace_mutex): a traced
// run that is stopped or under way is told to end (error 1 at its next
// instruction, where it unbinds); a tracer bound to a session that runs no
// traced block is unbound at once, so that session's next block runs
// freely. The owner's reference is dropped.
void release_owned(Tracer *tr) {
  tr->owner = nullptr;
  if (tr->target != nullptr && tr->status != TRS_IDLE) {
    tr->ack = 0;
    tr->command = TRC_ABORT;
  } else {
    unbind_locked(tr);
  }
  drop_ref(tr);
}

// The debugging session's own tracer, or null (a link to a tracer bound
// to this session is not its own).
Tracer *own_tracer(SessionState *s) {
  Tracer *tr = link_of(s);
  return tr != nullptr && tr->owner == s ? tr : nullptr;
}

[[noreturn]] void abort_run() { zp_raise(ZP_ABORT, ERR_ABORT); }

// The traced side must end its run: the debugger asked for it, is gone or
// lost its connection.
bool debugger_gone(const Tracer *tr) {
  return tr->command == TRC_ABORT || tr->owner == nullptr || !pl_conn_alive_hook(tr->owner);
}

// The calling thread's kill word held a stop (101); other codes are only
// cleared.
bool killed_now() {
  int32_t *kill = &curr_thd()->abort_code;
  return __atomic_load_n(kill, __ATOMIC_ACQUIRE) != 0 && __atomic_exchange_n(kill, 0, __ATOMIC_ACQ_REL) == 101;
}

bool enabled_break(const Tracer *tr, const Procedure *proc, int32_t instr) {
  for (int i = 0; i < tr->break_count; i++)
    if (tr->breaks[i].enabled && tr->breaks[i].proc == proc && tr->breaks[i].address == instr) return true;
  return false;
}

// Contract: the stop of the traced run (entered and left with trace_mutex
// held): records where it stopped, acknowledges, and waits in 1 ms steps,
// the lock released, while the command is "paused". Ends the run (error 1,
// the tracer unbound first) on TRC_ABORT, a lost debugger or a kill.
void stop_here(Tracer *tr, SessionState *s, Executor *ex, Procedure *proc, int depth, int address, int level,
               const CodeSrcPos *row, int32_t status) {
  ex->level = level;
  tr->paused_exec = ex;
  tr->paused_proc = proc;
  tr->paused_depth = depth;
  tr->paused_address = address;
  tr->stmt_first = row->start;
  tr->stmt_last = row->end;
  tr->stmt_pos = row->pos;
  tr->stmt_pos2 = row->pos2;
  tr->ack = 1;
  tr->status = status;
  tr->command = TRC_STOP_NEXT;
  for (;;) {
    pthread_mutex_unlock(&trace_mutex);
    usleep(1000);
    const bool killed = killed_now();
    pthread_mutex_lock(&trace_mutex);
    if (link_of(s) != tr || tr->target != s) return;  // unbound meanwhile: run on
    if (killed || debugger_gone(tr) || !pl_conn_alive_hook(s)) {
      unbind_locked(tr);
      pthread_mutex_unlock(&trace_mutex);
      abort_run();
    }
    if (tr->command != TRC_STOP_NEXT) return;
  }
}

// The debugging session's wait for the traced run's next stop or its end
// (under trace_mutex, released while sleeping). A cancel or kill of the
// debugging session, or its lost connection, ends the wait with error 1,
// trace_mutex held; the command stays.
void wait_traced(Tracer *tr, SessionState *self) {
  while (tr->target != nullptr && tr->ack != 1) {
    pthread_mutex_unlock(&trace_mutex);
    usleep(1000);
    const bool killed = killed_now() || !pl_conn_alive_hook(self);
    pthread_mutex_lock(&trace_mutex);
    if (killed) abort_run();  // the caller releases the lock
  }
}

// ---- result sets -----------------------------------------------------------

void send_i64_value(SessionState *dbc, int64_t x) {
  if (dbc->result_char) {
    char t[24];
    reply_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%lld", static_cast<long long>(x)));
    return;
  }
  reply_i32(dbc, 8);
  reply_i64_raw(dbc, x);
}

const ReplyCol kInfoCols[7] = {{"OBJTYPE", TID_I4, -1, 0}, {"OBJID", TID_I8, -1, 0}, {"L1", TID_I4, -1, 0},
                               {"C1", TID_I4, -1, 0},      {"L2", TID_I4, -1, 0},   {"C2", TID_I4, -1, 0},
                               {"STATUS", TID_I4, -1, 0}};

// The object a unit belongs to: its package (type 18) or itself (7).
void object_of(const Procedure *p, int32_t *type, int64_t *id) {
  if (p->package != nullptr) {
    *type = 18;
    *id = p->package->id;
  } else {
    *type = 7;
    *id = p->id;
  }
}

struct InfoRow {
  int32_t type = 0;
  int64_t id = 0;
  int32_t pos = -1, pos2 = -1;  // -1 each: every position shows 0
  int32_t status = 0;
};

void send_info(SessionState *dbc, const InfoRow &row) {
  reply_header(dbc, kInfoCols, 7);
  reply_byte(dbc, 'R');
  reply_i32_value(dbc, row.type);
  send_i64_value(dbc, row.id);
  const auto line = [](int32_t p) { return p < 0 ? 0 : (p >> 16 & 0xFFFF) + 1; };
  const auto col = [](int32_t p) { return p < 0 ? 0 : (p & 0xFFFF) + 1; };
  reply_i32_value(dbc, line(row.pos));
  reply_i32_value(dbc, col(row.pos));
  reply_i32_value(dbc, line(row.pos2));
  reply_i32_value(dbc, col(row.pos2));
  reply_i32_value(dbc, row.status);
}

// The trace information of the tracer's stop (under trace_mutex).
InfoRow info_of(const Tracer *tr) {
  InfoRow row;
  if (tr->paused_proc == nullptr) return row;
  object_of(tr->paused_proc, &row.type, &row.id);
  row.pos = tr->stmt_pos;
  row.pos2 = tr->stmt_pos2;
  row.status = tr->status;
  return row;
}

// The call stack of the stop: one row (frame name, line) per frame from
// the stopped one down to frame 1; a single row ("", 0) before a stop.
// Under trace_mutex (the traced run waits meanwhile).
using StackRows = std::vector<std::pair<std::string, int32_t>>;
StackRows stack_of(const Tracer *tr) {
  StackRows rows;
  const Executor *ex = tr->paused_exec;
  if (ex == nullptr || tr->ack != 1 || tr->target == nullptr) {
    rows.emplace_back("", 0);
    return rows;
  }
  for (int l = ex->level; l >= 1; l--) {
    const CallFrame *f = &ex->frames[l];
    const int32_t at = l == ex->level ? tr->paused_address - 1 : f->resume_ip;
    const CodeSrcPos *row = f->proc != nullptr ? get_pos_by_ip(f->proc, at) : nullptr;
    rows.emplace_back(f->proc != nullptr && f->proc->name != nullptr && f->proc->name[0] ? f->proc->name : "_StartUp",
                      row != nullptr ? (row->pos >> 16 & 0xFFFF) + 1 : 1);
  }
  return rows;
}

void send_stack(SessionState *dbc, const StackRows &rows) {
  // FRAME is CHAR in every mode, as a CHAR column always is.
  static const ReplyCol cols[2] = {{"FRAME", TID_CHAR, -1, 0}, {"LINE", TID_I4, -1, 0}};
  reply_header(dbc, cols, 2);
  for (const auto &r : rows) {
    reply_byte(dbc, 'R');
    reply_text(dbc, r.first.c_str());
    reply_i32_value(dbc, r.second);
  }
}

// A variable of the stopped call, copied while the run waits: TRACE GET
// reads the copies after trace_mutex is released, when the traced run may
// have gone on (a kill, a lost connection).
struct WatchVar {
  std::string name;
  int32_t type_id = 0;
  int32_t type_mod = -1;
  ZPVar value{};
  bool have = false;  // a composite value is not copied
};
struct WatchVars {
  std::vector<WatchVar> vars;
  WatchVars() = default;
  WatchVars(const WatchVars &) = delete;
  WatchVars &operator=(const WatchVars &) = delete;
  ~WatchVars() {
    for (WatchVar &w : vars) var_free(&w.value);
  }
  const WatchVar *find(const char *name) const {
    for (const WatchVar &w : vars)
      if (strcasecmp(w.name.c_str(), name) == 0) return &w;
    return nullptr;
  }
};

// Contract: copies the variables the stopped call sees (under trace_mutex,
// the run stopped): of the running unit's declarations whose scope holds
// the stop, the innermost of each name; scalar values only.
void snapshot_vars(const Tracer *tr, WatchVars *out) {
  const Executor *ex = tr->paused_exec;
  const Procedure *p = tr->paused_proc;
  if (ex == nullptr || p == nullptr || p->var_infos == nullptr) return;
  int l = ex->level;
  while (l > 1 && ex->frames[l].tag == -1) l--;
  const int32_t unit_no = ex->frames[l].tag < 0 ? 0 : ex->frames[l].tag;
  const int32_t at = tr->paused_address - 1;
  std::vector<const ProcVarInfo *> best;
  for (int i = 0; i < p->var_info_count; i++) {
    const ProcVarInfo *v = &p->var_infos[i];
    if (v->name == nullptr || v->name[0] == 0 || v->proc_no != unit_no) continue;
    if (at < v->scope_start || at > v->scope_end || v->slot < 0 || ex->base + v->slot >= ex->top) continue;
    bool replaced = false;
    for (const ProcVarInfo *&b : best)
      if (strcasecmp(b->name, v->name) == 0) {
        if (v->scope_end - v->scope_start < b->scope_end - b->scope_start) b = v;
        replaced = true;
      }
    if (!replaced) best.push_back(v);
  }
  out->vars.reserve(best.size());
  for (const ProcVarInfo *v : best) {
    const ZPVar *cell = &ex->stack[ex->base + v->slot];
    if (cell->flags & VAR_REF) cell = static_cast<const ZPVar *>(cell->val.ptr);
    WatchVar w;
    w.name = v->name;
    w.type_id = v->type_id;
    w.type_mod = v->type_mod;
    if (!(cell->flags & VAR_OBJECT) && !(cell->flags2 & VAR2_OWNS_OBJ)) {
      var_copy(&w.value, cell);
      w.have = true;
    }
    out->vars.push_back(std::move(w));
  }
}

// While TRACE GET analyses an expression on this thread: the copies its
// names read.
thread_local const WatchVars *t_watch = nullptr;
PlIdentResolver next_resolver = nullptr;

// A one-part name of the stopped call's variables becomes a constant of
// its copied value; other names go to the resolver installed before.
Expr *resolve_watch(Query *root, Ident *id) {
  if (t_watch == nullptr) return next_resolver != nullptr ? next_resolver(root, id) : nullptr;
  if (id->next != nullptr || id->part_kind != IDENT_NAME || id->name == nullptr) return nullptr;
  const WatchVar *w = t_watch->find(id->name);
  TType *t = w != nullptr && w->have ? get_type(w->type_id) : nullptr;
  if (t == nullptr) return nullptr;
  ExprConst *c = make_const(t, w->type_mod);
  if (!var_is_null(&w->value)) var_copy(&c->value, &w->value);
  return reinterpret_cast<Expr *>(c);
}

// The value as text ("" when it gives none).
std::string text_of(ZPVar *v, int32_t type_id) {
  if (var_is_null(v)) return {};
  if (type_id == TID_CHAR) return std::string(var_data(v), v->len);
  ZPVar out{};
  std::string text;
  try {
    if (convert_data(v, type_id, &out, TID_CHAR, -1) && !var_is_null(&out)) text.assign(var_data(&out), out.len);
  } catch (ZPEx &) {
  }
  var_free(&out);
  return text;
}

Query *watch_query() {
  auto *q = static_cast<Query *>(mc_alloc0(curr_mem(), sizeof(Query)));
  q->tag = T_Query;
  q->kind = QRY_SELECT;
  q->level = q;
  q->limit_count = -1;
  return q;
}

// Contract: TRACE GET's rows: per expression the name of its type and its
// value as text. A name of the stopped call's variables reads its copy; any
// other expression is analysed in an empty query (where those names read
// their copies), planned and computed. An expression that does not analyse,
// plan or compute, or has no text, gives two empty texts.
using ValueRows = std::vector<std::pair<std::string, std::string>>;
ValueRows values_of(const WatchVars &vars, List *watch) {
  ValueRows rows;
  foreach_cell(c, watch) {
    Node *n = static_cast<Node *>(lfirst(c));
    std::string type, value;
    const auto *id = is_a(n, T_Ident) ? reinterpret_cast<const Ident *>(n) : nullptr;
    const WatchVar *w = id != nullptr && id->next == nullptr && id->name != nullptr ? vars.find(id->name) : nullptr;
    const TType *wt = w != nullptr && w->have ? get_type(w->type_id) : nullptr;
    if (wt != nullptr && wt->name != nullptr) {
      type = wt->name;
      ZPVar copy{};
      var_copy(&copy, &w->value);
      value = text_of(&copy, w->type_id);
      var_free(&copy);
    } else if (w == nullptr) {
      Thd *t = curr_thd();
      const WatchVars *saved = t_watch;
      t_watch = &vars;
      ZPVar result{};
      try {
        Expr *e = parse_expr(watch_query(), n);
        if (e != nullptr && e->type != nullptr && e->type->name != nullptr) {
          Eval *ev = nullptr;
          int32_t ws_len = 0;
          {
            WsBuild build;
            ev = plan_expr(curr_mem(), e);
            ws_len = build.length();
          }
          if (ev != nullptr) {
            char *ws = ws_alloc(curr_mem(), ws_len + 8);
            try {
              compute_expr(ev, &result, ws);
            } catch (...) {
              mc_free(ws);
              throw;
            }
            mc_free(ws);
            type = e->type->name;
            value = text_of(&result, e->type->type_id);
          }
        }
      } catch (ZPEx &) {
        // The row of two empty texts; the expression's error is not the
        // statement's.
        t->err_level = t->err_no = t->err_code = 0;
        t->err_msg[0] = 0;
        type.clear();
        value.clear();
      }
      var_free(&result);
      t_watch = saved;
    }
    rows.emplace_back(std::move(type), std::move(value));
  }
  return rows;
}

void send_values(SessionState *dbc, const ValueRows &rows) {
  static const ReplyCol cols[2] = {{"TYPE", TID_CHAR, 128, 0}, {"VALUE", TID_CHAR, 256, 0}};
  reply_header(dbc, cols, 2);
  for (const auto &r : rows) {
    reply_byte(dbc, 'R');
    reply_text(dbc, r.first.c_str());
    reply_text(dbc, r.second.c_str());
  }
}

// ---- breakpoints -------------------------------------------------------------

List *find_catalog_units(SessionState *session, const char *name) {
  if (!proc_catalog_open()) return nullptr;
  // Only the addresses of the units are kept: a breakpoint of a routine
  // compiled again later simply matches no instruction.
  List *units = nullptr;
  if (StoredProc *sp = open_procedure(session->db_id, -1, name, LOCK_NONE)) {
    if (sp->valid && sp->proc != nullptr) units = lappend(units, sp->proc);
    proc_unref(sp);
    return units;
  }
  StoredPack *pk = open_package(session->db_id, 0, name, LOCK_NONE);
  if (pk == nullptr) return nullptr;
  if (pk->pkg != nullptr) {
    if (pk->pkg->init_proc != nullptr) units = lappend(units, pk->pkg->init_proc);
    foreach_cell(c, pk->pkg->members) units = lappend(units, lfirst(c));
  }
  pack_unref(pk);
  return units;
}

void with_no_session(int32_t, void (*fn)(SessionState *, void *), void *arg) { fn(nullptr, arg); }

}  // namespace

TraceCalls trace_calls = {with_no_session, find_catalog_units};

void init_trace_mgr() {
  if (trace_mem == nullptr) trace_mem = create_bin_mem(&g_mem.head, 4u << 20, true, 6);
  trace_stmt_hook = [](Node *n) { dml_do_trace(reinterpret_cast<TraceStmt *>(n)); };
  // TRACE GET's names of the stopped call, ahead of the PL compiler's.
  if (pl_ident_resolver != resolve_watch) {
    next_resolver = pl_ident_resolver;
    pl_ident_resolver = resolve_watch;
  }
}

Tracer *alloc_tracer() {
  if (trace_mem == nullptr) init_trace_mgr();
  Tracer *tr = nullptr;
  pthread_mutex_lock(&trace_spin);
  if (trace_free_head != nullptr) {
    tr = trace_free_head;
    trace_free_head = tr->free_next;
    if (trace_free_head == nullptr) trace_free_tail = nullptr;
    free_trace_num--;
  }
  pthread_mutex_unlock(&trace_spin);
  if (tr == nullptr) tr = static_cast<Tracer *>(mc_alloc(&trace_mem->head, sizeof(Tracer)));
  std::memset(static_cast<void *>(tr), 0, sizeof(Tracer));
  tr->mem = create_bin_mem(&trace_mem->head, 2048, true, 105);
  return tr;
}

void free_tracer(Tracer *tr) {
  if (tr == nullptr || tr->refs > 0) return;
  if (tr->mem != nullptr) destroy_mem_ctx(&tr->mem->head);
  tr->mem = nullptr;
  pthread_mutex_lock(&trace_spin);
  if (free_trace_num >= kFreeKeep) {
    pthread_mutex_unlock(&trace_spin);
    mc_free(tr);
    return;
  }
  tr->free_next = nullptr;
  if (trace_free_tail != nullptr)
    trace_free_tail->free_next = tr;
  else
    trace_free_head = tr;
  trace_free_tail = tr;
  free_trace_num++;
  pthread_mutex_unlock(&trace_spin);
}

void trace_stop(SessionState *session) {
  TraceLock g;
  Tracer *tr = link_of(session);
  if (tr == nullptr) return;
  if (tr->owner == session) {
    release_owned(tr);
  } else if (tr->target == session) {
    // The traced session goes: the tracer is idle and unbound for its
    // owner, which may attach to another session.
    unbind_locked(tr);
  }
  session->tracer = nullptr;
}

void trace_unbind(SessionState *session) {
  TraceLock g;
  Tracer *tr = link_of(session);
  if (tr != nullptr && tr->target == session) unbind_locked(tr);
}

bool tracer_ctl(SessionState *s, Executor *ex, Procedure *proc, int depth, int address, int level) {
  pthread_mutex_lock(&trace_mutex);
  Tracer *tr = link_of(s);
  if (tr == nullptr || tr->target != s) {
    pthread_mutex_unlock(&trace_mutex);
    return false;
  }
  if (debugger_gone(tr)) {
    unbind_locked(tr);
    pthread_mutex_unlock(&trace_mutex);
    abort_run();
  }
  // The instruction about to run; statements are found by its own
  // address, so a stop comes before a statement's first instruction and
  // after the last one of the statement before it.
  const int32_t instr = address - 1;
  const CodeSrcPos *row = get_pos_by_ip(proc, instr);
  const bool in_stmt = proc == tr->paused_proc && instr >= tr->stmt_first && instr <= tr->stmt_last;
  int32_t status = 0;
  switch (tr->command) {
    case TRC_STOP_NEXT:
      if (row != nullptr) status = TRS_STMT;
      break;
    case TRC_RUN_BREAK:
    case TRC_RUN_BREAK_STACK:
      if (row != nullptr && enabled_break(tr, proc, instr)) status = TRS_BREAK;
      break;
    case TRC_STEP_OVER:
      if (!in_stmt && row != nullptr && !(depth > tr->paused_depth && tr->paused_depth != 0)) status = TRS_STMT;
      break;
    case TRC_STEP_INTO:
      if (!in_stmt && row != nullptr) status = TRS_STMT;
      break;
    case TRC_RUN_TO:
      if (row != nullptr && proc == tr->run_to_proc && instr == tr->run_to_address) status = TRS_RUN_TO;
      break;
    // Out of the stopped call: any shallower frame, also one of the same
    // unit (a nested procedure's caller, a recursion).
    case TRC_STEP_OUT:
      if (row != nullptr && depth < tr->paused_depth) status = TRS_OUT;
      break;
    case TRC_BREAK_OR_OUT:
      if (row != nullptr && enabled_break(tr, proc, instr))
        status = TRS_BREAK;
      else if (row != nullptr && depth < tr->paused_depth)
        status = TRS_OUT;
      break;
    default:
      break;
  }
  if (status != 0) stop_here(tr, s, ex, proc, depth, address, level, row, status);
  pthread_mutex_unlock(&trace_mutex);
  return true;
}

bool pl_trace_hook(PlRun &r) {
  SessionState *s = r.thd->conn;
  if (s == nullptr) return false;
  pl_publish(r);
  // Calls made by SQL inside the run enter the interpreter again with
  // depth 1 above the caller's frames: counting those frames keeps a call
  // there deeper than the statement that made it.
  return tracer_ctl(s, r.ex, r.proc, r.depth + r.entry_level, r.ip + 1, r.level);
}

BrkPoint *get_brk_info(SessionState *session, const char *name, int position) {
  if (name == nullptr || *name == 0) return nullptr;
  int dots = 0;
  for (const char *c = name; *c; c++) dots += *c == '.';
  if (dots > 2) zp_raise(ZP_ERROR, OBJ_NAME_ERR, name);
  List *units = trace_calls.find_units(session, name);
  const int32_t line = (position >> 16 & 0xFFFF) - 1;
  foreach_cell(c, units) {
    auto *p = static_cast<Procedure *>(lfirst(c));
    if (p->positions == nullptr || p->pos_count == 0) continue;
    const int32_t first = p->positions[0].pos >> 16 & 0xFFFF;
    const int32_t last = p->positions[p->pos_count - 1].pos2 >> 16 & 0xFFFF;
    if (line < first || line > last) continue;
    for (int i = 0; i < p->pos_count; i++) {
      const CodeSrcPos *row = &p->positions[i];
      if ((row->pos >> 16 & 0xFFFF) > line || (row->pos2 >> 16 & 0xFFFF) < line || row->end < row->start) continue;
      // The unit whose code holds the row: of the units sharing this code,
      // the one with the last entry at or before the row.
      Procedure *owner = nullptr;
      foreach_cell(d, units) {
        auto *u = static_cast<Procedure *>(lfirst(d));
        if (u->code == p->code && u->entry <= row->start && (owner == nullptr || u->entry > owner->entry)) owner = u;
      }
      if (owner == nullptr) continue;
      auto *b = static_cast<BrkPoint *>(mc_alloc0(curr_mem(), sizeof(BrkPoint)));
      b->proc = owner;
      b->address = row->start;
      b->pos = row->pos;
      b->pos2 = row->pos2;
      b->enabled = 1;
      return b;
    }
  }
  return nullptr;
}

namespace {

// TRACE SESSION n, under the connection layer's lock of n's slot.
struct AttachArgs {
  SessionState *self;
  int32_t id;
  int err;
};

void attach_locked(SessionState *target, void *arg) {
  auto *a = static_cast<AttachArgs *>(arg);
  TraceLock g;
  Tracer *tr = own_tracer(a->self);
  if (tr == nullptr) {
    a->err = kErrNotStarted;
  } else if (tr->status != TRS_IDLE || tr->target != nullptr) {
    a->err = kErrRunning;
  } else if (target == nullptr) {
    a->err = kErrNoSession;
  } else if (target == a->self) {
    a->err = kErrOwnSession;
  } else if (target->tracer != nullptr) {
    a->err = kErrTraced;
  } else {
    tr->refs++;
    tr->command = TRC_STOP_NEXT;
    tr->ack = 0;
    tr->target = target;
    target->tracer = tr;
  }
}

// The bound tracer of the debugging session, or raises 550.
Tracer *bound_or_raise(SessionState *self) {
  Tracer *tr = own_tracer(self);
  if (tr == nullptr || tr->target == nullptr) {
    pthread_mutex_unlock(&trace_mutex);
    zp_raise(ZP_ERROR, kErrNotStarted);
  }
  return tr;
}

// A new command for the bound traced run, then the wait for its next stop
// (or its end). Under trace_mutex.
void command_and_wait(Tracer *tr, int32_t command) {
  tr->ack = 0;
  tr->command = command;
  wait_traced(tr, tr->owner);
}

void need_debug_priv(const Thd *t) {
  if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, kActDebug)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

}  // namespace

void dml_do_trace(TraceStmt *stmt) {
  Thd *t = curr_thd();
  SessionState *self = t->conn;
  if (self == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int cmd = stmt->trace_cmd;
  switch (cmd) {
    case TRACE_BEGIN: {
      need_debug_priv(t);
      Tracer *fresh = alloc_tracer();
      fresh->refs = 1;
      fresh->status = TRS_IDLE;
      fresh->owner = self;
      bool traced = false;
      {
        TraceLock g;
        if (Tracer *old = own_tracer(self)) {
          self->tracer = nullptr;
          release_owned(old);
        }
        // A session that is traced itself keeps that link; it cannot debug.
        traced = self->tracer != nullptr;
        if (!traced) self->tracer = fresh;
      }
      if (traced) {
        fresh->refs = 0;
        free_tracer(fresh);
        zp_raise(ZP_ERROR, kErrTraced, self->sess_id);
      }
      return;
    }
    case TRACE_END: {
      TraceLock g;
      if (Tracer *tr = own_tracer(self)) {
        self->tracer = nullptr;
        release_owned(tr);
      }
      return;
    }
    case TRACE_SESSION: {
      // The right may have been taken since TRACE BEGIN.
      need_debug_priv(t);
      AttachArgs a{self, stmt->session_id, 0};
      trace_calls.with_session(stmt->session_id, attach_locked, &a);
      if (a.err == kErrNotStarted || a.err == kErrRunning) zp_raise(ZP_ERROR, a.err);
      if (a.err != 0) zp_raise(ZP_ERROR, a.err, stmt->session_id);
      return;
    }
    case TRACE_STEP:
    case TRACE_NEXT:
    case TRACE_OUT:
    case TRACE_OUT_BREAK:
    case TRACE_BREAK:
    case TRACE_CONTINUE:
    case TRACE_RUN:
    case TRACE_RUN_BREAK: {
      static const int32_t commands[] = {0, 0, 0, 0, TRC_STEP_INTO, TRC_STEP_OVER, TRC_STEP_OUT, TRC_BREAK_OR_OUT,
                                         TRC_RUN, TRC_RUN_BREAK_STACK, 0, TRC_STOP_NEXT, TRC_RUN_BREAK};
      // Replies are written after trace_mutex is released: a failing
      // send takes the connection layer's locks.
      InfoRow info;
      StackRows stack;
      pthread_mutex_lock(&trace_mutex);
      Tracer *tr = bound_or_raise(self);
      try {
        command_and_wait(tr, commands[cmd]);
      } catch (...) {
        pthread_mutex_unlock(&trace_mutex);
        throw;
      }
      if (cmd == TRACE_RUN_BREAK)
        stack = stack_of(tr);
      else
        info = info_of(tr);
      pthread_mutex_unlock(&trace_mutex);
      if (cmd == TRACE_RUN_BREAK)
        send_stack(self, stack);
      else if (cmd != TRACE_RUN)
        send_info(self, info);
      return;
    }
    case TRACE_RUN_TO: {
      SessionState *target = nullptr;
      {
        TraceLock g;
        Tracer *tr = own_tracer(self);
        if (tr != nullptr) target = tr->target;
      }
      if (target == nullptr) zp_raise(ZP_ERROR, kErrNotStarted);
      // The target's own settings are read while it may run: its database
      // is the debugger's (attaching needs the same server), its schema the
      // debugger's current one.
      BrkPoint *b = get_brk_info(self, stmt->object, stmt->position);
      if (b == nullptr) zp_raise(ZP_ERROR, kErrLineNotFound);
      pthread_mutex_lock(&trace_mutex);
      Tracer *tr = bound_or_raise(self);
      tr->run_to_proc = b->proc;
      tr->run_to_address = b->address;
      tr->run_to_pos = b->pos;
      tr->run_to_pos2 = b->pos2;
      try {
        command_and_wait(tr, TRC_RUN_TO);
      } catch (...) {
        pthread_mutex_unlock(&trace_mutex);
        throw;
      }
      const InfoRow info = info_of(tr);
      pthread_mutex_unlock(&trace_mutex);
      send_info(self, info);
      return;
    }
    case TRACE_STOP: {
      TraceLock g;
      Tracer *tr = own_tracer(self);
      if (tr == nullptr || tr->target == nullptr || tr->status == TRS_IDLE) return;
      command_and_wait(tr, TRC_ABORT);
      return;
    }
    case TRACE_ADD_BREAK:
    case TRACE_DROP_BREAK: {
      bool started = false;
      {
        TraceLock g;
        started = own_tracer(self) != nullptr;
      }
      if (!started) zp_raise(ZP_ERROR, kErrNotStarted);
      BrkPoint *b = get_brk_info(self, stmt->object, stmt->position);
      if (b == nullptr) zp_raise(ZP_ERROR, kErrLineNotFound);
      int err = 0;
      InfoRow row;
      {
        TraceLock g;
        Tracer *tr = own_tracer(self);
        if (tr == nullptr) {
          err = kErrNotStarted;
        } else {
          int at = -1;
          for (int i = 0; i < tr->break_count; i++)
            if (tr->breaks[i].proc == b->proc && tr->breaks[i].address == b->address) at = i;
          if (cmd == TRACE_DROP_BREAK) {
            if (at < 0) {
              err = kErrBreakNotSet;
            } else {
              std::memmove(&tr->breaks[at], &tr->breaks[at + 1],
                           sizeof(TraceBreak) * static_cast<size_t>(tr->break_count - at - 1));
              tr->break_count--;
            }
          } else if (at < 0 && tr->break_count >= TRACE_MAX_BREAKS) {
            err = kErrBreakLimit;
          } else {
            if (at < 0) {
              at = tr->break_count++;
              tr->breaks[at] = TraceBreak{b->proc, b->address, b->pos, b->pos2, 1};
            }
            object_of(b->proc, &row.type, &row.id);
            row.pos = tr->breaks[at].pos;
            row.pos2 = tr->breaks[at].pos2;
            row.status = tr->status;
          }
        }
      }
      if (err == kErrBreakLimit) zp_raise(ZP_ERROR, err, static_cast<int>(TRACE_MAX_BREAKS));
      if (err != 0) zp_raise(ZP_ERROR, err);
      if (cmd == TRACE_ADD_BREAK) send_info(self, row);
      return;
    }
    case TRACE_GET: {
      pthread_mutex_lock(&trace_mutex);
      Tracer *tr = own_tracer(self);
      if (tr == nullptr || tr->target == nullptr || tr->ack != 1 || tr->status == TRS_IDLE) {
        pthread_mutex_unlock(&trace_mutex);
        zp_raise(ZP_ERROR, kErrNotStarted);
      }
      WatchVars vars;
      try {
        snapshot_vars(tr, &vars);
      } catch (...) {
        pthread_mutex_unlock(&trace_mutex);
        throw;
      }
      pthread_mutex_unlock(&trace_mutex);
      send_values(self, values_of(vars, stmt->watch));
      return;
    }
    default:
      return;  // TRACE SET and the codes without an action
  }
}
