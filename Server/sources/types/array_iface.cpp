// Stand-in of the array module's change-capture literal until change
// capture exists: the SQL literal text of a stored typed array.
#include "frame/error.h"
#include "types/array_iface.h"
#include "types/type_errors.h"

void modify_array(XString *, const char **, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
