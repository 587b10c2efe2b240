// Triggers side by side with PostgreSQL 15 (PL/pgSQL trigger functions of
// the same bodies) on the same machine, both servers in temporary
// directories on free loopback ports, durable commits on both sides (this
// server with strictly_commit = true; PostgreSQL with fsync and
// synchronous_commit on):
// - ZP_TRIG_ROWS rows (1,000,000) inserted in INSERTs of 1,000 VALUES rows
//   into t(id, v, note) with (a) a BEFORE INSERT row trigger setting
//   NEW.v := NEW.id * 2, (b) an AFTER INSERT row trigger inserting into an
//   audit table, (c) one AFTER INSERT statement trigger, and (n) no trigger
//   for the cost of the trigger itself (rows/s);
// - single-row INSERTs with trigger (a), 1 and 8 clients (rows/s), and
//   without a trigger for the cost of the trigger itself.
// Each case starts from an empty table with only its own trigger. The
// server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_SECS sets the seconds of the
// single-row cases (3). Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Trg1";
const char kZeptSettings[] =
    "data_buff_mem=1024,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,strictly_commit=true,"
    "def_data_space_size=512,def_temp_space_size=256,def_undo_space_size=512,def_redo_file_size=128";
constexpr int kBatch = 1000;

pair_env::Pair g_pair;

long rows_to_load() {
  const char *e = std::getenv("ZP_TRIG_ROWS");
  long n = e != nullptr ? std::atol(e) : 1000000;
  return n < kBatch ? kBatch : n;
}

double secs() {
  const char *e = std::getenv("ZP_BENCH_SECS");
  double s = e != nullptr ? std::atof(e) : 3.0;
  return s > 0 ? s : 3.0;
}

// The trigger kinds of the cases.
enum Kind { kNone, kBeforeRow, kAfterRowAudit, kAfterStatement };

// The statements that give a fresh t with the trigger of kind.
std::vector<std::string> setup(bool pg, Kind kind) {
  std::vector<std::string> s = {"DROP TABLE IF EXISTS bt_t", "DROP TABLE IF EXISTS bt_audit",
                                "CREATE TABLE bt_t (id INT PRIMARY KEY, v INT, note VARCHAR(20))",
                                "CREATE TABLE bt_audit (id INT, ev VARCHAR(10))"};
  if (pg) {
    switch (kind) {
      case kNone: break;
      case kBeforeRow:
        s.push_back("CREATE OR REPLACE FUNCTION bt_f() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN NEW.v := NEW.id * 2; RETURN NEW; END$$");
        s.push_back("CREATE TRIGGER bt_tr BEFORE INSERT ON bt_t FOR EACH ROW EXECUTE FUNCTION bt_f()");
        break;
      case kAfterRowAudit:
        s.push_back("CREATE OR REPLACE FUNCTION bt_f() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN INSERT INTO bt_audit VALUES (NEW.id, 'I'); RETURN NULL; END$$");
        s.push_back("CREATE TRIGGER bt_tr AFTER INSERT ON bt_t FOR EACH ROW EXECUTE FUNCTION bt_f()");
        break;
      case kAfterStatement:
        s.push_back("CREATE OR REPLACE FUNCTION bt_f() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN INSERT INTO bt_audit VALUES (0, 'S'); RETURN NULL; END$$");
        s.push_back("CREATE TRIGGER bt_tr AFTER INSERT ON bt_t FOR EACH STATEMENT EXECUTE FUNCTION bt_f()");
        break;
    }
    return s;
  }
  switch (kind) {
    case kNone: break;
    case kBeforeRow:
      s.push_back("CREATE TRIGGER bt_tr BEFORE INSERT ON bt_t FOR EACH ROW BEGIN :NEW.v := :NEW.id * 2; END;");
      break;
    case kAfterRowAudit:
      s.push_back("CREATE TRIGGER bt_tr AFTER INSERT ON bt_t FOR EACH ROW "
                  "BEGIN INSERT INTO bt_audit VALUES (:NEW.id, 'I'); END;");
      break;
    case kAfterStatement:
      s.push_back("CREATE TRIGGER bt_tr AFTER INSERT ON bt_t BEGIN INSERT INTO bt_audit VALUES (0, 'S'); END;");
      break;
  }
  return s;
}

bool ready(benchmark::State &state, bool pg) {
  pair_env::start_pair(g_pair, "trig", kPassword, kZeptSettings,
                       "-c shared_buffers=1GB -c max_wal_size=4GB -c fsync=on -c synchronous_commit=on");
  if (pg ? !g_pair.pg_ok : !g_pair.zept_ok) {
    state.SkipWithError(pg ? "PostgreSQL 15 did not start" : "this server did not start");
    return false;
  }
  return true;
}

