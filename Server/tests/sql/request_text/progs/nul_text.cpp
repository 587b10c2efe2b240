// A request text with a zero byte inside, sent with its full length through
// the test client library: run by zsql_e2e (arguments there).
//
// Every request kind that carries a statement text is refused whole with
// 1011 ("意外符号: '\0'") when the text holds a zero byte, in a literal too:
// a plain statement, one with a parameter row, a batch of rows, PREPARE,
// the execution of a prepared statement, an anonymous block. No row of the
// table changes (the statements before the zero byte would delete or update
// rows), and the session stays in step for its next request.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

// The table's rows as one text, in id order.
std::string rows_of(ZcConn *c) {
  ZcReply r;
  if (!ok(c, "SELECT id, owner FROM nt ORDER BY id", &r) || r.sets.empty()) return "?";
  std::string s;
  for (const auto &row : r.sets.back().rows)
    s += zc_value_text(5, row[0]) + ":" + zc_value_text(5, row[1]) + " ";
  return s;
}

std::string with_nul(const char *before, const char *after) { return std::string(before) + '\0' + after; }

void expect_refused(ZcConn *c, const std::string &sql, const std::vector<std::vector<ZcParam>> &rows,
                    const std::string &want_rows) {
  std::string shown = sql;
  for (char &ch : shown)
    if (ch == '\0') ch = '@';
  ZcReply r;
  bool sent = rows.empty() ? zc_query(c, sql, &r) : zc_query_params(c, sql, rows, &r);
  if (!sent) return fail(shown + ": connection failed: " + c->last_error);
  if (!r.failed) fail(shown + ": ran instead of being refused");
  else expect(r.error.find("E31011") != std::string::npos && r.error.find("\\0") != std::string::npos,
              shown + ": expected 1011 naming \\0, got " + r.error);
  expect(rows_of(c) == want_rows, shown + ": rows changed to " + rows_of(c));
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "nul_text", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE TABLE nt (id INTEGER, owner INTEGER)");
  expect_ok(&c, "INSERT INTO nt VALUES (1, 7), (2, 8), (3, 9)");
  expect_ok(&c, "PREPARE pd AS DELETE FROM nt WHERE id = ?");
  const std::string all = rows_of(&c);
  expect(all == "1:7 2:8 3:9 ", "initial rows: " + all);
  const std::vector<std::vector<ZcParam>> none;
  const std::vector<std::vector<ZcParam>> one = {{zc_int_param(1)}};
  const std::vector<std::vector<ZcParam>> batch = {{zc_int_param(1)}, {zc_int_param(2)}};
  const struct {
    std::string sql;
    const std::vector<std::vector<ZcParam>> *rows;
  } cases[] = {
      {with_nul("delete from nt", " where id = 1"), &none},
      {with_nul("update nt set id = 0 where id = 2", " and owner = 8"), &none},
      {with_nul("select 1 ", " from dual"), &none},
      {with_nul("insert into nt values (4, length('a", "b'))"), &none},
      {with_nul("delete from nt where id = 3", ""), &none},
      {with_nul("delete from nt where id = ?", " and owner = 0"), &one},
      {with_nul("delete from nt where id = ?", " and owner = 0"), &batch},
      {with_nul("prepare px as delete from nt", " where id = 1"), &none},
      {with_nul("? pd", " trailing"), &one},
      {with_nul("begin delete from nt", " where id = 1; end;"), &none},
  };
  for (const auto &k : cases) expect_refused(&c, k.sql, *k.rows, all);
  // The refused PREPARE left no statement behind; the session runs on.
  expect_error(&c, "? px", "E19106");
  expect(scalar(&c, "SELECT COUNT(*) FROM nt") == "3", "count after the refusals");
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
