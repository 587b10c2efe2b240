// Partitions of a table in memory: routing of records, stored rows,
// serialised rows and keys; the covered-key check; the interval check; the
// pruning tests, clips and name tests over key ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "parser/nodes.h"
#include "storage/btlet.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/ttype.h"
#include "types/type_table.h"

namespace parti_route_test {

// Sentinels outside the values the tests use. Only key_of turns them into markers; in a record
// built by rec they would be ordinary integers.
constexpr int MAXV = 1000001;  // marker +1 (MAXVALUES / OTHERVALUES)
constexpr int MINV = -1000001;  // marker -1
using Opt = std::optional<int32_t>;

// Returns the number of the error f raises, or 0 when it raises none.
template <class F>
int raised(F f) {
  try {
    f();
  } catch (const ZPEx &e) {
    return e.number;
  }
  return 0;
}

// An empty optional leaves the variable cleared, without VAR_NOTNULL, and that is how these tests
// express NULL.
void set_i4(ZPVar *v, Opt x) {
  *v = ZPVar{};
  if (!x) return;
  v->len = 4;
  v->flags = VAR_NOTNULL;
  std::memcpy(v->val.bytes, &*x, 4);
}

// A key of INTEGER entries; MAXV and MINV become markers; an empty list a
// key without entries.
Key *key_of(std::initializer_list<Opt> vals) {
  // One entry more than needed is allocated, so an empty list still asks for a key with room. The
  // count is then set to the real number of values.
  Key *k = key_alloc(static_cast<int>(vals.size()) + 1);
  k->n = static_cast<int>(vals.size());
  int i = 0;
  for (Opt v : vals) {
    KeyCol *c = key_col(k, i++);
    c->type = TID_I4;
    // The test for a value comes first, as an empty optional must not be dereferenced. A marked
    // entry gets its marker and no value.
    if (v && (*v == MAXV || *v == MINV)) {
      c->marker = *v == MAXV ? 1 : -1;
    } else {
      set_i4(&c->val, v);
    }
  }
  return k;
}

// n keys of the same count back to back, as the scans pass them.
Key *key_array(const std::vector<Key *> &keys) {
  // The stride comes from the first key, so all keys must have the same count. Key i starts at
  // key_size(n) * i bytes.
  int n = keys.empty() ? 0 : keys[0]->n;
  auto *arr = static_cast<Key *>(mc_alloc0(curr_mem(), key_size(n) * (keys.size() + 1)));
  for (size_t i = 0; i < keys.size(); i++)
    std::memcpy(reinterpret_cast<char *>(arr) + key_size(n) * i, keys[i], key_size(n));
  return arr;
}

// Fixture with a Table built directly in memory, without catalog rows or stores. A test describes
// the partitioning through define or range, and may do so repeatedly: the latest description of a
// level replaces the one before.
class PartiRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory manager and the type table belong to the process, so they are set up only if an
    // earlier test has not done it.
    if (!cata_mem.head.alloc) init_mem_mgr();
    if (!sys_dtypes[TID_I4] || !sys_dtypes[TID_I4]->compare) init_dtype_tab();
    const char *names[] = {"A", "B", "C", "S"};
    for (int i = 0; i < 4; i++) {
      fields_[i] = Field{};
      fields_[i].name = const_cast<char *>(names[i]);
      fields_[i].type = sys_dtypes[i == 3 ? TID_CHAR : TID_I4];
    }
    // S holds five characters, the width to which the padding test fills its stored value.
    fields_[3].scale = 5;
    tab_.field_num = 4;
    tab_.fields = fields_;
    tab_.name = const_cast<char *>("T");
    tab_.mem = curr_mem();
    // An unpartitioned table counts as one partition with one sub-partition, both numbered 0.
    tab_.parti_num = 1;
    tab_.subparti_num = 1;
  }
  enum Level { PARTI, SUBPARTI };
  // Sets one level of partitioning. num is needed for hash, which has no bounds to count; at -1
  // the number of bounds is used.
  void define(Level lv, int type, std::vector<int> keys, std::vector<Key *> bounds, int num = -1) {
    // The table keeps raw pointers into these vectors, so they are stored in the fixture. Growth
    // of the outer vector moves the inner ones without moving their elements, so pointers taken
    // earlier stay valid.
    keys_.push_back(keys);
    bounds_.push_back(bounds);
    bool p = lv == PARTI;
    (p ? tab_.parti_type : tab_.subparti_type) = type;
    (p ? tab_.parti_key_num : tab_.subparti_key_num) = static_cast<int>(keys.size());
    (p ? tab_.parti_keys : tab_.subparti_keys) = keys_.back().data();
    (p ? tab_.parti_num : tab_.subparti_num) = num >= 0 ? num : static_cast<int>(bounds.size());
    (p ? tab_.parti_vals : tab_.subparti_vals) = bounds.empty() ? nullptr : bounds_.back().data();
  }
  void range(std::vector<Opt> bounds) {
    std::vector<Key *> b;
    // Every bound becomes a key of one entry, as the range is on column A alone.
    for (Opt v : bounds) b.push_back(key_of({v}));
    define(PARTI, PARTI_RANGE, {0}, b);
  }
  Record *rec(Opt a, Opt b = Opt{}) {
    Record *r = make_record(curr_mem(), 4);
    set_i4(&r->cols[0], a);
    set_i4(&r->cols[1], b);
    return r;
  }
  // The partition of a record through each member: Record, Row, SRow, Key.
  std::vector<int> all_members(Opt a) {
    Record *r = rec(a);
    Row *row = make_heap_row(curr_mem(), r, false);
    // The order is fixed: record, heap row, serialised row, key. The NULL test picks results by
    // position.
    return {get_parti_no(&tab_, r), get_parti_no(&tab_, row), get_parti_no(&tab_, row_srow(row)),
            get_parti_no(&tab_, key_of({a}))};
  }
  Table tab_{};
  Field fields_[4];
  std::vector<std::vector<int>> keys_;
  std::vector<std::vector<Key *>> bounds_;
};

