// Database links to an ODBC data source: the fixture's odbc.ini names the
// SQLite file zt.db of the installation as data source ZT. This program
// makes the remote table with sqlite3 and checks every read and change
// through the link against sqlite3's own answers: the rows with NULLs and
// '中文' in a UTF-8 and a GBK session; DELETE and UPDATE change exactly
// their rows and report them; INSERT ... VALUES and INSERT ... SELECT of
// local rows land (unlisted columns NULL, not the remote default; BINARY
// bytes whole); a duplicate key stops the INSERT with the driver's text
// and keeps the rows before it; bound parameters and PL blocks are refused; a local ROLLBACK does not undo a remote
// change; a READ ONLY transaction refuses one; remote changes write no
// local redo, and local changes of the same transaction survive a kill -9;
// an unknown data source; and the link's password in no log.
#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

std::string g_db;

// sqlite3's answer to sql on the remote file, rows "a|b" one a line.
std::string lite(const std::string &sql) {
  std::string cmd = "sqlite3 -batch -nullvalue NULL '" + g_db + "' \"" + sql + "\" 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "?";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string dump(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return "?";
  std::string out;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) {
    for (size_t j = 0; j < s.cols.size(); j++) out += (j ? "|" : "") + zc_value_text(s.cols[j].type_id, row[j]);
    out += "\n";
  }
  return out;
}

bool session(ZcConn *c, const Args &a, const std::string &charset) {
  ZcLogin l = login_of(a);
  l.version = 303;
  l.charset = charset;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect (" + charset + "): " + c->last_error);
  return false;
}

