// The encryptor table, its file and the installation's key file (see the
// header).
#include "storage/encryptor.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/seal.h"
#include "crypto/turing.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "frame/node_id.h"
#include "frame/session_state.h"
#include "storage/datafile.h"
#include "storage/mount.h"
#include "storage/srow_cells.h"
#include "types/reply.h"
#include "types/ttype.h"

Encryptor cryptors[ENCRY_MAX_ID + 1];
uint16_t cryptor_cnt = 0;
pthread_mutex_t encry_op_lock = PTHREAD_MUTEX_INITIALIZER;
BinMem encry_mem;
uint16_t sys_encry_id = 0;

const char *encry_file_db_path = "/CATA/ZEPT.ENC";
const char *encry_key_path = "./SETUP/encryptor.key";
const char *encry_file_os_path = nullptr;

namespace {

const char kSysName[] = "SYS_ENCRYPTOR";
constexpr auto kErrTooMany = static_cast<ZPErrNo>(1169);  // 255 encryptors exist
constexpr auto kErrLength = static_cast<ZPErrNo>(1173);   // name or key empty or over 64 bytes
constexpr auto kErrSameName = static_cast<ZPErrNo>(1174);  // the name is taken

// The key file holds these bytes, in hex on one line: the file key, the key
// text of SYS_ENCRYPTOR (both as raw bytes, mapped to printable characters
// when used) and the SM4 base.
enum { KEY_BYTES = ENCRY_FILE_KEY_LEN + ENCRY_SYS_KEY_LEN + ENCRY_SM4_BASE_LEN };

// The sealed table file: this mark, then the table's plain content sealed
// with AES-256-GCM (crypto/seal.h: version, fresh nonce, ciphertext, tag)
// under the wrapping key, which is derived from the whole key file. A file
// without the mark is of the former form, combined with the file keystream
// only; it is read once and written again sealed.
const char kSealMark[] = "ZPENC\x02\r\n";
constexpr size_t kSealMarkLen = sizeof kSealMark - 1;
const char kWrapLabel[] = "ZEPT.ENC table wrapping key 1";

bool mem_ready = false;
std::atomic<EncryptorKeyFn> key_source{nullptr};
char file_key[ENCRY_FILE_KEY_LEN];
char sys_key[ENCRY_SYS_KEY_LEN];
uint8_t sm4_base[ENCRY_SM4_BASE_LEN];
uint8_t file_stream[TURING_BLOCK];
uint8_t wrap_key[SEAL_KEY_LEN];
// Why the last start of the table failed, for the boot's message (never a
// key).
const char *load_fault = nullptr;

[[noreturn]] void refuse(const char *why) {
  load_fault = why;
  zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ERR);
}

MemCtx *emem() { return &encry_mem.head; }

// n random bytes of the operating system's generator; error 179 when it
// cannot give them.
void random_bytes(uint8_t *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ERR);
    got += static_cast<size_t>(r);
  }
}

// A printable character (33 to 126) of a random byte.
char printable(uint8_t b) { return static_cast<char>(33 + b % 94); }

bool unhex(const char *s, uint8_t *out, int n) {
  for (int i = 0; i < 2 * n; i++) {
    char c = s[i];
    int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (x < 0) return false;
    out[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? x << 4 : out[i / 2] | x);
  }
  return s[2 * n] == '\n' && s[2 * n + 1] == 0;
}

// The operating-system path of the table file, from the current memory
// context (or the test's path).
std::string table_path() {
  if (encry_file_os_path) return encry_file_os_path;
  char *p = db_path_to_os_path(encry_file_db_path);
  if (!p) return std::string();
  std::string s(p);
  mc_free(p);
  return s;
}

bool file_exists(const std::string &p) {
  struct stat st;
  return !p.empty() && lstat(p.c_str(), &st) == 0;
}

void make_parent_dir(const std::string &p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string dir = p.substr(0, slash);
  for (size_t i = 1; i <= dir.size(); i++)
    if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
}

