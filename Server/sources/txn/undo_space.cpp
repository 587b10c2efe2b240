// The undo head and unit tables in the undo system space. Every record is
// read and changed through the buffer pool; every change is logged first.
#include "txn/undo_space.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/bufio.h"
#include "storage/datafile.h"
#include "storage/tablespace.h"
#include "txn/undo_maint.h"

int32_t undo_unit_num = 0;
volatile bool undo_log_ok = false;
pthread_mutex_t undo_append_mutex = PTHREAD_MUTEX_INITIALIZER;
// Held by a writer that found no free undo unit while it frees held undo
// or grows the spaces.
pthread_mutex_t undo_short_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int kKeep = 3;
constexpr int kUsedHdr = 0;  // head 0: its next field is the first used head
constexpr int kFreeHdr = 1;  // head 1: its next field is the first free head

int blks_per_mib() { return static_cast<int>(kMiB / g_blk_size); }

// The undo system blocks one operation holds, locked exclusively at most once
// each and released together when the operation ends (also by an error).
class SysBlks {
 public:
  SysBlks() = default;
  SysBlks(const SysBlks &) = delete;
  SysBlks &operator=(const SysBlks &) = delete;
  ~SysBlks() { release(); }

  Buffer *get(int blk, int mode = BUF_X) {
    for (int i = 0; i < n_; i++)
      if (blk_[i] == blk) return buf_[i];
    if (n_ == kMax) zp_raise(ZP_SYSEX, ERR_NO_SUPPORT);
    Buffer *b = lock_space_buff(undo_sys_id, blk, mode, 0);
    if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, blk);
    blk_[n_] = blk;
    lent_[n_] = false;
    buf_[n_++] = b;
    return b;
  }
  // A block the caller holds locked exclusively and keeps: used and marked
  // with the redo position like the others, never released here.
  void lend(int blk, Buffer *b) {
    blk_[n_] = blk;
    lent_[n_] = true;
    buf_[n_++] = b;
  }
  bool has(int blk) const {
    for (int i = 0; i < n_; i++)
      if (blk_[i] == blk) return true;
    return false;
  }
  // Every held block carries the redo of the change.
  void logged(uint64_t pos) {
    for (int i = 0; i < n_; i++) xlog_set_buff_pos(buf_[i], pos);
  }
  void release() {
    while (n_ > 0) {
      n_--;
      if (!lent_[n_]) unlock_buff(buf_[n_], kKeep, false);
    }
  }

 private:
  static constexpr int kMax = 4;  // head 0, the head and its two neighbours
  Buffer *buf_[kMax] = {};
  int blk_[kMax] = {};
  bool lent_[kMax] = {};
  int n_ = 0;
};

// Registers a record of the head or unit table. These tables are shared by
// every thread, so their records go to the stream at once, while the blocks
// are held, even in the middle of an undo write whose frames the thread
// parks in its redo cache (the parked frames go first): a record parked
// there would reach the stream after the changes other threads made to the
// same lists meanwhile, and a replay would rebuild lists that lose a head
// (and with it the boot rollback of its transaction) or hand out a unit
// twice. The blocks then also carry the record's real position, so none of
// them is written before its redo.
uint64_t reg_table_redo(void *rec, int len) {
  XCache *c = thd_xcache();
  const uint8_t parking = c->undo_writing;
  c->undo_writing = 0;
  uint64_t pos;
  try {
    pos = reg_redo_item(rec, len);
  } catch (...) {
    c->undo_writing = parking;
    throw;
  }
  c->undo_writing = parking;
  return pos;
}

int head_blk(int n) { return n / undo_heads_per_blk(); }
char *head_at(Buffer *b, int n) { return b->data + UNDO_REC_OFF + 32 * (n % undo_heads_per_blk()); }
int unit_blk(int n) { return UNDO_UNIT_OFF + n / undo_units_per_blk(); }
char *unit_at(Buffer *b, int n) { return b->data + UNDO_REC_OFF + 16 * (n % undo_units_per_blk()); }

