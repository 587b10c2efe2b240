// Clients of a GBK database: what a UTF-8 client sends by bound parameters
// and by \import and \load, and what a zsql replay of a \dump writes, is
// stored as GBK and read back as sent; a GBK client of the same database
// sends and reads the stored bytes themselves. Run by zsql_e2e.
//
// Bytes are Python's: '中文'.encode('gbk') is D6 D0 CE C4, '啊' B0 A1,
// '行' D0 D0; '中' in UTF-8 is E4 B8 AD.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"
#include "zsql_import.h"

using namespace prog;

namespace {

const std::string kZhongwenGbk = "\xD6\xD0\xCE\xC4";
const std::string kAGbk = "\xB0\xA1";

bool session_in(ZcConn *c, const Args &a, const std::string &db, const std::string &charset) {
  ZcLogin l = login_of(a);
  l.database = db;
  l.charset = charset;
  l.timeout_s = test_ms(60000) / 1000;
  *c = ZcConn{};
  if (zc_connect(c, l)) return true;
  fail("cannot connect to " + db + " as " + charset + ": " + c->last_error);
  return false;
}

// The single value of a query with parameters, or the error text.
std::string param_value(ZcConn *c, const std::string &sql, const std::vector<ZcParam> &ps) {
  std::string v;
  if (!params_scalar(c, sql, ps, &v)) return "?";
  return v;
}

std::string write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return path;
}

void backslash(ZcConn *c, const std::string &cmd) {
  ZcReply r;
  std::string err;
  if (!zsql_backslash(c, cmd, nullptr, &r, &err) || r.failed) fail(cmd + ": " + err + r.error);
}

// Bound CHAR parameters of INSERT, UPDATE and WHERE.
void bound_parameters(ZcConn *u) {
  expect_ok(u, "CREATE TABLE gp_t (id INTEGER, s VARCHAR(20))");
  expect_params_ok(u, "INSERT INTO gp_t VALUES (?, ?)", {zc_int_param(1), zc_text_param("中文")});
  expect_params_ok(u, "INSERT INTO gp_t VALUES (?, ?)", {zc_int_param(2), zc_text_param("x")});
  expect_params_ok(u, "UPDATE gp_t SET s = ? WHERE id = ?", {zc_text_param("啊行"), zc_int_param(2)});
  expect(scalar(u, "SELECT HEX(s) FROM gp_t WHERE id = 1") == "D6D0CEC4", "a bound parameter stored as GBK");
  expect(scalar(u, "SELECT HEX(s) FROM gp_t WHERE id = 2") == "B0A1D0D0", "an UPDATE parameter stored as GBK");
  const std::vector<ZcParam> by_text = {zc_text_param("中文")};
  expect(param_value(u, "SELECT id FROM gp_t WHERE s = ?", by_text) == "1", "WHERE s = ? finds the row");
  expect(param_value(u, "SELECT COUNT(*) FROM gp_t WHERE s LIKE ?", {zc_text_param("_行")}) == "1",
         "LIKE ? with one character for '_'");
  expect(param_value(u, "SELECT LENGTH(?) FROM DUAL", by_text) == "2", "LENGTH of a parameter");
  expect(scalar(u, "SELECT s FROM gp_t WHERE id = 1") == "中文", "read back as sent");
  // A character GBK cannot hold refuses the request, in the first row as in
  // a later row of a batch; nothing of it is stored.
  std::string err;
  params_scalar(u, "INSERT INTO gp_t VALUES (?, ?)", {zc_int_param(9), zc_text_param("a😀")}, &err);
  expect(err.find("[E31449] 字符U+1F600不能用字符集gbk表示") != std::string::npos, "an emoji parameter: " + err);
  ZcReply r;
  if (zc_query_params(u, "INSERT INTO gp_t VALUES (?, ?)",
                      {{zc_int_param(9), zc_text_param("b")}, {zc_int_param(9), zc_text_param("😀")}}, &r))
    expect(r.failed && r.error.find("[E31449]") != std::string::npos, "an emoji in a batch row: " + r.error);
  expect(scalar(u, "SELECT COUNT(*) FROM gp_t WHERE id = 9") == "0", "no row of the refused requests");
}

