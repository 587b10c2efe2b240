// Argument cells of the built-in handlers, for the type tests: each holds
// the value's bytes inline (up to 8) or in its owned buffer, not NULL.
#pragma once

#include <cstdint>
#include <string>

#include "types/zpvar.h"

namespace cells {

inline ZPVar bytes(const void *p, uint32_t n) {
  ZPVar v{};
  var_set_bytes(&v, p, n);
  return v;
}
inline ZPVar i4(int32_t x) { return bytes(&x, 4); }
inline ZPVar i8(int64_t x) { return bytes(&x, 8); }
inline ZPVar r4(float x) { return bytes(&x, 4); }
inline ZPVar r8(double x) { return bytes(&x, 8); }
inline ZPVar text(const std::string &s) { return bytes(s.data(), static_cast<uint32_t>(s.size())); }
inline std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }

}  // namespace cells
