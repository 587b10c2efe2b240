// The encryptor table: the first start, creation and its limits, the table
// file read back, and the refusal of damaged or orphaned files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/turing.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/encryptor.h"

namespace {

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The key text block encryption reads for an id ("" when none).
std::string key_of(int id) {
  int len = 0;
  const char *k = encryptor_key_text(id, &len);
  return k ? std::string(k, static_cast<size_t>(len)) : std::string();
}

void spit(const std::string &p, const std::string &b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << b;
}

class Encryptors : public ::testing::Test {
 protected:
  std::string dir, table, keyfile;

  void SetUp() override {
    init_mem_mgr();
    char tmpl[] = "/tmp/zp_encXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    table = dir + "/CATA/ZEPT.ENC";
    keyfile = dir + "/SETUP/encryptor.key";
    encry_file_os_path = table.c_str();
    encry_key_path = keyfile.c_str();
    encry_reset_for_test();
  }
  void TearDown() override {
    encry_reset_for_test();
    encry_file_os_path = nullptr;
    encry_key_path = "./SETUP/encryptor.key";
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The error number a call raised, 0 when it returned.
  template <class F>
  static int raised(F f) {
    try {
      f();
    } catch (ZPEx &) {
      return curr_thd()->err_no;
    }
    return 0;
  }
  static int create(const std::string &name, const std::string &key) {
    return raised([&] {
      create_encryptor(name.data(), static_cast<uint16_t>(name.size()), key.data(), static_cast<uint16_t>(key.size()));
    });
  }
  void restart() {
    encry_reset_for_test();
    init_encryptor_mgr_or_raise();
  }
  static mode_t mode_of(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
};

TEST_F(Encryptors, FirstStartHoldsOnlySysEncryptorWithPrivateFiles) {
  init_encryptor_mgr_or_raise();
  EXPECT_EQ(cryptor_cnt, 1);
  EXPECT_EQ(get_encryptor_id("SYS_ENCRYPTOR", 13), 1);
  EXPECT_STREQ(get_encryptor_name(1), "SYS_ENCRYPTOR");
  int len = 0;
  const char *key = encryptor_key_text(1, &len);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(len, ENCRY_SYS_KEY_LEN);
  EXPECT_EQ(mode_of(table), 0600u);
  EXPECT_EQ(mode_of(keyfile), 0600u);
  // Neither listing shows encryptor 1.
  XVector<SRow *> rows;
  sys_encryptor_maker(curr_mem(), rows);
  EXPECT_EQ(rows.count, 0);
  // The key text of SYS_ENCRYPTOR is not in the table file in clear.
  EXPECT_EQ(slurp(table).find(std::string(key, static_cast<size_t>(len))), std::string::npos);
  EXPECT_EQ(slurp(table).find("SYS_ENCRYPTOR"), std::string::npos);
}

TEST_F(Encryptors, KeysArePerInstallation) {
  init_encryptor_mgr_or_raise();
  const std::string first = key_of(1);
  ASSERT_EQ(first.size(), static_cast<size_t>(ENCRY_SYS_KEY_LEN));
  std::string first_file = slurp(table);
  encry_reset_for_test();
  ASSERT_EQ(std::system(("rm -rf '" + dir + "/CATA' '" + dir + "/SETUP'").c_str()), 0);
  init_encryptor_mgr_or_raise();
  const std::string second = key_of(1);
  EXPECT_NE(first, second);
  EXPECT_NE(first_file, slurp(table));
}

TEST_F(Encryptors, CreationLimits) {
  init_encryptor_mgr_or_raise();
  const std::string k64(64, 'k'), n64(64, 'n');
  const struct {
    std::string name, key;
    int err;
  } cases[] = {
      {"e1", "Key-Secret-99", 0},
      {"E1", "other", 0},  // names compare case-sensitively
      {"e1", "again", 1174},
      {n64, k64, 0},
      {std::string(65, 'n'), "k", 1173},
      {"n65", std::string(65, 'k'), 1173},
      {"", "k", 1173},
      {"empty-key", "", 1173},
  };
  for (const auto &c : cases) EXPECT_EQ(create(c.name, c.key), c.err) << c.name.substr(0, 8);
  EXPECT_EQ(cryptor_cnt, 4);
  EXPECT_EQ(get_encryptor_id("e1", 2), 2);
  EXPECT_EQ(get_encryptor_id("E1", 2), 3);
  EXPECT_EQ(get_encryptor_id("e2", 2), 0);
  EXPECT_EQ(key_of(2), "Key-Secret-99");
  EXPECT_EQ(raised([] { exist_encryptor(4); }), 0);
  EXPECT_EQ(raised([] { exist_encryptor(5); }), 1171);
}

TEST_F(Encryptors, TheTableHoldsAtMost255) {
  init_encryptor_mgr_or_raise();
  for (int i = 2; i <= 255; i++) ASSERT_EQ(create("n" + std::to_string(i), "key"), 0) << i;
  EXPECT_EQ(cryptor_cnt, 255);
  EXPECT_EQ(get_encryptor_id("n255", 4), 255);
  EXPECT_EQ(create("n256", "key"), 1169);
  EXPECT_EQ(create("n2", "key"), 1169) << "the count is checked before the name";
  restart();
  EXPECT_EQ(cryptor_cnt, 255);
  EXPECT_EQ(get_encryptor_id("n200", 4), 200);
}

TEST_F(Encryptors, TheFileReadsBackTheSameTable) {
  init_encryptor_mgr_or_raise();
  ASSERT_EQ(create("e1", "Key-Secret-99"), 0);
  ASSERT_EQ(create("e2", std::string(40, 'x')), 0);
  const std::string sys = key_of(1);
  EXPECT_EQ(slurp(table).find("Key-Secret-99"), std::string::npos);
  restart();
  EXPECT_EQ(cryptor_cnt, 3);
  EXPECT_EQ(get_encryptor_id("e2", 2), 3);
  EXPECT_EQ(key_of(1), sys);
  EXPECT_EQ(key_of(2), "Key-Secret-99");
  XVector<SRow *> rows;
  sys_encryptor_maker(curr_mem(), rows);
  EXPECT_EQ(rows.count, 2);
  for (int i = 0; i < rows.count; i++) mc_free(rows[i]);
  rows.clear();
}

// The table file of the former form, as the server wrote it before it was
// sealed: the plain content combined byte by byte with the first 340-byte
// Turing keystream block of the file key (the key file's first 12 bytes,
// each mapped to the printable character 33 + byte % 94), empty IV.
std::string former_table_file(const uint8_t raw_key_file[44], const std::string &plain) {
  uint8_t file_key[12];
  for (int i = 0; i < 12; i++) file_key[i] = static_cast<uint8_t>(33 + raw_key_file[i] % 94);
  TuringCtx t{};
  turing_key(&t, file_key, 12);
  turing_IV(&t, nullptr, 0);
  uint8_t stream[TURING_BLOCK];
  turing_gen(&t, stream);
  std::string out = plain;
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<char>(out[i] ^ stream[i % TURING_BLOCK]);
  return out;
}

std::string u16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }

// One record of the plain content: id, name length, name, key length, key,
// CRLF.
std::string record(uint16_t id, const std::string &name, const std::string &key) {
  return u16(id) + u16(static_cast<uint16_t>(name.size())) + name + u16(static_cast<uint16_t>(key.size())) + key +
         "\r\n";
}

// A former-form file that this installation wrote is read once and then
// written sealed; the sealed file reads back the same table after a
// restart, and holds neither a name nor a key text in clear.
TEST_F(Encryptors, TheFormerFormIsReadOnceAndWrittenSealed) {
  uint8_t raw[44];
  for (int i = 0; i < 44; i++) raw[i] = static_cast<uint8_t>(i * 37 + 11);
  std::string hex;
  char b[3];
  for (uint8_t x : raw) std::snprintf(b, sizeof b, "%02x", x), hex += b;
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/CATA' '" + dir + "/SETUP'").c_str()), 0);
  spit(keyfile, hex + "\n");
  const std::string sys_key = "SysKey-16-bytes!";
  const std::string plain = u16(3) + "\r\n" + record(1, "SYS_ENCRYPTOR", sys_key) + record(2, "e1", "Key-Secret-99") +
                            record(3, "E2", std::string(40, 'x'));
  const std::string former = former_table_file(raw, plain);
  spit(table, former);
  init_encryptor_mgr_or_raise();
  EXPECT_EQ(cryptor_cnt, 3);
  EXPECT_EQ(key_of(1), sys_key);
  EXPECT_EQ(key_of(2), "Key-Secret-99");
  EXPECT_EQ(get_encryptor_id("E2", 2), 3);
  const std::string sealed = slurp(table);
  EXPECT_NE(sealed, former);
  EXPECT_EQ(sealed.compare(0, 8, std::string("ZPENC\x02\r\n")), 0) << "not written in the sealed form";
  for (const char *clear : {"Key-Secret-99", "SYS_ENCRYPTOR", "SysKey-16"})
    EXPECT_EQ(sealed.find(clear), std::string::npos) << clear;
  EXPECT_EQ(slurp(keyfile), hex + "\n") << "the key file stays as it was";
  restart();
  EXPECT_EQ(cryptor_cnt, 3);
  EXPECT_EQ(key_of(1), sys_key);
  EXPECT_EQ(key_of(3), std::string(40, 'x'));
  EXPECT_EQ(slurp(table).substr(0, 8), sealed.substr(0, 8));
  // Every save seals with a fresh nonce: the same table never gives the
  // same bytes twice.
  ASSERT_TRUE(save_encryptors());
  const std::string again = slurp(table);
  EXPECT_EQ(again.size(), sealed.size());
  EXPECT_NE(again.substr(9, 12), sealed.substr(9, 12));
  restart();
  EXPECT_EQ(key_of(2), "Key-Secret-99");
}

// A sealed file changed in any byte, or cut, is refused as a whole: nothing
// of it is taken as keys, and the good file still reads.
TEST_F(Encryptors, AChangedSealedFileIsRefused) {
  init_encryptor_mgr_or_raise();
  ASSERT_EQ(create("e1", "Key-Secret-99"), 0);
  const std::string good = slurp(table);
  ASSERT_GT(good.size(), 8u + 29u);
  const size_t at[] = {0, 5, 8, 9, 20, 21, good.size() / 2, good.size() - 17, good.size() - 1};
  for (size_t i : at) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    spit(table, bad);
    encry_reset_for_test();
    EXPECT_EQ(raised([] { init_encryptor_mgr_or_raise(); }), ERR_ENCRYPTOR_ERR) << "byte " << i;
    EXPECT_EQ(cryptor_cnt, 0) << "byte " << i;
    EXPECT_EQ(key_of(2), "") << "byte " << i;
  }
  for (size_t len : {good.size() - 1, good.size() - 16, size_t{8}, size_t{7}, size_t{0}}) {
    spit(table, good.substr(0, len));
    encry_reset_for_test();
    EXPECT_EQ(raised([] { init_encryptor_mgr_or_raise(); }), ERR_ENCRYPTOR_ERR) << "cut to " << len;
  }
  // Another installation's key file does not open it either.
  spit(table, good);
  const std::string key = slurp(keyfile);
  std::string other = key;
  other[0] = other[0] == '0' ? '1' : '0';
  spit(keyfile, other);
  encry_reset_for_test();
  EXPECT_EQ(raised([] { init_encryptor_mgr_or_raise(); }), ERR_ENCRYPTOR_ERR) << "another key file";
  spit(keyfile, key);
  restart();
  EXPECT_EQ(key_of(2), "Key-Secret-99");
  EXPECT_EQ(slurp(table), good) << "a refused start does not rewrite the file";
}

// Damaged or orphaned files stop the start instead of making new keys.
TEST_F(Encryptors, DamagedFilesAreRefused) {
  init_encryptor_mgr_or_raise();
  ASSERT_EQ(create("e1", "Key-Secret-99"), 0);
  const std::string good = slurp(table), good_key = slurp(keyfile);
  std::string flipped = good;
  flipped[0] = static_cast<char>(flipped[0] ^ 0x40);
  const struct {
    const char *what;
    std::string table, key;
    bool drop_key;
  } cases[] = {
      {"a torn table file", good.substr(0, good.size() - 3), good_key, false},
      {"a longer table file", good + "x", good_key, false},
      {"a changed count", flipped, good_key, false},
      {"an empty table file", "", good_key, false},
      {"a damaged key file", good, good_key.substr(0, 20) + "\n", false},
      {"a table file without its key file", good, "", true},
  };
  for (const auto &c : cases) {
    spit(table, c.table);
    if (c.drop_key)
      unlink(keyfile.c_str());
    else
      spit(keyfile, c.key);
    encry_reset_for_test();
    EXPECT_EQ(raised([] { init_encryptor_mgr_or_raise(); }), ERR_ENCRYPTOR_ERR) << c.what;
  }
  spit(table, good);
  spit(keyfile, good_key);
  restart();
  EXPECT_EQ(get_encryptor_id("e1", 2), 2);
}

// A creation whose table cannot be saved fails and leaves the table as it
// was: a key that is not on disk would be lost at the next start.
TEST_F(Encryptors, AnUnsavedCreationFails) {
  init_encryptor_mgr_or_raise();
  const std::string blocked = dir + "/blocker/ZEPT.ENC";
  spit(dir + "/blocker", "a file where the directory should be");
  encry_file_os_path = blocked.c_str();
  EXPECT_EQ(create("e1", "Key-Secret-99"), ERR_ENCRYPTOR_ERR);
  EXPECT_EQ(cryptor_cnt, 1);
  EXPECT_EQ(get_encryptor_id("e1", 2), 0);
  encry_file_os_path = table.c_str();
  EXPECT_EQ(create("e1", "Key-Secret-99"), 0);
  EXPECT_EQ(get_encryptor_id("e1", 2), 2);
}

}  // namespace
