// Overflow stores on real data files: the stores of a new database and their
// return after a restart, the temporary overflow stores and the chains of
// temporary data stores, tablespace assignment, the layout of piece chains,
// block choice, rewriting, returning blocks, broken chains, the view rows, and
// the replay of the overflow redo records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "frame/containers.h"
#include "frame/sysvars.h"
#include "storage/ov_store.h"
#include "storage/tmp_store.h"
#include "test_tablespace_fixture.h"

namespace ov_test {

// A piece as its block holds it.
struct Piece {
  int len = -1;  // slot length; -1 no such slot
  bool ov_mark = false;
  std::vector<char> bytes;
  int64_t link = 0;
};

class OvStore : public SpaceEnv {
 protected:
  void SetUp() override {
    SpaceEnv::SetUp();
    if (HasFatalFailure()) return;
    saved_reuse_ = ov_reuse;
    ov_reuse = false;
    TFile lsys{"/CATA/LSYS1.SYS", -1, 8 * kMiB, 8 * kMiB};
    set_space_id_gen(LSYS_SPACE_ID);
    create_tablespace("LSYS1", &lsys, 1, SPACE_LSYS);
    TFile data{"/DATA/DATA1.DBF", -1, 16 * kMiB, kMiB};
    data_ = create_tablespace("DATA1", &data, 1, SPACE_DATA);
    t1_ = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
    init_data_tablespace(t1_);
    init_stores();
    init_tmp_store_mgr();
    free_before_ = free_store_num;
    init_ov_mgr();
    p_ = create_store(10, 0, 1, 0, 0, 0, data_->id);
    ASSERT_EQ(p_->sto_no, 35u);
  }
  void TearDown() override {
    close_ov_mgr();
    ov_reuse = saved_reuse_;
    SpaceEnv::TearDown();
  }

  // Data of n bytes (distinct per seed) with the 8 writable bytes behind it
  // that chain writers borrow.
  static std::vector<char> bytes(int n, int seed) {
    std::vector<char> v(static_cast<size_t>(n) + 8, '\x5A');
    for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return v;
  }
  static std::vector<char> read(Store *p, int64_t pos, int n, int *got = nullptr) {
    std::vector<char> out(static_cast<size_t>(n) + 1, '\0');
    int g = copy_ov_data(p, pos, out.data(), n);
    if (got) *got = g;
    out.resize(static_cast<size_t>(g));
    return out;
  }
  static std::vector<char> head(const std::vector<char> &v, int n) { return {v.begin(), v.begin() + n}; }

  // Block blk of store s as the pool holds it.
  static std::vector<char> sblk(uint32_t s, int blk) {
    Store *st = get_store(s);
    EXPECT_NE(st, nullptr);
    return SpaceEnv::blk(st->space_id, static_cast<int>(st->chunk_no) * blks_per_chunk() + blk);
  }
  static Piece piece(int64_t pos, uint32_t own) {
    uint32_t s = ov_pos_store(pos) ? ov_pos_store(pos) : own;
    auto b = sblk(s, ov_pos_blk(pos));
    Piece pc;
    int slot = ov_pos_slot(pos);
    if (slot >= blk_tup_num(b.data())) return pc;
    uint32_t e = blk_slot(b.data(), slot);
    pc.len = slot_length(e);
    pc.ov_mark = (e & SLOT_OVERFLOW) != 0;
    pc.bytes.assign(b.begin() + slot_offset(e), b.begin() + slot_offset(e) + pc.len);
    if (pc.len >= 8) std::memcpy(&pc.link, b.data() + slot_offset(e) + pc.len - 8, 8);
    return pc;
  }
  static void blk_next_of(const std::vector<char> &b, uint32_t &sto, int16_t &blk) {
    blk = static_cast<int16_t>(blk_u16(b.data(), 18));
    sto = blk_u32(b.data(), 20);
  }
  // Rewrites a block in the pool.
  static void edit_blk(uint32_t s, int blk, const std::function<void(char *)> &f) {
    Store *st = get_store(s);
    Buffer *b = lock_space_buff(st->space_id, static_cast<int>(st->chunk_no) * blks_per_chunk() + blk, BUF_X, 0);
    ASSERT_NE(b, nullptr);
    f(b->data);
    unlock_buff(b, 0, true);
  }
  // The records of the redo stream from pos to its end.
  static std::vector<std::vector<char>> records(uint64_t pos) {
    std::vector<std::vector<char>> out;
    while (pos < xlog_put_pos) {
      uint16_t len;
      read_xbytes(1, 2, pos, &len);
      std::vector<char> r(len);
      read_xbytes(1, len, pos, r.data());
      uint16_t tail;
      read_xbytes(1, 2, pos, &tail);
      EXPECT_EQ(tail, len);
      out.push_back(std::move(r));
    }
    return out;
  }
  static int type_of(const std::vector<char> &r) { return blk_u16(r.data(), 0); }
  static int replay(const std::vector<char> &r) {
    XRedoFn f = xredo_fn_tab[type_of(r)];
    return f ? f(r.data()) : 1;
  }
  static int raised(const std::function<void()> &f) { return StoreDir::raised(f); }
  Store *ov3() { return get_ov_store(0); }