TEST_F(PartiRoute, RangeRoutingOfEveryMember) {
  struct Case {
    std::vector<Opt> bounds;
    Opt key;
    // The number expected from all four forms, or -1 when no partition takes the key. As bounds
    // are exclusive, 19 gives 1, whereas 20 gives 2 under a MAXVALUES bound and -1 without it.
    int want;
  } cases[] = {
      {{10, 20, MAXV}, 5, 0},      {{10, 20, MAXV}, 10, 1}, {{10, 20, MAXV}, 19, 1}, {{10, 20, MAXV}, 20, 2},
      {{10, 20, MAXV}, 1000, 2},   {{10, 20}, 20, -1},      {{10, 20}, 25, -1},      {{10, 20}, Opt{}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << (c.key ? std::to_string(*c.key) : "NULL") << " bounds "
                                    << c.bounds.size());
    range(c.bounds);
    for (int got : all_members(c.key)) EXPECT_EQ(got, c.want);
  }
}

TEST_F(PartiRoute, NullKeyFollowsTheMarkerInRowsAndTheValueInKeys) {
  // The same NULL gives 2 through the three row forms and -1 through Key, so one answer cannot
  // stand in for the other where a key may be NULL.
  range({10, 20, MAXV});
  std::vector<int> got = all_members(Opt{});
  // Rows: the MAXVALUES marker decides before the value.
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(got[2], 2);
  // Key: values only, and NULL sorts with the marked bound's NULL.
  EXPECT_EQ(got[3], -1);
}

