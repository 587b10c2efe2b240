// Window frames over hand-built sorted key rows: ROWS frames at partition
// edges, empty frames and offsets beyond 32 bits; RANGE frames over
// ascending and descending keys with NULL keys as one peer group, several
// ORDER BY keys, a cross-type bound; the running aggregate's stretch over
// peers equal under the compare; when a frame counts as changed; bound
// expressions over a computed key; the RANGE compare table; and the row
// count of a frame offset value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/window.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "zp_raised.h"
#include "type_env.h"

namespace window_frame_test {

using zp_test::raised;

ZPVar wf_bytes(const void *p, uint32_t n) {
  ZPVar v{};
  var_set_bytes(&v, p, n);
  return v;
}
template <class T>
ZPVar wf_val(T x) {
  return wf_bytes(&x, sizeof x);
}
ZPVar wf_num(const char *text) {
  Decimal d;
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), DEC_OK) << text;
  return wf_bytes(&d, static_cast<uint32_t>(dec_min_len(&d)));
}

// Each offset value with its type: the count, or the error it raises.
TEST(WindowOffset, RowCountsAndErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    TypeID type;
    ZPVar value;
    int64_t count;  // when err is 0
    int err;
  } cases[] = {
      {"tinyint 7", TID_I1, wf_val<int8_t>(7), 7, 0},
      {"tinyint -1", TID_I1, wf_val<int8_t>(-1), 0, 1248},
      {"smallint 300", TID_I2, wf_val<int16_t>(300), 300, 0},
      {"integer 0", TID_I4, wf_val<int32_t>(0), 0, 0},
      {"integer max", TID_I4, wf_val<int32_t>(2147483647), 2147483647, 0},
      {"integer -1", TID_I4, wf_val<int32_t>(-1), 0, 1248},
      {"integer min", TID_I4, wf_val<int32_t>(-2147483647 - 1), 0, 1248},
      {"bigint 2^31", TID_I8, wf_val<int64_t>(2147483648LL), 2147483648LL, 0},
      {"bigint 2^32 + 1", TID_I8, wf_val<int64_t>(4294967297LL), 4294967297LL, 0},  // not truncated to 1
      {"bigint max", TID_I8, wf_val<int64_t>(INT64_MAX), INT64_MAX, 0},
      {"bigint min", TID_I8, wf_val<int64_t>(INT64_MIN), 0, 1248},
      {"numeric 5", TID_NUM, wf_num("5"), 5, 0},
      {"numeric 5.000", TID_NUM, wf_num("5.000"), 5, 0},
      {"numeric 1.5", TID_NUM, wf_num("1.5"), 0, 1232},
      {"numeric -2", TID_NUM, wf_num("-2"), 0, 1248},
      {"numeric 3000000000", TID_NUM, wf_num("3000000000"), 3000000000LL, 0},
      {"numeric 2^63", TID_NUM, wf_num("9223372036854775808"), 0, 73},
      {"numeric 10^30", TID_NUM, wf_num("1000000000000000000000000000000"), 0, 73},
      {"float 3", TID_R4, wf_val<float>(3.0f), 3, 0},
      {"float 0.5", TID_R4, wf_val<float>(0.5f), 0, 1232},
      {"double 12", TID_R8, wf_val<double>(12.0), 12, 0},
      {"double 1.5", TID_R8, wf_val<double>(1.5), 0, 1232},
      {"double -1", TID_R8, wf_val<double>(-1.0), 0, 1248},
      {"double NaN", TID_R8, wf_val<double>(nan), 0, 1232},
      {"double inf", TID_R8, wf_val<double>(inf), 0, 1232},
      {"double 1e300", TID_R8, wf_val<double>(1e300), 0, 73},
      {"double 2^63", TID_R8, wf_val<double>(9223372036854775808.0), 0, 73},
      {"double 2^31", TID_R8, wf_val<double>(2147483648.0), 2147483648LL, 0},
      {"double -1e300", TID_R8, wf_val<double>(-1e300), 0, 1248},
      {"integer NULL", TID_I4, ZPVar{}, 0, 1249},
      {"NULL type", TID_NULL, wf_val<int32_t>(1), 0, 1249},
      {"char '1'", TID_CHAR, wf_bytes("1", 1), 0, 1232},
      {"date", TID_DATE, wf_val<int32_t>(1), 0, 1232},
  };
  for (Case &c : cases) {
    int64_t got = -1;
    const int err = raised([&] { got = get_rows_offset(c.type, c.value); });
    EXPECT_EQ(err, c.err) << c.what;
    if (c.err == 0) {
      EXPECT_EQ(got, c.count) << c.what;
    }
    var_free(&c.value);
  }
}

