// Splitting texts into words: by vocabulary in each mode, by grams, in text
// order and counted, and the same words from GBK texts (converted with the
// C library's iconv, not the server's converters).
#include <iconv.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "test_vocable_fixture.h"

namespace wordseg_test {

using vocfix::VocEnv;

using Words = std::vector<std::pair<std::string, int>>;  // text, count

std::string iconv_to(const char *to, const char *from, const std::string &s) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no iconv " << from << " -> " << to;
    return "";
  }
  std::string out(s.size() * 4 + 8, '\0');
  char *in = const_cast<char *>(s.data()), *o = out.data();
  size_t il = s.size(), ol = out.size();
  if (iconv(cd, &in, &il, &o, &ol) == static_cast<size_t>(-1)) ADD_FAILURE() << "iconv failed on " << s;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// The words of a result list, converted to UTF-8 from the text's set; in
// list order, or sorted when the order is the hash table's.
Words words(const Word *w, bool gbk, bool sorted) {
  Words out;
  for (; w; w = w->next) {
    std::string t(w->text, w->len);
    out.emplace_back(gbk ? iconv_to("UTF-8", "GBK", t) : t, w->count);
  }
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

class WordSeg : public VocEnv {
 protected:
  // Splits the UTF-8 text by vocabulary in UTF-8 and, converted, in GBK.
  Words by_voc(VocableTable *v, const std::string &text, int mode, bool collect = false) {
    Words u = words(split_text_by_voc_tab(text.data(), static_cast<int>(text.size()), v, mode, collect), false,
                    collect);
    std::string g = iconv_to("GBK", "UTF-8", text);
    curr_thd()->work_cset = &zp_charset_gbk_chinese_ci;
    Words k = words(split_text_by_voc_tab(g.data(), static_cast<int>(g.size()), v, mode, collect), true, collect);
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
    EXPECT_EQ(k, u) << "GBK differs for " << text;
    return u;
  }
  Words by_len(const std::string &text, int gram) {
    Words u = words(split_text_by_len(text.data(), static_cast<int>(text.size()), gram, true), false, true);
    std::string g = iconv_to("GBK", "UTF-8", text);
    curr_thd()->work_cset = &zp_charset_gbk_chinese_ci;
    Words k = words(split_text_by_len(g.data(), static_cast<int>(g.size()), gram, true), true, true);
    curr_thd()->work_cset = &zp_charset_utf8_general_ci;
    EXPECT_EQ(k, u) << "GBK differs for " << text;
    return u;
  }
};

TEST_F(WordSeg, AsciiAndNumberMatches) {
  VocableTable *v = voc("asc", "AB 3.14 A_1 x1.2");
  ASSERT_NE(v, nullptr);
  struct Case {
    const char *text;
    int mode;
    Words want;
  } cases[] = {
      {"ab", 4, {{"ab", 1}}},        // looked up upper-cased, kept as written
      {"abc", 4, {}},                // a letter follows
      {"ab_", 4, {{"ab", 1}}},       // '_' and digits are no letters
      {"ab1", 4, {{"ab", 1}}},
      {"xab ab", 4, {{"ab", 1}}},    // no match inside a word
      {"a_1", 4, {{"a_1", 1}}},
      {"X1.2", 4, {{"X1.2", 1}}},
      {"3.14", 4, {{"3.14", 1}}},
      {"3.141", 4, {}},              // a number byte follows
      {"x3.14", 4, {}},              // inside an ASCII run
      {"ab-3.14;ab", 0, {{"ab", 1}, {"3.14", 1}, {"ab", 1}}},
      {"ab_c1 zz", 8, {{"ab_c1", 1}, {"zz", 1}}},   // whole ASCII runs
      {"3.141 7", 0x10, {{"3.141", 1}, {"7", 1}}},  // whole number runs
  };
  for (const Case &c : cases) EXPECT_EQ(by_voc(v, c.text, c.mode), c.want) << c.text << " mode " << c.mode;
  std::string nul("ab\0ab", 5);
  EXPECT_EQ(by_voc(v, nul, 4), (Words{{"ab", 1}})) << "NUL ends the text";
  EXPECT_EQ(split_text_by_voc_tab("", 0, v, 4, true), nullptr);
  EXPECT_EQ(split_text_by_voc_tab("ab", 2, nullptr, 4, true), nullptr);
}

// The modes over multi-byte words; the vocabulary also has the word 人, so
// where matching resumes shows in the output.
TEST_F(WordSeg, MultiByteModes) {
  VocableTable *v = voc("cn", "中国 中国人 人 中A");
  ASSERT_NE(v, nullptr);
  struct Case {
    const char *text;
    int mode;
    Words want;
  } cases[] = {
      {"中国人", 4, {{"中国人", 1}, {"人", 1}}},                // resumes after the shortest
      {"中国人", 2, {{"中国", 1}, {"中国人", 1}, {"人", 1}}},   // both, resumes after the shortest
      {"中国人", 0, {{"中国人", 1}}},                           // resumes after the longest
      {"中国人", 1, {{"中国", 1}, {"人", 1}}},                  // stops at the shortest
      {"中国x", 4, {{"中国", 1}}},
      {"中A", 4, {{"中A", 1}}},
      {"中a", 4, {}},  // text letters are not upper-cased on this path
      {"美国人", 4, {{"人", 1}}},
      {"，中国", 4, {{"中国", 1}}},
  };
  for (const Case &c : cases) EXPECT_EQ(by_voc(v, c.text, c.mode), c.want) << c.text << " mode " << c.mode;
}

// Nodes of up to 15 children and wider ones (the root here has 21): every
// child is found, and bytes between and beyond them are not.
TEST_F(WordSeg, NarrowAndWideNodes) {
  std::string list = "QX B";
  for (char c = 'A'; c <= 'T'; c++) list += std::string(" ") + c;
  for (char c = 'A'; c <= 'O'; c++) list += std::string(" B") + c;  // B has 15 children
  list += " \xc3\xa9";
  VocableTable *v = voc("wide", list);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(by_voc(v, "a t q qx u z 9 bo ba bp b é", 4),
            (Words{{"a", 1}, {"t", 1}, {"q", 1}, {"qx", 1}, {"bo", 1}, {"ba", 1}, {"b", 1}, {"é", 1}}));
}

TEST_F(WordSeg, CollectCountsEqualBytes) {
  VocableTable *v = voc("cnt", "AB 中国");
  ASSERT_NE(v, nullptr);
  std::string text = "ab 中国 ab AB 中国 ab";
  EXPECT_EQ(by_voc(v, text, 4, true), (Words{{"AB", 1}, {"ab", 3}, {"中国", 2}}));
  EXPECT_EQ(by_voc(v, text, 4, false),
            (Words{{"ab", 1}, {"中国", 1}, {"ab", 1}, {"AB", 1}, {"中国", 1}, {"ab", 1}}));
  // Words point into the text.
  Word *w = split_text_by_voc_tab(text.data(), static_cast<int>(text.size()), v, 4, false);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->text, text.data());
  EXPECT_EQ(w->owns_text, 0);
}

