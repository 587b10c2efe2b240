// Stand-in of the session cursors until the statement layer is built.
#include "sql/cursor_iface.h"

#include "frame/error.h"

bool cursor_next(Cursor *, bool) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return false;
}

void close_cursor(DBC *, Cursor *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

Cursor *find_cursor(DBC *, const char *) { return nullptr; }
