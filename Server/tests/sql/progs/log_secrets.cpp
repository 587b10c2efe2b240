// End-to-end: keys given to calls never reach ERROR.LOG in the clear; run by
// zsql_e2e (arguments there).
//
// A call the server cannot resolve raises 624 with the call and its literals
// in the message, and the row also carries the statement; AES_ENCRYPT
// without the IV its mode needs, and SM4 and SM2 calls with a key of the
// wrong length, raise 578, whose row carries the statement alone. The key argument
// of each cipher family (AES: the second, SM4 and SM2: the first) must be
// written as ****** in both columns, at any depth of nesting, while the
// arguments that are no secret stay readable. The text of ENCRYPT BY in
// CREATE DATABASE and CREATE TABLE is a key as well: the message about an
// unknown one names it masked, in the log and in the reply; so does a message
// whose words run into the text of a password. No key reaches
// the error reply either. ERROR.LOG is read from the
// home's log directory (the system log tables do not read the files yet).
#include <string>
#include <vector>

#include "prog_util.h"

namespace {

using prog::Args;
using prog::connect_as;
using prog::expect;

struct Case {
  const char *sql;
  const char *secret;  // must not appear anywhere in the log
  const char *shown;   // the message as the log must show it
  bool reply_masked;   // the error reply shows the message as the log does
  const char *leak = nullptr;  // what the log must not hold, when not the secret
};

const Case kCases[] = {
    {"SELECT AES_ENCRYPT('plain','secretkey','AES-128-CBC')", "secretkey",
     "SELECT AES_ENCRYPT('plain','******','AES-128-CBC')", false},
    {"SELECT SM4_CBC_ENCRYPT('Sm4Key_e2e', '1234567812345678', 'data')", "Sm4Key_e2e",
     "SELECT SM4_CBC_ENCRYPT('******', '1234567812345678', 'data')", false},
    {"SELECT SM2_SIGN('Sm2Pri_e2e', 'digest')", "Sm2Pri_e2e", "SELECT SM2_SIGN('******', 'digest')", false},
    // the inner call is the one reported: its own message does not show the
    // key's place, the statement does
    {"SELECT sm4_gcm_decrypt(NO_SUCH_FN('GcmKey_e2e'), 'iv', 'aad', 'data')", "GcmKey_e2e",
     "\"NO_SUCH_FN\"('******')", true},
    // the text of ENCRYPT BY is masked as a key: an unknown one is named
    // masked in the message too
    {"CREATE DATABASE D2 ENCRYPT BY 'DBKEY-SECRET-X'", "DBKEY-SECRET-X", "加密机(******)不存在", true},
    {"CREATE TABLE ENC_T (A INTEGER) ENCRYPT BY 'TabKey-e2e'", "TabKey-e2e", "加密机(******)不存在", true},
    // a message that runs the secret's text into its words (the unknown
    // user is spelt as the password) hides it there as well; the name stays
    // in the statement's column
    {"ALTER USER \"Upw_e2e_77\" IDENTIFIED BY 'Upw_e2e_77'", "Upw_e2e_77", "用户******不存在", true,
     "用户Upw_e2e_77"},
};

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "log_secrets", &a)) return 2;
  ZcConn c;
  if (!connect_as(&c, a, 303)) return 1;
  for (const Case &k : kCases) {
    ZcReply r;
    if (!prog::run(&c, k.sql, &r)) return 1;
    expect(r.failed, std::string(k.sql) + ": expected an error");
    expect(r.error.find(k.secret) == std::string::npos, std::string(k.sql) + ": the key is in the reply " + r.error);
    if (k.reply_masked)
      expect(r.error.find(k.shown) != std::string::npos, std::string(k.sql) + ": the reply is " + r.error);
  }
  zc_close(&c);
  // The rows are written before the reply is sent.
  const std::string log = prog::read_file(a.home + "/ZPLOG/ERROR.LOG");
  expect(!log.empty(), "no ERROR.LOG under " + a.home);
  for (const Case &k : kCases) {
    const char *leak = k.leak != nullptr ? k.leak : k.secret;
    expect(log.find(leak) == std::string::npos, std::string("the key ") + leak + " is in ERROR.LOG");
    expect(log.find(k.shown) != std::string::npos, std::string("ERROR.LOG lacks ") + k.shown);
  }
  expect(log.find("SELECT SM2_SIGN('******', 'digest')") != std::string::npos, "the statement column is not masked");
  return prog::failures() == 0 ? 0 : 1;
}
