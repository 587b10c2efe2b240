// End-to-end: zsql on a terminal (a pseudo-terminal driven by this
// program), and its CSV output.
//
// 1. A statement over two lines runs when its ';' comes; the up arrow
//    recalls it whole and Enter runs it again; the history file in the
//    user's home holds it after \q.
// 2. Ctrl-C at the prompt drops the line typed so far.
// 3. Ctrl-C while a cross join of 18,000 x 18,000 rows runs brings the
//    prompt back within 1 s (scaled); the server's session is then idle
//    (SYS_SESSIONS) and it is the same session that answers the next
//    statement.
// 4. \d T shows the columns, types, null rule, default, primary key and
//    indexes of the table as it was created.
// 5. Output forms of zsql -e: CSV, -q, wide characters, and an error's
//    position shown with a caret under the statement line.
// 6. A script: the '/' line, \x, \i, \d and \q.
// 7. PL blocks holding ';' of their own go to the server whole, ended by
//    the '/' line: on standard input, through \i, with -e and at the
//    terminal; a statement after them, DECLARE ... CURSOR FOR and the
//    BEGIN [WORK | TRAN | TRANSACTION] transaction statements end at their
//    ';'.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

// A zsql on the master side of a pseudo-terminal; killed when it goes.
struct Term {
  pid_t pid = -1;
  int master = -1;
  std::string seen;  // everything the terminal showed

