// The password of BACKUP and RESTORE ... ENCRYPTOR IS is a secret: with the
// command and DDL logs on (e2e_params), neither a successful nor a failing
// statement leaves it in a log file of the home, in a reply or in the dump
// itself; the progress messages name the table and its rows, and a table
// a schema restore passes over is warned of. A database dump holds its
// users' password verifiers and its links' sealed passwords, never a
// password; the restore names the links whose password is sealed. Run by
// zsql_e2e (arguments there).
#include <dirent.h>

#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr const char *kSecret = "Bk-Secret-91";

std::string all_logs(const std::string &dir) {
  std::string out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      out += read_file(dir + "/" + n);
    }
    closedir(d);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "backup_secrets", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE TABLE SECT (A INT, B VARCHAR(20))");
  ok(&c, "INSERT INTO SECT VALUES (1, 'x'), (2, 'y')");
  ZcReply r;
  ok(&c, std::string("BACKUP TABLE SECT TO '/BACKUP/sect' ENCRYPTOR IS '") + kSecret + "'", &r);
  const std::string field = "SYSDBA.SECT " + std::string(63 - 12, '-');
  expect(!r.messages.empty() && r.messages.back() == "backup table " + field + " data rows 2 success",
         "BACKUP's message: " + (r.messages.empty() ? std::string("none") : r.messages.back()));
  ok(&c, "DROP TABLE SECT");
  ZcReply bad;
  run(&c, std::string("RESTORE TABLE SECT FROM '/BACKUP/no_such' ENCRYPTOR IS '") + kSecret + "'", &bad);
  expect(bad.failed && bad.error.find(kSecret) == std::string::npos, "the failing RESTORE's reply: " + bad.error);
  ZcReply rr;
  ok(&c, std::string("RESTORE TABLE SECT FROM '/BACKUP/sect' ENCRYPTOR IS '") + kSecret + "'", &rr);
  expect(!rr.messages.empty() && rr.messages.back() == "restore table " + field + " data rows 2 success",
         "RESTORE's message: " + (rr.messages.empty() ? std::string("none") : rr.messages.back()));
  expect(scalar(&c, "SELECT COUNT(*) FROM SECT") == "2", "SECT after the restore");
  // A schema restore that meets an existing table passes over it with a
  // message and a warning naming it, and restores the rest.
  ok(&c, "CREATE SCHEMA SECS");
  ok(&c, "CREATE TABLE SECS.T1 (A INT)");
  ok(&c, "CREATE TABLE SECS.T2 (A INT)");
  ok(&c, "INSERT INTO SECS.T2 VALUES (5)");
  ok(&c, "BACKUP SCHEMA SECS TO '/BACKUP/secs'");
  ok(&c, "DROP TABLE SECS.T2");
  ZcReply sr;
  ok(&c, "RESTORE SCHEMA SECS FROM '/BACKUP/secs'", &sr);
  expect(sr.warnings.size() == 1 && sr.warnings[0].find("(table SECS.T1)") != std::string::npos,
         "the warnings: " + std::to_string(sr.warnings.size()) + (sr.warnings.empty() ? "" : " " + sr.warnings[0]));
  bool told = false;
  for (const std::string &m : sr.messages) told = told || m.rfind("restore table \"SECS\".\"T1\" ---", 0) == 0;
  expect(told, "no message tells the table failed");
  expect(scalar(&c, "SELECT SUM(A) FROM SECS.T2") == "5", "SECS.T2 is not restored");
  // A database with a user, dumped in the clear and enciphered, and the
  // enciphered dump restored.
  const std::string user_pw = "Us3r-Clear-77x";
  ok(&c, "CREATE DATABASE SECD CHARACTER SET 'UTF8'");
  ok(&c, "CREATE DATABASE SECD2 CHARACTER SET 'UTF8'");
  ok(&c, "USE SECD");
  ok(&c, "CREATE USER SECU IDENTIFIED BY '" + user_pw + "'");
  const std::string link_pw = "Link-Clear-55z";
  ok(&c, "CREATE DATABASE LINK SECL CONNECT TO 'rdb@127.0.0.1:7001' USER 'ru' IDENTIFIED BY '" + link_pw + "'");
  ok(&c, "BACKUP DATABASE TO '/BACKUP/secd_plain' NOCOMPRESS");
  ok(&c, std::string("BACKUP DATABASE TO '/BACKUP/secd' ENCRYPTOR IS '") + kSecret + "'");
  ok(&c, "USE SECD2");
  ZcReply dr;
  ok(&c, std::string("RESTORE DATABASE SECD2 FROM '/BACKUP/secd' ENCRYPTOR IS '") + kSecret + "'", &dr);
  bool link_told = false;
  for (const std::string &m : dr.messages) link_told = link_told || m.rfind("database link SECL restored", 0) == 0;
  expect(link_told, "no message names the restored link");
  ok(&c, "USE SYSTEM");
  const std::string db_dump = read_file(a.home + "/BACKUP/secd_plain");
  expect(db_dump.find("SECU") != std::string::npos, "the plain database dump does not hold its user");
  expect(db_dump.find(user_pw) == std::string::npos, "a user's password is in the database dump");
  expect(db_dump.find("SECL") != std::string::npos, "the plain database dump does not hold its link");
  expect(db_dump.find(link_pw) == std::string::npos, "a link's password is in the database dump");
  ZcConn u;
  ZcLogin l = login_of(a);
  l.user = "SECU";
  l.password = user_pw;
  l.database = "SECD2";
  if (zc_connect(&u, l))
    zc_close(&u);
  else
    fail("the restored user does not log in: " + u.last_error);
  zc_close(&c);
  const std::string logs = all_logs(a.home + "/ZPLOG");
  expect(logs.find("RESTORE TABLE SECT") != std::string::npos, "the logs hold no RESTORE statement");
  expect(logs.find("RESTORE DATABASE SECD2") != std::string::npos, "the logs hold no RESTORE DATABASE");
  expect(logs.find(user_pw) == std::string::npos, "a user's password is in a log file");
  expect(logs.find(link_pw) == std::string::npos, "a link's password is in a log file");
  expect(logs.find(kSecret) == std::string::npos, "the password is in a log file");
  const std::string dump = read_file(a.home + "/BACKUP/sect");
  expect(!dump.empty(), "no dump file");
  expect(dump.find(kSecret) == std::string::npos, "the password is in the dump");
  return prog::failures() == 0 ? 0 : 1;
}
