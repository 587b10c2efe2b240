// The operator protocol and the sequential scan over real global-store
// chains: the constant guard, the row step with its interrupt word, clean
// twice, two executions of one plan on two threads, partitions off line or
// outside the partition clause, chains read in order, a chain grown behind
// its recorded tail, the residual filter, a dropped table, add_key, and the
// copy choice's 847 and 1148 paths through a stand-in copy choice and a
// counting stand-in storage scan.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../txn/undo_apply_fixture.h"
#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "executor/seqscan.h"
#include "executor/isrcscan.h"
#include "catalog/index.h"
#include "storage/rowpos.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_change.h"
#include "storage/heap_redo.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "txn/heap_txn_install.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_test_util.h"
#include "ej_recorder.h"
#include "frame/logfile.h"

namespace seqscan_test {

void types_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
  });
}

// Columns of the fixture table: ID BIGINT, V BIGINT (id % 7), DATA BLOB.
enum { C_ID, C_V, C_DATA, C_NUM };

void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  std::memcpy(v->val.bytes, &x, 8);
  v->len = 8;
  v->flags = VAR_NOTNULL;
}
int64_t get_i8(const ZPVar *v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(v), 8);
  return x;
}

// A storage scan that reads no store: each start gives per_store rows whose
// first target is the local store number × 1000 + the row's number; it
// counts its calls. fail_code makes the first fail_times starts report that
// code instead.
class CountingStore : public USeqScan {
 public:
  CountingStore(Eval **tgts, int n) : USeqScan(tgts, n, nullptr, false, false) {}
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
    nexts++;
    UScanState *s = st(ws);
    if (s->done || s->rows >= per_store) {
      s->done = 1;
      return false;
    }
    s->rows++;
    set_i8(&s->targets[0], static_cast<int64_t>(s->store_no) * 1000 + s->rows);
    return true;
  }
  void stop(char *) override { stops++; }

  int per_store = 3;
  int fail_code = 0;
  int fail_times = 0;
  std::atomic<int> begins{0}, nexts{0}, stops{0};
};

// The copy choice stand-in: the real copies, or (for the counting storage
// scan) local store numbers equal to the global store numbers; 847 for the
// global store in no_copy; counts its calls.
struct FakeCopy {
  static inline std::atomic<int> chooses{0}, majors{0}, regets{0};
  static inline uint32_t no_copy = 0;
  static inline bool real = false;
  static inline bool none = false;  // no store has a copy
  static inline std::map<uint32_t, uint16_t> node_of;  // a store's node, else this node
  static void choose(uint32_t g, int mode, uint16_t &node, uint32_t &sto) {
    chooses++;
    if (g == no_copy || none) zp_raise(3, ERR_STORE_SWITCHING);
    if (real) return tabscan_copy_default.choose(g, mode, node, sto);
    auto it = node_of.find(g);
    node = it != node_of.end() ? it->second : static_cast<uint16_t>(my_node_id);
    sto = g;
  }
  static void major(uint32_t g, uint16_t &node, uint32_t &sto) {
    majors++;
    if (real) return tabscan_copy_default.major(g, node, sto);
    node = static_cast<uint16_t>(my_node_id);
    sto = g;
  }
  static void reget(uint32_t) { regets++; }
  static void install(bool real_copies = false) {
    chooses = majors = regets = 0;
    no_copy = 0;
    none = false;
    node_of.clear();
    real = real_copies;
    tabscan_copy = CopyChoice{choose, major, reget};
  }
};

// Counts the evaluations of one node through the installed evaluator.
struct EvalCounter {
  static inline const Eval *watched = nullptr;
  static inline std::atomic<int> count{0};
  static void fn(Eval *e, ZPVar *r, char *ws) {
    if (e == watched) count++;
    exec_compute_expr(e, r, ws);
  }
};

