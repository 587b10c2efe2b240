// Local stores: the control-record table, creation and chains, lookups,
// copy state, emptying, saving and flushing the records, and their replay.
#include "storage/datafile.h"
#include "storage/store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/node_id.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/bufio.h"
#include "storage/chunk.h"
#include "storage/lob_redo.h"
#include "storage/loblet.h"
#include "storage/ov_store.h"
#include "storage/rbc_iface.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"

Store **store_batch_tab = nullptr;
int store_batch_num = 0;
pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
int32_t free_store_num = 0;
int32_t dropped_store_num = 0;
int32_t delay_drop_num = 0;
std::atomic<int32_t> major_num{0};
std::atomic<int32_t> store_num{0};

namespace {

constexpr int kStoreKeep = 3;

// The record of number n when its batch exists, whatever it holds.
Store *rec(uint32_t n) {
  if (n >= TMP_STORE_FIRST || !store_batch_tab) return nullptr;
  Store *b = store_batch_tab[n >> 16];
  return b ? &b[n & 0xFFFF] : nullptr;
}

// The record of n, ordinary or temporary, when it exists.
Store *any_rec(uint32_t n) { return sto_is_tmp(n) ? tmp_store_rec(n) : rec(n); }

// Creates batch i when missing (under store_tab_spin).
Store *ensure_batch(uint32_t i) {
  MutexGuard g(&store_tab_spin);
  if (!store_batch_tab)
    store_batch_tab = static_cast<Store **>(mc_alloc0(&cata_mem.head, sizeof(Store *) * STO_BATCH_MAX));
  if (!store_batch_tab[i]) {
    store_batch_tab[i] = static_cast<Store *>(mc_alloc0(&cata_mem.head, sizeof(Store) * STO_BATCH_SIZE));
    if (static_cast<int>(i) >= store_batch_num) store_batch_num = static_cast<int>(i) + 1;
  }
  return store_batch_tab[i];
}

Buffer *lock_ctl_blk(uint32_t n) {
  int32_t blk = static_cast<int32_t>(n / static_cast<uint32_t>(sto_recs_per_blk()));
  Buffer *b = lock_space_buff(sys_space_id, blk, BUF_X, 0);
  if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
  return b;
}

char *slot_of(Buffer *b, uint32_t n) {
  return b->data + 12 + STO_REC_SIZE * (n % static_cast<uint32_t>(sto_recs_per_blk()));
}

// Temporary stores (numbered so, or of an odd type) have no control slot.
bool has_slot(const Store *s) { return !sto_is_tmp(s->sto_no) && !(s->flag1 & 1); }

// Copies the record into its slot of the X-locked control block b
// (duplication mask 0) and raises the block's redo position to pos.
void fill_slot(Buffer *b, const Store *s, uint64_t pos) {
  char *slot = slot_of(b, s->sto_no);
  std::memcpy(slot, s, STO_REC_SIZE);
  std::memset(slot + 64, 0, 8);
  if (pos > b->redo_pos) b->redo_pos = pos;
}

void release_ctl_blk(Buffer *b, bool wt) {
  if (wt && catalog_write_through != 0)
    unlock_buff_wt(b, kStoreKeep);
  else
    unlock_buff(b, kStoreKeep, false);
}

// Copies the record into its slot and releases the block: wt asks for
// write-through, done when catalog_write_through is not 0.
void write_slot(Store *s, uint64_t pos, bool wt) {
  if (!has_slot(s)) return;
  Buffer *b = lock_ctl_blk(s->sto_no);
  fill_slot(b, s, pos);
  release_ctl_blk(b, wt);
}

// Each record is saved as write_slot saves it, in the given order. A run
// of records that share a control block is written under one lock and, with
// wt, reaches the disk by one write-through: the redo record at pos already
// holds every image, and the block's final contents are those the separate
// saves would leave, so writing it once per record would only repeat a
// synchronous write of the same block.
void save_store_ctls(Store *const *recs, int n, uint64_t pos, bool wt) {
  const auto per_blk = static_cast<uint32_t>(sto_recs_per_blk());
  for (int i = 0; i < n;) {
    if (!has_slot(recs[i])) {
      i++;
      continue;
    }
    const uint32_t blk = recs[i]->sto_no / per_blk;
    Buffer *b = lock_ctl_blk(recs[i]->sto_no);
    for (; i < n && has_slot(recs[i]) && recs[i]->sto_no / per_blk == blk; i++) fill_slot(b, recs[i], pos);
    release_ctl_blk(b, wt);
  }
}

uint64_t log_imgs(int type, Store *const *imgs, int n) {
  XStoreImgs x{};
  x.h.type = static_cast<uint16_t>(type);
  for (int i = 0; i < n; i++) std::memcpy(&x.img[i], imgs[i], STO_REC_SIZE);
  return reg_redo_item(&x, ximgs_len(n));
}

// Logs the image of each of the n consecutive records from recs (numbers
// ascending) and copies them into their control slots, locking each control
// block once for the records it holds and raising its redo position to the
// last of their images. For records of a batch nobody can see yet (a new
// database or a batch being added), where a lock per record only repeated
// the same block's lock and release thousands of times.
void log_and_save_run(Store *recs, uint32_t n) {
  const auto per_blk = static_cast<uint32_t>(sto_recs_per_blk());
  for (uint32_t i = 0; i < n;) {
    const uint32_t blk = recs[i].sto_no / per_blk;
    uint32_t j = i;
    uint64_t pos = 0;
    for (; j < n && recs[j].sto_no / per_blk == blk; j++) {
      Store *s = &recs[j];
      pos = log_imgs(XT_STORE_INFO1, &s, 1);
    }
    Buffer *b = lock_ctl_blk(recs[i].sto_no);
    for (uint32_t k = i; k < j; k++)
      if (has_slot(&recs[k])) fill_slot(b, &recs[k], pos);
    release_ctl_blk(b, false);
    i = j;
  }
}

// Zeroes the first block of a store's chunk (lob_map: formats it as a fresh
// LOB allocation map instead); with lsn set, the block takes it as its
// change number. Error 329 when the block cannot be had.
void zero_first_blk(const Store *s, uint64_t lsn, uint64_t pos, bool lob_map = false) {
  int32_t blk = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
  Buffer *b = lock_space_buff(s->space_id, blk, BUF_X, BUF_NEW_BLK | BUF_SKIP_CHECK);
  if (!b) {
    report_store_error(s->sto_no, 0);
    zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, s->sto_no, 0);
  }
  std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
  if (lob_map) lob_format_bmp_blk(b->data, s->encry_id);
  if (lsn) blk_set_chg_no(b->data, lsn);
  if (pos > b->redo_pos) b->redo_pos = pos;
  unlock_buff(b, kStoreKeep, false);
}

