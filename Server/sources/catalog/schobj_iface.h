// What a table's load reads of the schema objects its rows refer to: the
// table's triggers (built in catalog/trig_cata.cpp) and row-level policies
// (catalog/vpd.h). A column's domain is
// read by catalog/domain.h, the sequence of a serial column by
// catalog/sequence.h (both included here for the callers).
#pragma once

#include <cstdint>

#include "catalog/domain.h"
#include "catalog/sequence.h"
#include "catalog/vpd.h"

struct List;
struct MemCtx;
struct Sequence;
struct Table;

// The triggers of the table, in creation order, compiled on first use
// (built in catalog/trig_cata.cpp).
List *load_table_triggers(Table *table);