class SeqScanEnv : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    if (HasFatalFailure()) return;
    install_heap_txn_calls();
    types_once();
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = EvalCounter::fn;
    EvalCounter::watched = nullptr;
    EvalCounter::count = 0;
    saved_skip_ = seqscan_skip_err;
    saved_caps_ = g_cata_caps;
    saved_retry_ = tabscan_retry_ms;
    tabscan_retry_ms = 0;
    const char *names[] = {"ID", "V", "DATA"};
    int tids[] = {TID_I8, TID_I8, TID_BLOB};
    for (int i = 0; i < C_NUM; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
    }
    tab_.db_id = 1;
    tab_.obj_id = 81;
    tab_.name = const_cast<char *>("T");
    tab_.field_num = C_NUM;
    tab_.fields = fields_;
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    set_ws_counter(0);
  }
  void TearDown() override {
    set_ws_counter(ws_saved_);
    tabscan_copy = tabscan_copy_default;
    compute_expr_fn = saved_fn_;
    seqscan_skip_err = saved_skip_;
    g_cata_caps = saved_caps_;
    tabscan_retry_ms = saved_retry_;
    if (ctx_) destroy_mem_ctx(&ctx_->head);
    UndoEnv::TearDown();
  }

  // nparts range partitions named P1, P2, ..., partition i a chain of
  // chain[i] global stores; their global store numbers in chain order.
  std::vector<std::vector<uint32_t>> partition(std::vector<int> chain) {
    int n = static_cast<int>(chain.size());
    tab_.parti_type = 1;
    tab_.parti_num = n;
    tab_.subparti_num = 1;
    names_.clear();
    for (int i = 0; i < n; i++) names_.push_back("P" + std::to_string(i + 1));
    name_ptrs_.clear();
    for (std::string &s : names_) name_ptrs_.push_back(s.data());
    tab_.parti_names = name_ptrs_.data();
    heads_.assign(static_cast<size_t>(n), 0);
    std::vector<std::vector<uint32_t>> out;
    for (int i = 0; i < n; i++) {
      heads_[static_cast<size_t>(i)] = create_gstore(0x100000051ULL, 1, 0, 0, 0);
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
  TransCtl *start() {
    TransCtl *b = block();
    bind_trans(b);
    tx_model->begin_command(false);
    return b;
  }
  Record *rec(int64_t id) {
    Record *r = make_record(curr_mem(), C_NUM);
    set_i8(&r->cols[C_ID], id);
    set_i8(&r->cols[C_V], id % 7);
    return r;
  }
  void put(uint32_t gsto, int64_t id) {
    Row *row = make_heap_row(curr_mem(), rec(id), false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(store_of(gsto), row, 0, rid, 0), 0);
  }
  // Commits rows with the given ids into each global store, in order.
  void fill(const std::vector<std::pair<uint32_t, std::vector<int64_t>>> &rows) {
    TransCtl *w = start();
    for (const auto &[g, ids] : rows)
      for (int64_t id : ids) put(g, id);
    tx_model->commit_trans(w);
    start();
  }

  MemCtx *mc() { return &ctx_->head; }
  Eval *col(int c) { return make_field_val(mc(), &tab_, c, 0, 0); }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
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
  Eval *col_cmp(const char *op, int c, int64_t x) {
    Operator *o = get_operator(op, sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(o, nullptr);
    return make_oper_node(mc(), o, col(c), ci8(x), nullptr);
  }
  Eval **targets() {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 2));
    t[0] = col(C_ID);
    t[1] = col(C_V);
    return t;
  }
  SeqScan *seq(Eval *filter = nullptr, Eval *resid = nullptr, PartiClip *clip = nullptr, bool lock = false) {
    return new (mc_alloc0(mc(), sizeof(SeqScan))) SeqScan(mc(), &tab_, targets(), 2, nullptr, nullptr, 0, nullptr,
                                                          nullptr, 0, clip, filter, resid, lock, 1, 1);
  }
  // A scan driving a counting stand-in storage scan, with the stand-in copy
  // choice.
  SeqScan *counted(CountingStore **fake, Eval *filter = nullptr) {
    SeqScan *op = seq(filter);
    *fake = new (mc_alloc0(mc(), sizeof(CountingStore))) CountingStore(op->targets, op->target_num);
    op->store = *fake;
    FakeCopy::install();
    return op;
  }

  // Runs op over a fresh workspace (as long as everything built so far):
  // the first target of every row.
  static std::vector<int64_t> ids(Scan *op, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    std::vector<int64_t> out;
    op->init(ws.data());
    bool b = op->begin(ws.data());
    if (began) *began = b;
    if (b)
      while (op->next(ws.data())) out.push_back(get_i8(&op_values(op, ws.data())[0]));
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  static int err_of(Scan *op, int *level = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    int err = 0;
    try {
      op->init(ws.data());
      if (op->begin(ws.data()))
        while (op->next(ws.data())) {
        }
    } catch (const ZPEx &e) {
      err = e.number;
      if (level) *level = e.level;
    }
    op->stop(ws.data());
    op->clean(ws.data());
    return err;
  }

  ComputeExprFn saved_fn_ = nullptr;
  bool saved_skip_ = false, saved_caps_ = true;
  int saved_retry_ = 100;
  int32_t ws_saved_ = 0;
  Field fields_[C_NUM];
  Table tab_{};
  std::vector<std::string> names_;
  std::vector<char *> name_ptrs_;
  std::vector<uint32_t> heads_;
  LinkMem *ctx_ = nullptr;
};

// ---- the protocol -------------------------------------------------------------------

TEST_F(SeqScanEnv, ConstantFilterGuard) {
  partition({1});
  struct Case {
    int value;  // 1 TRUE, 0 FALSE, -1 NULL
    bool rows;
  } cases[] = {{0, false}, {-1, false}, {1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    CountingStore *fake = nullptr;
    Eval *f = cbool(c.value);
    SeqScan *op = counted(&fake, f);
    EvalCounter::watched = f;
    EvalCounter::count = 0;
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    op->init(ws.data());
    bool began = op->begin(ws.data());
    EXPECT_EQ(began, c.rows);
    if (!c.rows) {
      EXPECT_FALSE(op->next(ws.data()));
      EXPECT_EQ(fake->begins.load(), 0) << "no storage touched";
      EXPECT_EQ(FakeCopy::chooses.load(), 0);
      EXPECT_EQ(op->op_state(ws.data())->rows, 0);
    } else {
      int n = 0;
      while (op->next(ws.data())) n++;
      EXPECT_EQ(n, 3);
      EXPECT_EQ(EvalCounter::count.load(), 1) << "a constant TRUE is evaluated once, not per row";
      EXPECT_EQ(op->useq.filter, nullptr) << "the storage scan gets no constant filter";
    }
    op->stop(ws.data());
    op->clean(ws.data());
  }
}

TEST_F(SeqScanEnv, InterruptWordBetweenTwoNexts) {
  partition({1});
  struct Case {
    int32_t word;
    bool raises;
  } cases[] = {{101, true}, {102, false}, {7, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    CountingStore *fake = nullptr;
    SeqScan *op = counted(&fake);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    op->init(ws.data());
    ASSERT_TRUE(op->begin(ws.data()));
    ASSERT_TRUE(op->next(ws.data()));
    int stops = fake->stops.load();
    curr_thd()->abort_code = c.word;
    int err = 0, level = 0;
    try {
      EXPECT_TRUE(op->next(ws.data()));
    } catch (const ZPEx &e) {
      err = e.number;
      level = e.level;
    }
    EXPECT_EQ(curr_thd()->abort_code, 0) << "the word is cleared";
    if (c.raises) {
      EXPECT_EQ(err, ERR_ABORT);
      EXPECT_EQ(level, 4);
      EXPECT_EQ(fake->stops.load(), stops + 1) << "the operator stopped itself";
      EXPECT_EQ(op->op_state(ws.data())->rows, 1) << "the interrupted call is not counted";
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(op->op_state(ws.data())->rows, 2);
    }
    op->stop(ws.data());
    op->clean(ws.data());
  }
}

TEST_F(SeqScanEnv, CleanTwiceAndReexecution) {
  partition({2});
  CountingStore *fake = nullptr;
  SeqScan *op = counted(&fake);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  for (int round = 0; round < 2; round++) {
    op->init(ws.data());
    ASSERT_TRUE(op->begin(ws.data()));
    int n = 0;
    while (op->next(ws.data())) n++;
    EXPECT_EQ(n, 6) << "two stores of three rows";
    EXPECT_EQ(op->op_state(ws.data())->rows, 7) << "the last call counts too";
    op->stop(ws.data());
    // A new execution without clean: init frees the old values itself.
  }
  op->clean(ws.data());
  op->clean(ws.data());
  EXPECT_EQ(op_values(op, ws.data()), nullptr);
  EXPECT_EQ(fake->st(ws.data())->targets, nullptr);
}

// One plan, two workspaces, two threads, interleaved row by row through a
// barrier: each execution sees all rows of its own.
TEST_F(SeqScanEnv, OnePlanTwoThreadsTwoWorkspaces) {
  std::vector<std::vector<uint32_t>> g = partition({2, 1});
  CountingStore *fake = nullptr;
  SeqScan *op = counted(&fake);
  fake->per_store = 200;
  int32_t len = ws_counter();
  std::atomic<int> turn{0};
  std::vector<int64_t> got[2];
  auto run = [&](int me) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    op->init(ws.data());
    if (op->begin(ws.data())) {
      for (;;) {
        while (turn.load() % 2 != me && turn.load() < 2000) std::this_thread::yield();
        bool more = op->next(ws.data());
        turn++;
        if (!more) break;
        got[me].push_back(get_i8(&op_values(op, ws.data())[0]));
      }
    }
    turn = 1 << 20;  // the other side runs on alone
    op->stop(ws.data());
    op->clean(ws.data());
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  std::vector<int64_t> want;
  for (uint32_t s : {g[0][0], g[0][1], g[1][0]})
    for (int r = 1; r <= 200; r++) want.push_back(static_cast<int64_t>(s) * 1000 + r);
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

TEST_F(SeqScanEnv, BaseSlotsAndWorkspaceSlices) {
  struct Bare : Scan {
    Bare() : Scan(848, 40) {}
  };
  set_ws_counter(16);
  Bare a, b;
  EXPECT_EQ(a.ws_off, 16);
  EXPECT_EQ(b.ws_off, 56) << "the slices follow one another";
  std::vector<char> ws(128, 0);
  EXPECT_FALSE(a.begin(ws.data()));
  EXPECT_FALSE(a.next(ws.data()));
  EXPECT_FALSE(a.marked(ws.data()));
  EXPECT_FALSE(a.is_tab_scan());
  EXPECT_EQ(a.get_matched(), 0u);
  a.rewind(ws.data());
  a.label(ws.data());
  {
    WsBuild build;
    Bare c;
    EXPECT_EQ(c.ws_off, 0) << "a tree is built from a length of 0";
    EXPECT_EQ(build.length(), 40);
  }
  EXPECT_EQ(ws_counter(), 96) << "and the counter comes back";
  reset_step_no();
  EXPECT_EQ(next_step_no(), 1);
  EXPECT_EQ(next_step_no(), 2);

  // eval_targets computes every target into the current row's cells.
  Eval *tg[2] = {ci8(7), cbool(-1)};
  a.targets = tg;
  a.target_num = 2;
  a.op_state(ws.data())->values = values_alloc(2);
  set_i8(&a.op_state(ws.data())->values[1], 5);  // overwritten, not kept
  a.eval_targets(ws.data());
  ZPVar *v = a.op_state(ws.data())->values;
  EXPECT_EQ(get_i8(&v[0]), 7);
  EXPECT_TRUE(var_is_null(&v[1]));
  values_free(a.op_state(ws.data())->values, 2);
  EXPECT_EQ(a.op_state(ws.data())->values, nullptr);
  SeqScan *op = seq();
  EXPECT_TRUE(op->is_tab_scan());
  EXPECT_EQ(op->tag, 811);
  EXPECT_EQ(op->useq.tag, 800);
  EXPECT_LT(op->useq.ws_off, op->ws_off) << "the storage scan's slice comes first";
  EXPECT_EQ(op->step_no, 1);
  EXPECT_EQ(op->input_no, 1);
  EXPECT_TRUE(op->read_in_place);
  EXPECT_EQ(op->table, &tab_) << "an ordinary table's handle is kept";

  // A received plan names the table by ids; a plan over a temporary table
  // keeps no handle either: both open it at every init.
  SeqScan remote(mc(), 1, 81, targets(), 2, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 3, 2);
  EXPECT_EQ(remote.table, nullptr);
  EXPECT_EQ(remote.db_id, 1);
  EXPECT_EQ(remote.table_id, 81);
  EXPECT_EQ(remote.parallel, 1);
  EXPECT_EQ(remote.input_no, 2);
  tab_.temp_type = 1;
  EXPECT_EQ(seq()->table, nullptr);
  SeqScan internal(mc(), &tab_, targets(), 2, nullptr, nullptr, true, false);
  EXPECT_EQ(internal.table, &tab_) << "an operator for one immediate use keeps it";
  EXPECT_FALSE(internal.read_in_place) << "rows are locked";
  tab_.temp_type = 0;
}

// ---- the sequential scan over real stores ------------------------------------------

TEST_F(SeqScanEnv, ChainsInOrderOffLinePartitionsAndTheClause) {
  std::vector<std::vector<uint32_t>> g = partition({3, 1, 1});
  fill({{g[0][0], {1, 2}}, {g[0][1], {3}}, {g[0][2], {4, 5}}, {g[1][0], {6}}, {g[2][0], {7, 8}}});
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}))
      << "every chain in order, partition by partition";
  uint8_t online = 0b101;  // P2 off line
  tab_.parti_online = &online;
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8}));
  tab_.parti_online = nullptr;

  List *names = lcons(const_cast<char *>("p2"), nullptr);
  PartiClip clip{0, names};
  g_cata_caps = true;
  EXPECT_EQ(ids(seq(nullptr, nullptr, &clip)), (std::vector<int64_t>{6}))
      << "the catalog ignores case";
  g_cata_caps = false;
  bool began = true;
  EXPECT_TRUE(ids(seq(nullptr, nullptr, &clip), &began).empty());
  EXPECT_FALSE(began) << "no partition named p2 when case counts";
  PartiClip subs{1, names};
  EXPECT_EQ(ids(seq(nullptr, nullptr, &subs)).size(), 8u)
      << "a clause of sub-partition names excludes no partition";
}

