// Finished undo stays while a snapshot still reads through it, and a reader
// that holds it too long loses it instead of the writers.
//
// The program first restarts the server with undo_delay_free at 500 ms
// (ZP_UNDO_DELAY sets another value) so that the delay alone would free the
// undo within a fraction of each run. Then, on a table of 10 accounts:
//
// 1. Report: a REPEATABLE READ transaction repeats `SELECT id, bal ... ORDER
//    BY id` for 10 s (ZP_UNDO_REPORT_SECONDS) while 6 sessions transfer
//    money between the accounts (two UPDATEs and COMMIT, about 16 transfers
//    a second each). Every read must succeed and return the rows of the
//    first one (a snapshot is fixed for the transaction, as in PostgreSQL's
//    REPEATABLE READ), and the total must be the starting one. A server that
//    frees undo after the delay alone fails these reads with 565 once the
//    freed units are written again.
// 2. Runaway reader: a REPEATABLE READ transaction keeps its snapshot while 6
//    sessions update the rows (3 ms apart each), one unit of undo per
//    transaction, until the 64 MiB undo file of the fixture runs out. Its
//    reads stay the first read's rows until one fails with 565; every
//    writer's statement succeeds, before and after; and the undo file has
//    not grown for the reader.
//
// ZP_UNDO_FIGURES="writers,pace_ms,seconds" runs only a report of that shape
// (writers of pace_ms = 100 and one writer update one row 10 times a second)
// and prints its figures: reads, failed reads, the first failure's time.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kAccounts = 10;
constexpr int64_t kStart = 1000;
const char *const kLost = "拷贝前像失败,数据快照被覆盖";  // 565

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int env_int(const char *name, int def) {
  const char *e = std::getenv(name);
  return e && *e ? std::atoi(e) : def;
}

std::string rows_text(const ZcReply &r) {
  std::string out;
  if (r.sets.empty()) return out;
  const ZcResultSet &s = r.sets[0];
  for (const auto &row : s.rows) {
    for (size_t c = 0; c < row.size(); c++) out += zc_value_text(s.cols[c].type_id, row[c]) + (c + 1 < row.size() ? "," : ";");
  }
  return out;
}

int64_t total_of(const ZcReply &r) {
  int64_t t = 0;
  if (r.sets.empty()) return -1;
  const ZcResultSet &s = r.sets[0];
  for (const auto &row : s.rows) t += std::strtoll(zc_value_text(s.cols[1].type_id, row[1]).c_str(), nullptr, 10);
  return t;
}

// Restarts the server with undo_delay_free = ms: the fixture keeps it down
// while server.hold exists, so that zept.ini is changed after the server
// wrote it at its end.
bool restart_with_delay(const Args &a, int ms) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return false;
  const std::string hold = a.root + "/server.hold";
  std::FILE *f = std::fopen(hold.c_str(), "w");
  if (!f) {
    fail("cannot create " + hold);
    return false;
  }
  std::fclose(f);
  size_t ends = exit_count(a);
  ZcReply r;
  (void)zc_query(&c, "SHUTDOWN", &r);
  zc_close(&c);
  bool ok = !wait_exit(a, ends + 1, test_ms(120000) / 1000.0).empty();
  if (!ok) fail("the server did not end after SHUTDOWN");
  const std::string ini_path = a.root + "/SETUP/zept.ini";
  std::string ini = read_file(ini_path);
  // The entry reads "undo_delay_free = 3000;": its number is replaced.
  size_t p = ini.find("undo_delay_free");
  size_t from = p == std::string::npos ? p : ini.find_first_of("0123456789", p);
  size_t to = from == std::string::npos ? from : ini.find_first_not_of("0123456789", from);
  if (to == std::string::npos) {
    fail("no undo_delay_free in " + ini_path);
    ok = false;
  } else {
    ini.replace(from, to - from, std::to_string(ms));
    std::FILE *w = std::fopen(ini_path.c_str(), "w");
    if (!w || std::fwrite(ini.data(), 1, ini.size(), w) != ini.size()) ok = false;
    if (w) std::fclose(w);
    if (!ok) fail("cannot write " + ini_path);
  }
  std::remove(hold.c_str());
  return ok;
}

struct Writers {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0};     // transactions committed
  std::atomic<long> refused{0};  // statements refused (none expected)
  std::vector<std::thread> threads;
};

