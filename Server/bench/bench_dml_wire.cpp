// DML over the wire, against PostgreSQL 15 in the same run, both with
// durable commits (this server: every session sets STRICT_COMMIT and the
// server starts with strictly_commit; PostgreSQL: fsync and
// synchronous_commit on):
// - single-row auto-commit INSERT from 1 and 8 client threads (rows/s);
// - one INSERT of 1000 VALUES rows (rows/s);
// - a query streaming 1,024,000 rows of 5 columns, read and dropped by the
//   client (rows/s).
// The ratio to read is zept/pg of items_per_second of the two benchmarks of
// one kind with the same thread count. Both servers run in temporary
// directories on free loopback ports and stop at the end.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL benchmarks are skipped
// when PostgreSQL 15 is not installed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <libpq-fe.h>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Dml1";
constexpr int kStreamDoublings = 10;  // 1000 rows doubled ten times
constexpr long kStreamRows = 1000L << kStreamDoublings;

// The last doubling of the streamed table inserts 512,000 rows in one
// statement: the per-transaction change limit is lifted.
const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=64,system_sga_mem=32,strictly_commit=true,max_trans_modify=0,"
    "def_data_space_size=256,def_temp_space_size=64,def_undo_space_size=256,def_redo_file_size=64";

pair_env::Pair g_pair;
zp_env::ZeptServer *&zept = g_pair.zept;
pg_env::PgServer *&pg = g_pair.pg;
bool &zept_ok = g_pair.zept_ok;
bool &pg_ok = g_pair.pg_ok;
std::string zept_why, pg_why;
std::atomic<long> next_id{0};

// A session of this server with durable commits; false with *why set.
bool zept_connect(ZcConn *c, std::string *why) {
  ZcLogin login = zp_env::admin_login(*zept, kPassword);
  login.timeout_s = 600;
  *c = ZcConn{};
  if (!zc_connect(c, login)) {
    *why = "login: " + c->last_error;
    return false;
  }
  ZcReply r;
  if (!zc_query(c, "SET STRICT_COMMIT ON", &r) || r.failed) {
    *why = "SET STRICT_COMMIT: " + r.error + c->last_error;
    zc_close(c);
    return false;
  }
  return true;
}

bool zept_exec(ZcConn *c, const std::string &sql, std::string *why) {
  ZcReply r;
  if (!zc_query(c, sql, &r)) {
    *why = sql.substr(0, 60) + ": " + c->last_error;
    return false;
  }
  if (r.failed) {
    *why = sql.substr(0, 60) + ": " + r.error;
    return false;
  }
  return true;
}

bool pg_exec(PGconn *c, const std::string &sql, std::string *why) {
  PGresult *r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *why = sql.substr(0, 60) + ": " + PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

// The VALUES list of n rows of (id, text) from first.
std::string values_rows(long first, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    const long id = first + i;
    s += (i ? ", (" : "(") + std::to_string(id) + ", 'row " + std::to_string(id) + "')";
  }
  return s;
}

// The tables: bdw_one for single rows, bdw_many for VALUES lists, bdw_read
// with the streamed rows (1000 made by VALUES, then doubled by INSERT ...
// SELECT of the table into itself).
const char *const kSetup[] = {
    "CREATE TABLE bdw_one (id BIGINT, v VARCHAR(30))",
    "CREATE TABLE bdw_many (id BIGINT, v VARCHAR(30))",
    "CREATE TABLE bdw_read (a INT, b BIGINT, c VARCHAR(20), d DOUBLE, e INT)",
};
const char *const kPgSetup[] = {
    "CREATE TABLE bdw_one (id BIGINT, v VARCHAR(30))",
    "CREATE TABLE bdw_many (id BIGINT, v VARCHAR(30))",
    "CREATE TABLE bdw_read (a INT, b BIGINT, c VARCHAR(20), d DOUBLE PRECISION, e INT)",
};

std::string read_seed() {
  std::string s = "INSERT INTO bdw_read VALUES ";
  for (int i = 0; i < 1000; i++)
    s += (i ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i * 1000003L) + ", 'text of row " +
         std::to_string(i) + "', " + std::to_string(i) + ".25, " + std::to_string(i % 7) + ")";
  return s;
}

bool setup_zept(std::string *why) {
  ZcConn c;
  if (!zept_connect(&c, why)) return false;
  bool ok = true;
  for (const char *sql : kSetup) ok = ok && zept_exec(&c, sql, why);
  ok = ok && zept_exec(&c, read_seed(), why);
  for (int i = 0; ok && i < kStreamDoublings; i++) ok = zept_exec(&c, "INSERT INTO bdw_read SELECT * FROM bdw_read", why);
  zc_close(&c);
  return ok;
}

