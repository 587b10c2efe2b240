// The commit log and the logical clock on disk under the global-clock model
// (the directory's server runs with transaction_model 2).
//
// 1,200 autocommit INSERTs: within a second TRANSCMT.LOG holds the full
// blocks of their transaction ids, read here from the file itself (block b in slot
// (b x 4096) mod the file size: its number at 0, the bitmap of committed
// ids at 32, the clocks at 96), each id's bit set with a distinct clock
// above 16,777,216 x 256. Then the server is killed (SIGKILL): PESUDO.CLK
// is at least every one of those clocks shifted right by 8; once the server
// is back the rows are there and a new commit gets a larger clock.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

constexpr int kRows = 1200;
constexpr uint64_t kFirstClock = uint64_t{16777216} << 8;
constexpr uint64_t kBlkTids = 500, kBlkSize = 4096;

std::string txlog_path(const Args &a) { return a.home + "/ZHOME/REDO/TRANSCMT.LOG"; }
std::string clock_path(const Args &a) { return a.home + "/ZHOME/CATA/PESUDO.CLK"; }

uint64_t u64_at(const std::string &s, size_t off) {
  uint64_t v = 0;
  if (off + 8 <= s.size()) std::memcpy(&v, s.data() + off, 8);
  return v;
}

// The commit clock of tid as the file holds it: 0 when its block's slot
// holds another block or its bit is clear.
uint64_t file_clock(const std::string &file, uint64_t tid) {
  if (file.empty()) return 0;
  uint64_t b = tid / kBlkTids, i = tid % kBlkTids;
  size_t slot = static_cast<size_t>((b * kBlkSize) % file.size());
  if ((u64_at(file, slot) & ((uint64_t{1} << 56) - 1)) != b) return 0;
  uint8_t bits = static_cast<uint8_t>(file[slot + 32 + i / 8]);
  if (!((bits >> (i % 8)) & 1)) return 0;
  return u64_at(file, slot + 96 + 8 * i);
}

// The id of a transaction of this session, from SYS_TRANS while it is the
// newest active one.
uint64_t own_trans_id(ZcConn *c) {
  std::string v = scalar(c, "SELECT MAX(TRANID) FROM SYS_TRANS");
  return std::strtoull(v.c_str(), nullptr, 10);
}

// Waits (up to ms, times the build's deadline factor) until every id of
// [from, to) has its clock in the file; the clocks.
std::vector<uint64_t> wait_clocks(const Args &a, uint64_t from, uint64_t to, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(ms));
  std::vector<uint64_t> clocks;
  for (;;) {
    std::string file = read_file(txlog_path(a));
    clocks.clear();
    bool all = true;
    for (uint64_t t = from; t < to; t++) {
      uint64_t c = file_clock(file, t);
      if (c == 0) all = false;
      clocks.push_back(c);
    }
    if (all || std::chrono::steady_clock::now() > end) return clocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "commit_log", &a)) return 2;
  ZcConn c;
  if (!connect_retry(&c, a, 60)) return 1;
  expect_ok(&c, "CREATE TABLE gc_log (id INT PRIMARY KEY, v INT)");

  // The ids of the INSERTs lie between those of two marker transactions.
  expect_ok(&c, "BEGIN");
  uint64_t first = own_trans_id(&c);
  expect_ok(&c, "COMMIT");
  for (int i = 0; i < kRows; i++) expect_ok(&c, "INSERT INTO gc_log VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  expect_ok(&c, "BEGIN");
  uint64_t last = own_trans_id(&c);
  expect_ok(&c, "COMMIT");
  expect(first > 0 && last >= first + kRows, "marker ids " + std::to_string(first) + " and " + std::to_string(last));
  if (failures()) return 1;

  // Every id there has its bit and a clock; the commit clocks are fetched
  // one by one, so they are distinct.
  // The blocks wholly between the markers hold INSERTs only; full, they are
  // written back (the last, partly filled block stays in the cache).
  const uint64_t from = (first / kBlkTids + 1) * kBlkTids, to = (last / kBlkTids) * kBlkTids;
  expect(to - from >= kBlkTids, "no whole block between the marker ids");
  // Every id there has its bit and a clock; the commit clocks are fetched
  // one by one, so they are distinct.
  std::vector<uint64_t> clocks = wait_clocks(a, from, to, 1000);
  std::set<uint64_t> distinct;
  uint64_t highest = 0;
  for (size_t k = 0; k < clocks.size(); k++) {
    uint64_t ck = clocks[k];
    if (ck <= kFirstClock) {
      fail("transaction " + std::to_string(from + k) + " has clock " + std::to_string(ck) + " in TRANSCMT.LOG");
      break;
    }
    distinct.insert(ck);
    highest = std::max(highest, ck);
  }
  expect(distinct.size() == clocks.size(), "the commit clocks are not distinct");
  if (failures()) return 1;

  // A kill: the clock file covers every clock handed out.
  size_t ends = exit_count(a);
  pid_t pid = server_pid(a);
  if (pid <= 0) {
    fail("no server process id");
    return 1;
  }
  zc_close(&c);
  kill(pid, SIGKILL);
  std::string st = wait_exit(a, ends + 1, 120);
  expect(st == "signal 9", "the server ended with '" + st + "'");
  std::string ck = read_file(clock_path(a));
  expect(ck.size() == 8, "PESUDO.CLK holds " + std::to_string(ck.size()) + " bytes");
  uint64_t saved = u64_at(ck, 0);
  expect(saved >= (highest >> 8), "PESUDO.CLK " + std::to_string(saved) + " is below " + std::to_string(highest >> 8));

  // Back again: the rows are there, and a new commit's clock is larger.
  ZcConn d;
  if (!connect_retry(&d, a, 180)) return 1;
  expect(scalar(&d, "SELECT COUNT(*) FROM gc_log") == std::to_string(kRows), "the rows after the restart");
  expect_ok(&d, "BEGIN");
  expect_ok(&d, "INSERT INTO gc_log VALUES (-1, -1)");
  uint64_t fresh = own_trans_id(&d);
  expect_ok(&d, "COMMIT");
  // Commits up to the end of its block make the block full, so it is written.
  for (uint64_t k = 0; k < kBlkTids - fresh % kBlkTids; k++)
    expect_ok(&d, "INSERT INTO gc_log VALUES (" + std::to_string(-2 - static_cast<int64_t>(k)) + ", 0)");
  // A block is also written once every id in it is older than the oldest
  // active transaction: an id of the block that never commits (a statement
  // of the server's own that rolled back) keeps it from being full, so a
  // transaction left open past it lets the block go.
  ZcConn e;
  if (!connect_retry(&e, a, 60)) return 1;
  expect_ok(&e, "BEGIN");
  expect_ok(&e, "INSERT INTO gc_log VALUES (-1000000, 0)");
  std::vector<uint64_t> after = wait_clocks(a, fresh, fresh + 1, 10000);
  expect_ok(&e, "ROLLBACK");
  zc_close(&e);
  expect(!after.empty() && after[0] > highest,
         "the new commit's clock " + std::to_string(after.empty() ? 0 : after[0]) + " is not above " +
             std::to_string(highest));
  expect_ok(&d, "DROP TABLE gc_log");
  zc_close(&d);
  return failures() == 0 ? 0 : 1;
}
