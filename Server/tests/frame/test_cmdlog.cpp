// COMMAND.LOG and SLOWSQL.LOG rows, the parameter text and secret masking.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/cmdlog.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "test_log_util.h"

namespace {

// Log file framing: the byte order mark opens the file, kCol stands between two columns and kRow
// ends a row. only_row skips these with literal lengths (3, 2 and 3 bytes), so a change to one of
// them needs a change there too.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kCol = "\x1F\x09";
const std::string kRow = "\x1E\x0D\x0A";

// The value goes into the 8-byte integer slot whatever the type id, and VAR_NOTNULL is what sets
// it apart from null_param. Tests of floating types start from this and overwrite the value bytes.
ZPParam int_param(int type, int64_t v) {
  ZPParam p{};
  p.type_id = type;
  p.value.flags = VAR_NOTNULL;
  p.value.len = 8;
  p.value.val.i8 = v;
  return p;
}

// NULL is expressed by the flags alone: value-initialisation leaves VAR_NOTNULL unset.
ZPParam null_param(int type) {
  ZPParam p{};
  p.type_id = type;
  return p;
}

// Type 30 is the one the formatter prints as S, with the text in quotes.
ZPParam text_param(const char *s) {
  ZPParam p{};
  p.type_id = 30;
  var_set_text(&p.value, s);
  return p;
}

// Formats ps as a request of `groups` equal parameter groups. The Request takes the size of one
// group, so six parameters in two groups give 3; zero groups skips the division and passes 0.
std::string paras(std::vector<ZPParam> ps, int groups) {
  Request r{nullptr, groups, groups ? (int)ps.size() / groups : 0, ps.empty() ? nullptr : ps.data()};
  char buf[1024];
  int n = format_command_paras(&r, buf, sizeof buf);
  return std::string(buf, (size_t)n);
}

TEST(CmdParas, HeaderCountsAndFirstGroupOnly) {
  init_mem_mgr();
  // Six values in two groups of three. The second group differs from the first in each position,
  // so printing the wrong group would show.
  std::vector<ZPParam> ps = {int_param(5, -42), text_param("ab"), null_param(2),
                             int_param(5, 7),   text_param("zz"), int_param(2, 1)};
  EXPECT_EQ(paras(ps, 2), " {PN=3,GN=2 <1,I4,-42><2,S,'ab'><3,B,NULL>}");
  // No parameters gives an empty text, not a pair of empty braces.
  EXPECT_EQ(paras({}, 0), "");
}

TEST(CmdParas, ItemsByType) {
  init_mem_mgr();
  ZPParam r4 = int_param(8, 0);
  float f = 1.5f;
  // Only the first four bytes receive the float. The flags set by int_param stay, so the item is
  // not taken for NULL.
  std::memcpy(r4.value.val.bytes, &f, sizeof f);
  ZPParam r8 = int_param(9, 0);
  r8.value.val.f8 = 0.25;
  // Type 7 has no letter of its own: its item shows the type id and drops the value, so
  // int_param(7, 3) prints TID:7 and not 3. The leading 1 in each item is the parameter's
  // position.
  struct Case {
    ZPParam p;
    const char *item;
  } cases[] = {
      {int_param(2, 1), "<1,B,T>"},          {int_param(2, 0), "<1,B,F>"},
      {int_param(3, -5), "<1,I1,-5>"},       {int_param(4, 300), "<1,I2,300>"},
      {int_param(6, -9000000000LL), "<1,I8,-9000000000>"},
      {r4, "<1,R4,1.500000>"},               {r8, "<1,R8,0.25>"},
      {null_param(30), "<1,S,NULL>"},        {null_param(9), "<1,R8,NULL>"},
      {int_param(7, 3), "<1,TID:7>"},        {null_param(7), "<1,TID:NULL>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(paras({c.p}, 1), std::string(" {PN=1,GN=1 ") + c.item + "}") << c.item;
}

// ---- masking -------------------------------------------------------------------
std::string masked(const char *text) {
  // The masker reports the result's length through n, and the string is built from that length
  // instead of relying on a terminator.
  int n = 0;
  const char *m = mask_secrets(curr_mem(), text, (int)std::strlen(text), &n);
  return std::string(m, (size_t)n);
}

TEST(CmdParas, SecretParametersArePrintedMasked) {
  init_mem_mgr();
  // The notes outlive a single format call, so the test clears them before it starts and again
  // before the last check.
  secret_params_clear();
  // Notes count from 0 while the printed items count from 1: notes 1 and 2 hide items 2 and 3.
  secret_param_note(1);
  secret_param_note(2);
  std::vector<ZPParam> ps = {text_param("plain"), text_param("s3cret"), int_param(7, 3), null_param(30)};
  // Item 4 is noted as secret too, but a NULL has nothing to hide and still prints as NULL.
  secret_param_note(3);
  EXPECT_EQ(paras(ps, 1), " {PN=4,GN=1 <1,S,'plain'><2,S,******><3,TID:7,******><4,S,NULL>}");
  secret_params_clear();
  EXPECT_EQ(paras({text_param("s3cret")}, 1), " {PN=1,GN=1 <1,S,'s3cret'>}") << "a new request starts unmasked";
}

TEST(MaskSecrets, PasswordAndKeyLiteralsAreHidden) {
  init_mem_mgr();
  // The quotes around a secret survive and the mask is six stars whatever the secret's length. An
  // unquoted password ends before the semicolon. The last row holds the key phrase only inside a
  // literal and a comment, where it must not trigger masking.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"CREATE USER u IDENTIFIED BY 'Secret1'", "CREATE USER u IDENTIFIED BY '******'"},
      {"alter user u identified  by  Pass99;", "alter user u identified  by  ******;"},
      {"create user u identified by \"p w\"", "create user u identified by \"******\""},
      {"CREATE DATABASE LINK l CONNECT TO a IDENTIFIED BY 'x' USING 'h'",
       "CREATE DATABASE LINK l CONNECT TO a IDENTIFIED BY '******' USING 'h'"},
      {"create tablespace t encrypt by 'k' ", "create tablespace t encrypt by '******' "},
      {"alter database d password = 'pw'", "alter database d password = '******'"},
      {"create encryptor 'e1' by 'k3y'", "create encryptor 'e1' by '******'"},
      {"START DATABASE WITH PASSWORD 'Pw-5'", "START DATABASE WITH PASSWORD '******'"},
      // the password of a backup
      {"backup database to '/b' encryptor is 'e1'", "backup database to '/b' encryptor is '******'"},
      {"select aes_encrypt('data', 'key1'), decrypt(c, 'k2') from t",
       "select aes_encrypt('data', '******'), decrypt(c, '******') from t"},
      {"select encrypt(concat('a','b'), 'k')", "select encrypt(concat('a','b'), '******')"},
      {"select 'IDENTIFIED BY x' from t -- identified by y", "select 'IDENTIFIED BY x' from t -- identified by y"},
  };
  // The whole text is compared, so hiding too much fails just as hiding too little does.
  for (const Case &c : cases) EXPECT_EQ(masked(c.in), c.out) << c.in;
}

// The key, password and private-key arguments of each function family, by
// their positions; the other arguments stay readable.
TEST(MaskSecrets, KeyArgumentsOfEachFunctionFamily) {
  init_mem_mgr();
  // Only literals are replaced: the X prefix, HEXTORAW and the calls around a key stay, and each
  // literal within a key expression gets its own stars. So UPPER(CONCAT('a', 'b')) || 'c' ends up
  // with three masks.
  struct Case {
    const char *in, *out;
  } cases[] = {
      // AES: (data, key, mode, iv, ...): the key only
      {"SELECT AES_ENCRYPT('plain','secretkey')", "SELECT AES_ENCRYPT('plain','******')"},
      {"select aes_decrypt(c, 'k1', 'AES-128-CBC', '1234567812345678') from t",
       "select aes_decrypt(c, '******', 'AES-128-CBC', '1234567812345678') from t"},
      // SM4: (key, iv, data) and (key, iv, aad, data): the first
      {"SELECT SM4_CBC_ENCRYPT('k3y', 'iv', 'data')", "SELECT SM4_CBC_ENCRYPT('******', 'iv', 'data')"},
      {"SELECT Sm4_Cbc_Decrypt(X'0011', 'iv', d) FROM t", "SELECT Sm4_Cbc_Decrypt(X'******', 'iv', d) FROM t"},
      {"SELECT SM4_GCM_ENCRYPT('gk', 'iv', 'aad', 'data')", "SELECT SM4_GCM_ENCRYPT('******', 'iv', 'aad', 'data')"},
      {"SELECT SM4_GCM_DECRYPT('gk', 'iv', 'aad', 'data')", "SELECT SM4_GCM_DECRYPT('******', 'iv', 'aad', 'data')"},
      // SM2: the private key of DECRYPT and SIGN; public keys are no secret
      {"SELECT SM2_DECRYPT('pri', 'ct')", "SELECT SM2_DECRYPT('******', 'ct')"},
      {"SELECT SM2_SIGN('pri', 'pub', 'id', 'msg')", "SELECT SM2_SIGN('******', 'pub', 'id', 'msg')"},
      {"SELECT SM2_ENCRYPT('pub', 'msg'), SM2_VERIFY('pub', 'dg', 'sig')",
       "SELECT SM2_ENCRYPT('pub', 'msg'), SM2_VERIFY('pub', 'dg', 'sig')"},
      // the PL cipher and HMAC calls: the key after the type
      {"x := BLDIN_ENCRYPT1(r, 4, 'bk', NULL)", "x := BLDIN_ENCRYPT1(r, 4, '******', NULL)"},
      {"BLDIN_DECRYPT_LOB(d, s, 4, 'bk', 'iv')", "BLDIN_DECRYPT_LOB(d, s, 4, '******', 'iv')"},
      {"SELECT BLDIN_RAW_HMAC('d', 1, 'hk'), BLDIN_LOB_HMAC(l, 2, 'hk2')",
       "SELECT BLDIN_RAW_HMAC('d', 1, '******'), BLDIN_LOB_HMAC(l, 2, '******')"},
      // the cryptography package's MAC forms
      {"SELECT ZP_CRYPTO.MAC(HEXTORAW('61'), 2, HEXTORAW('6B6579')), ZP_CRYPTO.MAC_LOB(b, 1, 'hk')",
       "SELECT ZP_CRYPTO.MAC(HEXTORAW('61'), 2, HEXTORAW('******')), ZP_CRYPTO.MAC_LOB(b, 1, '******')"},
      // another cipher: every argument after the data
      {"select pkg.my_encrypt('d', 'k', 7)", "select pkg.my_encrypt('d', '******', ******)"},
      // numbers, nested calls, subqueries and concatenations inside a key
      {"SELECT AES_ENCRYPT('p', 12345)", "SELECT AES_ENCRYPT('p', ******)"},
      {"SELECT AES_ENCRYPT('p', UPPER(CONCAT('a', 'b')) || 'c')",
       "SELECT AES_ENCRYPT('p', UPPER(CONCAT('******', '******')) || '******')"},
      {"SELECT AES_ENCRYPT('p', (SELECT 'k' FROM DUAL))", "SELECT AES_ENCRYPT('p', (SELECT '******' FROM DUAL))"},
      // a cipher call inside the data argument of another
      {"SELECT AES_ENCRYPT(SM4_CBC_ENCRYPT('k1', 'iv', 'd'), 'k2')",
       "SELECT AES_ENCRYPT(SM4_CBC_ENCRYPT('******', 'iv', 'd'), '******')"},
      // quoted, qualified and commented names; a message's text run into it
      {"SELECT \"aes_encrypt\" /* c */ ('p', 'k')", "SELECT \"aes_encrypt\" /* c */ ('p', '******')"},
      {"SELECT SYSDBA.SM2_SIGN('pri', 'dg')", "SELECT SYSDBA.SM2_SIGN('******', 'dg')"},
      {"unknown \"SYSDBA\".\"SM4_CBC_ENCRYPT\"('k','iv','d')", "unknown \"SYSDBA\".\"SM4_CBC_ENCRYPT\"('******','iv','d')"},
      {"\xe6\xa0\x87\xe8\xaf\x86" "AES_ENCRYPT('p','k')", "\xe6\xa0\x87\xe8\xaf\x86" "AES_ENCRYPT('p','******')"},
      // doubled quotes, a comma and a parenthesis inside the key
      {"SELECT AES_ENCRYPT('p', 'a''b,c)d'), 'e'", "SELECT AES_ENCRYPT('p', '******'), 'e'"},
      // a text cut inside the key
      {"SELECT AES_ENCRYPT('p', 'abc", "SELECT AES_ENCRYPT('p', '******"},
      // key clauses
      {"CREATE ENCRYPTOR 'enc1' BY 'EncKey_1'", "CREATE ENCRYPTOR 'enc1' BY '******'"},
      {"START DATABASE WITH PASSWORD 'dbpw'", "START DATABASE WITH PASSWORD '******'"},
      {"restore table t from '/BACKUP/t' encryptor is 'pw''x' PARALLEL 2",
       "restore table t from '/BACKUP/t' encryptor is '******' PARALLEL 2"},
  };
  for (const Case &c : cases) EXPECT_EQ(masked(c.in), c.out) << c.in;
}

// A message that quotes a piece of its statement hides what the statement
// hides, though the piece alone does not show it is a key.
TEST(MaskSecrets, MessageQuotingAPieceOfTheStatement) {
  init_mem_mgr();
  // A null statement is passed with length 0, which leaves the message to be masked by its own
  // wording.
  auto quoting = [](const char *msg, const char *stmt) {
    int n = 0;
    const char *m = mask_secrets_quoting(curr_mem(), msg, (int)std::strlen(msg), stmt,
                                         stmt ? (int)std::strlen(stmt) : 0, &n);
    return std::string(m, (size_t)n);
  };
  // This statement has two secrets, k_77 and 99. The literals 'iv', 'd' and 'p' are ordinary
  // arguments and have to stay readable in a message.
  const char *stmt = "SELECT SM4_CBC_ENCRYPT(UPPER('k_77'), 'iv', 'd'), AES_ENCRYPT('p', 99)";
  // UPPER is no cipher, so the message alone gives no reason to mask; the key is known only from
  // the statement, where UPPER sits in the key position.
  EXPECT_EQ(quoting("unknown \"UPPER\"('k_77')", stmt), "unknown \"UPPER\"('******')");
  EXPECT_EQ(quoting("bad value 99 near 'iv'", stmt), "bad value ****** near 'iv'");
  EXPECT_EQ(quoting("near k_77k_77 and 'k_77x'", stmt), "near k_77k_77 and 'k_77x'") << "inside a longer word";
  // Run into the words of a message: between non-ASCII words, inside
  // parentheses, hyphens or dots of a longer token.
  struct Case {
    const char *msg, *stmt, *out;
  };
  // A text key is replaced only where it stands as a word of its own; hyphens, dots, parentheses
  // and non-ASCII characters end a word. A number is treated differently: 99 is hidden in 99x,
  // although k_77 is left alone in k_77x, but a letter or digit before it, as in x99 or 199, keeps
  // it.
  const Case cases[] = {
      {"\xe5\x8f\x82\xe6\x95\xb0k_77\xe6\x97\xa0\xe6\x95\x88", stmt,
       "\xe5\x8f\x82\xe6\x95\xb0******\xe6\x97\xa0\xe6\x95\x88"},
      {"\xe5\x8a\xa0\xe5\xaf\x86\xe6\x9c\xba(DBKEY-SECRET-X)\xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8",
       "create database d2 encrypt by 'DBKEY-SECRET-X'",
       "\xe5\x8a\xa0\xe5\xaf\x86\xe6\x9c\xba(******)\xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8"},
      {"key a.k_77.b twice: k_77-k_77", stmt, "key a.******.b twice: ******-******"},
      {"no x99 nor 199, but 99x and (99)", stmt, "no x99 nor 199, but ******x and (******)"},
      // a quote doubled in the literal is single in the message
      {"user it's_k refused", "ALTER USER u IDENTIFIED BY 'it''s_k'", "user ****** refused"},
  };
  for (const Case &c : cases) EXPECT_EQ(quoting(c.msg, c.stmt), c.out) << c.msg;
  // Without a statement, the key clause in the message itself is still recognised.
  EXPECT_EQ(quoting("alter user u identified by q", nullptr), "alter user u identified by ******");
  EXPECT_EQ(quoting("user Pw_1 refused", "ALTER USER u IDENTIFIED BY Pw_1"), "user ****** refused");
}

TEST(MaskSecrets, TextWithoutSecretsIsReturnedItself) {
  init_mem_mgr();
  const char *t = "select password_col, name from users where id = 'x'";
  int n = 0;
  // This compares pointers, not contents: when nothing is hidden the caller gets its own buffer
  // back and no copy is made.
  EXPECT_EQ(mask_secrets(curr_mem(), t, (int)std::strlen(t), &n), t);
  EXPECT_EQ(n, (int)std::strlen(t));
}

// ---- the files -----------------------------------------------------------------
class CmdLog : public TempWorkDir {
 protected:
  // slow_sql_time and errlog_size are globals that tests here change, so they are saved for
  // TearDown to put back. Each test then begins with the same session, which it may alter freely.
  void SetUp() override {
    TempWorkDir::SetUp();
    open_command_log();
    open_slowsql_log();
    saved_slow_ = slow_sql_time;
    saved_size_ = errlog_size;
    dbc_ = DBC{};
    std::strcpy(dbc_.user_name, "ALICE");
    dbc_.db_id = 3;
    dbc_.sess_id = 17;
    dbc_.conn_kind = 1;
    // One byte per part, highest first: 0x0A, 0x00, 0x01, 0x02 is logged as 10.0.1.2. The address
    // is used because conn_kind is 1; with 0 the row shows 127.0.0.1.
    dbc_.client_ip = 0x0A000102;
    dbc_.sess_cset = &zp_charset_utf8_general_ci;
  }
  void TearDown() override {
    // Tests point this at a Request on their own stack, so it must not be left set for the next
    // test.
    thd_request = nullptr;
    close_command_log();
    close_slowsql_log();
    slow_sql_time = saved_slow_;
    errlog_size = saved_size_;
    TempWorkDir::TearDown();
  }
  // The columns of the one row of a log file.
  std::vector<std::string> only_row(const std::string &file) {
    // Uses EXPECT and not ASSERT because a function that returns a value cannot contain gtest's
    // fatal assertions.
    std::string s = read_file(file);
    EXPECT_EQ(s.substr(0, 3), kBom);
    s = s.substr(3);
    EXPECT_EQ(s.size() >= 3 ? s.substr(s.size() - 3) : "", kRow);
    // The first row end must also be the last three bytes, which proves there is a single row.
    EXPECT_EQ(s.find(kRow), s.size() - 3) << "more than one row";
    s = s.substr(0, s.size() - 3);
    std::vector<std::string> cols;
    size_t at = 0, k;
    while ((k = s.find(kCol, at)) != std::string::npos) {
      cols.push_back(s.substr(at, k - at));
      at = k + 2;
    }
    // No separator follows the last column, so the rest is taken here. An empty last column still
    // counts, which keeps the column numbers fixed.
    cols.push_back(s.substr(at));
    return cols;
  }
  DBC dbc_;
  int saved_slow_ = 0, saved_size_ = 0;
};

TEST_F(CmdLog, CommandRowColumnsWithMaskedTextAndParameters) {
  std::vector<ZPParam> ps = {int_param(5, 1), text_param("x")};
  Request r{&dbc_, 1, 2, ps.data()};
  thd_request = &r;
  const char *sql = "create user bob identified by 'pw'\r\nnext";
  reg_command_log(&dbc_, sql, (int)std::strlen(sql));
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[1], "3");
  EXPECT_EQ(c[2], "ALICE");
  EXPECT_EQ(c[3], "17");
  EXPECT_EQ(c[4], "10.0.1.2");
  EXPECT_EQ(c[5].size(), 19u);
  // The line break is written as visible text. Raw CR and LF are part of the row end, so statement
  // text must not bring them into the file.
  EXPECT_EQ(c[6], "create user bob identified by '******'\\x0D\\x0Anext");
  EXPECT_EQ(c[7], " {PN=2,GN=1 <1,I4,1><2,S,'x'>}");
}

// Each function family's key, in both statement logs.
TEST_F(CmdLog, CommandAndSlowRowsMaskEveryFamilysKey) {
  slow_sql_time = 1;
  const char *sql =
      "SELECT AES_ENCRYPT('p', 'aes_k'), SM4_GCM_DECRYPT('sm4_k', 'iv', 'a', d), SM2_SIGN('sm2_pri', dg) FROM t";
  const char *want =
      "SELECT AES_ENCRYPT('p', '******'), SM4_GCM_DECRYPT('******', 'iv', 'a', d), SM2_SIGN('******', dg) FROM t";
  reg_command_log(&dbc_, sql, (int)std::strlen(sql));
  // The last argument is the start time in microseconds. Two seconds ago is 2000 ms, well over the
  // threshold of 1 ms set above.
  reg_slowsql_command(&dbc_, sql, cmdlog_now_us() - 2000000);
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[6], want);
  auto s = only_row("ZPLOG/SLOWSQL.LOG");
  // A slow row has one column more than a command row: the elapsed time is column 6, which moves
  // the statement to column 7.
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[7], want);
}

