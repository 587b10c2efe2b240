// The sort of index rows by key images: a table of keys of every kind the
// images handle (integers of each width, NUMERIC, texts under the general
// UTF-8 comparison) and of kinds they do not (other collations),
// with NULLs, descending and multi-column keys, sorted as the plain sort by
// the rows' compare orders them; and the image's order property over every
// character of the basic plane against the text compare, and over NUMERIC
// values of many scales against the NUMERIC compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/btkey_sort.h"
#include "storage/btlet.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric_type.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace btkey_sort_test {

// One key value: its bytes, or NULL.
struct Val {
  bool null = false;
  std::string bytes;
};

Val null_val() { return Val{true, {}}; }
template <class T>
Val int_val(T v) {
  Val r;
  r.bytes.assign(reinterpret_cast<const char *>(&v), sizeof v);
  return r;
}
Val text(const std::string &s) { return Val{false, s}; }
Val num(const char *s, int prec = 20, int scale = 4) {
  Decimal d{};
  EXPECT_EQ(str2numeric(s, static_cast<int>(std::strlen(s)), &d, dec_word(prec, scale)), 0) << s;
  const int l = dec_fix_len(&d);
  Val r;
  r.bytes.assign(reinterpret_cast<const char *>(&d), static_cast<size_t>(l));
  return r;
}

// A leaf row of the values, at position pos.
std::vector<char> leaf(uint64_t pos, const std::vector<Val> &vals) {
  const int n = static_cast<int>(vals.size());
  int len = BT_LHDR + 2 * n;
  for (const Val &v : vals)
    if (!v.null) len += static_cast<int>(v.bytes.size());
  std::vector<char> r(static_cast<size_t>(len));
  irow_set_pos(r.data(), pos);
  wr16(r.data(), BT_LHDR - 2, len);
  int at = BT_LHDR + 2 * n;
  for (int i = 0; i < n; i++) {
    const Val &v = vals[static_cast<size_t>(i)];
    wr16(r.data(), BT_LHDR + 2 * i, v.null ? -at : at);
    if (v.null) continue;
    std::memcpy(r.data() + at, v.bytes.data(), v.bytes.size());
    at += static_cast<int>(v.bytes.size());
  }
  return r;
}

class BtKeySort : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    if (!sys_dtypes[TID_I8] || !sys_dtypes[TID_I8]->compare) {
      testing::internal::CaptureStdout();
      init_dtype_tab();
      testing::internal::GetCapturedStdout();
    }
  }
  void SetUp() override { saved_ = curr_thd()->work_cset; }
  void TearDown() override { curr_thd()->work_cset = saved_; }

  // The rows sorted by bt_sort_leaf_rows equal the plain sort by the rows'
  // compare (key, then position), row for row; positions are shuffled so
  // that the input order says nothing.
  // Positions are 1000 + 3i unless given (one per key).
  void expect_sorted_as_plain(const std::vector<uint16_t> &types, const std::vector<std::vector<Val>> &keys,
                              unsigned seed, std::vector<uint64_t> poss = {}) {
    const int n = static_cast<int>(types.size());
    if (poss.empty()) {
      poss.resize(keys.size());
      for (size_t i = 0; i < poss.size(); i++) poss[i] = 1000 + i * 3;
    }
    ASSERT_EQ(poss.size(), keys.size());
    std::mt19937 g(seed);
    std::shuffle(poss.begin(), poss.end(), g);
    std::vector<std::vector<char>> store;
    for (size_t i = 0; i < keys.size(); i++) store.push_back(leaf(poss[i], keys[i]));
    std::vector<char *> got, want;
    for (auto &r : store) got.push_back(r.data());
    std::shuffle(got.begin(), got.end(), g);
    want = got;
    std::sort(want.begin(), want.end(), [&](const char *a, const char *b) {
      const int c = bt_cmp_row(a, BT_LHDR, b, BT_LHDR, types.data(), n);
      if (c != 0) return c < 0;
      return static_cast<int64_t>(irow_pos(a)) < static_cast<int64_t>(irow_pos(b));
    });
    bt_sort_leaf_rows(got.data(), got.size(), types.data(), n);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_EQ(irow_pos(got[i]), irow_pos(want[i])) << "row " << i << " of " << got.size() << ", types[0] "
                                                     << types[0];
  }

  const CharSet *saved_ = nullptr;
};

