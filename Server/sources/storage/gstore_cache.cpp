// The per-group cache of gstore records and the numbering of gstores.
#include "storage/gstore.h"

#include <cstring>
#include <sched.h>
#include <unistd.h>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/tablespace.h"
#include "storage/tmp_gstore.h"

GStoreTab **gstore_tabs = nullptr;
std::atomic<uint64_t> gstore_cache_version{0};

namespace {
int tab_count = 0;

constexpr int kWords = sizeof(GStore) / 8;
static_assert(sizeof(GStore) % 8 == 0 && alignof(GStore) == 8, "record moves as 64-bit words");

uint64_t load_word(const GStore *rec, int i) {
  auto *w = const_cast<uint64_t *>(reinterpret_cast<const uint64_t *>(rec) + i);
  return std::atomic_ref<uint64_t>(*w).load(std::memory_order_relaxed);
}

void store_word(GStore *rec, int i, uint64_t v) {
  auto *w = reinterpret_cast<uint64_t *>(rec) + i;
  std::atomic_ref<uint64_t>(*w).store(v, std::memory_order_relaxed);
}

GStoreTab *tab_of(int g) {
  if (!gstore_tabs || g < 1 || g > tab_count) return nullptr;
  return gstore_tabs[g - 1];
}

struct ReadLock {
  pthread_rwlock_t *l;
  explicit ReadLock(pthread_rwlock_t *x) : l(x) { pthread_rwlock_rdlock(l); }
  ~ReadLock() { pthread_rwlock_unlock(l); }
};
struct WriteLock {
  pthread_rwlock_t *l;
  explicit WriteLock(pthread_rwlock_t *x) : l(x) { pthread_rwlock_wrlock(l); }
  ~WriteLock() { pthread_rwlock_unlock(l); }
};

GStore *batch_locked(GStoreTab *t, int b) {
  GStore *p = t->batches[b].load(std::memory_order_acquire);
  if (p) return p;
  size_t size = sizeof(GStore) * GSTO_BATCH_RECS;
  p = static_cast<GStore *>(mc_alloc0(&cata_mem.head, size));
  t->batches[b].store(p, std::memory_order_release);
  if (t->batch_num.load(std::memory_order_relaxed) < b + 1) t->batch_num.store(b + 1, std::memory_order_release);
  return p;
}

std::atomic<uint32_t> &seq_of(GStoreTab *t, uint32_t k) { return t->seq[k % 256]; }

// Writes the 72 bytes of in over record k of t; the caller holds t's write
// lock. The record's sequence counter is odd while the words change;
// gstore_cache_version advances before and after.
void put_locked(GStoreTab *t, uint32_t k, GStore *dst, const GStore &in) {
  std::atomic<uint32_t> &sq = seq_of(t, k);
  uint32_t s = sq.load(std::memory_order_relaxed);
  gstore_cache_version.fetch_add(1, std::memory_order_acq_rel);
  sq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  uint64_t w[kWords];
  std::memcpy(w, &in, sizeof w);
  for (int i = 0; i < kWords; i++) store_word(dst, i, w[i]);
  sq.store(s + 2, std::memory_order_release);
  gstore_cache_version.fetch_add(1, std::memory_order_release);
}

// Copies bytes 0-55 and 60-71 of rec into the cached slot; the cached
// dup_sto_no (bytes 56-59) is kept.
void store_keep_dup(GStoreTab *t, uint32_t k, GStore *dst, const GStore &rec) {
  GStore tmp = rec;
  tmp.dup_sto_no = static_cast<uint32_t>(load_word(dst, 7));
  put_locked(t, k, dst, tmp);
}

// One read of record k without the lock: false when a writer was changing
// it meanwhile (the sequence counter was odd or moved).
bool read_unlocked(GStoreTab *t, uint32_t k, const GStore *src, GStore &out) {
  std::atomic<uint32_t> &sq = seq_of(t, k);
  uint32_t s1 = sq.load(std::memory_order_acquire);
  if (s1 & 1) return false;
  gstore_load(src, out);
  std::atomic_thread_fence(std::memory_order_acquire);
  return sq.load(std::memory_order_relaxed) == s1;
}

// Reads record k without the lock, retrying while a writer changes it.
void load_unlocked(GStoreTab *t, uint32_t k, const GStore *src, GStore &out) {
  for (int spins = 0; !read_unlocked(t, k, src, out); spins++)
    if (spins > 64) sched_yield();
}

// Writes rec into the cache; with renew only when rec is not older.
bool cache_write(GStore &rec, bool renew) {
  GStoreTab *t = tab_of(gsto_group(rec.gsto_no));
  if (!t) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t k = gsto_index(rec.gsto_no);
  WriteLock w(&t->lock);
  GStore *slot = &batch_locked(t, static_cast<int>(k / GSTO_BATCH_RECS))[k % GSTO_BATCH_RECS];
  if (renew && rec.lsn < load_word(slot, 8)) return false;
  if (rec.gsto_no > 1) rec.rec_crc = gstore_crc(rec);
  store_keep_dup(t, k, slot, rec);
  return true;
}

struct CopyInfo {
  uint64_t lsn;
  uint8_t copies, flags;
  uint16_t nodes[3];
  uint32_t stores[3];
  bool operator==(const CopyInfo &) const = default;
};

CopyInfo read_copy_info(const GStore &r) {
  CopyInfo c{};
  c.lsn = r.lsn;
  c.copies = r.copies;
  c.flags = r.flags;
  for (int i = 0; i < 3; i++) {
    c.nodes[i] = r.node_id[i];
    c.stores[i] = r.store_no[i];
  }
  return c;
}
}  // namespace

