// Fixture of the B-tree let tests: a new system with a local system space
// and one data space of 1 MiB chunks, the lock table, a transaction for the
// calling thread and the type descriptors; helpers that build leaf rows and
// keys, read pages and collect the redo records written since a position.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/thd.h"
#include "storage/btlet.h"
#include "storage/btlet_sync_iface.h"
#include "test_tablespace_fixture.h"
#include "txn/lock.h"
#include "txn/transctl.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace btfix {

constexpr int kData = 259;  // the data space

class BtletEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 24 * kMiB, kMiB};
    create_tablespace("DATA1", &data, 1, SPACE_DATA);
    init_stores();
    if (!lock_table) {
      init_spins();
      init_lock_mgr(8192);
    }
    Thd *t = curr_thd();
    if (!t->curr_trans) thd_take_trans(t);
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) init_dtype_tab();
  }
  void TearDown() override {
    if (curr_thd()->curr_trans) free_trans_locks(curr_thd()->curr_trans);
    SpaceEnv::TearDown();
  }

  // A new major store, formatted as a let unless told otherwise.
  Store *new_let(bool format = true) {
    Store *s = create_store(7, 0, 1, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    if (s && format) btlet_init_root_page(s, true, false);
    return s;
  }


 public:
  // A copy of block b of the store.
  static std::vector<char> page(const Store *s, int b) {
    return blk(s->space_id, static_cast<int>(s->chunk_no) * blks_per_chunk() + b);
  }

 protected:
  // Overwrites block b of the store.
  static void put_page(const Store *s, int b, const std::vector<char> &img) {
    Buffer *x = lock_space_buff(s->space_id, static_cast<int>(s->chunk_no) * blks_per_chunk() + b, BUF_X, BUF_NEW_BLK);
    ASSERT_NE(x, nullptr);
    std::memcpy(x->data, img.data(), img.size());
    unlock_buff(x, 1, false);
  }
  // A page with the bytes the buffer layer keeps masked (check value, mark).
  static std::vector<char> norm(std::vector<char> p) {
    p[8] = p[9] = 0;
    p[10] = static_cast<char>(p[10] & 0x7F);
    return p;
  }

  // The redo records written from pos on (group markers left out).
  static std::vector<std::vector<char>> records_since(uint64_t pos) {
    std::vector<std::vector<char>> out;
    uint64_t p = pos;
    while (p < xlog_put_pos) {
      uint16_t len;
      read_xbytes(1, 2, p, &len);
      std::vector<char> r(len);
      read_xbytes(1, len, p, r.data());
      uint16_t tail;
      read_xbytes(1, 2, p, &tail);
      EXPECT_EQ(tail, len);
      uint16_t type;
      std::memcpy(&type, r.data(), 2);
      if (type != XT_GROUP_BEGIN && type != XT_GROUP_END) out.push_back(std::move(r));
    }
    return out;
  }
};

// A leaf row of one 8-byte integer key.
inline std::vector<char> lrow(uint64_t pos, int64_t key) {
  const char *v[1] = {reinterpret_cast<const char *>(&key)};
  int l[1] = {8};
  char *r = make_bt_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

// A leaf row of one binary key of len bytes of fill.
inline std::vector<char> brow(uint64_t pos, int len, char fill) {
  std::string k(static_cast<size_t>(len), fill);
  const char *v[1] = {k.data()};
  int l[1] = {len};
  char *r = make_bt_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

// A leaf row of one character key: the number in 10 digits, then 'x' up to
// len bytes (character order is numeric order).
inline std::vector<char> crow(uint64_t pos, int num, int len) {
  char k[4096];
  std::snprintf(k, sizeof k, "%010d", num);
  std::memset(k + 10, 'x', static_cast<size_t>(len - 10));
  const char *v[1] = {k};
  int l[1] = {len};
  char *r = make_bt_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

// Key cell helpers.
inline void set_i8(KeyCol *c, int type, int64_t v) {
  c->type = type;
  c->marker = 0;
  var_set_bytes(&c->val, &v, 8);
  c->val.len = 8;
  c->val.flags |= VAR_NOTNULL;
}
inline void set_mark(KeyCol *c, int type, int m) {
  c->type = type;
  c->marker = m;
}
inline Key *i8_key(int64_t v) {
  Key *k = key_alloc(1);
  set_i8(key_col(k, 0), TID_I8, v);
  return k;
}

// A let just formatted (B-tree or bitmap): its descriptor d (freed here)
// has no key and the let's global store 7; H is 1 and the root field 0;
// block 0 has root_kind and one sentinel of root_len bytes, block 1
// leaf_kind and one sentinel of leaf_len bytes.
template <class Desc>
void expect_fresh_let(const Store *s, Desc *d, int root_kind, int root_len, int leaf_kind, int leaf_len) {
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->len, 8);
  EXPECT_EQ(d->gsto_no, 7u);
  EXPECT_EQ(d->offs[0], 0);
  mc_free(d);
  EXPECT_EQ(s->hot_blk, 1);
  EXPECT_EQ(s->root_blk, 0);
  auto root = BtletEnv::page(s, 0), leaf = BtletEnv::page(s, 1);
  EXPECT_EQ(blk_kind(root.data()), root_kind);
  ASSERT_EQ(blk_tup_num(root.data()), 1);
  EXPECT_EQ(slot_length(blk_slot(root.data(), 0)), root_len);
  EXPECT_EQ(blk_kind(leaf.data()), leaf_kind);
  ASSERT_EQ(blk_tup_num(leaf.data()), 1);
  EXPECT_EQ(slot_length(blk_slot(leaf.data(), 0)), leaf_len);
}

// The descriptor (either let kind, freed here) of a let whose first row has
// one 8-byte key: 16 bytes, the key at 8.
template <class Desc>
void expect_i8_descriptor(Desc *k, int64_t key) {
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->len, 16);
  EXPECT_EQ(k->offs[0], 8);
  int64_t v;
  std::memcpy(&v, reinterpret_cast<char *>(k) + 8, 8);
  EXPECT_EQ(v, key);
  mc_free(k);
}

inline std::vector<long long> to_vec(XVector1K<long long> &v) {
  std::vector<long long> out;
  for (int i = 0; i < v.count; i++) out.push_back(v[i]);
  v.clear();
  return out;
}

}  // namespace btfix
