// End-to-end checks of the replies of INSERT through the test client
// library: run by zsql_e2e (arguments and the restart of a stopped server
// there).
//
// 1. One inserted row sends one 'I': the 24-character Base64 text of the
//    16 ROWID bytes, then with protocols 302 and 303 the key column -1
//    (no identity key column); with 301 the text only. Three VALUES rows
//    send three, with three different ROWIDs. No count message.
// 2. A batch of 5 parameter rows whose third breaks the primary key sends
//    'U' 2 and 'I' for rows 1 and 2, then the error. Rows 1 and 2 stay
//    (committed under auto-commit; kept in an open transaction, which a
//    ROLLBACK still takes back), the failed row and those after it are not
//    there. A key the batch itself inserted is seen by its later rows. A
//    failed statement that is not a batch still leaves nothing.
// 3. A key held by another session's uncommitted insert: INSERT ... NOWAIT
//    gets 874 at once, INSERT ... WAIT 300 gets 874 once its 300 ms have
//    passed (not sooner, and long before a minute); once the holder rolls
//    back, INSERT ... WAIT 300 stores the row.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

bool is_b64_rowid(const std::string &t) {
  if (t.size() != 24 || t.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; i++) {
    const char ch = t[i];
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/')) return false;
  }
  return true;
}

void generated_keys(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  ZcReply r;
  if (!run(&c, "CREATE TABLE ir_k (a INT, b VARCHAR(5))", &r)) return;
  expect(!r.failed, "CREATE TABLE ir_k: " + r.error);
  for (int version : {301, 302, 303}) {
    ZcConn v;
    if (!connect_as(&v, a, version)) continue;
    const std::string tag = " (protocol " + std::to_string(version) + ")";
    if (!run(&v, "INSERT INTO ir_k VALUES (1, 'x')", &r)) continue;
    expect(!r.failed, "single INSERT failed" + tag + ": " + r.error);
    expect(r.keys.size() == 1 && is_b64_rowid(r.keys[0]), "one 'I' with a 24-character ROWID text" + tag);
    expect(r.counts.empty(), "a single INSERT sends no count" + tag);
    if (version > 301)
      expect(r.key_cols.size() == 1 && r.key_cols[0] == -1, "key column -1 after the text" + tag);
    else
      expect(r.key_cols.empty(), "protocol 301 sends the text only");
    if (!run(&v, "INSERT INTO ir_k VALUES (2, 'a'), (3, 'b'), (4, NULL)", &r)) continue;
    expect(!r.failed && r.keys.size() == 3, "three rows send three 'I'" + tag);
    expect(std::set<std::string>(r.keys.begin(), r.keys.end()).size() == r.keys.size(), "distinct ROWIDs" + tag);
    zc_close(&v);
  }
  zc_close(&c);
}

// SELECT COUNT(*) FROM table as a number; -1 (with a failure noted) when
// the query fails.
long count_rows(ZcConn *c, const std::string &table) {
  ZcReply r;
  if (!run(c, "SELECT COUNT(*) FROM " + table, &r)) return -1;
  if (r.failed || r.sets.size() != 1 || r.sets[0].rows.size() != 1) {
    fail("COUNT(*) of " + table + ": " + r.error);
    return -1;
  }
  const ZcCol &col = r.sets[0].cols[0];
  return std::atol(zc_value_text(col.type_id, r.sets[0].rows[0][0]).c_str());
}

// Whether table has a row with that id.
bool has_id(ZcConn *c, const std::string &table, int id) {
  ZcReply r;
  if (!run(c, "SELECT id FROM " + table + " WHERE id + 0 = " + std::to_string(id), &r)) return false;
  return !r.failed && r.sets.size() == 1 && r.sets[0].rows.size() == 1;
}

std::vector<std::vector<ZcParam>> param_rows(const std::vector<int> &ids) {
  std::vector<std::vector<ZcParam>> rows;
  for (int id : ids) rows.push_back({zc_int_param(id), zc_text_param("r" + std::to_string(id))});
  return rows;
}

// Sends the batch; false when the connection failed.
bool batch(ZcConn *c, const std::string &table, const std::vector<int> &ids, ZcReply *r) {
  *r = ZcReply{};
  if (zc_query_params(c, "INSERT INTO " + table + " VALUES (?, ?)", param_rows(ids), r)) return true;
  fail("batch request into " + table + ": " + c->last_error);
  return false;
}

