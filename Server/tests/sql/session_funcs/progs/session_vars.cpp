// What a record file cannot show of the session functions: SEND_MSG's
// message reaches the client with the statement's reply, WRITE_MSG leaves a
// "PROC_WRITE" row in TRACE.LOG, and user variables stay in their session:
// neither a second session nor the next session on the closed one's pooled
// record sees them. The label functions read the texts of a policy the
// security officer defines.
#include <chrono>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "session_vars", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;

  ZcReply r;
  if (ok(&c, "SELECT SEND_MSG(NULL), SEND_MSG('hello') FROM DUAL", &r)) {
    expect(r.messages.size() == 2 && r.messages[0] == "NULL" && r.messages[1] == "hello",
           "SEND_MSG messages: " + std::to_string(r.messages.size()));
    expect(r.sets.size() == 1 && r.sets[0].rows.size() == 1, "SEND_MSG's row is missing");
  }

  const std::string marker = "write_msg marker 7f3a";
  expect_ok(&c, "SELECT WRITE_MSG('" + marker + "') FROM DUAL");
  expect_ok(&c, "SELECT WRITE_MSG(NULL) FROM DUAL");
  bool found = false;
  for (int i = 0; i < 100 && !found; i++) {
    for (const std::string &line : lines_of(read_file(a.home + "/ZPLOG/TRACE.LOG")))
      if (line.find("PROC_WRITE") != std::string::npos && line.find(marker) != std::string::npos) found = true;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  expect(found, "TRACE.LOG has no PROC_WRITE row with the text");

  expect_ok(&c, "SET @shared = 41");
  expect_ok(&c, "SELECT SET_IVAR('typed', 5) FROM DUAL");
  expect(scalar(&c, "SELECT @shared + 1 FROM DUAL") == "42", "the session does not see its own @shared");

  ZcConn other;
  if (!connect_retry(&other, a, 60)) return 1;
  expect(scalar(&other, "SELECT @shared IS NULL FROM DUAL") == "true", "a second session sees @shared");
  expect(scalar(&other, "SELECT GET_IVAR('typed') IS NULL FROM DUAL") == "true",
         "a second session sees the typed variable");
  zc_close(&other);

  // Label texts: the first label dominates the second when its level is not
  // lower and it holds every category of the second.
  expect_ok(&c, "ALTER USER SYSSSO IDENTIFIED BY 'Sso_1234ab'");
  ZcLogin l = login_of(a);
  l.user = "SYSSSO";
  l.password = "Sso_1234ab";
  l.timeout_s = test_ms(60000) / 1000;
  ZcConn sso;
  if (!zc_connect(&sso, l)) {
    fail("login of SYSSSO: " + sso.last_error);
  } else {
    expect_ok(&sso, "CREATE POLICY SFP ADD LEVEL L1 AS 1, ADD LEVEL L2 AS 2, ADD CATEGORY C1, ADD CATEGORY C2");
    const struct {
      const char *a, *b, *want;
    } cases[] = {{"'L1:C1,C2'", "'L1:C1'", "1"}, {"'L1:C1'", "'L1:C1'", "0"}, {"'L1:C1'", "'L1:C2'", "-1"},
                 {"'L2:C1'", "'L1:C1'", "1"},    {"'L1:C1'", "'L2:C1'", "-1"}, {"'L1'", "NULL", "1"}};
    for (const auto &k : cases) {
      const std::string sql = std::string("SELECT LABEL_STR_CMP('SFP', ") + k.a + ", " + k.b + ") FROM DUAL";
      const std::string got = scalar(&c, sql);
      expect(got == k.want, sql + ": expected " + k.want + ", got " + got);
    }
    expect(scalar(&c, "SELECT LABEL_FROM_CHAR('SFP', 'L2:C1') = LABEL_FROM_CHAR('SFP', 'L2:C1,C2') FROM DUAL") ==
               "false",
           "two labels of different categories are equal");
    expect_error(&c, "SELECT LABEL_FROM_CHAR('SFP', 'L9') FROM DUAL", "[E30299]");
    // A label's text lists its categories in the catalogue's order.
    for (const char *t : {"L1:C1,C2", "L2", "L2:C2"}) {
      const std::string sql = std::string("SELECT LABEL_TO_CHAR('SFP', LABEL_FROM_CHAR('SFP', '") + t + "')) FROM DUAL";
      const std::string got = scalar(&c, sql);
      expect(got == t, sql + ": got " + got);
    }
    expect(scalar(&c, "SELECT LABEL_TO_CHAR('SFP', 9 * 281474976710656) IS NULL FROM DUAL") == "true",
           "a label of an unknown level has a text");
    zc_close(&sso);
  }

  // Closed sessions give their records back to the pool; the next sessions
  // take them again and must start empty.
  zc_close(&c);
  for (int i = 0; i < 3; i++) {
    ZcConn next;
    if (!connect_retry(&next, a, 60)) return 1;
    expect(scalar(&next, "SELECT @shared IS NULL FROM DUAL") == "true", "a later session sees @shared");
    expect(scalar(&next, "SELECT GET_IVAR('typed') IS NULL FROM DUAL") == "true",
           "a later session sees the typed variable");
    zc_close(&next);
  }
  return failures() == 0 ? 0 : 1;
}