  // The temporary overflow stores are what a boot makes: temporary chain
  // heads without blocks, store i serving temporary tablespace i.
  static void expect_tmp_heads(const Tablespace *t0) {
    for (int i = 0; i < OV_STORE_NUM; i++) {
      SCOPED_TRACE(i);
      Store *s = get_tmp_ov_store(i);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(sto_is_tmp(s->sto_no));
      EXPECT_EQ(get_store(s->sto_no), s);
      EXPECT_EQ(store_type(s), 1) << "no-log";
      EXPECT_TRUE(store_is_head(s));
      EXPECT_EQ(store_state(s), 1);
      EXPECT_EQ(s->chunk_no, 0u);
      EXPECT_EQ(s->next_no, 0u);
      EXPECT_EQ(s->ov_sto_no, 0u);
      EXPECT_EQ(s->space_id, i == 0 ? t0->id : 0xFFFF);
      for (int j = 0; j < i; j++) EXPECT_NE(get_tmp_ov_store(j), s);
    }
    EXPECT_EQ(t0->idx, 0);
  }

  Tablespace *data_ = nullptr;
  Tablespace *t1_ = nullptr;
  Store *p_ = nullptr;
  int32_t free_before_ = 0;
  bool saved_reuse_ = false;
};

// The 32 overflow stores of a new database, and what a restart does with
// them: nothing is created, and a tablespace whose sequence number no longer
// names its store is repaired.
TEST_F(OvStore, NewDatabaseHeadsThenRestartTakesThemBack) {
  EXPECT_EQ(free_before_ - free_store_num, 33);  // 32 overflow stores and p
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *s = get_store(static_cast<uint32_t>(3 + i));
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(get_ov_store(i), s);
    EXPECT_EQ(store_type(s), 0);
    EXPECT_TRUE(store_is_head(s));
    EXPECT_EQ(store_state(s), 1);
    EXPECT_EQ(s->chunk_no, 0u);
    EXPECT_EQ(s->gsto_no, 0u);
    EXPECT_EQ(s->space_id, i == 0 ? data_->id : 0xFFFF) << i;
  }
  EXPECT_EQ(data_->idx, 0);
  expect_tmp_heads(t1_);

  // Restart: the records come back from the local system space; the
  // temporary stores start empty, as at every boot.
  close_ov_mgr();
  ASSERT_TRUE(flush_space_buffs(sys_space_id));
  reload_stores();
  init_tmp_store_mgr();
  data_->idx = 7;
  t1_->idx = 5;
  init_ov_mgr();
  expect_tmp_heads(t1_);
  for (int i = 0; i < OV_STORE_NUM; i++) {
    Store *s = get_ov_store(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sto_no, static_cast<uint32_t>(3 + i));
    EXPECT_TRUE(store_is_head(s));
    EXPECT_EQ(s->space_id, i == 0 ? data_->id : 0xFFFF);
  }
  EXPECT_EQ(data_->idx, 0);
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("repair space(" + std::to_string(data_->id) + ") seq_no to 0"),
            std::string::npos);
  // No store was made: the next new store is the one after p.
  EXPECT_EQ(create_store(11, 0, 1, 0, 0, 0, data_->id)->sto_no, 36u);

  // A new data tablespace takes the first free persistent overflow store; a
  // temporary one the first free temporary store, with nothing saved or
  // logged; undo and system spaces take none.
  TFile d2{"/DATA/DATA2.DBF", -1, 4 * kMiB, kMiB};
  Tablespace *t2 = create_tablespace("DATA2", &d2, 1, SPACE_DATA);
  EXPECT_EQ(t2->idx, 1);
  EXPECT_EQ(get_ov_store(1)->space_id, t2->id);
  Store img{};
  auto slot = blk(LSYS_SPACE_ID, 0);
  std::memcpy(&img, slot.data() + 12 + 80 * 4, 80);
  EXPECT_EQ(img.space_id, t2->id);
  Tablespace tmp{};
  tmp.id = 301;
  tmp.kind = SPACE_TEMP;
  tmp.idx = 9;
  uint64_t mark = xlog_put_pos;
  auto lsys = blk(LSYS_SPACE_ID, 0);
  init_ov_mgr4new_space(&tmp);
  EXPECT_EQ(tmp.idx, 1);
  EXPECT_EQ(get_tmp_ov_store(1)->space_id, 301);
  EXPECT_EQ(xlog_put_pos, mark);
  EXPECT_EQ(blk(LSYS_SPACE_ID, 0), lsys);
  for (int kind : {SPACE_UNDO, SPACE_LSYS}) {
    Tablespace other{};
    other.id = 300;
    other.kind = static_cast<uint8_t>(kind);
    other.idx = 9;
    init_ov_mgr4new_space(&other);
    EXPECT_EQ(other.idx, 9);
  }
  for (int i = 2; i < OV_STORE_NUM; i++) {
    EXPECT_EQ(get_ov_store(i)->space_id, 0xFFFF) << i;
    EXPECT_EQ(get_tmp_ov_store(i)->space_id, 0xFFFF) << i;
  }
}

