// SHA-256 and HMAC-SHA-256 over data in pieces; see mac_stream.h.
#include "crypto/mac_stream.h"

#include <dlfcn.h>

#include <cstring>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"

namespace {

// Computes SHA-256 or HMAC-SHA-256 with digest functions looked up by name in the loaded crypto
// library. The constructor starts the inner digest, feeding it the masked key first if there is
// one; update adds data, and final either hands out that digest or hashes it again behind the
// second masked key. inner_ holds the running library context and is null once final has ended it,
// so neither update nor final may follow final.
typedef const void *(*fn_md)();

void *mac_sym(const char *name) {
  if (!handle_crypto) load_dl_func();
  void *f = handle_crypto ? dlsym(handle_crypto, name) : nullptr;
  if (!f) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
  return f;
}

// The context constructor and destructor of the opened library: the names
// of release 1.1 and later, else those of 1.0.
void *mac_ctx_new() {
  if (!handle_crypto) load_dl_func();
  void *f = handle_crypto ? dlsym(handle_crypto, "EVP_MD_CTX_new") : nullptr;
  // A missing 1.1 name is no error yet, so the first lookup bypasses mac_sym, which would raise;
  // this second name is the last chance.
  if (f == nullptr) f = mac_sym("EVP_MD_CTX_create");
  void *c = reinterpret_cast<fn_EVP_MD_CTX_new>(f)();
  if (c == nullptr) zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "EVP_MD_CTX_new");
  return c;
}

// Looks the names up without mac_sym because it runs in the destructor and in catch blocks, where
// a second error must not arise.
void mac_ctx_free(void *c) {
  void *f = handle_crypto ? dlsym(handle_crypto, "EVP_MD_CTX_free") : nullptr;
  if (f == nullptr && handle_crypto) f = dlsym(handle_crypto, "EVP_MD_CTX_destroy");
  if (f != nullptr) reinterpret_cast<fn_EVP_MD_CTX_free>(f)(c);
}

void *mac_begin() {
  void *c = mac_ctx_new();
  const void *md = reinterpret_cast<fn_md>(mac_sym("EVP_sha256"))();
  if (reinterpret_cast<fn_EVP_DigestInit_ex>(mac_sym("EVP_DigestInit_ex"))(c, md, nullptr) != 1) {
    mac_ctx_free(c);
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "SHA-256");
  }
  return c;
}

void mac_update(void *c, const void *data, size_t len) {
  if (len == 0) return;
  if (reinterpret_cast<fn_EVP_DigestUpdate>(mac_sym("EVP_DigestUpdate"))(c, data, len) != 1)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "SHA-256");
}

void mac_end(void *c, uint8_t out[MAC_STREAM_LEN]) {
  unsigned n = 0;
  if (reinterpret_cast<fn_EVP_DigestFinal_ex>(mac_sym("EVP_DigestFinal_ex"))(c, out, &n) != 1 ||
      n != MAC_STREAM_LEN)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "SHA-256");
}

}  // namespace

MacStream::MacStream(const void *key, int key_len) : inner_(nullptr), keyed_(key_len > 0) {
  uint8_t k[64] = {};
  if (keyed_) {
    // A key longer than the 64-byte SHA-256 block is replaced by its digest: 100 bytes become 32,
    // and the other 32 bytes of k stay zero.
    if (key_len > 64) {
      void *c = mac_begin();
      try {
        mac_update(c, key, static_cast<size_t>(key_len));
        mac_end(c, k);
      } catch (...) {
        mac_ctx_free(c);
        throw;
      }
      mac_ctx_free(c);
    } else {
      std::memcpy(k, key, static_cast<size_t>(key_len));
    }
  }
  inner_ = mac_begin();
  if (keyed_) {
    uint8_t ipad[64];
    for (int i = 0; i < 64; i++) {
      ipad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
      opad_[i] = static_cast<uint8_t>(k[i] ^ 0x5c);
    }
    try {
      mac_update(inner_, ipad, sizeof ipad);
    } catch (...) {
      // A constructor that throws gets no destructor call, so the context is freed here.
      mac_ctx_free(inner_);
      throw;
    }
    std::memset(ipad, 0, sizeof ipad);
  }
  std::memset(k, 0, sizeof k);
}

MacStream::~MacStream() {
  if (inner_ != nullptr) mac_ctx_free(inner_);
  std::memset(opad_, 0, sizeof opad_);
}

void MacStream::update(const void *data, size_t len) { mac_update(inner_, data, len); }

void MacStream::final(uint8_t out[MAC_STREAM_LEN]) {
  uint8_t inner[MAC_STREAM_LEN];
  mac_end(inner_, inner);
  mac_ctx_free(inner_);
  // Keeps the destructor from freeing the context again.
  inner_ = nullptr;
  if (!keyed_) {
    std::memcpy(out, inner, MAC_STREAM_LEN);
    return;
  }
  void *c = mac_begin();
  try {
    mac_update(c, opad_, sizeof opad_);
    mac_update(c, inner, sizeof inner);
    mac_end(c, out);
  } catch (...) {
    mac_ctx_free(c);
    throw;
  }
  mac_ctx_free(c);
}
