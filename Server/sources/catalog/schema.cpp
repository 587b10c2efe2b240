// Schema ids and names, synonyms and triggers by name. Schemas and
// synonyms go through their caches, which a miss fills from the system
// tables.
#include "catalog/schema.h"

#include <pthread.h>

#include <cstring>
#include <utility>
#include <vector>

#include "catalog/cata_dbcache.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_oid.h"
#include "catalog/cata_reg.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/sto_zone.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/guard.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "txn/transctl.h"

namespace {

// Schema prefixes must be shorter than this many bytes.
constexpr int kSchemaNameLimit = 128;

// A copy in cata_mem of a text read into the current context, which is freed.
char *to_cata_mem(char *s) {
  if (s == nullptr) return nullptr;
  char *c = mc_strdup(&cata_mem.head, s);
  mc_free(s);
  return c;
}

}  // namespace

// Contract: the schema cache, else the SYS_SCHEMAS row of the name (letter
// case ignored, as for every character key of SYS_SCHEMAS and SYS_USERS),
// which enters the cache; else the first user (not role) of that name in
// SYS_USERS; else 0.
int get_schema_id(int db, const char *name) {
  if (name == nullptr) return 0;
  if (int id = cache_get_schema_id(db, name); id != 0) return id;
  int id = 0;
  if (load_schema(db, name, 0, &id)) return id;
  ZPVar key = cata_str_key(name);
  CScanHold u(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
  if (!u->begin()) return 0;
  while (u->next())
    if (!get_field_bool(u.get(), "IS_ROLE")) return get_field_i4(u.get(), "USER_ID");
  return 0;
}

char *get_schema_name(int32_t db, int32_t schema_id) {
  if (char *n = cache_get_schema_name(db, schema_id)) return n;
  if (!load_schema(db, nullptr, schema_id)) return nullptr;
  if (char *n = cache_get_schema_name(db, schema_id)) return n;
  // The row exists but another entry holds its name in the cache.
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), "SCHEMA_ID", &key, false));
  if (!s->begin() || !s->next()) return nullptr;
  return get_field_str(s.get(), "SCHEMA_NAME");
}

bool schema_exists(int db, int schema_id) {
  if (cache_get_schema_owner(db, schema_id) != 0) return true;
  return load_schema(db, nullptr, schema_id);
}

int get_schema_owner(int db, int schema_id) {
  if (int owner = cache_get_schema_owner(db, schema_id); owner != 0) return owner;
  int owner = 0;
  if (!load_schema(db, nullptr, schema_id, nullptr, &owner)) return 0;
  return owner;
}

bool split_schema_prefix(int db, const char *&name, int &schema) {
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr) return true;
  int len = static_cast<int>(dot - name);
  check_ident_length_func(2, kSchemaNameLimit, len);
  char prefix[kSchemaNameLimit];
  std::memcpy(prefix, name, static_cast<size_t>(len));
  prefix[len] = 0;
  int id = get_schema_id(db, prefix);
  if (id == 0) return false;
  schema = id;
  name = dot + 1;
  return true;
}

