// The initial script: its splitting into pieces, each piece in a
// transaction of its own, and the file read from the program's directory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "catalog/sysdb.h"
#include "frame/process.h"
#include "test_cscan_fixture.h"

namespace sysdb_test {

std::vector<std::string> pieces;

// Records each piece; a piece "FAIL n" writes schema n and then raises, any
// other "S n" writes schema n.
void recording_runner(const char *text) {
  pieces.emplace_back(text);
  int n = 0;
  if (std::sscanf(text, "S %d", &n) == 1 || std::sscanf(text, "FAIL %d", &n) == 1)
    create_schema(1, n, ("SCH" + std::to_string(n)).c_str(), 1, false);
  if (std::strncmp(text, "FAIL", 4) == 0) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

class InitScript : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    pieces.clear();
    script_stmt_runner = recording_runner;
  }
  void TearDown() override {
    script_stmt_runner = nullptr;
    CataEnv::TearDown();
  }
  std::vector<std::string> split(const std::string &text) {
    pieces.clear();
    std::string buf = text;
    run_script_text(buf.data(), &zp_charset_utf8_general_ci);
    return pieces;
  }
};

TEST_F(InitScript, SplitsOnSlashLinesWithCarriageReturns) {
  typedef std::vector<std::string> V;
  struct {
    std::string text;
    V want;
  } cases[] = {
      {"S 1\r\n/\r\nS 2\r\n/\r\n", V{"S 1", "S 2"}},
      {"A\r\n/\r\nB", V{"A"}},                       // text after the last separator is not run
      {"A;\r\nB;", V{}},                             // no separator: nothing runs
      {"A\n/\nB\n/\n", V{}},                         // bare line feeds are no separator
      {"A\r\n/\nB\r\n/\r\n", V{"A\r\n/\nB"}},        // half a separator stays in the piece
      {"\r\n/\r\n\r\n/\r\n", V{"", ""}},             // empty pieces still go to the runner
      {"BEGIN\r\n  x := 1;\r\nEND;\r\n/\r\n", V{"BEGIN\r\n  x := 1;\r\nEND;"}},
  };
  for (auto &c : cases) EXPECT_EQ(split(c.text), c.want) << c.text;
}

// A failing piece is rolled back on its own and the next still runs; the
// thread's error record is empty afterwards.
TEST_F(InitScript, FailingPieceLeavesNothingAndNextRuns) {
  TransCtl *b = begin();
  EXPECT_EQ(split("S 501\r\n/\r\nFAIL 502\r\n/\r\nS 503\r\n/\r\n"), (std::vector<std::string>{"S 501", "FAIL 502", "S 503"}));
  EXPECT_EQ(curr_thd()->err_no, 0);
  EXPECT_TRUE(load_schema(1, nullptr, 501));
  EXPECT_FALSE(load_schema(1, nullptr, 502));
  EXPECT_TRUE(load_schema(1, nullptr, 503));
  // The pieces committed on their own: rolling the outer work back keeps them.
  rollback(b);
  begin();
  EXPECT_TRUE(load_schema(1, nullptr, 501));
  EXPECT_TRUE(load_schema(1, nullptr, 503));
}

// Without a statement runner every piece is refused (245), rolled back and
// passed over.
TEST_F(InitScript, WithoutRunnerEachPieceIsRefused) {
  script_stmt_runner = nullptr;
  begin();
  std::string buf = "S 1\r\n/\r\n";
  run_script_sql(buf.c_str(), &zp_charset_utf8_general_ci);
  EXPECT_EQ(curr_thd()->err_no, 0);
}

// zept_init.sql is read from the program's directory, also when it is
// read-only, in GBK; a missing file is skipped.
TEST_F(InitScript, ScriptFileFromProgramDirectory) {
  char saved[sizeof install_dir];
  std::memcpy(saved, install_dir, sizeof saved);
  std::string dir = dir_ + "/prog";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::snprintf(install_dir, sizeof install_dir, "%s", dir.c_str());
  begin();
  const int db_before = curr_thd()->db_id;
  run_init_scripts();
  EXPECT_TRUE(pieces.empty());
  std::string path = dir + "/zept_init.sql";
  // "S 7 \xd6\xd0" is "S 7 中" in GBK.
  std::ofstream(path, std::ios::binary) << "S 7 \xd6\xd0\r\n/\r\nS 8\r\n/\r\nS 9";
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  run_init_scripts();
  std::memcpy(install_dir, saved, sizeof saved);
  EXPECT_EQ(pieces, (std::vector<std::string>{"S 7 \xe4\xb8\xad", "S 8"}));
  EXPECT_EQ(curr_thd()->db_id, db_before) << "the session context is put back";
}

}  // namespace sysdb_test