// A 40,000-byte chain with 8 KiB blocks: four full pieces of 8,156 bytes and
// the last 7,376 bytes, each in slot 0 of the next block of a new chunk.
TEST_F(OvStore, ChainLayoutInANewChunk) {
  auto d = bytes(40000, 1);
  int64_t first = insert_ov(p_, d.data(), 40000);
  Store *ov = ov3();
  uint32_t c = ov->next_no;
  ASSERT_NE(c, 0u);
  Store *cs = get_store(c);
  EXPECT_EQ(cs->head_tail, 3u);
  EXPECT_EQ(cs->space_id, data_->id);
  EXPECT_EQ(first, ov_pos(c, 0, 0));
  int64_t pos = first;
  for (int b = 0; b < 5; b++) {
    Piece pc = piece(pos, p_->sto_no);
    EXPECT_EQ(pos, ov_pos(c, b, 0));
    EXPECT_TRUE(pc.ov_mark);
    int data_len = b < 4 ? 8156 : 7376;
    ASSERT_EQ(pc.len, data_len + 8) << b;
    EXPECT_TRUE(std::equal(pc.bytes.begin(), pc.bytes.begin() + data_len, d.begin() + b * 8156)) << b;
    EXPECT_EQ(pc.link, b < 4 ? ov_pos(c, b + 1, 0) : 0) << b;
    auto blk_img = sblk(c, b);
    EXPECT_EQ(blk_kind(blk_img.data()), 1);
    EXPECT_EQ(blk_chg_no(blk_img.data()), 2u) << "taken, then one piece";
    // Each block links to the data store's previous current block.
    uint32_t ns;
    int16_t nb;
    blk_next_of(blk_img, ns, nb);
    EXPECT_EQ(ns, b == 0 ? 0u : c);
    EXPECT_EQ(nb, b == 0 ? 0 : b - 1);
    pos = pc.link;
  }
  EXPECT_EQ(blk_free_size(sblk(c, 4).data()), 8168 - 7384 - 4);
  EXPECT_EQ(p_->ov_sto_no, c);
  EXPECT_EQ(p_->ov_blk_no, 4);
  EXPECT_EQ(ov->ov_sto_no, c);
  EXPECT_EQ(ov->ov_blk_no, 5);
  // The caller's bytes behind the data are given back.
  EXPECT_EQ(d[40000], '\x5A');
  EXPECT_EQ(read(p_, first, 40000), head(d, 40000));
  EXPECT_EQ(read(p_, first, 9000), head(d, 9000));
  EXPECT_TRUE(read(p_, 0, 10).empty());
  EXPECT_TRUE(read(p_, first, 0).empty());
  // Untaken blocks of the chunk are free blocks linked in order.
  auto b7 = sblk(c, 7);
  uint32_t ns;
  int16_t nb;
  blk_next_of(b7, ns, nb);
  EXPECT_EQ(ns, c);
  EXPECT_EQ(nb, 8);
  EXPECT_EQ(blk_free_size(b7.data()), 8168);
  uint32_t ls;
  int16_t lb;
  blk_next_of(sblk(c, blks_per_chunk() - 1), ls, lb);
  EXPECT_EQ(ls, 0u);
  EXPECT_EQ(lb, 0);
}

