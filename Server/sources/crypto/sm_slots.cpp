// The SM2, SM3 and SM4 slots of the algorithm table, for both
// implementation sets. One template body serves both: OSSL selects the
// OpenSSL binding record, its version gates and its release-3 way of
// building SM2 key objects; otherwise the Tongsuo record is used, without
// gates. Every slot tests the entry points it calls before calling any, and
// frees every library object it made on every way out.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "frame/memctx.h"

namespace sm_slots {

// The same number serves twice: as the curve id given to EC_GROUP_new_by_curve_name and
// EC_KEY_new_by_curve_name, and as the key type that pkey_of sets on an EC key to make the library
// treat it as SM2.
const int SM2_CURVE = 1172;
// These two are command numbers for EVP_CIPHER_CTX_ctrl. The tag is read after an encryption has
// been finalised and supplied before a decryption is finalised.
const int GCM_GET_TAG = 0x10;
const int GCM_SET_TAG = 0x11;
// The two selections share the parameter bits 0x84 and differ in the low ones: 0x02 asks for the
// public part, 0x01 for the private part. pkey_of must pick the one that matches what it pushed
// into the parameter list.
const int SEL_PUBLIC = 0x86;   // public key with all domain parameters
const int SEL_PRIVATE = 0x85;  // private key with all domain parameters
const int ALG = ERR_CRYPTO_ALG_IMPL_ERROR;
// The bound keeps the identifier's length in bits within the two bytes that sm2_z_digest hashes
// for it: 8190 * 8 = 65520 fits, while 8192 * 8 = 65536 would wrap to 0.
const uint64_t MAX_ID_LEN = 8190;

// Library objects travel as void pointers, so one type stands for a call shape and not for one
// function. The compiler therefore cannot catch a wrong object or a wrong shape: the type named at
// each F(...) must match the real signature of that entry point.
typedef void *(*fn_new)();
typedef void (*fn_free)(void *);
typedef int (*fn_int1)(void *);
typedef void *(*fn_by_curve)(int nid);
typedef int (*fn_set2)(void *, const void *);
typedef void *(*fn_point_new)(const void *group);
typedef void *(*fn_bin2bn)(const unsigned char *s, int len, void *ret);
typedef int (*fn_bn2bin)(const void *bn, unsigned char *to);
typedef int (*fn_bn2binpad)(const void *bn, unsigned char *to, int len);
typedef int (*fn_affine)(const void *group, void *point, const void *x, const void *y, void *ctx);
typedef int (*fn_get_affine)(const void *group, const void *point, void *x, void *y, void *ctx);
// Pointers obtained through the get0 entry points are borrowed from the object they were read
// from. They must not be freed, and they die with that object.
typedef const void *(*fn_get0)(const void *);
// Shared by BN_dup, BN_CTX_get and OSSL_PARAM_BLD_to_param, which have the same shape but
// different ownership: the first and the last hand over a new object, while BN_CTX_get lends one
// that belongs to the BN_CTX.
typedef void *(*fn_dup)(const void *);
typedef void *(*fn_point_dup)(const void *point, const void *group);
typedef size_t (*fn_point2oct)(const void *group, const void *point, int form, unsigned char *buf, size_t len,
                               void *ctx);
typedef int (*fn_digest_init)(void *ctx, const void *md);
typedef int (*fn_digest_final)(void *ctx, unsigned char *out, unsigned int *len);
typedef void *(*fn_pkey_ctx_new)(void *pkey, void *engine);
typedef int (*fn_pkey_op)(void *ctx, unsigned char *out, size_t *out_len, const unsigned char *in, size_t in_len);
typedef int (*fn_pkey_verify)(void *ctx, const unsigned char *sig, size_t sig_len, const unsigned char *tbs,
                              size_t tbs_len);
typedef void *(*fn_d2i_sig)(void **a, const unsigned char **pp, long len);
typedef int (*fn_sig_set0)(void *sig, void *r, void *s);
typedef int (*fn_i2d_sig)(const void *sig, unsigned char **pp);
// The library's allocator takes the caller's file and line, which is why the calls pass __FILE__
// and __LINE__. Memory from it goes back through CRYPTO_free and not through mc_free, which is for
// memory from mc_alloc.
typedef void *(*fn_zalloc)(size_t n, const char *file, int line);
typedef void (*fn_crypto_free)(void *p, const char *file, int line);
typedef int (*fn_get_curve)(const void *group, void *p, void *a, void *b, void *ctx);
typedef int (*fn_alias)(void *pkey, int type);
typedef void *(*fn_fetch)(void *libctx, const char *name, const char *props);
typedef int (*fn_bld_utf8)(void *bld, const char *key, const char *buf, size_t len);
typedef int (*fn_bld_octet)(void *bld, const char *key, const void *buf, size_t len);
typedef int (*fn_bld_bn)(void *bld, const char *key, const void *bn);
typedef void *(*fn_ctx_from_name)(void *libctx, const char *name, const char *props);
typedef int (*fn_fromdata)(void *ctx, void **pkey, int selection, void *params);
typedef int (*fn_ctrl)(void *ctx, int type, int arg, void *ptr);
typedef int (*fn_int_of)(const void *);

// Picks the binding record at compile time, so the two instantiations of a slot differ in the
// library they call without any run-time switch.
template <bool OSSL>
const ZpDlRec *rec() {
  return OSSL ? &zp_dl_openssl : &zp_dl_tongsuo;
}

// Needs a template parameter named OSSL in scope, so it works just inside these templates. It does
// not replace dl_require: the entry point has to be listed there first, or tested for null as
// sm2_pri_key_free does.
#define F(name, type) DLFN(rec<OSSL>(), name, type)

// The order is tied to the msgs array in gate, which is indexed by these values; a new family
// needs its message at the same position.
enum Family { FAM_SM2, FAM_SM3, FAM_SM4, FAM_SM4_GCM };

// Raises 1432 when the OpenSSL release lacks the family; Tongsuo has all.
template <bool OSSL>
void gate(Family f) {
  // Tongsuo returns here, so link_openssl_ver is not consulted for that set.
  if (!OSSL) return;
  static const char *const msgs[] = {
      "Unsupported SM2 algorithm for current OpenSSL implementation",
      "Unsupported SM3 algorithm for current OpenSSL implementation",
      "Unsupported SM4 algorithm for current OpenSSL implementation",
      "Unsupported SM4 GCM algorithm for current OpenSSL implementation",
  };
  // Release numbers carry the major version in the top digit and the minor in the next two. GCM
  // needs 0x30100000 (3.1.0) or later, so a 3.0.x such as 0x300000d0 is refused; the other
  // families start with 1.1.1, whose 0x1010100f passes.
  bool ok = f == FAM_SM4_GCM ? link_openssl_ver > 0x300fffff : link_openssl_ver >= 0x10101000;
  if (!ok) zp_raise(ZP_ERROR, ALG, msgs[f]);
}

// True from 0x30000000 upwards and constantly false for Tongsuo. It decides in pkey_of between
// attaching an EC key and importing its parts.
template <bool OSSL>
bool release3() {
  return OSSL && link_openssl_ver > 0x2fffffff;
}

// Releases a release-3 object through an entry point that may be missing
// (an older release-3 build): then the object is left to the library.
template <bool OSSL>
void free_if_bound(ZpDlFunc f, void *obj) {
  // A null object is skipped as well, so callers can pass whatever a half-finished sequence left
  // behind.
  if (obj && rec<OSSL>()->fn[f]) reinterpret_cast<fn_free>(rec<OSSL>()->fn[f])(obj);
}

// Slots return 0 for success and the error number otherwise, the reverse of the library's 1 for
// success. Helpers that return this code are therefore compared with 0, and library calls with 1.
int code(bool ok) { return ok ? 0 : ALG; }

// The EVP cipher calls take int lengths. A length that does not fit becomes -1, which callers must
// test before use: 0x7fffffff passes unchanged, 0x80000000 gives -1 instead of a negative or
// truncated length.
int clamp(uint64_t n) { return n > 0x7fffffff ? -1 : (int)n; }

// ---- SM2 key objects ----

template <bool OSSL>
void *sm2_key_gen() {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_GROUP_new_by_curve_name, DLF_EC_KEY_new, DLF_EC_KEY_set_group,
                           DLF_EC_KEY_generate_key, DLF_EC_GROUP_free, DLF_EC_KEY_free});
  void *group = F(EC_GROUP_new_by_curve_name, fn_by_curve)(SM2_CURVE);
  if (!group) return nullptr;
  void *key = F(EC_KEY_new, fn_new)();
  // A key whose generation failed is no key: it would show only later, as
  // a pair that cannot be read.
  if (key && !(F(EC_KEY_set_group, fn_set2)(key, group) == 1 && F(EC_KEY_generate_key, fn_int1)(key) == 1)) {
    F(EC_KEY_free, fn_free)(key);
    key = nullptr;
  }
  // EC_KEY_set_group stores its own copy of the group, so the local one is freed on success and
  // failure alike.
  F(EC_GROUP_free, fn_free)(group);
  return key;
}