UndoHead get_head(SysBlks &s, int n) {
  UndoHead h;
  std::memcpy(&h, head_at(s.get(head_blk(n)), n), sizeof h);
  return h;
}
void put_head(SysBlks &s, int n, const UndoHead &h) { std::memcpy(head_at(s.get(head_blk(n)), n), &h, sizeof h); }
void put_i32(char *p, int32_t v) { std::memcpy(p, &v, 4); }
// The next field of head n (offset 24).
int32_t head_next(SysBlks &s, int n) { return load_host<int32_t>(head_at(s.get(head_blk(n)), n) + 24); }
void set_head_next(SysBlks &s, int n, int32_t v) { put_i32(head_at(s.get(head_blk(n)), n) + 24, v); }
void set_head_prev(SysBlks &s, int n, int32_t v) { put_i32(head_at(s.get(head_blk(n)), n) + 20, v); }

UndoUnit get_unit(SysBlks &s, int n) {
  UndoUnit u;
  std::memcpy(&u, unit_at(s.get(unit_blk(n)), n), sizeof u);
  return u;
}
void put_unit(SysBlks &s, int n, const UndoUnit &u) { std::memcpy(unit_at(s.get(unit_blk(n)), n), &u, sizeof u); }
int32_t first_free_unit(SysBlks &s) { return load_host<int32_t>(unit_at(s.get(UNDO_UNIT_OFF), 0) + 4); }
void set_first_free_unit(SysBlks &s, int32_t v) { put_i32(unit_at(s.get(UNDO_UNIT_OFF), 0) + 4, v); }

// Unit n of a table laid out round-robin over the current undo spaces.
UndoUnit fresh_unit(int n, int last) {
  UndoUnit u;
  u.no = n;
  u.link = n + 1 < last ? n + 1 : 0;
  int N = undo_space_num > 0 ? undo_space_num : 1;
  u.space_id = undo_space_num > 0 ? undo_spaces[n % N]->id : 0;
  u.blk_sn = n / N;
  return u;
}

// Writes units from..to-1 block by block. Units are added in number order,
// so a block entered at its first slot holds no unit yet and is taken as a
// new block (no read). A block the caller holds is passed in held; pos is
// the redo position that covers the change (0: none, boot formatting).
void format_units(int from, int to, SysBlks *held, uint64_t pos) {
  int U = undo_units_per_blk();
  int n = from;
  while (n < to) {
    int blk = unit_blk(n);
    int first = (blk - UNDO_UNIT_OFF) * U;
    bool whole = n == first;
    Buffer *b = held && held->has(blk) ? held->get(blk) : nullptr;
    bool own = b == nullptr;
    if (own) {
      b = lock_space_buff(undo_sys_id, blk, BUF_X, whole ? BUF_NEW_BLK : 0);
      if (!b) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, blk);
    }
    for (; n < to && n < first + U; n++) {
      UndoUnit u = fresh_unit(n, to);
      std::memcpy(unit_at(b, n), &u, sizeof u);
    }
    if (pos) xlog_set_buff_pos(b, pos);
    if (own) unlock_buff(b, kKeep, false);
  }
}

// The undo system space's size in MiB for a unit table of units records,
// rounded up to a multiple of 8.
int sys_space_mib(int64_t units) {
  int64_t U = undo_units_per_blk();
  int64_t blks = UNDO_UNIT_OFF + (units + U - 1) / U;
  int64_t mib = (blks + blks_per_mib() - 1) / blks_per_mib();
  return static_cast<int>((mib + 7) / 8 * 8);
}

int first_undo_file_mib() {
  if (undo_space_num < 1 || !undo_spaces[0]->files) return 0;
  return static_cast<int>(undo_spaces[0]->files->size / kMiB);
}

// Sizes every undo space (not the undo system space) to mib MiB; false when
// one did not reach that size or its resize raised an error of level 3 or
// below. Errors of higher levels pass on.
bool size_undo_spaces(int mib) {
  for (int i = 0; i < undo_space_num; i++) {
    Tablespace *t = undo_spaces[i];
    if (!t || t->id == undo_sys_id) continue;
    try {
      if (!trunc_undo_space(t, mib)) return false;
    } catch (const ZPEx &e) {
      if (e.level > ZP_ERROR) throw;
      return false;
    }
  }
  return true;
}

// Sizes back after a failed resize; errors of this step are ignored (the
// spaces are then at least as large as the unit table describes).
void size_undo_spaces_back(int mib) {
  try {
    size_undo_spaces(mib);
  } catch (const ZPEx &) {
  }
}

}  // namespace

int undo_heads_per_blk() { return (g_blk_size - UNDO_REC_OFF) / 32; }
int undo_units_per_blk() { return (g_blk_size - UNDO_REC_OFF) / 16; }

