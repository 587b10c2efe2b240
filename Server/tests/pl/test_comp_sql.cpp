// Embedded SQL in PL units, compiled over catalog tables: the bound values
// and their markers, the statement text records of the constant area, the
// statement instructions and their INTO targets.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../sql/session_fixture.h"
#include "catalog/analysis_iface.h"
#include "frame/error.h"
#include "parser/gram_pl.h"
#include "parser/parse.h"
#include "pl/comp_call.h"
#include "pl/comp_sql.h"
#include "pl/comp_stmt.h"
#include "pl/compiler.h"
#include "pl_asm.h"
#include "zp_raised.h"

namespace {

using pl_test::listing;
using pl_test::PlAsm;
using table_test::col;

// The compiler over tables T(A INT, B INT), U(A INT, S VARCHAR(10)).
class CompSql : public analyze_test::SessionTables {
 protected:
  // The compiler state is a fixture member, so code(), record_text() and the checks on
  // comp.const_len read what the latest compile_text left in it. That helper does not reset it
  // before passing it to compile().
  Compiler comp{};
  // Copied when the fixture is constructed, which is before SetUp overwrites entries of the global
  // call table. TearDown can therefore put the real calls back even when SetUp returned early.
  PlCataCalls saved_cata = pl_cata_calls;

  void SetUp() override {
    TableEnv::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be asked for here before a session is opened on a half-built environment.
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = 1;
    init_pl_sql_compiler();
    // The stubs make procedure and sequence lookups find nothing and answer 0 for schema ids and
    // object types, so no name in the texts resolves to a stored object. As open_procedure hands
    // out no object, unref has nothing to release.
    pl_cata_calls.open_procedure = [](int, int, const char *, int) -> StoredProc * { return nullptr; };
    pl_cata_calls.unref = [](StoredProc *) {};
    pl_cata_calls.open_sequence = [](int, int, const char *, int) -> Sequence * { return nullptr; };
    pl_cata_calls.schema_id = [](int, const char *) { return 0; };
    pl_cata_calls.obj_type = [](int, int, const char *) { return 0; };
    // The columns are defined in upper case while the PL texts write t, a and b; the statement
    // records are expected to show the quoted upper-case names.
    define(1001, "T", {col("A"), col("B")});
  }
  void TearDown() override {
    pl_cata_calls = saved_cata;
    close_session();
  }

  // Compiles a PL block; the number a raised error has (0 when none).
  int compile_text(const std::string &text) {
    // Errors gather in a list on the current thread. Tests compile several texts in a row, so
    // those of the previous text must go first.
    clear_parse_errors();
    List *l = nullptr;
    int bad = zp_test::raised([&] { l = parse_request(&dbc, text.c_str()); });
    EXPECT_EQ(bad, 0) << "parsing " << text;
    // -1 means the text did not get as far as the compiler. The callers' ASSERT_EQ with 0 then
    // stops the test instead of examining old code.
    if (bad != 0) return -1;
    EXPECT_EQ(length(l), 1) << text;
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << text;
    // The EXPECT above reports a wrong count but lets execution continue, so this return keeps
    // lfirst from reading a list that does not hold exactly one unit.
    if (length(l) != 1) return -1;
    ProcDef *def = static_cast<ProcDef *>(lfirst(l));
    clear_parse_errors();
    // Only a raised error shows in the result. Errors that the compiler records while it goes on
    // leave it 0, so the tests check errors() separately.
    return zp_test::raised([&] { compile(&comp, curr_mem(), def, text.c_str(), nullptr); });
  }
  std::vector<uint32_t> code() const { return std::vector<uint32_t>(comp.code, comp.code + comp.code_len); }
  static std::string messages() {
    std::string s;
    // An error may have no text, and appending a null pointer to a string is undefined, so an
    // empty text stands in for it.
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) s += std::to_string(e->code) + " " + (e->text ? e->text : "") + "\n";
    return s;
  }
  static std::vector<int> errors() {
    std::vector<int> v;
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) v.push_back(e->code);
    return v;
  }
  // Tests name errors by number, whereas the recorded list holds the code from that number's row;
  // expected values must pass through here before they are compared with errors().
  static int code_of(int number) { return err_row(number)->code; }

  // The statement text record at offset off, checked for its fixed words.
  std::string record_text(int32_t off) {
    EXPECT_EQ(off % 4, 0);
    int32_t tag = 0, len = 0;
    // The fields are copied out with memcpy because the constant area is a plain char array, which
    // may not be read through an int32_t pointer.
    std::memcpy(&tag, comp.consts + off, 4);
    std::memcpy(&len, comp.consts + off + PL_SQL_REC_LEN, 4);
    EXPECT_EQ(tag, PL_SQL_REC_TAG);
    const char *text = comp.consts + off + PL_SQL_REC_TEXT;
    // Equal lengths also show that the text holds no zero byte of its own, so the stored length
    // and the terminator agree on where it ends.
    EXPECT_EQ(static_cast<int32_t>(std::strlen(text)), len);
    // Index 0 is the terminator itself, so this asks for ten more zero bytes behind it.
    for (int i = 0; i < 11; i++) EXPECT_EQ(text[len + i], 0);
    for (int i = 4; i < 24; i++) EXPECT_EQ(comp.consts[off + i], 0) << "cache fields are the interpreter's";
    return std::string(text, static_cast<size_t>(len));
  }
};

