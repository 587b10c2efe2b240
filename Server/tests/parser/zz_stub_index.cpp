// Tests of the test-only CREATE TRIGGER rule without a PL body; they go
// together with that rule when CREATE TRIGGER comes with the PL grammar.
#include "gram_fixture.h"
#include "parser/gram_index.h"

namespace {

// Feeds trigger heads to the grammar and compares the printed tree, then the reported error
// numbers, with fixed expectations. Both tests are tables run through the fixture's tree and
// errors_of, so a new form needs just a row.
TEST_F(GramTest, TriggerHeadTrees) {
  struct Case {
    // In want, e sums the events: INSERT 1, UPDATE 2, DELETE 4, LOGON 8, so DELETE OR INSERT gives
    // 5. A table trigger without a FOR clause prints row=2, the same as FOR STATEMENT.
    const char *sql, *want;
  } cases[] = {
      {"CREATE TRIGGER TR AFTER INSERT OR UPDATE OF A ON T",
       "TRIG{m=0 TR lang=PLSQL class=TABLE_OR_VIEW ON T t=4 e=3 cols=[A] row=2}"},
      {"CREATE OR REPLACE TRIGGER IF NOT EXISTS s.tr BEFORE DELETE ON s.t REFERENCING OLD AS o NEW AS n "
       "FOR EACH ROW WHEN (o.a > 1) COMMENT 'c'",
       "TRIG{m=1 IFNE S.TR lang=PLSQL class=TABLE_OR_VIEW ON S.T t=1 e=4 new=N old=O row=1 when=(O.A > 1) "
       "comment='c'}"},
      {"CREATE TRIGGER tr INSTEAD OF UPDATE OF (a, b) OR DELETE ON v REFERENCING NEW AS n FOR STATEMENT",
       "TRIG{m=0 TR lang=PLSQL class=TABLE_OR_VIEW ON V t=2 e=6 cols=[A,B] new=N row=2}"},
      {"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t REFERENCING NEW AS n OLD AS o",
       "TRIG{m=0 TR lang=PLSQL class=TABLE_OR_VIEW ON T t=1 e=2 cols=[A,B] new=N old=O row=2}"},
      {"CREATE FORCE TRIGGER tr AFTER DELETE OR INSERT ON t REFERENCING OLD AS o WHEN a IS NULL",
       "TRIG{m=2 TR lang=PLSQL class=TABLE_OR_VIEW ON T t=4 e=5 old=O row=2 when=ISNULL(A)}"},
      {"CREATE OR REPLACE TRIGGER tl AFTER LOGON ON DATABASE COMMENT 'x'",
       "TRIG{m=1 TL lang=PLSQL class=DATABASE t=4 e=8 row=0 comment='x'}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
}

// UPDATE and UPDATE OF a count as the same event, hence 580; LOGON on a table and FOR EACH
// STATEMENT give 1009.
TEST_F(GramTest, TriggerHeadRepeatedEvent) {
  struct Case {
    const char *sql;
    // The whole expected list: an extra error fails the case, and {} demands none.
    std::vector<int> errs;
  } cases[] = {
      {"CREATE TRIGGER tr AFTER INSERT OR DELETE OR INSERT ON t", {580}},
      {"CREATE TRIGGER tr AFTER UPDATE OR UPDATE OF a ON t", {580}},
      {"CREATE TRIGGER tr AFTER UPDATE OF a OR INSERT OR DELETE ON t", {}},
      {"CREATE TRIGGER tr AFTER LOGON ON t", {1009}},
      {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH STATEMENT", {1009}},
  };
  for (auto &c : cases) EXPECT_EQ(errors_of(c.sql), c.errs) << c.sql;
}

}  // namespace
