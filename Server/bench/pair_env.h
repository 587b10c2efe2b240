// Both servers of a side-by-side benchmark: this server and PostgreSQL 15,
// each in a temporary directory, started once for the whole run by the
// first benchmark that needs them and stopped when the program ends.
#pragma once

#include <libpq-fe.h>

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

// One statement through this server's connection; a failure is printed
// with the statement's start.
inline bool zept_run(ZcConn &c, const std::string &sql) {
  ZcReply r;
  const bool ok = zc_query(&c, sql, &r) && !r.failed;
  if (!ok) std::fprintf(stderr, "%.60s: %s%s\n", sql.c_str(), r.error.c_str(), c.last_error.c_str());
  return ok;
}

// One statement through PostgreSQL's connection.
inline bool pg_run(PGconn *c, const std::string &sql) {
  PGresult *r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

}  // namespace pair_env
