// The bulk build of a full-text index: the order of sorted word streams fed
// through pipes, the word rows made of stream records, the let writer over
// real lets (packing, let ends, descriptors, nothing lost or sent twice),
// and the choice between the row-by-row and the bulk way.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/ftidx_iface.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/bmpidx.h"
#include "storage/buffer.h"
#include "storage/ftidx.h"
#include "storage/ftidx_build.h"
#include "storage/ftlet.h"
#include "storage/rpc_pipe.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "test_btidx_fixture.h"

namespace ftidx_build_test {

using namespace btidx_test;

// One stream record: word, row position, occurrences.
struct Rec {
  std::string word;
  int64_t pos;
  int occ = 1;
  bool operator==(const Rec &o) const { return word == o.word && pos == o.pos && occ == o.occ; }
};
using Stream = std::vector<Rec>;
void PrintTo(const Rec &r, std::ostream *os) { *os << r.word << ' ' << r.pos << '/' << r.occ; }

std::string rec_bytes(const Rec &r) {
  std::string w(4 + r.word.size(), '\0');
  uint16_t o = static_cast<uint16_t>(r.occ), l = static_cast<uint16_t>(r.word.size());
  std::memcpy(&w[0], &o, 2);
  std::memcpy(&w[2], &l, 2);
  std::memcpy(&w[4], r.word.data(), r.word.size());
  ZPVar v[2]{};
  v[0].flags = VAR_NOTNULL | VAR_BYPTR;
  v[0].val.ptr = w.data();
  v[0].len = static_cast<uint32_t>(w.size());
  set_i8(&v[1], r.pos);
  int len = 0;
  SRow *s = make_srow(v, 2, len);
  std::string out(reinterpret_cast<const char *>(s), static_cast<size_t>(len));
  mc_free(s);
  return out;
}

// A pipe that hands out the bytes of a prepared word stream (i16 length +
// record, ended by length 0), as a data node's picking service sends them.
struct FeedPipe : RpcPipe {
  std::string data;
  size_t at = 0;
};
void feed_send(RpcPipe *, const void *, size_t) {}
void feed_read(RpcPipe *p, void *d, size_t n) {
  auto *f = static_cast<FeedPipe *>(p);
  if (f->at + n > f->data.size()) zp_raise(ZP_NETER, ERR_NET_RECV, "feed");
  std::memcpy(d, f->data.data() + f->at, n);
  f->at += n;
}
void feed_flush(RpcPipe *) {}
void feed_stop(RpcPipe *p) { delete static_cast<FeedPipe *>(p); }
const RpcPipeOps feed_ops{feed_send, feed_read, feed_flush, feed_stop, feed_stop};

RpcPipe *feed(const Stream &s) {
  auto *p = new FeedPipe;
  p->ops = &feed_ops;
  for (const Rec &r : s) {
    std::string b = rec_bytes(r);
    int16_t l = static_cast<int16_t>(b.size());
    p->data.append(reinterpret_cast<const char *>(&l), 2);
    p->data += b;
  }
  p->data.append(2, '\0');
  return p;
}

Rec rec_of(const SRow *r) {
  int l0, l1;
  const char *c0 = srow_col(r, 0, &l0);
  const char *c1 = srow_col(r, 1, &l1);
  uint16_t o, l;
  std::memcpy(&o, c0, 2);
  std::memcpy(&l, c0 + 2, 2);
  int64_t pos;
  std::memcpy(&pos, c1, 8);
  return Rec{std::string(c0 + 4, l), pos, o};
}

void stop_all(XVector<SortPipe> &v) {
  for (int i = 0; i < v.count; i++) {
    if (v[i].row) mc_free(v[i].row);
    if (v[i].pipe) rpc_stop(v[i].pipe);
  }
  v.clear();
}

// The records in the order the merge takes them: the first record of every
// stream, QuickSort, then the front stream advanced and resorted.
std::vector<Rec> merge_order(const std::vector<Stream> &streams) {
  XVector<SortPipe> v;
  for (const Stream &s : streams) v.add(SortPipe{feed(s), nullptr, nullptr});
  for (int i = 0; i < v.count; i++) sortpipe_read(v[i]);
  int sel = 2;
  if (v.count > 1) QuickSort<XVector<SortPipe>, SortPipe>(v, 0, v.count - 1, sel);
  std::vector<Rec> out;
  while (v.count > 0 && v[0].row) {
    out.push_back(rec_of(v[0].row));
    sortpipe_read(v[0]);
    resort_pipes(v);
  }
  stop_all(v);
  return out;
}

bool rec_less(const Rec &a, const Rec &b) {
  int c = ft_word_cmp(a.word.data(), static_cast<int>(a.word.size()), b.word.data(), static_cast<int>(b.word.size()));
  if (c) return c < 0;
  return a.pos < b.pos;
}

// ---- stream order -------------------------------------------------------------------------

// Fixed cases name the exact order, occurrences telling which stream a
// record came from: of equal records the one in front (the first stream)
// goes first, at the start and after the front stream advanced.
TEST(FtStreamOrder, MergeTakesRecordsInWordThenPositionOrder) {
  struct Case {
    const char *what;
    std::vector<Stream> streams;
    std::vector<Rec> expect;
  } cases[] = {
      {"two streams", {{{"CAT", 7}, {"DOG", 2}}, {{"CAT", 3}}}, {{"CAT", 3}, {"CAT", 7}, {"DOG", 2}}},
      {"equal records at the start",
       {{{"CAT", 5, 1}, {"DOG", 1, 1}}, {{"CAT", 5, 2}}},
       {{"CAT", 5, 1}, {"CAT", 5, 2}, {"DOG", 1, 1}}},
      {"equal records after an advance",
       {{{"A", 1, 1}, {"B", 2, 1}}, {{"B", 2, 2}}},
       {{"A", 1, 1}, {"B", 2, 1}, {"B", 2, 2}}},
      {"prefixes and high bytes",
       {{{"CATALOG", 1}, {"\xE4\xB8\xAD", 1}}, {{"CA", 9}, {"CAT", 2}}, {{"Z", 0}}},
       {{"CA", 9}, {"CAT", 2}, {"CATALOG", 1}, {"Z", 0}, {"\xE4\xB8\xAD", 1}}},
      {"signed positions", {{{"W", 1}}, {{"W", -1}}}, {{"W", -1}, {"W", 1}}},
      {"empty streams", {{}, {{"B", 1}}, {}, {}, {{"A", 2}}}, {{"A", 2}, {"B", 1}}},
      {"all empty", {{}, {}, {}}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(merge_order(c.streams), c.expect);
  }
}

// Random streams of few words (many ties), two to nine of them, some
// empty: every record comes out once, in order; this reaches the two-,
// three- and binary-search places of the resort.
TEST(FtStreamOrder, RandomStreamsMergeInOrder) {
  std::mt19937 rnd(11);
  const char *words[] = {"A", "AB", "B", "BA", "C"};
  for (int round = 0; round < 60; round++) {
    int n = 2 + static_cast<int>(rnd() % 8);
    std::vector<Stream> ss(static_cast<size_t>(n));
    std::vector<Rec> all;
    for (auto &s : ss) {
      int k = static_cast<int>(rnd() % 7);
      for (int i = 0; i < k; i++) s.push_back({words[rnd() % 5], static_cast<int64_t>(rnd() % 6)});
      std::sort(s.begin(), s.end(), rec_less);
      all.insert(all.end(), s.begin(), s.end());
    }
    std::vector<Rec> got = merge_order(ss);
    ASSERT_EQ(got.size(), all.size()) << round;
    for (size_t i = 1; i < got.size(); i++) ASSERT_FALSE(rec_less(got[i], got[i - 1])) << round << " at " << i;
    auto key = [](const Rec &r) { return std::make_tuple(r.word, r.pos); };
    std::vector<std::tuple<std::string, int64_t>> a, b;
    for (auto &r : got) a.push_back(key(r));
    for (auto &r : all) b.push_back(key(r));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << round;
  }
}

// A record becomes a word row of one item; occurrences stop at 127; a
// word no row can hold (over 1,023 bytes) gives no row.
TEST(FtStreamRows, RecordsBecomeOneItemRows) {
  struct Case {
    int wlen, occ;
    bool row;
    int count;
  } cases[] = {{3, 3, true, 3}, {3, 300, true, 127}, {1, 127, true, 127}, {1023, 1, true, 1}, {1024, 1, false, 0}};
  for (auto &c : cases) {
    std::string b = rec_bytes(Rec{std::string(static_cast<size_t>(c.wlen), 'Q'), 0x500010003LL, c.occ});
    FtLRow *r = ftidx_stream_row(reinterpret_cast<const SRow *>(b.data()));
    ASSERT_EQ(r != nullptr, c.row) << c.wlen;
    if (!r) continue;
    EXPECT_EQ(ftrow_word_len(r), c.wlen);
    EXPECT_EQ(ftrow_items(r), 1);
    EXPECT_EQ(ftrow_item_pos(r, 0), 0x500010003LL);
    EXPECT_EQ(ftrow_item_count(r, 0), c.count) << c.occ;
    mc_free(r);
  }
}

// ---- the let writer -------------------------------------------------------------------------

// What service 28 received, let by let: the rows of each call.
std::vector<std::vector<std::string>> g_sent;
void recording_build_ft(RpcPipe *p) {
  g_sent.emplace_back();
  // Read the head and rows ahead of the real service: replay them to it
  // through a feed pipe that also carries its reply back.
  uint32_t sto = rpc_get<uint32_t>(p);
  uint8_t log = rpc_get<uint8_t>(p);
  auto *f = new FeedPipe;
  f->ops = &feed_ops;
  f->data.append(reinterpret_cast<const char *>(&sto), 4);
  f->data.append(reinterpret_cast<const char *>(&log), 1);
  for (;;) {
    int16_t len = rpc_get<int16_t>(p);
    f->data.append(reinterpret_cast<const char *>(&len), 2);
    if (len <= 0) break;
    std::string row(static_cast<size_t>(len), '\0');
    rpc_read(p, row.data(), row.size());
    f->data += row;
    g_sent.back().push_back(row);
  }
  try {
    serve_build_ft(f);
  } catch (...) {
    delete f;
    throw;
  }
  delete f;
  uint16_t ok = 0;
  rpc_send(p, &ok, 2);
}

// A full-text index over column S of the B-tree fixture's table, on a let
// chain of its own; service 28 records what it is sent.
class FtBulk : public BtIdxEnv {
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
    g_sent.clear();
    rpc_register_service(RPC_BUILD_FT, recording_build_ft);
  }
  void TearDown() override {
    rpc_register_service(RPC_BUILD_FT, serve_build_ft);
    x_.reg_lets = 0;
    close_ftidx_parti(&x_, 0);
    BtIdxEnv::TearDown();
  }

  // Merges the streams into a writer of partition 0.
  long long build(const std::vector<Stream> &streams) {
    XVector<SortPipe> v;
    for (const Stream &s : streams) v.add(SortPipe{feed(s), nullptr, nullptr});
    BldFtCtl ctl(&x_, 0);
    try {
      ftidx_merge(v, ctl);
    } catch (...) {
      stop_all(v);
      throw;
    }
    stop_all(v);
    return ctl.count();
  }
  void reload() {
    close_ftidx_parti(&x_, 0);
    ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
  }
  // Every (word, position) item of the sent rows, in the order sent.
  static std::vector<std::pair<std::string, int64_t>> sent_items() {
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto &let : g_sent)
      for (auto &r : let)
        for (int i = 0; i < ftrow_items(r.data()); i++)
          out.emplace_back(std::string(ftrow_word(r.data()), static_cast<size_t>(ftrow_word_len(r.data()))),
                           ftrow_item_pos(r.data(), i));
    return out;
  }
  // The positions the lets hold for word w.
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
};

