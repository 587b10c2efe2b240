// The ALTER TABLE crash workload. It boots the server library with its real
// boot steps (recovery included) in a thread of its own and talks to it as
// a client over the loopback, as any session would:
//   run <cycle>: makes table CT_<cycle> with a primary key and an index,
//     fills it with 50,000 rows ("TABLE CT_<cycle>" once committed), then
//     runs the column changes of kSteps in order, printing "BEGIN <table>
//     <step>" before and "ACK <table> <step>" after each one that returned;
//     then it makes the partitioned table CP_<cycle> (see run_parti) and
//     drops one of its partitions; then the domain statements of
//     run_domain; it comments CT_<cycle> (run_comment), makes
//     tablespace TS_<cycle> (run_space) and creates, alters and drops
//     the sequence CS_<cycle> (run_seq), and has one more ADD PARTITION
//     of CP_<cycle> fail after its stores were made (run_failed_add); then
//     it waits to be killed.
//   views <cycle>: makes table CVT_<cycle> of 10 rows, then creates,
//     replaces and drops view CV_<cycle> ("VIEWS CV_<cycle>" first, then
//     BEGIN and ACK lines as above; see run_views).
//   churn <cycle>: DDL statements round after round under a writer (see
//     run_churn).
//   split <cycle>: a table whose index lets split while rows go in, one
//     index kind a cycle (see run_split).
//   verify <ack file>: after recovery, checks every table the lines name
//     (see check_table, check_churn, check_split) and every view (see
//     check_view), then that the allocated stores are those the catalog
//     reaches (check_stores).
// With CRASHTEST_KILL_AT=<kind>:<n> the run kills itself at the n-th pass of
// a named moment (crash_point, storage/datafile.h). ZEPT_INIT_PASSWORD is
// the administrator's password of the database the first start makes. Any
// other argument goes to the server's own option parser.
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/event.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "catalog/ddl_notify_iface.h"
#include "crash_boot.h"
#include "frame/error.h"
#include "server/startup.h"
#include "storage/datafile.h"
#include "zclient.h"

namespace {

constexpr int kRows = 50000;
constexpr int kRowsPerInsert = 1000;

// The changes in order and what the table looks like after each: its
// column names by COL_NO, the length of S and the number of UNIQUE rows.
struct Step {
  const char *sql;  // "%s" is the table
  const char *columns;
  int s_len;
  int uniques;
};
const Step kSteps[] = {
    {nullptr, "ID,K,S", 20, 0},                                    // as made
    {"ALTER TABLE %s ADD C1 INT", "ID,K,S,C1", 20, 0},             // in place
    {"ALTER TABLE %s ADD C2 INT DEFAULT 7", "ID,K,S,C1,C2", 20, 0},  // rebuild
    {"ALTER TABLE %s MODIFY S VARCHAR(40)", "ID,K,S,C1,C2", 40, 0},
    {"ALTER TABLE %s DROP COLUMN C1", "ID,K,S,C2", 40, 0},
    {"ALTER TABLE %s ADD CONSTRAINT %s_U UNIQUE (K)", "ID,K,S,C2", 40, 1},
    {"REINDEX %s.%s_K", "ID,K,S,C2", 40, 1},  // VALID 0 committed inside
};
constexpr int kReindexStep = 6;
constexpr int kStepNum = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

[[noreturn]] void die(const std::string &what) {
  std::fflush(stdout);
  std::fprintf(stderr, "crashtest_ddl_work: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(2);
}

void line(const std::string &s) {
  std::string l = s + "\n";
  ssize_t w = ::write(1, l.data(), l.size());
  (void)w;
}

void wait_served() {
  for (int i = 0; i < 3600 && sys_state != 1; i++) usleep(50000);
  if (sys_state != 1) die("the server did not start");
}

int g_kill_kind = 0;
long g_kill_at = 0;
std::atomic<long> g_kill_passes{0};
void kill_point_hook(int kind) {
  if (kind != g_kill_kind || g_kill_passes.fetch_add(1) + 1 != g_kill_at) return;
  line("\nKILLPOINT " + std::to_string(kind) + " " + std::to_string(g_kill_at));
  ::kill(::getpid(), SIGKILL);
}

ZcConn g_conn;

void connect_to(ZcConn *conn) {
  ZcLogin l;
  l.port = listen_port;
  l.user = "SYSDBA";
  const char *pw = std::getenv("ZEPT_INIT_PASSWORD");
  l.password = pw != nullptr ? pw : "";
  l.timeout_s = 600;
  for (int i = 0; i < 300; i++) {
    *conn = ZcConn{};
    if (zc_connect(conn, l)) return;
    usleep(100000);
  }
  die("cannot connect: " + conn->last_error);
}

void connect_self() { connect_to(&g_conn); }

// Runs sql; the error text, empty on success.
std::string exec(const std::string &sql, ZcReply *r = nullptr) {
  ZcReply own;
  ZcReply *rep = r != nullptr ? r : &own;
  if (!zc_query(&g_conn, sql, rep)) die(sql + ": connection failed: " + g_conn.last_error);
  return rep->failed ? (rep->error.empty() ? std::string("error") : rep->error) : std::string();
}

void must(const std::string &sql) {
  std::string e = exec(sql);
  if (!e.empty()) die(sql + ": " + e);
}

// The rows of a query as text, columns separated by '|'.
std::vector<std::string> rows_of(const std::string &sql) {
  ZcReply r;
  std::string e = exec(sql, &r);
  if (!e.empty()) die(sql + ": " + e);
  std::vector<std::string> out;
  if (r.sets.empty()) return out;
  const ZcResultSet &s = r.sets.back();
  for (const auto &row : s.rows) {
    std::string t;
    for (size_t i = 0; i < row.size(); i++) {
      if (i > 0) t += "|";
      t += zc_value_text(s.cols[i].type_id, row[i]);
    }
    out.push_back(t);
  }
  return out;
}

std::string scalar(const std::string &sql) {
  auto r = rows_of(sql);
  return r.size() == 1 ? r[0] : "?";
}

std::string step_sql(int step, const std::string &table) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kSteps[step].sql, table.c_str(), table.c_str());
  return buf;
}

// Row i: ID i, K a permutation of the ids, S its text.
long key_of(long i) { return i * 7 % kRows; }

// Inserts rows 0 .. kRows - 1 into t (ID, K, S).
void fill(const std::string &t) {
  for (long base = 0; base < kRows; base += kRowsPerInsert) {
    std::string sql = "INSERT INTO " + t + " VALUES ";
    for (long i = base; i < base + kRowsPerInsert; i++) {
      if (i > base) sql += ",";
      sql += "(" + std::to_string(i) + "," + std::to_string(key_of(i)) + ",'r" + std::to_string(i) + "')";
    }
    must(sql);
  }
}

