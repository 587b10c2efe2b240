// Values computed by PL blocks, read back through the text parameter :1:
// 1. loops, jumps and arithmetic give the values worked out by hand (and by
//    Python for the arithmetic: 7 / 2 = 3.5, -7 % 2 = -1 as C and SQL
//    truncate, not as Python's % floors);
// 2. comparisons as values: TRUE, FALSE, or NULL with a NULL operand (also
//    the NULL literal), assigned and as a declaration's default;
// 3. NULL logic: each condition form with a NULL operand takes the branch
//    that SQL's three-valued logic gives, and the same condition as a
//    WHERE keeps the row exactly when the block takes THEN.
#include <cstdio>
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

namespace {

using prog::expect;
using prog::fail;

// The text :1 comes back with; "<null>" for NULL, "<none>" when no output
// arrived, "<error: ...>" when the block failed.
std::string out_of(ZcConn *c, const std::string &sql) {
  ZcReply r;
  if (!zc_query_params(c, sql, {{zc_text_param("")}}, &r)) return "<error: connection: " + c->last_error + ">";
  if (r.failed) return "<error: " + r.error + ">";
  if (r.outs.size() != 1 || !r.outs[0].has_value) return "<none>";
  if (r.outs[0].value.null) return "<null>";
  std::string s = r.outs[0].value.bytes;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

struct ValueCase {
  const char *what;
  const char *block;
  const char *want;
};

const ValueCase kValues[] = {
    {"sum over 1..10", "DECLARE s INT := 0; BEGIN FOR k IN 1..10 LOOP s := s + k; END LOOP; :1 := s; END;", "55"},
    {"REVERSE 3..1 runs 3, 2, 1",
     "DECLARE s INT := 0; BEGIN FOR k IN REVERSE 3..1 LOOP s := s * 10 + k; END LOOP; :1 := s; END;", "321"},
    {"REVERSE 1..3 and 3..1 run no pass",
     "DECLARE s INT := 0; BEGIN FOR k IN REVERSE 1..3 LOOP s := s + 1; END LOOP; "
     "FOR k IN 3..1 LOOP s := s + 1; END LOOP; :1 := s; END;",
     "0"},
    {"the end bound is evaluated once",
     "DECLARE n INT := 3; s INT := 0; BEGIN FOR k IN 1..n LOOP n := 10; s := s + 1; END LOOP; :1 := s; END;", "3"},
    {"the bounds see the enclosing k",
     "DECLARE k INT := 4; s INT := 0; BEGIN FOR k IN k..k + 1 LOOP s := s * 10 + k; END LOOP; :1 := s; END;", "45"},
    {"FOR up to the INTEGER maximum",
     "DECLARE s INT := 0; BEGIN FOR k IN 2147483645..2147483647 LOOP s := s + 1; END LOOP; :1 := s; END;", "3"},
    {"SMALLINT bounds and NUMERIC bounds",
     "DECLARE a SMALLINT := 2; n NUMERIC(5,1) := 4.0; s INT := 0; "
     "BEGIN FOR k IN a..n LOOP s := s * 10 + k; END LOOP; :1 := s; END;",
     "234"},
    {"CONTINUE in WHILE re-tests the condition",
     "DECLARE i INT := 0; s INT := 0; BEGIN WHILE i < 10 LOOP i := i + 1; "
     "IF i % 2 = 0 THEN CONTINUE; END IF; s := s + i; END LOOP; :1 := s; END;",
     "25"},
    {"CONTINUE in FOR still steps",
     "DECLARE s INT := 0; BEGIN FOR k IN 1..6 LOOP IF k > 3 THEN CONTINUE; END IF; s := s + k; END LOOP; "
     ":1 := s; END;",
     "6"},
    {"EXIT WHEN", "DECLARE i INT := 0; BEGIN LOOP i := i + 1; EXIT WHEN i >= 7; END LOOP; :1 := i; END;", "7"},
    {"EXIT of a labelled outer loop",
     "DECLARE n INT := 0; BEGIN <<outer>> FOR a IN 1..3 LOOP FOR b IN 1..3 LOOP n := n + 1; "
     "EXIT outer WHEN a = 2 AND b = 2; END LOOP; END LOOP; :1 := n; END;",
     "5"},
    {"CONTINUE of a labelled outer loop",
     "DECLARE n INT := 0; BEGIN <<outer>> FOR a IN 1..3 LOOP FOR b IN 1..3 LOOP "
     "IF b = 2 THEN CONTINUE outer; END IF; n := n + 1; END LOOP; END LOOP; :1 := n; END;",
     "3"},
    {"GOTO back to a label",
     "DECLARE i INT := 0; BEGIN <<again>> i := i + 1; IF i < 5 THEN GOTO again; END IF; :1 := i; END;", "5"},
    {"forward GOTO skips",
     "DECLARE i INT := 1; BEGIN GOTO done; i := 2; <<done>> :1 := i; END;", "1"},
    {"IF ELSIF ELSE",
     "DECLARE i INT := 2; BEGIN IF i = 1 THEN :1 := 'a'; ELSIF i = 2 THEN :1 := 'b'; ELSE :1 := 'c'; END IF; END;",
     "b"},
    {"simple CASE", "DECLARE i INT := 3; BEGIN CASE i WHEN 1 THEN :1 := 'a'; WHEN 3 THEN :1 := 'c'; END CASE; END;",
     "c"},
    {"CASE without a match does nothing",
     "DECLARE i INT := 9; BEGIN :1 := 'none'; CASE i WHEN 1 THEN :1 := 'a'; END CASE; END;", "none"},
    {"CASE x WHEN NULL is never taken",
     "DECLARE x INT; BEGIN CASE x WHEN NULL THEN :1 := 'null'; ELSE :1 := 'else'; END CASE; END;", "else"},
    {"searched CASE", "DECLARE x INT := 5; BEGIN CASE WHEN x < 3 THEN :1 := 'lt'; WHEN x > 3 THEN :1 := 'gt'; END CASE; END;",
     "gt"},
    {"CASE expression", "DECLARE x INT := 2; BEGIN :1 := CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' END; END;", "two"},
    {"CASE expression without a match", "DECLARE x INT := 7; BEGIN :1 := CASE x WHEN 1 THEN 'one' END; END;", "<null>"},
    {"CASE expression WHEN NULL tests IS NULL",
     "DECLARE x INT; BEGIN :1 := CASE x WHEN NULL THEN 'null' ELSE 'else' END; END;", "null"},
    {"INTEGER plus a number literal", "DECLARE i INT := 1; BEGIN :1 := i + 2.5; END;", "3.5"},
    {"INTEGER / INTEGER", "DECLARE a INT := 7; b INT := 2; BEGIN :1 := a / b; END;", "3.5"},
    {"-7 % 2", "DECLARE a INT := -7; BEGIN :1 := a % 2; END;", "-1"},
    {"7 % -2", "DECLARE a INT := 7; BEGIN :1 := a % -2; END;", "1"},
    {"the smallest INTEGER % -1", "DECLARE i INT := -2147483647; BEGIN i := i - 1; :1 := i % -1; END;", "0"},
    {"BIGINT arithmetic", "DECLARE b BIGINT := 4294967296; BEGIN :1 := b * 3 - 1; END;", "12884901887"},
    {"a converted operand before a CASE",
     "DECLARE i INT := 2; n NUMERIC(10,2) := 0.5; BEGIN :1 := i + CASE WHEN n > 0 THEN n ELSE 1 END; END;", "2.5"},
    {"'ab' || NULL", "BEGIN :1 := 'ab' || NULL; END;", "ab"},
    {"NULL || NULL", "DECLARE s VARCHAR(10); BEGIN :1 := s || NULL; END;", "<null>"},
    {"'n=' || 5", "BEGIN :1 := 'n=' || 5; END;", "n=5"},
    {"NULL / 0", "DECLARE x INT; BEGIN :1 := x / 0; END;", "<null>"},
    {"IF() value", "DECLARE x INT := 4; BEGIN :1 := IF(x > 3, 'big', 'small'); END;", "big"},
    {"CAST", "DECLARE n NUMERIC(6,2) := 12.345; BEGIN :1 := CAST(n AS INT) + 1; END;", "13"},
};

// Comparisons as values: a parenthesised comparison on the right of := or
// in a declaration's default is a BOOLEAN, NULL when an operand is NULL as
// in SQL's three-valued logic (worked out by hand). A comparison with the
// NULL literal is folded into the unknown BOOLEAN by the parser. x, b and s
// are NULL, y is 1.
struct BoolCase {
  const char *expr;
  const char *want;
};

const BoolCase kBool[] = {
    {"(2 > 1)", "true"},          {"(1 > 2)", "false"},       {"(x = 1)", "<null>"},
    {"(x <> 1)", "<null>"},       {"(y >= 1)", "true"},       {"(y <= 0)", "false"},
    {"(2.5 > y)", "true"},        {"('ab' < 'b')", "true"},   {"(s < 'b')", "<null>"},
    {"(x + 1 < y)", "<null>"},    {"(NULL = y)", "<null>"},   {"(y <> NULL)", "<null>"},
    {"(b = NULL)", "<null>"},     {"(NULL = NULL)", "<null>"},
};

// NULL logic. x and b are NULL, y is 1. want: whether THEN is taken (SQL's
// three-valued logic: a condition holds only when it is true).
struct NullCase {
  const char *cond;
  bool then;
};

const NullCase kNull[] = {
    {"x = 1", false},
    {"NOT (x = 1)", false},
    {"x <> 1", false},
    {"NOT (x <> 1)", false},
    {"NOT (x > 1)", false},
    {"NOT (x >= 1)", false},
    {"NOT (x < 1)", false},
    {"NOT (x <= 1)", false},
    {"NOT NOT (x = 1)", false},
    {"NOT (x = 1) OR TRUE", true},
    {"NOT (x = 1 AND FALSE)", true},
    {"NOT (x = 1 AND y = 2)", true},
    {"NOT (x = 1 AND y = 1)", false},
    {"NOT (x = 1 OR y = 1)", false},
    {"NOT (x = 1 OR y = 2)", false},
    {"x = 1 OR y = 1", true},
    {"NOT (x = 1) AND y = 1", false},
    {"NOT (NOT (x = 1) OR y = 2)", false},
    {"NOT (x + 1 = 2)", false},
    {"x IS NULL", true},
    {"x IS NOT NULL", false},
    {"NOT (x IS NULL)", false},
    {"b", false},
    {"NOT b", false},
    {"b IS NOT TRUE", true},
    {"b IS TRUE", false},
    {"NOT (b IS TRUE)", true},
    {"b IS UNKNOWN", true},
    {"NOT (b AND y = 2)", true},
    {"NOT (b OR y = 1)", false},
    {"x = NULL", false},
    {"y <> NULL", false},
    {"NOT (y = NULL)", false},
    {"NOT (NULL = NULL)", false},
    {"y = NULL OR y = 1", true},
};

}  // namespace

int main(int argc, char **argv) {
  prog::Args a;
  if (!prog::parse_args(argc, argv, "pl_values", &a)) return 2;
  ZcConn c;
  if (!prog::connect_retry(&c, a, 60)) return 1;

  for (const ValueCase &v : kValues) {
    std::string got = out_of(&c, v.block);
    expect(got == v.want, std::string(v.what) + ": expected " + v.want + ", got " + got);
  }

  // 10,000 appends of ten bytes: exactly 100,000 bytes, in order.
  {
    std::string got = out_of(&c, "DECLARE s VARCHAR := ''; BEGIN FOR k IN 1..10000 LOOP "
                                 "s := s || 'abcdefghij'; END LOOP; :1 := s; END;");
    std::string want;
    for (int i = 0; i < 10000; i++) want += "abcdefghij";
    expect(got == want, "10,000 appends: expected 100000 bytes, got " + std::to_string(got.size()) + ": " +
                            got.substr(0, 80));
  }

  for (const BoolCase &v : kBool) {
    const std::string decl = "DECLARE x INT; b BOOLEAN; y INT := 1; s VARCHAR(5); f BOOLEAN";
    std::string got = out_of(&c, decl + "; BEGIN f := " + v.expr + "; :1 := f; END;");
    expect(got == v.want, std::string("f := ") + v.expr + ": expected " + v.want + ", got " + got);
    got = out_of(&c, decl + " := " + v.expr + "; BEGIN :1 := f; END;");
    expect(got == v.want, std::string("DECLARE f BOOLEAN := ") + v.expr + ": expected " + v.want + ", got " + got);
  }

  ZcReply r;
  if (!prog::ok(&c, "CREATE TABLE nl (x INT, b BOOLEAN, y INT)") || !prog::ok(&c, "INSERT INTO nl VALUES (NULL, NULL, 1)"))
    return 1;
  for (const NullCase &n : kNull) {
    std::string block = std::string("DECLARE x INT; b BOOLEAN; y INT := 1; BEGIN IF ") + n.cond +
                        " THEN :1 := 'T'; ELSE :1 := 'F'; END IF; END;";
    std::string pl = out_of(&c, block);
    std::string want = n.then ? "T" : "F";
    expect(pl == want, std::string("PL: IF ") + n.cond + ": expected " + want + ", got " + pl);
    std::string rows = prog::scalar(&c, std::string("SELECT COUNT(*) FROM nl WHERE ") + n.cond);
    expect(rows == (n.then ? "1" : "0"), std::string("WHERE ") + n.cond + ": expected " + (n.then ? "1" : "0") +
                                             " row(s), got " + rows);
  }
  zc_close(&c);
  return prog::failures() == 0 ? 0 : 1;
}
