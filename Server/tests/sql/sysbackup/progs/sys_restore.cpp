// RESTORE SYSTEM on the fixture's server. Files that are no finished,
// intact system backup, a wrong password and a bad UNTIL TIME are refused
// while the node keeps serving (another session stays, nothing changes).
// A good offline backup restores in the same home: the reply says so, the
// server ends with status 1; held down, two of its files are damaged as a
// start cut short while writing them would leave them, and the next start
// is killed with SIGKILL at once, whatever it was doing. After the start
// that follows, the data are those of the backup: later changes are gone,
// indexes, views and sequences work, new transactions commit. An ONLINE
// backup taken while four sessions move amounts restores in the same home:
// the sum holds, the moves acknowledged before the backup are there and
// none begun after it, also when the start that applied it was killed
// right after its roll-forward; so does a full ONLINE backup taken with the
// pool cold after a restart. A backup under a password restores too. A full
// backup with increments appended, one of them the first after a SIGKILL,
// restores to the last increment's rows, also when the file was changed
// and put back between the statement and the start. Run by zsql_e2e, which starts the server again after
// each end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "../../progs/prog_util.h"
#include "restart_cut.h"

using namespace prog;

namespace {

void write_bytes(const std::string &p, const std::string &b) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << b;
}

// The offset of the last byte of the entry named name in a backup file's
// bytes (each entry: i64 length, 'S', i32 name length, the name, the data),
// or 0 when there is none.
size_t entry_last_byte(const std::string &b, const std::string &name) {
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
  };
  for (size_t off = 0; off + 13 <= b.size();) {
    const size_t len = static_cast<size_t>(le(off, 8)), nl = static_cast<size_t>(le(off + 9, 4));
    if (len < 13 || off + len > b.size()) return 0;
    if (b.compare(off + 13, nl, name) == 0 && nl == name.size()) return off + len - 1;
    off += len;
  }
  return 0;
}

bool has_message(const ZcReply &r, const std::string &m) {
  for (const std::string &x : r.messages)
    if (x == m) return true;
  return false;
}

// Damage of a restore cut short: the data file cut to half its size, the
// system file overwritten whole with 0xAB. False when a file cannot be
// changed.
bool cut_and_scribble(const std::string &data, const std::string &sys) {
  struct stat st;
  if (stat(data.c_str(), &st) != 0 || truncate(data.c_str(), st.st_size / 2) != 0) return false;
  if (stat(sys.c_str(), &st) != 0) return false;
  std::ofstream f(sys, std::ios::binary | std::ios::in | std::ios::out);
  const std::string junk(static_cast<size_t>(st.st_size), static_cast<char>(0xAB));
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return static_cast<bool>(f);
}

// How the start after a restore is cut short: not at all; killed as soon
// as it runs, two of its files damaged before as a start that wrote them in
// part and died would leave them (the stage still in place), and the start
// after it killed once it writes the data file, so that the start after
// that must finish the restore from the stage; or killed the
// moment its stage is gone (its roll-forward over the restored redo done),
// so that the start after it finishes by crash recovery alone, reading a
// redo stream whose end the restore zeroed.
enum Cut { kNoCut, kCutWhileWriting, kCutAfterRollForward };

// Runs the restore, expects its reply and the server's end with status 1,
// and holds the next start down to cut it as cut says.
void restore_and_restart(const Args &a, ZcConn *c, const std::string &sql, Cut cut) {
  const size_t ends = exit_count(a);
  const std::string hold = a.root + "/server.hold";
  const std::string stage = a.home + "/ZHOME/CATA/RESTORE.STAGE";
  const bool interrupt = cut == kCutWhileWriting;
  if (cut != kNoCut) std::ofstream(hold).close();
  ZcReply r;
  if (!ok(c, sql, &r)) {
    unlink(hold.c_str());
    return;
  }
  expect(has_message(r, "restore system success,system will be shutdown"), "the restore's message");
  zc_close(c);
  expect(wait_exit(a, ends + 1, 120) == "exit 1", "the server ends with status 1 after the restore");
  if (interrupt) {
    struct stat st;
    expect(stat((a.home + "/ZHOME/CATA/RESTORE.STAGE").c_str(), &st) == 0, "the stage waits for the next start");
    const std::string data = a.home + "/ZHOME/DATA/DATA1.DBF";
    struct stat full;
    expect(stat(data.c_str(), &full) == 0, "the data file is there");
    expect(cut_and_scribble(a.home + "/ZHOME/DATA/DATA1.DBF", a.home + "/ZHOME/CATA/GSYS1.SYS"),
           "two files damaged as a cut restore leaves them");
    unlink(hold.c_str());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
    pid_t pid = -1;
    while ((pid = server_pid(a)) <= 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Held down again, the next start is killed once it has begun
    // writing the data file back (its size restored), while its other
    // files and the redo's end may be half written.
    std::ofstream(hold).close();
    if (pid > 0) kill(pid, SIGKILL);
    expect(!wait_exit(a, ends + 2, 120).empty(), "the killed start ends");
    expect(truncate(data.c_str(), full.st_size / 2) == 0, "the data file cut again");
    unlink(hold.c_str());
    const auto end2 = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
    while (std::chrono::steady_clock::now() < end2 && (stat(data.c_str(), &st) != 0 || st.st_size != full.st_size))
      usleep(50);
    pid = server_pid(a);
    if (pid > 0) kill(pid, SIGKILL);
    expect(!wait_exit(a, ends + 3, 120).empty(), "the start killed while writing ends");
  }
  if (cut == kCutAfterRollForward)
    kill_start_after_roll_forward(a, stage, hold, ends, "the start killed after its roll-forward ends");
  connect_retry(c, a, test_ms(30000) / 1000.0);
}

// Runs the restore of a backup file without a password, which the start
// applies from the file itself. Held down after the statement's end, the
// file is changed in place: the start that follows refuses before it
// writes anything, saying which file, and the stage stays. Once the file's
// bytes are back (a new copy renamed over it) a start finishes the restore.
// The fixture starts the server again after each refusal, so there may be
// more than one before the copy is back.
void restore_source_changed(const Args &a, ZcConn *c, const std::string &sql, const std::string &file) {
  const size_t ends = exit_count(a);
  const std::string hold = a.root + "/server.hold";
  std::ofstream(hold).close();
  ZcReply r;
  if (!ok(c, sql, &r)) {
    unlink(hold.c_str());
    return;
  }
  zc_close(c);
  expect(wait_exit(a, ends + 1, 120) == "exit 1", "the server ends with status 1 after the restore");
  const std::string good = read_file(file);
  std::string bad = good;
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
  write_bytes(file, bad);
  unlink(hold.c_str());
  const std::string refused = wait_exit(a, ends + 2, 120);
  expect(!refused.empty() && refused != "exit 0" && refused != "exit 1", "the start refuses the changed file: " + refused);
  expect(read_file(a.root + "/server." + std::to_string(ends + 1) + ".out").find("is not the file the restore checked") !=
             std::string::npos,
         "the refusing start names the reason");
  struct stat st;
  expect(stat((a.home + "/ZHOME/CATA/RESTORE.STAGE").c_str(), &st) == 0, "the stage stays after the refusal");
  write_bytes(file + ".copy", good);
  expect(rename((file + ".copy").c_str(), file.c_str()) == 0, "the backup file's bytes are put back");
  connect_retry(c, a, test_ms(60000) / 1000.0);
  expect(stat((a.home + "/ZHOME/CATA/RESTORE.STAGE").c_str(), &st) != 0, "the stage is gone once the restore is done");
}

// Kills the server with SIGKILL, waits for the fixture to see it end, and
// connects again to the start that follows.
void kill_and_reconnect(const Args &a, ZcConn *c) {
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid > 0) kill(pid, SIGKILL);
  expect(!wait_exit(a, ends + 1, 60).empty(), "the server ends after SIGKILL");
  zc_close(c);
  connect_retry(c, a, test_ms(60000) / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "sys_restore", &a)) return 2;
  ZcConn c, other;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE SR (A INT PRIMARY KEY, B VARCHAR(50), C INT)");
  ok(&c, "INSERT INTO SR SELECT LEVEL, 'row' || LEVEL, LEVEL * 3 FROM DUAL CONNECT BY LEVEL <= 500");
  ok(&c, "CREATE INDEX SR_C ON SR (C)");
  ok(&c, "CREATE VIEW SRV AS SELECT A, C FROM SR WHERE A <= 10");
  ok(&c, "CREATE SEQUENCE SRS START WITH 100");
  ok(&c, "CREATE TABLE SRDUMP (A INT)");
  // About 4 MB of rows, each telling its key: the data file's block records
  // then go out in several large units, and a record lost, repeated or put
  // in the wrong block at a unit's edge shows in the count, the sums or a
  // row that no longer matches its key.
  ok(&c, "CREATE TABLE SRBIG (ID INT PRIMARY KEY, P VARCHAR(1000))");
  for (int k = 0; k < 4; k++)
    ok(&c, "INSERT INTO SRBIG SELECT LEVEL + " + std::to_string(k * 1000) + ", RPAD(TO_CHAR(LEVEL + " +
               std::to_string(k * 1000) + "), 1000, 'q') FROM DUAL CONNECT BY LEVEL <= 1000");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/rs_off'");
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/rs_key' ENCRYPTOR IS 'Restore-pw-1'");
  ok(&c, "BACKUP TABLE SRDUMP TO '/BACKUP/rs_tab'");
  // Changes after the backup, which the restore takes away.
  ok(&c, "DELETE FROM SR WHERE A > 400");
  ok(&c, "DELETE FROM SRBIG WHERE ID > 1000");
  ok(&c, "UPDATE SR SET C = -1 WHERE A <= 5");
  ok(&c, "CREATE TABLE SRLATER (A INT)");
  ok(&c, "COMMIT");

  // Refusals: the node serves on and nothing is changed.
  if (!open_session(&other, a)) return 1;
  const std::string good = read_file(a.home + "/BACKUP/rs_off");
  std::string zeros = good, flipped = good;
  const size_t hdr = 13 + std::string("Zept Backup File").size() + 18;
  for (size_t i = 0; i < 24; i++) zeros[hdr + i] = 0;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
  // The last byte of the data file's block records: the records read wrong
  // or not at all, and the refusal still names the entry whose check value
  // differs.
  std::string tail = good;
  const size_t last = entry_last_byte(good, "/DATA/DATA1.DBF");
  expect(last > 0, "the backup holds the data file's entry");
  tail[last] = static_cast<char>(tail[last] ^ 0x5A);
  write_bytes(a.home + "/BACKUP/rs_zero", zeros);
  write_bytes(a.home + "/BACKUP/rs_flip", flipped);
  write_bytes(a.home + "/BACKUP/rs_tail", tail);
  struct Refusal {
    const char *sql, *code;
  } const refusals[] = {
      {"RESTORE SYSTEM FROM '/BACKUP/rs_tab'", "E30840"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_zero'", "E31199"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_flip'", "E30822"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_tail'", "(/DATA/DATA1.DBF)"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_none'", "E30839"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_off' UNTIL TIME 'x'", "E19138"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_key' ENCRYPTOR IS 'Wrong-pw-99'", "E31121"},
      {"RESTORE SYSTEM FROM '/BACKUP/rs_key'", "E31121"},
      {"RESTORE SYSTEM FROM '/BACKUP/../rs_off'", "E3120"},
  };
  for (const Refusal &f : refusals) expect_error(&c, f.sql, f.code);
  ok(&c, "CREATE USER SRU IDENTIFIED BY 'Pass-word-9'");
  ok(&c, "GRANT RESTORE TO SRU");
  {
    ZcConn u;
    if (login_user(&u, a, "SRU", "Pass-word-9")) {
      expect_error(&u, "RESTORE SYSTEM FROM '/BACKUP/rs_off'", "E18012");
      zc_close(&u);
    }
  }
  expect_error(&c, "RESTORE SYSTEM FROM '/BACKUP/rs_tab'", "SYSTEM");
  expect(scalar(&other, "SELECT COUNT(*) FROM SR") == "400", "the other session works on after the refusals");
  zc_close(&other);

  restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/rs_off'", kCutWhileWriting);
  expect(scalar(&c, "SELECT COUNT(*) || '/' || SUM(C) FROM SR") == "500/375750", "the backup's rows");
  expect(scalar(&c, "SELECT COUNT(*) FROM SR WHERE C = 30") == "1", "the index finds its row");
  // 4000 rows, the keys 1..4000 sum to 4000 * 4001 / 2, 1000 characters each.
  const char *big =
      "SELECT COUNT(*) || '/' || SUM(ID) || '/' || SUM(LENGTH(P)) FROM SRBIG WHERE P = RPAD(TO_CHAR(ID), 1000, 'q')";
  expect(scalar(&c, big) == "4000/8002000/4000000", "the large table's rows");
  expect(scalar(&c, "SELECT SUM(C) FROM SRV") == "165", "the view");
  expect(scalar(&c, "SELECT SRS.NEXTVAL FROM DUAL") == "100", "the sequence");
  expect_error(&c, "SELECT COUNT(*) FROM SRLATER", "E5021");
  ok(&c, "INSERT INTO SR VALUES (1000, 'new', 1)");
  ok(&c, "COMMIT");
  expect(scalar(&c, "SELECT COUNT(*) FROM SR") == "501", "a new transaction commits after the restore");
  ok(&c, "DELETE FROM SRBIG WHERE ID <= 2000");
  ok(&c, "COMMIT");
  // A backup under a password restores from a plain copy the statement
  // stages (the start has no password).
  restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/rs_key' ENCRYPTOR IS 'Restore-pw-1'", kNoCut);
  expect(scalar(&c, "SELECT COUNT(*) || '/' || SUM(C) FROM SR") == "500/375750", "the enciphered backup's rows");
  expect(scalar(&c, "SELECT COUNT(*) FROM SR WHERE C = 30") == "1", "the index after the enciphered backup");
  expect(scalar(&c, big) == "4000/8002000/4000000", "the large table's rows after the enciphered backup");

  // Online while four sessions move amounts between rows (the sum stays
  // 100000), each move one transaction with its number in MOVES. A move
  // acknowledged before the backup was sent must come back; one begun after
  // its reply must not.
  ok(&c, "CREATE TABLE ACC (ID INT PRIMARY KEY, AMT INT)");
  ok(&c, "INSERT INTO ACC SELECT LEVEL, 1000 FROM DUAL CONNECT BY LEVEL <= 100");
  ok(&c, "CREATE TABLE MOVES (N INT PRIMARY KEY)");
  ok(&c, "COMMIT");
  constexpr int kMovers = 4;
  std::atomic<bool> stop{false}, replied{false};
  std::atomic<int> moved{0};
  std::vector<std::vector<int>> after(kMovers);
  std::atomic<bool> sent{false};
  std::vector<int> acked_before_send(kMovers, -1);
  std::vector<std::thread> movers;
  for (int w = 0; w < kMovers; w++)
    movers.emplace_back([&, w] {
      ZcConn m;
      if (!open_session(&m, a)) return;
      ok(&m, "SET AUTO_COMMIT OFF");
      for (int i = 0; !stop.load(); i++) {
        const int n = w * 1000000 + i;
        const bool late = replied.load();
        const std::string from = std::to_string(1 + (n * 7) % 100), to = std::to_string(1 + (n * 13 + 1) % 100);
        // Both rows in one statement, locked in the scan's order by every
        // mover: the movers never wait for each other in a cycle.
        const std::string steps[] = {
            "UPDATE ACC SET AMT = AMT + CASE WHEN ID = " + from + " THEN -1 ELSE 1 END WHERE ID IN (" + from + ", " +
                to + ")",
            "INSERT INTO MOVES VALUES (" + std::to_string(n) + ")", "COMMIT"};
        bool done = true;
        for (const std::string &q : steps) {
          ZcReply r;
          if (!zc_query(&m, q, &r) || r.failed) {
            fail("mover " + std::to_string(w) + ": " + q + ": " + r.error);
            done = false;
            break;
          }
        }
        if (!done) break;
        if (!sent.load()) acked_before_send[w] = n;
        if (late) after[w].push_back(n);
        moved++;
        if (late && after[w].size() >= 3) break;
      }
      zc_close(&m);
    });
  while (moved.load() < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sent = true;
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/rs_on' ONLINE");
  replied = true;
  for (auto &t : movers) t.join();
  stop = true;
  expect(scalar(&c, "SELECT SUM(AMT) FROM ACC") == "100000", "the sum holds while the node serves on");
  // The start that applies it is killed right after its roll-forward: the
  // moves after the backup are in this node's redo past the backup's end,
  // which that start does not zero again, and must stay gone.
  restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/rs_on'", kCutAfterRollForward);
  expect(scalar(&c, "SELECT SUM(AMT) FROM ACC") == "100000", "the sum holds after the online restore");
  const std::string moves = scalar(&c, "SELECT COUNT(*) FROM MOVES");
  expect(std::atoi(moves.c_str()) >= 40, "the moves before the backup came back: " + moves);
  for (int w = 0; w < kMovers; w++) {
    if (acked_before_send[w] >= 0)
      expect(scalar(&c, "SELECT COUNT(*) FROM MOVES WHERE N = " + std::to_string(acked_before_send[w])) == "1",
             "the last move of mover " + std::to_string(w) + " acknowledged before the backup");
    for (int n : after[w])
      expect(scalar(&c, "SELECT COUNT(*) FROM MOVES WHERE N = " + std::to_string(n)) == "0",
             "move " + std::to_string(n) + " begun after the backup's reply is gone");
  }
  expect(scalar(&c, "SELECT COUNT(*) FROM ACC WHERE AMT <> 1000") != "0", "the moves changed amounts");
  ok(&c, "UPDATE ACC SET AMT = AMT + 5 WHERE ID = 1");
  ok(&c, "COMMIT");
  expect(scalar(&c, "SELECT SUM(AMT) FROM ACC") == "100005", "a new transaction commits after the online restore");

  // Started again after a SIGKILL the pool is cold: a full ONLINE backup
  // takes most blocks from the files, whose data ranges the restores have
  // broken up with holes. Restored, it gives the rows it was taken with.
  {
    const std::string rows_at = scalar(&c, "SELECT COUNT(*) || ':' || SUM(N) FROM MOVES");
    kill_and_reconnect(a, &c);
    ok(&c, "BACKUP SYSTEM TO '/BACKUP/rs_cold' ONLINE");
    ok(&c, "UPDATE ACC SET AMT = AMT + 7 WHERE ID = 2");
    ok(&c, "DELETE FROM MOVES WHERE N < 10");
    ok(&c, "COMMIT");
    restore_and_restart(a, &c, "RESTORE SYSTEM FROM '/BACKUP/rs_cold'", kNoCut);
    expect(scalar(&c, "SELECT SUM(AMT) FROM ACC") == "100005", "the sum of the cold backup");
    expect(scalar(&c, "SELECT COUNT(*) || ':' || SUM(N) FROM MOVES") == rows_at, "the moves of the cold backup");
    expect(scalar(&c, "SELECT COUNT(*) FROM ACC WHERE ID BETWEEN 1 AND 100") == "100", "the key finds every account");
  }

  // Increments across a SIGKILL, over a table of about fifty blocks: a
  // change the node wrote to its files before the kill (its block changed
  // neither since nor after the start) is in the first increment after the
  // start, as are the changes made since, and a later increment takes the
  // change made after the first. Restored, the full backup with its
  // increments gives the last increment's rows.
  ok(&c, "CREATE TABLE INC (ID INT PRIMARY KEY, V INT, PAD VARCHAR(1000))");
  ok(&c, "INSERT INTO INC SELECT LEVEL, 0, RPAD('p', 900, 'x') FROM DUAL CONNECT BY LEVEL <= 400");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/rs_inc'");
  ok(&c, "UPDATE INC SET V = 1 WHERE ID <= 5");
  ok(&c, "COMMIT");
  ok(&c, "CHECKPOINT");
  kill_and_reconnect(a, &c);
  ok(&c, "UPDATE INC SET V = 2 WHERE ID >= 396");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/rs_inc'");
  ok(&c, "UPDATE INC SET V = 3 WHERE ID = 200");
  ok(&c, "COMMIT");
  ok(&c, "BACKUP SYSTEM INCREMENT APPEND TO '/BACKUP/rs_inc'");
  ok(&c, "UPDATE INC SET V = 4 WHERE ID IN (1, 200, 400)");
  ok(&c, "COMMIT");
  restore_source_changed(a, &c, "RESTORE SYSTEM FROM '/BACKUP/rs_inc'", a.home + "/BACKUP/rs_inc");
  expect(scalar(&c, "SELECT LISTAGG(V || ':' || CNT, ',') WITHIN GROUP (ORDER BY V) FROM "
                    "(SELECT V, COUNT(*) CNT FROM INC GROUP BY V)") == "0:389,1:5,2:5,3:1",
         "the rows of the last increment");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
