// CREATE [OR REPLACE] PACKAGE, CREATE [OR REPLACE] [FORCE] PACKAGE BODY,
// DROP PACKAGE and ALTER PACKAGE ... RECOMPILE: the statements over the
// package catalog (catalog/pack_cata.h).
#pragma once

struct PackDecl;
struct PackBody;
struct ProcDef;

// A routine bound to a built-in handler (LANGUAGE C) is created only by the
// initial script (the system's session) or by SYSDBA while the system is in
// MAINTENANCE_MODE: the handlers trust their callers' wrappers. 168
// otherwise; nothing for a routine of another language.
void check_language_c_create(const ProcDef *def);

// Stores a package specification (the thread's statement text) after
// compiling it; OR REPLACE keeps the package's id, drops its body's
// validity and every session's state of it. Runs in the DDL bracket.
void ddl_create_package_spec(PackDecl *decl, const char *text);
// Stores a package body: 513 without a specification, 972 for a second body
// without OR REPLACE; a body with errors fails with 597 unless FORCE (then
// a notice, ALL_OK false). Every session's state of the package is dropped.
void ddl_create_package_body(PackBody *body, const char *text);
// DROP PACKAGE name (IF EXISTS: a notice when there is none).
void ddl_drop_package(int db, const char *name, int cascade, bool if_exists);
// ALTER PACKAGE name RECOMPILE: compiles the stored texts again, writes
// VALID and ALL_OK, and drops every session's state of the package. 513 for
// a name that is no package, 168 without ALTER on it. Runs in the DDL
// bracket.
void ddl_alter_package_recompile(const char *written_name);
