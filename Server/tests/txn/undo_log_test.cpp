// The undo log: placement of items and pieces in undo blocks, reading items
// back (whole, split, gone), the last item of a block, the redo of undo
// blocks, write-ahead of parked undo redo, and the hand-over of finished logs
// to the delay list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/process.h"
#include "undo_test_fixture.h"

namespace undo_log_test {

using undo_test::UndoEnv;

int bs() { return g_blk_size; }

std::vector<char> read_back(uint64_t pos, uint64_t tid, int len) {
  uint64_t p = pos;
  UndoItem *it = read_undo_item(p, tid);
  if (!it) return {};
  std::vector<char> v(reinterpret_cast<char *>(it), reinterpret_cast<char *>(it) + len);
  mc_free(it);
  return v;
}

uint16_t frame_len(uint64_t pos) {
  Buffer *b = lock_space_buff(undo_pos_space(pos), undo_pos_blk(pos), BUF_S, BUF_NO_PUSH);
  EXPECT_NE(b, nullptr);
  if (!b) return 0;
  uint16_t l;
  std::memcpy(&l, b->data + UNDO_BLK_DATA + undo_pos_off(pos), 2);
  nochk_unlock_buff(b, 0);
  return l;
}

TEST_F(UndoEnv, ItemsFollowEachOtherFromOffsetZero) {
  auto a = item(44);
  auto b = item(60, UNDO_HEAP_DEL);
  uint64_t pa = write(a);
  uint64_t pb = write(b);
  EXPECT_EQ(undo_pos_off(pa), 0);
  EXPECT_EQ(undo_pos_off(pb), 46);
  EXPECT_EQ(undo_pos_blk(pa), undo_pos_blk(pb));
  UndoUnit u;
  load_undo_unit(ctl_->undo_log.tail_unit, u);
  EXPECT_EQ(undo_pos_space(pa), u.space_id);
  EXPECT_EQ(undo_pos_blk(pa), u.blk_sn);
  EXPECT_EQ(read_back(pa, ctl_->trans_id, 44), a);
  EXPECT_EQ(read_back(pb, ctl_->trans_id, 60), b);
  // The head names the transaction and the tail unit.
  UndoHead h;
  load_undo_head(ctl_->undo_log.head, &h);
  EXPECT_EQ(h.trans_id, ctl_->trans_id);
  EXPECT_EQ(h.unit, ctl_->undo_log.tail_unit);
  EXPECT_EQ(get_last_undo_pos(undo_pos_space(pa), undo_pos_blk(pa), ctl_->trans_id), pb);
  EXPECT_EQ(static_cast<int64_t>(get_last_undo_pos(undo_pos_space(pa), undo_pos_blk(pa), ctl_->trans_id + 1)), -1);
  // Another transaction's id, or an offset beyond the used bytes, finds none.
  uint64_t p = pa;
  EXPECT_EQ(read_undo_item(p, ctl_->trans_id + 1), nullptr);
  EXPECT_EQ(static_cast<int64_t>(p), -1);
  p = pb + 200;
  EXPECT_EQ(read_undo_item(p, ctl_->trans_id), nullptr);
  EXPECT_EQ(static_cast<int64_t>(p), -1);
}

// Items of block size - 36 bytes fit an empty block whole; one byte more is
// split into a first piece here and a second in the next block.
TEST_F(UndoEnv, WholeBlockItemAndOneByteMore) {
  auto whole = item(bs() - 36);
  uint64_t p = write(whole);
  EXPECT_EQ(undo_pos_off(p), 0);
  EXPECT_EQ(frame_len(p), bs() - 36);
  EXPECT_EQ(read_back(p, ctl_->trans_id, bs() - 36), whole);

  auto more = item(bs() - 35, UNDO_HEAP_REPLACE, static_cast<int64_t>(p), 5);
  uint64_t q = write(more);
  EXPECT_NE(undo_pos_blk(q), undo_pos_blk(p));
  EXPECT_EQ(undo_pos_off(q), 0);
  EXPECT_EQ(frame_len(q), bs() - 34 - 2);  // first piece fills the block
  EXPECT_EQ(read_back(q, ctl_->trans_id, bs() - 35), more);
  EXPECT_EQ(ctl_->undo_log.offset, 17 + 18);
  std::vector<char> d = read_undo_data(q, ctl_->trans_id) ? std::vector<char>() : std::vector<char>{'x'};
  EXPECT_TRUE(d.empty());
  // The tail block's last frame is a continuation: its item is the split one.
  Buffer *t = ctl_->undo_log.tail_buff;
  EXPECT_EQ(get_last_undo_pos(t->space_id, t->blk_sn, ctl_->trans_id), q);
}

// 63 free bytes: the item goes to a fresh block. 64 free bytes and no room:
// its first piece carries 46 bytes there.
TEST_F(UndoEnv, SixtyThreeAndSixtyFourFreeBytes) {
  auto fill = item(bs() - 34 - 63 - 2);
  uint64_t pf = write(fill);
  EXPECT_EQ(ctl_->undo_log.offset, bs() - 34 - 63);
  auto a = item(100);
  uint64_t pa = write(a);
  EXPECT_NE(undo_pos_blk(pa), undo_pos_blk(pf));
  EXPECT_EQ(undo_pos_off(pa), 0);
  EXPECT_EQ(frame_len(pa), 100);

  auto fill2 = item(bs() - 34 - 102 - 64 - 2);
  write(fill2);
  EXPECT_EQ(ctl_->undo_log.offset, bs() - 34 - 64);
  auto b = item(200, UNDO_HEAP_REPLACE, static_cast<int64_t>(pa), 9);
  uint64_t pb = write(b);
  EXPECT_EQ(undo_pos_blk(pb), undo_pos_blk(pa));
  EXPECT_EQ(undo_pos_off(pb), bs() - 34 - 64);
  EXPECT_EQ(frame_len(pb), 46 + 16);
  EXPECT_EQ(read_back(pb, ctl_->trans_id, 200), b);
  char *rec = read_undo_data(pb, ctl_->trans_id);
  ASSERT_NE(rec, nullptr);
  uint16_t l;
  std::memcpy(&l, rec, 2);
  EXPECT_EQ(l, 200);
  EXPECT_EQ(std::memcmp(rec + 4, b.data(), 200), 0);
  mc_free(rec);
}

// A split item whose following block was reused by another transaction reads
// as none, with the position moved to the item's previous item.
TEST_F(UndoEnv, ReusedFollowingBlockEndsTheChainAtThePreviousItem) {
  auto first = item(44);
  uint64_t p0 = write(first);
  auto big = item(bs(), UNDO_HEAP_REPLACE, static_cast<int64_t>(p0), 3);
  uint64_t p1 = write(big);
  ASSERT_EQ(read_back(p1, ctl_->trans_id, bs()), big);
  Buffer *t = ctl_->undo_log.tail_buff;
  ASSERT_NE(t->blk_sn, undo_pos_blk(p1));
  chg_buff_lock(t, BUF_X);
  uint64_t other = ctl_->trans_id + 99;
  std::memcpy(t->data + UNDO_BLK_OWNER, &other, 8);
  chg_buff_lock(t, BUF_S);
  uint64_t p = p1;
  EXPECT_EQ(read_undo_item(p, ctl_->trans_id), nullptr);
  EXPECT_EQ(p, p0);
  EXPECT_EQ(read_undo_data(p1, ctl_->trans_id), nullptr);
}

// The redo of undo blocks rebuilds their images (frames, owner, used bytes,
// next-block links).
TEST_F(UndoEnv, ReplayOfUndoBlockRecords) {
  cache_undo_wrt = 0;
  uint64_t from = xlog_put_pos;
  std::vector<uint64_t> pos;
  for (int i = 0; i < 6; i++) {
    auto v = item(bs() / 3 + i * 17, UNDO_HEAP_REPLACE, pos.empty() ? -1 : static_cast<int64_t>(pos.back()), static_cast<char>(i));
    pos.push_back(write(v));
  }
  int sp = undo_pos_space(pos[0]);
  std::vector<int> blks;
  for (uint64_t p : pos)
    if (blks.empty() || blks.back() != undo_pos_blk(p)) blks.push_back(undo_pos_blk(p));
  blks.push_back(ctl_->undo_log.tail_buff->blk_sn);
  std::vector<std::vector<char>> before;
  for (int b : blks) before.push_back(b == ctl_->undo_log.tail_buff->blk_sn ? std::vector<char>(ctl_->undo_log.tail_blk, ctl_->undo_log.tail_blk + bs()) : blk(sp, b));
  destroy_undo_log(&ctl_->undo_log);
  for (int b : blks) {
    Buffer *buf = lock_space_buff(sp, b, BUF_X, 0);
    ASSERT_NE(buf, nullptr);
    std::memset(buf->data, 0, static_cast<size_t>(bs()));
    unlock_buff(buf, 0, false);
  }
  EXPECT_GT(replay_from(from, 94, 95), 6);
  for (size_t i = 0; i < blks.size(); i++) {
    std::vector<char> now = blk(sp, blks[i]);
    uint16_t used;
    std::memcpy(&used, before[i].data() + UNDO_BLK_USED, 2);
    EXPECT_EQ(std::memcmp(now.data() + 16, before[i].data() + 16, 18u + used), 0) << blks[i];
  }
}

// A record of an undo block that cannot be applied (its block cannot be
// read, or the frame would run past the block) reports the failure to the
// roll-forward instead of passing for applied, and changes nothing.
TEST_F(UndoEnv, UndoBlockRecordsThatCannotBeAppliedFail) {
  auto v = item(40);
  const uint64_t p = write(v);
  const int sp = undo_pos_space(p), b = undo_pos_blk(p);
  const int past = 1 << 20;  // beyond the 2 MiB files of the undo space
  const std::vector<char> before = blk(sp, b);
  struct Case {
    const char *what;
    int blk;
    uint16_t offset, len;
  } cases[] = {
      {"block past the files", past, 8, 8},
      {"frame past the block end", b, static_cast<uint16_t>(bs() - UNDO_BLK_DATA - 4), 8},
      {"frame past the block end at offset 0", b, 0, static_cast<uint16_t>(bs() - UNDO_BLK_DATA + 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> rec(sizeof(XUndoData) + c.len);
    auto *r = reinterpret_cast<XUndoData *>(rec.data());
    r->h.type = XT_UNDO_DATA;
    r->space_id = sp;
    r->blk_sn = c.blk;
    r->trans_id = ctl_->trans_id;
    r->offset = c.offset;
    r->len = c.len;
    std::memset(rec.data() + sizeof(XUndoData), 0x5A, c.len);
    EXPECT_EQ(xredo_fn_tab[XT_UNDO_DATA](rec.data()), 0);
    EXPECT_EQ(blk(sp, b), before);
  }
  XUndoBlkLk lk{};
  lk.h.type = XT_UNDO_BLK_LK;
  lk.space_id = sp;
  lk.blk_sn = past;
  lk.next_space_id = sp;
  lk.next_blk_sn = b;
  EXPECT_EQ(xredo_fn_tab[XT_UNDO_BLK_LK](&lk), 0);
}

// With cache_undo_wrt 1 the redo of an undo frame is parked; the block may
// not be written before it: when the parked frames reach the stream, the
// block's last-change position becomes their end.
TEST_F(UndoEnv, ParkedUndoRedoHoldsTheUndoBlockBack) {
  cache_undo_wrt = 1;
  auto a = item(44);
  write(a);
  Buffer *t = ctl_->undo_log.tail_buff;
  XCache *c = thd_xcache();
  ASSERT_GT(c->len, 0);
  uint64_t parked_from = xlog_put_pos;
  uint16_t parked = c->len;
  XRowNum r{};
  r.type = XT_ROW_NUM;
  uint64_t q = reg_redo_item(&r, sizeof r);
  EXPECT_EQ(q, parked_from + parked);
  EXPECT_EQ(t->redo_pos, q - 1);
  EXPECT_EQ(c->len, 0);
  // The head and unit records are not parked: they reached the stream
  // before the frame, and the head table's block carries that position.
  Buffer *b0 = lock_space_buff(undo_sys_id, 0, BUF_S, 0);
  EXPECT_GT(b0->redo_pos, 0u);
  EXPECT_LT(b0->redo_pos, parked_from);
  unlock_buff(b0, 0, false);
}

// After delay_drop_undo the next transaction of the block writes into a fresh
// tail block at offset 0 and reactivates the kept head.
TEST_F(UndoEnv, DroppedLogKeepsItsHeadForTheNextTransaction) {
  undo_delay_free = 1000;
  auto a = item(44);
  uint64_t pa = write(a);
  int head = ctl_->undo_log.head;
  int unit = ctl_->undo_log.tail_unit;
  delay_drop_undo(&ctl_->undo_log);
  EXPECT_EQ(ctl_->undo_log.head, -head);
  EXPECT_NE(ctl_->undo_log.tail_unit, unit);
  EXPECT_EQ(undo_delay_count(), 1);
  UndoHead h;
  load_undo_head(head, &h);
  EXPECT_EQ(h.trans_id, 0u);
  ctl_->trans_id += 2;
  auto b = item(44);
  uint64_t pb = write(b);
  EXPECT_EQ(undo_pos_off(pb), 0);
  EXPECT_NE(undo_pos_blk(pb) | (static_cast<uint64_t>(undo_pos_space(pb)) << 32),
            undo_pos_blk(pa) | (static_cast<uint64_t>(undo_pos_space(pa)) << 32));
  EXPECT_EQ(ctl_->undo_log.head, head);
  load_undo_head(head, &h);
  EXPECT_EQ(h.trans_id, ctl_->trans_id);
  EXPECT_EQ(h.unit, ctl_->undo_log.tail_unit);
  // A log with no tail unit is left alone.
  UndoLog empty{};
  empty.head = -5;
  delay_drop_undo(&empty);
  EXPECT_EQ(empty.head, -5);
  EXPECT_EQ(undo_delay_count(), 1);
}

TEST_F(UndoEnv, FinishedLogsAreFreedAfterTheDelay) {
  struct Case {
    int delay;
    int64_t early, due;  // ticks after the hand-over
  } cases[] = {{0, 0, 0}, {1000, 999, 1000}, {50, 49, 60}};
  Thd *self = curr_thd();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.delay);
    undo_delay_free = k.delay;
    init_undo_delay();
    std::vector<char> big = item(bs() * 2);
    write(big);
    int head = ctl_->undo_log.head;
    int tail = ctl_->undo_log.tail_unit;
    const int64_t t = 50000;
    my_sys_tick = t;
    int free_before = first_free_undo_unit();
    delay_free_undo(&ctl_->undo_log);
    EXPECT_EQ(ctl_->undo_log.head, 0);
    EXPECT_EQ(first_used_undo_head(), 0);  // the head is given up at once
    EXPECT_EQ(first_free_undo_head(), head);
    if (k.delay != 0) {
      EXPECT_EQ(undo_delay_count(), 1);
      EXPECT_EQ(undo_maint_round(self, t + k.early), 0);
      EXPECT_EQ(undo_delay_count(), 1);
      EXPECT_EQ(first_free_undo_unit(), free_before);
      EXPECT_EQ(undo_maint_round(self, t + k.due), 1);
    }
    EXPECT_EQ(undo_delay_count(), 0);
    // The chain was freed from its tail backwards: its first unit is now the
    // first free one, and the tail unit leads to the units free before.
    std::vector<int> chain;
    for (int u = first_free_undo_unit(); u != free_before && chain.size() < 10;) {
      chain.push_back(u);
      UndoUnit r;
      load_undo_unit(u, r);
      u = r.link;
    }
    EXPECT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain.back(), tail);
  }
}

