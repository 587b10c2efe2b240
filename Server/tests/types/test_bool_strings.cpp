// The BOOLEAN type module, the CHAR predicates (comparison, catalog names,
// LIKE, BETWEEN, ISNULL), the casts to text, concatenation, ATOF and ATOL,
// checked on registries built at boot from every module's contribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "test_lob_dbc.h"
#include "types/cast.h"
#include "types/cast_funcs.h"
#include "types/numeric/int_type.h"
#include "types/registry.h"
#include "types/string/binary_type.h"
#include "types/string/bool_type.h"
#include "types/string/char_func.h"
#include "types/string/char_like.h"
#include "types/string/char_rewrite.h"
#include "types/string/char_type.h"
#include "types/type_table.h"

using namespace lobtest;

namespace bool_strings_test {

// ---- cells and argument blocks ---------------------------------------------------------

ZPVar text(const std::string &s) {
  // A zeroed cell is NULL, so it is SetData that makes even an empty string a value. The length is
  // passed explicitly, which lets the tests place zero bytes inside a text.
  ZPVar v{};
  SetData(&v, s.data(), static_cast<int>(s.size()));
  return v;
}
// Takes a raw byte rather than a bool, so that a test can build a BOOLEAN holding 2, which is
// neither TRUE (1) nor FALSE (0).
ZPVar boolean(uint8_t b) {
  ZPVar v{};
  bool_set(&v, b);
  return v;
}
ZPVar bigint(int64_t x) {
  ZPVar v{};
  ix_set_int(&v, x, 8);
  return v;
}
ZPVar null_cell() { return ZPVar{}; }

// The length comes from the cell and not from a terminator, so embedded or trailing zero bytes
// take part in the comparisons made on the returned string.
std::string text_of(const ZPVar &v) { return std::string(var_data(&v), v.len); }

// The truth byte of a BOOLEAN result; -1 for NULL. A result is checked for the
// predicate form: length 1, held inline, the rest of the value word zero.
int truth(const ZPVar &r) {
  if (var_is_null(&r)) {
    // A NULL result has to be cleared fully, length and value word included. Several tests start
    // with a result cell that already holds something, and leftovers of it would show here.
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.val.i8, 0);
    return -1;
  }
  EXPECT_EQ(r.len, 1u);
  EXPECT_FALSE(r.flags & VAR_BYPTR);
  // Only the byte that holds the truth value may be set. For TRUE the whole word is 1; bytes left
  // from an earlier inline text would sit higher in the word and fail the check.
  EXPECT_EQ(r.val.i8 & ~int64_t{0xff}, 0);
  // The unsigned cast keeps a stored 0xff at 255, so it cannot be mistaken for the -1 that stands
  // for NULL.
  return static_cast<uint8_t>(r.val.bytes[0]);
}

// A SysFuncArgs block over its own cells; every cell is freed at the end.
struct Call {
  // The cells are plain structs copied member by member, so a block takes over their buffers and
  // the caller must not free them too. The argument block points into both vectors, so neither may
  // grow once the constructor has run.
  std::vector<ZPVar> cells;
  std::vector<TypeID> types;
  SysFuncArgs args{};
  ZPVar result{};
  // Relies on cells being declared before types: members are initialised in declaration order, so
  // cells.size() is already the real count when types is sized. Every type is recorded as
  // TID_CHAR, also for BOOLEAN and integer cells, so the block does not tell a function what its
  // cells really hold.
  explicit Call(std::vector<ZPVar> c) : cells(std::move(c)), types(cells.size(), TID_CHAR) {
    args.argc = static_cast<int>(cells.size());
    args.types = types.data();
    args.args = cells.data();
  }
  ~Call() {
    for (ZPVar &v : cells) var_free(&v);
    var_free(&result);
  }
  ZPVar &run(SysFuncFn fn) {
    fn(&args, &result);
    return result;
  }
};

// Runs a function over fresh cells and reduces its result to 1, 0, another byte or -1 for NULL.
// The truth value is read while the block is still alive, because its destructor frees the result.
int pred(SysFuncFn fn, std::vector<ZPVar> cells) {
  Call c(std::move(cells));
  return truth(c.run(fn));
}

// The error a predicate raises, with the result cell's state afterwards.
int pred_error(SysFuncFn fn, std::vector<ZPVar> cells, bool *result_null = nullptr) {
  Call c(std::move(cells));
  int e = raised([&] { c.run(fn); });
  if (result_null) *result_null = var_is_null(&c.result);
  return e;
}

// Casts through the cast matrix with the target's length word.
ZPVar cast(ZPVar src, TypeID from, TypeID to, int n = -1) {
  // The source comes in by value but its buffer is freed here, so the caller's cell is spent after
  // the call and must be neither freed nor used again. For text targets n is the length limit; -1
  // and 0 both mean that no limit applies.
  ZPVar out{};
  EXPECT_TRUE(convert_data(&src, from, &out, to, n)) << from << " -> " << to;
  var_free(&src);
  return out;
}

// Saves and restores a boolean server parameter.
struct ParamScope {
  bool *p, saved;
  // The old value is read in the initialiser list, before the body overwrites the parameter. A
  // test may then assign the parameter directly as often as it likes, since the destructor puts
  // back the value from before the scope.
  ParamScope(bool *param, bool v) : p(param), saved(*param) { *p = v; }
  ~ParamScope() { *p = saved; }
};

// Registries built as boot builds them: the real type modules, the cast
// matrix and every module's contribution. The console output of the three
// boot steps is kept.
class BoolStrings : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The type table is built before the operators and methods, whose
  // records point at type descriptors through fields such as ltype, ret_type and params->type. The
  // aggregates are set up after the capture has ended, so their output is not part of console_.
  static void SetUpTestSuite() {
    init_mem_mgr();
    testing::internal::CaptureStdout();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    console_ = testing::internal::GetCapturedStdout();
    init_buildin_aggrs();
  }
  // A notice does not unwind; it only leaves its number in the thread's err_no. Clearing it here
  // keeps one test's notice from reaching the next, since several tests assert that err_no is
  // still 0.
  void SetUp() override { curr_thd()->err_no = 0; }
  static std::string console_;
  // Each test starts under a case-insensitive UTF-8 collation, which is why 'ABC' equals 'abc' in
  // the comparison cases. Tests that need other rules open a nested scope.
  CsetScope cs_{&zp_charset_utf8_general_ci, &zp_charset_utf8_general_ci};
};
std::string BoolStrings::console_;

TType *T(int id) { return get_type(id); }

// ---- registries ---------------------------------------------------------------------------

TEST_F(BoolStrings, BootPrintsNoUnresolvedRecord) { EXPECT_EQ(console_, ""); }