// n sessions until w->stop: with transfer, a transaction of two UPDATEs in
// ascending id order (no deadlock) and COMMIT, keeping the total; else one
// autocommitted UPDATE. pace_ms between transactions; row, when above 0,
// is the only row updated.
void start_writers(const Args &a, Writers *w, int n, int pace_ms, bool transfer, int row) {
  for (int i = 0; i < n; i++) {
    w->threads.emplace_back([&a, w, i, pace_ms, transfer, row] {
      ZcConn c;
      if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) {
        w->stop.store(true);
        return;
      }
      std::mt19937 rng(104729u * static_cast<unsigned>(i + 1));
      while (!w->stop.load()) {
        std::vector<std::string> stmts;
        if (transfer) {
          int x = 1 + static_cast<int>(rng() % kAccounts), y;
          do y = 1 + static_cast<int>(rng() % kAccounts);
          while (y == x);
          int amt = 1 + static_cast<int>(rng() % 20);
          if (x > y) std::swap(x, y);
          const std::string s = rng() % 2 ? "-" : "+", t = s == "-" ? "+" : "-";
          stmts = {"BEGIN",
                   "UPDATE UNDO_ACC SET bal = bal " + s + " " + std::to_string(amt) + " WHERE id = " + std::to_string(x),
                   "UPDATE UNDO_ACC SET bal = bal " + t + " " + std::to_string(amt) + " WHERE id = " + std::to_string(y),
                   "COMMIT"};
        } else {
          int x = row > 0 ? row : 1 + static_cast<int>(rng() % kAccounts);
          stmts = {"UPDATE UNDO_ACC SET bal = bal + 1 WHERE id = " + std::to_string(x)};
        }
        for (const std::string &sql : stmts) {
          ZcReply r;
          if (!run(&c, sql, &r)) {
            w->stop.store(true);
            return;
          }
          if (r.failed) {
            if (w->refused.fetch_add(1) < 5) fail("writer " + std::to_string(i) + ": " + sql + ": " + r.error);
            ZcReply rb;
            (void)run(&c, "ROLLBACK", &rb);
            break;
          }
        }
        w->done++;
        if (pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
      }
      zc_close(&c);
    });
  }
}

void stop_writers(Writers *w) {
  w->stop.store(true);
  for (auto &t : w->threads) t.join();
  w->threads.clear();
}

struct ReportStats {
  int reads = 0, failed = 0, lost = 0;
  double first_failure = -1;  // seconds after the first read
};

