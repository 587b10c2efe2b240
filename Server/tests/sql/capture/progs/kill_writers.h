// The writers of the capture kill tests: a session that commits one-row
// transactions on a captured table until the server goes away, keeping the
// keys whose COMMIT was acknowledged, in commit order.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"

namespace kill_writers {

struct Session {
  int s = 0;
  std::vector<int> acked;  // keys in commit order
  std::string error;
  std::atomic<bool> stop{false};  // ends the loop when no kill comes
};

// Session w's loop on table (keys w->s * 1000000 + i) until the server goes
// away or w->stop is set; started is set once it is connected or has failed
// to connect.
inline void work(const prog::Args &a, const std::string &table, Session *w, std::atomic<bool> *started) {
  ZcConn c;
  if (!zc_connect(&c, prog::login_of(a))) {
    w->error = "cannot connect: " + c.last_error;
    started->store(true);
    return;
  }
  started->store(true);
  ZcReply r;
  for (int i = 0; !w->stop.load(); i++) {
    const int key = w->s * 1000000 + i;
    if (!zc_query(&c, "BEGIN", &r) || r.failed) break;
    if (!zc_query(&c, "INSERT INTO " + table + " VALUES (" + std::to_string(key) + ", 'k')", &r)) break;
    if (r.failed) {
      w->error = "insert: " + r.error;
      break;
    }
    if (!zc_query(&c, "COMMIT", &r)) break;
    if (r.failed) {
      w->error = "commit: " + r.error;
      break;
    }
    w->acked.push_back(key);
  }
  zc_close(&c);
}

// The running server's id for the kill, the count of ends before it in
// *ends: the server's output may still be on its way, and a server that
// ended while the sessions ran (its end recorded after `ends_before`) is a
// failure. Without an id the sessions are stopped and joined, and -1 comes
// back.
inline pid_t pid_for_kill(const prog::Args &a, size_t ends_before, std::vector<Session> &ws,
                          std::vector<std::thread> &threads, size_t *ends) {
  pid_t pid = prog::wait_server_pid(a, test_ms(30000) / 1000.0);
  *ends = prog::exit_count(a);
  if (*ends != ends_before) {
    prog::fail("the server ended while the sessions ran: \"" + prog::wait_exit(a, ends_before + 1, 1) + "\"");
    pid = -1;
  } else if (pid <= 0) {
    prog::fail("no server process id in the server's output");
  }
  if (pid <= 0) {
    for (Session &w : ws) w.stop = true;
    for (auto &t : threads) t.join();
  }
  return pid;
}

}  // namespace kill_writers