bool prepare(benchmark::State &state, pair_env::Client &c, bool pg, Kind kind) {
  for (const std::string &sql : setup(pg, kind))
    if (!c.exec(sql)) {
      state.SkipWithError(c.why.c_str());
      return false;
    }
  return true;
}

// The bulk load: rows_to_load() rows in INSERTs of 1,000 rows, each its own
// commit; the check after it reads the trigger's work back.
void bulk(benchmark::State &state, bool pg, Kind kind) {
  if (!ready(state, pg)) return;
  const long n = rows_to_load();
  for (auto _ : state) {
    pair_env::Client c;
    if (!c.open(pg, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
    if (!prepare(state, c, pg, kind)) return;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = pair_env::insert_seed(c, "bt_t", n, kBatch, [](long r) {
      return "(" + std::to_string(r) + ", 0, 'n" + std::to_string(r % 1000) + "')";
    });
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) return state.SkipWithError(c.why.c_str());
    std::string got;
    const char *check = kind == kBeforeRow          ? "SELECT COUNT(*) FROM bt_t WHERE v = id * 2"
                        : kind == kAfterRowAudit    ? "SELECT COUNT(*) FROM bt_audit"
                        : kind == kAfterStatement   ? "SELECT COUNT(*) * 1000 FROM bt_audit"
                                                    : "SELECT COUNT(*) FROM bt_t";
    if (!c.exec(check, nullptr, &got) || got != std::to_string(n)) {
      const std::string why = "the trigger's work reads back as " + got + " of " + std::to_string(n);
      return state.SkipWithError(why.c_str());
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Single-row INSERTs with the trigger of kind (the BEFORE row trigger or
// none), threads clients, each its own key range, for secs() seconds.
void single(benchmark::State &state, bool pg, Kind kind) {
  if (!ready(state, pg)) return;
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    {
      pair_env::Client c;
      if (!c.open(pg, g_pair.pg, g_pair.zept, kPassword)) return state.SkipWithError(c.why.c_str());
      if (!prepare(state, c, pg, kind)) return;
    }
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration<double>(secs());
    std::vector<std::thread> ts;
    for (int k = 0; k < threads; k++)
      ts.emplace_back([&, k] {
        pair_env::Client c;
        if (!c.open(pg, g_pair.pg, g_pair.zept, kPassword)) {
          failed = true;
          return;
        }
        for (long i = 0; std::chrono::steady_clock::now() < end; i++) {
          const long id = static_cast<long>(k) * 100000000L + i;
          if (!c.exec("INSERT INTO bt_t VALUES (" + std::to_string(id) + ", 0, 'x')")) {
            failed = true;
            return;
          }
          done++;
        }
      });
    for (auto &t : ts) t.join();
    const auto t1 = std::chrono::steady_clock::now();
    if (failed) return state.SkipWithError("an INSERT failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.SetItemsProcessed(done.load());
  }
}

void BM_BulkNoTriggerZept(benchmark::State &s) { bulk(s, false, kNone); }
void BM_BulkNoTriggerPostgres(benchmark::State &s) { bulk(s, true, kNone); }
void BM_BulkBeforeRowZept(benchmark::State &s) { bulk(s, false, kBeforeRow); }
void BM_BulkBeforeRowPostgres(benchmark::State &s) { bulk(s, true, kBeforeRow); }
void BM_BulkAfterRowAuditZept(benchmark::State &s) { bulk(s, false, kAfterRowAudit); }
void BM_BulkAfterRowAuditPostgres(benchmark::State &s) { bulk(s, true, kAfterRowAudit); }
void BM_BulkAfterStatementZept(benchmark::State &s) { bulk(s, false, kAfterStatement); }
void BM_BulkAfterStatementPostgres(benchmark::State &s) { bulk(s, true, kAfterStatement); }
void BM_SingleBeforeRowZept(benchmark::State &s) { single(s, false, kBeforeRow); }
void BM_SingleBeforeRowPostgres(benchmark::State &s) { single(s, true, kBeforeRow); }
void BM_SingleNoTriggerZept(benchmark::State &s) { single(s, false, kNone); }
void BM_SingleNoTriggerPostgres(benchmark::State &s) { single(s, true, kNone); }

BENCHMARK(BM_BulkNoTriggerZept)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkNoTriggerPostgres)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkBeforeRowZept)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkBeforeRowPostgres)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkAfterRowAuditZept)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkAfterRowAuditPostgres)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkAfterStatementZept)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BulkAfterStatementPostgres)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SingleBeforeRowZept)->Arg(1)->Arg(8)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SingleBeforeRowPostgres)->Arg(1)->Arg(8)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SingleNoTriggerZept)->Arg(1)->Arg(8)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SingleNoTriggerPostgres)->Arg(1)->Arg(8)->UseManualTime()->Iterations(1);

}  // namespace