// The key comes with the curve set but without a private or public part; those are put in later
// with sm2_key_set_pri and sm2_key_set_pub.
template <bool OSSL>
void *sm2_key_new() {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_new_by_curve_name});
  return F(EC_KEY_new_by_curve_name, fn_by_curve)(SM2_CURVE);
}

// A private key on its own is just a big number, so it is made as an empty BIGNUM that
// bin_to_sm2_pri_key fills in.
template <bool OSSL>
void *sm2_pri_key_new() {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_new});
  return F(BN_new, fn_new)();
}

// A public key on its own is a curve point. The group is needed to create it and is freed whether
// or not that worked; later calls build a group for the same curve again when they need one.
template <bool OSSL>
void *sm2_pub_key_new() {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_GROUP_new_by_curve_name, DLF_EC_POINT_new, DLF_EC_GROUP_free});
  void *group = F(EC_GROUP_new_by_curve_name, fn_by_curve)(SM2_CURVE);
  if (!group) return nullptr;
  void *point = F(EC_POINT_new, fn_point_new)(group);
  F(EC_GROUP_free, fn_free)(group);
  return point;
}

template <bool OSSL>
void sm2_key_free(void *key) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_free});
  F(EC_KEY_free, fn_free)(key);
}

template <bool OSSL>
void sm2_pri_key_free(void *pri) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_free});
  // A private scalar is wiped before it is freed where the library can.
  if (rec<OSSL>()->fn[DLF_BN_clear_free])
    F(BN_clear_free, fn_free)(pri);
  else
    F(BN_free, fn_free)(pri);
}

template <bool OSSL>
void sm2_pub_key_free(void *pub) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_POINT_free});
  F(EC_POINT_free, fn_free)(pub);
}

// Reads exactly 32 big-endian bytes into the existing number, replacing its value. The range of
// the scalar is not examined here.
template <bool OSSL>
int bin_to_sm2_pri_key(const uint8_t *bin32, void *pri) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_bin2bn});
  if (!pri || !bin32) return ALG;
  return code(F(BN_bin2bn, fn_bin2bn)(bin32, 32, pri) != nullptr);
}

// The input is x in the first 32 bytes and y in the next 32, big-endian, with no leading format
// byte. The library refuses coordinates that do not lie on the curve, so such input ends as an
// error code.
template <bool OSSL>
int bin_to_sm2_pub_key(const uint8_t *bin64, void *pub) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_bin2bn, DLF_EC_GROUP_new_by_curve_name, DLF_EC_POINT_set_affine_coordinates,
                           DLF_EC_GROUP_free, DLF_BN_free});
  if (!pub || !bin64) return ALG;
  void *x = F(BN_bin2bn, fn_bin2bn)(bin64, 32, nullptr);
  void *y = F(BN_bin2bn, fn_bin2bn)(bin64 + 32, 32, nullptr);
  void *group = F(EC_GROUP_new_by_curve_name, fn_by_curve)(SM2_CURVE);
  bool ok = x && y && group && F(EC_POINT_set_affine_coordinates, fn_affine)(group, pub, x, y, nullptr) == 1;
  if (group) F(EC_GROUP_free, fn_free)(group);
  // x or y may be null here if its conversion failed; BN_free accepts null, so no test is needed.
  F(BN_free, fn_free)(x);
  F(BN_free, fn_free)(y);
  return code(ok);
}

// Writes a number as exactly 32 big-endian bytes; a number that needs more
// fails. Leading zero bytes are written, so every valid scalar converts.
template <bool OSSL>
bool bn_to_32(const void *bn, uint8_t *out) {
  // There is no dl_require here: each caller lists BN_bn2binpad in its own before coming this far.
  // The padding matters for small values: the number 5 comes out as 31 zero bytes and then 05.
  return F(BN_bn2binpad, fn_bn2binpad)(bn, out, 32) == 32;
}

template <bool OSSL>
int sm2_pri_key_to_bin(void *pri, uint8_t *out32) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_bn2binpad});
  if (!pri || !out32) return ALG;
  return code(bn_to_32<OSSL>(pri, out32));
}

// The inverse of bin_to_sm2_pub_key, with the same layout of x then y. If y fails to convert, x
// has already been written, so out64 is meaningful only when the result is 0.
template <bool OSSL>
int sm2_pub_key_to_bin(void *pub, uint8_t *out64) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_BN_new, DLF_EC_GROUP_new_by_curve_name, DLF_EC_POINT_get_affine_coordinates,
                           DLF_BN_bn2binpad, DLF_EC_GROUP_free, DLF_BN_free});
  if (!pub || !out64) return ALG;
  void *x = F(BN_new, fn_new)();
  void *y = F(BN_new, fn_new)();
  void *group = F(EC_GROUP_new_by_curve_name, fn_by_curve)(SM2_CURVE);
  bool ok = x && y && group && F(EC_POINT_get_affine_coordinates, fn_get_affine)(group, pub, x, y, nullptr) == 1 &&
            bn_to_32<OSSL>(x, out64) && bn_to_32<OSSL>(y, out64 + 32);
  if (group) F(EC_GROUP_free, fn_free)(group);
  F(BN_free, fn_free)(x);
  F(BN_free, fn_free)(y);
  return code(ok);
}

// Hands out a copy of the private number, because the one inside the key is borrowed and dies with
// it. The caller frees the copy with sm2_pri_key_free; on failure *pri keeps its old value.
template <bool OSSL>
int sm2_key_get_pri(void *key, void **pri) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_get0_private_key, DLF_BN_dup});
  if (!key || !pri) return ALG;
  const void *p = F(EC_KEY_get0_private_key, fn_get0)(key);
  if (!p) return ALG;
  void *d = F(BN_dup, fn_dup)(p);
  if (!d) return ALG;
  *pri = d;
  return 0;
}

