// The SM4 cipher against the published example of the standard and against
// the openssl command line (data/sm4_vectors.txt, from gen/sm4_vectors.py),
// the CBC chaining rules of its three CBC entries, and the length check;
// then the SM4 kind of encryptor over a table in a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sm4.h"
#include "crypto_test_util.h"
#include "frame/guard.h"
#include "storage/encryptor.h"
#include "storage/encryptor_sm4.h"

namespace sm4_test {

using Bytes = std::vector<uint8_t>;

Bytes unhex(const std::string &h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string tohex(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}
std::string tohex(const Bytes &b) { return tohex(b.data(), b.size()); }

struct Vector {
  std::string mode;
  Bytes key, iv, plain, cipher;
};

// The reference row of a mode from the data file.
Vector reference(const std::string &mode) {
  std::ifstream in(ZP_TEST_DATA_DIR "/sm4_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    Vector v;
    std::string k, iv, p, c;
    ss >> v.mode >> k >> iv >> p >> c;
    if (v.mode != mode) continue;
    v.key = unhex(k), v.iv = iv == "-" ? Bytes() : unhex(iv), v.plain = unhex(p), v.cipher = unhex(c);
    return v;
  }
  ADD_FAILURE() << "no " << mode << " row in sm4_vectors.txt";
  return {};
}

Sm4Ctx ctx_of(const Bytes &key) {
  Sm4Ctx c;
  sm4_set_key(&c, key.data());
  return c;
}

const char *std_key = "0123456789abcdeffedcba9876543210";

TEST(Sm4Cipher, StandardExample) {
  Bytes key = unhex(std_key), block = key;
  Sm4Ctx c = ctx_of(key);
  Bytes out(16);
  sm4_crypt_ecb(&c, SM4_ENCRYPT, 16, block.data(), out.data());
  EXPECT_EQ(tohex(out), "681edf34d206965e86b3e94f536e4246");
  // The second half of the context deciphers.
  sm4_one_round(c.sk + SM4_ROUNDS, out.data(), out.data());
  EXPECT_EQ(tohex(out), std_key);
  // Only the low 32 bits of a round-key word are keys.
  for (uint64_t &w : c.sk) EXPECT_EQ(w >> 32, 0u);
}

TEST(Sm4Cipher, StandardMillionRounds) {
  Bytes key = unhex(std_key), block = key;
  Sm4Ctx c = ctx_of(key);
  for (int i = 0; i < 1000000; i++) sm4_one_round(c.sk, block.data(), block.data());
  EXPECT_EQ(tohex(block), "595298c7c6fd271f0402f804c33d3f66");
}

TEST(Sm4Cipher, EcbSeveralBlocksMatchReference) {
  Vector v = reference("ecb");
  ASSERT_EQ(v.plain.size(), 80u);
  Sm4Ctx c = ctx_of(v.key);
  Bytes out(v.plain.size());
  sm4_crypt_ecb(&c, SM4_DECRYPT, (int64_t)out.size(), v.plain.data(), out.data());  // mode is not used
  EXPECT_EQ(tohex(out), tohex(v.cipher));
  Bytes in_place = v.plain;
  sm4_crypt_ecb(&c, SM4_ENCRYPT, (int64_t)in_place.size(), in_place.data(), in_place.data());
  EXPECT_EQ(in_place, v.cipher);
}

TEST(Sm4Cipher, CbcMatchesReferenceAndComesBack) {
  Vector v = reference("cbc");
  ASSERT_EQ(v.plain.size(), 4096u);
  Sm4Ctx c = ctx_of(v.key);
  const int64_t n = (int64_t)v.plain.size();

  // sm4_crypt_cbc, separate buffers: the IV ends as the last ciphertext block.
  Bytes iv = v.iv, out(v.plain.size());
  sm4_crypt_cbc(&c, SM4_ENCRYPT, n, iv.data(), v.plain.data(), out.data());
  EXPECT_EQ(out, v.cipher);
  EXPECT_EQ(tohex(iv), tohex(v.cipher.data() + n - 16, 16));
  Bytes back(v.plain.size());
  iv = v.iv;
  sm4_crypt_cbc(&c, SM4_DECRYPT, n, iv.data(), out.data(), back.data());
  EXPECT_EQ(back, v.plain);
  EXPECT_EQ(tohex(iv), tohex(v.cipher.data() + n - 16, 16));

  // sm4_crypt_cbc in place, any mode other than 1 deciphers.
  Bytes buf = v.plain;
  iv = v.iv;
  sm4_crypt_cbc(&c, SM4_ENCRYPT, n, iv.data(), buf.data(), buf.data());
  EXPECT_EQ(buf, v.cipher);
  iv = v.iv;
  sm4_crypt_cbc(&c, 7, n, iv.data(), buf.data(), buf.data());
  EXPECT_EQ(buf, v.plain);

  // sm4_encrypt / sm4_decrypt: in place, the IV untouched.
  buf = v.plain;
  iv = v.iv;
  sm4_encrypt(&c, iv.data(), buf.data(), n);
  EXPECT_EQ(buf, v.cipher);
  EXPECT_EQ(iv, v.iv);
  sm4_decrypt(&c, iv.data(), buf.data(), n);
  EXPECT_EQ(buf, v.plain);
  EXPECT_EQ(iv, v.iv);
}

// Calls chained through the IV of sm4_crypt_cbc give the one-call result,
// whatever the cut points.
TEST(Sm4Cipher, CbcChainsAcrossCalls) {
  Vector v = reference("cbc");
  Sm4Ctx c = ctx_of(v.key);
  const std::vector<std::vector<int64_t>> cuts = {{16, 4080}, {2048, 2048}, {0, 160, 1024, 2912}};
  for (const auto &pieces : cuts) {
    for (int mode : {SM4_ENCRYPT, SM4_DECRYPT}) {
      const Bytes &from = mode == SM4_ENCRYPT ? v.plain : v.cipher;
      const Bytes &want = mode == SM4_ENCRYPT ? v.cipher : v.plain;
      Bytes buf = from, iv = v.iv;
      int64_t off = 0;
      for (int64_t len : pieces) {
        sm4_crypt_cbc(&c, mode, len, iv.data(), buf.data() + off, buf.data() + off);
        off += len;
      }
      ASSERT_EQ(off, 4096);
      EXPECT_EQ(buf, want) << "mode " << mode << ", first piece " << pieces[0];
    }
  }
}

// A length that is not whole blocks is refused before any byte changes (a
// partial tail would be read and written past the caller's buffer).
TEST(Sm4Cipher, PartialBlockLengthIsRefused) {
  Bytes key = unhex(std_key);
  Sm4Ctx c = ctx_of(key);
  for (int64_t len : {int64_t(1), int64_t(15), int64_t(17), int64_t(-16)}) {
    Bytes buf(48, 0xAB), out(48, 0xCD), iv(16, 0x11);
    const Bytes buf0 = buf, out0 = out, iv0 = iv;
    EXPECT_EQ(raised([&] { sm4_crypt_ecb(&c, 0, len, buf.data(), out.data()); }), 1409) << len;
    EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_ENCRYPT, len, iv.data(), buf.data(), out.data()); }), 1409);
    EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_DECRYPT, len, iv.data(), buf.data(), out.data()); }), 1409);
    EXPECT_EQ(raised([&] { sm4_encrypt(&c, iv.data(), buf.data(), len); }), 1409);
    EXPECT_EQ(raised([&] { sm4_decrypt(&c, iv.data(), buf.data(), len); }), 1409);
    EXPECT_EQ(buf, buf0);
    EXPECT_EQ(out, out0);
    EXPECT_EQ(iv, iv0);
  }
  // Zero bytes is a valid, empty run.
  Bytes iv(16, 0x11);
  EXPECT_EQ(raised([&] { sm4_crypt_cbc(&c, SM4_ENCRYPT, 0, iv.data(), nullptr, nullptr); }), 0);
  EXPECT_EQ(iv, Bytes(16, 0x11));
}