// Two partitions of two sub-partitions each (S1, S2): every entry read in
// order; a clause of sub-partition names reads those of every partition; an
// off-line partition takes its sub-partitions with it.
TEST_F(SeqScanEnv, SubPartitions) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1, 1, 1});
  tab_.parti_num = 2;
  tab_.subparti_type = 1;
  tab_.subparti_num = 2;
  char *subs[] = {const_cast<char *>("S1"), const_cast<char *>("S2")};
  tab_.subparti_names = subs;
  fill({{g[0][0], {1}}, {g[1][0], {2}}, {g[2][0], {3}}, {g[3][0], {4}}});
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{1, 2, 3, 4}));
  PartiClip s2{1, lcons(const_cast<char *>("s2"), nullptr)};
  g_cata_caps = true;
  EXPECT_EQ(ids(seq(nullptr, nullptr, &s2)), (std::vector<int64_t>{2, 4}));
  PartiClip p2{0, lcons(const_cast<char *>("P2"), nullptr)};
  EXPECT_EQ(ids(seq(nullptr, nullptr, &p2)), (std::vector<int64_t>{3, 4}));
  uint8_t online = 0b10;  // P1 off line
  tab_.parti_online = &online;
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{3, 4}));
  tab_.parti_online = nullptr;
}

// A scan begun again without init (a correlated rescan, the hash lookup's
// fallback) reads every row again, also after an earlier pass ran to its end
// or stopped half-way.
TEST_F(SeqScanEnv, BeginAgainWithoutInitReadsEveryRowAgain) {
  std::vector<std::vector<uint32_t>> g = partition({2, 1});
  fill({{g[0][0], {1, 2}}, {g[0][1], {3}}, {g[1][0], {4}}});
  SeqScan *op = seq();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  auto pass = [&](int limit) {
    std::vector<int64_t> out;
    if (!op->begin(ws.data())) return out;
    while (static_cast<int>(out.size()) < limit && op->next(ws.data()))
      out.push_back(get_i8(&op_values(op, ws.data())[0]));
    op->stop(ws.data());
    return out;
  };
  const std::vector<int64_t> all{1, 2, 3, 4};
  EXPECT_EQ(pass(100), all);
  EXPECT_EQ(pass(100), all) << "the end of data of the first pass is gone";
  EXPECT_EQ(pass(2), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(pass(100), all) << "after a pass stopped half-way";
  op->clean(ws.data());
}

TEST_F(SeqScanEnv, ResidualFilterSkipsToTheNextRowOfTheStore) {
  std::vector<std::vector<uint32_t>> g = partition({2});
  fill({{g[0][0], {10, 11, 12, 13}}, {g[0][1], {14, 15}}});
  EXPECT_EQ(ids(seq(col_cmp("<>", C_ID, 11), col_cmp("<>", C_ID, 12))),
            (std::vector<int64_t>{10, 13, 14, 15}));
  EXPECT_EQ(ids(seq(nullptr, col_cmp("=", C_ID, 15))), (std::vector<int64_t>{15}));
}

// Stores appended behind the tail recorded when the partition was entered
// are not read, and the scan goes on with the next partition.
TEST_F(SeqScanEnv, AChainGrownBehindItsTailGoesOnWithTheNextPartition) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1});
  fill({{g[0][0], {1, 2}}, {g[1][0], {3}}});
  SeqScan *op = seq();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  ASSERT_TRUE(op->next(ws.data()));
  GStore gs{};
  uint32_t grown = append_gstore(g[0][0], g[0][0], &gs);
  ASSERT_NE(grown, 0u);
  fill({{grown, {99}}});
  std::vector<int64_t> rest;
  while (op->next(ws.data())) rest.push_back(get_i8(&op_values(op, ws.data())[0]));
  EXPECT_EQ(rest, (std::vector<int64_t>{2, 3}));
  op->stop(ws.data());
  op->clean(ws.data());
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{1, 2, 99, 3})) << "a new scan reads it";
}

