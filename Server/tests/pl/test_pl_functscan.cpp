// The table-function scan over real PL collections through the reads the
// PL layer installs: the existing members of a nested table in index order
// (a deleted member passed over), records as rows of their fields, and a
// scalar table as one column.
#include <cstring>
#include <vector>

#include "catalog/table.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/functscan.h"
#include "executor/workspace.h"
#include "interp_fixture.h"
#include "pl/pls_coll.h"

namespace pl_functscan_test {

using plfix::InterpTest;

// The number sits in the value's own bytes, with no pointer flag set, so the result owns nothing
// and can be copied or dropped freely.
ZPVar i8(int64_t x) {
  ZPVar v{};
  v.len = 8;
  v.flags = VAR_NOTNULL;
  std::memcpy(v.val.bytes, &x, 8);
  return v;
}

// Runs a FuncTScan by hand, without a plan around it. The expression hook and the workspace
// counter are global, so SetUp saves both and TearDown must put them back.
class PlFuncTScan : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    ctx_ = create_link_mem(curr_mem(), false);
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    for (int i = 0; i < 2; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(i == 0 ? "A" : "B");
      fields_[i].type = sys_dtypes[TID_I8];
    }
    tab_.field_num = 2;
    tab_.fields = fields_;
    ws_saved_ = ws_counter();
    // Building nodes advances this counter, so starting from 0 makes its later value the workspace
    // size that the scan needs.
    set_ws_counter(0);
  }
  void TearDown() override {
    set_ws_counter(ws_saved_);
    thd->cur_values = nullptr;
    cur_row() = CurRow{};
    compute_expr_fn = saved_fn_;
    destroy_mem_ctx(&ctx_->head);
    InterpTest::TearDown();
  }
  // The rows of one execution over a constant holding (a copy of) coll.
  std::vector<std::vector<int64_t>> rows(PlsObj *coll, bool element_kind, int ncols) {
    MemCtx *m = &ctx_->head;
    ZPVar v{};
    pls_set_cell(&v, coll, false);
    v.flags2 = 0;  // the constant copies it
    Eval *value = make_const_node(m, &v, TID_I8);
    // The caller's collection is consumed here, before the scan starts: the scan reads only the
    // constant's copy, and callers must not use coll again.
    free_obj(coll);
    auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *) * 2));
    for (int i = 0; i < ncols; i++) t[i] = make_field_val(m, &tab_, i, 0, 0);
    // Placed in context memory, so it is never deleted; the memory goes when TearDown destroys the
    // context.
    auto *op = new (mc_alloc0(m, sizeof(FuncTScan))) FuncTScan(m, value, 0, 0, element_kind, t, ncols, nullptr, 3, 1);
    // Sized only after the last node is built. The counter is not reset between calls in one test,
    // so later workspaces are merely larger.
    std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
    std::vector<std::vector<int64_t>> out;
    op->init(ws.data());
    if (op->begin(ws.data()))
      while (op->next(ws.data())) {
        std::vector<int64_t> r;
        for (int i = 0; i < ncols; i++) {
          const ZPVar *c = &op_values(op, ws.data())[i];
          // -1 stands for NULL in the returned rows, so test data should not use it as a value.
          int64_t x = -1;
          if (!var_is_null(c)) std::memcpy(&x, var_data(c), 8);
          r.push_back(x);
        }
        out.push_back(r);
      }
    op->stop(ws.data());
    op->clean(ws.data());
    return out;
  }
  LinkMem *ctx_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  int32_t ws_saved_ = 0;
  Field fields_[2];
  Table tab_{};
};

