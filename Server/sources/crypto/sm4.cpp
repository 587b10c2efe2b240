// The SM4 block cipher: key expansion, the 32-round block transform and the
// ECB and CBC chaining over whole blocks.
//
// Words are read and written big-endian. Round i computes
//   X[i+4] = X[i] ^ T(X[i+1] ^ X[i+2] ^ X[i+3] ^ rk[i])
// with T the S-box on each byte followed by the linear mix L, and the block
// leaves as (X35, X34, X33, X32). The key expansion runs the same recurrence
// over K[i] = MK[i] ^ FK[i] with CK[i] in place of the round key and the
// lighter mix L'.
#include "crypto/sm4.h"

#include <cstring>
#include <string.h>

#include "frame/error.h"

// Named, not anonymous: the area compiles in batches, and the generic helper
// names would meet the other ciphers' own.
namespace sm4_impl {

const uint8_t sm4_sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

// The system parameters of the key expansion.
const uint32_t sm4_fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// The fixed parameters CK[i]: byte j of CK[i] is 7 * (4i + j) mod 256.
struct CkTable {
  uint32_t ck[SM4_ROUNDS];
  constexpr CkTable() : ck() {
    for (int i = 0; i < SM4_ROUNDS; i++)
      for (int j = 0; j < 4; j++) ck[i] = ck[i] << 8 | (uint32_t)((7 * (4 * i + j)) & 0xFF);
  }
};
constexpr CkTable sm4_ck;
static_assert(sm4_ck.ck[0] == 0x00070e15 && sm4_ck.ck[31] == 0x646b7279);

inline uint32_t rotl(uint32_t w, unsigned r) { return (w << r) | (w >> (32 - r)); }
inline uint32_t get_be(const uint8_t *b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
inline void put_be(uint32_t w, uint8_t *b) {
  b[0] = (uint8_t)(w >> 24);
  b[1] = (uint8_t)(w >> 16);
  b[2] = (uint8_t)(w >> 8);
  b[3] = (uint8_t)w;
}

// The S-box on each of the four bytes.
inline uint32_t tau(uint32_t a) {
  return (uint32_t)sm4_sbox[a >> 24] << 24 | (uint32_t)sm4_sbox[(a >> 16) & 0xFF] << 16 |
         (uint32_t)sm4_sbox[(a >> 8) & 0xFF] << 8 | sm4_sbox[a & 0xFF];
}
// T of the rounds and T' of the key expansion.
inline uint32_t round_t(uint32_t a) {
  uint32_t b = tau(a);
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}
inline uint32_t key_t(uint32_t a) {
  uint32_t b = tau(a);
  return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// Contract: lengths are whole blocks; anything else is refused before the
// data is touched (a partial tail would be read and written past its end).
void check_length(int64_t length) {
  if (length < 0 || length % SM4_BLOCK != 0) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
}

inline void xor_block(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < SM4_BLOCK; i++) dst[i] = a[i] ^ b[i];
}

}  // namespace sm4_impl

using sm4_impl::sm4_ck;
using sm4_impl::sm4_fk;

void sm4_setkey(uint64_t sk[SM4_ROUNDS], const uint8_t key[SM4_KEY_LEN]) {
  uint32_t k[4];
  for (int i = 0; i < 4; i++) k[i] = sm4_impl::get_be(key + 4 * i) ^ sm4_fk[i];
  for (int i = 0; i < SM4_ROUNDS; i++) {
    uint32_t rk = k[i % 4] ^ sm4_impl::key_t(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ sm4_ck.ck[i]);
    k[i % 4] = rk;
    sk[i] = rk;
  }
  explicit_bzero(k, sizeof k);
}

void sm4_one_round(const uint64_t sk[SM4_ROUNDS], const uint8_t in[SM4_BLOCK], uint8_t out[SM4_BLOCK]) {
  uint32_t x[4];
  for (int i = 0; i < 4; i++) x[i] = sm4_impl::get_be(in + 4 * i);
  for (int i = 0; i < SM4_ROUNDS; i++)
    x[i % 4] ^= sm4_impl::round_t(x[(i + 1) % 4] ^ x[(i + 2) % 4] ^ x[(i + 3) % 4] ^ (uint32_t)sk[i]);
  // After 32 rounds x[0..3] hold X32..X35; the output is their reverse.
  for (int i = 0; i < 4; i++) sm4_impl::put_be(x[3 - i], out + 4 * i);
  explicit_bzero(x, sizeof x);
}

void sm4_set_key(Sm4Ctx *ctx, const uint8_t key[SM4_KEY_LEN]) {
  sm4_setkey(ctx->sk, key);
  for (int i = 0; i < SM4_ROUNDS; i++) ctx->sk[SM4_ROUNDS + i] = ctx->sk[SM4_ROUNDS - 1 - i];
}

void sm4_crypt_ecb(const Sm4Ctx *ctx, int mode, int64_t length, const uint8_t *in, uint8_t *out) {
  (void)mode;
  sm4_impl::check_length(length);
  for (int64_t off = 0; off < length; off += SM4_BLOCK) sm4_one_round(ctx->sk, in + off, out + off);
}

void sm4_crypt_cbc(const Sm4Ctx *ctx, int mode, int64_t length, uint8_t iv[SM4_BLOCK], const uint8_t *in,
                   uint8_t *out) {
  sm4_impl::check_length(length);
  if (mode == SM4_ENCRYPT) {
    for (int64_t off = 0; off < length; off += SM4_BLOCK) {
      sm4_impl::xor_block(out + off, in + off, iv);
      sm4_one_round(ctx->sk, out + off, out + off);
      std::memcpy(iv, out + off, SM4_BLOCK);
    }
    return;
  }
  uint8_t c[SM4_BLOCK];
  for (int64_t off = 0; off < length; off += SM4_BLOCK) {
    // The ciphertext block is kept before out (maybe the same memory) is
    // written: it chains the next block.
    std::memcpy(c, in + off, SM4_BLOCK);
    sm4_one_round(ctx->sk + SM4_ROUNDS, c, out + off);
    sm4_impl::xor_block(out + off, out + off, iv);
    std::memcpy(iv, c, SM4_BLOCK);
  }
}

void sm4_encrypt(const Sm4Ctx *ctx, const uint8_t iv[SM4_BLOCK], uint8_t *buf, int64_t length) {
  uint8_t chain[SM4_BLOCK];
  std::memcpy(chain, iv, SM4_BLOCK);
  sm4_crypt_cbc(ctx, SM4_ENCRYPT, length, chain, buf, buf);
}

void sm4_decrypt(const Sm4Ctx *ctx, const uint8_t iv[SM4_BLOCK], uint8_t *buf, int64_t length) {
  uint8_t chain[SM4_BLOCK];
  std::memcpy(chain, iv, SM4_BLOCK);
  sm4_crypt_cbc(ctx, SM4_DECRYPT, length, chain, buf, buf);
}
