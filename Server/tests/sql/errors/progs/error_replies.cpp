// What a client receives for a failed statement: run by zsql_e2e
// (arguments there).
//
// Each case is a statement and the exact start of its 'E' reply: the
// external code, for errors of the parser and the analysis the line and
// column (from 1) of the word the error is about, then the message. The
// positions are counted by hand from the statement texts below. A
// constraint violation names its constraint and key after the message;
// COPY, WITH RECURSIVE and the like answer 245 "not supported" at their
// first word instead of a syntax error; sequence.CURRVAL reads the
// session's last NEXTVAL.
#include <string>
#include <vector>

#include "../../progs/prog_util.h"

using namespace prog;

namespace {

struct Case {
  const char *sql;
  const char *reply;  // the reply's whole text, or its start when it ends in ": " or lacks its "]"
};

bool matches(const std::string &got, const std::string &want) {
  const bool start_only = (want.size() >= 2 && want.compare(want.size() - 2, 2, ": ") == 0) ||
                          want.find(']') == std::string::npos;
  return start_only ? got.rfind(want, 0) == 0 : got == want;
}

const Case kCases[] = {
    // syntax errors: the first entry after the main line has the position
    // (where the token before the offending one ended; at the first byte
    // for an offending first token)
    {"SELEC 1", "[E19132] 语法错误\r\n\t[E19132 L1 C6] 期待符号: "},
    {") SELECT 1", "[E19132] 语法错误\r\n\t[E19132 L1 C1] 期待符号: "},
    {"SELECT 1\nFROM )", "[E19132] 语法错误\r\n\t[E19132 L2 C5] 期待符号: "},
    // lexical errors
    {"SELECT 'abc", "[E30592 L1 C8] 单引号不配对"},
    // analysis
    {"SELECT * FROM nosuch", "[E5021 L1 C15] 表或视图NOSUCH不存在"},
    {"SELECT a,\n  nosuch FROM er_t", "[E30220 L2 C3] 字段NOSUCH不存在"},
    {"SELECT a FROM er_t WHERE b", "[E30100 L1 C26] Where表达式必须是boolean型"},
    {"UPDATE er_t SET nosuch = 1", "[E30220 L1 C17] 字段NOSUCH不存在"},
    {"SELECT b FROM er_t GROUP BY b HAVING a > 0", "[E30128 L1 C38] HAVING子句中的A不是GROUP BY表达式"},
    {"SELECT b, a FROM er_t GROUP BY b", "[E30118 L1 C11] 查询项中的A不是GROUP BY表达式"},
    // (a * item gives no one item to point at)
    {"SELECT * FROM er_t GROUP BY b", "[E30118] 查询项中的A不是GROUP BY表达式"},
    {"SELECT 1;\nSELECT nosuch FROM er_t", "[E30220 L2 C8] 字段NOSUCH不存在"},
    // not supported
    {"WITH RECURSIVE r(n) AS (SELECT 1) SELECT * FROM r", "[E19067 L1 C6] 系统不支持的操作"},
    {"SELECT * FROM (WITH recursive q AS (SELECT 1 AS x) SELECT x FROM q)", "[E19067 L1 C21] 系统不支持的操作"},
    {"COPY er_t FROM '/tmp/er_t.csv'", "[E19067 L1 C1] 系统不支持的操作"},
    {"COPY er_t (a, b) TO STDOUT WITH (FORMAT csv, HEADER true)", "[E19067 L1 C1] 系统不支持的操作"},
    {"COPY er_t FROM STDIN WITH CSV HEADER DELIMITER ',' NULL ''", "[E19067 L1 C1] 系统不支持的操作"},
    {"SELECT 1;\n  COPY er_t TO STDOUT", "[E19067 L2 C3] 系统不支持的操作"},
    // a name after WITH that is not RECURSIVE stays a syntax error
    {"WITH foo r AS (SELECT 1) SELECT * FROM r", "[E19132] 语法错误\r\n\t[E31011 L1 C6] 意外符号: 'FOO'"},
    // constraint violations
    {"INSERT INTO er_t VALUES (1, 'dup', 5)", "[E13001] 违反唯一性约束 [ER_PK (A)=(1)]"},
    {"INSERT INTO er_u VALUES (1, 'ab')", "[E13001] 违反唯一性约束 [ER_UQ (P, Q)=(1, ab)]"},
    {"UPDATE er_u SET q = 'ab' WHERE p = 1", "[E13001] 违反唯一性约束 [ER_UQ (P, Q)=(1, ab)]"},
    {"INSERT INTO er_t VALUES (3, 'c', -1)", "[E30366] 违反CHECK约束 [ER_CK]"},
    {"INSERT INTO er_c VALUES (10, 7)", "[E30233] 违反外键约束 [ER_FK (X)=(7)]"},
    {"UPDATE er_c SET x = 8 WHERE id = 1", "[E30233] 违反外键约束 [ER_FK (X)=(8)]"},
    {"DELETE FROM er_t WHERE a = 1", "[E30365] 记录的键被其它表引用作为外键,不能更改或删除 [ER_FK (A)=(1)]"},
    {"INSERT INTO er_t VALUES (4, NULL, 1)", "[E30134] 字段B不能取空值"},
    // a cascading delete stopped by a grandchild: the grandchild's key is
    // named, once
    {"DELETE FROM er_p", "[E30365] 记录的键被其它表引用作为外键,不能更改或删除 [ER_C2FK (K)=(5)]"},
    // a run-time error has no position
    {"SELECT 1/0 FROM er_t", "[E19005"},
};

}  // namespace

