// The statement dispatcher's cost of a DDL statement that changes nothing:
// run_command of a parsed DROP TABLE IF EXISTS nosuch (the DDL bracket, the
// name look-up, the notice). The anchor, run side by side, is the bare
// transaction work the bracket cannot avoid: commit_trans and
// begin_trans(false). The goal is at most three times the anchor's time.
// TRUNCATE of a large table and the statement over the wire against another
// server are not measured here.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "bench_cata_env.h"
#include "catalog/tab_open.h"
#include "frame/error.h"
#include "frame/process.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "sql/dispatch.h"
#include "txn/glock.h"

namespace {

Node *g_drop = nullptr;

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("dispatch", 4096, 64);
    // DROP TABLE takes the database's cluster-wide DDL lock.
    init_glock_mgr(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
    init_table_mgr();
    Thd *t = curr_thd();
    t->db_id = 1;
    t->schema_id = 1;
    t->user_id = -1;
    // The statement lives as long as the benchmark.
    CurrMemScope scope(&t->own_mem.head);
    List *l = parse_str("DROP TABLE IF EXISTS nosuch", 0, 0);
    g_drop = static_cast<Node *>(lfirst(l));
  });
}

void clear_notice() {
  Thd *t = curr_thd();
  t->err_level = t->err_no = 0;
}

void BM_CommitBeginAnchor(benchmark::State &st) {
  env();
  TransCtl *c = curr_thd()->curr_trans;
  for (auto _ : st) {
    tx_model->commit_trans(c);
    tx_model->begin_trans(false);
  }
  tx_model->commit_trans(c);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CommitBeginAnchor);

void BM_DropIfExistsNothing(benchmark::State &st) {
  env();
  for (auto _ : st) {
    try {
      run_command(g_drop);
    } catch (const ZPEx &e) {
      st.SkipWithError(curr_thd()->err_msg);
      break;
    }
    clear_notice();
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DropIfExistsNothing);

// The same with the notice's ERROR.LOG row muted: the dispatcher, the
// bracket and the name look-up alone.
void BM_DropIfExistsNoticeMuted(benchmark::State &st) {
  env();
  uint8_t saved = g_ex_errno_tab[ERR_TAB_NO_EXIST / 8];
  g_ex_errno_tab[ERR_TAB_NO_EXIST / 8] |= static_cast<uint8_t>(1u << (ERR_TAB_NO_EXIST % 8));
  for (auto _ : st) {
    try {
      run_command(g_drop);
    } catch (const ZPEx &) {
      st.SkipWithError(curr_thd()->err_msg);
      break;
    }
    clear_notice();
  }
  g_ex_errno_tab[ERR_TAB_NO_EXIST / 8] = saved;
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DropIfExistsNoticeMuted);

}  // namespace
