// Grouping ejectors over hand-fed input pipes: the hash grouping worker in
// its modes (empty input, '' and NULL keys, partial states merged from
// three producers, HAVING, the entry limit, the spill to partition files),
// the grouping-sets worker's levels and identifiers, and the sort-grouping
// worker (one group without keys, DISTINCT with NULL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "executor/expr_build.h"
#include "executor/cmpitem.h"
#include "executor/hashgrouping.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parallel/ej_group.h"
#include "parallel/ejector.h"
#include "storage/srow.h"
#include "types/cast_funcs.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "frame/taskpool.h"
#include "ej_test_env.h"

namespace grp_test {

// The task pool, the aggregates and the ejector messages, once; the value
// types come from the storage environment below.
void ej_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (my_node_id == 0) my_node_id = 1;
    g_task_sched_grp = 1;
    tcp_thd_num = 0;
    task_thd_num = 4;
    init_task_pool();
    init_buildin_aggrs();
    install_ejector_calls();
  });
}

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

class Cols : public Scan {
 public:
  Cols() : Scan(998, static_cast<int32_t>(sizeof(OpState))) { target_num = 4; }
};

// A cell: BIGINT v, NULL, or a string.
struct Val {
  enum Kind { INT, NUL, STR } kind = INT;
  int64_t i = 0;
  std::string s;
};
Val I(int64_t v) { return Val{Val::INT, v, {}}; }
Val N() { return Val{Val::NUL, 0, {}}; }
Val S(std::string v) { return Val{Val::STR, 0, std::move(v)}; }

// One serialised row of cells.
struct Row {
  ZPVar cell{};
  const SRow *row = nullptr;
  explicit Row(const std::vector<Val> &vals) {
    std::vector<ZPVar> v(vals.size());
    for (size_t j = 0; j < vals.size(); j++) {
      const Val &x = vals[j];
      if (x.kind == Val::NUL) continue;
      v[j].flags = VAR_NOTNULL;
      if (x.kind == Val::INT) {
        v[j].len = 8;
        v[j].val.i8 = x.i;
      } else {
        v[j].len = static_cast<uint32_t>(x.s.size());
        if (x.s.size() <= 8) {
          std::memcpy(v[j].val.bytes, x.s.data(), x.s.size());
        } else {
          v[j].flags |= VAR_BYPTR;
          v[j].val.ptr = const_cast<char *>(x.s.data());
        }
      }
    }
    row = make_srow(v.data(), static_cast<int>(v.size()), &cell);
  }
  ~Row() { var_free(&cell); }
  int len() const { return static_cast<int>(cell.len); }
};

// A row read back: "N" for NULL, the number, or 's:' and the string.
std::string show(const SRow *r, int j) {
  int len = 0;
  const char *d = srow_col_if_set(r, j, &len);
  if (d == nullptr) return "N";
  if (len == 8) {
    int64_t v;
    std::memcpy(&v, d, 8);
    return std::to_string(v);
  }
  if (len == 4) {
    int32_t v;
    std::memcpy(&v, d, 4);
    return std::to_string(v);
  }
  return "s:" + std::string(d, static_cast<size_t>(len));
}
std::string show_row(const SRow *r) {
  std::string out;
  for (int j = 0; j < srow_col_num(r); j++) out += (j ? "," : "") + show(r, j);
  return out;
}

EjCommon common(uint64_t qid, uint16_t step, uint16_t aim, uint8_t mode, std::vector<PE> *cons, int n = 0,
                Eval **exprs = nullptr, uint8_t lpu = 0, uint8_t coll_slot = 0) {
  const PE coll{static_cast<uint16_t>(my_node_id), coll_slot};
  return EjCommon{qid,  step,  aim, lpu, 1, mode, 0, cons ? static_cast<int>(cons->size()) : 0,
                  cons ? cons->data() : nullptr, coll, 0, nullptr, n, exprs, nullptr};
}

EjResult *result(uint64_t qid, uint16_t step, int producers) {
  EjResult *r = new_ejector<EjResult>(qid, step);
  r->started = 1;
  r->in_pipes[0].producers_left = producers;
  reg_ejector(r);
  return r;
}

