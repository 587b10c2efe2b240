// Stand-in of the comparison of user-defined values: raises 245.
#include "pl/udt_cmp_iface.h"

#include "frame/error.h"

int udt_cmp(PlsObj *, PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int udt_cmp(PlsObj *, void *, unsigned) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int udt_cmp(void *, void *, unsigned) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
