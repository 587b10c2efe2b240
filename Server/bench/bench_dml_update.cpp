// Autocommit UPDATEs per second against PostgreSQL 15: `UPDATE t SET n =
// n + 1 WHERE id = k` on an unindexed 1,000-row table, k drawn at random by
// each of 8 client threads (each its own session), and 4 sessions all
// updating the row with id 1 of another such table. Both servers run in
// temporary directories on free loopback ports and stop at the end; this
// server through the test client library, PostgreSQL through libpq. The
// ratio to read is zept/pg of the items_per_second of the benchmarks with
// the same name and thread count.
//
// Also EXECUTE of a prepared single-row INSERT with two parameters, from 1
// and 8 clients: "? name" with a parameter group here, PQexecPrepared there;
// both commit durably (STRICT_COMMIT ON here, fsync and synchronous_commit
// there).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; PostgreSQL in /usr/lib/postgresql/15/bin
// (its benchmarks are skipped when it is not installed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <random>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Update1";
// Passwords stored as scram-sha-256, as initdb's --auth asks of logins.
const char kPgSettings[] = "-c password_encryption=scram-sha-256";

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;

constexpr int kRows = 1000;

// The table text: 1,000 rows (id 1 ... 1000, n 0) of table name.
std::string table_rows(const char *name) {
  std::string sql = std::string("INSERT INTO ") + name + " VALUES ";
  for (int i = 1; i <= kRows; i++) sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
  return sql;
}

ZcLogin zept_login() { return zp_env::admin_login(*zept, kPassword); }

bool zept_exec(ZcConn *c, const std::string &sql) {
  ZcReply r;
  return zc_query(c, sql, &r) && !r.failed;
}

bool pg_exec(PGconn *c, const std::string &sql) { return pair_env::pg_run(c, sql); }

// Both servers start once for the whole run, each with the two tables.
void start_servers() {
  if (!pair_env::start_pair(g_pair, "upd", kPassword, zp_env::kSmallSystem, kPgSettings)) return;
  if (zept_ok) {
    ZcConn c;
    zept_ok = zc_connect(&c, zept_login());
    for (const char *t : {"bu_many", "bu_one"})
      zept_ok = zept_ok && zept_exec(&c, std::string("CREATE TABLE ") + t + " (id INT, n INT)") &&
                zept_exec(&c, table_rows(t));
    zept_ok = zept_ok && zept_exec(&c, "CREATE TABLE bu_ins (id INT, n INT)");
    zc_close(&c);
  }
  if (pg_ok) {
    PGconn *c = PQconnectdb(pg->conninfo.c_str());
    pg_ok = PQstatus(c) == CONNECTION_OK;
    for (const char *t : {"bu_many", "bu_one"})
      pg_ok = pg_ok && pg_exec(c, std::string("CREATE TABLE ") + t + " (id INT, n INT)") && pg_exec(c, table_rows(t));
    pg_ok = pg_ok && pg_exec(c, "CREATE TABLE bu_ins (id INT, n INT)");
    PQfinish(c);
  }
}

// The statement of one iteration: a random row of bu_many, or row 1 of
// bu_one.
struct Statements {
  bool one;
  std::mt19937 rng;
  std::uniform_int_distribution<int> pick{1, kRows};
  Statements(bool one_row, int seed) : one(one_row), rng(static_cast<unsigned>(seed)) {}
  std::string next() {
    if (one) return "UPDATE bu_one SET n = n + 1 WHERE id = 1";
    return "UPDATE bu_many SET n = n + 1 WHERE id = " + std::to_string(pick(rng));
  }
};

void update_zept(benchmark::State &state, bool one_row) {
  if (!zept_ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  ZcConn c;
  if (!zc_connect(&c, zept_login())) {
    state.SkipWithError("login refused");
    return;
  }
  Statements s(one_row, state.thread_index() + 1);
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, s.next(), &r) || r.failed || r.counts.size() != 1 || r.counts[0] != 1) {
      state.SkipWithError(("update failed: " + r.error + c.last_error).c_str());
      break;
    }
  }
  zc_close(&c);
  state.SetItemsProcessed(state.iterations());
}

void update_pg(benchmark::State &state, bool one_row) {
  if (!pg_ok) {
    state.SkipWithError("PostgreSQL 15 did not start");
    return;
  }
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  Statements s(one_row, state.thread_index() + 1);
  for (auto _ : state) {
    PGresult *r = PQexec(c, s.next().c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && std::strcmp(PQcmdTuples(r), "1") == 0;
    PQclear(r);
    if (!ok) {
      state.SkipWithError("update failed");
      break;
    }
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations());
}

// One prepared INSERT per session, executed with (iteration, thread) as its
// parameters.
void insert_prepared_zept(benchmark::State &state) {
  if (!zept_ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  ZcConn c;
  if (!zc_connect(&c, zept_login())) {
    state.SkipWithError("login refused");
    return;
  }
  const std::string name = "pi" + std::to_string(state.thread_index());
  if (!zept_exec(&c, "SET STRICT_COMMIT ON") ||
      !zept_exec(&c, "PREPARE " + name + " AS INSERT INTO bu_ins VALUES (?, ?)")) {
    state.SkipWithError("PREPARE failed");
    zc_close(&c);
    return;
  }
  const std::string exec = "? " + name;
  int32_t k = 0;
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query_params(&c, exec, {{zc_int_param(++k), zc_int_param(state.thread_index())}}, &r) || r.failed) {
      state.SkipWithError(("insert failed: " + r.error + c.last_error).c_str());
      break;
    }
  }
  zept_exec(&c, "DEALLOCATE " + name);
  zc_close(&c);
  state.SetItemsProcessed(state.iterations());
}

void insert_prepared_pg(benchmark::State &state) {
  if (!pg_ok) {
    state.SkipWithError("PostgreSQL 15 did not start");
    return;
  }
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  PGresult *p = PQstatus(c) == CONNECTION_OK ? PQprepare(c, "pi", "INSERT INTO bu_ins VALUES ($1, $2)", 2, nullptr)
                                              : nullptr;
  const bool prepared = p != nullptr && PQresultStatus(p) == PGRES_COMMAND_OK;
  PQclear(p);
  if (!prepared) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  const std::string thread = std::to_string(state.thread_index());
  int k = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(++k);
    const char *values[2] = {id.c_str(), thread.c_str()};
    PGresult *r = PQexecPrepared(c, "pi", 2, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) {
      state.SkipWithError("insert failed");
      break;
    }
  }
  PQfinish(c);
  state.SetItemsProcessed(state.iterations());
}

void BM_UpdateRowsZept(benchmark::State &state) { update_zept(state, false); }
void BM_UpdateRowsPostgres(benchmark::State &state) { update_pg(state, false); }
void BM_UpdateOneRowZept(benchmark::State &state) { update_zept(state, true); }
void BM_UpdateOneRowPostgres(benchmark::State &state) { update_pg(state, true); }

// The servers start in the first benchmark's set-up, before any thread runs.
void setup(const benchmark::State &) { start_servers(); }

BENCHMARK(BM_UpdateRowsZept)->Setup(setup)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_UpdateRowsPostgres)->Setup(setup)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_UpdateOneRowZept)->Setup(setup)->Threads(4)->UseRealTime()->MinTime(3);
BENCHMARK(BM_UpdateOneRowPostgres)->Setup(setup)->Threads(4)->UseRealTime()->MinTime(3);
BENCHMARK(insert_prepared_zept)->Name("BM_InsertPreparedZept")->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(insert_prepared_pg)->Name("BM_InsertPreparedPostgres")->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace
