// The CHAR type module: stores, compare, client output, the fit to a declared
// length, import, literal text, restore and the MIN and MAX aggregates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {

// Runs the CHAR handlers directly on value cells and compares stored bytes, lengths, flags and
// raised errors. Cells are built by make_text and read back by text_of, while a zero-initialised
// cell stands for NULL. Each test whose result depends on character sets first opens a CsetScope
// with the two sets it needs. The later tests drive the MIN and MAX aggregates through their whole
// cycle, including the byte form in which one state is merged into another.
std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// An empty string becomes a cell of length 0 that is not NULL; the tests on output, import and
// aggregates depend on that difference.
ZPVar make_text(const std::string &s) {
  ZPVar v{};
  SetData(&v, s.data(), static_cast<int>(s.size()));
  return v;
}

TEST(CharOutput, WireForms) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  TestConn c;
  ZPVar null{};
  str_output(&null, &c.dbc);
  ZPVar empty = make_text("");
  str_output(&empty, &c.dbc);
  ZPVar ab = make_text("ab");
  str_output(&ab, &c.dbc);
  // Each value starts with a 4-byte big-endian length. NULL is a bare length of 0, so an empty
  // text must look different and goes out as length 1 with one zero byte. The total of 4 + 5 + 6 =
  // 15 bytes is passed explicitly because the literal contains zero bytes.
  EXPECT_EQ(c.out, bytes("\0\0\0\0" "\0\0\0\1\0" "\0\0\0\2ab", 15));
}

TEST(CharOutput, ConvertsToTheClientSet) {
  // GBK D6 D0 is U+4E2D, E4 B8 AD in UTF-8; the length sent is the converted one.
  CsetScope cs(&zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
  TestConn c;
  // The connection's set differs from the server's here, so the two stored bytes become three
  // before the length is written.
  c.dbc.sess_cset = &zp_charset_utf8_general_ci;
  ZPVar v = make_text("\xD6\xD0");
  str_output(&v, &c.dbc);
  EXPECT_EQ(c.out, be32(3) + "\xE4\xB8\xAD");
}

TEST(CharCompare, PadSpaceAndNulls) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // Trailing spaces and trailing zero bytes do not count, and case is ignored under this
  // collation. NULL sorts after a value and equals another NULL. Lengths are given separately
  // because one text holds zero bytes.
  struct Case {
    const char *a;
    int alen;
    const char *b;
    int blen;
    int sign;
  } cases[] = {
      {"ab", 2, "ab  ", 4, 0},     {"ab\0\0", 4, "ab", 2, 0}, {nullptr, 0, "a", 1, 1},
      {"a", 1, nullptr, 0, -1},    {nullptr, 0, nullptr, 0, 0}, {"a", 1, "b", 1, -1},
      {"A", 1, "a", 1, 0},         {"abc", 3, "ab", 2, 1},
  };
  for (const Case &k : cases) {
    int r = str_cmp(k.a, k.alen, k.b, k.blen);
    // Reduces the result to -1, 0 or 1, since the sign is what the cases fix, not the size of the
    // number.
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << (k.a ? k.a : "null") << " vs " << (k.b ? k.b : "null");
  }
}

TEST(CharFit, TrimsAndCutsByCharacters) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ZPVar src = make_text("abc   "), out{};
  // The three trailing spaces are dropped before the length is checked, so six bytes fit a limit
  // of 3 without counting as truncation.
  str_to_str(&src, 3, &out);
  EXPECT_EQ(text_of(out), "abc");
  EXPECT_EQ(src.len, 3u) << "the source is shortened to its trimmed length";

  // Five three-byte characters fit CHAR(5).
  std::string five = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";
  ZPVar wide = make_text(five);
  str_to_str(&wide, 5, &out);
  EXPECT_EQ(text_of(out), five);
  bool saved = str_trunc_warning;
  // With this flag off, an overlong text raises an error instead of being cut. It is a global, so
  // the old value is put back for the tests that follow.
  str_trunc_warning = true;
  str_to_str(&wide, 2, &out);
  str_trunc_warning = saved;
  // The limit counts characters: two characters of three bytes each keep 6 bytes.
  EXPECT_EQ(text_of(out), five.substr(0, 6)) << "cut at a character boundary";
}

TEST(CharFit, TruncationRule) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  bool saved = str_trunc_warning;
  ZPVar src = make_text("abcd"), out{};
  str_trunc_warning = false;
  int level = 0;
  // With the flag off, four characters against a limit of 3 raise 963 as an error; with it on, the
  // same number is left as a notice and the cut text is stored.
  EXPECT_EQ(raised([&] { str_to_str(&src, 3, &out); }, &level), 963);
  EXPECT_EQ(level, ZP_ERROR);
  str_trunc_warning = true;
  // Clears the number left by the first call, so that the 963 found afterwards must come from the
  // second one.
  curr_thd()->err_no = 0;
  EXPECT_EQ(raised([&] { str_to_str(&src, 3, &out); }), 0);
  EXPECT_EQ(text_of(out), "abc");
  EXPECT_EQ(curr_thd()->err_no, 963);
  EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  str_trunc_warning = saved;

  // The target starts with a text in it, which shows that a NULL source overwrites the old value
  // with NULL.
  ZPVar null{}, res = make_text("x");
  str_to_str(&null, 3, &res);
  EXPECT_TRUE(var_is_null(&res));
}

