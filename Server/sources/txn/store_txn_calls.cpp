// The transaction calls of the storage layer (storage/txn_calls.h): the undo
// item of a new global-store chain, the id of the calling thread's
// transaction and the deferred index deletions of a command.
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/txn_calls.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/undo_log.h"
#include "txn/xlog.h"

namespace {

void reg_new_gstos(uint32_t head, uint64_t key, int drop) {
  UndoNewGStos u{};
  u.h.h.type = UNDO_NEW_GSTOS;
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) zp_raise(3, ERR_NO_SUPPORT);
  u.h.trans_id = c->trans_id;
  u.h.cmd_id = c->cmd_id;
  u.gsto_no = head;
  u.obj_key = key;
  u.drop = static_cast<uint8_t>(drop);
  log_undo_item(&u.h, sizeof u);
  // A new chain's creation writes its copies and its record through at
  // once: its item must be durable first (create_gstore_noted calls this
  // before), or a crash would leave the chain to nobody: no catalog row
  // names it, and the boot rollback would not know it. The item's redo is
  // parked in the thread's cache until its next record, so it is placed in
  // the stream first. A member appended for a bulk import likewise: its
  // rows, written without undo, reach the disk before the commit.
  if (drop != 0) {
    flush_xcache();
    flush_redo_log(0);
  }
}

uint64_t curr_trans_id() {
  TransCtl *t = curr_thd()->curr_trans;
  return t ? t->trans_id : 0;
}

void add_idx_delay(HookFn fn, void *(*make)(MemCtx *tm, void *arg), void *arg) {
  TransCtl *t = curr_thd()->curr_trans;
  if (!t) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  MutexGuard g(trans_op_mutex(t));
  on_cmd_idx_delay(fn, make(&t->trans_mem.head, arg));
}

bool idx_del_stopped() {
  TransCtl *t = curr_thd()->curr_trans;
  return t && t->commit_err_traced;
}

void count_idx_del() {
  TransCtl *t = curr_thd()->curr_trans;
  if (!t) return;
  t->done_del_idx++;
  if (idx_delay_del_limit > 0 && t->done_del_idx > idx_delay_del_limit) t->commit_err_traced = 1;
}

const bool store_txn_calls_installed = (install_store_txn_calls(), true);

}  // namespace

void install_store_txn_calls() {
  (void)store_txn_calls_installed;
  store_txn_calls = {reg_new_gstos, curr_trans_id, add_idx_delay, idx_del_stopped, count_idx_del};
}
