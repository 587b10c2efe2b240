// Partition routing: range, list and hash routing of records, stored row
// images, index rows and search keys; sub-partitions; the overlap check of a
// new partition; parsing of partition key column lists.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace parti_test {

// Both values have a special meaning in key_of alone, which turns them into column markers. Passed
// to rec they would be stored as plain integers, so the tests use them in bounds and search keys.
constexpr int MAXV = 1000001;  // bound marker +1 (MAXVALUES / OTHERVALUES)
constexpr int MINV = -1000001;

using Opt = std::optional<int32_t>;

// Gives the number of the ZPEx that f throws, or 0 when f returns normally. Exceptions of other
// types pass through to the test framework.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// The whole variable is cleared first, so a NULL is left with length 0 and without VAR_NOTNULL. A
// value is stored inline in val.bytes, hence no VAR_BYPTR.
void set_i4(ZPVar *v, Opt x) {
  *v = ZPVar{};
  if (!x) return;
  v->len = 4;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &*x, 4);
}

// A key of I4 columns; MAXV and MINV become markers.
Key *key_of(std::initializer_list<Opt> vals) {
  Key *k = key_alloc(static_cast<int>(vals.size()));
  k->n = static_cast<int>(vals.size());
  int i = 0;
  for (Opt v : vals) {
    KeyCol *c = key_col(k, i++);
    c->type = TID_I4;
    // The test for v comes first because a NULL has no value to compare with the markers. A marker
    // column gets its type but no value.
    if (v && (*v == MAXV || *v == MINV)) {
      c->marker = *v == MAXV ? 1 : -1;
    } else {
      set_i4(&c->val, v);
    }
  }
  return k;
}

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory manager and the type table are process-wide and outlive a test, so each is set up
    // only if nothing has done so yet. The entry's pointer is tested before its compare member is
    // read.
    if (!cata_mem.head.alloc) init_mem_mgr();
    if (!sys_dtypes[TID_I4] || !sys_dtypes[TID_I4]->compare) init_dtype_tab();
    // Columns A, B, C (INT) and S (CHAR).
    for (int i = 0; i < 4; i++) fields_[i] = Field{};
    const char *names[] = {"A", "B", "C", "S"};
    for (int i = 0; i < 4; i++) {
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[i == 3 ? TID_CHAR : TID_I4];
    }
    tab_.field_num = 4;
    tab_.fields = fields_;
    tab_.name = const_cast<char *>("T");
    x_.table = &tab_;
    x_.mem = curr_mem();
    x_.parti_num = 1;
    x_.subparti_num = 1;
  }
  enum Level { PARTI, SUBPARTI };
  // Partition (or sub-partition) definition over the given columns.
  void define(Level lv, int type, std::vector<int> keys, std::vector<Key *> bounds) {
    // The index gets raw pointers into these vectors, so the fixture keeps a copy of each
    // definition. When the outer vector grows, the inner ones are moved and keep their buffers; a
    // PARTI definition therefore stays valid after a SUBPARTI one is added.
    keys_.push_back(keys);
    bounds_.push_back(bounds);
    bool p = lv == PARTI;
    (p ? x_.parti_type : x_.subparti_type) = type;
    (p ? x_.parti_key_num : x_.subparti_key_num) = static_cast<int>(keys.size());
    (p ? x_.parti_keys : x_.subparti_keys) = keys_.back().data();
    (p ? x_.parti_num : x_.subparti_num) = static_cast<int>(bounds.size());
    (p ? x_.parti_vals : x_.subparti_vals) = bounds_.back().data();
  }
  void hash(Level lv, std::vector<int> keys, int num) {
    // define sets the partition count from the empty bound list, that is to 0, so the real count
    // has to be stored after this call.
    define(lv, PARTI_HASH, keys, {});
    (lv == PARTI ? x_.parti_num : x_.subparti_num) = num;
  }
  // A record of the four columns; A, B and C as given.
  Record *rec(Opt a, Opt b = Opt{}, Opt c = Opt{}) {
    // Column S is not filled in here; a test that routes on it sets cols[3] itself.
    Record *r = make_record(curr_mem(), 4);
    set_i4(&r->cols[0], a);
    set_i4(&r->cols[1], b);
    set_i4(&r->cols[2], c);
    return r;
  }
  // The index keys columns (B, A): index rows carry A as key column 1.
  BtLRow *irow(Opt a, Opt b) {
    // Key order differs from column order on purpose: irow(5, 1) holds B=1, then A=5. Routing on A
    // must go through field_no to find the 5; taking the first key would give 1.
    x_.fields[0] = IdxField{};
    x_.fields[0].field_no = 1;
    x_.fields[0].type_id = TID_I4;
    x_.fields[1] = IdxField{};
    x_.fields[1].field_no = 0;
    x_.fields[1].type_id = TID_I4;
    x_.key_num = 2;
    const char *v[2] = {b ? reinterpret_cast<const char *>(&*b) : nullptr, a ? reinterpret_cast<const char *>(&*a) : nullptr};
    int l[2] = {4, 4};
    keep_.push_back(*a);
    return reinterpret_cast<BtLRow *>(make_bt_lrow(7, 2, v, l));
  }
  Table tab_{};
  Field fields_[4];
  // An index block with room for two keys.
  alignas(Index) char xbuf_[index_size(2)] = {};
  // The index is built inside xbuf_, which gives fields[1] its room. Members are initialised in
  // declaration order, so xbuf_ must stay above this line.
  Index &x_ = *new (xbuf_) Index{};
  std::vector<std::vector<int>> keys_;
  std::vector<std::vector<Key *>> bounds_;
  std::vector<int32_t> keep_;
};

