// The memory a request takes is given back when it ends: one session sends
// the same statement with a large string literal many times, and the
// server's resident size (VmRSS of /proc/<pid>/status) may grow only by a
// bound far below what keeping the request's buffers would cost.
//
// Cases (each on a fresh session):
// - `SELECT COUNT(*) FROM reqmem_t WHERE s = '<1 MiB literal>'`, 150 times,
//   one row each time;
// - a 1 MiB statement the parser refuses, 100 times: each gets an error and
//   the session stays usable.
// A server that kept about one request buffer per request grew by some
// 200 MiB here; the bound is 48 MiB over the size after the first 10
// requests (the warm-up fills the caches and free lists that are meant to
// stay). In the sanitizer build freed blocks wait in the allocator's
// quarantine (256 MiB by default) before they are reused, so the bound is
// that much higher there.
//
// With ZP_REQMEM_SIZES (literal sizes in KiB, comma-separated) and
// ZP_REQMEM_COUNT the program prints the resident size after 10, 300 and
// COUNT requests of each size, and of the failing statement, instead of
// checking the bound.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

#if defined(ZP_SANITIZE)
constexpr long kBoundKiB = (48 + 256) * 1024;
#else
constexpr long kBoundKiB = 48 * 1024;
#endif

// The server's resident size in KiB, -1 when it cannot be read.
long rss_kib(pid_t pid) {
  std::string s = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t p = s.find("VmRSS:");
  if (p == std::string::npos) return -1;
  return std::atol(s.c_str() + p + 6);
}

struct Case {
  const char *name;
  size_t literal;  // bytes of the string literal
  bool bad;        // the statement fails in the parser
};

std::string statement(const Case &c) {
  std::string lit(c.literal, 'x');
  // Vary the text so no layer can answer from a copy of the previous one.
  for (size_t i = 0; i < lit.size(); i += 4096) lit[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::string sql = "SELECT COUNT(*) FROM reqmem_t WHERE s = '" + lit + "'";
  if (c.bad) sql += " ) ) FROM";
  return sql;
}

// Sends the case's statement `n` times on one session; the resident size
// after each count listed in `marks` goes to `rss`. False when the session
// broke or a reply was wrong.
bool run_case(const Args &a, pid_t pid, const Case &c, int n, const std::vector<int> &marks,
              std::vector<long> *rss) {
  ZcConn conn;
  if (!connect_retry(&conn, a, 60)) return false;
  std::string sql = statement(c);
  bool ok = true;
  size_t m = 0;
  for (int i = 1; i <= n && ok; ++i) {
    ZcReply r;
    if (!run(&conn, sql, &r)) {
      ok = false;
      break;
    }
    if (c.bad) {
      if (!r.failed) {
        fail(std::string(c.name) + ": the malformed statement succeeded");
        ok = false;
      }
    } else if (r.failed || r.sets.size() != 1 || r.sets[0].rows.size() != 1) {
      fail(std::string(c.name) + ": request " + std::to_string(i) + " failed: " + r.error);
      ok = false;
    }
    while (m < marks.size() && marks[m] == i) {
      rss->push_back(rss_kib(pid));
      m++;
    }
  }
  if (ok) {
    // The session is still in step after the last request.
    ZcReply r;
    if (run(&conn, "SELECT COUNT(*) FROM reqmem_t", &r) && (r.failed || r.sets.empty()))
      fail(std::string(c.name) + ": the session is unusable afterwards: " + r.error);
  }
  zc_close(&conn);
  return ok;
}

std::vector<size_t> sizes_from_env() {
  std::vector<size_t> out;
  const char *e = std::getenv("ZP_REQMEM_SIZES");
  if (!e) return out;
  std::string s = e;
  size_t p = 0;
  while (p < s.size()) {
    size_t q = s.find(',', p);
    if (q == std::string::npos) q = s.size();
    out.push_back(std::strtoul(s.substr(p, q - p).c_str(), nullptr, 10) * 1024);
    p = q + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "request_memory", &a)) return 2;
  pid_t pid = server_pid(a);
  if (pid <= 0 || rss_kib(pid) < 0) {
    fail("cannot find the server's resident size");
    return 1;
  }
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE TABLE reqmem_t (s VARCHAR(100))");
    expect_ok(&c, "INSERT INTO reqmem_t VALUES ('a'), ('b'), ('c')");
    zc_close(&c);
  }

  std::vector<size_t> sizes = sizes_from_env();
  if (!sizes.empty()) {
    int n = std::getenv("ZP_REQMEM_COUNT") ? std::atoi(std::getenv("ZP_REQMEM_COUNT")) : 1000;
    std::vector<Case> cases;
    for (size_t s : sizes) cases.push_back({"select", s, false});
    cases.push_back({"parse error", sizes.back(), true});
    for (const Case &c : cases) {
      std::vector<long> rss;
      long before = rss_kib(pid);
      std::vector<int> marks = {10, 300, n};
      std::sort(marks.begin(), marks.end());
      marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
      while (!marks.empty() && marks.back() > n) marks.pop_back();
      run_case(a, pid, c, n, marks, &rss);
      std::printf("%-12s %6zu KiB: start %ld", c.name, c.literal / 1024, before / 1024);
      for (long r : rss) std::printf("  %ld", r / 1024);
      std::printf(" MiB (after 10, 300, %d)\n", n);
    }
    return failures() ? 1 : 0;
  }

  const Case cases[] = {
      {"1 MiB literal", 1 << 20, false},
      {"1 MiB parse error", 1 << 20, true},
  };
  const int counts[] = {150, 100};
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    std::vector<long> rss;
    int n = counts[k];
    if (!run_case(a, pid, cases[k], n, {10, n}, &rss) || rss.size() != 2) continue;
    long grown = rss[1] - rss[0];
    if (grown > kBoundKiB)
      fail(std::string(cases[k].name) + ": the server grew by " + std::to_string(grown / 1024) +
           " MiB from request 10 to request " + std::to_string(n) + " (bound " +
           std::to_string(kBoundKiB / 1024) + " MiB)");
  }
  return failures() ? 1 : 0;
}
