// The virtual-table scan and the executor's row makers: rows made once per
// begin until stop, the constant guard, ids without a maker and makers not
// built yet, the abort request, the filter, the node walk of a cluster-wide
// twin (this node's rows made here, another node's read from its stream),
// the parallel run, and SYS_MONITORS with the request counter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/vtab_rows.h"
#include "executor/vtab_rpc_iface.h"
#include "executor/vtscan.h"
#include "executor/workspace.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/monitor.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "op_env.h"
#include "parser/keywords.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace vtscan_test {

// Rows of the stand-in sessions maker: one INTEGER column, counted calls.
struct FakeMaker {
  static inline int calls = 0;
  static inline std::vector<int32_t> ids;
  static void make(MemCtx *ctx, XVector<SRow *> &rows) {
    calls++;
    CurrMemScope in(ctx);
    for (int32_t id : ids) {
      ZPVar v{};
      var_set_bytes(&v, &id, 4);
      int len = 0;
      rows.add(make_srow(&v, 1, len));
      var_free(&v);
    }
  }
};

// A stream of another node's rows: prepared SRow images of INTEGER and text
// values, then the end mark; records whether it was stopped or aborted.
struct FakeStream : VtPipe {
  std::string bytes;
  size_t pos = 0;
  static inline int stops = 0, aborts = 0, opens = 0;
  static inline std::vector<int> nodes;  // nodes opened
  static inline std::vector<std::pair<int32_t, std::string>> rows;

  static void read(VtPipe *p, void *data, size_t len) {
    auto *s = static_cast<FakeStream *>(p);
    if (s->pos + len > s->bytes.size()) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    std::memcpy(data, s->bytes.data() + s->pos, len);
    s->pos += len;
  }
  static void stop(VtPipe *p) {
    stops++;
    delete static_cast<FakeStream *>(p);
  }
  static void abort(VtPipe *p) {
    aborts++;
    delete static_cast<FakeStream *>(p);
  }
  static VtPipe *open(char *, uint16_t node, int, int, int16_t, Eval **, Eval *) {
    opens++;
    nodes.push_back(node);
    auto *s = new FakeStream;
    s->ops = &kOps;
    for (const auto &r : rows) {
      ZPVar v[2] = {};
      var_set_bytes(&v[0], &r.first, 4);
      if (r.second != "NULL") var_set_bytes(&v[1], r.second.data(), static_cast<uint32_t>(r.second.size()));
      int len = 0;
      SRow *img = make_srow(v, 2, len);
      var_free(&v[0]);
      var_free(&v[1]);
      const auto n = static_cast<uint16_t>(len);
      s->bytes.append(reinterpret_cast<const char *>(&n), 2);
      s->bytes.append(reinterpret_cast<const char *>(img), static_cast<size_t>(len));
      mc_free(img);
    }
    s->bytes.append(2, '\0');
    return s;
  }
  static inline const VtPipeOps kOps = {read, stop, abort};
};

class VTScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_charsets();
    op_env::types_once();
    static std::once_flag once;
    std::call_once(once, [] { init_buildin_mthds(); });
    ctx_ = create_link_mem(curr_mem(), false);
    ws_saved_ = ws_counter();
    set_ws_counter(0);
    saved_upper_ = vtab_upper;
    vtab_upper.sessions = FakeMaker::make;
    FakeMaker::calls = 0;
    FakeMaker::ids = {1, 2, 3};
    FakeStream::stops = FakeStream::aborts = FakeStream::opens = 0;
    FakeStream::nodes.clear();
    FakeStream::rows.clear();
    saved_nodes_ = clu_nodes;
    saved_node_num_ = clu_node_num;
    saved_me_ = my_node_id;
    saved_uscan_ = vtab_uscan_fn;
    one_node();
    field_ = Field{};
    field_.type = sys_dtypes[TID_I4];
    field_.scale = -1;
  }
  void TearDown() override {
    curr_thd()->abort_code = 0;
    vtab_upper = saved_upper_;
    vtab_uscan_fn = saved_uscan_;
    clu_nodes = saved_nodes_;
    clu_node_num = saved_node_num_;
    my_node_id = saved_me_;
    set_ws_counter(ws_saved_);
    destroy_mem_ctx(&ctx_->head);
  }
  MemCtx *mc() { return &ctx_->head; }

  void one_node() {
    nodes_.assign(1, CluNode{});
    nodes_[0].node_id = 1;
    nodes_[0].state = NODE_ALIVE;
    clu_nodes = nodes_.data();
    clu_node_num = 1;
    my_node_id = 1;
  }
  // Nodes 1 .. n, alive unless listed in dead; this node is `me`.
  void cluster(int n, std::vector<int> dead, int me) {
    nodes_.assign(static_cast<size_t>(n), CluNode{});
    for (int i = 0; i < n; i++) {
      nodes_[static_cast<size_t>(i)].node_id = i + 1;
      nodes_[static_cast<size_t>(i)].state = NODE_ALIVE;
    }
    for (int d : dead) nodes_[static_cast<size_t>(d - 1)].state = NODE_DEAD;
    clu_nodes = nodes_.data();
    clu_node_num = n;
    my_node_id = me;
  }

  // A virtual table of one INTEGER column with that id.
  Table *vtable(int32_t id) {
    auto *t = static_cast<Table *>(mc_alloc0(mc(), sizeof(Table)));
    t->table_type = TAB_VIRTUAL;
    t->obj_id = id;
    t->field_num = 1;
    t->fields = &field_;
    return t;
  }
  Eval **col0(Table *t) {
    auto **tg = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 2));
    tg[0] = make_field_val(mc(), t, 0, 0, 0);
    return tg;
  }
  Eval *cbool(int b) {
    ZPVar v{};
    if (b >= 0) {
      v.len = 1;
      v.flags = VAR_NOTNULL;
      v.val.bytes[0] = static_cast<char>(b);
    }
    return make_const_node(mc(), &v, TID_BOOL);
  }
  VTScan *planned(int32_t id, Eval *filter = nullptr) {
    Table *t = vtable(id);
    return new (mc_alloc0(mc(), sizeof(VTScan))) VTScan(mc(), t, col0(t), 1, filter, 7, 1);
  }
  VTScan *served(int32_t id, Eval *filter = nullptr) {
    Table *t = vtable(id);
    return new (mc_alloc0(mc(), sizeof(VTScan))) VTScan(t, col0(t), 1, filter);
  }
  char *ws() { return ws_alloc(mc(), ws_counter()); }

  static int32_t i4(Scan *op, char *w, int col = 0) {
    ZPVar *v = op_values(op, w);
    EXPECT_FALSE(var_is_null(&v[col]));
    int32_t x = 0;
    std::memcpy(&x, var_data(&v[col]), 4);
    return x;
  }
  // The column-0 integers of the rows after a successful begin.
  static std::vector<int32_t> rest(Scan *op, char *w) {
    std::vector<int32_t> out;
    while (op->next(w)) out.push_back(i4(op, w));
    return out;
  }
  // One whole execution: the column-0 integers.
  std::vector<int32_t> drain(Scan *op) {
    char *w = ws();
    op->init(w);
    std::vector<int32_t> out;
    if (op->begin(w)) out = rest(op, w);
    op->stop(w);
    op->clean(w);
    return out;
  }
  static int raised(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  std::vector<CluNode> nodes_;
  Field field_{};

 private:
  LinkMem *ctx_ = nullptr;
  int32_t ws_saved_ = 0;
  VtabUpper saved_upper_{};
  CluNode *saved_nodes_ = nullptr;
  int saved_node_num_ = 0, saved_me_ = 0;
  VtabUscanFn saved_uscan_ = nullptr;
};

