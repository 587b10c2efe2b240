// Databases and schemas in the catalog cache: the records of online
// databases (DBInfo) and the schemas of each database, found by name or by
// id without a catalog read. An added record belongs to the cache, which
// hands out copies or single fields and frees it when it is removed.
#pragma once

#include <cstdint>

struct DBInfo;

// A cached schema.
struct Schema {
  int32_t db_id;
  int32_t owner_id;
  int32_t schema_id;
  char name[129];
  bool reg_modify;
};

// Caches info (from cata_mem) under its name and id keys, each only when
// missing, and registers this node as a listener of (db, 0).
void cache_add_dbinfo(const char *name, DBInfo *info);
bool cache_get_dbinfo(const char *name, DBInfo &out);
bool cache_get_dbinfo(int db_id, DBInfo &out);
void cache_set_db_encry(int db_id, int encry_id);
bool cache_get_db_reg_modify(int db_id);
void cache_set_db_reg_modify(int db_id, bool flag);
// Removes and frees the record; by name also withdraws the listener.
void cache_del_dbinfo(const char *name);
void cache_del_dbinfo(int db_id);

// Caches schema (from cata_mem); false, nothing changed, when the name is
// cached already.
bool cache_add_schema(int db, const char *name, Schema *schema);
int cache_get_schema_id(int db, const char *name);
// A copy of the name in the current memory context, null when not cached.
char *cache_get_schema_name(int db, int schema_id);
int cache_get_schema_owner(int db, int schema_id);
void cache_set_schema_reg_modify(int db, int schema_id, bool flag);
bool cache_get_schema_reg_modify(int db, int schema_id);
void cache_del_schema(int db, const char *name);
void cache_del_schema(int db, int schema_id);
// Drops every cached schema of the database (those of its SYS_SCHEMAS rows).
void cache_rmv_db_schemas(int db);
