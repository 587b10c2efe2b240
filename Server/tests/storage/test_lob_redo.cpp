// Redo replay of LOB stores (records 34 to 39), the rollback of LOB saves
// and writes (items 108 and 109), the apply of shipped LOB changes on a
// replica copy (codes 52 to 56) and the truncation of a LOB store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_lob_fixture.h"
#include "storage/lob_apply.h"
#include "storage/lob_redo.h"

namespace lob_redo_test {

using heap_test::Rec;

class LobRedoTest : public lob_test::LobEnv {
 protected:
  static int replay(const Rec &r) { return xredo_fn_tab[r.type](r.bytes.data()); }
  // The LOB records (34 to 39) from pos on.
  static std::vector<Rec> lob_recs(uint64_t pos) {
    std::vector<Rec> out;
    for (auto &r : records(pos))
      if (r.type >= 34 && r.type <= 39) out.push_back(r);
    return out;
  }
  static std::vector<Rec> of_type(const std::vector<Rec> &v, int type) {
    std::vector<Rec> out;
    for (auto &r : v)
      if (r.type == type) out.push_back(r);
    return out;
  }
  static std::vector<int> types(const std::vector<Rec> &v) {
    std::vector<int> t;
    for (auto &r : v) t.push_back(r.type);
    return t;
  }
  // Puts img in place of block blk of the store.
  void put_blk(Store *s, int blk, const std::vector<char> &img) {
    Buffer *b = lock_store_blk(s, blk, BUF_X);
    std::memcpy(b->data, img.data(), img.size());
    unlock_buff(b, 1, false);
  }
  // The whole unit (header and data) at address a, and its parts.
  std::string unit(Store *s, int64_t a) {
    std::vector<char> b = sblk(s, lob_addr_blk(static_cast<uint64_t>(a)));
    const char *p = b.data() + lob_unit_off(8192, lob_addr_unit(static_cast<uint64_t>(a)));
    return std::string(p, 2045);
  }
  std::string header(Store *s, int64_t a) { return unit(s, a).substr(0, 16); }
  std::string bytes(Store *s, int64_t a, int off, int k) {
    return unit(s, a).substr(16 + static_cast<size_t>(off), static_cast<size_t>(k));
  }
  LobCtl stored_ctl(Store *s, int64_t a) {
    LobCtl c;
    std::memcpy(&c, unit(s, a).data() + 16, sizeof c);
    return c;
  }
  // The LOB undo item types (108, 109) of the transaction's chain, newest
  // first.
  static std::vector<int> lob_undo(TransCtl *b) {
    std::vector<int> t;
    uint64_t p = static_cast<uint64_t>(b->last_undo_pos);
    while (p != ~0ull) {
      UndoItem *it = read_undo_item(p, b->trans_id);
      if (!it) break;
      if (it->h.type == 108 || it->h.type == 109) t.push_back(it->h.type);
      p = static_cast<uint64_t>(it->prev_pos);
      mc_free(it);
    }
    return t;
  }
};

// A store's whole life replayed from its format record: over zeroed blocks
// (lost images) and over the final images (blocks written after every
// change). Either way the blocks come back byte for byte and the store's
// change number is the last record's.
TEST_F(LobRedoTest, ReplayOfTheStoresRecordsRebuildsItsBlocks) {
  for (bool zeroed : {true, false}) {
    SCOPED_TRACE(zeroed ? "zeroed blocks" : "final blocks");
    TransCtl *t1 = begin();
    uint64_t p0 = xlog_put_pos;
    Store *s = lob_store();
    std::vector<int64_t> u = alloc(s, 6);
    // data in units 0 of block 1 and 0, 1 of block 2; an index unit at 3 of
    // block 1 naming units 1 and 2 of block 1, of which 2 is freed again
    LobCtl c{};
    c.units[0] = u[0];
    c.units[1] = u[4];
    c.units[2] = u[5];
    c.unit_num = 3;
    c.len = 5000;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('A' + i % 26);
    int64_t w[] = {u[0] | 120, u[4], u[5]};
    int written;
    ASSERT_EQ(loblet_write_data(s, w, 3, data.data(), 5000, written, 0), 0);
    ASSERT_EQ(loblet_init_meta(s, u[3]), 0);
    int64_t e[] = {u[1], u[2]};
    ASSERT_EQ(loblet_reg_lob_idx(s, u[3], 0, e, 2), 0);
    ASSERT_EQ(loblet_free_blks(s, &u[2], 1), 0);
    commit(t1);
    // a second transaction's save and write, rolled back (records 37, 39)
    TransCtl *t2 = begin();
    c.len = 10;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
    ASSERT_EQ(loblet_write_data(s, w, 1, "zz", 2, written, 0), 0);
    rollback(t2);

    std::vector<std::vector<char>> want = {sblk(s, 0), sblk(s, 1), sblk(s, 2)};
    uint64_t lsn = s->lsn;
    std::vector<Rec> recs = lob_recs(p0);
    ASSERT_EQ(recs.front().type, 34);
    EXPECT_EQ(of_type(recs, 39).size(), 5u) << "three units written, one write, its rollback";
    for (const Rec &r : recs) {
      EXPECT_EQ(r.at<uint32_t>(16), s->sto_no);
      if (r.type == 37) {
        EXPECT_EQ(r.bytes.size(), 144u);
      }
      if (r.type == 39) {
        EXPECT_EQ(r.bytes.size(), 44u + static_cast<size_t>(r.at<int16_t>(26)));
      }
    }
    if (zeroed) {
      for (int b = 0; b < 3; b++) put_blk(s, b, std::vector<char>(8192, '\0'));
      s->lsn = 0;
    }
    for (const Rec &r : recs) ASSERT_EQ(replay(r), 1) << r.type;
    std::vector<std::vector<char>> got = {sblk(s, 0), sblk(s, 1), sblk(s, 2)};
    // Block 0's kind says whether an allocation wrote the map last (18) or
    // it is as formatted (17); record 36 does not carry it.
    got[0][BLK_OFF_TYPE] = want[0][BLK_OFF_TYPE];
    for (int b = 0; b < 3; b++) EXPECT_TRUE(got[b] == want[b]) << "block " << b;
    EXPECT_EQ(s->lsn, lsn);
  }
}

// Record 36 is applied only to an older block 0; the store's number becomes
// the larger of its own and the record's either way.
TEST_F(LobRedoTest, AllocationRecordAppliesOnlyToAnOlderMap) {
  begin();
  Store *s = lob_store();
  uint64_t p0 = xlog_put_pos;
  alloc(s, 3);
  Rec r = of_type(lob_recs(p0), 36).at(0);
  alloc(s, 1);
  uint64_t n = blk_chg_no(sblk(s, 0).data());
  ASSERT_EQ(r.at<uint64_t>(8), n - 1);
  std::vector<char> b0 = sblk(s, 0);
  struct {
    uint64_t rec_chg, store_before;
    bool applied;
    uint64_t store_after;
  } cases[] = {
      {n - 1, n - 4, false, n - 1},
      {n, n + 5, false, n + 5},
      {n + 2, n - 4, true, n + 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rec_chg - n);
    put_blk(s, 0, b0);
    s->lsn = c.store_before;
    Rec x = r;
    std::memcpy(x.bytes.data() + 8, &c.rec_chg, 8);
    uint16_t seven = 7;
    std::memcpy(x.bytes.data() + 20, &seven, 2);
    x.bytes[24] = static_cast<char>(0xAA);
    ASSERT_EQ(replay(x), 1);
    std::vector<char> after = sblk(s, 0);
    EXPECT_EQ(free_units(s), c.applied ? 7 : 504);
    EXPECT_EQ(static_cast<uint8_t>(after[LOB_MAP_BYTES]), c.applied ? 0xAA : 0x0F);
    EXPECT_EQ(blk_chg_no(after.data()), c.applied ? c.rec_chg : n);
    EXPECT_EQ(s->lsn, c.store_after);
  }
}

// Record 39 carries the whole new contents: replayed twice over other bytes
// it leaves the bytes and header it wrote, and a block already newer keeps
// its number.
TEST_F(LobRedoTest, DataRecordReplayedTwiceLeavesTheSameUnit) {
  TransCtl *t = begin();
  Store *s = lob_store();
  int64_t a = alloc(s, 1).at(0);
  uint64_t p0 = xlog_put_pos;
  int written;
  int64_t at = a | 300;
  ASSERT_EQ(loblet_write_data(s, &at, 1, "hello", 5, written, 0), 0);
  Rec r = of_type(lob_recs(p0), 39).at(0);
  std::string want = unit(s, a);
  EXPECT_EQ(lob_writer(want.data()), t->trans_id);
  std::vector<char> junk = sblk(s, 1);
  std::memset(junk.data() + lob_unit_off(8192, 0), 'j', 2045);
  uint64_t newer = s->lsn + 50;
  blk_set_chg_no(junk.data(), newer);
  put_blk(s, 1, junk);
  s->lsn = newer;
  ASSERT_EQ(replay(r), 1);
  ASSERT_EQ(replay(r), 1);
  std::string got = unit(s, a);
  EXPECT_EQ(got.substr(0, 16), want.substr(0, 16));
  EXPECT_EQ(got.substr(16 + 300, 5), "hello");
  EXPECT_EQ(blk_chg_no(sblk(s, 1).data()), newer);
  EXPECT_EQ(s->lsn, newer);
}

// A missing store fails the replay (0), a copy in state 0 or 3 is left alone
// (1), a record whose place lies outside its unit is refused (0).
TEST_F(LobRedoTest, ReplaySkipsOtherCopiesAndRefusesMissingStoresAndBadPlaces) {
  begin();
  Store *s = lob_store();
  int64_t a = alloc(s, 1).at(0);
  uint64_t p0 = xlog_put_pos;
  int written;
  ASSERT_EQ(loblet_write_data(s, &a, 1, "abc", 3, written, 0), 0);
  int64_t e[] = {1, 2};
  ASSERT_EQ(loblet_reg_lob_idx(s, a, 0, e, 2), 0);
  Rec data = of_type(lob_recs(p0), 39).at(0), idx = of_type(lob_recs(p0), 38).at(0);
  std::vector<char> b1 = sblk(s, 1);
  struct {
    const char *what;
    const Rec *rec;
    int off;  // byte of the record to change
    int size;
    int64_t value;
    int state;
    int result;
  } cases[] = {
      {"missing store", &data, 16, 4, 0xBFFFFF00, 1, 0},
      {"invalid copy", &data, 8, 8, 1 << 20, 3, 1},
      {"no copy", &data, 8, 8, 1 << 20, 0, 1},
      {"bytes past the data area", &data, 24, 2, 2027, 1, 0},
      {"unit 4", &data, 22, 2, 4, 1, 0},
      {"block past the chunk", &data, 20, 2, 128, 1, 0},
      {"entries past the unit", &idx, 24, 4, 252, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Rec x = *c.rec;
    std::memcpy(x.bytes.data() + c.off, &c.value, static_cast<size_t>(c.size));
    store_set_state(s, c.state);
    uint64_t lsn = s->lsn;
    EXPECT_EQ(replay(x), c.result);
    store_set_state(s, 1);
    EXPECT_TRUE(sblk(s, 1) == b1);
    EXPECT_EQ(s->lsn, lsn);
  }
}

// ---- rollback ---------------------------------------------------------------------------

// A LOB update rolled back: the data unit's bytes and header come back (a
// reader sees the previous writer's bytes), the control record's length and
// saver come back while the units saved with it stay; each step is logged
// with the restored state under a new change number.
TEST_F(LobRedoTest, RollbackRestoresTheVersionBeforeAndLogsIt) {
  TransCtl *t1 = begin();
  Store *s = lob_store();
  LobCtl c = new_lob(s, 100);
  int64_t at = c.units[0] | 120;
  int written;
  ASSERT_EQ(loblet_write_data(s, &at, 1, std::string(1909, 'a').data(), 1909, written, 0), 0);
  uint64_t id1 = t1->trans_id;
  commit(t1);
  std::string hdr1 = header(s, c.units[0]);
  LobCtl ctl1 = stored_ctl(s, c.units[0]);
  ASSERT_EQ(lob_writer(hdr1.data()), id1);
  ASSERT_EQ(lob_ctl_saver(ctl1), id1);

  TransCtl *t2 = begin();
  int64_t extra = alloc(s, 1).at(0);
  c.len = 500;
  c.unit_num = 2;
  c.units[1] = extra;
  ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
  int64_t mid = c.units[0] | 220;
  ASSERT_EQ(loblet_write_data(s, &mid, 1, "bbb", 3, written, 0), 0);
  EXPECT_EQ(lob_undo(t2), (std::vector<int>{109, 108}));
  uint64_t p0 = xlog_put_pos, lsn = s->lsn;
  rollback(t2);

  EXPECT_EQ(header(s, c.units[0]), hdr1);
  EXPECT_EQ(bytes(s, c.units[0], 120, 1909), std::string(1909, 'a'));
  LobCtl now = stored_ctl(s, c.units[0]);
  EXPECT_EQ(now.len, 100u);
  EXPECT_EQ(lob_ctl_saver(now), id1);
  EXPECT_EQ(now.undo_pos, ctl1.undo_pos);
  EXPECT_EQ(now.unit_num, 2) << "units saved with the rolled-back version stay";
  EXPECT_EQ(now.units[1], extra);
  EXPECT_EQ(s->lsn, lsn + 2);
  EXPECT_EQ(blk_chg_no(sblk(s, lob_addr_blk(c.units[0])).data()), s->lsn);

  std::vector<Rec> recs = lob_recs(p0);
  ASSERT_EQ(types(recs), (std::vector<int>{39, 37}));
  const Rec &d = recs[0];
  EXPECT_EQ(d.at<uint64_t>(8), lsn + 1);
  EXPECT_EQ(d.at<int16_t>(24), 220);
  EXPECT_EQ(std::string(d.bytes.data() + 28, 16), hdr1);
  EXPECT_EQ(std::string(d.bytes.data() + 44, 3), "aaa");
  EXPECT_EQ(recs[1].at<uint64_t>(8), lsn + 2);
  EXPECT_EQ(recs[1].at<uint32_t>(24 + 20), 100u);
  EXPECT_EQ(recs[1].at<int32_t>(24 + 24), 2);

  begin();
  LobCtl r{};
  ASSERT_EQ(loblet_open_lob(s, c.units[0], r, false), 0);
  EXPECT_EQ(r.len, 100u);
  EXPECT_EQ(read(s, {at}, 1909), std::string(1909, 'a'));
}

// ---- replica apply ------------------------------------------------------------------------

// Codes 52 to 56 on a replica copy: each change made, numbered and logged
// as the major copy logs it; saves and writes keep undo in the (proxy)
// transaction, and its rollback puts them back.
TEST_F(LobRedoTest, ReplicaApplyMakesLogsAndRollsBackTheChanges) {
  begin();
  Store *s = lob_store();
  std::vector<int64_t> u = alloc(s, 2);
  set_store_state(s->sto_no, 2);
  TransCtl *t = begin();
  std::string unit0 = unit(s, u[0]);
  uint64_t p0 = xlog_put_pos, lsn = s->lsn;

  on_sync_lob_alloc_info(s, 300, 5, 0x3C);
  on_sync_loblet_init_meta(s, u[1]);
  int64_t e[] = {7, 8};
  on_sync_reg_lob_idx(s, u[1], 10, e, 2);
  LobCtl c{};
  c.units[0] = u[0];
  c.unit_num = 1;
  c.len = 42;
  on_sync_loblet_save_lob_ctl(s, &c, 0);
  on_sync_write_lob_data(s, u[0] | 300, "xyz", 3, 0);

  EXPECT_EQ(static_cast<uint8_t>(sblk(s, 0)[LOB_MAP_BYTES + 5]), 0x3C);
  EXPECT_EQ(free_units(s), 300);
  int64_t got[3];
  std::memcpy(got, unit(s, u[1]).data() + 16 + 8 * 9, sizeof got);
  EXPECT_EQ(std::vector<int64_t>(got, got + 3), (std::vector<int64_t>{0, 7, 8}));
  LobCtl stored = stored_ctl(s, u[0]);
  EXPECT_EQ(stored.len, 42u);
  EXPECT_EQ(lob_ctl_saver(stored), t->trans_id);
  EXPECT_EQ(lob_ctl_saver(c), t->trans_id) << "the received record is stamped";
  EXPECT_NE(stored.undo_pos, LOB_UNDO_NONE);
  EXPECT_EQ(bytes(s, u[0], 300, 3), "xyz");
  EXPECT_EQ(lob_writer(header(s, u[0]).data()), t->trans_id);
  EXPECT_EQ(lob_undo(t), (std::vector<int>{109, 108}));
  EXPECT_EQ(s->lsn, lsn + 5);
  EXPECT_EQ(blk_chg_no(sblk(s, 1).data()), lsn + 5);
  std::vector<Rec> recs = lob_recs(p0);
  ASSERT_EQ(types(recs), (std::vector<int>{36, 35, 38, 37, 39}));
  for (size_t i = 0; i < recs.size(); i++) EXPECT_EQ(recs[i].at<uint64_t>(8), lsn + 1 + i);
  EXPECT_EQ(recs[0].at<uint16_t>(20), 300);
  EXPECT_EQ(recs[0].at<uint16_t>(22), 5);

  rollback(t);
  EXPECT_EQ(header(s, u[0]), unit0.substr(0, 16));
  EXPECT_EQ(bytes(s, u[0], 300, 3), std::string(3, '\0'));
  stored = stored_ctl(s, u[0]);
  EXPECT_EQ(stored.len, 0u);
  EXPECT_EQ(lob_ctl_saver(stored), 0u);
  EXPECT_EQ(stored.unit_num, 1) << "the rest of the record stays";
  EXPECT_EQ(s->lsn, lsn + 7);
}

TEST_F(LobRedoTest, ReplicaApplyRefusesBadStoresAndPlaces) {
  TransCtl *t = begin();
  Store *s = lob_store();
  int64_t a = alloc(s, 1).at(0);
  set_store_state(s->sto_no, 2);
  Store *heap = store(92);
  EXPECT_EQ(err_of([&] { on_sync_write_lob_data(heap, a, "x", 1, 0); }), ERR_STORE_SWITCHING);
  EXPECT_EQ(err_of([&] { on_sync_reg_lob_idx(nullptr, a, 0, nullptr, 0); }), ERR_STORE_SWITCHING);
  std::vector<char> b0 = sblk(s, 0), b1 = sblk(s, 1);
  uint64_t lsn = s->lsn;
  int64_t e[] = {1, 2};
  struct {
    const char *what;
    std::function<void()> f;
  } cases[] = {
      {"bytes past the data area", [&] { on_sync_write_lob_data(s, a | 2028, "xy", 2, 0); }},
      {"unit 4", [&] { on_sync_write_lob_data(s, int64_t(lob_addr(kGno, 1, 4)), "x", 1, 0); }},
      {"block 0", [&] { on_sync_loblet_init_meta(s, int64_t(lob_addr(kGno, 0, 0))); }},
      {"map byte past the map", [&] { on_sync_lob_alloc_info(s, 1, 64, 0xFF); }},
      {"entries past the unit", [&] { on_sync_reg_lob_idx(s, a, 252, e, 2); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(err_of(c.f), ERR_INVALID_BLK);
  }
  EXPECT_TRUE(sblk(s, 0) == b0);
  EXPECT_TRUE(sblk(s, 1) == b1);
  EXPECT_EQ(s->lsn, lsn);
  // without undo (flags 2): the header's undo position is all ones
  on_sync_write_lob_data(s, a, "x", 1, LOB_F_NO_UNDO);
  EXPECT_EQ(lob_undo_pos(header(s, a).data()), LOB_UNDO_NONE);
  EXPECT_TRUE(lob_undo(t).empty());
}

// A message reaching a major or an invalid copy changes nothing: no block,
// no change number, no redo, no undo.
TEST_F(LobRedoTest, ReplicaApplyToAMajorOrInvalidCopyChangesNothing) {
  TransCtl *t = begin();
  Store *s = lob_store();
  std::vector<int64_t> u = alloc(s, 2);
  int64_t e[] = {5};
  LobCtl c{};
  c.units[0] = u[0];
  c.len = 9;
  struct {
    const char *what;
    std::function<void()> f;
  } codes[] = {
      {"52", [&] { on_sync_lob_alloc_info(s, 1, 0, 0xFF); }},
      {"53", [&] { on_sync_loblet_init_meta(s, u[1]); }},
      {"54", [&] { on_sync_loblet_save_lob_ctl(s, &c, 0); }},
      {"55", [&] { on_sync_reg_lob_idx(s, u[1], 0, e, 1); }},
      {"56", [&] { on_sync_write_lob_data(s, u[0], "x", 1, 0); }},
  };
  for (int state : {1, 3}) {
    set_store_state(s->sto_no, state);
    for (const auto &code : codes) {
      SCOPED_TRACE(std::string(code.what) + " in state " + std::to_string(state));
      std::vector<char> b0 = sblk(s, 0), b1 = sblk(s, 1);
      uint64_t lsn = s->lsn, pos = xlog_put_pos;
      int64_t undo = t->last_undo_pos;
      code.f();
      EXPECT_TRUE(sblk(s, 0) == b0);
      EXPECT_TRUE(sblk(s, 1) == b1);
      EXPECT_EQ(s->lsn, lsn);
      EXPECT_TRUE(lob_recs(pos).empty());
      EXPECT_EQ(t->last_undo_pos, undo);
    }
  }
}

// On an unlogged store the apply and the rollback still raise the change
// number and write it into the block, but write no redo.
TEST_F(LobRedoTest, UnloggedStoreNumbersApplyAndRollbackWithoutRedo) {
  begin();
  Store *s = lob_store();
  int64_t a = alloc(s, 1).at(0);
  s->flag1 |= 1;
  set_store_state(s->sto_no, 2);
  TransCtl *t = begin();
  uint64_t p0 = xlog_put_pos, lsn = s->lsn;
  LobCtl c{};
  c.units[0] = a;
  c.len = 3;
  on_sync_loblet_save_lob_ctl(s, &c, 0);
  on_sync_write_lob_data(s, a | 200, "abc", 3, 0);
  EXPECT_EQ(s->lsn, lsn + 2);
  EXPECT_EQ(blk_chg_no(sblk(s, 1).data()), lsn + 2);
  rollback(t);
  EXPECT_EQ(bytes(s, a, 200, 3), std::string(3, '\0'));
  EXPECT_EQ(stored_ctl(s, a).len, 0u);
  EXPECT_EQ(s->lsn, lsn + 4);
  EXPECT_EQ(blk_chg_no(sblk(s, 1).data()), lsn + 4);
  EXPECT_TRUE(lob_recs(p0).empty());
}

// ---- truncation -------------------------------------------------------------------------

// Zeroing a LOB store formats its map again (record 34 after the zero
// record), and replaying the zero record alone formats it too: allocations
// start over at block 1.
TEST_F(LobRedoTest, ZeroingALobStoreFormatsItsMapAgain) {
  begin();
  Store *s = lob_store();
  alloc(s, 10);
  std::vector<char> fresh(64, 0);
  fresh[63] = static_cast<char>(0xF0);
  uint64_t p0 = xlog_put_pos;
  zero_store(s->sto_no);
  EXPECT_EQ(map(s), fresh);
  EXPECT_EQ(free_units(s), 508);
  EXPECT_EQ(blk_kind(sblk(s, 0).data()), LOB_KIND_MAP);
  std::vector<int> t;
  Rec zero{};
  for (auto &r : records(p0))
    if (r.type == 12 || r.type == 34) {
      t.push_back(r.type);
      if (r.type == 12) zero = r;
    }
  EXPECT_EQ(t, (std::vector<int>{12, 34}));
  EXPECT_EQ(alloc(s, 3), (std::vector<int64_t>{int64_t(lob_addr(kGno, 1, 0)), int64_t(lob_addr(kGno, 1, 1)),
                                               int64_t(lob_addr(kGno, 1, 2))}));
  // a crash after the zero record, before the format record
  ASSERT_EQ(replay(zero), 1);
  EXPECT_EQ(map(s), fresh);
  EXPECT_EQ(free_units(s), 508);
}

}  // namespace lob_redo_test
