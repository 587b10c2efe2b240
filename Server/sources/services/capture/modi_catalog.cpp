// Modify sources, subscribers, log file numbers and stream positions; see
// modi_catalog.h.
#include "services/capture/modi_catalog.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "services/capture/modi_msg.h"
#include "services/capture/modi_send.h"
#include "storage/record.h"
#include "txn/autonomous.h"
#include "txn/glock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

namespace mcat {

Table *logs_table() { return get_sys_table(0, "SYS_MODIFY_LOGS"); }
Table *streams_table() { return get_sys_table(0, "SYS_STREAMS"); }
Table *subs_table() { return get_sys_table(0, "SYS_SUBSCRIBERS"); }

// The cursor of a modify log's row: the database key is added for database
// 0 too, so that the rows of a shared partition log and of database logs
// never stand for each other.
CScan *log_row(int db, int parti, bool for_update) {
  ZPVar p = cata_int_key(parti);
  CScan *c = cscan_new(curr_mem(), db, logs_table(), "PARTI_NO", &p, for_update);
  if (db <= 0) {
    ZPVar d = cata_int_key(db);
    c->add_key("DB_ID", &d);
  }
  return c;
}

CScan *stream_row(int subs, int parti, bool for_update) {
  ZPVar s = cata_int_key(subs);
  CScan *c = cscan_new(curr_mem(), curr_thd()->db_id, streams_table(), "SUBS_ID", &s, for_update);
  ZPVar p = cata_int_key(parti);
  c->add_key("PARTI_NO", &p);
  return c;
}

// Contract: refused in a trigger (1273); the thread's open transaction is
// committed, the change runs and commits in a transaction of its own, and a
// transaction is begun again when one was open. A failure rolls the own
// transaction back and raises again, a transaction begun again as before.
template <class F>
void in_own_cata_trans(F f) {
  Thd *t = curr_thd();
  if (t->trig_depth > 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  t->err_level = t->err_no = 0;
  const bool was_active = t->curr_trans != nullptr && t->curr_trans->active;
  tx_model->commit_trans(t->curr_trans);
  tx_model->begin_trans(false);
  try {
    f();
    tx_model->commit_trans(t->curr_trans);
  } catch (ZPEx &) {
    ThdErrSave failed(t);
    try {
      tx_model->abort_trans(t->curr_trans);
    } catch (ZPEx &) {
    }
    if (was_active) tx_model->begin_trans(false);
    failed.restore(t);
    zp_raise0();
  }
  if (was_active) tx_model->begin_trans(false);
}

int log_fn(int db, int parti, const char *col) {
  CScanHold c(log_row(db, parti, false));
  if (!c->begin() || !c->next()) return 0;
  return get_field_i4(c.get(), col);
}

// Sets the capture bits of the open tables that match (schema -1: every
// schema of the database; table -1: every table; system tables never) and
// gives a newly captured table its capture key.
void set_open_table_bits(int db, int schema, int table, uint8_t bit, bool on) {
  std::vector<Table *> keyless;
  {
    MutexGuard g(&tables_lock);
    if (Table *first = opened_tables) {
      Table *t = first;
      do {
        if (!t->is_sys && t->db_id == db && (schema < 0 || t->schema_id == schema) && (table < 0 || t->obj_id == table)) {
          const uint8_t f = on ? static_cast<uint8_t>(t->modi_flags | bit) : static_cast<uint8_t>(t->modi_flags & ~bit);
          __atomic_store_n(&t->modi_flags, f, __ATOMIC_RELEASE);
          if (f != 0 && t->modi_key_num == 0 && t->temp_type == 0) keyless.push_back(t);
        }
        t = t->open_next;
      } while (t != nullptr && t != first);
    }
  }
  for (Table *t : keyless) build_modify_key(t, false);
}

bool null_arg(SysFuncArgs *a, int i) { return i >= a->argc || var_is_null(&a->args[i]); }

// A text argument in UTF-8, NUL-terminated in the current context; null for
// NULL.
char *utf8_arg(SysFuncArgs *a, int i) {
  if (null_arg(a, i)) return nullptr;
  const ZPVar *v = &a->args[i];
  Thd *t = curr_thd();
  const CharSet *cs = t->sess_cset ? t->sess_cset : &zp_charset_utf8_general_ci;
  char *copy = static_cast<char *>(mc_alloc0(curr_mem(), v->len + 2));
  std::memcpy(copy, var_data(v), v->len);
  if (cs == &zp_charset_utf8_general_ci) return copy;
  return strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, copy, static_cast<int>(v->len), nullptr);
}

// A name cut to its first 127 bytes when it is 128 bytes or longer.
char *cut_name(char *s) {
  if (s != nullptr && std::strlen(s) >= 128) s[127] = 0;
  return s;
}

void check_source_auth() {
  Thd *t = curr_thd();
  if (!sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 13, 10)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

// The scope of a modify-source call: the database (schema NULL or '*...'),
// a schema (table NULL or '*...') or one table.
struct SourceScope {
  int kind = 0;  // 0 database, 1 schema, 2 table
  int schema = 0;
  int table = 0;
};

SourceScope find_scope(const char *schema, const char *table) {
  if (schema != nullptr && std::strlen(schema) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  if (table != nullptr && std::strlen(table) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  SourceScope s;
  const int db = curr_thd()->db_id;
  if (schema == nullptr || schema[0] == '*') return s;
  s.schema = get_schema_id(db, schema);
  if (s.schema <= 0) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, schema);
  s.kind = 1;
  if (table == nullptr || table[0] == '*') return s;
  ObjInfo info = get_obj_info_nosyo(db, s.schema, table);
  if (info.obj_type != OBJ_TABLE) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, table);
  s.kind = 2;
  s.table = info.obj_id;
  return s;
}

// The REG_MODIFY of the scope's row: its old value; the row gets flag
// unless only_if_clear finds it set already.
bool set_reg_modify(const SourceScope &s, bool flag, bool only_if_clear) {
  const int db = curr_thd()->db_id;
  Table *t;
  CScan *c;
  if (s.kind == 0) {
    t = get_sys_table(0, "SYS_DATABASES");
    c = cscan_new(curr_mem(), db, t, nullptr, nullptr, true);
  } else if (s.kind == 1) {
    t = get_sys_table(0, "SYS_SCHEMAS");
    ZPVar k = cata_int_key(s.schema);
    c = cscan_new(curr_mem(), db, t, "SCHEMA_ID", &k, true);
  } else {
    t = get_sys_table(0, "SYS_TABLES");
    ZPVar k = cata_int_key(s.table);
    c = cscan_new(curr_mem(), db, t, "TABLE_ID", &k, true);
  }
  CScanHold h(c);
  if (!c->begin() || !c->next()) {
    if (s.kind == 1) zp_raise(ZP_ERROR, SCHEMA_NOT_EXIST, "");
    zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "");
  }
  const bool old = get_field_bool(c, "REG_MODIFY");
  if (old && only_if_clear) return true;
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_bool(rec, t, "REG_MODIFY", flag ? 1 : 0);
  c->update(rec);
  return old;
}

// The "load meta" definition record of every table of the scope.
void ship_scope_tables(const SourceScope &s) {
  const int db = curr_thd()->db_id;
  Table *st = get_sys_table(0, "SYS_TABLES");
  std::vector<std::pair<int, int>> ids;
  {
    CScan *c;
    if (s.kind == 2) {
      ZPVar k = cata_int_key(s.table);
      c = cscan_new(curr_mem(), db, st, "TABLE_ID", &k, false);
    } else if (s.kind == 1) {
      ZPVar k = cata_int_key(s.schema);
      c = cscan_new(curr_mem(), db, st, "SCHEMA_ID", &k, false);
    } else {
      c = cscan_new(curr_mem(), db, st, nullptr, nullptr, false);
    }
    CScanHold h(c);
    if (c->begin())
      while (c->next()) {
        if (get_field_i4(c, "TEMP_TYPE") != 0 || get_field_bool(c, "IS_SYS")) continue;
        ids.push_back({get_field_oid(c, "SCHEMA_ID"), get_field_oid(c, "TABLE_ID")});
      }
  }
  for (const auto &[schema, id] : ids) {
    Table *t = open_table(db, id, LOCK_IS);
    if (t == nullptr) continue;
    modi_send_ddl(MODI_CREATE, db, schema, OBJ_TABLE, id, "load meta", t, true);
  }
}

// The notice that undoes another: 14 and 15, 16 and 17, 18 and 19.
int opposite_notice(int kind) { return kind % 2 == 0 ? kind + 1 : kind - 1; }

// A notice packed into a hook's argument: kind, database and object.
void *pack_notice(int db, int obj, int kind) {
  return reinterpret_cast<void *>((static_cast<uintptr_t>(kind) << 56) |
                                  (static_cast<uintptr_t>(static_cast<uint32_t>(db) & 0xFFFFFF) << 32) |
                                  static_cast<uint32_t>(obj));
}

void undo_notice(void *arg, bool) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(arg);
  apply_modi_notice(static_cast<int>((v >> 32) & 0xFFFFFF), static_cast<int32_t>(v & 0xFFFFFFFF),
                    static_cast<int>(v >> 56));
}