TEST_F(SeqScanEnv, DroppedTableAndAddKey) {
  std::vector<std::vector<uint32_t>> g = partition({1});
  fill({{g[0][0], {1, 2, 3, 8}}});
  tab_.dropped = true;
  EXPECT_EQ(err_of(seq()), 1126);
  tab_.dropped = false;

  ZPVar k{};
  set_i8(&k, 1);  // V = 1: ids 1 and 8
  auto *keyed = new (mc_alloc0(mc(), sizeof(SeqScan))) SeqScan(mc(), &tab_, targets(), 2, &k, C_V, false, false);
  EXPECT_EQ(ids(keyed), (std::vector<int64_t>{1, 8}));
  keyed->add_key(C_ID, &k);
  EXPECT_EQ(keyed->useq.filter, keyed->filter) << "the storage scan reads the same node";
  EXPECT_EQ(ids(keyed), (std::vector<int64_t>{1})) << "joined behind the first key with AND";
  auto *all = new (mc_alloc0(mc(), sizeof(SeqScan))) SeqScan(mc(), &tab_, targets(), 2, nullptr, 0, false, false);
  EXPECT_EQ(all->filter, nullptr);
  EXPECT_EQ(ids(all).size(), 4u);
  fields_[C_DATA].type = SysTypeRefCur;  // a type without "="
  int err = 0;
  try {
    all->add_key(C_DATA, &k);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  fields_[C_DATA].type = sys_dtypes[TID_BLOB];
  EXPECT_EQ(err, 564);
  EXPECT_EQ(all->filter, nullptr) << "the filter is left as it was";
}

// Copies without a usable major copy (847) and stores that moved while rows
// are locked (1148), through the stand-in copy choice.
TEST_F(SeqScanEnv, CopyChoiceErrorsAndRestarts) {
  std::vector<std::vector<uint32_t>> g = partition({2, 1});
  fill({{g[0][0], {1}}, {g[0][1], {2}}, {g[1][0], {3}}});
  FakeCopy::install(true);
  FakeCopy::no_copy = g[0][1];
  seqscan_skip_err = false;
  EXPECT_EQ(err_of(seq()), ERR_STORE_SWITCHING);
  seqscan_skip_err = true;
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{1, 3})) << "the store without a copy is passed over";
  FakeCopy::no_copy = g[0][0];
  EXPECT_EQ(ids(seq()), (std::vector<int64_t>{2, 3})) << "also as the first store of begin";

  struct Case {
    int code, times, err, starts;
  } cases[] = {
      {1148, 3, 0, 3 + 3},        // three moved starts, then every store read
      {1148, 5000, 1148, 1001},   // the 1001st start fails: 1148
      {1125, 1, 1125, 1},         // any other code is raised, the store never skipped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.times);
    CountingStore *fake = nullptr;
    SeqScan *op = counted(&fake);
    fake->fail_code = c.code;
    fake->fail_times = c.times;
    EXPECT_EQ(err_of(op), c.err);
    EXPECT_EQ(fake->begins.load(), c.starts);
    if (c.code == 1148) {
      EXPECT_EQ(FakeCopy::regets.load(), std::min(c.times, 1000));
    }
    EXPECT_EQ(FakeCopy::majors.load(), FakeCopy::regets.load()) << "each restart asks for the major copy";
  }
}


