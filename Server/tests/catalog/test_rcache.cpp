// Resolved functions, operators, casts and aggregates and the notify items in
// the catalog cache: the key of each kind, entry order, notify item values,
// and the resolvers of the registries with the cache installed: they ask it
// first, fill it, and give what they give without it, also from several
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_rcache.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/resolve_hooks.h"
#include "types/type_table.h"
#include "zp_raised.h"

namespace rcache_test {

TType *make_type(int id, const char *name) {
  TType *t = static_cast<TType *>(mc_alloc0(&cata_mem.head, sizeof(TType)));
  t->type_id = id;
  t->name = name ? mc_strdup(&cata_mem.head, name) : nullptr;
  return t;
}

class RCache : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_catalog_cache(8192);
    saved_caps_ = g_cata_caps;
    saved_db_ = curr_thd()->db_id;
    g_cata_caps = true;
    i4_ = make_type(TID_I4, "INTEGER");
    vc_ = make_type(TID_CHAR, "VARCHAR");
  }
  void TearDown() override {
    g_cata_caps = saved_caps_;
    curr_thd()->db_id = saved_db_;
  }
  bool saved_caps_ = true;
  int32_t saved_db_ = 0;
  TType *i4_ = nullptr, *vc_ = nullptr;
};

// ---- keys and entries ---------------------------------------------------------

TEST_F(RCache, MethodKeyKeepsArgumentOrderAndTypeNamesAsTheyAre) {
  Method m1{}, m2{}, m3{}, m4{};
  TType *iv[] = {i4_, vc_}, *vi[] = {vc_, i4_};
  cache_add_method("f", iv, 2, &m1);
  EXPECT_EQ(cata_hash_get("T5|F(INTEGER,VARCHAR,)"), &m1);
  EXPECT_EQ(cache_get_method("F", iv, 2), &m1);
  EXPECT_EQ(cache_get_method("f", vi, 2), nullptr);
  cache_add_method("f", vi, 2, &m2);
  EXPECT_EQ(cata_hash_get("T5|F(VARCHAR,INTEGER,)"), &m2);
  EXPECT_EQ(cache_get_method("f", iv, 2), &m1);

  // An add finds the key present and keeps the first value.
  cache_add_method("f", iv, 2, &m3);
  EXPECT_EQ(cache_get_method("f", iv, 2), &m1);

  // No arguments; a null or nameless type gives only its comma; type names
  // are never folded.
  cache_add_method("g", nullptr, 0, &m3);
  EXPECT_EQ(cata_hash_get("T5|G()"), &m3);
  TType *lower = make_type(TID_CHAR, "varchar"), *nameless = make_type(TID_RECORD, nullptr);
  TType *odd[] = {nameless, lower, nullptr};
  cache_add_method("h", odd, 3, &m4);
  EXPECT_EQ(cata_hash_get("T5|H(,varchar,,)"), &m4);

  cache_del_method("f", iv, 2);
  EXPECT_EQ(cache_get_method("f", iv, 2), nullptr);
  EXPECT_EQ(cache_get_method("f", vi, 2), &m2);
}

// Seven argument types exceed the stack buffer of short keys; with names of
// 128 bytes the key passes 900 bytes and still differs in its last byte.
TEST_F(RCache, MethodsOfManyArgumentsAreCachedWhole) {
  Method m7{}, ml{}, ml2{};
  TType *seven[] = {i4_, vc_, i4_, vc_, i4_, vc_, i4_};
  cache_add_method("f7", seven, 7, &m7);
  EXPECT_EQ(cata_hash_get("T5|F7(INTEGER,VARCHAR,INTEGER,VARCHAR,INTEGER,VARCHAR,INTEGER,)"), &m7);
  EXPECT_EQ(cache_get_method("f7", seven, 7), &m7);
  EXPECT_EQ(cache_get_method("f7", seven, 6), nullptr);

  std::string a(128, 'T'), b(128, 'T');
  b.back() = 'U';
  TType *ta = make_type(TID_OBJECT, a.c_str()), *tb = make_type(TID_OBJECT, b.c_str());
  TType *la[] = {ta, ta, ta, ta, ta, ta, ta}, *lb[] = {ta, ta, ta, ta, ta, ta, tb};
  cache_add_method("long", la, 7, &ml);
  EXPECT_EQ(cache_get_method("long", lb, 7), nullptr);
  cache_add_method("long", lb, 7, &ml2);
  EXPECT_EQ(cache_get_method("long", la, 7), &ml);
  EXPECT_EQ(cache_get_method("long", lb, 7), &ml2);
}

