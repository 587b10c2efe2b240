// Full-text let splits across a kill -9, seen from outside the server: the
// ftlet_work program (tools/crashtest) boots the server library in its own
// process, lets four threads insert (word, position) pairs into one let and
// kills itself at the n-th split's kill moment, when the split's redo group
// is registered and its pages are still held. A new process recovers the
// database; every pair whose redo was made durable before the kill is found
// exactly once, no pair twice and no position under a foreign word, and the
// let takes further pairs. Each case costs two server starts.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sstream>
#include <string>

#include "../frame/test_boot_util.h"
#include "../frame/test_startup_util.h"

#ifndef ZP_FTLET_WORK_BIN
#define ZP_FTLET_WORK_BIN ""
#endif

namespace ftlet_crash_test {

constexpr int kThreads = 4, kWords = 300;  // as in the workload

class FtletCrash : public ServerInstall, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (std::string(ZP_FTLET_WORK_BIN).empty()) GTEST_SKIP() << "the workload program is not built";
    char tmpl[] = "/tmp/zp_ftcrash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0770), 0);
    bin_ = root_ + "/bin/ftlet_work";
    std::string cp = "cp '" + std::string(ZP_FTLET_WORK_BIN) + "' '" + bin_ + "'";
    ASSERT_EQ(std::system(cp.c_str()), 0);
    ASSERT_TRUE(write_small_datafile_ini(root_));
    ini_ = boot_test_ini();
  }
  std::string ini_;
};

// Killed at the third split (the let still shallow) and at the 25th.
TEST_P(FtletCrash, KillAtASplitLosesNoDurablePair) {
  {
    const int kill_at = GetParam();
    std::string tag = "run", vtag = "verify";
    pid_t pid = start({"run", std::to_string(kill_at), "--child", ini_}, tag);
    std::string out_path = root_ + "/" + tag + ".out";
    bool ended = eventually(
        [&] {
          std::string o = read_file(out_path);
          return o.find("KILLPOINT") != std::string::npos || o.find("DONE") != std::string::npos ||
                 read_file(root_ + "/" + tag + ".err").find("ftlet_work:") != std::string::npos;
        },
        240000);
    ASSERT_TRUE(ended) << read_file(out_path) << read_file(root_ + "/" + tag + ".err");
    std::string run_out = read_file(out_path);
    if (run_out.find("KILLPOINT") == std::string::npos) kill(pid, SIGKILL);
    ASSERT_EQ(wait_exit(pid, 60000), 128 + SIGKILL) << read_file(root_ + "/" + tag + ".err");
    run_out = read_file(out_path);
    ASSERT_NE(run_out.find("KILLPOINT " + std::to_string(kill_at)), std::string::npos) << run_out;
    EXPECT_EQ(run_out.find("FULL"), std::string::npos) << run_out;

    // The pairs acknowledged before the kill, per thread.
    std::map<int, int> acked;
    std::istringstream in(run_out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::string word;
      int t = 0, n = 0;
      if (w >> word >> t >> n && word == "ACK") acked[t] = std::max(acked[t], n);
    }
    int total = 0;
    for (auto &[t, n] : acked) total += n;
    ASSERT_GT(total, 0) << run_out;

    pid_t v = start({"verify", "--child", ini_}, vtag);
    int st = wait_exit(v, 240000);
    std::string vout = read_file(root_ + "/" + vtag + ".out");
    ASSERT_EQ(st, 0) << vout << read_file(root_ + "/" + vtag + ".err");
    ASSERT_NE(vout.find("VERIFIED"), std::string::npos) << vout;
    EXPECT_EQ(vout.find("STRAY"), std::string::npos) << vout.substr(0, 2000);
    EXPECT_NE(vout.find("MORE 400"), std::string::npos) << vout.substr(vout.size() > 2000 ? vout.size() - 2000 : 0);
    std::map<long long, int> found;
    std::istringstream vin(vout);
    while (std::getline(vin, line)) {
      std::istringstream w(line);
      std::string word;
      long long p = 0;
      int times = 0;
      if (w >> word >> p >> times && word == "FOUND") found[p] = times;
    }
    int missing = 0, twice = 0;
    for (auto &[p, times] : found) twice += times != 1;
    // Each lost pair with its thread, its index and its word (the workload's
    // pair_word), and the positions of that word found around it.
    auto word_of = [](long long p) {
      return static_cast<int>((((p - 1) / kThreads) * 13 + ((p - 1) % kThreads) * 101) % kWords);
    };
    std::string lost;
    for (auto &[t, n] : acked)
      for (int i = 0; i < n; i++) {
        long long p = static_cast<long long>(i) * kThreads + t + 1;
        if (found.count(p)) continue;
        missing++;
        lost += "lost position " + std::to_string(p) + ": thread " + std::to_string(t) + ", pair " +
                std::to_string(i) + " of " + std::to_string(n) + " acknowledged, word " +
                std::to_string(word_of(p)) + "; positions of the word found around it:";
        for (auto it = found.lower_bound(p - 12000); it != found.end() && it->first <= p + 12000; ++it)
          if (word_of(it->first) == word_of(p)) lost += " " + std::to_string(it->first);
        lost += "\n";
      }
    EXPECT_EQ(missing, 0) << lost << vout.substr(vout.rfind("ROWS") == std::string::npos ? 0 : vout.rfind("ROWS"));
    EXPECT_EQ(twice, 0);
    EXPECT_GE(static_cast<int>(found.size()), total);
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, FtletCrash, ::testing::Values(3, 25));

}  // namespace ftlet_crash_test
