// CREATE, ALTER and DROP SCHEMA; see ddl_schema.h.
#include "sql/ddl_schema.h"

#include <cstring>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/synonym.h"
#include "catalog/sequence.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_drop.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "catalog/view.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_users.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "storage/datafile.h"
#include "txn/glock.h"
#include "txn/transctl.h"

namespace ddl_schema_impl {

constexpr int kAuditSchema = 5;
constexpr int8_t kObjSchema = 4;
constexpr int kActCreate = 10, kActAlter = 26, kActDrop = 32;
constexpr int kNotifySchema = 8;
constexpr int kModiCreate = 8, kModiAlter = 9;

uint64_t schema_lock_id(int db, int schema_id) { return tab_obj_lock_id(db, schema_id); }

// Change capture on a single node: a record is shipped only for a database
// whose modifications are registered (and then the send refuses, as change
// capture is not part of the server).
void schema_modi_send(int action, int db, int schema_id) {
  if (!cache_get_db_reg_modify(db)) return;
  const char *sql = curr_thd()->stmt_text;
  modi_send_ddl(action, db, 0, kObjSchema, schema_id, sql != nullptr ? sql : "", nullptr, false);
}

// Any SYS_SCHEMAS row of the name, or any SYS_USERS row (user or role).
bool schema_name_taken(int db, const char *name) {
  ZPVar key = cata_str_key(name);
  {
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_NAME", &key, false));
    if (s->begin() && s->next()) return true;
  }
  CScanHold u(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
  return u->begin() && u->next();
}

// The id of the user (not role) of that name from SYS_USERS, 0 when none:
// a user without a password yet is still a user here.
int schema_user_id(int db, const char *name) {
  if (name == nullptr) return 0;
  bool is_role = false;
  const int id = auth_principal_id(db, name, &is_role);
  return is_role ? 0 : id;
}

// Whether the schema is a user's default schema: its id is its owner's, or
// the id of a user (an owner change does not make it an ordinary schema).
bool is_default_schema(int db, int schema_id, int owner) {
  if (schema_id == owner) return true;
  ZPVar key = cata_int_key(schema_id);
  CScanHold u(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_ID", &key, false));
  if (!u->begin()) return false;
  while (u->next())
    if (!get_field_bool(u.get(), "IS_ROLE")) return true;
  return false;
}

void register_schema_undo(int db, int schema_id) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  int32_t *rec;
  {
    MutexGuard g(trans_op_mutex(c));
    rec = static_cast<int32_t *>(mc_alloc(&c->trans_mem.head, 2 * sizeof(int32_t)));
  }
  rec[0] = db;
  rec[1] = schema_id;
  on_trans_abort(undo_alt_cache_sche_name, rec);
}

// The objects of the schema (SYS_OBJECTS rows of its id), recycled ones
// included, copied into the current memory context.
std::vector<ObjInfo> schema_objects(int db, int schema_id) {
  std::vector<ObjInfo> out;
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "SCHEMA_ID", &key, false));
  if (!s->begin()) return out;
  while (s->next()) {
    ObjInfo o{};
    obj_info_of_row(s.get(), o);
    // The name goes with the object, so that a refusal names it.
    o.name = get_field_str(s.get(), "OBJ_NAME");
    out.push_back(o);
  }
  return out;
}

// Contract: views first (they may read the schema's tables), then tables
// with their indexes and triggers, then sequences and synonyms; every object kind is
// checked before anything is dropped, and a kind the schema drop cannot
// remove yet raises 245. Indexes and triggers go with their tables.
void drop_schema_objects(int db, int schema_id) {
  std::vector<ObjInfo> objs = schema_objects(db, schema_id);
  for (const ObjInfo &o : objs) {
    switch (o.obj_type) {
      case OBJ_TABLE:
      case OBJ_VIEW:
      case OBJ_SEQUENCE:
      case OBJ_INDEX:
      case OBJ_SYNONYM:
      case OBJ_TRIGGER: break;
      default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
  }
  for (int kind : {OBJ_VIEW, OBJ_TABLE, OBJ_SEQUENCE, OBJ_SYNONYM}) {
    for (const ObjInfo &o : objs) {
      if (o.obj_type != kind) continue;
      switch (kind) {
        case OBJ_VIEW: drop_view(db, o); break;
        case OBJ_TABLE: drop_table(db, o); break;
        case OBJ_SYNONYM: drop_synonym_by_id(db, o.obj_id); break;
        default: drop_sequence(db, o); break;
      }
    }
  }
  // Anything left (an index or trigger not carried by a dropped table).
  if (!schema_objects(db, schema_id).empty()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

}  // namespace ddl_schema_impl

// Contract (in the DDL bracket, audited first): the owner (158), the
// privilege of creating a schema (168), the name against schemas and users
// or roles (461), the storage zone (1358 while zones are off, 1352), then
// the row and cache entry under the catalog lock with a new schema id.
void ddl_cre_schema(CreateSchemaStmt *stmt) {
  using namespace ddl_schema_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kAuditSchema, db, 0, 0, 0, stmt->schema, kObjSchema, kActCreate);
    if (stmt->schema == nullptr) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(103));
    int owner = thd->user_id;
    if (stmt->owner != nullptr) {
      owner = schema_user_id(db, stmt->owner);
      if (owner <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, static_cast<const char *>(stmt->owner));
    }
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, kObjSchema, kActCreate)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if (std::strlen(stmt->schema) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
    if (schema_name_taken(db, stmt->schema)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(461));
    const int zone = check_zone_exist(stmt->zone);
    const int id = create_schema(db, stmt->schema, owner, false, false, nullptr, zone);
    crash_point(CP_DDL_CATALOG);
    schema_modi_send(kModiCreate, db, id);
  });
  ddl_log_command();
}

