// Character-set conversion, text encodings and pinyin of CHAR values:
// CONVERT, TO_CHAR, HEX, UNHEX, CHR, CONV and its digit writer, INET_ATON,
// PINYIN and PINYIN1, in the session character sets where their rules
// differ. Expected bytes are worked out by hand or with Python's codecs
// ('中' is E4 B8 AD in UTF-8, D6 D0 in GBK, A4 A4 in BIG5).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/numeric/int_type.h"
#include "types/string/char_encode.h"
#include "types/string/lob_desc.h"

using lobtest::CsetScope;

namespace {

// The width becomes the cell's integer size: CHR codes go in as 8 bytes, the bases of CONV as 1
// byte.
ZPVar ival(int64_t v, int width) {
  ZPVar c{};
  ix_set_int(&c, v, width);
  return c;
}
ZPVar i8(int64_t v) { return ival(v, 8); }
// The size is passed explicitly, so a text with zero bytes inside reaches the handler whole. The
// INET_ATON case with an embedded zero depends on this.
ZPVar text(const std::string &s) {
  ZPVar c{};
  var_set_bytes(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}
// The width comes from the cell's own length, so a result of an unexpected size would be read at
// that size. InetAton therefore checks the length as well as the value.
int64_t as_int(const ZPVar &v) { return ix_get(&v, static_cast<int>(v.len)); }
std::string as_text(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// Runs a handler over the given argument cells.
ZPVar call(SysFuncFn fn, std::vector<ZPVar> args) {
  // Every type id is 0, so these tests exercise only what a handler reads from the cells and the
  // argument count.
  std::vector<TypeID> types(args.size(), 0);
  SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
  ZPVar r{};
  fn(&a, &r);
  return r;
}

// NULL needs a marker of its own because an empty text is a different result: HEX of '' shows as
// "", CONV of '' shows as this marker.
const std::string kNull = "<NULL>";

// The result as its bytes, or kNull.
std::string show(const ZPVar &v) { return var_is_null(&v) ? kNull : as_text(v); }

std::string run1(SysFuncFn fn, const std::string &s) { return show(call(fn, {text(s)})); }

// gtest builds a new fixture object for each test, so the UTF-8 scope is in place before the body
// starts and ends with the test. Tests that need other sets use plain TEST and open their own
// scopes.
struct CharEncode : ::testing::Test {
  CsetScope cs{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};

// ---- HEX and UNHEX ----------------------------------------------------------------------

TEST_F(CharEncode, HexAndUnhex) {
  // UNHEX takes an odd number of digits as if a 0 stood in front: "414" is read as 04 14, not 41
  // 4. One character that is no hex digit, a trailing blank included, makes the whole result NULL.
  // Inputs holding a zero byte are built with an explicit length, since a plain literal would end
  // there.
  struct Case {
    SysFuncFn fn;
    std::string in, want;
  } cases[] = {
      {vc2hex, "AB", "4142"},
      {vc2hex, "\xE4\xB8\xAD", "E4B8AD"},
      {vc2hex, std::string("\0\xFF", 2), "00FF"},
      {hex2char, "4142", "AB"},
      {hex2char, "e4B8aD", "\xE4\xB8\xAD"},
      {hex2char, "414", std::string("\x04\x14", 2)},
      {hex2char, "f", "\x0F"},
      {hex2char, "4G", kNull},
      {hex2char, "G41", kNull},
      {hex2char, "41 ", kNull},
  };
  for (const Case &c : cases) EXPECT_EQ(run1(c.fn, c.in), c.want) << c.in;
  // A text longer than the stack buffers of both directions round-trips.
  std::string big;
  // The cast keeps the low 8 bits of i * 7. As 7 and 256 share no factor, the first 256 steps
  // already produce every byte value. The text starts 0, 7, 14, hence the hex prefix 00070E
  // checked below.
  for (int i = 0; i < 1000; ++i) big += static_cast<char>(i * 7);
  const std::string hex = run1(vc2hex, big);
  ASSERT_EQ(hex.size(), 2000u);
  EXPECT_EQ(hex.substr(0, 6), "00070E");
  EXPECT_EQ(run1(hex2char, hex), big);
}

// ---- CHR ------------------------------------------------------------------------------

TEST(CharChr, OneCharacterOfTheSessionSet) {
  // The code is read as the bytes of one character, highest byte first: 14989485 is 0xE4B8AD,
  // which gives E4 B8 AD in UTF-8. The same number fails under GBK, where three bytes are not one
  // character, and 0x4142 fails because it would be the two characters "AB".
  struct Case {
    const CharSet *cs;
    int64_t code;
    std::string want;  // empty: error 578
  } cases[] = {
      {&zp_charset_utf8_general_ci, 65, "A"},
      {&zp_charset_utf8_general_ci, 0, std::string(1, '\0')},
      {&zp_charset_utf8_general_ci, 255, "\xFF"},
      {&zp_charset_utf8_general_ci, 14989485, "\xE4\xB8\xAD"},
      {&zp_charset_utf8_general_ci, 0xC3A9, "\xC3\xA9"},
      {&zp_charset_utf8_general_ci, 65536, ""},  // 01 00 00: three characters
      {&zp_charset_utf8_general_ci, 0x4142, ""},
      {&zp_charset_utf8_general_ci, -1, ""},
      {&zp_charset_utf8_general_ci, LLONG_MIN, ""},
      {&zp_charset_gbk_chinese_ci, 0xD6D0, "\xD6\xD0"},
      {&zp_charset_gbk_chinese_ci, 0xE4B8AD, ""},
      {&zp_charset_big5_chinese_ci, 0xA4A4, "\xA4\xA4"},
      {&zp_charset_latin1, 200, "\xC8"},
      {&zp_charset_latin1, 256, ""},
  };
  for (const Case &c : cases) {
    // Opened inside the loop, so each row's scope ends before the next row sets another character
    // set.
    CsetScope cs(c.cs, c.cs);
    std::string got;
    const int err = raised([&] { got = show(call(int_to_char, {i8(c.code)})); });
    // Code 0 does not fall in this branch: its expected text is one zero byte, which has length 1
    // and is not empty.
    if (c.want.empty()) {
      EXPECT_EQ(err, 578) << c.cs->charset_name << " " << c.code;
    } else {
      EXPECT_EQ(err, 0) << c.cs->charset_name << " " << c.code;
      EXPECT_EQ(got, c.want) << c.cs->charset_name << " " << c.code;
    }
  }
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  EXPECT_EQ(show(call(int_to_char, {ZPVar{}})), kNull);
}

// ---- CONV and the digit writer ------------------------------------------------------------

TEST(CharConv, DigitWriter) {
  // The sign of the base selects how the value is read. A positive base takes the 64 bits as
  // unsigned, so -1 in base 16 is sixteen F's; a negative base writes a minus sign and the
  // magnitude, so -1 in base -16 is "-1".
  struct Case {
    long long value;
    int base;
    std::string want;
  } cases[] = {
      {0, 2, "0"},
      {5, 2, "101"},
      {-1, 2, std::string(64, '1')},
      {-1, 16, "FFFFFFFFFFFFFFFF"},
      {-1, -16, "-1"},
      {255, -16, "FF"},
      {35, 36, "Z"},
      {LLONG_MIN, -10, "-9223372036854775808"},
      {LLONG_MIN, -2, "-1" + std::string(63, '0')},  // the longest text: 65 bytes
      {LLONG_MAX, 36, "1Y2P0IJ32E8E7"},
  };
  for (const Case &c : cases) {
    // The longest text is a minus sign and 64 binary digits, 65 bytes, which leaves one byte to
    // serve as a guard behind it.
    char out[66];
    // '#' is never a digit, so the byte after the text shows whether the writer went on, for
    // instance with a terminating zero. The length comes only from the return value.
    std::memset(out, '#', sizeof out);
    const int n = decimal_to_nbase(out, c.value, static_cast<signed char>(c.base));
    EXPECT_EQ(std::string(out, n), c.want) << c.value << " base " << c.base;
    EXPECT_EQ(out[n], '#') << "nothing is written past the digits";
  }
}

TEST_F(CharEncode, Conv) {
  // Worked values: "-ff" from base 16 is 2^64 - 255 when read unsigned, and "zz" from base 36 is
  // 35 * 36 + 35 = 1295. Bases need a magnitude from 2 to 36, otherwise the result is NULL. A text
  // without a valid digit, such as "zz" in base 10, reads as 0, whereas an empty text gives NULL.
  struct Case {
    std::string s;
    int from, to;
    std::string want;
  } cases[] = {
      {"ff", 16, 10, "255"},
      {"  -ff", 16, 10, "18446744073709551361"},  // unsigned read wraps
      {"-1", 10, 16, "FFFFFFFFFFFFFFFF"},
      {"-1", -10, 16, "FFFFFFFFFFFFFFFF"},
      {"-1", -10, -16, "-1"},
      {"12ab", 10, 10, "12"},  // stops at the first non-digit
      {"zz", 10, 2, "0"},
      {"zz", 36, 10, "1295"},
      {"99999999999999999999", 10, 10, "0"},  // overflow reads 0
      {"9223372036854775808", -10, -10, "0"},
      {"1", 1, 10, kNull},
      {"1", -1, 10, kNull},
      {"1", 0, 10, kNull},
      {"1", 10, 37, kNull},
      {"1", 10, -37, kNull},
      {"1", 10, 1, kNull},
      {"", 10, 2, kNull},
  };
  for (const Case &c : cases) {
    ZPVar r = call(nbase_to_nbase, {text(c.s), ival(c.from, 1), ival(c.to, 1)});
    EXPECT_EQ(show(r), c.want) << c.s << " " << c.from << " " << c.to;
  }
  EXPECT_EQ(show(call(nbase_to_nbase, {text("1"), ZPVar{}, ival(2, 1)})), kNull);
}

// ---- INET_ATON ---------------------------------------------------------------------------

TEST_F(CharEncode, InetAton) {
  // Each dot multiplies what has been read by 256 and the next part is added: "1.2" is 1 * 256 + 2
  // = 258, and "1.2." is 258 * 256 + 0 = 66048. A part counts as each byte minus '0', so '!' (33 -
  // 48) is negative and raises 71. A blank at either end gives NULL instead of an error.
  struct Case {
    std::string s;
    // -1 can stand for NULL because an address value lies between 0 and 4294967295.
    int64_t want;  // -1: NULL
    int err;
  } cases[] = {
      {"192.168.1.1", 3232235777LL, 0},
      {"255.255.255.255", 4294967295LL, 0},
      {"1.2", 258, 0},
      {"1", 1, 0},
      {"1.2.", 66048, 0},  // the empty last part is 0
      {"1..2", 65538, 0},
      {"1.a", 305, 0},  // bytes are not checked to be digits: 'a' is 49
      {"1.2.3.4 ", -1, 0},
      {" 1", -1, 0},
      {"", -1, 0},
      {std::string("1.2\0.9.9.9", 10), 258, 0},  // a zero byte ends the text
      {"256.1.1.1", 0, 71},
      {"1.2.3.256", 0, 71},
      {"1.2.3.4.5", 0, 71},
      {"1.2.3.4.", 0, 71},
      {"4294967297.1", 0, 71},  // would wrap a 32-bit part to 1
      {"99999999999999999999999", 0, 71},
      {"!", 0, 71},  // a part below 0 is no part of an address either
  };
  for (const Case &c : cases) {
    ZPVar r{};
    const int err = raised([&] { r = call(inet4_aton, {text(c.s)}); });
    EXPECT_EQ(err, c.err) << c.s;
    if (c.err) continue;
    if (c.want < 0) {
      EXPECT_TRUE(var_is_null(&r)) << c.s;
    } else {
      EXPECT_EQ(r.len, 8u) << c.s;
      EXPECT_EQ(as_int(r), c.want) << c.s;
    }
  }
}

// ---- CONVERT and TO_CHAR ------------------------------------------------------------------

TEST(CharConvert, ThroughNamedSetsAndBack) {
  const CharSet *u = &zp_charset_utf8_general_ci;
  const CharSet *gbk = &zp_charset_gbk_chinese_ci;
  // Expected bytes are in the session set, because the text returns to it after the named sets;
  // only characters a named set lacks disappear. A set can be named by itself, by a collation or
  // as set.collation, in either letter case. Names are not trimmed, so "default " is unknown, and
  // one unknown name fails the call even beside a known one.
  struct Case {
    const CharSet *session;
    // Literals break before "a" because a C++ hex escape takes in every hex digit that follows:
    // "\xADa" would be a single escape too large for a char.
    std::string s;
    std::vector<std::string> names;
    std::string want;
    int err;
  } cases[] = {
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"latin1"},
       "a",
       0},
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"GBK"},
       "\xE4\xB8\xAD"
       "a",
       0},
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"gbk_chinese_ci"},
       "\xE4\xB8\xAD"
       "a",
       0},
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"big5.big5_bin"},
       "\xE4\xB8\xAD"
       "a",
       0},
      {u, "abc", {"default"}, "abc", 0},
      {u, "\xE4\xB8\xAD", {"DeFaUlT"}, "\xE4\xB8\xAD", 0},
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"gbk", "latin1"},
       "a",
       0},
      {u, "\xE4\xB8\xAD", {"latin1", "gbk"}, "", 0},  // nothing left after latin1
      {u,
       "\xE4\xB8\xAD"
       "a",
       {"gbk", "big5"},
       "\xE4\xB8\xAD"
       "a",
       0},
      {gbk,
       "\xD6\xD0"
       "a",
       {"latin1"},
       "a",
       0},
      {gbk,
       "\xD6\xD0"
       "a",
       {"utf8"},
       "\xD6\xD0"
       "a",
       0},
      {gbk, "\xD6\xD0", {"default", "utf8"}, "\xD6\xD0", 0},
      {&zp_charset_latin1, "\xC8t\xE9", {"utf8"}, "\xC8t\xE9", 0},
      {u, "abc", {"nosuch"}, "", 860},
      {u, "abc", {"default "}, "", 860},
      {u, "abc", {"gbk", "nosuch"}, "", 860},
  };
  for (const Case &c : cases) {
    CsetScope cs(c.session, c.session);
    std::vector<ZPVar> args{text(c.s)};
    for (const std::string &n : c.names) args.push_back(text(n));
    SysFuncFn fn = c.names.size() == 1 ? char_convert01 : char_convert02;
    ZPVar r{};
    const int err = raised([&] { r = call(fn, args); });
    const std::string label = c.s + " via " + c.names.back();
    EXPECT_EQ(err, c.err) << label;
    // Rows that expect an error carry "" only as filler, so their result is not compared.
    if (!c.err) {
      EXPECT_EQ(show(r), c.want) << label;
    }
  }
}

