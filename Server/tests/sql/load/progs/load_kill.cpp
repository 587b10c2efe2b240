// kill -9 of the server half-way through a LOAD, an IMPORT (in bulk and
// row by row) and a LOAD REPLACE into a table of 1,000 rows: after the
// restart exactly the old rows are there; while the stream runs another
// session's COUNT(*) waits or gives the old count. The bulk statements
// leave no store over (the stores they appended are cut off again). Row by
// row the inserts extend the table's chains as any insert does, and a
// rollback keeps the appended stores in the chains: the stores left over
// must be the table's own, and the table's drop must free every one of
// them. One more row-by-row IMPORT is killed only once its chains grew, so
// that this path is always taken. The statements also run to their reply
// and then a kill -9: after the restart every row is there.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kOld = 1000;
#ifdef ZP_SANITIZE
constexpr int kRows = 20000;
#else
constexpr int kRows = 100000;
#endif
// A row of the stream's second half, looked up by its key.
constexpr int kNewId = 1000001 + kRows / 2 + 7;
// The stream of the case killed once the chains grew goes on until the kill
// (a table store takes some 24,000 of these rows), at most this far.
constexpr int kGrowRows = 400000;

// The table's id (the object of its stores in SYS_GSTORES) after each reset.
std::string g_table_id;

struct Case {
  const char *name;
  std::string sql;
  bool load;     // pieces, else rows
  bool replace;  // the old rows go
  bool by_row;   // row by row: the chains may keep stores appended
  bool on_grow;  // killed once the table's stores grew (no run to the reply)
};

std::string table_stores_sql(bool own) {
  return "SELECT COUNT(*) FROM SYS_GSTORES WHERE OBJ_ID " + std::string(own ? "=" : "<>") + " " + g_table_id;
}

std::string row_of(int id) { return std::to_string(id) + "," + std::to_string(id % 97) + ","; }

// Streams kRows new rows (ids from 1,000,001) by the case's statement; with
// kill_at > 0 the server is killed once that many rows have been handed
// over, and the probe session counts the rows while the stream runs.
// kill_at < 0: a watcher session kills the server once the table has more
// stores than when the stream began.
void stream(const Args &a, const Case &k, int kill_at, std::string *probe_seen) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(60000) / 1000.0)) return;
  const pid_t pid = wait_server_pid(a, 10);
  std::atomic<bool> probed{false}, probe_in{false};
  std::atomic<bool> killed{false}, stream_done{false};
  std::thread probe, watcher;
  ZcConn w;
  if (kill_at < 0) {
    if (!connect_retry(&w, a, test_ms(60000) / 1000.0)) return;
    const std::string start = scalar(&w, table_stores_sql(true));
    watcher = std::thread([&, start] {
      while (!stream_done.load()) {
        const std::string now = scalar(&w, table_stores_sql(true));
        if (now.empty()) break;
        if (now != start) {
          killed = true;
          kill_and_wait(a, pid, k.name);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      zc_close(&w);
    });
  }
  const int total = kill_at < 0 ? kGrowRows : kRows;
  int next = 0;
  auto maybe_events = [&](int i) {
    if (kill_at <= 0) return;
    if (i == kill_at / 2 && !probe.joinable()) {
      probe = std::thread([&] {
        ZcConn p;
        if (!connect_as(&p, a, 303, test_ms(60000) / 1000)) {
          probe_in = true;
          return;
        }
        probe_in = true;
        ZcReply r;
        if (zc_query(&p, "SELECT COUNT(*) FROM LK_T", &r) && !r.failed && !r.sets.empty() && !r.sets[0].rows.empty())
          *probe_seen = zc_value_text(r.sets[0].cols[0].type_id, r.sets[0].rows[0][0]);
        else
          *probe_seen = "waited";
        probed = true;
        zc_close(&p);
      });
    }
    if (i == kill_at) {
      // The probe logs in before the kill: a kill in the middle of its
      // login would fail the login, not show what it reads.
      eventually([&] { return probe_in.load(); }, 60000);
      kill_and_wait(a, pid, k.name);
    }
  };
  ZcReply reply;
  ZcStreamCalls calls;
  calls.on_warning = [&](const std::string &m, const std::string &) { fail(std::string(k.name) + ": warning " + m); };
  bool ok;
  if (k.load) {
    ok = zc_load_stream(
        &c, k.sql, 0,
        [&](std::string *piece, int32_t *rows) {
          piece->clear();
          *rows = 0;
          while (next < total && piece->size() < 256 * 1024) {
            std::string r = row_of(1000001 + next);
            *piece += be32(static_cast<uint32_t>(r.size())) + r;
            (*rows)++;
            next++;
            maybe_events(next);
          }
          return *rows > 0;
        },
        calls, &reply);
  } else {
    ok = zc_import_stream(
        &c, k.sql, 0,
        [&](std::string *row) {
          if (next >= total || killed.load()) return false;
          *row = row_of(1000001 + next);
          next++;
          maybe_events(next);
          return true;
        },
        calls, &reply);
  }
  stream_done = true;
  if (watcher.joinable()) watcher.join();
  if (kill_at < 0) expect(killed.load(), std::string(k.name) + ": the table's stores never grew");
  if (kill_at == 0) {
    expect(ok && !reply.failed, std::string(k.name) + ": the statement ran: " + (ok ? reply.error : c.last_error));
  }
  if (probe.joinable()) probe.join();
  zc_close(&c);
}

void check_rows(const Args &a, const Case &k, bool all, const std::string &stores_before) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return;
  const long want = all ? (k.replace ? kRows : kOld + kRows) : kOld;
  const std::string what = std::string(k.name) + (all ? " after its reply" : " killed half-way");
  expect(scalar(&c, "SELECT COUNT(*) FROM LK_T") == std::to_string(want), what + ": row count");
  const std::string old_rows = scalar(&c, "SELECT COUNT(*) FROM LK_T WHERE id <= 1000");
  expect(old_rows == std::to_string(k.replace && all ? 0 : kOld), what + ": the old rows, got " + old_rows);
  expect(scalar(&c, "SELECT COUNT(*) FROM LK_T WHERE id = 1000") == (k.replace && all ? "0" : "1"),
         what + ": a lookup by key");
  if (all)
    expect(scalar(&c, "SELECT v FROM LK_T WHERE id = " + std::to_string(kNewId)) == std::to_string(kNewId % 97),
           what + ": a new row through the key");
  if (!all) {
    // Bulk: the appended stores are cut off. Row by row: the stores of other
    // objects are as they were (the table's own ones go with its drop,
    // checked by reset_table).
    const std::string now = scalar(&c, k.by_row ? table_stores_sql(false) : "SELECT COUNT(*) FROM SYS_GSTORES");
    expect(now == stores_before, what + ": no store left over (" + stores_before + " before, " + now + " after)");
  }
  zc_close(&c);
}

