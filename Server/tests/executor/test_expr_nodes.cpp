// The expression kinds beyond columns and constants: three-valued logic,
// the choice functions, casts, row images, operator columns, parameters, IN
// lists, IF and GROUPING. Expected values follow SQL's three-valued logic
// and the value rules of the evaluator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/proc_cata.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/expr_param.h"
#include "executor/scan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "storage/expr_iface.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_rewrite.h"
#include "types/type_table.h"
#include "type_env.h"

// The leaf-entry builder of the B-tree rows (storage/btlet.h, whose key
// records clash with the heap reader's in this unity build).
char *make_bt_lrow(uint64_t pos, int n, const char *const *vals, const int *lens);

namespace expr_nodes_test {

// Builds a non-NULL BIGINT in the inline bytes of the value. VAR_NOTNULL is what makes it
// non-NULL: a plain ZPVar{} without it serves as NULL in these tests.
ZPVar v_i8(int64_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 8);
  v.len = 8;
  v.flags = VAR_NOTNULL;
  return v;
}
// Only the first four bytes are filled; the rest stay zero from the initialiser, and len tells
// readers how many count.
ZPVar v_i4(int32_t x) {
  ZPVar v{};
  std::memcpy(v.val.bytes, &x, 4);
  v.len = 4;
  v.flags = VAR_NOTNULL;
  return v;
}
// Text of up to 8 bytes lies inside the value itself, longer text is only pointed to: "abcdefgh"
// is inline, "abcdefghi" is by pointer.
ZPVar v_str(const char *s) {
  ZPVar v{};
  v.len = static_cast<uint32_t>(std::strlen(s));
  if (v.len <= 8) {
    std::memcpy(v.val.bytes, s, v.len);
    v.flags = VAR_NOTNULL;
  } else {
    // No copy is made here, so the caller's text must outlive the value. The string literals
    // passed in this file do.
    v.val.ptr = const_cast<char *>(s);
    v.flags = VAR_NOTNULL | VAR_BYPTR;
  }
  return v;
}

std::string b1(int x) { return std::string(1, static_cast<char>(x)); }
// The expected bytes are the integer's memory in host order, the same form that v_i8 copies into a
// value.
std::string i8s(int64_t x) { return std::string(reinterpret_cast<const char *>(&x), 8); }
std::string i4s(int32_t x) { return std::string(reinterpret_cast<const char *>(&x), 4); }

// NULL, or the expected bytes.
struct Want {
  bool null;
  std::string bytes;
};
// The bytes of a NULL expectation are never compared; run_cases checks them only when both sides
// are non-NULL.
const Want kNull{true, ""};
const Want kTrue{false, b1(1)};
const Want kFalse{false, b1(0)};

// Compares the first byte only: values that compare equal but differ.
int first_byte_cmp(void *a, int alen, void *b, int blen) {
  // With an empty side there is no first byte to read, so the lengths decide: empty sorts first,
  // and two empty values are equal.
  if (!alen || !blen) return alen - blen;
  // Bytes are compared unsigned, so those above 127 sort after ASCII. "1a" against "1b" gives 0,
  // which is how the tests get ties between values that can still be told apart.
  return static_cast<unsigned char>(*static_cast<char *>(a)) - static_cast<unsigned char>(*static_cast<char *>(b));
}
// Compares texts ignoring ASCII case, as a case-insensitive collation does.
int icase_cmp(const char *a, int alen, const char *b, int blen) {
  for (int i = 0; i < alen && i < blen; i++) {
    // Lower-case ASCII is folded to upper case, 'a' (97) to 'A' (65); other bytes are compared as
    // they are.
    int x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
    int y = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i];
    if (x != y) return x - y;
  }
  // Reached when one text is a prefix of the other after folding: "ab" and "AB" give 0, while a
  // shorter prefix sorts first.
  return alen - blen;
}