TEST_F(CharEncode, ConvertNamesTheUnknownSet) {
  ZPVar r{};
  EXPECT_EQ(raised([&] { r = call(char_convert01, {text("abc"), text("klingon")}); }), 860);
  // The message is read before the next call, which raises 860 on the same thread.
  EXPECT_NE(std::string(curr_thd()->err_msg).find("klingon"), std::string::npos)
      << curr_thd()->err_msg;
  // A name too long for any set is refused with it.
  const std::string longname(300, 'x');
  EXPECT_EQ(raised([&] { r = call(char_convert01, {text("abc"), text(longname)}); }), 860);
}

TEST_F(CharEncode, ClobToText) {
  auto owned = [](const std::string &s, uint8_t cs_id, uint32_t kind = LOB_OWNED) {
    ZPVar v{};
    // The borrowed form gets a duplicate from the thread's memory, since s ends with the statement
    // that built the row. mc_strdup copies up to the first zero byte while the length is s.size(),
    // so a borrowed text here must hold no zero byte.
    Blob *b = kind == LOB_INLINE
                  ? blob_new_inline(curr_mem(), s.data(), static_cast<uint32_t>(s.size()))
              : kind == LOB_BORROWED
                  ? blob_new_borrowed(curr_mem(), mc_strdup(curr_mem(), s.c_str()),
                                      static_cast<uint32_t>(s.size()))
                  : blob_new_owned(curr_mem(), s.data(), static_cast<uint32_t>(s.size()));
    b->cs_id = cs_id;
    var_set_blob(&v, b);
    return v;
  };
  const uint8_t gbk = static_cast<uint8_t>(charset_id_of(&zp_charset_gbk_chinese_ci));
  const uint8_t utf8 = static_cast<uint8_t>(charset_id_of(&zp_charset_utf8_general_ci));
  struct Case {
    ZPVar cell;
    std::string want;
  } cases[] = {
      {owned("hello lob", 0), "hello lob"},
      {owned("abc", 0, LOB_INLINE), "abc"},
      {owned("borrowed text", 0, LOB_BORROWED), "borrowed text"},
      {owned("\xD6\xD0\xCE\xC4", gbk), "\xE4\xB8\xAD\xE6\x96\x87"},  // recorded GBK, UTF-8 session
      {owned("\xE4\xB8\xAD", utf8), "\xE4\xB8\xAD"},
      {owned("", gbk), ""},
  };
  for (Case &c : cases) {
    ZPVar r = call(clob_to_nstr, {c.cell});
    EXPECT_EQ(show(r), c.want);
  }
  // A client-held descriptor and a NULL give NULL.
  ZPVar client{};
  Blob *cb = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(cb, LOB_CLIENT);
  var_set_blob(&client, cb);
  EXPECT_EQ(show(call(clob_to_nstr, {client})), kNull);
  EXPECT_EQ(show(call(clob_to_nstr, {ZPVar{}})), kNull);
  // A stored LOB is read through the LOB store, which is not built yet.
  ZPVar stored{};
  Blob *sb = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(sb, LOB_STORED);
  sb->len = 10;
  sb->ref.lob_id = 7;
  var_set_blob(&stored, sb);
  EXPECT_EQ(raised([&] { call(clob_to_nstr, {stored}); }), ERR_NO_SUPPORT);
}

