// Result senders of the client protocol, not available until the connection
// layer exists: each raises "not supported".
#include "net/dbc_iface.h"

#include "frame/error.h"

void send_bool_var(DBC *, const char *, bool) { zp_raise(3, ERR_NO_SUPPORT); }
void send_int_var(DBC *, const char *, int) { zp_raise(3, ERR_NO_SUPPORT); }
void send_double_var(DBC *, const char *, double) { zp_raise(3, ERR_NO_SUPPORT); }
void send_str_var(DBC *, const char *, const char *) { zp_raise(3, ERR_NO_SUPPORT); }
