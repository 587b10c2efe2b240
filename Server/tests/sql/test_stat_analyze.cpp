// ANALYZE of tables: the interval raised for large tables, the sampling
// chosen from the row count, the column groups whose samples fit, and the
// automatic analysis in its own transaction, over the scripted sampling
// service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/index.h"
#include "catalog/table_row.h"
#include "parser/nodes.h"
#include "executor/stat_sample.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "session_fixture.h"
#include "sql/stat_analyze.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "types/type_table.h"
#include "stat_fixture.h"
#include "zp_test_util.h"

namespace {

using namespace stat_test;

struct SaNotice {
  int obj, action;
};
std::vector<SaNotice> sa_notices;

class StatAnalyze : public analyze_test::SessionTables {
 protected:
  Table *t_ = nullptr;
  uint32_t store_ = 0;  // the local store of the table's heap
  int saved_stage_ = 0, saved_sga_ = 0, saved_buff_ = 0, saved_bucket_ = 0;
  RpcServiceFn saved_sample_ = nullptr;

  void SetUp() override {
    SessionTables::SetUp();
    if (HasFatalFailure()) return;
    open_session();
    define(3201, "SA",
           {table_test::col("A"), table_test::col("B"), table_test::col("C"), table_test::col("D"),
            table_test::col("E")});
    t_ = load(1, 1, 3201, "SA");
    ASSERT_NE(t_, nullptr);
    XVector<Tablet> v;
    count_tablet(t_, v);
    ASSERT_EQ(v.count, 1);
    store_ = v[0].store;
    v.clear();
    saved_sample_ = rpc_service(RPC_AUTO_ANALYZE_TABLETS);
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, sm_fake_sample);
    sm_reset();
    sa_notices.clear();
    ddl_notify_hook = [](int, int obj, int action, int) { sa_notices.push_back({obj, action}); };
    saved_stage_ = my_proc_stage;
    saved_sga_ = system_sga_mem;
    saved_buff_ = data_buff_mem;
    saved_bucket_ = histogram_bucket;
    my_proc_stage = 3;
  }
  void TearDown() override {
    my_proc_stage = saved_stage_;
    system_sga_mem = saved_sga_;
    data_buff_mem = saved_buff_;
    histogram_bucket = saved_bucket_;
    ddl_notify_hook = nullptr;
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, saved_sample_);
    close_session();
  }

  // The traces that work writes.
  template <class Work>
  static std::string traced(Work &&work) {
    const std::string before = read_whole_file("ZPLOG/TRACE.LOG");
    work();
    const std::string after = read_whole_file("ZPLOG/TRACE.LOG");
    return after.size() >= before.size() ? after.substr(before.size()) : after;
  }
  std::string max_val(int col) {
    ZPVar id = cata_int_key(3201), no = cata_int_key(col);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    if (!s->begin() || !s->next() || cata_test_null(s.get(), "MAX_VAL")) return "";
    return get_field_str(s.get(), "MAX_VAL");
  }
  std::vector<int> stream_columns() const {
    std::vector<int> v;
    for (const SmStream &s : sm_streams) v.push_back(s.columns);
    return v;
  }
};

TEST_F(StatAnalyze, AdjustRateFitsTheSampleIntoTheBuffers) {
  struct Case {
    int tablets, nodes, mem, interval, want;
    bool warned;
  };
  // The budget is (nodes x mem) x 0.7 MiB; the sample T x 8 / interval.
  const std::vector<Case> cases = {
      {10000, 1, 256, 4, 445, true},  // 80000 / 445 = 179 fits, 80000 / 444 = 180 not
      {100, 2, 256, 4, 4, false},     // 200 within 358
      {100, 1, 256, 4, 5, false},     // 200 over 179: 800 / 5 = 160
      {10, 0, 256, 4, 81, true},      // no storage node: until the sample is 0
      {1000, 1, 256, 50, 50, false},  // large but fitting: unchanged, no warning
  };
  for (const Case &c : cases) {
    data_buff_mem = c.mem;
    XVector<Tablet> tablets;
    for (int i = 0; i < c.tablets; i++) tablets.add(Tablet{1, static_cast<uint32_t>(i + 1)});
    int interval = c.interval;
    const std::string traces = traced([&] { adjust_rate(&interval, c.nodes, tablets); });
    EXPECT_EQ(interval, c.want) << c.tablets << " tablets on " << c.nodes;
    const std::string line =
        "Sample Rate(" + std::to_string(c.want) + ") is too large, whilch may affect the accuracy!";
    EXPECT_EQ(traces.find(line) != std::string::npos, c.warned) << traces;
    tablets.clear();
  }
}