TEST_F(PartiRoute, MultiColumnRangeAndList) {
  // Columns are compared from the left. (10, 25) is not below (10, 20) but is below (10, 30),
  // hence 1; (9, 99) is settled by its first column; (10, 30) equals the last bound and finds no
  // partition.
  define(PARTI, PARTI_RANGE, {0, 1}, {key_of({10, 20}), key_of({10, 30})});
  EXPECT_EQ(get_parti_no(&tab_, rec(10, 25)), 1);
  EXPECT_EQ(get_parti_no(&tab_, rec(10, 20)), 1);
  EXPECT_EQ(get_parti_no(&tab_, rec(9, 99)), 0);
  EXPECT_EQ(get_parti_no(&tab_, rec(10, 30)), -1);

  // A list partition needs an equal value. 4 matches none and falls to the marked partition 3;
  // without that partition the answer is -1.
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({3}), key_of({5}), key_of({MAXV})});
  EXPECT_EQ(get_parti_no(&tab_, rec(3)), 1);
  EXPECT_EQ(get_parti_no(&tab_, rec(4)), 3);
  EXPECT_EQ(get_parti_no(&tab_, key_of({4})), 3);
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({3}), key_of({5})});
  EXPECT_EQ(get_parti_no(&tab_, rec(4)), -1);
  EXPECT_EQ(get_parti_no(&tab_, rec(5)), 2);
  define(PARTI, PARTI_LIST, {0}, {key_of({MAXV})});
  EXPECT_EQ(get_parti_no(&tab_, rec(77)), 0);
}

TEST_F(PartiRoute, HashMatchesTagHashModCount) {
  define(PARTI, PARTI_HASH, {0}, {}, 4);
  // NULL is not refused under hash: it goes to partition 0.
  EXPECT_EQ(get_parti_no(&tab_, rec(Opt{})), 0);
  // The negative and the large value exercise the unsigned remainder, which stays within 0 to 3; a
  // signed one could turn out negative.
  for (int32_t v : {0, 1, 7, 8, -5, 123456}) {
    // tag_hash from 0 over the four bytes, unsigned, mod 4.
    int want = static_cast<int>(static_cast<uint32_t>(tag_hash(0, &v, 4)) % 4u);
    for (int got : all_members(v)) EXPECT_EQ(got, want) << v;
  }
}

TEST_F(PartiRoute, TrailingPadOfCharRoutesAlikeInEveryMemberAndPrunes) {
  // Hashing is where padding matters most: a hash over the raw bytes could send "ab" and "ab " to
  // different partitions. The key is column 3, S.
  define(PARTI, PARTI_HASH, {3}, {}, 7);
  auto rec_s = [&](const char *s, int len) {
    Record *r = make_record(curr_mem(), 4);
    var_set_bytes(&r->cols[3], s, static_cast<uint32_t>(len));
    // The length is set explicitly, so that trailing blanks or zero bytes count as part of the
    // value handed in.
    r->cols[3].len = static_cast<uint32_t>(len);
    r->cols[3].flags |= VAR_NOTNULL;
    return r;
  };
  auto key_s = [&](const char *s, int len) {
    Key *k = key_alloc(1);
    k->n = 1;
    key_col(k, 0)->type = TID_CHAR;
    var_set_bytes(&key_col(k, 0)->val, s, static_cast<uint32_t>(len));
    key_col(k, 0)->val.flags |= VAR_NOTNULL;
    return k;
  };
  // The unpadded value gives the reference. Blank padding, zero padding and the three other forms
  // must all agree with it.
  const int want = get_parti_no(&tab_, rec_s("ab", 2));
  const char stored[5] = {'a', 'b', 0, 0, 0};
  Row *padded = make_heap_row(curr_mem(), rec_s(stored, 5), false);
  std::vector<int> got = {get_parti_no(&tab_, rec_s("ab ", 3)), get_parti_no(&tab_, padded),
                          get_parti_no(&tab_, row_srow(padded)), get_parti_no(&tab_, key_s("ab", 2)),
                          get_parti_no(&tab_, key_s("ab ", 3)), get_parti_no(&tab_, key_s(stored, 5))};
  for (int g : got) EXPECT_EQ(g, want);
  // A pruned "S = 'ab'" keeps the partition the padded row went to.
  Key *lo = key_s("ab", 2), *hi = key_s("ab", 2);
  // If pruning chose a partition other than the one routing chose, a query for 'ab' would miss the
  // stored row.
  for (int p = 0; p < 7; p++) EXPECT_EQ(test_parti_cond(&tab_, lo, hi, 1, p), p == want) << p;
  unsigned char map[1] = {0};
  clip_partitions(&tab_, lo, hi, 1, map);
  // One byte is enough for seven partitions, and only the bit of the chosen one may be set.
  EXPECT_EQ(map[0], 1u << want);
}