TEST_F(WordSeg, Grams) {
  struct Case {
    const char *text;
    int gram;
    Words want;
  } cases[] = {
      {"中国人", 2, {{"中国", 1}, {"人", 1}, {"国人", 1}}},
      {"中国人", 1, {{"中", 1}, {"人", 1}, {"国", 1}}},
      {"中a", 2, {{"A", 1}, {"中", 1}}},
      {"v1.2", 2, {{"V1.2", 1}}},
      {"3.14", 2, {{"3.14", 1}}},
      {"x x x", 2, {{"X", 3}}},
      {"中，国", 2, {{"中", 1}, {"国", 1}}},             // a full-width comma separates
      {"ａｂ中", 3, {{"中", 1}, {"ａｂ中", 1}, {"ｂ中", 1}}},  // full-width letters are gram characters
      {"あい-ok", 2, {{"OK", 1}, {"あい", 1}}},          // other characters: one run
      {"a.b 7.x", 2, {{"7.", 1}, {"A.B", 1}, {"X", 1}}},
      {"", 2, {}},
      {"中国", 0, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(by_len(c.text, c.gram), c.want) << c.text << " gram " << c.gram;
  // Such a run is upper-cased by the set's rule (GBK folds ASCII only).
  std::string latin = "éà";
  EXPECT_EQ(words(split_text_by_len(latin.data(), static_cast<int>(latin.size()), 2, true), false, true),
            (Words{{"ÉÀ", 1}}));
}

TEST_F(WordSeg, GramWordsOwnTheirUpperCasedCopies) {
  std::string text = "ab 中";
  Word *w = split_text_by_len(text.data(), static_cast<int>(text.size()), 2, false);
  int owned = 0, inside = 0;
  for (; w; w = w->next) {
    if (w->owns_text) {
      owned++;
      EXPECT_EQ(std::string(w->text, w->len), "AB");
      EXPECT_TRUE(w->text < text.data() || w->text >= text.data() + text.size());
    } else {
      inside++;
      EXPECT_EQ(w->text, text.data() + 3);
    }
  }
  EXPECT_EQ(owned, 1);
  EXPECT_EQ(inside, 1);
}

// A count stops at 65,535.
TEST_F(WordSeg, CountSaturates) {
  std::string text;
  for (int i = 0; i < 70000; i++) text += "x ";
  Word *w = split_text_by_len(text.data(), static_cast<int>(text.size()), 2, true);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->next, nullptr);
  EXPECT_EQ(w->count, 0xFFFF);
}

}  // namespace wordseg_test
