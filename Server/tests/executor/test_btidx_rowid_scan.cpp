// The row-id scan over real heap stores: rows of given ROWIDs once each in
// the order of their local positions, ROWIDs of other tables and NULLs
// ignored, the constant guard, the groups of a row-locking read and the
// parallel run's row-fetch workers per node.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "executor/tidscan.h"
#include "frame/node_id.h"
#include "idx_env.h"
#include "parser/expr_nodes.h"
#include "storage/gstore.h"
#include "storage/rowpos.h"

namespace idxscan_test {

class TidEnv : public IdxEnv {
 protected:
  // Row (id, v = id) into store s without index entries; its ROWID kept.
  void put_row(Store *s, int64_t id) {
    Row *row = make_heap_row(curr_mem(), rec(id, id), false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(s, row, 0, rid, 0), 0);
    rid_of_[id] = static_cast<long long>(rid.pos);
    v_of_[id] = id;
  }
  // Rows 1..n committed, row id in the table's store id % 3.
  void rows(int64_t n) {
    TransCtl *w = start();
    for (int64_t id = 1; id <= n; id++) put_row(stores_[static_cast<size_t>(id % kParts)], id);
    tx_model->commit_trans(w);
    start();
  }
  // A ROWID constant as the planner hands it over: position, then record id.
  Expr *rowid_const(long long pos) {
    auto *c = static_cast<ExprConst *>(mc_alloc0(mc(), sizeof(ExprConst)));
    c->tag = T_ExprConst;
    char b[16] = {};
    std::memcpy(b, &pos, 8);
    var_set_bytes(&c->value, b, 16);
    return reinterpret_cast<Expr *>(c);
  }
  Expr *null_const() {
    auto *c = static_cast<ExprConst *>(mc_alloc0(mc(), sizeof(ExprConst)));
    c->tag = T_ExprConst;
    return reinterpret_cast<Expr *>(c);
  }
  List *rowid_list(const std::vector<long long> &positions) {
    List *l = nullptr;
    for (long long p : positions) l = lappend(l, rowid_const(p));
    return l;
  }
  TidScan *tid(List *rowids, Eval *qual = nullptr, bool lock = false, Eval *filt = nullptr) {
    return new (mc_alloc0(mc(), sizeof(TidScan)))
        TidScan(mc(), &tab_, targets(), C_NUM, rowids, qual, filt, lock, 4, 1);
  }
  // The local store number of global store g's major copy.
  static uint32_t local_store(uint32_t g) {
    GStore r{};
    EXPECT_TRUE(get_gstore(g, r));
    return r.store_no[r.major_slot()];
  }
  // The ids in the order of their rows' places on this node: store,
  // block, slot.
  std::vector<int64_t> in_place_order(std::vector<int64_t> ids) {
    auto key = [&](int64_t id) {
      long long p = rid_of_.at(id);
      return std::make_tuple(local_store(rowpos_gstore(p)), rowpos_block(p), rowpos_slot(p));
    };
    std::sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) { return key(a) < key(b); });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }
  std::map<int64_t, long long> rid_of_;
};

