// The rule every cast of a fixed value to a shorter CHAR follows: with
// str_trunc_warning off the cast raises 963 as an error; with it on the text
// is cut to the length and 963 stays behind as a notice.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/error.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "test_raised.h"
#include "types/ttype.h"
#include "types/zpvar.h"

inline void expect_short_char_cast(TypeConvFn cast, ZPVar *src, int len, const std::string &cut) {
  const bool saved = str_trunc_warning;
  ZPVar out{};
  str_trunc_warning = false;
  int level = 0;
  EXPECT_EQ(raised([&] { cast(src, len, &out); }, &level), 963);
  EXPECT_EQ(level, ZP_ERROR);
  str_trunc_warning = true;
  curr_thd()->err_no = 0;
  EXPECT_EQ(raised([&] { cast(src, len, &out); }), 0);
  EXPECT_EQ(std::string(var_data(&out), out.len), cut);
  EXPECT_EQ(curr_thd()->err_no, 963);
  EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  str_trunc_warning = saved;
  var_free(&out);
}