// Texts that test the general UTF-8 comparison's edges: case and accents
// that weigh alike, trailing blanks and NULs, characters below the space,
// a space-weighing neighbour, four-character ties that differ later,
// supplementary characters and (separately) bytes that do not decode.
std::vector<std::string> edge_texts() {
  return {"",       " ",        "  ",         "a",         "A",          "a ",         "a\t",      "a\x01",
          "a\0",    std::string("a\0\0", 3),  "ab",        "aB",         "abcd",       "abcde",    "abcdE",
          "abcd ",  "abcd\x01", "ABCD",       "\xc3\xa9",  "e",          "E",          "\xc3\xa9t\xc3\xa9",
          "ete",    "\xc2\xa0", "a\xc2\xa0",  "z",         "\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80",
          "\xf0\x9f\x98\x80x", "~", "\x7f",    "_",         "0",          "9",          "name10",   "name2",
          "Name2 ", "name2\x01", "\x01",      "\x1f",      "b\xc3\x9f",  "bss",        "bs"};
}

TEST_F(BtKeySort, KeysOfEveryKindSortAsTheRowCompare) {
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  std::vector<std::vector<Val>> i1, i2, i4, i8, nums, texts, bad_texts, multi, dates;
  const int64_t ints[] = {0, 1, -1, 2, -2, 127, -128, 100, -100, 55, 55, 55, -55};
  for (int64_t v : ints) {
    i1.push_back({int_val(static_cast<int8_t>(v))});
    i2.push_back({int_val(static_cast<int16_t>(v * 250))});
    i4.push_back({int_val(static_cast<int32_t>(v * 16000000))});
    i8.push_back({int_val(static_cast<int64_t>(v) * 70000000000000000LL)});
  }
  i8.push_back({int_val(INT64_MAX)});
  i8.push_back({int_val(INT64_MIN)});
  for (auto *v : {&i1, &i2, &i4, &i8}) {
    v->push_back({null_val()});
    v->push_back({null_val()});
  }
  for (const char *s : {"0", "0.0", "1", "1.0", "1.00", "1.0001", "-1", "-1.50", "-1.5", "12345.6789", "0.0001",
                        "-0.0001", "99", "100"})
    nums.push_back({num(s)});
  // Other scales, and magnitudes at and past the 2^53 a double holds
  // exactly (9007199254740992), which have no image.
  std::vector<std::vector<Val>> big_nums = nums;
  for (const char *s : {"0.1", "0.10", "0.099999", "-0.1", "1.000001", "900719925.4740991", "900719925.4740992",
                        "-900719925.4740991"})
    nums.push_back({num(s, 30, 7)});
  nums.push_back({null_val()});
  for (const char *s : {"900719925474099.2", "900719925474099.3", "12345678901234567890.12", "-12345678901234567890.1"})
    big_nums.push_back({num(s, 38, 2)});
  for (const std::string &s : edge_texts()) texts.push_back({text(s)});
  texts.push_back({null_val()});
  bad_texts = texts;
  bad_texts.push_back({text("ab\xff")});
  bad_texts.push_back({text("\xc3")});
  // Multi-column: the first column ties often, the second decides.
  for (int a = 0; a < 4; a++)
    for (const char *s : {"x", "X ", "y", ""}) {
      multi.push_back({int_val(static_cast<int32_t>(a % 3)), text(s)});
      multi.push_back({null_val(), text(s)});
      multi.push_back({int_val(static_cast<int32_t>(a)), null_val()});
    }
  // NUMERIC keys whose images tie (equal values at other scales, values a
  // double cannot tell apart), the second column deciding.
  std::vector<std::vector<Val>> multi_nums;
  for (int a = 0; a < 3; a++)
    for (const char *s : {"1", "1.0", "1.0000001", "1.00000010", "0.3", "-0.3", "0"})
      multi_nums.push_back({num(s, 30, 8), int_val(static_cast<int32_t>(2 - a))});
  std::vector<std::vector<Val>> stamps;
  for (int32_t d : {3, 1, 2, 2, 0, -5, INT32_MIN, INT32_MAX}) {
    dates.push_back({int_val(d)});
    stamps.push_back({int_val(static_cast<int64_t>(d) * 86400000000LL + 17)});
  }
  dates.push_back({null_val()});
  stamps.push_back({null_val()});

  // Leading integer columns that pack into one image: every pair of edge
  // values (each pair twice, at other positions), with and without a NULL
  // among them (which leaves the first column's image), and a third
  // column past the packed ones that decides between equal images.
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 255, 256, 65535, INT32_MAX - 1, INT32_MAX};
  std::vector<std::vector<Val>> pairs, pairs_null, narrow3, pairs_text;
  for (int32_t a : edges)
    for (int32_t b : edges) {
      for (int rep = 0; rep < 2; rep++) pairs.push_back({int_val(a), int_val(b)});
      pairs_text.push_back({int_val(a), int_val(b), text(b & 1 ? "b" : "a")});
      pairs_text.push_back({int_val(a), int_val(b), text("A")});
      narrow3.push_back({int_val(static_cast<int16_t>(a >> 16)), int_val(static_cast<int8_t>(b)), int_val(a ^ b)});
    }
  pairs_null = pairs;
  pairs_null.push_back({int_val(int32_t{5}), null_val()});
  pairs_null.push_back({null_val(), int_val(int32_t{5})});

  struct Case {
    std::vector<uint16_t> types;
    const std::vector<std::vector<Val>> *keys;
  };
  const uint16_t kDesc = 0x8000;
  const Case cases[] = {
      {{TID_I1}, &i1},
      {{TID_I1 | kDesc}, &i1},
      {{TID_I2}, &i2},
      {{TID_I2 | kDesc}, &i2},
      {{TID_I4}, &i4},
      {{TID_I4 | kDesc}, &i4},
      {{TID_I8}, &i8},
      {{TID_I8 | kDesc}, &i8},
      {{TID_NUM}, &nums},
      {{TID_NUM | kDesc}, &nums},
      {{TID_NUM}, &big_nums},
      {{TID_NUM, TID_I4}, &multi_nums},
      {{TID_CHAR}, &texts},
      {{TID_CHAR | kDesc}, &texts},
      {{TID_CHAR}, &bad_texts},
      {{TID_I4, TID_CHAR}, &multi},
      {{TID_I4 | kDesc, TID_CHAR}, &multi},
      {{TID_I4, TID_CHAR | kDesc}, &multi},
      {{TID_DATE}, &dates},
      {{TID_DATE | kDesc}, &dates},
      {{TID_TIME}, &dates},
      {{TID_DT}, &stamps},
      {{TID_DT | kDesc}, &stamps},
      {{TID_I4, TID_I4}, &pairs},
      {{TID_I4 | kDesc, TID_I4}, &pairs},
      {{TID_I4, TID_I4 | kDesc}, &pairs},
      {{TID_I4, TID_I4}, &pairs_null},
      {{TID_DATE, TID_I4 | kDesc}, &pairs},
      {{TID_I2, TID_I1 | kDesc, TID_I4}, &narrow3},
      {{TID_I4, TID_I4, TID_CHAR}, &pairs_text},
      {{TID_I4, TID_I4 | kDesc, TID_CHAR | kDesc}, &pairs_text},
  };
  unsigned seed = 1;
  for (const Case &c : cases)
    for (int rep = 0; rep < 5; rep++) ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain(c.types, *c.keys, seed++));

  // Other collations: a binary UTF-8 one, and one with no images.
  for (const CharSet *cs : {&zp_charset_utf8_bin, &zp_charset_latin1_german2_ci}) {
    curr_thd()->work_cset = cs;
    for (int rep = 0; rep < 3; rep++) ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain({TID_CHAR}, texts, seed++));
  }
}