TEST_F(CharEncode, ToCharOfText) {
  EXPECT_EQ(run1(str_to_nstr, "abc"), "abc");
  EXPECT_EQ(run1(str_to_nstr, "a longer text than eight bytes"), "a longer text than eight bytes");
  EXPECT_EQ(show(call(str_to_nstr, {ZPVar{}})), kNull);
}

// None of these functions reads def_empty_str_as_null: an empty argument
// gives the same result in both modes.
TEST_F(CharEncode, EmptyTextInBothModes) {
  struct Case {
    SysFuncFn fn;
    // A function pointer instead of ready cells: every call builds its arguments anew, so the
    // second mode does not see cells a handler has already worked on.
    std::vector<ZPVar> (*args)();
    std::string want;
  } cases[] = {
      {vc2hex, [] { return std::vector<ZPVar>{text("")}; }, ""},
      {hex2char, [] { return std::vector<ZPVar>{text("")}; }, ""},
      {str_to_nstr, [] { return std::vector<ZPVar>{text("")}; }, ""},
      {str_to_py, [] { return std::vector<ZPVar>{text("")}; }, ""},
      {str_to_py1, [] { return std::vector<ZPVar>{text("")}; }, ""},
      {char_convert01,
       [] {
         // An empty source gives NULL, unlike a source that loses all its characters on the way,
         // which gives an empty text in ThroughNamedSetsAndBack.
         return std::vector<ZPVar>{text(""), text("gbk")};
       },
       kNull},
      {char_convert01,
       [] {
         // An empty set name gives NULL, while a non-empty unknown name raises 860.
         return std::vector<ZPVar>{text("a"), text("")};
       },
       kNull},
      {char_convert02,
       [] {
         return std::vector<ZPVar>{text("a"), text("gbk"), text("")};
       },
       kNull},
      {nbase_to_nbase,
       [] {
         return std::vector<ZPVar>{text(""), ival(10, 1), ival(2, 1)};
       },
       kNull},
      {inet4_aton, [] { return std::vector<ZPVar>{text("")}; }, kNull},
  };
  // The setting is global and restored by hand at the end. The loop uses EXPECT because a failed
  // ASSERT would return early and leave the changed mode to later tests.
  const bool saved = def_empty_str_as_null;
  for (bool mode : {true, false}) {
    def_empty_str_as_null = mode;
    for (const Case &c : cases) EXPECT_EQ(show(call(c.fn, c.args())), c.want) << "mode " << mode;
  }
  def_empty_str_as_null = saved;
}

