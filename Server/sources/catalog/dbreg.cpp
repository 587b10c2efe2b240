// The database registry over SYS_DATABASES.
#include "catalog/dbreg.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/dbparts_iface.h"
#include "catalog/dblink.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/listener_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/lock.h"
#include "txn/transctl.h"

DbRegCalls dbreg_calls = {};

namespace dbreg_impl {

Table *db_table() { return cata_sys_table(SYSTAB_DATABASES); }

bool is_default(const char *s) { return s == nullptr || strcasecmp(s, "DEFAULT") == 0; }

void copy_text(char *dst, size_t cap, const char *src) {
  std::snprintf(dst, cap, "%s", src != nullptr ? src : "");
}

// Fills a new record from the current SYS_DATABASES row, with the
// substitutions of a read: "DEFAULT" character set and time zone take the
// parameters of this moment, GB2312 reads as GBK. A character set that is
// not known (a row written before names were checked) reads as UTF-8, and
// the trace says so: the record never lacks its set.
DBInfo *record_of_row(CScan *s) {
  auto *d = static_cast<DBInfo *>(mc_alloc0(&cata_mem.head, sizeof(DBInfo)));
  d->online = get_field_bool(s, "ONLINE");
  char *cs = get_field_str(s, "CHAR_SET");
  const char *csn = cs != nullptr ? cs : "";
  if (strcasecmp(csn, "DEFAULT") == 0) csn = def_charset != nullptr ? def_charset : "";
  if (strcasecmp(csn, "GB2312") == 0) csn = "GBK";
  copy_text(d->charset_name, sizeof d->charset_name, csn);
  char *tz = get_field_str(s, "TIME_ZONE");
  const char *tzn = tz != nullptr ? tz : "";
  if (strcasecmp(tzn, "DEFAULT") == 0) tzn = def_timezone != nullptr ? def_timezone : "";
  copy_text(d->time_zone, sizeof d->time_zone, tzn);
  d->db_id = get_field_i4(s, "DB_ID");
  char *name = get_field_str(s, "DB_NAME");
  copy_text(d->name, sizeof d->name, name);
  d->owner_id = get_field_i4(s, "USER_ID");
  d->charset = d->charset_name[0] ? load_charset(d->charset_name) : nullptr;
  if (d->charset == nullptr) {
    if (d->charset_name[0])
      reg_sys_trace("DATABASE", "database %s has unknown character set %s; UTF-8 used", d->name, d->charset_name);
    d->charset = &zp_charset_utf8_general_ci;
  }
  d->reg_modify = get_field_bool(s, "REG_MODIFY");
  d->encry_id = get_field_i4(s, "ENCRY_ID");
  for (char *p : {cs, tz, name})
    if (p != nullptr) mc_free(p);
  return d;
}

// Contract (both look-ups): the cache first; on a miss the registry lock in
// X, waiting without limit; a lock this call newly took is released at the
// end, or by the statement-failure hook when an error passes. Under the
// lock the cache is asked again, so two threads never load one database
// twice. A loaded record is copied out, the database's users, roles and
// grants are loaded, and only an online database's record is cached; every
// load writes one "DB_OPEN" event.
bool load_info(const char *name, int db_id, DBInfo &info) {
  auto cached = [&] { return name != nullptr ? cache_get_dbinfo(name, info) : cache_get_dbinfo(db_id, info); };
  if (cached()) return true;
  int r = lock(DBREG_LOCK_ID, LOCK_X, -1);
  bool fresh = r != LOCK_COVERED;
  if (fresh) {
    TransCtl *c = curr_thd()->curr_trans;
    auto *copy = static_cast<uint64_t *>(mc_alloc(&c->trans_mem.head, sizeof(uint64_t)));
    *copy = DBREG_LOCK_ID;
    on_cmd_err(delay_unlock, copy);
  }
  auto release = [&] {
    if (fresh) unlock(DBREG_LOCK_ID, LOCK_X);
  };
  if (cached()) {
    release();
    return true;
  }
  DBInfo *d = nullptr;
  {
    ZPVar key = name != nullptr ? cata_str_key(name) : cata_int_key(db_id);
    CScanHold s(cscan_new(curr_mem(), -1, db_table(), name != nullptr ? "DB_NAME" : "DB_ID", &key, false));
    if (!s->begin() || !s->next()) {
      release();
      return false;
    }
    d = record_of_row(s.get());
  }
  info = *d;
  bool online = d->online;
  try {
    reg_listener(d->db_id, 0);
    load_sys_auths(d->db_id);
    load_all_audits(d->db_id);
  } catch (...) {
    mc_free(d);
    throw;
  }
  if (online)
    cache_add_dbinfo(d->name, d);
  else
    mc_free(d);
  release();
  reg_sys_event("DB_OPEN", info.name, "", "opened(%s).", online ? "online" : "offline");
  return true;
}

// Contract: steps shared by both switches: the record by name (false when
// none), the sessions closed first when going offline, then ONLINE of the
// row rewritten through a cursor for update; whether a row was changed.
bool rewrite_online(const char *name, bool online, DBInfo &info, bool &changed) {
  if (!get_db_info(name, info)) return false;
  if (!online && dbreg_calls.close_sessions != nullptr) dbreg_calls.close_sessions(info.db_id);
  changed = false;
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), -1, db_table(), "DB_NAME", &key, true));
  if (s->begin() && s->next()) {
    Table *t = db_table();
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_bool(rec, t, "ONLINE", online ? 1 : 0);
    s->update(rec);
    changed = true;
  }
  return true;
}

}  // namespace dbreg_impl

using namespace dbreg_impl;

