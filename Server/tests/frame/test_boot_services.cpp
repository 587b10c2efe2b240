// What boot brings up, seen from outside the server process: the mounts and
// their directories, the data buffers, the crypto library and the process's
// signal dispositions; and the stop when the crypto library is missing.
#include <gtest/gtest.h>

#include <cstring>

#include "test_boot_util.h"
#include "test_startup_util.h"

namespace {

class BootServices : public ServerInstall {
 protected:
  void SetUp() override {
    ServerInstall::SetUp();
    ini_ = boot_test_ini();
  }
  std::string ini_;
  // The mask of ignored signals of a running process (/proc/<pid>/status).
  static unsigned long long ignored_signals(pid_t pid) {
    std::string st = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = st.find("SigIgn:");
    if (at == std::string::npos) return 0;
    return std::strtoull(st.c_str() + at + 7, nullptr, 16);
  }
  static int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  }
  // Runs the server in a user and mount namespace of its own in which every
  // crypto library file the server looks for reads as empty; false when this
  // host does not allow such namespaces.
  bool run_without_crypto_libs(ProcResult *r) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) return false;
    std::string script =
        "for f in /usr/lib/x86_64-linux-gnu/libcrypto.so* /usr/lib/x86_64-linux-gnu/libssl.so* "
        "/usr/lib/libcrypto.so* /usr/lib/libssl.so*; do "
        "[ -e \"$f\" ] && { mount --bind /dev/null \"$f\" || exit 99; }; done; exec '" +
        bin_ + "' --child " + ini_;
    std::string out = root_ + "/run.out", err = root_ + "/run.err";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      if (chdir(root_.c_str()) != 0) _exit(126);
      execlp("unshare", "unshare", "-rm", "sh", "-c", script.c_str(), (char *)nullptr);
      _exit(127);
    }
    procs_.add_child(pid);
    r->status = wait_exit(pid);
    r->out = read_file(out);
    r->err = read_file(err);
    return true;
  }
};

TEST_F(BootServices, RunningServerHasItsDirectoriesBuffersAndCrypto) {
  pid_t pid = start({"--child", ini_});
  ASSERT_TRUE(wait_for_text(root_ + "/run.out", "All service started.\r\n")) << read_file(root_ + "/run.err");
  std::string out = read_file(root_ + "/run.out");
  EXPECT_NE(out.find("init data buffer...ok.\r\n"), std::string::npos) << out;

  // Every standard directory exists and the mounts were recorded.
  for (const char *d : {"ZPLOG", "ZHOME", "ZHOME/CATA", "ZHOME/DATA", "ZHOME/TEMP", "ZVOCA", "ZHOME/REDO",
                        "BACKUP", "ZHOME/ARCH", "ZHOME/UNDO"})
    EXPECT_TRUE(exists(root_ + "/" + d)) << d;
  std::string mounts = read_file(root_ + "/SETUP/mount.ini");
  for (const char *m : {"/ZPLOG", "/CATA", "/DATA", "/TEMP", "/REDO", "/BACKUP", "/ARCH", "/UNDO"})
    EXPECT_NE(mounts.find(m), std::string::npos) << m;

  // The SSL library writes on sockets itself: a peer that went away must not
  // kill the process.
  EXPECT_TRUE(ignored_signals(pid) & (1ULL << (SIGPIPE - 1)));

  std::string ev = read_file(root_ + "/ZPLOG/EVENT.LOG");
  EXPECT_NE(ev.find("libcrypto.so.3 has been found"), std::string::npos) << ev;
  EXPECT_NE(ev.find("Load OpenSSL library, version 3."), std::string::npos) << ev;

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  out = read_file(root_ + "/run.out");
  EXPECT_NE(out.find("Stopping sessions...done.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("System terminated.\r\n"), std::string::npos) << out;

  // A second start on the same directories finds the mounts in place and
  // records none twice.
  pid = start({"--child", ini_}, "again");
  ASSERT_TRUE(wait_for_text(root_ + "/again.out", "All service started.\r\n"));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 4);
  std::string again = read_file(root_ + "/SETUP/mount.ini");
  EXPECT_EQ(count_of(again, "\n/ZPLOG "), 1) << again;
  EXPECT_EQ(count_of(again, "\n/DATA "), 1) << again;
}

// Without the crypto library the start cannot succeed on any retry: the
// process ends with status 3 (which the daemon supervisor does not restart)
// after the usual boot-error line.
TEST_F(BootServices, MissingCryptoLibraryStopsWithStatusThree) {
  ProcResult r;
  if (!run_without_crypto_libs(&r)) GTEST_SKIP() << "no user namespaces on this host";
  ASSERT_NE(r.status, 99) << "cannot hide the libraries: " << r.err;
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.err, " Fatal error (zeptdb): E18073 occurred, see 'ERROR.LOG' for more information.\n");
  std::string ev = read_file(root_ + "/ZPLOG/EVENT.LOG");
  EXPECT_EQ(count_of(ev, " not found"), 4) << ev;
  for (const char *lib : {"libcrypto.so.1.1", "libcrypto.so.3", "libcrypto.so.1.0.0", "libcrypto.so"})
    EXPECT_NE(ev.find(std::string(lib) + " not found"), std::string::npos) << lib;
  EXPECT_EQ(ev.find("has been found"), std::string::npos) << ev;
  EXPECT_NE(read_file(root_ + "/ZPLOG/ERROR.LOG").find("1434"), std::string::npos);
  EXPECT_EQ(r.out.find("All service started."), std::string::npos);
}

}  // namespace
