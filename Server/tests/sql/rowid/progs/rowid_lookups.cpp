// Lookups by ROWID literals, which a record file cannot hold: every ROWID
// is read from the server first (SELECT ROWID ...) and then written into
// the statement as a literal, the way a client would use it.
//
// 1. t(k, c) with the rows 1, 2, 3: WHERE ROWID = <rowid of k = 1> gives 1
//    under a lone TidScan; ROWID IN (r3, r1, r3) gives 1 and 3, once each;
//    an OR of two equalities reads both rows.
// 2. Deletion: with the DELETE of k = 2 uncommitted in another session the
//    row is still found; once it is committed its ROWID gives no row.
// 3. FOR UPDATE through the ROWID scan locks the row: another session's
//    UPDATE of it waits until the lock holder commits, then applies; UPDATE
//    and DELETE by ROWID change their one row.
// 4. 100,000 rows: a ROWID lookup visits at most 3 blocks (BUFF_VISIT_NUM,
//    which leaves out the housekeeping threads), and the same row
//    looked up by c through a sequential scan visits at least 100 times as
//    many.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

std::string rowid_of(ZcConn *c, const std::string &table, int k) {
  return scalar(c, "SELECT ROWID FROM " + table + " WHERE k = " + std::to_string(k));
}

// The rows of a one-column result as text, in the order received.
std::vector<std::string> column(ZcConn *c, const std::string &sql) {
  ZcReply r;
  std::vector<std::string> out;
  if (!ok(c, sql, &r) || r.sets.empty()) return out;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) out.push_back(zc_value_text(s.cols[0].type_id, row[0]));
  return out;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
  return "[" + s + "]";
}

int64_t visits(ZcConn *c) {
  return std::atoll(scalar(c, "SELECT TARG_VALUE FROM SYS_MONITORS WHERE TARG_NAME = 'BUFF_VISIT_NUM'").c_str());
}

