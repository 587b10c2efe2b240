// Reads and changes through a database link to PostgreSQL (odbc-postgresql
// on the cluster of pg_cluster.h), each checked against psql's own answer:
// - bool, timestamptz, float8 and numeric columns (NULLs, fractions of a
//   microsecond's precision, zones other than the server's, extreme
//   doubles) read through the link equal psql's values: the same truth
//   value, the same UTC instant, the same double bit for bit, the same
//   decimal;
// - DELETE ... WHERE id = 3 and UPDATE ... WHERE id < 5 change exactly
//   those rows and report 1 and 3; the DELETE asks the catalog once, and
//   only its executing session sets the time zone (PostgreSQL's log);
// - INSERT ... VALUES (...), (...) and INSERT ... (id, v) SELECT of 1,000
//   local rows land and report their rows, the SELECT form with the
//   columns it leaves out NULL (not PostgreSQL's default); BINARY bytes
//   00 01 00 FF arrive and read back whole;
// - a duplicate key stops the INSERT with E2045 and the driver's text, the
//   rows before it stay;
// - BEGIN; DELETE ...; ROLLBACK leaves the row deleted (the remote change
//   ran in the remote auto-commit);
// - the password of a link never shows: not in the E2045 text of a login
//   PostgreSQL refuses, nor of a statement it rejects, nor in
//   SYS_SESSIONS.SQL of a session that prepared a statement holding it, nor
//   anywhere in ZPLOG (the directory's server logs every command and DDL).
// Without PostgreSQL 15, psql or the driver the program skips (status 78).
#include <dirent.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pg_cluster.h"

using namespace prog;
using pgc::Pg;

