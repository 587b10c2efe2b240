// The NUMERIC aggregates: MIN, MAX, SUM, AVG, MEDIAN and the variance family,
// each run through init, accumulate, merge, final and result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_numeric_type_util.h"

using namespace numtest;

namespace numeric_aggr_test {

// Drives each NUMERIC aggregate through its callbacks on raw state buffers. A table of five
// function pointers stands for one aggregate, and run feeds it text values, optionally splits them
// over two states, and returns the result cell. Init must come first, merge comes before final,
// and only the first state is finalised and read. The tests compare results as text that includes
// the scale, so a right value held at a wrong scale also fails.
struct Agg {
  void (*ini)(void *);
  void (*acc)(void *, ZPVar *);
  void (*fin)(void *);
  void (*mrg)(void *, void *);
  void (*res)(void *, ZPVar *);
};

const Agg kMin{numeric_min_ini, numeric_min, numeric_min_final, numeric_min_merge, numeric_min_result};
const Agg kMax{numeric_max_ini, numeric_max, numeric_max_final, numeric_max_merge, numeric_max_result};
const Agg kSum{numeric_sum_ini, numeric_sum, numeric_sum_final, numeric_sum_merge, numeric_sum_result};
const Agg kAvg{numeric_avg_ini, numeric_avg, numeric_avg_final, numeric_avg_merge, numeric_avg_result};
const Agg kMedian{numeric_median_ini, numeric_median, numeric_median_final, numeric_median_merge,
                  numeric_median_result};
// The variance family shares accumulate, final and merge. The init function picks population or
// sample, variance or deviation, and the result function decides what a single row gives.
Agg var_agg(void (*ini)(void *), void (*res)(void *, ZPVar *)) {
  return Agg{ini, numeric_sample_internal, numeric_sample_internal_final, numeric_varpop_merge, res};
}

// Runs an aggregate over the values (nullptr for NULL); with split > 0 the
// values from index split on go through a second state that is merged in.
ZPVar run(const Agg &a, const std::vector<const char *> &values, size_t split = 0) {
  // Each buffer must hold the largest state of the aggregates run here, at 8-byte alignment.
  alignas(8) char s1[128], s2[128];
  a.ini(s1);
  a.ini(s2);
  for (size_t i = 0; i < values.size(); ++i) {
    ZPVar v = values[i] ? num(values[i]) : ZPVar{};
    // With split 2 and four values, indexes 0 and 1 go to s1 and 2 and 3 to s2; with split 0
    // everything goes to s1.
    a.acc(split && i >= split ? s2 : s1, &v);
    // The cell is freed before the next value arrives, so a state cannot lean on its bytes later.
    var_free(&v);
  }
  if (split) a.mrg(s1, s2);
  a.fin(s1);
  ZPVar r{};
  a.res(s1, &r);
  return r;
}

// The text is the value without trailing zeros, a slash and the scale: 1.50 reads "1.5/2".
std::string str(const ZPVar &v) { return var_is_null(&v) ? "NULL" : as_exact(v); }

TEST(NumericAggr, MinMaxSum) {
  EXPECT_EQ(str(run(kMin, {})), "NULL");
  EXPECT_EQ(str(run(kMax, {nullptr, nullptr})), "NULL");
  EXPECT_EQ(str(run(kMin, {"1.50", "1.5"})), "1.5/2") << "the first seen of equal values stays";
  EXPECT_EQ(str(run(kMin, {"3", nullptr, "-2.5", "7"})), "-2.5/1");
  // The maximum 7 sits in the second state, so it can reach the result only through merge.
  EXPECT_EQ(str(run(kMax, {"3", "-2.5", "7", "6.99"}, 2)), "7/0");
  EXPECT_EQ(str(run(kMin, {"3", "4", "-1", "5"}, 2)), "-1/0");
  EXPECT_EQ(str(run(kSum, {"1.5", "2.25"})), "3.75/2");
  EXPECT_EQ(str(run(kSum, {})), "NULL");
  EXPECT_EQ(str(run(kSum, {"1", "2", nullptr, "3.5"}, 2)), "6.5/1");
  // 34 addends of 10^37 make 3.4 * 10^38, just under 2^128 (about 3.403 * 10^38); the 35th passes
  // it and raises 73.
  std::vector<const char *> big(34, "10000000000000000000000000000000000000");
  EXPECT_EQ(str(run(kSum, big)), "340000000000000000000000000000000000000/0");
  big.push_back(big[0]);
  EXPECT_EQ(raised([&] { run(kSum, big); }), 73);
  // Addends of the running sum's sign and scale, and others (Python decimal).
  EXPECT_EQ(str(run(kSum, {"1.50", "-2.25", "3.00", "0.01", "-0.01", "12345678901234.56"})), "12345678901236.81/2");
  // The running sum passes through zero at the third addend, and the scale 2 must survive that.
  EXPECT_EQ(str(run(kSum, {"1.5", "2.25", "-3.75", "4"})), "4/2");
  EXPECT_EQ(str(run(kSum, {"-1.25", "-2.50", "-0.25"})), "-4/2");
  // In hundredths the total is 9999999999999999000, above the signed 64-bit limit but within the
  // unsigned one.
  EXPECT_EQ(str(run(kSum, std::vector<const char *>(1000, "99999999999999.99"))), "99999999999999990/2");
  EXPECT_EQ(str(run(kAvg, {"-1.25", "-2.50", "-0.25"})), "-1.3333333/7");
}

TEST(NumericAggr, AvgAndMedian) {
  ZPVar a = run(kAvg, {"1", "2"});
  EXPECT_EQ(str(a), "1.5/6");
  EXPECT_EQ(str(run(kAvg, {"1", "2", "2"})), "1.666667/6");
  // The sum is 5 over three rows; counting the NULL would give 1.25.
  EXPECT_EQ(str(run(kAvg, {"1", "2", nullptr, "2"}, 1)), "1.666667/6");
  EXPECT_EQ(str(run(kAvg, {nullptr})), "NULL");
  // MEDIAN is fed the middle value(s) of the sorted input.
  EXPECT_EQ(str(run(kMedian, {"2"})), "2/0");
  // Two middle values are averaged at scale 6, while a single one is returned with its own scale.
  EXPECT_EQ(str(run(kMedian, {"2", "3"})), "2.5/6");
  EXPECT_EQ(str(run(kMedian, {})), "NULL");
}

TEST(NumericAggr, VarianceFamily) {
  const std::vector<const char *> v = {"1", "2", "3", "4"};
  // The squared deviations from 2.5 add up to 5, so the sample variance is 5/3 and the population
  // variance 5/4.
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_sample_internal_result), v)),
            "1.66666666666666666667/20");
  EXPECT_EQ(str(run(var_agg(numeric_varpop_ini, numeric_sample_internal_result), v)), "1.25/20");
  EXPECT_EQ(str(run(var_agg(numeric_stddev_pop_ini, numeric_sample_internal_result), v)),
            "1.1180339887498948482/20");
  EXPECT_EQ(str(run(var_agg(numeric_stddev_sample_ini, numeric_variance_result), {"2", "4", "4", "4", "5", "5", "7", "9"})),
            "2.13808993529939507748/20");
  // One row leaves n - 1 = 0 as the divisor: this result function answers NULL,
  // numeric_variance_result answers 0.
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_sample_internal_result), {"5"})), "NULL");
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_variance_result), {"5"})), "0/0");
  EXPECT_EQ(str(run(var_agg(numeric_varpop_ini, numeric_sample_internal_result), {"5"})), "0/0");
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_variance_result), {nullptr})), "NULL");
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_variance_result), {"3", "3", "3"})), "0/0");
}

TEST(NumericAggr, VarianceMergeKeepsEveryRow) {
  // Partial states of parallel workers are folded in, not dropped.
  const std::vector<const char *> v = {"1", "2", "3", "4"};
  // Without the second state the sample variance of 1 and 2 alone would be 0.5.
  EXPECT_EQ(str(run(var_agg(numeric_varpsample_ini, numeric_sample_internal_result), v, 2)),
            "1.66666666666666666667/20");
  EXPECT_EQ(str(run(var_agg(numeric_stddev_pop_ini, numeric_sample_internal_result), v, 1)),
            "1.1180339887498948482/20");
  EXPECT_EQ(str(run(var_agg(numeric_varpop_ini, numeric_sample_internal_result), {nullptr, "5", "7"}, 2)),
            "1/20");
}

}  // namespace numeric_aggr_test
