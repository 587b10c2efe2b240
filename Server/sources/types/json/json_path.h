// The JSON path language: parsed paths (a sequence of legs), the parser with
// the byte offset of every error, and the text form of a path.
//
// Grammar: "$" followed by legs: .name, ."quoted name", .*, [index],
// [index to index], [*] and **; an index is a decimal number or "last"
// optionally followed by "-" and a count. Whitespace may surround tokens.
#pragma once

#include <utility>

#include "types/json/json_dom.h"

enum JsonPathLegKind : int32_t {
  JPL_MEMBER = 0,
  JPL_ARRAY_CELL = 1,
  JPL_ARRAY_RANGE = 2,
  JPL_MEMBER_WILDCARD = 3,
  JPL_ARRAY_WILDCARD = 4,
  JPL_ELLIPSIS = 5,
};

// An array index: plain, or counted back from the last element (0 from end
// is "last").
struct JsonArrayIndex {
  uint64_t index = 0;
  bool from_end = false;
};

class JsonPathLeg {
 public:
  // Each leg is one block of the current memory context.
  static void *operator new(size_t size) { return mc_alloc(curr_mem(), size); }
  static void operator delete(void *p) noexcept { mc_free(p); }

  explicit JsonPathLeg(int32_t kind) : kind(kind) {}
  JsonPathLeg(const char *name, size_t len) : kind(JPL_MEMBER), member_name(name, len) {}
  JsonPathLeg(int32_t kind, JsonArrayIndex first, JsonArrayIndex last = {})
      : kind(kind), first(first), last(last) {}

  // The half-open range of indexes a range or wildcard leg selects in an
  // array of size elements.
  std::pair<size_t, size_t> get_array_range(size_t size) const;
  // Whether the leg, on a value that is not an array, selects the value as
  // if it were the only element of an array.
  bool is_autowrap() const;
  bool to_string(ZPStdString *buf) const;

  int32_t kind;
  JsonArrayIndex first;
  JsonArrayIndex last;
  ZPStdString member_name;
};

// The legs of a path in order (borrowed).
class JsonSeekablePath {
 public:
  JsonSeekablePath() = default;
  size_t leg_count() const { return legs_.size(); }
  const JsonPathLeg *leg(size_t i) const { return legs_[i]; }
  ZPStdVector<const JsonPathLeg *>::const_iterator begin() const { return legs_.begin(); }
  ZPStdVector<const JsonPathLeg *>::const_iterator end() const { return legs_.end(); }

 protected:
  ZPStdVector<const JsonPathLeg *> legs_;
};

// A path that owns its legs. The empty path is the whole document ("$").
class JsonPath : public JsonSeekablePath {
 public:
  JsonPath() = default;
  JsonPath(const JsonPath &) = delete;
  JsonPath &operator=(const JsonPath &) = delete;
  JsonPath(JsonPath &&o) noexcept { legs_.swap(o.legs_); }
  JsonPath &operator=(JsonPath &&o) noexcept {
    if (this != &o) {
      clear();
      legs_.swap(o.legs_);
    }
    return *this;
  }
  ~JsonPath() { clear(); }

  // Takes the leg over; a leg that cannot be stored is freed.
  void append(JsonPathLeg *leg);
  void clear();
  // Whether the path can select more than one value (ranges, wildcards,
  // ellipsis).
  bool can_match_many() const;
  bool to_string(ZPStdString *buf) const;
  // Reverses the legs (get_location builds paths from the node upwards).
  void reverse();
};

// Parses len bytes of UTF-8 text into path (replacing its legs). False on
// success with *bad_index 0; true on error with *bad_index the byte offset
// of the error. depth_handler goes to the reading of quoted member names.
bool parse_path(size_t len, const char *text, JsonPath *path, size_t *bad_index,
                const JsonDepthHandler &depth_handler);
// Whether a member name may be written without quotes.
bool is_ecmascript_identifier(const char *name, size_t len);
// Appends an index: "last", "last-N" or the decimal index.
bool append_array_index(ZPStdString *buf, size_t index, bool from_end);
// A double-quoted member name read as JSON text: the JsonString, or null.
ZPStdUniquePtr<JsonDom> parse_name_with_rapidjson(const char *text, size_t len,
                                                  const JsonDepthHandler &depth_handler);
