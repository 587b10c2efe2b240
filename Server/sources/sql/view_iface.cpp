// Stand-in of opening views; see view_iface.h.
#include "sql/view_iface.h"

#include "frame/error.h"

View *open_view(int, const char *, LockT, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
