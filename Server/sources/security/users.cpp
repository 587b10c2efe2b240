// The user cache over SYS_USERS, the login checks and the administrator's
// first password of a new system.
#include "security/users.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "catalog/auth_iface.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/synonym.h"
#include "catalog/systab.h"
#include "catalog/systab_cols.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "catalog/cata_dbcache.h"
#include "catalog/schema.h"
#include "catalog/tab_drop.h"
#include "catalog/view.h"
#include "catalog/sequence.h"
#include "frame/containers.h"
#include "catalog/systab.h"
#include "parser/nodes.h"
#include "security/auth_txn.h"
#include "security/auths.h"
#include "security/pwd_rules.h"
#include "storage/record.h"
#include "txn/transctl.h"

const char *const sysdba_name = "SYSDBA";

namespace users_impl {

// Former key-file lines without a round count were made with 100,000.
enum { LEGACY_ROUNDS = 100000 };

struct UserEntry {
  int id = 0;
  std::string name;  // as stored
  bool is_role = false;
  int pwd_len = 0;
  uint8_t pwd[PWD_VERIFIER_LEN] = {};
  int64_t start_time = 0;  // 0: no bound
  int64_t until_time = 0;  // 0: no bound
  bool locked = false;
  bool expired = false;
  int8_t priority = 0;
  int32_t limits[7] = {-1, -1, -1, -1, -1, -1, -1};
  int sessions = 0;
  uint64_t policy = 0;
  int encry_id = 0;
  UserTrust trust;
};

// Key: database id and the name in upper case (names compare without regard
// to ASCII letter case).
typedef std::pair<int, std::string> UserKey;

pthread_mutex_t users_mu = PTHREAD_MUTEX_INITIALIZER;
std::map<UserKey, UserEntry> users;
std::map<int, bool> loaded_dbs;
// Databases whose users changed in a committed transaction: reloaded (with
// their session counts) on next use.
std::map<int, bool> stale_dbs;
// Bumped by every users_cache_stale: a load that read its rows before a
// bump leaves the database stale.
std::map<int, uint64_t> stale_gen;
UserSessionsFn user_sessions_fn = nullptr;
UserRenamedFn user_renamed_fn = nullptr;

// A rename to tell the open sessions when its transaction commits.
struct Renamed {
  int db, user;
  char name[129];
};

void tell_renamed(void *arg, bool) {
  const Renamed *r = static_cast<const Renamed *>(arg);
  if (user_renamed_fn) user_renamed_fn(r->db, r->user, r->name);
}

std::string upper(const char *s) {
  std::string r(s ? s : "");
  for (char &c : r)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return r;
}

int64_t now_local_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

// The entry of the cursor's current SYS_USERS row.
UserEntry entry_of_row(CScan *s) {
  UserEntry e;
  e.id = get_field_i4(s, "USER_ID");
  char *n = get_field_str(s, "USER_NAME");
  e.name = n ? n : "";
  if (n) mc_free(n);
  e.is_role = get_field_bool(s, "IS_ROLE");
  int len = get_field_len(s, "PASSWORD");
  const void *p = get_field_bin(s, "PASSWORD");
  if (p && len == PWD_VERIFIER_LEN) {
    std::memcpy(e.pwd, p, PWD_VERIFIER_LEN);
    e.pwd_len = len;
  }
  e.start_time = cata_test_null(s, "START_TIME") ? 0 : get_field_i8(s, "START_TIME");
  e.until_time = cata_test_null(s, "UNTIL_TIME") ? 0 : get_field_i8(s, "UNTIL_TIME");
  e.locked = get_field_bool(s, "LOCKED");
  e.expired = get_field_bool(s, "EXPIRED");
  e.priority = (int8_t)get_field_i4(s, "PRIORITY");
  const char *quota_cols[7] = {nullptr, "TEMP_SPACE_QUOTA", nullptr, "CURSOR_QUOTA", "IO_QUOTA", nullptr,
                               "SESSION_QUOTA"};
  for (int i = 0; i < 7; i++)
    if (quota_cols[i] && !cata_test_null(s, quota_cols[i])) e.limits[i] = get_field_i4(s, quota_cols[i]);
  e.encry_id = get_field_i4(s, "ENCRY_ID");
  // The label of the user's policy (security/policy.h's number form).
  if (get_field_i4(s, "ZLS_PID") != 0)
    e.policy = (static_cast<uint64_t>(get_field_i4(s, "ZLS_LID")) << 48) |
               static_cast<uint64_t>(get_field_i8(s, "ZLS_CIDS"));
  char *ip = get_field_str(s, "TRUST_IP");
  if (!parse_trust_ip(ip, &e.trust)) e.trust = UserTrust{false, 0, {}, {}};  // an unreadable rule admits nobody
  if (ip) mc_free(ip);
  return e;
}

// The entry of the user's row as the calling transaction sees it.
bool user_from_rows(int db, const char *name, UserEntry *out) {
  ZPVar key = cata_str_key(name);
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_USERS), "USER_NAME", &key, false));
  if (!s->begin() || !s->next()) return false;
  *out = entry_of_row(s.get());
  return true;
}

