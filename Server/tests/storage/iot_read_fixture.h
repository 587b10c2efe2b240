// The setting of the index-organised read tests: the undo tests' system
// (buffer pool, redo log, undo spaces), a local system space and a data
// space of 1 MiB chunks, the transaction manager and model, stores holding
// iotlets of rows (8-byte integer key, character payload), and transactions
// to write and read them with, on top of the heap tests' setting.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
#include "test_heap_fixture.h"
#include "iot_rows_fixture.h"

namespace iot_read_test {

inline const uint16_t kI8Key[1] = {TID_I8};

using iot_rows::Place;

class IotReadEnv : public heap_test::HeapEnv {
 protected:
  void SetUp() override {
    HeapEnv::SetUp();
    if (HasFatalFailure()) return;
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) init_dtype_tab();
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

  // A row image of key k and a payload of len bytes of fill.
  static std::vector<char> row(int64_t k, int len, char fill = 'p') { return iot_rows::key_row(k, len, fill); }
  // Inserts a row in the bound transaction (flags 2: no undo).
  static Place put(Store *s, int64_t k, int len = 20, char fill = 'p', int flags = 0) {
    auto img = row(k, len, fill);
    uint64_t rowid[2];
    EXPECT_EQ(insert_iot_row(s, img.data(), kI8Key, 1, rowid, flags), 0);
    return iot_rows::place_of(rowid);
  }
  // Bulk-loads a row (no transaction stamp, no key check: the way to store
  // equal keys).
  static Place load(Store *s, int64_t k, int len = 20, char fill = 'p') {
    auto img = row(k, len, fill);
    uint64_t rowid[2];
    EXPECT_EQ(import_iot_row(s, img.data(), kI8Key, 1, rowid), 0);
    return iot_rows::place_of(rowid);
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
  static int64_t key_of(const char *img) { return iot_rows::key_of(img); }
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
};

}  // namespace iot_read_test
