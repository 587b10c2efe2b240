// The catalog users' look-up before they install their own: see
// auth_iface.h.
#include "catalog/auth_iface.h"

#include "frame/error.h"

namespace {

int no_user_id(int, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

}  // namespace

UserIdFn user_id_fn = no_user_id;