namespace {

int64_t be(const std::string &b, size_t at, size_t n) {
  uint64_t u = 0;
  for (size_t i = 0; i < n; i++) u = u << 8 | static_cast<unsigned char>(b[at + i]);
  if (n < 8 && (u >> (8 * n - 1)) != 0) u |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(u);
}

// A decimal text in one form: no '+', no leading zeros before the point,
// no trailing zeros after it, "0" for every zero.
std::string decimal_form(std::string s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  while (s.size() > 1 && s[0] == '0' && s[1] != '.') s.erase(0, 1);
  if (s.empty() || s == "0") return "0";
  if (s[0] == '.') s = "0" + s;
  return neg ? "-" + s : s;
}

// A double as its exact bits (so that 0.1 and 0.1000000000000000055 are
// told apart).
std::string double_form(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  char t[64];
  std::snprintf(t, sizeof t, "%.17g/%016llx", d, static_cast<unsigned long long>(u));
  return t;
}

// One row through the link in the forms psql's side is put in below:
// id|v|b|instant|f|n, NULL for NULL. The instant of a DATETIME WITH TIME
// ZONE is its UTC microseconds since 1970 (the first 8 bytes of its value).
std::string link_row(const ZcResultSet &s, const std::vector<ZcValue> &row) {
  std::string out;
  for (size_t j = 0; j < row.size(); j++) {
    const ZcValue &v = row[j];
    const int32_t t = s.cols[j].type_id;
    std::string x;
    if (v.null) {
      x = "NULL";
    } else if (j == 3) {
      x = t == 14 && v.bytes.size() == 10 ? std::to_string(be(v.bytes, 0, 8))
                                           : "type " + std::to_string(t) + ": " + zc_value_text(t, v);
    } else if (j == 4) {
      x = t == 9 && v.bytes.size() == 8 ? [&] {
        const uint64_t u = static_cast<uint64_t>(be(v.bytes, 0, 8));
        double d;
        std::memcpy(&d, &u, 8);
        return double_form(d);
      }()
                                        : "type " + std::to_string(t) + ": " + zc_value_text(t, v);
    } else if (j == 5) {
      x = t == 7 ? decimal_form(zc_value_text(t, v)) : "type " + std::to_string(t) + ": " + zc_value_text(t, v);
    } else {
      x = zc_value_text(t, v);
    }
    out += (j ? "|" : "") + x;
  }
  return out;
}

// psql's rows in the same forms.
std::vector<std::string> pg_rows(const Pg &pg) {
  std::vector<std::string> out;
  for (const std::string &line :
       lines_of(pg.sql("SELECT id, COALESCE(v, 'NULL'), CASE WHEN b THEN 'true' WHEN NOT b THEN 'false' ELSE 'NULL' "
                       "END, COALESCE((EXTRACT(EPOCH FROM tz) * 1000000)::bigint::text, 'NULL'), "
                       "COALESCE(f::text, 'NULL'), COALESCE(n::text, 'NULL') FROM t ORDER BY id"))) {
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
      size_t bar = line.find('|', at);
      f.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    if (f.size() != 6) {
      out.push_back("psql: " + line);
      continue;
    }
    if (f[4] != "NULL") f[4] = double_form(std::strtod(f[4].c_str(), nullptr));
    if (f[5] != "NULL") f[5] = decimal_form(f[5]);
    std::string r;
    for (size_t j = 0; j < f.size(); j++) r += (j ? "|" : "") + f[j];
    out.push_back(r);
  }
  return out;
}

void check_reads(const Pg &pg, ZcConn *c) {
  ZcReply r;
  if (!ok(c, "SELECT id, v, b, tz, f, n FROM t@LPG ORDER BY id", &r) || r.sets.empty()) return;
  const ZcResultSet &s = r.sets.back();
  std::vector<std::string> got;
  for (const auto &row : s.rows) got.push_back(link_row(s, row));
  const std::vector<std::string> want = pg_rows(pg);
  std::string all_got, all_want;
  for (const auto &g : got) all_got += g + "\n";
  for (const auto &w : want) all_want += w + "\n";
  expect(got == want, "rows through the link:\n" + all_got + "psql:\n" + all_want);
  // The BOOLEAN column is typed as such (not a tiny integer or text).
  expect(s.cols.size() == 6 && s.cols[2].type_id == 2, "the bool column's type: " +
                                                          std::to_string(s.cols.size() > 2 ? s.cols[2].type_id : -1));
  // A condition on each kind, filtered here after the fetch.
  expect(scalar(c, "SELECT COUNT(*) FROM t@LPG WHERE b") == pg.sql("SELECT COUNT(*) FROM t WHERE b"), "WHERE b");
  expect(scalar(c, "SELECT COUNT(*) FROM t@LPG WHERE f > 1") == pg.sql("SELECT COUNT(*) FROM t WHERE f > 1"),
         "WHERE f > 1");
}

void check_dml(const Pg &pg, ZcConn *c) {
  auto ids = [&](const std::string &where) {
    return pg.sql("SELECT string_agg(id::text, ',' ORDER BY id) FROM t WHERE " + where);
  };
  const size_t log_from = read_file(pg.dir + "/log").size();
  expect(changed_rows(c, "DELETE FROM t@LPG WHERE id = 3") == 1, "DELETE count");
  expect(ids("true") == "1,2,4,5,6", "after DELETE: " + ids("true"));
  // What the DELETE sent (the cluster logs every statement): the
  // description asked the catalog once (one SQLColumns, no column lookup
  // for the select's own type names), and only the session that runs the
  // DELETE set its time zone.
  const std::string sent = read_file(pg.dir + "/log").substr(log_from);
  auto times = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = sent.find(what); at != std::string::npos; at = sent.find(what, at + 1)) n++;
    return n;
  };
  expect(times("pg_catalog.pg_attribute") == 1 && times("SET TIME ZONE") == 1 &&
             sent.find("SET TIME ZONE") > sent.find("select count(*)"),
         "statements of one DELETE:\n" + sent);
  expect(changed_rows(c, "UPDATE t@LPG SET v = 'u' WHERE id < 5") == 3, "UPDATE count");
  expect(pg.sql("SELECT string_agg(id || v, ',' ORDER BY id) FROM t") == "1u,2u,4u,5e,6f",
         "after UPDATE: " + pg.sql("SELECT string_agg(id || v, ',' ORDER BY id) FROM t"));

  // The VALUES text goes as written: PostgreSQL fills w with its default.
  expect(changed_rows(c, "INSERT INTO t@LPG (id, v) VALUES (10, 'a'), (11, 'b')") == 2, "VALUES count");
  expect(pg.sql("SELECT string_agg(id || v || w, ',' ORDER BY id) FROM t WHERE id IN (10, 11)") == "10adflt,11bdflt",
         "VALUES rows: " + pg.sql("SELECT string_agg(id || v || w, ',' ORDER BY id) FROM t WHERE id IN (10, 11)"));
  // INSERT ... SELECT binds every remote column: those the statement leaves
  // out are NULL, PostgreSQL's default does not apply.
  expect_ok(c, "CREATE TABLE PSRC (ID INT, V VARCHAR(20), B BINARY(4))");
  expect_ok(c, "INSERT INTO PSRC SELECT 1000 + LEVEL, 'v' || LEVEL, NULL FROM DUAL CONNECT BY LEVEL <= 1000");
  expect_ok(c, "INSERT INTO PSRC VALUES (5000, 'bin', HEXTORAW('000100FF'))");
  expect(changed_rows(c, "INSERT INTO t@LPG (id, v) SELECT ID, V FROM PSRC WHERE ID < 5000") == 1000, "SELECT count");
  const std::string q = "SELECT COUNT(*) || '|' || COUNT(w) || '|' || COUNT(b) || '|' || MIN(v) || '|' || MAX(id) "
                        "|| '|' || SUM(id) FROM t WHERE id > 1000";
  expect(pg.sql(q) == "1000|0|0|v1|2000|1500500", "INSERT SELECT rows: " + pg.sql(q));
  expect(changed_rows(c, "INSERT INTO t@LPG (id, bin) SELECT ID, B FROM PSRC WHERE ID = 5000") == 1, "BINARY count");
  expect(pg.sql("SELECT encode(bin, 'hex') FROM t WHERE id = 5000") == "000100ff",
         "BINARY on PostgreSQL: " + pg.sql("SELECT encode(bin, 'hex') FROM t WHERE id = 5000"));
  expect(scalar(c, "SELECT bin FROM t@LPG WHERE id = 5000") == "000100FF",
         "BINARY through the link: " + scalar(c, "SELECT bin FROM t@LPG WHERE id = 5000"));

  // A duplicate key at the third source row: the driver's text, and the two
  // rows before it stay.
  expect_ok(c, "CREATE TABLE PDUP (ID INT)");
  expect_ok(c, "INSERT INTO PDUP VALUES (7000), (7001), (10), (7002)");
  ZcReply r;
  run(c, "INSERT INTO t@LPG (id) SELECT ID FROM PDUP ORDER BY CASE ID WHEN 10 THEN 1.5 ELSE ID - 7000 END", &r);
  expect(r.failed && r.error.find("E2045") != std::string::npos &&
             r.error.find("duplicate key value violates unique constraint") != std::string::npos,
         "duplicate key: " + (r.failed ? r.error : std::string("no error")));
  expect(ids("id >= 7000") == "7000,7001", "rows before the duplicate: " + ids("id >= 7000"));

  // Not part of the local transaction: the ROLLBACK does not bring it back.
  expect_ok(c, "BEGIN");
  expect(changed_rows(c, "DELETE FROM t@LPG WHERE id = 11") == 1, "DELETE in a transaction");
  expect_ok(c, "ROLLBACK");
  expect(pg.sql("SELECT COUNT(*) FROM t WHERE id = 11") == "0", "ROLLBACK brought the remote row back");
  expect_ok(c, "DROP TABLE PSRC");
  expect_ok(c, "DROP TABLE PDUP");
}