// A bound is exclusive: with 10, 20, MAXV the key 10 goes to partition 1, not 0. NULL sorts above
// the ordinary bounds, so it lands in the MAXV partition or, without one, gives -1. Nothing sorts
// below a MINV bound, so 3 skips it and goes to 1.
TEST_F(Routing, RangeBoundsSendKeysToTheFirstGreaterBound) {
  struct Case {
    std::vector<Opt> bounds;
    Opt key;
    int want;
  } cases[] = {
      {{10, 20, MAXV}, 5, 0},  {{10, 20, MAXV}, 10, 1}, {{10, 20, MAXV}, 19, 1},
      {{10, 20, MAXV}, 20, 2}, {{10, 20, MAXV}, Opt{}, 2}, {{10, 20}, 20, -1},
      {{10, 20}, 99, -1},      {{10, 20}, Opt{}, -1},       {{10, 20}, -5, 0},
      {{MINV, 10}, 3, 1},      {{}, 3, -1},
  };
  for (const Case &c : cases) {
    std::vector<Key *> b;
    for (Opt v : c.bounds) b.push_back(key_of({v}));
    define(PARTI, PARTI_RANGE, {0}, b);
    SCOPED_TRACE(c.key ? std::to_string(*c.key) : "NULL");
    EXPECT_EQ(get_parti_no(&x_, rec(c.key)), c.want);
    // The same value must route alike as record, search key, heap row and index row.
    EXPECT_EQ(get_parti_no(&x_, key_of({c.key})), c.want);
    Row *row = make_heap_row(curr_mem(), rec(c.key), false);
    EXPECT_EQ(get_parti_no(&x_, row), c.want);
    // irow dereferences its first argument, so the NULL case leaves out the index row.
    if (c.key) {
      EXPECT_EQ(get_parti_no(&x_, irow(c.key, 1)), c.want);
    }
  }
}

// Columns are compared left to right: (9, 99) is below (10, 5) by its first column alone, while
// (10, 4) needs the second. The equal key (10, 5) moves on to partition 1.
TEST_F(Routing, TwoColumnRangeBound) {
  define(PARTI, PARTI_RANGE, {0, 1}, {key_of({10, 5}), key_of({MAXV, MAXV})});
  EXPECT_EQ(get_parti_no(&x_, rec(10, 4)), 0);
  EXPECT_EQ(get_parti_no(&x_, rec(10, 5)), 1);
  EXPECT_EQ(get_parti_no(&x_, rec(9, 99)), 0);
  EXPECT_EQ(get_parti_no(&x_, key_of({10, 4})), 0);
  EXPECT_EQ(get_parti_no(&x_, key_of({10, 5})), 1);
  // Search-key markers: a MAXVALUES key column lies above the bound.
  EXPECT_EQ(get_parti_no(&x_, key_of({10, MAXV})), 1);
  EXPECT_EQ(get_parti_no(&x_, key_of({10, MINV})), 0);
}

