// The space of freed LOBs comes back across TRUNCATE PARTITION and SIGKILL.
// A table of two list partitions with a CLOB column; each cycle fills both
// partitions, deletes the rows of P2 (their LOBs are released and wait in
// the queue: the directory's undo_delay_free keeps them there for ten
// minutes), empties P1 with TRUNCATE PARTITION, kills the server with
// SIGKILL, and once it is back stops it cleanly, which frees what the queue
// holds. The space the data tablespaces use after each fill must stay
// within 5% of what they used after the first: the LOBs of P2 are freed after the
// restart and their space is used again, whereas a leak of one cycle's P2
// values costs about 6 chunks of 1 MiB each time. The data files grow as
// they fill, so the free space is that below the first cycle's high mark:
// the chunks in use (total less free) must stay within 5% of the first
// cycle's.
//
// 3 cycles; ZP_LOB_SPACE_CYCLES sets another number (100 for the long run).
// Run by zsql_e2e, which starts the server again after each end.
#include <signal.h>

#include <cstdlib>
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kRows = 100;         // rows per partition and cycle
constexpr int kValueBytes = 64000; // bytes of each CLOB value

// The chunks of the data tablespaces in use.
int64_t used_chunks(ZcConn *c) {
  return std::atoll(
      scalar(c, "SELECT SUM(TOTAL_CHUNK_NUM - FREE_CHUNK_NUM) FROM SYS_TABLESPACES WHERE SPACE_TYPE = 'DATA_SPACE'").c_str());
}

// Ends the server with sig and waits until the fixture has recorded the
// end; with SIGKILL the end must be that signal.
bool stop_server(const Args &a, int sig, const std::string &when) {
  const size_t n = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail(when + ": no server process id");
    return false;
  }
  kill(pid, sig);
  const std::string st = wait_exit(a, n + 1, test_ms(120000) / 1000.0);
  if (st.empty()) {
    fail(when + ": the server did not end");
    return false;
  }
  if (sig == SIGKILL && st != "signal 9") {
    fail(when + ": the server ended with \"" + st + "\", expected signal 9");
    return false;
  }
  return true;
}

bool fill(ZcConn *c, int cycle) {
  const std::string v = "RPAD('c" + std::to_string(cycle) + "', " + std::to_string(kValueBytes) + ", 'x')";
  for (int p = 1; p <= 2; p++)
    for (int i = 0; i < kRows; i += 10) {
      std::string sql = "INSERT INTO ls_t VALUES ";
      for (int j = i; j < i + 10; j++) sql += (j > i ? ", (" : "(") + std::to_string(p) + ", " + std::to_string(j) + ", " + v + ")";
      if (!ok(c, sql)) return false;
    }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "lob_space", &a)) return 2;
  int cycles = 3;
  if (const char *e = std::getenv("ZP_LOB_SPACE_CYCLES")) cycles = std::max(1, std::atoi(e));
  const double wait_s = test_ms(180000) / 1000.0;
  {
    ZcConn c;
    if (!connect_retry(&c, a, wait_s)) return 1;
    expect_ok(&c, "CREATE TABLE ls_t (p INT, k INT, c CLOB) PARTITION BY LIST (p) PARTITIONS (p1 VALUES (1), p2 VALUES (2))");
    zc_close(&c);
  }
  int64_t first = -1, last = -1, highest = -1;
  for (int cycle = 1; cycle <= cycles; cycle++) {
    const std::string at = "cycle " + std::to_string(cycle);
    ZcConn c;
    if (!connect_retry(&c, a, wait_s)) return 1;
    if (!fill(&c, cycle)) break;
    const int64_t used = used_chunks(&c);
    if (first < 0) first = used;
    last = used;
    highest = used > highest ? used : highest;
    std::printf("%s: %lld chunks in use after the fill\n", at.c_str(), static_cast<long long>(used));
    expect(used > 0 && used * 100 <= first * 105, at + ": " + std::to_string(used) + " chunks in use after the fill, " +
                                                      std::to_string(first) + " after the first");
    expect_ok(&c, "DELETE FROM ls_t WHERE p = 2");
    expect_ok(&c, "ALTER TABLE ls_t TRUNCATE PARTITION p1");
    expect(scalar(&c, "SELECT COUNT(*) FROM ls_t") == "0", at + ": rows left after the delete and the truncation");
    zc_close(&c);
    if (!stop_server(a, SIGKILL, at + ": SIGKILL")) break;
    ZcConn back;
    if (!connect_retry(&back, a, wait_s)) return 1;
    zc_close(&back);
    if (!stop_server(a, SIGTERM, at + ": clean stop")) break;
  }
  std::printf("chunks in use after the fill: first %lld, last %lld, highest %lld over %d cycles\n",
              static_cast<long long>(first), static_cast<long long>(last), static_cast<long long>(highest), cycles);
  ZcConn end;
  if (connect_retry(&end, a, wait_s)) zc_close(&end);
  return failures() == 0 ? 0 : 1;
}
