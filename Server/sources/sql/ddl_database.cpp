// CREATE / ALTER DATABASE. See ddl_database.h.
#include "sql/ddl_database.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbreg.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_encrypt.h"
#include "storage/idalloc.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

constexpr int kDbSystem = 1;
constexpr int kDbAuditAction = 2;  // audit action DATABASE
constexpr int8_t kDbObjKind = 1;   // object kind Database
constexpr int kDbActCreate = 10;
constexpr int kDbActAlter = 26;
constexpr int kDbNotifyAltered = 6;

constexpr uint64_t db_lock_id(uint64_t cls, int db) { return cls << 56 | static_cast<uint64_t>(db); }
constexpr uint64_t kDbLockClass = 0x11, kDbDdlLockClass = 0x12;

// The 32-bit limit columns ALTER DATABASE replaces, by option bit, with the
// statement field that carries the value.
struct DbLimitCol {
  int32_t bit;
  const char *col;
  size_t field;  // offset of an int32_t in AlterdbStmt
};

constexpr DbLimitCol kDbLimitCols[] = {
    {ALTDB_MAX_USER, "MAX_USER_NUM", offsetof(AlterdbStmt, max_users)},
    {ALTDB_MAX_CONNECT, "MAX_DBC_NUM", offsetof(AlterdbStmt, max_connects)},
    {ALTDB_MAX_TABLE, "MAX_TAB_NUM", offsetof(AlterdbStmt, max_tables)},
    {ALTDB_MAX_TRIGGER, "MAX_TRIG_NUM", offsetof(AlterdbStmt, max_triggers)},
    {ALTDB_MAX_VIEW, "MAX_VIEW_NUM", offsetof(AlterdbStmt, max_views)},
    {ALTDB_MAX_SEQUENCE, "MAX_SEQ_NUM", offsetof(AlterdbStmt, max_sequences)},
    {ALTDB_MAX_PROCEDURE, "MAX_PROC_NUM", offsetof(AlterdbStmt, max_procedures)},
    {ALTDB_MAX_PACKAGE, "MAX_PACK_NUM", offsetof(AlterdbStmt, max_packages)},
    {ALTDB_MAX_TYPE, "MAX_UDT_NUM", offsetof(AlterdbStmt, max_types)},
    {ALTDB_MAX_JOB, "MAX_JOB_NUM", offsetof(AlterdbStmt, max_jobs)},
};

void db_need_system() {
  if (curr_thd()->db_id != kDbSystem) zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
}

void db_need_auth(int action) {
  if (!sys_check_auth(kDbSystem, curr_thd()->user_id, 0, 0, 0, kDbObjKind, action)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The catalog keeps MAX_SIZE in 32 bits: a larger size is an overflow.
int32_t db_max_size(int64_t v) {
  if (v > INT32_MAX || v < INT32_MIN) zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW);
  return static_cast<int32_t>(v);
}

void db_check_time_zone(const char *tz) {
  if (tz != nullptr && !check_timez(tz)) zp_raise(ZP_ERROR, ERR_TIME_ERR, tz);
}

// "DEFAULT" is the default character set only as catalog names compare:
// in any letter case when they are folded to upper case, else exactly.
bool db_is_default_charset(const char *cs) {
  if (cs == nullptr) return true;
  return cata_case_sensitive ? std::strcmp(cs, "DEFAULT") == 0 : strcasecmp(cs, "DEFAULT") == 0;
}

// The character set a new database gets: absent or "DEFAULT" gives
// def_charset; the name must be a known set (860).
char *db_charset_of(const char *given) {
  const char *cs = db_is_default_charset(given) ? def_charset : given;
  if (cs == nullptr || !check_charset(cs)) zp_raise(ZP_ERROR, ERR_CHARSET_UNKNOWN, cs != nullptr ? cs : "");
  return mc_strdup(curr_mem(), cs);
}

// The named encryptor (1172 when unknown), 0 without a name.
int db_encryptor_of(const char *name) { return ddl_named_encryptor(name); }

// The administrator name of a new database: the creator's stored user
// name, SYSDBA when the creator is no user (the system itself).
const char *db_admin_name(int user_id) {
  char *n = user_id > 0 ? get_user_name(kDbSystem, user_id) : nullptr;
  return n != nullptr ? n : sysdba_name;
}

// Contract: rewrites the one column of the database's SYS_DATABASES row
// that the option names (the table above, the name, the time zone and the
// comment, an empty comment stored as NULL); the rest of the row, its
// modification time included, stays. Any other option raises 245. A
// database without a row is left alone.
void do_alter_db(int db_id, int32_t change, AlterdbStmt *stmt) {
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  Record *rec = make_record(curr_mem(), t->field_num);
  struct FreeRec {
    Record *r;
    ~FreeRec() { mc_free(r); }
  } free_rec{rec};
  bool set = false;
  switch (change) {
    case ALTDB_RENAME: set_field_str(rec, t, "DB_NAME", stmt->new_name); set = true; break;
    case ALTDB_TIME_ZONE: set_field_str(rec, t, "TIME_ZONE", stmt->time_zone); set = true; break;
    case ALTDB_COMMENT:
      set_field_dbstr(rec, t, "COMMENTS", stmt->comment != nullptr && stmt->comment[0] ? stmt->comment : nullptr);
      set = true;
      break;
    case ALTDB_MAX_SIZE: set_field_i4(rec, t, "MAX_SIZE", db_max_size(stmt->max_size)); set = true; break;
    default:
      for (const DbLimitCol &c : kDbLimitCols)
        if (c.bit == change) {
          int32_t v;
          std::memcpy(&v, reinterpret_cast<const char *>(stmt) + c.field, sizeof v);
          set_field_i4(rec, t, c.col, v);
          set = true;
        }
  }
  if (!set) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ZPVar key = cata_int_key(db_id);
  CScanHold s(cscan_new(curr_mem(), -1, t, "DB_ID", &key, true));
  if (s->begin() && s->next()) s->update(rec);
}

}  // namespace