// Syncs the directory that holds p, so that a rename in it is durable.
void sync_parent_dir(const std::string &p) {
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Writes len bytes to a new file next to path, syncs it and renames it over
// path. False (nothing changed) when any step fails.
bool write_file_atomic(const std::string &path, const void *buf, size_t len) {
  std::string tmp = path + ".new";
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_full_at(fd, buf, len, 0) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  sync_parent_dir(path);
  return true;
}

// Contract: the key file is read when it exists (88 hex digits and a line
// end, else error 179). When it does not exist and the table file does, error
// 179 as well: the file key is lost and new keys would make the table and
// every enciphered block unreadable. Otherwise new random keys are written,
// exclusively (mode 0600, synced), and read back. The wrapping key of the
// table file is derived from all of its bytes.
void load_key_file(bool table_exists) {
  uint8_t raw[KEY_BYTES];
  char line[2 * KEY_BYTES + 2] = {};
  int fd = open(encry_key_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (table_exists) refuse("the key file SETUP/encryptor.key is missing while ZEPT.ENC exists");
    random_bytes(raw, KEY_BYTES);
    for (int i = 0; i < KEY_BYTES; i++) std::snprintf(line + 2 * i, 3, "%02x", raw[i]);
    line[2 * KEY_BYTES] = '\n';
    std::string path(encry_key_path);
    make_parent_dir(path);
    int w = open(encry_key_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = w >= 0 && write_full_at(w, line, 2 * KEY_BYTES + 1, 0) && fsync(w) == 0;
    if (w >= 0) close(w);
    if (!ok && w >= 0) unlink(encry_key_path);
    if (ok) sync_parent_dir(path);
    explicit_bzero(line, sizeof line);
    explicit_bzero(raw, sizeof raw);
    fd = open(encry_key_path, O_RDONLY | O_CLOEXEC);
  }
  ssize_t n = fd >= 0 ? read(fd, line, sizeof line - 1) : -1;
  if (fd >= 0) close(fd);
  bool ok = n == 2 * KEY_BYTES + 1 && unhex(line, raw, KEY_BYTES);
  explicit_bzero(line, sizeof line);
  if (!ok) {
    explicit_bzero(raw, sizeof raw);
    refuse("the key file SETUP/encryptor.key cannot be read or is damaged");
  }
  try {
    seal_derive_key(raw, KEY_BYTES, kWrapLabel, wrap_key);
  } catch (ZPEx &) {
    explicit_bzero(raw, sizeof raw);
    load_fault = "the crypto library cannot derive the wrapping key of ZEPT.ENC";
    throw;
  }
  for (int i = 0; i < ENCRY_FILE_KEY_LEN; i++) file_key[i] = printable(raw[i]);
  for (int i = 0; i < ENCRY_SYS_KEY_LEN; i++) sys_key[i] = printable(raw[ENCRY_FILE_KEY_LEN + i]);
  std::memcpy(sm4_base, raw + ENCRY_FILE_KEY_LEN + ENCRY_SYS_KEY_LEN, ENCRY_SM4_BASE_LEN);
  explicit_bzero(raw, sizeof raw);
}

// One 340-byte keystream block of a key text, empty IV.
void first_block(const char *key, int len, uint8_t *out) {
  auto *t = static_cast<TuringCtx *>(mc_alloc0(emem(), sizeof(TuringCtx)));
  turing_key(t, reinterpret_cast<const uint8_t *>(key), len);
  turing_IV(t, nullptr, 0);
  turing_gen(t, out);
  explicit_bzero(t, sizeof(TuringCtx));
  mc_free(t);
}

void init_file_encryptor() { first_block(file_key, ENCRY_FILE_KEY_LEN, file_stream); }

char *copy_text(const char *s, int n) {
  auto *p = static_cast<char *>(mc_alloc0(emem(), static_cast<size_t>(n) + 2));
  if (n > 0) std::memcpy(p, s, static_cast<size_t>(n));
  return p;
}

void *turing_state(const char *key, int key_len) {
  auto *st = static_cast<uint8_t *>(mc_alloc(emem(), ENCRY_STATE_LEN));
  first_block(key, key_len, st);
  return st;
}

// The key text that block encryption reads: the slot's, without the lock.
const char *slot_key(int id, int *len) {
  *len = 0;
  if (id < 1 || id > ENCRY_MAX_ID) return nullptr;
  const Encryptor &e = cryptors[id];
  const char *key = __atomic_load_n(&e.key, __ATOMIC_ACQUIRE);
  if (!key || e.key_len == 0) return nullptr;
  *len = e.key_len;
  return key;
}

void put_u16(std::string &b, uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); }

uint16_t get_u16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The plain content of the table file.
std::string table_image() {
  std::string b;
  put_u16(b, cryptor_cnt);
  b += "\r\n";
  for (int id = 1; id <= cryptor_cnt; id++) {
    const Encryptor &e = cryptors[id];
    put_u16(b, static_cast<uint16_t>(id));
    put_u16(b, e.name ? e.name_len : 0);
    if (e.name) b.append(e.name, e.name_len);
    put_u16(b, e.key ? e.key_len : 0);
    if (e.key) b.append(e.key, e.key_len);
    b += "\r\n";
  }
  return b;
}

// Contract: a table file is accepted only when it parses exactly: the count
// (1 to 255) and its separator, then count records whose ids lie in 1 to
// count, whose lengths are 1 to 64 (or both 0: a slot never filled here)
// and which each end with the separator, and nothing after the last record.
// Anything else is a damaged file: false, the table untouched.
bool parse_table(const uint8_t *p, size_t size) {
  if (size < 4 || p[2] != '\r' || p[3] != '\n') return false;
  uint16_t cnt = get_u16(p);
  if (cnt < 1 || cnt > ENCRY_MAX_ID) return false;
  struct Rec {
    uint16_t id, nlen, klen;
    const uint8_t *name, *key;
  };
  Rec recs[ENCRY_MAX_ID];
  size_t pos = 4;
  for (int i = 0; i < cnt; i++) {
    Rec &r = recs[i];
    if (size - pos < 4) return false;
    r.id = get_u16(p + pos);
    r.nlen = get_u16(p + pos + 2);
    pos += 4;
    if (r.id < 1 || r.id > cnt || r.nlen > ENCRY_TEXT_MAX || size - pos < r.nlen + 2u) return false;
    r.name = p + pos;
    pos += r.nlen;
    r.klen = get_u16(p + pos);
    pos += 2;
    if (r.klen > ENCRY_TEXT_MAX || (r.klen == 0) != (r.nlen == 0) || size - pos < r.klen + 2u) return false;
    r.key = p + pos;
    pos += r.klen;
    if (p[pos] != '\r' || p[pos + 1] != '\n') return false;
    pos += 2;
  }
  if (pos != size) return false;
  for (int i = 0; i < cnt; i++) {
    const Rec &r = recs[i];
    if (r.nlen == 0) continue;
    turing_load_encryptor(r.id, r.nlen, reinterpret_cast<const char *>(r.name), r.klen,
                          reinterpret_cast<const char *>(r.key));
  }
  cryptor_cnt = cnt;
  return true;
}

// Puts a slot and the count back after a failed save.
struct SlotUndo {
  int id;
  Encryptor old;
  uint16_t old_cnt;
  SlotUndo(int i) : id(i), old(cryptors[i]), old_cnt(cryptor_cnt) {}
  // The failed slot's key copy is wiped, not freed: a reader without the
  // lock may still hold its pointer.
  void restore() {
    Encryptor &e = cryptors[id];
    if (e.key != old.key && e.key != nullptr) explicit_bzero(e.key, e.key_len);
    cryptors[id] = old;
    cryptor_cnt = old_cnt;
  }
};

void boot_fail(const char *what) {
  reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "%s", what);
  std::fflush(stdout);
  std::fprintf(stderr, " Fatal error: %s\n", what);
  std::fflush(stderr);
  sys_exit(3);
}

}  // namespace

