// The session layer's makers of the virtual system tables; see vtab_net.h.
#include "net/vtab_net.h"

#include "executor/vtab_rows.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/sysrows.h"
#include "net/thd_views.h"
#include "security/auths.h"

namespace {

bool caller_is_admin() {
  const Thd *thd = curr_thd();
  if (thd->user_id == -1) return true;
  return thd->user_id > 0 && (is_role_member(thd->db_id, thd->user_id, ROLE_ID_DB_ADMIN) ||
                              is_role_member(thd->db_id, thd->user_id, ROLE_ID_DB_AUDIT_ADMIN));
}

// An administrator sees every session; any other user only its own, which
// the USER_ and ALL_ session views show it.
void sessions_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  sys_sessions_rows_maker(ctx, rows, caller_is_admin() ? -1 : curr_thd()->user_id);
}

void forbidden_ips_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  vtab_check_admin();
  sys_forbidden_ips_rows_maker(ctx, rows);
}

void black_white_list_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  vtab_check_admin();
  sys_back_white_list_rows_maker(ctx, rows);
}

}  // namespace

// Contract: the system (user -1) passes; any other user must belong,
// directly or through roles, to DB_ADMIN or DB_AUDIT_ADMIN of its database.
void vtab_check_admin() {
  if (!caller_is_admin()) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void install_vtab_net() {
  vtab_upper.sessions = sessions_rows;
  vtab_upper.forbidden_ips = forbidden_ips_rows;
  vtab_upper.black_white_list = black_white_list_rows;
  vtab_upper.session_vars = append_session_var_rows;
  vtab_upper.net_mem = net_mem;
  vtab_upper.check_admin = vtab_check_admin;
  install_thd_views();
}
