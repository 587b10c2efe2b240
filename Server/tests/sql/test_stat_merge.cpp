// Column statistics from merged sample streams: the common-value list, the
// ordering of the streams, and analyze_columns over a stand-in sampling
// service whose stores hold scripted values, checked in SYS_COLUMNS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog/col_stats.h"
#include "catalog/cscan.h"
#include "catalog/cata_reg.h"
#include "executor/rpc_eval_iface.h"
#include "executor/stat_sample.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "session_fixture.h"
#include "stat_fixture.h"
#include "sql/stat_analyze.h"
#include "sql/stat_merge.h"
#include "storage/rpc_pipe.h"
#include "zp_test_util.h"

namespace {

using namespace stat_test;

// ---- the list --------------------------------------------------------------------

TEST(StatMergeList, KeepsTheLargestRunsOrderedByCount) {
  // A position is where a run of equal values starts in the sorted rows and count is its length,
  // so the offers (0,1), (1,2), (3,5) describe eight rows in a row. The pairs in want are the
  // other way round, count first.
  struct Case {
    const char *what;
    int capacity;
    std::vector<std::pair<int, int>> offers;  // (position, count)
    std::vector<std::pair<int, int>> want;    // (count, position), in list order
  };
  const std::vector<Case> cases = {
      {"fills in offer order when counts tie", 3, {{0, 1}, {1, 1}, {2, 1}}, {{1, 0}, {1, 1}, {1, 2}}},
      {"a larger run moves ahead of smaller ones", 3, {{0, 1}, {1, 2}, {3, 5}}, {{5, 3}, {2, 1}, {1, 0}}},
      {"a full list drops a run not larger than its last", 2, {{0, 3}, {3, 2}, {5, 2}}, {{3, 0}, {2, 3}}},
      {"a full list replaces its last by a larger run", 2, {{0, 3}, {3, 2}, {5, 4}}, {{4, 5}, {3, 0}}},
      {"equal counts keep the earlier ahead", 3, {{0, 2}, {2, 1}, {3, 2}}, {{2, 0}, {2, 3}, {1, 2}}},
  };
  for (const Case &c : cases) {
    // The list does not own its entries: mcv points into items, which therefore has to hold
    // capacity elements and outlive every offer.
    std::vector<McvItem> items(static_cast<size_t>(c.capacity));
    McvTab mcv{c.capacity, 0, items.data()};
    // Offering (0,3), (3,2), (5,4) to a list of two fills it with 3 and 2. Then 4 beats the last
    // entry, takes its place and moves ahead of 3, which leaves 4 at 5 and 3 at 0.
    for (auto [pos, cnt] : c.offers) gather_track_list(&mcv, pos, cnt);
    ASSERT_EQ(mcv.count, static_cast<int>(c.want.size())) << c.what;
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(items[i].count, c.want[i].first) << c.what << " entry " << i;
      EXPECT_EQ(items[i].position, c.want[i].second) << c.what << " entry " << i;
    }
  }
}

// ---- the order of the streams ---------------------------------------------------------

