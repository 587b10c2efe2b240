// Nodes of the procedural language: program units (packages, object types,
// procedures and functions, external routines, anonymous blocks), the
// declarations of a declaration section, exception handlers, the statements
// of a statement list, DISASSEMBLE and the TRACE debugger commands, with the
// builders their grammar actions call.
//
// Every node starts with the statement head (tag, location words, parallel,
// dml_flags) and is zeroed on allocation; a field a production does not name
// stays zero or null. The location words hold the span of the rule that built
// the node unless a comment says otherwise. The cursor nodes (CursorDef,
// OpenCursorStmt, CloseCursorStmt, FetchStmt) and the call nodes
// (ExecuteStmt, ExecIntoUsing, ExePrepareStmt, NamedArg) are shared with SQL
// and live in gram_dml.h and gram_nodes.h.
#pragma once

#include <cstdint>

#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/lexer.h"

#define ZP_PL_HEAD   \
  ZP_LOC_HEAD;       \
  int32_t parallel;  \
  int32_t dml_flags

// The opt_authid value of a unit or routine.
enum { AUTHID_NONE = 0, AUTHID_DEFINER = 1, AUTHID_CURRENT_USER = 2 };

// ProcDef.member_kind and ProcDecl.member_kind.
enum { MEMBER_NONE = 0, MEMBER_CONSTRUCTOR = 1, MEMBER_STATIC = 2, MEMBER_MEMBER = 4 };

// FuncArg.in_out.
enum { ARG_IN = 1, ARG_OUT = 2, ARG_IN_OUT = 3 };

// UdtDecl.type_class: the type ids of object, VARRAY and nested-table types.
enum { UDT_OBJECT = 1001, UDT_VARRAY = 1004, UDT_TABLE = 1005 };

// UdtDecl.class_flags bits.
enum { UDT_FINAL = 1, UDT_NOT_INSTANTIABLE = 2 };

// ExtParamDef.ext_kind.
enum { EXT_PARAM_CONTEXT = 0, EXT_PARAM_PLAIN = 1, EXT_PARAM_INDICATOR = 2, EXT_PARAM_LENGTH = 3 };

// ExceptionDef.error_no when the declaration gives no number.
enum { EXCEPTION_NO_NUMBER = -1 };

// ---- program units -------------------------------------------------------------------

// CREATE PACKAGE: the package heading (its public declarations).
struct PackDecl {
  ZP_PL_HEAD;
  int32_t create_mode;  // Cre_Rep value (bit 0 OR REPLACE, bit 1 FORCE)
  int32_t authid;       // AUTHID_*
  char *name;           // qualified package name
  List *specs;          // VarDef-family nodes and ProcDecl headings, in order
  char *comment;
};

// CREATE PACKAGE BODY.
struct PackBody {
  ZP_PL_HEAD;
  int32_t create_mode;
  char *name;
  List *declarations;  // declarations before the first routine
  List *routines;      // ProcDefs of the body routines
  List *init_stmts;    // statements of the BEGIN initialisation part
  List *handlers;      // ExceptionItems of the initialisation part
};

// CREATE TYPE: an object, VARRAY or nested-table type.
struct UdtDecl {
  ZP_PL_HEAD;
  int32_t create_mode;
  char *name;
  char *super_type;      // UNDER parent type name
  Node *elem_type;       // Typenam of the VARRAY and TABLE OF element
  int32_t varray_limit;  // VARRAY maximum element count
  int32_t type_class;    // UDT_*
  int32_t class_flags;   // UDT_FINAL | UDT_NOT_INSTANTIABLE
  List *members;         // VarDef attributes and ProcDecl methods, in order
  int32_t authid;
  char *comment;
};

// CREATE TYPE BODY.
struct UdtBody {
  ZP_PL_HEAD;
  int32_t create_mode;
  char *name;
  List *routines;  // ProcDefs of the method bodies
};

// CREATE PROCEDURE / FUNCTION (or the definition written without CREATE).
struct CreProcedureStmt {
  ZP_PL_HEAD;
  int32_t create_mode;  // 0 when written without CREATE
  char *language;       // always "PLSQL"
  Node *proc;           // the ProcDef
};

