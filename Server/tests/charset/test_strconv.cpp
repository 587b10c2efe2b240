// Conversion between character sets, the length helpers and the time-zone
// texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace {

const CharSet *utf8 = &zp_charset_utf8_general_ci;
const CharSet *latin1 = &zp_charset_latin1;
const CharSet *gbk_ci = &zp_charset_gbk_chinese_ci;
const CharSet *gbk_bin = &zp_charset_gbk_bin;

std::string conv(const CharSet *from, const CharSet *to, const std::string &s) {
  int len = -1;
  char *r = strconv(curr_mem(), from, to, s.data(), int(s.size()), &len);
  EXPECT_EQ(r[len], 0);
  EXPECT_EQ(r[len + 1], 0);
  std::string out(r, size_t(len));
  mc_free(r);
  return out;
}

TEST(Strconv, ConvertsAndDropsWhatTheTargetCannotHold) {
  struct {
    const CharSet *from, *to;
    std::string in, out;
  } cases[] = {
      {utf8, latin1, "a\xE4\xB8\xAD" "b", "ab"},  // U+4E2D has no Latin-1 byte
      {utf8, gbk_ci, "\xE5\x95\x8A" "x", "\xB0\xA1x"},
      {gbk_ci, utf8, "\xB0\xA1x", "\xE5\x95\x8Ax"},
      {gbk_ci, gbk_bin, "a\xB0\xA1" "b", "a\xB0\xA1" "b"},
      {gbk_ci, gbk_bin, "a\x80" "b", "ab"},  // an undecodable byte is skipped
      {gbk_ci, utf8, "a\xB0", "a"},          // a cut character is skipped
      {&zp_charset_gb18030_chinese_ci, utf8, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
      {utf8, &zp_charset_gb18030_chinese_ci, "\xF0\x90\x80\x80", "\x90\x30\x81\x30"},
      {&zp_charset_big5_chinese_ci, &zp_charset_gb2312_chinese_ci, "\xA4\x40", "\xD2\xBB"},
      {latin1, utf8, "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.from->collation_name) + " -> " + c.to->collation_name);
    EXPECT_EQ(conv(c.from, c.to, c.in), c.out);
  }
}

// The loop as the handler slots alone give it: decode, encode, skip a byte
// that does not decode, drop a character without an encoding.
std::string slot_conv(const CharSet *from, const CharSet *to, const std::string &in) {
  std::string out(in.size() * 4 + 8, '\0');
  const uchar *s = (const uchar *)in.data(), *se = s + in.size();
  uchar *o = (uchar *)out.data(), *oe = o + out.size();
  while (s < se) {
    uint64_t wc = 0;
    int n = from->charset_ops->mb_wc(from, &wc, s, se);
    if (n <= 0) {
      s++;
      continue;
    }
    int w = to->charset_ops->wc_mb(to, wc, o, oe);
    if (w < 0) break;
    o += w;
    s += n;
  }
  out.resize(size_t(o - (uchar *)out.data()));
  return out;
}

TEST(Strconv, EveryPathAgreesWithTheHandlerSlots) {
  // Every GBK double-byte code, then random bytes, then UTF-8 edge forms.
  std::string soup;
  for (unsigned c = 0x8140; c <= 0xFEFE; c++) {
    soup += char(c >> 8);
    soup += char(c & 0xFF);
  }
  uint32_t x = 12345;
  for (int i = 0; i < 65536; i++) {
    x = x * 1103515245 + 12345;
    soup += char(x >> 16);
  }
  soup += "\xC0\x80|\xE0\x80\x80|\xE0\xA0\x80|\xED\xA0\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|"
          "\xC2\xA9\xC2|\xE4\xB8\xAD\xE4\xB8";
  const CharSet *sets[] = {utf8, gbk_ci, latin1, &zp_charset_bin, &zp_charset_gb18030_chinese_ci,
                           &zp_charset_big5_chinese_ci, &zp_charset_utf8_bin};
  for (const CharSet *from : sets)
    for (const CharSet *to : sets) {
      if (from == to) continue;
      SCOPED_TRACE(std::string(from->collation_name) + " -> " + to->collation_name);
      std::string expect = slot_conv(from, to, soup);
      std::string got = conv(from, to, soup);
      ASSERT_EQ(got.size(), expect.size());
      EXPECT_TRUE(got == expect);
      // What the target gives, a second conversion must keep.
      EXPECT_TRUE(conv(to, from, got) == slot_conv(to, from, got));
    }
}

TEST(Strconv, GB13000TargetsGetRoomForFourByteCodes) {
  // Every Latin-1 byte above 0x7F becomes a four-byte code although the
  // GB13000 records declare two bytes a character.
  std::string in(1000, '\xA2');
  std::string out = conv(latin1, &zp_charset_gb13000_chinese_ci, in);
  ASSERT_EQ(out.size(), 4000u);
  EXPECT_EQ(out.substr(0, 4), "\x81\x30\x84\x34");
  EXPECT_GE(strconv_bound(latin1, &zp_charset_gb13000_bin, 1000), 4000u + 2);
  // The value form too.
  ZPVar v{};
  strconv(latin1, &zp_charset_gb13000_bin, in.data(), int(in.size()), &v);
  EXPECT_EQ(v.len, 4000u);
  var_free(&v);
}

TEST(Strconv, SameRecordForms) {
  const char *src = "hello";
  char buf[64];
  memset(buf, 'Z', sizeof buf);
  int len = 0;
  // Buffer form with a buffer: the source itself, nothing copied.
  char *r = strconv(gbk_ci, gbk_ci, src, 5, buf, sizeof buf, &len);
  EXPECT_EQ(r, src);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(buf[0], 'Z');
  // Without a buffer size: a new block with two zero bytes.
  r = strconv(gbk_ci, gbk_ci, src, 5, nullptr, 0, &len);
  EXPECT_NE(r, src);
  EXPECT_EQ(std::string(r, 7), std::string("hello\0\0", 7));
  mc_free(r);
  // Block form; a length of 0 measures the text.
  r = strconv(curr_mem(), gbk_ci, gbk_ci, src, 0, &len);
  EXPECT_EQ(len, 5);
  EXPECT_STREQ(r, "hello");
  mc_free(r);
}

TEST(Strconv, BufferFormUsesTheBufferOnlyWhenLargeEnough) {
  const char *src = "abcd";  // bound from UTF-8 to GBK: 2 * 4 + 4 = 12
  char buf[12];
  int len = 0;
  char *r = strconv(utf8, gbk_ci, src, 4, buf, 12, &len);
  EXPECT_EQ(r, buf);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(r, "abcd");
  r = strconv(utf8, gbk_ci, src, 4, buf, 11, &len);
  EXPECT_NE(r, buf);
  EXPECT_STREQ(r, "abcd");
  mc_free(r);
  r = strcov4c(utf8, gbk_ci, src, -1, nullptr, 100, &len);
  EXPECT_STREQ(r, "abcd");
  mc_free(r);
}

TEST(Strconv, ValueForms) {
  ZPVar v{};
  // Same record: 8 bytes inline, 9 in an owned buffer of capacity 10.
  strconv(gbk_ci, gbk_ci, "12345678", 8, &v);
  EXPECT_EQ(v.len, 8u);
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  EXPECT_TRUE(v.flags & VAR_NOTNULL);
  EXPECT_EQ(std::string(var_data(&v), v.len), "12345678");
  strconv(gbk_ci, gbk_ci, "123456789", 9, &v);
  EXPECT_TRUE(v.flags & VAR_BYPTR);
  EXPECT_EQ(v.cap, 10u);
  EXPECT_STREQ(var_data(&v), "123456789");
  // Different records: inline only while the bound is at most 8.
  strconv(utf8, latin1, "a\xC3\xA9", 3, &v);  // bound 3 + 4
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  EXPECT_EQ(std::string(var_data(&v), v.len), "a\xE9");
  strconv(utf8, latin1, "abcd", 4, &v);  // bound 8
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  EXPECT_EQ(std::string(var_data(&v), v.len), "abcd");
  strconv(utf8, latin1, "abcde", 5, &v);  // bound 9
  EXPECT_TRUE(v.flags & VAR_BYPTR);
  EXPECT_EQ(std::string(var_data(&v), v.len), "abcde");
  // A source inside the cell's own buffer.
  strconv(latin1, utf8, var_data(&v), int(v.len), &v);
  EXPECT_EQ(std::string(var_data(&v), v.len), "abcde");
  var_free(&v);
}

// A whole text decodes, or it does not: a bad byte or a character cut at
// the end anywhere (also past a long ASCII run, which is skipped eight bytes
// at a time) fails it. Single-byte sets take every byte.
TEST(Strconv, WellFormedTexts) {
  const CharSet *gb18030 = &zp_charset_gb18030_chinese_ci;
  const std::string run(21, 'x');
  struct {
    const CharSet *cs;
    std::string text;
    bool ok;
  } cases[] = {
      {utf8, "", true},
      {utf8, run, true},
      {utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", true},
      {utf8, std::string("\0a", 2), true},
      {utf8, "\xFF\xFE\x80" "abc", false},
      {utf8, run + "\x80", false},             // a lone continuation byte
      {utf8, run + "\xE4\xB8", false},         // cut at the end
      {utf8, run + "\xE4\xB8" + run, false},   // cut before ASCII
      {utf8, "\xE0\x80\x80", false},          // overlong
      {utf8, "\xD6\xD0", false},               // GBK bytes
      {gbk_ci, "a\xD6\xD0\xCE\xC4", true},
      {gbk_ci, "\xB0\x41", true},              // a second byte below 0x80
      {gbk_ci, "\xE4\xB8\xAD", false},        // UTF-8 bytes: AD starts a cut character
      {gbk_ci, "a\x80", false},
      {gb18030, "\x81\x30\x81\x30", true},
      {gb18030, "\x81\x30\x81", false},
      {latin1, "\xFF\xFE\x80", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(str_well_formed(c.cs, c.text.data(), c.text.size()), c.ok)
        << c.cs->collation_name << " " << testing::PrintToString(c.text);
}

// The first character the target cannot hold, as a code point; none (-1)
// when every character has an encoding, for one record or two of one
// encoding, and over bytes that do not decode. The check raises 1449 with
// the character and the target's name.
TEST(Strconv, FirstUnmappedCharacter) {
  const CharSet *utf8_bin = &zp_charset_utf8_bin;
  const CharSet *gb18030 = &zp_charset_gb18030_chinese_ci;
  const std::string run(21, 'x');
  struct {
    const CharSet *from, *to;
    std::string text;
    int64_t wc;
  } cases[] = {
      {utf8, gbk_ci, "", -1},
      {utf8, gbk_ci, run + "\xE4\xB8\xAD" + run, -1},                  // U+4E2D is D6D0
      {utf8, gbk_ci, "a\xE4\xB8\xAD\xF0\x9F\x98\x80" "b", 0x1F600},  // an emoji
      {utf8, gbk_ci, run + "\xE0\xB8\x81", 0x0E01},                    // Thai, no GBK code
      {utf8, latin1, "\xC3\xA9\xE4\xB8\xAD", 0x4E2D},                 // U+00E9 is E9
      {utf8, gbk_ci, "\x80\xE4\xB8\xAD", -1},                          // a bad byte is passed over
      {utf8, utf8_bin, "\xF0\x9F\x98\x80", -1},                        // one encoding
      {gbk_ci, gbk_ci, "\xB0\xA1", -1},
      {gbk_ci, utf8, "\xB0\xA1\xD6\xD0", -1},
      {gb18030, gbk_ci, "\x81\x30\x81\x30", 0x80},                     // U+0080, no GBK code
  };
  for (const auto &c : cases)
    EXPECT_EQ(str_first_unmapped(c.from, c.to, c.text.data(), c.text.size()), c.wc)
        << c.from->collation_name << " to " << c.to->collation_name << " " << testing::PrintToString(c.text);
  const std::string emoji = "a\xF0\x9F\x98\x80";
  EXPECT_EQ(zp_test::raised([&] { str_check_mapped(utf8, gbk_ci, emoji.data(), emoji.size()); }), ERR_CHAR_UNMAPPED);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("U+1F600"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_NE(std::string(curr_thd()->err_msg).find("gbk"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(zp_test::raised([&] { str_check_mapped(utf8, gbk_ci, "ab", 2); }), 0);
}

TEST(Strconv, LengthHelpers) {
  const char *t = "\xB0\xA1\xB0";
  EXPECT_EQ(strwlen(gbk_ci, t, 3), 2);
  EXPECT_EQ(strwlen(latin1, t, 3), 3);
  const char *s = "a\xB0\xA1" "bc";
  EXPECT_EQ(strnlen(gbk_ci, s, 5, 2), 3);
  EXPECT_EQ(strnlen(gbk_ci, s, 5, 9), 5);  // fewer characters than asked
  EXPECT_EQ(strnlen(latin1, s, 5, 2), 2);
  EXPECT_EQ(strnlen(latin1, s, 5, 9), 5);

  char d[10] = "---------";
  smemcpy(d, "abcdefghi", 9);
  EXPECT_STREQ(d, "---------");
  smemcpy(d, "abcdefghi", 0);
  EXPECT_STREQ(d, "---------");
  smemcpy(d, "abcdefghi", 8);
  EXPECT_STREQ(d, "abcdefgh-");
  // Copying downwards makes an overlapping move to a higher address safe.
  char o[10] = "123456789";
  smemcpy(o + 1, o, 4);
  EXPECT_STREQ(o, "112346789");
}

TEST(Strconv, TimeZoneTexts) {
  struct {
    const char *text;
    int ok, seconds;
  } cases[] = {
      {"gmt+08:00", 1, 28800},   {"GMT -05:30 ", 1, -19800}, {"GMT-12:59", 1, -46740},
      {"GMT+14:59", 1, 53940},   {"GMT+13:99", 1, 52740},    {"GmT   +00:00   ", 1, 0},
      {"GMT-13:00", 0, 0},       {"GMT+14:60", 0, 0},        {"GMT+8:00", 0, 0},
      {"UTC+08:00", 0, 0},       {"GMT", 0, 0},              {"GMT+08:00x", 0, 0},
      {"GMT\t+08:00", 0, 0},     {"GMT+08-00", 0, 0},        {" GMT+08:00", 0, 0},
      {"", 0, 0},                {nullptr, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(check_timez(c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(timez2sec(c.text), c.seconds);
    } else {
      EXPECT_THROW(timez2sec(c.text), ZPEx1);
    }
  }
  try {
    timez2sec("GMT+14:60");
    ADD_FAILURE() << "no error";
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.number, ERR_TIME_ERR);
    EXPECT_EQ(e.level, ZP_ERROR);
  }
}

}  // namespace
