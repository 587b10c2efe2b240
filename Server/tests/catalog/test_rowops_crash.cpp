// Row changes of the table-row operations across a kill -9, seen from outside
// the server: the rowops_work program (tools/crashtest) boots the server
// library in its own process, defines a table with a B-tree index on its
// key through the catalog, commits transactions of inserts, updates and
// deletes, rolls one back, leaves the last one open (its changes written to
// the data files by a checkpoint) and waits; the test kills it with SIGKILL.
// A new process recovers the database and prints what a full scan and index
// searches see; both must give exactly the rows of the acknowledged
// transactions, and the reloaded table record must equal the first one. An
// orderly stop and start after that give the same again. Each case costs
// two or three server starts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../frame/test_boot_util.h"
#include "../frame/test_startup_util.h"

#ifndef ZP_ROWOPS_WORK_BIN
#define ZP_ROWOPS_WORK_BIN ""
#endif

namespace rowops_crash_test {

// What the workload printed: the rows the acknowledged transactions leave,
// by key, and its counts.
struct Expected {
  std::map<int, std::string> rows;
  int acked = 0, rolled = 0, open = 0;
};

// Replays the changes of the acknowledged transactions in their order; the
// changes of a transaction come before its ACK line.
Expected replay(const std::string &out) {
  struct Op {
    char kind;
    int id, new_id;
    std::string name;
  };
  std::map<int, std::vector<Op>> ops;
  std::set<int> acked;
  Expected e;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string word;
    int trans = 0;
    w >> word >> trans;
    if (word == "INS") {
      Op o{'I', 0, 0, ""};
      w >> o.id >> o.name;
      ops[trans].push_back(o);
    } else if (word == "UPD") {
      Op o{'U', 0, 0, ""};
      w >> o.id >> o.new_id >> o.name;
      ops[trans].push_back(o);
    } else if (word == "DEL") {
      Op o{'D', 0, 0, ""};
      w >> o.id;
      ops[trans].push_back(o);
    } else if (word == "ACK") {
      acked.insert(trans);
      e.acked++;
    } else if (word == "ROLLED") {
      e.rolled++;
    } else if (word == "OPEN") {
      e.open++;
    }
  }
  for (const auto &[trans, list] : ops) {
    if (acked.count(trans) == 0) continue;
    for (const Op &o : list) {
      if (o.kind == 'I') {
        EXPECT_TRUE(e.rows.emplace(o.id, o.name).second) << "key " << o.id << " inserted twice";
      } else {
        EXPECT_EQ(e.rows.erase(o.id), 1u) << "transaction " << trans << " changes missing key " << o.id;
        if (o.kind == 'U') e.rows[o.new_id] = o.name;
      }
    }
  }
  return e;
}

// What a verify run printed: the table record, the rows of the full scan
// (key -> name, key -> positions) and the index hits (key -> positions).
struct Seen {
  std::vector<std::string> desc;
  std::map<int, std::string> rows;
  std::map<int, std::multiset<std::string>> scan_pos, index_pos;
  bool verified = false;
};

Seen parse_seen(const std::string &out) {
  Seen s;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string word;
    w >> word;
    if (word == "DESC") {
      s.desc.push_back(line);
    } else if (word == "ROW") {
      int id;
      std::string name, pos;
      w >> id >> name >> pos;
      EXPECT_TRUE(s.rows.emplace(id, name).second) << "key " << id << " seen twice in the scan";
      s.scan_pos[id].insert(pos);
    } else if (word == "IDX") {
      int id;
      std::string pos;
      w >> id >> pos;
      s.index_pos[id].insert(pos);
    } else if (word == "VERIFIED") {
      s.verified = true;
    }
  }
  return s;
}

std::vector<std::string> desc_lines(const std::string &out) { return parse_seen(out).desc; }

