// Installs the privilege checks behind CHECK_AUTH and IS_ROLE_MEMBER
// (types/numeric/int_sysfunc.h).
#include "security/auths.h"
#include "types/numeric/int_sysfunc.h"

namespace {

// The system itself (user -1) and members of DB_ADMIN administer the database.
bool iac_is_db_admin(int db, int user) { return user == -1 || is_role_member(db, user, ROLE_ID_DB_ADMIN); }

}  // namespace

void install_int_auth_calls() {
  int_auth_calls.check_auth = sys_check_auth;
  int_auth_calls.check_any_auth = sys_check_any_auth;
  int_auth_calls.is_role_member = is_role_member;
  int_auth_calls.is_db_admin = iac_is_db_admin;
}
