// Codecs and hashes: published vectors (RFC 4648, RFC 1321, CRC-16/XMODEM)
// and the vectors of scripts/gen/gen_codec_vectors.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "test_raised.h"

namespace {

std::string hex(const unsigned char *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string unhex(const std::string &h) {
  std::string s;
  if (h == "-") return s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return s;
}

struct B64Case {
  const char *plain;
  const char *coded;
};
const B64Case kRfc4648[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                            {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};

TEST(Base64, Rfc4648VectorsThroughEveryForm) {
  for (const B64Case &c : kRfc4648) {
    SCOPED_TRACE(c.plain);
    int n = (int)std::strlen(c.plain), m = (int)std::strlen(c.coded);
    char out[64];
    EXPECT_EQ(base64_encode(c.plain, n, out), m);
    EXPECT_STREQ(out, c.coded);
    int len = -1;
    char *a = base64_encode(c.plain, n, &len);
    EXPECT_EQ(len, m);
    EXPECT_STREQ(a, c.coded);
    mc_free(a);

    char dec[64];
    EXPECT_EQ(base64_decode(c.coded, m, dec), n);
    EXPECT_EQ(std::string(dec, n), c.plain);
    EXPECT_EQ(dec[n], 0);
    char *d = base64_decode(c.coded, m, &len);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(len, n);
    EXPECT_EQ(std::string(d, n), c.plain);
    EXPECT_EQ(d[n], 0);
    mc_free(d);
    EXPECT_EQ(base64_decode_lf(c.coded, m, dec), n);
    EXPECT_EQ(std::string(dec, n), c.plain);

    EXPECT_EQ(base64_encode_lf(c.plain, n, out), m);
    EXPECT_EQ(std::string(out, m), c.coded);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  unsigned char all[256];
  for (int i = 0; i < 256; i++) all[i] = (unsigned char)i;
  char coded[400];
  int m = base64_encode(all, 256, coded);
  ASSERT_EQ(m, 344);
  char back[300];
  ASSERT_EQ(base64_decode(coded, m, back), 256);
  EXPECT_EQ(std::memcmp(back, all, 256), 0);
  ASSERT_EQ(base64_decode_lf(coded, m, back), 256);
  EXPECT_EQ(std::memcmp(back, all, 256), 0);
}

TEST(Base64, LineWrapping) {
  std::string data(200, 'x');
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 31 + 7);
  for (int n : {0, 1, 56, 57, 58, 114, 115, 200}) {
    SCOPED_TRACE(n);
    char plain[300], wrapped[320];
    int pm = base64_encode(data.data(), n, plain);
    int wm = base64_encode_lf(data.data(), n, wrapped);
    EXPECT_EQ(wm, base64_encode_lf_len(data.data(), n));
    // Removing the line feeds gives the plain text; every line but the
    // last holds 76 characters; the output ends with a feed exactly when its
    // last line is full.
    std::string w(wrapped, wm), joined;
    size_t line = 0;
    for (size_t i = 0; i < w.size(); i++) {
      if (w[i] == '\n') {
        EXPECT_EQ(line, 76u);
        line = 0;
      } else {
        joined += w[i];
        line++;
      }
    }
    EXPECT_EQ(joined, std::string(plain, pm));
    EXPECT_EQ(n > 0 && n % 57 == 0, !w.empty() && w.back() == '\n');
    // And the strict decoder reads it back.
    char back[300];
    ASSERT_EQ(base64_decode_lf(wrapped, wm, back), n);
    EXPECT_EQ(std::memcmp(back, data.data(), n), 0);
  }
  char out[100];
  EXPECT_EQ(base64_encode_lf(data.data(), 57, out), 77);
  EXPECT_EQ(out[76], '\n');
  EXPECT_EQ(base64_encode_lf(data.data(), 58, out), 81);
  EXPECT_EQ(out[76], '\n');
  EXPECT_NE(out[80], '\n');
}

TEST(Base64, PlainDecoderStopsAndSkips) {
  char out[32];
  // Stops at the first '=' and ignores what follows.
  EXPECT_EQ(base64_decode("Zm8=Zm9v", 8, out), 2);
  EXPECT_STREQ(out, "fo");
  // Skips a line feed (and any other non-alphabet byte) inside the text.
  EXPECT_EQ(base64_decode("Zm9v\nYmFy", 9, out), 6);
  EXPECT_STREQ(out, "foobar");
  EXPECT_EQ(base64_decode("Zm9v*Ym\r\nFy", 11, out), 6);
  EXPECT_STREQ(out, "foobar");
  // Stops at a NUL, and never reads past the given length.
  EXPECT_EQ(base64_decode("Zm9v\0YmFy", 9, out), 3);
  EXPECT_EQ(base64_decode("Zm9vYmFy", 4, out), 3);
  EXPECT_STREQ(out, "foo");
}

TEST(Base64, AllocatingDecoderPadding) {
  int len = -1;
  // '=' first or second in a group: null.
  for (const char *bad : {"=AAA", "Q===", "Zm9v=AAA", "Zm9vQ==="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64_decode(bad, (int)std::strlen(bad), &len), nullptr);
  }
  char *d = base64_decode("QQ==", 4, &len);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(d[0], 'A');
  mc_free(d);
  // More characters than whole groups would need more room than 3 bytes per
  // 4 characters of the length: refused rather than overrun.
  EXPECT_EQ(base64_decode("QUJDRA", 6, &len), nullptr);
  // An empty text decodes to nothing.
  d = base64_decode("", 0, &len);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(len, 0);
  mc_free(d);
}

TEST(Base64, StrictDecoder) {
  char out[64];
  EXPECT_EQ(base64_decode_lf(" Zm9v\r\n\tYmFy \n", 14, out), 6);
  EXPECT_EQ(std::string(out, 6), "foobar");
  // '=' third: one byte, whatever the fourth character is.
  EXPECT_EQ(base64_decode_lf("QQ=A", 4, out), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(base64_decode_lf("QUI=", 4, out), 2);
  EXPECT_EQ(std::string(out, 2), "AB");
  // Exactly len characters are read.
  EXPECT_EQ(base64_decode_lf("Zm9vYmFy", 4, out), 3);
  EXPECT_EQ(base64_decode_lf_len("Zm9vYmFy", 8), 6);

  const char *kEq = "BASE64解码错误：解码序列出现意外字符\"=\"";
  const char *kBad = "BASE64解码错误：解码序列出现无效字符";
  const char *kEnd = "BASE64解码错误：无效的结束序列";
  struct Bad {
    const char *text;
    int len;
    const char *msg;
  };
  const Bad bad[] = {
      {"=AAA", 4, kEq},     {"Q=AA", 4, kEq},     {"Zm9v=AAA", 8, kEq},
      {"Zm9v!AAA", 8, kBad}, {"Zm\x80v", 4, kBad}, {"Zm\x7fv", 4, kBad}, {"Zm\0v", 4, kBad},
      {"Zm9vYmF", 7, kEnd},  {"Zm9v\nY", 6, kEnd},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(raised([&] { base64_decode_lf(b.text, b.len, out); }), ERR_BASE64_DEC_ERROR);
    EXPECT_STREQ(curr_thd()->err_msg, b.msg);
  }
}

// ---- checksums, hashes and digests ------------------------------------------

TEST(Crc16, XmodemCheckValues) {
  EXPECT_EQ(crc("123456789", 9), 0x31C3);
  EXPECT_EQ(crc("", 0), 0);
  EXPECT_EQ(crc("123456789", -5), 0);
  EXPECT_EQ(crctttab[0], 0u);
  EXPECT_EQ(crctttab[1], 0x1021u);
  EXPECT_EQ(crctttab[255], 0x1EF0u);
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char *text;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) {
    unsigned char d[16];
    str_md5_new(c.text, (int)std::strlen(c.text), d);
    EXPECT_EQ(hex(d, 16), c.digest) << c.text;
  }
}

TEST(Md5, WideWordVariantDiffers) {
  unsigned char d[16];
  str_md5("abc", 3, d);
  EXPECT_EQ(hex(d, 16), "7999dc75e8da648c6727e137c5b77803");
  str_md5("", 0, d);
  EXPECT_EQ(hex(d, 16), "e4c23762ed2823a27e62a64b95c024e7");
}

TEST(Hashes, EdgeValues) {
  EXPECT_EQ(hash_bytes_uint32(0), 0xEFBEC0AFu);
  uint32_t k = 0xDEADBEEF;
  EXPECT_EQ(uint32_hash(&k, 99), hash_bytes_uint32(k));
  // No bytes: the seed reduced modulo 1315423911, keeping its sign.
  EXPECT_EQ(tag_hash(5, "", 0), 5);
  EXPECT_EQ(tag_hash(2000000000, "", 0), 2000000000 - 1315423911);
  EXPECT_EQ(tag_hash(-2000000000, "", 0), -2000000000 + 1315423911);
  EXPECT_EQ(RSHash("abc", 0), 0);
  // Equal decimal values of different scales hash alike; the sign is not
  // hashed (1.5 as scale 1 / 15, scale 3 / 1500, negative scale 1).
  const unsigned char d1[] = {1, 15}, d3[] = {3, 0xDC, 0x05}, dn[] = {0x81, 15};
  EXPECT_EQ(num_hash(0, d1, 2), num_hash(0, d3, 3));
  EXPECT_EQ(num_hash(0, d1, 2), num_hash(0, dn, 2));
  EXPECT_NE(num_hash(0, d1, 2), num_hash(1, d1, 2));
}

// The canonical decimal form: one form for every scale of a value, -0 as 0,
// the minimal length; integer zeros and the sign of a non-zero value stay.
// Bytes are the flag (sign 0x80, scale) and the little-endian magnitude.
TEST(Hashes, DecimalCanonicalForm) {
  struct Case {
    const char *in, *out;
  } const cases[] = {
      {"010a", "0001"},                                  // 1.0 -> 1
      {"0264", "0001"},                                  // 1.00 -> 1
      {"03dc05", "010f"},                                // 1.500 -> 1.5
      {"8296", "810f"},                                  // -1.50 -> -1.5
      {"0001", "0001"},                                  // 1
      {"000a", "000a"},                                  // 10 keeps its zero
      {"020a", "0101"},                                  // 0.10 -> 0.1
      {"0200", "0000"},                                  // 0.00 -> 0
      {"8100", "0000"},                                  // -0.0 -> 0
      {"8000", "0000"},                                  // -0 -> 0
      {"03000000", "0000"},                              // a zero of needless length
      {"0a01000000", "0a01"},                            // 1e-10 at needless length
      {"0affffffff3f228a097ac4865aa84c3b4b", "0affffffff3f228a097ac4865aa84c3b4b"},  // 38 nines, scale 10
      {"8900927cdd509049c4133302f0f6b04909", "801581396eb1c9be46321be427"},          // -(29 digits)e9 at scale 9
      {"2500000000a036f400d946dad510ee8507", "0001"},  // 10^37 at scale 37 -> 1
      {"2600000000a036f400d946dad510ee8507", "0101"},  // 10^37 at scale 38 -> 0.1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    const std::string in = unhex(c.in);
    unsigned char out[17];
    const int n = num_canon(in.data(), (int)in.size(), out);
    ASSERT_GT(n, 0);
    EXPECT_LE(n, (int)in.size());
    EXPECT_EQ(hex(out, (size_t)n), c.out);
    // The form is its own form, and keeps the value's hash.
    unsigned char again[17];
    EXPECT_EQ(num_canon(out, n, again), n);
    EXPECT_EQ(hex(again, (size_t)n), c.out);
    EXPECT_EQ(num_hash(7, out, n), num_hash(7, in.data(), (int)in.size()));
  }
  // No stored decimal has 0 or more than 17 bytes.
  unsigned char out[17] = {0x5A};
  const unsigned char big[18] = {1};
  EXPECT_EQ(num_canon(big, 0, out), -1);
  EXPECT_EQ(num_canon(big, 18, out), -1);
  EXPECT_EQ(out[0], 0x5A);
}

// Every vector of the generated file, which covers block and padding
// boundaries, sign-extended tail bytes and wrap-around.
TEST(Hashes, GeneratedVectors) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/codec_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string kind, hexin, expect;
    long long seed;
    ls >> kind >> seed >> hexin >> expect;
    std::string data = unhex(hexin);
    int n = (int)data.size();
    SCOPED_TRACE(line);
    unsigned char d[16];
    if (kind == "crc") {
      EXPECT_EQ(crc(data.data(), n), std::stoi(expect));
    } else if (kind == "md5") {
      str_md5_new(data.data(), n, d);
      EXPECT_EQ(hex(d, 16), expect);
    } else if (kind == "md5v") {
      str_md5(data.data(), n, d);
      EXPECT_EQ(hex(d, 16), expect);
    } else if (kind == "rs") {
      EXPECT_EQ(RSHash(data.data(), n), std::stoll(expect));
    } else if (kind == "tag") {
      EXPECT_EQ(tag_hash((int32_t)seed, data.data(), n), std::stoll(expect));
      if (n == 8) {
        int64_t x;
        std::memcpy(&x, data.data(), 8);
        EXPECT_EQ(tag_hash8((int32_t)seed, x), std::stoll(expect));
      }
    } else if (kind == "hbu") {
      EXPECT_EQ(hash_bytes_uint32((uint32_t)std::stoul(hexin, nullptr, 16)), std::stoul(expect));
    } else if (kind == "num") {
      EXPECT_EQ(num_hash((int32_t)seed, data.data(), n), std::stoll(expect));
    } else {
      ADD_FAILURE() << "unknown vector kind";
    }
    checked++;
  }
  EXPECT_EQ(checked, 285);
}

}  // namespace
