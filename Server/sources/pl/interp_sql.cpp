// Embedded statements and dynamic SQL: the plan cache of the statement
// records (load_const_sql), statement references (release_dml), the host
// binding, and the instructions CONST_DML, DYNA_DML, FREE_DML, the EXE_DML
// forms, DYNA_SQL, DYNA_UTFSQL and the DYNSQL forms.
#include "pl/interp_sql.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "catalog/proc_cata.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/expr_param.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/request.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "pl/interp_calc_ops.h"
#include "pl/interp_run.h"
#include "sql/analyze_entry.h"
#include "sql/dispatch.h"
#include "sql/dml_into.h"
#include "sql/plan_entry.h"
#include "sql/plan_lock.h"
#include "sql/plcoll_calls.h"
#include "txn/savepoint.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/string/char_type.h"

namespace {

DMLNode *plan_text(MemCtx *ctx, char *text, bool always) { return parse_and_plan(ctx, text, always, false); }

// The stripes serialising the records' cache fields, and the lock of the
// units' plan lists (taken inside a stripe, never the other way round).
std::mutex proc_sql_mutex[16];
std::mutex dml_list_spin;

std::mutex &stripe_of(const ConstSql *rec) {
  return proc_sql_mutex[(reinterpret_cast<uintptr_t>(rec) >> 3) & 15];
}

PlStmt *rec_plan(const ConstSql *rec) {
  PlStmt *p;
  std::memcpy(&p, rec->cached_plan, sizeof p);
  return p;
}
void set_rec_plan(ConstSql *rec, PlStmt *p) { std::memcpy(rec->cached_plan, &p, sizeof p); }
int64_t rec_uses(const ConstSql *rec) {
  int64_t n;
  std::memcpy(&n, rec->use_count, sizeof n);
  return n;
}
void set_rec_uses(ConstSql *rec, int64_t n) { std::memcpy(rec->use_count, &n, sizeof n); }

// The serials of statement references, never given twice.
std::atomic<uint64_t> stmt_serials{0};
uint64_t next_stmt_serial() { return stmt_serials.fetch_add(1, std::memory_order_relaxed) + 1; }

// A reference over plan root, made in ctx, with one reference.
PlStmt *new_plan_stmt(MemCtx *ctx, DMLNode *root) {
  auto *s = static_cast<PlStmt *>(mc_alloc0(ctx, sizeof(PlStmt)));
  s->kind = STMT_PLAN;
  s->serial = next_stmt_serial();
  s->refs.store(1, std::memory_order_relaxed);
  s->plan = root;
  Thd *t = curr_thd();
  s->user = t->user_id;
  s->schema = t->schema_id;
  pl_live_plans.fetch_add(1, std::memory_order_relaxed);
  return s;
}

// Drops one reference of a plan; the last frees the plan and the record.
void unref_plan(PlStmt *s) {
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pl_live_plans.fetch_sub(1, std::memory_order_relaxed);
  pl_sql_calls.free_plan(s->plan);
  mc_free(s);
}

// An INSERT ... VALUES plan: a plain INSERT without a query to read.
bool never_ages(const DMLNode *root) {
  return static_cast<int>(root->tag) == TAG_INSERT_NODE && root->root == nullptr;
}

PlStmt *hand_out(ConstSql *rec, PlStmt *p) {
  if (!never_ages(p->plan)) set_rec_uses(rec, rec_uses(rec) + 1);
  p->refs.fetch_add(1, std::memory_order_acq_rel);
  return p;
}

void retire(Procedure *proc, ConstSql *rec, PlStmt *p) {
  {
    std::lock_guard<std::mutex> g(dml_list_spin);
    proc->dml_list = lremove(p, proc->dml_list);
  }
  set_rec_plan(rec, nullptr);
  set_rec_uses(rec, 0);
  unref_plan(p);
}

// The thread's error slot put aside while planning, so that an error
// planning leaves is seen and the caller's record comes back after it.
struct ErrSlotScope {
  Thd *t;
  ThdErrSave saved;
  explicit ErrSlotScope(Thd *th) : t(th), saved(th) { t->err_level = t->err_no = t->err_code = 0; }
  ~ErrSlotScope() { saved.restore(t); }
  bool failed() const { return t->err_no != 0; }
};

}  // namespace

PlSqlCalls pl_sql_calls = {plan_text, free_dml_root, lock_dml_objs, exec_dml, exec_sql};
std::atomic<int64_t> pl_live_plans{0};

PlStmt *pl_text_stmt(const char *text, int length) {
  auto *s = static_cast<PlStmt *>(mc_alloc0(curr_mem(), sizeof(PlStmt)));
  s->kind = STMT_TEXT;
  s->serial = next_stmt_serial();
  s->text = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(length) + 2));
  std::memcpy(s->text, text, static_cast<size_t>(length));
  return s;
}

