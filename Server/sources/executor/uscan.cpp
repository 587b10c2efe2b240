// Storage-side scans: see uscan.h.
#include "executor/uscan.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "executor/expr_eval.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/heap_read.h"
#include "storage/iot_image.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

int uidx_retry_ms = 100;

namespace {
// Rows of the error table without a name of their own.
constexpr int ERR_BI_LOST = 565;       // the reader's version is no longer in the undo log
constexpr int ERR_STORE_MIGRATED = 1148;  // the store moved; the transaction is to start again
}  // namespace

namespace {

constexpr int KEEP_PRIO = 2;
constexpr int ISO_READ_COMMITTED = 1;

int iso_level() {
  TransCtl *c = curr_thd()->curr_trans;
  return c ? c->iso_level : ISO_READ_COMMITTED;
}

bool store_is_major(const Store *s) { return (s->flag1 & 0x60) == 0x20; }

// Brings the cache lines of a block image a scan is about to walk into the
// cache (its header is loaded): the slot directory, as every row's look-up
// starts there, then the rows; the free space between rows and slots is
// left out. The lines are read in one loop of independent loads rather
// than only asked for: with requests alone each row still waited for its
// lines when the walk reached it, while loads that miss together are served
// together.
void prefetch_image(const char *p) {
  const int slots = std::max(g_blk_size - 4 * blk_tup_num(p), 0);
  int rows_end = blk_data_end(p);
  if (rows_end < 0 || rows_end > slots) rows_end = slots;  // a damaged header: every line
  unsigned sum = 0;
  for (int off = slots & ~63; off < g_blk_size; off += 64) sum += static_cast<unsigned char>(p[off]);
  for (int off = 64; off < rows_end; off += 64) sum += static_cast<unsigned char>(p[off]);
  asm volatile("" : : "r"(sum));  // the loads are wanted for their effect on the cache only
}

// Asks for the first four cache lines of the row two slots after slot: the
// block-wide request above is not enough to keep the rows in cache by the
// time the scan reaches them (each row still waited for its first line), a
// request a little ahead of the walk is. A slot without a row yields an
// address within 32 KiB of the block; a prefetch never faults.
inline void prefetch_row_ahead(char *p, int slot) {
  if (slot + 2 >= blk_tup_num(p)) return;
  const char *row = blk_slot_ptr(p, slot + 2);
  for (int off = 0; off < 256; off += 64) __builtin_prefetch(row + off);
}

// Asks for the next few lines of the image of the block after the current
// one (a share of its lines at each slot of the current block, so that the
// whole image is on its way by the time the walk enters it, without a burst
// of requests that would hold up the walk).
inline void prefetch_next_image(UScanState *s) {
  if (!s->next_img) return;
  const int end = std::min(s->next_off + s->next_step, g_blk_size);
  for (int off = s->next_off; off < end; off += 64) __builtin_prefetch(s->next_img + off);
  s->next_off = end;
  if (end >= g_blk_size) s->next_img = nullptr;
}

// Asks for the first two cache lines of the rows the next two positions of
// a fetch name when they lie in the held block. Sorted positions meet the
// rows of one block one after another (the rows of a key were mostly stored
// together), and without the request each of them waits for its first line
// when its header is read; asking one and two rows ahead lets that wait
// overlap the work on the current row. A slot without a row yields an
// address within 32 KiB of the block; a prefetch never faults.
inline void prefetch_fetch_ahead(UScanState *s, const XVector1K<LPos> &l, uint32_t sto, uint32_t blk) {
  char *p = s->held->data;
  const int lim = std::min(std::min(s->last, l.count - 1), s->cursor + 2);
  for (int i = s->cursor + 1; i <= lim; i++) {
    const LPos q = l[i];
    if (lpos_store(q) != sto || lpos_block(q) != blk) return;
    const int slot = static_cast<int>(lpos_slot(q));
    if (slot >= blk_tup_num(p)) return;
    const char *row = blk_slot_ptr(p, slot);
    __builtin_prefetch(row);
    __builtin_prefetch(row + 64);
  }
}

// The lines of the next block's image to ask for at each slot of the block
// whose image p is: its lines spread over the slots, at least one line.
inline int32_t next_image_step(const char *p) {
  const int slots = std::max(blk_tup_num(p), 1);
  const int lines = g_blk_size / 64;
  return 64 * std::max((lines + slots - 1) / slots, 1);
}

// The blocks of a batch asked for ahead of their locks by a position
// fetch, and the fewest positions of a run for which it asks at all (a
// look-up of a key or two gains nothing from it).
constexpr int kAskBlocks = 32;
constexpr int kAskMinRun = 4;

// Contract (UIdxScan, before it locks a new block at the cursor): the
// blocks of the next batch, from the cursor or the end of the batch before
// on, up to kAskBlocks distinct blocks of the current store within the
// slice, are asked for together (prefetch_space_buffs: buckets, headers,
// then each image's header line and the line of its position's slot
// entry, then the first line of the row that entry places), so that their
// misses are served together rather than one lock after another. The next
// batch is asked for when the walk reaches the middle of this one, or a
// store the batch stopped at. Reads only the list.
void ask_blocks(UScanState *s, const XVector1K<LPos> &l) {
  const int lim = std::min(s->last, l.count - 1);
  if (lim - s->first + 1 < kAskMinRun) {
    s->ask_mark = INT32_MAX;
    return;
  }
  const uint32_t sto = s->store->sto_no;
  int32_t sns[kAskBlocks], offs[kAskBlocks];
  int n = 0, prev = -1, mark = -1, i = std::max(s->ask_end, s->cursor);
  for (; i <= lim && n < kAskBlocks; i++) {
    const LPos q = l[i];
    if (lpos_store(q) != sto) break;
    const int b = static_cast<int>(lpos_block(q));
    if (b == prev) continue;
    prev = b;
    if (n == kAskBlocks / 2) mark = i;
    sns[n] = store_blk_sn(s->store, b);
    offs[n] = g_blk_size - 4 * (static_cast<int>(lpos_slot(q)) + 1);
    n++;
  }
  s->ask_end = i;
  s->ask_mark = mark >= 0 ? mark : i;
  prefetch_space_buffs(s->store->space_id, sns, offs, n, true);
}

}  // namespace

