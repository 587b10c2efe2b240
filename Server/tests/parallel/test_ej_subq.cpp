// The sub-query and WITH workers over hand-fed input pipes: the ROWNUM stop
// of a sub-query worker (it ends before its producer does), filters with
// and without a stop, a chained worker behind two head workers (their rows,
// and a head's error reaching the consumer), a WITH worker in memory and
// spilled read by two reference workers at the same time (every row, in
// arrival order, each), a reference without its WITH worker (245), and two
// WITH workers prepared together from one producer dealing rows to both in
// turn under a small credit window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "executor/expr_build.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_subq.h"
#include "parallel/ejector.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "ej_test_env.h"

namespace subq_test {

void ej_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (my_node_id == 0) my_node_id = 1;
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 4;
    init_task_pool();
    install_ejector_calls();
    ej_rownum_fn = ej_worker_rownum;
  });
}

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

// A worker that sends rows (tag 1 .. n, pad) from its task and fails at
// row fail_at (0: never).
class RowsEj : public DataEj {
 public:
  RowsEj(const EjCommon &c, int count, int fail) : DataEj(c), n(count), fail_at(fail) {}
  void execute(char *ws) override;
  int n, fail_at;
};

class Cols : public Scan {
 public:
  explicit Cols(int n) : Scan(997, static_cast<int32_t>(sizeof(OpState))) {
    target_num = n;
    input_no = 1;
  }
};

// The SRow of (tag, pad).
struct Img {
  ZPVar cell{};
  const SRow *row = nullptr;
  Img(int64_t tag, const std::string &pad) {
    ZPVar v[2] = {};
    v[0].flags = VAR_NOTNULL;
    v[0].len = 8;
    v[0].val.i8 = tag;
    v[1].flags = VAR_NOTNULL | VAR_BYPTR;
    v[1].len = static_cast<uint32_t>(pad.size());
    v[1].val.ptr = const_cast<char *>(pad.data());
    row = make_srow(v, 2, &cell);
  }
  ~Img() { var_free(&cell); }
  int len() const { return static_cast<int>(cell.len); }
};

void RowsEj::execute(char *ws) {
  for (int i = 1; i <= n; i++) {
    Img img(i, "p");
    eject_srow(ws, img.row, img.len());
    if (i == fail_at) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  }
  end_eject();
}

int64_t col_i(const SRow *r, int j) {
  int len = 0;
  const char *d = srow_col_if_set(r, j, &len);
  if (d == nullptr) return -999;
  if (len == 4) {
    int32_t v;
    std::memcpy(&v, d, 4);
    return v;
  }
  int64_t v;
  std::memcpy(&v, d, 8);
  return v;
}

class SubqEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
    m_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    in_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols(2);
    sub_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols(2);
    saved_window_ = eje_wind_num;
  }
  void TearDown() override {
    eje_wind_num = saved_window_;
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    destroy_mem_ctx(&m_->head);
    OpEnv::TearDown();
  }
  MemCtx *mm() { return &m_->head; }
  Eval *c8(int64_t x) {
    ZPVar v{};
    v.val.i8 = x;
    v.len = 8;
    v.flags = VAR_NOTNULL;
    return make_const_node(mm(), &v, TID_I8);
  }
  Eval *c4(int32_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 4);
    v.len = 4;
    v.flags = VAR_NOTNULL;
    return make_const_node(mm(), &v, TID_I4);
  }
  Eval *op(const char *name, Eval *l, Eval *r, TypeID t) {
    Operator *o = get_operator(name, sys_dtypes[t], sys_dtypes[t]);
    EXPECT_NE(o, nullptr) << name;
    Eval *e = make_oper_node(mm(), o, l, r, nullptr);
    e->type = TID_BOOL;
    return e;
  }
  Eval *rownum() {
    Eval *e = make_rownum_node(mm(), sub_);
    e->type = TID_I4;
    return e;
  }
  Eval *rownum_le(int n) { return op("<=", rownum(), c4(n), TID_I4); }
  Eval *and_of(Eval *a, Eval *b) { return make_bool_and(mm(), a, b); }
  Eval *field(int c) {
    auto *f = static_cast<EvFieldVal *>(mc_alloc0(mm(), sizeof(EvFieldVal)));
    f->tag = T_EvFieldVal;
    f->type = TID_I8;
    f->col_no = c;
    return reinterpret_cast<Eval *>(f);
  }
  EjResult *result(uint64_t qid, uint16_t step, int producers) {
    EjResult *r = new_ejector<EjResult>(qid, step);
    r->started = 1;
    r->in_pipes[0].producers_left = producers;
    reg_ejector(r);
    return r;
  }
  static void drop(DataEj *e) {
    unreg_ejector(e);
    delete_ejector(e);
  }
  // Every row of the result: each column as an integer, joined by commas.
  static std::vector<std::string> read_all(EjResult *r, int cols) {
    std::vector<std::string> got;
    for (const SRow *s; (s = r->get_srow(1)) != nullptr;) {
      std::string t;
      for (int j = 0; j < cols; j++) t += (j ? "," : "") + std::to_string(col_i(s, j));
      got.push_back(t);
    }
    return got;
  }

  int base_ = 0;
  LinkMem *m_ = nullptr;
  Cols *in_ = nullptr, *sub_ = nullptr;
  int saved_window_ = 0;
};

