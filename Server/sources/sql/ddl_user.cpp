// CREATE/ALTER USER, CREATE ROLE, GRANT/REVOKE ROLE, DROP and ABORT SESSION; see
// ddl_user.h.
#include "sql/ddl_user.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "catalog/auth_iface.h"
#include "catalog/cata_dbcache.h"
#include "catalog/modi_iface.h"
#include "catalog/schema.h"
#include "catalog/tab_open.h"
#include "frame/error.h"
#include "frame/params.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_session.h"
#include "parser/gram_users.h"
#include "parser/nodes.h"
#include "security/auths.h"
#include "security/users.h"
#include "sql/ddl_bracket.h"
#include "sql/ddl_encrypt.h"
#include "sql/dispatch.h"
#include "storage/datafile.h"
#include "storage/txn_calls.h"
#include "txn/glock.h"
#include "types/datetime/dt_text.h"
#include "types/datetime/dt_type.h"

namespace {

constexpr int kAuditUser = 3, kAuditRole = 4;
constexpr int kObjUser = 16, kObjRole = 17;
constexpr int kActCreate = 10, kActAlter = 26, kActKillSession = 45;
constexpr int kMaxTrustRanges = 4;
constexpr int kUserModiCreated = 8;

constexpr ZPErrNo kErrNoPassword = static_cast<ZPErrNo>(490);
constexpr ZPErrNo kErrTrustIp = static_cast<ZPErrNo>(1039);
constexpr ZPErrNo kErrSysUserRole = static_cast<ZPErrNo>(388);
constexpr ZPErrNo kErrGrantSysRole = static_cast<ZPErrNo>(389);
constexpr ZPErrNo kErrSelfGrant = static_cast<ZPErrNo>(499);
constexpr ZPErrNo kErrPolicyOperBySso = static_cast<ZPErrNo>(864);
constexpr ZPErrNo kErrAuditOperByAuditor = static_cast<ZPErrNo>(865);
constexpr ZPErrNo kErrDutiesExclusive = static_cast<ZPErrNo>(914);
constexpr ZPErrNo kErrAdminByDbo = static_cast<ZPErrNo>(915);

// The built-in roles the definition statements treat apart.
enum DutyRole { DUTY_NONE, DUTY_ADMIN_ONLY, DUTY_DB_ADMIN, DUTY_POLICY_OPER, DUTY_AUDIT_OPER };

DutyRole duty_role_of(const char *name, bool fold) {
  auto eq = [&](const char *b) { return fold ? strcasecmp(name, b) == 0 : std::strcmp(name, b) == 0; };
  if (eq("DB_AUDIT_ADMIN") || eq("DB_POLICY_ADMIN")) return DUTY_ADMIN_ONLY;
  if (eq("DB_ADMIN")) return DUTY_DB_ADMIN;
  if (eq("DB_POLICY_OPER")) return DUTY_POLICY_OPER;
  if (eq("DB_AUDIT_OPER")) return DUTY_AUDIT_OPER;
  return DUTY_NONE;
}

// The built-in user who alone may hand out a duty role, and the error
// when someone else tries.
void need_duty_granter(DutyRole r, int user) {
  switch (r) {
    case DUTY_DB_ADMIN:
      if (user != USER_ID_SYSDBA) zp_raise(ZP_ERROR, kErrAdminByDbo);
      break;
    case DUTY_POLICY_OPER:
      if (user != USER_ID_SSO) zp_raise(ZP_ERROR, kErrPolicyOperBySso);
      break;
    case DUTY_AUDIT_OPER:
      if (user != USER_ID_AUDITOR) zp_raise(ZP_ERROR, kErrAuditOperByAuditor);
      break;
    default: break;
  }
}

void need_auth(int db, int user, int kind, int action) {
  if (!sys_check_auth(db, user, 0, 0, 0, static_cast<int8_t>(kind), action)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
}

void take_catalog_lock(int db) { (void)glock(db_open_lock_id(db), LOCK_X, -1); }

// Contract: limits by quota name (ASCII case ignored; unknown names and
// SPACE ignored; the last of a name wins); an amount past the 32-bit range
// raises 1392 rather than wrap. Counts are 0, limits not given keep unset.
void fill_quotas(List *items, int32_t unset, QuotaCtl &q) {
  static const char *const kNames[] = {"MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "IO", "PROC", "SESSION"};
  for (int i = 0; i < 14; i++) q.w[i] = i < 7 ? unset : 0;
  foreach_cell(c, items) {
    const auto *item = static_cast<const QuotaItem *>(lfirst(c));
    if (item == nullptr || item->resource == nullptr) continue;
    for (int i = 0; i < 7; i++) {
      if (strcasecmp(item->resource, kNames[i]) != 0) continue;
      if (item->amount > std::numeric_limits<int32_t>::max() || item->amount < -1)
        zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW);
      q.w[i] = static_cast<int32_t>(item->amount);
    }
  }
}

// The end of validity as a DATETIME in the session's format; 0 when none.
int64_t valid_until_of(const char *text) { return text != nullptr ? str2dt(text, dt_session_mask(), 6) : 0; }

void need_trust_ip(char *text) {
  if (text != nullptr && !check_ipstr_format(text)) zp_raise(ZP_ERROR, kErrTrustIp);
}

// A dotted IPv4 address of four decimal parts below 256; the all-ones
// address is the parser's error value and does not count as one.
bool parse_dotted_ip(const char *s, uint32_t *out) {
  uint32_t addr = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (*s != '.') return false;
      s++;
    }
    if (*s < '0' || *s > '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
      v = v * 10 + static_cast<uint32_t>(*s - '0');
      if (++digits > 3 || v > 255) return false;
      s++;
    }
    addr = addr << 8 | v;
  }
  if (*s != 0 || addr == 0xFFFFFFFFu) return false;
  *out = addr;
  return true;
}