// ---- the parallel run ---------------------------------------------------------------

struct Eje {
  uint16_t node, step;
  uint8_t slot;
  bool operator==(const Eje &o) const { return node == o.node && step == o.step && slot == o.slot; }
};
std::ostream &operator<<(std::ostream &os, const Eje &e) {
  return os << "(" << e.node << "," << e.step << "," << int(e.slot) << ")";
}
std::vector<Eje> listed(XVector<EjeNode> &l) {
  std::vector<Eje> out;
  for (int i = 0; i < l.count; i++) out.push_back(Eje{l[i].node, l[i].step, l[i].slot});
  return out;
}
// The tablets a scan-worker call was given, as (node, store).
std::vector<std::pair<uint16_t, uint32_t>> given(const ej_mock::EjCall &c) {
  std::vector<std::pair<uint16_t, uint32_t>> out;
  for (const Tablet &t : c.tablets) out.emplace_back(t.node, t.store);
  return out;
}

class SeqRun : public SeqScanEnv {
 protected:
  // Runs op once as a collector's child: aim step 9, mode 6 to PE (1, 0),
  // pass-through value 3; the PE list is pes_.
  int run(SeqScan *op, XVector<EjeNode> &start, XVector<EjeNode> &prod) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    return op->run(ws.data(), 77, 4, pes_, 9, PE{1, 0}, 6, 3, keys_, start, &prod);
  }
  PE pes_[4] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}};
  Eval *keys_[1] = {nullptr};
};

// Five stores on three nodes, walked out of node order; the nodes answer 2,
// 1 and 2 workers. Every node gets one call over its stores (sorted by node,
// then store), each created slot is started and produces, and an off-line
// partition's stores are not scanned.
TEST_F(SeqRun, NodeGroupsAndTheirWorkers) {
  std::vector<std::vector<uint32_t>> g = partition({2, 2, 1});
  FakeCopy::install();
  FakeCopy::node_of = {{g[0][0], 3}, {g[0][1], 1}, {g[1][0], 2}, {g[1][1], 1}, {g[2][0], 3}};
  ej_mock::EjRecorder rec;
  rec.workers_at = {{1, 2}, {2, 1}, {3, 2}};
  XVector<EjeNode> start, prod;
  EXPECT_EQ(run(seq(col_cmp(">", C_ID, 0)), start, prod), 5);
  ASSERT_EQ(rec.calls.size(), 3u);
  using TL = std::vector<std::pair<uint16_t, uint32_t>>;
  TL want[] = {{{1, std::min(g[0][1], g[1][1])}, {1, std::max(g[0][1], g[1][1])}},
               {{2, g[1][0]}},
               {{3, std::min(g[0][0], g[2][0])}, {3, std::max(g[0][0], g[2][0])}}};
  for (size_t i = 0; i < 3; i++) {
    const ej_mock::EjCall &c = rec.calls[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.call, "rpc_cre_seqscan_ej");
    EXPECT_EQ(c.req.pe.node, want[i][0].first);
    EXPECT_EQ(given(c), want[i]);
    EXPECT_EQ(c.req.parent_step, 9) << "straight to the aim step";
    EXPECT_EQ(c.req.step, 1);
    EXPECT_EQ(c.req.mode, 6);
    EXPECT_EQ(c.req.consumer.node, 1);
    EXPECT_EQ(c.req.key_num, 3);
    EXPECT_EQ(c.pes.size(), 4u);
    EXPECT_NE(c.ptr("filter"), nullptr);
  }
  std::vector<Eje> made = {{1, 1, 0}, {1, 1, 1}, {2, 1, 0}, {3, 1, 0}, {3, 1, 1}};
  EXPECT_EQ(listed(start), made);
  EXPECT_EQ(listed(prod), made);

  uint8_t online = 0b101;  // P2 (node 2 and one store on node 1) off line
  tab_.parti_online = &online;
  rec.calls.clear();
  XVector<EjeNode> start2, prod2;
  EXPECT_EQ(run(seq(), start2, prod2), 4);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(given(rec.calls[0]), (TL{{1, g[0][1]}}));
  EXPECT_EQ(rec.calls[1].req.pe.node, 3);
  tab_.parti_online = nullptr;
}

