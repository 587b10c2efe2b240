// The compiler's forms that name a package: pk.member(args), pk.variable
// (read and assigned), schema.pk.member, and a member called without its
// package's name from inside the package.
#pragma once

#include <string>

#include "pl/compiler.h"

struct Ident;
struct List;

// Contract: when p names a package (the one compiled, else one of the
// catalog, else a system package), compiles the reference of the parts
// after it: a public variable (LOAD_VAR of its package address, then any
// member chain) or a member call (PACK_CALL; *called set); returns true,
// with *out the value's type (empty after a recorded error). A private
// member reached from outside its package raises 8016. False when p names
// no package. The unit holds a counted reference to the package.
bool pack_compile_ref(Compiler *c, int db, int schema, const Ident *p, DType *out, bool *called);
// A member of the package being compiled called by its name alone: true
// with its PACK_CALL compiled (out: the result type), false when the
// package has no member of that name.
bool pack_compile_own_call(Compiler *c, const char *name, List *call_args, DType *out);
// pk.variable as an assignment target: true with *out its address and type
// (or an empty type after a recorded error) when id names a package.
bool pack_lvar(Compiler *c, const Ident *id, PlVarDesc *out);
// pk.variable read by an embedded statement: true with *out its type and
// *var the variable's part when the first two parts of id name a public
// variable of a package (the parts after *var are its members).
bool pack_var_type(Compiler *c, const Ident *id, DType *out, const Ident **var);
// A type name "pk.type" or "schema.pk.type": true when its first parts
// name a package, with *out the type (null when the package declares none
// of that name in its specification; a body's type is private, 8016 from
// outside). The unit depends on the package and holds a reference to it.
bool pack_type_ref(Compiler *c, const char *name, TType **out, int32_t *len = nullptr);
// An exception name "pk.e" (or "schema.pk.e"): the number of exception e
// of the specification of package pk, with the unit depending on the
// package; -1 when the name names no package or its specification declares
// no such exception.
int pack_exception_id(Compiler *c, const char *name);

struct PackCursor;
// A cursor of a package named "pk.c" (or "schema.pk.c"): its record, with
// *qual the package's part of the name ("pk" or "schema.pk"); null when the
// name names no package or the package declares no such cursor. A cursor of
// the body reached from outside raises 8016; the unit depends on the
// package.
const PackCursor *pack_cursor_find(Compiler *c, const char *name, std::string *qual);
// The same as a variable description (the cursor's address and type) for
// FETCH, CLOSE and the attributes; false when name is no package cursor.
bool pack_cursor_desc(Compiler *c, const char *name, PlVarDesc *out);
// The identifiers a unit outside the package pushes for the cursor's
// package variables: each of the cursor's own identifiers behind the
// qualifier's parts (pk.v, schema.pk.v), copies in the current context.
List *pack_cursor_vars(const PackCursor *k, const std::string &qual);
