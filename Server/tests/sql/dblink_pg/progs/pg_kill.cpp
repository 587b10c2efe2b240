// Database links to PostgreSQL through its ODBC driver, with either end
// killed in the middle of an INSERT ... SELECT of 100,000 rows. The
// fixture's odbc.ini names data source PG on the socket directory <root>/pg;
// this program makes a small PostgreSQL 15 cluster there (socket only, no
// TCP port) and runs its postmaster as a child of its own, in a process
// group of its own that it kills on every way out (and that dies with this
// program: parent-death signal). Checked:
// - PostgreSQL killed (SIGKILL) during the statement: it fails with E2045
//   or E19001, the session goes on, and after PostgreSQL's restart the rows
//   executed before the kill are there, the first ones without a gap (each
//   row is committed by the remote auto-commit on its own);
// - this server killed during the statement, in a transaction that also
//   changed a local table: after the restart the local change is gone, the
//   remote rows executed before stay, and PostgreSQL holds no connection of
//   the link any more.
// Without PostgreSQL 15, psql or the driver the program skips (status 78).
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kRows = 100000;
constexpr int kSkip = 78;
const char *const kPgBin = "/usr/lib/postgresql/15/bin";
const char *const kDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
const char *const kPgPassword = "Pg-Kill-58";

bool exists(const std::string &p) { return access(p.c_str(), X_OK) == 0 || access(p.c_str(), R_OK) == 0; }

// The PostgreSQL cluster in dir (data in dir/data, socket in dir): run as
// the postgres user when this program runs as root (PostgreSQL refuses
// root), killed with its whole process group by kill9() and the destructor.
struct Pg {
  std::string dir;
  pid_t pid = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  bool drop = false;  // run the tools as uid/gid

  // Forks argv with output to log; the child drops to the postgres user,
  // starts a process group of its own and dies with this program.
  pid_t spawn(const std::vector<std::string> &argv, const std::string &log) {
    const pid_t parent = getpid();
    const pid_t p = fork();
    if (p != 0) return p;
    setpgid(0, 0);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // After the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    std::vector<char *> av;
    for (const auto &s : argv) av.push_back(const_cast<char *>(s.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }

  bool init(std::string *why) {
    if (getuid() == 0) {
      const passwd *pw = getpwnam("postgres");
      if (pw == nullptr) {
        *why = "no postgres user to run PostgreSQL as";
        return false;
      }
      uid = pw->pw_uid;
      gid = pw->pw_gid;
      drop = true;
    }
    if (mkdir(dir.c_str(), 0700) != 0 || (drop && chown(dir.c_str(), uid, gid) != 0)) {
      *why = "cannot make " + dir;
      return false;
    }
    const std::string pwfile = dir + "/pw";
    if (FILE *f = std::fopen(pwfile.c_str(), "w")) {
      std::fprintf(f, "%s\n", kPgPassword);
      std::fclose(f);
    }
    if (drop && chown(pwfile.c_str(), uid, gid) != 0) return false;
    // Small: 1 MB WAL segments, no syncs (the checks kill processes, never
    // the machine).
    const pid_t p = spawn({std::string(kPgBin) + "/initdb", "-D", dir + "/data", "-U", "zt", "--pwfile=" + pwfile,
                           "--auth=scram-sha-256", "-N", "--wal-segsize=1", "-E", "UTF8", "--locale=C"},
                          dir + "/initdb.log");
    int st = 0;
    while (waitpid(p, &st, 0) < 0) {
    }
    unlink(pwfile.c_str());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      *why = "initdb failed:\n" + read_file(dir + "/initdb.log");
      return false;
    }
    return true;
  }

  // Starts the postmaster and waits until it answers.
  bool start() {
    pid = spawn({std::string(kPgBin) + "/postgres", "-D", dir + "/data", "-k", dir, "-c", "listen_addresses=",
                 "-c", "fsync=off", "-c", "shared_buffers=8MB", "-c", "max_connections=10", "-c", "min_wal_size=2MB",
                 "-c", "max_wal_size=16MB", "-c", "autovacuum=off"},
                dir + "/log");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        fail("PostgreSQL ended at its start:\n" + read_file(dir + "/log"));
        return false;
      }
      if (sql("SELECT 1") == "1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fail("PostgreSQL did not answer:\n" + read_file(dir + "/log"));
    return false;
  }

  // SIGKILL to the postmaster and every process of its group, all reaped.
  void kill9() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The backends are this program's too (child sub-reaper).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    pid = -1;
  }
  ~Pg() { kill9(); }

  // psql's answer to one statement, rows one a line, no trailing newline.
  std::string sql(const std::string &text) const {
    const std::string cmd = "PGPASSWORD='" + std::string(kPgPassword) + "' psql -X -q -At -h '" + dir +
                            "' -U zt -d postgres -c \"" + text + "\" 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "?";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  long count() const {
    const std::string s = sql("SELECT COUNT(*) FROM r");
    return s.empty() || s.find_first_not_of("0123456789") != std::string::npos ? -1 : std::atol(s.c_str());
  }
  // The link's connections: client backends other than psql's own.
  std::string links() const {
    return sql("SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
               "pg_backend_pid()");
  }
};

