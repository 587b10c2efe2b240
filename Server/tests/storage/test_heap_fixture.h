// The heap tests' setting: the undo tests' system (tablespaces, buffer pool,
// redo log with its writer, undo spaces), the local system space and a data
// space with 1 MiB chunks of 8 KiB blocks, the lock and transaction
// managers, and helpers to make stores, rows and transactions and to read
// the heap redo records back from the stream.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../txn/undo_test_fixture.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/heap_change.h"
#include "storage/heap_read.h"
#include "storage/heap_redo.h"
#include "storage/heap_row.h"
#include "storage/ov_store.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "zp_test_util.h"

namespace heap_test {

// One redo record read back from the stream.
struct Rec {
  int type;
  std::vector<char> bytes;
  template <class T>
  T at(int off) const {
    T v;
    std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
  }
};

class HeapEnv : public undo_test::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    try {
      TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
      set_space_id_gen(LSYS_SPACE_ID);
      create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
      TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
      data_space_ = create_tablespace("DATA1", &data, 1, SPACE_DATA)->id;
      init_stores();
      init_tmp_store_mgr();
      init_ov_mgr();
    } catch (const ZPEx &e) {
      FAIL() << "spaces: error " << e.number << " " << last_err_msg();
    }
    saved_ctl_ = ctl_;
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    saved_nodes_ = clu_node_num;
    clu_node_num = 1;
  }

  void TearDown() override {
    for (TransCtl *b : blocks_) {
      bind_trans(b);
      try {
        tx_model->clean_trans(b);
      } catch (const ZPEx &) {
      }
    }
    if (saved_ctl_) bind_trans(saved_ctl_);
    clu_node_num = saved_nodes_;
    close_ov_mgr();
    UndoEnv::TearDown();
  }

  // A new data store, the major copy of global store gno.
  Store *store(uint32_t gno = 77) {
    Store *s = create_store(gno, 0, 1, 0, 0, 0, data_space_);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // A new transaction bound to the calling thread, begun with a writing
  // command.
  TransCtl *begin() {
    TransCtl *b = take_trans_ctl();
    b->iso_level = 1;
    blocks_.push_back(b);
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  void use(TransCtl *b) { bind_trans(b); }
  void commit(TransCtl *b) {
    bind_trans(b);
    tx_model->commit_trans(b);
  }
  void rollback(TransCtl *b) {
    bind_trans(b);
    tx_model->rollback_trans(b);
  }

  // A heap row of one column of d data bytes filled with fill (length 23 +
  // d for d > 255).
  static Row *row_of(int d, char fill = 'r') {
    Record *r = make_record(curr_mem(), 1);
    std::string v(static_cast<size_t>(d), fill);
    var_set_bytes(&r->cols[0], v.data(), static_cast<uint32_t>(d));
    r->cols[0].flags |= VAR_NOTNULL;
    return make_heap_row(curr_mem(), r, false);
  }
  // A heap row of the given column values (fixed-size 8-byte integers).
  static Row *row_ints(std::vector<int64_t> vals) {
    Record *r = rec_ints(vals);
    return make_heap_row(curr_mem(), r, false);
  }
  static Record *rec_ints(std::vector<int64_t> vals) {
    Record *r = make_record(curr_mem(), static_cast<int>(vals.size()));
    for (size_t i = 0; i < vals.size(); i++) {
      var_set_bytes(&r->cols[i], &vals[i], 8);
      r->cols[i].flags |= VAR_NOTNULL;
    }
    return r;
  }

  // The block image of block blk of the store.
  std::vector<char> sblk(Store *s, int blk) { return SpaceEnv::blk(s->space_id, store_blk_sn(s, blk)); }

  // The records from pos to the end of the stream.
  static std::vector<Rec> records(uint64_t pos) {
    flush_xcache();
    flush_redo_log(0);
    std::vector<Rec> out;
    uint64_t end = xlog_put_pos;
    while (pos < end) {
      uint16_t len, tail;
      read_xbytes(1, 2, pos, &len);
      Rec r;
      r.bytes.resize(len);
      read_xbytes(1, len, pos, r.bytes.data());
      read_xbytes(1, 2, pos, &tail);
      uint16_t t;
      std::memcpy(&t, r.bytes.data(), 2);
      r.type = t;
      out.push_back(std::move(r));
    }
    return out;
  }
  // The heap and overflow record types among them (19 to 33, 78).
  static std::vector<int> heap_types(uint64_t pos) {
    std::vector<int> t;
    for (auto &r : records(pos))
      if ((r.type >= 19 && r.type <= 33) || r.type == 78) t.push_back(r.type);
    return t;
  }
  // The heap undo item types of the transaction's chain, newest first.
  static std::vector<int> undo_types(TransCtl *b) {
    std::vector<int> t;
    uint64_t p = static_cast<uint64_t>(b->last_undo_pos);
    while (p != ~0ull) {
      uint64_t q = p;
      UndoItem *it = read_undo_item(q, b->trans_id);
      if (!it) break;
      if (it->h.type >= 104 && it->h.type <= 107) t.push_back(it->h.type);
      p = static_cast<uint64_t>(it->prev_pos);
      mc_free(it);
    }
    return t;
  }

  int data_space_ = 0;
  TransCtl *saved_ctl_ = nullptr;
  std::vector<TransCtl *> blocks_;
  int saved_nodes_ = 1;
};

}  // namespace heap_test