TEST(CharStores, BufferRules) {
  ZPVar v{};
  SetData(&v, "12345678", 8);
  // Eight bytes still fit inside the cell. The ninth forces a buffer, which has room for one zero
  // byte behind the text: 9 + 1 = 10.
  EXPECT_FALSE(v.flags & VAR_BYPTR);
  SetData(&v, "123456789", 9);
  EXPECT_EQ(v.cap, 10u);
  EXPECT_EQ(v.buf[9], 0);

  ZPVar s{};
  // SetStr keeps two zero bytes after the text, so its inline limit is 6 bytes, not the 8 of
  // SetData.
  SetStr(&s, "123456", 6);
  EXPECT_FALSE(s.flags & VAR_BYPTR) << "len + 2 <= 8 stays inline";
  SetStr(&s, "1234567", 7);
  EXPECT_TRUE(s.flags & VAR_BYPTR);
  EXPECT_EQ(s.cap, 10u);
  EXPECT_EQ(s.buf[7], 0);
  EXPECT_EQ(s.buf[8], 0);
  // 11 + 2 bytes do not fit the 10 already there, so the buffer grows to 2 * 11 + 5 = 27.
  SetStr(&s, "12345678901", 11);
  EXPECT_EQ(s.cap, 27u) << "regrown to 2 len + 5";

  ZPVar a{};
  SetData(&a, "ab", 2);
  appendStr(&a, "cd", 2);
  EXPECT_EQ(text_of(a), "abcd");
  EXPECT_EQ(a.cap, 4u + 21u) << "the first append moves the inline text to a buffer of total + 21";
  std::string big(40, 'x');
  appendStr(&a, big.data(), 40);
  EXPECT_EQ(text_of(a), "abcd" + big);
  // The new total of 44 exceeds the capacity of 25, and the buffer grows to 2 * (44 + 20) + 1 =
  // 129.
  EXPECT_EQ(a.cap, 2u * (44u + 20u) + 1u);
  appendStr(&a, "zz", 0);
  EXPECT_EQ(a.len, 44u);
  // An append of the cell's own bytes survives the buffer moving.
  appendStr(&a, var_data(&a), static_cast<int>(a.len));
  EXPECT_EQ(text_of(a), "abcd" + big + "abcd" + big);
}

TEST(CharImport, EmptyNullAndConversion) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ZPVar v = make_text("x");
  // The fourth argument decides what an empty field means: with 1 it is NULL, with 2 it is an
  // empty text.
  str_import("", -1, 0, 1, &v);
  EXPECT_TRUE(var_is_null(&v));
  str_import("", -1, 0, 2, &v);
  EXPECT_FALSE(var_is_null(&v));
  EXPECT_EQ(v.len, 0u);
  // A text that merely begins with NULL is ordinary data and is kept whole.
  str_import("NULLX", -1, 5, 1, &v);
  EXPECT_EQ(text_of(v), "NULLX");

  // The second set describes the incoming bytes and the first the stored ones, so two GBK bytes
  // are stored as three UTF-8 bytes.
  CsetScope gb(&zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci);
  str_import("\xD6\xD0", -1, 2, 1, &v);
  EXPECT_EQ(text_of(v), "\xE4\xB8\xAD");
}

TEST(CharModify, QuotesAreDoubled) {
  // The literal ends at the first zero byte, yet the cursor must still move over the full stored
  // length: "ab", a zero byte and "cd" give 'ab' and an advance of 5. A caller reading several
  // values from one record needs that to find the next one.
  struct Case {
    std::string stored, literal;
  } cases[] = {{"O'Brien", "'O''Brien'"}, {"'", "''''"}, {"", "''"}, {std::string("ab\0cd", 5), "'ab'"}};
  for (const Case &k : cases) {
    XString out;
    // The extra character lies just past the given length, so reading too far would show up in the
    // literal.
    std::string buf = k.stored + "#";
    const char *cur = buf.data();
    str_modify(&out, &cur, static_cast<int>(k.stored.size()));
    char *t = out.tostr();
    EXPECT_EQ(std::string(t), k.literal);
    EXPECT_EQ(cur, buf.data() + k.stored.size());
  }
}

TEST(CharRestore, SameOrOtherCharset) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  ZPVar v{};
  str_restore("abc", &v, 3, &zp_charset_utf8_general_ci);
  EXPECT_EQ(text_of(v), "abc");
  // An empty text stays an empty text, not NULL, even when the source set differs and a conversion
  // would otherwise be needed.
  str_restore("", &v, 0, &zp_charset_gbk_chinese_ci);
  EXPECT_FALSE(var_is_null(&v));
  EXPECT_EQ(v.len, 0u);
  str_restore("\xD6\xD0", &v, 2, &zp_charset_gbk_chinese_ci);
  EXPECT_EQ(text_of(v), "\xE4\xB8\xAD");
}

