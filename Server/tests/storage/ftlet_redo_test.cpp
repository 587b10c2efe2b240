// Full-text let redo records: their layouts, roll-forward and the apply of
// shipped let changes on replica copies.
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btlet_test_fixture.h"
#include "storage/ftlet.h"
#include "zp_raised.h"

namespace ftlet_redo_test {

using namespace btfix;

using Items = std::vector<std::pair<int64_t, int>>;  // (stored position, count)

// A leaf word row.
std::vector<char> ftrow(const std::string &w, const Items &items) {
  std::vector<char> r(2 + w.size() + 10 * items.size(), 0);
  ftrow_set_head(r.data(), static_cast<int>(w.size()), static_cast<int>(items.size()));
  std::memcpy(r.data() + 2, w.data(), w.size());
  for (size_t i = 0; i < items.size(); i++) {
    char *p = r.data() + 2 + w.size() + 10 * i;
    std::memcpy(p, &items[i].first, 8);
    int16_t c = static_cast<int16_t>(items[i].second);
    std::memcpy(p + 8, &c, 2);
  }
  return r;
}

// A non-leaf separator row.
std::vector<char> sep(int64_t pos, int child, const std::string &w) {
  std::vector<char> r(12 + w.size(), 0);
  std::memcpy(r.data(), &pos, 8);
  wr16(r.data(), 8, child);
  wr16(r.data(), 10, static_cast<int>(w.size()));
  std::memcpy(r.data() + 12, w.data(), w.size());
  return r;
}

// The items of a leaf row.
Items items_of(const char *r) {
  Items out;
  for (int i = 0; i < ftrow_items(r); i++) out.emplace_back(ftrow_item_raw(r, i), ftrow_item_count(r, i));
  return out;
}

std::vector<char> slot_bytes(const std::vector<char> &pg, int i) {
  const char *t = blk_tup(pg.data(), i);
  return {t, t + slot_length(blk_slot(pg.data(), i))};
}

template <class T>
T at(const std::vector<char> &r, int off) {
  T v;
  std::memcpy(&v, r.data() + off, sizeof v);
  return v;
}

uint16_t type_of(const std::vector<char> &r) { return at<uint16_t>(r, 0); }

// A record with the shared header and len bytes in all.
std::vector<char> rec(int type, uint64_t chg, uint32_t sto, int len) {
  std::vector<char> r(static_cast<size_t>(len), 0);
  uint16_t t = static_cast<uint16_t>(type);
  std::memcpy(r.data(), &t, 2);
  std::memcpy(r.data() + 8, &chg, 8);
  std::memcpy(r.data() + 16, &sto, 4);
  return r;
}
std::vector<char> item_rec(int type, uint64_t chg, uint32_t sto, int page, int slot, int item, int64_t pos,
                           uint64_t count) {
  auto r = rec(type, chg, sto, 44);
  wr16(r.data(), 20, page);
  wr16(r.data(), 22, slot);
  wr16(r.data(), 24, item);
  std::memcpy(r.data() + 28, &pos, 8);
  std::memcpy(r.data() + 36, &count, 8);
  return r;
}
std::vector<char> image_rec(uint64_t chg, uint32_t sto, int page, const std::vector<char> &img) {
  int d = 4 * blk_tup_num(img.data());
  int f = g_blk_size - d - blk_free_size(img.data());
  auto r = rec(66, chg, sto, f + d + 32);
  wr16(r.data(), 20, page);
  wr16(r.data(), 22, f);
  wr16(r.data(), 24, d);
  std::memcpy(r.data() + 26, img.data(), static_cast<size_t>(f));
  std::memcpy(r.data() + 26 + f, img.data() + g_blk_size - d, static_cast<size_t>(d));
  return r;
}

class FtletRedo : public BtletEnv {
 protected:
  // Replays a record through the redo dispatch table.
  static int replay(const std::vector<char> &r) {
    XRedoFn fn = xredo_fn_tab[type_of(r)];
    EXPECT_NE(fn, nullptr) << "type " << type_of(r);
    return fn ? fn(r.data()) : -1;
  }
  // A store of the given copy state (1 major, 2 replica) formatted as a
  // fresh let by the replay of its record 62 (change number 1).
  Store *ft_let(int state = 1) {
    Store *s = create_store(7, 0, state, 0, 0, 0, kData);
    EXPECT_NE(s, nullptr);
    if (s) {
      EXPECT_EQ(replay(rec(62, 1, s->sto_no, 20)), 1);
    }
    return s;
  }
  // Puts rows into page 1 after its empty-word row, under change number chg.
  void fill_leaf(Store *s, const std::vector<std::vector<char>> &rows, uint64_t chg) {
    auto pg = page(s, 1);
    for (auto &r : rows) blk_insert_tup(pg.data(), r.data(), static_cast<int16_t>(r.size()));
    blk_set_chg_no(pg.data(), chg);
    put_page(s, 1, pg);
  }
};

// A fresh let: root of kind 13 with its 14-byte row to page 1, page 1 a
// leaf with the 4-byte empty row; right links -1; last-used page 1.
void expect_fresh(const Store *s) {
  EXPECT_EQ(s->hot_blk, 1);
  EXPECT_EQ(s->root_blk, 0);
  auto root = BtletEnv::page(s, 0), leaf = BtletEnv::page(s, 1);
  EXPECT_EQ(blk_kind(root.data()), FT_LOWER);
  EXPECT_EQ(blk_next_blk(root.data()), -1);
  ASSERT_EQ(blk_tup_num(root.data()), 1);
  auto root_row = sep(0, 1, "");
  root_row.resize(14);  // two zero bytes after the empty word
  EXPECT_EQ(slot_bytes(root, 0), root_row);
  EXPECT_EQ(slot_length(blk_slot(root.data(), 0)), 14);
  EXPECT_EQ(blk_free_size(root.data()), g_blk_size - 24 - 18);
  EXPECT_EQ(blk_kind(leaf.data()), FT_LEAF);
  EXPECT_EQ(blk_next_blk(leaf.data()), -1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 1);
  EXPECT_EQ(slot_bytes(leaf, 0), std::vector<char>(4, 0));
}

TEST_F(FtletRedo, RowRecordLayoutAndReplayedTwiceInsertsOnce) {
  Store *s = ft_let();
  expect_fresh(s);
  auto row = ftrow("CAT", {{5, 1}, {9, 2}});
  ASSERT_EQ(row.size(), 25u);
  uint64_t from = xlog_put_pos;
  xlog_reg_ft_insert_row(7, s->sto_no, 1, 1, row.data(), static_cast<int>(row.size()));
  auto recs = records_since(from);
  ASSERT_EQ(recs.size(), 1u);
  auto &r = recs[0];
  ASSERT_EQ(r.size(), row.size() + 32);
  EXPECT_EQ(type_of(r), 64);
  EXPECT_EQ(at<uint64_t>(r, 8), 7u);
  EXPECT_EQ(at<uint32_t>(r, 16), s->sto_no);
  EXPECT_EQ(at<int16_t>(r, 20), 1);
  EXPECT_EQ(at<int16_t>(r, 22), 1);
  EXPECT_EQ(at<int32_t>(r, 24), 25);
  EXPECT_EQ(std::vector<char>(r.begin() + 28, r.begin() + 53), row);
  EXPECT_EQ(at<uint32_t>(r, 53), 0u);
  EXPECT_EQ(get_xsize(r.data()), 57);

  EXPECT_EQ(replay(r), 1);
  EXPECT_EQ(replay(r), 1);
  auto leaf = page(s, 1);
  ASSERT_EQ(blk_tup_num(leaf.data()), 2);
  EXPECT_EQ(slot_bytes(leaf, 1), row);
  EXPECT_EQ(blk_chg_no(leaf.data()), 7u);
  EXPECT_EQ(s->lsn, 7u);
}

// A root split's record rewrites page 0 whole; the later records of the
// root, newer than it, then apply again.
TEST_F(FtletRedo, RootRecordRestoresTwoRowsAndLaterRecordsApplyAgain) {
  Store *s = ft_let();
  auto a = sep(0, 2, ""), b = sep(40, 3, "MOUSE");
  auto r63 = rec(63, 10, s->sto_no, static_cast<int>(a.size() + b.size()) + 32);
  int32_t l1 = static_cast<int32_t>(a.size()), l2 = static_cast<int32_t>(b.size());
  std::memcpy(r63.data() + 20, &l1, 4);
  std::memcpy(r63.data() + 24, &l2, 4);
  std::memcpy(r63.data() + 28, a.data(), a.size());
  std::memcpy(r63.data() + 28 + a.size(), b.data(), b.size());
  EXPECT_EQ(get_xsize(r63.data()), static_cast<int>(r63.size()));
  auto c = sep(77, 4, "TIGER");
  auto r64 = rec(64, 11, s->sto_no, static_cast<int>(c.size()) + 32);
  wr16(r64.data(), 20, 0);
  wr16(r64.data(), 22, 2);
  int32_t lc = static_cast<int32_t>(c.size());
  std::memcpy(r64.data() + 24, &lc, 4);
  std::memcpy(r64.data() + 28, c.data(), c.size());

  auto check_root = [&](int rows, uint64_t chg) {
    auto root = page(s, 0);
    EXPECT_EQ(blk_kind(root.data()), FT_UPPER);
    EXPECT_EQ(blk_next_blk(root.data()), -1);
    EXPECT_EQ(blk_chg_no(root.data()), chg);
    ASSERT_EQ(blk_tup_num(root.data()), rows);
    EXPECT_EQ(slot_bytes(root, 0), a);
    EXPECT_EQ(slot_bytes(root, 1), b);
    if (rows > 2) {
      EXPECT_EQ(slot_bytes(root, 2), c);
    }
  };
  EXPECT_EQ(replay(r63), 1);
  EXPECT_EQ(replay(r64), 1);
  check_root(3, 11);
  // Roll-forward again over the page as it was written out.
  EXPECT_EQ(replay(r63), 1);
  check_root(2, 10);
  EXPECT_EQ(blk_free_size(page(s, 0).data()), g_blk_size - 24 - static_cast<int>(a.size() + b.size()) - 8);
  EXPECT_EQ(replay(r64), 1);
  check_root(3, 11);
}

TEST_F(FtletRedo, PageImageRaisesTheLastUsedPage) {
  Store *s = ft_let();
  fill_leaf(s, {ftrow("AB", {{3, 1}}), ftrow("AC", {{4, 1}})}, 5);
  auto img = page(s, 1);
  auto r = image_rec(20, s->sto_no, 6, img);
  EXPECT_EQ(get_xsize(r.data()), static_cast<int>(r.size()));
  EXPECT_EQ(replay(r), 1);
  EXPECT_EQ(s->hot_blk, 6);
  auto p6 = page(s, 6);
  EXPECT_EQ(blk_chg_no(p6.data()), 20u);
  blk_set_chg_no(p6.data(), blk_chg_no(img.data()));
  EXPECT_EQ(norm(p6), norm(img));
  // An image of a page below the last-used one leaves that number alone,
  // and is applied whatever the page's change number.
  auto r3 = image_rec(2, s->sto_no, 3, img);
  EXPECT_EQ(replay(r3), 1);
  EXPECT_EQ(s->hot_blk, 6);
  EXPECT_EQ(blk_chg_no(page(s, 3).data()), 2u);
  EXPECT_EQ(blk_tup_num(page(s, 3).data()), 3);
  EXPECT_EQ(s->lsn, 20u);
}

TEST_F(FtletRedo, CutRecord) {
  Store *s = ft_let();
  fill_leaf(s, {ftrow("AB", {{3, 1}}), ftrow("AC", {{4, 1}}), ftrow("AD", {{5, 1}})}, 5);
  auto keep = slot_bytes(page(s, 1), 1);
  auto r = rec(65, 9, s->sto_no, 28);
  wr16(r.data(), 20, 1);
  wr16(r.data(), 22, 4);
  wr16(r.data(), 24, 2);
  EXPECT_EQ(get_xsize(r.data()), 28);
  EXPECT_EQ(replay(r), 1);
  auto pg = page(s, 1);
  EXPECT_EQ(blk_kind(pg.data()), FT_LEAF);
  EXPECT_EQ(blk_next_blk(pg.data()), 4);
  ASSERT_EQ(blk_tup_num(pg.data()), 2);
  EXPECT_EQ(slot_bytes(pg, 1), keep);
  EXPECT_EQ(blk_free_size(pg.data()), g_blk_size - 24 - (4 + 4) - (14 + 4));
  EXPECT_EQ(blk_chg_no(pg.data()), 9u);
}

// Records 67 to 69 against one leaf row; each case starts from page 1 with
// the empty-word row and the row under test at slot 1, page change number 5.
TEST_F(FtletRedo, ItemRecords) {
  Items full;
  for (int i = 0; i < 32; i++) full.emplace_back(10 * (i + 1), 1);
  struct Case {
    const char *what;
    Items row;
    int type;
    uint64_t chg;
    int slot, item;
    int64_t pos;
    Items want;  // the row afterwards
    uint64_t page_chg;
  } cases[] = {
      {"append in order", {{5, 1}, {9, 1}}, 67, 6, 1, 0, 7, {{5, 1}, {7, 3}, {9, 1}}, 6},
      {"append after equal positions", {{5, 1}, {9, 1}}, 67, 6, 1, 0, 5, {{5, 1}, {5, 3}, {9, 1}}, 6},
      {"append past a deleted item", {{-7, 1}, {9, 1}}, 67, 6, 1, 0, 6, {{-7, 1}, {6, 3}, {9, 1}}, 6},
      {"append to a 32-item row only stamps", full, 67, 6, 1, 0, 15, full, 6},
      {"append to an empty slot only stamps", {{5, 1}}, 67, 6, 4, 0, 7, {{5, 1}}, 6},
      {"older record is skipped", {{5, 1}}, 67, 5, 1, 0, 7, {{5, 1}}, 5},
      {"insert drops the last item", {{5, 1}, {9, 1}}, 68, 6, 1, 1, 6, {{5, 1}, {6, 3}}, 6},
      {"insert before an equal position", {{5, 1}, {9, 1}}, 68, 6, 1, 0, 5, {{5, 3}, {5, 1}}, 6},
      {"insert past the last item only stamps", {{5, 1}, {9, 1}}, 68, 6, 1, 2, 10, {{5, 1}, {9, 1}}, 6},
      {"delete marks the item", {{5, 1}, {9, 1}}, 69, 6, 1, 1, 0, {{5, 1}, {-11, 1}}, 6},
      {"delete of a marked item keeps its mark", {{-7, 1}}, 69, 6, 1, 0, 0, {{-7, 1}}, 6},
      {"delete past the items only stamps", {{5, 1}}, 69, 6, 1, 1, 0, {{5, 1}}, 6},
      {"older delete is skipped", {{5, 1}}, 69, 4, 1, 0, 0, {{5, 1}}, 5},
  };
  Store *s = ft_let();
  auto base = page(s, 1);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    put_page(s, 1, base);
    fill_leaf(s, {ftrow("WORD", c.row)}, 5);
    std::vector<char> r =
        c.type == 69 ? rec(69, c.chg, s->sto_no, 28) : item_rec(c.type, c.chg, s->sto_no, 1, c.slot, c.item, c.pos, 3);
    if (c.type == 69) {
      wr16(r.data(), 20, 1);
      wr16(r.data(), 22, c.slot);
      wr16(r.data(), 24, c.item);
    }
    EXPECT_EQ(replay(r), 1);
    auto pg = page(s, 1);
    EXPECT_EQ(blk_chg_no(pg.data()), c.page_chg);
    ASSERT_EQ(blk_tup_num(pg.data()), 2);
    auto row = slot_bytes(pg, 1);
    EXPECT_EQ(row, ftrow("WORD", c.want));
    EXPECT_EQ(slot_length(blk_slot(pg.data(), 1)), ftrow_size(row.data()));
  }
  // A page that is no full-text page is left alone.
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  put_page(s, 9, zero);
  EXPECT_EQ(replay(item_rec(67, 50, s->sto_no, 9, 0, 0, 1, 1)), 1);
  EXPECT_EQ(norm(page(s, 9)), zero);
}

