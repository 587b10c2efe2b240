// The cryptography package's handlers over the system's OpenSSL. Expected
// values: NIST SP 800-38A (AES-128-CBC), RFC 1320 (MD4), FIPS 180 (SHA-256),
// RFC 2202 and RFC 2104 (HMAC), and `openssl enc` (release 3, legacy
// provider where needed) for the others, for the plaintext "The quick brown
// fox":
//   openssl enc -des-cbc -K 0123456789abcdef -iv 1122334455667788
//   openssl enc -des-cfb -K 0123456789abcdef -iv 1122334455667788
//   openssl enc -des-ede3-cbc -K 0123456789abcdef23456789abcdef01456789abcdef0123 -iv 1122334455667788
//   openssl enc -des-ede-ecb -K 0123456789abcdef23456789abcdef01
//   openssl enc -rc4 -K 6b657900000000000000000000000000      (key "key", zero-padded to 16)
//   openssl enc -aes-192-cbc -K 000102..1213 00000000 -iv 00..00  (a 20-byte key under type 4)
//   openssl enc -aes-256-ofb -K 000102..1f -iv 0f0e..00
#include <string>
#include <vector>

#include "bldin_call.h"
#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/error.h"
#include "pl/bldin_crypto.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

// The library is opened once for the program and stays open: closing it
// with its providers loaded would lose what they hold (a leak report).
class BldinCrypto : public PlCompTest {
 protected:
  // Other cases of the program may have opened the library on their own
  // (password and seal code open it when they first need it) without the
  // algorithm table and the providers these cases use, so those are set up
  // here once whoever opened the library.
  static void SetUpTestSuite() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    testing::internal::CaptureStdout();
    if (handle_crypto == nullptr) load_dl_func();
    load_crypto_alg();
    testing::internal::GetCapturedStdout();
    init_ossl_provider();
  }
};

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct CryptoCase {
  const char *what;
  SysFuncFn fn;
  std::vector<BArg> args;
  std::string want;  // lower-case hexadecimal, "null" or "e<number>"
};

TEST_F(BldinCrypto, Vectors) {
  const std::string bad = lower(err(ERR_BAD_ARGS));
  const BArg fox = bbytes("The quick brown fox");
  const BArg des_key = bhex("0123456789abcdef"), des_iv = bhex("1122334455667788");
  const BArg aes_key = bhex("2b7e151628aed2a6abf7158809cf4f3c"), aes_iv = bhex("000102030405060708090a0b0c0d0e0f");
  const std::vector<CryptoCase> cases = {
      {"aes-128-cbc no padding", bldin_encrypt1, {bhex("6bc1bee22e409f96e93d7e117393172a"), bi4(8454), aes_key, aes_iv},
       "7649abac8119b246cee98e9b12e9197d"},
      {"type 4 with 16-byte key is AES-128", bldin_encrypt1,
       {bhex("6bc1bee22e409f96e93d7e117393172a"), bi4(4 + 256 + 8192), aes_key, aes_iv},
       "7649abac8119b246cee98e9b12e9197d"},
      {"type 4 with 20-byte key is AES-192 over key and 4 zero bytes", bldin_encrypt1,
       {fox, bi4(4 + 256 + 4096), bhex("000102030405060708090a0b0c0d0e0f10111213"), bnull()},
       "c10e6bc7184b92dec44361873d07e3923b187812242a3be0a05d7ade00a697f5"},
      {"no padding on 15 bytes", bldin_encrypt1, {bbytes(std::string(15, 'a')), bi4(8454), aes_key, aes_iv}, bad},
      {"des-cbc pkcs5", bldin_encrypt1, {fox, bi4(1 + 256 + 4096), des_key, des_iv},
       "d2225e52253c7889ba2096328ceb9e81b5d51c01e92c87e0"},
      {"des-cfb keeps the length", bldin_encrypt1, {fox, bi4(1 + 512 + 4096), des_key, des_iv},
       "e0a45af9a9ac3b775864fe9a430d55c5e8e9a1"},
      {"3des three keys cbc", bldin_encrypt1,
       {fox, bi4(3 + 256 + 4096), bhex("0123456789abcdef23456789abcdef01456789abcdef0123"), des_iv},
       "fcfb10161ee6f84558088694eaa31a9497b5f430e401b382"},
      {"3des two keys ecb", bldin_encrypt1, {fox, bi4(2 + 768 + 4096), bhex("0123456789abcdef23456789abcdef01"), bnull()},
       "04a3aaa7954df2419077d0909fa91b8840706cba2aa86721"},
      {"rc4 ignores mode and padding", bldin_encrypt1, {fox, bi4(129 + 768 + 8192), bbytes("key"), bnull()},
       "464599fedee6fc0f0325eef24e774544bb3fc3"},
      {"aes-256-ofb", bldin_encrypt1,
       {fox, bi4(8 + 1024 + 4096), bhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
        bhex("0f0e0d0c0b0a09080706050403020100")},
       "26d986183d062648188aa6b8e535eb816e5732"},
      {"short iv counts as zeros", bldin_encrypt1,
       {fox, bi4(4 + 256 + 4096), bhex("000102030405060708090a0b0c0d0e0f10111213"), bhex("01")},
       "c10e6bc7184b92dec44361873d07e3923b187812242a3be0a05d7ade00a697f5"},
      {"empty data ignores null type and key", bldin_encrypt1, {bhex(""), bnull(), bnull(), bnull()}, ""},
      {"null data", bldin_encrypt1, {bnull(), bi4(4358), aes_key, bnull()}, "null"},
      {"null key", bldin_encrypt1, {fox, bi4(4358), bnull(), bnull()}, bad},
      {"empty key", bldin_encrypt1, {fox, bi4(4358), bhex(""), bnull()}, bad},
      {"zero mode", bldin_encrypt1, {fox, bi4(6 + 4096), aes_key, bnull()}, bad},
      {"zero padding code", bldin_encrypt1, {fox, bi4(6 + 256), aes_key, bnull()}, bad},
      {"unknown algorithm", bldin_encrypt1, {fox, bi4(9 + 256 + 4096), aes_key, bnull()}, bad},
      {"aes key above 32 bytes", bldin_encrypt1, {fox, bi4(4 + 256 + 4096), bbytes(std::string(33, 'k')), bnull()},
       bad},
      {"unknown padding in cbc", bldin_encrypt1, {fox, bi4(6 + 256 + 0x5000), aes_key, bnull()},
       lower(err(ERR_CRYPTO_CALCULATE))},
      {"md4 abc", bldin_raw_hash, {bbytes("abc"), bi4(1)}, "a448017aaf21d8525fc10ae87aa6729d"},
      {"sha256 abc", bldin_raw_hash, {bbytes("abc"), bi4(5)},
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"hash kind 0", bldin_raw_hash, {bbytes("abc"), bi4(0)}, bad},
      {"hash kind 8", bldin_raw_hash, {bbytes("abc"), bi4(8)}, bad},
      {"hash kind null", bldin_raw_hash, {bbytes("abc"), bnull()}, bad},
      {"hash of null", bldin_raw_hash, {bnull(), bi4(5)}, "null"},
      {"hmac-sha1", bldin_raw_hmac, {bbytes("Hi There"), bi4(2), bbytes(std::string(20, '\x0b'))},
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"hmac-md5", bldin_raw_hmac, {bbytes("Hi There"), bi4(1), bbytes(std::string(16, '\x0b'))},
       "9294727a3638bb1c13f48ef8158bfc9d"},
      {"hmac kind 3", bldin_raw_hmac, {bbytes("Hi There"), bi4(3), bbytes("k")}, bad},
      {"hmac null key", bldin_raw_hmac, {bbytes("Hi There"), bi4(2), bnull()}, bad},
      {"random bytes 0", bldin_random_bytes, {bi4(0)}, bad},
      {"random bytes 1025", bldin_random_bytes, {bi4(1025)}, bad},
      {"random bytes null", bldin_random_bytes, {bnull()}, bad},
  };
  for (const CryptoCase &c : cases) EXPECT_EQ(lower(bcall_hex(c.fn, c.args)), c.want) << c.what;
}

