// ORDER BY and window ejectors over hand-fed input pipes: the sort's row
// bound with ties and DISTINCT, the merge of sorted runs against an
// independent order, a single run, ended pipes, the window ejector's output
// order and its NULL offset error. Producers run on the test thread; the
// ejectors under test run as tasks; the test thread reads their output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "executor/cmpitem.h"
#include "executor/expr_build.h"
#include "executor/window.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "parallel/ej_order.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"

namespace par_test {
// The task pool and type tables, set up once for the parallel tests
// (test_ejector.cpp).
void env_once();
}  // namespace par_test

namespace ej_order_test {

using Key = std::optional<int64_t>;  // a BIGINT value, nullopt for NULL

class FedEj : public DataEj {
 public:
  explicit FedEj(const EjCommon &c) : DataEj(c) {}
};

class ColScan : public Scan {
 public:
  ColScan() : Scan(998, static_cast<int32_t>(sizeof(OpState))) {}
};

PE me() { return PE{static_cast<uint16_t>(my_node_id), 0}; }

// An ejector's common block: output mode 6 to this node's slot 0.
EjCommon block(uint64_t qid, uint16_t step, uint16_t aim, int n = 0, Eval **exprs = nullptr, uint8_t lpu = 0,
               uint16_t input_no = 1) {
  return EjCommon{qid, step, aim, lpu, input_no, 6, 0, 0, nullptr, me(), 0, nullptr, n, exprs, nullptr};
}

// Sends one row of BIGINT keys (ws: the sender's workspace).
void send(DataEj *p, const std::vector<Key> &vals, char *ws = nullptr) {
  std::vector<ZPVar> cells(vals.size());
  for (size_t i = 0; i < vals.size(); i++)
    if (vals[i]) {
      cells[i].flags = VAR_NOTNULL;
      cells[i].len = 8;
      cells[i].val.i8 = *vals[i];
    }
  ZPVar out{};
  const SRow *row = make_srow(cells.data(), static_cast<int>(cells.size()), &out);
  p->eject_srow(ws, row, static_cast<int>(out.len));
  var_free(&out);
}

Key col(const SRow *r, int i) {
  int len = 0;
  const char *d = srow_col_if_set(r, i, &len);
  if (d == nullptr) return std::nullopt;
  // BIGINT columns, and the 4- or 8-byte integers of the window functions.
  EXPECT_TRUE(len == 4 || len == 8) << "column " << i << " of " << len << " bytes";
  if (len == 4) {
    int32_t v = 0;
    std::memcpy(&v, d, 4);
    return v;
  }
  int64_t v = 0;
  std::memcpy(&v, d, 8);
  return v;
}

// Every row the consumer receives, as its first n columns.
std::vector<std::vector<Key>> read_all(EjResult *r, int n) {
  std::vector<std::vector<Key>> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) {
    std::vector<Key> row;
    for (int i = 0; i < n; i++) row.push_back(col(s, i));
    got.push_back(row);
  }
  return got;
}

class EjOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    par_test::env_once();
    base_ = ej_registered_count();
    qid_ = next_qid_++;
    mem_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    scan_ = new (mc_alloc0(&mem_->head, sizeof(ColScan))) ColScan();
    scan_->target_num = 3;  // the values the input rows are decoded into
    for (int i = 0; i < 3; i++) cols_[i] = make_scan_data(&mem_->head, scan_, i, TID_I8);
  }
  void TearDown() override {
    reset();
    destroy_mem_ctx(&mem_->head);
  }
  // Drops the producers and the consumer, waits until the ejectors under
  // test have ended and takes a fresh query id.
  void reset() {
    for (DataEj *e : producers_) {
      unreg_ejector(e);
      delete_ejector(e);
    }
    producers_.clear();
    if (result_ != nullptr) {
      unreg_ejector(result_);
      delete_ejector(result_);
    }
    result_ = nullptr;
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000)) << "an ejector stayed registered";
    qid_ = next_qid_++;
  }
  // The collector-side consumer at step 3.
  EjResult *result() {
    result_ = new_ejector<EjResult>(qid_, 3);
    result_->started = 1;
    result_->in_pipes[0].producers_left = 1;
    reg_ejector(result_);
    return result_;
  }
  // Producer i at step 1 feeding input pipe input_no of the step-2 ejector.
  FedEj *producer(uint8_t lpu, uint16_t input_no) {
    FedEj *p = new_ejector<FedEj>(block(qid_, 1, 2, 0, nullptr, lpu, input_no));
    reg_ejector(p);
    producers_.push_back(p);
    return p;
  }
  CmpItem *chain(std::initializer_list<std::pair<int, int>> cols_dirs, bool nulls_first) {
    auto *items = static_cast<CmpItem *>(mc_alloc0(&mem_->head, sizeof(CmpItem) * cols_dirs.size()));
    int i = 0;
    for (auto [c, d] : cols_dirs) {
      cmp_item_set(&items[i], c, d, sys_dtypes[TID_I8], nulls_first);
      if (i > 0) items[i - 1].next = &items[i];
      i++;
    }
    return items;
  }
  OrderEj *order(int n, CmpItem *items, bool distinct, int ties, int top, int producers, int kind) {
    auto *o = new_ejector<OrderEj>(block(qid_, 2, 3, n, cols_), items, distinct, false, ties, top, producers, kind);
    o->ws_size = 64;
    reg_ejector(o);
    if (producers == 0) on_fire_ejector(qid_, 2, 0);
    return o;
  }

  static inline uint64_t next_qid_ = 5000;
  int base_ = 0;
  uint64_t qid_ = 0;
  LinkMem *mem_ = nullptr;
  ColScan *scan_ = nullptr;
  Eval *cols_[3] = {};
  EjResult *result_ = nullptr;
  std::vector<DataEj *> producers_;
};