int sm_i4_cmp(const char *a, int, const char *b, int) {
  // The values are copied out because the arguments are plain bytes with no promise of alignment.
  // The result comes from comparisons rather than x - y, which would overflow for operands far
  // apart. Both lengths are ignored, so each side must hold at least four bytes.
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Streams with ids (the pipe pointer) and values; INT32_MIN stands for an
// ended stream.
constexpr int32_t kEnded = INT32_MIN;
// A null value is how a pipe shows that its stream has ended. sm_val turns it back into kEnded, so
// INT32_MIN itself cannot be used as a test value.
void sm_set(AnalyzePipe &p, int32_t v) {
  if (v == kEnded)
    var_set_null(&p.value);
  else
    var_set_bytes(&p.value, &v, 4);
}
int32_t sm_val(const AnalyzePipe &p) {
  if (var_is_null(&p.value)) return kEnded;
  int32_t v;
  std::memcpy(&v, var_data(&p.value), 4);
  return v;
}
// An ended stream sorts after every value.
int64_t sm_key(int32_t v) { return v == kEnded ? INT64_MAX : v; }

// Random streams are sorted once, then the head gets a new value and is put back in place. The
// neighbours are compared for order, and the head's final index is compared with one worked out
// separately.
TEST(StatMergeStreams, SortAndResortKeepTheStreamsInOrder) {
  TType type{};
  type.compare = sm_i4_cmp;
  // The fixed seed makes the rounds repeat from run to run, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    const int n = 1 + static_cast<int>(rng() % 9);
    XVector<AnalyzePipe> pipes;
    for (int i = 0; i < n; i++) {
      AnalyzePipe p{};
      // The pointer is only an identity from 1 to n and refers to no real pipe, so neither
      // sort_analyze_pipes nor resort_pipes may follow it here.
      p.pipe = reinterpret_cast<RpcPipe *>(static_cast<uintptr_t>(i + 1));
      // There are five values and the ended mark for up to nine streams, so ties and several ended
      // streams come up often.
      const int r = static_cast<int>(rng() % 6);
      sm_set(p, r == 5 ? kEnded : r);
      pipes.add(p);
    }
    sort_analyze_pipes(pipes, &type);
    for (int i = 1; i < n; i++) ASSERT_LE(sm_key(sm_val(pipes[i - 1])), sm_key(sm_val(pipes[i]))) << round;

    // The head reads its next value: it goes behind every stream that is
    // smaller or equal, before every greater or ended one.
    const int r = static_cast<int>(rng() % 7);
    // The next value is drawn without regard to the old one and may be smaller. Two of the seven
    // draws end the stream.
    const int32_t next = r >= 5 ? kEnded : r;
    RpcPipe *head = pipes[0].pipe;
    std::vector<int32_t> rest;
    // The values behind the head are copied before resort_pipes runs, since it moves the entries
    // the expected index is worked out from.
    for (int i = 1; i < n; i++) rest.push_back(sm_val(pipes[i]));
    size_t want_at = 0;
    // A stream that has just ended goes to the very end, behind those that ended before it.
    // Otherwise the loop passes every smaller or equal value: with 1, 2, 2 and an ended stream
    // behind it, a head reading 2 lands at index 3.
    if (next == kEnded)
      want_at = rest.size();
    else
      while (want_at < rest.size() && sm_key(rest[want_at]) <= next) want_at++;
    // A tie with the second stream is the exception to the loop above. With 1, 2, 2 behind it, a
    // head reading 1 would be counted to index 1, but it is not greater than its neighbour and so
    // keeps index 0.
    if (n >= 2 && next != kEnded && sm_key(next) <= sm_key(rest[0])) want_at = 0;  // not greater: stays in front
    sm_set(pipes[0], next);
    resort_pipes(pipes, &type);
    for (int i = 1; i < n; i++) ASSERT_LE(sm_key(sm_val(pipes[i - 1])), sm_key(sm_val(pipes[i]))) << round;
    EXPECT_EQ(pipes[static_cast<int>(want_at)].pipe, head) << "round " << round << " next " << next;
    // Only the values are released, without close_analyze_pipes, because the pipe pointers are
    // made up.
    for (int i = 0; i < n; i++) var_free(&pipes[i].value);
    pipes.clear();
  }
}

// ---- analyze_columns over scripted stores -------------------------------------------

int32_t sm_int(const ZPVar &v) {
  // Expects a non-null value of at least four bytes; a bound that may be null is tested first, as
  // bounds() does.
  int32_t x = 0;
  std::memcpy(&x, var_data(&v), 4);
  return x;
}

// 600 rows: the value 1 three hundred times, 2 to 301 once each.
std::vector<int32_t> sm_heavy_one() {
  std::vector<int32_t> v(300, 1);
  for (int i = 2; i <= 301; i++) v.push_back(i);
  return v;
}

