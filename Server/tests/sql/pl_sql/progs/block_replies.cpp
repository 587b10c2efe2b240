// Statements that PL code runs write no messages of their own to the
// client, run by zsql_e2e: a block that inserts, updates and deletes rows
// brings back no generated-key ('I') and no count ('U', 'D') message, while
// the same statements sent by the client bring theirs.
#include "../../progs/prog_util.h"

using namespace prog;

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "block_replies", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE TABLE BRP_T (a INT PRIMARY KEY, b INT)");
  ZcReply r;
  if (ok(&c,
         "BEGIN INSERT INTO BRP_T VALUES (1, 1); INSERT INTO BRP_T VALUES (2, 2); UPDATE BRP_T SET b = 3; "
         "DELETE FROM BRP_T WHERE a = 2; END;",
         &r)) {
    expect(r.keys.empty(), "the block's INSERTs sent " + std::to_string(r.keys.size()) + " key messages");
    expect(r.counts.empty(), "the block's UPDATE and DELETE sent " + std::to_string(r.counts.size()) + " counts");
  }
  expect(scalar(&c, "SELECT b FROM BRP_T WHERE a = 1") == "3", "the block's changes are there");
  ZcReply ins;
  if (ok(&c, "INSERT INTO BRP_T VALUES (5, 5)", &ins)) expect(ins.keys.size() == 1, "a client INSERT sends its key");
  ZcReply upd;
  if (ok(&c, "UPDATE BRP_T SET b = 4", &upd)) expect(upd.counts.size() == 1, "a client UPDATE sends its count");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