// Two begins without stop make the rows once and return the same rows;
// after stop the next begin makes them again; a plan runs again from init.
// A twin read by the planner's form on a single node is read locally.
TEST_F(VTScanTest, RowsMadeOncePerBeginUntilStop) {
  for (int32_t id : {105, 150}) {
    FakeMaker::calls = 0;
    VTScan *s = id == 105 ? served(id) : planned(id);
    char *w = ws();
    s->init(w);
    ASSERT_TRUE(s->begin(w));
    EXPECT_EQ(s->next(w), true);
    EXPECT_EQ(i4(s, w), 1);
    ASSERT_TRUE(s->begin(w));
    EXPECT_EQ(rest(s, w), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(FakeMaker::calls, 1) << id;
    EXPECT_FALSE(s->next(w));  // stays at the end
    EXPECT_TRUE(var_is_null(&op_values(s, w)[0]));
    s->stop(w);
    FakeMaker::ids = {4};
    ASSERT_TRUE(s->begin(w));
    EXPECT_EQ(rest(s, w), (std::vector<int32_t>{4}));
    EXPECT_EQ(FakeMaker::calls, 2);
    s->stop(w);
    s->clean(w);
    s->init(w);  // a new execution
    ASSERT_TRUE(s->begin(w));
    EXPECT_EQ(rest(s, w), (std::vector<int32_t>{4}));
    s->stop(w);
    s->clean(w);
    FakeMaker::ids = {1, 2, 3};
  }
}

// A constant FALSE or NULL filter returns nothing without calling the maker
// or opening a stream; a constant TRUE filter passes every row; a filter
// over the row keeps the rows it accepts.
TEST_F(VTScanTest, FilterAndConstantGuard) {
  cluster(2, {}, 1);
  vtab_uscan_fn = FakeStream::open;
  for (int b : {0, -1}) {
    for (int32_t id : {105, 150}) {
      VTScan *s = planned(id, cbool(b));
      char *w = ws();
      s->init(w);
      EXPECT_FALSE(s->begin(w));
      EXPECT_FALSE(s->next(w));
      s->stop(w);
      s->clean(w);
    }
  }
  EXPECT_EQ(FakeMaker::calls, 0);
  EXPECT_EQ(FakeStream::opens, 0);
  one_node();
  VTScan *all = planned(105, cbool(1));
  EXPECT_EQ(drain(all).size(), 3u);
  Table *t = vtable(105);
  Operator *gt = get_operator(">", sys_dtypes[TID_I4], sys_dtypes[TID_I4]);
  ASSERT_NE(gt, nullptr);
  ZPVar one{};
  const int32_t k = 1;
  var_set_bytes(&one, &k, 4);
  Eval *cond = make_oper_node(mc(), gt, make_field_val(mc(), t, 0, 0, 0), make_const_node(mc(), &one, TID_I4), nullptr);
  auto *s = new (mc_alloc0(mc(), sizeof(VTScan))) VTScan(mc(), t, col0(t), 1, cond, 3, 1);
  char *w = ws();
  s->init(w);
  ASSERT_TRUE(s->begin(w));
  EXPECT_EQ(rest(s, w), (std::vector<int32_t>{2, 3}));
  s->stop(w);
  s->clean(w);
}

// Ids without a maker (a gap, the log tables, outside the range) give no
// row; views whose module is not built raise 245 at begin, twins too; the
// session layer's views raise 245 while it has not installed its makers.
TEST_F(VTScanTest, IdsWithoutMakerAndMakersNotBuilt) {
  for (int32_t id : {146, 149, 131, 140, 164, 100, 180}) {
    VTScan *s = served(id);
    char *w = ws();
    s->init(w);
    EXPECT_FALSE(s->begin(w)) << id;
    EXPECT_FALSE(s->next(w));
    s->stop(w);
    s->clean(w);
  }
  vtab_upper.sessions = nullptr;
  vtab_upper.thd_status = vtab_upper.thd_session = nullptr;
  for (int32_t id : {106, 135, 178, 151, 105, 150, 138, 171}) {
    VTScan *s = served(id);
    char *w = ws();
    s->init(w);
    EXPECT_EQ(raised([&] { s->begin(w); }), ERR_NO_SUPPORT) << id;
    s->stop(w);
    s->clean(w);
  }
}

// A pending abort request with code 101 stops the scan (its rows freed) and
// raises error 1 at level 4; any other code is cleared and the scan goes on.
TEST_F(VTScanTest, AbortRequest) {
  VTScan *s = served(105);
  char *w = ws();
  s->init(w);
  ASSERT_TRUE(s->begin(w));
  curr_thd()->abort_code = 7;
  ASSERT_TRUE(s->next(w));
  EXPECT_EQ(curr_thd()->abort_code, 0);
  EXPECT_EQ(i4(s, w), 1);
  curr_thd()->abort_code = 101;
  int level = 0, number = 0;
  try {
    s->next(w);
  } catch (const ZPEx &e) {
    level = e.level;
    number = e.number;
  }
  EXPECT_EQ(level, ZP_ABORT);
  EXPECT_EQ(number, ERR_ABORT);
  EXPECT_EQ(curr_thd()->abort_code, 0);
  EXPECT_EQ(s->st(w)->rows.count, 0);  // stopped
  s->stop(w);
  s->clean(w);
}

// A twin on a cluster of three nodes with node 2 dead: this node's rows
// (node 1) are made here, node 3's arrive from its stream, decoded with
// NULLs and values longer than the inline part; the stream is stopped at
// its end. Without a transport, reaching node 3 raises 1125.
TEST_F(VTScanTest, TwinWalksAliveNodes) {
  cluster(3, {2}, 1);
  vtab_uscan_fn = FakeStream::open;
  FakeStream::rows = {{30, "x"}, {31, std::string(40, 'a')}, {32, "NULL"}, {33, std::string(200, 'b')}, {34, "yz"}};
  Table *t = vtable(150);
  Eval **tg = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 3));
  tg[0] = make_field_val(mc(), t, 0, 0, 0);
  tg[1] = cbool(-1);  // NULL for this node's rows
  auto *s = new (mc_alloc0(mc(), sizeof(VTScan))) VTScan(mc(), t, tg, 2, nullptr, 7, 1);
  char *w = ws();
  s->init(w);
  ASSERT_TRUE(s->begin(w));
  std::vector<int32_t> got;
  std::vector<std::string> texts;
  while (s->next(w)) {
    got.push_back(i4(s, w));
    if (got.back() >= 30) {
      ZPVar *v = &op_values(s, w)[1];
      texts.push_back(var_is_null(v) ? "NULL" : std::string(var_data(v), v->len));
    }
  }
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3, 30, 31, 32, 33, 34}));
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(texts[i], FakeStream::rows[i].second);
  EXPECT_EQ(FakeStream::nodes, (std::vector<int>{3}));
  EXPECT_EQ(FakeStream::stops, 1);
  EXPECT_EQ(FakeStream::aborts, 0);
  s->stop(w);
  // Stopped in the middle of node 3's stream: the stream is aborted.
  ASSERT_TRUE(s->begin(w));
  for (int i = 0; i < 4; i++) ASSERT_TRUE(s->next(w));
  s->stop(w);
  EXPECT_EQ(FakeStream::aborts, 1);
  s->clean(w);
  // This node is 3: node 1's stream comes first, then the local rows.
  cluster(3, {2}, 3);
  FakeStream::nodes.clear();
  s->init(w);
  ASSERT_TRUE(s->begin(w));
  got.clear();
  while (s->next(w)) got.push_back(i4(s, w));
  EXPECT_EQ(got, (std::vector<int32_t>{30, 31, 32, 33, 34, 1, 2, 3}));
  s->stop(w);
  s->clean(w);
  // No transport: another node fails.
  vtab_uscan_fn = nullptr;
  cluster(3, {2}, 1);
  s->init(w);
  ASSERT_TRUE(s->begin(w));
  EXPECT_EQ(raised([&] {
              while (s->next(w)) {
              }
            }),
            ERR_NODE_FAILED);
  s->stop(w);
  s->clean(w);
  // The served form of a twin reads this node's rows only.
  vtab_uscan_fn = FakeStream::open;
  FakeStream::opens = 0;
  EXPECT_EQ(drain(served(150)).size(), 3u);
  EXPECT_EQ(FakeStream::opens, 0);
}