class RowOpsCrash : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::string(ZP_ROWOPS_WORK_BIN).empty()) GTEST_SKIP() << "the workload program is not built";
    // The workload runs in place of the server program of the installation.
    bin_ = root_ + "/bin/rowops_work";
    std::string cp = "cp '" + std::string(ZP_ROWOPS_WORK_BIN) + "' '" + bin_ + "'";
    ASSERT_EQ(std::system(cp.c_str()), 0);
    ini_ = boot_test_ini() + ",strictly_commit=true";
  }
  // Runs a verify pass (stopping the server in order when stop is set) and
  // returns what it printed.
  std::string verify(const std::string &tag, bool stop) {
    std::vector<std::string> args = {"verify"};
    if (stop) args.push_back("stop");
    args.push_back("--child");
    args.push_back(ini_);
    pid_t pid = start(args, tag);
    int st = wait_exit(pid, 240000);
    std::string out = read_file(root_ + "/" + tag + ".out");
    EXPECT_EQ(st, stop ? 4 : 0) << out << read_file(root_ + "/" + tag + ".err");
    return out;
  }
  // The rows the scan and the index give equal the expected ones, and
  // every row is found by the index at its own position, nothing else.
  static void expect_state(const Seen &s, const Expected &e) {
    EXPECT_TRUE(s.verified);
    EXPECT_EQ(s.rows, e.rows);
    EXPECT_EQ(s.index_pos, s.scan_pos);
  }
  void kill_and_check(const std::string &mode, bool clean_restart);
  std::string ini_;
};

// Runs the workload (mode "run" or "run_redo"), kills it once it waits
// inside its open transaction, and checks the recovery of the kill and, with
// clean_restart, a start after an orderly stop.
void RowOpsCrash::kill_and_check(const std::string &mode, bool clean_restart) {
  pid_t pid = start({mode, "--child", ini_}, "run");
  // A workload that gave up says so on its error output: no waiting then.
  bool ready = eventually(
      [&] {
        return read_file(root_ + "/run.out").find("READY\n") != std::string::npos ||
               read_file(root_ + "/run.err").find("rowops_work:") != std::string::npos;
      },
      240000);
  std::string early_out = read_file(root_ + "/run.out");
  ASSERT_TRUE(ready && early_out.find("READY\n") != std::string::npos)
      << early_out << read_file(root_ + "/run.err");
  kill(pid, SIGKILL);
  ASSERT_EQ(wait_exit(pid), 128 + SIGKILL);
  std::string run_out = read_file(root_ + "/run.out");
  Expected e = replay(run_out);
  EXPECT_EQ(e.acked, 23);
  EXPECT_EQ(e.rolled, 1);
  EXPECT_EQ(e.open, 1);
  ASSERT_GT(e.rows.size(), 100u);
  std::vector<std::string> desc = desc_lines(run_out);
  // The table, then its four columns; NUMERIC(12,2) has the scale word
  // 12 << 16 | 2.
  ASSERT_EQ(desc.size(), 5u) << run_out;
  EXPECT_NE(desc[3].find(" AMT NUMERIC scale 786434 "), std::string::npos) << desc[3];

  // Recovery after the kill; the table record reloads as it was.
  Seen s = parse_seen(verify("verify1", clean_restart));
  expect_state(s, e);
  EXPECT_EQ(s.desc, desc);
  if (!clean_restart) return;

  // An orderly stop (the pass above) and a new start give the same.
  Seen again = parse_seen(verify("verify2", false));
  expect_state(again, e);
  EXPECT_EQ(again.scan_pos, s.scan_pos);
  EXPECT_EQ(again.desc, desc);
}

// Checkpoints before, amid and inside the open transaction: the data files
// hold its uncommitted changes, which recovery takes back.
TEST_F(RowOpsCrash, KilledWorkloadRecoversExactlyTheCommittedRows) { kill_and_check("run", true); }

// No checkpoint after the boot's: the table's catalog rows, its stores, the
// index tree and every row come back from the redo alone.
TEST_F(RowOpsCrash, KilledWorkloadRecoversFromTheRedoAlone) { kill_and_check("run_redo", false); }

}  // namespace rowops_crash_test
