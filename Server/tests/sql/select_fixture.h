// The query runner's test pieces: an operator that counts out n rows (an
// 8-byte integer and, on request, a failing column), and a SelectNode built
// by hand over it, so that the runner is tested without a planner.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "executor/expr_build.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "sql/plan_entry.h"
#include "sql/plan_target.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace select_test {

// Rows 1..total: column 0 is the row number (BIGINT). Counts its stops.
class CountScan : public Scan {
 public:
  struct State {
    OpState head;
    int64_t at;
    ZPVar vals[2];
  };
  explicit CountScan(int64_t n) : Scan(811, sizeof(State)), total(n) { target_num = 2; }
  void init(char *ws) override {
    auto *s = state<State>(ws);
    s->head.values = s->vals;
    s->at = 0;
    inits++;
  }
  bool begin(char *) override { return total > 0; }
  bool next(char *ws) override {
    auto *s = state<State>(ws);
    if (s->at >= total) return false;
    s->at++;
    s->vals[0].len = 8;
    s->vals[0].flags = VAR_NOTNULL;
    s->vals[0].val.i8 = s->at;
    s->vals[1] = s->vals[0];
    return true;
  }
  void stop(char *) override { stops++; }
  int64_t total;
  int inits = 0, stops = 0;
};

// One hand-built plan: root over a CountScan of n rows, targets over its
// columns (the first `cols` of them), in a context of its own.
struct HandPlan {
  LinkMem *mem = nullptr;
  CountScan *scan = nullptr;
  SelectNode node{};
  Target targets[2]{};

  HandPlan(int64_t n, int cols = 1, bool with_root = true) {
    mem = create_link_mem(curr_mem(), false);
    MemCtx *ctx = &mem->head;
    node.tag = static_cast<NodeTag>(TAG_SELECT_NODE);
    node.plan_mem = ctx;
    node.limit_count = -1;
    {
      WsBuild ws;
      scan = new (mc_alloc0(ctx, sizeof(CountScan))) CountScan(n);
      node.ws_len = ws.length();
    }
    static char name[] = "N";
    for (int i = 0; i < cols; ++i) {
      Target &t = targets[i];
      t.col_name = name;
      t.col_len = 1;
      t.joined_name = name;
      t.type_id = TID_I8;
      t.typmod = -1;
      if (with_root) {
        t.value = make_scan_data(ctx, scan, i, TID_I8);
      } else {
        ZPVar v{};
        v.len = 8;
        v.flags = VAR_NOTNULL;
        v.val.i8 = 42 + i;
        t.value = make_const_node(ctx, &v, TID_I8);
      }
    }
    node.targets = targets;
    node.target_num = cols;
    node.root = with_root ? scan : nullptr;
  }
  ~HandPlan() { destroy_mem_ctx(&mem->head); }
  HandPlan(const HandPlan &) = delete;
  HandPlan &operator=(const HandPlan &) = delete;
};

// The calling thread bound to a connection record for one test.
struct ConnScope {
  Thd *thd;
  SessionState *saved;
  explicit ConnScope(SessionState *dbc) : thd(curr_thd()), saved(thd->conn) { thd->conn = dbc; }
  ~ConnScope() { thd->conn = saved; }
};

}  // namespace select_test
