// The version-bounded table scan over real heap stores of a table with two
// partitions of two sub-partitions each, the first a chain of two global
// stores: the store order, the targets (ROWPOS, no dropped column), the
// bounds with a deleted row, the filter, and the refusals (no store map,
// a store on another node, the index-organised form, a parallel run).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/scan.h"
#include "executor/syncscan.h"
#include "frame/node_id.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace syncscan_test {

// Columns: ID BIGINT, GONE BIGINT (dropped), NAME CHAR ("n" and the id).
enum { C_ID, C_GONE, C_NAME, C_NUM };

void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

struct WsScope {  // restores the thread's workspace counter
  int32_t saved = ws_counter();
  WsScope() { set_ws_counter(0); }
  ~WsScope() { set_ws_counter(saved); }
};

// One row the scan returned.
struct Got {
  int64_t pos, id;
  std::string name;
  bool del;
};

class SyncScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    types_once();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    const char *names[] = {"ID", "GONE", "NAME"};
    int tids[] = {TID_I8, TID_I8, TID_CHAR};
    for (int i = 0; i < C_NUM; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
    }
    fields_[C_GONE].deleted = true;
    tab_.db_id = 1;
    tab_.obj_id = 81;
    tab_.name = const_cast<char *>("T");
    tab_.field_num = C_NUM;
    tab_.fields = fields_;
    tab_.parti_type = 1;
    tab_.parti_num = 2;
    tab_.subparti_type = 1;
    tab_.subparti_num = 2;
    for (uint32_t &g : map_) {
      g = create_gstore(0x100000051ULL, 1, 0, 0, 0);
      ASSERT_NE(g, 0u);
    }
    GStore g{};
    uint32_t second = append_gstore(map_[0], map_[0], &g);
    ASSERT_NE(second, 0u);
    tab_.gsto_nos = map_;
    // Store order: pair (0,0) with its chain, (0,1), (1,0), (1,1).
    for (uint32_t n : {map_[0], second, map_[1], map_[2], map_[3]}) stores_.push_back(store_of(n));
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    compute_expr_fn = saved_fn_;
    tabscan_copy = tabscan_copy_default;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  static Store *store_of(uint32_t gsto) {
    GStore g{};
    EXPECT_TRUE(get_gstore(gsto, g));
    Store *s = get_store(g.store_no[0]);
    EXPECT_NE(s, nullptr);
    return s;
  }
  TransCtl *start() {
    TransCtl *b = block();
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  static void set_i8(ZPVar *v, int64_t x) {
    *v = ZPVar{};
    std::memcpy(v->val.bytes, &x, 8);
    v->len = 8;
    v->flags = VAR_NOTNULL;
  }
  // Inserts the row of id into store s; its row position.
  int64_t put(Store *s, int64_t id) {
    Record *r = make_record(curr_mem(), C_NUM);
    set_i8(&r->cols[C_ID], id);
    set_i8(&r->cols[C_GONE], -id);
    std::string name = "n" + std::to_string(id);
    var_set_bytes(&r->cols[C_NAME], name.data(), static_cast<uint32_t>(name.size()));
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(s, row, 0, rid, 0), 0);
    return static_cast<int64_t>(rid.pos);
  }
  MemCtx *mc() { return &ctx_->head; }
  Eval *id_eq(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
    Operator *op = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(mc(), op, make_field_val(mc(), &tab_, C_ID, 0, 0), make_const_node(mc(), &v, TID_I8),
                          nullptr);
  }

  // Runs op over a fresh workspace; every row's ROWPOS, ID, NAME and
  // deleted mark.
  static std::vector<Got> rows(SyncScan *op, int32_t ws_len, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_len) + 8, 0);
    std::vector<Got> out;
    op->init(ws.data());
    bool b = op->begin(ws.data());
    if (began) *began = b;
    if (b)
      while (op->next(ws.data())) {
        ZPVar *v = op_values(op, ws.data());
        Got g{};
        std::memcpy(&g.pos, var_data(&v[0]), 8);
        std::memcpy(&g.id, var_data(&v[1]), 8);
        g.name.assign(var_data(&v[2]), v[2].len);
        g.del = op->isdel(ws.data());
        out.push_back(g);
      }
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  static std::vector<int64_t> ids(const std::vector<Got> &g) {
    std::vector<int64_t> out;
    for (const Got &r : g) out.push_back(r.id);
    return out;
  }

  ComputeExprFn saved_fn_ = nullptr;
  Field fields_[C_NUM];
  Table tab_{};
  uint32_t map_[4] = {};
  std::vector<Store *> stores_;
  LinkMem *ctx_ = nullptr;
};

