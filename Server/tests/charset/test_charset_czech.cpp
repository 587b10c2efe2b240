// The Czech collations over Latin-2 and Windows-1250.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "charset/cs_mb.h"

#include "charset_test_util.h"

namespace {

const CharSet *l2 = &zp_charset_latin2_czech_ci;
const CharSet *w = &zp_charset_cp1250_czech_ci;

std::vector<int> stream(const CharSet *cs, const std::string &s) {
  std::vector<uchar> k(200);
  cs->collation_ops->strnxfrm(cs, k.data(), k.size(), U(s.data()), s.size());
  std::vector<int> out;
  for (uchar c : k) {
    out.push_back(c);
    if (c == 0) break;
  }
  return out;
}

// The byte maps agree with the C library's converter (Latin-2 without the
// C1 controls and DEL, which have no character in this set).
TEST(CzechMaps, AgreeWithLibcIconv) {
  struct Set {
    const CharSet *cs;
    const char *name;
  } sets[] = {{l2, "ISO-8859-2"}, {w, "CP1250"}};
  for (const Set &s : sets) {
    iconv_t cd = iconv_open("UTF-32LE", s.name);
    ASSERT_NE(cd, (iconv_t)-1);
    for (int b = 0; b < 256; b++) {
      uchar in = (uchar)b;
      char *ip = (char *)&in, out[4];
      char *op = out;
      size_t il = 1, ol = 4;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1;
      uint64_t wc = 0;
      int r = zp_mb_wc_8bit(s.cs, &wc, &in, &in + 1);
      bool hole = s.cs == l2 && (b == 0x7F || (b >= 0x80 && b <= 0x9F));
      if (!ok || hole) {
        EXPECT_EQ(r, CS_ILSEQ1) << s.name << " " << b;
        continue;
      }
      uint32_t want = (uint32_t)(uchar)out[0] | (uint32_t)(uchar)out[1] << 8;
      ASSERT_EQ(r, 1) << s.name << " " << b;
      EXPECT_EQ(wc, want) << s.name << " " << b;
      uchar back = 0;
      ASSERT_EQ(zp_wc_mb_8bit(s.cs, wc, &back, &back + 1), 1);
      EXPECT_EQ(back, b);
    }
    iconv_close(cd);
  }
  uchar o;
  EXPECT_EQ(zp_wc_mb_8bit(l2, 0x20AC, &o, &o + 1), CS_ILSEQ);
  EXPECT_EQ(zp_wc_mb_8bit(w, 0x20AC, &o, &o + 1), 1);
  EXPECT_EQ(o, 0x80);
  EXPECT_EQ(zp_wc_mb_8bit(w, 0x2122, &o, &o + 1), 1);
  EXPECT_EQ(o, 0x99);
  // Above U+FFFF nothing encodes (U+1010D would otherwise hit č).
  EXPECT_EQ(zp_wc_mb_8bit(l2, 0x1010D, &o, &o + 1), CS_ILSEQ);
  EXPECT_EQ(zp_wc_mb_8bit(w, 0x0, &o, &o + 1), 1);
  EXPECT_EQ(zp_wc_mb_8bit(w, 0x41, &o, &o), CS_TOOSMALL);
  // Case maps follow the code page: č (0xE8) and Č (0xC8) in both.
  char s[] = "\xE8" "ab";
  zp_caseup_str_8bit(l2, s);
  EXPECT_STREQ(s, "\xC8" "AB");
  EXPECT_EQ(to_lower_win1250ch[0x8A], 0x9A);  // Š to š
}

TEST(Latin2Czech, StreamOfTwoWords) {
  std::vector<int> want = {3, 4, 2, 3, 9, 2, 5, 7, 1, 10, 14, 1, 3, 15, 2, 17, 25, 1, 3, 15, 2,
                           17, 25, 0};
  EXPECT_EQ(stream(l2, "ab cd"), want);
  // Trailing separators vanish; leading ones give one 2 per switch.
  EXPECT_EQ(stream(l2, "ab  "), stream(l2, "ab"));
  std::vector<int> lead = stream(l2, " a");
  EXPECT_EQ(lead.front(), 2);
  EXPECT_EQ(lead[1], 2);
  EXPECT_EQ(lead[2], 3);
  // The key is cut at the destination length and padded with blanks.
  uchar k[4];
  zp_strnxfrm_czech(l2, k, 4, U("ab cd"), 5);
  EXPECT_EQ(std::vector<int>(k, k + 4), std::vector<int>({3, 4, 2, 3}));
  uchar k2[12];
  zp_strnxfrm_czech(l2, k2, 12, U("a"), 1);
  EXPECT_EQ(std::vector<int>(k2, k2 + 12),
            std::vector<int>({3, 1, 3, 1, 3, 1, 3, 0, 32, 32, 32, 32}));
  // The advertised key size holds the whole stream.
  for (const char *t : {"a", "ab cd", " \t x", "chch", "0 9"}) {
    size_t n = strlen(t);
    EXPECT_LE(stream(l2, t).size(), zp_strnxfrmlen_czech(l2, n)) << t;
  }
}

TEST(Latin2Czech, Order) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"hrad", "chata", -1},   {"chata", "ilex", -1},    {"Chata", "chata", 1},
      {"CHATA", "Chata", 1},   {"cena", "\xE8" "ert", -1},  // c < č
      {"a", "\xE1", -1},        // a < á
      {"\xE1", "b", -1},        {"a", "A", -1},           {"ab", "ab   ", 0},
      {"a  b", "a b", -1},  // each blank weighs at level 3      {"zeta", "\xBE" "aba", -1},  // z < ž
      {"9", "a", 1},            {"a", "a!", -1},          {"", "", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sgn(collsp(l2, c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(sgn(collsp(l2, c.b, c.a)), -c.sign);
  }
  // Ch and ch differ only at level 2: the first difference is the case weight.
  std::vector<int> a = stream(l2, "ch"), b = stream(l2, "Ch");
  size_t i = 0;
  while (a[i] == b[i]) i++;
  EXPECT_EQ(a[i], 47);
  EXPECT_EQ(b[i], 48);
  // Trailing blanks do not count even with strnncoll.
  EXPECT_EQ(coll(l2, "ab", "ab  "), 0);
  EXPECT_EQ(coll(l2, "abc", "ab", true), 0);
  EXPECT_NE(coll(l2, "abc", "ab", false), 0);
  // Sort keys order like the comparison.
  std::vector<std::string> words = {"hrad", "chata", "ilex", "Chata", "cena", "\xE8" "ert",
                                    "a", "\xE1", "A", "b", "ab", "ab cd", "9"};
  for (auto &x : words)
    for (auto &y : words) {
      std::vector<uchar> kx(60), ky(60);
      zp_strnxfrm_czech(l2, kx.data(), 60, U(x.data()), x.size());
      zp_strnxfrm_czech(l2, ky.data(), 60, U(y.data()), y.size());
      EXPECT_EQ(sgn(memcmp(kx.data(), ky.data(), 60)), sgn(collsp(l2, x, y))) << x << "/" << y;
    }
}

TEST(Latin2Czech, LikeRangeAndOtherSlots) {
  char mn[6], mx[6];
  size_t lmin, lmax;
  EXPECT_EQ(l2->collation_ops->like_range(l2, "cz%", 3, '\\', '_', '%', 6, mn, mx, &lmin, &lmax),
            0);
  EXPECT_EQ(std::string(mn, 6), "      ");
  EXPECT_EQ(std::string(mx, 6), "999999");
  EXPECT_EQ(lmin, 6u);
  EXPECT_EQ(lmax, 6u);
  l2->collation_ops->like_range(l2, "ab!d%", 5, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mn, 6), "abd   ");  // "!" weighs 0 at level 0: skipped
  EXPECT_EQ(std::string(mx, 6), "abd999");
  l2->collation_ops->like_range(l2, "ab d", 4, '\\', '_', '%', 6, mn, mx, &lmin, &lmax);
  EXPECT_EQ(std::string(mn, 6), "ab    ");  // a word separator ends the prefix
  // LIKE compares bytes.
  auto wild = [](const CharSet *cs, const std::string &s, const std::string &p) {
    return cs->collation_ops->wildcmp(cs, s.data(), s.data() + s.size(), p.data(),
                                      p.data() + p.size(), '\\', '_', '%');
  };
  EXPECT_EQ(wild(l2, "chata", "ch%"), 0);
  EXPECT_EQ(wild(l2, "Chata", "ch%"), 1);
  unsigned long h1 = 1, h2 = 4, g1 = 1, g2 = 4;
  l2->collation_ops->hash_sort(l2, U("ab"), 2, &h1, &h2);
  l2->collation_ops->hash_sort(l2, U("ab  "), 4, &g1, &g2);
  EXPECT_EQ(h1, g1);
  // A trailing tab gives no weight either: equal texts, equal hashes.
  EXPECT_EQ(collsp(l2, "ab", "ab\t "), 0);
  g1 = 1, g2 = 4;
  l2->collation_ops->hash_sort(l2, U("ab\t "), 4, &g1, &g2);
  EXPECT_EQ(h1, g1);
  g1 = 1, g2 = 4;
  l2->collation_ops->hash_sort(l2, U("aB"), 2, &g1, &g2);
  EXPECT_NE(h1, g1);
  CsMatch m[2];
  EXPECT_EQ(l2->collation_ops->instr(l2, "xchy", 4, "ch", 2, m, 2), 2u);
  EXPECT_EQ(m[0].end, 1u);
  EXPECT_EQ(l2->collation_ops->instr(l2, "xChy", 4, "ch", 2, m, 2), 0u);
  EXPECT_EQ(l2->collation_ops->strnxfrmlen(l2, 3), 16u);
}