TEST_F(PartiRoute, SubPartitionsAndUnpartitionedTables) {
  EXPECT_EQ(get_parti_no(&tab_, rec(5)), 0);
  EXPECT_EQ(get_subparti_no(&tab_, rec(5)), 0);
  EXPECT_EQ(get_subparti_no(&tab_, key_of({5})), 0);
  range({10, 20});
  // The partition comes from A and the sub-partition from B, each level with its own key columns.
  define(SUBPARTI, PARTI_LIST, {1}, {key_of({1}), key_of({2})});
  Record *r = rec(15, 2);
  Row *row = make_heap_row(curr_mem(), r, false);
  // The number is local to the partition: B = 2 is the second list entry, so the answer is 1
  // whatever A holds.
  EXPECT_EQ(get_subparti_no(&tab_, r), 1);
  EXPECT_EQ(get_subparti_no(&tab_, row), 1);
  EXPECT_EQ(get_subparti_no(&tab_, row_srow(row)), 1);
  // A Key holds only the key columns of the level asked about, so B's value is entry 0 here
  // although B is column 1 of the table.
  EXPECT_EQ(get_subparti_no(&tab_, key_of({2})), 1);
  EXPECT_EQ(get_subparti_no(&tab_, rec(15, 3)), -1);
}

TEST_F(PartiRoute, RouteTableRecordRaisesForNoPartitionAndOffLine) {
  range({10, 20});
  // Where get_parti_no returns -1, route_table_record raises. Each level has its own error number.
  EXPECT_EQ(raised([&] { route_table_record(&tab_, rec(25)); }), ERR_NO_PARTI);
  EXPECT_EQ(raised([&] { route_table_record(&tab_, rec(Opt{})); }), ERR_NO_PARTI);
  define(SUBPARTI, PARTI_LIST, {1}, {key_of({1}), key_of({2})});
  // The result combines both levels: partition 1 times two sub-partitions plus sub-partition 1
  // makes 3.
  EXPECT_EQ(route_table_record(&tab_, rec(15, 2)), 3);
  EXPECT_EQ(raised([&] { route_table_record(&tab_, rec(15, 7)); }), ERR_NO_SUBPARTI);
  // Until this bitmap is set the pointer is null and no partition counts as off line, which is why
  // the same partition was accepted above.
  uint8_t online = 0x1;  // partition 1 off line
  char *names[] = {const_cast<char *>("P0"), const_cast<char *>("P1")};
  tab_.parti_online = &online;
  tab_.parti_names = names;
  EXPECT_EQ(raised([&] { route_table_record(&tab_, rec(15, 1)); }), ERR_PARTI_OFFLINE);
  // Partition 0 still has its bit set, so its rows keep routing while partition 1 is refused.
  EXPECT_EQ(route_table_record(&tab_, rec(5, 1)), 0);
  tab_.parti_online = nullptr;
}