// Fixture that builds expression trees by hand in a memory context of its own and evaluates them
// through compute_expr. It replaces the evaluator hook, the connection, the current row and the
// empty-string setting; SetUp saves each old value and TearDown puts it back, so a test may change
// them freely.
class ExprNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    ctx_ = create_link_mem(curr_mem(), false);
    mc_ = &ctx_->head;
    saved_fn_ = compute_expr_fn;
    // Points the evaluation hook at the executor's evaluator for the length of the test.
    compute_expr_fn = exec_compute_expr;
    thd_ = curr_thd();
    saved_conn_ = thd_->conn;
    // Zeroed state leaves compat_mode at 0, the setting under which the truth table expects
    // COALESCE('', 'x') to give ''.
    std::memset(static_cast<void *>(&dbc_), 0, sizeof dbc_);
    thd_->conn = &dbc_;
    saved_empty_ = def_empty_str_as_null;
    saved_row_ = cur_row();
    // With no current row body, a table column falls back to the new row image; tests of
    // serialized rows set the body themselves.
    cur_row() = CurRow{};
  }
  void TearDown() override {
    // The thread outlives the fixture, while dbc_ and params_ are members of it, so the thread
    // must not keep pointing at them.
    thd_->conn = saved_conn_;
    thd_->bound_param_num = 0;
    thd_->bound_params = nullptr;
    thd_->new_rec = thd_->old_rec = thd_->cur_values = nullptr;
    def_empty_str_as_null = saved_empty_;
    cur_row() = saved_row_;
    compute_expr_fn = saved_fn_;
    // Comes last: the records that new_rec and old_rec pointed to were made in this context, and
    // so were the nodes of the test.
    destroy_mem_ctx(mc_);
  }

  Eval *i8(int64_t x) {
    ZPVar v = v_i8(x);
    return make_const_node(mc_, &v, TID_I8);
  }
  Eval *i4(int32_t x) {
    ZPVar v = v_i4(x);
    return make_const_node(mc_, &v, TID_I4);
  }
  // v is gone once the helper returns, so the node needs its own copy of the value.
  // ValuesAsTheyAreRead checks where that copy lies for 8 and 9 bytes.
  Eval *str(const char *s) {
    ZPVar v = v_str(s);
    return make_const_node(mc_, &v, TID_CHAR);
  }
  // A null value pointer makes a NULL constant that still carries its type.
  Eval *null_of(TypeID t) { return make_const_node(mc_, nullptr, t); }
  Eval *boolean(int b) {  // -1: NULL
    if (b < 0) return null_of(TID_BOOL);
    ZPVar v{};
    v.val.bytes[0] = static_cast<char>(b);
    v.len = 1;
    v.flags = VAR_NOTNULL;
    return make_const_node(mc_, &v, TID_BOOL);
  }
  // A node whose evaluation raises (table row counts are not available).
  Eval *raising() { return make_count_star(mc_, 1, 1); }
  Eval *eq(Eval *a, Eval *b, TypeID t) {
    Operator *op = get_operator("=", sys_dtypes[t], sys_dtypes[t]);
    EXPECT_NE(op, nullptr);
    return make_oper_node(mc_, op, a, b, nullptr);
  }
  // An analysed expression already planned into e, of type t.
  Expr *planned(Eval *e, TypeID t) {
    // The wrapper is tagged as a column and already holds its Eval, so the builders under test
    // receive finished operands and no planner has to run.
    auto *x = reinterpret_cast<Expr *>(mcNewNode(mc_, sizeof(ExprConst), T_ExprAttr));
    x->eval = e;
    x->type = sys_dtypes[t];
    return x;
  }
  // Unlike planned(), this leaves eval unset and carries the value in the node. A null v leaves
  // the value unfilled, which the IN tests use as a NULL item. The struct copy is shallow, so long
  // text stays borrowed from v.
  Expr *aconst(const ZPVar *v, TypeID t) {
    auto *x = reinterpret_cast<ExprConst *>(mcNewNode(mc_, sizeof(ExprConst), T_ExprConst));
    x->type = sys_dtypes[t];
    if (v) x->value = *v;
    return reinterpret_cast<Expr *>(x);
  }
  ExprArgs *args_of(std::vector<Eval *> evs, TypeID t) {
    // The COALESCE tag is used for GREATEST and LEAST too; the builder that gets the arguments
    // decides which node comes out.
    auto *x = reinterpret_cast<ExprArgs *>(mcNewNode(mc_, sizeof(ExprArgs), T_ExprCoalesce));
    x->type = sys_dtypes[t];
    for (Eval *e : evs) x->args = mc_lappend(mc_, x->args, planned(e, t));
    return x;
  }
  // Builds a CASE with a single WHEN branch. A null else_val stands for a missing ELSE, which
  // yields NULL when the condition is not true.
  Eval *when_case(Eval *cond, Eval *then_val, Eval *else_val) {
    auto *w = static_cast<WhenNode *>(mc_alloc0(mc_, sizeof(WhenNode)));
    w->cond = cond;
    w->result = then_val;
    return make_case_node(mc_, w, else_val);
  }
  // x [NOT] IN (items): each item is a constant value (null pointer: NULL)
  // or, when param_pos >= 0, a parameter at that position.
  struct Item {
    const ZPVar *value;
    // The default keeps an item a constant. So {nullptr} is a NULL constant, while {nullptr, 0} is
    // the parameter at position 0, whose value pointer is ignored.
    int param_pos = -1;
  };
  Eval *in_list(Eval *left, TypeID t, bool not_in, std::vector<Item> items, TType *type = nullptr) {
    auto *x = reinterpret_cast<ExprIn *>(mcNewNode(mc_, sizeof(ExprIn), T_ExprIn));
    x->not_in = not_in;
    x->arg = planned(left, t);
    // Only the left operand gets the replacement type; the items keep the system type. This is how
    // a test supplies its own compare function.
    if (type) x->arg->type = type;
    for (Item &it : items) {
      Expr *item = it.param_pos >= 0 ? planned(make_param_node(mc_, t, nullptr, it.param_pos, -1), t)
                                     : aconst(it.value, t);
      x->items = mc_lappend(mc_, x->items, item);
    }
    return make_in(mc_, x);
  }
  void bind(std::vector<BoundParam> ps) {
    // The thread stores just a pointer and a count, so the parameters are kept in the fixture.
    // Binding again replaces the array, which is why the pointer is taken after the move.
    params_ = std::move(ps);
    thd_->bound_param_num = static_cast<int32_t>(params_.size());
    thd_->bound_params = params_.data();
  }

  // Evaluates e and returns the result as a plain string. Exceptions are not caught, so a
  // raising() operand that ought to be skipped fails the test as soon as it is evaluated.
  Want eval(Eval *e, char *ws = nullptr) {
    ZPVar r{};
    compute_expr(e, &r, ws);
    // The bytes are copied out before var_free, since the result may own the buffer they lie in.
    Want w{var_is_null(&r), var_is_null(&r) ? "" : std::string(var_data(&r), r.len)};
    var_free(&r);
    return w;
  }
  // Returns the number of the error that evaluation raised, or 0 if there was none. The node is
  // built by the caller before the try block, so only errors of the evaluation itself are counted,
  // not those of building.
  int raised(Eval *e, char *ws = nullptr) {
    ZPVar r{};
    try {
      compute_expr(e, &r, ws);
    } catch (const ZPEx &x) {
      var_free(&r);
      return x.number;
    }
    var_free(&r);
    return 0;
  }

  LinkMem *ctx_ = nullptr;
  // The header inside ctx_, not a second context: destroying it in TearDown ends both.
  MemCtx *mc_ = nullptr;
  ComputeExprFn saved_fn_ = nullptr;
  Thd *thd_ = nullptr;
  SessionState *saved_conn_ = nullptr;
  SessionState dbc_;
  bool saved_empty_ = false;
  CurRow saved_row_{};
  // Backing store for thd_->bound_params; change it through bind() so that pointer and count stay
  // in step.
  std::vector<BoundParam> params_;
};

// make is a function, so each tree is built only when its case runs, inside the trace that names
// the case.
struct Case {
  const char *what;
  std::function<Eval *()> make;
  Want want;
};

// The evaluator is passed in as a callback because eval() is a protected member of the fixture,
// out of reach for a free function.
void run_cases(ExprNodes *t, std::vector<Case> &cases, const std::function<Want(Eval *)> &eval) {
  (void)t;
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Want got = eval(c.make());
    EXPECT_EQ(got.null, c.want.null);
    // If only one side is NULL, the check above has already failed, and comparing bytes would add
    // a second, misleading failure.
    if (!got.null && !c.want.null) {
      EXPECT_EQ(got.bytes, c.want.bytes);
    }
  }
}

