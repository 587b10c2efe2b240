// Index bounds and search keys: the order of key_cmp (markers, descending
// columns, a marked first column), bound evaluation (markers, NULL values,
// descending index columns, fully open ranges), the character-set
// conversion of CHAR bounds, the quicksort of key lists and the wire form's
// stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "catalog/index.h"
#include "charset/charset.h"
#include "executor/exec_key.h"
#include "executor/expr_build.h"
#include "executor/expr_eval.h"
#include "executor/plan_msg_iface.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "types/cast.h"
#include "types/registry.h"
#include "types/type_table.h"
#include "type_env.h"

namespace exec_key_test {

// An entry: a value, or the marker -1 / 1 (NULL: a NULL value).
struct Col {
  // -1 sorts below and 1 above every value of the column, NULL included; 0 means that v or null
  // holds the entry.
  int marker;
  int64_t v;
  // Looked at only when marker is 0. A NULL is an ordinary entry with a place in the order, not an
  // open end.
  bool null = false;
};
constexpr Col kBelow{-1, 0}, kAbove{1, 0};
Col val(int64_t v) { return Col{0, v}; }
Col null_val() { return Col{0, 0, true}; }

class ExecKey : public ::testing::Test {
 protected:
  void SetUp() override {
    zp_test::types_once();
    // The expression hook is a global, so the previous function is kept and TearDown puts it back
    // for the tests that follow.
    saved_ = compute_expr_fn;
    compute_expr_fn = exec_compute_expr;
    ctx_ = create_link_mem(curr_mem(), false);
  }
  void TearDown() override {
    // Keys made by key() are freed here one by one, while constants and IKeys go with ctx_. Arrays
    // from key_array_alloc or ikey_eval_ranges are in neither group, so the tests free those
    // themselves.
    for (Key *k : made_) key_free(k);
    compute_expr_fn = saved_;
    destroy_mem_ctx(&ctx_->head);
  }
  // A BIGINT key; desc marks descending columns.
  Key *key(std::vector<Col> cols, std::vector<bool> desc = {}) {
    Key *k = key_alloc(static_cast<int>(cols.size()));
    for (size_t j = 0; j < cols.size(); j++) {
      KeyCol *c = key_col(k, static_cast<int>(j));
      c->marker = cols[j].marker;
      // A marked entry gets no type and no value; the marker alone places it.
      if (c->marker != 0) continue;
      // The 0x8000 bit of the type marks a descending column. desc may be shorter than cols:
      // {true} on a two-column key makes the first column descending and leaves the second
      // ascending.
      c->type = TID_I8 | (j < desc.size() && desc[j] ? 0x8000 : 0);
      // For a NULL the value stays without VAR_NOTNULL, though the entry has its type like any
      // other.
      if (!cols[j].null) {
        std::memcpy(c->val.val.bytes, &cols[j].v, 8);
        c->val.len = 8;
        c->val.flags = VAR_NOTNULL;
      }
    }
    // The fixture owns the key from here on, so a test must not free it.
    made_.push_back(k);
    return k;
  }
  Eval *ci8(int64_t x) {
    ZPVar v{};
    std::memcpy(v.val.bytes, &x, 8);
    v.len = 8;
    v.flags = VAR_NOTNULL;
    return make_const_node(&ctx_->head, &v, TID_I8);
  }
  // Reduces a comparison to -1, 0 or 1, since only the sign of key_cmp's result matters to the
  // cases.
  static int sign(int r) { return (r > 0) - (r < 0); }

