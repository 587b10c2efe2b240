// RESTORE SYSTEM ... UNTIL after ONLINE backups taken while sessions
// commit rows.
// - Refused before the node is cut off (another session stays, the rows
//   stay): a time before an offline backup's start, and a transaction
//   inside an online backup's redo range (a later transaction began there;
//   its changes are in the copied blocks, so the point cannot be reached).
// - Same home: three sessions commit rows through an ONLINE backup; they
//   are paused, the point taken, then they commit more; a transaction begun
//   before the point commits after it. RESTORE ... UNTIL TIME the point,
//   with the start that applies it killed (SIGKILL) once it has begun
//   writing the files; the next start finishes the restore. Exactly the
//   rows committed before the point are there, none after it, the open
//   transaction rolled back, indexes agreeing.
// - Fresh home (a second fixture runs this program again, UO_FRESH names
//   its file of checks): the same backup file there refuses UNTIL inside
//   its range (31450) and beyond it (31448: this home has no redo of the
//   backup's node after its end), then restores plain to the backup's end:
//   every row acknowledged before the backup was sent, none sent after its
//   reply.
// Run by zsql_e2e, which starts the server again after each end.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/fresh_fixture.h"
#include "../../progs/prog_util.h"
#include "point_in_time.h"

using namespace prog;

namespace {

constexpr int kWorkers = 3;
constexpr int kRowsPerWorker = 1000000;  // worker w's rows are (w + 1) * kRowsPerWorker + i, i from 1

bool has_message(const ZcReply &r, const std::string &m) {
  for (const std::string &x : r.messages)
    if (x == m) return true;
  return false;
}

bool copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && static_cast<bool>(out);
}

// One committed row of its own transaction; its transaction's id.
std::string commit_row(ZcConn *c, int n, int w) {
  ok(c, "SET AUTO_COMMIT OFF");
  ok(c, "INSERT INTO UO VALUES (" + std::to_string(n) + ", " + std::to_string(w) + ", 'r')");
  const std::string tid = scalar(c, "SELECT DBTS()");
  ok(c, "COMMIT");
  ok(c, "SET AUTO_COMMIT ON");
  return tid;
}

std::string count_of(ZcConn *c, const std::string &where) {
  return scalar(c, "SELECT COUNT(*) FROM UO WHERE " + where);
}

// Worker w's rows from first to last (inclusive).
std::string rows_of(int w, long first, long last) {
  const long base = static_cast<long>(w + 1) * kRowsPerWorker;
  return "N BETWEEN " + std::to_string(base + first) + " AND " + std::to_string(base + last);
}

// A refused restore leaves the node serving: the other session still
// answers, the rows are as before, no stage is left for the next start.
void expect_refused(const Args &a, ZcConn *c, ZcConn *other, const std::string &sql, const std::string &code,
                    const std::string &rows) {
  expect_error(c, sql, code);
  expect(scalar(other, "SELECT 1 FROM DUAL") == "1", "another session stays after " + code);
  expect(count_of(c, "N > -1000000") == rows, "nothing restored after " + code);
  struct stat st;
  const std::string stage = a.home + "/ZHOME/CATA/RESTORE.STAGE";
  expect(stat(stage.c_str(), &st) != 0 && stat((stage + ".part").c_str(), &st) != 0, "no stage left after " + code);
}