void count_state_change(int from, int to) {
  if (from == to) return;
  if (from == 1) {
    major_num--;
    store_num--;
  } else if (from == 2) {
    store_num--;
  }
  if (to == 1) {
    major_num++;
    store_num++;
  } else if (to == 2) {
    store_num++;
  }
}

// Adds a batch of free records and links it to the free list (space mutex
// held). Returns the first new number.
uint32_t add_batch() {
  uint32_t l = static_cast<uint32_t>(store_batch_num) * STO_BATCH_SIZE;
  int64_t k = sto_recs_per_blk();
  int64_t blks = (static_cast<int64_t>(l) + STO_BATCH_SIZE) / k;
  int64_t chunks = (blks + blks_per_chunk() - 1) / blks_per_chunk();
  while (sys_space->chunk_num < chunks)
    if (!append_sys_space(sys_space)) zp_raise(3, ERR_EXTEND_SYS_SPACE);
  Store *b = ensure_batch(l >> 16);
  for (uint32_t i = 0; i < STO_BATCH_SIZE; i++) {
    Store *s = &b[i];
    std::memset(s, 0, sizeof *s);
    s->sto_no = l + i;
    s->next_no = i + 1 < STO_BATCH_SIZE ? l + i + 1 : 0;
  }
  log_and_save_run(b, STO_BATCH_SIZE);
  free_store_num += STO_BATCH_SIZE;
  Store *a = rec(STO_ANCHOR_FREE);
  a->next_no = l;
  a->head_tail = l + STO_BATCH_SIZE - 1;
  uint64_t pos = log_imgs(XT_STORE_INFO1, &a, 1);
  save_store_ctl1(a, pos);
  if (!flush_space_buffs(sys_space_id)) reg_sys_trace("STO_CREATE", "flush of the local system space failed");
  return l;
}

