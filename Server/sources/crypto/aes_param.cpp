// The AES parameter block: mode table, key derivation, IV rule, and the
// one-shot encryption and decryption of the AES string functions.
#include "crypto/aes_param.h"

#include <strings.h>

#include <cstring>

#include "charset/strfmt.h"
#include "crypto/cipher_pad.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "frame/memctx.h"

const AesModeRow aes_mode_table[12] = {
    {"AES-128-ECB", ZP_CIPHER_AES128, ZP_CHAIN_ECB, openssl_aes128_init},
    {"AES-192-ECB", ZP_CIPHER_AES192, ZP_CHAIN_ECB, openssl_aes192_init},
    {"AES-256-ECB", ZP_CIPHER_AES256, ZP_CHAIN_ECB, openssl_aes256_init},
    {"AES-128-CBC", ZP_CIPHER_AES128, ZP_CHAIN_CBC, openssl_aes128_init},
    {"AES-192-CBC", ZP_CIPHER_AES192, ZP_CHAIN_CBC, openssl_aes192_init},
    {"AES-256-CBC", ZP_CIPHER_AES256, ZP_CHAIN_CBC, openssl_aes256_init},
    {"AES-128-CFB", ZP_CIPHER_AES128, ZP_CHAIN_CFB, openssl_aes128_init},
    {"AES-192-CFB", ZP_CIPHER_AES192, ZP_CHAIN_CFB, openssl_aes192_init},
    {"AES-256-CFB", ZP_CIPHER_AES256, ZP_CHAIN_CFB, openssl_aes256_init},
    {"AES-128-OFB", ZP_CIPHER_AES128, ZP_CHAIN_OFB, openssl_aes128_init},
    {"AES-192-OFB", ZP_CIPHER_AES192, ZP_CHAIN_OFB, openssl_aes192_init},
    {"AES-256-OFB", ZP_CIPHER_AES256, ZP_CHAIN_OFB, openssl_aes256_init},
};