void lookups(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE t (k INT, c VARCHAR(20))")) return;
  ok(&c, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const std::string r1 = rowid_of(&c, "t", 1), r2 = rowid_of(&c, "t", 2), r3 = rowid_of(&c, "t", 3);
  expect(r1 != "?" && r2 != "?" && r3 != "?" && r1 != r2 && r2 != r3, "three distinct ROWIDs");

  const std::string eq1 = "SELECT k FROM t WHERE ROWID = '" + r1 + "'";
  const std::string plan = plan_of(&c, eq1);
  expect(plan.find("TidScan") != std::string::npos && plan.find("(table=T)") != std::string::npos &&
             plan.find('\n') == plan.rfind('\n') && plan.find("SeqScan") == std::string::npos,
         "a lone TidScan reads t: " + plan);
  expect(joined(column(&c, eq1)) == "[1]", "ROWID = r1 gives k = 1, got " + joined(column(&c, eq1)));

  const std::string in = "SELECT k FROM t WHERE ROWID IN ('" + r3 + "', '" + r1 + "', '" + r3 + "') ORDER BY k";
  expect(joined(column(&c, in)) == "[1,3]", "IN (r3, r1, r3) gives 1 and 3 once each, got " + joined(column(&c, in)));
  const std::string ors = "SELECT k FROM t WHERE ROWID = '" + r2 + "' OR ROWID = '" + r3 + "' ORDER BY k";
  expect(plan_of(&c, ors).find("TidScan") != std::string::npos, "an OR of ROWID equalities is a TidScan");
  expect(joined(column(&c, ors)) == "[2,3]", "r2 OR r3, got " + joined(column(&c, ors)));
  // The whole condition still filters the rows read.
  const std::string both = "SELECT k FROM t WHERE ROWID = '" + r1 + "' AND c = 'b'";
  expect(column(&c, both).empty(), "ROWID = r1 AND c = 'b' gives nothing");

  // 2. A deletion another session has not committed does not hide the row.
  ZcConn d;
  if (!open_session(&d, a)) return;
  const std::string eq2 = "SELECT k FROM t WHERE ROWID = '" + r2 + "'";
  ok(&d, "BEGIN");
  ok(&d, "DELETE FROM t WHERE k = 2");
  expect(joined(column(&c, eq2)) == "[2]", "uncommitted deletion: still k = 2, got " + joined(column(&c, eq2)));
  ok(&d, "COMMIT");
  expect(column(&c, eq2).empty(), "committed deletion: no row, got " + joined(column(&c, eq2)));

  // 3. FOR UPDATE locks the row read by ROWID.
  const std::string lock1 = "SELECT k FROM t WHERE ROWID = '" + r1 + "' FOR UPDATE";
  expect(plan_of(&c, lock1).find("TidScan") != std::string::npos, "FOR UPDATE keeps the TidScan");
  ok(&c, "BEGIN");
  expect(joined(column(&c, lock1)) == "[1]", "FOR UPDATE reads k = 1");
  std::atomic<bool> done{false};
  ZcReply ur;
  bool sent = true;
  std::thread upd([&] {
    sent = run(&d, "UPDATE t SET c = 'z' WHERE k = 1", &ur);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const bool waited = !done;
  expect(waited, "the UPDATE waits for the row lock of FOR UPDATE");
  ok(&c, "COMMIT");
  const bool finished = eventually([&] { return done.load(); }, test_ms(30000));
  expect(finished, "the UPDATE completes after the commit");
  if (!finished) ::shutdown(d.fd, SHUT_RDWR);
  upd.join();
  if (finished) {
    expect(sent && !ur.failed, "the UPDATE succeeds: " + ur.error);
    expect(scalar(&c, "SELECT c FROM t WHERE ROWID = '" + r1 + "'") == "z", "the update is seen through the ROWID");
  }
  zc_close(&d);

  // UPDATE and DELETE find their row by ROWID too.
  const std::string by3 = " WHERE ROWID = '" + r3 + "'";
  expect(plan_of(&c, "UPDATE t SET c = 'y'" + by3).find("TidScan") != std::string::npos, "UPDATE by ROWID: TidScan");
  ZcReply r;
  if (ok(&c, "UPDATE t SET c = 'y'" + by3, &r))
    expect(r.counts.size() == 1 && r.counts[0] == 1, "UPDATE by ROWID changes one row");
  expect(scalar(&c, "SELECT c FROM t WHERE k = 3") == "y", "the row by ROWID is updated");
  if (ok(&c, "DELETE FROM t" + by3, &r)) expect(r.counts.size() == 1 && r.counts[0] == 1, "DELETE by ROWID: one row");
  const std::string left = joined(column(&c, "SELECT k FROM t ORDER BY k"));
  expect(left == "[1]", "only k = 1 is left, got " + left);
  ok(&c, "DROP TABLE t");
  zc_close(&c);
}

void block_visits(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE rv_big (k INT, c VARCHAR(20))")) return;
  ok(&c, "INSERT INTO rv_big VALUES (1, 'c1')");
  // Doubling up to 8192 rows, then copies of those in steps of 8192 (one
  // statement may change at most 10,000 rows).
  auto copy = [&](int n, const std::string &more) {
    const std::string k = "k + " + std::to_string(n);
    ok(&c, "INSERT INTO rv_big SELECT " + k + ", 'c' || CAST(" + k + " AS VARCHAR(20)) FROM rv_big WHERE " + k +
               " <= 100000" + more);
  };
  for (int n = 1; n < 8192; n *= 2) copy(n, "");
  for (int n = 8192; n < 100000; n += 8192) copy(n, " AND k <= 8192");
  expect(scalar(&c, "SELECT COUNT(*) FROM rv_big") == "100000", "100,000 rows");
  const std::string r = rowid_of(&c, "rv_big", 54321);
  const std::string by_rowid = "SELECT c FROM rv_big WHERE ROWID = '" + r + "'";
  const std::string by_c = "SELECT c FROM rv_big WHERE c = 'c54321'";
  expect(plan_of(&c, by_rowid).find("TidScan") != std::string::npos, "the lookup is a TidScan");
  expect(plan_of(&c, by_c).find("SeqScan") != std::string::npos, "the lookup by c is a SeqScan");
  // The counter leaves out the housekeeping threads: one window measures
  // the lookup.
  int64_t before = visits(&c);
  expect(scalar(&c, by_rowid) == "c54321", "the ROWID lookup finds its row");
  const int64_t best = visits(&c) - before;
  before = visits(&c);
  expect(scalar(&c, by_c) == "c54321", "the lookup by c finds the row");
  const int64_t scan = visits(&c) - before;
  std::fprintf(stderr, "rowid_lookups: ROWID lookup %lld blocks, scan %lld blocks\n", static_cast<long long>(best),
               static_cast<long long>(scan));
  expect(best >= 0 && best <= 3, "a ROWID lookup visits at most 3 blocks, got " + std::to_string(best));
  expect(scan >= 100 * (best > 0 ? best : 1), "the scan visits at least 100 times as many blocks, got " +
                                                   std::to_string(scan) + " against " + std::to_string(best));
  ok(&c, "DROP TABLE rv_big");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "rowid_lookups", &a)) return 2;
  lookups(a);
  block_visits(a);
  return failures() == 0 ? 0 : 1;
}