// 30 rows of one word from two streams: the first let begins with the
// four-byte empty row and holds the word in rows of 24 and 6 positions, in
// position order, with the occurrences given; the lets find them all.
TEST_F(FtBulk, EqualWordsPackIntoRowsOfTwentyFour) {
  Stream a, b;
  for (int i = 0; i < 30; i++) (i % 2 ? a : b).push_back({"CAT", 100 + i, i == 29 ? 300 : 2});
  EXPECT_EQ(build({a, b, {{"DOG", 7}}}), 31);
  ASSERT_EQ(g_sent.size(), 1u);
  const auto &rows = g_sent[0];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], std::string(4, '\0'));
  EXPECT_EQ(ftrow_items(rows[1].data()), 24);
  EXPECT_EQ(ftrow_items(rows[2].data()), 6);
  EXPECT_EQ(ftrow_items(rows[3].data()), 1);
  for (int i = 0; i < 24; i++) EXPECT_EQ(ftrow_item_pos(rows[1].data(), i), 100 + i);
  EXPECT_EQ(ftrow_item_pos(rows[2].data(), 5), 129);
  EXPECT_EQ(ftrow_item_count(rows[2].data(), 5), 127);
  EXPECT_EQ(ftrow_item_count(rows[1].data(), 0), 2);
  reload();
  EXPECT_EQ(partis_[0].let_num, 1);
  std::vector<long long> want;
  for (int i = 0; i < 30; i++) want.push_back(100 + i);
  EXPECT_EQ(find("CAT"), want);
  EXPECT_EQ(find("DOG"), (std::vector<long long>{7}));
}

