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
