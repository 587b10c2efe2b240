// The CHAR functions of length, position and search, substrings, trims and
// pads, called through their argument blocks in both def_empty_str_as_null
// modes and in the character sets where their rules differ. Expected values
// are worked out by hand from each function's rule; the byte forms of the
// Chinese characters are UTF-8 中 E4 B8 AD, 文 E6 96 87, 字 E5 AD 97 and
// GBK 中 D6 D0, 文 CE C4.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/numeric/decimal.h"
#include "types/string/char_search.h"
#include "types/string/char_type.h"

using namespace lobtest;

namespace char_search_test {

// One argument: a text, an INTEGER, a NUMERIC given as text, or NULL.
struct Arg {
  // Picks which other field counts: s holds the text for 'T' and the digits for 'N', i the value
  // for 'I', and '0' uses neither. These letters are not the result letters that show() takes.
  char kind;  // 'T', 'I', 'N', '0'
  std::string s;
  // Defaults to 0 so that S, N and NUL can leave it out. cell() narrows it to 32 bits, so a value
  // outside the INTEGER range would not reach the handler intact.
  int64_t i = 0;
};
Arg S(std::string s) { return {'T', std::move(s)}; }
Arg I(int64_t x) { return {'I', "", x}; }
Arg N(std::string s) { return {'N', std::move(s)}; }
const Arg NUL{'0', ""};

// Turns an Arg into the cell a handler reads. The returned cell may own a buffer, and the caller
// takes it over: Call frees it in its destructor.
ZPVar cell(const Arg &a) {
  // The zeroed cell is itself the SQL NULL: kind '0' falls to the default branch and returns it
  // untouched.
  ZPVar v{};
  switch (a.kind) {
    // An empty text still goes through SetData, which keeps it apart from the NULL cell: LENGTH of
    // "" is expected to be 0 while LENGTH of NUL is NULL.
    case 'T': SetData(&v, a.s.data(), static_cast<int>(a.s.size())); break;
    case 'I': {
      int32_t x = static_cast<int32_t>(a.i);
      // Stores the raw four bytes of the int32_t, matching the TID_I4 that Call records for this
      // kind.
      var_set_bytes(&v, &x, 4);
      break;
    }
    case 'N': {
      Decimal d;
      // The check does not stop the test: a literal that fails to parse is reported with its text,
      // and the call still runs.
      EXPECT_EQ(str2numeric(a.s.c_str(), static_cast<int>(a.s.size()), &d, -1), 0) << a.s;
      var_set_bytes(&v, &d, sizeof d);
      break;
    }
    default: break;
  }
  return v;
}

// A call over its own cells, freed at the end.
struct Call {
  std::vector<ZPVar> cells;
  std::vector<TypeID> types;
  // Points into cells and types, so those two vectors must not grow once the constructor has
  // filled this block.
  SysFuncArgs args{};
  // Starts as NULL, so a handler that leaves it untouched shows as "NULL".
  ZPVar result{};
  explicit Call(const std::vector<Arg> &in) {
    for (const Arg &a : in) {
      cells.push_back(cell(a));
      // A NULL argument is typed TID_CHAR even where the function takes an INTEGER, as in SPACE of
      // NULL.
      types.push_back(a.kind == 'I' ? TID_I4 : a.kind == 'N' ? TID_NUM : TID_CHAR);
    }
    args.argc = static_cast<int>(cells.size());
    // Both pointers are taken after the loop because push_back may move the vectors' storage and
    // leave earlier pointers dangling.
    args.types = types.data();
    args.args = cells.data();
  }
  // Runs after an error as well, since error_of() keeps the Call outside the lambda that raises. A
  // cell pointed at memory it does not own must be reset before this runs, as LengthOverflows
  // does.
  ~Call() {
    for (ZPVar &v : cells) var_free(&v);
    var_free(&result);
  }
};

// The result as text: "NULL", the decimal value of an INTEGER ('I') or of a
// one-byte TINYINT or BOOLEAN ('B'), or the bytes of a text ('T').
std::string show(const ZPVar &r, char kind) {
  // Tested before the kind, because a NULL has no value bytes to read. An empty text comes back as
  // "", so the tables can tell the two apart.
  if (var_is_null(&r)) return "NULL";
  if (kind == 'I') {
    EXPECT_EQ(r.len, 4u);
    int32_t x;
    // Copied rather than read through a cast pointer, as the cell's bytes need not be aligned for
    // an int32_t.
    std::memcpy(&x, var_data(&r), 4);
    return std::to_string(x);
  }
  if (kind == 'B') {
    EXPECT_EQ(r.len, 1u);
    // The signed cast matters for STRCMP: its -1 is the byte FF, which would otherwise print as
    // 255.
    return std::to_string(static_cast<int8_t>(var_data(&r)[0]));
  }
  // Built from the stored length, so a zero byte inside a text would not cut it short.
  return std::string(var_data(&r), r.len);
}

// The answer is copied into a std::string before c goes out of scope and frees the result cell.
std::string run(SysFuncFn fn, char kind, const std::vector<Arg> &args) {
  Call c(args);
  fn(&c.args, &c.result);
  return show(c.result, kind);
}

// The error a call raises and its level.
int error_of(SysFuncFn fn, const std::vector<Arg> &args, int *level = nullptr) {
  Call c(args);
  // Fills level only when the caller passes a pointer; by default just the error number is
  // compared.
  return raised([&] { fn(&c.args, &c.result); }, level);
}

// One case: the answer with def_empty_str_as_null on and off.
struct Case {
  const char *what;
  SysFuncFn fn;
  // A letter for show(), so it names the type of the result, not of an argument.
  char kind;
  std::vector<Arg> args;
  // The order matters in the tables: the first string is the answer with empty-as-NULL on, the
  // second with it off.
  std::string on, off;
};

// Sets the global mode for one scope. The member initializer saves the old value before the
// constructor body overwrites it, and the destructor puts it back, so a test cannot leak its mode
// into the next.
struct EmptyAsNull {
  bool saved = def_empty_str_as_null;
  explicit EmptyAsNull(bool on) { def_empty_str_as_null = on; }
  ~EmptyAsNull() { def_empty_str_as_null = saved; }
};

// Runs each case in both modes. The arguments are built afresh for each run, so a handler that
// changed its cells in one mode could not affect the other.
void check(const std::vector<Case> &cases) {
  for (const Case &k : cases)
    for (bool on : {true, false}) {
      // Has to be in place before run(), which builds the argument cells as well as calling the
      // handler.
      EmptyAsNull mode(on);
      EXPECT_EQ(run(k.fn, k.kind, k.args), on ? k.on : k.off) << k.what << (on ? " (empty as NULL)" : "");
    }
}

class CharSearch : public ::testing::Test {
 protected:
  // The handlers are called through their function pointers, so the memory manager is set up here
  // without the type and method tables.
  static void SetUpTestSuite() { init_mem_mgr(); }
  // Clears the thread's error number so that one left by an earlier test does not carry over.
  void SetUp() override { curr_thd()->err_no = 0; }
  // UTF-8 is the default for each test; a test that needs another set declares its own CsetScope,
  // which lasts to the end of its block.
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

// Three bytes each, so in ZH + WEN + ZI the characters start at bytes 1, 4 and 7. That is why
// INSTR finds ZI at 3 and INSTRB at 7.
const std::string ZH = "\xE4\xB8\xAD", WEN = "\xE6\x96\x87", ZI = "\xE5\xAD\x97";
const std::string GBK_ZH = "\xD6\xD0", GBK_WEN = "\xCE\xC4";

// ---- positions ----------------------------------------------------------------------

TEST_F(CharSearch, Positions) {
  // A negative start counts from the end and limits where a match may begin, while the answer
  // still counts from the left. In "abcabc", -2 is character 5, where "bc" begins, so the answer
  // is 5; -3 is character 4, and the nearest "bc" to its left begins at 2. INSTR moves on by one
  // character after a hit, so the second "aa" in "aaaa" is at 2; INSTRB skips the whole match and
  // finds it at 3. An empty sub is found at the start position itself, up to one past the end: 4
  // in "abc" gives 4, and 5 gives 0.
  check({
      {"INSTR backward from the last", str_str_p3, 'I', {S("abcabc"), S("bc"), I(-1)}, "5", "5"},
      {"INSTR backward from -2", str_str_p3, 'I', {S("abcabc"), S("bc"), I(-2)}, "5", "5"},
      {"INSTR backward from -3", str_str_p3, 'I', {S("abcabc"), S("bc"), I(-3)}, "2", "2"},
      {"INSTR backward, second hit", str_str_p4, 'I', {S("abcabc"), S("bc"), I(-1), I(2)}, "2", "2"},
      {"INSTR backward past the start", str_str_p3, 'I', {S("abc"), S("a"), I(-4)}, "0", "0"},
      {"INSTR overlapping occurrences", str_str_p4, 'I', {S("aaaa"), S("aa"), I(1), I(2)}, "2", "2"},
      {"INSTR overlap inside a longer sub", str_str_p4, 'I', {S("ababab"), S("abab"), I(1), I(2)}, "3", "3"},
      {"INSTR third of a character", str_str_p4, 'I', {S(ZH + WEN + ZH + WEN + ZH), S(ZH), I(1), I(3)}, "5", "5"},
      {"INSTR second from start 2", str_str_p4, 'I', {S("abcabc"), S("bc"), I(2), I(2)}, "5", "5"},
      {"INSTR too few occurrences", str_str_p4, 'I', {S("abcabc"), S("bc"), I(1), I(3)}, "0", "0"},
      // Subs of 32 and 33 characters: the search tables of the longer one
      // come from the memory context, those of the shorter from the stack.
      {"INSTR long sub, third", str_str_p4, 'I', {S(std::string(34, 'a')), S(std::string(32, 'a')), I(1), I(3)},
       "3", "3"},
      {"INSTR longer sub, second", str_str_p4, 'I',
       {S(std::string(35, 'a')), S(std::string(33, 'a')), I(1), I(2)}, "2", "2"},
      {"INSTR longer sub, fourth", str_str_p4, 'I',
       {S(std::string(35, 'a')), S(std::string(33, 'a')), I(1), I(4)}, "0", "0"},
      {"INSTRB occurrences do not overlap", strb_str_p4, 'I', {S("aaaa"), S("aa"), I(1), I(2)}, "3", "3"},
      {"INSTRB occurrence 0 is the first", strb_str_p4, 'I', {S("aaaa"), S("aa"), I(1), I(0)}, "1", "1"},
      {"INSTR of a Chinese character", str_str_p2, 'I', {S(ZH + WEN + ZI), S(ZI)}, "3", "3"},
      {"INSTRB of a Chinese character", strb_str_p2, 'I', {S(ZH + WEN + ZI), S(ZI)}, "7", "7"},
      {"INSTRB from character 2", strb_str_p3, 'I', {S(ZH + "a" + ZH), S(ZH), I(2)}, "5", "5"},
      {"INSTR from the last character", str_str_p3, 'I', {S(ZH + WEN + ZI), S(ZI), I(3)}, "3", "3"},
      {"INSTR from past the text", str_str_p3, 'I', {S(ZH + WEN + ZI), S(ZI), I(4)}, "0", "0"},
      {"INSTR start 0", str_str_p3, 'I', {S("abc"), S("x"), I(0)}, "0", "0"},
      {"INSTR start beyond", str_str_p3, 'I', {S("abc"), S("a"), I(5)}, "0", "0"},
      {"INSTR of the lowest start", str_str_p3, 'I', {S("abc"), S("a"), I(INT_MIN)}, "0", "0"},
      {"LOCATE swaps its arguments", str_locate_p2, 'I', {S("b"), S("abc")}, "2", "2"},
      {"LOCATE start 0", str_locate_p3, 'I', {S("a"), S("abc"), I(0)}, "0", "0"},
      {"LOCATE negative start", str_locate_p3, 'I', {S("a"), S("abc"), I(-1)}, "0", "0"},
      {"LOCATE start 2", str_locate_p3, 'I', {S("a"), S("aba"), I(2)}, "3", "3"},
      {"POSITION of NULL", str_str_p2, 'I', {NUL, S("a")}, "NULL", "NULL"},
      // Empty texts.
      {"INSTR of an empty sub", str_str_p2, 'I', {S("abc"), S("")}, "NULL", "1"},
      {"INSTR in an empty text", str_str_p2, 'I', {S(""), S("a")}, "NULL", "0"},
      {"INSTR of an empty sub from 3", str_str_p3, 'I', {S("abc"), S(""), I(3)}, "NULL", "3"},
      {"INSTR of an empty sub from 4", str_str_p3, 'I', {S("abc"), S(""), I(4)}, "NULL", "4"},
      {"INSTR of an empty sub from 5", str_str_p3, 'I', {S("abc"), S(""), I(5)}, "NULL", "0"},
      {"INSTR of an empty sub from -2", str_str_p3, 'I', {S("abc"), S(""), I(-2)}, "NULL", "1"},
      {"INSTR both empty", str_str_p2, 'I', {S(""), S("")}, "NULL", "1"},
      {"INSTR both empty from 2", str_str_p3, 'I', {S(""), S(""), I(2)}, "NULL", "0"},
      {"STRPOS both empty", str_strpos, 'I', {S(""), S("")}, "1", "1"},
      {"STRPOS in an empty text", str_strpos, 'I', {S(""), S("a")}, "0", "0"},
      {"STRPOS of an empty sub", str_strpos, 'I', {S("abc"), S("")}, "1", "1"},
      {"INSTRB of an empty sub", strb_str_p2, 'I', {S("abc"), S("")}, "1", "1"},
      {"INSTRB of an empty sub, 5th", strb_str_p4, 'I', {S("abc"), S(""), I(2), I(5)}, "2", "2"},
  });
}

// A byte match that begins inside a character is no occurrence: in UTF-8 the
// sub AD E6 96 87 matches the bytes of 中文 from the third byte; in GBK the
// pair D0 CE (itself a GBK character) spans the boundary of 中文. A
// single-byte set finds both.
TEST_F(CharSearch, MatchesOnlyAtCharacterBoundaries) {
  // The last byte of 中 followed by the whole of 文: the match ends on a character boundary, so it
  // is the check of its start that has to reject it.
  const std::string utf8_sub = "\xAD" + WEN;
  for (SysFuncFn fn : {str_str_p2, strb_str_p2})
    EXPECT_EQ(run(fn, 'I', {S(ZH + WEN), S(utf8_sub)}), "0");
  EXPECT_EQ(run(str_str_p3, 'I', {S(ZH + WEN), S(utf8_sub), I(-1)}), "0");
  EXPECT_EQ(run(str_str_p4, 'I', {S(ZH + WEN), S(utf8_sub), I(1), I(2)}), "0");

  // The text is D6 D0 CE C4, and the pair matches at its second byte, the trail byte of 中.
  const std::string gbk = GBK_ZH + GBK_WEN, span = "\xD0\xCE";
  {
    // Limited to this block, so that the latin1 scope below starts from the fixture's setting.
    CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
    for (SysFuncFn fn : {str_str_p2, strb_str_p2}) EXPECT_EQ(run(fn, 'I', {S(gbk), S(span)}), "0");
    EXPECT_EQ(run(str_str_p3, 'I', {S(gbk), S(span), I(-1)}), "0");
    EXPECT_EQ(run(str_str_p4, 'I', {S(gbk), S(span), I(1), I(2)}), "0");
    // The bytes are D6 D0 CE C4 D0 CE. The false match at byte 2 must be passed over and the
    // search continued to the real one at byte 5, which is character 3.
    EXPECT_EQ(run(str_str_p2, 'I', {S(gbk + span), S(span)}), "3");
  }
  CsetScope cs(&zp_charset_latin1, &zp_charset_latin1);
  // With one byte to a character, byte 2 is also position 2, so the character, byte and backward
  // searches agree.
  EXPECT_EQ(run(str_str_p2, 'I', {S(gbk), S(span)}), "2");
  EXPECT_EQ(run(strb_str_p2, 'I', {S(gbk), S(span)}), "2");
  EXPECT_EQ(run(str_str_p3, 'I', {S(gbk), S(span), I(-1)}), "2");
}

TEST_F(CharSearch, InstrOccurrenceOutOfRange) {
  // Valid occurrences run from 1 to INT_MAX - 1. INSTRB differs: the Positions table has it take
  // occurrence 0 as the first.
  for (int occ : {0, -1, INT_MAX}) {
    // Reset for each value, so a level left by the previous round cannot satisfy the check.
    int level = 0;
    EXPECT_EQ(error_of(str_str_p4, {S("abc"), S("b"), I(1), I(occ)}, &level), 578) << occ;
    EXPECT_EQ(level, ZP_ERROR);
  }
  // The highest occurrence still accepted. "abc" holds one "b", so the answer is 0 and not an
  // error.
  EXPECT_EQ(run(str_str_p4, 'I', {S("abc"), S("b"), I(1), I(INT_MAX - 1)}), "0");
}

// ---- lengths and comparisons ----------------------------------------------------------

TEST_F(CharSearch, LengthsAndAscii) {
  // ASCII joins the bytes of the first character with the highest first: 中 is E4 B8 AD, so 228 *
  // 65536 + 184 * 256 + 173 = 14989485. A byte that starts no valid character counts as one, so
  // "a", E4, "b" has length 3 and a lone E4 gives 228.
  check({
      {"LENGTH", str_len, 'I', {S(ZH + WEN)}, "2", "2"},
      {"LENGTHB", str_blen, 'I', {S(ZH + WEN)}, "6", "6"},
      {"BIT_LENGTH", str_bit_length, 'I', {S(ZH + WEN)}, "48", "48"},
      {"LENGTH of an invalid byte", str_len, 'I', {S("a\xE4" "b")}, "3", "3"},
      {"LENGTH of empty", str_len, 'I', {S("")}, "0", "0"},
      {"LENGTH of NULL", str_len, 'I', {NUL}, "NULL", "NULL"},
      {"ASCII of empty", char_ascii, 'I', {S("")}, "NULL", "NULL"},
      {"ASCII A", char_ascii, 'I', {S("Abc")}, "65", "65"},
      {"ASCII of a high single byte", char_ascii, 'I', {S("\xE4")}, "228", "228"},
      {"ASCII of a Chinese character", char_ascii, 'I', {S(ZH + "x")}, "14989485", "14989485"},
  });
  {
    CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
    // Two bytes joined the same way: B0 A1 is 176 * 256 + 161 = 45217.
    EXPECT_EQ(run(char_ascii, 'I', {S("\xB0\xA1")}), "45217");
    EXPECT_EQ(run(str_len, 'I', {S(GBK_ZH + GBK_WEN)}), "2");
  }
  CsetScope cs(&zp_charset_latin1, &zp_charset_latin1);
  EXPECT_EQ(run(str_len, 'I', {S(ZH + WEN)}), "6");
  // In latin1 the first character is the single byte E4, hence 228 where UTF-8 gave the three-byte
  // code.
  EXPECT_EQ(run(char_ascii, 'I', {S(ZH)}), "228");
}

// Sizes in 64 bits: eight times 2^28 bytes is one past the INTEGER range, and
// a four-byte character's code does not fit it either.
TEST_F(CharSearch, LengthOverflows) {
  // The cell below claims 2^28 bytes over this four-byte array, so the test depends on
  // str_bit_length working from the length without reading the text.
  char bytes[4] = {'a', 'b', 'c', 0};
  Call c({S("")});
  // Eight times 2^28 is 2147483648, one more than INT32_MAX.
  c.cells[0].len = 1u << 28;
  c.cells[0].flags = VAR_NOTNULL | VAR_BYPTR;
  c.cells[0].val.ptr = bytes;
  EXPECT_EQ(raised([&] { str_bit_length(&c.args, &c.result); }), 73);
  // The largest length that fits: (2^28 - 1) * 8 = 2147483640, which is INT32_MAX - 7.
  c.cells[0].len = (1u << 28) - 1;
  str_bit_length(&c.args, &c.result);
  EXPECT_EQ(show(c.result, 'I'), std::to_string(INT32_MAX - 7));
  c.cells[0] = ZPVar{};  // the cell does not own the bytes
  // The bytes F0 9F 98 80 joined into one number make 4036991104, above 2147483647.
  EXPECT_EQ(error_of(char_ascii, {S("\xF0\x9F\x98\x80")}), 73);
}

TEST_F(CharSearch, ComparisonsAndContains) {
  // The functions compare in different ways. STRCMP goes by the collation, so "A" and "a " are
  // equal in spite of case and the trailing space. STARTS_WITH compares bytes, so "AB" does not
  // start "abc". CONTAINS treats its second argument as a pattern under the collation: in "a_c"
  // the '_' stands for the b of "abc".
  check({
      {"STRCMP less", str_strcmp, 'B', {S("a"), S("b")}, "-1", "-1"},
      {"STRCMP greater", str_strcmp, 'B', {S("b"), S("a")}, "1", "1"},
      {"STRCMP by the collation", str_strcmp, 'B', {S("A"), S("a ")}, "0", "0"},
      {"STARTS_WITH", str_starts_with, 'B', {S("abc"), S("ab")}, "1", "1"},
      {"STARTS_WITH a longer prefix", str_starts_with, 'B', {S("ab"), S("abc")}, "0", "0"},
      {"STARTS_WITH empty", str_starts_with, 'B', {S("abc"), S("")}, "1", "1"},
      {"STARTS_WITH is byte-exact", str_starts_with, 'B', {S("abc"), S("AB")}, "0", "0"},
      {"CONTAINS with '_'", str_contains, 'B', {S("abc"), S("a_c")}, "1", "1"},
      {"CONTAINS by the collation", str_contains, 'B', {S("abc"), S("B")}, "1", "1"},
      {"CONTAINS no", str_contains, 'B', {S("abc"), S("x%")}, "0", "0"},
      {"CONTAINS empty", str_contains, 'B', {S("abc"), S("")}, "1", "1"},
      {"CONTAINS NULL", str_contains, 'B', {S("abc"), NUL}, "NULL", "NULL"},
  });
}

// ---- lists --------------------------------------------------------------------------

TEST_F(CharSearch, Lists) {
  // Positions count from 1, and for FIELD from the first candidate, not the searched text: "b"
  // among "a", "b" is 2. Neighbouring commas enclose an empty item, so "" is item 2 of "a,,b",
  // while "a,b" cannot be an item at all. FIELD answers 0 for a NULL search text but takes a NULL
  // candidate as empty. NUM_NONNULLS counts "" as a value even with empty-as-NULL on.
  check({
      {"FIND_IN_SET folds ASCII case", find_in_set, 'I', {S("b"), S("a,B,c")}, "2", "2"},
      {"FIND_IN_SET empty item", find_in_set, 'I', {S(""), S("a,,b")}, "2", "2"},
      {"FIND_IN_SET empty leading item", find_in_set, 'I', {S(""), S(",a")}, "1", "1"},
      {"FIND_IN_SET last item", find_in_set, 'I', {S("c"), S("a,b,c")}, "3", "3"},
      {"FIND_IN_SET empty list", find_in_set, 'I', {S("a"), S("")}, "0", "0"},
      {"FIND_IN_SET item with a comma", find_in_set, 'I', {S("a,b"), S("a,b")}, "0", "0"},
      {"FIND_IN_SET of a longer text", find_in_set, 'I', {S("ab"), S("a,abc")}, "0", "0"},
      {"FIELD", str_field, 'I', {S("b"), S("a"), S("b")}, "2", "2"},
      {"FIELD by the collation", str_field, 'I', {S("A"), S("x"), S("a")}, "2", "2"},
      {"FIELD of NULL", str_field, 'I', {NUL, S("a")}, "0", "0"},
      {"FIELD NULL candidate equals empty", str_field, 'I', {S(""), NUL}, "1", "1"},
      {"FIELD none", str_field, 'I', {S("z"), S("a"), S("b")}, "0", "0"},
      {"NUM_NULLS", num_nulls, 'I', {NUL, S("a"), NUL}, "2", "2"},
      {"NUM_NONNULLS counts the empty text", num_nonnulls, 'I', {NUL, S(""), S("x")}, "2", "2"},
  });
  // One argument is too few for FIELD, which needs a candidate besides the searched text; the two
  // counters below need at least one.
  EXPECT_EQ(error_of(str_field, {S("a")}), 604);
  EXPECT_EQ(error_of(num_nulls, {}), 604);
  EXPECT_EQ(error_of(num_nonnulls, {}), 604);

  // In GBK the second byte of 81 61 is the letter a: compared in UTF-8 the
  // two characters 81 61 and 81 41 stay different.
  CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
  // Folding the trail byte 61 to 41 as if it were a letter would make these two characters equal
  // and return 1.
  EXPECT_EQ(run(find_in_set, 'I', {S("\x81\x61"), S("\x81\x41")}), "0");
  EXPECT_EQ(run(find_in_set, 'I', {S("\x81\x61"), S("x,\x81\x61")}), "2");
  // The trailing comma leaves an empty last item, here the second.
  EXPECT_EQ(run(find_in_set, 'I', {S(""), S("a,")}), "2");
}

// ---- substrings ---------------------------------------------------------------------

TEST_F(CharSearch, Substrings) {
  // SUBSTR takes start 0 as 1, and -2 in "abcdef" as character 5, giving "ef". A start outside the
  // text gives "" in both modes, but a negative length gives NULL with empty-as-NULL on.
  // SUBSTRING_INDEX 2 keeps what precedes the second delimiter, -2 what follows the second from
  // the right, and the whole text when there are too few. SPLIT_PART gives "" for a field that
  // does not exist. LEFTB counts bytes: 4 of 中文 are all of 中 and the first byte of 文.
  check({
      {"SUBSTR from 0", str_substr3, 'T', {S("abcdef"), I(0), I(2)}, "ab", "ab"},
      {"SUBSTR from 1", str_substr3, 'T', {S("abcdef"), I(1), I(2)}, "ab", "ab"},
      {"SUBSTR from the end", str_substr2, 'T', {S("abcdef"), I(-2)}, "ef", "ef"},
      {"SUBSTR before the start", str_substr3, 'T', {S("abcdef"), I(-7), I(2)}, "", ""},
      {"SUBSTR past the end", str_substr2, 'T', {S("abc"), I(5)}, "", ""},
      {"SUBSTR just past the end", str_substr2, 'T', {S("abc"), I(4)}, "", ""},
      {"SUBSTR negative length", str_substr3, 'T', {S("abc"), I(1), I(-1)}, "NULL", ""},
      {"SUBSTR length 0", str_substr3, 'T', {S("abc"), I(1), I(0)}, "", ""},
      {"SUBSTR of characters", str_substr3, 'T', {S(ZH + WEN + ZI), I(2), I(5)}, WEN + ZI, WEN + ZI},
      {"SUBSTR of characters from the end", str_substr3, 'T', {S(ZH + WEN + ZI), I(-2), I(1)}, WEN, WEN},
      {"SUBSTR of NULL", str_substr2, 'T', {NUL, I(1)}, "NULL", "NULL"},
      {"SUBSTRING_INDEX 2", str_substr_idx, 'T', {S("a.b.c"), S("."), I(2)}, "a.b", "a.b"},
      {"SUBSTRING_INDEX -2", str_substr_idx, 'T', {S("a.b.c"), S("."), I(-2)}, "b.c", "b.c"},
      {"SUBSTRING_INDEX not found", str_substr_idx, 'T', {S(ZH + "." + WEN), S(","), I(-1)}, ZH + "." + WEN,
       ZH + "." + WEN},
      {"SUBSTRING_INDEX too many", str_substr_idx, 'T', {S("a.b.c"), S("."), I(3)}, "a.b.c", "a.b.c"},
      {"SUBSTRING_INDEX at the end", str_substr_idx, 'T', {S("abc."), S("."), I(-1)}, "", ""},
      {"SUBSTRING_INDEX at the start", str_substr_idx, 'T', {S(".abc"), S("."), I(1)}, "", ""},
      {"SUBSTRING_INDEX of Chinese", str_substr_idx, 'T', {S(ZH + "," + WEN + "," + ZI), S(","), I(-2)},
       WEN + "," + ZI, WEN + "," + ZI},
      {"SUBSTRING_INDEX lowest count", str_substr_idx, 'T', {S("a.b"), S("."), I(INT_MIN)}, "a.b", "a.b"},
      {"SUBSTRING_INDEX count 0", str_substr_idx, 'T', {S("a.b"), S("."), I(0)}, "NULL", ""},
      {"SUBSTRING_INDEX empty delimiter", str_substr_idx, 'T', {S("a.b"), S(""), I(1)}, "NULL", ""},
      {"SUBSTRING_INDEX of empty", str_substr_idx, 'T', {S(""), S("."), I(1)}, "NULL", ""},
      {"SPLIT_PART 2", str_split_part, 'T', {S("a,b,c"), S(","), I(2)}, "b", "b"},
      {"SPLIT_PART last", str_split_part, 'T', {S("a,b,c"), S(","), I(3)}, "c", "c"},
      {"SPLIT_PART -1", str_split_part, 'T', {S("a,b,c"), S(","), I(-1)}, "c", "c"},
      {"SPLIT_PART -2", str_split_part, 'T', {S("a,b,c"), S(","), I(-2)}, "b", "b"},
      {"SPLIT_PART -3", str_split_part, 'T', {S("a,b,c"), S(","), I(-3)}, "a", "a"},
      {"SPLIT_PART 4", str_split_part, 'T', {S("a,b,c"), S(","), I(4)}, "", ""},
      {"SPLIT_PART -4", str_split_part, 'T', {S("a,b,c"), S(","), I(-4)}, "", ""},
      {"SPLIT_PART without the delimiter", str_split_part, 'T', {S("abc"), S(","), I(1)}, "", ""},
      {"SPLIT_PART empty delimiter", str_split_part, 'T', {S("a,b"), S(""), I(1)}, "a,b", "a,b"},
      {"SPLIT_PART of empty", str_split_part, 'T', {S(""), S(","), I(1)}, "", ""},
      {"SPLIT_PART empty field", str_split_part, 'T', {S("a,,b"), S(","), I(2)}, "", ""},
      {"SPLIT_PART overlapping delimiters", str_split_part, 'T', {S("aaa"), S("aa"), I(2)}, "", ""},
      {"SPLIT_PART of Chinese backward", str_split_part, 'T', {S(ZH + "," + WEN + "," + ZI), S(","), I(-2)}, WEN,
       WEN},
      {"SPLIT_PART lowest field", str_split_part, 'T', {S("a,b"), S(","), I(INT_MIN)}, "", ""},
      {"LEFT 0", str_left, 'T', {S("abc"), I(0)}, "NULL", ""},
      {"LEFT of empty", str_left, 'T', {S(""), I(1)}, "NULL", ""},
      {"LEFT of characters", str_left, 'T', {S(ZH + WEN + ZI), I(2)}, ZH + WEN, ZH + WEN},
      {"RIGHT of characters", str_right, 'T', {S(ZH + WEN + ZI), I(2)}, WEN + ZI, WEN + ZI},
      {"RIGHT more than there is", str_right, 'T', {S("abc"), I(5)}, "abc", "abc"},
      {"RIGHT -1", str_right, 'T', {S("abc"), I(-1)}, "NULL", ""},
      {"LEFTB 0", str_leftb, 'T', {S("abc"), I(0)}, "NULL", "NULL"},
      {"LEFTB of empty", str_leftb, 'T', {S(""), I(2)}, "NULL", "NULL"},
      {"LEFTB cuts a character", str_leftb, 'T', {S(ZH + WEN), I(4)}, ZH + "\xE6", ZH + "\xE6"},
      {"RIGHTB", str_rightb, 'T', {S("abc"), I(2)}, "bc", "bc"},
      {"RIGHTB more than there is", str_rightb, 'T', {S("abc"), I(9)}, "abc", "abc"},
  });
  // Fields count from 1 on the left or -1 on the right. Zero belongs to neither side and raises,
  // unlike a field out of range, which is empty.
  EXPECT_EQ(error_of(str_split_part, {S("abc"), S(","), I(0)}), 1341);
}

// Texts that mix runs of ASCII longer than a word with Chinese characters:
// the character walks skip ASCII runs eight bytes at a time.
TEST_F(CharSearch, LongAsciiRuns) {
  // The ASCII runs are 17 and 11 bytes long, so each has whole eight-byte words and a remainder.
  // In all there are 17 + 1 + 11 + 1 + 1 = 31 characters in 35 bytes.
  const std::string a17 = "abcdefghijklmnopq", t = a17 + ZH + "xyz12345678" + WEN + "r";
  // The second Chinese character is number 17 + 1 + 11 + 1 = 30 but starts at byte 17 + 3 + 11 + 1
  // = 32, which separates INSTR from INSTRB. Start 19 is the "x" just after the first one, and "1"
  // follows three characters later at 22.
  check({
      {"LENGTH", str_len, 'I', {S(t)}, "31", "31"},
      {"SUBSTR across", str_substr3, 'T', {S(t), I(17), I(3)}, "q" + ZH + "x", "q" + ZH + "x"},
      {"SUBSTR from the end", str_substr2, 'T', {S(t), I(-2)}, WEN + "r", WEN + "r"},
      {"LEFT", str_left, 'T', {S(t), I(18)}, a17 + ZH, a17 + ZH},
      {"RIGHT", str_right, 'T', {S(t), I(14)}, ZH + "xyz12345678" + WEN + "r", ZH + "xyz12345678" + WEN + "r"},
      {"INSTR after the runs", str_str_p2, 'I', {S(t), S("r")}, "31", "31"},
      {"INSTR of Chinese", str_str_p2, 'I', {S(t), S(WEN)}, "30", "30"},
      {"INSTR inside a character", str_str_p2, 'I', {S(t), S("\xAD" "xyz")}, "0", "0"},
      {"INSTR from 19", str_str_p3, 'I', {S(t), S("1"), I(19)}, "22", "22"},
      {"INSTR backward", str_str_p3, 'I', {S(t), S("q"), I(-1)}, "17", "17"},
      {"INSTRB", strb_str_p2, 'I', {S(t), S(WEN)}, "32", "32"},
  });
}

// SUBSTR counts characters of the session's set: 中文 in GBK is two, in
// Latin-1 four.
TEST_F(CharSearch, SubstringsByCharacterSet) {
  const std::string gbk = GBK_ZH + GBK_WEN;
  {
    CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
    // Character 2 is the byte pair CE C4; counting bytes would return the single byte D0, as
    // latin1 does below.
    EXPECT_EQ(run(str_substr3, 'T', {S(gbk), I(2), I(1)}), GBK_WEN);
    EXPECT_EQ(run(str_substr2, 'T', {S(gbk), I(-1)}), GBK_WEN);
    EXPECT_EQ(run(str_right, 'T', {S(gbk), I(1)}), GBK_WEN);
  }
  CsetScope cs(&zp_charset_latin1, &zp_charset_latin1);
  EXPECT_EQ(run(str_substr3, 'T', {S(gbk), I(2), I(1)}), "\xD0");
  EXPECT_EQ(run(str_substr2, 'T', {S(gbk), I(-1)}), "\xC4");
  // SUBSTRB takes its start and length as NUMERIC here. With one byte to a character no cut can
  // split one, so no spaces appear.
  EXPECT_EQ(run(str_substrb3, 'T', {S("abcdef"), N("2"), N("3")}), "bcd");
}

// SUBSTRB: a character cut by the start or the end becomes spaces.
TEST_F(CharSearch, ByteSubstrings) {
  // Nine bytes, with characters starting at bytes 1, 4 and 7.
  const std::string zwz = ZH + WEN + ZI;
  // Start 2 with length 4 covers bytes 2 to 5: two bytes of 中 and two of 文, neither whole, so four
  // spaces. Start 3 with length 4 gives one space and then 文 entire. Fractions are dropped, not
  // rounded: 2.9 and 4.9 act as 2 and 4. An empty selection is NULL in both modes, where SUBSTR
  // gives "". A length beyond the end is capped, however large.
  check({
      {"SUBSTRB cuts at both ends", str_substrb3, 'T', {S(zwz), N("2"), N("4")}, "    ", "    "},
      {"SUBSTRB on a boundary", str_substrb3, 'T', {S(zwz), N("4"), N("3")}, WEN, WEN},
      {"SUBSTRB from byte 3", str_substrb3, 'T', {S(zwz), N("3"), N("4")}, " " + WEN, " " + WEN},
      {"SUBSTRB drops the fraction", str_substrb3, 'T', {S(zwz), N("2.9"), N("4.9")}, "    ", "    "},
      {"SUBSTRB past the end", str_substrb2, 'T', {S(ZH + WEN), I(7)}, "NULL", "NULL"},
      {"SUBSTRB from the end", str_substrb2, 'T', {S(zwz), I(-3)}, ZI, ZI},
      {"SUBSTRB from the end, capped", str_substrb3, 'T', {S("abcdef"), N("-2"), N("5")}, "ef", "ef"},
      {"SUBSTRB start 0", str_substrb3, 'T', {S("abc"), N("0"), N("2")}, "ab", "ab"},
      {"SUBSTRB before the start", str_substrb2, 'T', {S("abc"), I(-4)}, "NULL", "NULL"},
      {"SUBSTRB length 0", str_substrb3, 'T', {S("abc"), N("1"), N("0")}, "NULL", "NULL"},
      {"SUBSTRB huge start", str_substrb3, 'T', {S("abc"), N("100000000000000000000"), N("1")}, "NULL", "NULL"},
      {"SUBSTRB huge length", str_substrb3, 'T', {S("abc"), N("2"), N("100000000000000000000")}, "bc", "bc"},
  });
}

// ---- trims --------------------------------------------------------------------------

TEST_F(CharSearch, Trims) {
  // The second argument of LTRIM, RTRIM and BTRIM is a set of whole characters in no particular
  // order: LTRIM of "abcab" by "ab" removes a and b, stops at c and leaves "cab". An empty set
  // makes LTRIM return NULL with empty-as-NULL on, while BTRIM keeps the text in both modes.
  check({
      {"TRIM spaces", str_trim, 'T', {S("  a b  ")}, "a b", "a b"},
      {"TRIM all spaces", str_trim, 'T', {S("   ")}, "", ""},
      {"LTRIM spaces", str_ltrim, 'T', {S("  a  ")}, "a  ", "a  "},
      {"RTRIM all spaces", str_rtrim, 'T', {S("   ")}, "", ""},
      {"LTRIM of empty", str_ltrim, 'T', {S("")}, "NULL", ""},
      {"LTRIM by a set", str_ltrim2, 'T', {S("abcab"), S("ab")}, "cab", "cab"},
      {"RTRIM by a set", str_rtrim2, 'T', {S("xxaxx"), S("x")}, "xxa", "xxa"},
      {"RTRIM by a set, any order", str_rtrim2, 'T', {S("abcbab"), S("ab")}, "abc", "abc"},
      {"LTRIM by Chinese", str_ltrim2, 'T', {S(WEN + ZH + "a" + ZH), S(ZH + WEN)}, "a" + ZH, "a" + ZH},
      {"RTRIM everything", str_rtrim2, 'T', {S("aba"), S("ab")}, "", ""},
      {"LTRIM empty set", str_ltrim2, 'T', {S("abc"), S("")}, "NULL", "abc"},
      {"LTRIM of empty by a set", str_ltrim2, 'T', {S(""), S("a")}, "NULL", ""},
      {"BTRIM everything", str_btrim, 'T', {S("aaa"), S("a")}, "", ""},
      {"BTRIM both ends", str_btrim, 'T', {S("xyaxy"), S("yx")}, "a", "a"},
      {"BTRIM of empty", str_btrim, 'T', {S(""), S("a")}, "", ""},
      {"BTRIM empty set", str_btrim, 'T', {S("abc"), S("")}, "abc", "abc"},
      {"TRIM a character", str_trim2, 'T', {S("xax"), S("x")}, "a", "a"},
      {"TRIM a character everywhere", str_trim2, 'T', {S("xxx"), S("x")}, "", ""},
      {"TRIM a Chinese character", str_trim2, 'T', {S(ZH + "a" + ZH + ZH), S(ZH)}, "a", "a"},
      {"TRIM an empty character", str_trim2, 'T', {S("xax"), S("")}, "xax", "xax"},
  });
  int level = 0;
  // TRIM takes at most one character, counted in characters and not bytes: the three bytes of 中
  // alone pass in the table above, while 中 followed by "a" raises.
  EXPECT_EQ(error_of(str_trim2, {S("aba"), S("ab")}, &level), 978);
  EXPECT_EQ(level, ZP_ERROR);
  EXPECT_EQ(error_of(str_trim2, {S("aba"), S(ZH + "a")}), 978);
}

// ---- pads and repeats ---------------------------------------------------------------

TEST_F(CharSearch, PadsAndRepeats) {
  // The target length counts characters, and the last repeat of the pad is cut to fit. LPAD of
  // "abc" to 6 by "xy" lacks 3 characters and adds "xyx"; RPAD of "a" to 12 by "xyz" lacks 11,
  // three full repeats and "xy". When the text is longer than the target, LPAD and RPAD both keep
  // its beginning: "abc" to 2 is "ab". SPACE refuses 60001 with NULL, and 60000 is checked below
  // as accepted.
  check({
      {"LPAD by a pad text", str_lpad3, 'T', {S("abc"), I(6), S("xy")}, "xyxabc", "xyxabc"},
      {"RPAD cuts", str_rpad3, 'T', {S("abc"), I(2), S("x")}, "ab", "ab"},
      {"LPAD by an empty pad", str_lpad3, 'T', {S("abc"), I(5), S("")}, "NULL", "abc"},
      {"LPAD by an empty pad cuts", str_lpad3, 'T', {S("abc"), I(2), S("")}, "NULL", "ab"},
      {"LPAD to 0", str_lpad3, 'T', {S("abc"), I(0), S("x")}, "NULL", ""},
      {"LPAD to the same length", str_lpad3, 'T', {S("abc"), I(3), S("x")}, "abc", "abc"},
      {"RPAD by Chinese", str_rpad3, 'T', {S("a"), I(4), S(ZH + WEN)}, "a" + ZH + WEN + ZH, "a" + ZH + WEN + ZH},
      {"LPAD cuts Chinese", str_lpad3, 'T', {S(ZH + WEN + ZI), I(2), S("x")}, ZH + WEN, ZH + WEN},
      {"LPAD spaces", str_lpad2, 'T', {S("abc"), I(5)}, "  abc", "  abc"},
      {"RPAD spaces", str_rpad2, 'T', {S("abc"), I(5)}, "abc  ", "abc  "},
      {"RPAD spaces cuts", str_rpad2, 'T', {S(ZH + WEN), I(1)}, ZH, ZH},
      {"LPAD spaces to -1", str_lpad2, 'T', {S("abc"), I(-1)}, "NULL", ""},
      {"LPAD of empty", str_lpad2, 'T', {S(""), I(2)}, "NULL", "  "},
      {"RPAD by many repeats, the last cut", str_rpad3, 'T', {S("a"), I(12), S("xyz")}, "axyzxyzxyzxy", "axyzxyzxyzxy"},
      {"LPAD by many Chinese repeats, the last cut", str_lpad3, 'T', {S("a"), I(8), S(ZH + WEN)},
       ZH + WEN + ZH + WEN + ZH + WEN + ZH + "a", ZH + WEN + ZH + WEN + ZH + WEN + ZH + "a"},
      {"SPACE", str_space, 'T', {I(3)}, "   ", "   "},
      {"SPACE 0", str_space, 'T', {I(0)}, "", ""},
      {"SPACE -1", str_space, 'T', {I(-1)}, "", ""},
      {"SPACE 60000", str_space, 'I', {I(60001)}, "NULL", "NULL"},
      {"REPEAT", str_replicate, 'T', {S("ab"), I(3)}, "ababab", "ababab"},
      {"REPEAT 0", str_replicate, 'T', {S("ab"), I(0)}, "NULL", "NULL"},
      {"REPEAT of empty", str_replicate, 'T', {S(""), I(3)}, "", ""},
      {"REPEAT 5", str_replicate, 'T', {S("abc"), I(5)}, "abcabcabcabcabc", "abcabcabcabcabc"},
  });
  // Long results, against texts built one repeat at a time.
  std::string xyz, pad;
  for (int i = 0; i < 1001; i++) xyz += "xyz";
  for (int i = 0; i < 10000; i++) pad += ZH + WEN + ZI;
  EXPECT_EQ(run(str_replicate, 'T', {S("xyz"), I(1001)}), xyz);
  // The "a" leaves 29999 characters to pad, which is 9999 repeats of three and two characters
  // more. The substr length is in bytes, hence the factor of ZH.size().
  EXPECT_EQ(run(str_rpad3, 'T', {S("a"), I(30000), S(ZH + WEN + ZI)}), "a" + pad.substr(0, 29999 * ZH.size()));
  EXPECT_EQ(run(str_space, 'T', {I(60000)}), std::string(60000, ' '));
  // A NULL count raises, where the other functions tested with a NULL text return NULL or a
  // number.
  EXPECT_EQ(error_of(str_space, {NUL}), 578);
  int level = 0;
  // 1073741824 copies of one byte here and 536870912 copies of two bytes below both ask for
  // 1073741824 bytes, so the limit applies to the size of the result and not to the count.
  EXPECT_EQ(error_of(str_replicate, {S("a"), I(1073741824)}, &level), 1371);
  EXPECT_EQ(level, ZP_SYSEX);
  EXPECT_EQ(error_of(str_replicate, {S("ab"), I(536870912)}), 1371);
}

// The reserve of a pad (missing characters times 3, the longest UTF-8
// character, plus the text's bytes) is computed in 64 bits: in 32 bits
// 715827883 x 3 wraps below the limit.
TEST_F(CharSearch, PadSizeLimit) {
  EXPECT_EQ(error_of(str_lpad3, {S("a"), I(INT_MAX), S("x")}), 578);
  // One character is already there, so 715827883 are missing: times 3 that is 2147483649, plus one
  // byte of text 2147483650, just past what a signed 32-bit size can hold.
  EXPECT_EQ(error_of(str_rpad3, {S("a"), I(715827884), S("x")}), 578);
  // Spaces: INT_MAX - 1 of them and the three bytes of 中.
  EXPECT_EQ(error_of(str_lpad2, {S(ZH), I(INT_MAX)}), 578);
}

}  // namespace char_search_test