// Contract: the notice applies at once (the statement's own later changes
// are captured as registered); when the statement or the transaction that
// changed REG_MODIFY fails or rolls back, the opposite notice puts the
// cached flags and the open tables' bits back with the row.
void notify_scope(const SourceScope &s, bool on) {
  const int db = curr_thd()->db_id;
  const int obj = s.kind == 0 ? 0 : (s.kind == 1 ? s.schema : s.table);
  const int kind = (s.kind == 0 ? 14 : (s.kind == 1 ? 16 : 18)) + (on ? 0 : 1);
  apply_modi_notice(db, obj, kind);
  if (curr_thd()->curr_trans == nullptr) return;
  void *undo = pack_notice(db, obj, opposite_notice(kind));
  on_cmd_err(undo_notice, undo);
  on_trans_abort(undo_notice, undo);
}

// The user id of a subscriber call's user argument (158 when unknown).
int subs_user(const char *user) {
  const int id = cat_user_id(curr_thd()->db_id, user);
  if (id <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, user);
  return id;
}

CScan *subs_row(int user, const char *name, bool for_update) {
  ZPVar u = cata_int_key(user);
  CScan *c = cscan_new(curr_mem(), curr_thd()->db_id, subs_table(), "USER_ID", &u, for_update);
  ZPVar n = cata_str_key(name);
  c->add_key("SUBS_NAME", &n);
  return c;
}