PlStmt *load_const_sql(Procedure *proc, const char *pool, int offset) {
  auto *rec = reinterpret_cast<ConstSql *>(const_cast<char *>(pool) + offset);
  std::lock_guard<std::mutex> g(stripe_of(rec));
  Thd *t = curr_thd();
  if (PlStmt *p = rec_plan(rec)) {
    const bool aged = proc_reuse_cnt > 0 && rec_uses(rec) >= proc_reuse_cnt;
    // Names and rights of a caller's-rights unit resolve for its caller.
    const bool other_caller = proc->rights == 2 && (p->user != t->user_id || p->schema != t->schema_id);
    if (!aged && !other_caller) return hand_out(rec, p);
    retire(proc, rec, p);
  }
  if (rec->text_only) return pl_text_stmt(rec->sql_text, rec->text_length);

  DMLNode *root = nullptr;
  bool failed;
  {
    // Planning sees no host binding: markers stay parameters of the plan.
    PlHostBind none(nullptr, 0);
    ErrSlotScope errs(t);
    root = pl_sql_calls.plan(proc_gmem, rec->sql_text, false);
    failed = root == nullptr && errs.failed();
  }
  if (root != nullptr && root->callbacks != nullptr) {
    // Its preparation callbacks write into the plan's own memory at every
    // execution: sessions running it at once would race there, so it is
    // planned privately at each execution instead.
    pl_sql_calls.free_plan(root);
    root = nullptr;
    failed = false;
  }
  if (root == nullptr) {
    // A planning error is reported by the execution; the next use tries
    // again. Anything else is no statement to cache.
    if (!failed) rec->text_only = 1;
    return pl_text_stmt(rec->sql_text, rec->text_length);
  }
  PlStmt *p = new_plan_stmt(proc_gmem, root);
  {
    std::lock_guard<std::mutex> l(dml_list_spin);
    proc->dml_list = mc_lappend(proc_gmem, proc->dml_list, p);
  }
  set_rec_plan(rec, p);
  set_rec_uses(rec, 0);
  return hand_out(rec, p);
}

void release_dml(ZPVar *slot) {
  if (!var_is_null(slot) && (slot->flags & VAR_BYPTR) && slot->val.ptr != nullptr) {
    auto *s = static_cast<PlStmt *>(slot->val.ptr);
    if (s->kind == STMT_PLAN) {
      unref_plan(s);
    } else {
      mc_free(s->text);
      mc_free(s);
    }
  }
  std::memset(static_cast<void *>(slot), 0, sizeof(ZPVar));
}

void pl_free_unit_plans(Procedure *proc) {
  if (proc == nullptr || proc->dml_list == nullptr) return;
  List *plans;
  {
    std::lock_guard<std::mutex> g(dml_list_spin);
    plans = proc->dml_list;
    proc->dml_list = nullptr;
  }
  // The records keep no pointer that outlives the unit: the constant area
  // goes with it.
  foreach_cell(c, plans) unref_plan(static_cast<PlStmt *>(lfirst(c)));
  freeList(plans);
}

PlHostBind::PlHostBind(ZPVar *pairs, int pn)
    : thd_(curr_thd()),
      saved_num_(thd_->bound_param_num),
      saved_params_(thd_->bound_params),
      saved_batch_(thd_->batch_rows),
      saved_request_(thd_request) {
  static_assert(sizeof(BoundParam) <= 48 && sizeof(ZPParam) <= 56 && sizeof(Request) <= 32,
                "the inline records of PlHostBind");
  if (pn > 0) {
    // Every record is written whole below (what a record names but does
    // not set is zero), so the inline ones need no clearing first.
    void *params = inline_params_, *req_params = inline_req_, *request = inline_request_;
    if (pn > kInline) {
      MemCtx *m = curr_mem();
      params = mc_alloc(m, sizeof(BoundParam) * static_cast<size_t>(pn));
      req_params = mc_alloc(m, sizeof(ZPParam) * static_cast<size_t>(pn));
      request = mc_alloc(m, sizeof(Request));
      heap_ = true;
    }
    params_ = static_cast<BoundParam *>(params);
    req_params_ = static_cast<ZPParam *>(req_params);
    for (int i = 0; i < pn; i++) {
      const ZPVar *v = &pairs[2 * i];
      const ZPVar *tid = &pairs[2 * i + 1];
      int32_t type_id = 0;
      if (!var_is_null(tid)) std::memcpy(&type_id, var_data(tid), 4);
      ZPVar view;
      std::memcpy(static_cast<void *>(&view), v, sizeof(ZPVar));
      view.flags2 = static_cast<uint8_t>(view.flags2 & ~VAR2_OWNS_OBJ);
      view.buf = nullptr;
      view.cap = 0;
      new (&params_[i]) BoundParam{type_id, nullptr, view};
      new (&req_params_[i]) ZPParam{type_id, 0, nullptr, static_cast<int32_t>(var_is_null(v) ? 0 : v->len), view};
    }
    count_ = pn;
    request_ = new (request) Request{thd_->conn, 1, pn, req_params_};
  }
  thd_->bound_params = params_;
  thd_->bound_param_num = count_;
  thd_->batch_rows = 0;
  thd_request = request_;
}

