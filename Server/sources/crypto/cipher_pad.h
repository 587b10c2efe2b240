// The system's own padding of block ciphers, and the codes shared by the
// DES and AES slots of the algorithm table and their callers: cipher kinds,
// chain modes and padding modes.
#pragma once

#include <cstdint>

// Cipher kinds: the DES family has 8-byte blocks, the AES family 16-byte.
enum : int32_t {
  ZP_CIPHER_DES = 1,
  ZP_CIPHER_DES3_2KEY = 2,
  ZP_CIPHER_DES3 = 3,
  ZP_CIPHER_PBE_MD5DES = 5,
  ZP_CIPHER_AES128 = 6,
  ZP_CIPHER_AES192 = 7,
  ZP_CIPHER_AES256 = 8,
};

// Chain modes.
enum : int32_t {
  ZP_CHAIN_CBC = 0x100,
  ZP_CHAIN_CFB = 0x200,
  ZP_CHAIN_ECB = 0x300,
  ZP_CHAIN_OFB = 0x400,
};

// Padding modes, applied only in CBC and ECB.
enum : int32_t {
  ZP_PAD_PKCS = 0x1000,  // n bytes of value n
  ZP_PAD_NONE = 0x2000,  // whole blocks only
  ZP_PAD_ZERO = 0x3000,  // n zero bytes
  ZP_PAD_FF = 0x4000,    // n - 1 bytes 0xFF and one byte n
};

// Digest kinds of the hash slot, HMAC kinds of the hmac slot.
enum : int32_t {
  ZP_DIGEST_MD4 = 1,
  ZP_DIGEST_MD5 = 2,
  ZP_DIGEST_SHA1 = 3,
  ZP_DIGEST_SHA224 = 4,
  ZP_DIGEST_SHA256 = 5,
  ZP_DIGEST_SHA384 = 6,
  ZP_DIGEST_SHA512 = 7,
};
enum : int32_t { ZP_HMAC_MD5 = 1, ZP_HMAC_SHA1 = 2 };

// Block size of a cipher kind, 0 for a kind outside both families.
int32_t cipher_block_size(int32_t cipher_kind);

// Copies length bytes of data to out (room for length plus one block) and
// appends the padding of the mode; stores the padded length and returns 1.
// Returns 0 without writing for an unknown kind or padding mode, a null
// data or out_length, or a negative length. ZP_PAD_NONE with a length that
// is not a whole number of blocks raises 578.
int pad_data(const uint8_t *data, int32_t length, uint8_t *out, uint32_t *out_length, int32_t cipher_kind,
             int32_t padding);
// Stores the length of data without its padding and returns 1 when the
// padding is well formed. For ZP_PAD_PKCS and ZP_PAD_FF the last byte n
// must lie from 1 to the block size and within the input, and the n - 1
// bytes before it must be as pad_data writes them; anything else (an empty
// input too) returns 0, as do the cases pad_data refuses. ZP_PAD_ZERO takes
// off every trailing zero byte; ZP_PAD_NONE takes off nothing.
int unpad_data(const uint8_t *data, int32_t length, uint32_t *out_length, int32_t cipher_kind, int32_t padding);
