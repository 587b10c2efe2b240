// Calling built-in handlers directly: argument cells from hexadecimal
// texts, integers and NULLs, the result as hexadecimal text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "zp_raised.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace pl_test {

struct BArg {
  enum Kind { kNull, kBytes, kI4, kF8 } kind = kNull;
  std::string bytes;
  int64_t i = 0;
  double f = 0;
};
inline BArg bnull() { return BArg{}; }
inline BArg bi4(int32_t x) { return BArg{BArg::kI4, {}, x, 0}; }
inline BArg bf8(double x) { return BArg{BArg::kF8, {}, 0, x}; }
inline BArg bbytes(const std::string &s) { return BArg{BArg::kBytes, s, 0, 0}; }
inline std::string unhex(const std::string &h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
inline BArg bhex(const std::string &h) { return bbytes(unhex(h)); }
inline std::string hex(const char *p, size_t n) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s.push_back(d[static_cast<uint8_t>(p[i]) >> 4]);
    s.push_back(d[static_cast<uint8_t>(p[i]) & 15]);
  }
  return s;
}

// One call: the cells are made, the handler runs, the result is kept.
struct BCall {
  std::vector<ZPVar> cells;
  ZPVar result{};
  explicit BCall(const std::vector<BArg> &args) {
    cells.resize(args.size());
    for (size_t i = 0; i < args.size(); i++) {
      ZPVar &v = cells[i];
      v = ZPVar{};
      switch (args[i].kind) {
        case BArg::kNull: break;
        case BArg::kBytes: var_set_bytes(&v, args[i].bytes.data(), static_cast<uint32_t>(args[i].bytes.size())); v.flags |= VAR_NOTNULL; break;
        case BArg::kI4: {
          int32_t x = static_cast<int32_t>(args[i].i);
          std::memcpy(v.val.bytes, &x, 4);
          v.len = 4;
          v.flags = VAR_NOTNULL;
          break;
        }
        case BArg::kF8: v.val.f8 = args[i].f; v.len = 8; v.flags = VAR_NOTNULL; break;
      }
    }
  }
  ~BCall() {
    for (ZPVar &v : cells) var_free(&v);
    var_free(&result);
  }
  void run(SysFuncFn fn) {
    SysFuncArgs a{static_cast<int>(cells.size()), nullptr, cells.data()};
    fn(&a, &result);
  }
  bool null() const { return var_is_null(&result); }
  std::string hex_result() const { return null() ? "NULL" : hex(var_data(&result), result.len); }
  int32_t i4() const {
    int32_t x;
    std::memcpy(&x, result.val.bytes, 4);
    return x;
  }
};

// The text of an error number as bcall_hex gives it.
inline std::string err(int n) { return "E" + std::to_string(n); }

// The hexadecimal result of a call, "NULL", or "E<number>" for an error.
inline std::string bcall_hex(SysFuncFn fn, const std::vector<BArg> &args) {
  BCall c(args);
  const int e = zp_test::raised([&] { c.run(fn); });
  if (e != 0) return "E" + std::to_string(e);
  return c.hex_result();
}

}  // namespace pl_test
