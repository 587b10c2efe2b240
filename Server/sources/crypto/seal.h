// Sealing of secrets kept by the server (passwords, the encryptor table) with AES-256-GCM
// of the loaded crypto library: a sealed value is a version byte, a random
// 12-byte nonce, the ciphertext and a 16-byte tag, so a changed or foreign
// value is refused rather than deciphered into garbage.
#pragma once

#include <cstdint>

enum { SEAL_KEY_LEN = 32, SEAL_OVERHEAD = 1 + 12 + 16 };

// Fills out with n random bytes of the crypto library; raises 1431 when it
// cannot.
void seal_random(uint8_t *out, int n);
// Seals len bytes of in under key into out (len + SEAL_OVERHEAD bytes);
// returns the sealed length.
int seal_bytes(const uint8_t key[SEAL_KEY_LEN], const void *in, int len, uint8_t *out);
// Opens a sealed value into out (at least len - SEAL_OVERHEAD bytes); the
// plain length, or -1 when the value is damaged, foreign or not sealed.
int unseal_bytes(const uint8_t key[SEAL_KEY_LEN], const uint8_t *in, int len, uint8_t *out);
// A 32-byte key of its own for one use (label) from a secret of the
// installation: HMAC-SHA256 of the label under the secret.
void seal_derive_key(const uint8_t *secret, int len, const char *label, uint8_t out[SEAL_KEY_LEN]);
