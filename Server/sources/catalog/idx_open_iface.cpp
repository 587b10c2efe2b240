// Stand-ins of the cached let splits, the index's constraint record and the
// store preload; see idx_open_iface.h.
#include "catalog/idx_open_iface.h"

#include "catalog/table.h"
#include "frame/error.h"

void remove_cached_idxlets(Table *table, unsigned) {
  if (table != nullptr && (table->cached_let_num != 0 || table->cached_lets != nullptr))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void merge_cached_idxlets(Table *table) {
  if (table != nullptr && (table->cached_let_num != 0 || table->cached_lets != nullptr))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void remove_index_cons(Table *table, Index *) {
  if (table != nullptr && table->constraints != nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void preload_stores(uint16_t, const uint32_t *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
