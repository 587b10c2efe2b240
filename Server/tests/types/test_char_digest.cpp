// SHA, SHA1, SHA2, MD5, MD5_OLD, STANDARD_HASH, AES_ENCRYPT and AES_DECRYPT
// of CHAR values over the system's OpenSSL. Expected values: Python's
// hashlib, and `openssl enc` for AES (the key zero-padded to the cipher's
// key length; PBKDF2-HMAC-SHA-512 and HKDF-SHA-512 keys from hashlib and
// hmac).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/crypto_dl.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "test_raised.h"
#include "types/numeric/int_type.h"
#include "types/string/char_digest.h"
#include "types/string/char_encode.h"

namespace {

// Calls the digest and cipher functions the way SQL does, with an argument array and a result
// cell, and compares the text they return with fixed values. Strings are turned into cells, passed
// to the function and read back, and this marker stands for NULL in both directions. The fixture
// loads the system's OpenSSL for each test and unloads it again, working in a temporary directory.
// Calls that may fail go through raised, which yields the error number.
const std::string kNul = "<NULL>";

// The marker is compared as text, so no test can use that exact string as ordinary input.
ZPVar dg_cell(const std::string &s) {
  ZPVar c{};
  if (s != kNul) var_set_bytes(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}
ZPVar dg_int(int32_t v) {
  ZPVar c{};
  ix_set_int(&c, v, 4);
  return c;
}
std::string dg_show(const ZPVar &v) { return var_is_null(&v) ? kNul : std::string(var_data(&v), v.len); }

// Takes over the argument cells: they are freed here, and a caller must not free its own copies,
// which point to the same buffers. The declared types are all 0, so the function has to work from
// the cells themselves.
std::string dg_call(SysFuncFn fn, std::vector<ZPVar> args) {
  std::vector<TypeID> types(args.size(), 0);
  SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
  ZPVar r{};
  fn(&a, &r);
  // The text is copied out before the result cell is released.
  std::string s = dg_show(r);
  var_free(&r);
  for (ZPVar &c : args) var_free(&c);
  return s;
}
std::string dg_texts(SysFuncFn fn, const std::vector<std::string> &args) {
  std::vector<ZPVar> cells;
  for (const std::string &s : args) cells.push_back(dg_cell(s));
  return dg_call(fn, cells);
}
std::string dg_hex(const std::string &s) {
  static const char d[] = "0123456789ABCDEF";
  std::string h;
  // The unsigned type keeps bytes above 127 from becoming negative indexes. As an example, byte
  // 0xDB gives digits 13 and 11, written DB.
  for (unsigned char c : s) h += std::string{d[c >> 4], d[c & 15]};
  return h;
}

// The provider over the system library, in a temporary work directory for
// its start-up events.
class CharDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    // This has to be a writable array, because mkdtemp replaces the X characters in place with the
    // name it chose.
    char tmpl[] = "/tmp/zp_digest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    // The directory changes before the error manager starts, so what it writes lands in the
    // temporary place.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    init_err_mgr();
    testing::internal::CaptureStdout();
    // The library's functions are loaded first, since the algorithm table and then the provider
    // are built on them.
    load_dl_func();
    load_crypto_alg();
    testing::internal::GetCapturedStdout();
    init_ossl_provider();
  }
  void TearDown() override {
    unload_dl_func();
    // Both tables are emptied once the library is unloaded, so that no pointer into it is left for
    // the next test.
    zp_alg = zp_crypto_alg_st{};
    zp_dl_openssl = ZpDlRec{};
    close_err_mgr();
    // Leaves the temporary directory before it is removed. A failure is recorded without stopping,
    // so the removal is still tried.
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << old_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << dir_;
  }
  std::string dir_, old_;
};

