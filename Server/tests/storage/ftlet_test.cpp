// Full-text lets on real stores: formatting and the descriptor, word rows,
// the prefix search, item inserts with page and root splits, the page
// reserve and the let-full mark, deletion marks, the rebuild of the
// non-leaf levels, the order of word items and concurrent inserts.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "btlet_test_fixture.h"
#include "storage/ftlet.h"

namespace ftlet_test {

using namespace btfix;

// One word row as the leaf level holds it.
struct RowView {
  int page;
  std::string word;
  std::vector<int64_t> raw;  // stored values (a deleted item: -pos - 2)
  std::vector<int> counts;
};

class FtletPages : public BtletEnv {
 protected:
  // A let whose first page holds the full row of X (32 items) and is
  // itself full (10 bytes free), the page the next insertion of X goes to.
  void full_row_in_full_page(Store *&s) {
    s = new_ft();
    ASSERT_NE(s, nullptr);
    for (int i = 1; i <= 32; i++) ASSERT_EQ(ins(s, "X", 10 * i), 0);
    for (int k = 0; blk_free_size(page(s, 1).data()) > 600; k++) ASSERT_EQ(ins(s, "Y" + long_word(k, 500), 1), 0);
    int fill = blk_free_size(page(s, 1).data()) - 4 - FT_LHDR - FT_ITEM - 10;
    ASSERT_EQ(ins(s, "Z" + std::string(static_cast<size_t>(fill - 1), 'z'), 1), 0);
    ASSERT_EQ(blk_free_size(page(s, 1).data()), 10);
    ASSERT_EQ(s->hot_blk, 1);
  }
  Store *new_ft() {
    Store *s = new_let(false);
    if (!s) return nullptr;
    Ftlet *d = get_ftlet_info(0, s->sto_no);
    mc_free(d);
    return s;
  }
  static Word word(const std::string &t, int count = 1) {
    Word w{};
    w.text = t.data();
    w.len = static_cast<uint16_t>(t.size());
    w.count = static_cast<uint16_t>(count);
    return w;
  }
  static int ins(Store *s, const std::string &t, int64_t pos, int count = 1) {
    Word w = word(t, count);
    return ftlet_insert_item(s, &w, pos);
  }
  static std::vector<long long> find(Store *s, const std::string &t) {
    XVector1K<long long> out;
    ftlet_get_rowposs(s, t.data(), static_cast<int>(t.size()), out);
    auto v = to_vec(out);
    std::sort(v.begin(), v.end());
    return v;
  }
  static int del(Store *s, const std::string &t, int64_t pos) {
    std::vector<char> r(2 + t.size() + 10, 0);
    ftrow_set_head(r.data(), static_cast<int>(t.size()), 1);
    std::memcpy(r.data() + 2, t.data(), t.size());
    std::memcpy(r.data() + 2 + t.size(), &pos, 8);
    return ftlet_delete(s, r.data());
  }
  // Every row of the leaf level, in chain order from page 1.
  static std::vector<RowView> leaf_rows(const Store *s) {
    std::vector<RowView> out;
    for (int p = 1, n = 0; p > 0 && n < blks_per_chunk(); n++) {
      auto b = page(s, p);
      EXPECT_EQ(blk_kind(b.data()), FT_LEAF) << "page " << p;
      for (int i = 0; i < blk_tup_num(b.data()); i++) {
        const char *r = blk_tup(b.data(), i);
        RowView v{p, std::string(ftrow_word(r), static_cast<size_t>(ftrow_word_len(r))), {}, {}};
        if (ftrow_word_len(r) || ftrow_items(r)) {
          EXPECT_EQ(slot_length(blk_slot(b.data(), i)), ftrow_size(r));
        }
        for (int k = 0; k < ftrow_items(r); k++) {
          v.raw.push_back(ftrow_item_raw(r, k));
          v.counts.push_back(ftrow_item_count(r, k));
        }
        out.push_back(std::move(v));
      }
      p = blk_next_blk(b.data());
    }
    return out;
  }
  static std::vector<RowView> rows_of(const Store *s, const std::string &w) {
    std::vector<RowView> out;
    for (auto &r : leaf_rows(s))
      if (r.word == w) out.push_back(r);
    return out;
  }
  // The full-text records written from pos on (store records left out).
  static std::vector<uint16_t> types_since(uint64_t pos) {
    std::vector<uint16_t> out;
    for (auto &r : records_since(pos)) {
      uint16_t t;
      std::memcpy(&t, r.data(), 2);
      if (t >= XT_FT_INIT && t <= XT_FT_DEL_ITEM) out.push_back(t);
    }
    return out;
  }
  // The full-text records and group markers written from pos on, in stream
  // order.
  static std::vector<uint16_t> framed_types_since(uint64_t pos) {
    std::vector<uint16_t> out;
    for (uint64_t p = pos; p < xlog_put_pos;) {
      uint16_t len, tail, t;
      read_xbytes(1, 2, p, &len);
      std::vector<char> r(len);
      read_xbytes(1, len, p, r.data());
      read_xbytes(1, 2, p, &tail);
      EXPECT_EQ(tail, len);
      std::memcpy(&t, r.data(), 2);
      if ((t >= XT_FT_INIT && t <= XT_FT_DEL_ITEM) || t == XT_GROUP_BEGIN || t == XT_GROUP_END) out.push_back(t);
    }
    return out;
  }
  // A word of len bytes: the number in 6 digits, then fill.
  static std::string long_word(int num, int len, char fill = 'w') {
    char k[16];
    std::snprintf(k, sizeof k, "%06d", num);
    std::string w(k);
    w.resize(static_cast<size_t>(len), fill);
    return w;
  }
};

TEST_F(FtletPages, FreshLetIsFormattedOnceAndDescribed) {
  Store *s = new_let(false);
  ASSERT_NE(s, nullptr);
  uint64_t from = xlog_put_pos;
  Ftlet *d = get_ftlet_info(0, s->sto_no);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->gsto_no, s->gsto_no);
  EXPECT_EQ(d->len, 0);
  mc_free(d);
  auto recs = records_since(from);
  ASSERT_GE(recs.size(), 1u);
  uint16_t t;
  std::memcpy(&t, recs[0].data(), 2);
  EXPECT_EQ(t, XT_FT_INIT);
  EXPECT_EQ(recs[0].size(), 20u);
  EXPECT_EQ(s->hot_blk, 1);
  EXPECT_EQ(s->root_blk, 0);
  auto root = page(s, 0), leaf = page(s, 1);
  EXPECT_EQ(blk_kind(root.data()), FT_LOWER);
  EXPECT_EQ(blk_next_blk(root.data()), -1);
  ASSERT_EQ(blk_tup_num(root.data()), 1);
  ASSERT_EQ(slot_length(blk_slot(root.data(), 0)), 14);
  const char *r0 = blk_tup(root.data(), 0);
  EXPECT_EQ(ftnl_pos(r0), 0);
  EXPECT_EQ(ftnl_child(r0), 1);
  EXPECT_EQ(ftnl_word_len(r0), 0);
  EXPECT_EQ(blk_kind(leaf.data()), FT_LEAF);
  EXPECT_EQ(blk_next_blk(leaf.data()), -1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 1);
  ASSERT_EQ(slot_length(blk_slot(leaf.data(), 0)), 4);
  EXPECT_EQ(std::string(blk_tup(leaf.data(), 0), 4), std::string(4, '\0'));
  EXPECT_EQ(blk_free_size(leaf.data()), g_blk_size - 24 - 8);

