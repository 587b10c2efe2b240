// Lookups over stored JSON text without building its tree. Stored text is
// canonical and valid (every route into a JSON value parses and prints it),
// and the canonical text of a value is the very span of the text it
// occupies, so a path of member, cell and wildcard legs is answered by
// walking the text and taking the spans of the values it reaches, in the
// order the seek over the tree finds them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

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

// The bytes that end a number or a literal: separators, closing brackets
// and white space.
struct ScalarEndTable {
  bool t[256] = {};
  constexpr ScalarEndTable() {
    for (const char c : {',', ']', '}', ' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](unsigned char c) const { return t[c]; }
};
constexpr ScalarEndTable kScalarEnd;

// Byte masks of thirty-two bytes at a time (bit i for the byte at p + i),
// from two loads of sixteen.
struct Block {
  __m128i lo, hi;
  explicit Block(const char *p)
      : lo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        hi(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16))) {}
  static uint32_t mask16(__m128i x, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
  }
  uint32_t eq(char c) const { return mask16(lo, c) | mask16(hi, c) << 16; }
  // The mask of c after bit 5 is set in every byte: '{' finds '[' too and
  // '}' finds ']'.
  uint32_t eq_folded(char c) const {
    const __m128i f = _mm_set1_epi8(0x20);
    return mask16(_mm_or_si128(lo, f), c) | mask16(_mm_or_si128(hi, f), c) << 16;
  }
};
inline uint32_t eq_mask(__m128i x, char c) { return Block::mask16(x, c); }
// Bit i set when an odd number of the bits 0..i of m are set: over the
// quote mask, the bytes that lie inside a string (its opening quote
// included, its closing quote not).
inline uint32_t prefix_xor32(uint32_t m) {
  m ^= m << 1;
  m ^= m << 2;
  m ^= m << 4;
  m ^= m << 8;
  m ^= m << 16;
  return m;
}

// The number of set bits of m, without the library call a build for the
// base instruction set makes of the builtin.
inline int bit_count(uint32_t m) {
  m = m - ((m >> 1) & 0x55555555u);
  m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
  m = (m + (m >> 4)) & 0x0f0f0f0fu;
  return static_cast<int>((m * 0x01010101u) >> 24);
}

struct Scan {
  const char *p, *e;