  ComputeExprFn saved_ = nullptr;
  LinkMem *ctx_ = nullptr;
  std::vector<Key *> made_;
};

TEST_F(ExecKey, OrderOfMarkersValuesAndDescendingColumns) {
  Key *below = key({kBelow, kBelow});
  Key *above = key({kAbove, kAbove});
  std::vector<Key *> values = {key({val(-5), val(0)}), key({val(0), val(7)}), key({val(9), kAbove}),
                               key({null_val(), val(1)})};
  // Both argument orders are checked, so a comparison that handles markers on one side only would
  // fail. The key (9, above) still sorts below (above, above), because the first column settles
  // it.
  for (Key *k : values) {
    EXPECT_LT(key_cmp(below, k), 0);
    EXPECT_GT(key_cmp(k, below), 0);
    EXPECT_GT(key_cmp(above, k), 0);
    EXPECT_LT(key_cmp(k, above), 0);
  }
  struct Case {
    Key *a, *b;
    // The expected sign. With a descending first column, 1 against 2 gives 1, as 1 then sorts
    // after 2. In the case with a descending second column only a carries the flag, and 4 against
    // 5 is still reversed.
    int want;
  } cases[] = {
      {key({val(1), val(5)}), key({val(2), val(0)}), -1},
      {key({val(3), val(5)}), key({val(3), val(5)}), 0},
      {key({val(3), val(4)}), key({val(3), val(5)}), -1},
      {key({val(1)}, {true}), key({val(2)}, {true}), 1},                   // descending: reversed
      {key({val(3), val(4)}, {false, true}), key({val(3), val(5)}), 1},    // descending second column
      {key({kAbove, val(0)}), key({val(5), val(9)}), 1},                   // a marked first column decides
      {key({kBelow, val(99)}), key({val(-100), val(-100)}), -1},
      {key({val(5), val(9)}), key({kAbove, val(0)}), -1},
      {key({val(3), kBelow}), key({val(3), val(-1000)}), -1},              // below every value of its column
      {key({val(3)}), key({val(3), val(1)}), 0},                           // a prefix compares its columns only
  };
  for (const Case &c : cases) EXPECT_EQ(sign(key_cmp(c.a, c.b)), c.want);
}

TEST_F(ExecKey, BoundEvaluation) {
  // The field array has a variable length, so the index is laid over a zeroed buffer sized for
  // three columns. Zeroed fields read as ascending; only column 1 is made descending.
  alignas(Index) char xbuf[index_size(3)] = {};
  Index &x = *reinterpret_cast<Index *>(xbuf);
  x.key_num = 3;
  x.fields[1].desc = 1;
  ZPVar null_v{};
  IKey *b = static_cast<IKey *>(mc_alloc0(&ctx_->head, ikey_size(3)));
  b->num = 3;
  // A constant that evaluates to NULL, in contrast to slot 2, which is open: the first must give
  // marker 0 and the second marker 1.
  ikey_slots(b)[0] = make_const_node(&ctx_->head, &null_v, TID_I8);
  ikey_slots(b)[1] = ci8(42);
  ikey_slots(b)[2] = ikey_open_above();
  Key *k = key_array_alloc(1, 3);
  ikey_eval(b, k, 3, &x, nullptr);
  EXPECT_EQ(k->n, 3);
  EXPECT_EQ(key_col(k, 0)->marker, 0) << "a NULL bound is a value";
  EXPECT_TRUE(var_is_null(&key_col(k, 0)->val));
  EXPECT_EQ(key_col(k, 0)->type, TID_I8);
  EXPECT_EQ(key_col(k, 1)->type, TID_I8 | 0x8000) << "a descending index column";
  int64_t got = 0;
  std::memcpy(&got, var_data(&key_col(k, 1)->val), 8);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(key_col(k, 2)->marker, 1);
  EXPECT_EQ(key_col(k, 2)->type, 0);
  key_array_free(k, 1, 3);
  // key_array_free also resets the caller's pointer.
  EXPECT_EQ(k, nullptr);

  // Two fully open ranges over two columns: fully marked keys, any key in
  // between; the second range is reached a whole element further on.
  IKey *low = nullptr, *high = nullptr;
  ikey_open_ranges(&ctx_->head, 2, 2, &low, &high);
  // Only the low end of the second range gets a value, so it becomes (7, below) while its high end
  // stays (above, above). A wrong element stride would put the 7 in the wrong key.
  ikey_slots(ikey_at(low, 1))[0] = ci8(7);
  Key *kl = nullptr, *kh = nullptr;
  ikey_eval_ranges(low, high, 2, 2, nullptr, &kl, &kh, nullptr);
  Key *mid = key({val(0), val(0)});
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(key_col(key_at(kh, i, 2), 0)->marker, 1);
    EXPECT_EQ(key_col(key_at(kh, i, 2), 1)->marker, 1);
    // Only column 1 is the same in both low keys; column 0 is marked in the first and holds 7 in
    // the second, so it is checked after the loop.
    EXPECT_EQ(key_col(key_at(kl, i, 2), 1)->marker, -1);
    EXPECT_GT(key_cmp(key_at(kh, i, 2), mid), 0);
  }
  EXPECT_LT(key_cmp(key_at(kl, 0, 2), mid), 0);
  EXPECT_EQ(key_col(key_at(kl, 1, 2), 0)->marker, 0);
  EXPECT_GT(key_cmp(key_at(kl, 1, 2), mid), 0) << "7 sorts after 0";
  key_array_free(kl, 2, 2);
  key_array_free(kh, 2, 2);

