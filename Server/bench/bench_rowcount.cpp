// Table row counts over a heap table of 1,000 partitions of one store each.
// The count (get_table_row_num: the major copy of every partition's global
// store, its local store's count) is set against its anchor, summing 1,000
// int32_t of an array; goal: within 20x. Planning a point query on the
// table (parse, analysis and plan) with and without the planner's refresh
// of the table's row count T; goal: the refresh adds at most 10%. The
// count and the refreshed planning also run with the resolved stores kept
// off (rownum_resolve_cache), walking every chain's gstore records each
// time: the cost the kept resolution saves.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "bench_store_env.h"
#include "catalog/analysis_iface.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/tab_open.h"
#include "catalog/tab_rownum.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "net/dbc.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/plan_entry.h"
#include "sql/plan_path.h"

namespace {

constexpr int kParts = 1000;
constexpr int kDb = 1;
constexpr int kSchema = 7;

DBC g_dbc{};
Table g_tab{};
std::vector<uint32_t> g_gstos(kParts);
std::vector<int64_t> g_rows(kParts);
std::vector<int32_t> g_ints(kParts);

// The storage-level system, the catalog cache and the analysis tables, and
// table T (A, B INTEGER) of kParts partitions, each one global store with
// one local store holding a count.
void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_store::boot("rowcount", 64);
    g_cata_caps = true;
    init_charsets();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    init_catalog_cache(8192);
    init_table_mgr();
    g_dbc.sess_cset = &zp_charset_utf8_general_ci;
    tx_model->begin_trans(false);
    for (int i = 0; i < kParts; i++) {
      g_gstos[i] = create_gstore((static_cast<uint64_t>(kDb) << 32) | 6001, 1, 0, 0, 0);
      uint16_t node = 0;
      uint32_t sto = 0, split = 0;
      get_major_info(g_gstos[i], node, sto, split);
      get_store(sto)->row_num = i % 17;
      g_ints[i] = i % 17;
    }
    tx_model->commit_trans(curr_thd()->curr_trans);
    Table &t = g_tab;
    t.obj_type = OBJ_TABLE;
    t.db_id = kDb;
    t.schema_id = kSchema;
    t.obj_id = 6001;
    t.name = const_cast<char *>("T");
    t.table_type = TAB_HEAP;
    t.parti_num = kParts;
    t.subparti_num = 1;
    t.gsto_nos = g_gstos.data();
    t.parti_rows = g_rows.data();
    t.acl_mask = 15;
    t.field_num = 2;
    t.fields = new Field[2]();
    t.fields[0].name = const_cast<char *>("A");
    t.fields[1].name = const_cast<char *>("B");
    for (int i = 0; i < 2; i++) t.fields[i].type = get_type(TID_I4), t.fields[i].scale = -1;
    cache_add_obj(kDb, kSchema, t.name, &t);
    add_opened_table(&t);
  });
  Thd *t = curr_thd();
  t->db_id = kDb;
  t->schema_id = kSchema;
  t->user_id = -1;  // the system: rights pass without a catalog of users
  t->conn = &g_dbc;
  t->sess_cset = &zp_charset_utf8_general_ci;
}

void BM_SumInt32ArrayAnchor(benchmark::State &state) {
  env();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kParts; i++) sum += g_ints[i];
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
}

void table_row_num(benchmark::State &state, bool keep) {
  env();
  rownum_resolve_cache = keep;
  for (auto _ : state) {
    int64_t n = get_table_row_num(&g_tab, false, false);
    benchmark::DoNotOptimize(n);
  }
  rownum_resolve_cache = true;
}

void BM_TableRowNum1000Parts(benchmark::State &state) { table_row_num(state, true); }
void BM_TableRowNum1000PartsWalk(benchmark::State &state) { table_row_num(state, false); }

// One round: parse, analyse and plan the point query inside a read-only
// transaction, in a context reset after the round.
void plan_point_query(benchmark::State &state, bool refresh, bool keep = true) {
  env();
  path_refresh_rows = refresh;
  rownum_resolve_cache = keep;
  const std::string text = "SELECT B FROM T WHERE A = 4711";
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&g_dbc, text.c_str()))), 0, nullptr);
      DMLNode *root = plan(&ctx->head, q);
      benchmark::DoNotOptimize(root);
      if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("planning raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  path_refresh_rows = true;
  rownum_resolve_cache = true;
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_PlanPointQueryNoRefresh(benchmark::State &state) { plan_point_query(state, false); }
void BM_PlanPointQueryWithRefresh(benchmark::State &state) { plan_point_query(state, true); }
void BM_PlanPointQueryWithRefreshWalk(benchmark::State &state) { plan_point_query(state, true, false); }

BENCHMARK(BM_SumInt32ArrayAnchor);
BENCHMARK(BM_TableRowNum1000Parts);
BENCHMARK(BM_TableRowNum1000PartsWalk);
BENCHMARK(BM_PlanPointQueryNoRefresh);
BENCHMARK(BM_PlanPointQueryWithRefresh);
BENCHMARK(BM_PlanPointQueryWithRefreshWalk);

}  // namespace