  // A second call formats nothing and describes the same let.
  uint64_t lsn = s->lsn, again = xlog_put_pos;
  d = get_ftlet_info(0, s->sto_no);
  EXPECT_EQ(d->len, 0);
  mc_free(d);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(xlog_put_pos, again);
  EXPECT_EQ(norm(page(s, 0)), norm(root));

  // The descriptor carries the word of page 1's first row.
  ASSERT_EQ(ins(s, "CAT", 5), 0);
  auto img = page(s, 1);
  Ftlet *k = make_ftlet(blk_tup(img.data(), 1), 9);
  EXPECT_EQ(k->gsto_no, 9u);
  ASSERT_EQ(k->len, 3);
  EXPECT_EQ(std::string(k->key, 3), "CAT");
  mc_free(k);
}

TEST_F(FtletPages, TreeNotInPlaceOrMissingStoreRaises) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  // Under a bulk build the root mark is negative: refused, nothing changed.
  s->root_blk = -1;
  s->hot_blk = 3;
  auto before = page(s, 0);
  uint64_t lsn = s->lsn;
  try {
    mc_free(get_ftlet_info(0, s->sto_no));
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_BLK_ERROR);
    EXPECT_EQ(e.level, ZP_ERROR);
  }
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(s->hot_blk, 3);
  EXPECT_EQ(norm(page(s, 0)), norm(before));
  try {
    mc_free(get_ftlet_info(0, 60000));
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
  }
  XVector1K<long long> out;
  EXPECT_THROW(ftlet_get_rowposs(nullptr, "A", 1, out), ZPEx);
}

// Row layout, item order, the rows of one word and the counts they take.
TEST_F(FtletPages, ItemsAndRowsOfAWord) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  uint64_t from = xlog_put_pos;
  ASSERT_EQ(ins(s, "CAT", 7, 2), 0);
  ASSERT_EQ(ins(s, "CAT", 9, 300), 0);
  auto types = types_since(from);
  EXPECT_EQ(types, (std::vector<uint16_t>{XT_FT_INSERT_TUP, XT_FT_APPEND_ITEM}));
  auto recs = records_since(from);
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(recs[1].size(), 44u);
  int64_t rpos;
  uint64_t rcount;
  std::memcpy(&rpos, recs[1].data() + 28, 8);
  std::memcpy(&rcount, recs[1].data() + 36, 8);
  EXPECT_EQ(rd16(recs[1].data(), 20), 1);  // page
  EXPECT_EQ(rd16(recs[1].data(), 22), 1);  // slot
  EXPECT_EQ(rd16(recs[1].data(), 24), 1);  // item
  EXPECT_EQ(rpos, 9);
  EXPECT_EQ(rcount, 300u);
  auto img = page(s, 1);
  ASSERT_EQ(blk_tup_num(img.data()), 2);
  const char *r = blk_tup(img.data(), 1);
  EXPECT_EQ(static_cast<uint8_t>(r[0]), 0xC2);
  EXPECT_EQ(static_cast<uint8_t>(r[1]), 0x00);
  EXPECT_EQ(slot_length(blk_slot(img.data(), 1)), 25);
  // An appended item keeps its count; a new row takes 127 at most.
  EXPECT_EQ(rows_of(s, "CAT")[0].counts, (std::vector<int>{2, 300}));
  ASSERT_EQ(ins(s, "DOG", 4, 300), 0);
  EXPECT_EQ(rows_of(s, "DOG")[0].counts, (std::vector<int>{127}));

  // 5, 9, then 3: the later smaller position starts a row before the first.
  ASSERT_EQ(ins(s, "EEL", 5), 0);
  ASSERT_EQ(ins(s, "EEL", 9), 0);
  ASSERT_EQ(ins(s, "EEL", 3), 0);
  auto eel = rows_of(s, "EEL");
  ASSERT_EQ(eel.size(), 2u);
  EXPECT_EQ(eel[0].raw, (std::vector<int64_t>{3}));
  EXPECT_EQ(eel[1].raw, (std::vector<int64_t>{5, 9}));
  EXPECT_EQ(find(s, "EEL"), (std::vector<long long>{3, 5, 9}));
}