// Contract: "DEFAULT" (any case) or null take the parameters; the names
// written are checked so that every stored row can be read back: an
// unknown character set raises 860, an unknown time zone 155; empty texts
// are stored as they are. The row goes in with the caller's transaction.
int reg_database(int db_id, const char *name, int owner_id, char *charset, const char *time_zone,
                 const char *comments, int max_user_num, int max_dbc_num, int max_size, int max_tab_num,
                 int max_view_num, int max_seq_num, int max_trig_num, int max_proc_num, int max_pack_num,
                 int max_udt_num, int max_job_num, bool enable_encry, bool enable_policy, bool enable_audit,
                 unsigned char sto_zone, int encry_id) {
  const char *cs = is_default(charset) ? def_charset : charset;
  const char *tz = is_default(time_zone) ? def_timezone : time_zone;
  if (cs != nullptr && cs[0] && load_charset(cs) == nullptr) zp_raise(ZP_ERROR, ERR_CHARSET_UNKNOWN, cs);
  if (tz != nullptr && tz[0] && !check_timez(tz)) zp_raise(ZP_ERROR, ERR_TIME_ERR, tz);
  Table *t = db_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_oid(rec, t, "DB_ID", db_id);
  set_field_str(rec, t, "DB_NAME", name);
  set_field_oid(rec, t, "USER_ID", owner_id);
  set_field_str(rec, t, "CHAR_SET", cs != nullptr ? cs : "");
  set_field_str(rec, t, "TIME_ZONE", tz != nullptr ? tz : "");
  const struct {
    const char *col;
    int v;
  } limits[] = {{"MAX_USER_NUM", max_user_num}, {"MAX_DBC_NUM", max_dbc_num},   {"MAX_SIZE", max_size},
                {"MAX_TAB_NUM", max_tab_num},   {"MAX_VIEW_NUM", max_view_num}, {"MAX_SEQ_NUM", max_seq_num},
                {"MAX_TRIG_NUM", max_trig_num}, {"MAX_PROC_NUM", max_proc_num}, {"MAX_PACK_NUM", max_pack_num},
                {"MAX_UDT_NUM", max_udt_num},   {"MAX_JOB_NUM", max_job_num}};
  for (const auto &l : limits) set_field_i4(rec, t, l.col, l.v);
  set_field_i4(rec, t, "MAX_PACK_ID", 1024);
  set_field_i4(rec, t, "MAX_OBJ_ID", 0x100000);
  set_field_i4(rec, t, "MAX_USER_ID", 1);
  set_field_bool(rec, t, "ENABLE_ENCRY", enable_encry ? 1 : 0);
  set_field_bool(rec, t, "ENABLE_POLICY", enable_policy ? 1 : 0);
  set_field_bool(rec, t, "ENABLE_AUDIT", enable_audit ? 1 : 0);
  if (comments != nullptr && comments[0]) set_field_dbstr(rec, t, "COMMENTS", comments);
  int64_t now = sys_time_us;
  set_field_i8(rec, t, "CREATE_TIME", now);
  set_field_i8(rec, t, "MODIFY_TIME", now);
  set_field_bool(rec, t, "ONLINE", 1);
  set_field_bool(rec, t, "DROPED", 0);
  set_field_i4(rec, t, "ENCRY_ID", encry_id);
  set_field_i4(rec, t, "STO_ZONE", sto_zone);
  insert_table_row(t, rec, 0);
  return 1;
}

bool get_db_info(const char *name, DBInfo &info) {
  if (name == nullptr) return false;
  return load_info(name, 0, info);
}

bool get_db_info(int db_id, DBInfo &info) { return load_info(nullptr, db_id, info); }

const CharSet *get_db_charset(int db_id) {
  DBInfo info{};
  if (!get_db_info(db_id, info)) return nullptr;
  return info.charset;
}

bool set_database_online(const char *name, bool online) {
  DBInfo info{};
  bool changed = false;
  if (!rewrite_online(name, online, info, changed)) return false;
  int db = info.db_id;
  if (dbreg_calls.close_sessions != nullptr) dbreg_calls.close_sessions(db);
  cache_del_dbinfo(db);
  cache_remove_all_auths(db);
  cache_remove_db_audit(db);
  close_all_objs(db);
  return changed;
}

bool set_db_online_alter(const char *name, bool online) {
  DBInfo info{};
  bool changed = false;
  if (!rewrite_online(name, online, info, changed)) return false;
  if (dbreg_calls.close_sessions != nullptr) dbreg_calls.close_sessions(info.db_id);
  cache_del_dbinfo(info.db_id);
  return changed;
}

// Contract, in this order and in the caller's transaction (nothing is
// undone here when a step raises): the drop announced to the listeners,
// the objects, the users, roles, grants and audit definitions, the schemas
// (cache and rows), the non-system jobs and the recycle bin, the links,
// and last the SYS_DATABASES row.
bool drop_database(int db_id) {
  ddl_notify(db_id, 0, 7, 0, nullptr);
  drop_all_objs(db_id);
  drop_all_auths(db_id);
  drop_all_audits(db_id);
  cache_rmv_db_schemas(db_id);
  drop_all_schemas(db_id);
  drop_all_job(db_id);
  drop_db_recycle_objs(db_id);
  drop_all_db_link(db_id);
  {
    CScanHold s(cscan_new(curr_mem(), db_id, db_table(), nullptr, nullptr, true));
    if (s->begin() && s->next()) s->remove();
  }
  // The notice reaches other nodes only: this node's record goes here, so
  // that a later look-up does not find the dropped database in the cache.
  cache_del_dbinfo(db_id);
  return true;
}
