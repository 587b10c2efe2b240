// The parallel B-tree build's merge over hand-fed input pipes, its lets
// taken by a recording sink: the merged stream against a brute-force sort
// of all sources (ties, NULL keys, descending keys, sources that end at
// once or early), the points where lets close, the leaf rows of all-NULL
// keys, the row length limit, the key check of a unique index, and an
// empty partition that opens nothing; replay-mode sources over spill files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog/index.h"
#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_btbld.h"
#include "parallel/ejector.h"
#include "server/request.h"
#include "storage/btlet.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "types/ttype.h"
#include "types/zpvar.h"
#include "zp_test_util.h"
#include "../executor/op_env.h"
#include "ej_test_env.h"

namespace btbld_test {

void ej_once() { ej_test::start_pool(); }

std::atomic<uint64_t> &next_qid = ej_test::qid_counter;

using ej_test::FeedEj;

// A source row: key columns (nullopt for NULL; a string key for the text
// cases) and the row position.
struct SrcRow {
  std::vector<std::optional<int64_t>> keys;
  int64_t pos;
  std::string text;  // with text_key: the one key column's bytes
};

// One let the sink got: whether it was the first (the sink writes its
// sentinel), and its rows.
struct Let {
  bool first;
  std::vector<std::string> rows;  // leaf row bytes
};

class RecSink : public BtLetSink {
 public:
  void open(bool first, const char *row) override {
    lets.push_back(Let{first, {}});
    opened_at.emplace_back(row, static_cast<size_t>(irow_len(row, BT_LHDR)));
    is_open = true;
  }
  void send(const char *row, int len) override { lets.back().rows.emplace_back(row, static_cast<size_t>(len)); }
  void close() override { is_open = false; }
  void drop() override {
    is_open = false;
    dropped++;
  }
  std::vector<Let> lets;
  std::vector<std::string> opened_at;
  bool is_open = false;
  int dropped = 0;
};

std::string show_leaf(const std::string &r, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    int len = 0;
    const char *d = irow_col(r.data(), BT_LHDR, n, i, &len);
    if (d == nullptr) {
      s += "N,";
    } else if (len == 8) {
      int64_t v;
      std::memcpy(&v, d, 8);
      s += std::to_string(v) + ",";
    } else if (len == 4) {
      int32_t v;
      std::memcpy(&v, d, 4);
      s += std::to_string(v) + ",";
    } else {
      s += std::string(d, static_cast<size_t>(len)) + ",";
    }
  }
  return s + "@" + std::to_string(static_cast<int64_t>(irow_pos(r.data())));
}

// The source row as the sources send it: an SRow of the key values (of
// width bytes each), then the 8-byte row position.
std::vector<char> encode(const SrcRow &r, int n, int width) {
  std::vector<ZPVar> v(static_cast<size_t>(n + 1));
  for (int j = 0; j < n; j++) {
    if (!r.text.empty()) {
      v[0].flags = VAR_NOTNULL | VAR_BYPTR;
      v[0].len = static_cast<uint32_t>(r.text.size());
      v[0].val.ptr = const_cast<char *>(r.text.data());
      continue;
    }
    if (!r.keys[static_cast<size_t>(j)]) continue;
    v[static_cast<size_t>(j)].flags = VAR_NOTNULL;
    v[static_cast<size_t>(j)].len = static_cast<uint32_t>(width);
    v[static_cast<size_t>(j)].val.i8 = *r.keys[static_cast<size_t>(j)];
  }
  v[static_cast<size_t>(n)].flags = VAR_NOTNULL;
  v[static_cast<size_t>(n)].len = 8;
  v[static_cast<size_t>(n)].val.i8 = r.pos;
  ZPVar cell{};
  const SRow *row = make_srow(v.data(), n + 1, &cell);
  std::vector<char> out(reinterpret_cast<const char *>(row), reinterpret_cast<const char *>(row) + cell.len);
  var_free(&cell);
  return out;
}

