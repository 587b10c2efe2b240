// The function, operator and aggregate registries: ordering and numbering,
// overload scoring, tie-breaking and ambiguity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error.h"
#include "types/registry.h"
#include "test_raised.h"
#include "types_fixture.h"

namespace {

using tyfix::T;

// ---- functions ------------------------------------------------------------------

MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
// Parameter lists are chained through the second field, so a tail node has to be defined before
// the node that points to it. A nullptr there ends the list.
MthdParam p_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p_num{"NUMERIC", nullptr, nullptr, 0, nullptr};
MthdParam p_r8{"DOUBLE", nullptr, nullptr, 0, nullptr};
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_char2b{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_char2a{"CHAR", &p_char2b, nullptr, 0, nullptr};
MthdParam p_f_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_f_i4_c{"INTEGER", &p_f_char, nullptr, 0, nullptr};
MthdParam p_f_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
// Shares its first type with p_f_i4_c and differs only in the second (BIGINT against CHAR). A NULL
// second argument therefore cannot tell the two lists apart.
MthdParam p_f_i4_i8{"INTEGER", &p_f_i8, nullptr, 0, nullptr};
MthdParam p_g_unknown{"NOSUCHTYPE", nullptr, nullptr, 0, nullptr};
MthdParam p_d5{"BOOLEAN", nullptr, nullptr, 0, nullptr};
MthdParam p_d4{"CHAR", &p_d5, ",", 0, nullptr};
MthdParam p_d3{"INTEGER", &p_d4, nullptr, 0, nullptr};
MthdParam p_d2{"INTEGER", &p_d3, nullptr, 0, nullptr};
MthdParam p_d1{"BINARY", &p_d2, nullptr, 0, nullptr};
// A second head over the same tail p_d2, so m_fbn and m_fbn_plain take identical parameter types
// and differ only in their option bits.
MthdParam p_d1b{"BINARY", &p_d2, nullptr, 0, nullptr};

// The tests compare record addresses and never run a handler, so one empty body serves all the
// method records.
void fn_noop(SysFuncArgs *, ZPVar *) {}

Method m_tc_i8{"TO_CHAR", "CHAR", 1, &p_i8, fn_noop, 0, 0, nullptr, 0};
Method m_tc_i4{"TO_CHAR", "CHAR", 1, &p_i4, fn_noop, 0, 0, nullptr, 0};
Method m_tc_num{"TO_CHAR", "CHAR", 1, &p_num, fn_noop, 0, 0, nullptr, 0};
Method m_tc_r8{"TO_CHAR", "CHAR", 1, &p_r8, fn_noop, 0, 0, nullptr, 0};
Method m_tc_char{"TO_CHAR", "CHAR", 1, &p_char, fn_noop, 0, 0, nullptr, 0};
Method m_concat2{"CONCAT", "CHAR", 2, &p_char2a, fn_noop, 0, 0, nullptr, 0};
// A count of -1 marks a variadic record: it answers for CONCAT with no arguments as well as with
// two.
Method m_concat_var{"CONCAT", "CHAR", -1, &p_char, fn_noop, 0, 0, nullptr, 0};
Method m_f1{"F", "CHAR", 2, &p_f_i4_c, fn_noop, 0, 0, nullptr, 0};
Method m_f2{"F", "CHAR", 2, &p_f_i4_i8, fn_noop, 0, 0, nullptr, 0};
Method m_g{"G", "CHAR", 1, &p_g_unknown, fn_noop, 0, 0, nullptr, 0};
Method m_pi{"PI", "DOUBLE", 0, nullptr, fn_noop, 0, 0x0c, nullptr, 0};
// The 0x20 bit lets a call leave out trailing arguments: three of the five resolve, while none at
// all or six do not.
Method m_fbn{"FORMAT_BINARY_TO_NUMBER", "NUMERIC", 5, &p_d1, fn_noop, 0, 0x20, nullptr, 0};
Method m_fbn_plain{"FORMAT_BINARY_TO_NUMBER", "NUMERIC", 5, &p_d1b, fn_noop, 0, 0, nullptr, 0};
Method m_abs{"ABS", "INTEGER", 1, &p_i4, fn_noop, 0, 0, nullptr, 0};
// Two fixed overloads that tie on (INTEGER, NULL) and a variadic record of
// the same name after them in table order.
Method m_v1{"V", "CHAR", 2, &p_f_i4_c, fn_noop, 0, 0, nullptr, 0};
Method m_v2{"V", "CHAR", 2, &p_f_i4_i8, fn_noop, 0, 0, nullptr, 0};
// The variadic record has no parameter list and a different return type. It must win over m_v1 and
// m_v2 even when one of them matches exactly.
Method m_v_var{"V", "INTEGER", -1, nullptr, fn_noop, 0, 0, nullptr, 0};

// The method registry is global, so each test rebuilds it from the same table and numbers the
// shared records again. No test may rely on ids left by an earlier one.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    tyfix::install();
    // The order mixes the names but fixes the order within each name, which the tests rely on:
    // BIGINT comes before INTEGER for TO_CHAR, and m_f1 before m_f2.
    static Method *tab[] = {&m_tc_i8, &m_concat2, &m_tc_i4, &m_f1, &m_tc_num, &m_concat_var,
                            &m_f2,    &m_tc_r8,   &m_g,     &m_pi, &m_tc_char, &m_fbn,
                            &m_abs};
    // The build gets a copy, refilled from tab for every test, so whatever it does to the array
    // cannot change the starting order. Being static, the copy is still valid after SetUp returns.
    static Method *work[sizeof tab / sizeof tab[0]];
    std::copy(std::begin(tab), std::end(tab), work);
    mthd_registry_build(work, sizeof tab / sizeof tab[0]);
  }
  // MethodDefaultsAndCaseSensitivity switches this global to 0. Without the reset, later tests
  // that look up "to_char" would fail.
  void TearDown() override { g_cata_caps = 1; }
};