// Drops LK_T (when there) and checks that the store count is then the one
// before the first table (*base, set on the first call): a killed stream
// left no store the drop missed. by_row: stores counts the stores of the
// other objects, else every store.
void reset_table(const Args &a, bool by_row, std::string *stores, std::string *base) {
  ZcConn c;
  if (!connect_retry(&c, a, test_ms(180000) / 1000.0)) return;
  ZcReply r;
  run(&c, "DROP TABLE LK_T", &r);
  const std::string after_drop = scalar(&c, "SELECT COUNT(*) FROM SYS_GSTORES");
  if (base->empty()) *base = after_drop;
  expect(after_drop == *base, "the drop of LK_T freed its stores (" + *base + " without it, " + after_drop + " after)");
  ok(&c, "CREATE TABLE LK_T (id INT PRIMARY KEY, v INT)");
  g_table_id = scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'LK_T'");
  std::string ins = "INSERT INTO LK_T VALUES ";
  for (int i = 1; i <= kOld; i++) ins += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 97) + ")";
  ok(&c, ins);
  if (scalar(&c, "SELECT COUNT(*) FROM LK_T") != "1000") fail("the table of 1,000 rows");
  *stores = scalar(&c, by_row ? table_stores_sql(false) : "SELECT COUNT(*) FROM SYS_GSTORES");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "load_kill", &a)) return 2;
  const std::string text = " RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ','";
  const Case cases[] = {
      {"LOAD", "LOAD TABLE LK_T FROM STREAM" + text + " PARALLEL 4", true, false, false, false},
      {"IMPORT", "IMPORT TABLE LK_T FROM STREAM" + text, false, false, false, false},
      {"IMPORT USE MODE 2", "IMPORT TABLE LK_T FROM STREAM" + text + " USE MODE 2", false, false, true, false},
      {"IMPORT USE MODE 2 grown", "IMPORT TABLE LK_T FROM STREAM" + text + " USE MODE 2", false, false, true, true},
      {"LOAD REPLACE", "LOAD REPLACE TABLE LK_T FROM STREAM" + text, true, true, false, false},
  };
  std::string base;
  for (const Case &k : cases) {
    std::string stores, seen;
    reset_table(a, k.by_row, &stores, &base);
    stream(a, k, k.on_grow ? -1 : kRows / 2, &seen);
    expect(seen == "1000" || seen == "waited" || seen.empty(),
           std::string(k.name) + ": another session saw " + seen + " rows meanwhile");
    check_rows(a, k, false, stores);
    if (k.on_grow) continue;
    stream(a, k, 0, &seen);
    {
      ZcConn c;
      if (connect_retry(&c, a, 60)) {
        const pid_t pid = wait_server_pid(a, 10);
        kill_and_wait(a, pid, k.name);
        zc_close(&c);
      }
    }
    check_rows(a, k, true, stores);
  }
  std::string stores;
  reset_table(a, false, &stores, &base);
  return failures() == 0 ? 0 : 1;
}