TEST_F(FtletPages, FullRowsPushTheirGreatestItemOn) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  for (int i = 1; i <= 32; i++) ASSERT_EQ(ins(s, "W", 10 * i, i), 0);
  ASSERT_EQ(rows_of(s, "W").size(), 1u);
  // Above every stored position: a new row after the full one.
  ASSERT_EQ(ins(s, "W", 1000, 50), 0);
  auto w = rows_of(s, "W");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].raw, (std::vector<int64_t>{1000}));
  // Inside the full row: it takes its place there, and the greatest item
  // (marked deleted first) moves to a new row after it, mark and count kept.
  // The in-row insertion and the row of its moved item are one redo group:
  // a roll-forward that replayed the first alone would lose the moved item.
  ASSERT_EQ(del(s, "W", 320), 0);
  uint64_t from = xlog_put_pos;
  ASSERT_EQ(ins(s, "W", 15, 77), 0);
  EXPECT_EQ(framed_types_since(from),
            (std::vector<uint16_t>{XT_GROUP_BEGIN, XT_FT_INSERT_ITEM, XT_FT_INSERT_TUP, XT_GROUP_END}));
  w = rows_of(s, "W");
  ASSERT_EQ(w.size(), 3u);
  ASSERT_EQ(w[0].raw.size(), 32u);
  EXPECT_EQ(w[0].raw[0], 10);
  EXPECT_EQ(w[0].raw[1], 15);
  EXPECT_EQ(w[0].counts[1], 77);
  EXPECT_EQ(w[0].raw[31], 310);
  EXPECT_EQ(w[1].raw, (std::vector<int64_t>{-322}));
  EXPECT_EQ(w[1].counts, (std::vector<int>{32}));
  EXPECT_EQ(w[2].raw, (std::vector<int64_t>{1000}));
  auto got = find(s, "W");
  EXPECT_EQ(got.size(), 33u);
  EXPECT_EQ(std::count(got.begin(), got.end(), 320LL), 0);
}

TEST_F(FtletPages, PrefixSearchOverSeveralLeaves) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  std::map<std::string, std::vector<long long>> want;
  auto put = [&](const std::string &w, long long p) {
    ASSERT_EQ(ins(s, w, p), 0);
    if (p > 0) want[w].push_back(p);
  };
  put("AA", 1);
  put("AC", 2);
  put("ABD", 3);
  put("ABC", 4);
  put("AB", 0);  // position 0 is stored but never returned
  for (long long p = 100; p < 4100; p++) put("AB", p);
  put("ABC", 5000);
  put("B", 6);
  ASSERT_GT(s->hot_blk, 3);  // the rows of AB continue over several leaves
  std::vector<long long> ab = want["AB"];
  ab.insert(ab.end(), want["ABC"].begin(), want["ABC"].end());
  ab.insert(ab.end(), want["ABD"].begin(), want["ABD"].end());
  std::sort(ab.begin(), ab.end());
  EXPECT_EQ(find(s, "AB"), ab);
  EXPECT_EQ(find(s, "ABC"), (std::vector<long long>{4, 5000}));
  EXPECT_EQ(find(s, "AA"), (std::vector<long long>{1}));
  EXPECT_EQ(find(s, "AD"), (std::vector<long long>{}));
  EXPECT_EQ(find(s, "A").size(), ab.size() + 2);
  // Deleted items never come back; deleting again or an absent position
  // gives 802 and writes no redo.
  ASSERT_EQ(del(s, "AB", 2000), 0);
  ASSERT_EQ(del(s, "ABC", 4), 0);
  uint64_t from = xlog_put_pos;
  EXPECT_EQ(del(s, "AB", 2000), 802);
  EXPECT_EQ(del(s, "AB", 99), 802);
  EXPECT_EQ(del(s, "ZZ", 1), 802);
  EXPECT_EQ(xlog_put_pos, from);
  auto now = find(s, "AB");
  EXPECT_EQ(now.size(), ab.size() - 2);
  EXPECT_EQ(std::count(now.begin(), now.end(), 2000LL), 0);
  EXPECT_EQ(find(s, "ABC"), (std::vector<long long>{5000}));
  // Every row of every page lies in key order.
  auto rows = leaf_rows(s);
  for (size_t i = 2; i < rows.size(); i++) {
    int c = ft_word_cmp(rows[i - 1].word.data(), static_cast<int>(rows[i - 1].word.size()), rows[i].word.data(),
                        static_cast<int>(rows[i].word.size()));
    EXPECT_TRUE(c < 0 || (c == 0 && ft_decode_pos(rows[i - 1].raw[0]) < ft_decode_pos(rows[i].raw[0])))
        << "rows " << i - 1 << " and " << i;
  }
}