TEST_F(Registry, MethodsSortedStablyAndNumbered) {
  std::vector<std::string> names;
  // Ids start at 1 and run without gaps to buildin_mthd_num inclusive.
  for (int i = 1; i <= buildin_mthd_num; ++i) {
    Method *m = get_method(i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, i);
    names.push_back(m->name);
  }
  // Equal neighbours pass is_sorted, so this proves only the order of names. The id comparisons
  // that follow cover the order within one name.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Overloads of one name keep their table order.
  EXPECT_LT(m_tc_i8.id, m_tc_i4.id);
  EXPECT_LT(m_tc_i4.id, m_tc_num.id);
  EXPECT_LT(m_tc_r8.id, m_tc_char.id);
  EXPECT_LT(m_concat2.id, m_concat_var.id);
  // Ids just outside the range, 0 and the count plus one, give nullptr rather than an error.
  EXPECT_EQ(get_method(0), nullptr);
  EXPECT_EQ(get_method(buildin_mthd_num + 1), nullptr);
}

TEST_F(Registry, MethodResolution) {
  TType *i4 = T(5), *chr = T(30), *nul = T(1), *i1 = T(3), *arr = T(10005);
  TType *a_i4[] = {i4};
  // The BIGINT overload stands before the INTEGER one in the table, so an exact match has to win
  // by score and not by position.
  EXPECT_EQ(get_method("TO_CHAR", a_i4, 1, false), &m_tc_i4);
  EXPECT_EQ(get_method("to_char", a_i4, 1, false), &m_tc_i4);
  TType *a_i1[] = {i1};
  EXPECT_EQ(get_method("TO_CHAR", a_i1, 1, false), &m_tc_i4);  // the cheapest conversion
  TType *a_cc[] = {chr, chr};
  // m_concat2 matches (CHAR, CHAR) exactly and still loses, because a variadic record takes every
  // call of its name.
  EXPECT_EQ(get_method("CONCAT", a_cc, 2, false), &m_concat_var);
  EXPECT_EQ(get_method("CONCAT", nullptr, 0, false), &m_concat_var);
  TType *a_three[] = {i4, i4, i4};
  // TO_CHAR has only one-parameter records and no variadic one, so a call with three arguments
  // finds nothing.
  EXPECT_EQ(get_method("TO_CHAR", a_three, 3, false), nullptr);
  EXPECT_EQ(get_method("NOSUCH", a_i4, 1, false), nullptr);
  EXPECT_EQ(get_method("PI", nullptr, 0, false), &m_pi);
  EXPECT_EQ(get_method("PI", a_i4, 1, false), nullptr);
  EXPECT_EQ(get_method("G", a_i4, 1, false), nullptr);  // unknown parameter type
  TType *a_arr[] = {arr};
  // An array argument is accepted for the INTEGER parameter, while the DATE argument below has no
  // implicit way there and finds nothing.
  EXPECT_EQ(get_method("ABS", a_arr, 1, false), &m_abs);
  TType *a_date[] = {T(10)};
  EXPECT_EQ(get_method("ABS", a_date, 1, false), nullptr);

  // A NULL argument ties two overloads that differ only there.
  TType *a_in[] = {i4, nul};
  // The error is caught by hand because both its number and its level are checked. ADD_FAILURE
  // covers the case where the call returns normally.
  try {
    get_method("F", a_in, 2, false);
    ADD_FAILURE() << "no ambiguity error";
  } catch (const ZPEx1 &e) {
    EXPECT_EQ(e.number, 976);
    EXPECT_EQ(e.level, 3);
  }
  // With the last argument true a tie raises nothing and goes to the earlier record, here m_f1. A
  // CHAR second argument needs no such help, since it matches m_f1 exactly.
  EXPECT_EQ(get_method("F", a_in, 2, true), &m_f1);
  TType *a_ic[] = {i4, chr};
  EXPECT_EQ(get_method("F", a_ic, 2, false), &m_f1);
}