void drop(DataEj *e) {
  unreg_ejector(e);
  delete_ejector(e);
}

std::vector<std::string> read_all(EjResult *r) {
  std::vector<std::string> got;
  for (const SRow *s; (s = r->get_srow(1)) != nullptr;) got.push_back(show_row(s));
  return got;
}

int32_t aggr_id(const char *name) { return get_aggregate(name, get_type(TID_I8))->id; }

// The storage environment gives the partition files their temporary space
// and the hash tables their shared memory.
class GrpEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
    qid_ = next_qid.fetch_add(1);
    m_ = create_link_mem(curr_mem(), false);
    set_ws_counter(0);
    col_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols();
    out_ = new (mc_alloc0(&m_->head, sizeof(Cols))) Cols();
    saved_empty_ = def_empty_str_as_null;
    saved_mem_ = max_hash_mem;
  }
  void TearDown() override {
    def_empty_str_as_null = saved_empty_;
    max_hash_mem = saved_mem_;
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    destroy_mem_ctx(&m_->head);
    OpEnv::TearDown();
  }
  Eval *c(int j, TypeID t = TID_I8) { return make_scan_data(&m_->head, col_, j, t); }
  // A producer at step 1 sending to the consumers at step 2 in a mode.
  FeedEj *feeder(uint8_t mode, std::vector<PE> *cons, int key_num = 0, Eval **keys = nullptr, uint8_t coll = 0) {
    EjCommon cm = common(qid_, 1, 2, mode, cons, 0, nullptr, 0, coll);
    cm.key_num = key_num;
    cm.keys = keys;
    auto *p = new_ejector<FeedEj>(cm);
    p->lpu = static_cast<uint8_t>(100 + feeders_++);
    reg_ejector(p);
    return p;
  }
  void feed(FeedEj *p, const std::vector<std::vector<Val>> &rows) {
    for (const auto &v : rows) {
      Row row(v);
      p->eject_srow(ws_, row.row, row.len());
    }
    p->end_eject();
  }
  int base_ = 0;
  uint64_t qid_ = 0;
  LinkMem *m_ = nullptr;
  Cols *col_ = nullptr, *out_ = nullptr;
  bool saved_empty_ = false;
  int saved_mem_ = 0;
  int feeders_ = 0;
  alignas(8) char ws_[256] = {};
};

// (key, COUNT(v), MAX(v)) groups by one hash grouping worker in a mode;
// rows dealt in turn, or routed by the key for the modes that take the
// producer's hash.
struct HgCase {
  const char *what;
  int mode;
  bool empty_null;
  std::vector<std::vector<Val>> rows;
  std::vector<std::string> want;  // sorted
};