// Block choice: the current block takes a new piece at 80 free bytes, not at
// 79; a remainder of exactly free - 12 bytes is the last piece of the block,
// one byte more goes on in a new block.
TEST_F(OvStore, BlockChoiceAtTheThresholds) {
  struct Case {
    int free_left;  // free bytes the first chain leaves in block 0
    int next_len;
    int64_t want_blk;
    int want_slot;
    int pieces;
  } cases[] = {
      {80, 10, 0, 1, 1},  {79, 10, 1, 0, 1}, {80, 68, 0, 1, 1},
      {80, 69, 0, 1, 2},  {300, 288, 0, 1, 1}, {300, 289, 0, 1, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "free " << k.free_left << " len " << k.next_len);
    zero_store(p_->sto_no);
    ASSERT_EQ(p_->ov_sto_no, 0u);
    int fill = 8168 - k.free_left - 12;
    auto a = bytes(fill, 2);
    int64_t fa = insert_ov(p_, a.data(), fill);
    uint32_t c = ov_pos_store(fa);
    int blk0 = ov_pos_blk(fa);
    ASSERT_EQ(blk_free_size(sblk(c, blk0).data()), k.free_left);
    auto b = bytes(k.next_len, 3);
    int64_t fb = insert_ov(p_, b.data(), k.next_len);
    EXPECT_EQ(ov_pos_blk(fb), blk0 + k.want_blk);
    EXPECT_EQ(ov_pos_slot(fb), k.want_slot);
    Piece pc = piece(fb, p_->sto_no);
    EXPECT_EQ(pc.link == 0, k.pieces == 1);
    if (k.pieces == 1) {
      EXPECT_EQ(blk_free_size(sblk(c, ov_pos_blk(fb)).data()),
                (k.want_blk == 0 ? k.free_left : 8168) - k.next_len - 12);
    }
    if (k.pieces == 2) {
      EXPECT_EQ(pc.len, k.free_left - 4);
      EXPECT_EQ(blk_free_size(sblk(c, blk0).data()), 0);
      EXPECT_EQ(ov_pos_blk(pc.link), blk0 + 1);
      EXPECT_EQ(piece(pc.link, p_->sto_no).len, 1 + 8);
    }
    EXPECT_EQ(read(p_, fb, k.next_len), head(b, k.next_len));
    EXPECT_EQ(read(p_, fa, fill), head(a, fill));
  }
}

// Rewriting: shorter data leaves the old surplus unreachable and reads give
// exactly the new data; longer data reuses the old pieces in order and
// places the rest behind them (here first in the same block).
TEST_F(OvStore, RewriteShorterAndLonger) {
  auto d = bytes(20000, 4);
  int64_t first = insert_ov(p_, d.data(), 20000);
  uint32_t c = ov_pos_store(first);
  Piece p2 = piece(ov_pos(c, 1, 0), p_->sto_no);
  Piece p3 = piece(ov_pos(c, 2, 0), p_->sto_no);
  ASSERT_EQ(p3.len, 20000 - 2 * 8156 + 8);

  auto s = bytes(9000, 5);
  EXPECT_EQ(replace_ov(p_, nullptr, nullptr, first, s.data(), 9000, false), 0);
  EXPECT_EQ(read(p_, first, 9000), head(s, 9000));
  Piece n2 = piece(ov_pos(c, 1, 0), p_->sto_no);
  EXPECT_EQ(n2.len, p2.len) << "a piece keeps its slot length";
  EXPECT_TRUE(std::equal(n2.bytes.begin(), n2.bytes.begin() + 844, s.begin() + 8156));
  EXPECT_TRUE(std::equal(n2.bytes.begin() + 844, n2.bytes.end(), p2.bytes.begin() + 844)) << "stale bytes stay";
  EXPECT_EQ(piece(ov_pos(c, 2, 0), p_->sto_no).bytes, p3.bytes) << "the surplus piece is untouched";
  EXPECT_EQ(s[9000], '\x5A');

  auto l = bytes(30000, 6);
  EXPECT_EQ(replace_ov(p_, nullptr, nullptr, first, l.data(), 30000, false), 0);
  EXPECT_EQ(read(p_, first, 30000), head(l, 30000));
  // Pieces 1 to 3 are the old ones; the third now links to a new piece in
  // its own block, the data store's current block with room left.
  Piece n3 = piece(ov_pos(c, 2, 0), p_->sto_no);
  EXPECT_EQ(n3.len, p3.len);
  EXPECT_EQ(n3.link, ov_pos(c, 2, 1));
  Piece n4 = piece(n3.link, p_->sto_no);
  EXPECT_EQ(n4.len, 8168 - p3.len - 4 - 4);
  EXPECT_EQ(ov_pos_blk(n4.link), 3);
  EXPECT_EQ(p_->ov_blk_no, 3);

  // Append mode places the data from a given block and position.
  int64_t at = ov_pos(c, 3, blk_tup_num(sblk(c, 3).data()));
  Store *cs = get_store(c);
  Buffer *b = lock_space_buff(cs->space_id, static_cast<int>(cs->chunk_no) * blks_per_chunk() + 3, BUF_X, 0);
  ASSERT_NE(b, nullptr);
  auto a = bytes(100, 7);
  EXPECT_EQ(replace_ov(p_, nullptr, b, at, a.data(), 100, true), 0);
  EXPECT_EQ(read(p_, at, 100), head(a, 100));
}