// The result is the position of the matching bound, so 5 gives 1. A MAXV bound takes values
// without a match, yet 1 still goes to its own partition 0.
TEST_F(Routing, ListBoundsMatchExactlyOrFallToTheDefault) {
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({5}), key_of({9})});
  EXPECT_EQ(get_parti_no(&x_, rec(5)), 1);
  EXPECT_EQ(get_parti_no(&x_, rec(9)), 2);
  EXPECT_EQ(get_parti_no(&x_, rec(4)), -1);
  EXPECT_EQ(get_parti_no(&x_, rec(Opt{})), -1);
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({5}), key_of({9}), key_of({MAXV})});
  EXPECT_EQ(get_parti_no(&x_, rec(4)), 3);
  EXPECT_EQ(get_parti_no(&x_, rec(1)), 0);
  EXPECT_EQ(get_parti_no(&x_, key_of({4})), 3);
  define(PARTI, PARTI_LIST, {0}, {key_of({MAXV})});
  EXPECT_EQ(get_parti_no(&x_, rec(12345)), 0);
}

TEST_F(Routing, HashIgnoresNullsAndPaddingOfEveryInput) {
  hash(PARTI, {0, 1}, 7);
  EXPECT_EQ(get_parti_no(&x_, rec(Opt{}, Opt{})), 0);
  EXPECT_EQ(get_parti_no(&x_, make_heap_row(curr_mem(), rec(Opt{}, Opt{}), false)), 0);
  hash(PARTI, {}, 7);
  EXPECT_EQ(get_parti_no(&x_, rec(3, 4)), 0);
  // CHAR column S: "ab", "ab " and "ab\0" are one value wherever they come from.
  hash(PARTI, {3}, 97);
  // The explicit lengths are needed because a string built from a bare literal would stop at the
  // first zero byte.
  std::string vals[] = {std::string("ab"), std::string("ab "), std::string("ab\0", 3), std::string("ab \0 ", 5)};
  std::vector<int> got;
  for (std::string &s : vals) {
    Record *r = rec(1);
    r->cols[3].len = static_cast<uint32_t>(s.size());
    r->cols[3].flags = VAR_NOTNULL | VAR_BYPTR;
    r->cols[3].val.ptr = s.data();
    got.push_back(get_parti_no(&x_, r));
    got.push_back(get_parti_no(&x_, make_heap_row(curr_mem(), r, false)));
    got.push_back(get_parti_no(&x_, make_heap_row(curr_mem(), r, true)));
  }
  for (int g : got) EXPECT_EQ(g, got[0]);
  // Different values do spread.
  std::string other = "zz";
  Record *r = rec(1);
  r->cols[3].len = 2;
  r->cols[3].flags = VAR_NOTNULL | VAR_BYPTR;
  r->cols[3].val.ptr = other.data();
  // The raw hashes are compared, not partition numbers, since different hashes may still share a
  // partition after reduction to 97.
  EXPECT_NE(parti_hash_record(&x_, r), parti_hash_record(&x_, rec(1)));
}

TEST_F(Routing, SubPartitions) {
  define(PARTI, PARTI_RANGE, {0}, {key_of({10}), key_of({MAXV})});
  define(SUBPARTI, PARTI_RANGE, {2}, {key_of({100}), key_of({200})});
  EXPECT_EQ(get_subparti_no(&x_, rec(1, 0, 150)), 1);
  EXPECT_EQ(get_subparti_no(&x_, rec(1, 0, 250)), -1);
  // For a range without a fitting bound, a record gives -1 but a heap row raises 1143. With list
  // sub-partitions, below, the record raises it too.
  EXPECT_EQ(raised([&] { get_subparti_no(&x_, make_heap_row(curr_mem(), rec(1, 0, 250), false)); }), 1143);
  EXPECT_EQ(get_subparti_no(&x_, key_of({250})), -1);
  // Key of two partition columns then one sub-partition column.
  define(PARTI, PARTI_RANGE, {0, 1}, {key_of({10, 10}), key_of({MAXV, MAXV})});
  EXPECT_EQ(get_subparti_no1(&x_, key_of({50, 50, 150})), 1);
  // The leading partition columns are skipped, so the third column, 50, decides and gives 0.
  // Reading the second, 150, would give 1.
  EXPECT_EQ(get_subparti_no1(&x_, key_of({50, 150, 50})), 0);
  define(SUBPARTI, PARTI_LIST, {2}, {key_of({1}), key_of({2})});
  EXPECT_EQ(raised([&] { get_subparti_no(&x_, rec(1, 0, 3)); }), 1143);
  EXPECT_EQ(get_subparti_no(&x_, rec(1, 0, 2)), 1);
}