TEST_F(GrpEjTest, HashGroupModes) {
  const std::vector<HgCase> cases = {
      {"empty, one phase", 0, false, {}, {}},
      {"empty, partial", 1, false, {}, {}},
      {"empty, sets few", 3, false, {}, {}},
      {"empty, sets hash", 4, false, {}, {}},
      {"'' is NULL", 0, true, {{S(""), I(1)}, {N(), I(2)}, {S("a"), I(3)}, {S(""), N()}}, {"N,2,2", "s:a,1,3"}},
      {"'' and NULL apart", 0, false, {{S(""), I(1)}, {N(), I(2)}, {S("a"), I(3)}, {S(""), N()}},
       {"N,1,2", "s:,1,1", "s:a,1,3"}},
      {"'' is NULL, keys hashed here", 1, true, {{S(""), I(1)}, {N(), I(2)}}, {"N (partial)"}},
      {"long keys referenced", 0, false,
       {{S("a long key of many bytes"), I(5)}, {S("a long key of many bytes"), I(6)}},
       {"s:a long key of many bytes,2,6"}},
  };
  // MAX's argument as the column itself, or as v + 0: with every output a
  // plain column the worker decodes the columns instead of evaluating its
  // outputs, and both ways give the same groups.
  Operator *plus = get_operator("+", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
  ASSERT_NE(plus, nullptr);
  ZPVar zero{};
  zero.flags = VAR_NOTNULL;
  zero.len = 8;
  Eval *v_plus_0 = make_oper_node(&m_->head, plus, c(1), make_const_node(&m_->head, &zero, TID_I8), nullptr);
  v_plus_0->type = TID_I8;
  for (int evaluated = 0; evaluated < 2; evaluated++)
  for (const HgCase &cs : cases) {
    SCOPED_TRACE(std::string(cs.what) + (evaluated ? ", MAX(v + 0)" : ""));
    def_empty_str_as_null = cs.empty_null;
    qid_ = next_qid.fetch_add(1);
    std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
    Eval *exprs[3] = {c(0, TID_CHAR), c(1), evaluated ? v_plus_0 : c(1)};
    int32_t ids[2] = {aggr_id("COUNT"), aggr_id("MAX")};
    EjResult *r = result(qid_, 3, 1);
    auto *g = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, 3, exprs), 1, 0, 2, ids, 1, 100, cs.mode);
    EXPECT_EQ(g->direct == nullptr, evaluated == 1 || cs.mode == HGRP_MERGE);
    g->ws_size = 256;
    reg_ejector(g);
    const bool hashed = cs.mode == HGRP_ONE_PHASE || cs.mode == HGRP_SETS_HASH;
    Eval *keys[1] = {c(0, TID_CHAR)};
    FeedEj *p = hashed ? feeder(1, &me, 1, keys) : feeder(5, &me);
    feed(p, cs.rows);
    std::vector<std::string> got = read_all(r);
    std::sort(got.begin(), got.end());
    if (cs.mode == 1 && !cs.rows.empty()) {
      // Partial states: one row per group, its states in their byte form.
      ASSERT_EQ(got.size(), cs.want.size());
      EXPECT_EQ(got[0].substr(0, 2), "N,");
    } else {
      EXPECT_EQ(got, cs.want);
    }
    drop(p);
    drop(r);
  }
}

// COUNT of a constant (as COUNT(*) is planned) counts every row of its
// group, NULL values of the other columns included, whether the worker
// decodes its columns (the constant set once) or evaluates its outputs;
// MIN of a constant (computed per row) is that constant in every group.
TEST_F(GrpEjTest, CountOfAConstantCountsEveryRow) {
  ZPVar one{};
  one.flags = VAR_NOTNULL;
  one.len = 8;
  one.val.i8 = 1;
  Operator *plus = get_operator("+", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
  ASSERT_NE(plus, nullptr);
  Eval *v_plus_0 = make_oper_node(&m_->head, plus, c(1), make_const_node(&m_->head, &one, TID_I8), nullptr);
  v_plus_0->type = TID_I8;
  std::vector<std::vector<Val>> rows = {{I(1), I(5)}, {I(1), N()}, {I(2), N()}, {N(), I(3)}, {I(1), I(7)}};
  for (int i = 0; i < 200; i++) rows.push_back({I(3 + i % 2), i % 3 == 0 ? N() : I(i)});
  for (int evaluated = 0; evaluated < 2; evaluated++) {
    SCOPED_TRACE(evaluated ? "MAX(v + 1)" : "MAX(v)");
    qid_ = next_qid.fetch_add(1);
    std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
    Eval *exprs[4] = {c(0), make_const_node(&m_->head, &one, TID_I8), evaluated ? v_plus_0 : c(1),
                      make_const_node(&m_->head, &one, TID_I8)};
    exprs[1]->type = exprs[3]->type = TID_I8;
    int32_t ids[3] = {aggr_id("COUNT"), aggr_id("MAX"), aggr_id("MIN")};
    EjResult *r = result(qid_, 3, 1);
    auto *g = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, 4, exprs), 1, 0, 3, ids, 1, 100, HGRP_ONE_PHASE);
    EXPECT_EQ(g->direct == nullptr, evaluated == 1);
    g->ws_size = 256;
    reg_ejector(g);
    Eval *keys[1] = {c(0)};
    FeedEj *p = feeder(1, &me, 1, keys);
    feed(p, rows);
    std::vector<std::string> got = read_all(r);
    std::sort(got.begin(), got.end());
    const std::vector<std::string> want =
        evaluated ? std::vector<std::string>{"1,3,8,1", "2,1,N,1", "3,100,197,1", "4,100,200,1", "N,1,4,1"}
                  : std::vector<std::string>{"1,3,7,1", "2,1,N,1", "3,100,196,1", "4,100,199,1", "N,1,3,1"};
    EXPECT_EQ(got, want);
    drop(p);
    drop(r);
  }
}

