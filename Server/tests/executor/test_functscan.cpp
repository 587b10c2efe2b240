// The table-function scan over collection doubles: NULL and empty values,
// nested tables with deleted members, objects as rows, a single object, the
// filter, the evaluation once per execution, and the one-worker parallel
// run. The doubles stand for the interpreter's collections: a nested table
// or varray of members (a value, NULL, an object, or deleted) and objects
// with BIGINT attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "catalog/table.h"
#include "ej_recorder.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/functscan.h"
#include "executor/plcoll_read_iface.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/var_obj.h"
#include "type_env.h"

namespace functscan_test {

void set_i8(ZPVar *v, int64_t x) {
  *v = ZPVar{};
  std::memcpy(v->val.bytes, &x, 8);
  v->len = 8;
  v->flags = VAR_NOTNULL;
}
int64_t get_i8(const ZPVar *v) {
  int64_t x = 0;
  std::memcpy(&x, var_data(v), 8);
  return x;
}

struct Obj;
// One member: deleted (does not exist), NULL, a BIGINT, or an object.
struct Member {
  bool exists = true;
  std::optional<int64_t> value;
  Obj *obj = nullptr;
};
struct Obj {
  int32_t kind;                 // TID_NTABLE, TID_VARRAY, TID_OBJECT or another
  std::vector<Member> members;  // collections
  std::vector<int64_t> attrs;   // objects
};

// Every double alive; clones are made and freed through var_obj_calls.
std::set<Obj *> live;
Obj *make(Obj o) {
  Obj *p = new Obj(std::move(o));
  live.insert(p);
  return p;
}
Obj *as_obj(const PlsObj *p) { return reinterpret_cast<Obj *>(const_cast<PlsObj *>(p)); }
PlsObj *as_pls(Obj *o) { return reinterpret_cast<PlsObj *>(o); }

struct Doubles {
  static inline int clones = 0;
  static PlsObj *clone(MemCtx *, const PlsObj *o) {
    clones++;
    Obj *src = as_obj(o);
    Obj copy = *src;
    for (Member &m : copy.members)
      if (m.obj) m.obj = as_obj(clone(nullptr, as_pls(m.obj)));
    return as_pls(make(std::move(copy)));
  }
  static void free(PlsObj *o) {
    Obj *p = as_obj(o);
    for (Member &m : p->members)
      if (m.obj) free(as_pls(m.obj));
    live.erase(p);
    delete p;
  }
  static int32_t kind(const PlsObj *o) { return as_obj(o)->kind; }
  static int32_t count(const PlsObj *o) { return static_cast<int32_t>(as_obj(o)->members.size()); }
  static bool exist(PlsObj *c, int32_t i) {
    Obj *p = as_obj(c);
    return i >= 1 && i <= static_cast<int32_t>(p->members.size()) && p->members[static_cast<size_t>(i - 1)].exists;
  }
  static void member(PlsObj *c, int32_t i, ZPVar *out) {
    const Member &m = as_obj(c)->members[static_cast<size_t>(i - 1)];
    *out = ZPVar{};
    if (m.obj) {
      out->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      out->val.ptr = m.obj;
    } else if (m.value) {
      set_i8(out, *m.value);
    }
  }
  static int32_t attrs(const PlsObj *o) { return static_cast<int32_t>(as_obj(o)->attrs.size()); }
  static void to_record(PlsObj *o, Record *r) {
    const Obj *p = as_obj(o);
    r->col_num = static_cast<int16_t>(p->attrs.size());
    for (size_t i = 0; i < p->attrs.size(); i++) set_i8(&r->cols[i], p->attrs[i]);
  }
};

Member val(int64_t x) { return Member{true, x, nullptr}; }
Member null_m() { return Member{}; }
Member gone() { return Member{false, std::nullopt, nullptr}; }
Member obj_m(std::vector<int64_t> a) { return Member{true, std::nullopt, make(Obj{TID_OBJECT, {}, std::move(a)})}; }

class FuncTEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    saved_obj_ = var_obj_calls;
    var_obj_calls = VarObjCalls{Doubles::clone, Doubles::free};
    plcoll_reads = PlCollReads{Doubles::kind,   Doubles::count,  Doubles::exist, Doubles::exist,
                               Doubles::member, Doubles::member, Doubles::attrs, Doubles::to_record,
                               nullptr,         nullptr};
    Doubles::clones = 0;
    for (int i = 0; i < 2; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(i == 0 ? "A" : "B");
      fields_[i].type = sys_dtypes[TID_I8];
    }
    tab_.field_num = 2;
    tab_.fields = fields_;
    ws_saved_ = ws_counter();
    set_ws_counter(0);
  }
  void TearDown() override {
    set_ws_counter(ws_saved_);
    curr_thd()->cur_values = nullptr;
    cur_row() = CurRow{};
    compute_expr_fn = saved_fn_;
    plcoll_reads = plcoll_reads_default;
    // The plans' constants keep their copies until their context goes.
    for (Obj *o : std::vector<Obj *>(live.begin(), live.end())) delete o;
    live.clear();
    var_obj_calls = saved_obj_;
    destroy_mem_ctx(&ctx_->head);
  }

  MemCtx *mc() { return &ctx_->head; }
  // The function value: a constant holding (a copy of) the double, or NULL.
  Eval *value_of(Obj *o) {
    ZPVar v{};
    if (o) {
      v.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
      v.val.ptr = o;
    }
    Eval *e = make_const_node(mc(), &v, TID_I8);
    if (o) Doubles::free(as_pls(o));
    return e;
  }
  FuncTScan *scan(Obj *o, bool element_kind, int ncols = 1, Eval *filter = nullptr) {
    auto **t = static_cast<Eval **>(mc_alloc0(mc(), sizeof(Eval *) * 2));
    for (int i = 0; i < ncols; i++) t[i] = make_field_val(mc(), &tab_, i, 0, 0);
    return new (mc_alloc0(mc(), sizeof(FuncTScan)))
        FuncTScan(mc(), value_of(o), TID_I8, 0, element_kind, t, ncols, filter, 3, 1);
  }
  Eval *a_above(int64_t x) {
    ZPVar v{};
    set_i8(&v, x);
    Operator *o = get_operator(">", sys_dtypes[TID_I8], sys_dtypes[TID_I8]);
    return make_oper_node(mc(), o, make_field_val(mc(), &tab_, 0, 0, 0), make_const_node(mc(), &v, TID_I8), nullptr);
  }
  // The rows of one execution: each row's target values (-1 for NULL).
  using Rows = std::vector<std::vector<int64_t>>;
  Rows rows(Scan *op, bool *began = nullptr, int executions = 1) {
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    Rows out;
    for (int k = 0; k < executions; k++) {
      op->init(ws.data());
      bool b = op->begin(ws.data());
      if (began) *began = b;
      if (b)
        while (op->next(ws.data())) {
          std::vector<int64_t> r;
          for (int i = 0; i < op->target_num; i++) {
            const ZPVar *v = &op_values(op, ws.data())[i];
            r.push_back(var_is_null(v) ? -1 : get_i8(v));
          }
          out.push_back(r);
        }
      EXPECT_FALSE(op->next(ws.data())) << "stays at its end";
      op->stop(ws.data());
      op->clean(ws.data());
    }
    return out;
  }

  LinkMem *ctx_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  VarObjCalls saved_obj_{};
  int32_t ws_saved_ = 0;
  Field fields_[2];
  Table tab_{};
};

