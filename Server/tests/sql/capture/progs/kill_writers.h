// The writers of the capture kill tests: a session that commits one-row
// transactions on a captured table until the server goes away, keeping the
// keys whose COMMIT was acknowledged, in commit order.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace kill_writers {

struct Session {
  int s = 0;
  std::vector<int> acked;  // keys in commit order
  std::string error;
};

// Session w's loop on table (keys w->s * 1000000 + i); started is set once
// it is connected or has failed to connect.
inline void work(const prog::Args &a, const std::string &table, Session *w, std::atomic<bool> *started) {
  ZcConn c;
  if (!zc_connect(&c, prog::login_of(a))) {
    w->error = "cannot connect: " + c.last_error;
    started->store(true);
    return;
  }
  started->store(true);
  ZcReply r;
  for (int i = 0;; i++) {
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

}  // namespace kill_writers