// Whether text occurs in any file under dir.
bool in_files(const std::string &dir, const std::string &text) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    if (e->d_type == DT_DIR) {
      found = found || in_files(p, text);
    } else if (read_file(p).find(text) != std::string::npos) {
      found = true;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "odbc_links", &a)) return 2;
  g_db = a.root + "/zt.db";
  lite("CREATE TABLE r(id INTEGER PRIMARY KEY, v VARCHAR(20), d TIMESTAMP, n NUMERIC(10,2), b BLOB, "
       "w VARCHAR(10) DEFAULT 'dflt');"
       "INSERT INTO r VALUES(1, '中文', '2024-03-05 14:07:09', 12.5, x'0aff', 'w1'),"
       "(2, NULL, NULL, NULL, NULL, NULL), (3, 'c', '2020-01-02 03:04:05', -1.25, x'00', 'w3'),"
       "(4, 'd', NULL, 0, NULL, 'w4'), (5, 'e', NULL, 7, NULL, 'w5'), (6, 'f', NULL, 8, NULL, 'w6');");
  ZcConn c;
  if (!session(&c, a, "UTF8")) return 1;
  const std::string secret = "Pg-Secret-93";
  expect_ok(&c, "CREATE DATABASE LINK LS FOR SQLITE USER 'u' IDENTIFIED BY '" + secret + "' USING 'ZT'");
  expect_ok(&c, "CREATE DATABASE LINK LX FOR SQLITE USER 'u' IDENTIFIED BY '" + secret + "' USING 'NO_SUCH_DSN'");

  // Reads: the same rows as sqlite3, NULLs and '中文' included, in both sets.
  const std::string want = lite("SELECT id, v, n FROM r ORDER BY id");
  expect(dump(&c, "SELECT id, v, n FROM r@LS ORDER BY id") == want,
         "rows through the link:\n" + dump(&c, "SELECT id, v, n FROM r@LS ORDER BY id") + "want\n" + want);
  {
    ZcConn g;
    if (session(&g, a, "GBK")) {
      ZcReply r;
      if (ok(&g, "SELECT v FROM r@LS WHERE id = 1", &r) && !r.sets.empty() && !r.sets[0].rows.empty())
        expect(zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]) == std::string("\xd6\xd0\xce\xc4"),
               "'中文' in GBK");
      else
        fail("GBK read");
      zc_close(&g);
    }
  }
  // Columns read straight from the fetched row beside an expression, out of
  // the table's order, under a filter: a NULL after a value and a value
  // after a NULL come out as sqlite3 has them.
  {
    const std::string q = "SELECT n, id * 10, v, id FROM r@LS WHERE id <> 3 ORDER BY id";
    const std::string lq = "SELECT n, id * 10, v, id FROM r WHERE id <> 3 ORDER BY id";
    expect(dump(&c, q) == lite(lq), "columns and an expression:\n" + dump(&c, q) + "want\n" + lite(lq));
  }
  expect(dump(&c, "SELECT COUNT(*) FROM r@LS WHERE d IS NULL") == "4\n", "NULL timestamps");

  // DELETE and UPDATE: exactly their rows, and the count.
  expect(changed_rows(&c, "DELETE FROM r@LS WHERE id = 3") == 1, "DELETE count");
  expect(lite("SELECT group_concat(id) FROM r") == "1,2,4,5,6\n", "after DELETE: " + lite("SELECT group_concat(id) FROM r"));
  expect(changed_rows(&c, "UPDATE r@LS SET v = 'u'\nWHERE id < 5") == 3, "UPDATE count");
  expect(lite("SELECT group_concat(id || v) FROM r ORDER BY id") == "1u,2u,4u,5e,6f\n",
         "after UPDATE: " + lite("SELECT group_concat(id || v) FROM r"));

  // INSERT ... VALUES, and INSERT ... SELECT of local rows: the columns the
  // statement leaves out are NULL, not the remote default.
  expect(changed_rows(&c, "INSERT INTO r@LS (id, v) VALUES (10, 'a'), (11, 'b')") == 2, "VALUES count");
  expect_ok(&c, "CREATE TABLE SRC (ID INT, V VARCHAR(20), B BINARY(4))");
  expect_ok(&c, "INSERT INTO SRC SELECT 1000 + LEVEL, 'v' || LEVEL, NULL FROM DUAL CONNECT BY LEVEL <= 1000");
  expect_ok(&c, "INSERT INTO SRC VALUES (5000, 'bin', HEXTORAW('000100FF'))");
  expect(changed_rows(&c, "INSERT INTO r@LS (id, v) SELECT ID, V FROM SRC WHERE ID < 5000") == 1000, "SELECT count");
  expect(lite("SELECT COUNT(*), SUM(w IS NULL), MIN(v), MAX(id) FROM r WHERE id > 1000") == "1000|1000|v1|2000\n",
         "INSERT SELECT rows: " + lite("SELECT COUNT(*), SUM(w IS NULL), MIN(v), MAX(id) FROM r WHERE id > 1000"));
  expect_ok(&c, "INSERT INTO r@LS (id, b) SELECT ID, B FROM SRC WHERE ID = 5000");
  expect(lite("SELECT hex(b) FROM r WHERE id = 5000") == "000100FF\n", "BINARY: " + lite("SELECT hex(b) FROM r WHERE id = 5000"));

  // Changes of the link's table alone leave this server's redo where it was
  // (no begin or commit record to write and sync), a failing one too, also
  // an INSERT ... SELECT of local rows; a local change moves it. The
  // directory's undo_delay_free keeps the undo maintenance thread from
  // freeing the units of the local transactions before (their free records
  // would move the position too), and the last local INSERT into SRC ended
  // with a synced commit record, so the position read first is where
  // everything put so far ends.
  {
    const std::string wpos = "SELECT XLOG_WPOS FROM SYS_RUN_INFO";
    const std::string before = scalar(&c, wpos);
    for (int id = 20; id < 24; id++) {
      const std::string k = std::to_string(id);
      expect(changed_rows(&c, "INSERT INTO r@LS (id, v) VALUES (" + k + ", 'n')") == 1, "VALUES " + k);
      expect(changed_rows(&c, "UPDATE r@LS SET v = 'm' WHERE id = " + k) == 1, "UPDATE " + k);
      expect(changed_rows(&c, "DELETE FROM r@LS WHERE id = " + k) == 1, "DELETE " + k);
    }
    expect_error(&c, "INSERT INTO r@LS (id) VALUES (1)", "UNIQUE");
    expect(changed_rows(&c, "INSERT INTO r@LS (id, v) SELECT ID + 20000, V FROM SRC WHERE ID < 1004") == 3,
           "INSERT SELECT count");
    expect(lite("SELECT group_concat(id || v) FROM r WHERE id > 20000 ORDER BY id") == "21001v1,21002v2,21003v3\n",
           "INSERT SELECT rows: " + lite("SELECT group_concat(id || v) FROM r WHERE id > 20000 ORDER BY id"));
    expect(changed_rows(&c, "DELETE FROM r@LS WHERE id > 20000") == 3, "DELETE of the selected rows");
    expect_error(&c, "INSERT INTO r@LS (id) SELECT ID - 1000 FROM SRC WHERE ID = 1001", "UNIQUE");
    // The same statements run as dynamic SQL of a PL block.
    expect_ok(&c,
              "BEGIN EXECUTE IMMEDIATE 'INSERT INTO r@LS (id, v) VALUES (24, ''n'')'; "
              "EXECUTE IMMEDIATE 'UPDATE r@LS SET v = ''m'' WHERE id = 24'; END;");
    expect(lite("SELECT v FROM r WHERE id = 24") == "m\n", "dynamic INSERT and UPDATE: " + lite("SELECT v FROM r WHERE id = 24"));
    expect_ok(&c, "BEGIN EXECUTE IMMEDIATE 'DELETE FROM r@LS WHERE id = 24'; END;");
    expect(lite("SELECT COUNT(*) FROM r WHERE id BETWEEN 20 AND 24") == "0\n", "remote rows 20 to 24 left");
    const std::string after = scalar(&c, wpos);
    expect(before != "?" && after == before, "redo written by remote changes: " + before + " to " + after);
    expect_ok(&c, "INSERT INTO SRC VALUES (6000, 'w', NULL)");
    expect(scalar(&c, wpos) != after, "a local change wrote no redo");
  }

  // A local change while an INSERT ... SELECT into the link runs (a
  // sequence of this server drawn in its select list) is still made and
  // kept.
  expect_ok(&c, "CREATE SEQUENCE SQ_R");
  expect(changed_rows(&c, "INSERT INTO r@LS (id) SELECT SQ_R.NEXTVAL + 2500 FROM SRC WHERE ID < 1003") == 2,
         "INSERT SELECT with a sequence");
  expect(scalar(&c, "SELECT SQ_R.NEXTVAL FROM DUAL") == "3", "the sequence after the INSERT SELECT");
  expect(lite("SELECT group_concat(id) FROM r WHERE id BETWEEN 2501 AND 2999 ORDER BY id") == "2501,2502\n",
         "sequence rows: " + lite("SELECT group_concat(id) FROM r WHERE id BETWEEN 2501 AND 2999 ORDER BY id"));

  // A duplicate key at the third row: the driver's text, the two before stay.
  expect_ok(&c, "CREATE TABLE DUP (ID INT)");
  expect_ok(&c, "INSERT INTO DUP VALUES (7000), (7001), (10), (7002)");
  expect_error(&c, "INSERT INTO r@LS (id) SELECT ID FROM DUP ORDER BY CASE ID WHEN 10 THEN 1.5 ELSE ID - 7000 END",
               "UNIQUE");
  expect(lite("SELECT group_concat(id) FROM r WHERE id >= 7000") == "7000,7001\n",
         "rows before the duplicate: " + lite("SELECT group_concat(id) FROM r WHERE id >= 7000"));

  // Bound parameters are never sent over a link (E2047); nothing changes.
  for (const char *sql : {"DELETE FROM r@LS WHERE id = ?", "UPDATE r@LS SET v = 'p' WHERE id = ?",
                          "INSERT INTO r@LS (id) VALUES (?)"}) {
    ZcReply pr;
    if (!zc_query_params(&c, sql, {{zc_int_param(1)}}, &pr)) fail(std::string(sql) + ": " + c.last_error);
    expect(pr.failed && pr.error.find("E2047") != std::string::npos, std::string(sql) + ": " + pr.error);
  }
  expect(lite("SELECT v FROM r WHERE id = 1") == "u\n", "parameters changed a row");

  // A PL block's text is not the statement's: the block does not compile
  // (the remote DELETE is refused in it), nothing is sent.
  expect_error(&c, "BEGIN DELETE FROM r@LS WHERE id = 1; DELETE FROM r@LS; END;", "E19212");
  expect(lite("SELECT COUNT(*) FROM r WHERE id = 1") == "1\n", "a PL block changed the remote table");

  // The remote change is not part of the local transaction.
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "DELETE FROM r@LS WHERE id = 11");
  expect_ok(&c, "ROLLBACK");
  expect(lite("SELECT COUNT(*) FROM r WHERE id = 11") == "0\n", "ROLLBACK does not bring the remote row back");

  // A READ ONLY transaction refuses a remote change as it refuses a local
  // one (849), and nothing reaches the remote table; READ WRITE again, the
  // session changes it.
  expect_ok(&c, "SET TRANSACTION READ ONLY");
  for (const char *sql : {"DELETE FROM r@LS WHERE id = 1", "UPDATE r@LS SET v = 'ro' WHERE id = 1",
                          "INSERT INTO r@LS (id) VALUES (12)"})
    expect_error(&c, sql, "E30849");
  expect_ok(&c, "COMMIT");
  expect_ok(&c, "SET TRANSACTION READ WRITE");
  expect(lite("SELECT v FROM r WHERE id = 1; SELECT COUNT(*) FROM r WHERE id = 12") == "u\n0\n",
         "a READ ONLY transaction changed the remote table: " + lite("SELECT v FROM r WHERE id = 1"));
  expect(changed_rows(&c, "UPDATE r@LS SET v = 'rw' WHERE id = 1") == 1, "UPDATE after the READ ONLY transaction");
  expect(lite("SELECT v FROM r WHERE id = 1") == "rw\n", "after the READ ONLY transaction: " + lite("SELECT v FROM r WHERE id = 1"));

  // Local changes of a transaction whose first command was a remote one
  // (begun reading), and an auto-committed one right after a remote
  // change, are on disk at their commit: this server killed (SIGKILL) at
  // once keeps them.
  expect_ok(&c, "CREATE TABLE LOC (ID INT)");
  expect_ok(&c, "BEGIN");
  expect(changed_rows(&c, "DELETE FROM r@LS WHERE id = 2") == 1, "DELETE in the transaction");
  expect_ok(&c, "INSERT INTO LOC VALUES (1)");
  expect(changed_rows(&c, "UPDATE r@LS SET v = 't' WHERE id = 4") == 1, "UPDATE in the transaction");
  expect_ok(&c, "INSERT INTO LOC VALUES (2)");
  expect_ok(&c, "COMMIT");
  expect(changed_rows(&c, "DELETE FROM r@LS WHERE id = 5") == 1, "DELETE before the local INSERT");
  expect_ok(&c, "INSERT INTO LOC VALUES (3)");
  const pid_t pid = wait_server_pid(a, test_ms(10000) / 1000.0);
  if (pid <= 0) fail("no server process id");
  if (pid > 0 && kill_and_wait(a, pid, "the kill after the commits")) {
    zc_close(&c);
    if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return 1;
    expect(dump(&c, "SELECT ID FROM LOC ORDER BY ID") == "1\n2\n3\n",
           "local rows after the kill: " + dump(&c, "SELECT ID FROM LOC ORDER BY ID"));
    expect(lite("SELECT group_concat(id || v) FROM r WHERE id IN (2, 4, 5)") == "4t\n",
           "remote rows after the kill: " + lite("SELECT group_concat(id || v) FROM r WHERE id IN (2, 4, 5)"));
  }

  // An unknown data source: the driver manager's text, no password in it.
  ZcReply r;
  run(&c, "SELECT * FROM t@LX", &r);
  expect(r.failed && r.error.find("Data source name not found") != std::string::npos, "unknown DSN: " + r.error);
  expect(r.error.find(secret) == std::string::npos, "password in an error text");
  expect(dump(&c, "SELECT COUNT(*) FROM SYS_SESSIONS WHERE SQL LIKE '%' || 'Pg-Sec' || 'ret-93%'") == "0\n",
         "password in SYS_SESSIONS");
  zc_close(&c);
  expect(!in_files(a.home + "/ZPLOG", secret), "password in ZPLOG");
  return failures() == 0 ? 0 : 1;
}