// The store's change counter after replay is the larger of its own and the
// record's; a format record replayed under a store record saved later keeps
// the later records of the let.
TEST_F(FtletRedo, ReplayKeepsTheLargerChangeCounter) {
  Store *s = ft_let();
  auto r1 = ftrow("AB", {{3, 1}});
  auto ins = rec(64, 2, s->sto_no, static_cast<int>(r1.size()) + 32);
  wr16(ins.data(), 20, 1);
  wr16(ins.data(), 22, 1);
  int32_t l = static_cast<int32_t>(r1.size());
  std::memcpy(ins.data() + 24, &l, 4);
  std::memcpy(ins.data() + 28, r1.data(), r1.size());
  auto del = rec(69, 3, s->sto_no, 28);
  wr16(del.data(), 20, 1);
  wr16(del.data(), 22, 1);

  s->lsn = 1000;
  EXPECT_EQ(replay(rec(62, 1, s->sto_no, 20)), 1);
  EXPECT_EQ(s->lsn, 1000u);
  expect_fresh(s);
  EXPECT_EQ(replay(ins), 1);
  EXPECT_EQ(replay(del), 1);
  EXPECT_EQ(s->lsn, 1000u);
  auto pg = page(s, 1);
  ASSERT_EQ(blk_tup_num(pg.data()), 2);
  EXPECT_EQ(slot_bytes(pg, 1), ftrow("AB", {{-5, 1}}));
  EXPECT_EQ(replay(item_rec(67, 2000, s->sto_no, 1, 1, 0, 8, 1)), 1);
  EXPECT_EQ(s->lsn, 2000u);
  EXPECT_NE(s->flag1 & STO_F1_DIRTY, 0);
}

