// The window operator over an in-memory child with groups built by hand:
// output order (one group sorted with ties in input order, several groups
// and a group without keys in input order, NULL partitions last), the
// ranking functions, NTILE, LEAD and LAG with their defaults and a huge
// offset, FIRST_VALUE and LAST_VALUE over empty frames, aggregates over
// moving, growing and whole-partition frames (DISTINCT and MEDIAN too),
// keys equal under their type's compare but not in bytes, begin again, and
// the parallel form's worker request.
//
// Expected values are computed by hand; they agree with what SQLite and
// PostgreSQL give for the same windows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ej_recorder.h"
#include "executor/cmpitem.h"
#include "executor/window.h"
#include "hashagg_fixture.h"
#include "types/cast.h"

namespace window_test {

using namespace hashagg_test;
using Out = std::vector<std::vector<std::string>>;

Cell I(int64_t x) { return Cell{x}; }
Cell S(const char *s) { return Cell{std::string(s)}; }
const Cell N{};

std::string text(const ZPVar *v, TypeID t) {
  if (var_is_null(v)) return "NULL";
  if (t == TID_CHAR) return std::string(var_data(v), v->len);
  ZPVar in{}, out{};
  var_copy(&in, v);
  EXPECT_TRUE(convert_data(&in, t, &out, TID_CHAR, -1));
  std::string s(var_data(&out), out.len);
  var_free(&in);
  var_free(&out);
  return s;
}

// One window function as the planner would hand it over; the frame is
// given by flags and offsets (no frame clause: flags 0).
struct Fn {
  Fn(int32_t k, int32_t a = 0, const char *ag = nullptr) : kind(k), arg(a), aggr(ag) {}
  int32_t kind;
  int32_t arg;  // key-row column of the argument
  const char *aggr;
  int32_t flags = 0;
  int32_t start = WIN_UNBOUNDED_START;
  int32_t end = WIN_UNBOUNDED_END;
  uint8_t running = 0;
  int32_t off = 1;
  int32_t buckets = 1;
  std::optional<int64_t> def;  // constant LEAD/LAG default
  int32_t default_col = 0;
  bool distinct = false;
};

// Frames: ROWS BETWEEN s AND e with the bound kinds given by their flags.
Fn framed(Fn f, int32_t start_flag, int32_t start, int32_t end_flag, int32_t end) {
  f.flags = WF_ROWS | WF_BETWEEN | start_flag | end_flag;
  f.start = start;
  f.end = end;
  return f;
}
// An aggregate with ORDER BY and no frame clause: up to the last peer.
Fn running(Fn f) {
  f.flags = 0;
  f.start = WIN_UNBOUNDED_START;
  f.end = 0;
  f.running = 1;
  return f;
}

class WindowTest : public OpEnv {
 protected:
  // e converted from one type to another, typed as the planner types it.
  Eval *cast(Eval *e, TypeID from, TypeID to) {
    Eval *c = make_cast_node(curr_mem(), e, from, to, -1);
    c->type = to;
    return c;
  }
  VecScan *child(std::vector<TypeID> t, std::vector<TRow> rows) {
    kids_.push_back(std::make_unique<VecScan>(std::move(t), std::move(rows)));
    return kids_.back().get();
  }