UScan::UScan(int32_t node_tag, Eval **cols, int n, Eval *filt, bool for_update, bool keep, int32_t state_size)
    : Scan(node_tag, state_size) {
  targets = cols;
  target_num = n;
  filter = filt;
  read_in_place = keep ? 1 : 0;
  lock_rows = for_update ? 1 : 0;
}

void UScan::init(char *ws) {
  UScanState *s = st(ws);
  if (s->targets || s->ahead_buf || s->row_cols) clean(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(UScanState));
  s->targets = values_alloc(target_num);
  exec_filter_order_open(filter, &s->order);
  if (target_num > USCAN_ROW_COLS_IN) {
    s->row_cols = static_cast<ExecRowCol *>(mc_alloc(curr_mem(), sizeof(ExecRowCol) * static_cast<size_t>(target_num)));
    s->row_plan = exec_row_plan(targets, target_num, s->row_cols) ? 1 : 0;
  } else if (target_num > 0) {
    s->row_plan = exec_row_plan(targets, target_num, s->row_cols_in) ? 1 : 0;
  }
}

void UScan::clean(char *ws) {
  UScanState *s = st(ws);
  values_free(s->targets, target_num);
  mc_free(s->ahead_buf);
  s->ahead_buf = nullptr;
  mc_free(s->row_cols);
  s->row_cols = nullptr;
  s->row_plan = 0;
}

// Contract: the current block is past the last run read ahead and not
// cached: the run of up to 1 MiB of the store's blocks from it (not past the
// extent fixed at begin) is loaded into the pool in one read; blocks already
// cached are passed over. A run of one block is left to the block's own read.
void UScan::read_ahead(UScanState *s) {
  const int32_t run = std::min<int32_t>(READ_AHEAD_MAX_BLKS, (1 << 20) / g_blk_size);
  int32_t n = std::min<int32_t>(run, s->last_blk + 1 - s->cur_blk);
  if (n < 2) return;
  s->ahead_end = s->cur_blk + run;
  if (!s->ahead_buf)
    s->ahead_buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
  read_ahead_space_buffs(s->store->space_id, store_blk_sn(s->store, s->cur_blk), n, s->ahead_buf);
}

// Contract: locks the current block shared. A block past the last run read
// ahead is first locked only if the pool holds it, so that one look-up both
// finds it cached (a cached block starts no run: a warm scan pays a single
// look-up per block) and locks it; a block not cached starts a run
// (read_ahead) and is then locked as any block. The next block's image is
// looked up first, so that its lines can be asked for while this block's
// rows are read (prefetch_next_image); that look-up leaves what the next
// block's own lock reads in cache, and the hash bucket and group mutex of
// the block after it are asked for now, for the look-up at the next block.
Buffer *UScan::lock_scan_blk(UScanState *s) {
  s->next_img = nullptr;
  s->next_off = 0;
  if (s->cur_blk + 1 < s->last_blk) prefetch_space_buff(s->store->space_id, store_blk_sn(s->store, s->cur_blk + 2));
  if (s->cur_blk < s->last_blk)
    s->next_img = cached_space_image(s->store->space_id, store_blk_sn(s->store, s->cur_blk + 1));
  return lock_run_blk(s);
}

Buffer *UScan::lock_run_blk(UScanState *s) {
  if (s->cur_blk >= s->ahead_end) {
    s->held = lock_cached_store_blk(s->store, s->cur_blk, BUF_S);
    if (s->held) {
      s->blk_locks++;
      return s->held;
    }
    read_ahead(s);
  }
  return lock_blk(s, s->cur_blk);
}

