// Window frames: the row count of a frame offset value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "executor/window.h"
#include "types/cast_funcs.h"
#include "types/numeric/decimal.h"
#include "zp_raised.h"

namespace window_frame_test {

using zp_test::raised;

ZPVar wf_bytes(const void *p, uint32_t n) {
  ZPVar v{};
  var_set_bytes(&v, p, n);
  return v;
}
template <class T>
ZPVar wf_val(T x) {
  return wf_bytes(&x, sizeof x);
}
ZPVar wf_num(const char *text) {
  Decimal d;
  EXPECT_EQ(str2numeric(text, static_cast<int>(std::strlen(text)), &d, -1), DEC_OK) << text;
  return wf_bytes(&d, static_cast<uint32_t>(dec_min_len(&d)));
}

// Each offset value with its type: the count, or the error it raises.
TEST(WindowOffset, RowCountsAndErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *what;
    TypeID type;
    ZPVar value;
    int count;  // when err is 0
    int err;
  } cases[] = {
      {"tinyint 7", TID_I1, wf_val<int8_t>(7), 7, 0},
      {"tinyint -1", TID_I1, wf_val<int8_t>(-1), 0, 1248},
      {"smallint 300", TID_I2, wf_val<int16_t>(300), 300, 0},
      {"integer 0", TID_I4, wf_val<int32_t>(0), 0, 0},
      {"integer max", TID_I4, wf_val<int32_t>(2147483647), 2147483647, 0},
      {"integer -1", TID_I4, wf_val<int32_t>(-1), 0, 1248},
      {"integer min", TID_I4, wf_val<int32_t>(-2147483647 - 1), 0, 1248},
      {"bigint 2^31", TID_I8, wf_val<int64_t>(2147483648LL), 0, 1232},
      {"bigint 2^32 + 1", TID_I8, wf_val<int64_t>(4294967297LL), 0, 1232},  // not truncated to 1
      {"bigint min", TID_I8, wf_val<int64_t>(INT64_MIN), 0, 1248},
      {"numeric 5", TID_NUM, wf_num("5"), 5, 0},
      {"numeric 5.000", TID_NUM, wf_num("5.000"), 5, 0},
      {"numeric 1.5", TID_NUM, wf_num("1.5"), 0, 1232},
      {"numeric -2", TID_NUM, wf_num("-2"), 0, 1248},
      {"numeric 3000000000", TID_NUM, wf_num("3000000000"), 0, 1232},
      {"numeric 2^63", TID_NUM, wf_num("9223372036854775808"), 0, 73},
      {"numeric 10^30", TID_NUM, wf_num("1000000000000000000000000000000"), 0, 73},
      {"float 3", TID_R4, wf_val<float>(3.0f), 3, 0},
      {"float 0.5", TID_R4, wf_val<float>(0.5f), 0, 1232},
      {"double 12", TID_R8, wf_val<double>(12.0), 12, 0},
      {"double 1.5", TID_R8, wf_val<double>(1.5), 0, 1232},
      {"double -1", TID_R8, wf_val<double>(-1.0), 0, 1248},
      {"double NaN", TID_R8, wf_val<double>(nan), 0, 1232},
      {"double inf", TID_R8, wf_val<double>(inf), 0, 1232},
      {"double 1e300", TID_R8, wf_val<double>(1e300), 0, 1232},
      {"double 2^31", TID_R8, wf_val<double>(2147483648.0), 0, 1232},
      {"integer NULL", TID_I4, ZPVar{}, 0, 1249},
      {"NULL type", TID_NULL, wf_val<int32_t>(1), 0, 1249},
      {"char '1'", TID_CHAR, wf_bytes("1", 1), 0, 1232},
      {"date", TID_DATE, wf_val<int32_t>(1), 0, 1232},
  };
  for (Case &c : cases) {
    int got = -1;
    const int err = raised([&] { got = get_rows_offset(c.type, c.value); });
    EXPECT_EQ(err, c.err) << c.what;
    if (c.err == 0) {
      EXPECT_EQ(got, c.count) << c.what;
    }
    var_free(&c.value);
  }
}

}  // namespace window_frame_test