// ---- PINYIN and PINYIN1 ------------------------------------------------------------------

struct PyCase {
  const CharSet *cs;
  // PINYIN joins the readings directly. PINYIN1 puts a space after each reading, and one before a
  // reading that follows copied text: 'a' and '中' give "a zhong ".
  std::string in, py, py1;
};

void check_pinyin(const PyCase &c) {
  CsetScope cs(c.cs, c.cs);
  EXPECT_EQ(run1(str_to_py, c.in), c.py) << c.cs->collation_name << " " << c.in;
  EXPECT_EQ(run1(str_to_py1, c.in), c.py1) << c.cs->collation_name << " " << c.in;
}

TEST(CharPinyin, Utf8) {
  const CharSet *u = &zp_charset_utf8_general_ci;
  const PyCase cases[] = {
      {u,
       "\xE4\xB8\xAD\xE6\x96\x87"
       "abc",
       "zhongwenabc", "zhong wen abc"},
      {u, "a\xE4\xB8\xAD", "azhong", "a zhong "},
      {u, "\xE8\xA1\x8C", "xing", "xing "},                             // U+884C
      {u, "\xE3\x80\x87", "ling", "ling "},                             // U+3007, the first entry
      {u, "\xE3\x80\x81", "\xE3\x80\x81", "\xE3\x80\x81"},              // U+3001, below the table
      {u, "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"},  // four bytes: copied
      {u, "\xEF\xBF\xBF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},              // U+FFFF, past the table
      {u, "\xE4\xB8\xAD\xE3\x80\x81\xE6\x96\x87", "zhong\xE3\x80\x81wen",
       "zhong \xE3\x80\x81 wen "},
      {u, "\xE4\xB8", "\xE4\xB8", "\xE4\xB8"},  // cut character
      {u,
       "\xE4"
       "ab",
       "\xE4"
       "ab",
       "\xE4"
       "ab"},
      {u, "\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9zhong", "\xC3\xA9 zhong "},
  };
  for (const PyCase &c : cases) check_pinyin(c);
  CsetScope cs(u, u);
  EXPECT_EQ(show(call(str_to_py, {ZPVar{}})), kNull);
}

TEST(CharPinyin, GbAndBig5) {
  const CharSet *gbk = &zp_charset_gbk_chinese_ci;
  const CharSet *big5 = &zp_charset_big5_chinese_ci;
  // BIG5 trail bytes run from 40 to 7E and from A1 to FE, so 7E is column 7E - 40 = 62, and A4 80
  // falls in the gap and is copied. For GBK D6 30 both bytes are copied together, which keeps the
  // following D6 D0 aligned.
  const PyCase cases[] = {
      {gbk, "\xB0\xA1", "a", "a "},
      {gbk,
       "\xD6\xD0\xCE\xC4"
       "abc",
       "zhongwenabc", "zhong wen abc"},
      {gbk, "\x81\x40", "kao yu", "kao yu "},  // a text of several readings stays whole
      {gbk, "a\xD6\xD0", "azhong", "a zhong "},
      {gbk, "\xAA\xA1\xD6\xD0", "\xAA\xA1zhong", "\xAA\xA1 zhong "},  // no reading: both bytes kept
      {gbk, "\xD6\x7F", "\xD6\x7F", "\xD6\x7F"},                      // no trail byte
      {gbk, "\xD6\x30\xD6\xD0", "\xD6\x30zhong", "\xD6\x30 zhong "},
      {gbk, "\xD6", "\xD6", "\xD6"},
      {&zp_charset_gbk_bin, "\xD6\xD0", "zhong", "zhong "},
      {&zp_charset_gb2312_chinese_ci, "\xD6\xD0", "zhong", "zhong "},
      {&zp_charset_gb18030_chinese_ci, "\xD6\xD0\x81\x30\x81\x30", "zhong\x81\x30\x81\x30",
       "zhong \x81\x30\x81\x30"},
      {big5, "\xA4\xA4", "zhong", "zhong "},
      {big5, "\xA4\x7E", "cai", "cai "},  // column 62 of row A4
      {big5,
       "\xA4\x40\xA4\xA4"
       "x",
       "yizhongx", "yi zhong x"},
      {big5, "\xA4\x80", "\xA4\x80", "\xA4\x80"},
      {big5, "x\xA4", "x\xA4", "x\xA4"},
  };
  for (const PyCase &c : cases) check_pinyin(c);
}

TEST(CharPinyin, SetsWithoutATableReturnTheText) {
  // The text holds '中' in GBK and again in UTF-8, so a set wrongly given either table would change
  // it.
  const std::string t =
      "\xD6\xD0\xE4\xB8\xAD"
      "ab";
  for (const CharSet *cs : {&zp_charset_latin1, &zp_charset_gb18030_2022_chinese_ci,
                            &zp_charset_gb13000_chinese_ci, &zp_charset_bin})
    check_pinyin({cs, t, t, t});
}

// The result grows while it is written: PINYIN1 of GBK 81 40 writes seven
// bytes for two, of '中' six for two.
TEST(CharPinyin, LongResultsGrow) {
  std::string gb, want_gb, utf, want_utf;
  for (int i = 0; i < 3000; ++i) {
    // The 3000 rounds alternate, so 6000 GBK bytes become 1500 * 6 + 1500 * 7 = 19500, while the
    // 9000 UTF-8 bytes become 18000.
    gb += i % 2 ? "\x81\x40" : "\xD6\xD0";
    want_gb += i % 2 ? "kao yu " : "zhong ";
    utf += "\xE4\xB8\xAD";
    want_utf += "zhong ";
  }
  {
    CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
    EXPECT_EQ(run1(str_to_py1, gb), want_gb);
  }
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  EXPECT_EQ(run1(str_to_py1, utf), want_utf);
  // A buffer of one byte with nothing written makes the very first reading outgrow it, which the
  // calls through the handlers cannot force.
  PyOut o{static_cast<char *>(mc_alloc(curr_mem(), 1)), 0, 1};
  EXPECT_EQ(utf8_charset_pinyin_interval(utf.data(), utf.data() + utf.size(), 3, &o),
            want_utf.size());
  // Text and buffer are taken from o again after the call, because growing may have moved the
  // block; the pointer first allocated must not be used or freed.
  EXPECT_EQ(std::string(o.p, o.len), want_utf);
  mc_free(o.p);
}

}  // namespace
