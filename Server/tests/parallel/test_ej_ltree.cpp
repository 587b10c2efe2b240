// The hierarchical query worker over hand-fed input pipes, CONNECT BY
// PRIOR id = pid: a row under two roots is in both trees, each time with
// its own level and parent; a row reached twice within one tree (two
// parents, or an ancestor) is a loop (1152) or, with NOCYCLE, the cycle
// flag of its second parent; a chain of depth 1024 passes and 1025 raises
// 1153; without START WITH every row roots a tree; the output filters drop
// rows but keep their subtrees; a 10,000-row forest from two producers
// equals a depth-first walk computed here; a cancel ends a long build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "executor/expr_build.h"
#include "executor/leveltree.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "parallel/ej_ltree.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"

namespace par_test {
void env_once();
}  // namespace par_test

namespace ej_ltree_test {

using Key = std::optional<int64_t>;

class FedEj : public DataEj {
 public:
  explicit FedEj(const EjCommon &c) : DataEj(c) {}
};

class ColScan : public Scan {
 public:
  ColScan() : Scan(996, static_cast<int32_t>(sizeof(OpState))) {}
};

PE me() { return PE{static_cast<uint16_t>(my_node_id), 0}; }

EjCommon block(uint64_t qid, uint16_t step, uint16_t aim, int n, Eval **exprs, Eval *filter, uint8_t lpu) {
  return EjCommon{qid, step, aim, lpu, 1, 6, 0, 0, nullptr, me(), 0, nullptr, n, exprs, filter};
}

// An input row: id, parent id (NULL for none), START WITH flag, tag.
struct In {
  Key id, pid;
  int64_t root;
  int64_t tag;
};

void send(DataEj *p, const In &r) {
  const Key vals[4] = {r.id, r.pid, r.root, r.tag};
  ZPVar cells[4] = {};
  for (int i = 0; i < 4; i++)
    if (vals[i]) {
      cells[i].flags = VAR_NOTNULL;
      cells[i].len = 8;
      cells[i].val.i8 = *vals[i];
    }
  ZPVar out{};
  const SRow *row = make_srow(cells, 4, &out);
  p->eject_srow(nullptr, row, static_cast<int>(out.len));
  var_free(&out);
}

Key col(const SRow *r, int i) {
  int len = 0;
  const char *d = srow_col_if_set(r, i, &len);
  if (d == nullptr) return std::nullopt;
  if (len == 4) {
    int32_t v = 0;
    std::memcpy(&v, d, 4);
    return v;
  }
  int64_t v = 0;
  std::memcpy(&v, d, 8);
  return v;
}

// An output row: tag, LEVEL, CONNECT_BY_ISCYCLE, CONNECT_BY_ISLEAF, the
// parent's tag ("-" at a root).
std::string show(const SRow *s) {
  auto k = [](Key v) { return v ? std::to_string(*v) : std::string("-"); };
  return k(col(s, 0)) + "/" + k(col(s, 1)) + "/" + k(col(s, 2)) + "/" + k(col(s, 3)) + "/" + k(col(s, 4));
}

struct Opts {
  bool start_with = true;
  bool nocycle = false;
  int drop_level = 0;  // the first output filter: LEVEL <> drop_level
  int producers = 1;
  // CONNECT BY PRIOR tag = pid instead, false for every pair here: each
  // parent tries every row.
  bool tag_cond = false;
  // Cancel the worker once the rows are sent, and read nothing.
  bool cancel = false;
};

class EjLtreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    par_test::env_once();
    base_ = ej_registered_count();
    mem_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    scan_ = new (mc_alloc0(&mem_->head, sizeof(ColScan))) ColScan();
    scan_->target_num = 4;
    scan_->input_no = 1;
  }
  void TearDown() override { destroy_mem_ctx(&mem_->head); }

  MemCtx *m() { return &mem_->head; }
  Eval *i8_const(int64_t x) {
    ZPVar v{};
    v.flags = VAR_NOTNULL;
    v.len = 8;
    v.val.i8 = x;
    return make_const_node(m(), &v, TID_I8);
  }
  Eval *op(const char *sym, Eval *a, Eval *b, TypeID ta, TypeID tb) {
    Eval *e = make_oper_node(m(), get_operator(sym, sys_dtypes[ta], sys_dtypes[tb]), a, b, nullptr);
    e->type = TID_BOOL;
    return e;
  }

  // Runs the worker over rows dealt round-robin to the producers; the
  // output rows in order, or the error number raised to the reader.
  std::vector<std::string> run(const std::vector<In> &rows, const Opts &o, int *error = nullptr) {
    const uint64_t qid = next_qid_++;
    // Tree row: 6 id, 7 pid, 8 tag.
    Eval *cols[3] = {make_scan_data(m(), scan_, 0, TID_I8), make_scan_data(m(), scan_, 1, TID_I8),
                     make_scan_data(m(), scan_, 3, TID_I8)};
    Eval *pk[1] = {make_prior_col(m(), 6, TID_I8)};
    Eval *ck[1] = {make_ltree_col(m(), 7, TID_I8)};
    Eval *conn = op("=", make_prior_col(m(), o.tag_cond ? 8 : 6, TID_I8), make_ltree_col(m(), 7, TID_I8), TID_I8,
                    TID_I8);
    Eval *start =
        o.start_with ? op("=", make_scan_data(m(), scan_, 2, TID_I8), i8_const(1), TID_I8, TID_I8) : nullptr;
    Eval *outs[5] = {make_ltree_col(m(), 8, TID_I8), make_ltree_col(m(), 1, TID_I4), make_ltree_col(m(), 2, TID_I4),
                     make_ltree_col(m(), 3, TID_I4), make_prior_col(m(), 8, TID_I8)};
    Eval *filter = nullptr;
    if (o.drop_level > 0) {
      ZPVar v{};
      v.flags = VAR_NOTNULL;
      v.len = 4;
      const int32_t lv = o.drop_level;
      std::memcpy(v.val.bytes, &lv, 4);
      filter = op("<>", make_ltree_col(m(), 1, TID_I4), make_const_node(m(), &v, TID_I4), TID_I4, TID_I4);
    }
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = 1;
    reg_ejector(r);
    auto *lt = new_ejector<LevelTreeEj>(block(qid, 2, 3, 5, outs, filter, 0), 3, cols, 1, pk, ck, conn, start,
                                        nullptr, o.nocycle, o.producers);
    lt->ws_size = 64;
    reg_ejector(lt);
    if (o.producers == 0) on_fire_ejector(qid, 2, 0);
    std::vector<FedEj *> feeds;
    for (int i = 0; i < o.producers; i++) {
      feeds.push_back(new_ejector<FedEj>(block(qid, 1, 2, 0, nullptr, nullptr, static_cast<uint8_t>(10 + i))));
      reg_ejector(feeds.back());
    }
    for (size_t i = 0; i < rows.size(); i++) send(feeds[i % feeds.size()], rows[i]);
    for (FedEj *f : feeds) f->end_eject();
    std::vector<std::string> got;
    int number = 0;
    if (o.cancel) {
      // As a cancel does: error 11 recorded, the task ends at its next
      // check and sends no rows and no error.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Minutes of work are left: the worker is still there.
      EXPECT_NE(get_data_ej(qid, 2, 0), nullptr);
      {
        std::lock_guard<std::mutex> g(ej_stripe(lt->stripe));
        lt->abort(11);
      }
      EXPECT_TRUE(eventually([&] { return get_data_ej(qid, 2, 0) == nullptr; }, 10000)) << "the worker ran on";
    } else {
      try {
        for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(show(s));
      } catch (const ZPEx &e) {
        number = e.number;
      }
    }
    for (FedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    unreg_ejector(r);
    delete_ejector(r);
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    if (error != nullptr)
      *error = number;
    else
      EXPECT_EQ(number, 0);
    return got;
  }

  static inline uint64_t next_qid_ = 90000;
  int base_ = 0;
  LinkMem *mem_ = nullptr;
  ColScan *scan_ = nullptr;
};