  // A group over the given expressions: the first parts of them partition,
  // the next dirs.size() order (1 ascending, -1 descending; NULLs at their
  // default place), the rest are arguments.
  WindGrp group(std::vector<Eval *> exprs, int parts, std::vector<int> dirs, std::vector<Fn> fns) {
    WindGrp g{};
    g.exprs = evals(exprs);
    g.expr_num = static_cast<int32_t>(exprs.size());
    g.part_num = parts;
    g.item_num = parts + static_cast<int32_t>(dirs.size());
    if (g.item_num > 0) {
      g.items = static_cast<CmpItem *>(mc_alloc0(curr_mem(), sizeof(CmpItem) * static_cast<size_t>(g.item_num)));
      for (int k = 0; k < g.item_num; k++) {
        const int dir = k < parts ? 1 : dirs[static_cast<size_t>(k - parts)];
        cmp_item_set(&g.items[k], k + 1, dir, get_type(exprs[static_cast<size_t>(k)]->type),
                     k < parts ? false : default_nulls_first(dir));
        g.items[k].next = k + 1 < g.item_num ? &g.items[k + 1] : nullptr;
      }
    }
    g.func_num = static_cast<int32_t>(fns.size());
    g.funcs = static_cast<WindFun *>(mc_alloc0(curr_mem(), sizeof(WindFun) * (fns.size() + 1)));
    for (size_t f = 0; f < fns.size(); f++) {
      const Fn &d = fns[f];
      WindFun &w = g.funcs[f];
      w.arg_col = d.arg;
      w.first_order_col = parts + 1;
      w.kind = d.kind;
      if (d.aggr) {
        TypeID at = exprs[static_cast<size_t>(d.arg - 1)]->type;
        w.aggr = get_aggregate(d.aggr, get_type(at));
        EXPECT_NE(w.aggr, nullptr) << d.aggr;
        // The planner converts an argument to the aggregate's own type; the
        // tests give that type.
        if (w.aggr && std::string(d.aggr) != "COUNT") {
          EXPECT_STREQ(w.aggr->arg_type, get_type(at)->name) << d.aggr;
        }
        w.aggr_no = w.aggr ? w.aggr->id : 0;
      }
      w.frame_flags = d.flags;
      w.frame_start = d.start;
      w.frame_end = d.end;
      w.running = d.running;
      w.lag_offset = d.off;
      w.buckets = d.buckets;
      if (d.def) put_cell(&w.def_value, Cell{*d.def});
      w.default_col = d.default_col;
      w.distinct = d.distinct ? 1 : 0;
    }
    return g;
  }

  Window *window(Scan *in, std::vector<Eval *> pass, std::vector<WindGrp> grps) {
    auto *ga = static_cast<WindGrp *>(mc_alloc0(curr_mem(), sizeof(WindGrp) * (grps.size() + 1)));
    for (size_t g = 0; g < grps.size(); g++) ga[g] = grps[g];
    return mk<Window>(curr_mem(), in, static_cast<int>(pass.size()), evals(pass), static_cast<int>(grps.size()), ga,
                      uint16_t{1}, uint16_t{0});
  }

  // The output rows of one begin .. next pass as text, columns of the given
  // types (functions, then pass-through columns).
  Out drain(Window *op, char *ws, const std::vector<TypeID> &types) {
    Out out;
    EXPECT_TRUE(op->begin(ws));
    while (op->next(ws)) {
      ZPVar *v = op_values(op, ws);
      std::vector<std::string> r;
      for (size_t j = 0; j < types.size(); j++) r.push_back(text(&v[j], types[j]));
      out.push_back(r);
    }
    return out;
  }
  Out run_all(Window *op, const std::vector<TypeID> &types) {
    char *ws = ws_alloc(nullptr, ws_counter());
    op->init(ws);
    Out out = drain(op, ws, types);
    op->stop(ws);
    op->clean(ws);
    return out;
  }
  // Column j of every row.
  static std::vector<std::string> column(const Out &o, size_t j) {
    std::vector<std::string> c;
    for (const auto &r : o) c.push_back(r[j]);
    return c;
  }
  using V = std::vector<std::string>;

