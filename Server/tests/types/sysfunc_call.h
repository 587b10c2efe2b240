// Calling a built-in handler from the type tests: a result cell freed at the
// end of its scope, and a call that frees the argument cells whether the
// handler returns or raises.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "types/numeric/int_sysfunc.h"
#include "types/zpvar.h"
#include "value_cells.h"

namespace cells {

inline ZPVar null_var() { return ZPVar{}; }

struct Result {
  ZPVar v{};
  ~Result() { var_free(&v); }
  bool null() const { return var_is_null(&v); }
  std::string str() const { return std::string(var_data(&v), v.len); }
  int32_t i4() const {
    int32_t x = 0;
    std::memcpy(&x, var_data(&v), 4);
    return x;
  }
  int64_t i8() const {
    int64_t x = 0;
    std::memcpy(&x, var_data(&v), 8);
    return x;
  }
};

inline void call(SysFuncFn fn, std::initializer_list<ZPVar> args, Result &r) {
  std::vector<ZPVar> cells(args);
  SysFuncArgs a{static_cast<int>(cells.size()), nullptr, cells.data()};
  try {
    fn(&a, &r.v);
  } catch (...) {
    for (ZPVar &c : cells) var_free(&c);
    throw;
  }
  for (ZPVar &c : cells) var_free(&c);
}

}  // namespace cells