// Operands made by raising() prove short-circuiting: the case passes only if that operand is never
// evaluated.
TEST_F(ExprNodes, TruthTable) {
  auto AND = [&](Eval *a, Eval *b) { return make_bool_and(mc_, a, b); };
  auto OR = [&](Eval *a, Eval *b) { return make_bool_or(mc_, a, b); };
  auto NOT = [&](Eval *a) { return make_bool_not(mc_, a); };
  // The number given to make_bool_test picks the test: 0 and 1 are IS and IS NOT TRUE, 2 and 3 the
  // same for FALSE, 4 and 5 for UNKNOWN. make_nvl_node takes the tested value, then the result for
  // NULL, then the result for non-NULL; a null third operand returns the tested value itself, so 4
  // gives 4.
  std::vector<Case> cases = {
      {"FALSE AND <raising> does not evaluate the right", [&] { return AND(boolean(0), raising()); }, kFalse},
      {"TRUE OR <raising> does not evaluate the right", [&] { return OR(boolean(1), raising()); }, kTrue},
      {"NULL AND TRUE", [&] { return AND(boolean(-1), boolean(1)); }, kNull},
      {"NULL AND FALSE", [&] { return AND(boolean(-1), boolean(0)); }, kFalse},
      {"NULL OR TRUE", [&] { return OR(boolean(-1), boolean(1)); }, kTrue},
      {"NULL OR FALSE", [&] { return OR(boolean(-1), boolean(0)); }, kNull},
      {"FALSE OR FALSE", [&] { return OR(boolean(0), boolean(0)); }, kFalse},
      {"NOT NULL", [&] { return NOT(boolean(-1)); }, kNull},
      {"NOT FALSE", [&] { return NOT(boolean(0)); }, kTrue},
      {"NULL IS TRUE", [&] { return make_bool_test(mc_, boolean(-1), 0); }, kFalse},
      {"NULL IS NOT TRUE", [&] { return make_bool_test(mc_, boolean(-1), 1); }, kTrue},
      {"FALSE IS FALSE", [&] { return make_bool_test(mc_, boolean(0), 2); }, kTrue},
      {"NULL IS NOT FALSE", [&] { return make_bool_test(mc_, boolean(-1), 3); }, kTrue},
      {"NULL IS UNKNOWN", [&] { return make_bool_test(mc_, boolean(-1), 4); }, kTrue},
      {"TRUE IS NOT UNKNOWN", [&] { return make_bool_test(mc_, boolean(1), 5); }, kTrue},
      {"CASE WHEN NULL THEN 1 ELSE 2 END", [&] { return when_case(boolean(-1), i8(1), i8(2)); }, {false, i8s(2)}},
      {"CASE WHEN TRUE THEN 1 ELSE <raising> END", [&] { return when_case(boolean(1), i8(1), raising()); },
       {false, i8s(1)}},
      {"CASE without ELSE and no match", [&] { return when_case(boolean(0), i8(1), nullptr); }, kNull},
      {"GREATEST(1, NULL, 3)", [&] { return make_greatest(mc_, args_of({i8(1), null_of(TID_I8), i8(3)}, TID_I8)); },
       kNull},
      {"GREATEST(1, 3, 2)", [&] { return make_greatest(mc_, args_of({i8(1), i8(3), i8(2)}, TID_I8)); },
       {false, i8s(3)}},
      {"LEAST(3, 1, 2)", [&] { return make_least(mc_, args_of({i8(3), i8(1), i8(2)}, TID_I8)); }, {false, i8s(1)}},
      {"LEAST of ties keeps the earlier argument",
       [&] {
         // The node's compare function is swapped after building so that "1a" and "1b" tie. "2x"
         // loses to "1a", and the tie with "1b" does not displace it.
         auto *e = reinterpret_cast<EvLeastGreatest *>(
             make_least(mc_, args_of({str("2x"), str("1a"), str("1b")}, TID_CHAR)));
         e->cmp = first_byte_cmp;
         return reinterpret_cast<Eval *>(e);
       },
       {false, "1a"}},
      {"larger of two, ties give the second",
       [&] { return make_max(mc_, first_byte_cmp, str("1a"), str("1b")); }, {false, "1b"}},
      {"smaller of two", [&] { return make_min(mc_, first_byte_cmp, str("2a"), str("1b")); }, {false, "1b"}},
      {"COALESCE('', 'x') outside the ORACLE mode", [&] { return make_coalesce(mc_, args_of({str(""), str("x")}, TID_CHAR)); },
       {false, ""}},
      {"COALESCE(NULL, NULL)", [&] { return make_coalesce(mc_, args_of({null_of(TID_I8), null_of(TID_I8)}, TID_I8)); },
       kNull},
      {"COALESCE(NULL, 5, <raising>)",
       [&] { return make_coalesce(mc_, args_of({null_of(TID_I8), i8(5), raising()}, TID_I8)); }, {false, i8s(5)}},
      {"'' IS NULL", [&] { return make_isnul(mc_, str("")); }, kFalse},
      {"'' IS NOT NULL", [&] { return make_notnul(mc_, str("")); }, kTrue},
      {"NULL IS NULL", [&] { return make_isnul(mc_, null_of(TID_CHAR)); }, kTrue},
      {"NVL2(NULL, <raising>, 7) evaluates only the NULL branch",
       [&] { return make_nvl_node(mc_, null_of(TID_I8), i8(7), raising()); }, {false, i8s(7)}},
      {"NVL2(1, <raising>, 8)", [&] { return make_nvl_node(mc_, i8(1), raising(), i8(8)); }, {false, i8s(8)}},
      {"NVL(4, <raising>)", [&] { return make_nvl_node(mc_, i8(4), raising(), nullptr); }, {false, i8s(4)}},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });

  // The ORACLE compatibility mode and the empty-string parameter.
  dbc_.compat_mode = 1;
  // In this mode '' counts as NULL, so COALESCE moves on to 'x'; the same tree gave '' in the
  // table above.
  EXPECT_EQ(eval(make_coalesce(mc_, args_of({str(""), str("x")}, TID_CHAR))).bytes, "x");
  // The empty argument acts as NULL here too, and one NULL argument makes GREATEST NULL.
  EXPECT_TRUE(eval(make_greatest(mc_, args_of({str("a"), str("")}, TID_CHAR))).null);
  // The mode is switched off first, so the next two results come from def_empty_str_as_null alone.
  dbc_.compat_mode = 0;
  def_empty_str_as_null = true;
  EXPECT_EQ(eval(make_isnul(mc_, str(""))).bytes, b1(1));
  EXPECT_EQ(eval(make_notnul(mc_, str(""))).bytes, b1(0));
}