// A REPEATABLE READ transaction reading the table every 50 ms for seconds:
// each read must give the first read's rows.
ReportStats report(const Args &a, double seconds, bool print_failures) {
  ReportStats st;
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return st;
  expect_ok(&c, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  expect_ok(&c, "BEGIN");
  const std::string q = "SELECT id, bal FROM UNDO_ACC ORDER BY id";
  ZcReply first;
  if (!run(&c, q, &first) || first.failed || first.sets.empty() || first.sets[0].rows.size() != kAccounts) {
    fail("report: the first read failed: " + first.error);
    return st;
  }
  const std::string want = rows_text(first);
  const auto t0 = Clock::now();
  while (since(t0) < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZcReply r;
    if (!run(&c, q, &r)) break;
    st.reads++;
    bool bad = r.failed || rows_text(r) != want;
    if (!bad) continue;
    st.failed++;
    if (r.failed && r.error.find(kLost) != std::string::npos) st.lost++;
    if (st.first_failure < 0) st.first_failure = since(t0);
    if (print_failures && st.failed <= 3)
      fail("report read " + std::to_string(st.reads) + " after " + std::to_string(since(t0)) + " s: " +
           (r.failed ? r.error : "rows changed within the transaction: " + rows_text(r)));
  }
  expect_ok(&c, "COMMIT");
  zc_close(&c);
  return st;
}

long file_size(const std::string &p) {
  struct stat sb;
  return stat(p.c_str(), &sb) == 0 ? static_cast<long>(sb.st_size) : -1;
}

void runaway_reader(const Args &a) {
  const std::string undo_file = a.home + "/ZHOME/UNDO/UNDO1.DBF";
  const long size_before = file_size(undo_file);
  if (size_before <= 0) fail("no undo file " + undo_file);
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return;
  expect_ok(&c, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  expect_ok(&c, "BEGIN");
  const std::string q = "SELECT id, bal FROM UNDO_ACC ORDER BY id";
  ZcReply first;
  if (!run(&c, q, &first) || first.failed) {
    fail("runaway reader: the first read failed: " + first.error);
    return;
  }
  const std::string want = rows_text(first);
  Writers w;
  // Each writer pauses 3 ms after each update: at most about 2,000 units of
  // undo a second, so the units finished within one undo_delay_free (500 ms)
  // stay far below the 8,192 of the file. Undo still inside its delay may
  // not be freed for anyone; unpaced writers on a fast machine (18,000
  // updates a second without disk syncs) used the whole file within one
  // delay, and the spaces grew with the reader's snapshot not yet at stake.
  start_writers(a, &w, 6, 3, false, 0);
  const auto t0 = Clock::now();
  bool lost = false;
  int reads = 0;
  while (!lost && !w.stop.load() && since(t0) * 1000 < test_ms(150000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ZcReply r;
    if (!run(&c, q, &r)) break;
    reads++;
    if (r.failed) {
      if (r.error.find(kLost) != std::string::npos)
        lost = true;
      else
        fail("runaway reader: " + r.error);
      break;
    }
    if (rows_text(r) != want) {
      fail("runaway reader: rows changed within the transaction: " + rows_text(r));
      break;
    }
  }
  const double at = since(t0);
  const long before = w.done.load();
  // The writers go on after the reader lost its versions.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const long after = w.done.load();
  ZcReply rb;
  (void)run(&c, "ROLLBACK", &rb);
  zc_close(&c);
  stop_writers(&w);
  std::fprintf(stderr, "runaway reader: %d reads, 565 %s after %.1f s and %ld updates\n", reads,
               lost ? "came" : "did not come", at, before);
  expect(lost, "runaway reader: no 565 within the time limit (" + std::to_string(before) + " updates)");
  expect(w.refused.load() == 0, "runaway reader: writers were refused " + std::to_string(w.refused.load()) + " times");
  expect(after > before, "runaway reader: the writers did not go on after the reader's 565");
  const long size_after = file_size(undo_file);
  expect(size_after == size_before, "runaway reader: the undo file grew from " + std::to_string(size_before) + " to " +
                                        std::to_string(size_after) + " bytes");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "undo_snapshots", &a)) return 2;
  if (!restart_with_delay(a, env_int("ZP_UNDO_DELAY", 500))) return 1;
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(120000) / 1000.0)) return 1;
  expect_ok(&c, "DROP TABLE IF EXISTS UNDO_ACC");
  expect_ok(&c, "CREATE TABLE UNDO_ACC (id INT PRIMARY KEY, bal BIGINT)");
  for (int i = 1; i <= kAccounts; i++)
    expect_ok(&c, "INSERT INTO UNDO_ACC VALUES (" + std::to_string(i) + ", " + std::to_string(kStart) + ")");
  zc_close(&c);
  if (failures() > 0) return 1;

  if (const char *fig = std::getenv("ZP_UNDO_FIGURES")) {
    int n = 6, pace = 50, secs = 60;
    if (std::sscanf(fig, "%d,%d,%d", &n, &pace, &secs) < 3) {
      std::fprintf(stderr, "ZP_UNDO_FIGURES: writers,pace_ms,seconds\n");
      return 2;
    }
    Writers w;
    start_writers(a, &w, n, pace, n > 1, n > 1 ? 0 : 1);
    ReportStats st = report(a, secs, false);
    stop_writers(&w);
    std::printf("figures: %d writers, %d ms pace, %d s: %d reads, %d failed (%d with 565), first failure %s, %ld "
                "writer transactions\n",
                n, pace, secs, st.reads, st.failed, st.lost,
                st.first_failure < 0 ? "none" : (std::to_string(st.first_failure) + " s").c_str(), w.done.load());
    return 0;
  }

  // 1. The report under 6 writers.
  {
    Writers w;
    start_writers(a, &w, 6, 60, true, 0);
    const int secs = env_int("ZP_UNDO_REPORT_SECONDS", 10);
    ReportStats st = report(a, secs, true);
    stop_writers(&w);
    std::fprintf(stderr, "report: %d reads, %d failed (%d with 565), %ld transfers\n", st.reads, st.failed, st.lost,
                 w.done.load());
    expect(st.reads >= secs * 5, "report: only " + std::to_string(st.reads) + " reads");
    expect(st.failed == 0, "report: " + std::to_string(st.failed) + " of " + std::to_string(st.reads) + " reads failed");
    expect(w.done.load() >= 6 * secs, "report: the writers made only " + std::to_string(w.done.load()) + " transfers");
    expect(w.refused.load() == 0, "report: writers were refused");
    ZcConn v;
    ZcReply r;
    if (connect_retry(&v, a, 60) && run(&v, "SELECT id, bal FROM UNDO_ACC ORDER BY id", &r))
      expect(!r.failed && total_of(r) == kStart * kAccounts, "report: the total changed: " + rows_text(r));
    zc_close(&v);
  }
  if (failures() > 0) return 1;

  // 2. The runaway reader; last, as it uses up the undo file.
  runaway_reader(a);
  return failures() > 0 ? 1 : 0;
}
