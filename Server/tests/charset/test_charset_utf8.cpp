// UTF-8: decoding, encoding, counting, case mapping and utf8_general_ci.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/cs_mb.h"

#include "charset_test_util.h"

namespace {

const CharSet *gen = &zp_charset_utf8_general_ci;
const CharSet *ubin = &zp_charset_utf8_bin;


std::string enc(uint64_t wc) {
  uchar buf[8];
  int n = zp_uni_utf8(gen, wc, buf, buf + 8);
  return n > 0 ? std::string((const char *)buf, (size_t)n) : std::string();
}

TEST(Utf8Decode, FormsLimitsAndErrors) {
  struct Case {
    std::string bytes;
    int result;
    uint64_t wc;
  } cases[] = {
      {"", CS_TOOSMALL, 0},
      {"A", 1, 0x41},
      {"\xC2\x80", 2, 0x80},
      {"\xC0\x80", CS_ILSEQ, 0},   // overlong
      {"\xC1\xBF", CS_ILSEQ, 0},
      {"\x80", CS_ILSEQ, 0},
      {"\xC3", CS_TOOSMALL2, 0},
      {"\xE2\x82", CS_TOOSMALL3, 0},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xE0\x9F\xBF", CS_ILSEQ, 0},  // overlong three-byte form
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\xA0\x80", 3, 0xD800},    // surrogates are not rejected
      {"\xC3\x41", CS_ILSEQ, 0},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF0\x8F\xBF\xBF", CS_ILSEQ, 0},
      {"\xF0\x9F\x98", CS_TOOSMALL4, 0},
      {"\xF8\x88\x80\x80\x80", 5, 0x200000},
      {"\xF8\x87\xBF\xBF\xBF", CS_ILSEQ, 0},
      {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
      {"\xFC\x83\xBF\xBF\xBF\xBF", CS_ILSEQ, 0},
      {"\xFC\x84\x80", CS_TOOSMALL6, 0},
      {"\xFE", CS_ILSEQ, 0},
      {"\xFF", CS_ILSEQ, 0},
  };
  for (const Case &c : cases) {
    uint64_t wc = 0;
    const uchar *b = U(c.bytes.data());
    int r = zp_utf8_uni(gen, &wc, b, b + c.bytes.size());
    EXPECT_EQ(r, c.result) << testing::PrintToString(c.bytes);
    if (r > 0) {
      EXPECT_EQ(wc, c.wc);
    }
  }
  EXPECT_EQ(zp_ismbchar_utf8(gen, "\xC3\xA9", "\xC3\xA9" + 2), 2u);
  const char *a = "a";
  EXPECT_EQ(zp_ismbchar_utf8(gen, a, a + 1), 0u);
}

TEST(Utf8Encode, LengthsRoomAndLimits) {
  uchar buf[8];
  EXPECT_EQ(zp_uni_utf8(gen, 0x41, buf, buf), CS_TOOSMALL);
  EXPECT_EQ(zp_uni_utf8(gen, 0x7FF, buf, buf + 1), CS_TOOSMALL2);
  EXPECT_EQ(zp_uni_utf8(gen, 0xFFFF, buf, buf + 2), CS_TOOSMALL3);
  EXPECT_EQ(zp_uni_utf8(gen, 0x10000, buf, buf + 3), CS_TOOSMALL4);
  EXPECT_EQ(zp_uni_utf8(gen, 0x200000, buf, buf + 4), CS_TOOSMALL5);
  EXPECT_EQ(zp_uni_utf8(gen, 0x4000000, buf, buf + 5), CS_TOOSMALL6);
  EXPECT_EQ(zp_uni_utf8(gen, 0x80000000ULL, buf, buf + 8), CS_ILSEQ);
  // Every length round-trips through the decoder.
  for (uint64_t wc : {0x0ULL, 0x7FULL, 0x80ULL, 0x7FFULL, 0x800ULL, 0xFFFFULL, 0x10000ULL,
                      0x1FFFFFULL, 0x200000ULL, 0x3FFFFFFULL, 0x4000000ULL, 0x7FFFFFFFULL}) {
    int n = zp_uni_utf8(gen, wc, buf, buf + 8);
    ASSERT_GT(n, 0);
    uint64_t back = ~0ULL;
    EXPECT_EQ(zp_utf8_uni(gen, &back, buf, buf + n), n);
    EXPECT_EQ(back, wc);
  }
}

// The encoder agrees with the C library's converter over the whole BMP and
// a sample of the supplementary planes.
TEST(Utf8Encode, MatchesLibcIconv) {
  iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
  ASSERT_NE(cd, (iconv_t)-1);
  for (uint32_t wc = 1; wc < 0x110000; wc += (wc < 0x10000 ? 1 : 97)) {
    if (wc >= 0xD800 && wc <= 0xDFFF) continue;
    char in[4] = {(char)(wc & 0xFF), (char)((wc >> 8) & 0xFF), (char)((wc >> 16) & 0xFF), 0};
    char out[8];
    char *ip = in, *op = out;
    size_t il = 4, ol = 8;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1) << wc;
    ASSERT_EQ(enc(wc), std::string(out, (size_t)(op - out))) << wc;
  }
  iconv_close(cd);
}

TEST(Utf8Counting, CharsPositionsWellFormedCells) {
  std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  const char *b = s.data(), *e = b + s.size();
  EXPECT_EQ(zp_numchars_mb(gen, b, e), 5u);
  EXPECT_EQ(zp_charpos_mb(gen, b, e, 3), 6u);
  EXPECT_EQ(zp_charpos_mb(gen, b, e, 5), s.size());
  EXPECT_EQ(zp_charpos_mb(gen, b, e, 6), s.size() + 2);
  int err = -1;
  EXPECT_EQ(zp_well_formed_len_mb(gen, b, e, 2, &err), 3u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(zp_well_formed_len_mb(gen, b, e, 100, &err), s.size());
  EXPECT_EQ(err, 0);
  std::string bad = "ab\xC3";
  EXPECT_EQ(zp_well_formed_len_mb(gen, bad.data(), bad.data() + bad.size(), 10, &err), 2u);
  EXPECT_EQ(err, 1);
  // 中 is wide; a bad byte takes no cell.
  EXPECT_EQ(zp_numcells_mb(gen, b, e), 1u + 1 + 2 + 1 + 1);
  std::string cells = "\xEF\xBC\xA1x\xFF";  // fullwidth A, x, bad byte
  EXPECT_EQ(zp_numcells_mb(gen, cells.data(), cells.data() + cells.size()), 3u);
  EXPECT_EQ(zp_wc_is_wide(0x1100), 1);
  EXPECT_EQ(zp_wc_is_wide(0x115A), 0);
  EXPECT_EQ(zp_wc_is_wide(0x4E00), 1);
  EXPECT_EQ(zp_wc_is_wide(0x4D00), 1);
  EXPECT_EQ(zp_wc_is_wide(0x4DB6), 0);
  EXPECT_EQ(zp_wc_is_wide(0xFF61), 0);
  // A code point above the BMP is not looked up by its low 16 bits.
  EXPECT_EQ(zp_wc_is_wide(0x14E00), 0);
}

TEST(Utf8Case, TableEntries) {
  struct E {
    uint32_t cp, up, lo, sort;
  } cases[] = {
      {0x41, 0x41, 0x61, 0x41},    {0x61, 0x41, 0x61, 0x41},       {0xC0, 0xC0, 0xE0, 0x41},
      {0xE0, 0xC0, 0xE0, 0x41},    {0xE9, 0xC9, 0xE9, 0x45},       {0xDF, 0xDF, 0xDF, 0xDF},
      {0xFF, 0x178, 0xFF, 0x59},   {0xB5, 0x39C, 0xB5, 0x39C},     {0x430, 0x410, 0x430, 0x410},
      {0xFF41, 0xFF21, 0xFF41, 0xFF21}, {0x20, 0x20, 0x20, 0x20},
  };
  for (const E &c : cases) {
    const UnicaseInfo &u = zp_unicase_default[c.cp >> 8][c.cp & 0xFF];
    EXPECT_EQ(u.toupper, c.up) << std::hex << c.cp;
    EXPECT_EQ(u.tolower, c.lo) << std::hex << c.cp;
    EXPECT_EQ(u.sort, c.sort) << std::hex << c.cp;
  }
  EXPECT_EQ(zp_unicase_default[0x06], nullptr);
  EXPECT_EQ(zp_unicase_turkish[0][0x49].tolower, 0x131);
  EXPECT_EQ(zp_unicase_turkish[0][0x69].toupper, 0x130);
  EXPECT_EQ(zp_unicase_turkish[1], zp_unicase_default[1]);
  // No entry maps to a longer encoding (case changes work in place).
  for (int p = 0; p < 256; p++) {
    if (!zp_unicase_default[p]) continue;
    for (int i = 0; i < 256; i++) {
      uint32_t cp = (uint32_t)(p << 8 | i);
      const UnicaseInfo &u = zp_unicase_default[p][i];
      ASSERT_LE(enc(u.toupper).size(), enc(cp).size()) << cp;
      ASSERT_LE(enc(u.tolower).size(), enc(cp).size()) << cp;
    }
  }
}

TEST(Utf8Case, UpperLowerAndStop) {
  std::string s = "abc \xC3\xA9\xC3\xBF\xD0\xB0 x";
  std::vector<char> out(s.size());
  size_t n = zp_caseup_utf8(gen, s.data(), s.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), n), "ABC \xC3\x89\xC5\xB8\xD0\x90 X");
  // Same buffer as source and destination, as callers do.
  std::string t = "Hello \xC3\x89T\xC3\x89";
  n = zp_casedn_utf8(gen, t.data(), t.size(), t.data(), t.size());
  EXPECT_EQ(t.substr(0, n), "hello \xC3\xA9t\xC3\xA9");
  // Stops at a byte that does not decode.
  std::string bad = "ab\xFF" "cd";
  n = zp_caseup_utf8(gen, bad.data(), bad.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), n), "AB");
  // And when the destination is full.
  n = zp_caseup_utf8(gen, s.data(), s.size(), out.data(), 5);
  EXPECT_EQ(std::string(out.data(), n), "ABC ");
  // A character without case keeps its bytes: also when an earlier mapping
  // shortened the text in place (Kelvin sign to k moves 中 down two bytes),
  // and it stops the text when it no longer fits whole.
  std::string k = "\xE2\x84\xAA\xE4\xB8\xAD" "A";
  n = zp_casedn_utf8(gen, k.data(), k.size(), k.data(), k.size());
  EXPECT_EQ(k.substr(0, n), "k\xE4\xB8\xAD" "a");
  std::string zh = "a\xE4\xB8\xAD";
  n = zp_caseup_utf8(gen, zh.data(), zh.size(), out.data(), 3);
  EXPECT_EQ(std::string(out.data(), n), "A");
  // Zero-terminated forms, in place; a shortening mapping (Kelvin sign to k)
  // keeps the rest of the text after an undecodable byte.
  char z[] = "\xE2\x84\xAA" "a\xFF" "b";
  zp_casedn_str_utf8(gen, z);
  EXPECT_STREQ(z, "ka\xFF" "b");
  char z2[] = "stra\xC3\x9F" "e";
  zp_caseup_str_utf8(gen, z2);
  EXPECT_STREQ(z2, "STRA\xC3\x9F" "E");
}