// Locks the current block shared again for a scan resumed inside it (a
// scan that locks its rows releases the block after each row): the next
// block's image looked up when the walk entered this block stays the one
// whose lines are asked for, so neither it nor the block after it is looked
// up again at every row. The block is locked as lock_scan_blk locks it,
// without starting a read-ahead run (the block was cached a row ago).
Buffer *UScan::relock_scan_blk(UScanState *s) {
  if (s->cur_blk >= s->ahead_end) {
    s->held = lock_cached_store_blk(s->store, s->cur_blk, BUF_S);
    if (s->held) {
      s->blk_locks++;
      return s->held;
    }
  }
  return lock_blk(s, s->cur_blk);
}

Buffer *UScan::lock_blk(UScanState *s, int blk) {
  // lock_store_blk reports a block it cannot take and raises 329 at level 7;
  // it writes the store's encryptor id into the block.
  s->held = lock_store_blk(s->store, blk, BUF_S);
  s->blk_locks++;
  return s->held;
}

void UScan::release(UScanState *s) {
  if (s->held) {
    Buffer *b = s->held;
    s->held = nullptr;
    unlock_buff(b, KEEP_PRIO, false);
  }
}

void UScan::clear_targets(UScanState *s) {
  for (int i = 0; i < target_num; i++) var_set_null(&s->targets[i]);
}

bool UScan::pass_filter(char *ws) {
  if (halt_flag != nullptr && halted()) return false;
  return !filter || filter_holds(ws);
}

bool UScan::filter_holds(char *ws) {
  if (compute_expr_fn == exec_compute_expr) return exec_filter_order_true(filter, &st(ws)->order, ws);
  ZPVar r{};
  compute_expr(filter, &r, ws);
  bool ok = !var_is_null(&r) && static_cast<int8_t>(var_data(&r)[0]) >= 1;
  if (r.buf || (r.flags2 & VAR2_OWNS_OBJ)) var_free(&r);  // a truth value rarely owns anything
  return ok;
}

void UScan::publish(UScanState *s, const char *row) {
  CurRow &cr = cur_row();
  cr.pos = make_row_pos(s->gsto_no, s->cur_blk, s->cur_slot);
  cr.rec_id = 0;
  cr.ver = row_writer(row);
  cr.rec_id = 0;
}

// Points the current-row body slot at the current image's body, expanding
// a compressed body first.
void UScan::set_body(UScanState *s) {
  auto *body = reinterpret_cast<SRow *>(s->cur + ROW_OFF_FLAGS);
  if (row_flags(s->cur) & ROW_COMPRESSED) {
    row_decompress(body, &s->expanded);
    cur_row().body = var_data(&s->expanded);
  } else {
    cur_row().body = reinterpret_cast<const char *>(body);
  }
}

// The after-image of the current slot into the row copy (image 3).
void UScan::copy_after(UScanState *s) {
  copy_ai_row(s->store, s->held, s->cur_slot, &s->copy);
  s->cur = const_cast<char *>(var_data(&s->copy));
  s->image = IMG_AFTER;
}

// Contract (the image a reader sees): a visible writer gives the stored row
// (none when deleted); read-latest treats an unseen writer of a live row as
// visible; an unseen writer with no older version, or a deleted row under
// read-latest, gives none; otherwise the version the reader sees from the
// undo log (image 2), none when there is no such version. An unreadable
// version at read committed falls back to the stored row when its writer is
// visible by now, else raises 565.
bool UScan::choose_image(UScanState *s) {
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  publish(s, row);
  bool deleted = (row_flags(row) & ROW_DELETED) != 0;
  const uint64_t writer = row_writer(row);
  bool visible = s->seen_set && writer == s->seen_writer;
  if (!visible) {
    visible = tx_model->is_visible_trans(writer);
    // A writer seen outside read-latest stays seen for the rest of the
    // scan: the statement's snapshot and the transactions active now only
    // ever let more writers be seen (one seen in a snapshot has ended by
    // any later view, and read-latest sees every writer that has ended).
    // One seen under read-latest alone may be unseen in the snapshot.
    if (visible && !trans_read_latest) {
      s->seen_writer = writer;
      s->seen_set = 1;
    }
  }
  if (!visible && read_newest && !deleted) visible = true;
  if (!visible) {
    if (row_undo_pos(row) == ROW_UNDO_NONE) return false;
    if (read_newest) return false;  // deleted, with an older version
    int r = copy_bi_row(s->store, s->held, s->cur_slot, &s->copy);
    if (r == 0) return false;
    if (r > 0) {
      s->image = IMG_BEFORE;
      s->cur = const_cast<char *>(var_data(&s->copy));
      // The version before an unseen delete is a live row.
      row_clr_flag(s->cur, ROW_DELETED);
      set_body(s);
      return true;
    }
    if (iso_level() == ISO_READ_COMMITTED && tx_model->is_visible_trans(row_writer(row)) && !deleted) {
      visible = true;
    } else {
      release(s);
      zp_raise(3, ERR_BI_LOST);
    }
  }
  if (deleted) return false;
  if (row_flags(row) & ROW_CONTINUED) copy_after(s);
  set_body(s);
  return true;
}

