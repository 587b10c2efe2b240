// The session package ends work of other sessions and rolls back their
// open transactions: a session with an uncommitted insert keeps its key
// locked (another session's insert of that key waits for it); after
// KILL_SESSION, KILL_SESSION_TRANS or KILL_TRANS from A the row is gone and
// A inserts that key at once (A's replies have a short limit, so a key
// still held fails the check instead of hanging it). KILL_SESSION ends B's connection; after
// KILL_SESSION_TRANS the session stays; after KILL_TRANS B's next request
// reports the stop (E19001) and the session goes on. The killed sessions'
// table locks are all given back: the table can be dropped at the end.
#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string sid_of(ZcConn *c) { return scalar(c, "SELECT CAST(USERENV('SID') AS INT)"); }

// Opens a transaction on c holding an uncommitted row with key k.
void open_insert(ZcConn *c, int k) {
  expect_ok(c, "BEGIN");
  expect_ok(c, "INSERT INTO KS_T VALUES (" + std::to_string(k) + ")");
}

// A inserts key k with a short wait: the key is free again.
void expect_key_free(ZcConn *a, int k, const std::string &after) {
  ZcReply r;
  if (!run(a, "INSERT INTO KS_T VALUES (" + std::to_string(k) + ")", &r)) return;
  expect(!r.failed, "after " + after + " the key " + std::to_string(k) + " is free: " + r.error);
}

}  // namespace

int main(int argc, char **argv) {
  Args args;
  if (!parse_args(argc, argv, "kill_sessions", &args)) return 2;
  ZcConn a, b, c, d;
  if (!connect_as(&a, args, 303, test_ms(15000) / 1000) || !open_session(&b, args) || !open_session(&c, args) ||
      !open_session(&d, args))
    return 1;
  expect_ok(&a, "CREATE TABLE KS_T (ID INT PRIMARY KEY)");
  expect_ok(&a, "INSERT INTO KS_T VALUES (1), (2)");

  // KILL_SESSION: B's connection ends, its row with it.
  const std::string sid_b = sid_of(&b);
  open_insert(&b, 10);
  expect_ok(&a, "CALL ZP_SESSION.KILL_SESSION(65537, " + sid_b + ")");
  expect(scalar(&a, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SESSION_ID = " + sid_b) == "0",
         "KILL_SESSION ends the session before it returns");
  expect_key_free(&a, 10, "KILL_SESSION");
  {
    ZcReply r;
    expect(!zc_query(&b, "SELECT 1", &r) || r.failed, "the killed session's connection answers no more");
  }

  // KILL_SESSION_TRANS: the transaction goes, the session stays.
  const std::string sid_c = sid_of(&c);
  open_insert(&c, 20);
  expect_ok(&a, "CALL ZP_SESSION.KILL_SESSION_TRANS(65537, " + sid_c + ")");
  expect_key_free(&a, 20, "KILL_SESSION_TRANS");
  {
    ZcReply r;
    run(&c, "SELECT 1", &r);  // may report the stop
    expect(scalar(&c, "SELECT COUNT(*) FROM KS_T WHERE ID IN (1, 2, 10, 20)") == "4",
           "the session whose transaction was killed goes on and sees the committed rows only");
  }

  // KILL_TRANS by the transaction id SYS_SESSIONS shows.
  const std::string sid_d = sid_of(&d);
  open_insert(&d, 30);
  const std::string tid = scalar(&a, "SELECT CURR_TID FROM SYS_SESSIONS WHERE SESSION_ID = " + sid_d);
  expect_ok(&a, "CALL ZP_SESSION.KILL_TRANS(65537, " + tid + ")");
  expect_error(&d, "INSERT INTO KS_T VALUES (31)", "E19001");
  expect_key_free(&a, 30, "KILL_TRANS");
  expect(scalar(&d, "SELECT COUNT(*) FROM KS_T WHERE ID >= 30") == "1", "the killed transaction's rows are gone");
  expect_error(&a, "CALL ZP_SESSION.KILL_TRANS(65537, " + tid + ")", "E14025");

  expect(scalar(&a, "SELECT COUNT(*) FROM KS_T") == "5", "the table holds the committed rows only");
  // C's and D's later reads run in transactions of their own; ending them
  // frees the table for the DROP.
  expect_ok(&c, "COMMIT");
  expect_ok(&d, "COMMIT");
  expect_ok(&a, "DROP TABLE KS_T");
  zc_close(&a);
  zc_close(&c);
  zc_close(&d);
  return failures() == 0 ? 0 : 1;
}