  bool start(const Args &a, const std::string &home) {
    pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      setenv("ZSQL_PASSWORD", a.password.c_str(), 1);
      const std::string port = std::to_string(a.port);
      execl(ZP_ZSQL_BIN, ZP_ZSQL_BIN, "-h", a.host.c_str(), "-P", port.c_str(), "-u", a.user.c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    return true;
  }
  void pump(int ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
      char b[4096];
      ssize_t n = read(master, b, sizeof b);
      if (n > 0) seen.append(b, static_cast<size_t>(n));
    }
  }
  // Waits until the output from `from` on holds `what`; its position or npos.
  size_t wait_for(const std::string &what, size_t from, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(test_ms(ms));
    for (;;) {
      size_t at = seen.find(what, from);
      if (at != std::string::npos || Clock::now() > end) return at;
      pump(20);
    }
  }
  void type(const std::string &keys) { (void)!write(master, keys.data(), keys.size()); }
  // Types keys and waits for the next prompt; the output since, or "" on
  // a time-out (a failure is reported).
  std::string run(const std::string &keys, const std::string &what, int ms = 10000) {
    size_t from = seen.size();
    type(keys);
    size_t at = wait_for("zsql> ", from, ms);
    if (at == std::string::npos) {
      fail(what + ": no prompt after it; the terminal showed:\n" + seen.substr(from));
      return "";
    }
    return seen.substr(from, at - from);
  }
  int finish(int ms) {
    int st = -1;
    auto end = Clock::now() + std::chrono::milliseconds(test_ms(ms));
    while (Clock::now() < end) {
      pump(20);
      pid_t done = waitpid(pid, &st, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
    }
    return -1;
  }
  ~Term() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
};

void make_tables(ZcConn *dba) {
  expect_ok(dba, "CREATE TABLE zt_big (x INT)");
  for (int base = 0; base < 2000; base += 500) {
    std::string sql = "INSERT INTO zt_big VALUES ";
    for (int i = base; i < base + 500; i++) sql += (i > base ? ",(" : "(") + std::to_string(i) + ")";
    expect_ok(dba, sql);
  }
  // 18,000 rows in two statements (a transaction changes at most 10,000).
  expect_ok(dba, "INSERT INTO zt_big SELECT a.x + 2000 * b.x FROM zt_big a, zt_big b WHERE b.x BETWEEN 1 AND 4");
  expect_ok(dba, "INSERT INTO zt_big SELECT a.x + 2000 * b.x FROM zt_big a, zt_big b WHERE b.x BETWEEN 5 AND 8 "
                 "AND a.x < 2000");
  expect_ok(dba, "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, v NUMERIC(10,2) DEFAULT 3)");
  expect_ok(dba, "CREATE INDEX t_name ON t(name)");
}

std::string status_of(ZcConn *dba, const std::string &sid) {
  return scalar(dba, "SELECT MOD(STATUS, 10) FROM SYS_SESSIONS WHERE SESSION_ID = " + sid);
}

// The session id zsql shows for USERENV('SID'), "" when none shows.
std::string zsql_sid(Term *t) {
  std::string out = t->run("SELECT 'SID=' || USERENV('SID') || '.' AS S FROM DUAL;\n", "the session id");
  size_t at = out.rfind("SID=");
  size_t dot = at == std::string::npos ? at : out.find('.', at);
  if (dot == std::string::npos) {
    fail("no session id in:\n" + out);
    return "";
  }
  return out.substr(at + 4, dot - at - 4);
}

void terminal(const Args &a, ZcConn *dba) {
  const std::string home = a.root + "/zsql_home";
  (void)!system(("mkdir -p '" + home + "'").c_str());
  Term t;
  if (!t.start(a, home)) return fail("forkpty failed");
  if (t.wait_for("zsql> ", 0, 30000) == std::string::npos) return fail("no first prompt:\n" + t.seen);

  // 1. Two lines, then the recalled statement.
  size_t from = t.seen.size();
  t.type("SELECT 6 *\n");
  if (t.wait_for("   -> ", from, 5000) == std::string::npos) fail("no continuation prompt:\n" + t.seen.substr(from));
  std::string out = t.run("7 AS P;\n", "a statement over two lines");
  expect(out.find("42") != std::string::npos, "the two-line statement did not show 42:\n" + out);
  out = t.run("\x1b[A\n", "the recalled statement");
  expect(out.find("42") != std::string::npos, "the up arrow and Enter did not run the statement again:\n" + out);

  // 2. Ctrl-C drops the line; the next statement runs alone.
  from = t.seen.size();
  t.type("SELECT 99 +");
  t.wait_for("99 +", from, 5000);
  out = t.run("\x03", "Ctrl-C at the prompt");
  out = t.run("SELECT 5 AS F FROM DUAL;\n", "the statement after Ctrl-C");
  expect(out.find("ERROR") == std::string::npos && out.find("\n5") != std::string::npos,
         "after Ctrl-C at the prompt the next statement did not run alone:\n" + out);

  // 3. Ctrl-C of a long statement.
  const std::string sid = zsql_sid(&t);
  if (!sid.empty()) {
    from = t.seen.size();
    t.type("SELECT COUNT(*) FROM zt_big a, zt_big b;\n");
    if (!eventually([&] { return status_of(dba, sid) == "4"; }, 10000)) {
      fail("the cross join did not start:\n" + t.seen.substr(from));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto t0 = Clock::now();
      t.type("\x03");
      size_t at = t.wait_for("zsql> ", from, 1000);
      const long took = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
      expect(at != std::string::npos && took <= test_ms(1000),
             "no prompt " + std::to_string(took) + " ms after Ctrl-C:\n" + t.seen.substr(from));
      if (at == std::string::npos) t.wait_for("zsql> ", from, 30000);
      std::string st = status_of(dba, sid);
      expect(st != "" && st != "4", "the session is not idle after Ctrl-C: status " + st);
      expect(zsql_sid(&t) == sid, "another session answers after Ctrl-C");
    }
  }

  // 4. \d T.
  out = t.run("\\d t\n", "\\d t");
  for (const char *want : {"Table \"SYSDBA.T\"", "ID     | INTEGER       | not null |",
                           "NAME   | VARCHAR(20)   | not null |", "V      | NUMERIC(10,2) |          | 3",
                           "Primary key: ", "(\"ID\")", "T_NAME (\"NAME\")"})
    expect(out.find(want) != std::string::npos, std::string("\\d t shows no \"") + want + "\":\n" + out);

  t.type("\\q\n");
  int st = t.finish(10000);
  expect(st == 0, "zsql did not end with status 0 after \\q: " + std::to_string(st) + "\n" + t.seen);
  std::string hist = read_file(home + "/.zsql_history");
  expect(hist.find("SELECT") != std::string::npos && hist.find("6") != std::string::npos,
         "the history file holds no statement:\n" + hist);
}

// zsql run with options and one statement; its output (stdout, then
// stderr) and exit status.
std::string zsql_once(const Args &a, const std::string &opts, const std::string &stmt, int *status) {
  const std::string out = a.root + "/zsql_once.out", err = a.root + "/zsql_once.err",
                    sql = a.root + "/zsql_once.sql";
  std::ofstream(sql, std::ios::binary) << stmt;
  const std::string cmd = "ZSQL_PASSWORD='" + a.password + "' timeout 60 '" ZP_ZSQL_BIN "' -h " + a.host + " -P " +
                          std::to_string(a.port) + " -u " + a.user + " " + opts + " -e \"$(cat '" + sql + "')\" >'" +
                          out + "' 2>'" + err + "'";
  const int st = system(cmd.c_str());
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return read_file(out) + read_file(err);
}

// Output forms: CSV fields (quotes around commas, doubled quotes, NULL as
// an empty field), -q without the row count, columns of wide characters
// lined up by their width on a terminal, an error's position with the
// statement line and a caret under it (tabs kept), and backslash commands
// given to -e.
void outputs(const Args &a) {
  const struct {
    const char *opts, *stmt, *want;
    bool exact;
    int status;
  } cases[] = {
      {"--csv", "SELECT 1 AS A, 'x,y' AS B, NULL AS C, 'q\"t' AS D, ' s' AS E FROM DUAL",
       "A,B,C,D,E\n1,\"x,y\",,\"q\"\"t\",\" s\"\n", true, 0},
      {"-q", "SELECT 3 AS N FROM DUAL", "N\n-\n3\n", true, 0},
      {"", "SELECT '\xe4\xbd\xa0\xe5\xa5\xbd' AS A, 1 AS B FROM DUAL",
       "A    | B\n-----+--\n\xe4\xbd\xa0\xe5\xa5\xbd | 1\n(1 row)\n", true, 0},
      {"", "SELECT 1 FROM DUAL WHERE\n\t1 = 1 AND nosuch_col = 2", " at line 2, column 12: ", false, 1},
      {"", "SELECT 1 FROM DUAL WHERE\n\t1 = 1 AND nosuch_col = 2", "\n\t1 = 1 AND nosuch_col = 2\n\t          ^\n", false,
       1},
      // -e takes the backslash commands too; an unknown one fails.
      {"", "\\?", "  \\d [NAME] ", false, 0},
      {"-q", " \\d t ", "ID     | INTEGER       | not null |", false, 0},
      // A quoted name with a '.' is found and shown as typed.
      {"-q", "\\d \"z.t\"", "Table \"SYSDBA.z.t\"\n", false, 0},
      {"-q", "\\d \"z.t\"", "\nc.d    | INTEGER |", false, 0},
      {"", "\\nosuch", "zsql: unknown command \\nosuch", false, 1},
  };
  int made = -1;
  zsql_once(a, "", "CREATE TABLE \"z.t\" (\"c.d\" INT)", &made);
  expect(made == 0, "CREATE TABLE \"z.t\"");
  for (const auto &k : cases) {
    int st = -1;
    std::string got = zsql_once(a, k.opts, k.stmt, &st);
    const bool ok = k.exact ? got == k.want : got.find(k.want) != std::string::npos;
    expect(ok && st == k.status, std::string("zsql ") + k.opts + " -e \"" + k.stmt + "\" printed (status " +
                                     std::to_string(st) + "):\n" + got + "\nwanted:\n" + k.want);
  }
  zsql_once(a, "", "DROP TABLE \"z.t\"", &made);
  // The help fits a terminal of 80 columns.
  int st = -1;
  const std::string help = zsql_once(a, "", "\\?", &st);
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    expect(end - at < 80, "a help line is wider than 79 columns: " + help.substr(at, end - at));
  }
}