void init_encryptor_mgr_or_raise() {
  load_fault = nullptr;
  if (!mem_ready) {
    init_bin_mem(&encry_mem, 2 * 1024 * 1024, true, nullptr, 14);
    mem_ready = true;
  }
  std::string path = table_path();
  load_key_file(file_exists(path));
  init_file_encryptor();
  load_encryptors();
}

void init_encryptor_mgr() {
  try {
    init_encryptor_mgr_or_raise();
  } catch (ZPEx &) {
    std::string why = "the encryptor table (ZEPT.ENC) or its key file (SETUP/encryptor.key) is missing or damaged";
    if (load_fault) why += std::string(": ") + load_fault;
    boot_fail(why.c_str());
  }
}

void encrypt_fbuff(uint8_t *buf, size_t len) {
  for (size_t i = 0; i < len; i++) buf[i] ^= file_stream[i % TURING_BLOCK];
}

// Contract: the file is always written sealed, with a fresh nonce; the
// plain content is wiped before the return. False when sealing or writing
// fails (the old file stays).
bool save_encryptors() {
  std::string img = table_image();
  std::string out(kSealMarkLen + img.size() + SEAL_OVERHEAD, '\0');
  std::memcpy(out.data(), kSealMark, kSealMarkLen);
  bool ok = false;
  try {
    const int n = seal_bytes(wrap_key, img.data(), static_cast<int>(img.size()),
                             reinterpret_cast<uint8_t *>(out.data() + kSealMarkLen));
    out.resize(kSealMarkLen + static_cast<size_t>(n));
    ok = true;
  } catch (ZPEx &) {
  }
  explicit_bzero(img.data(), img.size());
  std::string path = table_path();
  return ok && !path.empty() && (make_parent_dir(path), write_file_atomic(path, out.data(), out.size()));
}

