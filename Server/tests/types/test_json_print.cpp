// JSON text output: the compact and the pretty forms against Python's json
// module (data/json_print_cases.txt, written by scripts/gen/gen_json_cases.py),
// string escapes, numbers, raw top-level strings and the depth limit.
#include <fstream>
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

}  // namespace json_print_test
