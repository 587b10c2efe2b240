// The fixture of the undo application and savepoint tests: the system spaces
// with the gstore manager, the undo system space and two undo spaces
// formatted for a new system, a fresh transaction manager (ids from 1000)
// and a block the test thread is bound to. Finished logs are handed back at
// once (undo_delay_free 0).
//
// A test-only applier of item 104 (UndoHeapInsert) records the row position
// and the current transaction of every item it is given; a row position of
// kFailTag makes it raise after taking a mutex it leaves on the thread's
// held-resource stack.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include "../storage/gstore_test_fixture.h"
#include "frame/error.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/basic_space.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/undo_log.h"
#include "txn/undo_space.h"

namespace undo_env {

constexpr uint64_t kFailTag = 0xFA11;

struct Applied {
  uint64_t tag;
  uint64_t cur_tid;
};
inline std::vector<Applied> applied;
inline pthread_mutex_t fail_mutex = PTHREAD_MUTEX_INITIALIZER;

inline void test_applier(const UndoItem *item) {
  const auto *u = reinterpret_cast<const UndoHeapInsert *>(item);
  TransCtl *c = curr_thd()->curr_trans;
  applied.push_back({u->row_pos, c ? c->trans_id : 0});
  if (u->row_pos == kFailTag) {
    pthread_mutex_lock(&fail_mutex);
    thd_push_held(curr_thd(), 1, &fail_mutex);
    zp_raise(3, ERR_NO_SUPPORT);
  }
}

inline std::vector<uint64_t> tags() {
  std::vector<uint64_t> v;
  for (const Applied &a : applied) v.push_back(a.tag);
  return v;
}

class UndoEnv : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    saved_delay_ = undo_delay_free;
    saved_exit_ = exit_when_redo_err;
    saved_state_ = sys_state;
    undo_delay_free = 0;
    try {
      create_undo_tablespaces();
      init_undo_spaces();
    } catch (const ZPEx &e) {
      FAIL() << "undo spaces: error " << e.number << " " << last_err_msg();
    }
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    saved_trans_ = curr_thd()->curr_trans;
    c_ = block();
    bind_trans(c_);
    applied.clear();
    saved_applier_ = reg_undo_applier(UNDO_HEAP_INSERT, test_applier);
  }
  void TearDown() override {
    reg_undo_applier(UNDO_HEAP_INSERT, saved_applier_);
    for (TransCtl *b : blocks_) {
      bind_trans(b);
      b->rtrans_stubs = nullptr;
      try {
        tx_model->clean_trans(b);
      } catch (const ZPEx &e) {
        ADD_FAILURE() << "clean_trans: error " << e.number;
      }
    }
    bind_trans(saved_trans_);
    undo_delay_free = saved_delay_;
    exit_when_redo_err = saved_exit_;
    sys_state = saved_state_;
    GStoreSpaces::TearDown();
  }

  TransCtl *block(int iso = 1) {
    TransCtl *b = take_trans_ctl();
    b->iso_level = iso;
    blocks_.push_back(b);
    return b;
  }
  // Binds b and begins a registered transaction in it.
  TransCtl *begin(TransCtl *b) {
    bind_trans(b);
    tx_model->begin_trans(false);
    return b;
  }

  // Writes an item 104 with the given tag as row position for command cmd
  // of the current transaction; returns its position.
  static uint64_t put(uint64_t tag, int cmd) {
    TransCtl *c = curr_thd()->curr_trans;
    UndoHeapInsert u{};
    u.h.h.type = UNDO_HEAP_INSERT;
    u.h.trans_id = c->trans_id;
    u.h.cmd_id = cmd;
    u.row_pos = tag;
    return log_undo_item(&u.h, sizeof u);
  }
  // The item at pos written by trans_id, copied out.
  static std::vector<char> item_at(uint64_t pos, uint64_t trans_id, int len) {
    UndoItem *it = read_undo_item(pos, trans_id);
    if (!it) return {};
    std::vector<char> v(reinterpret_cast<char *>(it), reinterpret_cast<char *>(it) + len);
    mc_free(it);
    return v;
  }
  // Rows of EVENT.LOG that contain text.
  int event_count(const std::string &text) const {
    std::string log = read_file(dir_ + "/ZPLOG/EVENT.LOG");
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) n++;
    return n;
  }

  TransCtl *c_ = nullptr;
  std::vector<TransCtl *> blocks_;

 private:
  TransCtl *saved_trans_ = nullptr;
  UndoApplyFn saved_applier_ = nullptr;
  int saved_delay_ = 0;
  bool saved_exit_ = true;
  int saved_state_ = 0;
};

// A store whose control record is not written back (type bits 1), put in c's
// row counts, so the counts can be checked in memory; ins and del give the
// rows counted at a savepoint level.
struct MemStore {
  Store s{};
  RowDelta d{};
  TransCtl *c;
  MemStore(TransCtl *ctl, uint32_t no) : c(ctl) {
    s.sto_no = no;
    s.flag1 = 1;
    d.store = &s;
    d.next = c->row_deltas;
    c->row_deltas = &d;
  }
  // The running command inserted ins rows and deleted del, counted as the
  // heap calls count them (the entry joins the list of those to fold).
  void count(int32_t ins, int32_t del = 0) {
    d.cmd_ins += ins;
    d.cmd_del += del;
    if (!d.cmd_listed) {
      d.cmd_listed = 1;
      d.cmd_next = c->cmd_deltas;
      c->cmd_deltas = &d;
    }
  }
  int32_t ins(int lv) const { return level_count(d.ins_by_level, d.ins_slots, lv); }
  int32_t del(int lv) const { return level_count(d.del_by_level, d.del_slots, lv); }
};

}  // namespace undo_env
