// Reading a second server through a database link, beside PostgreSQL 15
// reading another database through postgres_fdw, loopback TCP on both (all
// servers in temporary directories on free loopback ports):
// - a scan of a 1,000,000-row remote table with SUM over two columns
//   (rows/s); postgres_fdw computes such sums on the other side, so it runs
//   also with a volatile condition that makes every row cross the link;
// - 1,000 point reads by key of a 1,000-row remote table (reads/s). The link
//   logs in anew at each execution and fetches every row, filtering here;
//   postgres_fdw sends the condition over a kept connection. Beside them
//   the cost the link pays per execution: a client login plus SELECT * of
//   the table on the second server (per second, same run).
// Each benchmark prints its items_per_second. The server program is found
// beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <random>
#include <string>

#include "pair_env.h"
#include "pg_env.h"
#include "zclient.h"
#include "zp_server_env.h"

namespace {

const char kPassword[] = "Bench#Link1";
constexpr long kBig = 1000000;
constexpr long kSmall = 1000;

const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,max_trans_modify=0,def_data_space_size=256,"
    "def_temp_space_size=128,def_undo_space_size=256,def_redo_file_size=128";

struct Env {
  zp_env::ZeptServer main, peer;
  pg_env::PgServer pg;
  bool zept_ok = false, pg_ok = false;
  std::string zept_why, pg_why;
};
Env *env = nullptr;

bool zrun(ZcConn &c, const std::string &sql, std::string *why) {
  ZcReply r;
  if (zc_query(&c, sql, &r) && !r.failed) return true;
  *why = sql.substr(0, 60) + ": " + r.error + c.last_error;
  return false;
}

bool pgrun(PGconn *c, const std::string &sql, std::string *why) {
  PGresult *r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = sql.substr(0, 60) + ": " + PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

// The same tables on the peer side of both systems.
std::vector<std::string> peer_sql() {
  std::vector<std::string> s = {"CREATE TABLE big_r (id INT PRIMARY KEY, a INT, b INT)",
                                "CREATE TABLE small_r (id INT PRIMARY KEY, v VARCHAR(20))"};
  for (long i = 0; i < kBig; i += 10000) {
    std::string q = "INSERT INTO big_r VALUES ";
    for (long k = i; k < i + 10000; k++) q += (k > i ? ",(" : "(") + std::to_string(k) + "," + std::to_string(k % 97) + "," + std::to_string(k % 13) + ")";
    s.push_back(q);
  }
  std::string q = "INSERT INTO small_r VALUES ";
  for (long k = 0; k < kSmall; k++) q += (k ? ",(" : "(") + std::to_string(k) + ",'row " + std::to_string(k) + "')";
  s.push_back(q);
  return s;
}

void set_up() {
  if (env != nullptr) return;
  env = new Env();
  std::atexit([] { delete env; });
  const char *ini = kZeptSettings;
  if (!env->main.start("link_main", kPassword, ini) || !env->peer.start("link_peer", kPassword, ini)) {
    env->zept_why = "the servers did not start";
  } else {
    ZcConn p, m;
    ZcLogin lp = zp_env::admin_login(env->peer, kPassword), lm = zp_env::admin_login(env->main, kPassword);
    lp.timeout_s = lm.timeout_s = 1200;
    bool ok = zc_connect(&p, lp) && zc_connect(&m, lm);
    if (!ok) env->zept_why = "login: " + p.last_error + m.last_error;
    for (const std::string &q : peer_sql())
      if (ok) ok = zrun(p, q, &env->zept_why);
    if (ok)
      ok = zrun(m,
                "CREATE DATABASE LINK LP CONNECT TO 'SYSTEM@127.0.0.1:" + std::to_string(env->peer.port) +
                    "' USER 'SYSDBA' IDENTIFIED BY '" + kPassword + "'",
                &env->zept_why);
    env->zept_ok = ok;
    zc_close(&p);
    zc_close(&m);
  }
  if (!env->pg.start(kPassword)) {
    env->pg_why = "PostgreSQL 15 did not start";
    return;
  }
  PGconn *c = PQconnectdb(env->pg.conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK && pgrun(c, "CREATE DATABASE peer", &env->pg_why);
  std::string peer_info = env->pg.conninfo;
  peer_info.replace(peer_info.find("dbname=postgres"), 15, "dbname=peer");
  PGconn *pc = ok ? PQconnectdb(peer_info.c_str()) : nullptr;
  ok = ok && PQstatus(pc) == CONNECTION_OK;
  for (const std::string &q : peer_sql())
    if (ok) ok = pgrun(pc, q, &env->pg_why);
  if (ok) ok = pgrun(pc, "VACUUM ANALYZE", &env->pg_why);
  const std::string port = std::to_string(env->pg.port);
  for (const std::string &q :
       {std::string("CREATE EXTENSION postgres_fdw"),
        "CREATE SERVER peer FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1', port '" + port +
            "', dbname 'peer')",
        std::string("CREATE USER MAPPING FOR bench SERVER peer OPTIONS (user 'bench', password '") + kPassword + "')",
        std::string("IMPORT FOREIGN SCHEMA public FROM SERVER peer INTO public")})
    if (ok) ok = pgrun(c, q, &env->pg_why);
  env->pg_ok = ok;
  if (pc) PQfinish(pc);
  PQfinish(c);
}

bool zept_session(benchmark::State &state, ZcConn *c) {
  set_up();
  zp_env::ZeptServer &s = env->main;
  if (!env->zept_ok) {
    state.SkipWithError(env->zept_why.c_str());
    return false;
  }
  ZcLogin l = zp_env::admin_login(s, kPassword);
  l.timeout_s = 1200;
  if (!zc_connect(c, l)) {
    state.SkipWithError(c->last_error.c_str());
    return false;
  }
  return true;
}

PGconn *pg_session(benchmark::State &state) {
  set_up();
  if (!env->pg_ok) {
    state.SkipWithError(env->pg_why.c_str());
    return nullptr;
  }
  return PQconnectdb(env->pg.conninfo.c_str());
}

void remote_scan_sum_zept(benchmark::State &state) {
  ZcConn c;
  if (!zept_session(state, &c)) return;
  std::string why;
  for (auto _ : state)
    if (!zrun(c, "SELECT SUM(a), SUM(b) FROM big_r@LP", &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  zc_close(&c);
}

void remote_scan_sum_pg(benchmark::State &state) {
  PGconn *c = pg_session(state);
  if (c == nullptr) return;
  std::string why;
  for (auto _ : state)
    if (!pgrun(c, "SELECT SUM(a), SUM(b) FROM big_r", &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  PQfinish(c);
}

// The same with every row crossing the link: a volatile condition keeps
// postgres_fdw from computing the sums on the other side.
void remote_scan_sum_pg_rows(benchmark::State &state) {
  PGconn *c = pg_session(state);
  if (c == nullptr) return;
  std::string why;
  for (auto _ : state)
    if (!pgrun(c, "SELECT SUM(a), SUM(b) FROM big_r WHERE random() >= 0", &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  PQfinish(c);
}

void point_read_zept(benchmark::State &state) {
  ZcConn c;
  if (!zept_session(state, &c)) return;
  std::mt19937 rng(7);
  std::string why;
  for (auto _ : state)
    if (!zrun(c, "SELECT v FROM small_r@LP WHERE id = " + std::to_string(rng() % kSmall), &why))
      state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations());
  zc_close(&c);
}

// What the link does per execution, done by a client on the peer.
void login_and_scan_peer(benchmark::State &state) {
  set_up();
  if (!env->zept_ok) return state.SkipWithError(env->zept_why.c_str());
  std::string why;
  for (auto _ : state) {
    ZcConn c;
    ZcLogin l = zp_env::admin_login(env->peer, kPassword);
    if (!zc_connect(&c, l) || !zrun(c, "SELECT * FROM small_r", &why)) state.SkipWithError("login or scan failed");
    zc_close(&c);
  }
  state.SetItemsProcessed(state.iterations());
}

void point_read_pg(benchmark::State &state) {
  PGconn *c = pg_session(state);
  if (c == nullptr) return;
  std::mt19937 rng(7);
  std::string why;
  for (auto _ : state)
    if (!pgrun(c, "SELECT v FROM small_r WHERE id = " + std::to_string(rng() % kSmall), &why))
      state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations());
  PQfinish(c);
}

BENCHMARK(remote_scan_sum_zept)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(remote_scan_sum_pg)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(remote_scan_sum_pg_rows)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(point_read_zept)->Iterations(1000)->UseRealTime();
BENCHMARK(login_and_scan_peer)->Iterations(1000)->UseRealTime();
BENCHMARK(point_read_pg)->Iterations(1000)->UseRealTime();

}  // namespace