// Three partial workers, each over its own producer's rows of key 7, send
// their states to one merging worker: one row with every count and the
// greatest value.
TEST_F(GrpEjTest, MergeOfThreeProducers) {
  const uint16_t node = static_cast<uint16_t>(my_node_id);
  std::vector<PE> three{{node, 0}, {node, 1}, {node, 2}};
  std::vector<PE> one{{node, 0}};
  Eval *exprs[3] = {c(0), c(1), c(1)};
  int32_t ids[2] = {aggr_id("COUNT"), aggr_id("MAX")};
  EjResult *r = result(qid_, 4, 1);
  auto *fin = new_ejector<HashGrpEj>(common(qid_, 3, 4, 6, &one, 3, exprs), 1, 0, 2, ids, 3, 100, HGRP_MERGE);
  fin->ws_size = 256;
  reg_ejector(fin);
  std::vector<FeedEj *> feeds;
  for (uint8_t i = 0; i < 3; i++) {
    auto *part = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &three, 3, exprs, i), 1, 0, 2, ids, 1, 100,
                                        HGRP_PARTIAL);
    part->ws_size = 256;
    reg_ejector(part);
    feeds.push_back(feeder(6, &one, 0, nullptr, i));
  }
  for (int i = 0; i < 3; i++) feed(feeds[i], {{I(7), I(10 * (i + 1))}, {I(7), N()}, {I(7), I(1)}});
  EXPECT_EQ(read_all(r), (std::vector<std::string>{"7,6,30"}));
  for (FeedEj *p : feeds) drop(p);
  drop(r);
}

// HAVING MAX(v) > 3 over the worker's own row: a NULL result and a false
// result both drop the group.
TEST_F(GrpEjTest, HavingDropsNullAndFalse) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  Eval *exprs[2] = {c(0), c(1)};
  int32_t ids[1] = {aggr_id("MAX")};
  Operator *gt = get_operator(">", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
  ASSERT_NE(gt, nullptr);
  ZPVar three{};
  three.flags = VAR_NOTNULL;
  three.len = 8;
  three.val.i8 = 3;
  Eval *f = make_oper_node(&m_->head, gt, make_scan_data(&m_->head, out_, 1, TID_I8),
                           make_const_node(&m_->head, &three, TID_I8), nullptr);
  f->type = TID_BOOL;
  EjResult *r = result(qid_, 3, 1);
  EjCommon cm = common(qid_, 2, 3, 6, &me, 2, exprs);
  cm.filter = f;
  auto *g = new_ejector<HashGrpEj>(cm, 1, 0, 1, ids, 1, 100, HGRP_ONE_PHASE);
  g->ws_size = 256;
  reg_ejector(g);
  Eval *keys[1] = {c(0)};
  FeedEj *p = feeder(1, &me, 1, keys);
  feed(p, {{I(1), N()}, {I(1), N()}, {I(2), I(5)}, {I(3), I(1)}});
  EXPECT_EQ(read_all(r), (std::vector<std::string>{"2,5"}));
  drop(p);
  drop(r);
}