// Copies the public point in the same way as sm2_key_get_pri copies the scalar. Duplicating a
// point needs its group, which is borrowed from the key, so a key without a group fails too.
template <bool OSSL>
int sm2_key_get_pub(void *key, void **pub) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_get0_public_key, DLF_EC_KEY_get0_group, DLF_EC_POINT_dup});
  if (!key || !pub) return ALG;
  const void *p = F(EC_KEY_get0_public_key, fn_get0)(key);
  const void *g = F(EC_KEY_get0_group, fn_get0)(key);
  if (!p || !g) return ALG;
  void *d = F(EC_POINT_dup, fn_point_dup)(p, g);
  if (!d) return ALG;
  *pub = d;
  return 0;
}

// The library stores a copy of the number, so the caller still owns pri and has to free it.
// Nothing here recomputes the public part to match.
template <bool OSSL>
int sm2_key_set_pri(void *key, void *pri) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_set_private_key});
  if (!key || !pri) return ALG;
  return code(F(EC_KEY_set_private_key, fn_set2)(key, pri) == 1);
}

// The point is copied into the key as well and stays the caller's to free. Setting the public part
// does not touch the private one.
template <bool OSSL>
int sm2_key_set_pub(void *key, void *pub) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_set_public_key});
  if (!key || !pub) return ALG;
  return code(F(EC_KEY_set_public_key, fn_set2)(key, pub) == 1);
}

// ---- the library key object of the SM2 operations ----

// Contract: turns an SM2 key into a library public-key object, holding the
// public part (want_private false) or the private part. Before release 3
// (and under Tongsuo) the EC key is attached and aliased to SM2; from
// release 3 the part is exported into a parameter list and imported as an
// SM2 object, the builder, the list and the import context freed on every
// way out. Null on any failure.
template <bool OSSL>
void *pkey_of(void *key, bool want_private) {
  if (!key) return nullptr;
  if (!release3<OSSL>()) {
    dl_require(rec<OSSL>(), {DLF_EVP_PKEY_new, DLF_EVP_PKEY_set1_EC_KEY, DLF_EVP_PKEY_set_alias_type,
                             DLF_EVP_PKEY_free});
    void *pk = F(EVP_PKEY_new, fn_new)();
    if (!pk) return nullptr;
    // The set1 call takes its own reference to the EC key, so freeing pk later does not free the
    // caller's key. The alias must follow it, as without it the library would run plain
    // elliptic-curve operations on the key instead of SM2.
    if (F(EVP_PKEY_set1_EC_KEY, fn_set2)(pk, key) != 1 || F(EVP_PKEY_set_alias_type, fn_alias)(pk, SM2_CURVE) != 1) {
      F(EVP_PKEY_free, fn_free)(pk);
      return nullptr;
    }
    return pk;
  }
  // All entry points of the import are tested before the first object is made, so a missing one
  // raises an error with nothing to clean up. The two free functions used through free_if_bound
  // are deliberately absent from the list.
  dl_require(rec<OSSL>(), {DLF_EC_KEY_get0_group, DLF_EC_KEY_get0_public_key, DLF_EC_KEY_get0_private_key,
                           DLF_EC_POINT_point2oct, DLF_OSSL_PARAM_BLD_new, DLF_OSSL_PARAM_BLD_push_utf8_string,
                           DLF_OSSL_PARAM_BLD_push_octet_string, DLF_OSSL_PARAM_BLD_push_BN,
                           DLF_OSSL_PARAM_BLD_to_param, DLF_EVP_PKEY_CTX_new_from_name, DLF_EVP_PKEY_fromdata_init,
                           DLF_EVP_PKEY_fromdata, DLF_EVP_PKEY_CTX_free});
  const void *group = F(EC_KEY_get0_group, fn_get0)(key);
  if (!group) return nullptr;
  // Room for an uncompressed point: one format byte, 32 bytes of x and 32 bytes of y make 65. The
  // form argument 4 below asks for that encoding.
  unsigned char oct[65];
  std::memset(oct, 0, sizeof oct);
  size_t oct_len = 0;
  const void *priv = nullptr;
  // Just the requested part is demanded, so a key holding only a public point can still encrypt
  // and verify, and one holding only a scalar can sign and decrypt.
  if (want_private) {
    priv = F(EC_KEY_get0_private_key, fn_get0)(key);
    if (!priv) return nullptr;
  } else {
    const void *point = F(EC_KEY_get0_public_key, fn_get0)(key);
    if (!point) return nullptr;
    oct_len = F(EC_POINT_point2oct, fn_point2oct)(group, point, 4, oct, sizeof oct, nullptr);
    if (oct_len == 0) return nullptr;
  }
  void *bld = F(OSSL_PARAM_BLD_new, fn_new)();
  if (!bld) return nullptr;
  void *params = nullptr, *ctx = nullptr, *pk = nullptr;
  // The builder refers to oct and priv without copying them until the parameter list is made, so
  // both must stay alive up to OSSL_PARAM_BLD_to_param. A length of 0 lets the library measure the
  // group name itself.
  bool ok = F(OSSL_PARAM_BLD_push_utf8_string, fn_bld_utf8)(bld, "group", "SM2", 0) == 1 &&
            (want_private ? F(OSSL_PARAM_BLD_push_BN, fn_bld_bn)(bld, "priv", priv) == 1
                          : F(OSSL_PARAM_BLD_push_octet_string, fn_bld_octet)(bld, "pub", oct, oct_len) == 1);
  // Each step runs only if the one before it succeeded, and a failure leaves the later pointers
  // null. The frees below can thus serve the complete and the broken-off sequence alike.
  if (ok) ok = (params = F(OSSL_PARAM_BLD_to_param, fn_dup)(bld)) != nullptr;
  if (ok) ok = (ctx = F(EVP_PKEY_CTX_new_from_name, fn_ctx_from_name)(nullptr, "SM2", nullptr)) != nullptr;
  if (ok) ok = F(EVP_PKEY_fromdata_init, fn_int1)(ctx) == 1;
  // The selection has to agree with the list: "priv" goes with SEL_PRIVATE and "pub" with
  // SEL_PUBLIC. The resulting key does not depend on the list, the builder or the context, which
  // are freed next.
  if (ok) ok = F(EVP_PKEY_fromdata, fn_fromdata)(ctx, &pk, want_private ? SEL_PRIVATE : SEL_PUBLIC, params) == 1;
  if (ctx) F(EVP_PKEY_CTX_free, fn_free)(ctx);
  free_if_bound<OSSL>(DLF_OSSL_PARAM_free, params);
  free_if_bound<OSSL>(DLF_OSSL_PARAM_BLD_free, bld);
  return ok ? pk : nullptr;
}

// The library key object and the operation context over it, freed together.
template <bool OSSL>
struct PkeyOp {
  // Both stay null on failure. Since ctx is made only from a non-null pk, testing ctx alone tells
  // the slots whether the whole construction worked, a null key included.
  void *pk = nullptr;
  void *ctx = nullptr;
  PkeyOp(void *key, bool want_private) {
    // Tested before pkey_of makes the key object, so the destructor's entry points are known to
    // exist by the time there is something to free.
    dl_require(rec<OSSL>(), {DLF_EVP_PKEY_CTX_new, DLF_EVP_PKEY_CTX_free, DLF_EVP_PKEY_free});
    pk = pkey_of<OSSL>(key, want_private);
    if (pk) ctx = F(EVP_PKEY_CTX_new, fn_pkey_ctx_new)(pk, nullptr);
  }
  ~PkeyOp() {
    // The context works on the key object, so it is released first.
    if (ctx) F(EVP_PKEY_CTX_free, fn_free)(ctx);
    if (pk) F(EVP_PKEY_free, fn_free)(pk);
  }
  PkeyOp(const PkeyOp &) = delete;
  PkeyOp &operator=(const PkeyOp &) = delete;
};