// Code points above U+FFFF keep their case and are not folded into the
// table by their low 16 bits (U+10061 must not become "A").
TEST(Utf8Case, SupplementaryCodePointsAreIdentity) {
  std::string s = enc(0x10061) + enc(0x1F600) + "a";
  std::vector<char> out(s.size());
  size_t n = zp_caseup_utf8(gen, s.data(), s.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), n), enc(0x10061) + enc(0x1F600) + "A");
  n = zp_casedn_utf8(gen, s.data(), s.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), n), s);
  // Not equal to "a" or "A" in the collation either.
  EXPECT_NE(collsp(gen, enc(0x10061), "a"), 0);
  EXPECT_NE(collsp(gen, enc(0x10041), "A"), 0);
  EXPECT_NE(zp_strcasecmp_utf8(gen, enc(0x10061).c_str(), "a"), 0);
  // They weigh as U+FFFD: below U+FFFF, so LIKE upper bounds still hold them.
  EXPECT_EQ(collsp(gen, enc(0x1F600), enc(0xFFFD)), 0);
  EXPECT_LT(collsp(gen, enc(0x1F600), enc(0xFFFF)), 0);
}

TEST(Utf8GeneralCi, Compare) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"a", "\xC3\x80", 0},           // a = À
      {"\xC3\x9F", "ss", 1},          // ß weighs 0xDF
      {"\xC3\xBF", "Y", 0},           // ÿ = Y
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "ab   ", 0},
      {"ab", "ab\t", 1},              // a byte below the blank after the end
      {"ab\t", "ab", -1},
      {"ab ", "ab\x01", 1},
      {"", "   ", 0},
      {"\xD0\xB0", "\xD0\x90", 0},    // Cyrillic а = А
      {"a\xFF", "a\xFE", 1},          // undecodable: bytes decide
      {"a\xFF", "a\xFF" "b", -1},
      // Long ASCII runs (walked eight bytes at a time while equal) handing
      // over to decoded characters, bytes that do not decode and blanks.
      {"abcdefghijklmnop\xC3\x80", "ABCDEFGHIJKLMNOPa", 0},
      {"abcdefghijklmnopq", "abcdefghijklmnopQ   ", 0},
      {"abcdefghijklmnopq", "abcdefghijklmnopr", -1},
      {"abcdefgh\xFF", "abcdefgh\xFE", 1},
      {"abcdefgh\xC3\xA9z", "abcdefgh\xC3\x89Z", 0},
      {"abcdefghijklmnop\t", "abcdefghijklmnop", -1},
      {"\xC3\xA0" "bcdefghijk", "ABCDEFGHIJK", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sgn(collsp(gen, c.a, c.b)), c.sign)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
    EXPECT_EQ(sgn(collsp(gen, c.b, c.a)), -c.sign);
  }
  auto nc = [](const std::string &a, const std::string &b, bool prefix) {
    return gen->collation_ops->strnncoll(gen, U(a.data()), a.size(), U(b.data()), b.size(),
                                         prefix);
  };
  EXPECT_EQ(nc("abc", "AB", true), 0);
  EXPECT_GT(nc("abc", "AB", false), 0);
  EXPECT_LT(nc("ab", "abc", true), 0);
  EXPECT_LT(nc("ab", "ab ", false), 0);  // blanks count here
}