// ---- the SM4 kind of encryptor -------------------------------------------------

// A fresh table (key file and ZEPT.ENC) in the test's own directory.
class Sm4Encryptor : public CryptoWorkDir {
 protected:
  void SetUp() override {
    CryptoWorkDir::SetUp();
    table_ = dir_ + "/CATA/ZEPT.ENC";
    encry_file_os_path = table_.c_str();
    boot();
  }
  void TearDown() override {
    encry_reset_for_test();
    encry_file_os_path = nullptr;
    CryptoWorkDir::TearDown();
  }
  static void boot() {
    encry_reset_for_test();
    init_encryptor_mgr_or_raise();
  }
  static const Sm4EncState *state_of(int id) { return static_cast<const Sm4EncState *>(cryptors[id].state); }
  // The derived key of a key text, through a slot that the load form fills.
  static Bytes derived(const std::string &key) {
    sm4_load_encryptor(250, 4, "tmp!", (int)key.size(), key.data());
    return Bytes(state_of(250)->key, state_of(250)->key + SM4_KEY_LEN);
  }
  std::string table_;
};

TEST_F(Sm4Encryptor, NextAndGivenIdFillSlotsRaiseCountAndSave) {
  MutexGuard g(&encry_op_lock);
  ASSERT_EQ(cryptor_cnt, 1);
  std::string name = "sm4 one", key = "a key text of 24 bytes..";
  EXPECT_EQ(sm4_create_encryptor(name.data(), (int)name.size(), key.data(), (int)key.size()), 2);
  EXPECT_EQ(cryptor_cnt, 2);
  const Encryptor &e = cryptors[2];
  EXPECT_EQ(e.id, 2);
  ASSERT_EQ(e.name_len, name.size());
  ASSERT_EQ(e.key_len, key.size());
  // Copies of their own, each followed by two zero bytes.
  EXPECT_NE(e.name, name.data());
  EXPECT_EQ(std::string(e.name, name.size() + 2), name + std::string(2, '\0'));
  EXPECT_EQ(std::string(e.key, key.size() + 2), key + std::string(2, '\0'));

  // The state: the base plus the key text bytes by position, and the
  // context of that key.
  const Sm4EncState *st = state_of(2);
  ASSERT_NE(st, nullptr);
  Bytes want(sm4_key_base(), sm4_key_base() + 16);
  for (size_t i = 0; i < key.size(); i++) want[i % 16] = (uint8_t)(want[i % 16] + (uint8_t)key[i]);
  EXPECT_EQ(tohex(st->key, 16), tohex(want));
  Sm4Ctx fresh = ctx_of(want);
  EXPECT_EQ(std::memcmp(&fresh, &st->ctx, sizeof fresh), 0);

  // Given ids: the count follows a higher id only.
  sm4_create_encryptor(7, "seven", 5, "key seven", 9);
  EXPECT_EQ(cryptor_cnt, 7);
  EXPECT_EQ(cryptors[5].name, nullptr);
  sm4_create_encryptor(4, "four", 4, "key four", 8);
  EXPECT_EQ(cryptor_cnt, 7);
  EXPECT_EQ(std::string(cryptors[4].name), "four");
  ASSERT_NE(state_of(4), nullptr);

  // Every creation was saved: a restart finds them under their ids.
  g.unlock();
  boot();
  EXPECT_EQ(cryptor_cnt, 7);
  EXPECT_EQ(get_encryptor_id(name.data(), (int)name.size()), 2);
  EXPECT_EQ(get_encryptor_id("four", 4), 4);
  EXPECT_EQ(get_encryptor_id("seven", 5), 7);
}

