// A tablespace made and extended survives a clean stop and a SIGKILL of the
// server: after each restart it is open with both files, its files are on
// disk, and its name and paths are taken. Run by zsql_e2e, which starts the
// server again after each end.
#include <signal.h>
#include <sys/stat.h>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

bool file_exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void check_space(const Args &a, const std::string &when) {
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return fail(when + ": cannot connect");
  expect(scalar(&c, "SELECT DATAFILE_NUM FROM SYS_TABLESPACES WHERE SPACE_NAME = 'TS_R'") == "2",
         when + ": TS_R is not open with its two files");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_DATAFILES WHERE PATH IN ('/DATA/TS_R1.DBF', '/DATA/TS_R2.DBF') "
                    "AND SPACE_ID = (SELECT SPACE_ID FROM SYS_TABLESPACES WHERE SPACE_NAME = 'TS_R')") == "2",
         when + ": the data files of TS_R are not listed");
  for (const char *f : {"TS_R1.DBF", "TS_R2.DBF"})
    expect(file_exists(a.home + "/ZHOME/DATA/" + f), when + ": " + f + " is not on disk");
  expect_error(&c, "CREATE TABLESPACE ts_r DATAFILE '/DATA/TS_R3.DBF'", "表空间已存在");
  expect_error(&c, "CREATE TABLESPACE ts_r9 DATAFILE '/DATA/TS_R2.DBF'", "已存在");
  zc_close(&c);
}

// Ends the server with sig and waits for the fixture to record the end.
void stop_server(const Args &a, int sig, const std::string &when) {
  size_t n = exit_count(a);
  pid_t pid = server_pid(a);
  if (pid <= 0) return fail(when + ": no server process id");
  kill(pid, sig);
  if (wait_exit(a, n + 1, 120).empty()) fail(when + ": the server did not end");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "ts_restart", &a)) return 2;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLESPACE ts_r DATAFILE '/DATA/TS_R1.DBF' SIZE 4 M AUTO EXTEND OFF");
    expect_ok(&c, "ALTER TABLESPACE ts_r ADD DATAFILE '/DATA/TS_R2.DBF' SIZE 4 M NEXT 4 M MAXSIZE 16 M");
    zc_close(&c);
  }
  check_space(a, "before any restart");
  stop_server(a, SIGTERM, "clean stop");
  check_space(a, "after a clean stop");
  stop_server(a, SIGKILL, "SIGKILL");
  check_space(a, "after SIGKILL");
  return failures() == 0 ? 0 : 1;
}
