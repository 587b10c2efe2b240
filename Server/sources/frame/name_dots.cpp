// The stored form of the dots of quoted identifiers; see name_dots.h.
#include "frame/name_dots.h"

#include <cstring>

#include "frame/memctx.h"

// Converts names between the stored NAME_DOT byte and the visible '.', one byte for one, so
// lengths never change and buffers can be edited in place.
bool name_has_dot(const char *s, size_t n) { return s != nullptr && std::memchr(s, NAME_DOT, n) != nullptr; }

void cata_name_to_user(char *s, size_t n) {
  if (s == nullptr) return;
  for (size_t i = 0; i < n; i++)
    if (s[i] == NAME_DOT) s[i] = '.';
}

const char *cata_name_shown(MemCtx *ctx, const char *name) {
  if (name == nullptr) return nullptr;
  const size_t n = std::strlen(name);
  // The result may be name itself, so it lives no longer than name does, and a caller must not
  // free it unconditionally.
  if (!name_has_dot(name, n)) return name;
  char *copy = mc_strdup(ctx, name);
  cata_name_to_user(copy, n);
  return copy;
}

std::string cata_name_shown(const char *name, size_t n) {
  std::string s(name != nullptr ? name : "", name != nullptr ? n : 0);
  cata_name_to_user(s.data(), s.size());
  return s;
}

void cata_text_to_user(char *s, size_t n) {
  if (s == nullptr) return;
  char quote = 0;
  for (size_t i = 0; i < n; i++) {
    const char ch = s[i];
    // A quote character of the other kind inside an open span is plain text: in 'a"b' the double
    // quote opens nothing, so the literal keeps its bytes.
    if (quote == 0 && (ch == '"' || ch == '\'')) {
      quote = ch;
    } else if (ch == quote) {
      quote = 0;  // a doubled quote closes and opens again: the same span
    } else if (quote == '"' && ch == NAME_DOT) {
      s[i] = '.';
    }
  }
}

void cata_name_from_user(char *s, size_t n) {
  if (s == nullptr) return;
  for (size_t i = 0; i < n; i++)
    if (s[i] == '.') s[i] = NAME_DOT;
}
