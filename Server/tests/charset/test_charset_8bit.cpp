// Latin-1, latin1_german2_ci, the simple 8-bit operations, "binary" and the
// number slots.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/cs_mb.h"

#include "charset_test_util.h"

namespace {

// The four records under test. sw ignores case and gives accented letters weights of their own, de
// can expand one byte to two weights, lbin compares bytes but ignores trailing blanks, and bin
// counts every byte, blanks included.
const CharSet *sw = &zp_charset_latin1;
const CharSet *lbin = &zp_charset_latin1_bin;
const CharSet *de = &zp_charset_latin1_german2_ci;
const CharSet *bin = &zp_charset_bin;

// Both seeds start from the same values on each call, so two results can be compared directly;
// only the first is returned.
unsigned long hash(const CharSet *cs, const std::string &s) {
  unsigned long h1 = 1, h2 = 4;
  cs->collation_ops->hash_sort(cs, U(s.data()), s.size(), &h1, &h2);
  return h1;
}
// The '?' filling exposes any byte that strnxfrm leaves unwritten. All n bytes are returned, so
// expected keys must include the padding.
std::string key(const CharSet *cs, const std::string &s, size_t n) {
  std::string k(n, '?');
  cs->collation_ops->strnxfrm(cs, (uchar *)k.data(), n, U(s.data()), s.size());
  return k;
}

TEST(Latin1, DecodeEncodeAgreeWithCp1252) {
  // The byte map is Windows-1252 with its five holes kept as C1 controls;
  // check it against the C library's converter.
  iconv_t cd = iconv_open("UTF-32LE", "CP1252");
  ASSERT_NE(cd, (iconv_t)-1);
  for (int b = 0; b < 256; b++) {
    uint64_t wc = 0;
    uchar in = (uchar)b;
    ASSERT_EQ(zp_mb_wc_latin1(sw, &wc, &in, &in + 1), 1);
    char *ip = (char *)&in, out[4];
    char *op = out;
    size_t il = 1, ol = 4;
    // Null arguments reset the converter, so a byte that failed to convert cannot affect the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1) {
      // UTF-32LE puts the lowest byte first: byte 0x80 gives AC 20 00 00, read as 0x20AC. The
      // uchar cast stops bytes from 0x80 up being sign-extended.
      uint32_t want = (uint32_t)(uchar)out[0] | (uint32_t)(uchar)out[1] << 8 |
                      (uint32_t)(uchar)out[2] << 16;
      EXPECT_EQ(wc, want) << b;
    } else {
      EXPECT_EQ(wc, (uint64_t)b) << b;  // 0x81, 0x8D, 0x8F, 0x90, 0x9D
    }
    uchar back = 0;
    // Going back must give the same byte for all 256 values, so no two bytes may share a
    // character.
    ASSERT_EQ(zp_wc_mb_latin1(sw, wc, &back, &back + 1), 1);
    EXPECT_EQ(back, b);
  }
  iconv_close(cd);
  uchar o;
  EXPECT_EQ(zp_wc_mb_latin1(sw, 0x80, &o, &o + 1), CS_ILSEQ);  // byte 0x80 is the euro sign
  EXPECT_EQ(zp_wc_mb_latin1(sw, 0x4E2D, &o, &o + 1), CS_ILSEQ);
  EXPECT_EQ(zp_wc_mb_latin1(sw, 0x41, &o, &o), CS_TOOSMALL);
  // Above U+FFFF nothing encodes, whatever the low 16 bits are.
  EXPECT_EQ(zp_wc_mb_latin1(sw, 0x100E9, &o, &o + 1), CS_ILSEQ);
  // The low 16 bits are 0x20AC, the euro sign, and 0xE9 on the line above; both would encode if
  // the value were cut to 16 bits.
  EXPECT_EQ(zp_wc_mb_latin1(sw, 0x120AC, &o, &o + 1), CS_ILSEQ);
  uint64_t wc;
  EXPECT_EQ(zp_mb_wc_latin1(sw, &wc, &o, &o), CS_TOOSMALL);
}

