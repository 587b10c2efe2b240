// Eight sessions draw 1,000 values each from one CACHE 20 sequence at the
// same time: the 8,000 values are distinct and, the sequence being fresh,
// exactly 1 to 8,000. CURRVAL is per session: each session's CURRVAL is its
// own last value, and a session that never drew one gets 1331. A session
// that drew a value and idles holds nothing that keeps ALTER SEQUENCE of
// another session waiting.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kSessions = 8;
constexpr int kDraws = 1000;

struct Drawn {
  std::vector<long long> values;
  std::string currval;
  std::string error;
};

void draw(const Args &a, Drawn *d) {
  ZcConn c;
  if (!connect_retry(&c, a, 60)) {
    d->error = "cannot connect";
    return;
  }
  for (int i = 0; i < kDraws; i++) {
    ZcReply r;
    if (!run(&c, "SELECT SQS_S.NEXTVAL FROM DUAL", &r) || r.failed || r.sets.empty() || r.sets[0].rows.size() != 1) {
      d->error = "NEXTVAL: " + r.error;
      break;
    }
    d->values.push_back(std::atoll(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]).c_str()));
  }
  d->currval = scalar(&c, "SELECT CURRVAL('SQS_S') FROM DUAL");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_sessions", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE SEQUENCE SQS_S CACHE 20");
  std::vector<Drawn> ds(kSessions);
  std::vector<std::thread> ts;
  for (Drawn &d : ds) ts.emplace_back(draw, std::cref(a), &d);
  for (auto &t : ts) t.join();
  std::set<long long> all;
  size_t n = 0;
  for (const Drawn &d : ds) {
    if (!d.error.empty()) fail(d.error);
    for (long long v : d.values) all.insert(v);
    n += d.values.size();
    if (!d.values.empty())
      expect(d.currval == std::to_string(d.values.back()),
             "CURRVAL " + d.currval + " is not the session's last value " + std::to_string(d.values.back()));
    // Within one session the values rise.
    expect(std::is_sorted(d.values.begin(), d.values.end()), "a session's values do not rise");
  }
  expect(n == kSessions * kDraws, "values drawn: " + std::to_string(n));
  expect(all.size() == n, std::to_string(n - all.size()) + " values were handed out twice");
  expect(!all.empty() && *all.begin() == 1 && *all.rbegin() == kSessions * kDraws,
         "values are not 1 to 8000: " + (all.empty() ? std::string("none") : std::to_string(*all.begin()) + " to " +
                                                                                 std::to_string(*all.rbegin())));
  // This session drew nothing: its CURRVAL is refused.
  expect_error(&c, "SELECT CURRVAL('SQS_S') FROM DUAL", "1331");

  ZcConn idle;
  if (!connect_retry(&idle, a, 60)) return 1;
  expect(scalar(&idle, "SELECT SQS_S.NEXTVAL FROM DUAL") == "8001", "the next value after the sessions is not 8001");
  std::atomic<bool> done{false};
  std::string alter_error;
  std::thread alter([&] {
    ZcReply r;
    if (!run(&c, "ALTER SEQUENCE SQS_S START WITH 20000", &r) || r.failed) alter_error = "ALTER SEQUENCE: " + r.error;
    done.store(true);
  });
  for (int i = 0; i < 400 && !done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  expect(done.load(), "ALTER SEQUENCE waits for a session that drew a value and idles");
  zc_close(&idle);
  alter.join();
  if (!alter_error.empty()) fail(alter_error);
  expect(scalar(&c, "SELECT SQS_S.NEXTVAL FROM DUAL") == "20000", "the next value after ALTER is not 20000");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