// Operand k of occurrence nth (from 0) of instruction op; -1 when none.
int operand_of(const std::vector<uint32_t> &code, uint32_t op, int k = 1, int nth = 0) {
  // The walk begins behind two leading words that are not instructions; word 0, for one, holds the
  // address of the unit's exception table. From there it must step by whole instructions, since an
  // operand can have the same value as an opcode.
  for (size_t i = 2; i < code.size();) {
    int n = pl_op_words(code[i]);
    // Without a known width the next instruction cannot be located, and adding 0 would loop
    // forever.
    if (n == 0) return -1;
    // The counter drops only on a matching opcode, because && skips the decrement otherwise: nth =
    // 1 passes over one match and returns from the second. k = 1 is the word right behind the
    // opcode. An operand that is itself -1 looks the same as an instruction that was not found.
    if (code[i] == op && nth-- == 0) return static_cast<int>(code[i + static_cast<size_t>(k)]);
    i += static_cast<size_t>(n);
  }
  return -1;
}

// v occurs twice in the UPDATE but is loaded once, as a value followed by its type. The statement
// takes slot 1 behind v, which is why the entry asks for two slots, and EXE_DML names that slot
// and one bound value.
TEST_F(CompSql, UpdateBindsARepeatedVariableOnce) {
  ASSERT_EQ(compile_text("DECLARE v INTEGER := 4; BEGIN UPDATE t SET a = v WHERE b = v; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  // The offset is read from the generated code and put into the expected words, so the comparison
  // of the code cannot reveal a wrong offset; the separate check against 4 does that.
  int rec = operand_of(code(), PLOP_CONST_DML);
  PlAsm want;
  want.entry(2)
      .op(PLOP_CONST_I, {4})
      .op(PLOP_STO, {0})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_DML, {rec, 1})
      .op(PLOP_EXE_DML, {1, 1})
      .op(PLOP_FREE_DML, {1})
      .end();
  EXPECT_EQ(code(), want.words()) << listing(code());
  // The first record of an empty area: 4 bytes past its end, 40 + length
  // bytes long.
  EXPECT_EQ(rec, 4);
  std::string text = record_text(rec);
  // Both uses of v carry the marker :1, which is what allows a single bound value. The text is
  // rebuilt from the analysed statement, with quoted names, a cast on each marker and a leading
  // blank, and is not the source text.
  EXPECT_EQ(text, " UPDATE \"T\" SET \"A\"=:1 :: INTEGER WHERE (\"B\") = (:1 :: INTEGER)");
  // The text has 63 characters, so the area ends at 4 + 40 + 63 = 107. The end is not rounded up,
  // which means a following record has to be aligned when it is added.
  EXPECT_EQ(comp.const_len, 4u + 40u + text.size());
}

// x and y take slots 0 and 1, and each statement gets a slot of its own, 2 and 3, hence entry(4).
// The literal 2 in the INSERT stays in the statement text; only x is bound.
TEST_F(CompSql, SelectIntoScalarsAndInsert) {
  ASSERT_EQ(compile_text("DECLARE x INTEGER; y INTEGER; BEGIN INSERT INTO t VALUES (x, 2); "
                         "SELECT a, b INTO x, y FROM t WHERE a = x; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  int ins = operand_of(got, PLOP_CONST_DML);
  int sel = operand_of(got, PLOP_CONST_DML, 1, 1);
  PlAsm want;
  // Bound values are pushed before CONST_DML and the INTO targets after it, each target as a
  // reference, its type and -1. EXE_DML_INTO {3, 2, 1} then reads as statement slot 3, two
  // targets, one bound value.
  want.entry(4)
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_DML, {ins, 2})
      .op(PLOP_EXE_DML, {2, 1})
      .op(PLOP_FREE_DML, {2})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_DML, {sel, 3})
      .op(PLOP_L_REF, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_I, {-1})
      .op(PLOP_L_REF, {1})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_I, {-1})
      .op(PLOP_EXE_DML_INTO, {3, 2, 1})
      .op(PLOP_FREE_DML, {3})
      .end();
  EXPECT_EQ(got, want.words()) << listing(got);
  // The second record must start behind the first one, which needs at least 40 bytes besides its
  // text, and again on a multiple of 4 although the first may end anywhere.
  EXPECT_GE(sel, ins + 40 + 4);
  EXPECT_EQ(sel % 4, 0);
  EXPECT_NE(record_text(sel).find(":1 :: INTEGER"), std::string::npos) << record_text(sel);
}