// With a residual filter the scan workers deliver in turn to filter workers
// one step up and are only started; every PE gets a filter worker with the
// residual filter and the scan workers' total, and those are the producers.
TEST_F(SeqRun, ResidualFilterGoesToFilterWorkersOnEveryPE) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1});
  FakeCopy::install();
  FakeCopy::node_of = {{g[0][0], 1}, {g[1][0], 2}};
  ej_mock::EjRecorder rec;
  rec.workers_at = {{1, 2}, {2, 1}};
  Eval *resid = col_cmp("<", C_V, 3);
  XVector<EjeNode> start, prod;
  EXPECT_EQ(run(seq(nullptr, resid), start, prod), 4);
  ASSERT_EQ(rec.calls.size(), 6u);
  for (size_t i = 0; i < 2; i++) {
    const ej_mock::EjCall &c = rec.calls[i];
    EXPECT_EQ(c.call, "rpc_cre_seqscan_ej");
    EXPECT_EQ(c.req.parent_step, 2);
    EXPECT_EQ(c.req.second_step, 1);
    EXPECT_EQ(c.req.mode, 5);
    EXPECT_EQ(c.req.consumer.node, 0);
    EXPECT_EQ(c.req.key_num, 0);
    EXPECT_EQ(c.ptr("filter"), nullptr);
  }
  for (size_t i = 2; i < 6; i++) {
    const ej_mock::EjCall &c = rec.calls[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.call, "rfc_cre_filt_ej");
    EXPECT_EQ(c.req.pe.node, pes_[i - 2].node);
    EXPECT_EQ(c.req.pe.slot, pes_[i - 2].slot);
    EXPECT_EQ(c.req.step, 2);
    EXPECT_EQ(c.req.parent_step, 9);
    EXPECT_EQ(c.req.mode, 6);
    EXPECT_EQ(c.req.key_num, 3);
    EXPECT_EQ(c.ptr("filter"), resid);
    EXPECT_EQ(c.num("producers"), 3);
  }
  EXPECT_EQ(listed(start), (std::vector<Eje>{{1, 1, 0}, {1, 1, 1}, {2, 1, 0}}));
  EXPECT_EQ(listed(prod), (std::vector<Eje>{{1, 2, 0}, {1, 2, 1}, {2, 2, 0}, {3, 2, 0}}));
}

// Nothing to scan gives one worker on this node over no stores, started and
// producing: a constant filter that is not TRUE (no copy asked for), or
// every store without a copy under seqscan_skip_err (a trace line each).
// Without the parameter the missing copy is raised; without a creator the
// run is refused.
TEST_F(SeqRun, NothingToScanGivesOneEmptyLocalWorker) {
  std::vector<std::vector<uint32_t>> g = partition({2});
  struct Case {
    const char *why;
    int filter;       // -2 none, else the constant (1, 0, -1 NULL)
    bool no_copies;   // every store raises 847
    bool skip_err;
    bool residual;
    int err;
  } cases[] = {
      {"constant FALSE", 0, false, false, false, 0},
      {"constant NULL, residual filter", -1, false, false, true, 0},
      {"no copies, skipped", -2, true, true, false, 0},
      {"no copies, skipped, residual filter", -2, true, true, true, 0},
      {"no copies, raised", -2, true, false, false, ERR_STORE_SWITCHING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    FakeCopy::install();
    FakeCopy::none = c.no_copies;
    FakeCopy::node_of = {{g[0][1], 2}};
    seqscan_skip_err = c.skip_err;
    ej_mock::EjRecorder rec;
    rec.workers_at = {{static_cast<uint16_t>(my_node_id), 4}};
    XVector<EjeNode> start, prod;
    SeqScan *op = seq(c.filter == -2 ? nullptr : cbool(c.filter), c.residual ? col_cmp("<", C_V, 3) : nullptr);
    int n = -1, err = 0;
    try {
      n = run(op, start, prod);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    EXPECT_EQ(err, c.err);
    if (c.err != 0) continue;
    EXPECT_EQ(n, 1) << "the node's answer is not examined";
    EXPECT_EQ(FakeCopy::chooses.load(), c.filter == -2 ? 2 : 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rpc_cre_seqscan_ej");
    EXPECT_EQ(rec.calls[0].req.pe.node, my_node_id);
    EXPECT_EQ(rec.calls[0].req.parent_step, 9);
    EXPECT_EQ(rec.calls[0].num("count"), 0);
    std::vector<Eje> one = {{static_cast<uint16_t>(my_node_id), 1, 0}};
    EXPECT_EQ(listed(start), one);
    EXPECT_EQ(listed(prod), one);
  }
  FakeCopy::install();
  XVector<EjeNode> start, prod;
  int err = 0;
  try {
    run(seq(), start, prod);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, ERR_NO_SUPPORT) << "no creator installed";
}

// ---- the index-source scan ------------------------------------------------------------

class ISrcRun : public SeqScanEnv {
 protected:
  // An index partitioned on V with the keys ID and an expression of (V, ID):
  // targets ROWPOS, V, then ID and V once each.
  Index *index() {
    idx_.resize(index_size(2));
    auto *x = reinterpret_cast<Index *>(idx_.data());
    std::memset(static_cast<void *>(x), 0, idx_.size());
    x->parti_type = PARTI_RANGE;
    x->parti_key_num = 1;
    x->parti_keys = pkeys_;
    x->key_num = 2;
    x->fields[0].field_no = C_ID;
    x->fields[1].func_eval = col(C_V);
    x->fields[1].ref_num = 2;
    x->fields[1].ref_fields[0] = C_V;
    x->fields[1].ref_fields[1] = C_ID;
    return x;
  }
  ISrcScan *src(int parti) {
    CurrMemScope scope(mc());
    return new (mc_alloc0(mc(), sizeof(ISrcScan))) ISrcScan(&tab_, index(), parti);
  }
  // Every row of one execution as (ROWPOS's global store, V, ID, V).
  std::vector<std::vector<int64_t>> rows(ISrcScan *op, bool *began = nullptr) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    std::vector<std::vector<int64_t>> out;
    op->init(ws.data());
    bool b = op->begin(ws.data());
    if (began) *began = b;
    if (b)
      while (op->next(ws.data())) {
        ZPVar *v = op_values(op, ws.data());
        out.push_back({rowpos_gstore(get_i8(&v[0])), get_i8(&v[1]), get_i8(&v[2]), get_i8(&v[3])});
      }
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  int32_t pkeys_[1] = {C_V};
  std::vector<char> idx_;
};

// Two partitions, the last a chain of two stores, the first off line: every
// row of both stores of the last chain and of the off-line partition, each
// store read on its major copy, with the row position of its global store,
// the partition key and the key columns.
TEST_F(ISrcRun, EveryPartitionAndEveryStoreOfTheLastChain) {
  std::vector<std::vector<uint32_t>> g = partition({1, 2});
  fill({{g[0][0], {1, 2}}, {g[1][0], {3}}, {g[1][1], {11, 12}}});
  uint8_t online = 0b10;  // P1 off line
  tab_.parti_online = &online;
  FakeCopy::install(true);
  ISrcScan *op = src(-1);
  EXPECT_EQ(op->col_num, 3);
  EXPECT_EQ(std::vector<int32_t>(op->cols, op->cols + 3), (std::vector<int32_t>{C_V, C_ID, C_V}));
  using R = std::vector<std::vector<int64_t>>;
  EXPECT_EQ(rows(op), (R{{g[0][0], 1, 1, 1}, {g[0][0], 2, 2, 2}, {g[1][0], 3, 3, 3}, {g[1][1], 4, 11, 4},
                         {g[1][1], 5, 12, 5}}));
  EXPECT_EQ(FakeCopy::majors.load(), 3) << "each store once, on its major copy";
  EXPECT_EQ(FakeCopy::chooses.load(), 0);
  tab_.parti_online = nullptr;
}

// Where a scan starts: a given partition reads it and those after it; a
// start past the last partition or at an entry without a store, or a table
// without stores, gives no row (begin false); a dropped table fails init.
TEST_F(ISrcRun, StartPartitionAndEmptyTables) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1, 1});
  fill({{g[0][0], {1}}, {g[1][0], {2}}, {g[2][0], {3}}});
  FakeCopy::install(true);
  auto ids_of = [&](ISrcScan *op, bool *began) {
    std::vector<int64_t> out;
    for (const auto &r : rows(op, began)) out.push_back(r[2]);
    return out;
  };
  bool began = false;
  EXPECT_EQ(ids_of(src(1), &began), (std::vector<int64_t>{2, 3}));
  EXPECT_TRUE(began);
  EXPECT_TRUE(ids_of(src(3), &began).empty());
  EXPECT_FALSE(began) << "past the last partition";
  heads_[1] = 0;
  EXPECT_EQ(ids_of(src(-1), &began), (std::vector<int64_t>{1, 3})) << "an entry without a store is passed over";
  EXPECT_TRUE(ids_of(src(1), &began).empty());
  EXPECT_FALSE(began) << "a start entry without a store";
  tab_.gsto_nos = nullptr;
  tab_.gsto_no = 0;
  EXPECT_TRUE(ids_of(src(-1), &began).empty());
  EXPECT_FALSE(began) << "no stores at all";
  tab_.dropped = true;
  ISrcScan *op = src(-1);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  int err = 0;
  try {
    op->init(ws.data());
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, 1126);
  op->clean(ws.data());
  tab_.dropped = false;
}

