// The index-join and index sub-link workers over real heap and index
// stores, their producer rows fed by hand. The join: both types under three
// post-join filters on two workers against a nested loop over the same rows
// (duplicate and NULL keys, keys no index row has), the batches of 10,000
// driving rows, an empty driving input, and the types and shapes the
// creation call refuses. The sub-link: every kind and operator in both
// directions on two workers against the serial operator over the same rows
// (its 960 included), and a main row the keys of two batches reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../executor/idx_env.h"
#include "executor/idx_ej_iface.h"
#include "executor/idxlink.h"
#include "executor/subqry.h"
#include "executor/sublk.h"
#include "executor/jtype.h"
#include "frame/node_id.h"
#include "parallel/ej_idxjoin.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "ej_test_env.h"

namespace par_test {
// The task pool and type tables, set up once for the parallel tests
// (test_ejector.cpp).
void env_once();
}  // namespace par_test

namespace idxjoin_ej_test {

using idxscan_test::C_ID;
using idxscan_test::C_V;
using idxscan_test::C_W;
using idxscan_test::Scope;

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

// The driving input's columns: key, row number; its rows arrive on input 2.
class Drive : public Scan {
 public:
  Drive() : Scan(996, static_cast<int32_t>(sizeof(OpState))) {
    target_num = 2;
    input_no = 2;
  }
};

using Key = std::optional<int64_t>;

std::string show(const SRow *r, int j) {
  int len = 0;
  const char *d = srow_col_if_set(r, j, &len);
  if (d == nullptr) return "N";
  int64_t v;
  std::memcpy(&v, d, 8);
  return std::to_string(v);
}

// Post-join filters of the cases: none, "index row's W = 0" (NULL on a
// NULL-extended row), "index row's ID IS NULL" (only NULL-extended rows).
enum Filt { F_NONE, F_W_ZERO, F_ID_NULL };

class IdxJoinEjTest : public idxscan_test::IdxEnv {
 protected:
  void SetUp() override {
    IdxEnv::SetUp();
    if (HasFatalFailure()) return;
    par_test::env_once();
    base_ = ej_registered_count();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    IdxEnv::TearDown();
  }