// The partitioned table CP_<cycle>: ID, K and S as in CT_<cycle>, range
// partitions P1 (ID below kRows / 2) and P2, a local index on K and a
// global index on ID, filled with kRows rows ("TABLE CP_<cycle>"); then,
// each between "BEGIN CP_<cycle> <step>" and its "ACK", step 1 ADD
// PARTITION P3 (empty, ID below 2 * kRows; its stores made, CP_DDL_CATALOG
// pass 6) and step 2 DROP PARTITION P1 (pass 7).
void run_parti(long cycle) {
  const std::string t = "CP_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INT, K INT, S VARCHAR(20)) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS THAN (" +
       std::to_string(kRows / 2) + "), P2 VALUES LESS THAN (" + std::to_string(kRows) + "))");
  must("CREATE INDEX " + t + "_L ON " + t + " (K) LOCAL");
  must("CREATE INDEX " + t + "_G ON " + t + " (ID) GLOBAL");
  fill(t);
  line("TABLE " + t);
  const std::string steps[] = {"ALTER TABLE " + t + " ADD PARTITION P3 VALUES LESS THAN (" + std::to_string(2 * kRows) + ")",
                               "ALTER TABLE " + t + " DROP PARTITION P1"};
  for (int s = 1; s <= 2; s++) {
    line("BEGIN " + t + " " + std::to_string(s));
    std::string e = exec(steps[s - 1]);
    if (!e.empty()) {
      line("FAILED " + t + " " + std::to_string(s) + " " + e);
      _exit(3);
    }
    line("ACK " + t + " " + std::to_string(s));
  }
}

// The domain statements, each killed at its CP_DDL_CATALOG pass (8 to 11):
// DX_<cycle> is made first (8); then "DOMAIN DM_<cycle>" and, between "BEGIN
// DM_<cycle> n" and its "ACK": 1 CREATE DOMAIN DM_<cycle>, 2 ALTER DOMAIN
// DM_<cycle> SET DEFAULT 5, 3 DROP DOMAIN DX_<cycle>.
void run_domain(long cycle) {
  const std::string d = "DM_" + std::to_string(cycle), x = "DX_" + std::to_string(cycle);
  must("CREATE DOMAIN " + x + " INT");
  line("DOMAIN " + d);
  const std::string steps[] = {"CREATE DOMAIN " + d + " INT NOT NULL CHECK (VALUE > 0)",
                               "ALTER DOMAIN " + d + " SET DEFAULT 5", "DROP DOMAIN " + x};
  for (int s = 1; s <= 3; s++) {
    line("BEGIN " + d + " " + std::to_string(s));
    std::string e = exec(steps[s - 1]);
    if (!e.empty()) {
      line("FAILED " + d + " " + std::to_string(s) + " " + e);
      _exit(3);
    }
    line("ACK " + d + " " + std::to_string(s));
  }
}

// COMMENT ON TABLE CT_<cycle> between "BEGIN CM_<cycle> 1" and its "ACK"
// (CP_DDL_CATALOG: the row written, not committed).
void run_comment(long cycle) {
  const std::string t = "CM_" + std::to_string(cycle);
  line("TABLE " + t);
  line("BEGIN " + t + " 1");
  std::string e = exec("COMMENT ON TABLE CT_" + std::to_string(cycle) + " IS '" + t + "'");
  if (!e.empty()) {
    line("FAILED " + t + " 1 " + e);
    _exit(3);
  }
  line("ACK " + t + " 1");
}

// CREATE TABLESPACE TS_<cycle> with two files between "BEGIN TS_<cycle> 1"
// and its "ACK" (CP_DDL_CATALOG: the files made and the tablespace open, the
// control file not yet written).
void run_space(long cycle) {
  const std::string t = "TS_" + std::to_string(cycle);
  line("TABLE " + t);
  line("BEGIN " + t + " 1");
  std::string e = exec("CREATE TABLESPACE " + t + " DATAFILE '/DATA/" + t + "_1.DBF' SIZE 64 M AUTO EXTEND OFF, '/DATA/" +
                       t + "_2.DBF' SIZE 64 M NEXT 64 M MAXSIZE 1024 M");
  if (!e.empty()) {
    line("FAILED " + t + " 1 " + e);
    _exit(3);
  }
  line("ACK " + t + " 1");
}

// The sequence CS_<cycle> ("TABLE CS_<cycle>" before it exists): step 1
// CREATE SEQUENCE, step 2 ALTER SEQUENCE, step 3 DROP SEQUENCE, each
// between "BEGIN CS_<cycle> <step>" and its "ACK"; each writes the catalog
// and reaches CP_DDL_CATALOG before its commit.
const char *const kSeqSteps[] = {nullptr, "CREATE SEQUENCE %s START WITH 10 CACHE 5",
                                 "ALTER SEQUENCE %s START WITH 100 INCREMENT BY 3", "DROP SEQUENCE %s"};
void run_seq(long cycle) {
  const std::string t = "CS_" + std::to_string(cycle);
  line("TABLE " + t);
  for (int s = 1; s <= 3; s++) {
    char buf[160];
    std::snprintf(buf, sizeof buf, kSeqSteps[s], t.c_str());
    line("BEGIN " + t + " " + std::to_string(s));
    std::string e = exec(buf);
    if (!e.empty()) {
      line("FAILED " + t + " " + std::to_string(s) + " " + e);
      _exit(3);
    }
    line("ACK " + t + " " + std::to_string(s));
  }
}

// Fails the notice by which ALTER TABLE has the other nodes reload the
// definition (action 26), after this node's handler made its stores.
void fail_reload_notice(int, int, int action, int) {
  if (action == 26) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

// ADD PARTITION P4 of CP_<cycle> with the reload notice failing: the
// statement fails after its stores were made and must take them all back,
// leaving CP_<cycle> as its acknowledged steps left it (the verify of a run
// killed after it finds no store of P4). "FAILADD CP_<cycle>" once refused.
void run_failed_add(long cycle) {
  const std::string t = "CP_" + std::to_string(cycle);
  void (*saved)(int, int, int, int) = ddl_notify_hook;
  ddl_notify_hook = fail_reload_notice;
  const std::string e = exec("ALTER TABLE " + t + " ADD PARTITION P4 VALUES LESS THAN (" + std::to_string(3 * kRows) + ")");
  ddl_notify_hook = saved;
  if (e.empty()) {
    line("FAILED " + t + " 3 ADD PARTITION P4 succeeded with its notice failing");
    _exit(3);
  }
  line("FAILADD " + t);
}

void run(long cycle) {
  const std::string t = "CT_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INT PRIMARY KEY, K INT, S VARCHAR(20))");
  must("CREATE INDEX " + t + "_K ON " + t + " (K)");
  fill(t);
  line("TABLE " + t);
  for (int s = 1; s < kStepNum; s++) {
    line("BEGIN " + t + " " + std::to_string(s));
    std::string e = exec(step_sql(s, t));
    if (!e.empty()) {
      line("FAILED " + t + " " + std::to_string(s) + " " + e);
      _exit(3);
    }
    line("ACK " + t + " " + std::to_string(s));
  }
  run_parti(cycle);
  run_domain(cycle);
  run_comment(cycle);
  run_space(cycle);
  run_seq(cycle);
  run_failed_add(cycle);
  line("DONE " + t);
  for (;;) pause();
}

// The view statements of run_views in order; "%s" is the view, "%t" is
// replaced by the base table.
const char *const kViewSteps[] = {
    nullptr,
    "CREATE VIEW %s AS SELECT ID, K FROM %t WHERE ID < 5",
    "CREATE OR REPLACE VIEW %s AS SELECT ID, K, K + 1 AS K1 FROM %t",
    "DROP VIEW %s",
};
constexpr int kViewStepNum = static_cast<int>(sizeof kViewSteps / sizeof kViewSteps[0]);

std::string view_step_sql(int step, const std::string &view, const std::string &table) {
  std::string s = kViewSteps[step];
  for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, view);
  for (size_t at; (at = s.find("%t")) != std::string::npos;) s.replace(at, 2, table);
  return s;
}

