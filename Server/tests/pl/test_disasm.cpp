// The byte-code listing: the exact texts of an invalid unit and of a small
// unit (header, variables, one "\t<address>\t<line>\r\n" per instruction),
// a JMP that has no line and skips the words it jumps over, a handler table
// reached from two blocks shown once, the nested-procedure table's end
// line, and pointers shown by name.
#include <string>

#include "interp_fixture.h"
#include "pl/disasm.h"

namespace {

using plfix::Unit;

class Disasm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_mem_mgr(); }
  std::string listing(const Procedure *p) {
    char *text = nullptr;
    const int n = disassemble_proc(p, &text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    return std::string(text, static_cast<size_t>(n));
  }
};

TEST_F(Disasm, InvalidAndEmptyUnits) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  u.stmt(2, 6, 0, 0);
  Procedure *p = u.build();
  p->name = const_cast<char *>("P");
  p->valid = 0;
  EXPECT_EQ(listing(p), "\r\nProcedure P: Invalid\r\n");
  char *text = nullptr;
  EXPECT_EQ(disassemble_named(nullptr, "Q", &text), 24);
  EXPECT_STREQ(text, "\r\nProcedure Q: Invalid\r\n");
  p->valid = 1;
  p->pos_count = 0;
  p->positions = nullptr;
  EXPECT_EQ(listing(p), "\r\nProcedure P: No code\r\n");
}

// x INT := 5; IF x > 3 THEN x := x + 1; END IF, with a JMP over two words
// that are no code.
TEST_F(Disasm, UnitListingIsExact) {
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0});                       // 2
  u.op(PLOP_CONST_I, {5}).op(PLOP_STO, {0});       // 5, 7
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {3});  // 9, 11
  u.op(PLOP_CMPJGI, {16, 22});                     // 13
  u.op(PLOP_JMP, {20});                            // 16
  u.op(PLOP_RET, {1});                             // 18: jumped over
  u.op(PLOP_INC_I, {0});                           // 20
  u.op(PLOP_GOTO, {25, 0});                        // 22
  u.op(PLOP_RET_NULL, {1});                        // 25
  u.op(PLOP_END_CODE_SEGMENT);                     // 27
  u.stmt(5, 8, 0, 0).stmt(9, 24, 1, 0);
  ProcVarInfo vi{const_cast<char *>("X"), 4, -1, 0, 25, 0, 0};
  Procedure *p = u.build();
  p->name = const_cast<char *>("F");
  p->var_infos = &vi;
  p->var_info_count = 1;
  // The walk runs on linearly past CMPJGI; 16 is the JMP (no line), 20
  // its target; the RET at 18 is never reached.
  EXPECT_EQ(listing(p),
            "\r\nProcedure F \r\nVarriables:\r\n"
            "\taddr:[0,0] tid:[4] name:[X]\r\n"
            "Codes:\r\n"
            "\t2\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
            "\t5\tCONST_I 5\r\n"
            "\t7\tSTO 0\r\n"
            "\t9\tLOAD_VAR 0\r\n"
            "\t11\tCONST_I 3\r\n"
            "\t13\tCMPJGI 16 ELSE 22\r\n"
            "\t20\tINC_I 0\r\n"
            "\t22\tGOTO 25 0\r\n"
            "\t25\tRET_NULL(1)\r\n"
            "\t27\tEND_CODE_SEGMENT\r\n\r\n");
}

// Two blocks naming one handler table: the table and its handler are shown
// once; the unit's own exception table is walked too.
TEST_F(Disasm, SharedHandlerTableOnce) {
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0});          // 2
  const int pf1 = u.here();
  u.op(PLOP_PUSH_FRAME, {0}).op(PLOP_POP_FRAME);  // 5, 7
  const int pf2 = u.here();
  u.op(PLOP_PUSH_FRAME, {0}).op(PLOP_POP_FRAME);  // 8, 10
  u.op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);  // 11, 13
  const int handler = u.here();
  u.op(PLOP_CLR_EX).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);  // 14, 15, 17
  const int table = u.here();
  u.code.insert(u.code.end(), {1, 19005, handler});  // 18..20
  u.code[pf1 + 1] = table;
  u.code[pf2 + 1] = table;
  u.stmt(2, 17, 0, 0);
  Procedure *p = u.build();
  const std::string s = listing(p);
  EXPECT_NE(s.find("\t5\tPUSH_FRAME XP(18)\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t8\tPUSH_FRAME XP(18)\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t18\tEXTAB: SIZE(1)\r\n\t19\tWHEN EX 19005 THEN 14\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t14\tCLR_EX\r\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("EXTAB"), s.rfind("EXTAB")) << s;
}

// The nested-procedure table: size line, one line per row, the last row's
// address word shows the table's end; a called routine and a built-in are
// shown by name, never by address.
TEST_F(Disasm, SubprocTableAndNames) {
  Unit callee;
  callee.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);
  Procedure *cp = callee.build();
  cp->name = const_cast<char *>("CALLEE");

  Unit u;
  const int32_t name = u.item("SUB");
  u.op(PLOP_ADJ_SP, {0, 0});  // 2
  const uint64_t ptr = reinterpret_cast<uint64_t>(cp);
  u.op(PLOP_CALL, {static_cast<int32_t>(ptr & 0xFFFFFFFFu), static_cast<int32_t>(ptr >> 32)});  // 5
  u.op(PLOP_POP).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);  // 8, 9, 11
  const int sub = u.here();  // 12: the nested unit's header words, then its code
  u.code.insert(u.code.end(), {0, 0});
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_RET_NULL, {1}).op(PLOP_END_CODE_SEGMENT);  // 14, 17, 19
  const int tab = u.here();  // 20
  u.code.insert(u.code.end(), {1, 1, name, sub});
  u.code[1] = tab;
  u.stmt(2, 11, 0, 0).stmt(14, 19, 1, 0);
  Procedure *p = u.build();
  p->const_len = static_cast<uint32_t>(u.pool.size());
  const std::string s = listing(p);
  EXPECT_NE(s.find("\t5\tCALL  CALLEE\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t12\tSUBPROC[1]:SUB\r\n\t14\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\t20\tSUBPROC_TAB: SIZE(1)\r\n\t21\tSUBPROC[1]:12 SUB\r\n\t23\tSUBPROC_TAB: END\r\n\r\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("0x"), std::string::npos) << s;
}

}  // namespace
