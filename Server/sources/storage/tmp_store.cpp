// Temporary stores: groups of in-memory records, their free list, creation,
// chains, freeing and re-encryption.
#include "storage/tmp_store.h"

#include <cstring>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/media_err.h"
#include "storage/chunk.h"
#include "storage/lbuff.h"
#include "storage/loblet.h"
#include "storage/ov_store.h"
#include "storage/tablespace.h"

Store **tmp_grp_tab = nullptr;
std::atomic<int> tmp_grp_num{0};
pthread_mutex_t tmp_sto_spin = PTHREAD_MUTEX_INITIALIZER;

namespace {

uint32_t tmp_free_head = 0;  // first free number, 0 when the list is empty

// Adds a group of free records and makes it the free list (tmp_sto_spin
// held). Groups are never released; the number range holds TMP_GRP_MAX.
void add_group() {
  int g = tmp_grp_num.load(std::memory_order_relaxed);
  if (g >= TMP_GRP_MAX) zp_raise(3, ERR_STORE_ALLOC);
  auto *grp = static_cast<Store *>(mc_alloc0(&cata_mem.head, sizeof(Store) * TMP_GRP_SIZE));
  uint32_t f = TMP_STORE_FIRST + static_cast<uint32_t>(TMP_GRP_SIZE) * static_cast<uint32_t>(g);
  for (uint32_t i = 0; i < TMP_GRP_SIZE; i++) {
    grp[i].sto_no = f + i;
    grp[i].next_no = i + 1 < TMP_GRP_SIZE ? f + i + 1 : 0;
  }
  tmp_grp_tab[g] = grp;
  tmp_grp_num.store(g + 1, std::memory_order_release);
  tmp_free_head = f;
}

// Puts a record back on the free list; its chunk stays with the number
// unless it carries a media-error mark.
void release_rec(Store *s) {
  const uint32_t no = s->sto_no;
  store_rec_clear(s);
  MutexGuard g(&tmp_sto_spin);
  s->next_no = tmp_free_head;
  tmp_free_head = no;
}

// Whether a kept chunk can serve again: its space exists and is not marked.
bool chunk_usable(const Store *s) {
  if (s->space_id == 0 || (s->flag2 & STO_F2_MEDIA_ERR)) return false;
  Tablespace *t = get_space(s->space_id);
  return t && !t->media_err;
}

}  // namespace

void init_tmp_store_mgr() {
  MutexGuard g(&tmp_sto_spin);
  tmp_grp_tab = static_cast<Store **>(mc_alloc0(&cata_mem.head, sizeof(Store *) * TMP_GRP_MAX));
  tmp_grp_num.store(0, std::memory_order_release);
  tmp_free_head = 0;
  add_group();
}

Store *tmp_store_rec(uint32_t n) {
  if (!sto_is_tmp(n)) return nullptr;
  uint32_t i = n - TMP_STORE_FIRST;
  uint32_t g = i / TMP_GRP_SIZE;
  if (static_cast<int64_t>(g) >= tmp_grp_num.load(std::memory_order_acquire)) return nullptr;
  return &tmp_grp_tab[g][i % TMP_GRP_SIZE];
}

// A freed record keeps its space id (with its chunk), so use is told by the
// copy state, which every created store has and freeing clears.
Store *get_tmp_store(uint32_t n) {
  Store *s = tmp_store_rec(n);
  return s && s->space_id != 0 && store_state(s) != 0 ? s : nullptr;
}

// Creating a temporary store: take a number, keep or replace its chunk,
// initialise the record, and (unless it has no chunk or is a spill-file
// store, whose blocks live in the temporary-file pool) zero its first block.
// The number goes back to the free list when no chunk can be had.
Store *create_tmp_store(uint32_t gno, int type, int encryptor, uint32_t head, uint32_t previous, int32_t space) {
  if (!tmp_grp_tab) zp_raise(3, ERR_NO_SUPPORT);
  Store *s;
  {
    MutexGuard g(&tmp_sto_spin);
    if (tmp_free_head == 0) add_group();
    s = tmp_store_rec(tmp_free_head);
    tmp_free_head = s->next_no;
  }
  if (space > 0 && s->space_id != 0 && s->space_id != space) {
    reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", static_cast<int>(s->space_id),
                  static_cast<int>(s->chunk_no), static_cast<int>(space));
    free_chunk(s->space_id, static_cast<int32_t>(s->chunk_no));
    s->space_id = 0;
    s->chunk_no = 0;
  }
  if (space != 0 && !chunk_usable(s)) {
    int32_t sp = space > 0 ? space : 0;
    int32_t c = alloc_chunk(type | 1, &sp);
    if (c == 0) {
      s->space_id = 0;
      s->chunk_no = 0;
      s->flag2 = 0;
      release_rec(s);
      zp_raise(3, ERR_DISK_SPACE);
    }
    s->space_id = static_cast<uint16_t>(sp);
    s->chunk_no = static_cast<uint32_t>(c);
  }
  s->flag2 = static_cast<uint8_t>(s->flag2 & ~STO_F2_MEDIA_ERR);
  s->gsto_no = gno;
  s->head_tail = head ? head : s->sto_no;
  s->flag2 = static_cast<uint8_t>(head == 0 ? (s->flag2 | STO_F2_HEAD) : (s->flag2 & ~STO_F2_HEAD));
  s->next_no = 0;
  s->prev_no = previous;
  s->lsn = 1;
  s->flag1 = static_cast<uint8_t>((s->flag1 & 0x18) | (type & 7) | (1 << 5));
  s->hot_blk = -1;
  s->root_blk = -1;
  s->encry_id = static_cast<uint8_t>(encryptor);
  s->row_num = 0;
  s->del_num = 0;
  if (g_trace_print & 4)
    reg_sys_trace("LSTO_CRE", "create store(gno:%ld,sto:%ld,type:%d)", static_cast<long>(gno),
                  static_cast<long>(s->sto_no), type);
  if (space != 0 && type != STO_TYPE_SPILL && s->space_id != 0) {
    int32_t blk = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
    Buffer *b = lock_space_buff(s->space_id, blk, BUF_X, BUF_NEW_BLK | BUF_SKIP_CHECK);
    if (!b) {
      uint32_t no = s->sto_no;
      release_rec(s);
      report_store_error(no, 0);
      zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(no), 0);
    }
    std::memset(b->data, 0, static_cast<size_t>(g_blk_size));
    unlock_buff(b, 3, false);
    if (type == 3) loblet_init_bmp(s);
  }
  return s;
}

// The head is the store itself when it is one, else the store its
// head-or-tail field names; the tail is the store the head's field names.
Store *append_tmp_store(Store *store, int32_t space) {
  Store *head = store_is_head(store) ? store : tmp_store_rec(store->head_tail);
  if (!head) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t tail_no = head->head_tail ? head->head_tail : head->sto_no;
  Store *tail = tmp_store_rec(tail_no);
  if (!tail) zp_raise(3, ERR_NO_SUPPORT);
  Store *n = create_tmp_store(0, store_type(head), head->encry_id, head->sto_no, tail_no, space);
  head->head_tail = n->sto_no;
  tail->next_no = n->sto_no;
  return n;
}

void free_tmp_store(uint32_t n) {
  Store *s = tmp_store_rec(n);
  if (!s || store_state(s) == 0) return;
  int32_t first = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
  if (s->space_id == 0) {
    // No chunk: no cached blocks.
  } else if (store_type(s) == STO_TYPE_SPILL) {
    yield_store_lbuffs(s->space_id, first, g_chunk_bytes);
  } else {
    for (int32_t i = 0; i < blks_per_chunk(); i++) yield_buff(s->space_id, first + i);
  }
  if (s->ov_sto_no != 0 && !(s->flag2 & STO_F2_MEDIA_ERR)) {
    uint32_t ov = s->ov_sto_no;
    int16_t blk = s->ov_blk_no;
    s->ov_sto_no = 0;
    s->ov_blk_no = 0;
    free_ov_blks(ov, blk);
  }
  release_rec(s);
}

void drop_tmp_stores(uint32_t n) {
  while (n != 0) {
    Store *s = tmp_store_rec(n);
    if (!s || store_state(s) == 0) return;
    uint32_t next = s->next_no;
    free_tmp_store(n);
    n = next;
  }
}

void encry_tmp_store(uint32_t n, int encryptor) {
  Store *s = get_tmp_store(n);
  if (!s) return;
  s->encry_id = static_cast<uint8_t>(encryptor);
  int32_t first = static_cast<int32_t>(s->chunk_no) * blks_per_chunk();
  for (int i = 0; i <= s->hot_blk; i++) {
    Buffer *b = lock_space_buff(s->space_id, first + i, BUF_X, 0);
    if (!b) {
      report_store_error(n, i);
      zp_raise(ZP_SYSEX, ERR_BLK_ERROR, my_node_id, static_cast<int>(n), i);
    }
    b->data[BLK_OFF_ENCRYPTOR] = static_cast<char>(encryptor);
    unlock_buff(b, 2, false);
  }
}
