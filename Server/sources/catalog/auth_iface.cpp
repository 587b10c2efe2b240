// Stand-in: moving privileges with an object's owner belongs to the grant
// statements, which do not exist yet; it raises "not supported" rather than
// lose a right by guess. The privilege check itself is the catalog users'
// (security/auths.cpp).
#include "catalog/auth_iface.h"

#include "frame/error.h"

void acl_chg_obj_owner(int, int, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