TEST_F(TidEnv, RowsComeOnceInLocalPositionOrder) {
  rows(40);
  // A row of another table, in a store of its own.
  const uint32_t other = create_gstore(0x100000052ULL, 1, 0, 0, 0);
  ASSERT_NE(other, 0u);
  {
    TransCtl *w = start();
    Row *row = make_heap_row(curr_mem(), rec(99, 99), false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(store_of(other), row, 0, rid, 0), 0);
    rid_of_[99] = static_cast<long long>(rid.pos);
    tx_model->commit_trans(w);
    start();
  }
  Scope sc;
  auto r = [&](int64_t id) { return rid_of_.at(id); };
  struct Case {
    const char *what;
    TidScan *op;
    std::vector<int64_t> want;
  };
  List *with_null = rowid_list({r(7)});
  with_null = lappend(with_null, null_const());
  auto scan = [&](List *l) { return tid(l); };
  const Case cases[] = {
      {"one row", scan(rowid_list({r(5)})), {5}},
      {"a row given twice comes once", scan(rowid_list({r(12), r(12), r(12)})), {12}},
      {"descending ids over three stores", scan(rowid_list({r(40), r(31), r(22), r(13), r(9), r(4), r(2)})),
       in_place_order({40, 31, 22, 13, 9, 4, 2})},
      {"repeats among others", scan(rowid_list({r(3), r(30), r(3), r(1), r(30)})), in_place_order({3, 30, 1})},
      {"another table's row is ignored", scan(rowid_list({r(99), r(8), r(99)})), {8}},
      {"only another table's row", scan(rowid_list({r(99)})), {}},
      {"a NULL ROWID adds nothing", scan(with_null), {7}},
      {"a block past the store's last one", scan(rowid_list({make_rowpos(gstos_[0], 900, 3), r(6)})), {6}},
      // The block number of a forged ROWID would reach into the chunk of
      // another store (the one made next, holding row 1 at its first place).
      {"a block past the store's chunk",
       scan(rowid_list({make_rowpos(gstos_[0], static_cast<uint32_t>(blks_per_chunk()) + rowpos_block(r(1)),
                                    rowpos_slot(r(1)))})),
       {}},
  };
  const int32_t len = ws_counter();
  for (const Case &c : cases) EXPECT_EQ(ids(c.op, len), c.want) << c.what;
}

TEST_F(TidEnv, ConstantQualificationAndRowFilter) {
  rows(12);
  Scope sc;
  auto r = [&](int64_t id) { return rid_of_.at(id); };
  TidScan *never = tid(rowid_list({r(1), r(2)}), cbool(false));
  TidScan *always = tid(rowid_list({r(1), r(2)}), cbool(true));
  TidScan *qual = tid(rowid_list({r(1), r(2), r(3)}), eq(col(C_V), ci8(2)));
  TidScan *filt = tid(rowid_list({r(1), r(2), r(3)}), nullptr, false, eq(col(C_V), ci8(3)));
  const int32_t len = ws_counter();

  EXPECT_EQ(bag(ids(always, len)), (std::multiset<int64_t>{1, 2}));
  EXPECT_EQ(ids(qual, len), (std::vector<int64_t>{2})) << "the row fetch applies the qualification";
  EXPECT_EQ(ids(filt, len), (std::vector<int64_t>{3})) << "next applies the row filter";

  const int saved = my_node_id;
  my_node_id = saved + 1;  // any read of the rows would now raise 1125
  bool began = true;
  EXPECT_TRUE(ids(never, len, &began).empty());
  EXPECT_FALSE(began) << "the constant FALSE ends the scan before any read";
  int err = 0;
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  always->init(ws.data());
  try {
    always->begin(ws.data());
  } catch (const ZPEx &e) {
    err = e.number;
  }
  always->stop(ws.data());
  always->clean(ws.data());
  my_node_id = saved;
  EXPECT_EQ(err, 1125) << "without the guard the same scan reads";
}

// Rows 3 and 1 lie in the stores of partitions 0 and 1 of one node: a
// row-locking read fetches them as two groups, a plain read as one.
TEST_F(TidEnv, LockedReadGroupsByStore) {
  rows(6);
  Scope sc;
  List *two = rowid_list({rid_of_.at(1), rid_of_.at(3), rid_of_.at(6)});
  TidScan *plain = tid(two, nullptr, false);
  TidScan *locked = tid(two, nullptr, true);
  const int32_t len = ws_counter();
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  struct Case {
    TidScan *op;
    int first_group_last;
  };
  for (const Case &c : {Case{plain, 2}, Case{locked, 1}}) {
    c.op->init(ws.data());
    ASSERT_TRUE(c.op->begin(ws.data()));
    EXPECT_EQ(c.op->st(ws.data())->list.count, 3);
    EXPECT_EQ(c.op->st(ws.data())->last, c.first_group_last) << (c.op == locked ? "locked" : "plain");
    std::vector<int64_t> got;
    while (c.op->next(ws.data())) got.push_back(i8_of(&op_values(c.op, ws.data())[0]));
    c.op->stop(ws.data());
    c.op->clean(ws.data());
    EXPECT_EQ(bag(got), (std::multiset<int64_t>{1, 3, 6}));
  }
  tx_model->commit_trans(curr_thd()->curr_trans);
  start();
}

