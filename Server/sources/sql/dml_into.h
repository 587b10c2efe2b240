// INTO binding: the PL variables that take the rows of a statement (SELECT
// INTO, BULK COLLECT INTO, RETURNING INTO). The interpreter installs a
// binding with set_dml_into before the statement runs; every producer of
// rows calls dml_into once per row.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct DMLNode;
struct MemCtx;
struct Target;

// Binding kinds.
enum : int32_t {
  INTO_SCALARS = 0,      // one scalar variable per column; the last row stays
  INTO_COLLECTIONS = 1,  // one collection per column; each row appends
  INTO_RECORD = 2,       // one record variable; each row replaces it
  INTO_RECORDS = 3,      // one collection of records; each row appends one
};

// One slot of the INTO target area the interpreter lays out.
//   kinds 0 and 1: one slot per column: the variable, and its declared type
//     (kind 0) or its collection kind and element type (kind 1);
//   kinds 2 and 3: slot 0 is the variable (with its collection kind for 3),
//     slots 1..n the type id and modifier of each record field.
// The variable is *ref when ref is set, else cell when held is set; a slot
// with neither has no variable.
struct IntoSlot {
  ZPVar cell;
  ZPVar *ref;
  uint8_t held;
  int32_t coll_kind;  // 1004 varray, 1005 nested table, 1006 index-by table
  int32_t type_id;
  int32_t modifier;
};

// The INTO binding of one statement, owned by the interpreter's frame.
struct DMLIntoCtl {
  int32_t kind;
  int32_t count;  // columns bound
  int32_t value;  // the interpreter's own number, kept here
  IntoSlot *targets;
  MemCtx *memory;  // where values of frame variables are allocated
};

// Checks the binding against the plan and installs it as the thread's
// current INTO control (the caller saves and restores the previous one).
// 1026 when count differs from the plan's columns; 1060 for a collection
// target without a collection; 1027 for a column type that cannot convert
// to its target's type. Collection-typed scalars become NULL and target
// collections are emptied before any row.
void set_dml_into(DMLIntoCtl *ctl, DMLNode *node, MemCtx *memory, IntoSlot *targets, int count, int kind,
                  int value);
// Assigns one row of n columns (types from columns) to the thread's current
// binding; nothing without one.
void dml_into(int n, Target *columns, ZPVar *values);