bool setup_pg(std::string *why) {
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (!ok) *why = PQerrorMessage(c);
  for (const char *sql : kPgSetup) ok = ok && pg_exec(c, sql, why);
  ok = ok && pg_exec(c, read_seed(), why);
  for (int i = 0; ok && i < kStreamDoublings; i++) ok = pg_exec(c, "INSERT INTO bdw_read SELECT * FROM bdw_read", why);
  ok = ok && pg_exec(c, "VACUUM ANALYZE bdw_read", why);
  PQfinish(c);
  return ok;
}

// Both servers start, and their tables are made, once for the whole run.
void start_servers() {
  if (!pair_env::start_pair(g_pair, "dml", kPassword, kZeptSettings, "-c shared_buffers=512MB")) return;
  if (!zept_ok) zept_why = "the server did not start";
  if (zept_ok) zept_ok = setup_zept(&zept_why);
  if (!pg_ok) pg_why = "PostgreSQL 15 did not start";
  if (pg_ok) pg_ok = setup_pg(&pg_why);
}

void setup(const benchmark::State &) { start_servers(); }

void BM_SingleInsertZept(benchmark::State &state) {
  if (!zept_ok) return state.SkipWithError(zept_why.c_str());
  ZcConn c;
  std::string why;
  if (!zept_connect(&c, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    const long id = next_id.fetch_add(1);
    if (!zept_exec(&c, "INSERT INTO bdw_one VALUES " + values_rows(id, 1), &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  zc_close(&c);
}

void BM_SingleInsertPostgres(benchmark::State &state) {
  if (!pg_ok) return state.SkipWithError(pg_why.c_str());
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  std::string why;
  for (auto _ : state) {
    const long id = next_id.fetch_add(1);
    if (!pg_exec(c, "INSERT INTO bdw_one VALUES " + values_rows(id, 1), &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  PQfinish(c);
}

void BM_Values1000Zept(benchmark::State &state) {
  if (!zept_ok) return state.SkipWithError(zept_why.c_str());
  ZcConn c;
  std::string why;
  if (!zept_connect(&c, &why)) return state.SkipWithError(why.c_str());
  const std::string sql = "INSERT INTO bdw_many VALUES " + values_rows(0, 1000);
  for (auto _ : state) {
    if (!zept_exec(&c, sql, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  zc_close(&c);
}

void BM_Values1000Postgres(benchmark::State &state) {
  if (!pg_ok) return state.SkipWithError(pg_why.c_str());
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  std::string why;
  const std::string sql = "INSERT INTO bdw_many VALUES " + values_rows(0, 1000);
  for (auto _ : state) {
    if (!pg_exec(c, sql, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  PQfinish(c);
}

void BM_StreamZept(benchmark::State &state) {
  if (!zept_ok) return state.SkipWithError(zept_why.c_str());
  ZcConn c;
  std::string why;
  if (!zept_connect(&c, &why)) return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, "SELECT a, b, c, d, e FROM bdw_read", &r) || r.failed || r.sets.size() != 1 ||
        static_cast<long>(r.sets[0].rows.size()) != kStreamRows) {
      state.SkipWithError(("stream: " + r.error + c.last_error).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kStreamRows);
  zc_close(&c);
}

void BM_StreamPostgres(benchmark::State &state) {
  if (!pg_ok) return state.SkipWithError(pg_why.c_str());
  PGconn *c = PQconnectdb(pg->conninfo.c_str());
  for (auto _ : state) {
    PGresult *r = PQexec(c, "SELECT a, b, c, d, e FROM bdw_read");
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == kStreamRows;
    PQclear(r);
    if (!ok) {
      state.SkipWithError("stream failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kStreamRows);
  PQfinish(c);
}

BENCHMARK(BM_SingleInsertZept)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(5);
BENCHMARK(BM_SingleInsertPostgres)->Setup(setup)->Threads(1)->Threads(8)->UseRealTime()->MinTime(5);
BENCHMARK(BM_Values1000Zept)->Setup(setup)->UseRealTime()->MinTime(5);
BENCHMARK(BM_Values1000Postgres)->Setup(setup)->UseRealTime()->MinTime(5);
BENCHMARK(BM_StreamZept)->Setup(setup)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamPostgres)->Setup(setup)->UseRealTime()->Iterations(3);

}  // namespace