// A unit's errors by external code, for a table of cases.
struct ErrCase {
  const char *text;
  int error;  // error number recorded
};

TEST_F(CompSql, EmbeddedStatementErrors) {
  std::string cols;
  // The separator goes in front of each column but the first, giving "c1 INTEGER, c2 INTEGER" and
  // so on, with no trailing comma for the parser to reject.
  for (int i = 1; i <= 2041; i++) cols += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
  // A count mismatch has different numbers by shape: 784 for a SELECT without FROM, 692 for two
  // columns into a single scalar, 686 for two columns into three targets.
  const ErrCase cases[] = {
      {"DECLARE x INTEGER; y INTEGER; BEGIN SELECT 1, 2, 3 INTO x, y; END;", 784},
      {"DECLARE x INTEGER; BEGIN UPDATE nosuch SET a = x; END;", 785},
      {"DECLARE x INTEGER; BEGIN SELECT a, b INTO x FROM t; END;", 692},
      {"DECLARE x INTEGER; y INTEGER; z INTEGER; BEGIN SELECT a, b INTO x, y, z FROM t; END;", 686},
      {"DECLARE x INTEGER; BEGIN SELECT a BULK COLLECT INTO x FROM t; END;", 690},
  };
  for (const ErrCase &e : cases) {
    ASSERT_EQ(compile_text(e.text), 0) << e.text;
    // The whole list is compared, so a case also fails when the compiler records a follow-up error
    // besides the expected one.
    EXPECT_EQ(errors(), std::vector<int>{code_of(e.error)}) << e.text << "\n" << messages();
  }
  // 2041 columns: the error, and the statement still runs as dynamic SQL.
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE wide (" + cols + "); END;"), 0);
  EXPECT_EQ(errors(), std::vector<int>{code_of(882)}) << messages();
  EXPECT_NE(operand_of(code(), PLOP_CONST_UTFSTR), -1) << listing(code());
  EXPECT_NE(std::find(code().begin(), code().end(), uint32_t{PLOP_DYNA_UTFSQL}), code().end());
}

