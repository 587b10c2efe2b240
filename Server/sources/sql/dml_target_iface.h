// Stand-in of the target tables of the writing plan roots (INSERT, DELETE,
// MERGE and UPDATE), which their planners give. Those roots are not planned
// yet (plan refuses their statements with 245), so no such root reaches
// the readers here; the stand-in refuses rather than report no target.
#pragma once

#include <cstdint>

struct DMLNode;

// One target table of a writing plan root: a table with a catalog lock is
// named by its object and database ids; a session temporary table (no
// catalog lock) by its database id and table id.
struct DmlTarget {
  int32_t db_id;
  int32_t table_id;
  bool has_lock;  // the target has a cluster-wide catalog lock
};

// Calls fn(arg, target) for each target table of a writing plan root, in
// order: insert, delete and merge have one, update its list. Raises 245
// until the writing roots exist.
void dml_root_targets(DMLNode *root, void (*fn)(void *arg, const DmlTarget &target), void *arg);
