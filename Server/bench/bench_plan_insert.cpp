// Planning a 1,000-row INSERT ... VALUES against analysing the same text.
// Each round of the anchor parses and analyses the statement; the measured
// run does the same and then plans it (one converted Eval per value, 3,000
// in all); the planning share is the difference of the two. Goal: planning
// within 1.5x of analysis (the anchor less its parse, see BM_InsertParse).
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
#include "sql/analyze_dml.h"
#include "sql/plan_entry.h"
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
constexpr int kRows = 1000;

DBC g_dbc{};
Table g_tab;

// A loaded ordinary table of three INTEGER columns A, B and C, cached by
// name and id.
void cache_table(Table &t, int id, const char *name) {
  t.obj_type = OBJ_TABLE;
  t.db_id = kDb;
  t.schema_id = kSchema;
  t.obj_id = id;
  t.name = const_cast<char *>(name);
  t.subparti_num = 1;
  t.gsto_nos = &t.gsto_no;
  t.acl_mask = 15;
  t.parti_rows = &t.record_num;
  t.field_num = 3;
  t.fields = new Field[3]();
  t.fields[0].name = const_cast<char *>("A");
  t.fields[1].name = const_cast<char *>("B");
  t.fields[2].name = const_cast<char *>("C");
  for (int i = 0; i < 3; i++) t.fields[i].type = get_type(TID_I4), t.fields[i].scale = -1;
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
    cache_table(g_tab, 6101, "T1");
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  t->db_id = kDb;
  t->schema_id = kSchema;
  t->user_id = -1;  // the system: rights pass without a catalog of users
  t->conn = &g_dbc;
  t->sess_cset = &zp_charset_utf8_general_ci;
}

// INSERT INTO t1 VALUES (1, 2, '3'), ... : integers and a text that is
// converted to INTEGER.
std::string values_text() {
  std::string s = "INSERT INTO t1 VALUES ";
  for (int i = 0; i < kRows; i++) {
    if (i > 0) s += ", ";
    s += "(" + std::to_string(i) + ", " + std::to_string(i * 7) + ", '" + std::to_string(i % 100) + "')";
  }
  return s;
}

enum Step { PARSE, ANALYSE, PLAN };

// One round: parse the text, analyse it (from ANALYSE), plan it (PLAN),
// inside a transaction, in a context reset after the round.
void run(benchmark::State &state, Step step) {
  plan_env();
  const std::string text = values_text();
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 256 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Node *stmt = static_cast<Node *>(lfirst(parse_request(&g_dbc, text.c_str())));
      if (step >= ANALYSE) {
        Query *q = parse_insert(stmt, PREP_DIRECT, nullptr);
        if (step == PLAN) {
          DMLNode *root = plan(&ctx->head, q);
          benchmark::DoNotOptimize(root);
          if (root != nullptr && root->plan_mem != nullptr) destroy_mem_ctx(root->plan_mem);
        }
        benchmark::DoNotOptimize(q);
      }
      benchmark::DoNotOptimize(stmt);
    } catch (const ZPEx &x) {
      tx_model->commit_trans(c);
      state.SkipWithError(("raised " + std::to_string(x.number)).c_str());
      break;
    }
    tx_model->commit_trans(c);
    ctx->head.reset(&ctx->head);
  }
  curr_thd()->curr_mem = saved;
  destroy_mem_ctx(&ctx->head);
}

void BM_InsertParse(benchmark::State &state) { run(state, PARSE); }
void BM_InsertParseAnalyseAnchor(benchmark::State &state) { run(state, ANALYSE); }
void BM_InsertParseAnalysePlan(benchmark::State &state) { run(state, PLAN); }
BENCHMARK(BM_InsertParse);
BENCHMARK(BM_InsertParseAnalyseAnchor);
BENCHMARK(BM_InsertParseAnalysePlan);

}  // namespace
