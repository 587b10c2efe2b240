// Autocommit UPDATEs per second against PostgreSQL 15: `UPDATE t SET n =
// n + 1 WHERE id = k` on an unindexed 1,000-row table, k drawn at random by
// each of 8 client threads (each its own session), and 4 sessions all
// updating the row with id 1 of another such table. Both servers run in
// temporary directories on free loopback ports and stop at the end; this
// server through the test client library, PostgreSQL through libpq. The
// ratio to read is zept/pg of the items_per_second of the benchmarks with
// the same name and thread count.
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; PostgreSQL in /usr/lib/postgresql/15/bin
// (its benchmarks are skipped when it is not installed).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zclient.h"

namespace {

const char kPassword[] = "Bench#Update1";
const char kPgBin[] = "/usr/lib/postgresql/15/bin";

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

std::string read_text(const std::string &p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

// Commands of the PostgreSQL tools run as the postgres user when the
// benchmark runs as root (initdb refuses root).
std::string as_pg(const std::string &cmd) {
  if (getuid() != 0) return cmd;
  return "runuser -u postgres -- " + cmd;
}

struct ZeptServer {
  pid_t pid = -1;
  int port = 0;
  std::string root;
  bool start() {
    const char *env = std::getenv("ZP_SERVER_BIN");
    char bin[PATH_MAX];
    if (env)
      std::snprintf(bin, sizeof bin, "%s", env);
    else if (!realpath("../zeptdb", bin) && !realpath("Server/zeptdb", bin))
      return false;
    char tmpl[] = "/tmp/zp_bench_upd_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root = tmpl;
    mkdir((root + "/bin").c_str(), 0770);
    mkdir((root + "/SETUP").c_str(), 0770);
    std::ofstream(root + "/SETUP/datafile.ini")
        << "#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n";
    if (!run("cp '" + std::string(bin) + "' '" + root + "/bin/zeptdb'")) return false;
    port = free_port();
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                      std::to_string(port) +
                      ",def_data_space_size=64,def_temp_space_size=64,def_undo_space_size=64,def_redo_file_size=32";
    pid = fork();
    if (pid == 0) {
      setenv("ZEPT_INIT_PASSWORD", kPassword, 1);
      int o = open((root + "/run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(root.c_str()) != 0) _exit(126);
      std::string b = root + "/bin/zeptdb";
      execl(b.c_str(), b.c_str(), "--child", ini.c_str(), (char *)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 60000; i++) {  // a new system may take minutes on a busy disk
      if (read_text(root + "/run.out").find("Listening at port") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  ~ZeptServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!root.empty()) run("rm -rf '" + root + "'");
  }
};

struct PgServer {
  bool up = false;
  int port = 0;
  std::string dir, conninfo;
  bool start() {
    if (access((std::string(kPgBin) + "/postgres").c_str(), X_OK) != 0) return false;
    char tmpl[] = "/tmp/zp_bench_pg_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    if (getuid() == 0 && !run("chown postgres '" + dir + "'")) return false;
    std::ofstream(dir + "/pw") << kPassword << "\n";
    chmod((dir + "/pw").c_str(), 0644);
    port = free_port();
    // initdb's --auth gives scram-sha-256 to every rule, the host rules for
    // 127.0.0.1/32 included.
    if (!run(as_pg(std::string(kPgBin) + "/initdb -D '" + dir + "/data' -U bench --pwfile='" + dir +
                   "/pw' --auth=scram-sha-256 >/dev/null 2>&1")))
      return false;
    std::string opts = "-p " + std::to_string(port) + " -k " + dir +
                       " -c listen_addresses=127.0.0.1 -c max_connections=60 -c password_encryption=scram-sha-256";
    if (!run(as_pg(std::string(kPgBin) + "/pg_ctl -D '" + dir + "/data' -o '" + opts + "' -l '" + dir +
                   "/log' -w start >/dev/null 2>&1")))
      return false;
    up = true;
    conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=bench dbname=postgres password=" + kPassword +
               " sslmode=disable";
    return true;
  }
  ~PgServer() {
    if (up) run(as_pg(std::string(kPgBin) + "/pg_ctl -D '" + dir + "/data' -m fast stop >/dev/null 2>&1"));
    if (!dir.empty()) run("rm -rf '" + dir + "'");
  }
};

ZeptServer *zept = nullptr;
PgServer *pg = nullptr;
bool zept_ok = false, pg_ok = false;

constexpr int kRows = 1000;

// The table text: 1,000 rows (id 1 ... 1000, n 0) of table name.
std::string table_rows(const char *name) {
  std::string sql = std::string("INSERT INTO ") + name + " VALUES ";
  for (int i = 1; i <= kRows; i++) sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
  return sql;
}

ZcLogin zept_login() {
  ZcLogin login;
  login.port = zept->port;
  login.user = "SYSDBA";
  login.password = kPassword;
  login.database = "SYSTEM";
  return login;
}

bool zept_exec(ZcConn *c, const std::string &sql) {
  ZcReply r;
  return zc_query(c, sql, &r) && !r.failed;
}

bool pg_exec(PGconn *c, const std::string &sql) {
  PGresult *r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

// Both servers start once for the whole run, each with the two tables.
void start_servers() {
  static bool started = false;
  if (started) return;
  started = true;
  zept = new ZeptServer;
  zept_ok = zept->start();
  pg = new PgServer;
  pg_ok = pg->start();
  std::atexit([] {
    delete zept;
    delete pg;
  });
  if (zept_ok) {
    ZcConn c;
    zept_ok = zc_connect(&c, zept_login());
    for (const char *t : {"bu_many", "bu_one"})
      zept_ok = zept_ok && zept_exec(&c, std::string("CREATE TABLE ") + t + " (id INT, n INT)") &&
                zept_exec(&c, table_rows(t));
    zc_close(&c);
  }
  if (pg_ok) {
    PGconn *c = PQconnectdb(pg->conninfo.c_str());
    pg_ok = PQstatus(c) == CONNECTION_OK;
    for (const char *t : {"bu_many", "bu_one"})
      pg_ok = pg_ok && pg_exec(c, std::string("CREATE TABLE ") + t + " (id INT, n INT)") && pg_exec(c, table_rows(t));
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

}  // namespace
