// A storage-level environment for the executor's row operators over
// in-memory inputs: two temporary spaces for spill files and sort runs, the
// temporary-file pool, the shared memory area of sorts and hash tables, the
// value types and the expression evaluator; plus builders of the
// expressions the tests need and a runner that drains an operator tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "ej_recorder.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/request.h"
#include "storage/lbuff.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace op_env {

using Key = std::optional<int64_t>;
using Rows = std::vector<std::vector<Key>>;
using ej_mock::MemCell;
using ej_mock::MemRows;

inline void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

class OpEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    temp_space_num = 0;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    Tablespace *t1 = sparse_space(10, SPACE_TEMP, "T1", {{temp_mib_ * kMiB, -1}});
    Tablespace *t2 = sparse_space(11, SPACE_TEMP, "T2", {{temp_mib_ * kMiB, -1}});
    init_data_tablespace(t1);
    init_data_tablespace(t2);
    init_stores();
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    init_lbuff_mgr(32);
    saved_hash_ = max_hash_mem;
    max_hash_mem = hash_mib_;
    init_sga_mgr(64);
    types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    set_ws_counter(0);
  }
  void TearDown() override {
    run_cleanups(curr_thd());
    set_ws_counter(ws_saved_);
    inputs_.clear();
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    ctx_ = nullptr;
    max_hash_mem = saved_hash_;
    SpaceEnv::TearDown();
    close_lbuff_mgr();
  }

  MemCtx *mc() { return &ctx_->head; }

  // An in-memory input of BIGINT columns (nullopt: NULL), owned here.
  MemRows *input(int ncols, const Rows &rows) {
    std::vector<std::vector<MemCell>> cells;
    for (const auto &r : rows) {
      std::vector<MemCell> c;
      for (const Key &k : r) c.push_back(k ? ej_mock::cell_i8(*k) : ej_mock::cell_null());
      cells.push_back(c);
    }
    return input_cells(ncols, std::move(cells));
  }
  MemRows *input_cells(int ncols, std::vector<std::vector<MemCell>> cells) {
    inputs_.push_back(std::make_unique<MemRows>(ncols, std::move(cells)));
    return inputs_.back().get();
  }

  Eval *col(Scan *op, int c, TypeID t = TID_I8) { return make_scan_data(mc(), op, c, t); }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 8);
    v.len = 8;
    v.flags = VAR_NOTNULL;
    return make_const_node(mc(), &v, TID_I8);
  }
  Eval *cbool(int b) {  // 1 TRUE, 0 FALSE, -1 NULL
    ZPVar v{};
    if (b >= 0) {
      v.len = 1;
      v.flags = VAR_NOTNULL;
      v.val.bytes[0] = static_cast<char>(b);
    }
    return make_const_node(mc(), &v, TID_BOOL);
  }
  // a op b over BIGINT operands.
  Eval *cmp(const char *op, Eval *a, Eval *b) {
    Operator *o = get_operator(op, sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(o, nullptr) << op;
    return make_oper_node(mc(), o, a, b, nullptr);
  }
  Eval **evals(std::vector<Eval *> v) {
    auto **a = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  // Columns 0 .. n - 1 of op.
  Eval **cols(Scan *op, int n) {
    std::vector<Eval *> v;
    for (int i = 0; i < n; i++) v.push_back(col(op, i));
    return evals(v);
  }
  template <class T, class... A>
  T *make(A &&...args) {
    return new (mc_alloc0(mc(), sizeof(T))) T(std::forward<A>(args)...);
  }

  // A zeroed workspace for what was built since SetUp.
  char *workspace() { return ws_alloc(mc(), ws_counter()); }

  // The BIGINT output values of op's current row.
  static std::vector<Key> values_of(Scan *op, char *ws) {
    std::vector<Key> out;
    ZPVar *v = op_values(op, ws);
    for (int i = 0; i < op->target_num; i++) {
      if (var_is_null(&v[i])) {
        out.push_back(std::nullopt);
      } else {
        int64_t x = 0;
        std::memcpy(&x, var_data(&v[i]), 8);
        out.push_back(x);
      }
    }
    return out;
  }
  // Reads every row after a successful begin.
  static Rows rest(Scan *op, char *ws) {
    Rows out;
    while (op->next(ws)) out.push_back(values_of(op, ws));
    return out;
  }
  // One whole execution: init, begin, next until false, stop, clean.
  Rows drain(Scan *op, char *ws = nullptr) {
    if (!ws) ws = workspace();
    op->init(ws);
    Rows out;
    if (op->begin(ws)) out = rest(op, ws);
    op->stop(ws);
    op->clean(ws);
    return out;
  }

  int64_t temp_mib_ = 32;
  int hash_mib_ = 8;

 private:
  LinkMem *ctx_ = nullptr;
  int32_t ws_saved_ = 0;
  int saved_hash_ = 32;
  std::vector<std::unique_ptr<MemRows>> inputs_;
};

}  // namespace op_env
