// The hash tables and the hash join: bucket sizing, the switch to partition
// mode at the 2001st build row with the held rows written latest first,
// every join type against a reference join computed here (in memory
// and spilled under a quota of a few blocks), empty inputs, equal build keys, constant filters, join type
// 4, the matched counter, keys equal under their collation, and a begin
// after stop.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashjoin.h"
#include "executor/hashtab.h"
#include "hashagg_fixture.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace hashjoin_test {

using namespace hashagg_test;

const std::vector<TypeID> kTwo = {TID_I8, TID_I8};
const std::vector<TypeID> kFour = {TID_I8, TID_I8, TID_I8, TID_I8};

// Rows (key, id): key NULL for every null_every-th row, else the id mapped
// by key_of.
std::vector<TRow> keyed(int n, int null_every, int64_t (*key_of)(int64_t)) {
  std::vector<TRow> rows;
  for (int64_t i = 0; i < n; i++) {
    Cell k = (null_every > 0 && i % null_every == 0) ? Cell{} : Cell{key_of(i)};
    rows.push_back({k, Cell{i}});
  }
  return rows;
}

// The join of probe rows p and build rows b on equal non-NULL keys, every
// type, rows (probe key, probe id, build key, build id) with NULLs for the
// side without partner; the build rows are found through an ordered index
// of their keys.
std::vector<TRow> nested_loop(const std::vector<TRow> &p, const std::vector<TRow> &b, int jtype) {
  std::vector<TRow> out;
  std::vector<bool> bhit(b.size(), false);
  std::multimap<int64_t, size_t> index;
  for (size_t j = 0; j < b.size(); j++)
    if (std::holds_alternative<int64_t>(b[j][0])) index.emplace(std::get<int64_t>(b[j][0]), j);
  for (const TRow &pr : p) {
    bool hit = false;
    if (std::holds_alternative<int64_t>(pr[0])) {
      auto [lo, hi] = index.equal_range(std::get<int64_t>(pr[0]));
      for (auto it = lo; it != hi; ++it) {
        hit = true;
        bhit[it->second] = true;
        out.push_back({pr[0], pr[1], b[it->second][0], b[it->second][1]});
      }
    }
    if (!hit && (jtype == 1 || jtype == 2)) out.push_back({pr[0], pr[1], Cell{}, Cell{}});
  }
  if (jtype == 2 || jtype == 3)
    for (size_t j = 0; j < b.size(); j++)
      if (!bhit[j]) out.push_back({Cell{}, Cell{}, b[j][0], b[j][1]});
  return out;
}

class HashJoinTest : public OpEnv {
 protected:
  // A join of probe rows over build rows on key = key, targets all four
  // columns; the join filter is the key equality.
  HashJoin *join(std::vector<TRow> prow, std::vector<TRow> brow, int jtype, Eval *post = nullptr,
                 Eval *jf_extra = nullptr) {
    probe_ = std::make_unique<VecScan>(kTwo, std::move(prow));
    build_ = std::make_unique<VecScan>(kTwo, std::move(brow));
    Eval *pk = col(probe_.get(), 0, TID_I8), *bk = col(build_.get(), 0, TID_I8);
    Eval *jf = op("=", pk, bk, TID_I8);
    if (jf_extra) jf = make_bool_and(curr_mem(), jf, jf_extra);
    Eval **tg = evals({col(probe_.get(), 0, TID_I8), col(probe_.get(), 1, TID_I8), col(build_.get(), 0, TID_I8),
                       col(build_.get(), 1, TID_I8)});
    auto *hj = mk<HashJoin>(curr_mem(), 4, tg, probe_.get(), build_.get(), 1, evals({pk}), evals({bk}), jf, post,
                            static_cast<JType>(jtype), 1, 0);
    ws_ = ws_alloc(nullptr, ws_counter());
    return hj;
  }
  std::unique_ptr<VecScan> probe_;
  std::unique_ptr<VecScan> build_;
  char *ws_ = nullptr;
};

TEST_F(HashJoinTest, BucketCountsFollowTheRowCounts) {
  EXPECT_EQ(hash_mem_buckets(0), 10u);
  EXPECT_EQ(hash_mem_buckets(9999), 10009u);
  EXPECT_EQ(hash_mem_buckets(10000), 5010u);
  EXPECT_EQ(hash_mem_buckets(8000000), 3000000u);
  EXPECT_EQ(hash_parti_buckets(15), 10u);
  EXPECT_EQ(hash_parti_buckets(100000), 50000u);
}

TEST_F(HashJoinTest, NullAndEmptyKeysHashAlikeAndEqualValuesOfOtherWidthsToo) {
  ZPVar null{}, empty{}, four{}, eight{};
  empty.flags = VAR_NOTNULL;
  int32_t x4 = -5;
  int64_t x8 = -5;
  var_set_bytes(&four, &x4, 4);
  var_set_bytes(&eight, &x8, 8);
  EXPECT_EQ(hash_value_bytes(0, &null), 0);
  EXPECT_EQ(hash_value_bytes(77, &null), hash_value_bytes(77, &empty));
  EXPECT_EQ(hash_value_canon(3, &four, TID_I4), hash_value_canon(3, &eight, TID_I8));
  // Text hashes by its collation's weights (the default collation ignores case).
  ZPVar lo{}, up{};
  var_set_bytes(&lo, "abc", 3);
  var_set_bytes(&up, "ABC", 3);
  EXPECT_EQ(hash_value_canon(0, &lo, TID_CHAR), hash_value_canon(0, &up, TID_CHAR));
  EXPECT_NE(hash_value_bytes(0, &lo), hash_value_bytes(0, &up));
  var_free(&four);
  var_free(&eight);
  var_free(&lo);
  var_free(&up);
}

// Every integer width hashes as tag_hash over the 8 bytes of its 64-bit
// value (sign extended), seeds chained, NULL as the empty key: the in-line
// path for 4- and 8-byte values and the general one for the others agree.
TEST_F(HashJoinTest, IntegerKeysHashAsTheirSixtyFourBitValue) {
  const int64_t values[] = {0, 1, -1, 127, -128, 32767, -32768, 2147483647, -2147483647 - 1, 4294967295LL,
                            INT64_MAX, INT64_MIN, 0x123456789ALL, -0x123456789ALL};
  const int32_t seeds[] = {0, 3, -7, 1315423910};
  struct Width {
    TypeID type;
    int len;
    int64_t lo, hi;
  } widths[] = {{TID_I1, 1, -128, 127}, {TID_I2, 2, -32768, 32767},
                {TID_I4, 4, -2147483647 - 1, 2147483647}, {TID_I8, 8, INT64_MIN, INT64_MAX}};
  int checked = 0;
  for (const Width &w : widths)
    for (int64_t x : values) {
      if (x < w.lo || x > w.hi) continue;
      ZPVar v{};
      // The value's low len bytes (this machine is little-endian).
      var_set_bytes(&v, &x, w.len);
      for (int32_t seed : seeds) {
        EXPECT_EQ(hash_value_canon(seed, &v, w.type), tag_hash(seed, &x, 8)) << w.len << " " << x << " " << seed;
        EXPECT_EQ(hash_value_canon(seed, &v, w.type | 0x8000), tag_hash(seed, &x, 8)) << "flagged type " << x;
        // Chained: a second key hashed on the first one's result.
        const int32_t h = hash_value_canon(seed, &v, w.type);
        EXPECT_EQ(hash_value_canon(h, &v, w.type), tag_hash(tag_hash(seed, &x, 8), &x, 8));
      }
      var_free(&v);
      checked++;
    }
  EXPECT_EQ(checked, 5 + 7 + 9 + 14);
  ZPVar null{};
  EXPECT_EQ(hash_value_canon(9, &null, TID_I4), tag_hash(9, nullptr, 0));
}

