// Lookups over stored JSON text without building its tree. Stored text is
// canonical and valid (every route into a JSON value parses and prints it),
// and the canonical text of a value is the very span of the text it
// occupies, so a path of member, cell and wildcard legs is answered by
// walking the text and taking the spans of the values it reaches, in the
// order the seek over the tree finds them.
#include <cstdint>
#include <cstring>

#include "types/json/json_sql.h"

namespace {

// The bytes that matter while skipping a container: quotes and brackets.
struct StructuralTable {
  bool t[256] = {};
  constexpr StructuralTable() {
    t[static_cast<unsigned char>('"')] = t[static_cast<unsigned char>('{')] = t[static_cast<unsigned char>('[')] = true;
    t[static_cast<unsigned char>('}')] = t[static_cast<unsigned char>(']')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return t[c]; }
};
constexpr StructuralTable kStructural;

constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
// Non-zero when one of the eight bytes of v is zero.
inline uint64_t zero_byte(uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline uint64_t load8(const char *p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Whether any of the eight bytes at p is a quote or a bracket. A bracket
// with bit 5 set is '{' or '}', so '[' and ']' are found with them.
inline bool has_structural(const char *p) {
  const uint64_t x = load8(p), y = x | 0x2020202020202020ULL;
  return (zero_byte(x ^ (kOnes * '"')) | zero_byte(y ^ (kOnes * '{')) | zero_byte(y ^ (kOnes * '}'))) != 0;
}
// Whether any of the eight bytes at p is a quote or a backslash.
inline bool has_quote_or_escape(const char *p) {
  const uint64_t x = load8(p);
  return (zero_byte(x ^ (kOnes * '"')) | zero_byte(x ^ (kOnes * '\\'))) != 0;
}

struct Scan {
  const char *p, *e;

  void ws() {
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
  }
  // Past a string starting at p ('"'); false on a cut text. *escaped tells
  // whether the string holds an escape.
  bool skip_string(bool *escaped = nullptr) {
    p++;
    bool esc = false;
    while (p < e) {
      while (e - p >= 8 && !has_quote_or_escape(p)) p += 8;
      if (p == e) break;
      const char c = *p++;
      if (c == '"') {
        if (escaped) *escaped = esc;
        return true;
      }
      if (c == '\\') {
        esc = true;
        p++;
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
        // Most bytes of a container are neither quotes nor brackets: eight
        // at a time while none of them is one.
        while (e - p >= 8 && !has_structural(p)) p += 8;
        while (p < e && !kStructural[static_cast<unsigned char>(*p)]) p++;
        if (p == e) return false;
        c = *p;
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '{' || c == '[') {
          depth++;
        } else if (--depth == 0) {
          p++;
          return true;
        }
        p++;
      }
      return false;
    }
    while (p < e && *p != ',' && *p != ']' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
    return true;
  }
  // After a member or element: true at a ", " that another follows.
  bool next_item() {
    ws();
    if (p < e && *p == ',') {
      p++;
      ws();
      return true;
    }
    return false;
  }
  // At a member's key: its bytes (without quotes) and p at its value; false
  // on a key written with escapes or a text it cannot read.
  bool read_key(const char **k, size_t *klen) {
    if (p >= e || *p != '"') return false;
    *k = p + 1;
    bool escaped = false;
    if (!skip_string(&escaped) || escaped) return false;
    *klen = static_cast<size_t>(p - 1 - *k);
    ws();
    if (p >= e || *p != ':') return false;
    p++;
    ws();
    return true;
  }
};

enum { UNKNOWN = -1 };

bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Contract: the values legs[i..] reach from the value at s.p appended to
// hits in the order of the tree seek (members in key order, which is their
// order in canonical text); UNKNOWN when the text holds what this walk
// does not read, else 0.
int collect(Scan s, const JsonTextLeg *legs, int i, int n, JsonSpans *hits) {
  s.ws();
  if (i == n) {
    const char *b = s.p;
    if (!s.skip_value()) return UNKNOWN;
    hits->push_back(JsonSpan{b, s.p});
    return 0;
  }
  const JsonTextLeg &leg = legs[i];
  if (s.p >= s.e) return UNKNOWN;
  const char c = *s.p;
  switch (leg.kind) {
    case JsonTextLeg::MEMBER:
    case JsonTextLeg::MEMBERS: {
      if (c != '{') return 0;
      s.p++;
      s.ws();
      if (s.p < s.e && *s.p == '}') return 0;
      do {
        const char *k;
        size_t klen;
        if (!s.read_key(&k, &klen)) return UNKNOWN;
        if (leg.kind == JsonTextLeg::MEMBERS) {
          if (collect(s, legs, i + 1, n, hits) == UNKNOWN) return UNKNOWN;
        } else if (klen == leg.len && std::memcmp(k, leg.name, klen) == 0) {
          return collect(s, legs, i + 1, n, hits);
        }
        if (!s.skip_value()) return UNKNOWN;
      } while (s.next_item());
      return 0;
    }
    case JsonTextLeg::CELL:
    case JsonTextLeg::CELLS: {
      // Cell 0 of a value that is no array is the value itself.
      if (c != '[') return leg.kind == JsonTextLeg::CELL && leg.index == 0 ? collect(s, legs, i + 1, n, hits) : 0;
      s.p++;
      s.ws();
      if (s.p < s.e && *s.p == ']') return 0;
      uint64_t k = 0;
      do {
        if (leg.kind == JsonTextLeg::CELLS) {
          if (collect(s, legs, i + 1, n, hits) == UNKNOWN) return UNKNOWN;
        } else if (k == leg.index) {
          return collect(s, legs, i + 1, n, hits);
        }
        if (!s.skip_value()) return UNKNOWN;
        k++;
      } while (s.next_item());
      return 0;
    }
  }
  return UNKNOWN;
}

}  // namespace

int json_simple_path(const char *p, size_t n, JsonTextLeg *legs, int max) {
  const char *e = p + n;
  if (p == e || *p++ != '$') return UNKNOWN;
  int count = 0;
  while (p < e) {
    if (count == max) return UNKNOWN;
    JsonTextLeg &leg = legs[count++];
    if (*p == '.') {
      p++;
      if (p < e && *p == '*') {
        leg.kind = JsonTextLeg::MEMBERS;
        p++;
        continue;
      }
      if (p == e || !is_ident_start(*p)) return UNKNOWN;
      const char *b = p;
      while (p < e && is_ident(*p)) p++;
      leg.kind = JsonTextLeg::MEMBER;
      leg.name = b;
      leg.len = static_cast<size_t>(p - b);
      continue;
    }
    if (*p != '[' || ++p == e) return UNKNOWN;
    if (*p == '*') {
      leg.kind = JsonTextLeg::CELLS;
      p++;
    } else {
      // Decimal digits without a leading zero (but 0 itself), at most 18.
      const char *b = p;
      uint64_t v = 0;
      while (p < e && *p >= '0' && *p <= '9' && p - b < 18) v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      if (p == b || (*b == '0' && p - b > 1)) return UNKNOWN;
      leg.kind = JsonTextLeg::CELL;
      leg.index = v;
    }
    if (p == e || *p++ != ']') return UNKNOWN;
  }
  return count;
}

int json_text_seek(const char *text, size_t len, const JsonTextLeg *legs, int n, JsonSpans *hits) {
  return collect(Scan{text, text + len}, legs, 0, n, hits);
}

int json_text_lookup(const char *text, size_t len, const JsonSeekablePath &path, JsonSpans *hits) {
  enum { MAX_LEGS = 32 };
  JsonTextLeg legs[MAX_LEGS];
  int n = 0;
  for (const JsonPathLeg *l : path) {
    if (n == MAX_LEGS) return UNKNOWN;
    JsonTextLeg &t = legs[n++];
    switch (l->kind) {
      case JPL_MEMBER:
        t.kind = JsonTextLeg::MEMBER;
        t.name = l->member_name.data();
        t.len = l->member_name.size();
        break;
      case JPL_ARRAY_CELL:
        if (l->first.from_end) return UNKNOWN;
        t.kind = JsonTextLeg::CELL;
        t.index = l->first.index;
        break;
      case JPL_MEMBER_WILDCARD:
        t.kind = JsonTextLeg::MEMBERS;
        break;
      case JPL_ARRAY_WILDCARD:
        t.kind = JsonTextLeg::CELLS;
        break;
      default:
        return UNKNOWN;
    }
  }
  return json_text_seek(text, len, legs, n, hits);
}