// NUMERIC keys of casts and MOD over a BIGINT column (GROUP BY MOD(a, 10),
// as the planner builds it), which the worker computes in machine integers
// where it can, give the groups, key bytes and counts of the evaluated
// keys (the same worker with that path off): negative values and zeros,
// divisors past 32 bits, scales on both sides, values the machine path
// leaves to the evaluation (past 63 bits once scaled, the smallest BIGINT,
// two scales), and NULL.
TEST_F(GrpEjTest, NumericKeysInMachineIntegersAsEvaluated) {
  static Method mod{"MOD", "NUMERIC", 2, nullptr, numeric_mod_n, 0, 0, nullptr, 0};
  auto num_const = [&](const char *text) {
    ZPVar src{}, v{};
    var_set_bytes(&src, text, static_cast<uint32_t>(std::strlen(text)));
    str_to_n(&src, -1, &v);
    var_free(&src);
    Eval *e = make_const_node(&m_->head, &v, TID_NUM);
    e->type = TID_NUM;
    var_free(&v);
    return e;
  };
  auto cast = [&](Eval *e, TypeID from, int modifier) {
    Eval *x = make_cast_node(&m_->head, e, from, TID_NUM, modifier);
    x->type = TID_NUM;
    return x;
  };
  auto mod_of = [&](Eval *a, Eval *b) {
    Eval **args = static_cast<Eval **>(mc_alloc0(&m_->head, 2 * sizeof(Eval *)));
    args[0] = a;
    args[1] = b;
    TypeID tids[2] = {TID_NUM, TID_NUM};
    Eval *e = make_funcall_node(&m_->head, &mod, args, 2, 0, tids);
    e->type = TID_NUM;
    return e;
  };
  const int p25s2 = 25 << 16 | 2, p25s3 = 25 << 16 | 3, p38s6 = 38 << 16 | 6;
  // The form, and how the worker takes it: 2 the integer column's MOD, 1
  // the machine-integer evaluation.
  struct KeyCase {
    const char *what;
    int how;
    std::function<Eval *()> make;
  };
  const std::vector<KeyCase> keys = {
      {"MOD(a, 10)", 2, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("10")); }},
      {"MOD(a, 1)", 2, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("1")); }},
      {"MOD(a, 7)", 2, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("7")); }},
      {"MOD(a, 4294967295)", 2, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("4294967295")); }},
      {"MOD(a, 4294967311)", 2, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("4294967311")); }},
      {"MOD(a, 10.0)", 1, [&] { return mod_of(cast(c(0), TID_I8, -1), num_const("10.0")); }},
      {"CAST(a AS NUMERIC(25,3))", 1, [&] { return cast(c(0), TID_I8, p25s3); }},
      {"MOD(CAST(a AS NUMERIC(25,2)), 10.00)", 1,
       [&] { return mod_of(cast(c(0), TID_I8, p25s2), num_const("10.00")); }},
      {"MOD(CAST(a AS NUMERIC(25,2)), 10)", 1, [&] { return mod_of(cast(c(0), TID_I8, p25s2), num_const("10")); }},
      {"CAST(MOD(a, 1000) AS NUMERIC(38,6))", 1,
       [&] { return cast(mod_of(cast(c(0), TID_I8, -1), num_const("1000")), TID_NUM, p38s6); }},
  };
  std::vector<std::vector<Val>> rows;
  const int64_t vals[] = {-17, -10, -3, 0, 3, 7, 10, 1000, 4294967294, 4294967295, 4294967296 + 7, -4294967311,
                          (int64_t{1} << 53) + 9, (int64_t{1} << 62) + 5, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int rep = 0; rep < 3; rep++) {
    for (int64_t v : vals) rows.push_back({I(v), I(1)});
    rows.push_back({N(), I(1)});
  }
  auto hex = [](const SRow *r, int j) {
    int len = 0;
    const char *d = srow_col_if_set(r, j, &len);
    if (d == nullptr) return std::string("N");
    std::string out;
    for (int i = 0; i < len; i++) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(d[i]));
      out += b;
    }
    return out;
  };
  for (const KeyCase &k : keys) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> runs[2];
    for (int machine = 0; machine < 2; machine++) {
      qid_ = next_qid.fetch_add(1);
      std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
      Eval *exprs[2] = {k.make(), c(1)};
      int32_t ids[1] = {aggr_id("COUNT")};
      EjResult *r = result(qid_, 3, 1);
      auto *g = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, 2, exprs), 1, 0, 1, ids, 1, 100, HGRP_ONE_PHASE);
      ASSERT_NE(g->num_exact, nullptr);
      EXPECT_EQ(g->num_exact[0], k.how);
      if (machine == 0) g->num_exact = nullptr;
      g->ws_size = 256;
      reg_ejector(g);
      Eval *route[1] = {k.make()};
      FeedEj *p = feeder(1, &me, 1, route);
      feed(p, rows);
      for (const SRow *s; (s = r->get_srow(1)) != nullptr;) runs[machine].push_back(hex(s, 0) + "," + show(s, 1));
      std::sort(runs[machine].begin(), runs[machine].end());
      drop(p);
      drop(r);
    }
    EXPECT_GE(runs[0].size(), 2u);  // MOD(a, 1): 0 and NULL
    EXPECT_EQ(runs[1], runs[0]);
  }
}

