// Embedded SQL in PL units: the statement text records of the constant
// area, the analysis of an embedded statement with its PL variables turned
// into numbered parameter markers, the bound values pushed before a
// statement runs, and the INTO targets of a statement's rows.
//
// A statement text record (at a multiple of 4, at least 4 bytes past the
// area's previous end, 40 + length bytes, zero-filled):
//   byte 0   int32  883, the record's tag
//   byte 8   8      the cached plan (the interpreter's; 0 when compiled)
//   byte 16  int64  uses of the cached plan (the interpreter's)
//   byte 24  int32  text length in bytes, without a terminator
//   byte 28  uint8  plan-failed flag (the interpreter's)
//   byte 29  ...    the text, then 11 zero bytes
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Compiler;
struct Ident;
struct List;
struct Node;
struct Query;

inline constexpr int32_t PL_SQL_REC_TAG = 883;
inline constexpr int32_t PL_SQL_REC_PLAN = 8;
inline constexpr int32_t PL_SQL_REC_USES = 16;
inline constexpr int32_t PL_SQL_REC_LEN = 24;
inline constexpr int32_t PL_SQL_REC_FAILED = 28;
inline constexpr int32_t PL_SQL_REC_TEXT = 29;
inline constexpr int32_t PL_SQL_REC_FIXED = 40;  // bytes besides the text

// Installs the PL-variable resolver of the SQL analysis (once, at start-up).
void init_pl_sql_compiler();

// Appends a statement text record; its byte offset in the constant area.
int32_t make_const_sql(Compiler *c, const char *text);

// Contract: the type word of bound value n (0-based) of type t: 702 with
// n + 1 for a value without type; CONST_I id for a built-in type (id up to
// 78) and an array type; CONST_I the user type number for an object,
// varray or nested table; 1257 for anything else. False after an error.
bool compile_param_type(Compiler *c, TType *t, int n);

// The PL variables an analysis found: while an analysis runs under a
// capture, every name that resolves to a PL variable (or to one of the
// cursor formals) becomes a parameter; entries are numbered from base in
// the order they are first seen, a repeated reference takes its entry's
// number. A variable is a plain name, a field of a record (r.f) or an
// element of a collection (v(i)). formals are FuncArg nodes whose types are formal_types (DType*).
struct PlSqlCapture {
  List *formals;
  List *formal_types;
  int32_t base;
  List *entries;  // ExprParam* of the PL variables, in number order
  List *texts;    // the text of each entry's reference, in the same order
  PlSqlCapture *outer;
};
// Runs the analysis fn(arg) under capture cap; the analysed query.
// Errors propagate (the capture is left on every way out).
Query *pl_analyse(Compiler *c, PlSqlCapture *cap, Query *(*fn)(void *), void *arg);

// Contract: pushes each captured PL variable's value and type word, in
// number order; the count pushed (PN), or -1 after an error.
int push_sql_params(Compiler *c, const PlSqlCapture *cap);

// Contract: the INTO targets of a statement loaded into slot, and its
// executing instruction (EXE_DML_INTO, EXE_DML_REC, EXE_DML_BULK or
// EXE_DML_BULK_REC with the parameter count pn). results are the analysed
// statement's result expressions (Expr*; null: no column checks). A target
// without type ends it without more code. Package-variable targets of a
// scalar INTO are read back and stored again after the instruction.
void compile_into(Compiler *c, int slot, List *results, List *into, bool bulk, int pn);

// Contract: one INTO-style target description (reference, CONST_I words)
// for the row shapes shared by FETCH and dynamic SQL. Used by cursors and
// dynamic SQL; see comp_cursor.cpp and comp_dyn.cpp.
struct PlIntoTarget {
  int32_t addr;
  int32_t kind;  // compile_lvar's kind
  TType *type;
  int32_t len;
  const char *name;
};
bool resolve_into_target(Compiler *c, Node *target, PlIntoTarget *out);
// The collection checks of a BULK target (690, 691); its member type.
bool bulk_member(const PlIntoTarget &t, Node *target, DType *member);
// Emits the per-field CONST_I pairs of a record type; its field count.
int emit_field_types(Compiler *c, TType *rec);
// The field count of a record type (1003 or 1011), -1 for other types.
int record_fields(const TType *t);

// Takes the descriptors of the tables the unit's CREATE TABLE statements
// make off the session's list (at the end of every compilation).
void pl_drop_local_tables(Compiler *c);
// A SELECT that creates table name from its rows (targets, Expr*): 364
// raised when a table of that name exists; else its descriptor serves the
// unit's later statements for the time of the compilation.
void register_select_table(Compiler *c, const char *name, int temp_kind, List *targets);
