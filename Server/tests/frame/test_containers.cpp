// Paged arrays, the text builder, rings, the sequence-value table and the
// small helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "frame/containers.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "test_raised.h"

namespace {

// ---- paged arrays -----------------------------------------------------------

TEST(XVector, GrowsByPagesAndKeepsAddresses) {
  XVector<int> v;
  EXPECT_EQ(v.pages, nullptr);
  EXPECT_EQ(v.add(7), 1);
  EXPECT_EQ(v.cap, 256);
  int *first = &v[0];
  for (int i = 1; i < 256; i++) v.add(i * 3);
  EXPECT_EQ(v.cap, 256);
  v.add(-1);  // the 257th element takes a second page
  EXPECT_EQ(v.cap, 512);
  for (int i = 257; i < 65536; i++) v.add(i * 3);
  EXPECT_EQ(v.cap, 65536);
  EXPECT_EQ(v.add(42), 65537);  // a full page table is grown
  EXPECT_EQ(v.cap, 65536 + 256);
  EXPECT_EQ(&v[0], first);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[256], -1);
  for (int i = 1; i < 65536; i++) {
    if (i == 256) continue;
    ASSERT_EQ(v[i], i * 3) << i;
  }
  EXPECT_EQ(v[65536], 42);
  // The rest of the last page is zeroed.
  EXPECT_EQ(v.pages[256][1], 0);
  v.clear();
  EXPECT_EQ(v.pages, nullptr);
  EXPECT_EQ(v.cap, 0);
  EXPECT_EQ(v.count, 0);
  v.add(5);  // usable again after clear
  EXPECT_EQ(v[0], 5);
  v.clear();
}

// The page table is grown while a different context is current from the one
// it was made in.
TEST(XVector, GrowsUnderAnotherContext) {
  Thd *thd = curr_thd();
  MemCtx *saved = thd->curr_mem;
  BinMem *a = create_bin_mem(saved, 64 * 1024, false, 102);
  BinMem *b = create_bin_mem(saved, 64 * 1024, false, 103);
  XVector<char> v;
  thd->curr_mem = &a->head;
  for (int i = 0; i < 65536; i++) v.add((char)i);
  thd->curr_mem = &b->head;
  v.add('z');
  for (int i = 0; i < 300; i++) v.add((char)(i + 1));
  EXPECT_EQ(mc_owner(v.pages), &b->head);
  EXPECT_EQ(mc_owner(v.pages[0]), &a->head);
  EXPECT_EQ(mc_owner(v.pages[256]), &b->head);
  for (int i = 0; i < 65536; i++) ASSERT_EQ(v[i], (char)i);
  EXPECT_EQ(v[65536], 'z');
  EXPECT_EQ(v[65836], (char)300);
  v.clear();
  thd->curr_mem = saved;
  destroy_mem_ctx(&b->head);
  destroy_mem_ctx(&a->head);
}

TEST(XVector, OtherPageSizes) {
  XVector1K<long long> a;
  for (int i = 0; i < 1025; i++) a.add((long long)i << 33);
  EXPECT_EQ(a.cap, 2048);
  EXPECT_EQ(a[1024], 1024LL << 33);
  a.clear();

  struct Rec {
    int x;
    char name[12];
  };
  XVector2<Rec> b;
  for (int i = 0; i < 8193; i++) b.add(Rec{i, "r"});
  EXPECT_EQ(b.cap, 16384);
  EXPECT_EQ(b[8192].x, 8192);
  EXPECT_EQ(i4toa(b[8191].x, b[8191].name), b[8191].name);
  EXPECT_STREQ(b[8191].name, "8191");
  b.clear();
}

// ---- XString ----------------------------------------------------------------

TEST(XString, PagesAreAddedOnlyWhenNeeded) {
  XString s;
  s += "";
  EXPECT_EQ(s.cap, 1024);  // the first append takes a page even when empty
  EXPECT_EQ(s.len, 0);
  char *t = s.tostr();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 0);
  mc_free(t);

  std::string k(1024, 'k');
  s += k.c_str();
  EXPECT_EQ(s.cap, 1024);  // exactly full
  EXPECT_EQ(s.pages.count, 1);
  s += "";
  EXPECT_EQ(s.cap, 1024);
  s += "!";
  EXPECT_EQ(s.cap, 2048);
  EXPECT_EQ(s.len, 1025);
}

