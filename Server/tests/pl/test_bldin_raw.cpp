// The RAW package's handlers against worked values: IEEE 754 layouts,
// byte orders, the documented edge cases of each function and a character
// conversion that iconv gives (U+4E2D: E4B8AD in UTF-8, D6D0 in GBK).
#include <string>
#include <vector>

#include "bldin_call.h"
#include "frame/error.h"
#include "pl/bldin_raw.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

// Adds nothing to the fixture; the tests here call the handlers directly with prepared argument
// cells, so no PL text is compiled.
class BldinRaw : public PlCompTest {};

// The result is compared as text, so one field covers values, NULL and raised errors. An empty
// string means a result of zero bytes, which is distinct from "NULL".
struct RawCase {
  const char *what;
  SysFuncFn fn;
  std::vector<BArg> args;
  std::string want;  // hexadecimal, "NULL" or "E<number>"
};


TEST_F(BldinRaw, Cases) {
  const std::string bad = err(ERR_BAD_ARGS), too_long = err(ERR_STR_TOO_LONG);
  // Twelve arguments of 3000 bytes add up to 36000, so it is the joined length that is refused and
  // not a single argument.
  const std::vector<BArg> twelve_big(12, bbytes(std::string(3000, 'x')));
  // With every argument NULL, the concatenation is expected to be zero bytes long and not NULL.
  const std::vector<BArg> twelve_null(12, bnull());
  // 1 + 15 + 1 = 17 bytes, the longest input the table shows accepted, against 18 in the row
  // before it. The last zero byte is added by count because a literal would end at it.
  std::string numeric17 = unhex("02") + std::string(15, '\x01') + std::string(1, '\0');
  // Numbers appear as their stored bytes: big-endian 0102 is 258, kept as 02010000. Bitwise
  // operations copy the longer operand's tail, so FF0F and 0F give 0F0F under AND only if that
  // tail is kept. TRANSLATE takes its from set before its to set and drops a byte without a
  // counterpart: 01 becomes 09, 02 goes, 03 stays. TRANSLITERATE takes the to set first and pads
  // instead, so 02 becomes 00. The padded overlay fills position 2 with FF, puts AA at 3 and fills
  // the rest of length 2 with FF.
  const std::vector<RawCase> cases = {
      {"and", bldin_raw_bit_and, {bhex("FF0F"), bhex("0F")}, "0F00"},
      {"or", bldin_raw_bit_or, {bhex("FF0F"), bhex("0F")}, "FF0F"},
      {"xor", bldin_raw_bit_xor, {bhex("FF0F"), bhex("0F")}, "F00F"},
      {"xor longer second", bldin_raw_bit_xor, {bhex("0F"), bhex("FF0F")}, "F00F"},
      {"and null", bldin_raw_bit_and, {bnull(), bhex("0F")}, "NULL"},
      {"complement", bldin_raw_complement, {bhex("00FF5A")}, "FF00A5"},
      {"int big-endian", bldin_integer2raw, {bi4(1), bi4(1)}, "00000001"},
      {"int little-endian", bldin_integer2raw, {bi4(1), bi4(2)}, "01000000"},
      {"int machine", bldin_integer2raw, {bi4(1), bi4(3)}, "01000000"},
      {"double 1.0", bldin_double2raw, {bf8(1.0), bi4(1)}, "3FF0000000000000"},
      {"double -2.5 little", bldin_double2raw, {bf8(-2.5), bi4(2)}, "00000000000004C0"},
      {"double order 4", bldin_double2raw, {bf8(1.0), bi4(4)}, "0000000000000000"},
      {"raw to int big", bldin_raw2integer, {bhex("0102"), bi4(1)}, "02010000"},
      {"raw to int little", bldin_raw2integer, {bhex("0102"), bi4(2)}, "01020000"},
      {"raw to numeric 18 bytes", bldin_raw2numeric, {bbytes(std::string(18, '\x01'))}, too_long},
      {"raw to numeric 17 bytes", bldin_raw2numeric, {bbytes(numeric17)}, hex(numeric17.data(), 17)},
      {"raw to numeric overflow mark", bldin_raw2numeric, {bhex("4001")}, bad},
      {"raw to numeric 10^38", bldin_raw2numeric, {bhex("000000000040228A097AC4865AA84C3B4B")}, bad},
      {"raw to numeric one byte", bldin_raw2numeric, {bhex("00")}, bad},
      {"raw to numeric null", bldin_raw2numeric, {bnull()}, "NULL"},
      {"numeric to raw", bldin_numeric2raw, {bhex("027B")}, "027B"},
      {"cast keeps bytes", bldin_raw_cast, {bhex("00C3A9")}, "00C3A9"},
      {"concat twelve 3000", bldin_raw_concat, twelve_big, too_long},
      {"concat twelve null", bldin_raw_concat, twelve_null, ""},
      {"copies", bldin_raw_copys, {bhex("AB01"), bi4(3)}, "AB01AB01AB01"},
      {"copies zero", bldin_raw_copys, {bhex("AB"), bi4(0)}, ""},
      {"copies too long", bldin_raw_copys, {bbytes(std::string(100, 'a')), bi4(328)}, too_long},
      {"overlay", bldin_raw_overlay, {bhex("AABB"), bhex("010203"), bi4(2), bnull(), bnull()}, "01AABB"},
      {"overlay past end with pad", bldin_raw_overlay, {bhex("AA"), bhex("01"), bi4(3), bi4(2), bhex("FF")},
       "01FFAAFF"},
      {"overlay empty target", bldin_raw_overlay, {bhex("AA"), bhex(""), bnull(), bnull(), bnull()}, bad},
      {"overlay position 0", bldin_raw_overlay, {bhex("AA"), bhex("01"), bi4(0), bnull(), bnull()}, bad},
      {"reverse", bldin_raw_reverse, {bhex("010203")}, "030201"},
      {"substr negative", bldin_raw_substr, {bhex("0102030405"), bi4(-2), bnull()}, "0405"},
      {"substr position 6", bldin_raw_substr, {bhex("0102030405"), bi4(6), bnull()}, bad},
      {"substr length 0", bldin_raw_substr, {bhex("0102030405"), bi4(1), bi4(0)}, bad},
      {"substr length cut", bldin_raw_substr, {bhex("0102030405"), bi4(4), bi4(9)}, "0405"},
      {"translate", bldin_raw_translate, {bhex("010203"), bhex("0102"), bhex("09")}, "0903"},
      {"translate empty set", bldin_raw_translate, {bhex("010203"), bhex(""), bhex("09")}, bad},
      {"transliterate", bldin_raw_transliterate, {bhex("010203"), bhex("09"), bhex("0102"), bhex("00")}, "090003"},
      {"transliterate no from set", bldin_raw_transliterate, {bhex("0002"), bhex("AABB"), bnull(), bhex("EE")},
       "AAEE"},
      {"transliterate empty", bldin_raw_transliterate, {bhex(""), bnull(), bnull(), bnull()}, bad},
      {"xrange wraps", bldin_raw_xrange, {bhex("FE"), bhex("01")}, "FEFF0001"},
      {"convert utf8 to gbk", bldin_raw_convert, {bhex("E4B8AD"), bbytes("UTF8"), bbytes("GBK")}, "D6D0"},
      {"convert unknown", bldin_raw_convert, {bhex("41"), bbytes("NO_SUCH_SET"), bbytes("GBK")},
       err(ERR_NO_CHAR_SET)},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const RawCase &c : cases) EXPECT_EQ(bcall_hex(c.fn, c.args), c.want) << c.what;
}

