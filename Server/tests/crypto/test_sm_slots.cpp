// The SM2, SM3 and SM4 slots over the system's OpenSSL release 3, with
// reference values from the openssl command line (gen/sm_vectors.py prints
// them): the SM3 digest, SM4-CBC, the example key pair of the SM2 signature
// standard, its identity digest, a signature and a ciphertext made by the
// command line. The Tongsuo set runs its digest and CBC slots over a copy of
// the OpenSSL binding (its SM2 and GCM entry points are Tongsuo's own).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "crypto_test_util.h"

namespace sm_slot_test {

std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::vector<uint8_t> unhex(const char *h) {
  std::vector<uint8_t> v;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) v.push_back((uint8_t)std::stoi(std::string(h + i, 2), nullptr, 16));
  return v;
}
const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

const char *const SM3_ABC = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
const char *const SM4_KEY = "0123456789abcdeffedcba9876543210";
const char *const SM4_CBC = "681edf34d206965e86b3e94f536e4246677d307e844d7aa24579d556490dc7aa";
const char *const PRI = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8";
const char *const PUB =
    "09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
    "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13";
const char *const Z_DEFAULT_ID = "b2e14c5c79c6df5b85f4fe7ed8db7a262b9da7e07ccb0ea9f4747b8ccda8a4f3";
const char *const MSG = "message digest";
const char *const SIG =
    "64e685a64827bb78b04eef8df3f6a925e26defc69f2d79dafcd49ff8fed73389"
    "4e8f85fa7195126714293e939d9e1d60df7c7ffd4aba885223119601b50d565e";
const char *const CT =
    "30770221009805a86e2012efe09f68b34386f091b1349a9889a3bfadbc38635027a4b9b60b02200f7c9b3823fe9978dd71cb28e1"
    "151bc3525646eb00c8aea12362729fa972a75a0420d0b4f6ee25606031ca9a1b3e0e378707f7a04ffeba91fa9bfcb57ecfd66704"
    "11040ee584c1b09c9646e468aa016ce478";
const uint8_t ZERO_IV[16] = {};

class SmSlots : public CryptoWorkDir {
 protected:
  void SetUp() override {
    CryptoWorkDir::SetUp();
    zp_dl_openssl = ZpDlRec{};
    zp_dl_tongsuo = ZpDlRec{};
    zp_alg = zp_crypto_alg_st{};
    link_tongsuo_ver = 0;
    testing::internal::CaptureStdout();
    load_dl_func();
    load_crypto_alg();
    testing::internal::GetCapturedStdout();
    real_ver_ = link_openssl_ver;
    zp_dl_tongsuo = zp_dl_openssl;
    tongsuo_ = zp_crypto_alg_st{};
    load_crypto_alg_tongsuo(&tongsuo_);
  }
  void TearDown() override {
    link_openssl_ver = real_ver_;
    zp_dl_tongsuo = ZpDlRec{};
    unload_dl_func();
    CryptoWorkDir::TearDown();
  }
  // A key holding the public part, the private part or both.
  void *key_of(const char *pri_hex, const char *pub_hex) {
    void *key = zp_alg.sm2_key_new();
    EXPECT_NE(key, nullptr);
    if (pri_hex) {
      std::vector<uint8_t> b = unhex(pri_hex);
      void *pri = zp_alg.sm2_pri_key_new();
      EXPECT_EQ(zp_alg.bin_to_sm2_pri_key(b.data(), pri), 0);
      EXPECT_EQ(zp_alg.sm2_key_set_pri(key, pri), 0);
      zp_alg.sm2_pri_key_free(pri);
    }
    if (pub_hex) {
      std::vector<uint8_t> b = unhex(pub_hex);
      void *pub = zp_alg.sm2_pub_key_new();
      EXPECT_EQ(zp_alg.bin_to_sm2_pub_key(b.data(), pub), 0);
      EXPECT_EQ(zp_alg.sm2_key_set_pub(key, pub), 0);
      zp_alg.sm2_pub_key_free(pub);
    }
    return key;
  }
  uint64_t real_ver_ = 0;
  zp_crypto_alg_st tongsuo_{};
};