TEST_F(StatAnalyze, ManualAnalyzeChoosesTheSamplingFromTheRowCount) {
  struct Case {
    int64_t rows;
    bool auto_adjust;
    int interval, want_interval, want_mode;
  };
  const std::vector<Case> cases = {
      {65535, true, 10, 1, 1},  {65536, true, 10, 2, 1},   {131071, true, 10, 2, 1}, {131072, true, 10, 4, 1},
      {4194304, true, 10, 4, 1}, {4194305, true, 10, 4, 2}, {70000, false, 10, 10, 1},
  };
  trans_ = begin();
  int cols[] = {0, 2};
  for (const Case &c : cases) {
    sm_reset();
    t_->record_num = c.rows;
    do_analyze_table(t_, cols, 2, c.interval, 0, c.auto_adjust, 1);
    ASSERT_EQ(sm_streams.size(), 1u) << c.rows;
    EXPECT_EQ(sm_streams[0].interval, c.want_interval) << c.rows;
    EXPECT_EQ(sm_streams[0].mode, c.want_mode) << c.rows;
    EXPECT_EQ(sm_streams[0].columns, 2);
    EXPECT_EQ(sm_streams[0].stores, std::vector<uint32_t>{store_});
  }
  t_->record_num = 0;
}

TEST_F(StatAnalyze, ColumnGroupsKeepEachSampleWithinHalfTheSharedMemory) {
  struct Case {
    int sga;
    int64_t rows;
    std::vector<int> groups;  // columns per stream
  };
  // INTEGER columns count 4 + 2 bytes; the budget is sga x 0.5 MiB.
  const std::vector<Case> cases = {
      {128, 1000000, {5}},
      {2, 100000, {3, 2}},              // 4 x 6 x 100000 bytes = 2 MiB > 1
      {2, 1000000, {1, 1, 1, 1, 1}},    // each column alone is over: analysed alone
  };
  trans_ = begin();
  int cols[] = {0, 1, 2, 3, 4};
  for (const Case &c : cases) {
    sm_reset();
    system_sga_mem = c.sga;
    t_->record_num = c.rows;
    XVector<Tablet> tablets = sm_deal(1, {{1}, {2}, {3}, {4}, {5}}, 1, 900);
    analyze_column_group(t_, cols, 5, 1, 0, 1, tablets, 1, 1, false);
    EXPECT_EQ(stream_columns(), c.groups) << "sga " << c.sga << " rows " << c.rows;
    tablets.clear();
  }
  t_->record_num = 0;
  for (int c = 0; c < 5; c++) EXPECT_EQ(max_val(c), std::to_string(c + 1)) << "every group was written";
}

