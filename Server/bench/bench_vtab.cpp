// Reading SYS_KEYWORDS (613 rows: KEYWORD, IS_RESERVED) through the
// virtual-table scan in process: one whole execution per iteration (init,
// begin, every row through the target values, stop, clean), the rows made
// by the keyword maker each time. Server/bench/vtab_vs_pg.sh runs it beside
// PostgreSQL 15's SELECT * FROM pg_get_keywords().
#include <benchmark/benchmark.h>

#include <new>

#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/vtscan.h"
#include "executor/workspace.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int kKeywordsId = 141;

struct Env {
  Field fields[2] = {};
  Table table{};
  Eval *targets[3] = {};
  VTScan *scan = nullptr;
  char *ws = nullptr;

  Env() {
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    MemCtx *ctx = &cata_mem.head;
    fields[0].type = get_sys_type(TID_CHAR);
    fields[0].scale = 128;
    fields[1].type = get_sys_type(TID_BOOL);
    fields[1].scale = -1;
    table.table_type = TAB_VIRTUAL;
    table.obj_id = kKeywordsId;
    table.field_num = 2;
    table.fields = fields;
    targets[0] = make_field_val(ctx, &table, 0, 0, 0);
    targets[1] = make_field_val(ctx, &table, 1, 0, 0);
    set_ws_counter(0);
    scan = new (mc_alloc0(ctx, sizeof(VTScan))) VTScan(ctx, &table, targets, 2, nullptr, 1, 1);
    ws = ws_alloc(ctx, ws_counter());
  }
};

void BM_VTScanKeywords(benchmark::State &state) {
  static Env env;
  int64_t rows = 0;
  for (auto _ : state) {
    env.scan->init(env.ws);
    if (env.scan->begin(env.ws))
      while (env.scan->next(env.ws)) rows++;
    env.scan->stop(env.ws);
    env.scan->clean(env.ws);
  }
  state.counters["rows_per_scan"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VTScanKeywords)->Unit(benchmark::kMicrosecond);

}  // namespace
