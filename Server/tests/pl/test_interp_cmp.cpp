// Comparisons, compare-and-jump, JTRUE, JZ, the NULL tests and the loop
// counters of the interpreter on hand-written byte code.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "types/numeric/decimal.h"

namespace interp_cmp_test {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

// An operand pushed by one constant instruction (or a pool item).
struct Push {
  uint32_t op;
  std::vector<int32_t> words;  // operand words, or empty with bytes set
  std::string bytes;           // pool item of CONST_STR, CONST_BIN, CONST_CLOB
};
Push I(int32_t v) { return {PLOP_CONST_I, {v}, {}}; }
Push L(int64_t v) { return {PLOP_CONST_L, {static_cast<int32_t>(v & 0xFFFFFFFF), static_cast<int32_t>(static_cast<uint64_t>(v) >> 32)}, {}}; }
Push F(float v) {
  int32_t w;
  std::memcpy(&w, &v, 4);
  return {PLOP_CONST_F, {w}, {}};
}
Push D(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return {PLOP_CONST_D, {static_cast<int32_t>(b & 0xFFFFFFFF), static_cast<int32_t>(b >> 32)}, {}};
}
Push S(std::string s) { return {PLOP_CONST_STR, {}, std::move(s)}; }
Push Bin(std::string s) { return {PLOP_CONST_BIN, {}, std::move(s)}; }
Push Clob(std::string s) { return {PLOP_CONST_CLOB, {}, std::move(s)}; }
Push Bool(int v) { return {PLOP_CONST_BOOL, {v}, {}}; }
const Push NUL{PLOP_CONST_NULL, {}, {}};

void emit(Unit &u, const Push &p) {
  if (p.op == PLOP_CONST_NULL) {
    u.op(PLOP_CONST_NULL);
  } else if (p.words.empty()) {
    const int32_t off = u.item(p.bytes);
    u.code.push_back(static_cast<int32_t>(p.op));
    u.code.push_back(off);
  } else {
    u.code.push_back(static_cast<int32_t>(p.op));
    for (int32_t w : p.words) u.code.push_back(w);
  }
}

class InterpCmp : public InterpTest {
 protected:
  // The value pushed by a comparison: 1, 0, or -1 for NULL (then the slot
  // must be all zero).
  int compare(const Push &a, const Push &b, uint32_t op) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0});
    emit(u, a);
    emit(u, b);
    u.op(op).op(PLOP_RET, {1});
    const Outcome o = run(u);
    EXPECT_EQ(o.number, 0) << o.msg;
    if (var_is_null(&result)) {
      const ZPVar zero{};
      EXPECT_EQ(std::memcmp(&result, &zero, sizeof zero), 0) << "a NULL result is an all-zero slot";
      return -1;
    }
    EXPECT_EQ(result.len, 1u);
    EXPECT_EQ(result.flags, VAR_NOTNULL);
    return result.val.bytes[0];
  }
  // Where a jump instruction over the pushed operands goes: 1 THEN, 0 ELSE.
  // Its code: pushes, op THEN ELSE, ELSE: CONST_I 0 RET, THEN: CONST_I 1
  // RET. args: arguments pushed by the test before the run.
  int jump(std::initializer_list<Push> pushes, uint32_t op, int args = 0) {
    Unit u;
    u.op(PLOP_ADJ_SP, {0, args});
    for (const Push &p : pushes) emit(u, p);
    const int at = u.here();
    u.op(op, {0, 0});
    const int else_at = u.here();
    u.op(PLOP_CONST_I, {0}).op(PLOP_RET, {1});
    const int then_at = u.here();
    u.op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
    u.code[static_cast<size_t>(at + 1)] = then_at;
    u.code[static_cast<size_t>(at + 2)] = else_at;
    const Outcome o = run(u);
    EXPECT_EQ(o.number, 0) << o.msg;
    return o.number != 0 ? -1 : result.val.bytes[0];
  }
};