using Frame = std::pair<int, int>;
const Frame kEmpty{1, 0};  // any start > end, compared through norm()

// An empty frame as kEmpty, else as it is.
Frame norm(Frame f) { return f.first > f.second ? kEmpty : f; }

class WindowFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    drop_keys();
    destroy_mem_ctx(&ctx_->head);
  }
  void drop_keys() {
    for (int i = 0; i < wk_.keys.count; i++) mc_free(wk_.keys[i]);
    wk_.keys.clear();
  }
  MemCtx *mc() { return &ctx_->head; }

  ZPVar i8v(std::optional<int64_t> x) {
    ZPVar v{};
    if (x) var_set_bytes(&v, &*x, 8);
    return v;
  }
  ZPVar numv(const char *text) {
    Decimal d;
    EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), DEC_OK) << text;
    ZPVar v{};
    var_set_bytes(&v, &d, static_cast<uint32_t>(dec_min_len(&d)));
    return v;
  }
  // Sorted key rows: column 0 the row number, then the order keys of each
  // row as given; order keys of type t with (direction, NULLS FIRST).
  void keys(std::vector<std::vector<ZPVar>> rows, TypeID t, std::vector<std::pair<int, bool>> order) {
    drop_keys();
    int n = 0;
    for (auto &r : rows) {
      std::vector<ZPVar> v{ZPVar{}};
      const int32_t no = n++;
      var_set_bytes(&v[0], &no, 4);
      for (ZPVar &c : r) v.push_back(c);
      int len = 0;
      wk_.keys.add(make_srow(v.data(), static_cast<int>(v.size()), len));
      for (ZPVar &c : v) var_free(&c);
    }
    items_.assign(order.size(), CmpItem{});
    for (size_t k = 0; k < order.size(); k++) {
      cmp_item_set(&items_[k], static_cast<int>(k) + 1, order[k].first, sys_dtypes[t], order[k].second);
      items_[k].next = k + 1 < order.size() ? &items_[k + 1] : nullptr;
    }
    grp_.items = items_.empty() ? nullptr : items_.data();
    grp_.part_num = 0;
    grp_.item_num = static_cast<int>(order.size());
    part(0, n - 1);
  }
  void keys_i8(std::vector<std::optional<int64_t>> k, int dir = 1, bool nulls_first = false) {
    std::vector<std::vector<ZPVar>> rows;
    for (auto x : k) rows.push_back({i8v(x)});
    keys(std::move(rows), TID_I8, {{dir, nulls_first}});
  }
  void part(int s, int e) {
    wk_.part_start = s;
    wk_.part_end = e;
  }
  // The frame of row i with a workspace fresh at a partition start.
  Frame frame(WindFun &f, int i) {
    WFunWksp fw{};
    fw.frame_start = -1;
    def_compute_wind_range(nullptr, &grp_, &wk_, &f, &fw, i);
    return norm({fw.frame_start, fw.frame_end});
  }
  std::vector<Frame> frames(WindFun &f) {
    std::vector<Frame> out;
    for (int i = wk_.part_start; i <= wk_.part_end; i++) out.push_back(frame(f, i));
    return out;
  }

  // Expressions.
  Eval *konst(ZPVar v, TypeID t) {
    Eval *e = make_const_node(mc(), &v, t);
    var_free(&v);
    return e;
  }
  Eval *key_ref(TypeID t) { return make_scan_data(mc(), nullptr, 0, t); }
  Eval *op(const char *sym, Eval *l, Eval *r) {
    Operator *o = get_operator(sym, sys_dtypes[l->type], sys_dtypes[r->type]);
    EXPECT_NE(o, nullptr) << sym;
    Eval *e = make_oper_node(mc(), o, l, r, nullptr);
    e->type = o->ret_type->type_id;
    return e;
  }
  Eval *cast(Eval *e, TypeID to) {
    Eval *c = make_cast_node(mc(), e, e->type, to, -1);
    c->type = to;
    return c;
  }

  static WindFun fun(int flags, int32_t start, int32_t end, int kind = WIN_FIRST_VALUE) {
    WindFun f{};
    f.kind = kind;
    f.frame_flags = flags;
    f.frame_start = start;
    f.frame_end = end;
    return f;
  }

  LinkMem *ctx_ = nullptr;
  WindGrp grp_{};
  WGrpWksp wk_{};
  std::vector<CmpItem> items_;
};