// Type, operator and aggregate names no registry of the program caches: the
// built-in entries under the same keys would outlive the deletions below.
TEST_F(RCache, OperatorCastAndAggregateKeys) {
  Operator o1{}, o2{};
  Aggre a{};
  int cast = 0;
  cache_add_operator("XCHAR", "like", "XCHAR", &o1);
  EXPECT_EQ(cata_hash_get("T6|XCHAR|LIKE|XCHAR"), &o1);
  cache_add_operator("", "-", "XINT", &o2);
  EXPECT_EQ(cata_hash_get("T6||-|XINT"), &o2);
  cache_add_convert("xint", "xchar", &cast);
  EXPECT_EQ(cata_hash_get("T7|XINT|XCHAR|"), &cast);
  cache_add_aggr("xsum", "xnum", &a);
  EXPECT_EQ(cata_hash_get("T8|XSUM|XNUM|"), &a);

  EXPECT_EQ(cache_get_operator("xchar", "LIKE", "xchar"), &o1);
  EXPECT_EQ(cache_get_convert("XINT", "XCHAR"), &cast);
  EXPECT_EQ(cache_get_aggr("XSUM", "XNUM"), &a);
  EXPECT_EQ(cache_get_convert("XCHAR", "XINT"), nullptr);

  EXPECT_EQ(cache_del_operator("XCHAR", "like", "XCHAR"), &o1);
  EXPECT_EQ(cache_del_operator("", "-", "XINT"), &o2);
  EXPECT_EQ(cache_del_convert("XINT", "XCHAR"), &cast);
  EXPECT_EQ(cache_del_aggr("XSUM", "XNUM"), &a);
  EXPECT_EQ(cache_del_aggr("XSUM", "XNUM"), nullptr);
}

TEST_F(RCache, CaseSensitiveCatalogKeepsTheSymbolsCase) {
  Operator o{};
  g_cata_caps = false;
  cache_add_operator("VARCHAR", "like", "VARCHAR", &o);
  EXPECT_EQ(cata_hash_get("T6|VARCHAR|like|VARCHAR"), &o);
  EXPECT_EQ(cache_get_operator("VARCHAR", "LIKE", "VARCHAR"), nullptr);
  EXPECT_EQ(cache_del_operator("VARCHAR", "like", "VARCHAR"), &o);
}

// Operator and aggregate adds always insert: the newer entry hides the older
// until it is removed.
TEST_F(RCache, RepeatedOperatorAddsStack) {
  Operator o1{}, o2{};
  cache_add_operator("INTEGER", "+", "BIGINT", &o1);
  cache_add_operator("INTEGER", "+", "BIGINT", &o2);
  EXPECT_EQ(cache_get_operator("INTEGER", "+", "BIGINT"), &o2);
  EXPECT_EQ(cache_del_operator("INTEGER", "+", "BIGINT"), &o2);
  EXPECT_EQ(cache_get_operator("INTEGER", "+", "BIGINT"), &o1);
  EXPECT_EQ(cache_del_operator("INTEGER", "+", "BIGINT"), &o1);
  EXPECT_EQ(cache_del_operator("INTEGER", "+", "BIGINT"), nullptr);
}

// ---- notify items -------------------------------------------------------------

TEST_F(RCache, NotifyItemsKeepTheFirstValueAsTheirOwnCopy) {
  curr_thd()->db_id = 7;
  char value[] = "first";
  EXPECT_TRUE(add_notify_item("job", "done", value));
  EXPECT_FALSE(add_notify_item("JOB", "DONE", "second"));
  value[0] = 'X';  // the cache holds its own copy
  EXPECT_STREQ(find_notify_item("job", "done"), "first");
  EXPECT_NE(cata_hash_get("T9|7|JOB|DONE"), nullptr);

  // Another database has its own item of the same names.
  curr_thd()->db_id = 8;
  EXPECT_EQ(find_notify_item("job", "done"), nullptr);
  EXPECT_FALSE(remove_notify_item("job", "done"));
  EXPECT_TRUE(add_notify_item("job", "done", "eight"));
  EXPECT_STREQ(find_notify_item("job", "done"), "eight");

  curr_thd()->db_id = 7;
  EXPECT_TRUE(remove_notify_item("job", "done"));
  EXPECT_EQ(find_notify_item("job", "done"), nullptr);
  EXPECT_FALSE(remove_notify_item("job", "done"));
  EXPECT_TRUE(add_notify_item("job", "done", "again"));
  EXPECT_STREQ(find_notify_item("job", "done"), "again");
  EXPECT_TRUE(remove_notify_item("job", "done"));
  curr_thd()->db_id = 8;
  EXPECT_TRUE(remove_notify_item("job", "done"));
}

