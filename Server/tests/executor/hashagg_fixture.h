// What the hash-table, join and grouping operator tests share: real
// temporary spaces for spill files and sort runs, the shared block pool of
// data blocks, the type, operator and aggregate registries, and an
// in-memory child operator that delivers rows given by the test (BIGINT and
// CHAR columns, NULLs allowed).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../storage/test_tablespace_fixture.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "server/request.h"
#include "storage/expr_iface.h"
#include "storage/lbuff.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace hashagg_test {

// A cell of a test row: NULL, a BIGINT or a text.
using Cell = std::variant<std::monostate, int64_t, std::string>;
using TRow = std::vector<Cell>;

inline void put_cell(ZPVar *v, const Cell &c) {
  var_clear(v);
  if (std::holds_alternative<int64_t>(c)) {
    int64_t x = std::get<int64_t>(c);
    std::memcpy(v->val.bytes, &x, 8);
    v->len = 8;
    v->flags = VAR_NOTNULL;
  } else if (std::holds_alternative<std::string>(c)) {
    const std::string &s = std::get<std::string>(c);
    var_set_bytes(v, s.data(), static_cast<uint32_t>(s.size()));
    v->flags |= VAR_NOTNULL;
  }
}

// A cell read back as the test's type of that column.
inline Cell get_cell(const ZPVar *v, TypeID t) {
  if (var_is_null(v)) return std::monostate{};
  if (t == TID_CHAR) return std::string(var_data(v), v->len);
  int64_t x = 0;
  std::memcpy(&x, var_data(v), v->len < 8 ? v->len : 8);
  return x;
}

inline std::string show(const TRow &r) {
  std::string s = "(";
  for (size_t i = 0; i < r.size(); i++) {
    if (i) s += ",";
    if (std::holds_alternative<std::monostate>(r[i])) s += "NULL";
    else if (std::holds_alternative<int64_t>(r[i])) s += std::to_string(std::get<int64_t>(r[i]));
    else s += "'" + std::get<std::string>(r[i]) + "'";
  }
  return s + ")";
}

struct VecState {
  OpState op;
  int64_t at;
};

// The in-memory child: rows of the test, delivered in order; begin is false
// when there are none. Counts its begins.
class VecScan : public Scan {
 public:
  VecScan(std::vector<TypeID> types, std::vector<TRow> rows)
      : Scan(800, sizeof(VecState)), types_(std::move(types)), rows_(std::move(rows)) {
    target_num = static_cast<int32_t>(types_.size());
  }
  void init(char *ws) override {
    auto *s = state<VecState>(ws);
    values_free(s->op.values, target_num);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->op.values = values_alloc(target_num);
  }
  bool begin(char *ws) override {
    begins++;
    auto *s = state<VecState>(ws);
    s->at = 0;
    s->op.done = 0;
    return !rows_.empty();
  }
  bool next(char *ws) override {
    auto *s = state<VecState>(ws);
    if (s->at >= static_cast<int64_t>(rows_.size())) return false;
    const TRow &r = rows_[static_cast<size_t>(s->at++)];
    for (int i = 0; i < target_num; i++) put_cell(&s->op.values[i], r[static_cast<size_t>(i)]);
    return true;
  }
  void stop(char *) override { stops++; }
  void clean(char *ws) override {
    auto *s = state<VecState>(ws);
    values_free(s->op.values, target_num);
  }
  TypeID type(int i) const { return types_[static_cast<size_t>(i)]; }
  int begins = 0, stops = 0;

 private:
  std::vector<TypeID> types_;
  std::vector<TRow> rows_;
};

// An operator built in the current memory context (operators die with their
// context, never one by one).
template <class T, class... A>
T *mk(A &&...args) {
  void *p = mc_alloc0(curr_mem(), sizeof(T));
  return new (p) T(std::forward<A>(args)...);
}

inline void registries_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_aggrs();
  });
}

// Temporary spaces, the temporary-file pool and a shared block pool of data
// blocks (8 KiB); every test builds its operators inside a WsBuild.
class OpEnv : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    registries_once();
    temp_space_num = 0;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    t1_ = sparse_space(10, SPACE_TEMP, "T1", {{256 * kMiB, -1}});
    t2_ = sparse_space(11, SPACE_TEMP, "T2", {{256 * kMiB, -1}});
    init_data_tablespace(t1_);
    init_data_tablespace(t2_);
    init_stores();
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    init_lbuff_mgr(160);
    saved_share_ = ena_share_sga;
    saved_hash_mem_ = max_hash_mem;
    saved_parti_ = hash_parti_num;
    saved_empty_ = def_empty_str_as_null;
    ena_share_sga = true;
    max_hash_mem = 32;
    init_sga_mgr(128);
    saved_once_ = max_sga_once;
    set_ws_counter(0);
  }
  void TearDown() override {
    run_cleanups(curr_thd());
    ena_share_sga = saved_share_;
    max_hash_mem = saved_hash_mem_;
    max_sga_once = saved_once_;
    hash_parti_num = saved_parti_;
    def_empty_str_as_null = saved_empty_;
    SpaceEnv::TearDown();
    close_lbuff_mgr();
  }

  // Column n of an operator's output as an expression.
  Eval *col(Scan *s, int n, TypeID t) { return make_scan_data(curr_mem(), s, n, t); }
  Eval **evals(std::vector<Eval *> v) {
    auto **a = static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  // "left op right" over two expressions of one type.
  Eval *op(const char *sym, Eval *l, Eval *r, TypeID t) {
    Operator *o = get_operator(sym, get_type(t), get_type(t));
    EXPECT_NE(o, nullptr) << sym;
    return make_oper_node(curr_mem(), o, l, r, nullptr);
  }
  Eval *const_i8(int64_t x) {
    ZPVar v{};
    put_cell(&v, Cell{x});
    return make_const_node(curr_mem(), &v, TID_I8);
  }
  Eval *const_bool(int b) {  // 1 TRUE, 0 FALSE, -1 NULL
    ZPVar v{};
    if (b >= 0) {
      v.val.bytes[0] = static_cast<char>(b);
      v.len = 1;
      v.flags = VAR_NOTNULL;
    }
    return make_const_node(curr_mem(), &v, TID_BOOL);
  }

  // Runs an operator through init, begin, next until false, stop and clean,
  // collecting its rows as cells of the given types.
  std::vector<TRow> run(Scan *root, char *ws, const std::vector<TypeID> &types, bool do_clean = true) {
    std::vector<TRow> out;
    root->init(ws);
    if (root->begin(ws)) {
      while (root->next(ws)) out.push_back(row_of(root, ws, types));
    }
    root->stop(ws);
    if (do_clean) root->clean(ws);
    return out;
  }
  static TRow row_of(Scan *root, char *ws, const std::vector<TypeID> &types) {
    TRow r;
    ZPVar *v = op_values(root, ws);
    for (size_t i = 0; i < types.size(); i++) r.push_back(get_cell(&v[i], types[i]));
    return r;
  }
  static std::vector<TRow> sorted(std::vector<TRow> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // The default block quota of a row store.
  int default_quota() const { return saved_once_; }

  Tablespace *t1_ = nullptr;
  Tablespace *t2_ = nullptr;

 private:
  bool saved_share_ = true;
  int saved_hash_mem_ = 32;
  int saved_once_ = 0;
  int saved_parti_ = 16;
  bool saved_empty_ = true;
};

}  // namespace hashagg_test
