// Packages in the PL layer: compiling a stored package's specification and
// body into a PLPackage (one shared code array for the members and the
// initialisation unit "$INIT"), the member look-ups the compiler makes, and
// the call table the package catalog uses (catalog/pack_cata.h).
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct CursorDef;
struct List;
struct PLPackage;
struct Procedure;
struct StoredPack;
struct StoredProc;
struct TType;

// A package variable as units of the package and their callers address it
// (PLPackage::vars).
struct PackVar {
  char *name;
  TType *type;
  int32_t len;       // length or precision word
  int32_t addr;      // address word: index | package id << 12 (| system bit)
  uint8_t is_public; // declared in the specification
  uint8_t constant;
  // A package without "$INIT" (every default a literal): the variable's
  // first value, a scalar whose bytes live in the package (NULL when it has
  // no default). Unused when the package has "$INIT".
  uint8_t has_first;
  ZPVar first;
};

// A cursor the package declares, as other units open it: its variable
// address (the session's cell), its query text with the markers (the
// formals first, then the package variables it reads, whose raw
// identifiers are in vars), its declaration (formals and their defaults)
// and its row type.
struct PackCursor {
  char *name;
  int32_t addr;
  uint8_t is_public;   // declared in the specification
  char *sql_text;
  CursorDef *def;
  List *formal_types;  // DType*
  List *vars;          // Ident*, in marker order after the formals
  TType *type;         // the cursor type (its element is the row type)
  TType *row;
};

// Contract: compiles sp->spec and sp->body (when there is one) into a new
// PLPackage in sp->pkg. False, with sp->pkg null and the errors left in the
// thread, when the specification does not compile. A body with errors
// leaves *body_ok false: tolerant keeps the members that compiled callable,
// otherwise the error propagates.
bool pl_compile_package(StoredPack *sp, bool tolerant, bool *body_ok);
// Frees a compiled package (its members' plans and the references its code
// holds).
void pl_free_package(PLPackage *pkg);

// The member of that name whose parameters take the argument types given
// (types[i] null: any), or null. A member defined only in the body is
// private: only units of the package itself may call it (8016 otherwise,
// raised by the caller).
Procedure *get_pack_member_proc(PLPackage *pkg, const char *name, TType *const *types, int ntypes);
// A type declared in the package, or null; *is_public (when given) tells
// whether the specification declares it, *len (when given) its length word
// (a subtype's precision or length, else -1).
TType *get_pack_member_type(PLPackage *pkg, const char *name, bool *is_public = nullptr, int32_t *len = nullptr);
// A variable of the package, or null.
const PackVar *get_pack_var(PLPackage *pkg, const char *name);

// A pin on the package of r, SQL's record of a package member: a counted
// reference of the package's catalog record (release it with pack_unref),
// with *unit the member's unit to run; null when the package has been freed
// or is being freed (the record no longer has a unit).
StoredPack *pl_pin_member(StoredProc *r, Procedure **unit);

// Installs package_calls (catalog/pack_cata.h) over this module.
void install_pl_pack_hooks();
