// The byte layout of ERROR.LOG, EVENT.LOG and TRACE.LOG, the level filter,
// muting, rotation and FLUSH_ERROR_LOG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_log_util.h"
#include "types/zpvar.h"

namespace {

// Two bytes, so the tests below that add 2 to rfind(SEP) land on the first byte of a row's last
// column.
const std::string SEP = "\x1F\t";
// Ends a row. Its three bytes are what the tests subtract or skip when they measure from the end
// of the file.
const std::string END = "\x1E\r\n";
// A regular expression, not a literal; the two blanks at its end belong to the time column.
const std::string TIME_RE = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  ";

std::vector<std::string> split_rows(const std::string &s) {
  std::vector<std::string> out;
  size_t p = 0, q;
  while ((q = s.find(END, p)) != std::string::npos) {
    out.push_back(s.substr(p, q - p));
    p = q + END.size();
  }
  return out;
}

// Escapes a literal for a regular expression.
std::string lit(const std::string &s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// Tests change the log settings and point the thread's session and statement at their own locals.
// The fixture saves the settings and clears those pointers on both sides of a test, so none leaves
// a dangling pointer to the next.
class LogTest : public TempWorkDir {
 protected:
  void SetUp() override {
    // Goes first because it creates the work directory and opens the log files that the tests
    // write to.
    TempWorkDir::SetUp();
    saved_level_ = error_level;
    saved_size_ = errlog_size;
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->stmt_text = nullptr;
  }
  void TearDown() override {
    error_level = saved_level_;
    errlog_size = saved_size_;
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->stmt_text = nullptr;
    // Several tests set the database id, and SetUp does not touch it, so it goes back to 1 here.
    thd->db_id = 1;
    TempWorkDir::TearDown();
  }
  int saved_level_, saved_size_;
};

TEST_F(LogTest, ErrorRowWithoutSession) {
  std::string log = read_file("ZPLOG/ERROR.LOG");
  EXPECT_EQ(log, "\xEF\xBB\xBF") << "a new ERROR.LOG holds only the byte-order mark";
  reg_err_log(3, 305, 19077, "名字超长");
  log = read_file("ZPLOG/ERROR.LOG");
  ASSERT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
  std::string blanks(19, ' ');
  // Without a session the address, user and database columns are 19 blanks each, and without a
  // statement the message is the last column. regex_match must consume the whole text, so this
  // also proves that exactly one row follows the mark.
  std::regex row("1" + SEP + "ERROR   " + SEP + "305" + SEP + "19077" + SEP + TIME_RE + SEP + blanks +
                 SEP + blanks + SEP + blanks + SEP + lit("名字超长") + END);
  EXPECT_TRUE(std::regex_match(log.substr(3), row)) << log;
}

TEST_F(LogTest, ErrorRowWithSessionAndStatement) {
  DBC dbc{};
  std::strcpy(dbc.user_name, "alice");
  dbc.conn_kind = 1;
  // The highest byte is the first part of the address: 0A 01 02 03 is logged as 10.1.2.3.
  dbc.client_ip = 0x0A010203;
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  thd->db_id = 5;
  // CR, LF and tab each turn into one blank, hence the three blanks between "1" and "from" in the
  // expected row.
  thd->stmt_text = "select 1\r\n\tfrom t";
  reg_err_log(4, 1, 19001, "m");
  std::vector<std::string> rows = split_rows(read_file("ZPLOG/ERROR.LOG").substr(3));
  ASSERT_EQ(rows.size(), 1u);
  // With a session the columns are padded to 18, 12 and 18 bytes: 8 + 10 for the address, 5 + 7
  // for the user, 1 + 17 for the database.
  std::regex row("1" + SEP + "ABORT   " + SEP + "1" + SEP + "19001" + SEP + TIME_RE + SEP +
                 lit("10.1.2.3") + std::string(10, ' ') + SEP + "alice" + std::string(7, ' ') + SEP +
                 "5" + std::string(17, ' ') + SEP + "m" + SEP + "select 1   from t");
  EXPECT_TRUE(std::regex_match(rows[0], row)) << rows[0];

  // Other connection kinds show the loopback address; a long user name gets
  // exactly two blanks; database 0 is 18 blanks.
  dbc.conn_kind = 2;
  // 18 bytes, longer than the 12-byte column: the name is written whole, not cut.
  std::strcpy(dbc.user_name, "a_rather_long_user");
  thd->db_id = 0;
  thd->stmt_text = nullptr;
  reg_err_log(3, 5, 19005, "z");
  rows = split_rows(read_file("ZPLOG/ERROR.LOG").substr(3));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].find(SEP + "127.0.0.1" + std::string(9, ' ') + SEP + "a_rather_long_user  " + SEP +
                         std::string(18, ' ') + SEP + "z"),
            std::string::npos)
      << rows[1];
  EXPECT_EQ(rows[1].substr(rows[1].size() - 1), "z") << "no statement column without a statement";
}

