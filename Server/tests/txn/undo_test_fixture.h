// The undo tests' setting: a new system in a temporary directory (tablespace
// manager, buffer pool, redo log with its writer), the undo system space and
// two undo spaces of 2 MiB formatted as at boot, and a transaction of the
// calling thread with an id of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "txn/undo_log.h"
#include "txn/undo_maint.h"
#include "txn/undo_space.h"
#include "txn/xlog.h"
#include "txn/xlog_int.h"

namespace undo_test {

class UndoEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    make_early_spaces();
    if (HasFatalFailure()) return;
    saved_delay_ = undo_delay_free;
    saved_cache_ = cache_undo_wrt;
    XCache *c = thd_xcache();
    c->len = 0;
    c->buff_num = 0;
    c->undo_writing = 0;
    try {
      make_undo_spaces();
    } catch (const ZPEx &e) {
      FAIL() << "undo spaces: error " << e.number << " " << last_err_msg();
    }
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
    ctl_ = t->curr_trans;
    std::memset(&ctl_->undo_log, 0, sizeof ctl_->undo_log);
    ctl_->trans_id = 0x1234567;
    ctl_->root_trans_id = 0x1234567;
    ctl_->root_node = 1;
  }

  // Spaces that a derived setting needs at fixed ids, made before the undo
  // spaces take the next free ones (a global system space is space 1).
  virtual void make_early_spaces() {}

  void make_undo_spaces() {
    TFile usys{"/CATA/UNDO.SYS", -1, 8 * kMiB, kMiB};
    create_tablespace("UNDO_SYS", &usys, 1, SPACE_USYS);
    TFile u1{"/UNDO/UNDO1.DBF", -1, 2 * kMiB, kMiB};
    TFile u2{"/UNDO/UNDO2.DBF", -1, 2 * kMiB, kMiB};
    create_tablespace("UNDO1", &u1, 1, SPACE_UNDO);
    create_tablespace("UNDO2", &u2, 1, SPACE_UNDO);
    undo_log_ok = false;
    init_undo_spaces();
    init_undo_delay();
  }

  void TearDown() override {
    if (ctl_) {
      // The lock manager outlives the test: locks the thread's transaction
      // took (a store's IX by an insert) would otherwise hold up the next
      // test that locks the same store number.
      try {
        free_trans_locks(ctl_);
      } catch (const ZPEx &) {
      }
      try {
        destroy_undo_log(&ctl_->undo_log);
      } catch (const ZPEx &) {
      }
      std::memset(&ctl_->undo_log, 0, sizeof ctl_->undo_log);
      ctl_->trans_id = 0;
    }
    XCache *c = thd_xcache();
    c->len = 0;
    c->buff_num = 0;
    c->undo_writing = 0;
    undo_delay_free = saved_delay_;
    cache_undo_wrt = saved_cache_;
    undo_log_ok = false;
    SpaceEnv::TearDown();
  }

  // Copies of the head table and of the first unit-table blocks.
  static std::vector<std::vector<char>> sys_blocks() {
    std::vector<std::vector<char>> v;
    for (int b = 0; b < UNDO_UNIT_OFF + 8; b++) v.push_back(blk(undo_sys_id, b));
    return v;
  }
  static void put_sys_blocks(const std::vector<std::vector<char>> &v) {
    for (size_t b = 0; b < v.size(); b++) {
      Buffer *buf = lock_space_buff(undo_sys_id, static_cast<int>(b), BUF_X, 0);
      ASSERT_NE(buf, nullptr);
      std::memcpy(buf->data, v[b].data(), v[b].size());
      unlock_buff(buf, 0, false);
    }
  }

  // Replays the records of types lo to hi from pos to the end of the stream
  // through the replay table; returns how many were replayed.
  static int replay_from(uint64_t pos, int lo, int hi) {
    flush_redo_log(0);
    int n = 0;
    uint64_t end = xlog_put_pos;
    std::vector<char> rec;
    while (pos < end) {
      uint16_t len;
      read_xbytes(1, 2, pos, &len);
      rec.resize(len);
      read_xbytes(1, len, pos, rec.data());
      uint16_t tail;
      read_xbytes(1, 2, pos, &tail);
      EXPECT_EQ(tail, len);
      uint16_t type;
      std::memcpy(&type, rec.data(), 2);
      if (type >= lo && type <= hi && xredo_fn_tab[type]) {
        EXPECT_TRUE(xredo_fn_tab[type](rec.data())) << type;
        n++;
      }
    }
    return n;
  }

  // An item of len bytes of the current transaction: type, previous
  // position and a byte pattern after the header.
  std::vector<char> item(int len, uint16_t type = UNDO_HEAP_INSERT, int64_t prev = -1, char seed = 1) {
    std::vector<char> v(static_cast<size_t>(len));
    for (int i = 0; i < len; i++) v[static_cast<size_t>(i)] = static_cast<char>(seed + i * 7);
    UndoItem h{};
    h.h.type = type;
    h.prev_pos = prev;
    h.trans_id = ctl_->trans_id;
    h.cmd_id = 1;
    std::memcpy(v.data(), &h, sizeof h);
    return v;
  }
  uint64_t write(std::vector<char> &v) {
    return write_undo_item(&ctl_->undo_log, reinterpret_cast<UndoItem *>(v.data()), static_cast<uint16_t>(v.size()));
  }

  TransCtl *ctl_ = nullptr;
  int saved_delay_ = 0;
  int saved_cache_ = 0;
};

}  // namespace undo_test