class BtBldEjTest : public op_env::OpEnv {
 protected:
  void SetUp() override {
    OpEnv::SetUp();
    if (HasFatalFailure()) return;
    ej_once();
    base_ = ej_registered_count();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000)) << "an ejector stayed registered";
    OpEnv::TearDown();
  }

  // A zeroed index of n key columns of the given type words.
  Index *index_of(const std::vector<uint16_t> &types) {
    idx_mem_.assign(sizeof(Index) + sizeof(IdxField) * types.size(), 0);
    types_ = types;
    auto *x = reinterpret_cast<Index *>(idx_mem_.data());
    x->key_num = static_cast<int32_t>(types.size());
    x->key_types = types_.data();
    width_ = !types.empty() && (types[0] & 0x7FFF) == TID_I4 ? 4 : 8;
    return x;
  }

  // Runs the build over the sources (each fed from a thread of its own) and
  // returns the leaf rows in the order the sink got them; the error number
  // when the build raised one.
  std::vector<std::string> run(Index *x, const std::vector<std::vector<SrcRow>> &sources, RecSink &sink,
                               int64_t let_limit = -1, bool check = false, int *error = nullptr) {
    const uint64_t qid = next_qid.fetch_add(1);
    const uint16_t node = static_cast<uint16_t>(my_node_id);
    const int k = static_cast<int>(sources.size());
    auto *b = new_ejector<BtBldEj>(qid, 2, static_cast<uint8_t>(0), x, 0, k, &sink, check);
    if (let_limit >= 0) b->let_limit = let_limit;
    b->started = 1;
    reg_ejector(b);
    const PE cons{node, 0};
    std::vector<FeedEj *> feeds;
    for (int i = 0; i < k; i++) {
      EjCommon c{qid, 1, 2, static_cast<uint8_t>(i + 1), static_cast<uint16_t>(i + 1), 0, 0, 1, &cons, cons, 0,
                 nullptr, 0, nullptr, nullptr};
      feeds.push_back(new_ejector<FeedEj>(c));
      reg_ejector(feeds.back());
    }
    const int n = x->key_num;
    std::vector<std::thread> feeders;
    for (int i = 0; i < k; i++)
      feeders.emplace_back([&, i] {
        for (const SrcRow &r : sources[static_cast<size_t>(i)]) {
          const std::vector<char> row = encode(r, n, width_);
          feeds[static_cast<size_t>(i)]->eject_data(0, row.data(), static_cast<int>(row.size()));
        }
        feeds[static_cast<size_t>(i)]->end_eject();
      });
    int err = 0;
    try {
      b->build_index();
    } catch (const ZPEx &e) {
      err = e.number;
    }
    for (std::thread &t : feeders) t.join();
    unreg_ejector(b);
    delete_ejector(b);
    for (FeedEj *f : feeds) {
      unreg_ejector(f);
      delete_ejector(f);
    }
    if (error != nullptr) *error = err;
    EXPECT_TRUE(error != nullptr || err == 0) << "the build raised " << err;
    std::vector<std::string> out;
    for (const Let &l : sink.lets)
      for (const std::string &r : l.rows) out.push_back(show_leaf(r, n));
    return out;
  }

  int base_ = 0;
  int width_ = 8;  // the bytes of each key value: 4 for INTEGER keys
  std::vector<char> idx_mem_;
  std::vector<uint16_t> types_;
};

// Index order: per column NULL above every value (below, for a descending
// column, as the let compare negates), then the row position.
bool index_less(const SrcRow &a, const SrcRow &b, const std::vector<bool> &desc) {
  for (size_t i = 0; i < a.keys.size(); i++) {
    const auto &x = a.keys[i], &y = b.keys[i];
    if (x == y) continue;
    const bool less = !x ? false : (!y ? true : *x < *y);
    return desc[i] ? !less : less;
  }
  return a.pos < b.pos;
}

// The rows of all sources in index order, shown as the build's rows are.
std::vector<std::string> brute_force(const std::vector<std::vector<SrcRow>> &sources, const std::vector<bool> &desc) {
  std::vector<SrcRow> all;
  for (const auto &s : sources) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end(), [&](const SrcRow &a, const SrcRow &b) { return index_less(a, b, desc); });
  std::vector<std::string> out;
  for (const SrcRow &r : all) {
    std::string s;
    for (const auto &k : r.keys) s += (k ? std::to_string(*k) : "N") + ",";
    out.push_back(s + "@" + std::to_string(r.pos));
  }
  return out;
}

// Each source sorted as the index orders it.
void sort_source(std::vector<SrcRow> &s, const std::vector<bool> &desc) {
  std::sort(s.begin(), s.end(), [&](const SrcRow &a, const SrcRow &b) { return index_less(a, b, desc); });
}