TEST_F(Registry, VariadicRecordTakesEveryCallOfItsName) {
  TType *i4 = T(5), *chr = T(30), *nul = T(1), *dt = T(10);
  // Wherever it stands among the overloads: first, last, or alone.
  Method *orders[][3] = {{&m_v1, &m_v2, &m_v_var}, {&m_v_var, &m_v1, &m_v2}, {&m_v_var, nullptr, nullptr}};
  for (auto &order : orders) {
    // Null slots are skipped, so the three rounds register 3, 3 and 1 records. The array lives for
    // one round only, so all lookups on it stay inside the loop body.
    Method *work[3];
    int n = 0;
    for (Method *m : order)
      if (m) work[n++] = m;
    mthd_registry_build(work, n);
    // (INTEGER, NULL) ties the two fixed overloads: no 976, the variadic one.
    TType *tie[] = {i4, nul};
    // raised gives 0 when nothing was raised. The inner check runs inside the lambda, so the
    // result and the absence of error 976 are tested in one call.
    EXPECT_EQ(raised([&] { EXPECT_EQ(get_method("V", tie, 2, false), &m_v_var); }), 0);
    TType *exact[] = {i4, chr};
    // (INTEGER, CHAR) is an exact match for m_v1, and the variadic record is still chosen in all
    // three orders.
    EXPECT_EQ(get_method("V", exact, 2, false), &m_v_var);
    TType *many[] = {dt, chr, i4, nul, dt};
    EXPECT_EQ(get_method("V", many, 5, false), &m_v_var);
    // An empty call resolves too, and the tie flag makes no difference. The name must still match,
    // as the lookup of W shows.
    EXPECT_EQ(get_method("V", nullptr, 0, true), &m_v_var);
    EXPECT_EQ(get_method("W", exact, 2, false), nullptr);
  }
}