// Waits until PostgreSQL holds at least n rows of r (the statement is
// under way); false when statement_done comes first or the time is out.
bool rows_arrive(const Pg &pg, long n, const std::atomic<bool> &statement_done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
  while (std::chrono::steady_clock::now() < end && !statement_done.load()) {
    if (pg.count() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

const char *const kInsert = "INSERT INTO r@LPG (id, v) SELECT ID, V FROM SRC ORDER BY ID";

void kill_postgres(Pg &pg, ZcConn *c) {
  std::atomic<bool> done{false};
  ZcReply r;
  std::thread t([&] {
    zc_query(c, kInsert, &r);
    done = true;
  });
  const bool under_way = rows_arrive(pg, 200, done);
  const long before = pg.count();
  pg.kill9();
  t.join();
  expect(under_way, "the INSERT ... SELECT did not get under way before PostgreSQL's kill");
  expect(r.failed && (r.error.find("E2045") != std::string::npos || r.error.find("E19001") != std::string::npos),
         "the INSERT with PostgreSQL killed: " + (r.failed ? r.error : std::string("no error")));
  // The session goes on, with the link too once PostgreSQL is back.
  expect(scalar(c, "SELECT COUNT(*) FROM SRC") == std::to_string(kRows), "the session after PostgreSQL's kill");
  if (!pg.start()) return;
  const std::string got = pg.sql("SELECT COUNT(*) || '|' || COALESCE(MIN(id), 0) || '|' || COALESCE(MAX(id), 0) FROM r");
  const long n = std::atol(got.c_str());
  std::printf("pg_kill: PostgreSQL killed at %ld rows or more (%ld after its restart): %s\n", before, n, r.error.c_str());
  expect(n >= before && n < kRows, "rows after PostgreSQL's restart: " + got + ", " + std::to_string(before) +
                                       " seen before the kill");
  expect(got == std::to_string(n) + "|1|" + std::to_string(n), "the rows executed are the first ones: " + got);
  expect(scalar(c, "SELECT COUNT(*) FROM r@LPG") == std::to_string(n), "reading through the link after the restart");
}

void kill_server(Pg &pg, const Args &a, ZcConn *c) {
  expect(pg.sql("TRUNCATE r") == "", "TRUNCATE r");
  ZcConn k;
  if (!open_session(&k, a)) return;
  expect_ok(&k, "BEGIN");
  expect_ok(&k, "INSERT INTO LOC VALUES (1)");
  std::atomic<bool> done{false};
  std::thread t([&] {
    ZcReply r;
    zc_query(&k, kInsert, &r);
    done = true;
  });
  const bool under_way = rows_arrive(pg, 200, done);
  const long seen = pg.count();
  const std::string during = pg.links();
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid > 0) kill(pid, SIGKILL);
  t.join();
  zc_close(&k);
  expect(under_way, "the INSERT ... SELECT did not get under way before this server's kill");
  expect(during != "0", "the link's connection during the statement: " + during);
  expect(!wait_exit(a, ends + 1, test_ms(60000) / 1000.0).empty(), "this server's end");
  zc_close(c);
  if (!connect_retry(c, a, test_ms(60000) / 1000.0)) return;
  expect(scalar(c, "SELECT COUNT(*) FROM LOC") == "0", "the local change after this server's restart");
  expect(scalar(c, "SELECT COUNT(*) FROM SRC") == std::to_string(kRows), "the source after the restart");
  // The remote rows were committed one by one by the remote auto-commit.
  const long kept = pg.count();
  expect(kept >= seen && kept < kRows, "remote rows after this server's kill: " + std::to_string(kept) + ", " +
                                           std::to_string(seen) + " seen before");
  std::string left;
  expect(eventually(
             [&] {
               left = pg.links();
               if (left == "0") return true;
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
               return false;
             },
             20000),
         "connections left on PostgreSQL: " + left);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pg_kill", &a)) return 2;
  for (const std::string &need : {std::string(kPgBin) + "/postgres", std::string(kPgBin) + "/initdb",
                                 std::string("/usr/bin/psql"), std::string(kDriver)}) {
    if (!exists(need)) {
      std::printf("SKIP pg_kill: %s is not installed\n", need.c_str());
      return kSkip;
    }
  }
  // PostgreSQL's backends outlive a killed postmaster for a moment: they
  // become this program's children, to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  Pg pg;
  pg.dir = a.root + "/pg";
  // The postgres user reaches its directory through the installation's.
  if (getuid() == 0) chmod(a.root.c_str(), 0711);
  if ((pg.dir + "/.s.PGSQL.5432").size() >= 100) {
    fail("the socket path " + pg.dir + " is too long");
    return 1;
  }
  std::string why;
  if (!pg.init(&why)) {
    fail(why);
    return 1;
  }
  if (!pg.start()) return 1;
  expect(pg.sql("CREATE TABLE r (id INT PRIMARY KEY, v VARCHAR(20))") == "", "CREATE TABLE r on PostgreSQL");

  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, std::string("CREATE DATABASE LINK LPG FOR PostgreSQL USER 'zt' IDENTIFIED BY '") + kPgPassword +
                    "' USING 'PG'");
  expect_ok(&c, "CREATE TABLE SRC (ID INT, V VARCHAR(20))");
  expect_ok(&c, "CREATE TABLE N1000 (L INT)");
  expect_ok(&c, "INSERT INTO N1000 SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000");
  expect_ok(&c, "INSERT INTO SRC SELECT (X.L - 1) * 1000 + Y.L, 'v' || ((X.L - 1) * 1000 + Y.L) FROM N1000 X, N1000 Y "
                "WHERE X.L <= " + std::to_string(kRows / 1000));
  expect_ok(&c, "CREATE TABLE LOC (ID INT)");
  expect(scalar(&c, "SELECT COUNT(*) FROM r@LPG") == "0", "the empty remote table");
  if (failures() == 0) kill_postgres(pg, &c);
  if (failures() == 0) kill_server(pg, a, &c);
  zc_close(&c);
  pg.kill9();
  return failures() == 0 ? 0 : 1;
}
