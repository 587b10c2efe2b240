// End-to-end: a parallel query stopped by its client, one that reads a
// transaction's own uncommitted rows, and one whose workers fail.
//
// 1. Session A inserts 1,000 rows into an empty table without committing:
//    A's parallel count sees them, B's does not, and after A's ROLLBACK A's
//    sees none.
// 2. A parallel DISTINCT over p (131,072 distinct values, made by the .test
//    file of this directory) is sent with the cancel byte '.' behind it, 30
//    times: each gives the 200 rows streamed before the reply writer looks
//    for input (or, when they take longer than the cancel's 100 ms grace,
//    the stop's error), and the next statement of the session answers at
//    once. The
//    shared hash memory is then as free as before, and the whole query
//    gives every row. (30 rounds rather than 100: each round starts and
//    cancels 12 workers, and 30 rounds already show a leak or a hang while
//    the directory stays within its time.)
// 3. An aggregate that skips NULLs records notice 964 in the workers that
//    aggregate: the parallel plan (EjCollector in its EXPLAIN) gives the
//    client the same warning as the serial plan, for a plain aggregate and
//    for a grouped one (whose notice passes a merging worker too), and a
//    query without NULLs gives none.
// 4. A long parallel count (each worker builds a long text per row: 30,000
//    bytes, more where that takes less than a second) gets the '.' a fifth
//    into its run: it fails well before it would have ended, and the
//    session goes on. The same for a hash join whose condition builds such
//    a text for every pair.
#include <sys/socket.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

const char *kDistinct = "SELECT DISTINCT a FROM p PARALLEL 4";

void own_rows(const Args &a) {
  ZcConn ca, cb;
  if (!open_session(&ca, a) || !open_session(&cb, a)) return;
  expect_ok(&ca, "CREATE TABLE pu (a BIGINT, b INT)");
  expect_ok(&ca, "BEGIN");
  for (int base = 0; base < 1000; base += 250) {
    std::string sql = "INSERT INTO pu VALUES ";
    for (int i = base; i < base + 250; i++) sql += (i > base ? ",(" : "(") + std::to_string(i) + ", 1)";
    expect_ok(&ca, sql);
  }
  const std::string q = "SELECT COUNT(*) FROM pu WHERE b = 1 PARALLEL 4";
  expect(scalar(&ca, q) == "1000", "the writer's parallel count does not see its own rows");
  expect(scalar(&cb, q) == "0", "another session's parallel count sees uncommitted rows");
  expect_ok(&ca, "ROLLBACK");
  expect(scalar(&ca, q) == "0", "the parallel count sees rolled-back rows");
  zc_close(&ca);
  zc_close(&cb);
}

