// A lookup over stored JSON text without building its tree: the text of the
// value a path of member and cell legs reaches. Stored text is canonical and
// valid (every route into a JSON value parses and prints it), and the
// canonical text of a value is the very span of the text it occupies, so
// such a path is answered by walking the text and stopping at the value.
#include <cstring>

#include "types/json/json_sql.h"

namespace {

struct Scan {
  const char *p, *e;

  void ws() {
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
  }
  // Past a string starting at p ('"'); false on a cut text.
  bool skip_string() {
    p++;
    while (p < e) {
      char c = *p++;
      if (c == '\\') {
        if (p >= e) return false;
        p++;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  // Past the value at p; false on text it cannot read.
  bool skip_value() {
    if (p >= e) return false;
    char c = *p;
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (p < e) {
        c = *p;
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '{' || c == '[') depth++;
        if (c == '}' || c == ']') {
          depth--;
          if (depth == 0) {
            p++;
            return true;
          }
        }
        p++;
      }
      return false;
    }
    while (p < e && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
    return true;
  }
};

enum Found { FOUND, ABSENT, UNKNOWN };

// Contract: in text (valid JSON), the member named key of the object at
// s.p; s.p is left at its value. UNKNOWN for a key written with escapes.
Found member(Scan &s, const ZPStdString &key) {
  s.ws();
  if (s.p >= s.e || *s.p != '{') return ABSENT;
  s.p++;
  s.ws();
  if (s.p < s.e && *s.p == '}') return ABSENT;
  while (s.p < s.e) {
    s.ws();
    if (s.p >= s.e || *s.p != '"') return UNKNOWN;
    const char *k = s.p + 1;
    if (!s.skip_string()) return UNKNOWN;
    const size_t klen = static_cast<size_t>(s.p - 1 - k);
    if (std::memchr(k, '\\', klen)) return UNKNOWN;
    s.ws();
    if (s.p >= s.e || *s.p != ':') return UNKNOWN;
    s.p++;
    s.ws();
    if (klen == key.size() && std::memcmp(k, key.data(), klen) == 0) return FOUND;
    if (!s.skip_value()) return UNKNOWN;
    s.ws();
    if (s.p < s.e && *s.p == ',') {
      s.p++;
      continue;
    }
    return ABSENT;
  }
  return UNKNOWN;
}

// Element index of the array at s.p; a value that is no array is its own
// element 0 (the lookup wraps it).
Found cell(Scan &s, uint64_t index) {
  s.ws();
  if (s.p >= s.e) return UNKNOWN;
  if (*s.p != '[') return index == 0 ? FOUND : ABSENT;
  s.p++;
  s.ws();
  if (s.p < s.e && *s.p == ']') return ABSENT;
  for (uint64_t i = 0; s.p < s.e; i++) {
    s.ws();
    if (i == index) return FOUND;
    if (!s.skip_value()) return UNKNOWN;
    s.ws();
    if (s.p < s.e && *s.p == ',') {
      s.p++;
      continue;
    }
    return ABSENT;
  }
  return UNKNOWN;
}

}  // namespace

// Contract: for a path of member legs and cells counted from the start, the
// span [*vb, *ve) of the value it reaches in the canonical text (with
// wrapping of non-arrays for cell 0), 1; 0 when it reaches nothing; -1 when
// the text or path is outside what this walk reads (the caller then takes
// the tree).
int json_text_lookup(const char *text, size_t len, const JsonSeekablePath &path, const char **vb,
                     const char **ve) {
  Scan s{text, text + len};
  for (const JsonPathLeg *leg : path) {
    Found f;
    if (leg->kind == JPL_MEMBER)
      f = member(s, leg->member_name);
    else if (leg->kind == JPL_ARRAY_CELL && !leg->first.from_end)
      f = cell(s, leg->first.index);
    else
      return -1;
    if (f == UNKNOWN) return -1;
    if (f == ABSENT) return 0;
  }
  s.ws();
  const char *b = s.p;
  if (!s.skip_value()) return -1;
  *vb = b;
  *ve = s.p;
  return *ve > *vb ? 1 : -1;
}