TEST_F(ExprNodes, CastsAndCalls) {
  std::vector<Case> cases = {
      {"INTEGER to BIGINT", [&] { return make_cast_node(mc_, i4(-3), TID_I4, TID_I8, -1); }, {false, i8s(-3)}},
      {"'12' to INTEGER", [&] { return make_cast_node(mc_, str("12"), TID_CHAR, TID_I4, -1); }, {false, i4s(12)}},
      {"NULL to INTEGER", [&] { return make_cast_node(mc_, null_of(TID_CHAR), TID_CHAR, TID_I4, -1); }, kNull},
      {"built-in function over its arguments",
       [&] {
         // The array is static because the node is evaluated after this lambda has returned, and
         // the builder is handed a pointer to the array.
         static Eval *args[2];
         args[0] = str("ab");
         args[1] = str("cd");
         return make_funcall_node(mc_, &mtd_str_concat, args, 2, 0, nullptr);
       },
       {false, "abcd"}},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });
  // The cast node is built before raised() opens its try block, so a pair of types without a
  // conversion must be refused at evaluation, not at building.
  EXPECT_EQ(raised(make_cast_node(mc_, i8(1), TID_I8, TID_GUID, -1)), ERR_TYPE_CONVER);
  // This call has no arguments and is never evaluated; only the function id recorded in the node
  // is checked.
  auto *f = reinterpret_cast<EvFuncall *>(make_funcall_node(mc_, &mtd_str_concat, nullptr, 0, 0, nullptr));
  EXPECT_EQ(f->func_id, mtd_str_concat.id);
}

TEST_F(ExprNodes, RowImagesAndOperatorColumns) {
  // Column 1 of the old image and column 0 of the new one are left unset. The test reads the
  // former and expects NULL.
  Record *old_rec = make_record(mc_, 2);
  old_rec->cols[0] = v_i8(11);
  Record *new_rec = make_record(mc_, 2);
  new_rec->cols[1] = v_str("a longer text value");
  // Both nodes are built before any image is attached. The same old0 gives NULL now and 11 once
  // thd_->old_rec is set, so the image is looked up at each evaluation.
  Eval *old0 = make_old_data(mc_, 0, TID_I8, 0, 0);
  Eval *new1 = make_new_data(mc_, 1, TID_CHAR, 0, 0);
  EXPECT_EQ(old0->tag, T_EvOldData);
  EXPECT_EQ(old0->type, TID_I8);
  EXPECT_TRUE(eval(old0).null) << "no old image";
  thd_->old_rec = old_rec;
  thd_->new_rec = new_rec;
  EXPECT_EQ(eval(old0).bytes, i8s(11));
  EXPECT_TRUE(eval(make_old_data(mc_, 1, TID_I8, 0, 0)).null);
  EXPECT_TRUE(eval(make_old_data(mc_, 5, TID_I8, 0, 0)).null) << "beyond the image's columns";
  ZPVar r{};
  compute_expr(new1, &r, nullptr);
  // The result shares the record's text instead of copying it, so the record must outlive any
  // result read this way.
  EXPECT_EQ(r.val.ptr, new_rec->cols[1].val.ptr) << "a borrowed copy";
  // Without a serialized row, a table column reads the new image.
  Field fld{};
  fld.type = sys_dtypes[TID_CHAR];
  Table tab{};
  tab.field_num = 2;
  Field flds[2] = {fld, fld};
  tab.fields = flds;
  EXPECT_EQ(eval(make_field_val(mc_, &tab, 1, 0, 0)).bytes, "a longer text value");

  // An operator's output column: NULL while the operator has no current row.
  struct FakeScan : Scan {
    // The test calls none of the overrides; they only make the class concrete so that an operator
    // object exists for the column nodes to refer to.
    FakeScan() : Scan(800, 64) {}
    void init(char *) override {}
    bool begin(char *) override { return true; }
    bool next(char *) override { return false; }
    void stop(char *) override {}
    void clean(char *) override {}
  };
  int32_t saved_counter = ws_counter();
  // Starting the counter at 0 while the operator is built puts its workspace at the front, so the
  // hand-filled array below can be passed as the whole workspace. The old count is restored right
  // after.
  set_ws_counter(0);
  FakeScan scan;
  set_ws_counter(saved_counter);
  alignas(8) char ws[64] = {};
  ZPVar values[2] = {v_i8(5), v_i8(6)};
  int64_t rows = 3;
  // The state is laid out by hand: the row count at offset 0, the byte marking that there is no
  // current row at offset 8, and the pointer to the output values at offset 16. If the operator's
  // layout changes, these offsets must follow.
  std::memcpy(ws, &rows, 8);
  ZPVar *vp = values;
  std::memcpy(ws + 16, &vp, sizeof vp);
  EXPECT_EQ(eval(make_scan_data(mc_, &scan, 1, TID_I8), ws).bytes, i8s(6));
  // The count is stored in 8 bytes, but ROWNUM comes back as a 4-byte INTEGER.
  EXPECT_EQ(eval(make_rownum_node(mc_, &scan), ws).bytes, i4s(3));
  ws[8] = 1;  // no current row
  EXPECT_TRUE(eval(make_scan_data(mc_, &scan, 1, TID_I8), ws).null);
  EXPECT_TRUE(eval(make_rownum_node(mc_, nullptr)).null) << "ROWNUM without operator or worker";
}

// A remote table's rows carry its ROWID in the cell after its columns
// (CHAR(18)): the column number one past the last describes no Field. The
// third Field here stands for whatever memory follows the table's own
// array; it must not be read.
TEST_F(ExprNodes, RemoteTableRowidCell) {
  Field flds[3] = {};
  flds[0].type = sys_dtypes[TID_I4];
  flds[1].type = sys_dtypes[TID_DATE];
  flds[1].scale = 3;
  // BIGINT is chosen to differ from the expected CHAR: a builder that read this third entry for
  // column 2 would report the wrong type and fail.
  flds[2].type = sys_dtypes[TID_I8];
  Table tab{};
  tab.table_type = TAB_REMOTE;
  tab.field_num = 2;
  tab.fields = flds;
  // Each entry gives the requested column, then the expected type, typmod and cell number. The
  // DATE column's typmod 3 comes from its scale, and the ROWID's 18 is its length. Column 2 and
  // PSEUDO_ROWID must both lead to cell 2.
  struct Case {
    int col;
    TypeID type;
    int32_t typmod;
    int32_t col_no;
  } cases[] = {{0, TID_I4, 0, 0}, {1, TID_DATE, 3, 1}, {2, TID_CHAR, 18, 2}, {PSEUDO_ROWID, TID_CHAR, 18, 2}};
  for (const Case &c : cases) {
    auto *e = reinterpret_cast<EvFieldVal *>(make_field_val(mc_, &tab, c.col, 0, 0));
    EXPECT_EQ(e->type, c.type) << "column " << c.col;
    EXPECT_EQ(e->typmod, c.typmod) << "column " << c.col;
    EXPECT_EQ(e->col_no, c.col_no) << "column " << c.col;
  }
}