// Contract: no file: SYS_ENCRYPTOR alone, saved (error 179 when it cannot be
// saved, as a start without a durable table would lose keys later). A
// sealed file: read whole, opened under the wrapping key and parsed exactly;
// a file changed or cut anywhere fails the tag (error 179, nothing of it
// taken). A file of the former form: read whole, deciphered with the file
// keystream, parsed exactly (error 179 when damaged), then written again
// sealed (error 179 when that fails: the former file stays for the next
// start).
void load_encryptors() {
  std::string path = table_path();
  if (path.empty()) refuse("the path of ZEPT.ENC cannot be mapped");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    turing_load_encryptor(1, static_cast<int>(sizeof kSysName - 1), kSysName, ENCRY_SYS_KEY_LEN, sys_key);
    cryptor_cnt = 1;
    if (!save_encryptors()) refuse("a new ZEPT.ENC cannot be written");
    return;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > 1 << 20) {
    if (fd >= 0) close(fd);
    refuse("ZEPT.ENC cannot be opened or is too large");
  }
  size_t size = static_cast<size_t>(st.st_size);
  auto *buf = static_cast<uint8_t *>(mc_alloc(emem(), size + 1));
  size_t got = 0;
  while (got < size) {
    ssize_t r = read(fd, buf + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got != size) {
    mc_free(buf);
    refuse("ZEPT.ENC cannot be read whole");
  }
  const bool sealed = size >= kSealMarkLen && std::memcmp(buf, kSealMark, kSealMarkLen) == 0;
  bool ok = false;
  if (sealed) {
    auto *plain = static_cast<uint8_t *>(mc_alloc(emem(), size + 1));
    int n = -1;
    try {
      n = unseal_bytes(wrap_key, buf + kSealMarkLen, static_cast<int>(size - kSealMarkLen), plain);
    } catch (ZPEx &) {
      mc_free(plain);
      mc_free(buf);
      load_fault = "the crypto library cannot open ZEPT.ENC";
      throw;
    }
    ok = n >= 0 && parse_table(plain, static_cast<size_t>(n));
    if (n > 0) explicit_bzero(plain, static_cast<size_t>(n));
    mc_free(plain);
  } else {
    encrypt_fbuff(buf, size);
    ok = parse_table(buf, size);
    explicit_bzero(buf, size);
  }
  mc_free(buf);
  if (!ok)
    refuse(sealed ? "ZEPT.ENC fails its integrity check (changed, cut short, or sealed under another key file)"
                  : "ZEPT.ENC is damaged (neither sealed nor of the former form)");
  if (!sealed) {
    if (!save_encryptors()) refuse("ZEPT.ENC of the former form cannot be written again sealed");
    reg_sys_event("SYS_START", "SYSTEM", "SYSTEM", "%s", "the encryptor table ZEPT.ENC was written again sealed");
  }
}

