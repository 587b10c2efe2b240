// Comparison helpers shared by the character-set tests.
#pragma once

#include <string>

#include "charset/charset.h"

inline const uchar *U(const char *s) { return (const uchar *)s; }
inline int sgn(int v) { return (v > 0) - (v < 0); }
// strnncoll of two byte strings (prefix: a may be a prefix of b).
inline int coll(const CharSet *cs, const std::string &a, const std::string &b, bool prefix = false) {
  return cs->collation_ops->strnncoll(cs, U(a.data()), a.size(), U(b.data()), b.size(), prefix);
}
// strnncollsp: trailing spaces ignored.
inline int collsp(const CharSet *cs, const std::string &a, const std::string &b) {
  return cs->collation_ops->strnncollsp(cs, U(a.data()), a.size(), U(b.data()), b.size());
}
