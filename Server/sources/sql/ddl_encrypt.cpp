// CREATE ENCRYPTOR, ENCRYPT DATABASE / USER / TABLE and the encryptor of
// new tables and databases; see ddl_encrypt.h.
#include "sql/ddl_encrypt.h"

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/dbreg.h"
#include "catalog/depend_inval.h"
#include "catalog/index.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/gram_backup.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "storage/encryptor.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"

void (*set_dbcs_encry_hook)(int db_id, int user_id, int encry_id) = nullptr;

namespace {

constexpr int kEncActAlter = 26;
constexpr int kEncObjDatabase = 1, kEncObjUser = 16;
constexpr int kEncAuditDb = 2, kEncAuditUser = 3, kEncAuditTable = 6;
constexpr int kEncOp = 33;
constexpr int kEncNoticeTable = 26, kEncNoticeEncry = 33;
constexpr int kEncDependWaitMs = 2000;
constexpr auto kEncErrSysTab = static_cast<ZPErrNo>(402);   // cannot change a system table
constexpr auto kEncErrLength = static_cast<ZPErrNo>(1173);  // name or key empty or over 64 bytes

uint64_t enc_db_lock_id(int db) { return 0x1200000000000000ull | static_cast<uint32_t>(db); }

// The text of an ENCRYPT BY clause of CREATE DATABASE, CREATE USER and
// CREATE TABLE is masked in every log as a key, so the message of an unknown
// one (1172) shows the mask, never the text.
constexpr const char *kEncMaskedName = "******";

// The statement's encryptor: by name (1172 when unknown; the id goes into
// the node) or by number (1171 above the count).
int enc_resolve(EncryptStmt *stmt) {
  if (stmt->encryptor != nullptr) {
    int id = get_encryptor_id(stmt->encryptor, static_cast<int>(std::strlen(stmt->encryptor)));
    if (id == 0) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_NAME, stmt->encryptor);
    stmt->encryptor_no = id;
    return id;
  }
  exist_encryptor(stmt->encryptor_no);
  return stmt->encryptor_no;
}

int enc_parti_count(const Table *t) {
  if (t->parti_type == 0) return 1;
  return t->parti_num * (t->subparti_type != 0 ? t->subparti_num : 1);
}

// The table step: true when the table changed. Runs as the table's owner in
// its schema (the caller set them).
bool enc_table_step(int db, const char *name, int table_id, int encry_id, bool force) {
  close_depend_objs(db, OBJ_TABLE, table_id, kEncDependWaitMs, true, true);
  Table *t = open_table(db, name, LOCK_NONE, -1);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  if (t->encry_id == encry_id || (t->encry_id > 0 && !force)) return false;
  if (t->temp_type == 0) {
    encry_table(t, encry_id);
    t->encry_id = encry_id;
  }
  Table *tabs = cata_sys_table(SYSTAB_TABLES);
  Record *rec = make_record(curr_mem(), tabs->field_num);
  struct EncFreeRec {
    Record *r;
    ~EncFreeRec() { mc_free(r); }
  } free_rec{rec};
  set_field_i4(rec, tabs, "ENCRY_ID", encry_id);
  ZPVar key = cata_int_key(t->obj_id);
  {
    CScanHold s(cscan_new(curr_mem(), db, tabs, "TABLE_ID", &key, true));
    if (s->begin() && s->next()) s->update(rec);
  }
  ddl_notify(db, t->obj_id, kEncNoticeTable, 0, nullptr);
  return true;
}

// The listed tables of a database (of one user when user > 0), system
// tables left out, in scan order.
std::vector<EncTab> enc_list_tables(int db, int user) {
  std::vector<EncTab> out;
  Table *tabs = cata_sys_table(SYSTAB_TABLES);
  ZPVar key = cata_int_key(user);
  CScanHold s(cscan_new(curr_mem(), db, tabs, user > 0 ? "USER_ID" : nullptr, user > 0 ? &key : nullptr, false));
  if (!s->begin()) return out;
  while (s->next()) {
    if (get_field_bool(s.get(), "IS_SYS")) continue;
    EncTab e;
    e.owner = static_cast<uint32_t>(get_field_i4(s.get(), "USER_ID"));
    e.schema = static_cast<uint32_t>(get_field_i4(s.get(), "SCHEMA_ID"));
    e.table_id = static_cast<uint32_t>(get_field_i4(s.get(), "TABLE_ID"));
    e.name = get_field_str(s.get(), "TABLE_NAME");
    out.push_back(e);
  }
  return out;
}

// 1115 for a listed table that the session's open transaction uses. Run
// before the bracket, which commits that transaction and with it the
// locks that tell the use.
void enc_check_unused(int db, int user) {
  for (const EncTab &e : enc_list_tables(db, user))
    if (using_table(db, static_cast<int>(e.table_id))) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, e.name);
}