// Rows of a hierarchy keep their parent row's address in column 0.
TEST_F(ExprNodes, HierarchyInputAndIndexRows) {
  auto make_row = [&](const SRow *parent, const char *val) {
    // Column 0 holds the parent's address as a BIGINT, 0 for a root; column 1 stays NULL when val
    // is null. The link owns nothing, so parents must stay allocated while their children are
    // walked.
    ZPVar cells[2] = {v_i8(static_cast<int64_t>(reinterpret_cast<uintptr_t>(parent))), ZPVar{}};
    if (val) cells[1] = v_str(val);
    int len = 0;
    return make_srow(cells, 2, len);
  };
  SRow *root = make_row(nullptr, "A");
  SRow *child = make_row(root, "B");
  SRow *leaf = make_row(child, nullptr);
  // Row 1 is the parent side and row 2 the current row: PRIOR reads "B" from the first, and the
  // plain hierarchy column reads the leaf's NULL from the second.
  thd_->input_row1 = child;
  thd_->input_row2 = leaf;
  ZPVar sep = v_str("/");
  // The root and path cases follow the parent addresses from leaf through child to root. The path
  // puts a separator before every level, and the leaf's NULL adds no text after its own, hence
  // "/A/B/".
  std::vector<Case> cases = {
      {"PRIOR column", [&] { return make_prior_col(mc_, 1, TID_CHAR); }, {false, "B"}},
      {"column of the current hierarchy row", [&] { return make_ltree_col(mc_, 1, TID_CHAR); }, kNull},
      {"CONNECT_BY_ROOT", [&] { return make_connect_by_root(mc_, 1, TID_CHAR); }, {false, "A"}},
      {"SYS_CONNECT_BY_PATH", [&] { return make_connect_by_path(mc_, 1, &sep); }, {false, "/A/B/"}},
      {"input 1 of a fragment",
       [&] {
         auto *e = reinterpret_cast<EvInputCol *>(mcNewNode(mc_, sizeof(EvInputCol), T_EvInputCol));
         e->input_no = 1;
         e->col_no = 1;
         return reinterpret_cast<Eval *>(e);
       },
       {false, "B"}},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });
  // Row 1 still points to child, yet the path is just "/A": it starts from the current row and
  // ends at the row without a parent.
  thd_->input_row2 = root;
  EXPECT_EQ(eval(make_connect_by_path(mc_, 1, &sep)).bytes, "/A");
  // The rows are freed at the end of the test, so the thread lets go of them here; with no current
  // row, CONNECT_BY_ROOT must give NULL.
  thd_->input_row1 = thd_->input_row2 = nullptr;
  EXPECT_TRUE(eval(make_connect_by_root(mc_, 1, TID_CHAR)).null);

  // The multi-column SET sub-query's row: CHAR trimmed.
  thd_->set_sub_row = make_row(nullptr, "xy   ");
  auto *sub = reinterpret_cast<EvSetSubCol *>(mcNewNode(mc_, sizeof(EvSetSubCol), T_EvSetSubCol));
  sub->type = TID_CHAR;
  // Column 1 is the text, because make_row always puts the parent address in column 0.
  sub->col_no = 1;
  EXPECT_EQ(eval(reinterpret_cast<Eval *>(sub)).bytes, "xy");
  mc_free(const_cast<SRow *>(thd_->set_sub_row));
  thd_->set_sub_row = nullptr;

  // The index entry under test: CHAR trimmed, a NULL key column is NULL.
  const char *vals[2] = {"cd  ", nullptr};
  // The first length counts the two blanks, so the entry stores "cd  " and the trimming has to
  // happen when the column is read.
  int lens[2] = {4, 0};
  char *ent = make_bt_lrow(42, 2, vals, lens);
  // Index columns read whatever entry this pointer names at the time of evaluation. It is cleared
  // before the entry is freed, and without an entry the column is NULL.
  curr_index_row = ent;
  auto idx_col = [&](int c, TypeID t) {
    auto *e = reinterpret_cast<EvIdxVal *>(mcNewNode(mc_, sizeof(EvIdxVal), T_EvIdxVal));
    e->type = t;
    e->key_count = 2;
    e->col_no = static_cast<int16_t>(c);
    return reinterpret_cast<Eval *>(e);
  };
  EXPECT_EQ(eval(idx_col(0, TID_CHAR)).bytes, "cd");
  EXPECT_TRUE(eval(idx_col(1, TID_CHAR)).null);
  curr_index_row = nullptr;
  EXPECT_TRUE(eval(idx_col(0, TID_CHAR)).null);
  mc_free(ent);
  // The rows were made by make_srow and are released one by one, after the last evaluation that
  // follows their parent links.
  mc_free(root);
  mc_free(child);
  mc_free(leaf);
}

TEST_F(ExprNodes, ValuesAsTheyAreRead) {
  // A CHAR of blanks only is an empty value, not NULL; a 9-byte constant
  // lies in an owned buffer of 10 bytes ending in a zero byte.
  Field flds[2] = {};
  flds[0].type = sys_dtypes[TID_CHAR];
  flds[1].type = sys_dtypes[TID_CHAR];
  Table tab{};
  tab.field_num = 2;
  tab.fields = flds;
  ZPVar cells[2] = {v_str("   "), v_str("ab\0\0")};
  // strlen in v_str stops at the first zero byte and gives 2. Setting the length to 4 by hand
  // brings in the two zero bytes, which the inline buffer already holds.
  cells[1].len = 4;
  int len = 0;
  SRow *row = make_srow(cells, 2, len);
  // Once a body is set, table columns are read from this serialized row instead of the new row
  // image.
  cur_row().body = reinterpret_cast<const char *>(row);
  Want blank = eval(make_field_val(mc_, &tab, 0, 0, 0));
  EXPECT_FALSE(blank.null);
  EXPECT_EQ(blank.bytes, "");
  EXPECT_EQ(eval(make_field_val(mc_, &tab, 1, 0, 0)).bytes, "ab") << "trailing zero bytes go too";
  // A CHAR read from UTF-8 into GBK (reference bytes from Python's codecs).
  init_charsets();
  uint32_t utf8 = 0, gbk = 0;
  // Charset ids run from 1, and 0 means not found, which the assertion after the loop relies on.
  for (uint32_t i = 1; i <= SYS_CHARSET_NUM; i++) {
    if (charset_by_id(i) == &zp_charset_utf8_general_ci) utf8 = i;
    if (charset_by_id(i) == &zp_charset_gbk_chinese_ci) gbk = i;
  }
  ASSERT_TRUE(utf8 && gbk);
  // The current row is detached before its memory is freed, and the same is done again at the end
  // of this part.
  cur_row().body = nullptr;
  mc_free(row);
  // Six bytes of text and two blanks, 8 bytes in all. Read into GBK, the text shrinks to four
  // bytes without the blanks; with the same charset on both sides, only the blanks go.
  ZPVar text = v_str("\xe4\xb8\xad\xe6\x96\x87  ");
  row = make_srow(&text, 1, len);
  cur_row().body = reinterpret_cast<const char *>(row);
  EXPECT_EQ(eval(make_field_val(mc_, &tab, 0, static_cast<int>(utf8), static_cast<int>(gbk))).bytes,
            "\xd6\xd0\xce\xc4");
  EXPECT_EQ(eval(make_field_val(mc_, &tab, 0, static_cast<int>(utf8), static_cast<int>(utf8))).bytes,
            "\xe4\xb8\xad\xe6\x96\x87");
  cur_row().body = nullptr;
  mc_free(row);

  auto *k = reinterpret_cast<EvConst *>(str("abcdefghi"));
  EXPECT_EQ(k->value.cap, 10u);
  EXPECT_NE(k->value.buf, nullptr);
  EXPECT_EQ(k->value.buf[9], 0);
  auto *k8 = reinterpret_cast<EvConst *>(str("abcdefgh"));
  // Eight bytes still fit inline, so there is neither a pointer flag nor a buffer. Together with
  // the 9-byte case above, this fixes the boundary.
  EXPECT_EQ(k8->value.flags & VAR_BYPTR, 0);
  EXPECT_EQ(k8->value.buf, nullptr);
  EXPECT_EQ(null_of(TID_DATE)->type, TID_DATE);
  EXPECT_EQ(make_count_star(mc_, 1, 2)->type, TID_I8);
  EXPECT_EQ(make_param_node(mc_, TID_I4, "", 0, -1)->type, TID_I4);
  EXPECT_EQ(reinterpret_cast<ParamVal *>(make_param_node(mc_, TID_I4, "", 0, -1))->name, nullptr);
  auto *cd = make_cursor_data(mc_, nullptr, 0, 3, TID_I8);
  EXPECT_EQ(cd->tag, T_EvFieldVal);
  // A negative column number selects a special cursor item with a node kind of its own, while
  // column 3 above becomes an ordinary field node.
  EXPECT_EQ(make_cursor_data(mc_, nullptr, 0, -1, TID_ROWID)->tag, T_CursorData);

  // Tag 907 leaves the result untouched.
  ZPVar r = v_i8(77);
  Node *n907 = mcNewNode(mc_, sizeof(EvUnary), T_BoolTestNode);
  compute_expr(reinterpret_cast<Eval *>(n907), &r, nullptr);
  // The result was preset to 77, so a write of any other value, NULL included, would show.
  EXPECT_EQ(r.val.i8, 77);

  // A sub-link column without a candidate row is NULL.
  ZPVar sr = v_i8(5);
  // The result is preset to 5 here for the opposite reason: the evaluation must overwrite it with
  // NULL, not leave it alone.
  compute_expr(make_sublk_ref(mc_, nullptr, 0), &sr, nullptr);
  EXPECT_TRUE(var_is_null(&sr));

  // Kinds whose modules do not exist yet refuse clearly.
  EXPECT_EQ(raised(make_cursor_data(mc_, nullptr, 0, -2, TID_I8)), ERR_NO_SUPPORT);  // ROWVER of a cursor
  // XMLCAST of a text that is no XML document.
  EXPECT_EQ(raised(make_xmlcast_node(mc_, str("a"), TID_CHAR, TID_XML, -1)), ERR_XML_FORMAT);
  // A stored function closed since its call was built is refused before
  // anything of it runs.
  StoredProc closed{};
  closed.name = const_cast<char *>("GONE");
  // Building the call succeeds on a routine that is not valid; the refusal has to come when the
  // call is evaluated.
  closed.valid = false;
  EXPECT_EQ(raised(make_funcall_node(mc_, &closed, nullptr, 0, 1, nullptr)), ERR_ROUTINE_UNUSABLE);
  // An attribute of a text that is no flat form of an object.
  EXPECT_EQ(raised(make_rec_member(mc_, str("a"), 1)), ERR_DATA_FORMAT);
}

TEST_F(ExprNodes, ParameterLookup) {
  Eval *p0 = make_param_node(mc_, TID_I4, nullptr, 0, -1);
  // Nothing is bound yet. An unnamed parameter raises 534 with its position counted from 1 in the
  // message, so position 0 appears as "1"; a named one raises 533.
  EXPECT_EQ(raised(p0), 534);
  EXPECT_NE(std::string(thd_->err_msg).find("1"), std::string::npos) << thd_->err_msg;
  EXPECT_EQ(raised(make_param_node(mc_, TID_I4, "V", 0, -1)), 533);

  bind({{TID_CHAR, "A", v_str("12")}, {TID_CHAR, "B", v_str("abc")}});
  // Once something is bound, a position past the end gives NULL instead of the error raised when
  // nothing is bound.
  EXPECT_TRUE(eval(make_param_node(mc_, TID_I4, nullptr, 2, -1)).null) << "position 2 of two";
  // p0 was built before the binding, so parameters are looked up at evaluation and one node can
  // serve several sets of values.
  EXPECT_EQ(eval(p0).bytes, i4s(12)) << "VARCHAR '12' converted to INTEGER";
  // "b" finds the parameter named "B": names match without regard to case, and a match wins over
  // position 0, which holds '12'.
  EXPECT_EQ(eval(make_param_node(mc_, TID_CHAR, "b", 0, -1)).bytes, "abc") << "found by name";
  EXPECT_EQ(eval(make_param_node(mc_, TID_CHAR, "ZZ", 0, -1)).bytes, "12") << "no such name: by position";
  // 'abc' is no number. The message must name both the bound type and the wanted one.
  EXPECT_EQ(raised(make_param_node(mc_, TID_I4, nullptr, 1, -1)), ERR_TYPE_CONVER);
  std::string msg = thd_->err_msg;
  EXPECT_NE(msg.find(sys_dtypes[TID_CHAR]->name), std::string::npos) << msg;
  EXPECT_NE(msg.find(sys_dtypes[TID_I4]->name), std::string::npos) << msg;
  bind({{TID_I4, nullptr, ZPVar{}}});
  EXPECT_TRUE(eval(p0).null);
}