TEST(Utf8GeneralCi, SortKeysFollowTheComparison) {
  uchar key[6];
  EXPECT_EQ(zp_strnxfrm_utf8(gen, key, 6, U("ab"), 2), 6u);
  const uchar want[6] = {0x00, 0x41, 0x00, 0x42, 0x00, 0x20};
  EXPECT_EQ(memcmp(key, want, 6), 0);
  uchar odd[5];
  zp_strnxfrm_utf8(gen, odd, 5, U("a"), 1);
  const uchar want_odd[5] = {0x00, 0x41, 0x00, 0x20, 0x00};
  EXPECT_EQ(memcmp(odd, want_odd, 5), 0);
  // A byte that does not decode ends the key.
  uchar k2[6];
  zp_strnxfrm_utf8(gen, k2, 6, U("a\xFF" "b"), 3);
  const uchar want2[6] = {0x00, 0x41, 0x00, 0x20, 0x00, 0x20};
  EXPECT_EQ(memcmp(k2, want2, 6), 0);
  EXPECT_EQ(zp_strnxfrmlen_utf8(gen, 3), 2u);
  EXPECT_EQ(zp_strnxfrmlen_utf8(gen, 30), 20u);
  // Key order agrees with strnncollsp over a set of texts.
  std::vector<std::string> texts = {"", "a", "A ", "\xC3\xA0", "ab", "Ab", "b", "\xC3\x9F",
                                    "ss", "z", "\xD0\xB0", "\xE4\xB8\xAD", "Y", "\xC3\xBF",
                                    "a\t"};
  for (const std::string &x : texts) {
    for (const std::string &y : texts) {
      uchar kx[40], ky[40];
      zp_strnxfrm_utf8(gen, kx, 40, U(x.data()), x.size());
      zp_strnxfrm_utf8(gen, ky, 40, U(y.data()), y.size());
      EXPECT_EQ(sgn(memcmp(kx, ky, 40)), sgn(collsp(gen, x, y)))
          << testing::PrintToString(x) << " vs " << testing::PrintToString(y);
    }
  }
}

