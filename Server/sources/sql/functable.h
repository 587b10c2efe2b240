// The table of a table function, TABLE(expr) in a FROM clause: a table of
// kind 4 that no catalog holds, made by the analysis in a linked memory
// context of its own. Its columns come from the type of the expression: an
// object type's attributes; for a varray or nested table of records or
// objects their fields or attributes (the element kind: each member
// supplies the row's columns); of any other element type one column
// "COLUMN_VALUE". The planner builds a table-function scan over it.
#pragma once

#include <cstdint>

#include "catalog/table.h"

struct Expr;
struct Relation;

struct FuncTable : Table {
  Expr *expr;            // the analysed expression
  int32_t value_type;    // its type id (1001, 1004 or 1005)
  uint8_t element_kind;  // each member supplies the row's columns
};

// Whether r is the relation of a table function.
bool is_func_table(const Relation *r);