TEST_F(SmSlots, Sm3AndSm4CbcMatchTheCommandLine) {
  std::vector<uint8_t> key = unhex(SM4_KEY);
  for (zp_crypto_alg_st *t : {&zp_alg, &tongsuo_}) {
    SCOPED_TRACE(t == &zp_alg ? "openssl" : "tongsuo");
    uint8_t d[32];
    uint64_t n = 0;
    ASSERT_EQ(t->sm3_digest(u8("abc"), 3, d, &n), 0);
    EXPECT_EQ(hex(d, n), SM3_ABC);
    // streaming, in two pieces, after a reset
    void *ctx = t->sm3_ctx_new();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(t->sm3_digest_init(ctx), 0);
    EXPECT_EQ(t->sm3_digest_update(ctx, u8("xy"), 2), 0);
    EXPECT_EQ(t->sm3_ctx_reset(ctx), 0);
    EXPECT_EQ(t->sm3_digest_init(ctx), 0);
    EXPECT_EQ(t->sm3_digest_update(ctx, u8("a"), 1), 0);
    EXPECT_EQ(t->sm3_digest_update(ctx, u8("bc"), 2), 0);
    EXPECT_EQ(t->sm3_digest_final(ctx, d, &n), 0);
    EXPECT_EQ(hex(d, n), SM3_ABC);
    t->sm3_ctx_free(ctx);

    void *k = t->sm4_key_new();
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(t->bin_to_sm4_key(key.data(), k), 0);
    uint8_t ct[32], pt[32];
    uint64_t cn = 0, pn = 0;
    ASSERT_EQ(t->sm4_cbc_encrypt(k, ZERO_IV, key.data(), 16, ct, &cn), 0);
    EXPECT_EQ(hex(ct, cn), SM4_CBC);  // 16 bytes give a full padding block
    ASSERT_EQ(t->sm4_cbc_decrypt(k, ZERO_IV, ct, cn, pt, &pn), 0);
    EXPECT_EQ(hex(pt, pn), SM4_KEY);
    // streaming encryption, the input in two pieces
    void *c = t->sm4_cbc_ctx_new();
    uint64_t a = 0, b = 0, f = 0;
    ASSERT_EQ(t->sm4_cbc_encrypt_init(c, k, ZERO_IV), 0);
    ASSERT_EQ(t->sm4_cbc_encrypt_update(c, key.data(), 5, ct, &a), 0);
    ASSERT_EQ(t->sm4_cbc_encrypt_update(c, key.data() + 5, 11, ct + a, &b), 0);
    ASSERT_EQ(t->sm4_cbc_encrypt_final(c, ct + a + b, &f), 0);
    EXPECT_EQ(hex(ct, a + b + f), SM4_CBC);
    EXPECT_EQ(t->sm4_cbc_ctx_reset(c), 0);
    ASSERT_EQ(t->sm4_cbc_decrypt_init(c, k, ZERO_IV), 0);
    ASSERT_EQ(t->sm4_cbc_decrypt_update(c, ct, 32, pt, &a), 0);
    ASSERT_EQ(t->sm4_cbc_decrypt_final(c, pt + a, &b), 0);
    EXPECT_EQ(hex(pt, a + b), SM4_KEY);
    t->sm4_cbc_ctx_free(c);
    // another key: the padding does not check out
    uint8_t other[16];
    std::memset(other, 0x5a, sizeof other);
    ASSERT_EQ(t->bin_to_sm4_key(other, k), 0);
    EXPECT_EQ(t->sm4_cbc_decrypt(k, ZERO_IV, u8(SM4_CBC), 32, pt, &pn), ERR_CRYPTO_ALG_IMPL_ERROR);
    t->sm4_key_free(k);
  }
}

