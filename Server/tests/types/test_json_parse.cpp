// JSON text reading: error codes and offsets (checked against the reader
// library's own Reader over the same bytes), number kinds, repeated names,
// the depth limit, the validity check and the freeing of a failed parse.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_json_util.h"
#include "types/json/json_rj.h"

using namespace json_test;

namespace json_parse_test {

// "code@offset" as the library's plain Reader (flags 0, no handler logic)
// reports it for the bytes, or "ok".
std::string reader_says(const std::string &text) {
  rapidjson::Reader reader;
  rapidjson::BaseReaderHandler<> h;
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::ParseResult r = reader.Parse<0>(ms, h);
  if (!r.IsError()) return "ok";
  return std::to_string(r.Code()) + "@" + std::to_string(r.Offset());
}

// The same as the model reports it through a returning error handler, and
// how often the handler was called.
std::string model_says(const std::string &text, int *calls) {
  *calls = 0;
  std::string got = "ok";
  auto tree = JsonDom::parse(
      text.data(), text.size(),
      [&](const char *msg, size_t off) {
        ++*calls;
        // The message names the code; map it back through the library's table.
        for (int c = 0; c < 18; c++)
          if (std::string(rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(c))) == msg)
            got = std::to_string(c) + "@" + std::to_string(off);
      },
      [] {});
  if (got == "ok" && !tree) return "empty";
  return got;
}

std::string nested_arrays(int n, const char *inner = "1") {
  return std::string(n, '[') + inner + std::string(n, ']');
}


TEST(JsonParse, ErrorCodesAndOffsets) {
  struct {
    std::string text, want;
  } cases[] = {
      {"", "1@0"},
      {"   ", "1@3"},
      {"[1] x", "2@4"},
      {"[1,]", "3@3"},
      {"\xEF\xBB\xBF[1]", "3@0"},
      {"[1e400]", "13@1"},
      {"{\"a\":}", "3@5"},
      {"{\"a\" 1}", "5@5"},
      {"{1:2}", "4@1"},
      {"[1 2]", "7@3"},
      {"{\"a\":1 \"b\":2}", "6@7"},
      {"\"\\x\"", "10@1"},
      {"\"abc", "11@4"},
      {"\"\\u12G4\"", "8@1"},
      {"\"\\ud800x\"", "9@1"},
      {"1.", "14@2"},
      {"1e", "15@2"},
      {"[1, /* c */ 2]", "3@4"},
      {"NaN", "3@0"},
      {std::string("[1]\0xyz", 7), "ok"},
      {std::string("[\"a\0b\"]", 7), "11@3"},
  };
  for (auto &c : cases) {
    int calls = 0;
    std::string model = model_says(c.text, &calls);
    EXPECT_EQ(model, c.want) << c.text;
    EXPECT_EQ(reader_says(c.text), c.want) << c.text;
    EXPECT_EQ(calls, c.want == "ok" ? 0 : 1) << c.text;
  }
}

TEST(JsonParse, StandardHandlerRaisesInvalidJson) {
  EXPECT_EQ(error_of([] { parse("{\"a\":}"); }), "1302: 无效的JSON文本:\"Invalid value.\" ,位于位置5处");
  EXPECT_EQ(error_of([] { parse(""); }), "1302: 无效的JSON文本:\"The document is empty.\" ,位于位置0处");
  // Bytes after a zero byte are not read.
  auto t = parse(std::string("[1]\0xyz", 7));
  EXPECT_EQ(print(t.get()), "[1]");
}

TEST(JsonParse, NumberKinds) {
  struct {
    const char *text;
    int kind;
    const char *printed;
  } cases[] = {
      {"4294967295", JSON_INT, "4294967295"},
      {"4294967296", JSON_UINT, "4294967296"},
      {"9223372036854775807", JSON_UINT, "9223372036854775807"},
      {"18446744073709551615", JSON_UINT, "18446744073709551615"},
      {"18446744073709551616", JSON_DOUBLE, "1.844674407370955e+19"},
      {"-2147483648", JSON_INT, "-2147483648"},
      {"-9223372036854775808", JSON_INT, "-9223372036854775808"},
      {"-9223372036854775809", JSON_DOUBLE, "-9.223372036854776e+18"},
      {"-0", JSON_INT, "0"},
      {"1.0", JSON_DOUBLE, "1"},
      {"1e2", JSON_DOUBLE, "100"},
  };
  for (auto &c : cases) {
    auto t = parse(c.text);
    EXPECT_EQ(t->json_type(), c.kind) << c.text;
    EXPECT_EQ(print(t.get()), c.printed) << c.text;
  }
}