// A GBK client of the GBK database: no conversion either way.
void gbk_client(const Args &a, ZcConn *u) {
  ZcConn g;
  if (!session_in(&g, a, "GP", "GBK")) return;
  expect(scalar(&g, "SELECT s FROM gp_t WHERE id = 1") == kZhongwenGbk,
         "the GBK client reads the stored bytes: " + hex_bytes(scalar(&g, "SELECT s FROM gp_t WHERE id = 1")));
  expect_ok(&g, "INSERT INTO gp_t VALUES (3, '" + kAGbk + "')");
  expect_params_ok(&g, "INSERT INTO gp_t VALUES (?, ?)", {zc_int_param(4), zc_text_param(kZhongwenGbk)});
  expect(scalar(u, "SELECT s FROM gp_t WHERE id = 3") == "啊", "a GBK literal read by the UTF-8 client");
  expect(scalar(u, "SELECT s FROM gp_t WHERE id = 4") == "中文", "a GBK parameter read by the UTF-8 client");
  zc_close(&g);
}

// \import and \load of a UTF-8 file.
void import_load(const Args &a, ZcConn *u) {
  expect_ok(u, "CREATE TABLE gp_i (id INTEGER, s VARCHAR(20))");
  const std::string f = write_file(a.root + "/gbk_import.csv", "1,中文\n2,啊a\n");
  backslash(u, "\\import gp_i FROM '" + f + "' SEP ',' MODE 2");
  expect(scalar(u, "SELECT HEX(s) FROM gp_i WHERE id = 1") == "D6D0CEC4", "\\import stores GBK");
  expect(scalar(u, "SELECT s FROM gp_i WHERE id = 2") == "啊a", "\\import read back");
  // A row with a character GBK cannot hold is rejected by its line; the
  // others are stored.
  expect_ok(u, "DELETE FROM gp_i");
  const std::string e = write_file(a.root + "/gbk_emoji.csv", "1,中文\n2,a😀\n3,行\n");
  ZcReply r;
  std::string err;
  if (!zsql_backslash(u, "\\import gp_i FROM '" + e + "' SEP ',' MODE 2", nullptr, &r, &err)) fail(err);
  expect(r.messages.size() == 2 && r.messages[0].rfind(e + ":2: [E31449] ", 0) == 0,
         "the emoji row rejected: " + (r.messages.empty() ? r.error : r.messages[0]));
  expect(scalar(u, "SELECT COUNT(*) FROM gp_i") == "2", "the other two rows stored");
  expect_ok(u, "DELETE FROM gp_i");
  backslash(u, "\\load gp_i FROM '" + f + "' SEP ','");
  expect(scalar(u, "SELECT HEX(s) FROM gp_i WHERE id = 1") == "D6D0CEC4", "\\load stores GBK");
  expect(scalar(u, "SELECT LENGTH(s) FROM gp_i WHERE id = 2") == "2", "\\load counts GBK characters");
}

// \dump of the table replayed by zsql -d into another GBK database.
void dump_replay(const Args &a, ZcConn *admin, ZcConn *u) {
  const std::string file = a.root + "/gbk_dump.sql";
  backslash(u, "\\dump gp_t TO '" + file + "' DDL");
  expect_ok(admin, "CREATE DATABASE GQ");
  const std::string cmd = "ZSQL_PASSWORD='" + a.password + "' timeout 60 '" ZP_ZSQL_BIN "' -q -h " + a.host +
                          " -P " + std::to_string(a.port) + " -u " + a.user + " -d GQ '" + file + "' > '" +
                          a.root + "/gbk_replay.out' 2>&1";
  expect(std::system(cmd.c_str()) == 0, "zsql -d GQ FILE: " + read_file(a.root + "/gbk_replay.out"));
  ZcConn q;
  if (!session_in(&q, a, "GQ", "UTF8")) return;
  expect(scalar(&q, "SELECT COUNT(*) FROM gp_t") == "4", "four rows replayed");
  expect(scalar(&q, "SELECT s FROM gp_t WHERE id = 1") == "中文", "replayed text: " + scalar(&q, "SELECT s FROM gp_t WHERE id = 1"));
  expect(scalar(&q, "SELECT HEX(s) FROM gp_t WHERE id = 2") == "B0A1D0D0", "replayed bytes are GBK");
  zc_close(&q);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "gbk_clients", &a)) return 2;
  ZcConn admin, u;
  if (!open_session(&admin, a)) return 1;
  expect_ok(&admin, "CREATE DATABASE GP");
  if (!session_in(&u, a, "GP", "UTF8")) return 1;
  bound_parameters(&u);
  gbk_client(a, &u);
  import_load(a, &u);
  dump_replay(a, &admin, &u);
  zc_close(&u);
  expect_ok(&admin, "DROP DATABASE GQ");
  expect_ok(&admin, "DROP DATABASE GP");
  zc_close(&admin);
  return failures() == 0 ? 0 : 1;
}