void run_views(long cycle) {
  const std::string t = "CVT_" + std::to_string(cycle), v = "CV_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INT PRIMARY KEY, K INT)");
  for (int i = 0; i < 10; i++) must("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ")");
  line("VIEWS " + v);
  for (int s = 1; s < kViewStepNum; s++) {
    line("BEGIN " + v + " " + std::to_string(s));
    std::string e = exec(view_step_sql(s, v, t));
    if (!e.empty()) {
      line("FAILED " + v + " " + std::to_string(s) + " " + e);
      _exit(3);
    }
    line("ACK " + v + " " + std::to_string(s));
  }
  line("DONE " + v);
  for (;;) pause();
}

// The DDL steps of run_churn, in a round: each reaches the commit with
// stores queued for dropping (the old stores of a rebuild, an index's,
// the emptied ones of TRUNCATE). "%s" is the table, "%t" the scratch table.
const char *const kChurnSteps[] = {
    nullptr,
    "ALTER TABLE %s ADD CX INT DEFAULT 7",  // a rebuild: new stores, the old ones dropped
    "CREATE INDEX %s_V ON %s (V)",
    "ALTER TABLE %s DROP COLUMN CX",
    "DROP INDEX %s.%s_V",
    "TRUNCATE TABLE %t",
};
constexpr int kChurnStepNum = static_cast<int>(sizeof kChurnSteps / sizeof kChurnSteps[0]);
constexpr int kChurnRows = 200;      // rows of CW_<cycle> as made
constexpr int kScratchRows = 100;    // rows of CWT_<cycle> after each refill
constexpr long kWriterBase = 1000000;

std::string churn_sql(int step, const std::string &t, const std::string &scratch) {
  std::string s = kChurnSteps[step];
  for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, t);
  for (size_t at; (at = s.find("%t")) != std::string::npos;) s.replace(at, 2, scratch);
  return s;
}

// Whether CX, and whether the index on V, exist after step s of a round
// (0: as made, or after a whole round).
bool churn_has_cx(int s) { return s == 1 || s == 2; }
bool churn_has_v_index(int s) { return s == 2 || s == 3; }

std::string scratch_fill_sql(const std::string &scratch) {
  std::string sql = "INSERT INTO " + scratch + " VALUES ";
  for (int i = 0; i < kScratchRows; i++) sql += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i * 3) + ")";
  return sql;
}

// The writer of run_churn on a session of its own: one row a statement,
// "W <table> <id>" once the insert returned (autocommit); a refused insert
// (a lock wait that ran out while a DDL statement held the table) is
// simply not acknowledged.
void churn_writer(std::string t) {
  ZcConn conn;
  connect_to(&conn);
  for (long id = kWriterBase;; id++) {
    ZcReply r;
    const std::string sql = "INSERT INTO " + t + " (ID, V) VALUES (" + std::to_string(id) + ", " +
                            std::to_string(id % 97) + ")";
    if (!zc_query(&conn, sql, &r)) die(sql + ": connection failed: " + conn.last_error);
    if (!r.failed) line("W " + t + " " + std::to_string(id));
  }
}

// churn <cycle>: CW_<cycle> (ID, V) of kChurnRows rows and the scratch
// table CWT_<cycle> of kScratchRows ("CHURN CW_<cycle>"); then the writer
// runs while this session repeats the steps of kChurnSteps round after
// round, each between "BEGIN CW_<cycle> <step>" and its "ACK" (a step
// refused by the writer's locks is tried again); after TRUNCATE the
// scratch table is filled again ("REFILL CW_<cycle>" once committed).
void run_churn(long cycle) {
  const std::string t = "CW_" + std::to_string(cycle), scratch = "CWT_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INT PRIMARY KEY, V INT)");
  std::string sql = "INSERT INTO " + t + " VALUES ";
  for (int i = 0; i < kChurnRows; i++) sql += (i ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i % 97) + ")";
  must(sql);
  must("CREATE TABLE " + scratch + " (ID INT, V INT)");
  must(scratch_fill_sql(scratch));
  line("CHURN " + t);
  std::thread(churn_writer, t).detach();
  for (;;) {
    for (int s = 1; s < kChurnStepNum; s++) {
      line("BEGIN " + t + " " + std::to_string(s));
      std::string e;
      for (int tries = 0; !(e = exec(churn_sql(s, t, scratch))).empty(); tries++) {
        if (tries == 50) {
          line("FAILED " + t + " " + std::to_string(s) + " " + e);
          _exit(3);
        }
        usleep(100000);
      }
      line("ACK " + t + " " + std::to_string(s));
      if (s == 5) {
        must(scratch_fill_sql(scratch));
        line("REFILL " + t);
      }
    }
  }
}

// The tables of run_split, one a cycle in turn: the index kind whose lets
// split, the table's name prefix and its statements ("%s" the table).
struct SplitKind {
  const char *name;
  const char *prefix;
  const char *create;
  const char *index;  // nullptr: the table is its own index
};
const SplitKind kSplitKinds[] = {
    {"btree", "SB_", "CREATE TABLE %s (ID INT PRIMARY KEY, K VARCHAR(300))", "CREATE INDEX %s_K ON %s (K)"},
    {"iot", "SI_", "CREATE TABLE %s (ID INT PRIMARY KEY, K VARCHAR(300)) ORGANIZATION INDEX", nullptr},
    {"bitmap", "SM_", "CREATE TABLE %s (ID INT, K VARCHAR(300))", "CREATE INDEX %s_K ON %s (K) INDEXTYPE IS BITMAP"},
    {"fulltext", "SF_", "CREATE TABLE %s (ID INT, K VARCHAR(400))",
     "CREATE INDEX %s_K ON %s (K) INDEXTYPE IS FULLTEXT FOR EVERY 1 VOCABLE"},
};
constexpr int kSplitKindNum = static_cast<int>(sizeof kSplitKinds / sizeof kSplitKinds[0]);
constexpr int kFulltext = 3;
constexpr long kSplitMax = 60000;  // rows at most; the ids are a permutation of 0 .. kSplitMax - 1
constexpr long kSplitBatch = 200;  // rows a statement

std::string split_sql(const char *text, const std::string &t) {
  std::string s = text;
  for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, t);
  return s;
}

// The id of the j-th row inserted (7919 is prime to kSplitMax).
long split_id(long j) { return j * 7919 % kSplitMax; }

// Four letters naming id, so that no word of one row is part of another's.
std::string split_code(long id) {
  std::string c(4, 'a');
  for (int i = 3; i >= 0; i--, id /= 26) c[static_cast<size_t>(i)] = static_cast<char>('a' + id % 26);
  return c;
}

// K of row id: a wide key of its own (about 250 bytes, so that a let of
// one-MiB stores fills after some thousands of rows), or for the full-text
// kind its own word, 20 more words of its own and the word of every row.
std::string split_key(int kind, long id) {
  const std::string c = split_code(id);
  if (kind == kFulltext) {
    std::string b = "z" + c + "z";
    for (char l = 'a'; l < 'a' + 20; l++) b += std::string(" ") + l + c + "w";
    return b + " common";
  }
  char num[16];
  std::snprintf(num, sizeof num, "%06ld", id);
  return std::string("k") + num + std::string(240, static_cast<char>('a' + id % 26));
}

// The insert of rows j = from .. to - 1 of the kind's table t.
std::string split_insert(int kind, const std::string &t, long from, long to) {
  std::string sql = "INSERT INTO " + t + " VALUES ";
  for (long j = from; j < to; j++)
    sql += (j > from ? ",(" : "(") + std::to_string(split_id(j)) + ",'" + split_key(kind, split_id(j)) + "')";
  return sql;
}