TEST_F(FtletRedo, MissingOrUnusedStores) {
  const int types[] = {62, 63, 64, 65, 66, 67, 68, 69};
  Store *s = ft_let();
  store_set_state(s, 0);
  auto before0 = page(s, 0), before1 = page(s, 1);
  for (int t : types) {
    SCOPED_TRACE(t);
    auto r = rec(t, 99, 60000, 64);
    EXPECT_EQ(replay(r), 0);
    std::memcpy(r.data() + 16, &s->sto_no, 4);
    wr16(r.data(), 20, 1);
    EXPECT_EQ(replay(r), 1);
  }
  EXPECT_EQ(page(s, 0), before0);
  EXPECT_EQ(page(s, 1), before1);

  auto row = ftrow("AB", {{3, 1}});
  VStack path;
  vstack_clear(path);
  char img[64] = {};
  const std::vector<std::pair<const char *, std::function<void(uint32_t)>>> appliers = {
      {"33", [](uint32_t n) { on_sync_ftlet_init(n); }},
      {"34", [&](uint32_t n) { on_sync_ftlet_insert_row(n, 1, 1, row.data(), static_cast<int>(row.size())); }},
      {"35", [](uint32_t n) { on_sync_ftlet_append_item(n, 1, 1, 0, 5, 1); }},
      {"36", [](uint32_t n) { on_sync_ftlet_insert_item(n, 1, 1, 0, 5, 1); }},
      {"37", [&](uint32_t n) { on_sync_ftlet_split_insert(n, path, 1, 1, row.data(), static_cast<int>(row.size())); }},
      {"38", [](uint32_t n) { on_sync_ftlet_split1(n, 1, 2, 0); }},
      {"39", [&](uint32_t n) { on_sync_ftlet_split2(n, 2, img, 24, img, 0); }},
      {"40", [](uint32_t n) { on_sync_ftlet_delete_item(n, 1, 1, 0); }},
  };
  // A missing store raises 847 at level 7; a major copy and a store of
  // neither role change nothing and log nothing.
  Store *m = ft_let();
  fill_leaf(m, {ftrow("AB", {{3, 1}, {9, 1}})}, 5);
  auto m0 = page(m, 0), m1 = page(m, 1);
  uint64_t mlsn = m->lsn;
  int16_t mhot = m->hot_blk;
  uint64_t from = xlog_put_pos;
  for (auto &a : appliers) {
    SCOPED_TRACE(a.first);
    int level = 0;
    EXPECT_EQ(zp_test::raised([&] { a.second(60000); }, &level), 847);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(zp_test::raised([&] { a.second(m->sto_no); }), 0);
    EXPECT_EQ(zp_test::raised([&] { a.second(s->sto_no); }), 0);
  }
  EXPECT_EQ(page(m, 0), m0);
  EXPECT_EQ(page(m, 1), m1);
  EXPECT_EQ(m->lsn, mlsn);
  EXPECT_EQ(m->hot_blk, mhot);
  EXPECT_EQ(page(s, 1), before1);
  EXPECT_TRUE(records_since(from).empty());
}