TEST_F(LogTest, StatementTextIsWrittenInUtf8) {
  DBC dbc{};
  dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  // The two characters of the expected text in GBK, two bytes each; the session's character set
  // tells the logger how to convert them.
  thd->stmt_text = "select '\xC3\xFB\xD7\xD6'";
  reg_err_log(3, 305, 19077, "m");
  std::string log = read_file("ZPLOG/ERROR.LOG");
  // Skips the 3 bytes of END, then takes 15: 8 for "select '", 6 for two 3-byte UTF-8 characters
  // and 1 for the closing quote.
  EXPECT_EQ(log.substr(log.size() - 3 - 15, 15), "select '名字'");
}

TEST_F(LogTest, LevelNamesAreEightBytes) {
  const struct {
    int level;
    const char *name;
  } cases[] = {{1, "NOTICE  "}, {2, "USEREX  "}, {3, "ERROR   "}, {4, "ABORT   "}, {5, "DLOCK   "},
               {6, "L06     "}, {7, "SYSEX   "}, {8, "NETER   "}, {9, "MEMER   "}, {12, "L12     "}};
  for (auto &c : cases) {
    // Eight characters and the terminating zero. Levels without a name, 6 and 12 here, show as L
    // and two digits, padded alike.
    char out[9];
    err_level_name(c.level, out);
    EXPECT_STREQ(out, c.name);
  }
}

// A higher error_level lets more through: level 4 is written from 1 up, level 3 from 2 up, level 1
// only at 3, and 0 stops all three.
TEST_F(LogTest, ErrorLevelFiltersRows) {
  // error_level, then whether levels 1, 3 and 4 are written.
  const struct {
    int error_level;
    bool notice, error, abort;
  } cases[] = {{3, true, true, true}, {2, false, true, true}, {1, false, false, true}, {0, false, false, false}};
  for (auto &c : cases) {
    error_level = c.error_level;
    // The file keeps growing over the cases, so each check compares row counts before and after
    // one call. The byte-order mark can stay, as it does not change the count.
    size_t before = split_rows(read_file("ZPLOG/ERROR.LOG")).size();
    reg_err_log(1, 305, 19077, "n");
    size_t after1 = split_rows(read_file("ZPLOG/ERROR.LOG")).size();
    reg_err_log(3, 305, 19077, "e");
    size_t after3 = split_rows(read_file("ZPLOG/ERROR.LOG")).size();
    reg_err_log(4, 1, 19001, "a");
    size_t after4 = split_rows(read_file("ZPLOG/ERROR.LOG")).size();
    EXPECT_EQ(after1 - before, c.notice ? 1u : 0u) << c.error_level;
    EXPECT_EQ(after3 - after1, c.error ? 1u : 0u) << c.error_level;
    EXPECT_EQ(after4 - after3, c.abort ? 1u : 0u) << c.error_level;
  }
}

TEST_F(LogTest, CommandEndedAndMutedErrorsAreNotLogged) {
  // Error 11 is thrown like any other but leaves no row, even with nothing muted.
  EXPECT_THROW(zp_raise(3, 11), ZPEx1);
  EXPECT_TRUE(split_rows(read_file("ZPLOG/ERROR.LOG")).empty());
  set_err_muted(305, true);
  EXPECT_THROW(zp_raise(3, 305, 1), ZPEx1);
  EXPECT_EQ(curr_thd()->err_code, 19077) << "a muted error is still recorded";
  EXPECT_TRUE(split_rows(read_file("ZPLOG/ERROR.LOG")).empty());
  set_err_muted(305, false);
  // The same raise now writes a row, which shows that muting alone kept the earlier one out.
  EXPECT_THROW(zp_raise(3, 305, 1), ZPEx1);
  EXPECT_EQ(split_rows(read_file("ZPLOG/ERROR.LOG")).size(), 1u);
  set_err_muted(1300, true);  // beyond the mutable range: ignored
  EXPECT_FALSE(err_is_muted(1300));
}

TEST_F(LogTest, EventRows) {
  reg_sys_event("SYS_START", nullptr, nullptr, "port %d", 5138);
  reg_sys_event("A_LONG_EVENT", "DB", "OBJ", nullptr);
  std::string log = read_file("ZPLOG/EVENT.LOG");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.compare(0, 3, "\xEF\xBB\xBF"), 0) << "EVENT.LOG carries no byte-order mark";
  std::vector<std::string> rows = split_rows(log);
  ASSERT_EQ(rows.size(), 2u);
  // The event name is padded to 12 bytes, and a null database or object name becomes 10 blanks.
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("1 " + SEP + "SYS_START   " + SEP + TIME_RE + SEP +
                                                   std::string(10, ' ') + SEP + std::string(10, ' ') +
                                                   SEP + "port 5138")))
      << rows[0];
  // A name that already fills the 12 bytes still gets two blanks. With a null format the row ends
  // after the object column, without a further separator.
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("1 " + SEP + "A_LONG_EVENT  " + SEP + TIME_RE + SEP +
                                                   "DB        " + SEP + "OBJ       ")))
      << rows[1];
}

