// SIGKILL while an uncommitted batch of an index-organised table is being
// written or rolled back (run by zsql_e2e, which starts the server again on
// the same home after each kill).
//
// The table holds 4,000 committed rows with the even keys 2..8,000 and
// 900-byte values, so its leaves are full. Each cycle opens a transaction
// that inserts 1,500 odd keys with 900-byte values into a random stretch
// of the table (a page splits every few rows) and 200 keys past its end,
// then shortens 200 values and deletes 200 rows. In every third cycle the
// session then ends without COMMIT and the server is killed 0-300 ms
// later, while it rolls the batch back or before it starts; in the others
// the server is killed while the INSERT of the odd keys still runs: a kill
// just after a page split's redo reached the disk must find there the undo
// item of the row the split placed, too. The rows a batch leaves behind as
// deleted ones make the table outgrow its let within a few cycles, so lets
// split during batches as well, and kills land inside those splits.
// After the restart the table must hold the committed rows exactly: no
// odd key, no key past the end, no shortened value, no deleted row
// missing, through a scan and through key ranges.
//
// 30 cycles (9 in the sanitizer build, whose server is several times
// slower); ZP_KILL_CYCLES sets another number and ZP_KILL_SEED another seed
// for the stretches and the pauses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kRows = 4000;  // committed keys 2, 4, .., 2 * kRows
constexpr int kOdd = 1500;   // odd keys a batch inserts
constexpr int kPast = 200;   // keys past the end a batch inserts
constexpr int kLen = 900;    // bytes of every value but the shortened ones
constexpr int kChange = 200; // values a batch shortens, and rows it deletes

// 1 + a + 10b + 100c + 1000d + 10000e over the digit table: 1 .. 100,000.
const std::string kSeq =
    "(SELECT 1 + a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 10000 * e.n AS i "
    "FROM irk_d a, irk_d b, irk_d c, irk_d d, irk_d e) q";

std::string pad() {
  std::string s;
  while (s.size() < kLen) s += "abcdefghij";
  return s;
}

// A value of kLen bytes beginning with head (an SQL text expression).
std::string value_of(const std::string &head) {
  return "SUBSTR(" + head + " || '-' || '" + pad() + "', 1, " + std::to_string(kLen) + ")";
}

int64_t num(const ZcResultSet &s, size_t row, size_t col) {
  return std::strtoll(zc_value_text(s.cols[col].type_id, s.rows[row][col]).c_str(), nullptr, 10);
}

// Kills the server once it has printed its process id.
bool kill_server(const Args &a, const std::string &what) {
  const pid_t pid = wait_server_pid(a, test_ms(60000) / 1000.0);
  if (pid <= 0) {
    fail(what + ": no server process id in the server's output");
    return false;
  }
  return kill_and_wait(a, pid, what);
}

// The uncommitted batch's statements; the first is the INSERT of the odd
// keys 2 * lo + 3 .. 2 * (lo + kOdd) + 1. The even keys it shortens and
// deletes are two stretches of kChange keys elsewhere.
std::vector<std::string> batch(int lo) {
  const int ulo = 2 * ((lo + kOdd / 2) % (kRows - 2 * kChange)) + 2;
  const int dlo = ulo + 2 * kChange;
  auto evens = [](int from) {
    return " WHERE MOD(k, 2) = 0 AND k BETWEEN " + std::to_string(from) + " AND " +
           std::to_string(from + 2 * kChange - 1);
  };
  return {
      "INSERT INTO irk_t SELECT 2 * i + 1, " + value_of("'uncommitted'") + " FROM " + kSeq + " WHERE i > " +
          std::to_string(lo) + " AND i <= " + std::to_string(lo + kOdd),
      "INSERT INTO irk_t SELECT 2 * " + std::to_string(kRows) + " + i, 'past the end' FROM " + kSeq +
          " WHERE i <= " + std::to_string(kPast),
      "UPDATE irk_t SET v = 'changed'" + evens(ulo),
      "DELETE FROM irk_t" + evens(dlo),
  };
}

