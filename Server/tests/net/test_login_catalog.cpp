// Logins of a new system checked end to end through zsql: the system
// database made at the first start holds SYSDBA's password verifier, which
// survives restarts and a kill -9; SYSSSO has no password; the first
// password comes from the environment, a key file or is printed once.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "../frame/test_startup_util.h"
#include "net_sock_util.h"
#include "zp_test_util.h"

#ifndef ZP_ZSQL_BIN
#define ZP_ZSQL_BIN ""
#endif

namespace login_catalog_test {

class LoginCatalog : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    if (std::string(ZP_ZSQL_BIN).empty()) GTEST_SKIP() << "zsql is not built";
    port_ = free_port();
  }
  void TearDown() override {
    stop(SIGTERM);
    unsetenv("ZEPT_INIT_PASSWORD");
    ServerInstall::TearDown();
  }
  // Starts the server (password from the environment when given) and waits
  // until it listens.
  void boot(const std::string &tag, const char *init_password = nullptr, const std::string &extra_ini = "") {
    if (init_password)
      setenv("ZEPT_INIT_PASSWORD", init_password, 1);
    else
      unsetenv("ZEPT_INIT_PASSWORD");
    std::string ini = "--start-ini=data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,listen_port=" +
                      std::to_string(port_) + kSmallDbIni + extra_ini;
    pid_ = start({"--child", ini}, tag);
    unsetenv("ZEPT_INIT_PASSWORD");
    ASSERT_TRUE(wait_for_text(root_ + "/" + tag + ".out", "Listening at port")) << read_file(root_ + "/" + tag + ".err");
  }
  void stop(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    wait_exit(pid_, 60000);
    pid_ = -1;
  }
  // Logs in through zsql as user with password and ends; its output (stdout
  // and stderr) and exit status.
  std::pair<int, std::string> zsql(const std::string &user, const std::string &password) {
    std::string out = root_ + "/zsql.out";
    std::string cmd = "timeout 60 '" + std::string(ZP_ZSQL_BIN) + "' -h 127.0.0.1 -P " +
                      std::to_string(port_) + " -u '" + user + "' -p '" + password + "' </dev/null >'" + out + "' 2>&1";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out)};
  }
  bool logs_in(const std::string &user, const std::string &password) {
    auto r = zsql(user, password);
    return r.first == 0 && r.second.find("Illegal user.") == std::string::npos;
  }
  // The generated password of the run's output ("" when there is none) and
  // how many password lines it holds.
  std::string printed_password(const std::string &tag, int *lines) {
    std::string out = read_file(root_ + "/" + tag + ".out");
    const std::string head = "SYSDBA initial password: ";
    *lines = 0;
    std::string pw;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
      ++*lines;
      pw = out.substr(at + head.size(), out.find_first_of("\r\n", at) - at - head.size());
    }
    return pw;
  }
  std::string key_file() { return read_file(root_ + "/SETUP/sysusers.key"); }

  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(LoginCatalog, InitPasswordFromEnvironment) {
  const char *pw = "Env#Login-Pass7";
  boot("run", pw);
  std::string out = read_file(root_ + "/run.out");
  EXPECT_NE(out.find("Create system database..."), std::string::npos) << out;
  EXPECT_NE(out.find("ok.\r\n"), std::string::npos);
  EXPECT_EQ(out.find("initial password"), std::string::npos);
  EXPECT_TRUE(logs_in("sysdba", pw)) << zsql("sysdba", pw).second;
  auto wrong = zsql("SYSDBA", "Env#Login-Pass8");
  EXPECT_NE(wrong.first, 0);
  EXPECT_NE(wrong.second.find("Illegal user."), std::string::npos) << wrong.second;
  auto sso = zsql("SYSSSO", pw);
  EXPECT_NE(sso.second.find("Illegal user."), std::string::npos) << "SYSSSO has no password: " << sso.second;
  EXPECT_EQ(key_file().find(pw), std::string::npos) << "only a verifier is stored";
}

// Without the environment's password one line shows the generated one; the
// password keeps working after an orderly restart and after a kill -9, and
// no start prints a password again.
TEST_F(LoginCatalog, GeneratedPasswordSurvivesRestartAndKill) {
  boot("run1");
  int lines = 0;
  std::string pw = printed_password("run1", &lines);
  ASSERT_EQ(lines, 1) << read_file(root_ + "/run1.out");
  ASSERT_EQ(pw.size(), 16u);
  EXPECT_TRUE(logs_in("SYSDBA", pw));
  stop(SIGTERM);
  boot("run2");
  printed_password("run2", &lines);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(read_file(root_ + "/run2.out").find("Create system database"), std::string::npos);
  EXPECT_TRUE(logs_in("SYSDBA", pw));
  stop(SIGKILL);
  boot("run3");
  printed_password("run3", &lines);
  EXPECT_EQ(lines, 0);
  EXPECT_TRUE(logs_in("SYSDBA", pw)) << zsql("SYSDBA", pw).second;
}

// A key file of an older home (100,000 rounds; digest from Python's
// hashlib.pbkdf2_hmac) gives the new system its password without a
// password line; new verifiers take pwd_hash_rounds.
TEST_F(LoginCatalog, KeyFileWithHundredThousandRounds) {
  std::ofstream(root_ + "/SETUP/sysusers.key")
      << "SYSDBA:100000:101112131415161718191a1b1c1d1e1f:"
         "baf9b767fec3d01c02dc8df6657bcacdbb2cac87e955e0eb37ce5d7767fe0886\n";
  boot("run", nullptr, ",pwd_hash_rounds=20000");
  int lines = 0;
  printed_password("run", &lines);
  EXPECT_EQ(lines, 0) << read_file(root_ + "/run.out");
  EXPECT_TRUE(logs_in("SYSDBA", "Key-File-Pass1")) << zsql("SYSDBA", "Key-File-Pass1").second;
  EXPECT_FALSE(logs_in("SYSDBA", "Key-File-Pass2"));
}

// With pwd_hash_rounds 20000 the environment's password is stored with
// 20000 rounds (the key file's line shows the count) and logs in.
TEST_F(LoginCatalog, HashRoundsParameter) {
  boot("run", "Rounds#Pass-20k", ",pwd_hash_rounds=20000");
  EXPECT_EQ(key_file().rfind("SYSDBA:20000:", 0), 0u) << key_file();
  EXPECT_TRUE(logs_in("SYSDBA", "Rounds#Pass-20k"));
}

}  // namespace login_catalog_test
