// Stand-in of the table loader until definitions are read from the
// catalog: no user table can be loaded yet.
#include "catalog/tab_load.h"

#include "frame/error.h"

Table *disk_open_table(int, int, int, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
