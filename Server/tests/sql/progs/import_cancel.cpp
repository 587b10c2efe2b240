// End-to-end: a cancel while the rows of IMPORT or LOAD stream in.
//
// A client streams rows far faster than the server stores them, so the
// socket buffers on both sides are full when it is cancelled (the client's
// cancel, as zsql's Ctrl-C sends it through the wait hook, a second into
// the stream). For IMPORT in both storing modes and LOAD, APPEND and
// REPLACE: the statement ends within 2 s (scaled; 8 s in the sanitizer
// build) of the cancel, failed as
// a cancelled statement (E19001); nothing of the stream is kept and the
// table's own rows are all there (REPLACE did not empty it), its primary
// key answers; the same session then runs SELECT 1 and a small import of
// its own, whose rows are stored.
//
// A cancel sent just after the stream's end, while the server rebuilds the
// keys over the streamed rows (IMPORT USE MODE 1 and LOAD into a table with
// two indexes), fails the statement too: nothing of the stream is kept.
#include <chrono>
#include <cstdint>
#include <string>

#include "prog_util.h"

using namespace prog;

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char *label;
  bool load;
  const char *sql;
};

const Case kCases[] = {
    {"IMPORT APPEND, mode 1", false, "IMPORT APPEND TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                                     "FIELDS TERMINATED BY ',' USE MODE 1"},
    {"IMPORT REPLACE, mode 1", false, "IMPORT REPLACE TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                                      "FIELDS TERMINATED BY ',' USE MODE 1"},
    {"IMPORT APPEND, mode 2", false, "IMPORT APPEND TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                                     "FIELDS TERMINATED BY ',' USE MODE 2"},
    {"IMPORT REPLACE, mode 2", false, "IMPORT REPLACE TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                                      "FIELDS TERMINATED BY ',' USE MODE 2"},
    {"LOAD APPEND", true, "LOAD APPEND TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                          "FIELDS TERMINATED BY ',' PARALLEL 2"},
    {"LOAD REPLACE", true, "LOAD REPLACE TABLE ic_t FROM STREAM RECORDS DELIMITED BY NEWLINE "
                           "FIELDS TERMINATED BY ','"},
};

// How long the statement may take to end after the cancel: the server
// still stores the rows in flight (the socket buffers) before it reads the
// abort record.
int stop_limit_ms() { return test_ms(2000); }

// The text form of row i (each field followed by the separator).
std::string row_of(int64_t i) {
  return std::to_string(i) + "," + std::to_string(i * 10) + ",row number " + std::to_string(i) + ",";
}

// The wait hook: cancels once, a second after the first row was asked for,
// as zsql's Ctrl-C does.
struct Canceller {
  Clock::time_point first_row{};
  Clock::time_point cancelled_at{};
  bool started = false, cancelled = false;
  int64_t rows = 0;

  static bool hook(ZcConn *c, void *arg) {
    auto *self = static_cast<Canceller *>(arg);
    if (self->started && !self->cancelled && Clock::now() - self->first_row >= std::chrono::seconds(1)) {
      self->cancelled = true;
      self->cancelled_at = Clock::now();
      return zc_send_cancel(c);
    }
    return true;
  }
  void on_row() {
    if (!started) {
      started = true;
      first_row = Clock::now();
    }
    rows++;
  }
};

// Rows ids from 1 up, without end: only the cancel stops the stream.
bool stream_cancelled(ZcConn *c, const Case &k, Canceller *cc, ZcReply *r) {
  c->on_wait = Canceller::hook;
  c->on_wait_arg = cc;
  ZcStreamCalls calls;
  calls.on_warning = [&](const std::string &m, const std::string &) { fail(std::string(k.label) + ": warning " + m); };
  int64_t next = 1;
  bool sent;
  if (!k.load) {
    sent = zc_import_stream(c, k.sql, 0,
                            [&](std::string *row) {
                              cc->on_row();
                              *row = row_of(next++);
                              return true;
                            },
                            calls, r);
  } else {
    sent = zc_load_stream(c, k.sql, 0,
                          [&](std::string *piece, int32_t *n) {
                            cc->on_row();
                            piece->clear();
                            for (*n = 0; *n < 2000; ++*n) {
                              const std::string row = row_of(next++);
                              *piece += be32(static_cast<uint32_t>(row.size())) + row;
                            }
                            cc->rows += *n - 1;
                            return true;
                          },
                          calls, r);
  }
  c->on_wait = nullptr;
  return sent;
}

// The table's own rows: ids -1 to -3, k = 10 x id.
void check_own_rows(ZcConn *c, const std::string &what) {
  expect(scalar(c, "SELECT COUNT(*) FROM ic_t") == "3", what + ": rows of the table: " + scalar(c, "SELECT COUNT(*) FROM ic_t"));
  expect(scalar(c, "SELECT SUM(k) FROM ic_t") == "-60", what + ": sum of k");
  expect(scalar(c, "SELECT k FROM ic_t WHERE id = -2") == "-20", what + ": the key lookup of id -2");
}

void one_case(const Args &a, const Case &k) {
  const std::string what = k.label;
  ZcConn c;
  if (!open_session(&c, a)) return;
  Canceller cc;
  ZcReply r;
  const bool sent = stream_cancelled(&c, k, &cc, &r);
  const auto ended = Clock::now();
  if (!sent) {
    fail(what + ": the connection failed: " + c.last_error);
    zc_close(&c);
    return;
  }
  expect(cc.cancelled, what + ": the stream ended before the cancel: " + r.error);
  if (cc.cancelled) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cc.cancelled_at).count();
    std::fprintf(stderr, "%s: %lld rows asked for, ended %lld ms after the cancel\n", k.label,
                 static_cast<long long>(cc.rows), static_cast<long long>(ms));
    expect(ms <= stop_limit_ms(), what + ": ended " + std::to_string(ms) + " ms after the cancel");
  }
  expect(r.failed && r.error.find("19001") != std::string::npos, what + ": not failed as cancelled: " + r.error);
  expect(scalar(&c, "SELECT 1") == "1", what + ": the session does not answer after the cancel");
  check_own_rows(&c, what);
  // The same session streams again, to its end.
  int i = 0;
  ZcReply again;
  ZcStreamCalls calls;
  const bool sent2 = zc_import_stream(&c, kCases[0].sql, 0,
                                      [&](std::string *row) {
                                        if (++i > 10) return false;
                                        *row = row_of(1000 + i);
                                        return true;
                                      },
                                      calls, &again);
  expect(sent2 && !again.failed, what + ": the import after the cancel: " + again.error + c.last_error);
  expect(scalar(&c, "SELECT COUNT(*) FROM ic_t") == "13", what + ": rows after the import that followed");
  expect_ok(&c, "DELETE FROM ic_t WHERE id > 0");
  zc_close(&c);
}

// Rows of the cases cancelled after the stream's end: enough that the key
// rebuild over them lasts well beyond the cancel's way to the server.
constexpr int64_t kAfterEndRows = 300000;

// The wait hook of those cases: cancels once, as soon as the stream is
// closed (the cancel then goes out as the byte, behind the stream's end).
struct EndCanceller {
  Clock::time_point cancelled_at{};
  bool cancelled = false;
  static bool hook(ZcConn *c, void *arg) {
    auto *self = static_cast<EndCanceller *>(arg);
    if (!self->cancelled && !__atomic_load_n(&c->in_stream, __ATOMIC_ACQUIRE)) {
      self->cancelled = true;
      self->cancelled_at = Clock::now();
      return zc_send_cancel(c);
    }
    return true;
  }
};

void after_end_case(const Args &a, bool load) {
  const std::string what = load ? "LOAD, cancelled after the stream's end" : "IMPORT, cancelled after the stream's end";
  ZcConn c;
  if (!open_session(&c, a)) return;
  EndCanceller ec;
  ZcReply r;
  ZcStreamCalls calls;
  int64_t next = 1;
  const std::string sql = std::string(load ? "LOAD" : "IMPORT") +
                          " APPEND TABLE ic_e FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ','" +
                          (load ? " PARALLEL 2" : " USE MODE 1");
  bool sent;
  if (!load) {
    sent = zc_import_stream(&c, sql, 0,
                            [&](std::string *row) {
                              if (next > kAfterEndRows) {
                                c.on_wait = EndCanceller::hook;
                                c.on_wait_arg = &ec;
                                return false;
                              }
                              *row = row_of(next++);
                              return true;
                            },
                            calls, &r);
  } else {
    sent = zc_load_stream(&c, sql, 0,
                          [&](std::string *piece, int32_t *n) {
                            if (next > kAfterEndRows) {
                              c.on_wait = EndCanceller::hook;
                              c.on_wait_arg = &ec;
                              return false;
                            }
                            piece->clear();
                            for (*n = 0; *n < 2000; ++*n) {
                              const std::string row = row_of(next++);
                              *piece += be32(static_cast<uint32_t>(row.size())) + row;
                            }
                            return true;
                          },
                          calls, &r);
  }
  const auto ended = Clock::now();
  c.on_wait = nullptr;
  if (!sent) {
    fail(what + ": the connection failed: " + c.last_error);
    zc_close(&c);
    return;
  }
  expect(ec.cancelled, what + ": no cancel was sent");
  if (ec.cancelled) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - ec.cancelled_at).count();
    std::fprintf(stderr, "%s: ended %lld ms after the cancel\n", what.c_str(), static_cast<long long>(ms));
    expect(ms <= stop_limit_ms(), what + ": ended " + std::to_string(ms) + " ms after the cancel");
  }
  expect(r.failed, what + ": the statement was not stopped (the rebuild and commit ran to their end)");
  expect(scalar(&c, "SELECT 1") == "1", what + ": the session does not answer after the cancel");
  expect(scalar(&c, "SELECT COUNT(*) FROM ic_e") == "3", what + ": rows of the table: " + scalar(&c, "SELECT COUNT(*) FROM ic_e"));
  expect(scalar(&c, "SELECT k FROM ic_e WHERE id = -2") == "-20", what + ": the key lookup of id -2");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "import_cancel", &a)) return 2;
  ZcConn dba;
  if (!connect_retry(&dba, a, 30)) return 1;
  expect_ok(&dba, "CREATE TABLE ic_t (id INT PRIMARY KEY, k BIGINT, s VARCHAR(40))");
  expect_ok(&dba, "INSERT INTO ic_t VALUES (-1, -10, 'own'), (-2, -20, 'own'), (-3, -30, 'own')");
  expect_ok(&dba, "COMMIT");
  for (const Case &k : kCases) one_case(a, k);
  check_own_rows(&dba, "at the end");
  expect_ok(&dba, "CREATE TABLE ic_e (id INT PRIMARY KEY, k BIGINT, s VARCHAR(40))");
  expect_ok(&dba, "CREATE INDEX ic_e_k ON ic_e (k)");
  expect_ok(&dba, "INSERT INTO ic_e VALUES (-1, -10, 'own'), (-2, -20, 'own'), (-3, -30, 'own')");
  expect_ok(&dba, "COMMIT");
  after_end_case(a, false);
  after_end_case(a, true);
  expect_ok(&dba, "DROP TABLE ic_e");
  expect_ok(&dba, "DROP TABLE ic_t");
  zc_close(&dba);
  return failures() == 0 ? 0 : 1;
}
