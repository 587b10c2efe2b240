// Chinese multi-byte character sets: decoding, encoding, character
// boundaries and the Chinese collations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "charset/cs_chinese.h"

#include "charset_test_util.h"

namespace {

using Bytes = std::vector<uchar>;

// Passing the vector's exact end lets truncated input show up as a "too small" code. The result is
// the number of bytes consumed when positive, otherwise a CS_ code.
int decode(const CharSet *cs, const Bytes &b, uint64_t *wc) {
  return cs->charset_ops->mb_wc(cs, wc, b.data(), b.data() + b.size());
}

// The encoder sees exactly room bytes, so a small room provokes the "too small" codes. Afterwards
// out is cut to the bytes written, or emptied when n is zero or negative, so a failed call leaves
// no stale bytes. The default of 8 exceeds the longest code tested here, four bytes.
int encode(const CharSet *cs, uint64_t wc, Bytes *out, size_t room = 8) {
  out->assign(room, 0);
  int n = cs->charset_ops->wc_mb(cs, wc, out->data(), out->data() + room);
  out->resize(n > 0 ? size_t(n) : 0);
  return n;
}

// Each row is checked in both directions, so code must be the very form the encoder picks for cp,
// not merely one that decodes to it.
struct MapCase {
  const CharSet *cs;
  Bytes code;
  uint64_t cp;
};

TEST(ChineseMapping, KnownCharactersDecodeAndEncodeBack) {
  // Four-byte GB18030 codes from 0x90 0x30 0x81 0x30 upward run linearly from U+10000. For 0xE3
  // 0x32 0x9A 0x35 the offset is 83*12600 + 2*1260 + 25*10 + 5 = 1048575, which gives U+10FFFF.
  // The pair 0xA6 0xD9 appears under both editions because they decode it differently.
  const MapCase cases[] = {
      {&zp_charset_gbk_chinese_ci, {0xB0, 0xA1}, 0x554A},
      {&zp_charset_gbk_chinese_ci, {0x81, 0x40}, 0x4E02},
      {&zp_charset_gbk_chinese_ci, {0xA1, 0xA1}, 0x3000},
      {&zp_charset_gb2312_chinese_ci, {0xB0, 0xA1}, 0x554A},
      {&zp_charset_big5_chinese_ci, {0xA1, 0x40}, 0x3000},
      {&zp_charset_big5_chinese_ci, {0xA4, 0x40}, 0x4E00},
      {&zp_charset_big5_chinese_ci, {0xC9, 0x40}, 0x4E42},
      {&zp_charset_gb18030_chinese_ci, {0xA2, 0xE3}, 0x20AC},
      {&zp_charset_gb18030_chinese_ci, {0x81, 0x30, 0x81, 0x30}, 0x0080},
      {&zp_charset_gb18030_chinese_ci, {0x84, 0x31, 0xA4, 0x39}, 0xFFFF},
      {&zp_charset_gb18030_chinese_ci, {0x90, 0x30, 0x81, 0x30}, 0x10000},
      {&zp_charset_gb18030_chinese_ci, {0xE3, 0x32, 0x9A, 0x35}, 0x10FFFF},
      {&zp_charset_gb18030_chinese_ci, {0xA6, 0xD9}, 0xE78D},
      {&zp_charset_gb18030_2022_chinese_ci, {0xA6, 0xD9}, 0xFE10},
      {&zp_charset_gb18030_2022_chinese_ci, {0xFE, 0x59}, 0x9FB4},
      {&zp_charset_gb13000_chinese_ci, {0x81, 0x30, 0x81, 0x30}, 0x0080},
      {&zp_charset_gbk_bin, {'A'}, 'A'},
  };
  for (const MapCase &c : cases) {
    // std::to_string prints the code point in decimal, so a failure on U+554A is traced as "cp
    // 21834".
    SCOPED_TRACE(std::string(c.cs->collation_name) + " cp " + std::to_string(c.cp));
    uint64_t wc = 0;
    EXPECT_EQ(decode(c.cs, c.code, &wc), int(c.code.size()));
    EXPECT_EQ(wc, c.cp);
    Bytes out;
    EXPECT_EQ(encode(c.cs, c.cp, &out), int(c.code.size()));
    EXPECT_EQ(out, c.code);
  }
}

struct DecodeErr {
  const CharSet *cs;
  Bytes code;
  int result;
};

TEST(ChineseMapping, InvalidAndTruncatedInputs) {
  // A GB18030 four-byte code reports CS_TOOSMALL2 both when its fourth byte is absent and when its
  // third byte is 0x20. The code 0x84 0x31 0xA5 0x30 directly follows 0x84 0x31 0xA4 0x39, the one
  // for U+FFFF, and so marks the end of the assigned run.
  const DecodeErr cases[] = {
      {&zp_charset_gbk_chinese_ci, {}, CS_TOOSMALL},
      {&zp_charset_gbk_chinese_ci, {0xB0}, CS_TOOSMALL2},
      {&zp_charset_gbk_chinese_ci, {0xA2, 0xE3}, CS_ILSEQ2},  // unassigned in GBK
      {&zp_charset_gbk_chinese_ci, {0xFE, 0x50}, CS_ILSEQ2},  // beyond the table
      {&zp_charset_gb2312_chinese_ci, {0xA1}, CS_TOOSMALL2},
      {&zp_charset_gb2312_chinese_ci, {0xAA, 0xA1}, CS_ILSEQ2},
      {&zp_charset_big5_chinese_ci, {0xC8, 0x40}, CS_ILSEQ2},  // between the two ranges
      {&zp_charset_gb18030_chinese_ci, {0x81, 0x20}, CS_ILSEQ2},
      {&zp_charset_gb18030_chinese_ci, {0x80, 0x40}, CS_ILSEQ2},
      {&zp_charset_gb18030_chinese_ci, {0xFF, 0x40}, CS_ILSEQ2},
      {&zp_charset_gb18030_chinese_ci, {0x81, 0x30, 0x81}, CS_TOOSMALL2},
      {&zp_charset_gb18030_chinese_ci, {0x81, 0x30, 0x20, 0x30}, CS_TOOSMALL2},
      {&zp_charset_gb18030_chinese_ci, {0x84, 0x31, 0xA5, 0x30}, CS_ILSEQ2},  // unassigned
      {&zp_charset_gb18030_chinese_ci, {0x8F, 0x39, 0xFE, 0x39}, CS_ILSEQ2},  // beyond the table
  };
  for (const DecodeErr &c : cases) {
    SCOPED_TRACE(std::string(c.cs->collation_name) + " len " + std::to_string(c.code.size()));
    uint64_t wc = 0;
    // Only the result code is compared. What a failed decode leaves in wc is not part of the
    // tested contract.
    EXPECT_EQ(decode(c.cs, c.code, &wc), c.result);
  }
}

TEST(ChineseMapping, EncodingRoomAndMissingCharacters) {
  Bytes out;
  // With room 0 the start and end pointers are equal, so the encoder must report the lack of space
  // before it writes anything.
  EXPECT_EQ(encode(&zp_charset_gbk_chinese_ci, 0x554A, &out, 0), CS_TOOSMALL);
  EXPECT_EQ(encode(&zp_charset_gbk_chinese_ci, 0x554A, &out, 1), CS_TOOSMALL2);
  EXPECT_EQ(encode(&zp_charset_gb2312_chinese_ci, 0x554A, &out, 1), CS_TOOSMALL2);
  // BIG5 answers CS_TOOSMALL where GBK and GB2312 answer CS_TOOSMALL2 for the same one-byte room,
  // so the code does not tell a caller how many bytes are needed. GB18030 likewise says
  // CS_TOOSMALL2 for four-byte characters.
  EXPECT_EQ(encode(&zp_charset_big5_chinese_ci, 0x4E00, &out, 1), CS_TOOSMALL);
  EXPECT_EQ(encode(&zp_charset_gb18030_chinese_ci, 0x80, &out, 2), CS_TOOSMALL2);
  EXPECT_EQ(encode(&zp_charset_gb18030_chinese_ci, 0x10000, &out, 3), CS_TOOSMALL2);
  // No encoding: outside every range, or an empty table entry.
  EXPECT_EQ(encode(&zp_charset_gbk_chinese_ci, 0x20AC, &out), 0);
  // U+4E02 does have a GBK code, 0x81 0x40, which makes it a good probe for the smaller GB2312
  // set. Zero means "no such character" and stays distinct from the lack-of-room codes.
  EXPECT_EQ(encode(&zp_charset_gb2312_chinese_ci, 0x4E02, &out), 0);
  EXPECT_EQ(encode(&zp_charset_big5_chinese_ci, 0x10000, &out), 0);
  EXPECT_EQ(encode(&zp_charset_gb18030_chinese_ci, 0xD800, &out), 0);
  // The supplementary range ends where lead byte 0xFE ends.
  EXPECT_EQ(encode(&zp_charset_gb18030_chinese_ci, 0x7FFFFFFF, &out), 0);
  // U+32A3 is encoded without a table.
  EXPECT_EQ(encode(&zp_charset_big5_chinese_ci, 0x32A3, &out), 2);
  // The extra parentheses are needed: the preprocessor does not group by braces and would split
  // the macro arguments at the comma.
  EXPECT_EQ(out, (Bytes{0xA1, 0xC0}));
}

TEST(ChineseMapping, GB2312UsesOnlyTheLowSevenBits) {
  uint64_t wc = 0;
  // 0x21 is 0xA1 with the top bit cleared, so 0xB0 0x21 reaches the same table entry as 0xB0 0xA1.
  EXPECT_EQ(decode(&zp_charset_gb2312_chinese_ci, {0xB0, 0x21}, &wc), 2);
  EXPECT_EQ(wc, 0x554Au);
}

TEST(ChineseMapping, EditionsDifferInThirtyEightEntriesEachWay) {
  // Each comparison adds 0 or 1. If an entry shared by both editions is changed in one table only,
  // the count moves to 39 and the test fails.
  int dec = 0, enc = 0;
  for (size_t i = 0; i < 65536; i++) {
    dec += tab_gb18030_uni[i] != tab_gb18030_2022_uni[i];
    enc += tab_uni_gb18030[i] != tab_uni_gb18030_2022[i];
  }
  EXPECT_EQ(dec, 38);
  EXPECT_EQ(enc, 38);
}

TEST(ChineseByteTables, ClassesCaseAndWeights) {
  struct {
    const CharSet *cs;
    unsigned lead_lo, lead_hi;
  } sets[] = {{&zp_charset_gbk_chinese_ci, 0x81, 0xFE},
              {&zp_charset_gb2312_chinese_ci, 0xA1, 0xF7},
              {&zp_charset_big5_chinese_ci, 0xA1, 0xF9},
              {&zp_charset_gb18030_chinese_ci, 0x81, 0xFE},
              {&zp_charset_gb18030_2022_chinese_ci, 0x81, 0xFE}};
  for (auto &t : sets) {
    SCOPED_TRACE(t.cs->collation_name);
    // The class table is indexed by byte value plus one, which leaves entry 0 for an end-of-file
    // value of -1. Dropping the + 1 would read the class of the preceding byte.
    const uchar *ct = t.cs->ctype;
    EXPECT_EQ(ct[0], 0);
    EXPECT_EQ(ct[' ' + 1], 0x48);
    EXPECT_EQ(ct['\t' + 1], 0x28);
    EXPECT_EQ(ct['A' + 1], 0x81);
    EXPECT_EQ(ct['a' + 1], 0x82);
    EXPECT_EQ(ct['z' + 1], 0x02);
    EXPECT_EQ(ct['0' + 1], 0x84);
    EXPECT_EQ(ct['!' + 1], 0x10);
    EXPECT_EQ(ct[0x7F + 1], 0x20);
    // Lead bytes carry 0x03, the bits seen on 'A' (0x01) and 'z' (0x02) together. The limits
    // differ by set: 0xA0 has class 0 in BIG5, while 0xA1 has 0x03.
    for (unsigned b = 0x80; b <= 0xFF; b++)
      EXPECT_EQ(ct[b + 1], (b >= t.lead_lo && b <= t.lead_hi) ? 0x03 : 0) << b;
    // Only ASCII letters change: 'A' (65) maps to 97 and back. Every byte from 0x80 up maps to
    // itself in both tables.
    for (unsigned b = 0; b < 256; b++) {
      bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
      EXPECT_EQ(t.cs->to_lower[b], upper ? b + 32 : b);
      EXPECT_EQ(t.cs->to_upper[b], lower ? b - 32 : b);
    }
    const uchar *so = t.cs->sort_order;
    EXPECT_EQ(so['a'], 'A');
    // The weights of 0x5B, 0x5C and 0x5D rotate among themselves, so the three stay distinct but
    // 0x5D sorts first.
    EXPECT_EQ(so[0x5B], 0x5C);
    EXPECT_EQ(so[0x5C], 0x5D);
    EXPECT_EQ(so[0x5D], 0x5B);
    // '~' shares the weight of 'Y', which is why the GBK sort key of "a~" begins with "AY".
    EXPECT_EQ(so[0x7E], 0x59);
    EXPECT_EQ(so[0x60], t.cs == &zp_charset_big5_chinese_ci ? 0x45 : 0x60);
    EXPECT_EQ(so[0x80], 0x80);
    EXPECT_EQ(so[0xFF], 0xFF);
  }
}

// ---- character boundaries --------------------------------------------------------
struct LenCase {
  const CharSet *cs;
  std::string text;
  unsigned ismb;     // ismbchar at the start
  size_t wfl;        // well_formed_len without a character limit
  int error;
};

TEST(ChineseChars, IsmbcharAndWellFormedLength) {
  // An ismb of 0 covers single bytes as well as invalid or cut sequences; only wfl and error tell
  // them apart. In the BIG5 row the first character is good and 0x7F is no valid trail byte, so
  // the walk stops after two bytes with the error set.
  const LenCase cases[] = {
      {&zp_charset_gbk_chinese_ci, "\xB0\xA1" "a", 2, 3, 0},
      {&zp_charset_gbk_chinese_ci, "a\xB0", 0, 1, 1},
      {&zp_charset_gbk_chinese_ci, "\x80" "a", 0, 0, 1},
      {&zp_charset_gb2312_chinese_ci, "\xB0\xA1", 2, 2, 0},
      {&zp_charset_gb2312_chinese_ci, "\xB0\x40", 0, 0, 1},
      {&zp_charset_big5_chinese_ci, "\xA4\x40\xA4\x7F", 2, 2, 1},
      {&zp_charset_gb18030_chinese_ci, "\x81\x40", 2, 2, 0},
      {&zp_charset_gb18030_chinese_ci, "\x81\x30\x81\x30" "b", 4, 5, 0},
      // The third and fourth bytes are left to decoding.
      {&zp_charset_gb18030_chinese_ci, "\x81\x30\x20\x20", 0, 4, 0},
      {&zp_charset_gb18030_chinese_ci, "\x81\x30\x81", 0, 0, 1},
      {&zp_charset_gb18030_2022_chinese_ci, "\x81\x20", 0, 0, 1},
  };
  for (const LenCase &c : cases) {
    SCOPED_TRACE(std::string(c.cs->collation_name) + " " + std::to_string(c.text.size()));
    const char *b = c.text.data(), *e = b + c.text.size();
    EXPECT_EQ(c.cs->charset_ops->ismbchar(c.cs, b, e), c.ismb);
    // Starting from -1 proves that the function stores a value on success too, since a correct run
    // must leave 0.
    int err = -1;
    EXPECT_EQ(c.cs->charset_ops->well_formed_len(c.cs, b, e, 1000, &err), c.wfl);
    EXPECT_EQ(err, c.error);
  }
  int err = -1;
  // Two characters of two bytes each give 4. Stopping at the character limit is not an error, even
  // though text remains.
  const char *t = "\xB0\xA1\xB0\xA2xyz";
  EXPECT_EQ(zp_charset_gbk_bin.charset_ops->well_formed_len(&zp_charset_gbk_bin, t, t + 7, 2, &err),
            4u);
  EXPECT_EQ(err, 0);
}

// ---- collations ----------------------------------------------------------------------

std::string xfrm(const CharSet *cs, const std::string &s, size_t len) {
  // The 0x01 filler exposes any key byte left unwritten. The check on r also demands that every
  // key fill its whole buffer, padding included.
  std::string out(len, '\x01');
  size_t r = cs->collation_ops->strnxfrm(cs, reinterpret_cast<uchar *>(out.data()), len,
                                         reinterpret_cast<const uchar *>(s.data()), s.size());
  EXPECT_EQ(r, len);
  return out;
}

TEST(ChineseCollation, GbkOrderIsAPermutation) {
  std::vector<bool> seen(23940, false);
  for (size_t i = 0; i < 23940; i++) {
    // The range check has to stop the test before the value is used as an index, because vector's
    // operator[] does no bounds checking. 23940 values in range without a repeat mean that each
    // rank occurs exactly once.
    ASSERT_LT(gbk_order[i], 23940);
    ASSERT_FALSE(seen[gbk_order[i]]);
    seen[gbk_order[i]] = true;
  }
}

TEST(ChineseCollation, GbkRanksAgainstCodeOrder) {
  const CharSet *ci = &zp_charset_gbk_chinese_ci;
  // The ranks reverse the code order here: 0xB0 0xA2 gets 0x8453 and 0xB0 0xA1 gets 0x8454. The
  // binary collation below keeps the code order.
  EXPECT_EQ(xfrm(ci, "\xB0\xA2", 2), "\x84\x53");
  EXPECT_EQ(xfrm(ci, "\xB0\xA1", 2), "\x84\x54");
  EXPECT_LT(coll(ci, "\xB0\xA2", "\xB0\xA1"), 0);
  EXPECT_LT(collsp(ci, "x\xB0\xA2", "x\xB0\xA1"), 0);
  EXPECT_GT(coll(&zp_charset_gbk_bin, "\xB0\xA2", "\xB0\xA1"), 0);
  // Letters weigh without case; the sort key pads with blanks.
  EXPECT_EQ(coll(ci, "abc", "ABC"), 0);
  EXPECT_EQ(xfrm(ci, "a~", 5), "AY   ");
}

TEST(ChineseCollation, Big5GroupKeysAndCodeComparison) {
  const CharSet *ci = &zp_charset_big5_chinese_ci;
  EXPECT_EQ(xfrm(ci, "\xA4\x42", 2), "\xA4\x42");
  // 0xC940 gets the same key as 0xA442, yet the direct comparison below keeps them apart. Equal
  // BIG5 sort keys therefore do not imply equal text.
  EXPECT_EQ(xfrm(ci, "\xC9\x40", 2), "\xA4\x42");
  EXPECT_LT(coll(ci, "\xA4\x42", "\xC9\x40"), 0);
  EXPECT_NE(coll(ci, "\xA4\x42", "\xC9\x40"), 0);
  struct {
    // Several rows sit on either side of a group's edge: 0xF9DC still has the key 0xB9AC, while
    // 0xF9DD and 0xC6A2 get 0xA140.
    uint16_t code, key;
  } keys[] = {{0xA440, 0xA440}, {0xA441, 0xA440}, {0xA260, 0xA8C3}, {0xC6A1, 0xB6C3},
              {0xF9D2, 0xF9C6}, {0xF9D3, 0xF9D3}, {0xF9DC, 0xB9AC}, {0xA140, 0xA140},
              {0xC6A2, 0xA140}, {0xF9DD, 0xA140}, {0xC67E, 0xC67E}, {0xF8ED, 0xC5F1}};
  for (auto k : keys) EXPECT_EQ(big5_group_key(k.code), k.key) << std::hex << k.code;
  // 0x60 weighs as 0x45 in BIG5 only.
  EXPECT_EQ(xfrm(ci, "`", 1), "E");
  EXPECT_EQ(xfrm(&zp_charset_gbk_chinese_ci, "`", 1), "`");
}

TEST(ChineseCollation, Gb18030ComparesByBytes) {
  for (const CharSet *ci : {&zp_charset_gb18030_chinese_ci, &zp_charset_gb18030_2022_chinese_ci,
                            &zp_charset_gb13000_chinese_ci}) {
    SCOPED_TRACE(ci->collation_name);
    // A two-byte character is greater than any four-byte one.
    EXPECT_GT(coll(ci, "\x81\x40", "\xFE\x39\xFE\x39"), 0);
    // Byte by byte 0xFE would beat 0x81, so this holds only because character length is compared
    // before the bytes.
    EXPECT_LT(coll(ci, "\xFE\x39\xFE\x39", "\x81\x40"), 0);
    EXPECT_LT(coll(ci, "\x81\x30\x81\x30", "\x81\x30\x81\x31"), 0);
    // A multi-byte character is greater than a single byte.
    EXPECT_EQ(coll(ci, "\x81\x40", "zz"), 1);
    EXPECT_EQ(coll(ci, "zz", "\x81\x40"), -1);
    // Letters weigh alike and the walk goes on past them.
    EXPECT_EQ(coll(ci, "aX\x81\x40", "AX\x81\x40"), 0);
    EXPECT_LT(coll(ci, "aX", "AY"), 0);
    // A character cut by the end of the text is not read past it.
    EXPECT_NE(coll(ci, std::string("a\x81\x30", 3), std::string("a\x81\x30\x81\x30", 5)), 0);
    // Multi-byte characters enter the key unchanged and only the letter is folded: 1 + 2 + 4
    // bytes, then two blanks to reach 9.
    EXPECT_EQ(xfrm(ci, "a\x81\x40\x81\x30\x81\x30", 9), "A\x81\x40\x81\x30\x81\x30  ");
    std::string cut = xfrm(ci, std::string("\x81\x30\x81", 3), 4);
    EXPECT_EQ(cut, std::string("\x81\x30\x81 ", 4));
  }
}

TEST(ChineseCollation, PrefixAndTrailingBlankRules) {
  for (const CharSet *ci :
       {&zp_charset_gbk_chinese_ci, &zp_charset_big5_chinese_ci, &zp_charset_gb18030_chinese_ci,
        &zp_charset_gb18030_2022_chinese_ci}) {
    SCOPED_TRACE(ci->collation_name);
    EXPECT_EQ(collsp(ci, "ab", "ab  "), 0);
    // The shorter text is compared as if padded with blanks. A tab (0x09) is below the blank
    // (0x20), so the longer text sorts first.
    EXPECT_EQ(collsp(ci, "ab", "ab\t"), 1);
    EXPECT_EQ(collsp(ci, "ab\t", "ab"), -1);
    EXPECT_EQ(collsp(ci, "ab  x", "ab"), 1);
    EXPECT_LT(coll(ci, "ab", "ab  "), 0);
    // The prefix flag works one way only: the first text may run on past the second, but a first
    // text that ends early is still smaller.
    EXPECT_EQ(coll(ci, "abc", "ab", true), 0);
    EXPECT_GT(coll(ci, "abc", "ab", false), 0);
    EXPECT_LT(coll(ci, "ab", "abc", true), 0);
  }
}

struct Range {
  std::string lo, hi;
  size_t lolen, hilen;
};

Range like_range(const CharSet *cs, const std::string &pat, size_t res) {
  // The '?' filler makes any bound byte that like_range fails to write visible in the comparisons.
  Range r{std::string(res, '?'), std::string(res, '?'), 0, 0};
  EXPECT_EQ(cs->collation_ops->like_range(cs, pat.data(), pat.size(), '\\', '_', '%', res,
                                          r.lo.data(), r.hi.data(), &r.lolen, &r.hilen),
            0);
  return r;
}

TEST(ChineseCollation, LikeRanges) {
  Range r = like_range(&zp_charset_gbk_chinese_ci, "ab%", 8);
  EXPECT_EQ(r.lolen, 8u);
  EXPECT_EQ(r.hilen, 8u);
  // The explicit length keeps the zero bytes; without it the string would end after "ab".
  EXPECT_EQ(r.lo, std::string("ab\0\0\0\0\0\0", 8));
  EXPECT_EQ(r.hi, std::string("ab\xFF\xFF\xFF\xFF\xFF\xFF", 8));

  // A trail byte equal to the escape or a wildcard belongs to its character.
  r = like_range(&zp_charset_gbk_chinese_ci, "\x81\\_", 8);
  // The backslash is the second byte of 0x81 0x5C, so '_' remains a real wildcard. It contributes
  // one byte, 0x00 in the lower bound and 0xFF in the upper, and blanks fill the rest.
  EXPECT_EQ(r.lolen, 3u);
  EXPECT_EQ(r.lo, std::string("\x81\\\0     ", 8));
  EXPECT_EQ(r.hi, std::string("\x81\\\xFF     ", 8));

  // Escaped wildcards are literal; the budget is res_length / mbmaxlen characters.
  r = like_range(&zp_charset_big5_chinese_ci, "\\%\\_xyz", 6);
  // Six bytes at two per character allow three characters: the escaped '%', the escaped '_' and
  // 'x'. The rest of the pattern is dropped.
  EXPECT_EQ(r.lolen, 3u);
  EXPECT_EQ(r.lo, "%_x   ");

  // GB18030 four-byte characters are copied whole; a character that does
  // not fit is not split.
  r = like_range(&zp_charset_gb18030_chinese_ci, "\x81\x30\x81\x30" "\x81\x30\x81\x31", 6);
  EXPECT_EQ(r.lolen, 4u);
  EXPECT_EQ(r.lo, std::string("\x81\x30\x81\x30  ", 6));

  // Binary-sort records report the exact prefix length.
  CharSet bin = zp_charset_gbk_chinese_ci;
  // The flag is set on a local copy, so the shared character set keeps its state for other tests.
  // Only the lower length shrinks to the prefix; the upper bound still counts its 0xFF fill.
  bin.state |= CS_BINSORT;
  r = like_range(&bin, "ab%", 8);
  EXPECT_EQ(r.lolen, 2u);
  EXPECT_EQ(r.hilen, 8u);
}

TEST(ChineseCollation, HashIgnoresCaseAndTrailingBlanks) {
  // Fixed seeds make separate calls comparable. Texts that compare equal must hash equal, or a
  // hash lookup would miss matching keys.
  auto hash = [](const CharSet *cs, const std::string &s) {
    unsigned long h1 = 1, h2 = 4;
    cs->collation_ops->hash_sort(cs, reinterpret_cast<const uchar *>(s.data()), s.size(), &h1, &h2);
    return h1;
  };
  const CharSet *ci = &zp_charset_gbk_chinese_ci;
  EXPECT_EQ(hash(ci, "Ab\xB0\xA1"), hash(ci, "aB\xB0\xA1  "));
  EXPECT_NE(hash(ci, "ab\xB0\xA1"), hash(ci, "ab\xB0\xA2"));
}

TEST(ChineseCollation, Gb2312WeighsEveryByteAlone) {
  const CharSet *ci = &zp_charset_gb2312_chinese_ci;
  // GBK ranks this same pair the other way round; here the second bytes 0xA1 and 0xA2 decide by
  // their own values.
  EXPECT_LT(coll(ci, "\xB0\xA1", "\xB0\xA2"), 0);
  EXPECT_EQ(coll(ci, "ABC", "abc"), 0);
  EXPECT_EQ(xfrm(ci, "a\xB0\xA1", 4), "A\xB0\xA1 ");
}

}  // namespace