// The cached entry, loading the database's users on a first miss; null
// when there is no such user. Called with users_mu not held.
bool find_user(int db, const char *name, UserEntry *out) {
  UserKey k(db, upper(name));
  if (auth_changed_here(db)) return user_from_rows(db, name, out);
  {
    MutexGuard g(&users_mu);
    bool stale = stale_dbs.count(db) > 0;
    auto it = users.find(k);
    if (!stale && it != users.end()) {
      *out = it->second;
      return true;
    }
    if (!stale && loaded_dbs.count(db)) return false;
  }
  // Before the system tables are open there are no users to load.
  if (!system_tables_open()) return false;
  load_db_users(db);
  MutexGuard g(&users_mu);
  auto it = users.find(k);
  if (it == users.end()) return false;
  *out = it->second;
  return true;
}

// A key file that cannot be read whole stops the start: the server never runs
// with an administrator other than the one intended, and a supervisor must
// not restart it in a loop (status 3 is the status of unusable start-up
// files).
[[noreturn]] void stop_on_key_file(const char *path, const char *what) {
  std::printf("administrator key file %s %s\r\n", path, what);
  std::fflush(stdout);
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", "administrator key file %s %s", path, what);
  sys_exit(3);
}

bool unhex(const char *s, uint8_t *out, int n) {
  for (int i = 0; i < n; i++) {
    int v = 0;
    for (int k = 0; k < 2; k++) {
      char c = s[2 * i + k];
      int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (x < 0) return false;
      v = v * 16 + x;
    }
    out[i] = (uint8_t)v;
  }
  return s[2 * n] == 0 || s[2 * n] == '\n' || s[2 * n] == '\r';
}

std::string hex(const uint8_t *b, int n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// The decimal round count of a key line: digits only, 1 to 10,000,000.
bool parse_rounds(const char *s, int *out) {
  long v = 0;
  if (!*s) return false;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > PWD_MAX_ROUNDS) return false;
  }
  *out = (int)v;
  return v > 0;
}

// Reads the one line "SYSDBA:rounds:salt hex:digest hex" (or the former
// "SYSDBA:salt hex:digest hex") into a verifier; anything else stops the
// start.
void read_key(const char *path, uint8_t *verifier) {
  FILE *f = std::fopen(path, "r");
  if (!f) stop_on_key_file(path, "cannot be read");
  char line[512];
  bool ok = false;
  uint8_t salt[PWD_SALT_LEN], digest[PWD_DIGEST_LEN];
  int rounds = 0;
  if (std::fgets(line, sizeof line, f)) {
    char *p1 = std::strchr(line, ':');
    char *p2 = p1 ? std::strchr(p1 + 1, ':') : nullptr;
    char *p3 = p2 ? std::strchr(p2 + 1, ':') : nullptr;
    if (p3) {
      *p1 = *p2 = *p3 = 0;
      ok = strcasecmp(line, sysdba_name) == 0 && parse_rounds(p1 + 1, &rounds) && unhex(p2 + 1, salt, PWD_SALT_LEN) &&
           unhex(p3 + 1, digest, PWD_DIGEST_LEN);
    } else if (p2) {
      *p1 = *p2 = 0;
      rounds = LEGACY_ROUNDS;
      ok = strcasecmp(line, sysdba_name) == 0 && unhex(p1 + 1, salt, PWD_SALT_LEN) &&
           unhex(p2 + 1, digest, PWD_DIGEST_LEN);
    }
  }
  std::fclose(f);
  explicit_bzero(line, sizeof line);
  if (!ok) stop_on_key_file(path, "is damaged or truncated");
  pwd_pack_verifier(rounds, salt, digest, verifier);
}

// Writes the verifier as the key file's line, durably, before anyone sees
// the password it belongs to.
void write_key(const char *path, const uint8_t *v) {
  uint32_t rounds = (uint32_t)v[0] | (uint32_t)v[1] << 8 | (uint32_t)v[2] << 16 | (uint32_t)v[3] << 24;
  std::string line = std::string(sysdba_name) + ":" + std::to_string(rounds) + ":" + hex(v + 4, PWD_SALT_LEN) + ":" +
                     hex(v + 4 + PWD_SALT_LEN, PWD_DIGEST_LEN) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool ok = fd >= 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size() && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!ok) stop_on_key_file(path, "cannot be written");
}

}  // namespace users_impl

using namespace users_impl;

// Contract: ZEPT_INIT_PASSWORD first (its verifier is also written to the
// key file when there is none); else an existing key file's line; else a
// generated password, whose verifier is written before the password is
// printed once.
void init_sys_users_at(const char *path, uint8_t verifier[PWD_VERIFIER_LEN]) {
  const char *env = std::getenv("ZEPT_INIT_PASSWORD");
  if (env && *env) {
    pwd_make_verifier(env, verifier);
    if (access(path, F_OK) != 0) write_key(path, verifier);
    return;
  }
  if (access(path, F_OK) == 0) {
    read_key(path, verifier);
    return;
  }
  static const char alpha[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  char password[17];
  uint8_t r[16];
  pwd_random_bytes(r, sizeof r);
  for (int i = 0; i < 16; i++) password[i] = alpha[r[i] % (sizeof alpha - 1)];
  password[16] = 0;
  pwd_make_verifier(password, verifier);
  write_key(path, verifier);
  std::printf(get_xmsg("%s initial password: %s\r\n", false), sysdba_name, password);
  std::fflush(stdout);
  explicit_bzero(password, sizeof password);
  explicit_bzero(r, sizeof r);
}

void init_sys_users(uint8_t verifier[PWD_VERIFIER_LEN]) { init_sys_users_at("./SETUP/sysusers.key", verifier); }

void install_user_id_call() { user_id_fn = get_user_id; }

namespace users_impl {
[[maybe_unused]] const bool user_id_call_installed = (install_user_id_call(), true);
}  // namespace users_impl

void load_db_users(int db_id) {
  install_user_id_call();
  std::map<UserKey, UserEntry> fresh;
  uint64_t gen;
  {
    MutexGuard g(&users_mu);
    gen = stale_gen[db_id];
  }
  {
    CScanHold s(cscan_new(curr_mem(), db_id, cata_sys_table(SYSTAB_USERS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        UserEntry e = entry_of_row(s.get());
        fresh[UserKey(db_id, upper(e.name.c_str()))] = e;
      }
  }
  MutexGuard g(&users_mu);
  // The open-session counts go with the user's id, not its name, so that a
  // rename keeps them.
  std::map<int, int> sessions;
  for (auto it = users.begin(); it != users.end();) {
    if (it->first.first != db_id) {
      ++it;
      continue;
    }
    if (it->second.sessions > 0) sessions[it->second.id] += it->second.sessions;
    it = users.erase(it);
  }
  for (auto &kv : fresh) {
    auto n = sessions.find(kv.second.id);
    if (n != sessions.end()) kv.second.sessions = n->second;
    users[kv.first] = kv.second;
  }
  loaded_dbs[db_id] = true;
  if (stale_gen[db_id] == gen) stale_dbs.erase(db_id);
}

void users_cache_stale(int db_id) {
  MutexGuard g(&users_mu);
  stale_dbs[db_id] = true;
  stale_gen[db_id]++;
}

void cache_rmv_db_users(int db_id) {
  MutexGuard g(&users_mu);
  for (auto it = users.begin(); it != users.end();) it = it->first.first == db_id ? users.erase(it) : std::next(it);
  loaded_dbs.erase(db_id);
  stale_dbs.erase(db_id);
}

// Contract: refused (false) for an unknown name, a role, a locked account,
// an expired password, a validity not yet begun (START_TIME ahead) or over
// (UNTIL_TIME passed), a peer address outside TRUST_IP, an account without
// a verifier and a wrong password. The password check comes last, so that
// refusals for the account's state cost no hashing.
bool sys_check_login(int db_id, const char *user, const char *password, uint32_t peer_ip, int *user_id,
                     int8_t *user_byte, QuotaCtl *quota) {
  *user_id = 0;
  if (!user || !*user || !password) return false;
  UserEntry e;
  if (!find_user(db_id, user, &e) || e.is_role || e.locked || e.expired || e.pwd_len != PWD_VERIFIER_LEN) return false;
  int64_t now = now_local_us();
  if (e.start_time > 0 && e.start_time > now) return false;
  if (e.until_time > 0 && e.until_time < now) return false;
  if (!trust_admits(e.trust, peer_ip)) return false;
  if (!pwd_check_verifier(password, e.pwd, e.pwd_len)) return false;
  *user_id = e.id;
  *user_byte = e.priority;
  for (int i = 0; i < 7; i++) {
    quota->w[i] = e.limits[i];
    quota->w[7 + i] = 0;
  }
  return true;
}

bool check_session_quota(int db_id, const char *user) {
  MutexGuard g(&users_mu);
  auto it = users.find(UserKey(db_id, upper(user)));
  if (it == users.end()) return false;
  UserEntry &e = it->second;
  if (e.limits[6] > 0 && e.sessions >= e.limits[6]) return false;
  e.sessions++;
  return true;
}

void dec_session_num(int db_id, const char *user) {
  MutexGuard g(&users_mu);
  auto it = users.find(UserKey(db_id, upper(user)));
  if (it != users.end() && it->second.sessions > 0) it->second.sessions--;
}

int get_user_id(int db_id, const char *user) {
  if (!user) return 0;
  UserEntry e;
  if (!find_user(db_id, user, &e)) return 0;
  if (!e.is_role && (e.pwd_len != PWD_VERIFIER_LEN || (e.start_time > 0 && e.start_time > now_local_us())))
    return -1;
  return e.id;
}

char *get_user_name(int db_id, int user_id) {
  std::string name;
  bool need_load = false;
  {
    MutexGuard g(&users_mu);
    for (auto &kv : users)
      if (kv.first.first == db_id && kv.second.id == user_id) {
        name = kv.second.name;
        break;
      }
    need_load = (stale_dbs.count(db_id) || (name.empty() && !loaded_dbs.count(db_id))) && system_tables_open();
  }
  if (need_load) {
    load_db_users(db_id);
    MutexGuard g(&users_mu);
    name.clear();
    for (auto &kv : users)
      if (kv.first.first == db_id && kv.second.id == user_id) name = kv.second.name;
  }
  return name.empty() ? nullptr : mc_strdup(curr_mem(), name.c_str());
}

uint64_t cache_get_usr_policy(int db_id, const char *user) {
  MutexGuard g(&users_mu);
  auto it = users.find(UserKey(db_id, upper(user)));
  return it == users.end() ? 0 : it->second.policy;
}

int cache_get_usr_encry_id(int db_id, const char *user) {
  MutexGuard g(&users_mu);
  auto it = users.find(UserKey(db_id, upper(user)));
  return it == users.end() ? 0 : it->second.encry_id;
}

void cache_set_user_encry(int db_id, int user_id, int encry_id) {
  MutexGuard g(&users_mu);
  for (auto &kv : users)
    if (kv.first.first == db_id && kv.second.id == user_id) kv.second.encry_id = encry_id;
}

namespace users_impl {
void write_user_row(int db_id, int user_id, const char *name, bool is_role, const uint8_t *verifier, bool is_sys);
}  // namespace users_impl

void insert_user_row(int db_id, int user_id, const char *name, bool is_role, const uint8_t *verifier) {
  users_impl::write_user_row(db_id, user_id, name, is_role, verifier, true);
  UserEntry e;
  e.id = user_id;
  e.name = name;
  e.is_role = is_role;
  e.priority = 3;
  if (verifier) {
    std::memcpy(e.pwd, verifier, PWD_VERIFIER_LEN);
    e.pwd_len = PWD_VERIFIER_LEN;
  }
  MutexGuard g(&users_mu);
  users[UserKey(db_id, upper(name))] = e;
}

bool set_user_password(int db_id, const char *user, const char *password) {
  uint8_t v[PWD_VERIFIER_LEN];
  pwd_make_verifier(password, v);
  Table *t = cata_sys_table(SYSTAB_USERS);
  ZPVar key = cata_str_key(user);
  bool found = false;
  {
    CScanHold s(cscan_new(curr_mem(), db_id, t, "USER_NAME", &key, true));
    if (s->begin() && s->next() && !get_field_bool(s.get(), "IS_ROLE")) {
      Record *r = make_record(curr_mem(), t->field_num);
      set_field_data(r, t, "PASSWORD", v, PWD_VERIFIER_LEN);
      set_field_i8(r, t, "PASS_SET_TIME", now_local_us());
      s->update(r);
      found = true;
    }
  }
  if (found) {
    MutexGuard g(&users_mu);
    auto it = users.find(UserKey(db_id, upper(user)));
    if (it != users.end()) {
      std::memcpy(it->second.pwd, v, PWD_VERIFIER_LEN);
      it->second.pwd_len = PWD_VERIFIER_LEN;
    }
  }
  return found;
}

// ---- trusted addresses ------------------------------------------------------------
namespace users_impl {

// A dotted IPv4 address of exactly four decimal parts 0 to 255, whole text
// from p to end; 255.255.255.255 is refused as the address parser's error
// value.
bool parse_ipv4(const char *p, const char *end, uint32_t *out) {
  uint32_t v = 0;
  for (int part = 0; part < 4; part++) {
    if (p >= end || *p < '0' || *p > '9') return false;
    int n = 0, digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      if (++digits > 3 || n > 255) return false;
    }
    v = v << 8 | (uint32_t)n;
    if (part < 3) {
      if (p >= end || *p != '.') return false;
      p++;
    }
  }
  if (p != end || v == 0xFFFFFFFFu) return false;
  *out = v;
  return true;
}

}  // namespace users_impl

// Contract: "ANY" (any case) or an empty text admit any address; else the
// comma-separated items, each an address or "first-last" with first not
// above last, at most four; an item of up to two characters after the last
// comma is ignored.
bool parse_trust_ip(const char *text, UserTrust *rule) {
  *rule = UserTrust{};
  if (text == nullptr) return true;
  std::string t(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty() || strcasecmp(t.c_str(), "ANY") == 0) return true;
  rule->any = false;
  size_t last_comma = t.rfind(',');
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    size_t end = comma == std::string::npos ? t.size() : comma;
    bool last = comma == std::string::npos;
    std::string item = t.substr(pos, end - pos);
    if (last && last_comma != std::string::npos && item.size() <= 2) break;
    uint32_t lo = 0, hi = 0;
    const char *b = item.c_str(), *e = b + item.size();
    const char *dash = static_cast<const char *>(std::memchr(b, '-', item.size()));
    if (dash) {
      if (!parse_ipv4(b, dash, &lo) || !parse_ipv4(dash + 1, e, &hi) || lo > hi) return false;
    } else {
      if (!parse_ipv4(b, e, &lo)) return false;
      hi = lo;
    }
    if (rule->count == 4) return false;
    rule->lo[rule->count] = lo;
    rule->hi[rule->count] = hi;
    rule->count++;
    if (last) break;
    pos = comma + 1;
  }
  return true;
}

bool trust_admits(const UserTrust &rule, uint32_t peer_ip) {
  if (rule.any) return true;
  if (peer_ip == 0) return false;
  for (int i = 0; i < rule.count; i++)
    if (peer_ip >= rule.lo[i] && peer_ip <= rule.hi[i]) return true;
  return false;
}

void install_user_sessions(UserSessionsFn fn) { user_sessions_fn = fn; }
void install_user_renamed(UserRenamedFn fn) { user_renamed_fn = fn; }

// ---- user definition services -------------------------------------------------------
namespace users_impl {

constexpr int kMaxPasswordLen = 127;
constexpr int64_t kDefaultValidDays = 36500;
constexpr int64_t kDayUs = 86400LL * 1000000;

// The SYS_USERS row of a user for update: its id and role flag; 0 when none.
int user_row_id(int db, const char *name, bool *is_role) { return auth_principal_id(db, name, is_role); }

// A new password of the user named user: at most 127 bytes (1290), then,
// when the rules apply, the rules the parameters set now
// (security/pwd_rules.h: 1430, 1428, 1427, 1426).
void check_password(const char *user, const char *password, bool apply_rules) {
  if (password == nullptr) return;
  if (std::strlen(password) > kMaxPasswordLen) zp_raise(ZP_ERROR, ERR_PASS_LENGTH_EXCEED);
  if (apply_rules) pwd_check_rules(pwd_rules_in_force(), user, password);
}

// 157 for a name used by a user or role, else 271 for one used by a
// schema (a user's own schema has its name: the user's error comes first).
void check_name_free(int db, const char *name) {
  if (auth_principal_id(db, name, nullptr) != 0) zp_raise(ZP_ERROR, ERR_USER_EXIST);
  if (load_schema(db, name, 0)) zp_raise(ZP_ERROR, UNAME_EQU_SCHEMA);
}

void check_trust_text(const char *trust_ip) {
  UserTrust r;
  if (trust_ip && !parse_trust_ip(trust_ip, &r)) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(1039));
}

int clamp_priority(int p) { return p <= 0 || p > 3 ? 3 : p; }

// The quota columns of SYS_USERS and their words of QuotaCtl; MEMORY,
// UNDO_SPACE and PROC have no column.
struct QuotaCol {
  int word;
  const char *col;
};
constexpr QuotaCol kQuotaCols[] = {{1, "TEMP_SPACE_QUOTA"}, {3, "CURSOR_QUOTA"}, {4, "IO_QUOTA"}, {6, "SESSION_QUOTA"}};

void write_user_row(int db_id, int user_id, const char *name, bool is_role, const uint8_t *verifier, bool is_sys) {
  Table *t = cata_sys_table(SYSTAB_USERS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db_id);
  set_field_i4(r, t, "USER_ID", user_id);
  set_field_str(r, t, "USER_NAME", name);
  set_field_bool(r, t, "IS_ROLE", is_role ? 1 : 0);
  if (verifier) set_field_data(r, t, "PASSWORD", verifier, PWD_VERIFIER_LEN);
  set_field_bool(r, t, "LOCKED", 0);
  set_field_bool(r, t, "EXPIRED", 0);
  set_field_bool(r, t, "IS_SYS", is_sys ? 1 : 0);
  set_field_i4(r, t, "PRIORITY", 3);
  set_field_i4(r, t, "ENCRY_ID", 0);
  set_field_i4(r, t, "STO_ZONE", 0);
  int64_t now = now_local_us();
  set_field_i8(r, t, "CREATE_TIME", now);
  set_field_i8(r, t, "LAST_MODI_TIME", now);
  if (verifier) set_field_i8(r, t, "PASS_SET_TIME", now);
  insert_table_row(t, r, 0);
}

}  // namespace users_impl

