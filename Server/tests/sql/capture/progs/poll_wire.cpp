// Polling captured changes over the wire: the 15-column result set of
// ZP_CAPTURE.POLL_MODIFY_DATA, the SQL text of inserts, updates and deletes
// in the partition the published key hash names, no rolled-back work, the
// saved position (a second poll returns nothing, SYS_STREAMS holds the
// end), the raw mode, times in milliseconds, the wait for new commits
// ended by the client's '.', and a replay of every scalar type into an
// empty copy; a user's definition polled back with its password masked.
#include <chrono>
#include <map>
#include <set>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// Has to match the server's modify_log_parti_num. The hash below and the loops over all partitions
// both take their range, 0 to 7, from it.
constexpr int kParts = 8;

// Integers come over the wire big-endian: the bytes 00 00 01 2C give 300. The bytes are read as
// unsigned so that one of 0x80 or more does not spread its sign over the others. A value shorter
// than 4 bytes reads as 0, which a caller cannot tell from a real 0.
int32_t be_i32(const std::string &b) {
  if (b.size() < 4) return 0;
  const auto *u = reinterpret_cast<const unsigned char *>(b.data());
  return static_cast<int32_t>((uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3]);
}
int64_t be_i64(const std::string &b) {
  if (b.size() < 8) return 0;
  // The low half goes through uint32_t before the OR; a low half of FF FF FF FF would otherwise
  // widen to -1 and overwrite the high half.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(be_i32(b.substr(0, 4)))) << 32) |
                              static_cast<uint32_t>(be_i32(b.substr(4, 4))));
}

// The published partition hash over the little-endian bytes of one INT key.
int part_of_int(int32_t k) {
  // Unsigned arithmetic wraps at 2^32, and 8 divides 2^32, so the low three bits alone decide the
  // partition. For key 9, m modulo 8 runs 1, 7, 1, 7 and h modulo 8 runs 1, 7, 7, 1: partition 1.
  // In the same way keys 1 to 127 land in k % 8, so key 10 goes to partition 2 and key 77 to
  // partition 5.
  uint32_t h = 0, m = 63689;
  const auto *p = reinterpret_cast<const signed char *>(&k);
  for (int i = 0; i < 4; i++) {
    h = h * m + static_cast<uint32_t>(static_cast<int32_t>(p[i]));
    m *= 378551u;
  }
  return static_cast<int>(h % kParts);
}

// One polled record, decoded from the 15 columns. SRC_NID, DB_ID, OBJ_ID and LOB_NUM are left out
// because no check here reads them.
struct Row {
  int64_t tran = 0;
  int action = 0, parti = 0;
  int64_t dtime = 0, ctime = 0;
  int fno = 0;
  int64_t fpos = 0;
  int dat_len = 0;
  std::string data, sql, undo;
};

// One poll; false (reported) when the call failed.
bool poll(ZcConn *c, const std::string &args, std::vector<Row> *rows, std::string *err = nullptr) {
  // Rows are appended to *rows, never cleared, which lets poll_all gather all partitions in one
  // vector. A caller that expects the server to refuse the call passes err: the error text then
  // goes there and is not counted as a failure. A lost connection or a result of the wrong shape
  // is reported either way.
  ZcReply r;
  if (!zc_query(c, "CALL ZP_CAPTURE.POLL_MODIFY_DATA(" + args + ")", &r)) return fail("poll: " + c->last_error), false;
  if (r.failed) {
    if (err != nullptr) *err = r.error;
    else fail("poll(" + args + "): " + r.error);
    return false;
  }
  if (r.sets.empty()) return fail("poll(" + args + "): no result set"), false;
  const ZcResultSet &s = r.sets[0];
  if (s.cols.size() != 15) return fail("poll: " + std::to_string(s.cols.size()) + " columns"), false;
  static const char *names[15] = {"TRAN_ID", "ACTION", "PARTI_NO", "SRC_NID", "DB_ID", "OBJ_ID", "DILIVER_TIME",
                                  "COMMIT_TIME", "FNO", "FPOS", "LOB_NUM", "DAT_LEN", "DATA", "SQL", "SQL_UNDO"};
  // The decoding below goes by position, so the names are checked first: a column moved by the
  // server shows up here and not as odd values later.
  for (int i = 0; i < 15; i++) expect(s.cols[i].name == names[i], std::string("column ") + names[i]);
  for (const auto &v : s.rows) {
    if (v.size() != 15) return fail("a row of " + std::to_string(v.size()) + " values"), false;
    Row w;
    w.tran = be_i64(v[0].bytes);
    w.action = be_i32(v[1].bytes);
    w.parti = be_i32(v[2].bytes);
    w.dtime = be_i64(v[6].bytes);
    w.ctime = be_i64(v[7].bytes);
    w.fno = be_i32(v[8].bytes);
    w.fpos = be_i64(v[9].bytes);
    w.dat_len = be_i32(v[11].bytes);
    w.data = v[12].bytes;
    w.sql = v[13].bytes;
    w.undo = v[14].bytes;
    rows->push_back(w);
  }
  return true;
}

