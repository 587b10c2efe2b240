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
//   the table on the second server (per second, same run), and the login
//   alone;
// - the floor of a scan that ships every row: a client of the second
//   server reading all rows of the 1,000,000-row table in the form the link
//   asks for, walking their bytes (rows/s), and the same sums computed by
//   the second server for its own client, and by PostgreSQL for its own
//   (workers off and its defaults);
// ODBC links (a third server of this system, with ODBCSYSINI and ODBCINI
// naming a data source PG on the same PostgreSQL cluster through
// odbc-postgresql and ZT on an SQLite file), each beside a plain unixODBC
// client of the same driver and data source and beside postgres_fdw:
// - the 1,000,000-row scan with every row crossing the link;
// - INSERT ... SELECT of 100,000 local rows (one auto-committed statement
//   per row) beside SQLPrepare once and SQLExecute per row, with the
//   target's default commits (argument 1) and with commits not waiting on
//   the disk (argument 0), and postgres_fdw with batch_size 1 and 100;
// - DELETE ... WHERE id = k, each opening a session, beside a client's
//   connect, execute and disconnect.
// Each benchmark prints its items_per_second. The server program is found
// beside the bench directory (<build>/Server/zeptdb) or through
// ZP_SERVER_BIN. Never run by the tests.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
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

// The floor of a scan that ships every row: a client of the second server
// reading SELECT * of the table in the form the link asks for (protocol
// 201), walking the rows' bytes without keeping them.
struct RawReader {
  int fd;
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
  size_t pos = 0, len = 0;
  bool fill(size_t n) {
    if (len - pos >= n) return true;
    std::memmove(buf.data(), buf.data() + pos, len - pos);
    len -= pos;
    pos = 0;
    while (len < n) {
      ssize_t k = ::recv(fd, buf.data() + len, buf.size() - len, 0);
      if (k <= 0) return false;
      len += static_cast<size_t>(k);
    }
    return true;
  }
  bool skip(size_t n) {
    while (n > 0) {
      if (!fill(1)) return false;
      size_t k = std::min(n, len - pos);
      pos += k;
      n -= k;
    }
    return true;
  }
  bool u8(uint8_t *v) {
    if (!fill(1)) return false;
    *v = buf[pos++];
    return true;
  }
  bool i32(int32_t *v) {
    if (!fill(4)) return false;
    const uint8_t *b = buf.data() + pos;
    *v = static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    pos += 4;
    return true;
  }
};

// Rows of one request read to its 'K'; -1 when the reply is not understood.
long raw_scan(int fd, const std::string &sql) {
  std::string req = "?";
  const uint32_t n = static_cast<uint32_t>(sql.size());
  for (int sh = 24; sh >= 0; sh -= 8) req += static_cast<char>(n >> sh);
  req += sql;
  req.append(5, '\0');
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return -1;
  RawReader r{fd};
  int32_t cols = 0, k = 0;
  long rows = 0;
  for (;;) {
    uint8_t l;
    if (!r.u8(&l)) return -1;
    if (l == 'K') return rows;
    if (l == 'A') {
      if (!r.i32(&cols)) return -1;
      for (int i = 0; i < cols; i++)
        if (!r.i32(&k) || !r.skip(static_cast<size_t>(k) + 12)) return -1;
    } else if (l == 'R') {
      for (int i = 0; i < cols; i++)
        if (!r.i32(&k) || !r.skip(static_cast<size_t>(k))) return -1;
      rows++;
    } else if (l == 'U' || l == 'D') {
      if (!r.i32(&k)) return -1;
    } else if (l == 'T') {
      if (!r.skip(17)) return -1;
    } else {
      return -1;
    }
  }
}

void peer_scan_raw(benchmark::State &state) {
  set_up();
  if (!env->zept_ok) return state.SkipWithError(env->zept_why.c_str());
  ZcConn c;
  ZcLogin l = zp_env::admin_login(env->peer, kPassword);
  l.version = 201;
  l.timeout_s = 1200;
  if (!zc_connect(&c, l)) return state.SkipWithError(c.last_error.c_str());
  for (auto _ : state)
    if (raw_scan(c.fd, "SELECT * FROM big_r") != kBig) state.SkipWithError("raw scan failed");
  state.SetItemsProcessed(state.iterations() * kBig);
  zc_close(&c);
}

