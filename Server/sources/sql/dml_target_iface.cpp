// Stand-in: see dml_target_iface.h.
#include "sql/dml_target_iface.h"

#include "frame/error.h"

// Ignores its arguments and raises at once, so fn is never called.
void dml_root_targets(DMLNode *, void (*)(void *, const DmlTarget &), void *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
