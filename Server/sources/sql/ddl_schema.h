// CREATE SCHEMA, ALTER SCHEMA (rename, new owner) and DROP SCHEMA.
#pragma once

struct CreateSchemaStmt;
struct AlterSchemaStmt;

// Run the statement in the DDL bracket; raise on failure.
void ddl_cre_schema(CreateSchemaStmt *stmt);
void ddl_alter_schema(AlterSchemaStmt *stmt);

// The rollback action of ALTER SCHEMA: record holds two 32-bit words, the
// database id and the schema id; the schema's cache entries are dropped so
// that the next look-up reads the restored row.
void undo_alt_cache_sche_name(void *record, bool ok);

// DROP SCHEMA name in database db, inside the caller's DDL bracket: an
// unknown schema raises 280, a user's default schema 315, a missing
// privilege 168. With cascade its tables (recycled ones too), views and
// sequences are dropped (any other kind of object raises 245); without it a
// schema that holds an object raises 317.
void drop_schema(int db, const char *name, int cascade);