// Sessions committing one row per transaction: rows i = 1, 2, ... of
// worker w, each INSERT in auto-commit. pause() returns once
// every worker has stopped after an acknowledged row; resume() lets them
// go on; finish() stops them for good.
struct Workers {
  std::atomic<bool> pause_req{false}, stop{false};
  std::atomic<int> paused{0};
  std::atomic<long> total{0};
  std::vector<std::atomic<long>> acked = std::vector<std::atomic<long>>(kWorkers);
  std::vector<std::thread> threads;
  void start(const Args &a) {
    for (int w = 0; w < kWorkers; w++) {
      acked[w] = 0;
      threads.emplace_back([this, &a, w] {
        ZcConn m;
        if (!open_session(&m, a)) return;
        for (long i = 1; !stop.load(); i++) {
          if (pause_req.load()) {
            paused++;
            while (pause_req.load() && !stop.load()) usleep(200);
            paused--;
            if (stop.load()) break;
          }
          const long n = static_cast<long>(w + 1) * kRowsPerWorker + i;
          ZcReply r;
          const std::string q =
              "INSERT INTO UO VALUES (" + std::to_string(n) + ", " + std::to_string(w) + ", 'w')";
          if (!zc_query(&m, q, &r) || r.failed) {
            fail("worker " + std::to_string(w) + ": " + q + ": " + r.error);
            break;
          }
          acked[w] = i;
          total++;
        }
        zc_close(&m);
      });
    }
  }
  void wait_rows(long more) {
    const long want = total.load() + more;
    expect(eventually([&] { return total.load() >= want; }, 60000), "the workers commit rows");
  }
  void pause() {
    pause_req = true;
    expect(eventually([&] { return paused.load() == kWorkers; }, 60000), "the workers pause");
  }
  void resume() { pause_req = false; }
  void finish() {
    stop = true;
    pause_req = false;
    for (std::thread &t : threads) t.join();
    threads.clear();
  }
};

// Runs the restore, expects its reply and the server's end with status 1,
// then holds the next start, lets it go and kills it (SIGKILL) as soon as
// it says it writes the staged files; the start after that finishes.
void restore_killed(const Args &a, ZcConn *c, const std::string &sql) {
  const size_t ends = exit_count(a);
  const std::string hold = a.root + "/server.hold";
  const std::string stage = a.home + "/ZHOME/CATA/RESTORE.STAGE";
  std::ofstream(hold).close();
  ZcReply r;
  if (!ok(c, sql, &r)) {
    unlink(hold.c_str());
    return;
  }
  expect(has_message(r, "restore system success,system will be shutdown"), "the restore's message");
  zc_close(c);
  expect(wait_exit(a, ends + 1, test_ms(120000) / 1000.0) == "exit 1", "the server ends with status 1");
  struct stat st;
  expect(stat(stage.c_str(), &st) == 0, "the stage waits for the next start");
  // The fixture numbers the output of the start after n recorded ends.
  const std::string out = a.root + "/server." + std::to_string(ends + 1) + ".out";
  unlink(hold.c_str());
  const bool writing = eventually(
      [&] { return read_file(out).find("Restoring system from the staged backup") != std::string::npos; }, 120000);
  expect(writing, "the next start applies the stage");
  const pid_t pid = server_pid(a);
  if (pid > 0) kill(pid, SIGKILL);
  expect(wait_exit(a, ends + 2, test_ms(120000) / 1000.0) == "signal 9", "the applying start is killed");
  expect(stat(stage.c_str(), &st) == 0, "the killed start left the stage for the next one");
  connect_retry(c, a, test_ms(120000) / 1000.0);
  expect(stat(stage.c_str(), &st) != 0, "the start after it finished the restore");
}