TEST_F(SmSlots, Sm2AgainstTheCommandLine) {
  void *key = key_of(PRI, PUB);
  // both halves convert back to the same bytes
  void *pri = nullptr, *pub = nullptr;
  ASSERT_EQ(zp_alg.sm2_key_get_pri(key, &pri), 0);
  ASSERT_EQ(zp_alg.sm2_key_get_pub(key, &pub), 0);
  uint8_t b32[32], b64[64];
  ASSERT_EQ(zp_alg.sm2_pri_key_to_bin(pri, b32), 0);
  ASSERT_EQ(zp_alg.sm2_pub_key_to_bin(pub, b64), 0);
  EXPECT_EQ(hex(b32, 32), PRI);
  EXPECT_EQ(hex(b64, 64), PUB);
  zp_alg.sm2_pri_key_free(pri);
  zp_alg.sm2_pub_key_free(pub);

  // Z of the default identity, then e = SM3(Z || message): the command
  // line's signature verifies, one changed byte does not
  uint8_t z[32], e[32];
  uint64_t zn = 0, en = 0;
  ASSERT_EQ(zp_alg.sm2_z_digest(key, u8("1234567812345678"), 16, z, &zn), 0);
  EXPECT_EQ(zn, 32u);
  EXPECT_EQ(hex(z, 32), Z_DEFAULT_ID);
  ASSERT_EQ(zp_alg.sm2_h_digest(z, 32, u8(MSG), std::strlen(MSG), e, &en), 0);
  std::vector<uint8_t> sig = unhex(SIG);
  EXPECT_EQ(zp_alg.sm2_verify(key, e, 32, sig.data(), 64), 0);
  sig[40] ^= 1;
  EXPECT_EQ(zp_alg.sm2_verify(key, e, 32, sig.data(), 64), ERR_CRYPTO_ALG_IMPL_ERROR);

  // our own signature verifies; a changed digest does not
  uint8_t *mine = nullptr;
  uint64_t mn = 0;
  ASSERT_EQ(zp_alg.sm2_sign(key, e, 32, &mine, &mn), 0);
  ASSERT_EQ(mn, 64u);
  EXPECT_EQ(zp_alg.sm2_verify(key, e, 32, mine, 64), 0);
  e[0] ^= 0x80;
  EXPECT_EQ(zp_alg.sm2_verify(key, e, 32, mine, 64), ERR_CRYPTO_ALG_IMPL_ERROR);
  mc_free(mine);

  // the command line's ciphertext decrypts; our ciphertext round-trips
  std::vector<uint8_t> ct = unhex(CT);
  uint8_t *out = nullptr;
  uint64_t on = 0;
  ASSERT_EQ(zp_alg.sm2_decrypt(key, ct.data(), ct.size(), &out, &on), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), on), MSG);
  mc_free(out);
  out = nullptr;
  ASSERT_EQ(zp_alg.sm2_encrypt(key, u8("abc"), 3, &out, &on), 0);
  uint8_t *back = nullptr;
  uint64_t bn = 0;
  ASSERT_EQ(zp_alg.sm2_decrypt(key, out, on, &back, &bn), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), bn), "abc");
  mc_free(out);
  mc_free(back);
  // a key with no private part cannot decrypt or sign, and hands out nothing
  void *pub_only = key_of(nullptr, PUB);
  out = reinterpret_cast<uint8_t *>(&on);
  EXPECT_EQ(zp_alg.sm2_decrypt(pub_only, ct.data(), ct.size(), &out, &on), ERR_CRYPTO_ALG_IMPL_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zp_alg.sm2_sign(pub_only, z, 32, &out, &on), ERR_CRYPTO_ALG_IMPL_ERROR);
  EXPECT_EQ(out, nullptr);
  zp_alg.sm2_key_free(pub_only);

  // the identity may hold up to 8190 bytes
  std::vector<uint8_t> id(8191, 'i');
  EXPECT_EQ(zp_alg.sm2_z_digest(key, id.data(), 8190, z, &zn), 0);
  std::string msg;
  EXPECT_EQ(raised([&] { zp_alg.sm2_z_digest(key, id.data(), 8191, z, &zn); }, &msg), ERR_CRYPTO_COM_IMPL_ERROR);
  EXPECT_NE(msg.find("sm2_compute_z_digest failed"), std::string::npos) << msg;
  zp_alg.sm2_key_free(key);
}

