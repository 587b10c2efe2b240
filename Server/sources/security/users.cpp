// The least of the users subsystem before the catalog: the administrator
// SYSDBA of the database SYSTEM, whose password digest is kept in the work
// directory's SETUP/sysusers.key.
#include "security/users.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/crypto.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"

const char *const sysdba_name = "SYSDBA";

namespace {

// A digest is stored with its round count: new digests take pwd_hash_rounds,
// and one read without a count was made with the former fixed 100,000.
enum { SALT_LEN = 16, DIGEST_LEN = 32, LEGACY_ROUNDS = 100000 };

struct SysdbaKey {
  bool loaded;
  int rounds;
  uint8_t salt[SALT_LEN];
  uint8_t digest[DIGEST_LEN];
};

SysdbaKey sysdba_key;
std::atomic<int> sysdba_sessions{0};

typedef int (*fn_pbkdf2)(const char *pass, int passlen, const unsigned char *salt, int saltlen, int iter,
                         const void *md, int keylen, unsigned char *out);
typedef const void *(*fn_md)();
typedef int (*fn_rand)(unsigned char *buf, int num);

void *crypto_sym(const char *name) {
  if (!handle_crypto) load_dl_func();
  void *f = handle_crypto ? dlsym(handle_crypto, name) : nullptr;
  if (!f) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
  return f;
}

void derive(const char *password, const uint8_t *salt, int rounds, uint8_t *out) {
  fn_pbkdf2 kdf = reinterpret_cast<fn_pbkdf2>(crypto_sym("PKCS5_PBKDF2_HMAC"));
  fn_md sha256 = reinterpret_cast<fn_md>(crypto_sym("EVP_sha256"));
  if (kdf(password, (int)std::strlen(password), salt, SALT_LEN, rounds, sha256(), DIGEST_LEN, out) != 1)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "PKCS5_PBKDF2_HMAC");
}

void random_bytes(uint8_t *out, int n) {
  fn_rand rnd = reinterpret_cast<fn_rand>(crypto_sym("RAND_bytes"));
  if (rnd(out, n) != 1) zp_raise(ZP_ERROR, ERR_CRYPTO_COM_IMPL_ERROR, "RAND_bytes");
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

// A key file that cannot be read whole stops the start: the server never runs
// without its administrator, and a supervisor must not restart it in a loop
// (status 3 is the status of unusable start-up files).
[[noreturn]] void stop_on_key_file(const char *path, const char *what) {
  std::printf("administrator key file %s %s\r\n", path, what);
  std::fflush(stdout);
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", "administrator key file %s %s", path, what);
  sys_exit(3);
}

// The decimal round count of a key line: digits only, 1 to 10,000,000.
bool parse_rounds(const char *s, int *out) {
  long v = 0;
  if (!*s) return false;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > 10000000) return false;
  }
  *out = (int)v;
  return v > 0;
}

// Reads the one line "SYSDBA:rounds:salt hex:digest hex"; a file that cannot
// be opened, is cut short or holds anything else stops the start.
void read_key(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (!f) stop_on_key_file(path, "cannot be read");
  char line[512];
  bool ok = false;
  if (std::fgets(line, sizeof line, f)) {
    char *p1 = std::strchr(line, ':');
    char *p2 = p1 ? std::strchr(p1 + 1, ':') : nullptr;
    char *p3 = p2 ? std::strchr(p2 + 1, ':') : nullptr;
    if (p3) {
      *p1 = *p2 = *p3 = 0;
      int rounds = 0;
      ok = strcasecmp(line, sysdba_name) == 0 && parse_rounds(p1 + 1, &rounds) &&
           unhex(p2 + 1, sysdba_key.salt, SALT_LEN) && unhex(p3 + 1, sysdba_key.digest, DIGEST_LEN);
      sysdba_key.rounds = rounds;
    } else if (p2) {
      // NAME:salt:digest, without a round count.
      *p1 = *p2 = 0;
      ok = strcasecmp(line, sysdba_name) == 0 && unhex(p1 + 1, sysdba_key.salt, SALT_LEN) &&
           unhex(p2 + 1, sysdba_key.digest, DIGEST_LEN);
      sysdba_key.rounds = LEGACY_ROUNDS;
    }
  }
  std::fclose(f);
  explicit_bzero(line, sizeof line);
  if (!ok) stop_on_key_file(path, "is damaged or truncated");
  sysdba_key.loaded = true;
}