// A routine with its body, an external routine, or an anonymous block
// (name null). The handlers of the body's block hang here, not in a block.
struct ProcDef {
  ZP_PL_HEAD;
  char *name;
  int32_t member_kind;  // MEMBER_*
  Node *ret_type;       // Typenam; null for procedures and RETURN SELF AS RESULT
  List *params;         // FuncArgs
  List *declarations;   // VarDef, CursorDef, ExceptionDef, TypeDef, PragmaDef
  List *body;           // statements of the block
  List *block_extra;    // the block's block_extra word (empty when parsed)
  List *handlers;       // ExceptionItems of the block
  char *ext_language;   // LANGUAGE of an external routine
  char *ext_name;       // NAME of an external routine
  char *ext_library;    // LIBRARY of an external routine
  uint8_t with_context;
  List *ext_params;     // ExtParamDefs of PARAMETERS (...)
  char *comment;
  int32_t authid;
  uint8_t if_not_exists;
  uint8_t pipelined;
};

// A routine heading (package specifications and type members use it alone).
struct ProcDecl {
  ZP_PL_HEAD;
  char *name;
  int32_t member_kind;  // MEMBER_CONSTRUCTOR also for RETURN SELF AS RESULT
  List *params;         // FuncArgs; null without parentheses or with empty ones
  Node *ret_type;       // Typenam; null for procedures and RETURN SELF AS RESULT
  int32_t authid;
  uint8_t if_not_exists;
  uint8_t pipelined;
};

// A formal parameter of a routine or a cursor.
struct FuncArg {
  ZP_PL_HEAD;
  int32_t in_out;  // ARG_*
  char *name;
  Node *default_expr;
  Node *type;  // Typenam
};

// A parameter of an external routine.
struct ExtParamDef {
  ZP_PL_HEAD;
  char *name;  // "CONTXT" for the context parameter
  Node *type;  // Typenam; null for the context parameter
  int32_t ext_kind;  // EXT_PARAM_*
};

// ---- blocks, handlers and declarations -------------------------------------------------

// BEGIN ... [EXCEPTION ...] END.
struct StmtBlock {
  ZP_PL_HEAD;
  List *stmts;
  List *block_extra;  // never set by the grammar
  List *handlers;     // ExceptionItems; a FINALLY item, when present, is last
};

// WHEN name / WHEN n THEN ..., the FINALLY part (no exception, no number,
// no location), or the mapping of PRAGMA EXCEPTION_INIT.
struct ExceptionItem {
  ZP_PL_HEAD;
  char *exception;   // null for WHEN n and FINALLY
  int32_t error_no;  // n of WHEN n; the absolute EXCEPTION_INIT number
  List *stmts;
  List *or_names;    // texts: the further names of WHEN a OR b ... THEN
};

// A variable or constant, or an attribute of an object type.
struct VarDef {
  ZP_PL_HEAD;
  char *name;
  uint8_t is_constant;
  uint8_t not_null;
  Node *type;  // Typenam
  Node *default_expr;
};

struct PragmaDef {
  ZP_PL_HEAD;
  char *pragma;  // name as scanned; the keyword text for EXCEPTION_INIT
  List *args;    // argument names (texts); for EXCEPTION_INIT one ExceptionItem
  uint8_t exception_init;  // 1 for the EXCEPTION_INIT form (args then holds a node)
};

// TYPE or SUBTYPE name IS type.
struct TypeDef {
  ZP_PL_HEAD;
  char *name;
  Node *type;  // Typenam
  uint8_t not_null;
};

// name EXCEPTION [number].
struct ExceptionDef {
  ZP_PL_HEAD;
  char *name;
  int32_t error_no;  // EXCEPTION_NO_NUMBER, else the absolute value
};

// ---- statements ----------------------------------------------------------------------

// NULL; and a statement skipped by error recovery: the head only.
struct NullStmt {
  ZP_PL_HEAD;
};