void insert_role_row(int db_id, int role_id, const char *name) {
  write_user_row(db_id, role_id, name, true, nullptr, false);
  auth_note_change(db_id);
}

void delete_user_row(int db_id, int user_id) {
  ZPVar key = cata_int_key(user_id);
  CScanHold s(cscan_new(curr_mem(), db_id, cata_sys_table(SYSTAB_USERS), "USER_ID", &key, true));
  if (s->begin())
    while (s->next()) s->remove();
  auth_note_change(db_id);
}

int get_role_id(int db, const char *name) {
  if (name == nullptr) return 0;
  UserEntry e;
  if (!find_user(db, name, &e) || !e.is_role) return 0;
  return e.id;
}

int user_session_count(int db, int user_id) {
  if (user_sessions_fn) return user_sessions_fn(db, user_id);
  MutexGuard g(&users_mu);
  int n = 0;
  for (auto &kv : users)
    if (kv.first.first == db && kv.second.id == user_id) n += kv.second.sessions;
  return n;
}

// Contract: every check before the first row: the name (271, 157), the
// digest form (245), the password (1290; with check_rules also the password
// rules: 1430, 1428, 1427, 1426),
// the trusted addresses (1039) and the roles (159); then the SYS_USERS row
// with a PBKDF2 verifier of the password, the validity (from: 0 = now;
// until: 0 = from + 36500 days), the quotas that have a column (-1: none),
// and one membership per role. The user cache takes the user at commit.
int sys_create_user(int db, const char *name, const char *alias, const char *password, int priority,
                    bool check_rules, List *roles, bool pwd_is_digest, int64_t valid_from, int64_t valid_until,
                    bool locked, bool expired, const char *trust_ip, const QuotaCtl *quota, int zone, int encry_id) {
  if (name == nullptr || *name == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (pwd_is_digest) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  check_name_free(db, name);
  check_password(name, password, check_rules);
  check_trust_text(trust_ip);
  std::vector<int> role_ids;
  foreach_cell(c, roles) {
    const char *rn = static_cast<const char *>(lfirst(c));
    bool is_role = false;
    int id = auth_principal_id(db, rn, &is_role);
    if (id == 0 || !is_role) zp_raise(ZP_ERROR, ERR_ROLE_NO_EXIST, rn ? rn : "");
    if (std::find(role_ids.begin(), role_ids.end(), id) == role_ids.end()) role_ids.push_back(id);
  }
  int id = auth_new_user_id(db);
  uint8_t v[PWD_VERIFIER_LEN];
  if (password) pwd_make_verifier(password, v);
  write_user_row(db, id, name, false, password ? v : nullptr, false);
  explicit_bzero(v, sizeof v);
  int64_t from = valid_from != 0 ? valid_from : now_local_us();
  int64_t until = valid_until != 0 ? valid_until : from + kDefaultValidDays * kDayUs;
  Table *t = cata_sys_table(SYSTAB_USERS);
  {
    ZPVar key = cata_int_key(id);
    CScanHold s(cscan_new(curr_mem(), db, t, "USER_ID", &key, true));
    if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i8(r, t, "START_TIME", from);
    set_field_i8(r, t, "UNTIL_TIME", until);
    set_field_bool(r, t, "LOCKED", locked ? 1 : 0);
    set_field_bool(r, t, "EXPIRED", expired ? 1 : 0);
    if (alias && *alias) set_field_str(r, t, "ALIAS", alias);
    if (trust_ip) set_field_str(r, t, "TRUST_IP", trust_ip);
    set_field_i4(r, t, "PRIORITY", clamp_priority(priority));
    if (quota)
      for (const QuotaCol &q : kQuotaCols)
        if (quota->w[q.word] >= 0) set_field_i4(r, t, q.col, quota->w[q.word]);
    set_field_i4(r, t, "STO_ZONE", zone);
    set_field_i4(r, t, "ENCRY_ID", encry_id);
    s->update(r);
  }
  auth_note_change(db);
  for (int r : role_ids) auth_add_member(db, id, r);
  return id;
}

// Contract: 158 for an unknown user or a role; a new name in use (271,
// 157); a password over 127 characters (1290), breaking the password rules
// (1430, 1428 against the name the user will have, 1427, 1426) or equal to
// the stored one (160, checked against the verifier); for ids below 10 renaming,
// expiring, locking or shortening the validity (1203). Only the given
// fields are written; a new password also ends an expired state unless
// expire is asked for too. The user cache takes the change at commit.
void sys_alter_user(int db, const char *name, const char *new_name, const char *alias, const char *password,
                    int64_t valid_from, int64_t valid_until, int priority, int lock, bool expire,
                    const char *trust_ip, const QuotaCtl *quota) {
  bool is_role = false;
  int id = user_row_id(db, name, &is_role);
  if (id == 0 || is_role) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name ? name : "");
  const bool renaming = new_name && *new_name && upper(new_name) != upper(name);
  UserEntry old;
  if (!user_from_rows(db, name, &old)) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name ? name : "");
  if (id < 10) {
    bool shorter = valid_until != 0 && (old.until_time == 0 || valid_until < old.until_time);
    if (renaming || expire || lock > 0 || shorter) zp_raise(ZP_ERROR, static_cast<ZPErrNo>(1203));
  }
  if (renaming) check_name_free(db, new_name);
  check_password(renaming ? new_name : name, password, true);
  check_trust_text(trust_ip);
  if (password && old.pwd_len == PWD_VERIFIER_LEN && pwd_check_verifier(password, old.pwd, old.pwd_len))
    zp_raise(ZP_ERROR, ERR_SAME_PASS);
  Table *t = cata_sys_table(SYSTAB_USERS);
  ZPVar key = cata_int_key(id);
  CScanHold s(cscan_new(curr_mem(), db, t, "USER_ID", &key, true));
  if (!s->begin() || !s->next()) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name ? name : "");
  Record *r = make_record(curr_mem(), t->field_num);
  int64_t now = now_local_us();
  if (renaming) set_field_str(r, t, "USER_NAME", new_name);
  if (alias) set_field_str(r, t, "ALIAS", alias);
  if (password) {
    uint8_t v[PWD_VERIFIER_LEN];
    pwd_make_verifier(password, v);
    set_field_data(r, t, "PASSWORD", v, PWD_VERIFIER_LEN);
    explicit_bzero(v, sizeof v);
    set_field_i8(r, t, "PASS_SET_TIME", now);
    if (!expire) set_field_bool(r, t, "EXPIRED", 0);
  }
  if (valid_from != 0) set_field_i8(r, t, "START_TIME", valid_from);
  if (valid_until != 0) set_field_i8(r, t, "UNTIL_TIME", valid_until);
  if (priority != 0) set_field_i4(r, t, "PRIORITY", clamp_priority(priority));
  if (lock != 0) set_field_bool(r, t, "LOCKED", lock > 0 ? 1 : 0);
  if (expire) set_field_bool(r, t, "EXPIRED", 1);
  if (trust_ip) set_field_str(r, t, "TRUST_IP", trust_ip);
  if (quota)
    for (const QuotaCol &q : kQuotaCols)
      if (quota->w[q.word] != -2) set_field_i4(r, t, q.col, quota->w[q.word]);
  set_field_i8(r, t, "LAST_MODI_TIME", now);
  s->update(r);
  auth_note_change(db);
  if (renaming) {
    TransCtl *c = curr_thd()->curr_trans;
    auto *n = static_cast<Renamed *>(mc_alloc0(&c->trans_mem.head, sizeof(Renamed)));
    n->db = db;
    n->user = id;
    std::snprintf(n->name, sizeof n->name, "%s", new_name);
    on_trans_commit(tell_renamed, n);
  }
}