TEST(JsonParse, StringsAndNames) {
  auto t = parse("{\"a\":1,\"a\":2}");
  ASSERT_EQ(t->json_type(), JSON_OBJECT);
  auto *o = static_cast<JsonObject *>(t.get());
  EXPECT_EQ(o->cardinality(), 1u);
  EXPECT_EQ(static_cast<JsonInt *>(o->get(ZPStdString("a")))->value(), 2);

  auto s = parse("\"\\u0000\"");
  ASSERT_EQ(s->json_type(), JSON_STRING);
  EXPECT_EQ(static_cast<JsonString *>(s.get())->value(), ZPStdString("\0", 1));

  auto k = parse("{\"x\\u0000y\":true}");
  EXPECT_NE(static_cast<JsonObject *>(k.get())->get(ZPStdString("x\0y", 3)), nullptr);

  // Bytes that are not UTF-8 reach the string as they are.
  auto b = parse("\"\xC3\x28\xFF\"");
  EXPECT_EQ(static_cast<JsonString *>(b.get())->value(), ZPStdString("\xC3\x28\xFF"));

  // Many members out of order, with repeats: ordered, last wins.
  std::string big = "{";
  for (int i = 0; i < 300; i++) big += "\"k" + std::to_string((i * 7919) % 250) + "\":" + std::to_string(i) + ",";
  big += "\"k0\":-1}";
  auto g = parse(big);
  auto *go = static_cast<JsonObject *>(g.get());
  EXPECT_EQ(go->cardinality(), 250u);
  EXPECT_EQ(static_cast<JsonInt *>(go->get(ZPStdString("k0")))->value(), -1);
  // i = 10 and i = 260 both give k190: the later one wins.
  EXPECT_EQ(static_cast<JsonInt *>(go->get(ZPStdString("k190")))->value(), 260);
  const JsonMember *prev = nullptr;
  for (const auto &m : *go) {
    if (prev) {
      EXPECT_TRUE(json_key_less(prev->key.data(), prev->key.size(), m.key.data(), m.key.size()));
    }
    prev = &m;
  }
  EXPECT_TRUE(parents_ok(g.get()));
}

TEST(JsonParse, DepthLimit) {
  EXPECT_EQ(parse(nested_arrays(100))->depth(), 101u);
  const char *too_deep = "1303: JSON文档超过最大深度100";
  EXPECT_EQ(error_of([] { parse(nested_arrays(101)); }), too_deep);
  // The innermost container in an object member counts the same.
  std::string in_obj = std::string(100, '[') + "{\"a\":[]}" + std::string(100, ']');
  EXPECT_EQ(error_of([&] { parse(in_obj); }), too_deep);
  std::string ok_obj = std::string(99, '[') + "{\"a\":1}" + std::string(99, ']');
  EXPECT_EQ(error_of([&] { parse(ok_obj); }), "");

  // The validity check has the same limit and builds nothing.
  auto check = [](const std::string &t) {
    return error_of([&] {
      is_valid_json(t.data(), static_cast<uint32_t>(t.size()), json_parse_error_handler, json_depth_error_handler);
    });
  };
  EXPECT_EQ(check(nested_arrays(100)), "");
  EXPECT_EQ(check(nested_arrays(101)), too_deep);
  EXPECT_EQ(check(in_obj), too_deep);
  EXPECT_EQ(check("[1,]"), "1302: 无效的JSON文本:\"Invalid value.\" ,位于位置3处");

  // A depth handler that returns ends the read with code 16 just after the
  // 101st bracket, and is called once.
  int depth_calls = 0, error_calls = 0;
  size_t off = 0;
  std::string msg;
  std::string t = nested_arrays(101);
  auto tree = JsonDom::parse(
      t.data(), t.size(),
      [&](const char *m, size_t o) {
        error_calls++;
        msg = m;
        off = o;
      },
      [&] { depth_calls++; });
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(depth_calls, 1);
  EXPECT_EQ(error_calls, 1);
  EXPECT_EQ(msg, "Terminate parsing due to Handler error.");
  EXPECT_EQ(off, 101u);
}

TEST(JsonParse, FailedParseFreesEveryBlock) {
  CountingCtx ctx;
  const std::string texts[] = {
      "[1,{\"a\":[\"long string beyond the small buffer\",2]},{\"b\":",
      nested_arrays(101),
      "{\"k\":{\"x\":[1,2,3],\"y\":\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\"} x",
  };
  for (const auto &t : texts) {
    {
      CurrMemScope scope(&ctx.head);
      auto tree = JsonDom::parse(t.data(), t.size(), [](const char *, size_t) {}, [] {});
      EXPECT_EQ(tree, nullptr);
      // And with the raising handlers, as the exception passes.
      EXPECT_NE(error_of([&] { JsonDom::parse(ZPStdString(t.data(), t.size())); }), "");
    }
    EXPECT_GT(ctx.allocs, 0);
    EXPECT_EQ(ctx.allocs, ctx.frees) << t;
  }
}