TEST_F(Sm4Encryptor, LoadFormFillsTheSlotOnly) {
  struct stat before, after;
  ASSERT_EQ(stat(table_.c_str(), &before), 0);
  std::string img = read_file(table_);
  sm4_load_encryptor(9, 4, "nine", 8, "key nine");
  EXPECT_EQ(cryptor_cnt, 1);
  EXPECT_EQ(std::string(cryptors[9].name), "nine");
  EXPECT_NE(state_of(9), nullptr);
  ASSERT_EQ(stat(table_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a save renames a new file in
  EXPECT_EQ(read_file(table_), img);
}

// Byte i of the key text is added, modulo 256, to byte i mod 16 of the base.
TEST_F(Sm4Encryptor, DerivedKeyAddsKeyBytesByPosition) {
  const std::string z14(14, '\0'), z15(15, '\0');
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"ab", "ba", false},                        // the same bytes at other positions
      {"a", std::string("\0a", 2), false},        // position 0 against 1
      {"a", z15 + '\0' + "a", true},              // position 16 is position 0 again
      {"ab", "\x30\x62" + z14 + "\x31", true},    // 0x30 + 0x31 = 'a'
      {"ab", "\xff\x62" + z14 + "\x62", true},    // 0xff + 0x62 wraps to 'a'
      {"ab", "ab" + z14 + std::string(2, '\0'), true},  // zero bytes add nothing
  };
  for (const Case &c : cases) {
    EXPECT_EQ(derived(c.a) == derived(c.b), c.same) << tohex((const uint8_t *)c.b.data(), c.b.size());
  }
  // The empty key text leaves the base as it is.
  EXPECT_EQ(tohex(derived("")), tohex(sm4_key_base(), 16));
}

