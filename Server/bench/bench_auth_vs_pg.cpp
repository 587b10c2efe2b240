// What the privilege checks cost over the wire, beside PostgreSQL 15 on the
// same machine (both servers in temporary directories on free loopback
// ports, loaded with the same data):
// - point SELECT by primary key on a 100,000-row table, plain and prepared,
//   1 and 8 clients, by the administrator and by a user that holds 100
//   SELECT grants (this table's among them) through 3 roles; PostgreSQL's
//   user holds the same grants through 3 roles (queries/s);
// - logins of that user and of the administrator, 1 client (logins/s).
// Each benchmark prints its items_per_second; the ratios to read are the
// user's rate over the administrator's on this server, and this server's
// user over PostgreSQL's user, at the same case and client count.
//
// The users, roles and grants are made with this server's SQL (CREATE
// USER, CREATE ROLE, GRANT); a server without those statements fails the
// user's cases with the statement's error. The in-process check beside an
// std::unordered_map is bench_auth_check. The server program is found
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

const char kPassword[] = "Bench#Auth1";
const char kUserPassword[] = "Bench#Auth2";
constexpr long kRows = 100000;
constexpr int kBatch = 1000;
constexpr int kGrants = 100;  // SELECT on bau_t and on 99 one-row tables
constexpr int kRoles = 3;

const char kZeptSettings[] =
    "data_buff_mem=512,swap_buff_mem=128,system_sga_mem=64,def_data_space_size=256,def_temp_space_size=128,"
    "def_undo_space_size=256,def_redo_file_size=128";

pair_env::Pair g_pair;
// Per side: the data loaded, and the roles, user and grants made.
bool zept_loaded = false, pg_loaded = false, zept_users = false, pg_users = false;
std::string zept_why, pg_why, zept_users_why, pg_users_why;

// The statements that make the same data (users false) or the same roles,
// user and grants (users true) on both sides (PostgreSQL's user gets its
// password in CREATE USER ... PASSWORD).
std::vector<std::string> setup_sql(bool pg_side, bool users) {
  std::vector<std::string> out;
  if (users) goto principals;
  out.push_back("CREATE TABLE bau_t (id INT PRIMARY KEY, v VARCHAR(20))");
  for (long i = 0; i < kRows; i += kBatch) {
    std::string s = "INSERT INTO bau_t VALUES ";
    for (int k = 0; k < kBatch; k++)
      s += (k ? ", (" : "(") + std::to_string(i + k) + ", 'row " + std::to_string(i + k) + "')";
    out.push_back(s);
  }
  for (int i = 1; i < kGrants; i++) {
    out.push_back("CREATE TABLE bau_g" + std::to_string(i) + " (id INT PRIMARY KEY)");
    out.push_back("INSERT INTO bau_g" + std::to_string(i) + " VALUES (1)");
  }
  if (pg_side) out.push_back("VACUUM ANALYZE bau_t");
  return out;
principals:
  for (int r = 0; r < kRoles; r++) out.push_back("CREATE ROLE bau_r" + std::to_string(r));
  if (pg_side) {
    out.push_back(std::string("CREATE USER bau_u PASSWORD '") + kUserPassword + "'");
    for (int r = 0; r < kRoles; r++) out.push_back("GRANT bau_r" + std::to_string(r) + " TO bau_u");
  } else {
    out.push_back(std::string("CREATE USER bau_u IDENTIFIED BY '") + kUserPassword + "'");
    for (int r = 0; r < kRoles; r++) out.push_back("GRANT ROLE bau_r" + std::to_string(r) + " TO bau_u");
  }
  const std::string to_role = pg_side ? " TO bau_r" : " TO ROLE bau_r";
  for (int i = 0; i < kGrants; i++) {
    const std::string t = i == 0 ? "bau_t" : "bau_g" + std::to_string(i);
    out.push_back("GRANT SELECT ON TABLE " + t + to_role + std::to_string(i % kRoles));
  }
  return out;
}

void start() {
  if (!pair_env::start_pair(g_pair, "auth", kPassword, kZeptSettings)) return;
  for (bool pg_side : {false, true}) {
    bool up = pg_side ? g_pair.pg_ok : g_pair.zept_ok;
    if (!up) {
      (pg_side ? pg_why : zept_why) = (pg_side ? pg_users_why : zept_users_why) = "the server did not start";
      continue;
    }
    for (bool users : {false, true}) {
      bool &loaded = users ? (pg_side ? pg_users : zept_users) : (pg_side ? pg_loaded : zept_loaded);
      std::string &why = users ? (pg_side ? pg_users_why : zept_users_why) : (pg_side ? pg_why : zept_why);
      if (users && !(pg_side ? pg_loaded : zept_loaded)) {
        why = "no data";
        continue;
      }
      pair_env::load_side_once(up, loaded, why, pg_side ? "PostgreSQL" : "this server", [&](std::string *w) {
        pair_env::Client c;
        if (!c.open(pg_side, g_pair.pg, g_pair.zept, kPassword)) {
          *w = c.why;
          return false;
        }
        for (const std::string &sql : setup_sql(pg_side, users))
          if (!c.exec(sql)) {
            *w = c.why;
            return false;
          }
        return true;
      });
    }
  }
}