// run: a node-local table gets one worker on this node, a twin one per
// alive node, a constant FALSE filter one worker that sends no rows.
TEST_F(VTScanTest, RunCreatesWorkers) {
  cluster(3, {2}, 3);
  struct Case {
    int32_t id;
    Eval *filter;
    std::vector<int> nodes;
    int32_t sent_id;
  } cases[] = {{105, nullptr, {3}, 105}, {150, nullptr, {1, 3}, 150}, {150, cbool(0), {3}, -1}};
  for (const Case &c : cases) {
    ej_mock::EjRecorder rec;
    VTScan *s = planned(c.id, c.filter);
    XVector<EjeNode> start, result;
    PE pes[2] = {{1, 0}, {3, 0}};
    int n = s->run(ws(), 99, 2, pes, 12, PE{3, 1}, 6, 0, nullptr, start, &result);
    EXPECT_EQ(n, static_cast<int>(c.nodes.size()));
    ASSERT_EQ(rec.calls.size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); i++) {
      const ej_mock::EjCall &v = rec.calls[i];
      EXPECT_EQ(v.call, "rpc_cre_vtscan_ej");
      EXPECT_EQ(v.req.pe.node, c.nodes[i]);
      EXPECT_EQ(v.req.step, 7);
      EXPECT_EQ(v.req.parent_step, 12);
      EXPECT_EQ(v.req.second_step, 1);
      EXPECT_EQ(v.req.query_id, 99u);
      EXPECT_EQ(v.num("table_id"), c.sent_id);
      EXPECT_EQ(v.num("file_kind"), c.sent_id == -1 ? 3 : 0);
      ASSERT_EQ(start.count, static_cast<int>(c.nodes.size()));
      EXPECT_EQ(start[static_cast<int>(i)].node, c.nodes[i]);
      EXPECT_EQ(result[static_cast<int>(i)].step, 7);
    }
    start.clear();
    result.clear();
  }
}