TEST(Latin1, CaseTablesAndClasses) {
  char s[] = "abc\xE9\xFE\xF7 xyz";
  zp_caseup_str_8bit(sw, s);
  EXPECT_STREQ(s, "ABC\xC9\xDE\xF7 XYZ");  // ÷ is not a letter
  zp_casedn_str_8bit(sw, s);
  EXPECT_STREQ(s, "abc\xE9\xFE\xF7 xyz");
  // The literal is split because a hex escape takes in every hex digit after it, and the "e" would
  // become part of it.
  std::string t = "Stra\xDF" "e";
  // Source and destination are the same buffer. The sharp s has no one-byte capital here, so it
  // stays and the length does not change.
  EXPECT_EQ(zp_caseup_8bit(sw, t.data(), t.size(), t.data(), t.size()), t.size());
  EXPECT_EQ(t, "STRA\xDF" "E");
  // The class table is shifted by one: the class of byte b is at index b + 1.
  EXPECT_EQ(ctype_latin1[0xC9 + 1], CT_UPPER);
  EXPECT_EQ(ctype_latin1[0xE9 + 1], CT_LOWER);
  EXPECT_EQ(ctype_latin1[0xD7 + 1], CT_PUNCT);
  EXPECT_EQ(zp_strcasecmp_8bit(sw, "\xC9t\xE9", "\xE9T\xC9"), 0);
  EXPECT_LT(zp_strcasecmp_8bit(sw, "abc", "abd"), 0);
  EXPECT_GT(zp_strcasecmp_8bit(sw, "abcd", "abc"), 0);
}

TEST(Latin1Swedish, WeightsAndComparison) {
  // sign is the expected order of a against b. "ab" sorts after "ab\x01" because the shorter text
  // compares as if padded with blanks, and a blank (0x20) is above 0x01.
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},      {"\xE4", "Z", 1},     {"\xC4", "\xE4", 0},
      {"\xE5", "\xE4", -1},   {"\xE9", "E", 0},     {"ab", "ab  ", 0},
      {"ab", "ab\x01", 1},    {"", "", 0},          {"\xFC", "Y", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sgn(collsp(sw, c.a, c.b)), c.sign) << testing::PrintToString(c.a);
    EXPECT_EQ(sgn(collsp(sw, c.b, c.a)), -c.sign);
  }
  // With the prefix flag the comparison ends as equal once the second text is used up; without it
  // the leftover "c" makes the first text greater.
  EXPECT_EQ(coll(sw, "abc", "AB", true), 0);
  EXPECT_GT(coll(sw, "abc", "AB"), 0);
  // strnncoll does not pad, so the trailing blank counts here, although strnncollsp finds the same
  // kind of pair equal.
  EXPECT_LT(coll(sw, "ab", "ab "), 0);
  EXPECT_EQ(key(sw, "a\xE4", 4), "A\x5C  ");
  // In place.
  std::string k = "ab";
  zp_strnxfrm_simple(sw, (uchar *)k.data(), 2, U(k.data()), 2);
  EXPECT_EQ(k, "AB");
  // Texts that compare equal must hash alike, so the hash has to ignore case and trailing blanks
  // too.
  EXPECT_EQ(hash(sw, "abc"), hash(sw, "ABC  "));
  EXPECT_NE(hash(sw, "abc"), hash(sw, "abd"));
  EXPECT_EQ(zp_strnxfrmlen_simple(sw, 10), 10u);
}

TEST(Latin1German2, Expansion) {
  // An umlaut weighs as its vowel plus E and the sharp s as SS. So 0xE4 sorts before "AF" (E
  // before F) but after "A", whose missing second weight counts as a blank.
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"\xE4", "AE", 0},       {"\xDF", "SS", 0},        {"M\xFC" "ller", "MUELLER", 0},
      {"\xE4", "AF", -1},      {"\xE4", "A", 1},         {"\xE4", "AE  ", 0},
      {"A", "\xC4", -1},       {"stra\xDF" "e", "STRASSE", 0}, {"ab", "ab\x01", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sgn(collsp(de, c.a, c.b)), c.sign) << testing::PrintToString(c.a);
    EXPECT_EQ(sgn(collsp(de, c.b, c.a)), -c.sign);
  }
  EXPECT_EQ(coll(de, "\xE4", "AE"), 0);
  // The second text ends in the middle of the expansion of 0xE4: A matches and the pending E is
  // dropped. Without the flag that E still counts, as the next line shows.
  EXPECT_EQ(coll(de, "\xE4", "A", true), 0);
  EXPECT_GT(coll(de, "\xE4", "A"), 0);
  EXPECT_LT(coll(de, "A", "\xE4"), 0);
  EXPECT_EQ(key(de, "\xE4\xDF", 6), "AESS  ");
  EXPECT_EQ(key(de, "\xE4\xDF", 3), "AES");
  // A second weight is written only when it fits.
  EXPECT_EQ(key(de, "a\xE4", 2), "AA");
  // In place, where the key is longer than the text.
  std::string in = "\xE4\xF6x" + std::string(3, '\0');
  // Three bytes become five weights and one blank. Writing forward over the source would destroy
  // 0xF6 before it was read, so the result shows that the text survives until it is used.
  zp_strnxfrm_latin1_de(de, (uchar *)in.data(), 6, U(in.data()), 3);
  EXPECT_EQ(in, "AEOEX ");
  EXPECT_EQ(hash(de, "\xE4"), hash(de, "ae "));
  EXPECT_EQ(hash(de, "\xDF"), hash(de, "ss"));
  // Single-byte weights (LIKE) use the record's own order.
  EXPECT_EQ(zp_wildcmp_8bit(de, "\xE4", "\xE4" + 1, "\xC4", "\xC4" + 1, '\\', '_', '%'), 0);
  EXPECT_EQ(zp_wildcmp_8bit(de, "\xE4", "\xE4" + 1, "A", "A" + 1, '\\', '_', '%'), 1);
  EXPECT_FALSE(de->collation_ops->propagate(de, U("a"), 1));
  EXPECT_TRUE(sw->collation_ops->propagate(sw, U("a"), 1));
}

