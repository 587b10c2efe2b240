// INTO binding of scalar variables: the checks at binding, the length and
// range checks of equal types, the conversion path, NULL, the variable's
// own buffer, and a query run with a binding (no bytes, the last row stays).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../types/test_lob_dbc.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "select_fixture.h"
#include "sql/dml_into.h"
#include "sql/exec_select.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "types/numeric/decimal.h"
#include "zp_raised.h"

namespace dml_into_test {

using select_test::ConnScope;
using select_test::HandPlan;

// Fixture for binding scalar variables and assigning rows to them. A test binds through bind1 or
// set_dml_into, which leaves the control block installed in the current Thd, then feeds values
// through row and reads the result from targets_[0].cell. Thread and global settings outlive a
// test, so SetUp saves those it replaces and TearDown puts them back.
class DmlInto : public ::testing::Test {
 protected:
  void SetUp() override {
    // The type table and the cast matrix, as at boot.
    init_mem_mgr();
    g_cata_caps = true;
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_converts_map();
    Thd *t = curr_thd();
    saved_ctl_ = t->into_ctl;
    saved_cset_ = t->sess_cset;
    saved_work_ = t->work_cset;
    saved_warn_ = str_trunc_warning;
    t->sess_cset = t->work_cset = &zp_charset_utf8_general_ci;
    t->err_level = t->err_no = 0;
    mem_ = create_link_mem(curr_mem(), false);
    // Neither array has an initializer, and TearDown runs var_free over all three slots, including
    // ones a test never touched, so their cells must start out zeroed.
    std::memset(targets_, 0, sizeof targets_);
    std::memset(cols_, 0, sizeof cols_);
    node_.target_num = 1;
    node_.targets = cols_;
  }
  void TearDown() override {
    // The cells go first: their buffers are allocated in mem_, which is destroyed at the end.
    for (IntoSlot &s : targets_) var_free(&s.cell);
    Thd *t = curr_thd();
    // After a binding this pointer refers to ctl_, a member of the fixture, and would dangle once
    // the test object is gone.
    t->into_ctl = saved_ctl_;
    t->sess_cset = saved_cset_;
    t->work_cset = saved_work_;
    str_trunc_warning = saved_warn_;
    destroy_mem_ctx(&mem_->head);
  }
  // Binds one held scalar variable of (type, modifier) to a column of col_type.
  void bind1(int32_t col_type, int32_t type, int32_t modifier) {
    cols_[0].type_id = col_type;
    cols_[0].typmod = -1;
    targets_[0].held = 1;
    targets_[0].type_id = type;
    targets_[0].modifier = modifier;
    set_dml_into(&ctl_, &node_, &mem_->head, targets_, 1, INTO_SCALARS, -1);
  }
  // Assigns one row whose single value is v.
  void row(ZPVar v) { dml_into(1, cols_, &v); }
  // The result borrows the bytes of s. In row(text("abc")) the temporary string lives until the
  // whole call ends; a ZPVar kept for a later statement needs a named string behind it.
  static ZPVar text(const std::string &s) {
    ZPVar v{};
    v.len = static_cast<uint32_t>(s.size());
    v.flags = VAR_NOTNULL | VAR_BYPTR;
    v.val.ptr = const_cast<char *>(s.data());
    return v;
  }
  // Goes through var_data because a short value lies inline in the cell and a longer one in its
  // buffer; the explicit length means no terminator is relied on.
  std::string var_text() const { return std::string(var_data(&targets_[0].cell), targets_[0].cell.len); }

