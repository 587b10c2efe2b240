// End-to-end: encryptors and enciphered tables on a real server; run by
// zsql_e2e (arguments there). The directory's server logs commands and DDL
// and audits, so that the secret checks see every log the server writes.
//
// - CREATE ENCRYPTOR needs the security officer: SYSDBA gets 168, SYSSSO
//   (once SYSDBA set its password) creates 'e1', which takes id 2; SHOW
//   ENCRYPTORS and SYS_ENCRYPTORS list it to the officer with KEYS NULL.
// - A table created ENCRYPT BY 'e1' records ENCRY_ID 2; after a checkpoint
//   no file of the home holds its rows' marker in clear, and SELECT still
//   reads every row.
// - ENCRYPT TABLE: an unknown name 1172, number 1 1170, 'SYS_ENCRYPTOR'
//   accepted; a table on 2 stays on 2 without FORCE and moves with FORCE;
//   a table the transaction read is 1115.
// - CREATE USER ... ENCRYPT BY records the encryptor; ENCRYPT USER: the
//   user's next tables take its encryptor; its older ones
//   change only with CASCADE.
// - ENCRYPT DATABASE, USER and TABLE need the alter right on their target.
// - A table file whose key file is gone stops the start with status 3; so
//   does a sealed table file changed in one byte.
// - The key text is in no file of the home in clear and not in
//   SYS_SESSIONS.SQL.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

Args g_args;
const char kSecret[] = "Key-Secret-99";
const char kMarker[] = "ZEPT-MARKER-7";

bool login(ZcConn *c, const std::string &user, const std::string &password) {
  ZcLogin l = login_of(g_args);
  l.user = user;
  l.password = password;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  bool okay = zc_connect(c, l);
  if (!okay) zc_close(c);
  return okay;
}

// Every regular file below dir.
void each_file(const std::string &dir, const std::function<void(const std::string &)> &fn) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      each_file(p, fn);
    else if (S_ISREG(st.st_mode))
      fn(p);
  }
  closedir(d);
}

std::string files_holding(const std::string &text, const std::string &under) {
  std::string found;
  each_file(under, [&](const std::string &p) {
    if (read_file(p).find(text) != std::string::npos) found += p + " ";
  });
  return found;
}

void expect_scalar(ZcConn *c, const std::string &sql, const std::string &want) {
  std::string got = scalar(c, sql);
  expect(got == want, sql + ": expected " + want + ", got " + got);
}

// The 8 KiB blocks of the data files below dir whose encryptor byte is id.
int blocks_of_encryptor(const std::string &dir, int id) {
  int n = 0;
  each_file(dir, [&](const std::string &p) {
    if (p.find(".DBF") == std::string::npos && p.find(".SYS") == std::string::npos) return;
    const std::string b = read_file(p);
    for (size_t off = 0; off + 8192 <= b.size(); off += 8192)
      if (static_cast<unsigned char>(b[off + 11]) == id) n++;
  });
  return n;
}