constexpr int kRows = WF_ROWS | WF_BETWEEN;
constexpr int kRange = WF_RANGE | WF_BETWEEN;

// ROWS frames by flags and offsets (FOLLOWING starts and PRECEDING ends
// stored negated), over the partitions [0, 4] and [5, 5].
TEST_F(WindowFrameTest, RowsFrames) {
  keys_i8({1, 2, 3, 4, 5, 6});
  const struct {
    const char *what;
    WindFun f;
    std::vector<Frame> want;  // rows 0 to 4, then row 5 alone
  } cases[] = {
      {"1 PRECEDING AND 1 FOLLOWING", fun(kRows | WF_START_PRECEDING | WF_END_FOLLOWING, 1, 1),
       {{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 4}, {5, 5}}},
      {"2 FOLLOWING AND 3 FOLLOWING", fun(kRows | WF_START_FOLLOWING | WF_END_FOLLOWING, -2, 3),
       {{2, 3}, {3, 4}, {4, 4}, kEmpty, kEmpty, kEmpty}},
      {"UNBOUNDED PRECEDING AND 2 PRECEDING", fun(kRows | WF_START_UNB_PRECEDING | WF_END_PRECEDING, WIN_UNBOUNDED_START, -2),
       {kEmpty, kEmpty, {0, 0}, {0, 1}, {0, 2}, kEmpty}},
      {"2 PRECEDING (ends at the current row)", fun(WF_ROWS | WF_START_PRECEDING | WF_END_CURRENT, 2, 0),
       {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {2, 4}, {5, 5}}},
      // Positions in 64 bits: i + 2147483646 passes 2^31.
      {"CURRENT ROW AND 2147483646 FOLLOWING", fun(kRows | WF_START_CURRENT | WF_END_FOLLOWING, 0, 2147483646),
       {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 5}}},
      {"2147483647 PRECEDING AND 2147483647 FOLLOWING",
       fun(kRows | WF_START_PRECEDING | WF_END_FOLLOWING, 2147483647, 2147483647),
       {{0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {5, 5}}},
      // Stored as -2147483647, the UNBOUNDED PRECEDING value: read by its flag.
      {"2147483647 FOLLOWING AND UNBOUNDED FOLLOWING",
       fun(kRows | WF_START_FOLLOWING | WF_END_UNB_FOLLOWING, -2147483647, WIN_UNBOUNDED_END),
       {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"no frame clause, to the current row", fun(0, WIN_UNBOUNDED_START, 0),
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 5}}},
      {"no frame clause, whole partition", fun(0, WIN_UNBOUNDED_START, WIN_UNBOUNDED_END),
       {{0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {5, 5}}},
  };
  for (auto c : cases) {
    part(0, 4);
    std::vector<Frame> got = frames(c.f);
    part(5, 5);
    got.push_back(frame(c.f, 5));
    std::vector<Frame> want;
    for (Frame f : c.want) want.push_back(norm(f));
    EXPECT_EQ(got, want) << c.what;
  }
}

