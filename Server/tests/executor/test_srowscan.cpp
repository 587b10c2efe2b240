// The scan of a table's stored row images over real global-store chains:
// partitions and sub-partitions in order with the off-line ones left out,
// deleted rows passed over, a chain grown behind the tail it had when its
// partition was entered (read to its end, then the later partitions), and
// through a stand-in copy choice and a counting storage scan the 847 skip
// with its trace line and the 1148 restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "catalog/cur_row.h"
#include "catalog/table.h"
#include "executor/srowscan.h"
#include "executor/workspace.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_test_util.h"

namespace srowscan_test {

void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  std::memcpy(v->val.bytes, &x, 8);
  v->len = 8;
  v->flags = VAR_NOTNULL;
}

// The first value of the thread's current row image.
int64_t cur_id() {
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  int len = 0;
  const char *p = srow_col(row, 0, &len);
  int64_t x = 0;
  if (len == 8) std::memcpy(&x, p, 8);
  return x;
}

// A storage scan that reads no store: each start gives per_store rows
// whose image holds local store number × 1000 + the row's number; the
// first fail_times starts report fail_code instead.
class CountingStore : public USRowScan {
 public:
  bool begin(char *ws) override {
    begins++;
    UScanState *s = st(ws);
    s->rows = 0;
    s->result = 0;
    s->done = 0;
    if (fail_code != 0 && begins <= fail_times) {
      s->result = fail_code;
      s->done = 1;
      return false;
    }
    return true;
  }
  bool next(char *ws) override {
    UScanState *s = st(ws);
    if (s->done || s->rows >= per_store) {
      s->done = 1;
      return false;
    }
    s->rows++;
    ZPVar v{};
    set_i8(&v, static_cast<int64_t>(s->store_no) * 1000 + s->rows);
    int len = sizeof image;
    make_srow(&v, 1, image, len);
    cur_row().body = image;
    return true;
  }
  void stop(char *) override {}

  int per_store = 2;
  int fail_code = 0;
  int fail_times = 0;
  std::atomic<int> begins{0};
  char image[64] = {};
};

// Major copies: local store numbers equal to the global store numbers for
// the counting scan, the real ones otherwise; 847 for the store in
// no_major. Counts its calls.
struct FakeCopy {
  static inline std::atomic<int> majors{0}, regets{0};
  static inline uint32_t no_major = 0;
  static inline bool real = false;
  static void choose(uint32_t, int, uint16_t &, uint32_t &) { ADD_FAILURE() << "the scan reads major copies"; }
  static void major(uint32_t g, uint16_t &node, uint32_t &sto) {
    majors++;
    if (g == no_major) zp_raise(3, ERR_STORE_SWITCHING);
    if (real) return tabscan_copy_default.major(g, node, sto);
    node = static_cast<uint16_t>(my_node_id);
    sto = g;
  }
  static void reget(uint32_t) { regets++; }
  static void install(bool real_copies) {
    majors = regets = 0;
    no_major = 0;
    real = real_copies;
    tabscan_copy = CopyChoice{choose, major, reget};
  }
};

class SRowScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    types_once();
    saved_skip_ = seqscan_skip_err;
    saved_retry_ = tabscan_retry_ms;
    tabscan_retry_ms = 0;
    fields_[0] = Field{};
    fields_[0].name = const_cast<char *>("ID");
    fields_[0].type = sys_dtypes[TID_I8];
    tab_.db_id = 1;
    tab_.obj_id = 82;
    tab_.name = const_cast<char *>("T");
    tab_.field_num = 1;
    tab_.fields = fields_;
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    set_ws_counter(0);
    FakeCopy::install(true);
  }
  void TearDown() override {
    set_ws_counter(ws_saved_);
    tabscan_copy = tabscan_copy_default;
    seqscan_skip_err = saved_skip_;
    tabscan_retry_ms = saved_retry_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  // n partitions (or pairs of partition and sub-partition), entry i a chain
  // of chain[i] global stores; their numbers in chain order.
  std::vector<std::vector<uint32_t>> partition(std::vector<int> chain) {
    const int n = static_cast<int>(chain.size());
    tab_.parti_type = 1;
    tab_.parti_num = n;
    tab_.subparti_num = 1;
    heads_.assign(static_cast<size_t>(n), 0);
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < n; i++) {
      heads_[static_cast<size_t>(i)] = create_gstore(0x100000052ULL, 1, 0, 0, 0);
      std::vector<uint32_t> c{heads_[static_cast<size_t>(i)]};
      for (int k = 1; k < chain[static_cast<size_t>(i)]; k++) {
        GStore g{};
        c.push_back(append_gstore(c[0], c.back(), &g));
      }
      out.push_back(c);
    }
    tab_.gsto_nos = heads_.data();
    return out;
  }
  static Store *store_of(uint32_t gsto) {
    GStore g{};
    EXPECT_TRUE(get_gstore(gsto, g));
    return get_store(g.store_no[0]);
  }
  void start() {
    bind_trans(block());
    tx_model->begin_command(false);
  }
  ROWID put(uint32_t gsto, int64_t id) {
    Record *r = make_record(curr_mem(), 1);
    set_i8(&r->cols[0], id);
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID rid{};
    EXPECT_EQ(insert_heap_row(store_of(gsto), row, 0, rid, 0), 0);
    return rid;
  }
  // Commits rows with the given ids into each global store, in order.
  void fill(const std::vector<std::pair<uint32_t, std::vector<int64_t>>> &rows) {
    start();
    TransCtl *w = curr_thd()->curr_trans;
    for (const auto &[g, ids] : rows)
      for (int64_t id : ids) put(g, id);
    tx_model->commit_trans(w);
    start();
  }

  SRowScan *scan() { return new (mc_alloc0(&ctx_->head, sizeof(SRowScan))) SRowScan(&ctx_->head, &tab_); }
  SRowScan *counted(CountingStore **fake) {
    SRowScan *op = scan();
    *fake = new (mc_alloc0(&ctx_->head, sizeof(CountingStore))) CountingStore();
    op->store = *fake;
    FakeCopy::install(false);
    return op;
  }
  // The first value of every row image op returns over a fresh workspace.
  static std::vector<int64_t> ids(Scan *op) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    std::vector<int64_t> out;
    op->init(ws.data());
    if (op->begin(ws.data()))
      while (op->next(ws.data())) out.push_back(cur_id());
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  static int err_of(Scan *op) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    int err = 0;
    try {
      op->init(ws.data());
      if (op->begin(ws.data()))
        while (op->next(ws.data())) {
        }
    } catch (const ZPEx &e) {
      err = e.number;
    }
    op->stop(ws.data());
    op->clean(ws.data());
    return err;
  }

  bool saved_skip_ = false;
  int saved_retry_ = 100;
  int32_t ws_saved_ = 0;
  Field fields_[1];
  Table tab_{};
  std::vector<uint32_t> heads_;
  LinkMem *ctx_ = nullptr;
};

TEST_F(SRowScanEnv, EveryChainOfEveryPartitionOnLineInOrder) {
  std::vector<std::vector<uint32_t>> g = partition({3, 1, 1});
  fill({{g[0][0], {1, 2}}, {g[0][1], {3}}, {g[0][2], {4}}, {g[1][0], {5}}, {g[2][0], {6, 7}}});
  EXPECT_EQ(ids(scan()), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  uint8_t online = 0b101;  // the second partition off line
  tab_.parti_online = &online;
  EXPECT_EQ(ids(scan()), (std::vector<int64_t>{1, 2, 3, 4, 6, 7}));
  online = 0b110;  // the first
  EXPECT_EQ(ids(scan()), (std::vector<int64_t>{5, 6, 7}));
  online = 0;
  SRowScan *none = scan();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  none->init(ws.data());
  EXPECT_FALSE(none->begin(ws.data())) << "nothing on line: no row";
  EXPECT_FALSE(none->next(ws.data()));
  none->clean(ws.data());
  tab_.parti_online = nullptr;

  // Two partitions of two sub-partitions: (0,0), (0,1), (1,0), (1,1); an
  // off-line partition takes its sub-partitions with it.
  std::vector<std::vector<uint32_t>> s = partition({1, 1, 1, 1});
  tab_.parti_num = 2;
  tab_.subparti_type = 1;
  tab_.subparti_num = 2;
  fill({{s[0][0], {10}}, {s[1][0], {11}}, {s[2][0], {12}}, {s[3][0], {13}}});
  EXPECT_EQ(ids(scan()), (std::vector<int64_t>{10, 11, 12, 13}));
  online = 0b10;
  tab_.parti_online = &online;
  EXPECT_EQ(ids(scan()), (std::vector<int64_t>{12, 13}));
  tab_.parti_online = nullptr;
}

TEST_F(SRowScanEnv, StoredImagesWithoutDeletedRows) {
  std::vector<std::vector<uint32_t>> g = partition({1});
  start();
  TransCtl *w = curr_thd()->curr_trans;
  put(g[0][0], 1);
  ROWID gone = put(g[0][0], 2);
  put(g[0][0], 3);
  tx_model->commit_trans(w);
  start();
  w = curr_thd()->curr_trans;
  ASSERT_EQ(delete_heap_row(store_of(g[0][0]), row_pos_blk(gone.pos), row_pos_slot(gone.pos), 0), 0);
  tx_model->commit_trans(w);
  start();
  SRowScan *op = scan();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  std::vector<int64_t> got;
  while (op->next(ws.data())) {
    got.push_back(cur_id());
    EXPECT_EQ(row_pos_store(cur_row().pos), g[0][0]);
    EXPECT_EQ(op_values(op, ws.data()), nullptr) << "no target values";
  }
  EXPECT_EQ(got, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(op->op_state(ws.data())->rows, 3) << "the last call counts too";
  op->stop(ws.data());
  op->clean(ws.data());
  op->clean(ws.data());
}

// A store appended to the first partition's chain while the scan reads it
// is read, and so is the partition after it.
TEST_F(SRowScanEnv, AChainGrownBehindItsTailIsReadToItsEnd) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1});
  fill({{g[0][0], {1, 2}}, {g[1][0], {3}}});
  SRowScan *op = scan();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  ASSERT_TRUE(op->next(ws.data()));
  EXPECT_EQ(cur_id(), 1);
  GStore gs{};
  uint32_t grown = append_gstore(g[0][0], g[0][0], &gs);
  ASSERT_NE(grown, 0u);
  fill({{grown, {99}}});
  std::vector<int64_t> rest;
  while (op->next(ws.data())) rest.push_back(cur_id());
  EXPECT_EQ(rest, (std::vector<int64_t>{2, 99, 3}));
  op->stop(ws.data());
  op->clean(ws.data());
}

