// A GUID primary key is an index key like any other: with 2,049 rows an
// equality with GUID text, dashed or plain, in either case, is a lone
// BtIdxScan of the primary key's index (its name is made by the server,
// PK_IDX..., which a record file cannot spell) and finds its one row.
#include <string>

#include "../../progs/prog_util.h"
#include "zp_test_util.h"

using namespace prog;

namespace {

void pk_lookups(const Args &a) {
  ZcConn c;
  if (!open_session(&c, a)) return;
  if (!ok(&c, "CREATE TABLE gp (id GUID PRIMARY KEY, n INT)")) return;
  ok(&c, "INSERT INTO gp VALUES (SYS_GUID(), 0)");
  for (int p = 1; p <= 1024; p *= 2) ok(&c, "INSERT INTO gp SELECT SYS_GUID(), n + " + std::to_string(p) + " FROM gp");
  ok(&c, "INSERT INTO gp VALUES ('00112233-4455-6677-8899-AABBCCDDEEFF', -1)");
  expect(scalar(&c, "SELECT COUNT(DISTINCT id) FROM gp") == "2049", "2,049 distinct GUIDs");
  for (const std::string text : {"00112233-4455-6677-8899-AABBCCDDEEFF", "00112233445566778899aabbccddeeff"}) {
    const std::string sql = "SELECT n FROM gp WHERE id = '" + text + "'";
    const std::string plan = plan_of(&c, sql);
    expect(plan.find("BtIdxScan") != std::string::npos && plan.find("(index=PK_IDX") != std::string::npos &&
               plan.find('\n') == plan.rfind('\n'),
           "a lone BtIdxScan of the primary key: " + plan);
    expect(scalar(&c, sql) == "-1", "the lookup by " + text + " finds its row");
  }
  ok(&c, "DROP TABLE gp");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "guid_plan", &a)) return 2;
  pk_lookups(a);
  return failures() == 0 ? 0 : 1;
}
