// The JSON path parser, the questions asked of a parsed path and the text
// form of a path.
#include "types/json/json_path.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "charset/charset.h"
#include "types/json/json_wrapper.h"

namespace {

// The class tests, the number reading and the character decoding below all go through this one
// character set.
const CharSet *path_cs() { return &zp_charset_utf8_general_ci; }

// The class table is indexed one past the byte value, hence the + 1; the cast to unsigned keeps a
// byte above 0x7F from becoming a negative index.
bool is_space(char c) { return path_cs()->ctype[static_cast<uchar>(c) + 1] & CT_SPACE; }
bool is_digit_byte(uint32_t b) { return path_cs()->ctype[(b & 0xFF) + 1] & CT_DIGIT; }
bool is_letter_byte(uint32_t b) { return path_cs()->ctype[(b & 0xFF) + 1] & (CT_UPPER | CT_LOWER); }

void skip_ws(const char *&p, const char *e) {
  while (p < e && is_space(*p)) p++;
}

// Reads an index at p: "last" [ "-" count ] or a count. On failure p is
// where the reading stopped and the answer is true.
bool parse_array_index(const char *&p, const char *e, JsonArrayIndex *out) {
  *out = JsonArrayIndex{};
  // Four bytes must remain before the compare, so a text ending in "las" is not read past its end;
  // it falls through to the digit check and fails there.
  if (e - p >= 4 && std::memcmp(p, "last", 4) == 0) {
    p += 4;
    out->from_end = true;
    skip_ws(p, e);
    // Plain "last" succeeds with the index left at its default; p may already have moved over
    // blanks after the word.
    if (p == e || *p != '-') return false;
    p++;
    skip_ws(p, e);
  }
  // A digit is required before the number is converted, so a sign is refused here: both "[-1]" and
  // "[last--1]" fail.
  if (p == e || !is_digit_byte(static_cast<uchar>(*p))) return true;
  char *end = nullptr;
  int err = 0;
  unsigned long long v =
      path_cs()->charset_ops->strntoull(path_cs(), p, static_cast<size_t>(e - p), 10, &end, &err);
  // The largest index is 4294967295; 4294967296 is refused. p has not moved yet, so the reported
  // position is the number's first digit.
  if (err || v > 4294967295ULL) return true;
  p = end;
  out->index = v;
  return false;
}

}  // namespace

// Decodes a member name given as a quoted JSON string. The error handler does nothing, so a syntax
// error only shows as a null result and the caller reports its own position in the path.
ZPStdUniquePtr<JsonDom> parse_name_with_rapidjson(const char *text, size_t len,
                                                  const JsonDepthHandler &depth_handler) {
  ZPStdUniquePtr<JsonDom> d = JsonDom::parse(text, len, [](const char *, size_t) {}, depth_handler);
  if (!d || d->json_type() != JSON_STRING) return nullptr;
  return d;
}

