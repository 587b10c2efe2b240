// Vocabulary files: compiling a word list into its binary file, loading
// the binary file into the registry, unloading; see vocable.h.
//
// The compiled file, all integers little-endian, an item being "S", an i32
// length n and n bytes:
//   item "ZeptDBMS Vocable File 1.0", item "Vocables", item "MB",
//   u32 N, u32 B, the N sorted words (B bytes), N u16 lengths,
//   item "Jump Table", u32 E, E u32 child entries (byte | child << 8),
//   u32 M, M pairs {i32 value, u32 entry count}.
#include "storage/vocable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/datafile.h"
#include "storage/txn_calls.h"

const char *g_voc_dir = "./ZVOCA";
List *voc_tab_list = nullptr;

namespace {

constexpr char kHeader[] = "ZeptDBMS Vocable File 1.0";
constexpr int kHeaderLen = 25;
constexpr int kMaxWordLen = 1024;
constexpr int kMaxNameLen = 128;
constexpr uint32_t kMaxNodes = 0xFFFFFF;  // child numbers have 24 bits
constexpr uint64_t kVocLockClass = 0x9000000000000000ull;

// Guards voc_tab_list itself: loads of different names run at once under
// different keys and must not append to the list at the same time.
pthread_mutex_t voc_tab_mutex = PTHREAD_MUTEX_INITIALIZER;
// Stands in for the per-name lock when the caller has no transaction to
// hold a lock with (boot, tools): such loads run one at a time.
pthread_mutex_t voc_load_mutex = PTHREAD_MUTEX_INITIALIZER;

MemCtx *cata() { return &cata_mem.head; }

char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool name_ieq(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (up(*a) != up(*b)) return false;
    if (*a == 0) return true;
  }
}

// A block of the current context given back when the scope ends.
struct TmpBlock {
  void *p = nullptr;
  TmpBlock() = default;
  explicit TmpBlock(size_t n) : p(mc_alloc(curr_mem(), n)) {}
  ~TmpBlock() { mc_free(p); }
  TmpBlock(const TmpBlock &) = delete;
  TmpBlock &operator=(const TmpBlock &) = delete;
  char *c() const { return static_cast<char *>(p); }
};

struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  FdGuard(const FdGuard &) = delete;
  FdGuard &operator=(const FdGuard &) = delete;
};

// The name is cut at 128 bytes: longer names are refused before any file is
// named, and this keeps the text of their error short.
char *voc_path(const char *name, const char *ext) {
  size_t ld = std::strlen(g_voc_dir), ln = strnlen(name, kMaxNameLen), le = std::strlen(ext);
  bool sep = ld > 0 && (g_voc_dir[ld - 1] == '/' || g_voc_dir[ld - 1] == '\\');
  char *p = static_cast<char *>(mc_alloc(curr_mem(), ld + 1 + ln + le + 1));
  char *q = p;
  std::memcpy(q, g_voc_dir, ld);
  q += ld;
  if (!sep) *q++ = '/';
  std::memcpy(q, name, ln);
  q += ln;
  std::memcpy(q, ext, le + 1);
  return p;
}

// The name cut at 128 bytes, for error texts.
char *short_name(const char *name) {
  size_t n = strnlen(name, kMaxNameLen);
  char *s = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  std::memcpy(s, name, n);
  s[n] = 0;
  return s;
}

// Opens a regular file for reading without following a final symbolic link
// (and without blocking on a FIFO); -1 when it cannot, or when it is not a
// regular file. The size goes to *size.
int open_regular(const char *path, int64_t *size) {
  int fd = open_noatime(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// ---- compiling -------------------------------------------------------------------

struct Vocable {
  const char *text;
  int32_t len;
};

bool is_sep(unsigned char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte-wise unsigned order over the common length; a prefix comes first.
bool voc_less(const Vocable &a, const Vocable &b) {
  int n = std::min(a.len, b.len);
  int c = std::memcmp(a.text, b.text, static_cast<size_t>(n));
  return c != 0 ? c < 0 : a.len < b.len;
}

bool voc_same(const Vocable &a, const Vocable &b) {
  return a.len == b.len && std::memcmp(a.text, b.text, static_cast<size_t>(a.len)) == 0;
}

// A growing little-endian byte image of the compiled file.
struct Out {
  char *buf = nullptr;
  size_t len = 0, cap = 0;
  ~Out() { mc_free(buf); }
  void reserve(size_t more) {
    if (len + more <= cap) return;
    size_t n = std::max(cap * 2, len + more + 256);
    buf = static_cast<char *>(mc_realloc(curr_mem(), buf, n));
    cap = n;
  }
  void bytes(const void *p, size_t n) {
    reserve(n);
    std::memcpy(buf + len, p, n);
    len += n;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    bytes(b, 4);
  }
  void item(const char *s) {
    u8('S');
    u32(static_cast<uint32_t>(std::strlen(s)));
    bytes(s, std::strlen(s));
  }
};

// One trie node while compiling: its prefix is the first `depth` bytes of
// every word in [lo, hi) of the sorted word array.
struct CNode {
  int32_t value;
  uint32_t depth;
  uint32_t lo, hi;
  uint32_t first;  // its first entry
  uint32_t num;    // its entry count
};

// Appends a node to the growing node table (grown by 4000 records).
void add_voc_head(CNode *&tab, uint32_t &num, uint32_t &cap, const CNode &n) {
  if (num + 1 >= cap) {
    cap += 4000;
    tab = static_cast<CNode *>(mc_realloc(curr_mem(), tab, static_cast<size_t>(cap) * sizeof(CNode)));
  }
  tab[num++] = n;
}

// Builds the trie over the sorted distinct words breadth-first. The words
// that share a node's prefix are one run of the sorted array (the word equal
// to the prefix, when there is one, first), so a node's children are the
// runs of equal bytes at its depth, in byte order: the same nodes, values
// and numbering as probing every byte value against the words. Raises 1063
// when the node numbers would not fit their 24 bits.
void build_trie(const Vocable *w, uint32_t n, Out &out, const char *path) {
  CNode *tab = nullptr;
  uint32_t num = 0, cap = 0;
  uint32_t *ent = nullptr;
  uint32_t ent_num = 0, ent_cap = 0;
  struct Free {
    CNode *&t;
    uint32_t *&e;
    ~Free() {
      mc_free(t);
      mc_free(e);
    }
  } free_all{tab, ent};
  add_voc_head(tab, num, cap, CNode{-1, 0, 0, n, 0, 0});
  for (uint32_t i = 0; i < num; i++) {
    CNode nd = tab[i];
    uint32_t k = nd.depth, j = nd.lo;
    if (j < nd.hi && static_cast<uint32_t>(w[j].len) == k) j++;  // the word equal to the prefix
    tab[i].first = ent_num;
    while (j < nd.hi) {
      unsigned char c = static_cast<unsigned char>(w[j].text[k]);
      uint32_t e = j + 1;
      while (e < nd.hi && static_cast<unsigned char>(w[e].text[k]) == c) e++;
      if (num > kMaxNodes) zp_raise(ZP_ERROR, ERR_VOC_CREATE, path);
      int32_t value = static_cast<uint32_t>(w[j].len) == k + 1 ? static_cast<int32_t>(j) : -1;
      if (ent_num + 1 >= ent_cap) {
        ent_cap += 4000;
        ent = static_cast<uint32_t *>(mc_realloc(curr_mem(), ent, static_cast<size_t>(ent_cap) * 4));
      }
      ent[ent_num++] = c | (num << 8);
      add_voc_head(tab, num, cap, CNode{value, k + 1, j, e, 0, 0});
      tab[i].num++;
      j = e;
    }
  }
  out.item("Jump Table");
  out.u32(ent_num);
  out.reserve(static_cast<size_t>(ent_num) * 4 + 4 + static_cast<size_t>(num) * 8);
  for (uint32_t i = 0; i < ent_num; i++) out.u32(ent[i]);
  out.u32(num);
  for (uint32_t i = 0; i < num; i++) {
    out.u32(static_cast<uint32_t>(tab[i].value));
    out.u32(tab[i].num);
  }
}

// Writes the image to a new file in the vocabulary directory and renames it
// over path, so that a reader sees the old file or the whole new one.
// Raises 1063 when the file cannot be written.
void write_voc_file(const char *path, const Out &out) {
  static int seq = 0;
  size_t lp = std::strlen(path);
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), lp + 48));
  TmpBlock keep;
  keep.p = tmp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; tries++) {
    std::snprintf(tmp, lp + 48, "%s.%d.%d.tmp", path, static_cast<int>(getpid()),
                  __atomic_add_fetch(&seq, 1, __ATOMIC_RELAXED));
    fd = open(tmp, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) zp_raise(ZP_ERROR, ERR_VOC_CREATE, path);
  bool ok = write_full_at(fd, out.buf, out.len, 0) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp, path) == 0;
  if (!ok) {
    ::unlink(tmp);
    zp_raise(ZP_ERROR, ERR_VOC_CREATE, path);
  }
}

