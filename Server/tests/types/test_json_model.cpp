// The JSON tree: member order, depth, element and member changes, merges,
// the merge patch, decimals that own their bytes, and the parent links.
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "test_json_util.h"

using namespace json_test;

namespace json_model_test {

ZPStdUniquePtr<JsonDom> num(int64_t v) { return ZPStdUniquePtr<JsonDom>(new JsonInt(v)); }

JsonArray *as_array(const ZPStdUniquePtr<JsonDom> &d) { return static_cast<JsonArray *>(d.get()); }
JsonObject *as_object(const ZPStdUniquePtr<JsonDom> &d) { return static_cast<JsonObject *>(d.get()); }

std::string merged(const char *l, const char *r) {
  auto m = merge_doms(parse(l), parse(r));
  EXPECT_TRUE(m && parents_ok(m.get()));
  return m ? print(m.get()) : "<null>";
}

std::string patched(const char *target, const char *patch) {
  auto t = parse(target);
  auto p = parse(patch);
  ZPStdUniquePtr<JsonObject> po(static_cast<JsonObject *>(p.release()));
  EXPECT_FALSE(as_object(t)->merge_patch(std::move(po)));
  EXPECT_TRUE(parents_ok(t.get()));
  return print(t.get());
}


TEST(JsonModel, MemberOrderAndDepth) {
  auto o = parse("{\"b\":1,\"aa\":2,\"a\":3,\"Z\":4}");
  std::string keys;
  for (const auto &m : *as_object(o)) keys += std::string(m.key.data(), m.key.size()) + ",";
  EXPECT_EQ(keys, "Z,a,b,aa,");

  struct {
    const char *text;
    size_t depth;
  } cases[] = {{"[]", 1}, {"{}", 1}, {"5", 1}, {"[[]]", 2}, {"{\"a\":[1,{\"b\":null}]}", 4}, {"[1,[2,[3]],4]", 4}};
  for (auto &c : cases) EXPECT_EQ(parse(c.text)->depth(), c.depth) << c.text;
}

TEST(JsonModel, ArrayInsertAndRemove) {
  struct {
    size_t index;
    const char *want;
  } cases[] = {{0, "[9, 1, 2]"}, {1, "[1, 9, 2]"}, {2, "[1, 2, 9]"}, {7, "[1, 2, 9]"}};
  for (auto &c : cases) {
    auto a = parse("[1,2]");
    EXPECT_FALSE(as_array(a)->insert_alias(c.index, num(9)));
    EXPECT_EQ(print(a.get()), c.want) << c.index;
    EXPECT_TRUE(parents_ok(a.get()));
  }
  auto e = parse("[]");
  EXPECT_FALSE(as_array(e)->insert_alias(0, num(1)));
  EXPECT_TRUE(as_array(e)->insert_alias(0, nullptr));  // a null node is refused
  EXPECT_EQ(print(e.get()), "[1]");

  auto a = parse("[1,2,3]");
  EXPECT_FALSE(as_array(a)->remove(3));
  EXPECT_TRUE(as_array(a)->remove(0));
  EXPECT_EQ(print(a.get()), "[2, 3]");
}

TEST(JsonModel, ObjectAddAndRemove) {
  auto o = parse("{\"a\":1,\"b\":2}");
  auto *obj = as_object(o);
  EXPECT_FALSE(obj->add_alias(ZPStdString("a"), num(7)));  // replaces, count unchanged
  EXPECT_EQ(obj->cardinality(), 2u);
  EXPECT_FALSE(obj->add_alias(ZPStdString("c"), parse("[true]")));
  EXPECT_TRUE(obj->add_alias(ZPStdString("d"), ZPStdUniquePtr<JsonDom>()));
  EXPECT_EQ(print(o.get()), "{\"a\": 7, \"b\": 2, \"c\": [true]}");
  EXPECT_TRUE(parents_ok(o.get()));
  EXPECT_TRUE(obj->remove(ZPStdString("b")));
  EXPECT_FALSE(obj->remove(ZPStdString("b")));
  EXPECT_EQ(obj->get(LexCString{"c", 1})->json_type(), JSON_ARRAY);
  EXPECT_EQ(obj->get(LexCString{"b", 1}), nullptr);

  // replace_dom_in_container finds the child by address.
  JsonDom *c = obj->get(ZPStdString("c"));
  obj->replace_dom_in_container(c, num(5));
  EXPECT_EQ(print(o.get()), "{\"a\": 7, \"c\": 5}");
  EXPECT_TRUE(parents_ok(o.get()));
}

TEST(JsonModel, CloneIsDeepAndParentless) {
  auto t = parse("{\"a\":[1,{\"b\":\"x\"}],\"c\":null}");
  JsonDom *inner = as_object(t)->get(ZPStdString("a"));
  auto c = inner->clone();
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_TRUE(parents_ok(c.get()));
  static_cast<JsonArray *>(inner)->remove(1);
  EXPECT_EQ(print(c.get()), "[1, {\"b\": \"x\"}]");
  EXPECT_EQ(print(t->clone().get()), "{\"a\": [1], \"c\": null}");
}

TEST(JsonModel, MergeDoms) {
  struct {
    const char *l, *r, *want;
  } cases[] = {
      {"{\"a\":1}", "{\"a\":2,\"b\":3}", "{\"a\": [1, 2], \"b\": 3}"},
      {"1", "2", "[1, 2]"},
      {"[1]", "{\"b\":2}", "[1, {\"b\": 2}]"},
      {"{\"a\":1}", "[2]", "[{\"a\": 1}, 2]"},
      {"[1,2]", "[3]", "[1, 2, 3]"},
      {"[1]", "true", "[1, true]"},
      {"null", "[1]", "[null, 1]"},
      {"{\"a\":{\"x\":1}}", "{\"a\":{\"x\":2,\"y\":3}}", "{\"a\": {\"x\": [1, 2], \"y\": 3}}"},
      {"{\"a\":[1]}", "{\"a\":[2]}", "{\"a\": [1, 2]}"},
  };
  for (auto &c : cases) EXPECT_EQ(merged(c.l, c.r), c.want) << c.l << " + " << c.r;
}

// The object-target vectors of RFC 7396, Appendix A.
TEST(JsonModel, MergePatch) {
  struct {
    const char *target, *patch, *want;
  } cases[] = {
      {"{\"a\":\"b\"}", "{\"a\":\"c\"}", "{\"a\": \"c\"}"},
      {"{\"a\":\"b\"}", "{\"b\":\"c\"}", "{\"a\": \"b\", \"b\": \"c\"}"},
      {"{\"a\":\"b\"}", "{\"a\":null}", "{}"},
      {"{\"a\":\"b\",\"b\":\"c\"}", "{\"a\":null}", "{\"b\": \"c\"}"},
      {"{\"a\":[\"b\"]}", "{\"a\":\"c\"}", "{\"a\": \"c\"}"},
      {"{\"a\":\"c\"}", "{\"a\":[\"b\"]}", "{\"a\": [\"b\"]}"},
      {"{\"a\":{\"b\":\"c\"}}", "{\"a\":{\"b\":\"d\",\"c\":null}}", "{\"a\": {\"b\": \"d\"}}"},
      {"{\"a\":[{\"b\":\"c\"}]}", "{\"a\":[1]}", "{\"a\": [1]}"},
      {"{\"e\":null}", "{\"a\":1}", "{\"a\": 1, \"e\": null}"},
      {"{}", "{\"a\":{\"bb\":{\"ccc\":null}}}", "{\"a\": {\"bb\": {}}}"},
      // And the cases beside them.
      {"{}", "{\"a\":{\"b\":null}}", "{\"a\": {}}"},
      {"{\"a\":5}", "{\"a\":{\"b\":1}}", "{\"a\": {\"b\": 1}}"},
      {"{}", "{\"x\":null}", "{}"},
  };
  for (auto &c : cases) EXPECT_EQ(patched(c.target, c.patch), c.want) << c.target << " <- " << c.patch;
}

TEST(JsonModel, DecimalKeepsItsOwnBytes) {
  Decimal d;
  ASSERT_EQ(str2numeric("1.5", 3, &d, -1), DEC_OK);
  int len = dec_min_len(&d);
  auto *node = new JsonDecimal(&d, len);
  ZPStdUniquePtr<JsonDom> owner(node);
  auto copy = node->clone();
  std::memset(&d, 0xEE, sizeof d);  // the source value goes away
  EXPECT_EQ(print(owner.get()), "1.5");
  owner.reset();
  EXPECT_EQ(print(copy.get()), "1.5");
}

TEST(JsonModel, NodesFreeThroughTheirOwner) {
  CountingCtx a, b;
  ZPStdUniquePtr<JsonDom> t;
  {
    CurrMemScope s(&a.head);
    t = parse("{\"k\":[1,\"some string that needs its own block\",{\"q\":null}]}");
  }
  long made = a.allocs;
  EXPECT_GT(made, 0);
  {
    CurrMemScope s(&b.head);  // freed while another context is current
    t.reset();
  }
  EXPECT_EQ(a.frees, made);
  EXPECT_EQ(b.frees, 0);
}

// The blocks of a parsed document go back to the context of the parse once
// its last node is freed, and not before: nodes moved into another tree and
// a tree changed in place stay readable, and a large document (many chunks,
// storage too large to share one) returns everything.
TEST(JsonModel, ParsedBlocksLiveAsLongAsTheirNodes) {
  CountingCtx ctx;
  std::string big = "[";
  for (int i = 0; i < 60000; i++) {
    if (i) big += ", ";
    if (i % 3 == 0)
      big += std::to_string(i);
    else if (i % 3 == 1)
      big += "\"text " + std::to_string(i) + " long enough for its own block\"";
    else
      big += "{\"k\": [" + std::to_string(i) + "]}";
  }
  big += "]";
  std::string moved;
  {
    CurrMemScope scope(&ctx.head);
    EXPECT_EQ(round(big), big);

    // The right document's root goes empty in the merge; its nodes live on
    // in the left one.
    auto m = merge_doms(parse("[1]"), parse("[\"a string that needs a block of its own\", {\"q\": [2]}]"));
    // In-place changes on a parsed tree: a member replaced, one removed, a
    // node of the current context added.
    auto t = parse("{\"a\": \"the old value, in a block of its own\", \"b\": [1, 2], \"c\": 3}");
    as_object(t)->add_alias(ZPStdString("a"), num(7));
    as_object(t)->remove(ZPStdString("c"));
    static_cast<JsonArray *>(as_object(t)->get(ZPStdString("b")))->append_alias(num(3));
    EXPECT_LT(ctx.frees, ctx.allocs);
    // A block of the document's context resizes like any other, keeping its
    // bytes.
    MemCtx *doc = mc_owner(t.get());
    char *p = static_cast<char *>(mc_alloc(doc, 5));
    std::memcpy(p, "abcd", 5);
    p = static_cast<char *>(mc_realloc(doc, p, 100000));
    EXPECT_STREQ(p, "abcd");
    mc_free(p);
    moved = print(m.get()) + " " + print(t.get());
    EXPECT_TRUE(parents_ok(m.get()) && parents_ok(t.get()));
  }
  EXPECT_EQ(moved, "[1, \"a string that needs a block of its own\", {\"q\": [2]}] {\"a\": 7, \"b\": [1, 2, 3]}");
  EXPECT_EQ(ctx.allocs, ctx.frees);
}

// A document parsed under a context that several threads share may be freed
// by another thread; its blocks still all go back, once.
TEST(JsonModel, ParsedTreeFreedByAnotherThread) {
  static std::atomic<long> allocs, frees;
  allocs = frees = 0;
  MemCtx shared{};
  shared.alloc = [](MemCtx *, uint32_t n) -> void * {
    allocs++;
    return std::malloc(n);
  };
  // A separate unlocked entry marks the context as one that locks.
  shared.alloc_nl = [](MemCtx *, uint32_t n) -> void * {
    allocs++;
    return std::malloc(n);
  };
  shared.realloc = [](MemCtx *, void *p, uint32_t n) -> void * {
    if (!p) allocs++;
    return std::realloc(p, n);
  };
  shared.free = [](MemCtx *, void *p) {
    frees++;
    std::free(p);
  };
  ZPStdUniquePtr<JsonDom> t;
  {
    CurrMemScope scope(&shared);
    t = parse("{\"a\": [1, \"a string that needs its own block\"], \"b\": {\"c\": null}}");
  }
  EXPECT_GT(allocs.load(), frees.load());
  std::thread([&] { t.reset(); }).join();
  EXPECT_EQ(allocs.load(), frees.load());
}

// A parsed tree never changed is freed with its document's memory at once;
// every change to one, and every block taken from its context after the
// parse, makes it free node by node. Each case changes a parsed tree (or
// moves its nodes into another), frees the trees the change took nodes
// from first, and reads what is left. The context overwrites
// every block it frees, so a block freed while still in use shows in the
// text read, and it counts its blocks, so a block left behind shows too.
TEST(JsonModel, ChangedParsedTreesFreeNodeByNode) {
  struct ScribbleCtx {
    MemCtx head{};
    long allocs = 0, frees = 0;
    ScribbleCtx() {
      head.alloc = [](MemCtx *c, uint32_t n) -> void * {
        reinterpret_cast<ScribbleCtx *>(c)->allocs++;
        return std::malloc(n);
      };
      head.realloc = [](MemCtx *c, void *p, uint32_t n) -> void * {
        if (!p) reinterpret_cast<ScribbleCtx *>(c)->allocs++;
        return std::realloc(p, n);
      };
      head.free = [](MemCtx *c, void *p) {
        reinterpret_cast<ScribbleCtx *>(c)->frees++;
        std::memset(p, 0xA5, malloc_usable_size(p));
        std::free(p);
      };
      head.alloc_nl = head.alloc;
    }
  };
  const char *doc = "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}}";
  using Change = std::function<std::string(ZPStdUniquePtr<JsonDom> &)>;
  struct Case {
    const char *name;
    Change change;  // changes the tree and answers the text read after it
    const char *expect;
  };
  auto obj = [](ZPStdUniquePtr<JsonDom> &t, const char *k) {
    return as_object(t)->get(ZPStdString(k));
  };
  const Case cases[] = {
      {"untouched", [](ZPStdUniquePtr<JsonDom> &t) { return print(t.get()); },
       "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}}"},
      {"member added",
       [](ZPStdUniquePtr<JsonDom> &t) {
         as_object(t)->add_alias(ZPStdString("a member name long enough for a block"), num(5));
         return print(t.get());
       },
       "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}, "
       "\"a member name long enough for a block\": 5}"},
      {"member replaced",
       [](ZPStdUniquePtr<JsonDom> &t) {
         as_object(t)->add_alias(ZPStdString("a"), num(5));
         return print(t.get());
       },
       "{\"a\": 5, \"b\": {\"c\": null}}"},
      {"member removed",
       [](ZPStdUniquePtr<JsonDom> &t) {
         as_object(t)->remove(ZPStdString("b"));
         return print(t.get());
       },
       "{\"a\": [1, \"a text long enough for a block of its own\"]}"},
      {"element inserted",
       [obj](ZPStdUniquePtr<JsonDom> &t) {
         static_cast<JsonArray *>(obj(t, "a"))->insert_alias(0, num(0));
         return print(t.get());
       },
       "{\"a\": [0, 1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}}"},
      {"element removed",
       [obj](ZPStdUniquePtr<JsonDom> &t) {
         static_cast<JsonArray *>(obj(t, "a"))->remove(1);
         return print(t.get());
       },
       "{\"a\": [1], \"b\": {\"c\": null}}"},
      {"child replaced",
       [obj](ZPStdUniquePtr<JsonDom> &t) {
         as_object(t)->replace_dom_in_container(obj(t, "b"), num(9));
         return print(t.get());
       },
       "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": 9}"},
      {"storage grown",
       [obj](ZPStdUniquePtr<JsonDom> &t) {
         static_cast<JsonArray *>(obj(t, "a"))->reserve(100);
         return print(t.get());
       },
       "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}}"},
      {"elements moved out",
       [](ZPStdUniquePtr<JsonDom> &t) {
         // The emptied source goes as the call ends.
         auto to = parse("[0]");
         auto src = parse("[\"another text long enough for a block\", {\"d\": [2]}]");
         static_cast<JsonArray *>(to.get())->consume(ZPStdUniquePtr<JsonArray>(static_cast<JsonArray *>(src.release())));
         return print(to.get()) + " " + print(t.get());
       },
       "[0, \"another text long enough for a block\", {\"d\": [2]}] {\"a\": [1, \"a text long enough for a "
       "block of its own\"], \"b\": {\"c\": null}}"},
      {"members merged out",
       [](ZPStdUniquePtr<JsonDom> &t) {
         auto m = merge_doms(std::move(t), parse("{\"b\": {\"e\": \"a third text long enough for a block\"}}"));
         return print(m.get());
       },
       "{\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null, \"e\": "
       "\"a third text long enough for a block\"}}"},
      {"patch moved in",
       [](ZPStdUniquePtr<JsonDom> &t) {
         auto p = parse("{\"b\": {\"f\": [\"a patch text long enough for a block\"]}, \"a\": null}");
         as_object(t)->merge_patch(ZPStdUniquePtr<JsonObject>(static_cast<JsonObject *>(p.release())));
         return print(t.get());
       },
       "{\"b\": {\"c\": null, \"f\": [\"a patch text long enough for a block\"]}}"},
      {"block taken from its context",
       [](ZPStdUniquePtr<JsonDom> &t) {
         char *p = static_cast<char *>(mc_alloc(mc_owner(t.get()), 16));
         std::memcpy(p, "kept", 5);
         t.reset();
         std::string r(p);
         mc_free(p);
         return r;
       },
       "kept"},
      {"root put in another tree",
       [](ZPStdUniquePtr<JsonDom> &t) {
         auto outer = parse("[true]");
         static_cast<JsonArray *>(outer.get())->append_alias(std::move(t));
         return print(outer.get());
       },
       "[true, {\"a\": [1, \"a text long enough for a block of its own\"], \"b\": {\"c\": null}}]"},
  };
  for (const Case &c : cases) {
    ScribbleCtx ctx;
    std::string got;
    {
      CurrMemScope scope(&ctx.head);
      auto t = parse(doc);
      got = c.change(t);
    }
    EXPECT_EQ(got, c.expect) << c.name;
    EXPECT_EQ(ctx.allocs, ctx.frees) << c.name;
  }
}

}  // namespace json_model_test