// No table is read, so each value is stored straight into its target. The entry has slots for x
// and y alone, with none for a statement.
TEST_F(CompSql, FromlessSelectIsAssignments) {
  ASSERT_EQ(compile_text("DECLARE x INTEGER; y INTEGER; BEGIN SELECT 1, 2 INTO x, y; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  PlAsm want;
  want.entry(2).op(PLOP_CONST_I, {1}).op(PLOP_STO, {0}).op(PLOP_CONST_I, {2}).op(PLOP_STO, {1}).end();
  EXPECT_EQ(code(), want.words()) << listing(code());
  EXPECT_EQ(comp.const_len, 0u) << "no statement text is stored";
}

// Unlike a DML record, the text is the unit's own spelling, in its original case and without the
// closing semicolon. It is stored as a 4-byte length followed by the characters.
TEST_F(CompSql, DdlKeepsItsSourceText) {
  const std::string text = "BEGIN CREATE TABLE t2 (a INTEGER, v INTEGER); END;";
  ASSERT_EQ(compile_text(text), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  int off = operand_of(code(), PLOP_CONST_UTFSTR);
  // Offset 0 is a valid place for the constant, so only a negative result means that the
  // instruction is missing.
  ASSERT_GE(off, 0) << listing(code());
  int32_t len = 0;
  std::memcpy(&len, comp.consts + off, 4);
  EXPECT_EQ(std::string(comp.consts + off + 4, static_cast<size_t>(len)), "CREATE TABLE t2 (a INTEGER, v INTEGER)");
}

// ---- cursors ---------------------------------------------------------------------

TEST_F(CompSql, CursorFormalsThenVariablesInMarkerOrder) {
  // The cursor holds slot 1 behind v, and its formals take no slots: OPEN pushes the actual values
  // 1 and 2 directly, each with its type. They come first as :1 and :2, then v as :3, so
  // CONST_CURSOR ends in slot 1 and three values.
  ASSERT_EQ(compile_text("DECLARE v INTEGER := 3; "
                         "CURSOR c(p1 INTEGER, p2 INTEGER) IS SELECT a FROM t WHERE a = p1 AND b = p2 AND a <> v AND b <> v; "
                         "BEGIN OPEN c(1, 2); END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  int name = operand_of(got, PLOP_CONST_CURSOR, 1);
  int rec = operand_of(got, PLOP_CONST_CURSOR, 2);
  PlAsm want;
  want.entry(2)
      .op(PLOP_CONST_I, {3})
      .op(PLOP_STO, {0})
      .op(PLOP_CONST_I, {1})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_I, {2})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_CURSOR, {name, rec, 1, 3})
      .end();
  EXPECT_EQ(got, want.words()) << listing(got);
  std::string text = record_text(rec);
  // The blank after each number keeps :1 from matching a longer number. A first and a last
  // position of :3 that differ show that both uses of v share one marker.
  size_t m1 = text.find(":1 "), m2 = text.find(":2 "), m3 = text.find(":3 "), m3b = text.rfind(":3 ");
  EXPECT_TRUE(m1 != std::string::npos && m2 != std::string::npos && m3 != std::string::npos && m3b != m3) << text;
  EXPECT_EQ(text.find(":4"), std::string::npos) << text;
}

TEST_F(CompSql, CursorErrors) {
  // 537 covers too few arguments as well as too many, and 684 covers both a variable that is not a
  // cursor and a name that is not declared.
  const ErrCase cases[] = {
      {"DECLARE CURSOR c(p INTEGER) IS SELECT a FROM t WHERE a = p; BEGIN OPEN c; END;", 537},
      {"DECLARE CURSOR c(p INTEGER) IS SELECT a FROM t; BEGIN OPEN c(1, 2); END;", 537},
      {"DECLARE x INTEGER; y INTEGER; CURSOR c IS SELECT a, b, a FROM t; BEGIN FETCH c INTO x, y; END;", 686},
      {"DECLARE CURSOR c IS SELECT a FROM t; BEGIN OPEN c FOR SELECT b FROM t; END;", 696},
      {"DECLARE x INTEGER; BEGIN FETCH x INTO x; END;", 684},
      {"DECLARE x INTEGER; BEGIN CLOSE nosuch; END;", 684},
      // The analysis' own error (one error per statement position).
      {"DECLARE CURSOR c IS SELECT nosuch FROM t; BEGIN NULL; END;", 220},
  };
  for (const ErrCase &e : cases) {
    ASSERT_EQ(compile_text(e.text), 0) << e.text;
    std::vector<int> errs = errors();
    // Here the expected code only has to be among the recorded ones, so a case may report further
    // errors. The other tables in this fixture compare the complete list.
    EXPECT_TRUE(std::find(errs.begin(), errs.end(), code_of(e.error)) != errs.end()) << e.text << "\n" << messages();
  }
}

TEST_F(CompSql, FetchShapes) {
  // One scalar: CURSOR_NEXT, then FETCH 0 and the store.
  ASSERT_EQ(compile_text("DECLARE x INTEGER; CURSOR c IS SELECT a FROM t; BEGIN FETCH c INTO x; CLOSE c; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  PlAsm want;
  // The scalar form works in two steps: CURSOR_NEXT moves the cursor in slot 1, then the cursor is
  // loaded and FETCH takes column 0 as an INTEGER for the store into x.
  want.entry(2)
      .op(PLOP_CURSOR_NEXT, {1})
      .op(PLOP_LOAD_VAR, {1})
      .op(PLOP_FETCH, {0, TID_I4, -1})
      .op(PLOP_STO, {0})
      .op(PLOP_CLOSE_CURSOR, {1})
      .end();
  EXPECT_EQ(code(), want.words()) << listing(code());
  // A record: the field types, FETCH_REC and no CURSOR_NEXT.
  ASSERT_EQ(compile_text("DECLARE r t%ROWTYPE; CURSOR c IS SELECT a, b FROM t; BEGIN FETCH c INTO r; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  EXPECT_EQ(std::find(got.begin(), got.end(), uint32_t{PLOP_CURSOR_NEXT}), got.end()) << listing(got);
  // The second operand counts the fields of the record, two here because r follows the columns of
  // T.
  EXPECT_EQ(operand_of(got, PLOP_FETCH_REC, 2), 2) << listing(got);
}

TEST_F(CompSql, CursorForLoopOverAQuery) {
  ASSERT_EQ(compile_text("DECLARE n INTEGER := 0; BEGIN FOR r IN (SELECT a FROM t WHERE b = n) LOOP NULL; END LOOP; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  // The hidden cursor has no name, so the name operand of CONST_CURSOR is -1 and the record offset
  // has to be read from operand 2.
  int rec = operand_of(got, PLOP_CONST_CURSOR, 2);
  // Slots: n 0, the record 1, the hidden cursor 2.
  PlAsm want;
  // The jump targets are word addresses. The entry fills words 0 to 4, n's default 5 to 8, its
  // value and type 9 to 12 and CONST_CURSOR 13 to 17, so CURSOR_NEXT stands at 18, where REP
  // returns. JZ leaves for CLOSE_CURSOR at 28. n is bound once, before the loop, and not on each
  // pass.
  want.entry(3)
      .op(PLOP_CONST_I, {0})
      .op(PLOP_STO, {0})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_CONST_CURSOR, {-1, rec, 2, 1})
      .op(PLOP_CURSOR_NEXT, {2})
      .op(PLOP_JZ, {28})
      .op(PLOP_LOAD_VAR, {2})
      .op(PLOP_STO, {1})
      .op(PLOP_REP, {18})
      .op(PLOP_CLOSE_CURSOR, {2})
      .end();
  EXPECT_EQ(got, want.words()) << listing(got);
  EXPECT_NE(record_text(rec).find(":1 :: INTEGER"), std::string::npos);
}

// ---- dynamic SQL and FORALL ---------------------------------------------------------

TEST_F(CompSql, ExecuteImmediateForms) {
  ASSERT_EQ(compile_text("DECLARE s VARCHAR(100) := 'x'; a INTEGER; b INTEGER; BEGIN "
                         "EXECUTE IMMEDIATE s; EXECUTE IMMEDIATE s INTO a, b USING 5; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  std::string l = listing(got);
  // The plain form has no USING clause, so its count operand is 0. For DYNSQL_INTO operand 1
  // counts the targets a and b, and operand 2 the single USING value.
  EXPECT_EQ(operand_of(got, PLOP_DYNA_SQL), 0) << l;
  EXPECT_EQ(operand_of(got, PLOP_DYNSQL_INTO, 1), 2) << l;
  EXPECT_EQ(operand_of(got, PLOP_DYNSQL_INTO, 2), 1) << l;
  // The statement text must be a string, so an INTEGER variable gives 701. BULK COLLECT into a
  // scalar gives 690, the same error as for an embedded SELECT.
  const ErrCase cases[] = {
      {"DECLARE n INTEGER; BEGIN EXECUTE IMMEDIATE n; END;", 701},
      {"DECLARE x INTEGER; BEGIN EXECUTE IMMEDIATE 'SELECT 1' BULK COLLECT INTO x; END;", 690},
  };
  for (const ErrCase &e : cases) {
    ASSERT_EQ(compile_text(e.text), 0) << e.text;
    EXPECT_EQ(errors(), std::vector<int>{code_of(e.error)}) << e.text << "\n" << messages();
  }
}

TEST_F(CompSql, ForallRangeReadsItsBoundEachPass) {
  ASSERT_EQ(compile_text("DECLARE n INTEGER := 3; BEGIN FORALL i IN 1 .. n INSERT INTO t VALUES (i, n); END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  int rec = operand_of(got, PLOP_CONST_DML);
  // Slots: n 0, i 1, the statement 2.
  PlAsm want;
  // CONST_DML stands before the loop and FREE_DML behind it, so one statement serves the passes.
  // The test begins at word 16 and loads n again each time, then i. CMPJGEI goes to the body at 23
  // while n >= i and to FREE_DML at 39 otherwise: with n = 3 the body runs for 1, 2 and 3, and i =
  // 4 leaves the loop. The GOTO back to 16 follows the increment.
  want.entry(3)
      .op(PLOP_CONST_I, {3})
      .op(PLOP_STO, {0})
      .op(PLOP_CONST_DML, {rec, 2})
      .op(PLOP_CONST_I, {1})
      .op(PLOP_STO, {1})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_LOAD_VAR, {1})
      .op(PLOP_CMPJGEI, {23, 39})
      .op(PLOP_LOAD_VAR, {1})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_LOAD_VAR, {0})
      .op(PLOP_CONST_I, {TID_I4})
      .op(PLOP_EXE_DML, {2, 2})
      .op(PLOP_INC_I, {1})
      .op(PLOP_GOTO, {16, 0})
      .op(PLOP_FREE_DML, {2})
      .end();
  EXPECT_EQ(got, want.words()) << listing(got);
}

TEST_F(CompSql, ForallErrors) {
  // The three refusals are distinct: 769 for a collection whose elements cannot serve as an index,
  // 764 for a variable that is not a collection, 763 for an unknown name.
  const ErrCase cases[] = {
      {"DECLARE TYPE ct IS TABLE OF VARCHAR(10); v ct; BEGIN FORALL i IN VALUES OF v INSERT INTO t VALUES (i, i); END;", 769},
      {"DECLARE x INTEGER; BEGIN FORALL i IN INDICES OF x INSERT INTO t VALUES (i, i); END;", 764},
      {"BEGIN FORALL i IN INDICES OF nosuch INSERT INTO t VALUES (i, i); END;", 763},
  };
  for (const ErrCase &e : cases) {
    ASSERT_EQ(compile_text(e.text), 0) << e.text;
    EXPECT_EQ(errors(), std::vector<int>{code_of(e.error)}) << e.text << "\n" << messages();
  }
}

TEST_F(CompSql, StatementsRefusedInUnits) {
  // PREPARE and SHOW reach the compiler from trees the grammar of a block
  // does not build; nothing is emitted for them.
  // A FORALL over a SELECT (the grammar admits only DML and EXECUTE there).
  {
    const std::string text = "BEGIN FORALL i IN 1 .. 2 INSERT INTO t VALUES (i, i); END;";
    // The tree is parsed here and not through compile_text because it has to be changed between
    // parsing and compiling.
    List *l = parse_request(&dbc, text.c_str());
    ProcDef *def = static_cast<ProcDef *>(lfirst(l));
    Node *first = static_cast<Node *>(lfirst(def->body));
    // The tag is checked before the cast below, which would otherwise write into a node of another
    // type.
    ASSERT_EQ(first->tag, T_ForallStmt);
    List *sel = parse_request(&dbc, "SELECT a FROM t");
    // The INSERT is swapped for a separately parsed SELECT, which gives the compiler a combination
    // that the grammar would not accept as text.
    reinterpret_cast<ForallStmt *>(first)->stmt = static_cast<Node *>(lfirst(sel));
    clear_parse_errors();
    ASSERT_EQ(zp_test::raised([&] { compile(&comp, curr_mem(), def, text.c_str(), nullptr); }), 0);
    EXPECT_EQ(errors(), std::vector<int>{code_of(762)}) << messages();
  }
  // Only the first element names std::pair; the list's type is deduced from it and the other
  // braces convert to it. The nodes are given nothing but a tag, so the refusal must depend on the
  // tag alone, and a fresh Compiler makes a code length of 0 mean that nothing was emitted.
  for (auto [tag, error] : {std::pair{T_PrepareStmt, 782}, {T_ExePrepareStmt, 782}, {T_VariableShowStmt, 705}}) {
    clear_parse_errors();
    Compiler c{};
    Node *n = newNode(256, tag);
    compile_sql(&c, n);
    EXPECT_EQ(errors(), std::vector<int>{code_of(error)}) << tag;
    EXPECT_EQ(c.code_len, 0);
  }
  const ErrCase cases[] = {
      {"DECLARE CURSOR c IS SELECT a FROM t; BEGIN FETCH c; END;", 683},
  };
  for (const ErrCase &e : cases) {
    ASSERT_EQ(compile_text(e.text), 0) << e.text;
    EXPECT_EQ(errors(), std::vector<int>{code_of(e.error)}) << e.text << "\n" << messages();
  }
}

TEST_F(CompSql, TablesCreatedByTheUnitServeItsLaterStatements) {
  // The unit's INSERT is analysed against the table its CREATE TABLE makes;
  // the descriptor leaves the session with the compilation, also when the
  // compilation fails.
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE t2 (a INTEGER, s VARCHAR(10)); INSERT INTO t2 VALUES (1, 'x'); END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  EXPECT_NE(operand_of(code(), PLOP_CONST_DML), -1) << listing(code());
  EXPECT_EQ(dbc.temp_tables, nullptr);
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE t2 (a INTEGER); UPDATE t2 SET nosuch = 1; END;"), 0);
  EXPECT_FALSE(errors().empty());
  // The second unit fails on an unknown column after its CREATE TABLE was compiled, so this covers
  // the removal of the descriptor on the error path.
  EXPECT_EQ(dbc.temp_tables, nullptr);
  // The same name is created once more, which would collide if a descriptor of the earlier units
  // were still in the session.
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE t2 (a INTEGER); INSERT INTO t2 VALUES (1); END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  // CREATE TABLE ... AS SELECT: the columns are the select targets; an
  // existing name is 364.
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE nt AS SELECT a, b FROM t; UPDATE nt SET b = a; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
  // This asks for the second CONST_DML. The UPDATE supplies one, so CREATE TABLE ... AS SELECT
  // must have produced a statement record as well, unlike the plain CREATE TABLE, which keeps its
  // source text.
  EXPECT_EQ(operand_of(code(), PLOP_CONST_DML, 1, 1) > 0, true) << listing(code());
  EXPECT_EQ(dbc.temp_tables, nullptr);
  ASSERT_EQ(compile_text("BEGIN CREATE TABLE t AS SELECT a, b FROM t; END;"), 0);
  EXPECT_EQ(errors(), std::vector<int>{code_of(364)}) << messages() << listing(code());
  // Without the CREATE the name is unknown.
  ASSERT_EQ(compile_text("BEGIN INSERT INTO t2 VALUES (1); END;"), 0);
  EXPECT_EQ(errors(), std::vector<int>{code_of(785)}) << messages();
}

TEST_F(CompSql, ForallOverCollections) {
  // INDICES OF an index-by table keyed by CHAR: the index takes the key's
  // type and the upper bound compares as text.
  ASSERT_EQ(compile_text("DECLARE TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(10); v it; "
                         "BEGIN FORALL i IN INDICES OF v BETWEEN 'a' AND 'm' DELETE FROM t WHERE a = v(i) OR b = v(i); END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  // Both v(i) are one value, read afresh each pass (the analysis also met
  // i, the element's argument).
  EXPECT_EQ(operand_of(got, PLOP_EXE_DML, 2), 2) << listing(got);
  std::string l = listing(got);
  // The line break in the pattern makes the name end there, as this instruction has no operands,
  // while the blank after CMPJLES stands before its jump addresses.
  EXPECT_NE(l.find("ITAB_FIRST_AT\n"), std::string::npos) << l;
  EXPECT_NE(l.find("CMPJLES "), std::string::npos) << l;
  EXPECT_NE(l.find("ITAB_NEXT\n"), std::string::npos) << l;
  // VALUES OF a nested table of INTEGER: a position slot walks it, the
  // index is the member read at each position; the statement is freed
  // once after the loop.
  ASSERT_EQ(compile_text("DECLARE TYPE nt IS TABLE OF INTEGER; v nt; "
                         "BEGIN FORALL i IN VALUES OF v DELETE FROM t WHERE a = i; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  got = code();
  int rec = operand_of(got, PLOP_CONST_DML);
  // Slots: v 0, the position 1, i 2, the statement 3.
  PlAsm want;
  want.entry(4);
  const int body = static_cast<int>(want.size());
  (void)body;
  // Eight words are the GOTO with its two operands (3), FREE_DML with its slot (2) and the unit's
  // end (3).
  std::vector<uint32_t> tail_words(got.end() - 8, got.end());
  PlAsm end;
  // The jump target is copied from the generated code, so this checks the order of the closing
  // instructions and not where the loop goes back to.
  end.op(PLOP_GOTO, {operand_of(got, PLOP_GOTO), 0}).op(PLOP_FREE_DML, {3}).end();
  EXPECT_EQ(tail_words, end.words()) << listing(got);
  EXPECT_NE(rec, -1);
  l = listing(got);
  // The position is stored and tested for null before the body, so an empty table runs no pass.
  EXPECT_NE(l.find("TAB_FIRST\nSTO 1\nLOAD_VAR 1\nIF NULL"), std::string::npos) << l;
  // The table and the current position are loaded in that order, and the member found there goes
  // into slot 2, which the DELETE then binds as i.
  EXPECT_NE(l.find("LOAD_VAR 0\nLOAD_VAR 1\nGET_TAB_MEMBER\nSTO 2\n"), std::string::npos) << l;
}

TEST_F(CompSql, RefCursorAndBulkFetch) {
  // A REF CURSOR opened for a text: the text, the USING values, DYNA_CURSOR.
  ASSERT_EQ(compile_text("DECLARE TYPE rc IS REF CURSOR; c rc; x INTEGER := 1; "
                         "BEGIN OPEN c FOR 'SELECT a FROM t WHERE a = :1' USING x; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::string l = listing(code());
  // The listing prints operands as numbers, and 5 is TID_I4: x is pushed as a value with its type,
  // just like the values of embedded statements.
  EXPECT_NE(l.find("LOAD_VAR 1\nCONST_I 5\nDYNA_CURSOR "), std::string::npos) << l;
  EXPECT_EQ(operand_of(code(), PLOP_DYNA_CURSOR, 3), 1) << l;
  // BULK COLLECT into an index-by table needs an INTEGER key (691); into a
  // nested table of INTEGER it is FETCH_BULK with one target.
  ASSERT_EQ(compile_text("DECLARE TYPE it IS TABLE OF INTEGER INDEX BY VARCHAR(10); v it; "
                         "CURSOR c IS SELECT a FROM t; BEGIN FETCH c BULK COLLECT INTO v; END;"),
            0);
  EXPECT_EQ(errors(), std::vector<int>{code_of(691)}) << messages();
  ASSERT_EQ(compile_text("DECLARE TYPE nt IS TABLE OF INTEGER; v nt; "
                         "CURSOR c IS SELECT a FROM t; BEGIN FETCH c BULK COLLECT INTO v LIMIT 10; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  EXPECT_EQ(operand_of(code(), PLOP_FETCH_BULK, 2), 1) << listing(code());
  // The LIMIT is a constant here and is carried in the instruction itself as operand 3.
  EXPECT_EQ(operand_of(code(), PLOP_FETCH_BULK, 3), 10) << listing(code());
}

}  // namespace