TEST_F(BoolStrings, BooleanDescriptorAndRecords) {
  TType *b = T(TID_BOOL);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "BOOLEAN");
  EXPECT_EQ(b->fixed_size, 1);
  EXPECT_EQ(b->compare, bool_cmp);
  EXPECT_EQ(b->output, bool_output);
  EXPECT_EQ(b->in, bool_in);
  EXPECT_EQ(b->out, bool_out);
  EXPECT_EQ(b->import, bool_import);
  EXPECT_EQ(b->modify, bool_modify);
  EXPECT_EQ(b->restore, bool_restore);
  EXPECT_EQ(get_arr_type("BOOLEAN"), nullptr);

  Operator *eq = get_operator("=", b, b);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->func, bool_equ_bool);
  EXPECT_EQ(eq->ret_type, b);
  // Although = and <> are opposites, the BOOLEAN records carry no links to each other, unlike the
  // CHAR comparisons. Code that follows commutator or negator has to accept a null pointer.
  EXPECT_EQ(eq->commutator, nullptr);
  EXPECT_EQ(eq->negator, nullptr);
  Operator *ne = get_operator("<>", b, b);
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->func, bool_ne_bool);
  EXPECT_EQ(ne->negator, nullptr);

  struct {
    const char *name;
    int arg;
    SysFuncFn fn;
  } fns[] = {{"ISNULL", TID_BOOL, bool_isnull},       {"IS_TRUE", TID_BOOL, bool_is_true},
             {"IS_FALSE", TID_BOOL, bool_is_false},   {"TO_BOOLEAN", TID_I8, num_to_boolean},
             {"TO_BOOLEAN", TID_CHAR, str_to_boolean}, {"TO_CHAR", TID_BOOL, bool2str}};
  // TO_BOOLEAN is registered twice, and the argument type alone picks the function: a TID_I8
  // argument leads to num_to_boolean, a TID_CHAR argument to str_to_boolean.
  for (const auto &f : fns) {
    TType *args[] = {T(f.arg)};
    Method *m = get_method(f.name, args, 1, true);
    ASSERT_NE(m, nullptr) << f.name;
    EXPECT_EQ(m->func, f.fn) << f.name << "(" << args[0]->name << ")";
  }
}

TEST_F(BoolStrings, CharRecords) {
  TType *c = T(TID_CHAR);
  Operator *lt = get_operator("<", c, c);
  ASSERT_EQ(lt, &op_str_l_cmp);
  EXPECT_EQ(lt->func, str_l_cmp);
  // The commutator answers the same question with the operands swapped, a < b being b > a. The
  // negator gives the opposite answer, a < b being false exactly when a >= b is true.
  EXPECT_EQ(lt->commutator, &op_str_g_cmp);
  EXPECT_EQ(lt->negator, &op_str_ge_cmp);
  EXPECT_STREQ(lt->commutator->symbol, ">");
  EXPECT_STREQ(lt->negator->symbol, ">=");
  // Every comparison's commutator and negator are records of the same family.
  struct {
    Operator *op;
    const char *comm, *neg;
  } cmp[] = {{&op_str_e_cmp, "=", "<>"},  {&op_str_ne_cmp, "<>", "="}, {&op_str_g_cmp, "<", "<="},
             {&op_str_le_cmp, ">=", ">"}, {&op_str_ge_cmp, "<=", "<"}};
  for (const auto &k : cmp) {
    EXPECT_EQ(get_operator(k.op->symbol, c, c), k.op) << k.op->symbol;
    EXPECT_STREQ(k.op->commutator->symbol, k.comm) << k.op->symbol;
    EXPECT_STREQ(k.op->negator->symbol, k.neg) << k.op->symbol;
    EXPECT_EQ(k.op->commutator->ltype, c);
  }
  // Equality of names is symmetric, so each of these operators is its own commutator. Neither has
  // a negated partner.
  for (Operator *o : {&op_cata_str_cmp, &op_cata_istr_cmp}) {
    EXPECT_EQ(get_operator(o->symbol, c, c), o);
    EXPECT_EQ(o->commutator, o);
    EXPECT_EQ(o->negator, nullptr);
  }
  EXPECT_EQ(get_operator("LIKE", c, c), &op_str_like);
  EXPECT_EQ(get_operator("notlike", c, c), &op_str_notlike);
  EXPECT_EQ(get_operator("||", c, c), &vc_op_link_s);
  EXPECT_EQ(vc_op_link_s.ret_type, c);
  EXPECT_EQ(op_str_like.ret_type, T(TID_BOOL));

  // One array serves all the lookups below; the count passed with it says how many entries are the
  // signature: two for CONCAT, one for ATOF, three for the BETWEEN family.
  TType *cc[] = {c, c, c};
  EXPECT_EQ(get_method("CONCAT", cc, 2, true), &mtd_str_concat);
  EXPECT_EQ(get_method("ATOF", cc, 1, true), &mtd_atof);
  EXPECT_EQ(get_method("ATOL", cc, 1, true), &mtd_atoi);
  EXPECT_EQ(mtd_atof.params->type, T(TID_CHAR));
  EXPECT_EQ(get_method("ISNULL", cc, 1, true)->func, str_isnull);
  const SysFuncFn betweens[] = {str_between00, str_between01, str_between10, str_between11};
  const char *names[] = {"BETWEEN00", "BETWEEN01", "BETWEEN10", "BETWEEN11"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get_method(names[i], cc, 3, true)->func, betweens[i]) << names[i];
}

// The two contributions are part of the registries, in module order (after the
// floating modules, ahead of the NUMERIC variance family), with their counts.
TEST_F(BoolStrings, ContributionsPresent) {
  int bi = -1, ci = -1, nv = -1, fv = -1;
  for (int i = 0; i < reg_contrib_num; ++i) {
    if (reg_contribs[i] == &bool_reg_contrib) bi = i;
    if (reg_contribs[i] == &char_reg_contrib) ci = i;
    if (std::string(reg_contribs[i]->module) == "NUMERIC variance") nv = i;
    if (std::string(reg_contribs[i]->module) == "FLOAT variance") fv = i;
  }
  ASSERT_GE(bi, 0);
  ASSERT_GE(ci, 0);
  EXPECT_LT(fv, bi);
  EXPECT_LT(ci, nv);
  // These totals are pinned over both modules together, so adding or removing a record in either
  // one means changing the number here.
  EXPECT_EQ(bool_reg_contrib.op_num + char_reg_contrib.op_num, 14);
  EXPECT_EQ(bool_reg_contrib.mthd_num + char_reg_contrib.mthd_num, 98);
  // The registry sizes must equal the sums over all contributions, which shows that no record was
  // lost or counted twice on the way in.
  int nm = 0, no = 0;
  for (int i = 0; i < reg_contrib_num; ++i) {
    nm += reg_contribs[i]->mthd_num;
    no += reg_contribs[i]->op_num;
  }
  EXPECT_EQ(buildin_mthd_num, nm);
  EXPECT_EQ(buildin_op_num, no);
}

