// USE of another database and the session's kept password.
#include "net/dbuse.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "catalog/dbreg.h"
#include "charset/charset.h"
#include "crypto/seal.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "net/login.h"
#include "net/session.h"
#include "security/users.h"

namespace dbuse_impl {

// The process key of kept passwords: random, made at first use, never
// written anywhere.
uint8_t proc_key[SEAL_KEY_LEN];
std::once_flag proc_key_once;

const uint8_t *process_key() {
  std::call_once(proc_key_once, [] { seal_random(proc_key, SEAL_KEY_LEN); });
  return proc_key;
}

void close_db_sessions(int db) { close_all_dbcs(db); }

}  // namespace dbuse_impl

using namespace dbuse_impl;

void sess_keep_password(DBC *d, const char *password) {
  sess_forget_password(d);
  if (password == nullptr) return;
  size_t n = std::strlen(password);
  if (n + SEAL_OVERHEAD > sizeof d->kept_pwd) return;
  d->kept_pwd_len = static_cast<uint8_t>(seal_bytes(process_key(), password, static_cast<int>(n), d->kept_pwd));
}

void sess_forget_password(DBC *d) {
  explicit_bzero(d->kept_pwd, sizeof d->kept_pwd);
  d->kept_pwd_len = 0;
}

// Contract: the database must exist and be online (284 with its name).
// Without a user or a password the session's own user name is used, and
// without a password the kept login password, deciphered only for the
// check and wiped after it. The check is the login's full check of the
// target database (check_login); a result of 0 raises 285 and changes
// nothing. A session counted against a quota gives its place in the old
// database back; then the session and the thread move: user ids, schema,
// database and character sets (UTF-8 when the database has none).
void login_database(const char *db_name, const char *user, const char *password) {
  DBInfo info{};
  if (db_name == nullptr || !get_db_info(db_name, info) || !info.online)
    zp_raise(ZP_ERROR, OPEN_DB_ERR, db_name != nullptr ? db_name : "");
  Thd *thd = curr_thd();
  DBC *d = dbc_of(thd->conn);
  if (d == nullptr) zp_raise(ZP_ERROR, LOGIN_CHK_ERR);
  char kept[sizeof d->kept_pwd];
  struct Wipe {
    char *p;
    size_t n;
    ~Wipe() { explicit_bzero(p, n); }
  } wipe{kept, sizeof kept};
  if (user == nullptr || password == nullptr) user = d->user_name;
  if (password == nullptr) {
    int n = d->kept_pwd_len > 0 ? unseal_bytes(process_key(), d->kept_pwd, d->kept_pwd_len,
                                               reinterpret_cast<uint8_t *>(kept))
                                : -1;
    if (n < 0) zp_raise(ZP_ERROR, LOGIN_CHK_ERR);
    kept[n] = 0;
    password = kept;
  }
  int old_db = d->db_id;
  QuotaCtl quota = d->quota;
  int8_t user_byte = d->user_byte;
  int uid = check_login(info.db_id, user, password, d->client_ip, &user_byte, &quota);
  if (uid <= 0) zp_raise(ZP_ERROR, LOGIN_CHK_ERR);
  if (d->quota.w[6] > 0) dec_session_num(old_db, d->user_name);
  d->quota = quota;
  d->user_byte = user_byte;
  d->login_user_id = d->user_id = d->schema_id = uid;
  // Another user's login makes the session that user's: its name is the
  // one the session quota and a later change of database count with.
  if (user != d->user_name) {
    std::snprintf(d->user_name, sizeof d->user_name, "%s", user);
    std::snprintf(d->cur_user_name, sizeof d->cur_user_name, "%.127s", user);
    sess_keep_password(d, password);
  }
  d->db_charset = info.charset;
  d->db_id = info.db_id;
  thd->db_id = info.db_id;
  thd->work_cset = info.charset != nullptr ? info.charset : &zp_charset_utf8_general_ci;
  thd->schema_id = uid;
  thd->user_id = uid;
}

void install_dbreg_net() { dbreg_calls.close_sessions = close_db_sessions; }