// The caller's block stays locked when the chain lies in the same store; the
// pieces of a row's own store take the store's change number.
TEST_F(OvStore, RewriteInTheRowsOwnStoreKeepsTheCallersBlock) {
  // Blocks 1 and 2 of p hold a two-piece chain, as a chained heap row's tail.
  for (int blk : {1, 2})
    edit_blk(p_->sto_no, blk, [&](char *b) {
      std::memset(b, 0, 8192);
      b[10] = 1;
      blk_set_u16(b, 14, 8168);
    });
  auto d = bytes(300, 8);
  int64_t link = ov_pos(0, 2, 0);
  edit_blk(p_->sto_no, 1, [&](char *b) {
    std::vector<char> pc(d.begin(), d.begin() + 100);
    pc.resize(108);
    std::memcpy(pc.data() + 100, &link, 8);
    blk_insert_ov_tup(b, 0, pc.data(), 108);
  });
  edit_blk(p_->sto_no, 2, [&](char *b) {
    std::vector<char> pc(d.begin() + 100, d.begin() + 300);
    pc.resize(208);
    blk_insert_ov_tup(b, 0, pc.data(), 208);
  });
  EXPECT_EQ(read(p_, ov_pos(0, 1, 0), 300), head(d, 300));
  Buffer *caller = lock_space_buff(p_->space_id, static_cast<int>(p_->chunk_no) * blks_per_chunk() + 1, BUF_X, 0);
  ASSERT_NE(caller, nullptr);
  uint64_t lsn = p_->lsn;
  auto n = bytes(250, 9);
  EXPECT_EQ(replace_ov(p_, caller, caller, ov_pos(0, 1, 0), n.data(), 250, false), 0);
  EXPECT_EQ(p_->lsn, lsn + 2);
  EXPECT_EQ(blk_chg_no(caller->data), lsn + 1);
  unlock_buff(caller, 0, true);
  EXPECT_EQ(blk_chg_no(sblk(p_->sto_no, 2).data()), lsn + 2);
  EXPECT_EQ(read(p_, ov_pos(0, 1, 0), 250), head(n, 250));

  // delete_ov removes every piece of a chain in the store.
  delete_ov(p_, ov_pos(0, 1, 0));
  for (int blk : {1, 2}) {
    auto b = sblk(p_->sto_no, blk);
    EXPECT_TRUE(blk_slot(b.data(), 0) & SLOT_DELETED) << blk;
    EXPECT_EQ(blk_free_size(b.data()), 8168 - 4) << blk;
  }
}

// Returning blocks: with ov_reuse off nothing goes back; with it on the data
// store's whole chain goes to the front of the free list, newest first, and
// is handed out again from there.
TEST_F(OvStore, EmptiedStoreReturnsItsBlocksOnlyWithReuse) {
  auto d = bytes(20000, 10);
  insert_ov(p_, d.data(), 20000);  // blocks 0, 1, 2 of the chunk
  Store *ov = ov3();
  uint32_t c = p_->ov_sto_no;
  EXPECT_EQ(ov->ov_blk_no, 3);
  zero_store(p_->sto_no);
  EXPECT_EQ(p_->ov_sto_no, 0u);
  EXPECT_EQ(ov->ov_sto_no, c);
  EXPECT_EQ(ov->ov_blk_no, 3);

  Store *q = create_store(12, 0, 1, 0, 0, 0, data_->id);
  insert_ov(q, d.data(), 20000);  // blocks 3, 4, 5
  EXPECT_EQ(q->ov_blk_no, 5);
  ov_reuse = true;
  uint64_t mark = xlog_put_pos;
  zero_store(q->sto_no);
  EXPECT_EQ(q->ov_sto_no, 0u);
  std::vector<int> order;
  uint32_t s = ov->ov_sto_no;
  int16_t b = ov->ov_blk_no;
  for (int i = 0; i < 5 && s; i++) {
    order.push_back(b);
    blk_next_of(sblk(s, b), s, b);
  }
  // Returned newest first, each in front of the list: the oldest ends at
  // its head.
  EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 6, 7}));
  std::vector<int> returned;
  for (auto &r : records(mark))
    if (type_of(r) == XT_FREE_OV_BLK) returned.push_back(blk_u16(r.data(), 24));
  EXPECT_EQ(returned, (std::vector<int>{5, 4, 3}));
  // The saved record of the overflow store names the new head.
  Store img{};
  auto slot = blk(LSYS_SPACE_ID, 0);
  std::memcpy(&img, slot.data() + 12 + 80 * 3, 80);
  EXPECT_EQ(img.ov_blk_no, 3);
  // The next taker gets the head block, emptied, its change number still
  // growing.
  uint64_t chg = blk_chg_no(sblk(c, 3).data());
  auto e = bytes(50, 11);
  int64_t f = insert_ov(p_, e.data(), 50);
  EXPECT_EQ(f, ov_pos(c, 3, 0));
  auto b3 = sblk(c, 3);
  EXPECT_EQ(blk_tup_num(b3.data()), 1);
  EXPECT_EQ(blk_chg_no(b3.data()), chg + 2);
  EXPECT_EQ(read(p_, f, 50), head(e, 50));
}