void PlHostBind::set_name(int i, const char *name) {
  if (i < 0 || i >= count_) return;
  req_params_[i].name = const_cast<char *>(name);
  params_[i].name = name;
}

PlHostBind::~PlHostBind() {
  thd_->bound_params = saved_params_;
  thd_->bound_param_num = saved_num_;
  thd_->batch_rows = saved_batch_;
  thd_request = saved_request_;
  if (!heap_) return;
  mc_free(params_);
  mc_free(req_params_);
  mc_free(request_);
}

// ---- instructions ----------------------------------------------------------------

namespace {

// The arena of one statement execution: the executor's garbage never
// reaches the unit's or the request's memory. Each thread keeps one arena
// of 8 KiB blocks for its executions and empties it once it holds more than
// 64 KiB (making and destroying an arena per execution costs more than a
// small statement itself); an execution nested in another (a function the
// statement calls runs statements too) gets an arena of its own.
struct ThreadArena {
  BinMem mem;
  bool ready = false;
  bool busy = false;
  ~ThreadArena() {
    if (ready) clr_bin_mem_context(&mem.head);
  }
};
thread_local ThreadArena t_arena;

class StmtArena {
 public:
  StmtArena() : thd_(curr_thd()), saved_(thd_->curr_mem) {
    if (!t_arena.busy) {
      if (!t_arena.ready) {
        init_bin_mem(&t_arena.mem, 8192, false, nullptr, 106);
        t_arena.ready = true;
      }
      t_arena.busy = true;
      own_ = nullptr;
      thd_->curr_mem = &t_arena.mem.head;
    } else {
      own_ = create_bin_mem(saved_, 8192, false, 106);
      thd_->curr_mem = &own_->head;
    }
  }
  ~StmtArena() {
    thd_->curr_mem = saved_;
    if (own_ != nullptr) {
      destroy_mem_ctx(&own_->head);
      return;
    }
    if (t_arena.mem.bytes_held > 64 * 1024) reset_bin_mem_context(&t_arena.mem.head);
    t_arena.busy = false;
  }
  StmtArena(const StmtArena &) = delete;
  StmtArena &operator=(const StmtArena &) = delete;

