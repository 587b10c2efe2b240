// Long PL loops with no loop limit (max_loop_num 0):
// 1. 1,000,000 passes send the progress message 'M' "LOOP_NUM(1000000)";
// 2. while session A runs LOOP NULL; END LOOP, B's DROP SESSION of A ends
//    A's run within 2 s (times the build's slowdown factor);
// 3. four sessions summing 1..1,000,000 at once each get 500000500000.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

const char *kSum =
    "DECLARE s BIGINT := 0; BEGIN FOR i IN 1..1000000 LOOP s := s + i; END LOOP; :1 := s; END;";

std::string sum_of(ZcConn *c, ZcReply *r) {
  *r = ZcReply();
  if (!zc_query_params(c, kSum, {{zc_text_param("")}}, r)) return "<connection: " + c->last_error + ">";
  if (r->failed) return "<error: " + r->error + ">";
  if (r->outs.size() != 1 || !r->outs[0].has_value || r->outs[0].value.null) return "<none>";
  std::string s = r->outs[0].value.bytes;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

void progress_message(const prog::Args &a) {
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return fail("progress: no connection");
  ZcReply r;
  std::string got = sum_of(&c, &r);
  expect(got == "500000500000", "progress: the sum is " + got);
  bool seen = false;
  for (const std::string &m : r.messages) seen = seen || m.find("LOOP_NUM(1000000)") != std::string::npos;
  expect(seen, "progress: no message LOOP_NUM(1000000) among " + std::to_string(r.messages.size()) + " messages");
  zc_close(&c);
}

void drop_running_session(const prog::Args &a) {
  ZcConn runner, killer;
  if (!prog::connect_retry(&runner, a, 60) || !prog::connect_retry(&killer, a, 60))
    return fail("drop: no connection");
  ZcReply rr;
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::time_point returned_at;
  std::thread t([&] {
    zc_query(&runner, "DECLARE spin_mark_pl INT; BEGIN LOOP NULL; END LOOP; END;", &rr);
    returned_at = std::chrono::steady_clock::now();
    returned.store(true);
  });
  std::string id;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The pattern is built so that this query's own text does not match it.
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    id = prog::scalar(&killer, "SELECT SESSION_ID FROM SYS_THD_SESSION WHERE UPPER(SQL) LIKE '%SPIN' || '_MARK_PL%'");
    if (id == "?") id.clear();
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (id.empty()) {
    fail("drop: the running session was not found");
    zc_close(&runner);  // ends the loop through the lost connection
    t.join();
    return;
  }
  auto dropped_at = std::chrono::steady_clock::now();
  prog::ok(&killer, "DROP SESSION " + id);
  // Bounded wait (2 s, longer in the slower builds); the runner's
  // connection is shut if it does not return.
  auto limit = dropped_at + std::chrono::milliseconds(test_ms(2000));
  while (!returned && std::chrono::steady_clock::now() < limit + std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!returned) shutdown(runner.fd, SHUT_RDWR);
  t.join();
  expect(returned && returned_at <= limit, "drop: the run did not end within 2 s of DROP SESSION");
  zc_close(&runner);
  zc_close(&killer);
}

void four_at_once(const prog::Args &a) {
  std::vector<std::string> got(4);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&, i] {
      ZcConn c;
      if (!prog::connect_retry(&c, a, 60)) {
        got[i] = "<no connection>";
        return;
      }
      ZcReply r;
      got[i] = sum_of(&c, &r);
      zc_close(&c);
    });
  }
  for (auto &t : ts) t.join();
  for (int i = 0; i < 4; i++) expect(got[i] == "500000500000", "four sessions: session " + std::to_string(i) + " got " + got[i]);
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "pl_loops", &a)) return 2;
  progress_message(a);
  drop_running_session(a);
  four_at_once(a);
  return prog::failures() == 0 ? 0 : 1;
}
