// Large values over the wire, against PostgreSQL 15 in the same run, one
// client each:
// - INSERT of a 1 MB and a 100 MB value as a binary parameter (random bytes
//   as BLOB, text as CLOB here; bytea and text there, and a large object
//   made by lo_from_bytea), MB/s;
// - SELECT of the stored value back to the client (here the whole value in
//   the row, there bytea/text in binary result form and lo_get), MB/s.
// The ratio to read is zept/pg of bytes_per_second of the two benchmarks of
// one kind and size. Each INSERT benchmark also reports the redo (WAL) bytes
// written per MB stored, from the servers' own write positions
// (SYS_RUN_INFO.XLOG_WPOS here, pg_current_wal_lsn() there).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; the PostgreSQL benchmarks are skipped
// when PostgreSQL 15 is not installed.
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

const char kPassword[] = "Bench#Lob1";
constexpr long kMB = 1000 * 1000;

// Room for a few copies of the 100 MB values in buffers, spaces and redo.
const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=64,system_sga_mem=64,max_trans_modify=0,"
    "def_data_space_size=1024,def_temp_space_size=64,def_undo_space_size=512,def_redo_file_size=256";
const char kPgSettings[] = "-c max_wal_size=4GB";

pair_env::Pair g_pair;
long g_next_id = 0;

// Random bytes, and printable text of the same size (a CLOB's or text's
// value), each made once per size.
const std::string &bytes_of(long n, bool text) {
  static std::string cache[2][2];
  std::string &s = cache[text][n > kMB];
  if (static_cast<long>(s.size()) != n) {
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 2 + text);
    s.resize(static_cast<size_t>(n));
    for (char &c : s) c = text ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng());
  }
  return s;
}

bool zept_exec(ZcConn &c, const std::string &sql) { return pair_env::zept_run(c, sql); }

void start_servers() {
  if (!pair_env::start_pair(g_pair, "lob", kPassword, kZeptSettings, kPgSettings)) return;
  if (g_pair.zept_ok) {
    ZcConn c;
    g_pair.zept_ok = zc_connect(&c, zp_env::admin_login(*g_pair.zept, kPassword)) &&
                     zept_exec(c, "CREATE TABLE lb (id INT PRIMARY KEY, b BLOB, c CLOB)");
    zc_close(&c);
  }
  if (g_pair.pg_ok) {
    PGconn *c = PQconnectdb(g_pair.pg->conninfo.c_str());
    g_pair.pg_ok = PQstatus(c) == CONNECTION_OK &&
                   pair_env::pg_run(c, "CREATE TABLE lb (id INT PRIMARY KEY, b BYTEA, c TEXT, o OID)");
    PQfinish(c);
  }
}

// This server's redo write position; -1 when it cannot be read.
long long zept_redo_pos(ZcConn &c) {
  ZcReply r;
  if (!zc_query(&c, "SELECT XLOG_WPOS FROM SYS_RUN_INFO", &r) || r.failed || r.sets.empty() ||
      r.sets[0].rows.empty())
    return -1;
  return std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str());
}

long long pg_wal_pos(PGconn *c) {
  PGresult *r = PQexec(c, "SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0')::bigint");
  const long long v = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return v;
}

void set_redo_counter(benchmark::State &state, long long before, long long after, long size) {
  if (before < 0 || after < before) return;
  const double mb = static_cast<double>(size) * static_cast<double>(state.iterations()) / kMB;
  state.counters["redo_bytes_per_MB"] = static_cast<double>(after - before) / mb;
}

// ---- this server -------------------------------------------------------------------

// One row (id, value) in column c (text) or b; false with *why set.
bool zept_insert(ZcConn &c, int32_t id, long size, bool text, std::string *why) {
  ZcParam v;
  v.type_id = text ? 32 : 34;
  v.bytes = bytes_of(size, text);
  ZcReply r;
  const bool ok = zc_query_params(&c, std::string("INSERT INTO lb (id, ") + (text ? "c" : "b") + ") VALUES (?, ?)",
                                  {{zc_int_param(id), v}}, &r) &&
                  !r.failed;
  if (!ok) *why = "insert failed: " + r.error + c.last_error;
  return ok;
}