// Whether the record of number no holds no store: a dropped or free number
// (copy state 3 or 0) whose change number is that of no store in use (a
// store starts at 1; a copy that a media error made invalid keeps its
// number). A record of a batch the replay has just made is all zeros and
// names no number yet.
bool no_store_rec(const Store &s, uint32_t no) {
  int st = store_state(&s);
  return s.lsn == 0 && s.sto_no == no && (st == 3 || st == 0);
}

// Contract: each image overwrites its record, except that a record holding
// no store takes no image of a store in use unless the record is a
// creation (create): a dropped or free number comes back into use only by
// being taken from the free list. The control area that the replay starts
// from may already hold the drop (or the freeing) of a store whose older
// images follow in the log; taking one of them would make the store usable
// again in the middle of the replay, and its block records after it would
// meet pages that missed the ones skipped before it, all for a store that
// the log drops again further on.
int replay_imgs(const void *item, int n, bool zero_new, bool create) {
  XStoreImgs x;
  std::memcpy(&x, item, static_cast<size_t>(ximgs_len(n)));
  for (int i = 0; i < n; i++) {
    uint32_t no = x.img[i].sto_no;
    if (no >= TMP_STORE_FIRST) continue;
    Store *s = &ensure_batch(no >> 16)[no & 0xFFFF];
    if (!create && no_store_rec(*s, no) && x.img[i].lsn != 0) continue;
    std::memcpy(s, &x.img[i], STO_REC_SIZE);
    save_store_ctl(s, false, false);
  }
  if (zero_new && (x.img[1].flag1 & 1) == 0 && x.img[1].space_id != 0) zero_first_blk(rec(x.img[1].sto_no), 0, 0);
  return 1;
}

}  // namespace

int sto_recs_per_blk() { return (g_blk_size - 12) / STO_REC_SIZE; }

Store *store_rec(uint32_t n) { return rec(n); }

uint64_t xlog_store_imgs(int type, Store *const *imgs, int n) { return log_imgs(type, imgs, n); }

void init_stores() {
  ensure_batch(0);
  Store *b = store_batch_tab[0];
  for (uint32_t i = 0; i < STO_BATCH_SIZE; i++) {
    Store *s = &b[i];
    std::memset(s, 0, sizeof *s);
    s->sto_no = i;
    if (i >= STO_FIRST) s->next_no = i + 1 < STO_BATCH_SIZE ? i + 1 : 0;
  }
  b[STO_ANCHOR_FREE].next_no = STO_FIRST;
  b[STO_ANCHOR_FREE].head_tail = STO_BATCH_SIZE - 1;
  // The blocks are written by the flush below, not one by one.
  log_and_save_run(b, STO_BATCH_SIZE);
  free_store_num = STO_BATCH_SIZE - STO_FIRST;
  dropped_store_num = 0;
  delay_drop_num = 0;
  major_num = 0;
  store_num = 0;
  if (!flush_space_buffs(sys_space_id)) reg_sys_trace("STO_CREATE", "flush of the local system space failed");
}

// Reads every block of the local system space in order and takes the
// store records numbered 0, 1, 2, ... from them. Runs of blocks are read
// from the file in one go, past the buffer pool: the space is read whole
// once and most of its blocks hold no record. A block the pool holds is
// taken from the pool under a shared lock (its image may be newer than the
// file's), and so is a block that is enciphered, that the run read missed
// or whose image fails its check value: such a block is read through the
// pool as lock_boot_ctl_blk says (taken as read after a crash, for the
// roll-forward to rewrite; damage that raises after an orderly close).
void load_stores() {
  std::fputs("Load all local stores...", stdout);
  int64_t blks = static_cast<int64_t>(sys_space->chunk_num) * blks_per_chunk();
  int k = sto_recs_per_blk();
  uint32_t expect = 0;
  auto take = [&](const char *img) {
    for (int i = 0; i < k; i++) {
      const char *slot = img + 12 + STO_REC_SIZE * i;
      uint32_t no;
      std::memcpy(&no, slot, 4);
      if (no != expect) continue;
      Store *s = &ensure_batch(no >> 16)[no & 0xFFFF];
      std::memcpy(s, slot, STO_REC_SIZE);
      expect++;
    }
  };
  constexpr int32_t kRun = 128;
  struct Run {
    char *p;
    ~Run() { mc_free(p); }
  } run{static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(kRun) * static_cast<size_t>(g_blk_size)))};
  for (int64_t j = 0; j < blks;) {
    int32_t want = blks - j < kRun ? static_cast<int32_t>(blks - j) : kRun;
    int32_t got = read_blk_run(sys_space_id, static_cast<int32_t>(j), want, run.p);
    for (int32_t r = 0; r < (got > 0 ? got : 1); r++, j++) {
      int32_t blk = static_cast<int32_t>(j);
      char *img = run.p + static_cast<size_t>(r) * static_cast<size_t>(g_blk_size);
      Buffer *b = lock_cached_space_buff(sys_space_id, blk, BUF_S);
      bool changed = false;
      if (!b && (got == 0 || blk_encryptor(img) != 0 || (g_blk_crc && !check_blk(img))))
        b = lock_boot_ctl_blk(sys_space_id, blk, "STO_WARNING", "local system space", &changed);
      take(b ? b->data : img);
      if (b) unlock_buff(b, kStoreKeep, changed);
    }
  }
  std::fputs("ok.\r\n", stdout);
  std::fflush(stdout);
}

void reload_stores() {
  {
    MutexGuard g(&store_tab_spin);
    for (int i = 0; store_batch_tab && i < store_batch_num; i++) {
      mc_free(store_batch_tab[i]);
      store_batch_tab[i] = nullptr;
    }
    store_batch_num = 0;
  }
  load_stores();
}

void statistics_store_num() {
  major_num = 0;
  store_num = 0;
  delay_drop_num = 0;
  dropped_store_num = 0;
  free_store_num = 0;
  for (int bi = 0; bi < store_batch_num; bi++) {
    Store *b = store_batch_tab[bi];
    if (!b) continue;
    for (int i = 0; i < STO_BATCH_SIZE; i++) {
      Store *s = &b[i];
      s->dup_mask = 0;
      int st = store_state(s);
      if (s->gsto_no) {
        s->flag2 |= STO_F2_HAS_GNO;
        if (s->gsto_no > 1) {
          if (st == 1) {
            major_num++;
            store_num++;
          } else if (st == 2) {
            store_num++;
          }
        }
      }
      if (st == 2 && (s->flag1 & STO_F1_DELAY_DROP)) delay_drop_num++;
      if (st == 1 || st == 2) continue;
      if (st == 3)
        dropped_store_num++;
      else if (s->sto_no > STO_ANCHOR_FREE)
        free_store_num++;
    }
  }
}