TEST(XString, AppendsMatchConcatenation) {
  XString s;
  std::string ref;
  // Pieces of many sizes so that appends cross, fill and span pages.
  for (int i = 0; i < 60; i++) {
    std::string piece((size_t)(i * 37 % 1500), (char)('a' + i % 26));
    if (i % 7 == 0) piece.assign(2500, (char)('A' + i % 26));
    s += piece.c_str();
    ref += piece;
  }
  ASSERT_EQ(s.len, (int)ref.size());
  EXPECT_EQ(s.cap, ((int)ref.size() + 1023) / 1024 * 1024);
  char *t = s.tostr();
  EXPECT_EQ(std::string(t, ref.size()), ref);
  EXPECT_EQ(t[ref.size()], 0);
  EXPECT_EQ(t[ref.size() + 1], 0);
  mc_free(t);
}

// ---- XList ------------------------------------------------------------------

struct Node {
  XList link;
  int id;
};

std::string ring_ids(XList *head) {
  std::string s;
  for (XList *p = head->next; p != head; p = p->next) {
    EXPECT_EQ(p->next->prev, p);
    s += (char)('0' + reinterpret_cast<Node *>(p)->id);
  }
  return s;
}

TEST(XList, AppendUnlinkMove) {
  XList a, b;
  xlist_init(&a);
  xlist_init(&b);
  Node n[6];
  for (int i = 0; i < 6; i++) {
    n[i].id = i;
    n[i].link.prev = n[i].link.next = nullptr;
  }
  ListMov2List(&a, &b);  // empty source: nothing
  EXPECT_TRUE(xlist_empty(&a));
  for (int i = 0; i < 3; i++) xlist_append(&a, &n[i].link);
  for (int i = 3; i < 6; i++) xlist_append(&b, &n[i].link);
  EXPECT_EQ(ring_ids(&a), "012");
  xlist_unlink(&n[1].link);
  EXPECT_EQ(n[1].link.next, nullptr);
  EXPECT_EQ(n[1].link.prev, nullptr);
  xlist_unlink(&n[1].link);  // not linked: nothing
  EXPECT_EQ(ring_ids(&a), "02");
  ListMov2List(&a, &b);
  EXPECT_EQ(ring_ids(&a), "02345");
  EXPECT_TRUE(xlist_empty(&b));
  EXPECT_EQ(b.prev, &b);
  ListMov2List(&b, &a);  // into an empty ring
  EXPECT_EQ(ring_ids(&b), "02345");
  EXPECT_TRUE(xlist_empty(&a));
}

// ---- sequence-value table ---------------------------------------------------

TEST(SeqHashTable, FindOrInsert) {
  MemCtx *ctx = curr_mem();
  SeqHashTable *t = create_seq_hash_table(ctx, 16);
  SeqHashVal *p = search_seq_hash_item(ctx, t, 42);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->key, 42);
  EXPECT_EQ(p->flag, 0);
  EXPECT_EQ(p->slot, nullptr);
  p->flag = 1;
  p->slot = p;
  EXPECT_EQ(search_seq_hash_item(ctx, t, 42), p);
  EXPECT_EQ(p->flag, 1);
  // Keys that collide in 16 buckets stay apart.
  for (int32_t k : {-1, 0, INT_MIN, INT_MAX}) {
    SeqHashVal *q = search_seq_hash_item(ctx, t, k);
    EXPECT_EQ(q->key, k);
    EXPECT_NE(q, p);
  }
  for (int32_t k = 0; k < 1000; k++) search_seq_hash_item(ctx, t, k)->slot = (void *)(intptr_t)(k + 1);
  for (int32_t k = 0; k < 1000; k++) ASSERT_EQ(search_seq_hash_item(ctx, t, k)->slot, (void *)(intptr_t)(k + 1));
  int items = 0;
  for (int64_t b = 0; b < t->n; b++)
    for (SeqHashItem *it = t->buckets[b]; it; it = it->next) items++;
  EXPECT_EQ(items, 1003);  // 0..999, 42 among them, -1, INT_MIN, INT_MAX
  delete_seq_hash_table(t);
}

// ---- small helpers ----------------------------------------------------------

