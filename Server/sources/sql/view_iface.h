// Stand-in of the open view record and of opening a view by name, until the
// schema objects (views) exist. The record carries what the analysis reads.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "txn/lock.h"

struct Node;
struct List;
struct TType;

// One output column of a view.
struct ViewCol {
  char *name;
  TType *type;
  int32_t type_mod;  // the column's length word, -1 when none
};

struct View : ZPDBObj {
  int32_t col_count;
  ViewCol *cols;
  Node *stmt;       // the stored SELECT
  List *policies;   // row-level policies
};

// Opens view name of database db under an object lock: raises "not
// supported" (245), views are not built yet.
View *open_view(int db, const char *name, LockT mode, int lock_wait);
