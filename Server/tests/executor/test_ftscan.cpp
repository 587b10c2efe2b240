// The full-text index scan over real heap stores and full-text lets: the
// pattern language (grouping, the spellings of the operators, the item
// kinds, what is refused), the set algebra of the lets' position lists,
// optional words, casing, the re-check of each fetched row against its own
// text, partition bounds and the partition clause, the parallel run and a
// dropped index.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "executor/ftscan.h"
#include "frame/error.h"
#include "net/dbc.h"
#include "parser/gram_hint.h"
#include "storage/ftlet.h"
#include "storage/gstore_ops.h"
#include "storage/heap_row.h"
#include "storage/vocable.h"
#include "idx_env.h"

namespace idxscan_test {

// The tree as text: words bare, bracketed words in brackets, operators
// fully parenthesised.
std::string dump(const TextPattern *t) {
  switch (t->op) {
    case 't': return static_cast<const char *>(t->left);
    case '[': return std::string("[") + static_cast<const char *>(t->left) + "]";
    default:
      return "(" + dump(static_cast<const TextPattern *>(t->left)) + " " + static_cast<char>(t->op) + " " +
             dump(reinterpret_cast<const TextPattern *>(t->right)) + ")";
  }
}

// The index-scan table with a full-text index FX on NAME, partitioned like
// the table (by V: P0 below 2, P1 below 4, P2 below 6), one let per
// partition, split into 2-character grams (ASCII words whole, upper-cased).
// Documents: 1 'the cat sat' (P0), 2 'the dog ran' (P1), 3 'cat and dog'
// (P2), 4 'catalog' (P1), 5 NULL (P0).
class FtEnv : public IdxEnv {
 protected:
  void SetUp() override {
    IdxEnv::SetUp();
    if (HasFatalFailure()) return;
    dbc_.sess_cset = &zp_charset_utf8_general_ci;
    saved_conn_ = curr_thd()->conn;
    curr_thd()->conn = &dbc_;
    ftypes_[0] = TID_CHAR;
    init_index(fx_, 31, "FX", 1, ftypes_, fx_partis_);
    fx_.index_type = IDX_FTEXT;
    fx_.fields[0].field_no = C_NAME;
    fx_.word_len = 2;
    fx_.is_local = true;
    fx_.parti_type = PARTI_RANGE;
    fx_.parti_num = kParts;
    fx_.parti_key_num = 1;
    fx_.parti_keys = pkeys_;
    fx_.parti_names = pnames_;
    fx_.parti_vals = pvals_;
    for (int p = 0; p < kParts; p++) {
      const uint32_t g = create_gstore(0x100000051ULL, 1, 0, 0, 0);
      ASSERT_NE(g, 0u);
      let_[p] = store_of(g);
      Ftlet *d = get_ftlet_info(0, let_[p]->sto_no);
      ASSERT_NE(d, nullptr);
      d->gsto_no = g;
      lets_[p] = d;
      fx_partis_[p].head_gsto = g;
      fx_partis_[p].let_num = 1;
      fx_partis_[p].lets = reinterpret_cast<Btlet **>(&lets_[p]);
    }
    tab_.indexes = lappend(nullptr, &fx_);
    TransCtl *w = start();
    doc(1, 0, "the cat sat");
    doc(2, 2, "the dog ran");
    doc(3, 4, "cat and dog");
    doc(4, 2, "catalog");
    doc(5, 0, std::nullopt);
    tx_model->commit_trans(w);
    start();
  }
  void TearDown() override {
    tab_.indexes = nullptr;
    for (Ftlet *d : lets_)
      if (d) mc_free(d);
    curr_thd()->conn = saved_conn_;
    IdxEnv::TearDown();
  }

  // Row (id, v) with NAME text (nullopt: NULL) in the store of v's
  // partition; its words go into that partition's let.
  void doc(int64_t id, int64_t v, std::optional<std::string> text) {
    Record *r = rec(id, v);
    if (text) var_set_bytes(&r->cols[C_NAME], text->data(), static_cast<uint32_t>(text->size()));
    else r->cols[C_NAME] = ZPVar{};
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID rid{};
    const size_t p = static_cast<size_t>(v / 2);
    ASSERT_EQ(insert_heap_row(stores_[p], row, 0, rid, 0), 0);
    pos_of_[id] = static_cast<long long>(rid.pos);
    if (text) index_words(p, *text, pos_of_[id]);
  }
  void index_words(size_t p, const std::string &text, long long pos) {
    for (Word *w = split_text_by_len(text.data(), static_cast<int>(text.size()), 2, true); w; w = w->next)
      ASSERT_EQ(ftlet_insert_item(let_[p], w, pos), 0);
  }

