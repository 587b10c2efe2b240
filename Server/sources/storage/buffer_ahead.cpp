// Read-ahead of consecutive blocks into the data pool: see buffer.h.
#include <cstring>

#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/bufio.h"

bool space_buff_cached(int32_t space_id, int32_t blk_sn) {
  if (!buff_grps) return false;
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  pthread_mutex_lock(&g->mutex);
  bool cached = grp_lookup(bucket, space_id, blk_sn) != nullptr;
  pthread_mutex_unlock(&g->mutex);
  return cached;
}

void prefetch_space_buff(int32_t space_id, int32_t blk_sn) {
  if (!buff_grps) return;
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);  // the groups and their hash tables never move while the pool is open
  __builtin_prefetch(bucket);
  __builtin_prefetch(&g->mutex, 1);
}

void prefetch_space_buffs(int32_t space_id, const int32_t *blk_sns, const int32_t *offs, int n, bool slot_rows) {
  if (!buff_grps || n <= 0) return;
  constexpr int kRowsMax = 64;
  const char *imgs[kRowsMax];
  for (int i = 0; i < n; i++) prefetch_space_buff(space_id, blk_sns[i]);
  for (int i = 0; i < n; i++) {
    BufLink *bucket;
    BuffGrp *g = grp_of(space_id, blk_sns[i], &bucket);
    pthread_mutex_lock(&g->mutex);
    const BufLink *first = bucket->next;
    pthread_mutex_unlock(&g->mutex);
    if (first == bucket) continue;
    // A header spans two lines: the links, then the block's name and state.
    __builtin_prefetch(first);
    __builtin_prefetch(reinterpret_cast<const char *>(first) + 64);
  }
  for (int i = 0; i < n; i++) {
    BufLink *bucket;
    BuffGrp *g = grp_of(space_id, blk_sns[i], &bucket);
    pthread_mutex_lock(&g->mutex);
    const Buffer *b = grp_lookup(bucket, space_id, blk_sns[i]);
    const char *img = b ? b->data : nullptr;
    const BufLink *prev = nullptr, *next = nullptr;
    if (b && (b->state & BUF_IN_LRU)) {
      prev = b->lru_link.prev;
      next = b->lru_link.next;
    }
    pthread_mutex_unlock(&g->mutex);
    if (i < kRowsMax) imgs[i] = img;
    if (!img) continue;
    __builtin_prefetch(img);
    if (offs[i] >= 64 && offs[i] < g_blk_size) __builtin_prefetch(img + offs[i]);
    if (prev) __builtin_prefetch(prev, 1);
    if (next) __builtin_prefetch(next, 1);
  }
  // The slot entries were asked for together above: waiting for the first
  // of them lets the others arrive, where reading each row at its lock
  // would wait for every row's line in turn.
  if (!slot_rows) return;
  for (int i = 0; i < n && i < kRowsMax; i++) {
    const int at = offs[i];
    if (!imgs[i] || at < BLK_HEAD_SIZE || at > g_blk_size - 4 || (at & 3) != 0) continue;
    const uint32_t e = __atomic_load_n(reinterpret_cast<const uint32_t *>(imgs[i] + at), __ATOMIC_RELAXED);
    const int row = slot_offset(e);
    if ((e & SLOT_NOT_LIVE) != 0 || row < BLK_HEAD_SIZE || row >= g_blk_size) continue;
    __builtin_prefetch(imgs[i] + row);
  }
}

const char *cached_space_image(int32_t space_id, int32_t blk_sn) {
  if (!buff_grps) return nullptr;
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  pthread_mutex_lock(&g->mutex);
  const Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  const char *img = b ? b->data : nullptr;
  pthread_mutex_unlock(&g->mutex);
  return img;
}

// Contract: blocks first .. first + n - 1 of the space that are not cached
// (and, with want, are wanted) are bound (X, as a miss binds them) while their group has a free image
// and no thread waits for one; the first block without a free image ends
// the binding. The bound blocks are read with one scattered read covering
// the first to the last of them, each into its own image (a cached or an
// unwanted block among them into scratch, one block's room), and each is then deciphered
// and checked as any pool read. A block the run read did not cover is read
// on its own (read_buff); one that fails its check or its own read is
// released as a failed miss. The run never takes more than an eighth of the pool, and the
// maintenance thread is posted once, at the end, when a group fell below
// its refill mark. Returns the number of blocks loaded.
int32_t read_ahead_space_buffs(int32_t space_id, int32_t first, int32_t n, char *scratch, const bool *want) {
  if (!buff_grps || buff_grp_num <= 0 || !scratch) return 0;
  if (n > READ_AHEAD_MAX_BLKS) n = READ_AHEAD_MAX_BLKS;
  int64_t cap = static_cast<int64_t>(buff_grps[0].blk_num) * buff_grp_num / 8;
  if (n > cap) n = static_cast<int32_t>(cap);
  if (n < 2) return 0;
  Buffer *bound[READ_AHEAD_MAX_BLKS];
  int lo = -1, hi = -1;
  bool low = false;
  for (int i = 0; i < n; i++) {
    bound[i] = nullptr;
    if (want && !want[i]) continue;
    BufLink *bucket;
    BuffGrp *g = grp_of(space_id, first + i, &bucket);
    pthread_mutex_lock(&g->mutex);
    if (grp_lookup(bucket, space_id, first + i)) {
      pthread_mutex_unlock(&g->mutex);
      continue;
    }
    if (g->free_num <= 0 || !buf_link_empty(&g->blk_waiters)) {
      pthread_mutex_unlock(&g->mutex);
      break;
    }
    Buffer *b;
    try {
      b = grp_bind(g, bucket, space_id, first + i);  // a free image is there: no wait
    } catch (...) {  // no header memory; grp_bind released the mutex
      for (int k = lo < 0 ? 0 : lo; k < i; k++)
        if (bound[k]) drop_failed_read(grp_of_buf(bound[k]), bound[k]);
      throw;
    }
    b->state |= BUF_X;
    b->ref = 1;
    g->read_n++;
    if (grp_below_refill_mark(g)) low = true;
    pthread_mutex_unlock(&g->mutex);
    bound[i] = b;
    if (lo < 0) lo = i;
    hi = i;
  }
  if (low) buf_wake_sleeper(&buff_maint_sema, &buff_maint_sleeping);
  if (lo < 0) return 0;
  // Each bound block is read straight into its image; a block between them
  // that is cached already is read into scratch and dropped.
  char *dst[READ_AHEAD_MAX_BLKS];
  for (int i = lo; i <= hi; i++) dst[i - lo] = bound[i] ? bound[i]->data : scratch;
  int32_t got = read_buff_runv(space_id, first + lo, hi - lo + 1, dst);
  int32_t loaded = 0;
  for (int i = lo; i <= hi; i++) {
    Buffer *b = bound[i];
    if (!b) continue;
    bool ok;
    if (i - lo < got) {
      ok = verify_read_image(b->data, g_blk_size, space_id, first + i, false);
    } else {
      ok = read_buff(b, false);
    }
    if (ok) {
      nochk_unlock_buff(b, 3);
      loaded++;
    } else {
      drop_failed_read(grp_of_buf(b), b);
    }
  }
  return loaded;
}
