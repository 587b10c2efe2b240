// End-to-end headers of SHOW, read through the test client library: run by
// zsql_e2e (arguments there).
//
// 1. SHOW Trace_Print: one column named exactly as written, BIGINT (6).
// 2. SHOW SYS_VARS: VAR_NAME CHAR, IS_GLOBAL BOOLEAN, ACCESS and DESCRI
//    CHAR; the system variables BUILD_TIME ... WORK_PATH, then the
//    parameters.
// 3. SHOW RUN_INFO: 27 columns, LOCK_REQ_N BIGINT; under RESULT = CHAR
//    every column of every SHOW header is CHAR (30) and numbers are text.
// 4. Protocol 302: each column a 32-bit length and the name, same names.
#include <string>

#include "prog_util.h"

namespace {

using prog::Args;
using prog::connect_as;
using prog::expect_ok;
using prog::fail;

// The one result set of sql; null (with a failure noted) otherwise.
const ZcResultSet *one_set(ZcConn *c, const std::string &sql, ZcReply *r) {
  if (!prog::run(c, sql, r)) return nullptr;
  if (r->failed) {
    fail(sql + ": " + r->error);
    return nullptr;
  }
  if (r->sets.size() != 1) {
    fail(sql + ": " + std::to_string(r->sets.size()) + " result sets");
    return nullptr;
  }
  return &r->sets[0];
}

void check_names_and_types(ZcConn *c, int proto) {
  const std::string p = " (protocol " + std::to_string(proto) + ")";
  ZcReply r;
  if (const ZcResultSet *s = one_set(c, "SHOW Trace_Print", &r)) {
    if (s->cols.size() != 1 || s->cols[0].name != "Trace_Print" || s->cols[0].type_id != 6 || s->rows.size() != 1)
      fail("SHOW Trace_Print: not one BIGINT column named Trace_Print" + p);
  }
  if (const ZcResultSet *s = one_set(c, "SHOW SYS_VARS", &r)) {
    const int want_types[] = {30, 2, 30, 30};
    const char *want_names[] = {"VAR_NAME", "IS_GLOBAL", "ACCESS", "DESCRI"};
    if (s->cols.size() != 4) return fail("SHOW SYS_VARS: " + std::to_string(s->cols.size()) + " columns" + p);
    for (int i = 0; i < 4; i++)
      if (s->cols[i].name != want_names[i] || s->cols[i].type_id != want_types[i])
        fail("SHOW SYS_VARS: column " + std::to_string(i) + " is " + s->cols[i].name + p);
    if (s->rows.size() < 33 || s->rows[0][0].bytes != "BUILD_TIME" || s->rows[31][0].bytes != "WORK_PATH" ||
        s->rows[0][1].bytes != "T")
      fail("SHOW SYS_VARS: the system variables do not come first" + p);
  }
  if (const ZcResultSet *s = one_set(c, "SHOW RUN_INFO", &r)) {
    if (s->cols.size() != 27 || s->cols[9].name != "LOCK_REQ_N" || s->cols[9].type_id != 6 ||
        s->cols[0].type_id != 13 || s->rows.size() != 1)
      fail("SHOW RUN_INFO: not 27 columns with LOCK_REQ_N BIGINT and CURR_T DATETIME" + p);
  }
}

void check_result_char(const Args &a) {
  ZcConn c;
  if (!connect_as(&c, a, 303)) return;
  expect_ok(&c, "SET RESULT TO 'CHAR'");
  for (const char *sql : {"SHOW RUN_INFO", "SHOW MEM_STATUS", "SHOW CTL_VARS", "SHOW CLUSTERS", "SHOW SYS_VARS",
                          "SHOW CHARSETS", "SHOW VERSION_NUM", "SHOW TRACE_PRINT", "SHOW max_cursor_num"}) {
    ZcReply r;
    const ZcResultSet *s = one_set(&c, sql, &r);
    if (s == nullptr) continue;
    for (const ZcCol &col : s->cols)
      if (col.type_id != 30) fail(std::string(sql) + ": RESULT = CHAR, column " + col.name + " of type " +
                                  std::to_string(col.type_id));
  }
  ZcReply r;
  if (const ZcResultSet *s = one_set(&c, "SHOW VERSION_NUM", &r))
    if (s->rows.size() != 1 || s->rows[0][0].bytes != "1210007") fail("SHOW VERSION_NUM: not the text 1210007");
  zc_close(&c);
}

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!prog::parse_args(argc, argv, "show_wire", &a)) return 2;
  for (int proto : {303, 302}) {
    ZcConn c;
    if (!connect_as(&c, a, proto)) return 1;
    check_names_and_types(&c, proto);
    zc_close(&c);
  }
  check_result_char(a);
  return prog::failures() == 0 ? 0 : 1;
}
