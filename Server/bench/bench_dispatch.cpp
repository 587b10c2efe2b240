// The statement dispatcher's cost of a DDL statement that changes nothing:
// run_command of a parsed DROP TABLE IF EXISTS nosuch (the DDL bracket, the
// name look-up, the notice). The anchor, run side by side, is the bare
// transaction work the bracket cannot avoid: commit_trans and
// begin_trans(false). The goal is at most three times the anchor's time.
// BM_DropLockFloor runs the steps the statement cannot leave out (the
// bracket's transactions and the database lock's round trip through the
// lock-message thread) alone; BM_NameLookupMiss its name look-up alone.
//
// TRUNCATE of a table of 1,000,000 rows (INTEGER primary key and a short
// text), run_command of a parsed TRUNCATE TABLE, against truncate_gstores of
// the table's store chains (its heap and its key index) on the same rows:
// the goal is at most 1.5 times. Each iteration loads the rows first
// (untimed, manual time).
//
// The same DROP TABLE IF EXISTS nosuch over the wire from 1 and 8 client
// threads, against PostgreSQL 15 in the same run (both servers in temporary
// directories on free loopback ports): the goal is at least PostgreSQL's
// rate; read the ratio of items_per_second with the same thread count. The
// server program is found beside the bench directory or through
// ZP_SERVER_BIN; without PostgreSQL 15 its benchmark is skipped.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_cata_env.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/process.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "pg_env.h"
#include "sql/dispatch.h"
#include "storage/gstore_ops.h"
#include "storage/record.h"
#include "txn/glock.h"
#include "types/cast.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

// The server program beside the bench directory, found before the
// in-process catalog changes the working directory.
const bool g_server_bin_set = [] {
  if (std::getenv("ZP_SERVER_BIN") != nullptr) return true;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  char bin[PATH_MAX];
  if (realpath((dir + "/../zeptdb").c_str(), bin) == nullptr) return false;
  setenv("ZP_SERVER_BIN", bin, 1);
  return true;
}();

Node *g_drop = nullptr;