// ---- loading ---------------------------------------------------------------------

// A bounded little-endian reader over the file image.
struct In {
  const unsigned char *p;
  size_t len, pos = 0;
  bool ok = true;
  bool have(size_t n) const { return ok && len - pos >= n; }
  uint8_t u8() {
    if (!have(1)) return ok = false, 0;
    return p[pos++];
  }
  uint32_t u32() {
    if (!have(4)) return ok = false, 0;
    uint32_t v = p[pos] | (p[pos + 1] << 8) | (p[pos + 2] << 16) | (static_cast<uint32_t>(p[pos + 3]) << 24);
    pos += 4;
    return v;
  }
  uint16_t u16() {
    if (!have(2)) return ok = false, 0;
    uint16_t v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
    pos += 2;
    return v;
  }
  const unsigned char *take(size_t n) {
    if (!have(n)) return ok = false, nullptr;
    const unsigned char *r = p + pos;
    pos += n;
    return r;
  }
  // Skips an item when the next byte is its tag; otherwise reads nothing.
  void skip_item() {
    if (!have(1) || p[pos] != 'S') return;
    pos++;
    uint32_t n = u32();
    if (!ok || n > 0x7FFFFFFFu) {
      ok = false;
      return;
    }
    take(n);
  }
};

void free_table(VocableTable *t) {
  if (t == nullptr) return;
  mc_free(t->name);
  mc_free(t->bytes);
  mc_free(t->words);
  mc_free(t->nodes);
  mc_free(t->entries);
  mc_free(t->trie);
  mc_free(t);
}

// A packed node: its count, child words and bytes, and for a node of more
// than 15 entries a 256-byte index (entry number + 1 by byte, 0 none).
inline uint32_t packed_size(int32_t num) {
  auto n = static_cast<uint32_t>(num);
  return 1 + n + (n + 3) / 4 + (n > VOC_NARROW_MAX ? 64 : 0);
}