// Also clears the caller's pointer, so that a failed slot does not leave it pointing at freed
// memory.
void release(uint8_t **out) {
  if (*out) mc_free(*out);
  *out = nullptr;
}

// Encryption and decryption share one shape: init, size query, allocation,
// the operation itself.
template <bool OSSL>
int sm2_crypt(void *key, const uint8_t *in, uint64_t len, uint8_t **out, uint64_t *out_len, bool encrypt) {
  gate<OSSL>(FAM_SM2);
  if (encrypt)
    dl_require(rec<OSSL>(), {DLF_EVP_PKEY_encrypt_init, DLF_EVP_PKEY_encrypt});
  else
    dl_require(rec<OSSL>(), {DLF_EVP_PKEY_decrypt_init, DLF_EVP_PKEY_decrypt});
  if (!out || !out_len) return ALG;
  *out = nullptr;
  // Encryption needs the public part and decryption the private part, hence the negation.
  PkeyOp<OSSL> op(key, !encrypt);
  if (!op.ctx) return ALG;
  fn_int1 init = encrypt ? F(EVP_PKEY_encrypt_init, fn_int1) : F(EVP_PKEY_decrypt_init, fn_int1);
  fn_pkey_op run = encrypt ? F(EVP_PKEY_encrypt, fn_pkey_op) : F(EVP_PKEY_decrypt, fn_pkey_op);
  size_t n = 0;
  // With a null output the library reports a size in n without doing the work. That size is an
  // upper bound, which is enough for the allocation.
  if (init(op.ctx) != 1 || run(op.ctx, nullptr, &n, in, len) != 1 || n == 0) return ALG;
  *out = static_cast<uint8_t *>(mc_alloc(curr_mem(), n));
  // n goes in as the capacity of the buffer and comes back as the number of bytes written. The
  // result may be shorter than the buffer, so the second value is the one reported to the caller.
  if (run(op.ctx, *out, &n, in, len) != 1) {
    release(out);
    return ALG;
  }
  *out_len = n;
  return 0;
}

template <bool OSSL>
int sm2_encrypt(void *key, const uint8_t *in, uint64_t len, uint8_t **out, uint64_t *out_len) {
  return sm2_crypt<OSSL>(key, in, len, out, out_len, true);
}

template <bool OSSL>
int sm2_decrypt(void *key, const uint8_t *in, uint64_t len, uint8_t **out, uint64_t *out_len) {
  return sm2_crypt<OSSL>(key, in, len, out, out_len, false);
}

// Contract: signs the digest with the key's private part; the DER signature
// of the library becomes 64 bytes, r then s, each padded to 32 bytes.
template <bool OSSL>
int sm2_sign(void *key, const uint8_t *dgst, uint64_t dgst_len, uint8_t **sig, uint64_t *sig_len) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EVP_PKEY_sign_init, DLF_EVP_PKEY_sign, DLF_d2i_ECDSA_SIG, DLF_ECDSA_SIG_get0_r,
                           DLF_ECDSA_SIG_get0_s, DLF_ECDSA_SIG_free, DLF_BN_bn2binpad});
  if (!sig || !sig_len) return ALG;
  *sig = nullptr;
  PkeyOp<OSSL> op(key, true);
  if (!op.ctx) return ALG;
  size_t der_len = 0;
  // The first call asks how long the DER signature can get. Its real length varies, because DER
  // drops leading zero bytes and adds one where the top bit is set; the second call puts the
  // actual length into der_len.
  if (F(EVP_PKEY_sign_init, fn_int1)(op.ctx) != 1 ||
      F(EVP_PKEY_sign, fn_pkey_op)(op.ctx, nullptr, &der_len, dgst, dgst_len) != 1 || der_len == 0)
    return ALG;
  uint8_t *der = static_cast<uint8_t *>(mc_alloc(curr_mem(), der_len));
  bool ok = F(EVP_PKEY_sign, fn_pkey_op)(op.ctx, der, &der_len, dgst, dgst_len) == 1;
  void *decoded = nullptr;
  if (ok) {
    // d2i_ECDSA_SIG advances the pointer it is given. A separate p keeps der at the start of the
    // allocation, as mc_free needs.
    const unsigned char *p = der;
    decoded = F(d2i_ECDSA_SIG, fn_d2i_sig)(nullptr, &p, (long)der_len);
    ok = decoded != nullptr;
  }
  if (ok) {
    // r and s belong to decoded, so they are turned into bytes before ECDSA_SIG_free runs below.
    const void *r = F(ECDSA_SIG_get0_r, fn_get0)(decoded);
    const void *s = F(ECDSA_SIG_get0_s, fn_get0)(decoded);
    ok = r && s;
    if (ok) {
      *sig = static_cast<uint8_t *>(mc_alloc(curr_mem(), 64));
      ok = bn_to_32<OSSL>(r, *sig) && bn_to_32<OSSL>(s, *sig + 32);
    }
  }
  if (decoded) F(ECDSA_SIG_free, fn_free)(decoded);
  mc_free(der);
  // By now the temporary objects are gone on both paths; what remains is to drop the 64-byte
  // result if one of its halves could not be written.
  if (!ok) {
    release(sig);
    return ALG;
  }
  *sig_len = 64;
  return 0;
}

// Goes the opposite way to sm2_sign: 64 raw bytes become r and s, then DER, which is what
// EVP_PKEY_verify takes. The length argument is unnamed and not consulted, so sig64 must hold 64
// readable bytes. A wrong signature and a library failure give the same error code.
template <bool OSSL>
int sm2_verify(void *key, const uint8_t *dgst, uint64_t dgst_len, const uint8_t *sig64, uint64_t) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EVP_PKEY_verify_init, DLF_BN_bin2bn, DLF_BN_free, DLF_ECDSA_SIG_new,
                           DLF_ECDSA_SIG_set0, DLF_i2d_ECDSA_SIG, DLF_EVP_PKEY_verify, DLF_CRYPTO_free,
                           DLF_ECDSA_SIG_free});
  if (!sig64) return ALG;
  PkeyOp<OSSL> op(key, false);
  if (!op.ctx || F(EVP_PKEY_verify_init, fn_int1)(op.ctx) != 1) return ALG;
  void *r = F(BN_bin2bn, fn_bin2bn)(sig64, 32, nullptr);
  void *s = F(BN_bin2bn, fn_bin2bn)(sig64 + 32, 32, nullptr);
  void *es = F(ECDSA_SIG_new, fn_new)();
  // ECDSA_SIG_set0 takes over r and s when it succeeds and leaves them with the caller when it
  // fails. Freeing them in both cases would free them twice, so the branch below separates the
  // two.
  bool ok = r && s && es && F(ECDSA_SIG_set0, fn_sig_set0)(es, r, s) == 1;
  if (ok) {
    r = s = nullptr;  // the signature owns them now
  } else {
    F(BN_free, fn_free)(r);
    F(BN_free, fn_free)(s);
  }
  unsigned char *der = nullptr;
  // With der null the library allocates the encoding itself, which is why it is released with
  // CRYPTO_free.
  int der_len = ok ? F(i2d_ECDSA_SIG, fn_i2d_sig)(es, &der) : 0;
  ok = ok && der_len > 0 && F(EVP_PKEY_verify, fn_pkey_verify)(op.ctx, der, (size_t)der_len, dgst, dgst_len) == 1;
  if (der) F(CRYPTO_free, fn_crypto_free)(der, __FILE__, __LINE__);
  if (es) F(ECDSA_SIG_free, fn_free)(es);
  return code(ok);
}

// ---- digests ----

