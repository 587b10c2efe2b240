// The SQL cryptographic functions over the crypto provider's SM2, SM3, SM4
// and random-bytes slots, and the name of the loaded library, with their
// registry records.
#include "types/string/char_sm.h"

#include <cstring>

#include "crypto/crypto.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "types/registry.h"
#include "types/string/bool_type.h"
#include "types/zpvar.h"

namespace char_sm {

const uint64_t MAX_RANDOM = 1024;
const char DEFAULT_ID[] = "1234567812345678";

// The algorithm table must be filled before any slot is called.
void need_provider() {
  if (!zp_alg.err_str_get)
    zp_raise(ZP_ERROR, ERR_CRYPTO_ALG_IMPL_ERROR, "No valid crypto algorithm implementation");
}

const uint8_t *bytes(const ZPVar *v) { return reinterpret_cast<const uint8_t *>(var_data(v)); }

// NULL in any of the first n arguments makes the result NULL.
bool null_in(SysFuncArgs *a, int n, ZPVar *r) {
  for (int i = 0; i < n && i < a->argc; i++)
    if (var_is_null(&a->args[i])) {
      var_set_null(r);
      return true;
    }
  return false;
}

// An argument of exactly `len` bytes, or (len 0) any non-empty one; else 578.
void need_len(const ZPVar *v, uint32_t len) {
  if (len ? v->len != len : v->len == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
}

// Holds the provider objects of one call and frees them on every way out
// (an error raised by a slot included).
struct Sm2Objs {
  void *key = nullptr;
  void *pri = nullptr;
  void *pub = nullptr;
  Sm2Objs() = default;
  Sm2Objs(const Sm2Objs &) = delete;
  Sm2Objs &operator=(const Sm2Objs &) = delete;
  ~Sm2Objs() {
    if (pri) zp_alg.sm2_pri_key_free(pri);
    if (pub) zp_alg.sm2_pub_key_free(pub);
    if (key) zp_alg.sm2_key_free(key);
  }
  // A key holding the given private part; false when a slot fails.
  bool with_pri(const uint8_t *bin32) {
    if (!key) key = zp_alg.sm2_key_new();
    pri = zp_alg.sm2_pri_key_new();
    return key && pri && zp_alg.bin_to_sm2_pri_key(bin32, pri) == 0 && zp_alg.sm2_key_set_pri(key, pri) == 0;
  }
  bool with_pub(const uint8_t *bin64) {
    if (!key) key = zp_alg.sm2_key_new();
    pub = zp_alg.sm2_pub_key_new();
    return key && pub && zp_alg.bin_to_sm2_pub_key(bin64, pub) == 0 && zp_alg.sm2_key_set_pub(key, pub) == 0;
  }
};

// A buffer from the current memory context, wiped and given back on exit.
struct McBuf {
  uint8_t *p = nullptr;
  size_t n = 0;
  explicit McBuf(size_t len) : p(static_cast<uint8_t *>(mc_alloc(curr_mem(), len ? len : 1))), n(len) {
    std::memset(p, 0, n);
  }
  McBuf() = default;
  McBuf(const McBuf &) = delete;
  McBuf &operator=(const McBuf &) = delete;
  ~McBuf() {
    if (p) {
      explicit_bzero(p, n);
      mc_free(p);
    }
  }
};

// An SM4 key object made from 16 bytes, wiped and freed on exit.
struct Sm4Key {
  void *k = nullptr;
  explicit Sm4Key(const uint8_t *bin16) {
    k = zp_alg.sm4_key_new();
    if (k && zp_alg.bin_to_sm4_key(bin16, k) != 0) {
      zp_alg.sm4_key_free(k);
      k = nullptr;
    }
  }
  Sm4Key(const Sm4Key &) = delete;
  Sm4Key &operator=(const Sm4Key &) = delete;
  ~Sm4Key() {
    if (k) zp_alg.sm4_key_free(k);
  }
};

// The id of the four-argument SM2 forms: NULL stands for the standard's
// default identity.
void id_of(const ZPVar *v, const uint8_t **id, uint64_t *len) {
  if (var_is_null(v)) {
    *id = reinterpret_cast<const uint8_t *>(DEFAULT_ID);
    *len = 16;
  } else {
    *id = bytes(v);
    *len = v->len;
  }
}

// e = SM3(Z(key, id) || message) through the digest-context slots.
bool sign_digest(void *key, const uint8_t *id, uint64_t id_len, const ZPVar *msg, uint8_t e[32]) {
  uint8_t z[32];
  uint64_t z_len = 0, e_len = 0;
  if (zp_alg.sm2_z_digest(key, id, id_len, z, &z_len) != 0) return false;
  void *ctx = zp_alg.sm3_ctx_new();
  if (!ctx) return false;
  bool ok = zp_alg.sm3_digest_init(ctx) == 0 && zp_alg.sm3_digest_update(ctx, z, z_len) == 0 &&
            zp_alg.sm3_digest_update(ctx, bytes(msg), msg->len) == 0 && zp_alg.sm3_digest_final(ctx, e, &e_len) == 0;
  zp_alg.sm3_ctx_free(ctx);
  return ok;
}

// Sets the result from a slot-made buffer and frees the buffer, wiped (it
// may hold a decrypted plaintext).
void take_bytes(ZPVar *r, uint8_t *p, uint64_t n) {
  var_set_bytes(r, p, (uint32_t)n);
  explicit_bzero(p, n);
  mc_free(p);
}

void sign_with(void *key, const uint8_t *dgst, ZPVar *r) {
  uint8_t *sig = nullptr;
  uint64_t sig_len = 0;
  if (zp_alg.sm2_sign(key, dgst, 32, &sig, &sig_len) != 0) {
    var_set_null(r);
    return;
  }
  take_bytes(r, sig, sig_len);
}

// GCM: key 16, IV 12, additional data NULL or 16, data non-empty.
void gcm_checks(SysFuncArgs *a) {
  need_len(&a->args[0], 16);
  need_len(&a->args[1], 12);
  if (!var_is_null(&a->args[2])) need_len(&a->args[2], 16);
  need_len(&a->args[3], 0);
}

void cbc_run(SysFuncArgs *a, ZPVar *r, bool encrypt) {
  need_provider();
  if (null_in(a, 3, r)) return;
  need_len(&a->args[0], 16);
  need_len(&a->args[1], 16);
  need_len(&a->args[2], 0);
  Sm4Key key(bytes(&a->args[0]));
  if (!key.k) {
    var_set_null(r);
    return;
  }
  const ZPVar *d = &a->args[2];
  McBuf out((size_t)d->len + 16);
  uint64_t n = 0;
  int rc = encrypt ? zp_alg.sm4_cbc_encrypt(key.k, bytes(&a->args[1]), bytes(d), d->len, out.p, &n)
                   : zp_alg.sm4_cbc_decrypt(key.k, bytes(&a->args[1]), bytes(d), d->len, out.p, &n);
  if (rc != 0) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, out.p, (uint32_t)n);
}

}  // namespace char_sm