bool has_warning(const ZcReply &r, const std::string &text) {
  for (const std::string &w : r.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

void null_notices(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  expect_ok(&c, "CREATE TABLE pn (a BIGINT, g INT, v INT)");
  expect_ok(&c, "INSERT INTO pn SELECT a, MOD(a, 50), CASE WHEN MOD(a, 7) = 0 THEN NULL ELSE b END FROM p");
  const std::string skipped = "统计函数忽略了部分空值";
  const struct {
    const char *sql;
    bool notice;
  } cases[] = {
      {"SELECT SUM(v), COUNT(v) FROM pn", true},
      {"SELECT g, SUM(v) FROM pn GROUP BY g", true},
      {"SELECT SUM(a) FROM pn", false},
  };
  for (const auto &k : cases) {
    for (const char *tail : {"", " PARALLEL 4"}) {
      const std::string sql = std::string(k.sql) + tail;
      if (*tail != 0) {
        ZcReply plan;
        if (ok(&c, "EXPLAIN " + sql, &plan)) {
          std::string text;
          for (const ZcResultSet &set : plan.sets)
            for (const auto &row : set.rows)
              for (const ZcValue &cell : row) text += cell.bytes + "\n";
          expect(text.find("EjCollector") != std::string::npos, sql + ": not a parallel plan");
        }
      }
      ZcReply r;
      if (!ok(&c, sql, &r)) continue;
      expect(has_warning(r, skipped) == k.notice,
             sql + (k.notice ? ": no warning that NULLs were skipped" : ": a warning that NULLs were skipped"));
    }
  }
  expect_ok(&c, "DROP TABLE pn");
  zc_close(&c);
}

void cancels(const Args &a, ZcConn *dba) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  const std::string free_before = scalar(dba, "SELECT FREE_SGA_MEM FROM SYS_MEM_STATUS WHERE NODEID = 1");
  for (int round = 0; round < 30 && failures() == 0; round++) {
    ZcReply r;
    std::string raw;
    const bool sent = zc_query_raw(&c, kDistinct, ".", &r, &raw);
    expect(sent, "round " + std::to_string(round) + ": no reply");
    if (!sent) return;
    const size_t rows = r.sets.empty() ? 0 : r.sets[0].rows.size();
    // The reply writer reads the '.' after the first 200 rows and ends the
    // stream there; when those rows take longer than the cancel's grace (a
    // slow build, a loaded machine), the receive thread stops the query
    // first, with the stop's error and at most those rows.
    const bool ended = r.error.empty() && rows == 200;
    const bool stopped = r.error.find("[E19001]") != std::string::npos && rows <= 200;
    expect(ended || stopped, "round " + std::to_string(round) + ": " + std::to_string(rows) +
                                 " rows before the cancel (" + r.error + ")");
    expect(scalar(&c, "SELECT 7") == "7", "round " + std::to_string(round) + ": the session does not answer");
  }
  // Workers that ended by themselves give their memory back just after
  // their last row: the free memory comes back to its level at once.
  std::string free_after;
  eventually([&] {
    free_after = scalar(dba, "SELECT FREE_SGA_MEM FROM SYS_MEM_STATUS WHERE NODEID = 1");
    return free_after == free_before;
  }, 2000);
  expect(free_after == free_before, "free shared memory " + free_before + " before the cancels, " + free_after + " after");
  ZcReply all;
  expect(ok(&c, kDistinct, &all), "the whole parallel DISTINCT failed: " + all.error);
  const size_t n = all.sets.empty() ? 0 : all.sets[0].rows.size();
  expect(n == 131072, "the whole parallel DISTINCT gives " + std::to_string(n) + " rows");
  zc_close(&c);
}

// A parallel statement whose workers each build a long text per row
// (long_sql(n) with a text of n bytes; at least a second of work) is
// stopped by the '.' behind it: the statement fails at once, the session
// answers, and the same count over a short text runs.
void stop_running(const Args &a, const std::function<std::string(long)> &long_sql, const char *kShort,
                  const char *short_count) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
  };
  // The whole count, for the measure of a prompt stop. Its text starts at
  // 30,000 bytes and grows until the count takes at least a second, so that
  // on a fast machine too a stop at once is told from one at the end by a
  // wide margin (texts are built by a few large copies: 30,000 bytes may
  // take a fifth of a second there).
  long len = 30000, full_ms = 0;
  std::string long_q;
  for (;;) {
    long_q = long_sql(len);
    auto t_full = Clock::now();
    expect(scalar(&c, long_q) == "0", "the long parallel count is wrong: " + long_q);
    full_ms = ms_since(t_full);
    if (full_ms >= 1000 || len >= 3000000 || failures() > 0) break;
    len = std::min(3000000L, len * std::min(10L, 1000 / std::max(full_ms, 1L) + 1));
  }
  ZcReply r;
  std::atomic<bool> done{false};
  bool sent = false;
  std::thread runner([&] {
    sent = zc_query(&c, long_q, &r);
    done = true;
  });
  // Well inside the workers' loops.
  std::this_thread::sleep_for(std::chrono::milliseconds(full_ms / 5));
  const auto t0 = Clock::now();
  expect(send(c.fd, ".", 1, MSG_NOSIGNAL) == 1, "the cancel byte was not sent");
  const bool ended = eventually([&] { return done.load(); }, 60000);
  const long ms = ms_since(t0);
  if (!ended) shutdown(c.fd, SHUT_RDWR);
  runner.join();
  expect(ended, "the parallel count still runs " + std::to_string(ms) + " ms after the cancel byte");
  if (!ended) return;
  expect(sent && r.failed, "the parallel count was not stopped by the cancel byte");
  // Stopped, not run to its end: well within the half of the whole count's
  // time that was left (the count takes a second or more).
  expect(ms < 100 + full_ms / 2, "the parallel count ended " + std::to_string(ms) + " ms after the cancel byte; " +
                                    "the whole count takes " + std::to_string(full_ms) + " ms");
  expect(scalar(&c, "SELECT 7") == "7", "the session does not answer after the stopped count");
  expect(scalar(&c, kShort) == short_count, "the parallel count after the stop is wrong");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "parallel_cancel", &a)) return 2;
  ZcConn dba;
  if (!connect_retry(&dba, a, 60)) return 1;
  own_rows(a);
  null_notices(a);
  cancels(a, &dba);
  stop_running(
      a,
      [](long n) { return "SELECT COUNT(*) FROM p WHERE LENGTH(RPAD(c, " + std::to_string(n) + ", c)) = 1 PARALLEL 4"; },
      "SELECT COUNT(*) FROM p WHERE LENGTH(RPAD(c, 10, c)) = 10 PARALLEL 4", "131072");
  // The same in the hash join's workers, which test the condition on every
  // pair of equal keys.
  stop_running(
      a,
      [](long n) {
        return "SELECT COUNT(*) FROM p x, p y WHERE x.a = y.a AND LENGTH(RPAD(x.c, " + std::to_string(n) +
               ", y.c)) = 1 PARALLEL 4";
      },
      "SELECT COUNT(*) FROM p x, p y WHERE x.a = y.a AND LENGTH(RPAD(x.c, 10, y.c)) = 10 PARALLEL 4", "131072");
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