// The ids fall as the stores are read, so the order of the rows is the
// order of the stores: (0,0) and its chain, (0,1), (1,0), (1,1).
TEST_F(SyncScanEnv, PairsInOrderChainsToTheirEndAndTheTargets) {
  TransCtl *w = start();
  std::vector<int64_t> pos;
  for (size_t i = 0; i < stores_.size(); i++) pos.push_back(put(stores_[i], 50 - 10 * static_cast<int64_t>(i)));
  tx_model->commit_trans(w);
  start();

  WsScope sc;
  SyncScan op(mc(), &tab_, SyncCtl{0, ~0ull, 0});
  ASSERT_EQ(op.target_num, 3) << "ROWPOS, ID and NAME; the dropped column is left out";
  std::vector<Got> got = rows(&op, ws_counter());
  EXPECT_EQ(ids(got), (std::vector<int64_t>{50, 40, 30, 20, 10}));
  for (size_t i = 0; i < got.size() && i < pos.size(); i++) {
    EXPECT_EQ(got[i].pos, pos[i]) << "the first value is the row's position";
    EXPECT_EQ(got[i].name, "n" + std::to_string(got[i].id));
    EXPECT_FALSE(got[i].del);
  }
}

// A lower bound at the second writer keeps only what it wrote: the row it
// deleted (with its values and the deleted mark) and the row it inserted;
// the filter passes over the rows it does not accept, deleted or not.
TEST_F(SyncScanEnv, BoundsDeletedRowsAndTheFilter) {
  TransCtl *w = start();
  std::vector<int64_t> pos;
  for (int64_t id = 1; id <= 6; id++) pos.push_back(put(stores_[static_cast<size_t>(id) % stores_.size()], id));
  tx_model->commit_trans(w);
  TransCtl *d = start();
  const uint64_t second = d->trans_id;
  const int64_t p2 = pos[1];
  ASSERT_EQ(delete_heap_row(stores_[2], static_cast<int16_t>((p2 >> 16) & 0xFFFF), static_cast<int16_t>(p2 & 0xFFFF),
                            0),
            0);
  put(stores_[4], 7);
  tx_model->commit_trans(d);
  start();

  WsScope sc;
  SyncScan later(mc(), &tab_, SyncCtl{second, ~0ull, 0});
  SyncScan all(mc(), &tab_, SyncCtl{0, ~0ull, 0});
  SyncScan only2(mc(), &tab_, SyncCtl{0, ~0ull, 0}, id_eq(2));
  SyncScan only5(mc(), &tab_, SyncCtl{0, ~0ull, 0}, id_eq(5));
  const int32_t len = ws_counter();

  std::vector<Got> got = rows(&later, len);
  ASSERT_EQ(ids(got), (std::vector<int64_t>{2, 7}));
  EXPECT_TRUE(got[0].del);
  EXPECT_EQ(got[0].name, "n2") << "a deleted row keeps its values";
  EXPECT_FALSE(got[1].del);

  EXPECT_EQ(rows(&all, len).size(), 7u);
  got = rows(&only2, len);
  ASSERT_EQ(ids(got), (std::vector<int64_t>{2}));
  EXPECT_TRUE(got[0].del);
  got = rows(&only5, len);
  ASSERT_EQ(ids(got), (std::vector<int64_t>{5}));
  EXPECT_FALSE(got[0].del);
}

TEST_F(SyncScanEnv, RefusalsAndTheEmptyCases) {
  TransCtl *w = start();
  put(stores_[0], 1);
  tx_model->commit_trans(w);
  start();
  WsScope sc;
  SyncScan op(mc(), &tab_, SyncCtl{0, ~0ull, 0});
  ISyncScan iot(mc(), &tab_, SyncCtl{0, ~0ull, 0});
  const int32_t len = ws_counter();

  // No store map: no row, and next is never reached.
  tab_.gsto_nos = nullptr;
  bool began = true;
  EXPECT_TRUE(rows(&op, len, &began).empty());
  EXPECT_FALSE(began);
  tab_.gsto_nos = map_;

  // A pair without a store is passed over.
  const uint32_t first = map_[0];
  map_[0] = 0;
  EXPECT_TRUE(rows(&op, len).empty());
  map_[0] = first;

  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  auto error_of = [&](auto &&call) {
    try {
      call();
    } catch (const ZPEx &e) {
      return static_cast<int>(e.number);
    }
    return 0;
  };
  // The major copy of a store on another node.
  tabscan_copy.major = [](uint32_t g, uint16_t &node, uint32_t &sto) {
    uint32_t split = 0;
    get_major_info(g, node, sto, split);
    node = static_cast<uint16_t>(my_node_id + 1);
  };
  op.init(ws.data());
  EXPECT_EQ(error_of([&] { op.begin(ws.data()); }), 1125);
  op.stop(ws.data());
  op.clean(ws.data());
  tabscan_copy = tabscan_copy_default;

  XVector<EjeNode> started;
  EXPECT_EQ(error_of([&] { op.run(ws.data(), 1, 0, nullptr, 0, PE{}, 0, 0, nullptr, started, nullptr); }), 245);

  iot.init(ws.data());
  EXPECT_EQ(error_of([&] { iot.begin(ws.data()); }), 245);
  iot.clean(ws.data());
}

}  // namespace syncscan_test
