// SUM over the integer types: the same answer as SUM over the values cast
// to NUMERIC, through accumulate, merge of partial states (parallel plans;
// not reachable from SQL yet) and result, also where the running sum
// leaves 64 bits in either state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_numeric_type_util.h"

extern const RegContrib int_sum_reg_contrib;

using namespace numtest;

namespace int_sum_test {

constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;

const Aggre *record(const char *type) {
  for (int i = 0; i < int_sum_reg_contrib.aggr_num; i++)
    if (std::strcmp(int_sum_reg_contrib.aggrs[i]->arg_type, type) == 0) return int_sum_reg_contrib.aggrs[i];
  return nullptr;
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

TEST(IntSum, RecordsAnswerNumeric) {
  for (const char *t : {"TINYINT", "SMALLINT", "INTEGER", "BIGINT"}) {
    const Aggre *a = record(t);
    ASSERT_NE(a, nullptr) << t;
    EXPECT_STREQ(a->name, "SUM");
    EXPECT_STREQ(a->ret_type, "NUMERIC") << t;
  }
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
  const Aggre *a = record("BIGINT");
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
    const char *type;
    int width;
    std::vector<int64_t> values;
  } cases[] = {
      {"TINYINT", 1, {127, 127, -128, 5}},
      {"SMALLINT", 2, {32767, -32768, -32768, 1}},
      {"INTEGER", 4, {2147483647, 2147483647, -2147483648, 3}},
  };
  for (const Case &c : cases) {
    const Aggre *a = record(c.type);
    ASSERT_NE(a, nullptr) << c.type;
    EXPECT_EQ(run_int(a, c.width, c.values, 2), run_numeric(c.values)) << c.type;
  }
}

}  // namespace int_sum_test