TEST(Binary, BlanksAndBytes) {
  EXPECT_NE(collsp(bin, "a", "a "), 0);
  EXPECT_EQ(collsp(lbin, "a", "a "), 0);
  EXPECT_EQ(collsp(&zp_charset_utf8_bin, "a", "a "), 0);
  EXPECT_LT(collsp(bin, "a", "b"), 0);
  EXPECT_NE(collsp(lbin, "a", "A"), 0);
  // The length is given because a string built from the bare literal would stop at the first zero
  // byte. bin pads keys with zeros, lbin with blanks.
  EXPECT_EQ(key(bin, "ab", 4), std::string("ab\0\0", 4));
  EXPECT_EQ(key(lbin, "ab", 4), "ab  ");
  EXPECT_NE(hash(bin, "a"), hash(bin, "a "));
  // latin1_bin compares "a" and "a " equal, so they must hash alike.
  EXPECT_EQ(hash(lbin, "a"), hash(lbin, "a "));
  char s[] = "aBc";
  zp_case_str_bin(bin, s);
  EXPECT_STREQ(s, "aBc");
  EXPECT_EQ(zp_case_bin(bin, s, 3, s, 3), 3u);
  uint64_t wc;
  uchar b = 0xE9;
  EXPECT_EQ(zp_mb_wc_bin(bin, &wc, &b, &b + 1), 1);
  EXPECT_EQ(wc, 0xE9u);
  EXPECT_EQ(zp_wc_mb_bin(bin, 0x100, &b, &b + 1), CS_ILSEQ);
  EXPECT_EQ(zp_wc_mb_bin(bin, 0xFF, &b, &b + 1), 1);
  EXPECT_EQ(zp_lengthsp_binary(bin, "a  ", 3), 3u);
  EXPECT_EQ(zp_lengthsp_8bit(sw, "a  ", 3), 1u);
}