// Contract: true when the name is one or more UTF-8 characters, each a
// letter (by the low byte of its code point), "$" or "_", or - after the
// first - a digit by the low byte, a combining mark U+0300-U+036F or one of
// the connector code points. A malformed sequence fails.
bool is_ecmascript_identifier(const char *name, size_t len) {
  if (len == 0) return false;
  const uchar *p = reinterpret_cast<const uchar *>(name), *e = p + len;
  bool first = true;
  while (p < e) {
    // Letters and digits are judged by the low byte alone: U+0141 has low byte 0x41, that of "A",
    // and so counts as a letter.
    uint64_t wc = 0;
    int n = path_cs()->charset_ops->mb_wc(path_cs(), &wc, p, e);
    if (n <= 0) return false;
    p += n;
    uint32_t c = static_cast<uint32_t>(wc);
    bool ok = (!first && c >= 0x300 && c <= 0x36F) || is_letter_byte(c) || c == '$' || c == '_';
    if (!ok && !first) {
      static const uint32_t connectors[] = {0x200C, 0x200D, 0x203F, 0x2040, 0x2054, 0xFE33,
                                            0xFE34, 0xFE4D, 0xFE4E, 0xFE4F, 0xFF3F};
      ok = is_digit_byte(c) || std::find(std::begin(connectors), std::end(connectors), c) != std::end(connectors);
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Contract: see the header; the grammar is the file's. The legs read before
// an error stay in path.
bool parse_path(size_t len, const char *text, JsonPath *path, size_t *bad_index,
                const JsonDepthHandler &depth_handler) {
  path->clear();
  const char *p = text, *e = text + len;
  // True means failure throughout the parser. The position is a byte offset into text, and where
  // the offending character was already consumed it is the one after it: "a" gives 1.
  auto fail = [&](const char *at) {
    *bad_index = static_cast<size_t>(at - text);
    return true;
  };
  skip_ws(p, e);
  if (p == e) return fail(e);
  if (*p++ != '$') return fail(p);
  for (;;) {
    skip_ws(p, e);
    if (p == e) {
      // An ellipsis needs a leg after it. "$**" is caught where the asterisks are read; this check
      // catches "$** ", where only blanks follow.
      if (path->leg_count() && path->leg(path->leg_count() - 1)->kind == JPL_ELLIPSIS) return fail(e);
      *bad_index = 0;
      return false;
    }
    if (*p == '.') {
      p++;
      skip_ws(p, e);
      if (p == e) return fail(e);
      if (*p == '*') {
        p++;
        path->append(new JsonPathLeg(JPL_MEMBER_WILDCARD));
        continue;
      }
      ZPStdUniquePtr<JsonDom> name;
      if (*p == '"') {
        // An escape is stepped over as a pair, so \" does not end the name. The slice keeps its
        // quotes, as the JSON reader needs them; with no closing quote p reaches the end and the
        // reader refuses the slice.
        const char *start = p++;
        while (p < e && *p != '"') p += (*p == '\\' && p + 1 < e) ? 2 : 1;
        if (p < e) p++;
        name = parse_name_with_rapidjson(start, static_cast<size_t>(p - start), depth_handler);
        if (!name) return fail(p);
      } else {
        const char *start = p;
        while (p < e && !is_space(*p) && *p != '.' && *p != '[' && *p != '*') p++;
        // A bare name is wrapped in quotes so that the same reader decodes its escapes; the
        // identifier rule is then applied to the decoded text. An empty name, as in "$..a",
        // decodes to an empty string and fails that rule.
        ZPStdString quoted;
        quoted.reserve(static_cast<size_t>(p - start) + 2);
        quoted.push_back('"');
        quoted.append(start, static_cast<size_t>(p - start));
        quoted.push_back('"');
        name = parse_name_with_rapidjson(quoted.data(), quoted.size(), depth_handler);
        if (!name) return fail(p);
        const auto *s = static_cast<const JsonString *>(name.get());
        if (!is_ecmascript_identifier(s->data(), s->size())) return fail(p);
      }
      const auto *s = static_cast<const JsonString *>(name.get());
      path->append(new JsonPathLeg(s->data(), s->size()));
      continue;
    }
    if (*p == '[') {
      p++;
      skip_ws(p, e);
      if (p == e) return fail(e);
      if (*p == '*') {
        p++;
        path->append(new JsonPathLeg(JPL_ARRAY_WILDCARD));
      } else {
        JsonArrayIndex first, last;
        if (parse_array_index(p, e, &first)) return fail(p);
        skip_ws(p, e);
        if (p == e) return fail(e);
        // "to" counts only with a blank on both sides. The blank before it is looked up at p[-1]
        // because parse_array_index may itself have skipped it after "last". In "[1to 3]" the
        // index becomes a cell and the check for "]" then fails.
        if (e - p >= 4 && is_space(p[-1]) && p[0] == 't' && p[1] == 'o' && is_space(p[2])) {
          p += 2;
          skip_ws(p, e);
          if (parse_array_index(p, e, &last)) return fail(p);
          // Order can be checked only when both ends count from the same side: "3 to 1" and
          // "last-1 to last-3" are refused. A mixed range depends on the array's length and is
          // left to get_array_range.
          if (!first.from_end && !last.from_end && last.index < first.index) return fail(p);
          if (first.from_end && last.from_end && first.index < last.index) return fail(p);
          path->append(new JsonPathLeg(JPL_ARRAY_RANGE, first, last));
        } else {
          path->append(new JsonPathLeg(JPL_ARRAY_CELL, first));
        }
      }
      skip_ws(p, e);
      if (p == e) return fail(e);
      if (*p++ != ']') return fail(p);
      continue;
    }
    if (*p == '*') {
      if (p + 1 == e) return fail(e);
      if (p[1] != '*') return fail(p + 2);
      if (p + 2 == e) return fail(e);
      // A third asterisk directly after the two is refused, and the position is that asterisk's.
      if (p[2] == '*') return fail(p + 2);
      p += 2;
      path->append(new JsonPathLeg(JPL_ELLIPSIS));
      continue;
    }
    return fail(p);
  }
}

// ---- legs and paths ------------------------------------------------------------------

std::pair<size_t, size_t> JsonPathLeg::get_array_range(size_t size) const {
  // The result is half open and clipped to size. With size 5, "1 to 3" gives {1, 4} and "last-2 to
  // last" gives {2, 5}. A mixed range may come out reversed: "last to 1" gives {4, 2}, so callers
  // must take first >= second as empty.
  if (kind == JPL_ARRAY_WILDCARD) return {0, size};
  size_t begin, end;
  if (first.from_end)
    begin = first.index < size ? size - 1 - first.index : 0;
  else
    begin = std::min<size_t>(first.index, size);
  if (last.from_end)
    end = last.index < size ? size - last.index : 0;
  else
    end = last.index < size ? last.index + 1 : size;
  return {begin, end};
}

bool JsonPathLeg::is_autowrap() const {
  // Index 0 covers both "[0]" and "[last]", which name the same element of a one-element array.
  if (kind == JPL_ARRAY_CELL) return first.index == 0;
  if (kind == JPL_ARRAY_RANGE) {
    // A range qualifies when it selects the element of an array of size 1: "0 to 2" gives {0, 1},
    // while "1 to 2" gives {1, 1} and does not.
    auto r = get_array_range(1);
    return r.first < r.second;
  }
  return false;
}

bool append_array_index(ZPStdString *buf, size_t index, bool from_end) {
  // Room for the 20 digits of the largest 64-bit value, so the conversion cannot run out of space.
  char num[24];
  if (from_end) {
    buf->append("last", 4);
    if (index == 0) return false;
    buf->push_back('-');
  }
  auto r = std::to_chars(num, num + sizeof num, index);
  buf->append(num, static_cast<size_t>(r.ptr - num));
  return false;
}

// False means success. A name that is no identifier is written quoted, so that a dot or blank
// inside it is not read as path syntax.
bool JsonPathLeg::to_string(ZPStdString *buf) const {
  switch (kind) {
    case JPL_MEMBER:
      buf->push_back('.');
      if (is_ecmascript_identifier(member_name.data(), member_name.size())) {
        buf->append(member_name);
        return false;
      }
      return double_quote(member_name.data(), member_name.size(), buf);
    case JPL_ARRAY_CELL:
      buf->push_back('[');
      append_array_index(buf, first.index, first.from_end);
      buf->push_back(']');
      return false;
    case JPL_ARRAY_RANGE:
      buf->push_back('[');
      append_array_index(buf, first.index, first.from_end);
      buf->append(" to ", 4);
      append_array_index(buf, last.index, last.from_end);
      buf->push_back(']');
      return false;
    case JPL_MEMBER_WILDCARD:
      buf->append(".*", 2);
      return false;
    case JPL_ARRAY_WILDCARD:
      buf->append("[*]", 3);
      return false;
    case JPL_ELLIPSIS:
      buf->append("**", 2);
      return false;
    default:
      return true;
  }
}

// Takes ownership of leg at once: if push_back raises, hold frees it; after that the path does, in
// clear.
void JsonPath::append(JsonPathLeg *leg) {
  ZPStdUniquePtr<JsonPathLeg> hold(leg);
  legs_.push_back(leg);
  hold.release();
}

void JsonPath::clear() {
  for (const JsonPathLeg *l : legs_) delete l;
  legs_.clear();
}

// The remaining kinds, a named member and a single cell, each pick at most one child.
bool JsonPath::can_match_many() const {
  for (const JsonPathLeg *l : legs_)
    if (l->kind == JPL_ARRAY_RANGE || l->kind == JPL_MEMBER_WILDCARD || l->kind == JPL_ARRAY_WILDCARD ||
        l->kind == JPL_ELLIPSIS)
      return true;
  return false;
}

bool JsonPath::to_string(ZPStdString *buf) const {
  buf->push_back('$');
  for (const JsonPathLeg *l : legs_)
    if (l->to_string(buf)) return true;
  return false;
}

// Reorders the legs in place, so to_string afterwards writes them in the new order.
void JsonPath::reverse() { std::reverse(legs_.begin(), legs_.end()); }