TEST_F(ExprNodes, InLists) {
  ZPVar one = v_i8(1), two = v_i8(2), three = v_i8(3);
  std::vector<Item> c123 = {{&one}, {&two}, {&three}};
  // A match decides the result even next to a NULL item, so 2 IN (NULL, 2) is TRUE. Without a
  // match, a NULL item leaves it unknown: 4 IN (NULL, 2) is NULL, and NOT IN turns TRUE and FALSE
  // round but keeps NULL.
  std::vector<Case> cases = {
      {"2 IN (1, 2, 3)", [&] { return in_list(i8(2), TID_I8, false, c123); }, kTrue},
      {"4 IN (1, 2, 3)", [&] { return in_list(i8(4), TID_I8, false, c123); }, kFalse},
      {"4 NOT IN (1, 2, 3)", [&] { return in_list(i8(4), TID_I8, true, c123); }, kTrue},
      {"NULL IN (1, 2, 3)", [&] { return in_list(null_of(TID_I8), TID_I8, false, c123); }, kNull},
      {"NULL NOT IN (1, 2)", [&] { return in_list(null_of(TID_I8), TID_I8, true, {{&one}, {&two}}); }, kNull},
      {"2 IN (NULL, 2)", [&] { return in_list(i8(2), TID_I8, false, {{nullptr}, {&two}}); }, kTrue},
      {"4 IN (NULL, 2)", [&] { return in_list(i8(4), TID_I8, false, {{nullptr}, {&two}}); }, kNull},
      {"4 NOT IN (NULL, 2)", [&] { return in_list(i8(4), TID_I8, true, {{nullptr}, {&two}}); }, kNull},
      {"2 NOT IN (NULL, 2)", [&] { return in_list(i8(2), TID_I8, true, {{nullptr}, {&two}}); }, kFalse},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });

  // Equal values with other bytes are found: a case-insensitive compare.
  TType ci = *sys_dtypes[TID_CHAR];
  // ci is a copy, so the shared CHAR type keeps its own compare function for the other tests.
  ci.compare = icase_cmp;
  ZPVar up = v_str("AB"), other = v_str("x");
  // "ab" and "AB" differ in every byte, so a search by bytes or by a hash of them alone would miss
  // the match.
  EXPECT_EQ(eval(in_list(str("ab"), TID_CHAR, false, {{&other}, {&up}}, &ci)).bytes, b1(1));

  // NUMERIC 1.00 is found among NUMERIC 1.0 and 2: equal, other bytes.
  auto num = [&](const char *text) {
    ZPVar s = v_str(text), n{};
    EXPECT_TRUE(convert_data(&s, TID_CHAR, &n, TID_NUM, -1));
    // The value is copied into the test's context, so it stays valid after n is freed, for as long
    // as the lists that point to it.
    ZPVar *kept = static_cast<ZPVar *>(mc_alloc0(mc_, sizeof(ZPVar)));
    copy_value_into(mc_, kept, &n);
    var_free(&n);
    return kept;
  };
  ZPVar *n10 = num("1.0"), *n100 = num("1.00"), *n2 = num("2");
  // The checks that follow prove something only if 1.0 and 1.00 really are stored as different
  // bytes.
  ASSERT_NE(std::string(var_data(n10), n10->len), std::string(var_data(n100), n100->len));
  EXPECT_EQ(eval(in_list(make_const_node(mc_, n100, TID_NUM), TID_NUM, false, {{n10}, {n2}})).bytes, b1(1));
  EXPECT_EQ(eval(in_list(make_const_node(mc_, n100, TID_NUM), TID_NUM, true, {{n2}, {n10}})).bytes, b1(0));

  // Parameters: x NOT IN (?, 2) with NULL bound.
  bind({{TID_I8, nullptr, ZPVar{}}});
  // The first item is the parameter at position 0, bound to NULL. 2 still matches the constant, so
  // NOT IN is FALSE; 5 matches nothing and the NULL keeps the answer open.
  Eval *not_in = in_list(i8(2), TID_I8, true, {{nullptr, 0}, {&two}});
  EXPECT_EQ(eval(not_in).bytes, b1(0)) << "2 NOT IN (NULL, 2)";
  Eval *not_in5 = in_list(i8(5), TID_I8, true, {{nullptr, 0}, {&two}});
  EXPECT_TRUE(eval(not_in5).null) << "5 NOT IN (NULL, 2)";
}