// Every join type equals the reference join of the same rows, with NULL
// keys on both sides and repeated keys, in memory and in partition mode (a
// quota of four blocks for the row store).
TEST_F(HashJoinTest, EveryJoinTypeEqualsTheReferenceInMemoryAndSpilled) {
  auto prow = keyed(3000, 41, [](int64_t i) { return (i * 7) % 2600; });
  auto brow = keyed(5000, 97, [](int64_t i) { return i % 1900; });
  for (bool spill : {false, true}) {
    for (int jt = 0; jt <= 3; jt++) {
      SCOPED_TRACE("spill " + std::to_string(spill) + " join type " + std::to_string(jt));
      max_sga_once = spill ? 4 : default_quota();
      WsBuild wb;
      HashJoin *hj = join(prow, brow, jt);
      std::vector<TRow> got;
      hj->init(ws_);
      ASSERT_TRUE(hj->begin(ws_));
      EXPECT_EQ(hj->hj_state(ws_)->parti_mode, spill ? 1 : 0);
      while (hj->next(ws_)) got.push_back(row_of(hj, ws_, kFour));
      hj->stop(ws_);
      hj->clean(ws_);
      EXPECT_EQ(sorted(got), sorted(nested_loop(prow, brow, jt)));
    }
  }
}

// Row 2000 is the last one of the store's own arena; with no shared block
// row 2001 starts partition mode: the 2000 held rows go to the build files
// latest first, then the later rows in reading order.
TEST_F(HashJoinTest, TheSwitchWritesTheHeldRowsLatestFirst) {
  max_sga_once = 0;
  hash_parti_num = 16;
  auto brow = keyed(2100, 0, [](int64_t i) { return i; });
  WsBuild wb;
  HashJoin *hj = join({{Cell{int64_t{1}}, Cell{int64_t{1}}}}, brow, 0);
  hj->init(ws_);
  hj->prepare(ws_);
  HashJoinState *s = hj->hj_state(ws_);
  ASSERT_EQ(s->parti_mode, 1);
  EXPECT_EQ(s->held, 2000u);
  EXPECT_EQ(s->parti_num, 16);
  int64_t total = 0;
  for (int p = 0; p < 16; p++) {
    HashParti &pt = s->partis[p];
    total += pt.build_rows;
    vf_seek(pt.build, 0, 0);
    ZPVar img{};
    uint32_t h = 0;
    std::vector<int64_t> ids;
    while (spill_get(pt.build, &h, &img)) {
      ZPVar id{};
      srow_get_var(reinterpret_cast<const SRow *>(var_data(&img)), 1, &id);
      ids.push_back(std::get<int64_t>(get_cell(&id, TID_I8)));
      EXPECT_EQ(h % 16, static_cast<uint32_t>(p));
      var_free(&id);
    }
    var_free(&img);
    EXPECT_EQ(static_cast<int32_t>(ids.size()), pt.build_rows);
    // The held rows (ids below 2000) descending, then the later ones ascending.
    size_t k = 0;
    while (k < ids.size() && ids[k] < 2000) k++;
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + static_cast<long>(k), std::greater<int64_t>()));
    EXPECT_TRUE(std::is_sorted(ids.begin() + static_cast<long>(k), ids.end()));
    for (size_t j = k; j < ids.size(); j++) EXPECT_GE(ids[j], 2000);
  }
  EXPECT_EQ(total, 2100);
  hj->stop(ws_);
  hj->clean(ws_);
}

