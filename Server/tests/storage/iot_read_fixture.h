// The setting of the index-organised read tests: the undo tests' system
// (buffer pool, redo log, undo spaces), a local system space and a data
// space of 1 MiB chunks, the transaction manager and model, stores holding
// iotlets of rows (8-byte integer key, character payload), and transactions
// to write and read them with. The heap fixture cannot be shared: its header
// brings the heap's search key, which the iotlet's replaces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../txn/undo_test_fixture.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/iot_row.h"
#include "storage/iotlet.h"
#include "storage/record.h"
#include "storage/store.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace iot_read_test {

inline const uint16_t kI8Key[1] = {TID_I8};

// A stored row's place: block, slot and record id.
struct Place {
  short blk, slot;
  uint64_t rec;
};

class IotReadEnv : public undo_test::UndoEnv {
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
    } catch (const ZPEx &e) {
      FAIL() << "spaces: error " << e.number << " " << last_err_msg();
    }
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) init_dtype_tab();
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
    UndoEnv::TearDown();
  }

  // A new major store of global store gno, holding no page yet.
  Store *store(uint32_t gno = 77) {
    Store *s = create_store(gno, 0, 1, 0, 0, 0, data_space_);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // A transaction bound to the calling thread, begun with a writing command
  // (iso 1: read committed, 2: snapshot).
  TransCtl *begin(int iso = 1) {
    TransCtl *b = take_trans_ctl();
    b->iso_level = iso;
    blocks_.push_back(b);
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  // A reader with a fresh snapshot.
  TransCtl *reader(int iso = 1) {
    TransCtl *r = take_trans_ctl();
    r->iso_level = iso;
    blocks_.push_back(r);
    bind_trans(r);
    tx_model->begin_command(true);
    return r;
  }
  void use(TransCtl *b) { bind_trans(b); }
  void commit(TransCtl *b) {
    bind_trans(b);
    tx_model->commit_trans(b);
  }

  // A row image of key k and a payload of len bytes of fill.
  static std::vector<char> row(int64_t k, int len, char fill = 'p') {
    std::string pay(static_cast<size_t>(len), fill);
    const char *v[2] = {reinterpret_cast<const char *>(&k), pay.data()};
    int l[2] = {8, len};
    int out;
    char *r = make_brow(2, v, l, &out);
    std::vector<char> img(r, r + out);
    mc_free(r);
    return img;
  }
  // Inserts a row in the bound transaction (flags 2: no undo).
  static Place put(Store *s, int64_t k, int len = 20, char fill = 'p', int flags = 0) {
    auto img = row(k, len, fill);
    uint64_t rowid[2];
    EXPECT_EQ(insert_iot_row(s, img.data(), kI8Key, 1, rowid, flags), 0);
    return Place{static_cast<short>((rowid[0] >> 16) & 0xFFFF), static_cast<short>(rowid[0] & 0xFFFF), rowid[1]};
  }
  // Bulk-loads a row (no transaction stamp, no key check: the way to store
  // equal keys).
  static Place load(Store *s, int64_t k, int len = 20, char fill = 'p') {
    auto img = row(k, len, fill);
    uint64_t rowid[2];
    EXPECT_EQ(import_iot_row(s, img.data(), kI8Key, 1, rowid), 0);
    return Place{static_cast<short>((rowid[0] >> 16) & 0xFFFF), static_cast<short>(rowid[0] & 0xFFFF), rowid[1]};
  }
  // Replaces the payload in the bound transaction.
  static void set_payload(Store *s, const Place &p, int len, char fill) {
    Record *r = make_record(curr_mem(), 2);
    std::string pay(static_cast<size_t>(len), fill);
    var_set_bytes(&r->cols[1], pay.data(), static_cast<uint32_t>(len));
    r->cols[1].flags |= VAR_NOTNULL;
    EXPECT_EQ(update_iot_row(s, p.blk, p.slot, p.rec, r, 0), 0);
  }
  static void remove(Store *s, const Place &p, int flags = 0) { EXPECT_EQ(delete_iot_row(s, p.blk, p.slot, p.rec, flags), 0); }

  // Column 0 (the key) and the payload's first byte and length of an image.
  static int64_t key_of(const char *img) {
    int l;
    const char *c = brow_col(img, 0, &l);
    int64_t k = 0;
    if (c && l == 8) std::memcpy(&k, c, 8);
    return k;
  }
  static std::string payload_of(const char *img) {
    int l;
    const char *c = brow_col(img, 1, &l);
    return c ? std::string(c, static_cast<size_t>(l)) : std::string();
  }
  // A search key of one 8-byte integer (or a marker).
  static Key *ikey(int64_t v, int marker = 0) {
    Key *k = key_alloc(1);
    KeyCol *c = key_col(k, 0);
    c->type = TID_I8;
    c->marker = marker;
    if (!marker) {
      var_set_bytes(&c->val, &v, 8);
      c->val.flags |= VAR_NOTNULL;
    }
    return k;
  }

  int data_space_ = 0;
  TransCtl *saved_ctl_ = nullptr;
  std::vector<TransCtl *> blocks_;
  int saved_nodes_ = 1;
};

}  // namespace iot_read_test
