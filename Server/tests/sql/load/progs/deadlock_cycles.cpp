// Sessions that lock rows in opposite orders end in one deadlock error,
// never a hang. Four cycles run at the same time, each on its own table:
// - two sessions with UPDATE (1 then 2, and 2 then 1);
// - two sessions with SELECT ... FOR UPDATE, which then change the rows;
// - a DELETE session against an UPDATE session;
// - three sessions, each locking its own row and then the next one's.
// In every cycle session i first locks row i + 1 in a transaction, then
// (200 ms apart, so the last one closes the cycle) the next session's row.
// The check:
// - exactly one session of each cycle gets the deadlock error (32), within
//   60 s on an unloaded machine (the check runs every few seconds and
//   reports waits older than a few more);
// - the error has rolled the victim's transaction back: the others go on
//   before the victim sends anything more, and each commits;
// - afterwards the table holds exactly the committed changes, in commit
//   order, and none of the victim's; the victim's session works on.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

// How a session locks a row: 'U' UPDATE, 'S' SELECT ... FOR UPDATE, 'D'
// DELETE.
struct Cycle {
  const char *table;
  std::string kinds;  // one per session
};

std::string lock_sql(char kind, const std::string &t, int session, int row) {
  const std::string id = std::to_string(row), v = std::to_string(session + 1);
  switch (kind) {
    case 'U': return "UPDATE " + t + " SET n = " + v + " WHERE id = " + id;
    case 'S': return "SELECT n FROM " + t + " WHERE id = " + id + " FOR UPDATE";
    default: return "DELETE FROM " + t + " WHERE id = " + id;
  }
}

struct Waiter {
  ZcReply r;
  bool net = true;
  std::atomic<bool> done{false};
};

void run_cycle(const Args &a, const Cycle &cy) {
  const int n = static_cast<int>(cy.kinds.size());
  const std::string t = cy.table, tag = std::string(cy.table) + ": ";
  std::vector<ZcConn> cs(n);
  ZcConn ctl;
  const int reply_s = test_ms(120000) / 1000;
  if (!connect_as(&ctl, a, 303, reply_s)) return;
  for (auto &c : cs)
    if (!connect_as(&c, a, 303, reply_s)) return;
  std::string rows;
  for (int i = 1; i <= n + 1; i++) rows += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
  expect_ok(&ctl, "CREATE TABLE " + t + " (id INT PRIMARY KEY, n INT)");
  expect_ok(&ctl, "INSERT INTO " + t + " VALUES " + rows);
  for (int i = 0; i < n; i++) {
    expect_ok(&cs[i], "BEGIN");
    expect_ok(&cs[i], lock_sql(cy.kinds[i], t, i, i + 1));
  }
  if (failures()) return;
  std::vector<std::unique_ptr<Waiter>> ws;
  std::vector<std::thread> ts;
  for (int i = 0; i < n; i++) {
    ws.push_back(std::make_unique<Waiter>());
    Waiter *w = ws.back().get();
    ZcConn *c = &cs[i];
    const std::string sql = lock_sql(cy.kinds[i], t, i, (i + 1) % n + 1);
    ts.emplace_back([w, c, sql] {
      w->net = run(c, sql, &w->r);
      w->done = true;
    });
    if (i + 1 < n) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(test_ms(60000));
  // Winners commit as they come: in a longer cycle one winner's row is
  // what the next one waits for.
  std::vector<int> state(n, 0);  // 0 waiting, 1 committed, 2 victim
  std::map<int, int> table;      // id -> n as the commits leave it
  for (int i = 1; i <= n + 1; i++) table[i] = 0;
  std::vector<int> victims;
  double first_s = -1;
  for (int left = n; left > 0;) {
    int i = 0;
    while (i < n && (state[i] != 0 || !ws[i]->done)) i++;
    if (i == n) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    left--;
    if (first_s < 0) first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ZcReply &r = ws[i]->r;
    const std::string who = tag + "session " + std::to_string(i + 1);
    if (!ws[i]->net) {
      state[i] = 2;
      fail(who + ": the connection failed");
      continue;
    }
    if (r.failed) {
      state[i] = 2;
      victims.push_back(i);
      expect(r.error.find("死锁") != std::string::npos, who + ": expected the deadlock error, got " + r.error);
      continue;
    }
    const int own = i + 1, next = (i + 1) % n + 1;
    if (cy.kinds[i] == 'S')
      expect_ok(&cs[i], "UPDATE " + t + " SET n = " + std::to_string(i + 1) + " WHERE id IN (" + std::to_string(own) +
                            ", " + std::to_string(next) + ")");
    expect_ok(&cs[i], "COMMIT");
    state[i] = 1;
    for (int id : {own, next})
      if (cy.kinds[i] == 'D') table.erase(id);
      else table[id] = i + 1;
  }
  bool hung = false;
  for (int i = 0; i < n; i++)
    if (state[i] == 0) hung = true;
  if (hung) {
    fail(tag + "sessions still wait " + std::to_string(test_ms(60000) / 1000) + " s after the cycle closed");
    for (auto &c : cs) ::shutdown(c.fd, SHUT_RDWR);
  }
  for (auto &th : ts) th.join();
  std::fprintf(stderr, "deadlock_cycles: %s: first answer after %.2f s, %zu victim(s)\n", cy.table, first_s,
               victims.size());
  if (hung) return;
  expect(victims.size() == 1, tag + "exactly one deadlock victim, got " + std::to_string(victims.size()));
  for (int v : victims) {
    expect_ok(&cs[v], "ROLLBACK");
    ZcReply r;
    if (run(&cs[v], "SELECT COUNT(*) FROM " + t, &r))
      expect(!r.failed, tag + "the victim's session answers after its ROLLBACK: " + r.error);
  }
  ZcReply r;
  if (!run(&ctl, "SELECT id, n FROM " + t + " ORDER BY id", &r)) return;
  if (r.failed || r.sets.empty()) return fail(tag + "reading the table: " + r.error);
  std::string got, want;
  for (const auto &row : r.sets[0].rows)
    got += " " + zc_value_text(r.sets[0].cols[0].type_id, row[0]) + "=" + zc_value_text(r.sets[0].cols[1].type_id, row[1]);
  for (const auto &[id, v] : table) want += " " + std::to_string(id) + "=" + std::to_string(v);
  expect(got == want, tag + "the table holds" + got + ", the committed changes leave" + want);
  for (auto &c : cs) zc_close(&c);
  zc_close(&ctl);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "deadlock_cycles", &a)) return 2;
  const Cycle cycles[] = {{"DL_UPD", "UU"}, {"DL_SEL", "SS"}, {"DL_DEL", "DU"}, {"DL_RING", "UUU"}};
  std::vector<std::thread> ts;
  for (const Cycle &cy : cycles) ts.emplace_back(run_cycle, std::cref(a), std::cref(cy));
  for (auto &t : ts) t.join();
  return failures() == 0 ? 0 : 1;
}
