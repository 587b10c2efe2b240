// The cast matrix, implicit-conversion scores, common types and the checks of
// column type changes.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/error.h"
#include "types_fixture.h"

namespace {

using tyfix::T;

// Checks the rules for moving values between types, mostly as tables of type id pairs with their
// expected answers. The fixture installs the types before each test, because the lookups by id and
// the pointers from T(id) depend on them. The tests go from the raw converter tables, through
// implicit scores and explicit casts, to the choice of a common type and its modifier, and then to
// column changes. The last test runs a conversion on real cells and follows who owns the buffer.
class Cast : public ::testing::Test {
 protected:
  void SetUp() override { tyfix::install(); }
};

// Turns a missing type into 0, so the tables below can write "no common type" as a plain number.
int id_of(TType *t) { return t ? t->type_id : 0; }

TEST_F(Cast, MatrixRows) {
  // The pair TID_I1 to TID_CHAR must appear exactly twice in the table, so code that searches it
  // cannot assume that a pair is unique.
  int i1_char = 0;
  bool d2m_m2s = false;
  for (const Convertor &c : bldin_convertors) {
    ASSERT_NE(c.func, nullptr);
    EXPECT_NE(c.from_type, TID_NULL);
    EXPECT_NE(c.from_type, TID_ROWVER);
    if (c.from_type == TID_I1 && c.to_type == TID_CHAR) ++i1_char;
    if (c.from_type == TID_D2M && c.to_type == TID_M2S) d2m_m2s = c.loses_precision == 0;
  }
  EXPECT_EQ(i1_char, 2);
  EXPECT_TRUE(d2m_m2s);
  for (const Convertor &c : bldin_convertors_arr) {
    EXPECT_EQ(c.from_type, TID_CHAR);
    EXPECT_EQ(c.loses_precision, 1);
  }
  // A null function is the answer for a pair without a converter, and also for a target id such as
  // 100.
  EXPECT_EQ(convert_func(TID_BIN, TID_I1), nullptr);
  EXPECT_EQ(convert_func(TID_BIN, TID_NUM), nullptr);
  EXPECT_NE(convert_func(TID_I4, TID_I8), nullptr);
  EXPECT_EQ(convert_func(TID_DTZ, TID_DATE), nullptr);
  EXPECT_EQ(convert_func(TID_I4, 100), nullptr);

  XVector<ConvertListRow> rows;
  sys_datatypes_convert_list_maker(rows);
  ASSERT_EQ(rows.count, 285);
  EXPECT_STREQ(rows[0].type_name, "BOOLEAN");
  EXPECT_STREQ(rows[0].target_name, "TINYINT");
  EXPECT_EQ(rows[0].score, 24);
  EXPECT_TRUE(rows[0].loss_precision);
  rows.clear();
}

TEST_F(Cast, ImplicitScores) {
  // The same type scores 25, and 0 is also the score of pairs that an explicit cast accepts, such
  // as 3 to 18. Direction matters: 6 to 7 scores 25 but 7 to 6 scores 20. A score can be negative,
  // as 33 to 2 gives -6, so a test for non-zero is not a test for a good match.
  struct Case {
    int from, to, score;
  } cases[] = {
      {30, 32, 47}, {30, 5, 30}, {5, 6, 24}, {33, 2, -6}, {3, 18, 0}, {5, 18, 0},
      {5, 5, 25}, {1, 24, 25}, {30, 65, 25}, {30, 10005, 25}, {10005, 6, 24},
      {30, 62, 0}, {48, 30, 0}, {7, 6, 20}, {6, 7, 25}, {28, 30, 0}, {30, 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get_conver_core(T(c.from), T(c.to)), c.score) << c.from << "->" << c.to;
  // Two null types count as equal and get the full 25, while one null against a real type gets 0.
  EXPECT_EQ(get_conver_core(nullptr, nullptr), 25);
  EXPECT_EQ(get_conver_core(nullptr, T(5)), 0);
}

TEST_F(Cast, ExplicitCasts) {
  // Explicit casts are looser than the scores above: 3 to 18 scores 0 there and is allowed here.
  // They still refuse some pairs, such as 10 to 11 and 28 to 30.
  struct Case {
    int from, to;
    bool ok;
  } cases[] = {
      {10005, 10006, true}, {10005, 30, true}, {30, 10005, true}, {10, 11, false},
      {3, 18, true}, {32, 34, true}, {47, 34, true}, {64, 34, true}, {52, 34, true},
      {10005, 34, true}, {13, 14, true}, {1, 5, true}, {29, 29, true}, {33, 3, false},
      {10005, 65, true}, {14, 10, false}, {28, 30, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(can_convert(c.from, -1, c.to, -1), c.ok) << c.from << "->" << c.to;
  // The overload on type pointers must agree with the one on ids, and it answers false for a null
  // source.
  EXPECT_TRUE(can_convert(T(53), T(34)));
  EXPECT_TRUE(can_convert(T(10005), T(65)));
  EXPECT_FALSE(can_convert(T(10), T(11)));
  EXPECT_FALSE(can_convert(nullptr, T(11)));
}

TEST_F(Cast, CommonType) {
  // The result need not be one of the two inputs: 5 with 30 gives 6, 52 with 53 gives 34, and the
  // arrays 10005 and 10006 meet in 65. The loop asks in both orders, since the answer must not
  // depend on which operand comes first.
  struct Case {
    int a, b, r;
  } cases[] = {
      {5, 30, 6}, {7, 30, 7}, {2, 9, 2}, {10005, 10006, 65}, {10, 11, 0}, {5, 7, 7},
      {10, 13, 13}, {3, 15, 15}, {7, 8, 8}, {62, 63, 63}, {52, 53, 34}, {1, 10, 10},
      {30, 30, 30}, {30, 13, 13},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(id_of(get_common_type(T(c.a), T(c.b))), c.r) << c.a << "," << c.b;
    EXPECT_EQ(id_of(get_common_type(T(c.b), T(c.a))), c.r) << c.b << "," << c.a;
  }
  EXPECT_EQ(get_common_type(nullptr, T(5)), T(5));

  TType *list1[] = {T(3), T(5), T(7)};
  EXPECT_EQ(id_of(get_common_type(list1, 3)), 7);
  // One pair without a common type spoils the whole list: 10 and 11 have none, so the answer is
  // null.
  TType *list2[] = {T(5), T(10), T(11)};
  EXPECT_EQ(get_common_type(list2, 3), nullptr);

  // This variant has its own choices, such as 9 for 5 with 8 and 30 for 10 with 5.
  struct IfCase {
    int a, b, r;
  } ifs[] = {{5, 8, 9}, {4, 6, 6}, {10, 5, 30}, {8, 8, 8}, {7, 5, 7}, {1, 10, 10}};
  for (const IfCase &c : ifs)
    EXPECT_EQ(id_of(get_common_type_for_if_ifnull(T(c.a), T(c.b))), c.r) << c.a << "," << c.b;

  TType *arr1[] = {T(10005), T(10007)};
  EXPECT_EQ(id_of(get_common_array_type(arr1, 2)), 10007);
  // As with scalars, the common array type can be a third one: 10003 and 10006 give 10005.
  TType *arr2[] = {T(10003), T(10006)};
  EXPECT_EQ(id_of(get_common_array_type(arr2, 2)), 10005);
  TType *arr3[] = {T(10010), T(10030)};
  EXPECT_EQ(id_of(get_common_array_type(arr3, 2)), 10030);
  // Array rules are not the scalar rules applied to the elements: 10 with 13 gives 13 above, but
  // 10010 with 10013 stays 10010.
  TType *arr4[] = {T(10010), T(10013)};
  EXPECT_EQ(id_of(get_common_array_type(arr4, 2)), 10010);
}

TEST_F(Cast, CommonLengthWord) {
  DType n102{0, T(7), num_modifier(10, 2)}, n124{0, T(7), num_modifier(12, 4)};
  DType i4{0, T(5), -1}, c10{0, T(30), 10}, c20{0, T(30), 20}, cfree{0, T(30), -1};
  DType r = get_common_dtype(n102, n124);
  EXPECT_EQ(id_of(r.type), 7);
  // Two numerics get precision 38 and the larger scale, so (10,2) with (12,4) becomes (38,4).
  EXPECT_EQ(r.modifier, num_modifier(38, 4));
  // With an integer the operand order shows in the scale: 6 when the numeric comes first, 2 when
  // the integer does.
  EXPECT_EQ(get_common_dtype(n102, i4).modifier, num_modifier(38, 6));
  EXPECT_EQ(get_common_dtype(i4, n102).modifier, num_modifier(38, 2));
  EXPECT_EQ(get_common_dtype(c10, c20).modifier, 20);
  // A modifier of -1 means no declared length and wins over 10, whereas two declared lengths give
  // the longer one.
  EXPECT_EQ(get_common_dtype(c10, cfree).modifier, -1);
  r = get_common_dtype_for_if_ifnull(c10, i4);
  EXPECT_EQ(id_of(r.type), 30);
  EXPECT_EQ(r.modifier, 32);
  EXPECT_EQ(r.index, 0);
}

TEST_F(Cast, ColumnTypeChange) {
  // The largest value of a (9,0) numeric, 999999999, fits a 4-byte integer and gives 1; (10,0)
  // does not and gives 0. The other way, (12,2) leaves 10 digits before the point, enough for such
  // an integer, and gives 1, while (10,2) leaves 8 and gives 2. Shortening a text from 10 to 5, or
  // lowering a scale from 2 to 1, gives 2 as well.
  struct Case {
    int from, m, to, n, r;
  } cases[] = {
      {7, num_modifier(9, 0), 5, -1, 1},   {7, num_modifier(10, 0), 5, -1, 0},
      {7, num_modifier(5, 1), 5, -1, 0},   {5, -1, 7, num_modifier(12, 2), 1},
      {5, -1, 7, num_modifier(10, 2), 2},  {30, 10, 30, 5, 2},
      {30, 10, 30, 20, 1},                 {30, 10, 30, -1, 2},
      {29, -1, 30, 128, 0},                {29, -1, 30, 129, 1},
      {7, num_modifier(10, 2), 7, num_modifier(12, 2), 1},
      {7, num_modifier(10, 2), 7, num_modifier(12, 1), 2},
      {3, -1, 7, num_modifier(3, 0), 1},   {6, -1, 7, num_modifier(19, 0), 2},
      {5, -1, 8, -1, 2},                   {5, -1, 9, -1, 1},
      {8, -1, 9, -1, 1},                   {9, -1, 8, -1, 2},
      {10, -1, 13, -1, 1},                 {10, -1, 11, -1, 0},
      {21, -1, 23, -1, 1},                 {24, -1, 27, -1, 1},
      {16, -1, 15, -1, 0},                 {30, -1, 29, -1, 1},
      {1, -1, 5, -1, 1},                   {5, -1, 1, -1, 0},
      {5, -1, 100, -1, 0},                 {7, num_modifier(7, 0), 8, -1, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(can_convert_alt(c.from, c.m, c.to, c.n), c.r) << c.from << "->" << c.to;
}

TEST_F(Cast, ConvertData) {
  ZPVar src, dst;
  std::memset(&src, 0, sizeof src);
  std::memset(&dst, 0, sizeof dst);
  // A pair without a cast row but of the same type: the cell is moved.
  var_set_bytes(&src, "0123456789abcdef", 16);
  // Sixteen bytes are too long for inline storage, so the cell has a buffer whose address can be
  // followed. After the move dst holds that same address and src holds null, which keeps the two
  // cells from freeing one buffer twice.
  char *buf = src.buf;
  EXPECT_TRUE(convert_data(&src, TID_GUID, &dst, TID_GUID, -1));
  EXPECT_EQ(dst.buf, buf);
  EXPECT_EQ(src.buf, nullptr);
  // No rule at all: nothing written, nothing raised.
  ZPVar before = dst;
  EXPECT_FALSE(convert_data(&dst, TID_DATE, &src, TID_TIME, -1));
  EXPECT_EQ(0, std::memcmp(&before, &dst, sizeof dst));
  // The same array type is copied.
  ZPVar arr;
  std::memset(&arr, 0, sizeof arr);
  EXPECT_TRUE(convert_data(&dst, 10005, &arr, 10005, -1));
  // Unlike the move above, a copy needs a buffer of its own, because both cells are freed below.
  EXPECT_NE(arr.buf, dst.buf);
  EXPECT_EQ(0, std::memcmp(var_data(&arr), "0123456789abcdef", 16));
  var_free(&arr);
  var_free(&dst);
  var_free(&src);
}

}  // namespace