// The checks of the fresh home, a line each: the transaction inside the
// backup's range, the point after it, per worker the last row acknowledged
// before the backup was sent and the first sent after its reply, then the
// row of the transaction that committed after the backup.
int fresh_home(Args &a, const std::string &checks, const std::string &source_pw) {
  const std::vector<std::string> l = lines_of(read_file(checks));
  if (l.size() != 3 + 2 * kWorkers) {
    fail("the checks file " + checks + " is incomplete");
    return 1;
  }
  ZcConn c, k;
  if (!open_session(&c, a) || !open_session(&k, a)) return 1;
  ok(&c, "CREATE TABLE UO (N INT)");  // this home's own rows, replaced by the restore
  ok(&c, "INSERT INTO UO VALUES (1)");
  ok(&c, "COMMIT");
  const std::string from = "RESTORE SYSTEM FROM '/BACKUP/uo_b'";
  expect_refused(a, &c, &k, from + " UNTIL TRANSACTION " + l[0], "E31450", "1");
  expect_refused(a, &c, &k, from + " UNTIL TIME '" + l[1] + "'", "E31448", "1");
  expect_refused(a, &c, &k, from + " UNTIL CURRENT TIME", "E31448", "1");
  zc_close(&k);
  const size_t ends = exit_count(a);
  ZcReply r;
  if (!ok(&c, from, &r)) return 1;
  expect(has_message(r, "restore system success,system will be shutdown"), "the restore's message");
  zc_close(&c);
  expect(wait_exit(a, ends + 1, test_ms(120000) / 1000.0) == "exit 1", "the server ends with status 1");
  a.password = source_pw;
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return 1;
  for (int w = 0; w < kWorkers; w++) {
    const long before = std::atol(l[2 + 2 * w].c_str()), after = std::atol(l[3 + 2 * w].c_str());
    expect(count_of(&c, rows_of(w, 1, before)) == std::to_string(before),
           "worker " + std::to_string(w) + ": every row acknowledged before the backup was sent");
    expect(count_of(&c, rows_of(w, after, kRowsPerWorker - 1)) == "0",
           "worker " + std::to_string(w) + ": no row sent after the backup's reply");
  }
  expect(count_of(&c, "N = " + l[2 + 2 * kWorkers]) == "0", "the transaction open at the backup's end is rolled back");
  expect(count_of(&c, "N BETWEEN 1 AND 11") == "11", "the rows committed before the backup");
  expect(count_of(&c, "W >= 0") == count_of(&c, "N > 0"), "the index on W agrees with the table");
  ok(&c, "INSERT INTO UO VALUES (9000000, 9, 'n')");
  ok(&c, "COMMIT");
  expect(count_of(&c, "N = 9000000") == "1", "a new transaction commits after the restore");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "sys_until_online", &a)) return 2;
  const char *checks_env = std::getenv("UO_FRESH");
  const char *pw_env = std::getenv("UO_FRESH_SOURCE_PW");
  if (checks_env != nullptr && pw_env != nullptr) return fresh_home(a, checks_env, pw_env);

  ZcConn c, k;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE UO (N INT PRIMARY KEY, W INT, PAD VARCHAR(200))");
  ok(&c, "CREATE INDEX UO_W ON UO (W)");
  // Some megabytes of rows below 0: writing the files takes the applying
  // start a while.
  for (int part = 0; part < 4; part++) {
    ok(&c, "INSERT INTO UO SELECT -(" + std::to_string(part * 5000) + " + A.L * 1000 + B.L), -1, RPAD('p', 200, 'p') FROM "
           "(SELECT LEVEL - 1 L FROM DUAL CONNECT BY LEVEL <= 5) A, (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 1000) B");
    ok(&c, "COMMIT");
  }

  // A time before an offline backup's start.
  const std::string t0 = point_in_time(&c);
  commit_row(&c, 1, 8);
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/uo_off'");
  if (!open_session(&k, a)) return 1;
  expect_refused(a, &c, &k, "RESTORE SYSTEM FROM '/BACKUP/uo_off' UNTIL TIME '" + t0 + "'", "E31450", "20001");

  // Y writes first and stays open: the ONLINE backup's range starts at its
  // begin and holds the transactions of rows 2 to 11, all copied with the
  // blocks. A point at row 6's transaction lies inside the range.
  ZcConn y;
  if (!open_session(&y, a)) return 1;
  ok(&y, "SET AUTO_COMMIT OFF");
  ok(&y, "INSERT INTO UO VALUES (900, 8, 'y')");
  std::vector<std::string> tid(12);
  for (int n = 2; n <= 11; n++) tid[n] = commit_row(&c, n, 8);
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/uo_in' ONLINE");
  ok(&y, "COMMIT");
  zc_close(&y);
  expect_refused(a, &c, &k, "RESTORE SYSTEM FROM '/BACKUP/uo_in' UNTIL TRANSACTION " + tid[6], "E31450", "20012");

  // Same home: an ONLINE backup while three sessions commit; Z is open
  // across the backup's start (its begin starts the range, the rows of the
  // workers' transactions begun after it follow).
  ZcConn z, x;
  if (!open_session(&z, a) || !open_session(&x, a)) return 1;
  ok(&z, "SET AUTO_COMMIT OFF");
  ok(&z, "INSERT INTO UO VALUES (850, 8, 'z')");
  const std::string ztid = scalar(&z, "SELECT DBTS()");
  Workers wk;
  wk.start(a);
  wk.wait_rows(30);
  std::vector<long> before_send(kWorkers), after_reply(kWorkers), before_point(kWorkers);
  for (int w = 0; w < kWorkers; w++) before_send[w] = wk.acked[w].load();
  ok(&c, "BACKUP SYSTEM TO '/BACKUP/uo_b' ONLINE");
  long during = 0;
  for (int w = 0; w < kWorkers; w++) {
    after_reply[w] = wk.acked[w].load() + 2;  // one may be in flight
    during += after_reply[w] - 2 - before_send[w];
  }
  expect(during > 0, "the workers committed while the backup ran");
  wk.wait_rows(30);
  ok(&z, "COMMIT");  // Z commits after the backup, before the point
  zc_close(&z);
  // X begins before the point and commits after it.
  ok(&x, "SET AUTO_COMMIT OFF");
  ok(&x, "INSERT INTO UO VALUES (800, 7, 'x')");
  wk.pause();
  for (int w = 0; w < kWorkers; w++) before_point[w] = wk.acked[w].load();
  const std::string t = point_in_time(&c);
  wk.resume();
  wk.wait_rows(30);
  ok(&x, "INSERT INTO UO VALUES (801, 7, 'x')");
  ok(&x, "COMMIT");
  zc_close(&x);
  wk.wait_rows(10);
  wk.finish();
  const std::string all = count_of(&c, "N > -1000000");
  zc_close(&k);

  restore_killed(a, &c, "RESTORE SYSTEM FROM '/BACKUP/uo_b' UNTIL TIME '" + t + "'");
  long want = 20000 + 11 + 2;  // the fill, rows 1 to 11, Y and Z
  for (int w = 0; w < kWorkers; w++) {
    const long last = before_point[w];
    want += last;
    expect(count_of(&c, rows_of(w, 1, last)) == std::to_string(last),
           "worker " + std::to_string(w) + ": every row committed before the point, " + std::to_string(last));
    expect(count_of(&c, rows_of(w, last + 1, kRowsPerWorker - 1)) == "0",
           "worker " + std::to_string(w) + ": no row begun after the point");
  }
  expect(count_of(&c, "N > -1000000") == std::to_string(want), "exactly the rows before the point (of " + all + ")");
  expect(count_of(&c, "N IN (850, 900)") == "2", "Y and Z, committed before the point");
  expect(count_of(&c, "W = 7") == "0", "X, open at the point, is rolled back (through the index)");
  expect(count_of(&c, "N IN (800, 801)") == "0", "X's rows are gone from the table");
  expect(count_of(&c, "W >= -1") == std::to_string(want), "the index on W agrees with the table");
  ok(&c, "INSERT INTO UO VALUES (9000000, 9, 'n')");
  ok(&c, "COMMIT");
  expect(count_of(&c, "N = 9000000") == "1", "a new transaction commits after the restore");

  // The same file in a fresh home.
  const std::string dir = a.root + "/uo_fresh";
  const std::string files = dir + "/files";
  mkdir(dir.c_str(), 0750);
  mkdir(files.c_str(), 0750);
  mkdir((files + "/BACKUP").c_str(), 0750);
  if (!copy_file(a.home + "/BACKUP/uo_b", files + "/BACKUP/uo_b")) {
    fail("cannot copy the backup");
    return 1;
  }
  const std::string checks = dir + "/checks.txt";
  {
    std::ofstream f(checks);
    f << ztid << "\n" << t << "\n";
    for (int w = 0; w < kWorkers; w++) f << before_send[w] << "\n" << after_reply[w] << "\n";
    f << 850 << "\n";
  }
  zc_close(&c);
  setenv("UO_FRESH", checks.c_str(), 1);
  setenv("UO_FRESH_SOURCE_PW", a.password.c_str(), 1);
  const std::string exe = self_path();
  if (exe.empty()) {
    fail("cannot name this program");
    return 1;
  }
  const std::string log = dir + "/fixture.out";
  const int st = run_fresh_fixture(a, files, exe, log);
  if (st != 0) fail("the fresh home's part failed (status " + std::to_string(st) + "):\n" + read_file(log));
  return prog::failures() == 0 ? 0 : 1;
}
