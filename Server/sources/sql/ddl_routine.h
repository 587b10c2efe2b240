// CREATE [OR REPLACE] PROCEDURE / FUNCTION, DROP PROCEDURE / FUNCTION, and
// the checks of CREATE PACKAGE and PACKAGE BODY (packages are not stored
// yet: after their checks they refuse with 245).
#pragma once

struct CreProcedureStmt;
struct PackDecl;
struct PackBody;

// Runs CREATE [OR REPLACE] PROCEDURE or FUNCTION in the DDL bracket; the
// stored definition is the thread's current statement text.
void ddl_cre_procedure(CreProcedureStmt *stmt);
// DROP PROCEDURE / FUNCTION name (schema prefix and synonyms resolve as in
// queries), inside the DROP statement's bracket.
void drop_procedure(int db, const char *name, int cascade, bool if_exists);
// CREATE [OR REPLACE] PACKAGE and PACKAGE BODY: the name, catalog and
// privilege checks, then 245.
void cre_pack_spec(PackDecl *decl, const char *text);
void cre_pack_body(PackBody *body, const char *text);
