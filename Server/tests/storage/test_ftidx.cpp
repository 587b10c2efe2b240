// Full-text index partitions and row maintenance: the let chosen for a
// word and the lets a deletion or a search visits, split and append
// notices, list loading, the insertion steps with their bounds, and word
// maintenance over real lets (counts, deferred deletions, long words, a
// vocabulary that failed to load).
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx_int.h"
#include "storage/buffer.h"
#include "storage/ftidx.h"
#include "storage/ftlet.h"
#include "storage/store.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "test_btidx_fixture.h"
#include "txn/transctl.h"

namespace ftidx_test {

using namespace btidx_test;

Ftlet *desc(uint32_t g, const std::string &key) {
  auto *d = static_cast<Ftlet *>(mc_alloc0(curr_mem(), 8 + key.size()));
  d->gsto_no = g;
  d->len = static_cast<uint16_t>(key.size());
  std::memcpy(d->key, key.data(), key.size());
  return d;
}

// A full-text index over column S (CHAR) of the B-tree fixture's table,
// words cut as ASCII runs (word length 1), on a let chain of its own.
class FtIdxEnv : public BtIdxEnv {
 protected:
  void SetUp() override {
    BtIdxEnv::SetUp();
    if (HasFatalFailure()) return;
    close_btidx_parti(&x_, 0);
    x_.index_type = IDX_FTEXT;
    x_.fields[0].field_no = 2;
    x_.fields[0].type_id = TID_CHAR;
    types_[0] = TID_CHAR;
    x_.word_len = 1;
    head_ = create_gstore(0x10000004DULL, 1, 0, 0, 0);
    ASSERT_NE(head_, 0u);
    ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
  }
  void TearDown() override {
    close_ftidx_parti(&x_, 0);
    BtIdxEnv::TearDown();
  }

  Record *text(const std::string &s) {
    texts_.push_back(s);
    Record *r = make_record(curr_mem(), 3);
    r->cols[2].flags = VAR_NOTNULL | VAR_BYPTR;
    r->cols[2].val.ptr = texts_.back().data();
    r->cols[2].len = static_cast<uint32_t>(texts_.back().size());
    return r;
  }
  // The sorted positions of the rows that hold word w exactly, over the
  // lets pick_ftlets names for it.
  std::vector<long long> find(const std::string &w) {
    int n = 0;
    Tablet *t = pick_ftlets(&x_, 0, w.c_str(), n);
    std::vector<long long> out;
    for (int i = 0; i < n; i++) {
      XVector1K<long long> v;
      ftlet_get_rowposs(get_store(t[i].store), w.data(), static_cast<int>(w.size()), v);
      for (int j = 0; j < v.count; j++) out.push_back(v[j]);
      v.clear();
    }
    if (t) mc_free(t);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The occurrence counts stored for word w in the first let's leaves.
  std::vector<int> counts(const std::string &w) {
    Store *s = let_store(0);
    std::vector<int> out;
    for (int p = 1, n = 0; p > 0 && n < 200; n++) {
      Buffer *b = bt_lock(s, p, BUF_S);
      for (int i = 0; i < blk_tup_num(b->data); i++) {
        const char *r = blk_tup(b->data, i);
        if (std::string(ftrow_word(r), static_cast<size_t>(ftrow_word_len(r))) != w) continue;
        for (int k = 0; k < ftrow_items(r); k++)
          if (ftrow_item_raw(r, k) >= 0) out.push_back(ftrow_item_count(r, k));
      }
      p = blk_next_blk(b->data);
      unlock_buff(b, 1, false);
    }
    return out;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int i = 0; i < partis_[0].let_num; i++) {
      Ftlet *l = ft_lets(&x_, 0)[i];
      out.emplace_back(l->key, l->len);
    }
    return out;
  }
  // Replaces the list by lets of fresh global stores with these keys.
  std::vector<uint32_t> set_lets(const std::vector<std::string> &ks) {
    close_ftidx_parti(&x_, 0);
    std::vector<uint32_t> gs;
    for (const auto &k : ks) {
      uint32_t g = create_gstore(0x10000004DULL, 1, 0, 0, 0);
      gs.push_back(g);
      idx_list_insert(&x_, partis_[0], partis_[0].let_num, reinterpret_cast<Btlet *>(ftlet_copy(&x_, desc(g, k))));
    }
    return gs;
  }
  std::vector<uint32_t> stores_of(Tablet *t, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; i++) out.push_back(t[i].store);
    if (t) mc_free(t);
    return out;
  }
  uint32_t major(uint32_t g) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    return sto;
  }

  std::list<std::string> texts_;
};

