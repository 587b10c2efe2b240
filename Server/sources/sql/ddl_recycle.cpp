// PURGE, FLASHBACK TABLE and CREATE SYNONYM as statements. See
// ddl_recycle.h.
#include "sql/ddl_recycle.h"

#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/modi_iface.h"
#include "catalog/recycle.h"
#include "catalog/schema.h"
#include "catalog/synonym.h"
#include "catalog/tab_open.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_objects.h"
#include "parser/gram_table.h"
#include "sql/ddl_bracket.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace ddl_recycle_impl {

constexpr int kRcPurgeTable = 1, kRcPurgeIndex = 2, kRcPurgeUser = 3, kRcPurgeDb = 4;
constexpr int kRcAuditTable = 6, kRcAuditIndex = 8, kRcAuditSynonym = 29;
constexpr int kRcPrivPurgeTable = 65, kRcPrivPurgeIndex = 66, kRcPrivFlashback = 64, kRcActCreate = 10;
constexpr int kRcModiPurge = 20;
constexpr int kRcSchemaNameLimit = 128;

// Change capture learns of an emptied recycle bin for a database whose
// modifications are registered (the send refuses while change capture is
// not part of the server).
void rc_send_purge(int db, int schema, int user) {
  if (!cache_get_db_reg_modify(db)) return;
  const char *sql = curr_thd()->stmt_text;
  modi_send_ddl(kRcModiPurge, db, schema, OBJ_USER, user, sql != nullptr ? sql : "", nullptr, false);
}

// The database's DDL lock in X, waiting without limit, as DROP takes it:
// the checks of names and bin rows and the changes after them are then
// one step against every other DDL of the database.
void rc_lock_db(int db) { (void)glock(db_open_lock_id(db), LOCK_X, -1); }

}  // namespace ddl_recycle_impl

// Contract: kinds 1 and 2 audit their object and purge it by name in the
// current schema; kind 3 empties the session user's bin, kind 4, for an
// administrator only (168), every user's; both then tell change capture.
// After the commit the statement goes to the command log, as for every
// handler here.
void ddl_purge_obj(RecyclePurgeStmt *stmt) {
  using namespace ddl_recycle_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id, user = thd->user_id, schema = thd->schema_id;
    rc_lock_db(db);
    switch (stmt->purge_kind) {
      case kRcPurgeTable:
        ddl_audit(kRcAuditTable, db, 0, schema, 0, stmt->name, OBJ_TABLE, kRcPrivPurgeTable);
        purge_tab(db, user, schema, stmt->name);
        break;
      case kRcPurgeIndex:
        ddl_audit(kRcAuditIndex, db, 0, schema, 0, stmt->name, OBJ_INDEX, kRcPrivPurgeIndex);
        purge_index(db, user, schema, stmt->name);
        break;
      case kRcPurgeUser:
        purge_curuser_all_obj(db, user, true);
        rc_send_purge(db, schema, user);
        break;
      case kRcPurgeDb:
        if (!ddl_user_is_dba(db, user)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
        purge_curdb_all_obj(db, user);
        rc_send_purge(db, schema, user);
        break;
      default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
  });
  ddl_log_command();
}

// Contract: "schema.name" splits at the first dot; the schema part (shorter
// than 128 bytes) must name a schema, else 191 with the whole name.
void ddl_flashback_table(RecycleFlashBackStmt *stmt) {
  using namespace ddl_recycle_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    const char *whole = stmt->table != nullptr ? stmt->table : "";
    rc_lock_db(db);
    ddl_audit(kRcAuditTable, db, 0, thd->schema_id, 0, whole, OBJ_TABLE, kRcPrivFlashback);
    int schema = thd->schema_id;
    const char *name = whole;
    if (const char *dot = std::strchr(whole, '.'); dot != nullptr) {
      const auto len = static_cast<size_t>(dot - whole);
      if (len == 0 || len >= kRcSchemaNameLimit) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, whole);
      char part[kRcSchemaNameLimit];
      std::memcpy(part, whole, len);
      part[len] = 0;
      schema = get_schema_id(db, part);
      if (schema < 1) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, whole);
      name = dot + 1;
    }
    flashback_table(db, thd->user_id, schema, name, stmt->new_name);
  });
  ddl_log_command();
}

// Contract: the name's checks (505, 280) and the right to create a synonym
// of the kind in the schema (168) come before reg_synonym.
void ddl_cre_synonym(CreateSynonymStmt *stmt) {
  using namespace ddl_recycle_impl;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    const bool pub = stmt->is_public != 0;
    const int kind = pub ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM;
    const char *name = stmt->synonym != nullptr ? stmt->synonym : "";
    rc_lock_db(db);
    ddl_audit(kRcAuditSynonym, db, 0, 0, 0, name, kind, kRcActCreate);
    char *bare = nullptr;
    const int schema = synonym_schema_of(db, name, pub, &bare);
    mc_free(bare);
    if (!sys_check_auth(db, thd->user_id, 0, schema, 0, static_cast<int8_t>(kind), kRcActCreate))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    reg_synonym(db, name, stmt->target, pub, (stmt->create_mode & 1) != 0);
  });
  ddl_log_command();
}