TEST_F(BtBldEjTest, MergeEqualsABruteForceSort) {
  // BIGINT keys take the first column's image; INTEGER keys pack both
  // columns into one image (a row with a NULL among them has none).
  struct Case {
    int sources;
    bool desc;  // the second key column descending
    uint16_t type;
  };
  const Case cases[] = {{1, false, TID_I8}, {2, false, TID_I8}, {3, true, TID_I8}, {9, false, TID_I8},
                        {9, true, TID_I8},  {3, false, TID_I4}, {9, false, TID_I4}, {9, true, TID_I4}};
  std::mt19937 rng(146);
  for (const Case &c : cases) {
    SCOPED_TRACE("sources " + std::to_string(c.sources) + (c.desc ? " desc" : "") + " type " +
                 std::to_string(c.type));
    const std::vector<bool> desc{false, c.desc};
    std::vector<std::vector<SrcRow>> srcs(static_cast<size_t>(c.sources));
    int64_t pos = 1;
    for (int i = 0; i < c.sources; i++) {
      // Source 1 of several ends at once; the others end early at different
      // lengths. Few key values make ties within and across sources.
      const int len = c.sources > 1 && i == 1 ? 0 : 1 + static_cast<int>(rng() % 300);
      for (int r = 0; r < len; r++) {
        std::optional<int64_t> a = static_cast<int64_t>(rng() % 7) - 3, b = static_cast<int64_t>(rng() % 3) - 1;
        if (rng() % 10 == 0) a.reset();
        if (rng() % 10 == 0) b.reset();
        srcs[static_cast<size_t>(i)].push_back(SrcRow{{a, b}, pos++, ""});
      }
      sort_source(srcs[static_cast<size_t>(i)], desc);
    }
    Index *x = index_of({c.type, static_cast<uint16_t>(c.type | (c.desc ? 0x8000 : 0))});
    RecSink sink;
    EXPECT_EQ(run(x, srcs, sink), brute_force(srcs, desc));
    ASSERT_FALSE(sink.lets.empty());
    EXPECT_TRUE(sink.lets[0].first);
    for (size_t i = 1; i < sink.lets.size(); i++) EXPECT_FALSE(sink.lets[i].first);
  }
}

// Text keys under the UTF-8 collation: most texts share their first
// characters, some break that prefix early, late or while other sources'
// heads are waiting (the merge's text images must then be taken afresh),
// with multi-byte characters cut inside the shared bytes, case twins,
// trailing NUL bytes and NULLs. The merged order equals a sort by the
// column's compare, ascending and descending.
TEST_F(BtBldEjTest, TextMergeEqualsTheCollationOrder) {
  const CharSet *saved = curr_thd()->work_cset;
  curr_thd()->work_cset = &zp_charset_utf8_general_ci;
  std::mt19937 rng(1460);
  const std::string odd[] = {"nam",    "namf1",   "namf22", "na\xc3\xafve", "na\xc3\xaf", "nb",
                             "Name17", "NAME170", "name17", "name",         "zz",         "a",
                             std::string("name5\0\0", 7), "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xadx"};
  for (int sources : {1, 3, 5}) {
    for (bool desc : {false, true}) {
      SCOPED_TRACE("sources " + std::to_string(sources) + (desc ? " desc" : ""));
      const uint16_t type = static_cast<uint16_t>(TID_CHAR | (desc ? 0x8000 : 0));
      std::vector<std::vector<SrcRow>> srcs(static_cast<size_t>(sources));
      std::vector<SrcRow> all;
      for (int64_t pos = 1; pos <= 3000; pos++) {
        SrcRow r{{std::optional<int64_t>(0)}, pos, ""};
        const unsigned pick = rng() % 100;
        if (pick < 3)
          r.keys[0].reset();
        else if (pick < 10)
          r.text = odd[rng() % std::size(odd)];
        else
          r.text = "name" + std::to_string(rng() % 2000);
        all.push_back(r);
        srcs[rng() % static_cast<size_t>(sources)].push_back(r);
      }
      // Index order: NULL above every text (below, descending), texts by
      // the column's compare, then the row position.
      auto less = [&](const SrcRow &a, const SrcRow &b) {
        const char *ad = a.keys[0] ? a.text.data() : nullptr, *bd = b.keys[0] ? b.text.data() : nullptr;
        const int c = bt_cmp_val(type, ad, static_cast<int>(a.text.size()), bd, static_cast<int>(b.text.size()));
        return c != 0 ? c < 0 : a.pos < b.pos;
      };
      for (auto &src : srcs) std::sort(src.begin(), src.end(), less);
      std::sort(all.begin(), all.end(), less);
      RecSink sink;
      const std::vector<std::string> got = run(index_of({type}), srcs, sink);
      ASSERT_EQ(got.size(), all.size());
      for (size_t i = 0; i < all.size(); i++)
        ASSERT_EQ(got[i].substr(got[i].rfind('@') + 1), std::to_string(all[i].pos)) << "row " << i;
    }
  }
  curr_thd()->work_cset = saved;
}