  struct Plan {
    Drive *drive;
    BtIdxScan *inner;
    Eval *okey, *ikey;
    Eval **keys, **ih, **oh, **outs;
    Eval *cond, *filter;
  };
  // outer.key = inner.V over index xv (V, NAME); outputs: driving key,
  // driving row number, index row's ID.
  Plan plan(Filt f) {
    Plan p{};
    p.drive = new (mc_alloc0(mc(), sizeof(Drive))) Drive();
    p.inner = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    p.okey = make_scan_data(mc(), p.drive, 0, TID_I8);
    p.ikey = make_scan_data(mc(), p.inner, C_V, TID_I8);
    auto arr = [&](std::vector<Eval *> v) {
      auto **a = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * v.size()));
      for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
      return a;
    };
    p.keys = arr({p.okey});
    p.ih = arr({p.ikey});
    p.oh = arr({p.okey});
    p.outs = arr({p.okey, make_scan_data(mc(), p.drive, 1, TID_I8), make_scan_data(mc(), p.inner, C_ID, TID_I8)});
    p.cond = eq(p.ikey, p.okey);
    p.filter = f == F_W_ZERO  ? eq(make_scan_data(mc(), p.inner, C_W, TID_I8), ci8(0))
               : f == F_ID_NULL ? make_isnul(mc(), make_scan_data(mc(), p.inner, C_ID, TID_I8))
                                : nullptr;
    return p;
  }

  // Runs the join on `workers` workers, driving row i (key keys[i], row
  // number i) sent to worker i % workers. Each output row: "key,row,id".
  std::vector<std::string> run(JType jt, Filt f, const std::vector<Key> &keys, int workers = 2) {
    Scope sc;
    Plan p = plan(f);
    const int32_t len = ws_counter();
    const uint64_t qid = next_qid.fetch_add(1);
    const auto node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> pes;
    for (int i = 0; i < workers; i++) pes.push_back(PE{node, static_cast<uint8_t>(i)});
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = workers;
    reg_ejector(r);
    for (int i = 0; i < workers; i++) {
      EjCommon c{qid, 2, 3, static_cast<uint8_t>(i), 1, 6, 0, workers, pes.data(), PE{node, 0}, 0, nullptr, 3, p.outs,
                 p.filter};
      auto *j = new_ejector<IdxJoinEj>(c, p.inner, 1, p.keys, 1, p.ih, p.oh, p.cond, jt, 1);
      j->ws_size = static_cast<uint32_t>(len + 64);
      reg_ejector(j);
    }
    EjCommon fc{qid, 1, 2, 100, 2, 1, 0, workers, pes.data(), PE{node, 0}, 0, nullptr, 0, nullptr, nullptr};
    FeedEj *feed = new_ejector<FeedEj>(fc);
    reg_ejector(feed);
    std::thread feeder([&] {
      ZPVar cell{};
      for (size_t i = 0; i < keys.size(); i++) {
        ZPVar v[2] = {};
        if (keys[i]) set_i8(&v[0], *keys[i]);
        set_i8(&v[1], static_cast<int64_t>(i));
        const SRow *row = make_srow(v, 2, &cell);
        // The routing hash is the feeder's own; the worker hashes anew.
        feed->eject_data(static_cast<int>(i % static_cast<size_t>(workers)), static_cast<uint32_t>(i * 7919), row,
                         static_cast<int>(cell.len));
      }
      var_free(&cell);
      feed->end_eject();
    });
    std::vector<std::string> got;
    try {
      for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(show(s, 0) + "," + show(s, 1) + "," + show(s, 2));
    } catch (...) {
      feeder.join();
      throw;
    }
    feeder.join();
    unreg_ejector(feed);
    delete_ejector(feed);
    unreg_ejector(r);
    delete_ejector(r);
    return got;
  }

  // The answer by a nested loop over the fixture's rows: a pair on equal
  // non-NULL keys; type 3 keeps a driving row without partner once, the
  // index side NULL; every row passes the filter first.
  std::vector<std::string> nested(JType jt, Filt f, const std::vector<Key> &keys) {
    auto pass = [&](std::optional<int64_t> id) {
      if (f == F_W_ZERO) return id.has_value() && *id % 2 == 0;
      if (f == F_ID_NULL) return !id.has_value();
      return true;
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < keys.size(); i++) {
      const std::string k = keys[i] ? std::to_string(*keys[i]) : "N";
      bool hit = false;
      for (auto &[id, v] : v_of_) {
        if (!keys[i] || *keys[i] != v) continue;
        hit = true;
        if (pass(id)) out.push_back(k + "," + std::to_string(i) + "," + std::to_string(id));
      }
      if (!hit && jt == JT_RIGHT && pass(std::nullopt)) out.push_back(k + "," + std::to_string(i) + ",N");
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  int base_ = 0;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(IdxJoinEjTest, BothTypesUnderEveryFilterMatchANestedLoop) {
  fill(120, [](int64_t id) { return id % 7; });
  const std::vector<Key> keys = {3, 5, 3, std::nullopt, 40, 0, 6, 6, std::nullopt, 1};
  for (JType jt : {JT_INNER, JT_RIGHT})
    for (Filt f : {F_NONE, F_W_ZERO, F_ID_NULL}) {
      SCOPED_TRACE("type " + std::to_string(jt) + " filter " + std::to_string(f));
      EXPECT_EQ(sorted(run(jt, f, keys)), nested(jt, f, keys));
    }
  // A driving row whose pairs the filter refuses is matched all the same:
  // never NULL-extended.
  EXPECT_TRUE(run(JT_RIGHT, F_ID_NULL, {3, 5}).empty());
}

TEST_F(IdxJoinEjTest, BatchesOfTenThousandDrivingRows) {
  fill(40, [](int64_t id) { return id % 7; });
  // Rows 0 .. 9,999 have no partner; row 10,000 has. In batches of 10,000
  // and 1 the first batch's rows without partner come out before the pairs
  // of the second; one batch of 10,001 would give the pairs first.
  std::vector<Key> keys;
  for (int i = 0; i < 10000; i++) keys.push_back(1000 + i);
  keys.push_back(3);
  std::vector<std::string> got = run(JT_RIGHT, F_NONE, keys, 1);
  const size_t pairs = ids_where([](int64_t v) { return v == 3; }).size();
  ASSERT_GT(pairs, 0u);
  ASSERT_EQ(got.size(), 10000 + pairs);
  std::vector<std::string> first(got.begin(), got.begin() + 10000), want;
  for (int i = 0; i < 10000; i++) want.push_back(std::to_string(1000 + i) + "," + std::to_string(i) + ",N");
  EXPECT_EQ(sorted(first), sorted(want));
  for (size_t i = 10000; i < got.size(); i++) EXPECT_EQ(got[i].rfind("3,10000,", 0), 0u) << got[i];
  EXPECT_EQ(sorted(run(JT_INNER, F_NONE, keys, 2)), nested(JT_INNER, F_NONE, keys));
}

TEST_F(IdxJoinEjTest, EmptyDrivingInputEndsAtOnce) {
  fill(20, [](int64_t id) { return id % 7; });
  EXPECT_TRUE(run(JT_INNER, F_NONE, {}).empty());
  EXPECT_TRUE(run(JT_RIGHT, F_NONE, {}).empty());
  // A worker without producers has no input 2 and ends at once, as the
  // creation call starts it.
  Scope sc;
  Plan p = plan(F_NONE);
  const int32_t len = ws_counter();
  const uint64_t qid = next_qid.fetch_add(1);
  const auto node = static_cast<uint16_t>(my_node_id);
  PE pe{node, 0};
  EjResult *r = new_ejector<EjResult>(qid, 3);
  r->started = 1;
  r->in_pipes[0].producers_left = 1;
  reg_ejector(r);
  EjCommon c{qid, 2, 3, 0, 1, 6, 0, 1, &pe, pe, 0, nullptr, 3, p.outs, nullptr};
  auto *j = new_ejector<IdxJoinEj>(c, p.inner, 1, p.keys, 1, p.ih, p.oh, p.cond, JT_RIGHT, 0);
  j->ws_size = static_cast<uint32_t>(len + 64);
  reg_ejector(j);
  on_fire_ejector(qid, 2, 0);
  EXPECT_EQ(r->get_srow(1), nullptr);
  unreg_ejector(r);
  delete_ejector(r);
}

TEST_F(IdxJoinEjTest, CreationRefusesIndexSideKeepingAndMissingCondition) {
  Scope sc;
  Plan p = plan(F_NONE);
  PE pe{static_cast<uint16_t>(my_node_id), 0};
  EjCreateFn saved = ej_create_fn;
  ej_create_fn = ej_cre_idxjoin;
  auto refused = [&](int32_t jt, Eval *cond, int hkeys) {
    int err = 0;
    try {
      rmc_cre_idxjoin_ej(nullptr, next_qid.fetch_add(1), 2, 3, 1, 6, 1, &pe, pe, 0, nullptr, 3, p.outs, nullptr,
                         p.inner, 1, p.keys, hkeys, p.oh, p.ih, cond, jt, 1);
    } catch (const ZPEx &e) {
      err = e.number;
    }
    return err;
  };
  for (int32_t jt : {JT_LEFT, JT_FULL}) EXPECT_EQ(refused(jt, p.cond, 1), ERR_NO_SUPPORT) << "type " << jt;
  EXPECT_EQ(refused(JT_INNER, nullptr, 1), ERR_NO_SUPPORT) << "hash equality alone would pair unequal keys";
  EXPECT_EQ(refused(JT_INNER, p.cond, 0), ERR_NO_SUPPORT);
  ej_create_fn = saved;
  EXPECT_EQ(ej_registered_count(), base_);
}

// ---- index sub-links ---------------------------------------------------------------

using Val = std::optional<int64_t>;
using ValRows = std::vector<std::vector<Val>>;
const Val NV = std::nullopt;

int cmp_i8(void *a, int, void *b, int) {
  int64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The table's rows (V, W), ids 1 .. 11: keys 1, 2 and 4 with duplicates, W
// NULL in some rows.
const ValRows kTable = {{1, 5}, {1, NV}, {2, 5}, {2, 5}, {3, NV}, {4, 7}, {4, 3}, {10, 5}, {11, NV}, {12, 4}, {5, 5}};
// Direction 1: main rows (id, k, x); direction 0: sub-query rows (k, y).
const ValRows kMain = {{1, 1, 5},  {2, 1, NV}, {3, 2, 5},  {4, 2, 4},  {5, 3, 5},   {6, 4, 5},  {7, 6, 5},
                       {8, NV, 5}, {9, NV, NV}, {10, 4, NV}, {11, 1, 6}, {12, 4, 3}, {21, 10, 5}, {22, 12, 4}};
const ValRows kSub = {{1, 5}, {1, NV}, {2, 5}, {2, 5}, {3, NV}, {4, 7}, {4, 3}, {NV, 5}, {9, 1}, {10, 5}, {12, 4}};

// A producer's columns, fed on the given input.
class Fed : public Scan {
 public:
  Fed(int n, uint16_t input) : Scan(995, static_cast<int32_t>(sizeof(OpState))) {
    target_num = n;
    input_no = input;
  }
};

struct Outcome {
  std::vector<int64_t> ids;  // sorted
  int error = 0;
  bool operator==(const Outcome &o) const { return ids == o.ids && error == o.error; }
};
std::string show_o(const Outcome &o) {
  if (o.error) return "error " + std::to_string(o.error);
  std::string s = "{";
  for (int64_t i : o.ids) s += std::to_string(i) + " ";
  return s + "}";
}

class IdxLinkEjTest : public idxscan_test::IdxEnv {
 protected:
  void SetUp() override {
    IdxEnv::SetUp();
    if (HasFatalFailure()) return;
    par_test::env_once();
    base_ = ej_registered_count();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    mems_.clear();
    IdxEnv::TearDown();
  }
  void table(const ValRows &rows) {
    TransCtl *w = start();
    int64_t id = 0;
    for (const auto &r : rows) {
      ++id;
      w_set_[id] = r[1];
      put(stores_[static_cast<size_t>(id % idxscan_test::kParts)], id, *r[0]);
    }
    tx_model->commit_trans(w);
    start();
  }
  ej_mock::MemRows *mem(int ncols, const ValRows &rows) {
    std::vector<std::vector<ej_mock::MemCell>> cells;
    for (const auto &r : rows) {
      std::vector<ej_mock::MemCell> c;
      for (const Val &v : r) c.push_back(v ? ej_mock::cell_i8(*v) : ej_mock::cell_null());
      cells.push_back(c);
    }
    mems_.push_back(std::make_unique<ej_mock::MemRows>(ncols, std::move(cells)));
    return mems_.back().get();
  }
  Eval *sd(Scan *op, int c) { return make_scan_data(mc(), op, c, TID_I8); }
  Eval **ev(std::vector<Eval *> v) {
    auto **a = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  template <class T>
  T *arr(std::vector<T> v) {
    auto *a = static_cast<T *>(mc_alloc0(mc(), sizeof(T) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
  }
  static bool compares(SubLkT k) { return k == SUBLK_ALL || k == SUBLK_ANY || k == SUBLK_COMPARE || k == SUBLK_ROW; }

  // Direction 1: main rows (id, k, x) from outer, the sub-query the table's
  // (V, W) through the index on V: V = k, x op W.
  IndexLink *dir1(SubLkT kind, ROp op, Scan *outer) {
    BtIdxScan *bt = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    auto *q = new (mc_alloc0(mc(), sizeof(SubQry))) SubQry(mc(), bt, 10, false, 2, 2, 2, ev({sd(bt, C_V), sd(bt, C_W)}));
    const int nl = compares(kind) ? 1 : 0;
    return new (mc_alloc0(mc(), sizeof(IndexLink)))
        IndexLink(mc(), kind, op, outer, q, 1, ev({sd(outer, 1)}), nl, ev({sd(outer, 2)}), arr<int32_t>({1}),
                  arr<int32_t>({TID_I8}), arr<SubLkCmp>({cmp_i8}), 1, ev({sd(outer, 1)}), nullptr, 0, SLK_KEYED, 1, 5,
                  1);
  }
  // Direction 0: the table's rows, the sub-query rows (k, y) from sub: k =
  // V, W op y.
  IndexLink *dir0(SubLkT kind, ROp op, Scan *sub) {
    BtIdxScan *bt = planner_scan(&xv_, {{std::nullopt, std::nullopt}});
    const int nl = compares(kind) ? 1 : 0;
    return new (mc_alloc0(mc(), sizeof(IndexLink)))
        IndexLink(mc(), kind, op, bt, sub, 1, ev({sd(sub, 0)}), nl, ev({sd(bt, C_W)}), arr<int32_t>({1}),
                  arr<int32_t>({TID_I8}), arr<SubLkCmp>({cmp_i8}), 1, ev({sd(bt, C_V)}), nullptr, 0, SLK_KEYED, 0, 5,
                  1);
  }

  // The serial operator's answer: the ids (column id_col) it returns, or
  // the error it raises.
  static Outcome serial(IndexLink *l, int id_col, int32_t len) {
    std::vector<char> ws(static_cast<size_t>(len) + 8, 0);
    Outcome o;
    try {
      l->init(ws.data());
      if (l->begin(ws.data()))
        while (l->next(ws.data())) o.ids.push_back(i8_of(&op_values(l, ws.data())[id_col]));
    } catch (const ZPEx &e) {
      o.ids.clear();
      o.error = e.number;
    }
    l->stop(ws.data());
    l->clean(ws.data());
    std::sort(o.ids.begin(), o.ids.end());
    return o;
  }

  // The link on two workers, the producer rows fed to worker route(row) on
  // the link's batch input: the ids (column id_col) of the rows they return,
  // or the error the collector meets.
  Outcome parallel(IndexLink *l, const ValRows &rows, int id_col, int32_t len, int (*route)(const std::vector<Val> &)) {
    const uint64_t qid = next_qid.fetch_add(1);
    const auto node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> pes{{node, 0}, {node, 1}};
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = 2;
    reg_ejector(r);
    for (int i = 0; i < 2; i++) {
      EjCommon c{qid, 2, 3, static_cast<uint8_t>(i), 1, 6, 0, 2, pes.data(), PE{node, 0}, 0, nullptr, 0, nullptr,
                 nullptr};
      auto *j = new_ejector<IdxLinkEj>(c, l, 1);
      j->ws_size = static_cast<uint32_t>(len + 64);
      reg_ejector(j);
    }
    const uint16_t input = l->variant == 1 ? 1 : 2;
    EjCommon fc{qid, 1, 2, 100, input, 1, 0, 2, pes.data(), PE{node, 0}, 0, nullptr, 0, nullptr, nullptr};
    FeedEj *feed = new_ejector<FeedEj>(fc);
    reg_ejector(feed);
    std::thread feeder([&] {
      ZPVar cell{};
      try {
        for (const auto &row : rows) {
          std::vector<ZPVar> v(row.size());
          for (size_t c = 0; c < row.size(); c++)
            if (row[c]) set_i8(&v[c], *row[c]);
          const SRow *s = make_srow(v.data(), static_cast<int>(v.size()), &cell);
          feed->eject_data(route(row), 0u, s, static_cast<int>(cell.len));
        }
        feed->end_eject();
      } catch (const ZPEx &) {
        // A worker failed; the collector meets its error.
      }
      var_free(&cell);
    });
    Outcome o;
    try {
      for (const SRow *s; (s = r->get_srow(1)) != nullptr;) {
        int len2 = 0;
        const char *d = srow_col_if_set(s, id_col, &len2);
        int64_t v = 0;
        if (d != nullptr) std::memcpy(&v, d, 8);
        o.ids.push_back(v);
      }
    } catch (const ZPEx &e) {
      o.ids.clear();
      o.error = e.number;
    }
    feeder.join();
    // A failing worker's partner runs to its end; both are gone before the
    // collector's pipe is.
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_ + 2; }, 10000));
    unreg_ejector(feed);
    delete_ejector(feed);
    unreg_ejector(r);
    delete_ejector(r);
    std::sort(o.ids.begin(), o.ids.end());
    return o;
  }

  std::vector<std::unique_ptr<ej_mock::MemRows>> mems_;
  int base_ = 0;
};

struct KindOp {
  SubLkT kind;
  ROp op;
};

int by_turn(const std::vector<Val> &) {
  static std::atomic<int> n{0};
  return n.fetch_add(1) % 2;
}
// Sub-query rows go by their key, as the planner routes them: all rows of
// a key meet on one worker.
int by_key(const std::vector<Val> &r) { return r[0] ? static_cast<int>(*r[0] % 2) : 0; }

TEST_F(IdxLinkEjTest, DirectionOneMatchesTheSerialOperator) {
  table(kTable);
  Scope sc;
  std::vector<KindOp> kinds;
  for (SubLkT k : {SUBLK_EXISTS, SUBLK_EXISTS_ONE, SUBLK_NOT_EXISTS, SUBLK_UNIQUE}) kinds.push_back({k, ROP_NONE});
  for (SubLkT k : {SUBLK_ALL, SUBLK_ANY, SUBLK_COMPARE, SUBLK_ROW})
    for (ROp o : {ROP_EQ, ROP_GT, ROP_NE}) kinds.push_back({k, o});
  std::vector<std::pair<IndexLink *, IndexLink *>> links;
  for (const KindOp &ko : kinds) links.push_back({dir1(ko.kind, ko.op, mem(3, kMain)), nullptr});
  // The producers' operator takes its slice behind the others, as in a
  // plan: the worker's input must decode into that very slice.
  Fed *fed = new (mc_alloc0(mc(), sizeof(Fed))) Fed(3, 1);
  for (size_t i = 0; i < kinds.size(); i++) links[i].second = dir1(kinds[i].kind, kinds[i].op, fed);
  const int32_t len = ws_counter();
  int errors = 0;
  for (size_t i = 0; i < kinds.size(); i++) {
    const Outcome want = serial(links[i].first, 0, len);
    errors += want.error != 0;
    EXPECT_EQ(parallel(links[i].second, kMain, 0, len, by_turn), want)
        << "kind " << kinds[i].kind << " op " << kinds[i].op << ", want " << show_o(want);
  }
  EXPECT_GT(errors, 0) << "the fixture reaches 960";
}

TEST_F(IdxLinkEjTest, DirectionZeroMatchesTheSerialOperatorEachRowOnce) {
  table(kTable);
  Scope sc;
  std::vector<KindOp> kinds = {{SUBLK_EXISTS, ROP_NONE}};
  for (ROp o : {ROP_EQ, ROP_GT, ROP_LT, ROP_NE}) kinds.push_back({SUBLK_ANY, o});
  // Key 4 twice in 10,001 rows: a main row of V 4 is reached by both
  // batches of one worker and returned once.
  ValRows many = kSub;
  for (int i = 0; i < 10000; i++) many.push_back({1000 + 2 * i, 1});
  many.push_back({4, 9});
  std::vector<std::pair<IndexLink *, IndexLink *>> links;
  for (const KindOp &ko : kinds) links.push_back({dir0(ko.kind, ko.op, mem(2, kSub)), nullptr});
  IndexLink *many_serial = dir0(SUBLK_EXISTS, ROP_NONE, mem(2, many));
  Fed *fed = new (mc_alloc0(mc(), sizeof(Fed))) Fed(2, 2);
  for (size_t i = 0; i < kinds.size(); i++) links[i].second = dir0(kinds[i].kind, kinds[i].op, fed);
  const int32_t len = ws_counter();
  for (size_t i = 0; i < kinds.size(); i++) {
    const Outcome want = serial(links[i].first, C_ID, len);
    EXPECT_FALSE(want.ids.empty());
    EXPECT_EQ(parallel(links[i].second, kSub, C_ID, len, by_key), want)
        << "kind " << kinds[i].kind << " op " << kinds[i].op << ", want " << show_o(want);
  }
  const Outcome want = serial(many_serial, C_ID, len);
  EXPECT_EQ(parallel(links[0].second, many, C_ID, len, by_key), want) << show_o(want);
}

}  // namespace idxjoin_ej_test
