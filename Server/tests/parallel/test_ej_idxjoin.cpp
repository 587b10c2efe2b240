// The index-join worker over real heap and index stores, its driving rows
// fed by hand: both join types under three post-join filters on two
// workers against a nested loop over the same rows (duplicate and NULL
// keys, keys no index row has), the batches of 10,000 driving rows, an
// empty driving input, and the types and shapes the creation call refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../executor/idx_env.h"
#include "executor/idx_ej_iface.h"
#include "executor/jtype.h"
#include "frame/node_id.h"
#include "parallel/ej_idxjoin.h"
#include "parallel/ejector.h"
#include "storage/srow.h"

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

std::atomic<uint64_t> next_qid{760000};

class FeedEj : public DataEj {
 public:
  explicit FeedEj(const EjCommon &c) : DataEj(c) {}
};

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

}  // namespace idxjoin_ej_test