// Contract: formats the head table (every head free, the free list going
// down the blocks slot position by slot position, so that consecutive heads
// lie in different blocks) and the unit table for def_undo_space_size MiB per
// undo space, and sizes the spaces. No redo: the caller flushes the buffers.
// Block 0, which holds both list headers, is written and synced before any
// other block is formatted: the write-back may put any of the new blocks
// into the file before the caller's flush, and a kill in between must not
// leave the old used list leading into new blocks, whose free-list links
// can lead back to it (a walk of the used list that never ends).
void init_undo_spaces() {
  if (!undo_sys_space) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, 0);
  pthread_mutex_init(&undo_append_mutex, nullptr);
  int N = undo_space_num > 0 ? undo_space_num : 1;
  undo_unit_num = static_cast<int32_t>(static_cast<int64_t>(def_undo_space_size) * blks_per_mib() * N);
  trunc_undo_space(undo_sys_space, sys_space_mib(undo_unit_num));

  int H = undo_heads_per_blk();
  for (int b = 0; b < UNDO_UNIT_OFF; b++) {
    Buffer *buf = lock_space_buff(undo_sys_id, b, BUF_X, BUF_NEW_BLK);
    if (!buf) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, b);
    for (int s = 0; s < H; s++) {
      int32_t next;
      if (b == 0)
        next = s == kFreeHdr ? 2 : s < 2 ? 0 : H + s - 2;
      else if (b < UNDO_UNIT_OFF - 1)
        next = (b + 1) * H + s;
      else
        next = s < H - 3 ? s + 3 : s < H - 1 ? H + s + 1 : 0;
      char *p = buf->data + UNDO_REC_OFF + 32 * s;
      std::memset(p, 0, 32);
      put_i32(p + 24, next);
    }
    unlock_buff(buf, kKeep, false);
    if (b == 0 && !(flush_store_buffs(undo_sys_id, 0, 1) && sync_space_files(undo_sys_id)))
      zp_raise(ZP_SYSEX, ERR_CRE_FILE);
  }

  int was = first_undo_file_mib();
  if (!size_undo_spaces(def_undo_space_size)) size_undo_spaces_back(was);
  format_units(0, undo_unit_num, nullptr, 0);
  undo_log_ok = true;
}

// Contract: under undo_append_mutex, grows every undo space by
// def_file_step_size MiB and appends the new units to the free list; returns
// at once when another thread has grown them meanwhile. On failure every
// space is back at its size, the unit table unchanged, and error 826 raised.
int append_undo_spaces() {
  MutexGuard grow(&undo_append_mutex);
  SysBlks s;
  if (first_free_unit(s) > 0) return 0;
  int d = first_undo_file_mib();
  int N = undo_space_num > 0 ? undo_space_num : 1;
  int64_t T = static_cast<int64_t>(blks_per_mib()) * (def_file_step_size + d) * N;
  if (T <= undo_unit_num || T > 0x7FFFFFFF) zp_raise(3, ERR_UNDO_GROW);
  int mib = sys_space_mib(T);
  DataFile *f = undo_sys_space->files;
  if (!f) zp_raise(3, ERR_UNDO_GROW);
  if (f->size < static_cast<int64_t>(mib) * kMiB) {
    bool ok;
    try {
      ok = trunc_undo_space(undo_sys_space, mib);
    } catch (const ZPEx &e) {
      if (e.level > ZP_ERROR) throw;
      ok = false;
    }
    if (!ok) zp_raise(3, ERR_UNDO_GROW);
  }
  if (!size_undo_spaces(def_file_step_size + d)) {
    size_undo_spaces_back(d);
    zp_raise(3, ERR_UNDO_GROW);
  }
  XAppendUndoUnit r{};
  r.h.type = XT_APPEND_UNDO_UNIT;
  r.old_num = undo_unit_num;
  r.new_num = static_cast<int32_t>(T);
  uint64_t pos = reg_table_redo(&r, sizeof r);
  int old = undo_unit_num;
  format_units(old, static_cast<int>(T), &s, pos);
  set_first_free_unit(s, old);
  s.logged(pos);
  undo_unit_num = static_cast<int32_t>(T);
  return 1;
}