// Whether text occurs in any file under dir.
bool in_files(const std::string &dir, const std::string &text) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    if (e->d_type == DT_DIR ? in_files(p, text) : read_file(p).find(text) != std::string::npos) {
      std::printf("pg_links: %s holds the password\n", p.c_str());
      found = true;
    }
  }
  closedir(d);
  return found;
}

void check_secrets(const Pg &pg, const Args &a, ZcConn *c) {
  const std::string secret = "Pg-Secret-93";
  // A role of its own whose password is the secret: the logins that
  // PostgreSQL accepts carry it too.
  const std::string role = pg.sql("CREATE ROLE zs LOGIN PASSWORD '" + secret + "'; GRANT ALL ON t TO zs");
  expect(role == "", "the role zs on PostgreSQL: " + role);
  const std::string good = "CREATE DATABASE LINK LSEC FOR PostgreSQL USER 'zs' IDENTIFIED BY '" + secret + "' USING 'PG'";
  expect_ok(c, good);
  // zt's password is another: PostgreSQL refuses this login.
  expect_ok(c, "CREATE DATABASE LINK LBAD FOR PostgreSQL USER 'zt' IDENTIFIED BY '" + secret + "' USING 'PG'");

  expect(scalar(c, "SELECT COUNT(*) FROM t@LSEC") == pg.sql("SELECT COUNT(*) FROM t"), "a read with the password");
  expect(changed_rows(c, "UPDATE t@LSEC SET v = 's' WHERE id = 1") == 1, "an UPDATE with the password");
  expect(pg.sql("SELECT v FROM t WHERE id = 1") == "s", "the UPDATE on PostgreSQL: " + pg.sql("SELECT v FROM t WHERE id = 1"));

  // Refused logins and a rejected statement: the driver's text, never the
  // password.
  struct Refused {
    const char *sql, *text;
  };
  const Refused refused[] = {
      {"SELECT COUNT(*) FROM t@LBAD", "password authentication failed"},
      {"DELETE FROM t@LBAD WHERE id = 1", "password authentication failed"},
      {"INSERT INTO t@LBAD (id) VALUES (90)", "password authentication failed"},
      {"INSERT INTO t@LSEC (id) VALUES (1)", "duplicate key value violates unique constraint"},
  };
  for (const Refused &f : refused) {
    ZcReply r;
    run(c, f.sql, &r);
    expect(r.failed && r.error.find("E2045") != std::string::npos && r.error.find(f.text) != std::string::npos,
           std::string(f.sql) + ": " + (r.failed ? r.error : std::string("no error")));
    expect(r.error.find(secret) == std::string::npos, std::string(f.sql) + ": the password in " + r.error);
  }
  // A statement that fails with the password in its own text (the link
  // exists): the error row of the log quotes it masked.
  expect_error(c, good, "");

  // A statement holding the password, prepared in another session: that
  // session's SQL names it, without the password.
  ZcConn other;
  if (open_session(&other, a)) {
    expect_ok(&other, "PREPARE LSEC_P AS CREATE DATABASE LINK LSEC2 FOR PostgreSQL USER 'zs' IDENTIFIED BY '" +
                          secret + "' USING 'PG'");
    ZcReply r;
    if (ok(c, "SELECT SQL FROM SYS_SESSIONS", &r)) {
      std::string all;
      for (const auto &s : r.sets)
        for (const auto &row : s.rows) all += zc_value_text(s.cols[0].type_id, row[0]) + "\n";
      expect(all.find("LSEC_P") != std::string::npos, "SYS_SESSIONS.SQL lacks the prepared statement: " + all);
      expect(all.find(secret) == std::string::npos, "the password in SYS_SESSIONS.SQL: " + all);
    }
    zc_close(&other);
  }
  expect_ok(c, "DROP DATABASE LINK LSEC");
  expect_ok(c, "DROP DATABASE LINK LBAD");

  // The command log is written as a statement ends: wait for the last one,
  // then no file of the log directory holds the password.
  const std::string mark = "SELECT 'pg_links secrets end' FROM DUAL";
  expect_ok(c, mark);
  std::string cmds;
  for (int i = 0; i < 100 && cmds.find(mark) == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cmds = read_file(a.home + "/ZPLOG/COMMAND.LOG");
  }
  expect(cmds.find(mark) != std::string::npos && cmds.find("CREATE DATABASE LINK LSEC") != std::string::npos,
         "COMMAND.LOG lacks the statements");
  expect(!in_files(a.home + "/ZPLOG", secret), "the password in ZPLOG");
  // The refused logins reached the error log, with the driver's text.
  expect(read_file(a.home + "/ZPLOG/ERROR.LOG").find("password authentication failed") != std::string::npos,
         "ERROR.LOG lacks the refused logins");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "pg_links", &a)) return 2;
  Pg pg;
  if (const int st = pgc::pg_cluster_open(a, &pg, {"log_statement=all"}); st != 0) return st;
  const std::string made = pg.sql(
      "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20), w VARCHAR(10) DEFAULT 'dflt', b BOOL, tz TIMESTAMPTZ, "
      "f FLOAT8, n NUMERIC(12,3), bin BYTEA); "
      "INSERT INTO t VALUES (1, '中文', 'w1', true, '2024-03-05 14:07:09.25+05:30', 0.1, 12.5, '\\x0aff'), "
      "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
      "(3, 'c', 'w3', false, '1999-12-31 23:59:59.999999+00', -2.5e-10, -1.25, '\\x00'), "
      "(4, 'd', 'w4', true, '2038-01-19 03:14:08-08', 1e300, 0, NULL), "
      "(5, 'e', 'w5', false, '1970-01-01 00:00:00+00', 123456.789, 999999999.999, NULL), "
      "(6, 'f', 'w6', NULL, '1901-12-13 20:45:52.000001+14', -4.9e-324, -0.001, NULL)");
  expect(made == "", "the table on PostgreSQL: " + made);

  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, std::string("CREATE DATABASE LINK LPG FOR PostgreSQL USER 'zt' IDENTIFIED BY '") + pgc::kPgPassword +
                    "' USING 'PG'");
  check_reads(pg, &c);
  check_dml(pg, &c);
  check_secrets(pg, a, &c);
  expect_ok(&c, "DROP DATABASE LINK LPG");
  zc_close(&c);
  pg.kill9();
  return failures() == 0 ? 0 : 1;
}