TEST_F(StatAnalyze, AutomaticAnalysisRunsInItsOwnTransaction) {
  sm_stores[store_] = SmStore{10, {{3, 1, 2}, {7, 8}, {9}, {}, {}}};
  t_->fields[0].ana_flag = 1;  // chosen
  t_->fields[2].ana_flag = 2;  // never chosen
  TransCtl *mine = begin();
  std::string traces = traced([&] { auto_analyze_table(1, 3201, 1, 16, true, false); });
  EXPECT_EQ(curr_thd()->curr_trans, mine) << "the thread's transaction is bound again";
  ASSERT_EQ(sm_streams.size(), 1u);
  EXPECT_EQ(sm_streams[0].columns, 1) << "only the flagged column in mode 1";
  EXPECT_EQ(sm_streams[0].interval, 2) << "a small table is read with an interval of at most 2";
  EXPECT_EQ(sm_streams[0].mode, 1);
  EXPECT_NE(traces.find("Table(db_id:1,tab_id:3201):SA, samp_interval:16 auto_adj:T b_threshold:F"),
            std::string::npos)
      << traces;
  EXPECT_NE(traces.find("Table(db_id:1,tab_id:3201):SA  analyze completed"), std::string::npos) << traces;
  ASSERT_EQ(sa_notices.size(), 1u);
  EXPECT_EQ(sa_notices[0].obj, 3201);
  EXPECT_EQ(sa_notices[0].action, 36);
  EXPECT_EQ(max_val(0), "3") << "committed: seen by another transaction";
  EXPECT_FALSE(var_is_null(&t_->fields[0].max_val)) << "the cached table was reloaded";

  // Analysed before and no threshold: nothing is chosen, the run ends on
  // its error path, without a notice.
  sm_reset();
  sa_notices.clear();
  traces = traced([&] { auto_analyze_table(1, 3201, 1, 16, true, false); });
  EXPECT_TRUE(sm_streams.empty());
  EXPECT_TRUE(sa_notices.empty());
  EXPECT_NE(traces.find("SA  analyze completed"), std::string::npos) << traces;
  EXPECT_EQ(curr_thd()->curr_trans, mine);

  // A threshold run takes it again; mode 2 adds the other numeric columns
  // (C keeps its flag 2 out).
  sm_reset();
  sm_stores[store_] = SmStore{10, {{3, 1, 2}, {7, 8}, {9}, {}, {}}};
  traces = traced([&] { auto_analyze_table(1, 3201, 2, 200, false, true); });
  ASSERT_EQ(sm_streams.size(), 1u);
  EXPECT_EQ(sm_streams[0].columns, 4);
  EXPECT_EQ(sm_streams[0].interval, 2) << "limited to 100, then to 2";
  EXPECT_EQ(max_val(1), "8") << traces;
  EXPECT_EQ(max_val(2), "");
}

TEST_F(StatAnalyze, AutomaticAnalysisErrorsStayInside) {
  TransCtl *mine = begin();
  struct Case {
    int db, table;
    const char *trace;
  };
  const std::vector<Case> cases = {
      {77, 3201, "Database(db_id:77) not existed!!!"},
      {1, 9999, "Table(db_id:1,tab_id:9999) not existed!!!"},
  };
  for (const Case &c : cases) {
    sm_reset();
    const std::string traces = traced([&] { auto_analyze_table(c.db, c.table, 2, 4, true, true); });
    EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
    EXPECT_NE(traces.find("no_table  analyze completed"), std::string::npos) << traces;
    EXPECT_TRUE(sm_streams.empty());
    EXPECT_EQ(curr_thd()->curr_trans, mine);
    EXPECT_EQ(curr_thd()->db_id, 1) << "the thread's database is put back";
  }
  // Before the node has finished starting nothing is done.
  my_proc_stage = 2;
  const std::string traces = traced([&] { auto_analyze_table(1, 3201, 2, 4, true, true); });
  EXPECT_NE(traces.find("Table(db_id:1,tab_id:3201) ignore"), std::string::npos) << traces;
  EXPECT_TRUE(sm_streams.empty());
  EXPECT_TRUE(sa_notices.empty());
}