// Lays the nodes reachable from the root out depth-first in t->trie (see
// vocable.h). False when the entries do not form a tree: a node reached
// twice (or the root reached again) would make the walk endless.
bool pack_trie(VocableTable *t) {
  const uint32_t m = static_cast<uint32_t>(t->node_num);
  TmpBlock off_blk(static_cast<size_t>(m) * 4), stack_blk(static_cast<size_t>(m) * 4);
  auto *off = static_cast<uint32_t *>(off_blk.p);
  auto *stack = static_cast<uint32_t *>(stack_blk.p);
  std::memset(off, 0xFF, static_cast<size_t>(m) * 4);  // 0xFFFFFFFF: not reached
  constexpr uint32_t kSeen = 0xFFFFFFFEu;
  uint64_t len = 0;
  uint32_t top = 0;
  stack[top++] = 0;
  off[0] = kSeen;
  while (top > 0) {
    uint32_t n = stack[--top];
    const VocNode &nd = t->nodes[n];
    off[n] = static_cast<uint32_t>(len);
    len += packed_size(nd.num);
    // Children pushed last byte first, so the smallest byte comes next.
    for (int32_t i = nd.num - 1; i >= 0; i--) {
      uint32_t c = t->entries[nd.first + i] >> 8;
      if (off[c] != 0xFFFFFFFFu) return false;
      off[c] = kSeen;
      stack[top++] = c;
    }
  }
  if (len > 0x7FFFFFFFu) return false;
  t->trie_len = static_cast<uint32_t>(len);
  // Readers load the bytes of a narrow node 16 at a time: 16 spare bytes.
  t->trie = static_cast<uint32_t *>(mc_alloc0(cata(), static_cast<size_t>(len) * 4 + 16));
  for (uint32_t n = 0; n < m; n++) {
    if (off[n] >= kSeen) continue;  // not reachable from the root
    const VocNode &nd = t->nodes[n];
    uint32_t *r = t->trie + off[n];
    r[0] = static_cast<uint32_t>(nd.num);
    auto *bytes = reinterpret_cast<unsigned char *>(r + 1 + nd.num);
    for (int32_t i = 0; i < nd.num; i++) {
      uint32_t e = t->entries[nd.first + i];
      r[1 + i] = off[e >> 8] | (t->nodes[e >> 8].value >= 0 ? 0x80000000u : 0);
      bytes[i] = static_cast<unsigned char>(e);
    }
    if (nd.num > VOC_NARROW_MAX) {
      auto *index = reinterpret_cast<unsigned char *>(r + 1 + nd.num + (nd.num + 3) / 4);
      for (int32_t i = nd.num - 1; i >= 0; i--) index[bytes[i]] = static_cast<unsigned char>(i + 1);
    }
  }
  return true;
}