TEST_F(InterpCmp, FixedWidthComparisonsAndNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char *what;
    Push a, b;
    uint32_t op;
    int want;  // 1, 0, -1 NULL
  } rows[] = {
      {"3 > 2", I(3), I(2), PLOP_CMPGI, 1},
      {"-1 < 0 signed", I(-1), I(0), PLOP_CMPLI, 1},
      {"L ge", L(int64_t{1} << 40), L(int64_t{1} << 40), PLOP_CMPGEL, 1},
      {"L le wide", L(int64_t{1} << 40), L(1), PLOP_CMPLEL, 0},
      {"NULL = 1", NUL, I(1), PLOP_CMPEI, -1},
      {"1 = NULL", I(1), NUL, PLOP_CMPEI, -1},
      {"NULL <> 1", NUL, I(1), PLOP_CMPNEI, -1},
      {"NaN = NaN (F)", F(std::nanf("")), F(std::nanf("")), PLOP_CMPEF, 0},
      {"NaN <> 1 (F)", F(std::nanf("")), F(1), PLOP_CMPNEF, 1},
      {"NaN >= 1", D(nan), D(1), PLOP_CMPGED, 0},
      {"NaN <= NaN", D(nan), D(nan), PLOP_CMPLED, 0},
      {"0.0 = -0.0", D(0.0), D(-0.0), PLOP_CMPED, 1},
      {"1.5 < 2.5", D(1.5), D(2.5), PLOP_CMPLD, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(compare(row.a, row.b, row.op), row.want);
  }
}

TEST_F(InterpCmp, CompareAndJumpOfFixedWidthKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char *what;
    Push a, b;
    uint32_t op;
    int want;  // 1 THEN, 0 ELSE
  } rows[] = {
      {"NULL = 1", NUL, I(1), PLOP_CMPJEI, 0},
      {"NULL <> 1", NUL, I(1), PLOP_CMPJNEI, 0},
      {"1 <> NULL", I(1), NUL, PLOP_CMPJNEL, 0},
      {"5 > 3", I(5), I(3), PLOP_CMPJGI, 1},
      {"3 >= 3", I(3), I(3), PLOP_CMPJGEI, 1},
      {"-1 < 1 in I2", I(0xFFFF), I(1), PLOP_CMPJLI2, 1},
      {"I1 reads one byte", I(0x101), I(0x201), PLOP_CMPJEI1, 1},
      {"I2 reads two bytes", I(0x10005), I(0x20005), PLOP_CMPJEI2, 1},
      {"I1 signed", I(0x80), I(0x7F), PLOP_CMPJLI1, 1},
      {"L beyond 32 bits", L(int64_t{5} << 32), L(int64_t{4} << 32), PLOP_CMPJGL, 1},
      {"NaN > 1", D(nan), D(1), PLOP_CMPJGED, 0},
      {"NaN <> NaN", D(nan), D(nan), PLOP_CMPJNED, 1},
      {"NaN <> 1 (F)", F(std::nanf("")), F(1), PLOP_CMPJNEF, 1},
      {"-0.0 = 0.0", D(-0.0), D(0.0), PLOP_CMPJED, 1},
      {"2.5 <= 2.0", D(2.5), D(2.0), PLOP_CMPJLED, 0},
      {"TRUE = TRUE", Bool(1), Bool(1), PLOP_CMPJEB, 1},
      {"TRUE <> FALSE", Bool(1), Bool(0), PLOP_CMPJNEB, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(jump({row.a, row.b}, row.op), row.want);
  }
}

TEST_F(InterpCmp, StringsCompareByCollationWithoutPadding) {
  // 'abc' < 'abc ': no blank padding; the jump form drops trailing zero
  // bytes, the value form does not.
  EXPECT_EQ(compare(S("abc"), S("abc "), PLOP_CMPES), 0);
  EXPECT_EQ(compare(S("abc"), S("abc "), PLOP_CMPLS), 1);
  EXPECT_EQ(compare(S("abc"), S(std::string("abc\0", 4)), PLOP_CMPES), 0);
  EXPECT_EQ(jump({S("abc"), S(std::string("abc\0", 4))}, PLOP_CMPJES), 1);
  EXPECT_EQ(jump({S("abd"), S("abc")}, PLOP_CMPJGS), 1);
  EXPECT_EQ(jump({NUL, S("abc")}, PLOP_CMPJNES), 0);
  EXPECT_EQ(compare(S("b"), NUL, PLOP_CMPGS), -1);
  // The collation of the database's set (the working set, which holds the
  // values) decides: case-insensitive, then binary; the client's set does not.
  EXPECT_EQ(compare(S("ABC"), S("abc"), PLOP_CMPES), 1);
  thd->sess_cset = &zp_charset_utf8_bin;
  EXPECT_EQ(compare(S("ABC"), S("abc"), PLOP_CMPES), 1);
  thd->work_cset = &zp_charset_utf8_bin;
  EXPECT_EQ(compare(S("ABC"), S("abc"), PLOP_CMPES), 0);
  EXPECT_EQ(compare(S("ABC"), S("abc"), PLOP_CMPLS), 1);
}

