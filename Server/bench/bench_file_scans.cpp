// COUNT(*) and SUM over a pipe-delimited text file through this server's
// external table beside PostgreSQL 15's file_fdw over the same file, both
// over the wire in the same run.
//
// The file holds ZP_BENCH_ROWS rows (1,000,000) of five fields: INTEGER,
// VARCHAR (about 40 bytes), NUMERIC(12,2), DATE and CHAR(10), about 80 MB.
// It lives in the PostgreSQL server's directory and is hard-linked into this
// server's EXTTABLES (the external tables open no symbolic links). Each
// query reads every row and converts every field on both sides:
//   SELECT COUNT(*), SUM(a), SUM(n) FROM <table>
// Printed: the best of ZP_BENCH_RUNS runs (3) of each, in rows per second,
// and the ratio of PostgreSQL's time to this server's (the goal: at least
// 0.70).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN. Never run by the tests.
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pair_queries.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#FileScan1";

long rows_wanted() {
  const char *e = std::getenv("ZP_BENCH_ROWS");
  const long v = e ? std::atol(e) : 0;
  return v > 0 ? v : 1000000;
}

// Writes the rows; false when the file cannot be written.
bool write_file(const std::string &path, long rows) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  for (long i = 1; i <= rows; i++) {
    std::fprintf(f, "%ld|customer name number %010ld of the list|%ld.%02ld|20%02ld-%02ld-%02ld|code%06ld\n", i, i,
                 i % 100000, i % 100, i % 30, i % 12 + 1, i % 28 + 1, i % 1000000);
  }
  const bool ok = std::fflush(f) == 0;
  return std::fclose(f) == 0 && ok;
}

bool zp_exec(ZcConn *c, const std::string &sql, std::string *first, std::string *why) {
  ZcReply r;
  if (!zc_query(c, sql, &r)) {
    *why = sql.substr(0, 60) + ": " + c->last_error;
    return false;
  }
  if (r.failed) {
    *why = sql.substr(0, 60) + ": " + r.error;
    return false;
  }
  if (first != nullptr) {
    first->clear();
    if (!r.sets.empty() && !r.sets.back().rows.empty()) {
      const ZcResultSet &set = r.sets.back();
      for (size_t i = 0; i < set.rows[0].size(); i++)
        *first += (i ? " " : "") + zc_value_text(set.cols[i].type_id, set.rows[0][i]);
    }
  }
  return true;
}

bool pg_exec(PGconn *c, const std::string &sql, std::string *first, std::string *why) {
  PGresult *r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *why = sql.substr(0, 60) + ": " + PQresultErrorMessage(r);
  if (ok && first != nullptr) {
    first->clear();
    if (PQntuples(r) > 0)
      for (int i = 0; i < PQnfields(r); i++) *first += (i ? " " : "") + std::string(PQgetvalue(r, 0, i));
  }
  PQclear(r);
  return ok;
}

template <class F>
double best_of(int runs, F run) {
  double best = 0;
  for (int i = 0; i < runs; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) return 0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = best > 0 ? std::min(best, s) : s;
  }
  return best;
}

}  // namespace

int main() {
  const long rows = rows_wanted();
  pg_env::PgServer pg;
  if (!pg.start(kPassword)) {
    std::printf("PostgreSQL 15 did not start\n");
    return 1;
  }
  const std::string file = pg.dir + "/rows.txt";
  if (!write_file(file, rows)) {
    std::printf("cannot write %s\n", file.c_str());
    return 1;
  }
  chmod(file.c_str(), 0644);
  zp_env::ZeptServer server;
  if (!server.start("filescan", kPassword, pair_queries::kBigTableSettings)) {
    std::printf("the server did not start\n");
    return 1;
  }
  mkdir((server.root + "/EXTTABLES").c_str(), 0770);
  if (link(file.c_str(), (server.root + "/EXTTABLES/rows.txt").c_str()) != 0) {
    std::printf("cannot link the file into EXTTABLES\n");
    return 1;
  }
  ZcConn c;
  ZcLogin login = zp_env::admin_login(server, kPassword);
  login.timeout_s = 1200;
  if (!zc_connect(&c, login)) {
    std::printf("login: %s\n", c.last_error.c_str());
    return 1;
  }
  PGconn *p = PQconnectdb(pg.conninfo.c_str());
  if (PQstatus(p) != CONNECTION_OK) {
    std::printf("PostgreSQL login: %s\n", PQerrorMessage(p));
    return 1;
  }
  std::string why, zp_first, pg_first;
  const std::string cols = "(a INT, v VARCHAR(60), n NUMERIC(12,2), d DATE, c CHAR(10))";
  const bool ready =
      zp_exec(&c,
              "CREATE TABLE bfs_t " + cols +
                  " ORGANIZATION EXTERNAL (TYPE TEXT ACCESS PARAMETERS (RECORDS DELIMITED BY NEWLINE FIELDS "
                  "TERMINATED BY '|') LOCATION 'rows.txt')",
              nullptr, &why) &&
      pg_exec(p, "CREATE EXTENSION file_fdw", nullptr, &why) &&
      pg_exec(p, "CREATE SERVER fs FOREIGN DATA WRAPPER file_fdw", nullptr, &why) &&
      pg_exec(p,
              "CREATE FOREIGN TABLE bfs_t " + cols + " SERVER fs OPTIONS (filename '" + file +
                  "', format 'text', delimiter '|')",
              nullptr, &why);
  if (!ready) {
    std::printf("set-up: %s\n", why.c_str());
    zc_close(&c);
    PQfinish(p);
    return 1;
  }
  const std::string q = "SELECT COUNT(*), SUM(a), SUM(n) FROM bfs_t";
  // One warm-up each, so both read the file from the page cache.
  if (!zp_exec(&c, q, &zp_first, &why) || !pg_exec(p, q, &pg_first, &why)) {
    std::printf("warm-up: %s\n", why.c_str());
    zc_close(&c);
    PQfinish(p);
    return 1;
  }
  const int runs = pair_queries::runs();
  const double zp = best_of(runs, [&] { return zp_exec(&c, q, nullptr, &why); });
  const double ps = best_of(runs, [&] { return pg_exec(p, q, nullptr, &why); });
  zc_close(&c);
  PQfinish(p);
  if (zp <= 0 || ps <= 0) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  struct stat st {};
  stat(file.c_str(), &st);
  std::printf("file: %ld rows, %.1f MB\n", rows, static_cast<double>(st.st_size) / 1e6);
  std::printf("results: this server [%s], PostgreSQL [%s]\n", zp_first.c_str(), pg_first.c_str());
  std::printf("best of %d runs of %s:\n", runs, q.c_str());
  std::printf("  external table  %8.3f s %12.0f rows/s\n", zp, rows / zp);
  std::printf("  file_fdw        %8.3f s %12.0f rows/s\n", ps, rows / ps);
  std::printf("file_fdw time / external table time: %.2f (goal: at least 0.70)\n", ps / zp);
  return 0;
}