  std::vector<std::unique_ptr<VecScan>> kids_;
};

// An empty input: begin is true, the first next false; the input was
// stopped. One row under a group without keys: its only frame [0, 0] is
// computed (COUNT(x) OVER () is 1, not the empty saved result).
TEST_F(WindowTest, EmptyAndOneRowInput) {
  {
    WsBuild wb;
    VecScan *in = child({TID_I8, TID_I8}, {});
    Window *op =
        window(in, {col(in, 1, TID_I8)}, {group({col(in, 0, TID_I8)}, 1, {}, {Fn{WIN_ROW_NUMBER}})});
    EXPECT_TRUE(run_all(op, {TID_I4, TID_I8}).empty());
    EXPECT_EQ(in->stops, 1);
  }
  {
    WsBuild wb;
    VecScan *in = child({TID_I8}, {{I(7)}});
    Window *op = window(in, {col(in, 0, TID_I8)}, {group({col(in, 0, TID_I8)}, 0, {}, {Fn{WIN_AGGR, 1, "COUNT"}})});
    EXPECT_EQ(run_all(op, {TID_I8, TID_I8}), (Out{{"1", "7"}}));
  }
}

// One group PARTITION BY p ORDER BY k: rows come sorted by p (NULL
// partition last), then k, ties in input order (the id column); ROW_NUMBER
// restarts per partition. Two groups (ORDER BY k; ORDER BY id DESC) and a
// group without keys (COUNT(x) OVER ()) keep the input order.
TEST_F(WindowTest, OutputOrder) {
  // (p, k, id, x)
  std::vector<TRow> rows = {{I(2), I(5), I(1), I(10)}, {N, I(1), I(2), N},        {I(1), I(3), I(3), I(30)},
                            {I(1), I(2), I(4), I(40)}, {I(1), I(3), I(5), I(50)}, {N, I(0), I(6), I(60)},
                            {I(1), I(2), I(7), N},     {I(2), I(5), I(8), I(80)}};
  const std::vector<TypeID> types = {TID_I8, TID_I8, TID_I8, TID_I8};
  {
    WsBuild wb;
    VecScan *in = child(types, rows);
    Window *op = window(in, {col(in, 2, TID_I8)},
                        {group({col(in, 0, TID_I8), col(in, 1, TID_I8)}, 1, {1}, {Fn{WIN_ROW_NUMBER}})});
    Out got = run_all(op, {TID_I4, TID_I8});
    EXPECT_EQ(column(got, 1), (V{"4", "7", "3", "5", "1", "8", "6", "2"}));
    EXPECT_EQ(column(got, 0), (V{"1", "2", "3", "4", "1", "2", "1", "2"}));
  }
  {
    WsBuild wb;
    VecScan *in = child(types, rows);
    Window *op = window(in, {col(in, 2, TID_I8)},
                        {group({col(in, 1, TID_I8)}, 0, {1}, {Fn{WIN_ROW_NUMBER}}),
                         group({col(in, 2, TID_I8)}, 0, {-1}, {Fn{WIN_ROW_NUMBER}}),
                         group({col(in, 3, TID_I8)}, 0, {}, {Fn{WIN_AGGR, 1, "COUNT"}})});
    Out got = run_all(op, {TID_I4, TID_I4, TID_I8, TID_I8});
    EXPECT_EQ(column(got, 3), (V{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // k = 5, 1, 3, 2, 3, 0, 2, 5 ascending, ties in input order.
    EXPECT_EQ(column(got, 0), (V{"7", "2", "5", "3", "6", "1", "4", "8"}));
    EXPECT_EQ(column(got, 1), (V{"8", "7", "6", "5", "4", "3", "2", "1"}));
    EXPECT_EQ(column(got, 2), (V(8, "6")));
  }
}

// Ranking over ORDER BY k within partitions: ROW_NUMBER, RANK, DENSE_RANK
// (rows differing only in x are peers); NTILE(3) and NTILE(5) over 7 rows
// (the first buckets one row larger), NTILE(5) over 3 rows.
TEST_F(WindowTest, Ranking) {
  std::vector<TRow> rows;
  const int64_t ks[] = {10, 20, 20, 30, 30, 30, 40};
  for (int i = 0; i < 7; i++) rows.push_back({I(1), I(ks[i]), I(i)});
  for (int i = 0; i < 3; i++) rows.push_back({I(2), I(i), I(i)});
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8}, rows);
  Fn nt3{WIN_NTILE};
  nt3.buckets = 3;
  Fn nt5{WIN_NTILE};
  nt5.buckets = 5;
  Window *op = window(in, {}, {group({col(in, 0, TID_I8), col(in, 1, TID_I8)}, 1, {1},
                                     {Fn{WIN_ROW_NUMBER}, Fn{WIN_RANK}, Fn{WIN_DENSE_RANK}, nt3, nt5})});
  Out got = run_all(op, {TID_I4, TID_I4, TID_I4, TID_I4, TID_I4});
  EXPECT_EQ(column(got, 0), (V{"1", "2", "3", "4", "5", "6", "7", "1", "2", "3"}));
  EXPECT_EQ(column(got, 1), (V{"1", "2", "2", "4", "4", "4", "7", "1", "2", "3"}));
  EXPECT_EQ(column(got, 2), (V{"1", "2", "2", "3", "3", "3", "4", "1", "2", "3"}));
  EXPECT_EQ(column(got, 3), (V{"1", "1", "1", "2", "2", "3", "3", "1", "2", "3"}));
  EXPECT_EQ(column(got, 4), (V{"1", "1", "2", "2", "3", "4", "5", "1", "2", "3"}));
}

// Keys equal under their type's compare but with other bytes (NUMERIC 1.0
// and 1.00; 'a' and 'A' under the case-insensitive CHAR compare) form one
// partition and one peer group: RANK 1, 1 and COUNT 2 in either case.
TEST_F(WindowTest, EqualKeysWithOtherBytes) {
  WsBuild wb;
  VecScan *in = child({TID_CHAR, TID_CHAR}, {{S("1.0"), S("a")}, {S("1.00"), S("A")}});
  Eval *num = cast(col(in, 0, TID_CHAR), TID_CHAR, TID_NUM);
  Eval *txt = col(in, 1, TID_CHAR);
  Window *op = window(in, {},
                      {group({num, num}, 1, {1}, {Fn{WIN_RANK}, Fn{WIN_AGGR, 1, "COUNT"}}),
                       group({txt, txt}, 1, {1}, {Fn{WIN_RANK}, Fn{WIN_AGGR, 1, "COUNT"}})});
  // The precondition: the two NUMERIC values differ in their bytes.
  ZPVar a{}, b{}, ca{}, cb{};
  put_cell(&ca, S("1.0"));
  put_cell(&cb, S("1.00"));
  ASSERT_TRUE(convert_data(&ca, TID_CHAR, &a, TID_NUM, -1));
  ASSERT_TRUE(convert_data(&cb, TID_CHAR, &b, TID_NUM, -1));
  EXPECT_FALSE(a.len == b.len && std::memcmp(var_data(&a), var_data(&b), a.len) == 0);
  for (ZPVar *v : {&a, &b, &ca, &cb}) var_free(v);
  Out got = run_all(op, {TID_I4, TID_I8, TID_I4, TID_I8});
  EXPECT_EQ(got, (Out{{"1", "2", "1", "2"}, {"1", "2", "1", "2"}}));
}

// LEAD and LAG: offsets 1 and 2 inside the partition, the constant default
// (absent: NULL), a default column read on the current row, and an offset
// of 2147483647 that must not wrap around (the default on every row).
TEST_F(WindowTest, LeadLag) {
  // (p, k, x, d)
  std::vector<TRow> rows = {{I(1), I(1), I(10), I(-1)}, {I(1), I(2), I(20), I(-2)}, {I(1), I(3), N, I(-3)},
                            {I(1), I(4), I(40), I(-4)}, {I(1), I(5), I(50), I(-5)}, {I(2), I(1), I(60), I(-6)}};
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8, TID_I8}, rows);
  Fn lead{WIN_LEAD, 3};
  Fn lead2 = lead;
  lead2.off = 2;
  lead2.def = 0;
  Fn lag_col{WIN_LAG, 3};
  lag_col.default_col = 4;
  Fn lag2 = lag_col;
  lag2.off = 2;
  lag2.default_col = 0;
  lag2.def = 7;
  Fn huge = lead;
  huge.off = 2147483647;
  huge.def = 9;
  Fn huge_lag = huge;
  huge_lag.kind = WIN_LAG;
  Window *op = window(in, {}, {group({col(in, 0, TID_I8), col(in, 1, TID_I8), col(in, 2, TID_I8),
                                      col(in, 3, TID_I8)},
                                     1, {1}, {lead, lead2, lag_col, lag2, huge, huge_lag})});
  Out got = run_all(op, {TID_I8, TID_I8, TID_I8, TID_I8, TID_I8, TID_I8});
  EXPECT_EQ(column(got, 0), (V{"20", "NULL", "40", "50", "NULL", "NULL"}));
  EXPECT_EQ(column(got, 1), (V{"NULL", "40", "50", "0", "0", "0"}));
  EXPECT_EQ(column(got, 2), (V{"-1", "10", "20", "NULL", "40", "-6"}));
  EXPECT_EQ(column(got, 3), (V{"7", "7", "10", "20", "NULL", "7"}));
  EXPECT_EQ(column(got, 4), (V(6, "9")));
  EXPECT_EQ(column(got, 5), (V(6, "9")));
}