// Empty sides: an empty build side ends inner and right joins before the
// probe input is begun, and gives left and full joins every probe row alone;
// an empty probe side gives right and full joins every build row alone.
TEST_F(HashJoinTest, EmptySides) {
  auto three = keyed(3, 0, [](int64_t i) { return i; });
  for (int jt = 0; jt <= 3; jt++) {
    SCOPED_TRACE(jt);
    {
      WsBuild wb;
      HashJoin *hj = join(three, {}, jt);
      auto got = run(hj, ws_, kFour);
      EXPECT_EQ(sorted(got), sorted(nested_loop(three, {}, jt)));
      EXPECT_EQ(probe_->begins, (jt == 0 || jt == 3) ? 0 : 1);
    }
    {
      WsBuild wb;
      HashJoin *hj = join({}, three, jt);
      auto got = run(hj, ws_, kFour);
      EXPECT_EQ(sorted(got), sorted(nested_loop({}, three, jt)));
      EXPECT_EQ(got.size(), (jt == 2 || jt == 3) ? 3u : 0u);
    }
  }
}

// A probe row meets every build row of its key, in memory in the build
// rows' reading order; matched tells joined rows from rows without partner.
TEST_F(HashJoinTest, EqualBuildKeysJoinEachInReadingOrder) {
  std::vector<TRow> b = {{Cell{int64_t{5}}, Cell{int64_t{10}}},
                         {Cell{int64_t{5}}, Cell{int64_t{11}}},
                         {Cell{int64_t{6}}, Cell{int64_t{12}}},
                         {Cell{int64_t{5}}, Cell{int64_t{13}}}};
  std::vector<TRow> p = {{Cell{int64_t{5}}, Cell{int64_t{1}}}, {Cell{int64_t{9}}, Cell{int64_t{2}}}};
  WsBuild wb;
  HashJoin *hj = join(p, b, 1);
  hj->init(ws_);
  ASSERT_TRUE(hj->begin(ws_));
  std::vector<int64_t> ids;
  std::vector<uint32_t> m;
  while (hj->next(ws_)) {
    TRow r = row_of(hj, ws_, kFour);
    ids.push_back(std::holds_alternative<int64_t>(r[3]) ? std::get<int64_t>(r[3]) : -1);
    m.push_back(hj->get_matched());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 11, 13, -1}));
  EXPECT_GT(m[0], 0u);
  EXPECT_GT(m[2], 0u);
  EXPECT_EQ(m[3], 0u);
  EXPECT_FALSE(hj->next(ws_));
  hj->stop(ws_);
  hj->clean(ws_);
}

// Constant filters: a false or NULL post-join filter gives no rows for any
// type; a false join filter empties only the inner join. Join type 4 gives
// no rows. A left join's probe row whose only pair fails the post-join
// filter is not produced alone; a right join's build row accepted by the
// join filter but refused by the post-join filter is not produced alone.
TEST_F(HashJoinTest, FiltersAndTypeFour) {
  auto rows = keyed(4, 0, [](int64_t i) { return i; });
  for (int jt = 0; jt <= 3; jt++) {
    for (int b : {0, -1}) {
      WsBuild wb;
      HashJoin *hj = join(rows, rows, jt, const_bool(b));
      EXPECT_TRUE(run(hj, ws_, kFour).empty());
    }
    WsBuild wb;
    HashJoin *hj = join(rows, rows, jt, nullptr, const_bool(0));
    EXPECT_EQ(run(hj, ws_, kFour).size(), jt == 0 ? 0u : (jt == 2 ? 8u : 4u));
  }
  {
    WsBuild wb;
    HashJoin *hj = join(rows, rows, 4);
    EXPECT_TRUE(run(hj, ws_, kFour).empty());
  }
  for (int jt : {1, 3}) {
    WsBuild wb;
    // post-join filter: the build id is not 2
    auto *hj0 = join(rows, rows, jt);
    (void)hj0;
    Eval *post = op("<>", col(build_.get(), 1, TID_I8), const_i8(2), TID_I8);
    HashJoin *hj = mk<HashJoin>(curr_mem(), 4, hj0->targets, probe_.get(), build_.get(), 1, hj0->probe_keys,
                                hj0->build_keys, hj0->join_cond, post, static_cast<JType>(jt), 1, 0);
    ws_ = ws_alloc(nullptr, ws_counter());
    auto got = run(hj, ws_, kFour);
    EXPECT_EQ(got.size(), 3u) << jt;
    for (const TRow &r : got) EXPECT_NE(r[3], Cell{int64_t{2}});
  }
}

