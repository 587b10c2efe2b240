// End-to-end: a right holds as it stands at the moment of each check. One
// session reads a table in a tight loop while the administrator revokes and
// grants its SELECT again and again for 2 seconds; run by zsql_e2e
// (arguments there) after the directory's .test files.
//
// - No read sent after a REVOKE's acknowledgement (and before the next
//   GRANT is sent) succeeds.
// - No read sent after a GRANT's acknowledgement (and before the next
//   REVOKE is sent) is refused.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

// The administrator's state, read by the reader before it sends and after
// its reply: an even value is "granted and acknowledged", an odd one
// "revoked and acknowledged"; -1 while a statement is on its way.
std::atomic<long> g_state{-1};
std::atomic<bool> g_stop{false};
// Reads the reader finished, and its findings.
std::atomic<long> g_reads{0};
std::atomic<long> g_bad_after_revoke{0}, g_bad_after_grant{0};

bool login(ZcConn *c, const std::string &user, const std::string &password) {
  return login_user(c, g_args, user, password);
}

void reader(ZcConn *c) {
  while (!g_stop.load()) {
    const long before = g_state.load();
    ZcReply r;
    if (!zc_query(c, "SELECT A FROM SYSDBA.RA_T", &r)) {
      fail("reader: connection failed: " + c->last_error);
      return;
    }
    const long after = g_state.load();
    g_reads++;
    if (before < 0 || before != after) continue;  // the right changed meanwhile
    if (before % 2 == 1 && !r.failed) g_bad_after_revoke++;
    if (before % 2 == 0 && r.failed) {
      g_bad_after_grant++;
      if (r.error.find("[E18012]") == std::string::npos) fail("reader: unexpected error " + r.error);
    }
  }
}

// Waits until the reader finished n more reads (or gave up).
void wait_reads(long n) {
  const long target = g_reads.load() + n;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(10000));
  while (g_reads.load() < target && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "revoke_at_once", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  expect_ok(&dba, "CREATE TABLE RA_T (A INT)");
  expect_ok(&dba, "INSERT INTO RA_T VALUES (1)");
  expect_ok(&dba, "CREATE USER RA1 IDENTIFIED BY 'Rap_1234ab'");
  expect_ok(&dba, "GRANT SELECT ON RA_T TO RA1");
  ZcConn u;
  if (!login(&u, "RA1", "Rap_1234ab")) return 1;
  g_state = 0;
  std::thread t(reader, &u);
  long cycles = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (long k = 0; std::chrono::steady_clock::now() < end && failures() == 0; k += 2, cycles++) {
    g_state = -1;
    expect_ok(&dba, "REVOKE SELECT ON RA_T FROM RA1");
    g_state = k + 1;
    wait_reads(3);
    g_state = -1;
    expect_ok(&dba, "GRANT SELECT ON RA_T TO RA1");
    g_state = k + 2;
    wait_reads(3);
  }
  g_stop = true;
  t.join();
  zc_close(&u);
  expect(cycles > 10, "only " + std::to_string(cycles) + " REVOKE/GRANT cycles in 2 s");
  expect(g_bad_after_revoke.load() == 0,
         std::to_string(g_bad_after_revoke.load()) + " reads succeeded after the REVOKE's acknowledgement");
  expect(g_bad_after_grant.load() == 0,
         std::to_string(g_bad_after_grant.load()) + " reads refused after the GRANT's acknowledgement");
  wait_sessions_gone(&dba, "RA1");
  expect_ok(&dba, "DROP USER RA1");
  expect_ok(&dba, "DROP TABLE RA_T");
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
