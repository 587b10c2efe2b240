// What a table's load reads of the schema objects its rows refer to: the
// table's triggers (catalog/trig_cata.cpp) and row-level policies (a
// stand-in: a table with policies is refused with "not supported" (245),
// one without gets an empty list). A column's domain is
// read by catalog/domain.h, the sequence of a serial column by
// catalog/sequence.h (both included here for the callers).
#pragma once

#include <cstdint>

#include "catalog/domain.h"
#include "catalog/sequence.h"

struct List;
struct MemCtx;
struct Sequence;
struct Table;

// The triggers of the table, in creation order, compiled on first use
// (built in catalog/trig_cata.cpp).
List *load_table_triggers(Table *table);
// The row-level policies of table id of database db: null without
// SYS_VPD_POLICIES rows of the table; any row raises 245.
List *load_obj_vpd_policies(int db, int id);
