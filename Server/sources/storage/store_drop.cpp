// Dropping and reclaiming local stores: the delayed-drop list with its
// minute slots, the dropped list, the return to the free list after a
// checkpoint, and the check of unused stores at the start of a node.
#include "storage/store_drop.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/ov_store.h"
#include "storage/rbc_iface.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/tmp_store.h"

uint32_t delay_drop_slots[DELAY_DROP_SLOTS];

namespace {

std::atomic<uint32_t> drop_chk_no{1};
// The absolute minute each slot was filled for: a slot whose minute has
// passed unconsumed is stale and is not taken as due (the ring wraps every
// two hours).
int64_t slot_minute[DELAY_DROP_SLOTS];

// Overflow chains of freed stores: (overflow store << 32) | overflow block.
struct OvList {
  int num;
  int cap;
  uint64_t *items;
};

OvList *new_ov_list() {
  auto *l = static_cast<OvList *>(mc_alloc0(&cata_mem.head, sizeof(OvList)));
  return l;
}

void ov_list_add(OvList *l, uint64_t item) {
  if (l->num == l->cap) {
    int cap = l->cap ? 2 * l->cap : 16;
    l->items = static_cast<uint64_t *>(l->items ? mc_realloc(&cata_mem.head, l->items, sizeof(uint64_t) * cap)
                                                : mc_alloc(&cata_mem.head, sizeof(uint64_t) * cap));
    l->cap = cap;
  }
  l->items[l->num++] = item;
}

void ov_list_free(OvList *l) {
  if (l->items) mc_free(l->items);
  mc_free(l);
}

// Frees each chain of the list and the list; a chain that cannot be freed
// is traced and left, the others are still freed.
void free_ov_list(OvList *l, const char *fmt) {
  for (int i = 0; i < l->num; i++) {
    uint32_t sto = static_cast<uint32_t>(l->items[i] >> 32);
    auto blk = static_cast<int16_t>(l->items[i] & 0xFFFF);
    if (g_trace_print & 4) reg_sys_trace("FreeDropStoOV", fmt, i, static_cast<int>(sto), static_cast<int>(blk));
    try {
      free_ov_blks(sto, blk);
    } catch (const ZPEx &e) {
      if (e.level > 3) {
        ov_list_free(l);
        throw;
      }
      reg_sys_trace("FreeDropStoOV", "free ov blks(sto:%d,blk:%d) failed(error %d)", static_cast<int>(sto),
                    static_cast<int>(blk), static_cast<int>(e.number));
    }
  }
  ov_list_free(l);
}

// A store a media error marked (copy state 3 with the mark) that is still
// part of its gstore: it names the gstore, or is a chain's head or member.
// A dropped store has lost all three (reset_dropped).
bool marked_in_use(const Store *s) {
  return store_state(s) == 3 && (s->flag2 & STO_F2_MEDIA_ERR) &&
         (s->gsto_no != 0 || store_is_head(s) || s->head_tail != 0);
}

// Whether the record is a store in use that may enter a drop list: an
// ordinary number above the anchors, in copy state 1 or 2 or marked in use,
// not delayed. A marked store's record and number come back; its chunk is
// left out when the record is freed.
bool droppable(const Store *s) {
  if (!s || s->sto_no < STO_FIRST) return false;
  int st = store_state(s);
  return (st == 1 || st == 2 || marked_in_use(s)) && !(s->flag1 & STO_F1_DELAY_DROP);
}

// Lowers the counters of a store leaving use: only stores that were counted
// (copies of gstores above 1) count down, so the counters stay those of the
// stores in use.
void count_leave(const Store *s) {
  if (s->gsto_no <= 1) return;
  int st = store_state(s);
  if (st == 1) {
    major_num--;
    store_num--;
  } else if (st == 2) {
    store_num--;
  }
}

// Makes s a dropped store: it keeps its number, chunk, space, overflow
// chain and media-error mark; copy state 3; the drop checkpoint number in
// the row-count field.
void reset_dropped(Store *s) {
  Store keep = *s;
  std::memset(s, 0, sizeof *s);
  s->sto_no = keep.sto_no;
  s->chunk_no = keep.chunk_no;
  s->space_id = keep.space_id;
  s->ov_sto_no = keep.ov_sto_no;
  s->ov_blk_no = keep.ov_blk_no;
  s->flag2 = static_cast<uint8_t>(keep.flag2 & STO_F2_MEDIA_ERR);
  store_set_state(s, 3);
  s->row_num = static_cast<int32_t>(drop_chk_no.load());
}

// Appends s to the list of anchor a (its last member in head_tail), logs
// the three changed records and saves them (space mutex held): written
// through now, or, with later, left dirty and their numbers added to later
// for one write-through at the end of a run of drops.
void append_to_list(uint32_t anchor, Store *s, std::vector<uint32_t> *later = nullptr) {
  Store *a = store_rec(anchor);
  Store *last = a->head_tail ? store_rec(a->head_tail) : a;
  s->next_no = 0;
  last->next_no = s->sto_no;
  a->head_tail = s->sto_no;
  Store *imgs[3] = {a, last, s};
  uint64_t pos = xlog_store_imgs(XT_STORE_INFO3, imgs, 3);
  Store *both[2] = {a, s};
  Store *const *recs = last != a ? imgs : both;
  const int n = last != a ? 3 : 2;
  if (later == nullptr) {
    save_store_ctls1(recs, n, pos);
    return;
  }
  save_store_ctls2(recs, n, pos);
  for (int i = 0; i < n; i++) later->push_back(recs[i]->sto_no);
}

// Drops s to the dropped list (space mutex held) unless it is not in use;
// later as for append_to_list.
void drop_locked(uint32_t n, std::vector<uint32_t> *later) {
  Store *s = store_rec(n);
  if (!droppable(s)) {
    reg_sys_trace("STO_DROP", "drop of store %d ignored: not in use", static_cast<int>(n));
    return;
  }
  count_leave(s);
  dropped_store_num++;
  reset_dropped(s);
  append_to_list(STO_ANCHOR_DROPPED, s, later);
}

// Unlinks the first member of anchor a's list and saves the anchor (space
// mutex held; later as for append_to_list); the member, or null when the
// list is empty.
Store *take_first(uint32_t anchor, std::vector<uint32_t> *later = nullptr) {
  Store *a = store_rec(anchor);
  if (a->next_no == 0) return nullptr;
  Store *b = store_rec(a->next_no);
  if (!b) return nullptr;
  a->next_no = b->next_no;
  if (a->head_tail == b->sto_no || a->next_no == 0) {
    a->next_no = 0;
    a->head_tail = 0;
  }
  Store *one = a;
  uint64_t pos = xlog_store_imgs(XT_STORE_INFO1, &one, 1);
  if (later == nullptr) {
    save_store_ctl1(a, pos);
  } else {
    save_store_ctl2(a, pos);
    later->push_back(anchor);
  }
  return b;
}

// Contract: runs fn(later), which changes store records (space mutex held)
// with later as for append_to_list (room for expected numbers reserved),
// then writes the control blocks of the numbers in later through once,
// each block once. When fn raises, the blocks changed before are written
// through all the same and fn's error is raised again (a block whose write
// fails stays dirty for the write-back).
template <class Fn>
void with_one_write_through(Fn fn, size_t expected = 0) {
  std::vector<uint32_t> later;
  later.reserve(expected);
  auto write_later = [&] {
    if (!later.empty()) write_through_store_ctls(later.data(), static_cast<int>(later.size()));
  };
  try {
    fn(&later);
  } catch (const ZPEx &) {
    Thd *t = curr_thd();
    const ThdErrSave err(t);
    try {
      write_later();
    } catch (const ZPEx &) {
    }
    err.restore(t);
    throw;
  }
  write_later();
}

}  // namespace