// ---- let lists -------------------------------------------------------------------------

// Lets keyed '', CAT and DOG: a word goes to the last let keyed below it; a
// deletion visits the lets from there to the last keyed at or below it; a
// search also those keyed with words beginning with it. An empty list
// refuses inserts (847) and finds nothing.
TEST_F(FtIdxEnv, LetChoiceAndRangesOverKeys) {
  std::vector<uint32_t> g = set_lets({"", "CAT", "DOG"});
  std::vector<uint32_t> s = {major(g[0]), major(g[1]), major(g[2])};
  struct Case {
    const char *word;
    int ins;                 // let an insert takes
    std::vector<int> del;    // lets a deletion tries
    std::vector<int> search; // lets a search visits
  } cases[] = {
      {"CAT", 0, {0, 1}, {0, 1}}, {"CA", 0, {0}, {0, 1}},    {"DO", 1, {1}, {1, 2}},
      {"DOG", 1, {1, 2}, {1, 2}}, {"ZEBRA", 2, {2}, {2}},   {"", 0, {0}, {0, 1, 2}},
      {"COW", 1, {1}, {1}},       {"A", 0, {0}, {0}},
  };
  for (const Case &c : cases) {
    Word w{nullptr, c.word, static_cast<uint16_t>(std::strlen(c.word)), 1, 0};
    unsigned gs = 0, split = 9;
    Tablet t = get_ftlet(x_.partis, 0, &w, gs, split);
    EXPECT_EQ(gs, g[static_cast<size_t>(c.ins)]) << c.word;
    EXPECT_EQ(t.store, s[static_cast<size_t>(c.ins)]) << c.word;
    EXPECT_EQ(split, 0u) << c.word;
    std::vector<char> row(2 + w.len + 10, 0);
    ftrow_set_head(row.data(), w.len, 1);
    std::memcpy(row.data() + 2, w.text, w.len);
    std::vector<uint32_t> want_del, want_search;
    for (int i : c.del) want_del.push_back(s[static_cast<size_t>(i)]);
    for (int i : c.search) want_search.push_back(s[static_cast<size_t>(i)]);
    for (bool refresh : {false, true}) {
      int n = 0;
      Tablet *t = get_del_ftlets(x_.partis, 0, row.data(), n, refresh);
      EXPECT_EQ(stores_of(t, n), want_del) << c.word;
    }
    int n = 0;
    Tablet *picked = pick_ftlets(&x_, 0, c.word, n);
    EXPECT_EQ(stores_of(picked, n), want_search) << c.word;
  }
  int n = 5;
  EXPECT_EQ(pick_ftlets(&x_, 0, std::string(FT_MAX_WORD + 1, 'A').c_str(), n), nullptr);
  EXPECT_EQ(n, 0);

  close_ftidx_parti(&x_, 0);
  Word w{nullptr, "CAT", 3, 1, 0};
  unsigned gs, split;
  EXPECT_EQ(raised([&] { get_ftlet(x_.partis, 0, &w, gs, split); }), ERR_STORE_SWITCHING);
  EXPECT_EQ(pick_ftlets(&x_, 0, "CAT", n), nullptr);
  EXPECT_EQ(n, 0);
  insert_ftidx(&x_, text(""), 1);  // no words: the empty list is not asked
  EXPECT_EQ(raised([&] { insert_ftidx(&x_, text("cat"), 1); }), ERR_STORE_SWITCHING);
  TransCtl *tc = curr_thd()->curr_trans;
  delete_ftidx(&x_, text("cat"), 1);
  do_all_on_cmd_ok(tc);
  do_all_on_commit(tc);  // nothing to delete from: ends silently
}

// A split notice received twice adds the let once; one for a let the list
// does not hold, or an append of the last let, changes nothing.
TEST_F(FtIdxEnv, RepeatedNoticesChangeTheListOnce) {
  std::vector<uint32_t> g = set_lets({"", "MOOSE"});
  GStore g1{}, g2{};
  get_gstore(g[0], g1);
  uint32_t n2 = create_gstore(0x10000004DULL, 1, 0, 0, 0);
  get_gstore(n2, g2);
  for (int i = 0; i < 2; i++) add_new_split_ftlet(&x_, 0, g[0], desc(n2, "EMU"), g1, g2);
  EXPECT_EQ(keys(), (std::vector<std::string>{"", "EMU", "MOOSE"}));
  add_new_split_ftlet(&x_, 0, 0x7777, desc(n2 + 1, "GNU"), g1, g2);
  append_new_ftlet(&x_, 0, desc(g[1], "MOOSE"));
  append_new_ftlet(&x_, 0, desc(head_, "X"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"", "EMU", "MOOSE"}));
  EXPECT_EQ(ft_lets(&x_, 0)[1]->gsto_no, n2);
}