  void ws() {
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) p++;
  }
  // Past the rest of a string whose opening quote is behind p; false on a
  // cut text. *esc is set when the string holds an escape.
  bool string_rest(bool *esc) {
    while (p < e) {
      // Sixteen bytes at a time to the next quote or backslash.
      while (e - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const uint32_t m = eq_mask(x, '"') | eq_mask(x, '\\');
        if (m) {
          p += __builtin_ctz(m);
          break;
        }
        p += 16;
      }
      if (p == e) break;
      const char c = *p++;
      if (c == '"') return true;
      if (c == '\\') {
        *esc = true;
        p++;
      }
    }
    return false;
  }
  // Past a string starting at p ('"'); false on a cut text. *escaped tells
  // whether the string holds an escape.
  bool skip_string(bool *escaped = nullptr) {
    p++;
    bool esc = false;
    if (!string_rest(&esc)) return false;
    if (escaped) *escaped = esc;
    return true;
  }
  // Contract: past the container whose bytes from p on lie at nesting
  // depth `depth` (0 at its opening bracket) and outside strings; a byte at
  // a time. False on text it cannot read.
  bool container_rest(int depth) {
    while (p < e) {
      while (p < e && !kStructural[static_cast<unsigned char>(*p)]) p++;
      if (p == e) return false;
      const char c = *p;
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
  // The opening and closing brackets of a block at p (bit i for the byte
  // at p + i) taken in order: true with p past the bracket that brings
  // *depth to 0, else false with *depth after the block.
  bool closes_in(uint32_t open, uint32_t close, int *depth) {
    // A block of strings only, the common case, changes no depth.
    for (uint32_t m = open | close; m; m &= m - 1) {
      const int k = __builtin_ctz(m);
      if (open >> k & 1) {
        ++*depth;
      } else if (--*depth == 0) {
        p += k + 1;
        return true;
      }
    }
    return false;
  }
  // Contract: past the container at p ('{' or '['); false on text it cannot
  // read. Thirty-two bytes at a time while they hold no backslash: the quote
  // mask tells which bytes lie inside strings and the brackets outside them
  // give the depth; a block with a backslash, and the last bytes, go a byte
  // at a time.
  bool skip_container() {
    int depth = 0;
    bool in_string = false;
    while (e - p >= 32) {
      const Block x(p);
      if (x.eq('\\')) break;
      const uint32_t inside = prefix_xor32(x.eq('"')) ^ (in_string ? 0xffffffffu : 0u);
      if (closes_in(x.eq_folded('{') & ~inside, x.eq_folded('}') & ~inside, &depth)) return true;
      // The last bit of the running parity: an odd count of quotes ends
      // the block inside a string.
      in_string = inside >> 31;
      p += 32;
    }
    // Sixteen bytes more the same way before the last ones.
    if (e - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const __m128i y = _mm_or_si128(x, _mm_set1_epi8(0x20));
      if (!eq_mask(x, '\\')) {
        const uint32_t inside = (prefix_xor32(eq_mask(x, '"')) ^ (in_string ? 0xffffu : 0u)) & 0xffffu;
        if (closes_in(eq_mask(y, '{') & ~inside, eq_mask(y, '}') & ~inside, &depth)) return true;
        in_string = inside >> 15;
        p += 16;
      }
    }
    if (in_string) {
      bool esc = false;
      if (!string_rest(&esc)) return false;
    }
    return container_rest(depth);
  }
  // Past the value at p; false on text it cannot read.
  bool skip_value() {
    if (p >= e) return false;
    const char c = *p;
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') return skip_container();
    while (p < e && !kScalarEnd[static_cast<unsigned char>(*p)]) p++;
    return true;
  }
  // After a member or element: true at a ", " that another follows.
  bool next_item() {
    // Canonical text separates items by exactly ", ".
    if (e - p >= 3 && p[0] == ',' && p[1] == ' ' && static_cast<unsigned char>(p[2]) > ' ') {
      p += 2;
      return true;
    }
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
  [[gnu::always_inline]] bool read_key(const char **k, size_t *klen) {
    if (p >= e || *p != '"') return false;
    *k = p + 1;
    bool escaped = false;
    if (!skip_string(&escaped) || escaped) return false;
    *klen = static_cast<size_t>(p - 1 - *k);
    return key_colon();
  }
  // Past the colon after a key and the white space around it; false when
  // no colon follows.
  [[gnu::always_inline]] bool key_colon() {
    // Canonical text follows a key with exactly ": ".
    if (e - p >= 3 && p[0] == ':' && p[1] == ' ' && static_cast<unsigned char>(p[2]) > ' ') {
      p += 2;
      return true;
    }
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

// n bytes at a and b equal: a loop for the short names of paths, which
// beats the library call on every row.
inline bool same_bytes(const char *a, const char *b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool has_backslash(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] == '\\') return true;
  return false;
}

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
        // The wanted key itself: its name and then the closing quote. The
        // bytes are the key's only when they hold no backslash (an escape
        // such as \n reads as another key).
        if (leg.kind == JsonTextLeg::MEMBER && s.e - s.p > static_cast<ptrdiff_t>(leg.len) + 1 && *s.p == '"' &&
            s.p[leg.len + 1] == '"' && same_bytes(s.p + 1, leg.name, leg.len) && !has_backslash(leg.name, leg.len)) {
          s.p += leg.len + 2;
          if (!s.key_colon()) return UNKNOWN;
          return collect(s, legs, i + 1, n, hits);
        }
        const char *k;
        size_t klen;
        if (!s.read_key(&k, &klen)) return UNKNOWN;
        if (leg.kind == JsonTextLeg::MEMBERS) {
          if (collect(s, legs, i + 1, n, hits) == UNKNOWN) return UNKNOWN;
        } else if (klen == leg.len && same_bytes(k, leg.name, klen)) {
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

// Contract: where the one value that member and cell legs[0..n) reach from
// the value at s.p begins: 1 with *value, 0 when they reach none, UNKNOWN
// for other legs (when the walk comes to one) or text this walk does not
// read. The same value, found the same way, as collect's.
int find_one(Scan s, const JsonTextLeg *legs, int n, const char **value) {
  for (int i = 0; i < n; i++) {
    s.ws();
    if (s.p >= s.e) return UNKNOWN;
    const JsonTextLeg &leg = legs[i];
    const char c = *s.p;
    if (leg.kind == JsonTextLeg::MEMBER) {
      if (c != '{') return 0;
      s.p++;
      s.ws();
      if (s.p < s.e && *s.p == '}') return 0;
      bool found = false;
      do {
        // The wanted key itself: its name and then the closing quote (bytes
        // with a backslash would spell another key).
        if (s.e - s.p > static_cast<ptrdiff_t>(leg.len) + 1 && *s.p == '"' && s.p[leg.len + 1] == '"' &&
            same_bytes(s.p + 1, leg.name, leg.len) && !has_backslash(leg.name, leg.len)) {
          s.p += leg.len + 2;
          if (!s.key_colon()) return UNKNOWN;
          found = true;
          break;
        }
        const char *k;
        size_t klen;
        if (!s.read_key(&k, &klen)) return UNKNOWN;
        if (klen == leg.len && same_bytes(k, leg.name, klen)) {
          found = true;
          break;
        }
        if (!s.skip_value()) return UNKNOWN;
      } while (s.next_item());
      if (!found) return 0;
      continue;
    }
    if (leg.kind != JsonTextLeg::CELL) return UNKNOWN;
    // Cell 0 of a value that is no array is the value itself.
    if (c != '[') {
      if (leg.index == 0) continue;
      return 0;
    }
    s.p++;
    s.ws();
    if (s.p < s.e && *s.p == ']') return 0;
    uint64_t k = 0;
    bool found = false;
    do {
      if (k == leg.index) {
        found = true;
        break;
      }
      if (!s.skip_value()) return UNKNOWN;
      k++;
    } while (s.next_item());
    if (!found) return 0;
  }
  s.ws();
  if (s.p >= s.e) return UNKNOWN;
  *value = s.p;
  return 1;
}

// The nesting depth and string state of canonical text up to a point,
// carried forward: blocks of thirty-two bytes without a backslash by their
// quote parity and bracket counts, the rest a byte at a time.
struct DepthScan {
  const char *p;
  int depth = 0;
  bool in_string = false, escaped = false;

  void byte(char c) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      depth--;
    }
  }
  // Takes in the bytes [p, to).
  void advance(const char *to) {
    while (to - p >= 32) {
      const Block x(p);
      if (escaped || x.eq('\\')) {
        for (const char *b = p + 32; p < b; p++) byte(*p);
        continue;
      }
      const uint32_t inside = prefix_xor32(x.eq('"')) ^ (in_string ? 0xffffffffu : 0u);
      depth += bit_count(x.eq_folded('{') & ~inside) - bit_count(x.eq_folded('}') & ~inside);
      in_string = inside >> 31;
      p += 32;
    }
    for (; p < to; p++) byte(*p);
  }
};

// The first place at or after p where the bytes '"' key '"' ':' begin, or
// null. Sixteen places at a time by the two quotes, the colon and the key's
// first byte, then the key's bytes.
const char *find_key_pattern(const char *p, const char *e, const char *key, size_t klen) {
  const size_t n = klen + 3;
  if (static_cast<size_t>(e - p) < n) return nullptr;
  const char *last = e - n;  // the last place a pattern may begin
  const char first = klen ? key[0] : '"';
  while (last - p >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + klen + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + klen + 2));
    for (uint32_t m = eq_mask(a, '"') & eq_mask(a1, first) & eq_mask(b, '"') & eq_mask(c, ':'); m; m &= m - 1) {
      const char *q = p + __builtin_ctz(m);
      if (std::memcmp(q + 1, key, klen) == 0) return q;
    }
    p += 16;
  }
  for (; p <= last; p++)
    if (p[0] == '"' && p[klen + 1] == '"' && p[klen + 2] == ':' && std::memcmp(p + 1, key, klen) == 0) return p;
  return nullptr;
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

int json_text_find(const char *text, size_t len, const JsonTextLeg *legs, int n, const char **value) {
  return find_one(Scan{text, text + len}, legs, n, value);
}

bool json_scalar_end(char c) { return kScalarEnd[static_cast<unsigned char>(c)]; }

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

// Contract: the value of the member named key of the object whose canonical
// text is [text, text + len): 1 with its span, 0 when the object has no
// such member, -1 when the text is no object or cannot be read. A place
// where '"' key '"' ':' stands outside strings is a key of that name (a key
// of a string without a quote or backslash, which is the caller's to
// ensure); it is the object's own member when it lies at depth 1.
int json_text_member_at(const char *text, size_t len, const char *key, size_t klen, const char **value) {
  const char *const e = text + len;
  if (len < 2 || text[0] != '{') return UNKNOWN;
  DepthScan ds{text};
  for (const char *from = text + 1;;) {
    const char *hit = find_key_pattern(from, e, key, klen);
    if (hit == nullptr) return 0;
    ds.advance(hit);
    if (!ds.in_string && ds.depth == 1) {
      Scan s{hit + klen + 3, e};
      s.ws();
      if (s.p >= e) return UNKNOWN;
      *value = s.p;
      return 1;
    }
    from = hit + 1;
  }
}

int json_text_member(const char *text, size_t len, const char *key, size_t klen, JsonSpan *value) {
  const char *b = nullptr;
  const int r = json_text_member_at(text, len, key, klen, &b);
  if (r != 1) return r;
  Scan s{b, text + len};
  if (!s.skip_value()) return UNKNOWN;
  *value = JsonSpan{b, s.p};
  return 1;
}

// Contract: the spans of the elements of the array at text (its '[') whose
// elements are all scalars, in order, read up to its closing bracket; -1
// for no array, a container element or text that cannot be read.
int json_text_scalar_elements(const char *text, const char *end, JsonSpans *elems) {
  Scan s{text, end};
  if (s.p >= s.e || *s.p != '[') return UNKNOWN;
  s.p++;
  s.ws();
  if (s.p < s.e && *s.p == ']') return 0;
  do {
    if (s.p >= s.e || *s.p == '[' || *s.p == '{') return UNKNOWN;
    const char *b = s.p;
    if (!s.skip_value() || s.p == b) return UNKNOWN;
    elems->push_back(JsonSpan{b, s.p});
  } while (s.next_item());
  return s.p < s.e && *s.p == ']' ? 0 : UNKNOWN;
}