// The text in rest follows the subscriber and the partition: filter, byte limit, 1 to save the
// position, start file, start offset, mode. NULL for file and offset continues from the saved
// position. Rows come back partition by partition, so the result is not in commit order across
// keys.
std::vector<Row> poll_all(ZcConn *c, const std::string &rest) {
  std::vector<Row> all;
  for (int p = 0; p < kParts; p++) poll(c, "'SUB1', " + std::to_string(p) + ", " + rest, &all);
  return all;
}

// Creates the subscriber SUB1, the schema S and the table S.T that the later tests rely on, so it
// has to run first.
void basic(ZcConn *c) {
  expect_ok(c, "CREATE SCHEMA S");
  expect_ok(c, "CREATE TABLE S.T (A INT PRIMARY KEY, B VARCHAR(10))");
  expect_ok(c, "CALL ZP_CAPTURE.CREATE_SUBSCRIBER('SUB1', 'SYSDBA')");
  expect_ok(c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('S', 'T')");
  // Position every partition past what came before.
  poll_all(c, "NULL, 100000000, 1, NULL, NULL, 1");
  // Taken before the first commit as the reference for DILIVER_TIME. A time in microseconds would
  // be about a thousand times larger and fall far outside the window of one day either way.
  const int64_t before_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  expect_ok(c, "BEGIN");
  expect_ok(c, "INSERT INTO S.T VALUES (1, 'x')");
  expect_ok(c, "INSERT INTO S.T VALUES (2, NULL)");
  expect_ok(c, "UPDATE S.T SET B = 'y' WHERE A = 2");
  expect_ok(c, "DELETE FROM S.T WHERE A = 1");
  expect_ok(c, "COMMIT");
  // Keys 3 and 5 are the ones undone, one by a full rollback and one by a rollback to a savepoint.
  // Neither may appear in the poll, while key 4, written before the savepoint, must.
  expect_ok(c, "BEGIN");
  expect_ok(c, "INSERT INTO S.T VALUES (3, 'r')");
  expect_ok(c, "ROLLBACK");
  expect_ok(c, "BEGIN");
  expect_ok(c, "INSERT INTO S.T VALUES (4, 'k')");
  expect_ok(c, "SAVEPOINT SP1");
  expect_ok(c, "INSERT INTO S.T VALUES (5, 's')");
  expect_ok(c, "ROLLBACK TO SAVEPOINT SP1");
  expect_ok(c, "COMMIT");
  std::vector<Row> rows = poll_all(c, "'ACTION <= 3', 100000000, 1, NULL, NULL, 1");
  std::map<std::string, int> want = {
      {"INSERT INTO S.T ( A,B ) VALUES (1,'x')", part_of_int(1)},
      {"INSERT INTO S.T ( A,B ) VALUES (2,null)", part_of_int(2)},
      {"UPDATE S.T SET B='y' WHERE A=2", part_of_int(2)},
      {"DELETE FROM S.T WHERE A=1", part_of_int(1)},
      {"INSERT INTO S.T ( A,B ) VALUES (4,'k')", part_of_int(4)},
  };
  expect(rows.size() == want.size(), "the poll gave " + std::to_string(rows.size()) + " rows, expected 5");
  std::set<int64_t> trans;
  for (const Row &r : rows) {
    // A matched text is erased from want, so a row delivered twice is reported as unexpected the
    // second time. Together with the row count this means each of the five texts came exactly
    // once.
    auto it = want.find(r.sql);
    if (it == want.end()) {
      fail("unexpected row SQL \"" + r.sql + "\"");
      continue;
    }
    expect(r.parti == it->second, "\"" + r.sql + "\" in partition " + std::to_string(r.parti) + ", the key hash names " +
                                      std::to_string(it->second));
    expect(r.data.empty(), "mode 1 sent DATA");
    expect(r.undo.empty(), "an undo text without log_supplement");
    // Milliseconds of the clock, not microseconds.
    // (The server clock is shifted by its time zone: a day either way.)
    expect(r.dtime >= before_ms - 86400000 && r.dtime <= before_ms + 86400000, "DILIVER_TIME is not in milliseconds");
    // The commit may not precede the record's own time and may follow it by ten minutes at most
    // (600000 ms).
    expect(r.ctime >= r.dtime && r.ctime <= r.dtime + 600000, "COMMIT_TIME is not in milliseconds after DILIVER_TIME");
    trans.insert(r.tran);
    want.erase(it);
  }
  // The transaction of key 3 left nothing, so two ids remain: one shared by the four changes to
  // keys 1 and 2, and one for key 4.
  expect(trans.size() == 2, "the rows come from " + std::to_string(trans.size()) + " transactions, expected 2");
  // The position was saved: nothing more.
  std::vector<Row> again = poll_all(c, "NULL, 100000000, 1, NULL, NULL, 1");
  expect(again.empty(), "a second poll returned " + std::to_string(again.size()) + " rows");
  // SYS_STREAMS holds the end of each partition's file.
  for (int p = 0; p < kParts; p++) {
    // Keys 1, 2 and 4 hash to partitions 1, 2 and 4, yet all eight partitions must have a saved
    // offset above 0.
    const std::string off = scalar(c, "SELECT FILE_OFF FROM SYS_STREAMS WHERE PARTI_NO = " + std::to_string(p));
    expect(!off.empty() && off != "0", "partition " + std::to_string(p) + ": saved offset \"" + off + "\"");
  }
  // Mode 2 from the start of the partition of key 2: DATA is the record's
  // data, SQL empty.
  std::vector<Row> raw;
  const std::string tab = scalar(c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'T' AND SCHEMA_ID = "
                                    "(SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S')");
  // Starts at file 0, offset 0 with the save flag 0, so the saved position stays where it was. The
  // filter on OBJ_ID keeps out updates of other tables that share this partition's log.
  poll(c, "'SUB1', " + std::to_string(part_of_int(2)) + ", 'ACTION = 2 AND OBJ_ID = " + tab + "', 100000000, 0, 0, 0, 2",
       &raw);
  expect(raw.size() == 1, "mode 2 gave " + std::to_string(raw.size()) + " update rows");
  for (const Row &r : raw) {
    expect(r.sql.empty() && r.undo.empty(), "mode 2 sent SQL");
    // A row record's data opens with 16 bytes ahead of the table name, as the cursor in
    // modi_reader.h steps over them, so a complete one is longer than that.
    expect(static_cast<int>(r.data.size()) == r.dat_len && r.dat_len > 16, "mode 2 DATA is not the record data");
  }
  // A start offset inside a record.
  std::string err;
  std::vector<Row> none;
  // Records start at offset 0 and have a 60-byte header, so offset 7 lies inside the first header.
  // If the server accepted the call, err would stay empty and the check below would fail.
  poll(c, "'SUB1', 0, NULL, 100, 0, 0, 7, 0", &none, &err);
  expect(err.find("E10065") != std::string::npos || err.find("7") != std::string::npos,
         "an offset inside a record: \"" + err + "\"");
}

// A table created in a registered schema: its rows find the definition
// its CREATE shipped; a byte limit below the first record still returns
// that one record.
void definitions(ZcConn *c) {
  expect_ok(c, "CREATE SCHEMA DS");
  expect_ok(c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('DS')");
  poll_all(c, "NULL, 100000000, 1, NULL, NULL, 1");
  expect_ok(c, "CREATE TABLE DS.X (ID INT PRIMARY KEY, \"lower b\" VARCHAR(8))");
  expect_ok(c, "INSERT INTO DS.X VALUES (9, 'q')");
  expect_ok(c, "INSERT INTO DS.X VALUES (10, 'r')");
  // The save flag is 0 here on purpose: the polls with a byte limit of 1 further down continue
  // from the saved position and need these same records still unread.
  std::vector<Row> rows = poll_all(c, "NULL, 100000000, 0, NULL, NULL, 1");
  int defs = 0, ins = 0;
  for (const Row &r : rows) {
    if (r.action == 8 && r.sql.find("CREATE TABLE DS.X") != std::string::npos) defs++;
    // The column name with a space and lower-case letters must keep its quotes in the generated
    // text, while ID comes without them.
    if (r.sql == "INSERT INTO DS.X ( ID,\"lower b\" ) VALUES (9,'q')" ||
        r.sql == "INSERT INTO DS.X ( ID,\"lower b\" ) VALUES (10,'r')")
      ins++;
  }
  expect(defs >= 1, "no definition row of CREATE TABLE DS.X");
  expect(ins == 2, "the inserts into DS.X gave " + std::to_string(ins) + " SQL texts, expected 2");
  // Byte limit 1: one record per call, the position moving on.
  const int p = part_of_int(9);
  std::vector<Row> one, two;
  poll(c, "'SUB1', " + std::to_string(p) + ", NULL, 1, 1, NULL, NULL, 1", &one);
  poll(c, "'SUB1', " + std::to_string(p) + ", NULL, 1, 1, NULL, NULL, 1", &two);
  expect(one.size() == 1 && two.size() == 1, "a byte limit of 1 gave " + std::to_string(one.size()) + " and " +
                                                  std::to_string(two.size()) + " rows");
  if (one.size() == 1 && two.size() == 1) expect(two[0].fpos > one[0].fpos, "the second call did not move on");
}

// Without a byte limit the poll waits; a commit made meanwhile comes out,
// and the client's '.' ends the poll.
void waiting(const Args &a, ZcConn *c) {
  // The poll blocks its connection, so it gets one of its own, w, while the writer thread commits
  // on c. The main thread must not touch c until the join.
  const int p = part_of_int(77);
  ZcConn w;
  if (!connect_retry(&w, a, 60)) return;
  ZcReply r;
  std::string raw;
  // The first pause lets the poll begin to wait before the commit, the second lets the row arrive
  // before the cancel. The lambda holds references to locals, and a std::thread destroyed unjoined
  // ends the program, so nothing may return between here and the join.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expect_ok(c, "INSERT INTO S.T VALUES (77, 'w')");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    zc_send_cancel(&w);
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The NULL byte limit is what makes the poll wait. The save flag is 0, so key 77 stays unread
  // for SUB1 until the first saving poll in replay moves past it.
  const bool ok = zc_query(&w, "CALL ZP_CAPTURE.POLL_MODIFY_DATA('SUB1', " + std::to_string(p) +
                                   ", 'ACTION = 1', NULL, 0, NULL, NULL, 1)",
                           &r);
  writer.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  expect(ok, "the waiting poll lost its connection");
  expect(secs < 60, "the waiting poll did not end on '.'");
  bool seen = false;
  for (const auto &s : r.sets)
    for (const auto &v : s.rows)
      if (v.size() == 15 && v[13].bytes == "INSERT INTO S.T ( A,B ) VALUES (77,'w')") seen = true;
  expect(seen, "the commit made while the poll waited did not come out");
  zc_close(&w);
}

// Every scalar type, replayed into an empty copy, gives the same table.
void replay(ZcConn *c) {
  // Both tables are built from this one list so that they can be compared column by column. Only
  // S.R is registered.
  const std::string cols =
      "(ID INT PRIMARY KEY, C1 TINYINT, C2 SMALLINT, C3 BIGINT, C4 NUMERIC(30,10), C5 FLOAT, C6 DOUBLE, "
      "C7 VARCHAR(40), C8 CHAR(6), C9 DATE, C10 TIME, C11 DATETIME, C12 BOOLEAN, C13 BINARY(8), C14 CLOB, "
      "C15 BLOB)";
  expect_ok(c, "CREATE TABLE S.R " + cols);
  expect_ok(c, "CREATE TABLE S.R2 " + cols);
  expect_ok(c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('S', 'R')");
  poll_all(c, "NULL, 100000000, 1, NULL, NULL, 1");
  expect_ok(c, "BEGIN");
  for (int i = 1; i <= 24; i++) {
    const std::string n = std::to_string(i);
    // Rows 6, 12, 18 and 24 set the key alone, so NULL is replayed for each of the other types.
    if (i % 6 == 0) {
      expect_ok(c, "INSERT INTO S.R (ID) VALUES (" + n + ")");
      continue;
    }
    // The values sit where text conversion can go wrong: quotes and non-ASCII characters, negative
    // numbers, a leading zero byte in the BINARY, and a NUMERIC that fills all 30 digits, 20
    // before the point and 10 after. For i = 1 the TINYINT is -49, the fraction 1000000001 and the
    // BINARY X'0011FF'.
    expect_ok(c, "INSERT INTO S.R VALUES (" + n + ", " + std::to_string(i % 100 - 50) + ", " + std::to_string(i * 300) +
                     ", " + std::to_string(int64_t{i} * 100000000000LL) + ", 12345678901234567890." +
                     std::to_string(1000000000 + i) + ", " + std::to_string(i) + ".5, -" + std::to_string(i) +
                     ".25, 'it''s " + n + " 中文', 'c" + n + "', '2026-12-" + std::to_string(i % 28 + 1) +
                     "', '12:34:" + std::to_string(10 + i) + "', '2026-01-02 03:04:05.123', " +
                     (i % 2 ? "TRUE" : "FALSE") + ", X'00" + std::to_string(10 + i) + "FF', 'clob " + n +
                     " ''q''', TO_BLOB(REPEAT('AB', " + std::to_string(1000 * i) + ")))");
  }
  // One BLOB of 1 MB.
  expect_ok(c, "INSERT INTO S.R (ID, C7, C15) VALUES (25, 'big', TO_BLOB(REPEAT('CD', 524288)))");
  expect_ok(c, "UPDATE S.R SET C7 = NULL, C3 = C3 + 1 WHERE ID = 5");
  expect_ok(c, "DELETE FROM S.R WHERE ID = 7");
  expect_ok(c, "COMMIT");
  std::vector<Row> rows = poll_all(c, "'ACTION <= 3', 100000000, 1, NULL, NULL, 1");
  // 25 inserts (24 from the loop and the big one), one update and one delete.
  expect(rows.size() == 27, "the replay poll gave " + std::to_string(rows.size()) + " rows, expected 27");
  // Replayed in commit order per key: each key lives in one partition.
  std::sort(rows.begin(), rows.end(), [](const Row &x, const Row &y) { return x.fpos < y.fpos; });
  for (const Row &r : rows) {
    std::string s = r.sql;
    // The first match is the table name after INSERT INTO, UPDATE or DELETE FROM, ahead of any
    // column value. The search includes the trailing space, so the replacement puts it back.
    const size_t at = s.find("S.R ");
    if (at == std::string::npos) {
      fail("replay SQL without the table: " + s);
      continue;
    }
    s.replace(at, 4, "S.R2 ");
    ZcReply rep;
    if (!zc_query(c, s, &rep) || rep.failed) fail("replay of \"" + s.substr(0, 200) + "\": " + rep.error);
  }
  const std::string q = "SELECT ID, C1, C2, C3, C4, C5, C6, C7, C8, C9, C10, C11, C12, C13, C14, C15 FROM ";
  ZcReply r1, r2;
  if (!zc_query(c, q + "S.R ORDER BY ID", &r1) || !zc_query(c, q + "S.R2 ORDER BY ID", &r2)) return fail("compare");
  if (r1.sets.empty() || r2.sets.empty()) return fail("compare: no rows");
  // 25 rows inserted less the deleted key 7.
  expect(r1.sets[0].rows.size() == 24, "source rows " + std::to_string(r1.sets[0].rows.size()));
  expect(r1.sets[0].rows.size() == r2.sets[0].rows.size(), "replayed row count differs");
  // A differing row count is reported above but does not stop the test, so the loop is bounded by
  // both results.
  for (size_t i = 0; i < r1.sets[0].rows.size() && i < r2.sets[0].rows.size(); i++)
    for (size_t j = 0; j < r1.sets[0].rows[i].size(); j++) {
      const ZcValue &x = r1.sets[0].rows[i][j], &y = r2.sets[0].rows[i][j];
      // The null flag is compared as well as the bytes, so a NULL replayed as an empty string
      // counts as a difference.
      if (x.null != y.null || x.bytes != y.bytes)
        fail("row " + std::to_string(i) + " column " + std::to_string(j) + " differs after the replay");
    }
  const std::string big = scalar(c, "SELECT LENGTH(C15) FROM S.R2 WHERE ID = 25");
  expect(big == scalar(c, "SELECT LENGTH(C15) FROM S.R WHERE ID = 25") && std::atoi(big.c_str()) >= 524288,
         "the large BLOB after the replay: " + big);
}

// The database registered: a user's definition polls back from every
// partition with its password masked, and its drop follows.
void secrets(ZcConn *c) {
  // Registers the whole database, and nothing here takes that back, which is why main calls this
  // test last.
  expect_ok(c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('*', NULL)");
  poll_all(c, "NULL, 100000000, 1, NULL, NULL, 1");
  expect_ok(c, "CREATE USER CAP_SU IDENTIFIED BY 'Cap-Secret-71'");
  expect_ok(c, "DROP USER CAP_SU");
  // The filter admits definition records, not row changes: action 8 is the CREATE and action 10
  // the DROP below. Unlike a row, which goes to the one partition its key names, each definition
  // is expected once in every partition.
  std::vector<Row> rows = poll_all(c, "'ACTION >= 8', 100000000, 1, NULL, NULL, 1");
  int created = 0, dropped = 0;
  for (const Row &r : rows) {
    // Checked on every row returned, not just on the CREATE USER, so the password may not surface
    // in any other definition text either.
    expect(r.sql.find("Cap-Secret-71") == std::string::npos, "a polled row holds the password: " + r.sql);
    if (r.action == 8 && r.sql.find("CREATE USER CAP_SU") != std::string::npos) {
      created++;
      expect(r.sql.find("******") != std::string::npos, "the password is not masked: " + r.sql);
    }
    if (r.action == 10 && r.sql.find("DROP USER CAP_SU") != std::string::npos) dropped++;
  }
  expect(created == kParts, "CREATE USER polled back from " + std::to_string(created) + " partitions, expected 8");
  expect(dropped == kParts, "DROP USER polled back from " + std::to_string(dropped) + " partitions, expected 8");
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "poll_wire", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  // A failed expectation is counted and the run goes on, so one run can report several faults; the
  // exit code is 1 if there was any.
  basic(&c);
  definitions(&c);
  waiting(a, &c);
  replay(&c);
  secrets(&c);
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