// A group whose entry would pass the entry limit raises 230 to the reader.
TEST_F(GrpEjTest, GroupOverTheEntryLimitRaises230) {
  std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
  Eval *exprs[2] = {c(0, TID_CHAR), c(1)};
  int32_t ids[1] = {aggr_id("COUNT")};
  EjResult *r = result(qid_, 3, 1);
  auto *g = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, 2, exprs), 1, 0, 1, ids, 1, 100, HGRP_PARTIAL);
  g->ws_size = 256;
  reg_ejector(g);
  FeedEj *p = feeder(5, &me);
  feed(p, {{S(std::string(40000, 'k')), I(1)}});
  int number = 0;
  try {
    read_all(r);
  } catch (const ZPEx &e) {
    number = e.number;
  }
  EXPECT_EQ(number, 230);
  drop(p);
  drop(r);
}

// With the hash memory at its smallest (1 MiB per table), 30,000 groups of
// two rows each pass what a table holds: the rows of later groups go to
// partition files. Every group still comes out once with both rows, in the
// one-phase mode, through partial and merging workers, and through the
// grouping-sets worker (ROLLUP(x, y): 30,000 + 7 + 1 rows).
class GrpEjSpillTest : public GrpEjTest {
 protected:
  GrpEjSpillTest() { hash_mib_ = 1; }
};

TEST_F(GrpEjSpillTest, SpillKeepsEveryGroup) {
  const int groups = 30000;
  for (int mode : {HGRP_ONE_PHASE, HGRP_PARTIAL, HGRP_SETS_FEW}) {
    SCOPED_TRACE(mode);
    qid_ = next_qid.fetch_add(1);
    std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
    const bool sets = mode == HGRP_SETS_FEW, two = mode != HGRP_ONE_PHASE;
    const int k = sets ? 2 : 1;
    Eval *exprs[4] = {c(0), c(1), c(1), c(1)};
    int32_t ids[2] = {aggr_id("COUNT"), aggr_id("MAX")};
    EjResult *r = result(qid_, two ? 4 : 3, 1);
    if (mode == HGRP_PARTIAL) {
      auto *fin = new_ejector<HashGrpEj>(common(qid_, 3, 4, 6, &me, 3, exprs), 1, 0, 2, ids, 1, 100, HGRP_MERGE);
      fin->ws_size = 256;
      reg_ejector(fin);
    }
    TypeID types[2] = {TID_I8, TID_I8};
    int32_t cols[2] = {0, 1}, sizes[3] = {2, 1, 0};
    GroupingCore core{2, 3, cols, sizes};
    if (sets) {
      auto *gs = new_ejector<GroupingEj>(common(qid_, 3, 4, 6, &me, 5), 2, 0, 2, types, ids, 1, 1, &core, 100);
      gs->ws_size = 256;
      reg_ejector(gs);
    }
    auto *g = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, k + 2, exprs), k, 0, 2, ids, 1, 100, mode);
    g->ws_size = 256;
    reg_ejector(g);
    Eval *keys[1] = {c(0)};
    FeedEj *p = two ? feeder(5, &me) : feeder(1, &me, 1, keys);
    for (int round = 0; round < 2; round++)
      for (int x = 0; x < groups; x++) {
        Row row(sets ? std::vector<Val>{I(x % 7), I(x)} : std::vector<Val>{I(x), I(x)});
        p->eject_srow(ws_, row.row, row.len());
      }
    p->end_eject();
    std::map<std::string, std::string> got;
    int rows = 0;
    for (const SRow *s; (s = r->get_srow(1)) != nullptr; rows++) {
      const std::string line = show_row(s);
      const size_t cut = sets ? line.find(',', line.find(',') + 1) : line.find(',');
      got[line.substr(0, cut)] = line.substr(cut + 1);
    }
    EXPECT_EQ(rows, sets ? groups + 8 : groups);
    EXPECT_EQ(static_cast<int>(got.size()), rows);
    if (sets) {
      EXPECT_EQ(got["N,N"], "60000,29999,3");
      EXPECT_EQ(got["3,N"], "8572,29998,1");  // 4286 values of x % 7 = 3, twice
      EXPECT_EQ(got["5,12"], "2,12,0");
    } else {
      for (int x = 0; x < groups; x += 997) EXPECT_EQ(got[std::to_string(x)], "2," + std::to_string(x));
    }
    drop(p);
    drop(r);
  }
}

