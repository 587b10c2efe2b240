// A compiled PL unit as the compiler hands it over and the interpreter runs
// it: the source-position table, the variable descriptions the tracer reads,
// the dependency items, and the Procedure record.
//
// Code conventions every unit keeps (the interpreter relies on them):
//   - a unit starts with two header words at `entry`: the code address of
//     its exception section (0 when none) and of its nested-procedure table
//     (0 when none); execution starts at entry + 2 with ADJ_SP;
//   - every code segment ends with a RET form (RET_NULL, RET_SELF or RET)
//     followed by END_CODE_SEGMENT, which is never executed;
//   - nested-procedure table: one word `count`, then per procedure three
//     words {number, constant offset of its name, code address of entry}.
#pragma once

#include <cstdint>

struct List;
struct MemCtx;
struct PLPackage;
struct StoredPack;
struct TType;

// One statement's code range and source position. start and end are code
// addresses of the statement's first and last word (end = start - 1 for a
// statement without code); pos and pos2 are the parser's start and end
// positions (line << 16 | column, both from 0). The finished table is in
// ascending order of start.
struct CodeSrcPos {
  int32_t start;
  int32_t end;
  int32_t pos;
  int32_t pos2;
};

// A parameter or local variable, for the tracer and debugger.
struct ProcVarInfo {
  char *name;
  int32_t type_id;
  int32_t type_mod;     // the type's length or precision word
  int32_t scope_start;  // entry address of the declaring unit
  int32_t scope_end;    // last code address of that unit
  int32_t slot;         // frame slot
  int32_t proc_no;      // 0 for the unit itself, 1.. for nested procedures
};

// The actions and object types of dependency items (AuthChk leaves in a
// unit's `depends` list): a call or use of a procedure, package or type
// constructor checks action 4, reading a sequence action 2, a type named by
// a declaration action 0.
enum : int32_t {
  PL_DEP_ACT_DECL = 0,
  PL_DEP_ACT_READ = 2,
  PL_DEP_ACT_CALL = 4,
};
enum : int8_t {
  PL_DEP_OBJ_PROC = 7,
  PL_DEP_OBJ_SEQUENCE = 8,
  PL_DEP_OBJ_PACKAGE = 18,
  PL_DEP_OBJ_TYPE = 19,
};

// A compiled unit ready to run. The compiler fills the fields up to
// `pipelined`; a stored unit owns copies of the buffers in `mem`, a
// transient one (an anonymous block) points at the compiler's buffers.
// The fields after `pipelined` belong to the interpreter and the catalog.
struct Procedure {
  int32_t id;         // object id; a package member's number
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  char *name;         // "$INIT" for a package's initialisation unit
  MemCtx *mem;        // owns the record's data
  PLPackage *package; // owning package, null otherwise
  TType *return_type; // null for a procedure
  int32_t return_len;
  List *depends;      // AuthChk trees and dependency items
  char *consts;       // constant area
  int32_t *code;      // code array (shared by all units of a package)
  int32_t entry;      // address of the unit's header words
  int32_t pos_count;
  int32_t var_info_count;
  CodeSrcPos *positions;  // sorted by start
  ProcVarInfo *var_infos;
  List *params;       // parameter list of a package member
  List *resources;    // run-time resources, released before a recompilation
  int32_t rights;     // 1 (or 0) owner's rights, 2 caller's rights
  uint8_t body_only;  // package member defined only in the body
  uint8_t valid;      // compiled and callable
  uint8_t pipelined;
  uint8_t dialect;    // SQL dialect at compilation (1 = T-SQL)
  int32_t code_len;   // words in code
  uint32_t const_len; // bytes in consts
  List *dml_list;     // cached plans of the unit's statements
  // The holder's usable flag (the routine catalog's record), or null: a
  // call through a stored pointer refuses the routine once it is false.
  const bool *live;
  // Counted references (StoredProc*) of the stored routines the code calls;
  // dropped when the unit is freed.
  List *held;
  // The last pass of the privilege list (depends): the privilege epoch in
  // the high half, the user it passed for in the low half; 0 for none. Read
  // and written atomically by every thread that calls the unit
  // (pl_unit_auth_ok, pl/interp_call.cpp).
  uint64_t auth_memo;
};

// Whether a routine may be called: compiled, valid, and not closed by its
// holder.
inline bool proc_usable(const Procedure *p) { return p->valid != 0 && (p->live == nullptr || *p->live); }

// A package as calls of its members need it (the package catalog fills it).
struct PLPackage {
  int32_t id;
  int32_t db_id;
  int32_t schema_id;
  int32_t owner_id;
  char *name;
  uint8_t is_sys;
  uint8_t no_lock;  // no object lock is taken for calls of its members
  uint8_t valid;
  List *depends;    // privilege list of the package's code
  List *vars;       // declarations of the package variables
  // Filled by the package compiler (pl/pl_pack.cpp).
  MemCtx *mem;          // owns the package, its members and its code
  Procedure *init_proc; // "$INIT": sets the variables of a session's state
  List *members;        // Procedure* in number order (specification first)
  List *types;          // TType* declared in the package (specification first)
  List *type_lens;      // their length words (ints, same order): a subtype's precision, else -1
  int32_t public_types; // the first ones, declared in the specification
  int32_t *code;        // code shared by every unit of the package
  char *consts;         // constant area shared by every unit
  int32_t code_len;
  uint32_t const_len;
  int32_t var_count;    // package variables (specification first, then body)
  int32_t rights;       // default rights mode of the members
  const bool *live;     // the catalog record's usable flag, or null
  List *held;           // counted references the package's code holds
  List *sql_routines;   // StoredProc* records of members SQL calls (one reference each)
  List *exceptions;     // ExceptionDef* of the specification (numbered), which other units name as pk.e
  StoredPack *holder;   // the catalog record whose compiled package this is (not a reference)
  List *cursors;        // PackCursor* (pl/pl_pack.h): the cursors the package declares
};

