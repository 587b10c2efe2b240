// The error table: one row per error number, in number order, built from the
// error list (frame/errors.def).
//
// Each row: number, symbolic name, external code, message (a UTF-8 format).
// Every row but 0 and the empty row 1082 has an external code; a null
// message marks a row whose text has not been written yet, and raising such
// a row reports a text naming the number (see error.cpp).
#include "frame/error.h"

namespace {
constexpr int list_numbers[] = {
#define ZP_ERR(number, name, code, text) number,
#define ZP_ERR_LOCAL(number, name, code, text) number,
#define ZP_ERR_ROW(number, name, code, text) number,
#include "frame/errors.def"
};

// The list holds every number from 0 to ERR_INFO_NUM - 1 once, in order, so
// a row's number is its index.
constexpr bool numbers_in_order() {
  int n = 0;
  for (int v : list_numbers)
    if (v != n++) return false;
  return n == ERR_INFO_NUM;
}
static_assert(numbers_in_order(), "the error list runs from 0 to ERR_INFO_NUM - 1 without a gap");

// Every text is a format whose conversions fit in the argument checks.
constexpr bool formats_parse() {
  for (const char *f : zp_err::row_fmt) {
    char kinds[32] = {};
    if (zp_err::fmt_kinds(f, kinds, 32) < 0) return false;
  }
  return true;
}
static_assert(formats_parse(), "an error text takes more arguments than the checks hold");
}  // namespace

const ErrInfo err_info_tab[ERR_INFO_NUM] = {
#define ZP_ERR(number, name, code, text) {number, #name, code, text},
#define ZP_ERR_LOCAL(number, name, code, text) {number, "", code, text},
#define ZP_ERR_ROW(number, name, code, text) {number, name, code, text},
#include "frame/errors.def"
};

// clang-format off
const ErrInfo err_info_tab4orcl[ERR_INFO4ORCL_NUM] = {
  {0, "NO_ERR", 0, ""},
  {5, "ZERO_DIVIDE", 19005, "除数为0"},
  {9, "NO_DATA_FOUND", 19009, "查询无结果"},
  {10, "TOO_MANY_ROWS", 19010, "查询返回多行数据"},
  {12, "DUP_VAL_ON_INDEX", 13001, "违反唯一性约束"},
};
// clang-format on
