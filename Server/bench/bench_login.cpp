// Logins per second: a new TCP connection that logs in as the administrator
// and closes, with 1 and 8 client threads, against this server (test client
// library) and, in the same run, against PostgreSQL 15 with scram-sha-256
// passwords and a host rule for 127.0.0.1 (libpq). Both servers run in
// temporary directories on free loopback ports and stop at the end. The
// ratio to read is zept/pg of the items_per_second of the two benchmarks
// with the same thread count.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; PostgreSQL in /usr/lib/postgresql/15/bin
// (its benchmark is skipped when it is not installed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <string>

#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Login1";
// Passwords stored as scram-sha-256, as initdb's --auth asks of logins.
const char kPgSettings[] = "-c password_encryption=scram-sha-256";

zp_env::ZeptServer *zept = nullptr;
pg_env::PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;

// Both servers start once for the whole run.
void start_servers() {
  static bool started = false;
  if (started) return;
  started = true;
  zept = new zp_env::ZeptServer;
  zept_ok = zept->start("login", kPassword, zp_env::kSmallSystem);
  pg = new pg_env::PgServer;
  pg_ok = pg->start(kPassword, kPgSettings);
  std::atexit([] {
    delete zept;
    delete pg;
  });
}

void BM_LoginZept(benchmark::State &state) {
  if (!zept_ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  const ZcLogin login = zp_env::admin_login(*zept, kPassword);
  for (auto _ : state) {
    ZcConn c;
    if (!zc_connect(&c, login)) {
      state.SkipWithError("login refused");
      break;
    }
    zc_close(&c);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LoginPostgres(benchmark::State &state) {
  if (!pg_ok) {
    state.SkipWithError("PostgreSQL 15 did not start");
    return;
  }
  for (auto _ : state) {
    PGconn *c = PQconnectdb(pg->conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      state.SkipWithError(PQerrorMessage(c));
      PQfinish(c);
      break;
    }
    PQfinish(c);
  }
  state.SetItemsProcessed(state.iterations());
}

// The servers start in the first benchmark's set-up, before any thread runs.
void setup(const benchmark::State &) { start_servers(); }

BENCHMARK(BM_LoginZept)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoginPostgres)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace
