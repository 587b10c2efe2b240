// Automatic analysis: registration of reports, the change, period and daily
// checks, the parameters of queued tasks, running them here or through the
// remote calls (and their wire form), service 57, the analysis thread, and
// the report of the cached tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../catalog/test_table_fixture.h"
#include "catalog/statis_calls.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "sql/rfc_iface.h"
#include "sql/stat_auto.h"
#include "sql/stat_rfc.h"
#include "storage/gstore_lookup.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "txn/transctl.h"
#include "zp_raised.h"
#include "zp_test_util.h"
#include "zp_work_dir.h"

namespace stat_auto_test {

using zp_test::raised;

constexpr int64_t kDay = 86400;
constexpr int64_t kBase = 20000 * kDay;  // midnight of a day of the test clock

std::atomic<int64_t> g_now{kBase};
int64_t fake_now() { return g_now.load(); }

// One analysis as the module asked for it.
struct Ran {
  bool fast;
  int db, table, mode, interval;
  bool a, b;  // auto_adjust and threshold; all and false for a fast one
  bool operator==(const Ran &o) const {
    return fast == o.fast && db == o.db && table == o.table && mode == o.mode && interval == o.interval && a == o.a &&
           b == o.b;
  }
};
std::mutex g_ran_mu;
std::vector<Ran> g_ran;
bool g_fail_local = false;

void rec_auto(int db, int table, int mode, int interval, bool auto_adjust, bool threshold) {
  if (g_fail_local) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  std::lock_guard<std::mutex> g(g_ran_mu);
  g_ran.push_back({false, db, table, mode, interval, auto_adjust, threshold});
}
void rec_fast(int db, int table, int mode, int interval, bool all) {
  std::lock_guard<std::mutex> g(g_ran_mu);
  g_ran.push_back({true, db, table, mode, interval, all, false});
}
std::vector<Table *> g_repeat;
void rec_repeat(Table *t) { g_repeat.push_back(t); }

std::vector<Ran> ran() {
  std::lock_guard<std::mutex> g(g_ran_mu);
  return g_ran;
}

std::string trace_log() { return read_whole_file("ZPLOG/TRACE.LOG"); }
int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
  return n;
}

class StatAuto : public ::testing::Test {
 protected:
  StatAutoCalls saved_calls_{};
  int saved_threshold_ = 0, saved_level_ = 0, saved_mode_ = 0;
  bool saved_enable_ = false;
  int saved_ana_time_ = 0;
  int64_t saved_schedule_ = 0;
  std::vector<std::pair<int, int>> regs_;
  CluNode nodes_[2] = {};
  CluNode *saved_nodes_ = nullptr;
  int saved_node_num_ = 0;

  void SetUp() override {
    init_mem_mgr();
    init_statis_registry(STATIS_TAB_SIZE);
    saved_calls_ = stat_auto_calls;
    stat_auto_calls.now = fake_now;
    stat_auto_calls.auto_analyze = rec_auto;
    stat_auto_calls.fast_analyze = rec_fast;
    stat_auto_calls.field_repeat = rec_repeat;
    saved_threshold_ = analyze_threshold;
    saved_level_ = analyze_level;
    saved_mode_ = analyze_mode;
    saved_enable_ = enable_analyze;
    saved_ana_time_ = g_analyze_time;
    saved_schedule_ = g_schedule_time;
    analyze_threshold = 10;
    analyze_level = 2;
    analyze_mode = 1;
    enable_analyze = true;
    g_now = kBase + 10 * 3600;
    g_fail_local = false;
    g_ran.clear();
    g_repeat.clear();
    // Node 1 (this one) and node 2, which is down.
    saved_nodes_ = clu_nodes;
    saved_node_num_ = clu_node_num;
    nodes_[0] = *clu_node(1);
    nodes_[1].node_id = 2;
    nodes_[1].state = NODE_DEAD;
    clu_nodes = nodes_;
    clu_node_num = 2;
  }
  void TearDown() override {
    while (AnalyzeTask *t = take_analyze_task()) run_analyze_task(t);
    for (auto [db, id] : regs_) sys_unreg_statis(db, id);
    stat_auto_calls = saved_calls_;
    analyze_threshold = saved_threshold_;
    analyze_level = saved_level_;
    analyze_mode = saved_mode_;
    enable_analyze = saved_enable_;
    g_analyze_time = saved_ana_time_;
    g_schedule_time = saved_schedule_;
    clu_nodes = saved_nodes_;
    clu_node_num = saved_node_num_;
  }

  // A report of node 1 (tracked for removal at the end).
  void report(int table, uint64_t changes, uint64_t rows, int policy, int period = 0, int threshold = 0,
              int level = 0, unsigned short node = 1) {
    regs_.emplace_back(1, table);
    sys_reg_statis(node, 1, table, changes, rows, policy, period, threshold, level);
  }
  StatisItem item(int table) {
    StatisItem it{};
    EXPECT_TRUE(get_statis_item(1, table, it)) << table;
    return it;
  }
  // Takes every queued task (the caller runs or frees them).
  std::vector<AnalyzeTask *> queued() {
    std::vector<AnalyzeTask *> v;
    while (AnalyzeTask *t = take_analyze_task()) v.push_back(t);
    return v;
  }
  void run_all(std::vector<AnalyzeTask *> &v) {
    for (AnalyzeTask *t : v) run_analyze_task(t);
    v.clear();
  }
};

TEST_F(StatAuto, ChangeTriggerPassesTheThresholdStrictly) {
  struct Case {
    int ana_threshold;  // table setting; 0 takes analyze_threshold (10)
    uint64_t rows;
    uint64_t delta;
    bool queued;
  };
  const Case cases[] = {
      {0, 1000, 100, false}, {0, 1000, 101, true}, {5, 1000, 50, false}, {5, 1000, 51, true},
      {-3, 1000, 101, true},  // 0 or less: the parameter
      {0, 0, 1, true},        // an empty table: any change
      {0, 15, 1, false},      // 10 x 15 / 100 is 1 in integers
      {0, 15, 2, true},
  };
  int table = 100;
  for (const Case &c : cases) {
    ++table;
    report(table, 5000, c.rows, ANA_POL_IMME, 0, c.ana_threshold);
    check_tables_immediate(nullptr);
    EXPECT_TRUE(queued().empty()) << "a first report is not queued: table " << table;
    // The limit comes from the rows at the last analysis, not the latest.
    report(table, 5000 + c.delta, c.rows + 100, ANA_POL_IMME, 0, c.ana_threshold);
    check_tables_immediate(nullptr);
    std::vector<AnalyzeTask *> q = queued();
    ASSERT_EQ(q.size(), c.queued ? 1u : 0u) << "table " << table << " delta " << c.delta;
    if (c.queued) {
      EXPECT_EQ(q[0]->table_id, table);
      EXPECT_EQ(q[0]->fast, 0);
      EXPECT_EQ(q[0]->threshold, 1);
      const StatisItem it = item(table);
      EXPECT_EQ(it.busy, 1);
      EXPECT_EQ(it.ana_changes, 5000 + c.delta);
      EXPECT_EQ(it.ana_rows, static_cast<int64_t>(c.rows + 100));
      EXPECT_EQ(it.ana_time, g_now.load());
      run_all(q);
      EXPECT_EQ(item(table).busy, 0);
    }
  }
}

