// Database links to PostgreSQL through its ODBC driver, with either end
// killed in the middle of an INSERT ... SELECT of 100,000 rows, on the
// cluster of pg_cluster.h. Checked:
// - PostgreSQL killed (SIGKILL) during the statement: it fails with E2045
//   or E19001, the session goes on, and after PostgreSQL's restart the rows
//   executed before the kill are there, the first ones without a gap (each
//   row is committed by the remote auto-commit on its own);
// - this server killed during the statement, in a transaction that also
//   changed a local table: after the restart the local change is gone, the
//   remote rows executed before stay, and PostgreSQL holds no connection of
//   the link any more.
// Without PostgreSQL 15, psql or the driver the program skips (status 78).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pg_cluster.h"

using namespace prog;
using pgc::Pg;

namespace {

constexpr int kRows = 100000;

// Waits until PostgreSQL holds at least n rows of r (the statement is
// under way); false when statement_done comes first or the time is out.
bool rows_arrive(const Pg &pg, long n, const std::atomic<bool> &statement_done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
  while (std::chrono::steady_clock::now() < end && !statement_done.load()) {
    if (pg.count() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

const char *const kInsert = "INSERT INTO r@LPG (id, v) SELECT ID, V FROM SRC ORDER BY ID";

void kill_postgres(Pg &pg, ZcConn *c) {
  std::atomic<bool> done{false};
  ZcReply r;
  std::thread t([&] {
    zc_query(c, kInsert, &r);
    done = true;
  });
  const bool under_way = rows_arrive(pg, 200, done);
  const long before = pg.count();
  pg.kill9();
  t.join();
  expect(under_way, "the INSERT ... SELECT did not get under way before PostgreSQL's kill");
  expect(r.failed && (r.error.find("E2045") != std::string::npos || r.error.find("E19001") != std::string::npos),
         "the INSERT with PostgreSQL killed: " + (r.failed ? r.error : std::string("no error")));
  // The session goes on, with the link too once PostgreSQL is back.
  expect(scalar(c, "SELECT COUNT(*) FROM SRC") == std::to_string(kRows), "the session after PostgreSQL's kill");
  if (!pg.start()) return;
  const std::string got = pg.sql("SELECT COUNT(*) || '|' || COALESCE(MIN(id), 0) || '|' || COALESCE(MAX(id), 0) FROM r");
  const long n = std::atol(got.c_str());
  std::printf("pg_kill: PostgreSQL killed at %ld rows or more (%ld after its restart): %s\n", before, n, r.error.c_str());
  expect(n >= before && n < kRows, "rows after PostgreSQL's restart: " + got + ", " + std::to_string(before) +
                                       " seen before the kill");
  expect(got == std::to_string(n) + "|1|" + std::to_string(n), "the rows executed are the first ones: " + got);
  expect(scalar(c, "SELECT COUNT(*) FROM r@LPG") == std::to_string(n), "reading through the link after the restart");
}

void kill_server(Pg &pg, const Args &a, ZcConn *c) {
  expect(pg.sql("TRUNCATE r") == "", "TRUNCATE r");
  ZcConn k;
  if (!open_session(&k, a)) return;
  expect_ok(&k, "BEGIN");
  expect_ok(&k, "INSERT INTO LOC VALUES (1)");
  std::atomic<bool> done{false};
  std::thread t([&] {
    ZcReply r;
    zc_query(&k, kInsert, &r);
    done = true;
  });
  const bool under_way = rows_arrive(pg, 200, done);
  const long seen = pg.count();
  const std::string during = pg.links();
  const size_t ends = exit_count(a);
  const pid_t pid = server_pid(a);
  if (pid > 0) kill(pid, SIGKILL);
  t.join();
  zc_close(&k);
  expect(under_way, "the INSERT ... SELECT did not get under way before this server's kill");
  expect(during != "0", "the link's connection during the statement: " + during);
  expect(!wait_exit(a, ends + 1, test_ms(60000) / 1000.0).empty(), "this server's end");
  zc_close(c);
  if (!connect_retry(c, a, test_ms(60000) / 1000.0)) return;
  expect(scalar(c, "SELECT COUNT(*) FROM LOC") == "0", "the local change after this server's restart");
  expect(scalar(c, "SELECT COUNT(*) FROM SRC") == std::to_string(kRows), "the source after the restart");
  // The remote rows were committed one by one by the remote auto-commit.
  const long kept = pg.count();
  expect(kept >= seen && kept < kRows, "remote rows after this server's kill: " + std::to_string(kept) + ", " +
                                           std::to_string(seen) + " seen before");
  std::string left;
  expect(eventually(
             [&] {
               left = pg.links();
               if (left == "0") return true;
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
               return false;
             },
             20000),
         "connections left on PostgreSQL: " + left);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pg_kill", &a)) return 2;
  Pg pg;
  if (const int st = pgc::pg_cluster_open(a, &pg); st != 0) return st;
  expect(pg.sql("CREATE TABLE r (id INT PRIMARY KEY, v VARCHAR(20))") == "", "CREATE TABLE r on PostgreSQL");

  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, std::string("CREATE DATABASE LINK LPG FOR PostgreSQL USER 'zt' IDENTIFIED BY '") + pgc::kPgPassword +
                    "' USING 'PG'");
  expect_ok(&c, "CREATE TABLE SRC (ID INT, V VARCHAR(20))");
  expect_ok(&c, "CREATE TABLE N1000 (L INT)");
  expect_ok(&c, "INSERT INTO N1000 SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 1000");
  expect_ok(&c, "INSERT INTO SRC SELECT (X.L - 1) * 1000 + Y.L, 'v' || ((X.L - 1) * 1000 + Y.L) FROM N1000 X, N1000 Y "
                "WHERE X.L <= " + std::to_string(kRows / 1000));
  expect_ok(&c, "CREATE TABLE LOC (ID INT)");
  expect(scalar(&c, "SELECT COUNT(*) FROM r@LPG") == "0", "the empty remote table");
  if (failures() == 0) kill_postgres(pg, &c);
  if (failures() == 0) kill_server(pg, a, &c);
  // The directory's other programs share this server.
  for (const char *t : {"SRC", "N1000", "LOC"}) expect_ok(&c, std::string("DROP TABLE ") + t);
  expect_ok(&c, "DROP DATABASE LINK LPG");
  zc_close(&c);
  pg.kill9();
  return failures() == 0 ? 0 : 1;
}