// Integer and number results read back as numbers; COMPARE positions.
TEST_F(BldinRaw, NumberResults) {
  struct IntCase {
    SysFuncFn fn;
    std::vector<BArg> args;
    int32_t want;
  };
  // Read in the two byte orders, 0102 is 0x0102 = 258 and 0x0201 = 513. COMPARE extends the
  // shorter operand with the pad byte and returns the first differing position, counted from 1, or
  // 0 when equal: 0102 against 010200 is equal with pad 00 but differs at 3 with pad 01.
  const std::vector<IntCase> ints = {
      {bldin_raw2integer, {bhex("0102"), bi4(1)}, 258},
      {bldin_raw2integer, {bhex("0102"), bi4(2)}, 513},
      {bldin_raw_compare, {bhex("0102"), bhex("010200"), bhex("00")}, 0},
      {bldin_raw_compare, {bhex("010200"), bhex("0102"), bhex("00")}, 0},
      {bldin_raw_compare, {bhex("0102"), bhex("010200"), bhex("01")}, 3},
      {bldin_raw_compare, {bhex("010200"), bhex("0102"), bhex("01")}, 3},
      {bldin_raw_compare, {bhex("0102"), bhex("0103"), bnull()}, 2},
      {bldin_raw_compare, {bnull(), bnull(), bnull()}, 0},
      {bldin_raw_compare, {bnull(), bhex("01"), bnull()}, 1},
      {bldin_raw_length, {bbytes(std::string(300, 'a'))}, 300},
  };
  for (size_t i = 0; i < ints.size(); i++) {
    BCall c(ints[i].args);
    c.run(ints[i].fn);
    // Checked before the number is read, since a NULL result has no integer to compare.
    ASSERT_FALSE(c.null()) << i;
    EXPECT_EQ(c.i4(), ints[i].want) << i;
  }
  // Sign 0, exponent field 3FF (a power of zero) and a leading fraction bit of one half make 1.5.
  // The value is exact in binary, so plain equality is enough.
  BCall d({bhex("3FF8000000000000"), bi4(1)});
  d.run(bldin_raw2double);
  EXPECT_EQ(d.result.val.f8, 1.5);
}