// SYS_MONITORS: 42 rows in the fixed order, NODEID this node, values in
// decimal with a leading "-" when negative; REQUEST_NUM counts requests
// only while bit 0x10 of enable_monitor is set.
TEST_F(VTScanTest, Monitors) {
  static const char *const kNames[VT_MONITOR_ROWS] = {
      "REQUEST_NUM",   "BUFF_VISIT_NUM", "DISK_READ_NUM",  "DISK_WRITE_NUM", "DISK_READ_BYTES", "DISK_WRITE_BYTES",
      "NET_READ_BYTES", "NET_SEND_BYTES", "LOCK_REQ_NUM",  "DEAD_LOCK_NUM",  "LOCK_WAIT_NUM",   "ALL_MODI_NUM",
      "CMIT_MODI_NUM", "UNDO_MODI_NUM",  "S_LOCK_NUM",     "X_LOCK_NUM",     "IS_LOCK_NUM",     "IX_LOCK_NUM",
      "SIX_LOCK_NUM",  "ACT_TRANS_NUM",  "MIN_TRANS_ID",   "MAX_TRANS_ID",   "XLOG_WRT_POS",    "XLOG_CKPT_POS",
      "SEND_MSG_NUM",  "RECV_MSG_NUM",   "RESEND_MSG_NUM", "DISCARD_MSG_NUM", "SMSG_BUF_NUM",   "LMSG_BUF_NUM",
      "G_MEM",         "CATA_MEM",       "TRAN_MEM",       "NET_MEM",        "TASK_MEM",        "MSG_MEM",
      "LOCK_MEM",      "GLOCK_MEM",      "DLCHK_MEM",      "MODI_MEM",       "PROC_MEM",        "ENCRYPTOR_MEM"};
  cluster(4, {}, 4);
  auto text = [](const SRow *r, int i) {
    int len = 0;
    const char *p = srow_col(r, i, &len);
    return std::string(p, static_cast<size_t>(len));
  };
  auto request_num = [&]() {
    XVector<SRow *> rows;
    make_vtab_rows(mc(), VT_MONITORS, rows);
    EXPECT_EQ(rows.count, VT_MONITOR_ROWS);
    std::string v = text(rows[0], 2);
    for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
    CurrMemScope in(mc());
    rows.clear();
    return std::stoll(v);
  };
  XVector<SRow *> rows;
  make_vtab_rows(mc(), 163, rows);  // the twin uses the same maker
  ASSERT_EQ(rows.count, VT_MONITOR_ROWS);
  for (int i = 0; i < rows.count; i++) {
    SRow *r = rows[i];
    ASSERT_EQ(srow_col_num(r), 3);
    int32_t node = 0;
    int len = 0;
    std::memcpy(&node, srow_col(r, 0, &len), 4);
    EXPECT_EQ(node, 4);
    EXPECT_EQ(text(r, 1), kNames[i]);
    const std::string v = text(r, 2);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(std::to_string(std::stoll(v)), v) << kNames[i];  // plain decimal
  }
  add_monitor(mc(), rows, "NEG", -1234567890123LL);
  add_monitor(mc(), rows, "ZERO", 0);
  EXPECT_EQ(text(rows[42], 2), "-1234567890123");
  EXPECT_EQ(text(rows[43], 2), "0");
  const int saved = enable_monitor;
  enable_monitor = saved | MONITOR_REQUESTS;
  const long long before = request_num();
  monitor_count_request();
  monitor_count_request();
  EXPECT_EQ(request_num(), before + 2);
  enable_monitor = saved & ~MONITOR_REQUESTS;
  monitor_count_request();
  EXPECT_EQ(request_num(), before + 2);
  enable_monitor = saved;
}