// Another user's subscriber only with the modify-source privilege, or by
// user 1.
void check_subs_auth(int user) {
  Thd *t = curr_thd();
  if (user == t->user_id || t->user_id == 1) return;
  check_source_auth();
}

}  // namespace mcat
using namespace mcat;

// ---- positions ---------------------------------------------------------------------

int get_modify_log_min_fn(int db, int parti) { return log_fn(db, parti, "MIN_FILE_NO"); }
int get_modify_log_max_fn(int db, int parti) { return log_fn(db, parti, "MAX_FILE_NO"); }

void set_modify_log_max_fn(int db, int parti, int fno) {
  in_own_cata_trans([&] {
    Table *t = logs_table();
    CScanHold c(log_row(db, parti, true));
    Record *rec = make_record(curr_mem(), t->field_num);
    if (c->begin() && c->next()) {
      set_field_i4(rec, t, "MAX_FILE_NO", fno);
      c->update(rec);
      return;
    }
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "PARTI_NO", parti);
    set_field_i4(rec, t, "MIN_FILE_NO", 0);
    set_field_i4(rec, t, "MAX_FILE_NO", 0);
    insert_table_row(t, rec, 0);
  });
}

void set_modify_log_min_fn(int db, int parti, int fno) {
  in_own_cata_trans([&] {
    Table *t = logs_table();
    CScanHold c(log_row(db, parti, true));
    if (!c->begin() || !c->next()) return;
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_i4(rec, t, "MIN_FILE_NO", fno);
    c->update(rec);
  });
}

int get_stream_pos(int subs_id, int parti, int64_t *offset) {
  *offset = 0;
  CScanHold c(stream_row(subs_id, parti, false));
  if (!c->begin() || !c->next()) return -1;
  *offset = get_field_i8(c.get(), "FILE_OFF");
  return get_field_i4(c.get(), "FILE_NO");
}

void set_stream_pos(int subs_id, int parti, int fno, int64_t offset) {
  in_own_cata_trans([&] {
    Table *t = streams_table();
    CScanHold c(stream_row(subs_id, parti, true));
    Record *rec = make_record(curr_mem(), t->field_num);
    set_field_i4(rec, t, "FILE_NO", fno);
    set_field_i4(rec, t, "PARTI_NO", parti);
    set_field_i8(rec, t, "FILE_OFF", offset);
    if (c->begin() && c->next()) {
      c->update(rec);
      return;
    }
    set_field_i4(rec, t, "DB_ID", curr_thd()->db_id);
    set_field_i4(rec, t, "SUBS_ID", subs_id);
    insert_table_row(t, rec, 0);
  });
}

// ---- sources -----------------------------------------------------------------------

void apply_modi_notice(int db, int obj_id, int kind) {
  switch (kind) {
    case 14:
    case 15:
      cache_set_db_reg_modify(db, kind == 14);
      set_open_table_bits(db, -1, -1, 4, kind == 14);
      break;
    case 16:
    case 17:
      cache_set_schema_reg_modify(db, obj_id, kind == 16);
      set_open_table_bits(db, obj_id, -1, 2, kind == 16);
      break;
    case 18:
    case 19:
      set_open_table_bits(db, -1, obj_id, 1, kind == 18);
      break;
    default:
      break;
  }
}

