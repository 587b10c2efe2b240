// Cursor attributes in expressions: GET_CUR_ATTR with the cursor
// variable's address and the attribute's code, GET_SQL_ATTR for the
// implicit cursor, 684 for a name that is no cursor.
#include "pl_asm.h"
#include "pl_comp_fixture.h"

namespace comp_attr_test {

using pl_test::PlAsm;
using pl_test::PlCompTest;

class CompAttr : public PlCompTest {};

TEST_F(CompAttr, AttributesCompileToTheirCodes) {
  struct Case {
    const char *expr;
    uint32_t op;
    int code;
  } cases[] = {
      {"c%FOUND", PLOP_GET_CUR_ATTR, 0},   {"c%NOTFOUND", PLOP_GET_CUR_ATTR, 1},
      {"c%ISOPEN", PLOP_GET_CUR_ATTR, 2},  {"SQL%FOUND", PLOP_GET_SQL_ATTR, 0},
      {"SQL%NOTFOUND", PLOP_GET_SQL_ATTR, 1}, {"SQL%ISOPEN", PLOP_GET_SQL_ATTR, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.expr);
    comp = Compiler{};
    ASSERT_EQ(compile_text(std::string("DECLARE c SYS_REFCURSOR; b BOOLEAN; BEGIN b := ") + k.expr + "; END;"), 0);
    EXPECT_TRUE(errors().empty());
    PlAsm want;
    if (k.op == PLOP_GET_CUR_ATTR)
      want.op(PLOP_GET_CUR_ATTR, {0, k.code});
    else
      want.op(PLOP_GET_SQL_ATTR, {k.code});
    want.op(PLOP_STO, {1}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
    const std::vector<uint32_t> got = code();
    const std::vector<uint32_t> &w = want.words();
    ASSERT_GE(got.size(), w.size());
    EXPECT_EQ(std::vector<uint32_t>(got.end() - static_cast<long>(w.size()), got.end()), w)
        << pl_test::listing(got);
  }
}

// %ROWCOUNT is an INTEGER: stored into an INTEGER without a conversion.
TEST_F(CompAttr, RowcountIsAnInteger) {
  ASSERT_EQ(compile_text("DECLARE n INTEGER; BEGIN n := SQL%ROWCOUNT; END;"), 0);
  EXPECT_TRUE(errors().empty());
  const std::vector<uint32_t> want =
      PlAsm().entry(1).op(PLOP_GET_SQL_ATTR, {3}).op(PLOP_STO, {0}).end().words();
  EXPECT_EQ(code(), want) << pl_test::listing(code());
}

// An attribute of a variable that is no cursor, or of an unknown name: 684.
TEST_F(CompAttr, AttributeOfANonCursorIs684) {
  for (const char *text : {"DECLARE x INTEGER; b BOOLEAN; BEGIN b := x%FOUND; END;",
                           "DECLARE b BOOLEAN; BEGIN b := nosuch%ISOPEN; END;"}) {
    SCOPED_TRACE(text);
    comp = Compiler{};
    compile_text(text);
    EXPECT_EQ(error_codes(), (std::vector<int>{pl_test::code_of(684)}));
  }
}

}  // namespace comp_attr_test