// Contract, in this order inside the bracket: the audit entry (action 2,
// kind 1, operation 10) is registered first; 188 outside the system
// database; 168 without the privilege; 1392 for a size beyond 32 bits; 155
// for a time zone that is given and malformed; 860 for an unknown
// character set (absent or "DEFAULT" gives def_charset); 1172 for an
// encryptor name; the storage zone's checks (1358, 1352). Then the system
// database's database lock, waiting without limit; an existing name is 182
// (a notice with IF NOT EXISTS, and nothing changes). Otherwise a new id,
// the SYS_DATABASES row (time zone absent: def_timezone) and the built-in
// users, whose administrator is the creator's name with a copy of the
// creator's password verifier; the lock is released by the commit.
void ddl_cre_db(CreatedbStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    ddl_audit(kDbAuditAction, thd->db_id, 0, 0, 0, stmt->database, kDbObjKind, kDbActCreate);
    db_need_system();
    db_need_auth(kDbActCreate);
    int32_t max_size = db_max_size(stmt->max_size);
    char *tz = stmt->time_zone != nullptr ? mc_strdup(curr_mem(), stmt->time_zone) : nullptr;
    db_check_time_zone(tz);
    char *cs = db_charset_of(stmt->charset);
    int encry_id = db_encryptor_of(stmt->encrypt_key);
    int zone = check_zone_exist(stmt->zone);
    const uint64_t lock = db_lock_id(kDbLockClass, kDbSystem);
    glock(lock, LOCK_X, -1);
    DBInfo info{};
    if (get_db_info(stmt->database, info) && info.db_id > 0) {
      gunlock(lock, LOCK_X);
      if (stmt->if_not_exists) {
        zp_notice(ERR_DB_EXIST);
        return;
      }
      zp_raise(ZP_ERROR, ERR_DB_EXIST);
    }
    int id = alloc_db_id();
    reg_database(id, stmt->database, thd->user_id, cs, tz, stmt->comment, stmt->max_users, stmt->max_connects,
                 max_size, stmt->max_tables, stmt->max_views, stmt->max_sequences, stmt->max_triggers,
                 stmt->max_procedures, stmt->max_packages, stmt->max_types, stmt->max_jobs, stmt->encrypt != 0,
                 stmt->policy != 0, stmt->audit != 0, static_cast<unsigned char>(zone), encry_id);
    init_sys_auths(id, db_admin_name(thd->user_id), kDbSystem, thd->user_id);
    // The lock stays until the bracket's commit: released here, a second
    // CREATE of the name would find no row yet and register it again.
  });
}

// Contract, in this order inside the bracket: 188 outside the system
// database; 168 without the privilege; 183 for SYSTEM in any letter case;
// 181 for an unknown database; 182 when the new name of a rename is taken
// (its own name included); 155 for a malformed time zone; 1392 for a size
// beyond 32 bits. Then the database lock and its catalog lock, each within
// ddl_timeout (874); the audit entry (action 2, kind 1, operation 26); the
// database offline with its sessions closed; the other nodes told (change
// 6); the one column rewritten; the database online under its name. A
// rename first takes the system database's database lock (874 after
// ddl_timeout). The locks are released by the bracket's commit.
void ddl_alter_db(AlterdbStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    db_need_system();
    db_need_auth(kDbActAlter);
    const char *name = stmt->database;
    if (name == nullptr || strcasecmp(name, "SYSTEM") == 0) zp_raise(ZP_ERROR, ERR_DROP_SYS_DB);
    DBInfo info{};
    if (!get_db_info(name, info) || info.db_id <= 0) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, name);
    const int id = info.db_id;
    const bool rename = stmt->change == ALTDB_RENAME;
    // Names are taken under the system database's database lock, as
    // CREATE takes them, so that a rename and a CREATE (or two renames) of
    // one new name cannot both pass the check.
    if (rename && glock(db_lock_id(kDbLockClass, kDbSystem), LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED)
      zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    if (rename) {
      DBInfo other{};
      if (stmt->new_name == nullptr || get_db_info(stmt->new_name, other)) zp_raise(ZP_ERROR, ERR_DB_EXIST);
    }
    if (stmt->change == ALTDB_TIME_ZONE) {
      if (stmt->time_zone == nullptr) zp_raise(ZP_ERROR, ERR_TIME_ERR, "");
      db_check_time_zone(stmt->time_zone);
    }
    if (stmt->change == ALTDB_MAX_SIZE) db_max_size(stmt->max_size);
    const uint64_t db_lock = db_lock_id(kDbLockClass, id), ddl_lock = db_lock_id(kDbDdlLockClass, id);
    if (glock(db_lock, LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    if (glock(ddl_lock, LOCK_X, ddl_timeout) == LOCK_NOT_GRANTED) zp_raise(ZP_ERROR, ERR_TRANS_WAIT);
    ddl_audit(kDbAuditAction, thd->db_id, 0, 0, 0, name, kDbObjKind, kDbActAlter);
    set_db_online_alter(name, false);
    ddl_notify(id, 0, kDbNotifyAltered, 0, nullptr);
    do_alter_db(id, stmt->change, stmt);
    set_db_online_alter(rename ? stmt->new_name : name, true);
    // The locks go with the bracket's commit, not before: a statement let
    // in earlier would read the row as it was before this change.
  });
}