void set_store_drop_chk_no(uint32_t max_chk_no) { drop_chk_no.store(max_chk_no); }
uint32_t get_store_drop_chk_no() { return drop_chk_no.load(); }

void delay_drop_store(uint32_t n) {
  if (sto_is_tmp(n)) return;
  MutexGuard g(&sys_space->mutex);
  Store *s = store_rec(n);
  if (!droppable(s)) {
    reg_sys_trace("DlyDropSto", "delay drop of store %d ignored: not in use", static_cast<int>(n));
    return;
  }
  int64_t t = my_sys_tick;
  int64_t due = t / 60000 + store_drop_delay;
  int slot = static_cast<int>(due % DELAY_DROP_SLOTS);
  delay_drop_slots[slot] = n;
  slot_minute[slot] = due;
  count_leave(s);
  s->head_tail = 0;
  s->next_no = 0;
  s->prev_no = 0;
  s->flag1 = static_cast<uint8_t>((s->flag1 & 0x1F) | (2 << 5) | STO_F1_DELAY_DROP);
  if (g_trace_print & 4)
    reg_sys_trace("DlyDropSto", "delay drop store(gsto:%d,sto:%d) time:%ld slot:%d", static_cast<int>(s->gsto_no),
                  static_cast<int>(n), static_cast<long>(t / 1000), slot);
  append_to_list(STO_ANCHOR_DELAY, s);
  delay_drop_num++;
}

