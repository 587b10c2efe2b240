// CREATE INDEX ... ONLINE while another session writes (run by zsql_e2e;
// the directory's e2e_params sets idx_build_hold, so the build waits
// before it reads the table while <home>/IDX_BUILD.HOLD exists, and
// use_index_order, so that an ORDER BY may read an index).
//
// 1. While the build waits, con1 inserts 100 rows, changes the key of 10
//    rows and deletes 5, and commits: the log table holds one row per
//    insert and delete and two per update (0 with the old key, then 1 with
//    the new one); rows of operation 2 added to the log change nothing; an
//    ORDER BY of the index's keys does not read the index not built yet.
//    con2 then inserts a row and
//    keeps its transaction open past the end of the hold: the build may not
//    finish before con2 commits, and con2's row is in the index. Each
//    change is made to a copy table without index too; afterwards the index
//    answers every key as a full scan of the copy does, and no log table
//    is left.
// 2. A unique ONLINE build while con1 inserts a key the table already
//    holds: the build fails with error 12 (E13001), and neither the index
//    nor its log table stays.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

std::string log_table_count(ZcConn *c) {
  return scalar(c, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ONLINELOG%'");
}

// Waits until the build has created its log table.
bool wait_log_table(ZcConn *c) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(60000));
  while (std::chrono::steady_clock::now() < end) {
    if (log_table_count(c) == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("the online build made no log table");
  return false;
}

// The ids of the rows with key k as one text, read with the given hint.
std::string ids_of(ZcConn *c, const std::string &hint, const std::string &table, int k) {
  ZcReply r;
  const std::string sql = "SELECT " + hint + " id FROM " + table + " WHERE k = " + std::to_string(k) + " ORDER BY id";
  if (!ok(c, sql, &r) || r.sets.empty()) return "?";
  std::string s;
  for (const auto &row : r.sets.back().rows) s += zc_value_text(r.sets.back().cols[0].type_id, row[0]) + ",";
  return s;
}

// The rows of a query, values joined by " " and rows ended by ";".
std::string rows_text(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!ok(c, sql, &r) || r.sets.empty()) return "?";
  std::string s;
  for (const auto &row : r.sets.back().rows) {
    for (size_t i = 0; i < row.size(); i++)
      s += (i > 0 ? " " : "") + zc_value_text(r.sets.back().cols[i].type_id, row[i]);
    s += ";";
  }
  return s;
}

// Runs one DDL statement on its own session in the background.
struct Ddl {
  std::thread th;
  std::atomic<bool> done{false};
  ZcReply reply;
  bool sent = false;
  void start(const Args &a, const std::string &sql) {
    th = std::thread([this, &a, sql] {
      ZcConn c;
      if (open_session(&c, a)) {
        sent = zc_query(&c, sql, &reply);
        zc_close(&c);
      }
      done = true;
    });
  }
  void join() {
    if (th.joinable()) th.join();
  }
};

void hold(const std::string &file, bool on) {
  if (on)
    std::ofstream(file) << "hold\n";
  else
    unlink(file.c_str());
}

