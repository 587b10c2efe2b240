// The catalog cache table: hash values and placement (reference values
// computed independently in Python), entry order of one key, case folding of
// keys, null keys, keys longer than the stack buffer, and parallel use.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "frame/memctx.h"
#include "frame/params.h"

namespace cata_cache_test {

// Every test starts by initialising memory and a table of 8192 buckets. The case-folding switch is
// a global that tests change, so it is saved and put back around each one.
class CataCache : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_catalog_cache(8192);
    saved_caps_ = g_cata_caps;
  }
  void TearDown() override { g_cata_caps = saved_caps_; }
  bool saved_caps_ = true;
};

TEST_F(CataCache, HashBucketAndLockOf8192Buckets) {
  // The one-byte key 0xC3 expects -61, which is 195 read as a signed char, so high bytes must be
  // sign-extended. In every row the lock equals the bucket modulo 256: 4759 is 18 * 256 + 151.
  struct Case {
    std::string key;
    int32_t hash;
    uint32_t bucket, lock;
  } cases[] = {
      {"T1|SYSTEM||", -2024625260, 90, 90},
      {"T01|0|??|1", -1643912624, 3369, 41},
      {"T3|1|1|ORDERS", -1316369546, 3527, 199},
      {"\xC3", -61, 8131, 195},
      {"", 0, 0, 0},
      {"T03|5|??|1077", 282024427, 4759, 151},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cata_hash_code(c.key.c_str()), c.hash);
    uint32_t b = cata_hash_bucket(c.key.c_str(), 8192);
    EXPECT_EQ(b, c.bucket);
    EXPECT_EQ(cata_lock_of(b), c.lock);
  }
}

TEST_F(CataCache, NewerEntryHidesOlderOfTheSameKey) {
  int v1 = 1, v2 = 2;
  const char *key = "T3|1|1|TWICE";
  cata_hash_add(key, &v1);
  cata_hash_add(key, &v2);
  EXPECT_EQ(cata_hash_get(key), &v2);
  // Removal takes the newest entry and uncovers the older one, so entries of one key behave like a
  // stack. A third removal finds nothing.
  EXPECT_EQ(cata_hash_remove(key), &v2);
  EXPECT_EQ(cata_hash_get(key), &v1);
  EXPECT_EQ(cata_hash_remove(key), &v1);
  EXPECT_EQ(cata_hash_remove(key), nullptr);
  EXPECT_EQ(cata_hash_get(key), nullptr);
}

TEST_F(CataCache, NullKeyFindsNothing) {
  EXPECT_EQ(cata_hash_get(nullptr), nullptr);
  EXPECT_EQ(cata_hash_remove(nullptr), nullptr);
}

TEST_F(CataCache, KeysFoldNamesOnlyWhenTheCatalogIsCaseInsensitive) {
  int v = 7;
  // The switch is set before the keys are built, because the expected key text itself is already
  // folded.
  g_cata_caps = true;
  {
    CataKey lower("T3"), upper("T3");
    lower.id(5).id(9).name("orders");
    upper.id(5).id(9).name("ORDERS");
    EXPECT_STREQ(lower.c_str(), "T3|5|9|ORDERS");
    cata_hash_add(lower.c_str(), &v);
    EXPECT_EQ(cata_hash_get(upper.c_str()), &v);
    EXPECT_EQ(cata_hash_remove(upper.c_str()), &v);
  }
  // With folding off the two spellings are different keys, so the upper-case lookup must miss
  // while the entry is still present.
  g_cata_caps = false;
  {
    CataKey lower("T3"), upper("T3");
    lower.id(5).id(9).name("orders");
    upper.id(5).id(9).name("ORDERS");
    EXPECT_STREQ(lower.c_str(), "T3|5|9|orders");
    cata_hash_add(lower.c_str(), &v);
    EXPECT_EQ(cata_hash_get(upper.c_str()), nullptr);
    EXPECT_EQ(cata_hash_get(lower.c_str()), &v);
    EXPECT_EQ(cata_hash_remove(lower.c_str()), &v);
  }
}