// The stores of the delayed-drop list up to and including the one the slot
// of this minute names are due: the list is in the order of the delays, so
// every store before it is due as well. With all, the whole list goes.
// Each move is logged by its own redo records; the control blocks the moves
// changed are written through once after the last.
void drop_delay_stores(bool all) {
  if (!sys_space) return;
  MutexGuard g(&sys_space->mutex);
  int64_t t = my_sys_tick;
  int64_t m = t / 60000;
  int slot = static_cast<int>(m % DELAY_DROP_SLOTS);
  uint32_t last = slot_minute[slot] == m ? delay_drop_slots[slot] : 0;
  delay_drop_slots[slot] = 0;
  slot_minute[slot] = 0;
  if (last == 0 && !all) return;
  with_one_write_through([&](std::vector<uint32_t> *later) {
    for (;;) {
      Store *b = take_first(STO_ANCHOR_DELAY, later);
      if (!b) break;
      uint32_t no = b->sto_no;
      delay_drop_num--;
      dropped_store_num++;
      if (g_trace_print & 4)
        reg_sys_trace("DropDlySto", "drop delay store(gsto:%d,sto:%d) time:%ld slot:%d", static_cast<int>(b->gsto_no),
                      static_cast<int>(no), static_cast<long>(t / 1000), slot);
      reset_dropped(b);
      append_to_list(STO_ANCHOR_DROPPED, b, later);
      if (!all && no == last) break;
    }
  });
}

void drop_store(uint32_t n) {
  if (sto_is_tmp(n)) {
    drop_tmp_store(n);
    return;
  }
  MutexGuard g(&sys_space->mutex);
  drop_locked(n, nullptr);
}

// Contract: as drop_store for each number in turn, the temporary ones
// first and outside the mutex; the others under one hold of the system
// space's mutex, each logged by its own redo record as drop_store logs it,
// and every control block they changed written through once after the last
// (the first write flushes the redo of them all), so that a cut of many
// stores pays a few synchronous writes, not three per store. A drop that
// fails (level up to 3) is traced and passed over; the blocks changed
// before it are written through in any case.
void drop_store_list(const uint32_t *nos, int n) {
  auto passed_over = [](uint32_t no, const ZPEx &e) {
    if (e.level > 3) throw;
    reg_sys_trace("STO_DROP", "drop store %d failed(error %d)", static_cast<int>(no), static_cast<int>(e.number));
  };
  for (int i = 0; i < n; i++) {
    if (!sto_is_tmp(nos[i])) continue;
    try {
      drop_tmp_store(nos[i]);
    } catch (const ZPEx &e) {
      passed_over(nos[i], e);
    }
  }
  MutexGuard g(&sys_space->mutex);
  with_one_write_through(
      [&](std::vector<uint32_t> *later) {
        for (int i = 0; i < n; i++) {
          if (sto_is_tmp(nos[i])) continue;
          try {
            drop_locked(nos[i], later);
          } catch (const ZPEx &e) {
            passed_over(nos[i], e);
          }
        }
      },
      static_cast<size_t>(n) * 3);
}

void drop_stores(uint32_t n) {
  while (n != 0) {
    Store *s = sto_is_tmp(n) ? tmp_store_rec(n) : store_rec(n);
    if (!s || store_state(s) == 0 || (store_state(s) == 3 && !marked_in_use(s))) return;
    uint32_t next = s->next_no;
    drop_store(n);
    n = next;
  }
}

