// RESTORE DATABASE into a second, fresh home: a database with a user, a
// keyed and indexed table with a CLOB, a view, a sequence, a procedure and
// a grant is dumped here; a second fixture (zsql_e2e) starts a server on a
// new home holding the dump under its /BACKUP and runs a generated .test
// that restores it WITH REINDEX into a new database and finds the same
// objects: the table and index names, the indexes valid, the view's rows,
// the table's sums, the sequence past every drawn value, the procedure's
// effect, the user's login with the password, and the grant (SELECT
// allowed, DELETE refused). The expected values are read here from the
// source database. Run by zsql_e2e (arguments there).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

constexpr const char *kPassword = "Fr3sh_pw_7781q";

// The rows of a query as a .test expects them: one value a line.
std::string rows_text(ZcConn *c, const std::string &sql, int *ncols) {
  ZcReply r;
  *ncols = 0;
  if (!ok(c, sql, &r) || r.sets.size() != 1) return "";
  const ZcResultSet &s = r.sets[0];
  *ncols = static_cast<int>(s.cols.size());
  std::string out;
  for (const auto &row : s.rows)
    for (size_t k = 0; k < s.cols.size(); k++) out += zc_value_text(s.cols[k].type_id, row[k]) + "\n";
  return out;
}

// One "query" record of the generated file: the statement run on conn in
// the fresh home, the rows sql gives here.
std::string query_case(ZcConn *c, const std::string &sql_here, const std::string &sql_there, const char *conn) {
  int n = 0;
  const std::string rows = rows_text(c, sql_here, &n);
  return "query " + std::string(static_cast<size_t>(n > 0 ? n : 1), 'T') + " " + conn + "\n" + sql_there +
         "\n----\n" + rows + "\n";
}

bool copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && static_cast<bool>(out);
}