TEST_F(BtBldEjTest, EmptyPartitionOpensNoLet) {
  for (int k : {1, 3}) {
    RecSink sink;
    std::vector<std::vector<SrcRow>> none(static_cast<size_t>(k));
    EXPECT_TRUE(run(index_of({TID_I8}), none, sink).empty());
    EXPECT_TRUE(sink.lets.empty());
  }
}

// One key column of 8 bytes: a leaf row of 20 bytes counts 24, the
// sentinel 16. With a limit of 100 bytes the first let takes rows until it
// holds 16 + 4 * 24 = 112; every further let 5 rows (120).
TEST_F(BtBldEjTest, ALetClosesAtTheFirstRowFindingItFull) {
  std::vector<std::vector<SrcRow>> src(1);
  for (int64_t i = 1; i <= 12; i++) src[0].push_back(SrcRow{{i}, i, ""});
  RecSink sink;
  run(index_of({TID_I8}), src, sink, 100);
  ASSERT_EQ(sink.lets.size(), 3u);
  EXPECT_EQ(sink.lets[0].rows.size(), 4u);
  EXPECT_EQ(sink.lets[1].rows.size(), 5u);
  EXPECT_EQ(sink.lets[2].rows.size(), 3u);
  EXPECT_FALSE(sink.lets[1].first);
  // The row that finds a let full opens the next and is its lowest key.
  EXPECT_EQ(show_leaf(sink.opened_at[1], 1), "5,@5");
  EXPECT_EQ(show_leaf(sink.opened_at[2], 1), "10,@10");
  EXPECT_FALSE(sink.is_open);
}

TEST_F(BtBldEjTest, AllNullKeyGetsNegatedOffsets) {
  std::vector<std::vector<SrcRow>> src(1);
  src[0].push_back(SrcRow{{std::nullopt, std::nullopt}, 7, ""});
  RecSink sink;
  run(index_of({TID_I8, TID_I8}), src, sink);
  ASSERT_EQ(sink.lets.size(), 1u);
  ASSERT_EQ(sink.lets[0].rows.size(), 1u);
  const std::string &r = sink.lets[0].rows[0];
  ASSERT_EQ(r.size(), 14u) << "no key bytes";
  EXPECT_EQ(rd16(r.data(), 8), 14);
  EXPECT_EQ(rd16(r.data(), 10), -14);
  EXPECT_EQ(rd16(r.data(), 12), -14);
  EXPECT_EQ(irow_pos(r.data()), 7u);
}

// def_index_row_length is 1024: a leaf row of 10 + 2 + 1012 bytes passes,
// one byte more raises 15 and breaks off the let the earlier row opened.
TEST_F(BtBldEjTest, RowAboveTheLimitRaises15) {
  ASSERT_EQ(def_index_row_length, 1024);
  for (size_t key : {1012u, 1013u}) {
    std::vector<std::vector<SrcRow>> src(1);
    src[0].push_back(SrcRow{{0}, 1, "a"});
    src[0].push_back(SrcRow{{0}, 2, std::string(key, 'b')});
    RecSink sink;
    int err = -1;
    run(index_of({TID_CHAR}), src, sink, -1, false, &err);
    if (key == 1012u) {
      EXPECT_EQ(err, 0);
      ASSERT_EQ(sink.lets.size(), 1u);
      EXPECT_EQ(sink.lets[0].rows.back().size(), 1024u);
    } else {
      EXPECT_EQ(err, ERR_IDX_DATA);
      EXPECT_EQ(sink.dropped, 1);
      EXPECT_FALSE(sink.is_open);
    }
  }
}