TEST_F(PlFuncTScan, RecordsAndScalarsOfANestedTable) {
  PlsTab *recs = make_pls_tab(-1, false, TID_RECORD);
  for (int64_t i = 1; i <= 3; i++) {
    PlsRec *r = make_pls_record(2, false);
    r->fields[0] = i8(i);
    r->fields[1] = i8(i * 10);
    ZPVar cell{};
    pls_set_cell(&cell, reinterpret_cast<PlsObj *>(r), false);
    append_tab_with_data(recs, &cell, false);
    pls_release_cell(&cell);
  }
  // Leaves indexes 1 and 3. The scan must step over the gap at 2, giving {1, 10} and {3, 30}, and
  // not end there.
  del_tab_member1(recs, 2);
  EXPECT_EQ(rows(reinterpret_cast<PlsObj *>(recs), true, 2),
            (std::vector<std::vector<int64_t>>{{1, 10}, {3, 30}}));

  PlsTab *nums = make_pls_tab(-1, false, TID_I8);
  for (int64_t i : {7, 8, 9}) {
    ZPVar c = i8(i);
    append_tab_with_data(nums, &c, false);
  }
  EXPECT_EQ(rows(reinterpret_cast<PlsObj *>(nums), false, 1), (std::vector<std::vector<int64_t>>{{7}, {8}, {9}}));
  EXPECT_TRUE(rows(reinterpret_cast<PlsObj *>(make_pls_tab(-1, false, TID_I8)), false, 1).empty());
}

// A pipelined function under the scan: the function value's evaluation runs
// a unit piping 1..450 (more than two stop-check intervals) and returning
// NULL; the rows arrive through the sink and are the scan's rows.
Eval *g_value = nullptr;
Procedure *g_unit = nullptr;
// The hook receives no context argument, hence the globals. Only the node g_value is replaced by
// the call; column reads still go to the normal evaluator.
void piping_compute(Eval *e, ZPVar *result, char *ws) {
  if (e != g_value) return exec_compute_expr(e, result, ws);
  call_user_func(g_unit, result, 0);
}

TEST_F(PlFuncTScan, PipedRowsAreTheScansRows) {
  plfix::Unit u;
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_L, {0, 0}).op(PLOP_STO, {0});
  const int head = u.here();
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_L, {1, 0}).op(PLOP_ADD_L).op(PLOP_STO, {0});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_PIPE_ROW, {0, TID_I8});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_L, {450, 0});
  const int jump = u.here();
  // The first target is taken while the variable is below 450. At 449 it jumps back, 450 is piped,
  // and then 450 < 450 fails and control leaves the loop.
  u.op(PLOP_CMPJLL, {head, 0});
  // jump is the index of the opcode word, so jump + 2 is its second target, known only now that
  // the loop's end is reached.
  u.code[static_cast<size_t>(jump + 2)] = u.here();
  u.op(PLOP_RET_NULL, {1});
  g_unit = u.build();
  MemCtx *m = &ctx_->head;
  ZPVar none{};
  // The NULL is just a placeholder: piping_compute recognises this node by its address and never
  // reads its value.
  g_value = make_const_node(m, &none, TID_I8);
  compute_expr_fn = piping_compute;
  auto **t = static_cast<Eval **>(mc_alloc0(m, sizeof(Eval *)));
  t[0] = make_field_val(m, &tab_, 0, 0, 0);
  auto *op = new (mc_alloc0(m, sizeof(FuncTScan))) FuncTScan(m, g_value, 0, 0, false, t, 1, nullptr, 3, 1);
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  op->init(ws.data());
  ASSERT_TRUE(op->begin(ws.data()));
  int64_t n = 0, sum = 0;
  while (op->next(ws.data())) {
    int64_t x;
    std::memcpy(&x, var_data(&op_values(op, ws.data())[0]), 8);
    n++;
    sum += x;
  }
  op->stop(ws.data());
  op->clean(ws.data());
  EXPECT_EQ(n, 450);
  // The sum, 101475, catches a lost row masked by a repeated one, which the count alone would
  // miss.
  EXPECT_EQ(sum, 450 * 451 / 2);
}

}  // namespace pl_functscan_test