// NULL, empty collections and values that are no collection give no row.
TEST_F(FuncTEnv, NullOrEmptyBeginsFalse) {
  struct Case {
    const char *why;
    Obj *value;
    bool began;  // members counted, none left
  } cases[] = {
      {"NULL", nullptr, false},
      {"empty nested table", make(Obj{TID_NTABLE, {}, {}}), false},
      {"empty varray", make(Obj{TID_VARRAY, {}, {}}), false},
      {"another kind", make(Obj{TID_RECORD, {val(1)}, {}}), false},
      {"only deleted members", make(Obj{TID_NTABLE, {gone(), gone()}, {}}), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    bool began = !c.began;
    EXPECT_TRUE(rows(scan(c.value, false), &began).empty());
    EXPECT_EQ(began, c.began);
  }
}

// Existing members in index order, deleted ones passed over; with the
// element kind clear each member is the row's one column, NULL included;
// the filter drops rows. The collection is evaluated at the first begin of
// an execution, kept by a second begin and freed by stop.
TEST_F(FuncTEnv, MembersInIndexOrder) {
  Obj *nt = make(Obj{TID_NTABLE, {val(10), gone(), val(30), null_m(), gone(), val(50)}, {}});
  EXPECT_EQ(rows(scan(nt, false)), (Rows{{10}, {30}, {-1}, {50}}));
  Obj *va = make(Obj{TID_VARRAY, {val(5), gone(), val(7)}, {}});
  EXPECT_EQ(rows(scan(va, false)), (Rows{{5}, {7}}));
  Obj *f = make(Obj{TID_NTABLE, {val(10), val(30), val(20)}, {}});
  EXPECT_EQ(rows(scan(f, false, 1, a_above(15))), (Rows{{30}, {20}}));

  Obj *again = make(Obj{TID_NTABLE, {val(1), val(2)}, {}});
  FuncTScan *op = scan(again, false);
  const size_t plan_objs = live.size();
  const int clones = Doubles::clones;
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  EXPECT_TRUE(op->next(ws.data()));
  ASSERT_TRUE(op->begin(ws.data())) << "a second begin without stop";
  int n = 0;
  while (op->next(ws.data())) n++;
  EXPECT_EQ(n, 2) << "starts again from the first member";
  EXPECT_EQ(Doubles::clones, clones + 1) << "evaluated once";
  op->stop(ws.data());
  EXPECT_EQ(live.size(), plan_objs) << "stop frees the collection";
  ASSERT_TRUE(op->begin(ws.data()));
  EXPECT_EQ(Doubles::clones, clones + 2) << "evaluated again after stop";
  op->stop(ws.data());
  op->clean(ws.data());
  EXPECT_EQ(live.size(), plan_objs);
}

// With the element kind set an object member's attributes are the row's
// columns and a NULL member gives no row; a single object gives exactly one
// row; an object wider than the row record is refused.
TEST_F(FuncTEnv, ObjectsAsRows) {
  Obj *objs = make(Obj{TID_NTABLE, {obj_m({1, 2}), null_m(), gone(), obj_m({3, 4}), val(9)}, {}});
  EXPECT_EQ(rows(scan(objs, true, 2)), (Rows{{1, 2}, {3, 4}, {9, -1}}));
  // A record member's fields are copied into the row record as well (a PL
  // record is laid out unlike the row record).
  Member rec{true, std::nullopt, make(Obj{TID_RECORD, {}, {5, 6}})};
  Obj *recs = make(Obj{TID_NTABLE, {rec}, {}});
  EXPECT_EQ(rows(scan(recs, true, 2)), (Rows{{5, 6}}));
  Obj *one = make(Obj{TID_OBJECT, {}, {7, 8}});
  bool began = false;
  EXPECT_EQ(rows(scan(one, true, 2), &began), (Rows{{7, 8}}));
  EXPECT_TRUE(began);
  Obj *one_filtered = make(Obj{TID_OBJECT, {}, {7, 8}});
  EXPECT_TRUE(rows(scan(one_filtered, true, 2, a_above(7))).empty());

  Obj *wide = make(Obj{TID_OBJECT, {}, std::vector<int64_t>(FUNCT_ROW_ROOM + 1, 1)});
  FuncTScan *op = scan(wide, true, 2);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  int err = 0;
  try {
    op->next(ws.data());
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, ERR_NO_SUPPORT);
  op->stop(ws.data());
  op->clean(ws.data());
}

// A constant filter that is not TRUE ends the scan before the function is
// evaluated.
TEST_F(FuncTEnv, ConstantFalseFilterEvaluatesNothing) {
  ZPVar f{};
  f.len = 1;
  f.flags = VAR_NOTNULL;
  Obj *nt = make(Obj{TID_NTABLE, {val(1)}, {}});
  FuncTScan *op = scan(nt, false, 1, make_const_node(mc(), &f, TID_BOOL));
  const int clones = Doubles::clones;
  bool began = true;
  EXPECT_TRUE(rows(op, &began).empty());
  EXPECT_FALSE(began);
  EXPECT_EQ(Doubles::clones, clones);
}

// The parallel run: the collection evaluated here is handed with the
// element kind to one worker on this node, which is started and produces;
// without a creator the run is refused and the collection freed.
TEST_F(FuncTEnv, RunMakesOneLocalWorker) {
  Obj *nt = make(Obj{TID_NTABLE, {val(1), val(2)}, {}});
  FuncTScan *op = scan(nt, true);
  const size_t plan_objs = live.size();
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  PE pes[2] = {{1, 0}, {2, 0}};
  XVector<EjeNode> start, prod;
  {
    ej_mock::EjRecorder rec;
    EXPECT_EQ(op->run(ws.data(), 5, 2, pes, 9, PE{1, 0}, 6, 0, nullptr, start, &prod), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    const ej_mock::EjCall &c = rec.calls[0];
    EXPECT_EQ(c.call, "cre_local_functscan_ej");
    EXPECT_EQ(c.req.pe.node, my_node_id);
    EXPECT_EQ(c.req.step, 3);
    EXPECT_EQ(c.req.parent_step, 9);
    EXPECT_EQ(c.num("element_kind"), 1);
    Obj *coll = as_obj(static_cast<const PlsObj *>(c.ptr("coll")));
    ASSERT_NE(coll, nullptr);
    EXPECT_EQ(coll->members.size(), 2u) << "the evaluated collection";
    EXPECT_EQ(live.size(), plan_objs + 1) << "owned by the worker";
    Doubles::free(as_pls(coll));
  }
  ASSERT_EQ(start.count, 1);
  EXPECT_EQ(start[0].node, my_node_id);
  EXPECT_EQ(start[0].step, 3);
  ASSERT_EQ(prod.count, 1);
  EXPECT_EQ(prod[0].slot, 0);
  int err = 0;
  try {
    op->run(ws.data(), 5, 2, pes, 9, PE{1, 0}, 6, 0, nullptr, start, &prod);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, ERR_NO_SUPPORT);
  EXPECT_EQ(live.size(), plan_objs) << "freed when no worker takes it";
}

}  // namespace functscan_test