// The changes shipped to a replica copy, each with the record the copy
// writes; replaying those records over the copy's first state gives the
// same pages.
TEST_F(FtletRedo, ReplicaAppliesAndLogs) {
  Store *s = create_store(7, 0, 2, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  uint64_t from = xlog_put_pos;
  on_sync_ftlet_init(s->sto_no);
  expect_fresh(s);
  auto recs = records_since(from);
  ASSERT_FALSE(recs.empty());  // 62, then the store record
  EXPECT_EQ(recs[0].size(), 20u);
  EXPECT_EQ(type_of(recs[0]), 62);
  EXPECT_EQ(at<uint64_t>(recs[0], 8), s->lsn);
  EXPECT_EQ(at<uint32_t>(recs[0], 16), s->sto_no);
  EXPECT_EQ(blk_chg_no(page(s, 1).data()), s->lsn);

  // The copy's own records of one change, the store's counter checked.
  auto step = [&](const std::function<void()> &f, int type) {
    uint64_t lsn = s->lsn;
    uint64_t p = xlog_put_pos;
    f();
    EXPECT_EQ(s->lsn, lsn + 1);
    std::vector<std::vector<char>> out;
    for (auto &r : records_since(p))
      if (type_of(r) >= 62 && type_of(r) <= 69) out.push_back(r);
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return std::vector<char>();
    EXPECT_EQ(type_of(out[0]), type);
    EXPECT_EQ(at<uint64_t>(out[0], 8), s->lsn);
    EXPECT_EQ(at<uint32_t>(out[0], 16), s->sto_no);
    return out[0];
  };
  auto cat = ftrow("CAT", {{5, 1}});
  auto r64 = step([&] { on_sync_ftlet_insert_row(s->sto_no, 1, 1, cat.data(), static_cast<int>(cat.size())); }, 64);
  EXPECT_EQ(r64.size(), cat.size() + 32);
  EXPECT_EQ(slot_bytes(page(s, 1), 1), cat);
  EXPECT_EQ(blk_chg_no(page(s, 1).data()), s->lsn);

  // 35 with a wrong index from the sender: the record takes the index
  // found here.
  auto r67 = step([&] { on_sync_ftlet_append_item(s->sto_no, 1, 1, 7, 9, 2); }, 67);
  ASSERT_EQ(r67.size(), 44u);
  EXPECT_EQ(at<int16_t>(r67, 20), 1);
  EXPECT_EQ(at<int16_t>(r67, 22), 1);
  EXPECT_EQ(at<int16_t>(r67, 24), 1);
  EXPECT_EQ(at<int64_t>(r67, 28), 9);
  EXPECT_EQ(at<uint64_t>(r67, 36), 2u);
  EXPECT_EQ(items_of(slot_bytes(page(s, 1), 1).data()), (Items{{5, 1}, {9, 2}}));

  auto r68 = step([&] { on_sync_ftlet_insert_item(s->sto_no, 1, 1, 0, 7, 4); }, 68);
  ASSERT_EQ(r68.size(), 44u);
  EXPECT_EQ(at<int16_t>(r68, 24), 1);
  EXPECT_EQ(at<int64_t>(r68, 28), 7);
  EXPECT_EQ(at<uint64_t>(r68, 36), 4u);
  EXPECT_EQ(items_of(slot_bytes(page(s, 1), 1).data()), (Items{{5, 1}, {7, 4}}));

  auto r69 = step([&] { on_sync_ftlet_delete_item(s->sto_no, 1, 1, 0); }, 69);
  ASSERT_EQ(r69.size(), 28u);
  EXPECT_EQ(at<int16_t>(r69, 20), 1);
  EXPECT_EQ(at<int16_t>(r69, 22), 1);
  EXPECT_EQ(at<int16_t>(r69, 24), 0);
  EXPECT_EQ(at<int16_t>(r69, 26), 0);
  EXPECT_EQ(items_of(slot_bytes(page(s, 1), 1).data()), (Items{{-7, 1}, {7, 4}}));
  // 40 past the row's items: the record and the stamp, nothing else.
  auto row_before = slot_bytes(page(s, 1), 1);
  auto r69b = step([&] { on_sync_ftlet_delete_item(s->sto_no, 1, 1, 2); }, 69);
  EXPECT_EQ(at<int16_t>(r69b, 24), 2);
  EXPECT_EQ(slot_bytes(page(s, 1), 1), row_before);
  EXPECT_EQ(blk_chg_no(page(s, 1).data()), s->lsn);

  auto dog = ftrow("DOG", {{11, 1}});
  step([&] { on_sync_ftlet_insert_row(s->sto_no, 1, 2, dog.data(), static_cast<int>(dog.size())); }, 64);
  auto img = page(s, 1);
  auto r66 = step(
      [&] {
        int d = 4 * blk_tup_num(img.data());
        int f = g_blk_size - d - blk_free_size(img.data());
        on_sync_ftlet_split2(s->sto_no, 2, img.data(), f, img.data() + g_blk_size - d, d);
      },
      66);
  EXPECT_EQ(at<int16_t>(r66, 20), 2);
  EXPECT_EQ(s->hot_blk, 2);
  EXPECT_EQ(blk_tup_num(page(s, 2).data()), 3);

  auto r65 = step([&] { on_sync_ftlet_split1(s->sto_no, 1, 2, 2); }, 65);
  ASSERT_EQ(r65.size(), 28u);
  EXPECT_EQ(at<int16_t>(r65, 20), 1);
  EXPECT_EQ(at<int16_t>(r65, 22), 2);
  EXPECT_EQ(at<int16_t>(r65, 24), 2);
  EXPECT_EQ(at<int16_t>(r65, 26), 0);
  EXPECT_EQ(blk_tup_num(page(s, 1).data()), 2);
  EXPECT_EQ(blk_next_blk(page(s, 1).data()), 2);

  // A row that does not fit: error 31, nothing logged or changed.
  std::vector<char> huge(static_cast<size_t>(blk_free_size(page(s, 1).data())), 'x');
  auto p1 = page(s, 1);
  uint64_t p = xlog_put_pos;
  EXPECT_EQ(
      zp_test::raised([&] { on_sync_ftlet_insert_row(s->sto_no, 1, 1, huge.data(), static_cast<int>(huge.size())); }),
      31);
  EXPECT_TRUE(records_since(p).empty());
  EXPECT_EQ(page(s, 1), p1);

  // Roll-forward of the copy's records over zeroed pages.
  auto want0 = page(s, 0), want1 = page(s, 1), want2 = page(s, 2);
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  for (int b = 0; b < 3; b++) put_page(s, b, zero);
  s->hot_blk = 1;
  for (auto &r : records_since(from)) {
    if (type_of(r) >= 62 && type_of(r) <= 69) {
      EXPECT_EQ(replay(r), 1);
    }
  }
  EXPECT_EQ(norm(page(s, 0)), norm(want0));
  EXPECT_EQ(norm(page(s, 1)), norm(want1));
  EXPECT_EQ(norm(page(s, 2)), norm(want2));
  EXPECT_EQ(s->hot_blk, 2);
}

// Roll-forward of everything a major copy logged, from its format on, over
// zeroed pages: inserts in place, into full rows and by splits (root splits
// included), and deletion marks. The pages come back byte for byte.
TEST_F(FtletRedo, RollForwardOfMajorCopyChanges) {
  Store *s = create_store(7, 0, 1, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  uint64_t from = xlog_put_pos;
  mc_free(get_ftlet_info(0, s->sto_no));
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  std::vector<std::pair<std::string, int64_t>> done;
  const std::string tail(400, 'T');
  for (int i = 0; i < 6000; i++) {
    // A third of the words are long, so that separators fill the root.
    char w[512];
    std::snprintf(w, sizeof w, "WORD%03u%s", next() % 60, (i % 3) ? "" : tail.c_str());
    Word word{nullptr, w, static_cast<uint16_t>(std::strlen(w)), static_cast<uint16_t>(1 + next() % 5), 0};
    int64_t pos = 1 + static_cast<int64_t>(next() % 100000);
    int rc = ftlet_insert_item(s, &word, pos);
    if (rc == 47) break;
    ASSERT_EQ(rc, 0);
    done.emplace_back(w, pos);
  }
  for (size_t i = 0; i < done.size(); i += 7) {
    auto r = ftrow(done[i].first, {{done[i].second, 1}});
    int rc = ftlet_delete(s, r.data());
    EXPECT_TRUE(rc == 0 || rc == 802);
  }
  int hot = s->hot_blk;
  ASSERT_GT(hot, 20);
  EXPECT_EQ(blk_kind(page(s, 0).data()), FT_UPPER) << "the root has split";
  std::vector<std::vector<char>> want;
  for (int b = 0; b <= hot; b++) want.push_back(norm(page(s, b)));
  XVector1K<long long> out;
  ftlet_get_rowposs(s, "WORD", 4, out);
  auto found = to_vec(out);

  auto recs = records_since(from);
  std::vector<char> zero(static_cast<size_t>(g_blk_size), 0);
  for (int b = 0; b <= hot; b++) put_page(s, b, zero);
  s->hot_blk = 0;
  s->root_blk = -1;
  std::set<int> types;
  for (auto &r : recs) {
    if (type_of(r) >= 62 && type_of(r) <= 69) {
      types.insert(type_of(r));
      ASSERT_EQ(replay(r), 1);
    }
  }
  EXPECT_EQ(types, (std::set<int>{62, 63, 64, 65, 66, 67, 68, 69}));
  EXPECT_EQ(s->hot_blk, hot);
  EXPECT_EQ(s->root_blk, 0);
  for (int b = 0; b <= hot; b++) EXPECT_EQ(norm(page(s, b)), want[static_cast<size_t>(b)]) << "page " << b;
  ftlet_get_rowposs(s, "WORD", 4, out);
  EXPECT_EQ(to_vec(out), found);
}

// A split shipped with its path: the copy splits its own leaf, takes its
// new page from its own last-used page number and logs one group; replaying
// that group over the pages as they were gives the same pages.
TEST_F(FtletRedo, ReplicaSplitInsert) {
  Store *s = create_store(7, 0, 2, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  on_sync_ftlet_init(s->sto_no);
  std::vector<std::vector<char>> rows;
  for (int i = 0; i < 24; i++) {
    Items it;
    for (int j = 0; j < 32; j++) it.emplace_back(100 * i + j + 1, 1);
    char w[8];
    std::snprintf(w, sizeof w, "W%03d", i);
    rows.push_back(ftrow(w, it));
  }
  fill_leaf(s, rows, s->lsn);
  auto before0 = page(s, 0), before1 = page(s, 1);
  uint64_t lsn = s->lsn;
  auto row = ftrow("W0105", {{5000, 1}});
  VStack path;
  vstack_clear(path);
  vstack_push(path, s, -1, -1);
  vstack_push(path, s, 0, 0);
  uint64_t from = xlog_put_pos;
  on_sync_ftlet_split_insert(s->sto_no, path, 1, 12, row.data(), static_cast<int>(row.size()));
  EXPECT_EQ(s->hot_blk, 2);
  EXPECT_GT(s->lsn, lsn);
  auto root = page(s, 0);
  ASSERT_EQ(blk_tup_num(root.data()), 2);
  EXPECT_EQ(ftnl_child(blk_tup(root.data(), 1)), 2);
  EXPECT_EQ(blk_next_blk(page(s, 1).data()), 2);
  XVector1K<long long> out;
  ftlet_get_rowposs(s, "W", 1, out);
  EXPECT_EQ(out.count, 24 * 32 + 1);
  out.clear();
  ftlet_get_rowposs(s, "W0105", 5, out);
  EXPECT_EQ(to_vec(out), std::vector<long long>{5000});

  auto want0 = page(s, 0), want1 = page(s, 1), want2 = page(s, 2);
  auto recs = records_since(from);
  put_page(s, 0, before0);
  put_page(s, 1, before1);
  put_page(s, 2, std::vector<char>(static_cast<size_t>(g_blk_size), 0));
  s->hot_blk = 1;
  int replayed = 0;
  for (auto &r : recs) {
    if (type_of(r) >= 62 && type_of(r) <= 69) {
      EXPECT_EQ(replay(r), 1);
      replayed++;
    }
  }
  EXPECT_EQ(replayed, 4);  // 65, 66, 64 for the leaf row, 64 for the separator
  EXPECT_EQ(norm(page(s, 0)), norm(want0));
  EXPECT_EQ(norm(page(s, 1)), norm(want1));
  EXPECT_EQ(norm(page(s, 2)), norm(want2));
  EXPECT_EQ(s->hot_blk, 2);
}

// Without the redo the copy changes its pages but logs nothing and keeps
// their change numbers.
TEST_F(FtletRedo, ReplicaWithoutRedo) {
  Store *s = create_store(7, 0, 2, 0, 0, 0, kData);
  ASSERT_NE(s, nullptr);
  on_sync_ftlet_init(s->sto_no);
  s->flag1 |= 1;
  uint64_t chg = blk_chg_no(page(s, 1).data());
  uint64_t from = xlog_put_pos;
  auto cat = ftrow("CAT", {{5, 1}});
  on_sync_ftlet_insert_row(s->sto_no, 1, 1, cat.data(), static_cast<int>(cat.size()));
  on_sync_ftlet_append_item(s->sto_no, 1, 1, 1, 9, 1);
  on_sync_ftlet_delete_item(s->sto_no, 1, 1, 1);
  EXPECT_TRUE(records_since(from).empty());
  auto pg = page(s, 1);
  EXPECT_EQ(blk_chg_no(pg.data()), chg);
  EXPECT_EQ(slot_bytes(pg, 1), ftrow("CAT", {{5, 1}, {-11, 1}}));
}

// The senders ship nothing without a replica and refuse with one until
// replica synchronisation exists.
TEST_F(FtletRedo, SendersStandIn) {
  Store *s = ft_let();
  char row[4] = {};
  VStack path;
  vstack_clear(path);
  const std::vector<std::function<void()>> send = {
      [&] { sync_ftlet_init(s); },
      [&] { sync_ftlet_insert_row(s, 1, 1, row, 4); },
      [&] { sync_ftlet_append_item(s, 1, 1, 0, 5, 1); },
      [&] { sync_ftlet_insert_item(s, 1, 1, 0, 5, 1); },
      [&] { sync_ftlet_split_insert(s, &path, 1, 1, row, 4); },
      [&] { sync_ftlet_delete_item(s, 1, 1, 0); },
  };
  for (size_t i = 0; i < send.size(); i++) {
    SCOPED_TRACE(i);
    s->flag2 = static_cast<uint8_t>(s->flag2 & ~0x0F);
    EXPECT_EQ(zp_test::raised(send[i]), 0);
    s->flag2 = static_cast<uint8_t>(s->flag2 | 0x02);  // mirror 0: a replica copy
    EXPECT_EQ(zp_test::raised(send[i]), 245);
  }
}

}  // namespace ftlet_redo_test