template <bool OSSL>
int sm2_z_digest(void *key, const uint8_t *id, uint64_t id_len, uint8_t *out32, uint64_t *out_len) {
  gate<OSSL>(FAM_SM2);
  dl_require(rec<OSSL>(), {DLF_EC_KEY_get0_group, DLF_EC_KEY_get0_public_key, DLF_EVP_MD_CTX_new,
                           DLF_EVP_MD_CTX_free, DLF_BN_CTX_new, DLF_BN_CTX_get, DLF_BN_CTX_free, DLF_EVP_DigestInit,
                           DLF_EVP_sm3, DLF_EVP_DigestUpdate, DLF_EC_GROUP_get_curve, DLF_BN_num_bits,
                           DLF_CRYPTO_zalloc, DLF_CRYPTO_free, DLF_EC_GROUP_get0_generator,
                           DLF_EC_POINT_get_affine_coordinates, DLF_BN_bn2binpad, DLF_EVP_DigestFinal});
  const void *group = key ? F(EC_KEY_get0_group, fn_get0)(key) : nullptr;
  const void *pub = key ? F(EC_KEY_get0_public_key, fn_get0)(key) : nullptr;
  void *md = F(EVP_MD_CTX_new, fn_new)();
  void *bn = F(BN_CTX_new, fn_new)();
  unsigned char *buf = nullptr;
  // Arguments and fresh objects are judged together after everything is made, so one cleanup path
  // covers every combination. A null id is accepted if its length is 0.
  bool ok = group && pub && md && bn && out32 && out_len && id_len <= MAX_ID_LEN && (id || id_len == 0);
  // The seven numbers belong to bn and go away with BN_CTX_free, so they are not freed one by one.
  void *n[7] = {};
  for (int i = 0; ok && i < 7; i++) ok = (n[i] = F(BN_CTX_get, fn_dup)(bn)) != nullptr;
  // n: p, a, b, Gx, Gy, Px, Py
  ok = ok && F(EVP_DigestInit, fn_digest_init)(md, F(EVP_sm3, fn_EVP_obj)()) == 1;
  if (ok) {
    // The length is hashed in bits, high byte first: a 16-byte identifier gives 128, hence 00 80,
    // and the longest permitted one gives 65520, hence ff f0.
    uint64_t bits = id_len * 8;
    unsigned char entl[2] = {(unsigned char)(bits >> 8), (unsigned char)bits};
    ok = F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md, entl, 2) == 1 &&
         (id_len == 0 || F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md, id, id_len) == 1);
  }
  ok = ok && F(EC_GROUP_get_curve, fn_get_curve)(group, n[0], n[1], n[2], bn) == 1;
  int w = 0;
  if (ok) {
    // The width of a field element in bytes, rounded up from the size of p: 256 bits give (256 +
    // 7) / 8 = 32. Each number below is padded to this width, since a dropped leading zero would
    // change the digest.
    w = (F(BN_num_bits, fn_int_of)(n[0]) + 7) / 8;
    ok = w > 0 && (buf = static_cast<unsigned char *>(F(CRYPTO_zalloc, fn_zalloc)((size_t)w, __FILE__, __LINE__)));
  }
  ok = ok && F(EC_POINT_get_affine_coordinates, fn_get_affine)(group, F(EC_GROUP_get0_generator, fn_get0)(group),
                                                               n[3], n[4], bn) == 1;
  ok = ok && F(EC_POINT_get_affine_coordinates, fn_get_affine)(group, pub, n[5], n[6], bn) == 1;
  // Starts at 1 because p supplied the width and is not itself part of the hashed data.
  for (int i = 1; ok && i < 7; i++)
    ok = F(BN_bn2binpad, fn_bn2binpad)(n[i], buf, w) == w &&
         F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md, buf, (size_t)w) == 1;
  ok = ok && F(EVP_DigestFinal, fn_digest_final)(md, out32, nullptr) == 1;
  if (buf) F(CRYPTO_free, fn_crypto_free)(buf, __FILE__, __LINE__);
  if (bn) F(BN_CTX_free, fn_free)(bn);
  if (md) F(EVP_MD_CTX_free, fn_free)(md);
  // Raised after the frees, so the error path holds none of the objects. The write to *out_len
  // below depends on this call not returning, because a null out_len is one of the conditions that
  // lead here.
  if (!ok) zp_raise(ZP_ERROR, ERR_CRYPTO_COM_IMPL_ERROR, "sm2_compute_z_digest failed");
  *out_len = 32;
  return 0;
}

// Hashes a and then b as one message; a null b means there is no second part. It applies no gate
// of its own, because its two callers belong to different families and gate themselves first.
template <bool OSSL>
int sm3_over(const uint8_t *a, uint64_t a_len, const uint8_t *b, uint64_t b_len, uint8_t *out, uint64_t *out_len) {
  dl_require(rec<OSSL>(), {DLF_EVP_MD_CTX_new, DLF_EVP_MD_CTX_free, DLF_EVP_DigestInit, DLF_EVP_sm3,
                           DLF_EVP_DigestUpdate, DLF_EVP_DigestFinal});
  if (!out) return ALG;
  void *md = F(EVP_MD_CTX_new, fn_new)();
  unsigned int n = 0;
  bool ok = md && F(EVP_DigestInit, fn_digest_init)(md, F(EVP_sm3, fn_EVP_obj)()) == 1 &&
            F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md, a, a_len) == 1 &&
            (!b || F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(md, b, b_len) == 1) &&
            F(EVP_DigestFinal, fn_digest_final)(md, out, &n) == 1;
  if (md) F(EVP_MD_CTX_free, fn_free)(md);
  if (ok && out_len) *out_len = n;
  return code(ok);
}

template <bool OSSL>
int sm2_h_digest(const uint8_t *z, uint64_t z_len, const uint8_t *msg, uint64_t msg_len, uint8_t *out,
                 uint64_t *out_len) {
  gate<OSSL>(FAM_SM2);
  // A null message counts as an empty one: its length is forced to 0 and the pointer replaced by a
  // valid one, so the digest covers z alone.
  static const uint8_t none = 0;
  return sm3_over<OSSL>(z, z_len, msg ? msg : &none, msg ? msg_len : 0, out, out_len);
}

template <bool OSSL>
int sm3_digest(const uint8_t *data, uint64_t len, uint8_t *out32, uint64_t *out_len) {
  gate<OSSL>(FAM_SM3);
  return sm3_over<OSSL>(data, len, nullptr, 0, out32, out_len);
}

// The context is bare: sm3_digest_init has to select SM3 before data is added. The usual order is
// init, any number of updates, then final.
template <bool OSSL>
void *sm3_ctx_new() {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_MD_CTX_new});
  return F(EVP_MD_CTX_new, fn_new)();
}

template <bool OSSL>
void sm3_ctx_free(void *ctx) {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_MD_CTX_free});
  F(EVP_MD_CTX_free, fn_free)(ctx);
}

template <bool OSSL>
int sm3_ctx_reset(void *ctx) {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_MD_CTX_reset});
  return code(ctx && F(EVP_MD_CTX_reset, fn_int1)(ctx) == 1);
}

template <bool OSSL>
int sm3_digest_init(void *ctx) {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_DigestInit, DLF_EVP_sm3});
  return code(ctx && F(EVP_DigestInit, fn_digest_init)(ctx, F(EVP_sm3, fn_EVP_obj)()) == 1);
}

template <bool OSSL>
int sm3_digest_update(void *ctx, const uint8_t *data, uint64_t len) {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_DigestUpdate});
  return code(ctx && F(EVP_DigestUpdate, fn_EVP_DigestUpdate)(ctx, data, len) == 1);
}

