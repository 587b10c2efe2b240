// Digests and AES encryption of CHAR values over the crypto provider's
// hash slot and the AES parameter block, and their registry records.
#include "types/string/char_digest.h"

#include <strings.h>

#include <cstring>

#include "crypto/aes_param.h"
#include "crypto/cipher_pad.h"
#include "crypto/crypto.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/registry.h"
#include "types/string/char_search.h"

namespace char_digest {

using str_text::any_null;

// The algorithm table must be filled before any digest or cipher runs.
void need_provider() {
  if (!zp_alg.err_str_get || !zp_alg.hash)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "No valid crypto algorithm implementation");
}

// n bytes as 2n hexadecimal characters into the result.
void set_hex(ZPVar *r, const uint8_t *d, int n, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[128];
  for (int i = 0; i < n; i++) {
    text[2 * i] = digits[d[i] >> 4];
    text[2 * i + 1] = digits[d[i] & 15];
  }
  var_set_bytes(r, text, (uint32_t)(2 * n));
}

int digest_len(int32_t kind) {
  switch (kind) {
    case ZP_DIGEST_MD4:
    case ZP_DIGEST_MD5: return 16;
    case ZP_DIGEST_SHA1: return 20;
    case ZP_DIGEST_SHA224: return 28;
    case ZP_DIGEST_SHA256: return 32;
    case ZP_DIGEST_SHA384: return 48;
    default: return 64;
  }
}

void hash_hex(ZPVar *r, const char *data, uint64_t len, int32_t kind) {
  need_provider();
  uint8_t d[64];
  zp_alg.hash(reinterpret_cast<const uint8_t *>(data), len, d, kind);
  set_hex(r, d, digest_len(kind), false);
}

// A NUL-terminated copy of a cell's bytes in the current memory context.
char *text_copy(const ZPVar *v) {
  char *p = static_cast<char *>(mc_alloc(curr_mem(), (size_t)v->len + 1));
  std::memcpy(p, var_data(v), v->len);
  p[v->len] = 0;
  return p;
}

// The key-derivation names AES accepts: "hkdf", or "pbkdf2_hmac" or a
// leading part of it of at least 4 characters, ASCII case ignored.
bool kdf_name_ok(const ZPVar *v) {
  if (var_is_null(v) || v->len < 4) return false;
  const char *s = var_data(v);
  if (v->len == 4 && strncasecmp(s, "hkdf", 4) == 0) return true;
  return v->len <= 11 && strncasecmp(s, "pbkdf2_hmac", v->len) == 0;
}

// The parameter block of one AES call, its copied texts released on every
// way out.
struct AesArgs {
  AesCryptParam p;
  AesArgs(int argc, const ZPVar *args) { get_aes_param(argc, args, &p); }
  ~AesArgs() { aes_param_release(&p); }
  AesArgs(const AesArgs &) = delete;
  AesArgs &operator=(const AesArgs &) = delete;
};

// Contract: 2 to 7 arguments (578 otherwise); NULL data or key give NULL;
// with five or more arguments the key-derivation name must be one AES
// accepts (578); then the block runs through the OpenSSL AES pair and the
// result holds its bytes.
void aes_run(SysFuncArgs *a, ZPVar *r, bool encrypt) {
  if (a->argc < 2 || a->argc > 7) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (any_null(a, 2, r)) return;
  if (a->argc >= 5 && !kdf_name_ok(&a->args[4])) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  AesArgs block(a->argc, a->args);
  uint32_t n = 0;
  uint8_t *out = encrypt ? openssl_aes_enc(&block.p, &n) : openssl_aes_dec(&block.p, &n);
  var_set_bytes(r, out, n);
  mc_free(out);
}

}  // namespace char_digest

void zp_str_sha1(SysFuncArgs *a, ZPVar *r) {
  if (char_digest::any_null(a, 1, r)) return;
  char_digest::hash_hex(r, var_data(&a->args[0]), a->args[0].len, ZP_DIGEST_SHA1);
}

void zp_str_sha2(SysFuncArgs *a, ZPVar *r) {
  if (char_digest::any_null(a, 2, r)) return;
  int32_t bits = str_text::i4(&a->args[1]);
  int32_t kind = 0;
  switch (bits) {
    case 0:
    case 256: kind = ZP_DIGEST_SHA256; break;
    case 224: kind = ZP_DIGEST_SHA224; break;
    case 384: kind = ZP_DIGEST_SHA384; break;
    case 512: kind = ZP_DIGEST_SHA512; break;
    default: var_set_null(r); return;
  }
  char_digest::hash_hex(r, var_data(&a->args[0]), a->args[0].len, kind);
}

void str_to_md5(SysFuncArgs *a, ZPVar *r) {
  if (char_digest::any_null(a, 1, r)) return;
  unsigned char d[16];
  str_md5_new(var_data(&a->args[0]), static_cast<int>(a->args[0].len), d);
  char_digest::set_hex(r, d, 16, true);
}

void str_to_md5_old(SysFuncArgs *a, ZPVar *r) {
  if (char_digest::any_null(a, 1, r)) return;
  unsigned char d[16];
  str_md5(var_data(&a->args[0]), static_cast<int>(a->args[0].len), d);
  char_digest::set_hex(r, d, 16, true);
}

