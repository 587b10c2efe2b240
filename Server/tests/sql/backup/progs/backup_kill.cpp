// A server killed (SIGKILL) during BACKUP TABLE over a good dump and during
// RESTORE TABLE, RESTORE SCHEMA and RESTORE DATABASE leaves nothing half
// done: after the restart the old dump or the new one (the new one when the
// reply came before the kill) restores whole, a table being restored is
// absent or whole, a database being restored empty (a new restore goes in)
// or whole, and SYS_ALL_RESTORES is empty. BACKUP DATABASE killed over a
// good dump or as a first one leaves no half dump under the name, and the
// next one to the same name works. While a BACKUP SCHEMA of 50 tables runs,
// SYS_ALL_RESTORES shows its one row. Run by zsql_e2e, which starts the
// server again after each kill.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kRows = 200000;
constexpr int kDbRows = 20000;

double seconds_of(ZcConn *c, const std::string &sql) {
  auto t0 = std::chrono::steady_clock::now();
  ok(c, sql);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs sql on a session of its own and kills the server after delay
// seconds; true when the statement's reply (success) came before the kill.
// first (when given) runs on that session before sql.
bool kill_during(const Args &a, const std::string &sql, double delay, const std::string &first = "") {
  ZcConn w;
  if (!connect_retry(&w, a, 60)) return false;
  if (!first.empty() && !ok(&w, first)) return false;
  std::atomic<bool> replied{false};
  std::thread t([&] {
    ZcReply r;
    if (zc_query(&w, sql, &r) && !r.failed) replied.store(true);
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server pid");
  } else {
    kill(pid, SIGKILL);
    if (wait_exit(a, ends + 1, 60).empty()) fail("the server did not end after SIGKILL");
  }
  t.join();
  zc_close(&w);
  return replied.load();
}

std::string count_of(ZcConn *c, const std::string &table) {
  ZcReply r;
  if (!run(c, "SELECT COUNT(*), SUM(A) FROM " + table, &r)) return "?";
  if (r.failed) return r.error.find("E5021") != std::string::npos ? "absent" : r.error;
  if (r.sets.empty() || r.sets[0].rows.size() != 1) return "?";
  return zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) + "/" +
         zc_value_text(r.sets[0].cols[1].type_id, r.sets[0].rows[0][1]);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "backup_kill", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE KT (A INT PRIMARY KEY, B VARCHAR(200))");
  ok(&c, "INSERT INTO KT VALUES (1, REPEAT('b', 200))");
  for (int n = 1; n < kRows; n *= 2)
    ok(&c, "INSERT INTO KT SELECT A + " + std::to_string(n) + ", B FROM KT WHERE A + " + std::to_string(n) +
               " <= " + std::to_string(kRows));
  const std::string full = count_of(&c, "KT");
  ok(&c, "BACKUP TABLE KT TO '/BACKUP/kt_good'");
  ok(&c, "DELETE FROM KT WHERE A > 1000");
  const std::string small = count_of(&c, "KT");

  // BACKUP over the good dump: killed half way, the good dump stays.
  const double backup_s = seconds_of(&c, "BACKUP TABLE KT TO '/BACKUP/kt_probe'");
  zc_close(&c);
  const bool backup_done = kill_during(a, "BACKUP TABLE KT TO '/BACKUP/kt_good'", backup_s / 2);
  if (!connect_retry(&c, a, 180)) return 1;
  ok(&c, "RESTORE TABLE KT RENAME TO KT_OLD FROM '/BACKUP/kt_good'");
  // Without a reply the kill may have come before the new dump was whole
  // (the old one stays) or after it took the name (the new one): either is
  // whole. With the reply it is the new one.
  const std::string good = count_of(&c, "KT_OLD");
  expect(good == small || (!backup_done && good == full), "the dump after a killed BACKUP holds " + good);
  ok(&c, "DROP TABLE KT_OLD");

  // RESTORE TABLE: the table is absent or whole after the kill.
  const double restore_s = seconds_of(&c, "RESTORE TABLE KT RENAME TO KT_PROBE FROM '/BACKUP/kt_good'");
  ok(&c, "DROP TABLE KT_PROBE");
  zc_close(&c);
  const bool restore_done =
      kill_during(a, "RESTORE TABLE KT RENAME TO KT_NEW FROM '/BACKUP/kt_good'", restore_s / 2);
  if (!connect_retry(&c, a, 180)) return 1;
  const std::string after = count_of(&c, "KT_NEW");
  if (restore_done)
    expect(after == good, "KT_NEW after its acknowledged restore: " + after);
  else
    expect(after == "absent" || after == good, "KT_NEW after a killed restore: " + after);
  // The name is free or the table whole: a second restore either works
  // or finds it.
  if (after == "absent") ok(&c, "RESTORE TABLE KT RENAME TO KT_NEW FROM '/BACKUP/kt_good'");
  expect(count_of(&c, "KT_NEW") == good, "KT_NEW restored again: " + count_of(&c, "KT_NEW"));
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES is not empty");

  // A running BACKUP SCHEMA is listed: one row, this node, a backup of a
  // schema, its path.
  ok(&c, "CREATE SCHEMA KS");
  for (int i = 0; i < 50; i++) {
    const std::string t = "KS.T" + std::to_string(i);
    ok(&c, "CREATE TABLE " + t + " (A INT, B VARCHAR(200))");
    ok(&c, "INSERT INTO " + t + " SELECT A, B FROM KT");
  }
  ZcConn w;
  if (!connect_retry(&w, a, 60)) return 1;
  std::atomic<bool> finished{false};
  std::thread t([&] {
    ZcReply r;
    zc_query(&w, "BACKUP SCHEMA KS TO '/BACKUP/ks_all'", &r);
    if (r.failed) fail("BACKUP SCHEMA: " + r.error);
    finished.store(true);
  });
  std::string seen;
  while (!finished.load() && seen.empty()) {
    ZcReply r;
    if (!run(&c, "SELECT NODEID, TYPE, MODEL, PATH FROM SYS_ALL_RESTORES", &r) || r.failed) break;
    if (!r.sets.empty() && !r.sets[0].rows.empty()) {
      const ZcResultSet &s = r.sets[0];
      seen = std::to_string(s.rows.size()) + ":";
      for (int k = 0; k < 4; k++) seen += zc_value_text(s.cols[k].type_id, s.rows[0][k]) + ",";
    }
  }
  t.join();
  zc_close(&w);
  expect(seen == "1:1,1,3,/BACKUP/ks_all,", "SYS_ALL_RESTORES during BACKUP SCHEMA: " + seen);
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES after the backup");

  // RESTORE SCHEMA killed half way: none of its tables stays.
  ok(&c, "DROP TABLE KT_NEW");
  const double schema_s = seconds_of(&c, "RESTORE SCHEMA KS RENAME TO KS2 FROM '/BACKUP/ks_all'");
  for (int i = 0; i < 50; i++) ok(&c, "DROP TABLE KS2.T" + std::to_string(i));
  zc_close(&c);
  const bool schema_done = kill_during(a, "RESTORE SCHEMA KS RENAME TO KS3 FROM '/BACKUP/ks_all'", schema_s / 2);
  if (!connect_retry(&c, a, 180)) return 1;
  const std::string n = scalar(&c, "SELECT COUNT(*) FROM SYS_TABLES T, SYS_SCHEMAS S WHERE T.SCHEMA_ID = S.SCHEMA_ID "
                                   "AND S.SCHEMA_NAME = 'KS3'");
  expect(n == "0" || n == "50", "tables of KS3 after a killed RESTORE SCHEMA: " + n);
  if (schema_done) expect(n == "50", "an acknowledged RESTORE SCHEMA left " + n + " tables");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES after the restart");

  // RESTORE DATABASE killed half way: the database is empty again, so that
  // the restore goes in anew, or (after the reply) whole.
  ok(&c, "CREATE DATABASE KD1 CHARACTER SET 'UTF8'");
  ok(&c, "USE KD1");
  ok(&c, "CREATE TABLE KDT (A INT PRIMARY KEY, B VARCHAR(200))");
  ok(&c, "INSERT INTO KDT VALUES (1, REPEAT('d', 200))");
  for (int n = 1; n < kDbRows; n *= 2)
    ok(&c, "INSERT INTO KDT SELECT A + " + std::to_string(n) + ", B FROM KDT WHERE A + " + std::to_string(n) +
               " <= " + std::to_string(kDbRows));
  ok(&c, "CREATE INDEX KDT_B ON KDT (B)");
  const std::string db_full = count_of(&c, "KDT");
  ok(&c, "BACKUP DATABASE TO '/BACKUP/kd1'");
  ok(&c, "USE SYSTEM");
  ok(&c, "CREATE DATABASE KD2 CHARACTER SET 'UTF8'");
  ok(&c, "CREATE DATABASE KD3 CHARACTER SET 'UTF8'");
  ok(&c, "USE KD2");
  const double db_s = seconds_of(&c, "RESTORE DATABASE KD2 FROM '/BACKUP/kd1' WITH REINDEX");
  expect(count_of(&c, "KDT") == db_full, "KD2 restored: " + count_of(&c, "KDT"));
  zc_close(&c);
  const bool db_done = kill_during(a, "RESTORE DATABASE KD3 FROM '/BACKUP/kd1' WITH REINDEX", db_s / 2, "USE KD3");
  if (!connect_retry(&c, a, 180)) return 1;
  ok(&c, "USE KD3");
  const std::string db_after = count_of(&c, "KDT");
  if (db_done)
    expect(db_after == db_full, "KD3 after its acknowledged restore: " + db_after);
  else
    expect(db_after == "absent" || db_after == db_full, "KD3 after a killed restore: " + db_after);
  if (db_after == "absent") ok(&c, "RESTORE DATABASE KD3 FROM '/BACKUP/kd1' WITH REINDEX");
  expect(count_of(&c, "KDT") == db_full, "KD3 restored again: " + count_of(&c, "KDT"));
  // KD2, restored with its reply before that kill, is whole after it, and
  // its rebuilt indexes find its rows.
  ok(&c, "USE KD2");
  expect(count_of(&c, "KDT") == db_full, "KD2 after the kill: " + count_of(&c, "KDT"));
  expect(scalar(&c, "SELECT COUNT(*) FROM KDT WHERE B = REPEAT('d', 200)") == std::to_string(kDbRows),
         "KD2's rows by KDT_B after the kill");
  expect(scalar(&c, "SELECT COUNT(*) FROM KDT WHERE A = " + std::to_string(kDbRows)) == "1",
         "KD2's last row by its key after the kill");
  ok(&c, "USE KD3");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES after the database restore");

  // BACKUP DATABASE killed half way, over the good dump kd1 and as a first
  // dump: the name holds the old dump or the new one whole (the new one
  // after the reply), a first dump is absent or whole, and the next
  // BACKUP DATABASE to both names works and leaves no temporary file.
  ok(&c, "USE KD1");
  ok(&c, "CREATE TABLE KDB (A INT, B VARCHAR(200))");
  ok(&c, "INSERT INTO KDB SELECT A, B FROM KDT");
  for (int n = 0; n < 3; n++) ok(&c, "INSERT INTO KDB SELECT A, B FROM KDB");
  const std::string kdb_full = count_of(&c, "KDB");
  const double dbb_s = seconds_of(&c, "BACKUP DATABASE TO '/BACKUP/kd_probe'");
  ok(&c, "USE SYSTEM");
  for (const char *db : {"KD4", "KD5", "KD6", "KD7"}) ok(&c, std::string("CREATE DATABASE ") + db + " CHARACTER SET 'UTF8'");
  zc_close(&c);
  // The dump in name restored into the empty database db: KDT whole, and
  // KDB's count ("absent" when the dump is older than KDB).
  auto restored_kdb = [&](const std::string &name, const std::string &db) {
    ok(&c, "USE " + db);
    ok(&c, "RESTORE DATABASE " + db + " FROM '/BACKUP/" + name + "' WITH REINDEX");
    expect(count_of(&c, "KDT") == db_full, name + " restored into " + db + ": KDT " + count_of(&c, "KDT"));
    return count_of(&c, "KDB");
  };
  const bool over_done = kill_during(a, "BACKUP DATABASE TO '/BACKUP/kd1'", dbb_s / 2, "USE KD1");
  if (!connect_retry(&c, a, 180)) return 1;
  const std::string over = restored_kdb("kd1", "KD4");
  if (over_done)
    expect(over == kdb_full, "kd1 after its acknowledged BACKUP DATABASE: KDB " + over);
  else
    expect(over == "absent" || over == kdb_full, "kd1 after a killed BACKUP DATABASE: KDB " + over);
  zc_close(&c);
  const bool first_done = kill_during(a, "BACKUP DATABASE TO '/BACKUP/kd_first'", dbb_s / 2, "USE KD1");
  if (!connect_retry(&c, a, 180)) return 1;
  const bool first_there = access((a.home + "/BACKUP/kd_first").c_str(), F_OK) == 0;
  const bool first_part = access((a.home + "/BACKUP/kd_first.part").c_str(), F_OK) == 0;
  if (first_done) expect(first_there, "kd_first is missing after its acknowledged BACKUP DATABASE");
  if (first_there) expect(restored_kdb("kd_first", "KD5") == kdb_full, "kd_first after a killed BACKUP DATABASE");
  ok(&c, "USE KD1");
  ok(&c, "BACKUP DATABASE TO '/BACKUP/kd1'");
  ok(&c, "BACKUP DATABASE TO '/BACKUP/kd_first'");
  for (const char *f : {"kd1.part", "kd_first.part"})
    expect(access((a.home + "/BACKUP/" + f).c_str(), F_OK) != 0, std::string(f) + " is left after a good BACKUP");
  expect(restored_kdb("kd1", "KD6") == kdb_full, "kd1 backed up again after the kills");
  expect(restored_kdb("kd_first", "KD7") == kdb_full, "kd_first backed up again after the kills");
  expect(scalar(&c, "SELECT COUNT(*) FROM SYS_ALL_RESTORES") == "0", "SYS_ALL_RESTORES after the database backups");
  std::fprintf(stderr,
               "backup_kill: BACKUP DATABASE killed %s its reply over a dump, %s its reply as a first dump "
               "(dump %s, temporary file %s)\n",
               over_done ? "after" : "before", first_done ? "after" : "before", first_there ? "whole" : "absent",
               first_part ? "left" : "none");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