TEST_F(Routing, IndexRowWithoutThePartitionColumnFindsNoPartition) {
  // The index row carries B and A but not C. The MAXV bound would accept any value of C, so -1 can
  // come only from the missing column.
  define(PARTI, PARTI_RANGE, {2}, {key_of({10}), key_of({MAXV})});
  EXPECT_EQ(get_parti_no(&x_, irow(1, 2)), -1);
}

// A new range bound is free only above the last one: 30 after 20 gives 0, while 15 and 20 overlap.
// Once the last bound is MAXV, nothing fits above it. A list clashes on an equal value or when a
// default already exists.
TEST_F(Routing, ExistPartiTellsOverlaps) {
  hash(PARTI, {0}, 4);
  EXPECT_EQ(exist_parti(&x_, key_of({1})), 1);
  define(PARTI, PARTI_RANGE, {0}, {key_of({10}), key_of({20})});
  EXPECT_EQ(exist_parti(&x_, key_of({30})), 0);
  EXPECT_EQ(exist_parti(&x_, key_of({15})), 1);
  EXPECT_EQ(exist_parti(&x_, key_of({20})), 1);
  EXPECT_EQ(exist_parti(&x_, key_of({MAXV})), 0);
  define(PARTI, PARTI_RANGE, {0}, {key_of({10}), key_of({MAXV})});
  EXPECT_EQ(exist_parti(&x_, key_of({30})), 1);
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({5})});
  EXPECT_EQ(exist_parti(&x_, key_of({5})), 1);
  EXPECT_EQ(exist_parti(&x_, key_of({6})), 0);
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({MAXV})});
  EXPECT_EQ(exist_parti(&x_, key_of({6})), 1);
}

TEST_F(Routing, ParseKeyColumnLists) {
  // With a comma in the name of S, the quoted entry must resolve to one column instead of being
  // split in two.
  fields_[3].name = const_cast<char *>("X,Y");
  struct Case {
    const char *text;
    std::vector<int> cols;
    int err;
  } cases[] = {
      {"A,B", {0, 1}, 0},
      {"\"X,Y\"", {3}, 0},
      {"c , a", {2, 0}, 0},
      {"A,NOPE", {}, 220},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    x_.parti_key_num = 0;
    x_.parti_keys = nullptr;
    int e = raised([&] { parse_parti_keys(&x_, c.text); });
    EXPECT_EQ(e, c.err);
    if (e) continue;
    ASSERT_EQ(x_.parti_key_num, static_cast<int>(c.cols.size()));
    for (size_t i = 0; i < c.cols.size(); i++) EXPECT_EQ(x_.parti_keys[i], c.cols[i]);
  }
  x_.subparti_key_num = 0;
  x_.subparti_keys = nullptr;
  parse_subparti_keys(&x_, "");
  EXPECT_EQ(x_.subparti_key_num, 0);
  char tok[16];
  // The tokenizer resumes from pos, so it must start at 0 and be left alone between calls. Commas
  // are dropped, parentheses come back as tokens, and a doubled quote inside a quoted name yields
  // one.
  int pos = 0;
  std::vector<std::string> toks;
  while (parti_next_token("A,(\"q\"\"x\"),B", &pos, tok, sizeof tok)) toks.push_back(tok);
  EXPECT_EQ(toks, (std::vector<std::string>{"A", "(", "q\"x", ")", "B"}));
}

}  // namespace parti_test