void crypto_lib(SysFuncArgs *, ZPVar *r) {
  var_set_text(r, (link_openssl_ver || link_tongsuo_ver) && crypto_lib_ver[0] ? crypto_lib_ver : "UNKNOWN");
}

// Contract: NULL or 0 gives NULL; a count above 1024 read as unsigned (a
// negative one too) raises 578; else that many fresh random bytes.
void random_bytes(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 1, r)) return;
  int64_t n = 0;
  std::memcpy(&n, var_data(&a->args[0]), sizeof n);
  if (n == 0) {
    var_set_null(r);
    return;
  }
  if ((uint64_t)n > char_sm::MAX_RANDOM) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  char_sm::McBuf buf((size_t)n);
  if (zp_alg.random_bytes((uint64_t)n, buf.p) != 0) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, buf.p, (uint32_t)n);
}

// Contract: a new key pair as 96 bytes, the 32-byte private scalar then the
// 64-byte public point; NULL when the provider fails.
void sm2_key_gen(SysFuncArgs *, ZPVar *r) {
  char_sm::need_provider();
  char_sm::Sm2Objs o;
  o.key = zp_alg.sm2_key_gen();
  char_sm::McBuf out(96);
  bool ok = o.key && zp_alg.sm2_key_get_pri(o.key, &o.pri) == 0 && zp_alg.sm2_key_get_pub(o.key, &o.pub) == 0 &&
            zp_alg.sm2_pri_key_to_bin(o.pri, out.p) == 0 && zp_alg.sm2_pub_key_to_bin(o.pub, out.p + 32) == 0;
  if (!ok) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, out.p, 96);
}

