// What the server file functions do to the files of the server's home: run
// by zsql_e2e (arguments there). Everything it makes lies in the home.
//
// 1. FILELEN measures, RENAME_OS_FILE and DROP_OS_FILE rename and remove a
//    file of the home; RENAME_FILE and DROP_FILE do so through the mounts.
// 2. EXPLAIN of a query calling DROP_FILE removes nothing: the function is
//    never run ahead of execution.
// 3. A rename onto the program's setup directory's trust.ini, directly or through a
//    link, fails and both files keep their contents.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void write_text(const std::string &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

void expect_scalar(ZcConn *c, const std::string &sql, const std::string &want) {
  std::string got = scalar(c, sql);
  expect(got == want, sql + ": expected " + want + ", got " + got);
}

void check_moves(ZcConn *c, const std::string &backup) {
  write_text(backup + "/ff.txt", "hello");
  expect_scalar(c, "SELECT FILELEN('/BACKUP/ff.txt')", "5");
  expect_scalar(c, "SELECT OS_FILE_EXISTS('BACKUP/ff.txt')", "true");
  expect_scalar(c, "SELECT RENAME_OS_FILE('BACKUP/ff.txt', 'BACKUP/gg.txt')", "true");
  expect(!exists(backup + "/ff.txt") && read_file(backup + "/gg.txt") == "hello", "RENAME_OS_FILE did not move the file");
  expect_scalar(c, "SELECT RENAME_FILE('/BACKUP/gg.txt', '/backup/hh.txt')", "true");
  expect(read_file(backup + "/hh.txt") == "hello", "RENAME_FILE did not move the file");
  expect_scalar(c, "SELECT DROP_FILE('/BACKUP/hh.txt')", "true");
  expect(!exists(backup + "/hh.txt"), "DROP_FILE left the file");
  write_text(backup + "/os.txt", "o");
  expect_scalar(c, "SELECT DROP_OS_FILE('BACKUP/os.txt')", "true");
  expect(!exists(backup + "/os.txt"), "DROP_OS_FILE left the file");
  expect_scalar(c, "SELECT DROP_OS_FILE('BACKUP/os.txt')", "false");
}

void check_explain(ZcConn *c, const std::string &backup) {
  write_text(backup + "/keep.txt", "k");
  ZcReply r;
  run(c, "EXPLAIN SELECT DROP_FILE('/BACKUP/keep.txt')", &r);
  run(c, "EXPLAIN SELECT RENAME_FILE('/BACKUP/keep.txt', '/BACKUP/moved.txt')", &r);
  expect(exists(backup + "/keep.txt") && !exists(backup + "/moved.txt"), "EXPLAIN ran a file function");
}

void check_setup(ZcConn *c, const Args &a, const std::string &backup) {
  const std::string trust = a.root + "/SETUP/trust.ini";
  const bool had = exists(trust);
  const std::string before = had ? read_file(trust) : "";
  write_text(backup + "/evil.txt", "evil");
  expect_error(c, "SELECT RENAME_OS_FILE('BACKUP/evil.txt', '../SETUP/trust.ini')", "E30996");
  expect(symlink((a.root + "/SETUP").c_str(), (backup + "/to_setup").c_str()) == 0, "symlink to_setup");
  expect_error(c, "SELECT RENAME_OS_FILE('BACKUP/evil.txt', 'BACKUP/to_setup/trust.ini')", "E30996");
  ZcReply r;
  run(c, "SELECT RENAME_FILE('/BACKUP/evil.txt', '/BACKUP/to_setup/trust.ini')", &r);
  expect(r.failed, "RENAME_FILE through a link out of the mount was not refused");
  expect(exists(backup + "/evil.txt"), "a refused rename moved the source");
  expect(exists(trust) == had && (!had || read_file(trust) == before), "trust.ini changed");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "file_effects", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  const std::string backup = a.home + "/BACKUP";
  check_moves(&c, backup);
  check_explain(&c, backup);
  check_setup(&c, a, backup);
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