TEST_F(LogTest, EventTextIsCutAt127Bytes) {
  std::string big(300, 'x');
  reg_sys_event("T", nullptr, nullptr, "%s", big.c_str());
  std::vector<std::string> rows = split_rows(read_file("ZPLOG/EVENT.LOG"));
  ASSERT_EQ(rows.size(), 1u);
  // Length of the last column: the row's size less the position of the last separator and the
  // separator itself.
  EXPECT_EQ(rows[0].size() - rows[0].rfind(SEP) - SEP.size(), 127u);
}

TEST_F(LogTest, TraceRows) {
  curr_thd()->db_id = 7;
  reg_sys_trace("ALT_SYSVAR", "set %s", "x");
  curr_thd()->db_id = 0;
  reg_sys_trace("TRANS", nullptr);
  std::vector<std::string> rows = split_rows(read_file("ZPLOG/TRACE.LOG"));
  ASSERT_EQ(rows.size(), 2u);
  // The database id comes before the event name here, padded to 10 bytes; id 0 gives 10 blanks, as
  // the second row shows.
  EXPECT_TRUE(std::regex_match(rows[0], std::regex("1 " + SEP + "7         " + SEP + "ALT_SYSVAR  " + SEP +
                                                   TIME_RE + SEP + "set x")))
      << rows[0];
  EXPECT_TRUE(std::regex_match(rows[1], std::regex("1 " + SEP + std::string(10, ' ') + SEP + "TRANS       " +
                                                   SEP + TIME_RE)))
      << rows[1];
}

TEST_F(LogTest, RotationAtErrlogSize) {
  errlog_size = 1;
  {
    std::string fill(1024 * 1024, 'f');
    // Fills the file through a second handle, so the logger's own writes do not account for the
    // growth. The fclose puts the bytes on disk before the next row is logged.
    FILE *f = std::fopen("ZPLOG/ERROR.LOG", "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(fill.data(), 1, fill.size(), f);
    std::fclose(f);
  }
  reg_err_log(3, 305, 19077, "after");
  std::string log = read_file("ZPLOG/ERROR.LOG");
  ASSERT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the new file begins with the mark";
  std::vector<std::string> rows = split_rows(log.substr(3));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(rows[0].size() - 5), "after");
  std::vector<std::string> rotated;
  DIR *d = opendir("ZPLOG");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d))
    if (std::regex_match(e->d_name, std::regex(R"(ERROR_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}\.LOG)")))
      rotated.push_back(e->d_name);
  closedir(d);
  ASSERT_EQ(rotated.size(), 1u);
  // The mark and the filler, nothing more: rotation comes before the write, so the row that
  // triggers it goes to the new file.
  EXPECT_EQ(read_file("ZPLOG/" + rotated[0]).size(), 3u + 1024 * 1024);
}

TEST_F(LogTest, FlushErrorLog) {
  ZPVar v{};
  flush_error_log(nullptr, &v);
  EXPECT_FALSE(var_is_null(&v));
  EXPECT_EQ(v.val.bytes[0], 1);
  // TearDown calls this again after the test, so closing twice has to work.
  close_err_mgr();
  flush_error_log(nullptr, &v);
  EXPECT_EQ(v.val.bytes[0], 0);
  // Writers return at once when the files are closed.
  reg_err_log(3, 305, 19077, "x");
  reg_sys_event("X", nullptr, nullptr, nullptr);
  reg_sys_trace("X", nullptr);
}


