// CREATE [OR REPLACE] TYPE (object, VARRAY and nested-table types), CREATE
// TYPE BODY, ALTER TYPE ... RECOMPILE and DROP TYPE over the type catalog
// (catalog/udt_cata.h).
#pragma once

#include <string>

struct UdtBody;
struct UdtDecl;

// Creates or replaces a type; text is the statement text (SPEC of an
// object type).
void ddl_cre_udt_spec(UdtDecl *decl, const char *text);
// Compiles and stores the body of an object type.
void ddl_cre_udt_body(UdtBody *body, const char *text);
// ALTER TYPE name RECOMPILE of the current schema's type name inside the
// caller's DDL bracket: a type whose declaration or body no longer builds
// gets VALID false and its dependants invalid, and false comes back with
// failed_name set (the caller raises 898 once that is committed); else
// VALID true.
bool recompile_objt(int db, const char *name, std::string &failed_name);