// A script on standard input: a statement ended by a line holding '/',
// \x switching to expanded rows, \i running another file, \d listing the
// tables, and nothing after \q.
void script(const Args &a) {
  const std::string inc = a.root + "/zsql_inc.sql", in = a.root + "/zsql_script.sql",
                    out = a.root + "/zsql_script.out";
  std::ofstream(inc, std::ios::binary) << "SELECT 2 AS TWO\n  FROM DUAL;\n";
  std::ofstream(in, std::ios::binary) << "SELECT 1 AS ONE\nFROM DUAL\n/\n\\x\nSELECT 4 AS A, 5 AS BB FROM DUAL;\n"
                                         "\\x off\n\\i "
                                      << inc << "\n\\d\n\\q\nSELECT 9 AS AFTER_QUIT FROM DUAL;\n";
  const std::string cmd = "ZSQL_PASSWORD='" + a.password + "' timeout 60 '" ZP_ZSQL_BIN "' -h " + a.host + " -P " +
                          std::to_string(a.port) + " -u " + a.user + " -q <'" + in + "' >'" + out + "' 2>&1";
  const int st = system(cmd.c_str());
  const std::string got = read_file(out);
  const std::string want =
      "ONE\n---\n1\n"
      "-[ RECORD 1 ]----\nA  | 4\nBB | 5\n"
      "TWO\n---\n2\n"
      "Schema | Name   | Type\n-------+--------+------\nSYSDBA | T      | table\nSYSDBA | ZT_BIG | table\n";
  expect(st == 0 && got == want, "the script printed (status " + std::to_string(st) + "):\n" + got + "\nwanted:\n" + want);
}