// Decryption inverts encryption for every padding, and the paddings have
// their documented lengths; zero padding loses trailing zero bytes.
TEST_F(BldinCrypto, RoundTrips) {
  const BArg key = bhex("2b7e151628aed2a6abf7158809cf4f3c"), iv = bhex("000102030405060708090a0b0c0d0e0f");
  struct Trip {
    int32_t type;
    std::string plain;
    size_t cipher_len;
    std::string back;
  };
  const std::string b16(16, 'q');
  const std::vector<Trip> trips = {
      {6 + 256 + 4096, b16, 32, b16},
      {6 + 768 + 4096, "abc", 16, "abc"},
      {6 + 256 + 16384, "abcdefghij", 16, "abcdefghij"},
      {6 + 256 + 12288, std::string("ab\0\0", 4), 16, "ab"},
      {6 + 512 + 8192, "abcde", 5, "abcde"},
      {6 + 1024 + 4096, "abcde", 5, "abcde"},
      {1 + 256 + 4096, std::string(1000, 'z'), 1008, std::string(1000, 'z')},
      {129, "stream", 6, "stream"},
  };
  for (const Trip &t : trips) {
    BCall e({bbytes(t.plain), bi4(t.type), key, iv});
    e.run(bldin_encrypt1);
    ASSERT_EQ(e.result.len, t.cipher_len) << t.type;
    BCall d({bbytes(std::string(var_data(&e.result), e.result.len)), bi4(t.type), key, iv});
    d.run(bldin_decrypt1);
    EXPECT_EQ(std::string(var_data(&d.result), d.result.len), t.back) << t.type;
  }
  // A damaged PKCS #5 padding is refused on decryption.
  BCall bad({bhex("00112233445566778899aabbccddeeff"), bi4(6 + 256 + 4096), key, iv});
  EXPECT_EQ(zp_test::raised([&] { bad.run(bldin_decrypt1); }), ERR_CRYPTO_CALCULATE);
}

TEST_F(BldinCrypto, RandomValues) {
  for (int32_t n : {1, 8, 9, 1024}) {
    BCall c({bi4(n)});
    c.run(bldin_random_bytes);
    EXPECT_EQ(c.result.len, static_cast<uint32_t>(n));
  }
  BCall a({}), b({});
  a.run(bldin_random_number);
  b.run(bldin_random_number);
  ASSERT_EQ(a.result.len, 17u);
  EXPECT_EQ(var_data(&a.result)[0], 0);   // positive, scale 0
  EXPECT_EQ(var_data(&a.result)[16], 0);  // below 2^120
  EXPECT_NE(hex(var_data(&a.result), 17), hex(var_data(&b.result), 17));
  BCall i({});
  i.run(bldin_random_integer);
  EXPECT_EQ(i.result.len, 4u);
  EXPECT_FALSE(i.null());
}

}  // namespace
}  // namespace pl_test
