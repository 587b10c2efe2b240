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

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Login1";
// Passwords stored as scram-sha-256, as initdb's --auth asks of logins.
const char kPgSettings[] = "-c password_encryption=scram-sha-256";

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;

// Both servers start once for the whole run.
void start_servers() {
  if (!pair_env::start_pair(g_pair, "login", kPassword, zp_env::kSmallSystem, kPgSettings)) return;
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
