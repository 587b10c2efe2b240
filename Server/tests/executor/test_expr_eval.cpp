// The expression builders and the evaluator of the column, constant,
// operator-call and AND nodes: one table of cases over a current row
// published in the thread's current-row slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/heap_change.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/type_table.h"
#include "type_env.h"

namespace expr_eval_test {

using zp_test::types_once;

ZPVar v_i8(int64_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 8);
  v.len = 8;
  v.flags = VAR_NOTNULL;
  return v;
}
ZPVar v_str(const char *s) {
  ZPVar v{};
  v.len = static_cast<uint32_t>(std::strlen(s));
  v.val.ptr = const_cast<char *>(s);
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  return v;
}
ZPVar v_bytes(const void *p, uint32_t n) {
  ZPVar v{};
  v.len = n;
  v.val.ptr = const_cast<void *>(p);
  v.flags = VAR_NOTNULL | VAR_BYPTR;
  return v;
}

// The result a case expects: NULL, or bytes (and whether they must be held
// by pointer into the row).
struct Want {
  bool null;
  std::string bytes;
  int by_ptr = -1;  // -1 not checked
};

class ExprEval : public ::testing::Test {
 protected:
  void SetUp() override {
    types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    saved_fn_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    const char *names[] = {"ID", "NAME", "AMT", "PIC", "FLAG"};
    int tids[] = {TID_I8, TID_CHAR, TID_NUM, TID_BLOB, TID_BOOL};
    for (int i = 0; i < 5; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[tids[i]];
      fields_[i].scale = 10 + i;
    }
    tab_.field_num = 5;
    tab_.fields = fields_;
    // The current row: 42, 'ab  ', NUMERIC bytes 05 07 00 00, a 5-byte
    // BLOB, NULL.
    ZPVar cells[5] = {v_i8(42), v_str("ab  "), v_bytes("\x05\x07\x00\x00", 4), v_bytes("hello", 5), ZPVar{}};
    int len = 0;
    row_ = make_srow(cells, 5, len);
    saved_row_ = cur_row();
    cur_row().body = reinterpret_cast<const char *>(row_);
    cur_row().pos = 0x0000004D00030007ULL;
    cur_row().ver = 0x123456;
  }
  void TearDown() override {
    cur_row() = saved_row_;
    compute_expr_fn = saved_fn_;
    mc_free(row_);
    destroy_mem_ctx(&ctx_->head);
  }
  Eval *col(int c) { return make_field_val(&ctx_->head, &tab_, c, 0, 0); }
  Eval *ci8(int64_t x) {
    ZPVar v = v_i8(x);
    return make_const_node(&ctx_->head, &v, TID_I8);
  }
  Eval *cstr(const char *s) {
    ZPVar v = v_str(s);
    return make_const_node(&ctx_->head, &v, TID_CHAR);
  }
  Eval *cnum(const char *bytes) {  // a NUMERIC constant of two stored bytes
    ZPVar v{};
    std::memcpy(v.val.bytes, bytes, 2);
    v.len = 2;
    v.flags = VAR_NOTNULL;
    return make_const_node(&ctx_->head, &v, TID_NUM);
  }
  Eval *cbool(int b) {  // -1: NULL; 0xFF the UNKNOWN byte
    if (b < 0) return make_const_node(&ctx_->head, nullptr, TID_BOOL);
    ZPVar v{};
    v.val.bytes[0] = static_cast<char>(b);
    v.len = 1;
    v.flags = VAR_NOTNULL;
    return make_const_node(&ctx_->head, &v, TID_BOOL);
  }
  Eval *eq(Eval *a, Eval *b, TypeID t) {
    Operator *op = get_operator("=", sys_dtypes[t], sys_dtypes[t]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(&ctx_->head, op, a, b, nullptr);
  }
  Eval *and_(Eval *a, Eval *b) { return make_bool_and(&ctx_->head, a, b); }
  Eval *cast(Eval *a, TypeID from, TypeID to) { return make_cast_node(&ctx_->head, a, from, to, -1); }
  // A built-in function call of one CHAR argument that gives its argument's
  // bytes (NULL for NULL).
  Eval *same(Eval *a) {
    static Method m{"SAME", "CHAR", 1, nullptr, [](SysFuncArgs *f, ZPVar *r) {
                      if (var_is_null(&f->args[0]))
                        var_set_null(r);
                      else
                        var_set_bytes(r, var_data(&f->args[0]), f->args[0].len);
                    }, 0, 0, nullptr, 0};
    Eval **args = static_cast<Eval **>(mc_alloc0(&ctx_->head, sizeof(Eval *)));
    args[0] = a;
    TypeID tids[] = {TID_CHAR};
    return make_funcall_node(&ctx_->head, &m, args, 1, 0, tids);
  }
  Eval *or_(Eval *a, Eval *b) { return make_bool_or(&ctx_->head, a, b); }
  Eval *cmp(const char *name, Eval *a, Eval *b) {
    Operator *op = get_operator(name, sys_dtypes[TID_NUM], sys_dtypes[TID_NUM]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(&ctx_->head, op, a, b, nullptr);
  }
  // A node of a kind whose module does not exist yet: evaluating it raises.
  // A node that always raises ERR_NO_SUPPORT, whatever the process has set
  // up before: a cursor column other than the ROWID needs PL cursors.
  Eval *raising() { return make_cursor_data(&ctx_->head, nullptr, 0, -2, TID_I8); }

  LinkMem *ctx_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  Field fields_[5];
  Table tab_{};
  SRow *row_ = nullptr;
  CurRow saved_row_{};
};

std::string b1(int x) { return std::string(1, static_cast<char>(x)); }
std::string i8s(int64_t x) { return std::string(reinterpret_cast<const char *>(&x), 8); }

TEST_F(ExprEval, CasesInOneTable) {
  ROWID rid{0x0000004D00030007ULL, 0};
  struct Case {
    const char *what;
    std::function<Eval *()> make;
    Want want;
  };
  std::vector<Case> cases = {
      {"BIGINT column", [&] { return col(0); }, {false, i8s(42), 0}},
      {"CHAR column drops trailing spaces", [&] { return col(1); }, {false, "ab", 0}},
      {"NUMERIC column drops trailing zero bytes down to 2", [&] { return col(2); }, {false, "\x05\x07", 0}},
      {"BLOB of 5 bytes is held by pointer", [&] { return col(3); }, {false, "hello", 1}},
      {"NULL column", [&] { return col(4); }, {true, ""}},
      {"column past the row's count", [&] { auto *e = reinterpret_cast<EvFieldVal *>(col(0)); e->col_no = 7;
                                            return reinterpret_cast<Eval *>(e); }, {true, ""}},
      {"ROWID pseudo column", [&] { return col(-1); }, {false, std::string(reinterpret_cast<char *>(&rid), 16)}},
      {"ROWVER pseudo column", [&] { return col(-2); }, {false, i8s(0x123456)}},
      {"ROWPOS pseudo column", [&] { return col(-3); }, {false, i8s(0x0000004D00030007LL)}},
      {"BIGINT constant", [&] { return ci8(-7); }, {false, i8s(-7), 0}},
      {"8-byte string constant inline", [&] { return cstr("abcdefgh"); }, {false, "abcdefgh", 0}},
      {"9-byte string constant by pointer", [&] { return cstr("abcdefghi"); }, {false, "abcdefghi", 1}},
      {"NULL constant", [&] { return cbool(-1); }, {true, ""}},
      {"column = constant, equal", [&] { return eq(col(0), ci8(42), TID_I8); }, {false, b1(1)}},
      {"column = constant, different", [&] { return eq(col(0), ci8(41), TID_I8); }, {false, b1(0)}},
      {"CHAR column = 'ab' after trimming", [&] { return eq(col(1), cstr("ab"), TID_CHAR); }, {false, b1(1)}},
      {"catalog compare ignoring case", [&] { return make_oper_node(&ctx_->head, &op_cata_istr_cmp, col(1),
                                                                     cstr("AB"), nullptr); }, {false, b1(1)}},
      {"FALSE AND <not evaluated>", [&] { return and_(cbool(0), raising()); }, {false, b1(0)}},
      {"NULL AND TRUE", [&] { return and_(cbool(-1), cbool(1)); }, {true, ""}},
      {"NULL AND FALSE", [&] { return and_(cbool(-1), cbool(0)); }, {false, b1(0)}},
      {"TRUE AND TRUE", [&] { return and_(cbool(1), cbool(1)); }, {false, b1(1)}},
      {"TRUE AND FALSE", [&] { return and_(cbool(1), cbool(0)); }, {false, b1(0)}},
      // Chains of AND and OR, as filters of several conditions are built:
      // the same three-valued results and short cuts at every level.
      {"(TRUE AND NULL) AND FALSE", [&] { return and_(and_(cbool(1), cbool(-1)), cbool(0)); }, {false, b1(0)}},
      {"(TRUE AND NULL) AND TRUE", [&] { return and_(and_(cbool(1), cbool(-1)), cbool(1)); }, {true, ""}},
      {"(FALSE AND x) AND <not evaluated>", [&] { return and_(and_(cbool(0), raising()), raising()); },
       {false, b1(0)}},
      {"(TRUE AND TRUE) OR <not evaluated>", [&] { return or_(and_(cbool(1), cbool(1)), raising()); },
       {false, b1(1)}},
      {"(NULL OR FALSE) AND TRUE", [&] { return and_(or_(cbool(-1), cbool(0)), cbool(1)); }, {true, ""}},
      {"FALSE OR (NULL OR TRUE)", [&] { return or_(cbool(0), or_(cbool(-1), cbool(1))); }, {false, b1(1)}},
      {"TRUE AND (col = 42 AND col = 'ab')",
       [&] { return and_(cbool(1), and_(eq(col(0), ci8(42), TID_I8), eq(col(1), cstr("ab"), TID_CHAR))); },
       {false, b1(1)}},
      // Columns as operands of an operator or a boolean node are read
      // without the dispatch: the same values as above.
      {"NUMERIC column operand is trimmed before the compare",
       [&] { return eq(col(2), cnum("\x05\x07"), TID_NUM); }, {false, b1(1)}},
      // AMT (0.00007 stored at scale 5, declared scale 12) against
      // constants of smaller and larger scales, on either side.
      {"NUMERIC column < 1", [&] { return cmp("<", col(2), cnum("\x00\x01")); }, {false, b1(1)}},
      {"NUMERIC column >= 1", [&] { return cmp(">=", col(2), cnum("\x00\x01")); }, {false, b1(0)}},
      {"1 > NUMERIC column", [&] { return cmp(">", cnum("\x00\x01"), col(2)); }, {false, b1(1)}},
      {"NUMERIC column = 0.0007 (scale 4)", [&] { return cmp("=", col(2), cnum("\x04\x07")); }, {false, b1(0)}},
      {"NUMERIC column <> 0.00007 (scale 5)", [&] { return cmp("<>", col(2), cnum("\x05\x07")); }, {false, b1(0)}},
      {"NUMERIC column <= 0.000070 (scale 6)", [&] { return cmp("<=", col(2), cnum("\x06\x46")); },
       {false, b1(1)}},
      {"NUMERIC column < NULL", [&] { return cmp("<", col(2), make_const_node(&ctx_->head, nullptr, TID_NUM)); },
       {true, ""}},
      {"NULL column operand", [&] { return and_(cbool(1), col(4)); }, {true, ""}},
      {"operand past the row's count", [&] { auto *e = reinterpret_cast<EvFieldVal *>(col(4)); e->col_no = 9;
                                             return and_(reinterpret_cast<Eval *>(e), cbool(1)); }, {true, ""}},
      {"pseudo column operand", [&] { return eq(col(-2), ci8(0x123456), TID_I8); }, {false, b1(1)}},
      {"two comparisons joined", [&] { return and_(eq(col(0), ci8(42), TID_I8), eq(col(1), cstr("ab"), TID_CHAR)); },
       {false, b1(1)}},
      // UNKNOWN as the negative byte that sub-link row tests give.
      {"NOT UNKNOWN stays UNKNOWN", [&] { return make_bool_not(&ctx_->head, cbool(0xFF)); }, {false, b1(0xFF)}},
      {"NOT FALSE", [&] { return make_bool_not(&ctx_->head, cbool(0)); }, {false, b1(1)}},
      {"NOT NULL", [&] { return make_bool_not(&ctx_->head, cbool(-1)); }, {true, ""}},
      {"UNKNOWN IS TRUE", [&] { return make_bool_test(&ctx_->head, cbool(0xFF), 0); }, {false, b1(0)}},
      {"UNKNOWN IS NOT FALSE", [&] { return make_bool_test(&ctx_->head, cbool(0xFF), 3); }, {false, b1(1)}},
      {"UNKNOWN IS UNKNOWN", [&] { return make_bool_test(&ctx_->head, cbool(0xFF), 4); }, {false, b1(1)}},
      {"TRUE IS NOT UNKNOWN", [&] { return make_bool_test(&ctx_->head, cbool(1), 5); }, {false, b1(1)}},
      // Casts, at the top and as operands of an operator or a function.
      {"BIGINT column cast to CHAR", [&] { return cast(col(0), TID_I8, TID_CHAR); }, {false, "42"}},
      {"cast operand of =", [&] { return eq(cast(col(0), TID_I8, TID_CHAR), cstr("42"), TID_CHAR); }, {false, b1(1)}},
      {"cast operand of a function", [&] { return same(cast(ci8(-7), TID_I8, TID_CHAR)); }, {false, "-7"}},
      {"NULL column through a cast", [&] { return eq(cast(col(4), TID_BOOL, TID_CHAR), cstr("1"), TID_CHAR); },
       {true, ""}},
      {"cast of a cast", [&] { return cast(cast(ci8(42), TID_I8, TID_CHAR), TID_CHAR, TID_I8); }, {false, i8s(42)}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eval *e = c.make();
    ZPVar r{};
    compute_expr(e, &r, nullptr);
    if (c.want.null) {
      EXPECT_TRUE(var_is_null(&r));
    } else {
      ASSERT_FALSE(var_is_null(&r));
      EXPECT_EQ(std::string(var_data(&r), r.len), c.want.bytes);
      if (c.want.by_ptr >= 0) {
        EXPECT_EQ((r.flags & VAR_BYPTR) != 0, c.want.by_ptr == 1);
      }
    }
    var_free(&r);
  }
}

// BETWEEN of an integer type or NUMERIC over constants and columns is
// decided from the operands' bytes: the same answer and NULL rule as the
// BETWEEN function's, for every bound inclusion, each integer width (the
// values at the width's limits), NUMERIC operands of different scales,
// bounds in the wrong order and a NULL in each place. The node's function
// is swapped for one that raises afterwards, so a case that left the
// in-place path would fail.
TEST_F(ExprEval, BetweenDecidedInPlaceAsTheFunctionAnswers) {
  static Method raises{"RAISES", "BOOLEAN", 3, nullptr,
                       [](SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }, 0, 0, nullptr, 0};
  auto cint = [&](TypeID t, int64_t x, bool null) {
    if (null) return make_const_node(&ctx_->head, nullptr, t);
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 8);  // little-endian: the low bytes are the narrower value
    v.len = t == TID_I1 ? 1 : t == TID_I2 ? 2 : t == TID_I4 ? 4 : 8;
    v.flags = VAR_NOTNULL;
    return make_const_node(&ctx_->head, &v, t);
  };
  auto cnum2 = [&](const char *b, bool null) { return null ? make_const_node(&ctx_->head, nullptr, TID_NUM) : cnum(b); };
  struct Case {
    TypeID t;
    int64_t x, lo, hi;     // integer operands
    const char *nx, *nlo, *nhi;  // NUMERIC operands (two stored bytes), nullptr: the AMT column
    int null_at;           // -1 none, else the operand made NULL
  };
  const int64_t i1max = 127, i2min = -32768, i4max = 2147483647, i8min = INT64_MIN;
  const Case cases[] = {
      {TID_I1, 5, 5, 9, nullptr, nullptr, nullptr, -1},   {TID_I1, i1max, 0, i1max, nullptr, nullptr, nullptr, -1},
      {TID_I1, -3, -2, 4, nullptr, nullptr, nullptr, -1}, {TID_I2, i2min, i2min, -1, nullptr, nullptr, nullptr, -1},
      {TID_I2, 7, 9, 3, nullptr, nullptr, nullptr, -1},   {TID_I4, i4max, 1, i4max, nullptr, nullptr, nullptr, -1},
      {TID_I4, 3, 3, 3, nullptr, nullptr, nullptr, -1},   {TID_I8, 42, 41, 42, nullptr, nullptr, nullptr, -1},
      {TID_I8, i8min, i8min, 0, nullptr, nullptr, nullptr, -1}, {TID_I8, 42, 43, 50, nullptr, nullptr, nullptr, 1},
      {TID_I8, 42, 0, 10, nullptr, nullptr, nullptr, 2},  {TID_I4, 1, 0, 2, nullptr, nullptr, nullptr, 0},
      // AMT is 0.00007 (scale 5): bounds 0.00007 (scale 5), 0.000070
      // (scale 6), 0.0007 (scale 4), 1 (scale 0).
      {TID_NUM, 0, 0, 0, nullptr, "\x05\x07", "\x04\x07", -1}, {TID_NUM, 0, 0, 0, nullptr, "\x06\x46", "\x05\x07", -1},
      {TID_NUM, 0, 0, 0, nullptr, "\x04\x07", "\x00\x01", -1}, {TID_NUM, 0, 0, 0, nullptr, "\x00\x01", "\x05\x07", -1},
      {TID_NUM, 0, 0, 0, "\x00\x01", "\x05\x07", "\x00\x01", -1}, {TID_NUM, 0, 0, 0, nullptr, "\x05\x07", "\x00\x01", 2},
  };
  // The four functions (no bound, the high, the low, both included) of
  // each type.
  using Fn = void (*)(SysFuncArgs *, ZPVar *);
  auto fns_of = [](TypeID t) -> std::vector<Fn> {
    switch (t) {
      case TID_I1: return {i1_between00, i1_between01, i1_between10, i1_between11};
      case TID_I2: return {i2_between00, i2_between01, i2_between10, i2_between11};
      case TID_I4: return {i4_between00, i4_between01, i4_between10, i4_between11};
      case TID_I8: return {i8_between00, i8_between01, i8_between10, i8_between11};
      default: return {num_between00, num_between01, num_between10, num_between11};
    }
  };
  for (const Case &c : cases) {
    int k = 0;
    for (Fn fn : fns_of(c.t)) {
      SCOPED_TRACE("function " + std::to_string(k++) + " type " + std::to_string(c.t) + " x " + std::to_string(c.x) +
                   " null at " + std::to_string(c.null_at));
      auto *m = static_cast<Method *>(mc_alloc0(&ctx_->head, sizeof(Method)));
      m->name = "BETWEEN";
      m->func = fn;
      m->param_num = 3;
      auto **args = static_cast<Eval **>(mc_alloc0(&ctx_->head, sizeof(Eval *) * 3));
      if (c.t == TID_NUM) {
        args[0] = c.nx != nullptr || c.null_at == 0 ? cnum2(c.nx, c.null_at == 0) : col(2);
        args[1] = cnum2(c.nlo, c.null_at == 1);
        args[2] = cnum2(c.nhi, c.null_at == 2);
      } else {
        // The BIGINT value 42 is the ID column.
        args[0] = c.t == TID_I8 && c.x == 42 && c.null_at != 0 ? col(0) : cint(c.t, c.x, c.null_at == 0);
        args[1] = cint(c.t, c.lo, c.null_at == 1);
        args[2] = cint(c.t, c.hi, c.null_at == 2);
      }
      Eval *e = make_funcall_node(&ctx_->head, m, args, 3, 0, nullptr);
      // The function's own answer over the evaluated operands.
      ZPVar cells[3] = {};
      for (int i = 0; i < 3; i++) compute_expr(args[i], &cells[i], nullptr);
      SysFuncArgs block{3, nullptr, cells};
      ZPVar want{};
      m->func(&block, &want);
      reinterpret_cast<EvFuncall *>(e)->func = &raises;
      ZPVar got{};
      compute_expr(e, &got, nullptr);
      ASSERT_EQ(var_is_null(&got), var_is_null(&want));
      if (!var_is_null(&want)) {
        EXPECT_EQ(std::string(var_data(&got), got.len), std::string(var_data(&want), want.len));
      }
      for (ZPVar &v : cells) var_free(&v);
      var_free(&want);
      var_free(&got);
    }
  }
  // An operand of another kind (a function call) leaves the path: the
  // swapped function is called.
  auto **args = static_cast<Eval **>(mc_alloc0(&ctx_->head, sizeof(Eval *) * 3));
  args[0] = cast(cstr("42"), TID_CHAR, TID_I8);
  args[1] = ci8(1);
  args[2] = ci8(50);
  static Method i8_both{"BETWEEN11", "BOOLEAN", 3, nullptr, i8_between11, 0, 0, nullptr, 0};
  Eval *e = make_funcall_node(&ctx_->head, &i8_both, args, 3, 0, nullptr);
  reinterpret_cast<EvFuncall *>(e)->func = &raises;
  ZPVar r{};
  EXPECT_THROW(compute_expr(e, &r, nullptr), ZPEx);
  var_free(&r);
}

// A CHAR column read in the character set it is stored in is trimmed in
// place (by pointer when longer than 8 bytes), at the top and as an
// operand; read into another character set it is converted (the GBK bytes
// of 'caf\u00e9 menu' as Python's codec gives them), where a read without
// the conversion makes the comparison false.
TEST_F(ExprEval, CharColumnsTrimmedInPlaceOrConverted) {
  Field f{};
  f.name = const_cast<char *>("NOTE");
  f.type = sys_dtypes[TID_CHAR];
  Table t{};
  t.field_num = 1;
  t.fields = &f;
  ZPVar cell = v_bytes("caf\xc3\xa9 menu  \0", 13);
  int len = 0;
  SRow *row = make_srow(&cell, 1, len);
  cur_row().body = reinterpret_cast<const char *>(row);
  const int utf8 = charset_id_of(&zp_charset_utf8_general_ci), gbk = charset_id_of(&zp_charset_gbk_chinese_ci);
  struct Case {
    const char *what;
    Eval *e;
    Want want;
  };
  const Case cases[] = {
      {"same set", make_field_val(&ctx_->head, &t, 0, utf8, utf8), {false, "caf\xc3\xa9 menu", 1}},
      {"same set, operand", eq(make_field_val(&ctx_->head, &t, 0, utf8, utf8), cstr("caf\xc3\xa9 menu"), TID_CHAR),
       {false, b1(1)}},
      {"UTF-8 to GBK", make_field_val(&ctx_->head, &t, 0, utf8, gbk), {false, "caf\xa8\xa6 menu"}},
      {"UTF-8 to GBK, operand", eq(make_field_val(&ctx_->head, &t, 0, utf8, gbk), cstr("caf\xa8\xa6 menu"), TID_CHAR),
       {false, b1(1)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZPVar r{};
    compute_expr(c.e, &r, nullptr);
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(std::string(var_data(&r), r.len), c.want.bytes);
    if (c.want.by_ptr >= 0) {
      EXPECT_EQ((r.flags & VAR_BYPTR) != 0, c.want.by_ptr == 1);
    }
    var_free(&r);
  }
  cur_row().body = reinterpret_cast<const char *>(row_);
  mc_free(row);
}

// A NUMERIC column stored at a preset length (8 or 9 bytes: the precisions
// of 9 to 17 digits) is read at its minimal length: the flag byte and the
// magnitude up to its highest non-zero byte, at least 2 bytes; the same as a
// column operand of a comparison.
TEST_F(ExprEval, NumericColumnAtPresetLengthReadsMinimal) {
  struct Case {
    std::string stored, want;
  };
  const Case cases[] = {
      {std::string("\x02\x60\x09\0\0\0\0\0", 8), std::string("\x02\x60\x09", 3)},  // 24.00
      {std::string("\x02\0\0\0\0\0\0\0", 8), std::string("\x02\0", 2)},            // zero
      {std::string("\x02\x01\0\0\0\0\x07\0", 8), std::string("\x02\x01\0\0\0\0\x07", 7)},
      {std::string("\x00\x01\0\0\0\0\0\0\0", 9), std::string("\x00\x01", 2)},
      {std::string("\x03\0\0\0\0\0\0\x05\0", 9), std::string("\x03\0\0\0\0\0\0\x05", 8)},
      {std::string("\x03\0\0\0\0\0\0\0\x05", 9), std::string("\x03\0\0\0\0\0\0\0\x05", 9)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want.size());
    ZPVar cells[5] = {v_i8(1), v_str("x"), v_bytes(c.stored.data(), static_cast<uint32_t>(c.stored.size())), ZPVar{},
                      ZPVar{}};
    int len = 0;
    SRow *row = make_srow(cells, 5, len);
    cur_row().body = reinterpret_cast<const char *>(row);
    ZPVar r{};
    compute_expr(col(2), &r, nullptr);
    EXPECT_EQ(std::string(var_data(&r), r.len), c.want);
    var_free(&r);
    ZPVar k{};
    std::memcpy(k.val.bytes, c.want.data(), c.want.size() > 8 ? 8 : c.want.size());
    Eval *same = nullptr;
    if (c.want.size() <= 8) {
      k.len = static_cast<uint32_t>(c.want.size());
      k.flags = VAR_NOTNULL;
      same = eq(col(2), make_const_node(&ctx_->head, &k, TID_NUM), TID_NUM);
      compute_expr(same, &r, nullptr);
      EXPECT_EQ(std::string(var_data(&r), r.len), b1(1));
      var_free(&r);
    }
    cur_row().body = reinterpret_cast<const char *>(row_);
    mc_free(row);
  }
}

// Where a function call item moves the thread's current row to.
const SRow *g_moved_to = nullptr;

// A scan's targets read together (exec_compute_row): the plain columns of a
// row with one-byte and of one with two-byte slots give their bytes (CHAR
// and NUMERIC trimmed, NULL as NULL), a BLOB and a pseudo column go their
// own way, and after an item of another kind that moves the current row
// the next columns read the new row.
TEST_F(ExprEval, RowTargetsReadTogether) {
  const std::string long_name = std::string(300, 'q') + "  ";
  ZPVar cells[5] = {v_i8(-7), v_bytes(long_name.data(), static_cast<uint32_t>(long_name.size())),
                    v_bytes("\x02\x60\x09\0", 4), v_bytes("hi", 2), v_bytes("\x01", 1)};
  int len = 0;
  SRow *wide = make_srow(cells, 5, len);
  ASSERT_TRUE(srow_wide(wide));
  ASSERT_FALSE(srow_wide(row_));
  static Method mover{"MOVER", "CHAR", 0, nullptr, [](SysFuncArgs *, ZPVar *r) {
                        cur_row().body = reinterpret_cast<const char *>(g_moved_to);
                        var_set_bytes(r, "m", 1);
                      }, 0, 0, nullptr, 0};
  Eval *moves = make_funcall_node(&ctx_->head, &mover, nullptr, 0, 0, nullptr);
  Eval *items[] = {col(0), col(1), col(3), col(2), col(4), col(-2), moves, col(0), col(1), col(4)};
  constexpr int n = sizeof items / sizeof items[0];
  const Want narrow[] = {{false, i8s(42)}, {false, "ab", 0}, {false, "hello", 1}, {false, std::string("\x05\x07", 2)},
                         {true, ""}, {false, i8s(0x123456)}};
  const Want wide_want[] = {{false, i8s(-7)}, {false, std::string(300, 'q'), 1}, {false, "hi", 1},
                            {false, std::string("\x02\x60\x09", 3)}, {false, b1(1)}, {false, i8s(0x123456)}};
  struct Case {
    const char *what;
    const SRow *first, *then;
    const Want *want_first, *want_then;
  };
  const Case cases[] = {{"narrow, then wide", row_, wide, narrow, wide_want},
                        {"wide, then narrow", wide, row_, wide_want, narrow}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cur_row().body = reinterpret_cast<const char *>(c.first);
    g_moved_to = c.then;
    ZPVar out[n] = {};
    exec_compute_row(items, n, out, nullptr);
    const Want want[n] = {c.want_first[0], c.want_first[1], c.want_first[2], c.want_first[3], c.want_first[4],
                          c.want_first[5], {false, "m"}, c.want_then[0], c.want_then[1], c.want_then[4]};
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(var_is_null(&out[i]), want[i].null);
      if (!want[i].null) {
        EXPECT_EQ(std::string(var_data(&out[i]), out[i].len), want[i].bytes);
      }
      if (want[i].by_ptr >= 0) {
        EXPECT_EQ((out[i].flags & VAR_BYPTR) != 0, want[i].by_ptr == 1);
      }
    }
    // Evaluated again into the same cells, the values of the row at hand.
    cur_row().body = reinterpret_cast<const char *>(c.first);
    exec_compute_row(items, n, out, nullptr);
    EXPECT_EQ(std::string(var_data(&out[7]), out[7].len), c.want_then[0].bytes);
    for (ZPVar &v : out) var_free(&v);
  }
  cur_row().body = reinterpret_cast<const char *>(row_);
  mc_free(wide);
}

// A scan's targets by a plan made once (exec_row_plan, exec_read_row):
// only plain columns make a plan; read by it, rows with one- and two-byte
// slots and a row with fewer values than the table give what
// exec_compute_row gives (CHAR and NUMERIC trimmed, NULL beyond the row's
// values and for a set NULL bit), also into cells that held other values
// and an owned buffer; without a published row it falls back to the
// evaluator's own reading.
TEST_F(ExprEval, RowPlanReadsAsTheEvaluator) {
  ExecRowCol plan[8];
  Eval *blob[] = {col(0), col(3)};
  Eval *pseudo[] = {col(-2), col(0)};
  Eval *konst[] = {col(0), ci8(3)};
  EXPECT_FALSE(exec_row_plan(blob, 2, plan));
  EXPECT_FALSE(exec_row_plan(pseudo, 2, plan));
  EXPECT_FALSE(exec_row_plan(konst, 2, plan));

  const std::string long_name = std::string(300, 'q') + "  ";
  ZPVar wide_cells[5] = {v_i8(-7), v_bytes(long_name.data(), static_cast<uint32_t>(long_name.size())),
                         v_bytes("\x02\x60\x09\0", 4), v_bytes("hi", 2), v_bytes("\x01", 1)};
  ZPVar short_cells[2] = {v_i8(9), ZPVar{}};
  int len = 0;
  SRow *wide = make_srow(wide_cells, 5, len);
  SRow *shorter = make_srow(short_cells, 2, len);
  Eval *items[] = {col(4), col(1), col(0), col(2), col(1), col(4)};
  constexpr int n = sizeof items / sizeof items[0];
  ASSERT_TRUE(exec_row_plan(items, n, plan));
  struct Case {
    const char *what;
    const SRow *row;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"narrow", row_, {{true, ""}, {false, "ab", 0}, {false, i8s(42)}, {false, std::string("\x05\x07", 2)}, {false, "ab"}, {true, ""}}},
      {"wide", wide, {{false, b1(1)}, {false, std::string(300, 'q'), 1}, {false, i8s(-7)},
                      {false, std::string("\x02\x60\x09", 3)}, {false, std::string(300, 'q')}, {false, b1(1)}}},
      {"fewer values", shorter, {{true, ""}, {true, ""}, {false, i8s(9)}, {true, ""}, {true, ""}, {true, ""}}},
      {"no row", nullptr, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cur_row().body = reinterpret_cast<const char *>(c.row);
    ZPVar got[n] = {}, ref[n] = {};
    for (ZPVar &v : got) {  // earlier values, one with a buffer of its own
      v = v_i8(77);
    }
    var_set_bytes(&got[2], "0123456789abcdef", 16);
    exec_read_row(items, plan, n, got, nullptr);
    exec_compute_row(items, n, ref, nullptr);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(var_is_null(&got[i]), var_is_null(&ref[i]));
      EXPECT_EQ(got[i].len, ref[i].len);
      EXPECT_EQ(got[i].flags, ref[i].flags);
      EXPECT_EQ(std::string(var_data(&got[i]), got[i].len), std::string(var_data(&ref[i]), ref[i].len));
      if (c.want.empty()) continue;
      EXPECT_EQ(var_is_null(&got[i]), c.want[i].null);
      if (!c.want[i].null) {
        EXPECT_EQ(std::string(var_data(&got[i]), got[i].len), c.want[i].bytes);
      }
      if (c.want[i].by_ptr >= 0) {
        EXPECT_EQ((got[i].flags & VAR_BYPTR) != 0, c.want[i].by_ptr == 1);
      }
    }
    for (ZPVar &v : got) var_free(&v);
    for (ZPVar &v : ref) var_free(&v);
  }
  cur_row().body = reinterpret_cast<const char *>(row_);
  mc_free(wide);
  mc_free(shorter);
}

// A stored NUMERIC read from a row by a scan's plan loses its trailing zero
// bytes beyond the first 2, whatever its length and wherever its highest
// non-zero byte lies (the word-at-a-time search against the byte loop).
TEST_F(ExprEval, NumericTrailingZerosAtEveryLength) {
  ExecRowCol plan[1];
  Eval *items[] = {col(2)};
  ASSERT_TRUE(exec_row_plan(items, 1, plan));
  for (int len = 1; len <= 40; len++) {
    for (int top = -1; top < len; top++) {
      std::string v(static_cast<size_t>(len), '\0');
      for (int i = 0; i <= top; i++) v[static_cast<size_t>(i)] = static_cast<char>(i == top || i % 3 == 0 ? 0x5A : 0);
      int want = len;
      while (want > 2 && v[static_cast<size_t>(want - 1)] == 0) want--;
      ZPVar cells[3] = {v_i8(1), v_bytes("x", 1), v_bytes(v.data(), static_cast<uint32_t>(len))};
      int row_len = 0;
      SRow *row = make_srow(cells, 3, row_len);
      cur_row().body = reinterpret_cast<const char *>(row);
      ZPVar got{};
      exec_read_row(items, plan, 1, &got, nullptr);
      ASSERT_EQ(static_cast<int>(got.len), want) << "length " << len << ", top byte " << top;
      EXPECT_EQ(std::string(var_data(&got), got.len), v.substr(0, static_cast<size_t>(want)));
      var_free(&got);
      mc_free(row);
    }
  }
  cur_row().body = reinterpret_cast<const char *>(row_);
}

TEST_F(ExprEval, BuildersSetTypesAndCopyValues) {
  EXPECT_EQ(col(1)->type, TID_CHAR);
  EXPECT_EQ(reinterpret_cast<EvFieldVal *>(col(1))->typmod, 11);
  EXPECT_EQ(col(-1)->type, TID_ROWID);
  EXPECT_EQ(col(-2)->type, TID_I8);
  EXPECT_EQ(reinterpret_cast<EvFieldVal *>(col(-2))->typmod, -1);
  tab_.table_type = TAB_REMOTE;
  auto *rid = reinterpret_cast<EvFieldVal *>(col(-1));
  EXPECT_EQ(rid->col_no, 5) << "ROWID of a remote table is the column after the last";
  EXPECT_EQ(rid->type, TID_CHAR);
  EXPECT_EQ(rid->typmod, 18);
  EXPECT_EQ(make_bool_and(&ctx_->head, nullptr, nullptr)->type, TID_BOOL);

  // A constant keeps its own copy: the source may change afterwards.
  char src[] = "abcdefghi";
  ZPVar v = v_bytes(src, 9);
  auto *k = reinterpret_cast<EvConst *>(make_const_node(&ctx_->head, &v, TID_CHAR));
  src[0] = 'X';
  ASSERT_EQ(k->value.len, 9u);
  EXPECT_EQ(std::string(var_data(&k->value), 9), "abcdefghi");
  EXPECT_EQ(var_data(&k->value)[9], 0) << "a zero byte after the value";
  EXPECT_EQ(k->type, TID_CHAR);
}

// A pair of types without a conversion raises 75 whether the cast is the
// expression or an operand.
TEST_F(ExprEval, CastWithoutConversionRaises) {
  TypeID to = 0;
  for (TypeID t = 1; t <= TID_MAX_SCALAR && to == 0; t++) {
    ZPVar src = v_i8(1), out{};
    if (t != TID_I8 && convert_func(TID_I8, t) == nullptr && !convert_data(&src, TID_I8, &out, t, -1)) to = t;
  }
  ASSERT_NE(to, 0);
  for (Eval *e : {cast(col(0), TID_I8, to), eq(cast(col(0), TID_I8, to), ci8(1), TID_I8)}) {
    ZPVar r{};
    try {
      compute_expr(e, &r, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const ZPEx &x) {
      EXPECT_EQ(x.number, ERR_TYPE_CONVER);
    }
    var_free(&r);
  }
}

// A comparison with a bound parameter of the node's own type is decided
// from the bound bytes, as the operator answers: by position and by name,
// a NULL value, a position past the bound ones, NUMERIC. A bound value of
// another type (which the lookup converts) and a parameter nothing is bound
// to (which raises) leave that path. The node's function is swapped for one
// that raises after the operator's own answer is taken, so a case decided
// in place must not reach it and one that leaves must.
TEST_F(ExprEval, ParameterComparisonsDecidedInPlaceAsTheOperatorAnswers) {
  static const char kAmt[] = "\x05\x07";
  ZPVar i4_42{};
  const int32_t forty_two = 42;
  std::memcpy(i4_42.val.bytes, &forty_two, 4);
  i4_42.len = 4;
  i4_42.flags = VAR_NOTNULL;
  struct Case {
    const char *what;
    const char *op;
    TypeID t;  // the parameter node's type and the operator's
    const char *name;
    int pos;
    std::vector<BoundParam> bound;
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"ID = :1", "=", TID_I8, nullptr, 0, {{TID_I8, nullptr, v_i8(42)}}, true},
      {"ID < :2", "<", TID_I8, nullptr, 1, {{TID_I8, nullptr, v_i8(0)}, {TID_I8, nullptr, v_i8(43)}}, true},
      {"ID > :1 of the extreme", ">", TID_I8, nullptr, 0, {{TID_I8, nullptr, v_i8(INT64_MIN)}}, true},
      {"ID = :X by name", "=", TID_I8, "X", 0, {{TID_I8, nullptr, v_i8(1)}, {TID_I8, "X", v_i8(42)}}, true},
      {"ID = :1 bound NULL", "=", TID_I8, nullptr, 0, {{TID_I8, nullptr, ZPVar{}}}, true},
      {"ID = :2 past the bound ones", "=", TID_I8, nullptr, 1, {{TID_I8, nullptr, v_i8(42)}}, true},
      {"AMT = :1 NUMERIC", "=", TID_NUM, nullptr, 0, {{TID_NUM, nullptr, v_bytes(kAmt, 2)}}, true},
      {"ID = :1 bound as INT", "=", TID_I8, nullptr, 0, {{TID_I4, nullptr, i4_42}}, false},
      {"ID = :1 with nothing bound", "=", TID_I8, nullptr, 0, {}, false},
  };
  Thd *thd = curr_thd();
  struct Unbind {
    Thd *t;
    ~Unbind() {
      t->bound_param_num = 0;
      t->bound_params = nullptr;
    }
  } unbind{thd};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BoundParam> bound = c.bound;
    thd->bound_param_num = static_cast<int32_t>(bound.size());
    thd->bound_params = bound.data();
    Operator *op = get_operator(c.op, sys_dtypes[c.t], sys_dtypes[c.t]);
    ASSERT_NE(op, nullptr);
    Eval *param = make_param_node(&ctx_->head, c.t, c.name, c.pos, -1);
    Eval *e = make_oper_node(&ctx_->head, op, col(c.t == TID_NUM ? 2 : 0), param, nullptr);
    auto *oper = reinterpret_cast<EvOper *>(e);
    ASSERT_NE(oper->cmp_code, 0);
    // The operator's answer over its evaluated operands, or the error.
    int want_error = 0;
    ZPVar want{};
    ZPVar cells[2] = {};
    try {
      compute_expr(oper->left, &cells[0], nullptr);
      compute_expr(oper->right, &cells[1], nullptr);
      SysFuncArgs block{2, nullptr, cells};
      oper->fn(&block, &want);
    } catch (const ZPEx &x) {
      want_error = x.number;
    }
    for (ZPVar &v : cells) var_free(&v);
    oper->fn = [](SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); };
    ZPVar got{};
    int got_error = 0;
    try {
      compute_expr(e, &got, nullptr);
    } catch (const ZPEx &x) {
      got_error = x.number;
    }
    if (c.in_place) {
      ASSERT_EQ(got_error, 0);
      ASSERT_EQ(want_error, 0);
      ASSERT_EQ(var_is_null(&got), var_is_null(&want));
      if (!var_is_null(&want)) {
        EXPECT_EQ(std::string(var_data(&got), got.len), std::string(var_data(&want), want.len));
      }
    } else {
      EXPECT_EQ(got_error, want_error != 0 ? want_error : ERR_NO_SUPPORT);
    }
    var_free(&want);
    var_free(&got);
  }
}

