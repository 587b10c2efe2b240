// The record, nested-table and varray instructions on hand-written byte
// code: NULL and non-collection operands, bounds, the counts of EXTEND and
// TRIM, ownership of constructor operands and of a function result indexed
// at once.
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "pl/pls_obj.h"
#include "types/array/array.h"

namespace {

using plfix::InterpTest;
using plfix::Outcome;
using plfix::Unit;

using InterpColl = InterpTest;

int32_t int_in(const ZPVar &v) {
  int32_t x;
  std::memcpy(&x, var_data(&v), 4);
  return x;
}

TEST_F(InterpColl, NullAndNonCollectionOperands) {
  struct Row {
    const char *what;
    std::initializer_list<uint32_t> ops;  // after CONST_NULL (the collection)
    int error;
    int result;  // -1 NULL, 0/1 a BOOLEAN, else not looked at
  } rows[] = {
      {"TAB_COUNT of NULL", {PLOP_TAB_COUNT}, 1258, 0},
      {"VARRAY_COUNT of NULL", {PLOP_VARRAY_COUNT}, 0, -1},
      {"VARRAY_LIMIT of NULL", {PLOP_VARRAY_LIMIT}, 0, -1},
      {"TAB_FIRST of NULL", {PLOP_TAB_FIRST}, 0, -1},
      {"TAB_NEXT of NULL, NULL", {PLOP_CONST_NULL, PLOP_TAB_NEXT}, 0, -1},
      {"TAB_MEMBER_EXIST of NULL", {PLOP_CONST_NULL, PLOP_TAB_MEMBER_EXIST}, 0, 0},
      {"GET_VARRAY_MEMBER of NULL, NULL", {PLOP_CONST_NULL, PLOP_GET_VARRAY_MEMBER}, 1299, 0},
      {"GET_TAB_MEMBER of NULL, NULL", {PLOP_CONST_NULL, PLOP_GET_TAB_MEMBER}, 0, -1},
      {"DEL_TAB_MEMBER of NULL", {PLOP_DEL_TAB_MEMBER}, 0, -1},
      {"TRIM_TAB of NULL", {PLOP_TRIM_TAB}, 0, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_NULL);
    for (uint32_t op : row.ops) u.op(op);
    u.op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, row.error);
    if (row.error != 0) continue;
    if (row.result < 0) {
      EXPECT_TRUE(var_is_null(&result));
    } else {
      ASSERT_FALSE(var_is_null(&result));
      EXPECT_EQ(result.val.bytes[0], row.result);
    }
  }
  // A scalar where a collection belongs: 1258 for the nested-table and
  // varray rows, NULL for TAB_LIMIT.
  for (uint32_t op : {PLOP_TAB_COUNT, PLOP_VARRAY_COUNT, PLOP_TAB_FIRST, PLOP_DEL_TAB_MEMBER}) {
    SCOPED_TRACE(op);
    Unit u;
    u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {5}).op(op).op(PLOP_RET, {1});
    EXPECT_EQ(run(u).number, 1258);
  }
  // GET_VARRAY_MEMBER of NULL at a real index is NULL.
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_NULL).op(PLOP_CONST_I, {1}).op(PLOP_GET_VARRAY_MEMBER).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_TRUE(var_is_null(&result));
}

// x := a varray(3) of (7); then the code under test on LOAD_VAR x.
Unit varray_unit(std::initializer_list<std::pair<uint32_t, std::initializer_list<int32_t>>> body) {
  Unit u;
  u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INIT_VARRAY, {0, 3, TID_I4});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_APPEND_VARRAY).op(PLOP_POP);
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {1}).op(PLOP_CONST_I, {7}).op(PLOP_SET_VARRAY_MEMBER, {0});
  for (const auto &[op, words] : body) u.op(op, words);
  return u;
}

