// Stand-in: without catalog users and privileges only the system user can be
// judged (it may do everything); any other user, and moving privileges,
// raise "not supported" rather than grant or lose a right by guess.
#include "catalog/auth_iface.h"

#include "frame/error.h"

bool sys_check_auth(int, int user, int, int, int, int8_t, int) {
  if (user == -1) return true;
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

void acl_chg_obj_owner(int, int, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
