// SUM over the integer types in 64 bits: the same answer as SUM over the
// values cast to NUMERIC, through accumulate, merge of partial states
// (parallel plans; not reachable from SQL yet) and result, also where the
// running sum leaves 64 bits in either state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_numeric_type_util.h"
#include "types/numeric/int_sum.h"


using namespace numtest;

namespace int_sum_test {

constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;

// The stand-in for SUM over NUMERIC of a value of type id cast to NUMERIC.
const Aggre *record(TypeID id) {
  static const Aggre sum_num{"SUM", "NUMERIC", "NUMERIC", numeric_sum_ini, numeric_sum, numeric_sum_final,
                             nullptr, numeric_sum_merge, numeric_sum_result, 18, 0, 0, nullptr, 0, 0};
  return int_sum_for(&sum_num, id);
}

std::string str(const ZPVar &v) { return var_is_null(&v) ? "NULL" : as_exact(v); }

// The values (nulls marks the NULL ones) through the record, the
// ones from index split on in a second state merged into the first.
std::string run_int(const Aggre *a, int width, const std::vector<int64_t> &values, size_t split,
                    const std::vector<bool> &nulls = {}) {
  alignas(8) char s1[128], s2[128];
  a->init(s1);
  a->init(s2);
  for (size_t i = 0; i < values.size(); ++i) {
    ZPVar v = i < nulls.size() && nulls[i] ? null_cell() : ival(values[i], width);
    a->accum(split && i >= split ? s2 : s1, &v);
  }
  if (split) {
    // The partial state arrives inside a row: not aligned.
    alignas(8) char row[136];
    std::memcpy(row + 3, s2, static_cast<size_t>(a->state_size));
    a->merge(s1, row + 3);
  }
  a->final(s1);
  ZPVar r{};
  a->result(s1, &r);
  const std::string s = str(r);
  var_free(&r);
  return s;
}

// The reference: SUM over NUMERIC of the same values.
std::string run_numeric(const std::vector<int64_t> &values, const std::vector<bool> &nulls = {}) {
  alignas(8) char s[128];
  numeric_sum_ini(s);
  for (size_t i = 0; i < values.size(); ++i) {
    ZPVar v = i < nulls.size() && nulls[i] ? null_cell() : num(std::to_string(values[i]));
    numeric_sum(s, &v);
    var_free(&v);
  }
  numeric_sum_final(s);
  ZPVar r{};
  numeric_sum_result(s, &r);
  const std::string out = str(r);
  var_free(&r);
  return out;
}

TEST(IntSum, StandsInForSumOfNumericOverIntegersOnly) {
  for (TypeID id : {TID_I1, TID_I2, TID_I4, TID_I8}) {
    const Aggre *a = record(id);
    ASSERT_NE(a, nullptr) << id;
    EXPECT_STREQ(a->name, "SUM");
    EXPECT_STREQ(a->ret_type, "NUMERIC") << id;
  }
  EXPECT_EQ(record(TID_NUM), nullptr);
  EXPECT_EQ(record(TID_R8), nullptr);
  const Aggre avg_num{"AVG", "NUMERIC", "NUMERIC", numeric_avg_ini, numeric_avg, numeric_avg_final,
                      nullptr, numeric_avg_merge, numeric_avg_result, 32, 0, 0, nullptr, 0, 0};
  EXPECT_EQ(int_sum_for(&avg_num, TID_I4), nullptr);
}

TEST(IntSum, SameAsNumericSum) {
  const std::vector<int64_t> many_max(40, kMax), many_min(40, kMin);
  std::vector<int64_t> up_down(many_max);
  up_down.insert(up_down.end(), many_min.begin(), many_min.end());
  struct Case {
    const char *what;
    std::vector<int64_t> values;
    std::vector<bool> nulls;
  } cases[] = {
      {"no value", {}, {}},
      {"NULLs only", {0, 0}, {true, true}},
      {"small values with a NULL", {5, -7, 0, 12}, {false, true, false, false}},
      {"just past the top", {kMax, 1}, {}},
      {"just past the bottom", {kMin, -1}, {}},
      {"up and back", {kMax, kMax, kMin, kMin}, {}},
      {"forty tops", many_max, {}},
      {"forty bottoms", many_min, {}},
      {"forty tops then forty bottoms", up_down, {}},
      {"a zero sum", {kMax, kMin, 1}, {}},
  };
  const Aggre *a = record(TID_I8);
  ASSERT_NE(a, nullptr);
  for (const Case &c : cases) {
    const std::string want = run_numeric(c.values, c.nulls);
    for (size_t split : {size_t{0}, size_t{1}, c.values.size() / 2, c.values.size() > 0 ? c.values.size() - 1 : 0})
      EXPECT_EQ(run_int(a, 8, c.values, split, c.nulls), want) << c.what << ", split at " << split;
  }
  EXPECT_EQ(run_numeric(up_down), "-40/0");
  EXPECT_EQ(run_numeric({kMax, 1}), "9223372036854775808/0");
}

TEST(IntSum, NarrowTypesReadTheirWidth) {
  struct Case {
    TypeID type;
    int width;
    std::vector<int64_t> values;
  } cases[] = {
      {TID_I1, 1, {127, 127, -128, 5}},
      {TID_I2, 2, {32767, -32768, -32768, 1}},
      {TID_I4, 4, {2147483647, 2147483647, -2147483648, 3}},
  };
  for (const Case &c : cases) {
    const Aggre *a = record(c.type);
    ASSERT_NE(a, nullptr) << c.type;
    EXPECT_EQ(run_int(a, c.width, c.values, 2), run_numeric(c.values)) << c.type;
  }
}

}  // namespace int_sum_test