TEST(CharType, Descriptor) {
  init_mem_mgr();  // descriptors live in the catalog context
  TType *t = make_type_char();
  EXPECT_STREQ(t->name, "CHAR");
  EXPECT_EQ(t->type_id, TID_CHAR);
  // A size of -1 marks a type whose values have no fixed length.
  EXPECT_EQ(t->fixed_size, -1);
  EXPECT_EQ(t->compare, str_cmp);
  EXPECT_EQ(t->output, str_output);
  EXPECT_EQ(t->in, str_in);
  EXPECT_EQ(t->import, str_import);
  EXPECT_EQ(t->modify, str_modify);
  EXPECT_EQ(t->restore, str_restore);
}

// MIN and MAX keep the first of equal texts (pad-space order), skip NULLs,
// and ship their state between workers in a fixed layout: a 4-byte length,
// a flag byte (0x08 for an empty text), 11 zero bytes, then the text.
TEST(CharMinMax, AccumulateMergeAndPartialStates) {
  CsetScope cs(&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci);
  // Each input cell is freed right after it is accumulated, so the state has to keep its own copy
  // of the text it holds.
  auto run = [](const Aggre &a, const std::vector<const char *> &in) {
    ZPVar st{}, out{};
    a.init(&st);
    for (const char *t : in) {
      ZPVar v{};
      if (t) v = make_text(t);
      a.accum(&st, &v);
      var_free(&v);
    }
    a.final(&st);
    a.result(&st, &out);
    std::string r = var_is_null(&out) ? "NULL" : "'" + text_of(out) + "'";
    a.init(&st);
    return r;
  };
  // Equal texts keep the one seen first, with its own trailing spaces: "a" then "a  " gives 'a',
  // and the reverse order gives 'a  '. Order decides, not length, so "b" beats the 17-byte text.
  // The longer texts also make the state switch between inline and buffered storage.
  struct Case {
    const Aggre *agg;
    std::vector<const char *> in;
    const char *want;
  } cases[] = {
      {&agg_min_str, {"b", nullptr, "a "}, "'a '"},
      {&agg_min_str, {"a", "a  "}, "'a'"},
      {&agg_min_str, {"a  ", "a"}, "'a  '"},
      {&agg_max_str, {nullptr, nullptr}, "NULL"},
      {&agg_max_str, {}, "NULL"},
      {&agg_max_str, {"abc", "b", "", "abcdefghijklmnopq"}, "'b'"},
      {&agg_min_str, {"abcdefghijklmnopq", "abcdefghij", ""}, "''"},
      {&agg_max_str, {"short", "a longer text than eight bytes", "zz", "z"}, "'zz'"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(*c.agg, c.in), c.want) << c.agg->name << " case " << c.want;

  auto partial = [](const char *t) {
    ZPVar st{}, out{};
    agg_max_str.init(&st);
    if (t) {
      ZPVar v = make_text(t);
      agg_max_str.accum(&st, &v);
      var_free(&v);
    }
    agg_max_str.to_value(&st, &out);
    std::string r(var_data(&out), out.len);
    agg_max_str.init(&st);
    var_free(&out);
    return r;
  };
  // NULL and the empty text both have length 0, and the flag byte alone tells them apart.
  EXPECT_EQ(partial(nullptr), std::string(16, '\0'));
  EXPECT_EQ(partial(""), std::string("\0\0\0\0\x08", 5) + std::string(11, '\0'));
  EXPECT_EQ(partial("abc"), std::string("\3\0\0\0", 4) + std::string(12, '\0') + "abc");

  // Merging: a NULL partial changes nothing, an empty text is a value, and
  // the larger text wins under MAX, the smaller under MIN.
  struct MergeCase {
    const Aggre *agg;
    const char *state;
    const char *other;
    const char *want;
  } merges[] = {
      {&agg_max_str, "m", nullptr, "'m'"},       {&agg_max_str, nullptr, "m", "'m'"},
      {&agg_min_str, "m", "", "''"},             {&agg_max_str, "m", "", "'m'"},
      {&agg_max_str, "m", "a much longer text", "'m'"},
      {&agg_min_str, "m", "a much longer text", "'a much longer text'"},
      {&agg_min_str, nullptr, nullptr, "NULL"},
  };
  for (const MergeCase &m : merges) {
    std::string bytes = partial(m.other);
    ZPVar st{}, out{};
    m.agg->init(&st);
    if (m.state) {
      ZPVar v = make_text(m.state);
      m.agg->accum(&st, &v);
      var_free(&v);
    }
    // Merge gets a bare pointer and no size, so it must take the length from the header.
    m.agg->merge(&st, bytes.data());
    m.agg->result(&st, &out);
    EXPECT_EQ(var_is_null(&out) ? std::string("NULL") : "'" + text_of(out) + "'", m.want)
        << m.agg->name << " " << (m.state ? m.state : "NULL") << " + " << (m.other ? m.other : "NULL");
    m.agg->init(&st);
  }
}

}  // namespace