// Two integer, date or time columns of one row compared with each other
// are read where they lie (one header walk): rows of one-byte and two-byte
// slots, columns past the row's count and NULLs, values at each width's
// extremes, and stored lengths other than the width (which take the cells),
// each against the operator function's own answer over its evaluated
// operands, with the node's function swapped for one that raises.
TEST_F(ExprEval, SameRowColumnComparisonsAsTheOperatorAnswers) {
  const TypeID tids[] = {TID_I1, TID_I1, TID_I2, TID_I2, TID_I4, TID_I4, TID_I8, TID_I8,
                         TID_DATE, TID_DATE, TID_TIME, TID_TIME, TID_DT, TID_DT, TID_CHAR};
  const int nf = static_cast<int>(sizeof tids / sizeof tids[0]);
  Field fields[sizeof tids / sizeof tids[0]];
  for (int i = 0; i < nf; i++) {
    fields[i] = Field{};
    fields[i].name = const_cast<char *>("C");
    fields[i].type = sys_dtypes[tids[i]];
  }
  Table tab{};
  tab.field_num = nf;
  tab.fields = fields;
  auto width = [](TypeID t) { return t == TID_I1 ? 1 : t == TID_I2 ? 2 : t == TID_I8 || t == TID_DT ? 8 : 4; };
  // One row: the values of the first 14 columns (NULL where null_mask has
  // the bit), stored at their width unless short_at names a column stored
  // one byte short, then a text of pad bytes; only `count` values stored.
  struct Row {
    const char *what;
    int64_t v[14];
    uint32_t null_mask;
    int short_at;
    int pad;
    int count;
  };
  const int64_t lo8 = INT64_MIN, hi8 = INT64_MAX;
  const Row rows[] = {
      {"equal pairs", {5, 5, 7, 7, 100, 100, 42, 42, 9000, 9000, 1000, 1000, 77, 77}, 0, -1, 3, 15},
      {"extremes, one-byte slots",
       {-128, 127, -32768, 32767, INT32_MIN, INT32_MAX, lo8, hi8, -5, 9000, 86399999, 0, -1, 1},
       0, -1, 3, 15},
      {"extremes reversed, two-byte slots",
       {127, -128, 32767, -32768, INT32_MAX, INT32_MIN, hi8, lo8, 9000, -5, 0, 86399999, 1, -1},
       0, -1, 300, 15},
      {"NULLs on either side", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0x1 | 0x8 | 0x30 | 0x100 | 0x2000, -1, 300, 15},
      {"a value stored one byte short", {-1, 3, -2, 9, -7, 4, -9, 3, 1, 2, 3, 4, 5, 6}, 0, 4, 3, 15},
      {"a short value in a row of two-byte slots", {-1, 3, -2, 9, -7, 4, -9, 3, 1, 2, 3, 4, 5, 6}, 0, 13, 300, 15},
      {"columns past the row's count", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0, -1, 0, 7},
  };
  const char *ops[] = {"=", "<>", "<", ">", "<=", ">="};
  int in_place = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    char bytes[14][8];
    std::string pad(static_cast<size_t>(row.pad), 'p');
    ZPVar cells[15] = {};
    for (int i = 0; i < 14; i++) {
      std::memcpy(bytes[i], &row.v[i], 8);
      if ((row.null_mask >> i) & 1) continue;
      cells[i] = v_bytes(bytes[i], static_cast<uint32_t>(width(tids[i]) - (i == row.short_at ? 1 : 0)));
    }
    cells[14] = v_bytes(pad.data(), static_cast<uint32_t>(pad.size()));
    int len = 0;
    SRow *r = make_srow(cells, row.count, len);
    ASSERT_EQ(srow_wide(r), row.pad > 255);
    cur_row().body = reinterpret_cast<const char *>(r);
    for (int a = 0; a < 14; a += 2) {
      for (int swap = 0; swap < 2; swap++) {
        const int x = swap ? a + 1 : a, y = swap ? a : a + 1;
        for (const char *name : ops) {
          SCOPED_TRACE(std::string("column ") + std::to_string(x) + " " + name + " column " + std::to_string(y));
          Operator *op = get_operator(name, sys_dtypes[tids[x]], sys_dtypes[tids[y]]);
          ASSERT_NE(op, nullptr);
          Eval *e = make_oper_node(&ctx_->head, op, make_field_val(&ctx_->head, &tab, x, 0, 0),
                                   make_field_val(&ctx_->head, &tab, y, 0, 0), nullptr);
          auto *oper = reinterpret_cast<EvOper *>(e);
          ASSERT_NE(oper->cmp_code, 0);
          ZPVar in[2] = {};
          compute_expr(oper->left, &in[0], nullptr);
          compute_expr(oper->right, &in[1], nullptr);
          SysFuncArgs block{2, nullptr, in};
          ZPVar want{};
          oper->fn(&block, &want);
          for (ZPVar &v : in) var_free(&v);
          oper->fn = [](SysFuncArgs *, ZPVar *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); };
          ZPVar got{};
          ASSERT_NO_THROW(compute_expr(e, &got, nullptr));
          ASSERT_EQ(var_is_null(&got), var_is_null(&want));
          if (!var_is_null(&want)) {
            EXPECT_EQ(std::string(var_data(&got), got.len), std::string(var_data(&want), want.len));
          }
          EXPECT_EQ(exec_filter_true(e, nullptr), !var_is_null(&want) && var_data(&want)[0] == 1);
          in_place++;
          var_free(&want);
          var_free(&got);
        }
      }
    }
    cur_row().body = reinterpret_cast<const char *>(row_);
    mc_free(r);
  }
  EXPECT_EQ(in_place, 7 * 14 * 6);
}

TEST_F(ExprEval, UnbuiltKindsRaiseAndTagsWithoutLayoutLeaveTheResult) {
  ZPVar r = v_i8(5);
  try {
    compute_expr(raising(), &r, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_NO_SUPPORT);
  }
  Node *grammar = mcNewNode(&ctx_->head, sizeof(EvBinary), T_BoolTestNode);
  r = v_i8(5);
  compute_expr(reinterpret_cast<Eval *>(grammar), &r, nullptr);
  EXPECT_EQ(r.val.i8, 5);
  // Without a current row a column is NULL.
  cur_row().body = nullptr;
  compute_expr(col(0), &r, nullptr);
  EXPECT_TRUE(var_is_null(&r));
}

}  // namespace expr_eval_test
