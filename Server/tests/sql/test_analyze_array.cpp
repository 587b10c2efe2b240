// ARRAY[...] constructors (element type, nesting, the 1398 refusals) and
// member chains after composite values in the analysis: record fields two
// deep, nested-table and index-by table elements with their index casts,
// and named subscripts (1080).
#include "analyze_fixture.h"

#include "sql/analyze_array.h"
#include "sql/analyze_udt.h"

namespace analyze_array_test {

using namespace analyze_test;

class ArrayAnalyzeTest : public ::testing::Test, protected AnalyzeEnv {
 protected:
  void SetUp() override { setup(); }
  void TearDown() override { teardown(); }

  static TMember member(const char *name, TType *t) {
    TMember m{};
    m.name = const_cast<char *>(name);
    m.type = t;
    m.modifier = -1;
    return m;
  }
  static TRecordType *record(const char *name, std::initializer_list<TMember> ms) {
    auto *r = static_cast<TRecordType *>(mc_alloc0(curr_mem(), sizeof(TRecordType)));
    r->type_id = TID_RECORD;
    r->name = const_cast<char *>(name);
    r->member_count = static_cast<int32_t>(ms.size());
    r->members = static_cast<TMember *>(mc_alloc0(curr_mem(), sizeof(TMember) * ms.size()));
    int i = 0;
    for (const TMember &m : ms) r->members[i++] = m;
    return r;
  }
  static TTableType *table(int32_t kind, TType *elem, int32_t key) {
    auto *t = static_cast<TTableType *>(mc_alloc0(curr_mem(), sizeof(TTableType)));
    t->type_id = kind;
    t->name = const_cast<char *>("TAB");
    t->elem_type = elem;
    t->key_type_id = key;
    return t;
  }
  // The chain written after a value: the parts after the first of
  // "SELECT v<rest>".
  Ident *rest_of(const std::string &chain) {
    Node *n = target("v" + chain);
    return reinterpret_cast<Ident *>(reinterpret_cast<Ident *>(n)->next);
  }
  static Expr *value_of(TType *t) { return reinterpret_cast<Expr *>(make_const(t, -1)); }
};

TEST_F(ArrayAnalyzeTest, ConstructorTypes) {
  Expr *e = analyse("ARRAY[1, 2, 3]");
  ASSERT_EQ(e->tag, T_ExprArray);
  auto *a = reinterpret_cast<ExprArray *>(e);
  EXPECT_EQ(type_id_of(e), TID_ARR_BASE + TID_I4);
  EXPECT_EQ(a->elem_type, TID_I4);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(a->nested, 0);

  // INTEGER and NUMERIC meet in NUMERIC; every element is converted.
  a = reinterpret_cast<ExprArray *>(analyse("ARRAY[1, 2.5]"));
  EXPECT_EQ(a->elem_type, TID_NUM);
  foreach_cell(c, a->elements) EXPECT_EQ(type_id_of(static_cast<Expr *>(lfirst(c))), TID_NUM);

  // Two levels share one array type; the inner constructors are elements.
  a = reinterpret_cast<ExprArray *>(analyse("ARRAY[[1, 2], [3, 4]]"));
  EXPECT_EQ(a->nested, 1);
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(type_id_of(reinterpret_cast<Expr *>(a)), TID_ARR_BASE + TID_I4);
  foreach_cell(c, a->elements) {
    auto *inner = static_cast<Expr *>(lfirst(c));
    EXPECT_EQ(inner->tag, T_ExprArray);
    EXPECT_EQ(type_id_of(inner), TID_ARR_BASE + TID_I4);
  }

  EXPECT_EQ(error_of("ARRAY[]"), ERR_ARR_NORMAL);
}

TEST_F(ArrayAnalyzeTest, RecordFieldsTwoDeep) {
  TRecordType *inner = record("IN_R", {member("G", get_type(TID_I4)), member("H", get_type(TID_CHAR))});
  TRecordType *outer = record("OUT_R", {member("E", get_type(TID_I4)), member("F", inner)});
  Expr *e = parse_member(new_query(), value_of(outer), rest_of(".f.h"));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->tag, T_ExprRecMember);
  auto *h = reinterpret_cast<ExprMember *>(e);
  EXPECT_EQ(h->member_no, 1);
  EXPECT_EQ(type_id_of(e), TID_CHAR);
  ASSERT_EQ(h->arg->tag, T_ExprRecMember);
  EXPECT_EQ(reinterpret_cast<ExprMember *>(h->arg)->member_no, 1);
  EXPECT_EQ(h->arg->type, inner);
  // No such field: no member, so the name may mean something else.
  EXPECT_EQ(parse_member(new_query(), value_of(outer), rest_of(".f.nosuch")), nullptr);
}

TEST_F(ArrayAnalyzeTest, CollectionIndexCasts) {
  // A nested table's index becomes INTEGER, an index-by table's key its
  // key type; a named subscript is refused for both.
  const struct {
    int32_t kind, key;
    const char *chain;
    NodeTag tag;
    TypeID index_type;
  } cases[] = {
      {TID_NTABLE, 0, "(3)", T_ExprTabMember, TID_I4},
      {TID_NTABLE, 0, "('3')", T_ExprTabMember, TID_I4},
      {TID_IDXTABLE, TID_CHAR, "('k')", T_ExprItabMember, TID_CHAR},
      {TID_IDXTABLE, TID_CHAR, "(7)", T_ExprItabMember, TID_CHAR},
      {TID_IDXTABLE, TID_I8, "(7)", T_ExprItabMember, TID_I8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chain);
    TTableType *t = table(c.kind, get_type(TID_R8), c.key);
    Expr *e = parse_member(new_query(), value_of(t), rest_of(c.chain));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, c.tag);
    EXPECT_EQ(type_id_of(e), TID_R8);
    EXPECT_EQ(type_id_of(reinterpret_cast<ExprCollMember *>(e)->index), c.index_type);
  }
  for (int32_t kind : {TID_NTABLE, TID_IDXTABLE}) {
    TTableType *t = table(kind, get_type(TID_R8), TID_CHAR);
    EXPECT_EQ(raised([&] { parse_member(new_query(), value_of(t), rest_of("(n => 1)")); }),
              ERR_SUBSCRIPT_NAMED_ARG);
  }
}

}  // namespace analyze_array_test
