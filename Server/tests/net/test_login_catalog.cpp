// Logins of a new system checked end to end through zsql: the system
// database made at the first start holds SYSDBA's password verifier, which
// survives restarts and a kill -9; SYSSSO has no password; the first
// password comes from the environment, a key file or is printed once.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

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

// Runs zsql with args through a shell (env are assignments put before it);
// its output (stdout and stderr) and exit status.
std::pair<int, std::string> run_zsql(const std::string &root, const std::string &env, const std::string &args) {
  std::string out = root + "/zsql_run.out";
  std::string cmd = env + " timeout 60 '" + std::string(ZP_ZSQL_BIN) + "' " + args + " </dev/null >'" + out + "' 2>&1";
  int st = std::system(cmd.c_str());
  std::ifstream f(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

// zsql on a terminal (a pseudo-terminal): answers the password prompt with
// answer and returns everything the terminal showed; the child is killed
// when it does not end in time.
std::string zsql_on_terminal(const std::vector<std::string> &args, const std::string &answer, int *status) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    unsetenv("ZSQL_PASSWORD");
    std::vector<char *> argv{const_cast<char *>(ZP_ZSQL_BIN)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZP_ZSQL_BIN, argv.data());
    _exit(127);
  }
  *status = -1;
  if (pid < 0) return "forkpty failed";
  std::string seen;
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_ms(30000));
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char b[512];
      ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;  // the child ended and closed the terminal
      seen.append(b, static_cast<size_t>(n));
    }
    if (!answered && seen.find("Password: ") != std::string::npos) {
      std::string line = answer + "\n";
      (void)!write(master, line.data(), line.size());
      answered = true;
    }
  }
  // The terminal closes a moment before the child can be reaped: wait for
  // its end until the same deadline.
  int st = 0;
  pid_t done = waitpid(pid, &st, WNOHANG);
  while (done == 0 && std::chrono::steady_clock::now() < end) {
    poll(nullptr, 0, 20);
    done = waitpid(pid, &st, WNOHANG);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    seen += "\n(killed: no end in time)";
  } else {
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  close(master);
  return seen;
}

// Whether out has the line "1 |  | 2" as zsql prints the row (1, '', 2):
// "1", blanks, "|", at least one blank, "| 2".
bool has_row_1_empty_2(const std::string &out) {
  auto row_at = [&](size_t p) {
    if (p >= out.size() || out[p++] != '1') return false;
    while (p < out.size() && out[p] == ' ') p++;
    if (p >= out.size() || out[p++] != '|') return false;
    if (p >= out.size() || out[p] != ' ') return false;
    while (p < out.size() && out[p] == ' ') p++;
    return out.compare(p, 4, "| 2\n") == 0;
  };
  for (size_t at = 0;; at++) {
    if (row_at(at)) return true;
    at = out.find('\n', at);
    if (at == std::string::npos) return false;
  }
}

// The password comes from -p, from a prompt without echo (-p without a
// value) or from ZSQL_PASSWORD; values are printed by their length, so the
// empty string (one zero byte on the wire) does not cut the row short.
TEST_F(LoginCatalog, PasswordPromptEnvironmentAndWholeRows) {
  const std::string pw = "Prompt#Pass-31";
  boot("run", pw.c_str());
  const std::string conn = "-h 127.0.0.1 -P " + std::to_string(port_) + " -u SYSDBA";

  auto r = run_zsql(root_, "ZSQL_PASSWORD='" + pw + "'", conn + " -e \"SELECT 1, '', 2 FROM DUAL\"");
  EXPECT_EQ(r.first, 0) << r.second;
  EXPECT_TRUE(has_row_1_empty_2(r.second)) << r.second;
  EXPECT_EQ(r.second.find('\0'), std::string::npos);

  r = run_zsql(root_, "ZSQL_PASSWORD='Not-The-Pass1'", conn + " -e \"SELECT 1 FROM DUAL\"");
  EXPECT_NE(r.first, 0) << r.second;  // the variable is what was sent
  r = run_zsql(root_, "ZSQL_PASSWORD='Not-The-Pass1'", conn + " -p '" + pw + "' -e \"SELECT 1 FROM DUAL\"");
  EXPECT_EQ(r.first, 0) << r.second;  // -p wins over the variable
  r = run_zsql(root_, "env -u ZSQL_PASSWORD", conn + " -e \"SELECT 1 FROM DUAL\"");
  EXPECT_EQ(r.first, 2) << r.second;
  EXPECT_NE(r.second.find("ZSQL_PASSWORD"), std::string::npos) << r.second;
  // -p without a value and no terminal: refused, nothing read from stdin.
  r = run_zsql(root_, "setsid -w env -u ZSQL_PASSWORD", conn + " -p -e \"SELECT 1 FROM DUAL\"");
  EXPECT_EQ(r.first, 2) << r.second;

  // On a terminal: -p before another option and -p last both ask; the
  // answer is not echoed.
  const std::vector<std::string> base{"-h", "127.0.0.1", "-P", std::to_string(port_), "-u", "SYSDBA"};
  for (bool last : {false, true}) {
    std::vector<std::string> args = base;
    if (last) {
      args.insert(args.end(), {"-e", "SELECT 41 + 1 FROM DUAL", "-p"});
    } else {
      args.insert(args.end(), {"-p", "-e", "SELECT 41 + 1 FROM DUAL"});
    }
    int st = -1;
    std::string seen = zsql_on_terminal(args, pw, &st);
    EXPECT_EQ(st, 0) << seen;
    EXPECT_NE(seen.find("Password: "), std::string::npos) << seen;
    EXPECT_NE(seen.find("42"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(pw), std::string::npos) << seen;  // no echo
  }
  int st = -1;
  std::vector<std::string> wrong = base;
  wrong.insert(wrong.end(), {"-p", "-e", "SELECT 1 FROM DUAL"});
  std::string seen = zsql_on_terminal(wrong, "Wrong#Pass-31", &st);
  EXPECT_NE(st, 0) << seen;
}

}  // namespace login_catalog_test
