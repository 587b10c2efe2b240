// Stand-ins of the user, role and grant services until they are built; each
// refuses with "not supported".
#include "frame/error.h"
#include "security/auths.h"
#include "security/users.h"

// Raises ERR_NO_SUPPORT from every function before any argument is read, so bad or null input gets
// the same error as good input and no state changes. The functions that return a value have no
// return statement: they rely on zp_raise not coming back.
int sys_create_user(int, const char *, const char *, const char *, int, bool, List *, bool, int64_t, int64_t, bool,
                    bool, const char *, const QuotaCtl *, int, int) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
void sys_alter_user(int, const char *, const char *, const char *, const char *, int64_t, int64_t, int, int, bool,
                    const char *, const QuotaCtl *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
// No id comes back even for an unknown name, so a caller cannot use this to test whether a role
// exists.
int get_role_id(int, const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int user_session_count(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_cre_role(int, const char *, List *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_add_user_to_role(int, const char *, List *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_drop_user_from_role(int, const char *, List *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_grant(int, int, int, const char *, int, int, uint32_t, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_revoke(int, int, const char *, int, int, int, int, uint32_t, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void sys_revoke_regrant(int, int, const char *, int, int, uint32_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
std::vector<RegrantEntry> sys_get_regrant_auth(int, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
uint32_t get_regrant_mask(int, int, int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Yields neither true nor false: a privilege check made through here ends in the error, not in a
// denial.
bool sys_check_any_auth(int, int, int, int, int, int8_t) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Raises even for a principal that holds no grants.
void drop_principal_auths(int, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