// ROLLUP(x, y) with MAX(v): levels 2, 1, 0 over the partial groups of one
// worker; a change of y writes level 2, a change of x level 2 then 1, the
// grand total last; identifiers 0, 1, 3. No input gives the grand total
// alone, as the serial grouping gives it.
TEST_F(GrpEjTest, GroupingLevelsAndIdentifiers) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    qid_ = next_qid.fetch_add(1);
    std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
    Eval *exprs[3] = {c(0), c(1), c(2)};
    int32_t ids[1] = {aggr_id("MAX")};
    TypeID types[2] = {TID_I8, TID_I8};
    int32_t cols[2] = {0, 1}, sizes[3] = {2, 1, 0};
    GroupingCore core{2, 3, cols, sizes};
    EjResult *r = result(qid_, 4, 1);
    auto *gs = new_ejector<GroupingEj>(common(qid_, 3, 4, 6, &me, 4), 2, 0, 1, types, ids, 1, 1, &core, 100);
    gs->ws_size = 256;
    reg_ejector(gs);
    auto *part = new_ejector<HashGrpEj>(common(qid_, 2, 3, 6, &me, 3, exprs), 2, 0, 1, ids, 1, 100, HGRP_SETS_FEW);
    part->ws_size = 256;
    reg_ejector(part);
    FeedEj *p = feeder(5, &me);
    if (empty)
      feed(p, {});
    else
      feed(p, {{I(2), I(1), I(30)}, {I(1), I(2), I(20)}, {I(1), I(1), I(10)}, {I(1), I(1), I(5)}});
    const std::vector<std::string> want =
        empty ? std::vector<std::string>{"N,N,N,3"}
              : std::vector<std::string>{"1,1,10,0", "1,2,20,0", "1,N,20,1", "2,1,30,0", "2,N,30,1", "N,N,30,3"};
    EXPECT_EQ(read_all(r), want);
    drop(p);
    drop(r);
  }
}

// The sort-grouping worker run on the test thread: no keys make one group;
// COUNT and MAX of DISTINCT v over 1, 1, 2, NULL take 1 and 2 and record
// notice 964; no input writes no row.
TEST_F(GrpEjTest, SortGroupOneGroupAndDistinct) {
  struct Case {
    const char *what;
    bool distinct;
    std::vector<std::vector<Val>> rows;
    std::vector<std::string> want;
    bool notice;
  } cases[] = {
      {"k = 0", false, {{I(1)}, {I(2)}, {I(3)}}, {"3,3"}, false},
      {"DISTINCT", true, {{I(1)}, {I(1)}, {I(2)}, {N()}}, {"2,2"}, true},
      {"no input", false, {}, {}, false},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    qid_ = next_qid.fetch_add(1);
    std::vector<PE> me{{static_cast<uint16_t>(my_node_id), 0}};
    Eval *exprs[2] = {c(0), c(0)};
    int32_t ids[2] = {aggr_id("COUNT"), aggr_id("MAX")};
    bool dist[2] = {cs.distinct, cs.distinct};
    EjResult *r = result(qid_, 3, 1);
    auto *g = new_ejector<SortGrpEj>(common(qid_, 2, 3, 6, &me, 2, exprs), 0, nullptr, 0, 2, ids, dist, 1);
    g->started = 1;  // run below, on this thread
    reg_ejector(g);
    Eval *keys[1] = {c(0)};
    FeedEj *p = feeder(1, &me, 1, keys);
    feed(p, cs.rows);
    set_error(0, 0);
    g->execute(ws_);
    EXPECT_EQ(curr_thd()->err_no == 964, cs.notice);
    EXPECT_EQ(read_all(r), cs.want);
    g->clear(ws_);
    drop(g);
    drop(p);
    drop(r);
  }
}

}  // namespace grp_test