// Contract (in the DDL bracket, audited first): the catalog lock; the
// schema (280); its object lock; a rename checks the new name (461), the
// privilege (168) and refuses a user's default schema (930, also after its
// owner changed); an owner
// change checks the privilege (168) and the new owner (158) and gives the
// schema and its objects to the new owner. The cache follows the new row at
// once and is put back by undo_alt_cache_sche_name when the statement rolls
// back.
void ddl_alter_schema(AlterSchemaStmt *stmt) {
  using namespace ddl_schema_impl;
  int db = 0, schema_id = 0;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    db = thd->db_id;
    ddl_audit(kAuditSchema, db, 0, 0, 0, stmt->schema, kObjSchema, kActAlter);
    glock(db_open_lock_id(db), LOCK_X, -1);
    schema_id = stmt->schema != nullptr ? get_schema_id(db, stmt->schema) : 0;
    if (schema_id <= 0 || !schema_exists(db, schema_id))
      zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, stmt->schema != nullptr ? stmt->schema : "");
    glock(schema_lock_id(db, schema_id), LOCK_X, -1);
    char *old_name = get_schema_name(db, schema_id);
    if (stmt->new_name != nullptr) {
      if (get_schema_id(db, stmt->new_name) > 0) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(461));
      if (std::strlen(stmt->new_name) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
      const int owner = get_schema_owner(db, schema_id);
      if (!sys_check_auth(db, thd->user_id, schema_id, schema_id, owner, kObjSchema, kActAlter))
        zp_raise(ZP_ERROR, ERR_NO_AUTH);
      if (is_default_schema(db, schema_id, owner)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(930));
      alter_schema_name(db, schema_id, stmt->new_name);
      register_schema_undo(db, schema_id);
      if (old_name != nullptr) cache_del_schema(db, old_name);
      cache_del_schema(db, schema_id);
      // A look-up by another session may still cache the committed old name
      // before this commits: drop it then.
      schema_cache_drop_on_commit(db, schema_id);
      (void)load_schema(db, nullptr, schema_id);
      ddl_notify(db, schema_id, kNotifySchema, 0, nullptr);
    } else if (stmt->new_owner != nullptr) {
      const int owner = get_schema_owner(db, schema_id);
      if (!sys_check_auth(db, thd->user_id, schema_id, schema_id, owner, kObjSchema, kActAlter))
        zp_raise(ZP_ERROR, ERR_NO_AUTH);
      const int new_owner = schema_user_id(db, stmt->new_owner);
      if (new_owner <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, static_cast<const char *>(stmt->new_owner));
      Table *t = cata_sys_table(SYSTAB_SCHEMAS);
      {
        ZPVar key = cata_int_key(schema_id);
        CScanHold s(cscan_new(curr_mem(), db, t, "SCHEMA_ID", &key, true));
        if (s->begin()) {
          while (s->next()) {
            SysRowRec r(t);
            set_field_i4(r.get(), t, "USER_ID", new_owner);
            r.update(s.get());
          }
        }
      }
      chg_schema_objs_owner(db, schema_id, new_owner);
      register_schema_undo(db, schema_id);
      if (old_name != nullptr) cache_del_schema(db, old_name);
      cache_del_schema(db, schema_id);
      schema_cache_drop_on_commit(db, schema_id);
      (void)load_schema(db, nullptr, schema_id);
      ddl_notify(db, schema_id, kNotifySchema, new_owner, nullptr);
    }
    crash_point(CP_DDL_CATALOG);
  });
  schema_modi_send(kModiAlter, db, schema_id);
  ddl_log_command();
}

// The rollback runs before the undo puts the catalog rows back, so the
// schema is not read again here: the next look-up loads the restored row.
void undo_alt_cache_sche_name(void *record, bool) {
  using namespace ddl_schema_impl;
  const auto *rec = static_cast<const int32_t *>(record);
  cache_del_schema(rec[0], rec[1]);
}

// Contract: 280 for an unknown schema; 315 for a user's default schema
// (its id is its owner's or a user's); 168 without the privilege of dropping it; with
// cascade its objects go, else any object raises 317; then its row, and
// its cache entries at commit.
void drop_schema(int db, const char *name, int cascade) {
  using namespace ddl_schema_impl;
  const int schema_id = name != nullptr ? get_schema_id(db, name) : 0;
  if (schema_id <= 0 || !schema_exists(db, schema_id))
    zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, name != nullptr ? name : "");
  const int owner = get_schema_owner(db, schema_id);
  if (is_default_schema(db, schema_id, owner)) zp_raise(ZP_ERROR, ERR_DROP_DEF_SCHEMA);
  if (!sys_check_auth(db, curr_thd()->user_id, schema_id, schema_id, owner, kObjSchema, kActDrop))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  glock(schema_lock_id(db, schema_id), LOCK_X, -1);
  if (cascade != 0)
    drop_schema_objects(db, schema_id);
  else if (!schema_objects(db, schema_id).empty())
    zp_raise(ZP_ERROR, ERR_DEPEND_SCHEMA);
  {
    ZPVar key = cata_int_key(schema_id);
    CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_ID", &key, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  schema_cache_drop_on_commit(db, schema_id);
}
