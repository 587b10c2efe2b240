// Sessions draw NEXTVAL once per row of SYS_SEQUENCES, the table whose rows
// the draws write, all at the same time, while another session alters the
// sequence they draw from and a third creates and drops a sequence, whose
// row comes and goes under their scans, and a fourth draws from that one.
// Every reply comes within a short limit (a statement waiting on its own
// scan, or on another's, fails the test instead of hanging the suite); the
// values of the altered sequence are never handed out twice and rise
// within each statement; a draw from the dropped sequence gives values or
// reports that there is no such sequence, nothing else.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr int kDrawers = 4;
constexpr int kRounds = 40;

// A session whose replies must come within the test's short limit.
bool quick_session(ZcConn *c, const Args &a) { return connect_as(c, a, 303, test_ms(30000) / 1000); }

struct Drawer {
  std::vector<long long> values;
  std::string error;
};

void draw(const Args &a, Drawer *d) {
  ZcConn c;
  if (!quick_session(&c, a)) {
    d->error = "cannot connect";
    return;
  }
  for (int i = 0; i < kRounds && d->error.empty(); i++) {
    ZcReply r;
    if (!zc_query(&c, "SELECT SQSYS_S.NEXTVAL FROM SYS_SEQUENCES", &r)) {
      d->error = "no reply in time: " + c.last_error;
      break;
    }
    if (r.failed || r.sets.empty() || r.sets[0].rows.empty()) {
      d->error = "NEXTVAL over SYS_SEQUENCES: " + r.error;
      break;
    }
    long long last = 0;
    for (const auto &row : r.sets[0].rows) {
      long long v = std::atoll(zc_value_text(r.sets[0].cols[0].type_id, row[0]).c_str());
      if (v <= last) d->error = "the values of one statement do not rise";
      last = v;
      d->values.push_back(v);
    }
  }
  zc_close(&c);
}

// Runs sql until stop, counting the replies; an error whose text holds
// none of allowed (all errors when allowed is empty) ends it as a failure.
void repeat(const Args &a, const std::vector<std::string> &sqls, const std::vector<std::string> &allowed,
            std::atomic<bool> *stop, std::string *error) {
  ZcConn c;
  if (!quick_session(&c, a)) {
    *error = "cannot connect";
    return;
  }
  for (int i = 0; !stop->load() && error->empty(); i++) {
    const std::string &sql = sqls[static_cast<size_t>(i) % sqls.size()];
    ZcReply r;
    if (!zc_query(&c, sql, &r)) {
      *error = sql + ": no reply in time: " + c.last_error;
      break;
    }
    if (r.failed && std::none_of(allowed.begin(), allowed.end(),
                                 [&](const std::string &t) { return r.error.find(t) != std::string::npos; }))
      *error = sql + ": " + r.error;
  }
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_systab_sessions", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE SEQUENCE SQSYS_S CACHE 5");
  expect_ok(&c, "CREATE SEQUENCE SQSYS_D");

  std::atomic<bool> stop{false};
  std::string alter_error, ddl_error, drop_draw_error;
  std::thread alterer(repeat, std::cref(a),
                      std::vector<std::string>{"ALTER SEQUENCE SQSYS_S CACHE 3", "ALTER SEQUENCE SQSYS_S CACHE 5"},
                      std::vector<std::string>{}, &stop, &alter_error);
  // The sequence may be gone between the statements of the loop (199).
  std::thread ddl(repeat, std::cref(a),
                  std::vector<std::string>{"DROP SEQUENCE SQSYS_D", "CREATE SEQUENCE SQSYS_D"},
                  std::vector<std::string>{"E30199", "E30307"}, &stop, &ddl_error);
  // Gone when the statement is analysed, the name is no sequence (220).
  std::thread drop_drawer(repeat, std::cref(a), std::vector<std::string>{"SELECT SQSYS_D.NEXTVAL FROM SYS_SEQUENCES"},
                          std::vector<std::string>{"E30199", "E30220"}, &stop, &drop_draw_error);
  std::vector<Drawer> ds(kDrawers);
  std::vector<std::thread> ts;
  for (Drawer &d : ds) ts.emplace_back(draw, std::cref(a), &d);
  for (auto &t : ts) t.join();
  stop.store(true);
  alterer.join();
  ddl.join();
  drop_drawer.join();

  if (!alter_error.empty()) fail("ALTER SEQUENCE: " + alter_error);
  if (!ddl_error.empty()) fail("CREATE/DROP SEQUENCE: " + ddl_error);
  if (!drop_draw_error.empty()) fail("drawing from the dropped sequence: " + drop_draw_error);
  std::set<long long> all;
  size_t n = 0;
  for (const Drawer &d : ds) {
    if (!d.error.empty()) fail(d.error);
    all.insert(d.values.begin(), d.values.end());
    n += d.values.size();
  }
  std::fprintf(stderr, "seq_systab_sessions: %zu values drawn over SYS_SEQUENCES\n", n);
  expect(n >= static_cast<size_t>(kDrawers * kRounds), "values drawn: " + std::to_string(n));
  expect(all.size() == n, std::to_string(n - all.size()) + " values were handed out twice");

  expect_ok(&c, "DROP SEQUENCE SQSYS_S");
  expect_ok(&c, "DROP SEQUENCE IF EXISTS SQSYS_D");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