// The parameter values of an IN list belong to one execution: a new
// execution (a fresh workspace) with new values sees them, and two
// executions on two threads with their own values do not disturb each
// other.
TEST_F(ExprNodes, InListParametersPerExecution) {
  int32_t saved_counter = ws_counter();
  // Building from a counter of 0 makes its value afterwards the workspace size this tree needs,
  // read into ws_len before the old count is restored.
  set_ws_counter(0);
  ZPVar nine = v_i8(9);
  // The probe is parameter X at position 1, and the list holds parameter 0 and the constant 9.
  Eval *x = make_param_node(mc_, TID_I8, "X", 1, -1);
  Eval *in = in_list(x, TID_I8, false, {{nullptr, 0}, {&nine}});
  const int32_t ws_len = ws_counter();
  set_ws_counter(saved_counter);
  ASSERT_GT(ws_len, 0);

  // Each zero-filled workspace stands for an execution that has not started, so the list values
  // are read on its first evaluation.
  std::vector<char> ws1(static_cast<size_t>(ws_len)), ws2(static_cast<size_t>(ws_len));
  bind({{TID_I8, nullptr, v_i8(5)}, {TID_I8, "X", v_i8(5)}});
  EXPECT_EQ(eval(in, ws1.data()).bytes, b1(1));
  // Only the list parameter changes, from 5 to 6; the probe stays 5. The second workspace tests 5
  // IN (6, 9) and gives FALSE, while the first still answers from its stored list (5, 9).
  bind({{TID_I8, nullptr, v_i8(6)}, {TID_I8, "X", v_i8(5)}});
  EXPECT_EQ(eval(in, ws2.data()).bytes, b1(0)) << "a new execution re-reads the parameter";
  EXPECT_EQ(eval(in, ws1.data()).bytes, b1(1)) << "the first execution keeps its values";

  // The threads only count mismatches, and the one assertion runs on the main thread after both
  // have ended.
  std::atomic<int> bad{0};
  // Each thread sets up the types and the evaluator hook for itself and uses its own Thd,
  // parameters and workspace. Only the expression tree is shared.
  auto run = [&](int64_t bound, int64_t probe, bool want) {
    zp_test::types_once();
    compute_expr_fn = exec_compute_expr;
    std::vector<BoundParam> ps = {{TID_I8, nullptr, v_i8(bound)}, {TID_I8, "X", v_i8(probe)}};
    Thd *t = curr_thd();
    t->bound_param_num = 2;
    t->bound_params = ps.data();
    std::vector<char> ws(static_cast<size_t>(ws_len));
    // The workspace is kept over all rounds: the first reads the list, the others reuse it while
    // the second thread works on the same tree.
    for (int i = 0; i < 2000; i++) {
      ZPVar r{};
      compute_expr(in, &r, ws.data());
      if (var_is_null(&r) || (var_data(&r)[0] == 1) != want) bad++;
      var_free(&r);
    }
    // ps is destroyed when the lambda returns, so the thread's state must stop pointing at it.
    t->bound_param_num = 0;
    t->bound_params = nullptr;
  };
  // Both threads probe with 7: the list is (7, 9) in the first and (8, 9) in the second. A list
  // value leaking from one to the other would flip an answer.
  std::thread a(run, 7, 7, true), b(run, 8, 7, false);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(ExprNodes, RowInLists) {
  auto vin = [&](std::vector<Eval *> lefts, std::vector<std::vector<Eval *>> rows, bool not_in) {
    auto *x = reinterpret_cast<ExprVIn *>(mcNewNode(mc_, sizeof(ExprVIn), T_ExprVIn));
    x->not_in = not_in;
    for (Eval *l : lefts) x->left_exprs = mc_lappend(mc_, x->left_exprs, planned(l, TID_I8));
    // Each right-hand row becomes a list of its own, with columns in the same order as left_exprs.
    // All columns are typed BIGINT.
    for (auto &row : rows) {
      List *cols = nullptr;
      for (Eval *c : row) cols = mc_lappend(mc_, cols, planned(c, TID_I8));
      x->rows = mc_lappend(mc_, x->rows, cols);
    }
    return make_vin(mc_, x);
  };
  // A row is compared column by column. (NULL, 2) against (1, 3) is FALSE, because 2 and 3 already
  // differ, whereas (1, NULL) against (1, 2) stays unknown. A later full match overrides an
  // unknown row, as in the last case.
  std::vector<Case> cases = {
      {"(3, 4) IN ((1, 2), (3, 4))", [&] { return vin({i8(3), i8(4)}, {{i8(1), i8(2)}, {i8(3), i8(4)}}, false); },
       kTrue},
      {"(3, 4) NOT IN ((1, 2), (3, 4))", [&] { return vin({i8(3), i8(4)}, {{i8(1), i8(2)}, {i8(3), i8(4)}}, true); },
       kFalse},
      {"(3, 5) IN ((1, 2), (3, 4))", [&] { return vin({i8(3), i8(5)}, {{i8(1), i8(2)}, {i8(3), i8(4)}}, false); },
       kFalse},
      {"(1, NULL) IN ((1, 2))", [&] { return vin({i8(1), null_of(TID_I8)}, {{i8(1), i8(2)}}, false); }, kNull},
      {"(1, NULL) NOT IN ((1, 2))", [&] { return vin({i8(1), null_of(TID_I8)}, {{i8(1), i8(2)}}, true); }, kNull},
      {"(NULL, 2) IN ((1, 3))", [&] { return vin({null_of(TID_I8), i8(2)}, {{i8(1), i8(3)}}, false); }, kFalse},
      {"(NULL, NULL) IN ((NULL, NULL))",
       [&] { return vin({null_of(TID_I8), null_of(TID_I8)}, {{null_of(TID_I8), null_of(TID_I8)}}, false); }, kNull},
      {"(1, 2) IN ((1, NULL), (1, 2))",
       [&] { return vin({i8(1), i8(2)}, {{i8(1), null_of(TID_I8)}, {i8(1), i8(2)}}, false); }, kTrue},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });
  EXPECT_EQ(vin({i8(1)}, {{i8(1)}}, false)->type, TID_BOOL);
}

TEST_F(ExprNodes, IfAndGrouping) {
  // THEN gives 1 and ELSE gives 2, so the result shows which branch was taken.
  auto IF = [&](Eval *c) { return make_if_node(mc_, c, i8(1), i8(2)); };
  Eval *null_date = null_of(TID_DATE);
  ZPVar guid{};
  guid.len = 8;
  guid.flags = VAR_NOTNULL;
  // The value is neither NULL nor zero, so taking ELSE must come from the GUID type and not from
  // the contents.
  guid.val.i8 = 1;
  // Text conditions are taken as numbers: '0' selects ELSE and '1.5' selects THEN. NULL depends on
  // the type: a NULL INTEGER takes ELSE, a NULL DATE takes THEN.
  std::vector<Case> cases = {
      {"IF('0')", [&] { return IF(str("0")); }, {false, i8s(2)}},
      {"IF('1.5')", [&] { return IF(str("1.5")); }, {false, i8s(1)}},
      {"IF(NULL INTEGER)", [&] { return IF(null_of(TID_I4)); }, {false, i8s(2)}},
      {"IF(7)", [&] { return IF(i4(7)); }, {false, i8s(1)}},
      {"IF(FALSE)", [&] { return IF(boolean(0)); }, {false, i8s(2)}},
      {"IF(NULL DATE) takes THEN", [&] { return IF(null_date); }, {false, i8s(1)}},
      {"IF(GUID) takes ELSE", [&] { return IF(make_const_node(mc_, &guid, TID_GUID)); }, {false, i8s(2)}},
      {"GROUPING(NULL)",
       [&] {
         auto *g = reinterpret_cast<EvGrouping *>(mcNewNode(mc_, sizeof(EvGrouping), T_EvGrouping));
         // A NULL argument must give 0, not NULL.
         g->arg = null_of(TID_I4);
         g->mask = 1;
         return reinterpret_cast<Eval *>(g);
       },
       {false, i4s(0)}},
      {"GROUPING(6) mask 2",
       [&] {
         auto *g = reinterpret_cast<EvGrouping *>(mcNewNode(mc_, sizeof(EvGrouping), T_EvGrouping));
         g->arg = i4(6);
         // 6 is binary 110, so the bit of mask 2 is set. GROUPING reports that as 1, not as the
         // masked value 2.
         g->mask = 2;
         return reinterpret_cast<Eval *>(g);
       },
       {false, i4s(1)}},
      {"GROUPING_ID(6) mask 3",
       [&] {
         auto *g = reinterpret_cast<EvGrouping *>(mcNewNode(mc_, sizeof(EvGrouping), T_EvGroupingId));
         g->arg = i4(6);
         // GROUPING_ID returns the masked bits themselves: 6 & 3 is 2. It uses the same struct as
         // GROUPING, and the tag alone tells the two apart.
         g->mask = 3;
         return reinterpret_cast<Eval *>(g);
       },
       {false, i4s(2)}},
  };
  run_cases(this, cases, [&](Eval *e) { return eval(e); });
}

}  // namespace expr_nodes_test
