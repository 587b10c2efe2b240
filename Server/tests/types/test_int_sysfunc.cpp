// The label operators and the system functions kept with the integer
// modules: label relations and their raising forms, CHECK_AUTH's codes and
// calls, IS_ROLE_MEMBER's caller rule, GET_HASH, SLEEP's range,
// RAISE_APPLICATION_ERROR, POWER of integers, RAND/SRAND and LAST_INSERT_ID
// per session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "types/numeric/int_sysfunc.h"
#include "types/zpvar.h"
#include "sysfunc_call.h"
#include "test_raised.h"

namespace int_sys_test {

using cells::call;
using cells::i4;
using cells::i8;
using cells::null_var;
using cells::Result;
using cells::text;

// Builds a label value: the level goes in the top 16 bits and each compartment number sets its own
// bit below. The level passes through uint16_t so that -1 becomes 0xFFFF and nothing more.
// Compartment numbers must stay in 0 to 47, since bit 48 and up belong to the level. Example:
// label(2, {1, 2}) is 2 << 48 plus 2 plus 4, which is 562949953421318.
int64_t label(int level, std::initializer_list<int> comps) {
  uint64_t v = static_cast<uint64_t>(static_cast<uint16_t>(level)) << 48;
  for (int c : comps) v |= 1ull << c;
  return static_cast<int64_t>(v);
}

// ---- labels ----------------------------------------------------------------------

TEST(IntSysLabels, RelationsCompareLevelsAndCompartments) {
  // The two literals pin the bit layout itself, so a mistake in the label helper shows here before
  // the relations are tried.
  const int64_t x = 562949953421318, y = 281474976710658;  // level 2 {1,2}; level 1 {1}
  ASSERT_EQ(x, label(2, {1, 2}));
  ASSERT_EQ(y, label(1, {1}));
  const int64_t a = label(1, {1}), b = label(1, {2});
  const int64_t neg = label(-1, {1});  // a negative level is below level 1
  // Expected answers for the five relations in the order of fns, then the label_cmp result. A
  // label is at or above another when its level is no lower and it holds every compartment of the
  // other, so x, level 2 {1,2}, is above y, level 1 {1}. Labels a and b share a level but have
  // disjoint compartments: all five relations are 0, and label_cmp gives -1 in both directions, so
  // a -1 does not prove that the left side is lower.
  struct Case {
    int64_t l, r;
    int ge, g, e, le, l_, cmp;
  } cases[] = {
      {x, y, 1, 1, 0, 0, 0, 1},   {y, x, 0, 0, 0, 1, 1, -1},  {a, b, 0, 0, 0, 0, 0, -1},
      {b, a, 0, 0, 0, 0, 0, -1},  {x, x, 1, 0, 1, 1, 0, 0},   {neg, y, 0, 0, 0, 1, 1, -1},
      {y, neg, 1, 1, 0, 0, 0, 1},
  };
  // Must keep the order of want below, because index i pairs each function with its answer.
  const SysFuncFn fns[] = {label_ge, label_g, label_e, label_le, label_l};
  for (const Case &c : cases) {
    const int want[] = {c.ge, c.g, c.e, c.le, c.l_};
    for (int i = 0; i < 5; ++i) {
      Result r;
      call(fns[i], {i8(c.l), i8(c.r)}, r);
      // A BIGINT result: all eight bytes carry the truth value.
      EXPECT_EQ(r.v.len, 8u);
      EXPECT_EQ(r.i8(), want[i]) << c.l << " op" << i << " " << c.r;
    }
    Result cmp;
    call(label_cmp, {i8(c.l), i8(c.r)}, cmp);
    EXPECT_EQ(cmp.i4(), c.cmp) << c.l << " " << c.r;
  }
}

// The same five relations in the form that gives 1 when the relation holds and raises ERR_MAC in
// place of a 0.
TEST(IntSysLabels, RaisingFormsGiveOneOrRaise348) {
  const int64_t x = label(2, {1, 2}), y = label(1, {1}), a = label(1, {1}), b = label(1, {2});
  const SysFuncFn fns[] = {label_ge1, label_g1, label_e1, label_le1, label_l1};
  // x is strictly above y, so just the first two relations, "at or above" and "above", hold. The
  // pair a and b is not comparable, so all five forms raise for it.
  const bool holds_xy[] = {true, true, false, false, false};
  for (int i = 0; i < 5; ++i) {
    Result r;
    const int e = raised([&] { call(fns[i], {i8(x), i8(y)}, r); });
    // After a raise the result cell holds no answer, so it is read in the successful branch alone.
    if (holds_xy[i]) {
      EXPECT_EQ(e, 0) << i;
      EXPECT_EQ(r.i8(), 1) << i;
    } else {
      EXPECT_EQ(e, ERR_MAC) << i;
    }
    Result q;
    EXPECT_EQ(raised([&] { call(fns[i], {i8(a), i8(b)}, q); }), ERR_MAC) << i;
  }
  // A NULL operand gives NULL from the raising form as well: an unknown relation is not treated as
  // a failed one.
  Result n;
  call(label_ge1, {null_var(), i8(y)}, n);
  EXPECT_TRUE(n.null());
}

// ---- privilege checks ------------------------------------------------------------

TEST(IntSysAuth, KindAndPrivilegeCodes) {
  // Kind texts are matched without regard to case and have short forms, so "t" and "TAB" both give
  // 5, and so does an empty text. Code 0 is what "TABLE" gives, and also what unmatched texts such
  // as "x" or an overlong name give, so a 0 alone does not tell these apart.
  struct Kind {
    const char *text;
    int code;
  } kinds[] = {{"t", 5},  {"TAB", 5},   {"TABLE", 0}, {"", 5},   {"view", 9},       {"d", 1},
               {"DBL", 12}, {"s", 8},   {"sc", 4},    {"sp", 2}, {"replication", 13}, {"Job", 22},
               {"x", 0},  {"REPLICATIONS", 0}, {"a-very-long-kind-name", 0}};
  for (const Kind &k : kinds) EXPECT_EQ(auth_obj_kind(k.text, static_cast<int>(std::strlen(k.text))), k.code) << k.text;
  // One letter is enough, in either case, and full words agree with their letter: "I" and "insert"
  // are both 1. Different letters may share a code: "u" and "W" give 2, "f" and "x" give 4. The
  // "[" case is the character right after 'Z' in ASCII, so it tests the upper edge of the letter
  // range, and it gives kAuthAnyPriv as the empty text does.
  struct Priv {
    const char *text;
    int code;
  } privs[] = {{"select", 0}, {"S", 0},  {"A", 46}, {"c", 10}, {"D", 3},             {"f", 4},
               {"g", 38},     {"I", 1},  {"u", 2}, {"W", 2},  {"x", 4},             {"z", kAuthAnyPriv},
               {"", kAuthAnyPriv}, {"[", kAuthAnyPriv}, {"insert", 1}, {"UPDATE", 2}, {"delete", 3}};
  for (const Priv &p : privs) EXPECT_EQ(auth_priv_code(p.text, static_cast<int>(std::strlen(p.text))), p.code) << p.text;
}

TEST(IntSysAuth, AstrnicmpFoldsAndStopsAtLength) {
  // The result is exactly -1, 0 or 1. With n = 3, "TA" against "TAB" ends first and so sorts
  // lower. With n = 2, "abc" and "ABD" are equal because they differ at the third character. Two
  // empty texts with n = 5 are equal, so the compare stops at the terminator before n is used up.
  struct Case {
    const char *a, *b;
    int n, want;
  } cases[] = {{"tab", "TAB", 3, 0}, {"ab", "AC", 2, -1}, {"b", "A", 1, 1}, {"TA", "TAB", 3, -1},
               {"TAB", "TA", 3, 1},  {"abc", "ABD", 2, 0}, {"", "", 5, 0}};
  for (const Case &c : cases) EXPECT_EQ(astrnicmp(c.a, c.b, c.n), c.want) << c.a << " " << c.b;
}

// Records the calls the privilege layer receives.
struct FakeAuth {
  // Static because the replacement hooks are lambdas without captures and have no object to write
  // to. Successive fakes share these fields, and the constructor resets just calls; the others
  // keep their last values until a hook runs.
  static inline int calls, kind, action, obj, schema, owner, db, user;
  static inline bool any;
  // Member initializers run before the constructor body, so this copy is taken while the real
  // hooks are still in place.
  IntAuthCalls saved = int_auth_calls;
  int32_t saved_db, saved_user;
  FakeAuth(int db_id, int user_id) {
    calls = 0;
    // Answers true where check_any_auth below answers false, so the SQL result by itself also
    // shows which of the two hooks was asked.
    int_auth_calls.check_auth = [](int d, int u, int o, int s, int w, int8_t k, int a) {
      ++calls, db = d, user = u, obj = o, schema = s, owner = w, kind = k, action = a, any = false;
      return true;
    };
    int_auth_calls.check_any_auth = [](int d, int u, int o, int s, int w, int8_t k) {
      ++calls, db = d, user = u, obj = o, schema = s, owner = w, kind = k, action = 0, any = true;
      return false;
    };
    // The small world of these tests: user 7 is the one member of role 5, and user 1 is the
    // administrator.
    int_auth_calls.is_role_member = [](int, int u, int role) { return u == 7 && role == 5; };
    int_auth_calls.is_db_admin = [](int, int u) { return u == 1; };
    saved_db = curr_thd()->db_id;
    saved_user = curr_thd()->user_id;
    curr_thd()->db_id = db_id;
    curr_thd()->user_id = user_id;
  }
  // Puts back the hooks and the session's ids, so a test that leaves early does not leak the fake
  // into the next one.
  ~FakeAuth() {
    int_auth_calls = saved;
    curr_thd()->db_id = saved_db;
    curr_thd()->user_id = saved_user;
  }
};

TEST(IntSysAuth, CheckAuthPassesTheSessionAndCodes) {
  FakeAuth fa(3, 42);
  Result r;
  // The arguments are object, schema, owner, kind and privilege. Database 3 and user 42 are not
  // among them: they must come from the current session, which the fake has set.
  call(chk_auth, {i4(100), i4(4), i4(50), text("t"), text("select")}, r);
  EXPECT_EQ(r.v.val.bytes[0], 1);
  EXPECT_EQ(FakeAuth::calls, 1);
  EXPECT_EQ(FakeAuth::db, 3);
  EXPECT_EQ(FakeAuth::user, 42);
  EXPECT_EQ(FakeAuth::obj, 100);
  EXPECT_EQ(FakeAuth::schema, 4);
  EXPECT_EQ(FakeAuth::owner, 50);
  EXPECT_EQ(FakeAuth::kind, 5);
  EXPECT_EQ(FakeAuth::action, 0);  // SELECT
  // The code 0 from the text "select" is a definite privilege here and goes to check_auth. In the
  // integer form further down, 0 goes to check_any_auth instead.
  EXPECT_FALSE(FakeAuth::any);

  // A privilege text naming none asks for any privilege on the object.
  Result any;
  call(chk_auth, {i4(100), i4(4), i4(50), text("TABLE"), text("z")}, any);
  EXPECT_EQ(any.v.val.bytes[0], 0);
  EXPECT_TRUE(FakeAuth::any);
  EXPECT_EQ(FakeAuth::kind, 0);

  Result codes;
  // The integer form takes kind and privilege as codes, and 9 and 2 must arrive unchanged.
  call(chk_auth1, {i4(1), i4(2), i4(3), i4(9), i4(2)}, codes);
  EXPECT_EQ(FakeAuth::kind, 9);
  EXPECT_EQ(FakeAuth::action, 2);
  EXPECT_FALSE(FakeAuth::any);
  // The integer form's privilege 0 is any privilege, as the ALL_ views ask.
  call(chk_auth1, {i4(1), i4(2), i4(3), i4(5), i4(0)}, codes);
  EXPECT_TRUE(FakeAuth::any);

  // A NULL argument gives NULL without asking.
  const int before = FakeAuth::calls;
  Result n;
  call(chk_auth, {i4(1), null_var(), i4(3), text("t"), text("s")}, n);
  EXPECT_TRUE(n.null());
  EXPECT_EQ(FakeAuth::calls, before);
}

TEST(IntSysAuth, RoleMemberAnswersOnlyForSelfOrAdmin) {
  struct Case {
    int caller, who, err, member;
  } cases[] = {
      {7, 7, 0, 1},              // a user about itself
      {8, 7, ERR_NO_AUTH, 0},    // about another user, not an administrator
      {1, 7, 0, 1},              // the administrator about another user
      {1, 9, 0, 0},
  };
  for (const Case &c : cases) {
    // Made anew in each round, so its destructor restores the session before the next caller is
    // installed.
    FakeAuth fa(1, c.caller);
    Result r;
    EXPECT_EQ(raised([&] { call(check_role_member, {i4(c.who), i4(5)}, r); }), c.err) << c.caller << " " << c.who;
    // On ERR_NO_AUTH there is no answer to read. For {1, 9} the administrator may ask, and the
    // answer is a plain 0 because user 9 is not in role 5.
    if (!c.err) {
      EXPECT_EQ(r.v.val.bytes[0], c.member) << c.caller << " " << c.who;
    }
  }
}

// ---- GET_HASH, SLEEP, RAISE_APPLICATION_ERROR, POWER --------------------------------

TEST(IntSysFuncs, GetHashMatchesTheReference) {
  // From scripts/gen/gen_pair_hash_cases.py.
  struct Case {
    int32_t x, y;
    // The hash is unsigned. 2713495700 is above INT32_MAX, so it must be widened to BIGINT without
    // a sign and stay positive. The pairs (1, 2) and (2, 1) hash differently: argument order
    // counts.
    uint32_t hash;
  } cases[] = {
      {1, 2, 2713495700u},          {0, 0, 834184464u},       {-1, -1, 1627287898u},
      {2, 1, 2118513956u},          {2147483647, INT32_MIN, 3174606957u}, {123456, 654321, 100276411u},
  };
  for (const Case &c : cases) {
    Result r;
    call(get_hash, {i4(c.x), i4(c.y)}, r);
    EXPECT_EQ(r.v.len, 8u);
    EXPECT_EQ(r.i8(), static_cast<int64_t>(c.hash)) << c.x << " " << c.y;
  }
  Result n;
  call(get_hash, {null_var(), i4(1)}, n);
  EXPECT_TRUE(n.null());
}

TEST(IntSysFuncs, SleepRange) {
  for (int32_t bad : {-1, 10001, INT32_MIN}) {
    Result r;
    EXPECT_EQ(raised([&] { call(sys_sleep, {i4(bad)}, r); }), 1222) << bad;
  }
  Result zero, null, some;
  call(sys_sleep, {i4(0)}, zero);
  EXPECT_EQ(zero.i4(), 0);
  // NULL is taken as a sleep of 0 and the result is 0, not NULL, unlike most functions here that
  // pass a NULL on.
  call(sys_sleep, {null_var()}, null);
  EXPECT_FALSE(null.null());
  EXPECT_EQ(null.i4(), 0);
  const auto t0 = std::chrono::steady_clock::now();
  call(sys_sleep, {i4(30)}, some);
  // Just the lower bound is checked, since a loaded machine may wake the thread late. The argument
  // is in milliseconds and comes back as the result.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_EQ(some.i4(), 30);
}

TEST(IntSysFuncs, RaiseApplicationError) {
  Result r;
  int level = 0;
  // The sign of the code is dropped: -20001 is raised as 20001, and a positive 20003 further down
  // stays as it is.
  EXPECT_EQ(raised([&] { call(raise_error, {i4(-20001), text("x")}, r); }, &level), 20001);
  EXPECT_EQ(level, ZP_USEREX);
  EXPECT_STREQ(curr_thd()->err_msg, "x");
  // A NULL code raises user error 0.
  level = 0;
  // Error number 0 is also what raised returns when nothing was raised, so level is the real
  // evidence here. That is why it is cleared first.
  EXPECT_EQ(raised([&] { call(raise_error, {null_var(), text("m")}, r); }, &level), 0);
  EXPECT_EQ(level, ZP_USEREX);
  // A NULL message raises nothing and gives TRUE.
  Result t;
  call(raise_error, {i4(-20002), null_var()}, t);
  EXPECT_EQ(t.v.val.bytes[0], 1);
  // A message longer than an error message is cut, not overrun.
  const std::string big(1000, 'm');
  EXPECT_EQ(raised([&] { call(raise_error, {i4(20003), text(big.c_str())}, r); }), 20003);
  // Strictly less, so that the terminator still fits in a buffer of ERR_MSG_MAX bytes.
  EXPECT_LT(std::strlen(curr_thd()->err_msg), static_cast<size_t>(ERR_MSG_MAX));
}

TEST(IntSysFuncs, PowerOfIntegers) {
  Result a, b, c;
  // The result is a DOUBLE even for integer arguments, which lets 2 to the power -1 be 0.5. 10 to
  // the power 400 is beyond the DOUBLE range of about 1.8e308 and gives NULL, not infinity.
  call(int_power_i, {i4(2), i4(10)}, a);
  EXPECT_EQ(a.v.val.f8, 1024.0);
  call(int_power_i, {i4(10), i4(400)}, b);
  EXPECT_TRUE(b.null());
  call(int_power_i, {i4(2), i4(-1)}, c);
  EXPECT_EQ(c.v.val.f8, 0.5);
}

// ---- session state -----------------------------------------------------------------

struct Session {
  SessionState st{};
  SessionState *saved;
  // Making a Session also enters it. With s1 and s2 made in turn, s2 is current and s2.saved
  // points at s1's state, so destruction in reverse order leads back through s1 to the original
  // connection.
  Session() : saved(curr_thd()->conn) { curr_thd()->conn = &st; }
  void enter() { curr_thd()->conn = &st; }
  ~Session() { curr_thd()->conn = saved; }
};

// Takes n numbers from the generator of whichever session is entered at the time of the call.
std::vector<int32_t> draws(int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; ++i) {
    Result r;
    call(rand_func, {}, r);
    EXPECT_GE(r.i4(), 0);
    out.push_back(r.i4());
  }
  return out;
}

