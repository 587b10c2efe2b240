// Walkers over analysed and executable expressions on hand-built trees, the
// copies of analysed expressions, the two raw-tree editors, and the depth
// bound of every tree operation on a thread started like a service thread.
#include <pthread.h>

#include <functional>
#include <vector>

#include "frame/params.h"
#include "gram_fixture.h"
#include "parser/eval_nodes.h"
#include "parser/expr_nodes.h"
#include "parser/treefuncs.h"
#include "parser/walkers.h"

namespace {

// ---- hand-built analysed trees -------------------------------------------------------------
template <class T>
T *mk(NodeTag tag) {
  return new_node<T>(tag);
}
// The argument is void, so nothing checks the node type and the pointer is not adjusted. Pass only
// nodes whose struct begins with the Expr fields.
Expr *E(void *p) { return static_cast<Expr *>(p); }

// Makes a column reference owned by q. The owner is what the relevance and owner tests depend on,
// so a column of an enclosing query is made by passing that query instead. Both names point at the
// caller's literal and must not be written through.
Expr *col(Query *q, const char *name) {
  auto *a = mk<ExprAttr>(T_ExprAttr);
  a->query = q;
  a->col_name = const_cast<char *>(name);
  a->name = const_cast<char *>(name);
  return E(a);
}
// Makes a non-null four-byte constant named after its value, so cnst(2) appears as "2" in a
// recorded walk. The name is copied into the current context because buf ends with the function;
// 16 bytes hold the longest int, 11 characters, and its terminator.
Expr *cnst(int v) {
  auto *c = mk<ExprConst>(T_ExprConst);
  c->value.flags = VAR_NOTNULL;
  c->value.len = 4;
  c->value.val.i8 = v;
  char buf[16];
  snprintf(buf, sizeof buf, "%d", v);
  c->name = mc_strdup(curr_mem(), buf);
  return E(c);
}
// The operator text doubles as the display name, which is why walks record "+" or "=" for these
// nodes.
Expr *op(const char *name, Expr *l, Expr *r) {
  auto *o = mk<ExprOp>(T_ExprOp);
  o->op_name = const_cast<char *>(name);
  o->name = const_cast<char *>(name);
  o->left = l;
  o->right = r;
  return E(o);
}
// Any tag other than AND or OR is named "NOT". A NOT keeps its single operand on the right, so
// callers pass null for l.
Expr *boolop(NodeTag tag, Expr *l, Expr *r) {
  auto *b = mk<ExprBool>(tag);
  b->op_name = const_cast<char *>(tag == T_ExprAnd ? "AND" : tag == T_ExprOr ? "OR" : "NOT");
  b->name = b->op_name;
  b->left = l;
  b->right = r;
  return E(b);
}
Expr *cast(Expr *arg) {
  auto *c = mk<ExprCast>(T_ExprCast);
  c->arg = arg;
  c->name = const_cast<char *>("CAST");
  return E(c);
}
// An aggregate is two nodes that point at each other: the record holding the argument, and the
// reference that stands in the expression tree. The reference is returned, so a walker reaches the
// argument only through r->aggr.
Expr *aggr(Expr *arg) {
  auto *a = mk<AggrNode>(T_AggrNode);
  auto *r = mk<ExprAggr>(T_ExprAggr);
  a->arg = arg;
  a->ref = r;
  r->aggr = a;
  r->name = const_cast<char *>("SUM");
  return E(r);
}
List *exprs(std::initializer_list<Expr *> l) {
  List *out = nullptr;
  for (Expr *e : l) out = lappend(out, e);
  return out;
}
// rows is a list of lists, one inner list per row. No name is set, so name_of falls back to the
// tag for this node.
Expr *vin(List *left, List *rows) {
  auto *v = mk<ExprVIn>(T_ExprVIn);
  v->left_exprs = left;
  v->rows = rows;
  return E(v);
}

std::string name_of(Expr *e) { return e->name ? e->name : "#" + std::to_string(e->tag); }

// A callback that records the names it is shown and answers by a rule.
struct Recorder {
  std::vector<std::string> seen;
  // The default answer is negative, which lets the walk go on, so a Recorder left as it is lists
  // every node the walker shows it.
  std::function<signed char(Expr *)> answer = [](Expr *) -> signed char { return -1; };
  // Used with traver_check_expr. It expects the second user pointer to arrive unchanged, so every
  // walk with this callback has to pass kQ.
  static signed char check(Expr *e, void *p, void *q) {
    auto *r = static_cast<Recorder *>(p);
    EXPECT_EQ(q, reinterpret_cast<void *>(0x5a));
    r->seen.push_back(name_of(e));
    return r->answer(e);
  }
  // Used with traver_expr. It returns nonzero so that the children are visited too, and it ignores
  // the second user pointer, which is why those walks can pass null.
  static char visit(Expr *e, void *p, void *) {
    static_cast<Recorder *>(p)->seen.push_back(name_of(e));
    return 1;
  }
};
// A marker rather than an address: it is compared and must not be dereferenced.
void *const kQ = reinterpret_cast<void *>(0x5a);
using Names = std::vector<std::string>;

class TreeWalkTest : public GramTest {
 protected:
  // The query that owns most columns in these tests. SetUp makes a new one for each test, so a
  // test may set its parent freely.
  Query *q = nullptr;
  void SetUp() override {
    GramTest::SetUp();
    q = mk<Query>(T_Query);
    q->level = q;
  }
};

TEST_F(TreeWalkTest, CheckExprVerdicts) {
  Recorder r;
  // An empty tree gives -1, the same result as a walk in which no callback gave a verdict.
  EXPECT_EQ(traver_check_expr(nullptr, Recorder::check, &r, kQ, 0), -1);
  // A non-negative answer ends the walk and comes back unchanged as the result.
  r.answer = [](Expr *) -> signed char { return 7; };
  EXPECT_EQ(traver_check_expr(cnst(1), Recorder::check, &r, kQ, 0), 7);

  // stops at the first column reference: the operator and a, never b
  Recorder s;
  // Zero is a verdict too: only negative answers continue. The walk shows "+" (-1), then a (0),
  // and returns 0 before it gets to b.
  s.answer = [](Expr *e) -> signed char { return e->tag == T_ExprAttr ? 0 : -1; };
  EXPECT_EQ(traver_check_expr(op("+", col(q, "a"), col(q, "b")), Recorder::check, &s, kQ, 0), 0);
  EXPECT_EQ(s.seen, (Names{"+", "a"}));

  // a cast is not shown, its operand is
  Recorder c;
  EXPECT_LT(traver_check_expr(cast(col(q, "a")), Recorder::check, &c, kQ, 0), 0);
  EXPECT_EQ(c.seen, (Names{"a"}));

  // mode 1 does not enter an aggregate's argument, mode 0 does
  Recorder m1, m0;
  // One tree serves both modes. x sits inside SUM and y beside it, so the two recordings differ by
  // x alone, and y proves that mode 1 goes on after the aggregate.
  Expr *sum = op("+", aggr(col(q, "x")), col(q, "y"));
  traver_check_expr(sum, Recorder::check, &m1, kQ, 1);
  traver_check_expr(sum, Recorder::check, &m0, kQ, 0);
  EXPECT_EQ(m1.seen, (Names{"+", "SUM", "y"}));
  EXPECT_EQ(m0.seen, (Names{"+", "SUM", "x", "y"}));
}

TEST_F(TreeWalkTest, RowInVisitsTestedListThenEveryRowValue) {
  // Stands for (a, b) IN ((1, 2), (3, 4)). The distinct values make the recorded order show that
  // the rows are walked one after another, each from left to right.
  Expr *e = vin(exprs({col(q, "a"), col(q, "b")}),
                lappend(lappend(nullptr, exprs({cnst(1), cnst(2)})), exprs({cnst(3), cnst(4)})));
  // "#261" is the row IN node itself, which has no name and is recorded by its tag.
  const Names want{"#261", "a", "b", "1", "2", "3", "4"};
  Recorder c, v;
  traver_check_expr(e, Recorder::check, &c, kQ, 0);
  traver_expr(e, Recorder::visit, &v, nullptr);
  EXPECT_EQ(c.seen, want);
  EXPECT_EQ(v.seen, want);
}

TEST_F(TreeWalkTest, VisitShowsCastsAndSkipsOnZero) {
  Recorder v;
  traver_expr(boolop(T_ExprAnd, cast(col(q, "a")), op("=", col(q, "b"), cnst(1))), Recorder::visit, &v, nullptr);
  EXPECT_EQ(v.seen, (Names{"AND", "CAST", "a", "=", "b", "1"}));
  // a zero answer skips the children
  struct Skip {
    static char fn(Expr *e, void *p, void *) {
      static_cast<Names *>(p)->push_back(name_of(e));
      // Answers zero for operators only. The "=" is recorded before its operands are skipped, and
      // its sibling c is still visited, so a zero prunes one subtree and does not end the walk.
      return e->tag != T_ExprOp;
    }
  };
  Names seen;
  traver_expr(boolop(T_ExprOr, op("=", col(q, "a"), cnst(1)), col(q, "c")), Skip::fn, &seen, nullptr);
  EXPECT_EQ(seen, (Names{"OR", "=", "c"}));
}

TEST_F(TreeWalkTest, ModifyRemovesConjuncts) {
  struct DropX {
    // Returning null asks the walker to remove the node; returning e keeps it. The test looks only
    // at the left operand, so any operator with x on its left is dropped.
    static Expr *fn(Expr *e, void *, void *) {
      if (e->tag == T_ExprOp && as_attr(reinterpret_cast<ExprOp *>(e)->left, "x")) return nullptr;
      return e;
    }
    static bool as_attr(Expr *e, const char *n) {
      return e && e->tag == T_ExprAttr && strcmp(reinterpret_cast<ExprAttr *>(e)->col_name, n) == 0;
    }
  };
  Expr *y2 = op("=", col(q, "y"), cnst(2));
  // When one side of an AND is removed the AND goes as well, and the result is the remaining
  // operand itself, not a copy. Callers must therefore use the returned pointer as the new root.
  EXPECT_EQ(traver_modify_expr(boolop(T_ExprAnd, op("=", col(q, "x"), cnst(1)), y2), DropX::fn, nullptr, nullptr), y2);
  // With both sides removed nothing is left of the AND, and the result is null.
  EXPECT_EQ(traver_modify_expr(boolop(T_ExprAnd, op("=", col(q, "x"), cnst(1)), op("=", col(q, "x"), cnst(1))),
                               DropX::fn, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(traver_modify_expr(nullptr, DropX::fn, nullptr, nullptr), nullptr);
  // a replaced child is stored in place
  struct ColToConst {
    // The first user pointer carries the replacement node. Both columns of the sum are replaced by
    // the same pointer, so the two operands end up sharing one constant.
    static Expr *fn(Expr *e, void *p, void *) { return e->tag == T_ExprAttr ? static_cast<Expr *>(p) : e; }
  };
  Expr *one = cnst(1);
  Expr *sum = op("+", col(q, "a"), col(q, "b"));
  // The root was not replaced, so the same pointer comes back with its operands changed
  // underneath.
  EXPECT_EQ(traver_modify_expr(sum, ColToConst::fn, one, nullptr), sum);
  EXPECT_EQ(reinterpret_cast<ExprOp *>(sum)->left, one);
  EXPECT_EQ(reinterpret_cast<ExprOp *>(sum)->right, one);
}

// The relevance is a bit set: 1 for a column of the given query, 2 for a column of its enclosing
// query, 3 for both, and 0 when no column is read. Each case below puts its columns in a different
// kind of node, so a kind whose operands are not walked would lose a bit.
TEST_F(TreeWalkTest, RelevancyAndOwners) {
  Query *outer = mk<Query>(T_Query);
  outer->level = outer;
  q->parent = outer;
  EXPECT_EQ(qry_expr_relevancy(q, nullptr), 0);
  EXPECT_EQ(qry_expr_relevancy(q, op("+", col(q, "a"), cnst(1))), 1);
  EXPECT_EQ(qry_expr_relevancy(q, col(outer, "o")), 2);
  EXPECT_EQ(qry_expr_relevancy(q, cnst(1)), 0);
  // the operand of a truth test, the items of an IN list and the rows of a
  // row IN list count like any other operand
  auto *test = mk<ExprBoolTest>(T_ExprBoolTest);
  test->arg = op("=", col(outer, "o"), cnst(1));
  EXPECT_EQ(qry_expr_relevancy(q, E(test)), 2);
  auto *in = mk<ExprIn>(T_ExprIn);
  in->arg = col(q, "a");
  // The outer column is the second item, so a result of 3 needs the whole list to be walked, not
  // just its head.
  in->items = lappend(lappend(nullptr, cnst(1)), col(outer, "o"));
  EXPECT_EQ(qry_expr_relevancy(q, E(in)), 3);
  // This local hides the helper function vin for the rest of the test. The single row is still a
  // list inside a list, as the node expects.
  auto *vin = mk<ExprVIn>(T_ExprVIn);
  vin->left_exprs = lappend(nullptr, col(q, "a"));
  vin->rows = lappend(nullptr, lappend(nullptr, col(outer, "o")));
  EXPECT_EQ(qry_expr_relevancy(q, E(vin)), 3);
  // a sub-link comparing a column of q with one of the enclosing query
  Query *sub = mk<Query>(T_Query);
  // The sub-query lies one level below q. Its WHERE reads a from q and o from outer, so the
  // relevance for q has both bits, although neither column belongs to the sub-query.
  sub->parent = q;
  sub->where = op("=", col(q, "a"), col(outer, "o"));
  auto *sl = mk<ExprSubLink>(T_ExprSubLink);
  sl->subquery = sub;
  EXPECT_EQ(qry_expr_relevancy(q, E(sl)), 3);

  List *owners = nullptr;
  // The callback gathers the owning queries in the list behind the first user pointer, which has
  // to start as null. They come in walk order, q through a and then outer through o.
  traver_expr(E(sl), pick_belong_qry, &owners, nullptr);
  ASSERT_EQ(length(owners), 2);
  EXPECT_EQ(lfirst(owners), q);
  EXPECT_EQ(lfirst(owners->next), outer);
}

// The items of an array constructor and the subscripts of an array access
// (an index, a slice's bounds, the next group) may read columns: every
// walker and the relevance test see them, and a copy copies them.
TEST_F(TreeWalkTest, ArrayConstructorItemsAndSubscriptsAreWalked) {
  Query *outer = mk<Query>(T_Query);
  outer->level = outer;
  q->parent = outer;
  auto *arr = mk<ExprArray>(T_ExprArray);
  arr->name = const_cast<char *>("ARRAY");
  arr->elements = exprs({col(q, "a"), cnst(2)});
  EXPECT_EQ(qry_expr_relevancy(q, E(arr)), 1);
  // The constructor now reads a from q and o from outer, so its relevance goes from 1 to 3. This
  // also settles the item order a, 2, o expected from the walks below.
  arr->elements = lappend(arr->elements, col(outer, "o"));
  EXPECT_EQ(qry_expr_relevancy(q, E(arr)), 3);

  // ia[o][b:c]: an index from the enclosing query, then a slice
  auto *slice = mk<ExprArrayMember>(T_ExprArrayMember);
  slice->name = const_cast<char *>("SLICE");
  slice->array = col(q, "ia");
  // With the slice flag set, subscript points to an array of two expression pointers, the lower
  // and the upper bound. Without the flag it points straight at one expression, as for elem below,
  // so the flag and the pointer have to be set together.
  auto **bounds = static_cast<Expr **>(mc_alloc0(curr_mem(), sizeof(Expr *) * 2));
  bounds[0] = col(q, "b");
  bounds[1] = col(q, "c");
  slice->subscript = bounds;
  slice->slice = 1;
  auto *elem = mk<ExprArrayMember>(T_ExprArrayMember);
  elem->name = const_cast<char *>("ELEM");
  // Both groups hold the same array node, so the walks show "ia" twice, once under each group.
  elem->array = slice->array;
  elem->subscript = col(outer, "o");
  elem->next = E(slice);
  EXPECT_EQ(qry_expr_relevancy(q, E(elem)), 3);

  Recorder v;
  traver_expr(op("@>", E(elem), E(arr)), Recorder::visit, &v, nullptr);
  // Each group shows itself, its array, its subscripts and then the next group, so the slice comes
  // after the index of the first group.
  EXPECT_EQ(v.seen, (Names{"@>", "ELEM", "ia", "o", "SLICE", "ia", "b", "c", "ARRAY", "a", "2", "o"}));
  Recorder c;
  EXPECT_EQ(traver_check_expr(E(elem), Recorder::check, &c, kQ, 0), -1);
  EXPECT_EQ(c.seen, (Names{"ELEM", "ia", "o", "SLICE", "ia", "b", "c"}));

  // a copy has nodes of its own: rewriting its column references (the
  // rewrite reaches the items and every subscript) leaves the source alone
  Expr *source = op("@>", E(elem), E(arr));
  Expr *copy = Copy_Expr(source);
  ASSERT_NE(reinterpret_cast<ExprOp *>(copy)->left, E(elem));
  ASSERT_NE(reinterpret_cast<ExprOp *>(copy)->right, E(arr));
  Expr *renamed = traver_modify_expr(
      copy,
      [](Expr *e, void *, void *) -> Expr * {
        // The callback returns a new column node and does not rename the one it gets. Copy_Expr
        // shares column leaves with the source, so a rename in place would show up in the source
        // too.
        if (e->tag != T_ExprAttr) return e;
        // The allocation need not be zeroed, since the assignment that follows fills the whole
        // struct. Only the name is then changed.
        auto *r = static_cast<ExprAttr *>(mc_alloc(curr_mem(), sizeof(ExprAttr)));
        *r = *reinterpret_cast<ExprAttr *>(e);
        std::string n = std::string("r_") + e->name;
        r->name = mc_strdup(curr_mem(), n.c_str());
        return E(r);
      },
      nullptr, nullptr);
  Recorder after, before;
  traver_expr(renamed, Recorder::visit, &after, nullptr);
  EXPECT_EQ(after.seen,
            (Names{"@>", "ELEM", "r_ia", "r_o", "SLICE", "r_ia", "r_b", "r_c", "ARRAY", "r_a", "2", "r_o"}));
  traver_expr(source, Recorder::visit, &before, nullptr);
  // The second walk of the source has to match the recording made before the copy; a slot still
  // shared between the two trees would show an "r_" name here.
  EXPECT_EQ(before.seen, v.seen);
}

TEST_F(TreeWalkTest, CheckEvalShowsCallArgumentsButNotTheirOperands) {
  auto *inner = mk<EvOper>(T_EvOper);
  auto *c1 = mk<EvConst>(T_EvConst);
  auto *c2 = mk<EvConst>(T_EvConst);
  inner->left = reinterpret_cast<Eval *>(c1);
  inner->right = reinterpret_cast<Eval *>(c2);
  auto *f = mk<EvFuncall>(T_EvFuncall);
  // The argument array lives on the stack and f only points at it, so f must not be used after
  // this test returns.
  Eval *args[2] = {reinterpret_cast<Eval *>(inner), reinterpret_cast<Eval *>(mk<ParamVal>(T_ParamVal))};
  f->args = args;
  f->argc = 2;
  struct Rec {
    static signed char fn(Eval *e, void *p, void *) {
      static_cast<std::vector<int> *>(p)->push_back(e->tag);
      return -1;
    }
  };
  std::vector<int> seen;
  EXPECT_LT(traver_check_eval(reinterpret_cast<Eval *>(f), Rec::fn, &seen, nullptr), 0);
  // The operator is shown because it is an argument of the call, but the walk stops there and its
  // two constants do not appear.
  EXPECT_EQ(seen, (std::vector<int>{T_EvFuncall, T_EvOper, T_ParamVal}));
  // a cast is not shown; a PRIOR column ends its branch unseen
  auto *ca = mk<EvCast>(T_EvCast);
  // The column struct carries the PRIOR tag here, and it is the tag that ends the branch. With the
  // cast hidden as well, the callback is never called and the result is -1.
  ca->arg = reinterpret_cast<Eval *>(mk<EvColNo>(T_EvPriorCol));
  seen.clear();
  EXPECT_EQ(traver_check_eval(reinterpret_cast<Eval *>(ca), Rec::fn, &seen, nullptr), -1);
  EXPECT_TRUE(seen.empty());
}

// ---- copies of analysed expressions -----------------------------------------------------------
TEST_F(TreeWalkTest, CopyExprSharesLeaves) {
  Expr *a = col(q, "a"), *b = col(q, "b"), *one = cnst(1), *two = cnst(2);
  Expr *src = boolop(T_ExprAnd, op("=", a, one), op("=", b, two));
  // Copy_Expr prints a line for some kinds it does not copy. Empty output shows that no such kind
  // was met in this tree.
  testing::internal::CaptureStdout();
  Expr *c = Copy_Expr(src);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(c, src);
  auto *cb = reinterpret_cast<ExprBool *>(c), *sb = reinterpret_cast<ExprBool *>(src);
  EXPECT_NE(cb->left, sb->left);
  EXPECT_NE(cb->right, sb->right);
  // Operators are new nodes, but columns and constants are the same pointers in both trees. Code
  // that edits a leaf of the copy in place therefore edits the source.
  EXPECT_EQ(reinterpret_cast<ExprOp *>(cb->left)->left, a);
  EXPECT_EQ(reinterpret_cast<ExprOp *>(cb->left)->right, one);
  EXPECT_EQ(reinterpret_cast<ExprOp *>(cb->right)->left, b);
  EXPECT_EQ(Copy_Expr(nullptr), nullptr);

  // NOT (x > 1): a new operand, the source untouched
  Expr *gt = op(">", col(q, "x"), cnst(1));
  // NOT has only a right operand, so this also covers a copy whose left side is null.
  Expr *n = boolop(T_ExprNot, nullptr, gt);
  Expr *cn = Copy_Expr(n);
  EXPECT_NE(reinterpret_cast<ExprBool *>(cn)->right, gt);
  EXPECT_EQ(reinterpret_cast<ExprBool *>(n)->right, gt);

  // row IN: new rows
  Expr *v = vin(exprs({a, b}), lappend(lappend(nullptr, exprs({one, two})), exprs({cnst(3), cnst(4)})));
  auto *cv = reinterpret_cast<ExprVIn *>(Copy_Expr(v));
  ASSERT_EQ(length(cv->rows), 2);
  EXPECT_NE(lfirst(cv->rows), lfirst(reinterpret_cast<ExprVIn *>(v)->rows));
  EXPECT_EQ(length(static_cast<List *>(lfirst(cv->rows))), 2);

  // an aggregate's shared record gets a copy of its argument
  Expr *arg = op("+", a, one);
  Expr *ag = aggr(arg);
  Expr *cag = Copy_Expr(ag);
  EXPECT_NE(cag, ag);
  // Only the reference is copied; source and copy go on pointing at one shared record. Its
  // argument is replaced by the copied expression, so after the call the source aggregate reads
  // the new argument as well, which the last check sees through ag.
  EXPECT_EQ(reinterpret_cast<ExprAggr *>(cag)->aggr, reinterpret_cast<ExprAggr *>(ag)->aggr);
  EXPECT_NE(reinterpret_cast<ExprAggr *>(ag)->aggr->arg, arg);
}

TEST_F(TreeWalkTest, CopyExprReportsKindsItDoesNotCopy) {
  auto *bt = mk<ExprBoolTest>(T_ExprBoolTest);
  bt->arg = col(q, "a");
  auto *p = mk<ExprParam>(T_ExprParam);
  testing::internal::CaptureStdout();
  // An unsupported kind is returned as it is, so the caller holds the source node and not a copy.
  // The message carries the tag number and ends in a carriage return and a line feed.
  EXPECT_EQ(Copy_Expr(E(bt)), E(bt));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Not Supported type:246\r\n");
  testing::internal::CaptureStdout();
  // A parameter is returned uncopied as well, but without a message.
  EXPECT_EQ(Copy_Expr(E(p)), E(p));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TreeWalkTest, DupExprIsAShallowCopyInTheGivenContext) {
  BinMem *ctx = create_bin_mem(curr_mem(), 8192, false, 122);
  Expr *a = col(q, "a");
  Expr *d = dup_expr(&ctx->head, a);
  ASSERT_NE(d, a);
  // All bytes match, pointers included, so the duplicate shares its strings and its query with the
  // source. Only the node itself belongs to ctx.
  EXPECT_EQ(memcmp(d, a, sizeof(ExprAttr)), 0);
  EXPECT_EQ(mc_owner(d), &ctx->head);
  Expr *cs = E(mk<ExprCountStar>(T_ExprCountStar));
  // A COUNT(*) node is not duplicated: the same pointer comes back, and it does not belong to the
  // given context.
  EXPECT_EQ(dup_expr(&ctx->head, cs), cs);
  destroy_mem_ctx(&ctx->head);
}

// A renamed copy is the same expression: a column by its column, whatever
// the estimates later write into one of the nodes; another kind by its
// operands; a sub-link never.
TEST_F(TreeWalkTest, RenamedCopyIsTheSameExpression) {
  Expr *a = col(q, "a"), *b = col(q, "b");
  // The column number sets b apart from a; both belong to the same query.
  reinterpret_cast<ExprAttr *>(b)->col_no = 1;
  Expr *ca = dup_expr(curr_mem(), a);
  ca->name = const_cast<char *>("Y");
  // These fields are written to the source after the duplicate was made, so the two nodes are no
  // longer equal byte for byte. The comparison has to ignore them, in both argument orders.
  reinterpret_cast<ExprAttr *>(a)->select_rate = 0.5;
  reinterpret_cast<ExprAttr *>(a)->col_id = 7;
  EXPECT_TRUE(expr_renamed_copy(ca, a));
  EXPECT_TRUE(expr_renamed_copy(a, ca));
  EXPECT_FALSE(expr_renamed_copy(b, a));
  Expr *sum = op("+", a, cnst(1));
  Expr *cs = dup_expr(curr_mem(), sum);
  cs->name = const_cast<char *>("Y");
  EXPECT_TRUE(expr_renamed_copy(cs, sum));
  // The right operand is the very node used in sum, so only the left one, b in place of a, can
  // make the result false.
  EXPECT_FALSE(expr_renamed_copy(op("+", b, reinterpret_cast<ExprOp *>(sum)->right), sum));
  Expr *l = E(mk<ExprSubLink>(T_ExprSubLink));
  // A sub-link matches only as the same pointer. Its duplicate holds identical fields and is still
  // refused.
  EXPECT_TRUE(expr_renamed_copy(l, l));
  EXPECT_FALSE(expr_renamed_copy(dup_expr(curr_mem(), l), l));
  EXPECT_FALSE(expr_renamed_copy(nullptr, a));
}

// ---- raw-tree editors ---------------------------------------------------------------------
class RawEditTest : public GramTest {
 protected:
  // The catalog rule is a global that the tests switch. The value is read when the fixture is
  // built, before the test body runs, and TearDown puts it back so that later tests are not
  // affected.
  bool saved_caps = g_cata_caps;
  void TearDown() override {
    g_cata_caps = saved_caps;
    GramTest::TearDown();
  }
  // Returns the condition alone, because the editors are called on a WHERE tree and not on the
  // statement around it.
  Node *where(const std::string &cond) {
    return static_cast<SelectStmt *>(lfirst(parse("SELECT 1 FROM t WHERE " + cond)))->where_clause;
  }
};

TEST_F(RawEditTest, RenamesColumnReferences) {
  // The quotes keep the two names distinct in case. With caps on, "c" matches both of them; with
  // caps off only the exact spelling is renamed and C stays.
  for (bool caps : {true, false}) {
    g_cata_caps = caps;
    Node *w = where("\"c\" = 1 AND \"C\" = 2");
    chg_ident_name(w, "c", "NEWC");
    EXPECT_EQ(dump_node(w), caps ? "AND((NEWC = 1),(NEWC = 2))" : "AND((NEWC = 1),(C = 2))") << caps;
  }
  g_cata_caps = true;
  // A column used as a call argument is not renamed, so the dump has to stay the same.
  Node *f = where("f(c) > 0");
  std::string before = dump_node(f);
  chg_ident_name(f, "C", "X");
  EXPECT_EQ(dump_node(f), before);
  // Only the bare c changes. The qualified T.C keeps its name, although its last part matches.
  Node *t = where("t.c > 0 AND c IS NULL");
  chg_ident_name(t, "C", "X");
  EXPECT_EQ(dump_node(t), "AND((T.C > 0),ISNULL(X))");
  // No part of a dotted name is the column: neither a table's name before
  // another column nor a schema before a routine; nor is a call's name.
  for (const char *cond : {"t.c > 0", "t.f(c) > 0", "t(c) > 0"}) {
    // Each condition holds a T in front of a dot or a parenthesis, and the rename asks for exactly
    // that name. Every round parses a new tree, so no round sees an earlier edit.
    Node *t2 = where(cond);
    const std::string was = dump_node(t2);
    chg_ident_name(t2, "T", "U");
    EXPECT_EQ(dump_node(t2), was) << cond;
  }
}

TEST_F(RawEditTest, ClearsOuterJoinMarksThroughAndOr) {
  Node *w = where("a.x = b.x(+) AND a.y = b.y(+)");
  // The dump shows an outer-join mark as "OJ". Checking that it is there first keeps the later
  // check from passing on a tree that never had one.
  ASSERT_NE(dump_node(w).find("OJ"), std::string::npos) << dump_node(w);
  chg_ora_join_attr(w);
  EXPECT_EQ(dump_node(w).find("OJ"), std::string::npos) << dump_node(w);
  // The editor does not go below a NOT, so the mark there stays.
  Node *n = where("NOT (a.x = b.x(+))");
  std::string before = dump_node(n);
  ASSERT_NE(before.find("OJ"), std::string::npos);
  chg_ora_join_attr(n);
  EXPECT_EQ(dump_node(n), before);
}

// ---- depth ------------------------------------------------------------------------------------

// Runs fn on a thread with the stack of a service thread and waits for it.
void on_service_stack(const std::function<void()> &fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, SERVICE_THD_STACK);
  pthread_t t;
  // The thread gets a heap copy of the function and deletes it once it has run. Only ZPEx is
  // caught, inside run_all; any exception that left the thread function would end the process.
  auto *job = new std::function<void()>(fn);
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void *p) -> void * {
                  auto *f = static_cast<std::function<void()> *>(p);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                job),
            0);
  pthread_attr_destroy(&attr);
  // Joining keeps the caller's locals alive while the job uses them by reference, and makes its
  // results visible once this function returns.
  pthread_join(t, nullptr);
}

