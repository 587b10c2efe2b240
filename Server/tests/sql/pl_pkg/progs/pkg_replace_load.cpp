// Package code replaced while other sessions call it: three sessions call
// pk.next() (in SQL and from a PL block) while a fourth replaces the body
// again and again. Every call returns a positive value of the body it ran
// (each body starts its sessions' state anew, so a value is small), no call
// fails, and a replacement either commits or waits out its lock time
// (E30874 style refusals are allowed only for the replacing session); the
// server stays up throughout.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kCallers = 3, kCalls = 200, kReplaces = 25;

std::string body(int k) {
  return "CREATE OR REPLACE PACKAGE BODY pk IS FUNCTION next RETURN INT IS BEGIN x := x + " + std::to_string(k % 3 + 1) +
         "; RETURN x; END; END;";
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pkg_replace_load", &a)) return 2;
  ZcConn admin;
  if (!connect_retry(&admin, a, 60)) return 1;
  expect_ok(&admin, "CREATE OR REPLACE PACKAGE pk IS x INT := 0; FUNCTION next RETURN INT; END;");
  expect_ok(&admin, body(0));
  std::atomic<int> bad{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; t++) {
    callers.emplace_back([&, t] {
      ZcConn c;
      if (!connect_retry(&c, a, 60)) {
        bad++;
        return;
      }
      for (int i = 0; i < kCalls; i++) {
        ZcReply r;
        const std::string sql = (i + t) % 2 == 0 ? "SELECT pk.next()" : "BEGIN IF pk.next() < 1 THEN RAISE NO_DATA_FOUND; END IF; END;";
        if (!run(&c, sql, &r) || r.failed) {
          fail(sql + ": " + (r.failed ? r.error : c.last_error));
          bad++;
          break;
        }
        if (!r.sets.empty()) {
          const std::string v = zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
          if (v.empty() || v[0] == '-' || v == "0") {
            fail("pk.next() gave " + v);
            bad++;
          }
        }
      }
      zc_close(&c);
    });
  }
  int committed = 0;
  for (int k = 1; k <= kReplaces && !done; k++) {
    ZcReply r;
    if (!run(&admin, body(k), &r)) break;
    if (!r.failed) committed++;
  }
  for (auto &th : callers) th.join();
  expect(committed > 0, "no replacement committed");
  expect(bad == 0, "calls failed while the body was replaced");
  expect(scalar(&admin, "SELECT 1") == "1", "the server does not answer after the load");
  zc_close(&admin);
  return failures() == 0 ? 0 : 1;
}