TEST_F(InterpColl, VarrayExtendCountsAgainstTheLimit) {
  // last 1 of 3: EXTEND(3) is one too many (1042 with the count), EXTEND(2)
  // fits; EXTEND(-1) is 73; EXTEND(1, 1) copies element 1.
  struct Row {
    int32_t n;
    int error;
    int32_t count;
  } rows[] = {{3, 1042, 0}, {2, 0, 3}, {-1, 73, 0}, {0, 0, 1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.n);
    Unit u = varray_unit({{PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {row.n}}, {PLOP_APPEND_VARRAY_N, {}}, {PLOP_POP, {}},
                          {PLOP_LOAD_VAR, {0}}, {PLOP_VARRAY_COUNT, {}}, {PLOP_RET, {1}}});
    Outcome o = run(u);
    EXPECT_EQ(o.number, row.error);
    if (row.error == 0) {
      EXPECT_EQ(int_in(result), row.count);
    }
  }
  Unit u = varray_unit({{PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {1}}, {PLOP_CONST_I, {1}}, {PLOP_APPEND_VARRAY_N_COPY, {0}},
                        {PLOP_POP, {}}, {PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {2}}, {PLOP_GET_VARRAY_MEMBER, {}},
                        {PLOP_RET, {1}}});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(int_in(result), 7);
  // The copy's source index must exist.
  Unit bad = varray_unit({{PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {1}}, {PLOP_CONST_I, {2}},
                          {PLOP_APPEND_VARRAY_N_COPY, {0}}, {PLOP_RET_NULL, {1}}});
  EXPECT_EQ(run(bad).number, 1042);
  // TRIM(n) beyond last, then a read past last.
  Unit trim = varray_unit({{PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {2}}, {PLOP_TRIM_VARRAY_N, {}}, {PLOP_RET_NULL, {1}}});
  EXPECT_EQ(run(trim).number, 1042);
  Unit past = varray_unit({{PLOP_LOAD_VAR, {0}}, {PLOP_CONST_I, {2}}, {PLOP_GET_VARRAY_MEMBER, {}}, {PLOP_RET, {1}}});
  EXPECT_EQ(run(past).number, 1042);
}

TEST_F(InterpColl, NestedTableExtendAndTrimCounts) {
  struct Row {
    uint32_t op;
    int32_t n;
    int error;
    int32_t count;
  } rows[] = {
      {PLOP_APPEND_TAB_N, -1, 73, 0}, {PLOP_APPEND_TAB_N, 0, 0, 0}, {PLOP_APPEND_TAB_N, 2500, 0, 2500},
      {PLOP_TRIM_TAB_N, 1, 1042, 0},  {PLOP_TRIM_TAB_N, -1, 73, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.n);
    Unit u;
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INIT_TAB, {0, TID_I4});
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {row.n}).op(row.op).op(PLOP_POP);
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_TAB_COUNT).op(PLOP_RET, {1});
    Outcome o = run(u);
    EXPECT_EQ(o.number, row.error);
    if (row.error == 0) {
      EXPECT_EQ(int_in(result), row.count);
    }
  }
}

TEST_F(InterpColl, ConstructorsMoveOwnedOperandsAndCopyBorrowedOnes) {
  // BUILD_TAB with no value is an empty table.
  Unit empty;
  empty.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_BUILD_TAB, {0, TID_I4}).op(PLOP_TAB_COUNT).op(PLOP_RET, {1});
  ASSERT_EQ(run(empty).number, 0);
  EXPECT_EQ(int_in(result), 0);

  // r := record(5); s := BUILD_REC(r) (borrowed: a copy); r.0 := 6; then
  // s.0.0 is still 5.
  Unit u;
  u.op(PLOP_ADJ_SP, {2, 0}).op(PLOP_INIT_REC, {0, 1});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {5}).op(PLOP_SET_REC_MEMBER, {0});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_BUILD_REC, {1}).op(PLOP_STO_OBJ, {1});
  u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {6}).op(PLOP_SET_REC_MEMBER, {0});
  u.op(PLOP_LOAD_VAR, {1}).op(PLOP_GET_REC_MEMBER, {0}).op(PLOP_GET_REC_MEMBER, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(int_in(result), 5);

  // A NULL stored into a field releases it and marks it set.
  Unit n;
  n.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INIT_REC, {0, 2});
  n.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {5}).op(PLOP_SET_REC_MEMBER, {1});
  n.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_NULL).op(PLOP_SET_REC_MEMBER, {1});
  n.op(PLOP_LOAD_VAR, {0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(n).number, 0);
  auto *rec = static_cast<PlsRec *>(result.val.ptr);
  ASSERT_EQ(pls_kind(rec), PLS_RECORD);
  EXPECT_TRUE(var_is_null(&rec->fields[1]));
  EXPECT_TRUE(rec->fields[1].flags2 & VAR2_FIELD_SET);
  EXPECT_FALSE(rec->fields[0].flags2 & VAR2_FIELD_SET);
}

