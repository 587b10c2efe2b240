// Building the descriptor of a catalog object type from its declaration:
// its members (the supertype's first) and its method declarations, with
// the declaration checks; installed into the catalog's udt_build_calls.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct MemCtx;
struct Node;

// Method kind bits.
enum : int32_t { UDT_M_CONSTRUCTOR = 1, UDT_M_STATIC = 2, UDT_M_MEMBER = 4 };

// A method of an object type (one entry of TObject::methods): its
// declaration, and once the body compiled, its code.
struct UdtMethod {
  char *name;
  int32_t kind;          // UDT_M_*
  int32_t param_count;   // declared parameters (SELF not counted)
  DType *params;
  char **param_names;
  DType ret;             // type null for a procedure
  bool pipelined;
  int32_t pos;           // line << 16 | column of the declaration
  bool compiled;
  void *unit;            // the compiled code: a routine record (StoredProc*), null until the body compiled
};

// Contract: builds the object type (tag 11) in mem from decl, or parses
// spec when decl is null (null when it holds no type declaration). Errors:
// 354 unknown supertype, 344 member name clash, 345 unknown or large
// member type, 357 a default that is not a constant, 346 unknown parameter
// type, 347 bad return type, 355 a method named like an inherited member,
// 356 a method declared twice, 1265 no members (or more than 32767).
TObject *make_udt_obj(MemCtx *mem, int db, int schema, int owner, int type_id, const char *name, const char *spec,
                      Node *decl);
// The method of type (and its supertypes) named name whose kind shares a
// bit with kind_mask and whose parameters take nargs arguments; null when
// none.
const UdtMethod *udt_find_method(const TObject *type, const char *name, int kind_mask, int nargs);
// The member index of name in type (inherited members first), -1 when none.
int udt_member_index(const TObject *type, const char *name);
// Installs make_udt_obj into the catalog's calls.
void install_udt_build_calls();

// The type body (pl/udt_method.cpp): see UdtBuildCalls::compile_body;
// the methods' routine records given back; their dependency items
// registered for the type.
void compile_udt_body(int db, TObject *type, const char *body_text, Node *body);
// While a type body compiles on this thread: the type, or null.
TObject *udt_body_type();
// The definition in the body compiling on this thread of method m (SELF
// already first for a member method or constructor), or null when m is
// not one of that type's methods or the body does not define it. Its code
// may not exist yet: a call of it is patched once the whole body compiled.
struct ProcDef *udt_body_def(const UdtMethod *m);
// Records that the two words at addr of the method being compiled take
// the pointer of m's routine once the body compiled (m: udt_body_def is
// not null).
void udt_body_call_ref(const UdtMethod *m, int32_t addr);
void free_udt_methods(TObject *type);
void reg_udt_method_depends(int db, TObject *type, int owner, int type_id);
void install_udt_method_calls();
