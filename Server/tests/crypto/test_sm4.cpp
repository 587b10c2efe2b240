// The SM4 cipher against the published example of the standard and against
// the openssl command line (data/sm4_vectors.txt, from gen/sm4_vectors.py),
// the CBC chaining rules of its three CBC entries, and the length check.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sm4.h"
#include "crypto_test_util.h"

namespace sm4_test {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string &h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string tohex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}
std::string tohex(const Bytes &b) { return tohex(b.data(), b.size()); }

struct Vector {
  std::string mode;
  Bytes key, iv, plain, cipher;
};

// The reference row of a mode from the data file.
Vector reference(const std::string &mode) {
  std::ifstream in(ZP_TEST_DATA_DIR "/sm4_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    Vector v;
    std::string k, iv, p, c;
    ss >> v.mode >> k >> iv >> p >> c;
    if (v.mode != mode) continue;
    v.key = unhex(k), v.iv = iv == "-" ? Bytes() : unhex(iv), v.plain = unhex(p), v.cipher = unhex(c);
    return v;
  }
  ADD_FAILURE() << "no " << mode << " row in sm4_vectors.txt";
  return {};
}

Sm4Ctx ctx_of(const Bytes &key) {
  Sm4Ctx c;
  sm4_set_key(&c, key.data());
  return c;
}

const char *std_key = "0123456789abcdeffedcba9876543210";

TEST(Sm4Cipher, StandardExample) {
  Bytes key = unhex(std_key), block = key;
  Sm4Ctx c = ctx_of(key);
  Bytes out(16);
  sm4_crypt_ecb(&c, SM4_ENCRYPT, 16, block.data(), out.data());
  EXPECT_EQ(tohex(out), "681edf34d206965e86b3e94f536e4246");
  // The second half of the context deciphers.
  sm4_one_round(c.sk + SM4_ROUNDS, out.data(), out.data());
  EXPECT_EQ(tohex(out), std_key);
  // Only the low 32 bits of a round-key word are keys.
  for (uint64_t &w : c.sk) EXPECT_EQ(w >> 32, 0u);
}

