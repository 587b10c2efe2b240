// Damaged start-up files seen from outside the server process: a control
// file or administrator key file that is damaged stops the start with status
// 3 and a message naming the file; an intact copy of the control file is used
// in place of a damaged one, and a damaged list is never copied over it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_boot_util.h"
#include "test_startup_util.h"

namespace {

class BootDamagedFiles : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    ini_ = boot_test_ini();
  }
  void TearDown() override {
    for (pid_t p : pids_)
      if (alive(p)) {
        kill(p, SIGKILL);
        wait_exit(p);
      }
    ServerInstall::TearDown();
  }
  std::string home(const std::string &rel) { return root_ + "/ZHOME/" + rel; }
  static void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
  }
  // Starts a server, waits until it serves; false when it did not.
  bool boot(const std::string &tag) {
    pid_t pid = start({"--child", ini_}, tag);
    pids_.push_back(pid);
    bool ok = wait_for_text(root_ + "/" + tag + ".out", "All service started.\r\n");
    EXPECT_TRUE(ok) << read_file(root_ + "/" + tag + ".out");
    return ok;
  }
  void stop() {
    pid_t pid = pids_.back();
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 4);
  }
  // A database made by a first start and stopped in order.
  void make_database() {
    ASSERT_TRUE(boot("first"));
    stop();
  }
  std::string ini_;
  std::vector<pid_t> pids_;
};

TEST_F(BootDamagedFiles, EmptyControlFileIsRestoredFromTheCopy) {
  make_database();
  std::string whole = read_file(home("CATA/ZEPT.CTL"));
  write_file(home("CATA/ZEPT.CTL"), "");
  ASSERT_TRUE(boot("second"));
  std::string out = read_file(root_ + "/second.out");
  EXPECT_NE(out.find("control file ZEPT.CTL is damaged (empty); restored from CTL.BAK\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("already exists"), std::string::npos) << out;
  EXPECT_EQ(read_file(home("CATA/ZEPT.CTL")).size(), whole.size());
  stop();
}

TEST_F(BootDamagedFiles, DamagedListIsNotCopiedOverTheCopy) {
  make_database();
  std::string bak = read_file(home("CATA/CTL.BAK"));
  std::string ctl = read_file(home("CATA/ZEPT.CTL"));
  size_t at = ctl.find("/DATA/DATA1.DBF");
  ASSERT_NE(at, std::string::npos);
  ctl[at + 10] = '7';  // /DATA/DATA7.DBF: well formed, and no such file
  write_file(home("CATA/ZEPT.CTL"), ctl);
  ProcResult r = run({"--child", ini_});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("control file ZEPT.CTL differs from CTL.BAK and does not match the data files (data file "
                       "/DATA/DATA1.DBF of tablespace DATA1 became /DATA/DATA7.DBF); neither file was changed\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(home("CATA/CTL.BAK")), bak);
  EXPECT_EQ(read_file(home("CATA/ZEPT.CTL")), ctl);
}

// The key file gives a new system its administrator: a damaged one stops the
// first start before anything is created.
TEST_F(BootDamagedFiles, TruncatedKeyFileStopsWithStatusThree) {
  const std::string key = "SYSDBA:4096:000102030405060708090a0b0c0d0e0f:00010203";
  write_file(root_ + "/SETUP/sysusers.key", key);
  ProcResult r = run({"--child", ini_});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("administrator key file ./SETUP/sysusers.key is damaged or truncated\r\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out.find("All service started."), std::string::npos);
  EXPECT_EQ(r.out.find("initial password"), std::string::npos);
  EXPECT_EQ(read_file(root_ + "/SETUP/sysusers.key"), key) << "the file is left as it is";
}

}  // namespace