// Contract: the synonym cache first; on a miss, while synonym look-up is
// enabled, the SYS_SYNONYMS row of the name in the schema, which becomes a
// cached synonym record (from cata_mem). A synonym without a target name
// counts as none.
char *get_synonym(int db, int schema, const char *name, int &targ_schema) {
  if (name == nullptr) return nullptr;
  if (schema < 0) schema = curr_thd()->schema_id;
  if (char *t = cache_get_synonym(db, schema, name, targ_schema)) return t;
  if (!enable_find_synonym) return nullptr;

  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SYNONYMS), "SYNO_NAME", &key, false));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin() || !s->next()) return nullptr;

  auto *syn = static_cast<SynonymRec *>(mc_alloc0(&cata_mem.head, sizeof(SynonymRec)));
  syn->obj_id = get_field_i4(s.get(), "SYNO_ID");
  syn->db_id = db;
  syn->schema_id = schema;
  syn->owner_id = get_field_i4(s.get(), "USER_ID");
  syn->obj_type = get_field_bool(s.get(), "IS_PUBLIC") ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM;
  syn->is_sys = get_field_bool(s.get(), "IS_SYS");
  syn->targ_schema_id = get_field_i4(s.get(), "TARG_SCHE_ID");
  syn->name = to_cata_mem(get_field_str(s.get(), "SYNO_NAME"));
  syn->targ_name = to_cata_mem(get_field_str(s.get(), "TARG_NAME"));
  cache_add_synonym(db, schema, name, syn);
  if (syn->targ_name == nullptr) return nullptr;
  targ_schema = syn->targ_schema_id;
  return mc_strdup(curr_mem(), syn->targ_name);
}

void close_synonym(int db, int syn_id) {
  SynonymRec *syn = cache_remove_synonym(db, syn_id);
  if (syn == nullptr) return;
  mc_free(syn->name);
  mc_free(syn->targ_name);
  mc_free(syn);
}

// Contract: the type-11 rows of SYS_OBJECTS with the name in the schema
// (after a schema prefix, as in name resolution); the last one the cursor
// returns wins. Schema 0 or negative is the session's current schema.
ObjInfo get_trig_obj_info(int db, int schema, const char *name) {
  ObjInfo r{};
  if (name == nullptr) return r;
  if (schema <= 0) schema = curr_thd()->schema_id;
  if (!split_schema_prefix(db, name, schema)) return r;
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_OBJECTS), "OBJ_NAME", &key, false));
  ZPVar sk = cata_int_key(schema);
  s->add_key("SCHEMA_ID", &sk);
  if (!s->begin()) return r;
  while (s->next()) {
    if (get_field_i4(s.get(), "OBJ_TYPE") != OBJ_TRIGGER) continue;
    obj_info_of_row(s.get(), r);
  }
  if (r.obj_type != 0) r.name = mc_strdup(curr_mem(), name);
  return r;
}

namespace schema_impl {

// The rollback record of a schema cache change: the entries of the schema
// id are dropped, and a later look-up reads the restored row again.
struct SchemaUndo {
  int32_t db;
  int32_t schema_id;
};

void drop_cached_schema(void *arg, bool) {
  auto *u = static_cast<SchemaUndo *>(arg);
  cache_del_schema(u->db, u->schema_id);
}

// Registers drop_cached_schema for (db, schema_id) with the current
// transaction's abort (commit false) or commit hooks; nothing outside a
// transaction.
void on_schema_end(int db, int schema_id, bool commit) {
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr) return;
  SchemaUndo *u;
  {
    MutexGuard g(trans_op_mutex(c));
    u = static_cast<SchemaUndo *>(mc_alloc(&c->trans_mem.head, sizeof(SchemaUndo)));
  }
  u->db = db;
  u->schema_id = schema_id;
  if (commit)
    on_trans_commit(drop_cached_schema, u);
  else
    on_trans_abort(drop_cached_schema, u);
}

// Serialises the look-and-add of schema cache entries: two sessions that
// miss the same schema at once would otherwise both add it, and a later
// removal would take out only the newer entry.
pthread_mutex_t schema_add_mutex = PTHREAD_MUTEX_INITIALIZER;

// A cache record of a schema (from cata_mem), added under its own name;
// false (record freed) when the name is cached already.
bool add_cached_schema(int db, int schema_id, int owner, const char *name, bool reg_modify) {
  auto *rec = static_cast<Schema *>(mc_alloc0(&cata_mem.head, sizeof(Schema)));
  rec->db_id = db;
  rec->schema_id = schema_id;
  rec->owner_id = owner;
  rec->reg_modify = reg_modify;
  std::strncpy(rec->name, name, sizeof(rec->name) - 1);
  {
    MutexGuard g(&schema_add_mutex);
    if (cache_add_schema(db, rec->name, rec)) return true;
  }
  mc_free(rec);
  return false;
}

}  // namespace schema_impl