Store *create_store(uint32_t gno, int type, int state, int encryptor, uint32_t head, uint32_t previous,
                    int32_t space) {
  if (type & 1) return create_tmp_store(gno, type, encryptor, head, previous, space);
  Store *s = nullptr;
  {
    MutexGuard g(&sys_space->mutex);
    uint32_t f = rec(STO_ANCHOR_FREE)->next_no;
    if (f == 0) f = add_batch();
    s = rec(f);
    bool keep = s->space_id != 0;
    if (keep) {
      Tablespace *t = get_space(s->space_id);
      if (space >= 1 && s->space_id != space) {
        free_chunk(s->space_id, static_cast<int32_t>(s->chunk_no));
        reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", s->space_id, s->chunk_no, space);
        keep = false;
      } else if (!t) {
        reg_sys_trace("STO_CREATE", "store %d space %d  not exist", f, s->space_id);
        keep = false;
      } else if (t->media_err || (s->flag2 & STO_F2_MEDIA_ERR)) {
        reg_sys_trace("STO_CREATE", "store %d space %d chunk %d media err", f, s->space_id, s->chunk_no);
        keep = false;
      }
    }
    if (!keep) {
      s->space_id = 0;
      s->chunk_no = 0;
      if (space != 0) {
        int32_t sp = space > 0 ? space : 0;
        int32_t c = alloc_chunk(type, &sp);
        if (c == 0) zp_raise(3, ERR_DISK_SPACE);
        s->space_id = static_cast<uint16_t>(sp);
        s->chunk_no = static_cast<uint32_t>(c);
      }
    }
    s->flag2 = static_cast<uint8_t>(s->flag2 & ~STO_F2_MEDIA_ERR);
    Store *a = rec(STO_ANCHOR_FREE);
    a->next_no = s->next_no;
    if (a->next_no == 0) a->head_tail = 0;
    free_store_num--;
    s->hot_blk = -1;
    s->root_blk = -1;
    s->next_no = 0;
    s->lsn = 1;
    s->gsto_no = gno;
    s->head_tail = head;
    s->flag2 = static_cast<uint8_t>(head == 0 ? (s->flag2 | STO_F2_HEAD) : (s->flag2 & ~STO_F2_HEAD));
    s->prev_no = previous;
    s->flag1 = static_cast<uint8_t>((s->flag1 & 0x18) | (type & 7) | ((state & 3) << 5));
    s->encry_id = static_cast<uint8_t>(encryptor);
    s->row_num = 0;
    s->del_num = 0;
    Store *imgs[2] = {a, s};
    uint64_t pos = log_imgs(space != 0 ? XT_CRE_STORE : XT_CRE_OV_MGR_STORE, imgs, 2);
    save_store_ctls1(imgs, 2, pos);
    if (g_trace_print & 4) reg_sys_trace("LSTO_CRE", "create store(gno:%d,sto:%d,type:%d)", gno, f, type);
  }
  if (space != 0 && type != 5 && s->space_id != 0) {
    zero_first_blk(s, 0, 0);
    if (type == 2) loblet_init_bmp(s);
  }
  if (space != 0 && gno > 1) {
    if (state == 1) major_num++;
    store_num++;
  }
  return s;
}

Store *append_store(Store *store, int32_t space) {
  if (sto_is_tmp(store->sto_no)) return append_tmp_store(store, space);
  Store *head = store_is_head(store) ? store : rec(store->head_tail);
  if (!head) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t tail_no = head->head_tail ? head->head_tail : head->sto_no;
  Store *n = create_store(0, store_type(head), 1, store->encry_id, head->sto_no, tail_no, space);
  Store *tail = rec(tail_no);
  head->head_tail = n->sto_no;
  tail->next_no = n->sto_no;
  Store *imgs[3] = {head, tail, n};
  uint64_t pos = log_imgs(XT_STORE_INFO3, imgs, 3);
  save_store_ctls1(imgs, tail != head ? 2 : 1, pos);
  crash_point(CP_STORE_APPEND);
  return n;
}

Store *seek_store(Store *store, int n) {
  Store *s = store;
  if (n >= 1) {
    for (int i = 0; i < n && s->next_no; i++) {
      s = any_rec(s->next_no);
      if (!s || s->space_id == 0) return nullptr;
    }
  } else {
    for (int i = 0; i < -n && !store_is_head(s) && s->prev_no; i++) {
      s = any_rec(s->prev_no);
      if (!s || s->space_id == 0) return nullptr;
    }
  }
  return s;
}