// The sorting ejector over unsorted rows from two producers: a ties bound
// of 2 over keys 1, 2, 2, 3, 3 writes 1, 2, 2; DISTINCT with ties 2 over
// a, a, a, b, c (1, 1, 1, 2, 3) writes a, b (duplicates do not count); a
// top bound keeps the smallest rows only; no input writes nothing.
TEST_F(EjOrderTest, SortBoundsAndDistinct) {
  struct Case {
    const char *what;
    std::vector<int64_t> in;
    bool distinct;
    int ties, top;
    std::vector<int64_t> want;
  } cases[] = {
      {"ties 2", {3, 2, 1, 3, 2}, false, 2, 0, {1, 2, 2}},
      {"distinct ties 2", {2, 1, 3, 1, 1}, true, 2, 0, {1, 2}},
      {"distinct", {2, 1, 3, 1, 2, 1}, true, 0, 0, {1, 2, 3}},
      {"top 2 of many", {9, 4, 7, 1, 8, 2, 6}, false, 0, 2, {1, 2}},
      {"no rows", {}, false, 2, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EjResult *r = result();
    order(1, chain({{0, 1}}, false), c.distinct, c.ties, c.top, 2, ORDER_EJ_SORT);
    FedEj *a = producer(0, 1), *b = producer(1, 1);
    for (size_t i = 0; i < c.in.size(); i++) send(i % 2 == 0 ? a : b, {c.in[i]});
    a->end_eject();
    b->end_eject();
    std::vector<int64_t> got;
    for (auto &row : read_all(r, 1)) got.push_back(row[0].value_or(-1));
    // With a top bound the sort keeps at least the top rows; the LIMIT
    // above cuts the rest.
    if (c.top > 0) got.resize(std::min(got.size(), static_cast<size_t>(c.top)));
    EXPECT_EQ(got, c.want);
    reset();
  }
}

// Five sorted runs (DESC NULLS FIRST, NULLs and duplicates among them, one
// run empty) merge into exactly the order one sort gives all their rows,
// checked against the standard library's sort under the same rule.
TEST_F(EjOrderTest, MergeOfFiveRunsIsOneSort) {
  std::mt19937 rng(7);
  std::vector<std::vector<Key>> runs(5);
  std::vector<Key> all;
  for (int i = 0; i < 120; i++) {
    const int v = static_cast<int>(rng() % 40);
    const Key k = v < 5 ? Key{} : Key{v};
    runs[rng() % 4].push_back(k);  // run 4 stays empty
    all.push_back(k);
  }
  auto before = [](const Key &a, const Key &b) {
    if (!a || !b) return !a && b.has_value();  // NULLs first
    return *a > *b;
  };
  for (auto &run : runs) std::stable_sort(run.begin(), run.end(), before);
  std::stable_sort(all.begin(), all.end(), before);

  EjResult *r = result();
  order(1, chain({{0, -1}}, true), false, 0, 0, 5, ORDER_EJ_MERGE);
  std::vector<FedEj *> ps;
  for (int i = 0; i < 5; i++) ps.push_back(producer(static_cast<uint8_t>(i), static_cast<uint16_t>(i + 1)));
  // Runs arrive interleaved, row by row.
  for (size_t j = 0; j < 120; j++)
    for (int i = 0; i < 5; i++)
      if (j < runs[i].size()) send(ps[i], {runs[i][j]});
  for (FedEj *p : ps) p->end_eject();
  std::vector<Key> got;
  for (auto &row : read_all(r, 1)) got.push_back(row[0]);
  EXPECT_EQ(got, all);
}

// One source passes its run through unchanged (ties keep their order); with
// every pipe ended at once the merge writes nothing; an ejector of an
// unknown kind still ends its output, so its consumer does not wait.
TEST_F(EjOrderTest, MergeOfOneRunAndOfNothing) {
  {
    EjResult *r = result();
    order(2, chain({{0, 1}}, false), false, 0, 0, 1, ORDER_EJ_MERGE);
    FedEj *p = producer(0, 1);
    const std::vector<std::vector<Key>> run = {{1, 5}, {2, 3}, {2, 1}, {2, 4}, {Key{}, 9}};
    for (auto &row : run) send(p, row);
    p->end_eject();
    EXPECT_EQ(read_all(r, 2), run);
  }
  reset();
  EjResult *r = result();
  order(1, chain({{0, 1}}, false), false, 0, 0, 3, ORDER_EJ_MERGE);
  for (int i = 0; i < 3; i++) producer(static_cast<uint8_t>(i), static_cast<uint16_t>(i + 1))->end_eject();
  EXPECT_TRUE(read_all(r, 1).empty());
  reset();
  r = result();
  order(1, chain({{0, 1}}, false), false, 0, 0, 0, 3);
  EXPECT_TRUE(read_all(r, 1).empty());
}

// A sort worker with a top bound chained behind a worker of its PE takes
// that worker's rows one at a time and, at its end, writes only its top
// rows, sorted; no row goes out before that end. A cancel of the query
// counts no receipt from the chained worker (it has no task of its own).
TEST_F(EjOrderTest, ChainedTopSortTakesTheWorkersRows) {
  struct Case {
    const char *what;
    std::vector<int64_t> in;
    int dir, top;
    std::vector<int64_t> want;
  } cases[] = {
      {"top 3", {9, 4, 7, 1, 8, 2, 6}, 1, 3, {1, 2, 4}},
      {"top 2 descending", {9, 4, 7, 1, 8, 2, 6}, -1, 2, {9, 8}},
      {"top above the rows", {5, 3}, 1, 10, {3, 5}},
      {"no rows", {}, 1, 3, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EjResult *r = result();
    FedEj *head = producer(0, 1);
    auto *o = new_ejector<OrderEj>(block(qid_, 2, 3, 1, cols_), chain({{0, c.dir}}, false), false, false, 0, c.top,
                                   0, ORDER_EJ_SORT);
    o->started = o->chained = 1;
    reg_ejector(o);
    head->chain_next = o;
    // The chained worker evaluates its values in the head's workspace.
    std::vector<char> ws(64 + 8);
    for (int64_t v : c.in) send(head, {v}, ws.data());
    EXPECT_EQ(o->rows_out, 0u);
    head->end_eject();
    std::vector<int64_t> got;
    for (auto &row : read_all(r, 1)) got.push_back(row[0].value_or(-1));
    EXPECT_EQ(got, c.want);
    reset();
  }
  FedEj *head = new_ejector<FedEj>(block(qid_, 1, 2));
  reg_ejector(head);
  auto *o = new_ejector<OrderEj>(block(qid_, 2, 3, 1, cols_), chain({{0, 1}}, false), false, false, 0, 3, 0,
                                 ORDER_EJ_SORT);
  o->started = o->chained = 1;
  reg_ejector(o);
  head->chain_next = o;
  EXPECT_EQ(on_cancel_ejector(qid_, static_cast<uint16_t>(my_node_id), 1), 0);
  EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 5000));
}