// EVP_DigestFinal also cleans up the context, so another message needs sm3_digest_init again.
// out_len may be null here, unlike out32.
template <bool OSSL>
int sm3_digest_final(void *ctx, uint8_t *out32, uint64_t *out_len) {
  gate<OSSL>(FAM_SM3);
  dl_require(rec<OSSL>(), {DLF_EVP_DigestFinal});
  unsigned int n = 0;
  bool ok = ctx && out32 && F(EVP_DigestFinal, fn_digest_final)(ctx, out32, &n) == 1;
  if (ok && out_len) *out_len = n;
  return code(ok);
}

// ---- SM4 ----

template <bool OSSL>
void *sm4_key_new() {
  gate<OSSL>(FAM_SM4);
  dl_require(rec<OSSL>(), {DLF_CRYPTO_zalloc});
  // An SM4 key object is simply 16 zeroed bytes, not a library structure. The init functions hand
  // it to the library as raw key bytes.
  return F(CRYPTO_zalloc, fn_zalloc)(16, __FILE__, __LINE__);
}

// The key is wiped before it goes back to the library.
template <bool OSSL>
void sm4_key_free(void *key) {
  gate<OSSL>(FAM_SM4);
  dl_require(rec<OSSL>(), {DLF_CRYPTO_free});
  // explicit_bzero is used because an ordinary memset just before a free may be optimised away.
  if (key) explicit_bzero(key, 16);
  F(CRYPTO_free, fn_crypto_free)(key, __FILE__, __LINE__);
}

// Calls no library function, so there is nothing to test with dl_require; the gate still applies.
template <bool OSSL>
int bin_to_sm4_key(const uint8_t *bin16, void *key) {
  gate<OSSL>(FAM_SM4);
  if (!bin16 || !key) return ALG;
  std::memcpy(key, bin16, 16);
  return 0;
}

// Shared by the CBC and GCM slots, which differ here in the gate alone. The cipher is not chosen
// until the matching init call.
template <bool OSSL>
void *cipher_ctx_new(Family f) {
  gate<OSSL>(f);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_new});
  return F(EVP_CIPHER_CTX_new, fn_new)();
}

template <bool OSSL>
void cipher_ctx_free(Family f, void *ctx) {
  gate<OSSL>(f);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_free});
  F(EVP_CIPHER_CTX_free, fn_free)(ctx);
}

template <bool OSSL>
int cipher_ctx_reset(Family f, void *ctx) {
  gate<OSSL>(f);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_reset});
  return code(ctx && F(EVP_CIPHER_CTX_reset, fn_int1)(ctx) == 1);
}

template <bool OSSL> void *sm4_cbc_ctx_new() { return cipher_ctx_new<OSSL>(FAM_SM4); }
template <bool OSSL> void sm4_cbc_ctx_free(void *c) { cipher_ctx_free<OSSL>(FAM_SM4, c); }
template <bool OSSL> int sm4_cbc_ctx_reset(void *c) { return cipher_ctx_reset<OSSL>(FAM_SM4, c); }
template <bool OSSL> void *sm4_gcm_ctx_new() { return cipher_ctx_new<OSSL>(FAM_SM4_GCM); }
template <bool OSSL> void sm4_gcm_ctx_free(void *c) { cipher_ctx_free<OSSL>(FAM_SM4_GCM, c); }
template <bool OSSL> int sm4_gcm_ctx_reset(void *c) { return cipher_ctx_reset<OSSL>(FAM_SM4_GCM, c); }

template <bool OSSL>
int cbc_init(void *ctx, void *key, const uint8_t *iv16, bool encrypt) {
  dl_require(rec<OSSL>(), {DLF_EVP_EncryptInit, DLF_EVP_DecryptInit, DLF_EVP_sm4_cbc,
                           DLF_EVP_CIPHER_CTX_set_padding});
  if (!ctx || !key) return ALG;
  fn_EVP_EncryptInit init = encrypt ? F(EVP_EncryptInit, fn_EVP_EncryptInit) : F(EVP_DecryptInit, fn_EVP_EncryptInit);
  const unsigned char *k = static_cast<const unsigned char *>(key);
  // The order matters: EVP_EncryptInit and EVP_DecryptInit reset the context when given a cipher,
  // which would undo an earlier padding setting.
  return code(init(ctx, F(EVP_sm4_cbc, fn_EVP_obj)(), k, iv16) == 1 &&
              F(EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx, 1) == 1);
}

// Used for CBC and GCM data, and with a null out for GCM additional data. *out_len is the count
// for this call, not a running total; in CBC it can be 0, as with 5 bytes of input that are held
// until a block is full.
template <bool OSSL>
int cipher_update(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len, bool encrypt) {
  dl_require(rec<OSSL>(), {DLF_EVP_EncryptUpdate, DLF_EVP_DecryptUpdate});
  int n = 0, l = clamp(len);
  if (!ctx || l < 0 || !out_len) return ALG;
  fn_EVP_CipherUpdate up = encrypt ? F(EVP_EncryptUpdate, fn_EVP_CipherUpdate) : F(EVP_DecryptUpdate, fn_EVP_CipherUpdate);
  if (up(ctx, out, &n, in, l) != 1) return ALG;
  *out_len = (uint64_t)n;
  return 0;
}

// Writes what the context still holds. For CBC that is the padded last block, or its unpadded rest
// when decrypting; for GCM it adds no bytes, and on decryption it is the step that checks the tag.
template <bool OSSL>
int cipher_final(void *ctx, uint8_t *out, uint64_t *out_len, bool encrypt) {
  dl_require(rec<OSSL>(), {DLF_EVP_EncryptFinal, DLF_EVP_DecryptFinal});
  int n = 0;
  if (!ctx || !out_len) return ALG;
  fn_EVP_CipherFinal fin = encrypt ? F(EVP_EncryptFinal, fn_EVP_CipherFinal) : F(EVP_DecryptFinal, fn_EVP_CipherFinal);
  if (fin(ctx, out, &n) != 1) return ALG;
  *out_len = (uint64_t)n;
  return 0;
}

template <bool OSSL>
int sm4_cbc_encrypt_init(void *ctx, void *key, const uint8_t *iv) {
  gate<OSSL>(FAM_SM4);
  return cbc_init<OSSL>(ctx, key, iv, true);
}
template <bool OSSL>
int sm4_cbc_decrypt_init(void *ctx, void *key, const uint8_t *iv) {
  gate<OSSL>(FAM_SM4);
  return cbc_init<OSSL>(ctx, key, iv, false);
}
template <bool OSSL>
int sm4_cbc_encrypt_update(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4);
  return cipher_update<OSSL>(ctx, in, len, out, out_len, true);
}
template <bool OSSL>
int sm4_cbc_decrypt_update(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4);
  return cipher_update<OSSL>(ctx, in, len, out, out_len, false);
}
template <bool OSSL>
int sm4_cbc_encrypt_final(void *ctx, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4);
  return cipher_final<OSSL>(ctx, out, out_len, true);
}
// No gate: a context can only exist after its gated initialisation.
template <bool OSSL>
int sm4_cbc_decrypt_final(void *ctx, uint8_t *out, uint64_t *out_len) {
  return cipher_final<OSSL>(ctx, out, out_len, false);
}