TEST_F(CataCache, KeyPartsAndNegativeIds) {
  CataKey db("T1"), byid("T01"), fn("T5");
  // A null part still adds its separator, which gives the two trailing bars in "T1|SALES||".
  // Passing false to append joins the text without one. The upper-case results rely on folding
  // being on at the start, as this test does not set it.
  db.name("sales").raw(nullptr).raw(nullptr);
  byid.raw("0").raw("??").id(-5);
  fn.name("f").append("(", false).append("INTEGER,", false).append(")", false);
  EXPECT_STREQ(db.c_str(), "T1|SALES||");
  EXPECT_STREQ(byid.c_str(), "T01|0|??|-5");
  EXPECT_STREQ(fn.c_str(), "T5|F(INTEGER,)");
}

// Two names that agree in their first 400 bytes stay two keys: nothing is cut.
TEST_F(CataCache, LongKeysAreNeverCut) {
  std::string a(400, 'X'), b(400, 'X');
  a += "A";
  b += "B";
  CataKey ka("T6"), kb("T6");
  ka.name(a.c_str()).raw("+").name(a.c_str());
  kb.name(a.c_str()).raw("+").name(b.c_str());
  // Each name has 401 characters, so the size is 2 + 402 + 2 + 402 = 808. The two keys differ in
  // their very last byte, so losing even one byte would make them equal.
  EXPECT_EQ(ka.size(), 2 + (1 + 401) + 2 + (1 + 401u));  // "T6", "|name", "|+", "|name"
  EXPECT_STRNE(ka.c_str(), kb.c_str());
  int va = 1, vb = 2;
  cata_hash_add(ka.c_str(), &va);
  cata_hash_add(kb.c_str(), &vb);
  EXPECT_EQ(cata_hash_get(ka.c_str()), &va);
  EXPECT_EQ(cata_hash_get(kb.c_str()), &vb);
  EXPECT_EQ(cata_hash_remove(ka.c_str()), &va);
  EXPECT_EQ(cata_hash_remove(kb.c_str()), &vb);
}

// Threads adding, finding and removing their own keys, some sharing a bucket
// lock with the others, never lose or mix up an entry.
TEST_F(CataCache, ParallelAddGetRemoveKeepEveryEntry) {
  constexpr int kThreads = 4, kKeys = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t, &wrong] {
      // The address of an element serves as the cached value, so an entry from another thread or
      // index shows up as a different pointer. The vector is not resized, which keeps the
      // addresses valid.
      std::vector<int> vals(kKeys);
      for (int round = 0; round < 3; round++) {
        for (int i = 0; i < kKeys; i++) {
          CataKey k("T03");
          // The thread number is part of the key, so no two threads use the same key.
          k.id(t + 1).raw("??").id(i);
          cata_hash_add(k.c_str(), &vals[i]);
        }
        for (int i = 0; i < kKeys; i++) {
          CataKey k("T03");
          k.id(t + 1).raw("??").id(i);
          // Mismatches are counted in an atomic and checked once after the join. Every round
          // removes what it added, so the next one starts with its keys absent.
          if (cata_hash_get(k.c_str()) != &vals[i]) wrong++;
          if (cata_hash_remove(k.c_str()) != &vals[i]) wrong++;
        }
      }
    });
  for (auto &th : ts) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ObjTypeName, DisplayTexts) {
  struct Case {
    int type;
    const char *text;
  } cases[] = {{0, "Unknow"},  {-1, "Unknow"},         {36, "Unknow"},          {1, "Database"},
               {4, "Shcema"},  {5, "Table"},           {7, "Storaged procedure[Function]"},
               {12, "DBInfo link"}, {31, "Table Parits"}, {32, "Table SubParits"}, {34, "Index SubParits"},
               {35, "Public Synonym"}};
  // Texts are compared character by character, so their spelling is part of the expected result.
  // Types 0, -1 and 36 share one fallback text.
  for (const Case &c : cases) EXPECT_STREQ(obj_type_name(c.type), c.text) << c.type;
}

}  // namespace cata_cache_test
