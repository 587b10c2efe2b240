// Stand-ins of the schema objects that a table's rows refer to: the
// table's triggers and row-level policies. Until those modules exist, a
// table that needs one of them is refused with "not supported" (245); a
// table without triggers or policies gets empty lists. A column's domain is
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

// The compiled triggers of the table: null without SYS_TRIGGERS rows of the
// table; any row raises 245.
List *load_table_triggers(Table *table);
// The row-level policies of table id of database db: null without
// SYS_VPD_POLICIES rows of the table; any row raises 245.
List *load_obj_vpd_policies(int db, int id);