TEST_F(FtletPages, WordsLongerThanARowHoldsArePassedOver) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  std::string longest(1023, 'q'), over(1024, 'q');
  uint64_t from = xlog_put_pos;
  EXPECT_EQ(ins(s, over, 5), 0);
  EXPECT_EQ(xlog_put_pos, from);
  EXPECT_EQ(leaf_rows(s).size(), 1u);
  EXPECT_EQ(find(s, over), (std::vector<long long>{}));
  ASSERT_EQ(ins(s, longest, 6), 0);
  EXPECT_EQ(find(s, longest), (std::vector<long long>{6}));
  EXPECT_EQ(find(s, over), (std::vector<long long>{}));
  EXPECT_EQ(rows_of(s, longest).size(), 1u);
}

TEST_F(FtletPages, SplitsUpToTheRootAndKeepEveryItem) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  const int half = (g_blk_size - 24) / 2;
  bool leaf_checked = false, root_split = false;
  std::map<std::string, long long> want;
  for (int i = 0; i < 70 && !root_split; i++) {
    std::string w = long_word((i * 37) % 101, 1000);
    uint64_t from = xlog_put_pos;
    int hot = s->hot_blk;
    ASSERT_EQ(ins(s, w, i + 1), 0);
    want[w] = i + 1;
    auto types = types_since(from);
    if (s->hot_blk > hot && !leaf_checked) {
      // The first leaf split: 65, 66, 64 and the parent's 64 in one group;
      // the page cut keeps rows adding up below half a page.
      EXPECT_EQ(types, (std::vector<uint16_t>{XT_FT_SPLIT1, XT_FT_SPLIT2, XT_FT_INSERT_TUP, XT_FT_INSERT_TUP}));
      auto p1 = page(s, 1);
      int sum = 0;
      for (int k = 0; k < blk_tup_num(p1.data()); k++) {
        const char *r = blk_tup(p1.data(), k);
        if (ftrow_word_len(r) == 1000 && std::string(ftrow_word(r), 1000) == w) continue;  // the row just placed
        sum += slot_length(blk_slot(p1.data(), k)) + 4;
      }
      EXPECT_LT(sum, half);
      EXPECT_EQ(blk_next_blk(p1.data()), s->hot_blk);
      auto n = page(s, s->hot_blk);
      auto sep = page(s, 0);
      const char *last = blk_tup(sep.data(), blk_tup_num(sep.data()) - 1);
      const char *first = blk_tup(n.data(), 0);
      EXPECT_EQ(ftnl_child(last), s->hot_blk);
      EXPECT_EQ(std::string(ftnl_word(last), 1000), std::string(ftrow_word(first), 1000));
      EXPECT_EQ(ftnl_pos(last), ftrow_item_pos(first, 0));
      leaf_checked = true;
    }
    if (std::count(types.begin(), types.end(), XT_FT_ROOT)) {
      root_split = true;
      auto root = page(s, 0);
      EXPECT_EQ(blk_kind(root.data()), FT_UPPER);
      EXPECT_EQ(blk_tup_num(root.data()), 2);
      auto recs = records_since(from);
      for (auto &r : recs) {
        uint16_t t;
        std::memcpy(&t, r.data(), 2);
        if (t != XT_FT_ROOT) continue;
        uint64_t chg;
        std::memcpy(&chg, r.data() + 8, 8);
        EXPECT_EQ(blk_chg_no(root.data()), chg);
      }
      for (int k = 0; k < 2; k++)
        EXPECT_EQ(blk_kind(page(s, ftnl_child(blk_tup(root.data(), k))).data()), FT_LOWER);
    }
  }
  EXPECT_TRUE(leaf_checked);
  ASSERT_TRUE(root_split);
  for (auto &[w, p] : want) EXPECT_EQ(find(s, w), (std::vector<long long>{p})) << w.substr(0, 6);
  // Inserts and deletes go on through the new levels.
  ASSERT_EQ(ins(s, long_word(5, 1000), 999), 0);
  EXPECT_EQ(del(s, long_word(5, 1000), 999), 0);
  EXPECT_EQ(find(s, long_word(5, 1000)).size(), want.count(long_word(5, 1000)));
}