// A connection of either side as the administrator or as bau_u.
struct Conn {
  bool pg_side;
  ZcConn z;
  PGconn *p = nullptr;
  std::string why;

  bool open(bool pg, bool as_user) {
    pg_side = pg;
    if (pg_side) {
      std::string ci = g_pair.pg->conninfo;
      if (as_user)
        ci = "host=127.0.0.1 port=" + std::to_string(g_pair.pg->port) + " user=bau_u dbname=postgres password=" +
             kUserPassword + " sslmode=disable";
      p = PQconnectdb(ci.c_str());
      if (PQstatus(p) != CONNECTION_OK) why = PQerrorMessage(p);
      return PQstatus(p) == CONNECTION_OK;
    }
    ZcLogin login = zp_env::admin_login(*g_pair.zept, kPassword);
    if (as_user) {
      login.user = "BAU_U";
      login.password = kUserPassword;
    }
    if (!zc_connect(&z, login)) why = "login: " + z.last_error;
    return why.empty();
  }
  ~Conn() {
    if (p) PQfinish(p);
    if (!pg_side) zc_close(&z);
  }
};

bool ready(benchmark::State &state, bool pg_side, bool as_user) {
  start();
  bool ok = pg_side ? pg_loaded : zept_loaded;
  if (!ok) {
    state.SkipWithError((pg_side ? pg_why : zept_why).c_str());
    return false;
  }
  ok = !as_user || (pg_side ? pg_users : zept_users);
  if (!ok) state.SkipWithError((pg_side ? pg_users_why : zept_users_why).c_str());
  return ok;
}

// Point SELECTs of random keys; prepared: one statement per session,
// executed with the key as its parameter.
void point_select(benchmark::State &state, bool pg_side, bool as_user, bool prepared) {
  if (!ready(state, pg_side, as_user)) return;
  Conn c;
  if (!c.open(pg_side, as_user)) return state.SkipWithError(c.why.c_str());
  std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
  std::uniform_int_distribution<int> pick(0, kRows - 1);
  // The user's own schema is its current one: this server's table is
  // named with the administrator's schema.
  const std::string table = pg_side ? "bau_t" : "SYSDBA.bau_t";
  const std::string sql = "SELECT v FROM " + table + " WHERE id = ";
  const std::string name = "bau_ps" + std::to_string(state.thread_index());
  if (prepared) {
    bool ok;
    if (pg_side) {
      PGresult *r = PQprepare(c.p, "ps", "SELECT v FROM bau_t WHERE id = $1", 1, nullptr);
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    } else {
      ZcReply r;
      ok = zc_query(&c.z, "PREPARE " + name + " AS SELECT v FROM " + table + " WHERE id = ?", &r) && !r.failed;
      if (!ok) c.why = r.error + c.z.last_error;
    }
    if (!ok) return state.SkipWithError(("PREPARE failed: " + c.why).c_str());
  }
  const std::string exec = "? " + name;
  for (auto _ : state) {
    const int key = pick(rng);
    long rows = -1;
    std::string err;
    if (pg_side) {
      const std::string k = std::to_string(key);
      const char *values[1] = {k.c_str()};
      PGresult *r = prepared ? PQexecPrepared(c.p, "ps", 1, values, nullptr, nullptr, 0)
                             : PQexec(c.p, (sql + k).c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK) rows = PQntuples(r);
      else err = PQresultErrorMessage(r);
      PQclear(r);
    } else {
      ZcReply r;
      bool ok = prepared ? zc_query_params(&c.z, exec, {{zc_int_param(key)}}, &r)
                         : zc_query(&c.z, sql + std::to_string(key), &r);
      if (ok && !r.failed) rows = r.sets.empty() ? 0 : static_cast<long>(r.sets.back().rows.size());
      else err = r.error + c.z.last_error;
    }
    if (rows != 1) {
      state.SkipWithError((err.empty() ? "wrong row count" : err).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void logins(benchmark::State &state, bool pg_side, bool as_user) {
  if (!ready(state, pg_side, as_user)) return;
  for (auto _ : state) {
    Conn c;
    if (!c.open(pg_side, as_user)) {
      state.SkipWithError(c.why.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

#define POINT(name, pg, user, prep) \
  void name(benchmark::State &s) { point_select(s, pg, user, prep); }
POINT(BM_PointSysdbaZept, false, false, false)
POINT(BM_PointUserZept, false, true, false)
POINT(BM_PointUserPostgres, true, true, false)
POINT(BM_PreparedSysdbaZept, false, false, true)
POINT(BM_PreparedUserZept, false, true, true)
POINT(BM_PreparedUserPostgres, true, true, true)
void BM_LoginSysdbaZept(benchmark::State &s) { logins(s, false, false); }
void BM_LoginUserZept(benchmark::State &s) { logins(s, false, true); }
void BM_LoginUserPostgres(benchmark::State &s) { logins(s, true, true); }

BENCHMARK(BM_PointSysdbaZept)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PointUserZept)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PointUserPostgres)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PreparedSysdbaZept)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PreparedUserZept)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_PreparedUserPostgres)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoginSysdbaZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoginUserZept)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LoginUserPostgres)->UseRealTime()->MinTime(3);

}  // namespace