// Reclamation: the dropped list is in drop order, so it is walked from its
// first member and stops at the first store that is not due (its drop
// checkpoint number not below checkpoint, unsigned) unless forced. Each
// store's move to the free list is logged by its own redo records; the
// control blocks the moves changed are written through once after the
// last (the first write flushes the redo of them all), as a run of drops
// does: reclaiming many stores pays a few synchronous writes, not two or
// three per store.
void free_dropped_stores(uint32_t checkpoint, bool force) {
  if (!sys_space) return;
  OvList *ov = new_ov_list();
  {
    MutexGuard g(&sys_space->mutex);
    with_one_write_through([&](std::vector<uint32_t> *later) {
      for (;;) {
        Store *a1 = store_rec(STO_ANCHOR_DROPPED);
        Store *c = a1->next_no ? store_rec(a1->next_no) : nullptr;
        if (!c || store_state(c) != 3) break;
        if (!force && !(static_cast<uint32_t>(c->row_num) < checkpoint)) break;
        if (g_trace_print & 4)
          reg_sys_trace("FreeDropSto", "free drop store(sto:%d) time:%ld,chkpt_no:%d", static_cast<int>(c->sto_no),
                        static_cast<long>(sys_time), static_cast<int>(checkpoint));
        bool media = (c->flag2 & STO_F2_MEDIA_ERR) != 0;
        if (!media && c->ov_sto_no != 0)
          ov_list_add(ov, (static_cast<uint64_t>(c->ov_sto_no) << 32) | static_cast<uint16_t>(c->ov_blk_no));
        take_first(STO_ANCHOR_DROPPED, later);
        dropped_store_num--;
        free_store_num++;
        const uint32_t no = c->sto_no;
        store_rec_clear(c);
        Store *a2 = store_rec(STO_ANCHOR_FREE);
        c->next_no = a2->next_no;
        if (a2->next_no == 0) a2->head_tail = no;
        a2->next_no = no;
        Store *imgs[2] = {a2, c};
        uint64_t pos = xlog_store_imgs(XT_STORE_INFO2, imgs, 2);
        save_store_ctls2(imgs, 2, pos);
        later->push_back(STO_ANCHOR_FREE);
        later->push_back(no);
      }
    });
  }
  if (force || ov->num == 0) {
    // Nothing to hand to a task when no chain is to be freed.
    free_ov_list(ov, "free drop store ov blks(idx:%d,sto:%d,blk:%d)");
    return;
  }
  task_handler_tab[TASK_FREE_STORE_OV] = free_store_ov;
  add_task(TASK_FREE_STORE_OV, ov, 2, 0);
}

void free_store_ov(void *list) {
  free_ov_list(static_cast<OvList *>(list), "async free drop store ov blks(idx:%d,sto:%d,blk:%d)");
}

// Each record that carries a gstore number from the boot count and is a
// valid copy (not delayed) is asked about at its gstore's acting master;
// a store the master no longer lists is dropped. A question that fails
// keeps the store: it is asked again at the next start.
void drop_noused_stores() {
  for (int bi = 0; bi < store_batch_num; bi++) {
    Store *batch = store_batch_tab[bi];
    if (!batch) continue;
    for (int i = 0; i < STO_BATCH_SIZE; i++) {
      Store *s = &batch[i];
      const int st = store_state(s);
      if (s->gsto_no == 0 || (st != 1 && st != 2) || (s->flag1 & STO_F1_DELAY_DROP) ||
          !(s->flag2 & STO_F2_HAS_GNO) || gsto_is_tmp(s->gsto_no) || gsto_index(s->gsto_no) < static_cast<uint32_t>(GSTO_SYS_FIXED))
        continue;
      try {
        if (!check_store_used(s->gsto_no, static_cast<uint16_t>(my_node_id), s->sto_no)) {
          reg_sys_trace("STO_DROP", "store %d of gstore %d is listed by no gstore record", static_cast<int>(s->sto_no),
                        static_cast<int>(s->gsto_no));
          drop_store(s->sto_no);
        }
      } catch (const ZPEx &e) {
        if (e.level > 3) throw;
        reg_sys_trace("STO_DROP", "store %d of gstore %d not checked(error %d)", static_cast<int>(s->sto_no),
                      static_cast<int>(s->gsto_no), static_cast<int>(e.number));
      }
    }
  }
}

int on_chk_store_used(uint16_t node, RbcArg *in, RbcArg *out) {
  uint32_t gno, sto;
  std::memcpy(&gno, rbc_body(in), 4);
  std::memcpy(&sto, rbc_body(in) + 4, 4);
  uint8_t used = check_store_used(gno, node, sto) ? 1 : 0;
  char *body = reinterpret_cast<char *>(out) + RBC_ARG_HEAD;
  std::memcpy(body, &sto, 4);
  body[4] = static_cast<char>(used);
  std::memset(body + 5, 0, 3);
  return RBC_ARG_HEAD + 8;
}

void on_chk_store_used_ret(uint16_t, RbcArg *reply) {
  uint32_t sto;
  std::memcpy(&sto, rbc_body(reply), 4);
  if (rbc_body(reply)[4] == 0) drop_store(sto);
}

int on_rbc_drop_store(uint16_t, RbcArg *in, RbcArg *) {
  uint32_t sto;
  std::memcpy(&sto, rbc_body(in), 4);
  drop_store(sto);
  return RBC_ARG_HEAD;
}