// Contract: waits for the boot formatting; takes the first free unit, gives
// it link and returns it. When none is left, the finished undo past its
// delay that waits only for the oldest snapshots is freed first; the spaces
// grow only when there is none: a long reader does not make them grow, it
// loses older versions instead.
int alloc_undo_unit(int link, UndoUnit *out) {
  while (!undo_log_ok) usleep(10000);
  for (;;) {
    SysBlks s;
    int n = first_free_unit(s);
    if (n <= 0) {
      s.release();
      // One writer at a time gives up held undo or grows the spaces: a
      // writer that finds the free list empty while another is still
      // freeing the entries it took waits for those units instead of
      // growing the spaces.
      MutexGuard shortage(&undo_short_mutex);
      SysBlks again;
      if (first_free_unit(again) > 0) continue;
      again.release();
      if (free_held_undo() == 0) append_undo_spaces();
      continue;
    }
    UndoUnit u = get_unit(s, n);
    XAllocUndoUnit r{};
    r.h.type = XT_ALLOC_UNDO_UNIT;
    r.unit = n;
    r.new_free = u.link;
    r.link = link;
    uint64_t pos = reg_table_redo(&r, sizeof r);
    set_first_free_unit(s, u.link);
    u.link = link;
    put_unit(s, n, u);
    s.logged(pos);
    crash_point(CP_UNDO_GROW);
    if (out) *out = u;
    return n;
  }
}

void load_undo_unit(int n, UndoUnit &out) {
  SysBlks s;
  s.get(unit_blk(n), BUF_S);
  out = get_unit(s, n);
}

namespace {

// The free of unit n with the blocks of s (block UNDO_UNIT_OFF first).
int free_unit_in(SysBlks &s, int n, bool clean) {
  int32_t head = first_free_unit(s);
  UndoUnit u = get_unit(s, n);
  XFreeUndoUnit r{};
  r.h.type = XT_FREE_UNDO_UNIT;
  r.unit = n;
  r.old_free = head;
  uint64_t pos = reg_table_redo(&r, sizeof r);
  int32_t link = u.link;
  u.link = head;
  put_unit(s, n, u);
  set_first_free_unit(s, n);
  if (clean && u.space_id > 0) clr_buff_dirty(u.space_id, u.blk_sn);
  s.logged(pos);
  return link;
}

// Frees of one run between two hand-overs of block UNDO_UNIT_OFF.
constexpr int kFreeRunMax = 32;

}  // namespace

int free_undo_unit(int n, bool clean) {
  SysBlks s;
  return free_unit_in(s, n, clean);
}

// Contract: frees unit n exactly as free_undo_unit (the same record, the
// same list), but block UNDO_UNIT_OFF, which serialises the free list, stays
// locked from the run's first free to end_free_undo_run, so that freeing
// the units of many finished logs hands that block over once per run
// instead of once per unit. After kFreeRunMax frees the block is released
// and taken again, letting the waiting allocations in. An error releases
// every block of the run before it passes on (the run is then ended).
int run_free_undo_unit(UndoFreeRun &r, int n, bool clean) {
  if (r.hdr && r.freed >= kFreeRunMax) end_free_undo_run(r);
  if (!r.hdr) {
    r.hdr = lock_space_buff(undo_sys_id, UNDO_UNIT_OFF, BUF_X, 0);
    if (!r.hdr) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, UNDO_UNIT_OFF);
    r.freed = 0;
  }
  try {
    SysBlks s;
    s.lend(UNDO_UNIT_OFF, r.hdr);
    int link = free_unit_in(s, n, clean);
    r.freed++;
    return link;
  } catch (...) {
    end_free_undo_run(r);
    throw;
  }
}

void end_free_undo_run(UndoFreeRun &r) {
  if (r.hdr) unlock_buff(r.hdr, kKeep, false);
  r.hdr = nullptr;
  r.freed = 0;
}

int trunc_undo_unit(int n) {
  SysBlks s;
  UndoUnit u = get_unit(s, n);
  XTruncUndoUnit r{};
  r.h.type = XT_TRUNC_UNDO_UNIT;
  r.unit = n;
  r.space_id = u.space_id;
  r.blk_sn = u.blk_sn;
  uint64_t pos = reg_table_redo(&r, sizeof r);
  int32_t link = u.link;
  u.link = 0;
  put_unit(s, n, u);
  s.logged(pos);
  return link;
}