// Several transactions write at once: every item reads back as written, and
// once the logs are given back every head and unit is free again.
TEST_F(UndoEnv, ConcurrentWritersKeepTheirItemsAndGiveEverythingBack) {
  undo_delay_free = 0;
  constexpr int kThreads = 4, kItems = 400;
  std::atomic<int> bad{0};
  std::vector<std::thread> ths;
  for (int t = 0; t < kThreads; t++) {
    ths.emplace_back([&, t] {
      Thd *thd = curr_thd();
      thd_take_trans(thd);
      TransCtl *c = thd->curr_trans;
      c->trans_id = 9000 + static_cast<uint64_t>(t);
      std::vector<std::vector<char>> items;
      std::vector<uint64_t> pos;
      try {
        for (int i = 0; i < kItems; i++) {
          int len = 36 + (i * 977 + t * 131) % (2 * g_blk_size);
          std::vector<char> v(static_cast<size_t>(len));
          for (int k = 0; k < len; k++) v[static_cast<size_t>(k)] = static_cast<char>(k * 31 + i + t);
          UndoItem h{};
          h.h.type = UNDO_HEAP_REPLACE;
          h.prev_pos = pos.empty() ? -1 : static_cast<int64_t>(pos.back());
          h.trans_id = c->trans_id;
          std::memcpy(v.data(), &h, sizeof h);
          pos.push_back(write_undo_item(&c->undo_log, reinterpret_cast<UndoItem *>(v.data()), static_cast<uint16_t>(len)));
          items.push_back(std::move(v));
        }
        for (int i = 0; i < kItems; i++) {
          uint64_t p = pos[static_cast<size_t>(i)];
          UndoItem *it = read_undo_item(p, c->trans_id);
          if (!it || std::memcmp(it, items[static_cast<size_t>(i)].data(), items[static_cast<size_t>(i)].size()) != 0) bad++;
          if (it) mc_free(it);
        }
      } catch (const ZPEx &) {
        bad += 1000;
      }
      thd_give_back_trans(thd);
    });
  }
  for (auto &th : ths) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(first_used_undo_head(), 0);
  int free_units = 0;
  for (int u = first_free_undo_unit(); u != 0 && free_units <= undo_unit_num; free_units++) {
    UndoUnit r;
    load_undo_unit(u, r);
    u = r.link;
  }
  EXPECT_EQ(free_units, undo_unit_num - 1);
}

}  // namespace undo_log_test
