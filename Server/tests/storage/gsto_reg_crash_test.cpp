// The mirror master's registration of a chain truncation across a kill -9,
// seen from outside the server: the gsto_reg_work program (tools/crashtest)
// boots the server library in its own process, appends a member to a chain
// after a checkpoint, takes the registered truncation of the chain, makes
// the redo durable and kills itself. A new process recovers the database:
// the head must hold the registered record (no member, its own tail, the
// raised change number) in the cache and in its control block, whether the
// control block was written through before the kill (the roll-forward of
// the append must not bring the member back) or left in the pool (the
// truncation must come from the redo). Each case costs two server starts.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

#include "../frame/test_boot_util.h"
#include "../frame/test_startup_util.h"

#ifndef ZP_GSTO_REG_WORK_BIN
#define ZP_GSTO_REG_WORK_BIN ""
#endif

namespace gsto_reg_crash_test {

class GstoRegCrash : public ServerInstall, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (std::string(ZP_GSTO_REG_WORK_BIN).empty()) GTEST_SKIP() << "the workload program is not built";
    char tmpl[] = "/tmp/zp_gsreg_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0770), 0);
    bin_ = root_ + "/bin/gsto_reg_work";
    std::string cp = "cp '" + std::string(ZP_GSTO_REG_WORK_BIN) + "' '" + bin_ + "'";
    ASSERT_EQ(std::system(cp.c_str()), 0);
    ASSERT_TRUE(write_small_datafile_ini(root_));
    // catalog_write_through: 2 writes each control block through, 0 leaves
    // it to the write-back.
    ini_ = boot_test_ini() + ",catalog_write_through=" + std::to_string(GetParam());
  }
  std::string ini_;
};

TEST_P(GstoRegCrash, RegisteredTruncationSurvivesAKill) {
  pid_t pid = start({"run", "--child", ini_}, "run");
  const std::string out = root_ + "/run.out", err = root_ + "/run.err";
  ASSERT_EQ(wait_exit(pid, 240000), 128 + SIGKILL) << read_file(out) << read_file(err);
  ASSERT_NE(read_file(out).find("KILLPOINT"), std::string::npos) << read_file(out) << read_file(err);
  unsigned head = 0;
  unsigned long long lsn = 0;
  {
    std::istringstream meta(read_file(root_ + "/gsto_reg.meta"));
    ASSERT_TRUE(meta >> head >> lsn) << read_file(root_ + "/gsto_reg.meta");
  }

  pid_t v = start({"verify", "--child", ini_}, "verify");
  int st = wait_exit(v, 240000);
  std::string vout = read_file(root_ + "/verify.out");
  ASSERT_EQ(st, 0) << vout << read_file(root_ + "/verify.err");
  ASSERT_NE(vout.find("VERIFIED"), std::string::npos) << vout;
  const std::string h = std::to_string(head), l = std::to_string(lsn);
  EXPECT_NE(vout.find("HEAD " + h + " 0 " + h + " " + l + "\n"), std::string::npos) << vout;
  EXPECT_NE(vout.find("SLOT 0 " + h + " " + l + "\n"), std::string::npos) << vout;
}

INSTANTIATE_TEST_SUITE_P(WriteThrough, GstoRegCrash, ::testing::Values(2, 0));

}  // namespace gsto_reg_crash_test