TEST(Sm4Cipher, StandardMillionRounds) {
  Bytes key = unhex(std_key), block = key;
  Sm4Ctx c = ctx_of(key);
  for (int i = 0; i < 1000000; i++) sm4_one_round(c.sk, block.data(), block.data());
  EXPECT_EQ(tohex(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4Cipher, EcbSeveralBlocksMatchReference) {
  Vector v = reference("ecb");
  ASSERT_EQ(v.plain.size(), 80u);
  Sm4Ctx c = ctx_of(v.key);
  Bytes out(v.plain.size());
  sm4_crypt_ecb(&c, SM4_DECRYPT, (int64_t)out.size(), v.plain.data(), out.data());  // mode is not used
  EXPECT_EQ(tohex(out), tohex(v.cipher));
  Bytes in_place = v.plain;
  sm4_crypt_ecb(&c, SM4_ENCRYPT, (int64_t)in_place.size(), in_place.data(), in_place.data());
  EXPECT_EQ(in_place, v.cipher);
}

TEST(Sm4Cipher, CbcMatchesReferenceAndComesBack) {
  Vector v = reference("cbc");
  ASSERT_EQ(v.plain.size(), 4096u);
  Sm4Ctx c = ctx_of(v.key);
  const int64_t n = (int64_t)v.plain.size();

  // sm4_crypt_cbc, separate buffers: the IV ends as the last ciphertext block.
  Bytes iv = v.iv, out(v.plain.size());
  sm4_crypt_cbc(&c, SM4_ENCRYPT, n, iv.data(), v.plain.data(), out.data());
  EXPECT_EQ(out, v.cipher);
  EXPECT_EQ(tohex(iv), tohex(v.cipher.data() + n - 16, 16));
  Bytes back(v.plain.size());
  iv = v.iv;
  sm4_crypt_cbc(&c, SM4_DECRYPT, n, iv.data(), out.data(), back.data());
  EXPECT_EQ(back, v.plain);
  EXPECT_EQ(tohex(iv), tohex(v.cipher.data() + n - 16, 16));

  // sm4_crypt_cbc in place, any mode other than 1 deciphers.
  Bytes buf = v.plain;
  iv = v.iv;
  sm4_crypt_cbc(&c, SM4_ENCRYPT, n, iv.data(), buf.data(), buf.data());
  EXPECT_EQ(buf, v.cipher);
  iv = v.iv;
  sm4_crypt_cbc(&c, 7, n, iv.data(), buf.data(), buf.data());
  EXPECT_EQ(buf, v.plain);

  // sm4_encrypt / sm4_decrypt: in place, the IV untouched.
  buf = v.plain;
  iv = v.iv;
  sm4_encrypt(&c, iv.data(), buf.data(), n);
  EXPECT_EQ(buf, v.cipher);
  EXPECT_EQ(iv, v.iv);
  sm4_decrypt(&c, iv.data(), buf.data(), n);
  EXPECT_EQ(buf, v.plain);
  EXPECT_EQ(iv, v.iv);
}

// Calls chained through the IV of sm4_crypt_cbc give the one-call result,
// whatever the cut points.
TEST(Sm4Cipher, CbcChainsAcrossCalls) {
  Vector v = reference("cbc");
  Sm4Ctx c = ctx_of(v.key);
  const std::vector<std::vector<int64_t>> cuts = {{16, 4080}, {2048, 2048}, {0, 160, 1024, 2912}};
  for (const auto &pieces : cuts) {
    for (int mode : {SM4_ENCRYPT, SM4_DECRYPT}) {
      const Bytes &from = mode == SM4_ENCRYPT ? v.plain : v.cipher;
      const Bytes &want = mode == SM4_ENCRYPT ? v.cipher : v.plain;
      Bytes buf = from, iv = v.iv;
      int64_t off = 0;
      for (int64_t len : pieces) {
        sm4_crypt_cbc(&c, mode, len, iv.data(), buf.data() + off, buf.data() + off);
        off += len;
      }
      ASSERT_EQ(off, 4096);
      EXPECT_EQ(buf, want) << "mode " << mode << ", first piece " << pieces[0];
    }
  }
}

// A length that is not whole blocks is refused before any byte changes (a
// partial tail would be read and written past the caller's buffer).
TEST(Sm4Cipher, PartialBlockLengthIsRefused) {
  Bytes key = unhex(std_key);
  Sm4Ctx c = ctx_of(key);
  for (int64_t len : {int64_t(1), int64_t(15), int64_t(17), int64_t(-16)}) {
    Bytes buf(48, 0xAB), out(48, 0xCD), iv(16, 0x11);
    const Bytes buf0 = buf, out0 = out, iv0 = iv;
    EXPECT_EQ(raised([&] { sm4_crypt_ecb(&c, 0, len, buf.data(), out.data()); }), 1409) << len;
    EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_ENCRYPT, len, iv.data(), buf.data(), out.data()); }), 1409);
    EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_DECRYPT, len, iv.data(), buf.data(), out.data()); }), 1409);
    EXPECT_EQ(raised([&] { sm4_encrypt(&c, iv.data(), buf.data(), len); }), 1409);
    EXPECT_EQ(raised([&] { sm4_decrypt(&c, iv.data(), buf.data(), len); }), 1409);
    EXPECT_EQ(buf, buf0);
    EXPECT_EQ(out, out0);
    EXPECT_EQ(iv, iv0);
  }
  // Zero bytes is a valid, empty run.
  Bytes iv(16, 0x11);
  EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_ENCRYPT, 0, iv.data(), nullptr, nullptr); }), 0);
  EXPECT_EQ(iv, Bytes(16, 0x11));
}

}  // namespace sm4_test