int gsto_group(uint32_t n) {
  int g = master_grp_num > 0 ? master_grp_num : 1;
  return static_cast<int>((n - 1) % static_cast<uint32_t>(g)) + 1;
}

uint32_t gsto_index(uint32_t n) {
  int g = master_grp_num > 0 ? master_grp_num : 1;
  return (n - 1) / static_cast<uint32_t>(g);
}

uint32_t gsto_number(int g, uint32_t k) {
  int G = master_grp_num > 0 ? master_grp_num : 1;
  return static_cast<uint32_t>(g) + k * static_cast<uint32_t>(G);
}

int gsto_key_group(uint64_t obj_key) {
  int G = master_grp_num > 0 ? master_grp_num : 1;
  return static_cast<int>((obj_key - 1) % static_cast<uint64_t>(G)) + 1;
}

int gsto_acting_master(int g) {
  if (g < 1 || g > master_grp_num) return 0;
  const MasterPair &m = masters[g - 1];
  if (m.master && clu_node_master_out(m.master) && m.mirror_master) return m.mirror_master;
  return m.master;
}

namespace {
// CRC-16/XMODEM four bytes at a time: table k holds the CRC of a byte
// followed by k zero bytes, so the four lookups of a step are independent.
// The result equals crc() byte by byte; lock-free readers check it on every
// read, which makes its speed matter.
struct Crc16Tables {
  uint16_t t[4][256];
  Crc16Tables() {
    for (int b = 0; b < 256; b++) {
      uint32_t c = static_cast<uint32_t>(b) << 8;
      for (int i = 0; i < 8; i++) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
      t[0][b] = static_cast<uint16_t>(c);
    }
    for (int k = 1; k < 4; k++)
      for (int b = 0; b < 256; b++) {
        uint16_t v = t[k - 1][b];
        t[k][b] = static_cast<uint16_t>((v << 8) ^ t[0][v >> 8]);
      }
  }
};
const Crc16Tables crc16_tabs;
}  // namespace

uint16_t gstore_crc(const GStore &rec) {
  const auto *p = reinterpret_cast<const unsigned char *>(&rec);
  const auto &t = crc16_tabs.t;
  uint32_t c = 0;
  for (int i = 0; i < 48; i += 4) {
    unsigned x0 = p[i] ^ (c >> 8), x1 = p[i + 1] ^ (c & 0xFF);
    c = t[3][x0] ^ t[2][x1] ^ t[1][p[i + 2]] ^ t[0][p[i + 3]];
  }
  return static_cast<uint16_t>(c);
}

void gstore_load(const GStore *src, GStore &out) {
  uint64_t w[kWords];
  for (int i = 0; i < kWords; i++) w[i] = load_word(src, i);
  std::memcpy(static_cast<void *>(&out), w, sizeof w);
}

void gstore_cache_init() {
  if (gstore_tabs) return;
  int n = master_grp_num > 0 ? master_grp_num : 1;
  gstore_tabs = static_cast<GStoreTab **>(mc_alloc0(&cata_mem.head, sizeof(GStoreTab *) * n));
  for (int g = 0; g < n; g++) {
    auto *t = static_cast<GStoreTab *>(mc_alloc0(&cata_mem.head, sizeof(GStoreTab)));
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&t->lock, &a);
    pthread_rwlockattr_destroy(&a);
    gstore_tabs[g] = t;
  }
  tab_count = n;
}

