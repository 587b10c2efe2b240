// Boot and shutdown of the server program and its run modes, run as
// processes; and the boot tables.
#include <gtest/gtest.h>

#include <cstring>

#include "server/boot.h"
#include "test_boot_util.h"
#include "test_startup_util.h"

namespace {

// Runs the server program as separate processes and judges it from outside, by exit status,
// process ids, captured output and the event log. A test starts a process in a run mode, waits for
// the text that marks the end of start-up, and only then sends signals or reads process ids. Where
// a launcher returns at once, the id of the process left behind is taken from the text it printed.
// The last two tests start no process: they check the boot and exit step tables and the random
// number step directly.
class Boot : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    ini_ = boot_test_ini();
  }
  std::string ini_;
  std::string events() { return read_file(root_ + "/ZPLOG/EVENT.LOG"); }
  // The server's process id from its banner in file.
  static pid_t server_pid(const std::string &text, int nth = 1) {
    // Here npos means "no hit yet": the first search starts at 0, each later one a character past
    // the previous hit. With nth = 2 and a single banner in the text, the second search fails and
    // the result is -1.
    size_t at = std::string::npos;
    for (int i = 0; i < nth; i++) {
      at = text.find("database server PID=", at == std::string::npos ? 0 : at + 1);
      if (at == std::string::npos) return -1;
    }
    return (pid_t)std::atoi(text.c_str() + at + std::strlen("database server PID="));
  }
};

TEST_F(Boot, ForegroundStartAndOrderedStopOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::string tag = "sig" + std::to_string(sig);
    pid_t pid = start({"--child", ini_}, tag);
    ASSERT_TRUE(wait_for_text(root_ + "/" + tag + ".out", "All service started.\r\n"));
    kill(pid, sig);
    // Both signals end in the same status 4; the signal's own number is looked for in the event
    // log below.
    EXPECT_EQ(wait_exit(pid), 4);
    std::string out = read_file(root_ + "/" + tag + ".out");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind("ZeptDB 12.0.0 (Built:2025-12-30 12:10:07 BETA-b11508)\r\nStart at: ", 0), 0u);
    EXPECT_NE(out.find("database server PID=" + std::to_string(pid) + "\r\n"), std::string::npos);
    const char *order[] = {"All service started.\r\n", "System exit signal recved(4).\r\n",
                           "\r\nSystem is doing cleanup,please wait a moment\r\n", "Closing net ...done.\r\n",
                           "Waiting tasks finish...done.\r\n", "Closing storages ...done.\r\n",
                           "System terminated.\r\n"};
    size_t at = 0;
    // Each search starts where the previous text was found, which enforces the order. It starts at
    // that text's beginning, not its end, because the cleanup message opens with a line break that
    // may be the one closing the line before it.
    for (const char *t : order) {
      size_t k = out.find(t, at);
      ASSERT_NE(k, std::string::npos) << t << " in\n" << out;
      at = k;
    }
    std::string ev = events();
    EXPECT_NE(ev.find("SYS_START"), std::string::npos);
    EXPECT_NE(ev.find("All service started."), std::string::npos);
    EXPECT_NE(ev.find("Recieve signal(" + std::to_string(sig) + ")"), std::string::npos);
    EXPECT_NE(ev.find("Closing storages ...done,System terminated."), std::string::npos);
    EXPECT_NE(ev.find("exit(4)"), std::string::npos);
  }
}