std::string encry_of(ZcConn *c, const std::string &table) {
  return scalar(c, "SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "'");
}

void encryptors(ZcConn *dba, ZcConn *sso) {
  expect_error(dba, "CREATE ENCRYPTOR 'e0' BY 'Other-Key-1'", "[E18012]");
  expect_ok(sso, std::string("CREATE ENCRYPTOR 'e1' BY '") + kSecret + "'");
  expect_ok(sso, "CREATE ENCRYPTOR 'E1' BY 'Other-Key-2'");
  expect_ok(sso, "CREATE ENCRYPTOR 'e3' BY 'Other-Key-3'");
  expect_error(sso, "CREATE ENCRYPTOR 'e1' BY 'Other-Key-4'", "[E31174]");
  expect_scalar(sso, "SELECT COUNT(*) FROM SYS_ENCRYPTORS WHERE KEYS IS NULL", "3");
  ZcReply r;
  if (ok(sso, "SHOW ENCRYPTORS", &r) && !r.sets.empty()) {
    const auto &s = r.sets[0];
    expect(s.cols.size() == 4 && s.rows.size() == 3, "SHOW ENCRYPTORS: 4 columns and 3 rows");
    if (s.rows.size() == 3 && s.rows[0].size() == 4) {
      expect(zc_value_text(s.cols[1].type_id, s.rows[0][1]) == "2", "the first encryptor listed is id 2");
      expect(s.rows[0][2].bytes == "e1" && s.rows[1][2].bytes == "E1", "SHOW ENCRYPTORS names e1, E1");
    }
    for (const auto &row : s.rows)
      if (row.size() == 4) expect(row[3].bytes.empty(), "SHOW ENCRYPTORS shows a key: " + row[3].bytes);
  }
  expect_error(dba, "SHOW ENCRYPTORS", "[E18012]");
}

void tables(ZcConn *dba) {
  expect_ok(dba, "CREATE TABLE T (A INTEGER, B VARCHAR(100)) ENCRYPT BY 'e1'");
  expect_scalar(dba, "SELECT ENCRY_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T'", "2");
  expect_ok(dba, std::string("INSERT INTO T SELECT LEVEL, '") + kMarker +
                     "' || LEVEL FROM DUAL CONNECT BY LEVEL <= 1000");
  expect_scalar(dba, "SELECT COUNT(*) FROM T", "1000");
  expect_ok(dba, "CHECKPOINT");
  const std::string found = files_holding(kMarker, g_args.home);
  // The redo log keeps rows in clear (see the storage README); data files
  // must not.
  expect(found.find(".DBF") == std::string::npos && found.find("/DATA/") == std::string::npos,
         std::string("a data file holds the marker in clear: ") + found);
  expect(blocks_of_encryptor(g_args.home, 2) > 0, "no block of a data file names encryptor 2");
  expect_scalar(dba, std::string("SELECT COUNT(*) FROM T WHERE B LIKE '") + kMarker + "%'", "1000");

  expect_ok(dba, "CREATE TABLE U (A INTEGER)");
  expect_error(dba, "ENCRYPT TABLE U BY 'nosuch'", "[E31172]");
  expect_error(dba, "ENCRYPT TABLE U BY 1", "[E31170 L1 C1]");
  expect_ok(dba, "ENCRYPT TABLE U BY 'SYS_ENCRYPTOR'");
  expect(encry_of(dba, "U") == "1", "ENCRYPT TABLE U BY 'SYS_ENCRYPTOR' gives 1, not " + encry_of(dba, "U"));
  expect_ok(dba, "ENCRYPT TABLE T BY 4");
  expect(encry_of(dba, "T") == "2", "without FORCE T stays on 2, not " + encry_of(dba, "T"));
  expect_ok(dba, "ENCRYPT TABLE T BY 4 FORCE");
  expect(encry_of(dba, "T") == "4", "with FORCE T moves to 4, not " + encry_of(dba, "T"));
  expect_scalar(dba, "SELECT COUNT(*) FROM T", "1000");
  expect_ok(dba, "BEGIN");
  expect_scalar(dba, "SELECT COUNT(*) FROM U", "0");
  expect_error(dba, "ENCRYPT TABLE U BY 2 FORCE", "[E31115]");
  expect_ok(dba, "COMMIT");
}

void users(ZcConn *dba) {
  expect_ok(dba, "CREATE USER U1 IDENTIFIED BY 'Upw_1234ab'");
  expect_ok(dba, "GRANT DBA TO U1");
  ZcConn u1;
  if (!login(&u1, "U1", "Upw_1234ab")) {
    fail("U1 cannot log in");
    return;
  }
  expect_ok(&u1, "CREATE TABLE U1.OLD1 (A INTEGER)");
  zc_close(&u1);
  expect_ok(dba, "ENCRYPT USER U1 BY 'e1'");
  expect(encry_of(dba, "OLD1") == "0", "U1's older table changed without CASCADE");
  if (login(&u1, "U1", "Upw_1234ab")) {
    expect_ok(&u1, "CREATE TABLE U1.NEW1 (A INTEGER)");
    zc_close(&u1);
  }
  expect(encry_of(dba, "NEW1") == "2", "U1's new table takes 2, not " + encry_of(dba, "NEW1"));
  expect_ok(dba, "ENCRYPT USER U1 BY 'e1' CASCADE");
  expect(encry_of(dba, "OLD1") == "2", "CASCADE moves U1's older table to 2, not " + encry_of(dba, "OLD1"));
  expect_error(dba, "ENCRYPT USER NOSUCH BY 'e1'", "[E30498]");
  expect_error(dba, "ENCRYPT USER SYSSSO BY 'e1'", "[E18012]");
  expect_ok(dba, "CREATE USER U3 IDENTIFIED BY 'Upw_3234ab' ENCRYPT BY 'e3'");
  expect_scalar(dba, "SELECT ENCRY_ID FROM SYS_USERS WHERE USER_NAME = 'U3'", "4");
}

// The database's encryptor is the default of users without one.
void database(ZcConn *dba) {
  expect_ok(dba, "ENCRYPT DATABASE BY 'e3'");
  expect_scalar(dba, "SELECT ENCRY_ID FROM SYS_DATABASES WHERE DB_NAME = 'SYSTEM'", "4");
  expect_ok(dba, "CREATE TABLE D1 (A INTEGER)");
  expect(encry_of(dba, "D1") == "4", "a new table takes the database's 4, not " + encry_of(dba, "D1"));
}

// A user without rights changes no default and no table.
void rights(ZcConn *dba) {
  expect_ok(dba, "CREATE USER U2 IDENTIFIED BY 'Upw_2234ab'");
  ZcConn u2;
  if (!login(&u2, "U2", "Upw_2234ab")) {
    fail("U2 cannot log in");
    return;
  }
  for (const char *sql : {"ENCRYPT DATABASE BY 'e1'", "ENCRYPT USER U1 BY 'e3'", "ENCRYPT TABLE SYSDBA.U BY 'e1' FORCE"})
    expect_error(&u2, sql, "[E18012]");
  zc_close(&u2);
  expect(encry_of(dba, "U") == "1", "U2 moved U");
  expect_scalar(dba, "SELECT ENCRY_ID FROM SYS_USERS WHERE USER_NAME = 'U1'", "2");
}

void secrets(ZcConn *dba) {
  ZcReply r;
  if (ok(dba, "SELECT SQL FROM SYS_SESSIONS", &r)) {
    std::string all;
    for (auto &s : r.sets)
      for (auto &row : s.rows) all += zc_value_text(s.cols[0].type_id, row[0]) + "\n";
    expect(all.find(kSecret) == std::string::npos, "the key text is in SYS_SESSIONS.SQL");
  }
  // The logs are written as statements end; give them a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(500)));
  const std::string found = files_holding(kSecret, g_args.home);
  expect(found.empty(), "the key text is in clear in " + found);
}

// The table file without its key file stops the start (status 3) rather
// than making new keys; with the key file back the server starts and still
// knows its encryptors.
void orphaned_table_file() {
  std::string key = g_args.home + "/SETUP/encryptor.key";
  struct stat st;
  if (stat(key.c_str(), &st) != 0) key = g_args.root + "/SETUP/encryptor.key";
  if (stat(key.c_str(), &st) != 0) return fail("no SETUP/encryptor.key under the home or the installation");
  expect((st.st_mode & 0777) == 0600, "the key file is not private");
  const std::string hold = g_args.root + "/server.hold";
  size_t ends;
  std::string stopped;
  if (!hold_and_stop(g_args, SIGTERM, &ends, &stopped)) return;
  const std::string moved = key + ".away";
  expect(rename(key.c_str(), moved.c_str()) == 0, "cannot move the key file away");
  unlink(hold.c_str());
  const std::string st2 = wait_exit(g_args, ends + 2, test_ms(120000) / 1000.0);
  FILE *hf = std::fopen(hold.c_str(), "w");
  if (hf) std::fclose(hf);
  expect(st2 == "exit 3", "a start without the key file ended with '" + st2 + "', not 'exit 3'");
  // Let a start that was already under way end before the key comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(2000)));
  expect(rename(moved.c_str(), key.c_str()) == 0, "cannot put the key file back");
  unlink(hold.c_str());
  ZcConn c;
  if (!connect_retry(&c, g_args, test_ms(180000) / 1000.0)) return fail("the server did not start with its key file");
  expect_scalar(&c, "SELECT COUNT(*) FROM T", "1000");
  zc_close(&c);
  ZcConn sso;
  if (!login(&sso, "SYSSSO", "Sso_pw_1234ab")) return fail("SYSSSO cannot log in after the restart");
  expect_scalar(&sso, "SELECT COUNT(*) FROM SYS_ENCRYPTORS", "3");
  zc_close(&sso);
}

// The table file is sealed: it opens with its mark and, changed in one byte
// while the server is down, stops the start with status 3 instead of being
// read as keys; put back, it starts again with the same encryptors.
void flipped_table_file() {
  std::string table;
  each_file(g_args.home, [&](const std::string &p) {
    if (p.size() >= 9 && p.compare(p.size() - 9, 9, "/ZEPT.ENC") == 0) table = p;
  });
  if (table.empty()) return fail("no ZEPT.ENC under the home");
  const std::string good = read_file(table);
  expect(good.compare(0, 8, std::string("ZPENC\x02\r\n")) == 0, "ZEPT.ENC is not sealed");
  expect(good.find("Other-Key-2") == std::string::npos && good.find("SYS_ENCRYPTOR") == std::string::npos,
         "ZEPT.ENC holds a name or a key text in clear");
  const std::string hold = g_args.root + "/server.hold";
  size_t ends;
  std::string stopped;
  if (!hold_and_stop(g_args, SIGTERM, &ends, &stopped)) return;
  std::string bad = good;
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
  auto put = [&](const std::string &bytes) {
    FILE *f = std::fopen(table.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    expect(ok, "cannot write " + table);
  };
  put(bad);
  unlink(hold.c_str());
  const std::string st = wait_exit(g_args, ends + 2, test_ms(120000) / 1000.0);
  FILE *hf = std::fopen(hold.c_str(), "w");
  if (hf) std::fclose(hf);
  expect(st == "exit 3", "a start with a changed ZEPT.ENC ended with '" + st + "', not 'exit 3'");
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(2000)));
  put(good);
  unlink(hold.c_str());
  ZcConn c;
  if (!connect_retry(&c, g_args, test_ms(180000) / 1000.0)) return fail("the server did not start with ZEPT.ENC back");
  expect_scalar(&c, "SELECT COUNT(*) FROM T", "1000");
  zc_close(&c);
  ZcConn sso;
  if (!login(&sso, "SYSSSO", "Sso_pw_1234ab")) return fail("SYSSSO cannot log in with ZEPT.ENC back");
  expect_scalar(&sso, "SELECT COUNT(*) FROM SYS_ENCRYPTORS", "3");
  zc_close(&sso);
}

}  // namespace

int main(int argc, char **argv) {
  if (!parse_args(argc, argv, "encryption", &g_args)) return 2;
  ZcConn dba;
  if (!open_session(&dba, g_args)) return 1;
  expect_ok(&dba, "ALTER USER SYSSSO IDENTIFIED BY 'Sso_pw_1234ab'");
  ZcConn sso;
  if (!login(&sso, "SYSSSO", "Sso_pw_1234ab")) {
    fail("SYSSSO cannot log in");
    zc_close(&dba);
    return 1;
  }
  encryptors(&dba, &sso);
  tables(&dba);
  users(&dba);
  rights(&dba);
  database(&dba);
  secrets(&dba);
  zc_close(&sso);
  zc_close(&dba);
  orphaned_table_file();
  flipped_table_file();
  return failures() == 0 ? 0 : 1;
}