// The integrator's table over the real sampling service: k = 0 except
// k = id on every tenth of 20000 rows. (The list and histogram need the
// catalog's large objects for the HISTOGRAM text: buckets 0 here; the merge
// tests check them.)
TEST_F(StatAnalyze, ManualAnalyzeOverTheRealSampling) {
  ASSERT_NE(saved_sample_, nullptr);
  rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, saved_sample_);
  TransCtl *b = begin();
  for (int id = 1; id <= 20000; id++) {
    Record *rec = make_record(curr_mem(), t_->field_num);
    set_field_i4(rec, t_, "A", id);
    set_field_i4(rec, t_, "B", id % 10 == 0 ? id : 0);
    insert_table_row(t_, rec, 0);
    mc_free(rec);
  }
  commit(b);
  t_->record_num = 20000;
  trans_ = begin();
  int cols[] = {0, 1, 2};
  do_analyze_table(t_, cols, 3, 10, 0, true, 1);
  ZPVar id = cata_int_key(3201), no = cata_int_key(1);
  CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
  s->add_key("COL_NO", &no);
  ASSERT_TRUE(s->begin() && s->next());
  EXPECT_STREQ(get_field_str(s.get(), "MIN_VAL"), "0");
  EXPECT_STREQ(get_field_str(s.get(), "MAX_VAL"), "20000");
  EXPECT_DOUBLE_EQ(get_field_r8(s.get(), "DISPERSION"), 2001);
  EXPECT_DOUBLE_EQ(get_field_r8(s.get(), "REPET_RATE"), 9.995002498750624);
  EXPECT_DOUBLE_EQ(get_field_r8(s.get(), "NON_NULL_RATE"), 1);
  EXPECT_EQ(max_val(0), "20000");
  EXPECT_EQ(max_val(2), "") << "a column without values keeps its statistics";
}

// ---- the fast index analysis ------------------------------------------------------------

// Indexes made by hand on the cached table: each let is a global store of
// its own whose local store the scripted index service answers for.
class StatFastIndex : public StatAnalyze {
 protected:
  RpcServiceFn saved_index_ = nullptr;

  void SetUp() override {
    StatAnalyze::SetUp();
    if (HasFatalFailure()) return;
    saved_index_ = rpc_service(RPC_IDX_ANALYZE_TABLETS);
    rpc_register_service(RPC_IDX_ANALYZE_TABLETS, sm_fake_index);
  }
  void TearDown() override {
    rpc_register_service(RPC_IDX_ANALYZE_TABLETS, saved_index_);
    StatAnalyze::TearDown();
  }

  // An index over the columns with one let per entry of lets (the values
  // of each key position in that let); returns it.
  Index *add_index(std::vector<int> cols, const std::vector<std::vector<std::vector<int32_t>>> &lets,
                   int type = IDX_BTREE, int valid = IDX_VALID) {
    Index *x = make_index(t_, static_cast<int>(cols.size()));
    x->index_type = type;
    x->valid = static_cast<int8_t>(valid);
    for (size_t k = 0; k < cols.size(); k++) {
      x->fields[k].field_no = cols[k];
      x->fields[k].type_id = TID_I4;
      x->fields[k].compare = get_type(TID_I4)->compare;
    }
    x->partis = static_cast<IdxParti *>(mc_alloc0(x->mem, sizeof(IdxParti)));
    IdxParti &p = x->partis[0];
    p.lets = static_cast<Btlet **>(mc_alloc0(x->mem, sizeof(Btlet *) * (lets.size() + 1)));
    TransCtl *b = begin();
    for (const auto &let : lets) {
      const uint32_t g = create_gstore((uint64_t{1} << 32) | 3201, 1, 0, 0, 0);
      uint16_t node = 0;
      uint32_t store = 0, split = 0;
      get_major_info(g, node, store, split);
      auto *d = static_cast<Btlet *>(mc_alloc0(x->mem, 8));
      d->gsto_no = g;
      d->len = 8;
      p.lets[p.let_num++] = d;
      SmStore st;
      st.cols = let;
      sm_stores[store] = st;
    }
    commit(b);
    t_->indexes = lappend(t_->indexes, x);
    return x;
  }
  std::pair<double, double> rates(int col) {
    ZPVar id = cata_int_key(3201), no = cata_int_key(col);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    EXPECT_TRUE(s->begin() && s->next());
    return {get_field_r8(s.get(), "REPET_RATE"), get_field_r8(s.get(), "DISPERSION")};
  }
  std::string min_val(int col) {
    ZPVar id = cata_int_key(3201), no = cata_int_key(col);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    if (!s->begin() || !s->next() || cata_test_null(s.get(), "MIN_VAL")) return "";
    return get_field_str(s.get(), "MIN_VAL");
  }
};

