// Frame offsets: turning the value of a ROWS offset into a row count.
#include <cmath>
#include <cstring>

#include "executor/window.h"
#include "frame/error.h"
#include "types/numeric/decimal.h"

namespace {

// The value's bytes read as a signed integer of the given width.
int64_t wofs_int_at(const char *p, int width) {
  switch (width) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case 4: { int32_t x; std::memcpy(&x, p, 4); return x; }
    default: { int64_t x; std::memcpy(&x, p, 8); return x; }
  }
}

// A whole floating value: NaN, infinities and fractions 1232; a negative
// value is returned as -1, a value of 2^63 or more raises 73 as a NUMERIC
// beyond 64 bits does.
int64_t wofs_real(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) zp_raise(3, ERR_WINDOW_RANGE);
  if (d < 0) return -1;
  if (d >= 9223372036854775808.0) zp_raise(3, ERR_DATA_LEN);
  return static_cast<int64_t>(d);
}

}  // namespace

// Contract: a NULL value or the NULL type raises 1249; integers are read at
// their type's width; NUMERIC must be whole (else 1232) and fit 64 bits (else
// 73); FLOAT and DOUBLE must be whole numbers (else 1232, NaN included);
// other types raise 1232. A negative count raises 1248. Returns the count,
// any value of 64 bits: a count beyond the rows of a partition frames to its
// edge.
int64_t get_rows_offset(TypeID type, const ZPVar &value) {
  if (type == TID_NULL || var_is_null(&value)) zp_raise(3, ERR_WINDOW_5259);
  const char *p = var_data(&value);
  int64_t n = 0;
  switch (type) {
    case TID_I1: n = wofs_int_at(p, 1); break;
    case TID_I2: n = wofs_int_at(p, 2); break;
    case TID_I4: n = wofs_int_at(p, 4); break;
    case TID_I8: n = wofs_int_at(p, 8); break;
    case TID_NUM: {
      Decimal d;
      std::memset(&d, 0, sizeof d);
      const int len = value.len < DEC_MAX_LEN ? static_cast<int>(value.len) : DEC_MAX_LEN;
      std::memcpy(&d, p, len);
      if (!numeric_is_integer(&d, len)) zp_raise(3, ERR_WINDOW_RANGE);
      int status = DEC_OK;
      n = numeric2i8(&d, len, &status);
      if (status != DEC_OK) zp_raise(3, ERR_DATA_LEN);
      break;
    }
    case TID_R4: { float f; std::memcpy(&f, p, 4); n = wofs_real(f); break; }
    case TID_R8: { double f; std::memcpy(&f, p, 8); n = wofs_real(f); break; }
    default: zp_raise(3, ERR_WINDOW_RANGE);
  }
  if (n < 0) zp_raise(3, ERR_WINDOW_5258);
  return n;
}