void enc_cascade(int db, int user, int encry_id, bool force) {
  std::vector<EncTab> tabs = enc_list_tables(db, user);
  for (EncTab &e : tabs) encry_table(&e, encry_id, force);
}

}  // namespace


// Contract: the lengths are checked by create_encryptor (1173), then the
// count (1169) and the name (1174) under the table's mutex. The key text is
// never logged: the request text that carries it is masked by the logs.
void ddl_cre_encryptor(CreateEncryptStmt *stmt) {
  const char *name = stmt->encryptor != nullptr ? stmt->encryptor : "";
  const char *key = stmt->key_text != nullptr ? stmt->key_text : "";
  size_t nlen = std::strlen(name), klen = std::strlen(key);
  if (nlen > ENCRY_TEXT_MAX || klen > ENCRY_TEXT_MAX) zp_raise(ZP_ERROR, kEncErrLength);
  create_encryptor(name, static_cast<uint16_t>(nlen), key, static_cast<uint16_t>(klen));
  ddl_log_command();
}

int encry_table(Table *t, int encry_id) {
  if (t->table_type != TAB_HEAP) return 1;
  const int parts = enc_parti_count(t);
  for (int p = 0; p < parts; p++) encry_gstores(t->gsto_nos[p], encry_id);
  for (int l = 0; l < t->lob_num && t->lob_stos != nullptr; l++)
    for (int p = 0; p < parts; p++) encry_gstores(t->lob_stos[l].gsto_nos[p], encry_id);
  foreach_cell(c, t->indexes) {
    const Index *x = static_cast<const Index *>(lfirst(c));
    const int n = idx_parti_count(x);
    for (int p = 0; p < n && x->partis != nullptr; p++) encry_gstores(x->partis[p].head_gsto, encry_id);
  }
  return 1;
}

// Contract: 1115 when the transaction uses the table, 168 without the
// alter right on it; then the table step as its owner in its schema, and a
// checkpoint when it changed. No lock and no audit: the caller holds the
// database's lock.
void encry_table(EncTab *tab, int encry_id, bool force) {
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  const int tid = static_cast<int>(tab->table_id);
  if (using_table(db, tid)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, tab->name);
  if (!sys_check_auth(db, thd->user_id, tid, static_cast<int>(tab->schema), static_cast<int>(tab->owner), OBJ_TABLE,
                      kEncActAlter))
    zp_raise(ZP_ERROR, ERR_NO_AUTH);
  bool changed;
  {
    ThdScope scope(thd);
    thd->user_id = static_cast<int32_t>(tab->owner);
    thd->schema_id = static_cast<int32_t>(tab->schema);
    std::string qualified = tab->name;
    changed = enc_table_step(db, qualified.c_str(), tid, encry_id, force);
  }
  if (changed) sys_checkpoint();
}

// Contract, in this order: the encryptor (1172, 1171); inside the bracket
// the database's DDL lock, the audit step, 191 for anything but a table,
// 402 for a system table, 1115 when the transaction uses the table, 168
// without the alter right; then the table step as the table's owner in its
// schema. The bracket commits whether or not the table changed; a change
// is followed by a checkpoint. The use by the session's transaction is
// checked before the bracket commits that transaction as well.
void ddl_encry_table(EncryptStmt *stmt) {
  const int encry_id = enc_resolve(stmt);
  {
    const int db = curr_thd()->db_id;
    ObjInfo o = get_obj_info(db, -1, stmt->object);
    if (o.obj_type == OBJ_TABLE && using_table(db, o.obj_id))
      zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, stmt->object);
  }
  bool changed = false;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ObjInfo o = get_obj_info(db, -1, stmt->object);
    (void)glock(enc_db_lock_id(db), LOCK_X, -1);
    if (o.obj_type == OBJ_TABLE)
      ddl_audit(kEncAuditTable, db, o.obj_id, o.schema_id, o.obj_id, stmt->object, OBJ_TABLE, kEncOp);
    if (o.obj_type != OBJ_TABLE || o.dropped) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, stmt->object);
    if (o.is_sys) zp_raise(ZP_ERROR, kEncErrSysTab, stmt->object);
    if (using_table(db, o.obj_id)) zp_raise(ZP_ERROR, ERR_ALTER_TAB_IN_USE, stmt->object);
    if (!sys_check_auth(db, thd->user_id, o.obj_id, o.schema_id, o.owner_id, OBJ_TABLE, kEncActAlter))
      zp_raise(ZP_ERROR, ERR_NO_AUTH);
    {
      ThdScope scope(thd);
      thd->user_id = o.owner_id;
      thd->schema_id = o.schema_id;
      changed = enc_table_step(db, stmt->object, o.obj_id, encry_id, stmt->force != 0);
    }
    ddl_log_command();
  });
  if (changed) sys_checkpoint();
}

