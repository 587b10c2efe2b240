// JSON text output: the compact and the pretty forms against Python's json
// module (data/json_print_cases.txt, written by scripts/gen/gen_json_cases.py),
// string escapes, numbers, raw top-level strings and the depth limit.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "test_json_util.h"

using namespace json_test;

namespace json_print_test {

std::string unescape_field(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}


TEST(JsonPrint, MatchesPythonJson) {
  std::ifstream in(ZP_TEST_DATA_DIR "/json_print_cases.txt");
  ASSERT_TRUE(in) << "json_print_cases.txt";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << line;
    std::string text = unescape_field(line.substr(0, t1));
    std::string compact = unescape_field(line.substr(t1 + 1, t2 - t1 - 1));
    std::string pretty = unescape_field(line.substr(t2 + 1));
    auto t = parse(text);
    EXPECT_EQ(print(t.get()), compact) << text;
    EXPECT_EQ(print(t.get(), true), pretty) << text;
    n++;
  }
  EXPECT_GE(n, 20);
}

TEST(JsonPrint, PrettyExampleByteForByte) {
  auto t = parse("{\"a\":1,\"b\":[1,2]}");
  EXPECT_EQ(print(t.get()), "{\"a\": 1, \"b\": [1, 2]}");
  EXPECT_EQ(print(t.get(), true), "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonPrint, StringsAndScalars) {
  ZPStdString buf;
  EXPECT_FALSE(double_quote("a\t\"\\\x01\x7f\xc3\xa9", 8, &buf));
  EXPECT_EQ(std::string(buf.data(), buf.size()), "\"a\\t\\\"\\\\\\u0001\x7f\xc3\xa9\"");

  // A top-level string unquoted is its raw bytes; inside an array it is quoted.
  auto s = parse("\"x\\\"y\"");
  JsonWrapper w(s.get(), true);
  ZPStdString raw;
  EXPECT_FALSE(w.to_string(&raw, false, json_depth_error_handler));
  EXPECT_EQ(std::string(raw.data(), raw.size()), "x\"y");
  auto a = parse("[\"x\\\"y\"]");
  ZPStdString in_array;
  EXPECT_FALSE(JsonWrapper(a.get(), true).to_string(&in_array, false, json_depth_error_handler));
  EXPECT_EQ(std::string(in_array.data(), in_array.size()), "[\"x\\\"y\"]");

  struct {
    ZPStdUniquePtr<JsonDom> node;
    const char *want;
  } cases[] = {
      {ZPStdUniquePtr<JsonDom>(new JsonInt(INT64_MIN)), "-9223372036854775808"},
      {ZPStdUniquePtr<JsonDom>(new JsonUint(UINT64_MAX)), "18446744073709551615"},
      {ZPStdUniquePtr<JsonDom>(new JsonDouble(1.0)), "1"},
      {ZPStdUniquePtr<JsonDom>(new JsonDouble(0.1)), "0.1"},
      {ZPStdUniquePtr<JsonDom>(new JsonDouble(1e15)), "1000000000000000"},
      {ZPStdUniquePtr<JsonDom>(new JsonDouble(1e16)), "1e+16"},
      {ZPStdUniquePtr<JsonDom>(new JsonDouble(0.00001)), "1e-05"},
      {ZPStdUniquePtr<JsonDom>(new JsonBoolean(false)), "false"},
  };
  for (auto &c : cases) EXPECT_EQ(print(c.node.get()), c.want);
}

// The text of a DOUBLE is the C library's "%.16g", whichever way it is made:
// values at the edges of the fast layout (exponents -5/-4 and 15/16, powers
// of ten just above and below, leading digits 4 to 9, 16 and 17 digits,
// subnormals, the extremes) and random bit patterns, short decimals and
// their neighbours, and decimals of up to 17 digits.
TEST(JsonPrint, DoublesAsPrintfWritesThem) {
  auto check = [](double v) {
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%.16g", v);
    *json_double_text(got, v) = 0;
    return std::string(got) == want ? std::string() : std::string(want) + " written as " + got;
  };
  const double table[] = {
      1.0,     -1.0,    0.1,     0.2,   0.3,    0.1 + 0.2, 1e15,    1e16,    9e15,     1e-4,     1e-5,
      0.00012, 1.2e-5,  123.456, 4.5,   4.9,    9.99,      -567.5,  5e-324,  -5e-324,  DBL_MIN,  DBL_MAX,
      -DBL_MAX, 1e22,   1e23,    1e-7,  1e-1,   1e100,     1e-100,  1e300,   2.0 / 3,  1.0 / 3,  9007199254740993.0,
      999999999999999.9, 9999999999999998.0, 0.30000000000000004, 123456789012345.6, 1234567890123456.7,
      4503599627370496.5, 1.7976931348623157e308, 2.2250738585072009e-308, 4.9406564584124654e-324,
      std::nextafter(1e16, 0.0), std::nextafter(1e15, 2e15), std::nextafter(0.001, 0.0), std::nextafter(1.0, 0.0),
      std::nextafter(10.0, 0.0), std::nextafter(1e-7, 1.0)};
  for (double v : table) EXPECT_EQ(check(v), "") << v;
  for (int p = -320; p <= 308; p++) {
    double v = std::pow(10.0, p);
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL), 4.6 * v, 7.0 * v})
      EXPECT_EQ(check(w), "") << p;
  }
  std::mt19937_64 rng(147);
  int bad = 0;
  for (int i = 0; i < 300000 && bad < 5; i++) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    // A short decimal as JSON texts hold them, read the way the reader does.
    char dec[32];
    std::snprintf(dec, sizeof dec, "%lld.%0*llde%d", static_cast<long long>(rng() % 100000),
                  static_cast<int>(rng() % 6 + 1), static_cast<long long>(rng() % 1000), static_cast<int>(rng() % 40) - 20);
    // Its neighbours, and decimals of 15 to 17 digits.
    double d = std::strtod(dec, nullptr);
    double wide = static_cast<double>(rng() % 100000000000000000ull) / std::pow(10.0, static_cast<int>(rng() % 20));
    for (double w : {v, d, std::nextafter(d, 0.0), std::nextafter(d, HUGE_VAL), wide}) {
      std::string c = check(w);
      if (!c.empty()) {
        ADD_FAILURE() << c;
        bad++;
      }
    }
  }
}