// Parses and checks the image after its header item into a new table of
// the catalog context; null when the image is short or inconsistent.
VocableTable *parse_voc(In &in, const char *name) {
  in.skip_item();
  in.skip_item();
  uint32_t n = in.u32(), b = in.u32();
  if (!in.ok || n > 0x7FFFFFFFu || b > 0x7FFFFFFFu) return nullptr;
  const unsigned char *bytes = in.take(b);
  const unsigned char *lens = in.take(static_cast<size_t>(n) * 2);
  if (!in.ok) return nullptr;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += static_cast<uint32_t>(lens[2 * i] | (lens[2 * i + 1] << 8));
  if (sum != b) return nullptr;
  in.skip_item();
  uint32_t e = in.u32();
  const unsigned char *ents = in.take(static_cast<size_t>(e) * 4);
  uint32_t m = in.u32();
  const unsigned char *nodes = in.take(static_cast<size_t>(m) * 8);
  if (!in.ok || m == 0 || m > kMaxNodes + 1 || e != m - 1) return nullptr;
  In ei{ents, static_cast<size_t>(e) * 4};
  for (uint32_t i = 0; i < e; i++)
    if ((ei.u32() >> 8) >= m) return nullptr;
  In ni{nodes, static_cast<size_t>(m) * 8};
  uint64_t ent_sum = 0;
  for (uint32_t i = 0; i < m; i++) {
    int32_t value = static_cast<int32_t>(ni.u32());
    if (value >= static_cast<int64_t>(n)) return nullptr;
    ent_sum += ni.u32();
  }
  if (ent_sum != e) return nullptr;

  MemCtx *cm = cata();
  auto *t = static_cast<VocableTable *>(mc_alloc0(cm, sizeof(VocableTable)));
  struct Drop {
    VocableTable *t;
    ~Drop() { free_table(t); }
  } drop{t};
  t->name = mc_strdup(cm, name);
  t->word_num = static_cast<int32_t>(n);
  t->bytes = static_cast<char *>(mc_alloc(cm, static_cast<size_t>(b) + 2));
  if (b) std::memcpy(t->bytes, bytes, b);
  t->bytes[b] = t->bytes[b + 1] = 0;
  t->words = static_cast<VocWord *>(mc_alloc(cm, static_cast<size_t>(n) * sizeof(VocWord) + 1));
  char *w = t->bytes;
  for (uint32_t i = 0; i < n; i++) {
    int32_t l = lens[2 * i] | (lens[2 * i + 1] << 8);
    t->words[i] = VocWord{w, l};
    w += l;
  }
  t->entry_num = static_cast<int32_t>(e);
  t->entries = static_cast<uint32_t *>(mc_alloc(cm, static_cast<size_t>(e) * 4 + 4));
  In er{ents, static_cast<size_t>(e) * 4};
  for (uint32_t i = 0; i < e; i++) t->entries[i] = er.u32();
  t->node_num = static_cast<int32_t>(m);
  t->nodes = static_cast<VocNode *>(mc_alloc(cm, static_cast<size_t>(m) * sizeof(VocNode)));
  In nr{nodes, static_cast<size_t>(m) * 8};
  int32_t first = 0;
  for (uint32_t i = 0; i < m; i++) {
    int32_t value = static_cast<int32_t>(nr.u32());
    auto num = static_cast<int32_t>(nr.u32());
    t->nodes[i] = VocNode{value, num, first};
    first += num;
  }
  if (!pack_trie(t)) return nullptr;
  drop.t = nullptr;
  return t;
}

VocableTable *find_loaded(const char *name) {
  MutexGuard g(&voc_tab_mutex);
  foreach_cell(c, voc_tab_list) {
    auto *t = static_cast<VocableTable *>(lfirst(c));
    if (name_ieq(t->name, name)) return t;
  }
  return nullptr;
}

// The local lock of one vocabulary name for the length of a load, or the
// load mutex for a caller without a transaction. Released on every way out.
class VocLoadLock {
 public:
  explicit VocLoadLock(uint64_t key) : key_(key) {
    if (curr_thd()->curr_trans != nullptr) {
      int r = sto_lock(key, LOCK_X, -1);
      locked_ = r != LOCK_COVERED;
    } else {
      pthread_mutex_lock(&voc_load_mutex);
      mutex_ = true;
    }
  }
  ~VocLoadLock() {
    if (locked_) sto_unlock(key_, LOCK_X);
    if (mutex_) pthread_mutex_unlock(&voc_load_mutex);
  }
  VocLoadLock(const VocLoadLock &) = delete;
  VocLoadLock &operator=(const VocLoadLock &) = delete;

 private:
  uint64_t key_;
  bool locked_ = false;
  bool mutex_ = false;
};

}  // namespace

bool voc_name_ok(const char *name) {
  if (name == nullptr) return false;
  size_t n = 0;
  for (const char *p = name; *p; p++, n++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok || n >= kMaxNameLen) return false;
  }
  return n > 0;
}

uint64_t voc_lock_key(const char *name) {
  uint32_t h = 0;
  for (const char *p = name; *p; p++) h = h * 37u ^ static_cast<uint32_t>(static_cast<int8_t>(up(*p)));
  int32_t r = static_cast<int32_t>(h) % 1048583;
  return kVocLockClass | static_cast<uint32_t>(r);
}

char *voc_file_path(const char *name, const char *ext) { return voc_path(name, ext); }

