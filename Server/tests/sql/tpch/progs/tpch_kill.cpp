// The TPC-H tables across a kill (SIGKILL) of the server, once while
// sessions run the 22 queries and once while a session loads orders and
// lines. Runs after the directory's record files, so the tables are loaded
// and queries.test holds PostgreSQL's answers.
//
// - During the queries: three sessions run the queries in a loop; after a
//   seeded pause the server is killed. Once it is back, every table has its
//   rows and queries.test passes again, whole.
// - During a load: a session replays the load file's INSERT batches of
//   orders and lineitem into copies of the two tables (K_ORDERS,
//   K_LINEITEM, with their primary keys), each batch its own transaction.
//   After the kill each copy holds exactly the acknowledged batches, plus
//   the one in doubt whole or not at all; its rows are rows of the loaded
//   table; its key finds its last row. The rest of the load then finishes,
//   and the copies equal the originals.
#include <unistd.h>

#include <atomic>
#include <map>

#include "../../progs/prog_util.h"
#include "slt.h"

using namespace prog;

namespace {

const char *const kTables[] = {"region", "nation", "supplier", "part", "partsupp", "customer", "orders", "lineitem"};

// Rows per table.
std::map<std::string, long long> table_counts(ZcConn *c) {
  std::map<std::string, long long> n;
  for (const char *t : kTables) n[t] = std::atoll(scalar(c, std::string("SELECT COUNT(*) FROM ") + t).c_str());
  return n;
}

// Runs queries.test on the session; every record must pass.
void run_queries(ZcConn *c, const std::string &what) {
  const std::string text = read_file(std::string(ZP_E2E_DIR) + "/queries.test");
  if (text.empty()) return fail("cannot read queries.test");
  SltExec exec = [c](const std::string &, const std::string &sql, ZcReply *r, std::string *err) {
    *r = ZcReply{};
    if (zc_query(c, sql, r)) return true;
    *err = c->last_error;
    return false;
  };
  SltStats st;
  slt_run_text("queries.test (" + what + ")", text, exec, &st, stderr);
  if (st.failed != 0 || st.passed != 23)
    fail(what + ": queries.test gave " + std::to_string(st.passed) + " passed, " + std::to_string(st.failed) +
         " failed");
}

// The query texts of queries.test, in order (the lines after "query").
std::vector<std::string> query_texts() {
  std::vector<std::string> q;
  std::vector<std::string> ls = lines_of(read_file(std::string(ZP_E2E_DIR) + "/queries.test"));
  for (size_t i = 0; i + 1 < ls.size(); i++)
    if (ls[i].rfind("query ", 0) == 0) q.push_back(ls[i + 1]);
  return q;
}

// Kills the server and waits for its restart; false after a failure.
bool kill_server(const Args &a) {
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id in the server's output");
    return false;
  }
  kill(pid, SIGKILL);
  std::string st = wait_exit(a, ends + 1, 120);
  if (st != "signal 9") {
    fail("the server ended with \"" + st + "\", expected signal 9");
    return false;
  }
  return true;
}

void kill_during_queries(const Args &a, const std::map<std::string, long long> &before) {
  const std::vector<std::string> qs = query_texts();
  if (qs.size() != 23) return fail("queries.test holds " + std::to_string(qs.size()) + " queries, expected 23");
  std::atomic<int> answered{0}, ended{0};
  std::vector<std::thread> ts;
  for (int s = 0; s < 3; s++)
    ts.emplace_back([&, s] {
      ZcConn c;
      if (!zc_connect(&c, login_of(a))) {
        fail("cannot connect: " + c.last_error);
        ended++;
        return;
      }
      for (size_t i = static_cast<size_t>(s) * 7;; i++) {
        ZcReply r;
        if (!zc_query(&c, qs[i % qs.size()], &r)) break;
        if (r.failed) {
          fail("before the kill: " + qs[i % qs.size()] + ": " + r.error);
          break;
        }
        answered++;
      }
      zc_close(&c);
      ended++;
    });
  // The kill comes once the sessions are well into their queries.
  std::mt19937 rng(20261219);
  while (answered.load() < 10 && ended.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 800));
  const bool early = ended.load() != 0;
  if (early && failures() == 0) fail("a session stopped before the kill");
  const bool killed = !early && kill_server(a);
  for (auto &t : ts) t.join();
  if (!killed) return;
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return;
  expect(table_counts(&c) == before, "after the kill during queries the tables' row counts changed");
  run_queries(&c, "after the kill during queries");
  zc_close(&c);
}

struct Batch {
  std::string table, sql;
  long long rows = 0;
};

// The load file's INSERT batches of orders and lineitem, aimed at K_ORDERS
// and K_LINEITEM.
std::vector<Batch> load_batches() {
  std::vector<Batch> b;
  for (const std::string &l : lines_of(read_file(ZP_E2E_LOAD_FILE))) {
    for (const char *t : {"orders", "lineitem"}) {
      const std::string head = std::string("INSERT INTO ") + t + " VALUES ";
      if (l.rfind(head, 0) != 0) continue;
      Batch x;
      x.table = t;
      x.sql = "INSERT INTO K_" + std::string(t) + " VALUES " + l.substr(head.size());
      // One row per "), (" plus one; no generated text holds that sequence.
      x.rows = 1;
      for (size_t p = x.sql.find("), ("); p != std::string::npos; p = x.sql.find("), (", p + 4)) x.rows++;
      b.push_back(std::move(x));
    }
  }
  return b;
}