// A temporary data store's long rows go to the temporary overflow store of
// its tablespace: blocks of a temporary chunk store in the temporary space,
// read back exactly, rewritten, and returned to that store's free list when
// the store is dropped, all without a byte of redo. The persistent overflow
// stores and their view rows are untouched.
TEST_F(OvStore, TemporaryStoreChainsWriteNoRedo) {
  ov_reuse = true;
  Store *tp = create_store(0, 1, 1, 0, 0, 0, t1_->id);
  ASSERT_TRUE(sto_is_tmp(tp->sto_no));
  Store *tov = get_tmp_ov_store(0);
  uint64_t mark = xlog_put_pos;
  auto d = bytes(20000, 20);
  int64_t first = insert_ov(tp, d.data(), 20000);
  uint32_t c = tov->next_no;
  ASSERT_TRUE(sto_is_tmp(c));
  Store *cs = get_store(c);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->space_id, t1_->id);
  EXPECT_EQ(cs->head_tail, tov->sto_no);
  EXPECT_EQ(store_type(cs) & 1, 1);
  EXPECT_EQ(tov->head_tail, c) << "the chunk is the chain's tail";
  // Pieces of 8,156, 8,156 and 3,688 data bytes in blocks 0 to 2.
  EXPECT_EQ(first, ov_pos(c, 0, 0));
  int64_t pos = first;
  for (int b = 0; b < 3; b++) {
    Piece pc = piece(pos, tp->sto_no);
    EXPECT_EQ(pos, ov_pos(c, b, 0)) << b;
    EXPECT_TRUE(pc.ov_mark) << b;
    EXPECT_EQ(pc.len, (b < 2 ? 8156 : 3688) + 8) << b;
    EXPECT_EQ(blk_kind(sblk(c, b).data()), 1) << b;
    pos = pc.link;
  }
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(tp->ov_sto_no, c);
  EXPECT_EQ(tp->ov_blk_no, 2);
  EXPECT_EQ(tov->ov_sto_no, c);
  EXPECT_EQ(tov->ov_blk_no, 3);
  EXPECT_EQ(read(tp, first, 20000), head(d, 20000));
  EXPECT_EQ(d[20000], '\x5A');

  // Longer data: the three pieces are reused, the rest goes behind them in
  // block 2 and on into block 3.
  auto l = bytes(30000, 21);
  EXPECT_EQ(replace_ov(tp, nullptr, nullptr, first, l.data(), 30000, false), 0);
  EXPECT_EQ(read(tp, first, 30000), head(l, 30000));
  EXPECT_EQ(tp->ov_blk_no, 3);
  EXPECT_EQ(xlog_put_pos, mark) << "no redo for a temporary store's pieces";

  // The persistent overflow stores took nothing, and the view shows only them.
  EXPECT_EQ(get_ov_store(0)->next_no, 0u);
  EXPECT_EQ(get_ov_store(0)->ov_sto_no, 0u);
  XVector<OvStoreRow> rows;
  sys_ov_stores_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, OV_STORE_NUM);
  for (int i = 0; i < rows.count; i++) EXPECT_EQ(rows[i].store_no, 3 + i);
  rows.clear();

  // Dropping the store returns blocks 3, 2, 1, 0 to the front of the free
  // list, each emptied; the oldest ends at its head.
  drop_tmp_store(tp->sto_no);
  EXPECT_EQ(xlog_put_pos, mark) << "no redo for returning temporary blocks";
  std::vector<int> order;
  uint32_t s = tov->ov_sto_no;
  int16_t b = tov->ov_blk_no;
  for (int i = 0; i < 6 && s; i++) {
    EXPECT_EQ(s, c);
    order.push_back(b);
    auto img = sblk(s, b);
    EXPECT_EQ(blk_tup_num(img.data()), 0) << b;
    EXPECT_EQ(blk_free_size(img.data()), 8168) << b;
    blk_next_of(img, s, b);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // The next temporary store takes the head block.
  Store *tq = create_store(0, 1, 1, 0, 0, 0, t1_->id);
  auto e = bytes(50, 22);
  int64_t f = insert_ov(tq, e.data(), 50);
  EXPECT_EQ(f, ov_pos(c, 0, 0));
  EXPECT_EQ(read(tq, f, 50), head(e, 50));
  EXPECT_EQ(xlog_put_pos, mark);
}

// No chunk left: 47, and the overflow store is unchanged.
TEST_F(OvStore, FullSpaceTakesNoBlock) {
  int64_t pos = 0;
  data_->files->max_size = data_->files->size;  // the data space cannot grow
  int err = 0;
  for (int i = 0; i < 64 && err == 0; i++) err = raised([&] { create_store(0, 0, 1, 0, 0, 0, data_->id); });
  ASSERT_EQ(err, ERR_DISK_SPACE);
  Store *ov = ov3();
  EXPECT_EQ(raised([&] { alloc_ov(p_, nullptr, pos); }), ERR_DISK_SPACE);
  EXPECT_EQ(ov->next_no, 0u);
  EXPECT_EQ(ov->ov_sto_no, 0u);
  EXPECT_EQ(p_->ov_sto_no, 0u);
}