TEST(JsonPrint, DepthLimitFailsBothForms) {
  // 100 levels print; a 101st is added by hand (the parser refuses it).
  auto t = parse(std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(print(t.get()).size(), 200u);
  for (bool in_object : {false, true}) {
    // 100 arrays and one more, or 99 arrays and an object holding an array.
    int arrays = in_object ? 99 : 100;
    auto deep = parse(std::string(arrays, '[') + std::string(arrays, ']'));
    JsonDom *inner = deep.get();
    while (static_cast<JsonArray *>(inner)->size()) inner = (*static_cast<JsonArray *>(inner))[0];
    if (in_object) {
      ZPStdUniquePtr<JsonObject> o(new JsonObject());
      o->add_alias(ZPStdString("a"), ZPStdUniquePtr<JsonDom>(new JsonArray()));
      static_cast<JsonArray *>(inner)->append_alias(std::move(o));
    } else {
      static_cast<JsonArray *>(inner)->append_alias(ZPStdUniquePtr<JsonDom>(new JsonArray()));
    }
    for (bool pretty : {false, true}) {
      JsonWrapper w(deep.get(), true);
      ZPStdString buf;
      curr_thd()->err_no = 0;
      bool failed = pretty ? w.to_pretty_string(&buf, json_depth_error_handler)
                           : w.to_string(&buf, true, json_depth_error_handler);
      EXPECT_TRUE(failed);
      // The error stays recorded for the caller to raise, and the text
      // printed before the failure stays in the buffer.
      EXPECT_EQ(curr_thd()->err_no, ERR_TOO_DEEP_JSON);
      if (!pretty && !in_object) {
        EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(100, '['));
      }
    }
  }
  // A wrapper without a value, and one in the text form, print nothing.
  ZPStdString buf;
  EXPECT_TRUE(JsonWrapper(nullptr, true).to_string(&buf, true, json_depth_error_handler));
  EXPECT_EQ(curr_thd()->err_no, ERR_UNEXPECTED_TYPE);
  EXPECT_TRUE(JsonWrapper(ZPStdString("[1]")).to_string(&buf, true, json_depth_error_handler));
  EXPECT_EQ(curr_thd()->err_no, ERR_UNSUPPORTED_OP);
}

// The compact text of a parsed document is printed into a buffer sized once
// from the text read: one block for the whole text whether the input had
// blanks or not, also behind text already in the buffer; a tree changed
// since its parse gets no size from its old text.
TEST(JsonPrint, ParsedDocumentTextTakesOneBlock) {
  // The same document with and without blanks, and its compact text (the
  // separators ", " and ": "); the members are in key order.
  auto doc = [](const char *comma, const char *colon) {
    std::string s = "[";
    for (int i = 0; i < 2000; i++) {
      if (i) s += comma;
      s += "{\"x\"" + std::string(colon) + "{}" + comma + "\"id\"" + colon + std::to_string(i) + comma + "\"tags\"" +
           colon + "[\"a\"" + comma + "true" + comma + "null]}";
    }
    return s + "]";
  };
  const std::string compact = doc(", ", ": ");
  struct Case {
    const char *name;
    std::string text;
    std::string prefix;
    bool change;  // all but the first element removed before the print
  } cases[] = {
      {"no blanks", doc(",", ":"), "", false},
      {"blanks", doc(",\n    ", " :  "), "", false},
      {"behind text", doc(",", ":"), "head ", false},
      {"changed", doc(",", ":"), "", true},
  };
  for (const Case &c : cases) {
    CountingCtx ctx;
    CurrMemScope scope(&ctx.head);
    auto t = parse(c.text);
    auto *a = static_cast<JsonArray *>(t.get());
    if (c.change)
      while (a->size() > 1) a->remove(a->size() - 1);
    ZPStdString buf(c.prefix.data(), c.prefix.size());
    long before = ctx.allocs;
    JsonWrapper w(t.get(), true);
    ASSERT_FALSE(w.to_string(&buf, true, json_depth_error_handler)) << c.name;
    std::string out(buf.data(), buf.size());
    if (c.change) {
      EXPECT_EQ(out, compact.substr(0, compact.find(", {")) + "]") << c.name;
      EXPECT_LT(buf.capacity(), 4 * out.size()) << c.name;
    } else {
      EXPECT_EQ(out, c.prefix + compact) << c.name;
      EXPECT_EQ(ctx.allocs - before, 1) << c.name;
    }
  }
}

}  // namespace json_print_test
