// The hash join and nested-loop workers over hand-fed input pipes: two workers, rows routed
// by a hash the test chooses (so that unequal keys share chains and only
// the join condition can tell them apart), every join type over NULL and
// duplicate keys and empty sides against a nested loop over the same rows,
// the post-join filter's effect on NULL extension, the early stop over an
// empty build side, the bucket counts, and a build side larger than the
// hash memory (partition mode) giving what memory mode gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executor/expr_build.h"
#include "executor/hashtab.h"
#include "executor/jtype.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_join.h"
#include "parallel/ej_ops.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "ej_test_env.h"

namespace join_test {

void ej_once() {
  ej_test::start_pool();
  // The folded aggregates look theirs up; other suites of this program may
  // have built the table already.
  static std::once_flag aggrs;
  std::call_once(aggrs, [] {
    if (get_aggregate("COUNT", get_type(TID_I8)) == nullptr) init_buildin_aggrs();
  });
}

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

class Cols : public Scan {
 public:
  explicit Cols(uint16_t input) : Scan(997, static_cast<int32_t>(sizeof(OpState))) {
    target_num = 3;
    input_no = input;
  }
};

// A row of the test: key (nullopt for NULL), tag, and a text column.
struct TRow {
  std::optional<int64_t> key;
  int64_t tag;
};

// The SRow of (key, tag, pad).
struct Img {
  ZPVar cell{};
  const SRow *row = nullptr;
  Img(const TRow &r, const std::string &pad) {
    ZPVar v[3] = {};
    if (r.key) {
      v[0].flags = VAR_NOTNULL;
      v[0].len = 8;
      v[0].val.i8 = *r.key;
    }
    v[1].flags = VAR_NOTNULL;
    v[1].len = 8;
    v[1].val.i8 = r.tag;
    v[2].flags = VAR_NOTNULL | VAR_BYPTR;
    v[2].len = static_cast<uint32_t>(pad.size());
    v[2].val.ptr = const_cast<char *>(pad.data());
    row = make_srow(v, 3, &cell);
  }
  ~Img() { var_free(&cell); }
};

std::string show_col(const SRow *r, int j) {
  int len = 0;
  const char *d = srow_col_if_set(r, j, &len);
  if (d == nullptr) return "N";
  int64_t v;
  std::memcpy(&v, d, 8);
  return std::to_string(v);
}

std::string key_s(const std::optional<int64_t> &k) { return k ? std::to_string(*k) : "N"; }

// Filters of the cases: none, "build tag IS NULL", "probe tag IS NULL".
enum Filt { F_NONE, F_BUILD_NULL, F_PROBE_NULL };

class JoinEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
    m_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    probe_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols(1);
    build_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols(2);
    saved_mem_ = max_hash_mem;
  }
  void TearDown() override {
    max_hash_mem = saved_mem_;
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    destroy_mem_ctx(&m_->head);
    OpEnv::TearDown();
  }
  // The two feeders of a join's inputs over the workers' PEs: feeds[0]
  // feeds input 1 (the probe side), feeds[1] input 2 (the build side).
  static void make_feeds(uint64_t qid, int workers, std::vector<PE> &pes, FeedEj *feeds[2]) {
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    for (int i = 0; i < 2; i++) {
      EjCommon c{qid, 1, 2, 0, static_cast<uint16_t>(i == 0 ? 2 : 1), 1, 0, workers, pes.data(), PE{node, 0}, 0,
                 nullptr, 0, nullptr, nullptr};
      feeds[i] = new_ejector<FeedEj>(c);
      feeds[i]->lpu = static_cast<uint8_t>(100 + i);
      reg_ejector(feeds[i]);
    }
  }
  Eval *p(int j) { return make_scan_data(&m_->head, probe_, j, TID_I8); }
  Eval *b(int j) { return make_scan_data(&m_->head, build_, j, TID_I8); }

  // Runs the join on two workers: build rows fed first, then probe rows,
  // from a thread of their own while this one reads the result. hash_of
  // gives each row's routing hash. Each output row: probe key, probe tag,
  // build key, build tag.
  //
  // With nest set the workers are nested-loop joins instead: every build
  // (inner) row goes to each of them, a full join runs on one.
  std::vector<std::string> run(JType jt, Filt filt, const std::vector<TRow> &probe, const std::vector<TRow> &build,
                               uint32_t (*hash_of)(const TRow &), bool *stopped = nullptr,
                               const std::string &pad = "", bool nest = false) {
    const uint64_t qid = next_qid.fetch_add(1);
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> two{{node, 0}, {node, 1}};
    if (nest && jt == JT_FULL) two.pop_back();
    const int workers = static_cast<int>(two.size());
    Operator *eq = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(eq, nullptr);
    Eval *cond = make_oper_node(&m_->head, eq, p(0), b(0), nullptr);
    cond->type = TID_BOOL;
    Eval *filter = filt == F_BUILD_NULL ? make_isnul(&m_->head, b(1))
                   : filt == F_PROBE_NULL ? make_isnul(&m_->head, p(1))
                                          : nullptr;
    Eval *outs[4] = {p(0), p(1), b(0), b(1)};
    Eval *k1[1] = {p(0)}, *k2[1] = {b(0)};
    EjResult *r = new_ejector<EjResult>(qid, 3);
    r->started = 1;
    r->in_pipes[0].producers_left = workers;
    reg_ejector(r);
    for (uint8_t w = 0; w < workers; w++) {
      EjCommon c{qid, 2, 3, w, 1, 6, 0, workers, two.data(), PE{node, 0}, 0, nullptr, 4, outs, filter};
      DataEj *j;
      if (nest)
        j = new_ejector<NestJoinEj>(c, cond, jt, 1, 1);
      else
        j = new_ejector<HashJoinEj>(c, 1, k1, k2, cond, jt, 1, 1);
      j->ws_size = 1024;
      reg_ejector(j);
    }
    FeedEj *feeds[2];
    make_feeds(qid, workers, two, feeds);
    std::thread feeder([&] {
      const std::vector<TRow> *sides[2] = {&build, &probe};
      for (int i = 0; i < 2; i++) {
        for (const TRow &t : *sides[i]) {
          Img img(t, pad);
          const uint32_t h = hash_of(t);
          if (nest && i == 0) {
            for (int k = 0; k < workers; k++) feeds[i]->eject_data(k, img.row, static_cast<int>(img.cell.len));
          } else if (nest) {
            feeds[i]->eject_data(static_cast<int>(h % static_cast<uint32_t>(workers)), img.row,
                                 static_cast<int>(img.cell.len));
          } else {
            feeds[i]->eject_data(static_cast<int>(h % 2), h, img.row, static_cast<int>(img.cell.len));
          }
        }
        feeds[i]->end_eject();
      }
    });
    std::vector<std::string> got;
    try {
      for (const SRow *s; (s = r->get_srow(1)) != nullptr;)
        got.push_back(show_col(s, 0) + "," + show_col(s, 1) + "," + show_col(s, 2) + "," + show_col(s, 3));
    } catch (...) {
      feeder.join();
      throw;
    }
    feeder.join();
    if (stopped != nullptr) *stopped = r->stop_early != 0;
    for (FeedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    unreg_ejector(r);
    delete_ejector(r);
    std::sort(got.begin(), got.end());
    return got;
  }

  // The join of run() on two workers holding partial aggregates over their
  // output rows (the fold Aggr::run gives them), merged by one AggrEj: the
  // merged row as text. The aggregates read the join's output (probe
  // key, probe tag, build key, build tag): COUNT(build key), MAX(probe
  // tag) and COUNT(build tag) as plain columns, MIN(probe tag + build tag)
  // evaluated, and COUNT(1) (COUNT(*)), its constant set once a run.
  std::string run_folded(JType jt, const std::vector<TRow> &probe, const std::vector<TRow> &build) {
    const uint64_t qid = next_qid.fetch_add(1);
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    std::vector<PE> two{{node, 0}, {node, 1}};
    std::vector<PE> one_pe{{node, 0}};
    Operator *eq = get_operator("=", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    Operator *plus = get_operator("+", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    EXPECT_NE(eq, nullptr);
    EXPECT_NE(plus, nullptr);
    Eval *cond = make_oper_node(&m_->head, eq, p(0), b(0), nullptr);
    cond->type = TID_BOOL;
    Eval *outs[4] = {p(0), p(1), b(0), b(1)};
    Eval *k1[1] = {p(0)}, *k2[1] = {b(0)};
    auto *joined = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols(0);
    joined->target_num = 4;
    auto col = [&](int j) { return make_scan_data(&m_->head, joined, j, TID_I8); };
    Eval *both = make_oper_node(&m_->head, plus, col(1), col(3), nullptr);
    both->type = TID_I8;
    ZPVar one{};
    one.flags = VAR_NOTNULL;
    one.len = 8;
    one.val.i8 = 1;
    Eval *star = make_const_node(&m_->head, &one, TID_I8);
    star->type = TID_I8;
    Eval *args[5] = {col(2), col(1), col(3), both, star};
    int32_t ids[5] = {get_aggregate("COUNT", get_type(TID_I8))->id, get_aggregate("MAX", get_type(TID_I8))->id,
                      get_aggregate("COUNT", get_type(TID_I8))->id, get_aggregate("MIN", get_type(TID_I8))->id,
                      get_aggregate("COUNT", get_type(TID_I8))->id};
    bool dist[5] = {false, false, false, false, false};
    const EjScanFold fold{EJ_FOLD_PARTIAL_AGGR, 5, args, ids};
    EjResult *r = new_ejector<EjResult>(qid, 4);
    r->started = 1;
    r->in_pipes[0].producers_left = 1;
    reg_ejector(r);
    AggrEj *merge = new_ejector<AggrEj>(
        EjCommon{qid, 3, 4, 0, 1, 6, 0, 1, one_pe.data(), PE{node, 0}, 0, nullptr, 5, args, nullptr}, ids, dist, 2,
        AGGR_MERGE);
    merge->ws_size = 1024;
    reg_ejector(merge);
    for (uint8_t w = 0; w < 2; w++) {
      EjCommon c{qid, 2, 3, w, 1, 6, 0, 2, two.data(), PE{node, 0}, 0, nullptr, 4, outs, nullptr};
      HashJoinEj *j = new_ejector<HashJoinEj>(c, 1, k1, k2, cond, jt, 1, 1, fold);
      j->ws_size = 1024;
      reg_ejector(j);
    }
    FeedEj *feeds[2];
    make_feeds(qid, 2, two, feeds);
    std::thread feeder([&] {
      const std::vector<TRow> *sides[2] = {&build, &probe};
      for (int i = 0; i < 2; i++) {
        for (const TRow &t : *sides[i]) {
          Img img(t, "");
          const uint32_t h = t.key ? static_cast<uint32_t>(*t.key % 3) * 7 : 0;
          feeds[i]->eject_data(static_cast<int>(h % 2), h, img.row, static_cast<int>(img.cell.len));
        }
        feeds[i]->end_eject();
      }
    });
    std::string got;
    int rows = 0;
    try {
      for (const SRow *s; (s = r->get_srow(1)) != nullptr; rows++)
        got = show_col(s, 0) + "," + show_col(s, 1) + "," + show_col(s, 2) + "," + show_col(s, 3) + "," +
              show_col(s, 4);
    } catch (...) {
      feeder.join();
      throw;
    }
    feeder.join();
    EXPECT_EQ(rows, 1);
    for (FeedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    unreg_ejector(r);
    delete_ejector(r);
    return got;
  }

  int base_ = 0;
  LinkMem *m_ = nullptr;
  Cols *probe_ = nullptr, *build_ = nullptr;
  int saved_mem_ = 0;
};

// The answer by a nested loop: a pair matches on equal non-NULL keys; the
// filter applies to pairs and to NULL-extended rows alike, and a matched
// row is never NULL-extended.
std::vector<std::string> nested_loop(JType jt, Filt filt, const std::vector<TRow> &probe,
                                     const std::vector<TRow> &build) {
  auto pass = [&](const TRow *pr, const TRow *br) {
    if (filt == F_BUILD_NULL) return br == nullptr;
    if (filt == F_PROBE_NULL) return pr == nullptr;
    return true;
  };
  auto show = [](const TRow *pr, const TRow *br) {
    return (pr ? key_s(pr->key) + "," + std::to_string(pr->tag) : std::string("N,N")) + "," +
           (br ? key_s(br->key) + "," + std::to_string(br->tag) : std::string("N,N"));
  };
  std::vector<std::string> out;
  std::vector<bool> build_hit(build.size(), false);
  for (const TRow &pr : probe) {
    bool hit = false;
    for (size_t i = 0; i < build.size(); i++) {
      const TRow &br = build[i];
      if (!pr.key || !br.key || *pr.key != *br.key) continue;
      hit = true;
      build_hit[i] = true;
      if (pass(&pr, &br)) out.push_back(show(&pr, &br));
    }
    if (!hit && (jt == JT_LEFT || jt == JT_FULL) && pass(&pr, nullptr)) out.push_back(show(&pr, nullptr));
  }
  if (jt == JT_RIGHT || jt == JT_FULL)
    for (size_t i = 0; i < build.size(); i++)
      if (!build_hit[i] && pass(nullptr, &build[i])) out.push_back(show(nullptr, &build[i]));
  std::sort(out.begin(), out.end());
  return out;
}

// Few hash values: keys 1 and 4, 2 and 5 share a hash; NULL keys hash to 0.
uint32_t few_hashes(const TRow &t) { return t.key ? static_cast<uint32_t>(*t.key % 3) * 7 : 0; }
uint32_t mixed_hash(const TRow &t) { return t.key ? hash_mix32(static_cast<uint32_t>(*t.key)) : 0; }

TEST_F(JoinEjTest, EveryTypeMatchesANestedLoop) {
  const std::vector<TRow> probe = {{1, 10}, {2, 11}, {2, 12}, {std::nullopt, 13}, {3, 14}, {5, 15}, {4, 16}};
  const std::vector<TRow> build = {{2, 100}, {2, 101}, {3, 102}, {std::nullopt, 103}, {7, 104}, {4, 105}};
  const std::vector<TRow> none;
  struct Sides {
    const char *what;
    const std::vector<TRow> &pr, &br;
  };
  const Sides sides[] = {{"both", probe, build}, {"empty build", probe, none}, {"empty probe", none, build},
                         {"both empty", none, none}};
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL, JT_RIGHT})
    for (const Sides &s : sides)
      for (Filt f : {F_NONE, F_BUILD_NULL, F_PROBE_NULL}) {
        SCOPED_TRACE(std::string(s.what) + " type " + std::to_string(jt) + " filter " + std::to_string(f));
        bool stopped = false;
        EXPECT_EQ(run(jt, f, s.pr, s.br, few_hashes, &stopped), nested_loop(jt, f, s.pr, s.br));
        // Inner and right joins over no build row end without reading the
        // probe side.
        EXPECT_EQ(stopped, s.br.empty() && (jt == JT_INNER || jt == JT_RIGHT));
      }
}

// A left join whose pairs all fail the filter gives no NULL-extended row
// for their probe row; an empty build side NULL-extends each probe row once.
TEST_F(JoinEjTest, LeftJoinExtendsOnlyUnmatchedRows) {
  const std::vector<TRow> probe = {{1, 10}, {2, 11}};
  const std::vector<TRow> build = {{1, 100}, {1, 101}};
  EXPECT_EQ(run(JT_LEFT, F_BUILD_NULL, probe, build, few_hashes), (std::vector<std::string>{"2,11,N,N"}));
  EXPECT_EQ(run(JT_LEFT, F_NONE, probe, {}, few_hashes), (std::vector<std::string>{"1,10,N,N", "2,11,N,N"}));
}

// The nested-loop worker, inner, left and full, over the same rows and
// filters (a full join's filter applies to its NULL-extended inner rows
// too).
TEST_F(JoinEjTest, NestedLoopMatchesANestedLoop) {
  const std::vector<TRow> probe = {{1, 10}, {2, 11}, {2, 12}, {std::nullopt, 13}, {3, 14}, {5, 15}};
  const std::vector<TRow> build = {{2, 100}, {2, 101}, {3, 102}, {std::nullopt, 103}, {7, 104}};
  const std::vector<TRow> none;
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL})
    for (int sides = 0; sides < 3; sides++)
      for (Filt f : {F_NONE, F_BUILD_NULL, F_PROBE_NULL}) {
        SCOPED_TRACE("type " + std::to_string(jt) + " sides " + std::to_string(sides) + " filter " +
                     std::to_string(f));
        const std::vector<TRow> &pr = sides == 2 ? none : probe, &br = sides == 1 ? none : build;
        EXPECT_EQ(run(jt, f, pr, br, few_hashes, nullptr, "", true), nested_loop(jt, f, pr, br));
      }
}

