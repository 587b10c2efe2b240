// Constants, variables, stores, conversions and host parameters of the
// interpreter on hand-written byte code.
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "frame/request.h"
#include "types/numeric/decimal.h"

namespace {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// The bytes of a NUMERIC literal, at its minimal length.
std::string numeric(const char *text) {
  Decimal d{};
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), 0) << text;
  const int n = dec_fix_len(&d);
  return std::string(reinterpret_cast<const char *>(&d), static_cast<size_t>(n));
}
std::string numeric_text(const ZPVar &v) {
  char buf[DEC_STR_SIZE];
  const int n = numeric2str(reinterpret_cast<const Decimal *>(var_data(&v)), static_cast<int>(v.len), buf);
  return std::string(buf, static_cast<size_t>(n));
}

using InterpStore = InterpTest;

TEST_F(InterpStore, ConstantsCarryTheirOperandBits) {
  struct Row {
    uint32_t op;
    std::initializer_list<int32_t> words;
    std::string bytes;
  } rows[] = {
      {PLOP_CONST_BOOL, {0x101}, std::string("\x01", 1)},
      {PLOP_CONST_I1, {0x1FF}, std::string("\xFF", 1)},
      {PLOP_CONST_I2, {0x12345}, std::string("\x45\x23", 2)},
      {PLOP_CONST_I, {-2}, std::string("\xFE\xFF\xFF\xFF", 4)},
      {PLOP_CONST_L, {0x00000001, 0x00000001}, std::string("\x01\0\0\0\x01\0\0\0", 8)},
      {PLOP_CONST_F, {0x3FC00000}, std::string("\0\0\xC0\x3F", 4)},
      {PLOP_CONST_D, {0, 0x3FF80000}, std::string("\0\0\0\0\0\0\xF8\x3F", 8)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.op);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0}).op(row.op, row.words).op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, 0);
    EXPECT_EQ(bytes_of(result), row.bytes);
  }
  double d;
  std::memcpy(&d, var_data(&result), 8);
  EXPECT_EQ(d, 1.5);
}

TEST_F(InterpStore, StoNRoundsAndChecksPrecision) {
  const int32_t w = 5 << 16 | 2;
  struct Row {
    const char *in;
    int32_t word;
    const char *out;  // null: error 73
    int len;
  } rows[] = {
      {"123.456", w, "123.46", 0},  {"123.455", w, "123.46", 0}, {"-0.004", w, "0", 2},
      {"1000", w, nullptr, 0},       {"999.99", w, "999.99", 0},  {"999.995", w, nullptr, 0},
      {"12345678.9", -1, "12345678.9", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.in);
    Unit u;
    const int32_t off = u.item(numeric(row.in));
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_N, {off});
    const int at = u.here();
    u.op(PLOP_STO_N, {0, row.word}).op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
    u.stmt(2, at + 2, 1, 4);
    thd->parse_pos = 0;
    Outcome o = run(u);
    if (row.out == nullptr) {
      EXPECT_EQ(o.number, ERR_DATA_LEN);
      EXPECT_EQ(o.pos, 1 << 16 | 4);
      continue;
    }
    ASSERT_EQ(o.number, 0);
    EXPECT_EQ(numeric_text(result), row.out);
    if (row.len) {
      EXPECT_EQ(static_cast<int>(result.len), row.len);
      EXPECT_EQ(var_data(&result)[0] & 0x80, 0);
    }
  }
}

TEST_F(InterpStore, StoStrCountsCharactersAndCutsUnderTheWarning) {
  struct Row {
    std::string in;
    int32_t max;
    bool warn;
    std::string out;  // unused with an error
    int error;
  } rows[] = {
      {"abcd", 3, false, "", ERR_STR_TOO_LONG},
      {"abcd", 3, true, "abc", 0},
      {"中文字", 3, false, "中文字", 0},
      {"中文字x", 3, true, "中文字", 0},
      {"abcd", 0, false, "abcd", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.in);
    str_trunc_warning = row.warn;
    thd->err_level = thd->err_no = 0;
    ZPVar target{};
    pass_by_ref(&target);
    Unit u;
    const int32_t off = u.item(row.in);
    u.op(PLOP_ADJ_SP, {0, 1}).op(PLOP_CONST_STR, {off}).op(PLOP_STO_STR, {0, row.max}).op(PLOP_RET_NULL, {1});
    Outcome o = run(u);
    EXPECT_EQ(o.number, row.error);
    EXPECT_EQ(thd_exec(thd)->top, 0);
    if (row.error) continue;
    // The variable's own copy, followed by two zero bytes.
    EXPECT_EQ(bytes_of(target), row.out);
    EXPECT_EQ(std::string(var_data(&target) + target.len, 2), std::string(2, '\0'));
    EXPECT_NE(var_data(&target), u.pool.data() + off + 4);
    const bool cut = row.out.size() < row.in.size();
    EXPECT_EQ(thd->err_level, cut ? ZP_NOTICE : 0);
    EXPECT_EQ(thd->err_no, cut ? ERR_STR_TOO_LONG : 0);
    var_free(&target);
  }
}