namespace char_sm {

// SM2 encryption (public key of 64 bytes) or decryption (private key of 32
// bytes) of the second argument: NULL in, NULL out; a key of another length
// or an empty text raises; a failed key or cipher gives NULL.
void sm2_crypt(SysFuncArgs *a, ZPVar *r, bool encrypt) {
  need_provider();
  if (null_in(a, 2, r)) return;
  need_len(&a->args[0], encrypt ? 64 : 32);
  need_len(&a->args[1], 0);
  Sm2Objs o;
  uint8_t *out = nullptr;
  uint64_t n = 0;
  const uint8_t *key = bytes(&a->args[0]);
  auto fn = encrypt ? zp_alg.sm2_encrypt : zp_alg.sm2_decrypt;
  if (!(encrypt ? o.with_pub(key) : o.with_pri(key)) || fn(o.key, bytes(&a->args[1]), a->args[1].len, &out, &n)) {
    var_set_null(r);
    return;
  }
  take_bytes(r, out, n);
}

}  // namespace char_sm

void sm2_encrypt(SysFuncArgs *a, ZPVar *r) { char_sm::sm2_crypt(a, r, true); }

void sm2_decrypt(SysFuncArgs *a, ZPVar *r) { char_sm::sm2_crypt(a, r, false); }

void sm2_sign_2(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 2, r)) return;
  char_sm::need_len(&a->args[0], 32);
  char_sm::need_len(&a->args[1], 32);
  char_sm::Sm2Objs o;
  if (!o.with_pri(char_sm::bytes(&a->args[0]))) {
    var_set_null(r);
    return;
  }
  char_sm::sign_with(o.key, char_sm::bytes(&a->args[1]), r);
}

// Contract: pri, pub and message are required (NULL gives NULL), the id may
// be NULL (the default identity); the message's e = SM3(Z || message) is
// signed.
void sm2_sign_4(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 2, r) || var_is_null(&a->args[3])) {
    var_set_null(r);
    return;
  }
  char_sm::need_len(&a->args[0], 32);
  char_sm::need_len(&a->args[1], 64);
  if (!var_is_null(&a->args[2])) char_sm::need_len(&a->args[2], 0);
  char_sm::need_len(&a->args[3], 0);
  char_sm::Sm2Objs o;
  const uint8_t *id = nullptr;
  uint64_t id_len = 0;
  char_sm::id_of(&a->args[2], &id, &id_len);
  uint8_t e[32];
  if (!o.with_pri(char_sm::bytes(&a->args[0])) || !o.with_pub(char_sm::bytes(&a->args[1])) ||
      !char_sm::sign_digest(o.key, id, id_len, &a->args[3], e)) {
    var_set_null(r);
    return;
  }
  char_sm::sign_with(o.key, e, r);
}

void sm2_verify_3(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 3, r)) return;
  char_sm::need_len(&a->args[0], 64);
  char_sm::need_len(&a->args[1], 32);
  char_sm::need_len(&a->args[2], 64);
  char_sm::Sm2Objs o;
  bool ok = o.with_pub(char_sm::bytes(&a->args[0])) &&
            zp_alg.sm2_verify(o.key, char_sm::bytes(&a->args[1]), 32, char_sm::bytes(&a->args[2]), 64) == 0;
  bool_set(r, ok ? 1 : 0);
}

void sm2_verify_4(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[2]) || var_is_null(&a->args[3])) {
    var_set_null(r);
    return;
  }
  char_sm::need_len(&a->args[0], 64);
  if (!var_is_null(&a->args[1])) char_sm::need_len(&a->args[1], 0);
  char_sm::need_len(&a->args[2], 0);
  char_sm::need_len(&a->args[3], 64);
  char_sm::Sm2Objs o;
  const uint8_t *id = nullptr;
  uint64_t id_len = 0;
  char_sm::id_of(&a->args[1], &id, &id_len);
  uint8_t e[32];
  bool ok = o.with_pub(char_sm::bytes(&a->args[0])) && char_sm::sign_digest(o.key, id, id_len, &a->args[2], e) &&
            zp_alg.sm2_verify(o.key, e, 32, char_sm::bytes(&a->args[3]), 64) == 0;
  bool_set(r, ok ? 1 : 0);
}

