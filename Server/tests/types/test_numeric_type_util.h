// Helpers of the integer and NUMERIC module tests: building cells, calling
// handlers, reading results and catching raised errors.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "test_raised.h"

namespace numtest {

inline ZPVar ival(int64_t v, int width) {
  ZPVar c{};
  ix_set_int(&c, v, width);
  return c;
}
inline ZPVar i4(int64_t v) { return ival(v, 4); }
inline ZPVar i8(int64_t v) { return ival(v, 8); }
inline ZPVar null_cell() { return ZPVar{}; }
inline ZPVar text(const std::string &s) {
  ZPVar c{};
  var_set_bytes(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}
inline ZPVar r8(double d) {
  ZPVar c{};
  c.flags = VAR_NOTNULL;
  c.len = 8;
  c.val.f8 = d;
  return c;
}
// A NUMERIC cell from its text (free form).
inline ZPVar num(const std::string &s) {
  ZPVar src = text(s), c{};
  str_to_n(&src, -1, &c);
  var_free(&src);
  return c;
}

inline int64_t as_int(const ZPVar &v) { return ix_get(&v, static_cast<int>(v.len)); }
inline std::string as_text(const ZPVar &v) { return std::string(var_data(&v), v.len); }
inline std::string as_num(const ZPVar &v) {
  char t[DEC_STR_SIZE];
  numeric2str(reinterpret_cast<const Decimal *>(var_data(&v)), static_cast<int>(v.len), t);
  return t;
}
inline int num_scale(const ZPVar &v) { return var_data(&v)[0] & DEC_SCALE_MASK; }
// The printed text (trailing fraction zeros dropped) and the held scale.
inline std::string as_exact(const ZPVar &v) { return as_num(v) + "/" + std::to_string(num_scale(v)); }

// Runs a handler over the given argument cells.
inline ZPVar call(SysFuncFn fn, std::vector<ZPVar> args) {
  std::vector<TypeID> types(args.size(), 0);
  SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
  ZPVar r{};
  fn(&a, &r);
  return r;
}

// Sets error_for_division_zero for one scope.
struct DivZeroScope {
  bool saved;
  explicit DivZeroScope(bool on) : saved(error_for_division_zero) { error_for_division_zero = on; }
  ~DivZeroScope() { error_for_division_zero = saved; }
};

// Gives the calling thread a session with the given compatibility mode.
struct CompatScope {
  SessionState dbc{};
  SessionState *saved;
  explicit CompatScope(int mode) {
    Thd *t = curr_thd();
    saved = t->conn;
    dbc.compat_mode = static_cast<uint8_t>(mode);
    t->conn = &dbc;
  }
  ~CompatScope() { curr_thd()->conn = saved; }
};

}  // namespace numtest
