// The ROWID and NULL type modules: text forms, order, aggregates, casts,
// client output, registry records and the NULL operators and aggregate.
// Expected base64 texts were computed with Python's base64 module over the
// little-endian address words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "short_char_cast.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/registry.h"
#include "types/system/null_type.h"
#include "types/system/rowid_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace {

// Copies by length, so the zero bytes of a binary address are kept.
std::string val(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// The 16-byte heap-row address of (store, block, slot).
std::string addr(uint64_t store, uint64_t block, uint64_t slot) {
  // The store takes bits 32 to 63, the block bits 16 to 31 and the slot bits 0 to 15. Nothing is
  // masked, so block and slot must stay below 65536 or they spill into the field above.
  uint64_t w = store << 32 | block << 16 | slot;
  char b[16] = {0};
  // Writes the word low byte first and leaves the upper eight bytes zero: (5, 3, 7) becomes 07 00
  // 03 00 05 00 00 00 and eight zeros.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(w >> (8 * i));
  return std::string(b, 16);
}

// A null pointer leaves the zeroed ZPVar, which is how a NULL value looks.
ZPVar cell(const std::string *s) {
  ZPVar v{};
  if (s) var_set_bytes(&v, s->data(), static_cast<uint32_t>(s->size()));
  return v;
}

// Runs a function of one or two arguments; nullptr stands for NULL. Returns
// the result, or "<NULL>".
std::string call(SysFuncFn fn, const std::string *a, const std::string *b = nullptr) {
  ZPVar args[2] = {cell(a), cell(b)};
  TypeID types[2] = {TID_ROWID, TID_ROWID};
  // A null b lowers the count to 1, but args[1] is still a NULL cell, so a two-argument operator
  // that reads it finds NULL.
  SysFuncArgs sa{b ? 2 : 1, types, args};
  ZPVar r{};
  fn(&sa, &r);
  return var_is_null(&r) ? "<NULL>" : val(r);
}

// Passes the raw 8 bytes of the position as a BIGINT cell. The function widens them to a 16-byte
// address before encoding.
std::string rowpos(int64_t pos) {
  std::string p(reinterpret_cast<const char *>(&pos), 8);
  ZPVar args[1] = {cell(&p)};
  TypeID types[1] = {TID_I8};
  SysFuncArgs sa{1, types, args};
  ZPVar r{};
  rowpos2rowidstr(&sa, &r);
  return val(r);
}

class SystemTypes : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The type table is set up before the operators, methods and
  // aggregates, which the tests look up by the TType pointers it hands out.
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  }
};

// ---- ROWID --------------------------------------------------------------------

TEST_F(SystemTypes, RowidDescriptor) {
  TType *t = get_type(TID_ROWID);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "ROWID");
  // 24 is the length of the base64 text of an address, not of the 16-byte value: 16 bytes are
  // padded to 18, and 18 / 3 * 4 = 24.
  EXPECT_EQ(t->fixed_size, 24);
  EXPECT_EQ(t->compare, ri_cmp);
  EXPECT_EQ(t->in, nullptr);
  EXPECT_EQ(get_type(TID_ARR_BASE + TID_ROWID), nullptr) << "no ROWID[]";
}

TEST_F(SystemTypes, RowidText) {
  EXPECT_EQ(rowpos(0), "AAAAAAAAAAAAAAAAAAAAAA==");
  EXPECT_EQ(rowpos(1), "AQAAAAAAAAAAAAAAAAAAAA==");
  // The same word as addr(5, 3, 7), so the function for a position and the one for an address must
  // agree on the text.
  EXPECT_EQ(rowpos(static_cast<int64_t>(5) << 32 | 3 << 16 | 7), "BwADAAUAAAAAAAAAAAAAAA==");
  std::string r = addr(5, 3, 7);
  EXPECT_EQ(call(rowid2char, &r), "BwADAAUAAAAAAAAAAAAAAA==");
  EXPECT_EQ(call(rowid2char, nullptr), "<NULL>");
  EXPECT_EQ(call(rowpos2rowidstr, nullptr), "<NULL>");
}