// With fewer than 10 pages left a row that needs a split gets 47 and the
// let is marked full; no page beyond the chunk is taken and nothing changed.
TEST_F(FtletPages, ReserveUsedUpMarksTheLetFull) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  const int P = blks_per_chunk();
  int rc = 0, n = 0;
  std::set<std::string> stored;
  for (; n < 100000 && rc == 0; n++) {
    std::string w = long_word(n, 900);
    uint64_t from = xlog_put_pos;
    auto leaves = leaf_rows(s).size();
    rc = ins(s, w, n + 1);
    if (rc == 0) {
      stored.insert(w);
    } else {
      EXPECT_EQ(xlog_put_pos, from);
      EXPECT_EQ(leaf_rows(s).size(), leaves);
    }
  }
  ASSERT_EQ(rc, 47);
  EXPECT_GE(s->hot_blk, P - FT_RESERVE_PAGES);
  EXPECT_LT(s->hot_blk, P);
  EXPECT_TRUE(s->flag2 & STO_F2_LET_FULL);
  // Every later insert, even one that would fit, gets 47.
  EXPECT_EQ(ins(s, *stored.begin(), 5), 47);
  EXPECT_EQ(ins(s, "x", 5), 47);
  for (auto &w : stored) ASSERT_EQ(find(s, w).size(), 1u);
}

// A full row inside a full page, with no page reserve: the in-row insertion
// would push an item into a row needing a split, so 47 comes first.
TEST_F(FtletPages, NoReserveRefusesBeforeTheInRowInsertion) {
  Store *s = nullptr;
  ASSERT_NO_FATAL_FAILURE(full_row_in_full_page(s));
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 5);
  auto before = page(s, 1);
  uint64_t from = xlog_put_pos;
  EXPECT_EQ(ins(s, "X", 15), 47);
  EXPECT_EQ(xlog_put_pos, from);
  EXPECT_EQ(norm(page(s, 1)), norm(before));
  EXPECT_TRUE(s->flag2 & STO_F2_LET_FULL);
  EXPECT_EQ(s->hot_blk, blks_per_chunk() - 5);
}

// A full row inside a full page: the item the in-row insertion pushes out
// needs a split, whose redo group opens with the in-row insertion's record,
// so that a crash keeps both changes or neither (alone, the replayed
// insertion would drop an item whose own insertion was durable).
TEST_F(FtletPages, InRowInsertionGoesIntoTheSplitOfItsMovedItem) {
  Store *s = nullptr;
  ASSERT_NO_FATAL_FAILURE(full_row_in_full_page(s));
  uint64_t from = xlog_put_pos;
  ASSERT_EQ(ins(s, "X", 15), 0);
  EXPECT_GT(s->hot_blk, 1);
  auto types = framed_types_since(from);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[0], XT_GROUP_BEGIN);
  EXPECT_EQ(types[1], XT_FT_INSERT_ITEM);
  EXPECT_EQ(types.back(), XT_GROUP_END);
  EXPECT_EQ(std::count(types.begin(), types.end(), XT_GROUP_BEGIN), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), XT_FT_SPLIT1), 1);
  std::vector<long long> want;
  for (int i = 1; i <= 32; i++) want.push_back(10 * i);
  want.insert(want.begin() + 1, 15);
  EXPECT_EQ(find(s, "X"), want);
}

// A split that would need more pages than the store has left raises 47
// before taking a page (the replica's split has no reserve check of its own).
TEST_F(FtletPages, SplitWithoutPagesRaisesBeforeTakingOne) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  for (int k = 0; blk_free_size(page(s, 1).data()) > 1100; k++) ASSERT_EQ(ins(s, long_word(k, 1000), 1), 0);
  s->hot_blk = static_cast<int16_t>(blks_per_chunk() - 2);
  std::string w = long_word(500, 1000);
  Word wd = word(w);
  auto before = page(s, 1);
  VStack path;
  vstack_clear(path);
  Buffer *leaf = find_insert_page(s, &wd, 1, &path);
  int pg, sl;
  vstack_pop(path, pg, sl);
  std::vector<char> row(2 + w.size() + 10, 0);
  ftrow_set_head(row.data(), static_cast<int>(w.size()), 1);
  std::memcpy(row.data() + 2, w.data(), w.size());
  try {
    ft_split_insert(s, path, static_cast<int16_t>(pg), static_cast<int16_t>(sl + 1), leaf, row.data());
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, ERR_DISK_SPACE);
  }
  EXPECT_EQ(s->hot_blk, blks_per_chunk() - 2);
  EXPECT_EQ(norm(page(s, 1)), norm(before));
  EXPECT_EQ(curr_thd()->held_num, 0);
}

