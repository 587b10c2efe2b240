// A session's user variables: the list (names, kinds, owned values) and the
// typed setter and getter functions over it.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/sess_var.h"
#include "types/string/sess_func.h"
#include "types/zpvar.h"
#include "test_raised.h"

namespace {

// Stands for a NULL cell in both directions: text() turns it into one and show() turns one back
// into it. A real text with this spelling cannot be tested.
const std::string kNul = "<NULL>";

// Each test gets its own session, installed as the calling thread's connection, because the
// handlers receive no session argument and find it through the thread.
class SessVarTest : public ::testing::Test {
 protected:
  SessionState sess{};
  LinkMem *mem = nullptr;
  SessionState *saved = nullptr;

  void SetUp() override {
    // The session's memory is a child of the current context and must be in place before the first
    // variable is stored.
    mem = create_link_mem(curr_mem(), false);
    sess.session_mem = &mem->head;
    saved = curr_thd()->conn;
    curr_thd()->conn = &sess;
  }
  void TearDown() override {
    // The variables go first, while the memory context they belong to still exists. The thread's
    // old connection is put back before that context is destroyed.
    del_all_session_var(&sess);
    curr_thd()->conn = saved;
    destroy_mem_ctx(&mem->head);
  }

  static ZPVar text(const std::string &s) {
    ZPVar c{};
    if (s != kNul) {
      var_set_bytes(&c, s.data(), static_cast<uint32_t>(s.size()));
      c.len = static_cast<uint32_t>(s.size());
      c.flags |= VAR_NOTNULL;
    }
    return c;
  }
  static ZPVar int4(int32_t v) {
    ZPVar c{};
    std::memcpy(c.val.bytes, &v, 4);
    c.len = 4;
    c.flags = VAR_NOTNULL;
    return c;
  }
  // Shows the raw bytes of a cell without formatting, so an integer result has to be compared with
  // i4() and a truth value with truth().
  static std::string show(const ZPVar &v) { return var_is_null(&v) ? kNul : std::string(var_data(&v), v.len); }