// One standalone worker: output (ROWNUM, tag) over input rows tag 1 .. 3000.
// When the case stops, the producer does not end its input until the result
// has ended (or 10 s pass): a worker that stops early ends first.
TEST_F(SubqEjTest, RownumStopEndsTheWorkerBeforeItsProducer) {
  struct Case {
    const char *name;
    int kind;  // 0: ROWNUM <= 3 and stop; 1: tag > 4, no stop; 2: ROWNUM <= 3 AND tag > 4 and stop
    std::vector<std::string> want;
    bool stops;
  };
  std::vector<std::string> tail;
  for (int t = 5; t <= 3000; t++) tail.push_back(std::to_string(t - 4) + "," + std::to_string(t));
  const Case cases[] = {
      {"rownum", 0, {"1,1", "2,2", "3,3"}, true},
      {"filter without stop", 1, tail, false},
      {"rownum and filter", 2, {"1,5", "2,6", "3,7"}, true},
  };
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    const uint64_t qid = next_qid.fetch_add(1);
    PE one{node, 0};
    Eval *outs[2] = {rownum(), make_scan_data(mm(), in_, 0, TID_I8)};
    Eval *tag_gt4 = op(">", make_scan_data(mm(), sub_, 1, TID_I8), c8(4), TID_I8);
    Eval *filter = cs.kind == 0 ? rownum_le(3) : cs.kind == 1 ? tag_gt4 : and_of(rownum_le(3), tag_gt4);
    Eval *stop = cs.kind == 1 ? nullptr : rownum_le(3);
    EjResult *r = result(qid, 3, 1);
    EjCommon c{qid, 2, 3, 0, 1, 6, 0, 1, &one, one, 0, nullptr, 2, outs, filter};
    auto *sq = new_ejector<SubQryEj>(c, stop, 1, false);
    sq->ws_size = 1024;
    reg_ejector(sq);
    EjCommon fc{qid, 1, 2, 100, 1, 6, 0, 1, &one, one, 0, nullptr, 0, nullptr, nullptr};
    auto *feed = new_ejector<FeedEj>(fc);
    reg_ejector(feed);
    std::atomic<bool> result_ended{false}, producer_ended{false};
    std::thread feeder([&] {
      for (int t = 1; t <= 3000; t++) {
        Img img(t, std::string(40, 'x'));
        feed->eject_data(0, img.row, img.len());
      }
      if (cs.stops)
        for (int i = 0; i < 1000 && !result_ended.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      producer_ended = true;
      feed->end_eject();
    });
    std::vector<std::string> got;
    try {
      got = read_all(r, 2);
    } catch (...) {
      feeder.join();
      throw;
    }
    const bool first = !producer_ended.load();
    result_ended = true;
    feeder.join();
    EXPECT_EQ(got, cs.want);
    EXPECT_EQ(r->stop_early != 0, cs.stops);
    if (cs.stops) {
      EXPECT_TRUE(first) << "the worker read on past its stop";
    }
    EXPECT_TRUE(eventually([&] { return get_data_ej(qid, 2, 0) == nullptr; }, 10000));
    drop(feed);
    drop(r);
  }
}