// The second fixture, killed with this program; its exit status, -1 when
// it did not end in time (it is killed then).
int run_fixture(const std::vector<std::string> &args, const std::string &log) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::FILE *f = std::freopen(log.c_str(), "w", stdout);
    if (f != nullptr) dup2(fileno(stdout), 2);
    std::vector<char *> av;
    for (const std::string &s : args) av.push_back(const_cast<char *>(s.c_str()));
    av.push_back(nullptr);
    execv(av[0], av.data());
    _exit(127);
  }
  int st = 0;
  if (!eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 240000)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string in_db(const std::string &sql, const std::string &db) {
  std::string s = sql;
  for (size_t p; (p = s.find("@DB")) != std::string::npos;) s.replace(p, 3, db);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "restore_fresh", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  ok(&c, "CREATE DATABASE FS CHARACTER SET 'UTF8'");
  if (!ok(&c, "USE FS")) return 1;
  ok(&c, std::string("CREATE USER FRU IDENTIFIED BY '") + kPassword + "'");
  ok(&c, "CREATE TABLE FT (ID INT PRIMARY KEY, V VARCHAR(200), C CLOB)");
  ok(&c, "INSERT INTO FT VALUES (1, 'v1', REPEAT('c', 3000))");
  for (int n = 1; n < 1000; n *= 2)
    ok(&c, "INSERT INTO FT SELECT ID + " + std::to_string(n) + ", V || 'x', C FROM FT WHERE ID + " +
               std::to_string(n) + " <= 1000");
  ok(&c, "CREATE INDEX FT_V ON FT (V)");
  ok(&c, "CREATE VIEW FV AS SELECT LENGTH(V) AS L, COUNT(*) AS N FROM FT GROUP BY LENGTH(V)");
  ok(&c, "CREATE SEQUENCE FSEQ CACHE 10");
  for (int i = 0; i < 3; i++) scalar(&c, "SELECT FSEQ.NEXTVAL");
  ok(&c, "CREATE TABLE FLOG (N INT)");
  ok(&c, "CREATE PROCEDURE FP (a INT) AS BEGIN INSERT INTO FLOG SELECT COUNT(*) + a FROM FT; END;");
  ok(&c, "GRANT SELECT ON FT TO FRU");
  ok(&c, "BACKUP DATABASE TO '/BACKUP/fresh_db' COMPRESS");

  // The checks, with the values of the source.
  const std::string objects = "SELECT t.TABLE_NAME FROM SYS_TABLES t, SYS_DATABASES d WHERE t.DB_ID = d.DB_ID AND "
                              "d.DB_NAME = '@DB' AND NOT t.IS_SYS ORDER BY 1";
  const std::string indexes = "SELECT i.INDEX_NAME, i.VALID FROM SYS_INDEXES i, SYS_DATABASES d WHERE i.DB_ID = "
                              "d.DB_ID AND d.DB_NAME = '@DB' AND NOT i.IS_SYS ORDER BY 1";
  const std::string sums = "SELECT COUNT(*), SUM(ID), SUM(LENGTH(V)), SUM(LENGTH(C)) FROM FT";
  const std::string by_index = "SELECT ID, LENGTH(C) FROM FT WHERE V = 'v1xxx' ORDER BY ID";
  const std::string view = "SELECT L, N FROM FV ORDER BY L";
  std::string test = "# Generated by restore_fresh: the restore of FS into a fresh home.\n\n";
  test += "statement ok\nCREATE DATABASE FD CHARACTER SET 'UTF8'\n\n";
  test += "statement ok con1\nUSE FD\n\n";
  test += "statement ok con1\nRESTORE DATABASE FD FROM '/BACKUP/fresh_db' WITH REINDEX\n\n";
  test += query_case(&c, in_db(objects, "FS"), in_db(objects, "FD"), "con1");
  test += query_case(&c, in_db(indexes, "FS"), in_db(indexes, "FD"), "con1");
  test += query_case(&c, sums, sums, "con1");
  test += query_case(&c, by_index, by_index, "con1");
  test += query_case(&c, view, view, "con1");
  test += "query T con1\nSELECT CASE WHEN FSEQ.NEXTVAL > " + scalar(&c, "SELECT FSEQ.CURRVAL") +
          " THEN 'above' ELSE 'drawn' END\n----\nabove\n\n";
  ok(&c, "CALL FP(5)");
  test += "statement ok con1\nCALL FP(5)\n\n";
  test += query_case(&c, "SELECT N FROM FLOG", "SELECT N FROM FLOG", "con1");
  test += std::string("statement ok con2\nUSE FD USER = FRU PASSWORD = '") + kPassword + "'\n\n";
  test += query_case(&c, "SELECT COUNT(*) FROM SYSDBA.FT", "SELECT COUNT(*) FROM SYSDBA.FT", "con2");
  test += "statement error con2 [E18012]\nDELETE FROM SYSDBA.FT\n\n";
  test += "statement error con2 [E18012]\nSELECT COUNT(*) FROM SYSDBA.FLOG\n\n";
  zc_close(&c);

  const std::string dir = a.root + "/fresh";
  const std::string files = dir + "/files";
  mkdir(dir.c_str(), 0750);
  mkdir(files.c_str(), 0750);
  mkdir((files + "/BACKUP").c_str(), 0750);
  if (!copy_file(a.home + "/BACKUP/fresh_db", files + "/BACKUP/fresh_db")) {
    fail("cannot copy the dump");
    return 1;
  }
  const std::string test_path = dir + "/fresh.test";
  {
    std::ofstream t(test_path);
    t << test;
  }
  const std::string zsql = ZP_ZSQL_BIN;
  const std::string fixture = zsql.substr(0, zsql.find_last_of('/') + 1) + "zsql_e2e";
  const std::string log = dir + "/fixture.out";
  const int st = run_fixture({fixture, "--server", a.root + "/bin/zeptdb", "--zsql", zsql, "--timeout", "200",
                              "--home-files", files, test_path},
                             log);
  if (st != 0) {
    fail("the restore into a fresh home failed (status " + std::to_string(st) + "):\n" + read_file(log));
    std::fprintf(stderr, "generated test:\n%s\n", test.c_str());
  }
  return prog::failures() == 0 ? 0 : 1;
}