// Contract (row lock): the row lock is the holder's 24-bit id in bytes
// 14-16 plus the holder's transaction lock. A row the caller holds already
// is re-read in its newest image without converting the block lock.
// Otherwise the block goes exclusive; while another active transaction
// holds the row, the block is released, the holder's end awaited and the
// block locked again. A row changed meanwhile (or first seen through its
// before-image) is judged again on its newest image: deleted, emptied or
// failing the filter gives false. Above read committed a writer the
// transaction cannot see raises 372. Then the caller's mark is written.
bool UScan::lock_row(char *ws) {
  UScanState *s = st(ws);
  uint32_t own = static_cast<uint32_t>(heap_trans_id() & 0xFFFFFF);
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  auto judge_newest = [&]() -> bool {
    if (!blk_slot_has_row(s->held->data, s->cur_slot)) return false;  // emptied while waiting
    row = blk_slot_ptr(s->held->data, s->cur_slot);
    if (row_flags(row) & ROW_DELETED) return false;
    copy_after(s);
    publish(s, s->cur);
    set_body(s);
    return pass_filter(ws);
  };
  if (row_lock_no(row) == own) {
    bool ok = (s->image == IMG_BEFORE || (row_flags(row) & ROW_DELETED)) ? judge_newest() : true;
    if (ok && s->image == IMG_IN_BLOCK) {
      copy_after(s);
      set_body(s);
    }
    release(s);
    return ok;
  }
  bool changed = chg_buff_lock(s->held, BUF_X) != 0;
  if (!blk_slot_has_row(s->held->data, s->cur_slot)) {
    release(s);
    return false;
  }
  row = blk_slot_ptr(s->held->data, s->cur_slot);
  bool waited = false;
  for (;;) {
    uint32_t holder = row_lock_no(row);
    uint64_t writer = row_writer(row);
    bool busy = holder != own && act_mask_bit(holder) &&
                ((writer & 0xFFFFFF) != holder || tx_model->is_active_trans_g(writer));
    if (!busy) break;
    release(s);
    // Without a time limit the wait ends woken (-1) or finds no holder (1);
    // only a wait that gave up (0) is a failure.
    if (wait_unlock(trans_lock_id(static_cast<int64_t>(holder)), -1) == 0) zp_raise(3, ERR_TRANS_WAIT);
    s->held = lock_store_blk(s->store, s->cur_blk, BUF_X);
    s->blk_locks++;
    waited = true;
    if (!blk_slot_has_row(s->held->data, s->cur_slot)) {
      release(s);
      return false;
    }
    row = blk_slot_ptr(s->held->data, s->cur_slot);
    if (row_lock_no(row) == holder) break;
  }
  if (waited || s->image == IMG_BEFORE) changed = true;
  if (iso_level() > ISO_READ_COMMITTED && !tx_model->is_visible_trans(row_writer(row))) {
    release(s);
    zp_raise(3, ERR_SERIALIZE);
  }
  if (changed && !judge_newest()) {
    release(s);
    return false;
  }
  row_set_lock_no(row, own);
  if (s->image == IMG_IN_BLOCK) {
    copy_after(s);
    set_body(s);
  }
  release(s);
  return true;
}

// Filter, then locking, keep-block or copy-and-release, then the targets.
// A scan that locks the rows it accepts locates the rows a write changes:
// at READ COMMITTED it sees their newest committed versions, not the
// statement's snapshot.
bool UScan::accept_row(char *ws) {
  UScanState *s = st(ws);
  if (lock_rows) {
    ReadLatestScope latest;
    if (!choose_image(s)) return false;
  } else if (!choose_image(s)) {
    return false;
  }
  if (halt_flag != nullptr && halted()) return false;
  if (filter && !filter_holds(ws)) return false;
  if (lock_rows) {
    if (!lock_row(ws)) return false;
  } else if (!read_in_place) {
    if (s->image == IMG_IN_BLOCK) {
      copy_after(s);
      set_body(s);
    }
    release(s);
  }
  if (compute_expr_fn == exec_compute_expr) {
    // The row's columns with its header decoded once.
    if (s->row_plan)
      exec_read_row(targets, target_num <= USCAN_ROW_COLS_IN ? s->row_cols_in : s->row_cols, target_num, s->targets,
                    ws);
    else
      exec_compute_row(targets, target_num, s->targets, ws);
    return true;
  }
  for (int i = 0; i < target_num; i++) {
    var_set_null(&s->targets[i]);
    compute_expr(targets[i], &s->targets[i], ws);
  }
  return true;
}

// Holding no block afterwards: a row in place is copied first so that it
// stays valid.
void UScan::pause(char *ws) {
  UScanState *s = st(ws);
  if (!s->held) return;
  if (s->image == IMG_IN_BLOCK && s->cur) {
    copy_after(s);
    set_body(s);
  }
  release(s);
}

