// Block-cipher padding: what pad_data appends for each mode, and that
// unpad_data accepts exactly what pad_data writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cipher_pad.h"
#include "crypto_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The refusal raises through the error log of a work directory.
class CipherPad : public CryptoWorkDir {};

Bytes pad(const Bytes &in, int32_t kind, int32_t mode, int *rc) {
  Bytes out(in.size() + 16, 0xEE);
  uint32_t n = 0;
  *rc = pad_data(in.data(), (int32_t)in.size(), out.data(), &n, kind, mode);
  out.resize(*rc ? n : 0);
  return out;
}

TEST_F(CipherPad, AppendsThePaddingOfEachMode) {
  struct Case {
    int len, kind, mode;
    Bytes tail;  // the bytes after the data
  } cases[] = {
      {13, ZP_CIPHER_DES, ZP_PAD_PKCS, {3, 3, 3}},
      {16, ZP_CIPHER_AES128, ZP_PAD_PKCS, Bytes(16, 16)},
      {0, ZP_CIPHER_AES256, ZP_PAD_PKCS, Bytes(16, 16)},
      {5, ZP_CIPHER_DES3, ZP_PAD_FF, {0xFF, 0xFF, 3}},
      {8, ZP_CIPHER_PBE_MD5DES, ZP_PAD_FF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8}},
      {16, ZP_CIPHER_AES192, ZP_PAD_ZERO, Bytes(16, 0)},
      {3, ZP_CIPHER_DES3_2KEY, ZP_PAD_ZERO, Bytes(5, 0)},
      {24, ZP_CIPHER_DES, ZP_PAD_NONE, {}},
  };
  for (const Case &c : cases) {
    Bytes in(c.len, 'a');
    in.reserve(1);  // an empty input still has an address
    int rc = 0;
    Bytes out = pad(in, c.kind, c.mode, &rc);
    ASSERT_EQ(rc, 1) << c.len << "/" << c.mode;
    Bytes want = in;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(out, want) << c.len << "/" << c.mode;
    uint32_t back = 99;
    EXPECT_EQ(unpad_data(out.data(), (int32_t)out.size(), &back, c.kind, c.mode), 1);
    EXPECT_EQ(back, (uint32_t)c.len) << c.len << "/" << c.mode;
  }
}

TEST_F(CipherPad, RefusesWhatItCannotPad) {
  Bytes in(20, 'a'), out(40);
  uint32_t n = 7;
  // Whole blocks only: 20 bytes under an 8-byte block.
  EXPECT_EQ(raised([&] { pad_data(in.data(), 20, out.data(), &n, ZP_CIPHER_DES, ZP_PAD_NONE); }), 578);
  struct Case {
    const uint8_t *data;
    int32_t len, kind, mode;
    uint32_t *out_len;
  } cases[] = {
      {in.data(), 20, 9, ZP_PAD_PKCS, &n},            // no such cipher kind
      {in.data(), 20, 4, ZP_PAD_PKCS, &n},
      {in.data(), 20, ZP_CIPHER_DES, 0x5000, &n},     // no such padding mode
      {nullptr, 20, ZP_CIPHER_DES, ZP_PAD_PKCS, &n},
      {in.data(), -1, ZP_CIPHER_DES, ZP_PAD_PKCS, &n},
      {in.data(), 20, ZP_CIPHER_DES, ZP_PAD_PKCS, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pad_data(c.data, c.len, out.data(), c.out_len, c.kind, c.mode), 0) << c.kind << "/" << c.mode;
    EXPECT_EQ(unpad_data(c.data, c.len, c.out_len, c.kind, c.mode), 0) << c.kind << "/" << c.mode;
  }
  EXPECT_EQ(n, 7u) << "nothing written";
}

// Only well-formed padding comes off: a last byte from 1 to the block size
// and within the input, the bytes before it as written.
TEST_F(CipherPad, UnpadAcceptsOnlyWellFormedPadding) {
  struct Case {
    Bytes data;
    int32_t kind, mode;
    int rc;
    uint32_t len;
  } cases[] = {
      {Bytes(16, 16), ZP_CIPHER_AES128, ZP_PAD_PKCS, 1, 0},
      {{'a', 'b', 2, 2}, ZP_CIPHER_DES, ZP_PAD_PKCS, 1, 2},
      {{'a', 'b', 'c', 0}, ZP_CIPHER_DES, ZP_PAD_PKCS, 0, 0},           // last byte 0
      {Bytes(16, 17), ZP_CIPHER_AES128, ZP_PAD_PKCS, 0, 0},             // above the block
      {{9, 9, 9, 9, 9, 9, 9, 9, 9}, ZP_CIPHER_DES, ZP_PAD_PKCS, 0, 0},  // above an 8-byte block
      {{5, 5, 5}, ZP_CIPHER_AES128, ZP_PAD_PKCS, 0, 0},                 // longer than the input
      {{'a', 'b', 7, 3, 3}, ZP_CIPHER_DES, ZP_PAD_PKCS, 0, 0},          // a pad byte differs
      {{}, ZP_CIPHER_AES128, ZP_PAD_PKCS, 0, 0},                        // empty input
      {{'a', 0xFF, 0xFF, 3}, ZP_CIPHER_DES, ZP_PAD_FF, 1, 1},
      {{'a', 0xFE, 0xFF, 3}, ZP_CIPHER_DES, ZP_PAD_FF, 0, 0},
      {{'a', 0, 'b', 0, 0}, ZP_CIPHER_DES, ZP_PAD_ZERO, 1, 3},
      {{0, 0, 0}, ZP_CIPHER_DES, ZP_PAD_ZERO, 1, 0},                    // data zeros go too
      {{'a', 'b', 'c'}, ZP_CIPHER_DES, ZP_PAD_NONE, 1, 3},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case &c = cases[i];
    uint32_t n = 12345;
    EXPECT_EQ(unpad_data(c.data.empty() ? reinterpret_cast<const uint8_t *>("") : c.data.data(),
                         (int32_t)c.data.size(), &n, c.kind, c.mode),
              c.rc)
        << "case " << i;
    EXPECT_EQ(n, c.rc ? c.len : 12345u) << "case " << i;
  }
}

}  // namespace
