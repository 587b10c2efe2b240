// What the array tests share: the real type table and registries, array
// values from text, their printed text and raw record bytes, and the
// number and text of a raised error.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace arrtest {

class ArrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    testing::internal::GetCapturedStdout();
  }
  void SetUp() override { curr_thd()->err_no = 0; }
};

inline ZPVar text_cell(const std::string &s) {
  ZPVar v{};
  var_set_bytes(&v, s.data(), static_cast<uint32_t>(s.size()));
  return v;
}

// The array of element type elem read from text (through the type's own
// text-to-array cast).
inline ZPVar arr(const std::string &text, int32_t elem = TID_I4) {
  auto *at = static_cast<TArrType *>(sys_arr_dtypes[elem]);
  ZPVar t = text_cell(text), r{};
  at->cast_from_text(&t, -1, &r);
  var_free(&t);
  return r;
}

inline std::string show(ZPVar &v) {
  if (var_is_null(&v)) return "NULL";
  ZPVar t{};
  array_to_str(&v, &t);
  std::string s(var_data(&t), t.len);
  var_free(&t);
  return s;
}

inline std::string show(const char *rec) {
  char *t = arr_record_text(rec, nullptr);
  std::string s(t);
  mc_free(t);
  return s;
}

// The record's bytes (without the spare ones) in hex, in groups of four.
inline std::string hex(const char *rec) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (int32_t i = 0; i < arr_total(rec); i++) {
    if (i && i % 4 == 0) s += ' ';
    s += d[static_cast<unsigned char>(rec[i]) >> 4];
    s += d[static_cast<unsigned char>(rec[i]) & 15];
  }
  return s;
}

// "" when f returns; else "<number>: <message>".
template <class F>
std::string err(F f) {
  try {
    f();
  } catch (const ZPEx &x) {
    return std::to_string(x.number) + ": " + curr_thd()->err_msg;
  }
  return "";
}

// Calls a built-in of the (SysFuncArgs, result) form.
inline ZPVar call(SysFuncFn fn, std::initializer_list<ZPVar *> args, std::initializer_list<TypeID> types = {}) {
  ZPVar cells[4] = {};
  TypeID tids[4] = {};
  int n = 0;
  // Private copies: a function may replace an argument cell (a text operand
  // read as an array).
  for (ZPVar *a : args) var_copy(&cells[n++], a);
  int k = 0;
  for (TypeID t : types) tids[k++] = t;
  SysFuncArgs sa{n, k ? tids : nullptr, cells};
  ZPVar r{};
  try {
    fn(&sa, &r);
  } catch (...) {
    for (int i = 0; i < n; i++) var_free(&cells[i]);
    throw;
  }
  for (int i = 0; i < n; i++) var_free(&cells[i]);
  return r;
}

inline std::string boolean(const ZPVar &v) {
  if (var_is_null(&v)) return "N";
  return var_data(&v)[0] ? "T" : "F";
}

}  // namespace arrtest
