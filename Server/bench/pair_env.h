// Both servers of a side-by-side benchmark: this server and PostgreSQL 15,
// each in a temporary directory, started once for the whole run by the
// first benchmark that needs them and stopped when the program ends.
#pragma once

#include <cstdlib>
#include <string>

#include "pg_env.h"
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

}  // namespace pair_env