// A left-deep chain of n operators over columns.
Expr *chain(Query *q, int n) {
  Expr *e = col(q, "a");
  // The tree is built in a loop, so making a very deep one needs no deep stack. For n = 2 it is
  // ((a + 1) + 1).
  for (int i = 0; i < n; ++i) e = op("+", e, cnst(1));
  return e;
}

// Each tree operation on e: the error number it raised, 0 when it finished.
std::vector<int> run_all(Expr *e, Node *raw1, Node *raw2) {
  // The order of the runs is part of the contract, because the caller picks results by index: 0
  // copy, 1 compare, 2 rename, 3 outer-join marks, 4 check, 5 visit, 6 modify, 7 relevance, 8
  // expression copy. Entries 0 to 3 work on the raw trees, the rest on e.
  std::vector<int> got;
  auto run = [&](const std::function<void()> &f) {
    // Catching inside each run lets the remaining operations go on after one raises, and lets the
    // context below be destroyed in every such case.
    try {
      f();
      got.push_back(0);
    } catch (const ZPEx &x) {
      got.push_back(x.number);
    }
  };
  BinMem *ctx = create_bin_mem(curr_mem(), 65536, false, 123);
  run([&] { clone_node(&ctx->head, raw1); });
  run([&] { equal(raw1, raw2); });
  run([&] { chg_ident_name(raw1, "Q", "R"); });
  run([&] { chg_ora_join_attr(raw1); });
  run([&] { traver_check_expr(e, [](Expr *, void *, void *) -> signed char { return -1; }, nullptr, nullptr, 0); });
  run([&] { traver_expr(e, [](Expr *, void *, void *) -> char { return 1; }, nullptr, nullptr); });
  run([&] { traver_modify_expr(e, [](Expr *x, void *, void *) { return x; }, nullptr, nullptr); });
  run([&] { qry_expr_relevancy(nullptr, e); });
  run([&] { Copy_Expr(e); });
  destroy_mem_ctx(&ctx->head);
  return got;
}

