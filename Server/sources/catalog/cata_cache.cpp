// The catalog cache table: hash, placement, the bucket locks and the three
// primitives, and the key builder.
#include "catalog/cata_cache.h"

#include <pthread.h>

#include <cstring>

#include "catalog/cata_rcache.h"
#include "frame/memctx.h"
#include "frame/params.h"

namespace {

constexpr int kLockNum = 256;
constexpr int32_t kHashPrime = 1048583;  // 0x100007

struct CataEntry {
  CataEntry *next;
  void *value;
  char key[1];  // NUL-terminated, allocated to its length
};

CataEntry **g_buckets = nullptr;
uint32_t g_bucket_num = 0;
// Each lock on a cache line of its own: readers of neighbouring locks do not
// invalidate each other's line.
struct alignas(64) PaddedLock {
  pthread_rwlock_t l;
};
PaddedLock g_lock_slots[kLockNum];
inline pthread_rwlock_t *lock_of(uint32_t bucket) { return &g_lock_slots[cata_lock_of(bucket)].l; }

inline char fold_byte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Key equality: with folding, both sides compare after a-z became A-Z.
bool key_equal(const char *a, const char *b) {
  if (!g_cata_caps) return std::strcmp(a, b) == 0;
  for (;; a++, b++) {
    if (fold_byte(*a) != fold_byte(*b)) return false;
    if (*a == 0) return true;
  }
}

CataEntry **find_link(uint32_t bucket, const char *key) {
  for (CataEntry **pp = &g_buckets[bucket]; *pp != nullptr; pp = &(*pp)->next)
    if (key_equal((*pp)->key, key)) return pp;
  return nullptr;
}

struct ReadHold {
  explicit ReadHold(pthread_rwlock_t *l) : l_(l) { pthread_rwlock_rdlock(l_); }
  ~ReadHold() { pthread_rwlock_unlock(l_); }
  pthread_rwlock_t *l_;
};
struct WriteHold {
  explicit WriteHold(pthread_rwlock_t *l) : l_(l) { pthread_rwlock_wrlock(l_); }
  ~WriteHold() { pthread_rwlock_unlock(l_); }
  pthread_rwlock_t *l_;
};

}  // namespace

// The hash: h = h * 37 ^ byte over the key's bytes read as signed 8-bit
// numbers, wrapping at 32 bits.
int32_t cata_hash_code(const char *key) {
  uint32_t h = 0;
  for (const signed char *p = reinterpret_cast<const signed char *>(key); *p != 0; p++)
    h = (h * 37u) ^ static_cast<uint32_t>(static_cast<int32_t>(*p));
  return static_cast<int32_t>(h);
}

// Placement: the signed remainder by the prime (negative for a negative
// hash), read as unsigned, modulo the bucket count.
uint32_t cata_hash_bucket(const char *key, uint32_t n) {
  int32_t r = cata_hash_code(key) % kHashPrime;
  return static_cast<uint32_t>(r) % n;
}

void init_catalog_cache(int n) {
  if (g_buckets != nullptr) return;
  if (n < 1) n = 1;
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (PaddedLock &p : g_lock_slots) pthread_rwlock_init(&p.l, &attr);
  pthread_rwlockattr_destroy(&attr);
  g_buckets = static_cast<CataEntry **>(mc_alloc0(&cata_mem.head, sizeof(CataEntry *) * static_cast<size_t>(n)));
  g_bucket_num = static_cast<uint32_t>(n);
  install_resolve_cache();  // the resolvers of types ask the cache from now on
}

void cata_hash_add(const char *key, void *value) {
  size_t n = std::strlen(key);
  auto *e = static_cast<CataEntry *>(mc_alloc(&cata_mem.head, sizeof(CataEntry) + n));
  std::memcpy(e->key, key, n + 1);
  e->value = value;
  uint32_t b = cata_hash_bucket(key, g_bucket_num);
  WriteHold h(lock_of(b));
  e->next = g_buckets[b];
  g_buckets[b] = e;
}

void *cata_hash_get(const char *key) {
  if (key == nullptr || g_buckets == nullptr) return nullptr;
  uint32_t b = cata_hash_bucket(key, g_bucket_num);
  ReadHold h(lock_of(b));
  CataEntry **pp = find_link(b, key);
  return pp ? (*pp)->value : nullptr;
}

void *cata_hash_remove(const char *key) {
  if (key == nullptr || g_buckets == nullptr) return nullptr;
  uint32_t b = cata_hash_bucket(key, g_bucket_num);
  CataEntry *e;
  {
    WriteHold h(lock_of(b));
    CataEntry **pp = find_link(b, key);
    if (pp == nullptr) return nullptr;
    e = *pp;
    *pp = e->next;
  }
  void *value = e->value;
  mc_free(e);
  return value;
}

bool cata_hash_with(const char *key, bool exclusive, void (*fn)(void *value, void *arg), void *arg) {
  if (key == nullptr || g_buckets == nullptr) return false;
  uint32_t b = cata_hash_bucket(key, g_bucket_num);
  pthread_rwlock_t *l = lock_of(b);
  if (exclusive)
    pthread_rwlock_wrlock(l);
  else
    pthread_rwlock_rdlock(l);
  struct Unlock {
    pthread_rwlock_t *l;
    ~Unlock() { pthread_rwlock_unlock(l); }
  } u{l};
  CataEntry **pp = find_link(b, key);
  if (pp == nullptr) return false;
  fn((*pp)->value, arg);
  return true;
}

// ---- keys ----------------------------------------------------------------------

CataKey::CataKey(const char *prefix) : buf_(inline_), len_(0), cap_(sizeof inline_) {
  inline_[0] = 0;
  put(prefix, std::strlen(prefix), false);
}

CataKey::~CataKey() {
  if (buf_ != inline_) mc_free(buf_);
}

void CataKey::put(const char *s, size_t n, bool fold) {
  if (len_ + n + 1 > cap_) {
    size_t cap = cap_ * 2;
    while (cap < len_ + n + 1) cap *= 2;
    char *nb = static_cast<char *>(mc_alloc(curr_mem(), cap));
    std::memcpy(nb, buf_, len_ + 1);
    if (buf_ != inline_) mc_free(buf_);
    buf_ = nb;
    cap_ = cap;
  }
  char *d = buf_ + len_;
  if (fold && g_cata_caps) {
    for (size_t i = 0; i < n; i++) d[i] = fold_byte(s[i]);
  } else {
    std::memcpy(d, s, n);
  }
  len_ += n;
  buf_[len_] = 0;
}

CataKey &CataKey::name(const char *s) {
  put("|", 1, false);
  if (s != nullptr) put(s, std::strlen(s), true);
  return *this;
}

CataKey &CataKey::raw(const char *s) {
  put("|", 1, false);
  if (s != nullptr) put(s, std::strlen(s), false);
  return *this;
}

// Digits written by hand: keys are built on every open of a table, where a
// formatted print costs more than the look-up itself.
CataKey &CataKey::id(int64_t v) {
  char num[24];
  char *end = num + sizeof num;
  char *p = end;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  *--p = '|';
  put(p, static_cast<size_t>(end - p), false);
  return *this;
}

CataKey &CataKey::append(const char *s, bool fold) {
  if (s != nullptr) put(s, std::strlen(s), fold);
  return *this;
}