// <<label>> stmt and label: stmt.
struct LabelStmt {
  ZP_PL_HEAD;
  char *label;
  Node *stmt;
};

struct VarAssign {
  ZP_PL_HEAD;
  Node *target;  // Ident or IdentArray
  Node *value;
};

struct IfElseStmt {
  ZP_PL_HEAD;
  Node *cond;
  List *then_stmts;
  List *elsifs;  // ElsIfItems
  List *else_stmts;
};

struct ElsIfItem {
  ZP_PL_HEAD;
  Node *cond;
  List *stmts;
};

// LOOP and WHILE (or WHERE) loops; cond null for a plain LOOP.
struct LoopStmt {
  ZP_PL_HEAD;
  Node *cond;
  List *stmts;
};

// The numeric FOR loop (low, high, reverse), the cursor loop (cursor_loop,
// cursor, cursor_args) and the query loop (query).
struct ForStmt {
  ZP_PL_HEAD;
  char *var;
  char *cursor;
  uint8_t reverse;
  uint8_t cursor_loop;
  List *cursor_args;
  Node *query;  // SelectStmt
  Node *low;
  Node *high;
  List *stmts;
};

struct ForallStmt {
  ZP_PL_HEAD;
  char *var;
  Node *indices_of;  // collection of INDICES OF
  Node *values_of;   // collection of VALUES OF
  Node *low;
  Node *high;
  Node *stmt;  // UpdateStmt, InsertStmt, DeleteStmt or ExecuteStmt
};

// THROW and RAISE; exception null for a bare RAISE (re-raise).
struct ThrowStmt {
  ZP_PL_HEAD;
  char *exception;
  Node *message;
};

// CASE statement; arg null for a searched CASE.
struct CaseStmt {
  ZP_PL_HEAD;
  Node *arg;
  List *whens;  // WhenItems
  List *else_stmts;
};

struct WhenItem {
  ZP_PL_HEAD;
  Node *cond;
  List *stmts;
};

struct GotoStmt {
  ZP_PL_HEAD;
  char *label;
};

// EXIT and LEAVE.
struct BreakStmt {
  ZP_PL_HEAD;
  Node *cond;
  char *label;
};

struct ContinueStmt {
  ZP_PL_HEAD;
  char *label;
};

struct ReturnStmt {
  ZP_PL_HEAD;
  Node *value;
};

struct PipeRowStmt {
  ZP_PL_HEAD;
  Node *row;
};

// DISASSEMBLE name (no location).
struct DisassembleStmt {
  ZP_PL_HEAD;
  char *name;
};

// TraceStmt.trace_cmd (16 is not produced).
enum {
  TRACE_BEGIN = 1,
  TRACE_END = 2,
  TRACE_SESSION = 3,
  TRACE_STEP = 4,
  TRACE_NEXT = 5,
  TRACE_OUT = 6,
  TRACE_OUT_BREAK = 7,
  TRACE_RUN = 8,
  TRACE_RUN_BREAK = 9,
  TRACE_RUN_TO = 10,
  TRACE_BREAK = 11,
  TRACE_CONTINUE = 12,
  TRACE_STOP = 13,
  TRACE_ADD_BREAK = 14,
  TRACE_DROP_BREAK = 15,
  TRACE_SET = 17,
  TRACE_GET = 18,
};

// A debugger command (no location).
struct TraceStmt {
  ZP_PL_HEAD;
  int32_t trace_cmd;   // TRACE_*
  int32_t session_id;  // TRACE SESSION n
  char *object;        // routine of RUN TO / ADD BREAK / DROP BREAK
  int32_t position;    // line << 16 | column (column 0 when not given)
  Node *var;           // Ident of TRACE SET
  Node *value;         // constant of TRACE SET
  List *watch;         // expressions of TRACE GET
};

// ---- builders of the grammar's actions ---------------------------------------------

PackDecl *pl_pack_decl(int32_t create_mode, char *name, int32_t authid, char *comment, List *specs);
PackBody *pl_pack_body(int32_t create_mode, char *name, List *declarations, List *routines, List *init_stmts,
                       List *handlers);