// Keys that the join's equality holds equal under the collation (case
// differences) meet, in memory and spilled.
TEST_F(HashJoinTest, KeysEqualUnderTheCollationMeet) {
  const std::vector<TypeID> ct = {TID_CHAR, TID_I8};
  std::vector<TRow> b, p;
  for (int64_t i = 0; i < 2500; i++) b.push_back({Cell{"key" + std::to_string(i)}, Cell{i}});
  for (int64_t i = 0; i < 2500; i += 5) p.push_back({Cell{"KEY" + std::to_string(i)}, Cell{i}});
  for (bool spill : {false, true}) {
    max_sga_once = spill ? 4 : default_quota();
    WsBuild wb;
    auto pr = std::make_unique<VecScan>(ct, p);
    auto br = std::make_unique<VecScan>(ct, b);
    Eval *pk = col(pr.get(), 0, TID_CHAR), *bk = col(br.get(), 0, TID_CHAR);
    Eval **tg = evals({col(pr.get(), 1, TID_I8), col(br.get(), 1, TID_I8)});
    auto *hj = mk<HashJoin>(curr_mem(), 2, tg, pr.get(), br.get(), 1, evals({pk}), evals({bk}), op("=", pk, bk, TID_CHAR),
                            nullptr, JT_INNER, 1, 0);
    char *ws = ws_alloc(nullptr, ws_counter());
    auto got = run(hj, ws, kTwo);
    ASSERT_EQ(got.size(), 500u) << spill;
    for (const TRow &r : got) EXPECT_EQ(r[0], r[1]);
  }
}

// A begin after stop rebuilds and joins afresh; a begin without stop joins
// the probe input again over the same table.
TEST_F(HashJoinTest, BeginAgain) {
  auto rows = keyed(5, 0, [](int64_t i) { return i % 3; });
  WsBuild wb;
  HashJoin *hj = join(rows, rows, 2);
  auto want = sorted(nested_loop(rows, rows, 2));
  hj->init(ws_);
  for (int round = 0; round < 3; round++) {
    std::vector<TRow> got;
    ASSERT_TRUE(hj->begin(ws_));
    while (hj->next(ws_)) got.push_back(row_of(hj, ws_, kFour));
    EXPECT_EQ(sorted(got), want) << round;
    if (round == 1) hj->stop(ws_);
  }
  EXPECT_EQ(build_->begins, 2);
  hj->stop(ws_);
  hj->clean(ws_);
}

}  // namespace hashjoin_test