TEST_F(FtletPages, ReplicaCopyAnswers1132) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ins(s, "A", 1), 0);
  store_set_state(s, 2);
  uint64_t from = xlog_put_pos;
  EXPECT_EQ(ins(s, "A", 2), 1132);
  EXPECT_EQ(del(s, "A", 1), 1132);
  EXPECT_EQ(xlog_put_pos, from);
  store_set_state(s, 1);
  EXPECT_EQ(find(s, "A"), (std::vector<long long>{1}));
}

// The non-leaf levels over leaves a bulk build wrote: page 0 as the root
// over one leaf, added levels over many, and a short estimate that still
// leaves a whole tree.
class FtletRebuild : public FtletPages {
 protected:
  // Writes n leaves from page 1 on, each with rows of 1000-byte words (k
  // rows a leaf), as a bulk build does; returns the words.
  std::vector<std::string> bulk_leaves(Store *s, int n, int k) {
    std::vector<std::string> words;
    for (int p = 1; p <= n; p++) {
      Buffer *b = bt_lock(s, p, BUF_X, BUF_NEW_BLK);
      bt_format_page(s, b->data, FT_LEAF, p < n ? p + 1 : -1);
      for (int i = 0; i < k; i++) {
        std::string w = long_word(p * 100 + i, 1000);
        std::vector<char> r(2 + w.size() + 10, 0);
        ftrow_set_head(r.data(), static_cast<int>(w.size()), 1);
        std::memcpy(r.data() + 2, w.data(), w.size());
        int64_t pos = p * 100 + i + 1;
        std::memcpy(r.data() + 2 + w.size(), &pos, 8);
        blk_insert_tup(b->data, r.data(), static_cast<int16_t>(r.size()));
        words.push_back(w);
      }
      unlock_buff(b, 1, true);
    }
    s->hot_blk = static_cast<int16_t>(n);
    s->root_blk = -1;
    return words;
  }
  void expect_tree(Store *s, const std::vector<std::string> &words) {
    EXPECT_EQ(s->root_blk, 0);
    for (size_t i = 0; i < words.size(); i += 7) {
      auto got = find(s, words[i]);
      ASSERT_EQ(got.size(), 1u) << i;
    }
    const std::string &w = words[words.size() / 2];
    EXPECT_EQ(ins(s, w, 1), 0);
    EXPECT_EQ(find(s, w).size(), 2u);
    mc_free(get_ftlet_info(0, s->sto_no));
  }
};

TEST_F(FtletRebuild, OneLeafManyLeavesAndAShortEstimate) {
  struct Case {
    int leaves, est;
    int root_kind;
  };
  // A 1012-byte separator for each leaf: 7 of them fill a page with its
  // tenth kept free, so 30 leaves need a level between root and leaves.
  for (Case c : {Case{1, 1016, FT_LOWER}, Case{30, 30 * 1016, FT_UPPER}, Case{30, 0, FT_UPPER}}) {
    SCOPED_TRACE(c.leaves);
    SCOPED_TRACE(c.est);
    Store *s = new_let(false);
    ASSERT_NE(s, nullptr);
    auto words = bulk_leaves(s, c.leaves, 3);
    ftlet_rebuild_nlblks(s, c.est, true);
    auto root = page(s, 0);
    EXPECT_EQ(blk_kind(root.data()), c.root_kind);
    if (c.leaves == 1) {
      ASSERT_EQ(blk_tup_num(root.data()), 1);
      EXPECT_EQ(ftnl_child(blk_tup(root.data(), 0)), 1);
      EXPECT_EQ(s->hot_blk, 1);
    } else {
      for (int i = 0; i < blk_tup_num(root.data()); i++) {
        auto child = page(s, ftnl_child(blk_tup(root.data(), i)));
        EXPECT_EQ(blk_kind(child.data()), FT_LOWER);
        EXPECT_GE(blk_free_size(child.data()), g_blk_size / 10);
      }
    }
    expect_tree(s, words);
  }
}

