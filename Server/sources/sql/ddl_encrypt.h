// CREATE ENCRYPTOR and the ENCRYPT DATABASE, USER and TABLE statements, and
// the choice of the encryptor that CREATE TABLE and CREATE DATABASE record.
#pragma once

#include <cstdint>

struct CreateEncryptStmt;
struct EncryptStmt;
struct SessionState;
struct Table;
struct Thd;

// One table to treat for ENCRYPT USER or DATABASE with CASCADE.
struct EncTab {
  uint32_t owner;
  uint32_t schema;
  uint32_t table_id;
  char *name;
};

// CREATE ENCRYPTOR name BY key (the dispatcher checked the database and
// the right).
void ddl_cre_encryptor(CreateEncryptStmt *stmt);
// The ENCRYPT statements, each in the DDL bracket.
void ddl_encry_table(EncryptStmt *stmt);
void ddl_encry_user(EncryptStmt *stmt);
void ddl_encry_database(EncryptStmt *stmt);
// Dispatches an EncryptStmt by its target kind.
void ddl_encrypt(EncryptStmt *stmt);

// Re-enciphers every store of an open heap table; other kinds are left
// alone. Returns 1.
int encry_table(Table *t, int encry_id);
// One listed table with FORCE (ENCRYPT USER / DATABASE ... CASCADE).
void encry_table(EncTab *tab, int encry_id, bool force);

// The encryptor a new table takes: the named one (1172 when unknown), else
// the session user's, else the database's; an id above the count is 1171.
int ddl_table_encryptor(Thd *thd, const char *name);
// The encryptor of a new database: the named one (1172 when unknown, the
// message showing the name masked) or 0.
int ddl_named_encryptor(const char *name);

// The session layer sets the encryptor of every connection of a user to a
// database here (null: no connections to update).
extern void (*set_dbcs_encry_hook)(int db_id, int user_id, int encry_id);
