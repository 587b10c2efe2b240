// The JSON path language (legs and error offsets, ranges, text form) and the
// path search over trees (results, duplicates, auto-wrap, locations).
#include <string>

#include "test_json_util.h"
#include "types/json/json_path.h"

using namespace json_test;

namespace json_path_test {

// The legs of a path as text ("m:a c:1 r:1..last-2 m* a* **"), or "@N" for
// an error at offset N.
std::string legs_of(const std::string &text) {
  JsonPath path;
  // The start value 99 makes the later check meaningful: a successful parse has to set the offset
  // to 0 itself, or the check sees 99.
  size_t bad = 99;
  // parse_path returns true on failure. The offset is turned into text only then, so "$a" gives
  // "@1".
  if (parse_path(text.size(), text.data(), &path, &bad, json_depth_error_handler)) return "@" + std::to_string(bad);
  EXPECT_EQ(bad, 0u);
  auto idx = [](const JsonArrayIndex &i) {
    // Index 0 from the end is the last cell itself, so it is written "last" without a number,
    // while 2 from the end becomes "last-2".
    return i.from_end ? (i.index ? "last-" + std::to_string(i.index) : std::string("last")) : std::to_string(i.index);
  };
  std::string out;
  for (const JsonPathLeg *l : path) {
    // The path "$" has no legs and gives an empty string, which cannot be confused with an error
    // because errors start with "@".
    if (!out.empty()) out += ' ';
    switch (l->kind) {
      case JPL_MEMBER: out += "m:" + std::string(l->member_name.data(), l->member_name.size()); break;
      case JPL_ARRAY_CELL: out += "c:" + idx(l->first); break;
      case JPL_ARRAY_RANGE: out += "r:" + idx(l->first) + ".." + idx(l->last); break;
      case JPL_MEMBER_WILDCARD: out += "m*"; break;
      case JPL_ARRAY_WILDCARD: out += "a*"; break;
      case JPL_ELLIPSIS: out += "**"; break;
    }
  }
  return out;
}

// For paths that are expected to parse. A failed EXPECT_FALSE does not stop the test, so the
// caller then goes on with whatever path the parser left.
JsonPath path_of(const std::string &text) {
  JsonPath path;
  size_t bad = 0;
  EXPECT_FALSE(parse_path(text.size(), text.data(), &path, &bad, json_depth_error_handler)) << text;
  return path;
}

std::string path_text(const JsonPath &p) {
  ZPStdString buf;
  EXPECT_FALSE(p.to_string(&buf));
  return std::string(buf.data(), buf.size());
}

// The printed results of a search, joined by " | ".
std::string found(const char *doc, const char *path, bool auto_wrap, bool only_one = false) {
  auto t = parse(doc);
  JsonPath p = path_of(path);
  // These are bare pointers into the tree held by t, so the results must be turned into text
  // before t goes out of scope.
  ZPStdVector<JsonDom *> res;
  EXPECT_FALSE(t->seek(p, p.leg_count(), &res, auto_wrap, only_one));
  // No match leaves this empty, and the separator is added only once there is text before it.
  std::string out;
  for (JsonDom *d : res) out += (out.empty() ? "" : " | ") + print(d);
  return out;
}


TEST(JsonPathParse, LegsAndErrorOffsets) {
  // Offsets count bytes from 0 in the whole text, blanks included. The unclosed "$.\"a" fails at
  // its end, 4. The reversed "$[3 to 1]" fails at 8, just behind the second index, since both ends
  // must be read before they can be compared. The too large "$[4294967296]" fails at 2, where the
  // number starts.
  struct {
    std::string text, want;
  } cases[] = {
      {"$", ""},
      {" $ ", ""},
      {"", "@0"},
      {"   ", "@3"},
      {"a", "@1"},
      {"$a", "@1"},
      {"$.", "@2"},
      {"$.a.b[1]", "m:a m:b c:1"},
      {" $ . a . b [ 1 ] ", "m:a m:b c:1"},
      {"$.\"a b\"", "m:a b"},
      {"$.\"a\\\"b\".c", "m:a\"b m:c"},
      {"$.\"a", "@4"},
      {"$.1a", "@4"},
      {"$.a-b", "@5"},
      {"$.\\u0061", "m:a"},
      {"$.a\"b", "@5"},
      {"$._x$1", "m:_x$1"},
      {"$.\xC3\xA9t\xC3\xA9", "m:\xC3\xA9t\xC3\xA9"},
      {"$[last]", "c:last"},
      {"$[last - 2]", "c:last-2"},
      {"$[-1]", "@2"},
      {"$[4294967295]", "c:4294967295"},
      {"$[4294967296]", "@2"},
      {"$[1 to 3]", "r:1..3"},
      {"$[3 to 1]", "@8"},
      {"$[1to 3]", "@4"},
      {"$[last-1 to last-3]", "@18"},
      {"$[last-3 to last-1]", "r:last-3..last-1"},
      {"$[1 to last]", "r:1..last"},
      {"$[1", "@3"},
      {"$[1 x", "@5"},
      {"$**.a", "** m:a"},
      {"$**", "@3"},
      {"$***.a", "@3"},
      {"$*", "@2"},
      {"$*a", "@3"},
      {"$[*].*", "a* m*"},
      {"$.a[0]$", "@6"},
  };
  for (auto &c : cases) EXPECT_EQ(legs_of(c.text), c.want) << "'" << c.text << "'";
}

TEST(JsonPathParse, QuestionsAndText) {
  struct {
    const char *text;
    // True for wildcards, ellipsis and ranges; false for a single cell, even when it is counted
    // from the end.
    bool many;
    // The printed form is normalized: blanks go, "last-0" becomes "last", and a name keeps its
    // quotes where it needs them, as with "a b".
    const char *printed;
  } cases[] = {
      {"$.a[0]", false, "$.a[0]"},       {"$[*]", true, "$[*]"},         {"$.*", true, "$.*"},
      {"$[1 to 2]", true, "$[1 to 2]"},  {"$**.b", true, "$**.b"},       {"$[ last-0 ]", false, "$[last]"},
      {"$.a[1 to last-1]", true, "$.a[1 to last-1]"},                     {"$.\"a b\"", false, "$.\"a b\""},
      {"$.\"\\u0000\"", false, "$.\"\\u0000\""},                          {"$", false, "$"},
  };
  for (auto &c : cases) {
    JsonPath p = path_of(c.text);
    EXPECT_EQ(p.can_match_many(), c.many) << c.text;
    EXPECT_EQ(path_text(p), c.printed) << c.text;
  }

  // Ranges over an array of 5 elements, and whether a leg wraps a scalar.
  struct {
    const char *text;
    // The range is half-open and clamped to the array. With 5 elements last is cell 4, so "last-3
    // to last-1" is cells 1 to 3, given as 1, 4. "3 to 10" ends at 5, and "10 to 20" becomes the
    // empty 5, 5.
    size_t begin, end;
    // A scalar counts as an array of one, so a range wraps when it takes in cell 0 of such an
    // array: "0 to 3" does, "1 to 3" does not. The wildcard does not wrap, although it covers all
    // cells.
    bool wraps;
  } ranges[] = {
      {"$[1 to 3]", 1, 4, false},       {"$[last-3 to last-1]", 1, 4, false}, {"$[3 to 10]", 3, 5, false},
      {"$[10 to 20]", 5, 5, false},    {"$[last-9 to last-7]", 0, 0, false}, {"$[last-10 to last]", 0, 5, true},
      {"$[*]", 0, 5, false},           {"$[0 to 3]", 0, 4, true},
  };
  for (auto &r : ranges) {
    JsonPath p = path_of(r.text);
    auto got = p.leg(0)->get_array_range(5);
    EXPECT_EQ(got.first, r.begin) << r.text;
    EXPECT_EQ(got.second, r.end) << r.text;
    EXPECT_EQ(p.leg(0)->is_autowrap(), r.wraps) << r.text;
  }
  // In an array of one element, last is cell 0, so this leg wraps while "$[1]" does not.
  EXPECT_TRUE(path_of("$[last]").leg(0)->is_autowrap());
  EXPECT_FALSE(path_of("$[1]").leg(0)->is_autowrap());
}

TEST(JsonPathSeek, Results) {
  // Members come in key order, so "$.*" gives a before b. An ellipsis reports the matches at a
  // node before those further down. In "[5]" with auto-wrap, "$**[0]" reaches the 5 both as a cell
  // and as a wrapped scalar, yet it is listed once.
  struct {
    const char *doc, *path;
    bool auto_wrap, only_one;
    const char *want;
  } cases[] = {
      {"{\"a\":1}", "$.a", false, false, "1"},
      {"[1]", "$.a", false, false, ""},
      {"5", "$[0]", true, false, "5"},
      {"5", "$[0]", false, false, ""},
      {"5", "$[last]", true, false, "5"},
      {"5", "$[last]", false, false, ""},
      {"5", "$[1]", true, false, ""},
      {"5", "$[*]", true, false, ""},
      {"5", "$[0 to 3]", true, false, "5"},
      {"5", "$[0 to 3]", false, false, ""},
      {"[1,2,3]", "$[last-1]", false, false, "2"},
      {"[1,2,3]", "$[5]", false, false, ""},
      {"[1,2,3]", "$[1 to 5]", false, false, "2 | 3"},
      {"{\"a\":{\"a\":1}}", "$**.a", false, false, "{\"a\": 1} | 1"},
      {"[5]", "$**[0]", true, false, "5"},
      {"[[5]]", "$**[0]", false, false, "[5] | 5"},
      {"{\"b\":1,\"a\":2}", "$.*", false, false, "2 | 1"},
      {"[1,2,3]", "$[*]", false, true, "1"},
      {"{\"x\":[{\"y\":1},{\"y\":2}]}", "$**.y", false, true, "1"},
      {"{\"x\":[1,2]}", "$", false, false, "{\"x\": [1, 2]}"},
      {"{\"a\":[{\"b\":1},{\"c\":{\"b\":2}}],\"b\":0}", "$**.b", false, false, "0 | 1 | 2"},
      {"{\"a\":{\"b\":{\"c\":7}}}", "$**.c**.c", false, false, ""},
      {"[[1,[2]],3]", "$**[*]", false, false, "[1, [2]] | 3 | 1 | [2] | 2"},
  };
  for (auto &c : cases)
    EXPECT_EQ(found(c.doc, c.path, c.auto_wrap, c.only_one), c.want) << c.doc << " " << c.path;

  // Fewer legs than the path holds reach the parent of the last leg.
  auto t = parse("{\"a\":{\"b\":1}}");
  JsonPath p = path_of("$.a.b");
  ZPStdVector<JsonDom *> res;
  EXPECT_FALSE(t->seek(p, 1, &res, false, false));
  // ASSERT rather than EXPECT, because res[0] is read next and an empty result would be read out
  // of bounds.
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(print(res[0]), "{\"b\": 1}");
}

TEST(JsonPathSeek, LocationsAndCopies) {
  auto t = parse("{\"a\":[1,{\"b\":3}],\"x y\":[true]}");
  JsonPath p = path_of("$**.b");
  ZPStdVector<JsonDom *> res;
  ASSERT_FALSE(t->seek(p, p.leg_count(), &res, false, false));
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(path_text(res[0]->get_location()), "$.a[1].b");
  EXPECT_EQ(path_text(t->get_location()), "$");
  // The lookup takes the plain key; the quotes belong only to the path text. The casts are
  // unchecked and rely on the shape of the document above.
  JsonDom *tr = static_cast<JsonArray *>(static_cast<JsonObject *>(t.get())->get(ZPStdString("x y")))->operator[](0);
  EXPECT_EQ(path_text(tr->get_location()), "$.\"x y\"[0]");

  // Every node's location leads back to that node.
  for (const char *every : {"$**.*", "$**[*]"}) {
    // The first path reaches the object members (a, "x y", b) and the second the array cells (1,
    // the inner object, true). Together they cover each node below the root, whose location was
    // checked above.
    JsonPath pe = path_of(every);
    ZPStdVector<JsonDom *> nodes;
    ASSERT_FALSE(t->seek(pe, pe.leg_count(), &nodes, false, false));
    for (JsonDom *n : nodes) {
      JsonPath loc = n->get_location();
      ZPStdVector<JsonDom *> back;
      ASSERT_FALSE(t->seek(loc, loc.leg_count(), &back, false, false));
      ASSERT_EQ(back.size(), 1u) << path_text(loc);
      // Compares addresses, not texts, so an equal value elsewhere in the tree would not pass.
      EXPECT_EQ(back[0], n) << path_text(loc);
    }
  }
  // Wrapper search results are copies.
  JsonWrapper w(t.get(), true);
  ZPStdVector<JsonWrapper> copies;
  JsonPath pa = path_of("$.a");
  ASSERT_FALSE(w.seek(pa, pa.leg_count(), &copies, false, false));
  ASSERT_EQ(copies.size(), 1u);
  // Changes the tree after the search: its array loses the 1, so a result that still shared the
  // node would print without it.
  static_cast<JsonArray *>(static_cast<JsonObject *>(t.get())->get(ZPStdString("a")))->remove(0);
  EXPECT_EQ(print(copies[0].dom()), "[1, {\"b\": 3}]");
  // The result must own its value and not merely point into the tree of t.
  EXPECT_FALSE(copies[0].is_alias());
}

}  // namespace json_path_test
