// The command line of the server program, run as a process.
#include <gtest/gtest.h>

#include "test_startup_util.h"

namespace {

// Leads each expected refusal on stderr. The tests append the specific message and compare the
// whole text, so the spaces at both ends count.
const char kFatal[] = " Fatal error (zeptdb): ";

class Startup : public ServerInstall {};

TEST_F(Startup, VersionAndInfoOptions) {
  // Output is compared whole, so a new version or build stamp must be entered here too. The table
  // is built inside the test because the --start-path row needs root_, which is known only after
  // SetUp.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, "Version: ZeptDB 12.0.0\n"},
      {{"-v"}, "Version: ZeptDB 12.0.0\n"},
      {{"-version"}, "Version: ZeptDB 12.0.0\n"},
      {{"--kernel-version"}, "12.10.7\n"},
      {{"--build-info"}, "Build Time: 2025-12-30 12:10:07 BETA-b11508\n"},
      {{"--start-path"}, root_ + "/bin\n"},
  };
  for (const Case &c : cases) {
    // Each run waits for the program to end and truncates the same two output files, so a result
    // holds nothing from the case before.
    ProcResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

TEST_F(Startup, HelpPrintsTheFixedText) {
  ProcResult r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(r.out.rfind("Usage:\n        zeptdb [options ...]\n\nGeneral options:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  --help |-h |-?              Print the help information and exit.\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nInit options:\n  --init-setup"), std::string::npos);
  EXPECT_NE(r.out.find("  - D=[path]                  Change work directory.\n\n"), std::string::npos);
  EXPECT_EQ(run({"-?"}).out, r.out);
}

TEST_F(Startup, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--v"}, "illegal option (--v)\n"},
      {{"-help"}, "illegal option (-help)\n"},
      {{"--help=1"}, "illegal option (--help=1)\n"},
      {{"--"}, "illegal option (--)\n"},
      {{"child"}, "illegal option (child)\n"},
      {{"--version", "--help"}, "the option '-version' must appear alone.\n"},
      {{"--build-info", "--child"}, "the option '--build-info' must appear alone.\n"},
      {{"--child", "--server"}, "the options '--child', '--server' or '--daemon' conflict with each other.\n"},
      {{"-daemon", "--child"}, "the options '--child', '--server' or '--daemon' conflict with each other.\n"},
      {{"-D./data"}, "'-D' cannot use relative path.\n"},
      {{"-Dabc"}, "program path format error.\n"},
      {{"-D=/no/such/dir"}, "directory does not exist(/no/such/dir).\n"},
      {{"-D", "/data"}, "illegal option (/data)\n"},
      {{"--start-ini"}, "Try \"" + root_ + "/bin/zeptdb --help\" for more information.\n"},
  };
  // An option name may be known and still be refused for its dashes or an attached value, as with
  // -help and --help=1.
  for (const Case &c : cases) {
    ProcResult r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.args[0];
    EXPECT_EQ(r.err, kFatal + c.err) << c.args[0];
  }
}

TEST_F(Startup, InitSetupWritesTheSetupFilesOnce) {
  ProcResult r = run({"--init-setup"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string setup = root_ + "/SETUP/";
  for (const char *f : {"zept.ini", "trust.ini", "types.ini", "mount.ini"}) EXPECT_TRUE(exists(setup + f)) << f;
  EXPECT_NE(read_file(setup + "mount.ini").find("/DATA"), std::string::npos);
  EXPECT_EQ(read_file(setup + "trust.ini"),
            "#Trusted db user ip setup:\r\n"
            "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
            "  trust everydb everyone from anywhere\r\n");
  std::string types = read_file(setup + "types.ini");
  ASSERT_FALSE(types.empty());
  size_t bare_lf = 0;
  // Counts line feeds without a carriage return before them: "a\r\nb\n" gives 1. The test for i ==
  // 0 comes first so that types[i - 1] never reads before the text.
  for (size_t i = 0; i < types.size(); i++)
    if (types[i] == '\n' && (i == 0 || types[i - 1] != '\r')) bare_lf++;
  EXPECT_EQ(bare_lf, 0u) << "line ends are CRLF";
  r = run({"--init-setup"});
  EXPECT_EQ(r.status, 255);
  // The path is compared as text, so the unresolved "/bin/../SETUP" must stay.
  EXPECT_EQ(r.err, std::string(kFatal) + "'" + root_ + "/bin/../SETUP/zept.ini' already exists.\n");
}

// With -D the existence check looks in the work directory, which gets its
// SETUP directory, while the files are written beside the program.
TEST_F(Startup, InitSetupWithWorkDirectory) {
  std::string work = root_ + "/work";
  // The directory must exist before the run, since -D refuses a missing one.
  ASSERT_EQ(mkdir(work.c_str(), 0770), 0);
  ProcResult r = run({"--init-setup", "-D" + work});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(work + "/SETUP"));
  // SetUp already made root_/SETUP, so only the file itself shows where the program wrote.
  EXPECT_TRUE(exists(root_ + "/SETUP/zept.ini"));
  EXPECT_FALSE(exists(work + "/SETUP/zept.ini"));
}

}  // namespace
