// A package whose types other units use is replaced while other sessions
// run those units: a standalone function with variables of the package's
// types, a package whose variable has one of them, and member calls from
// SQL and from a PL block. The replacements alternate between two layouts
// of the record type. Every call either answers the value its layout gives
// or is refused as unusable or by a lock wait, the replacing session only
// waits, and the server stays up (the sanitizer build checks that no call
// reads the freed package).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kCallers = 3, kMaxCalls = 3000, kReplaces = 4;

std::string spec(int k) {
  const std::string extra = k % 2 == 0 ? "" : ", c VARCHAR(8)";
  return "CREATE OR REPLACE PACKAGE ptr IS TYPE rec IS RECORD (a INT, b VARCHAR(10)" + extra +
         "); TYPE recs IS TABLE OF rec; FUNCTION mk(n INT) RETURN recs; FUNCTION total(t recs) RETURN INT; END;";
}

const char *kBody =
    "CREATE OR REPLACE PACKAGE BODY ptr IS "
    "FUNCTION mk(n INT) RETURN recs IS r recs := recs(); x rec; "
    "BEGIN FOR i IN 1 .. n LOOP x.a := i; x.b := 'v' || i; r.EXTEND; r(r.LAST) := x; END LOOP; RETURN r; END; "
    "FUNCTION total(t recs) RETURN INT IS s INT := 0; "
    "BEGIN FOR i IN 1 .. t.COUNT LOOP s := s + t(i).a; END LOOP; RETURN s; END; END;";

// Errors a call may meet while the package is being replaced: a unit or
// member closed since the statement was analysed, a package marked invalid
// by the replacement at that moment, or a lock wait that ran out (the
// replacement holds the package and waits for its dependants, which a call
// may hold while it waits for the package: the lock time ends that).
bool transient(const std::string &e) {
  for (const char *code : {"E30793", "E30794", "E8013", "E14011", "E30900", "E30897"})
    if (e.find(code) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pkg_type_replace", &a)) return 2;
  ZcConn admin;
  if (!connect_retry(&admin, a, 60)) return 1;
  expect_ok(&admin, spec(0));
  expect_ok(&admin, kBody);
  expect_ok(&admin,
            "CREATE OR REPLACE FUNCTION ptr_sum(n INT) RETURN INT IS t ptr.recs; x ptr.rec; "
            "BEGIN t := ptr.mk(n); x := t(t.LAST); RETURN ptr.total(t) + x.a; END;");
  expect_ok(&admin, "CREATE OR REPLACE PACKAGE ptq IS v ptr.recs; FUNCTION fill(n INT) RETURN INT; END;");
  expect_ok(&admin,
            "CREATE OR REPLACE PACKAGE BODY ptq IS FUNCTION fill(n INT) RETURN INT IS "
            "BEGIN v := ptr.mk(n); RETURN v.COUNT + v(1).a; END; END;");
  std::atomic<int> bad{0}, answered{0}, running{kCallers};
  std::atomic<bool> started{false}, pending{false}, done{false};
  std::mutex mu;
  std::condition_variable cv;
  auto wake = [&] {
    std::lock_guard<std::mutex> g(mu);
    cv.notify_all();
  };
  std::vector<std::thread> callers;
  // ptr_sum(4) = 1+2+3+4 + 4; ptq.fill(3) = 3 + 1; ptr.total(ptr.mk(2)) = 3
  // (SQL takes no value of a package type, so that one runs in PL).
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"SELECT ptr_sum(4)", "14"},
      {"SELECT ptq.fill(3)", "4"},
      {"BEGIN IF ptr.total(ptr.mk(2)) <> 3 THEN RAISE NO_DATA_FOUND; END IF; END;", ""},
      {"BEGIN IF ptr_sum(2) <> 5 OR ptq.fill(2) <> 3 THEN RAISE NO_DATA_FOUND; END IF; END;", ""},
  };
  for (int t = 0; t < kCallers; t++) {
    callers.emplace_back([&, t] {
      ZcConn c;
      if (!connect_retry(&c, a, 60)) {
        bad++;
        return;
      }
      for (int i = 0; i < kMaxCalls && !done; i++) {
        if (i == 1) started = true;
        // Callers step aside while a replacement is pending, so that it is
        // not starved of its lock (it then waits only for the calls under
        // way).
        {
          std::unique_lock<std::mutex> g(mu);
          cv.wait(g, [&] { return !pending || done; });
        }
        const auto &[sql, want] = calls[static_cast<size_t>(i + t) % calls.size()];
        ZcReply r;
        if (!run(&c, sql, &r)) {
          fail(sql + ": " + c.last_error);
          bad++;
          break;
        }
        if (r.failed) {
          if (!transient(r.error)) {
            fail(sql + ": " + r.error);
            bad++;
          }
          continue;
        }
        answered++;
        if (i == 0 || t == 0) wake();
        if (!want.empty()) {
          const std::string v = r.sets.empty() || r.sets.back().rows.empty()
                                    ? ""
                                    : zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
          if (v != want) {
            fail(sql + " gave " + v + ", not " + want);
            bad++;
          }
        }
      }
      zc_close(&c);
      running--;
      wake();
    });
  }
  // Replacements run while the callers do.
  auto wait_for = [&](auto cond) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::seconds(60), [&] { return cond() || running == 0; });
  };
  wait_for([&] { return started.load(); });
  int committed = 0;
  std::string refused;  // the replacements' own transient errors, for the report
  for (int k = 1; k <= kReplaces && running > 0; k++) {
    ZcReply r;
    pending = true;
    if (!run(&admin, spec(k), &r)) break;
    if (r.failed && !transient(r.error)) fail("replacing the specification: " + r.error);
    if (r.failed) refused += "\n  " + r.error;
    if (!r.failed) committed++;
    if (!run(&admin, kBody, &r)) break;
    if (r.failed && !transient(r.error)) fail("replacing the body: " + r.error);
    pending = false;
    wake();
    // Some calls between two replacements.
    const int seen = answered;
    wait_for([&] { return answered >= seen + 6; });
  }
  const int still_calling = running.load();  // 0: the callers ended before the replacements did
  pending = false;
  done = true;
  wake();
  for (auto &th : callers) th.join();
  expect(committed > 0, "no replacement committed (callers still calling: " + std::to_string(still_calling) + ")" +
                            refused);
  expect(answered > 0, "no call answered while the package was replaced");
  expect(bad == 0, "calls failed while the package was replaced");
  expect(scalar(&admin, "SELECT ptr_sum(4)") == "14", "the function does not answer after the load");
  expect(scalar(&admin, "SELECT ptq.fill(3)") == "4", "the dependent package does not answer after the load");
  zc_close(&admin);
  return failures() == 0 ? 0 : 1;
}