TEST_F(InterpStore, FailedStoresKeepThePreviousValue) {
  // A value stored first, then one that does not fit: the variable (here
  // an OUT-like argument) still holds the first one after the error.
  struct Row {
    uint32_t push_op;
    std::string first, second;
    uint32_t sto_op;
    int32_t modifier;
    int error;
  } rows[] = {
      {PLOP_CONST_STR, "abc", "abcd", PLOP_STO_STR, 3, ERR_STR_TOO_LONG},
      {PLOP_CONST_N, numeric("1.5"), numeric("1000"), PLOP_STO_N, 5 << 16 | 2, ERR_DATA_LEN},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.sto_op);
    ZPVar target{};
    pass_by_ref(&target);
    Unit u;
    const int32_t a = u.item(row.first), b = u.item(row.second);
    u.op(PLOP_ADJ_SP, {0, 1}).op(row.push_op, {a}).op(row.sto_op, {0, row.modifier});
    u.op(row.push_op, {b}).op(row.sto_op, {0, row.modifier}).op(PLOP_RET_NULL, {1});
    EXPECT_EQ(run(u).number, row.error);
    // The first value as stored: 1.5 at the declared scale 2.
    EXPECT_EQ(bytes_of(target), row.sto_op == PLOP_STO_N ? numeric("1.50") : row.first);
    var_free(&target);
  }
}

TEST_F(InterpStore, StoringAVariableIntoItselfKeepsItsValue) {
  // x := x reads the bytes the store is about to replace: text, GUID and
  // NUMERIC alike.
  struct Row {
    uint32_t load_op, sto_op;
    std::initializer_list<int32_t> sto_extra;
    std::string value;
  } rows[] = {
      {PLOP_CONST_STR, PLOP_STO_STR, {30}, std::string(20, 'q')},
      {PLOP_CONST_GUID, PLOP_STO, {}, std::string(16, '\x5A')},
      {PLOP_CONST_N, PLOP_STO_N, {-1}, numeric("12345678901234567.5")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.sto_op);
    Unit u;
    const int32_t off = u.item(row.value);
    std::vector<int32_t> sto{0};
    sto.insert(sto.end(), row.sto_extra.begin(), row.sto_extra.end());
    auto store = [&] {
      u.code.push_back(static_cast<int32_t>(row.sto_op));
      u.code.insert(u.code.end(), sto.begin(), sto.end());
    };
    u.op(PLOP_ADJ_SP, {1, 0}).op(row.load_op, {off});
    store();
    u.op(PLOP_LOAD_VAR, {0});
    store();
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, 0);
    EXPECT_EQ(bytes_of(result), row.value);
  }
}