TEST_F(PartiRoute, IntervalCheckKeepsTheDdlPartitionsOnly) {
  range({10, 20, 30});
  tab_.auto_parti_type = 3;
  tab_.auto_parti_span = 1;
  // The last partition that the DDL defined. Numbers up to 1 are returned directly; a record that
  // lands in partition 2, or above all bounds, goes through the interval check.
  tab_.auto_parti_no = 1;
  EXPECT_EQ(get_parti_no(&tab_, rec(5)), 0);
  EXPECT_EQ(get_parti_no(&tab_, rec(15)), 1);
  // Partition 2 was added by the interval extension, and a key above the
  // last bound would need one: the interval check takes over, and refuses
  // a key column that is no date (before it takes any lock).
  EXPECT_EQ(raised([&] { get_parti_no(&tab_, rec(25)); }), ERR_AUTO_PARTI_KEY);
  EXPECT_EQ(raised([&] { get_parti_no(&tab_, rec(35)); }), ERR_AUTO_PARTI_KEY);
  // NULL does not reach the interval check and gets the ordinary error for a missing partition.
  EXPECT_EQ(raised([&] { get_parti_no(&tab_, rec(Opt{})); }), ERR_NO_PARTI);
  // The serialised-row and key forms have no interval check.
  EXPECT_EQ(get_parti_no(&tab_, key_of({25})), 2);
}

TEST_F(PartiRoute, ExistPartiCoversByValue) {
  range({10, 20});
  EXPECT_TRUE(exist_parti(&tab_, key_of({15})));
  // The last bound counts as covered here, although a record with 20 would find no partition.
  // exist_parti is therefore no substitute for routing.
  EXPECT_TRUE(exist_parti(&tab_, key_of({20})));
  EXPECT_FALSE(exist_parti(&tab_, key_of({25})));
  range({10, 20, MAXV});
  EXPECT_TRUE(exist_parti(&tab_, key_of({25})));
  // A list covers only values it names, so 2, lying between 1 and 3, is not covered.
  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({3})});
  EXPECT_TRUE(exist_parti(&tab_, key_of({3})));
  EXPECT_FALSE(exist_parti(&tab_, key_of({2})));
  define(PARTI, PARTI_HASH, {0}, {}, 4);
  EXPECT_TRUE(exist_parti(&tab_, key_of({2})));
}

// Partitions the tests keep for one range [lo, hi].
std::vector<int> kept(const Table *t, Key *lo, Key *hi) {
  std::vector<int> out;
  // Asks the pruning test about each partition in turn, so its answer can be compared with the
  // bitmap that clip_partitions fills for the same range.
  for (int p = 0; p < t->parti_num; p++)
    if (test_parti_cond(t, lo, hi, 1, p)) out.push_back(p);
  return out;
}
// Reads the map with the lowest bit first: partition 9 would be bit 1 of byte 1. The map must have
// a bit for each of the n partitions.
std::vector<int> bits(const unsigned char *map, int n) {
  std::vector<int> out;
  for (int p = 0; p < n; p++)
    if ((map[p / 8] >> (p % 8)) & 1) out.push_back(p);
  return out;
}