void gstore_cache_reset() {
  if (!gstore_tabs) return;
  for (int g = 0; g < tab_count; g++) {
    GStoreTab *t = gstore_tabs[g];
    for (int b = 0; b < t->batch_num.load(); b++)
      if (GStore *p = t->batches[b].load()) mc_free(p);
    pthread_rwlock_destroy(&t->lock);
    mc_free(t);
  }
  mc_free(gstore_tabs);
  gstore_tabs = nullptr;
  tab_count = 0;
  // Every record is gone: what readers derived from the old ones is not
  // true any more.
  gstore_cache_version.fetch_add(2, std::memory_order_acq_rel);
}

GStore *gstore_cache_batch(int g, int b) {
  GStoreTab *t = tab_of(g);
  if (!t || b < 0 || b >= GSTO_MAX_BATCHES) return nullptr;
  WriteLock w(&t->lock);
  return batch_locked(t, b);
}

void cache_set_gstore(GStore &rec) { cache_write(rec, false); }

bool cache_renew_gstore(GStore &rec) { return cache_write(rec, true); }

bool cache_update_gstore(GStore &rec) {
  GStoreTab *t = tab_of(gsto_group(rec.gsto_no));
  if (!t) return false;
  uint32_t k = gsto_index(rec.gsto_no);
  WriteLock w(&t->lock);
  GStore *b = t->batches[k / GSTO_BATCH_RECS].load(std::memory_order_acquire);
  if (!b) return false;
  GStore *slot = &b[k % GSTO_BATCH_RECS];
  GStore cur;
  gstore_load(slot, cur);
  if (cur.gsto_no == 0 || cur.store_num() == 0 || rec.lsn < cur.lsn) return false;
  store_keep_dup(t, k, slot, rec);
  return true;
}

void cache_clear_gstore(uint32_t n) {
  GStoreTab *t = tab_of(gsto_group(n));
  if (!t) return;
  uint32_t k = gsto_index(n);
  {
    WriteLock w(&t->lock);
    GStore *b = t->batches[k / GSTO_BATCH_RECS].load(std::memory_order_acquire);
    if (!b) return;
    put_locked(t, k, &b[k % GSTO_BATCH_RECS], GStore{});
  }
  if (g_trace_print & 4) reg_sys_trace("LGSTO_CLR", "cache_clear_gstore(gno:%d)", static_cast<int>(n));
}

namespace {

// Changes the cached record n under its group's write lock: change(r) runs on
// a copy of the record, which is then stored. False when n is not cached.
template <class F>
bool cache_change_gstore(uint32_t n, F change) {
  GStoreTab *t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n)) : nullptr;
  if (!t) return false;
  uint32_t k = gsto_index(n);
  WriteLock w(&t->lock);
  GStore *b = t->batches[k / GSTO_BATCH_RECS].load(std::memory_order_acquire);
  if (!b) return false;
  GStore *slot = &b[k % GSTO_BATCH_RECS];
  GStore r;
  gstore_load(slot, r);
  if (r.gsto_no != n) return false;
  change(r);
  put_locked(t, k, slot, r);
  return true;
}

}  // namespace

uint32_t cache_set_dup_sto_no(uint32_t n, uint32_t sto) {
  uint32_t old = 0;
  bool found = cache_change_gstore(n, [&](GStore &r) {
    old = r.dup_sto_no;
    r.dup_sto_no = sto;
  });
  return found ? old : 0;
}

uint64_t cache_change_dup_mask(uint32_t n, uint64_t set, uint64_t clear) {
  uint64_t mask = 0;
  bool found = cache_change_gstore(n, [&](GStore &r) {
    r.dup_mask = (r.dup_mask & ~clear) | set;
    mask = r.dup_mask;
  });
  return found ? mask : 0;
}

GStore *cache_get_gstore(GStoreTab *tab, uint32_t k) {
  if (!tab || k / GSTO_BATCH_RECS >= static_cast<uint32_t>(GSTO_MAX_BATCHES)) return nullptr;
  GStore *b = tab->batches[k / GSTO_BATCH_RECS].load(std::memory_order_acquire);
  return b ? &b[k % GSTO_BATCH_RECS] : nullptr;
}

GStore *cache_get_gstore(int g, uint32_t k) { return cache_get_gstore(tab_of(g), k); }

