// The PL compiler's state and its spine: the Compiler record one
// compilation owns, the entry `compile`, the unit layout
// (`compile_procedure`), the statement dispatcher (`compile_stmt`), the
// growing code buffer (`emit_code`), the source-position table, the
// variable descriptions and the dependency list.
//
// Compile errors come in two kinds: recorded with add_parse_error (the
// compilation goes on, so one run reports many errors) and raised with
// zp_raise at level 3 (the compilation stops). A caller treats a non-empty
// list of recorded errors as a failed compilation: code with errors is
// never run or stored. Every statement compiler first moves the thread's
// error position to its node, so each error carries its statement's line
// and column.
#pragma once

#include <cstdint>

#include "pl/opcodes.h"
#include "pl/pl_unit.h"
#include "types/ttype.h"

struct List;
struct MemCtx;
struct Node;
struct PLPackage;
struct PlSqlCapture;
struct ProcDef;
struct PlUnit;
struct Request;
struct TObject;

enum : int32_t {
  PL_MAX_SCOPES = 100,     // entries of the scope stack
  PL_MAX_SLOTS = 4096,     // frame slots a unit can address
  PL_CODE_STEP = 10240,    // bytes the code buffer starts with and grows by
  PL_CONST_STEP = 4096,    // bytes the constant area starts with
  PL_POS_STEP = 1024,      // entries the position table grows by
  PL_HASH_MIN = 8,         // names of a level searched linearly before it is hashed
};

// Address words of variables (operands of LOAD_VAR, STO and the others).
enum : uint32_t {
  PL_ADDR_ENCLOSING = 0x80000000u,  // | procedure number << 12 | slot
  PL_ADDR_SYS_PACKAGE = 0x40000000u,
  PL_ADDR_SLOT_MASK = 0xFFFu,
};

// What a declared name is.
enum : uint8_t { PLV_VAR = 0, PLV_PARAM = 1, PLV_CURSOR = 2 };

// One declared name at a scope level: a variable, a formal parameter or a
// cursor. The declaration node stays the parser's; the compiler keeps what
// it learned about the name here.
struct PlVar {
  const char *name;
  Node *decl;        // VarDef, FuncArg or CursorDef
  TType *type;       // null until the type is resolved (not found meanwhile)
  int32_t len;       // length or precision word, -1 free
  int32_t slot;      // address word
  uint8_t what;      // PLV_*
  uint8_t constant;  // CONSTANT (variables)
  uint8_t not_null;
  uint8_t mode;      // parameters: 1 IN, 2 OUT, 3 IN OUT
  PlVar *hash_next;  // chain of the level's name table
};

// The compiler's state of one unit (the outermost one or a nested
// procedure): its header address, number, frame slots and the lists the
// unit layout patches at its end.
struct PlUnit {
  ProcDef *def;
  PlUnit *parent;   // enclosing unit of a nested procedure
  int32_t entry;    // code address of the two header words
  int32_t number;   // 0 the outermost unit, 1.. nested procedures
  int32_t next_slot;
  int32_t args;     // slots taken by the parameters
  int32_t adj_sp;   // code address of ADJ_SP's first operand
  uint8_t autonomous;
  uint8_t slots_reported;  // the slot limit was reported once
  List *params;     // PlVar* of the formal parameters
  List *subprocs;   // nested ProcDefs in order
  List *subproc_numbers;  // their numbers, in the same order
  List *temp_tables;
};

// The description of a name the lookups answer: address word (or member
// number), type (null: not found), length word and flags.
struct PlVarDesc {
  int32_t addr;
  TType *type;
  int32_t len;
  uint8_t not_null;
  uint8_t read_only;
};

struct PlNameTab;
struct PlCtlState;

struct Compiler {
  MemCtx *mem;             // dependency items come from it (null: the current context)
  PLPackage *package;      // package compiled, or null
  TObject *object_type;    // object type whose member is compiled, or null
  int32_t scope_depth;
  int32_t frame_depth;     // open exception frames
  Node *scopes[PL_MAX_SCOPES];
  List *scope_vars[PL_MAX_SCOPES];  // PlVar* per level, in declaration order
  const char *source;
  uint32_t code_capacity;  // bytes
  int32_t code_len;        // words written; the address of the next one
  uint32_t *code;
  uint32_t const_capacity;
  uint32_t const_len;
  char *consts;
  int32_t pos_capacity;
  int32_t pos_count;
  CodeSrcPos *positions;
  int32_t var_info_capacity;
  int32_t var_info_count;
  ProcVarInfo *var_infos;
  List *local_types;       // TType* of types declared in the unit
  List *pack_vars;         // PlVar* of the package's variables
  List *exceptions;
  List *depends;           // AuthChk items and trees
  uint8_t trial;           // 1 while an expression is compiled only for its type
  int16_t subproc_count;
  List *temp_tables;
  uint8_t in_trigger;
  // The compiler's own bookkeeping.
  MemCtx *buf_mem;         // context the buffers were allocated in
  const Request *request;  // client request of an anonymous block, or null
  PlUnit *scope_units[PL_MAX_SCOPES];   // the unit of a procedure level, else null
  PlNameTab *scope_hash[PL_MAX_SCOPES]; // name table of a level past PL_HASH_MIN names
  int32_t scope_var_count[PL_MAX_SCOPES];
  List *local_type_lens;   // the declared length word of each local type
  // The control statements' bookkeeping (comp_ctl.cpp): loops, labels and
  // pending GOTOs; made on first use.
  PlCtlState *ctl;
  // Calls (comp_call.cpp): counted references of the stored routines the
  // code calls (StoredProc*), the entries of compiled units by definition,
  // and LCALL entry words waiting for a unit compiled further on.
  List *held;
  List *unit_entries;
  List *lcall_refs;
  // Embedded SQL (comp_sql.cpp): the capture of the analysis running, the
  // cursors declared (PlCursor*, comp_cursor.cpp) and the local tables the
  // unit registered in the session (Table*), taken off again when the
  // compilation fails.
  PlSqlCapture *sql_capture;
  List *cursors;
  List *local_tables;
};