// ---- WindowEj ----

class EjWindowTest : public EjOrderTest {
 protected:
  // ROW_NUMBER over a group of the input columns keys (partition columns
  // first), ordered by items.
  WindGrp group(std::vector<int> key_cols, int parts, std::vector<int> dirs) {
    WindGrp g{};
    g.expr_num = static_cast<int32_t>(key_cols.size());
    g.exprs = static_cast<Eval **>(mc_alloc0(&mem_->head, sizeof(Eval *) * (key_cols.size() + 1)));
    for (size_t i = 0; i < key_cols.size(); i++) g.exprs[i] = cols_[key_cols[i]];
    g.item_num = static_cast<int32_t>(key_cols.size());
    g.part_num = parts;
    if (g.item_num > 0) {
      g.items = static_cast<CmpItem *>(mc_alloc0(&mem_->head, sizeof(CmpItem) * key_cols.size()));
      for (int i = 0; i < g.item_num; i++) {
        cmp_item_set(&g.items[i], i + 1, dirs[static_cast<size_t>(i)], sys_dtypes[TID_I8], false);
        if (i > 0) g.items[i - 1].next = &g.items[i];
      }
    }
    g.func_num = 1;
    g.funcs = static_cast<WindFun *>(mc_alloc0(&mem_->head, sizeof(WindFun)));
    g.funcs[0].kind = WIN_ROW_NUMBER;
    g.funcs[0].first_order_col = parts + 1;
    g.funcs[0].frame_start = WIN_UNBOUNDED_START;
    g.funcs[0].lag_offset = 1;
    g.funcs[0].buckets = 1;
    return g;
  }
  // The window ejector over (p, k) rows: the groups' row numbers, then p, k.
  std::vector<std::vector<Key>> run(std::vector<WindGrp> groups, const std::vector<std::vector<Key>> &in) {
    auto *gs = static_cast<WindGrp *>(mc_alloc0(&mem_->head, sizeof(WindGrp) * groups.size()));
    for (size_t i = 0; i < groups.size(); i++) gs[i] = groups[i];
    const int n = static_cast<int>(groups.size()) + 2;
    EjResult *r = result();
    auto *w = new_ejector<WindowEj>(block(qid_, 2, 3, n), 2, cols_, static_cast<int>(groups.size()), gs, 1);
    w->ws_size = 64;
    reg_ejector(w);
    FedEj *p = producer(0, 1);
    for (auto &row : in) send(p, row);
    p->end_eject();
    return read_all(r, n);
  }
};

// One group (PARTITION BY p ORDER BY k) comes out in its order; two groups
// (the second ORDER BY k DESC) come out in arrival order, each row with
// both row numbers; no input gives no row.
TEST_F(EjWindowTest, OutputOrderByGroupCount) {
  const std::vector<std::vector<Key>> in = {{1, 30}, {2, 10}, {1, 10}, {2, 20}, {1, 20}};
  EXPECT_EQ(run({group({0, 1}, 1, {1, 1})}, in),
            (std::vector<std::vector<Key>>{{1, 1, 10}, {2, 1, 20}, {3, 1, 30}, {1, 2, 10}, {2, 2, 20}}));
  reset();
  // k DESC, ties in arrival order: 30 (row 0), 20 (rows 3, 4), 10 (rows 1, 2).
  EXPECT_EQ(run({group({0, 1}, 1, {1, 1}), group({1}, 0, {-1})}, in),
            (std::vector<std::vector<Key>>{
                {3, 1, 1, 30}, {1, 4, 2, 10}, {1, 5, 1, 10}, {2, 2, 2, 20}, {2, 3, 1, 20}}));
  reset();
  EXPECT_TRUE(run({group({0, 1}, 1, {1, 1})}, {}).empty());
}

