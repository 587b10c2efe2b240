// CREATE [OR REPLACE] PROCEDURE / FUNCTION, DROP PROCEDURE / FUNCTION, and
// the entries of CREATE PACKAGE and PACKAGE BODY (sql/ddl_package.h).
#pragma once

struct CreProcedureStmt;
struct PackDecl;
struct PackBody;
struct Thd;

// Runs CREATE [OR REPLACE] PROCEDURE or FUNCTION in the DDL bracket; the
// stored definition is the thread's current statement text.
void ddl_cre_procedure(CreProcedureStmt *stmt);
// DROP PROCEDURE / FUNCTION name (schema prefix and synonyms resolve as in
// queries), inside the DROP statement's bracket.
void drop_procedure(int db, const char *name, int cascade, bool if_exists);
// CREATE [OR REPLACE] PACKAGE and PACKAGE BODY (ddl_create_package_spec,
// ddl_create_package_body).
void cre_pack_spec(PackDecl *decl, const char *text);
void cre_pack_body(PackBody *body, const char *text);
// After a routine or package text failed to compile: raises 597 (or the
// recorded error) unless force or the ORACLE compatibility mode make it a
// notice, in which case the recorded errors are cleared and the notice sent.
void routine_compile_failed(Thd *thd, bool force);