// Two heads (tags 1 .. 100 each) with a chained worker each keeping tag > 90
// as (tag, tag * 1): 20 rows, and the chained workers go with their heads.
// A head failing at its 50th row: the consumer gets its error.
TEST_F(SubqEjTest, ChainedWorkersSendTheirHeadsRowsAndErrors) {
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  for (int fail : {0, 50}) {
    SCOPED_TRACE(fail);
    const uint64_t qid = next_qid.fetch_add(1);
    PE col{node, 0};
    PE two[2] = {{node, 0}, {node, 1}};
    EjResult *r = result(qid, 3, 2);
    Eval *outs[2] = {make_scan_data(mm(), in_, 0, TID_I8), make_scan_data(mm(), in_, 0, TID_I8)};
    Eval *filter = op(">", make_scan_data(mm(), sub_, 0, TID_I8), c8(90), TID_I8);
    for (uint8_t w = 0; w < 2; w++) {
      EjCommon hc{qid, 1, 2, w, 1, 6, 0, 2, two, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr};
      auto *head = new_ejector<RowsEj>(hc, 100, w == 1 ? fail : 0);
      head->ws_size = 1024;
      EjCommon cc{qid, 2, 3, w, 1, 6, 0, 1, &col, col, 0, nullptr, 2, outs, filter};
      auto *ch = new_ejector<SubQryEj>(cc, nullptr, 0, true);
      EXPECT_EQ(ch->tag, TAG_SUBQRY_CHAINED_EJ);
      EXPECT_TRUE(ch->started);
      reg_ejector(ch);
      head->chain_next = ch;
      reg_ejector(head);
    }
    for (uint8_t w = 0; w < 2; w++) on_fire_ejector(qid, 1, w);
    if (fail == 0) {
      std::vector<std::string> got = read_all(r, 2);
      std::sort(got.begin(), got.end());
      std::vector<std::string> want;
      for (int k = 0; k < 2; k++)
        for (int t = 91; t <= 100; t++) want.push_back(std::to_string(t) + "," + std::to_string(t));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    } else {
      int number = 0;
      try {
        read_all(r, 2);
      } catch (ZPEx &e) {
        number = e.number;
      }
      EXPECT_EQ(number, ERR_MEM_ALLOC);
    }
    EXPECT_TRUE(eventually([&] { return get_data_ej(qid, 2, 0) == nullptr && get_data_ej(qid, 2, 1) == nullptr; },
                           10000))
        << "a chained worker outlived its head";
    drop(r);
  }
}