  Eval *cstr(std::optional<std::string> s) {
    ZPVar v{};
    if (s) var_set_bytes(&v, s->data(), static_cast<uint32_t>(s->size()));
    return make_const_node(mc(), &v, TID_CHAR);
  }
  FtIdxScan *scan(std::optional<std::string> patt, IKey *plow = nullptr, IKey *phigh = nullptr, int pn = 0,
                  PartiClip *clip = nullptr) {
    auto *op = new (mc_alloc0(mc(), sizeof(FtIdxScan))) FtIdxScan(
        mc(), &fx_, targets(), C_NUM, plow, phigh, pn, nullptr, nullptr, 0, cstr(patt), nullptr, nullptr, false, 1, 1);
    op->clip = clip;
    return op;
  }
  std::set<int64_t> found(FtIdxScan *op, bool *began = nullptr) {
    std::vector<int64_t> v = ids(op, ws_counter(), began);
    EXPECT_EQ(std::set<int64_t>(v.begin(), v.end()).size(), v.size()) << "a row returned twice";
    return {v.begin(), v.end()};
  }
  static int error_of(const std::function<void()> &f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

  SessionState dbc_{};
  SessionState *saved_conn_ = nullptr;
  uint16_t ftypes_[1] = {};
  IdxParti fx_partis_[kParts] = {};
  Store *let_[kParts] = {};
  Ftlet *lets_[kParts] = {};
  std::map<int64_t, long long> pos_of_;
  alignas(Index) char fx_buf_[index_size(2)] = {};
  Index &fx_ = *reinterpret_cast<Index *>(fx_buf_);
};

// '&', ',', '|' and '^' share one level and group from the left; '-' is
// '^' one level lower; brackets mark optional words; every item kind gives
// its text, an integer its decimal digits.
TEST_F(FtEnv, PatternsGroupAndSpellAsTheLanguageSays) {
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"a | b & c", "((A | B) & C)"},
      {"a - b & c", "(A ^ (B & C))"},
      {"a , b", "(A & B)"},
      {"a ^ b - c", "((A ^ B) ^ C)"},
      {"(a - b) & [c]", "((A ^ B) & [C])"},
      {"2024", "2024"},
      {"'Cat' | \"dog\"", "(Cat | dog)"},
      {"X'1F' & B'101' & 1.5", "((1F & 101) & 1.5)"},
      {"select & [from]", "(SELECT & [FROM])"},
      {"cat;", "CAT"},
  };
  for (auto &c : cases) EXPECT_EQ(dump(ft_parse_pattern(c.text, static_cast<int>(std::strlen(c.text)))), c.want)
      << c.text;
}

// Anything but exactly one pattern is error 90, a second statement above
// all.
TEST_F(FtEnv, PatternSyntaxErrorsRaise90) {
  const char *bad[] = {"cat dog", "cat; DROP TABLE t", "cat &", "| cat", "[cat dog]", "(cat", "cat)", "&"};
  for (const char *t : bad)
    EXPECT_EQ(error_of([&] { ft_parse_pattern(t, static_cast<int>(std::strlen(t))); }), 90) << t;
}

// Pattern words are cased as the index cases its words; a word matches a
// row word it begins, not one it only occurs in; an empty word matches
// nothing.
TEST_F(FtEnv, RowTextMatchesByWordPrefix) {
  struct Case {
    const char *patt, *text;
    bool want;
  } cases[] = {
      {"'cat'", "Catalog of things", true},
      {"cat", "concatenate", false},
      {"cat & [zebra]", "the cat", false},  // not ignored by any search: a word like any other
      {"cat - dog", "cat and dog", false},
      {"dog | emu", "an emu", true},
      {"''", "anything", false},
  };
  for (auto &c : cases) {
    TextPattern *t = ft_parse_pattern(c.patt, static_cast<int>(std::strlen(c.patt)));
    ft_prepare_pattern(&fx_, t);
    EXPECT_EQ(ft_text_matches(&fx_, t, c.text, static_cast<int>(std::strlen(c.text))), c.want) << c.patt;
  }
}

