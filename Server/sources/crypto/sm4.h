// The SM4 block cipher (128-bit block, 128-bit key, 32 rounds) in software,
// with ECB and CBC over whole blocks. A context is plain memory: the 32
// encryption round keys followed by the same keys in reverse order for
// decryption, each in the low 32 bits of a 64-bit word.
//
// Lengths are byte counts that must be multiples of 16 (nothing is padded);
// any other length, or a negative one, raises error 1409 before a byte is
// touched.
#pragma once

#include <cstdint>

enum { SM4_BLOCK = 16, SM4_KEY_LEN = 16, SM4_ROUNDS = 32 };
enum { SM4_DECRYPT = 0, SM4_ENCRYPT = 1 };

struct Sm4Ctx {
  uint64_t sk[2 * SM4_ROUNDS];  // 0..31 rk0..rk31, 32..63 rk31..rk0
};

// The key expansion: the 32 round keys of a 16-byte key into sk.
void sm4_setkey(uint64_t sk[SM4_ROUNDS], const uint8_t key[SM4_KEY_LEN]);
// One block through the 32 rounds with the given round keys (encryption
// keys encipher, the reversed ones decipher); in and out may be the same.
void sm4_one_round(const uint64_t sk[SM4_ROUNDS], const uint8_t in[SM4_BLOCK], uint8_t out[SM4_BLOCK]);
// Both halves of a context from a 16-byte key.
void sm4_set_key(Sm4Ctx *ctx, const uint8_t key[SM4_KEY_LEN]);

// ECB encryption of length bytes from in to out (may be the same); mode is
// not used: ECB here always enciphers.
void sm4_crypt_ecb(const Sm4Ctx *ctx, int mode, int64_t length, const uint8_t *in, uint8_t *out);
// CBC encryption / decryption of buf in place, chained from iv; the iv
// buffer is left unchanged.
void sm4_encrypt(const Sm4Ctx *ctx, const uint8_t iv[SM4_BLOCK], uint8_t *buf, int64_t length);
void sm4_decrypt(const Sm4Ctx *ctx, const uint8_t iv[SM4_BLOCK], uint8_t *buf, int64_t length);
// CBC from in to out (may be the same): mode SM4_ENCRYPT enciphers, any
// other mode deciphers. iv ends holding the last ciphertext block, so a
// long stream can be passed in several calls.
void sm4_crypt_cbc(const Sm4Ctx *ctx, int mode, int64_t length, uint8_t iv[SM4_BLOCK], const uint8_t *in,
                   uint8_t *out);