class WithEjTest : public SubqEjTest {
 protected:
  // A WITH worker of targets (tag, pad) at step 5, slot 0, fed rows 0 .. n - 1
  // with the given pad and prepared.
  WithQryEj *with_of(uint64_t qid, int n, const std::string &pad) {
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    PE one{node, 0};
    Eval *tg[2] = {make_scan_data(mm(), in_, 0, TID_I8), make_scan_data(mm(), in_, 1, TID_CHAR)};
    EjCommon c{qid, 5, 0, 0, 0, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr, 2, tg, nullptr};
    auto *w = new_ejector<WithQryEj>(c, 1);
    w->ws_size = 1024;
    reg_ejector(w);
    EjCommon fc{qid, 4, 5, 100, 1, 6, 0, 1, &one, one, 0, nullptr, 0, nullptr, nullptr};
    auto *feed = new_ejector<FeedEj>(fc);
    reg_ejector(feed);
    std::thread feeder([&] {
      for (int t = 0; t < n; t++) {
        Img img(t, pad);
        feed->eject_data(0, img.row, img.len());
      }
      feed->end_eject();
    });
    try {
      w->prepare();
    } catch (...) {
      feeder.join();
      drop(feed);
      throw;
    }
    feeder.join();
    drop(feed);
    return w;
  }
  // Two reference workers (steps 6 and 7, slot 0) over the WITH worker at
  // step 5, each keeping tag % 3 = 0 as (tag), read at the same time.
  // The error a reader's result raised is kept in *err (0: none).
  std::vector<std::vector<std::string>> two_readers(uint64_t qid, int *err = nullptr) {
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    PE one{node, 0};
    EjResult *rs[2];
    Eval *outs[1] = {field(0)};
    Operator *mod = get_operator("%", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(mod, nullptr);
    Eval *m = make_oper_node(mm(), mod, field(0), c8(3), nullptr);
    m->type = TID_I8;
    Eval *filter = op("=", m, c8(0), TID_I8);
    for (int i = 0; i < 2; i++) {
      rs[i] = result(qid, static_cast<uint16_t>(10 + i), 1);
      EjCommon c{qid, static_cast<uint16_t>(6 + i), static_cast<uint16_t>(10 + i), 0, 1, 6, 0, 1, &one, one, 0,
                 nullptr, 1, outs, filter};
      auto *ref = new_ejector<WithRefEj>(c, 5);
      ref->ws_size = 1024;
      reg_ejector(ref);
    }
    for (int i = 0; i < 2; i++) on_fire_ejector(qid, static_cast<uint16_t>(6 + i), 0);
    std::vector<std::vector<std::string>> got(2);
    int number = 0;
    for (int i = 0; i < 2; i++) {
      try {
        got[i] = read_all(rs[i], 1);
      } catch (ZPEx &e) {
        number = e.number;
      }
    }
    for (EjResult *r : rs) drop(r);
    if (err != nullptr) *err = number;
    EXPECT_TRUE(err != nullptr || number == 0) << number;
    return got;
  }
};

class WithEjSpillTest : public WithEjTest {
 protected:
  WithEjSpillTest() { hash_mib_ = 1; }
};

std::vector<std::string> thirds(int n) {
  std::vector<std::string> v;
  for (int t = 0; t < n; t += 3) v.push_back(std::to_string(t));
  return v;
}

TEST_F(WithEjTest, ReadersSeeEveryRowInOrder) {
  for (int n : {0, 1, 2000}) {
    SCOPED_TRACE(n);
    const uint64_t qid = next_qid.fetch_add(1);
    WithQryEj *w = with_of(qid, n, "in memory");
    EXPECT_TRUE(w->prepared);
    EXPECT_FALSE(w->spilled);
    EXPECT_EQ(w->total, static_cast<uint64_t>(n));
    const auto got = two_readers(qid);
    EXPECT_EQ(got[0], thirds(n));
    EXPECT_EQ(got[1], thirds(n));
    drop(w);
  }
}

TEST_F(WithEjSpillTest, SpilledRowsReachTwoConcurrentReadersInOrder) {
  const int n = 12000;
  const uint64_t qid = next_qid.fetch_add(1);
  WithQryEj *w = with_of(qid, n, std::string(200, 's'));
  EXPECT_TRUE(w->spilled);
  EXPECT_EQ(w->rows.count, 0);
  EXPECT_EQ(w->total, static_cast<uint64_t>(n));
  // The spill file is the worker's: this thread's request-end clean-up
  // leaves it alone.
  run_cleanups(curr_thd());
  ASSERT_NE(w->spill, nullptr);
  const auto got = two_readers(qid);
  EXPECT_EQ(got[0], thirds(n));
  EXPECT_EQ(got[1], thirds(n));
  // Direct reads: the cursor of each record, the end after the last.
  ZPVar buf{};
  int64_t cur = -1;
  int count = 0;
  for (const SRow *s; (s = w->next_row(buf, cur)) != nullptr; count++) ASSERT_EQ(col_i(s, 0), count);
  EXPECT_EQ(count, n);
  EXPECT_EQ(w->next_row(buf, cur), nullptr);
  var_free(&buf);
  drop(w);
}

TEST_F(WithEjTest, ReferenceWithoutItsWithWorkerRaises245) {
  const uint64_t qid = next_qid.fetch_add(1);
  int number = 0;
  two_readers(qid, &number);
  EXPECT_EQ(number, ERR_NO_SUPPORT);
  EXPECT_TRUE(eventually([&] { return get_data_ej(qid, 7, 0) == nullptr; }, 10000));
}

// One producer deals rows to two WITH workers in turn under a window of 2
// buffers: prepared one after the other they would wait on each other.
TEST_F(WithEjTest, WorkersPreparedTogetherTakeADealtInput) {
  eje_wind_num = 2;
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  const uint64_t qid = next_qid.fetch_add(1);
  PE two[2] = {{node, 0}, {node, 1}};
  Eval *tg[2] = {make_scan_data(mm(), in_, 0, TID_I8), make_scan_data(mm(), in_, 1, TID_CHAR)};
  WithQryEj *ws[2];
  for (uint8_t i = 0; i < 2; i++) {
    EjCommon c{qid, 5, 0, i, 0, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr, 2, tg, nullptr};
    ws[i] = new_ejector<WithQryEj>(c, 1);
    ws[i]->ws_size = 1024;
    reg_ejector(ws[i]);
  }
  EjCommon fc{qid, 4, 5, 100, 1, 5, 0, 2, two, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr};
  auto *feed = new_ejector<FeedEj>(fc);
  reg_ejector(feed);
  const int n = 20000;
  std::thread feeder([&] {
    for (int t = 0; t < n; t++) {
      Img img(t, std::string(30, 'd'));
      feed->eject_srow(nullptr, img.row, img.len());
    }
    feed->end_eject();
  });
  try {
    ej_prepare_with(qid, 5, 2, two);
  } catch (...) {
    feeder.join();
    throw;
  }
  feeder.join();
  EXPECT_TRUE(ws[0]->prepared && ws[1]->prepared);
  EXPECT_EQ(ws[0]->total + ws[1]->total, static_cast<uint64_t>(n));
  EXPECT_EQ(ws[0]->total, static_cast<uint64_t>(n / 2));
  drop(feed);
  for (WithQryEj *w : ws) drop(w);
}

}  // namespace subq_test
