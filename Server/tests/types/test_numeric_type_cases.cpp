// The integer and NUMERIC module operations against the reference table
// written by scripts/gen/gen_numeric_type_cases.py (Python's decimal module).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_numeric_type_util.h"

using namespace numtest;

namespace {

int64_t to_i64(const std::string &s) { return static_cast<int64_t>(std::stoll(s)); }

// Nothing when a NUMERIC result is held in the form every stored value has
// (equal values must have equal bytes: hashing and DISTINCT compare them):
// the minimal length, no overflow mark, a zero without its sign; else a
// note of what differs.
std::string minimal_form(const ZPVar &v) {
  if (var_is_null(&v) || v.len < 2 || v.len > DEC_MAX_LEN) return " (bad length)";
  Decimal d;
  std::memset(&d, 0, sizeof d);
  std::memcpy(&d, var_data(&v), v.len);
  if (static_cast<int>(v.len) != dec_min_len(&d)) return " (length " + std::to_string(v.len) + ")";
  if (d.flag & DEC_OVF) return " (overflow mark)";
  if ((d.flag & DEC_NEG) && dec_min_len(&d) == 2 && d.mag[0] == 0) return " (negative zero)";
  return "";
}

// Runs one table line; gives the result text or "E<number>" for a raised error.
std::string run_line(const std::vector<std::string> &f) {
  const std::string &op = f[0];
  ZPVar r{};
  std::string got;
  const int err = raised([&] {
    if (op == "cast") {
      ZPVar src = text(f[3]);
      str_to_n(&src, num_modifier(std::stoi(f[1]), std::stoi(f[2])), &r);
      got = as_exact(r);
    } else if (op == "round" || op == "trunc") {
      r = call(op == "round" ? numeri_round1 : numeri_trunc1, {num(f[1]), i4(std::stoi(f[2]))});
      got = as_exact(r);
    } else if (op == "toint") {
      static const TypeConvFn casts[9] = {nullptr, num_to_i1, num_to_i2, nullptr, num_to_i4,
                                          nullptr, nullptr,   nullptr,   num_to_i8};
      const int w = std::stoi(f[1]);
      ZPVar src = num(f[2]);
      casts[w](&src, -1, &r);
      got = std::to_string(as_int(r));
    } else if (op == "narrow") {
      static const TypeConvFn casts[5] = {nullptr, i8_to_i1, i8_to_i2, nullptr, i8_to_i4};
      ZPVar src = i8(to_i64(f[2]));
      casts[std::stoi(f[1])](&src, -1, &r);
      got = std::to_string(as_int(r));
    } else if (op.rfind("i8", 0) == 0 || op.rfind("i4", 0) == 0) {
      const bool wide = op[1] == '8';
      const std::string o = op.substr(2);
      SysFuncFn fn = wide ? (o == "add" ? long_add_l : o == "sub" ? long_sub_l : long_mul_l)
                          : (o == "add" ? int_add_i : o == "sub" ? int_sub_i : int_mul_i);
      const int w = wide ? 8 : 4;
      r = call(fn, {ival(to_i64(f[1]), w), ival(to_i64(f[2]), w)});
      if (r.len != 8) ADD_FAILURE() << "the result is a BIGINT";
      got = std::to_string(as_int(r));
    } else if (op == "rem") {
      got = as_exact(call(numeric_remainder, {num(f[1]), num(f[2])}));
    } else if (op == "cmp") {
      const ZPVar a = num(f[1]), b = num(f[2]);
      const int lt = static_cast<int>(as_int(call(numeric_l_cmp_n, {a, b})));
      const int gt = static_cast<int>(as_int(call(numeric_g_cmp_n, {a, b})));
      got = std::to_string(gt - lt);
    } else if (op == "nmod" || op == "imod8" || op == "imod4") {
      // MOD(int, int) reaches the NUMERIC handler through the casts the
      // analyser puts on its arguments; both paths must give the same value.
      DivZeroScope on(true);
      ZPVar x{}, y{};
      if (op == "nmod") {
        x = num(f[1]);
        y = num(f[2]);
      } else {
        const int w = op[4] - '0';
        ZPVar a = ival(to_i64(f[1]), w), b = ival(to_i64(f[2]), w);
        (w == 8 ? i8_to_num : i4_to_num)(&a, -1, &x);
        (w == 8 ? i8_to_num : i4_to_num)(&b, -1, &y);
      }
      r = call(numeric_mod_n, {x, y});
      got = as_exact(r) + minimal_form(r);
    } else if (op == "rescale") {
      ZPVar src = num(f[3]);
      num_to_n(&src, num_modifier(std::stoi(f[1]), std::stoi(f[2])), &r);
      got = as_exact(r) + minimal_form(r);
    } else if (op == "nadd" || op == "nsub" || op == "nmul") {
      SysFuncFn fn = op == "nadd" ? numeric_add_n : op == "nsub" ? numeric_sub_n : numeric_mul_n;
      got = as_exact(call(fn, {num(f[1]), num(f[2])}));
    } else {
      ADD_FAILURE() << "unknown operation " << op;
    }
  });
  return err ? "E" + std::to_string(err) : got;
}

TEST(NumericTypeCases, ReferenceTable) {
  std::ifstream in(std::string(ZP_TEST_DATA_DIR) + "/numeric_type_cases.txt");
  ASSERT_TRUE(in.good()) << "numeric_type_cases.txt is missing";
  std::string line;
  int n = 0, failed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::vector<std::string> f;
    for (std::string w; ss >> w;) f.push_back(w);
    ASSERT_GE(f.size(), 3u) << line;
    ++n;
    const std::string got = run_line(f);
    if (got != f.back() && ++failed <= 20) ADD_FAILURE() << line << "\n  got " << got;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_GT(n, 2000);
}

}  // namespace