TEST(SimpleOps, CountingScanFill) {
  const char *t = "  .00x";
  EXPECT_EQ(zp_numchars_8bit(sw, t, t + 6), 6u);
  // A position beyond the text is not clipped to its length of 6, so a caller has to compare the
  // result with the length itself.
  EXPECT_EQ(zp_charpos_8bit(sw, t, t + 6, 9), 9u);
  // A nonzero start value proves that the call itself clears err.
  int err = 5;
  EXPECT_EQ(zp_well_formed_len_8bit(sw, t, t + 6, 4, &err), 4u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(zp_well_formed_len_8bit(sw, t, t + 6, 40, &err), 6u);
  // Kind 2 counts leading blanks. Kind 1 counts a decimal point and the zeros after it, so ".00x"
  // gives 3, and 0 when the text starts with a blank. Kind 3 gives 0.
  EXPECT_EQ(zp_scan_8bit(sw, t, t + 6, 2), 2u);
  EXPECT_EQ(zp_scan_8bit(sw, t + 2, t + 6, 1), 3u);
  EXPECT_EQ(zp_scan_8bit(sw, t, t + 6, 1), 0u);
  EXPECT_EQ(zp_scan_8bit(sw, t, t + 6, 3), 0u);
  char buf[4];
  zp_fill_8bit(sw, buf, 4, 'z');
  EXPECT_EQ(std::string(buf, 4), "zzzz");
}

TEST(SimpleOps, InstrAndLikeRange) {
  CsMatch m[2];
  EXPECT_EQ(zp_instr_simple(sw, "xx\xC4" "bc", 5, "\xE4" "B", 2, m, 2), 2u);
  // m[0] describes the text before the match, so its end is the match position; m[1] is the match
  // itself, bytes 2 to 4.
  EXPECT_EQ(m[0].end, 2u);
  EXPECT_EQ(m[0].mb_len, 2u);
  EXPECT_EQ(m[1].beg, 2u);
  EXPECT_EQ(m[1].end, 4u);
  EXPECT_EQ(m[1].mb_len, 2u);
  EXPECT_EQ(zp_instr_bin(bin, "xxAb", 4, "ab", 2, m, 2), 0u);
  EXPECT_EQ(zp_instr_bin(bin, "xx", 2, "", 0, m, 2), 1u);

  char mn[6], mx[6];
  size_t lmin, lmax;
  // In the bounds "_" becomes 0 in the minimum and 0xFF in the maximum, and "%" fills the rest of
  // the 6 bytes the same way.
  sw->collation_ops->like_range(sw, "a_b%", 4, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mn, 6), std::string("a\0b\0\0\0", 6));
  EXPECT_EQ(std::string(mx, 6), "a\xFF" "b\xFF\xFF\xFF");
  EXPECT_EQ(lmin, 6u);
  EXPECT_EQ(lmax, 6u);
  // For this binary collation the minimum length covers just the literal prefix "ab", where sw
  // reports the full 6.
  lbin->collation_ops->like_range(lbin, "ab%", 3, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(lmin, 2u);
  de->collation_ops->like_range(de, "a%", 2, '\\', '_', '%', 3, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mx, 3), "a\xF7\xF7");
  // The escaped "%" is an ordinary character, so the pattern has no wildcard: both lengths are 2
  // and the bound is padded with blanks.
  sw->collation_ops->like_range(sw, "a\\%", 3, '\\', '_', '%', 4, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mn, 4), "a%  ");
  EXPECT_EQ(lmin, 2u);
  EXPECT_EQ(lmax, 2u);
}

TEST(SimpleOps, Wildcards) {
  // The call goes through the record's own table, so the same pattern can match under one
  // collation and fail under another. 0 means a match.
  auto w = [](const CharSet *cs, const std::string &s, const std::string &p) {
    return cs->collation_ops->wildcmp(cs, s.data(), s.data() + s.size(), p.data(),
                                      p.data() + p.size(), '\\', '_', '%');
  };
  EXPECT_EQ(w(sw, "ABC", "a%c"), 0);
  EXPECT_EQ(w(sw, "\xC4pfel", "\xE4%"), 0);
  EXPECT_EQ(w(lbin, "ABC", "a%c"), 1);
  EXPECT_EQ(w(bin, "abc", "a%c"), 0);
  // The text runs out at "_" here and on the next line, but the result is -1 before any literal
  // has matched and 1 after one has. Both mean no match.
  EXPECT_EQ(w(bin, "", "_"), -1);
  EXPECT_EQ(w(bin, "a", "a_"), 1);
  EXPECT_EQ(w(bin, "a%", "a\\%"), 0);
  EXPECT_EQ(w(bin, "ab", "a\\%"), 1);
  EXPECT_EQ(w(bin, "a\\", "a\\"), 0);  // an escape as the last character is literal
}

TEST(SimpleOps, IndexBuilder) {
  // Building the index of the cp1250 record again gives the same encoding
  // as the shipped one.
  CharSet copy = zp_charset_cp1250_czech_ci;
  // The build replaces the index pointer in the copy only, so the shipped record stays available
  // for comparison.
  ASSERT_EQ(zp_cset_init_8bit(&copy, malloc), 0);
  for (uint64_t wc = 0; wc < 0x2200; wc++) {
    uchar a = 0, b = 0;
    int ra = zp_wc_mb_8bit(&zp_charset_cp1250_czech_ci, wc, &a, &a + 1);
    int rb = zp_wc_mb_8bit(&copy, wc, &b, &b + 1);
    ASSERT_EQ(ra, rb) << wc;
    // The bytes are compared only after a successful encoding; on failure there is no output to
    // compare.
    if (ra > 0) {
      ASSERT_EQ(a, b);
    }
  }
  // The fullest page comes first.
  EXPECT_EQ(copy.from_unicode[0].from, 0u);
  // An entry with a null tab ends the index. The page tables go first, because the loop still
  // reads the array that holds their pointers.
  for (const UniIdx *i = copy.from_unicode; i->tab; i++) free((void *)i->tab);
  free((void *)copy.from_unicode);
  // A failing allocation is reported.
  CharSet copy2 = zp_charset_cp1250_czech_ci;
  EXPECT_EQ(zp_cset_init_8bit(&copy2, [](size_t) -> void * { return nullptr; }), 1);
  CharSet c3 = zp_charset_latin1;
  zp_coll_init_simple(&c3);
  // max_sort_char is a byte, not a weight: looking it up in the sort order must give the highest
  // weight, 0xFF.
  EXPECT_EQ(sort_order_latin1[c3.max_sort_char], 0xFF);
  zp_coll_init_8bit_bin(&c3);
  EXPECT_EQ(c3.max_sort_char, 255);
}