  LinkMem *mem_ = nullptr;
  DMLIntoCtl ctl_{};
  IntoSlot targets_[3];
  Target cols_[3];
  SelectNode node_{};
  DMLIntoCtl *saved_ctl_ = nullptr;
  const CharSet *saved_cset_ = nullptr;
  const CharSet *saved_work_ = nullptr;
  bool saved_warn_ = false;
};

TEST_F(DmlInto, BindingChecksCountsAndTypesBeforeAnyRow) {
  node_.target_num = 2;
  cols_[0].type_id = cols_[1].type_id = TID_I4;
  for (IntoSlot &s : targets_) {
    s.held = 1;
    s.type_id = TID_I4;
  }
  // Three variables against two columns: the count is refused, and the two checks below show that
  // neither the node nor the thread was changed.
  EXPECT_EQ(zp_test::raised([&] { set_dml_into(&ctl_, &node_, &mem_->head, targets_, 3, INTO_SCALARS, -1); }),
            ERR_INTO_COUNT);
  EXPECT_EQ(node_.into_num, 0);
  EXPECT_EQ(curr_thd()->into_ctl, saved_ctl_) << "nothing installed";
  targets_[1].type_id = TID_BLOB;
  EXPECT_EQ(zp_test::raised([&] { set_dml_into(&ctl_, &node_, &mem_->head, targets_, 2, INTO_SCALARS, -1); }),
            ERR_INTO_TYPE);
  // CHAR differs from the INTEGER column but is accepted at binding, since the value can be
  // converted when a row arrives; BLOB was refused above.
  targets_[1].type_id = TID_CHAR;
  set_dml_into(&ctl_, &node_, &mem_->head, targets_, 2, INTO_SCALARS, 9);
  EXPECT_EQ(node_.into_num, 2);
  EXPECT_EQ(curr_thd()->into_ctl, &ctl_);
  EXPECT_EQ(ctl_.value, 9);
  EXPECT_EQ(zp_test::raised([&] { set_dml_into(&ctl_, &node_, &mem_->head, targets_, 2, INTO_COLLECTIONS, -1); }),
            ERR_INTO_NO_VAR)
      << "a collection target without a collection";
}

// With length 5, fifteen bytes of three-byte characters are too long, yet cutting them to five
// characters removes nothing. The mixed value has 9 bytes and 7 characters, and its first five
// characters take 7 bytes.
TEST_F(DmlInto, CharLengthCountsBytesAndTheCutCountsCharacters) {
  struct Case {
    const char *what;
    std::string value;
    bool warn;
    int want_err;
    std::string want;
    const CharSet *session = &zp_charset_utf8_general_ci;
  } cases[] = {
      {"7 one-byte characters", "abcdefg", false, ERR_STR_TOO_LONG, ""},
      {"7 one-byte characters, warning on", "abcdefg", true, 0, "abcde"},
      {"5 three-byte characters", "\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83\xE4\xB8\x84", false,
       ERR_STR_TOO_LONG, ""},
      {"5 three-byte characters, warning on: all kept",
       "\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83\xE4\xB8\x84", true, 0,
       "\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83\xE4\xB8\x84"},
      {"exactly 5 bytes", "abcde", false, 0, "abcde"},
      // The value is the database's text (UTF-8) whatever the session's
      // set: read as GBK, E4B8 would count as one character and the cut
      // would split 中.
      {"a GBK session cuts between the UTF-8 characters", "abcd\xE4\xB8\xADxy", true, 0, "abcd\xE4\xB8\xAD",
       &zp_charset_gbk_chinese_ci},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    str_trunc_warning = c.warn;
    curr_thd()->sess_cset = c.session;
    // Cleared for each case, so that a warning left by an earlier one cannot satisfy the checks
    // below.
    curr_thd()->err_level = curr_thd()->err_no = 0;
    bind1(TID_CHAR, TID_CHAR, 5);
    EXPECT_EQ(zp_test::raised([&] { row(text(c.value)); }), c.want_err);
    if (c.want_err == 0) {
      EXPECT_EQ(var_text(), c.want);
      if (c.warn) {
        EXPECT_EQ(curr_thd()->err_level, 1);
        EXPECT_EQ(curr_thd()->err_no, ERR_STR_TOO_LONG) << "the warning is recorded";
      }
    }
  }
}

TEST_F(DmlInto, NumericPrecisionAndTheConversionPath) {
  ZPVar num{}, five{};
  // Named strings, because src and small point into them across statements.
  const std::string big = "1234.5", fits = "123.45";
  ZPVar src = text(big);
  // Converted with modifier -1, so num holds 1234.5 in full and the range error comes from the
  // assignment, not from this step.
  ASSERT_TRUE(convert_data(&src, TID_CHAR, &num, TID_NUM, -1));
  // Precision sits in the upper 16 bits and scale in the lower ones. Precision 5 with scale 2
  // leaves three integer digits: 1234.5 needs four, while 123.45 fits exactly.
  bind1(TID_NUM, TID_NUM, 5 << 16 | 2);
  EXPECT_EQ(zp_test::raised([&] { row(num); }), ERR_DATA_LEN) << "NUMERIC(5,2) cannot hold 1234.5";
  ZPVar small = text(fits);
  ASSERT_TRUE(convert_data(&small, TID_CHAR, &five, TID_NUM, -1));
  EXPECT_EQ(zp_test::raised([&] { row(five); }), 0);
  // These two values belong to the test, not to the slots that TearDown frees.
  var_free(&num);
  var_free(&five);

  // An INTEGER into a CHAR variable takes the conversion path.
  bind1(TID_I4, TID_CHAR, 10);
  ZPVar i{};
  i.len = 4;
  i.flags = VAR_NOTNULL;
  int32_t x = 12345;
  std::memcpy(i.val.bytes, &x, 4);
  row(i);
  EXPECT_EQ(var_text(), "12345");
}

TEST_F(DmlInto, TheVariableKeepsAndGrowsItsOwnBuffer) {
  // Modifier 0 sets no length limit here: the 20-byte value below is stored whole.
  bind1(TID_CHAR, TID_CHAR, 0);
  row(text("12345678"));
  EXPECT_EQ(targets_[0].cell.buf, nullptr) << "8 bytes lie inline";
  EXPECT_EQ(var_text(), "12345678");
  row(text("123456789"));
  // Nine bytes no longer fit inline; the first buffer has room for them and one more.
  EXPECT_EQ(targets_[0].cell.cap, 10u);
  EXPECT_EQ(var_text(), "123456789");
  EXPECT_EQ(mc_owner(targets_[0].cell.buf), &mem_->head) << "allocated in the binding's memory";
  row(text("12345678901234567890"));
  // Growing an existing buffer reserves more than is needed: 41 is twice the 20 bytes plus one.
  EXPECT_EQ(targets_[0].cell.cap, 41u);
  EXPECT_EQ(var_text(), "12345678901234567890");
  // A zeroed ZPVar lacks VAR_NOTNULL and therefore counts as NULL.
  ZPVar null{};
  row(null);
  EXPECT_TRUE(var_is_null(&targets_[0].cell));
  // A slot without a variable drops the value.
  targets_[0].held = 0;
  row(text("abc"));
}

TEST_F(DmlInto, AQueryWithABindingSendsNothingAndLeavesTheLastRow) {
  lobtest::TestConn conn;
  conn.dbc.sess_cset = &zp_charset_utf8_general_ci;
  ConnScope bind(&conn.dbc);
  HandPlan p(3);
  targets_[0].held = 1;
  targets_[0].type_id = TID_I8;
  targets_[0].modifier = -1;
  // Binds the plan's own node rather than node_, since that is the one do_select runs.
  set_dml_into(&ctl_, &p.node, &mem_->head, targets_, 1, INTO_SCALARS, -1);
  EXPECT_TRUE(do_select(&p.node, true));
  EXPECT_EQ(conn.out, "") << "no header, no row";
  // Rows are still counted although none is sent.
  EXPECT_EQ(conn.dbc.row_count, 3);
  // Each of the three rows overwrites the same variable, so the value of the last one, 3, remains.
  EXPECT_EQ(targets_[0].cell.val.i8, 3);
}

}  // namespace dml_into_test
