// LOB inserts of several sessions at once: four sessions insert rows with
// CLOB values larger than what one global store of the LOB chain holds
// (and a BLOB beside), for a few seconds, so that the chain grows while the
// others allocate from it and a store appended by one session is filled by
// another. Every insert must succeed and every row read back its own
// values whole, also after the server is killed (SIGKILL; the sessions
// commit strictly) and started again, when the chain takes new values too.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 4;
constexpr int kSeconds = 4;
constexpr int kRowsMax = 12;  // per session, to keep the home small
constexpr int kClobBytes = 600000;
constexpr int kBlobBytes = 20000;

// Session s inserts its rows (k = s * 1000000 + i) until the deadline.
void insert_rows(const Args &a, int s, std::chrono::steady_clock::time_point end, std::atomic<int> *rows) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "SET STRICT_COMMIT ON")) return;
  for (int i = 0; i < kRowsMax && std::chrono::steady_clock::now() < end; i++) {
    const std::string k = std::to_string(s * 1000000 + i);
    ZcReply r;
    if (!run(&c, "INSERT INTO lobs_t VALUES (" + k + ", RPAD('s" + k + "', " + std::to_string(kClobBytes) +
                     ", 'x'), HEXTORAW(RPAD('AB', " + std::to_string(2 * kBlobBytes) + ", 'CD')))",
             &r))
      break;
    if (r.failed) {
      fail("session " + std::to_string(s) + ", row " + k + ": " + r.error);
      break;
    }
    rows->fetch_add(1);
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "lob_sessions", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  if (!ok(&c, "CREATE TABLE lobs_t (k INT, c CLOB, b BLOB)")) return 1;
  std::atomic<int> rows{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  std::vector<std::thread> ts;
  for (int s = 1; s <= kSessions; s++) ts.emplace_back(insert_rows, std::cref(a), s, end, &rows);
  for (std::thread &t : ts) t.join();
  std::printf("%d rows inserted by %d sessions\n", rows.load(), kSessions);
  expect(rows.load() > 0, "no row was inserted");
  const std::string bad = "SELECT COUNT(*) FROM lobs_t WHERE LENGTH(c) <> " + std::to_string(kClobBytes) +
                          " OR SUBSTR(c, 1, LENGTH('s' || k)) <> 's' || k OR LENGTH(b) <> " +
                          std::to_string(kBlobBytes);
  expect(scalar(&c, "SELECT COUNT(*) FROM lobs_t") == std::to_string(rows.load()), "the table holds every inserted row");
  expect(scalar(&c, bad) == "0", "every row reads back its own values");
  zc_close(&c);

  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id");
    return 1;
  }
  kill(pid, SIGKILL);
  if (wait_exit(a, ends + 1, test_ms(60000) / 1000.0).empty()) fail("the server did not end after SIGKILL");
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return 1;
  expect(scalar(&c, "SELECT COUNT(*) FROM lobs_t") == std::to_string(rows.load()), "after the restart: every row");
  expect(scalar(&c, bad) == "0", "after the restart: every row reads back its own values");
  expect_ok(&c, "INSERT INTO lobs_t VALUES (0, RPAD('s0', " + std::to_string(kClobBytes) + ", 'x'), HEXTORAW(RPAD('AB', " +
                    std::to_string(2 * kBlobBytes) + ", 'CD')))");
  expect(scalar(&c, bad) == "0", "after the restart: a new row reads back its values");
  expect_ok(&c, "DROP TABLE lobs_t");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