void env() {
  static std::once_flag once;
  std::call_once(once, [] {
    bench_cata::boot("dispatch", 4096, 64);
    // The catalog's home (the working directory boot entered) holds the
    // loaded rows of the TRUNCATE cases, gigabytes: it goes with the process.
    static std::string home = [] {
      char cwd[PATH_MAX];
      return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
    }();
    if (home.rfind("/tmp/zp_bench_dispatch_", 0) == 0)
      std::atexit([] { (void)!std::system(("rm -rf '" + home + "'").c_str()); });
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

// The steps of DROP TABLE IF EXISTS nosuch that the statement cannot leave
// out, alone: the bracket's commit and begin, and the database's DDL lock
// taken in X and given back through the cluster lock path (on one node a
// request to the lock-message thread, its grant, and the return of X to the
// master at the release). The dispatcher's time less this is what the name
// look-up, the notice and the dispatch itself add.
void BM_DropLockFloor(benchmark::State &st) {
  env();
  TransCtl *c = curr_thd()->curr_trans;
  const uint64_t id = db_open_lock_id(1);
  for (auto _ : st) {
    tx_model->commit_trans(c);
    tx_model->begin_trans(false);
    if (glock(id, LOCK_X, -1) != LOCK_GRANTED_WAIT) {
      st.SkipWithError("the lock was not taken through the message thread");
      break;
    }
    gunlock(id, LOCK_X);
    tx_model->commit_trans(c);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DropLockFloor);

// The name look-up of DROP TABLE IF EXISTS nosuch alone: a name that is
// neither in the current schema nor in schema 0, in an open transaction.
void BM_NameLookupMiss(benchmark::State &st) {
  env();
  TransCtl *b = bench_cata::begin_trans(false);
  for (auto _ : st) {
    ObjInfo i = get_obj_info(1, -1, "NOSUCH");
    benchmark::DoNotOptimize(i);
  }
  tx_model->commit_trans(b);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_NameLookupMiss);

// ---- TRUNCATE of a million rows -------------------------------------------

constexpr int kTruncRows = 1000000;
constexpr int kLoadBatch = 10000;  // rows per loading transaction
Node *g_truncate = nullptr;
std::string g_trunc_why;

Node *parse_one(const char *sql) {
  CurrMemScope scope(&curr_thd()->own_mem.head);
  return static_cast<Node *>(lfirst(parse_str(sql, 0, 0)));
}

Table *open_bt() {
  TransCtl *b = bench_cata::begin_trans(false);
  Table *t = open_table(1, "BT", LOCK_IS, 10000);
  tx_model->commit_trans(b);
  return t;
}

// The table BT (ID INTEGER PRIMARY KEY, S VARCHAR(20)), made once through
// the dispatcher; false with g_trunc_why set when it cannot be made.
bool trunc_env() {
  env();
  static bool ok = [] {
    try {
      init_converts_map();
      // The system database's row, as every system has it: CREATE TABLE
      // takes the table's id from it.
      TransCtl *b = bench_cata::begin_trans(false);
      char cs[] = "UTF8.UTF8_GENERAL_CI";
      reg_database(1, "SYSTEM", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true,
                   0, 0);
      tx_model->commit_trans(b);
    } catch (const ZPEx &) {
      g_trunc_why = std::string("the database row: ") + curr_thd()->err_msg;
      return false;
    }
    if (!exec_sql("CREATE TABLE BT (ID INTEGER PRIMARY KEY, S VARCHAR(20))", 0)) {
      g_trunc_why = std::string("CREATE TABLE BT: ") + curr_thd()->err_msg;
      return false;
    }
    // Made by the server's own identity (this catalog has no users), the
    // table is marked a system table, which TRUNCATE refuses: the open
    // table, which the table cache keeps, is marked an ordinary one.
    Table *t = open_bt();
    if (t == nullptr) {
      g_trunc_why = "BT does not open";
      return false;
    }
    t->is_sys = 0;
    g_truncate = parse_one("TRUNCATE TABLE BT");
    return true;
  }();
  return ok;
}

// Everything written so far counts as checkpointed (this process runs no
// checkpoint thread), so the redo barrier never holds a load. The write pass
// of the batch's commit may already have raised the barrier against the old
// position; nothing else would lower it (the checkpoint thread's next write
// pass does that in a server), so it comes down here with the position.
void pretend_checkpoint() {
  flush_redo_log(0);
  g_ctl_var.CHKPT_XPOS = static_cast<int64_t>(xlog_put_pos);
  xlog_barriar = 0;
}

// Loads the million rows through insert_table_row, 10,000 per committed
// transaction.
void load_rows(Table *t) {
  char text[24];
  TransCtl *b = nullptr;
  for (int i = 0; i < kTruncRows; i++) {
    if (i % kLoadBatch == 0) b = bench_cata::begin_trans(false);
    Record *r = make_record(curr_mem(), 2);
    std::memcpy(r->cols[0].val.bytes, &i, 4);
    r->cols[0].len = 4;
    r->cols[0].flags = VAR_NOTNULL;
    const int n = std::snprintf(text, sizeof text, "row %d", i);
    var_set_bytes(&r->cols[1], text, static_cast<uint32_t>(n));
    r->cols[1].len = static_cast<uint32_t>(n);
    r->cols[1].flags |= VAR_NOTNULL;
    insert_table_row(t, r, 0);
    var_free(&r->cols[1]);
    mc_free(r);
    if (i % kLoadBatch == kLoadBatch - 1) {
      tx_model->commit_trans(b);
      pretend_checkpoint();
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TruncateStatement1M(benchmark::State &st) {
  if (!trunc_env()) return st.SkipWithError(g_trunc_why.c_str());
  try {
    for (auto _ : st) {
      load_rows(open_bt());
      const auto t0 = std::chrono::steady_clock::now();
      run_command(g_truncate);
      st.SetIterationTime(seconds_since(t0));
    }
  } catch (const ZPEx &) {
    st.SkipWithError(curr_thd()->err_msg);
  }
  st.SetItemsProcessed(st.iterations() * kTruncRows);
}
BENCHMARK(BM_TruncateStatement1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The anchor: the store chains of the same table emptied directly; the
// statement then brings the table's descriptors up to date (untimed).
void BM_TruncateGstores1M(benchmark::State &st) {
  if (!trunc_env()) return st.SkipWithError(g_trunc_why.c_str());
  try {
    for (auto _ : st) {
      Table *t = open_bt();
      load_rows(t);
      std::vector<uint32_t> heads;
      const int parts = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
      for (int i = 0; i < parts; i++) heads.push_back(t->gsto_nos[i]);
      foreach_cell(c, t->indexes) {
        const Index *x = static_cast<Index *>(lfirst(c));
        const int n = (x->parti_num > 0 ? x->parti_num : 1) * (x->subparti_num > 0 ? x->subparti_num : 1);
        for (int i = 0; i < n; i++) heads.push_back(x->partis[i].head_gsto);
      }
      const auto t0 = std::chrono::steady_clock::now();
      for (uint32_t h : heads)
        if (h != 0) truncate_gstores(h);
      st.SetIterationTime(seconds_since(t0));
      run_command(g_truncate);
    }
  } catch (const ZPEx &) {
    st.SkipWithError(curr_thd()->err_msg);
  }
  st.SetItemsProcessed(st.iterations() * kTruncRows);
}
BENCHMARK(BM_TruncateGstores1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// ---- over the wire ------------------------------------------------------------

const char kPassword[] = "Bench#Disp1";
const char kDropSql[] = "DROP TABLE IF EXISTS nosuch";
zp_env::ZeptServer *zept = nullptr;
pg_env::PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;

void start_servers(const benchmark::State &) {
  static std::once_flag once;
  std::call_once(once, [] {
    zept = new zp_env::ZeptServer;
    zept_ok = g_server_bin_set && zept->start("dispatch_wire", kPassword, zp_env::kSmallSystem);
    pg = new pg_env::PgServer;
    pg_ok = pg->start(kPassword);
    std::atexit([] {
      delete zept;
      delete pg;
    });
  });
}

void BM_DropWireZept(benchmark::State &st) {
  if (!zept_ok) return st.SkipWithError("the server did not start");
  ZcConn c;
  ZcLogin login = zp_env::admin_login(*zept, kPassword);
  login.timeout_s = 600;
  if (!zc_connect(&c, login)) return st.SkipWithError(c.last_error.c_str());
  for (auto _ : st) {
    ZcReply r;
    if (!zc_query(&c, kDropSql, &r) || r.failed) {
      st.SkipWithError((r.error + c.last_error).c_str());
      break;
    }
  }
  st.SetItemsProcessed(st.iterations());
  zc_close(&c);
}

// Notices are not printed.
void quiet(void *, const PGresult *) {}

void BM_DropWirePostgres(benchmark::State &st) {
  if (!pg_ok) return st.SkipWithError("PostgreSQL 15 did not start");
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    st.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  PQsetNoticeReceiver(c, quiet, nullptr);
  for (auto _ : st) {
    PGresult *r = PQexec(c, kDropSql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) {
      st.SkipWithError(PQerrorMessage(c));
      break;
    }
  }
  st.SetItemsProcessed(st.iterations());
  PQfinish(c);
}

BENCHMARK(BM_DropWireZept)->Setup(start_servers)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DropWirePostgres)->Setup(start_servers)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace
