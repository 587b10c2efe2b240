// The server remembers a sequence found by name once a statement has opened
// it; DDL of another session must make every session find the name anew.
// Two sessions: B draws twice (the first draw finds the name in the
// catalog, the second where the server keeps it), A changes what the name
// means, and B's next statement must see A's change. Each case fails on a
// server that keeps the name past the change: the CREATE of A then finds
// the old name taken (307), or B draws from the dropped sequence.
#include "../../progs/prog_util.h"

using namespace prog;

namespace {

struct Case {
  const char *what;
  std::vector<std::string> setup;   // A, before B draws
  std::string draw;                 // B, before and after the change
  std::vector<std::string> change;  // A
  std::string after;                // B, after the change
  std::string expect;               // its value
};

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "seq_name_cache", &a)) return 2;
  ZcConn ca, cb;
  if (!connect_retry(&ca, a, 60) || !connect_retry(&cb, a, 60)) return 1;

  const std::vector<Case> cases = {
      {"dropped and made again with another start",
       {"CREATE SEQUENCE NC1"},
       "SELECT NC1.NEXTVAL FROM DUAL",
       {"DROP SEQUENCE NC1", "CREATE SEQUENCE NC1 START WITH 100"},
       "SELECT NC1.NEXTVAL FROM DUAL",
       "100"},
      {"the same, drawn through NEXTVAL('name')",
       {"CREATE SEQUENCE NC2 CACHE 32"},
       "SELECT NEXTVAL('NC2') FROM DUAL",
       {"DROP SEQUENCE NC2", "CREATE SEQUENCE NC2 START WITH 100 CACHE 32"},
       "SELECT NEXTVAL('NC2') FROM DUAL",
       "100"},
      {"dropped, and a table takes the name",
       {"CREATE SEQUENCE NC3"},
       "SELECT NC3.NEXTVAL FROM DUAL",
       {"DROP SEQUENCE NC3", "CREATE TABLE NC3 (k INT)", "INSERT INTO NC3 VALUES (41)"},
       "SELECT k FROM NC3",
       "41"},
      {"in another schema, dropped and made again",
       {"CREATE SCHEMA NCS", "CREATE SEQUENCE NCS.NC4"},
       "SELECT NCS.NC4.NEXTVAL FROM DUAL",
       {"DROP SEQUENCE NCS.NC4", "CREATE SEQUENCE NCS.NC4 START WITH 9 INCREMENT BY 3"},
       "SELECT NCS.NC4.NEXTVAL FROM DUAL",
       "9"},
      {"one name in two schemas: each schema's own sequence",
       {"CREATE SEQUENCE NC5", "CREATE SEQUENCE NCS.NC5 START WITH 500"},
       "SELECT NC5.NEXTVAL FROM DUAL",
       {},
       "SELECT NCS.NC5.NEXTVAL FROM DUAL",
       "500"},
  };

  for (const Case &k : cases) {
    const std::string what = std::string(k.what) + ": ";
    for (const std::string &s : k.setup) expect_ok(&ca, s);
    const std::string v1 = scalar(&cb, k.draw), v2 = scalar(&cb, k.draw);
    expect(v1 == "1" && v2 == "2", what + "the first draws gave " + v1 + ", " + v2);
    for (const std::string &s : k.change) expect_ok(&ca, s);
    ZcReply r;
    if (!run(&cb, k.after, &r)) break;
    if (r.failed) {
      fail(what + k.after + ": " + r.error);
      continue;
    }
    const std::string got = r.sets.empty() || r.sets.back().rows.size() != 1
                                ? "no single row"
                                : zc_value_text(r.sets.back().cols[0].type_id, r.sets.back().rows[0][0]);
    expect(got == k.expect, what + k.after + " gave " + got + ", expected " + k.expect);
  }

  // A dropped name draws nothing, in a statement of the session that drew
  // from it and in a fresh one.
  expect_ok(&ca, "CREATE SEQUENCE NC6");
  (void)scalar(&cb, "SELECT NC6.NEXTVAL FROM DUAL");
  expect_ok(&ca, "DROP SEQUENCE NC6");
  ZcReply r;
  for (ZcConn *c : {&cb, &ca})
    if (run(c, "SELECT NC6.NEXTVAL FROM DUAL", &r)) expect(r.failed, "a dropped sequence still draws");
  zc_close(&ca);
  zc_close(&cb);
  return failures() == 0 ? 0 : 1;
}