Store *get_store(uint32_t n) {
  if (sto_is_tmp(n)) return get_tmp_store(n);
  Store *s = rec(n);
  return s && s->space_id != 0 ? s : nullptr;
}

void get_store(uint32_t n, Store &out) {
  Store *s = get_store(n);
  if (s)
    std::memcpy(&out, s, sizeof out);
  else
    std::memset(&out, 0, sizeof out);
}

uint64_t get_store_lsn(uint32_t n) {
  Store *s = get_store(n);
  return s ? s->lsn : 0;
}

void set_store_state(uint32_t n, int state) {
  Store *s = get_store(n);
  if (!s || store_state(s) == state) return;
  count_state_change(store_state(s), state);
  store_set_state(s, state);
  save_store_ctl(s, true, true);
}

void zero_store(uint32_t n) {
  Store *s = get_store(n);
  if (!s) return;
  free_ov_blks(s->ov_sto_no, s->ov_blk_no);
  s->ov_sto_no = 0;
  s->ov_blk_no = 0;
  save_store_ctl(s, true, true);
  uint64_t pos = 0;
  if (!(store_type(s) & 1)) {
    s->lsn++;
    XZeroStore x{};
    x.type = XT_ZERO_STORE;
    x.lsn = s->lsn;
    x.sto_no = n;
    pos = reg_redo_item(&x, sizeof x);
  }
  zero_first_blk(s, s->lsn, pos);
  s->next_no = 0;
  s->hot_blk = -1;
  s->root_blk = -1;
  s->row_num = 0;
  s->del_num = 0;
  save_store_ctl1(s, pos);
  // Block 0 of a LOB store is its allocation map: formatted again (redo 34
  // after the zero record), so that every unit is free and none past the
  // chunk is handed out.
  if (store_type(s) == 2 || store_type(s) == 3) loblet_init_bmp(s);
}

void save_store_ctl(Store *s, bool log, bool write_through) {
  sto_take_dirty(s);
  if (s->flag1 & 1) return;
  uint64_t pos = log ? log_imgs(XT_STORE_INFO1, &s, 1) : 0;
  write_slot(s, pos, write_through);
}

void save_store_ctl1(Store *s, uint64_t pos) { write_slot(s, pos, true); }

void save_store_ctls1(Store *const *recs, int n, uint64_t pos) { save_store_ctls(recs, n, pos, true); }

void save_store_ctls2(Store *const *recs, int n, uint64_t pos) { save_store_ctls(recs, n, pos, false); }

// The numbers are sorted so that each block is locked and written once,
// in block order.
void write_through_store_ctls(const uint32_t *nos, int n) {
  const auto per_blk = static_cast<uint32_t>(sto_recs_per_blk());
  std::vector<uint32_t> blks;
  blks.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    if (!sto_is_tmp(nos[i])) blks.push_back(nos[i] / per_blk);
  std::sort(blks.begin(), blks.end());
  blks.erase(std::unique(blks.begin(), blks.end()), blks.end());
  for (uint32_t blk : blks) release_ctl_blk(lock_ctl_blk(blk * per_blk), true);
}
void save_store_ctl2(Store *s, uint64_t pos) { write_slot(s, pos, false); }

void flush_store_ctls(bool log) {
  for (int bi = 0; bi < store_batch_num; bi++) {
    Store *batch = store_batch_tab[bi];
    if (!batch) continue;
    for (int i = 0; i < STO_BATCH_SIZE; i++) {
      Store *s = &batch[i];
      if (!sto_is_dirty(s) || !sto_take_dirty(s)) continue;
      if (s->flag1 & 1) continue;
      Buffer *b = lock_ctl_blk(s->sto_no);
      char *slot = slot_of(b, s->sto_no);
      const uint64_t lsn = sto_lsn(s);
      std::memcpy(slot + 56, &s->row_num, 4);
      std::memcpy(slot + 60, &s->del_num, 4);
      std::memcpy(slot + 72, &lsn, 8);
      if (log) {
        XStoreLsn x{};
        x.h.type = XT_STORE_LSN;
        x.sto_no = s->sto_no;
        x.lsn = lsn;
        x.row_num = s->row_num;
        x.del_num = s->del_num;
        uint64_t pos = reg_redo_item(&x, sizeof x);
        if (pos > b->redo_pos) b->redo_pos = pos;
      }
      unlock_buff(b, kStoreKeep, false);
    }
  }
}