// Contract: no argument or a NULL first one gives NULL; more than two
// arguments raise 578; the method (SHA-1 when none) is one of SHA1, SHA256,
// SHA384, SHA512 and MD5 compared whole with ASCII case ignored, anything
// else (empty or NULL too) raising 578; the digest covers the bytes of the
// first argument up to its first zero byte.
void standard_hash(SysFuncArgs *a, ZPVar *r) {
  if (a->argc < 1 || var_is_null(&a->args[0])) {
    var_set_null(r);
    return;
  }
  if (a->argc > 2) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  int32_t kind = ZP_DIGEST_SHA1;
  if (a->argc == 2) {
    var_set_null(r);
    static const struct {
      const char *name;
      int32_t kind;
    } methods[] = {{"SHA1", ZP_DIGEST_SHA1},
                   {"SHA256", ZP_DIGEST_SHA256},
                   {"SHA384", ZP_DIGEST_SHA384},
                   {"SHA512", ZP_DIGEST_SHA512},
                   {"MD5", ZP_DIGEST_MD5}};
    const ZPVar *m = &a->args[1];
    kind = 0;
    for (const auto &row : methods)
      if (!var_is_null(m) && m->len == std::strlen(row.name) && strncasecmp(var_data(m), row.name, m->len) == 0)
        kind = row.kind;
    if (kind == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  const ZPVar *v = &a->args[0];
  char_digest::hash_hex(r, var_data(v), strnlen(var_data(v), v->len), kind);
}

void aes_encrypt(SysFuncArgs *a, ZPVar *r) { char_digest::aes_run(a, r, true); }
void aes_decrypt(SysFuncArgs *a, ZPVar *r) { char_digest::aes_run(a, r, false); }

void get_aes_param(int argc, const ZPVar *args, AesCryptParam *param) {
  std::memset(param, 0, sizeof *param);
  const ZPVar *key = &args[1];
  param->key_len = key->len < 32 ? key->len : 32;
  std::memcpy(param->key, var_data(key), param->key_len);
  param->data = reinterpret_cast<const uint8_t *>(var_data(&args[0]));
  param->data_len = args[0].len;
  param->padding = ZP_PAD_PKCS;
  if (argc >= 3 && !var_is_null(&args[2])) {
    param->mode_name = char_digest::text_copy(&args[2]);
    param->mode_name_len = (int32_t)args[2].len;
  }
  // An IV shorter than a block is no IV.
  if (argc >= 4 && !var_is_null(&args[3]) && args[3].len >= 16)
    param->iv = reinterpret_cast<const uint8_t *>(var_data(&args[3]));
  if (argc >= 5 && !var_is_null(&args[4])) {
    param->kdf_name = char_digest::text_copy(&args[4]);
    param->kdf_name_len = (int32_t)args[4].len;
  }
  if (argc >= 6 && !var_is_null(&args[5])) param->salt = char_digest::text_copy(&args[5]);
  if (argc >= 7 && !var_is_null(&args[6])) param->kdf_arg = char_digest::text_copy(&args[6]);
}

void aes_param_release(AesCryptParam *param) {
  explicit_bzero(param->key, sizeof param->key);
  mc_free(const_cast<char *>(param->mode_name));
  mc_free(const_cast<char *>(param->kdf_name));
  mc_free(const_cast<char *>(param->salt));
  mc_free(const_cast<char *>(param->kdf_arg));
  param->mode_name = param->kdf_name = param->salt = param->kdf_arg = nullptr;
}

// ---- registration ---------------------------------------------------------------

namespace char_digest {

MthdParam p_c1{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_i1{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_c_i{"CHAR", &p_i1, nullptr, 0, nullptr};

#define DG_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
Method digest_mthds[] = {
    DG_FN("SHA", "CHAR", 1, &p_c1, zp_str_sha1),
    DG_FN("SHA1", "CHAR", 1, &p_c1, zp_str_sha1),
    DG_FN("SHA2", "CHAR", 2, &p_c_i, zp_str_sha2),
    DG_FN("MD5", "CHAR", 1, &p_c1, str_to_md5),
    DG_FN("MD5_OLD", "CHAR", 1, &p_c1, str_to_md5_old),
    DG_FN("STANDARD_HASH", "BINARY", -1, &p_c1, standard_hash),
    DG_FN("AES_ENCRYPT", "CHAR", -1, &p_c1, aes_encrypt),
    DG_FN("AES_DECRYPT", "CHAR", -1, &p_c1, aes_decrypt),
};
#undef DG_FN

constexpr int kDigestMthdNum = sizeof digest_mthds / sizeof digest_mthds[0];
Method *const digest_mthd_ptrs[kDigestMthdNum] = {&digest_mthds[0], &digest_mthds[1], &digest_mthds[2],
                                                   &digest_mthds[3], &digest_mthds[4], &digest_mthds[5],
                                                   &digest_mthds[6], &digest_mthds[7]};

}  // namespace char_digest

const RegContrib char_digest_reg_contrib = {"CHAR digests", char_digest::digest_mthd_ptrs,
                                            char_digest::kDigestMthdNum, nullptr, 0, nullptr, 0};
