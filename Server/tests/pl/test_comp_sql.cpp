// Embedded SQL in PL units, compiled over catalog tables: the bound values
// and their markers, the statement text records of the constant area, the
// statement instructions and their INTO targets.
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
  Compiler comp{};
  PlCataCalls saved_cata = pl_cata_calls;

  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    open_session_with_functions();
    curr_thd()->user_id = 1;
    init_pl_sql_compiler();
    pl_cata_calls.open_procedure = [](int, int, const char *, int) -> StoredProc * { return nullptr; };
    pl_cata_calls.unref = [](StoredProc *) {};
    pl_cata_calls.open_sequence = [](int, int, const char *, int) -> Sequence * { return nullptr; };
    pl_cata_calls.schema_id = [](int, const char *) { return 0; };
    pl_cata_calls.obj_type = [](int, int, const char *) { return 0; };
    define(1001, "T", {col("A"), col("B")});
    define(1002, "U", {col("A"), col("S", "VARCHAR(10)")});
  }
  void TearDown() override {
    pl_cata_calls = saved_cata;
    close_session();
  }

  // Compiles a PL block; the number a raised error has (0 when none).
  int compile_text(const std::string &text) {
    clear_parse_errors();
    List *l = parse_request(&dbc, text.c_str());
    EXPECT_EQ(length(l), 1) << text;
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << text;
    if (length(l) != 1) return -1;
    ProcDef *def = static_cast<ProcDef *>(lfirst(l));
    clear_parse_errors();
    return zp_test::raised([&] { compile(&comp, curr_mem(), def, text.c_str(), nullptr); });
  }
  std::vector<uint32_t> code() const { return std::vector<uint32_t>(comp.code, comp.code + comp.code_len); }
  static std::string messages() {
    std::string s;
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) s += std::to_string(e->code) + " " + (e->text ? e->text : "") + "\n";
    return s;
  }
  static std::vector<int> errors() {
    std::vector<int> v;
    for (ParseErr *e = curr_thd()->parse_errs; e; e = e->next) v.push_back(e->code);
    return v;
  }
  static int code_of(int number) { return err_row(number)->code; }

  // The statement text record at offset off, checked for its fixed words.
  std::string record_text(int32_t off) {
    EXPECT_EQ(off % 4, 0);
    int32_t tag = 0, len = 0;
    std::memcpy(&tag, comp.consts + off, 4);
    std::memcpy(&len, comp.consts + off + PL_SQL_REC_LEN, 4);
    EXPECT_EQ(tag, PL_SQL_REC_TAG);
    const char *text = comp.consts + off + PL_SQL_REC_TEXT;
    EXPECT_EQ(static_cast<int32_t>(std::strlen(text)), len);
    for (int i = 0; i < 11; i++) EXPECT_EQ(text[len + i], 0);
    for (int i = 4; i < 24; i++) EXPECT_EQ(comp.consts[off + i], 0) << "cache fields are the interpreter's";
    return std::string(text, static_cast<size_t>(len));
  }
};

// Operand k of occurrence nth (from 0) of instruction op; -1 when none.
int operand_of(const std::vector<uint32_t> &code, uint32_t op, int k = 1, int nth = 0) {
  for (size_t i = 2; i < code.size();) {
    int n = pl_op_words(code[i]);
    if (n == 0) return -1;
    if (code[i] == op && nth-- == 0) return static_cast<int>(code[i + static_cast<size_t>(k)]);
    i += static_cast<size_t>(n);
  }
  return -1;
}

TEST_F(CompSql, UpdateBindsARepeatedVariableOnce) {
  ASSERT_EQ(compile_text("DECLARE v INTEGER := 4; BEGIN UPDATE t SET a = v WHERE b = v; END;"), 0);
  EXPECT_TRUE(errors().empty()) << messages();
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
  EXPECT_EQ(text, " UPDATE \"T\" SET \"A\"=:1 :: INTEGER WHERE (\"B\") = (:1 :: INTEGER)");
  EXPECT_EQ(comp.const_len, 4u + 40u + text.size());
}

TEST_F(CompSql, SelectIntoScalarsAndInsert) {
  ASSERT_EQ(compile_text("DECLARE x INTEGER; y INTEGER; BEGIN INSERT INTO t VALUES (x, 2); "
                         "SELECT a, b INTO x, y FROM t WHERE a = x; END;"),
            0);
  EXPECT_TRUE(errors().empty()) << messages();
  std::vector<uint32_t> got = code();
  int ins = operand_of(got, PLOP_CONST_DML);
  int sel = operand_of(got, PLOP_CONST_DML, 1, 1);
  PlAsm want;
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
  EXPECT_GE(sel, ins + 40 + 4);
  EXPECT_EQ(sel % 4, 0);
  EXPECT_NE(record_text(sel).find(":1 :: INTEGER"), std::string::npos) << record_text(sel);
}

}  // namespace
