// The keeper transaction of the drops that follow a commit.
#include "txn/commit_drops.h"

#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/thd.h"
#include "storage/datafile.h"
#include "storage/gstore_ops.h"
#include "storage/undo_item.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"

namespace {

// Commits the keeper and pools it, the thread bound to c again. A keeper
// that cannot commit is rolled back (its items do nothing online) and
// ended: the next boot then finds no unfinished keeper either.
void end_keeper(TransCtl *keeper, TransCtl *c) {
  Thd *t = curr_thd();
  const int level = t->err_level, no = t->err_no, code = t->err_code;
  try {
    tx_model->commit_trans(keeper);
  } catch (ZPEx &e) {
    reg_sys_trace("GSTO", "commit of the drop keeper failed (error %d)", static_cast<int>(e.number));
    try {
      tx_model->rollback_trans(keeper);
      tx_model->commit_trans(keeper);
    } catch (ZPEx &) {
      tx_model->clean_trans(keeper);
    }
  }
  t->err_level = level;
  t->err_no = no;
  t->err_code = code;
  bind_trans(c);
  give_back_trans_ctl(keeper);
}

// A keeper begun with one drop item per chain, the thread bound to c
// again; the error of a failed begin or write passes on with the keeper
// ended.
TransCtl *begin_keeper(TransCtl *c, const std::vector<DelayedGstore> &chains) {
  TransCtl *keeper = take_trans_ctl();
  keeper->iso_level = 1;
  bind_trans(keeper);
  try {
    tx_model->init_trans(keeper, false);
  } catch (ZPEx &) {
    tx_model->clean_trans(keeper);
    bind_trans(c);
    give_back_trans_ctl(keeper);
    throw;
  }
  try {
    for (const DelayedGstore &d : chains) {
      UndoDropGStos u{};
      u.h.h.type = UNDO_DROP_GSTOS;
      u.h.trans_id = keeper->trans_id;
      u.h.cmd_id = static_cast<int32_t>(keeper->cmd_id);
      u.gsto_no = d.head;
      u.obj_key = d.key;
      u.lsn = d.lsn;
      u.owner_trans_id = c->trans_id;
      log_undo_item(&u.h, sizeof u);
    }
  } catch (ZPEx &) {
    end_keeper(keeper, c);
    throw;
  }
  bind_trans(c);
  return keeper;
}

}  // namespace

void commit_trans_dropping(TransCtl *c) {
  const std::vector<DelayedGstore> chains = c != nullptr && c->active && !c->read_only
                                                ? delayed_gstores()
                                                : std::vector<DelayedGstore>{};
  if (chains.empty()) {
    tx_model->commit_trans(c);
    drop_delay_gstores();
    return;
  }
  TransCtl *keeper = begin_keeper(c, chains);
  try {
    tx_model->commit_trans(c);
    crash_point(CP_DDL_DROPS);
    drop_delay_gstores();
  } catch (ZPEx &) {
    end_keeper(keeper, c);
    throw;
  }
  end_keeper(keeper, c);
}
