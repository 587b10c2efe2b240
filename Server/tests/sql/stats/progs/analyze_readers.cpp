// One session runs ANALYZE 50 times on a skewed table while another plans
// and runs equality queries on the analysed column in a loop: every reload
// of the cached statistics happens under planners that read them, and no
// statement of either session may fail (the sanitizer build also checks
// that no planner reads freed statistics).
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kAnalyzeRuns = 50;

void plan_loop(const Args &a, std::atomic<bool> *stop, std::atomic<int> *plans) {
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return fail("reader: no connection");
  const char *queries[] = {"EXPLAIN SELECT id FROM SR_T WHERE k = 0", "SELECT COUNT(*) FROM SR_T WHERE k = 70",
                           "EXPLAIN SELECT id FROM SR_T WHERE k = 5000", "SELECT COUNT(*) FROM SR_T WHERE k > 1900"};
  for (int i = 0; !stop->load(); i++) {
    ZcReply r;
    if (!run(&c, queries[i % 4], &r)) return fail("reader: connection lost");
    if (r.failed) return fail(std::string("reader: ") + queries[i % 4] + ": " + r.error);
    (*plans)++;
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "analyze_readers", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303, test_ms(120000) / 1000)) return 1;
  expect_ok(&c, "CREATE TABLE SR_T (id INT PRIMARY KEY, k INT)");
  expect_ok(&c, "CREATE TABLE SR_D (n INT)");
  expect_ok(&c, "INSERT INTO SR_D VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
  expect_ok(&c,
            "INSERT INTO SR_T SELECT i, CASE WHEN MOD(i, 10) = 0 THEN i ELSE 0 END FROM (SELECT 1 + a.n + 10 * b.n "
            "+ 100 * c.n + 1000 * d.n AS i FROM SR_D a, SR_D b, SR_D c, SR_D d WHERE d.n < 2) q");
  expect_ok(&c, "CREATE INDEX SR_T_K ON SR_T (k)");
  expect_ok(&c, "ANALYZE TABLE SR_T COMPUTE STATISTICS");

  std::atomic<bool> stop{false};
  std::atomic<int> plans{0};
  std::thread reader(plan_loop, std::cref(a), &stop, &plans);
  for (int i = 0; i < kAnalyzeRuns && failures() == 0; i++) {
    ZcReply r;
    if (!run(&c, i % 2 ? "ANALYZE TABLE SR_T COMPUTE STATISTICS" : "ANALYZE TABLE SR_T COMPUTE STATISTICS FOR COLUMNS (k)",
             &r))
      break;
    expect(!r.failed, "ANALYZE run " + std::to_string(i) + ": " + r.error);
  }
  stop = true;
  reader.join();
  std::fprintf(stderr, "analyze_readers: %d statements planned beside %d ANALYZE runs\n", plans.load(), kAnalyzeRuns);
  expect(plans > 0, "the reader planned nothing");
  expect_ok(&c, "DROP TABLE SR_T");
  expect_ok(&c, "DROP TABLE SR_D");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
