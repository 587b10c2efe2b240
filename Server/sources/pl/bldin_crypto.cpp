// The cryptography package's handlers (see bldin_crypto.h).
#include "pl/bldin_crypto.h"

#include <cstring>

#include "crypto/cipher_pad.h"
#include "crypto/crypto.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "pl/bldin_args.h"
#include "storage/lob_ops.h"
#include "types/string/lob_desc.h"

namespace {

constexpr int32_t kRc4 = 129;

// A provider slot that the opened library could not fill raises 1434 with
// the slot's name instead of calling through a null pointer.
template <typename F>
F need_slot(F f, const char *name) {
  if (f == nullptr) zp_raise(ZP_ERROR, ERR_CRYPTO_DL_ERROR, name);
  return f;
}

// The bytes and length of a LOB argument; false when it holds no descriptor.
// A stored LOB is loaded into memory first (the argument cell then holds it).
bool lob_arg(SysFuncArgs *a, int i, const uint8_t **data, uint32_t *len) {
  ZPVar *v = bldin_arg(a, i);
  if (var_is_null(v) || var_blob(v) == nullptr) return false;
  const char *p = LobDPtr(v);
  const Blob *b = var_blob(v);
  *len = p != nullptr && b != nullptr ? b->len : 0;
  static const uint8_t none[1] = {0};
  *data = p != nullptr ? reinterpret_cast<const uint8_t *>(p) : none;
  return true;
}

void encrypt_raw(SysFuncArgs *a, ZPVar *r, bool encrypt) {
  if (bldin_null(a, 0)) return;
  const uint32_t n = bldin_len(a, 0);
  if (n == 0) {
    bldin_out_bytes(r, "", 0);
    return;
  }
  if (bldin_null(a, 1) || bldin_null(a, 2)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const bool has_iv = !bldin_null(a, 3);
  uint8_t *out = bldin_out_reserve(r, n + 16);
  uint32_t out_len = 0;
  zp_encrypt_decrypt(bldin_bytes(a, 2), bldin_len(a, 2), has_iv ? bldin_bytes(a, 3) : nullptr,
                     has_iv ? bldin_len(a, 3) : 0, bldin_bytes(a, 0), n, out, &out_len, bldin_i4(a, 1), encrypt);
  bldin_out_done(r, out, out_len);
}

// Contract (destination reference, source, type, key, IV): 578 for a NULL
// destination, type or key, or a destination without a descriptor. The
// output is made in a block of its own; only after the cipher succeeded the
// destination's descriptor is replaced by an owned in-memory one holding
// the block and its length together (so a stored or in-line destination
// becomes an in-memory LOB, and a failed call leaves it as it was). No
// source value frees the destination's descriptor.
void encrypt_lob(SysFuncArgs *a, bool encrypt) {
  if (a->argc < 5 || bldin_null(a, 0) || bldin_null(a, 2) || bldin_null(a, 3)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  ZPVar *dst = bldin_arg(a, 0);
  Blob *old = var_blob(dst);
  if (old == nullptr) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const uint8_t *data = nullptr;
  uint32_t len = 0;
  if (!lob_arg(a, 1, &data, &len)) {
    var_set_null(dst);
    if (dst->flags2 & VAR2_OWNS_OBJ) var_clear(dst);
    return;
  }
  // The destination's memory: the context its own descriptor came from when
  // the cell owns one, else the current one.
  MemCtx *mem = (dst->flags2 & VAR2_OWNS_OBJ) ? mc_owner(old) : curr_mem();
  char *block = static_cast<char *>(mc_alloc(mem, static_cast<size_t>(len) + 17));
  uint32_t out_len = 0;
  try {
    const bool has_iv = !bldin_null(a, 4);
    if (len > 0)
      zp_encrypt_decrypt(bldin_bytes(a, 3), bldin_len(a, 3), has_iv ? bldin_bytes(a, 4) : nullptr,
                         has_iv ? bldin_len(a, 4) : 0, data, len, reinterpret_cast<uint8_t *>(block), &out_len,
                         bldin_i4(a, 2), encrypt);
  } catch (...) {
    mc_free(block);
    throw;
  }
  block[out_len] = 0;
  Blob *nb = static_cast<Blob *>(mc_alloc0(mem, sizeof(Blob)));
  blob_set_kind(nb, LOB_OWNED);
  nb->cs_id = old->cs_id;
  nb->len = out_len;
  nb->ref.ptr = block;
  var_set_blob(dst, nb);
}

void digest(const uint8_t *data, uint32_t len, int32_t kind, ZPVar *r) {
  uint8_t buf[64] = {0};
  need_slot(zp_alg.hash, "hash")(data, len, buf, kind);
  const int n = set_hash_result_len(kind);
  bldin_out_bytes(r, buf, static_cast<uint32_t>(n));
}

void hmac(SysFuncArgs *a, const uint8_t *data, uint32_t len, ZPVar *r) {
  if (bldin_null(a, 1) || bldin_null(a, 2)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int32_t kind = bldin_i4(a, 1);
  if (kind != ZP_HMAC_MD5 && kind != ZP_HMAC_SHA1) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  uint8_t buf[64] = {0};
  uint32_t n = 0;
  need_slot(zp_alg.hmac, "hmac")(bldin_bytes(a, 2), static_cast<int32_t>(bldin_len(a, 2)), data, len, buf, &n, kind);
  bldin_out_bytes(r, buf, n);
}

void random_fill(uint8_t *out, uint32_t n) {
  if (need_slot(zp_alg.random_bytes, "random_bytes")(n, out) != 0) zp_raise(ZP_ERROR, ERR_CRYPTO_CALCULATE);
}

}  // namespace

int set_hash_result_len(int32_t kind) {
  switch (kind) {
    case ZP_DIGEST_MD4:
    case ZP_DIGEST_MD5: return 16;
    case ZP_DIGEST_SHA1: return 20;
    case ZP_DIGEST_SHA224: return 28;
    case ZP_DIGEST_SHA256: return 32;
    case ZP_DIGEST_SHA384: return 48;
    case ZP_DIGEST_SHA512: return 64;
    default: zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
}

void zp_encrypt_decrypt(const uint8_t *key, uint32_t key_len, const uint8_t *iv, uint32_t iv_len,
                        const uint8_t *data, uint32_t length, uint8_t *out, uint32_t *out_length, int32_t type,
                        bool encrypt) {
  if (key_len == 0 || static_cast<int32_t>(key_len) < 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  uint8_t block[32] = {0};
  std::memcpy(block, key, key_len < 32 ? key_len : 32);
  int32_t alg = type & 0xFF;
  const int32_t mode = type & 0xF00, pad = type & 0xF000;
  if (alg == kRc4) {
    need_slot(zp_alg.rc4, "rc4")(data, length, block, out);
    *out_length = length;
    explicit_bzero(block, sizeof block);
    return;
  }
  if (mode == 0 || pad == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  if (alg == 4) {
    if (key_len <= 16)
      alg = ZP_CIPHER_AES128;
    else if (key_len <= 24)
      alg = ZP_CIPHER_AES192;
    else if (key_len <= 32)
      alg = ZP_CIPHER_AES256;
    else
      zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  }
  const int32_t bs = cipher_block_size(alg);
  if (bs == 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  uint8_t ivb[16] = {0};
  if (iv != nullptr && iv_len >= static_cast<uint32_t>(bs)) std::memcpy(ivb, iv, static_cast<size_t>(bs));
  const bool aes = bs == 16;
  auto fn = aes ? (encrypt ? zp_alg.aes_enc : zp_alg.aes_dec) : (encrypt ? zp_alg.des_enc : zp_alg.des_dec);
  try {
    need_slot(fn, aes ? (encrypt ? "aes_enc" : "aes_dec") : (encrypt ? "des_enc" : "des_dec"))(
        block, ivb, data, length, out, out_length, alg, mode, pad);
  } catch (...) {
    explicit_bzero(block, sizeof block);
    throw;
  }
  explicit_bzero(block, sizeof block);
}

void bldin_encrypt1(SysFuncArgs *a, ZPVar *r) { encrypt_raw(a, r, true); }
void bldin_decrypt1(SysFuncArgs *a, ZPVar *r) { encrypt_raw(a, r, false); }
void bldin_encrypt_lob(SysFuncArgs *a, ZPVar *) { encrypt_lob(a, true); }
void bldin_decrypt_lob(SysFuncArgs *a, ZPVar *) { encrypt_lob(a, false); }

void bldin_raw_hash(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  digest(bldin_bytes(a, 0), bldin_len(a, 0), bldin_null(a, 1) ? -1 : bldin_i4(a, 1), r);
}

void bldin_lob_hash(SysFuncArgs *a, ZPVar *r) {
  const uint8_t *data;
  uint32_t len;
  if (!lob_arg(a, 0, &data, &len)) return;
  digest(data, len, bldin_null(a, 1) ? -1 : bldin_i4(a, 1), r);
}

void bldin_raw_hmac(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  hmac(a, bldin_bytes(a, 0), bldin_len(a, 0), r);
}

void bldin_lob_hmac(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) return;
  if (bldin_null(a, 1) || bldin_null(a, 2)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const uint8_t *data;
  uint32_t len;
  if (!lob_arg(a, 0, &data, &len)) return;
  hmac(a, data, len, r);
}

void bldin_random_bytes(SysFuncArgs *a, ZPVar *r) {
  if (bldin_null(a, 0)) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  const int32_t n = bldin_i4(a, 0);
  if (n < 1 || n > 1024) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  uint8_t *out = bldin_out_reserve(r, static_cast<uint32_t>(n));
  random_fill(out, static_cast<uint32_t>(n));
  bldin_out_done(r, out, static_cast<uint32_t>(n));
}

void bldin_random_integer(SysFuncArgs *, ZPVar *r) {
  uint8_t b[4];
  random_fill(b, 4);
  int32_t x;
  std::memcpy(&x, b, 4);
  bldin_out_i4(r, x);
}

// A NUMERIC of 17 bytes: sign and scale 0, fifteen random magnitude bytes
// and a zero top byte: an integer from 0 to 2^120 - 1.
void bldin_random_number(SysFuncArgs *, ZPVar *r) {
  uint8_t num[17] = {0};
  random_fill(num + 1, 15);
  bldin_out_bytes(r, num, 17);
}
