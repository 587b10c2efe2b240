// zsql's \export into files, through the client library's command: the
// CSV of EXPORT TABLE (header, flags, positions, quoting, NULL, DATETIME
// to the millisecond, a quoted name's dot) read back by \import; \export
// DATABASE into a directory, where a table name holding '/' still gives a file inside it;
// a failed request leaves neither the file nor its part, and an existing
// file keeps its content. Run by zsql_e2e.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"
#include "zsql_export.h"
#include "zsql_import.h"

namespace {

using prog::expect;

// Runs a backslash command; its reply.
ZcReply command(ZcConn *c, const std::string &text) {
  ZcReply r;
  std::string err;
  if (!zsql_backslash(c, text, nullptr, &r, &err)) prog::fail(text + ": connection failed: " + err);
  return r;
}

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "export_files", &a)) return 2;
  ZcConn c;
  if (!prog::open_session(&c, a)) return 1;
  const std::string dir = a.root + "/export_out";
  mkdir(dir.c_str(), 0750);

  prog::ok(&c, "CREATE TABLE XF (A INT, GONE INT, B VARCHAR(20), C DOUBLE, D DATETIME)");
  prog::ok(&c,
           "INSERT INTO XF VALUES (1, 0, 'x,\"y''', 1.5, '2024-02-29 12:34:56.789'), (2, 0, 'two', NULL, NULL), "
           "(3, 0, '', -2, '1999-12-31 23:59:59')");
  prog::ok(&c, "ALTER TABLE XF DROP COLUMN GONE");
  prog::ok(&c, "DELETE FROM XF WHERE A = 2");

  const std::string file = dir + "/xf.csv";
  ZcReply r = command(&c, "\\export XF TO '" + file + "'");
  expect(!r.failed, "\\export XF: " + r.error);
  std::vector<std::string> lines = prog::lines_of(prog::read_file(file));
  const std::vector<std::string> want_tail = {
      "1,\"x,\"\"y'\",1.5,2024-02-29 12:34:56.789\r",
      ",,,\r",
      "3,\"\",-2,1999-12-31 23:59:59.000\r",
  };
  expect(lines.size() == 4 && lines[0] == "#F1,#F2,A,B,C,D\r", "the header line: " + (lines.empty() ? "" : lines[0]));
  const char flags[] = {'T', 'F', 'T'};
  for (size_t i = 0; i + 1 < lines.size() && i < 3; i++) {
    const std::string &l = lines[i + 1];
    const size_t second = l.find(',', 2);
    expect(l[0] == flags[i] && l[1] == ',', "row " + std::to_string(i) + " flag: " + l);
    expect(second != std::string::npos && l.substr(second + 1) == want_tail[i], "row " + std::to_string(i) + ": " + l);
  }
  expect(names_in(dir) == std::set<std::string>{"xf.csv"}, "no part is left beside the file");

  // A quoted column name with a dot shows its dot in the header line.
  prog::ok(&c, "CREATE TABLE XD (\"A.B\" INT)");
  prog::ok(&c, "INSERT INTO XD VALUES (4)");
  r = command(&c, "\\export XD TO '" + dir + "/xd.csv'");
  expect(!r.failed, "\\export XD: " + r.error);
  const std::vector<std::string> xd = prog::lines_of(prog::read_file(dir + "/xd.csv"));
  expect(!xd.empty() && xd[0] == "#F1,#F2,A.B\r", "the dotted name's header: " + (xd.empty() ? "" : xd[0]));
  unlink((dir + "/xd.csv").c_str());

  // \import reads the columns back.
  prog::ok(&c, "CREATE TABLE XF2 (F1 BOOLEAN, F2 BIGINT, A INT, B VARCHAR(20), C DOUBLE, D DATETIME)");
  r = command(&c, "\\import XF2 FROM '" + file + "' CSV HEADER");
  expect(!r.failed, "\\import back: " + r.error);
  expect(prog::scalar(&c, "SELECT COUNT(*) FROM XF2 X JOIN XF Y ON X.A = Y.A AND X.C = Y.C AND X.D = Y.D "
                          "AND X.B = Y.B AND X.F1") == "1" &&
             prog::scalar(&c, "SELECT COUNT(*) FROM XF2 WHERE NOT F1 AND A IS NULL AND B IS NULL") == "1" &&
             prog::scalar(&c, "SELECT COUNT(*) FROM XF2 X JOIN XF Y ON X.A = Y.A AND X.A = 3 AND X.C = Y.C") == "1",
         "the imported rows equal the exported ones");

  // A request that fails leaves no file and no part; an existing file
  // keeps what it held.
  r = command(&c, "\\export NOSUCH TO '" + dir + "/none.csv'");
  expect(r.failed && r.error.find("E5021") != std::string::npos, "\\export NOSUCH: " + r.error);
  expect(names_in(dir) == std::set<std::string>{"xf.csv"}, "a failed export left a file");
  r = command(&c, "\\export NOSUCH TO '" + file + "'");
  expect(r.failed && prog::lines_of(prog::read_file(file)).size() == 4, "a failed export changed the existing file");
  r = command(&c, "\\export XF TO '" + file + "' BETWEEN 1 AND x");
  expect(r.failed && r.error.find("BETWEEN") != std::string::npos, "a bad range is refused: " + r.error);

  // \export DATABASE: one file per table inside the directory, whatever
  // the table's name holds.
  prog::ok(&c, "CREATE TABLE \"../x/y\" (K INT)");
  prog::ok(&c, "INSERT INTO \"../x/y\" VALUES (7)");
  const std::string db = dir + "/db";
  r = command(&c, "\\export DATABASE TO '" + db + "'");
  expect(!r.failed, "\\export DATABASE: " + r.error);
  const std::set<std::string> files = names_in(db);
  std::string odd;
  for (const std::string &f : files) {
    expect(f.size() > 4 && f.substr(f.size() - 4) == ".csv", "a file that is no table's: " + f);
    if (f.size() > 7 && f.substr(f.size() - 7) == "x_y.csv") odd = f;
  }
  expect(files.count("SYSDBA.XF.csv") == 1 && files.count("SYSDBA.XF2.csv") == 1 && !odd.empty(),
         "the database's files: " + std::to_string(files.size()));
  expect(names_in(dir) == std::set<std::string>{"xf.csv", "db"}, "a file was written outside the directory");
  std::vector<std::string> y = prog::lines_of(prog::read_file(db + "/" + odd));
  expect(y.size() == 2 && y[1].size() > 4 && y[1].substr(y[1].size() - 3) == ",7\r", "the odd table's rows");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