TEST(IntSysSession, SrandSeedsOnlyTheCallersGenerator) {
  Session s1, s2;
  // Needed because constructing s2 left that session current.
  s1.enter();
  Result seeded;
  call(srand_func, {i4(77)}, seeded);
  EXPECT_EQ(seeded.i4(), 77);
  const std::vector<int32_t> first = draws(4);
  // Another session's draws between the seed and the draws change nothing.
  s1.enter();
  call(srand_func, {i4(77)}, seeded);
  s2.enter();
  draws(3);
  s1.enter();
  // Seed 77 must give the same four numbers although s2 drew three in between. One generator
  // shared by the sessions would have moved on by three and failed here.
  EXPECT_EQ(draws(4), first);
  // s1.saved is the connection from before both sessions; s2.saved would be s1's state.
  curr_thd()->conn = s1.saved;
}

TEST(IntSysSession, LastInsertIdIsKeptPerSession) {
  Session s1, s2;
  s1.enter();
  Result set, get1, get2, null_set, after_null;
  call(get_last_insert_id_p1, {i8(42)}, set);
  EXPECT_EQ(set.i8(), 42);
  call(get_last_insert_id, {}, get1);
  EXPECT_EQ(get1.i8(), 42);
  s2.enter();
  call(get_last_insert_id, {}, get2);
  // A new session starts at 0 and does not see the 42 stored by s1.
  EXPECT_EQ(get2.i8(), 0);
  s1.enter();
  call(get_last_insert_id_p1, {null_var()}, null_set);
  EXPECT_TRUE(null_set.null());
  call(get_last_insert_id, {}, after_null);
  // Setting NULL returns NULL but stores 0, so the earlier 42 is gone.
  EXPECT_EQ(after_null.i8(), 0);
  curr_thd()->conn = s1.saved;
}

}  // namespace int_sys_test