// ---- insertion steps ---------------------------------------------------------------------

// Full lets are split at most 100 times over all the words of one row
// (then 47); a copy that keeps answering "not the major copy" is chosen
// again major_retry_num times (then 847); any other answer is raised.
TEST_F(FtIdxEnv, InsertionStepsAreBounded) {
  struct Case {
    int answer;
    int err, choices_refreshed;
  } cases[] = {
      {BT_FULL, ERR_DISK_SPACE, 0},
      {BT_NOT_MAJOR, ERR_STORE_SWITCHING, major_retry_num},
      {ERR_IDX_DATA, ERR_IDX_DATA, 0},
  };
  for (const Case &c : cases) {
    Word *head = nullptr;
    for (const char *t : {"C", "B", "A"}) {
      auto *w = static_cast<Word *>(mc_alloc0(curr_mem(), sizeof(Word)));
      w->text = t;
      w->len = 1;
      w->next = head;
      head = w;
    }
    int splits = 0, refreshed = 0, inserts = 0;
    FtPutSteps st;
    st.choose = [&](Word *, bool refresh, unsigned &g, unsigned &split) -> uint64_t {
      g = 1;
      split = 0;
      refreshed += refresh;
      return 0;
    };
    // The first word goes in after 60 splits; the others meet the case.
    st.insert = [&](uint64_t, Word *w) -> int {
      inserts++;
      if (w->text[0] == 'A') return splits < 60 ? BT_FULL : BT_OK;
      return c.answer;
    };
    st.split = [&](unsigned, unsigned) { splits++; };
    EXPECT_EQ(raised([&] { ftidx_put_words(head, st); }), c.err) << c.answer;
    EXPECT_EQ(splits, c.answer == BT_FULL ? FT_ROW_SPLITS : 60) << c.answer;
    EXPECT_EQ(refreshed, c.choices_refreshed) << c.answer;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->text[0], 'B') << "the inserted word leaves the list";
    ftidx_free_words(head);
  }
}

// ---- maintenance over real lets ----------------------------------------------------------

// Each distinct word is stored once per row with its occurrences (127 at
// most); words are upper-cased; a word longer than a let row can hold is
// left out; deletions wait for the commit and a failed statement keeps them.
TEST_F(FtIdxEnv, RowWordsAndDeferredDeletions) {
  std::string many;
  for (int i = 0; i < 300; i++) many += "emu ";
  std::string longword(FT_MAX_WORD + 1, 'q');
  insert_ftidx(&x_, text("cat Dog cat, CAT"), 10);
  insert_ftidx(&x_, text(many + longword + " cat"), 20);
  insert_ftidx(&x_, text(std::string(FT_MAX_WORD, 'q')), 30);
  Record *null_text = make_record(curr_mem(), 3);
  insert_ftidx(&x_, null_text, 40);
  EXPECT_EQ(counts("CAT"), (std::vector<int>{3, 1}));
  EXPECT_EQ(counts("EMU"), (std::vector<int>{127}));
  EXPECT_EQ(find("CAT"), (std::vector<long long>{10, 20}));
  EXPECT_EQ(find("DOG"), (std::vector<long long>{10}));
  EXPECT_EQ(find(std::string(FT_MAX_WORD, 'Q')), (std::vector<long long>{30}));

  TransCtl *t = curr_thd()->curr_trans;
  delete_ftidx(&x_, text("cat dog"), 10);
  do_all_on_cmd_err();
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  EXPECT_EQ(find("CAT"), (std::vector<long long>{10, 20}));

  delete_ftidx(&x_, text("cat Dog cat, CAT"), 10);
  do_all_on_cmd_ok(t);
  EXPECT_EQ(find("DOG"), (std::vector<long long>{10}));
  do_all_on_commit(t);
  EXPECT_EQ(find("CAT"), (std::vector<long long>{20}));
  EXPECT_TRUE(find("DOG").empty());
}