// A key checked index: equal keys from two sources raise 12; equal keys
// with a NULL column do not.
TEST_F(BtBldEjTest, UniqueMergeRaises12AtEqualKeys) {
  struct Case {
    std::optional<int64_t> a, b;  // the second key column of the two rows
    int error;
  };
  const Case cases[] = {{1, 1, ERR_DUP_VAL_ON_INDEX}, {std::nullopt, std::nullopt, 0}, {1, 2, 0}, {-1, 1, 0}};
  // BIGINT keys are compared by their columns; INTEGER keys by their
  // packed images.
  for (uint16_t type : {TID_I8, TID_I4}) {
    for (const Case &c : cases) {
      SCOPED_TRACE("type " + std::to_string(type));
      std::vector<std::vector<SrcRow>> src(2);
      src[0].push_back(SrcRow{{5, c.a}, 1, ""});
      src[1].push_back(SrcRow{{5, c.b}, 2, ""});
      src[1].push_back(SrcRow{{6, 0}, 3, ""});
      RecSink sink;
      int err = -1;
      run(index_of({type, type}), src, sink, -1, true, &err);
      EXPECT_EQ(err, c.error);
      if (c.error != 0) {
        EXPECT_EQ(sink.dropped, 1);
      }
    }
  }
}

// Replay-mode sources: each sends its spill file's records in file order;
// the merge over them equals a brute-force sort. Every file is deleted once
// sent, the empty one too, and a source destroyed before it ran deletes
// its file as well. The files leave this thread's clean-up ring when they
// are handed over, so the request-end clean-up does not touch them.
TEST_F(BtBldEjTest, ReplaySourcesSendTheirSpillFilesAndDeleteThem) {
  std::mt19937 rng(31106);
  const std::vector<bool> desc{false, true};
  std::vector<std::vector<SrcRow>> srcs(3);
  int64_t pos = 1;
  for (int i = 0; i < 3; i++) {
    const int len = i == 1 ? 0 : 2000 + static_cast<int>(rng() % 500);  // source 2 holds no rows
    for (int r = 0; r < len; r++) {
      std::optional<int64_t> a = static_cast<int64_t>(rng() % 50), b = static_cast<int64_t>(rng() % 4);
      if (rng() % 12 == 0) a.reset();
      if (rng() % 12 == 0) b.reset();
      srcs[static_cast<size_t>(i)].push_back(SrcRow{{a, b}, pos++, ""});
    }
    sort_source(srcs[static_cast<size_t>(i)], desc);
  }
  Index *x = index_of({TID_I8, static_cast<uint16_t>(TID_I8 | 0x8000)});
  const int n = x->key_num;
  auto spill_of = [&](const std::vector<SrcRow> &rows, uint32_t *first) {
    VFile *f = create_vfile(true);
    for (const SrcRow &r : rows) {
      const std::vector<char> row = encode(r, n, 8);
      vf_write_srow1(f, reinterpret_cast<const SRow *>(row.data()));
    }
    *first = f->first_sto;
    return f;
  };
  const uint64_t qid = next_qid.fetch_add(1);
  RecSink sink;
  auto *b = new_ejector<BtBldEj>(qid, 2, static_cast<uint8_t>(0), x, 0, 3, &sink, false);
  b->started = 1;
  reg_ejector(b);
  std::vector<uint32_t> firsts(3);
  for (int i = 0; i < 3; i++)
    rpc_cre_isrc_replay_ej(qid, static_cast<uint8_t>(i + 1), 0, i + 1,
                           spill_of(srcs[static_cast<size_t>(i)], &firsts[static_cast<size_t>(i)]));
  run_cleanups(curr_thd());  // the request's end: the handed-over files are not this thread's
  b->build_index();
  unreg_ejector(b);
  EXPECT_EQ(b->rows_inserted, static_cast<int64_t>(srcs[0].size() + srcs[2].size()));
  delete_ejector(b);
  std::vector<std::string> got;
  for (const Let &l : sink.lets)
    for (const std::string &r : l.rows) got.push_back(show_leaf(r, n));
  EXPECT_EQ(got, brute_force(srcs, desc));
  ASSERT_TRUE(eventually([&] { return ej_registered_count() == base_; }, 10000));
  for (uint32_t f : firsts) EXPECT_EQ(get_store(f), nullptr) << "spill store " << f << " left";

  // Never run: the source's destruction deletes the file.
  uint32_t first = 0;
  VFile *f = spill_of(srcs[0], &first);
  vf_detach(f);
  const PE cons{static_cast<uint16_t>(my_node_id), 0};
  EjCommon c{next_qid.fetch_add(1), 1, 2, 1, 1, 0, 0, 1, &cons, cons, 0, nullptr, 0, nullptr, nullptr};
  delete_ejector(new_ejector<BtISrcEj>(c, f));
  EXPECT_EQ(get_store(first), nullptr);
}

}  // namespace btbld_test