// Names the reader orders by a word of their length and first bytes: ties in
// that word (names alike in their first seven bytes, names of 255 bytes and
// more), bytes of 0x80 and above, zero bytes, and repeats of long names. The
// members must come out shorter first, then by unsigned bytes, the last of
// repeated names holding its value.
TEST(JsonParse, MemberNamesInKeyOrder) {
  std::vector<std::string> names = {"abcdefg", "abcdefh", "abcdefgh", "abcdefgi", "abcdefgh1", "abcdefgh0",
                                    "\xff", "\x7f", "a", "", std::string("a\0b", 3), std::string("a\0a", 3),
                                    "\xc3\xa9t\xc3\xa9", std::string(255, 'x'), std::string(256, 'a'),
                                    std::string(255, 'w'), std::string(300, 'b'), "zzzzzzzzzzzzzzzzz"};
  // Reading order scrambled, with two repeats (long and short) whose last
  // value wins.
  std::vector<size_t> order = {13, 4, 0, 17, 9, 2, 15, 6, 11, 1, 14, 7, 3, 16, 10, 5, 8, 12};
  auto quoted = [](const std::string &n) {
    std::string q = "\"";
    for (char c : n) q += c ? std::string(1, c) : std::string("\\u0000");
    return q + "\"";
  };
  std::string text = "{";
  int v = 0;
  for (size_t i : order) text += quoted(names[i]) + ":" + std::to_string(v++) + ",";
  text += quoted(names[13]) + ":-1," + quoted(names[9]) + ":-2}";
  auto t = parse(text);
  auto *o = static_cast<JsonObject *>(t.get());
  ASSERT_EQ(o->cardinality(), names.size());
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  });
  size_t k = 0;
  for (const auto &m : *o) EXPECT_EQ(std::string(m.key.data(), m.key.size()), want[k++]) << k;
  EXPECT_EQ(static_cast<JsonInt *>(o->get(ZPStdString(names[13].data(), names[13].size())))->value(), -1);
  EXPECT_EQ(static_cast<JsonInt *>(o->get(ZPStdString("")))->value(), -2);
  EXPECT_EQ(static_cast<JsonInt *>(o->get(ZPStdString("abcdefgh1")))->value(), 1);
  EXPECT_TRUE(parents_ok(t.get()));
}

// Objects in a row that share their number of names: the same names in
// the same order, the same count with other names or another order, long
// names that agree in their first seven bytes, repeats, other counts in
// between and nested objects. Each is in key order as if read alone
// (expected texts from Python's json module, keys by UTF-8 length, then bytes).
TEST(JsonParse, ObjectsInARowEachInKeyOrder) {
  const char *cases[][2] = {
      {"[{\"b\":1,\"a\":2},{\"b\":3,\"a\":4}]", "[{\"a\": 2, \"b\": 1}, {\"a\": 4, \"b\": 3}]"},
      {"[{\"b\":1,\"a\":2},{\"a\":3,\"b\":4}]", "[{\"a\": 2, \"b\": 1}, {\"a\": 3, \"b\": 4}]"},
      {"[{\"a\":1,\"b\":2},{\"b\":3,\"a\":4}]", "[{\"a\": 1, \"b\": 2}, {\"a\": 4, \"b\": 3}]"},
      {"[{\"abcdefgY\":1,\"abcdefgX\":2},{\"abcdefgX\":3,\"abcdefgY\":4}]",
       "[{\"abcdefgX\": 2, \"abcdefgY\": 1}, {\"abcdefgX\": 3, \"abcdefgY\": 4}]"},
      {"[{\"b\":1,\"a\":2,\"b\":3},{\"b\":4,\"a\":5,\"b\":6},{\"b\":7,\"a\":8,\"c\":9}]",
       "[{\"a\": 2, \"b\": 3}, {\"a\": 5, \"b\": 6}, {\"a\": 8, \"b\": 7, \"c\": 9}]"},
      {"[{\"b\":1,\"a\":2},{\"d\":1,\"c\":2,\"b\":3,\"a\":4,\"f\":5,\"e\":6},{\"b\":3,\"a\":4},"
       "{\"d\":1,\"c\":2,\"b\":3,\"a\":4,\"f\":5,\"e\":6}]",
       "[{\"a\": 2, \"b\": 1}, {\"a\": 4, \"b\": 3, \"c\": 2, \"d\": 1, \"e\": 6, \"f\": 5}, {\"a\": 4, \"b\": 3}, "
       "{\"a\": 4, \"b\": 3, \"c\": 2, \"d\": 1, \"e\": 6, \"f\": 5}]"},
      {"[{\"z\":{\"b\":1,\"a\":2},\"y\":1},{\"z\":{\"b\":3,\"a\":4},\"y\":2}]",
       "[{\"y\": 1, \"z\": {\"a\": 2, \"b\": 1}}, {\"y\": 2, \"z\": {\"a\": 4, \"b\": 3}}]"},
      {"[{\"a\\u0000\":1,\"a\":2},{\"a\\u0000\":3,\"a\":4},{\"a\\u0001\":5,\"a\":6}]",
       "[{\"a\": 2, \"a\\u0000\": 1}, {\"a\": 4, \"a\\u0000\": 3}, {\"a\": 6, \"a\\u0001\": 5}]"},
  };
  for (auto &c : cases) {
    auto t = parse(c[0]);
    ASSERT_TRUE(t) << c[0];
    EXPECT_EQ(print(t.get()), c[1]) << c[0];
    EXPECT_TRUE(parents_ok(t.get())) << c[0];
  }
}