// The base comes from the installation's key file: the same key text gives
// another key in another installation.
TEST_F(Sm4Encryptor, DerivedKeyDependsOnTheInstallation) {
  Bytes first = derived("same key text");
  boot();  // the same installation: the same key
  EXPECT_EQ(derived("same key text"), first);
  ASSERT_EQ(unlink("SETUP/encryptor.key"), 0);
  ASSERT_EQ(unlink(table_.c_str()), 0);
  boot();
  EXPECT_NE(derived("same key text"), first);
}

TEST_F(Sm4Encryptor, FailedCreationLeavesTheTable) {
  MutexGuard g(&encry_op_lock);
  // An id outside 1 to 255.
  for (int id : {0, 256}) {
    EXPECT_EQ(raised([&] { sm4_create_encryptor(id, "x", 1, "k", 1); }), 1171);
    EXPECT_EQ(raised([&] { sm4_load_encryptor(id, 1, "x", 1, "k"); }), 1171);
  }
  EXPECT_EQ(cryptor_cnt, 1);
  // A table file that cannot be written: slot and count stay.
  std::string saved = table_;
  table_ = dir_ + "/SETUP/encryptor.key/ZEPT.ENC";  // under a regular file
  encry_file_os_path = table_.c_str();
  EXPECT_EQ(raised([&] { sm4_create_encryptor("x", 1, "k", 1); }), 179);
  EXPECT_EQ(raised([&] { sm4_create_encryptor(3, "x", 1, "k", 1); }), 179);
  EXPECT_EQ(cryptor_cnt, 1);
  EXPECT_EQ(cryptors[2].name, nullptr);
  EXPECT_EQ(cryptors[3].state, nullptr);
  table_ = saved;
  encry_file_os_path = table_.c_str();
  // A full table.
  cryptor_cnt = ENCRY_MAX_ID;
  EXPECT_EQ(raised([&] { sm4_create_encryptor("x", 1, "k", 1); }), 1169);
  EXPECT_EQ(cryptor_cnt, ENCRY_MAX_ID);
  cryptor_cnt = 1;
  // No base loaded (no key file read): no key is derived from a zero base.
  g.unlock();
  encry_reset_for_test();
  EXPECT_EQ(raised([&] { sm4_create_encryptor("x", 1, "k", 1); }), 179);
  EXPECT_EQ(raised([&] { sm4_load_encryptor(5, 1, "x", 1, "k"); }), 179);
  EXPECT_EQ(cryptor_cnt, 0);
  EXPECT_EQ(cryptors[5].name, nullptr);
}

}  // namespace sm4_test