TEST_F(PartiRoute, PruningTestsAndClips) {
  using V = std::vector<int>;
  range({10, 20, 30});
  // Partition 1 holds 10 to 19 and partition 2 holds 20 to 29, so the range 15 to 25 touches both.
  EXPECT_EQ(kept(&tab_, key_of({15}), key_of({25})), (V{1, 2}));
  // 20 is the exclusive bound of partition 1, so only partition 2 can hold it.
  EXPECT_EQ(kept(&tab_, key_of({20}), key_of({20})), (V{2}));
  EXPECT_EQ(kept(&tab_, key_of({MINV}), key_of({5})), (V{0}));
  // A low key without entries is open below, a high key without entries open above.
  EXPECT_EQ(kept(&tab_, key_of({}), key_of({5})), (V{0}));
  EXPECT_EQ(kept(&tab_, key_of({}), key_of({25})), (V{0, 1, 2}));
  EXPECT_EQ(kept(&tab_, key_of({25}), key_of({})), (V{2}));
  unsigned char map[1] = {0};
  clip_partitions(&tab_, key_of({15}), key_of({25}), 1, map);
  EXPECT_EQ(bits(map, 3), (V{1, 2}));
  // The map is cleared before every call, so that bits of the previous range cannot pass for
  // results of this one.
  map[0] = 0;
  clip_partitions(&tab_, key_of({}), key_of({15}), 1, map);
  EXPECT_EQ(bits(map, 3), (V{0, 1}));
  range({10, 20, MAXV});
  map[0] = 0;
  clip_partitions(&tab_, key_of({MINV}), key_of({15}), 1, map);
  EXPECT_EQ(bits(map, 3), (V{0, 1}));

  define(PARTI, PARTI_LIST, {0}, {key_of({1}), key_of({3}), key_of({5}), key_of({MAXV})});
  // 3 lies within 2 to 4 and keeps partition 1. The marked partition 3 stays as well, because rows
  // with 2 or 4 would be stored there.
  EXPECT_EQ(kept(&tab_, key_of({2}), key_of({4})), (V{1, 3}));
  map[0] = 0;
  clip_partitions(&tab_, key_of({2}), key_of({4}), 1, map);
  EXPECT_EQ(bits(map, 4), (V{1, 3}));

  define(PARTI, PARTI_HASH, {0}, {}, 4);
  const int p7 = get_parti_no(&tab_, key_of({7}));
  EXPECT_EQ(kept(&tab_, key_of({7}), key_of({7})), (V{p7}));
  // Hash prunes only when both ends are equal. Neighbouring values may hash anywhere, so even 7 to
  // 8 keeps all four partitions.
  EXPECT_EQ(kept(&tab_, key_of({7}), key_of({8})), (V{0, 1, 2, 3}));
  map[0] = 0;
  clip_partitions(&tab_, key_of({7}), key_of({7}), 1, map);
  EXPECT_EQ(bits(map, 4), (V{p7}));
  map[0] = 0;
  clip_partitions(&tab_, key_of({7}), key_of({8}), 1, map);
  EXPECT_EQ(bits(map, 4), (V{0, 1, 2, 3}));
}

TEST_F(PartiRoute, SeveralRangesPassWhenAnyDoes) {
  range({10, 20, 30});
  // Lows and highs pair up by position, giving 1 to 5 and 25 to 26. The first keeps partition 0
  // and the second partition 2; partition 1 lies between them and must go.
  Key *lows = key_array({key_of({1}), key_of({25})});
  Key *highs = key_array({key_of({5}), key_of({26})});
  std::vector<int> got;
  for (int p = 0; p < 3; p++)
    if (test_parti_cond(&tab_, lows, highs, 2, p)) got.push_back(p);
  EXPECT_EQ(got, (std::vector<int>{0, 2}));
}

TEST_F(PartiRoute, NameTests) {
  char *names[] = {const_cast<char *>("p1"), const_cast<char *>("p2")};
  char *subs[] = {const_cast<char *>("s1")};
  tab_.parti_type = PARTI_RANGE;
  tab_.parti_num = 2;
  tab_.parti_names = names;
  tab_.subparti_type = PARTI_HASH;
  tab_.subparti_num = 1;
  tab_.subparti_names = subs;
  // P3 names no partition of this table; it is simply never matched. The clip is in capitals while
  // the table's names are in small letters.
  List *l = lcons(const_cast<char *>("P1"), lcons(const_cast<char *>("P3"), nullptr));
  // The first member tells the level: 0 for partition names, 1 for sub-partition names. A clip of
  // the other level, or a null clip, lets everything pass, whereas an empty list at its own level
  // lets nothing pass.
  PartiClip parts{0, l}, subclip{1, lcons(const_cast<char *>("S1"), nullptr)}, empty{0, nullptr};
  // The setting is global to the process, so it is saved here and put back at the end for the
  // tests that follow.
  bool caps = g_cata_caps;
  g_cata_caps = true;
  EXPECT_TRUE(test_parti_name(&tab_, 0, &parts));
  EXPECT_FALSE(test_parti_name(&tab_, 1, &parts));
  EXPECT_TRUE(test_parti_name(&tab_, 1, &subclip));
  EXPECT_TRUE(test_parti_name(&tab_, 1, nullptr));
  EXPECT_FALSE(test_parti_name(&tab_, 0, &empty));
  EXPECT_TRUE(test_subparti_name(&tab_, 0, &subclip));
  EXPECT_TRUE(test_subparti_name(&tab_, 0, &parts));
  // With the setting off, case counts, and "P1" no longer matches "p1".
  g_cata_caps = false;
  EXPECT_FALSE(test_parti_name(&tab_, 0, &parts));
  g_cata_caps = caps;
}