TEST(Helpers, StringCompare) {
  const struct {
    const char *a, *b;
    int ci, cs;
  } cases[] = {
      {"abc", "ABD", -1, 1},  {"abc", "ab", 1, 1},    {"ab", "abc", -1, -1},
      {"abc", "ABC", 0, 1},   {"", "", 0, 0},         {"", "a", -1, -1},
      {"\x80", "a", -1, -1},  {"a", "\xff", 1, 1},    {"\x80", "", 1, 1},
      {"a_b", "A[B", 1, 1},   {"{", "a", 1, 1},       {"zeta", "ZETA", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(astricmp(c.a, c.b), c.ci);
    EXPECT_EQ(astricmp(c.b, c.a), -c.ci);
    EXPECT_EQ(astrcmp(c.a, c.b), c.cs);
  }
}

TEST(Helpers, Atoi8) {
  const struct {
    const char *s;
    int64_t v;
  } cases[] = {
      {"  -12x", -12},
      {"+5", 0},
      {"", 0},
      {"   ", 0},
      {"\t5", 0},  // only the space is skipped
      {"12 3", 12},
      {"007", 7},
      {"-", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"18446744073709551617", 1},  // no overflow check: wraps
  };
  for (const auto &c : cases) EXPECT_EQ(atoi8(c.s), c.v) << c.s;
}

TEST(Helpers, IntegerText) {
  char buf[32];
  const struct {
    int32_t v;
    const char *t;
  } c4[] = {{0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}, {1000, "1000"}};
  for (const auto &c : c4) EXPECT_STREQ(i4toa(c.v, buf), c.t);
  const struct {
    int64_t v;
    const char *t;
  } c8[] = {{0, "0"},
            {-10, "-10"},
            {INT64_MIN, "-9223372036854775808"},
            {INT64_MAX, "9223372036854775807"}};
  for (const auto &c : c8) EXPECT_STREQ(i8toa(c.v, buf), c.t);
}

TEST(Helpers, CheckedDoubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_TRUE(double_eq(nan, nan));
  EXPECT_FALSE(double_eq(nan, 1.0));
  EXPECT_FALSE(double_eq(1.0, nan));
  EXPECT_TRUE(double_eq(0.0, -0.0));
  EXPECT_FALSE(double_eq(0.1 + 0.2, 0.3));

  EXPECT_EQ(double_pl(1.5, 2.0), 3.5);
  EXPECT_EQ(double_mi(1.5, 2.0), -0.5);
  EXPECT_EQ(double_mul(1.5, 2.0), 3.0);
  EXPECT_EQ(raised([&] { double_pl(big, big); }), ERR_FPE);
  EXPECT_EQ(raised([&] { double_mi(-big, big); }), ERR_FPE);
  EXPECT_EQ(raised([&] { double_mul(big, 2.0); }), ERR_FPE);
  EXPECT_EQ(raised([&] { double_mul(tiny, tiny); }), ERR_FPE);  // underflow to 0
  EXPECT_EQ(raised([&] { double_mul(-1e-200, 1e-200); }), ERR_FPE);
  // An infinite operand or a zero factor is no error.
  EXPECT_EQ(double_pl(inf, 1.0), inf);
  EXPECT_EQ(double_mul(inf, 2.0), inf);
  EXPECT_EQ(double_mul(0.0, tiny), 0.0);
  EXPECT_TRUE(std::isnan(double_mul(nan, 0.0)));
}

TEST(Helpers, FreeAllRsReleasesFromTheTop) {
  Thd *thd = curr_thd();
  ASSERT_EQ(thd->held_num, 0);
  pthread_mutex_t m[3];
  for (auto &x : m) {
    pthread_mutex_init(&x, nullptr);
    pthread_mutex_lock(&x);
  }
  for (int i = 0; i < 3; i++) thd->held[thd->held_num++] = HeldRes{1, &m[i]};
  FreeAllRs(thd);
  EXPECT_EQ(thd->held_num, 0);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(thd->held[i].kind, 0);
    EXPECT_EQ(thd->held[i].ptr, nullptr);
    EXPECT_EQ(pthread_mutex_trylock(&m[i]), 0);  // unlocked
    pthread_mutex_unlock(&m[i]);
    pthread_mutex_destroy(&m[i]);
  }
  FreeAllRs(thd);  // an empty stack: nothing
  EXPECT_EQ(thd->held_num, 0);
}

}  // namespace