// A cipher context with a zeroed working buffer of n bytes, both released
// (the buffer wiped) on every way out.
template <bool OSSL>
struct CipherRun {
  // Either pointer may be null after construction, so users test both ctx and buf before the first
  // cipher call.
  void *ctx = nullptr;
  uint8_t *buf = nullptr;
  size_t cap = 0;
  explicit CipherRun(size_t n) {
    dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_new, DLF_EVP_CIPHER_CTX_free, DLF_CRYPTO_zalloc, DLF_CRYPTO_free});
    ctx = F(EVP_CIPHER_CTX_new, fn_new)();
    buf = static_cast<uint8_t *>(F(CRYPTO_zalloc, fn_zalloc)(n, __FILE__, __LINE__));
    cap = n;
  }
  ~CipherRun() {
    if (buf) {
      // The buffer held plaintext or a partial result, so its whole capacity is wiped and not just
      // the part that was used.
      explicit_bzero(buf, cap);
      F(CRYPTO_free, fn_crypto_free)(buf, __FILE__, __LINE__);
    }
    if (ctx) F(EVP_CIPHER_CTX_free, fn_free)(ctx);
  }
  CipherRun(const CipherRun &) = delete;
  CipherRun &operator=(const CipherRun &) = delete;
};

// Contract: one-shot SM4-CBC with the library's standard padding; the
// caller's out holds at least len + 16 bytes.
template <bool OSSL>
int sm4_cbc_run(void *key, const uint8_t *iv, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len,
                bool encrypt) {
  gate<OSSL>(FAM_SM4);
  int l = clamp(len);
  // The margin of 32 keeps the input length plus padding within an int, which is the type the
  // library counts in.
  if (l < 0 || l > 0x7fffffff - 32 || !out || !out_len) return ALG;
  // Padding adds 1 to 16 bytes, so 16 bytes of input encrypt to 32. On decryption the output does
  // not grow, and one spare block is enough.
  CipherRun<OSSL> run((size_t)l + (encrypt ? 32 : 16));
  uint64_t first = 0, second = 0;
  // Encrypting 20 bytes gives first = 16 and second = 16, 32 in total; decrypting those 32 gives
  // first = 16, as the last block is held back for its padding, and second = 4. The final call
  // must therefore write at run.buf + first.
  bool ok = run.ctx && run.buf && cbc_init<OSSL>(run.ctx, key, iv, encrypt) == 0 &&
            cipher_update<OSSL>(run.ctx, in, len, run.buf, &first, encrypt) == 0 &&
            cipher_final<OSSL>(run.ctx, run.buf + first, &second, encrypt) == 0;
  if (!ok) return ALG;
  // out is touched only once the whole operation has succeeded, so bad padding leaves it
  // unchanged. As the work is done in the separate buffer, in and out may also be the same memory.
  std::memcpy(out, run.buf, first + second);
  *out_len = first + second;
  return 0;
}

template <bool OSSL>
int sm4_cbc_encrypt(void *key, const uint8_t *iv, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  return sm4_cbc_run<OSSL>(key, iv, in, len, out, out_len, true);
}
template <bool OSSL>
int sm4_cbc_decrypt(void *key, const uint8_t *iv, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  return sm4_cbc_run<OSSL>(key, iv, in, len, out, out_len, false);
}

// The GCM cipher object: fetched from release 3 (the caller frees it with
// EVP_CIPHER_free), Tongsuo's static one otherwise.
template <bool OSSL>
const void *gcm_cipher(void **fetched) {
  *fetched = nullptr;
  if (OSSL) {
    dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_fetch});
    *fetched = F(EVP_CIPHER_fetch, fn_fetch)(nullptr, "sm4-gcm", nullptr);
    // Null if no provider offers the cipher; gcm_init takes that as a failure before it calls
    // init.
    return *fetched;
  }
  dl_require(rec<OSSL>(), {DLF_EVP_sm4_gcm});
  return F(EVP_sm4_gcm, fn_EVP_obj)();
}

// Initialisation and the additional data of a GCM context. The fetched
// cipher is released at once: the context keeps its own reference.
template <bool OSSL>
int gcm_init(void *ctx, void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len, uint64_t *out_len,
             bool encrypt) {
  dl_require(rec<OSSL>(), {DLF_EVP_EncryptInit, DLF_EVP_DecryptInit, DLF_EVP_EncryptUpdate, DLF_EVP_DecryptUpdate,
                           DLF_EVP_CIPHER_CTX_set_padding});
  if (!ctx || !key) return ALG;
  void *fetched = nullptr;
  const void *cipher = gcm_cipher<OSSL>(&fetched);
  fn_EVP_EncryptInit init = encrypt ? F(EVP_EncryptInit, fn_EVP_EncryptInit) : F(EVP_DecryptInit, fn_EVP_EncryptInit);
  // The result is kept in ok instead of returning at once, so the fetched cipher is released on
  // failure too.
  bool ok = cipher && init(ctx, cipher, static_cast<const unsigned char *>(key), iv) == 1;
  free_if_bound<OSSL>(DLF_EVP_CIPHER_free, fetched);
  if (ok && !OSSL) F(EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx, 1);
  if (ok && aad) {
    uint64_t n = 0;
    // A null output marks the input as additional data: it is authenticated but yields no
    // ciphertext. It has to be passed before the first message bytes.
    ok = cipher_update<OSSL>(ctx, aad, aad_len, nullptr, &n, encrypt) == 0;
    // *out_len is set to the additional-data count, and stays as it was when aad is null. The
    // one-shot functions pass a null out_len because they count message bytes alone.
    if (ok && out_len) *out_len = n;
  }
  return code(ok);
}

template <bool OSSL>
int sm4_gcm_encrypt_init(void *ctx, void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len,
                         uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  return gcm_init<OSSL>(ctx, key, iv, aad, aad_len, out_len, true);
}
template <bool OSSL>
int sm4_gcm_decrypt_init(void *ctx, void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len,
                         uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  return gcm_init<OSSL>(ctx, key, iv, aad, aad_len, out_len, false);
}
template <bool OSSL>
int sm4_gcm_encrypt_update(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  return cipher_update<OSSL>(ctx, in, len, out, out_len, true);
}
// Plaintext comes out here before the tag has been checked. The caller must not rely on it until
// sm4_gcm_decrypt_final returns 0.
template <bool OSSL>
int sm4_gcm_decrypt_update(void *ctx, const uint8_t *in, uint64_t len, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  return cipher_update<OSSL>(ctx, in, len, out, out_len, false);
}
template <bool OSSL>
int sm4_gcm_encrypt_final(void *ctx, uint8_t *out, uint64_t *out_len, uint8_t *tag16) {
  gate<OSSL>(FAM_SM4_GCM);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_ctrl});
  if (cipher_final<OSSL>(ctx, out, out_len, true) != 0 || !tag16) return ALG;
  // The tag exists only after the final step, so this order cannot be swapped.
  return code(F(EVP_CIPHER_CTX_ctrl, fn_ctrl)(ctx, GCM_GET_TAG, 16, tag16) == 1);
}
template <bool OSSL>
int sm4_gcm_decrypt_final(void *ctx, const uint8_t *tag16, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_ctrl});
  // The expected tag goes in before the final step, which compares it with the computed one and
  // fails on a mismatch. The cast is needed because the control call takes a non-const pointer for
  // reading and writing alike.
  if (!ctx || !tag16 || F(EVP_CIPHER_CTX_ctrl, fn_ctrl)(ctx, GCM_SET_TAG, 16, const_cast<uint8_t *>(tag16)) != 1)
    return ALG;
  return cipher_final<OSSL>(ctx, out, out_len, false);
}