TEST_F(TreeWalkTest, DeepTreesRaiseTheNestingErrorOnAServiceStack) {
  auto terms = [](int n, const char *sep) {
    // The text starts with one comparison and the loop adds n - 1 more, so n counts comparisons,
    // not separators.
    std::string s = "SELECT 1 FROM t WHERE a = 1";
    for (int i = 1; i < n; ++i) s += std::string(sep) + "a = 1";
    return s;
  };
  // 200,000 terms of a left-deep chain
  std::string deep = "SELECT 1";
  // Room for the whole text: 8 characters of "SELECT 1" plus 199,999 times "+1" make 400,006.
  deep.reserve(400010);
  for (int i = 1; i < 200000; ++i) deep += "+1";
  int rc = 0;
  Node *d1 = static_cast<Node *>(lfirst(parse(deep, &rc)));
  ASSERT_EQ(rc, 0);
  // The comparison needs a second tree of its own, since equal answers at once for two identical
  // pointers and would never descend.
  Node *d2 = static_cast<Node *>(lfirst(parse(deep, &rc)));
  Node *and1 = static_cast<Node *>(lfirst(parse(terms(100000, " AND "), &rc)));
  ASSERT_EQ(rc, 0);
  and1 = reinterpret_cast<SelectStmt *>(and1)->where_clause;
  Expr *e = chain(q, 200000);
  std::vector<int> got;
  on_service_stack([&] { got = run_all(e, d1, d2); });
  // copy, compare and every walker refuse; the AND chain of the editors too
  for (size_t i = 0; i < got.size(); ++i) {
    if (i == 2 || i == 3) continue;  // the editors: see the AND chain below
    EXPECT_EQ(got[i], ERR_TREE_NESTING) << i;
  }
  on_service_stack([&] {
    // The same tree is passed twice here, so the comparison has nothing to descend into; only the
    // two editor results are read.
    std::vector<int> edits = run_all(e, and1, and1);
    EXPECT_EQ(edits[2], ERR_TREE_NESTING);
    EXPECT_EQ(edits[3], ERR_TREE_NESTING);
  });

  // just inside the bound every operation finishes
  std::string shallow = "SELECT 1";
  // The chain ends 16 terms short of the bound because the parsed tree has further levels above
  // it, such as the statement and its target.
  for (int i = 1; i < TREE_MAX_DEPTH - 16; ++i) shallow += "+1";
  Node *s1 = static_cast<Node *>(lfirst(parse(shallow, &rc)));
  Node *s2 = static_cast<Node *>(lfirst(parse(shallow, &rc)));
  // The deep case joined its terms with AND, this one uses OR, so the editors are run over both
  // connectives.
  Node *sand = reinterpret_cast<SelectStmt *>(lfirst(parse(terms(TREE_MAX_DEPTH - 16, " OR "))))->where_clause;
  Expr *se = chain(q, TREE_MAX_DEPTH - 16);
  on_service_stack([&] {
    for (int r : run_all(se, s1, s2)) EXPECT_EQ(r, 0);
    for (int r : run_all(se, sand, sand)) EXPECT_EQ(r, 0);
  });
}

}  // namespace