namespace {

// A NUMERIC cell holding num(text)'s bytes followed by zero bytes up to
// len: a value at its preset length or a loaded one, which every operation
// must read as the same number.
ZPVar padded(const std::string &text, uint32_t len) {
  ZPVar v = num(text);
  char b[DEC_MAX_LEN] = {};
  std::memcpy(b, var_data(&v), v.len);
  var_free(&v);
  ZPVar out{};
  var_set_bytes(&out, b, len);
  return out;
}

}  // namespace

// Comparisons and sums over operands of different lengths, signs and scales,
// around the bounds where a short operand stops fitting 64 bits (9 stored
// bytes) and scales stop being alignable in 128 bits (19 places); the
// expected values are Python decimal's.
TEST(NumericTypeCases, LengthsScalesAndSignsOfOperands) {
  struct Cmp {
    const char *a;
    uint32_t alen;
    const char *b;
    uint32_t blen;
    int want;
  };
  const Cmp cmps[] = {
      {"24.00", 8, "24", 2, 0},
      {"23.99", 8, "24", 2, -1},
      {"24.01", 8, "24", 2, 1},
      {"24", 2, "24.01", 8, -1},
      {"-24.01", 8, "-24", 2, -1},
      {"-23.99", 8, "-24", 2, 1},
      {"-1", 2, "1", 2, -1},
      {"99999999999999.99", 8, "99999999999999.98", 17, 1},
      {"18446744073709551615", 9, "18446744073709551616", 10, -1},
      {"1", 2, "0.0000000000000000001", 9, 1},
      {"1", 2, "1.0000000000000000000", 9, 0},
      {"1", 2, "1.00000000000000000000", 17, 0},
      {"0.00000000000000000001", 2, "0", 2, 1},
  };
  for (const Cmp &c : cmps) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const ZPVar a = padded(c.a, c.alen), b = padded(c.b, c.blen);
    const int lt = static_cast<int>(as_int(call(numeric_l_cmp_n, {a, b})));
    const int gt = static_cast<int>(as_int(call(numeric_g_cmp_n, {a, b})));
    const int eq = static_cast<int>(as_int(call(numeric_e_cmp_n, {a, b})));
    EXPECT_EQ(gt - lt, c.want);
    EXPECT_EQ(eq, c.want == 0);
  }
  const ZPVar with_null = call(numeric_l_cmp_n, {num("1"), null_cell()});
  EXPECT_TRUE(var_is_null(&with_null));

  struct Add {
    const char *a, *b, *sum, *diff;
  };
  const Add adds[] = {
      {"1", "0.05", "1.05/2", "0.95/2"},
      {"1", "0.08", "1.08/2", "0.92/2"},
      {"-2.5", "0.25", "-2.25/2", "-2.75/2"},
      {"-0.5", "0.50", "0/2", "-1/2"},
      {"0.07", "-1", "-0.93/2", "1.07/2"},
      {"12345678901234567890", "0.0000000000000000001", "12345678901234567890.0000000000000000001/19",
       "12345678901234567889.9999999999999999999/19"},
      {"1", "0.00000000000000000001", "1.00000000000000000001/20", "0.99999999999999999999/20"},
  };
  for (const Add &c : adds) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    const ZPVar s = call(numeric_add_n, {num(c.a), num(c.b)});
    const ZPVar d = call(numeric_sub_n, {num(c.a), num(c.b)});
    EXPECT_EQ(as_exact(s) + minimal_form(s), c.sum);
    EXPECT_EQ(as_exact(d) + minimal_form(d), c.diff);
  }
}