TEST_F(TidEnv, ParallelRunGivesOneFetchWorkerPerNode) {
  rows(6);
  // Two more stores of the table whose major copies lie on nodes 2 and 3.
  const int me = my_node_id;
  const uint16_t far[2] = {static_cast<uint16_t>(me + 1), static_cast<uint16_t>(me + 2)};
  uint32_t fake[2];
  for (int i = 0; i < 2; i++) {
    fake[i] = gsto_number(gsto_group(gstos_[0]), gsto_index(gstos_[0]) + 1000 + static_cast<uint32_t>(i));
    GStore g{};
    g.gsto_no = fake[i];
    g.head_tail_no = fake[i];
    g.obj_key = 0x100000051ULL;
    g.set_is_head(true);
    g.node_id[0] = far[i];
    g.store_no[0] = 700 + static_cast<uint32_t>(i);
    g.set_store_sta(0, GSTO_STA_MAJOR);
    g.set_store_num(1);
    g.lsn = 1;
    cache_set_gstore(g);
  }
  // A node table where the three nodes live.
  CluNode *saved_nodes = clu_nodes;
  const int saved_num = clu_node_num;
  std::vector<CluNode> nodes(static_cast<size_t>(me + 2));
  for (int n = 1; n <= me + 2; n++) {
    CluNode &x = nodes[static_cast<size_t>(n - 1)];
    if (n <= saved_num && saved_nodes != nullptr) x = saved_nodes[n - 1];
    x.node_id = n;
    x.state = NODE_ALIVE;
  }
  clu_nodes = nodes.data();
  clu_node_num = me + 2;

  Scope sc;
  TidScan *spread = tid(rowid_list({make_rowpos(fake[1], 2, 1), rid_of_.at(1), make_rowpos(fake[0], 0, 5),
                                    rid_of_.at(2), make_rowpos(fake[0], 0, 4), rid_of_.at(3)}));
  TidScan *none = tid(nullptr);
  TidScan *guarded = tid(rowid_list({rid_of_.at(1)}), cbool(false));
  for (TidScan *op : {spread, none, guarded}) op->step_no = 5;
  const int32_t len = ws_counter();
  std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
  PE pes[1] = {{static_cast<uint16_t>(me), 0}};
  struct Case {
    const char *what;
    TidScan *op;
    std::vector<std::tuple<int, int, int>> workers;  // node, first, count
  };
  const Case cases[] = {
      {"rows on three nodes", spread, {{me, 0, 3}, {far[0], 3, 2}, {far[1], 5, 1}}},
      {"no rows", none, {{me, 0, 0}}},
      {"a constant FALSE", guarded, {{me, 0, 0}}},
  };
  for (const Case &c : cases) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start_list, producers;
    const int made = c.op->run(ws.data(), 77, 1, pes, 9, PE{}, 6, 0, nullptr, start_list, &producers);
    EXPECT_EQ(made, static_cast<int>(c.workers.size())) << c.what;
    ASSERT_EQ(rec.calls.size(), c.workers.size()) << c.what;
    ASSERT_EQ(start_list.count, made) << c.what;
    ASSERT_EQ(producers.count, made) << c.what;
    for (size_t i = 0; i < c.workers.size(); i++) {
      const ej_mock::EjCall &w = rec.calls[i];
      EXPECT_EQ(w.call, "rpc_cre_idxscan_ej");
      EXPECT_EQ(w.req.pe.node, std::get<0>(c.workers[i])) << c.what << " worker " << i;
      EXPECT_EQ(w.num("first"), std::get<1>(c.workers[i])) << c.what << " worker " << i;
      EXPECT_EQ(w.num("count"), std::get<2>(c.workers[i])) << c.what << " worker " << i;
      EXPECT_EQ(w.req.step, 5);
      EXPECT_EQ(w.req.parent_step, 9);
      EXPECT_EQ(start_list[static_cast<int>(i)].node, std::get<0>(c.workers[i]));
      EXPECT_EQ(producers[static_cast<int>(i)].step, 5);
      EXPECT_EQ(producers[static_cast<int>(i)].slot, 0);
    }
    start_list.clear();
    producers.clear();
  }
  clu_nodes = saved_nodes;
  clu_node_num = saved_num;
  for (uint32_t f : fake) cache_clear_gstore(f);
}

}  // namespace idxscan_test
