// Autonomous transactions: a pooled control block bound in place of the
// thread's transaction, committed and pooled again when popped.
#include "txn/autonomous.h"

#include "frame/error.h"
#include "frame/thd.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

// Contract: takes a block from the pool (leftover holds of its last user are
// released there), sets it to READ COMMITTED whatever the enclosing
// transaction uses, links it under the current transaction, binds the thread
// to it and begins it with its begin registered (transaction lock and begin
// record, even when it only reads). A failing begin ends the block again and
// binds the thread back before the error passes on.
void begin_autonomous_trans() {
  Thd *thd = curr_thd();
  TransCtl *outer = thd->curr_trans;
  if (!outer) zp_raise(3, ERR_NO_SUPPORT);
  TransCtl *c = take_trans_ctl();
  c->iso_level = 1;
  c->outer_trans = outer;
  outer->inner_trans = c;
  bind_trans(c);
  try {
    tx_model->init_trans(c, false);
  } catch (ZPEx &) {
    tx_model->clean_trans(c);
    bind_trans(outer);
    outer->inner_trans = nullptr;
    give_back_trans_ctl(c);
    throw;
  }
}

// Contract: commits the current transaction when it has an enclosing one (a
// rolled-back one only records its end), binds the thread back to the
// enclosing transaction and pools the block: its undo log goes to the delayed
// free, its memory is released, and holds still counted on it stay until the
// block is next taken (traced, after a pause).
bool pop_autonomous_trans() {
  TransCtl *c = curr_thd()->curr_trans;
  if (!c || !c->outer_trans) return false;
  TransCtl *o = c->outer_trans;
  tx_model->commit_trans(c);
  bind_trans(o);
  give_back_trans_ctl(c);
  o->inner_trans = nullptr;
  return true;
}