void writes_during_build(const Args &a, const std::string &hold_file) {
  ZcConn c0, c1, c2;
  if (!open_session(&c0, a) || !open_session(&c1, a) || !open_session(&c2, a)) return;
  std::string rows;
  for (int i = 1; i <= 1000; i++)
    rows += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 97) + ", 'row-value-" +
            std::to_string(i) + "')";
  for (const char *t : {"ow_t", "ow_c"}) {
    expect_ok(&c0, std::string("CREATE TABLE ") + t + " (id INT, k INT, v VARCHAR(40))");
    expect_ok(&c0, std::string("INSERT INTO ") + t + " VALUES " + rows);
  }

  hold(hold_file, true);
  Ddl ddl;
  ddl.start(a, "CREATE INDEX ow_k ON ow_t (k, v) ONLINE");
  if (!wait_log_table(&c0)) {
    hold(hold_file, false);
    ddl.join();
    return;
  }
  std::string more;
  for (int i = 1001; i <= 1100; i++)
    more += (i > 1001 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 97) + ", 'new-row-value-" +
            std::to_string(i) + "')";
  expect_ok(&c1, "BEGIN");
  for (const char *t : {"ow_t", "ow_c"}) {
    const std::string tab = t;
    expect_ok(&c1, "INSERT INTO " + tab + " VALUES " + more);
    expect_ok(&c1, "UPDATE " + tab + " SET k = k + 200 WHERE id IN (3, 50, 97, 194, 400, 555, 777, 901, 1002, 1099)");
    expect_ok(&c1, "DELETE FROM " + tab + " WHERE id IN (1, 98, 600, 1001, 1050)");
  }
  expect_ok(&c1, "COMMIT");
  // Still holding: the changes went to the log, not to the index.
  expect(!ddl.done, "the build ended while held");
  const std::string log = scalar(&c0, "SELECT TABLE_NAME FROM SYS_TABLES WHERE TABLE_NAME LIKE 'ONLINELOG%'");
  expect(scalar(&c0, "SELECT COUNT(*) FROM " + log) == "125", "the log holds 100 + 2 x 10 + 5 rows");
  expect(scalar(&c0, "SELECT COUNT(*) FROM " + log + " WHERE OP = 0") == "15", "15 deletions logged");
  // The log's columns: the four fixed ones, then the key columns as the
  // table defines them.
  auto cols_of = [&](const std::string &table, const std::string &which) {
    return rows_text(&c0, "SELECT COL_NAME, TYPE_NAME, SCALE, \"VARYING\" FROM SYS_COLUMNS WHERE TABLE_ID = (SELECT "
                          "TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + table + "') AND " + which +
                          " ORDER BY COL_NO");
  };
  const std::string log_cols = cols_of(log, "COL_NO >= 0");
  const std::string want = "NODEID INTEGER -1 false;INDEX_ID INTEGER -1 false;OP TINYINT -1 false;ROWPOS BIGINT -1 "
                           "false;" + cols_of("OW_T", "COL_NAME IN ('K', 'V')");
  expect(log_cols == want, "the log's columns: " + log_cols + ", not " + want);
  // An update is logged as the deletion of the old key, then the insertion
  // of the new one, at the row's position.
  expect(rows_text(&c0, "SELECT OP, K FROM " + log + " WHERE ROWPOS = (SELECT ROWPOS FROM " + log +
                            " WHERE K = 250)") == "0 50;1 250;",
         "the update of row 50 in the log");
  // A row of another operation changes nothing: made here from a logged
  // insert, it would take that row's entry out if it counted as a deletion.
  expect_ok(&c0, "INSERT INTO " + log + " SELECT NODEID, INDEX_ID, 2, ROWPOS, K, V FROM " + log +
                     " WHERE OP = 1 AND K < 20");

  // Readers meanwhile never take the index that is not built yet, not even
  // for its order.
  const std::string by_key = "SELECT /*+ INDEX(%s ow_k) */ id FROM %s ORDER BY k, v";
  auto ordered = [&](const char *t) {
    std::string q = by_key;
    for (size_t at; (at = q.find("%s")) != std::string::npos;) q.replace(at, 2, t);
    return rows_text(&c0, q);
  };
  expect(ordered("ow_t") == ordered("ow_c"), "ORDER BY the index's keys during the build differs from the copy");

  expect_ok(&c2, "BEGIN");
  expect_ok(&c2, "INSERT INTO ow_t VALUES (2000, 5, 'late-row-value')");
  hold(hold_file, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(test_ms(1500)));
  expect(!ddl.done, "the build ended while a transaction that logged was open");
  expect_ok(&c2, "INSERT INTO ow_c VALUES (2000, 5, 'late-row-value')");
  expect_ok(&c2, "COMMIT");
  ddl.join();
  expect(ddl.sent && !ddl.reply.failed, "CREATE INDEX ONLINE failed: " + ddl.reply.error);

  expect(log_table_count(&c0) == "0", "a log table is left");
  expect(scalar(&c0, "SELECT VALID FROM SYS_INDEXES WHERE INDEX_NAME = 'OW_K'") == "1", "the index is not valid");
  const std::string hint = "/*+ INDEX(ow_t ow_k) */";
  const std::string plan = plan_of(&c0, "SELECT " + hint + " id FROM ow_t WHERE k = 5");
  expect(plan.find("IdxScan") != std::string::npos, "the hinted query reads no index: " + plan);
  int differ = 0;
  for (int k = 0; k < 97 + 200; k++) {
    if (k >= 97 && k < 200) continue;
    const std::string got = ids_of(&c0, hint, "ow_t", k), want = ids_of(&c0, "", "ow_c", k);
    if (got != want && differ++ < 5) fail("key " + std::to_string(k) + ": index gives " + got + " scan " + want);
  }
  expect(scalar(&c0, "SELECT " + hint + " COUNT(*) FROM ow_t WHERE k >= 0") == "1096", "the index counts 1096 rows");
  expect_ok(&c0, "DROP TABLE ow_t");
  expect_ok(&c0, "DROP TABLE ow_c");
  zc_close(&c0);
  zc_close(&c1);
  zc_close(&c2);
}

void unique_conflict(const Args &a, const std::string &hold_file) {
  ZcConn c0, c1;
  if (!open_session(&c0, a) || !open_session(&c1, a)) return;
  std::string rows;
  for (int i = 1; i <= 200; i++) rows += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
  expect_ok(&c0, "CREATE TABLE ou_t (id INT, u INT)");
  expect_ok(&c0, "INSERT INTO ou_t VALUES " + rows);
  hold(hold_file, true);
  Ddl ddl;
  ddl.start(a, "CREATE UNIQUE INDEX ou_u ON ou_t (u) ONLINE");
  if (wait_log_table(&c0)) expect_ok(&c1, "INSERT INTO ou_t VALUES (201, 50)");
  hold(hold_file, false);
  ddl.join();
  expect(ddl.sent && ddl.reply.failed && ddl.reply.error.find("E13001") != std::string::npos,
         "a unique online build over an inserted duplicate: expected E13001, got " +
             (ddl.reply.failed ? ddl.reply.error : std::string("success")));
  expect(scalar(&c0, "SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'OU_U'") == "0", "the failed index stays");
  expect(log_table_count(&c0) == "0", "a log table is left after the failed build");
  expect_ok(&c1, "INSERT INTO ou_t VALUES (202, 50)");
  expect(scalar(&c0, "SELECT COUNT(*) FROM ou_t WHERE u = 50") == "3", "the table takes rows after the failure");
  expect_ok(&c0, "DROP TABLE ou_t");
  zc_close(&c0);
  zc_close(&c1);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "online_writes", &a)) return 2;
  const std::string hold_file = a.home + "/IDX_BUILD.HOLD";
  writes_during_build(a, hold_file);
  unique_conflict(a, hold_file);
  hold(hold_file, false);
  return failures() == 0 ? 0 : 1;
}