// Restores the bytes a check cut with NULs, however it returns.
struct CutBytes {
  char *at[64];
  char was[64];
  int n = 0;
  void cut(char *p) {
    if (n < 64) {
      at[n] = p;
      was[n++] = *p;
    }
    *p = 0;
  }
  ~CutBytes() {
    while (n > 0) {
      n--;
      *at[n] = was[n];
    }
  }
};

// One item: an address or "first-last" with first not above last.
bool valid_ip_item(char *item, CutBytes &cuts) {
  uint32_t a = 0, b = 0;
  char *dash = std::strchr(item, '-');
  if (dash == nullptr) return parse_dotted_ip(item, &a);
  cuts.cut(dash);
  return parse_dotted_ip(item, &a) && parse_dotted_ip(dash + 1, &b) && a <= b;
}

}  // namespace

// Change capture of user and role definitions: a record (8 created, 10
// dropped) ships only for a database registered as a modify source; the
// sender masks the passwords of the statement text.
void ddl_user_modi_send(int action, int db, int obj_id) {
  if (modi_ddl_send_fn == nullptr || !cache_get_db_reg_modify(db)) return;
  const char *sql = curr_thd()->stmt_text;
  modi_send_ddl(action, db, 0, kObjUser, obj_id, sql != nullptr ? sql : "", nullptr, false);
}

// Contract: "ANY" (any case) and the empty text pass; otherwise every
// comma-separated item must be valid, except that an item after the last
// comma of at most two characters is accepted unread; more than four
// ranges fail. The text is the same bytes on return, on every path.
bool check_ipstr_format(char *text) {
  if (text == nullptr || text[0] == 0 || strcasecmp(text, "ANY") == 0) return true;
  CutBytes cuts;
  int ranges = 0;
  char *item = text;
  for (;;) {
    char *comma = std::strchr(item, ',');
    if (comma == nullptr) break;
    cuts.cut(comma);
    if (!valid_ip_item(item, cuts) || ++ranges > kMaxTrustRanges) return false;
    item = comma + 1;
  }
  if (std::strlen(item) <= 2) return true;
  return valid_ip_item(item, cuts) && ++ranges <= kMaxTrustRanges;
}

