// The modify logs across a kill -9: eight sessions commit one-row
// transactions on a captured table while the server is killed. Once it is
// back, every acknowledged COMMIT has its insert record in the files (read
// with modi_reader.h), each session's records stand in its commit order
// within their partition, a key is never written twice, every file parses
// whole, and new commits are appended after the last record of each
// partition's last file.
#include <atomic>
#include <map>
#include <set>

#include "modi_reader.h"
#include "../../progs/prog_util.h"
#include "kill_writers.h"

using namespace prog;
using namespace modi_reader;

namespace {

constexpr int kSessions = 8;
constexpr int kParts = 8;
constexpr int kDb = 1;

using kill_writers::Session;

void work(const Args &a, Session *w, std::atomic<bool> *started) { kill_writers::work(a, "KS.KT", w, started); }

// The inserted keys of each partition's log, in file order; *table_of
// checks the table.
std::map<int, std::vector<int>> read_keys(const Args &a, int table_id, std::map<int, std::pair<uint32_t, int64_t>> *ends) {
  std::map<int, std::vector<int>> out;
  for (int p = 0; p < kParts; p++) {
    std::string bad;
    uint32_t last = 0;
    std::vector<Rec> recs = read_log(a, kDb, p, &bad, &last);
    if (!bad.empty()) fail(bad);
    int64_t end = 0;
    for (const Rec &r : recs) {
      expect(r.fpos == r.offset && r.fno == r.file, "partition " + std::to_string(p) + ": a record whose FNO/FPOS "
                                                    "is not where it stands");
      if (r.file == last) end = r.offset + 60 + r.len;
      if (r.action != 1 || r.obj != table_id) continue;
      int32_t v = 0;
      std::string name;
      if (!insert_first_int(r, &v, &name)) fail("an insert record that does not parse");
      out[p].push_back(v);
    }
    if (ends != nullptr) (*ends)[p] = {last, end};
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "modi_kill", &a)) return 2;
  int table_id = 0;
  {
    ZcConn c;
    if (!connect_retry(&c, a, 60)) return 1;
    expect_ok(&c, "CREATE SCHEMA KS");
    expect_ok(&c, "CREATE TABLE KS.KT (ID INT PRIMARY KEY, V VARCHAR(10))");
    expect_ok(&c, "CALL ZP_CAPTURE.CREATE_MODIFY_SOURCE('KS', 'KT')");
    table_id = std::atoi(scalar(&c, "SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'KT'").c_str());
    zc_close(&c);
  }
  std::mt19937 rng(20261229);
  std::vector<Session> ws(kSessions);
  std::vector<std::atomic<bool>> started(kSessions);
  std::vector<std::thread> threads;
  const size_t ends_before = exit_count(a);
  for (int k = 0; k < kSessions; k++) {
    ws[k].s = k + 1;
    threads.emplace_back(work, std::cref(a), &ws[k], &started[k]);
  }
  for (auto &s : started)
    while (!s.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 700));
  size_t ends = 0;
  const pid_t pid = kill_writers::pid_for_kill(a, ends_before, ws, threads, &ends);
  if (pid <= 0) return 1;
  kill(pid, SIGKILL);
  for (auto &t : threads) t.join();
  for (const Session &w : ws)
    if (!w.error.empty()) fail("session " + std::to_string(w.s) + ": " + w.error);
  const std::string st = wait_exit(a, ends + 1, 120);
  if (st != "signal 9") return fail("the server ended with \"" + st + "\", expected signal 9"), 1;
  ZcConn c;
  if (!connect_retry(&c, a, 180)) return 1;

  std::map<int, std::pair<uint32_t, int64_t>> last;
  std::map<int, std::vector<int>> keys = read_keys(a, table_id, &last);
  std::map<int, int> parti_of;
  for (const auto &[p, list] : keys)
    for (int k : list) {
      if (parti_of.count(k)) fail("key " + std::to_string(k) + " written twice");
      parti_of[k] = p;
    }
  size_t acked = 0;
  for (const Session &w : ws) {
    acked += w.acked.size();
    for (int k : w.acked)
      if (!parti_of.count(k)) fail("acknowledged key " + std::to_string(k) + " is not in the modify logs");
  }
  if (acked == 0) fail("no transaction was acknowledged before the kill");
  std::fprintf(stderr, "modi_kill: %zu commits acknowledged before the kill\n", acked);
  // Within a partition a session's keys rise: its commits came one after
  // the other.
  for (const auto &[p, list] : keys) {
    std::map<int, int> prev;
    for (int k : list) {
      const int s = k / 1000000;
      if (prev.count(s) && prev[s] >= k)
        fail("partition " + std::to_string(p) + ": key " + std::to_string(k) + " after " + std::to_string(prev[s]));
      prev[s] = k;
    }
  }
  // New commits go on at the end of each partition's last file.
  expect_ok(&c, "BEGIN");
  for (int i = 0; i < 64; i++) expect_ok(&c, "INSERT INTO KS.KT VALUES (" + std::to_string(90000000 + i) + ", 'n')");
  expect_ok(&c, "COMMIT");
  expect(scalar(&c, "SELECT FLUSH_MODIFY_LOG()") == "true", "FLUSH_MODIFY_LOG() after the restart is not true");
  for (int p = 0; p < kParts; p++) {
    std::string bad;
    bool ended = false;
    const auto [fno, end] = last[p];
    std::vector<Rec> recs = read_file_recs(data_file(a, kDb, p, fno), fno, &ended, &bad);
    if (!bad.empty()) fail(bad);
    bool found = false;
    for (const Rec &r : recs) {
      if (r.action != 1 || r.obj != table_id) continue;
      int32_t v = 0;
      std::string name;
      insert_first_int(r, &v, &name);
      if (v < 90000000) continue;
      found = true;
      expect(r.offset >= end, "partition " + std::to_string(p) + ": a new record at " + std::to_string(r.offset) +
                                  ", before the old end " + std::to_string(end));
    }
    expect(found, "partition " + std::to_string(p) + ": no new record in its last file " + std::to_string(fno));
  }
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