TEST(NumberSlots, Integers) {
  // used counts the bytes consumed, leading blanks and sign included, and is 0 when no digit is
  // found (err 33). A value out of the 32-bit range is clamped to the limit with err 34, yet all
  // its digits are consumed.
  struct Case {
    const char *text;
    int base;
    long value;
    int err;
    size_t used;
  } cases[] = {
      {"  -2147483649", 10, -2147483647L - 1, 34, 13},
      {"  ", 10, 0, 33, 0},
      {"-", 10, 0, 33, 0},
      {"2147483647", 10, 2147483647L, 0, 10},
      {"2147483648", 10, 2147483647L, 34, 10},
      {"-2147483648", 10, -2147483647L - 1, 0, 11},
      {" +12x", 10, 12, 0, 4},
      {"ff", 16, 255, 0, 2},
      {"Zz", 36, 35 * 36 + 35, 0, 2},
      {"19", 8, 1, 0, 1},
  };
  for (const Case &c : cases) {
    char *end = nullptr;
    int err = -1;
    long v = zp_strntol_8bit(sw, c.text, strlen(c.text), c.base, &end, &err);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ((size_t)(end - c.text), c.used) << c.text;
  }
  char *end;
  int err;
  // The length bounds the text.
  EXPECT_EQ(zp_strntol_8bit(sw, "12345", 3, 10, &end, &err), 123);
  EXPECT_EQ(zp_strntoul_8bit(sw, "4294967296", 10, 10, &end, &err), 4294967295UL);
  EXPECT_EQ(err, 34);
  // A minus sign is accepted for unsigned results and wraps: -1 becomes 4294967295 without an
  // error.
  EXPECT_EQ(zp_strntoul_8bit(sw, "-1", 2, 10, &end, &err), 4294967295UL);
  EXPECT_EQ(err, 0);
  // The limit is written as a subtraction because 9223372036854775808 does not fit in a long long.
  // The same digits without the minus sign overflow below.
  EXPECT_EQ(zp_strntoll_8bit(sw, "-9223372036854775808", 20, 10, &end, &err),
            -9223372036854775807LL - 1);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(zp_strntoll_8bit(sw, "9223372036854775808", 19, 10, &end, &err),
            9223372036854775807LL);
  EXPECT_EQ(err, 34);
  EXPECT_EQ(zp_strntoull_8bit(sw, "18446744073709551616", 20, 10, &end, &err), ~0ULL);
  EXPECT_EQ(err, 34);
  EXPECT_EQ(zp_strntoull_8bit(sw, "18446744073709551615", 20, 10, &end, &err), ~0ULL);
  EXPECT_EQ(err, 0);
}

TEST(NumberSlots, Printing) {
  char buf[32];
  // A negative radix prints the value as signed. The text is taken by the returned length, not by
  // a terminator.
  size_t n = zp_long10_to_str_8bit(sw, buf, sizeof(buf), -10, -42);
  EXPECT_EQ(std::string(buf, n), "-42");
  n = zp_longlong10_to_str_8bit(sw, buf, sizeof(buf), 10, 0);
  EXPECT_EQ(std::string(buf, n), "0");
  n = zp_longlong10_to_str_8bit(sw, buf, sizeof(buf), -10, -9223372036854775807LL - 1);
  EXPECT_EQ(std::string(buf, n), "-9223372036854775808");
  // A buffer that is too short keeps the leading digits and drops the rest.
  n = zp_longlong10_to_str_8bit(sw, buf, 3, 10, 12345);
  EXPECT_EQ(std::string(buf, n), "123");
  n = zp_snprintf_8bit(sw, buf, sizeof(buf), "%d-%s", 7, "x");
  EXPECT_EQ(std::string(buf, n), "7-x");
}

}  // namespace
