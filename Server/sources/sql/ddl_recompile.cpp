// ALTER ... RECOMPILE of routines and views, and DISASSEMBLE of compiled
// routines and packages.
//
// Both statements open the object by name in the current database and
// check the right to change it (the owner, or ALTER on it): a listing shows
// every constant of the code, which EXECUTE alone does not give.
#include "sql/ddl_recompile.h"
#include "sql/ddl_type.h"
#include "sql/ddl_trigger.h"

#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/depend.h"
#include "catalog/obj_valid.h"
#include "catalog/proc_cata.h"
#include "catalog/analysis_iface.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_maint.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_names.h"
#include "txn/glock.h"
#include "types/reply.h"
#include "types/ttype.h"

PlCodeCalls pl_code_calls = {nullptr, nullptr, nullptr};

namespace {

constexpr int kRcActAlter = 26;
constexpr int kRcTable = 5, kRcRoutine = 7, kRcView = 9, kRcTrigger = 11, kRcPackage = 18,
              kRcType = 19;

// The object name in the statement's database: its schema (a written
// prefix, else the current one) and its row; obj_type 0 when none.
ObjInfo rc_find_object(Thd *t, int db, const char *written, DdlTarget *tg) {
  *tg = ddl_target(t, written);
  tg->db = db;
  return get_obj_info_nosyo(db, tg->schema, tg->name.c_str());
}

void rc_need_alter(int db, const ObjInfo &o, int kind) {
  Thd *t = curr_thd();
  if (!sys_check_auth(db, t->user_id, o.obj_id, o.schema_id, o.owner_id, static_cast<int8_t>(kind), kRcActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The routine's object lock, exclusive within ddl_timeout: a session that
// runs it holds it shared to the end of its transaction.
void rc_lock_routine(int db, int id) {
  if (glock(proc_obj_lock_id(db, id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
}

// 'A' with the one CHAR column DISASSEMBLE, then 'R' and the listing (both
// in the client's character set). Nothing is sent before every check has
// passed.
void rc_send_listing(const char *text) {
  SessionState *dbc = curr_thd()->conn;
  if (dbc == nullptr) return;
  static const ReplyCol cols[1] = {{"DISASSEMBLE", TID_CHAR, -1, 0}};
  reply_header(dbc, cols, 1);
  reply_byte(dbc, 'R');
  reply_text(dbc, text);
}

}  // namespace

void recompile_procedure(int db, const char *name) {
  Thd *t = curr_thd();
  DdlTarget tg;
  ObjInfo o = rc_find_object(t, db, name, &tg);
  if (o.obj_type != kRcRoutine) zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name);
  rc_need_alter(db, o, kRcRoutine);
  rc_lock_routine(db, o.obj_id);
  StoredProc *cur = open_procedure(db, o.schema_id, tg.name.c_str(), LOCK_NONE);
  if (cur == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name);
  std::string define = cur->define != nullptr ? cur->define : "";
  const int owner = cur->owner_id;
  proc_unref(cur);

  // The text is compiled into a record of its own; the stored routine
  // changes only when it compiles.
  clear_parse_errors();
  StoredProc *sp = new_stored_proc(db, o.schema_id, owner, o.obj_id, tg.name.c_str(), define.c_str());
  try {
    compile_stored_proc(sp, nullptr);
  } catch (const ZPEx &) {
    proc_unref(sp);
    throw;
  }
  if (t->parse_errs != nullptr) {
    proc_unref(sp);
    zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  }
  try {
    remove_depend(db, o.obj_id);
    foreach_cell(c, sp->depends) {
      const auto *tree = static_cast<const AuthChk *>(lfirst(c));
      reg_proc_depend_items(db, tree, OBJ_PROCEDURE, owner, o.obj_id);
    }
    set_obj_valid(db, OBJ_PROCEDURE, o.obj_id, true);
  } catch (const ZPEx &) {
    proc_unref(sp);
    throw;
  }
  proc_unref(sp);
  if (ZPDBObj *c = cache_get_obj(db, o.obj_id)) close_procedure(c);
}

void recompile_view(int db, const char *name) {
  Thd *t = curr_thd();
  DdlTarget tg;
  ObjInfo o = rc_find_object(t, db, name, &tg);
  if (o.obj_type != kRcView) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  rc_need_alter(db, o, kRcView);
  if (glock(view_obj_lock_id(db, o.obj_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  // The cached copy goes, so the open below analyses the stored text anew
  // (and raises its error when it no longer compiles).
  if (ZPDBObj *c = cache_get_obj(db, o.obj_id)) close_view(c);
  View *v = open_view(db, o.obj_id, LOCK_NONE);
  if (v == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  delete_view_column_infos(db, o.obj_id);
  reg_view_column_infos(db, o.obj_id, v->cols, v->col_count);
  set_view_status(db, o.obj_id, true);
}

// Contract: a recorded error above level 1 is cleared first; then, in the
// DDL bracket, the recompile of the object's kind (routines and views here,
// packages through the package services, types through the type DDL,
// triggers through their DDL (sql/ddl_trigger.h); a table nothing). A
// compile error left recorded but not raised is raised, so the bracket rolls
// back. A type that no longer builds keeps its VALID false (committed) and
// the statement then fails with 898.
void ddl_recompile(RecompileStmt *stmt) {
  Thd *t = curr_thd();
  if (t->err_level > 1) {
    t->err_level = t->err_no = t->err_code = 0;
    t->err_msg[0] = 0;
  }
  const int db = t->db_id;
  const char *name = stmt->name != nullptr ? stmt->name : "";
  std::string type_failed;
  run_in_ddl_bracket([&] {
    switch (stmt->object_kind) {
      case kRcRoutine: recompile_procedure(db, name); break;
      case kRcView: recompile_view(db, name); break;
      case kRcPackage:
        if (pl_code_calls.recompile_package == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        pl_code_calls.recompile_package(db, name);
        break;
      case kRcType:
        if (!recompile_objt(db, name, type_failed)) return;
        break;
      case kRcTrigger: recompile_trigger(db, name); break;
      case kRcTable:
      default: break;
    }
    if (t->err_level > 1) zp_raise0();
  });
  if (!type_failed.empty()) zp_raise(ZP_ERROR, ERR_UDT_INVALID, type_failed.c_str());
}

// Contract: the object by name in the current database (synonyms followed);
// a routine or package needs the owner or ALTER on it (168); any other
// kind, or none, is 330. The listing goes to the client only after every
// check has passed.
void ddl_disassemble(DisassembleStmt *stmt) {
  Thd *t = curr_thd();
  const int db = t->db_id;
  const char *name = stmt->name != nullptr ? stmt->name : "";
  char *text = nullptr;
  run_in_ddl_bracket([&] {
    ObjInfo o = get_all_obj_info(db, 0, name);
    if (o.obj_type == kRcRoutine) {
      rc_need_alter(db, o, kRcRoutine);
      StoredProc *sp = open_procedure(db, o.schema_id, o.name != nullptr ? o.name : name, LOCK_S);
      if (sp == nullptr) zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name);
      try {
        if (pl_code_calls.disassemble_proc == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        pl_code_calls.disassemble_proc(sp->valid ? sp->proc : nullptr, sp->name != nullptr ? sp->name : name, &text);
      } catch (const ZPEx &) {
        proc_unref(sp);
        throw;
      }
      proc_unref(sp);
      return;
    }
    if (o.obj_type == kRcPackage) {
      rc_need_alter(db, o, kRcPackage);
      if (pl_code_calls.disassemble_package == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
      int len = 0;
      if (!pl_code_calls.disassemble_package(db, o.obj_id, &text, &len)) zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name);
      return;
    }
    zp_raise(ZP_ERROR, ERR_PROC_NO_EXIST, name);
  });
  rc_send_listing(text != nullptr ? text : "");
}