// Contract: privilege (168), a server node (1165), names shorter than 128
// bytes (305), the database's cluster-wide lock in X; a scope registered
// already changes and ships nothing (the lock stays to the transaction's
// end). Otherwise REG_MODIFY is set, every table of the scope ships its
// "load meta" definition, the notice is applied, and the lock goes.
void bldin_create_modify_source(SysFuncArgs *a, ZPVar *) {
  check_source_auth();
  if (modi_node_num == 0) zp_raise(ZP_ERROR, ERR_CLU_NO_GATHER);
  const char *schema = utf8_arg(a, 0);
  const char *table = utf8_arg(a, 1);
  if (schema != nullptr && std::strlen(schema) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  if (table != nullptr && std::strlen(table) >= 128) zp_raise(ZP_ERROR, NAME_TOO_LONG, 128);
  const int db = curr_thd()->db_id;
  const uint64_t lock_id = (0x12ull << 56) | static_cast<uint32_t>(db);
  glock(lock_id, LOCK_X, -1);
  const SourceScope s = find_scope(schema, table);
  if (set_reg_modify(s, true, true)) return;
  ship_scope_tables(s);
  notify_scope(s, true);
  gunlock(lock_id, LOCK_X);
}

void bldin_drop_modify_source(SysFuncArgs *a, ZPVar *) {
  check_source_auth();
  const SourceScope s = find_scope(utf8_arg(a, 0), utf8_arg(a, 1));
  set_reg_modify(s, false, false);
  notify_scope(s, false);
}

// ---- subscribers ---------------------------------------------------------------------

void bldin_create_subscriber(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1)) zp_raise(ZP_ERROR, ERR_ARG_NOT_PASSED, "subs//user");
  char *name = cut_name(utf8_arg(a, 0));
  char *user_name = cut_name(utf8_arg(a, 1));
  const int user = subs_user(user_name);
  check_subs_auth(user);
  const int db = curr_thd()->db_id;
  {
    CScanHold c(subs_row(user, name, false));
    if (c->begin() && c->next()) zp_raise(ZP_ERROR, ERR_SUBSCRIPTION_EXIST, name);
  }
  // The id comes from an autonomous transaction: the counter's row is not
  // held by the caller's transaction.
  Thd *t = curr_thd();
  int id = 0;
  {
    ThdErrSave saved(t);
    begin_autonomous_trans();
    try {
      id = alloc_oid(db);
      pop_autonomous_trans();
    } catch (ZPEx &) {
      ThdErrSave failed(t);
      try {
        tx_model->rollback_trans(t->curr_trans);
      } catch (ZPEx &) {
      }
      pop_autonomous_trans();
      failed.restore(t);
      zp_raise0();
    }
    saved.restore(t);
  }
  Table *st = subs_table();
  Record *rec = make_record(curr_mem(), st->field_num);
  set_field_i4(rec, st, "DB_ID", db);
  set_field_i4(rec, st, "USER_ID", user);
  set_field_i4(rec, st, "SUBS_ID", id);
  set_field_str(rec, st, "SUBS_NAME", name);
  insert_table_row(st, rec, 0);
}

void bldin_drop_subscriber(SysFuncArgs *a, ZPVar *) {
  if (null_arg(a, 0) || null_arg(a, 1)) zp_raise(ZP_ERROR, ERR_ARG_NOT_PASSED, "subs//user");
  char *name = cut_name(utf8_arg(a, 0));
  char *user_name = cut_name(utf8_arg(a, 1));
  const int user = subs_user(user_name);
  check_subs_auth(user);
  int id = 0;
  {
    CScanHold c(subs_row(user, name, true));
    if (!c->begin() || !c->next()) zp_raise(ZP_ERROR, ERR_SUBSCRIPTION_NO_EXIST, name);
    id = get_field_oid(c.get(), "SUBS_ID");
    c->remove();
  }
  ZPVar k = cata_int_key(id);
  CScanHold c(cscan_new(curr_mem(), curr_thd()->db_id, streams_table(), "SUBS_ID", &k, true));
  if (c->begin())
    while (c->next()) c->remove();
}

int get_subscriber_id(const char *name) {
  Thd *t = curr_thd();
  char *n = mc_strdup(curr_mem(), name);
  CScanHold c(subs_row(t->user_id, cut_name(n), false));
  if (!c->begin() || !c->next()) return 0;
  return get_field_oid(c.get(), "SUBS_ID");
}

void bldin_switch_file(SysFuncArgs *, ZPVar *) {
  Thd *t = curr_thd();
  modi_send_ddl(MODI_SWITCH, t->db_id, 0, 0, 0, t->stmt_text != nullptr ? t->stmt_text : "", nullptr, false);
}

void drop_all_modify_rows(int db) {
  for (Table *t : {logs_table(), subs_table(), streams_table()}) {
    CScanHold c(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
    if (c->begin())
      while (c->next()) c->remove();
  }
}