// ---- the merge of one column ------------------------------------------------------------

// One INTEGER column (4-byte values in host order) of a table record that
// only the merge reads, and the scripted sampling service in place of the
// real one.
class StatMergeSample : public ::testing::Test {
 protected:
  // The record is zeroed raw memory on which no Table constructor runs, so just the members filled
  // in by SetUp mean anything. It is declared before t_ because members are initialised in that
  // order and t_ takes its address.
  std::vector<char> tab_bytes_ = std::vector<char>(sizeof(Table), 0);
  Table *t_ = reinterpret_cast<Table *>(tab_bytes_.data());
  Field field_{};
  TType type_{};
  RpcServiceFn saved_ = nullptr;
  // The context given to merge_column_sample. It lives until TearDown, so a ColumnSample can still
  // be read after merge() has closed the streams.
  LinkMem *mem_ = nullptr;

  void SetUp() override {
    type_.type_id = TID_I4;
    type_.compare = sm_i4_cmp;
    field_.type = &type_;
    t_->fields = &field_;
    t_->field_num = 1;
    t_->db_id = 1;
    t_->obj_id = 3102;
    // The registered service has to be fetched before the scripted one replaces it, or TearDown
    // would put the scripted one back and later tests would run on it.
    saved_ = rpc_service(RPC_AUTO_ANALYZE_TABLETS);
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, sm_fake_sample);
    sm_reset();
    mem_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, saved_);
    destroy_mem_ctx(&mem_->head);
  }

  // Merges the column over streams of the given numbers of stores.
  ColumnSample merge(const std::vector<int32_t> &values, int64_t rows, std::vector<int> streams, int buckets,
                     bool no_mcv = false) {
    // Each number in streams is a count of neighbouring stores. {2, 2, 1} makes five stores, read
    // by streams that begin at stores 0, 2 and 4.
    int k = 0;
    for (int n : streams) k += n;
    XVector<Tablet> tablets = sm_deal(k, {values}, rows);
    XVector<AnalyzePipe> pipes;
    TypeID type = TID_I4;
    Eval *expr = nullptr;
    int first = 0;
    for (int n : streams) {
      AnalyzePipe p{};
      p.pipe = rpc_auto_analyze_tablets(static_cast<unsigned short>(my_node_id), 1, &type, &expr, 1, 1, tablets,
                                        first, n);
      pipes.add(p);
      first += n;
    }
    // Every stream opens with one byte that must be 0, and it is taken off here so that the merge
    // starts at the column's data. EXPECT is used since ASSERT needs a function returning void.
    for (int i = 0; i < pipes.count; i++) EXPECT_EQ(analyze_pipe_read<uint8_t>(pipes[i]), 0);
    ColumnSample r;
    merge_column_sample(t_, pipes, 0, buckets, no_mcv, &mem_->head, r);
    // The streams were opened over tablets, so they are closed before it is cleared.
    close_analyze_pipes(pipes, false);
    tablets.clear();
    return r;
  }
  // No histogram gives an empty vector, while a bound left null gives an empty string, so the two
  // can be told apart.
  static std::vector<std::string> bounds(const ColumnSample &r) {
    std::vector<std::string> v;
    if (r.histo == nullptr) return v;
    for (int i = 0; i < r.histo->count; i++)
      v.push_back(var_is_null(&r.histo->bounds[i]) ? "" : std::to_string(sm_int(r.histo->bounds[i])));
    return v;
  }
};

// However the 300 ones are spread over the streams, they must count as one run, with frequency 300
// / 600. With one bucket the list has room for that value alone. The bounds cover only what the
// list leaves, so they start at 2 although the column's minimum is 1.
TEST_F(StatMergeSample, OneBucketKeepsTheCommonValueAndTwoBounds) {
  const ColumnSample r = merge(sm_heavy_one(), 600, {2, 2, 1}, 1);
  EXPECT_EQ(r.nonnull, 600);
  EXPECT_EQ(r.rows, 600);
  EXPECT_EQ(r.distinct, 301);
  EXPECT_EQ(r.singletons, 300);
  EXPECT_EQ(sm_int(r.min), 1);
  EXPECT_EQ(sm_int(r.max), 301);
  ASSERT_TRUE(r.tracking);
  ASSERT_EQ(r.mcv.count, 1);
  EXPECT_EQ(sm_int(r.mcv.items[0].value), 1);
  EXPECT_EQ(r.mcv.items[0].count, 300);
  EXPECT_DOUBLE_EQ(r.mcv.items[0].frequency, 0.5);
  EXPECT_EQ(bounds(r), (std::vector<std::string>{"2", "301"}));
}

// The integrator's table: k = 0 on 18000 of 20000 rows, k = id on every
// tenth; ten buckets.
TEST_F(StatMergeSample, TenBucketsOverASkewedColumn) {
  // 18000 zeros and 2000 ids make the 20000 rows, without NULLs.
  std::vector<int32_t> k(18000, 0);
  for (int id = 10; id <= 20000; id += 10) k.push_back(id);
  const ColumnSample r = merge(k, 20000, {3, 1, 2}, 10);
  EXPECT_EQ(r.distinct, 2001);
  EXPECT_EQ(r.singletons, 2000);
  ASSERT_EQ(r.mcv.count, 10);
  EXPECT_EQ(sm_int(r.mcv.items[0].value), 0);
  EXPECT_DOUBLE_EQ(r.mcv.items[0].frequency, 0.9);
  std::vector<int> rest;
  // Behind the zero, nine places are left for 2000 runs of one. A tie does not displace an entry,
  // so the smallest ids, 10 to 90, stay. They are sorted before the comparison, which leaves their
  // order in the list open.
  for (int j = 1; j < 10; j++) {
    EXPECT_EQ(r.mcv.items[j].count, 1);
    rest.push_back(sm_int(r.mcv.items[j].value));
  }
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  // The list covers 18009 rows and leaves 1991 for ten buckets, a step of 200 when rounded up. The
  // value at k is 100 + 10k, so k = 0, 200 to 1800 give 100, 2100 to 18100, and the last value
  // fills the eleventh bound.
  EXPECT_EQ(bounds(r), (std::vector<std::string>{"100", "2100", "4100", "6100", "8100", "10100", "12100", "14100",
                                                 "16100", "18100", "20000"}));
}

TEST_F(StatMergeSample, FewDistinctValuesAllGoToTheListWithoutHistogram) {
  // 600 fives, 299 sevens and one nine are three distinct values for a list of three, so no value
  // is left over for a histogram.
  std::vector<int32_t> v(600, 5);
  v.insert(v.end(), 299, 7);
  v.push_back(9);
  const ColumnSample r = merge(v, 900, {2, 1}, 3);
  ASSERT_EQ(r.mcv.count, 3);
  EXPECT_EQ(sm_int(r.mcv.items[0].value), 5);
  EXPECT_EQ(sm_int(r.mcv.items[1].value), 7);
  EXPECT_EQ(sm_int(r.mcv.items[2].value), 9);
  EXPECT_EQ(r.mcv.items[2].count, 1) << "a run of one is kept";
  EXPECT_EQ(r.histo, nullptr);
}

TEST_F(StatMergeSample, NullRowsEndTheWalkEarly) {
  // 600 rows, 300 of them NULL: 0 a hundred and fifty times, then 1 to
  // 150. List {0 x150, 1 x1}; H = 3 and step = (600 - 151 + 1) / 2 = 225:
  // 2 is taken at k = 0, the sample ends before k = 225, the last value
  // fills bound 1 and bound 2 stays empty.
  std::vector<int32_t> a(150, 0);
  for (int i = 1; i <= 150; i++) a.push_back(i);
  const ColumnSample r = merge(a, 600, {1, 1}, 2);
  EXPECT_EQ(r.nonnull, 300);
  ASSERT_EQ(r.mcv.count, 2);
  // The frequency is taken over all 600 rows, NULLs included: 150 / 600, not 150 / 300.
  EXPECT_DOUBLE_EQ(r.mcv.items[0].frequency, 0.25);
  EXPECT_EQ(bounds(r), (std::vector<std::string>{"2", "150", ""}));
}

// With no buckets the merge still has to deliver distinct values, singletons, minimum and maximum.
// In the last case 3, 1 and -7 occur once and 2 twice, which makes four distinct values and three
// singletons. The single 4 leaves one of the two streams without a value.
TEST_F(StatMergeSample, CountsWithoutTracking) {
  struct Case {
    std::vector<int32_t> values;
    int64_t distinct, singletons;
    int32_t min, max;
  };
  const std::vector<Case> cases = {
      {{4, 4, 4}, 1, 0, 4, 4},
      {{4, 4}, 1, 0, 4, 4},
      {{4}, 1, 1, 4, 4},
      {{3, 1, 2, 2, -7}, 4, 3, -7, 3},
  };
  for (const Case &c : cases) {
    sm_reset();
    const ColumnSample r = merge(c.values, 10, {1, 2}, 0);
    EXPECT_EQ(r.distinct, c.distinct) << c.values.size();
    EXPECT_EQ(r.singletons, c.singletons) << c.values.size();
    EXPECT_EQ(sm_int(r.min), c.min);
    EXPECT_EQ(sm_int(r.max), c.max);
    EXPECT_FALSE(r.tracking);
  }
  // Enough rows for a histogram, but the list is switched off: neither.
  sm_reset();
  const ColumnSample r = merge(sm_heavy_one(), 600, {1}, 1, true);
  EXPECT_FALSE(r.tracking);
  EXPECT_EQ(r.histo, nullptr);
  EXPECT_EQ(r.distinct, 301);
  // An all-NULL column: no values, nothing counted.
  sm_reset();
  const ColumnSample n = merge({}, 600, {2}, 1);
  EXPECT_EQ(n.nonnull, 0);
  EXPECT_EQ(n.distinct, 0);
}

// ---- analyze_columns: streams, traces and the catalog rows --------------------------------

// A column's statistics as SYS_COLUMNS holds them.
struct SmStats {
  // max and min stay empty when the catalog field is null; has_max tells a column without
  // statistics from one that has them.
  bool has_max = false;
  std::string max, min;
  bool has_histogram = false;
  double repet = 0, dispersion = 0, non_null = 0;
};

class StatMergeColumns : public analyze_test::SessionTables {
 protected:
  RpcServiceFn saved_ = nullptr;
  Table *t_ = nullptr;