TEST_F(Registry, MethodDefaultsAndCaseSensitivity) {
  TType *bin = T(33), *i4 = T(5), *chr = T(30), *bl = T(2);
  TType *three[] = {bin, i4, i4};
  // Three of five arguments are given. The record resolves because its 0x20 bit allows the CHAR
  // and BOOLEAN parameters to be missing.
  EXPECT_EQ(get_method("FORMAT_BINARY_TO_NUMBER", three, 3, false), &m_fbn);
  // C++ has no zero-length arrays, so a one-element array is passed with a count of 0.
  TType *none[] = {nullptr};
  EXPECT_EQ(get_method("FORMAT_BINARY_TO_NUMBER", none, 0, false), nullptr);
  TType *six[] = {bin, i4, i4, chr, bl, bl};
  EXPECT_EQ(get_method("FORMAT_BINARY_TO_NUMBER", six, 6, false), nullptr);

  // With the bit the full call scores one point less than without it.
  static Method *tab[] = {&m_fbn, &m_fbn_plain};
  static Method *work[2];
  std::copy(std::begin(tab), std::end(tab), work);
  mthd_registry_build(work, 2);
  TType *five[] = {bin, i4, i4, chr, bl};
  // m_fbn comes first in the table, so choosing the second record shows that the score decides
  // here and not the order.
  EXPECT_EQ(get_method("FORMAT_BINARY_TO_NUMBER", five, 5, false), &m_fbn_plain);

  // With 0, names are case sensitive. The flag is changed before the rebuild, so the build and the
  // lookups that follow run in the same mode.
  g_cata_caps = 0;
  static Method *tab2[] = {&m_tc_i4, &m_abs};
  static Method *work2[2];
  std::copy(std::begin(tab2), std::end(tab2), work2);
  mthd_registry_build(work2, 2);
  TType *a_i4[] = {i4};
  EXPECT_EQ(get_method("TO_CHAR", a_i4, 1, false), &m_tc_i4);
  EXPECT_EQ(get_method("to_char", a_i4, 1, false), nullptr);
}

TEST_F(Registry, MethodRows) {
  XVector<MethodRow> rows;
  sys_methods_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, buildin_mthd_num);
  bool seen = false;
  for (int i = 0; i < rows.count; ++i) {
    const MethodRow &r = rows[i];
    EXPECT_TRUE(r.is_sys);
    if (std::string(r.name) == "FORMAT_BINARY_TO_NUMBER") {
      // The parameter column joins the type names with commas. The "," held in the third field of
      // the CHAR node does not appear in it.
      EXPECT_STREQ(r.params, "BINARY,INTEGER,INTEGER,CHAR,BOOLEAN");
      EXPECT_EQ(r.options, 0x20);
      seen = true;
    }
    if (std::string(r.name) == "PI") {
      EXPECT_STREQ(r.params, "");
    }
  }
  // Without this flag the checks inside the loop would pass unnoticed if the record were absent
  // from the rows.
  EXPECT_TRUE(seen);
  rows.clear();
}

// ---- operators ------------------------------------------------------------------

void op_noop(SysFuncArgs *, ZPVar *) {}

// An empty left type name makes a prefix operator. The type pointers start as nullptr, and
// op_registry_build fills them from the names.
Operator mk(const char *sym, const char *l, const char *r, const char *ret) {
  return Operator{sym, l, r, ret, nullptr, nullptr, nullptr, nullptr, nullptr, op_noop, 0, 0};
}

