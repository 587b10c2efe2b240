// The index-by tables: see pls_itab.h. Not built yet: each operation
// refuses with "not supported".
#include "pl/pls_itab.h"

#include "frame/error.h"

void append_itab_with_data(PlsITab *, ZPVar *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
PlsRec *itab_append_r(PlsITab *, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
