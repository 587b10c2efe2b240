// Scopes, variables and storage addressing: what a name means at the
// current point of a unit, the address word of a variable, the store and
// reference instructions, and the assignment statement.
//
// Levels are searched from the innermost outwards; at a procedure level its
// declarations come before its formal parameters, and the walk stops at the
// first procedure level unless that procedure is nested (its parent's
// levels are then reached with the enclosing address form). The package's
// variables come last.
#pragma once

#include <cstdint>

#include "pl/compiler.h"

struct Ident;
struct FuncArg;

// The kinds of assignable targets compile_lvar reports: 0 a variable (store
// by its type), else the container kind of a member or element, or a client
// parameter of an anonymous block.
enum : int32_t {
  PL_LV_VAR = 0,
  PL_LV_OBJ = 1001,
  PL_LV_REC = 1003,
  PL_LV_VARRAY = 1004,
  PL_LV_NTAB = 1005,
  PL_LV_ITAB = 1006,
  PL_LV_PARAM = 1012,
};

// Declares name at the innermost level (its decl node, what it is); the new
// record, appended to the level's list. The caller has checked for a
// duplicate with is_defined_var.
PlVar *declare_var(Compiler *c, const char *name, Node *decl, uint8_t what);
// Takes the next frame slot of the innermost unit; a unit past 4096 slots
// records one compile error (the slot is still handed out, so the
// compilation goes on).
int32_t take_slot(Compiler *c);

// ---- lookups (none emits code or reports an error) -----------------------------
PlVarDesc get_var_dtype(Compiler *c, const char *name);
PlVarDesc get_var_dtype_parent(Compiler *c, const char *name, int levels);
PlVarDesc get_fparam_dtype(Compiler *c, const char *name);
// A variable or parameter of the enclosing procedure named proc (not the
// innermost unit), in the enclosing address form; type null when none.
PlVarDesc get_pproc_var_dtype(Compiler *c, const char *proc, const char *name);
PlVar *get_func_arg(Compiler *c, const char *name);
PlVar *get_var_node(Compiler *c, const char *name);
bool is_defined_var(Compiler *c, const char *name);
bool check_type_name_conflict(Compiler *c, const char *name);
// The number and type of a global variable ("ERROR", "ROWCOUNT",
// "FETCH_STATUS", "IDENTITY", "TRANCOUNT"); 0 and null when none.
int get_gvar_dtype(const char *name, TType **type);
// An exception's number: the error table's code by symbolic name, the five
// predefined names, then the unit's declared exceptions; -1 when none.
int get_except_id(Compiler *c, const char *name);
void unreg_var(Compiler *c, PlVar *v);

// ---- emitters ---------------------------------------------------------------------
// Pushes a reference to the target of kind (before instructions that write
// through a reference).
void make_lvar_addr(Compiler *c, int32_t addr, int32_t kind);
// Writes the store that pops the top into the target: by type id for kind
// 0, by container kind otherwise; SET_PARAM for a client parameter.
void make_sto_var(Compiler *c, int32_t addr, int32_t type_id, int32_t len, int32_t kind);
// Compiles an assignable target: emits what must precede the value and
// returns the target's description (type null after a reported error) and
// its kind in *kind.
PlVarDesc compile_lvar(Compiler *c, Node *target, int32_t *kind);
// target := value.
void compile_varassign(Compiler *c, Node *stmt);

// The dotted text of a name chain ("a.b.c"), for messages; in the current
// context.
const char *ident_text(const Node *target);