  void SetUp() override {
    SessionTables::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be asked
    // for before the session is used.
    if (HasFatalFailure()) return;
    open_session();
    define(3101, "SM", {table_test::col("A"), table_test::col("B")});
    t_ = load(1, 1, 3101, "SM");
    ASSERT_NE(t_, nullptr);
    saved_ = rpc_service(RPC_AUTO_ANALYZE_TABLETS);
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, sm_fake_sample);
    sm_reset();
  }
  void TearDown() override {
    rpc_register_service(RPC_AUTO_ANALYZE_TABLETS, saved_);
    close_session();
  }

  // Reads the row while the transaction begun by run_traced is still open, so it sees what
  // analyze_columns wrote before any commit. The three rates are read without a null test.
  SmStats stats(int col) {
    SmStats r;
    ZPVar id = cata_int_key(3101), no = cata_int_key(col);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
    s->add_key("COL_NO", &no);
    EXPECT_TRUE(s->begin() && s->next());
    r.has_max = !cata_test_null(s.get(), "MAX_VAL");
    if (r.has_max) r.max = get_field_str(s.get(), "MAX_VAL");
    if (!cata_test_null(s.get(), "MIN_VAL")) r.min = get_field_str(s.get(), "MIN_VAL");
    r.has_histogram = !cata_test_null(s.get(), "HISTOGRAM");
    r.repet = get_field_r8(s.get(), "REPET_RATE");
    r.dispersion = get_field_r8(s.get(), "DISPERSION");
    r.non_null = get_field_r8(s.get(), "NON_NULL_RATE");
    return r;
  }

  // analyze_columns in the case's transaction; the traces it wrote.
  std::string run_traced(XVector<Tablet> &tablets, std::vector<int> cols, int buckets, int par) {
    const std::string before = read_whole_file("ZPLOG/TRACE.LOG");
    // The first call of a case begins the transaction and later calls go on in it, so their
    // results add up in the same catalog rows.
    if (trans_ == nullptr) trans_ = begin();
    analyze_columns(t_, tablets, static_cast<int>(cols.size()), cols.data(), 1, 1, buckets, par, false);
    const std::string after = read_whole_file("ZPLOG/TRACE.LOG");
    // Only the text added by this call is returned. If the log has become shorter meanwhile,
    // substr would throw for a start beyond the end, so the whole text is returned instead.
    return after.size() >= before.size() ? after.substr(before.size()) : after;
  }
};

// A split run gets streams of tablets / par stores, rounded down, and the remainder forms one
// more: 7 tablets with par 3 give 2, 2, 2 and 1, four streams rather than three. Four tablets with
// par 2 stay in one stream, as do two with par 0.
TEST_F(StatMergeColumns, RunsOfANodeSplitIntoParStreams) {
  struct Case {
    int tablets, par;
    std::vector<size_t> streams;
  };
  const std::vector<Case> cases = {
      {5, 2, {2, 2, 1}}, {4, 2, {4}}, {7, 3, {2, 2, 2, 1}}, {6, 2, {3, 3}}, {3, 1, {3}}, {2, 0, {2}},
  };
  for (const Case &c : cases) {
    sm_reset();
    XVector<Tablet> tablets = sm_deal(c.tablets, {{1, 2, 3}, {}}, 30);
    run_traced(tablets, {0}, 0, c.par);
    std::vector<size_t> got;
    for (auto &s : sm_streams) got.push_back(s.stores.size());
    EXPECT_EQ(got, c.streams) << c.tablets << " tablets, par " << c.par;
    // The split must not change the result, so the maximum is the same in each case.
    EXPECT_EQ(stats(0).max, "3");
    tablets.clear();
  }
}

TEST_F(StatMergeColumns, NoBucketsWriteCountsAndBoundsWithAWarning) {
  XVector<Tablet> tablets = sm_deal(4, {sm_heavy_one(), {4, 4, 4}}, 600);
  const std::string traces = run_traced(tablets, {0, 1}, 0, 2);
  const SmStats a = stats(0), b = stats(1);
  EXPECT_EQ(a.max, "301");
  EXPECT_EQ(a.min, "1");
  EXPECT_FALSE(a.has_histogram);
  // DISPERSION holds the number of distinct values and REPET_RATE the non-null rows per distinct
  // value: 600 / 301 for A and 3 / 1 for B. NON_NULL_RATE is taken over all rows, hence 3 / 600
  // for B.
  EXPECT_DOUBLE_EQ(a.dispersion, 301);
  EXPECT_DOUBLE_EQ(a.repet, 600.0 / 301);
  EXPECT_DOUBLE_EQ(a.non_null, 1);
  EXPECT_EQ(b.max, "4");
  EXPECT_EQ(b.min, "4");
  EXPECT_DOUBLE_EQ(b.dispersion, 1);
  EXPECT_DOUBLE_EQ(b.repet, 3);
  EXPECT_DOUBLE_EQ(b.non_null, 3.0 / 600);
  for (int c = 0; c < 2; c++) {
    const std::string line = "Analyze Column(db_id:1,tab_id:3101,column_id:" + std::to_string(c) +
                             ",row_num:600) Histogram Statistics is ignored";
    EXPECT_NE(traces.find(line), std::string::npos) << traces;
  }
  tablets.clear();
}