UdtDecl *pl_udt_decl(int32_t create_mode, char *name, int32_t authid, int32_t type_class);
UdtBody *pl_udt_body(int32_t create_mode, char *name, List *routines);
CreProcedureStmt *pl_cre_proc(int32_t create_mode, Node *proc);
// The AUTHID name form: DEFINER or CURRENT_USER (ASCII case ignored); any
// other name records 987 against loc and gives AUTHID_NONE.
int32_t pl_authid(const char *name, const TokLoc &loc);
ProcDecl *pl_proc_decl(uint8_t if_not_exists, char *name, List *params, Node *ret_type, int32_t member_kind,
                       uint8_t pipelined, int32_t authid);
// A ProcDef with the heading fields of a ProcDecl (name, member kind,
// parameters, return type, AUTHID, IF NOT EXISTS, PIPELINED) and comment.
ProcDef *pl_proc_def(Node *decl, char *comment);
// Moves a block's statements, extra word and handlers into a routine; the
// block keeps none of them, so the handlers hang in one place only.
void pl_proc_take_block(ProcDef *proc, Node *block);
// An anonymous block: a ProcDef without name.
ProcDef *pl_anonymous(List *declarations, Node *block);
// Sets the member kind of a method heading or body.
Node *pl_member(Node *proc, int32_t member_kind);
FuncArg *pl_func_arg(char *name, int32_t in_out, Node *type, Node *default_expr);
// A sub-query written as a parameter's DEFAULT value records 1283 against loc.
void pl_check_default_subquery(Node *value, const TokLoc &loc);
ExtParamDef *pl_ext_param(char *name, Node *type, int32_t ext_kind);
StmtBlock *pl_block(List *stmts, List *handlers);
ExceptionItem *pl_exception_item(char *exception, int32_t error_no, List *stmts);
VarDef *pl_var_def(char *name, uint8_t is_constant, Node *type, uint8_t not_null, Node *default_expr);
PragmaDef *pl_pragma(char *pragma, List *args, uint8_t exception_init);
TypeDef *pl_type_def(char *name, Node *type, uint8_t not_null);
ExceptionDef *pl_exception_def(char *name, int32_t error_no);

NullStmt *pl_null();
LabelStmt *pl_label(char *label, Node *stmt);
VarAssign *pl_assign(Node *target, Node *value);
IfElseStmt *pl_if(Node *cond, List *then_stmts, List *elsifs, List *else_stmts);
ElsIfItem *pl_elsif(Node *cond, List *stmts);
CaseStmt *pl_case(Node *arg, List *whens, List *else_stmts);
WhenItem *pl_when(Node *cond, List *stmts);
LoopStmt *pl_loop(Node *cond, List *stmts);
ForStmt *pl_for_range(char *var, uint8_t reverse, Node *low, Node *high, List *stmts);
// FOR v IN ident: the cursor is the name of the chain's first part and its
// arguments those of a following call part; any other continuation records
// 577 against the ident's span.
ForStmt *pl_for_cursor(char *var, Node *ident, List *stmts, const TokLoc &ident_loc);
ForStmt *pl_for_query(char *var, Node *query, List *stmts);
ForStmt *pl_for_body(List *stmts);
ForallStmt *pl_forall(char *var, Node *low, Node *high, Node *indices_of, Node *values_of, Node *stmt);
ThrowStmt *pl_throw(char *exception, Node *message);
GotoStmt *pl_goto(char *label);
BreakStmt *pl_break(char *label, Node *cond);
ContinueStmt *pl_continue(char *label);
ReturnStmt *pl_return(Node *value);
PipeRowStmt *pl_pipe_row(Node *row);
DisassembleStmt *pl_disassemble(char *name);
TraceStmt *pl_trace(int32_t trace_cmd);
// RUN TO / ADD BREAK / DROP BREAK: the routine and its line << 16 | column.
TraceStmt *pl_trace_at(int32_t trace_cmd, int32_t position, char *object);