// ---- BOOLEAN ------------------------------------------------------------------------------

TEST_F(BoolStrings, TextToBoolean) {
  // Case is ignored and blanks, tabs and line breaks around the word are trimmed. A shortened word
  // counts as long as it fits one answer: 'of' can only be OFF, while 'o' could be ON or OFF and
  // raises 71. An empty text gives NULL, but a text of blanks only is an error.
  struct {
    const char *in;
    int value;  // 1, 0, -1 NULL, 71 the error
  } cases[] = {
      {"t", 1},      {"tr", 1},    {"TRUE", 1}, {" yes ", 1}, {"Ye", 1},    {"F", 0},    {"fals", 0},
      {"N", 0},      {"no", 0},    {"on", 1},   {"OFF", 0},   {"of", 0},    {"1", 1},    {"0", 0},
      {"\t\r\nOn\n", 1}, {"truth", 71}, {"yess", 71}, {"o", 71},  {"2", 71},    {"10", 71},  {"   ", 71},
      {"onn", 71},   {"", -1},
  };
  for (const auto &k : cases) {
    for (bool via_function : {false, true}) {
      // Starting from TRUE makes the error cases meaningful for the cast: a conversion that raised
      // but left its target untouched would still show 1 instead of NULL.
      ZPVar out = boolean(1);
      int level = 0, e;
      if (via_function) {
        Call c({text(k.in)});
        e = raised([&] { c.run(str_to_boolean); }, &level);
        // The result is moved out before the block goes out of scope, because the destructor would
        // free it.
        var_move(&out, &c.result);
      } else {
        // The matrix is called directly here, since the cast helper expects success. The source
        // therefore has to be freed by hand.
        ZPVar src = text(k.in);
        e = raised([&] { convert_data(&src, TID_CHAR, &out, TID_BOOL, -1); }, &level);
        var_free(&src);
      }
      if (k.value == 71) {
        EXPECT_EQ(e, 71) << "'" << k.in << "'";
        EXPECT_EQ(level, ZP_ERROR);
        EXPECT_TRUE(var_is_null(&out)) << "'" << k.in << "'";
      } else {
        EXPECT_EQ(e, 0) << "'" << k.in << "'";
        EXPECT_EQ(truth(out), k.value) << "'" << k.in << "'";
      }
      var_free(&out);
    }
  }
  ZPVar n = null_cell(), out{};
  bool_in(&n, -1, &out);
  EXPECT_EQ(truth(out), -1);
}

// HEXTORAW('02') as a BOOLEAN keeps the byte 2 through every path.
TEST_F(BoolStrings, ForeignByteKeptUnchanged) {
  Call hx({text("02")});
  hx.run(hex2raw);
  ZPVar two = cast(hx.result, TID_BIN, TID_BOOL);
  // The cast has already freed the copy it was given. Blanking the result keeps the block's
  // destructor from releasing the same value a second time.
  hx.result = ZPVar{};
  EXPECT_EQ(truth(two), 2);

  TestConn c;
  bool_output(&two, &c.dbc);
  ZPVar t = boolean(1), f = boolean(0), n = null_cell();
  bool_output(&t, &c.dbc);
  bool_output(&f, &c.dbc);
  bool_output(&n, &c.dbc);
  // Each value goes out as a four-byte big-endian length followed by one letter. NULL is a length
  // of 0 with no letter, and the byte 2 has a letter of its own instead of passing for T.
  EXPECT_EQ(c.out, be32(1) + "U" + be32(1) + "T" + be32(1) + "F" + be32(0));

  // The two ways to text disagree on the byte 2 and on letter case. The cast gives lower-case
  // 'true', whereas the TO_CHAR function below gives upper-case 'FALSE' for 2 and 'TRUE' for 1.
  ZPVar s = cast(boolean(2), TID_BOOL, TID_CHAR, 10);
  EXPECT_EQ(text_of(s), "true");
  var_free(&s);
  {
    Call k({boolean(2)});
    EXPECT_EQ(text_of(k.run(bool2str)), "FALSE");
    Call kt({boolean(1)});
    EXPECT_EQ(text_of(kt.run(bool2str)), "TRUE");
  }
  // IS_TRUE hands the stored byte through, so 2 stays 2, while IS_FALSE gives a clean 1 or 0.
  // Equality compares the bytes themselves, so 2 and 1 differ although neither is FALSE.
  EXPECT_EQ(pred(bool_is_true, {boolean(2)}), 2);
  EXPECT_EQ(pred(bool_is_false, {boolean(2)}), 0);
  EXPECT_EQ(pred(bool_is_false, {boolean(0)}), 1);
  EXPECT_EQ(pred(bool_equ_bool, {boolean(2), boolean(1)}), 0);
  EXPECT_EQ(pred(bool_ne_bool, {boolean(2), boolean(1)}), 1);
  EXPECT_EQ(pred(bool_equ_bool, {boolean(1), null_cell()}), -1);
  EXPECT_EQ(pred(bool_is_true, {null_cell()}), -1);
  EXPECT_EQ(pred(bool_isnull, {null_cell()}), 1);
  EXPECT_EQ(pred(bool_isnull, {boolean(0)}), 0);

  XString lit;
  const char stored[] = {1, 0, 2};
  const char *cur = stored;
  // Each call appends one quoted literal and moves the cursor past the byte it read, so three
  // calls end at stored + 3. The byte 2 is written as 'F', as in TO_CHAR and unlike the cast.
  for (int i = 0; i < 3; ++i) bool_modify(&lit, &cur, 1);
  EXPECT_STREQ(lit.tostr(), "'T''F''F'");
  EXPECT_EQ(cur, stored + 3);

  Call two_bytes({text("0001")});
  two_bytes.run(hex2raw);
  ZPVar out{};
  // The hex text yields two raw bytes and a BOOLEAN holds one, so the conversion raises 71 instead
  // of picking a byte.
  EXPECT_EQ(raised([&] { bin_to_bool(&two_bytes.result, -1, &out); }), 71);
  var_free(&two);
}

TEST_F(BoolStrings, BooleanToTextTruncation) {
  ParamScope off(&str_trunc_warning, false);
  ZPVar out{};
  ZPVar f = boolean(0);
  int level = 0;
  // 'false' needs five characters and gets three. With str_trunc_warning off this is a raised
  // error; with it on, the text is cut to 'fal' and 963 is only recorded as a notice, which is why
  // the helper then reports 0 and the number is read from the thread.
  EXPECT_EQ(raised([&] { bool_to_str(&f, 3, &out); }, &level), 963);
  EXPECT_EQ(level, ZP_ERROR);
  str_trunc_warning = true;
  EXPECT_EQ(raised([&] { bool_to_str(&f, 3, &out); }), 0);
  EXPECT_EQ(text_of(out), "fal");
  EXPECT_EQ(curr_thd()->err_no, 963);
  EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  // Cleared so that the last check of this test proves that neither an exact fit nor a limit of 0
  // leaves a notice.
  curr_thd()->err_no = 0;
  bool_to_str(&f, 5, &out);  // fits exactly
  EXPECT_EQ(text_of(out), "false");
  bool_to_str(&f, 0, &out);
  EXPECT_EQ(text_of(out), "false");
  EXPECT_EQ(curr_thd()->err_no, 0);
  var_free(&out);
}