void UScan::stop_local(UScanState *s) {
  var_free(&s->copy);
  var_free(&s->expanded);
  s->copy = ZPVar{};
  s->expanded = ZPVar{};
  s->cur = nullptr;
  s->image = IMG_NONE;
  release(s);
}

// ---- USeqScan ----------------------------------------------------------------

USeqScan::USeqScan(Eval **cols, int n, Eval *filt, bool for_update, bool keep)
    : UScan(TAG_USEQ_SCAN, cols, n, filt, for_update, keep) {}

// Contract: fixes the extent (the store's last used block and that block's
// last slot) so rows placed later are not returned; with lock-for-update
// takes the store lock IX and requires the major copy (else result 1148,
// done, false).
bool USeqScan::begin(char *ws) {
  UScanState *s = st(ws);
  s->seen_set = 0;
  s->result = 0;
  s->done = 0;
  s->rows = 0;
  if (s->node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
  s->image = IMG_NONE;
  release(s);
  if (lock_rows) lock(store_lock_id(s->store_no), LOCK_IX, -1);
  s->store = get_store(s->store_no);
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  s->gsto_no = s->store->gsto_no;
  if (lock_rows && !store_is_major(s->store)) {
    unlock(store_lock_id(s->store_no), LOCK_IX);
    s->done = 1;
    s->result = ERR_STORE_MIGRATED;
    return false;
  }
  s->last_blk = s->store->hot_blk;
  s->last_slot = -1;
  if (s->last_blk >= 0) {
    Buffer *b = lock_blk(s, s->last_blk);
    s->last_slot = static_cast<int16_t>(blk_tup_num(b->data) - 1);
    release(s);
  }
  s->cur_blk = -1;
  s->cur_slot = -1;
  s->ahead_end = 0;
  return true;
}

// Contract: walks the slots of the extent in block order, passing over
// empty slots; a block that is not a data block is traced and raises 329
// at level 7 (never a silent end of the scan). The admin interrupt is read
// at every block change and raises 1 at level 4 with no block held: a
// filter that passes no row would otherwise keep the scan from answering a
// stop of the work until the store ends.
bool USeqScan::next(char *ws) {
  UScanState *s = st(ws);
  if (s->done) return false;
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  if (s->last_blk < 0 || (s->cur_blk == s->last_blk && s->cur_slot > s->last_slot)) {
    clear_targets(s);
    s->done = 1;
    return false;
  }
  if (s->cur_blk < 0) {
    s->cur_blk = 0;
    s->cur_slot = -1;
  }
  auto check_kind = [&](Buffer *b) {
    int kind = blk_kind(b->data);
    if (kind != 1) {
      reg_sys_trace("USeqScan Scan Error", "gsto=%d sto=%d blk_no=%d blktype=%d", static_cast<int>(s->gsto_no),
                    static_cast<int>(s->store_no), static_cast<int>(s->cur_blk), kind);
      release(s);
      zp_raise(7, ERR_BLK_ERROR, my_node_id, static_cast<int>(s->store_no), static_cast<int>(s->cur_blk));
    }
  };
  if (!s->held) {
    // Only a block entered afresh is brought into the cache whole: a scan
    // resumed inside one (a cursor pauses after every row, a scan that
    // locks its rows releases the block after each) has walked the block's
    // first rows already, and walking its image again each time would cost
    // a pass over the block per row.
    if (s->cur_slot < 0) {
      check_kind(lock_scan_blk(s));
      prefetch_image(s->held->data);
      s->next_step = next_image_step(s->held->data);
    } else {
      check_kind(relock_scan_blk(s));
    }
  }
  for (;;) {
    if (!s->held) lock_blk(s, s->cur_blk);  // lock_row released it
    s->cur_slot++;
    if (s->cur_blk == s->last_blk && s->cur_slot > s->last_slot) {
      release(s);
      clear_targets(s);
      s->done = 1;
      return false;
    }
    if (s->cur_slot >= blk_tup_num(s->held->data)) {
      release(s);
      s->cur_blk++;
      if (s->cur_blk > s->last_blk) {
        clear_targets(s);
        s->done = 1;
        return false;
      }
      if (take_interrupt()) zp_raise(4, ERR_ABORT);
      check_kind(lock_scan_blk(s));
      prefetch_image(s->held->data);
      s->next_step = next_image_step(s->held->data);
      s->cur_slot = -1;
      continue;
    }
    prefetch_next_image(s);
    // cur_slot lies within the block's slots here: only the slot's mark is
    // read.
    if (blk_slot(s->held->data, s->cur_slot) & SLOT_NOT_LIVE) continue;
    prefetch_row_ahead(s->held->data, s->cur_slot);
    if (accept_row(ws)) {
      s->rows++;
      return true;
    }
  }
}

void USeqScan::stop(char *ws) {
  UScanState *s = st(ws);
  bool had_store = s->store != nullptr;
  stop_local(s);
  if (lock_rows && had_store && s->rows == 0 && s->result == 0) unlock(store_lock_id(s->store_no), LOCK_IX);
  s->store = nullptr;
}

// ---- UIdxScan ----------------------------------------------------------------

UIdxScan::UIdxScan(Eval **cols, int n, Eval *filt, bool for_update, bool keep)
    : UScan(TAG_UIDX_SCAN, cols, n, filt, for_update, keep), report_migration(1) {}

// Contract: resolves the tablet's store; with lock-for-update it takes the
// store lock IX and requires the major copy. A store no longer the major
// copy is reported (result 1148, done) when report_migration is set;
// otherwise the major copy is looked up again every uidx_retry_ms, the
// positions of the slice that name the old copy are rewritten to the new
// one, and after 1000 tries error 1148 is raised.
bool UIdxScan::begin(char *ws) {
  UScanState *s = st(ws);
  s->seen_set = 0;
  s->result = 0;
  s->gsto_no = 0;
  s->done = 0;
  if (!s->list || s->list->count == 0 || s->first > s->last) {
    s->done = 1;
    return false;
  }
  for (int tries = 1;; tries++) {
    if (s->node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
    s->image = IMG_NONE;
    release(s);
    if (lock_rows) lock(store_lock_id(s->store_no), LOCK_IX, -1);
    s->store = get_store(s->store_no);
    if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
    s->gsto_no = s->store->gsto_no;
    if (!lock_rows || store_is_major(s->store)) {
      s->cursor = s->first - 1;
      s->ask_end = s->ask_mark = s->first;
      s->cur_blk = -1;
      s->cur_slot = -1;
      return true;
    }
    unlock(store_lock_id(s->store_no), LOCK_IX);
    s->store = nullptr;
    if (report_migration) {
      s->done = 1;
      s->result = ERR_STORE_MIGRATED;
      return false;
    }
    if (tries > 1000) zp_raise(3, ERR_STORE_MIGRATED);
    usleep(static_cast<useconds_t>(uidx_retry_ms) * 1000);
    GStore g{};
    reget_gstore(s->gsto_no, g);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(s->gsto_no, node, sto, split);
    if (node != s->node || sto != s->store_no) {
      XVector1K<LPos> &l = *s->list;
      for (int i = 0; i <= s->last && i < l.count; i++)
        if (lpos_node(l[i]) == s->node && lpos_store(l[i]) == s->store_no)
          l[i] = make_lpos(node, sto, lpos_block(l[i]), lpos_slot(l[i]));
      s->node = node;
      s->store_no = sto;
    }
  }
}

// Blocks a position fetch reads with one read at most, from the block it
// must lock to the last one of the next positions that the pool lacks too.
constexpr int kFetchRunBlks = 32;

// Contract (UIdxScan, locking the block of the position at the cursor): a
// block the pool holds is locked at once. One it lacks is first loaded with
// the blocks of the positions after the cursor that lie in the same store,
// in ascending order, less than kFetchRunBlks blocks on and not cached
// either: one scattered read covers them all, the blocks between them that
// no position names read into scratch and dropped (read_ahead_space_buffs
// with its wanted blocks). A fetch over blocks the pool let go since they
// were read last, as a batch of sorted positions over a table larger than
// the pool meets, thus pays a read per run, not one per block, and wakes the
// pool's memory thread once per run. Without a second such block the block
// is left to its own read. Then the block is locked as any.
Buffer *UIdxScan::lock_fetch_blk(UScanState *s, const XVector1K<LPos> &l, int blk) {
  if (lock_rows) return lock_blk(s, blk);
  s->held = lock_cached_store_blk(s->store, blk, BUF_S);
  if (s->held) {
    s->blk_locks++;
    return s->held;
  }
  bool want[kFetchRunBlks] = {};
  want[0] = true;
  int wanted = 1, span = 1;
  const uint32_t sto = s->store->sto_no;
  const int lim = std::min(s->last, l.count - 1);
  int prev = blk;
  for (int i = s->cursor + 1; i <= lim; i++) {
    const LPos q = l[i];
    if (lpos_store(q) != sto) break;
    const int b = static_cast<int>(lpos_block(q));
    if (b < prev || b - blk >= kFetchRunBlks) break;
    if (b == prev) continue;
    prev = b;
    if (space_buff_cached(s->store->space_id, store_blk_sn(s->store, b))) continue;
    want[b - blk] = true;
    wanted++;
    span = b - blk + 1;
  }
  if (wanted >= 2) {
    if (!s->ahead_buf) s->ahead_buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(g_blk_size)));
    read_ahead_space_buffs(s->store->space_id, store_blk_sn(s->store, blk), span, s->ahead_buf, want);
  }
  return lock_blk(s, blk);
}

