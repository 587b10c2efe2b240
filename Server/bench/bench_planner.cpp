// Planning against parsing and analysis: a 3-table and an 8-table chain
// join over cached tables (t1.a = t2.a AND t2.b = t3.a ...). Each round
// parses and analyses the text (the anchor), and the measured run does the
// same and then plans the analysed query (path search and operator tree);
// the planning share is the difference of the two. Goal: planning within 2x
// of parse and analysis for 3 tables and 4x for 8.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <thread>

#include "catalog/analysis_iface.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "parser/lexer.h"
#include "parser/parse.h"
#include "sql/plan_entry.h"
#include "sql/plan_path.h"
#include "storage/ctlfile.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

constexpr int kDb = 1;
constexpr int kSchema = 7;
constexpr int kTables = 8;

DBC g_dbc{};
Table g_tabs[kTables];
char g_names[kTables][4];

// A loaded ordinary table of two INTEGER columns A and B, cached by name and
// id, with a stored row count.
void cache_table(Table &t, int id, const char *name) {
  t.obj_type = OBJ_TABLE;
  t.db_id = kDb;
  t.schema_id = kSchema;
  t.obj_id = id;
  t.name = const_cast<char *>(name);
  t.subparti_num = 1;
  t.gsto_nos = &t.gsto_no;
  t.acl_mask = 15;
  t.record_num = 1000 * (id % 7 + 1);
  t.parti_rows = &t.record_num;
  t.field_num = 2;
  t.fields = new Field[2]();
  t.fields[0].name = const_cast<char *>("A");
  t.fields[1].name = const_cast<char *>("B");
  for (int i = 0; i < 2; i++) t.fields[i].type = get_type(TID_I4), t.fields[i].scale = -1;
  cache_add_obj(kDb, kSchema, t.name, &t);
  add_opened_table(&t);
}

void plan_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    g_dbc.sess_cset = &zp_charset_utf8_general_ci;
    init_spins();
    init_lock_mgr(8192);
    init_glock_mgr(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    init_trans_mgr();
    init_trans_model();
    g_ctl_var.TRANS_ID = 1000;
    init_catalog_cache(8192);
    init_table_mgr();
    path_refresh_rows = false;  // the tables have no stores: keep their row counts
    for (int i = 0; i < kTables; i++) {
      g_names[i][0] = 'T';
      g_names[i][1] = static_cast<char>('1' + i);
      cache_table(g_tabs[i], 6001 + i, g_names[i]);
    }
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  t->db_id = kDb;
  t->schema_id = kSchema;
  t->user_id = -1;  // the system: rights pass without a catalog of users
  t->conn = &g_dbc;
  t->sess_cset = &zp_charset_utf8_general_ci;
}

// SELECT t1.a, tn.b FROM t1, ..., tn WHERE t1.b = t2.a AND ... AND t1.a > 5.
std::string chain(int n) {
  std::string from, where;
  for (int i = 1; i <= n; i++) {
    from += (i > 1 ? ", t" : "t") + std::to_string(i);
    if (i < n) where += "t" + std::to_string(i) + ".b = t" + std::to_string(i + 1) + ".a AND ";
  }
  return "SELECT t1.a, t" + std::to_string(n) + ".b FROM " + from + " WHERE " + where + "t1.a > 5";
}

// One round: parse and analyse the text, then plan it when plan_it is set,
// inside a read-only transaction, in a context reset after the round.
void run(benchmark::State &state, int tables, bool plan_it) {
  plan_env();
  const std::string text = chain(tables);
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&g_dbc, text.c_str()))), 0, nullptr);
      if (plan_it) {
        DMLNode *root = plan(&ctx->head, q);
        benchmark::DoNotOptimize(root);
        if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
      }
      benchmark::DoNotOptimize(q);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("planning raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_Chain3ParseAnalyseAnchor(benchmark::State &state) { run(state, 3, false); }
void BM_Chain3ParseAnalysePlan(benchmark::State &state) { run(state, 3, true); }
void BM_Chain8ParseAnalyseAnchor(benchmark::State &state) { run(state, 8, false); }
void BM_Chain8ParseAnalysePlan(benchmark::State &state) { run(state, 8, true); }
BENCHMARK(BM_Chain3ParseAnalyseAnchor);
BENCHMARK(BM_Chain3ParseAnalysePlan);
BENCHMARK(BM_Chain8ParseAnalyseAnchor);
BENCHMARK(BM_Chain8ParseAnalysePlan);

}  // namespace
