// The general algorithm slots of both implementation sets and the AES
// parameter block, over the system's OpenSSL release 3. Expected values:
// digests from Python's hashlib and RFC 1320, HMAC from RFC 2202, ciphers
// from the openssl command line (gen/slot_vectors.py prints the tables).
// The Tongsuo set runs over a copy of the OpenSSL binding: the two
// libraries share these entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "crypto/aes_param.h"
#include "crypto/cipher_pad.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "crypto_test_util.h"

namespace {

// Gives two lower-case digits for each byte and keeps leading zeros, so 0x0b becomes "0b" and a
// result compares directly with the tables' strings. A count of 0 gives an empty string.
std::string hex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
// Only the pointer type changes. Nothing is copied, so the result lives no longer than the string
// behind it, and the length has to be passed separately.
const uint8_t *u8(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

// The name serves the failure messages. The table is borrowed from the global zp_alg or from the
// fixture, so an entry must not outlive the test that asked for it.
struct Sets {
  const char *name;
  zp_crypto_alg_st *tab;
};

// Builds two slot tables over one loaded library: zp_alg through the normal loading path, and
// tongsuo_ from a copy of the same binding. Tests loop over sets() to hold both tables to the same
// expected values. The bindings and zp_alg are process-wide, so the set-up clears them first and
// the tear-down unloads them, which keeps one test's state out of the next.
class AlgSlots : public CryptoWorkDir {
 protected:
  void SetUp() override {
    CryptoWorkDir::SetUp();
    zp_dl_openssl = ZpDlRec{};
    zp_dl_tongsuo = ZpDlRec{};
    zp_alg = zp_crypto_alg_st{};
    link_tongsuo_ver = 0;
    // Whatever loading prints is captured and dropped, which keeps it out of the test output.
    testing::internal::CaptureStdout();
    load_dl_func();
    load_crypto_alg();
    testing::internal::GetCapturedStdout();
    init_ossl_provider();  // DES, RC4 and MD4 live in the legacy provider
    // The record is copied only after load_dl_func has filled it. An earlier copy would be empty
    // and would leave the second set without entry points.
    zp_dl_tongsuo = zp_dl_openssl;
    tongsuo_ = zp_crypto_alg_st{};
    load_crypto_alg_tongsuo(&tongsuo_);
  }
  void TearDown() override {
    // The copy shares its entry points with zp_dl_openssl, so it is cleared before the library is
    // unloaded and no stale pointers stay behind. The base class goes last because its set-up ran
    // first.
    zp_dl_tongsuo = ZpDlRec{};
    unload_dl_func();
    CryptoWorkDir::TearDown();
  }
  // The list is built on each call but points at the live tables, so it shows their current slots.
  std::vector<Sets> sets() { return {{"openssl", &zp_alg}, {"tongsuo", &tongsuo_}}; }
  zp_crypto_alg_st tongsuo_{};
};

TEST_F(AlgSlots, DigestsAndHmac) {
  struct Case {
    int32_t kind;
    const char *want;
  } cases[] = {
      {1, "a448017aaf21d8525fc10ae87aa6729d"},
      {2, "900150983cd24fb0d6963f7d28e17f72"},
      {3, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {4, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {5, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {6, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {7, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
          "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  // Indexed by digest kind. Entry 0 only fills the place of a kind that is refused. Kind 5, for
  // example, gives 32 bytes and so 64 hex digits.
  const size_t lens[] = {0, 16, 16, 20, 28, 32, 48, 64};
  for (const Sets &s : sets()) {
    for (const Case &c : cases) {
      uint8_t out[64];
      // The slot answers the caller's own buffer, which is what allows calls to be nested inside
      // hex() further down.
      EXPECT_EQ(s.tab->hash(u8("abc"), 3, out, c.kind), out);
      EXPECT_EQ(hex(out, lens[c.kind]), c.want) << s.name << " kind " << c.kind;
    }
    // The values just below and just above the range 1 to 7, and a negative one, must be refused
    // before anything indexes by kind.
    for (int32_t bad : {0, 8, -1}) {
      uint8_t out[64];
      EXPECT_EQ(raised([&] { s.tab->hash(u8("abc"), 3, out, bad); }), 578) << s.name << " kind " << bad;
    }
    uint8_t out[20];
    EXPECT_EQ(hex(s.tab->sha1(u8(""), 0, out), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709") << s.name;
    // RFC 2202 test cases 1, 2 and 6 (a key longer than the block) of
    // HMAC-MD5 and HMAC-SHA-1, and an empty key over empty data (Python's
    // hmac module).
    struct Hmac {
      std::string key, data;
      int32_t kind;
      const char *want;
    } hm[] = {
        {std::string(16, '\x0b'), "Hi There", 1, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", 1, "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(20, '\x0b'), "Hi There", 2, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", 2, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", 1,
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", 2,
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"", "", 1, "74e6f7298a9c2d168935f58c001bad88"},
        {"", "", 2, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const Hmac &h : hm) {
      uint8_t mac[20];
      uint32_t n = 0;
      // The slot reports the length of the MAC in n, and the comparison below uses it, so a wrong
      // length fails too: kind 1 must give 16 bytes and kind 2 must give 20. The key goes in with
      // an explicit size, which lets the empty key be told from a missing one.
      EXPECT_EQ(s.tab->hmac(h.key.data(), (int32_t)h.key.size(), u8(h.data.c_str()), h.data.size(), mac, &n, h.kind),
                mac);
      EXPECT_EQ(hex(mac, n), h.want) << s.name;
    }
    uint32_t n = 0;
    // HMAC kinds are numbered apart from digest kinds. Kind 3 is SHA-1 for the hash slot, while
    // here SHA-1 is kind 2 and 3 is refused.
    EXPECT_EQ(raised([&] { s.tab->hmac("k", 1, u8("x"), 1, out, &n, 3); }), 578) << s.name;
  }
  uint8_t out[16];
  EXPECT_EQ(hex(zp_alg.md4(u8("abc"), 3, out), 16), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(hex(zp_alg.md5(u8("abc"), 3, out), 16), "900150983cd24fb0d6963f7d28e17f72");
  // The Tongsuo set leaves its direct MD5 and MD4 slots null, although its hash slot serves both
  // digests as kinds 1 and 2. Code that may run on either set has to go through hash or test the
  // slot first.
  EXPECT_EQ(tongsuo_.md5, nullptr);
  EXPECT_EQ(tongsuo_.md4, nullptr);
}

// The digests are fetched once and each thread keeps its own context: many
// threads mixing kinds, a MAC with a long key between digests, and a
// library closed and bound again in between all give the reference values
// (Python's hashlib and hmac).
TEST_F(AlgSlots, KeptDigestsServeManyThreadsAndABindingAgain) {
  const std::string big(1000, 'x');
  struct Case {
    int32_t kind;  // digest kind, or 100 + HMAC kind
    const char *want;
  } cases[] = {
      {5, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {2, "900150983cd24fb0d6963f7d28e17f72"},
      {102, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {7, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
          "454d4423643ce80e2a9ac94fa54ca49f"},
      {101, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {3, "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  const std::string key(80, '\xaa'), msg = "Test Using Larger Than Block-Size Key - Hash Key First";
  // Runs one case and answers its hex text. It writes only to its own stack buffers and merely
  // reads the shared key, message and table, so many threads can call it at once. A kind above 100
  // is an HMAC: 102 runs HMAC kind 2.
  auto one = [&](const Case &c) {
    uint8_t out[64];
    if (c.kind > 100) {
      uint32_t n = 0;
      zp_alg.hmac(key.data(), (int32_t)key.size(), u8(msg.c_str()), msg.size(), out, &n, c.kind - 100);
      return hex(out, n);
    }
    zp_alg.hash(u8("abc"), 3, out, c.kind);
    static const size_t lens[] = {0, 16, 16, 20, 28, 32, 48, 64};
    return hex(out, lens[c.kind]);
  };
  auto run_threads = [&] {
    std::vector<std::thread> threads;
    // One counter per thread, sized before the threads start, so no two threads write the same
    // element and no lock is needed. The counts are read only after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; i++) {
          // The thread number shifts the starting case, so neighbouring threads work on different
          // kinds at the same step and each thread changes kind every time. With six cases, thread
          // 0 starts at case 0 and thread 7 at case 1.
          const Case &c = cases[(i + t) % (sizeof cases / sizeof cases[0])];
          if (one(c) != c.want) wrong[t]++;
        }
      });
    for (auto &th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  };
  run_threads();
  // The main thread runs the cases as well, so it has used the first binding before the library is
  // closed.
  for (const Case &c : cases) EXPECT_EQ(one(c), c.want) << "kind " << c.kind;
  // The library closed and bound again: what was kept is given back and
  // fetched anew, here and in threads that kept a context before.
  unload_dl_func();
  // The record is cleared after the unload, not before, because it holds what is needed to close
  // the library.
  zp_dl_openssl = ZpDlRec{};
  zp_alg = zp_crypto_alg_st{};
  testing::internal::CaptureStdout();
  load_dl_func();
  load_crypto_alg();
  testing::internal::GetCapturedStdout();
  init_ossl_provider();
  // This thread already computed digests under the first binding. A context or digest kept from
  // then would belong to the closed library, so correct values here show that it was renewed.
  for (const Case &c : cases) EXPECT_EQ(one(c), c.want) << "again, kind " << c.kind;
  run_threads();
  uint8_t out[32];
  // 1000 bytes span fifteen full 64-byte blocks of SHA-256 and part of another, whereas "abc" fits
  // into one.
  EXPECT_EQ(hex(zp_alg.hash(u8(big.data()), big.size(), out, 5), 32),
            "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fde7a3f44b06ef2ae7c7f");
}

// 19 bytes in every mode of every kind, against `openssl enc` (PKCS
// padding there is this system's 0x1000 padding); decryption restores them.
TEST_F(AlgSlots, BlockCiphersMatchTheCommandLine) {
  // The expected lengths follow from the chaining: 19 bytes grow to 24 with the 8-byte blocks of
  // DES and to 32 with the 16-byte blocks of AES under 0x100 and 0x300, and stay 19 under 0x200
  // and 0x400. Those last two agree in their first block, since both combine the text with the
  // encrypted IV, and differ only after it.
  struct Case {
    int32_t kind, chain;
    const char *key, *want;
  } cases[] = {
      {1, 0x100, "8bytekey", "cd2aed9360426eeb21ada992b3c782019a4090bec3e7a30a"},
      {1, 0x200, "8bytekey", "7f8fd304d21b40b7170c53365b187bb4829950"},
      {1, 0x300, "8bytekey", "f42d37da034ab805e99ab128bcf97044b5641b457b0f7ea2"},
      {1, 0x400, "8bytekey", "7f8fd304d21b40b7691584de20fae97c3856ee"},
      {2, 0x100, "sixteen byte key", "09d135fa691eb8e82d228b0cabc4d97501ca89e02ac7801e"},
      {2, 0x200, "sixteen byte key", "d8e01a7621116e75c071d1c812f7690325803c"},
      {2, 0x300, "sixteen byte key", "ea9bdba1ff7f9355b45d302b6aa2c36afe1285c070b84e9d"},
      {2, 0x400, "sixteen byte key", "d8e01a7621116e75810c6f40c328793c5bb480"},
      {3, 0x100, "twenty-four byte key 123", "7ed883f8599a2d7ba5fb23f57ce7d9c2b5b636a3c8269c9d"},
      {3, 0x200, "twenty-four byte key 123", "afcfc2ed388bff01da74fa12f4d34d3b41ee43"},
      {3, 0x300, "twenty-four byte key 123", "ff2f5c4a77efdb930788d1e3f0bf6ced26bba1e7af0fb6be"},
      {3, 0x400, "twenty-four byte key 123", "afcfc2ed388bff016e5f6f427cfbe335c99ab6"},
      {6, 0x100, "sixteen byte key", "1f866c1dcf327594c5627da67dec8d1cc0dda16c82fd011125e6e94be86b6a46"},
      {6, 0x200, "sixteen byte key", "00d8929b06ae7f859053f7bbe8af20593e6d3d"},
      {6, 0x300, "sixteen byte key", "d778feb3de5f85ad08327833b6aeed45d170553763f90f8656fa021515f5b7ec"},
      {6, 0x400, "sixteen byte key", "00d8929b06ae7f859053f7bbe8af205974ca44"},
      {7, 0x100, "twenty-four byte key 123", "28fb2bebae49157dee021c9e2153f401f454ecb3d8b3f2b6e03d75791bce3983"},
      {7, 0x200, "twenty-four byte key 123", "359c42745a35cea60c28630b0797e0696c1812"},
      {7, 0x300, "twenty-four byte key 123", "c5f7fbab2d535b67b9c01ae5c23d2466be7e19a7dcffa721101ca88893973bd2"},
      {7, 0x400, "twenty-four byte key 123", "359c42745a35cea60c28630b0797e0695553ab"},
      {8, 0x100, "thirty-two byte key 0123456789ab", "3c15cb5b1cd16d9ecd20c40f24b593edec1c034826c3ba58ff8a664f933e91a7"},
      {8, 0x200, "thirty-two byte key 0123456789ab", "daf3fb665f2c460847e6395c3d60668a0124a9"},
      {8, 0x300, "thirty-two byte key 0123456789ab", "577298cccce4b8c57bff282b6dc1fdedea083b042a5478c4500abff160dcb528"},
      {8, 0x400, "thirty-two byte key 0123456789ab", "daf3fb665f2c460847e6395c3d60668a98c4cd"},
  };
  const char data[] = "The quick brown fox";
  for (const Sets &s : sets()) {
    for (const Case &c : cases) {
      // Kinds from 6 upwards are AES and take a 16-byte IV. The lower ones in this table go
      // through the DES slots with an 8-byte IV.
      const bool aes = c.kind >= 6;
      const uint8_t *iv = u8(aes ? "0123456789abcdef" : "abcdefgh");
      auto enc = aes ? s.tab->aes_enc : s.tab->des_enc;
      auto dec = aes ? s.tab->aes_dec : s.tab->des_dec;
      uint8_t out[64], back[64];
      uint32_t n = 0, m = 0;
      enc(u8(c.key), iv, u8(data), 19, out, &n, c.kind, c.chain, ZP_PAD_PKCS);
      EXPECT_EQ(hex(out, n), c.want) << s.name << " kind " << c.kind << " chain " << c.chain;
      // The decrypted text has no terminator, so the string below is built from m. That also
      // checks that the padding was taken off: m must come back as 19, not 24 or 32.
      dec(u8(c.key), iv, out, n, back, &m, c.kind, c.chain, ZP_PAD_PKCS);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(back), m), data) << s.name << " kind " << c.kind;
    }
    // 5 bytes: CBC pads to a block, OFB keeps the length.
    uint8_t out[16];
    uint32_t n = 0;
    s.tab->des_enc(u8("8bytekey"), u8("abcdefgh"), u8("hello"), 5, out, &n, 1, 0x100, ZP_PAD_PKCS);
    EXPECT_EQ(n, 8u);
    s.tab->des_enc(u8("8bytekey"), u8("abcdefgh"), u8("hello"), 5, out, &n, 1, 0x400, ZP_PAD_PKCS);
    EXPECT_EQ(n, 5u);
  }
}

// The rows show which number belongs to which refusal. Unusable arguments give 578, including an
// IV missing in ECB, which the cipher itself would not use. Padding mode 0, a partial block of
// ciphertext and a failed padding check give 1409. A partial block of plaintext without padding (5
// bytes of 8) is 578, unlike the 15 bytes of ciphertext.
TEST_F(AlgSlots, CipherRefusals) {
  for (const Sets &s : sets()) {
    const zp_crypto_alg_st *t = s.tab;
    uint8_t out[64];
    uint32_t n = 0;
    struct Case {
      const char *what;
      // Holding each call as a closure lets calls with different signatures share one table. The
      // closures capture by reference, so they are valid only within this pass of the loop.
      std::function<void()> run;
      int err;
    } cases[] = {
        {"des_init null IV in ECB", [&] { t->des_init(u8("8bytekey"), nullptr, 0x300, true); }, 578},
        {"des_init null key", [&] { t->des_init(nullptr, u8("abcdefgh"), 0x100, true); }, 578},
        {"aes128_init chain 0x500", [&] { t->aes128_init(u8("sixteen byte key"), u8("0123456789abcdef"), 0x500, true); },
         578},
        {"aes_enc kind 1", [&] { t->aes_enc(u8("8bytekey"), u8("abcdefgh"), u8("x"), 1, out, &n, 1, 0x100, 0x1000); },
         578},
        {"des_enc kind 6",
         [&] { t->des_enc(u8("sixteen byte key"), u8("0123456789abcdef"), u8("x"), 1, out, &n, 6, 0x100, 0x1000); },
         578},
        {"aes_dec null IV", [&] { t->aes_dec(u8("sixteen byte key"), nullptr, out, 16, out, &n, 6, 0x300, 0x1000); },
         578},
        {"whole blocks only",
         [&] { t->des_enc(u8("8bytekey"), u8("abcdefgh"), u8("hello"), 5, out, &n, 1, 0x100, ZP_PAD_NONE); }, 578},
        {"padding mode 0", [&] { t->des_enc(u8("8bytekey"), u8("abcdefgh"), u8("hello"), 5, out, &n, 1, 0x100, 0); },
         1409},
        {"ciphertext not whole blocks",
         [&] { t->aes_dec(u8("sixteen byte key"), u8("0123456789abcdef"), out, 15, out + 32, &n, 6, 0x100, 0x1000); },
         1409},
        {"rc4 null key", [&] { t->rc4(u8("x"), 1, nullptr, out); }, 578},
        {"pbe null salt", [&] { t->pbe_md5des_init(u8("pw"), nullptr, 0x100, true); }, 578},
    };
    for (const Case &c : cases) EXPECT_EQ(raised(c.run), c.err) << s.name << ": " << c.what;
    // Wrong key: the strict padding check refuses the result.
    uint8_t ct[32];
    // Three bytes in ECB make one padded block that depends on the key alone. A wrong key can
    // yield valid padding by chance, about once in 256, so the fixed inputs matter: another key or
    // text could make this check fail.
    t->aes_enc(u8("sixteen byte key"), u8("0123456789abcdef"), u8("abc"), 3, ct, &n, 6, 0x300, ZP_PAD_PKCS);
    EXPECT_EQ(raised([&] { t->aes_dec(u8("another one, 16b"), u8("0123456789abcdef"), ct, n, out, &n, 6, 0x300,
                                      ZP_PAD_PKCS); }),
              1409)
        << s.name;
  }
}

// Password-based DES reads the password as 24 zero-padded bytes; RC4
// undoes itself.
TEST_F(AlgSlots, PasswordDesAndRc4) {
  const char data[] = "The quick brown fox";
  for (const Sets &s : sets()) {
    uint8_t out[32], back[32];
    uint32_t n = 0, m = 0;
    // Kind 5 takes the password in the key's place and the salt in the IV's.
    s.tab->des_enc(u8("secret"), u8("saltsalt"), u8(data), 19, out, &n, 5, 0x100, ZP_PAD_PKCS);
    EXPECT_EQ(hex(out, n), "de853536463326a508ec300b4bd5ed76524dcb3e2a8c7e7b") << s.name;
    s.tab->des_dec(u8("secret"), u8("saltsalt"), out, n, back, &m, 5, 0x100, ZP_PAD_PKCS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), m), data) << s.name;
    // A password of more than 24 bytes is cut to 24.
    uint8_t longer[32];
    // The six letters and the zero bytes after them fill the first 24 bytes, so "tail" lies beyond
    // the part that counts and the ciphertext must not change.
    s.tab->des_enc(u8("secret\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0tail"), u8("saltsalt"), u8(data), 19, longer, &n, 5,
                   0x100, ZP_PAD_PKCS);
    EXPECT_EQ(hex(longer, n), hex(out, n)) << s.name;
    // This overwrites out, so it has to follow the comparison above, which still needs the DES
    // ciphertext. RC4 is a stream cipher: 19 bytes in give 19 bytes out.
    EXPECT_EQ(hex(s.tab->rc4(u8(data), 19, u8("0123456789abcdef"), out), 19), "d00025798c3bc9fb62d638ecafe43d65848250")
        << s.name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.tab->rc4(out, 19, u8("0123456789abcdef"), back)), 19), data);
    void *ctx = s.tab->pbe_md5des_init(u8("secret"), u8("saltsalt"), 0x300, false);
    EXPECT_NE(ctx, nullptr);
    // The caller owns the context the slot returns. It is freed through the binding's untyped
    // function table, hence the cast, and the OpenSSL entry serves both sets because they share
    // one library here.
    reinterpret_cast<void (*)(void *)>(zp_dl_openssl.fn[DLF_EVP_CIPHER_CTX_free])(ctx);
  }
}

// ---- the AES parameter block ----------------------------------------------------

struct Block {
  // Starts out all zero, so an IV, mode or derivation that a test does not set stays null. Its
  // pointers refer to the strings below, which therefore have to live as long as the block is
  // used.
  AesCryptParam p{};
  std::string data, mode, kdf, salt, arg;
  Block(const std::string &text, const std::string &key) : data(text) {
    // A longer key is cut to 32 bytes. A shorter one leaves the rest of the field zero and is
    // described by key_len: "key" gives a length of 3.
    std::memcpy(p.key, key.data(), std::min<size_t>(key.size(), 32));
    p.key_len = (uint32_t)std::min<size_t>(key.size(), 32);
    // Points at the member, not at the constructor's argument, which is often a temporary.
    p.data = u8(data.data());
    p.data_len = (uint32_t)data.size();
    p.padding = ZP_PAD_PKCS;
  }
  // A copy's parameter block would still point into the strings of the original.
  Block(const Block &) = delete;
  // The name is stored before its address is taken, and *this is returned so that a test can go on
  // to set the IV in the same statement.
  Block &with_mode(const std::string &m) {
    mode = m;
    p.mode_name = mode.c_str();
    p.mode_name_len = (int32_t)mode.size();
    return *this;
  }
  // A null salt or argument leaves the matching pointer null, which is how a test leaves out the
  // PBKDF2 count.
  Block &with_kdf(const std::string &k, const char *s, const char *a) {
    kdf = k;
    p.kdf_name = kdf.c_str();
    p.kdf_name_len = (int32_t)kdf.size();
    if (s) salt = s, p.salt = salt.c_str();
    if (a) arg = a, p.kdf_arg = arg.c_str();
    return *this;
  }
};

// The ciphertext is allocated by openssl_aes_enc and released here with mc_free once its hex text
// is made. When the call raises, no buffer is returned and the error passes to the caller.
std::string run_enc(Block &b) {
  uint32_t n = 0;
  uint8_t *out = openssl_aes_enc(&b.p, &n);
  std::string h = hex(out, n);
  mc_free(out);
  return h;
}

// Rows with equal results carry the meaning: an empty mode acts as AES-128-ECB, names match in
// either case and by prefix, both PBKDF2 names are the same, and a missing count acts as 1000. For
// HKDF the same argument is the info text instead of a count.
TEST_F(AlgSlots, AesBlockModesAndKeyDerivation) {
  const uint8_t *iv = u8("0123456789abcdef");
  struct Case {
    const char *mode;
    bool iv;
    const char *kdf, *salt, *arg;
    const char *want;
  } cases[] = {
      {"", false, nullptr, nullptr, nullptr, "db5f149a7caf0cd275ca18c203a212c9"},
      {"AES-128-CBC", true, nullptr, nullptr, nullptr, "b7b185f22b6e34c2352a4be16db58b1e"},
      {"aes-128-cbc", true, nullptr, nullptr, nullptr, "b7b185f22b6e34c2352a4be16db58b1e"},
      {"AES-128-E", false, nullptr, nullptr, nullptr, "db5f149a7caf0cd275ca18c203a212c9"},
      // The first row that begins with "AES-256" is AES-256-ECB.
      {"AES-256", false, "pbkdf2_hmac", "salt", "1000", "407c5ba7babc63ac026124b2e95f0601"},
      {"AES-256-ECB", false, "pbkdf2_hmac", "salt", nullptr, "407c5ba7babc63ac026124b2e95f0601"},
      {"AES-256-ECB", false, "pbkdf2", "salt", "1000", "407c5ba7babc63ac026124b2e95f0601"},
      {"AES-256-ECB", false, "HKDF", "salt", "info", "f088693dc745b549efcc38df258bdc2e"},
      // An unknown derivation name derives nothing.
      {"AES-128-ECB", false, "scrypt", "salt", "1000", "db5f149a7caf0cd275ca18c203a212c9"},
  };
  for (const Case &c : cases) {
    Block b("abc", "key");
    b.with_mode(c.mode);
    if (c.iv) b.p.iv = iv;
    if (c.kdf) b.with_kdf(c.kdf, c.salt, c.arg);
    std::string got;
    // If the call raises, got stays empty, so the next line fails as well and names the same case.
    EXPECT_EQ(raised([&] { got = run_enc(b); }), 0) << c.mode << " " << (c.kdf ? c.kdf : "");
    EXPECT_EQ(got, c.want) << c.mode << " " << (c.kdf ? c.kdf : "");
  }
  // An IV whose first byte is 0 is an IV: CBC accepts it, and it is used.
  const uint8_t zero_first[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Block z("abc", "key");
  z.with_mode("AES-128-CBC").p.iv = zero_first;
  std::string with_zero = run_enc(z);
  z.p.iv = iv;
  // Only the IV differs between the two runs, so unequal results show that the one starting with 0
  // was not taken for a missing IV.
  EXPECT_NE(with_zero, run_enc(z));
  // Every mode round-trips; CFB and OFB keep the length.
  const std::string data = "twenty bytes of text";
  // Walks the library's own mode table, so a row added there is tested without a change here. The
  // same 32-byte key is given for every row, whatever length its cipher uses.
  for (const AesModeRow &row : aes_mode_table) {
    Block b(data, "thirty-two byte key 0123456789ab");
    b.with_mode(row.name).p.iv = iv;
    uint32_t n = 0, m = 0;
    uint8_t *ct = openssl_aes_enc(&b.p, &n);
    // 20 is not a multiple of 16, which makes the padding visible: CBC and ECB fill up to 32
    // bytes, the other modes stay at 20.
    EXPECT_EQ(n, row.chain_mode == ZP_CHAIN_CBC || row.chain_mode == ZP_CHAIN_ECB ? 32u : 20u) << row.name;
    // The parameter block is output as well as input: encryption records the cipher kind it chose
    // in it.
    EXPECT_EQ(b.p.cipher_kind, (uint32_t)row.cipher_kind);
    // Decryption gets a fresh block, so it cannot lean on anything encryption left in the first.
    // The explicit length matters because ciphertext may contain zero bytes.
    Block d(std::string(reinterpret_cast<char *>(ct), n), "thirty-two byte key 0123456789ab");
    d.with_mode(row.name).p.iv = iv;
    uint8_t *pt = openssl_aes_dec(&d.p, &m);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pt), m), data) << row.name;
    mc_free(ct);
    mc_free(pt);
  }
}

// The rows sit close to accepted input. A shortened name such as AES-128-E is taken, but one that
// runs past a full row is not, and a count of 999 is one below the 1000 used successfully above.
TEST_F(AlgSlots, AesBlockRefusals) {
  struct Case {
    const char *what, *mode, *kdf, *arg;
    int err;
  } cases[] = {
      {"no IV in CBC", "AES-128-CBC", nullptr, nullptr, 578},
      {"no IV in OFB", "AES-256-OFB", nullptr, nullptr, 578},
      {"no such mode", "AES-512-CBC", nullptr, nullptr, 578},
      {"longer than a row", "AES-128-ECB-X", nullptr, nullptr, 578},
      {"PBKDF2 count 999", "AES-128-ECB", "pbkdf2_hmac", "999", 578},
      {"PBKDF2 count 65536", "AES-128-ECB", "pbkdf2_hmac", "65536", 578},
      {"PBKDF2 count not a number", "AES-128-ECB", "pbkdf2_hmac", "many", 578},
  };
  for (const Case &c : cases) {
    Block b("abc", "key");
    b.with_mode(c.mode);
    if (c.kdf) b.with_kdf(c.kdf, "salt", c.arg);
    EXPECT_EQ(raised([&] { run_enc(b); }), c.err) << c.what;
  }
  // Decrypting with the wrong key fails the padding check.
  Block e("abc", "key");
  uint32_t n = 0;
  uint8_t *ct = openssl_aes_enc(&e.p, &n);
  // The block copies the ciphertext into its own string, so ct can be freed before the decryption.
  Block d(std::string(reinterpret_cast<char *>(ct), n), "other key");
  mc_free(ct);
  EXPECT_EQ(raised([&] { openssl_aes_dec(&d.p, &n); }), 1409);
  // Without the OpenSSL binding (Tongsuo loaded) the block is unavailable.
  ZpDlRec saved = zp_dl_openssl;
  // Only the binding is emptied; the slot tables stay as they are. raised() catches the error and
  // the checks do not end the test, so the record is sure to be put back for the tear-down to
  // unload.
  zp_dl_openssl = ZpDlRec{};
  std::string msg;
  EXPECT_EQ(raised([&] { run_enc(e); }, &msg), 1434);
  EXPECT_NE(msg.find("Not found function: EVP_CIPHER_CTX_block_size"), std::string::npos) << msg;
  zp_dl_openssl = saved;
}

}  // namespace
