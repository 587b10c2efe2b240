// Helpers of the JSON model tests: parsing with the standard handlers,
// printing, and reading the error a call raises.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/error.h"
#include "frame/thd.h"
#include "types/json/json_wrapper.h"

namespace json_test {

// The tree of a valid text (the standard handlers raise on a bad one).
inline ZPStdUniquePtr<JsonDom> parse(const std::string &text) {
  return JsonDom::parse(ZPStdString(text.data(), text.size()));
}

// The compact text of a node, or "<fail>" when printing fails.
inline std::string print(const JsonDom *d, bool pretty = false) {
  JsonWrapper w(const_cast<JsonDom *>(d), true);
  ZPStdString buf;
  bool failed = pretty ? w.to_pretty_string(&buf, json_depth_error_handler)
                       : w.to_string(&buf, true, json_depth_error_handler);
  return failed ? "<fail>" : std::string(buf.data(), buf.size());
}

// Parses and prints back.
inline std::string round(const std::string &text) { return print(parse(text).get()); }

// The error f raises, as "number: message", or "" when it returns.
template <class F>
std::string error_of(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return std::to_string(e.number) + ": " + curr_thd()->err_msg;
  }
  return "";
}

// Whether every child in the tree points back to its container.
inline bool parents_ok(const JsonDom *d) {
  if (d->json_type() == JSON_OBJECT) {
    for (const auto &m : *static_cast<const JsonObject *>(d))
      if (m.value->parent() != d || !parents_ok(m.value.get())) return false;
  } else if (d->json_type() == JSON_ARRAY) {
    for (const auto &e : *static_cast<const JsonArray *>(d))
      if (e->parent() != d || !parents_ok(e.get())) return false;
  }
  return true;
}

// A memory context over the C heap that counts its blocks.
struct CountingCtx {
  MemCtx head{};
  long allocs = 0, frees = 0;
  CountingCtx() {
    head.alloc = [](MemCtx *c, uint32_t n) -> void * {
      reinterpret_cast<CountingCtx *>(c)->allocs++;
      return std::malloc(n);
    };
    head.realloc = [](MemCtx *c, void *p, uint32_t n) -> void * {
      if (!p) reinterpret_cast<CountingCtx *>(c)->allocs++;
      return std::realloc(p, n);
    };
    head.free = [](MemCtx *c, void *p) {
      reinterpret_cast<CountingCtx *>(c)->frees++;
      std::free(p);
    };
    head.alloc_nl = head.alloc;
  }
};

}  // namespace json_test