// Cases over small fixtures, each row tag/LEVEL/ISCYCLE/ISLEAF/parent tag.
// Siblings come latest-arrived first.
TEST_F(EjLtreeTest, TreesLoopsAndFilters) {
  const std::vector<In> two_roots = {{1, {}, 1, 10}, {2, 1, 1, 20}, {3, 2, 0, 30}, {4, 1, 0, 40}};
  // Rows 20 and 21 both have id 2: row 90 (pid 2) has two parents under root 10.
  const std::vector<In> two_parents = {{1, {}, 1, 10}, {2, 1, 0, 20}, {2, 1, 0, 21}, {9, 2, 0, 90}};
  // 10 -> 20 -> 10: the root is its own grandchild.
  const std::vector<In> loop = {{1, 2, 1, 10}, {2, 1, 0, 20}};
  const std::vector<In> self = {{1, 1, 1, 10}};
  struct Case {
    const char *name;
    const std::vector<In> *rows;
    Opts o;
    int error;
    std::vector<std::string> want;
  };
  const std::vector<In> chain3 = {{1, {}, 0, 10}, {2, 1, 0, 20}, {3, 2, 0, 30}};
  const std::vector<In> none;
  const Case cases[] = {
      {"a row under two roots is in both trees",
       &two_roots,
       {},
       0,
       {"10/1/0/0/-", "40/2/0/1/10", "20/2/0/0/10", "30/3/0/1/20", "20/1/0/0/-", "30/2/0/1/20"}},
      {"two parents in one tree are a loop", &two_parents, {}, ERR_LTREE_CYCLE, {}},
      {"NOCYCLE: the second parent gets the cycle flag, the row is not repeated",
       &two_parents,
       {true, true},
       0,
       {"10/1/0/0/-", "21/2/0/0/10", "90/3/0/1/21", "20/2/1/1/10"}},
      {"an ancestor reached again is a loop", &loop, {}, ERR_LTREE_CYCLE, {}},
      {"NOCYCLE over an ancestor", &loop, {true, true}, 0, {"10/1/0/0/-", "20/2/1/1/10"}},
      {"a root that is its own child is a loop at level 2", &self, {}, ERR_LTREE_CYCLE, {}},
      {"NOCYCLE over a self loop", &self, {true, true}, 0, {"10/1/1/1/-"}},
      {"without START WITH every row roots a tree",
       &chain3,
       {false},
       0,
       {"10/1/0/0/-", "20/2/0/0/10", "30/3/0/1/20", "20/1/0/0/-", "30/2/0/1/20", "30/1/0/1/-"}},
      {"the filter drops level 2, not the rows below",
       &two_roots,
       {true, false, 2},
       0,
       {"10/1/0/0/-", "30/3/0/1/20", "20/1/0/0/-"}},
      {"no input sends nothing", &none, {}, 0, {}},
      {"no producer sends nothing", &none, {true, false, 0, 0}, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    const std::vector<std::string> got = run(*c.rows, c.o, &error);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// A chain of n rows below one root: LEVEL reaches n.
std::vector<In> chain(int n) {
  std::vector<In> rows;
  for (int i = 1; i <= n; i++) rows.push_back({i, i == 1 ? Key{} : Key{i - 1}, i == 1 ? 1 : 0, i});
  return rows;
}

TEST_F(EjLtreeTest, DepthLimit) {
  const std::vector<std::string> got = run(chain(LTREE_MAX_LEVEL), {});
  ASSERT_EQ(got.size(), static_cast<size_t>(LTREE_MAX_LEVEL));
  EXPECT_EQ(got.back(), "1024/1024/0/1/1023");
  int error = 0;
  run(chain(LTREE_MAX_LEVEL + 1), {}, &error);
  EXPECT_EQ(error, ERR_LTREE_DEPTH);
}

// 10,000 rows in a random forest (each row's parent an earlier row, or a
// root), sent by two producers in turn: the trees equal a depth-first
// walk with each row's children latest-arrived first, roots in arrival
// order.
TEST_F(EjLtreeTest, ForestFromTwoProducers) {
  std::mt19937 rng(146);
  const int n = 10000;
  std::vector<In> rows;
  std::vector<std::vector<int>> kids(n + 1);
  for (int i = 1; i <= n; i++) {
    const bool root = i <= 3 || rng() % 50 == 0;
    const int parent = root ? 0 : 1 + static_cast<int>(rng() % static_cast<unsigned>(i - 1));
    rows.push_back({i, root ? Key{} : Key{parent}, root ? 1 : 0, i});
    if (!root) kids[parent].push_back(i);
  }
  // Arrival order: the two producers' rows interleave in their own orders,
  // so the order among siblings is the order the worker received them in.
  // With one producer it is the sending order: check that first.
  std::vector<std::string> want;
  std::function<void(int, int, int)> walk = [&](int id, int level, int parent) {
    const bool leaf = kids[id].empty();
    want.push_back(std::to_string(id) + "/" + std::to_string(level) + "/0/" + (leaf ? "1" : "0") + "/" +
                   (parent ? std::to_string(parent) : std::string("-")));
    for (auto it = kids[id].rbegin(); it != kids[id].rend(); ++it) walk(*it, level + 1, id);
  };
  for (const In &r : rows)
    if (r.root) walk(static_cast<int>(*r.id), 1, 0);
  EXPECT_EQ(run(rows, {}), want);
  Opts two;
  two.producers = 2;
  std::vector<std::string> got = run(rows, two);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A build that would run for minutes (60,000 roots, each trying all 60,000
// rows of one hash) ends soon after a cancel.
TEST_F(EjLtreeTest, CancelStopsTheBuild) {
  std::vector<In> rows;
  for (int i = 1; i <= 60000; i++) rows.push_back({0, 0, 1, i});
  Opts o;
  o.tag_cond = true;
  o.cancel = true;
  run(rows, o);
}

}  // namespace ej_ltree_test