TEST_F(FtEnv, SearchesCombinePositionListsByThePattern) {
  Scope sc;
  struct Case {
    const char *patt;
    std::set<int64_t> want;
  } cases[] = {
      {"cat", {1, 3, 4}},
      {"'Cat'", {1, 3, 4}},
      {"cat & dog", {3}},
      {"cat, dog", {3}},
      {"cat - dog", {1, 4}},
      {"cat ^ dog", {1, 4}},
      {"cat | dog", {1, 2, 3, 4}},
      {"cat & [zebra]", {1, 3, 4}},
      {"cat & [dog]", {3}},
      {"ran | sat & the", {1, 2}},
      {"dog - ran & the", {3}},
      {"'' | cat", {1, 3, 4}},
      {"zebra | (the & catalog)", {}},
  };
  for (auto &c : cases) EXPECT_EQ(found(scan(c.patt)), c.want) << c.patt;
}

// NULL, an empty text and words found nowhere end begin with false; a
// syntax error raises 90 from begin.
TEST_F(FtEnv, NothingToFindEndsBegin) {
  Scope sc;
  for (std::optional<std::string> p : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"zebra & cat"}}) {
    bool began = true;
    EXPECT_TRUE(found(scan(p), &began).empty());
    EXPECT_FALSE(began);
  }
  FtIdxScan *bad = scan("cat dog");
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  bad->init(ws.data());
  EXPECT_EQ(error_of([&] { bad->begin(ws.data()); }), 90);
  bad->stop(ws.data());
  bad->clean(ws.data());
}

// Entries that no longer describe their row (a deletion not applied, a
// rolled-back insert at a reused slot) neither give nor take away
// answers: the row's own text decides.
TEST_F(FtEnv, StaleEntriesDoNotMatch) {
  index_words(1, "zebra emu", pos_of_[2]);
  index_words(0, "emu", pos_of_[5]);
  Scope sc;
  EXPECT_EQ(found(scan("zebra")), std::set<int64_t>{});
  EXPECT_EQ(found(scan("emu | sat")), std::set<int64_t>{1});
  EXPECT_EQ(found(scan("the - zebra")), (std::set<int64_t>{1, 2})) << "a stale entry takes no row out";
  EXPECT_EQ(found(scan("the - (zebra & [emu])")), (std::set<int64_t>{1, 2}));
}

// Partition bounds and the statement's partition clause leave out the
// other partitions' lets.
TEST_F(FtEnv, PartitionBoundsAndClause) {
  Scope sc;
  IKey *lo = nullptr, *hi = nullptr, *lo2 = nullptr, *hi2 = nullptr;
  ranges(1, {{0, 1}}, &lo, &hi);
  ranges(1, {{100, 200}}, &lo2, &hi2);
  EXPECT_EQ(found(scan("cat", lo, hi, 1)), std::set<int64_t>{1});
  bool began = true;
  EXPECT_TRUE(found(scan("cat", lo2, hi2, 1), &began).empty());
  EXPECT_FALSE(began);
  EXPECT_EQ(found(scan("cat | dog", nullptr, nullptr, 0, clip_of({"P1"}))), (std::set<int64_t>{2, 4}));
}

// The parallel run: nothing to search creates no worker; otherwise the
// positions go to one row-fetch worker on the serving node.
TEST_F(FtEnv, ParallelRunHandsThePositionsToFetchWorkers) {
  Scope sc;
  FtIdxScan *some = scan("cat"), *null_patt = scan(std::nullopt), *empty = scan("");
  for (FtIdxScan *op : {some, null_patt, empty}) op->step_no = 5;
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  PE pes[1] = {{static_cast<uint16_t>(my_node_id), 0}};
  {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(some->run(ws.data(), 77, 1, pes, 9, PE{}, 4, 0, nullptr, start, &producers), 1);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].call, "rpc_cre_idxscan_ej");
    EXPECT_EQ(rec.calls[0].req.step, 5);
    EXPECT_EQ(rec.calls[0].req.parent_step, 9);
    EXPECT_EQ(rec.calls[0].num("count"), 3);
    start.clear();
    producers.clear();
  }
  for (FtIdxScan *op : {null_patt, empty}) {
    ej_mock::EjRecorder rec;
    XVector<EjeNode> start, producers;
    EXPECT_EQ(op->run(ws.data(), 77, 1, pes, 9, PE{}, 4, 0, nullptr, start, &producers), 0);
    EXPECT_TRUE(rec.calls.empty());
  }
}

// An index that is gone, or is no full-text index, raises 1127 at init.
TEST_F(FtEnv, ADroppedIndexRaises1127) {
  Scope sc;
  FtIdxScan *gone = scan("cat");
  gone->index = nullptr;
  gone->index_id = 999;
  std::vector<char> ws(static_cast<size_t>(ws_counter()) + 8, 0);
  EXPECT_EQ(error_of([&] { gone->init(ws.data()); }), 1127);
  gone->clean(ws.data());
}

}  // namespace idxscan_test