// ---- the entry -----------------------------------------------------------------
// Compiles unit def (an anonymous block, procedure, function or trigger
// body) into c. The thread's procedure-call state (bound parameters, the
// inside-PL flag, the current compiler) is saved, set for the compilation
// and restored on every exit, also when an error propagates. Recorded
// errors are left in the thread's parse-error list: a caller treats a
// non-empty list as a failed compilation. The buffers (code, consts,
// positions, var_infos) are allocated in the thread's current context.
void compile(Compiler *c, MemCtx *ctx, ProcDef *def, const char *src, const Request *request);
// Sets c up as `compile` does (the thread's state saved and restored, the
// buffers in the current context, c->package = package) and runs units(c,
// arg), which lays any number of units out in the one code buffer (the
// members of a package); the position table is sorted at the end.
void compile_units(Compiler *c, MemCtx *ctx, const char *src, PLPackage *package,
                   void (*units)(Compiler *c, void *arg), void *arg);
// Compiles one unit into c's buffers (the layout of a unit). Packages and
// object types call it once per member on a compiler of their own.
void compile_procedure(Compiler *c, ProcDef *def);
// The same for a nested procedure of parent with its number (1..), laid out
// from the current code address; the nested-procedure compiler calls it.
void compile_unit(Compiler *c, ProcDef *def, PlUnit *parent, int number);
// Compiles one statement by its tag; moves the thread's error position to
// the statement first and registers its code range when its kind has one.
void compile_stmt(Compiler *c, Node *stmt);
// Compiles each statement of a list.
void compile_stmt_list(Compiler *c, List *stmts);

// The compiler the thread is running, or null.
// The object type whose method the next compilation on this thread
// compiles (its attributes are names of the method's body), or null; the
// type body compiler sets it around each method.
extern thread_local TObject *t_compile_object_type;
Compiler *curr_compiler();

// ---- code and tables -----------------------------------------------------------
// Appends one word. Before it, when code_len * 4 >= code_capacity - 32, the
// buffer grows by 10240 bytes (contents kept), so it always has room for a
// whole instruction.
void emit_code(Compiler *c, uint32_t word);
inline void emit_op(Compiler *c, uint32_t op) { emit_code(c, op); }
inline void emit_op(Compiler *c, uint32_t op, uint32_t a) {
  emit_code(c, op);
  emit_code(c, a);
}
inline void emit_op(Compiler *c, uint32_t op, uint32_t a, uint32_t b) {
  emit_code(c, op);
  emit_code(c, a);
  emit_code(c, b);
}
inline void emit_op(Compiler *c, uint32_t op, uint32_t a, uint32_t b, uint32_t d) {
  emit_op(c, op, a, b);
  emit_code(c, d);
}
inline void emit_op(Compiler *c, uint32_t op, uint32_t a, uint32_t b, uint32_t d, uint32_t e) {
  emit_op(c, op, a, b, d);
  emit_code(c, e);
}
// Appends a statement's code range {start, code_len - 1} with the node's
// start and end positions.
void reg_stmt_info(Compiler *c, int start, const Node *stmt);
void reg_stmt_info(Compiler *c, int start, int pos, int pos2);
// Appends one description per formal parameter of the unit.
void reg_proc_para_info(Compiler *c, int entry, const PlUnit *u);
// Appends one description per variable of a level's list (cursors skipped).
void reg_local_var_info(Compiler *c, int entry, int proc_no, List *vars);
// Appends a dependency item unless one with the same object id, schema,
// owner and object type is there (inner tree nodes are skipped).
void add_depend_item(Compiler *c, int schema_id, int owner_id, int object_id, int object_type, int action);
// Sorts table[first..last] by start; rotor picks the pivot (2/4, 3/4, 1/4,
// 2/4 ... of each range).
void sort_src_pos(CodeSrcPos *table, int first, int last, int &rotor);

// ---- scopes ---------------------------------------------------------------------
// Pushes a scope level for node (a unit, block or loop); unit is the
// unit's state for a procedure level, else null. The 101st push raises
// 266 with 100.
void push_scope(Compiler *c, Node *node, PlUnit *unit);
// Leaves every level above depth (their name lists are dropped).
void pop_scope_to(Compiler *c, int depth);
// The innermost unit on the scope stack, or null.
PlUnit *innermost_unit(const Compiler *c);

// Restores the scope depth (and frame depth) when it goes out of scope,
// normally or by an error.
struct ScopeGuard {
  Compiler *c;
  int32_t depth, frames;
  explicit ScopeGuard(Compiler *cc) : c(cc), depth(cc->scope_depth), frames(cc->frame_depth) {}
  ~ScopeGuard() {
    pop_scope_to(c, depth);
    c->frame_depth = frames;
  }
  ScopeGuard(const ScopeGuard &) = delete;
  ScopeGuard &operator=(const ScopeGuard &) = delete;
};

// Names compare with ASCII letters folded to upper case when the catalog
// folds names (g_cata_caps), byte for byte otherwise; a null name never
// matches.
bool pl_name_eq(const char *a, const char *b);
// ASCII case-insensitive equality (fixed words); null never matches.
bool pl_word_eq(const char *a, const char *b);

// Moves the thread's error position to a node's location (nothing for a
// node without one) and back to none.
void pl_set_pos(const Node *n);
void pl_clear_pos();