void exist_encryptor(int id) {
  MutexGuard g(&encry_op_lock);
  if (id > cryptor_cnt) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ID, id);
}

bool exist_encryptor(const char *name, int len) {
  for (int id = 1; id <= cryptor_cnt; id++) {
    const Encryptor &e = cryptors[id];
    if (e.name && e.name_len == len && std::memcmp(e.name, name, static_cast<size_t>(len)) == 0) return true;
  }
  return false;
}

int get_encryptor_id(const char *name, int len) {
  MutexGuard g(&encry_op_lock);
  for (int id = 1; id <= cryptor_cnt; id++) {
    const Encryptor &e = cryptors[id];
    if (e.name && e.name_len == len && std::memcmp(e.name, name, static_cast<size_t>(len)) == 0) return id;
  }
  return 0;
}

const char *get_encryptor_name(int id) {
  if (id < 1 || id > ENCRY_MAX_ID) return nullptr;
  return cryptors[id].name;
}

int create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  if (name_len < 1 || name_len > ENCRY_TEXT_MAX || key_len < 1 || key_len > ENCRY_TEXT_MAX) zp_raise(ZP_ERROR, kErrLength);
  // A single node is the active master of group 1: no remote call.
  return sys_create_encryptor(name, name_len, key, key_len);
}

int sys_create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  MutexGuard g(&encry_op_lock);
  if (cryptor_cnt >= ENCRY_MAX_ID) zp_raise(ZP_ERROR, kErrTooMany);
  if (exist_encryptor(name, name_len)) zp_raise(ZP_ERROR, kErrSameName);
  return turing_create_encryptor(name, name_len, key, key_len);
}

void create_encryptor(int id, const char *name, uint16_t name_len, const char *key, uint16_t key_len) {
  MutexGuard g(&encry_op_lock);
  turing_create_encryptor(id, name, name_len, key, key_len);
}

void encry_fill_slot(int id, const char *name, int name_len, const char *key, int key_len, void *state) {
  Encryptor &e = cryptors[id];
  char *n = copy_text(name, name_len);
  char *k = copy_text(key, key_len);
  e.id = static_cast<uint16_t>(id);
  e.name_len = static_cast<uint16_t>(name_len);
  e.key_len = static_cast<uint16_t>(key_len);
  e.state = state;
  // The texts go in last and whole: a reader without the lock finds either
  // the old pointer or the new one, each a valid block.
  __atomic_store_n(&e.name, n, __ATOMIC_RELEASE);
  __atomic_store_n(&e.key, k, __ATOMIC_RELEASE);
}

int encry_create_next(const char *name, int name_len, const char *key, int key_len, void *state) {
  if (cryptor_cnt >= ENCRY_MAX_ID) zp_raise(ZP_ERROR, kErrTooMany);
  int id = cryptor_cnt + 1;
  SlotUndo undo(id);
  cryptor_cnt = static_cast<uint16_t>(id);
  encry_fill_slot(id, name, name_len, key, key_len, state);
  if (!save_encryptors()) {
    undo.restore();
    zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ERR);
  }
  return id;
}

void encry_create_at(int id, const char *name, int name_len, const char *key, int key_len, void *state) {
  if (id < 1 || id > ENCRY_MAX_ID) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ID, id);
  SlotUndo undo(id);
  encry_fill_slot(id, name, name_len, key, key_len, state);
  if (id > cryptor_cnt) cryptor_cnt = static_cast<uint16_t>(id);
  if (!save_encryptors()) {
    undo.restore();
    zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ERR);
  }
}

