// Operations of the data pool on many buffers or on buffers nobody holds:
// eviction, dropping cached copies, clearing dirty marks, preloading a
// store's blocks, and the pool statistics.
#include <cstring>

#include "frame/node_id.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer_int.h"
#include "storage/media_err.h"
#include "storage/tablespace.h"
#include "storage/bufio.h"

// Takes up to n buffers off one group's LRU lists, starting at lru_idx; n == 0 sets no count
// limit. The count covers buffers taken off the lists, even those whose image is freed only when a
// write-back ends. A negative n or a group out of range gives 0.
int eliminate_lru(int grp, int n) {
  if (n < 0 || grp < 0 || grp >= buff_grp_num) return 0;
  BuffGrp *g = &buff_grps[grp];
  WakeList wl;
  wake_init(&wl);
  int count = 0;
  int drained = 0;
  pthread_mutex_lock(&g->mutex);
  while (n == 0 || count < n) {
    // The list is looked up afresh in each round, because the mutex is released during a write and
    // other threads may then change the lists and lru_idx.
    BufLink *list = &g->lru_lists[g->lru_idx];
    if (buf_link_empty(list)) {
      // Empty lists are counted over the whole call, not in a row: 30 of them move lru_idx on, the
      // 31st ends the loop.
      if (++drained >= BUFF_LRU_NUM - 1) break;
      g->lru_idx = (g->lru_idx + 1) % BUFF_LRU_NUM;
      continue;
    }
    Buffer *b = buf_of_lru(list->next);
    grp_take_lru(g, b);
    count++;
    if (b->state & BUF_WB_ANY) {
      // A write-back already runs, so the buffer cannot be unbound here; switching KEEP to FREE
      // leaves the freeing to the end of that write.
      b->state = static_cast<uint16_t>((b->state | BUF_WB_FREE) & ~BUF_WB_KEEP);
    } else if (b->state & BUF_DIRTY) {
      grp_prepare_wb(g, b, true);
      // The write runs without the mutex so that the group stays usable; grp_prepare_wb has marked
      // the buffer before others can reach it.
      pthread_mutex_unlock(&g->mutex);
      write_buff(b, false);
      pthread_mutex_lock(&g->mutex);
    } else {
      grp_unbind(g, b, &wl);
    }
  }
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
  return count;
}

int eliminate_lru_buffers(int n) {
  int sum = 0;
  // The quota is rounded up per group, so more than n may go: n = 10 with 4 groups gives 3 each,
  // up to 12. With n <= 0 the quota 0 lifts the limit.
  int quota = n <= 0 ? 0 : (n + buff_grp_num - 1) / buff_grp_num;
  for (int i = 0; i < buff_grp_num; i++) sum += eliminate_lru(i, quota);
  return sum;
}

