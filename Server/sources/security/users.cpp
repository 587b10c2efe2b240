// The user cache over SYS_USERS, the login checks and the administrator's
// first password of a new system.
#include "security/users.h"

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
#include "storage/record.h"

const char *const sysdba_name = "SYSDBA";

namespace {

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
};

// Key: database id and the name in upper case (names compare without regard
// to ASCII letter case).
typedef std::pair<int, std::string> UserKey;

pthread_mutex_t users_mu = PTHREAD_MUTEX_INITIALIZER;
std::map<UserKey, UserEntry> users;
std::map<int, bool> loaded_dbs;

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
  return e;
}

// The cached entry, loading the database's users on a first miss; null
// when there is no such user. Called with users_mu not held.
bool find_user(int db, const char *name, UserEntry *out) {
  UserKey k(db, upper(name));
  {
    MutexGuard g(&users_mu);
    auto it = users.find(k);
    if (it != users.end()) {
      *out = it->second;
      return true;
    }
    if (loaded_dbs.count(db)) return false;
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

}  // namespace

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

namespace {
[[maybe_unused]] const bool user_id_call_installed = (install_user_id_call(), true);
}  // namespace

void load_db_users(int db_id) {
  install_user_id_call();
  std::map<UserKey, UserEntry> fresh;
  {
    CScanHold s(cscan_new(curr_mem(), db_id, cata_sys_table(SYSTAB_USERS), nullptr, nullptr, false));
    if (s->begin())
      while (s->next()) {
        UserEntry e = entry_of_row(s.get());
        fresh[UserKey(db_id, upper(e.name.c_str()))] = e;
      }
  }
  MutexGuard g(&users_mu);
  for (auto it = users.begin(); it != users.end();) {
    if (it->first.first != db_id) {
      ++it;
      continue;
    }
    auto f = fresh.find(it->first);
    if (f != fresh.end()) {
      f->second.sessions = it->second.sessions;
      f->second.policy = it->second.policy;
    }
    it = users.erase(it);
  }
  for (auto &kv : fresh) users[kv.first] = kv.second;
  loaded_dbs[db_id] = true;
}

void cache_rmv_db_users(int db_id) {
  MutexGuard g(&users_mu);
  for (auto it = users.begin(); it != users.end();) it = it->first.first == db_id ? users.erase(it) : std::next(it);
  loaded_dbs.erase(db_id);
}

// Contract: refused (false) for an unknown name, a role, a locked account, a
// validity not yet begun (START_TIME ahead) or over (UNTIL_TIME passed), an
// account without a verifier and a wrong password. The password check
// comes last, so that refusals for the account's state cost no hashing.
bool sys_check_login(int db_id, const char *user, const char *password, uint32_t, int *user_id, int8_t *user_byte,
                     QuotaCtl *quota) {
  *user_id = 0;
  if (!user || !*user || !password) return false;
  UserEntry e;
  if (!find_user(db_id, user, &e) || e.is_role || e.locked || e.pwd_len != PWD_VERIFIER_LEN) return false;
  int64_t now = now_local_us();
  if (e.start_time > 0 && e.start_time > now) return false;
  if (e.until_time > 0 && e.until_time < now) return false;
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
    need_load = name.empty() && !loaded_dbs.count(db_id) && system_tables_open();
  }
  if (need_load) {
    load_db_users(db_id);
    MutexGuard g(&users_mu);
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

void insert_user_row(int db_id, int user_id, const char *name, bool is_role, const uint8_t *verifier) {
  Table *t = cata_sys_table(SYSTAB_USERS);
  Record *r = make_record(curr_mem(), t->field_num);
  set_field_i4(r, t, "DB_ID", db_id);
  set_field_i4(r, t, "USER_ID", user_id);
  set_field_str(r, t, "USER_NAME", name);
  set_field_bool(r, t, "IS_ROLE", is_role ? 1 : 0);
  if (verifier) set_field_data(r, t, "PASSWORD", verifier, PWD_VERIFIER_LEN);
  set_field_bool(r, t, "LOCKED", 0);
  set_field_bool(r, t, "EXPIRED", 0);
  set_field_bool(r, t, "IS_SYS", 1);
  set_field_i4(r, t, "PRIORITY", 3);
  set_field_i4(r, t, "ENCRY_ID", 0);
  set_field_i4(r, t, "STO_ZONE", 0);
  int64_t now = now_local_us();
  set_field_i8(r, t, "CREATE_TIME", now);
  set_field_i8(r, t, "LAST_MODI_TIME", now);
  if (verifier) set_field_i8(r, t, "PASS_SET_TIME", now);
  insert_table_row(t, r, 0);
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