  // With num 0 the evaluated key has no columns, so key_cmp has nothing to compare and returns 0
  // against any key.
  IKey none{};
  Key *empty = key_array_alloc(1, 2);
  ikey_eval(&none, empty, 2, nullptr, nullptr);
  EXPECT_EQ(empty->n, 0);
  EXPECT_EQ(key_cmp(empty, mid), 0) << "no bound compares equal";
  key_array_free(empty, 1, 2);
}

// "中" is E4 B8 AD in UTF-8 and D6 D0 in GBK.
TEST_F(ExecKey, CharBoundsTakeTheTablesCharacterSet) {
  Key *k = key_array_alloc(1, 3);
  k->n = 3;
  const char *utf8 = "\xE4\xB8\xAD";
  for (int j = 0; j < 2; j++) {
    KeyCol *c = key_col(k, j);
    // Both columns hold the same text, but the second has the descending bit set, so a conversion
    // that compared the whole type with TID_CHAR would miss it.
    c->type = TID_CHAR | (j == 1 ? 0x8000 : 0);
    var_set_bytes(&c->val, utf8, 3);
  }
  key_col(k, 2)->marker = 1;
  keys_conv_cset(k, 1, 3, &zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci);
  for (int j = 0; j < 2; j++) {
    const ZPVar *v = &key_col(k, j)->val;
    ASSERT_EQ(v->len, 2u) << j;
    EXPECT_EQ(std::memcmp(var_data(v), "\xD6\xD0", 2), 0) << "descending too";
  }
  EXPECT_TRUE(var_is_null(&key_col(k, 2)->val)) << "a marked entry is left alone";
  // The values are GBK by now, and with the same set on both sides their two bytes must stay as
  // they are.
  keys_conv_cset(k, 1, 3, &zp_charset_gbk_chinese_ci, &zp_charset_gbk_chinese_ci);
  EXPECT_EQ(key_col(k, 0)->val.len, 2u) << "the same set converts nothing";
  key_array_free(k, 1, 3);
}

TEST_F(ExecKey, QuickSortOfKeyLists) {
  std::mt19937 rng(7);
  struct Case {
    int n;
    // A small range forces duplicates: 300 keys from a range of 1 are all equal, while 3000 from
    // 100000 are mostly distinct. The single-key case sorts a range whose two ends coincide.
    int range;  // values drawn from 0..range-1
  } cases[] = {{1, 10}, {2, 2}, {300, 1}, {1000, 50}, {3000, 100000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    XVector<Key *> list;
    std::vector<int64_t> want;
    // Holds the pointers, not the values. Among equal keys, one lost and another doubled would
    // leave the values right, and only this comparison would show it.
    std::multiset<Key *> before;
    for (int i = 0; i < c.n; i++) {
      int64_t v = static_cast<int64_t>(rng() % static_cast<unsigned>(c.range));
      Key *k = key({val(v)});
      list.add(k);
      want.push_back(v);
      before.insert(k);
    }
    int pivot = 2;
    QuickSort<XVector<Key *>, Key *>(list, 0, list.count - 1, pivot, key_cmp);
    std::sort(want.begin(), want.end());
    std::vector<int64_t> got;
    std::multiset<Key *> after;
    for (int i = 0; i < list.count; i++) {
      int64_t v = 0;
      std::memcpy(&v, var_data(&key_col(list[i], 0)->val), 8);
      got.push_back(v);
      after.insert(list[i]);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(after, before) << "the same keys";
    list.clear();
  }
}

TEST_F(ExecKey, WireFormIsNotBuiltYet) {
  IKey *low = nullptr, *high = nullptr;
  ikey_open_ranges(&ctx_->head, 1, 1, &low, &high);
  int err = 0;
  try {
    // The message is null, so the error has to be raised before anything is written to it. If
    // nothing were thrown, err would stay 0 and the check would fail.
    msg_put_ikeys(nullptr, low, high, 1);
  } catch (const ZPEx &e) {
    err = e.number;
  }
  EXPECT_EQ(err, ERR_NO_SUPPORT);
}

}  // namespace exec_key_test
