// The sampling scan: see uasrcscan.h.
#include "executor/uasrcscan.h"

#include <cstdlib>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/ctlfile.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "txn/transctl.h"

namespace {
// A directory entry with either bit set holds no row of its own (deleted,
// or a continuation piece of a chained row).
constexpr uint32_t UASRC_NO_ROW_BITS = 0x80008000u;
}  // namespace

namespace {

// How many slots ahead of the one examined the row's header is asked for:
// every slot's header is read (its writer and deleted flag), and a block
// of the pool is seldom in the processor's cache.
constexpr int UASRC_AHEAD = 16;

// Asks for the header of the row in slot i of block blk (writer and flags);
// a slot without a row of its own asks for nothing. Inlined always: a
// function of nothing but loads and prefetches counts as pure to the
// compiler, which then drops every call to it.
[[gnu::always_inline]] inline void uasrc_prefetch_row(const char *blk, int i) {
  const uint32_t entry = blk_slot(blk, i);
  if (entry & UASRC_NO_ROW_BITS) return;
  const char *row = blk + (entry & 0x7FFF);
  __builtin_prefetch(row + ROW_OFF_WRITER);
  __builtin_prefetch(row + ROW_OFF_FLAGS);
}

// Asks for the first three lines of the row in slot i of blk, where a
// taken row's columns are read.
[[gnu::always_inline]] inline void uasrc_prefetch_body(const char *blk, int i, int n) {
  if (i >= n) return;
  const uint32_t entry = blk_slot(blk, i);
  if (entry & UASRC_NO_ROW_BITS) return;
  const char *row = blk + (entry & 0x7FFF);
  __builtin_prefetch(row);
  __builtin_prefetch(row + 64);
  __builtin_prefetch(row + 128);
}

}  // namespace

UASrcScan::UASrcScan(Eval **columns, int n, int interval_, int mode_)
    : UScan(TAG_UASRC_SCAN, columns, n, nullptr, false, true, static_cast<int32_t>(sizeof(UASrcState))),
      interval(interval_ < 1 ? 1 : interval_),
      mode(mode_) {}

// Contract: frees what an earlier use left, zeroes the state, allocates the
// value cells and builds the skip pattern 0, 1, ..., I-1, I-1, I, ..., 2I-2
// (mean I - 1: one unit in I is taken).
void UASrcScan::init(char *ws) {
  UASrcState *s = ast(ws);
  if (s->targets || s->pattern) clean(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(UASrcState));
  s->targets = values_alloc(target_num);
  s->mode = mode;
  s->pat_len = 2 * interval;
  s->pattern = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(s->pat_len)));
  for (int j = 0; j < s->pat_len; j++) s->pattern[j] = j < interval ? j : j - 1;
}

void UASrcScan::clean(char *ws) {
  UASrcState *s = ast(ws);
  values_free(s->targets, target_num);
  if (s->pattern) mc_free(s->pattern);
  s->pattern = nullptr;
  mc_free(s->ahead_buf);
  s->ahead_buf = nullptr;
}

// Contract: a random start in the pattern; 847 at level 3 when the state
// names another node, 847 at level 7 when the store is not here; the
// extent is the store's last used block now; a store of at most 1999 rows
// is read in row mode whatever the operator's mode.
bool UASrcScan::begin(char *ws) {
  UASrcState *s = ast(ws);
  s->mode = mode;
  s->done = 0;
  s->pat_idx = rand() % s->pat_len;
  s->skip = 0;
  if (s->node != my_node_id) zp_raise(3, ERR_STORE_SWITCHING);
  release(s);
  s->image = IMG_NONE;
  s->store = get_store(s->store_no);
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  s->gsto_no = s->store->gsto_no;
  s->last_blk = s->store->hot_blk;
  s->cur_blk = -1;
  s->cur_slot = -1;
  s->ahead_end = 0;
  uint64_t h = min_act_trans_id.load(std::memory_order_acquire);
  s->horizon = h != 0 ? h : static_cast<uint64_t>(g_ctl_var.TRANS_ID);
  if (s->store->row_num <= ROW_MODE_ROWS) s->mode = 1;
  return true;
}

bool UASrcScan::next(char *ws) { return ast(ws)->mode == 1 ? next_row_mode(ws) : next_blk_mode(ws); }

// One step of the skip pattern: the unit is taken when the counter has
// reached the pattern's entry.
bool UASrcScan::take_unit(UASrcState *s) const {
  if (s->skip >= s->pattern[s->pat_idx]) {
    s->pat_idx = s->pat_idx + 1 == s->pat_len ? 0 : s->pat_idx + 1;
    s->skip = 0;
    return true;
  }
  s->skip++;
  return false;
}

// Contract (one slot of the held block): no row, or a deleted row whose
// writer is below the horizon, is passed over; otherwise the row is one
// unit of the pattern. A taken row is made whole (chained rows joined into
// the row copy, compressed bodies expanded), published as the thread's
// current row and its column expressions computed; the block stays held.
// The pattern is applied before joining or expanding, so rows passed over
// cost no copy.
bool UASrcScan::examine_slot(char *ws) {
  UASrcState *s = ast(ws);
  char *blk = s->held->data;
  uint32_t entry = blk_slot(blk, s->cur_slot);
  if (entry & UASRC_NO_ROW_BITS) return false;
  char *row = blk + (entry & 0x7FFF);
  s->version = row_writer(row);
  if ((row_flags(row) & ROW_DELETED) && s->version < s->horizon) return false;
  if (!take_unit(s)) return false;
  // The pattern now names the next units taken: when no slot before them
  // is passed without a row, the row after next lies 1 + p[i] + 1 + p[i + 1]
  // slots on; its columns are asked for now, two taken rows ahead.
  {
    const int i2 = s->pat_idx + 1 == s->pat_len ? 0 : s->pat_idx + 1;
    uasrc_prefetch_body(blk, s->cur_slot + 2 + s->pattern[s->pat_idx] + s->pattern[i2], blk_tup_num(blk));
  }
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  if (row_flags(row) & ROW_CONTINUED) copy_after(s);
  publish(s, s->cur);
  set_body(s);
  for (int i = 0; i < target_num; i++) {
    var_set_null(&s->targets[i]);
    compute_expr(targets[i], &s->targets[i], ws);
  }
  return true;
}