void schema_cache_undo_on_abort(int db, int schema_id) { schema_impl::on_schema_end(db, schema_id, false); }
void schema_cache_drop_on_commit(int db, int schema_id) { schema_impl::on_schema_end(db, schema_id, true); }

void create_schema(int db, int schema_id, const char *name, int owner, bool is_sys) {
  Table *t = cata_sys_table(SYSTAB_SCHEMAS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema_id);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_str(r, t, "SCHEMA_NAME", name);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_i4(r, t, "STO_ZONE", 0);
  insert_table_row(t, r, 0);
}

// Contract: 103 for a null name before anything else; the database catalog
// lock (exclusive, to the end of the transaction); the id; the row
// (COMMENTS only when not empty); the cache entry with an abort hook that
// drops it again.
int create_schema(int db, const char *name, int owner, bool owner_id_as_id, bool is_sys, const char *comment,
                  int zone) {
  if (name == nullptr) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(103));
  glock(db_open_lock_id(db), LOCK_X, -1);
  const int schema_id = owner_id_as_id ? owner : alloc_uid(db);
  Table *t = cata_sys_table(SYSTAB_SCHEMAS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "SCHEMA_ID", schema_id);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_str(r, t, "SCHEMA_NAME", name);
  if (comment != nullptr && comment[0] != 0) set_field_str(r, t, "COMMENTS", comment);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_i4(r, t, "STO_ZONE", zone);
  insert_table_row(t, r, 0);
  cache_del_schema(db, schema_id);
  schema_impl::add_cached_schema(db, schema_id, owner, name, false);
  schema_cache_undo_on_abort(db, schema_id);
  return schema_id;
}

// Contract: the row by name (letter case ignored) or by id; a row found
// enters the cache unless its name is cached already. A writing transaction
// may read its own uncommitted row, so then the entry is dropped again
// should the transaction roll back.
bool load_schema(int db, const char *name, int schema_id, int *found_id, int *owner) {
  ZPVar key = name ? cata_str_key(name) : cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), name ? "SCHEMA_NAME" : "SCHEMA_ID", &key,
                        false));
  if (!s->begin() || !s->next()) return false;
  const int id = get_field_i4(s.get(), "SCHEMA_ID");
  const int own = get_field_i4(s.get(), "USER_ID");
  if (found_id) *found_id = id;
  if (owner) *owner = own;
  char *row_name = get_field_str(s.get(), "SCHEMA_NAME");
  if (row_name != nullptr) {
    if (schema_impl::add_cached_schema(db, id, own, row_name, get_field_bool(s.get(), "REG_MODIFY"))) {
      TransCtl *c = curr_thd()->curr_trans;
      if (c != nullptr && c->active && !c->read_only) schema_cache_undo_on_abort(db, id);
    }
    mc_free(row_name);
  }
  return true;
}

// Contract: every SYS_SCHEMAS row of the id gets the new name; the cache
// is the caller's (the rename handler drops and reloads it).
void alter_schema_name(int db, int schema_id, const char *new_name) {
  Table *t = cata_sys_table(SYSTAB_SCHEMAS);
  ZPVar key = cata_int_key(schema_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "SCHEMA_ID", &key, true));
  if (!s->begin()) return;
  while (s->next()) {
    SysRowRec r(t);
    set_field_str(r.get(), t, "SCHEMA_NAME", new_name);
    r.update(s.get());
  }
}

