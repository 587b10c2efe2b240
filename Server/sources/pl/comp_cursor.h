// Explicit cursors of PL units: declarations, OPEN, FETCH, CLOSE and what
// the cursor FOR loop uses of them.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Compiler;
struct CursorDef;
struct List;
struct Node;

// A cursor declared in a unit: its declaration, statement slot, statement
// text record (0 while none), the types of its formals (DType*), the raw
// identifiers of the PL variables its query reads (in marker order after
// the formals) and its row type.
struct PlCursor {
  CursorDef *def;
  int32_t slot;
  int32_t sql;
  List *formal_types;
  List *vars;
  TType *row;
};

// Contract: analyses a cursor query with its formals (FuncArg*, types in
// formal_types as DType*) resolving to the markers :1 .. :k and the PL
// variables it reads numbered after them; their raw identifiers go to
// *vars in number order. The row type (id 1011, one member per column), or
// null after recording the analysis error. The query's access tree joins
// the unit's dependencies.
TType *compile_cursor(Compiler *c, const char *name, List *formals, List *formal_types, Node *query, List **vars);
// Whether each column of row converts to the same field of record rec (the
// caller has compared the counts).
bool check_cursor_type(const TType *row, const TType *rec);
// Contract: a cursor declared at package level (specification or body)
// under the package variable address addr: a package variable of the
// cursor's type (the session's cell of the cursor, so it stays open from
// one call to the next), its query analysed like a unit's cursor; 511 for a
// name the package declared already, 1061 for a query that fails. No code
// is written (a cell starts as no cursor).
void compile_pack_cursordef(Compiler *c, CursorDef *d, int32_t addr);
// The cursor declared under name, for a cursor FOR loop: null with *err
// 684 (no such name) or 773 (a name that is no cursor); a cursor whose
// declaration failed is returned with sql 0.
PlCursor *find_cursor_decl(Compiler *c, const char *name, int *err);