// Contract: takes the first free head, fills it and makes it the first used
// head. Error 24 (nothing changed) when no head is free.
int alloc_undo_head(uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int unit) {
  SysBlks s;
  s.get(0);
  int n = head_next(s, kFreeHdr);
  int f = head_next(s, kUsedHdr);
  if (n <= 0) zp_raise(3, ERR_UNDO_HEAD_FULL);
  int next = head_next(s, n);
  XAllocUndoHead r{};
  r.h.type = XT_ALLOC_UNDO_HEAD;
  r.trans_id = trans_id;
  r.root_trans_id = root_trans_id;
  r.root_node = root_node;
  r.head = n;
  r.new_free = next;
  r.old_used = f;
  r.unit = unit;
  uint64_t pos = reg_table_redo(&r, sizeof r);
  set_head_next(s, kFreeHdr, next);
  UndoHead h{trans_id, root_trans_id, root_node, 0, 0, f, unit};
  put_head(s, n, h);
  set_head_next(s, kUsedHdr, n);
  if (f != 0) set_head_prev(s, f, n);
  s.logged(pos);
  return n;
}

void load_undo_head(int n, UndoHead *out) {
  SysBlks s;
  s.get(head_blk(n), BUF_S);
  *out = get_head(s, n);
}

void free_undo_head(int n) {
  SysBlks s;
  s.get(0);
  UndoHead h = get_head(s, n);
  int free_head = head_next(s, kFreeHdr);
  XFreeUndoHead r{};
  r.h.type = XT_FREE_UNDO_HEAD;
  r.head = n;
  r.prev = h.prev;
  r.next = h.next;
  r.old_free = free_head;
  uint64_t pos = reg_table_redo(&r, sizeof r);
  set_head_next(s, h.prev != 0 ? h.prev : kUsedHdr, h.next);
  if (h.next != 0) set_head_prev(s, h.next, h.prev);
  h.prev = 0;
  h.trans_id = 0;
  h.unit = 0;
  h.next = free_head;
  put_head(s, n, h);
  set_head_next(s, kFreeHdr, n);
  s.logged(pos);
}

void set_undo_head(int n, uint64_t trans_id, uint16_t root_node, uint64_t root_trans_id, int unit) {
  SysBlks s;
  UndoHead h = get_head(s, n);
  h.trans_id = trans_id;
  h.root_node = root_node;
  h.root_trans_id = root_trans_id;
  h.unit = unit;
  XSetUndoHead r{};
  r.h.type = XT_SET_UNDO_HEAD;
  r.head = n;
  std::memcpy(reinterpret_cast<char *>(&r) + offsetof(XSetUndoHead, rec), &h, sizeof h);
  uint64_t pos = reg_table_redo(&r, sizeof r);
  put_head(s, n, h);
  s.logged(pos);
}

void reset_undo_head(int n) {
  SysBlks s;
  UndoHead h = get_head(s, n);
  h.trans_id = 0;
  h.root_trans_id = 0;
  h.root_node = 0;
  XResetUndoHead r{};
  r.h.type = XT_RESET_UNDO_HEAD;
  r.head = n;
  uint64_t pos = reg_table_redo(&r, sizeof r);
  put_head(s, n, h);
  s.logged(pos);
}

int first_used_undo_head() {
  SysBlks s;
  s.get(0, BUF_S);
  return head_next(s, kUsedHdr);
}
void check_used_undo_walk(int h, int *steps) {
  const int total = UNDO_UNIT_OFF * undo_heads_per_blk();
  if (h < 2 || h >= total || ++*steps > total - 2)
    zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, undo_sys_id, h >= 0 && h < total ? head_blk(h) : 0);
}
int first_free_undo_head() {
  SysBlks s;
  s.get(0, BUF_S);
  return head_next(s, kFreeHdr);
}
int first_free_undo_unit() {
  SysBlks s;
  s.get(UNDO_UNIT_OFF, BUF_S);
  return first_free_unit(s);
}

// ---- replay -------------------------------------------------------------------------
namespace {
// Zeroes the undo block header of a unit's block (a block handed to a new
// log or cut off its chain).
void zero_undo_blk_head(int space_id, int blk_sn) {
  if (space_id == 0) return;
  Buffer *b = lock_space_buff(space_id, blk_sn, BUF_X, 0);
  if (!b) return;
  std::memset(b->data, 0, 40);
  unlock_buff(b, kKeep, false);
}
}  // namespace