// The aggregates a join worker folds over its own output rows, merged,
// equal the aggregates over the nested loop's rows for every join type,
// with an empty side and over an empty build side that ends inner and
// right joins early: NULL-extended rows count as the rows they are, and
// the evaluated argument reads the row being folded.
TEST_F(JoinEjTest, FoldedAggregatesMatchANestedLoop) {
  const std::vector<TRow> probe = {{1, 10}, {2, 11}, {2, 12}, {std::nullopt, 13}, {3, 14}, {5, 15}, {4, 16}};
  const std::vector<TRow> build = {{2, 100}, {2, 101}, {3, 102}, {std::nullopt, 103}, {7, 104}, {4, 105}};
  const std::vector<TRow> none;
  // COUNT(build key), MAX(probe tag), COUNT(build tag), MIN(probe tag +
  // build tag) over the reference rows "pk,pt,bk,bt".
  auto expect = [](const std::vector<std::string> &rows) {
    long long cnt_bk = 0, cnt_bt = 0, max_pt = 0, min_both = 0;
    bool any_pt = false, any_both = false;
    for (const std::string &r : rows) {
      std::vector<std::string> f;
      size_t at = 0;
      for (size_t c; (c = r.find(',', at)) != std::string::npos; at = c + 1) f.push_back(r.substr(at, c - at));
      f.push_back(r.substr(at));
      if (f[2] != "N") cnt_bk++;
      if (f[3] != "N") cnt_bt++;
      if (f[1] != "N") {
        max_pt = any_pt ? std::max(max_pt, std::stoll(f[1])) : std::stoll(f[1]);
        any_pt = true;
      }
      if (f[1] != "N" && f[3] != "N") {
        const long long both = std::stoll(f[1]) + std::stoll(f[3]);
        min_both = any_both ? std::min(min_both, both) : both;
        any_both = true;
      }
    }
    return std::to_string(cnt_bk) + "," + (any_pt ? std::to_string(max_pt) : "N") + "," + std::to_string(cnt_bt) +
           "," + (any_both ? std::to_string(min_both) : "N") + "," + std::to_string(rows.size());
  };
  struct Sides {
    const char *what;
    const std::vector<TRow> &pr, &br;
  };
  const Sides sides[] = {{"both", probe, build}, {"empty build", probe, none}, {"empty probe", none, build}};
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL, JT_RIGHT})
    for (const Sides &s : sides) {
      SCOPED_TRACE(std::string(s.what) + " type " + std::to_string(jt));
      EXPECT_EQ(run_folded(jt, s.pr, s.br), expect(nested_loop(jt, F_NONE, s.pr, s.br)));
    }
}

