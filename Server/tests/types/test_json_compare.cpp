// The order of JSON values, array sort and search, and the coercions of a
// value to SQL integers, doubles and decimals.
#include <string>

#include "charset/charset.h"
#include "test_json_util.h"

using namespace json_test;

namespace json_compare_test {

// Both wrappers are made as aliases, so the trees stay with the caller and are not freed here. The
// const_cast is there because the wrapper takes a non-const pointer. The result is cut down to its
// sign, so tests do not depend on its size.
int cmp(const JsonDom *a, const JsonDom *b, const CharSet *cs = nullptr) {
  int c = JsonWrapper(const_cast<JsonDom *>(a), true).compare(JsonWrapper(const_cast<JsonDom *>(b), true), cs);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The parsed trees are temporaries that live until the end of the return expression, long enough
// for the comparison.
int cmp_text(const char *a, const char *b) { return cmp(parse(a).get(), parse(b).get()); }

// Builds the node directly because parsing a fractional number gives a double: the coercion tests
// below round 2.5 to 2 when parsed but to 3 as a decimal.
ZPStdUniquePtr<JsonDom> decimal(const char *text) {
  Decimal d;
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), DEC_OK);
  return ZPStdUniquePtr<JsonDom>(new JsonDecimal(&d, dec_min_len(&d)));
}

// The text is taken by the returned length, so no terminator is needed in buf.
std::string dec_text(const Decimal &d) {
  char buf[DEC_STR_SIZE];
  int n = numeric2str(&d, DEC_MAX_LEN, buf);
  return std::string(buf, n);
}

// The number and level of the last notice or error a call records (0 when
// none), and whether it raised.
struct Outcome {
  int number = 0, level = 0;
  bool raised = false;
};
template <class F>
Outcome outcome(F f) {
  // Number and level are cleared first, so what is read afterwards comes from f and not from an
  // earlier call.
  curr_thd()->err_no = 0;
  curr_thd()->err_level = 0;
  Outcome o;
  try {
    f();
  } catch (const ZPEx &) {
    o.raised = true;
  }
  // Read after the catch block, so a raised error and a mere notice are reported through the same
  // two fields.
  o.number = curr_thd()->err_no;
  o.level = curr_thd()->err_level;
  return o;
}


TEST(JsonCompare, OrderOfKindsAndValues) {
  // Only neighbours are compared, each pair in both directions; the order of values further apart
  // is not tested here.
  const char *ascending[] = {"null", "0", "\"\"", "{}", "[]", "false", "true"};
  for (size_t i = 0; i + 1 < std::size(ascending); i++) {
    EXPECT_EQ(cmp_text(ascending[i], ascending[i + 1]), -1) << ascending[i];
    EXPECT_EQ(cmp_text(ascending[i + 1], ascending[i]), 1) << ascending[i];
  }
  // Numbers compare by value across kinds: -1 stays below the largest unsigned value even though
  // both have the same 64 bits. Objects go by member count first, then keys, then values, so
  // {"a":1} precedes {"b":0}. Arrays go element by element, and a prefix comes first.
  struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1", "1.0", 0},
      {"-1", "18446744073709551615", -1},
      {"9223372036854775807", "9223372036854775808", -1},
      {"-5", "4294967296", -1},
      {"18446744073709551615", "1.8e19", 1},
      {"\"ab\"", "\"abc\"", -1},
      {"\"abc\"", "\"b\"", -1},
      {"{\"b\":1}", "{\"a\":1,\"b\":1}", -1},
      {"{\"a\":2}", "{\"a\":1}", 1},
      {"{\"a\":1}", "{\"b\":0}", -1},
      {"[1,2]", "[1,3]", -1},
      {"[1,2]", "[1,2,0]", -1},
      {"[]", "[]", 0},
      {"{\"a\":[1,{\"b\":null}]}", "{\"a\":[1,{\"b\":null}]}", 0},
  };
  for (auto &c : cases) EXPECT_EQ(cmp_text(c.a, c.b), c.want) << c.a << " vs " << c.b;

  // Decimals against every other number kind, in both operand orders.
  auto d15 = decimal("1.5");
  auto one = parse("1"), two = parse("2"), big = parse("18446744073709551615"), dbl = parse("1.25");
  EXPECT_EQ(cmp(d15.get(), one.get()), 1);
  EXPECT_EQ(cmp(one.get(), d15.get()), -1);
  EXPECT_EQ(cmp(d15.get(), two.get()), -1);
  EXPECT_EQ(cmp(two.get(), d15.get()), 1);
  EXPECT_EQ(cmp(d15.get(), dbl.get()), 1);
  EXPECT_EQ(cmp(d15.get(), big.get()), -1);
  // The two differ by one at 2^64, where a double cannot tell them apart, so comparing through
  // doubles would wrongly give 0.
  EXPECT_EQ(cmp(decimal("18446744073709551616").get(), big.get()), 1);
  EXPECT_EQ(cmp(decimal("18446744073709551615").get(), big.get()), 0);
  // Scale carries no weight, only the value.
  EXPECT_EQ(cmp(decimal("1.50").get(), d15.get()), 0);
  EXPECT_EQ(cmp(decimal("-0.5").get(), parse("0").get()), -1);
  EXPECT_EQ(cmp(decimal("0").get(), parse("-3").get()), 1);

  // No value sorts after everything, itself included.
  JsonWrapper none(nullptr, true), n(one.get(), true);
  EXPECT_GT(none.compare(n, nullptr), 0);
  EXPECT_LT(n.compare(none, nullptr), 0);
  // With nothing on both sides the result is still positive, so swapping the operands does not
  // flip the sign. Code that needs a consistent order must keep such wrappers out.
  EXPECT_GT(none.compare(none, nullptr), 0);
  // A wrapper still in text form is not parsed for a comparison; it raises 1308.
  EXPECT_EQ(error_of([&] { JsonWrapper(ZPStdString("1")).compare(n, nullptr); }).substr(0, 5), "1308:");
}

