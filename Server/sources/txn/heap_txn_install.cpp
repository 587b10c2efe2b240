// The heap's transaction calls and rollback actions, installed by the
// transaction layer.
#include "txn/heap_txn_install.h"

#include <chrono>

#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/heap_redo.h"
#include "storage/heap_txn_calls.h"
#include "storage/lob_redo.h"
#include "storage/store.h"
#include "txn/chkpt.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/undo_log.h"

namespace {

uint64_t curr_trans_id() {
  TransCtl *c = curr_thd()->curr_trans;
  return c && c->trans_id ? c->trans_id : 1;
}

uint32_t curr_cmd_id() {
  TransCtl *c = curr_thd()->curr_trans;
  return c ? static_cast<uint32_t>(c->cmd_id) : 0;
}

// Contract: waits for the end of writer tid as long as the running
// statement's WAIT n / NOWAIT allows (trans_row_wait_ms): 1 it was not
// held, -1 woken at its end, 0 still held when the time is up (at once for
// NOWAIT). Without a clause the wait has no limit; a stop or a cancel ends
// either wait. A timed wait woken early (a post meant for another wait of
// the thread) waits again for the time left.
int wait_writer_end(uint64_t tid) {
  const uint64_t id = trans_lock_id(static_cast<int64_t>(tid));
  const int limit = trans_row_wait_ms;
  if (limit <= 0) return wait_unlock(id, limit < 0 ? -1 : 0);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limit);
  int left = limit;
  for (;;) {
    const int r = wait_unlock(id, left);
    if (r != 0) return r;
    left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return 0;
  }
}

// Every heap, IOT and LOB row change with undo passes here: a transaction
// still marked reading becomes a writing one (trans_row_write), so that the
// change is undone by a rollback and its commit is durable.
uint64_t write_heap_undo(UndoItem *item, uint16_t len) {
  trans_row_write(curr_thd()->curr_trans, false);
  item->trans_id = curr_trans_id();
  item->cmd_id = static_cast<int32_t>(curr_cmd_id());
  return log_undo_item(item, len);
}

// Contract: the entry of the store is found or made (both counts 0, taken
// from the transaction's memory, linked at the head) under the transaction
// mutex; the counts of the running command rise by the given numbers, and
// the entry joins the transaction's list of those to fold.
void count_store_change(Store *store, int inserted, int deleted) {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) return;
  MutexGuard g(trans_op_mutex(c));
  RowDelta *d = c->row_deltas;
  while (d && d->store != store) d = d->next;
  if (!d) {
    d = static_cast<RowDelta *>(mc_alloc0(&c->trans_mem.head, sizeof(RowDelta)));
    d->store = store;
    d->next = c->row_deltas;
    c->row_deltas = d;
  }
  d->cmd_ins += inserted;
  d->cmd_del += deleted;
  if (!d->cmd_listed) {
    d->cmd_listed = 1;
    d->cmd_next = c->cmd_deltas;
    c->cmd_deltas = d;
  }
}

const bool heap_calls_installed = (install_heap_txn_calls(), true);

}  // namespace

void install_heap_txn_calls() {
  (void)heap_calls_installed;
  HeapTxnCalls &h = heap_txn_calls;
  h.barrier_wait = chkpt_barrier_wait;
  h.chg_mutex = [](uint32_t sto_no) { return &__op_mutex1[sto_no & 0x7F]; };
  h.trans_id = curr_trans_id;
  h.cmd_id = curr_cmd_id;
  h.write_undo = write_heap_undo;
  h.count_change = count_store_change;
  h.read_bi_row = static_cast<int (*)(uint64_t, uint64_t, ZPVar *)>(undo_read_bi_row);
  h.read_bi_row_in = static_cast<int (*)(uint64_t, uint64_t, uint64_t, uint64_t, ZPVar *)>(undo_read_bi_row);
  h.is_visible = tx_model->is_visible_trans;
  h.is_active_g = tx_model->is_active_trans_g;
  h.wait_trans_end = wait_writer_end;
  h.iso_level = [] {
    TransCtl *c = curr_thd()->curr_trans;
    return c ? static_cast<int>(c->iso_level) : 0;
  };
  h.active_no = [](uint32_t no) { return act_mask_bit(no); };
  h.read_undo = read_undo_data;
  h.read_bi_brow = static_cast<int (*)(uint64_t, uint64_t, ZPVar *)>(undo_read_bi_brow);
  h.read_bi_brow_in = static_cast<int (*)(uint64_t, uint64_t, uint64_t, uint64_t, ZPVar *)>(undo_read_bi_brow);
  reg_undo_applier(UNDO_HEAP_INSERT, undo_heap_insert);
  reg_undo_applier(UNDO_HEAP_REPLACE, undo_heap_replace);
  reg_undo_applier(UNDO_PART_UPDATE, undo_heap_part_update);
  reg_undo_applier(UNDO_HEAP_DEL, undo_heap_delete);
  reg_undo_applier(UNDO_LOB_CTL, undo_lob_ctl);
  reg_undo_applier(UNDO_LOB_DATA, undo_lob_data);
}
