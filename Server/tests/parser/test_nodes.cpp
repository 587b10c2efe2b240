// Node allocation, values and the list operations.
#include <gtest/gtest.h>

#include <vector>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"

namespace {

// Starts from a null list and stores each returned head, so an empty initializer gives nullptr.
List *ints(std::initializer_list<int> v) {
  List *l = nullptr;
  for (int x : v) l = lappendi(l, x);
  return l;
}

std::vector<int> to_vec(const List *l) {
  std::vector<int> v;
  for (; l; l = l->next) v.push_back(lfirsti(l));
  return v;
}

class NodesTest : public ::testing::Test {
 protected:
  // Every test starts from a freshly initialised memory manager, since nodes and list cells are
  // allocated from its contexts.
  void SetUp() override { init_mem_mgr(); }
};

TEST_F(NodesTest, NewNodeIsZeroedTaggedAndOwned) {
  struct Big {
    LocNode head;
    char body[100];
  };
  // The requested size reaches past the LocNode header, so the loop below proves that zeroing
  // covers the whole allocation.
  Node *n = newNode(sizeof(Big), T_SelectStmt);
  EXPECT_EQ(n->tag, T_SelectStmt);
  const Big *b = reinterpret_cast<const Big *>(n);
  EXPECT_EQ(b->head.start_offset, 0);
  for (char c : b->body) ASSERT_EQ(c, 0);
  EXPECT_EQ(mc_owner(n), curr_mem());
  EXPECT_EQ(mc_owner(gNewNode(16, T_Ident)), &g_mem.head);
  EXPECT_EQ(mc_owner(cataNewNode(16, T_Ident)), &cata_mem.head);
  // A null context falls back to the global one.
  EXPECT_EQ(mc_owner(mcNewNode(nullptr, 16, T_Ident)), &g_mem.head);
}

TEST_F(NodesTest, ValueMakersKeepTextPointer) {
  char text[] = "1.5";
  Value *v = makeNumeric(text);
  EXPECT_EQ(v->tag, T_Numeric);
  // Comparing addresses, not text: the node borrows the caller's buffer, which must therefore
  // outlive it.
  EXPECT_EQ(v->val.str, text);
  EXPECT_EQ(makeInteger(7)->tag, T_Integer);
  EXPECT_EQ(makeString(text)->tag, T_String);
  EXPECT_EQ(makeHexString(text)->tag, T_HexString);
  EXPECT_EQ(makeBitString(text)->tag, T_BitString);
  EXPECT_EQ(sizeof(Value), 16u);
}

TEST_F(NodesTest, LongValReadsTextLoosely) {
  struct Case {
    const char *text;
    // A minus anywhere makes the result negative: "1-2" collects the digits 12 and gives -12, and
    // the second minus in "--5" does not flip the sign back. Another character discards the digits
    // already read, so "1a" gives 0.
    int64_t want;
  } cases[] = {{"12", 12}, {"-12", -12}, {"1-2", -12}, {"1a", 0}, {"", 0},
               {"9223372036854775807", INT64_MAX}, {"--5", -5}};
  for (const Case &c : cases) {
    Value *v = makeString(const_cast<char *>(c.text));
    EXPECT_EQ(longVal(v), c.want) << c.text;
  }
  EXPECT_EQ(longVal(makeInteger(7)), 7);
  EXPECT_EQ(longVal(makeInteger(-3)), -3);
}

TEST_F(NodesTest, ConsAndAppendKeepTail) {
  int a, b, c;
  List *l = lappend(nullptr, &a);
  EXPECT_EQ(l->tail, l);
  l = lappend(l, &b);
  l = lappend(l, &c);
  List *old_first = l;
  List *last = l->tail;
  EXPECT_EQ(lfirst(last), &c);
  int x;
  l = lcons(&x, l);
  EXPECT_EQ(l->tail, last);
  // Only the current head carries the tail pointer. Prepending hands it to the new cell and clears
  // it in the old head.
  EXPECT_EQ(old_first->tail, nullptr);
  EXPECT_EQ(length(l), 4);
  EXPECT_EQ(nth(0, l), &x);
  EXPECT_EQ(nth(3, l), &c);
  EXPECT_EQ(nth(5, l), nullptr);
  // Positions count from 0: the list is now x, a, b, c.
  EXPECT_EQ(member_no(&b, l), 2);
  EXPECT_EQ(member_no(&b, nullptr), -1);
  EXPECT_EQ(member(&c, l), 1);
  EXPECT_EQ(member(&l, l), 0);
  // an int cell keeps the upper half zero
  List *i = lappendi(nullptr, -1);
  EXPECT_EQ(lfirstl(i), 0xFFFFFFFFll);
  EXPECT_EQ(nthi(0, i), -1);
  List *ll = lappendl(nullptr, INT64_MIN);
  EXPECT_EQ(nthl(0, ll), INT64_MIN);
  EXPECT_EQ(long_member(INT64_MIN, ll), 1);
}

TEST_F(NodesTest, LinsertiKeepsOrderAndGoesBeforeEquals) {
  List *l = nullptr;
  for (int v : {3, 7, 5}) l = linserti(l, v);
  EXPECT_EQ(to_vec(l), (std::vector<int>{3, 5, 7}));
  List *old5 = l->next;
  l = linserti(l, 5);
  EXPECT_EQ(to_vec(l), (std::vector<int>{3, 5, 5, 7}));
  // old5 was second before the insert and is third now.
  EXPECT_EQ(l->next->next, old5);  // the new cell stands before the old 5
  List *first = l;
  l = linserti(l, 1);
  EXPECT_NE(l, first);
  EXPECT_EQ(lfirsti(l), 1);
  // an append after linserti finds the end by walking
  l = mc_lappendi(curr_mem(), l, 9);
  EXPECT_EQ(to_vec(l), (std::vector<int>{1, 3, 5, 5, 7, 9}));
}

TEST_F(NodesTest, RemoveAndTruncate) {
  List *one = ints({4});
  EXPECT_EQ(lremovei(4, one), nullptr);
  List *l = ints({1, 2, 3});
  // Removing the last cell must move the head's tail back to the cell holding 2, or the append of
  // 8 would hang off the removed cell.
  l = lremovei(3, l);
  EXPECT_EQ(to_vec(l), (std::vector<int>{1, 2}));
  EXPECT_EQ(lfirsti(l->tail), 2);
  l = lappendi(l, 8);  // the tail is right again
  EXPECT_EQ(to_vec(l), (std::vector<int>{1, 2, 8}));
  // Here the head itself goes, so its tail pointer has to pass to the next cell.
  l = lremovei(1, l);
  EXPECT_EQ(lfirsti(l->tail), 8);
  EXPECT_EQ(lremovei(42, l), l);

  List *t = ints({1, 2, 3});
  // A count of 0 returns null but leaves the cells alone, so t is still usable below.
  EXPECT_EQ(ltruncate(0, t), nullptr);
  List *tail = t->tail;
  EXPECT_EQ(ltruncate(5, t), t);
  EXPECT_EQ(t->tail, tail);
  t = ltruncate(2, t);
  EXPECT_EQ(to_vec(t), (std::vector<int>{1, 2}));
  EXPECT_EQ(t->tail, t->next);
}

TEST_F(NodesTest, ConcAndSubset) {
  List *a = ints({1, 2});
  List *b = ints({3});
  List *c = lconc(a, b);
  // The cells of b are linked onto a in place, not copied, so b remains a valid list that shares
  // its cell with a.
  EXPECT_EQ(c, a);
  EXPECT_EQ(to_vec(c), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(lfirsti(c->tail), 3);
  EXPECT_EQ(lconc(nullptr, b), b);
  EXPECT_EQ(lconc(a, nullptr), a);
  // Joining a list to itself would close a cycle. The length of 3 afterwards shows that the
  // refusal comes before any linking.
  EXPECT_THROW(lconc(a, a), ZPEx1);
  EXPECT_EQ(curr_thd()->err_no, 21);
  EXPECT_EQ(length(a), 3);

  EXPECT_EQ(is_subseti(nullptr, nullptr), 1);
  EXPECT_EQ(is_subseti(ints({1}), nullptr), 0);
  EXPECT_EQ(is_subseti(ints({3, 1}), ints({1, 2, 3})), 1);
  EXPECT_EQ(is_subseti(ints({4}), ints({1, 2, 3})), 0);
  EXPECT_EQ(int_member_no(3, ints({1, 2, 3})), 2);
}

TEST_F(NodesTest, FreeListDFreesElementsThroughTheirOwner) {
  BinMem *ctx = create_bin_mem(curr_mem(), 8192, false, 99);
  List *l = nullptr;
  for (int i = 0; i < 3; ++i) l = mc_lappend(&ctx->head, l, mcNewNode(&ctx->head, 32, T_Ident));
  // The null element in front makes freeListD pass over a cell that has nothing to free.
  l = mc_lcons(&ctx->head, nullptr, l);
  freeListD(l);
  List *l2 = mc_lappend(&ctx->head, nullptr, nullptr);
  freeList(l2);
  destroy_mem_ctx(&ctx->head);
}

}  // namespace
