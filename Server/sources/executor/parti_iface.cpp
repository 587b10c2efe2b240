// Stand-in for the partition services: see parti_iface.h.
#include "executor/parti_iface.h"

#include "catalog/table.h"
#include "parser/nodes.h"

namespace {

// Decides by name whether a clip admits a partition or sub-partition, with a linear search of the
// clip's names; the range tests admit everything.
bool clip_names(List *names, const char *name) {
  foreach_cell(c, names) if (cata_name_eq(static_cast<const char *>(lfirst(c)), name)) return true;
  return false;
}

}  // namespace

bool test_parti_name(const Table *t, int p, const PartiClip *clip) {
  // A clip of sub-partition names (kind 1) restricts nothing at this level.
  if (!clip || clip->kind != 0) return true;
  return t->parti_names && p >= 0 && p < t->parti_num && clip_names(clip->names, t->parti_names[p]);
}

bool test_subparti_name(const Table *t, int s, const PartiClip *clip) {
  if (!clip || clip->kind != 1) return true;
  return t->subparti_names && s >= 0 && s < t->subparti_num && clip_names(clip->names, t->subparti_names[s]);
}

// True prunes nothing, so no partition that holds wanted rows is skipped.
bool test_parti_cond(const Table *, Key *, Key *, int, int) { return true; }
bool test_subparti_cond(const Table *, Key *, Key *, int, int) { return true; }