TEST_F(StatFastIndex, EveryKeyGivesBoundsDispersionAndRepetition) {
  // Column B's keys over two lets, every value twice.
  add_index({1}, {{{1, 2, 3}}, {{1, 2, 3}}});
  TransCtl *mine = begin();
  const std::string traces = traced([&] { fast_analyze_indexes(1, 3201, 2, 1, true); });
  EXPECT_EQ(curr_thd()->curr_trans, mine);
  ASSERT_EQ(sm_streams.size(), 1u) << "one stream per node";
  EXPECT_EQ(sm_streams[0].stores.size(), 2u);
  EXPECT_TRUE(sm_streams[0].all);
  EXPECT_EQ(sm_streams[0].mode, 2);
  EXPECT_EQ(max_val(1), "3");
  EXPECT_EQ(min_val(1), "1");
  EXPECT_DOUBLE_EQ(rates(1).first, 2) << "F = 2, G = 1: 1 x 2 x 2 / (0 + 2)";
  EXPECT_DOUBLE_EQ(rates(1).second, 3);
  ASSERT_EQ(sa_notices.size(), 1u);
  EXPECT_EQ(sa_notices[0].action, 36);
  EXPECT_NE(traces.find("Table(db_id:1,tab_id:3201):SA, samp_inter:1 b_all:T"), std::string::npos) << traces;
  EXPECT_NE(traces.find("Table(db_id:1,tab_id:3201):SA analyze completed"), std::string::npos) << traces;
}

TEST_F(StatFastIndex, StoreBoundsOnlyAndFlaggedKeysLeftOut) {
  // A (flag 2) leads the key, D follows; only D is read, and without all
  // each let gives its smallest and largest value: bounds only.
  t_->fields[0].ana_flag = 2;
  add_index({0, 3}, {{{5, 6}, {40, 10, 20}}, {{7}, {30, 35}}});
  begin();
  fast_analyze_indexes(1, 3201, 1, 4, false);
  ASSERT_EQ(sm_streams.size(), 1u);
  EXPECT_EQ(sm_streams[0].positions, std::vector<int>{1});
  EXPECT_EQ(max_val(3), "40");
  EXPECT_EQ(min_val(3), "10");
  EXPECT_EQ(rates(3), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(max_val(0), "");
  EXPECT_EQ(sa_notices.size(), 1u);
}

TEST_F(StatFastIndex, WhichIndexesCountAndFailuresRollBack) {
  // Keys all flagged: read for no column, yet analysed (notice sent).
  t_->fields[4].ana_flag = 3;
  add_index({4}, {{{1}}});
  begin();
  fast_analyze_indexes(1, 3201, 1, 1, true);
  EXPECT_TRUE(sm_streams.empty());
  EXPECT_EQ(sa_notices.size(), 1u);

  // Only disabled and non-B-tree indexes: nothing, no notice.
  Index *flagged = static_cast<Index *>(lfirst(t_->indexes));
  flagged->valid = IDX_INVALID;
  add_index({1}, {{{1}}}, IDX_BITMAP);
  sa_notices.clear();
  fast_analyze_indexes(1, 3201, 1, 1, true);
  EXPECT_TRUE(sm_streams.empty());
  EXPECT_TRUE(sa_notices.empty());

  // A usable index written, then one without lets: the whole table's
  // analysis rolls back.
  add_index({2}, {{{8, 9}}});
  add_index({3}, {});
  fast_analyze_indexes(1, 3201, 1, 1, true);
  EXPECT_EQ(sm_streams.size(), 1u);
  EXPECT_EQ(max_val(2), "") << "rolled back";
  EXPECT_TRUE(sa_notices.empty());
}

TEST_F(StatFastIndex, StreamErrorRollsTheTableBack) {
  add_index({1}, {{{1, 2}}});
  add_index({2}, {{{3, 4}}});
  begin();
  sm_fail_after = 0;
  fast_analyze_indexes(1, 3201, 1, 1, true);
  EXPECT_EQ(max_val(1), "");
  EXPECT_EQ(max_val(2), "");
  EXPECT_TRUE(sa_notices.empty());
}

}  // namespace
