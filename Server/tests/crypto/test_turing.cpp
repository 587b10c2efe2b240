// The Turing stream cipher against the designers' published keystream, the
// key-length rule, and the 3400-byte block rule of enciphered streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/turing.h"
#include "crypto_test_util.h"

namespace {

std::vector<uint8_t> hex(const char *h) {
  std::vector<uint8_t> out;
  for (const char *p = h; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back((uint8_t)std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

TuringCtx *new_ctx() { return static_cast<TuringCtx *>(calloc(1, sizeof(TuringCtx))); }

// n bytes of keystream for a key and IV.
std::vector<uint8_t> keystream(const uint8_t *key, int klen, const uint8_t *iv, int ivlen, size_t n) {
  TuringCtx *c = new_ctx();
  turing_key(c, key, klen);
  turing_IV(c, iv, ivlen);
  std::vector<uint8_t> out((n + TURING_BLOCK - 1) / TURING_BLOCK * TURING_BLOCK);
  for (size_t i = 0; i < out.size(); i += TURING_BLOCK) EXPECT_EQ(turing_gen(c, out.data() + i), TURING_BLOCK);
  free(c);
  out.resize(n);
  return out;
}

// The reference test of the cipher's designers: key "test key 128bits",
// IV of four zero bytes; the first 20 bytes and the 20 bytes at 9999.
TEST(Turing, PublishedKeystream) {
  const uint8_t *key = reinterpret_cast<const uint8_t *>("test key 128bits");
  const uint8_t iv[4] = {0, 0, 0, 0};
  std::vector<uint8_t> ks = keystream(key, 16, iv, 4, 9999 + 20);
  EXPECT_EQ(std::vector<uint8_t>(ks.begin(), ks.begin() + 20),
            hex("69 66 26 bb dc 6e 09 f6 da 9a ba b5 b5 6c 14 87 82 46 df 18"));
  EXPECT_EQ(std::vector<uint8_t>(ks.begin() + 9999, ks.end()),
            hex("5d a8 8c ed 8a a6 55 ba 78 08 ef f8 cf 32 63 c0 75 e4 40 3c"));
}

#if defined(NDEBUG) && !defined(ZP_SANITIZE)
// The designers' iterated tests (999999 rekeyings / re-IVs); run only in
// optimised builds for their length. The first exercises 5-word keys with
// an empty IV, the second the IV path.
TEST(Turing, PublishedIteratedKeysAndIVs) {
  // The harness starts from the buffer its first test left behind.
  std::vector<uint8_t> buf = keystream(reinterpret_cast<const uint8_t *>("test key 128bits"), 16,
                                       std::vector<uint8_t>(4, 0).data(), 4, TURING_BLOCK);
  TuringCtx *c = new_ctx();
  for (int i = 0; i < 999999; i++) {
    turing_key(c, buf.data(), 20);
    turing_IV(c, nullptr, 0);
    turing_gen(c, buf.data());
  }
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 20),
            hex("62 a4 e8 a7 b0 49 6d 45 9e 00 d5 5e 98 21 41 55 f9 68 81 8c"));

  turing_key(c, reinterpret_cast<const uint8_t *>("test key 128bits"), 16);
  turing_IV(c, nullptr, 0);
  std::fill(buf.begin(), buf.end(), 0);
  turing_gen(c, buf.data());
  for (int i = 0; i < 999999; i++) {
    turing_IV(c, buf.data(), 4);
    turing_gen(c, buf.data());
  }
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 20),
            hex("7e 37 ee 34 9c 06 14 72 20 cb b9 d3 f1 db c5 d0 ac 0f d5 cf"));
  free(c);
}
#endif

