// End-to-end: what CREATE and ALTER DATABASE mean for other sessions; run
// by zsql_e2e (arguments there).
//
// - ALTER DATABASE closes the sessions of the database it changes: a
//   session in it finds its connection gone at its next statement; a new
//   session enters the database under its new name.
// - CREATE DATABASE IF NOT EXISTS of an existing name succeeds with the
//   notice 182 and changes nothing.
// - Two sessions taking the same name at once (two CREATEs, a rename and a
//   CREATE, two renames): exactly one succeeds, the other gets 182, and one
//   database has the name.
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

// The reply's warnings and messages in one text.
std::string notes_of(const ZcReply &r) {
  std::string s;
  for (const std::string &w : r.warnings) s += w + "\n";
  for (const std::string &m : r.messages) s += m + "\n";
  return s;
}

void alter_closes_sessions(ZcConn *dba) {
  expect_ok(dba, "CREATE DATABASE PD2");
  ZcConn other;
  if (!open_session(&other, g_args)) return;
  expect_ok(&other, "USE PD2");
  expect(scalar(&other, "SELECT 1") == "1", "a statement in PD2 before the change");
  expect_ok(dba, "ALTER DATABASE PD2 RENAME TO PD3");
  ZcReply r;
  bool sent = zc_query(&other, "SELECT 1", &r);
  expect(!sent || r.failed, "the session in PD2 survived ALTER DATABASE");
  zc_close(&other);
  ZcConn again;
  if (!open_session(&again, g_args)) return;
  expect_error(&again, "USE PD2", "E30284");
  expect_ok(&again, "USE PD3");
  expect(scalar(&again, "SELECT 2") == "2", "a statement in PD3 after the rename");
  zc_close(&again);
}

void if_not_exists_notice(ZcConn *dba) {
  const std::string before = scalar(dba, "SELECT TIME_ZONE || '/' || MAX_JOB_NUM FROM SYS_DATABASES WHERE DB_NAME = 'PD3'");
  ZcReply r;
  if (!ok(dba, "CREATE DATABASE IF NOT EXISTS PD3 TIME ZONE 'GMT+02:00' MAX JOB 5", &r)) return;
  const std::string notes = notes_of(r);
  expect(notes.find("数据库已存在") != std::string::npos, "no notice 182 for IF NOT EXISTS; got: " + notes);
  expect(scalar(dba, "SELECT TIME_ZONE || '/' || MAX_JOB_NUM FROM SYS_DATABASES WHERE DB_NAME = 'PD3'") == before,
         "IF NOT EXISTS changed the row");
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'PD3'") == "1", "one PD3");
}

// Runs the two statements at once on two new sessions and checks that
// exactly one succeeded, the other failing with 182, and that one database
// has the name.
void race(ZcConn *dba, const std::string &sql_a, const std::string &sql_b, const std::string &name) {
  ZcConn a, b;
  if (!open_session(&a, g_args) || !open_session(&b, g_args)) return;
  ZcReply ra, rb;
  bool sa = false, sb = false;
  std::thread ta([&] { sa = zc_query(&a, sql_a, &ra); });
  std::thread tb([&] { sb = zc_query(&b, sql_b, &rb); });
  ta.join();
  tb.join();
  expect(sa && sb, name + ": a connection failed");
  const int won = (!ra.failed ? 1 : 0) + (!rb.failed ? 1 : 0);
  expect(won == 1, name + ": " + std::to_string(won) + " statements took the name");
  const std::string &lost = ra.failed ? ra.error : rb.error;
  expect(lost.find("E30182") != std::string::npos, name + ": the other statement got " + lost);
  expect(scalar(dba, "SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = '" + name + "'") == "1", name + ": rows");
  zc_close(&a);
  zc_close(&b);
}

void racing_names(ZcConn *dba) {
  for (int round = 0; round < 5; round++) {
    const std::string name = "PR" + std::to_string(round);
    race(dba, "CREATE DATABASE " + name, "CREATE DATABASE " + name, name);
    expect_ok(dba, "DROP DATABASE " + name);
  }
  // A rename and a CREATE of the same new name, and two renames.
  expect_ok(dba, "CREATE DATABASE PA");
  expect_ok(dba, "CREATE DATABASE PB");
  for (int round = 0; round < 3; round++) {
    const std::string name = "PN" + std::to_string(round);
    race(dba, "ALTER DATABASE PA RENAME TO " + name, "CREATE DATABASE " + name, name);
    expect_ok(dba, "DROP DATABASE " + name);
    expect_ok(dba, "CREATE DATABASE IF NOT EXISTS PA");
    race(dba, "ALTER DATABASE PA RENAME TO " + name, "ALTER DATABASE PB RENAME TO " + name, name);
    // Put back the one that moved.
    const std::string moved = scalar(dba, "SELECT COUNT(*) FROM SYS_DATABASES WHERE DB_NAME = 'PA'") == "0" ? "PA" : "PB";
    expect_ok(dba, "ALTER DATABASE " + name + " RENAME TO " + moved);
  }
  expect_ok(dba, "DROP DATABASE PA");
  expect_ok(dba, "DROP DATABASE PB");
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "db_sessions", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  alter_closes_sessions(&dba);
  if_not_exists_notice(&dba);
  racing_names(&dba);
  expect_ok(&dba, "DROP DATABASE PD3");
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