TEST_F(BtKeySort, RandomTextsSortAsTheRowCompare) {
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  const std::vector<std::string> pieces = {"a", "A", "b", " ", "\xc3\xa9", "e", "\x01", "\xc2\xa0", "z", "\xe4\xb8\xad"};
  std::mt19937 g(7);
  std::vector<std::vector<Val>> keys;
  for (int i = 0; i < 3000; i++) {
    std::string s;
    const int len = static_cast<int>(g() % 9);
    for (int k = 0; k < len; k++) s += pieces[g() % pieces.size()];
    keys.push_back({i % 97 == 0 ? null_val() : text(s)});
  }
  ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain({TID_CHAR}, keys, 11));
  ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain({TID_CHAR | 0x8000}, keys, 12));
  // Texts that share a leading run (left out of their images) and take
  // narrow images; then one text that ends inside the run, one that
  // differs in a character's last byte, and one with a wide character.
  std::vector<std::vector<Val>> shared;
  for (int i = 0; i < 3000; i++) {
    std::string s = "name\xc3\xa9";
    const int len = static_cast<int>(g() % 12);
    for (int k = 0; k < len; k++) s += "aAb0 9~\x01"[g() % 8];
    shared.push_back({i % 101 == 0 ? null_val() : text(s)});
  }
  for (const char *extra : {"nam", "name\xc3\xa8x", "name\xc3\xa9\xe4\xb8\xad"}) {
    shared.push_back({text(extra)});
    ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain({TID_CHAR}, shared, 13));
    ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain({TID_CHAR | 0x8000}, shared, 14));
  }
}

