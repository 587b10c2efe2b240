// CREATE [OR REPLACE] PROCEDURE / FUNCTION and DROP of stored routines;
// CREATE PACKAGE goes to sql/ddl_package.cpp.
#include "sql/ddl_routine.h"

#include <cstring>
#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/domain.h"
#include "catalog/proc_cata.h"
#include "catalog/analysis_iface.h"
#include "catalog/schema.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_names.h"
#include "sql/ddl_package.h"
#include "sql/parse_expr.h"
#include "storage/datafile.h"
#include "txn/glock.h"
#include "types/ttype.h"

namespace ddl_routine_impl {

constexpr int kAuditProc = 9;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr int kNotifyChanged = 26;
constexpr uint64_t kCatalogLockClass = 0x12;
constexpr int kCompatOracle = 1;

uint64_t catalog_lock_id(int db) { return kCatalogLockClass << 56 | static_cast<uint32_t>(db); }

// The target schema exists (a user's own schema is made on first use) and
// the owner of a new object in it: the current user in the user's own
// schema, else the schema's owner.
int settle_owner(Thd *thd, const DdlTarget &tg, const std::string &schema_written) {
  if (!schema_exists(tg.db, tg.schema)) {
    std::string name = schema_written;
    if (name.empty()) {
      char *u = get_user_name(tg.db, tg.schema);
      name = u != nullptr ? u : "";
    }
    create_schema(tg.db, tg.schema, name.c_str(), tg.schema, false);
  }
  if (tg.schema == thd->user_id) return thd->user_id;
  const int so = get_schema_owner(tg.db, tg.schema);
  return so > 0 ? so : thd->user_id;
}

// The schema part of a written name ("" when unqualified).
std::string schema_part(const char *written) {
  const std::vector<std::string> parts = ddl_name_parts(written);
  return parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
}

// A dotted name the catalog's types do not know may be a package's type
// ("pk.type"): the compilation of the routine resolves it or reports it.
bool maybe_package_type(const Typenam *tn) {
  return tn != nullptr && tn->kind == TYPENAM_PLAIN && tn->name != nullptr && std::strchr(tn->name, '.') != nullptr;
}

// Resolves each parameter's type and the return type; the resolved type is
// written back into the type name. 623 names a parameter whose type does not
// resolve, 70 a return type.
void resolve_types(Thd *thd, ProcDef *def) {
  foreach_cell(c, def->params) {
    auto *a = static_cast<FuncArg *>(lfirst(c));
    auto *tn = reinterpret_cast<Typenam *>(a->type);
    Domain dom{};
    DType dt{};
    if (tn != nullptr) dt = parse_typenam(thd->db_id, tn, dom);
    if (dt.type == nullptr && !maybe_package_type(tn))
      zp_raise(ZP_ERROR, ERR_PARAM_TYPE_WRONG, a->name != nullptr ? a->name : "");
  }
  if (def->ret_type != nullptr) {
    auto *tn = reinterpret_cast<Typenam *>(def->ret_type);
    Domain dom{};
    DType dt = parse_typenam(thd->db_id, tn, dom);
    if (dt.type == nullptr && !maybe_package_type(tn))
      zp_raise(ZP_ERROR, ERR_TYPE_NO_EXIST, tn->name != nullptr ? tn->name : "");
  }
}

// The name of a return type as SYS_PROCEDURES keeps it.
const char *return_type_name(ProcDef *def) {
  if (def->ret_type == nullptr) return nullptr;
  auto *tn = reinterpret_cast<Typenam *>(def->ret_type);
  if (tn->resolved != nullptr && tn->resolved->name != nullptr) return tn->resolved->name;
  return tn->name;
}

// Compiles the text as the routine's owner would run it. Returns whether it
// compiled; on success the dependency items are registered for proc_id.
// A failure is 597 unless FORCE or the ORACLE compatibility mode turn it
// into a notice.
bool compile_and_register(Thd *thd, const DdlTarget &tg, ProcDef *def, int owner, int proc_id, const char *define,
                          bool force) {
  StoredProc *sp = new_stored_proc(tg.db, tg.schema, owner, proc_id, tg.name.c_str(), define);
  bool ok = false;
  try {
    compile_stored_proc(sp, def);
    ok = thd->parse_errs == nullptr;
    if (ok) {
      foreach_cell(c, sp->depends) {
        const auto *tree = static_cast<const AuthChk *>(lfirst(c));
        reg_proc_depend_items(tg.db, tree, OBJ_PROCEDURE, owner, proc_id);
      }
    }
  } catch (const ZPEx &e) {
    proc_unref(sp);
    // Errors that are not the text's (resources, a cancel) fail the
    // statement whatever the mode.
    if (e.level > ZP_ERROR) throw;
    ok = false;
    sp = nullptr;
  }
  if (sp != nullptr) proc_unref(sp);
  if (ok) return true;
  routine_compile_failed(thd, force);
  return false;
}

// Contract: the steps of CREATE PROCEDURE / FUNCTION in order: the name,
// the catalog lock, an existing object (replace: its lock within
// ddl_timeout, its dependants invalidated, its cached copy closed, its
// dependency rows removed; create: a new id under its lock), the types, the
// compile, the rows. Everything runs in the DDL bracket, so a failure leaves
// a replaced routine as it was.
void create_procedure(CreProcedureStmt *stmt) {
  Thd *thd = curr_thd();
  auto *def = reinterpret_cast<ProcDef *>(stmt->proc);
  if (def == nullptr || def->name == nullptr) zp_raise(ZP_ERROR, ERR_NO_ROUTINE_NAME);
  const char *written = mc_strdup(curr_mem(), def->name);
  ddl_audit(kAuditProc, thd->db_id, 0, 0, 0, written, OBJ_PROCEDURE, kActCreate);
  if (thd->conn != nullptr && thd->conn->language == 1) zp_raise(ZP_ERROR, ERR_NOT_SUPPORT_TSQL);
  DdlTarget tg = ddl_target(thd, written);
  const std::string schema_written = schema_part(written);
  def->name = mc_strdup(curr_mem(), tg.name.c_str());
  const char *name = def->name;
  const bool or_replace = (stmt->create_mode & 1) != 0;
  const bool force = (stmt->create_mode & 2) != 0;

  glock(catalog_lock_id(tg.db), LOCK_X, -1);
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, name);
  bool replace = false;
  int proc_id = 0;
  if (o.obj_type == OBJ_PROCEDURE) {
    if (!or_replace) {
      if (def->if_not_exists) {
        zp_notice(ERR_OBJ_SAME_NAME, obj_type_name(OBJ_PROCEDURE), name);
        return;
      }
      zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(OBJ_PROCEDURE), name);
    }
    if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PROCEDURE), name);
    if (!sys_check_auth(tg.db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PROCEDURE, kActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    // The routine's own lock first: a session that runs it holds it shared
    // to the end of its transaction.
    if (glock(proc_obj_lock_id(tg.db, o.obj_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    invalidate_depend_objs(tg.db, OBJ_PROCEDURE, o.obj_id, ddl_timeout, true, true, false);
    ddl_notify(tg.db, o.obj_id, kNotifyChanged, 0, nullptr);
    if (ZPDBObj *c = cache_get_obj(tg.db, o.obj_id)) close_procedure(c);
    remove_depend(tg.db, o.obj_id);
    replace = true;
    proc_id = o.obj_id;
  } else if (o.obj_type != 0) {
    if (def->if_not_exists) {
      zp_notice(ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
      return;
    }
    zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
  } else {
    if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, OBJ_PROCEDURE, kActCreate))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    proc_id = alloc_oid(tg.db);
    glock(proc_obj_lock_id(tg.db, proc_id), LOCK_X, -1);
  }
  check_language_c_create(def);
  const int owner = settle_owner(thd, tg, schema_written);
  resolve_types(thd, def);
  const char *define = thd->stmt_text != nullptr ? thd->stmt_text : "";
  const bool valid = compile_and_register(thd, tg, def, owner, proc_id, define, force);

  ProcRow row{};
  row.db = tg.db;
  row.schema = tg.schema;
  row.owner = owner;
  row.proc_id = proc_id;
  row.name = name;
  row.ret_type = return_type_name(def);
  row.define = define;
  row.comments = def->comment;
  row.valid = valid;
  row.pipelined = def->pipelined != 0;
  if (replace)
    replace_proc(row);
  else
    register_proc(row);
}

}  // namespace ddl_routine_impl

void ddl_cre_procedure(CreProcedureStmt *stmt) {
  run_in_ddl_bracket([&] {
    ddl_routine_impl::create_procedure(stmt);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

// Contract: 509 for a name that is no routine (a notice with IF EXISTS);
// 1001 for a system routine; 168 without the drop privilege on it; 218 when
// another object depends on it and CASCADE is not given; then its exclusive
// lock (874 after ddl_timeout), its dependants invalidated, its rows gone.
void drop_procedure(int db, const char *name, int cascade, bool if_exists) {
  Thd *thd = curr_thd();
  ObjInfo o = get_obj_info(db, 0, name);
  if (o.obj_type != OBJ_PROCEDURE) {
    if (if_exists) {
      zp_notice(ERR_ROUTINE_NO_EXIST, name != nullptr ? name : "");
      return;
    }
    zp_raise(ZP_ERROR, ERR_ROUTINE_NO_EXIST, name != nullptr ? name : "");
  }
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PROCEDURE), name);
  if (!sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PROCEDURE, ddl_routine_impl::kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (cascade == 0 && check_depend(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_PROC_DEPEND, name);
  if (glock(proc_obj_lock_id(db, o.obj_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  invalidate_depend_objs(db, OBJ_PROCEDURE, o.obj_id, ddl_timeout, true, true, false);
  remove_depended(db, o.obj_id, true);
  drop_procedure(db, o);
  crash_point(CP_DDL_CATALOG);
}

void cre_pack_spec(PackDecl *decl, const char *text) { ddl_create_package_spec(decl, text); }

void cre_pack_body(PackBody *body, const char *text) { ddl_create_package_body(body, text); }

void routine_compile_failed(Thd *thd, bool force) {
  const bool oracle = thd->conn != nullptr && thd->conn->compat_mode == ddl_routine_impl::kCompatOracle;
  if (!force && !oracle) {
    if (thd->err_no == 0 || thd->err_no == ERR_CODE_COMPILE) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    zp_raise0();
  }
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_msg[0] = 0;
  clear_parse_errors();
  zp_notice(ERR_CODE_COMPILE);
}
