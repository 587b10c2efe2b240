// Stand-in of the analysis of a function key; see idx_func_iface.h.
#include "catalog/idx_func_iface.h"

#include "frame/error.h"

IdxField parse_func_idx_elem(MemCtx *, Table *, IndexElem *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return IdxField{};
}