// Sorts large enough to go by radix: keys with few distinct values (most
// order decided by the position), whose positions differ in every byte and
// include ones that are negative as signed integers; the whole-image kinds
// (the position decides ties) and the others (the compare decides between
// equal images).
TEST_F(BtKeySort, LargeSortsOrderAsTheRowCompare) {
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  std::mt19937_64 g(21);
  const size_t rows = 5000;
  std::vector<uint64_t> poss(rows);
  for (size_t i = 0; i < rows; i++) poss[i] = i % 7 == 0 ? (uint64_t{1} << 63) | g() : (i % 3 == 0 ? static_cast<uint64_t>(i) : g());
  std::vector<std::vector<Val>> i4, pairs, dates, i8, nums, wide;
  for (size_t i = 0; i < rows; i++) {
    const auto v = static_cast<int32_t>(g() % 40) - 20;
    const bool null = i % 211 == 0;
    i4.push_back({null ? null_val() : int_val(v)});
    pairs.push_back({int_val(static_cast<int32_t>(g() % 9)), int_val(v * 1000003)});
    dates.push_back({null ? null_val() : int_val(static_cast<int32_t>(g() % 300) + 730000)});
    i8.push_back({null ? null_val() : int_val(static_cast<int64_t>(v) << 40)});
    nums.push_back({null ? null_val() : num(std::to_string(v / 4.0).c_str())});
    // Values spread over all four bytes, so that no image byte is shared.
    wide.push_back({int_val(static_cast<int32_t>(g()))});
  }
  struct Case {
    std::vector<uint16_t> types;
    const std::vector<std::vector<Val>> *keys;
  };
  const Case cases[] = {
      {{TID_I4}, &i4},      {{TID_I4 | 0x8000}, &i4}, {{TID_I4, TID_I4}, &pairs}, {{TID_DATE | 0x8000}, &dates},
      {{TID_I8}, &i8},      {{TID_NUM}, &nums},       {{TID_I4}, &wide},          {{TID_I4, TID_I4 | 0x8000}, &pairs},
  };
  unsigned seed = 100;
  for (const Case &c : cases) ASSERT_NO_FATAL_FAILURE(expect_sorted_as_plain(c.types, *c.keys, seed++, poss));
}

// The images a sort of shared-prefix texts chooses: the run they share is
// left out up to a whole character, and narrow images are taken while every
// text's weights fit.
TEST_F(BtKeySort, TextImagesSkipTheSharedRun) {
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  auto choose = [](const std::vector<std::string> &texts, BtKeyImg *k) {
    *k = bt_key_img_of(TID_CHAR);
    std::vector<BtKeyVal> vals;
    for (const std::string &t : texts) vals.push_back(BtKeyVal{t.data(), static_cast<int>(t.size())});
    std::vector<uint64_t> out(vals.size());
    return bt_key_images(*k, vals.data(), vals.size(), out.data());
  };
  BtKeyImg k;
  ASSERT_TRUE(choose({"name12", "name13", "name1"}, &k));
  EXPECT_EQ(k.skip, 5u);
  EXPECT_TRUE(k.narrow);
  // Two characters sharing their first byte: the run ends before them.
  ASSERT_TRUE(choose({"x\xc3\xa9", "x\xc3\xa8"}, &k));
  EXPECT_EQ(k.skip, 1u);
  EXPECT_TRUE(k.narrow);  // both weigh as E
  ASSERT_TRUE(choose({"x\xe4\xb8\xad", "x\xe4\xb8\xb0"}, &k));
  EXPECT_EQ(k.skip, 1u);
  EXPECT_FALSE(k.narrow);  // their weights need 16 bits
  ASSERT_FALSE(choose({"ab", "a\xff"}, &k));
  EXPECT_EQ(k.kind, 0);
}