 private:
  Thd *thd_;
  MemCtx *saved_;
  BinMem *own_ = nullptr;
};

// What one statement instruction runs: its statement reference (EXE forms)
// or its text slot (dynamic forms), its host values and its INTO targets.
struct StmtRun {
  ZPVar *stmt_slot = nullptr;  // EXE forms: the statement slot
  ZPVar *text = nullptr;       // dynamic forms: the text slot
  int32_t pn = 0;
  int32_t into_kind = -1;      // INTO_* or -1 without targets
  int32_t fn = 0;
  int32_t target_slots = 0;
  int32_t limit = -1;
  int32_t next = 0;            // address of the next instruction
  bool single_row_notice = false;  // EXE_DML: the checks raise at level 1
};

// The INTO target area of the slots above the host values, in the layout
// set_dml_into reads.
IntoSlot *into_area(PlRun &r, ZPVar *t, const StmtRun &s) {
  const int n = s.into_kind == INTO_RECORD || s.into_kind == INTO_RECORDS ? s.fn + 1 : s.fn;
  auto *a = static_cast<IntoSlot *>(mc_alloc0(curr_mem(), sizeof(IntoSlot) * static_cast<size_t>(n)));
  auto ref_of = [](ZPVar *v) { return (v->flags & VAR_REF) ? static_cast<ZPVar *>(v->val.ptr) : v; };
  auto int_of = [](const ZPVar *v) {
    int32_t x = 0;
    if (!var_is_null(v)) std::memcpy(&x, var_data(v), 4);
    return x;
  };
  (void)r;
  switch (s.into_kind) {
    case INTO_SCALARS:
      for (int i = 0; i < s.fn; i++) {
        a[i].ref = ref_of(&t[3 * i]);
        a[i].type_id = int_of(&t[3 * i + 1]);
        a[i].modifier = int_of(&t[3 * i + 2]);
      }
      break;
    case INTO_COLLECTIONS:
      for (int i = 0; i < s.fn; i++) {
        a[i].ref = ref_of(&t[4 * i]);
        a[i].coll_kind = int_of(&t[4 * i + 1]);
        a[i].type_id = int_of(&t[4 * i + 2]);
        a[i].modifier = int_of(&t[4 * i + 3]);
      }
      break;
    case INTO_RECORD:
    case INTO_RECORDS: {
      const int head = s.into_kind == INTO_RECORD ? 1 : 2;
      a[0].ref = ref_of(&t[0]);
      if (head == 2) a[0].coll_kind = int_of(&t[1]);
      for (int i = 0; i < s.fn; i++) {
        a[i + 1].type_id = int_of(&t[head + 2 * i]);
        a[i + 1].modifier = int_of(&t[head + 2 * i + 1]);
      }
      break;
    }
    default: break;
  }
  return a;
}

// The text of a dynamic statement in UTF-8, in the current context. Text
// values are held in the database's character set (a client's text is
// converted to it on receipt).
char *utf8_text(PlRun &, const ZPVar *v) {
  const CharSet *db = str_db_cset();
  const CharSet *from = db != nullptr ? db : &zp_charset_utf8_general_ci;
  const char *src = var_is_null(v) ? "" : var_data(v);
  const int len = var_is_null(v) ? 0 : static_cast<int>(v->len);
  if (len == 0) return static_cast<char *>(mc_alloc0(curr_mem(), 2));
  return strconv(curr_mem(), from, &zp_charset_utf8_general_ci, src, len, nullptr);
}

// The session's SQL%ROWCOUNT, or -1 outside a session.
int32_t sql_rowcount(const Thd *t) { return t->conn != nullptr ? t->conn->row_count : -1; }

// Leaves the run at once with the error just thrown, unseen by the PL
// handlers (target checks of the INTO binding).
[[noreturn]] void leave_with_current(PlRun &r) {
  if (r.thd->parse_pos == 0) {
    const CodeSrcPos *row = get_pos_by_ip(r.proc, r.ip);
    if (row != nullptr) r.thd->parse_pos = row->pos == 0 ? ZP_POS_ORIGIN : row->pos;
  }
  const int32_t first_base = r.frames[r.entry_level + 1].var_base;
  pl_release_range(r, first_base, r.top);
  pl_restore_thread(r, first_base);
  throw;
}

// Whether a text starts with a keyword of a statement the executors guard
// themselves (queries and DML), so that only other statements are checked
// below.
bool is_dml_text(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '(') p++;
  static const char *const kw[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "WITH"};
  for (const char *k : kw) {
    const size_t n = std::strlen(k);
    if (strncasecmp(p, k, n) == 0 && !(std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_')) return true;
  }
  return false;
}

// DDL and other non-DML statements run from PL code that SQL started (a
// function in a statement) are refused as transaction control is (984)
// outside an autonomous transaction: the DDL bracket would commit the work
// of the calling statement.
// Starts the command of one embedded statement; returns its number.
uint32_t begin_stmt_cmd(TransCtl *c, bool read_only) {
  c->cmd_id++;
  if (tx_model != nullptr) tx_model->begin_command(read_only);
  return static_cast<uint32_t>(c->cmd_id);
}

bool ddl_allowed(const PlRun &r, const char *text) {
  if ((r.from_sql || r.thd->in_func != 0) && r.atran == 0 && !is_dml_text(text)) {
    set_error(ZP_ERROR, ERR_FUNC_MODIFIES_DATA);
    return false;
  }
  return true;
}

// Carry c for statement reference st run from slot in the thread's
// transaction: as kept when its last use was the same reference from the
// same slot in the same transaction, else emptied for it. Null for a
// statement not run from a statement slot.
PlStmtCarry *stmt_carry(PlRun &r, PlStmtCarry &c, const ZPVar *slot, const PlStmt *st) {
  if (slot == nullptr || st == nullptr) return nullptr;
  const TransCtl *trans = r.thd->curr_trans;
  const uint64_t trans_id = trans != nullptr ? trans->trans_id : 0;
  if (c.slot != slot || c.stmt != st->serial || c.trans != trans || c.trans_id != trans_id)
    c = PlStmtCarry{slot, st->serial, trans, trans_id, HeapInsertMemo{}, false, 0};
  return &c;
}

// Contract: takes the object locks of plan root (lock_dml_objs), unless
// carry shows that an earlier run of the same shared plan took them in this
// transaction and no cluster-wide hold of the transaction was given up or
// lowered since: each lock is then held in a mode that covers it, which is
// all that asking again would find. A thread with a stop pending asks (the
// lock manager acts on the stop), and so does a transaction inside another
// one (a hold of the enclosing one may have been what covered a lock).
// Without a carry (a plan private to this run) it always asks.
void lock_plan(PlRun &r, PlStmtCarry *carry, DMLNode *root) {
  TransCtl *c = r.thd->curr_trans;
  const bool memo = carry != nullptr && c != nullptr && c->outer_trans == nullptr;
  if (memo && carry->locked && trans_glock_drops(c) == carry->glock_drops &&
      __atomic_load_n(&r.thd->abort_code, __ATOMIC_ACQUIRE) == 0)
    return;
  const uint32_t drops = memo ? trans_glock_drops(c) : 0;
  pl_sql_calls.lock(root);
  if (!memo) return;
  carry->locked = true;
  carry->glock_drops = drops;
}

// Contract: runs one statement instruction over the slots above
// top - (text + 2 pn + target slots): binds the host values, finds or makes
// the plan, installs the INTO binding, executes in an arena of its own, and
// releases every operand slot. A failure drops the statement slot's
// reference and enters the exception path (the INTO target checks leave
// the run at once); a SELECT with INTO targets then checks its row count
// (9 none, 10 more than one; level 1 for EXE_DML's notices).
void run_stmt(PlRun &r, StmtRun &s) {
  Thd *t = r.thd;
  const int32_t bottom = r.top - ((s.text != nullptr ? 1 : 0) + 2 * s.pn + s.target_slots);
  ZPVar *pairs = &r.stack[bottom + (s.text != nullptr ? 1 : 0)];
  ZPVar *targets = pairs + 2 * s.pn;
  int tag = 0;
  DMLNode *priv = nullptr;
  DMLIntoCtl *saved_into = t->into_ctl;
  bool began = false;
  PlUndoMark mark;
  auto fail = [&](const ZPEx &e) {
    r.insert_carry = r.lock_carry = PlStmtCarry{};
    t->into_ctl = saved_into;
    if (began) pl_undo_since(t, mark);
    if (priv != nullptr) pl_sql_calls.free_plan(priv);
    priv = nullptr;
    if (s.stmt_slot != nullptr) release_dml(s.stmt_slot);
    pl_release_range(r, bottom, r.top);
    r.top = bottom;
    if (pl_seek_handler(r, e.level, e.number, s.next)) throw PlResume{};
    zp_raise0();
  };
  pl_publish(r);
  r.frames[r.level].resume_ip = s.next;
  try {
    PlHostBind bind(pairs, s.pn);
    DMLNode *root = nullptr;
    char *text = nullptr;
    const PlStmt *st = nullptr;
    if (s.stmt_slot != nullptr) {
      st = var_is_null(s.stmt_slot) ? nullptr : static_cast<PlStmt *>(s.stmt_slot->val.ptr);
      if (st == nullptr) {
        if (t->err_no == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        zp_raise0();
      }
      if (st->kind == STMT_PLAN)
        root = st->plan;
      else
        text = st->text;
    } else {
      text = utf8_text(r, s.text);
    }
    if (root == nullptr) {
      // A text is planned now into a private plan; when none comes back the
      // planner's error is the one reported.
      ThdErrSave before(t);
      t->err_level = t->err_no = t->err_code = 0;
      priv = pl_sql_calls.plan(curr_mem(), text, true);
      if (s.text != nullptr) mc_free(text);
      if (priv == nullptr) {
        if (t->err_no == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        zp_raise0();
      }
      before.restore(t);
      root = priv;
    }
    tag = static_cast<int>(root->tag);
    // A function that a statement runs may not change data: the calling
    // statement's rows would change under it (984), unless the change is
    // in an autonomous transaction.
    if (tag != TAG_SELECT_NODE && r.from_sql && r.atran == 0) zp_raise(ZP_ERROR, ERR_FUNC_MODIFIES_DATA);
    DMLIntoCtl ctl{};
    if (s.into_kind >= 0) {
      try {
        set_dml_into(&ctl, root, &t->own_mem.head, into_area(r, targets, s), s.fn, s.into_kind, s.limit);
      } catch (const ZPEx &) {
        t->into_ctl = saved_into;
        if (priv != nullptr) pl_sql_calls.free_plan(priv);
        if (s.stmt_slot != nullptr) release_dml(s.stmt_slot);
        leave_with_current(r);
      }
    }
    if (TransCtl *c = t->curr_trans) {
      // A query of a run that SQL started writes nothing to undo; its mark
      // would fold the calling statement's row counts.
      began = !(r.from_sql && r.atran == 0);
      if (began) pl_undo_mark(t, &mark);
      (void)begin_stmt_cmd(c, tag == TAG_SELECT_NODE);
    }
    {
      StmtArena arena;
      PlStmtCarry *ins = tag == TAG_INSERT_NODE ? stmt_carry(r, r.insert_carry, s.stmt_slot, st) : nullptr;
      HeapInsertScope heap_scope(ins != nullptr ? &ins->memo : nullptr);
      lock_plan(r, priv == nullptr ? stmt_carry(r, r.lock_carry, s.stmt_slot, st) : nullptr, root);
      pl_sql_calls.exec(root, r.proc->dialect == 1);
    }
    t->into_ctl = saved_into;
    if (priv != nullptr) pl_sql_calls.free_plan(priv);
    priv = nullptr;
  } catch (const PlResume &) {
    throw;
  } catch (const ZPEx &e) {
    if (r.done) throw;  // left the run already (INTO target checks)
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) {
      r.insert_carry = r.lock_carry = PlStmtCarry{};
      t->into_ctl = saved_into;
      if (priv != nullptr) pl_sql_calls.free_plan(priv);
      throw;
    }
    fail(e);
  }
  pl_release_range(r, bottom, r.top);
  r.top = bottom;
  r.ip = s.next;
  if (tag != TAG_SELECT_NODE) return;
  const int32_t rows = sql_rowcount(t);
  if (s.single_row_notice) {
    if (rows == 0) {
      release_dml(s.stmt_slot);
      set_error(1, ERR_NO_DATA_FOUND);
      pl_exception(r, s.next);
    }
    if (t->err_code == 19010) {
      release_dml(s.stmt_slot);
      set_error(1, ERR_MORE_DATA_FOUND);
      pl_exception(r, s.next);
    }
    return;
  }
  if (s.into_kind != INTO_SCALARS && s.into_kind != INTO_RECORD) return;
  if (rows == 0 || rows > 1) {
    if (s.stmt_slot != nullptr) release_dml(s.stmt_slot);
    if (rows == 0) pl_raise(r, s.next, ERR_NO_DATA_FOUND);
    pl_raise(r, s.next, ERR_MORE_DATA_FOUND);
  }
}

ZPVar *stmt_slot(PlRun &r, int32_t slot) { return &r.stack[r.base + slot]; }

}  // namespace

void pl_op_const_dml(PlRun &r) {
  const int32_t lit = r.code[r.ip + 1];
  ZPVar *slot = stmt_slot(r, r.code[r.ip + 2]);
  const int32_t next = r.ip + 3;
  release_dml(slot);
  pl_publish(r);
  PlStmt *s;
  try {
    s = load_const_sql(r.proc, r.pool, lit);
  } catch (const ZPEx &e) {
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    if (pl_seek_handler(r, e.level, e.number, next)) throw PlResume{};
    zp_raise0();
  }
  slot->flags = VAR_NOTNULL | VAR_BYPTR;
  slot->len = 8;
  slot->val.ptr = s;
  pl_check_top(r, next);
  r.ip = next;
}

void pl_op_dyna_dml(PlRun &r) {
  ZPVar *slot = stmt_slot(r, r.code[r.ip + 1]);
  const int32_t next = r.ip + 2;
  ZPVar *text = &r.stack[r.top - 1];
  pl_publish(r);
  PlStmt *s;
  try {
    char *utf = utf8_text(r, text);
    DMLNode *root;
    {
      ErrSlotScope errs(r.thd);
      root = pl_sql_calls.plan(curr_mem(), utf, false);
    }
    if (root != nullptr) {
      mc_free(utf);
      s = new_plan_stmt(curr_mem(), root);
    } else {
      s = static_cast<PlStmt *>(mc_alloc0(curr_mem(), sizeof(PlStmt)));
      s->kind = STMT_TEXT;
      s->serial = next_stmt_serial();
      s->text = utf;
    }
  } catch (const ZPEx &e) {
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    if (pl_seek_handler(r, e.level, e.number, next)) throw PlResume{};
    zp_raise0();
  }
  release_dml(slot);
  slot->flags = VAR_NOTNULL | VAR_BYPTR;
  slot->len = 8;
  slot->val.ptr = s;
  r.ip = next;
}

void pl_op_free_dml(PlRun &r) {
  release_dml(stmt_slot(r, r.code[r.ip + 1]));
  r.ip += 2;
}

void pl_op_exe_dml(PlRun &r) {
  StmtRun s;
  s.stmt_slot = stmt_slot(r, r.code[r.ip + 1]);
  s.pn = r.code[r.ip + 2];
  s.next = r.ip + 3;
  s.single_row_notice = true;
  run_stmt(r, s);
}

namespace {
void exe_into(PlRun &r, int32_t kind) {
  StmtRun s;
  s.stmt_slot = stmt_slot(r, r.code[r.ip + 1]);
  s.fn = r.code[r.ip + 2];
  s.pn = r.code[r.ip + 3];
  s.next = r.ip + 4;
  s.into_kind = kind;
  switch (kind) {
    case INTO_SCALARS: s.target_slots = 3 * s.fn; break;
    case INTO_RECORD: s.target_slots = 1 + 2 * s.fn; break;
    case INTO_COLLECTIONS: s.target_slots = 4 * s.fn; break;
    default: s.target_slots = 2 + 2 * s.fn; break;
  }
  run_stmt(r, s);
}

void dynsql_into(PlRun &r, int32_t kind, bool with_limit) {
  StmtRun s;
  s.fn = r.code[r.ip + 1];
  s.limit = with_limit ? r.code[r.ip + 2] : -1;
  s.pn = r.code[r.ip + (with_limit ? 3 : 2)];
  s.next = r.ip + (with_limit ? 4 : 3);
  s.into_kind = kind;
  switch (kind) {
    case INTO_SCALARS: s.target_slots = 3 * s.fn; break;
    case INTO_RECORD: s.target_slots = 1 + 2 * s.fn; break;
    case INTO_COLLECTIONS: s.target_slots = 4 * s.fn; break;
    default: s.target_slots = 2 + 2 * s.fn; break;
  }
  s.text = &r.stack[r.top - s.target_slots - 2 * s.pn - 1];
  run_stmt(r, s);
}

// Contract: runs one text through exec_sql with the host values bound
// (pn pairs above the text slot), then releases the 2 pn + 1 slots; a false
// answer enters the exception path with the recorded error. DDL texts are
// refused in a run started from SQL outside an autonomous transaction.
void run_text(PlRun &r, int32_t pn, int32_t next, bool utf8) {
  const int32_t bottom = r.top - 2 * pn - 1;
  ZPVar *text = &r.stack[bottom];
  pl_publish(r);
  r.frames[r.level].resume_ip = next;
  bool ok = true;
  bool dml = false;
  PlUndoMark mark;
  try {
    PlHostBind bind(text + 1, pn);
    if (utf8) {
      const int len = var_is_null(text) ? 0 : static_cast<int>(text->len);
      char *copy = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len) + 2));
      if (len > 0) std::memcpy(copy, var_data(text), static_cast<size_t>(len));
      dml = is_dml_text(copy);
      if (dml) pl_undo_mark(r.thd, &mark);
      ok = ddl_allowed(r, copy) && pl_sql_calls.exec_text(copy, r.proc->dialect);
      mc_free(copy);
    } else {
      char *utf = utf8_text(r, text);
      dml = is_dml_text(utf);
      if (dml) pl_undo_mark(r.thd, &mark);
      ok = ddl_allowed(r, utf) && pl_sql_calls.exec_text(utf, r.proc->dialect);
      mc_free(utf);
    }
  } catch (const ZPEx &e) {
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    ok = false;
  }
  pl_release_range(r, bottom, r.top);
  r.top = bottom;
  r.ip = next;
  if (!ok) {
    // A failed data change is undone alone, as an embedded statement is;
    // other statements (DDL) undo their own work.
    if (dml) pl_undo_since(r.thd, mark);
    if (r.thd->err_no == 0) set_error(ZP_ERROR, ERR_NO_SUPPORT);
    pl_exception(r, next);
  }
}
}  // namespace

