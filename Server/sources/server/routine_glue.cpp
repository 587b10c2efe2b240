// The routine catalog's calls into the PL layer: compile a stored text as
// its owner, run a unit with an argument array, free a unit.
#include "server/routine_glue.h"

#include "catalog/pack_cata.h"
#include "catalog/proc_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "pl/interp.h"
#include "pl/pl_call.h"
#include "pl/pl_pack.h"
#include "pl/pl_unit.h"

namespace {

// Contract: the unit is compiled as the routine's owner in its schema (the
// thread's user and schema are the caller's again afterwards, also on an
// error); its memory is a child of the catalog's; a call through it checks
// sp->valid. The record's fields are those of the new unit.
void compile_routine(StoredProc *sp, ProcDef *def) {
  RoutineOwner owner{sp->obj_id, sp->db_id, sp->schema_id, sp->owner_id, sp->name};
  Thd *t = curr_thd();
  const int32_t user = t->user_id, schema = t->schema_id;
  t->user_id = sp->owner_id;
  t->schema_id = sp->schema_id;
  Procedure *p = nullptr;
  try {
    p = pl_compile_routine(def, sp->define, &owner, &cata_mem.head, &sp->valid);
  } catch (...) {
    t->user_id = user;
    t->schema_id = schema;
    throw;
  }
  t->user_id = user;
  t->schema_id = schema;
  if (sp->proc != nullptr) pl_free_routine(sp->proc);
  sp->proc = p;
  sp->params = pl_routine_params(p);
  sp->param_num = length(sp->params);
  sp->return_type = pl_routine_return_type(p, &sp->return_len);
  sp->rights = p->rights;
  sp->pipelined = p->pipelined != 0;
  sp->depends = p->depends;
}

// Contract: a package member's unit belongs to its package, which a
// replacement or a drop in another session may free at any time: the call
// pins the package for its length (794 when it is gone already).
void run_routine(StoredProc *sp, ZPVar *args, int argc, ZPVar *result, bool from_sql) {
  if (sp == nullptr || !sp->valid || sp->proc == nullptr)
    zp_raise(ZP_ERROR, ERR_ROUTINE_UNUSABLE, sp != nullptr && sp->name != nullptr ? sp->name : "");
  if (!sp->borrowed_unit) {
    pl_run_routine(sp->proc, args, argc, result, from_sql ? PL_RUN_FROM_SQL : 0);
    return;
  }
  Procedure *unit = nullptr;
  struct Pin {
    StoredPack *pk;
    ~Pin() { pack_unref(pk); }
  } pin{pl_pin_member(sp, &unit)};
  if (pin.pk == nullptr) zp_raise(ZP_ERROR, ERR_ROUTINE_UNUSABLE, sp->name != nullptr ? sp->name : "");
  pl_run_routine(unit, args, argc, result, from_sql ? PL_RUN_FROM_SQL : 0);
}

}  // namespace

void install_routine_calls() { routine_calls = {compile_routine, pl_free_routine, run_routine}; }