  // Calls a handler; the arguments are freed, the result shown as text.
  static std::string call(SysFuncFn fn, std::vector<ZPVar> args) {
    std::vector<TypeID> types(args.size(), 0);
    SysFuncArgs a{static_cast<int>(args.size()), types.data(), args.data()};
    ZPVar r{};
    fn(&a, &r);
    // The text is copied out before var_free, since the result may own its buffer.
    std::string s = show(r);
    var_free(&r);
    // The cells in args share their buffers with the caller's, so a cell passed here must not be
    // used or freed again afterwards.
    for (ZPVar &c : args) var_free(&c);
    return s;
  }
  // Built by count because the literal "\0" would turn into an empty string instead of one zero
  // byte.
  static std::string truth(bool b) { return std::string(1, b ? '\1' : '\0'); }
  static std::string i4(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

  int count() const {
    int n = 0;
    for (auto *v = static_cast<SessVar *>(sess.sess_vars); v != nullptr; v = v->next) n++;
    return n;
  }
};

TEST_F(SessVarTest, NamesIgnoreCaseButNotLength) {
  ZPVar one = int4(1);
  // No session is passed: the variable lands in sess because SetUp made it the thread's
  // connection.
  update_variable("Abc", &one, 5);
  SessVar *v = get_session_var(&sess, "ABC", 3, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->name, "Abc");
  EXPECT_EQ(v->type_id, 5);
  EXPECT_EQ(get_session_var(&sess, "AB", 2, 0), nullptr);
  EXPECT_EQ(get_session_var(&sess, "ABCD", 4, 0), nullptr);
  // A prefix stored first must not capture the longer name either.
  update_variable("ab", &one, 5);
  EXPECT_EQ(get_session_var(&sess, "abc", 3, 0), v);
  // Storing under another spelling reuses the entry and keeps the first one.
  ZPVar s = text("a text of twenty byt");
  // The text is 20 bytes long, more than the 8 bytes a cell holds inline, so the value needs a
  // buffer and ownership can be checked.
  update_variable("ABC", &s, 2);
  EXPECT_EQ(count(), 2);
  EXPECT_STREQ(v->name, "Abc");
  EXPECT_EQ(show(v->value), "a text of twenty byt");
  EXPECT_NE(v->value.val.ptr, s.buf) << "the entry owns its own copy";
  var_free(&s);
  // Read again after the source cell is freed, which would go wrong if the entry still pointed
  // into it.
  EXPECT_EQ(show(get_session_var(&sess, "abc", 3, 0)->value), "a text of twenty byt");
  // The return value is the number removed, so a repeated delete gives 0. The entry "ab" stays, as
  // the count of 1 shows.
  EXPECT_EQ(del_session_var(&sess, "ABC", 3), 1);
  EXPECT_EQ(del_session_var(&sess, "ABC", 3), 0);
  EXPECT_EQ(count(), 1);
  del_all_session_var(&sess);
  EXPECT_EQ(sess.sess_vars, nullptr);
  // Deleting from an already empty list must work too, since TearDown does it again after this.
  del_all_session_var(&sess);
}

TEST_F(SessVarTest, TypedSettersAndGetters) {
  using namespace sess_func;
  const std::string T = truth(true), F = truth(false);
  EXPECT_EQ(call(set_ivar, {text("n"), int4(5)}), T);
  EXPECT_EQ(call(get_ivar, {text("N")}), i4(5));
  EXPECT_EQ(call(get_svar, {text("n")}), "") << "kind I is not seen by the text getter";
  EXPECT_EQ(get_session_var(&sess, "n", 1, 0), nullptr) << "nor by a statement reference";

  EXPECT_EQ(call(set_svar, {text("x"), text("a")}), T);
  // A variable of the wrong kind looks like a missing one, and each getter has its own answer for
  // that: NULL for integers, an empty text for texts.
  EXPECT_EQ(call(get_ivar, {text("x")}), kNul);
  EXPECT_EQ(call(get_svar, {text("x")}), "a");
  EXPECT_EQ(call(get_svar, {text("nosuch")}), "");
  EXPECT_EQ(call(get_ivar, {text("nosuch")}), kNul);
  EXPECT_EQ(call(get_fvar, {text("nosuch")}), kNul);
  // An empty or NULL name is refused with false. A NULL value is accepted, and reading it back
  // gives NULL, unlike the empty text for an unknown name.
  EXPECT_EQ(call(set_svar, {text(""), text("a")}), F);
  EXPECT_EQ(call(set_svar, {text(kNul), text("a")}), F);
  EXPECT_EQ(call(set_svar, {text("x"), text(kNul)}), T);
  EXPECT_EQ(call(get_svar, {text("x")}), kNul);

  // A long text is copied into the result: storing again cannot pull it away.
  EXPECT_EQ(call(set_svar, {text("long"), text("more than eight bytes")}), T);
  // The getter is called directly because call() frees its result before returning, and r has to
  // outlive the second store. The cells are therefore freed by hand below.
  ZPVar name = text("long");
  TypeID tid = 0;
  SysFuncArgs a{1, &tid, &name};
  ZPVar r{};
  get_svar(&a, &r);
  ZPVar other = text("another value, longer still");
  SessVar *v = create_session_var(&sess, "LONG", 4);
  sess_var_store(&sess, v, &other);
  EXPECT_EQ(show(r), "more than eight bytes");
  var_free(&r);
  var_free(&name);
  var_free(&other);

  EXPECT_EQ(call(clr_sess_vars, {}), T);
  EXPECT_EQ(call(get_ivar, {text("n")}), kNul);
  EXPECT_EQ(count(), 0);
}

TEST_F(SessVarTest, NoSessionGivesFalseAndNull) {
  using namespace sess_func;
  // Without a connection the setter reports false and the getters answer as for an unknown name,
  // yet clearing still reports true.
  curr_thd()->conn = nullptr;
  EXPECT_EQ(call(set_ivar, {text("n"), int4(5)}), truth(false));
  EXPECT_EQ(call(get_ivar, {text("n")}), kNul);
  EXPECT_EQ(call(get_svar, {text("n")}), "");
  EXPECT_EQ(call(clr_sess_vars, {}), truth(true));
  curr_thd()->conn = &sess;
  EXPECT_EQ(count(), 0);
}

}  // namespace

namespace {

std::string g_sent;
int g_flushes = 0;
// Appends, so g_sent holds the whole message however many sends it was split into. Only the
// flushes are counted.
void sv_send(SessionState *, const void *p, int n) { g_sent.append(static_cast<const char *>(p), n); }
void sv_flush(SessionState *) { g_flushes++; }

TEST_F(SessVarTest, SendMsgWritesOneFlushedMessage) {
  static const DBCOps ops = {sv_send, sv_flush};
  sess.ops = &ops;
  // A message is the letter M, a 4-byte length with the high byte first, then the text: "hi there"
  // gives 1 + 4 + 8 = 13 bytes. NULL is sent as the four letters NULL, which keeps it apart from
  // the empty text. The explicit sizes are needed because the literals contain zero bytes.
  struct Case {
    std::string arg, bytes;
  } cases[] = {
      {kNul, std::string("M\0\0\0\4NULL", 9)},
      {"", std::string("M\0\0\0\0", 5)},
      {"hi there", std::string("M\0\0\0\x08hi there", 13)},
  };
  for (const Case &c : cases) {
    g_sent.clear();
    g_flushes = 0;
    EXPECT_EQ(call(sess_func::send_msg, {text(c.arg)}), truth(true));
    EXPECT_EQ(g_sent, c.bytes) << c.arg;
    EXPECT_EQ(g_flushes, 1) << c.arg;
  }
  sess.ops = nullptr;
}

}  // namespace

namespace {

// A policy of levels L1 (1) and L2 (2) and categories C1, C2 (bits 0, 1), as
// the policy catalogue's parser numbers them.
int fake_policy_id(int, const char *name) { return std::strcmp(name, "P") == 0 ? 7 : 0; }
// The level goes above bit 48 and the categories into the low bits, so "L2:C1,C2" becomes 2 << 48
// | 3. A text starting with neither level raises the error that the L9 case expects.
int64_t fake_text_label(int, int pid, const char *text) {
  if (pid != 7) throw std::runtime_error("unknown policy");
  std::string t(text);
  int64_t level = t.rfind("L2", 0) == 0 ? 2 : t.rfind("L1", 0) == 0 ? 1 : -1;
  if (level < 0) zp_raise(ZP_ERROR, PLEVEL_NOT_EXIST, text);
  int64_t cats = 0;
  if (t.find("C1") != std::string::npos) cats |= 1;
  if (t.find("C2") != std::string::npos) cats |= 2;
  return level << 48 | cats;
}

// Only level 1 has a text, allocated in the current memory context. The nullptr for other levels
// becomes a NULL result in label_to_str.
char *fake_label_text(int, int, int64_t label) {
  return label >> 48 == 1 ? mc_strdup(curr_mem(), "L1") : nullptr;
}

TEST_F(SessVarTest, LabelTextsCompareByDominance) {
  const LabelFuncCalls saved_calls = label_func_calls;
  const int32_t saved_db = curr_thd()->db_id;
  label_func_calls = {fake_policy_id, fake_text_label, fake_label_text};
  curr_thd()->db_id = 1;
  // 1 means that a dominates b, 0 that they are equal, and -1 that a does not dominate. So -1 is
  // not "less": C1 against C2 gives it both ways, and L2 loses to L1:C1 despite its higher level
  // because it lacks C1.
  struct Case {
    std::string a, b;
    int32_t want;
  } cases[] = {
      {"L1:C1,C2", "L1:C1", 1}, {"L1:C1", "L1:C1", 0},  {"L1:C1", "L1:C2", -1}, {"L1:C2", "L1:C1", -1},
      {"L2:C1", "L1:C1", 1},    {"L1:C1", "L2:C1", -1}, {"L2", "L1:C1", -1},    {"L1", kNul, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(call(sess_func::label_str_cmp, {text("P"), text(c.a), text(c.b)}), i4(c.want)) << c.a << " " << c.b;
  // A NULL policy or first label makes the result NULL, while the NULL second label in the table
  // above counts as dominated and gives 1.
  EXPECT_EQ(call(sess_func::label_str_cmp, {text(kNul), text("L1"), text("L1")}), kNul);
  EXPECT_EQ(call(sess_func::label_str_cmp, {text("P"), text(kNul), text("L1")}), kNul);
  const int64_t l2 = int64_t{2} << 48 | 3;
  EXPECT_EQ(call(sess_func::label_from_char, {text("P"), text("L2:C1,C2")}),
            std::string(reinterpret_cast<const char *>(&l2), 8));
  EXPECT_EQ(call(sess_func::label_from_char, {text("P"), text(kNul)}), kNul);
  EXPECT_EQ(raised([&] { call(sess_func::label_from_char, {text("P"), text("L9")}); }), 299);
  const int64_t l1 = int64_t{1} << 48, l3 = int64_t{3} << 48;
  auto num = [](int64_t v) {
    ZPVar c{};
    std::memcpy(c.val.bytes, &v, 8);
    c.len = 8;
    c.flags = VAR_NOTNULL;
    return c;
  };
  EXPECT_EQ(call(sess_func::label_to_str, {text("P"), num(l1)}), "L1");
  EXPECT_EQ(call(sess_func::label_to_str, {text("P"), num(l3)}), kNul) << "unknown level";
  EXPECT_EQ(call(sess_func::label_to_str, {text(kNul), num(l1)}), kNul);
  // Levels compare as signed 16-bit numbers.
  EXPECT_EQ(sess_func::label_cmp_value(int64_t{1} << 48, static_cast<int64_t>(uint64_t{0x8000} << 48)), 1);

  // With no label functions installed the conversion raises error 245. The saved table is put back
  // afterwards because it is global.
  label_func_calls = {nullptr, nullptr, nullptr};
  EXPECT_EQ(raised([&] { call(sess_func::label_from_char, {text("P"), text("L1")}); }), 245);
  label_func_calls = saved_calls;
  curr_thd()->db_id = saved_db;
}

TEST_F(SessVarTest, MyLabelIsTheSessionLabel) {
  const int32_t saved_db = curr_thd()->db_id;
  curr_thd()->db_id = 1;
  // Level 2 with category bits 1 and 2 set. The function must return this value whole, as its 8
  // raw bytes.
  sess.policy = (uint64_t{2} << 48) | 6;
  const int64_t want = static_cast<int64_t>(sess.policy);
  EXPECT_EQ(call(sess_func::zp_label, {text("ANY")}), std::string(reinterpret_cast<const char *>(&want), 8));
  EXPECT_EQ(call(sess_func::zp_label, {text(kNul)}), kNul);
  curr_thd()->db_id = saved_db;
}

}  // namespace