// ---- index members -------------------------------------------------------------------

class IndexPrune : public PartiRoute {
 protected:
  // The base set-up runs first, because the index points at the table it prepares.
  void SetUp() override {
    PartiRoute::SetUp();
    x_.table = &tab_;
    x_.mem = curr_mem();
    x_.parti_num = 1;
    x_.subparti_num = 1;
  }
  // The counterpart of define for the index. Its partition key is fixed to column 0, and the
  // bounds are kept in the fixture because the index holds only a pointer to them.
  void xdefine(int type, std::vector<Key *> bounds, int num = -1) {
    bounds_.push_back(bounds);
    xkeys_ = {0};
    x_.parti_type = type;
    x_.parti_key_num = 1;
    x_.parti_keys = xkeys_.data();
    x_.parti_num = num >= 0 ? num : static_cast<int>(bounds.size());
    x_.parti_vals = bounds.empty() ? nullptr : bounds_.back().data();
  }
  // Raw storage of index_size(2) bytes, more than a plain member would reserve, in which the next
  // line constructs the Index. It must be declared before x_: members are initialised in order,
  // and clearing the buffer later would wipe the index.
  alignas(Index) char xbuf_[index_size(2)] = {};
  Index &x_ = *new (xbuf_) Index{};
  std::vector<int> xkeys_;
};

TEST_F(IndexPrune, RangeClipsAndPointForm) {
  xdefine(PARTI_RANGE, {key_of({10}), key_of({20})});
  unsigned char map[1] = {0};
  // Keeping partitions that cannot match costs only time, so callers must take the map as a
  // superset of the partitions with matching rows.
  clip_partitions(&x_, key_of({25}), key_of({40}), 1, map);
  EXPECT_EQ(bits(map, 2), (std::vector<int>{0, 1}));  // above every bound: both ends fall back
  map[0] = 0;
  clip_partitions(&x_, key_of({5}), key_of({15}), 1, map);
  EXPECT_EQ(bits(map, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(test_parti_cond(&x_, key_of({}), key_of({5}), 1, 0), 1);  // open below
  EXPECT_EQ(test_parti_cond(&x_, key_of({15}), key_of({16}), 1, 0), 0);
  // The form with a single key tests one point: 15 belongs to partition 1 and not to 0, and 5
  // belongs to 0.
  EXPECT_EQ(test_parti_cond(&x_, key_of({15}), 0), 0);
  EXPECT_EQ(test_parti_cond(&x_, key_of({15}), 1), 1);
  EXPECT_EQ(test_parti_cond(&x_, key_of({5}), 0), 1);

  // The point 5 has its own partition 1, yet the marked partition 3 is kept too. Routing would
  // choose only one; the pruning test may keep more.
  xdefine(PARTI_LIST, {key_of({1}), key_of({5}), key_of({9}), key_of({MAXV})});
  std::vector<int> got;
  for (int p = 0; p < 4; p++)
    if (test_parti_cond(&x_, key_of({5}), p)) got.push_back(p);
  EXPECT_EQ(got, (std::vector<int>{1, 3}));
}

}  // namespace parti_route_test