bool voc_make_dir() {
  char path[4096];
  size_t n = std::strlen(g_voc_dir);
  if (n == 0 || n >= sizeof path) return false;
  std::memcpy(path, g_voc_dir, n + 1);
  while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[--n] = 0;
  // Each component from the front; one that exists must be a directory.
  for (size_t i = 1; i <= n; i++) {
    if (path[i] != '/' && path[i] != 0) continue;
    char keep = path[i];
    path[i] = 0;
    struct stat st;
    bool ok = (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) || mkdir(path, 0770) == 0 ||
              (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode));
    path[i] = keep;
    if (!ok) return false;
  }
  return true;
}

// Contract: the name must pass voc_name_ok, else 1062 before any file is
// opened. The source "<name>.TXT" is read whole (read-only, no final link
// followed; 1062 when it cannot be opened); words are the runs of bytes
// other than NUL, space, tab, LF and CR, upper-cased in ASCII, and those of
// 1 to 1024 bytes are kept (none: 1206). They are sorted, made distinct, a
// trie built over them, and the image is written to a temporary file that
// replaces "<name>.VOC" whole (1063 when that fails). With load_after the
// vocabulary is then loaded; a load that fails raises its recorded error.
void compile_vocable_table(const char *name, bool load_after) {
  if (!voc_name_ok(name)) {
    const char *s = name ? short_name(name) : "";
    zp_raise(ZP_ERROR, ERR_VOC_SRC_MISSING, s, s);
  }
  TmpBlock src_path;
  src_path.p = voc_path(name, ".TXT");
  int64_t size = 0;
  int fd = open_regular(src_path.c(), &size);
  if (fd < 0) zp_raise(ZP_ERROR, ERR_VOC_SRC_MISSING, name, name);
  TmpBlock buf;
  {
    FdGuard g(fd);
    if (size < 0 || static_cast<uint64_t>(size) > 0x7FFFFFF0u) zp_raise(ZP_ERROR, ERR_VOC_NO_WORD, name);
    buf.p = mc_alloc(curr_mem(), static_cast<size_t>(size) + 2);
    int64_t got = read_full_at(fd, buf.p, static_cast<size_t>(size), 0);
    if (got < 0) zp_raise(ZP_ERROR, ERR_VOC_SRC_MISSING, name, name);
    size = got;
  }
  char *text = buf.c();
  text[size] = text[size + 1] = 0;

  // Count, then collect in place: each word upper-cased and ended by a NUL.
  size_t words = 0;
  for (int64_t i = 0; i < size;) {
    while (i < size && is_sep(static_cast<unsigned char>(text[i]))) i++;
    if (i >= size) break;
    words++;
    while (i < size && !is_sep(static_cast<unsigned char>(text[i]))) i++;
  }
  TmpBlock vbuf(words * sizeof(Vocable) + 1);
  auto *v = static_cast<Vocable *>(vbuf.p);
  uint32_t kept = 0;
  for (int64_t i = 0; i < size;) {
    while (i < size && is_sep(static_cast<unsigned char>(text[i]))) i++;
    if (i >= size) break;
    int64_t start = i;
    for (; i < size && !is_sep(static_cast<unsigned char>(text[i])); i++) text[i] = up(text[i]);
    int64_t len = i - start;
    if (i < size) text[i] = 0;
    if (len <= kMaxWordLen) v[kept++] = Vocable{text + start, static_cast<int32_t>(len)};
  }
  if (kept == 0) zp_raise(ZP_ERROR, ERR_VOC_NO_WORD, name);

  std::sort(v, v + kept, voc_less);
  uint32_t n = 0;
  for (uint32_t i = 0; i < kept; i++)
    if (n == 0 || !voc_same(v[n - 1], v[i])) v[n++] = v[i];

  TmpBlock voc_path_blk;
  voc_path_blk.p = voc_path(name, ".VOC");
  const char *path = voc_path_blk.c();
  uint64_t bsum = 0;
  for (uint32_t i = 0; i < n; i++) bsum += static_cast<uint32_t>(v[i].len);

  Out out;
  out.reserve(128 + bsum + static_cast<size_t>(n) * 2);
  out.item(kHeader);
  out.item("Vocables");
  out.item("MB");
  out.u32(n);
  out.u32(static_cast<uint32_t>(bsum));
  for (uint32_t i = 0; i < n; i++) out.bytes(v[i].text, static_cast<size_t>(v[i].len));
  for (uint32_t i = 0; i < n; i++) out.u16(static_cast<uint16_t>(v[i].len));
  build_trie(v, n, out, path);
  write_voc_file(path, out);

  if (load_after && load_vocable_table(name) == nullptr) zp_raise0();
}