TEST_F(BoolStrings, NumbersToBoolean) {
  // Everything but zero is TRUE, whatever its sign or size. 0.001 would become 0 if it were cut to
  // an integer first, and the 30-digit value does not fit in 64 bits, so the NUMERIC value has to
  // be judged as it is.
  struct {
    const char *num;
    int value;
  } nums[] = {{"0.001", 1}, {"-5", 1}, {"0", 0}, {"0.000", 0}, {"123456789012345678901234567890", 1}};
  for (const auto &k : nums) {
    ZPVar n = cast(text(k.num), TID_CHAR, TID_NUM);
    ZPVar b = cast(n, TID_NUM, TID_BOOL);
    EXPECT_EQ(truth(b), k.value) << k.num;
    var_free(&b);
  }
  for (int tid : {TID_I1, TID_I2, TID_I4, TID_I8}) {
    ZPVar v = cast(text("-5"), TID_CHAR, tid);
    ZPVar b = cast(v, tid, TID_BOOL);
    EXPECT_EQ(truth(b), 1) << tid;
    ZPVar z = cast(text("0"), TID_CHAR, tid);
    ZPVar bz = cast(z, tid, TID_BOOL);
    EXPECT_EQ(truth(bz), 0) << tid;
    ZPVar nb = cast(null_cell(), tid, TID_BOOL);
    EXPECT_EQ(truth(nb), -1);
  }
  // The low 32 bits of 2 to the power 40 are all zero, so this is TRUE only if the full eight
  // bytes are looked at.
  EXPECT_EQ(pred(num_to_boolean, {bigint(int64_t{1} << 40)}), 1);
  EXPECT_EQ(pred(num_to_boolean, {bigint(0)}), 0);
  EXPECT_EQ(pred(num_to_boolean, {null_cell()}), -1);

  // BOOLEAN to the integer and NUMERIC types: the byte as a signed TINYINT.
  ZPVar i1 = cast(boolean(1), TID_BOOL, TID_I1);
  EXPECT_EQ(ix_get(&i1, 1), 1);
  ZPVar i8 = cast(boolean(1), TID_BOOL, TID_I8);
  EXPECT_EQ(ix_get(&i8, 8), 1);
  ZPVar num = cast(boolean(0), TID_BOOL, TID_NUM);
  ZPVar num_text = cast(num, TID_NUM, TID_CHAR);
  EXPECT_EQ(text_of(num_text), "0");
  ZPVar empty{};
  // Not NULL, yet without a byte to read: the cast to an integer turns such a value into NULL.
  empty.flags = VAR_NOTNULL;  // a value of length 0
  ZPVar none = cast(empty, TID_BOOL, TID_I1);
  EXPECT_TRUE(var_is_null(&none));
  var_free(&num_text);
}

TEST_F(BoolStrings, ImportRestoreAndOrder) {
  // Import follows stricter rules than the text cast. Only 't' and 'true', in either case, give 1;
  // '1', 'yes', 'tr' and 'true ' with its blank give 0 without an error. A length of 0 or -1 means
  // NULL.
  struct {
    const char *text;
    int len;
    int value;
  } imports[] = {{"1", 1, 0},    {"yes", 3, 0}, {"Y", 1, 0},      {"t", 1, 1}, {"T", 1, 1},
                 {"tRuE", 4, 1}, {"tr", 2, 0},  {"true ", 5, 0},  {"", 0, -1}, {"x", -1, -1}};
  for (const auto &k : imports) {
    ZPVar out = boolean(1);
    bool_import(k.text, 0, k.len, 1, &out);
    EXPECT_EQ(truth(out), k.value) << "'" << k.text << "'";
  }

  ZPVar out{};
  const char two[] = {2, 7};
  bool_restore(two, &out, 1, nullptr);
  EXPECT_EQ(truth(out), 2);
  EXPECT_EQ(curr_thd()->err_no, 0);
  bool_restore(two, &out, 2, nullptr);  // longer than one byte: a notice, the first byte
  EXPECT_EQ(truth(out), 2);
  EXPECT_EQ(curr_thd()->err_no, 71);
  EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
  int level = 0;
  // With no byte to take, restoring raises the error, whereas the surplus byte above only left a
  // notice under the same number.
  EXPECT_EQ(raised([&] { bool_restore(two, &out, 0, nullptr); }, &level), 71);
  EXPECT_EQ(level, ZP_ERROR);

  // Sorting by the compare slot: FALSE, TRUE, then NULL.
  const char f = 0, t = 1;
  std::vector<const char *> vals = {nullptr, &t, &f, nullptr, &t};
  // The length is passed as 1 even for null pointers, so the compare function has to recognise
  // NULL by the pointer. Two NULLs must compare as equal, or the ordering would not be a valid one
  // for std::sort.
  std::sort(vals.begin(), vals.end(), [](const char *a, const char *b) { return bool_cmp(a, 1, b, 1) < 0; });
  EXPECT_EQ(vals[0], &f);
  EXPECT_EQ(*vals[1], 1);
  EXPECT_EQ(*vals[2], 1);
  EXPECT_EQ(vals[3], nullptr);
  EXPECT_EQ(vals[4], nullptr);
  const char neg = static_cast<char>(0xff);
  EXPECT_EQ(bool_cmp(&neg, 1, &f, 1), -1) << "bytes compare as signed values";
  EXPECT_EQ(bool_cmp(nullptr, 0, nullptr, 0), 0);
}

// ---- CHAR predicates ------------------------------------------------------------------------