void pl_op_exe_dml_into(PlRun &r) { exe_into(r, INTO_SCALARS); }
void pl_op_exe_dml_rec(PlRun &r) { exe_into(r, INTO_RECORD); }
void pl_op_exe_dml_bulk(PlRun &r) { exe_into(r, INTO_COLLECTIONS); }
void pl_op_exe_dml_bulk_rec(PlRun &r) { exe_into(r, INTO_RECORDS); }
void pl_op_dynsql_into(PlRun &r) { dynsql_into(r, INTO_SCALARS, false); }
void pl_op_dynsql_into_rec(PlRun &r) { dynsql_into(r, INTO_RECORD, false); }
void pl_op_dynsql_bulk(PlRun &r) { dynsql_into(r, INTO_COLLECTIONS, true); }
void pl_op_dynsql_bulk_rec(PlRun &r) { dynsql_into(r, INTO_RECORDS, true); }

void pl_op_dyna_sql(PlRun &r) {
  const int32_t pn = r.code[r.ip + 1];
  run_text(r, pn, r.ip + 2, false);
}

void pl_op_dyna_utfsql(PlRun &r) { run_text(r, 0, r.ip + 1, true); }

bool dyna_exec(const char *name, ZPVar *args, int count, ZPVar *result) {
  Thd *t = curr_thd();
  if (TransCtl *c = t->curr_trans) c->cmd_id++;
  StoredProc *sp = open_procedure(t->db_id, -1, name, LOCK_S);
  if (sp == nullptr) zp_raise(ZP_ERROR, ERR_DYNA_PROC_OPEN, name);
  struct Ref {
    StoredProc *sp;
    ~Ref() { proc_unref(sp); }
  } ref{sp};
  if (sp->param_num != count) zp_raise(ZP_ERROR, ERR_CALL_ARG_COUNT, name);
  if (sp->proc == nullptr || !sp->valid) zp_raise(ZP_ERROR, ERR_PROC_UNUSABLE, name);
  Executor *ex = pl_thread_exec();
  const int32_t base = ex->top;
  struct TopGuard {
    Executor *ex;
    int32_t base;
    ~TopGuard() {
      for (int32_t i = base; i < ex->top; i++) var_free(&ex->stack[i]);
      ex->top = base;
    }
  } top_guard{ex, base};
  if (base + count >= ex->stack_cap) zp_raise(ZP_ERROR, ERR_FUNC_STACK_OV);
  int i = 0;
  foreach_cell(cell, sp->params) {
    const auto *fp = static_cast<const ProcParam *>(lfirst(cell));
    ZPVar *v = &args[2 * i];
    int32_t from = 0;
    if (!var_is_null(&args[2 * i + 1])) std::memcpy(&from, var_data(&args[2 * i + 1]), 4);
    const int32_t to = fp->type != nullptr ? fp->type->type_id : from;
    ZPVar *slot = &ex->stack[ex->top];
    std::memset(static_cast<void *>(slot), 0, sizeof(ZPVar));
    if (from == to || var_is_null(v)) {
      var_copy(slot, v);
    } else {
      if (!can_convert(from, -1, to, -1)) zp_raise(ZP_ERROR, ERR_INTO_TYPE);
      convert_data(v, from, slot, to, fp->len);
    }
    ex->top++;
    i++;
  }
  try {
    call_user_func(sp->proc, result, 0);
  } catch (const ZPEx &e) {
    if (e.level < ZP_NOTICE || e.level > ZP_ERROR) throw;
    return false;
  }
  return true;
}

