// Stand-ins of the schema objects that a table's rows refer to: the
// table's triggers. Until that module exists, a table that needs one is
// refused with "not supported" (245); a table without triggers gets an
// empty list. Row-level policies are catalog/vpd.h's. A column's domain is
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

// The compiled triggers of the table: null without SYS_TRIGGERS rows of the
// table; any row raises 245.
List *load_table_triggers(Table *table);