// Contract: asks for the hash bucket and group mutex of the block the walk
// is likely to lock after the current one (a block of n slots): the next
// block in row mode; in block mode the one the pattern chooses when every
// slot is a unit (a hint only: slots without a row do not step the
// pattern, so the guess may be wrong and then costs a missed prefetch).
void UASrcScan::ask_next_blk(UASrcState *s, int n) const {
  int next = s->cur_blk + 1;
  if (s->mode != 1) {
    int idx = s->pat_idx, skip = s->skip;
    for (int i = 0; i < n; i++) {
      if (skip >= s->pattern[idx]) {
        idx = idx + 1 == s->pat_len ? 0 : idx + 1;
        skip = 0;
      } else {
        skip++;
      }
    }
    next += s->pattern[idx] > skip ? s->pattern[idx] - skip : 0;
  }
  if (next <= s->last_blk) prefetch_space_buff(s->store->space_id, store_blk_sn(s->store, next));
}

// The rows of the held block after the current slot; at the block's end
// the block is released and false returned. A stop of the work
// (loop_abort_due, counted per slot: most slots are passed over) releases
// the block and raises 1 at level 4.
bool UASrcScan::sample_blk_rows(char *ws) {
  UASrcState *s = ast(ws);
  for (;;) {
    if (loop_abort_due()) {
      release(s);
      zp_raise(4, ERR_ABORT);
    }
    s->cur_slot++;
    const char *blk = s->held->data;
    const int n = blk_tup_num(blk);
    if (s->cur_slot >= n) {
      release(s);
      return false;
    }
    if (s->cur_slot == 0) {
      for (int i = 1; i < UASRC_AHEAD && i < n; i++) uasrc_prefetch_row(blk, i);
      // The first row the pattern takes in this block (when every slot
      // holds one); the ones after are asked for as rows are taken.
      uasrc_prefetch_body(blk, s->pattern[s->pat_idx] > s->skip ? s->pattern[s->pat_idx] - s->skip : 0, n);
      ask_next_blk(s, n);
    }
    if (s->cur_slot + UASRC_AHEAD < n) uasrc_prefetch_row(blk, s->cur_slot + UASRC_AHEAD);
    if (examine_slot(ws)) return true;
  }
}

bool UASrcScan::end(UASrcState *s) {
  release(s);
  s->cur = nullptr;
  s->image = IMG_NONE;
  clear_targets(s);
  s->done = 1;
  return false;
}

// Contract: every block up to the last block at begin, every row through
// the pattern. After pause the held block is read again and the walk goes
// on after the current slot. A block the pool does not hold, past the last
// run read ahead, starts a run of the store's next blocks in one read
// (lock_run_blk), so such a walk costs a read per run, not per block.
bool UASrcScan::next_row_mode(char *ws) {
  UASrcState *s = ast(ws);
  if (s->done) return false;
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  if (s->cur_blk < 0) {
    if (s->last_blk < 0) return end(s);
    s->cur_blk = 0;
    s->cur_slot = -1;
  }
  if (s->cur_blk > s->last_blk) return end(s);
  if (!s->held) lock_run_blk(s);
  for (;;) {
    if (sample_blk_rows(ws)) return true;
    s->cur_blk++;
    if (s->cur_blk > s->last_blk) return end(s);
    lock_run_blk(s);
    s->cur_slot = -1;
  }
}

// Contract: as row mode, but the next block is chosen through the pattern
// first (blocks passed over are never read); the rows of a chosen block
// then go on through the same pattern.
bool UASrcScan::next_blk_mode(char *ws) {
  UASrcState *s = ast(ws);
  if (s->done) return false;
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  auto choose_blk = [&](int cand) -> bool {
    if (cand > s->last_blk) return false;
    while (s->skip < s->pattern[s->pat_idx]) {
      s->skip++;
      if (++cand > s->last_blk) return false;
    }
    s->pat_idx = s->pat_idx + 1 == s->pat_len ? 0 : s->pat_idx + 1;
    s->skip = 0;
    s->cur_blk = static_cast<int16_t>(cand);
    s->cur_slot = -1;
    lock_blk(s, cand);
    return true;
  };
  if (s->cur_blk < 0) {
    if (s->last_blk < 0 || !choose_blk(0)) return end(s);
  } else if (s->cur_blk > s->last_blk) {
    return end(s);
  } else if (!s->held) {
    lock_blk(s, s->cur_blk);
  }
  for (;;) {
    if (sample_blk_rows(ws)) return true;
    if (!choose_blk(s->cur_blk + 1)) return end(s);
  }
}

void UASrcScan::stop(char *ws) {
  UASrcState *s = ast(ws);
  stop_local(s);
  s->store = nullptr;
}