TEST_F(InterpCmp, NumericBitZonedLobAndGuidKinds) {
  auto num = [](const char *text) {
    Decimal d{};
    EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), 0);
    return Push{PLOP_CONST_N, {}, std::string(reinterpret_cast<const char *>(&d), static_cast<size_t>(dec_fix_len(&d)))};
  };
  EXPECT_EQ(compare(num("2.0"), num("2.00"), PLOP_CMPEN), 1);
  EXPECT_EQ(compare(num("-3"), num("2"), PLOP_CMPGN), 0);
  EXPECT_EQ(jump({num("10.5"), num("10.49")}, PLOP_CMPJGN), 1);
  EXPECT_EQ(jump({num("1"), NUL}, PLOP_CMPJLEN), 0);

  // TIME WITH TIME ZONE: 10:00 UTC written at +08:00 and at -02:00 are one
  // instant (utc_ms 4 bytes, zone minutes 2 bytes).
  auto tz = [](int32_t utc_ms, int16_t zone) {
    std::string b(6, '\0');
    std::memcpy(&b[0], &utc_ms, 4);
    std::memcpy(&b[4], &zone, 2);
    return Bin(b);
  };
  EXPECT_EQ(jump({tz(36000000, 480), tz(36000000, -120)}, PLOP_CMPJGTZ), 0);
  EXPECT_EQ(jump({tz(36000000, 480), tz(36000000, -120)}, PLOP_CMPJETZ), 1);
  EXPECT_EQ(jump({tz(36000001, 0), tz(36000000, 60)}, PLOP_CMPJGTZ), 1);

  // BIT values: a 4-byte big-endian bit count, then the bits.
  auto bits = [](uint32_t n, std::string b) {
    const char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
    return Bin(std::string(head, 4) + b);
  };
  EXPECT_EQ(compare(bits(8, "\x0F"), bits(8, "\x0F"), PLOP_CMPEBIT), 1);
  EXPECT_EQ(jump({bits(8, "\x10"), bits(8, "\x0F")}, PLOP_CMPJGBIT), 1);

  EXPECT_EQ(jump({Clob("same text"), Clob("same text")}, PLOP_CMPJELOB), 1);
  EXPECT_EQ(jump({Clob("same text"), Clob("same texT")}, PLOP_CMPJNELOB), 1);
  EXPECT_EQ(jump({Clob("short"), Clob("shorter")}, PLOP_CMPJELOB), 0);
  EXPECT_EQ(jump({NUL, Clob("x")}, PLOP_CMPJNELOB), 0);

  const std::string g(16, '\x5A');
  EXPECT_EQ(jump({Bin(g), Bin(g)}, PLOP_CMPJEGUID), 1);
  EXPECT_EQ(jump({Bin(g), Bin(g.substr(0, 15) + "\x01")}, PLOP_CMPJNEGUID), 1);
}

TEST_F(InterpCmp, UserDefinedValuesOfDifferentLengthsAreUnequalWithoutACall) {
  // The type layer's comparison is not built (245 when called): these
  // answers prove that it is not called for flat values of unequal length.
  EXPECT_EQ(jump({Bin("abc"), Bin("abcd")}, PLOP_CMPJEUDT), 0);
  EXPECT_EQ(jump({Bin("abc"), Bin("abcd")}, PLOP_CMPJNEUDT), 1);
  EXPECT_EQ(jump({NUL, Bin("abcd")}, PLOP_CMPJNEUDT), 0);
}