TEST(JsonCompare, CollationDecidesStrings) {
  auto a = parse("\"abc\""), b = parse("\"ABC  \"");
  // Without a character set the bytes decide, and 'a' (0x61) is above 'A' (0x41).
  EXPECT_EQ(cmp(a.get(), b.get()), 1);
  EXPECT_EQ(cmp(a.get(), b.get(), &zp_charset_bin), 1);
  // This collation ignores both the case and the trailing spaces, so the strings are equal.
  EXPECT_EQ(cmp(a.get(), b.get(), &zp_charset_utf8_general_ci), 0);
}

TEST(JsonCompare, SortAndBinarySearch) {
  auto a = parse("[3,\"x\",null,true,1.5,{}]");
  static_cast<JsonArray *>(a.get())->sort();
  EXPECT_EQ(print(a.get()), "[null, 1.5, 3, \"x\", {}, true]");
  // Sorting moves the children around, and each must still point to the array as its parent.
  EXPECT_TRUE(parents_ok(a.get()));

  auto s = parse("[1,2,3]");
  // The search depends on ascending order, which the literal already has, so sort is not called.
  auto *sa = static_cast<JsonArray *>(s.get());
  EXPECT_TRUE(sa->binary_search(parse("2").get()));
  // A match means comparing equal, not being of the same kind: the double 2.0 finds the integer 2.
  EXPECT_TRUE(sa->binary_search(parse("2.0").get()));
  // The three misses fall between two elements, past the last and before the first.
  EXPECT_FALSE(sa->binary_search(parse("2.5").get()));
  EXPECT_FALSE(sa->binary_search(parse("4").get()));
  EXPECT_FALSE(sa->binary_search(parse("0").get()));
}