// Contract, in this order: the encryptor; inside the bracket the audit
// step, 498 for an unknown user, 168 for the users 2 and 3 and without the
// alter right on users; the database's lock; with CASCADE every table of
// the user (FORCE from the statement); the SYS_USERS row (none for a
// role), the user cache, the user's connections and the notice.
void ddl_encry_user(EncryptStmt *stmt) {
  const int encry_id = enc_resolve(stmt);
  if (stmt->cascade) {
    const int db = curr_thd()->db_id, uid = get_user_id(db, stmt->object);
    if (uid > 0) enc_check_unused(db, uid);
  }
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kEncAuditUser, db, 0, 0, 0, stmt->object, kEncObjUser, kEncOp);
    const int uid = get_user_id(db, stmt->object);
    if (uid < 1) zp_raise(ZP_ERROR, ERR_USER_ROLE_NO_EXIST, stmt->object);
    if (uid == 2 || uid == 3) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, kEncObjUser, kEncActAlter)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    (void)glock(enc_db_lock_id(db), LOCK_X, -1);
    if (stmt->cascade) enc_cascade(db, uid, encry_id, stmt->force != 0);
    Table *users = cata_sys_table(SYSTAB_USERS);
    ZPVar key = cata_str_key(stmt->object);
    {
      CScanHold s(cscan_new(curr_mem(), db, users, "USER_NAME", &key, true));
      if (s->begin() && s->next() && !get_field_bool(s.get(), "IS_ROLE")) {
        Record *rec = make_record(curr_mem(), users->field_num);
        set_field_i4(rec, users, "ENCRY_ID", encry_id);
        s->update(rec);
        mc_free(rec);
      }
    }
    cache_set_user_encry(db, uid, encry_id);
    if (set_dbcs_encry_hook != nullptr) set_dbcs_encry_hook(db, uid, encry_id);
    ddl_notify(db, uid, kEncNoticeEncry, encry_id, nullptr);
    ddl_log_command();
  });
}

// Contract, in this order: the encryptor; inside the bracket the audit
// step, 168 without the alter right on the database; the database's lock;
// with CASCADE every non-system table of the database; the SYS_DATABASES
// row, the cached database and the notice.
void ddl_encry_database(EncryptStmt *stmt) {
  const int encry_id = enc_resolve(stmt);
  if (stmt->cascade) enc_check_unused(curr_thd()->db_id, 0);
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    DBInfo info{};
    const char *name = cache_get_dbinfo(db, info) ? info.name : "";
    ddl_audit(kEncAuditDb, db, 0, 0, 0, name, kEncObjDatabase, kEncOp);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, kEncObjDatabase, kEncActAlter)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
    (void)glock(enc_db_lock_id(db), LOCK_X, -1);
    if (stmt->cascade) enc_cascade(db, 0, encry_id, stmt->force != 0);
    Table *dbs = cata_sys_table(SYSTAB_DATABASES);
    ZPVar key = cata_int_key(db);
    {
      CScanHold s(cscan_new(curr_mem(), -1, dbs, "DB_ID", &key, true));
      if (s->begin() && s->next()) {
        Record *rec = make_record(curr_mem(), dbs->field_num);
        set_field_i4(rec, dbs, "ENCRY_ID", encry_id);
        s->update(rec);
        mc_free(rec);
      }
    }
    cache_set_db_encry(db, encry_id);
    ddl_notify(db, 0, kEncNoticeEncry, encry_id, nullptr);
    ddl_log_command();
  });
}

void ddl_encrypt(EncryptStmt *stmt) {
  switch (stmt->encrypt_kind) {
    case ENCRYPT_DATABASE: ddl_encry_database(stmt); break;
    case ENCRYPT_USER: ddl_encry_user(stmt); break;
    case ENCRYPT_TABLE: ddl_encry_table(stmt); break;
    default: zp_raise(ZP_ERROR, ERR_NO_SUPPORT); break;
  }
}

// Contract: a named encryptor must exist (1172); without a name the
// session user's encryptor, else the database's; a non-zero id is checked
// against the count (1171).
int ddl_table_encryptor(Thd *thd, const char *name) {
  if (name != nullptr) return ddl_named_encryptor(name);
  int id = 0;
  if (thd->user_id > 0) {
    char *uname = get_user_name(thd->db_id, thd->user_id);
    if (uname != nullptr) {
      id = cache_get_usr_encry_id(thd->db_id, uname);
      mc_free(uname);
    }
  }
  if (id == 0) {
    DBInfo info{};
    if (cache_get_dbinfo(thd->db_id, info)) id = info.encry_id;
  }
  if (id != 0) exist_encryptor(id);
  return id;
}

int ddl_named_encryptor(const char *name) {
  if (name == nullptr) return 0;
  int id = get_encryptor_id(name, static_cast<int>(std::strlen(name)));
  if (id == 0) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_NAME, kEncMaskedName);
  return id;
}
