// Secret literals never reach ERROR.LOG, EVENT.LOG or TRACE.LOG in the clear:
// statement text and free text are masked before a row is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "frame/logfile.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_log_util.h"

namespace {

class LogMask : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->stmt_text = nullptr;
  }
  void TearDown() override {
    Thd *thd = curr_thd();
    thd->conn = nullptr;
    thd->stmt_text = nullptr;
    TempWorkDir::TearDown();
  }
};

// Statements with a secret; the secret's text must not appear in any log.
const struct SecretCase {
  const char *stmt;
  const char *secret;
} kSecretCases[] = {
    {"CREATE USER bob IDENTIFIED BY \"Sup3r_Secret\"", "Sup3r_Secret"},
    {"alter user bob identified by Pw_9x7q", "Pw_9x7q"},
    {"alter user bob identified\r\n\tby 'Quoted_Pw1'", "Quoted_Pw1"},
    {"create tablespace t datafile 'a.dbf' size 8 encrypt by 'KeyText_42'", "KeyText_42"},
};

TEST_F(LogMask, ErrorLogMasksStatementAndMessage) {
  DBC dbc{};
  std::strcpy(dbc.user_name, "bob");
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  for (const SecretCase &c : kSecretCases) {
    thd->stmt_text = c.stmt;
    std::string msg = std::string("syntax error near ") + c.stmt;
    reg_err_log(3, 305, 19077, msg.c_str());
  }
  std::string log = read_file("ZPLOG/ERROR.LOG");
  for (const SecretCase &c : kSecretCases) EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret;
  // Each row masks both the message and the statement column.
  size_t stars = 0;
  for (size_t at = log.find("******"); at != std::string::npos; at = log.find("******", at + 1)) stars++;
  EXPECT_EQ(stars, 2 * (sizeof kSecretCases / sizeof kSecretCases[0])) << log;
  // What is not secret is kept.
  EXPECT_NE(log.find("alter user bob identified by ******"), std::string::npos) << log;
}

// A statement in another session character set is masked after its
// conversion to UTF-8, and a statement without a secret is written as it is.
TEST_F(LogMask, ErrorLogMasksConvertedStatements) {
  DBC dbc{};
  dbc.sess_cset = &zp_charset_gbk_chinese_ci;
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  thd->stmt_text = "create user \xC3\xFB identified by 'Gbk_Pw_1'";
  reg_err_log(3, 305, 19077, "m");
  thd->stmt_text = "select 'identified' from t";
  reg_err_log(3, 305, 19077, "m");
  std::string log = read_file("ZPLOG/ERROR.LOG");
  EXPECT_EQ(log.find("Gbk_Pw_1"), std::string::npos) << log;
  EXPECT_NE(log.find("create user 名 identified by '******'"), std::string::npos) << log;
  EXPECT_NE(log.find("select 'identified' from t"), std::string::npos) << log;
}

// An error about one argument of a call quotes that argument alone: the
// message hides the key all the same (the function's table says which
// arguments are keys), as does the statement column.
TEST_F(LogMask, ErrorMessageQuotingAKeyArgumentIsMasked) {
  DBC dbc{};
  Thd *thd = curr_thd();
  thd->conn = &dbc;
  const struct {
    const char *stmt, *msg, *secret;
  } cases[] = {
      {"SELECT AES_ENCRYPT('plain','secretkey')", "unknown \"AES_ENCRYPT\"('plain','secretkey')", "secretkey"},
      {"SELECT SM4_CBC_ENCRYPT(UPPER('sm4key_1'), 'iv', 'd')", "unknown \"UPPER\"('sm4key_1')", "sm4key_1"},
      {"SELECT SM2_DECRYPT(X'A1B2C3D4', c) FROM t", "bad key X'A1B2C3D4'", "A1B2C3D4"},
  };
  for (const auto &c : cases) {
    thd->stmt_text = c.stmt;
    reg_err_log(3, 624, 0, c.msg);
  }
  std::string log = read_file("ZPLOG/ERROR.LOG");
  for (const auto &c : cases) EXPECT_EQ(log.find(c.secret), std::string::npos) << c.secret << "\n" << log;
  EXPECT_NE(log.find("unknown \"AES_ENCRYPT\"('plain','******')"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown \"UPPER\"('******')"), std::string::npos) << log;
}

TEST_F(LogMask, EventAndTraceTextAreMasked) {
  for (const SecretCase &c : kSecretCases) {
    reg_sys_trace("SQL", "failed: %s", c.stmt);
    reg_sys_event("SYS_EVENT", "SYSTEM", "", "%s", c.stmt);
  }
  reg_sys_trace("TASK", "plain text, 'quoted' and by itself");
  std::string trace = read_file("ZPLOG/TRACE.LOG"), events = read_file("ZPLOG/EVENT.LOG");
  for (const SecretCase &c : kSecretCases) {
    EXPECT_EQ(trace.find(c.secret), std::string::npos) << c.secret;
    EXPECT_EQ(events.find(c.secret), std::string::npos) << c.secret;
  }
  EXPECT_NE(trace.find("failed: alter user bob identified by ******"), std::string::npos) << trace;
  EXPECT_NE(trace.find("plain text, 'quoted' and by itself"), std::string::npos) << trace;
}

}  // namespace