// Lengths the cipher does not take whole use the longest usable prefix.
TEST(Turing, KeyLengthRule) {
  uint8_t key[40];
  for (int i = 0; i < 40; i++) key[i] = (uint8_t)(i * 7 + 1);
  struct Case {
    int len, same_as;
  } cases[] = {{40, 32}, {33, 32}, {14, 12}, {3, 0}, {1, 0}, {-5, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.len);
    EXPECT_EQ(keystream(key, k.len, nullptr, 0, 700), keystream(key, k.same_as, nullptr, 0, 700));
  }
  // And the prefix really is a different key from a shorter one.
  EXPECT_NE(keystream(key, 32, nullptr, 0, 40), keystream(key, 28, nullptr, 0, 40));
}

TEST(Turing, SuccessiveCallsContinueTheStream) {
  const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  std::vector<uint8_t> two = keystream(key, 32, nullptr, 0, 2 * TURING_BLOCK);
  EXPECT_NE(std::vector<uint8_t>(two.begin(), two.begin() + TURING_BLOCK),
            std::vector<uint8_t>(two.begin() + TURING_BLOCK, two.end()));
  // The register is back in its starting alignment after each call: a
  // fresh context with the same key gives the same two blocks.
  EXPECT_EQ(two, keystream(key, 32, nullptr, 0, 2 * TURING_BLOCK));
}

TEST(Turing, BadIVIsRefused) {
  TuringCtx *c = new_ctx();
  uint8_t key[32] = {0}, iv[20] = {0};
  turing_key(c, key, 32);
  EXPECT_EQ(raised([&] { turing_IV(c, iv, 6); }), 578);   // not whole words
  EXPECT_EQ(raised([&] { turing_IV(c, iv, 20); }), 578);  // 20 + 32 > 48
  EXPECT_EQ(raised([&] { turing_IV(c, iv, 16); }), 0);
  free(c);
}

// Each 340-byte block serves ten passes; byte 3400 starts the next block.
TEST(Turing, StreamBlockRule) {
  const uint8_t *key = reinterpret_cast<const uint8_t *>("0123456789abcdef0123456789abcdef");
  std::vector<uint8_t> blocks = keystream(key, 32, nullptr, 0, 3 * TURING_BLOCK);
  TuringCtx *c = new_ctx();
  turing_stream_init(c, key, 32);
  std::vector<uint8_t> zeros(7000, 0);
  turing_stream_xor(c, zeros.data(), 1234);  // in uneven pieces
  turing_stream_xor(c, zeros.data() + 1234, zeros.size() - 1234);
  for (int i = 0; i < 3400; i += 340) EXPECT_EQ(zeros[i], blocks[0]) << i;
  EXPECT_EQ(zeros[339], blocks[339]);
  EXPECT_EQ(zeros[3399], blocks[339]);
  EXPECT_EQ(zeros[3400], blocks[TURING_BLOCK]);
  EXPECT_EQ(zeros[3401], blocks[TURING_BLOCK + 1]);
  EXPECT_EQ(zeros[6799], blocks[TURING_BLOCK + 339]) << "block 2 also serves ten passes";
  EXPECT_EQ(zeros[6800], blocks[2 * TURING_BLOCK]);
  EXPECT_EQ(c->keystream_pos, 7000 - 6800);
  free(c);
}

TEST(Turing, DecipherRestoresAndDirectionsAgree) {
  const uint8_t *key = reinterpret_cast<const uint8_t *>("session key of thirty-two bytes!");
  std::string plain;
  for (int i = 0; i < 9000; i++) plain += (char)('a' + i % 26);
  std::vector<uint8_t> data(plain.begin(), plain.end());
  TuringCtx *send = new_ctx(), *recv = new_ctx();
  turing_stream_init(send, key, 32);
  turing_stream_init(recv, key, 32);
  turing_stream_xor(send, data.data(), data.size());
  EXPECT_NE(std::string(data.begin(), data.end()), plain);
  turing_stream_xor(recv, data.data(), data.size());
  EXPECT_EQ(std::string(data.begin(), data.end()), plain);
  free(send);
  free(recv);
}

}  // namespace