// Contract: audit first; then 490 without a password, the encryptor (an
// unknown name: 1172), the duty roles (389, 864, 865, 915, then 914 when two
// duties are named), quotas (1392), trusted addresses (1039), validity
// (608), the zone (1358 while zones are off), privilege (168); then under
// the catalog lock the user and its schema, whose id is the user's.
void ddl_cre_user(CreateUserStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kAuditUser, db, 0, 0, 0, stmt->user, kObjUser, kActCreate);
    if (stmt->password == nullptr) zp_raise(ZP_ERROR, kErrNoPassword);
    const int encry_id = ddl_named_encryptor(stmt->encrypt_key);
    int duties = 0;
    foreach_cell(c, stmt->default_roles) {
      const char *role = static_cast<const char *>(lfirst(c));
      const DutyRole r = duty_role_of(role, true);
      if (r == DUTY_ADMIN_ONLY) zp_raise(ZP_ERROR, kErrGrantSysRole, role);
      need_duty_granter(r, thd->user_id);
      if (r != DUTY_NONE) duties++;
    }
    if (duties > 1) zp_raise(ZP_ERROR, kErrDutiesExclusive);
    QuotaCtl quota;
    fill_quotas(stmt->quotas, -1, quota);
    need_trust_ip(stmt->trust_ip);
    const int64_t until = valid_until_of(stmt->valid_until);
    if (stmt->zone != nullptr) {
      if (!zone_enable) zp_raise(ZP_ERROR, ERR_STO_ZONE_23014);
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    need_auth(db, thd->user_id, kObjUser, kActCreate);
    take_catalog_lock(db);
    // A user's name is its schema's too: a taken user or role name is
    // reported as such (157), not as the schema it also names.
    if (auth_principal_id(db, stmt->user, nullptr) != 0) zp_raise(ZP_ERROR, ERR_USER_EXIST);
    const int id = sys_create_user(db, stmt->user, stmt->login_alias, stmt->password, stmt->priority, true,
                                   stmt->default_roles, false, 0, until, stmt->account_lock > 0,
                                   stmt->password_expire != 0, stmt->trust_ip, &quota, 0, encry_id);
    (void)create_schema(db, stmt->user, id, true, false, nullptr, 0);
    ddl_user_modi_send(kUserModiCreated, db, id);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

// Contract: quotas (1392) and validity (608) first, then the audit step;
// whoever holds ALTER on users may change any field; without it a session
// may change only the password and LOGIN alias of the user it logged in
// as (168 otherwise); trusted addresses (1039); then under the catalog
// lock the user service.
void ddl_alt_user(AlterUserStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    QuotaCtl quota;
    const int64_t until = valid_until_of(stmt->valid_until);
    fill_quotas(stmt->quotas, -2, quota);
    ddl_audit(kAuditUser, db, 0, 0, 0, stmt->user, kObjUser, kActAlter);
    const int login = thd->conn != nullptr ? thd->conn->login_user_id : thd->user_id;
    const bool own = login > 0 && get_user_id(db, stmt->user) == login;
    const bool own_secrets_only = stmt->new_name == nullptr && stmt->password_expire == 0 && stmt->priority == 0 &&
                                  stmt->account_lock == 0 && stmt->valid_until == nullptr &&
                                  stmt->trust_ip == nullptr && stmt->quotas == nullptr;
    if (!(own && own_secrets_only)) need_auth(db, thd->user_id, kObjUser, kActAlter);
    need_trust_ip(stmt->trust_ip);
    take_catalog_lock(db);
    sys_alter_user(db, stmt->user, stmt->new_name, stmt->login_alias, stmt->password, 0, until, stmt->priority,
                   stmt->account_lock, stmt->password_expire != 0, stmt->trust_ip, &quota);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

void ddl_cre_role(CreateRoleStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kAuditRole, db, 0, 0, 0, stmt->role, kObjRole, kActCreate);
    take_catalog_lock(db);
    need_auth(db, thd->user_id, kObjRole, kActCreate);
    sys_cre_role(db, stmt->role, stmt->init_users);
    ddl_user_modi_send(kUserModiCreated, db, get_role_id(db, stmt->role));
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

// Contract: under the catalog lock, each listed user in order: oneself
// (499), unknown (158), built-in (388); then the role: DB_AUDIT_ADMIN and
// DB_POLICY_ADMIN are never handed out (389); DB_ADMIN only by the
// administrator (915), DB_POLICY_OPER only by the security officer (864),
// DB_AUDIT_OPER only by the auditor (865), and adding a user who holds one
// of the other two duties fails (914). DB_ADMIN and ordinary roles need
// ALTER on roles (168); the two operator roles need only their officer.
void ddl_alt_role(AlterRoleStmt *stmt) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    const int me = thd->user_id;
    ddl_audit(kAuditRole, db, 0, 0, 0, stmt->role, kObjRole, kActAlter);
    take_catalog_lock(db);
    const int admin = get_role_id(db, "DB_ADMIN");
    const int policy_oper = get_role_id(db, "DB_POLICY_OPER");
    const int audit_oper = get_role_id(db, "DB_AUDIT_OPER");
    // Built-in users without a password are users all the same: the ids
    // come from the catalog rows, not from the login's view of them.
    foreach_cell(c, stmt->users) {
      const char *name = static_cast<const char *>(lfirst(c));
      const int id = auth_principal_id(db, name, nullptr);
      if (id == me) zp_raise(ZP_ERROR, kErrSelfGrant);
      if (id <= 0) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name);
      if (id <= 99) zp_raise(ZP_ERROR, kErrSysUserRole, name);
    }
    const bool adding = stmt->direction >= 1;
    const DutyRole r = duty_role_of(stmt->role, g_cata_caps);
    if (r == DUTY_ADMIN_ONLY) zp_raise(ZP_ERROR, kErrGrantSysRole, stmt->role);
    need_duty_granter(r, me);
    if (r == DUTY_DB_ADMIN || r == DUTY_POLICY_OPER || r == DUTY_AUDIT_OPER) {
      const int self = r == DUTY_DB_ADMIN ? admin : r == DUTY_POLICY_OPER ? policy_oper : audit_oper;
      foreach_cell(c, stmt->users) {
        if (!adding) break;
        const int id = auth_principal_id(db, static_cast<const char *>(lfirst(c)), nullptr);
        for (int other : {admin, policy_oper, audit_oper})
          if (other != self && other > 0 && is_role_member(db, id, other)) zp_raise(ZP_ERROR, kErrDutiesExclusive);
      }
    }
    if (r == DUTY_NONE || r == DUTY_DB_ADMIN) need_auth(db, me, kObjRole, kActAlter);
    if (adding)
      sys_add_user_to_role(db, stmt->role, stmt->users);
    else
      sys_drop_user_from_role(db, stmt->role, stmt->users);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

namespace {
// The checks DROP and ABORT SESSION share, then act on another session's id:
// the administrator's privilege (168); the caller's own session and an id of
// no session are passed over without a message.
void on_other_session(int32_t id, void (*service)(int32_t)) {
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    need_auth(thd->db_id, thd->user_id, 0, kActKillSession);
    const int32_t own = thd->conn != nullptr ? thd->conn->sess_id : -1;
    if (id == own) return;
    if (service == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    service(id);
  });
}
}  // namespace

// Contract: as on_other_session; a busy session's running statement is
// stopped and its transaction rolled back, and the call returns once the
// session is gone.
void ddl_kill_session(DropSessionStmt *stmt) {
  on_other_session(stmt->session_id, dispatch_services.close_session);
}

// Contract: as on_other_session; the session's running statement is
// stopped and its transaction rolled back (an idle session's here, before
// the return, so that its locks are free; its next request reports the
// stop), the session stays. A running statement is not waited for beyond
// 2 s: its own failure rolls the transaction back.
void ddl_abort_session(AbortSessionStmt *stmt) {
  on_other_session(stmt->session_id, dispatch_services.abort_session);
}