// A ROWS offset given by an expression (a parameter): its value is checked
// on every row; counts beyond 2^31 - 1 reach the partition's edge.
TEST_F(WindowFrameTest, RowsOffsetExpressions) {
  keys_i8({1, 2, 3, 4});
  const double one_half = 1.5;
  const struct {
    const char *what;
    ZPVar v;
    TypeID t;
    int err;
    int start;  // of row 3's frame, when err is 0
  } cases[] = {
      {"2", i8v(2), TID_I8, 0, 1},
      {"2^31", i8v(2147483648LL), TID_I8, 0, 0},
      {"2^63 - 1", i8v(INT64_MAX), TID_I8, 0, 0},
      {"-1", i8v(-1), TID_I8, 1248, 0},
      {"NULL", i8v(std::nullopt), TID_I8, 1249, 0},
      {"1.5", wf_val(one_half), TID_R8, 1232, 0},
  };
  for (auto c : cases) {
    WindFun f = fun(kRows | WF_START_PRECEDING | WF_END_CURRENT, 0, 0);
    f.start_bound = konst(c.v, c.t);
    Frame got{-9, -9};
    EXPECT_EQ(raised([&] { got = frame(f, 3); }), c.err) << c.what;
    if (c.err == 0) {
      EXPECT_EQ(got, Frame(c.start, 3)) << c.what;
    }
  }
  // CURRENT ROW AND 2^63 - 1 FOLLOWING: to the partition's end, from every row.
  WindFun f = fun(kRows | WF_START_CURRENT | WF_END_FOLLOWING, 0, 0);
  f.end_bound = konst(i8v(INT64_MAX), TID_I8);
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// RANGE BETWEEN 1 PRECEDING AND 1 FOLLOWING over 1, 2, 2, 3, 5, NULL, NULL:
// the rows whose key lies within 1 of the current one, the NULL rows one peer
// group; over the descending key the same sets. For a descending key the
// bound fields hold the end's expression first (k - 1) and the start's
// second (k + 1).
TEST_F(WindowFrameTest, RangeOffsetsBothDirections) {
  Eval *minus = op("-", key_ref(TID_I8), konst(i8v(1), TID_I8));
  Eval *plus = op("+", key_ref(TID_I8), konst(i8v(1), TID_I8));
  WindFun f = fun(kRange | WF_START_PRECEDING | WF_END_FOLLOWING, 0, 0);

  keys_i8({1, 2, 2, 3, 5, std::nullopt, std::nullopt});
  f.start_bound = minus;
  f.end_bound = plus;
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 2}, {0, 3}, {0, 3}, {1, 3}, {4, 4}, {5, 6}, {5, 6}}));

  keys_i8({std::nullopt, std::nullopt, 5, 3, 2, 2, 1}, -1, true);
  f.start_bound = minus;
  f.end_bound = plus;
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 1}, {0, 1}, {2, 2}, {3, 5}, {3, 6}, {3, 6}, {4, 6}}));

  // Bounds past the 64-bit limits lie beyond every key on their side: over
  // the largest and smallest keys, k + 5 and k - 5 overflow and frame to the
  // partition's edges. A start 2^63 - 1 FOLLOWING passes the limit for the
  // keys near the largest (their frame holds only the NULLs, placed last)
  // and stays within it for the others.
  keys_i8({INT64_MIN, INT64_MIN + 1, 0, INT64_MAX - 1, INT64_MAX, std::nullopt});
  f.start_bound = op("-", key_ref(TID_I8), konst(i8v(5), TID_I8));
  f.end_bound = op("+", key_ref(TID_I8), konst(i8v(5), TID_I8));
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 1}, {0, 1}, {2, 2}, {3, 4}, {3, 4}, {5, 5}}));
  WindFun far = fun(kRange | WF_START_FOLLOWING | WF_END_UNB_FOLLOWING, 0, WIN_UNBOUNDED_END);
  far.start_bound = op("+", key_ref(TID_I8), konst(i8v(INT64_MAX), TID_I8));
  EXPECT_EQ(frames(far), (std::vector<Frame>{{2, 5}, {2, 5}, {4, 5}, {5, 5}, {5, 5}, {5, 5}}));
  keys_i8({std::nullopt, INT64_MAX, 0, INT64_MIN}, -1, true);
  f.start_bound = op("-", key_ref(TID_I8), konst(i8v(5), TID_I8));
  f.end_bound = op("+", key_ref(TID_I8), konst(i8v(5), TID_I8));
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));

  // A negative or NULL offset reaching the bound at run time.
  f.start_bound = op("-", key_ref(TID_I8), konst(i8v(-1), TID_I8));
  f.end_bound = f.start_bound;
  EXPECT_EQ(raised([&] { frame(f, 3); }), 1232);
  f.start_bound = op("-", key_ref(TID_I8), konst(i8v(std::nullopt), TID_I8));
  f.end_bound = f.start_bound;
  EXPECT_EQ(raised([&] { frame(f, 3); }), 1249);
}

