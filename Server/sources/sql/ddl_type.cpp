// CREATE TYPE, CREATE TYPE BODY, ALTER TYPE RECOMPILE and DROP TYPE.
#include "sql/ddl_type.h"

#include <string>

#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/depend.h"
#include "catalog/domain.h"
#include "catalog/depend_inval.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/modi_iface.h"
#include "catalog/obj_valid.h"
#include "catalog/schema.h"
#include "catalog/udt_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_nodes.h"
#include "parser/gram_pl.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_drop_iface.h"
#include "sql/ddl_names.h"
#include "sql/parse_expr.h"
#include "txn/glock.h"
#include "types/ttype.h"

namespace ddl_type_impl {

constexpr int kAuditType = 27;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr int kModiCreate = 8, kModiChange = 9, kModiDrop = 10;
constexpr int kNotifyChanged = 26;
constexpr uint64_t kCatalogLockClass = 0x12;

uint64_t catalog_lock_id(int db) { return kCatalogLockClass << 56 | static_cast<uint32_t>(db); }

void send_modi(int action, int db, int schema, int type_id, const char *text) {
  // Without change capture there is nobody to ship the record to.
  if (modi_ddl_send_fn != nullptr) modi_send_ddl(action, db, schema, OBJ_UDT, type_id, text, nullptr, false);
}

int settle_owner(Thd *thd, const DdlTarget &tg) {
  if (!schema_exists(tg.db, tg.schema)) {
    char *u = get_user_name(tg.db, tg.schema);
    create_schema(tg.db, tg.schema, u != nullptr ? u : "", tg.schema, false);
  }
  if (tg.schema == thd->user_id) return thd->user_id;
  const int so = get_schema_owner(tg.db, tg.schema);
  return so > 0 ? so : thd->user_id;
}

// The type's exclusive object lock within the DDL time-out (874), so that
// a session whose transaction uses the type keeps it until it ends.
void lock_type_x(int db, int type_id) {
  if (glock(udt_obj_lock_id(db, type_id), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
    zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
}

void close_cached(int db, int type_id) {
  if (ZPDBObj *o = cache_get_obj(db, type_id)) close_udt(o);
}

// The element of a collection type: resolved (486 at the element's
// position), a built-in scalar or a stored user-defined type (485).
DType resolve_element(int db, UdtDecl *decl, const char *name) {
  auto *tn = reinterpret_cast<Typenam *>(decl->elem_type);
  Domain dom{};
  DType dt{0, nullptr, -1};
  try {
    if (tn != nullptr) dt = parse_typenam(db, tn, dom);
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    dt.type = nullptr;
  }
  if (dt.type == nullptr) {
    if (tn != nullptr)
      set_parse_err_pos(tn->start_offset, tn->end_offset, static_cast<uint32_t>(tn->start_pos),
                        static_cast<uint32_t>(tn->end_pos));
    zp_raise(ZP_ERROR, ERR_ARRAY_ELEM_TYPE, name);
  }
  if (dt.type->type_id > 79 && dt.type->udt_id <= 0)
    zp_raise(ZP_ERROR, ERR_TYPE_NAME_BAD, tn->name != nullptr ? tn->name : "");
  return dt;
}

// Contract: as the header says; the descriptor is built from the
// declaration in a scratch entry only to check it (and to record the new
// type's dependencies); the cache loads the type from its row on first use.
void create_spec(UdtDecl *decl, const char *text) {
  Thd *thd = curr_thd();
  if (decl == nullptr || decl->name == nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  const char *written = mc_strdup(curr_mem(), decl->name);
  DdlTarget tg = ddl_target(thd, written);
  ddl_audit(kAuditType, thd->db_id, 0, 0, 0, written, OBJ_UDT, kActCreate);
  if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, OBJ_UDT, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const char *name = tg.name.c_str();
  glock(catalog_lock_id(tg.db), LOCK_X, -1);
  const int owner = settle_owner(thd, tg);
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, name);
  bool replace = false;
  int type_id = 0;
  if (o.obj_type != 0) {
    if (o.obj_type != OBJ_UDT) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(o.obj_type), name);
    if (o.is_sys && thd->user_id >= 0) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_UDT), name);
    if ((decl->create_mode & 1) == 0) zp_raise(ZP_ERROR, ERR_OBJ_SAME_NAME, obj_type_name(OBJ_UDT), name);
    if (check_depend(tg.db, o.obj_id)) zp_raise(ZP_ERROR, ERR_TYPE_DEPEND, name);
    lock_type_x(tg.db, o.obj_id);
    invalidate_depend_objs(tg.db, OBJ_UDT, o.obj_id, ddl_timeout, true, true, false);
    ddl_notify(tg.db, o.obj_id, kNotifyChanged, 0, nullptr);
    close_cached(tg.db, o.obj_id);
    remove_depend(tg.db, o.obj_id);
    type_id = o.obj_id;
    replace = true;
  } else {
    type_id = alloc_oid(tg.db);
    glock(udt_obj_lock_id(tg.db, type_id), LOCK_X, -1);
  }
  UdtRow row;
  row.db = tg.db;
  row.schema = tg.schema;
  row.owner = owner;
  row.type_id = type_id;
  row.name = name;
  row.udt_type = decl->type_class;
  row.comments = decl->comment;
  row.is_sys = thd->user_id < 0;
  UdtEntry *scratch = udt_new_entry(tg.db, tg.schema, owner, type_id, name);
  try {
    switch (decl->type_class) {
      case UDT_OBJECT: {
        if (udt_build_calls.make_obj == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        TObject *ob = udt_build_calls.make_obj(scratch->mem, tg.db, tg.schema, owner, type_id, name, text,
                                               reinterpret_cast<Node *>(decl));
        if (ob == nullptr) zp_raise(ZP_ERROR, ERR_CRE_UDT, written);
        scratch->type = ob;
        // The new type depends on its supertype and its members' types.
        if (ob->super_type != nullptr) reg_udt_depend(tg.db, ob->super_type, OBJ_UDT, owner, type_id);
        for (int i = ob->super_type != nullptr ? ob->super_type->member_count : 0; i < ob->member_count; i++)
          reg_udt_depend(tg.db, ob->members[i].type, OBJ_UDT, owner, type_id);
        row.super_id = ob->super_type != nullptr ? ob->super_type->udt_id : 0;
        row.spec = text != nullptr ? text : "";
        break;
      }
      case UDT_VARRAY:
      case UDT_TABLE: {
        DType et = resolve_element(tg.db, decl, name);
        const char *full = udt_member_dt_name(et.type);
        TType *t = decl->type_class == UDT_VARRAY
                       ? make_udt_varray(scratch->mem, tg.db, tg.schema, owner, type_id, name, full,
                                         decl->varray_limit, et.modifier)
                       : make_udt_tab(scratch->mem, tg.db, tg.schema, owner, type_id, name, full, et.modifier);
        if (t == nullptr) zp_raise(ZP_ERROR, ERR_CRE_UDT, written);
        reg_udt_depend(tg.db, et.type, OBJ_UDT, owner, type_id);
        row.member_dt = full;
        row.member_scale = et.modifier;
        row.member_num = decl->type_class == UDT_VARRAY ? decl->varray_limit : 0;
        break;
      }
      default: zp_raise(ZP_ERROR, ERR_CRE_UDT, written);
    }
  } catch (...) {
    udt_free_entry(scratch);
    throw;
  }
  udt_free_entry(scratch);
  if (replace) {
    udt_replace_row(row, decl->comment != nullptr);
    send_modi(kModiChange, tg.db, tg.schema, type_id, text);
  } else {
    udt_insert_row(row);
    send_modi(kModiCreate, tg.db, tg.schema, type_id, text);
  }
}

// Contract: 489 for a missing or non-object type; the body compiles into a
// fresh descriptor built from the stored specification (597, the stored
// body untouched, when it does not); the row gets the text, the type's
// dependency rows those of the new code.
void create_body(UdtBody *body, const char *text) {
  Thd *thd = curr_thd();
  if (body == nullptr || body->name == nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
  const char *written = mc_strdup(curr_mem(), body->name);
  DdlTarget tg = ddl_target(thd, written);
  ddl_audit(kAuditType, thd->db_id, 0, 0, 0, written, OBJ_UDT, kActCreate);
  if (!sys_check_auth(tg.db, thd->user_id, 0, tg.schema, 0, OBJ_UDT, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  glock(catalog_lock_id(tg.db), LOCK_X, -1);
  settle_owner(thd, tg);
  ObjInfo o = get_obj_info_nosyo(tg.db, tg.schema, tg.name.c_str());
  UdtRow row;
  if (o.obj_type != OBJ_UDT || !udt_read_row(tg.db, o.obj_id, row) || row.udt_type != TID_OBJECT)
    zp_raise(ZP_ERROR, ERR_UDT_UNDECL, written);
  if (udt_build_calls.make_obj == nullptr || udt_build_calls.compile_body == nullptr)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  lock_type_x(tg.db, o.obj_id);
  invalidate_depend_objs(tg.db, OBJ_UDT, o.obj_id, ddl_timeout, true, true, false);
  UdtEntry *scratch = udt_new_entry(tg.db, row.schema, row.owner, row.type_id, row.name);
  try {
    clear_parse_errors();
    TObject *ob = udt_build_calls.make_obj(scratch->mem, tg.db, row.schema, row.owner, row.type_id, row.name,
                                           row.spec, nullptr);
    if (ob == nullptr) zp_raise(ZP_ERROR, ERR_UDT_INVALID, row.name);
    scratch->type = ob;
    {
      UdtBuildingScope building(tg.db, row.type_id, ob);
      udt_build_calls.compile_body(tg.db, ob, text, reinterpret_cast<Node *>(body));
    }
    if (thd->parse_errs != nullptr) zp_raise(ZP_ERROR, ERR_CODE_COMPILE);
    // The type's dependency rows: its specification's (supertype, member
    // types) and those of the compiled code.
    remove_depend(tg.db, o.obj_id);
    if (ob->super_type != nullptr) reg_udt_depend(tg.db, ob->super_type, OBJ_UDT, row.owner, row.type_id);
    for (int i = ob->super_type != nullptr ? ob->super_type->member_count : 0; i < ob->member_count; i++)
      reg_udt_depend(tg.db, ob->members[i].type, OBJ_UDT, row.owner, row.type_id);
    if (udt_build_calls.reg_depends != nullptr) udt_build_calls.reg_depends(tg.db, ob, row.owner, row.type_id);
  } catch (...) {
    udt_free_entry(scratch);
    throw;
  }
  udt_free_entry(scratch);
  udt_store_body(tg.db, o.obj_id, text);
  close_cached(tg.db, o.obj_id);
  ddl_notify(tg.db, o.obj_id, kNotifyChanged, 0, nullptr);
  send_modi(kModiChange, tg.db, row.schema, o.obj_id, text);
}

}  // namespace ddl_type_impl

void ddl_cre_udt_spec(UdtDecl *decl, const char *text) {
  run_in_ddl_bracket([&] { ddl_type_impl::create_spec(decl, text); });
  ddl_log_command();
}

void ddl_cre_udt_body(UdtBody *body, const char *text) {
  run_in_ddl_bracket([&] { ddl_type_impl::create_body(body, text); });
  ddl_log_command();
}

// Contract: 363 for a name that is no type, 168 without ALTER; the
// dependants closed, the type's own dependency rows and cached descriptor
// gone; the declaration and body build again: on failure the dependants
// are invalid, VALID false and false returned (the caller's bracket commits
// that, then raises 898); else VALID true and the dependency rows of the
// new build.
bool recompile_objt(int db, const char *name, std::string &failed_name) {
  Thd *thd = curr_thd();
  ObjInfo o = get_obj_info(db, -1, name);
  if (o.obj_type != OBJ_UDT) zp_raise(ZP_ERROR, ERR_UDT_NO_EXIST, name);
  if (!sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_UDT, ddl_type_impl::kActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  ddl_type_impl::lock_type_x(db, o.obj_id);
  close_depend_objs(db, OBJ_UDT, o.obj_id, ddl_timeout, true, true);
  ddl_notify(db, o.obj_id, ddl_type_impl::kNotifyChanged, 0, nullptr);
  remove_depend(db, o.obj_id);
  ddl_type_impl::close_cached(db, o.obj_id);
  UdtRow row;
  if (!udt_read_row(db, o.obj_id, row)) zp_raise(ZP_ERROR, ERR_UDT_NO_EXIST, name);
  UdtEntry *e = nullptr;
  bool ok = true;
  try {
    clear_parse_errors();
    e = udt_build_entry(row);
    if (thd->parse_errs != nullptr) ok = false;
  } catch (const ZPEx &ex) {
    if (ex.level > ZP_ERROR) throw;
    ok = false;
  }
  if (!ok) {
    udt_free_entry(e);
    clear_parse_errors();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_msg[0] = 0;
    invalidate_depend_objs(db, OBJ_UDT, o.obj_id, 0, false, false, false);
    set_obj_valid(db, OBJ_UDT, o.obj_id, false);
    failed_name = row.name;
    return false;
  }
  // Dependencies of the rebuilt type: supertype, members, code.
  if (row.udt_type == TID_OBJECT) {
    auto *ob = static_cast<TObject *>(e->type);
    if (ob->super_type != nullptr) reg_udt_depend(db, ob->super_type, OBJ_UDT, row.owner, row.type_id);
    for (int i = ob->super_type != nullptr ? ob->super_type->member_count : 0; i < ob->member_count; i++)
      reg_udt_depend(db, ob->members[i].type, OBJ_UDT, row.owner, row.type_id);
    if (udt_build_calls.reg_depends != nullptr) udt_build_calls.reg_depends(db, ob, row.owner, row.type_id);
  } else {
    reg_udt_depend(db, static_cast<TVarrayType *>(e->type)->elem_type, OBJ_UDT, row.owner, row.type_id);
  }
  udt_free_entry(e);
  set_obj_valid(db, OBJ_UDT, o.obj_id, true);
  return true;
}

// Contract: 363 for a name that is no type, 1001 for a system type, 168
// without DROP (level 1 or less), 362 while anything depends on it, 874
// while another transaction holds the type; then the rows go.
void drop_udt(int db, const char *name, int level) {
  Thd *thd = curr_thd();
  glock(ddl_type_impl::catalog_lock_id(db), LOCK_X, -1);
  ObjInfo o = get_obj_info(db, -1, name);
  if (o.obj_type != OBJ_UDT) zp_raise(ZP_ERROR, ERR_UDT_NO_EXIST, name != nullptr ? name : "");
  if (o.is_sys) zp_raise(ZP_ERROR, ERR_SYS_OBJ_CHANGE, obj_type_name(OBJ_UDT), name);
  if (level <= 1 && !sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_UDT, ddl_type_impl::kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (check_depend(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_TYPE_DEPEND, name);
  ddl_type_impl::lock_type_x(db, o.obj_id);
  if (o.name == nullptr) o.name = mc_strdup(curr_mem(), name);
  drop_udt(db, o);
  ddl_type_impl::send_modi(ddl_type_impl::kModiDrop, thd->db_id, o.schema_id, o.obj_id, thd->stmt_text);
}
