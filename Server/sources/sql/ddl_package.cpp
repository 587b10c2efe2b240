// CREATE PACKAGE / PACKAGE BODY, DROP PACKAGE and ALTER PACKAGE RECOMPILE
// over the package catalog.
#include "sql/ddl_package.h"

#include <string>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/depend.h"
#include "catalog/depend_inval.h"
#include "catalog/pack_cata.h"
#include "catalog/schema.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_pl.h"
#include "parser/nodes.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_names.h"
#include "sql/ddl_routine.h"
#include "sql/exec_insert.h"
#include "txn/glock.h"

namespace ddl_package_impl {

constexpr int kAuditPack = 26;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr uint64_t kCatalogLockClass = 0x12;
constexpr int kCompatOracle = 1;

uint64_t catalog_lock_id(int db) { return kCatalogLockClass << 56 | static_cast<uint32_t>(db); }

// The owner of a new object in the target schema (made on first use), as
// for routines.
int settle_owner(Thd *thd, const DdlTarget &tg) {
  if (!schema_exists(tg.db, tg.schema)) {
    char *u = get_user_name(tg.db, tg.schema);
    create_schema(tg.db, tg.schema, u != nullptr ? u : "", tg.schema, false);
  }
  if (tg.schema == thd->user_id) return thd->user_id;
  const int so = get_schema_owner(tg.db, tg.schema);
  return so > 0 ? so : thd->user_id;
}

// The result of compiling a package's texts outside the cache.
struct Compiled {
  bool spec_ok = false;
  bool body_ok = false;
};

// Compiles spec and body (null: none) as the package pack_id would be
// compiled when opened; the package's dependency items are registered for
// it when register_deps. Errors of the specification are raised; those of
// the body are raised unless tolerant, else body_ok is false.
Compiled compile_texts(const DdlTarget &tg, int owner, int pack_id, const char *spec, const char *body, bool tolerant,
                       bool register_deps) {
  if (package_calls.compile == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  MemCtx *m = &create_link_mem(curr_mem(), true)->head;
  auto *sp = static_cast<StoredPack *>(mc_alloc0(m, sizeof(StoredPack)));
  sp->mem = m;
  sp->obj_type = OBJ_PACKAGE;
  sp->obj_id = pack_id;
  sp->db_id = tg.db;
  sp->schema_id = tg.schema;
  sp->owner_id = owner;
  sp->name = mc_strdup(m, tg.name.c_str());
  sp->spec = mc_strdup(m, spec != nullptr ? spec : "");
  sp->body = body != nullptr ? mc_strdup(m, body) : nullptr;
  sp->is_sys = curr_thd()->user_id < 0;
  sp->valid = true;
  Compiled r;
  try {
    bool ok = true;
    r.spec_ok = package_calls.compile(sp, tolerant, &ok);
    r.body_ok = r.spec_ok && ok;
    if (register_deps && sp->pkg != nullptr) {
      foreach_cell(c, sp->depends) {
        const auto *tree = static_cast<const AuthChk *>(lfirst(c));
        reg_proc_depend_items(tg.db, tree, OBJ_PACKAGE, owner, pack_id);
      }
    }
  } catch (ZPEx &) {
    if (sp->pkg != nullptr) package_calls.free_pkg(sp->pkg);
    destroy_mem_ctx(m);
    throw;
  }
  if (sp->pkg != nullptr) package_calls.free_pkg(sp->pkg);
  destroy_mem_ctx(m);
  return r;
}

// The package's lock, its dependants invalidated, its cached copy closed,
// its dependency rows removed and every session's state of it dropped: the
// steps before its texts change.
void detach_package(int db, int pack_id, bool remove_deps) {
  if (glock(pack_obj_lock_id(db, pack_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  invalidate_depend_objs(db, OBJ_PACKAGE, pack_id, ddl_timeout, true, true, false);
  if (ZPDBObj *c = cache_get_obj(db, pack_id)) close_package(c);
  if (remove_deps) remove_depend(db, pack_id);
  remove_package_instances(db, pack_id);
}

// Contract: the name, the catalog lock, an existing object (364 for another
// kind or without OR REPLACE, 1001 for a system package, 168 without
// ALTER), a new one needs CREATE; the specification compiles (597) with the
// stored body, if any, compiled tolerantly to set ALL_OK; the rows.
void create_spec(PackDecl *decl, const char *text) {
  Thd *thd = curr_thd();
  if (decl == nullptr || decl->name == nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  const char *written = mc_strdup(curr_mem(), decl->name);
  ddl_audit(kAuditPack, thd->db_id, 0, 0, 0, written, OBJ_PACKAGE, kActCreate);
  DdlTarget tg = ddl_target(thd, written);
  const char *name = tg.name.c_str();
  glock(catalog_lock_id(tg.db), LOCK_X, -1);
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, name);
  PackRow old{};
  bool replace = false;
  int pack_id = 0;
  if (o.obj_type != 0) {
    if (o.obj_type != OBJ_PACKAGE) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
    if (o.is_sys && thd->user_id >= 0) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), name);
    if ((decl->create_mode & 1) == 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(OBJ_PACKAGE), name);
    if (!sys_check_auth(tg.db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PACKAGE, kActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    pack_id = o.obj_id;
    replace = read_pack_row(tg.db, pack_id, old);
    detach_package(tg.db, pack_id, true);
  } else {
    if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, OBJ_PACKAGE, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    pack_id = alloc_pack_id(tg.db);
    glock(pack_obj_lock_id(tg.db, pack_id), LOCK_X, -1);
  }
  const int owner = settle_owner(thd, tg);
  const char *spec = text != nullptr ? text : "";
  // The specification alone must compile; a kept body is compiled with it,
  // tolerantly, for its ALL_OK.
  Compiled r = compile_texts(tg, owner, pack_id, spec, nullptr, false, old.body == nullptr);
  bool all_ok = true;
  if (old.body != nullptr) {
    try {
      r = compile_texts(tg, owner, pack_id, spec, old.body, true, true);
      all_ok = r.body_ok;
    } catch (ZPEx &e) {
      if (e.level > ZP_ERROR) throw;
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_msg[0] = 0;
      all_ok = false;
    }
    clear_parse_errors();
  }
  PackRow row{};
  row.db = tg.db;
  row.schema = tg.schema;
  row.owner = owner;
  row.pack_id = pack_id;
  row.name = name;
  row.spec = spec;
  row.body = old.body;
  row.comments = decl->comment;
  row.valid = true;
  row.all_ok = all_ok;
  if (replace)
    replace_pack(row);
  else
    register_pack(row);
}

// Contract: 513 without a specification (364 for another kind), 972 for a
// second body without OR REPLACE, 168 without ALTER on the package; the
// body compiles with the specification (597, or with FORCE a notice and
// VALID and ALL_OK false); the row gets the body.
void create_body(PackBody *body, const char *text) {
  Thd *thd = curr_thd();
  if (body == nullptr || body->name == nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  const char *written = mc_strdup(curr_mem(), body->name);
  ddl_audit(kAuditPack, thd->db_id, 0, 0, 0, written, OBJ_PACKAGE, kActCreate);
  DdlTarget tg = ddl_target(thd, written);
  const char *name = tg.name.c_str();
  glock(catalog_lock_id(tg.db), LOCK_X, -1);
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, name);
  if (o.obj_type != OBJ_PACKAGE) {
    if (o.obj_type != 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
    zp_raise(ZP_ERROR, ERR_PKG_SPEC_UNDEF, name);
  }
  if (o.is_sys && thd->user_id >= 0) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), name);
  if (!sys_check_auth(tg.db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PACKAGE, kActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  PackRow row{};
  if (!read_pack_row(tg.db, o.obj_id, row)) zp_raise(ZP_ERROR, ERR_PKG_SPEC_UNDEF, name);
  if (row.body != nullptr && (body->create_mode & 1) == 0) zp_raise(ZP_ERROR, ERR_PKG_BODY_EXIST, name);
  foreach_cell(c, body->routines) check_language_c_create(static_cast<const ProcDef *>(lfirst(c)));
  detach_package(tg.db, o.obj_id, true);
  const bool force = (body->create_mode & 2) != 0;
  const bool oracle = thd->conn != nullptr && thd->conn->compat_mode == kCompatOracle;
  const char *text_body = text != nullptr ? text : "";
  bool ok = false;
  try {
    Compiled r = compile_texts(tg, row.owner, o.obj_id, row.spec, text_body, force || oracle, true);
    ok = r.body_ok;
  } catch (ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    ok = false;
  }
  if (!ok) routine_compile_failed(thd, force);
  clear_parse_errors();
  row.body = text_body;
  row.valid = ok;
  row.all_ok = ok;
  replace_pack(row);
}

// The package a written name names, with its row; 513 when none.
ObjInfo find_package(Thd *thd, int db, const char *name) {
  ObjInfo o = get_obj_info(db, -1, name);
  if (o.obj_type != OBJ_PACKAGE) zp_raise(ZP_ERROR, ERR_PKG_SPEC_UNDEF, name != nullptr ? name : "");
  (void)thd;
  return o;
}

void drop(int db, const char *name, int cascade, bool if_exists) {
  Thd *thd = curr_thd();
  ObjInfo o = get_obj_info(db, -1, name);
  if (o.obj_type != OBJ_PACKAGE) {
    if (if_exists) {
      zp_notice(ERR_PKG_SPEC_UNDEF, name != nullptr ? name : "");
      return;
    }
    zp_raise(ZP_ERROR, ERR_PKG_SPEC_UNDEF, name != nullptr ? name : "");
  }
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), name);
  if (!sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PACKAGE, kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (cascade == 0 && check_depend(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_PROC_DEPEND, name);
  if (glock(pack_obj_lock_id(db, o.obj_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
  invalidate_depend_objs(db, OBJ_PACKAGE, o.obj_id, ddl_timeout, true, true, false);
  remove_depended(db, o.obj_id, true);
  drop_package(db, o);
}

// Contract: 513 for a name that is no package, 168 without ALTER on it;
// the stored texts compile again (the specification's errors fail the
// statement and leave the catalog as it was; a body with errors gives a
// notice and VALID and ALL_OK false); every session's state is dropped.
void recompile(const char *written) {
  Thd *thd = curr_thd();
  DdlTarget tg = ddl_target(thd, written);
  ObjInfo o = find_package(thd, tg.db, written);
  if (!sys_check_auth(tg.db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_PACKAGE, kActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  PackRow row{};
  if (!read_pack_row(tg.db, o.obj_id, row)) zp_raise(ZP_ERROR, ERR_PKG_SPEC_UNDEF, written);
  tg.schema = row.schema;
  tg.name = row.name;
  detach_package(tg.db, o.obj_id, true);
  Compiled r = compile_texts(tg, row.owner, o.obj_id, row.spec, nullptr, false, row.body == nullptr);
  bool ok = true;
  if (row.body != nullptr) {
    try {
      r = compile_texts(tg, row.owner, o.obj_id, row.spec, row.body, true, true);
      ok = r.body_ok;
    } catch (ZPEx &e) {
      if (e.level > ZP_ERROR) throw;
      ok = false;
    }
    if (!ok) routine_compile_failed(thd, true);
    clear_parse_errors();
  }
  row.valid = ok;
  row.all_ok = ok;
  replace_pack(row);
}

}  // namespace ddl_package_impl

void check_language_c_create(const ProcDef *def) {
  if (def == nullptr || def->ext_language == nullptr) return;
  const char *l = def->ext_language;
  if (!((l[0] == 'C' || l[0] == 'c') && l[1] == '\0')) return;
  Thd *t = curr_thd();
  if (t->user_id < 0) return;
  if (t->user_id == USER_ID_SYSDBA && g_sys_maint_mode) return;
  zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void ddl_create_package_spec(PackDecl *decl, const char *text) {
  run_in_ddl_bracket([&] { ddl_package_impl::create_spec(decl, text); });
  ddl_log_command();
}

void ddl_create_package_body(PackBody *body, const char *text) {
  run_in_ddl_bracket([&] { ddl_package_impl::create_body(body, text); });
  ddl_log_command();
}

void ddl_drop_package(int db, const char *name, int cascade, bool if_exists) {
  ddl_package_impl::drop(db, name, cascade, if_exists);
}


void recompile_package(int db, const char *written_name) {
  (void)db;
  ddl_package_impl::recompile(written_name);
}