void pl_undo_mark(Thd *t, PlUndoMark *m) {
  TransCtl *c = t->curr_trans;
  if (c == nullptr) return;
  // The counts of the command running go to the level first, so the
  // level's counts at the mark are all that came before.
  if (c->in_cmd) fold_row_counts(c, c->sp_level);
  m->trans = c;
  m->trans_id = c->trans_id;
  m->cmd_id = c->cmd_id;
  m->level = c->sp_level;
  count_mark_push(c, &m->counts);
}

// Contract: rolls back the commands begun since m in the transaction of m
// (every command of a transaction that began since), newest first, with
// the error being handled kept. One command is the transaction's own
// command rollback (its inserted rows count as dead, its deletions are
// forgotten); several fold their counts into the level and put the same
// right afterwards from the counts at the mark.
void pl_undo_since(Thd *t, const PlUndoMark &m) {
  TransCtl *c = t->curr_trans;
  if (c == nullptr || tx_model == nullptr || m.trans == nullptr || !c->active) return;
  const bool same = c == m.trans && m.trans_id != 0 && c->trans_id == m.trans_id;
  const int32_t first = same ? m.cmd_id + 1 : 0;
  if (c->cmd_id < first) return;
  ThdErrSave keep(t);
  // A read-only command begun inside (a query of a function the statement
  // called) must not hide the writes from the undo.
  c->cmd_read_only = 0;
  if (c->cmd_id == first) {
    tx_model->rollback_cmd(static_cast<uint32_t>(first));
    keep.restore(t);
    return;
  }
  const int lv = c->sp_level;
  fold_row_counts(c, lv);
  for (int32_t x = c->cmd_id; x >= first; x--) tx_model->rollback_cmd(static_cast<uint32_t>(x));
  // Counts by the level's change since the mark: what was inserted is dead
  // now, what was deleted is back. In the mark's transaction the mark, the
  // top one still, recorded the counts at the mark of every store that
  // changed since; the others did not change. Without a usable mark
  // (another level, a store whose record came down from a mark of another
  // level) the counts stay as they are.
  const bool base_ok = same ? lv == m.level && c->mark_top == &m.counts : lv == 0;
  if (base_ok) {
    for (RowDelta *d = c->row_deltas; d; d = d->next) {
      int32_t ins0 = 0, del0 = 0;
      if (same) {
        const CountSnap *s = count_mark_snap(d, &m.counts);
        if (s == nullptr || s->unknown) continue;
        ins0 = s->ins;
        del0 = s->del;
      }
      const int32_t ins = level_count(d->ins_by_level, d->ins_slots, lv) - ins0;
      const int32_t del = level_count(d->del_by_level, d->del_slots, lv) - del0;
      if (ins - del == 0) continue;
      count_note_change(c, d);
      level_add(d->del_by_level, d->del_slots, lv, ins - del);
    }
  }
  keep.restore(t);
}