// CURRENT ROW bounds give the peers under the whole order chain (NULLs one
// peer group); UNBOUNDED PRECEDING with NULLS FIRST takes the NULL rows into
// every frame.
TEST_F(WindowFrameTest, RangePeersAndUnbounded) {
  keys({{i8v(1), i8v(1)}, {i8v(1), i8v(1)}, {i8v(1), i8v(2)}, {i8v(2), i8v(3)}, {i8v(2), i8v(std::nullopt)},
        {i8v(2), i8v(std::nullopt)}},
       TID_I8, {{1, false}, {1, false}});
  WindFun cur = fun(kRange | WF_START_CURRENT | WF_END_CURRENT, 0, 0);
  EXPECT_EQ(frames(cur), (std::vector<Frame>{{0, 1}, {0, 1}, {2, 2}, {3, 3}, {4, 5}, {4, 5}}));

  keys_i8({std::nullopt, std::nullopt, 1, 2, 2, 3, 5}, 1, true);
  WindFun unb = fun(WF_RANGE | WF_START_UNB_PRECEDING | WF_END_CURRENT, WIN_UNBOUNDED_START, 0);
  EXPECT_EQ(frames(unb), (std::vector<Frame>{{0, 1}, {0, 1}, {0, 2}, {0, 4}, {0, 4}, {0, 5}, {0, 6}}));
  WindFun cur1 = fun(kRange | WF_START_CURRENT | WF_END_CURRENT, 0, 0);
  EXPECT_EQ(frames(cur1), (std::vector<Frame>{{0, 1}, {0, 1}, {2, 2}, {3, 4}, {3, 4}, {5, 5}, {6, 6}}));
}

// An INTEGER key with a NUMERIC bound (k - 0.5): the bound is compared with
// the cross-type compare, the CURRENT ROW end with the key's own.
TEST_F(WindowFrameTest, RangeCrossTypeBound) {
  std::vector<std::vector<ZPVar>> rows;
  for (int32_t k : {1, 2, 2, 3}) {
    ZPVar v{};
    var_set_bytes(&v, &k, 4);
    rows.push_back({v});
  }
  keys(std::move(rows), TID_I4, {{1, false}});
  items_[0].range_idx = window_range_index(TID_I4, TID_NUM);
  items_[0].range_cmp = window_range_func(items_[0].range_idx);
  WindFun f = fun(WF_RANGE | WF_START_PRECEDING | WF_END_CURRENT, 0, 0);
  f.start_bound = op("-", cast(key_ref(TID_I4), TID_NUM), konst(numv("0.5"), TID_NUM));
  EXPECT_EQ(frames(f), (std::vector<Frame>{{0, 0}, {1, 2}, {1, 2}, {3, 3}}));
}