TEST_F(SystemTypes, RowidCastRoundTripAndShortText) {
  for (const std::string &r : {addr(5, 3, 7), addr(0, 0, 0), addr(0xffffffff, 0xffff, 0xffff),
                               std::string("\x01\x02\x03\x04\x05\x06\x07\x08\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8", 16)}) {
    ZPVar src = cell(&r), text{}, back{};
    rowid_to_str(&src, 0, &text);
    str_to_rowid(&text, 0, &back);
    EXPECT_EQ(val(back), r);
  }
  // Text decoding to fewer than 16 bytes: the rest of the value is zero.
  std::string shorttext = "AQID";
  ZPVar src = cell(&shorttext), out{};
  std::memset(&out, 0, sizeof out);
  // The target is filled with 0xff beforehand, so a byte the cast failed to clear would show.
  // "AQID" decodes to 01 02 03 and the other 13 bytes must be zero.
  var_set_bytes(&out, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 16);
  str_to_rowid(&src, 0, &out);
  EXPECT_EQ(val(out), std::string("\x01\x02\x03", 3) + std::string(13, '\0'));
  // Malformed text raises nothing; NULL stays NULL.
  std::string junk = "!!!";
  ZPVar j = cell(&junk);
  // Text that is not base64 still yields a value of full length. Its content is left unchecked.
  EXPECT_EQ(raised([&] { str_to_rowid(&j, 0, &out); }), 0);
  EXPECT_EQ(out.len, 16u);
  ZPVar n{};
  str_to_rowid(&n, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
}

TEST_F(SystemTypes, RowidCastToShortChar) {
  std::string r = addr(5, 3, 7);
  ZPVar src = cell(&r);
  // The expected text is the first 10 characters of the full 24.
  expect_short_char_cast(rowid_to_str, &src, 10, "BwADAAUAAA");
}

TEST_F(SystemTypes, RowidOrder) {
  std::string s256 = addr(0, 1, 256), s1 = addr(0, 1, 1);
  // The low byte of the slot decides first: slot 256 orders before slot 1.
  EXPECT_EQ(call(rowid_l_cmp, &s256, &s1), std::string(1, 1));
  EXPECT_EQ(call(rowid_g_cmp, &s256, &s1), std::string(1, 0));
  EXPECT_EQ(call(rowid_le_cmp, &s1, &s1), std::string(1, 1));
  EXPECT_EQ(call(rowid_ge_cmp, &s1, &s256), std::string(1, 1));
  EXPECT_EQ(call(rowid_e_cmp, &s1, &s1), std::string(1, 1));
  EXPECT_EQ(call(rowid_ne_cmp, &s1, &s256), std::string(1, 1));
  for (SysFuncFn f : {rowid_e_cmp, rowid_ne_cmp, rowid_l_cmp, rowid_le_cmp, rowid_g_cmp, rowid_ge_cmp}) {
    EXPECT_EQ(call(f, &s1, nullptr), "<NULL>");
    EXPECT_EQ(call(f, nullptr, &s1), "<NULL>");
  }
  EXPECT_LT(ri_cmp(s256.data(), 16, s1.data(), 16), 0);
  EXPECT_EQ(ri_cmp(nullptr, 0, nullptr, 0), 0);
  // Unlike the operators, which return NULL for a NULL operand, the sort comparison must always
  // give an order. Two missing values are equal.
  EXPECT_EQ(ri_cmp(nullptr, 0, s1.data(), 16), 1) << "a missing value orders last";
  EXPECT_EQ(ri_cmp(s1.data(), 16, nullptr, 0), -1);

  // The registry resolves the operators to these handlers.
  Operator *op = get_operator("<", get_type(TID_ROWID), get_type(TID_ROWID));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->func, rowid_l_cmp);
  // The negator of < is >=, and the commutator, for swapped operands, is >. Linking the wrong
  // handler here would change the meaning of a rewritten condition.
  EXPECT_EQ(op->negator->func, rowid_ge_cmp);
  EXPECT_EQ(op->commutator->func, rowid_g_cmp);
}