// A creation that fails leaves no prepared state behind: it is wiped and
// freed (nothing reads a slot's state, so the restored slot holds none of
// it).
int turing_create_encryptor(const char *name, int name_len, const char *key, int key_len) {
  void *st = turing_state(key, key_len);
  try {
    return encry_create_next(name, name_len, key, key_len, st);
  } catch (ZPEx &) {
    explicit_bzero(st, ENCRY_STATE_LEN);
    mc_free(st);
    throw;
  }
}

void turing_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len) {
  void *st = turing_state(key, key_len);
  try {
    encry_create_at(id, name, name_len, key, key_len, st);
  } catch (ZPEx &) {
    explicit_bzero(st, ENCRY_STATE_LEN);
    mc_free(st);
    throw;
  }
}

void turing_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key) {
  encry_fill_slot(id, name, name_len, key, key_len, turing_state(key, key_len));
}

int gp_create_encryptor(const char *name, int name_len, const char *key, int key_len) {
  return encry_create_next(name, name_len, key, key_len, nullptr);
}

void gp_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len) {
  encry_create_at(id, name, name_len, key, key_len, nullptr);
}

void gp_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key) {
  encry_fill_slot(id, name, name_len, key, key_len, nullptr);
}

void load_encryptor(int id, int name_len, const char *name, int key_len, const char *key) {
  turing_load_encryptor(id, name_len, name, key_len, key);
}

const char *encryptor_key_text(int id, int *len) {
  EncryptorKeyFn fn = key_source.load(std::memory_order_acquire);
  if (!fn) return slot_key(id, len);
  *len = 0;
  if (id < 1 || id > ENCRY_MAX_ID) return nullptr;
  const char *key = fn(id, len);
  if (!key || *len <= 0) {
    *len = 0;
    return nullptr;
  }
  return key;
}

void set_encryptor_key_source(EncryptorKeyFn fn) { key_source.store(fn, std::memory_order_release); }

const uint8_t *sm4_key_base() { return sm4_base; }

// Contract: the header NODEID, ID, NAME, KEYS, then under the mutex one row
// per defined encryptor from id 2 (encryptor 1 is never listed). KEYS is
// NULL: a key text never leaves the server.
void send_encryptor_info(SessionState *dbc) {
  const ReplyCol cols[4] = {
      {"NODEID", TID_I4, -1, 0}, {"ID", TID_I4, -1, 0}, {"NAME", TID_CHAR, -1, 0}, {"KEYS", TID_BIN, -1, 0}};
  reply_header(dbc, cols, 4);
  MutexGuard g(&encry_op_lock);
  for (int id = 2; id <= cryptor_cnt; id++) {
    const Encryptor &e = cryptors[id];
    if (!e.name) continue;
    reply_byte(dbc, 'R');
    reply_i32_value(dbc, my_node_id);
    reply_i32_value(dbc, id);
    reply_text(dbc, e.name);
    reply_i32(dbc, 0);
  }
}

// Contract: as SHOW ENCRYPTORS, one row per defined encryptor from id 2,
// serialised into ctx; KEYS is NULL.
void sys_encryptor_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  MutexGuard g(&encry_op_lock);
  for (int id = 2; id <= cryptor_cnt; id++) {
    const Encryptor &e = cryptors[id];
    if (!e.name) continue;
    SRowCells<4> r;
    r.i4(0, my_node_id);
    r.i4(1, id);
    r.text(2, e.name);
    r.null(3);
    CurrMemScope in(ctx);
    r.emit(rows);
  }
}

void encry_reset_for_test() {
  MutexGuard g(&encry_op_lock);
  std::memset(cryptors, 0, sizeof cryptors);
  cryptor_cnt = 0;
  explicit_bzero(file_key, sizeof file_key);
  explicit_bzero(sys_key, sizeof sys_key);
  explicit_bzero(sm4_base, sizeof sm4_base);
  explicit_bzero(file_stream, sizeof file_stream);
  explicit_bzero(wrap_key, sizeof wrap_key);
}
