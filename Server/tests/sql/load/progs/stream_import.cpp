// IMPORT and LOAD from a client stream through zsql's \import and \load
// and through the raw exchange:
// - rejected rows are named by their file line ("f.csv:4: [E31160] ..."),
//   the others stored; the raw 'W' reply holds the message with its NUL
//   and the row's bytes;
// - resume positions: a first run is told 0, a rerun under the same number
//   the rows received so far (and skips them), number 0 records nothing, a
//   client that dies mid-stream leaves the rows it sent committed and its
//   position recorded;
// - refusals before anything is read (the session goes on): an
//   index-organised table without USE MODE 2, USE MODE 3, LOAD into an
//   index-organised table, a system table, a user without the privilege;
// - LOAD stops at its first bad row with one warning naming it;
// - CSV quoting: separators, quotes and line breaks inside a field arrive
//   whole; empty and NULL fields are NULL;
// - IMPORT ... FROM a query: its refusals, IDENTITY_MODE, REPLACE keeps
//   both indexes valid.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"
#include "zsql_import.h"

using namespace prog;

namespace {

std::string g_dir;

std::string write_file(const std::string &name, const std::string &text) {
  std::string p = g_dir + "/" + name;
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  return p;
}

// Runs a backslash command; its messages.
std::vector<std::string> bs(ZcConn *c, const std::string &cmd, ZcReply *r = nullptr) {
  ZcReply local;
  ZcReply *out = r != nullptr ? r : &local;
  std::string err;
  if (!zsql_backslash(c, cmd, nullptr, out, &err)) fail(cmd + ": connection: " + err);
  return out->messages;
}

bool starts(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

void lines_and_rows(ZcConn *c) {
  ok(c, "CREATE TABLE si_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(20))");
  std::string text;
  for (int i = 1; i <= 10; i++) {
    if (i == 4)
      text += "4,40\r\n";  // two fields
    else if (i == 7)
      text += "abc,70,seven\n";  // not an INT
    else
      text += std::to_string(i) + "," + std::to_string(i * 10) + ",s" + std::to_string(i) + "\n";
  }
  const std::string f = write_file("f.csv", text);
  for (const char *form : {"SEP ','", "CSV"}) {
    ok(c, "DELETE FROM si_t");
    ZcReply r;
    auto m = bs(c, "\\import si_t FROM '" + f + "' " + form + " MODE 2", &r);
    expect(!r.failed, std::string(form) + ": import failed: " + r.error);
    expect(m.size() == 3, std::string(form) + ": three messages, got " + std::to_string(m.size()));
    if (m.size() == 3) {
      expect(starts(m[0], f + ":4: [E31160] "), "line 4: " + m[0]);
      expect(starts(m[1], f + ":7: [E17003] ") || starts(m[1], f + ":7: [E"), "line 7: " + m[1]);
      expect(m[2] == "10 rows received, 2 rejected", "summary: " + m[2]);
    }
    expect(scalar(c, "SELECT COUNT(*) FROM si_t") == "8", std::string(form) + ": 8 rows stored");
    expect(scalar(c, "SELECT SUM(k) FROM si_t") == "440", std::string(form) + ": sum of k");
  }
  // A duplicate key is rejected by its line, the other rows stored.
  const std::string d = write_file("dup.csv", "100,1,a\n5,2,b\n101,3,c\n");
  auto m = bs(c, "\\import si_t FROM '" + d + "' MODE 2");
  expect(m.size() == 2 && starts(m[0], d + ":2: [E13001]"), "duplicate key named by its line");
  expect(scalar(c, "SELECT COUNT(*) FROM si_t") == "10", "two more rows");
  expect(scalar(c, "SELECT s FROM si_t WHERE id = 101") == "c", "a row after the duplicate is found by key");
  // USE MODE 1 (the default): the same rows in bulk, the key index rebuilt
  // over them; a duplicate key then fails the import as a whole.
  ok(c, "DELETE FROM si_t");
  auto m1 = bs(c, "\\import si_t FROM '" + f + "' SEP ','");
  expect(m1.size() == 3 && m1.back() == "10 rows received, 2 rejected", "mode 1: two rejected");
  expect(scalar(c, "SELECT COUNT(*) FROM si_t") == "8", "mode 1: 8 rows");
  expect(scalar(c, "SELECT s FROM si_t WHERE id = 9") == "s9", "mode 1: found through the key");
  expect_error(c, "INSERT INTO si_t VALUES (5, 0, 'again')", "[E13001]");
  ZcReply r1;
  bs(c, "\\import si_t FROM '" + d + "'", &r1);
  expect(r1.failed && r1.error.find("[E13001]") != std::string::npos, "mode 1 duplicate: 13001, got " + r1.error);
  expect(scalar(c, "SELECT COUNT(*) FROM si_t") == "8", "mode 1 duplicate: the table as before");
  expect(scalar(c, "SELECT COUNT(*) FROM si_t WHERE id = 100") == "0", "mode 1 duplicate: no row of it");
  ZcReply r2;
  bs(c, "\\import REPLACE si_t FROM '" + d + "' SEP ','", &r2);
  expect(scalar(c, "SELECT COUNT(*) FROM si_t") == "3", "mode 1 REPLACE: only the new rows");
  expect(scalar(c, "SELECT k FROM si_t WHERE id = 101") == "3", "mode 1 REPLACE: found through the key");
  ok(c, "DROP TABLE si_t");
}

// The raw exchange: '<', the position, a row and the 'W' of its rejection.
void raw_warning(ZcConn *c, const Args &a) {
  ok(c, "CREATE TABLE si_raw (a INT, b INT)");
  ZcConn rc;
  if (!open_session(&rc, a)) return;
  std::string req = "?";
  const std::string sql = "IMPORT TABLE si_raw FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ','";
  req += be32(static_cast<uint32_t>(sql.size())) + sql + std::string(1, '\0') + be32(0);
  const std::string row = "1,2,3,";
  req += be64(0);
  req += be32(static_cast<uint32_t>(row.size())) + row + be32(0);
  (void)!::send(rc.fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t k = ::recv(rc.fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
    if (!got.empty() && got.back() == 'K') break;
  }
  expect(got.size() > 14 && got[0] == '<', "the exchange starts with '<'");
  if (got.size() > 14) {
    expect(got.substr(1, 8) == std::string(8, '\0'), "position 0");
    expect(got[9] == 'W', "a warning follows");
    const auto *b = reinterpret_cast<const unsigned char *>(got.data() + 10);
    const uint32_t t = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    const size_t nul = got.find('\0', 14);
    expect(nul != std::string::npos && nul - 14 + 1 + row.size() == t, "T = M + L");
    if (nul != std::string::npos && nul + 1 + row.size() <= got.size()) {
      expect(got.substr(nul + 1, row.size()) == row, "the row's bytes follow the message");
      expect(got.find("[E31160]", 14) < nul, "the message names 1160");
      expect(got.find(" (row 1)", 14) < nul, "the message names the row");
    }
  }
  zc_close(&rc);
  expect(scalar(c, "SELECT COUNT(*) FROM si_raw") == "0", "nothing stored");
  // A negative length, and one above max_allow_lob_len: the stream cannot
  // be followed; the rows before it are kept and the connection is closed.
  for (uint32_t bad : {0xFFFFFFFBu, 0x7FFFFFF0u}) {
    ZcConn bc;
    if (!open_session(&bc, a)) return;
    std::string q = "?";
    q += be32(static_cast<uint32_t>(sql.size())) + sql + std::string(1, '\0') + be32(0) + be64(0);
    q += be32(4) + "7,8," + be32(bad);
    (void)!::send(bc.fd, q.data(), q.size(), MSG_NOSIGNAL);
    std::string back;
    for (;;) {
      ssize_t k = ::recv(bc.fd, buf, sizeof buf, 0);
      if (k <= 0) break;
      back.append(buf, static_cast<size_t>(k));
    }
    expect(back.find("[E31160]") != std::string::npos, "a bad length is answered with 1160");
    zc_close(&bc);
  }
  expect(scalar(c, "SELECT COUNT(*) FROM si_raw WHERE a = 7") == "2", "the row before each bad length is kept");
  // FROM - reads standard input.
  {
    std::istringstream in("11,12\n13,14\n");
    ZcReply r;
    std::string err;
    expect(zsql_backslash(c, "\\import si_raw FROM - SEP ','", &in, &r, &err) && !r.failed, "FROM -: " + r.error);
    expect(scalar(c, "SELECT SUM(b) FROM si_raw WHERE a > 10") == "26", "FROM -: the rows of standard input");
  }
  ok(c, "DROP TABLE si_raw");
}

void resume(ZcConn *c, const Args &a) {
  ok(c, "CREATE TABLE si_res (id INT, v VARCHAR(10))");
  std::string text;
  for (int i = 1; i <= 200; i++) text += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  const std::string all = write_file("res.csv", text);
  std::string first;
  for (int i = 1; i <= 100; i++) first += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  const std::string part = write_file("res100.csv", first);
  auto m = bs(c, "\\import si_res FROM '" + part + "' RESUME 7 MODE 2");
  expect(!m.empty() && m.back() == "100 rows received, 0 rejected", "first run of number 7");
  // Rerun with the whole file: the first 100 lines are skipped.
  std::string first150;
  for (int i = 1; i <= 150; i++) first150 += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  const std::string f150 = write_file("res150.csv", first150);
  m = bs(c, "\\import si_res FROM '" + f150 + "' RESUME 7 MODE 2");
  expect(!m.empty() && m.back() == "50 rows received, 0 rejected", "rerun skips 100 lines");
  expect(scalar(c, "SELECT COUNT(*) FROM si_res") == "150", "150 rows, none twice");
  expect(scalar(c, "SELECT COUNT(DISTINCT id) FROM si_res") == "150", "no line twice");
  expect(scalar(c, "SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 7") == "150", "position 150");
  // Number 0 records nothing.
  m = bs(c, "\\import si_res FROM '" + all + "' RESUME 0 MODE 2");
  expect(scalar(c, "SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO <= 0") == "0", "number 0 not recorded");
  // Another table under the same number starts at 0.
  ok(c, "CREATE TABLE si_res2 (id INT, v VARCHAR(10))");
  m = bs(c, "\\import si_res2 FROM '" + part + "' RESUME 7 MODE 2");
  expect(!m.empty() && m.back() == "100 rows received, 0 rejected", "the number of another table is its own");
  expect(scalar(c, "SELECT COUNT(*) FROM si_res2") == "100", "all rows into the other table");

  // A client that dies after 60 rows: they stay, and the position is 60.
  ok(c, "CREATE TABLE si_kill (id INT)");
  {
    ZcConn kc;
    if (!open_session(&kc, a)) return;
    std::string req = "?";
    const std::string sql =
        "IMPORT TABLE si_kill FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ',' USE MODE 2";
    req += be32(static_cast<uint32_t>(sql.size())) + sql + std::string(1, '\0') + be32(0) + be64(9);
    for (int i = 1; i <= 60; i++) {
      std::string row = std::to_string(i) + ",";
      req += be32(static_cast<uint32_t>(row.size())) + row;
    }
    (void)!::send(kc.fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[9];
    size_t got = 0;
    while (got < 9) {
      ssize_t k = ::recv(kc.fd, buf + got, 9 - got, 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    ::close(kc.fd);
    kc.fd = -1;
    zc_close(&kc);
  }
  bool done = false;
  for (int i = 0; i < 200 && !done; i++) {
    done = scalar(c, "SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 9") == "1";
    if (!done) usleep(static_cast<useconds_t>(test_ms(50)) * 1000);
  }
  expect(scalar(c, "SELECT COUNT(*) FROM si_kill") == "60", "60 rows committed");
  expect(scalar(c, "SELECT IMPORT_POS FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = 9") == "60", "position 60");
  ok(c, "DROP TABLE si_kill");
  ok(c, "DROP TABLE si_res");
  ok(c, "DROP TABLE si_res2");
}

void refusals(ZcConn *c, const Args &a) {
  ok(c, "CREATE TABLE si_iot (id INT PRIMARY KEY, v INT) ORGANIZATION INDEX");
  ok(c, "CREATE TABLE si_h (id INT, v INT)");
  const std::string f = write_file("two.csv", "1,1\n2,2\n");
  struct Case {
    std::string cmd, code;
  };
  const std::vector<Case> cases = {
      {"\\import si_iot FROM '" + f + "'", "[E31291]"},
      {"\\import si_h FROM '" + f + "' MODE 3", "[E31293]"},
      {"\\load si_iot FROM '" + f + "'", "[E19067]"},
      {"\\import SYS_USERS FROM '" + f + "' MODE 2", "[E30402]"},
  };
  for (const Case &k : cases) {
    ZcReply r;
    bs(c, k.cmd, &r);
    expect(r.failed && r.error.find(k.code) != std::string::npos, k.cmd + ": expected " + k.code + ", got " + r.error);
    expect(scalar(c, "SELECT 1") == "1", k.cmd + ": the next statement works");
  }
  // IOT with USE MODE 2 works.
  auto m = bs(c, "\\import si_iot FROM '" + f + "' MODE 2");
  expect(scalar(c, "SELECT COUNT(*) FROM si_iot") == "2", "IOT by USE MODE 2");
  // A user without the privilege.
  ok(c, "CREATE USER SI_U1 IDENTIFIED BY 'Siu_pw1234'");
  ZcConn u;
  if (login_user(&u, a, "SI_U1", "Siu_pw1234")) {
    ZcReply r;
    bs(&u, "\\import SYSDBA.si_h FROM '" + f + "' MODE 2", &r);
    expect(r.failed && r.error.find("[E18012]") != std::string::npos, "U1: 18012, got " + r.error);
    expect(scalar(&u, "SELECT 1") == "1", "U1's next statement works");
    zc_close(&u);
  }
  ok(c, "DROP TABLE si_iot");
  ok(c, "DROP TABLE si_h");
}

// LOAD sends pieces of at most 1 MiB (about 10,000 of these lines); a
// line with one field in the third piece is named by its line, the pieces
// before it are stored whole, nothing of its piece or after it.
void load_stops(ZcConn *c) {
  ok(c, "CREATE TABLE si_ld (id INT, v VARCHAR(100))");
  ok(c, "CREATE INDEX si_ld_id ON si_ld (id)");
  const std::string pad(90, 'p');
  std::string text;
  const int n = 30000, bad = 25001;
  for (int i = 1; i <= n; i++) text += i == bad ? "25001\n" : std::to_string(i) + "," + pad + "\n";
  const std::string f = write_file("ld.csv", text);
  auto m = bs(c, "\\load si_ld FROM '" + f + "' SEP ','");
  expect(!m.empty() && starts(m[0], f + ":25001: [E31160]"), "one warning naming line 25001: " + (m.empty() ? "" : m[0]));
  expect(m.size() == 2, "one warning and the summary");
  const std::string cnt = scalar(c, "SELECT COUNT(*) FROM si_ld");
  const long got = std::atol(cnt.c_str());
  expect(got >= 10000 && got < bad, "whole pieces before the bad line, got " + cnt);
  expect(scalar(c, "SELECT COUNT(*) FROM si_ld WHERE id >= 25001") == "0", "none from its piece on");
  expect(scalar(c, "SELECT MAX(id) FROM si_ld") == cnt, "the first rows, none missing");
  expect(scalar(c, "SELECT COUNT(DISTINCT id) FROM si_ld") == cnt, "none twice");
  expect(scalar(c, "SELECT COUNT(*) FROM si_ld WHERE id = 777") == "1", "the index was rebuilt over the rows");
  expect(scalar(c, "SELECT 1") == "1", "the session goes on after the dropped pieces");
  // A conversion error found by the loader's tasks ends the load with one
  // warning too, naming its line: in the first piece, and in the second
  // (the row count runs on across pieces).
  ok(c, "CREATE TABLE si_ld2 (id INT, v INT, s VARCHAR(100))");
  struct {
    int lines, bad;
  } conv[] = {{3, 2}, {20000, 15001}};
  for (const auto &k : conv) {
    std::string t2;
    for (int i = 1; i <= k.lines; i++) t2 += std::to_string(i) + (i == k.bad ? ",abc," : ",7,") + pad + "\n";
    const std::string f2 = write_file("ld2.csv", t2);
    m = bs(c, "\\load si_ld2 FROM '" + f2 + "' SEP ','");
    const std::string at = f2 + ":" + std::to_string(k.bad) + ": [E17003] ";
    expect(m.size() == 2 && starts(m[0], at), "the loader's error names line " + std::to_string(k.bad) + ": " +
                                                    (m.empty() ? "" : m[0]));
    expect(scalar(c, "SELECT COUNT(*) FROM si_ld2 WHERE id >= " + std::to_string(k.bad)) == "0",
           "nothing from the bad line on");
    expect(scalar(c, "SELECT 1") == "1", "the session goes on");
    ok(c, "TRUNCATE TABLE si_ld2");
  }
  ok(c, "DROP TABLE si_ld2");
  ok(c, "DROP TABLE si_ld");
}

void csv_quoting(ZcConn *c) {
  ok(c, "CREATE TABLE si_q (id INT, s VARCHAR(40))");
  const std::string f = write_file("q.csv",
                                   "id,s\n1,\"a,b\"\n2,\"say \"\"hi\"\"\"\n3,\"two\nlines\"\n4,\n5,NULL\n6,null\n");
  auto m = bs(c, "\\import si_q FROM '" + f + "' CSV HEADER MODE 2");
  expect(!m.empty() && m.back() == "6 rows received, 0 rejected", "six records");
  expect(scalar(c, "SELECT s FROM si_q WHERE id = 1") == "a,b", "separator inside quotes");
  expect(scalar(c, "SELECT s FROM si_q WHERE id = 2") == "say \"hi\"", "doubled quotes");
  expect(scalar(c, "SELECT s FROM si_q WHERE id = 3") == "two\nlines", "line break inside quotes");
  expect(scalar(c, "SELECT COUNT(*) FROM si_q WHERE s IS NULL") == "3", "empty and NULL are NULL");
  ok(c, "DROP TABLE si_q");
}

void from_query(ZcConn *c) {
  ok(c, "CREATE TABLE si_src (a INT, b VARCHAR(10))");
  ok(c, "INSERT INTO si_src VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  ok(c, "CREATE TABLE si_dst (a INT, b VARCHAR(10))");
  ok(c, "CREATE INDEX si_dst_a ON si_dst (a)");
  ok(c, "CREATE INDEX si_dst_b ON si_dst (b)");
  expect_error(c, "IMPORT TABLE si_src FROM SELECT * FROM si_src", "[E30135]");
  expect_error(c, "IMPORT TABLE si_dst (a, b) FROM SELECT a FROM si_src", "[E30112]");
  expect_error(c, "IMPORT TABLE si_dst (a, nope) FROM SELECT a, b FROM si_src", "[E30220]");
  ok(c, "IMPORT TABLE si_dst FROM SELECT * FROM si_src");
  ok(c, "IMPORT REPLACE TABLE si_dst FROM SELECT a + 10, b FROM si_src");
  expect(scalar(c, "SELECT COUNT(*) FROM si_dst") == "3", "REPLACE keeps only the new rows");
  expect(scalar(c, "SELECT b FROM si_dst WHERE a = 12") == "y", "lookup by the first index");
  expect(scalar(c, "SELECT a FROM si_dst WHERE b = 'z'") == "13", "lookup by the second index");
  ok(c, "CREATE TABLE si_id (id INT IDENTITY(1, 1), v INT)");
  ok(c, "SET IDENTITY_MODE TO 'ZERO_AS_AUTO_INCREMENT'");
  ok(c, "IMPORT TABLE si_id FROM SELECT 0, 5 FROM DUAL");
  expect(scalar(c, "SELECT id FROM si_id") == "1", "IDENTITY_MODE 2 turns 0 into the next value");
  ok(c, "SET IDENTITY_MODE TO 'DEFAULT'");
  ok(c, "DROP TABLE si_id");
  ok(c, "DROP TABLE si_dst");
  ok(c, "DROP TABLE si_src");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "stream_import", &a)) return 2;
  g_dir = a.root + "/stream_import";
  (void)!system(("mkdir -p '" + g_dir + "'").c_str());
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  lines_and_rows(&c);

  raw_warning(&c, a);
  resume(&c, a);
  refusals(&c, a);
  load_stops(&c);
  csv_quoting(&c);
  from_query(&c);
  zc_close(&c);
  if (failures() != 0 && std::getenv("SI_SHOW_LOGS") != nullptr)
    (void)!system(("tail -n 40 '" + a.home + "'/ZPLOG/* 1>&2; find '" + a.root + "' -name exception_stack.trc -exec cat {} + 1>&2").c_str());
  return failures() == 0 ? 0 : 1;
}