Operator o_eq_i4 = mk("=", "INTEGER", "INTEGER", "BOOLEAN");
Operator o_eq_i8 = mk("=", "BIGINT", "BIGINT", "BOOLEAN");
Operator o_eq_num = mk("=", "NUMERIC", "NUMERIC", "BOOLEAN");
Operator o_eq_r8 = mk("=", "DOUBLE", "DOUBLE", "BOOLEAN");
Operator o_eq_char = mk("=", "CHAR", "CHAR", "BOOLEAN");
// This name resolves to no type either, but unlike NOSUCH in o_bad it is not reported as an error
// at build time.
Operator o_eq_udt = mk("=", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN");
// These two records are not looked up by their own symbol. They are the answer when both operands
// are NULL: "=" gets the BOOLEAN one, "||" the one returning NULL.
Operator o_nb = mk("NULL_OP_NULL_RET_BOOL", "NULL", "NULL", "BOOLEAN");
Operator o_nn = mk("NULL_OP_NULL_RET_NULL", "NULL", "NULL", "NULL");
Operator o_cat = mk("||", "CHAR", "CHAR", "CHAR");
Operator o_cat_clob = mk("||", "CLOB", "CLOB", "CLOB");
Operator o_neg_i4 = mk("-", "", "INTEGER", "INTEGER");
Operator o_neg_i8 = mk("-", "", "BIGINT", "BIGINT");
Operator o_sub_i4 = mk("-", "INTEGER", "INTEGER", "INTEGER");
Operator o_add_i8 = mk("+", "BIGINT", "BIGINT", "BIGINT");
Operator o_add_r8 = mk("+", "DOUBLE", "DOUBLE", "DOUBLE");
Operator o_notlike = mk("NOTLIKE", "CHAR", "CHAR", "BOOLEAN");
Operator o_bad = mk("<", "NOSUCH", "INTEGER", "BOOLEAN");
Operator o_lt_dt = mk("<", "DATETIME", "DATETIME", "BOOLEAN");
Operator o_lt_dtz = mk("<", "DATETIME WITH TIME ZONE", "DATETIME WITH TIME ZONE", "BOOLEAN");

class OpRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    tyfix::install();
    static Operator *tab[] = {&o_eq_i4, &o_sub_i4, &o_eq_i8, &o_neg_i4, &o_eq_num, &o_nb,
                              &o_eq_r8, &o_nn,     &o_cat,   &o_eq_char, &o_add_i8, &o_neg_i8,
                              &o_cat_clob, &o_add_r8, &o_notlike, &o_eq_udt, &o_bad, &o_lt_dt,
                              &o_lt_dtz};
    static Operator *work[sizeof tab / sizeof tab[0]];
    std::copy(std::begin(tab), std::end(tab), work);
    // The build prints unresolved type names to standard output, so the output is captured around
    // it and kept in console for the first test to compare.
    testing::internal::CaptureStdout();
    op_registry_build(work, sizeof tab / sizeof tab[0]);
    console = testing::internal::GetCapturedStdout();
  }
  std::string console;
};

TEST_F(OpRegistry, BootResolvesNamesAndSorts) {
  // The whole output is compared, so exactly one record may fail: the empty left types and
  // UDT_TYPE_NAME must stay silent.
  EXPECT_EQ(console, "operator: [NOSUCH] < INTEGER => BOOLEAN error.\r\n");
  EXPECT_EQ(o_eq_i4.ltype, T(5));
  EXPECT_EQ(o_neg_i4.ltype, nullptr);
  EXPECT_EQ(o_eq_udt.ltype, nullptr);
  EXPECT_EQ(o_bad.ltype, nullptr);
  // Each id is compared with the next, so the loop stops one short of the last. Equal symbols are
  // allowed, since overloads share one.
  for (int i = 1; i < buildin_op_num; ++i)
    EXPECT_LE(reg_strcmp(get_operator(i)->symbol, get_operator(i + 1)->symbol, true), 0);
  EXPECT_LT(o_eq_i4.id, o_eq_i8.id);
  EXPECT_LT(o_eq_i8.id, o_eq_num.id);
  EXPECT_EQ(get_operator(o_eq_char.id), &o_eq_char);
}

TEST_F(OpRegistry, Resolution) {
  TType *i4 = T(5), *i8 = T(6), *nul = T(1), *chr = T(30), *i2 = T(4), *r4 = T(8);
  EXPECT_EQ(get_operator("=", i4, i4), &o_eq_i4);
  EXPECT_EQ(get_operator("=", i8, i8), &o_eq_i8);
  EXPECT_EQ(get_operator("=", nul, nul), &o_nb);
  EXPECT_EQ(get_operator("||", nul, nul), &o_nn);
  // A null left type asks for the prefix form. o_sub_i4 has the same symbol and right type but
  // must not be picked.
  EXPECT_EQ(get_operator("-", nullptr, i4), &o_neg_i4);
  EXPECT_EQ(get_operator("-", nullptr, i8), &o_neg_i8);
  EXPECT_EQ(get_operator("-", i4, i4), &o_sub_i4);
  EXPECT_EQ(get_operator("notlike", chr, chr), &o_notlike);
  EXPECT_EQ(get_operator("=", T(10), T(10)), &o_eq_char);  // DATE converts to CHAR
  EXPECT_EQ(get_operator("=", T(48), T(48)), nullptr);
  EXPECT_EQ(get_operator("??", i4, i4), nullptr);
  // Ties among typed candidates: the higher rank sum (DOUBLE over BIGINT).
  EXPECT_EQ(get_operator("+", i2, r4), &o_add_r8);
  // A CHAR operand against an INTEGER: the INTEGER comparison matches the
  // typed side exactly.
  EXPECT_EQ(get_operator("=", i4, chr), &o_eq_i4);
  EXPECT_EQ(get_operator("=", chr, chr), &o_eq_char);
  // Both sides CHAR for ||: CHAR itself beats CLOB by score.
  EXPECT_EQ(get_operator("||", chr, chr), &o_cat);
  // DATE against CHAR: only DATETIME is reachable implicitly on both sides.
  EXPECT_EQ(get_operator("<", T(10), chr), &o_lt_dt);
  // INTEGER + CHAR ties BIGINT and DOUBLE (55 each); the categories of the
  // CHAR position conflict and both are castable, so the rank sum decides.
  EXPECT_EQ(get_operator("+", i4, chr), &o_add_r8);
  // Swapping the operands must not change the outcome of the tie.
  EXPECT_EQ(get_operator("+", chr, i4), &o_add_r8);
}