TEST(JoinEjBuckets, CountsFollowTheRows) {
  const int saved = max_hash_size;
  struct Case {
    uint64_t rows;
    int cap;
    uint32_t mem, parti;
  } cases[] = {
      {0, 3000000, 10, 10},        {19, 3000000, 29, 10},         {21, 3000000, 31, 10},
      {100, 3000000, 110, 50},     {2000, 100, 2010, 1000},       {9999, 100, 10009, 4999},
      {10000, 3000000, 10010, 5000}, {50000, 20000, 20000, 25000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    max_hash_size = c.cap;
    EXPECT_EQ(ej_join_mem_buckets(c.rows), c.mem);
    EXPECT_EQ(ej_join_parti_buckets(c.rows), c.parti);
  }
  max_hash_size = saved;
}

// 60,000 build rows of 40 bytes each over two workers pass what 1 MiB of
// hash memory holds: the partition mode's answer, every type, equals the
// nested loop's (and so memory mode's, run by the fixture below).
std::vector<TRow> big_build() {
  std::vector<TRow> v;
  for (int64_t i = 0; i < 60000; i++) v.push_back({i / 2, i});
  v.push_back({std::nullopt, -1});
  return v;
}
std::vector<TRow> big_probe() {
  std::vector<TRow> v;
  for (int64_t i = 0; i < 40000; i++) v.push_back({i % 35000 + 5000 * (i % 3 == 0), 1000000 + i});
  v.push_back({std::nullopt, -2});
  return v;
}
// A nested loop over this many rows would be slow: the answer by a map.
std::vector<std::string> big_answer(JType jt, const std::vector<TRow> &probe, const std::vector<TRow> &build) {
  std::vector<std::string> out;
  std::vector<std::vector<size_t>> by_key(40000);
  for (size_t i = 0; i < build.size(); i++)
    if (build[i].key) by_key[static_cast<size_t>(*build[i].key)].push_back(i);
  std::vector<bool> hit(build.size(), false);
  for (const TRow &pr : probe) {
    bool any = false;
    if (pr.key)
      for (size_t i : by_key[static_cast<size_t>(*pr.key)]) {
        any = hit[i] = true;
        out.push_back(key_s(pr.key) + "," + std::to_string(pr.tag) + "," + key_s(build[i].key) + "," +
                      std::to_string(build[i].tag));
      }
    if (!any && (jt == JT_LEFT || jt == JT_FULL)) out.push_back(key_s(pr.key) + "," + std::to_string(pr.tag) + ",N,N");
  }
  if (jt == JT_RIGHT || jt == JT_FULL)
    for (size_t i = 0; i < build.size(); i++)
      if (!hit[i]) out.push_back("N,N," + key_s(build[i].key) + "," + std::to_string(build[i].tag));
  std::sort(out.begin(), out.end());
  return out;
}

class JoinEjSpillTest : public JoinEjTest {
 protected:
  JoinEjSpillTest() { hash_mib_ = 1; }
};

TEST_F(JoinEjSpillTest, PartitionModeGivesEveryRow) {
  const std::vector<TRow> probe = big_probe(), build = big_build();
  for (JType jt : {JT_INNER, JT_LEFT, JT_FULL, JT_RIGHT}) {
    SCOPED_TRACE(jt);
    const std::vector<std::string> got = run(jt, F_NONE, probe, build, mixed_hash, nullptr, std::string(16, 'x'));
    const std::vector<std::string> want = big_answer(jt, probe, build);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST_F(JoinEjTest, MemoryModeGivesEveryRow) {
  const std::vector<TRow> probe = big_probe(), build = big_build();
  for (JType jt : {JT_LEFT, JT_RIGHT}) {
    SCOPED_TRACE(jt);
    const std::vector<std::string> got = run(jt, F_NONE, probe, build, mixed_hash, nullptr, std::string(16, 'x'));
    EXPECT_TRUE(got == big_answer(jt, probe, build));
  }
}

}  // namespace join_test