TEST(FtletOrder, WordItemsAndWords) {
  auto item = [](const std::string &w, uint16_t count) {
    std::vector<char> v(4 + w.size());
    uint16_t l = static_cast<uint16_t>(w.size());
    std::memcpy(v.data(), &count, 2);
    std::memcpy(v.data() + 2, &l, 2);
    std::memcpy(v.data() + 4, w.data(), w.size());
    return v;
  };
  struct Case {
    const char *a, *b;
    int sign;
  };
  for (Case c : {Case{"AB", "ABC", -1}, Case{"ABC", "AB", 1}, Case{"AA", "AB", -1}, Case{"AC", "ABC", 1},
                 Case{"AB", "AB", 0}, Case{"", "A", -1}, Case{"B", "AB", 1}}) {
    auto x = item(c.a, 3), y = item(c.b, 9);
    int r = wi_cmp(x.data(), 0, y.data(), 0);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    int f = ft_word_cmp(c.a, static_cast<int>(std::strlen(c.a)), c.b, static_cast<int>(std::strlen(c.b)));
    EXPECT_EQ(f, c.sign) << c.a << " " << c.b;
  }
  auto x = item("AB", 1);
  EXPECT_GT(wi_cmp(nullptr, 0, x.data(), 0), 0);
  EXPECT_LT(wi_cmp(x.data(), 0, nullptr, 0), 0);
  EXPECT_EQ(wi_cmp(nullptr, 0, nullptr, 0), 0);
  // Bytes compare unsigned.
  EXPECT_LT(ft_word_cmp("\x01", 1, "\xF0", 1), 0);
}

// Four threads insert 25,000 (word, position) pairs each into one let that
// splits all the while; every pair is found exactly once.
class FtletThreads : public FtletPages {
 protected:
  void SetUp() override {
    chunk_mib_ = 8;
    FtletPages::SetUp();
  }
};

TEST_F(FtletThreads, ConcurrentInsertsFindEveryPairOnce) {
  Store *s = new_ft();
  ASSERT_NE(s, nullptr);
  constexpr int kThreads = 4, kEach = 25000, kWords = 700;
  std::vector<std::string> words;
  for (int i = 0; i < kWords; i++)
    words.push_back(long_word((i * 7919) % 10007, 4 + i % 40, static_cast<char>('a' + i % 26)));
  auto word_of = [](int t, int i) { return (i * 13 + t * 101) % kWords; };
  auto pos_of = [](int t, int i) { return static_cast<int64_t>(i) * kThreads + t + 1; };
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    th.emplace_back([&, t] {
      Thd *me = curr_thd();
      if (!me->curr_trans) thd_take_trans(me);
      try {
        for (int i = 0; i < kEach; i++) {
          if (ins(s, words[static_cast<size_t>(word_of(t, i))], pos_of(t, i)) != 0) bad++;
        }
      } catch (const ZPEx &) {
        bad += 1000000;
      }
      free_trans_locks(me->curr_trans);
    });
  }
  for (auto &x : th) x.join();
  ASSERT_EQ(bad.load(), 0);
  EXPECT_GT(s->hot_blk, 20);
  std::map<std::string, std::vector<long long>> want;
  for (int t = 0; t < kThreads; t++)
    for (int i = 0; i < kEach; i++)
      want[words[static_cast<size_t>(word_of(t, i))]].push_back(pos_of(t, i));
  size_t total = 0;
  for (auto &[w, v] : want) {
    std::sort(v.begin(), v.end());
    // A search for w also returns the words that begin with it.
    std::vector<long long> got = find(s, w), exact;
    std::set<long long> mine(v.begin(), v.end());
    for (long long p : got)
      if (mine.count(p)) exact.push_back(p);
    ASSERT_EQ(exact, v) << w;
    total += v.size();
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kEach));
  size_t items = 0;
  for (auto &r : leaf_rows(s)) items += r.raw.size();
  EXPECT_EQ(items, total);
}

}  // namespace ftlet_test