// split <cycle>: the table of kind cycle - 1 (modulo kSplitKindNum; "SPLIT <table>
// <kind>" once made), then rows kSplitBatch a statement (autocommit), "W
// <table> <rows so far>" after each, until kSplitMax rows ("DONE"). The
// kill moment CP_LET_LINK comes inside the lets' splits.
void run_split(long cycle) {
  const int kind = static_cast<int>((cycle % kSplitKindNum + kSplitKindNum - 1) % kSplitKindNum);
  const SplitKind &k = kSplitKinds[kind];
  const std::string t = k.prefix + std::to_string(cycle);
  must(split_sql(k.create, t));
  if (k.index) must(split_sql(k.index, t));
  line("SPLIT " + t + " " + std::to_string(kind));
  for (long j = 0; j < kSplitMax; j += kSplitBatch) {
    must(split_insert(kind, t, j, j + kSplitBatch));
    line("W " + t + " " + std::to_string(j + kSplitBatch));
  }
  line("DONE " + t);
  for (;;) pause();
}

int g_bad = 0;
void bad(const std::string &t, const std::string &what) {
  if (g_bad++ < 40) std::printf("BAD %s: %s\n", t.c_str(), what.c_str());
}

std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// Which step's definition the catalog holds, -1 for none of them.
int catalog_step(const std::string &tid) {
  std::string names = join(rows_of("SELECT COL_NAME FROM SYS_COLUMNS WHERE TABLE_ID = " + tid + " ORDER BY COL_NO"));
  std::string s_len = scalar("SELECT SCALE FROM SYS_COLUMNS WHERE TABLE_ID = " + tid + " AND COL_NAME = 'S'");
  std::string uniques =
      scalar("SELECT COUNT(*) FROM SYS_CONSTRAINTS WHERE TABLE_ID = " + tid + " AND CONS_TYPE = 'U'");
  for (int s = 0; s < kStepNum; s++)
    if (names == kSteps[s].columns && uniques == std::to_string(kSteps[s].uniques) &&
        s_len.find(std::to_string(kSteps[s].s_len)) != std::string::npos)
      return s;
  std::printf("catalog of table %s: columns %s, S scale %s, %s unique rows\n", tid.c_str(), names.c_str(),
              s_len.c_str(), uniques.c_str());
  return -1;
}

// Whether steps a and b leave the same definition (REINDEX changes none).
bool same_definition(int a, int b) {
  if (a < 0 || b < 0 || a >= kStepNum || b >= kStepNum) return false;
  return std::strcmp(kSteps[a].columns, kSteps[b].columns) == 0 && kSteps[a].s_len == kSteps[b].s_len &&
         kSteps[a].uniques == kSteps[b].uniques;
}

// Every row of CT_<cycle> found through its index on K (named by hint).
void check_k_index(const std::string &t) {
  const std::string hint = "SELECT /*+ INDEX(" + t + " " + t + "_K) */ ";
  const long long sum = static_cast<long long>(kRows) * (kRows - 1) / 2;
  std::string all = scalar(hint + "COUNT(*) || '|' || SUM(ID) FROM " + t + " WHERE K >= 0");
  if (all != std::to_string(kRows) + "|" + std::to_string(sum)) bad(t, "index on K finds count|sum(id) " + all);
  for (long i = 0; i < kRows; i += 1009)
    if (scalar(hint + "ID FROM " + t + " WHERE K = " + std::to_string(key_of(i))) != std::to_string(i))
      bad(t, "row " + std::to_string(i) + " through the index on K");
}

// The REINDEX step of a table whose other checks passed: acknowledged, the
// index is valid and finds every row. Begun and not acknowledged, it may
// be VALID 0 (killed during the build; the queries of check_table then ran
// without it); REINDEX again must then complete it ("REDONE <table>").
void check_reindex(const std::string &t, const std::string &tid, int acked, bool begun) {
  if (acked < kReindexStep - 1 || (acked == kReindexStep - 1 && !begun)) return;
  const std::string valid =
      scalar("SELECT VALID FROM SYS_INDEXES WHERE TABLE_ID = " + tid + " AND INDEX_NAME = '" + t + "_K'");
  if (valid == "0" && acked < kReindexStep) {
    // The unique key on K holds while its index waits for the rebuild.
    std::string e = exec("INSERT INTO " + t + " (ID, K, S) VALUES (" + std::to_string(kRows) + ", 0, 'dup')");
    if (e.empty()) {
      bad(t, "a duplicate K is taken while the index on K is VALID 0");
      must("DELETE FROM " + t + " WHERE ID = " + std::to_string(kRows));
    } else {
      std::printf("DUPLICATE REFUSED %s: %s\n", t.c_str(), e.c_str());
    }
    e = exec(step_sql(kReindexStep, t));
    if (!e.empty()) return bad(t, "REINDEX again failed: " + e);
    std::printf("REDONE %s\n", t.c_str());
    return check_reindex(t, tid, kReindexStep, false);
  }
  if (valid != "1") return bad(t, "index " + t + "_K has VALID " + valid);
  if (scalar("SELECT IS_UNIQUE FROM SYS_INDEXES WHERE TABLE_ID = " + tid + " AND INDEX_NAME = '" + t + "_K'") != "true" &&
      acked >= kReindexStep - 1)
    bad(t, "index " + t + "_K is not unique after REINDEX");
  check_k_index(t);
}

