// WITH queries and their references over in-memory plans: one
// materialisation read by two references, in memory and from the spill file
// (refused from the first row, and after a quota of a few pool blocks); an
// empty item; the reference's filter (NULL rejects) and the current row it
// restores; a second execution; an error while materialising; the parallel
// prepare and clean and the reference's parallel run against the recording
// worker creator.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "executor/expr_build.h"
#include "executor/prun.h"
#include "executor/withqry.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "op_env.h"
#include "zp_raised.h"

namespace withqry_test {

using ej_mock::cell_i8;
using ej_mock::cell_null;
using ej_mock::cell_str;
using ej_mock::EjCall;
using ej_mock::EjRecorder;
using ej_mock::MemCell;
using ej_mock::MemRows;

using Cells = std::vector<std::vector<MemCell>>;
// A row as read back: each column NULL or its bytes.
using Out = std::vector<std::optional<std::string>>;

std::vector<Out> as_out(const Cells &rows) {
  std::vector<Out> v;
  for (const auto &r : rows) {
    Out o;
    for (const MemCell &c : r) o.push_back(c.null ? std::nullopt : std::optional<std::string>(c.bytes));
    v.push_back(o);
  }
  return v;
}

Out row_of(Scan *op, char *ws) {
  Out o;
  ZPVar *v = op_values(op, ws);
  for (int i = 0; i < op->target_num; i++)
    o.push_back(var_is_null(&v[i]) ? std::nullopt
                                   : std::optional<std::string>(std::string(var_data(&v[i]), v[i].len)));
  return o;
}

// An input that raises 245 when asked for row fail_at (0-based).
class FailingRows : public MemRows {
 public:
  FailingRows(int ncols, Cells rows, int at) : MemRows(ncols, std::move(rows)), fail_at(at) {}
  bool next(char *ws) override {
    if (nexts == fail_at) {
      nexts++;
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    return MemRows::next(ws);
  }
  int fail_at;
};

// An input whose parallel run adds one leaf worker to the ejector list.
class LeafRows : public MemRows {
 public:
  LeafRows() : MemRows(2, {}) { producers = 3; }
  int run(char *ws, uint64_t q, int n, PE *pes, uint32_t up, PE consumer, int32_t mode, int32_t kn, Eval **keys,
          XVector<EjeNode> &start, XVector<EjeNode> *result) override {
    start.add(EjeNode{4, 12, 0});
    return MemRows::run(ws, q, n, pes, up, consumer, mode, kn, keys, start, result);
  }
};

class WithQryTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    saved_once_ = max_sga_once;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    OpEnv::TearDown();
  }

  // A WITH item over child: a BIGINT column and a binary one.
  WithQry *item(MemRows *child) {
    Eval **t = evals({col(child, 0), col(child, 1, TID_BIN)});
    return make<WithQry>(mc(), 2, t, child, uint16_t{5});
  }
  // A reference reading both columns of the item as the current row's.
  WithRef *ref(WithQry *w, Eval *filter = nullptr) {
    Eval **t = evals({make_cursor_data(mc(), nullptr, 0, 0, TID_I8), make_cursor_data(mc(), nullptr, 0, 1, TID_BIN)});
    return make<WithRef>(mc(), 2, t, w, filter, uint16_t{6}, uint8_t{1});
  }
  MemRows *rows(Cells c) { return input_cells(2, std::move(c)); }
  // An input of a derived kind, owned here (deleted as what it is).
  template <class T, class... A>
  T *own(A &&...args) {
    auto p = std::make_shared<T>(std::forward<A>(args)...);
    owned_.push_back(p);
    return p.get();
  }

  int saved_once_ = 0;
  std::vector<std::shared_ptr<void>> owned_;
};

