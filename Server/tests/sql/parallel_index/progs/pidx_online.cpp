// An ONLINE parallel build over a delete that is rolled back (run by
// zsql_e2e after btbld.test, over its table pt of 1,100,000 rows; the
// directory's e2e_params sets idx_build_hold, so the build waits before it
// reads the table while <home>/IDX_BUILD.HOLD exists).
//
// While the build waits, con1 deletes the rows k <= 20000 and keeps its
// transaction open; the hold ends and the build's sources read the table
// with those deletes not yet visible; then con1 rolls back. The deleted
// rows were never gone: every row is found through the new index.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

void hold(const std::string &file, bool on) {
  if (on)
    std::ofstream(file) << "hold\n";
  else
    unlink(file.c_str());
}

// Waits until the build has created its log table (it then waits at the
// hold).
bool wait_log_table(ZcConn *c) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
  while (std::chrono::steady_clock::now() < end) {
    if (scalar(c, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ONLINELOG%'") == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the online build made no log table");
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pidx_online", &a)) return 2;
  const std::string hold_file = a.home + "/IDX_BUILD.HOLD";
  ZcConn c0, c1;
  if (!connect_retry(&c0, a, 60) || !connect_retry(&c1, a, 60)) return 1;
  expect(scalar(&c0, "SELECT COUNT(*) FROM pt") == "1100000", "pt of btbld.test does not hold its rows");
  hold(hold_file, true);
  std::string build_error;
  std::thread builder([&] {
    ZcConn b;
    if (!connect_retry(&b, a, 60)) return;
    ZcReply r;
    if (!run(&b, "CREATE INDEX pt_o ON pt (k) ONLINE PARALLEL 4, 4", &r)) build_error = r.error;
    zc_close(&b);
  });
  if (wait_log_table(&c0)) {
    expect_ok(&c1, "BEGIN");
    expect_ok(&c1, "DELETE FROM pt WHERE k <= 20000");
  }
  hold(hold_file, false);
  // The build reads the table now, then waits for con1 before its merge.
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(4000)));
  expect_ok(&c1, "ROLLBACK");
  builder.join();
  expect(build_error.empty(), "the online build failed: " + build_error);
  expect(scalar(&c0, "SELECT /*+ INDEX(pt pt_o) */ COUNT(*) FROM pt WHERE k <= 20000") == "20000",
         "rows whose delete was rolled back are missing from the index");
  expect(scalar(&c0, "SELECT /*+ INDEX(pt pt_o) */ COUNT(*) FROM pt WHERE k BETWEEN 1 AND 1100000") == "1100000",
         "the index does not count every row");
  expect(scalar(&c0, "SELECT /*+ INDEX(pt pt_o) */ COUNT(*) FROM pt WHERE k = 1") == "1", "row 1 is not found");
  expect_ok(&c0, "DROP INDEX pt.pt_o");
  zc_close(&c1);
  zc_close(&c0);
  return failures() == 0 ? 0 : 1;
}