// Contract: one-shot SM4-GCM encryption; the ciphertext (as long as the
// input) goes to out and the 16-byte tag to tag16.
template <bool OSSL>
int sm4_gcm_encrypt(void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len, const uint8_t *in,
                    uint64_t len, uint8_t *out, uint64_t *out_len, uint8_t *tag16) {
  gate<OSSL>(FAM_SM4_GCM);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_ctrl});
  int l = clamp(len);
  if (l < 0 || l > 0x7fffffff - 32 || !out || !out_len || !tag16) return ALG;
  CipherRun<OSSL> run((size_t)l + 32);
  uint64_t first = 0, second = 0;
  // The tag is collected locally and copied out at the end, so neither out nor tag16 is written if
  // a step fails.
  uint8_t tag[16] = {};
  bool ok = run.ctx && run.buf && gcm_init<OSSL>(run.ctx, key, iv, aad, aad_len, nullptr, true) == 0 &&
            cipher_update<OSSL>(run.ctx, in, len, run.buf, &first, true) == 0 &&
            cipher_final<OSSL>(run.ctx, run.buf + first, &second, true) == 0 &&
            F(EVP_CIPHER_CTX_ctrl, fn_ctrl)(run.ctx, GCM_GET_TAG, 16, tag) == 1;
  if (!ok) return ALG;
  std::memcpy(out, run.buf, first + second);
  *out_len = first + second;
  std::memcpy(tag16, tag, 16);
  return 0;
}

// The counterpart of sm4_gcm_encrypt. Because it decrypts into the private buffer, a wrong tag
// returns an error with no plaintext delivered to out.
template <bool OSSL>
int sm4_gcm_decrypt(void *key, const uint8_t *iv, const uint8_t *aad, uint64_t aad_len, const uint8_t *in,
                    uint64_t len, const uint8_t *tag16, uint8_t *out, uint64_t *out_len) {
  gate<OSSL>(FAM_SM4_GCM);
  dl_require(rec<OSSL>(), {DLF_EVP_CIPHER_CTX_ctrl});
  int l = clamp(len);
  if (l < 0 || l > 0x7fffffff - 32 || !out || !out_len || !tag16) return ALG;
  CipherRun<OSSL> run((size_t)l + 16);
  uint64_t first = 0, second = 0;
  bool ok = run.ctx && run.buf && gcm_init<OSSL>(run.ctx, key, iv, aad, aad_len, nullptr, false) == 0 &&
            cipher_update<OSSL>(run.ctx, in, len, run.buf, &first, false) == 0 &&
            F(EVP_CIPHER_CTX_ctrl, fn_ctrl)(run.ctx, GCM_SET_TAG, 16, const_cast<uint8_t *>(tag16)) == 1 &&
            cipher_final<OSSL>(run.ctx, run.buf + first, &second, false) == 0;
  if (!ok) return ALG;
  std::memcpy(out, run.buf, first + second);
  *out_len = first + second;
  return 0;
}

#undef F

// Points the table's SM2, SM3 and SM4 slots at one instantiation of the templates and leaves the
// other slots alone. A new slot needs its line here, or the table keeps whatever value it had.
template <bool OSSL>
void fill(zp_crypto_alg_st *t) {
  t->sm2_key_gen = sm2_key_gen<OSSL>;
  t->sm2_key_new = sm2_key_new<OSSL>;
  t->sm2_pri_key_new = sm2_pri_key_new<OSSL>;
  t->sm2_pub_key_new = sm2_pub_key_new<OSSL>;
  t->sm2_key_free = sm2_key_free<OSSL>;
  t->sm2_pri_key_free = sm2_pri_key_free<OSSL>;
  t->sm2_pub_key_free = sm2_pub_key_free<OSSL>;
  t->bin_to_sm2_pri_key = bin_to_sm2_pri_key<OSSL>;
  t->bin_to_sm2_pub_key = bin_to_sm2_pub_key<OSSL>;
  t->sm2_pri_key_to_bin = sm2_pri_key_to_bin<OSSL>;
  t->sm2_pub_key_to_bin = sm2_pub_key_to_bin<OSSL>;
  t->sm2_key_get_pri = sm2_key_get_pri<OSSL>;
  t->sm2_key_get_pub = sm2_key_get_pub<OSSL>;
  t->sm2_key_set_pri = sm2_key_set_pri<OSSL>;
  t->sm2_key_set_pub = sm2_key_set_pub<OSSL>;
  t->sm2_z_digest = sm2_z_digest<OSSL>;
  t->sm2_h_digest = sm2_h_digest<OSSL>;
  t->sm2_encrypt = sm2_encrypt<OSSL>;
  t->sm2_decrypt = sm2_decrypt<OSSL>;
  t->sm2_sign = sm2_sign<OSSL>;
  t->sm2_verify = sm2_verify<OSSL>;
  t->sm3_ctx_new = sm3_ctx_new<OSSL>;
  t->sm3_ctx_free = sm3_ctx_free<OSSL>;
  t->sm3_ctx_reset = sm3_ctx_reset<OSSL>;
  t->sm3_digest_init = sm3_digest_init<OSSL>;
  t->sm3_digest_update = sm3_digest_update<OSSL>;
  t->sm3_digest_final = sm3_digest_final<OSSL>;
  t->sm3_digest = sm3_digest<OSSL>;
  t->sm4_key_new = sm4_key_new<OSSL>;
  t->sm4_key_free = sm4_key_free<OSSL>;
  t->sm4_cbc_ctx_new = sm4_cbc_ctx_new<OSSL>;
  t->sm4_cbc_ctx_free = sm4_cbc_ctx_free<OSSL>;
  t->sm4_cbc_ctx_reset = sm4_cbc_ctx_reset<OSSL>;
  t->bin_to_sm4_key = bin_to_sm4_key<OSSL>;
  t->sm4_cbc_encrypt_init = sm4_cbc_encrypt_init<OSSL>;
  t->sm4_cbc_encrypt_update = sm4_cbc_encrypt_update<OSSL>;
  t->sm4_cbc_encrypt_final = sm4_cbc_encrypt_final<OSSL>;
  t->sm4_cbc_decrypt_init = sm4_cbc_decrypt_init<OSSL>;
  t->sm4_cbc_decrypt_update = sm4_cbc_decrypt_update<OSSL>;
  t->sm4_cbc_decrypt_final = sm4_cbc_decrypt_final<OSSL>;
  t->sm4_cbc_encrypt = sm4_cbc_encrypt<OSSL>;
  t->sm4_cbc_decrypt = sm4_cbc_decrypt<OSSL>;
  t->sm4_gcm_ctx_new = sm4_gcm_ctx_new<OSSL>;
  t->sm4_gcm_ctx_free = sm4_gcm_ctx_free<OSSL>;
  t->sm4_gcm_ctx_reset = sm4_gcm_ctx_reset<OSSL>;
  t->sm4_gcm_encrypt_init = sm4_gcm_encrypt_init<OSSL>;
  t->sm4_gcm_encrypt_update = sm4_gcm_encrypt_update<OSSL>;
  t->sm4_gcm_encrypt_final = sm4_gcm_encrypt_final<OSSL>;
  t->sm4_gcm_decrypt_init = sm4_gcm_decrypt_init<OSSL>;
  t->sm4_gcm_decrypt_update = sm4_gcm_decrypt_update<OSSL>;
  t->sm4_gcm_decrypt_final = sm4_gcm_decrypt_final<OSSL>;
  t->sm4_gcm_encrypt = sm4_gcm_encrypt<OSSL>;
  t->sm4_gcm_decrypt = sm4_gcm_decrypt<OSSL>;
}

}  // namespace sm_slots

// Filling the table calls no library function. Gates and entry points are tested when a slot is
// used, so an old or incomplete library shows up at the first call and not here.
void load_sm_slots_openssl(zp_crypto_alg_st *tab) { sm_slots::fill<true>(tab); }
void load_sm_slots_tongsuo(zp_crypto_alg_st *tab) { sm_slots::fill<false>(tab); }