// A null value reads as absent and is never removed; a later add stacks a
// new entry above it, and removing that one leaves the null entry.
TEST_F(RCache, NotifyItemWithNullValue) {
  curr_thd()->db_id = 3;
  EXPECT_TRUE(add_notify_item("a", nullptr, nullptr));
  EXPECT_EQ(find_notify_item("a", nullptr), nullptr);
  EXPECT_FALSE(remove_notify_item("a", nullptr));
  EXPECT_TRUE(add_notify_item("a", "", "v"));  // a null name is an empty part
  EXPECT_STREQ(find_notify_item("a", nullptr), "v");
  EXPECT_FALSE(add_notify_item("a", nullptr, "w"));
  EXPECT_TRUE(remove_notify_item("a", nullptr));
  EXPECT_EQ(find_notify_item("a", nullptr), nullptr);
  EXPECT_FALSE(remove_notify_item("a", nullptr));
  // The null entry is still there, and nothing under it.
  auto present = [] { return cata_hash_with("T9|3|A|", false, [](void *, void *) {}, nullptr); };
  EXPECT_TRUE(present());
  EXPECT_EQ(cata_hash_remove("T9|3|A|"), nullptr);
  EXPECT_FALSE(present());
}

// ---- the resolvers --------------------------------------------------------------

// The registries as boot builds them, with the cache installed.
class RCacheResolve : public RCache {
 protected:
  static void SetUpTestSuite() {
    init_mem_mgr();
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  }
  void SetUp() override {
    RCache::SetUp();
    install_resolve_cache();
  }
  void TearDown() override {
    install_resolve_cache();
    RCache::TearDown();
  }

  // Every operator of the registry asked with its own operand types and with
  // them swapped.
  struct OpCall {
    const char *symbol;
    TType *l, *r;
  };
  static std::vector<OpCall> op_calls() {
    std::vector<OpCall> calls;
    for (int i = 0; i < buildin_op_num; ++i) {
      Operator *o = buildin_ops[i];
      calls.push_back({o->symbol, o->ltype, o->rtype});
      if (o->ltype) calls.push_back({o->symbol, o->rtype, o->ltype});
    }
    return calls;
  }
  static std::vector<Operator *> resolve_all(const std::vector<OpCall> &calls) {
    std::vector<Operator *> out;
    out.reserve(calls.size());
    for (const OpCall &c : calls) out.push_back(get_operator(c.symbol, c.l, c.r));
    return out;
  }
  static std::string op_text(const OpCall &c) {
    return std::string(c.l && c.l->name ? c.l->name : "") + " " + c.symbol + " " + (c.r && c.r->name ? c.r->name : "");
  }
};

TEST_F(RCacheResolve, OperatorsGiveWhatTheRegistryGivesAndAreCached) {
  std::vector<OpCall> calls = op_calls();
  ASSERT_GT(calls.size(), 100u);
  set_resolve_cache(nullptr);
  std::vector<Operator *> plain = resolve_all(calls);
  install_resolve_cache();
  std::vector<Operator *> filled = resolve_all(calls), hit = resolve_all(calls);
  int cached = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const OpCall &c = calls[i];
    SCOPED_TRACE(op_text(c));
    EXPECT_EQ(filled[i], plain[i]);
    EXPECT_EQ(hit[i], plain[i]);
    if (plain[i] && (!c.l || resolve_cacheable(c.l)) && (!c.r || resolve_cacheable(c.r))) {
      EXPECT_EQ(cache_get_operator(c.l ? c.l->name : "", c.symbol, c.r ? c.r->name : ""), plain[i]);
      cached++;
    }
  }
  EXPECT_GT(cached, 100);
}