TEST_F(SystemTypes, RowidMinMax) {
  std::string s256 = addr(0, 1, 256), s1 = addr(0, 1, 1), s2 = addr(0, 1, 2);
  Aggre *mn = get_aggregate("MIN", get_type(TID_ROWID));
  Aggre *mx = get_aggregate("MAX", get_type(TID_ROWID));
  ASSERT_NE(mn, nullptr);
  ASSERT_NE(mx, nullptr);
  EXPECT_EQ(mn->state_size, 17);
  // Drives one state through init, accum and final. The caller reads the result separately, so the
  // state can still be merged afterwards.
  auto run = [](Aggre *a, std::initializer_list<const std::string *> vals, void *st) {
    a->init(st);
    for (const std::string *s : vals) {
      ZPVar v = cell(s);
      a->accum(st, &v);
    }
    a->final(st);
  };
  // The buffers must be as large as state_size, 17 bytes, one more than the address itself.
  char st[17], st2[17];
  ZPVar r{};
  run(mn, {&s1, nullptr, &s256, &s2}, st);
  mn->result(st, &r);
  // NULL inputs are skipped, and the minimum follows the byte order above, so slot 256 wins over
  // slots 1 and 2.
  EXPECT_EQ(val(r), s256);
  run(mx, {&s256, &s1, nullptr, &s2}, st);
  mx->result(st, &r);
  EXPECT_EQ(val(r), s2);
  run(mn, {nullptr, nullptr}, st);
  mn->result(st, &r);
  EXPECT_TRUE(var_is_null(&r)) << "MIN over only NULLs";
  // Merge: an empty state takes the other's value; MIN keeps the smaller.
  run(mn, {}, st);
  run(mn, {&s1}, st2);
  mn->merge(st, st2);
  mn->result(st, &r);
  EXPECT_EQ(val(r), s1);
  run(mn, {&s256}, st2);
  mn->merge(st, st2);
  mn->result(st, &r);
  EXPECT_EQ(val(r), s256);
}

TEST_F(SystemTypes, RowidClientOutputAndSlots) {
  TestConn c;
  ZPVar n{};
  rowid_output(&n, &c.dbc);
  // NULL goes to the client as four zero bytes. A value goes as its length in four bytes, high
  // byte first, and then the base64 text.
  EXPECT_EQ(c.out, std::string(4, '\0'));
  c.out.clear();
  std::string r = addr(5, 3, 7);
  ZPVar v = cell(&r);
  rowid_output(&v, &c.dbc);
  EXPECT_EQ(c.out, be32(24) + "BwADAAUAAAAAAAAAAAAAAA==");

  // The cell is given a value before each call, so the NULL found afterwards was set by the call.
  // Import and restore both discard the data they are handed.
  ZPVar out = cell(&r);
  ri_import("BwADAAUAAAAAAAAAAAAAAA==", 0, 24, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  out = cell(&r);
  ri_restore(r.data(), &out, 16, nullptr);
  EXPECT_TRUE(var_is_null(&out));

  XString text;
  const char *cur = r.data();
  // Appends the address as a quoted base64 literal and moves the cursor past the 16 bytes it read.
  ri_modify(&text, &cur, 16);
  EXPECT_STREQ(text.tostr(), "'BwADAAUAAAAAAAAAAAAAAA=='");
  EXPECT_EQ(cur, r.data() + 16);
}

// ---- NULL ---------------------------------------------------------------------

TEST_F(SystemTypes, NullDescriptors) {
  TType *t = get_type(TID_NULL);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "NULL");
  EXPECT_EQ(t->fixed_size, 0);
  EXPECT_EQ(t->output, nullptr);
  TArrType *a = static_cast<TArrType *>(get_type(TID_ARR_BASE + TID_NULL));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "NULL[]");
  // The array type differs from its element: it is a large type with a 16-byte slot, while NULL
  // itself has size 0.
  EXPECT_EQ(a->fixed_size, 16);
  EXPECT_EQ(a->is_large, 1);
  EXPECT_EQ(a->delimiter, ',');
  EXPECT_EQ(a->cast_from_text, cast_str_to_null_array);
}