TEST_F(OpRegistry, CategoriesAndRows) {
  EXPECT_EQ(TypeCategory(2), 'B');
  EXPECT_EQ(TypeCategory(6), 'N');
  EXPECT_EQ(TypeCategory(9), 'F');
  EXPECT_EQ(TypeCategory(14), 'D');
  EXPECT_EQ(TypeCategory(17), 'Y');
  EXPECT_EQ(TypeCategory(27), 'T');
  // CHAR and NULL belong to no category and give 0, which keeps them apart from the lettered
  // string types such as 32.
  EXPECT_EQ(TypeCategory(30), 0);
  EXPECT_EQ(TypeCategory(32), 'S');
  EXPECT_EQ(TypeCategory(47), 'U');
  EXPECT_EQ(TypeCategory(63), 'V');
  EXPECT_EQ(TypeCategory(64), 'U');
  EXPECT_EQ(TypeCategory(67), 'S');
  EXPECT_EQ(TypeCategory(68), 0);
  EXPECT_EQ(TypeCategory(1), 0);
  // Being numeric is not enough to be preferred: type 6 is the preferred one of category N, and
  // type 5 is not.
  EXPECT_TRUE(IsPreferredType('N', 6));
  EXPECT_FALSE(IsPreferredType('N', 5));
  EXPECT_TRUE(IsPreferredType('B', 2));
  EXPECT_FALSE(IsPreferredType(0, 30));

  XVector<OperatorRow> rows;
  sys_operators_rows_maker(rows);
  ASSERT_EQ(rows.count, buildin_op_num);
  // Rows follow id order while ids start at 1, so a record's row is at id - 1. A prefix operator
  // shows an empty left type.
  EXPECT_STREQ(rows[o_neg_i4.id - 1].l_type, "");
  EXPECT_STREQ(rows[o_neg_i4.id - 1].r_type, "INTEGER");
  rows.clear();
}

// ---- aggregates -----------------------------------------------------------------

Aggre ag(const char *name, const char *arg, const char *ret) {
  return Aggre{name, arg, ret, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
               8, 0, 0, nullptr, 0, 0};
}

Aggre a_count = ag("COUNT", "TINYINT", "BIGINT");
Aggre a_sum_num = ag("SUM", "NUMERIC", "NUMERIC");
Aggre a_sum_r8 = ag("SUM", "DOUBLE", "DOUBLE");
// BIGINT stands before INTEGER on purpose of the SMALLINT lookup: without an exact match the first
// convertible record wins, not the closest type.
Aggre a_min_i8 = ag("MIN", "BIGINT", "BIGINT");
Aggre a_min_i4 = ag("MIN", "INTEGER", "INTEGER");
Aggre a_min_char = ag("MIN", "CHAR", "CHAR");

class AggrRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    tyfix::install();
    static Aggre *tab[] = {&a_count, &a_sum_num, &a_min_i8, &a_sum_r8, &a_min_i4, &a_min_char};
    static Aggre *work[6];
    std::copy(std::begin(tab), std::end(tab), work);
    aggr_registry_build(work, 6);
  }
  void TearDown() override { g_cata_caps = 1; }
};