// Every generated key gives its 32 and 64 bytes and every signature its 64,
// also when a scalar or coordinate has a leading zero byte (about one value
// in 128 has one).
TEST_F(SmSlots, EveryKeyAndSignatureConverts) {
  void *last = nullptr;
  for (int i = 0; i < 300; i++) {
    void *key = zp_alg.sm2_key_gen();
    ASSERT_NE(key, nullptr);
    void *pri = nullptr, *pub = nullptr;
    uint8_t b32[32], b64[64];
    ASSERT_EQ(zp_alg.sm2_key_get_pri(key, &pri), 0);
    ASSERT_EQ(zp_alg.sm2_key_get_pub(key, &pub), 0);
    EXPECT_EQ(zp_alg.sm2_pri_key_to_bin(pri, b32), 0) << i;
    EXPECT_EQ(zp_alg.sm2_pub_key_to_bin(pub, b64), 0) << i;
    zp_alg.sm2_pri_key_free(pri);
    zp_alg.sm2_pub_key_free(pub);
    if (last) zp_alg.sm2_key_free(last);
    last = key;
  }
  uint8_t e[32];
  std::memset(e, 7, sizeof e);
  for (int i = 0; i < 600; i++) {
    e[0] = (uint8_t)i;
    e[1] = (uint8_t)(i >> 8);
    uint8_t *sig = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(zp_alg.sm2_sign(last, e, 32, &sig, &n), 0) << i;
    EXPECT_EQ(zp_alg.sm2_verify(last, e, 32, sig, 64), 0) << i;
    mc_free(sig);
  }
  zp_alg.sm2_key_free(last);
}

// The OpenSSL set refuses releases that lack an algorithm, with the
// family's message, before it touches the library; the Tongsuo set has no
// gates.
TEST_F(SmSlots, VersionGates) {
  std::vector<uint8_t> key = unhex(SM4_KEY);
  uint8_t out[64], tag[16];
  uint64_t n = 0;
  void *k = zp_alg.sm4_key_new();
  ASSERT_EQ(zp_alg.bin_to_sm4_key(key.data(), k), 0);
  auto gcm = [&] { zp_alg.sm4_gcm_encrypt(k, key.data(), nullptr, 0, u8("abc"), 3, out, &n, tag); };
  auto cbc = [&] { EXPECT_EQ(zp_alg.sm4_cbc_encrypt(k, ZERO_IV, key.data(), 16, out, &n), 0); };
  std::string msg;
  // this release: GCM only from 3.1
  EXPECT_EQ(raised(gcm, &msg), ERR_CRYPTO_ALG_IMPL_ERROR);
  EXPECT_NE(msg.find("Unsupported SM4 GCM algorithm"), std::string::npos) << msg;
  // an injected 1.1.1: GCM refused, CBC works
  link_openssl_ver = 0x1010104f;
  EXPECT_EQ(raised(gcm, &msg), ERR_CRYPTO_ALG_IMPL_ERROR);
  EXPECT_NE(msg.find("Unsupported SM4 GCM algorithm"), std::string::npos) << msg;
  EXPECT_EQ(raised(cbc), 0);
  EXPECT_EQ(hex(out, n), SM4_CBC);
  // an injected 1.0.2: every family refused with its own message
  link_openssl_ver = 0x1000214f;
  struct Gate {
    std::function<void()> f;
    const char *msg;
  } gates[] = {
      {[&] { zp_alg.sm2_key_new(); }, "Unsupported SM2 algorithm"},
      {[&] { zp_alg.sm3_ctx_new(); }, "Unsupported SM3 algorithm"},
      {[&] { zp_alg.sm4_cbc_encrypt(k, ZERO_IV, key.data(), 16, out, &n); }, "Unsupported SM4 algorithm"},
  };
  for (const Gate &g : gates) {
    EXPECT_EQ(raised(g.f, &msg), ERR_CRYPTO_ALG_IMPL_ERROR) << g.msg;
    EXPECT_NE(msg.find(g.msg), std::string::npos) << msg;
  }
  // the Tongsuo set ignores the OpenSSL release
  void *tk = tongsuo_.sm4_key_new();
  ASSERT_EQ(tongsuo_.bin_to_sm4_key(key.data(), tk), 0);
  EXPECT_EQ(raised([&] { EXPECT_EQ(tongsuo_.sm3_digest(u8("abc"), 3, out, &n), 0); }), 0);
  EXPECT_EQ(raised([&] { EXPECT_EQ(tongsuo_.sm4_cbc_encrypt(tk, ZERO_IV, key.data(), 16, out, &n), 0); }), 0);
  tongsuo_.sm4_key_free(tk);
  link_openssl_ver = real_ver_;
  zp_alg.sm4_key_free(k);
}

}  // namespace sm_slot_test
