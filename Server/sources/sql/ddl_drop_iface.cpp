// Stand-ins: see ddl_drop_iface.h.
#include "sql/ddl_drop_iface.h"

#include "frame/error.h"

void drop_udt(int, const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void drop_package(int, const char *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void set_all_job_disable(int) {}
void drop_all_modify_info(int) {}