// FIRST_VALUE and LAST_VALUE: ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING is
// empty on the last two rows (NULL); a NULL argument on the frame's first
// row gives NULL; ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING is empty
// on the first row. A one-row partition.
TEST_F(WindowTest, FirstLastValue) {
  std::vector<TRow> rows = {{I(1), I(1), I(10)}, {I(1), I(2), I(20)}, {I(1), I(3), N},
                            {I(1), I(4), I(40)}, {I(1), I(5), I(50)}, {I(2), I(1), I(60)}};
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8}, rows);
  Fn fv{WIN_FIRST_VALUE, 3};
  Fn lv{WIN_LAST_VALUE, 3};
  Fn fv_ahead = framed(fv, WF_START_FOLLOWING, -2, WF_END_FOLLOWING, 3);
  Fn lv_ahead = framed(lv, WF_START_FOLLOWING, -2, WF_END_FOLLOWING, 3);
  Fn lv_behind = framed(lv, WF_START_UNB_PRECEDING, WIN_UNBOUNDED_START, WF_END_PRECEDING, -1);
  Window *op = window(in, {}, {group({col(in, 0, TID_I8), col(in, 1, TID_I8), col(in, 2, TID_I8)}, 1, {1},
                                     {fv_ahead, lv_ahead, lv_behind})});
  Out got = run_all(op, {TID_I8, TID_I8, TID_I8});
  EXPECT_EQ(column(got, 0), (V{"NULL", "40", "50", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(column(got, 1), (V{"40", "50", "50", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(column(got, 2), (V{"NULL", "10", "20", "NULL", "40", "NULL"}));
}

// Aggregates over frames, x = 10, 20, NULL, 60, 20 by k = 1, 2, 2, 3, 4 in
// partition 1 and 5 in partition 2:
// SUM ROWS 1 PRECEDING .. 1 FOLLOWING; SUM and AVG over NUMERIC running
// to the last peer (AVG's final must not change the kept state); COUNT
// ROWS UNBOUNDED PRECEDING; COUNT(DISTINCT x) and MEDIAN running; SUM over
// the whole partition; MAX of a text running; SUM ROWS UNBOUNDED PRECEDING
// .. 1 PRECEDING (empty on a partition's first row, then growing).
TEST_F(WindowTest, AggregatesOverFrames) {
  // (p, k, x, t)
  std::vector<TRow> rows = {{I(1), I(1), I(10), S("b")}, {I(1), I(2), I(20), S("a")}, {I(1), I(2), N, S("d")},
                            {I(1), I(3), I(60), S("c")}, {I(1), I(4), I(20), N},      {I(2), I(5), I(5), S("z")}};
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8, TID_I8, TID_CHAR}, rows);
  Eval *xn = cast(col(in, 2, TID_I8), TID_I8, TID_NUM);
  std::vector<Eval *> ex = {col(in, 0, TID_I8), col(in, 1, TID_I8), col(in, 2, TID_I8), xn, col(in, 3, TID_CHAR)};
  Fn sum{WIN_AGGR, 4, "SUM"};
  Fn sum_moving = framed(sum, WF_START_PRECEDING, 1, WF_END_FOLLOWING, 1);
  Fn avg_run = running(Fn{WIN_AGGR, 4, "AVG"});
  Fn sum_run = running(Fn{WIN_AGGR, 4, "SUM"});
  Fn cnt_rows = framed(Fn{WIN_AGGR, 3, "COUNT"}, WF_START_UNB_PRECEDING, WIN_UNBOUNDED_START,
                       WF_END_CURRENT, 0);
  Fn cnt_dist = running(Fn{WIN_AGGR, 3, "COUNT"});
  cnt_dist.distinct = true;
  Fn median = running(Fn{WIN_AGGR, 4, "MEDIAN"});
  Fn max_txt = running(Fn{WIN_AGGR, 5, "MAX"});
  Fn sum_before = framed(sum, WF_START_UNB_PRECEDING, WIN_UNBOUNDED_START, WF_END_PRECEDING, -1);
  Window *op = window(in, {}, {group(ex, 1, {1},
                                     {sum_moving, avg_run, sum_run, cnt_rows, cnt_dist, median, sum, max_txt,
                                      sum_before})});
  Out got = run_all(op, {TID_NUM, TID_NUM, TID_NUM, TID_I8, TID_I8, TID_NUM, TID_NUM, TID_CHAR, TID_NUM});
  EXPECT_EQ(column(got, 0), (V{"30", "30", "80", "80", "80", "5"}));
  EXPECT_EQ(column(got, 1), (V{"10", "15", "15", "30", "27.5", "5"}));
  EXPECT_EQ(column(got, 2), (V{"10", "30", "30", "90", "110", "5"}));
  EXPECT_EQ(column(got, 3), (V{"1", "2", "2", "3", "4", "1"}));
  EXPECT_EQ(column(got, 4), (V{"1", "2", "2", "3", "3", "1"}));
  EXPECT_EQ(column(got, 5), (V{"10", "15", "15", "20", "20", "5"}));
  EXPECT_EQ(column(got, 6), (V{"110", "110", "110", "110", "110", "5"}));
  EXPECT_EQ(column(got, 7), (V{"b", "d", "d", "d", "d", "z"}));
  EXPECT_EQ(column(got, 8), (V{"NULL", "10", "30", "30", "90", "NULL"}));
}

// A second begin, and a begin after stop, read the input again and give the
// same rows (no leftovers of the first pass).
TEST_F(WindowTest, BeginAgain) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8}, {{I(1), I(3)}, {I(1), I(1)}, {I(2), I(2)}});
  Window *op = window(in, {col(in, 1, TID_I8)},
                      {group({col(in, 0, TID_I8), col(in, 1, TID_I8), cast(col(in, 1, TID_I8), TID_I8, TID_NUM)}, 1,
                             {1}, {Fn{WIN_ROW_NUMBER}, running(Fn{WIN_AGGR, 3, "SUM"})})});
  char *ws = ws_alloc(nullptr, ws_counter());
  op->init(ws);
  const Out want = {{"1", "1", "1"}, {"2", "4", "3"}, {"1", "2", "2"}};
  EXPECT_EQ(drain(op, ws, {TID_I4, TID_NUM, TID_I8}), want);
  EXPECT_EQ(drain(op, ws, {TID_I4, TID_NUM, TID_I8}), want);
  op->stop(ws);
  EXPECT_EQ(drain(op, ws, {TID_I4, TID_NUM, TID_I8}), want);
  op->stop(ws);
  op->clean(ws);
  EXPECT_EQ(in->begins, 3);
}