void batch_rows(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  ZcReply r;
  if (!run(&c, "CREATE TABLE ir_b (id INT PRIMARY KEY, s VARCHAR(8))", &r)) return;
  expect(!r.failed, "CREATE TABLE ir_b: " + r.error);
  if (!run(&c, "INSERT INTO ir_b VALUES (30, 'old')", &r)) return;
  if (!batch(&c, "ir_b", {10, 20, 30, 40, 50}, &r)) return;
  expect(r.failed && r.error.find("违反唯一性约束") != std::string::npos, "the third row breaks the key: " + r.error);
  expect(r.counts.size() == 1 && r.counts[0] == 2, "'U' with 2 before the error");
  expect(r.keys.size() == 2, "'I' for the two rows inserted before");
  // Rows 1 and 2 stay (committed), rows 4 and 5 never ran.
  expect(count_rows(&c, "ir_b") == 3, "the row before the batch and batch rows 1 and 2 are there");
  for (int id : {10, 20, 30}) expect(has_id(&c, "ir_b", id), "row " + std::to_string(id) + " stays");
  for (int id : {40, 50}) expect(!has_id(&c, "ir_b", id), "row " + std::to_string(id) + " after the failure");
  // Committed: another session sees them.
  ZcConn other;
  if (connect_as(&other, a, 303)) {
    expect(count_rows(&other, "ir_b") == 3, "another session sees the committed rows 1 and 2");
    zc_close(&other);
  }
  // The key check of a later batch row sees an earlier row of the batch.
  if (!batch(&c, "ir_b", {41, 42, 41, 43}, &r)) return;
  expect(r.failed && r.counts.size() == 1 && r.counts[0] == 2, "a key repeated inside the batch fails at row 3");
  expect(count_rows(&c, "ir_b") == 5, "rows 41 and 42 stay");
  // A failing first row leaves nothing.
  if (!batch(&c, "ir_b", {10, 44}, &r)) return;
  expect(r.failed && r.counts.size() == 1 && r.counts[0] == 0, "'U' 0 when the first row fails");
  expect(count_rows(&c, "ir_b") == 5 && !has_id(&c, "ir_b", 44), "nothing of a batch failing at its first row");

  // In an open transaction the rows before stay in it: COMMIT keeps them,
  // ROLLBACK takes them back with the rest of the transaction.
  if (!run(&c, "BEGIN", &r)) return;
  if (!run(&c, "INSERT INTO ir_b VALUES (60, 'tx')", &r)) return;
  if (!batch(&c, "ir_b", {61, 62, 30, 63}, &r)) return;
  expect(r.failed && r.counts.size() == 1 && r.counts[0] == 2, "'U' 2 inside a transaction");
  expect(count_rows(&c, "ir_b") == 8, "the transaction holds its own row and batch rows 1 and 2");
  if (!run(&c, "ROLLBACK", &r)) return;
  expect(count_rows(&c, "ir_b") == 5, "ROLLBACK takes back the transaction with the kept batch rows");
  if (!run(&c, "BEGIN", &r)) return;
  if (!batch(&c, "ir_b", {61, 62, 30}, &r)) return;
  if (!run(&c, "COMMIT", &r)) return;
  expect(!r.failed, "COMMIT after a failed batch: " + r.error);
  expect(count_rows(&c, "ir_b") == 7 && has_id(&c, "ir_b", 62), "COMMIT keeps batch rows 1 and 2");

  // A statement that is not a batch is undone as a whole.
  if (!run(&c, "INSERT INTO ir_b VALUES (70, 'a'), (71, 'b'), (30, 'c'), (72, 'd')", &r)) return;
  expect(r.failed, "a multi-row INSERT breaking the key fails");
  expect(count_rows(&c, "ir_b") == 7 && !has_id(&c, "ir_b", 70), "a failed multi-row INSERT leaves nothing");

  // A batch that succeeds: one 'I' per row, no count message.
  std::vector<std::vector<ZcParam>> rows = {{zc_int_param(80), zc_text_param("a")}, {zc_int_param(81), zc_text_param("b")}};
  // (a NULL parameter is a NULL value)
  rows.push_back({zc_int_param(82), ZcParam{30, "", true}});
  r = ZcReply{};
  if (!zc_query_params(&c, "INSERT INTO ir_b VALUES (?, ?)", rows, &r)) {
    fail("second batch: " + c.last_error);
    return;
  }
  expect(!r.failed && r.keys.size() == 3 && r.counts.empty(), "a batch of three rows: three 'I' " + r.error);
  expect(count_rows(&c, "ir_b") == 10, "a whole batch is stored");
  // One parameter row runs as a single statement.
  rows = {{zc_int_param(90), zc_text_param("c")}};
  if (!zc_query_params(&c, "INSERT INTO ir_b VALUES (?, ?)", rows, &r)) return fail("one row: " + c.last_error);
  expect(!r.failed && r.keys.size() == 1, "one parameter row: " + r.error);
  zc_close(&c);
}

}  // namespace

void key_wait(const Args &a) {
  ZcConn holder, c;
  if (!connect_as(&holder, a, 303) || !connect_as(&c, a, 303)) return;
  expect_ok(&holder, "CREATE TABLE ir_w (id INT PRIMARY KEY)");
  expect_ok(&holder, "BEGIN");
  expect_ok(&holder, "INSERT INTO ir_w VALUES (1)");
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char *sql;
    int at_least_ms;
  } cases[] = {{"INSERT INTO ir_w VALUES (1) NOWAIT", 0}, {"INSERT INTO ir_w VALUES (1) WAIT 300", 300}};
  for (const Case &k : cases) {
    ZcReply r;
    const auto t0 = Clock::now();
    if (!run(&c, k.sql, &r)) return;
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    expect(r.failed && r.error.find("E14011") != std::string::npos,
           std::string(k.sql) + ": expected 874 (E14011), got " + (r.failed ? r.error : "success"));
    expect(ms >= k.at_least_ms - 20, std::string(k.sql) + ": ended after " + std::to_string(ms) + " ms");
    expect(ms < test_ms(30000), std::string(k.sql) + ": waited " + std::to_string(ms) + " ms");
  }
  expect_ok(&holder, "ROLLBACK");
  expect_ok(&c, "INSERT INTO ir_w VALUES (1) WAIT 300");
  expect(scalar(&c, "SELECT COUNT(*) FROM ir_w") == "1", "the row after the holder's rollback");
  zc_close(&holder);
  zc_close(&c);
}

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "insert_replies", &a)) return 2;
  generated_keys(a);
  batch_rows(a);
  key_wait(a);
  return failures() == 0 ? 0 : 1;
}
