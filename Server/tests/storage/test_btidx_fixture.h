// The setting of the B-tree index tests: one node that is its own master,
// the global and local system spaces and a data space of 1 MiB chunks
// (8 KiB blocks), and an open index over an INT8 column A of a table (A,
// B, S CHAR) whose one partition is a chain of let gstores.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "gstore_test_fixture.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "types/type_table.h"

namespace btidx_test {

// The error number f raises, 0 when it returns.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

inline Index *&open_index() {
  static Index *x = nullptr;
  return x;
}
inline Index *find_index(int, int, int) { return open_index(); }

inline void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  v->len = 8;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &x, 8);
}

inline Key *key_i8(int64_t v) {
  Key *k = key_alloc(1);
  k->n = 1;
  key_col(k, 0)->type = TID_I8;
  set_i8(&key_col(k, 0)->val, v);
  return k;
}

// The cluster-wide lock manager with its message thread, once per process.
inline void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

// Describes a one-partition, one-copy index over the INT8 column 0 of tab:
// its key is that column alone (types[0] becomes its type id) and its
// partition list is partis. Kind flags (unique, primary, table kind) are
// the caller's to set.
inline void describe_i8_index(Index &x, Table *tab, uint16_t *types, IdxParti *partis, int32_t table_id,
                              uint32_t index_id, const char *name) {
  types[0] = TID_I8;
  x.fields[0] = IdxField{};
  x.fields[0].field_no = 0;
  x.fields[0].type_id = TID_I8;
  x.db_id = 1;
  x.table_id = table_id;
  x.index_id = index_id;
  x.index_name = const_cast<char *>(name);
  x.table = tab;
  x.mem = curr_mem();
  x.key_types = types;
  x.key_num = 1;
  x.valid = IDX_VALID;
  x.parti_num = 1;
  x.subparti_num = 1;
  x.copy_num = 1;
  x.partis = partis;
}

class BtIdxEnv : public GStoreSpaces {
 protected:
  void SetUp() override {
    GStoreSpaces::SetUp();
    if (HasFatalFailure()) return;
    glock_env();
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) init_dtype_tab();
    saved_len_ = def_index_row_length;
    saved_limit_ = idx_delay_del_limit;
    const char *names[] = {"A", "B", "S"};
    int tids[] = {TID_I8, TID_I8, TID_CHAR};
    for (int i = 0; i < 3; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
    }
    tab_.field_num = 3;
    tab_.fields = fields_;
    tab_.name = const_cast<char *>("T");
    describe_i8_index(x_, &tab_, types_, partis_, 77, 5, "IDX_A");
    open_index() = &x_;
    btidx_find_index = find_index;
    head_ = create_gstore(0x10000004DULL, 1, 0, 0, 0);
    ASSERT_NE(head_, 0u);
    ASSERT_EQ(open_btidx_parti(&x_, 0, head_), 1);
  }
  void TearDown() override {
    def_index_row_length = saved_len_;
    idx_delay_del_limit = saved_limit_;
    btidx_find_index = nullptr;
    open_index() = nullptr;
    GStoreSpaces::TearDown();
  }

  Record *rec(int64_t a, int64_t b = 0) {
    Record *r = make_record(curr_mem(), 3);
    set_i8(&r->cols[0], a);
    set_i8(&r->cols[1], b);
    return r;
  }

  // Row positions of the entries with key a, over the lets the equality
  // selection names.
  std::vector<long long> find(int64_t a) {
    Key *k = key_i8(a);
    int n = 0;
    LetPair *lp = pick_btlets(&x_, 0, k, n, 0, true);
    XVector1K<long long> v;
    for (int i = 0; i < n; i++) btlet_get_rowposs(get_store(lp[i].sto_no), k, 1, -1, v);
    std::vector<long long> out;
    for (int i = 0; i < v.count; i++) out.push_back(v[i]);
    v.clear();
    if (lp) mc_free(lp);
    key_free(k);
    return out;
  }

  // The local store of let i of the list.
  Store *let_store(int i) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(partis_[0].lets[i]->gsto_no, node, sto, split);
    return get_store(sto);
  }
  // Every row position of the partition in key order (full range over all lets).
  std::vector<long long> scan_all() {
    Key *lo = key_alloc(1), *hi = key_alloc(1);
    lo->n = hi->n = 1;
    key_col(lo, 0)->type = key_col(hi, 0)->type = TID_I8;
    key_col(lo, 0)->marker = -1;
    key_col(hi, 0)->marker = 1;
    int n = 0;
    LetPair *lp = pick_btlets(&x_, 0, lo, hi, n, 0);
    std::vector<long long> out;
    for (int i = 0; i < n; i++) {
      XVector1K<long long> v;
      btlet_get_rowposs(get_store(lp[i].sto_no), lo, hi, 1, nullptr, v);
      for (int j = 0; j < v.count; j++) out.push_back(v[j]);
      v.clear();
    }
    if (lp) mc_free(lp);
    key_free(lo);
    key_free(hi);
    return out;
  }

  // The global stores of the partition's chain, in chain order.
  std::vector<uint32_t> chain() {
    std::vector<uint32_t> out;
    for (uint32_t g = head_; g; g = get_next_gstore(g, nullptr)) out.push_back(g);
    return out;
  }
  std::vector<uint32_t> list() {
    std::vector<uint32_t> out;
    for (int i = 0; i < partis_[0].let_num; i++) out.push_back(partis_[0].lets[i]->gsto_no);
    return out;
  }

  Table tab_{};
  Field fields_[3];
  uint16_t types_[1];
  IdxParti partis_[1] = {};
  Index x_{};
  uint32_t head_ = 0;
  int saved_len_ = 0, saved_limit_ = 0;
};

}  // namespace btidx_test