// range(0): value size; range(1): 0 BLOB, 1 CLOB.
void insert_zept(benchmark::State &state) {
  start_servers();
  if (!g_pair.zept_ok) return state.SkipWithError("the server did not start");
  const long size = state.range(0);
  const bool text = state.range(1) != 0;
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(*g_pair.zept, kPassword))) return state.SkipWithError("login refused");
  const long long before = zept_redo_pos(c);
  std::string why;
  for (auto _ : state) {
    if (!zept_insert(c, static_cast<int32_t>(++g_next_id), size, text, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  set_redo_counter(state, before, zept_redo_pos(c), size);
  zc_close(&c);
  state.SetBytesProcessed(state.iterations() * size);
}

void select_zept(benchmark::State &state) {
  start_servers();
  if (!g_pair.zept_ok) return state.SkipWithError("the server did not start");
  const long size = state.range(0);
  const bool text = state.range(1) != 0;
  ZcConn c;
  if (!zc_connect(&c, zp_env::admin_login(*g_pair.zept, kPassword))) return state.SkipWithError("login refused");
  const int32_t id = static_cast<int32_t>(++g_next_id);
  std::string why;
  if (!zept_insert(c, id, size, text, &why)) {
    zc_close(&c);
    return state.SkipWithError(why.c_str());
  }
  const std::string sql = std::string("SELECT ") + (text ? "c" : "b") + " FROM lb WHERE id = " + std::to_string(id);
  for (auto _ : state) {
    ZcReply r;
    if (!zc_query(&c, sql, &r) || r.failed || r.sets.empty() || r.sets[0].rows.size() != 1 ||
        static_cast<long>(r.sets[0].rows[0][0].bytes.size()) != size) {
      state.SkipWithError(("select failed: " + r.error + c.last_error).c_str());
      break;
    }
  }
  zc_close(&c);
  state.SetBytesProcessed(state.iterations() * size);
}

// ---- PostgreSQL --------------------------------------------------------------------

// One row (id, value) as bytea (kind 0), text (1) or a large object (2),
// the value sent in binary form.
bool pg_insert(PGconn *c, long id, long size, int kind) {
  const char *sql = kind == 0   ? "INSERT INTO lb (id, b) VALUES ($1::int, $2::bytea)"
                    : kind == 1 ? "INSERT INTO lb (id, c) VALUES ($1::int, $2::text)"
                                : "INSERT INTO lb (id, o) VALUES ($1::int, lo_from_bytea(0, $2::bytea))";
  const std::string &data = bytes_of(size, kind == 1);
  const std::string text_id = std::to_string(id);
  const char *values[2] = {text_id.c_str(), data.data()};
  const int lengths[2] = {0, static_cast<int>(data.size())};
  const int formats[2] = {0, 1};
  PGresult *r = PQexecParams(c, sql, 2, nullptr, values, lengths, formats, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  return ok;
}

// range(0): value size; range(1): 0 bytea, 1 text, 2 large object.
void insert_pg(benchmark::State &state) {
  start_servers();
  if (!g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  const long size = state.range(0);
  const int kind = static_cast<int>(state.range(1));
  PGconn *c = PQconnectdb(g_pair.pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  const long long before = pg_wal_pos(c);
  for (auto _ : state) {
    if (!pg_insert(c, ++g_next_id, size, kind)) {
      state.SkipWithError(PQerrorMessage(c));
      break;
    }
  }
  set_redo_counter(state, before, pg_wal_pos(c), size);
  PQfinish(c);
  state.SetBytesProcessed(state.iterations() * size);
}

void select_pg(benchmark::State &state) {
  start_servers();
  if (!g_pair.pg_ok) return state.SkipWithError("PostgreSQL 15 did not start");
  const long size = state.range(0);
  const int kind = static_cast<int>(state.range(1));
  PGconn *c = PQconnectdb(g_pair.pg->conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  const std::string id = std::to_string(++g_next_id);
  if (!pg_insert(c, g_next_id, size, kind)) {
    state.SkipWithError(PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  const std::string sql = std::string("SELECT ") + (kind == 0 ? "b" : kind == 1 ? "c" : "lo_get(o)") +
                          " FROM lb WHERE id = " + id;
  for (auto _ : state) {
    PGresult *r = PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetlength(r, 0, 0) == size;
    PQclear(r);
    if (!ok) {
      state.SkipWithError(PQerrorMessage(c));
      break;
    }
  }
  PQfinish(c);
  state.SetBytesProcessed(state.iterations() * size);
}

// Sizes: 1 MB (20 iterations) and 100 MB (3 iterations) keep the run short.
void small_args(benchmark::internal::Benchmark *b, int kinds) {
  for (int k = 0; k < kinds; k++) b->Args({kMB, k});
  b->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
}
void big_args(benchmark::internal::Benchmark *b, int kinds) {
  for (int k = 0; k < kinds; k++) b->Args({100 * kMB, k});
  b->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void small_zept(benchmark::internal::Benchmark *b) { small_args(b, 2); }
void small_pg(benchmark::internal::Benchmark *b) { small_args(b, 3); }
void big_zept(benchmark::internal::Benchmark *b) { big_args(b, 2); }
void big_pg(benchmark::internal::Benchmark *b) { big_args(b, 3); }

BENCHMARK(insert_zept)->Apply(small_zept);
BENCHMARK(insert_pg)->Apply(small_pg);
BENCHMARK(select_zept)->Apply(small_zept);
BENCHMARK(select_pg)->Apply(small_pg);
BENCHMARK(insert_zept)->Apply(big_zept);
BENCHMARK(insert_pg)->Apply(big_pg);
BENCHMARK(select_zept)->Apply(big_zept);
BENCHMARK(select_pg)->Apply(big_pg);

}  // namespace
