// Strict commits acknowledged while another session writes redo fast
// without waiting survive kill -9. Run by zsql_e2e, which starts the server
// again after each kill.
//
// Each round, a loader session with STRICT_COMMIT OFF rewrites every row
// of a wide table (2,000 rows of 900 bytes) in a loop, so the redo runs
// through the two redo files several times a second and checkpoints move
// all the time, while a session with STRICT_COMMIT ON inserts single rows
// in autocommit. After each acknowledged insert the session reads the
// written and the checkpoint positions (SYS_MONITORS); the server is killed
// as soon as the written redo has reached the second piece after the one
// holding the checkpoint position (the piece that goes into the file of
// the checkpoint's own piece), else after a few seconds of inserts. Once it
// is back, every acknowledged key is there, by a range scan and by a
// lookup of the last one.
//
// 4 rounds; ZP_LOST_ROUNDS sets another number for a longer run.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;

struct RedoPos {
  long long wrt = -1, ckpt = -1;
};

RedoPos redo_pos(ZcConn *c) {
  RedoPos p;
  ZcReply r;
  if (!ok(c, "SELECT TARG_NAME, TARG_VALUE FROM SYS_MONITORS WHERE TARG_NAME IN ('XLOG_WRT_POS', 'XLOG_CKPT_POS')",
          &r) ||
      r.sets.empty())
    return p;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) {
    std::string name = zc_value_text(s.cols[0].type_id, row[0]);
    long long v = std::atoll(zc_value_text(s.cols[1].type_id, row[1]).c_str());
    if (name.rfind("XLOG_WRT_POS", 0) == 0) p.wrt = v;
    if (name.rfind("XLOG_CKPT_POS", 0) == 0) p.ckpt = v;
  }
  return p;
}

long long redo_file_size() {
  struct stat st;
  if (stat((g_args.home + "/ZHOME/REDO/REDO1.LOG").c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// One round: the inserts under the load, the kill, the checks after restart.
void run_round(int round, long long fs) {
  ZcConn s;
  if (!open_session(&s, g_args)) return;
  expect_ok(&s, "SET STRICT_COMMIT ON");
  // The loader ends with the server (its statements then fail to send).
  std::atomic<int> loaded{0};
  std::thread load([&] {
    ZcConn l;
    if (!open_session(&l, g_args)) {
      loaded = -1;
      return;
    }
    ZcReply r;
    if (zc_query(&l, "SET STRICT_COMMIT OFF", &r) && !r.failed)
      while (zc_query(&l, "UPDATE SYSDBA.SUL_L SET B = B", &r) && !r.failed) loaded++;
    if (r.failed) fail("the load failed: " + r.error);
    if (loaded == 0) loaded = -1;
    zc_close(&l);
  });
  while (loaded == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::set<int> acked;
  RedoPos at;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(3000));
  for (int i = 0; i < 1000 && loaded > 0 && std::chrono::steady_clock::now() < end; i++) {
    const int key = round * 1000 + i;
    ZcReply r;
    if (!run(&s, "INSERT INTO SYSDBA.SUL_T VALUES (" + std::to_string(key) + ", 'sul-" + std::to_string(key) + "')",
             &r))
      break;
    if (r.failed) {
      fail("insert of key " + std::to_string(key) + ": " + r.error);
      break;
    }
    acked.insert(key);
    at = redo_pos(&s);
    if (at.wrt >= 0 && at.ckpt >= 0 && at.wrt >= at.ckpt - at.ckpt % fs + 2 * fs) break;
  }
  const size_t ends = exit_count(g_args);
  const pid_t pid = server_pid(g_args);
  if (pid <= 0) {
    fail("no server process id");
    zc_close(&s);
    load.join();
    return;
  }
  kill(pid, SIGKILL);
  if (wait_exit(g_args, ends + 1, test_ms(120000) / 1000.0) != "signal 9") fail("the server did not end with signal 9");
  load.join();
  zc_close(&s);
  if (loaded <= 0) fail("round " + std::to_string(round) + ": the load did not run");
  ZcConn c;
  if (!connect_retry(&c, g_args, test_ms(180000) / 1000.0)) return;
  ZcReply r;
  std::set<int> found;
  if (ok(&c, "SELECT A FROM SYSDBA.SUL_T WHERE A BETWEEN " + std::to_string(round * 1000) + " AND " +
                 std::to_string(round * 1000 + 999),
         &r) &&
      !r.sets.empty())
    for (const auto &row : r.sets.back().rows)
      found.insert(std::atoi(zc_value_text(r.sets.back().cols[0].type_id, row[0]).c_str()));
  int missing = 0, first = -1;
  for (int k : acked)
    if (!found.count(k) && missing++ == 0) first = k;
  const std::string where = " (written redo at " + std::to_string(at.wrt) + ", checkpoint at " +
                            std::to_string(at.ckpt) + ", redo files of " + std::to_string(fs) + " bytes)";
  if (missing > 0)
    fail("round " + std::to_string(round) + ": " + std::to_string(missing) + " of " + std::to_string(acked.size()) +
         " acknowledged strict inserts lost after kill -9, the first key " + std::to_string(first) + where);
  if (!acked.empty())
    expect(scalar(&c, "SELECT COUNT(*) FROM SYSDBA.SUL_T WHERE A = " + std::to_string(*acked.rbegin())) == "1",
           "round " + std::to_string(round) + ": the last acknowledged key is not found by its lookup" + where);
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "strict_under_load", &g_args)) return 2;
  int rounds = 4;
  if (const char *e = std::getenv("ZP_LOST_ROUNDS")) rounds = std::atoi(e) > 0 ? std::atoi(e) : rounds;
  const long long fs = redo_file_size();
  if (fs <= 0) {
    fail("no redo file under " + g_args.home + "/ZHOME/REDO");
    return 1;
  }
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  expect_ok(&dba, "CREATE TABLE SUL_T (A INT PRIMARY KEY, B VARCHAR(20))");
  expect_ok(&dba, "CREATE TABLE SUL_L (A INT, B VARCHAR(1000))");
  for (int i = 0; i < 2; i++)
    expect_ok(&dba, "INSERT INTO SUL_L SELECT LEVEL, RPAD('w', 900, 'z') FROM DUAL CONNECT BY LEVEL <= 1000");
  zc_close(&dba);
  for (int i = 0; i < rounds && failures() == 0; i++) run_round(i, fs);
  return failures() == 0 ? 0 : 1;
}
