// The AES parameter block of the AES string functions: one encryption or
// decryption with a named mode, an optional IV and an optional key
// derivation (HKDF or PBKDF2 with SHA-512). Over the OpenSSL binding only:
// with another library loaded these raise 1434.
#pragma once

#include <cstdint>

struct AesCryptParam {
  uint8_t key[32];        // the key (16, 24 or 32 bytes read) or the password to derive from
  uint32_t key_len;       // meaningful bytes of key
  const uint8_t *iv;      // 16 bytes, or null
  const uint8_t *data;    // the input
  uint32_t data_len;
  const char *mode_name;  // e.g. "AES-256-CBC", NUL-terminated
  uint32_t chain_mode;    // set from the mode row
  uint32_t cipher_kind;   // set from the mode row
  int32_t mode_name_len;  // 0: no mode (AES-128-ECB)
  uint32_t padding;       // padding mode (crypto/cipher_pad.h)
  const char *kdf_name;   // "hkdf", "pbkdf2_hmac" or null, NUL-terminated
  int32_t kdf_name_len;
  const char *salt;       // NUL-terminated, or null for an empty salt
  const char *kdf_arg;    // HKDF info, or the PBKDF2 iteration count in decimal; or null
};

// One row of the mode table: name, cipher kind, chain mode, initialisation.
struct AesModeRow {
  const char *name;
  int32_t cipher_kind;
  int32_t chain_mode;
  void *(*init)(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
};
extern const AesModeRow aes_mode_table[12];

// The AES initialisation slots of the OpenSSL set.
void *openssl_aes128_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
void *openssl_aes192_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);
void *openssl_aes256_init(const uint8_t *key, const uint8_t *iv, int32_t chain_mode, bool encrypt);

// A library cipher context for the block; sets its chain_mode and
// cipher_kind. The caller frees the context.
void *openssl_cipher_ctx_init(AesCryptParam *param, bool encrypt);
// The ciphertext (or plaintext) of the block's data in a new block of the
// current memory context, its length in *out_len.
uint8_t *openssl_aes_enc(AesCryptParam *param, uint32_t *out_len);
uint8_t *openssl_aes_dec(AesCryptParam *param, uint32_t *out_len);