TEST_F(StatAuto, PeriodTriggerAndBusyEntries) {
  // Period 10 minutes: strictly more than 600 seconds after the report.
  report(201, 10, 100, ANA_POL_OPTI, 10);
  g_now += 600;
  check_tables_immediate(nullptr);
  EXPECT_TRUE(queued().empty());
  g_now += 1;
  check_tables_immediate(nullptr);
  std::vector<AnalyzeTask *> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]->fast, 1);
  EXPECT_EQ(q[0]->threshold, 0);
  EXPECT_EQ(q[0]->mode, 2) << "no walk-mode bit: mode 2";
  run_all(q);

  // A period of 0 never triggers.
  report(202, 10, 100, ANA_POL_OPTI, 0);
  g_now += 100 * kDay;
  check_tables_immediate(nullptr);
  q = queued();
  ASSERT_EQ(q.size(), 1u) << "only table 201's period passed again";
  EXPECT_EQ(q[0]->table_id, 201);
  run_all(q);

  // Both bits, changes over the threshold and the period passed: the full
  // analysis only.
  report(203, 1000, 1000, ANA_POL_IMME | ANA_POL_OPTI, 1);
  g_now += 3600;
  report(203, 1200, 1000, ANA_POL_IMME | ANA_POL_OPTI, 1);
  check_tables_immediate(nullptr);
  q = queued();
  int on_203 = 0;
  for (AnalyzeTask *t : q)
    if (t->table_id == 203) {
      on_203++;
      EXPECT_EQ(t->fast, 0);
      EXPECT_EQ(t->threshold, 1);
    }
  EXPECT_EQ(on_203, 1);

  // While queued (busy) the entry is skipped by both checks, whatever it
  // reports meanwhile.
  report(203, 9000, 1000, ANA_POL_IMME | ANA_POL_OPTI | ANA_POL_TIME, 1);
  g_now += kDay;
  g_schedule_time = g_now - 2 * kDay;
  check_tables_immediate(nullptr);
  check_tables_timer(nullptr);
  std::vector<AnalyzeTask *> again = queued();
  for (AnalyzeTask *t : again) EXPECT_NE(t->table_id, 203) << "busy entry queued a second time";
  run_all(again);
  run_all(q);
  EXPECT_EQ(item(203).busy, 0);
  check_tables_immediate(nullptr);
  q = queued();
  bool requeued = false;
  for (AnalyzeTask *t : q) requeued |= t->table_id == 203;
  EXPECT_TRUE(requeued) << "free again once its task ended";
  run_all(q);
}

TEST_F(StatAuto, RegistrationKeepsTheNewestCountsAndTheLatestSettings) {
  report(301, 500, 40, ANA_POL_IMME, 5, 20, 3);
  StatisItem it = item(301);
  EXPECT_EQ(it.changes, 500u);
  EXPECT_EQ(it.rows, 40);
  EXPECT_EQ(it.ana_changes, 500u);
  EXPECT_EQ(it.ana_rows, 40);
  EXPECT_EQ(it.ana_time, g_now.load());
  EXPECT_EQ(it.node, 1);

  // An older change number (a slower node's report) keeps the newer pair;
  // settings, node and report time always follow the report.
  g_now += 30;
  report(301, 400, 10, ANA_POL_OPTI, 7, 8, 4, 3);
  it = item(301);
  EXPECT_EQ(it.changes, 500u);
  EXPECT_EQ(it.rows, 40);
  EXPECT_EQ(it.policy, ANA_POL_OPTI);
  EXPECT_EQ(it.period, 7);
  EXPECT_EQ(it.threshold, 8);
  EXPECT_EQ(it.level, 4);
  EXPECT_EQ(it.node, 3);
  EXPECT_EQ(it.report_time, g_now.load());
  EXPECT_EQ(it.ana_time, g_now.load() - 30);

  // Change number 0 registers nothing.
  report(302, 0, 99, ANA_POL_IMME);
  StatisItem none{};
  EXPECT_FALSE(get_statis_item(1, 302, none));

  // Tables hashed to one chain stay apart; removal through the catalog's
  // hook (this node is the master) takes only its own table.
  report(301 + STATIS_TAB_SIZE, 7, 7, 0);
  install_statis_calls();
  cat_unreg_statis(1, 301);
  EXPECT_FALSE(get_statis_item(1, 301, none));
  EXPECT_TRUE(get_statis_item(1, 301 + STATIS_TAB_SIZE, none));
  EXPECT_EQ(none.changes, 7u);
}