// B has no earlier statistics, so leaving them alone shows as a null MAX_VAL and a dispersion of
// 0, while A in the same call is written.
TEST_F(StatMergeColumns, AllNullColumnKeepsItsOldStatistics) {
  XVector<Tablet> tablets = sm_deal(2, {{7}, {}}, 10);
  run_traced(tablets, {0, 1}, 0, 1);
  EXPECT_EQ(stats(0).max, "7");
  EXPECT_FALSE(stats(1).has_max);
  EXPECT_DOUBLE_EQ(stats(1).dispersion, 0);
  tablets.clear();
}

// Both columns are sampled as one group, so a refusal leaves both unwritten, and each gets its own
// trace line with a row count of 0.
TEST_F(StatMergeColumns, RefusedSampleSkipsTheGroup) {
  XVector<Tablet> tablets = sm_deal(2, {sm_heavy_one(), {1}}, 600);
  sm_refuse = true;
  const std::string traces = run_traced(tablets, {0, 1}, 1, 1);
  EXPECT_FALSE(stats(0).has_max);
  EXPECT_FALSE(stats(1).has_max);
  for (int c = 0; c < 2; c++) {
    const std::string line = "Analyze Column(db_id:1,tab_id:3101,column_id:" + std::to_string(c) +
                             ",row_num:0,samp_interval:1,samp_mode:1) is ignored";
    EXPECT_NE(traces.find(line), std::string::npos) << traces;
  }
  tablets.clear();
}

TEST_F(StatMergeColumns, StreamErrorKeepsEarlierColumnsAndReturns) {
  XVector<Tablet> tablets = sm_deal(3, {sm_heavy_one(), {1, 2}}, 600);
  // The stream breaks after one column, so A arrives whole and B does not.
  sm_fail_after = 1;
  run_traced(tablets, {0, 1}, 0, 1);
  EXPECT_EQ(stats(0).max, "301") << "the first column was written before the stream broke";
  EXPECT_FALSE(stats(1).has_max);
  EXPECT_LE(curr_thd()->err_level, 1) << "the error goes no further";
  // A node that is not there: the group is given up.
  XVector<Tablet> far;
  // The second run asks for column 1 alone on a node number outside the set-up, and it must return
  // without raising.
  far.add(Tablet{static_cast<uint16_t>(my_node_id + 7), 1});
  run_traced(far, {1}, 0, 1);
  EXPECT_FALSE(stats(1).has_max);
  far.clear();
  tablets.clear();
}

// A stop of the work (a session kill reaching the sampling scan) is not a
// stream error: it ends the analysis with its error, and the columns after
// it are not analysed.
TEST_F(StatMergeColumns, AStopInTheStreamIsRaisedAgain) {
  XVector<Tablet> tablets = sm_deal(3, {sm_heavy_one(), {1, 2}}, 600);
  sm_fail_after = 1;
  sm_fail_level = ZP_ABORT;
  // Both start at 0, so a run that raises nothing fails the two checks after the catch.
  int level = 0, number = 0;
  try {
    // The transaction is stored in trans_ before the analysis starts, so it is still there for
    // stats() after the exception has passed through run_traced.
    run_traced(tablets, {0, 1}, 0, 1);
  } catch (const ZPEx &e) {
    level = e.level;
    number = e.number;
  }
  EXPECT_EQ(level, ZP_ABORT);
  EXPECT_EQ(number, ERR_ABORT);
  EXPECT_FALSE(stats(1).has_max);
  tablets.clear();
}

}  // namespace