namespace aes_block {

const ZpDlRec *const kOsslRec = &zp_dl_openssl;

enum : int {
  kHkdfId = 1036,        // the library's number of HKDF
  kCtrlHkdfMd = 0x1003,
  kCtrlHkdfSalt = 0x1004,
  kCtrlHkdfKey = 0x1005,
  kCtrlHkdfInfo = 0x1006,
  kDerivedLen = 32,
  kPbkdf2MinRounds = 1000,
  kPbkdf2MaxRounds = 65535,
};

// ASCII case ignored over at most len characters of two NUL-terminated
// texts: a prefix of row matches, a text that ends before row does not
// within len; len 0 matches anything, a negative len nothing.
bool name_matches(const char *name, int32_t len, const char *row) {
  return len >= 0 && strncasecmp(name, row, (size_t)len) == 0;
}

struct PkeyCtx {
  void *ctx;
  explicit PkeyCtx(void *c) : ctx(c) {}
  ~PkeyCtx() {
    if (ctx) DLFN(kOsslRec, EVP_PKEY_CTX_free, fn_EVP_PKEY_CTX_free)(ctx);
  }
  PkeyCtx(const PkeyCtx &) = delete;
  PkeyCtx &operator=(const PkeyCtx &) = delete;
};

// The operation bit of derivation in the controls: release 3 inserted a
// bit below it.
int op_derive() { return link_openssl_ver > 0x2fffffff ? 1 << 11 : 1 << 10; }

// HKDF with SHA-512 of the password into out (32 bytes); 1409 on failure.
void hkdf(const AesCryptParam *p, uint8_t *out) {
  const int kOpDerive = op_derive();
  PkeyCtx c(DLFN(kOsslRec, EVP_PKEY_CTX_new_id, fn_EVP_PKEY_CTX_new_id)(kHkdfId, nullptr));
  auto ctrl = DLFN(kOsslRec, EVP_PKEY_CTX_ctrl, fn_EVP_PKEY_CTX_ctrl);
  const char *salt = p->salt ? p->salt : "";
  size_t out_len = kDerivedLen;
  bool ok = c.ctx && DLFN(kOsslRec, EVP_PKEY_derive_init, fn_EVP_PKEY_derive_init)(c.ctx) > 0 &&
            ctrl(c.ctx, -1, kOpDerive, kCtrlHkdfMd, 0, const_cast<void *>(DLFN(kOsslRec, EVP_sha512, fn_EVP_obj)())) > 0 &&
            ctrl(c.ctx, -1, kOpDerive, kCtrlHkdfSalt, (int)std::strlen(salt), const_cast<char *>(salt)) > 0 &&
            (!p->kdf_arg ||
             ctrl(c.ctx, -1, kOpDerive, kCtrlHkdfInfo, (int)std::strlen(p->kdf_arg), const_cast<char *>(p->kdf_arg)) >
                 0) &&
            ctrl(c.ctx, -1, kOpDerive, kCtrlHkdfKey, (int)p->key_len, const_cast<uint8_t *>(p->key)) > 0 &&
            DLFN(kOsslRec, EVP_PKEY_derive, fn_EVP_PKEY_derive)(c.ctx, out, &out_len) > 0 && out_len > 0;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
}

// PBKDF2-HMAC-SHA-512 of the password into out (32 bytes). The iteration
// count (1000 when none is given) must lie from 1000 to 65535 (578); a
// derivation the library refuses raises 1409, never falling back to the
// raw password.
void pbkdf2(const AesCryptParam *p, uint8_t *out) {
  long rounds = kPbkdf2MinRounds;
  if (p->kdf_arg) rounds = zp_strtol(p->kdf_arg, nullptr, 10);
  if (rounds < kPbkdf2MinRounds || rounds > kPbkdf2MaxRounds) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const char *salt = p->salt ? p->salt : "";
  int rc = DLFN(kOsslRec, PKCS5_PBKDF2_HMAC, fn_PKCS5_PBKDF2_HMAC)(
      reinterpret_cast<const char *>(p->key), (int)p->key_len, reinterpret_cast<const uint8_t *>(salt),
      (int)std::strlen(salt), (int)rounds, DLFN(kOsslRec, EVP_sha512, fn_EVP_obj)(), kDerivedLen, out);
  if (rc != 1) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
}

// Wipes a derived key on every way out.
struct KeyBuf {
  uint8_t b[32] = {0};
  ~KeyBuf() { explicit_bzero(b, sizeof b); }
};

struct CipherHold {
  void *ctx;
  explicit CipherHold(void *c) : ctx(c) {}
  ~CipherHold() {
    if (ctx) DLFN(kOsslRec, EVP_CIPHER_CTX_free, fn_EVP_CIPHER_CTX_free)(ctx);
  }
  CipherHold(const CipherHold &) = delete;
  CipherHold &operator=(const CipherHold &) = delete;
};

// An output block of the current memory context, given back unless kept.
struct OutBuf {
  uint8_t *p;
  explicit OutBuf(size_t n) : p(static_cast<uint8_t *>(mc_alloc(curr_mem(), n))) {}
  ~OutBuf() { mc_free(p); }
  uint8_t *keep() {
    uint8_t *r = p;
    p = nullptr;
    return r;
  }
  OutBuf(const OutBuf &) = delete;
  OutBuf &operator=(const OutBuf &) = delete;
};

bool pads(uint32_t chain_mode) { return chain_mode == ZP_CHAIN_CBC || chain_mode == ZP_CHAIN_ECB; }

}  // namespace aes_block

