// Rows whose table definition a partition's log does not hold: a restart
// with more partitions (modify_log_parti_num 8, then 16) sends the rows of
// a table registered before into partitions whose meta files never got its
// definition. With ignore_when_meta_err 1 such a row comes with empty SQL
// and the poll sends one message naming the table; with 0 the poll fails
// with E31177 "table meta info not found,tabid=..."; a row of a partition
// that holds the definition comes with its SQL either way. The settings
// are put back at the end.
#include <signal.h>

#include <fstream>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// The published partition hash over the little-endian bytes of one INT key.
int part_of_int(int32_t k, int parts) {
  uint32_t h = 0, m = 63689;
  const auto *p = reinterpret_cast<const signed char *>(&k);
  for (int i = 0; i < 4; i++) {
    h = h * m + static_cast<uint32_t>(static_cast<int32_t>(p[i]));
    m *= 378551u;
  }
  return static_cast<int>(h % static_cast<uint32_t>(parts));
}

// Stops the server; the fixture starts it again on the same home, which
// reads zept.ini anew; then connects.
bool restart(const Args &a, ZcConn *c) {
  zc_close(c);
  const pid_t pid = server_pid(a);
  if (pid <= 0) return fail("no server process id"), false;
  const size_t n = exit_count(a);
  kill(pid, SIGTERM);
  if (wait_exit(a, n + 1, 120).empty()) return fail("the server did not stop"), false;
  return connect_retry(c, a, 180);
}

// The poll of one partition from its first file, not saved.
ZcReply poll(ZcConn *c, int parti) {
  ZcReply r;
  if (!zc_query(c, "CALL ZP_CAPTURE.POLL_MODIFY_DATA('SUBM', " + std::to_string(parti) +
                       ", 'ACTION = 1', 100000000, 0, 0, 0, 1)",
                &r))
    fail("poll: " + c->last_error);
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "poll_meta", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE SCHEMA MS");
  expect_ok(&c, "CREATE TABLE MS.MT (A INT PRIMARY KEY, B VARCHAR(8))");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_SUBSCRIBER('SUBM', 'SYSDBA')");
  expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('MS', 'MT')");
  const std::string tab = scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'MT'");
  // A key of a new partition (8 to 15) and one of an old one.
  int k_new = 0, k_old = 0;
  for (int k = 1; k < 1000 && (k_new == 0 || k_old == 0); k++) {
    int &slot = part_of_int(k, 16) >= 8 ? k_new : k_old;
    if (slot == 0) slot = k;
  }
  const int p_new = part_of_int(k_new, 16), p_old = part_of_int(k_old, 16);

  if (!set_ini(a, "modify_log_parti_num", 16) || !set_ini(a, "ignore_when_meta_err", 1))
    return fail("cannot edit zept.ini"), 1;
  if (!restart(a, &c)) return 1;
  expect_ok(&c, "INSERT INTO MS.MT VALUES (" + std::to_string(k_new) + ", 'n')");
  expect_ok(&c, "INSERT INTO MS.MT VALUES (" + std::to_string(k_old) + ", 'o')");
  const std::string missing = "table meta info not found,tabid=" + tab;
  {
    const ZcReply r = poll(&c, p_new);
    expect(!r.failed, "ignore_when_meta_err 1: the poll failed: " + r.error);
    size_t rows = 0;
    for (const auto &s : r.sets)
      for (const auto &v : s.rows) {
        rows++;
        expect(v.size() == 15 && v[13].bytes.empty() && v[14].bytes.empty(),
               "a row without its definition came with SQL: " + (v.size() == 15 ? v[13].bytes : std::string()));
      }
    expect(rows == 1, "partition " + std::to_string(p_new) + " gave " + std::to_string(rows) + " rows, expected 1");
    expect(r.messages.size() == 1 && r.messages[0].find(missing) != std::string::npos,
           "expected one message \"" + missing + "...\", got " + std::to_string(r.messages.size()));
  }
  {
    const ZcReply r = poll(&c, p_old);
    const std::string want = "INSERT INTO MS.MT ( A,B ) VALUES (" + std::to_string(k_old) + ",'o')";
    bool seen = false;
    for (const auto &s : r.sets)
      for (const auto &v : s.rows) seen = seen || (v.size() == 15 && v[13].bytes == want);
    expect(!r.failed && seen, "partition " + std::to_string(p_old) + " lacks \"" + want + "\" " + r.error);
    expect(r.messages.empty(), "a message for a row whose definition is known");
  }

  if (!set_ini(a, "ignore_when_meta_err", 0)) return fail("cannot edit zept.ini"), 1;
  if (!restart(a, &c)) return 1;
  {
    const ZcReply r = poll(&c, p_new);
    expect(r.failed && r.error.find("E31177") != std::string::npos && r.error.find(missing) != std::string::npos,
           "ignore_when_meta_err 0: \"" + r.error + "\", expected E31177 " + missing);
  }
  // The programs after this one share the home: its settings go back.
  if (!set_ini(a, "modify_log_parti_num", 8) || !set_ini(a, "ignore_when_meta_err", 2))
    return fail("cannot edit zept.ini"), 1;
  if (!restart(a, &c)) return 1;
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