TEST_F(SRowScanEnv, AStoreWithoutMajorCopyIsSkippedWithOneTraceLine) {
  std::vector<std::vector<uint32_t>> g = partition({2, 1});
  fill({{g[0][0], {1}}, {g[0][1], {2}}, {g[1][0], {3}}});
  seqscan_skip_err = false;
  FakeCopy::no_major = g[0][1];
  EXPECT_EQ(err_of(scan()), ERR_STORE_SWITCHING) << "without seqscan_skip_err the error stands";
  seqscan_skip_err = true;
  struct Case {
    uint32_t gsto;
    std::vector<int64_t> rows;
  } cases[] = {{g[0][1], {1, 3}}, {g[0][0], {2, 3}}, {g[1][0], {1, 2}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gsto);
    FakeCopy::no_major = c.gsto;
    const std::string line = "tab=T,gsto=" + std::to_string(c.gsto) + " not have marjor";
    const std::string before = read_whole_file("ZPLOG/TRACE.LOG");
    EXPECT_EQ(ids(scan()), c.rows);
    const std::string after = read_whole_file("ZPLOG/TRACE.LOG");
    ASSERT_GE(after.size(), before.size());
    const std::string added = after.substr(before.size());
    EXPECT_NE(added.find("STORE_ERR"), std::string::npos) << added;
    EXPECT_NE(added.find(line), std::string::npos) << added;
    EXPECT_EQ(added.find(line), added.rfind(line)) << "one line";
    EXPECT_LE(curr_thd()->err_level, 1) << "the skipped error is cleared";
  }
}

TEST_F(SRowScanEnv, MovedStoresAreRestartedUntilTheThousandAndFirstFailure) {
  partition({2});
  struct Case {
    int code, times, err, begins;
  } cases[] = {
      {1148, 3, 0, 3 + 2},       // three moved starts, then both stores read
      {1148, 5000, 1148, 1001},  // the 1001st failed start raises 1148
      {1125, 1, 1125, 1},        // any other code is raised at once
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.times);
    CountingStore *fake = nullptr;
    SRowScan *op = counted(&fake);
    fake->fail_code = c.code;
    fake->fail_times = c.times;
    EXPECT_EQ(err_of(op), c.err);
    EXPECT_EQ(fake->begins.load(), c.begins);
    EXPECT_EQ(FakeCopy::regets.load(), c.code == 1148 ? std::min(c.times, 1000) : 0)
        << "each restart reads the store's record again";
    EXPECT_EQ(FakeCopy::majors.load(), FakeCopy::regets.load() + (c.err == 0 ? 2 : 1));
  }
  // The pause between restarts is tabscan_retry_ms.
  tabscan_retry_ms = 20;
  CountingStore *fake = nullptr;
  SRowScan *op = counted(&fake);
  fake->fail_code = 1148;
  fake->fail_times = 3;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ids(op).size(), 4u);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 60) << "three pauses of 20 ms";
}

}  // namespace srowscan_test