// The registries' views: one row per entry of the error table, the keyword
// table, the type, operator, function and conversion registries, with the
// catalog's column count; DUAL's one row ID = 1.
TEST_F(VTScanTest, RegistryViews) {
  XVector<DatatypeRow> types;
  XVector<OperatorRow> ops;
  XVector<ConvertListRow> convs;
  {
    CurrMemScope in(mc());
    sys_datatypes_rows_maker(types);
    sys_operators_rows_maker(ops);
    sys_datatypes_convert_list_maker(convs);
  }
  struct Case {
    int32_t id;
    int rows, cols;
  } cases[] = {{VT_DUAL, 1, 1},
               {103, ERR_INFO_NUM, 4},
               {141, g_keyword_num, 2},
               {107, types.count, 4},
               {108, ops.count, 5},
               {109, buildin_mthd_num, 6},
               {143, convs.count, 4}};
  for (const Case &c : cases) {
    XVector<SRow *> rows;
    make_vtab_rows(mc(), c.id, rows);
    EXPECT_EQ(rows.count, c.rows) << c.id;
    EXPECT_GT(rows.count, 0) << c.id;
    for (int i = 0; i < rows.count; i++) EXPECT_EQ(srow_col_num(rows[i]), c.cols) << c.id;
  }
  XVector<SRow *> dual;
  dual_rows_maker(mc(), dual);
  int len = 0;
  int32_t id = 0;
  std::memcpy(&id, srow_col(dual[0], 0, &len), 4);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(id, 1);
  XVector<SRow *> first;
  make_vtab_rows(mc(), 107, first);
  const char *name = srow_col(first[0], 0, &len);
  EXPECT_EQ(std::string(name, static_cast<size_t>(len)), types[0].name);
}

}  // namespace vtscan_test