TEST_F(CmdLog, TwoByteTextAndMissingSessionAreNotLogged) {
  reg_command_log(&dbc_, "ab", 2);
  reg_command_log(nullptr, "select 1", 8);
  // The open call in SetUp does not leave the file open, and neither skipped call opens it; the
  // first row written does.
  EXPECT_FALSE(command_log_open());
  // Three bytes are enough to be logged. An empty user name is written as NULL, and conn_kind 0
  // gives the loopback address although client_ip is still set.
  dbc_.user_name[0] = 0;
  dbc_.conn_kind = 0;
  reg_command_log(&dbc_, "abc", 3);
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[2], "NULL");
  EXPECT_EQ(c[4], "127.0.0.1");
  EXPECT_EQ(c[7], "");
}

TEST_F(CmdLog, LongTextIsCutWithoutSplittingACharacter) {
  std::string sql;
  while (sql.size() < 20000) sql += "\xE4\xB8\xAD";  // a 3-byte character
  reg_command_log(&dbc_, sql.c_str(), (int)sql.size());
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  // The loop builds 20001 bytes. 16384 is not a multiple of 3, so a plain cut there would leave
  // one byte of a character; the three checks together admit only 16383, which is 5461 whole
  // characters.
  EXPECT_LE(c[6].size(), 16384u);
  EXPECT_GT(c[6].size(), 16380u);
  EXPECT_EQ(c[6].size() % 3, 0u);
}