bool write_store_ctl_blks() { return sys_space_id <= 0 || flush_space_buffs(sys_space_id); }

void set_store_mirror(uint32_t n, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t mask) {
  Store *s = get_store(n);
  if (!s) return;
  int mine = store_state(s);
  int k = 0;
  uint8_t mstates = 0;
  for (int j = 0; j < 3; j++) {
    int st = (states >> (2 * j)) & 3;
    if (nodes[j] == my_node_id) {
      mine = st;
      continue;
    }
    if (k >= 2) continue;
    s->mirror_nid[k] = nodes[j];
    s->mirror_sto[k] = stores[j];
    mstates = static_cast<uint8_t>(mstates | ((st == 1 ? 2 : st) << (2 * k)));
    k++;
  }
  s->flag2 = static_cast<uint8_t>((s->flag2 & 0xF0) | mstates);
  count_state_change(store_state(s), mine);
  store_set_state(s, mine);
  s->dup_mask = mine == 1 ? mask : 0;
  save_store_ctl(s, true, true);
}

// Serialises mask changes of one store with a process mutex until the local
// lock manager takes the exclusive lock on n + 0x6000000000000000 instead.
bool remove_dup_mask(uint32_t n, int node) {
  static pthread_mutex_t mask_lock = PTHREAD_MUTEX_INITIALIZER;
  Store *s = get_store(n);
  if (!s) return false;
  MutexGuard g(&mask_lock);
  if (node == 0)
    s->dup_mask = 0;
  else
    s->dup_mask &= ~(uint64_t{1} << ((node - 1) % 64));
  return true;
}

void encry_store(uint32_t n, int encryptor) {
  if (sto_is_tmp(n)) {
    encry_tmp_store(n, encryptor);
    return;
  }
  Store *s = get_store(n);
  if (!s) return;
  s->encry_id = static_cast<uint8_t>(encryptor);
  save_store_ctl(s, true, true);
  int last = store_type(s) == 2 ? blks_per_chunk() - 1 : s->hot_blk;
  int32_t first = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
  for (int i = 0; i <= last; i++) {
    Buffer *b = lock_space_buff(s->space_id, first + i, BUF_X, 0);
    if (!b) {
      report_store_error(n, i);
      zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, n, i);
    }
    XBlkEncry x{};
    x.h.type = XT_BLK_ENCRY;
    x.sto_no = n;
    x.blk_idx = static_cast<uint16_t>(i);
    x.encry_id = static_cast<uint32_t>(encryptor);
    uint64_t pos = reg_redo_item(&x, sizeof x);
    b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(encryptor);
    if (pos > b->redo_pos) b->redo_pos = pos;
    unlock_buff(b, 2, false);
  }
}

int on_rbc_encry_store(uint16_t, RbcArg *in, RbcArg *) {
  uint32_t n;
  int32_t encryptor;
  std::memcpy(&n, rbc_body(in), 4);
  std::memcpy(&encryptor, rbc_body(in) + 4, 4);
  encry_store(n, encryptor);
  return RBC_ARG_HEAD;
}

uint64_t xlog_reg_copy_blk(Store *store, int blk_idx, const char *blk) {
  int len = g_blk_size + XBLK_COPY_HEAD + XBLK_COPY_TAIL;
  char *x = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(len)));
  uint16_t type = XT_BLK_COPY;
  uint16_t idx = static_cast<uint16_t>(blk_idx);
  std::memcpy(x, &type, 2);
  std::memcpy(x + 16, &store->sto_no, 4);
  std::memcpy(x + 20, &idx, 2);
  std::memcpy(x + XBLK_COPY_HEAD, blk, static_cast<size_t>(g_blk_size));
  uint64_t pos;
  try {
    pos = reg_redo_item(x, len);
  } catch (...) {
    mc_free(x);
    throw;
  }
  mc_free(x);
  return pos;
}

