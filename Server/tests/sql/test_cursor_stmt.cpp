// The SQL cursor statements without a server: the session's cursor limits
// of DECLARE (the quota, which no statement sets yet, and max_cursor_num),
// and the copy of the request's parameters into a cursor, which must not
// point into the request once it has ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "executor/expr_param.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/gram_dml.h"
#include "parser/nodes.h"
#include "sql/cursor.h"
#include "sql/cursor_stmt.h"
#include "types/zpvar.h"
#include "zp_raised.h"

namespace cursor_stmt_test {

using zp_test::raised;

class CursorLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_ = create_link_mem(curr_mem(), false);
    dbc_.session_mem = &mem_->head;
    dbc_.cursor_quota = -1;
    saved_conn_ = curr_thd()->conn;
    saved_max_ = max_cursor_num;
    curr_thd()->conn = &dbc_;
  }
  void TearDown() override {
    curr_thd()->conn = saved_conn_;
    max_cursor_num = saved_max_;
    destroy_mem_ctx(&mem_->head);
  }
  // DECLARE with a declared parameter list: past the limits it is refused
  // with 245 before anything begins, so the number tells which check
  // answered.
  int declare_probe() {
    CursorDef def{};
    def.tag = T_CursorDef;
    def.name = const_cast<char *>("C");
    List params{};
    def.params = &params;
    return raised([&] { create_cursor(&def); });
  }

  LinkMem *mem_ = nullptr;
  SessionState dbc_{};
  SessionState *saved_conn_ = nullptr;
  int saved_max_ = 0;
};

TEST_F(CursorLimits, QuotaRefusesAtTheCountMaxCursorNumOnlyAboveIt) {
  struct Case {
    int quota, count, max;
    int want;
  } cases[] = {
      {0, 0, 100, 1037},            // a quota of 0 refuses the first cursor
      {2, 1, 100, ERR_NO_SUPPORT},  // below the quota
      {2, 2, 100, 1037},            // reached
      {-1, 100, 100, ERR_NO_SUPPORT},  // equal to max_cursor_num still passes
      {-1, 101, 100, ERR_19243},
      {500, 101, 100, ERR_19243},
      {1, 101, 100, 1037},  // the quota is asked first
  };
  for (const Case &c : cases) {
    dbc_.cursor_quota = c.quota;
    dbc_.cursor_num = c.count;
    max_cursor_num = c.max;
    EXPECT_EQ(declare_probe(), c.want) << "quota " << c.quota << ", count " << c.count;
  }
}

TEST_F(CursorLimits, TheMaximumNamesItself) {
  dbc_.cursor_num = 3;
  max_cursor_num = 2;
  CursorDef def{};
  def.tag = T_CursorDef;
  def.name = const_cast<char *>("C");
  try {
    create_cursor(&def);
    FAIL() << "no error";
  } catch (const ZPEx &) {
    EXPECT_EQ(curr_thd()->err_no, ERR_19243);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("最大限制数2"), std::string::npos) << curr_thd()->err_msg;
  }
}

TEST_F(CursorLimits, CopiedParametersOwnTheirBytes) {
  Cursor *c = new_cursor("P", CURSOR_SQL);
  std::string long_text = "a value longer than eight bytes";
  char name[] = "p1";
  BoundParam src[3]{};
  src[0].type_id = 4;
  src[0].name = name;
  var_set_bytes(&src[0].value, "\x07\0\0\0", 4);
  src[0].value.flags |= VAR_NOTNULL;
  src[1].type_id = 12;
  // Borrowed, as the request's values are: the bytes belong to the request.
  src[1].value.flags = VAR_NOTNULL | VAR_BYPTR;
  src[1].value.val.ptr = long_text.data();
  src[1].value.len = static_cast<uint32_t>(long_text.size());
  src[2].type_id = 4;  // NULL
  copy_cursor_params(c, src, 3);
  ASSERT_EQ(c->param_num, 3);
  const std::string want = long_text;
  long_text.assign(long_text.size(), 'x');
  std::strcpy(name, "zz");
  EXPECT_EQ(std::string(var_data(&c->params[1].value), c->params[1].value.len), want);
  EXPECT_EQ(var_data(&c->params[1].value)[want.size()], '\0');
  EXPECT_EQ(c->params[1].type_id, 12);
  EXPECT_STREQ(c->params[0].name, "p1");
  EXPECT_EQ(c->params[1].name, nullptr);
  EXPECT_EQ(std::memcmp(var_data(&c->params[0].value), "\x07\0\0\0", 4), 0);
  EXPECT_FALSE(var_is_null(&c->params[0].value));
  EXPECT_TRUE(var_is_null(&c->params[2].value));
  // No request parameters: the cursor keeps what it has.
  copy_cursor_params(c, nullptr, 0);
  EXPECT_EQ(c->param_num, 3);
  var_free(&src[0].value);
  close_cursor(&dbc_, c);
}

}  // namespace cursor_stmt_test