TEST_F(StatAuto, TaskModeAndSamplingInterval) {
  struct Case {
    int policy, level;
    bool fast;
    int mode, interval;
  };
  analyze_mode = 2;
  analyze_level = 2;
  const Case cases[] = {
      {0, 0, false, 2, 16},                 // parameters: analyze_mode, level 2
      {ANA_POL_MODE1, 1, false, 1, 32},     {ANA_POL_MODE2, 6, false, 2, 1},
      {ANA_POL_MODE1 | ANA_POL_MODE2, 3, false, 1, 8},  // the first bit in order wins
      {0, 0, true, 2, 16},                  {ANA_POL_WALK1, 4, true, 1, 4},
      {ANA_POL_WALK2, 5, true, 2, 2},       {ANA_POL_WALK3, 6, true, 3, 1},
      {ANA_POL_WALK2 | ANA_POL_WALK3, 0, true, 2, 16},
      {0, 7, false, 2, 16},  // out of range: the parameter
      {0, -1, true, 2, 16},
  };
  for (const Case &c : cases) {
    add_analyze_task(1, 1, 401, c.policy, c.level, c.fast, false);
    AnalyzeTask *t = take_analyze_task();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode, c.mode) << c.policy << "/" << c.level;
    EXPECT_EQ(t->interval, c.interval) << c.policy << "/" << c.level;
    EXPECT_EQ(t->fast, c.fast ? 1 : 0);
    run_analyze_task(t);
  }
  // The queue is first in, first out.
  add_analyze_task(1, 1, 402, 0, 0, false, false);
  add_analyze_task(1, 1, 403, 0, 0, false, false);
  std::vector<AnalyzeTask *> q = queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]->table_id, 402);
  EXPECT_EQ(q[1]->table_id, 403);
  run_all(q);
}