TEST_F(AggrRegistry, Resolution) {
  EXPECT_EQ(a_count.id, 1);
  EXPECT_EQ(a_min_char.id, 6);  // table order, not sorted
  // COUNT is declared over TINYINT but accepts other argument types, here type 48 and CHAR.
  EXPECT_EQ(get_aggregate("COUNT", T(48)), &a_count);
  EXPECT_EQ(get_aggregate("count", T(30)), &a_count);
  // The DOUBLE record is found although the NUMERIC one precedes it, because an exact type match
  // goes before table order.
  EXPECT_EQ(get_aggregate("sum", T(9)), &a_sum_r8);
  EXPECT_EQ(get_aggregate("MIN", T(5)), &a_min_i4);
  // No MIN of SMALLINT: the first MIN record its type converts to.
  EXPECT_EQ(get_aggregate("MIN", T(4)), &a_min_i8);
  // SUM has no INTEGER record, so the first one that INTEGER converts to is taken: NUMERIC, which
  // precedes DOUBLE.
  EXPECT_EQ(get_aggregate("SUM", T(5)), &a_sum_num);
  EXPECT_EQ(get_aggregate("SUM", T(10)), nullptr);
  EXPECT_EQ(get_aggregate("MAX", T(5)), nullptr);
  EXPECT_EQ(get_aggregate("SUM", nullptr), nullptr);
  g_cata_caps = 0;
  static Aggre *tab[] = {&a_count, &a_sum_r8};
  static Aggre *work[2];
  std::copy(std::begin(tab), std::end(tab), work);
  aggr_registry_build(work, 2);
  EXPECT_EQ(get_aggregate("sum", T(9)), nullptr);
  EXPECT_EQ(get_aggregate("SUM", T(9)), &a_sum_r8);
}

}  // namespace

namespace {

// The boot path collects the records every type module contributes; the full
// counts (1077 functions, 561 operators with the eight ?|, ?- and ?||
// records) hold once all modules are in.
TEST(RegistryBoot, CollectsModuleContributions) {
  tyfix::install();
  int nm = 0, no = 0, na = 0;
  // The expected totals are summed from the contributions themselves, so the test holds for
  // whichever modules are linked in.
  for (int i = 0; i < reg_contrib_num; ++i) {
    nm += reg_contribs[i]->mthd_num;
    no += reg_contribs[i]->op_num;
    na += reg_contribs[i]->aggr_num;
  }
  init_buildin_ops();
  init_buildin_mthds();
  init_buildin_aggrs();
  EXPECT_EQ(buildin_mthd_num, nm);
  EXPECT_EQ(buildin_op_num, no);
  EXPECT_EQ(buildin_aggr_num, na);
  // The two constants are upper limits for the collected records, not the exact counts.
  EXPECT_LE(nm, BUILDIN_MTHD_NUM);
  EXPECT_LE(no, BUILDIN_OP_NUM);
  for (int i = 1; i <= buildin_mthd_num; ++i) EXPECT_EQ(get_method(i)->id, i);
  for (int i = 1; i <= buildin_op_num; ++i) EXPECT_EQ(get_operator(i)->id, i);
}

TEST(RegistryBoot, NameOrder) {
  // The result is exactly -1, 0 or 1. With case ignored, c against D decides here, whereas a byte
  // comparison would already stop at a (97) against A (65) and give 1.
  EXPECT_EQ(reg_strcmp("abc", "ABD", true), -1);
  EXPECT_EQ(reg_strcmp("abc", "ab", true), 1);
  EXPECT_EQ(reg_strcmp("ab", "abc", true), -1);
  EXPECT_EQ(reg_strcmp("abc", "ABC", true), 0);
  EXPECT_EQ(reg_strcmp("abc", "ABC", false), 1);
  EXPECT_EQ(reg_strcmp("A\x80", "AB", true), -1);  // high bytes sort before ASCII
  // The end of the shorter name has to count before byte values do: as signed bytes the terminator
  // 0 is greater than 0x80 (-128), which would give 1.
  EXPECT_EQ(reg_strcmp("A", "A\x80", true), -1);   // a proper prefix sorts first
}

}  // namespace
