// Stand-ins of the schema objects that a table's columns and rows refer to:
// the sequence of a serial column, the table's triggers and row-level
// policies. Until those modules exist, a table that needs one of them is
// refused with "not supported" (245); a table without triggers or policies
// gets empty lists. A column's domain is read by catalog/domain.h.
#pragma once

#include <cstdint>

#include "catalog/domain.h"

struct List;
struct MemCtx;
struct Sequence;
struct Table;

// The sequence of a serial column: raises 245.
Sequence *open_sequence(int db, int seq_id);
// The current value and step of a catalog sequence: raises 245.
void get_sequence_attr(int db, int seq_id, long long &current, long long &step);
// A private in-memory sequence: raises 245.
Sequence *create_temp_sequence(MemCtx *ctx, long long start, long long step);
// The next value of a sequence: raises 245.
long long get_next_seq_val(Sequence *seq);
// The compiled triggers of the table: null without SYS_TRIGGERS rows of the
// table; any row raises 245.
List *load_table_triggers(Table *table);
// The row-level policies of table id of database db: null without
// SYS_VPD_POLICIES rows of the table; any row raises 245.
List *load_obj_vpd_policies(int db, int id);