namespace users_impl {

constexpr int kObjTable = 5, kObjSequence = 8, kObjView = 9, kObjIndex = 10, kObjSynonym = 15, kObjPubSynonym = 35;

struct OwnedObj {
  ObjInfo info;
  std::string name;
};

// The SYS_OBJECTS rows the user owns.
std::vector<OwnedObj> owned_objects(int db, int user_id) {
  std::vector<OwnedObj> out;
  Table *t = cata_sys_table(SYSTAB_OBJECTS);
  CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, false));
  if (!s->begin()) return out;
  while (s->next()) {
    if (get_field_i4(s.get(), "USER_ID") != user_id) continue;
    OwnedObj o{};
    obj_info_of_row(s.get(), o.info);
    char *n = get_field_str(s.get(), "OBJ_NAME");
    o.name = n ? n : "";
    if (n) mc_free(n);
    out.push_back(o);
  }
  return out;
}

// Whether an object of another owner depends on one of ids.
bool others_depend_on(int db, int user_id, const std::set<int> &ids) {
  CScanHold s(cscan_new(curr_mem(), db, get_sys_table(0, "SYS_DEPENDS"), nullptr, nullptr, false));
  if (!s->begin()) return false;
  while (s->next())
    if (ids.count(get_field_i4(s.get(), "OBJ_ID2")) && get_field_i4(s.get(), "OWNER_ID1") != user_id &&
        !ids.count(get_field_i4(s.get(), "OBJ_ID1")))
      return true;
  return false;
}

