// The order of the aggregate registry that boot builds: within a name the
// first record, in table order, that an argument converts to wins, so the
// order decides which record serves types without one of their own.
#include <gtest/gtest.h>

#include <string>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

class AggrOrder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  }
  // The table position (id) of the record of name and argument type; 0 when
  // there is none.
  static int id_of(const char *name, const char *arg) {
    for (int i = 0; i < buildin_aggr_num; i++) {
      Aggre *a = buildin_aggrs[i];
      if (std::string(a->name) == name && std::string(a->arg_type) == arg) return a->id;
    }
    return 0;
  }
};

const char *const kVarianceNames[] = {"VAR",    "VARIANCE",    "VAR_SAMP",   "VAR_POP", "VARP",
                                      "STDDEV", "STDDEV_SAMP", "STDDEV_POP", "STDEV",   "STDEVP"};

TEST_F(AggrOrder, DoubleVarianceFamilyPrecedesNumeric) {
  for (const char *n : kVarianceNames) {
    int d = id_of(n, "DOUBLE"), num = id_of(n, "NUMERIC");
    ASSERT_GT(d, 0) << n;
    ASSERT_GT(num, 0) << n;
    EXPECT_LT(d, num) << n;
  }
}

TEST_F(AggrOrder, IntegerArgumentsResolveToTheDoubleVariance) {
  const int int_types[] = {TID_I1, TID_I2, TID_I4, TID_I8};
  for (const char *n : kVarianceNames) {
    for (int tid : int_types) {
      TType *t = get_type(tid);
      ASSERT_NE(t, nullptr) << tid;
      Aggre *a = get_aggregate(n, t);
      ASSERT_NE(a, nullptr) << n << " " << t->name;
      EXPECT_STREQ(a->arg_type, "DOUBLE") << n << "(" << t->name << ")";
      EXPECT_EQ(a->state_size, 24) << n;
    }
    // Exact argument types keep their own records.
    EXPECT_STREQ(get_aggregate(n, get_type(TID_NUM))->arg_type, "NUMERIC") << n;
    EXPECT_STREQ(get_aggregate(n, get_type(TID_R8))->arg_type, "DOUBLE") << n;
  }
}

// The other families keep NUMERIC first: SUM and AVG of an INTEGER are
// NUMERIC; MEDIAN exists for NUMERIC only.
TEST_F(AggrOrder, SumAvgAndMedianOfIntegersStayNumeric) {
  TType *i4 = get_type(TID_I4);
  for (const char *n : {"SUM", "AVG", "MEDIAN"}) {
    Aggre *a = get_aggregate(n, i4);
    ASSERT_NE(a, nullptr) << n;
    EXPECT_STREQ(a->arg_type, "NUMERIC") << n;
  }
  EXPECT_LT(id_of("SUM", "NUMERIC"), id_of("SUM", "FLOAT"));
  EXPECT_LT(id_of("SUM", "FLOAT"), id_of("SUM", "DOUBLE"));
}

}  // namespace