TEST_F(InterpStore, StoGivesTheTargetItsOwnCopyOfBorrowedBytes) {
  // y := x for a GUID (16 bytes by pointer), then x changes: y keeps the
  // old value (it was copied, not pointed into x's memory).
  Unit u;
  const int32_t g1 = u.item(std::string(16, '\x11'));
  const int32_t g2 = u.item(std::string(16, '\x22'));
  u.op(PLOP_ADJ_SP, {2, 0}).op(PLOP_CONST_GUID, {g1}).op(PLOP_STO, {0});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_STO, {1});
  u.op(PLOP_CONST_GUID, {g2}).op(PLOP_STO, {0});
  u.op(PLOP_LOAD_VAR, {1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(bytes_of(result), std::string(16, '\x11'));

  // LOAD_VAR x; STO y for an INTEGER copies the 4 bytes.
  Unit v;
  v.op(PLOP_ADJ_SP, {2, 0}).op(PLOP_CONST_I, {4}).op(PLOP_STO, {0}).op(PLOP_LOAD_VAR, {0}).op(PLOP_STO, {1});
  v.op(PLOP_CONST_I, {5}).op(PLOP_STO, {0}).op(PLOP_LOAD_VAR, {1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(v).number, 0);
  EXPECT_EQ(bytes_of(result), std::string("\x04\0\0\0", 4));
}

TEST_F(InterpStore, LargeValueConstantIsADescriptorOverThePool) {
  Unit u;
  const int32_t off = u.item("{\"a\": 1}");
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_JSON, {off}).op(PLOP_STO_LOB, {0});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  ASSERT_EQ(result.len, 16u);
  EXPECT_EQ(result.flags & (VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL), VAR_OBJECT | VAR_BYPTR | VAR_NOTNULL);
  EXPECT_TRUE(result.flags2 & VAR2_OWNS_OBJ);
  var_free(&result);
}

TEST_F(InterpStore, TypeConvertInPlace) {
  // INTEGER 7 to NUMERIC with free precision: [51, 5, -1, 7, -1].
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {7}).op(PLOP_TYPE_CONVERT, {5, -1, 7, -1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(numeric_text(result), "7");

  // NULL stays NULL without a conversion (none exists for this pair).
  Unit n;
  n.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_NULL).op(PLOP_TYPE_CONVERT, {1001, -1, 5, -1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(n).number, 0);
  EXPECT_TRUE(var_is_null(&result));

  // A conversion that cannot be made is an error, not a NULL.
  Unit f;
  f.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {7}).op(PLOP_TYPE_CONVERT, {1001, -1, 5, -1}).op(PLOP_RET, {1});
  EXPECT_EQ(run(f).number, ERR_TYPE_CONVER);

  // The member form converts value i of the n on top: i = 0, n = 3 is the
  // third from the top.
  Unit a;
  a.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {2}).op(PLOP_CONST_I, {3});
  a.op(PLOP_ARRAY_MEMBER_TYPE_CONVERT, {5, -1, 7, -1, 0, 3}).op(PLOP_POP).op(PLOP_POP).op(PLOP_RET, {1});
  ASSERT_EQ(run(a).number, 0);
  EXPECT_EQ(numeric_text(result), "1");
}

TEST_F(InterpStore, HostParameters) {
  ZPParam params[2] = {};
  params[0].type_id = 5;
  params[1].type_id = 30;
  Executor *ex = thd_exec(thd);
  ex->params = params;
  ex->param_num = 2;

  // :1 := 42; :2 := 'abc' — output parameters with their types.
  Unit u;
  const int32_t abc = u.item("abc");
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {42}).op(PLOP_SET_PARAM, {0, 5});
  u.op(PLOP_CONST_STR, {abc}).op(PLOP_SET_PARAM, {1, 30}).op(PLOP_RET_NULL, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(bytes_of(params[0].value), std::string("\x2A\0\0\0", 4));
  EXPECT_EQ(bytes_of(params[1].value), "abc");
  EXPECT_TRUE(params[0].direction & 2);
  EXPECT_EQ(params[1].type_id, 30);

  // NULL still marks the parameter as output; a number out of range drops
  // the value.
  Unit n;
  n.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_NULL).op(PLOP_SET_PARAM, {0, 5});
  n.op(PLOP_CONST_I, {1}).op(PLOP_SET_PARAM, {7, 5}).op(PLOP_RET_NULL, {1});
  ASSERT_EQ(run(n).number, 0);
  EXPECT_TRUE(var_is_null(&params[0].value));
  EXPECT_EQ(params[0].value.len, 0u);
  EXPECT_TRUE(params[0].direction & 2);

  // Parameter 5 of 2 is error 789, which names it from 1.
  Unit bad;
  bad.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_PARA_REF, {5}).op(PLOP_RET_NULL, {1});
  Outcome o = run(bad);
  EXPECT_EQ(o.number, 789);
  EXPECT_EQ(o.msg, "参数6不存在");
  EXPECT_EQ(ex->top, 0);
  EXPECT_EQ(ex->level, 0);
}

TEST_F(InterpStore, ReferencesReachTheVariable) {
  // A store through a slot holding a reference (an OUT parameter) writes
  // the variable it names; L_REF_CLR empties that variable first.
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_I, {9}).op(PLOP_STO, {0});
  u.op(PLOP_L_REF, {0});  // pushed as slot 1, as an argument would be
  u.op(PLOP_CONST_I, {6}).op(PLOP_STO, {1});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(bytes_of(result), std::string("\x06\0\0\0", 4));

  Unit c;
  c.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_CONST_I, {9}).op(PLOP_STO, {0}).op(PLOP_L_REF_CLR, {0}).op(PLOP_POP);
  c.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(c).number, 0);
  EXPECT_TRUE(var_is_null(&result));
}

}  // namespace
