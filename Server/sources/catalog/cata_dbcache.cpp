// Databases and schemas in the catalog cache.
#include "catalog/cata_dbcache.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/listener_iface.h"
#include "catalog/systab_cols.h"
#include "frame/memctx.h"

namespace dbcache_impl {

// Database keys: "T1|name||" and "T01|0|??|id".
struct DbNameKey : CataKey {
  explicit DbNameKey(const char *name) : CataKey("T1") { this->name(name).raw("").raw(""); }
};
struct DbIdKey : CataKey {
  explicit DbIdKey(int db) : CataKey("T01") { raw("0").raw("??").id(db); }
};
// Schema keys: "T2|db|name|" and "T02|db|??|id".
struct SchNameKey : CataKey {
  SchNameKey(int db, const char *name) : CataKey("T2") { id(db).name(name).raw(""); }
};
struct SchIdKey : CataKey {
  SchIdKey(int db, int schema_id) : CataKey("T02") { id(db).raw("??").id(schema_id); }
};

template <class T, class F>
bool with(const char *key, bool exclusive, F fn) {
  struct Call {
    static void run(void *v, void *a) { (*static_cast<F *>(a))(static_cast<T *>(v)); }
  };
  return cata_hash_with(key, exclusive, &Call::run, &fn);
}

}  // namespace dbcache_impl

using namespace dbcache_impl;

void cache_add_dbinfo(const char *name, DBInfo *info) {
  DbNameKey nk(name);
  if (cata_hash_get(nk.c_str()) == nullptr) cata_hash_add(nk.c_str(), info);
  DbIdKey ik(info->db_id);
  if (cata_hash_get(ik.c_str()) == nullptr) cata_hash_add(ik.c_str(), info);
  reg_listener(info->db_id, 0);
}

bool cache_get_dbinfo(const char *name, DBInfo &out) {
  DbNameKey k(name);
  return with<DBInfo>(k.c_str(), false, [&](DBInfo *d) { out = *d; });
}

bool cache_get_dbinfo(int db_id, DBInfo &out) {
  DbIdKey k(db_id);
  return with<DBInfo>(k.c_str(), false, [&](DBInfo *d) { out = *d; });
}

void cache_set_db_encry(int db_id, int encry_id) {
  DbIdKey k(db_id);
  with<DBInfo>(k.c_str(), true, [&](DBInfo *d) { d->encry_id = encry_id; });
}

bool cache_get_db_reg_modify(int db_id) {
  DbIdKey k(db_id);
  bool r = false;
  with<DBInfo>(k.c_str(), false, [&](DBInfo *d) { r = d->reg_modify; });
  return r;
}

void cache_set_db_reg_modify(int db_id, bool flag) {
  DbIdKey k(db_id);
  with<DBInfo>(k.c_str(), true, [&](DBInfo *d) { d->reg_modify = flag; });
}

// Contract: the name key goes first and decides; the listener is withdrawn
// and the id key of the record's own id removed with it.
void cache_del_dbinfo(const char *name) {
  DbNameKey nk(name);
  auto *d = static_cast<DBInfo *>(cata_hash_remove(nk.c_str()));
  if (d == nullptr) return;
  unreg_listener(d->db_id, 0);
  DbIdKey ik(d->db_id);
  cata_hash_remove(ik.c_str());
  mc_free(d);
}

// Contract: the id key goes first and decides; the name key of the
// record's own name goes with it; the listener registration stays.
void cache_del_dbinfo(int db_id) {
  DbIdKey ik(db_id);
  auto *d = static_cast<DBInfo *>(cata_hash_remove(ik.c_str()));
  if (d == nullptr) return;
  DbNameKey nk(d->name);
  cata_hash_remove(nk.c_str());
  mc_free(d);
}

bool cache_add_schema(int db, const char *name, Schema *schema) {
  SchNameKey nk(db, name);
  if (cata_hash_get(nk.c_str()) != nullptr) return false;
  cata_hash_add(nk.c_str(), schema);
  SchIdKey ik(db, schema->schema_id);
  if (cata_hash_get(ik.c_str()) == nullptr) cata_hash_add(ik.c_str(), schema);
  reg_listener(db, schema->schema_id);
  return true;
}

int cache_get_schema_id(int db, const char *name) {
  SchNameKey k(db, name);
  int r = 0;
  with<Schema>(k.c_str(), false, [&](Schema *s) { r = s->schema_id; });
  return r;
}

char *cache_get_schema_name(int db, int schema_id) {
  SchIdKey k(db, schema_id);
  char *r = nullptr;
  MemCtx *mem = curr_mem();
  with<Schema>(k.c_str(), false, [&](Schema *s) { r = mc_strdup(mem, s->name); });
  return r;
}

int cache_get_schema_owner(int db, int schema_id) {
  SchIdKey k(db, schema_id);
  int r = 0;
  with<Schema>(k.c_str(), false, [&](Schema *s) { r = s->owner_id; });
  return r;
}

void cache_set_schema_reg_modify(int db, int schema_id, bool flag) {
  SchIdKey k(db, schema_id);
  with<Schema>(k.c_str(), true, [&](Schema *s) { s->reg_modify = flag; });
}

bool cache_get_schema_reg_modify(int db, int schema_id) {
  SchIdKey k(db, schema_id);
  bool r = false;
  with<Schema>(k.c_str(), false, [&](Schema *s) { r = s->reg_modify; });
  return r;
}

// Contract: the name key decides; the listener is withdrawn with the ids
// the record holds, the id key is built from db and the record's id.
void cache_del_schema(int db, const char *name) {
  SchNameKey nk(db, name);
  auto *s = static_cast<Schema *>(cata_hash_remove(nk.c_str()));
  if (s == nullptr) return;
  unreg_listener(s->db_id, s->schema_id);
  SchIdKey ik(db, s->schema_id);
  cata_hash_remove(ik.c_str());
  mc_free(s);
}

// Contract: the id key decides; the name key built from db and the
// record's name goes with it; the listener registration stays.
void cache_del_schema(int db, int schema_id) {
  SchIdKey ik(db, schema_id);
  auto *s = static_cast<Schema *>(cata_hash_remove(ik.c_str()));
  if (s == nullptr) return;
  SchNameKey nk(db, s->name);
  cata_hash_remove(nk.c_str());
  mc_free(s);
}

// The cache cannot be walked by database, so the schemas are those the
// database's SYS_SCHEMAS rows name.
void cache_rmv_db_schemas(int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), nullptr, nullptr, false));
  if (!s->begin()) return;
  while (s->next()) cache_del_schema(db, get_field_i4(s.get(), "SCHEMA_ID"));
}