// The running aggregate's frame ends at the last peer of the current row,
// peers decided by the compare (NUMERIC 1.0 and 1.00 differ in bytes);
// LAST_VALUE gets no stretch.
TEST_F(WindowFrameTest, RunningStretch) {
  keys({{numv("1.0")}, {numv("1.00")}, {numv("2")}, {numv("3")}, {numv("3.000")}}, TID_NUM, {{1, false}});
  WindFun sum = fun(0, WIN_UNBOUNDED_START, 0, WIN_AGGR);
  sum.running = 1;
  EXPECT_EQ(frames(sum), (std::vector<Frame>{{0, 1}, {0, 1}, {0, 2}, {0, 4}, {0, 4}}));
  WindFun last = fun(0, WIN_UNBOUNDED_START, 0, WIN_LAST_VALUE);
  EXPECT_EQ(frames(last), (std::vector<Frame>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  WindFun cur = fun(kRange | WF_START_CURRENT | WF_END_CURRENT, 0, 0);
  EXPECT_EQ(frames(cur), (std::vector<Frame>{{0, 1}, {0, 1}, {2, 2}, {3, 4}, {3, 4}}));
}

// A frame counts as changed when it differs from the one held, and at a
// partition's first row (start -1), also when it begins at position 0.
TEST_F(WindowFrameTest, ChangedFrames) {
  keys_i8({1, 2, 2, 3});
  WindFun sum = fun(0, WIN_UNBOUNDED_START, 0, WIN_AGGR);
  sum.running = 1;
  WFunWksp fw{};
  fw.frame_start = -1;
  std::vector<bool> changed;
  for (int i = 0; i < 4; i++) changed.push_back(def_compute_wind_range(nullptr, &grp_, &wk_, &sum, &fw, i));
  EXPECT_EQ(changed, (std::vector<bool>{true, true, false, true}));
  fw.frame_start = -1;  // a new partition with the same frame
  EXPECT_TRUE(def_compute_wind_range(nullptr, &grp_, &wk_, &sum, &fw, 3));
  EXPECT_FALSE(def_compute_wind_range(nullptr, &grp_, &wk_, &sum, &fw, 3));
}

// A bound over a computed key (ORDER BY k * 2): the key sub-tree stands for
// the current window value as a whole; a conversion around it converts the
// value.
TEST_F(WindowFrameTest, BoundOverComputedKey) {
  ZPVar cur = i8v(6);  // k = 3
  set_window_value(&cur, TID_I8);
  ZPVar out{};
  compute_window_expr(op("-", op("*", key_ref(TID_I8), konst(i8v(2), TID_I8)), konst(i8v(1), TID_I8)), &out,
                      nullptr);
  int64_t x = 0;
  std::memcpy(&x, var_data(&out), 8);
  EXPECT_EQ(x, 5);
  Eval *e = op("+", cast(op("*", key_ref(TID_I8), konst(i8v(2), TID_I8)), TID_NUM), konst(numv("0.25"), TID_NUM));
  compute_window_expr(e, &out, nullptr);
  char text[DEC_STR_SIZE];
  numeric2str(reinterpret_cast<const Decimal *>(var_data(&out)), static_cast<int>(out.len), text);
  EXPECT_STREQ(text, "6.25");
  set_window_value(nullptr, 0);
  var_free(&out);
  var_free(&cur);
}

TEST(WindowRangeTable, IndexAndFunctions) {
  const struct {
    TypeID key, bound;
    int idx;
  } cases[] = {
      {TID_DATE, TID_DT, 1}, {TID_DTZ, TID_DATE, 1}, {TID_DT, TID_DT, 0},   {TID_I2, TID_I8, 2},
      {TID_I4, TID_I4, 0},   {TID_R8, TID_R4, 3},    {TID_R4, TID_R8, 3},   {TID_R4, TID_I1, 4},
      {TID_NUM, TID_I8, 5},  {TID_I4, TID_NUM, 6},   {TID_NUM, TID_R8, 7},  {TID_R8, TID_NUM, 8},
      {TID_I4, TID_R8, 0},   {TID_CHAR, TID_I4, 0},  {TID_NUM, TID_NUM, 0}, {TID_DATE, TID_I4, 0},
  };
  for (auto c : cases) EXPECT_EQ(window_range_index(c.key, c.bound), c.idx) << c.key << " " << c.bound;
  EXPECT_EQ(window_range_func(0), nullptr);
  EXPECT_EQ(window_range_func(6), w_int_cmp_numeric_op);
  EXPECT_EQ(window_range_func(9), nullptr);
}

}  // namespace window_frame_test