// Streams that end at once (a table without rows): no let is opened, the
// service is never called and the chain keeps its head store alone.
TEST_F(FtBulk, EmptyStreamsOpenNoLet) {
  EXPECT_EQ(build({{}, {}}), 0);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(chain().size(), 1u);
}

// Distinct words until the writer ends its let at half a chunk, then
// `extra` more: the next let is appended to the chain and keyed by its
// first row's word, also when the stream ends right at the let's end (the
// row held back then opens the new let); the rows sent are the input
// pairs, none twice, and announced lets reach the list.
TEST_F(FtBulk, LetsEndAtHalfAChunkAndLoseNothing) {
  for (int extra : {0, 10}) {
    SCOPED_TRACE(extra);
    if (extra) {
      close_ftidx_parti(&x_, 0);
      head_ = create_gstore(0x10000004DULL, 1, 0, 0, 0);
      ASSERT_EQ(open_ftidx_parti(&x_, 0, head_), 1);
      g_sent.clear();
    }
    x_.reg_lets = 1;
    auto word = [](int i) {
      char b[16];
      std::snprintf(b, sizeof b, "W%07d", i);
      return std::string(b);
    };
    std::vector<std::pair<std::string, int64_t>> input;
    {
      BldFtCtl ctl(&x_, 0);
      auto give = [&](int i) {
        std::string b = rec_bytes(Rec{word(i), 1000 + i});
        FtLRow *r = ftidx_stream_row(reinterpret_cast<const SRow *>(b.data()));
        ctl.insert_irow(r);
        mc_free(r);
        input.emplace_back(word(i), 1000 + i);
      };
      int n = 0;
      const int limit = blks_per_chunk() * g_blk_size;  // far beyond half a chunk of rows
      while (n < limit / 20) {
        give(n++);
        if (!ctl.let_open()) break;
      }
      ASSERT_FALSE(ctl.let_open());
      EXPECT_TRUE(ctl.has_pending());
      for (int i = 0; i < extra; i++) give(n++);
      ctl.flush();
      EXPECT_FALSE(ctl.let_open());
      EXPECT_FALSE(ctl.has_pending());
      EXPECT_EQ(ctl.count(), n);
    }
    x_.reg_lets = 0;
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(sent_items(), input);
    int first_bytes = 0;
    for (auto &r : g_sent[0]) first_bytes += static_cast<int>(r.size());
    EXPECT_GE(first_bytes, blks_per_chunk() * g_blk_size / 2);
    const std::string &first2 = g_sent[1][0];
    const std::string key(ftrow_word(first2.data()), static_cast<size_t>(ftrow_word_len(first2.data())));
    ASSERT_EQ(partis_[0].let_num, 2);
    EXPECT_EQ(list(), chain());
    Ftlet *l1 = ft_lets(&x_, 0)[1];
    EXPECT_EQ(std::string(l1->key, l1->len), key);
    EXPECT_EQ(key, input[static_cast<size_t>(static_cast<long long>(input.size()) - extra - 1)].first);
    reload();
    ASSERT_EQ(partis_[0].let_num, 2);
    for (size_t i = 0; i < input.size(); i += input.size() / 7 + 1)
      EXPECT_EQ(find(input[i].first), (std::vector<long long>{input[i].second})) << i;
    EXPECT_EQ(find(input.back().first), (std::vector<long long>{input.back().second}));
  }
}

