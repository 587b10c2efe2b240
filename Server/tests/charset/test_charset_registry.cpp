// The registry of built-in character sets and the lookup by name.
#include <gtest/gtest.h>

#include <string>

#include "charset/charset.h"
#include "charset_test_util.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { init_charsets(); }
  static uint32_t id_of(const char *name) {
    CharSet *cs = load_charset(name);
    return cs ? cs->id : 0;
  }
};

TEST_F(Registry, IdsFollowPositionsAndTheTableEndsWithNull) {
  for (uint32_t id = 1; id <= SYS_CHARSET_NUM; id++) {
    ASSERT_NE(sys_charsets[id - 1], nullptr);
    EXPECT_EQ(sys_charsets[id - 1]->id, id);
    EXPECT_EQ(charset_by_id(id), sys_charsets[id - 1]);
  }
  EXPECT_EQ(sys_charsets[SYS_CHARSET_NUM], nullptr);
  EXPECT_EQ(charset_by_id(0), nullptr);
  EXPECT_EQ(charset_by_id(21), nullptr);
  EXPECT_EQ(err_cset, &zp_charset_utf8_general_ci);
}

TEST_F(Registry, LookupByName) {
  struct Case {
    const char *name;
    uint32_t id;  // 0: not found
  } cases[] = {
      {"GBK", 8},
      {"gbk", 8},
      {"gbk_chinese_ci", 7},
      {"GBK_CHINESE_CI", 7},
      {"utf8", 19},
      {"utf8.utf8_bin", 19},
      {"UTF8.Utf8_General_CI", 18},
      {"utf8.gbk_bin", 0},
      {"latin2", 0},
      {"latin2_czech_cs", 14},
      {"cp1250", 0},
      {"cp1250_czech_cs", 20},
      {"latin1", 16},
      {"latin1_swedish_ci", 15},
      {"binary", 13},
      {"gb13000", 1},
      {"gb18030_2022", 6},
      {"big5_chinese_ci", 11},
      {"utf8.", 0},
      {".utf8_bin", 0},
      {"a.b.c", 0},
      {" gbk", 0},
      {"gbk ", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(id_of(c.name), c.id) << c.name;
  EXPECT_EQ(load_charset(nullptr), nullptr);
}

TEST_F(Registry, CheckUsesThePrimaryBit) {
  EXPECT_EQ(check_charset("GBK"), 1);
  EXPECT_EQ(check_charset("gbk_bin"), 1);
  EXPECT_EQ(check_charset("utf8"), 1);
  EXPECT_EQ(check_charset("latin2"), 0);
  EXPECT_EQ(check_charset("cp1250"), 0);
  EXPECT_EQ(check_charset("latin2_czech_cs"), 1);
  EXPECT_EQ(check_charset("nosuch"), 0);
  EXPECT_EQ(check_charset(nullptr), 0);
  // Both rules accept the same names with the built-in records.
  for (int i = 0; sys_charsets[i]; i++) {
    for (const char *n : {sys_charsets[i]->charset_name, sys_charsets[i]->collation_name}) {
      EXPECT_EQ(check_charset(n), load_charset(n) ? 1 : 0) << n;
    }
  }
}

TEST_F(Registry, NameLengthLimit) {
  // 127 bytes are looked up (the dotted form finds nothing, but is searched);
  // 128 bytes give null at once, even when a prefix would match.
  std::string n127 = "utf8." + std::string(122, 'x');
  ASSERT_EQ(n127.size(), 127u);
  EXPECT_EQ(load_charset(n127.c_str()), nullptr);
  std::string gbk127 = "gbk" + std::string(124, 'x');
  EXPECT_EQ(load_charset(gbk127.c_str()), nullptr);
  std::string n128(128, 'a');
  EXPECT_EQ(load_charset(n128.c_str()), nullptr);
  EXPECT_EQ(check_charset(n128.c_str()), 0);
}

TEST_F(Registry, RecordsCarryTheirTables) {
  for (int i = 0; sys_charsets[i]; i++) {
    const CharSet *cs = sys_charsets[i];
    SCOPED_TRACE(cs->collation_name);
    EXPECT_TRUE(cs->state & CS_COMPILED);
    EXPECT_NE(cs->ctype, nullptr);
    EXPECT_NE(cs->to_lower, nullptr);
    EXPECT_NE(cs->to_upper, nullptr);
    EXPECT_NE(cs->charset_ops, nullptr);
    EXPECT_NE(cs->collation_ops, nullptr);
    EXPECT_EQ(cs->mbminlen, 1u);
    EXPECT_EQ(cs->unicase, zp_unicase_default);
    EXPECT_STREQ(cs->comment, "");
    // Binary-sort records carry no weights; all others do.
    if (cs->state & CS_BINSORT)
      EXPECT_EQ(cs->sort_order, nullptr);
    else
      EXPECT_NE(cs->sort_order, nullptr);
    // The ASCII classes are the same everywhere.
    EXPECT_EQ(cs->ctype[' ' + 1], 0x48);
    EXPECT_EQ(cs->ctype['\t' + 1], 0x28);
    EXPECT_EQ(cs->ctype['A' + 1], 0x81);
    EXPECT_EQ(cs->ctype['a' + 1], 0x82);
    EXPECT_EQ(cs->ctype['0' + 1], 0x84);
    EXPECT_EQ(cs->ctype['!' + 1], 0x10);
    EXPECT_EQ(cs->ctype[0x7F + 1], 0x20);
    EXPECT_EQ(cs->pad_char, cs == &zp_charset_bin ? 0 : ' ');
  }
}

// What cset_equality claims of each registered collation holds for its
// comparison over texts that differ in case, accents, multi-byte
// characters, trailing blanks and bytes below the blank: byte equality
// (CS_EQ_BYTES), byte equality once trailing blanks are dropped
// (CS_EQ_PADDED); a collation claimed neither (CS_EQ_COLLATED) keeps its
// own comparison, as the case- and accent-insensitive UTF-8 and Latin-1
// ones must.
TEST_F(Registry, ByteEqualityClaimsMatchTheComparison) {
  const std::string texts[] = {"a",    "A",   "a ",       "a  ", "ab", "aB", "\xC3\xA1", "\xC3\x81",
                               "\xE1", "\xC1", "a\x01",   "",    " ",  "b",  "ss",      "\xC3\x9F",
                               "Y",    "\xFF", "\xC3\xBF", "y"};
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  for (uint32_t id = 1; id <= SYS_CHARSET_NUM; id++) {
    const CharSet *cs = charset_by_id(id);
    const CsEquality eq = cset_equality(cs);
    for (const std::string &a : texts)
      for (const std::string &b : texts) {
        const bool equal = collsp(cs, a, b) == 0;
        if (eq == CS_EQ_BYTES) {
          EXPECT_EQ(equal, a == b) << cs->collation_name << " '" << a << "' '" << b << "'";
        } else if (eq == CS_EQ_PADDED) {
          EXPECT_EQ(equal, trimmed(a) == trimmed(b)) << cs->collation_name << " '" << a << "' '" << b << "'";
        }
      }
  }
  EXPECT_EQ(cset_equality(&zp_charset_utf8_general_ci), CS_EQ_COLLATED);
  EXPECT_EQ(cset_equality(&zp_charset_latin1), CS_EQ_COLLATED);
  EXPECT_EQ(cset_equality(&zp_charset_utf8_bin), CS_EQ_PADDED);
  EXPECT_EQ(cset_equality(&zp_charset_bin), CS_EQ_BYTES);
  EXPECT_EQ(cset_equality(nullptr), CS_EQ_COLLATED);
}

}  // namespace