TEST_F(CharDigest, Digests) {
  const std::string sha1_abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(dg_texts(zp_str_sha1, {"abc"}), sha1_abc);
  EXPECT_EQ(dg_texts(zp_str_sha1, {kNul}), kNul);
  // A bit count of 0 means 256. A size outside the family, such as 100, 1024 or a negative one,
  // gives NULL and raises nothing.
  struct Sha2 {
    const char *text;
    int32_t bits;
    std::string want;
  } sha2[] = {
      {"abc", 0, sha256_abc},
      {"abc", 256, sha256_abc},
      {"abc", 224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"abc", 384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"abc", 512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
       "80e2a9ac94fa54ca49f"},
      {"abc", 100, kNul},
      {"abc", 1024, kNul},
      {"abc", -256, kNul},
      {"abc", 8, kNul},
  };
  for (const Sha2 &c : sha2) EXPECT_EQ(dg_call(zp_str_sha2, {dg_cell(c.text), dg_int(c.bits)}), c.want) << c.bits;
  EXPECT_EQ(dg_call(zp_str_sha2, {dg_cell("abc"), dg_cell(kNul)}), kNul);
  // MD5 in upper case over every byte, a zero byte too.
  EXPECT_EQ(dg_texts(str_to_md5, {"abc"}), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(dg_texts(str_to_md5, {std::string("a\0b", 3)}), "70350F6027BCE3713F6B76473084309B");
  // Here str_md5 supplies the 16 raw bytes, and the SQL function must return the same bytes as
  // upper-case hex.
  unsigned char old[16];
  str_md5("abc", 3, old);
  EXPECT_EQ(dg_texts(str_to_md5_old, {"abc"}), dg_hex(std::string(reinterpret_cast<char *>(old), 16)));
  // STANDARD_HASH: lower case, bytes before the first zero byte.
  struct Std {
    std::vector<std::string> args;
    std::string want;
    int err;
  } std_cases[] = {
      {{"abc"}, sha1_abc, 0},
      {{"abc", "SHA256"}, sha256_abc, 0},
      {{"abc", "md5"}, "900150983cd24fb0d6963f7d28e17f72", 0},
      {{std::string("abc\0def", 7), "sha1"}, sha1_abc, 0},
      {{kNul, "x"}, kNul, 0},
      {{"abc", "sha224"}, "", 578},
      {{"abc", ""}, "", 578},
      {{"abc", kNul}, "", 578},
      {{"abc", "sha1", "x"}, "", 578},
  };
  for (const Std &c : std_cases) {
    std::string got;
    EXPECT_EQ(raised([&] { got = dg_texts(standard_hash, c.args); }), c.err) << c.args.size();
    // After an error the result was never assigned, so it is compared for successful calls alone.
    if (!c.err) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// HEX of the result, or the error number.
std::string aes_hex(SysFuncFn fn, const std::vector<std::string> &args) {
  std::string got;
  int e = raised([&] { got = dg_texts(fn, args); });
  if (e) return "E" + std::to_string(e);
  return got == kNul ? kNul : dg_hex(got);
}

TEST_F(CharDigest, AesEncrypt) {
  const std::string iv = "0123456789abcdef";
  // CBC raises 578 without a 16-byte IV, whereas ECB accepts a NULL one. The derivation name may
  // be the short "PBKD", which gives the same bytes as "pbkdf2_hmac", but "hkd" and a name with an
  // extra letter are refused. An iteration count of 1000 passes and 999 raises. Fewer than two or
  // more than seven arguments raise too, while a NULL text or key returns NULL.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"abc", "key"}, "DB5F149A7CAF0CD275CA18C203A212C9"},
      {{"abc", "key", "AES-128-CBC", iv}, "B7B185F22B6E34C2352A4BE16DB58B1E"},
      {{"abc", "key", "AES-128-CBC"}, "E578"},
      {{"abc", "key", "AES-128-CBC", "0123456789abcde"}, "E578"},  // 15 bytes: no IV
      {{"abc", "key", "AES-256-ECB", kNul, "pbkdf2_hmac", "salt", "1000"}, "407C5BA7BABC63AC026124B2E95F0601"},
      {{"abc", "key", "AES-256-ECB", kNul, "PBKD", "salt", "1000"}, "407C5BA7BABC63AC026124B2E95F0601"},
      {{"abc", "key", "AES-256-ECB", kNul, "hkdf", "salt", "info"}, "F088693DC745B549EFCC38DF258BDC2E"},
      {{"abc", "key", "AES-256-ECB", kNul, "pbkdf2_hmac", "salt", "999"}, "E578"},
      {{"abc", "key", "AES-256-ECB", kNul, "hkd"}, "E578"},
      {{"abc", "key", "AES-256-ECB", kNul, "pbkdf2_hmacx"}, "E578"},
      {{"abc", "key", "AES-256-ECB", kNul, kNul}, "E578"},
      {{"abc"}, "E578"},
      {{"abc", "key", "AES-256-ECB", kNul, "hkdf", "salt", "info", "x"}, "E578"},
      {{kNul, "key"}, kNul},
      {{"abc", kNul}, kNul},
      // 16 bytes in AES-128-ECB: a whole block of padding follows.
      {{"0123456789abcdef", "key"}, "408C56DCC43A8EC2EE11B36B2A6DA83EC717530F41F320757B4AA1BFAF11C42E"},
  };
  for (const Case &c : cases) EXPECT_EQ(aes_hex(aes_encrypt, c.args), c.want) << c.args.size() << " " << c.args[0];
}

TEST_F(CharDigest, AesKeysAndRoundTrips) {
  const std::string iv = "0123456789abcdef";
  // A key longer than 32 bytes enciphers like its first 32; a short one
  // like itself followed by zero bytes.
  const std::string k32 = "thirty-two byte key 0123456789ab";
  EXPECT_EQ(aes_hex(aes_encrypt, {"abc", k32 + "12345678", "AES-256-CBC", iv}),
            aes_hex(aes_encrypt, {"abc", k32, "AES-256-CBC", iv}));
  // The explicit length of 5 keeps the two zero bytes in the second key.
  EXPECT_EQ(aes_hex(aes_encrypt, {"abc", "key", "AES-192-OFB", iv}),
            aes_hex(aes_encrypt, {"abc", std::string("key\0\0", 5), "AES-192-OFB", iv}));
  // An IV whose first byte is 0 is an IV.
  const std::string zero_iv("\0abcdefghijklmno", 16);
  // Three bytes padded to one 16-byte block make 32 hex digits; an error would come back as four
  // characters.
  EXPECT_EQ(aes_hex(aes_encrypt, {"abc", "key", "AES-128-CBC", zero_iv}).size(), 32u);
  // A wrong key fails the padding check in the padded modes only.
  struct Mode {
    const char *name;
    bool padded;
  } modes[] = {{"AES-128-ECB", true}, {"aes-192-cbc", true}, {"AES-256-CFB", false}, {"AES-128-OFB", false},
               {"AES-256", true}};
  for (const Mode &m : modes) {
    std::vector<std::string> args = {"row text, 中文", "k", m.name, zero_iv, "pbkdf2_hmac", "salt", "1000"};
    std::string ct = dg_texts(aes_encrypt, args);
    // The same argument list serves both directions: the ciphertext takes the place of the text,
    // and then the key alone is changed.
    args[0] = ct;
    EXPECT_EQ(dg_texts(aes_decrypt, args), "row text, 中文") << m.name;
    args[1] = "other";
    // In the unpadded modes a wrong key yields garbage without an error. In the padded ones
    // garbage can end in valid padding by chance, about once in 256, so new texts or keys here
    // need a run to confirm that 1409 is still raised.
    EXPECT_EQ(raised([&] { dg_texts(aes_decrypt, args); }), m.padded ? 1409 : 0) << m.name;
  }
}

}  // namespace
