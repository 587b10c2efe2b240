// DDL text from the catalog: the CREATE TABLE statement of an open table
// and the CREATE INDEX statements of its indexes, written so that feeding
// them back recreates the table (export, backup and the SQL dump write
// them), and the GET_DDL built-in routines that return them as a CLOB.
//
// Every name is written between double quotes with its own '"' doubled;
// comments are written as string literals with their '\'' doubled.
//
// Placeholders: with placeholder set, table2sql writes the table name as
// the two characters "%s" and index2sql writes the table reference as
// "%s"."%s" (schema, table). Those texts also carry user text (defaults,
// checks, comments, partition values, names) that may hold '%' or "%s", so
// they must never be used as a printf format: fill them with
// ddl_fill_table_name and ddl_fill_index_table, which replace exactly the
// placeholders as plain text.
#pragma once

struct Blob;
struct Field;
struct SysFuncArgs;
struct Table;
struct XString;
struct ZPVar;

// The type of column f as a CREATE TABLE statement writes it (name with its
// length, precision and scale), in the current memory context.
char *field_type_sql(const Field &f);
// The CREATE TABLE statement of t, in the current memory context (the text,
// a NUL, one more NUL); never null. placeholder: the name is "%s";
// qualified: the quoted schema and table names, and identity columns start
// at their sequence's minimum (else the quoted table name alone and the
// sequence's current value). Raises 245 for a table with an encryptor, whose
// name cannot be looked up yet.
char *table2sql(Table *t, bool placeholder, bool qualified);
// Appends the parenthesised column and constraint list of t to out: " (\n"
// ... "\n)\n".
void get_tab_fields(Table *t, XString &out, bool qualified);
// One CREATE INDEX statement per valid index of t that does not back a
// primary key or unique constraint, concatenated (current memory context,
// two NULs at the end); null and count 0 when none is written.
// placeholder: the table reference is "%s"."%s".
char *index2sql(Table *t, bool placeholder, int &count);

// A copy of a table2sql text written with placeholder set, its "%s" (the
// first one: nothing of the user's comes before it) replaced by name_sql as
// it stands (the caller gives a complete name reference, quoted as it
// needs). Null for a text without it. Current memory context.
char *ddl_fill_table_name(const char *text, const char *name_sql);
// A copy of an index2sql text written with placeholder set, the "%s"."%s"
// of every statement replaced by the schema and table names, each with its
// '"' doubled (they stand inside quotes). Only the reference after the
// index name is touched; the rest is copied unchanged. Current memory
// context.
char *ddl_fill_index_table(const char *text, const char *schema, const char *table);

// The DDL text of an object kind and name as a borrowed CLOB descriptor in
// the current memory context, converted to the session's character set:
// kind 5 the CREATE TABLE text (qualified), kind 10 the CREATE INDEX texts
// of the table of that name; an empty descriptor for the kinds without a
// text (1, 2, 4, 7, 8, 9, 11, 12, 15 to 19, 22); 245 for any other kind.
// A table needs ownership, the administrator's right or any privilege on
// it (168); 191 when the name is no table; a system table gives 364.
Blob *get_obj_ddl(int kind, const char *name);

// The built-in routines "BLDIN_GET_DDL" (object name), "BLDIN_GET_DDL_P3"
// (type name, object name, schema) and "BLDIN_GET_DDL_INDEX" (table name,
// selector). A NULL name gives NULL.
void bldin_get_ddl(SysFuncArgs *args, ZPVar *result);
void bldin_get_ddl_p3(SysFuncArgs *args, ZPVar *result);
void bldin_get_ddl_index(SysFuncArgs *args, ZPVar *result);