// The lent forms SQL's direct calls run answer as the handlers do (values,
// NULLs, errors); a result of more than 8 bytes points into argument 1's
// bytes and owns no buffer, a shorter one is inline.
TEST_F(BldinRaw, LentFormsAnswerAsTheHandlers) {
  // Sixteen bytes leave room for slices on both sides of the 8-byte inline limit.
  const std::string long_bytes = unhex("00112233445566778899AABBCCDDEEFF");
  struct LentCase {
    SysFuncFn fn, lent;
    std::vector<BArg> args;
    int64_t view_at;  // offset into argument 1 of a lent result, -1 for none
  };
  // A view's offset is the 1-based start less one: start 3 gives 2. A negative start counts from
  // the end, so -12 gives 16 - 12 = 4. The slice of 3 bytes is short enough to be inline, hence
  // -1. Rows that raise an error also carry -1, but the loop leaves them before looking at it.
  const std::vector<LentCase> cases = {
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(3), bi4(10)}, 2},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(-12), bnull()}, 4},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(2), bi4(-1)}, 1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(2), bi4(3)}, -1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bnull(), bi4(1), bnull()}, -1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bnull(), bnull()}, -1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(0), bnull()}, -1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(17), bnull()}, -1},
      {bldin_raw_substr, bldin_raw_substr_lent, {bbytes(long_bytes), bi4(1), bi4(0)}, -1},
      {bldin_raw_cast, bldin_raw_cast_lent, {bbytes(long_bytes)}, 0},
      {bldin_raw_cast, bldin_raw_cast_lent, {bhex("0102")}, -1},
      {bldin_raw_cast, bldin_raw_cast_lent, {bhex("")}, -1},
      {bldin_raw_cast, bldin_raw_cast_lent, {bnull()}, -1},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    const LentCase &c = cases[i];
    // The ordinary handler supplies the expected answer, so the table needs only arguments and the
    // two forms cannot drift apart unnoticed.
    const std::string want = bcall_hex(c.fn, c.args);
    EXPECT_EQ(bcall_hex(c.lent, c.args), want) << i;
    // An error leaves no result to inspect. For an empty result, want[0] reads the string's
    // terminating zero, so that row goes on to the checks below.
    if (want[0] == 'E') continue;
    // Run again because the text form hides where the bytes live. The call object must stay alive
    // through the checks, as a lent result points into its argument cells.
    BCall call(c.args);
    call.run(c.lent);
    // A NULL satisfies both checks, because it has neither a length nor a pointer to verify.
    if (c.view_at < 0) {
      EXPECT_TRUE(call.null() || call.result.len <= 8) << i;
      EXPECT_TRUE(call.null() || !(call.result.flags & VAR_BYPTR)) << i;
      continue;
    }
    // Masking with both flags and comparing with both demands that each is set; a plain nonzero
    // test would pass with one.
    EXPECT_EQ(call.result.flags & (VAR_BYPTR | VAR_NOTNULL), VAR_BYPTR | VAR_NOTNULL) << i;
    // A buffer here would mean the result owns a copy, which the lent form exists to avoid.
    EXPECT_EQ(call.result.buf, nullptr) << i;
    // Compares addresses, not contents: a copy with equal bytes would pass the text comparison
    // above but fail here.
    EXPECT_EQ(var_data(&call.result), var_data(&call.cells[0]) + c.view_at) << i;
  }
}

}  // namespace
}  // namespace pl_test
