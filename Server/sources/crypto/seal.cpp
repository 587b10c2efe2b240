// AES-256-GCM sealing over the crypto library's EVP interface.
#include "crypto/seal.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "crypto/crypto.h"
#include "frame/error.h"

namespace seal_impl {

// Encrypts and decrypts secrets with AES-256-GCM, calling library functions that sym finds by name
// at run time. seal_bytes lays out version, nonce, ciphertext and tag one after another, and
// unseal_bytes reads the same offsets back, so a change to the layout must be made in both and in
// SEAL_OVERHEAD. Failures of the library raise an error, while a value that does not open gives
// -1. seal_derive_key makes a key of the length both take.
enum { VERSION = 1, NONCE_LEN = 12, TAG_LEN = 16, CTRL_SET_IVLEN = 0x9, CTRL_GET_TAG = 0x10, CTRL_SET_TAG = 0x11 };

typedef void *(*fn_ctx_new)();
typedef void (*fn_ctx_free)(void *);
typedef const void *(*fn_cipher)();
typedef int (*fn_init)(void *ctx, const void *cipher, void *engine, const uint8_t *key, const uint8_t *iv);
typedef int (*fn_update)(void *ctx, uint8_t *out, int *outl, const uint8_t *in, int inl);
typedef int (*fn_final)(void *ctx, uint8_t *out, int *outl);
typedef int (*fn_ctrl)(void *ctx, int type, int arg, void *ptr);
typedef int (*fn_rand)(uint8_t *buf, int num);
typedef const void *(*fn_md)();
typedef uint8_t *(*fn_hmac)(const void *md, const void *key, int key_len, const uint8_t *d, size_t n, uint8_t *out,
                            unsigned *out_len);

void *sym(const char *name) {
  if (!handle_crypto) load_dl_func();
  void *f = handle_crypto ? dlsym(handle_crypto, name) : nullptr;
  if (!f) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
  return f;
}

// The cipher context, freed when the scope ends (also while an error passes).
struct Ctx {
  // If this raises, the destructor does not run, so it never sees a null p.
  Ctx() : p(reinterpret_cast<fn_ctx_new>(sym("EVP_CIPHER_CTX_new"))()) {
    if (!p) zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "EVP_CIPHER_CTX_new");
  }
  ~Ctx() { reinterpret_cast<fn_ctx_free>(sym("EVP_CIPHER_CTX_free"))(p); }
  void *p;
};

const void *gcm() { return reinterpret_cast<fn_cipher>(sym("EVP_aes_256_gcm"))(); }

}  // namespace seal_impl

void seal_random(uint8_t *out, int n) {
  auto rnd = reinterpret_cast<seal_impl::fn_rand>(seal_impl::sym("RAND_bytes"));
  if (rnd(out, n) != 1) zp_raise(ZP_ERROR, ERR_CRYPTO_COM_IMPL_ERROR, "RAND_bytes");
}

int seal_bytes(const uint8_t key[SEAL_KEY_LEN], const void *in, int len, uint8_t *out) {
  using namespace seal_impl;
  out[0] = VERSION;
  uint8_t *nonce = out + 1, *body = out + 1 + NONCE_LEN;
  // GCM must not use a nonce twice under one key, so each call draws a new one.
  seal_random(nonce, NONCE_LEN);
  Ctx c;
  auto init = reinterpret_cast<fn_init>(sym("EVP_EncryptInit_ex"));
  auto update = reinterpret_cast<fn_update>(sym("EVP_EncryptUpdate"));
  auto fin = reinterpret_cast<fn_final>(sym("EVP_EncryptFinal_ex"));
  auto ctrl = reinterpret_cast<fn_ctrl>(sym("EVP_CIPHER_CTX_ctrl"));
  int n = 0, f = 0;
  // The cipher is set first without key or nonce, because the nonce length has to be fixed before
  // the nonce is given. The tag exists only after the final step and lands right behind the
  // ciphertext: 5 bytes of input give 1 + 12 + 5 + 16 = 34.
  bool ok = init(c.p, gcm(), nullptr, nullptr, nullptr) == 1 && ctrl(c.p, CTRL_SET_IVLEN, NONCE_LEN, nullptr) == 1 &&
            init(c.p, nullptr, nullptr, key, nonce) == 1 &&
            update(c.p, body, &n, static_cast<const uint8_t *>(in), len) == 1 && fin(c.p, body + n, &f) == 1 &&
            ctrl(c.p, CTRL_GET_TAG, TAG_LEN, body + n + f) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "AES-256-GCM");
  return 1 + NONCE_LEN + n + f + TAG_LEN;
}

int unseal_bytes(const uint8_t key[SEAL_KEY_LEN], const uint8_t *in, int len, uint8_t *out) {
  using namespace seal_impl;
  // The length is tested first, so in[0] is not read from a value too short to hold it.
  if (len < SEAL_OVERHEAD || in[0] != VERSION) return -1;
  const uint8_t *nonce = in + 1, *body = in + 1 + NONCE_LEN;
  int body_len = len - SEAL_OVERHEAD;
  uint8_t tag[TAG_LEN];
  for (int i = 0; i < TAG_LEN; i++) tag[i] = body[body_len + i];
  Ctx c;
  auto init = reinterpret_cast<fn_init>(sym("EVP_DecryptInit_ex"));
  auto update = reinterpret_cast<fn_update>(sym("EVP_DecryptUpdate"));
  auto fin = reinterpret_cast<fn_final>(sym("EVP_DecryptFinal_ex"));
  auto ctrl = reinterpret_cast<fn_ctrl>(sym("EVP_CIPHER_CTX_ctrl"));
  int n = 0, f = 0;
  if (init(c.p, gcm(), nullptr, nullptr, nullptr) != 1 || ctrl(c.p, CTRL_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      init(c.p, nullptr, nullptr, key, nonce) != 1 || update(c.p, out, &n, body, body_len) != 1 ||
      ctrl(c.p, CTRL_SET_TAG, TAG_LEN, tag) != 1)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "AES-256-GCM");
  // The final step compares the tag. update has already written plaintext that is not yet
  // verified, so it is cleared before the refusal is returned.
  if (fin(c.p, out + n, &f) != 1) {
    for (int i = 0; i < n; i++) out[i] = 0;
    return -1;
  }
  return n + f;
}

void seal_derive_key(const uint8_t *secret, int len, const char *label, uint8_t out[SEAL_KEY_LEN]) {
  using namespace seal_impl;
  auto hmac = reinterpret_cast<fn_hmac>(sym("HMAC"));
  auto sha256 = reinterpret_cast<fn_md>(sym("EVP_sha256"));
  unsigned n = 0;
  // The label is hashed without its terminating zero. The same secret and label give the same key
  // again, which is what lets earlier sealed values be opened.
  if (hmac(sha256(), secret, len, reinterpret_cast<const uint8_t *>(label), std::strlen(label), out, &n) == nullptr ||
      n != SEAL_KEY_LEN)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "HMAC-SHA256");
}