// The worker builds its buffered rows straight from the input rows' bytes
// when they fit the short row form and from decoded cells when they do
// not, row by row. Over 40 BIGINT columns (c0 the partition, c1 a unique
// order key): 34 pass-through columns (the last ones) give a row of values
// the long form and a row mostly of NULLs the short one; a group holding
// 33 columns does the same for its key rows after the pass-through row
// went short. Every row must come out with its own values, NULLs in place
// and of their width, numbered in its partition's order.
TEST_F(EjWindowTest, RowsOfEitherFormKeepTheirValues) {
  constexpr int kCols = 40;
  auto *wide = new (mc_alloc0(&mem_->head, sizeof(ColScan))) ColScan();
  wide->target_num = kCols;
  Eval *c[kCols];
  for (int i = 0; i < kCols; i++) c[i] = make_scan_data(&mem_->head, wide, i, TID_I8);
  constexpr int kRows = 60;
  std::vector<std::vector<Key>> in;
  for (int i = 0; i < kRows; i++) {
    std::vector<Key> row(kCols);
    row[0] = i % 3;
    row[1] = (i * 7) % kRows;
    // Every third row full, the others mostly NULL.
    for (int j = 2; j < kCols; j++)
      if (i % 3 == 0 || j % 11 == 6) row[static_cast<size_t>(j)] = i * 100 + j;
    in.push_back(row);
  }
  // ROW_NUMBER by (c0, c1) in an independent computation.
  std::vector<int64_t> rn(kRows);
  for (int i = 0; i < kRows; i++) {
    int64_t n = 1;
    for (int j = 0; j < kRows; j++)
      if (in[j][0] == in[i][0] && *in[j][1] < *in[i][1]) n++;
    rn[static_cast<size_t>(i)] = n;
  }
  struct Case {
    const char *what;
    int pass;  // pass-through columns c0 ..
    int keys;  // group columns c0 .. (the first two compared)
  } cases[] = {
      {"wide pass-through rows", 34, 2},
      {"wide key rows", 2, 33},
      {"both wide", 34, 33},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    WindGrp g = group({0, 1}, 1, {1, 1});
    g.expr_num = k.keys;
    g.exprs = static_cast<Eval **>(mc_alloc0(&mem_->head, sizeof(Eval *) * static_cast<size_t>(k.keys + 1)));
    for (int j = 0; j < k.keys; j++) g.exprs[j] = c[j];
    auto *gs = static_cast<WindGrp *>(mc_alloc0(&mem_->head, sizeof(WindGrp)));
    gs[0] = g;
    const int n = 1 + k.pass;
    EjResult *r = result();
    // The pass-through columns are the last ones, so that a key read
    // through the wrong column mapping gets other values.
    auto *w = new_ejector<WindowEj>(block(qid_, 2, 3, n), k.pass, c + (kCols - k.pass), 1, gs, 1);
    w->ws_size = 64;
    reg_ejector(w);
    FedEj *p = producer(0, 1);
    for (auto &row : in) send(p, row);
    p->end_eject();
    const auto got = read_all(r, n);
    // Output order: by c0, then c1.
    std::vector<int> order(kRows);
    for (int i = 0; i < kRows; i++) order[static_cast<size_t>(i)] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return in[a][0] != in[b][0] ? in[a][0] < in[b][0] : in[a][1] < in[b][1]; });
    std::vector<std::vector<Key>> want;
    for (int i : order) {
      std::vector<Key> row{rn[static_cast<size_t>(i)]};
      row.insert(row.end(), in[i].end() - k.pass, in[i].end());
      want.push_back(row);
    }
    EXPECT_EQ(got, want);
    reset();
  }
}

// A ROWS frame whose offset is NULL stops the query with 1249.
TEST_F(EjWindowTest, NullOffsetRaises1249) {
  WindGrp g = group({}, 0, {});
  ZPVar null_val{};
  g.funcs[0].frame_flags = WF_ROWS | WF_BETWEEN | WF_START_PRECEDING | WF_END_CURRENT;
  g.funcs[0].start_bound = make_const_node(&mem_->head, &null_val, TID_I8);
  int number = 0;
  try {
    run({g}, {{1, 1}, {2, 2}});
  } catch (const ZPEx &e) {
    number = e.number;
  }
  EXPECT_EQ(number, 1249);
}

}  // namespace ej_order_test