GStore *cache_get_gstore(uint32_t n) {
  if (n == 0 || gsto_is_tmp(n)) return nullptr;
  return cache_get_gstore(gsto_group(n), gsto_index(n));
}

bool cache_get_gstore(uint32_t n, GStore &out) {
  out = GStore{};
  GStore *p = cache_get_gstore(n);
  if (!p) return false;
  load_unlocked(tab_of(gsto_group(n)), gsto_index(n), p, out);
  return out.store_num() > 0 && out.gsto_no == n;
}

bool lock_cache_get_gstore(uint32_t n, GStore &out) {
  out = GStore{};
  GStoreTab *t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n)) : nullptr;
  bool ok = false;
  if (t) {
    ReadLock r(&t->lock);
    if (GStore *p = cache_get_gstore(t, gsto_index(n))) {
      gstore_load(p, out);
      ok = out.store_num() > 0 && out.gsto_no == n;
    }
  }
  if (!ok) reg_sys_trace("GSTO_ERR", "lock_cache_get_gstore(%d) failed", static_cast<int>(n));
  return ok;
}

bool check_gstore_obj_key(uint32_t n, uint64_t key) {
  if (gsto_is_tmp(n)) {
    GStore *t = get_tmp_gstore(n);
    return t && t->obj_key == key;
  }
  if (n == 0) return false;
  GStoreTab *t = tab_of(gsto_group(n));
  if (!t) return false;
  uint32_t b = gsto_index(n) / GSTO_BATCH_RECS;
  if (b >= static_cast<uint32_t>(t->batch_num.load(std::memory_order_acquire))) return false;
  GStore rec;
  if (!cache_get_gstore(n, rec)) return false;
  return key == 0 || rec.obj_key == key;
}

uint32_t get_cache_store_no(uint32_t n) {
  GStore *p = cache_get_gstore(n);
  return p ? static_cast<uint32_t>(load_word(p, 7)) : 0;
}

// Reads the copy fields of n so that they belong to one version of the
// record. Mode 2 reads under the cache's read lock. Modes 0 and 1 read
// without a lock: each read is retried until the record's sequence
// counter shows no writer overlapped it, the fields (and the lsn) are read twice and must agree, and in
// mode 1 a nonzero rec_crc must match the record read; a failed attempt is
// traced and retried, after the tenth with a 100 ms pause.
void cache_pick_copy_info(uint32_t n, int &count, int &states, uint16_t nodes[3], uint32_t stores[3],
                          int &split) {
  GStoreTab *t = n && !gsto_is_tmp(n) ? tab_of(gsto_group(n)) : nullptr;
  if (!t) return;
  uint32_t k = gsto_index(n);
  GStore rec;
  if (gstore_pick_mode == 2) {
    ReadLock r(&t->lock);
    GStore *p = cache_get_gstore(t, k);
    if (!p) return;
    gstore_load(p, rec);
  } else {
    GStore *p = nullptr;
    for (;;) {
      GStore *a = cache_get_gstore(t, k);
      GStore *b = cache_get_gstore(t, k);
      if (a == b) {
        p = a;
        break;
      }
    }
    if (!p) return;
    for (int attempt = 1;; ) {
      GStore again;
      load_unlocked(t, k, p, rec);
      load_unlocked(t, k, p, again);
      bool ok = read_copy_info(rec) == read_copy_info(again);
      if (ok && gstore_pick_mode == 1 && rec.rec_crc != 0 && gstore_crc(rec) != rec.rec_crc) ok = false;
      if (ok) break;
      attempt++;
      reg_sys_trace("GSTO_WARNING", "repick(retry:%d) gstore info (gsto_no:%d)", attempt, static_cast<int>(n));
      if (attempt > 10) usleep(100000);
    }
  }
  count = rec.store_num();
  states = rec.copies & 0x3F;
  for (int i = 0; i < 3; i++) {
    nodes[i] = rec.node_id[i];
    stores[i] = rec.store_no[i];
  }
  split = rec.split_num();
}

void cache_clear_gstores(uint32_t head) {
  if (head == 0 || gsto_is_tmp(head)) return;
  const MasterPair &m = masters[gsto_group(head) - 1];
  if (m.master == my_node_id || (m.mirror_master != 0 && m.mirror_master == my_node_id)) return;
  for (uint32_t n = head; n != 0;) {
    GStore rec;
    if (!cache_get_gstore(n, rec)) break;
    cache_clear_gstore(n);
    n = rec.next_no;
  }
}
