// Stand-in: the table opener comes with the table cache; until then opening a
// table raises "not supported". Remove this file when the opener is built.
#include "catalog/tab_open_iface.h"

#include "frame/error.h"

Table *open_table(int, int, LockT) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