// Checks one table whose last acknowledged step is acked and whose next
// step may have begun: the catalog holds one of those two definitions
// whole, every row is there through a scan and through each index, and
// every store under the table's key is named by its catalog rows.
void check_table(const std::string &t, int acked, bool begun) {
  const std::string tid = scalar("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (tid == "?") return bad(t, "no SYS_TABLES row");
  const int step = catalog_step(tid);
  if (!same_definition(step, acked) && !(begun && same_definition(step, acked + 1)))
    return bad(t, "definition of step " + std::to_string(step) + ", acknowledged " + std::to_string(acked));
  // FIELD_NUM and dense column numbers.
  std::string cols =
      scalar("SELECT COUNT(*) || '|' || MIN(COL_NO) || '|' || MAX(COL_NO) FROM SYS_COLUMNS WHERE TABLE_ID = " + tid);
  std::string field_num = scalar("SELECT FIELD_NUM FROM SYS_TABLES WHERE TABLE_ID = " + tid);
  if (cols != field_num + "|0|" + std::to_string(std::atoi(field_num.c_str()) - 1))
    bad(t, "FIELD_NUM " + field_num + ", columns count|min|max " + cols);
  // The stores the catalog names, each existing.
  std::set<std::string> named;
  named.insert(scalar("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_ID = " + tid));
  auto indexes = rows_of("SELECT INDEX_NAME, GSTO_NO, VALID, KEYS, IS_UNIQUE FROM SYS_INDEXES WHERE TABLE_ID = " + tid);
  if (indexes.size() < 2) bad(t, std::to_string(indexes.size()) + " index rows");
  std::vector<std::string> valid_keys;
  for (const auto &ix : indexes) {
    std::vector<std::string> f;
    std::stringstream ss(ix);
    for (std::string p; std::getline(ss, p, '|');) f.push_back(p);
    if (f.size() < 5) continue;
    if (f[1] == "0" || f[1] == "NULL") bad(t, "index " + f[0] + " without a store");
    named.insert(f[1]);
    if (f[2] == "1") valid_keys.push_back(f[3] + (f[4] == "true" || f[4] == "1" ? "|U" : "|"));
  }
  for (const std::string &g : named)
    if (scalar("SELECT COUNT(*) FROM SYS_GSTORES WHERE GSTO_NO = " + g) == "0") bad(t, "store " + g + " is gone");
  // Each P / U row has its unique index; the unique key on K, whose index
  // is the one REINDEX rebuilds, may wait for REINDEX again (check_reindex).
  const bool reindexing = acked == kReindexStep - 1 && begun;
  for (const auto &c : rows_of("SELECT CONS_NAME, DEFINE FROM SYS_CONSTRAINTS WHERE TABLE_ID = " + tid +
                               " AND CONS_TYPE IN ('P', 'U')")) {
    std::string define = c.substr(c.find('|') + 1);
    bool found = reindexing && define == "\"K\"";
    for (const auto &k : valid_keys) found = found || k == define + "|U";
    if (!found) bad(t, "constraint " + c + " has no valid unique index");
  }
  // No store under the table's key that the catalog does not name.
  for (const auto &g : rows_of("SELECT GSTO_NO FROM SYS_GSTORES WHERE OBJ_ID = " + tid +
                               " AND DB_ID = 1 AND GSTO_NO = HEAD_NO"))
    if (!named.count(g)) bad(t, "store " + g + " under the table's key is named by no catalog row");
  // Every row, through a scan and through each index.
  std::string all = scalar("SELECT COUNT(*) || '|' || SUM(ID) || '|' || SUM(K) FROM " + t);
  const long long sum = static_cast<long long>(kRows) * (kRows - 1) / 2;
  if (all != std::to_string(kRows) + "|" + std::to_string(sum) + "|" + std::to_string(sum))
    bad(t, "scan finds count|sum(id)|sum(k) " + all);
  if (step >= 2 && scalar("SELECT COUNT(*) FROM " + t + " WHERE C2 = 7") != std::to_string(kRows))
    bad(t, "C2 is not 7 in every row");
  for (long i = 0; i < kRows; i += 997) {
    std::string id = std::to_string(i), k = std::to_string(key_of(i));
    if (scalar("SELECT K FROM " + t + " WHERE ID = " + id) != k) bad(t, "row " + id + " by its primary key");
    if (scalar("SELECT ID FROM " + t + " WHERE K = " + k) != id) bad(t, "row " + id + " by K");
  }
  check_reindex(t, tid, acked, begun);
}

// Checks the partitioned table CP_<cycle>. Its partitions follow the
// steps: P1,P2 before ADD PARTITION P3 is acknowledged (or P1,P2,P3 while it
// was begun), P1,P2,P3 once it is, P2,P3 once DROP PARTITION P1 is (either
// while the drop was begun); the local index on K has as many partitions,
// the global index on ID is VALID 0 after the drop and P3 holds no row. In
// every case each store the catalog names exists, no store under the
// table's key is named by no catalog row (an ADD PARTITION killed before
// its commit leaves none of its stores), and every row left is found by a
// scan, through the local index, and through the global index while it is
// valid.
void check_parti(const std::string &t, int acked, bool begun) {
  const std::string tid = scalar("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (tid == "?") return bad(t, "no SYS_TABLES row");
  const std::string partis = join(rows_of("SELECT PARTI_NAME FROM SYS_PARTIS WHERE TABLE_ID = " + tid +
                                          " ORDER BY PARTI_NO"));
  const std::string parti_num = scalar("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_ID = " + tid);
  // The partitions after each step (index: steps done).
  const char *const after[] = {"P1,P2", "P1,P2,P3", "P2,P3"};
  const int done = acked < 0 ? 0 : acked > 2 ? 2 : acked;
  if (partis != after[done] && !(begun && done < 2 && partis == after[done + 1]))
    return bad(t, "partitions " + partis + ", steps acknowledged " + std::to_string(acked) +
                      (begun ? ", the next begun" : ""));
  const bool dropped = partis == after[2];
  const int n = dropped ? 2 : partis == after[1] ? 3 : 2;
  if (parti_num != std::to_string(n)) bad(t, "PARTI_NUM " + parti_num + " with partitions " + partis);
  const std::string ltid = "(SELECT INDEX_ID FROM SYS_INDEXES WHERE INDEX_NAME = '" + t + "_L')";
  const std::string lparts = scalar("SELECT COUNT(*) || '|' || MAX(PARTI_NO) FROM SYS_IDX_PARTIS WHERE INDEX_ID = " + ltid);
  if (lparts != std::to_string(n) + "|" + std::to_string(n - 1)) bad(t, "local index partitions count|max(no) " + lparts);
  if (partis.find("P3") != std::string::npos && scalar("SELECT COUNT(*) FROM " + t + " PARTITION (P3)") != "0")
    bad(t, "partition P3 holds rows");
  const std::string valids = join(rows_of("SELECT INDEX_NAME || ':' || VALID FROM SYS_INDEXES WHERE TABLE_ID = " +
                                          tid + " ORDER BY INDEX_NAME"));
  if (valids != t + "_G:" + (dropped ? "0," : "1,") + t + "_L:1") bad(t, "indexes and VALID " + valids);
  // The stores the catalog names, each existing, and none else under the
  // table's key.
  std::set<std::string> named;
  for (const std::string &q :
       {"SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_ID = " + tid, "SELECT GSTO_NOS FROM SYS_PARTIS WHERE TABLE_ID = " + tid,
        "SELECT GSTO_NO FROM SYS_INDEXES WHERE TABLE_ID = " + tid,
        "SELECT GSTO_NOS FROM SYS_IDX_PARTIS WHERE INDEX_ID IN (SELECT INDEX_ID FROM SYS_INDEXES WHERE TABLE_ID = " +
            tid + ")"})
    for (const std::string &g : rows_of(q))
      if (g != "0" && g != "NULL") named.insert(g);
  for (const std::string &g : named)
    if (scalar("SELECT COUNT(*) FROM SYS_GSTORES WHERE GSTO_NO = " + g) == "0") bad(t, "store " + g + " is gone");
  for (const auto &g : rows_of("SELECT GSTO_NO FROM SYS_GSTORES WHERE OBJ_ID = " + tid +
                               " AND DB_ID = 1 AND GSTO_NO = HEAD_NO"))
    if (!named.count(g)) bad(t, "store " + g + " under the table's key is named by no catalog row");
  // The rows: IDs from `first` on, by a scan, per partition, and through
  // the indexes.
  const long first = dropped ? kRows / 2 : 0;
  long long sum_id = 0, sum_k = 0;
  for (long i = first; i < kRows; i++) sum_id += i, sum_k += key_of(i);
  const std::string want = std::to_string(kRows - first) + "|" + std::to_string(sum_id) + "|" + std::to_string(sum_k);
  std::string all = scalar("SELECT COUNT(*) || '|' || SUM(ID) || '|' || SUM(K) FROM " + t);
  if (all != want) bad(t, "scan finds count|sum(id)|sum(k) " + all + ", expected " + want);
  std::string by_l = scalar("SELECT /*+ INDEX(" + t + " " + t + "_L) */ COUNT(*) || '|' || SUM(ID) || '|' || SUM(K) FROM " +
                            t + " WHERE K >= 0");
  if (by_l != want) bad(t, "local index finds count|sum(id)|sum(k) " + by_l);
  if (!dropped) {
    std::string p1 = scalar("SELECT COUNT(*) FROM " + t + " PARTITION (P1)");
    if (p1 != std::to_string(kRows / 2)) bad(t, "partition P1 holds " + p1 + " rows");
    std::string by_g = scalar("SELECT /*+ INDEX(" + t + " " + t + "_G) */ COUNT(*) || '|' || SUM(ID) || '|' || SUM(K) FROM " +
                              t + " WHERE ID >= 0");
    if (by_g != want) bad(t, "global index finds count|sum(id)|sum(k) " + by_g);
  }
  for (long i = first; i < kRows; i += 997) {
    std::string id = std::to_string(i), k = std::to_string(key_of(i));
    if (scalar("SELECT K FROM " + t + " WHERE ID = " + id) != k) bad(t, "row " + id + " by ID");
    if (scalar("SELECT /*+ INDEX(" + t + " " + t + "_L) */ ID FROM " + t + " WHERE K = " + k) != id)
      bad(t, "row " + id + " through the local index");
  }
  if (dropped && scalar("SELECT COUNT(*) FROM " + t + " WHERE ID < " + std::to_string(first)) != "0")
    bad(t, "rows of the dropped partition are found");
}

// Checks the domains of DM_<cycle>: each of DM_ and DX_ is whole (its
// SYS_DOMAINS row and its SYS_OBJECTS row together) or absent, as the
// acknowledged steps say, and DM_'s default is there once step 2 was
// acknowledged (either way while it was begun).
void check_domain(const std::string &d, int acked, bool begun) {
  const std::string x = "DX_" + d.substr(3);
  auto state = [&](const std::string &name) {
    std::string rows = scalar("SELECT COUNT(*) FROM SYS_DOMAINS WHERE DOMAIN_NAME = '" + name + "'");
    std::string objs = scalar("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_TYPE = 29 AND OBJ_NAME = '" + name + "'");
    if (rows != objs) bad(d, name + ": " + rows + " domain rows, " + objs + " object rows");
    return rows;
  };
  auto expect = [&](const std::string &name, int step, bool present_before) {
    const std::string got = state(name);
    const std::string before = present_before ? "1" : "0", after = present_before ? "0" : "1";
    if (acked >= step ? got != after : (acked == step - 1 && begun ? got != before && got != after : got != before))
      bad(d, name + " has " + got + " rows, step " + std::to_string(step) + " acknowledged " + std::to_string(acked));
  };
  expect(d, 1, false);
  expect(x, 3, true);
  if (acked < 1) return;
  const std::string def = scalar("SELECT NVL(DEF_VAL, 'none') FROM SYS_DOMAINS WHERE DOMAIN_NAME = '" + d + "'");
  const bool ok = acked >= 2 ? def == "5" : (acked == 1 && begun ? def == "5" || def == "none" : def == "none");
  if (!ok) bad(d, "default " + def + ", acknowledged " + std::to_string(acked));
  if (scalar("SELECT NOTNULL || '|' || CHECK_VAL FROM SYS_DOMAINS WHERE DOMAIN_NAME = '" + d + "'") !=
      "true|(\"VALUE\") > (0)")
    bad(d, "NOT NULL or CHECK lost");
}

// A view after recovery: whole or absent. The catalog's state (0 absent,
// 1 created, 2 replaced; absent after a drop counts as 3) must be the
// acknowledged step or, when a step had begun, the one after it; a present
// view has its SYS_OBJECTS row, one SYS_VIEW_COLUMNS row per column and
// its dependency on the table, and answers a query; no dependency row of a
// view outlives the view.
void check_view(const std::string &v, int acked, bool begun) {
  const std::string id = scalar("SELECT VIEW_ID FROM SYS_VIEWS WHERE VIEW_NAME = '" + v + "'");
  int state = 0;
  if (id != "?") {
    const std::string cols = scalar("SELECT COUNT(*) FROM SYS_VIEW_COLUMNS WHERE VIEW_ID = " + id);
    state = cols == "2" ? 1 : cols == "3" ? 2 : -1;
    if (state < 0) return bad(v, "view with " + cols + " column rows");
    if (scalar("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_ID = " + id + " AND OBJ_TYPE = 9") != "1")
      bad(v, "no SYS_OBJECTS row");
    if (scalar("SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_ID2 = " + id) == "0") bad(v, "no dependency rows");
    const std::string n = scalar("SELECT COUNT(*) FROM " + v);
    if (n != (state == 1 ? "5" : "10")) bad(v, "the view answers " + n + " rows");
  }
  const bool ok = state == 0 ? acked == 0 || acked == 3 || (acked == 2 && begun) : state == acked || (begun && state == acked + 1);
  if (!ok) bad(v, "catalog state " + std::to_string(state) + " with step " + std::to_string(acked) + (begun ? " begun" : ""));
  if (scalar("SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_TYPE2 = 9 AND OBJ_ID2 NOT IN (SELECT OBJ_ID FROM SYS_OBJECTS)") != "0")
    bad(v, "dependency rows of a view that is gone");
}

// The comment of CT_<cycle>: NULL before COMMENT began, its text once
// acknowledged, one of the two while begun.
void check_comment(const std::string &t, int acked, bool begun) {
  const std::string table = "CT_" + t.substr(3);
  const std::string c = scalar("SELECT NVL(COMMENTS, 'NULL') FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "'");
  if (acked == 1 ? c != t : c != "NULL" && !(begun && c == t))
    bad(t, "comment of " + table + " is " + c + ", COMMENT " + (acked ? "acknowledged" : begun ? "begun" : "not begun"));
}

// Tablespace TS_<cycle>: it is open with both files exactly when its files
// exist (acknowledged: both; not begun: neither; begun: one or the other),
// and the name and paths of an absent one are free to be made again.
void check_space(const std::string &t, int acked, bool begun) {
  const std::string n = scalar("SELECT COUNT(*) FROM SYS_TABLESPACES WHERE SPACE_NAME = '" + t + "'");
  const std::string files = scalar("SELECT DATAFILE_NUM FROM SYS_TABLESPACES WHERE SPACE_NAME = '" + t + "'");
  int on_disk = 0;
  for (const char *f : {"_1.DBF", "_2.DBF"}) on_disk += ::access(("ZHOME/DATA/" + t + f).c_str(), F_OK) == 0;
  const bool there = n == "1";
  if (there ? files != "2" || on_disk != 2 : on_disk != 0)
    bad(t, "tablespace rows " + n + " with " + files + " files listed, " + std::to_string(on_disk) + " files on disk");
  if (acked == 1 ? !there : there && !begun)
    bad(t, std::string("tablespace ") + (there ? "there" : "absent") + ", CREATE " + (acked ? "acknowledged" : "not begun"));
}

// Checks the sequence CS_<cycle>: the state of the last acknowledged step,
// or with a step begun, of that step: absent (before step 1, after step
// 3), or whole (its SYS_SEQUENCES row and its SYS_OBJECTS row together)
// with STEP_VAL 1 after step 1 and 3 after step 2. Its next value is its
// CURR_VAL, at least 10 after step 1 and 100 after step 2 (every verify
// draws one value, so later verifies find it moved on).
void check_seq(const std::string &t, int acked, bool begun) {
  const std::string rows = scalar("SELECT COUNT(*) FROM SYS_SEQUENCES WHERE SEQ_NAME = '" + t + "'");
  const std::string objs = scalar("SELECT COUNT(*) FROM SYS_OBJECTS WHERE OBJ_NAME = '" + t + "' AND OBJ_TYPE = 8");
  std::string got = rows + "|" + objs;
  if (rows == "1") got += "|" + scalar("SELECT STEP_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME = '" + t + "'");
  const char *want[] = {"0|0", "1|1|1", "1|1|3", "0|0"};
  const int state = got == want[acked] ? acked : (begun && acked < 3 && got == want[acked + 1]) ? acked + 1 : -1;
  if (state < 0)
    return bad(t, "sequence rows|objects|step " + got + " after step " + std::to_string(acked) +
                      (begun ? " (next begun)" : ""));
  if (rows != "1") return;
  const std::string curr = scalar("SELECT CURR_VAL FROM SYS_SEQUENCES WHERE SEQ_NAME = '" + t + "'");
  const std::string next = scalar("SELECT " + t + ".NEXTVAL FROM DUAL");
  if (next != curr || std::atoll(curr.c_str()) < (state == 1 ? 10 : 100))
    bad(t, "NEXTVAL gives " + next + " with CURR_VAL " + curr + " in the state of step " + std::to_string(state));
}

// The check that the allocated stores are those the catalog reaches, over
// the whole database: every chain head of the database's objects is named
// by a catalog row (a table's, an index's, a partition's or a LOB
// column's), every member of a chain in use is reached from its head, and
// every local store in use (state 1 or 2: not on its way to the free
// list) that belongs to a chain is a copy its chain record still lists. The numbers below 200 are the fixed
// chains of the system tables (one master group here). Returns the number
// of problems.
int check_stores() {
  const int before = g_bad;
  std::set<std::string> named;
  for (const char *q : {"SELECT GSTO_NO FROM SYS_TABLES", "SELECT GSTO_NO FROM SYS_INDEXES",
                        "SELECT GSTO_NOS FROM SYS_PARTIS", "SELECT GSTO_NOS FROM SYS_IDX_PARTIS",
                        "SELECT LOB_GSTOS FROM SYS_LOBS"})
    for (const std::string &g : rows_of(q))
      if (g != "0" && g != "NULL") named.insert(g);
  for (const std::string &r : rows_of("SELECT GSTO_NO || '|' || OBJ_ID || '|' || LSN || '|' || STORE_NO1 FROM "
                                      "SYS_GSTORES WHERE DB_ID = 1 AND GSTO_NO = HEAD_NO AND GSTO_NO >= 200")) {
    std::vector<std::string> f;
    std::stringstream ss(r);
    for (std::string p; std::getline(ss, p, '|');) f.push_back(p);
    if (f.size() == 4 && !named.count(f[0]))
      bad("stores", "chain " + f[0] + " of object " + f[1] + " (" +
                        scalar("SELECT NVL(MAX(TABLE_NAME), 'no table') FROM SYS_TABLES WHERE TABLE_ID = " + f[1]) +
                        "; lsn " + f[2] + ", store " + f[3] + " with " +
                        scalar("SELECT ROW_NUM FROM SYS_STORES WHERE STORE_NO = " + f[3]) +
                        " rows) is reached by no catalog row");
  }
  // Every member in use is reached from its chain's head: one that is not
  // would outlive the drop of its object.
  std::map<long, std::pair<long, long>> recs;  // number: head, next
  for (const std::string &r : rows_of("SELECT GSTO_NO || '|' || HEAD_NO || '|' || NEXT_NO FROM SYS_GSTORES")) {
    long no = 0, head = 0, next = 0;
    if (std::sscanf(r.c_str(), "%ld|%ld|%ld", &no, &head, &next) == 3) recs[no] = {head, next};
  }
  std::set<long> reached;
  for (const auto &[no, hn] : recs) {
    if (hn.first != no) continue;
    for (long m = hn.second; m != 0 && recs.count(m) && reached.insert(m).second;) m = recs[m].second;
  }
  for (const auto &[no, hn] : recs)
    if (hn.first != no && !reached.count(no))
      bad("stores", "member " + std::to_string(no) + " of chain " + std::to_string(hn.first) + " (" +
                        scalar("SELECT OBJ_ID || '|' || NEXT_NO || '|' || LSN FROM SYS_GSTORES WHERE GSTO_NO = " +
                               std::to_string(no)) +
                        ": object|next|lsn) is reached by no chain");
  for (const std::string &r :
       rows_of("SELECT S.STORE_NO || '|' || S.GSTO_NO FROM SYS_STORES S WHERE S.STORE_STA IN (1, 2) AND S.GSTO_NO > 0 AND "
               "NOT S.DELAY_DROP AND NOT EXISTS (SELECT 1 FROM SYS_GSTORES G WHERE G.GSTO_NO = S.GSTO_NO AND "
               "S.STORE_NO IN (G.STORE_NO1, G.STORE_NO2, G.STORE_NO3))"))
    bad("stores", "local store|chain " + r + " (state|rows|lsn " +
                      scalar("SELECT STORE_STA || '|' || ROW_NUM || '|' || LSN FROM SYS_STORES WHERE STORE_NO = " +
                             r.substr(0, r.find('|'))) +
                      ") is listed by no chain record (the chain's head|copy|lsn " +
                      scalar("SELECT NVL(MAX(HEAD_NO || '|' || STORE_NO1 || '|' || LSN), 'none') FROM SYS_GSTORES WHERE "
                             "GSTO_NO = " + r.substr(r.find('|') + 1)) +
                      ")");
  return g_bad - before;
}

// Checks the churn table CW_<cycle> (see run_churn): the definition of the
// acknowledged step or, with the next one begun, of that one; every row
// made with the table and every row the writer acknowledged, by a scan,
// by the primary key and through the index on V while it exists; CX 7 in
// every row while it exists; the scratch table whole (its rows after a
// refill, or none after TRUNCATE).
void check_churn(const std::string &t, int acked, bool begun, const std::set<long> &written, bool refilled) {
  const std::string tid = scalar("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (tid == "?") return bad(t, "no SYS_TABLES row");
  const bool cx = scalar("SELECT COUNT(*) FROM SYS_COLUMNS WHERE TABLE_ID = " + tid + " AND COL_NAME = 'CX'") == "1";
  const std::string vi = scalar("SELECT COUNT(*) || '|' || NVL(MAX(VALID), -1) FROM SYS_INDEXES WHERE TABLE_ID = " +
                                tid + " AND INDEX_NAME = '" + t + "_V'");
  const bool v_index = vi != "0|-1";
  const int next = acked % (kChurnStepNum - 1) + 1;
  auto is = [&](int s) { return cx == churn_has_cx(s) && v_index == churn_has_v_index(s); };
  if (!is(acked) && !(begun && is(next)))
    return bad(t, std::string("CX ") + (cx ? "there" : "absent") + ", index on V " + vi + ", step " +
                      std::to_string(acked) + " acknowledged" + (begun ? ", the next begun" : ""));
  std::set<long> ids;
  for (const std::string &r : rows_of("SELECT ID FROM " + t)) ids.insert(std::atol(r.c_str()));
  for (long i = 0; i < kChurnRows; i++)
    if (!ids.count(i)) return bad(t, "row " + std::to_string(i) + " as made is gone");
  int lost = 0;
  for (long id : written)
    if (!ids.count(id) && lost++ < 5) bad(t, "acknowledged row " + std::to_string(id) + " is gone");
  const std::string n = std::to_string(ids.size());
  if (scalar("SELECT COUNT(*) FROM " + t + " WHERE ID >= 0") != n) bad(t, "the primary key finds another count");
  for (long id : {0L, static_cast<long>(kChurnRows - 1), written.empty() ? 1L : *written.rbegin()})
    if (scalar("SELECT V FROM " + t + " WHERE ID = " + std::to_string(id)) != std::to_string(id % 97))
      bad(t, "row " + std::to_string(id) + " by its primary key");
  if (cx && scalar("SELECT COUNT(*) FROM " + t + " WHERE CX = 7") != n) bad(t, "CX is not 7 in every row");
  if (vi == "1|1") {
    const std::string by_v = scalar("SELECT /*+ INDEX(" + t + " " + t + "_V) */ COUNT(*) FROM " + t + " WHERE V >= 0");
    if (by_v != n) bad(t, "the index on V finds " + by_v + " of " + n + " rows");
  }
  const std::string scratch = "CWT_" + t.substr(3);
  const std::string sn = scalar("SELECT COUNT(*) FROM " + scratch);
  if (sn != std::to_string(kScratchRows) && (refilled || sn != "0"))
    bad(scratch, sn + " rows" + (refilled ? " after its refill" : ""));
}

// The rows of SPLIT table t found by a query: "count|sum of ID" of the
// rows j < n, as check_split asks for them.
std::string split_expect(long n) {
  long long sum = 0;
  for (long j = 0; j < n; j++) sum += split_id(j);
  return std::to_string(n) + "|" + (n ? std::to_string(sum) : std::string("NULL"));
}

// Checks the SPLIT table t of the given kind, of which rows acked were
// acknowledged (the statement killed inside its split had not committed,
// so exactly those are there): by a scan, through the index (a hint for
// the B-tree and bitmap kinds; the table itself for the index-organised
// one; the words for the full-text one), and one row in about 500 by its
// key. Then 2,000 more rows go in (their lets split again without the
// kill) and are found the same way; then the table is dropped, and no
// gstore of its object must stay.
void check_split(const std::string &t, int kind, long acked) {
  const std::string tid = scalar("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (tid == "?") return bad(t, "no SYS_TABLES row");
  const std::string hint = kind == 0 || kind == 2 ? "/*+ INDEX(" + t + " " + t + "_K) */ " : "";
  auto check_rows = [&](long n, const char *when) {
    const std::string want = split_expect(n), w = std::string(" ") + when;
    const std::string scan = scalar("SELECT COUNT(*) || '|' || SUM(ID) FROM " + t);
    if (scan != want) bad(t, "a scan finds count|sum " + scan + " of " + want + w);
    if (kind == kFulltext) {
      const std::string all = scalar("SELECT COUNT(*) || '|' || SUM(ID) FROM " + t + " WHERE CONTAINS(K, 'common')");
      if (all != want) bad(t, "the word of every row finds count|sum " + all + " of " + want + w);
    } else {
      const std::string by = scalar("SELECT " + hint + "COUNT(*) || '|' || SUM(ID) FROM " + t + " WHERE " +
                                    (kind == 1 ? std::string("ID >= 0") : std::string("K >= 'k'")));
      if (by != want) bad(t, "the index finds count|sum " + by + " of " + want + w);
    }
    std::vector<long> sample;
    for (long j = 0; j < n; j += 499) sample.push_back(j);
    if (n > 0) sample.push_back(n - 1);
    for (long j : sample) {
      const long id = split_id(j);
      const std::string cond = kind == kFulltext ? "CONTAINS(K, 'z" + split_code(id) + "z')"
                               : kind == 1       ? "ID = " + std::to_string(id)
                                                 : "K = '" + split_key(kind, id) + "'";
      const std::string got = scalar("SELECT " + hint + "ID FROM " + t + " WHERE " + cond);
      if (got != std::to_string(id)) bad(t, "row " + std::to_string(id) + " by its key finds " + got + w);
    }
  };
  check_rows(acked, "after the restart");
  const long more = acked + 2000;
  for (long j = acked; j < more; j += kSplitBatch) {
    const std::string e = exec(split_insert(kind, t, j, j + kSplitBatch));
    if (!e.empty()) return bad(t, "rows after the restart: " + e);
  }
  check_rows(more, "with rows added after the restart");
  const std::string e = exec("DROP TABLE " + t);
  if (!e.empty()) return bad(t, "DROP TABLE: " + e);
  const std::string left = scalar("SELECT COUNT(*) FROM SYS_GSTORES WHERE DB_ID = 1 AND OBJ_ID = " + tid);
  if (left != "0") bad(t, left + " gstores of the dropped table are left");
}

int verify(const char *acks) {
  std::ifstream in(acks);
  std::map<std::string, int> acked;
  std::map<std::string, bool> begun;
  std::vector<std::string> order;
  std::map<std::string, std::set<long>> written;
  std::map<std::string, bool> refilled;
  std::map<std::string, int> split_kind;
  for (std::string l; std::getline(in, l);) {
    std::istringstream ss(l);
    std::string what, t;
    long step = 0;
    ss >> what >> t >> step;
    if (what == "SPLIT") split_kind[t] = static_cast<int>(step);
    if (what == "TABLE" || what == "DOMAIN" || what == "VIEWS" || what == "CHURN" || what == "SPLIT") {
      acked[t] = 0;
      begun[t] = false;
      refilled[t] = true;
      order.push_back(t);
    } else if (what == "BEGIN" && acked.count(t)) {
      begun[t] = true;
      if (step == kChurnStepNum - 1) refilled[t] = false;
    } else if (what == "ACK" && acked.count(t)) {
      acked[t] = static_cast<int>(step);
      begun[t] = false;
    } else if (what == "W") {
      written[t].insert(step);
    } else if (what == "REFILL") {
      refilled[t] = true;
    }
  }
  for (const std::string &t : order) {
    if (split_kind.count(t))
      check_split(t, split_kind[t], written[t].empty() ? 0 : *written[t].rbegin());
    else if (t.rfind("CW_", 0) == 0)
      check_churn(t, acked[t], begun[t], written[t], refilled[t]);
    else if (t.rfind("CP_", 0) == 0)
      check_parti(t, acked[t], begun[t]);
    else if (t.rfind("DM_", 0) == 0)
      check_domain(t, acked[t], begun[t]);
    else if (t.rfind("CV_", 0) == 0)
      check_view(t, acked[t], begun[t]);
    else if (t.rfind("CM_", 0) == 0)
      check_comment(t, acked[t], begun[t]);
    else if (t.rfind("TS_", 0) == 0)
      check_space(t, acked[t], begun[t]);
    else if (t.rfind("CS_", 0) == 0)
      check_seq(t, acked[t], begun[t]);
    else
      check_table(t, acked[t], begun[t]);
  }
  check_stores();
  std::printf("verify: %zu tables, %d problems\n", order.size(), g_bad);
  return g_bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    die("usage: crashtest_ddl_work run <cycle> | views <cycle> | churn <cycle> | split <cycle> | verify <ack file> "
        "[server options]");
  std::string mode = argv[1];
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = 3; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  if (!ct_boot_options(ac, args.data())) die("bad server option");
  const char *kill_at =
      mode == "run" || mode == "views" || mode == "churn" || mode == "split" ? std::getenv("CRASHTEST_KILL_AT") : nullptr;
  if (kill_at && std::sscanf(kill_at, "%d:%ld", &g_kill_kind, &g_kill_at) == 2 && g_kill_kind > 0 &&
      g_kill_kind < CP_NUM && g_kill_at > 0)
    crash_point_hook = kill_point_hook;
  std::thread boot([] { boot_with_foreground_mode(); });
  boot.detach();
  wait_served();
  connect_self();
  if (mode == "verify") {
    int rc = verify(argv[2]);
    std::fflush(stdout);
    _exit(rc);
  }
  if (mode == "views") run_views(std::atol(argv[2]));
  if (mode == "churn") run_churn(std::atol(argv[2]));
  if (mode == "split") run_split(std::atol(argv[2]));
  if (mode != "run") die("unknown mode " + mode);
  run(std::atol(argv[2]));
  return 0;
}
