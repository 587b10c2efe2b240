// Command and transaction hooks, and the rows of the SYS_TRANS view.
//
// A hook is registered with the calling thread's current transaction and put
// at the front of its list, so the hooks of a list run newest first. Hooks
// are registered and run only by threads bound to the transaction: the lists
// need no lock.
#include <cstdio>
#include <cstring>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "txn/rtrans_iface.h"
#include "txn/savepoint.h"
#include "txn/transctl.h"

namespace {

void push_hook(HookNode *TransCtl::*list, HookFn fn, void *arg) {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) zp_raise(3, ERR_NO_SUPPORT);
  auto *n = static_cast<HookNode *>(mc_alloc(&c->trans_mem.head, sizeof(HookNode)));
  n->fn = fn;
  n->arg = arg;
  n->next = c->*list;
  c->*list = n;
}

// Runs a list front to back; an error leaves at once.
void run_list(HookNode *n, bool ok) {
  for (; n; n = n->next)
    if (n->fn) n->fn(n->arg, ok);
}

}  // namespace

void on_cmd_ok(HookFn fn, void *arg) { push_hook(&TransCtl::cmd_ok_hooks, fn, arg); }
void on_cmd_err(HookFn fn, void *arg) { push_hook(&TransCtl::cmd_err_hooks, fn, arg); }
void on_cmd_end(HookFn fn, void *arg) { push_hook(&TransCtl::cmd_end_hooks, fn, arg); }
void on_cmd_idx_delay(HookFn fn, void *arg) { push_hook(&TransCtl::idx_delay_hooks, fn, arg); }
void on_trans_commit(HookFn fn, void *arg) { push_hook(&TransCtl::commit_hooks, fn, arg); }
void on_trans_abort(HookFn fn, void *arg) { push_hook(&TransCtl::abort_hooks, fn, arg); }
void on_trans_precommit(HookFn fn, void *arg) { push_hook(&TransCtl::precommit_hooks, fn, arg); }

// Contract: success hooks (true), then end hooks (true); each delayed index
// hook then becomes a commit hook of the current transaction, in list order,
// so that the commit runs them in their registration order; then the four
// command lists are emptied. A raising hook leaves at once, lists as they are.
void do_all_on_cmd_ok(TransCtl *c) {
  run_list(c->cmd_ok_hooks, true);
  run_list(c->cmd_end_hooks, true);
  for (HookNode *n = c->idx_delay_hooks; n; n = n->next) on_trans_commit(n->fn, n->arg);
  c->cmd_ok_hooks = c->cmd_end_hooks = c->cmd_err_hooks = c->idx_delay_hooks = nullptr;
}

// Contract: the work so far of a statement that runs as several commands
// becomes a finished command: its success hooks run (a raising one leaves
// at once: the failure belongs to this command) and its delayed index hooks
// become commit hooks, as at a command's end; its failure hooks are
// dropped; its end hooks (the pins of the tables the statement still uses)
// stay for the statement's end. Its row counts go into the current
// savepoint level and the next command id begins, so that an undo of the
// current command takes back only the work after this point.
void split_command(TransCtl *c) {
  run_list(c->cmd_ok_hooks, true);
  for (HookNode *n = c->idx_delay_hooks; n; n = n->next) on_trans_commit(n->fn, n->arg);
  c->cmd_ok_hooks = c->cmd_err_hooks = c->idx_delay_hooks = nullptr;
  fold_row_counts(c, c->sp_level);
  c->cmd_id++;
  c->split_cmds = 1;
}

// Contract: on the current transaction (none: nothing), failure hooks
// (false), then end hooks (false); then the four command lists are emptied,
// so success and delayed index hooks of the failed command never run.
void do_all_on_cmd_err() {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c) return;
  run_list(c->cmd_err_hooks, false);
  run_list(c->cmd_end_hooks, false);
  c->cmd_err_hooks = c->cmd_end_hooks = c->cmd_ok_hooks = c->idx_delay_hooks = nullptr;
}

// Contract: the pre-commit hooks run (true), newest first; an error leaves
// at once with the list kept, so that a second commit runs every check
// again. The list is emptied once all have passed.
void do_all_on_precommit(TransCtl *c) {
  run_list(c->precommit_hooks, true);
  c->precommit_hooks = nullptr;
}

// Contract: every commit hook runs (true), whatever the others raise. An
// error is traced ("TRANS_COMMIT"): an ABORT-level error only the first time
// in this commit, any other error each time. Afterwards the commit and abort
// lists are empty and commit_err_traced and done_del_idx are 0.
void do_all_on_commit(TransCtl *c) {
  for (HookNode *n = c->commit_hooks; n; n = n->next) {
    if (!n->fn) continue;
    try {
      n->fn(n->arg, true);
    } catch (ZPEx &e) {
      if (e.level == 4) {
        if (c->commit_err_traced) continue;
        c->commit_err_traced = 1;
      }
      reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.number,
                    e.level, (int)c->root_node, (long)c->root_trans_id, (long)c->trans_id);
    }
  }
  c->commit_hooks = c->abort_hooks = nullptr;
  c->commit_err_traced = 0;
  c->done_del_idx = 0;
}

// Contract: one row per active transaction, oldest first (the back of the
// active list), under trans_act_lock; the participant list of each under its
// operation mutex. Node numbers that would make RSTUBS longer than 249
// characters are left out. An error of levels 1 to 3 while a row is built
// stops the walk; the rows built so far stay.
void sys_trans_rows_maker(MemCtx *ctx, XVector<TransRow> &rows) {
  Thd *thd = curr_thd();
  MemCtx *saved = thd->curr_mem;
  thd->curr_mem = ctx;
  MutexGuard g(&trans_act_lock);
  try {
    for (ThdLink *n = active_trans_list.prev; n != &active_trans_list; n = n->prev) {
      auto *c = reinterpret_cast<TransCtl *>(reinterpret_cast<char *>(n) - offsetof(TransCtl, pool_link));
      if (!__atomic_load_n(&c->active, __ATOMIC_ACQUIRE)) continue;
      TransRow r{};
      {
        MutexGuard m(trans_op_mutex(c));
        int len = 0;
        for (RTransStub *s = c->rtrans_stubs; s; s = s->next) {
          char num[16];
          int k = std::snprintf(num, sizeof num, s->next ? "%d," : "%d", (int)s->node);
          if (len + k > 249) continue;
          std::memcpy(r.rstubs + len, num, (size_t)k);
          len += k;
        }
        r.rstubs[len] = 0;
      }
      r.node_id = my_node_id;
      r.tran_id = (int64_t)c->trans_id;
      r.start_t = c->start_time * 1000000;
      r.is_proxy = c->root_node != my_node_id;
      r.r_node = c->root_node;
      r.r_transid = (int64_t)c->root_trans_id;
      r.want_sync = __atomic_load_n(&c->dsync_expect, __ATOMIC_RELAXED);
      r.done_sync = __atomic_load_n(&c->dsync_acked, __ATOMIC_RELAXED);
      r.done_del_idx = __atomic_load_n(&c->done_del_idx, __ATOMIC_RELAXED);
      r.modify_count = __atomic_load_n(&c->modify_count, __ATOMIC_RELAXED);
      r.curr_cid = __atomic_load_n(&c->cmd_id, __ATOMIC_RELAXED);
      rows.add(r);
    }
  } catch (ZPEx &e) {
    thd->curr_mem = saved;
    if (e.level > 3) throw;
    return;
  }
  thd->curr_mem = saved;
}