TEST(Utf8GeneralCi, EqualKeysHashAlike) {
  auto hash = [](const CharSet *cs, const std::string &s) {
    unsigned long h1 = 1, h2 = 4;
    cs->collation_ops->hash_sort(cs, U(s.data()), s.size(), &h1, &h2);
    return h1;
  };
  EXPECT_EQ(hash(gen, "abc"), hash(gen, "ABC  "));
  EXPECT_EQ(hash(gen, "\xC3\xA0"), hash(gen, "a"));
  EXPECT_NE(hash(gen, "abc"), hash(gen, "abd"));
  EXPECT_EQ(hash(gen, "Lorem \xC3\xA0 ipsum"), hash(gen, "LOREM A IPSUM  "));
  // utf8_bin ignores trailing blanks in comparison, so in the hash too.
  EXPECT_EQ(collsp(ubin, "ab", "ab  "), 0);
  EXPECT_EQ(hash(ubin, "ab"), hash(ubin, "ab  "));
  EXPECT_NE(hash(ubin, "ab"), hash(ubin, "AB"));
}

TEST(Utf8GeneralCi, StrcasecmpAndInstr) {
  EXPECT_EQ(zp_strcasecmp_utf8(gen, "Stra\xC3\x89", "stra\xC3\xA9"), 0);
  EXPECT_LT(zp_strcasecmp_utf8(gen, "abc", "abd"), 0);
  EXPECT_GT(zp_strcasecmp_utf8(gen, "abcd", "ABC"), 0);
  EXPECT_LT(zp_strcasecmp_utf8(gen, "ab", "abc"), 0);
  EXPECT_NE(zp_strcasecmp_utf8(gen, "a\xC3", "a\xC3\xA9"), 0);

  CsMatch m[2];
  std::string text = "x\xC3\xA9yABC";
  EXPECT_EQ(zp_instr_mb(gen, text.data(), text.size(), "abc", 3, m, 2), 2u);
  EXPECT_EQ(m[0].end, 4u);     // byte offset
  EXPECT_EQ(m[0].mb_len, 3u);  // characters before it
  EXPECT_EQ(m[1].beg, 4u);
  EXPECT_EQ(m[1].end, 7u);
  EXPECT_EQ(zp_instr_mb(gen, text.data(), text.size(), "", 0, m, 1), 1u);
  EXPECT_EQ(m[0].end, 0u);
  EXPECT_EQ(zp_instr_mb(gen, text.data(), text.size(), "zz", 2, m, 2), 0u);
  EXPECT_EQ(zp_instr_mb(gen, "ab", 2, "abc", 3, m, 2), 0u);
}

