// PBKDF2-HMAC-SHA256 password verifiers over the crypto library, which the
// server loads at start-up (the library is found at run time).
#include "security/pwd_verifier.h"

#include <cstring>
#include <dlfcn.h>

#include "crypto/crypto.h"
#include "frame/error.h"
#include "frame/sysvars.h"

namespace {

typedef int (*fn_pbkdf2)(const char *pass, int passlen, const unsigned char *salt, int saltlen, int iter,
                         const void *md, int keylen, unsigned char *out);
typedef const void *(*fn_md)();
typedef int (*fn_rand)(unsigned char *buf, int num);

void *crypto_sym(const char *name) {
  if (!handle_crypto) load_dl_func();
  void *f = handle_crypto ? dlsym(handle_crypto, name) : nullptr;
  if (!f) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
  return f;
}

uint32_t get_u32le(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

void pwd_derive(const char *password, const uint8_t *salt, int salt_len, int rounds, uint8_t out[PWD_DIGEST_LEN]) {
  fn_pbkdf2 kdf = reinterpret_cast<fn_pbkdf2>(crypto_sym("PKCS5_PBKDF2_HMAC"));
  fn_md sha256 = reinterpret_cast<fn_md>(crypto_sym("EVP_sha256"));
  if (kdf(password, (int)std::strlen(password), salt, salt_len, rounds, sha256(), PWD_DIGEST_LEN, out) != 1)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "PKCS5_PBKDF2_HMAC");
}

void pwd_random_bytes(uint8_t *out, int n) {
  fn_rand rnd = reinterpret_cast<fn_rand>(crypto_sym("RAND_bytes"));
  if (rnd(out, n) != 1) zp_raise(ZP_ERROR, ERR_CRYPTO_COM_IMPL_ERROR, "RAND_bytes");
}

void pwd_pack_verifier(int rounds, const uint8_t salt[PWD_SALT_LEN], const uint8_t digest[PWD_DIGEST_LEN],
                       uint8_t out[PWD_VERIFIER_LEN]) {
  for (int i = 0; i < 4; i++) out[i] = (uint8_t)((uint32_t)rounds >> (8 * i));
  std::memcpy(out + 4, salt, PWD_SALT_LEN);
  std::memcpy(out + 4 + PWD_SALT_LEN, digest, PWD_DIGEST_LEN);
}

void pwd_make_verifier(const char *password, uint8_t out[PWD_VERIFIER_LEN]) {
  int rounds = pwd_hash_rounds;
  if (rounds < PWD_MIN_ROUNDS || rounds > PWD_MAX_ROUNDS) rounds = 4096;
  uint8_t salt[PWD_SALT_LEN], digest[PWD_DIGEST_LEN];
  pwd_random_bytes(salt, PWD_SALT_LEN);
  pwd_derive(password, salt, PWD_SALT_LEN, rounds, digest);
  pwd_pack_verifier(rounds, salt, digest, out);
  explicit_bzero(digest, sizeof digest);
}

int pwd_verifier_rounds(const uint8_t *v, int len) {
  if (v == nullptr || len != PWD_VERIFIER_LEN) return 0;
  uint32_t r = get_u32le(v);
  // Counts below the parameter's floor are still read: the key file's
  // former lines and tests may hold them; zero or absurd counts are not.
  return r >= 1 && r <= PWD_MAX_ROUNDS ? (int)r : 0;
}

// Contract: the digest is recomputed with the verifier's own count and salt
// and compared without an early exit; a malformed verifier matches nothing.
bool pwd_check_verifier(const char *password, const uint8_t *v, int len) {
  int rounds = pwd_verifier_rounds(v, len);
  if (rounds == 0 || password == nullptr) return false;
  uint8_t d[PWD_DIGEST_LEN];
  pwd_derive(password, v + 4, PWD_SALT_LEN, rounds, d);
  uint8_t diff = 0;
  for (int i = 0; i < PWD_DIGEST_LEN; i++) diff |= (uint8_t)(d[i] ^ v[4 + PWD_SALT_LEN + i]);
  explicit_bzero(d, sizeof d);
  return diff == 0;
}