// How many replies of errors the output holds: lines starting "ERROR ".
int error_replies(const std::string &out) {
  int n = out.rfind("ERROR ", 0) == 0 ? 1 : 0;
  for (size_t at = out.find("\nERROR "); at != std::string::npos; at = out.find("\nERROR ", at + 1)) n++;
  return n;
}

// zsql reading a script on standard input; its output (stderr with it).
std::string zsql_stdin(const Args &a, const std::string &script) {
  const std::string in = a.root + "/zsql_blk.sql", out = a.root + "/zsql_blk.out";
  std::ofstream(in, std::ios::binary) << script;
  const std::string cmd = "ZSQL_PASSWORD='" + a.password + "' timeout 60 '" ZP_ZSQL_BIN "' -h " + a.host + " -P " +
                          std::to_string(a.port) + " -u " + a.user + " -q <'" + in + "' >'" + out + "' 2>&1";
  (void)!system(cmd.c_str());
  return read_file(out);
}

// PL blocks over several lines with inner ';'. Whether or not the server
// runs them, each must reach it as one request: at most one error reply
// per block and never one for its last piece ("END;"), where a cut at each
// ';' gives one reply per piece. The statement after a block ends at its
// ';' again.
void blocks(const Args &a) {
  const char *block_text[] = {
      "DECLARE\n  n INTEGER;\nBEGIN\n  n := 1;\n  n := n + 1;\nEND;\n",
      "-- a procedure\ncreate or\nreplace procedure zp_blk AS\nBEGIN\n  NULL;\n  NULL;\nEND;\n",
      "BEGIN\n  NULL;\nEND;\n",
      "CREATE FUNCTION zp_f RETURN INTEGER AS\nBEGIN\n  RETURN 1;\nEND;\n",
      "CREATE PACKAGE BODY zp_pk AS\n  x INTEGER;\nEND;\n",
      "CREATE OR REPLACE TRIGGER zp_tr BEFORE INSERT ON t FOR EACH ROW\nBEGIN\n  NULL;\nEND;\n",
      "CREATE TYPE BODY zp_ty AS\n  x INTEGER;\nEND;\n",
  };
  auto cut = [](const std::string &out) { return out.find("\nEND;\n") != std::string::npos || out.rfind("END;\n", 0) == 0; };
  const std::string after = "SELECT 7 AS SEVEN\nFROM DUAL;\nSELECT 8 AS EIGHT FROM DUAL;\n";
  auto ran_after = [](const std::string &out) {
    return out.find("SEVEN\n-----\n7\n") != std::string::npos && out.find("EIGHT\n-----\n8\n") != std::string::npos;
  };
  std::string all;
  for (const char *b : block_text) {
    const std::string got = zsql_stdin(a, std::string(b) + "/\n" + after);
    expect(error_replies(got) <= 1 && !cut(got) && ran_after(got),
           std::string("a block on standard input was cut, or what follows did not run alone:\n") + b +
               "printed:\n" + got);
    int st = -1;
    const std::string once = zsql_once(a, "-q", b, &st);
    expect(error_replies(once) <= 1 && !cut(once), std::string("zsql -e sent the block in pieces:\n") + b + once);
    all += std::string(b) + "/\n";
  }
  // The transaction statements that start with BEGIN are no blocks: each
  // ends at its ';', so the command line after it is a command (inside an
  // open block it would be statement text, and the server would refuse it).
  for (const char *begin : {"BEGIN;\n\\x off\nCOMMIT;\n", "begin work;\n\\x off\nCOMMIT;\n",
                            "BEGIN TRAN;\n\\x off\nCOMMIT;\n", "BEGIN TRANSACTION;\n\\x off\nCOMMIT;\n"}) {
    const std::string got = zsql_stdin(a, std::string(begin) + after);
    expect(error_replies(got) == 0 && ran_after(got),
           std::string("a BEGIN statement waited for a '/' line:\n") + begin + "printed:\n" + got);
  }
  const std::string inc = a.root + "/zsql_blk_inc.sql";
  std::ofstream(inc, std::ios::binary) << all;
  const std::string got = zsql_stdin(a, "\\i " + inc + "\n" + after);
  const int n = static_cast<int>(sizeof block_text / sizeof block_text[0]);
  expect(error_replies(got) <= n && !cut(got) && ran_after(got), "blocks through \\i were cut:\n" + got);

  // At the terminal: the lines ending in ';' inside the block ask for more,
  // the '/' line sends it.
  const std::string home = a.root + "/zsql_home";
  Term t;
  if (!t.start(a, home)) return fail("forkpty failed");
  if (t.wait_for("zsql> ", 0, 30000) == std::string::npos) return fail("no first prompt:\n" + t.seen);
  const size_t from = t.seen.size();
  t.type("BEGIN\n  NULL;\nEND;\n");
  const size_t end_at = t.wait_for("END;", from, 5000);
  const bool waits = end_at != std::string::npos && t.wait_for("   -> ", end_at, 5000) != std::string::npos;
  t.pump(200);
  expect(waits && t.seen.find("zsql> ", from) == std::string::npos,
         "the block at the terminal ended before its '/' line:\n" + t.seen.substr(from));
  std::string shown = t.run("/\n", "the block's '/' line");
  expect(error_replies(shown) <= 1 && shown.find("\nEND;\r") == std::string::npos,
         "the block at the terminal got more than one reply:\n" + shown);
  shown = t.run("SELECT 9 AS NINE FROM DUAL;\n", "a statement after the block");
  expect(shown.find("\n9") != std::string::npos && shown.find("ERROR") == std::string::npos,
         "the statement after the block did not run alone:\n" + shown);
  // The SQL cursor statement is no block: its ';' ends it, in any case and
  // with an empty parameter list or a quoted name.
  for (const char *cursor : {"DECLARE zp_c CURSOR FOR SELECT 1 AS ONE FROM DUAL;\n",
                             "declare \"zp c\" ()\n  cursor for select 1 as one from dual;\n"}) {
    shown = t.run(cursor, "a cursor declaration");
    expect(shown.find("ONE") != std::string::npos && shown.find("ERROR") == std::string::npos,
           std::string("the cursor declaration did not end at its ';':\n") + cursor + shown);
  }
  t.type("\\q\n");
  t.finish(10000);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "zsql_terminal", &a)) return 2;
  ZcConn dba;
  if (!connect_retry(&dba, a, 60)) return 1;
  make_tables(&dba);
  terminal(a, &dba);
  outputs(a);
  script(a);
  blocks(a);
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
