// Sequence rows: see heap_seq.h.
#include "storage/heap_seq.h"

#include <cstring>
#include <limits>

#include "frame/error.h"
#include "frame/guard.h"
#include "storage/buffer.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/heap_sync_iface.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "txn/xlog.h"

namespace {

constexpr int kMajor = 1;

// The sequence row at slot of the held block, checked to be a plain row
// whose columns have the widths of a SYS_SEQUENCES row; false when the slot
// is empty or its row deleted (a DROP SEQUENCE took it while the caller's
// record still named it); anything else is a damaged row (14, level 7),
// never written over.
struct SeqRow {
  char *row = nullptr;
  int off[12] = {};

  [[nodiscard]] bool locate(char *blk, int slot) {
    if (!blk_slot_has_row(blk, slot)) return false;
    row = blk_slot_ptr(blk, slot);
    if (row_flags(row) & ROW_DELETED) return false;
    if (row_flags(row) & (ROW_CONTINUED | ROW_COMPRESSED)) bad();
    const struct {
      int col, width;
    } want[] = {{SEQ_COL_IS_CYCLE, 1}, {SEQ_COL_CACHE_VAL, 4}, {SEQ_COL_CURR_VAL, 8},
                {SEQ_COL_MAX_VAL, 8},  {SEQ_COL_MIN_VAL, 8},   {SEQ_COL_STEP_VAL, 8}};
    for (const auto &w : want) {
      int len = 0;
      if (!heap_col_place(row, w.col, off[w.col], len) || len != w.width) bad();
    }
    return true;
  }
  [[noreturn]] static void bad() { zp_raise(7, ERR_TUP_DATA); }

  template <class T>
  T get(int col) const {
    T v;
    std::memcpy(&v, row + off[col], sizeof v);
    return v;
  }
  void put(int col, int64_t v) { std::memcpy(row + off[col], &v, sizeof v); }
};

// Steps common to both changes: the store must exist (847, level 7) and be
// the major copy (1132); no store lock is taken.
bool seq_store_ready(Store *s) {
  if (s == nullptr) zp_raise(7, ERR_STORE_SWITCHING);
  heap_redo_barrier();
  return store_state(s) == kMajor;
}

// Under the store's change mutex: ships the new (current, minimum) pair
// (a refused shipment changes nothing), writes it into the row, raises the
// change number into the block and logs it.
uint64_t seq_write(Store *s, Buffer *b, SeqRow &r, int blk, int slot, int64_t curr, int64_t min) {
  MutexGuard g(store_chg_mutex(s));
  sync_heap_seq_val(s, blk, slot, curr, min);
  r.put(SEQ_COL_CURR_VAL, curr);
  r.put(SEQ_COL_MIN_VAL, min);
  uint64_t chg = store_next_chg(s, b->data);
  if (store_unlogged(s)) return 0;
  uint64_t pos = xlog_reg_seq_val(chg, s->sto_no, blk, slot, curr, min);
  xlog_set_buff_pos(b, pos);
  return pos;
}

}  // namespace

// Contract: the reservation moves the current value by cache x step (the
// cache count widened with its sign). With cycling a result outside
// [min, max] restarts at min (ascending) or max (descending); step 0 keeps
// the value. Without cycling there is no bound test: the next reservation
// finds the value out of range. A result that does not fit 64 bits is never
// wrapped: it lies past the limit in the direction of the step, so with
// cycling it restarts, and without cycling a value outside [min, max] is
// stored instead (max + 1 going up, min - 1 going down, the other when
// that one does not fit) for the next call to find. When [min, max] holds
// every 64-bit value no such value exists: the reservation is refused as
// exhausted (1204) rather than hand out a value twice.
int seq_next_curr(int64_t curr, int32_t cache, int64_t step, int64_t min, int64_t max, bool cycle, int64_t &next) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t delta = 0;
  bool overflow = __builtin_mul_overflow(static_cast<int64_t>(cache), step, &delta) ||
                  __builtin_add_overflow(curr, delta, &next);
  if (cycle) {
    if (step == 0) {
      next = curr;
    } else if (overflow || next < min || next > max) {
      next = step > 0 ? min : max;
    }
    return 0;
  }
  if (!overflow) return 0;
  // Past the limit the step heads for, else past the other one.
  bool up = (cache > 0) == (step > 0);
  if (up ? max < kMax : min == kMin) {
    if (max == kMax) return SEQ_EXHAUSTED;
    next = max + 1;
  } else {
    if (min == kMin) return SEQ_EXHAUSTED;
    next = min - 1;
  }
  return 0;
}

int alloc_seq_cache(Store *s, short blk, short slot, long long &first, uint64_t *redo_pos, SeqRowAttr *attr) {
  if (!seq_store_ready(s)) return HEAP_NOT_MAJOR;
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  SeqRow r;
  if (!r.locate(b.data(), slot)) return SEQ_DROPPED;
  bool cycle = r.get<uint8_t>(SEQ_COL_IS_CYCLE) == 1;
  int32_t cache = r.get<int32_t>(SEQ_COL_CACHE_VAL);
  int64_t curr = r.get<int64_t>(SEQ_COL_CURR_VAL);
  int64_t max = r.get<int64_t>(SEQ_COL_MAX_VAL);
  int64_t min = r.get<int64_t>(SEQ_COL_MIN_VAL);
  int64_t step = r.get<int64_t>(SEQ_COL_STEP_VAL);
  if (!cycle && (curr > max || curr < min)) return SEQ_EXHAUSTED;
  int64_t next = 0;
  if (seq_next_curr(curr, cache, step, min, max, cycle, next) != 0) return SEQ_EXHAUSTED;
  uint64_t pos = seq_write(s, b.get(), r, blk, slot, next, min);
  if (redo_pos != nullptr) *redo_pos = pos;
  if (attr != nullptr) *attr = SeqRowAttr{step, min, max, cache, cycle};
  first = curr;
  return HEAP_OK;
}

int reset_seq_curval(Store *s, short blk, short slot, long long value) {
  if (!seq_store_ready(s)) return HEAP_NOT_MAJOR;
  BlkHold b(lock_store_blk(s, blk, BUF_X));
  SeqRow r;
  if (!r.locate(b.data(), slot)) return SEQ_DROPPED;
  seq_write(s, b.get(), r, blk, slot, value, value);
  return HEAP_OK;
}