// Contract: a null or empty name gives null without an error (an index
// without a vocabulary). Any other name that voc_name_ok refuses records
// 1064 and gives null. A loaded table of the name (ASCII letters folded) is
// returned as it is. Otherwise, under the local X lock of the name's key
// (or the load mutex without a transaction), the registry is searched
// again and "<name>.VOC" is read whole: 1064 recorded when it cannot be
// opened, 1065 when its header item is not exactly the header text or the
// rest is short or inconsistent (E = M - 1, child numbers below M, values
// below N, entry counts summing to E, lengths to B). Only a complete table
// is appended to voc_tab_list. The lock is released on every way out; a
// memory error raises.
VocableTable *load_vocable_table(const char *name, bool) {
  if (name == nullptr || *name == 0) return nullptr;
  if (!voc_name_ok(name)) {
    char *path = voc_path(name, ".VOC");
    set_error(ZP_ERROR, ERR_VOC_MISSING, path);
    mc_free(path);
    return nullptr;
  }
  if (VocableTable *t = find_loaded(name)) return t;
  VocLoadLock lock(voc_lock_key(name));
  if (VocableTable *t = find_loaded(name)) return t;

  TmpBlock path_blk;
  path_blk.p = voc_path(name, ".VOC");
  const char *path = path_blk.c();
  int64_t size = 0;
  int fd = open_regular(path, &size);
  if (fd < 0) {
    set_error(ZP_ERROR, ERR_VOC_MISSING, path);
    return nullptr;
  }
  TmpBlock img;
  {
    FdGuard g(fd);
    if (size < 0 || static_cast<uint64_t>(size) > MC_MAX_REQ) {
      set_error(ZP_ERROR, ERR_VOC_FORMAT, path);
      return nullptr;
    }
    img.p = mc_alloc(curr_mem(), static_cast<size_t>(size) + 1);
    int64_t got = read_full_at(fd, img.p, static_cast<size_t>(size), 0);
    size = got < 0 ? 0 : got;
  }
  In in{reinterpret_cast<const unsigned char *>(img.p), static_cast<size_t>(size)};
  bool head_ok = in.u8() == 'S' && in.u32() == kHeaderLen;
  const unsigned char *h = head_ok ? in.take(kHeaderLen) : nullptr;
  if (!in.ok || h == nullptr || std::memcmp(h, kHeader, kHeaderLen) != 0) {
    set_error(ZP_ERROR, ERR_VOC_FORMAT, path);
    return nullptr;
  }
  VocableTable *t = parse_voc(in, name);
  if (t == nullptr) {
    set_error(ZP_ERROR, ERR_VOC_FORMAT, path);
    return nullptr;
  }
  MutexGuard g(&voc_tab_mutex);
  voc_tab_list = cata_lappend(voc_tab_list, t);
  return t;
}

void unload_vocable_table(VocableTable *t) {
  if (t == nullptr) return;
  {
    MutexGuard g(&voc_tab_mutex);
    voc_tab_list = lremove(t, voc_tab_list);
  }
  free_table(t);
}

Filter *load_filter(const char *) { return nullptr; }
void free_filter(Filter *) {}
Lexer *load_lexer(const char *) { return nullptr; }
void free_lexer(Lexer *) {}