int wild(const CharSet *cs, const std::string &s, const std::string &p, char esc = '\\') {
  return cs->collation_ops->wildcmp(cs, s.data(), s.data() + s.size(), p.data(),
                                    p.data() + p.size(), esc, '_', '%');
}

TEST(Utf8GeneralCi, Wildcards) {
  struct Case {
    const char *text, *pattern;
    int result;
  } cases[] = {
      {"abc", "a%c", 0},      {"ab", "abc", 1},        {"", "_", -1},
      {"a", "a_", 1},         {"a%", "a\\%", 0},       {"ab", "a\\%", 1},
      {"", "", 0},            {"a", "", 1},            {"\xC3\x80" "bc", "a%", 0},
      {"x\xC3\xA9y", "X_Y", 0}, {"abcabd", "%abd", 0}, {"abcabc", "%abd", -1},
      {"abc", "%%%", 0},      {"abc", "a%_%c", 0},     {"ac", "a%_%c", -1},
      {"\xFF" "a", "_a", 1},  {"aXbXc", "a%b%c", 0},   {"aXbXd", "a%b%c", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wild(gen, c.text, c.pattern), c.result) << c.text << " LIKE " << c.pattern;
  // utf8_bin: bytes, whole characters for "_".
  EXPECT_EQ(wild(ubin, "\xC3\xA9", "_"), 0);
  EXPECT_EQ(wild(ubin, "\xC3\xA9", "\xC3\x89"), 1);
  EXPECT_EQ(wild(ubin, "abc", "A%"), 1);
}

// A pattern with many wildcards neither recurses without bound nor takes
// exponential time.
TEST(Utf8GeneralCi, LongWildcardPatterns) {
  std::string text(2000, 'a');
  std::string pat;
  for (int i = 0; i < 2000; i++) pat += "%a";
  pat += "%b";
  EXPECT_EQ(wild(gen, text, pat), -1);
  EXPECT_EQ(wild(&zp_charset_latin1, text, pat), -1);
}

TEST(Utf8GeneralCi, LikeRange) {
  char mn[12], mx[12];
  size_t lmin, lmax;
  const char *pat = "ab%";
  gen->collation_ops->like_range(gen, pat, 3, '\\', '_', '%', 12, mn, mx, &lmin, &lmax);
  EXPECT_EQ(lmin, 12u);  // not a binary-sort record
  EXPECT_EQ(lmax, 12u);
  EXPECT_EQ(std::string(mn, 12), std::string("ab") + std::string(10, '\0'));
  EXPECT_EQ(std::string(mx, 12), "ab\xEF\xBF\xBF\xEF\xBF\xBF\xEF\xBF\xBF ");
  // No wildcard: the text itself, blank padded.
  gen->collation_ops->like_range(gen, "a\\%", 3, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(lmin, 2u);
  EXPECT_EQ(std::string(mn, 6), "a%    ");
  EXPECT_EQ(std::string(mx, 6), "a%    ");
  // The prefix is cut to res_length / mbmaxlen characters (here 2).
  gen->collation_ops->like_range(gen, "abcd%", 5, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mn, 6), std::string("ab") + std::string(4, '\0'));
  EXPECT_EQ(std::string(mx, 6), "ab\xEF\xBF\xBF ");
  // utf8_bin uses the simple form; as a binary-sort record it reports the
  // exact prefix length.
  ubin->collation_ops->like_range(ubin, "ab%", 3, '\\', '_', '%', 12, mn, mx, &lmin, &lmax);
  EXPECT_EQ(lmin, 2u);
  EXPECT_EQ(lmax, 12u);
  EXPECT_EQ(std::string(mx, 12), "ab" + std::string(10, '\xFF'));
  // The pattern budget is res_length / mbmaxlen characters: here two, so
  // the wildcard is not reached and the prefix is taken as it is.
  ubin->collation_ops->like_range(ubin, "ab%", 3, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(lmin, 2u);
  EXPECT_EQ(lmax, 2u);
  EXPECT_EQ(std::string(mn, 6), "ab    ");
}

}  // namespace