void sm2_z_digest(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (var_is_null(&a->args[0])) {
    var_set_null(r);
    return;
  }
  char_sm::need_len(&a->args[0], 64);
  if (!var_is_null(&a->args[1])) char_sm::need_len(&a->args[1], 0);
  const uint8_t *id = nullptr;
  uint64_t id_len = 0;
  char_sm::id_of(&a->args[1], &id, &id_len);
  char_sm::Sm2Objs o;
  uint8_t z[32];
  uint64_t n = 0;
  if (!o.with_pub(char_sm::bytes(&a->args[0])) || zp_alg.sm2_z_digest(o.key, id, id_len, z, &n) != 0) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, z, (uint32_t)n);
}

void sm2_h_digest(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 2, r)) return;
  char_sm::need_len(&a->args[0], 32);
  char_sm::need_len(&a->args[1], 0);
  uint8_t e[32];
  uint64_t n = 0;
  void *ctx = zp_alg.sm3_ctx_new();
  bool ok = ctx && zp_alg.sm3_digest_init(ctx) == 0 && zp_alg.sm3_digest_update(ctx, char_sm::bytes(&a->args[0]), 32) == 0 &&
            zp_alg.sm3_digest_update(ctx, char_sm::bytes(&a->args[1]), a->args[1].len) == 0 &&
            zp_alg.sm3_digest_final(ctx, e, &n) == 0;
  if (ctx) zp_alg.sm3_ctx_free(ctx);
  if (!ok) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, e, (uint32_t)n);
}

void sm3_digest(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 1, r)) return;
  char_sm::need_len(&a->args[0], 0);
  uint8_t d[32];
  uint64_t n = 0;
  if (zp_alg.sm3_digest(char_sm::bytes(&a->args[0]), a->args[0].len, d, &n) != 0) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, d, (uint32_t)n);
}

void sm4_cbc_encrypt(SysFuncArgs *a, ZPVar *r) { char_sm::cbc_run(a, r, true); }
void sm4_cbc_decrypt(SysFuncArgs *a, ZPVar *r) { char_sm::cbc_run(a, r, false); }

// Contract: key, IV and data required (NULL gives NULL), additional data
// optional; the result is the ciphertext followed by the 16-byte tag.
void sm4_gcm_encrypt(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 2, r) || var_is_null(&a->args[3])) {
    var_set_null(r);
    return;
  }
  char_sm::gcm_checks(a);
  const ZPVar *aad = &a->args[2], *d = &a->args[3];
  char_sm::Sm4Key key(char_sm::bytes(&a->args[0]));
  char_sm::McBuf out((size_t)d->len + 16);
  uint64_t n = 0;
  uint8_t tag[16];
  if (!key.k || zp_alg.sm4_gcm_encrypt(key.k, char_sm::bytes(&a->args[1]), var_is_null(aad) ? nullptr : char_sm::bytes(aad),
                                       var_is_null(aad) ? 0 : aad->len, char_sm::bytes(d), d->len, out.p, &n, tag) != 0) {
    var_set_null(r);
    return;
  }
  std::memcpy(out.p + n, tag, 16);
  var_set_bytes(r, out.p, (uint32_t)(n + 16));
}

// Contract: as encryption; data of 16 bytes or less, or a tag that does not
// match, gives NULL.
void sm4_gcm_decrypt(SysFuncArgs *a, ZPVar *r) {
  char_sm::need_provider();
  if (char_sm::null_in(a, 2, r) || var_is_null(&a->args[3])) {
    var_set_null(r);
    return;
  }
  char_sm::gcm_checks(a);
  const ZPVar *aad = &a->args[2], *d = &a->args[3];
  if (d->len <= 16) {
    var_set_null(r);
    return;
  }
  uint64_t clen = d->len - 16;
  char_sm::Sm4Key key(char_sm::bytes(&a->args[0]));
  char_sm::McBuf out((size_t)d->len + 16);
  uint64_t n = 0;
  if (!key.k || zp_alg.sm4_gcm_decrypt(key.k, char_sm::bytes(&a->args[1]), var_is_null(aad) ? nullptr : char_sm::bytes(aad),
                                       var_is_null(aad) ? 0 : aad->len, char_sm::bytes(d), clen, char_sm::bytes(d) + clen, out.p,
                                       &n) != 0) {
    var_set_null(r);
    return;
  }
  var_set_bytes(r, out.p, (uint32_t)n);
}