TEST_F(BoolStrings, Comparisons) {
  // Under the suite's collation trailing blanks do not count, so 'abc' equals 'abc  ' and is also
  // <= 'abc '. Otherwise a longer text follows its own prefix, and the empty text comes before
  // 'a'.
  struct {
    SysFuncFn fn;
    const char *a, *b;
    int value;
  } cases[] = {
      {str_e_cmp, "abc", "abc  ", 1}, {str_e_cmp, "ABC", "abc", 1},  {str_l_cmp, "abc", "abd", 1},
      {str_ne_cmp, "abc", "abd", 1},  {str_g_cmp, "abd", "abc", 1},  {str_le_cmp, "abc", "abc ", 1},
      {str_ge_cmp, "abc", "abd", 0},  {str_g_cmp, "abc", "ab", 1},   {str_l_cmp, "", "a", 1},
  };
  for (const auto &k : cases)
    EXPECT_EQ(pred(k.fn, {text(k.a), text(k.b)}), k.value) << k.a << " / " << k.b;
  // Unlike the compare slot, trailing zero bytes are kept.
  EXPECT_EQ(pred(str_e_cmp, {text(std::string("ab\0", 3)), text("ab")}), 0);
  for (SysFuncFn fn : {str_e_cmp, str_ne_cmp, str_l_cmp, str_g_cmp, str_le_cmp, str_ge_cmp}) {
    EXPECT_EQ(pred(fn, {text("abc"), null_cell()}), -1);
    EXPECT_EQ(pred(fn, {null_cell(), text("abc")}), -1);
  }
  // A result cell that held a long text becomes an inline BOOLEAN.
  Call c({text("x"), text("x")});
  c.result = text("a text longer than eight bytes");
  EXPECT_EQ(truth(c.run(str_e_cmp)), 1);
}

TEST_F(BoolStrings, CatalogNames) {
  ParamScope caps(&g_cata_caps, true);  // cata_case_sensitive off
  EXPECT_EQ(pred(cata_str_e_cmp, {text("emp"), text("EMP")}), 1);
  // Unlike the ordinary text comparison, catalog names keep their trailing blank as a difference.
  EXPECT_EQ(pred(cata_str_e_cmp, {text("EMP"), text("EMP ")}), 0);
  EXPECT_EQ(pred(cata_str_e_cmp, {text("emp"), null_cell()}), -1);
  {
    // Under a binary collation the folding shows: ASCII letters only, and only
    // up to a zero byte.
    CsetScope bin(&zp_charset_utf8_bin, &zp_charset_utf8_bin);
    EXPECT_EQ(pred(cata_str_e_cmp, {text("emp"), text("EMP")}), 1);
    // Folding stops at the zero byte, so the names become 'A', zero, 'b' and 'A', zero, 'B', and
    // the binary collation tells the last letters apart.
    EXPECT_EQ(pred(cata_str_e_cmp, {text(std::string("a\0b", 3)), text(std::string("A\0B", 3))}), 0);
    EXPECT_EQ(pred(cata_str_e_cmp, {text("\xC3\xA9"), text("\xC3\x89")}), 0) << "no folding beyond ASCII";
  }
  std::string long_name(300, 'n');
  EXPECT_EQ(pred(cata_str_e_cmp, {text(long_name), text(std::string(300, 'N'))}), 1);
  // Assigned directly; the scope at the top of the test still restores the original value.
  g_cata_caps = false;  // cata_case_sensitive on
  EXPECT_EQ(pred(cata_str_e_cmp, {text("emp"), text("EMP")}), 0);
  EXPECT_EQ(pred(cata_str_e_cmp, {text("EMP"), text("EMP")}), 1);
  EXPECT_EQ(pred(cata_str_e_cmp, {text(std::string("A\0x", 3)), text(std::string("A\0y", 3))}), 1)
      << "the byte walk stops at a zero byte both names share";
  // This operator ignores case whichever way the parameter is set, but still counts a trailing
  // blank.
  EXPECT_EQ(pred(cata_istr_e_cmp, {text("emp"), text("EMP")}), 1);
  EXPECT_EQ(pred(cata_istr_e_cmp, {text("EMP"), text("EMP ")}), 0);
  g_cata_caps = true;
  EXPECT_EQ(pred(cata_istr_e_cmp, {text("emp"), text("EMP")}), 1);
}

TEST_F(BoolStrings, Like) {
  ParamScope bs(&backslash_escapes, false);
  // Without an escape '!' is an ordinary character, so 'a!x' matches 'a!%'. With it, '!_' stands
  // for a real underscore and '!!' for one '!'. A trailing blank counts here, so 'abc ' is not
  // LIKE 'abc', although = would call them equal.
  struct {
    const char *s, *p;
    int esc;  // 0 none (NULL cell), 1 '!', 2 no third cell
    int value;
  } cases[] = {
      {"a_c", "a!_c", 1, 1}, {"abc", "a!_c", 1, 0}, {"a%", "a!%", 0, 0}, {"a!x", "a!%", 0, 1},
      {"a!c", "a!!c", 1, 1}, {"abc ", "abc", 2, 0}, {"abc", "abc%", 2, 1}, {"abc", "a_c", 2, 1},
      {"ABC", "a%", 2, 1},   {"", "%", 2, 1},       {"a%", "a!%", 1, 1},
  };
  for (const auto &k : cases) {
    std::vector<ZPVar> cells = {text(k.s), text(k.p)};
    if (k.esc == 1) cells.push_back(text("!"));
    if (k.esc == 0) cells.push_back(null_cell());
    EXPECT_EQ(pred(str_like, cells), k.value) << k.s << " LIKE " << k.p;
    // The first call took over its cells and freed them, so the negated form needs new ones. It
    // always gets a third cell; a NULL there means the same as leaving it out.
    std::vector<ZPVar> again = {text(k.s), text(k.p), k.esc == 1 ? text("!") : null_cell()};
    EXPECT_EQ(pred(str_notlike, again), !k.value) << k.s << " NOT LIKE " << k.p;
  }
  EXPECT_EQ(pred(str_like, {null_cell(), text("a%"), null_cell()}), -1);
  EXPECT_EQ(pred(str_notlike, {null_cell(), text("a%"), null_cell()}), -1);
  EXPECT_EQ(pred(str_like, {text("a"), null_cell(), text("!")}), -1);
  EXPECT_EQ(pred(str_notlike, {text("b"), text("a%"), null_cell()}), 1);

  bool rnull = false;
  int level = 0;
  {
    Call c({text("abc"), text("ab!"), text("!")});
    EXPECT_EQ(raised([&] { c.run(str_like); }, &level), 973);
    EXPECT_EQ(level, ZP_ERROR);
  }
  // An escape character may stand only before a wildcard or itself. Before an ordinary letter it
  // is refused with the same error as at the end of the pattern.
  EXPECT_EQ(pred_error(str_like, {text("abc"), text("a!bc"), text("!")}), 973);
  EXPECT_EQ(pred_error(str_notlike, {text("abc"), text("ab!"), text("!")}), 973);
  // A pattern of eight bytes lies inline: an escape as its last byte is found
  // by its length.
  EXPECT_EQ(pred_error(str_like, {text("abcdefgh"), text("abcdefg!"), text("!")}), 973);
  // The escape text must be exactly one character: two or none raise 962. The result is preset to
  // TRUE to show that the failing call resets it to NULL.
  Call res({text("abc"), text("a%"), text("!!")});
  res.result = boolean(1);
  EXPECT_EQ(raised([&] { res.run(str_like); }, &level), 962);
  EXPECT_TRUE(var_is_null(&res.result));
  EXPECT_EQ(pred_error(str_like, {text("abc"), text("a%"), text("")}, &rnull), 962);
  EXPECT_TRUE(rnull);
  EXPECT_EQ(err_row(962)->code, 19208);
  EXPECT_EQ(err_row(973)->code, 19209);

  // Without ESCAPE the backslash escapes only when backslash_escapes is on.
  EXPECT_EQ(pred(str_like, {text("a_c"), text("a\\_c"), null_cell()}), 0);
  // With the setting off the backslash is a literal and the underscore still a wildcard, so the
  // pattern matches 'a', a backslash and any one character.
  EXPECT_EQ(pred(str_like, {text("a\\c"), text("a\\_"), null_cell()}), 1);
  backslash_escapes = true;
  EXPECT_EQ(pred(str_like, {text("a_c"), text("a\\_c"), null_cell()}), 1);
  EXPECT_EQ(pred(str_like, {text("abc"), text("a\\_c"), null_cell()}), 0);
  EXPECT_EQ(pred(str_like, {text("a_c"), text("a!_c"), text("!")}), 1) << "an ESCAPE clause wins";
}