TEST_F(Boot, SecondInstanceOnTheSameSetupStops) {
  pid_t pid = start({"--child", ini_});
  // The first server must be fully up before the second starts, or either could be the one that
  // finds the other.
  ASSERT_TRUE(wait_for_text(root_ + "/run.out", "All service started.\r\n"));
  pid_t second = start({"--child", ini_}, "second");
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_NE(read_file(root_ + "/second.out").find("Another instance is running."), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
}

TEST_F(Boot, BackgroundModeDetachesAndAppendsToTheRunningLog) {
  // The log gets a line before the start, so that appending can be told from overwriting.
  std::string log = root_ + "/bin/stdout.txt";
  { std::ofstream(log) << "earlier run\n"; }
  ProcResult r = run({"--server", ini_});
  EXPECT_EQ(r.status, 0);
  size_t at = r.out.find("Start database process PID=");
  ASSERT_NE(at, std::string::npos) << r.out;
  pid_t child = (pid_t)std::atoi(r.out.c_str() + at + std::strlen("Start database process PID="));
  adopt(child);
  EXPECT_NE(r.out.find(",output redirects to file stdout.txt.\n"), std::string::npos);
  ASSERT_TRUE(wait_for_text(log, "All service started.\r\n"));
  std::string text = read_file(log);
  // The old line is still first and the banner follows it directly.
  EXPECT_EQ(text.rfind("earlier run\nZeptDB 12.0.0 (Built:", 0), 0u);
  EXPECT_EQ(server_pid(text), child);
  kill(child, SIGTERM);
  EXPECT_TRUE(wait_gone(child));
  EXPECT_TRUE(wait_for_text(log, "System terminated.\r\n"));
}

TEST_F(Boot, DaemonRestartsTheServerUntilStopped) {
  std::string log = root_ + "/bin/stdout.txt";
  ProcResult r = run({"--daemon", ini_});
  EXPECT_EQ(r.status, 0);
  size_t at = r.out.find("Start database process PID=");
  ASSERT_NE(at, std::string::npos) << r.out;
  pid_t supervisor = (pid_t)std::atoi(r.out.c_str() + at + std::strlen("Start database process PID="));
  adopt(supervisor);
  ASSERT_TRUE(wait_for_text(log, "All service started.\r\n"));
  pid_t first = server_pid(read_file(log));
  // This has to stop the test on -1: kill with process id -1 would signal every process the user
  // may reach.
  ASSERT_GT(first, 0);
  adopt(first);
  kill(first, SIGKILL);  // a crash: the supervisor starts a new server
  // The log still holds this line from the killed server, so the second occurrence is what shows
  // the restart.
  ASSERT_TRUE(wait_for_text(log, "All service started.\r\n", 60000, 2)) << read_file(log);
  pid_t second = server_pid(read_file(log), 2);
  adopt(second);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  kill(supervisor, SIGTERM);  // passed on to the server
  EXPECT_TRUE(wait_gone(supervisor));
  EXPECT_TRUE(wait_gone(second));
  EXPECT_TRUE(wait_for_text(log, "System terminated.\r\n"));
}

// A server that ends with status 3 (here: a rejected parameter value) is not
// started again.
TEST_F(Boot, DaemonStopsWhenTheServerEndsWithStatusThree) {
  ProcResult r = run({"--daemon", "--start-ini=task_thd_num=99999999"});
  EXPECT_EQ(r.status, 0);
  size_t at = r.out.find("Start database process PID=");
  ASSERT_NE(at, std::string::npos) << r.out;
  pid_t supervisor = (pid_t)std::atoi(r.out.c_str() + at + std::strlen("Start database process PID="));
  adopt(supervisor);
  // The log is read only after the supervisor is gone, when it can no longer start another server.
  EXPECT_TRUE(wait_gone(supervisor));
  std::string log = read_file(root_ + "/bin/stdout.txt");
  EXPECT_EQ(server_pid(log, 2), -1) << "started once only";
}

TEST(BootTables, StepsKeepTheBootOrder) {
  auto pos = [](const char *name) {
    for (int i = 0; i < boot_step_num; i++)
      if (std::strcmp(boot_steps[i].name, name) == 0) return i;
    return -1;
  };
  const char *order[] = {"get_sys_info",      "init_thd_mgr",     "signals",           "init_mem_mgr",
                         "init_lexer_keyword", "work_dir",         "init_err_mgr",      "load_setups",
                         "init_ctl_mgr",      "init_buff_mgr",    "init_buff_io",      "load_mount_info",
                         "load_type_maps",    "load_dl_func",     "init_datafile_mgr", "init_id_mgr",
                         "init_rand_mgr",     "init_dtype_tab",   "init_buildin_aggrs", "init_charsets",
                         "init_task_pool",    "init_tls_env",     "init_sga_mgr",      "open_command_log",
                         "init_event_center", "start_clock_maint_thd", "start_buff_thds", "all_started",
                         "make_task_chk_thd"};
  // Starting at -1 lets the first name stand at index 0. Steps not listed may lie between the
  // listed ones, and a missing name fails as -1 before the order is compared.
  int last = -1;
  for (const char *n : order) {
    int p = pos(n);
    ASSERT_GE(p, 0) << n;
    EXPECT_GT(p, last) << n;
    last = p;
  }
  EXPECT_STREQ(exit_steps[exit_step_num - 1].name, "close_storages");
}

TEST(BootRandom, LinearCongruentialStep) {
  rand_seed = 1;
  // From seed 1 the new state is 1103527590; its upper half is 16838, which fits in 15 bits and is
  // the number returned. The state keeps all 32 bits, and unsigned arithmetic wraps on overflow.
  uint32_t s = 1u * 1103515245u + 12345u;
  EXPECT_EQ(zp_rand(), (int)((s >> 16) & 0x7FFF));
  EXPECT_EQ(rand_seed, s);
}

}  // namespace
