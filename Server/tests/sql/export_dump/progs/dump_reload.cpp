// The table dump read back: zsql's \dump of a table with a column of every
// type (quotes, ';', line breaks, backslashes and Chinese text, NaN and
// infinities, every interval, a 1 MB CLOB and a 100 KB BLOB, a row NULL in
// every column, 517 rows) with its DDL, replayed by zsql once the table has
// moved aside, gives the same value in every cell; an empty table gives its
// DDL alone. The cancel byte sent with the call stops the dump at its first
// check after 200 statements and the session goes on. A server killed
// (SIGKILL) during \dump and during DUMP_TABLE into '/BACKUP/d.sql' leaves
// no file of either name, and the same request succeeds after the restart.
// Run by zsql_e2e, which starts the server again after each kill.
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../../progs/prog_util.h"
#include "zsql_import.h"

extern char **environ;

namespace {

using prog::expect;

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

size_t line_count(const std::string &p) { return prog::lines_of(prog::read_file(p)).size(); }

// Every cell of SELECT * ... ORDER BY ID, as the wire carries it.
ZcResultSet rows_of(ZcConn *c, const std::string &table) {
  ZcReply r;
  if (!prog::ok(c, "SELECT * FROM " + table + " ORDER BY ID", &r) || r.sets.size() != 1) return {};
  return r.sets[0];
}

// A zsql child with the password in its environment; its pid.
pid_t spawn_zsql(const prog::Args &a, const std::vector<std::string> &args, const std::string &out) {
  std::vector<std::string> av = {ZP_ZSQL_BIN, "-q", "-h", a.host, "-P", std::to_string(a.port), "-u", a.user};
  av.insert(av.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : av) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"ZSQL_PASSWORD=" + a.password, "PATH=/usr/bin:/bin"};
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, ZP_ZSQL_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of a zsql child, -1 when it did not end in time (then
// it is killed).
int wait_zsql(pid_t pid, int ms) {
  int st = 0;
  if (!eventually([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void kill_server(const prog::Args &a) {
  const size_t ends = prog::exit_count(a);
  const pid_t pid = prog::server_pid(a);
  if (pid <= 0) {
    prog::fail("no server pid");
    return;
  }
  kill(pid, SIGKILL);
  if (prog::wait_exit(a, ends + 1, test_ms(60000) / 1000.0).empty()) prog::fail("the server did not end after SIGKILL");
}

const char kCols[] =
    "(ID INTEGER, I1 TINYINT, I2 SMALLINT, I8 BIGINT, N NUMERIC(38,10), F FLOAT, D DOUBLE, BO BOOLEAN, "
    "DA DATE, TI TIME, TZ TIME WITH TIME ZONE, DT DATETIME, DZ DATETIME WITH TIME ZONE, "
    "IY INTERVAL YEAR, IYM INTERVAL YEAR TO MONTH, IMO INTERVAL MONTH, IDD INTERVAL DAY, IDH INTERVAL DAY TO HOUR, "
    "IH INTERVAL HOUR, IDM INTERVAL DAY TO MINUTE, IHM INTERVAL HOUR TO MINUTE, IMI INTERVAL MINUTE, "
    "IDS INTERVAL DAY TO SECOND, IHS INTERVAL HOUR TO SECOND, IMS INTERVAL MINUTE TO SECOND, ISS INTERVAL SECOND, "
    "C CHAR(12), V VARCHAR(200), CL CLOB, BL BLOB, BI BINARY(3), G GUID, BT BIT, VB VARBIT(8), J JSON, "
    "AR INTEGER[], PT POINT, LS LSEG, LN LINE, BX BOX, PA PATH, PG POLYGON, CI CIRCLE)";

void reload(ZcConn *c, const prog::Args &a) {
  prog::ok(c, std::string("CREATE TABLE RT ") + kCols);
  prog::ok(c,
           "INSERT INTO RT VALUES (1, -1, -32768, -9223372036854775807, -1234567890123456789012345678.0123456789, "
           "1.5, 0.1, TRUE, '2024-02-29', '12:34:56.005', '01:02:03 +08:00', '2024-02-29 12:34:56.123456', "
           "'2000-01-01 00:00:00 -05:30', '-3', '-1-02', '14', '-5', '1 02', '-25', '-1 02:03', '-12:30', '59', "
           "'-1 02:03:04.5', '12:00:00.000001', '-59:59.5', '1.000001', 'O''Brien', "
           "'a;\nb\\c'';\n/\n-- d\n/* e', 'it''s;', '', '00AB01', '00112233-4455-6677-8899-aabbccddeeff', '1', "
           "'1011', '{\"k\": [1, \"a''b\"]}', '{1,2,NULL}', '(1.5,-2)', '[(0,0),(1,1)]', '{1,-1,0}', "
           "'((1.23456789012,2),(0,0.5))', '[(0,0),(1,1),(2,0)]', '((0,0),(1,1),(1,0))', '<(0,0),1>')");
  prog::ok(c, "INSERT INTO RT (ID) VALUES (2)");
  prog::ok(c, "INSERT INTO RT (ID, D, F, V, C) VALUES (3, 'nan', '-inf', '', 'x')");
  prog::ok(c, "INSERT INTO RT (ID, D, V, C) VALUES (4, 'inf', '\xE4\xB8\xAD\xE6\x96\x87', '\xE4\xB8\xAD')");
  // A 1 MB CLOB with quotes, ';' and line breaks, a 100 KB BLOB of every byte.
  prog::ok(c, "INSERT INTO RT (ID, CL, BL) VALUES (5, REPEAT('ab'';' || CHR(10), 200000), "
              "TO_BLOB(REPEAT('000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F', 3200)))");
  prog::ok(c, "INSERT INTO RT (ID, I8, V, D, DT) VALUES (6, 7, 'v6', 0.25, '1999-12-31 23:59:59.5')");
  for (int n = 1; n < 512; n *= 2)
    prog::ok(c, "INSERT INTO RT (ID, I8, V, D, DT, IDS) SELECT ID + " + std::to_string(n * 10) +
                    ", I8 * 3 + ID, V || ID, D / 3, DT + ID, IDS FROM RT WHERE ID >= 6");
  prog::ok(c, "CREATE TABLE RE (ID INTEGER, V VARCHAR(10))");

  const std::string file = a.root + "/rt.sql", empty = a.root + "/re.sql";
  ZcReply r;
  std::string err;
  if (!zsql_backslash(c, "\\dump RT TO '" + file + "' DDL", nullptr, &r, &err) || r.failed)
    prog::fail("\\dump RT: " + err + r.error);
  if (!zsql_backslash(c, "\\dump RE TO '" + empty + "' DDL", nullptr, &r, &err) || r.failed)
    prog::fail("\\dump RE: " + err + r.error);
  const ZcResultSet before = rows_of(c, "RT");
  expect(line_count(empty) > 0 && prog::read_file(empty).find("INSERT") == std::string::npos,
         "the empty table's file holds its DDL alone");

  // Replayed by zsql into the same database once the tables have moved
  // aside (a second database keeps a client's UTF-8 text as GBK bytes, a
  // fault of its own that this check is not about).
  prog::ok(c, "ALTER TABLE RT RENAME TO RT_SRC");
  prog::ok(c, "ALTER TABLE RE RENAME TO RE_SRC");
  for (const std::string &f : {file, empty}) {
    const pid_t z = spawn_zsql(a, {f}, a.root + "/reload.out");
    const int rc = z > 0 ? wait_zsql(z, 120000) : -1;
    expect(rc == 0, "zsql " + f + ": " + std::to_string(rc) + " " + prog::read_file(a.root + "/reload.out"));
  }
  ZcConn &d = *c;
  const ZcResultSet after = rows_of(&d, "RT");
  expect(before.rows.size() == 517 && after.rows.size() == before.rows.size(),
         "rows: " + std::to_string(before.rows.size()) + " dumped, " + std::to_string(after.rows.size()) + " reloaded");
  expect(after.cols.size() == before.cols.size(), "the reloaded table's columns");
  int bad = 0;
  for (size_t i = 0; i < before.rows.size() && i < after.rows.size(); i++)
    for (size_t k = 0; k < before.cols.size() && k < after.cols.size(); k++) {
      const ZcValue &x = before.rows[i][k], &y = after.rows[i][k];
      if (x.null == y.null && x.bytes == y.bytes) continue;
      if (bad++ < 10)
        prog::fail("row " + std::to_string(i) + " column " + before.cols[k].name + ": " +
                   (x.null ? "NULL" : zc_value_text(before.cols[k].type_id, x).substr(0, 60)) + " reloaded as " +
                   (y.null ? "NULL" : zc_value_text(after.cols[k].type_id, y).substr(0, 60)));
    }
  expect(prog::scalar(&d, "SELECT COUNT(*) FROM RE") == "0", "the empty table reloaded empty");
}

// 450 statements and the cancel byte right behind the call: 200 come back.
void cancel(ZcConn *c) {
  prog::ok(c, "CREATE TABLE RC (ID INTEGER)");
  prog::ok(c, "INSERT INTO RC VALUES (1)");
  for (int n = 1; n < 450; n *= 2)
    prog::ok(c, "INSERT INTO RC SELECT ID + " + std::to_string(n) + " FROM RC WHERE ID + " + std::to_string(n) +
                    " <= 450");
  ZcReply r;
  std::string raw;
  if (!zc_query_raw(c, "CALL ZP_EXPORT.DUMP_TABLE('RC')", ".", &r, &raw)) {
    prog::fail("the cancelled dump: " + c->last_error);
    return;
  }
  expect(!r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 200,
         "the cancelled dump gave " + (r.sets.empty() ? r.error : std::to_string(r.sets[0].rows.size())) +
             " statements, not 200");
  expect(prog::scalar(c, "SELECT COUNT(*) FROM RC") == "450", "the session goes on after the cancel");
}

// The kills. RK's dump is larger than the socket buffers, so a reader that
// stops reading holds the server inside the dump.
void kills(ZcConn *c, const prog::Args &a) {
  prog::ok(c, "CREATE TABLE RK (ID INTEGER, V VARCHAR(800))");
  prog::ok(c, "INSERT INTO RK VALUES (1, REPEAT('k', 800))");
  const int rows = 16384;
  for (int n = 1; n < rows; n *= 2) prog::ok(c, "INSERT INTO RK SELECT ID + " + std::to_string(n) + ", V FROM RK");
  zc_close(c);

  // \dump: zsql stopped once its part file is there, the server killed,
  // zsql let go: it fails and leaves neither the file nor the part.
  const std::string file = a.root + "/rk.sql";
  const std::vector<std::string> dump = {"-e", "\\dump RK TO '" + file + "'"};
  pid_t z = spawn_zsql(a, dump, a.root + "/kill.out");
  expect(z > 0 && eventually([&] { return exists(file + ".part"); }, 60000), "\\dump made no part file");
  if (z > 0) kill(z, SIGSTOP);
  kill_server(a);
  if (z > 0) {
    kill(z, SIGCONT);
    expect(wait_zsql(z, 60000) != 0, "\\dump succeeded with its server killed");
  }
  expect(!exists(file) && !exists(file + ".part"), "a killed \\dump left a file");
  ZcConn w;
  if (!prog::connect_retry(&w, a, test_ms(180000) / 1000.0)) return;
  z = spawn_zsql(a, dump, a.root + "/kill.out");
  expect(z > 0 && wait_zsql(z, 120000) == 0, "\\dump after the restart: " + prog::read_file(a.root + "/kill.out"));
  expect(line_count(file) == static_cast<size_t>(rows), "\\dump after the restart wrote " +
                                                            std::to_string(line_count(file)) + " lines");

  // DUMP_TABLE into a server file and to this client, which stops reading
  // at the first row: the server is held inside the dump when it is killed.
  const std::string target = a.home + "/BACKUP/d.sql";
  const std::string call = "CALL ZP_EXPORT.DUMP_TABLE('RK', NULL, '/BACKUP/d.sql', TRUE)";
  struct Hold {
    std::atomic<bool> entered{false}, release{false};
  } hold;
  w.on_row_arg = &hold;
  w.on_row = [](void *arg, const ZcResultSet &, const std::vector<ZcValue> &) {
    auto *h = static_cast<Hold *>(arg);
    h->entered.store(true);
    eventually([&] { return h->release.load(); }, 120000);
  };
  std::thread t([&] {
    ZcReply r;
    if (zc_query(&w, call, &r) && !r.failed) prog::fail("DUMP_TABLE succeeded with its server killed");
  });
  expect(eventually([&] { return hold.entered.load() && exists(target + ".part"); }, 60000),
         "DUMP_TABLE wrote no part file");
  kill_server(a);
  hold.release.store(true);
  t.join();
  zc_close(&w);
  expect(!exists(target), "a killed DUMP_TABLE left " + target);
  ZcConn v;
  if (!prog::connect_retry(&v, a, test_ms(180000) / 1000.0)) return;
  prog::ok(&v, "CALL ZP_EXPORT.DUMP_TABLE('RK', NULL, '/BACKUP/d.sql', FALSE)");
  expect(line_count(target) == static_cast<size_t>(rows) && !exists(target + ".part"),
         "DUMP_TABLE after the restart wrote " + std::to_string(line_count(target)) + " lines");
  zc_close(&v);
}

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "dump_reload", &a)) return 2;
  ZcConn c;
  if (!prog::open_session(&c, a)) return 1;
  reload(&c, a);
  cancel(&c);
  kills(&c, a);
  return prog::failures() == 0 ? 0 : 1;
}