TEST_F(OvStore, BrokenChainsGiveShortReads) {
  auto d = bytes(10000, 12);
  int64_t first = insert_ov(p_, d.data(), 10000);
  uint32_t c = ov_pos_store(first);
  int got = -1;
  // A slot beyond the block's count.
  read(p_, ov_pos(c, 1, 5), 100, &got);
  EXPECT_EQ(got, 0);
  // The second block is no overflow block any more.
  edit_blk(c, 1, [](char *b) { b[10] = 0; });
  EXPECT_EQ(read(p_, first, 10000, &got), head(d, 8156));
  // A store that does not exist.
  EXPECT_EQ(raised([&] { read(p_, ov_pos(99999, 0, 0), 10); }), 847);
  std::string trace = read_file("ZPLOG/TRACE.LOG");
  EXPECT_NE(trace.find("BLK=1 ROW=5 TUP=1 notup"), std::string::npos) << trace;
  EXPECT_NE(trace.find("BLK=1 ROW=0 TUP=NULL notup"), std::string::npos) << trace;
}

TEST_F(OvStore, ViewRowsOfTheOverflowStores) {
  auto d = bytes(100, 13);
  insert_ov(p_, d.data(), 100);
  uint32_t c = p_->ov_sto_no;
  XVector<OvStoreRow> rows;
  sys_ov_stores_rows_maker(curr_mem(), rows);
  ASSERT_EQ(rows.count, 33);
  const OvStoreRow &h = rows[0];
  EXPECT_EQ(h.store_no, 3);
  EXPECT_EQ(h.head_no, 0);
  EXPECT_EQ(h.tail_no, static_cast<int32_t>(c));
  EXPECT_EQ(h.next_no, static_cast<int32_t>(c));
  EXPECT_EQ(h.ov_sto_no, static_cast<int32_t>(c));
  EXPECT_EQ(h.ov_blk_no, 1);
  EXPECT_EQ(h.space_id, data_->id);
  EXPECT_EQ(h.store_sta, 1);
  const OvStoreRow &k = rows[1];
  EXPECT_EQ(k.store_no, static_cast<int32_t>(c));
  EXPECT_EQ(k.head_no, 3);
  EXPECT_EQ(k.tail_no, 0);
  EXPECT_EQ(k.prev_no, 3);
  EXPECT_EQ(k.blk_size, 8192);
  EXPECT_EQ(k.blk_num, 128);
  EXPECT_EQ(rows[2].store_no, 4);
  EXPECT_EQ(rows[2].space_id, static_cast<int16_t>(0xFFFF));
  EXPECT_EQ(rows[32].store_no, 34);
  rows.clear();
}

// Replay of everything the overflow store logged rebuilds its blocks and
// records, and replaying it again changes nothing.
TEST_F(OvStore, ReplayRebuildsAndIsIdempotent) {
  ov_reuse = true;
  uint64_t start = xlog_put_pos;
  auto d = bytes(20000, 14);
  int64_t first = insert_ov(p_, d.data(), 20000);
  uint32_t c = ov_pos_store(first);
  auto s = bytes(15000, 15);
  replace_ov(p_, nullptr, nullptr, first, s.data(), 15000, false);
  Store *q = create_store(12, 0, 1, 0, 0, 0, data_->id);
  insert_ov(q, d.data(), 9000);  // blocks 3 and 4
  zero_store(q->sto_no);         // both back on the free list
  auto e = bytes(200, 16);
  int64_t f2 = insert_ov(q, e.data(), 200);  // block 3 again, the free list's head
  ASSERT_EQ(f2, ov_pos(c, 3, 0));
  auto recs = records(start);
  std::map<int, int> types;
  for (auto &r : recs) types[type_of(r)]++;
  EXPECT_EQ(types[XT_INIT_OV], 1);
  EXPECT_EQ(types[XT_APPEND_OV], 6);
  EXPECT_EQ(types[23], 6);
  EXPECT_EQ(types[27], 2);
  EXPECT_EQ(types[XT_FREE_OV_BLK], 2);
  for (auto &r : recs)
    if (type_of(r) == 23) {
      EXPECT_EQ(static_cast<int>(r.size()), blk_u16(r.data(), 28) + 36);
    }

  const int used = 6;
  std::vector<std::vector<char>> want;
  for (int b = 0; b < used; b++) want.push_back(sblk(c, b));
  Store p_img = *p_, q_img = *q, ov_img = *ov3();
  // The blocks as a crash before any write-back leaves them.
  for (int b = 0; b < blks_per_chunk(); b++) edit_blk(c, b, [](char *x) { std::memset(x, 0, 8192); });
  p_->ov_sto_no = q->ov_sto_no = 0;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    for (auto &r : recs) EXPECT_EQ(replay(r), 1) << type_of(r);
    for (int b = 0; b < used; b++) {
      auto got = sblk(c, b);
      // The kind byte's top bit belongs to the buffer layer.
      got[10] &= 0x7F;
      auto w = want[static_cast<size_t>(b)];
      w[10] &= 0x7F;
      EXPECT_EQ(got, w) << "block " << b;
    }
    EXPECT_EQ(p_->ov_sto_no, p_img.ov_sto_no);
    EXPECT_EQ(p_->ov_blk_no, p_img.ov_blk_no);
    EXPECT_EQ(q->ov_blk_no, q_img.ov_blk_no);
    EXPECT_EQ(ov3()->ov_sto_no, ov_img.ov_sto_no);
    EXPECT_EQ(ov3()->ov_blk_no, ov_img.ov_blk_no);
    EXPECT_EQ(read(p_, first, 15000), head(s, 15000));
    EXPECT_EQ(read(q, f2, 200), head(e, 200));
  }
}