TEST(Cp1250Czech, Order) {
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"c", "\xE8", -1},        // c < č
      {"h", "ch", -1},          {"ch", "i", -1},         {"hrad", "chata", -1},
      {"C", "c", -1},           {"a", "\xE1", -1},       {"\xE1", "b", -1},
      {"ab", "ab  ", 0},        {"a", "A", 1},           {"", "", 0},
      {"z", "\x9E", -1},        // z < ž
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sgn(collsp(w, c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(sgn(collsp(w, c.b, c.a)), -c.sign);
  }
  EXPECT_EQ(stream(w, "ch"), std::vector<int>({173, 3, 0}));
  EXPECT_EQ(stream(w, "cA"), std::vector<int>({166, 164, 2, 1, 0}));
  EXPECT_EQ(_sort_order_win1250ch1[' '], 130);
  EXPECT_EQ(_sort_order_win1250ch1['@'], 162);
  EXPECT_EQ(_sort_order_win1250ch1['z'], 194);
  EXPECT_EQ(coll(w, "abc", "ab", true), 0);
  // Every byte string has its own stream: equal means the same bytes (up to
  // trailing blanks), which is what the byte-order hash assumes.
  for (int x = 0; x < 256; x++)
    for (int y = x + 1; y < 256; y++) {
      std::string a(1, (char)x), b(1, (char)y);
      if (x == ' ' || y == ' ') continue;
      ASSERT_NE(coll(w, a, b), 0) << x << " " << y;
    }
}

TEST(Cp1250Czech, LikeRange) {
  char mn[6], mx[6];
  size_t lmin, lmax;
  EXPECT_EQ(w->collation_ops->like_range(w, "abc%", 4, '\\', '_', '%', 6, mn, mx, &lmin, &lmax),
            0);
  EXPECT_EQ(std::string(mn, 6), "abc   ");
  EXPECT_EQ(std::string(mx, 6), "abi\xFF\xFF\xFF");
  EXPECT_EQ(lmin, 6u);
  EXPECT_EQ(lmax, 6u);
  EXPECT_EQ(w->collation_ops->like_range(w, "%", 1, '\\', '_', '%', 6, mn, mx, &lmin, &lmax), 1);
  EXPECT_EQ(w->collation_ops->like_range(w, "  _", 3, '\\', '_', '%', 6, mn, mx, &lmin, &lmax),
            1);
  EXPECT_EQ(w->collation_ops->like_range(w, "\\%", 2, '\\', '_', '%', 6, mn, mx, &lmin, &lmax),
            0);
  EXPECT_EQ(std::string(mn, 6), "%     ");
}

}  // namespace