void make_key(const char *path) {
  char password[64];
  const char *env = std::getenv("ZEPT_INIT_PASSWORD");
  bool generated = !env || !*env;
  if (generated) {
    static const char alpha[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    uint8_t r[16];
    random_bytes(r, sizeof r);
    for (int i = 0; i < 16; i++) password[i] = alpha[r[i] % (sizeof alpha - 1)];
    password[16] = 0;
  } else {
    std::snprintf(password, sizeof password, "%s", env);
  }
  sysdba_key.rounds = pwd_hash_rounds > 0 ? pwd_hash_rounds : 4096;
  random_bytes(sysdba_key.salt, SALT_LEN);
  derive(password, sysdba_key.salt, sysdba_key.rounds, sysdba_key.digest);
  std::string line = std::string(sysdba_name) + ":" + std::to_string(sysdba_key.rounds) + ":" +
                     hex(sysdba_key.salt, SALT_LEN) + ":" + hex(sysdba_key.digest, DIGEST_LEN) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool ok = fd >= 0 && write(fd, line.data(), line.size()) == (ssize_t)line.size() && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!ok) {
    explicit_bzero(password, sizeof password);
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (generated) {
    std::printf(get_xmsg("%s initial password: %s\r\n", false), sysdba_name, password);
    std::fflush(stdout);
  }
  explicit_bzero(password, sizeof password);
  sysdba_key.loaded = true;
}

bool equal_const(const uint8_t *a, const uint8_t *b, int n) {
  uint8_t d = 0;
  for (int i = 0; i < n; i++) d |= (uint8_t)(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace

void init_sys_users_at(const char *path) {
  sysdba_key.loaded = false;
  if (access(path, F_OK) == 0)
    read_key(path);
  else
    make_key(path);
}

void init_sys_users() { init_sys_users_at("./SETUP/sysusers.key"); }

bool sys_check_login(int db_id, const char *user, const char *password, uint32_t, int *user_id, int8_t *user_byte,
                     QuotaCtl *quota) {
  *user_id = 0;
  if (db_id != DB_ID_SYSTEM || !user || strcasecmp(user, sysdba_name) != 0 || !password || !sysdba_key.loaded)
    return false;
  uint8_t d[DIGEST_LEN];
  derive(password, sysdba_key.salt, sysdba_key.rounds, d);
  bool ok = equal_const(d, sysdba_key.digest, DIGEST_LEN);
  explicit_bzero(d, sizeof d);
  if (!ok) return false;
  *user_id = USER_ID_SYSDBA;
  *user_byte = 0;
  for (int i = 0; i < 14; i++) quota->w[i] = i < 7 ? -1 : 0;
  return true;
}

bool check_session_quota(int db_id, const char *user) {
  if (db_id == DB_ID_SYSTEM && user && strcasecmp(user, sysdba_name) == 0) sysdba_sessions.fetch_add(1);
  return true;
}

void dec_session_num(int db_id, const char *user) {
  if (db_id == DB_ID_SYSTEM && user && strcasecmp(user, sysdba_name) == 0) sysdba_sessions.fetch_sub(1);
}

int get_user_id(int db_id, const char *user) {
  return db_id == DB_ID_SYSTEM && user && strcasecmp(user, sysdba_name) == 0 ? USER_ID_SYSDBA : 0;
}

char *get_user_name(int db_id, int user_id) {
  if (db_id != DB_ID_SYSTEM || user_id != USER_ID_SYSDBA) return nullptr;
  return mc_strdup(curr_mem(), sysdba_name);
}

uint64_t cache_get_usr_policy(int, const char *) { return 0; }
int cache_get_usr_encry_id(int, const char *) { return 0; }

int login_find_database(const char *name) { return name && strcasecmp(name, "SYSTEM") == 0 ? DB_ID_SYSTEM : 0; }