// The committed rows exactly, after the restart; what differs is reported
// with the cycle's tag.
bool verify(const Args &a, const std::string &tag, int lo) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return false;
  bool good = true;
  ZcReply r;
  const std::string q =
      "SELECT COUNT(*), SUM(k), SUM(LENGTH(v)), SUM(CASE WHEN MOD(k, 2) = 1 OR k > " + std::to_string(2 * kRows) +
      " THEN 1 ELSE 0 END), SUM(CASE WHEN v = 'changed' THEN 1 ELSE 0 END) FROM irk_t";
  if (!ok(&c, q, &r) || r.sets.empty() || r.sets[0].rows.size() != 1) {
    zc_close(&c);
    return false;
  }
  const int64_t want_sum = static_cast<int64_t>(kRows) * (kRows + 1);
  const int64_t got[5] = {num(r.sets[0], 0, 0), num(r.sets[0], 0, 1), num(r.sets[0], 0, 2), num(r.sets[0], 0, 3),
                          num(r.sets[0], 0, 4)};
  const int64_t want[5] = {kRows, want_sum, static_cast<int64_t>(kLen) * kRows, 0, 0};
  const char *what[5] = {"rows", "sum of keys", "sum of value lengths", "uncommitted keys", "changed values"};
  for (int i = 0; i < 5; i++)
    if (got[i] != want[i]) {
      fail(tag + ": " + what[i] + " " + std::to_string(got[i]) + ", want " + std::to_string(want[i]));
      good = false;
    }
  if (got[3] != 0 && ok(&c,
                        "SELECT k, v FROM irk_t WHERE MOD(k, 2) = 1 OR k > " + std::to_string(2 * kRows) +
                            " ORDER BY k",
                        &r) &&
      !r.sets.empty()) {
    std::string keys;
    for (size_t i = 0; i < r.sets[0].rows.size() && i < 10; i++)
      keys += " " + zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[i][0]) + "='" +
              zc_value_text(r.sets[0].cols[1].type_id, r.sets[0].rows[i][1]).substr(0, 16) + "'";
    fail(tag + ": uncommitted rows found:" + keys);
  }
  // Through the key: the stretch the batch filled, and past the end.
  const std::string range = "SELECT COUNT(*) FROM irk_t WHERE k BETWEEN " + std::to_string(2 * lo) + " AND " +
                            std::to_string(2 * (lo + kOdd));
  if (ok(&c, range, &r) && !r.sets.empty() && num(r.sets[0], 0, 0) != kOdd + 1) {
    fail(tag + ": " + range + " gives " + std::to_string(num(r.sets[0], 0, 0)) + ", want " +
         std::to_string(kOdd + 1));
    good = false;
  }
  const std::string past = "SELECT COUNT(*) FROM irk_t WHERE k > " + std::to_string(2 * kRows);
  if (ok(&c, past, &r) && !r.sets.empty() && num(r.sets[0], 0, 0) != 0) {
    fail(tag + ": " + past + " gives " + std::to_string(num(r.sets[0], 0, 0)));
    good = false;
  }
  zc_close(&c);
  return good && failures() == 0;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "iot_rollback_kill", &a)) return 2;
  int cycles = test_slowdown() > 1 ? 9 : 30;
  if (const char *e = std::getenv("ZP_KILL_CYCLES")) cycles = std::max(1, std::atoi(e));
  unsigned seed = 20261230;
  if (const char *e = std::getenv("ZP_KILL_SEED")) seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
  std::mt19937 rng(seed);
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE irk_d (n INT)");
    expect_ok(&c, "INSERT INTO irk_d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    expect_ok(&c, "CREATE TABLE irk_t (k INT PRIMARY KEY, v VARCHAR(" + std::to_string(kLen) +
                      ")) ORGANIZATION INDEX");
    const std::string val = value_of("CAST(2 * i AS VARCHAR(10))");
    for (int part = 0; part < 2; part++)
      expect_ok(&c, "INSERT INTO irk_t SELECT 2 * i, " + val + " FROM " + kSeq + " WHERE i <= " +
                        std::to_string(kRows) + " AND MOD(i, 2) = " + std::to_string(part));
    zc_close(&c);
  }
  if (failures()) return 1;
  int insert_ms = 200;  // the INSERT of the odd keys, as last measured
  for (int cycle = 0; cycle < cycles && failures() == 0; cycle++) {
    const bool mid_insert = cycle % 3 != 0;
    const int lo = 1 + static_cast<int>(rng() % (kRows - kOdd - 1));
    const std::string tag = "cycle " + std::to_string(cycle) + (mid_insert ? " (kill during the INSERT)" : "") +
                            ", odd keys from " + std::to_string(2 * lo + 1);
    ZcConn c;
    if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) break;
    const std::vector<std::string> stmts = batch(lo);
    if (!ok(&c, "BEGIN")) break;
    if (mid_insert) {
      std::thread t([&] {
        ZcReply r;
        zc_query(&c, stmts[0], &r);  // broken by the kill, or done before it
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % std::max(insert_ms, 20)));
      const bool killed = kill_server(a, tag);
      t.join();
      zc_close(&c);
      if (!killed) break;
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      if (!ok(&c, stmts[0])) break;
      insert_ms = static_cast<int>(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      for (size_t i = 1; i < stmts.size(); i++)
        if (!ok(&c, stmts[i])) break;
      if (failures()) break;
      zc_close(&c);  // the session ends without COMMIT
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
      if (!kill_server(a, tag)) break;
    }
    if (!verify(a, tag, lo)) break;
  }
  if (failures() == 0) {
    ZcConn c;
    if (connect_retry(&c, a, test_ms(180000) / 1000.0)) {
      expect_ok(&c, "DROP TABLE irk_t");
      expect_ok(&c, "DROP TABLE irk_d");
      zc_close(&c);
    }
  }
  std::printf("iot_rollback_kill: %d cycles, the odd-key INSERT took %d ms last\n", cycles, insert_ms);
  return failures() ? 1 : 0;
}