// A text from outside (a login name, a statement, an event text) can hold
// CR, LF, ESC or the separator bytes; none of them reaches a log raw.
TEST_F(LogTest, ControlBytesInTextsAreEscaped) {
  DBC dbc{};
  std::strcpy(dbc.user_name, "ev\r\nil");
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  // Holds a complete END followed by a 0. Written raw, it would end the row early, and the row
  // count below would no longer be 1.
  thd->stmt_text = "select '\x1E\r\n0\x1F\t' \x1B[2J";
  reg_err_log(3, 305, 19077, "msg\x1E\r\nforged");
  std::vector<std::string> rows = split_rows(read_file("ZPLOG/ERROR.LOG").substr(3));
  ASSERT_EQ(rows.size(), 1u);
  // Padding counts the escaped text: the 6-byte name grows to 12 bytes and so gets the two blanks
  // of a full column.
  EXPECT_NE(rows[0].find(SEP + "ev\\x0D\\x0Ail  " + SEP), std::string::npos) << rows[0];
  // In a message CR and LF are escaped too, unlike in the statement column, where they become
  // blanks.
  EXPECT_NE(rows[0].find(SEP + "msg\\x1E\\x0D\\x0Aforged" + SEP), std::string::npos) << rows[0];
  // Line breaks and tabs of the statement become blanks; other control bytes
  // are escaped.
  EXPECT_EQ(rows[0].substr(rows[0].rfind(SEP) + 2), "select '\\x1E  0\\x1F ' \\x1B[2J");

  thd->conn = nullptr;
  // The hostile bytes arrive through %s, so escaping has to cover the formatted text and not just
  // the format. The tab comes out as \x09 here.
  reg_sys_trace("LOGIN", "login failed user:%s", "a\r\n0 \x1F\tfake\x1B");
  reg_sys_event("SYS\n", "d\x1E", nullptr, "e\x07");
  rows = split_rows(read_file("ZPLOG/TRACE.LOG"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(rows[0].rfind(SEP) + 2), "login failed user:a\\x0D\\x0A0 \\x1F\\x09fake\\x1B");
  rows = split_rows(read_file("ZPLOG/EVENT.LOG"));
  ASSERT_EQ(rows.size(), 1u);
  // SYS\x0A is 7 bytes after escaping, so 5 blanks fill the column to 12; likewise d\x1E takes 5
  // blanks to reach 10.
  EXPECT_NE(rows[0].find(SEP + "SYS\\x0A     " + SEP), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find(SEP + "d\\x1E     " + SEP), std::string::npos) << rows[0];
  EXPECT_EQ(rows[0].substr(rows[0].rfind(SEP) + 2), "e\\x07");
}

TEST_F(LogTest, StatementColumnIsBounded) {
  DBC dbc{};
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  std::string sql = "select ";
  while (sql.size() < 100000) sql += "\xE4\xB8\xAD";  // a 3-byte character
  thd->stmt_text = sql.c_str();
  reg_err_log(3, 305, 19077, "m");
  std::vector<std::string> rows = split_rows(read_file("ZPLOG/ERROR.LOG").substr(3));
  ASSERT_EQ(rows.size(), 1u);
  std::string col = rows[0].substr(rows[0].rfind(SEP) + 2);
  EXPECT_LE(col.size(), 512u);
  EXPECT_GT(col.size(), 508u);
  // Together with the two bounds this allows one length only: 7 + 168 * 3 = 511. One more
  // character would need 514 bytes.
  EXPECT_EQ((col.size() - 7) % 3, 0u) << "no character is split";
}

TEST_F(LogTest, RotatedFilesAreBounded) {
  errlog_size = 1;
  // The fixture does not save this setting, so the test does, and puts it back right after the
  // call that rotates.
  int saved_keep = errlog_keep_num;
  errlog_keep_num = 2;
  // Three rotated ERROR files of rising age stamps, then two decoys: another log's rotated file
  // and a name without the time digits.
  const char *old[] = {"ERROR_10_01_01_00_00_00.LOG", "ERROR_11_01_01_00_00_00.LOG", "ERROR_12_01_01_00_00_00.LOG",
                       "EVENT_10_01_01_00_00_00.LOG", "ERROR_x.LOG"};
  for (const char *n : old) {
    FILE *f = std::fopen((std::string("ZPLOG/") + n).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  {
    std::string fill(1024 * 1024, 'f');
    FILE *f = std::fopen("ZPLOG/ERROR.LOG", "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(fill.data(), 1, fill.size(), f);
    std::fclose(f);
  }
  reg_err_log(3, 305, 19077, "after");
  errlog_keep_num = saved_keep;
  std::vector<std::string> names;
  DIR *d = opendir("ZPLOG");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  // readdir gives no fixed order. Sorted, '.' comes before '_' and digits before 'x', which fixes
  // the positions checked below. Of nine files, the five made here, three open logs and the newly
  // rotated one, the two oldest rotated ERROR files are gone.
  std::sort(names.begin(), names.end());
  // The newest rotated ERROR file and the one before it stay; other logs and
  // names of another shape are not touched.
  ASSERT_EQ(names.size(), 7u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "ERROR.LOG");
  EXPECT_EQ(names[1], "ERROR_12_01_01_00_00_00.LOG");
  EXPECT_TRUE(std::regex_match(names[2], std::regex(R"(ERROR_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}_\d{2}\.LOG)")));
  EXPECT_NE(names[2], "ERROR_10_01_01_00_00_00.LOG");
  EXPECT_EQ(names[3], "ERROR_x.LOG");
  EXPECT_EQ(names[4], "EVENT.LOG");
  EXPECT_EQ(names[5], "EVENT_10_01_01_00_00_00.LOG");
  EXPECT_EQ(names[6], "TRACE.LOG");
}

}  // namespace