// Rows of 500 bytes enough to fill a quota of four blocks and go past it.
Cells wide_rows() {
  const int n = 4 * sga_buff_len / 500 + 40;
  Cells c;
  for (int i = 0; i < n; i++)
    c.push_back({i % 7 == 3 ? cell_null() : cell_i8(i), cell_str(std::string(480, static_cast<char>('a' + i % 26)))});
  return c;
}

// Two references of one execution, read alternately: the plan runs once and
// each reference returns every row in the plan's order, in memory and from
// the spill file. Short rows include the inline (8 bytes or fewer) records.
TEST_F(WithQryTest, TwoReferencesReadOneMaterialisation) {
  const Cells small = {{cell_i8(1), cell_str("x")},
                       {cell_null(), cell_null()},
                       {cell_i8(-5), cell_null()},
                       {cell_i8(3), cell_str(std::string(300, 'q'))}};
  const struct {
    const char *name;
    Cells input;
    int quota;  // -1: the default
    bool spilled;
  } cases[] = {
      {"in memory", small, -1, false},
      {"refused from the first row", small, 0, true},
      {"spilled after four blocks", wide_rows(), 4, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    max_sga_once = c.quota < 0 ? saved_once_ : c.quota;
    MemRows *child = rows(c.input);
    WithQry *w = item(child);
    WithRef *a = ref(w);
    WithRef *b = ref(w);
    char *ws = workspace();
    a->init(ws);
    b->init(ws);
    EXPECT_EQ(child->inits, 1);
    EXPECT_EQ(child->begins, 1);
    EXPECT_EQ(child->stops, 1);
    EXPECT_EQ(w->state(ws)->spilled, c.spilled ? 1 : 0);
    EXPECT_EQ(w->row_count(ws), static_cast<int64_t>(c.input.size()));
    ASSERT_TRUE(a->begin(ws));
    ASSERT_TRUE(b->begin(ws));
    std::vector<Out> got_a, got_b;
    bool more_a = true, more_b = true;
    while (more_a || more_b) {
      if (more_a) {
        more_a = a->next(ws);
        if (more_a) got_a.push_back(row_of(a, ws));
      }
      if (more_b) {
        more_b = b->next(ws);
        if (more_b) got_b.push_back(row_of(b, ws));
      }
    }
    EXPECT_EQ(got_a, as_out(c.input));
    EXPECT_EQ(got_b, as_out(c.input));
    EXPECT_FALSE(a->next(ws));
    // A new begin reads from the first row again.
    ASSERT_TRUE(a->begin(ws));
    ASSERT_TRUE(a->next(ws));
    EXPECT_EQ(row_of(a, ws), as_out(c.input).front());
    for (WithRef *r : {a, b}) {
      r->stop(ws);
      r->clean(ws);
    }
    w->clean(ws);
  }
}

// An item without rows: every reference's begin is false, whether the plan
// refuses at begin or delivers nothing; the item counts as prepared.
TEST_F(WithQryTest, EmptyItemBeginsFalse) {
  for (bool begin_false : {true, false}) {
    SCOPED_TRACE(begin_false ? "plan begin false" : "no rows");
    MemRows *child = rows({});
    child->begin_false = begin_false;
    WithQry *w = item(child);
    WithRef *a = ref(w);
    WithRef *b = ref(w);
    char *ws = workspace();
    a->init(ws);
    b->init(ws);
    EXPECT_EQ(child->begins, 1);
    EXPECT_EQ(child->stops, 1);
    EXPECT_EQ(w->state(ws)->prepared, 1);
    EXPECT_FALSE(a->begin(ws));
    EXPECT_FALSE(b->begin(ws));
    a->clean(ws);
    b->clean(ws);
    w->clean(ws);
  }
}

// The reference's filter: only TRUE passes (NULL and FALSE reject), and
// the thread's current row is the caller's again after every row and after
// a filter that raises.
TEST_F(WithQryTest, FilterAndCurrentRow) {
  const Cells input = {{cell_i8(1), cell_str("a")},
                       {cell_null(), cell_str("b")},
                       {cell_i8(3), cell_str("c")},
                       {cell_i8(2), cell_null()}};
  const auto x = [&] { return make_cursor_data(mc(), nullptr, 0, 0, TID_I8); };
  const struct {
    const char *name;
    std::function<Eval *()> filter;
    std::vector<int> want;  // rows of input
    int error;
  } cases[] = {
      {"x > 1 skips the NULL row", [&] { return cmp(">", x(), ci8(1)); }, {2, 3}, 0},
      {"x <> 3", [&] { return cmp("<>", x(), ci8(3)); }, {0, 3}, 0},
      {"constant TRUE", [&] { return cbool(1); }, {0, 1, 2, 3}, 0},
      {"constant NULL", [&] { return cbool(-1); }, {}, 0},
      {"constant FALSE", [&] { return cbool(0); }, {}, 0},
      {"raising filter", [&] { return cmp("/", ci8(1), x()); }, {}, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The raising filter divides 1 by x: row 0 gets x = 0 there.
    Cells data = input;
    if (c.error) data[0][0] = cell_i8(0);
    MemRows *child = rows(data);
    WithQry *w = item(child);
    WithRef *r = ref(w, c.filter());
    char *ws = workspace();
    r->init(ws);
    ASSERT_TRUE(r->begin(ws));
    static const char mine[] = "caller's row";
    cur_row().body = mine;
    if (c.error) {
      EXPECT_NE(zp_test::raised([&] { r->next(ws); }), 0);
      EXPECT_EQ(cur_row().body, mine);
    } else {
      std::vector<Out> got;
      while (r->next(ws)) {
        EXPECT_EQ(cur_row().body, mine);
        got.push_back(row_of(r, ws));
      }
      std::vector<Out> want;
      for (int i : c.want) want.push_back(as_out({data[static_cast<size_t>(i)]}).front());
      EXPECT_EQ(got, want);
    }
    cur_row().body = nullptr;
    r->clean(ws);
    w->clean(ws);
  }
}

// clean clears the prepared flag: the next execution in the same workspace
// runs the plan again and reads what it delivers now, also after a spill.
TEST_F(WithQryTest, SecondExecutionMaterialisesAgain) {
  for (int quota : {-1, 0}) {
    SCOPED_TRACE(quota < 0 ? "in memory" : "spilled");
    max_sga_once = quota < 0 ? saved_once_ : quota;
    MemRows *child = rows({{cell_i8(1), cell_str("one")}, {cell_i8(2), cell_str("two")}});
    WithQry *w = item(child);
    WithRef *r = ref(w);
    char *ws = workspace();
    EXPECT_EQ(drain(r, ws).size(), 2u);
    w->clean(ws);
    EXPECT_EQ(w->state(ws)->prepared, 0);
    EXPECT_EQ(w->row_count(ws), 0);
    child->data = {{cell_i8(7), cell_str("seven")}};
    r->init(ws);
    ASSERT_TRUE(r->begin(ws));
    ASSERT_TRUE(r->next(ws));
    EXPECT_EQ(row_of(r, ws), (Out{std::string(cell_i8(7).bytes), std::string("seven")}));
    EXPECT_FALSE(r->next(ws));
    EXPECT_EQ(child->begins, 2);
    r->clean(ws);
    w->clean(ws);
  }
}

// An error of the plan while materialising leaves the prepared flag clear;
// clean gives back the pool blocks, the rows and the spill file kept so
// far, and a new materialisation then reads every row.
TEST_F(WithQryTest, ErrorWhileMaterialising) {
  for (int quota : {-1, 0, 4}) {
    SCOPED_TRACE(quota);
    max_sga_once = quota < 0 ? saved_once_ : quota;
    const Cells data = quota == 4 ? wide_rows() : Cells{{cell_i8(1), cell_str("a")}, {cell_i8(2), cell_str("b")},
                                                        {cell_i8(3), cell_str("c")}};
    const int fail_at = static_cast<int>(data.size()) - 1;
    auto *child = own<FailingRows>(2, data, fail_at);
    WithQry *w = item(child);
    WithRef *r = ref(w);
    char *ws = workspace();
    int free_before = 0;
    get_sga_mem_info(nullptr, &free_before, nullptr, nullptr);
    EXPECT_EQ(zp_test::raised([&] { r->init(ws); }), ERR_NO_SUPPORT);
    WithQry::State *s = w->state(ws);
    EXPECT_EQ(s->prepared, 0);
    EXPECT_EQ(s->row_num, fail_at);
    EXPECT_EQ(s->spill != nullptr, quota >= 0);
    w->clean(ws);
    int free_after = 0;
    get_sga_mem_info(nullptr, &free_after, nullptr, nullptr);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(s->row_num, 0);
    EXPECT_EQ(s->rows.count, 0);
    EXPECT_EQ(s->spill, nullptr);
    EXPECT_EQ(s->spilled, 0);
    child->fail_at = -1;
    std::vector<Out> got;
    r->init(ws);
    if (r->begin(ws))
      while (r->next(ws)) got.push_back(row_of(r, ws));
    EXPECT_EQ(got, as_out(data));
    r->clean(ws);
    w->clean(ws);
  }
}

// The parallel prepare: the plan runs toward the item's step in turn, then
// the WITH-query workers are created with the plan's producer count, the
// collected workers started and the nodes asked to materialise. A failed
// call (level up to 3) cancels the collected workers and passes on; a
// graver error passes without cancelling. The parallel clean asks the
// nodes to drop their workers.
TEST_F(WithQryTest, ParallelPrepareAndClean) {
  PE pes[2] = {{1, 0}, {2, 1}};
  const struct {
    const char *name;
    const char *fail;
    bool grave;
    std::vector<std::string> calls;
    int error;
  } cases[] = {
      {"all calls succeed", "", false, {"rmc_cre_with_qry_ej", "fire_ejectors", "rmc_prepare_with_qry_ej"}, 0},
      {"creation fails", "rmc_cre_with_qry_ej", false, {"cancel_ejectors"}, ERR_NODE_FAILED},
      {"materialising fails", "rmc_prepare_with_qry_ej", false,
       {"rmc_cre_with_qry_ej", "fire_ejectors", "cancel_ejectors"}, ERR_NODE_FAILED},
      {"grave error is not cancelled", "rmc_prepare_with_qry_ej", true, {"rmc_cre_with_qry_ej", "fire_ejectors"},
       ERR_NODE_FAILED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *child = own<LeafRows>();
    WithQry *w = item(child);
    char *ws = workspace();
    EjRecorder rec;
    rec.fail_call = c.grave ? "" : c.fail;
    static const char *grave_call = nullptr;
    static EjCreateFn recorder = nullptr;
    grave_call = c.grave ? c.fail : nullptr;
    recorder = ej_create_fn;
    EjCreateFn grave_fn = [](const EjRequest &r) {
      if (grave_call && std::string(r.call) == grave_call) throw ZPEx2{{ZP_ABORT, ERR_NODE_FAILED}};
      recorder(r);
    };
    ej_create_fn = grave_fn;
    int level = 0;
    EXPECT_EQ(zp_test::raised([&] { w->prepare(ws, 77, 2, pes); }, &level), c.error);
    ej_create_fn = recorder;
    std::vector<std::string> names;
    for (const EjCall &k : rec.calls) names.push_back(k.call);
    EXPECT_EQ(names, c.calls);
    ASSERT_EQ(child->runs.size(), 1u);
    EXPECT_EQ(child->runs[0].parent_step, 5u);
    EXPECT_EQ(child->runs[0].mode, DIST_TURN);
    EXPECT_EQ(child->runs[0].consumer.node, 0);
    EXPECT_FALSE(child->runs[0].result_list);
    for (const EjCall &k : rec.calls) {
      if (k.call == "rmc_cre_with_qry_ej") {
        EXPECT_EQ(k.req.query_id, 77u);
        EXPECT_EQ(k.req.step, 5);
        ASSERT_EQ(k.pes.size(), 2u);
        EXPECT_EQ(k.pes[1].node, 2);
        EXPECT_EQ(k.num("target_num"), 2);
        EXPECT_EQ(k.ptr("targets"), w->targets);
        EXPECT_EQ(k.num("producers"), 3);
      } else if (k.call == "rmc_prepare_with_qry_ej") {
        EXPECT_EQ(k.req.step, 5);
        EXPECT_EQ(k.req.pe_num, 2);
      } else {  // starting and cancelling see the plan's one leaf worker
        EXPECT_EQ(k.req.pe_num, 1);
      }
    }
    if (c.error == 0) {
      EXPECT_EQ(level, 0);
    }
    EXPECT_EQ(w->state(ws)->prepared, 0);  // the serial state is not touched
    rec.calls.clear();
    w->clean(77, 2, pes);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rmc_clean_with_qry_ej");
    EXPECT_EQ(rec.calls[0].req.query_id, 77u);
    EXPECT_EQ(rec.calls[0].req.step, 5);
    EXPECT_EQ(rec.calls[0].pes.size(), 2u);
  }
}

// The reference's parallel run: one worker on every PE with its own step,
// the run arguments it was given, its targets and filter and the item's
// step; every worker in the start list, and one producer per PE, listed
// when a result list is given.
TEST_F(WithQryTest, ReferenceRun) {
  PE pes[3] = {{1, 0}, {2, 1}, {3, 2}};
  MemRows *child = rows({});
  WithQry *w = item(child);
  WithRef *r = ref(w, cbool(1));
  char *ws = workspace();
  Eval **keys = evals({ci8(1)});
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed);
    EjRecorder rec;
    XVector<EjeNode> start, result;
    EXPECT_EQ(r->run(ws, 88, 3, pes, 40, PE{2, 1}, DIST_KEY_HASH, 1, keys, start, listed ? &result : nullptr), 3);
    ASSERT_EQ(rec.calls.size(), 1u);
    const EjCall &k = rec.calls[0];
    EXPECT_EQ(k.call, "rmc_cre_with_ref_ej");
    EXPECT_EQ(k.req.query_id, 88u);
    EXPECT_EQ(k.req.step, 6);
    EXPECT_EQ(k.req.parent_step, 40);
    EXPECT_EQ(k.req.second_step, 1);
    EXPECT_EQ(k.req.mode, DIST_KEY_HASH);
    EXPECT_EQ(k.req.consumer.node, 2);
    EXPECT_EQ(k.req.key_num, 1);
    EXPECT_EQ(k.req.keys, keys);
    EXPECT_EQ(k.pes.size(), 3u);
    EXPECT_EQ(k.num("target_num"), 2);
    EXPECT_EQ(k.ptr("targets"), r->targets);
    EXPECT_EQ(k.ptr("filter"), r->filter);
    EXPECT_EQ(k.num("with_step"), 5);
    // No input starts the workers: the collector does, with the leaves.
    EXPECT_EQ(start.count, 3);
    for (int i = 0; i < start.count; i++) EXPECT_EQ(start[i].slot, pes[i].slot);
    EXPECT_EQ(result.count, listed ? 3 : 0);
    for (int i = 0; i < result.count; i++) {
      EXPECT_EQ(result[i].node, pes[i].node);
      EXPECT_EQ(result[i].step, 6);
      EXPECT_EQ(result[i].slot, pes[i].slot);
    }
    EXPECT_EQ(child->inits, 0);  // nothing is materialised here
    result.clear();
  }
}

}  // namespace withqry_test