// For every character c of the basic plane and reference texts r: a text
// whose image is below another's compares below it. The texts are r and
// r followed by c (and by c and more), so that the rule for the rest of a
// longer text meets every weight.
TEST_F(BtKeySort, ImagesNeverContradictTheTextCompare) {
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  BtKeyImg k = bt_key_img_of(TID_CHAR);
  ASSERT_NE(k.kind, 0);
  auto utf8 = [](uint32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  const std::vector<std::string> refs = {"", "a", "ab ", "x\x01"};
  int with_image = 0;
  for (int narrow = 0; narrow < 2; narrow++)
  for (uint32_t c = 1; c <= 0xFFFF; c++) {
    k.narrow = narrow != 0;
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    for (const std::string &r : refs) {
      const std::string t = r + utf8(c), u = r + utf8(c) + "q";
      for (const std::string *a : {&r, &t, &u})
        for (const std::string *b : {&r, &t, &u}) {
          uint64_t ia = 0, ib = 0;
          if (!bt_key_img(k, a->data(), static_cast<int>(a->size()), &ia) ||
              !bt_key_img(k, b->data(), static_cast<int>(b->size()), &ib))
            continue;
          with_image++;
          if (ia < ib) {
            ASSERT_LT(str_cmp(a->data(), static_cast<int>(a->size()), b->data(), static_cast<int>(b->size())), 0)
                << "U+" << std::hex << c << " after '" << r << "', narrow " << narrow;
          }
        }
    }
  }
  // Nearly every character has a wide image: the sort uses them.
  EXPECT_GT(with_image, 65000 * 4 * 8);
}

// For NUMERIC values of many scales and signs: a value whose image is below
// another's compares below it, and equal values have equal images.
TEST_F(BtKeySort, NumericImagesNeverContradictTheCompare) {
  BtKeyImg k = bt_key_img_of(TID_NUM);
  ASSERT_NE(k.kind, 0);
  EXPECT_FALSE(k.whole);
  std::mt19937_64 g(7);
  std::vector<Val> vals;
  auto add = [&](uint64_t mag, int scale, bool neg) {
    std::string digits = std::to_string(mag);
    if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale + 1 - digits.size()), '0');
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    if (neg) digits.insert(0, "-");
    vals.push_back(num(digits.c_str(), 38, scale));
  };
  for (int i = 0; i < 500; i++) {
    const int scale = static_cast<int>(g() % 12);
    const bool neg = g() % 2 == 0;
    const uint64_t mag = g() % 5 == 0 ? g() % 1000 : g() % (uint64_t{1} << (g() % 58));
    add(mag, scale, neg);
    // The same value one place finer, and its two neighbours there: values
    // closer than a double near 2^53 and above can tell apart.
    if (mag < (uint64_t{1} << 58)) {
      add(mag * 10, scale + 1, neg);
      add(mag * 10 + 1, scale + 1, neg);
      if (mag > 0) add(mag * 10 - 1, scale + 1, neg);
    }
  }
  std::vector<uint64_t> imgs(vals.size());
  std::vector<bool> has(vals.size());
  for (size_t i = 0; i < vals.size(); i++)
    has[i] = bt_key_img(k, vals[i].bytes.data(), static_cast<int>(vals[i].bytes.size()), &imgs[i]);
  int with_image = 0;
  for (size_t i = 0; i < vals.size(); i++)
    for (size_t j = 0; j < vals.size(); j++) {
      if (!has[i] || !has[j]) continue;
      with_image++;
      const Val &a = vals[i], &b = vals[j];
      const int c = numeric_cmp(a.bytes.data(), static_cast<int>(a.bytes.size()), b.bytes.data(),
                                static_cast<int>(b.bytes.size()));
      if (imgs[i] < imgs[j]) {
        ASSERT_LT(c, 0) << i << " " << j;
      }
      if (c == 0) {
        ASSERT_EQ(imgs[i], imgs[j]) << i << " " << j;
      }
    }
  EXPECT_GT(with_image, static_cast<int>(vals.size() * vals.size() / 2));
}

}  // namespace btkey_sort_test