// The resolver takes a hit without searching: a planted entry is what it
// returns, and once removed the search answers again.
TEST_F(RCacheResolve, ResolversAskTheCacheFirst) {
  TType *i4 = get_type(TID_I4), *num = get_type(TID_NUM);
  ASSERT_NE(i4, nullptr);
  ASSERT_NE(num, nullptr);
  Operator fake_op{};
  Aggre fake_ag{};
  Method fake_m{};

  Operator *eq = get_operator("=", i4, i4);
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(cache_get_operator("INTEGER", "=", "INTEGER"), eq);
  cache_add_operator("INTEGER", "=", "INTEGER", &fake_op);
  EXPECT_EQ(get_operator("=", i4, i4), &fake_op);
  cache_del_operator("INTEGER", "=", "INTEGER");
  EXPECT_EQ(get_operator("=", i4, i4), eq);

  Operator *neg = get_operator("-", nullptr, i4);
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(cache_get_operator("", "-", "INTEGER"), neg);

  Aggre *sum = get_aggregate("sum", num);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(cache_get_aggr("SUM", "NUMERIC"), sum);
  cache_add_aggr("sum", "NUMERIC", &fake_ag);
  EXPECT_EQ(get_aggregate("SUM", num), &fake_ag);
  cache_del_aggr("sum", "NUMERIC");
  // COUNT is answered without the cache.
  cache_add_aggr("COUNT", "NUMERIC", &fake_ag);
  EXPECT_NE(get_aggregate("count", num), &fake_ag);
  cache_del_aggr("COUNT", "NUMERIC");

  Method *abs_m = get_method("abs", &i4, 1, false);
  ASSERT_NE(abs_m, nullptr);
  EXPECT_EQ(cata_hash_get("T5|ABS(INTEGER,)"), abs_m);
  cache_del_method("abs", &i4, 1);
  cache_add_method("abs", &i4, 1, &fake_m);
  EXPECT_EQ(get_method("ABS", &i4, 1, true), &fake_m);
  cache_del_method("abs", &i4, 1);
  // A quiet resolution adds nothing.
  EXPECT_EQ(get_method("ABS", &i4, 1, true), abs_m);
  EXPECT_EQ(cache_get_method("abs", &i4, 1), nullptr);
}

TEST_F(RCacheResolve, MethodsAndAggregatesGiveWhatTheRegistryGives) {
  struct Call {
    Method *m;
    std::vector<TType *> args;
  };
  std::vector<Call> calls;
  for (int i = 0; i < buildin_mthd_num; ++i) {
    Call c{buildin_mthds[i], {}};
    for (const MthdParam *p = c.m->params; p; p = p->next) c.args.push_back(p->type);
    calls.push_back(c);
  }
  // The result, or the error raised as a distinct marker.
  auto resolve = [](const Call &c) -> std::pair<Method *, int> {
    Method *r = nullptr;
    int err = zp_test::raised([&] { r = get_method(c.m->name, c.args.data(), int(c.args.size()), false); });
    return {r, err};
  };
  std::vector<std::pair<Method *, int>> plain;
  set_resolve_cache(nullptr);
  for (const Call &c : calls) plain.push_back(resolve(c));
  install_resolve_cache();
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(resolve(calls[i]), plain[i]) << calls[i].m->name;

  std::vector<Aggre *> aplain;
  std::vector<TType *> atypes;
  for (int i = 0; i < buildin_aggr_num; ++i) atypes.push_back(get_type(buildin_aggrs[i]->arg_type));
  set_resolve_cache(nullptr);
  for (int i = 0; i < buildin_aggr_num; ++i) aplain.push_back(get_aggregate(buildin_aggrs[i]->name, atypes[i]));
  install_resolve_cache();
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < buildin_aggr_num; ++i)
      EXPECT_EQ(get_aggregate(buildin_aggrs[i]->name, atypes[i]), aplain[i]) << buildin_aggrs[i]->name;
}