namespace schema_impl {

// The row of each kind that loads the object's definition (and its owner)
// besides SYS_OBJECTS: table name and id column.
struct OwnerRow {
  int obj_type;
  const char *table;
  const char *id_col;
};
constexpr OwnerRow kOwnerRows[] = {
    {OBJ_TABLE, "SYS_TABLES", "TABLE_ID"},
    {OBJ_VIEW, "SYS_VIEWS", "VIEW_ID"},
    {OBJ_SEQUENCE, "SYS_SEQUENCES", "SEQ_ID"},
    {OBJ_PROCEDURE, "SYS_PROCEDURES", "PROC_ID"},
};

void set_owner_rows(int db, const char *table, const char *id_col, int obj_id, int user_id) {
  Table *t = get_sys_table(0, table);
  if (t == nullptr) return;
  ZPVar key = cata_int_key(obj_id);
  CScanHold s(cscan_new(curr_mem(), db, t, id_col, &key, true));
  if (!s->begin()) return;
  while (s->next()) {
    SysRowRec r(t);
    set_field_i4(r.get(), t, "USER_ID", user_id);
    r.update(s.get());
  }
}

// The cached objects whose owner changes when the transaction commits.
struct OwnerChange {
  int32_t db;
  int32_t owner;
  int32_t n;
  int32_t ids[1];
};

void apply_owner_change(void *arg, bool) {
  auto *c = static_cast<OwnerChange *>(arg);
  for (int i = 0; i < c->n; i++)
    if (ZPDBObj *o = cache_get_obj(c->db, c->ids[i])) o->owner_id = c->owner;
}

}  // namespace schema_impl

// Contract: every SYS_OBJECTS row of the schema gets the owner, and so do
// the rows the kinds load their definitions from (tables, views, sequences,
// procedures), so that a reload keeps the new owner; the cached objects
// take it when the transaction commits.
void chg_schema_objs_owner(int db, int schema_id, int user_id) {
  using namespace schema_impl;
  std::vector<std::pair<int, int>> objs;  // id, kind
  {
    Table *t = cata_sys_table(SYSTAB_OBJECTS);
    ZPVar key = cata_int_key(schema_id);
    CScanHold s(cscan_new(curr_mem(), db, t, "SCHEMA_ID", &key, true));
    if (!s->begin()) return;
    while (s->next()) {
      objs.emplace_back(get_field_i4(s.get(), "OBJ_ID"), get_field_i4(s.get(), "OBJ_TYPE"));
      SysRowRec r(t);
      set_field_i4(r.get(), t, "USER_ID", user_id);
      r.update(s.get());
    }
  }
  for (const auto &[id, kind] : objs)
    for (const OwnerRow &row : kOwnerRows)
      if (row.obj_type == kind) set_owner_rows(db, row.table, row.id_col, id, user_id);
  TransCtl *c = curr_thd()->curr_trans;
  if (c == nullptr || objs.empty()) return;
  OwnerChange *ch;
  {
    MutexGuard g(trans_op_mutex(c));
    ch = static_cast<OwnerChange *>(
        mc_alloc(&c->trans_mem.head, sizeof(OwnerChange) + sizeof(int32_t) * objs.size()));
  }
  ch->db = db;
  ch->owner = user_id;
  ch->n = static_cast<int32_t>(objs.size());
  for (size_t i = 0; i < objs.size(); i++) ch->ids[i] = objs[i].first;
  on_trans_commit(apply_owner_change, ch);
}

void drop_all_schemas(int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) s->remove();
}

// Contract: 0 for a null name; 1358 while storage zones are off; the zone
// of the zone table, else of its SYS_STO_ZONES row (a node that did not load
// the table); 1352 for an unknown zone; else the zone's number.
int check_zone_exist(const char *zone_name) {
  if (zone_name == nullptr) return 0;
  if (!zone_enable) zp_raise(ZP_ERROR, ERR_STO_ZONE_23014);
  if (StorageZone *z = get_sto_zone(zone_name)) return z->zone_no;
  int no = 0;
  if (!find_sto_zone_row(zone_name, &no, nullptr)) zp_raise(ZP_ERROR, ERR_STO_ZONE_23008, zone_name);
  return no;
}
