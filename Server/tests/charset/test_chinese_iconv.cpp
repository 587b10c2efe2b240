// Every mapped code of the Chinese character sets against the C library's
// iconv: decoding each code and encoding each code point must give what
// iconv gives, within the code ranges the server's tables cover.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

#include "charset/charset.h"
#include "charset/cs_chinese.h"

namespace {

class Iconv {
 public:
  Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts in whole; false when iconv rejects any of it.
  bool run(const void *in, size_t inlen, std::string *out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[32];
    char *ip = const_cast<char *>(static_cast<const char *>(in)), *op = buf;
    size_t il = inlen, ol = sizeof(buf);
    if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1) || il) return false;
    out->assign(buf, size_t(op - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

uint32_t be32(const std::string &s) {
  return uint32_t(uchar(s[0])) << 24 | uint32_t(uchar(s[1])) << 16 | uint32_t(uchar(s[2])) << 8 |
         uchar(s[3]);
}

// The library's code point for a code, or 0.
uint32_t lib_decode(Iconv &dec, const uchar *b, size_t n) {
  std::string out;
  if (!dec.run(b, n, &out) || out.size() != 4) return 0;
  return be32(out);
}

// Walks every two-byte code with the given lead and second-byte ranges.
template <class F>
void each_code(uchar lo, uchar hi, F f) {
  for (unsigned l = lo; l <= hi; l++)
    for (unsigned t = 0x40; t <= 0xFE; t++) f(uchar(l), uchar(t));
}

struct Family {
  const CharSet *cs;
  const char *lib_name;
  uchar lead_lo, lead_hi;
  // The codes the decoding tables cover (two ranges; the second may be empty).
  unsigned lo1, hi1, lo2, hi2;
  bool covers(unsigned code) const {
    return (code >= lo1 && code <= hi1) || (code >= lo2 && code <= hi2);
  }
};

// Decoding: where our table has a character it must be the library's, and
// where the library has a BMP character for a code our decoder accepts as a
// well-formed code inside its table, we must have it too.
void check_decoding(const Family &f, int *mapped) {
  Iconv dec("UTF-32BE", f.lib_name);
  ASSERT_TRUE(dec.ok());
  each_code(f.lead_lo, f.lead_hi, [&](uchar l, uchar t) {
    uchar b[2] = {l, t};
    uint64_t wc = 0;
    int n = f.cs->charset_ops->mb_wc(f.cs, &wc, b, b + 2);
    uint32_t lib = lib_decode(dec, b, 2);
    unsigned code = unsigned(l) << 8 | t;
    // Only the set's own byte structure; GB2312 decodes other second bytes
    // by their low seven bits, which the library does not.
    if (!f.cs->charset_ops->ismbchar(f.cs, (char *)b, (char *)b + 2)) return;
    if (n == 2) {
      ++*mapped;
      EXPECT_EQ(wc, lib) << std::hex << f.lib_name << " code " << code;
    } else if (lib && lib <= 0xFFFF && f.covers(code)) {
      // A code the library maps but we do not: only outside our tables.
      ADD_FAILURE() << std::hex << f.lib_name << " code " << code << " lib U+" << lib;
    }
  });
}

// Encoding: for every BMP code point, when we encode it the library must
// give the same bytes; when the library gives a code that we decode, we must
// encode to it too.
void check_encoding(const Family &f, int *mapped) {
  Iconv enc(f.lib_name, "UTF-32BE");
  ASSERT_TRUE(enc.ok());
  for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    uchar in[4] = {0, uchar(cp >> 16), uchar(cp >> 8), uchar(cp)};
    std::string lib;
    bool lib_ok = enc.run(in, 4, &lib);
    uchar out[8];
    int n = f.cs->charset_ops->wc_mb(f.cs, cp, out, out + sizeof out);
    if (n > 0) {
      ++*mapped;
      EXPECT_TRUE(lib_ok && lib == std::string((char *)out, size_t(n)))
          << std::hex << f.lib_name << " U+" << cp;
    } else if (lib_ok) {
      uint64_t wc = 0;
      int m = f.cs->charset_ops->mb_wc(f.cs, &wc, (const uchar *)lib.data(),
                                       (const uchar *)lib.data() + lib.size());
      // Private-use characters of the user-defined areas decode but lie
      // outside the encoding ranges.
      if (cp < 0xE000 || cp > 0xF8FF) {
        EXPECT_FALSE(m > 0 && wc == cp) << std::hex << f.lib_name << " U+" << cp;
      }
    }
  }
}

TEST(ChineseIconv, GbkGb2312Big5WholeTables) {
  const Family fams[] = {
      {&zp_charset_gbk_chinese_ci, "GBK", 0x81, 0xFE, 0x8140, 0xFE4F, 1, 0},
      {&zp_charset_gb2312_chinese_ci, "EUC-CN", 0xA1, 0xF7, 0xA1A1, 0xF7FE, 1, 0},
      {&zp_charset_big5_chinese_ci, "BIG5", 0xA1, 0xF9, 0xA140, 0xC7FC, 0xC940, 0xF9DC}};
  for (const Family &f : fams) {
    SCOPED_TRACE(f.lib_name);
    int dec = 0, enc = 0;
    check_decoding(f, &dec);
    check_encoding(f, &enc);
    // The tables are not empty by accident.
    EXPECT_GT(dec, 7000);
    EXPECT_GT(enc, 7000);
  }
}

// The library follows the 2022 edition of GB18030. It maps six two-byte codes
// to supplementary ideographs, which the 16-bit tables keep at their
// private-use code points, and it leaves the four-byte codes freed by the 18
// characters the 2022 edition moved unmapped, where the tables put the
// characters' former private-use code points.
const std::set<unsigned> pua_kept = {0xE816, 0xE817, 0xE818, 0xE831, 0xE83B, 0xE855};
const std::set<unsigned> pua_moved = {0xE78D, 0xE78E, 0xE78F, 0xE790, 0xE791, 0xE792,
                                      0xE793, 0xE794, 0xE795, 0xE796, 0xE81E, 0xE826,
                                      0xE82B, 0xE82C, 0xE832, 0xE843, 0xE854, 0xE864};

std::string four_of(unsigned lin) {
  std::string b(4, 0);
  b[0] = char(0x81 + lin / 12600);
  b[1] = char(0x30 + lin % 12600 / 1260);
  b[2] = char(0x81 + lin % 1260 / 10);
  b[3] = char(0x30 + lin % 10);
  return b;
}

TEST(ChineseIconv, Gb18030EveryCode) {
  const CharSet *cs = &zp_charset_gb18030_2022_chinese_ci;
  Iconv dec("UTF-32BE", "GB18030"), enc("GB18030", "UTF-32BE");
  ASSERT_TRUE(dec.ok() && enc.ok());
  auto ours = [&](const std::string &b, uint64_t *wc) {
    return cs->charset_ops->mb_wc(cs, wc, (const uchar *)b.data(), (const uchar *)b.data() + b.size());
  };
  // Two-byte codes.
  int kept = 0;
  each_code(0x81, 0xFE, [&](uchar l, uchar t) {
    if (t == 0x7F || t == 0xFF) return;
    std::string b{char(l), char(t)};
    uint64_t wc = 0;
    int n = ours(b, &wc);
    uint32_t lib = lib_decode(dec, (const uchar *)b.data(), 2);
    if (lib > 0xFFFF) {
      EXPECT_EQ(n, 2);
      EXPECT_TRUE(pua_kept.count(unsigned(wc))) << std::hex << wc;
      kept++;
    } else if (lib) {
      EXPECT_EQ(n, 2);
      EXPECT_EQ(wc, lib) << std::hex << unsigned(l) << unsigned(t);
    } else {
      EXPECT_EQ(n, CS_ILSEQ2) << std::hex << unsigned(l) << unsigned(t);
    }
  });
  EXPECT_EQ(kept, 6);
  // Four-byte codes of the BMP, and the empty rest of the table.
  int moved = 0;
  for (unsigned lin = 0; lin <= 41595; lin++) {
    std::string b = four_of(lin);
    uint64_t wc = 0;
    int n = ours(b, &wc);
    uint32_t lib = lib_decode(dec, (const uchar *)b.data(), 4);
    if (lin > 39419) {
      EXPECT_EQ(n, CS_ILSEQ2);
    } else if (!lib) {
      EXPECT_TRUE(n == 4 && pua_moved.count(unsigned(wc))) << lin;
      moved++;
    } else {
      ASSERT_EQ(n, 4) << lin;
      ASSERT_EQ(wc, lib) << lin;
    }
  }
  EXPECT_EQ(moved, 18);
  // Every BMP code point but the surrogates has a code.
  for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    uchar in[4] = {0, 0, uchar(cp >> 8), uchar(cp)}, out[4];
    std::string lib;
    bool lib_ok = enc.run(in, 4, &lib);
    int n = cs->charset_ops->wc_mb(cs, cp, out, out + 4);
    ASSERT_GT(n, 0) << std::hex << cp;
    if (pua_kept.count(cp) || pua_moved.count(cp)) {
      EXPECT_FALSE(lib_ok);
      continue;
    }
    ASSERT_TRUE(lib_ok) << std::hex << cp;
    ASSERT_EQ(lib, std::string((char *)out, size_t(n))) << std::hex << cp;
  }
  // Supplementary code points, both ways, over a stride through the range.
  // Six of them have two-byte codes in the library; here every supplementary
  // code point takes its computed four-byte code.
  const std::set<unsigned> two_byte_supp = {0x20087, 0x20089, 0x200CC, 0x215D7, 0x2298F, 0x241FE};
  for (uint32_t cp = 0x10000; cp <= 0x10FFFF; cp += (cp < 0x10FFF0 ? 7 : 1)) {
    if (two_byte_supp.count(cp)) continue;
    uchar in[4] = {0, uchar(cp >> 16), uchar(cp >> 8), uchar(cp)}, out[4];
    std::string lib;
    ASSERT_TRUE(enc.run(in, 4, &lib));
    ASSERT_EQ(cs->charset_ops->wc_mb(cs, cp, out, out + 4), 4);
    ASSERT_EQ(lib, std::string((char *)out, 4)) << std::hex << cp;
    uint64_t wc = 0;
    ASSERT_EQ(ours(lib, &wc), 4);
    ASSERT_EQ(wc, cp);
  }
}

// The first edition differs from the 2022 one in the 18 moved characters
// (both their two-byte and their four-byte codes) and in 0xA8BC, which it
// maps to a private-use code point while 0x8135F437 holds U+1E3F.
TEST(ChineseIconv, Gb18030FirstEditionDifferences) {
  const CharSet *g = &zp_charset_gb18030_chinese_ci, *g22 = &zp_charset_gb18030_2022_chinese_ci;
  struct {
    std::string code;
    uint64_t cp, cp22;
  } cases[] = {{"\xA6\xD9", 0xE78D, 0xFE10},         {"\xFE\xA0", 0xE864, 0x9FBB},
               {"\xA8\xBC", 0xE7C7, 0x1E3F},         {"\x81\x35\xF4\x37", 0x1E3F, 0xE7C7},
               {"\x84\x31\x82\x36", 0xFE10, 0xE78D}, {"\x82\x35\x90\x37", 0x9FB4, 0xE81E}};
  for (auto &c : cases) {
    uint64_t wc = 0, wc22 = 0;
    const uchar *b = (const uchar *)c.code.data(), *e = b + c.code.size();
    EXPECT_EQ(g->charset_ops->mb_wc(g, &wc, b, e), int(c.code.size()));
    EXPECT_EQ(g22->charset_ops->mb_wc(g22, &wc22, b, e), int(c.code.size()));
    EXPECT_EQ(wc, c.cp);
    EXPECT_EQ(wc22, c.cp22);
    uchar out[4];
    EXPECT_EQ(std::string((char *)out, size_t(g->charset_ops->wc_mb(g, c.cp, out, out + 4))), c.code);
  }
}

}  // namespace
