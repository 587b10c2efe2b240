// Stand-ins for the interpreter's object copy and free; see plobj_iface.h.
#include "pl/plobj_iface.h"

#include "frame/error.h"

PlsObj *clone_obj(MemCtx *, const PlsObj *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return nullptr;  // not reached: level 3 throws
}

void free_obj(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