TEST_F(SystemTypes, NullSlots) {
  std::string any = "anything";
  ZPVar in = cell(&any), out{};
  // The output is the word NULL for any input, and the input function drops whatever it is given.
  null_out(&in, 0, &out);
  EXPECT_EQ(val(out), "NULL");
  ZPVar nul{};
  null_out(&nul, 0, &out);
  EXPECT_EQ(val(out), "NULL") << "whatever it is given";
  null_in(&in, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  out = cell(&any);
  null_import("x", 0, 1, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
  out = cell(&any);
  null_restore("x", &out, 1, nullptr);
  EXPECT_TRUE(var_is_null(&out));
  // Different data still compares as equal, since all values of this type are the same.
  EXPECT_EQ(null_cmp("a", 1, "b", 1), 0);
  XString text;
  const char *cur = "abc";
  // Nothing is appended for the value, not even the word NULL.
  null_modify(&text, &cur, 3);
  EXPECT_STREQ(text.tostr(), "");
  // '' to NULL[] is NULL.
  std::string empty;
  ZPVar e = cell(&empty);
  out = cell(&any);
  cast_str_to_null_array(&e, 0, &out);
  EXPECT_TRUE(var_is_null(&out));
}

TEST_F(SystemTypes, NullOperatorsResolve) {
  TType *n = get_type(TID_NULL);
  Operator *eq = get_operator("=", n, n);
  ASSERT_NE(eq, nullptr);
  // The record found for "=" carries a shared name in place of its own symbol, so the lookup by
  // "=" and the stored symbol differ. Comparison gives BOOL, arithmetic gives NULL.
  EXPECT_STREQ(eq->symbol, "NULL_OP_NULL_RET_BOOL");
  EXPECT_EQ(eq->func, null_op_null_ret_bool);
  EXPECT_EQ(eq->ret_type, get_type(TID_BOOL));
  Operator *plus = get_operator("+", n, n);
  ASSERT_NE(plus, nullptr);
  EXPECT_STREQ(plus->symbol, "NULL_OP_NULL_RET_NULL");
  EXPECT_EQ(plus->commutator, nullptr);
  EXPECT_EQ(plus->negator, nullptr);
  std::string one = "1";
  // The result is NULL even when both operands have a value.
  EXPECT_EQ(call(eq->func, &one, &one), "<NULL>");
  EXPECT_EQ(call(plus->func, nullptr, nullptr), "<NULL>");
}

TEST_F(SystemTypes, NullAggregate) {
  Aggre *a = get_aggregate("NULL", get_type(TID_NULL));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->state_size, 32);
  // The state is itself a ZPVar, so a zeroed one can serve as the buffer for the aggregate.
  ZPVar st{}, r{}, part{};
  a->init(&st);
  ZPVar n{};
  a->accum(&st, &n);
  a->accum(&st, &n);
  a->final(&st);
  a->result(&st, &r);
  EXPECT_TRUE(var_is_null(&r));
  a->to_value(&st, &part);
  // A state without a value is shipped as four zero bytes and not as NULL.
  EXPECT_EQ(val(part), std::string(4, '\0'));

  // The first non-NULL value is kept, shipped and merged into an empty state.
  std::string v1 = "first value, long", v2 = "second";
  ZPVar c1 = cell(&v1), c2 = cell(&v2);
  // The same state goes on accumulating after final and result. The NULLs seen earlier have not
  // filled it, so v1 is the first value and v2 is ignored.
  a->accum(&st, &c1);
  a->accum(&st, &c2);
  a->result(&st, &r);
  EXPECT_EQ(val(r), v1);
  a->to_value(&st, &part);
  ZPVar st2{};
  a->init(&st2);
  // merge reads the form written by to_value, not another state. The cast is needed because its
  // parameter is not const.
  a->merge(&st2, const_cast<char *>(var_data(&part)));
  a->result(&st2, &r);
  EXPECT_EQ(val(r), v1);
  // Both states keep hold of a value after result, so they are freed at the end.
  var_free(&st);
  var_free(&st2);
}

}  // namespace
