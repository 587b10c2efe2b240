// A generated file of 1,000,000 lines (100,000 in the sanitizer build)
// into (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2),
// d DATE) by zsql's \load (PARALLEL 4) and by its \import: the count, the
// sums of n and k and the number of distinct dates are those the generator
// computed, id 777,777 (77,777) is found through the key index, and an
// INSERT of an id the file holds is refused by the key.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"
#include "zsql_import.h"

using namespace prog;

namespace {

#ifdef ZP_SANITIZE
constexpr int kRows = 100000;
#else
constexpr int kRows = 1000000;
#endif

// Totals the generator gathers while it writes the rows. The amounts are summed as whole cents, so
// the expected figure carries no rounding of its own.
struct Expect {
  long long sum_k = 0;
  long long sum_cents = 0;
  int dates = 0;
};

// Days since 1970-01-01 to a civil date.
void civil(long long z, int *y, int *m, int *d) {
  // The shift counts days from 0000-03-01, so a leap day falls at the end of its year. Day 10957
  // becomes 730425: era 4, day 146037 of the era, year 399 of it, day 306 of that year, month
  // index 10 (March is 0), which gives 2000-01-01.
  z += 719468;
  // Division truncates towards zero; the adjustment makes a negative day round down to its era
  // instead.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
}

// Writes the lines and adds up the totals in the same pass. The stream is closed when the function
// returns, so the file is complete before a load opens it.
std::string generate(const std::string &path, Expect *e) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::set<long long> days;
  char line[128];
  for (int i = 1; i <= kRows; i++) {
    // Exceeds 32 bits from i = 2148 on, so the column has to hold real BIGINT values; the sum
    // stays near 5 * 10^17, within a long long.
    const long long k = static_cast<long long>(i) * 1000003LL - 7;
    const int cents = (i * 37) % 10000000;
    // Days repeat after 3650 rows, so both build sizes yield 3650 distinct dates, the last being
    // 2009-12-28.
    const long long day = 10957 + (i % 3650);  // from 2000-01-01
    int y, m, d;
    civil(day, &y, &m, &d);
    const int n = std::snprintf(line, sizeof line, "%d,%lld,s%d,%d.%02d,%04d-%02d-%02d\n", i, k, i, cents / 100,
                                cents % 100, y, m, d);
    f.write(line, n);
    e->sum_k += k;
    e->sum_cents += cents;
    days.insert(day);
  }
  e->dates = static_cast<int>(days.size());
  return path;
}

void check(ZcConn *c, const std::string &what, const Expect &e) {
  expect(scalar(c, "SELECT COUNT(*) FROM LM_T") == std::to_string(kRows), what + ": count");
  expect(scalar(c, "SELECT SUM(k) FROM LM_T") == std::to_string(e.sum_k), what + ": sum of k");
  const std::string n = scalar(c, "SELECT SUM(n) FROM LM_T");
  // Compared in cents with half a cent of tolerance, since the text goes through a double. An
  // empty reply parses as 0 and fails here.
  expect(std::fabs(std::strtod(n.c_str(), nullptr) * 100.0 - static_cast<double>(e.sum_cents)) < 0.5,
         what + ": sum of n, got " + n);
  expect(scalar(c, "SELECT COUNT(DISTINCT d) FROM LM_T") == std::to_string(e.dates), what + ": dates");
  // The key must lie within the rows generated, hence the smaller one for 100,000 rows.
  const int probe = kRows == 1000000 ? 777777 : 77777;
  const std::string sql = "SELECT s FROM LM_T WHERE id = " + std::to_string(probe);
  // The plan is checked first because a full scan would also return the right row.
  const std::string plan = plan_of(c, sql);
  expect(plan.find("BtIdxScan") != std::string::npos, what + ": the lookup goes through the key: " + plan);
  expect(scalar(c, sql) == "s" + std::to_string(probe), what + ": the row found through the key");
  expect_error(c, "INSERT INTO LM_T VALUES (5, 0, 'x', 0, DATE '2001-01-01')", "[E13001]");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "load_million", &a)) return 2;
  const std::string dir = a.root + "/load_million";
  (void)!system(("mkdir -p '" + dir + "'").c_str());
  Expect e;
  const std::string file = generate(dir + "/million.csv", &e);
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const char *create = "CREATE TABLE LM_T (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20), n NUMERIC(12,2), d DATE)";
  struct Run {
    const char *what;
    std::string cmd;
  };
  const Run runs[] = {
      {"\\load", "\\load LM_T FROM '" + file + "' SEP ',' PARALLEL 4"},
      {"\\import", "\\import LM_T FROM '" + file + "' SEP ','"},
      {"\\load CSV", "\\load LM_T FROM '" + file + "' CSV"},
  };
  // Each run creates and drops the table, so no count or key carries over from the one before; the
  // same file serves them all.
  for (const Run &r : runs) {
    ok(&c, create);
    ZcReply out;
    std::string err;
    if (!zsql_backslash(&c, r.cmd, nullptr, &out, &err)) {
      fail(std::string(r.what) + ": " + err);
      break;
    }
    expect(!out.failed, std::string(r.what) + ": " + out.error);
    // The summary is the last message; the empty test guards back().
    expect(!out.messages.empty() && out.messages.back() == std::to_string(kRows) + " rows received, 0 rejected",
           std::string(r.what) + ": " + (out.messages.empty() ? "" : out.messages.back()));
    check(&c, r.what, e);
    ok(&c, "DROP TABLE LM_T");
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