// Memory that runs out at any point of a parse (a chunk of the document's
// blocks, the reader's stack, a long text while its node is built) raises
// the memory error and gives back every block taken. The document spans
// several chunks, nests containers and repeats and reorders names.
TEST(JsonParse, MemoryRunningOutFreesEveryBlock) {
  struct FailingCtx {
    MemCtx head{};
    long allocs = 0, frees = 0, calls = 0, fail_at = 0;
  };
  FailingCtx ctx;
  ctx.head.alloc = [](MemCtx *c, uint32_t n) -> void * {
    auto *f = reinterpret_cast<FailingCtx *>(c);
    if (++f->calls == f->fail_at) return nullptr;
    f->allocs++;
    return std::malloc(n);
  };
  ctx.head.alloc_nl = ctx.head.alloc;
  ctx.head.realloc = [](MemCtx *c, void *p, uint32_t n) -> void * {
    if (!p) reinterpret_cast<FailingCtx *>(c)->allocs++;
    return std::realloc(p, n);
  };
  ctx.head.free = [](MemCtx *c, void *p) {
    reinterpret_cast<FailingCtx *>(c)->frees++;
    std::free(p);
  };
  // Arrays of long texts put the ends of chunks at a text's block as well as
  // at a node's, by the length of the texts.
  std::vector<std::string> texts;
  std::string mixed = "[";
  for (int i = 0; i < 3000; i++) {
    if (i) mixed += ",";
    mixed += "{\"zz\":" + std::to_string(i) + ",\"a name long enough for a block " + std::to_string(i % 7) +
             "\":\"a value long enough for a block of its own " + std::to_string(i) + "\",\"b\":[true,null],\"zz\":" +
             std::to_string(-i) + "}";
  }
  texts.push_back(mixed + "]");
  for (int w = 16; w < 40; w++) {
    std::string t = "[";
    for (int i = 0; i < 2000; i++) t += (i ? ",\"" : "\"") + std::string(static_cast<size_t>(w), 'a' + i % 26) + "\"";
    texts.push_back(t + "]");
  }
  for (const auto &text : texts) {
    long needed;
    {
      CurrMemScope scope(&ctx.head);
      ctx.allocs = ctx.frees = ctx.calls = ctx.fail_at = 0;
      auto t = parse(text);
      ASSERT_EQ(t->json_type(), JSON_ARRAY);
      needed = ctx.calls;
    }
    ASSERT_EQ(ctx.allocs, ctx.frees);
    ASSERT_GT(needed, 3);  // several chunks
    for (long k = 1; k <= needed; k++) {
      ctx.allocs = ctx.frees = ctx.calls = 0;
      ctx.fail_at = k;
      {
        CurrMemScope scope(&ctx.head);
        EXPECT_EQ(error_of([&] { parse(text); }).substr(0, 3), "64:") << "failing allocation " << k;
      }
      ASSERT_EQ(ctx.allocs, ctx.frees) << "failing allocation " << k << " of " << text.substr(0, 40);
    }
  }
  // The last of repeated names wins in every object of the mixed document.
  auto t = parse(texts[0]);
  auto *a = static_cast<JsonArray *>(t.get());
  ASSERT_EQ(a->size(), 3000u);
  EXPECT_EQ(static_cast<JsonInt *>(static_cast<JsonObject *>((*a)[2999])->get(ZPStdString("zz")))->value(), -2999);
}

}  // namespace json_parse_test