// Functions of the test's own: two overloads that a NULL argument ties, and
// one of seven parameters.
MthdParam p_i4{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p7_7{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p7_6{"INTEGER", &p7_7, nullptr, 0, nullptr};
MthdParam p7_5{"CHAR", &p7_6, nullptr, 0, nullptr};
MthdParam p7_4{"INTEGER", &p7_5, nullptr, 0, nullptr};
MthdParam p7_3{"CHAR", &p7_4, nullptr, 0, nullptr};
MthdParam p7_2{"INTEGER", &p7_3, nullptr, 0, nullptr};
MthdParam p7_1{"CHAR", &p7_2, nullptr, 0, nullptr};
void fn_noop(SysFuncArgs *, ZPVar *) {}
Method m_amb_i4{"RC_TIE", "CHAR", 1, &p_i4, fn_noop, 0, 0, nullptr, 0};
Method m_amb_i8{"RC_TIE", "CHAR", 1, &p_i8, fn_noop, 0, 0, nullptr, 0};
Method m_seven{"RC_SEVEN", "CHAR", 7, &p7_1, fn_noop, 0, 0, nullptr, 0};

class RCacheOwnMethods : public RCacheResolve {
 protected:
  void SetUp() override {
    RCacheResolve::SetUp();
    int n = 0;
    for (int i = 0; i < reg_contrib_num; ++i) n += reg_contribs[i]->mthd_num;
    tab_ = static_cast<Method **>(mc_alloc0(&cata_mem.head, sizeof(Method *) * (n + 3)));
    int k = 0;
    for (int i = 0; i < reg_contrib_num; ++i)
      for (int j = 0; j < reg_contribs[i]->mthd_num; ++j) tab_[k++] = reg_contribs[i]->mthds[j];
    tab_[k++] = &m_amb_i4;
    tab_[k++] = &m_amb_i8;
    tab_[k++] = &m_seven;
    mthd_registry_build(tab_, k);
  }
  void TearDown() override {
    init_buildin_mthds();
    RCacheResolve::TearDown();
  }
  Method **tab_ = nullptr;
};

TEST_F(RCacheOwnMethods, AmbiguousCallsAreNeverCached) {
  TType *null_t = get_type(TID_NULL);
  ASSERT_NE(null_t, nullptr);
  ASSERT_STREQ(null_t->name, "NULL");
  int level = 0;
  EXPECT_EQ(zp_test::raised([&] { get_method("rc_tie", &null_t, 1, false); }, &level), ERR_AMBIGUOUS_FUNC);
  EXPECT_EQ(cache_get_method("rc_tie", &null_t, 1), nullptr);
  EXPECT_EQ(get_method("rc_tie", &null_t, 1, true), &m_amb_i4);
  EXPECT_EQ(cache_get_method("rc_tie", &null_t, 1), nullptr);
  // Still ambiguous after the quiet call.
  EXPECT_EQ(zp_test::raised([&] { get_method("rc_tie", &null_t, 1, false); }), ERR_AMBIGUOUS_FUNC);

  TType *i4 = get_type(TID_I4);
  EXPECT_EQ(get_method("rc_tie", &i4, 1, false), &m_amb_i4);
  EXPECT_EQ(cata_hash_get("T5|RC_TIE(INTEGER,)"), &m_amb_i4);
}

TEST_F(RCacheOwnMethods, SevenArgumentCallIsCachedAndFound) {
  TType *c = get_type(TID_CHAR), *i = get_type(TID_I4);
  ASSERT_NE(c, nullptr);
  TType *args[] = {c, i, c, i, c, i, c};
  EXPECT_EQ(get_method("rc_seven", args, 7, false), &m_seven);
  EXPECT_EQ(cata_hash_get("T5|RC_SEVEN(CHAR,INTEGER,CHAR,INTEGER,CHAR,INTEGER,CHAR,)"), &m_seven);
  EXPECT_EQ(cache_get_method("RC_SEVEN", args, 7), &m_seven);
  EXPECT_EQ(get_method("rc_seven", args, 7, false), &m_seven);
}

// Names of user-defined types need not be unique, so calls with them neither
// read nor fill the cache: a planted entry under such a name is not taken.
TEST_F(RCacheResolve, UserDefinedOperandsBypassTheCache) {
  TType *obj = make_type(TID_OBJECT, "ADDR");
  TType *i4 = get_type(TID_I4);
  Operator fake_op{};
  Aggre fake_ag{};
  Method fake_m{};
  cache_add_operator("ADDR", "=", "ADDR", &fake_op);
  cache_add_operator("INTEGER", "=", "ADDR", &fake_op);
  cache_add_aggr("MAX", "ADDR", &fake_ag);
  TType *args[] = {obj};
  cache_add_method("ABS", args, 1, &fake_m);
  EXPECT_NE(get_operator("=", obj, obj), &fake_op);
  EXPECT_NE(get_operator("=", i4, obj), &fake_op);
  EXPECT_NE(get_aggregate("MAX", obj), &fake_ag);
  EXPECT_NE(get_method("ABS", args, 1, false), &fake_m);
  EXPECT_EQ(cache_del_operator("ADDR", "=", "ADDR"), &fake_op);
  EXPECT_EQ(cache_del_operator("ADDR", "=", "ADDR"), nullptr);
  EXPECT_EQ(cache_del_operator("INTEGER", "=", "ADDR"), &fake_op);
  EXPECT_EQ(cache_del_aggr("MAX", "ADDR"), &fake_ag);
  cache_del_method("ABS", args, 1);
}

// Threads resolving every operator at once, half of them while the entries
// are still being added, all get the registry's answers.
TEST_F(RCacheResolve, ConcurrentResolutionsAgree) {
  std::vector<OpCall> calls = op_calls();
  set_resolve_cache(nullptr);
  std::vector<Operator *> plain = resolve_all(calls);
  install_resolve_cache();
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < calls.size(); ++k) {
          size_t i = (t % 2) ? calls.size() - 1 - k : k;
          if (get_operator(calls[i].symbol, calls[i].l, calls[i].r) != plain[i]) wrong++;
        }
    });
  for (auto &th : ts) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace rcache_test