// Contract: fetches the positions of the slice in list order, switching the
// resolved store as the positions name other local stores and reusing the
// held block for positions in it; empty slots and slots past the block's
// slot count give no row; a block that is not a data block is traced and
// raises 329 at level 7.
bool UIdxScan::next(char *ws) {
  UScanState *s = st(ws);
  if (s->done || !s->store) return false;
  if (s->cursor > s->last) {
    s->cur = nullptr;
    clear_targets(s);
    return false;
  }
  XVector1K<LPos> &l = *s->list;
  for (;;) {
    s->cursor++;
    if (s->cursor > s->last || s->cursor >= l.count) {
      release(s);
      clear_targets(s);
      s->done = 1;
      return false;
    }
    LPos p = l[s->cursor];
    uint32_t sto = lpos_store(p);
    int blk = static_cast<int>(lpos_block(p)), slot = static_cast<int>(lpos_slot(p));
    if (sto != s->store->sto_no) {
      Store *ns = get_store(sto);
      if (!ns) zp_raise(7, ERR_STORE_SWITCHING);
      release(s);
      s->store = ns;
      s->gsto_no = ns->gsto_no;
      s->cur_blk = static_cast<int16_t>(blk);
      if (s->cursor >= s->ask_mark) ask_blocks(s, l);
      lock_fetch_blk(s, l, blk);
    } else if (s->held && s->cur_blk == blk) {
      // the held block serves this position too
    } else {
      release(s);
      s->cur_blk = static_cast<int16_t>(blk);
      if (s->cursor >= s->ask_mark) ask_blocks(s, l);
      lock_fetch_blk(s, l, blk);
    }
    int kind = blk_kind(s->held->data);
    if (kind != 1) {
      reg_sys_trace("UIdxScan Scan Error", "gsto=%d sto=%d blk_no=%d blktype=%d", static_cast<int>(s->gsto_no),
                    static_cast<int>(sto), blk, kind);
      release(s);
      s->cur = nullptr;
      clear_targets(s);
      zp_raise(7, ERR_BLK_ERROR, my_node_id, static_cast<int>(sto), blk);
    }
    s->cur_slot = static_cast<int16_t>(slot);
    if (slot >= blk_tup_num(s->held->data) || !blk_slot_has_row(s->held->data, slot)) continue;
    prefetch_fetch_ahead(s, l, sto, static_cast<uint32_t>(blk));
    if (accept_row(ws)) return true;
  }
}