// Drops a block from the pool without writing it, so unsaved changes are lost. Nobody may hold a
// lock on it, as ref is not tested before the unbind. A block that is not cached is left alone.
void yield_buff(int32_t space_id, int32_t blk_sn) {
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  if (!b) {
    pthread_mutex_unlock(&g->mutex);
    return;
  }
  if (b->state & BUF_IN_LRU) grp_take_lru(g, b);
  while (b->state & BUF_WB_ANY) {
    // Wait for the running write-back; it hands us an S lock when it ends.
    bool granted = buf_wait_lock(&g->mutex, b, BUF_S);
    pthread_mutex_lock(&g->mutex);
    // buf_wait_lock came back without the mutex. The granted S lock is given up by hand, since a
    // normal unlock could put the buffer back into the cache.
    if (granted && b->ref > 0 && --b->ref == 0) b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
    if (b->state & BUF_IN_LRU) grp_take_lru(g, b);
  }
  if (b->state & BUF_DIRTY) grp_clear_dirty(g, b);
  grp_unbind(g, b, &wl);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

// Needs the group's mutex. A buffer under write-back is left untouched.
static void clr_dirty_locked(BuffGrp *g, Buffer *b) {
  if ((b->state & BUF_DIRTY) && !(b->state & BUF_WB_ANY)) grp_clear_dirty(g, b);
}

void clr_buff_dirty(int32_t space_id, int32_t blk_sn) {
  BufLink *bucket;
  BuffGrp *g = grp_of(space_id, blk_sn, &bucket);
  pthread_mutex_lock(&g->mutex);
  Buffer *b = grp_lookup(bucket, space_id, blk_sn);
  if (b) clr_dirty_locked(g, b);
  pthread_mutex_unlock(&g->mutex);
}

void clr_buff_dirty(Buffer *buf) {
  if (!buf) return;
  BuffGrp *g = grp_of_buf(buf);
  pthread_mutex_lock(&g->mutex);
  clr_dirty_locked(g, buf);
  pthread_mutex_unlock(&g->mutex);
}

// Releases a header bound for a read that failed (or a read-ahead whose
// block could not be used), as a failed miss releases it: queued threads are
// woken with failure, the header is unbound and its image given away.
void drop_failed_read(BuffGrp *g, Buffer *b) {
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  // The failed reader is the sole holder, so its X lock is wiped directly. The waiters must leave
  // the queue before the unbind gives the header up.
  b->ref = 0;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  buf_fail_waiters(b, &wl);
  grp_unbind(g, b, &wl);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

namespace {

// A preloaded block is deciphered and, with block checks on, verified like
// any read; one that fails stays out of the pool (a later read reports it).
bool preload_blk_ok(char *data, int32_t space_id, int32_t blk_sn) {
  try {
    if (blk_encryptor(data) != 0 && !decrypt_blk(data, g_blk_size, space_id, blk_sn)) return false;
  } catch (ZPEx &) {
    return false;
  }
  return !g_blk_crc || check_blk(data);
}

}  // namespace

void load_store_buffs(int32_t space_id, int32_t first_blk, int32_t chunk_blks, int32_t used_blks, int32_t store_no) {
  if (used_blks <= 0 || chunk_blks <= 0) return;
  const int piece_blks = (1 << 20) / g_blk_size;
  // Rounded up to whole 1 MiB pieces: 100 used blocks of 16384 bytes make 2 pieces of 64, so
  // blocks past used_blks are loaded too, as far as chunk_blks allows.
  int64_t pieces = (static_cast<int64_t>(used_blks) * g_blk_size + (1 << 20) - 1) >> 20;
  MemCtx *mc = curr_mem();
  char *scratch = static_cast<char *>(mc_alloc(mc, static_cast<size_t>(piece_blks) * static_cast<size_t>(g_blk_size)));
  Buffer **bound = static_cast<Buffer **>(mc_alloc0(mc, sizeof(Buffer *) * static_cast<size_t>(piece_blks)));
  int64_t left = chunk_blks;
  for (int64_t p = 0; p < pieces && left > 0; p++) {
    int len = static_cast<int>(left < piece_blks ? left : piece_blks);
    left -= len;
    int32_t start = static_cast<int32_t>(first_blk + p * piece_blks);
    int j = -1;
    for (int i = 0; i < len; i++) {
      bound[i] = nullptr;
      BufLink *bucket;
      BuffGrp *g = grp_of(space_id, start + i, &bucket);
      pthread_mutex_lock(&g->mutex);
      Buffer *b = grp_lookup(bucket, space_id, start + i);
      if (b) {
        if (b->state & BUF_IN_LRU) {
          buf_link_unlink(&b->lru_link);
          // An unlocked cached block moves 28 lists ahead of the eviction position, so it outlasts
          // most others: lru_idx 10 gives list 6. lru_num stays the same, as the buffer only
          // changes lists.
          buf_link_append(&g->lru_lists[(g->lru_idx + 28) % BUFF_LRU_NUM], &b->lru_link);
          b->keep = 1;
        }
      } else {
        b = grp_bind(g, bucket, space_id, start + i);
        // Bound X with one holder, so threads that want the block meanwhile queue until its read
        // ends.
        b->state |= BUF_X;
        b->ref = 1;
        g->read_n++;
        bound[i] = b;
        if (j < 0) j = i;
      }
      pthread_mutex_unlock(&g->mutex);
    }
    if (j < 0) continue;
    // One read runs from the first missing block to the end of the piece: with len 64 and j 5 it
    // takes 59 blocks, and block 7 lies 2 blocks into scratch.
    bool ok = read_blk(space_id, start + j, scratch, (len - j) * g_blk_size);
    for (int i = j; i < len; i++) {
      Buffer *b = bound[i];
      // The block was cached already; its pool copy may be newer than the one on disk and must not
      // be overwritten.
      if (!b) continue;
      bool good = ok;
      if (good) {
        std::memcpy(b->data, scratch + static_cast<size_t>(i - j) * static_cast<size_t>(g_blk_size),
                    static_cast<size_t>(g_blk_size));
        good = preload_blk_ok(b->data, space_id, start + i);
      }
      if (good)
        nochk_unlock_buff(b, 3);
      else
        drop_failed_read(grp_of_buf(b), b);
    }
    // The loop above has already dropped the buffers bound for this piece, so no waiter is left
    // hanging when the error is raised. Earlier pieces stay cached.
    if (!ok) {
      mc_free(bound);
      mc_free(scratch);
      reg_sys_trace("STORE_ERR", "store %d read error at block %d", store_no, start + j);
      zp_raise(ZP_ERROR, ERR_BLK_ERROR, my_node_id, store_no, start + j);
    }
  }
  mc_free(bound);
  mc_free(scratch);
}

// Clears the dirty mark of a cached block, or reads an uncached one briefly, and replaces both
// arguments with the words at bytes 24 and 28 of its image. If the read fails they keep their
// values.
void clr_undo_buff(int32_t *space_id, int32_t *blk_sn) {
  BufLink *bucket;
  BuffGrp *g = grp_of(*space_id, *blk_sn, &bucket);
  WakeList wl;
  wake_init(&wl);
  pthread_mutex_lock(&g->mutex);
  Buffer *b = grp_lookup(bucket, *space_id, *blk_sn);
  if (b) {
    clr_dirty_locked(g, b);
    // Copied under the mutex, since the image may be replaced once it is released.
    uint32_t w0 = blk_u32(b->data, 24), w1 = blk_u32(b->data, 28);
    pthread_mutex_unlock(&g->mutex);
    *space_id = static_cast<int32_t>(w0);
    *blk_sn = static_cast<int32_t>(w1);
    return;
  }
  b = grp_bind(g, bucket, *space_id, *blk_sn);
  b->state |= BUF_X;
  b->ref = 1;
  g->read_n++;
  pthread_mutex_unlock(&g->mutex);
  bool ok = read_buff(b, true);
  pthread_mutex_lock(&g->mutex);
  b->ref = 0;
  b->state &= static_cast<uint16_t>(~BUF_LOCK_MASK);
  if (ok) {
    *space_id = static_cast<int32_t>(blk_u32(b->data, 24));
    *blk_sn = static_cast<int32_t>(blk_u32(b->data, 28));
    // Without waiters the block leaves the pool again at once; threads that queued during the read
    // get it instead, and the callback marks it dirty for an exclusive grant.
    if (buf_link_empty(&b->waiters))
      grp_unbind(g, b, &wl);
    else
      buf_grant(b, &wl, grp_mark_dirty_cb, g);
  } else {
    buf_fail_waiters(b, &wl);
    grp_unbind(g, b, &wl);
  }
  wake_maint_if_low(g);
  pthread_mutex_unlock(&g->mutex);
  wake_post(&wl);
}

// Groups are locked one after another, so the totals are not a snapshot of a single moment.
void get_buffer_info(int *blocks, int *free_blks, int *dirty, int *lru) {
  int b = 0, f = 0, d = 0, l = 0;
  for (int i = 0; i < buff_grp_num; i++) {
    BuffGrp *g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    b += g->blk_num;
    f += g->free_num;
    d += g->dirty_num;
    l += g->lru_num;
    pthread_mutex_unlock(&g->mutex);
  }
  *blocks = b;
  *free_blks = f;
  *dirty = d;
  *lru = l;
}

int64_t get_buff_rn() {
  int64_t n = 0;
  for (int i = 0; i < buff_grp_num; i++) {
    pthread_mutex_lock(&buff_grps[i].mutex);
    n += static_cast<int64_t>(buff_grps[i].visit_n);
    pthread_mutex_unlock(&buff_grps[i].mutex);
  }
  return n;
}