std::vector<int> user_schemas(int db, int user_id) {
  std::vector<int> out;
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_SCHEMAS), nullptr, nullptr, false));
  if (!s->begin()) return out;
  while (s->next())
    if (get_field_i4(s.get(), "USER_ID") == user_id) out.push_back(get_field_i4(s.get(), "SCHEMA_ID"));
  return out;
}

int db_owner(int db) {
  CScanHold s(cscan_new(curr_mem(), db, cata_sys_table(SYSTAB_DATABASES), nullptr, nullptr, false));
  if (!s->begin() || !s->next()) return USER_ID_SYSDBA;
  return get_field_i4(s.get(), "USER_ID");
}

}  // namespace users_impl

// Contract: the refusals come first, before anything changes: an unknown
// user or a role (158), the database owner (161), SYSSSO (272), SYSAUDITOR
// (273), any other built-in id below 100 (274), open sessions (1263), an
// owned object of a kind that cannot be dropped here (245), and without
// keep_objects or cascade another owner's object depending on the user's
// (276). Then, with keep_objects, the user's schemas and their objects go
// to the database's administrator (user 1); without, its views, tables
// sequences and synonyms are dropped and its schemas deleted. Last its grants (held
// and made), memberships, audit definitions and SYS_USERS row.
void sys_drop_user(int db, const char *name, bool keep_objects, int cascade) {
  bool is_role = false;
  int id = user_row_id(db, name, &is_role);
  if (id == 0 || is_role) zp_raise(ZP_ERROR, ERR_USER_NO_EXIST, name ? name : "");
  if (id == USER_ID_SYSDBA || id == db_owner(db)) zp_raise(ZP_ERROR, ERR_DROP_DBO);
  if (id == USER_ID_SSO) zp_raise(ZP_ERROR, DROP_SSO);
  if (id == USER_ID_AUDITOR) zp_raise(ZP_ERROR, DROP_ADUTOR);
  if (id < 100) zp_raise(ZP_ERROR, DROP_SYS_USER);
  if (user_session_count(db, id) > 0) zp_raise(ZP_ERROR, ERR_SESS_1019);
  std::vector<OwnedObj> objs = owned_objects(db, id);
  std::set<int> ids;
  for (const OwnedObj &o : objs) {
    int k = o.info.obj_type;
    if (!keep_objects && k != kObjTable && k != kObjView && k != kObjSequence && k != kObjIndex &&
        k != kObjSynonym && k != kObjPubSynonym)
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    ids.insert(o.info.obj_id);
  }
  if (!keep_objects && cascade == 0 && others_depend_on(db, id, ids)) zp_raise(ZP_ERROR, DEPEND_USER_OBJ);
  std::vector<int> schemas = user_schemas(db, id);
  if (keep_objects) {
    for (int sc : schemas) chg_schema_objs_owner(db, sc, USER_ID_SYSDBA);
    Table *t = cata_sys_table(SYSTAB_SCHEMAS);
    CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
    if (s->begin())
      while (s->next())
        if (get_field_i4(s.get(), "USER_ID") == id) {
          Record *r = make_record(curr_mem(), t->field_num);
          set_field_i4(r, t, "USER_ID", USER_ID_SYSDBA);
          s->update(r);
        }
    for (int sc : schemas) {
      cache_del_schema(db, sc);
      schema_cache_undo_on_abort(db, sc);
      schema_cache_drop_on_commit(db, sc);
    }
  } else {
    // Views first (they read tables), then tables with their indexes, then
    // sequences and synonyms.
    for (int kind : {kObjView, kObjTable, kObjSequence, kObjSynonym})
      for (OwnedObj &o : objs) {
        const int k = o.info.obj_type == kObjPubSynonym ? kObjSynonym : o.info.obj_type;
        if (k != kind) continue;
        o.info.name = o.name.data();
        if (kind == kObjView) drop_view(db, o.info);
        else if (kind == kObjTable) drop_table(db, o.info);
        else if (kind == kObjSynonym) drop_synonym_by_id(db, o.info.obj_id);
        else drop_sequence(db, o.info);
      }
    Table *t = cata_sys_table(SYSTAB_SCHEMAS);
    CScanHold s(cscan_new(curr_mem(), db, t, nullptr, nullptr, true));
    if (s->begin())
      while (s->next())
        if (get_field_i4(s.get(), "USER_ID") == id) s->remove();
    // Gone for this transaction now; entries other sessions load meanwhile
    // go at the commit.
    for (int sc : schemas) {
      cache_del_schema(db, sc);
      schema_cache_drop_on_commit(db, sc);
    }
  }
  drop_principal(db, id);
}