void UIdxScan::stop(char *ws) {
  UScanState *s = st(ws);
  stop_local(s);
  s->store = nullptr;
}

// ---- the walkers ---------------------------------------------------------------

bool UWalkScan::begin(char *ws) {
  UScanState *s = st(ws);
  s->result = 0;
  s->done = 0;
  if (s->node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
  s->image = IMG_NONE;
  release(s);
  s->store = get_store(s->store_no);
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  s->gsto_no = s->store->gsto_no;
  s->last_blk = s->store->hot_blk;
  s->cur_blk = -1;
  s->cur_slot = -1;
  return true;
}

// Contract: block order up to the last used block at begin; every slot of
// a block as it is when the block is locked; empty slots and blocks with no
// slots are passed over. The row returned stays in its held block unless
// it had to be copied.
bool UWalkScan::next(char *ws) {
  UScanState *s = st(ws);
  if (s->done) return false;
  if (!s->store) zp_raise(7, ERR_STORE_SWITCHING);
  if (s->last_blk < 0) {
    clear_targets(s);
    s->done = 1;
    return false;
  }
  if (s->cur_blk < 0) {
    s->cur_blk = 0;
    s->cur_slot = -1;
  }
  if (!s->held) lock_blk(s, s->cur_blk);
  for (;;) {
    s->cur_slot++;
    if (s->cur_slot >= blk_tup_num(s->held->data)) {
      release(s);
      s->cur_blk++;
      if (s->cur_blk > s->last_blk) {
        clear_targets(s);
        s->done = 1;
        return false;
      }
      lock_blk(s, s->cur_blk);
      s->cur_slot = -1;
      continue;
    }
    if (!blk_slot_has_row(s->held->data, s->cur_slot)) continue;
    if (!take_row(ws)) continue;
    for (int i = 0; i < target_num; i++) {
      var_set_null(&s->targets[i]);
      compute_expr(targets[i], &s->targets[i], ws);
    }
    return true;
  }
}

void UWalkScan::stop(char *ws) {
  UScanState *s = st(ws);
  stop_local(s);
  s->store = nullptr;
}

// Contract: visible rows; a row whose writer is unseen gives the version
// the reader sees, or none when the row did not exist for it (no
// read-latest). A version the undo log no longer holds raises 565 at level
// 3: an index built from this walk must not leave the row out. The admin
// interrupt is read at every slot and raises 1 at level 4. Either error
// releases the held block first.
bool UISrcScan::take_row(char *ws) {
  UScanState *s = st(ws);
  if (take_interrupt()) {
    release(s);
    zp_raise(4, ERR_ABORT);
  }
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  bool deleted = (row_flags(row) & ROW_DELETED) != 0;
  if (tx_model->is_visible_trans(row_writer(row))) {
    if (deleted) return false;
    if (row_flags(row) & ROW_CONTINUED) copy_after(s);
  } else {
    if (row_undo_pos(row) == ROW_UNDO_NONE) return false;
    const int r = copy_bi_row(s->store, s->held, s->cur_slot, &s->copy);
    if (r == 0) return false;
    if (r < 0) {
      release(s);
      zp_raise(3, ERR_BI_LOST);
    }
    s->image = IMG_BEFORE;
    s->cur = const_cast<char *>(var_data(&s->copy));
    row_clr_flag(s->cur, ROW_DELETED);
  }
  cur_row().pos = make_row_pos(s->gsto_no, s->cur_blk, s->cur_slot);
  cur_row().rec_id = 0;
  s->version = row_writer(s->cur);
  s->deleted = 0;
  set_body(s);
  return pass_filter(ws);
}

void USRowScan::init(char *ws) { std::memset(static_cast<void *>(st(ws)), 0, sizeof(UScanState)); }
void USRowScan::clean(char *) {}

// Every stored row that is not deleted, without a visibility test.
bool USRowScan::take_row(char *ws) {
  UScanState *s = st(ws);
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  if (row_flags(row) & ROW_DELETED) return false;
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  if (row_flags(row) & ROW_CONTINUED) copy_after(s);
  publish(s, s->cur);
  s->version = row_writer(s->cur);
  set_body(s);
  return true;
}

// Contract (version bounds, unsigned, over the committed view): with v the
// stored row's writer id, a v the reader sees with lower <= v < upper gives
// the stored row with its deleted byte; a v at or above upper, or a writer
// the reader does not see (another session's open change, or one committed
// after the reader's snapshot), asks the undo log for the newest older
// version within the bounds (deleted byte 0), none passing over the row;
// anything else passes over the row. Every older version's writer has
// ended, so an open change shows the row as it was committed before it. Its
// own rows come at a later read, whose lower bound must then lie at or
// below the open transaction's id: a reader takes its next lower bound from
// the oldest active transaction (SYS_MONITORS MIN_TRANS_ID) before it
// reads. Compressed bodies are expanded for the column readers.
bool USyncScan::take_row(char *ws) {
  UScanState *s = st(ws);
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  uint64_t v = row_writer(row);
  s->version = v;
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  const bool seen = tx_model->is_visible_trans(v);
  if (seen && lower <= v && v < upper) {
    s->deleted = (row_flags(row) & ROW_DELETED) ? 1 : 0;
    if (row_flags(row) & ROW_CONTINUED) copy_after(s);
    publish(s, s->cur);
  } else if (v >= upper || !seen) {
    if (copy_bi_row(s->store, s->held, s->cur_slot, &s->copy, lower, upper) != 1) return false;
    s->image = IMG_BEFORE;
    s->cur = const_cast<char *>(var_data(&s->copy));
    // The version before a delete is a live row: it does not carry the
    // deletion mark the delete put on the stored image.
    row_clr_flag(s->cur, ROW_DELETED);
    s->deleted = 0;
    publish(s, s->cur);  // the version slot takes the copy's writer
  } else {
    return false;
  }
  set_body(s);
  return true;
}

namespace {

// The fields of an index-organised row (BRow, storage/iotlet.h, whose key
// record cannot be compiled beside the heap key of heap_read.h): record id
// at 0 and writer id at 14, 48 bits big-endian; flags at 24 (bit 0 deleted,
// bit 1 sentinel), where the row body begins.
constexpr int UISYNC_LEAF = 5;
constexpr int UISYNC_BODY = 24;
uint64_t uisync_be48(const char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}

}  // namespace

// Contract (version bounds on index-organised rows, unsigned): only leaf
// pages hold rows, and the sentinel is none; lower <= v < upper gives the
// stored row with its deleted byte; v at or above upper asks the undo chain
// for the version within the bounds (deleted byte 0); anything else passes
// over the row. The position slot takes the record id, the version slot the
// writer of the image taken.
bool UISyncScan::take_row(char *ws) {
  UScanState *s = st(ws);
  if (blk_kind(s->held->data) != UISYNC_LEAF) return false;
  char *row = blk_slot_ptr(s->held->data, s->cur_slot);
  if (row[UISYNC_BODY] & 0x02) return false;
  uint64_t v = uisync_be48(row + 14);
  s->version = v;
  s->image = IMG_IN_BLOCK;
  s->cur = row;
  if (lower <= v && v < upper) {
    s->deleted = (row[UISYNC_BODY] & 0x01) ? 1 : 0;
  } else if (v >= upper) {
    if (copy_bi_brow(s->held, s->cur_slot, &s->copy, lower, upper) != 1) return false;
    s->image = IMG_BEFORE;
    s->cur = const_cast<char *>(var_data(&s->copy));
    s->deleted = 0;
  } else {
    return false;
  }
  CurRow &cr = cur_row();
  cr.pos = uisync_be48(s->cur);
  cr.rec_id = 0;
  cr.ver = uisync_be48(s->cur + 14);
  cr.rec_id = 0;
  cr.body = s->cur + UISYNC_BODY;
  return true;
}
