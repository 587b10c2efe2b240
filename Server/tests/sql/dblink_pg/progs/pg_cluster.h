// The PostgreSQL 15 cluster the programs of this directory reach through
// database links. The fixture's odbc.ini names data source PG on the socket
// directory <root>/pg; pg_cluster_open makes a small cluster there (socket
// only, no TCP port, no syncs: the checks kill processes, never the
// machine) and runs its postmaster as a child of the program, in a process
// group of its own that is killed on every way out (and that dies with the
// program: parent-death signal). The directory is removed when the cluster
// goes, so the next program of the directory makes its own.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

namespace pgc {

constexpr int kSkip = 78;
const char *const kPgBin = "/usr/lib/postgresql/15/bin";
const char *const kDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
// The password of the cluster's user zt (a test cluster on a socket of the
// test's own directory).
const char *const kPgPassword = "Pg-Link-58";

inline bool exists(const std::string &p) { return access(p.c_str(), X_OK) == 0 || access(p.c_str(), R_OK) == 0; }

// The cluster in dir (data in dir/data, socket in dir): run as the
// postgres user when the program runs as root (PostgreSQL refuses root),
// killed with its whole process group by kill9() and the destructor.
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
    // Small: 1 MB WAL segments.
    const pid_t p = spawn({std::string(kPgBin) + "/initdb", "-D", dir + "/data", "-U", "zt", "--pwfile=" + pwfile,
                           "--auth=scram-sha-256", "-N", "--wal-segsize=1", "-E", "UTF8", "--locale=C"},
                          dir + "/initdb.log");
    int st = 0;
    while (waitpid(p, &st, 0) < 0) {
    }
    unlink(pwfile.c_str());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      *why = "initdb failed:\n" + prog::read_file(dir + "/initdb.log");
      return false;
    }
    return true;
  }

  // Starts the postmaster (extra: more "-c name=value" settings) and waits
  // until it answers.
  bool start(const std::vector<std::string> &extra = {}) {
    std::vector<std::string> argv = {std::string(kPgBin) + "/postgres", "-D", dir + "/data", "-k", dir, "-c",
                                     "listen_addresses=", "-c", "fsync=off", "-c", "shared_buffers=8MB", "-c",
                                     "max_connections=10", "-c", "min_wal_size=2MB", "-c", "max_wal_size=16MB",
                                     "-c", "autovacuum=off"};
    for (const std::string &e : extra) {
      argv.push_back("-c");
      argv.push_back(e);
    }
    pid = spawn(argv, dir + "/log");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        prog::fail("PostgreSQL ended at its start:\n" + prog::read_file(dir + "/log"));
        return false;
      }
      if (sql("SELECT 1") == "1") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    prog::fail("PostgreSQL did not answer:\n" + prog::read_file(dir + "/log"));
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
  ~Pg() {
    kill9();
    remove_dir();
  }

  void remove_dir() const {
    if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0) prog::fail("cannot remove " + dir);
  }

  // psql's answer to one statement, rows one a line, columns split by '|',
  // no trailing newline. text must not hold a double quote.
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
  // The rows of table t, -1 when psql does not answer a number.
  long count(const std::string &t = "r") const {
    const std::string s = sql("SELECT COUNT(*) FROM " + t);
    return s.empty() || s.find_first_not_of("0123456789") != std::string::npos ? -1 : std::atol(s.c_str());
  }
  // The link's connections: client backends other than psql's own.
  std::string links() const {
    return sql("SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
               "pg_backend_pid()");
  }
};

// Makes and starts the cluster in <root>/pg. Answers 0 when it runs, kSkip
// when PostgreSQL 15, psql or the driver is not installed (printed), 1 on
// a failure (reported).
inline int pg_cluster_open(const prog::Args &a, Pg *pg, const std::vector<std::string> &settings = {}) {
  for (const std::string &need : {std::string(kPgBin) + "/postgres", std::string(kPgBin) + "/initdb",
                                 std::string("/usr/bin/psql"), std::string(kDriver)}) {
    if (!exists(need)) {
      std::printf("SKIP %s: %s is not installed\n", prog::prog_name(), need.c_str());
      return kSkip;
    }
  }
  // PostgreSQL's backends outlive a killed postmaster for a moment: they
  // become this program's children, to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pg->dir = a.root + "/pg";
  // The postgres user reaches its directory through the installation's.
  if (getuid() == 0) chmod(a.root.c_str(), 0711);
  if ((pg->dir + "/.s.PGSQL.5432").size() >= 100) {
    prog::fail("the socket path " + pg->dir + " is too long");
    pg->dir.clear();
    return 1;
  }
  pg->remove_dir();  // left by a program killed before its end
  std::string why;
  if (!pg->init(&why)) {
    prog::fail(why);
    return 1;
  }
  return pg->start(settings) ? 0 : 1;
}

}  // namespace pgc
