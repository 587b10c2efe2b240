// The ALTER TABLE crash workload. It boots the server library with its real
// boot steps (recovery included) in a thread of its own and talks to it as
// a client over the loopback, as any session would:
//   run <cycle>: makes table CT_<cycle> with a primary key and an index,
//     fills it with 50,000 rows ("TABLE CT_<cycle>" once committed), then
//     runs the column changes of kSteps in order, printing "BEGIN <table>
//     <step>" before and "ACK <table> <step>" after each one that returned;
//     then it makes the partitioned table CP_<cycle> (see run_parti) and
//     drops one of its partitions; then it waits to be killed.
//   views <cycle>: makes table CVT_<cycle> of 10 rows, then creates,
//     replaces and drops view CV_<cycle> ("VIEWS CV_<cycle>" first, then
//     BEGIN and ACK lines as above; see run_views).
//   verify <ack file>: after recovery, checks every table the lines name
//     (see check_table) and every view (see check_view).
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
#include "crash_boot.h"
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

void connect_self() {
  ZcLogin l;
  l.port = listen_port;
  l.user = "SYSDBA";
  const char *pw = std::getenv("ZEPT_INIT_PASSWORD");
  l.password = pw != nullptr ? pw : "";
  l.timeout_s = 600;
  for (int i = 0; i < 300; i++) {
    g_conn = ZcConn{};
    if (zc_connect(&g_conn, l)) return;
    usleep(100000);
  }
  die("cannot connect: " + g_conn.last_error);
}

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
// global index on ID, filled with kRows rows ("TABLE CP_<cycle>"); then
// step 1, DROP PARTITION P1, between "BEGIN CP_<cycle> 1" and its "ACK".
void run_parti(long cycle) {
  const std::string t = "CP_" + std::to_string(cycle);
  must("CREATE TABLE " + t + " (ID INT, K INT, S VARCHAR(20)) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS THAN (" +
       std::to_string(kRows / 2) + "), P2 VALUES LESS THAN (" + std::to_string(kRows) + "))");
  must("CREATE INDEX " + t + "_L ON " + t + " (K) LOCAL");
  must("CREATE INDEX " + t + "_G ON " + t + " (ID) GLOBAL");
  fill(t);
  line("TABLE " + t);
  line("BEGIN " + t + " 1");
  std::string e = exec("ALTER TABLE " + t + " DROP PARTITION P1");
  if (!e.empty()) {
    line("FAILED " + t + " 1 " + e);
    _exit(3);
  }
  line("ACK " + t + " 1");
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

// Checks the partitioned table CP_<cycle>: with DROP PARTITION P1 not
// acknowledged and not begun, both partitions and all rows; begun, either
// that or its outcome; acknowledged, its outcome: P2 and its rows alone,
// the local index on K with one partition and the global index on ID
// VALID 0. In every case each store the catalog names exists, no store
// under the table's key is named by no catalog row, and every row left is
// found by a scan, through the local index, and through the global index
// while it is valid.
void check_parti(const std::string &t, int acked, bool begun) {
  const std::string tid = scalar("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'");
  if (tid == "?") return bad(t, "no SYS_TABLES row");
  const std::string partis = join(rows_of("SELECT PARTI_NAME FROM SYS_PARTIS WHERE TABLE_ID = " + tid +
                                          " ORDER BY PARTI_NO"));
  const std::string parti_num = scalar("SELECT PARTI_NUM FROM SYS_TABLES WHERE TABLE_ID = " + tid);
  const bool dropped = partis == "P2";
  if (!(dropped ? acked == 1 || begun : acked == 0) || (partis != "P1,P2" && !dropped))
    return bad(t, "partitions " + partis + ", DROP PARTITION " + (acked ? "acknowledged" : begun ? "begun" : "not begun"));
  if (parti_num != (dropped ? "1" : "2")) bad(t, "PARTI_NUM " + parti_num + " with partitions " + partis);
  const std::string ltid = "(SELECT INDEX_ID FROM SYS_INDEXES WHERE INDEX_NAME = '" + t + "_L')";
  const std::string lparts = scalar("SELECT COUNT(*) || '|' || MAX(PARTI_NO) FROM SYS_IDX_PARTIS WHERE INDEX_ID = " + ltid);
  if (lparts != (dropped ? "1|0" : "2|1")) bad(t, "local index partitions count|max(no) " + lparts);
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

int verify(const char *acks) {
  std::ifstream in(acks);
  std::map<std::string, int> acked;
  std::map<std::string, bool> begun;
  std::vector<std::string> order;
  for (std::string l; std::getline(in, l);) {
    std::istringstream ss(l);
    std::string what, t;
    int step = 0;
    ss >> what >> t >> step;
    if (what == "TABLE" || what == "VIEWS") {
      acked[t] = 0;
      begun[t] = false;
      order.push_back(t);
    } else if (what == "BEGIN" && acked.count(t)) {
      begun[t] = true;
    } else if (what == "ACK" && acked.count(t)) {
      acked[t] = step;
      begun[t] = false;
    }
  }
  for (const std::string &t : order) {
    if (t.rfind("CP_", 0) == 0)
      check_parti(t, acked[t], begun[t]);
    else if (t.rfind("CV_", 0) == 0)
      check_view(t, acked[t], begun[t]);
    else
      check_table(t, acked[t], begun[t]);
  }
  std::printf("verify: %zu tables, %d problems\n", order.size(), g_bad);
  return g_bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) die("usage: crashtest_ddl_work run <cycle> | views <cycle> | verify <ack file> [server options]");
  std::string mode = argv[1];
  std::vector<char *> args;
  args.push_back(argv[0]);
  for (int i = 3; i < argc; i++) args.push_back(argv[i]);
  int ac = static_cast<int>(args.size());
  if (!ct_boot_options(ac, args.data())) die("bad server option");
  const char *kill_at = mode == "run" || mode == "views" ? std::getenv("CRASHTEST_KILL_AT") : nullptr;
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
  if (mode != "run") die("unknown mode " + mode);
  run(std::atol(argv[2]));
  return 0;
}