long long count_of(ZcConn *c, const std::string &sql) { return std::atoll(scalar(c, sql).c_str()); }

void kill_during_load(const Args &a) {
  const std::vector<Batch> bs = load_batches();
  if (bs.size() < 20) return fail("the load file has " + std::to_string(bs.size()) + " batches of orders and lines");
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return;
    expect_ok(&c, "CREATE TABLE K_ORDERS AS SELECT * FROM orders WHERE 1 = 0");
    expect_ok(&c, "ALTER TABLE K_ORDERS ADD PRIMARY KEY (o_orderkey)");
    expect_ok(&c, "CREATE TABLE K_LINEITEM AS SELECT * FROM lineitem WHERE 1 = 0");
    expect_ok(&c, "ALTER TABLE K_LINEITEM ADD PRIMARY KEY (l_orderkey, l_linenumber)");
    zc_close(&c);
  }
  if (failures() != 0) return;
  std::atomic<size_t> acked{0};
  std::atomic<bool> doubt{false}, ended{false};
  std::thread loader([&] {
    ZcConn c;
    if (!zc_connect(&c, login_of(a))) {
      fail("cannot connect: " + c.last_error);
      ended = true;
      return;
    }
    for (size_t i = 0; i < bs.size(); i++) {
      ZcReply r;
      if (!zc_query(&c, bs[i].sql, &r)) {
        doubt = true;
        break;
      }
      if (r.failed) {
        fail("load batch " + std::to_string(i) + ": " + r.error);
        break;
      }
      acked = i + 1;
    }
    zc_close(&c);
    ended = true;
  });
  // Kill once a few batches are in and well before the last.
  std::mt19937 rng(20261220);
  const size_t at = 5 + rng() % (bs.size() / 2);
  while (acked.load() < at && !ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool killed = !ended.load() && kill_server(a);
  loader.join();
  if (!killed) {
    if (failures() == 0) fail("the load ended before the kill");
    return;
  }
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return;
  const size_t n = acked.load();
  std::map<std::string, long long> want;
  for (size_t i = 0; i < n; i++) want[bs[i].table] += bs[i].rows;
  // The batch sent last may be in or not, whole.
  std::map<std::string, long long> with_doubt = want;
  if (doubt.load()) with_doubt[bs[n].table] += bs[n].rows;
  size_t resume = n;
  for (const char *t : {"orders", "lineitem"}) {
    const std::string k = std::string("K_") + t;
    const long long got = count_of(&c, "SELECT COUNT(*) FROM " + k);
    if (got != want[t] && got != with_doubt[t])
      fail(k + " holds " + std::to_string(got) + " rows after the kill; " + std::to_string(n) +
           " batches were acknowledged (" + std::to_string(want[t]) + " rows, " + std::to_string(with_doubt[t]) +
           " with the one in doubt)");
    if (got != want[t] && got == with_doubt[t]) resume = n + 1;
    expect(count_of(&c, "SELECT COUNT(*) FROM (SELECT * FROM " + k + " EXCEPT SELECT * FROM " + t + ") x") == 0,
           k + " holds rows the loaded table has not");
  }
  // The key finds the first line of the last order the scan finds.
  const std::string last = scalar(&c, "SELECT MAX(l_orderkey) FROM K_LINEITEM");
  expect(count_of(&c, "SELECT COUNT(*) FROM K_LINEITEM WHERE l_orderkey = " + last + " AND l_linenumber = 1") == 1,
         "the key of K_LINEITEM does not find line 1 of order " + last);
  // The rest of the load: the copies then equal the originals.
  for (size_t i = resume; i < bs.size() && failures() == 0; i++) expect_ok(&c, bs[i].sql);
  for (const char *t : {"orders", "lineitem"}) {
    const std::string k = std::string("K_") + t;
    expect(count_of(&c, std::string("SELECT COUNT(*) FROM ") + t) == count_of(&c, "SELECT COUNT(*) FROM " + k) &&
               count_of(&c, std::string("SELECT COUNT(*) FROM (SELECT * FROM ") + t + " EXCEPT SELECT * FROM " + k +
                                ") x") == 0,
           k + " differs from " + t + " once its load is finished");
  }
  expect_ok(&c, "DROP TABLE K_LINEITEM");
  expect_ok(&c, "DROP TABLE K_ORDERS");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "tpch_kill", &a)) return 2;
  std::map<std::string, long long> before;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    before = table_counts(&c);
    zc_close(&c);
  }
  expect(before["lineitem"] > 0, "the TPC-H tables are not loaded");
  if (failures() == 0) kill_during_queries(a, before);
  if (failures() == 0) kill_during_load(a);
  // Leave the server up for the fixture to stop.
  ZcConn last;
  if (!connect_retry(&last, a, 180)) return 1;
  zc_close(&last);
  return failures() == 0 ? 0 : 1;
}
