// Schemas, synonyms and triggers as name resolution needs them: schema ids,
// names and owners through the schema cache (filled from SYS_SCHEMAS on a
// miss), synonym targets read from SYS_SYNONYMS through the synonym cache,
// triggers found by name in SYS_OBJECTS. The definition services keep the
// schema cache in line with the transaction: a change of this transaction
// is undone in the cache when it rolls back.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"

// The id of schema name in database db; when no schema has that name the id
// of the user of that name; 0 when neither exists.
int get_schema_id(int db, const char *name);
// A copy of the schema's name in the current memory context, or null when
// the schema does not exist.
char *get_schema_name(int32_t db, int32_t schema_id);
// A "schema.rest" name (the first "." counts): the prefix, shorter than 128
// bytes (else 305), replaces schema by its id and name moves past the dot;
// false when the prefix names no schema. A name without a dot is left as it
// is.
bool split_schema_prefix(int db, const char *&name, int &schema);
// Whether the schema exists.
bool schema_exists(int db, int schema_id);

// The target name of synonym name of the schema (negative: the session's
// current schema; 0: public synonyms) as a new string in the current memory
// context, with the target schema id stored in targ_schema; null when there
// is no such synonym (targ_schema untouched). A synonym read from
// SYS_SYNONYMS enters the synonym cache.
char *get_synonym(int db, int schema, const char *name, int &targ_schema);
// Takes the synonym out of the cache and frees it.
void close_synonym(int db, int syn_id);

// The trigger of that name (optionally "schema.name"; schema 0 or negative:
// the current schema): obj_type 11, name a copy of the searched name; all
// zero when none.
ObjInfo get_trig_obj_info(int db, int schema, const char *name);

// Writes the SYS_SCHEMAS row of a new schema in the caller's transaction
// (no lock, no cache entry: the built-in users' schemas of a new database).
void create_schema(int db, int schema_id, const char *name, int owner, bool is_sys);
// Creates a schema under the database catalog lock: a null name is 103; the
// id is the owner's with owner_id_as_id, else a new one; comment may be null
// (an empty one is stored as NULL); zone is the storage-zone number. The
// cache entry is removed again if the transaction rolls back. Returns the
// schema id.
int create_schema(int db, const char *name, int owner, bool owner_id_as_id, bool is_sys, const char *comment,
                  int zone);
// The id of the schema's owner, 0 when unknown.
int get_schema_owner(int db, int schema_id);
// Writes a new SCHEMA_NAME into the schema's SYS_SCHEMAS row.
void alter_schema_name(int db, int schema_id, const char *new_name);
// Gives every object of the schema (SYS_OBJECTS rows of that SCHEMA_ID) to
// user_id.
void chg_schema_objs_owner(int db, int schema_id, int user_id);
// Whether the schema (by name when name is given, else by id) exists in
// SYS_SCHEMAS; fills the id and owner found (either may be null). The row
// found enters the schema cache.
bool load_schema(int db, const char *name, int schema_id, int *found_id = nullptr, int *owner = nullptr);
// Registers with the current transaction the removal of the schema's cache
// entries when it rolls back (a later look-up reads the restored row), or
// when it commits (after a drop). Nothing outside a transaction.
void schema_cache_undo_on_abort(int db, int schema_id);
void schema_cache_drop_on_commit(int db, int schema_id);
// The number of the storage zone of that name: 0 for a null name, 1358
// while storage zones are not enabled, 1352 for an unknown zone.
int check_zone_exist(const char *zone_name);
// Deletes every SYS_SCHEMAS row of the database.
void drop_all_schemas(int db);