// A prepared LIKE program gives the operator's answer for every text, under
// each family of collations (UTF-8 case-insensitive and binary, 8-bit
// weights and bytes, a multi-byte set): patterns with both wildcards,
// escapes, a NUL byte and non-ASCII literals, against ASCII texts, mixed
// case, accented letters, bytes that do not decode and trailing blanks; a
// seeded sweep of short random patterns and texts adds the cases nobody
// thought of.
TEST_F(BoolStrings, LikeProgramAgreesWithTheOperator) {
  ParamScope bs(&backslash_escapes, false);
  const std::vector<std::string> pats = {
      "",       "%",         "_",      "abc",     "a%",         "%c",      "%b%",     "a_c",     "%a%c%",
      "a%%c",   "%_%",       "__",     "a%b%a",   "%aa%ab",     "A%C",     "%!%%",    "a!_c",    "!!%",
      "ab\\%",  "\\_%",      "a b ",   "%\xC3\xA9%", "\xC3\x89%", "%MEDIUM POLISHED%", std::string("a\0%c", 4),
      "%Customer%Complaints%"};
  const std::vector<std::string> texts = {
      "",      "a",        "abc",   "ABC",    "abc ",      "a c",       "ac",        "aXbYc",       "aab",
      "aaab",  "%",        "a%",    "a_c",    "a!c",       "!%",        "ab\\x",     "ab\\%",       "_x",
      "a b ",  "a b",      "\xC3\xA9", "x\xC3\xA9y", "\xC3\x89t\xC3\xA9", "\xFF",  "a\xFF" "c", "\xE0\xA0",
      "PROMO MEDIUM POLISHED TIN", "medium polished", "no Customer here; Complaints", std::string("a\0%c", 4),
      std::string("a\0bc", 4), "abcabcabcabcabcabcabc", "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefgh"};
  const CharSet *sets[] = {&zp_charset_utf8_general_ci, &zp_charset_utf8_bin, &zp_charset_latin1,
                           &zp_charset_latin1_bin,       &zp_charset_bin,      &zp_charset_gbk_chinese_ci};
  // The operator itself supplies the expected answer, so this test pins agreement only; the LIKE
  // rules are pinned by the tables of the test before it.
  auto check = [&](const std::string &p, const std::string &t, int esc_kind) {
    // esc_kind: 0 no ESCAPE cell, 1 ESCAPE '!', 2 a NULL ESCAPE cell
    ZPVar pc = text(p), ec = esc_kind == 1 ? text("!") : null_cell();
    for (bool not_like : {false, true}) {
      const LikeProg *prog = like_prepare(curr_mem(), &pc, esc_kind ? &ec : nullptr, not_like);
      std::vector<ZPVar> cells = {text(t), text(p)};
      if (esc_kind) cells.push_back(esc_kind == 1 ? text("!") : null_cell());
      bool refused = false;
      int want = -1;
      {
        Call c(cells);
        refused = raised([&] { c.run(not_like ? str_notlike : str_like); }) != 0;
        if (!refused) want = truth(c.result);
      }
      if (refused) {
        EXPECT_EQ(prog, nullptr) << "a pattern the operator refuses is left to it: " << p;
        // There is no program to run, and the operator's error is the whole outcome.
        continue;
      }
      ASSERT_NE(prog, nullptr) << p;
      ZPVar tc = text(t), r{};
      ASSERT_TRUE(like_run(prog, &tc, &r));
      EXPECT_EQ(truth(r), want) << testing::PrintToString(t) << (not_like ? " NOT LIKE " : " LIKE ")
                                << testing::PrintToString(p) << " esc " << esc_kind;
      var_free(&tc);
      var_free(&r);
    }
    var_free(&pc);
    var_free(&ec);
  };
  for (const CharSet *cs : sets) {
    // The character set must be in force before a program is prepared, because a program judges
    // only under the set it was prepared with.
    CsetScope scope(cs, cs);
    SCOPED_TRACE(cs->collation_name ? cs->collation_name : "?");
    for (bool bslash : {false, true}) {
      backslash_escapes = bslash;
      for (const std::string &p : pats)
        for (const std::string &t : texts)
          for (int e : {0, 1, 2}) check(p, t, e);
    }
    backslash_escapes = false;
    // A fixed seed, reset for each character set, gives every set the same sequence of patterns
    // and texts, so a failure can be repeated.
    uint32_t seed = 131;
    auto rnd = [&](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    const char *alpha[] = {"a", "A", "b", "%", "_", "!", "\xC3\xA9", " "};
    for (int i = 0; i < 600; i++) {
      std::string p, t;
      for (uint32_t k = rnd(6); k > 0; k--) p += alpha[rnd(8)];
      // A first draw of 3 forces an 'a' and anything else leads to a second draw, which makes 'a'
      // about twice as likely as each other piece. Repeated letters give the wildcards more places
      // to try.
      for (uint32_t k = rnd(8); k > 0; k--) t += alpha[rnd(8) == 3 ? 0 : rnd(8)];
      check(p, t, static_cast<int>(rnd(2)));
    }
  }
  // NULL text: NULL. A NULL pattern is never prepared.
  ZPVar pc = text("a%"), nul = null_cell(), r{};
  const LikeProg *prog = like_prepare(curr_mem(), &pc, nullptr, false);
  ASSERT_NE(prog, nullptr);
  // The return value says whether the program judged at all, not whether the text matched. A NULL
  // text is judged, with NULL as the answer.
  EXPECT_TRUE(like_run(prog, &nul, &r));
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(like_prepare(curr_mem(), &nul, nullptr, false), nullptr);
  var_free(&pc);
}

// A program declines (the operator then judges) when the session's
// character set is not the one it was prepared under, or when
// backslash_escapes changed and its pattern holds a backslash; it keeps
// judging when the setting cannot matter.
TEST_F(BoolStrings, LikeProgramDeclinesOutsideItsSettings) {
  ParamScope bs(&backslash_escapes, false);
  ZPVar slash = text("a\\_c"), plain = text("a_c"), t = text("abc"), r{};
  const LikeProg *ps = like_prepare(curr_mem(), &slash, nullptr, false);
  const LikeProg *pp = like_prepare(curr_mem(), &plain, nullptr, false);
  ASSERT_NE(ps, nullptr);
  ASSERT_NE(pp, nullptr);
  // Prepared with the setting off, the pattern reads as 'a', a backslash, any one character and
  // 'c', which are the four bytes given here. A return of 1 is a match and -1 a refusal to judge.
  EXPECT_EQ(like_prog_match(ps, "a\\xc", 4), 1);
  backslash_escapes = true;
  EXPECT_EQ(like_prog_match(ps, "a\\xc", 4), -1);
  EXPECT_FALSE(like_run(ps, &t, &r));
  EXPECT_EQ(like_prog_match(pp, "abc", 3), 1);
  backslash_escapes = false;
  {
    CsetScope other(&zp_charset_latin1_bin, &zp_charset_latin1_bin);
    EXPECT_EQ(like_prog_match(pp, "abc", 3), -1);
    EXPECT_FALSE(like_run(pp, &t, &r));
  }
  // Declining is not permanent: once the original character set is back, the same program judges
  // again, and does so without regard to case.
  EXPECT_EQ(like_prog_match(pp, "ABC", 3), 1);
  var_free(&slash);
  var_free(&plain);
  var_free(&t);
}

TEST_F(BoolStrings, BetweenAndIsNull) {
  // The first digit in the name tells whether the lower bound is included, the second does so for
  // the upper bound. For 'b' between 'a' and 'b', str_between11 gives 1 and str_between10 gives 0.
  struct {
    SysFuncFn fn;
    const char *v, *lo, *hi;
    int value;
  } cases[] = {
      {str_between11, "b", "a", "b", 1}, {str_between10, "b", "a", "b", 0}, {str_between01, "a", "a", "b", 0},
      {str_between10, "a", "a", "b", 1}, {str_between00, "b", "a", "c", 1}, {str_between00, "a", "a", "c", 0},
      {str_between01, "c", "a", "c", 1}, {str_between11, "B ", "a", "b", 1}, {str_between11, "d", "a", "c", 0},
  };
  for (const auto &k : cases)
    EXPECT_EQ(pred(k.fn, {text(k.v), text(k.lo), text(k.hi)}), k.value) << k.v << " in " << k.lo << ".." << k.hi;
  for (SysFuncFn fn : {str_between00, str_between01, str_between10, str_between11}) {
    EXPECT_EQ(pred(fn, {null_cell(), text("a"), text("b")}), -1);
    EXPECT_EQ(pred(fn, {text("a"), null_cell(), text("b")}), -1);
    // A NULL bound decides the result before the other bound is considered. For str_between00 'a'
    // > 'a' already fails, yet the answer is NULL and not FALSE.
    EXPECT_EQ(pred(fn, {text("a"), text("a"), null_cell()}), -1);
  }
  EXPECT_EQ(pred(str_isnull, {text("")}), 0);
  EXPECT_EQ(pred(str_isnull, {null_cell()}), 1);
}

// ---- casts to text, concatenation, ATOF and ATOL ---------------------------------------------

TEST_F(BoolStrings, IntegerAndNumericToText) {
  ParamScope off(&str_trunc_warning, false);
  int level = 0;
  ZPVar src = cast(text("12345"), TID_CHAR, TID_I4), out{};
  EXPECT_EQ(raised([&] { convert_data(&src, TID_I4, &out, TID_CHAR, 3); }, &level), 963);
  EXPECT_EQ(level, ZP_ERROR);
  str_trunc_warning = true;
  // TINYINT is left out because 12345 does not fit in one byte; it has its own case below.
  for (int tid : {TID_I2, TID_I4, TID_I8, TID_NUM}) {
    curr_thd()->err_no = 0;
    ZPVar v = cast(text("12345"), TID_CHAR, tid);
    ZPVar s = cast(v, tid, TID_CHAR, 3);
    EXPECT_EQ(text_of(s), "123") << tid;
    EXPECT_EQ(curr_thd()->err_no, 963) << tid;
    EXPECT_EQ(curr_thd()->err_level, ZP_NOTICE);
    var_free(&s);
  }
  curr_thd()->err_no = 0;
  ZPVar i1 = cast(text("-5"), TID_CHAR, TID_I1);
  ZPVar s = cast(i1, TID_I1, TID_CHAR, 0);
  EXPECT_EQ(text_of(s), "-5");
  ZPVar big = cast(text("-9223372036854775808"), TID_CHAR, TID_I8);
  // The smallest 64-bit integer takes a sign and 19 digits, exactly the 20 characters allowed, so
  // no notice may appear.
  ZPVar bs = cast(big, TID_I8, TID_CHAR, 20);
  EXPECT_EQ(text_of(bs), "-9223372036854775808");
  ZPVar num = cast(text("-12.5"), TID_CHAR, TID_NUM);
  ZPVar ns = cast(num, TID_NUM, TID_CHAR, -1);
  EXPECT_EQ(text_of(ns), "-12.5");
  EXPECT_EQ(curr_thd()->err_no, 0);
  ZPVar n = cast(null_cell(), TID_I4, TID_CHAR, 3);
  EXPECT_TRUE(var_is_null(&n));
  var_free(&s);
  var_free(&bs);
  var_free(&ns);
  // The out slot keeps its own behaviour: no length applies.
  ZPVar v = cast(text("12345"), TID_CHAR, TID_I4);
  T(TID_I4)->out(&v, 3, &out);
  EXPECT_EQ(text_of(out), "12345");
  var_free(&v);
  var_free(&out);
}

TEST_F(BoolStrings, FloatingAndBinaryToText) {
  // Expected texts: Python's repr (shortest round trip) of the same values.
  struct {
    double d;
    const char *text;
  } doubles[] = {{0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-2.5, "-2.5"}};
  for (const auto &k : doubles) {
    ZPVar v{};
    var_set_bytes(&v, &k.d, 8);
    ZPVar s = cast(v, TID_R8, TID_CHAR);
    EXPECT_EQ(text_of(s), k.text);
    var_free(&s);
  }
  // A float has to be formatted as a float. Widened to double first, 0.1f would come out as
  // 0.10000000149011612 instead of the shortest text that reads back to the same float.
  struct {
    float f;
    const char *text;
  } floats[] = {{0.1f, "0.1"}, {1.0f / 3, "0.33333334"}};
  for (const auto &k : floats) {
    ZPVar v{};
    var_set_bytes(&v, &k.f, 4);
    ZPVar s = cast(v, TID_R4, TID_CHAR);
    EXPECT_EQ(text_of(s), k.text);
    var_free(&s);
  }
  ParamScope on(&str_trunc_warning, true);
  double third = 1.0 / 3;
  ZPVar v{};
  var_set_bytes(&v, &third, 8);
  ZPVar cut = cast(v, TID_R8, TID_CHAR, 4);
  EXPECT_EQ(text_of(cut), "0.33");
  EXPECT_EQ(curr_thd()->err_no, 963);
  curr_thd()->err_no = 0;
  var_free(&cut);

  ZPVar bin{};
  var_set_bytes(&bin, "\x0A\xFF", 2);
  ZPVar hex = cast(bin, TID_BIN, TID_CHAR);
  EXPECT_EQ(text_of(hex), "0AFF");
  var_free(&hex);
  // The cast above spent the cell, so it is filled again. Two bytes make four hex digits, and a
  // limit of 3 cuts in the middle of the second byte.
  var_set_bytes(&bin, "\x0A\xFF", 2);
  hex = cast(bin, TID_BIN, TID_CHAR, 3);
  EXPECT_EQ(text_of(hex), "0AF");
  EXPECT_EQ(curr_thd()->err_no, 963);
  var_free(&hex);
  std::string many(100, '\xAB');
  var_set_bytes(&bin, many.data(), 100);
  hex = cast(bin, TID_BIN, TID_CHAR);
  EXPECT_EQ(text_of(hex), [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "AB";
    return s;
  }());
  var_free(&hex);
  // An empty binary value stays an empty text and does not turn into NULL.
  ZPVar empty{};
  empty.flags = VAR_NOTNULL;
  hex = cast(empty, TID_BIN, TID_CHAR);
  EXPECT_FALSE(var_is_null(&hex));
  EXPECT_EQ(hex.len, 0u);
}

TEST_F(BoolStrings, Concatenation) {
  const std::string lng = "a text that needs the owned buffer";
  {
    // NULL || text: the result takes over the second cell and its buffer.
    Call c({null_cell(), text(lng)});
    // Remembered before the call to prove that the result holds the very same buffer and not a
    // copy. The source cell must lose its pointer in exchange, or the destructor would free the
    // buffer twice.
    const char *buf = c.cells[1].buf;
    ASSERT_NE(buf, nullptr);
    c.run(str_concat);
    EXPECT_EQ(text_of(c.result), lng);
    EXPECT_EQ(c.result.buf, buf);
    EXPECT_EQ(c.cells[1].buf, nullptr);
    EXPECT_EQ(c.cells[1].cap, 0u);
  }  // every cell freed: the buffer once, by the result
  {
    Call c({text(lng), null_cell()});
    c.run(str_link_opt);
    EXPECT_EQ(text_of(c.result), lng);
    EXPECT_EQ(c.cells[0].buf, nullptr);
  }
  {
    Call c({null_cell(), text("a")});
    EXPECT_EQ(text_of(c.run(str_concat)), "a");
  }
  {
    // NULL counts as an empty text here, so the result is empty but not NULL. Only two NULLs, as
    // in the next block, give NULL.
    Call c({text(""), null_cell()});
    c.run(str_concat);
    EXPECT_FALSE(var_is_null(&c.result));
    EXPECT_EQ(c.result.len, 0u);
  }
  {
    Call c({null_cell(), null_cell()});
    c.result = text(lng);
    EXPECT_TRUE(var_is_null(&c.run(str_concat)));
  }
  {
    Call c({text("ab"), text("cd")});
    ZPVar &r = c.run(str_link_opt);
    EXPECT_EQ(text_of(r), "abcd");
    EXPECT_FALSE(r.flags & VAR_BYPTR) << "four bytes and two zero bytes fit inline";
  }
  {
    // Trailing zero bytes of the first text are dropped; two zero bytes follow a
    // text in the owned buffer.
    Call c({text(std::string("abc\0\0", 5)), text("defgh")});
    ZPVar &r = c.run(str_concat);
    EXPECT_EQ(text_of(r), "abcdefgh");
    ASSERT_TRUE(r.flags & VAR_BYPTR);
    EXPECT_EQ(r.buf[8], 0);
    EXPECT_EQ(r.buf[9], 0);
    EXPECT_GE(r.cap, 11u);
  }
  {
    Call c({text(std::string(300, 'x')), text(lng)});
    EXPECT_EQ(text_of(c.run(str_concat)), std::string(300, 'x') + lng);
  }
}

TEST_F(BoolStrings, AtofAndAtol) {
  // ATOF takes the number at the front, skips leading blanks and ignores what follows, so 'xyz'
  // gives 0 without an error. The text of 40 ones shows that it reads past the 31 bytes at which
  // ATOL stops.
  auto atof_of = [](ZPVar v) {
    Call c({v});
    c.run(mtd_atof.func);
    double d = 0;
    EXPECT_EQ(c.result.len, 8u);
    std::memcpy(&d, var_data(&c.result), 8);
    return d;
  };
  EXPECT_EQ(atof_of(text("12.5xyz")), 12.5);
  EXPECT_EQ(atof_of(text("xyz")), 0.0);
  EXPECT_EQ(atof_of(text("  -3e2")), -300.0);
  EXPECT_DOUBLE_EQ(atof_of(text(std::string(40, '1') + ".5")), 1.1111111111111111e39);
  {
    Call c({null_cell()});
    EXPECT_TRUE(var_is_null(&c.run(mtd_atof.func)));
  }

  // ATOL is stricter: text after the digits raises 71 and a value beyond 64 bits raises 73. The
  // output is written only on success, so after an error x still holds the previous case's value.
  auto atol_of = [](ZPVar v, int64_t *out) {
    Call c({v});
    int e = raised([&] { c.run(mtd_atoi.func); });
    if (!e) *out = ix_get(&c.result, 8);
    return e;
  };
  int64_t x = 0;
  EXPECT_EQ(atol_of(text("-42"), &x), 0);
  EXPECT_EQ(x, -42);
  EXPECT_EQ(atol_of(text("9223372036854775807"), &x), 0);
  EXPECT_EQ(x, INT64_MAX);
  EXPECT_EQ(atol_of(text("12x"), &x), 71);
  EXPECT_EQ(atol_of(text("1234567890123456789012345"), &x), 73);
  // Only the first 31 bytes are read.
  EXPECT_EQ(atol_of(text("7" + std::string(30, ' ') + "junk"), &x), 0);
  // The digit and 30 blanks fill the 31 bytes exactly, so the junk is not seen and the trailing
  // blanks are accepted.
  EXPECT_EQ(x, 7);
  EXPECT_EQ(atol_of(text(std::string("5\0x", 3)), &x), 0) << "the text ends at a zero byte";
  EXPECT_EQ(x, 5);
}

}  // namespace bool_strings_test
