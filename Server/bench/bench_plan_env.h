// The in-process set-up of the planner benchmarks: the type, operator and
// function registries, locks, transactions and the catalog cache, with
// ordinary tables of INTEGER columns cached by name and id. The tables have
// no stores, so the planner keeps their stored row counts (its refresh from
// the stores is off).
#pragma once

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
#include "executor/cat_exec.h"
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

namespace bench_plan {

constexpr int kDb = 1;
constexpr int kSchema = 7;

inline DBC g_dbc{};

// Locks (with the cluster lock handler), transactions and the catalog
// cache with its table manager, as a booted single node has them.
inline void start_catalog() {
  init_spins();
  init_lock_mgr(8192);
  init_glock_mgr(8192);
  sys_state = 1;
  std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  init_trans_mgr();
  init_trans_model();
  g_ctl_var.TRANS_ID = 1000;
  init_catalog_cache(8192);
  install_cat_exec_calls();  // the catalog cursors build the executor's scans
  init_table_mgr();
}

// A loaded ordinary table with the given INTEGER columns and stored row
// count, cached by name and id.
inline void cache_table(Table &t, int id, const char *name, std::initializer_list<const char *> cols, int64_t rows) {
  t.obj_type = OBJ_TABLE;
  t.db_id = kDb;
  t.schema_id = kSchema;
  t.obj_id = id;
  t.name = const_cast<char *>(name);
  t.subparti_num = 1;
  t.gsto_nos = &t.gsto_no;
  t.acl_mask = 15;
  t.record_num = rows;
  t.parti_rows = &t.record_num;
  t.field_num = static_cast<int32_t>(cols.size());
  t.fields = new Field[cols.size()]();
  int i = 0;
  for (const char *c : cols) {
    t.fields[i].name = const_cast<char *>(c);
    t.fields[i].type = get_type(TID_I4);
    t.fields[i].scale = -1;
    i++;
  }
  cache_add_obj(kDb, kSchema, t.name, &t);
  add_opened_table(&t);
}

// The process-wide set-up once (tables() caches the benchmark's tables),
// then the calling thread's session: a transaction, the database and
// schema, the system user (rights pass without a catalog of users).
inline void plan_env(void (*tables)()) {
  static std::once_flag once;
  std::call_once(once, [tables] {
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    g_dbc.sess_cset = &zp_charset_utf8_general_ci;
    start_catalog();
    path_refresh_rows = false;
    tables();
  });
  Thd *t = curr_thd();
  if (!t->curr_trans) thd_take_trans(t);
  t->db_id = kDb;
  t->schema_id = kSchema;
  t->user_id = -1;
  t->conn = &g_dbc;
  t->sess_cset = &zp_charset_utf8_general_ci;
}

// The timed loop of the planner benchmarks: each round parses and analyses
// text, then plans it when plan_it is set, inside a read-only transaction,
// in a context reset after the round. The anchor runs with plan_it false,
// so the planning share is the difference of the two runs.
inline void plan_round(benchmark::State &state, void (*tables)(), const char *text, bool plan_it) {
  plan_env(tables);
  TransCtl *c = curr_thd()->curr_trans;
  BinMem *ctx = create_bin_mem(curr_mem(), 64 * 1024, false, 91);
  MemCtx *saved = curr_thd()->curr_mem;
  curr_thd()->curr_mem = &ctx->head;
  for (auto _ : state) {
    tx_model->begin_trans(true);
    try {
      Query *q = parse_select(nullptr, static_cast<Node *>(lfirst(parse_request(&g_dbc, text))), 0, nullptr);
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

}  // namespace bench_plan
