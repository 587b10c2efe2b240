// Stand-ins of the schema objects and domains that a table's columns and
// rows refer to: the domain of a column, the table's triggers and row-level
// policies. Until those modules exist, a table that needs one of them is
// refused with "not supported" (245); a table without triggers or policies
// gets empty lists. The sequences of serial columns are built
// (catalog/sequence.h, included here for the callers).
#pragma once

#include <cstdint>

#include "catalog/sequence.h"

struct List;
struct MemCtx;
struct Sequence;
struct Table;

// A domain as a column takes it over: base type name, scale word, NOT NULL,
// default text and check text (texts owned by the caller).
struct Domain {
  bool found;
  char *base_type;
  int32_t scale;
  bool not_null;
  char *def_val;
  char *check;
};

// Fills d for domain domain_id of database db: raises 245.
void get_domain(int db, int domain_id, bool with_check, Domain *d);
// The compiled triggers of the table: null without SYS_TRIGGERS rows of the
// table; any row raises 245.
List *load_table_triggers(Table *table);
// The row-level policies of table id of database db: null without
// SYS_VPD_POLICIES rows of the table; any row raises 245.
List *load_obj_vpd_policies(int db, int id);