// ---- registration ---------------------------------------------------------------

namespace char_sm {

MthdParam p_b4{"BINARY", nullptr, nullptr, 0, nullptr};
MthdParam p_b3{"BINARY", &p_b4, nullptr, 0, nullptr};
MthdParam p_b2{"BINARY", &p_b3, nullptr, 0, nullptr};
MthdParam p_b1{"BINARY", &p_b2, nullptr, 0, nullptr};  // p_b1..p_b4: four to one BINARY
MthdParam p_i8{"BIGINT", nullptr, nullptr, 0, nullptr};

// Flags: 0x01 session-dependent, with 0x02 or 0x04; the functions whose
// result is random are never evaluated ahead of execution, so that a
// prepared statement or EXPLAIN does not fix their bytes.
constexpr int32_t F3 = MTHD_SESSION_DEP | MTHD_OPT_02;
constexpr int32_t F5 = MTHD_SESSION_DEP | MTHD_OPT_04;
constexpr int32_t F3_LIVE = F3 | MTHD_NO_PREEVAL;

#define SM_FN(sql, ret, n, params, fn, flags) Method{sql, ret, n, params, fn, 0, flags, nullptr, 0}
Method sm_mthds[] = {
    SM_FN("CRYPTO_LIB", "CHAR", 0, nullptr, crypto_lib, F3),
    SM_FN("RANDOM_BYTES", "BINARY", 1, &p_i8, random_bytes, F3_LIVE),
    SM_FN("SM2_KEY_GEN", "BINARY", 0, nullptr, sm2_key_gen, F3_LIVE),
    SM_FN("SM2_ENCRYPT", "BINARY", 2, &p_b3, sm2_encrypt, F3_LIVE),
    SM_FN("SM2_DECRYPT", "BINARY", 2, &p_b3, sm2_decrypt, F5),
    SM_FN("SM2_SIGN", "BINARY", 2, &p_b3, sm2_sign_2, F3_LIVE),
    SM_FN("SM2_SIGN", "BINARY", 4, &p_b1, sm2_sign_4, F3_LIVE),
    SM_FN("SM2_VERIFY", "BOOLEAN", 3, &p_b2, sm2_verify_3, F5),
    SM_FN("SM2_VERIFY", "BOOLEAN", 4, &p_b1, sm2_verify_4, F5),
    SM_FN("SM2_Z_DIGEST", "BINARY", 2, &p_b3, sm2_z_digest, F3),
    SM_FN("SM2_H_DIGEST", "BINARY", 2, &p_b3, sm2_h_digest, F3),
    SM_FN("SM3_DIGEST", "BINARY", 1, &p_b4, sm3_digest, F5),
    SM_FN("SM4_CBC_ENCRYPT", "BINARY", 3, &p_b2, sm4_cbc_encrypt, F5),
    SM_FN("SM4_CBC_DECRYPT", "BINARY", 3, &p_b2, sm4_cbc_decrypt, F5),
    SM_FN("SM4_GCM_ENCRYPT", "BINARY", 4, &p_b1, sm4_gcm_encrypt, F5),
    SM_FN("SM4_GCM_DECRYPT", "BINARY", 4, &p_b1, sm4_gcm_decrypt, F5),
};
#undef SM_FN

constexpr int kSmMthdNum = sizeof sm_mthds / sizeof sm_mthds[0];
Method *const sm_mthd_ptrs[kSmMthdNum] = {
    &sm_mthds[0], &sm_mthds[1], &sm_mthds[2],  &sm_mthds[3],  &sm_mthds[4],  &sm_mthds[5],
    &sm_mthds[6], &sm_mthds[7], &sm_mthds[8],  &sm_mthds[9],  &sm_mthds[10], &sm_mthds[11],
    &sm_mthds[12], &sm_mthds[13], &sm_mthds[14], &sm_mthds[15]};

}  // namespace char_sm

const RegContrib char_sm_reg_contrib = {"SM crypto", char_sm::sm_mthd_ptrs, char_sm::kSmMthdNum, nullptr, 0,
                                        nullptr, 0};