// The sums computed by the second server for its own client: what the link
// would cost at best if it sent the aggregate instead of asking for rows.
void local_sum_peer(benchmark::State &state) {
  set_up();
  if (!env->zept_ok) return state.SkipWithError(env->zept_why.c_str());
  ZcConn c;
  ZcLogin l = zp_env::admin_login(env->peer, kPassword);
  l.timeout_s = 1200;
  if (!zc_connect(&c, l)) return state.SkipWithError(c.last_error.c_str());
  std::string why;
  for (auto _ : state)
    if (!zrun(c, "SELECT SUM(a), SUM(b) FROM big_r", &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  zc_close(&c);
}

// The same sums computed by PostgreSQL on its own table (the peer
// database, no link): argument 0 with parallel workers off, 1 with the
// defaults. Beside local_sum_peer it shows how much of the remote figure is
// each side's local scan and aggregate.
void local_sum_pg(benchmark::State &state) {
  set_up();
  if (!env->pg_ok) return state.SkipWithError(env->pg_why.c_str());
  std::string peer_info = env->pg.conninfo;
  peer_info.replace(peer_info.find("dbname=postgres"), 15, "dbname=peer");
  PGconn *c = PQconnectdb(peer_info.c_str());
  std::string why;
  if (state.range(0) == 0 && !pgrun(c, "SET max_parallel_workers_per_gather = 0", &why))
    state.SkipWithError(why.c_str());
  for (auto _ : state)
    if (!pgrun(c, "SELECT SUM(a), SUM(b) FROM big_r", &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  PQfinish(c);
}

// The login alone: what a client pays before its first statement.
void login_peer(benchmark::State &state) {
  set_up();
  if (!env->zept_ok) return state.SkipWithError(env->zept_why.c_str());
  for (auto _ : state) {
    ZcConn c;
    ZcLogin l = zp_env::admin_login(env->peer, kPassword);
    if (!zc_connect(&c, l)) state.SkipWithError("login failed");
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

// ---- ODBC links ------------------------------------------------------------

constexpr long kInsRows = 100000;

struct OdbcEnv {
  zp_env::ZeptServer srv;
  std::string dir, why;
  bool ok = false;
};
OdbcEnv *oenv = nullptr;

bool odbc_set_up() {
  if (oenv != nullptr) return oenv->ok;
  set_up();
  oenv = new OdbcEnv();
  std::atexit([] {
    if (oenv != nullptr && !oenv->dir.empty()) pg_env::run("rm -rf '" + oenv->dir + "'");
    delete oenv;
  });
  if (!env->pg_ok) {
    oenv->why = env->pg_why;
    return false;
  }
  char tmpl[] = "/tmp/zp_bench_odbc_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  oenv->dir = tmpl;
  const std::string d = oenv->dir;
  std::ofstream(d + "/odbcinst.ini") << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                                     << "[PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n";
  std::ofstream(d + "/odbc.ini") << "[ZT]\nDriver=SQLite3\nDatabase=" << d << "/zt.db\n"
                                 << "[PG]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" << env->pg.port
                                 << "\nDatabase=peer\nUseDeclareFetch=1\nFetch=10000\n";
  setenv("ODBCSYSINI", d.c_str(), 1);
  setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
  if (!pg_env::run("sqlite3 '" + d + "/zt.db' \"CREATE TABLE big_r(id INTEGER PRIMARY KEY, a INT, b INT); "
                   "WITH RECURSIVE k(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM k WHERE x < 999999) "
                   "INSERT INTO big_r SELECT x, x % 97, x % 13 FROM k; "
                   "CREATE TABLE ins_r(id INTEGER PRIMARY KEY, a INT, b INT);\"")) {
    oenv->why = "sqlite3 failed";
    return false;
  }
  std::string peer_info = env->pg.conninfo;
  peer_info.replace(peer_info.find("dbname=postgres"), 15, "dbname=peer");
  PGconn *pc = PQconnectdb(peer_info.c_str());
  bool ok = PQstatus(pc) == CONNECTION_OK &&
            pgrun(pc, "CREATE TABLE ins_r (id INT PRIMARY KEY, a INT, b INT)", &oenv->why) &&
            pgrun(pc, "CREATE TABLE del_r (id INT PRIMARY KEY, v TEXT)", &oenv->why) &&
            pgrun(pc, "INSERT INTO del_r SELECT g, 'r' FROM generate_series(0, 99999) g", &oenv->why);
  PQfinish(pc);
  PGconn *c = PQconnectdb(env->pg.conninfo.c_str());
  ok = ok && pgrun(c, "IMPORT FOREIGN SCHEMA public LIMIT TO (ins_r) FROM SERVER peer INTO public", &oenv->why);
  PQfinish(c);
  if (!ok) return false;
  if (!oenv->srv.start("link_odbc", kPassword, kZeptSettings)) {
    oenv->why = "the ODBC-link server did not start";
    return false;
  }
  ZcConn m;
  ZcLogin l = zp_env::admin_login(oenv->srv, kPassword);
  l.timeout_s = 1200;
  ok = zc_connect(&m, l) &&
       zrun(m, std::string("CREATE DATABASE LINK LPG FOR PostgreSQL USER 'bench' IDENTIFIED BY '") + kPassword +
                   "' USING 'PG'", &oenv->why) &&
       zrun(m, "CREATE DATABASE LINK LZT FOR SQLITE USER 'u' IDENTIFIED BY 'p' USING 'ZT'", &oenv->why) &&
       zrun(m, "CREATE TABLE SRC (ID INT, A INT, B INT)", &oenv->why) &&
       zrun(m, "CREATE TABLE N1000 (L INT)", &oenv->why) &&
       zrun(m, "INSERT INTO N1000 SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000", &oenv->why) &&
       zrun(m, "INSERT INTO SRC SELECT (X.L - 1) * 1000 + Y.L, MOD((X.L - 1) * 1000 + Y.L, 97), "
               "MOD((X.L - 1) * 1000 + Y.L, 13) FROM N1000 X, N1000 Y WHERE X.L <= 100", &oenv->why);
  zc_close(&m);
  oenv->ok = ok;
  return ok;
}

bool odbc_session(benchmark::State &state, ZcConn *c) {
  if (!odbc_set_up()) {
    state.SkipWithError(oenv->why.c_str());
    return false;
  }
  ZcLogin l = zp_env::admin_login(oenv->srv, kPassword);
  l.timeout_s = 1200;
  if (!zc_connect(c, l)) {
    state.SkipWithError(c->last_error.c_str());
    return false;
  }
  return true;
}

// A plain client's connection to a data source.
struct OdbcConn {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open(const char *dsn, const char *user, const char *pwd) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    return SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR *)dsn, SQL_NTS, (SQLCHAR *)user, SQL_NTS, (SQLCHAR *)pwd, SQL_NTS));
  }
  ~OdbcConn() {
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

bool odbc_exec(SQLHDBC dbc, const char *sql) {
  SQLHSTMT h;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
  SQLRETURN r = SQLExecDirect(h, (SQLCHAR *)sql, SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  return SQL_SUCCEEDED(r) || r == SQL_NO_DATA;
}

void link_scan(benchmark::State &state, const char *link) {
  ZcConn c;
  if (!odbc_session(state, &c)) return;
  std::string why, sql = std::string("SELECT SUM(a), SUM(b) FROM big_r@") + link;
  for (auto _ : state)
    if (!zrun(c, sql, &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations() * kBig);
  zc_close(&c);
}
void odbc_scan_pg_link(benchmark::State &state) { link_scan(state, "LPG"); }
void odbc_scan_sqlite_link(benchmark::State &state) { link_scan(state, "LZT"); }

// The plain client's SQLFetch loop reading each column, as the link does.
void plain_scan(benchmark::State &state, const char *dsn, const char *user) {
  if (!odbc_set_up()) return state.SkipWithError(oenv->why.c_str());
  OdbcConn oc;
  if (!oc.open(dsn, user, kPassword)) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, oc.dbc, &h);
    SQLExecDirect(h, (SQLCHAR *)"select * from big_r", SQL_NTS);
    int64_t sa = 0, sb = 0;
    while (SQL_SUCCEEDED(SQLFetch(h))) {
      SQLINTEGER id, a, b;
      SQLLEN ind;
      SQLGetData(h, 1, SQL_C_LONG, &id, 0, &ind);
      SQLGetData(h, 2, SQL_C_LONG, &a, 0, &ind);
      SQLGetData(h, 3, SQL_C_LONG, &b, 0, &ind);
      sa += a;
      sb += b;
    }
    benchmark::DoNotOptimize(sa + sb);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  state.SetItemsProcessed(state.iterations() * kBig);
}
void odbc_scan_pg_plain(benchmark::State &state) { plain_scan(state, "PG", "bench"); }
void odbc_scan_sqlite_plain(benchmark::State &state) { plain_scan(state, "ZT", "u"); }

// Argument 0 runs an insert bench with the target's commits not waiting on
// the disk (synchronous_commit off for new sessions of the target database,
// set back after): each row's commit is then a round trip, not a flush of
// the shared disk, which otherwise decides both sides' figures. Both sides
// open their sessions after the setting.
struct CommitWait {
  bool changed = false;
  explicit CommitWait(bool wait) {
    if (wait) return;
    PGconn *c = PQconnectdb(env->pg.conninfo.c_str());
    std::string why;
    changed = pgrun(c, "ALTER DATABASE peer SET synchronous_commit = off", &why);
    PQfinish(c);
  }
  ~CommitWait() {
    if (!changed) return;
    PGconn *c = PQconnectdb(env->pg.conninfo.c_str());
    std::string why;
    pgrun(c, "ALTER DATABASE peer RESET synchronous_commit", &why);
    PQfinish(c);
  }
};

void odbc_insert_select_link(benchmark::State &state) {
  ZcConn c;
  if (!odbc_session(state, &c)) return;
  CommitWait w(state.range(0) != 0);
  std::string why;
  for (auto _ : state) {
    state.PauseTiming();
    OdbcConn oc;
    if (oc.open("PG", "bench", kPassword)) odbc_exec(oc.dbc, "TRUNCATE ins_r");
    state.ResumeTiming();
    if (!zrun(c, "INSERT INTO ins_r@LPG (id, a, b) SELECT ID, A, B FROM SRC", &why)) state.SkipWithError(why.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kInsRows);
  zc_close(&c);
}

void odbc_insert_plain(benchmark::State &state) {
  if (!odbc_set_up()) return state.SkipWithError(oenv->why.c_str());
  CommitWait w(state.range(0) != 0);
  OdbcConn oc;
  if (!oc.open("PG", "bench", kPassword)) return state.SkipWithError("connect failed");
  for (auto _ : state) {
    state.PauseTiming();
    odbc_exec(oc.dbc, "TRUNCATE ins_r");
    state.ResumeTiming();
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, oc.dbc, &h);
    SQLPrepare(h, (SQLCHAR *)"INSERT INTO ins_r(id,a,b) VALUES(?,?,?);", SQL_NTS);
    for (long i = 1; i <= kInsRows; i++) {
      SQLINTEGER v[3] = {static_cast<SQLINTEGER>(i), static_cast<SQLINTEGER>(i % 97), static_cast<SQLINTEGER>(i % 13)};
      for (int k = 0; k < 3; k++)
        SQLBindParameter(h, k + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v[k], 0, nullptr);
      if (!SQL_SUCCEEDED(SQLExecute(h))) state.SkipWithError("execute failed");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  state.SetItemsProcessed(state.iterations() * kInsRows);
}

void odbc_insert_fdw(benchmark::State &state) {
  if (!odbc_set_up()) return state.SkipWithError(oenv->why.c_str());
  PGconn *c = PQconnectdb(env->pg.conninfo.c_str());
  std::string why;
  pgrun(c, "ALTER SERVER peer OPTIONS (ADD batch_size '" + std::to_string(state.range(0)) + "')", &why);
  pgrun(c, "ALTER SERVER peer OPTIONS (SET batch_size '" + std::to_string(state.range(0)) + "')", &why);
  for (auto _ : state) {
    state.PauseTiming();
    pgrun(c, "DELETE FROM ins_r", &why);
    state.ResumeTiming();
    if (!pgrun(c, "INSERT INTO ins_r SELECT g, g % 97, g % 13 FROM generate_series(1, 100000) g", &why))
      state.SkipWithError(why.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kInsRows);
  PQfinish(c);
}

void odbc_delete_link(benchmark::State &state) {
  ZcConn c;
  if (!odbc_session(state, &c)) return;
  std::string why;
  long k = 0;
  for (auto _ : state)
    if (!zrun(c, "DELETE FROM del_r@LPG WHERE id = " + std::to_string(k++), &why)) state.SkipWithError(why.c_str());
  state.SetItemsProcessed(state.iterations());
  zc_close(&c);
}

void odbc_delete_plain(benchmark::State &state) {
  if (!odbc_set_up()) return state.SkipWithError(oenv->why.c_str());
  long k = 50000;
  for (auto _ : state) {
    OdbcConn oc;
    if (!oc.open("PG", "bench", kPassword)) state.SkipWithError("connect failed");
    odbc_exec(oc.dbc, ("DELETE FROM del_r WHERE id = " + std::to_string(k++)).c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(odbc_scan_pg_link)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(odbc_scan_pg_plain)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(odbc_scan_sqlite_link)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(odbc_scan_sqlite_plain)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
// Each setting's two sides run one after the other, so that the machine's
// speed of the moment is the same for both.
BENCHMARK(odbc_insert_select_link)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(odbc_insert_plain)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(odbc_insert_select_link)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(odbc_insert_plain)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(odbc_insert_fdw)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(odbc_delete_link)->Iterations(10000)->UseRealTime();
BENCHMARK(odbc_delete_plain)->Iterations(10000)->UseRealTime();

BENCHMARK(remote_scan_sum_zept)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(remote_scan_sum_pg)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(remote_scan_sum_pg_rows)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(peer_scan_raw)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(local_sum_peer)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(local_sum_pg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(point_read_zept)->Iterations(1000)->UseRealTime();
BENCHMARK(login_and_scan_peer)->Iterations(1000)->UseRealTime();
BENCHMARK(login_peer)->Iterations(1000)->UseRealTime();
BENCHMARK(point_read_pg)->Iterations(1000)->UseRealTime();

}  // namespace