// Piece records of a row's own store: out-of-order records leave the
// store's change number at the larger, a block already at or past a record
// is not touched, and missing or unusable stores are reported or skipped.
TEST_F(OvStore, PieceReplayInTheRowsStore) {
  edit_blk(p_->sto_no, 1, [](char *b) {
    std::memset(b, 0, 8192);
    b[10] = 1;
    blk_set_u16(b, 14, 8168);
  });
  uint64_t n = p_->lsn + 10;
  auto rec = [&](int type, uint64_t chg, int slot, char fill, uint32_t row = 0, uint32_t piece = 0) {
    std::vector<char> r(36 + 20, '\0');
    XInsertOv h{};
    h.type = static_cast<uint16_t>(type);
    h.chg_no = chg;
    h.row_sto = row ? row : p_->sto_no;
    h.piece_sto = piece ? piece : p_->sto_no;
    h.blk = 1;
    h.slot = static_cast<int16_t>(slot);
    h.len = 20;
    std::memcpy(r.data(), &h, sizeof h);
    std::memset(r.data() + 30, fill, 20);
    return r;
  };
  auto a = rec(23, n + 2, 0, 'a');
  auto b = rec(23, n + 1, 1, 'b');
  EXPECT_EQ(redo_insert_ov(a.data()), 1);
  EXPECT_EQ(redo_insert_ov(b.data()), 1);
  EXPECT_EQ(p_->lsn, n + 2);
  EXPECT_TRUE(p_->flag1 & STO_F1_DIRTY);
  auto blk1 = sblk(p_->sto_no, 1);
  EXPECT_EQ(blk_tup_num(blk1.data()), 1) << "the older record is not applied";
  EXPECT_EQ(blk_chg_no(blk1.data()), n + 2);
  EXPECT_EQ(redo_insert_ov(a.data()), 1);
  EXPECT_EQ(blk_tup_num(sblk(p_->sto_no, 1).data()), 1) << "idempotent";
  // A rewrite, then its replay twice.
  auto r = rec(27, n + 3, 0, 'r');
  EXPECT_EQ(redo_replace_ov(r.data()), 1);
  EXPECT_EQ(redo_replace_ov(r.data()), 1);
  Piece pc = piece(ov_pos(0, 1, 0), p_->sto_no);
  EXPECT_EQ(pc.bytes, std::vector<char>(20, 'r'));
  EXPECT_EQ(p_->lsn, n + 3);
  // A delete record.
  XDelOv del{};
  del.type = XT_DEL_OV;
  del.chg_no = n + 4;
  del.sto_no = p_->sto_no;
  del.blk = 1;
  del.slot = 0;
  EXPECT_EQ(redo_del_ov(&del), 1);
  EXPECT_TRUE(blk_slot(sblk(p_->sto_no, 1).data(), 0) & SLOT_DELETED);
  EXPECT_EQ(blk_chg_no(sblk(p_->sto_no, 1).data()), n + 4);
  // Missing stores: 0; a store in state 3: skipped.
  auto gone = rec(23, n + 9, 1, 'x', 99999);
  EXPECT_EQ(redo_insert_ov(gone.data()), 0);
  del.sto_no = 99999;
  EXPECT_EQ(redo_del_ov(&del), 0);
  store_set_state(p_, 3);
  auto skip = rec(23, n + 9, 1, 'x');
  EXPECT_EQ(redo_insert_ov(skip.data()), 1);
  EXPECT_EQ(blk_chg_no(sblk(p_->sto_no, 1).data()), n + 4);
  // The replay table names the overflow records.
  EXPECT_EQ(xredo_fn_tab[23], &redo_insert_ov);
  EXPECT_EQ(xredo_fn_tab[27], &redo_replace_ov);
  EXPECT_EQ(xredo_fn_tab[30], &redo_init_ov_store);
  EXPECT_EQ(xredo_fn_tab[31], &redo_append_ov);
  EXPECT_EQ(xredo_fn_tab[32], &redo_del_ov);
  EXPECT_EQ(xredo_fn_tab[33], &redo_free_ov_blk);
}

}  // namespace ov_test