int redo_alloc_undo_head(const XAllocUndoHead *r) {
  SysBlks s;
  s.get(0);
  set_head_next(s, kFreeHdr, r->new_free);
  set_head_next(s, kUsedHdr, r->head);
  UndoHead h{r->trans_id, r->root_trans_id, r->root_node, 0, 0, r->old_used, r->unit};
  put_head(s, r->head, h);
  if (r->old_used != 0) set_head_prev(s, r->old_used, r->head);
  return 1;
}

int redo_free_undo_head(const XFreeUndoHead *r) {
  SysBlks s;
  s.get(0);
  set_head_next(s, kFreeHdr, r->head);
  UndoHead h = get_head(s, r->head);
  h.next = r->old_free;
  h.prev = 0;
  h.trans_id = 0;
  h.unit = 0;
  put_head(s, r->head, h);
  set_head_next(s, r->prev != 0 ? r->prev : kUsedHdr, r->next);
  if (r->next != 0) set_head_prev(s, r->next, r->prev);
  return 1;
}

int redo_set_undo_head(const XSetUndoHead *r) {
  SysBlks s;
  UndoHead h;  // the record's copy lies at a 4-byte boundary
  std::memcpy(&h, reinterpret_cast<const char *>(r) + offsetof(XSetUndoHead, rec), sizeof h);
  put_head(s, r->head, h);
  return 1;
}

int redo_reset_undo_head(const XResetUndoHead *r) {
  UndoUnit u{};
  {
    SysBlks s;
    UndoHead h = get_head(s, r->head);
    h.trans_id = 0;
    h.root_trans_id = 0;
    h.root_node = 0;
    put_head(s, r->head, h);
    s.release();
    if (h.unit > 0) u = get_unit(s, h.unit);
  }
  zero_undo_blk_head(u.space_id, u.blk_sn);
  return 1;
}

// Contract: replays a growth of the unit table. The undo spaces and the
// undo system space are first grown (never shrunk) to hold new_num units, as
// the growth itself sized them: a home whose undo files are smaller than the
// stream's (a system restore into another home; a backup holds no undo
// spaces) would otherwise get units whose blocks lie past the files' ends,
// and no write of them could succeed. 0 when a space cannot grow.
int redo_append_unit(const XAppendUndoUnit *r) {
  const int64_t N = undo_space_num > 0 ? undo_space_num : 1;
  const int64_t per_space = (static_cast<int64_t>(r->new_num) + N - 1) / N;
  const int mib = static_cast<int>((per_space + blks_per_mib() - 1) / blks_per_mib());
  const int sys_mib = sys_space_mib(r->new_num);
  try {
    for (int i = 0; i < undo_space_num; i++) {
      Tablespace *t = undo_spaces[i];
      if (!t || t->id == undo_sys_id || !t->files) continue;
      if (t->files->size < static_cast<int64_t>(mib) * kMiB && !trunc_undo_space(t, mib)) return 0;
    }
    DataFile *f = undo_sys_space ? undo_sys_space->files : nullptr;
    if (f && f->size < static_cast<int64_t>(sys_mib) * kMiB && !trunc_undo_space(undo_sys_space, sys_mib)) return 0;
  } catch (const ZPEx &e) {
    if (e.level > ZP_ERROR) throw;
    return 0;
  }
  SysBlks s;
  s.get(UNDO_UNIT_OFF);
  format_units(r->old_num, r->new_num, &s, 0);
  set_first_free_unit(s, r->old_num);
  undo_unit_num = r->new_num;
  return 1;
}

int redo_alloc_undo_unit(const XAllocUndoUnit *r) {
  SysBlks s;
  set_first_free_unit(s, r->new_free);
  UndoUnit u = get_unit(s, r->unit);
  u.link = r->link;
  put_unit(s, r->unit, u);
  return 1;
}

int redo_free_undo_unit(const XFreeUndoUnit *r) {
  SysBlks s;
  UndoUnit u = get_unit(s, r->unit);
  u.link = r->old_free;
  put_unit(s, r->unit, u);
  set_first_free_unit(s, r->unit);
  return 1;
}

int redo_trunc_undo_unit(const XTruncUndoUnit *r) {
  {
    SysBlks s;
    UndoUnit u = get_unit(s, r->unit);
    u.space_id = r->space_id;
    u.blk_sn = r->blk_sn;
    u.link = 0;
    put_unit(s, r->unit, u);
  }
  zero_undo_blk_head(r->space_id, r->blk_sn);
  return 1;
}