namespace hashjoin_test {

// A fingerprint of a row, for comparing large multisets of rows.
uint64_t fingerprint(const TRow &r) {
  uint64_t h = 1469598103934665603ull;
  for (const Cell &c : r) {
    uint64_t x = std::holds_alternative<int64_t>(c) ? static_cast<uint64_t>(std::get<int64_t>(c)) * 0x9E3779B97F4A7C15ull + 7
                                                    : 0x5555;
    h = (h ^ x) * 1099511628211ull;
  }
  return h;
}

// Over 50,000 rows a join of every type, a DISTINCT and a GROUP BY give
// the same multisets of rows under a quota of 8 blocks (64 partitions)
// as with the default quota, and the small quota does make them spill.
// Build keys mostly occur twice and a third of the probe keys have no
// partner; rows and quota are in the same ratio as 200,000 rows under 32
// blocks, so about the same share of the rows spills.
TEST_F(HashJoinTest, SpilledAndInMemoryGiveTheSameRows) {
  const int64_t n = 50000;
  std::vector<TRow> brow, prow;
  for (int64_t i = 0; i < n; i++) {
    brow.push_back({i % 101 == 0 ? Cell{} : Cell{i % (n / 2)}, Cell{i}});
    prow.push_back({i % 89 == 0 ? Cell{} : Cell{(i * 7) % (n * 3 / 4)}, Cell{i}});
  }
  hash_parti_num = 64;
  struct Case {
    const char *name;
    int kind;  // 0..3 join type, 4 DISTINCT, 5 GROUP BY
  };
  for (const Case &c : {Case{"inner", 0}, Case{"left", 1}, Case{"full", 2}, Case{"right", 3}, Case{"distinct", 4},
                        Case{"group", 5}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> got[2];
    for (int pass = 0; pass < 2; pass++) {
      max_sga_once = pass == 0 ? default_quota() : 8;
      WsBuild wb;
      auto pr = std::make_unique<VecScan>(kTwo, prow);
      auto br = std::make_unique<VecScan>(kTwo, brow);
      Scan *root;
      std::vector<TypeID> types = kFour;
      if (c.kind <= 3) {
        Eval *pk = col(pr.get(), 0, TID_I8), *bk = col(br.get(), 0, TID_I8);
        Eval **tg = evals({col(pr.get(), 0, TID_I8), col(pr.get(), 1, TID_I8), col(br.get(), 0, TID_I8),
                           col(br.get(), 1, TID_I8)});
        root = mk<HashJoin>(curr_mem(), 4, tg, pr.get(), br.get(), 1, evals({pk}), evals({bk}),
                            op("=", pk, bk, TID_I8), nullptr, static_cast<JType>(c.kind), 1, 0);
      } else if (c.kind == 4) {
        // DISTINCT key, id / 3: 3 rows a distinct pair.
        Eval *third = op("/", col(br.get(), 1, TID_I8), const_i8(3), TID_I8);
        root = mk<Distinct>(curr_mem(), br.get(), evals({col(br.get(), 0, TID_I8), third}), 2, 1000u, uint16_t{1},
                            uint16_t{0}, 2);
        types = kTwo;
      } else {
        auto **ag = static_cast<Aggre **>(mc_alloc0(curr_mem(), sizeof(Aggre *) * 2));
        ag[0] = get_aggregate("COUNT", get_type(TID_I8));
        ag[1] = get_aggregate("MAX", get_type(TID_I8));
        auto *kt = static_cast<TypeID *>(mc_alloc0(curr_mem(), sizeof(TypeID)));
        kt[0] = TID_I8;
        auto *cmps = static_cast<GrpCmpFn *>(mc_alloc0(curr_mem(), sizeof(GrpCmpFn)));
        cmps[0] = reinterpret_cast<GrpCmpFn>(get_type(TID_I8)->compare);
        root = mk<HashGroup>(curr_mem(), pr.get(), 1, 0, 2,
                             evals({col(pr.get(), 0, TID_I8), const_i8(1), col(pr.get(), 1, TID_I8)}), kt, cmps, ag,
                             1000.0, uint16_t{1}, uint16_t{0}, nullptr);
        types = {TID_I8, TID_I8, TID_I8};
      }
      char *ws = ws_alloc(nullptr, ws_counter());
      root->init(ws);
      ASSERT_TRUE(root->begin(ws));
      bool spilled = c.kind <= 3   ? static_cast<HashJoin *>(root)->hj_state(ws)->parti_mode != 0
                     : c.kind == 4 ? static_cast<Distinct *>(root)->ds_state(ws)->parti_mode != 0
                                   : static_cast<HashGroup *>(root)->hg_state(ws)->pending_num > 0;
      EXPECT_EQ(spilled, pass == 1);
      while (root->next(ws)) got[pass].push_back(fingerprint(row_of(root, ws, types)));
      root->stop(ws);
      root->clean(ws);
      std::sort(got[pass].begin(), got[pass].end());
    }
    EXPECT_GT(got[0].size(), 1000u);
    EXPECT_TRUE(got[0] == got[1]) << got[0].size() << " rows in memory, " << got[1].size() << " spilled";
  }
}

}  // namespace hashjoin_test