// ---- the way ---------------------------------------------------------------------------------

// Row by row for a temporary table and, on one node, below 1,048,576
// recorded rows; in bulk otherwise. Until the data nodes' picking service
// is served, the bulk choice builds row by row too.
TEST(FtBuildWay, RecordedRowsNodesAndTemporaryTables) {
  struct Case {
    int64_t rows;
    int nodes, temp, way;
  } cases[] = {
      {0, 1, 0, FTIDX_BUILD_ROWS},        {1048575, 1, 0, FTIDX_BUILD_ROWS}, {1048576, 1, 0, FTIDX_BUILD_BULK},
      {0, 2, 0, FTIDX_BUILD_BULK},        {5000000, 2, 1, FTIDX_BUILD_ROWS}, {1048576, 0, 0, FTIDX_BUILD_BULK},
  };
  const int saved = clu_node_num;
  static int rows_built;
  void (*saved_hook)(Index *, Table *) = ftidx_build_rows_hook;
  ftidx_build_rows_hook = [](Index *, Table *) { rows_built++; };
  for (auto &c : cases) {
    clu_node_num = c.nodes;
    Table t{};
    t.record_num = c.rows;
    t.temp_type = c.temp;
    EXPECT_EQ(ftidx_build_way(&t), c.way) << c.rows << " rows, " << c.nodes << " nodes";
    EXPECT_EQ(ftidx_chosen_way(&t), FTIDX_BUILD_ROWS);
    Index x{};
    rows_built = 0;
    build_fullt_index(&x, &t, false, 0, 0);
    EXPECT_EQ(rows_built, 1);
  }
  clu_node_num = saved;
  ftidx_build_rows_hook = saved_hook;
}

}  // namespace ftidx_build_test