TEST_F(StatAuto, DailyCheckRunsOnceADayAfterTheAnalyzeTime) {
  ScopedWorkDir wd;
  wd.enter("zp_stat_auto");
  init_err_mgr();
  alter_analyze_time("02:00:00");
  EXPECT_EQ(g_analyze_time, 7200);

  // Table 501 changed past its threshold, 502 did not; 503 lacks bit 1.
  report(501, 100, 1000, ANA_POL_TIME);
  report(502, 100, 1000, ANA_POL_TIME | ANA_POL_IMME);
  report(503, 100, 1000, ANA_POL_IMME);
  report(501, 301, 1000, ANA_POL_TIME);
  report(502, 150, 1000, ANA_POL_TIME | ANA_POL_IMME);

  struct Case {
    int64_t first;               // time of day of the first check
    int64_t runs_after_midnight; // day offset of the run, in seconds from kBase
  };
  const Case cases[] = {{10 * 3600, kDay + 7200}, {1 * 3600, 7200}};
  int traces = 0;
  uint64_t changes_501 = 301;
  for (const Case &c : cases) {
    if (traces > 0) report(501, changes_501 += 200, 1000, ANA_POL_TIME);  // past its threshold again
    g_schedule_time = 0;
    g_now = kBase + c.first;
    check_tables_timer(nullptr);
    EXPECT_TRUE(queued().empty()) << "the first check only fixes the time";
    // Every minute until a minute after the expected run.
    int runs = 0;
    int64_t run_at = 0;
    for (int64_t t = kBase + c.first + 60; t <= kBase + c.runs_after_midnight + 60; t += 60) {
      g_now = t;
      check_tables_timer(nullptr);
      std::vector<AnalyzeTask *> q = queued();
      if (q.empty()) continue;
      runs++;
      run_at = t;
      ASSERT_EQ(q.size(), 2u);
      for (AnalyzeTask *tk : q) {
        EXPECT_NE(tk->table_id, 503);
        EXPECT_EQ(tk->fast, 0);
        EXPECT_EQ(tk->threshold, tk->table_id == 501 ? 1 : 0) << tk->table_id;
      }
      run_all(q);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(run_at, kBase + c.runs_after_midnight) << "first check at or after 02:00 of the right day";
    traces++;
    EXPECT_EQ(count_of(trace_log(), "ANA_TIME"), traces);
    // The next run is a day later.
    g_now = run_at + kDay - 60;
    check_tables_timer(nullptr);
    EXPECT_TRUE(queued().empty());
  }

  // Switched off: nothing at all.
  enable_analyze = false;
  g_now += 3 * kDay;
  check_tables_timer(nullptr);
  EXPECT_TRUE(queued().empty());
  enable_analyze = true;

  // Set online at 03:00 for 04:30: today's run is still ahead; bad text
  // changes nothing.
  g_now = kBase + 5 * kDay + 3 * 3600;
  alter_analyze_time("04:30:00");
  EXPECT_EQ(g_schedule_time, kBase + 4 * kDay + 4 * 3600 + 1800);
  EXPECT_EQ(raised([] { alter_analyze_time("25:00:00"); }), ERR_TIME_CONST);
  EXPECT_EQ(g_analyze_time, 4 * 3600 + 1800);
  g_now = kBase + 5 * kDay + 4 * 3600 + 1799;
  check_tables_timer(nullptr);
  EXPECT_TRUE(queued().empty());
  g_now += 1;
  check_tables_timer(nullptr);
  std::vector<AnalyzeTask *> q = queued();
  EXPECT_EQ(q.size(), 2u);
  run_all(q);
  close_err_mgr();
  wd.leave();
}

TEST_F(StatAuto, TasksRunHereOrFailAtOnceForADownNode) {
  ScopedWorkDir wd;
  wd.enter("zp_stat_auto");
  init_err_mgr();
  report(601, 1000, 1000, ANA_POL_IMME, 0, 0, 6);
  report(601, 1200, 1000, ANA_POL_IMME, 0, 0, 6);
  report(602, 1000, 1000, ANA_POL_IMME, 0, 0, 0, 2);  // reported by node 2
  report(602, 1200, 1000, ANA_POL_IMME, 0, 0, 0, 2);
  check_tables_immediate(nullptr);
  std::vector<AnalyzeTask *> q = queued();
  ASSERT_EQ(q.size(), 2u);
  run_all(q);
  EXPECT_EQ(ran(), (std::vector<Ran>{{false, 1, 601, 1, 1, true, true}})) << "only the local one ran";
  const std::string log = trace_log();
  EXPECT_EQ(count_of(log, "ANALYZE_ERR"), 1);
  EXPECT_NE(log.find("n_id=2 db_id=1 tab_id=602 errno=1125"), std::string::npos) << log;
  EXPECT_EQ(item(602).busy, 0) << "free again after the failure";

  // A local analysis that raises is traced the same way.
  g_fail_local = true;
  add_analyze_task(1, 1, 601, 0, 0, false, false);
  run_analyze_task(take_analyze_task());
  EXPECT_NE(trace_log().find("n_id=1 db_id=1 tab_id=601 errno=245"), std::string::npos);
  EXPECT_EQ(curr_thd()->err_no, 0);
  close_err_mgr();
  wd.leave();
}

TEST_F(StatAuto, RemoteCallsCarryTheirFieldsInWireOrder) {
  // Hand-built payloads reach the handlers field by field.
  uint8_t p126[18];
  const int32_t f126[4] = {3, 0x12345678, 2, 16};
  std::memcpy(p126, f126, 16);
  p126[16] = 0;
  p126[17] = 1;
  rfc_call(1, RFC_AUTO_ANALYZE, p126, sizeof p126);
  uint8_t p127[17];
  const int32_t f127[4] = {4, -5, 3, 8};
  std::memcpy(p127, f127, 16);
  p127[16] = 1;
  rfc_call(1, RFC_FAST_ANALYZE, p127, sizeof p127);
  EXPECT_EQ(ran(), (std::vector<Ran>{{false, 3, 0x12345678, 2, 16, false, true}, {true, 4, -5, 3, 8, true, false}}));
  EXPECT_EQ(raised([&] { rfc_call(1, RFC_AUTO_ANALYZE, p126, 17); }), ERR_NODE_FAILED) << "a short payload";

  // The stubs write the same form.
  g_ran.clear();
  rfc_auto_analyze_table(1, 7, 8, 1, 32, true, false);
  rfc_fast_analyze_indexes(1, 7, 9, 1, 4, false);
  EXPECT_EQ(ran(), (std::vector<Ran>{{false, 7, 8, 1, 32, true, false}, {true, 7, 9, 1, 4, false, false}}));
  report(701, 5, 5, 0);
  rfc_unreg_statis(1, 1, 701);
  StatisItem none{};
  EXPECT_FALSE(get_statis_item(1, 701, none));

  // Node 0, a dead node, or any other node: 1125 before anything runs.
  g_ran.clear();
  for (unsigned short node : {0, 2, 3})
    EXPECT_EQ(raised([&] { rfc_auto_analyze_table(node, 1, 1, 1, 1, true, true); }), ERR_NODE_FAILED) << node;
  nodes_[1].state = NODE_ALIVE;
  EXPECT_EQ(raised([&] { rfc_fast_analyze_indexes(2, 1, 1, 1, 1, true); }), ERR_NODE_FAILED);
  EXPECT_TRUE(ran().empty());

  // A handler's error comes back with its number.
  g_fail_local = true;
  EXPECT_EQ(raised([&] { rfc_auto_analyze_table(1, 1, 1, 1, 1, true, true); }), ERR_NO_SUPPORT);
}

TEST_F(StatAuto, Service57RegistersReportsWithChanges) {
  // Hand-built stream: three tables, the middle one unchanged.
  std::vector<uint8_t> req;
  auto put = [&req](const auto &v) {
    const auto *b = reinterpret_cast<const uint8_t *>(&v);
    req.insert(req.end(), b, b + sizeof v);
  };
  put(int32_t{3});
  const int32_t ids[3] = {801, 802, 803};
  for (int i = 0; i < 3; i++) {
    regs_.emplace_back(1, ids[i]);
    put(int32_t{1});
    put(ids[i]);
    put(uint64_t{i == 1 ? 0u : 1000u + i});
    put(int64_t{50 + i});
    put(int32_t{ANA_POL_IMME});
    put(int32_t{10 + i});
    put(int32_t{20 + i});
    put(int32_t{i});
  }
  EXPECT_EQ(req.size(), 4u + 3 * 40u);
  RpcPipe *p = rpc_begin(my_node_id, RPC_REG_STATIS);
  rpc_send(p, req.data(), req.size());
  rpc_flush(p);
  rpc_stop(p);
  StatisItem it{};
  ASSERT_TRUE(get_statis_item(1, 801, it));
  EXPECT_EQ(it.changes, 1000u);
  EXPECT_EQ(it.rows, 50);
  EXPECT_EQ(it.period, 10);
  EXPECT_EQ(it.threshold, 20);
  EXPECT_EQ(it.node, my_node_id);
  EXPECT_FALSE(get_statis_item(1, 802, it)) << "change number 0 registers nothing";
  ASSERT_TRUE(get_statis_item(1, 803, it));
  EXPECT_EQ(it.changes, 1002u);
  EXPECT_EQ(it.level, 2);

  // The opener sends the same form.
  const StatisReport r[1] = {{1, 804, 77, 66, ANA_POL_OPTI, 1, 2, 3}};
  regs_.emplace_back(1, 804);
  rpc_reg_statis_tab(my_node_id, r, 1);
  ASSERT_TRUE(get_statis_item(1, 804, it));
  EXPECT_EQ(it.changes, 77u);
  EXPECT_EQ(it.rows, 66);
  EXPECT_EQ(it.policy, ANA_POL_OPTI);

  // A stream cut short fails; the master is unreachable: 1125.
  p = rpc_begin(my_node_id, RPC_REG_STATIS);
  rpc_send(p, req.data(), 4 + 40 + 20);
  rpc_flush(p);
  EXPECT_EQ(raised([&] { rpc_stop(p); }), ERR_NODE_FAILED);
  EXPECT_EQ(raised([&] { rpc_reg_statis_tab(2, r, 1); }), ERR_NODE_FAILED);
}

// The analysis thread runs the tasks the checks queue (the checks are
// built-in jobs of the scheduler, called here as it calls them), and ends
// when asked.
TEST_F(StatAuto, ThreadRunsQueuedTasksAndStops) {
  const int saved_state = sys_state;
  sys_state = 1;
  report(901, 1000, 1000, ANA_POL_IMME);
  report(901, 1200, 1000, ANA_POL_IMME);
  std::thread th([] { analyze_table_daem(curr_thd()); });
  auto wait_ran = [](size_t n) {
    for (int i = 0; i < 600 * ZP_TEST_SLOWDOWN && ran().size() < n; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ran().size();
  };
  check_tables_immediate(nullptr);
  EXPECT_EQ(wait_ran(1), 1u) << "the check queues and the thread runs the table";

  // Another change past the threshold waits for the next check.
  report(901, 1400, 1000, ANA_POL_IMME);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(ran().size(), 1u);
  g_now += 60;
  check_tables_immediate(nullptr);
  EXPECT_EQ(wait_ran(2), 2u);

  // A task queued by hand runs at once.
  add_analyze_task(1, 1, 902, ANA_POL_MODE2, 6, false, false);
  EXPECT_EQ(wait_ran(3), 3u);
  EXPECT_EQ(ran()[2], (Ran{false, 1, 902, 2, 1, true, false}));

  stop_statis_analyze();
  th.join();
  sys_state = saved_state;
}

// The report of the cached tables: their stores' change and row sums with
// their settings reach the registry through service 57.
class StatAutoReport : public table_test::TableEnv {
 protected:
  StatAutoCalls saved_{};
  void SetUp() override {
    TableEnv::SetUp();
    init_statis_registry(STATIS_TAB_SIZE);
    saved_ = stat_auto_calls;
    stat_auto_calls.now = fake_now;
    stat_auto_calls.field_repeat = rec_repeat;
    g_repeat.clear();
  }
  void TearDown() override {
    sys_unreg_statis(1, 1101);
    stat_auto_calls = saved_;
    TableEnv::TearDown();
  }
};

TEST_F(StatAutoReport, CachedTablesAreReportedWithTheirStoreSums) {
  table_test::TabDef d;
  d.name = "RT";
  d.table_id = 1101;
  d.cols = {table_test::col("A")};
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  commit(curr_thd()->curr_trans);
  t->ana_policy = ANA_POL_IMME | ANA_POL_MODE2;
  t->ana_period = 9;
  t->ana_threshold = 4;
  t->ana_level = 5;
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  get_major_info(d.gsto_no, node, sto, split);
  Store *s = get_store(sto);
  ASSERT_NE(s, nullptr);
  const uint64_t saved_lsn = s->lsn;
  const int32_t saved_rows = s->row_num;
  s->lsn = 4242;
  s->row_num = 37;

  recompute_tables_statis_info(nullptr);
  s->lsn = saved_lsn;
  s->row_num = saved_rows;

  StatisItem it{};
  ASSERT_TRUE(get_statis_item(1, 1101, it));
  EXPECT_EQ(it.changes, 4242u);
  EXPECT_EQ(it.rows, 37);
  EXPECT_EQ(it.policy, ANA_POL_IMME | ANA_POL_MODE2);
  EXPECT_EQ(it.period, 9);
  EXPECT_EQ(it.threshold, 4);
  EXPECT_EQ(it.level, 5);
  EXPECT_EQ(it.node, my_node_id);
  EXPECT_EQ(t->record_num, 37);
  EXPECT_EQ(g_repeat, std::vector<Table *>{t});
  TransCtl *bound = curr_thd()->curr_trans;
  bind_trans(curr_thd()->own_trans);
  EXPECT_FALSE(using_table(1, 1101)) << "the table's lock is released after the report";
  bind_trans(bound);
}

}  // namespace stat_auto_test
