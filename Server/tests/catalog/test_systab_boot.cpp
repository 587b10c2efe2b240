// The system tables at boot, seen from outside the server: a fresh home opens
// them and creates their global stores; later starts, after an orderly stop
// and after a kill, open them again and create no store. Every start opens
// every system index tree (no index is left out).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../frame/test_boot_util.h"
#include "../frame/test_startup_util.h"

namespace systab_boot_test {

class SysTabBoot : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    ini_ = boot_test_ini();
  }
  pid_t boot(const std::string &tag) {
    pid_t pid = start({"--child", ini_}, tag);
    EXPECT_TRUE(wait_for_text(root_ + "/" + tag + ".out", "All service started.\r\n", 180000))
        << read_file(root_ + "/" + tag + ".out");
    return pid;
  }
  // The gstore records in use of database 1's objects in the global system
  // space: control blocks of 8192 bytes, a 12-byte head, 72-byte records.
  int sys_records() {
    std::string g = read_file(root_ + "/ZHOME/CATA/GSYS1.SYS");
    const size_t blk = 8192, per = (blk - 12) / 72;
    int n = 0;
    for (size_t b = 0; b + blk <= g.size(); b += blk)
      for (size_t i = 0; i < per; i++) {
        const char *r = g.data() + b + 12 + 72 * i;
        uint32_t no;
        uint64_t key;
        std::memcpy(&no, r, 4);
        std::memcpy(&key, r + 16, 8);
        uint8_t copies = static_cast<uint8_t>(r[29]);
        if (no != 0 && (copies >> 6) > 0 && (key >> 32) == 1) n++;
      }
    return n;
  }
  // Whether any start so far left a system index out.
  bool index_left_out() {
    std::string trace = read_file(root_ + "/ZPLOG/TRACE.LOG");
    return trace.find("SYS_IDX_OPEN_ERR") != std::string::npos || trace.find("OpenIdxErr") != std::string::npos;
  }
  std::string ini_;
};

TEST_F(SysTabBoot, FreshHomeCreatesTheStoresOnceAndLaterStartsOnlyOpenThem) {
  pid_t pid = boot("first");
  std::string out = read_file(root_ + "/first.out");
  EXPECT_NE(out.find("Open all system tables...ok\r\n"), std::string::npos) << out;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  int created = sys_records();
  EXPECT_EQ(created, 78);  // 44 tables, 25 indexes and 9 LOB columns
  EXPECT_FALSE(index_left_out()) << read_file(root_ + "/ZPLOG/TRACE.LOG");

  pid = boot("second");
  out = read_file(root_ + "/second.out");
  EXPECT_NE(out.find("Open all system tables...ok\r\n"), std::string::npos) << out;
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  EXPECT_EQ(sys_records(), created);
  EXPECT_FALSE(index_left_out()) << read_file(root_ + "/ZPLOG/TRACE.LOG");

  pid = boot("third");
  out = read_file(root_ + "/third.out");
  EXPECT_NE(out.find("Open all system tables...ok\r\n"), std::string::npos) << out;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(sys_records(), created);
  EXPECT_FALSE(index_left_out()) << read_file(root_ + "/ZPLOG/TRACE.LOG");
}

// The empty index trees a first start makes reach the next start through the
// redo when the first start is killed before it writes its blocks.
TEST_F(SysTabBoot, IndexTreesOfAKilledFirstStartOpenAtTheNextStart) {
  pid_t pid = boot("first");
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);
  pid = boot("second");
  std::string out = read_file(root_ + "/second.out");
  EXPECT_NE(out.find("Open all system tables...ok\r\n"), std::string::npos) << out;
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  EXPECT_EQ(sys_records(), 78);
  EXPECT_FALSE(index_left_out()) << read_file(root_ + "/ZPLOG/TRACE.LOG");
}

}  // namespace systab_boot_test
