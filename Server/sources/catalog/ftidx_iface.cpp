// The full-text and R-tree index builders: see ftidx_iface.h.
#include "catalog/ftidx_iface.h"

#include "catalog/index.h"
#include "frame/error.h"
#include "storage/ftidx_build.h"
#include "storage/ftidx_pick_iface.h"

void (*ftidx_build_rows_hook)(Index *x, Table *t) = nullptr;

void (*rtidx_build_rows_hook)(Index *x, Table *t) = nullptr;

void build_rtree_index(Index *index, Table *table, bool online, int, int) {
  if (online || rtidx_build_rows_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  rtidx_build_rows_hook(index, table);
}

namespace {

void ftidx_build_rows(Index *x, Table *t) {
  if (ftidx_build_rows_hook == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  ftidx_build_rows_hook(x, t);
}

}  // namespace

int ftidx_chosen_way(const Table *t) {
  if (ftidx_build_way(t) == FTIDX_BUILD_BULK && ftidx_pick_served()) return FTIDX_BUILD_BULK;
  return FTIDX_BUILD_ROWS;
}

// Contract: an online build raises 245. Row by row (the executor's walker
// through the ordinary insertion) for the row-by-row way; in bulk an index
// without partitions is built as partition (0, 0), a global partitioned one
// by build_global_ftidx, a local partitioned one partition by partition,
// sub-partitions within.
void build_fullt_index(Index *index, Table *table, bool online, int, int) {
  if (online) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (ftidx_chosen_way(table) == FTIDX_BUILD_ROWS) {
    ftidx_build_rows(index, table);
    return;
  }
  if (index->parti_type == PARTI_NONE) {
    build_ftidx_parti(index, table, 0, 0);
  } else if (!index->is_local) {
    build_global_ftidx(index, table);
  } else {
    for (int p = 0; p < index->parti_num; p++)
      for (int s = 0; s < index->subparti_num; s++) build_ftidx_parti(index, table, p, s);
  }
}

// Contract: row by row, so that every row's words reach the index partition
// that the row belongs to (the word streams carry no partition keys).
void build_global_ftidx(Index *index, Table *table) { ftidx_build_rows(index, table); }