int main(int argc, char **argv) {
  Args a;
  if (!parse_args(argc, argv, "error_replies", &a)) return 2;
  ZcConn c;
  if (!open_session(&c, a)) return 1;
  expect_ok(&c, "CREATE TABLE er_t (a INT CONSTRAINT er_pk PRIMARY KEY, b VARCHAR(10) NOT NULL, "
                "c INT CONSTRAINT er_ck CHECK (c > 0))");
  expect_ok(&c, "CREATE TABLE er_u (p INT, q VARCHAR(10), CONSTRAINT er_uq UNIQUE (p, q))");
  expect_ok(&c, "CREATE TABLE er_c (id INT, x INT, CONSTRAINT er_fk FOREIGN KEY (x) REFERENCES er_t(a))");
  expect_ok(&c, "INSERT INTO er_t VALUES (1, 'one', 1), (2, 'two', 2)");
  expect_ok(&c, "INSERT INTO er_u VALUES (1, 'ab'), (1, 'cd')");
  expect_ok(&c, "INSERT INTO er_c VALUES (1, 1)");
  expect_ok(&c, "CREATE TABLE er_p (k INT PRIMARY KEY)");
  expect_ok(&c, "CREATE TABLE er_c1 (k INT PRIMARY KEY, CONSTRAINT er_c1fk FOREIGN KEY (k) REFERENCES er_p(k) "
                "ON DELETE CASCADE)");
  expect_ok(&c, "CREATE TABLE er_c2 (k INT, CONSTRAINT er_c2fk FOREIGN KEY (k) REFERENCES er_c1(k))");
  expect_ok(&c, "INSERT INTO er_p VALUES (5)");
  expect_ok(&c, "INSERT INTO er_c1 VALUES (5)");
  expect_ok(&c, "INSERT INTO er_c2 VALUES (5)");

  for (const Case &k : kCases) {
    ZcReply r;
    run(&c, k.sql, &r);
    expect(r.failed && matches(r.error, k.reply),
           std::string(k.sql) + ": expected the reply \"" + k.reply + "\", got " +
               (r.failed ? "\"" + r.error + "\"" : std::string("success")));
  }

  // A deferred foreign key names itself when the commit finds no parent.
  expect_ok(&c, "CREATE TABLE er_d (x INT, CONSTRAINT er_fd FOREIGN KEY (x) REFERENCES er_t(a) "
                "DEFERRABLE INITIALLY DEFERRED)");
  expect_ok(&c, "BEGIN");
  expect_ok(&c, "INSERT INTO er_d VALUES (9)");
  expect_error(&c, "COMMIT", "[E30233] 违反外键约束 [ER_FD (X)=(9)]");
  expect_ok(&c, "ROLLBACK");
  expect(scalar(&c, "SELECT COUNT(*) FROM er_d") == "0", "the refused commit kept the child row");

  // sequence.CURRVAL: the session's last NEXTVAL, as CURRVAL('name') gives
  // it; before the first NEXTVAL the session has none (1331).
  expect_ok(&c, "CREATE SEQUENCE er_s START WITH 7");
  expect_error(&c, "SELECT er_s.CURRVAL FROM DUAL", "[E31331]");
  expect(scalar(&c, "SELECT er_s.NEXTVAL FROM DUAL") == "7", "the first NEXTVAL");
  expect(scalar(&c, "SELECT er_s.CURRVAL FROM DUAL") == "7", "CURRVAL after NEXTVAL");
  expect(scalar(&c, "SELECT CURRVAL('er_s') FROM DUAL") == "7", "the call form");
  expect_ok(&c, "CREATE SCHEMA er_sc");
  expect_ok(&c, "CREATE SEQUENCE er_sc.er_q START WITH 40");
  expect(scalar(&c, "SELECT er_sc.er_q.NEXTVAL FROM DUAL") == "40", "a schema's sequence: NEXTVAL");
  expect(scalar(&c, "SELECT er_sc.er_q.CURRVAL FROM DUAL") == "40", "a schema's sequence: CURRVAL");
  expect(scalar(&c, "SELECT er_s.CURRVAL FROM DUAL") == "7", "each sequence keeps its own value");

  // The session goes on after every refused statement.
  expect(scalar(&c, "SELECT COUNT(*) FROM er_t") == "2", "the table after the refused changes");
  zc_close(&c);
  return failures() == 0 ? 0 : 1;
}