// The parallel form: the input runs towards the first PE; one window worker
// is requested there with the groups and the pass-through expressions, and
// it is the one producer.
TEST_F(WindowTest, RunRequestsOneWorker) {
  WsBuild wb;
  VecScan *in = child({TID_I8, TID_I8}, {});
  WindGrp g = group({col(in, 0, TID_I8)}, 1, {}, {Fn{WIN_ROW_NUMBER}, Fn{WIN_ROW_NUMBER}});
  Window *op = window(in, {col(in, 1, TID_I8)}, {g});
  char *ws = ws_alloc(nullptr, ws_counter());
  ej_mock::EjRecorder rec;
  PE pes[2] = {PE{3, 1}, PE{4, 2}};
  XVector<EjeNode> start{}, producers{};
  EXPECT_EQ(op->run(ws, 77, 2, pes, 9, PE{5, 0}, 4, 0, nullptr, start, &producers), 1);
  ASSERT_EQ(rec.calls.size(), 1u);
  const ej_mock::EjCall &c = rec.calls[0];
  EXPECT_EQ(c.call, "rfc_cre_window_ej");
  EXPECT_EQ(c.req.pe.node, 3);
  EXPECT_EQ(c.num("target_num"), 3);
  EXPECT_EQ(c.num("pass_num"), 1);
  EXPECT_EQ(c.num("grp_num"), 1);
  EXPECT_EQ(c.ptr("groups"), op->groups);
  EXPECT_EQ(c.ptr("pass_exprs"), op->pass_exprs);
  ASSERT_EQ(producers.count, 1);
  EXPECT_EQ(producers[0].node, 3);
  EXPECT_EQ(producers[0].step, op->step_no);
  start.clear();
  producers.clear();
}

}  // namespace window_test