// ---- partition pruning ----------------------------------------------------------------

// The first entry of a search key: a count word and a pad word, then per
// entry its type word, marker and value cell (storage/btlet.h).
struct KeyEntry {
  int32_t type;
  int32_t marker;
  ZPVar val;
};
KeyEntry *entry(Key *k) { return reinterpret_cast<KeyEntry *>(reinterpret_cast<char *>(k) + 8); }

class PartiScan : public SeqScanEnv {
 protected:
  // Range partitions on ID with the given upper bounds (MAXV: MAXVALUES),
  // one store each.
  static constexpr int64_t MAXV = INT64_MIN;
  std::vector<std::vector<uint32_t>> ranges(std::vector<int64_t> bounds) {
    std::vector<std::vector<uint32_t>> g = partition(std::vector<int>(bounds.size(), 1));
    keys_[0] = C_ID;
    tab_.parti_key_num = 1;
    tab_.parti_keys = keys_;
    bounds_.clear();
    for (int64_t b : bounds) {
      auto *k = static_cast<Key *>(mc_alloc0(curr_mem(), 8 + sizeof(KeyEntry)));
      *reinterpret_cast<int32_t *>(k) = 1;
      KeyEntry *c = entry(k);
      c->type = TID_I8;
      if (b == MAXV)
        c->marker = 1;
      else
        set_i8(&c->val, b);
      bounds_.push_back(k);
    }
    tab_.parti_vals = bounds_.data();
    return g;
  }
  // n ranges over one column: slots null stay open.
  void bounds(const std::vector<std::pair<Eval *, Eval *>> &rs, IKey **lo, IKey **hi) {
    ikey_open_ranges(mc(), static_cast<int>(rs.size()), 1, lo, hi);
    for (size_t i = 0; i < rs.size(); i++) {
      if (rs[i].first) ikey_slots(ikey_at(*lo, static_cast<int>(i)))[0] = rs[i].first;
      if (rs[i].second) ikey_slots(ikey_at(*hi, static_cast<int>(i)))[0] = rs[i].second;
    }
  }
  SeqScan *pruned(const std::vector<std::pair<Eval *, Eval *>> &rs, Eval *filter = nullptr,
                  PartiClip *clip = nullptr) {
    IKey *lo = nullptr, *hi = nullptr;
    bounds(rs, &lo, &hi);
    return new (mc_alloc0(mc(), sizeof(SeqScan))) SeqScan(mc(), &tab_, targets(), 2, lo, hi,
                                                          static_cast<int>(rs.size()), nullptr, nullptr, 0, clip,
                                                          filter, nullptr, false, 1, 1);
  }
  // The merged intervals of one begin, as (low, high) with INT64_MIN / MAX
  // for open ends.
  std::vector<std::pair<int64_t, int64_t>> intervals(const std::vector<std::pair<Eval *, Eval *>> &rs) {
    SeqScan *op = pruned(rs);
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    op->init(ws.data());
    op->init_parti_keys(ws.data());
    TabState *s = op->tab_state(ws.data());
    std::vector<std::pair<int64_t, int64_t>> out;
    auto val = [](Key *k, int64_t open) {
      const KeyEntry *c = entry(k);
      return c->marker ? open : get_i8(&c->val);
    };
    for (int i = 0; i < s->parti_ranges; i++)
      out.emplace_back(val(key_at(s->parti_low, i, s->parti_room), INT64_MIN),
                       val(key_at(s->parti_high, i, s->parti_room), INT64_MAX));
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  // The global stores a counting run started, from its rows' numbers.
  std::set<uint32_t> started(SeqScan *op) {
    CountingStore *fake = new (mc_alloc0(mc(), sizeof(CountingStore))) CountingStore(op->targets, op->target_num);
    op->store = fake;
    FakeCopy::install();
    std::set<uint32_t> out;
    for (int64_t id : ids(op)) out.insert(static_cast<uint32_t>(id / 1000));
    tabscan_copy = tabscan_copy_default;
    return out;
  }
  int32_t keys_[1] = {0};
  std::vector<Key *> bounds_;
};

TEST_F(PartiScan, RangesBecomeSortedDisjointIntervals) {
  using I = std::vector<std::pair<int64_t, int64_t>>;
  partition({1});
  tab_.parti_type = 0;  // the lists do not depend on the table
  const int64_t lo = INT64_MIN, hi = INT64_MAX;
  struct Case {
    const char *why;
    std::vector<std::pair<int64_t, int64_t>> in;  // lo / hi: open
    I want;
  } cases[] = {
      {"nested and out of order", {{5, 9}, {1, 3}, {2, 6}}, {{1, 9}}},
      {"touching", {{1, 3}, {3, 4}}, {{1, 4}}},
      {"apart", {{1, 2}, {4, 5}}, {{1, 2}, {4, 5}}},
      {"apart, reversed", {{4, 5}, {1, 2}}, {{1, 2}, {4, 5}}},
      {"swallowing several", {{1, 2}, {4, 5}, {7, 8}, {10, 11}, {0, 7}}, {{0, 8}, {10, 11}}},
      {"open below comes first", {{4, 5}, {lo, 1}}, {{lo, 1}, {4, 5}}},
      {"two open below", {{lo, 3}, {lo, 7}, {lo, 5}}, {{lo, 7}}},
      {"open above", {{3, hi}, {1, 2}, {5, 6}}, {{1, 2}, {3, hi}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::pair<Eval *, Eval *>> rs;
    for (auto [a, b] : c.in) rs.emplace_back(a == lo ? nullptr : ci8(a), b == hi ? nullptr : ci8(b));
    EXPECT_EQ(intervals(rs), c.want);
  }
}

// Three range partitions of 1000 rows each.
TEST_F(PartiScan, RunnerPrunesToTheSurvivingPartitions) {
  std::vector<std::vector<uint32_t>> g = ranges({1000, 2000, 3000});
  std::vector<int64_t> p0, p1, p2;
  for (int64_t i = 0; i < 1000; i++) {
    p0.push_back(i);
    p1.push_back(1000 + i);
    p2.push_back(2000 + i);
  }
  fill({{g[0][0], p0}, {g[1][0], p1}, {g[2][0], p2}});
  // ID BETWEEN 1500 AND 2500.
  Eval *f = make_bool_and(mc(), col_cmp(">=", C_ID, 1500), col_cmp("<=", C_ID, 2500));
  std::vector<int64_t> all = ids(seq(f));
  ASSERT_EQ(all.size(), 1001u);
  EXPECT_EQ(ids(pruned({{ci8(1500), ci8(2500)}}, f)), all) << "the rows of an unpruned read";
  EXPECT_EQ(started(pruned({{ci8(1500), ci8(2500)}}, f)), (std::set<uint32_t>{g[1][0], g[2][0]}));
  EXPECT_EQ(started(pruned({{ci8(2000), ci8(2000)}})), (std::set<uint32_t>{g[2][0]}));
  EXPECT_EQ(started(pruned({{nullptr, ci8(5)}, {ci8(2999), nullptr}})), (std::set<uint32_t>{g[0][0], g[2][0]}));
  // PARTITION (P2) reads the second partition only, whatever the ranges.
  PartiClip clip{0, lcons(const_cast<char *>("P2"), nullptr)};
  EXPECT_EQ(started(pruned({{nullptr, nullptr}}, nullptr, &clip)), (std::set<uint32_t>{g[1][0]}));
  EXPECT_EQ(ids(pruned({{ci8(0), ci8(1500)}}, nullptr, &clip)).size(), 1000u);
  // An off-line partition is never read.
  uint8_t online = 0b011;
  tab_.parti_online = &online;
  EXPECT_EQ(started(pruned({{ci8(1500), ci8(2500)}})), (std::set<uint32_t>{g[1][0]}));
  tab_.parti_online = nullptr;
}

TEST_F(PartiScan, AParameterBoundIsPrunedAnewAtEveryExecution) {
  std::vector<std::vector<uint32_t>> g = ranges({1000, 2000, MAXV});
  fill({{g[0][0], {5}}, {g[1][0], {1500}}, {g[2][0], {2500}}});
  Eval *p = make_param_node(mc(), TID_I8, nullptr, 0, -1);
  SeqScan *op = pruned({{p, p}});
  std::vector<BoundParam> params(1);
  params[0].type_id = TID_I8;
  Thd *thd = curr_thd();
  auto *saved = thd->bound_params;
  int32_t saved_num = thd->bound_param_num;
  thd->bound_params = params.data();
  thd->bound_param_num = 1;
  for (auto [v, want] : std::vector<std::pair<int64_t, uint32_t>>{{1500, g[1][0]}, {5, g[0][0]}, {9999, g[2][0]}}) {
    set_i8(&params[0].value, v);
    EXPECT_EQ(started(op), (std::set<uint32_t>{want})) << v;
  }
  thd->bound_params = saved;
  thd->bound_param_num = saved_num;
}

TEST_F(PartiScan, HashEqualityReadsOnePartition) {
  std::vector<std::vector<uint32_t>> g = partition({1, 1, 1, 1});
  keys_[0] = C_ID;
  tab_.parti_type = PARTI_HASH;
  tab_.parti_key_num = 1;
  tab_.parti_keys = keys_;
  int64_t v = 7;
  const int want = static_cast<int>(static_cast<uint32_t>(tag_hash(0, &v, 8)) % 4u);
  EXPECT_EQ(started(pruned({{ci8(7), ci8(7)}})), (std::set<uint32_t>{g[static_cast<size_t>(want)][0]}));
  EXPECT_EQ(started(pruned({{ci8(7), ci8(8)}})).size(), 4u);
}

}  // namespace seqscan_test
