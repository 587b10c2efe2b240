// Compiling a trigger body (the trigger compile call of pl/pl_trig.cpp):
// whatever the compile does, the thread leaves it with the user, schema,
// database, character sets, trigger nesting and compile state it had, also
// when the compiler records errors or raises from inside.
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "catalog/trig_run.h"
#include "catalog/trigger.h"
#include "pl/pl_call.h"
#include "pl/pl_trig.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class PlTrig : public PlCompTest {
 protected:
  void SetUp() override {
    PlCompTest::SetUp();
    saved_calls_ = trig_calls;
    saved_body_ = trig_body_fn;
    install_pl_trigger_calls();
  }
  void TearDown() override {
    trig_calls = saved_calls_;
    trig_body_fn = saved_body_;
    PlCompTest::TearDown();
  }
  // A statement-level trigger of owner 7 in schema 8 with the stored text.
  Trigger *trigger(const char *text) {
    MemCtx *m = &create_bin_mem(curr_mem(), 4096, true, 0)->head;
    auto *tr = static_cast<Trigger *>(mc_alloc0(m, sizeof(Trigger)));
    tr->mem = m;
    tr->trig_id = 900;
    tr->name = mc_strdup(m, "TR");
    tr->db_id = 1;
    tr->schema_id = 8;
    tr->owner_id = 7;
    tr->level = TRIG_LEVEL_STATEMENT;
    tr->events = TRIG_EV_INSERT;
    tr->define = mc_strdup(m, text);
    return tr;
  }
  static void drop(Trigger *tr) {
    if (tr->body != nullptr) pl_free_routine(tr->body);
    destroy_mem_ctx(tr->mem);
  }

  TrigCalls saved_calls_{};
  TrigBodyFn saved_body_ = nullptr;
};

TEST_F(PlTrig, CompileLeavesTheThreadAsItWas) {
  Table target{};
  target.obj_id = 500;
  target.db_id = 1;
  target.schema_id = 8;
  target.owner_id = 7;
  target.name = const_cast<char *>("T");
  struct {
    const char *text;
    int raised;  // 0: compiles
  } cases[] = {
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN NULL; END;", 0},
      // An unknown name: the compiler records the error, the compile raises 597.
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN nosuch := 1; END;", int(ERR_CODE_COMPILE)},
      // A client parameter: the compiler itself raises.
      {"CREATE TRIGGER tr AFTER INSERT ON t DECLARE x INTEGER; BEGIN x := :1; END;", int(ERR_NO_SUPPORT)},
  };
  Thd *t = curr_thd();
  const CharSet *work = &zp_charset_utf8_general_ci;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    clear_parse_errors();
    t->user_id = 3;
    t->schema_id = 4;
    t->db_id = 1;
    t->sess_cset = &zp_charset_utf8_general_ci;
    t->work_cset = work;
    const int32_t depth = t->trig_depth, state = t->compile_state;
    Trigger *tr = trigger(c.text);
    EXPECT_EQ(raised([&] { trig_calls.compile(tr, &target); }), c.raised) << t->err_msg;
    EXPECT_EQ(tr->body != nullptr, c.raised == 0);
    EXPECT_EQ(t->user_id, 3);
    EXPECT_EQ(t->schema_id, 4);
    EXPECT_EQ(t->db_id, 1);
    EXPECT_EQ(t->sess_cset, &zp_charset_utf8_general_ci);
    EXPECT_EQ(t->work_cset, work);
    EXPECT_EQ(t->trig_depth, depth);
    EXPECT_EQ(t->compile_state, state);
    EXPECT_EQ(curr_compiler(), nullptr);
    if (c.raised == int(ERR_CODE_COMPILE)) {
      EXPECT_FALSE(errors().empty()) << "the compile errors stay for the caller";
    }
    if (c.raised == 0) {
      EXPECT_EQ(tr->body->owner_id, 7) << "the body runs as the trigger's owner";
    }
    drop(tr);
    t->err_level = t->err_no = t->err_code = 0;
  }
}

}  // namespace
}  // namespace pl_test