int32_t get_major_num() { return major_num.load(); }
int32_t get_store_num() { return store_num.load(); }

// ---- replay ------------------------------------------------------------------------
int redo_cre_store(const void *item) { return replay_imgs(item, 2, true, true); }
int redo_cre_ov_mgr_store(const void *item) { return replay_imgs(item, 2, false, true); }
int redo_store_info1(const void *item) { return replay_imgs(item, 1, false, false); }
int redo_store_info2(const void *item) { return replay_imgs(item, 2, false, false); }
int redo_store_info3(const void *item) { return replay_imgs(item, 3, false, false); }

// Contract: the store is emptied and its block 0 zeroed whatever they hold;
// its change number becomes the record's unless it already counts further
// (a store record saved after later changes of the store). A record that
// holds no store (replay_imgs) is left as it is: its list link and drop
// checkpoint number are newer than the record.
int redo_zero_store(const void *item) {
  XZeroStore x;
  std::memcpy(&x, item, sizeof x);
  Store *s = rec(x.sto_no);
  if (!s || no_store_rec(*s, x.sto_no)) return 1;
  s->row_num = 0;
  s->del_num = 0;
  s->hot_blk = -1;
  s->root_blk = -1;
  s->next_no = 0;
  if (s->lsn < x.lsn) s->lsn = x.lsn;
  save_store_ctl(s, false, false);
  // A LOB store's map is formatted here already: the format record that
  // follows may not have reached the log before a crash, and a zeroed map
  // would hand out units past the chunk.
  if (s->space_id != 0) zero_first_blk(s, x.lsn, 0, store_type(s) == 2);
  return 1;
}

// Contract: the row counts are the record's; the change number never goes
// back (the record is a snapshot that a change drawing a higher number can
// overtake on its way into the log). A record that holds no store
// (replay_imgs) is left as it is, so that it still holds none afterwards.
int redo_store_lsn(const void *item) {
  XStoreLsn x;
  std::memcpy(&x, item, sizeof x);
  Store *s = rec(x.sto_no);
  if (!s || no_store_rec(*s, x.sto_no)) return 1;
  if (s->lsn < x.lsn) s->lsn = x.lsn;
  s->row_num = x.row_num;
  s->del_num = x.del_num;
  save_store_ctl(s, false, false);
  return 1;
}

int redo_copy_blk(const void *item) {
  const char *x = static_cast<const char *>(item);
  uint32_t no;
  uint16_t idx;
  std::memcpy(&no, x + 16, 4);
  std::memcpy(&idx, x + 20, 2);
  Store *s = get_store(no);
  if (!s || store_state(s) == 0) return 1;
  Buffer *b = lock_space_buff(s->space_id, static_cast<int32_t>(s->chunk_no) * blks_per_chunk() + idx, BUF_X,
                              BUF_NEW_BLK | BUF_SKIP_CHECK);
  if (!b) {
    report_store_error(no, idx);
    zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, no, idx);
  }
  std::memcpy(b->data, x + XBLK_COPY_HEAD, static_cast<size_t>(g_blk_size));
  unlock_buff(b, 2, false);
  return 1;
}

int redo_encry_blk(const void *item) {
  XBlkEncry x;
  std::memcpy(&x, item, sizeof x);
  Store *s = get_store(x.sto_no);
  if (!s) return 1;
  int last = store_type(s) == 2 ? blks_per_chunk() - 1 : s->hot_blk;
  if (x.blk_idx > last) return 0;
  Buffer *b = lock_space_buff(s->space_id, static_cast<int32_t>(s->chunk_no) * blks_per_chunk() + x.blk_idx, BUF_X, 0);
  if (!b) {
    report_store_error(x.sto_no, x.blk_idx);
    zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, x.sto_no, x.blk_idx);
  }
  b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(x.encry_id);
  unlock_buff(b, 2, false);
  return 1;
}