TEST_F(InterpColl, ElementOfATemporaryTableIsReadBeforeTheTableGoes) {
  // BUILD_TAB owns its table on the stack; GET_TAB_MEMBER reads element 2
  // (a long text) and then frees the table: the result is a copy of its own.
  Unit u;
  const int32_t a = u.item("first element text"), b = u.item("second element, longer");
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_STR, {a}).op(PLOP_CONST_STR, {b});
  u.op(PLOP_BUILD_TAB, {2, TID_CHAR}).op(PLOP_CONST_I, {2}).op(PLOP_GET_TAB_MEMBER).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  EXPECT_EQ(bytes_of(result), "second element, longer");
  // A record field read from a constructed record alike.
  Unit r;
  const int32_t s = r.item("a field text of some length");
  r.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {1}).op(PLOP_CONST_STR, {s});
  r.op(PLOP_BUILD_REC, {2}).op(PLOP_GET_REC_MEMBER, {1}).op(PLOP_RET, {1});
  ASSERT_EQ(run(r).number, 0);
  EXPECT_EQ(bytes_of(result), "a field text of some length");
}

TEST_F(InterpColl, ObjectMemberOfAFlatStoredForm) {
  // The stored form of an object (5, T) of an INTEGER and a 32-byte text:
  // kind byte (width 1), count 2, total length 41, member 2 at 4, the data.
  const std::string text = "an attribute text of some length";
  const std::string head("\x01\x02\x00\x29\x04\x05\x00\x00\x00", 9);
  struct Row {
    const char *what;
    std::string tail;  // after head; the halves are joined into an owned buffer
    int32_t fno;
    int error;
    const char *expect;  // null: a NULL result; "5": the INTEGER 5
  } rows[] = {
      {"the text read out of the operand's own buffer", text, 1, 0, "T"},
      {"the INTEGER attribute", text, 0, 0, "5"},
      {"an attribute past the count", text, 2, 0, nullptr},
      {"a form shorter than its length", text.substr(1), 1, 71, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Unit u;
    const int32_t a = u.item(head), b = u.item(row.tail);
    u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_STR, {a}).op(PLOP_CONST_STR, {b}).op(PLOP_ADD_STR);
    u.op(PLOP_GET_OBJ_MEMBER, {row.fno}).op(PLOP_RET, {1});
    ASSERT_EQ(run(u).number, row.error);
    if (row.error != 0) continue;
    if (row.expect == nullptr) {
      EXPECT_TRUE(var_is_null(&result));
    } else if (std::string(row.expect) == "5") {
      ASSERT_EQ(result.len, 4u);
      EXPECT_EQ(int_in(result), 5);
    } else {
      EXPECT_EQ(bytes_of(result), text);
    }
  }
}

TEST_F(InterpColl, PointersCheckTheIndex) {
  // t := (NULL, NULL); DELETE(2); the pointer to 2 is 806, to 3 is 1042,
  // to 1 is the element's own cell.
  struct Row {
    int32_t i;
    int error;
  } rows[] = {{2, 806}, {3, 1042}, {1, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.i);
    Unit u;
    u.op(PLOP_ADJ_SP, {1, 0}).op(PLOP_INIT_TAB, {0, TID_I4});
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {2}).op(PLOP_APPEND_TAB_N).op(PLOP_POP);
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {2}).op(PLOP_DEL_TAB_MEMBER1).op(PLOP_POP);
    u.op(PLOP_LOAD_VAR, {0}).op(PLOP_CONST_I, {row.i}).op(PLOP_GET_TAB_MEMBER_PTR).op(PLOP_POP).op(PLOP_RET_NULL, {1});
    EXPECT_EQ(run(u).number, row.error);
  }
}

TEST_F(InterpColl, BuildArrayOfValuesWithANull) {
  // ARRAY[7, NULL, 9] of INTEGER, one dimension of 3.
  Unit u;
  u.op(PLOP_ADJ_SP, {0, 0}).op(PLOP_CONST_I, {7}).op(PLOP_CONST_NULL).op(PLOP_CONST_I, {9});
  u.op(PLOP_BUILD_ARRAY, {3, 1, TID_I4, 3, 0, 0, 0, 0, 0}).op(PLOP_RET, {1});
  ASSERT_EQ(run(u).number, 0);
  ASSERT_TRUE(result.flags & VAR_OBJECT);
  const char *a = arr_of(&result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(arr_ndim(a), 1);
  EXPECT_EQ(arr_dim(a, 0), 3);
  EXPECT_EQ(arr_lb(a, 0), 1);
  ZPVar *vals = nullptr;
  bool *nulls = nullptr;
  int32_t n = 0;
  deconstruct_array(a, &vals, &nulls, &n);
  ASSERT_EQ(n, 3);
  EXPECT_FALSE(nulls[0]);
  EXPECT_TRUE(nulls[1]);
  EXPECT_EQ(int_in(vals[2]), 9);
}

}  // namespace
