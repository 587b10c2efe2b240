// Both servers of a side-by-side benchmark: this server and PostgreSQL 15,
// each in a temporary directory, started once for the whole run by the
// first benchmark that needs them and stopped when the program ends.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace pair_env {

struct Pair {
  zp_env::ZeptServer *zept = nullptr;
  pg_env::PgServer *pg = nullptr;
  bool zept_ok = false;
  bool pg_ok = false;
};

// Starts both servers of the program's one pair (tag names this server's
// directory); true only for the call that started them, so that the caller
// makes its tables then. Each side's flag says whether it came up.
inline bool start_pair(Pair &p, const char *tag, const std::string &password, const std::string &zept_settings,
                       const std::string &pg_options = "") {
  if (p.zept != nullptr) return false;
  p.zept = new zp_env::ZeptServer;
  p.zept_ok = p.zept->start(tag, password, zept_settings);
  p.pg = new pg_env::PgServer;
  p.pg_ok = p.pg->start(password, pg_options);
  static Pair *stopped_at_exit = &p;
  std::atexit([] {
    delete stopped_at_exit->zept;
    delete stopped_at_exit->pg;
  });
  return true;
}

// Loads one side of the pair once: nothing when the side is not up, is
// loaded already or has failed before (why set). load(&w) runs the load; a
// failure keeps its reason in why ("the load failed" when it gave none) and
// is printed with the side's name.
template <class LoadFn>
void load_side_once(bool up, bool &loaded, std::string &why, const char *name, LoadFn load) {
  if (!up || loaded || !why.empty()) return;
  std::string w;
  loaded = load(&w);
  if (!loaded) why = w.empty() ? "the load failed" : w;
  if (!loaded) std::fprintf(stderr, "%s: %s\n", name, why.c_str());
}

// One statement through this server's connection; a failure is printed
// with the statement's start.
inline bool zept_run(ZcConn &c, const std::string &sql) {
  ZcReply r;
  const bool ok = zc_query(&c, sql, &r) && !r.failed;
  if (!ok) std::fprintf(stderr, "%.60s: %s%s\n", sql.c_str(), r.error.c_str(), c.last_error.c_str());
  return ok;
}

// One client of either server behind one interface: this server through
// the test client library, PostgreSQL through libpq.
struct Client {
  bool is_pg = false;
  ZcConn z;
  PGconn *p = nullptr;
  std::string why;

  Client() = default;
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Opens a connection to PostgreSQL (pg_side) or to this server as its
  // administrator; why says what failed.
  bool open(bool pg_side, const pg_env::PgServer *pg, const zp_env::ZeptServer *zept, const std::string &password) {
    is_pg = pg_side;
    if (is_pg) {
      p = PQconnectdb(pg->conninfo.c_str());
      if (PQstatus(p) != CONNECTION_OK) {
        why = PQerrorMessage(p);
        return false;
      }
      return true;
    }
    ZcLogin login = zp_env::admin_login(*zept, password);
    login.timeout_s = 1200;
    if (!zc_connect(&z, login)) {
      why = "login: " + z.last_error;
      return false;
    }
    return true;
  }
  // Runs sql; rows receives the row count of the last result set, first the
  // text of its first value, row the texts of its first row's values joined
  // by '|' (each side writes a NULL its own way).
  bool exec(const std::string &sql, long *rows = nullptr, std::string *first = nullptr, std::string *row = nullptr) {
    if (is_pg) {
      PGresult *r = PQexec(p, sql.c_str());
      const ExecStatusType st = PQresultStatus(r);
      const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
      if (!ok) why = sql.substr(0, 60) + ": " + PQresultErrorMessage(r);
      if (ok && rows) *rows = PQntuples(r);
      if (ok && first && PQntuples(r) > 0) *first = PQgetvalue(r, 0, 0);
      if (ok && row && PQntuples(r) > 0) {
        row->clear();
        for (int i = 0; i < PQnfields(r); ++i) *row += (i ? "|" : "") + std::string(PQgetvalue(r, 0, i));
      }
      PQclear(r);
      return ok;
    }
    ZcReply r;
    if (!zc_query(&z, sql, &r)) {
      why = sql.substr(0, 60) + ": " + z.last_error;
      return false;
    }
    if (r.failed) {
      why = sql.substr(0, 60) + ": " + r.error;
      return false;
    }
    if (rows) *rows = r.sets.empty() ? 0 : static_cast<long>(r.sets.back().rows.size());
    if (first && !r.sets.empty() && !r.sets.back().rows.empty() && !r.sets.back().rows[0].empty())
      *first = zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
    if (row && !r.sets.empty() && !r.sets.back().rows.empty()) {
      const ZcResultSet &set = r.sets.back();
      row->clear();
      for (size_t i = 0; i < set.rows[0].size() && i < set.cols.size(); ++i)
        *row += (i ? "|" : "") + zc_value_text(set.cols[i].type_id, set.rows[0][i]);
    }
    return true;
  }
  ~Client() {
    if (p) PQfinish(p);
    if (!is_pg) zc_close(&z);
  }
};

// One statement through PostgreSQL's connection.
inline bool pg_run(PGconn *c, const std::string &sql) {
  PGresult *r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

// Inserts rows 0 .. count - 1 into table as VALUES lists of batch rows
// each; row(r) gives row r's parenthesised values. ok is the load's outcome
// so far: nothing runs once it is false.
template <class RowFn>
bool insert_seed(Client &c, const std::string &table, long count, int batch, RowFn row, bool ok = true) {
  for (long i = 0; ok && i < count; i += batch) {
    std::string sql = "INSERT INTO " + table + " VALUES ";
    for (long r = i; r < std::min<long>(i + batch, count); ++r) sql += (r > i ? ", " : "") + row(r);
    ok = c.exec(sql);
  }
  return ok;
}

// The end of a table's load: PostgreSQL analyses the table, and the table
// must hold want rows. ok is the load's outcome so far; on a failure *why
// says what went wrong.
inline bool finish_table(Client &c, bool pg_side, const std::string &table, long want, bool ok, std::string *why) {
  if (ok && pg_side) ok = c.exec("VACUUM ANALYZE " + table);
  long rows = 0;
  std::string n;
  if (ok) ok = c.exec("SELECT COUNT(*) FROM " + table, &rows, &n);
  if (ok && n != std::to_string(want)) {
    *why = "the table holds " + n + " rows";
    return false;
  }
  if (!ok) *why = c.why;
  return ok;
}

}  // namespace pair_env