TEST(JsonCoerce, Int) {
  // Parsed fractions round half to even, so 2.5 gives 2 and 3.5 gives 4. Values out of range stop
  // at the nearest int64_t limit with a notice, or raise when strict is set. Text is read up to
  // the first character that is not part of the number, so "12abc" gives 12 with no notice.
  struct {
    const char *text;
    bool strict;
    int64_t want;
    int err;
    bool raised;
  } cases[] = {
      {"2.5", false, 2, 0, false},
      {"3.5", false, 4, 0, false},
      {"-2.5", false, -2, 0, false},
      {"1e19", false, INT64_MAX, ERR_DATA_LEN, false},
      {"-1e19", false, INT64_MIN, ERR_DATA_LEN, false},
      {"18446744073709551615", false, INT64_MAX, ERR_DATA_LEN, false},
      {"9223372036854775807", false, INT64_MAX, 0, false},
      {"\"12abc\"", false, 12, 0, false},
      {"\"abc\"", false, 0, ERR_DATA_FORMAT, false},
      {"\"99999999999999999999\"", false, INT64_MAX, ERR_DATA_LEN, false},
      {"\"-99999999999999999999\"", false, INT64_MIN, ERR_DATA_LEN, false},
      {"\"18446744073709551615\"", false, INT64_MAX, ERR_DATA_LEN, false},
      {"true", false, 1, 0, false},
      {"[1]", false, 0, ERR_DATA_FORMAT, false},
      {"1e19", true, 0, ERR_DATA_LEN, true},
      {"18446744073709551615", true, 0, ERR_DATA_LEN, true},
  };
  for (auto &c : cases) {
    auto t = parse(c.text);
    JsonWrapper w(t.get(), true);
    int64_t got = 0;
    Outcome o = outcome([&] { got = w.coerce_int(c.strict); });
    EXPECT_EQ(o.raised, c.raised) << c.text;
    EXPECT_EQ(o.number, c.err) << c.text;
    if (c.err) {
      EXPECT_EQ(o.level, c.raised ? ZP_ERROR : ZP_NOTICE) << c.text;
    }
    // When the call raises, got is not assigned, so there is nothing to compare.
    if (!c.raised) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(JsonCoerce, RealAndDecimal) {
  // Unlike the integer case, trailing characters are reported here: "1.5x" still yields 1.5 but
  // records ERR_DATA_FORMAT.
  struct {
    const char *text;
    double want;
    int err;
  } reals[] = {
      {"\"1.5x\"", 1.5, ERR_DATA_FORMAT}, {"\"1.5\"", 1.5, 0},  {"18446744073709551615", 18446744073709551615.0, 0},
      {"-3", -3.0, 0},                    {"false", 0.0, 0},    {"null", 0.0, ERR_DATA_FORMAT},
  };
  for (auto &c : reals) {
    auto t = parse(c.text);
    double got = 0;
    Outcome o = outcome([&] { got = JsonWrapper(t.get(), true).coerce_real(); });
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(o.number, c.err) << c.text;
  }

  // A precision of 0 stands for no word. With 5 and 2, three digits remain before the point, so
  // larger values stop at 999.99 with their sign kept, while 12.345 rounds to 12.35.
  struct {
    const char *text;
    int p, s;
    const char *want;
    int err;
  } decs[] = {
      {"1e30", 5, 2, "999.99", ERR_DATA_LEN},
      {"-1e30", 5, 2, "-999.99", ERR_DATA_LEN},
      {"\"-123456\"", 5, 2, "-999.99", ERR_DATA_LEN},
      {"[1]", 5, 2, "0", ERR_DATA_FORMAT},
      {"\"abc\"", 5, 2, "0", ERR_DATA_FORMAT},
      {"12.345", 5, 2, "12.35", 0},
      {"18446744073709551615", 0, 0, "18446744073709551615", 0},
      {"1e40", 0, 0, "99999999999999999999999999999999999999", ERR_DATA_LEN},
      {"true", 3, 0, "1", 0},
  };
  for (auto &c : decs) {
    auto t = parse(c.text);
    Decimal out;
    int32_t word = c.p ? dec_word(c.p, c.s) : -1;
    Outcome o = outcome([&] { JsonWrapper(t.get(), true).coerce_decimal(&out, word); });
    EXPECT_FALSE(o.raised) << c.text;
    EXPECT_EQ(dec_text(out), c.want) << c.text;
    EXPECT_EQ(o.number, c.err) << c.text;
  }
  // Integers needing more digits than the word leaves raise 1340.
  auto t = parse("123456");
  Decimal out;
  // The word leaves 5 - 2 = 3 integer digits and 123456 needs six. The string "-123456" above is
  // clamped instead, so the result depends on the kind of the node.
  EXPECT_EQ(outcome([&] { JsonWrapper(t.get(), true).coerce_decimal(&out, dec_word(5, 2)); }).number,
            ERR_NUMERIC_PERCISION_TOO_SMALL);
}

TEST(JsonWrapperAccess, FormsAndOwnership) {
  JsonWrapper none(nullptr, false);
  EXPECT_EQ(none.type(), JSON_ERROR);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_TRUE(none.is_alias());

  // release gives up the parsed tree and the false flag makes the wrapper its owner, so exactly
  // one of them frees it.
  JsonWrapper owner(parse("{\"a\":[1,2],\"b\":\"s\"}").release(), false);
  JsonWrapper copy(owner);
  EXPECT_NE(copy.dom(), owner.dom());  // an owned tree is deep-copied
  // Copying an alias copies just the pointer, which is valid as long as owner keeps the tree.
  JsonWrapper borrow(const_cast<JsonDom *>(owner.dom()), true);
  JsonWrapper bcopy(borrow);
  EXPECT_EQ(bcopy.dom(), owner.dom());
  JsonWrapper moved(std::move(copy));
  // Reading copy after the move is intended: had it kept ownership, the tree would be freed twice.
  EXPECT_TRUE(copy.is_alias());  // the source frees nothing any more
  EXPECT_EQ(moved.length(), 2u);

  JsonWrapper a = moved.lookup(LexCString{"a", 1});
  EXPECT_EQ(a.length(), 2u);
  EXPECT_EQ(a[1].get_int(), 2);
  // A missing key gives an empty wrapper and raises nothing, so callers must check the type.
  EXPECT_EQ(moved.lookup(LexCString{"zz", 2}).type(), JSON_ERROR);
  JsonWrapper b = moved.lookup(LexCString{"b", 1});
  EXPECT_EQ(b[5].get_data_length(), 1u);  // a scalar is its own element
  // An object is its own element too; its data is not a string's.
  EXPECT_EQ(moved[3].length(), 2u);
  EXPECT_EQ(error_of([&] { moved[3].get_data(); }), "1308: 暂未支持的操作：get data from json non-string type");
  std::string keys;
  for (JsonWrapperObjectIterator it(moved, true), end(moved, false); it != end; it.next()) {
    // Members are loaded on demand, so this has to run before key and value are read at each
    // position.
    if (!it.loaded()) it.initialize_current_member();
    keys += std::string(it.key(), it.key_length()) + "=" + std::to_string(it.value().type()) + ";";
  }
  EXPECT_EQ(keys, "a=7;b=5;");

  // The text form: parsed on demand, raising on bad text.
  JsonWrapper text(ZPStdString("[1,{\"x\":true}]"));
  EXPECT_EQ(error_of([&] { text.type(); }), "1308: 暂未支持的操作：get json type from string value");
  // to_dom parses the text and leaves the wrapper holding the tree, which is why length works
  // afterwards while type raised before.
  EXPECT_EQ(text.to_dom()->json_type(), JSON_ARRAY);
  EXPECT_EQ(text.length(), 2u);
  EXPECT_FALSE(text.is_alias());
  JsonWrapper bad(ZPStdString("[1"));
  // The constructor accepted the broken text; the error appears when a tree is first needed.
  EXPECT_EQ(error_of([&] { bad.clone_dom(); }).substr(0, 5), "1302:");

  struct {
    const char *text;
    bool want;
  } bools[] = {{"true", true}, {"True", true}, {"TRUE", true}, {"true ", false}, {"1", false}};
  // The whole text must be "true" in any mix of case; a trailing space or a "1" makes it false.
  for (auto &c : bools) EXPECT_EQ(JsonWrapper(ZPStdString(c.text)).get_boolean(), c.want) << c.text;
}

// A DECIMAL node (made from a SQL value) coerces by its value.
TEST(JsonCoerce, DecimalNodes) {
  // Decimals round half away from zero: 2.5 becomes 3, and -7.125 at two places becomes -7.13. Out
  // of range they stop at the limits, like parsed numbers.
  struct {
    const char *value;
    int64_t as_int;
    int int_err;
    double as_real;
    const char *at_5_2;
    int dec_err;
  } cases[] = {
      {"2.5", 3, 0, 2.5, "2.5", 0},
      {"-7.125", -7, 0, -7.125, "-7.13", 0},
      {"1e30", INT64_MAX, ERR_DATA_LEN, 1e30, "999.99", ERR_DATA_LEN},
      {"-1e30", INT64_MIN, ERR_DATA_LEN, -1e30, "-999.99", ERR_DATA_LEN},
  };
  for (auto &c : cases) {
    auto d = decimal(c.value);
    JsonWrapper w(d.get(), true);
    int64_t i = 0;
    EXPECT_EQ(outcome([&] { i = w.coerce_int(false); }).number, c.int_err) << c.value;
    EXPECT_EQ(i, c.as_int) << c.value;
    EXPECT_DOUBLE_EQ(w.coerce_real(), c.as_real) << c.value;
    Decimal out;
    // The same node is coerced three times, so none of the calls may change it.
    EXPECT_EQ(outcome([&] { w.coerce_decimal(&out, dec_word(5, 2)); }).number, c.dec_err) << c.value;
    EXPECT_EQ(dec_text(out), c.at_5_2) << c.value;
  }
}

}  // namespace json_compare_test