// Contract, in this order: (1) a key-derivation name matching "hkdf" or
// else "pbkdf2_hmac" (case ignored, over kdf_name_len characters) derives a
// 32-byte key from key/key_len with the salt and kdf_arg, any other name
// derives nothing; (2) the mode row: none given is AES-128-ECB, else the
// first row of aes_mode_table that the name matches the same way, none
// raising 578; (3) the IV counts as absent only when null: ECB then uses 16
// zero bytes, the other modes raise 578; (4) the row's initialisation slot
// keys the context.
void *openssl_cipher_ctx_init(AesCryptParam *param, bool encrypt) {
  using namespace aes_block;
  dl_require(kOsslRec, {DLF_EVP_PKEY_CTX_new_id, DLF_EVP_PKEY_derive_init, DLF_EVP_PKEY_CTX_ctrl, DLF_EVP_PKEY_derive,
                 DLF_EVP_PKEY_CTX_free, DLF_PKCS5_PBKDF2_HMAC, DLF_EVP_sha512});
  KeyBuf derived;
  const uint8_t *key = param->key;
  if (param->kdf_name) {
    if (name_matches(param->kdf_name, param->kdf_name_len, "hkdf")) {
      hkdf(param, derived.b);
      key = derived.b;
    } else if (name_matches(param->kdf_name, param->kdf_name_len, "pbkdf2_hmac")) {
      pbkdf2(param, derived.b);
      key = derived.b;
    }
  }
  const AesModeRow *row = &aes_mode_table[0];
  if (param->mode_name_len != 0) {
    row = nullptr;
    for (const AesModeRow &m : aes_mode_table)
      if (param->mode_name && name_matches(param->mode_name, param->mode_name_len, m.name)) {
        row = &m;
        break;
      }
    if (!row) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  param->chain_mode = (uint32_t)row->chain_mode;
  param->cipher_kind = (uint32_t)row->cipher_kind;
  static const uint8_t zero_iv[16] = {0};
  const uint8_t *iv = param->iv;
  if (!iv) {
    if (row->chain_mode != ZP_CHAIN_ECB) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
    iv = zero_iv;
  }
  return row->init(key, iv, row->chain_mode, encrypt);
}

uint8_t *openssl_aes_enc(AesCryptParam *param, uint32_t *out_len) {
  using namespace aes_block;
  dl_require(kOsslRec, {DLF_EVP_CIPHER_CTX_block_size, DLF_EVP_CIPHER_CTX_set_padding, DLF_EVP_EncryptUpdate,
                 DLF_EVP_EncryptFinal, DLF_EVP_CIPHER_CTX_free});
  if (param->data_len > (uint32_t)INT32_MAX - 32) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  CipherHold c(openssl_cipher_ctx_init(param, true));
  const uint8_t *data = param->data ? param->data : reinterpret_cast<const uint8_t *>("");
  OutBuf pad((size_t)param->data_len + 16);
  const uint8_t *src = data;
  uint32_t n = param->data_len;
  bool ok = DLFN(kOsslRec, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(c.ctx, 0) == 1;
  if (ok && pads(param->chain_mode)) {
    ok = pad_data(data, (int32_t)param->data_len, pad.p, &n, (int32_t)param->cipher_kind, (int32_t)param->padding) == 1;
    src = pad.p;
  }
  const int block = DLFN(kOsslRec, EVP_CIPHER_CTX_block_size, fn_EVP_CIPHER_CTX_block_size)(c.ctx);
  OutBuf out((size_t)param->data_len + (size_t)(block > 0 ? block : 16));
  int first = 0, second = 0;
  ok = ok && DLFN(kOsslRec, EVP_EncryptUpdate, fn_EVP_CipherUpdate)(c.ctx, out.p, &first, src, (int)n) == 1 &&
       DLFN(kOsslRec, EVP_EncryptFinal, fn_EVP_CipherFinal)(c.ctx, out.p + first, &second) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  *out_len = (uint32_t)(first + second);
  return out.keep();
}

uint8_t *openssl_aes_dec(AesCryptParam *param, uint32_t *out_len) {
  using namespace aes_block;
  dl_require(kOsslRec, {DLF_EVP_CIPHER_CTX_block_size, DLF_EVP_CIPHER_CTX_set_padding, DLF_EVP_DecryptUpdate,
                 DLF_EVP_DecryptFinal, DLF_EVP_CIPHER_CTX_free});
  if (param->data_len > (uint32_t)INT32_MAX - 32) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  CipherHold c(openssl_cipher_ctx_init(param, false));
  const uint8_t *data = param->data ? param->data : reinterpret_cast<const uint8_t *>("");
  const int block = DLFN(kOsslRec, EVP_CIPHER_CTX_block_size, fn_EVP_CIPHER_CTX_block_size)(c.ctx);
  OutBuf out((size_t)param->data_len + (size_t)(block > 0 ? block : 16));
  int first = 0, second = 0;
  bool ok = DLFN(kOsslRec, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(c.ctx, 0) == 1 &&
            DLFN(kOsslRec, EVP_DecryptUpdate, fn_EVP_CipherUpdate)(c.ctx, out.p, &first, data, (int)param->data_len) == 1 &&
            DLFN(kOsslRec, EVP_DecryptFinal, fn_EVP_CipherFinal)(c.ctx, out.p + first, &second) == 1;
  *out_len = (uint32_t)(first + second);
  if (ok && pads(param->chain_mode))
    ok = unpad_data(out.p, first + second, out_len, (int32_t)param->cipher_kind, (int32_t)param->padding) == 1;
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
  return out.keep();
}
