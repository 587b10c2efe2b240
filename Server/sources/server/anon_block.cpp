// Anonymous PL blocks: compile, run, send the output parameters.
#include "server/anon_block.h"

#include <cstring>

#include "frame/error.h"
#include "frame/process.h"
#include "frame/request.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/reply.h"
#include "parser/gram_pl.h"
#include "pl/comp_call.h"
#include "pl/compiler.h"
#include "pl/interp.h"
#include "pl/interp_sql.h"
#include "pl/pl_unit.h"
#include "pl/tracer.h"
#include "security/audit.h"
#include "sql/cursor.h"
#include "txn/trans_model.h"

namespace {

// Audit action of an anonymous block.
constexpr int kAuditBlock = 21;

void close_block_cursors(Thd *t) {
  if (t->conn != nullptr && t->conn->proc_cursors != nullptr) close_proc_cursors(t->conn);
}

}  // namespace

void run_anonymous_proc(Request *request, ProcDef *def) {
  Thd *t = curr_thd();
  Executor *ex = thd_exec(t);
  // The block's own command changes nothing: the statements it runs begin
  // writing commands of their own when they change rows. So a block that
  // only computes commits without a redo write, and runs in a read-only
  // transaction too.
  tx_model->begin_command(true);
  if (enable_audit && ex->level == 0 && sys_state == 1) {
    const int mode = find_audit_def(t->db_id, t->user_id, 0, kAuditBlock);
    if (mode != 0) audit_reg(kAuditBlock, t->db_id, t->schema_id, 0, nullptr, 7, 4, mode);
  }

  Compiler comp;
  const int32_t user = t->user_id, schema = t->schema_id;
  compile(&comp, curr_mem(), def, t->stmt_text, request);
  t->user_id = user;
  t->schema_id = schema;
  // The block's code holds the routines it calls until the block ends.
  struct HeldGuard {
    List *held;
    ~HeldGuard() { pl_release_held(held); }
  } held_guard{comp.held};
  if (t->parse_errs != nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);

  // A transient unit over the compiler's buffers, owned by the session.
  Procedure proc{};
  proc.db_id = t->db_id;
  proc.schema_id = t->schema_id;
  proc.owner_id = t->user_id;
  proc.mem = curr_mem();
  proc.depends = comp.depends;
  proc.consts = comp.consts;
  proc.code = reinterpret_cast<int32_t *>(comp.code);
  proc.entry = 0;
  proc.pos_count = comp.pos_count;
  proc.positions = comp.positions;
  proc.var_info_count = comp.var_info_count;
  proc.var_infos = comp.var_infos;
  proc.rights = 1;
  proc.valid = 1;
  proc.code_len = comp.code_len;
  proc.const_len = comp.const_len;
  // The plans its statements cached go with the block.
  struct PlansGuard {
    Procedure *p;
    ~PlansGuard() { pl_free_unit_plans(p); }
  } plans_guard{&proc};
  // The end of the session's outermost block leaves a tracer bound to the
  // session idle and unbound (before the unit goes, which it may name).
  struct TraceGuard {
    SessionState *s;
    ~TraceGuard() {
      if (s != nullptr) trace_unbind(s);
    }
  } trace_guard{ex->level == 0 ? t->conn : nullptr};

  // The request's first parameter group is the block's host parameters; a
  // block run inside another statement's work keeps the outer ones aside.
  ZPParam *saved_params = ex->params;
  const int32_t saved_num = ex->param_num;
  const bool has_params = request != nullptr && request->params != nullptr && request->groups > 0;
  ex->params = has_params ? request->params : nullptr;
  ex->param_num = has_params ? request->per_group : 0;
  ZPVar result;
  std::memset(static_cast<void *>(&result), 0, sizeof result);
  try {
    call_user_func(&proc, &result, 0);
  } catch (ZPEx &e) {
    ex->params = saved_params;
    ex->param_num = saved_num;
    var_free(&result);
    close_block_cursors(t);
    throw ZPEx{e.level, e.number};
  }
  ex->params = saved_params;
  ex->param_num = saved_num;
  var_free(&result);
  close_block_cursors(t);
  if (has_params) send_qry_out_params(static_cast<DBC *>(request->dbc), request->params, request->per_group);
  tx_model->end_command();
}