TEST_F(InterpCmp, JtrueIfNullAndJz) {
  // JTRUE: a NULL slot goes to ELSE whatever its value byte. The slot comes
  // from a variable passed by reference that holds byte 1 without the
  // not-NULL flag.
  ZPVar odd{};
  odd.val.bytes[0] = 1;
  odd.len = 1;
  pass_by_ref(&odd);
  EXPECT_EQ(jump({Push{PLOP_LOAD_VAR, {0}, {}}}, PLOP_JTRUE, 1), 0);
  thd_exec(thd)->top = 0;
  EXPECT_EQ(jump({Bool(1)}, PLOP_JTRUE), 1);
  EXPECT_EQ(jump({Bool(0)}, PLOP_JTRUE), 0);
  EXPECT_EQ(jump({Push{PLOP_CONST_I1, {0xFF}, {}}}, PLOP_JTRUE), 0) << "0xFF is negative";
  EXPECT_EQ(jump({NUL}, PLOP_JTRUE), 0);
  // CONST_BOOL with a negative operand is the unknown BOOLEAN: NULL, not a
  // true byte.
  EXPECT_EQ(jump({Bool(-1)}, PLOP_JTRUE), 0);
  EXPECT_EQ(jump({Bool(-1)}, PLOP_IF_NULL), 1);

  const bool saved = def_empty_str_as_null;
  for (bool empty_is_null : {true, false}) {
    SCOPED_TRACE(empty_is_null);
    def_empty_str_as_null = empty_is_null;
    EXPECT_EQ(jump({S("")}, PLOP_IF_NULL), empty_is_null ? 1 : 0);
    EXPECT_EQ(jump({S("")}, PLOP_IF_NOTNULL), empty_is_null ? 0 : 1);
    EXPECT_EQ(jump({NUL}, PLOP_IF_NULL), 1);
    EXPECT_EQ(jump({I(0)}, PLOP_IF_NOTNULL), 1);
  }
  def_empty_str_as_null = saved;

  // The non-popping test leaves its slot: RET after it returns that slot.
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {42});
  const int at = u.here();
  u.op(PLOP_IF_NULL_NOPOP, {0, 0});
  const int next = u.here();
  u.op(PLOP_RET, {1});
  u.code[static_cast<size_t>(at + 1)] = next;
  u.code[static_cast<size_t>(at + 2)] = next;
  ASSERT_EQ(run(u).number, 0);
  int32_t v;
  std::memcpy(&v, var_data(&result), 4);
  EXPECT_EQ(v, 42);

  // JZ before any CURSOR_NEXT of the entry goes on with the next
  // instruction.
  Unit z;
  z.op(PLOP_ADJ_SP, {0, 0});
  const int jz_at = z.here();
  z.op(PLOP_JZ, {0}).op(PLOP_CONST_I, {1}).op(PLOP_RET, {1});
  const int target = z.here();
  z.op(PLOP_CONST_I, {0}).op(PLOP_RET, {1});
  z.code[static_cast<size_t>(jz_at + 1)] = target;
  ASSERT_EQ(run(z).number, 0);
  EXPECT_EQ(result.val.bytes[0], 1);
}

TEST_F(InterpCmp, LoopCountersWrapAndMarkTheSlotPresent) {
  struct Row {
    const char *what;
    Push init;  // stored into variable 0, or NUL with a raw value below
    uint32_t op;
    int64_t want;
    uint32_t len;
  } rows[] = {
      {"INC_I at max wraps", I(2147483647), PLOP_INC_I, -2147483648LL, 4},
      {"DEC_I at min wraps", I(-2147483647 - 1), PLOP_DEC_I, 2147483647, 4},
      {"INC_L", L(int64_t{1} << 40), PLOP_INC_L, (int64_t{1} << 40) + 1, 8},
      {"DEC_L at min wraps", L(std::numeric_limits<int64_t>::min()), PLOP_DEC_L,
       std::numeric_limits<int64_t>::max(), 8},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Unit u;
    u.op(PLOP_ADJ_SP, {1, 0});
    emit(u, row.init);
    u.op(PLOP_STO, {0}).op(row.op, {0}).op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, 0);
    ASSERT_FALSE(var_is_null(&result));
    EXPECT_EQ(result.len, row.len);
    int64_t got = 0;
    if (row.len == 4) {
      int32_t x;
      std::memcpy(&x, var_data(&result), 4);
      got = x;
    } else {
      std::memcpy(&got, var_data(&result), 8);
    }
    EXPECT_EQ(got, row.want);
  }
  // A NULL slot becomes its old value field plus 1, marked present.
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INC_I, {0}).op(PLOP_INC_I, {0}).op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  ASSERT_FALSE(var_is_null(&result));
  int32_t x;
  std::memcpy(&x, var_data(&result), 4);
  EXPECT_EQ(x, 2);
}

}  // namespace interp_cmp_test