// A let split keeps every word findable and the list in chain order; a
// notice of the same split again adds nothing; reloading the list reads
// the keys the split made, and a let whose descriptor cannot be read
// leaves the whole list empty.
TEST_F(FtIdxEnv, SplitLetsAndReloadedLists) {
  char w[16];
  for (int i = 0; i < 3000; i++) {
    std::snprintf(w, sizeof w, "W%05d", i);
    insert_ftidx(&x_, text(w), 1000 + i);
  }
  GStore g{};
  ASSERT_TRUE(get_gstore(head_, g));
  sys_split_ftlet(1, 77, 5, 0, head_, head_, static_cast<unsigned>(g.split_num()), 1);
  ASSERT_EQ(partis_[0].let_num, 2);
  sys_split_ftlet(1, 77, 5, 0, head_, head_, static_cast<unsigned>(g.split_num()), 1);  // stale count
  ASSERT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(list(), chain());
  std::vector<std::string> k = keys();
  ASSERT_GT(k[1], std::string("W00000"));
  for (int i = 0; i < 3000; i += 97) {
    std::snprintf(w, sizeof w, "W%05d", i);
    EXPECT_EQ(find(w), (std::vector<long long>{1000 + i})) << w;
  }
  insert_ftidx(&x_, text(k[1]), 7);  // a word equal to a key goes to the let before
  EXPECT_EQ(find(k[1]).size(), 2u);
  GStore g1{}, g2{};
  get_gstore(head_, g1);
  get_gstore(list()[1], g2);
  add_new_split_ftlet(&x_, 0, head_, ft_lets(&x_, 0)[1], g1, g2);
  EXPECT_EQ(partis_[0].let_num, 2);

  ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
  ASSERT_EQ(keys().size(), 2u);
  EXPECT_EQ(keys()[1], k[1]);
  Store *s = let_store(1);
  auto root = s->root_blk;
  s->root_blk = 5;
  EXPECT_EQ(open_ftidx_parti(&x_, 0, head_), 0);
  EXPECT_EQ(partis_[0].let_num, 0);
  s->root_blk = root;
  ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
  EXPECT_EQ(keys()[1], k[1]);
  EXPECT_EQ(find(k[1]).size(), 2u);
}

// A temporary table's index splits a full let on this node alone, and its
// deletions take effect at once.
TEST_F(FtIdxEnv, ATemporaryTablesLetsSplitHereAndLoseWordsAtOnce) {
  init_data_tablespace(sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}}));
  init_tmp_store_mgr();
  init_tmp_gstore_mgr();
  close_ftidx_parti(&x_, 0);
  x_.temp_type = 1;
  head_ = create_gstore(0x10000004DULL, 1, 1, 0, 0);
  ASSERT_TRUE(gsto_is_tmp(head_));
  ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
  char w[16];
  for (int i = 0; i < 3000; i++) {
    std::snprintf(w, sizeof w, "T%05d", i);
    insert_ftidx(&x_, text(w), 1000 + i);
  }
  split_tmp_ftlet(&x_, 0, head_);
  ASSERT_EQ(partis_[0].let_num, 2);
  EXPECT_EQ(list(), chain());
  for (int i = 0; i < 3000; i += 101) {
    std::snprintf(w, sizeof w, "T%05d", i);
    EXPECT_EQ(find(w), (std::vector<long long>{1000 + i})) << w;
  }
  delete_ftidx(&x_, text("T02999 T00000"), 1000);
  EXPECT_TRUE(find("T00000").empty());
  EXPECT_EQ(find("T02999"), (std::vector<long long>{3999}));
  x_.temp_type = 0;
}

// A vocabulary named by the index that failed to load at opening makes
// changes and searches raise its error instead of indexing nothing.
TEST_F(FtIdxEnv, AFailedVocabularyRaisesOnChangesAndSearches) {
  x_.voc_name = const_cast<char *>("ZOO");
  for (int e : {ERR_VOC_MISSING, ERR_VOC_FORMAT}) {
    x_.voc_errno = e;
    int n;
    EXPECT_EQ(raised([&] { insert_ftidx(&x_, text("cat"), 1); }), e);
    EXPECT_EQ(raised([&] { delete_ftidx(&x_, text("cat"), 1); }), e);
    EXPECT_EQ(raised([&] { pick_ftlets(&x_, 0, "CAT", n); }), e);
    EXPECT_NE(std::string(curr_thd()->err_msg).find("ZOO"), std::string::npos);
  }
  x_.voc_errno = 0;
  x_.voc_name = nullptr;
  EXPECT_TRUE(find("CAT").empty());
}

}  // namespace ftidx_test