TEST_F(CmdLog, SlowRowOnlyForSlowRequests) {
  // Zero turns the slow log off, so even a request of five seconds leaves no row.
  slow_sql_time = 0;
  reg_slowsql_command(&dbc_, "select 1", cmdlog_now_us() - 5000000);
  // The threshold is in milliseconds: 200 ms stays below 1000, the 1500 ms further down exceeds
  // it.
  slow_sql_time = 1000;
  reg_slowsql_command(&dbc_, "select 2", cmdlog_now_us() - 200000);
  struct stat st;
  // The file must not exist yet, as it is made with the first slow row.
  EXPECT_NE(stat("ZPLOG/SLOWSQL.LOG", &st), 0);
  reg_slowsql_command(&dbc_, "select 3", cmdlog_now_us() - 1500000);
  auto c = only_row("ZPLOG/SLOWSQL.LOG");
  ASSERT_EQ(c.size(), 9u);
  int ms = std::stoi(c[6]);
  EXPECT_GE(ms, 1500);
  // The start was set 1500 ms back; the upper bound leaves 100 ms for the test's own running time.
  EXPECT_LT(ms, 1600);
  EXPECT_EQ(c[7], "select 3");
}

TEST_F(CmdLog, FullFileIsArchivedByTimeAndBegunAgain) {
  reg_command_log(&dbc_, "select 1", 8);
  // With a limit of 0 the file counts as full after one row, so the next write first moves it away
  // and then starts a new one holding only "select 2".
  errlog_size = 0;
  reg_command_log(&dbc_, "select 2", 8);
  errlog_size = saved_size_;
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[6], "select 2");
  int archived = 0;
  DIR *d = opendir("ZPLOG");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // The digits in the name are the time of archiving, so only the prefix and the overall length
    // can be checked.
    if (n.rfind("COMMAND_", 0) == 0 && n.size() == std::strlen("COMMAND_25_01_01_00_00_00.LOG")) archived++;
  }
  closedir(d);
  EXPECT_EQ(archived, 1);
  EXPECT_TRUE(flush_command_log_file());
  close_command_log();
  // Flushing reports false once the log is closed. TearDown closes it a second time, so closing
  // must tolerate a log that is already closed.
  EXPECT_FALSE(flush_command_log_file());
}

// Adds nothing to the fixture; it only gives the escaping test a suite name of its own.
class CmdLogEscape : public CmdLog {};

TEST_F(CmdLogEscape, ControlBytesOfNameTextAndParametersAreEscaped) {
  std::strcpy(dbc_.user_name, "A\r\nB");
  // The parameter contains the exact three bytes of a row end. Written raw, they would split the
  // row and only_row would fail.
  std::vector<ZPParam> ps = {text_param("p\x1E\r\nq")};
  Request r{nullptr, 1, 1, ps.data()};
  thd_request = &r;
  reg_command_log(&dbc_, "select\x1B 1", 9);
  thd_request = nullptr;
  auto c = only_row("ZPLOG/COMMAND.LOG");
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[2], "A\\x0D\\x0AB");
  EXPECT_EQ(c[6], "select\\x1B 1");
  EXPECT_EQ(c[7], " {PN=1,GN=1 <1,S,'p\\x1E\\x0D\\x0Aq'>}");
}

}  // namespace
