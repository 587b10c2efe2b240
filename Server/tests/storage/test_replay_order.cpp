// Replay of records that reach the log out of change-number order: for
// every kind of store a newer record replayed before an older one leaves the
// store's change number at the newer one and the pages as they were; the
// store records of their own (zero, change-number snapshot) never lower it;
// a checkpoint that leaves a change's record behind has its number on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iot_read_fixture.h"
#include "storage/bmplet.h"
#include "storage/btlet.h"
#include "storage/ftlet.h"
#include "storage/iot_redo.h"
#include "storage/loblet.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"
#include "frame/process.h"
#include "frame/sysvars.h"

namespace replay_order_test {

using heap_test::Rec;

const uint16_t kI8[1] = {TID_I8};

class ReplayOrder : public iot_read_test::IotReadEnv {
 protected:
  static int replay(const Rec &r) { return xredo_fn_tab[r.type](r.bytes.data()); }
  // The first blocks of the store without the bytes the buffer layer keeps
  // masked (check value, mark).
  std::vector<std::vector<char>> pages(Store *s, const std::function<void(std::vector<char> &, int)> &mask) {
    std::vector<std::vector<char>> out;
    for (int b = 0; b < 4; b++) {
      auto p = sblk(s, b);
      p[8] = p[9] = 0;
      p[10] = static_cast<char>(p[10] & 0x7F);
      if (mask) mask(p, b);
      out.push_back(std::move(p));
    }
    return out;
  }
};

// A store of one kind and a change of it; change(s, i) makes change i (1, 2)
// and writes one record of a type in types. mask, when set, blanks the bytes
// of a page that the older record may set back by design.
struct Kind {
  const char *name;
  std::function<Store *(int space)> make;
  std::function<void(Store *, int)> change;
  std::vector<int> types;
  std::function<void(std::vector<char> &page, int blk)> mask;
};

Store *plain(int space, int type = 0) { return create_store(7, type, 1, 0, 0, 0, space); }

std::vector<char> bt_row(uint64_t pos, int64_t key) {
  const char *v[1] = {reinterpret_cast<const char *>(&key)};
  int l[1] = {8};
  char *r = make_bt_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BT_LHDR));
  mc_free(r);
  return out;
}

std::vector<char> bmp_row(int64_t pos, int64_t key) {
  const char *v[1] = {reinterpret_cast<const char *>(&key)};
  int l[1] = {8};
  char *r = make_bmp_lrow(pos, 1, v, l);
  std::vector<char> out(r, r + irow_len(r, BMP_LHDR));
  mc_free(r);
  return out;
}

// Each kind's two changes land on one page, so that the older record finds
// its page already at the newer number.
TEST_F(ReplayOrder, OlderRecordAfterNewerKeepsStoreNumberAndPages) {
  int64_t lob_unit = 0;
  const Kind kinds[] = {
      {"heap", [](int sp) { return plain(sp); },
       [](Store *s, int) {
         ROWID id{};
         ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
       },
       {XT_HEAP_INSERT}, {}},
      {"b-tree",
       [](int sp) {
         Store *s = plain(sp);
         btlet_init_root_page(s, true, false);
         return s;
       },
       [](Store *s, int i) {
         auto r = bt_row(static_cast<uint64_t>(i), i);
         ASSERT_EQ(btlet_insert(s, r.data(), kI8, 1), 0);
       },
       {XT_BT_INSERT}, {}},
      {"bitmap",
       [](int sp) {
         Store *s = plain(sp);
         mc_free(get_bmplet_info(0, s->sto_no, 1));
         return s;
       },
       [](Store *s, int i) {
         auto r = bmp_row(i, 100 + i);
         ASSERT_EQ(bmplet_insert(s, reinterpret_cast<const BmpLRow *>(r.data()), kI8, 1), 0);
       },
       {XT_BMP_INSERT}, {}},
      {"full-text",
       [](int sp) {
         Store *s = plain(sp);
         mc_free(get_ftlet_info(0, s->sto_no));
         return s;
       },
       [](Store *s, int i) {
         std::string w = "WORD" + std::to_string(i);
         Word word{nullptr, w.data(), static_cast<uint16_t>(w.size()), 1, 0};
         ASSERT_EQ(ftlet_insert_item(s, &word, i), 0);
       },
       {XT_FT_INSERT_TUP, XT_FT_APPEND_ITEM, XT_FT_INSERT_ITEM}, {}},
      {"lob",
       [&](int sp) {
         Store *s = plain(sp, 2);
         int got = 0;
         int64_t units[2] = {};
         EXPECT_EQ(loblet_alloc_blks(s, units, 1, got), 0);
         lob_unit = units[0];
         return s;
       },
       [&](Store *s, int i) {
         int written = 0;
         int64_t at = lob_unit | (100 * i);
         ASSERT_EQ(loblet_write_data(s, &at, 1, "abcde", 5, written, 0), 0);
       },
       {XT_LOB_DATA},
       // A unit's records carry its whole new header and are replayed every
       // time in log order (one unit's records always reach the log in
       // number order): the header is the older record's, the bytes of
       // both writes stay.
       [&](std::vector<char> &p, int blk) {
         if (blk == lob_addr_blk(static_cast<uint64_t>(lob_unit)))
           std::memset(p.data() + lob_unit_off(g_blk_size, lob_addr_unit(static_cast<uint64_t>(lob_unit))), 0,
                       LOB_TUP_LEN);
       }},
      {"index-organised", [](int sp) { return plain(sp); },
       [](Store *s, int i) {
         auto img = iot_rows::key_row(i, 20);
         uint64_t rowid[2];
         ASSERT_EQ(insert_iot_row(s, img.data(), kI8, 1, rowid, 0), 0);
       },
       {XT_IOT_INSERT}, {}},
  };
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.name);
    begin();
    Store *s = k.make(data_space_);
    ASSERT_NE(s, nullptr);
    uint64_t p0 = xlog_put_pos;
    k.change(s, 1);
    k.change(s, 2);
    if (HasFatalFailure()) return;
    std::vector<Rec> recs;
    for (auto &r : records(p0))
      for (int t : k.types)
        if (r.type == t && r.at<uint32_t>(16) == s->sto_no) recs.push_back(r);
    ASSERT_GE(recs.size(), 2u);
    const Rec &older = recs[recs.size() - 2], &newer = recs.back();
    uint64_t a = older.at<uint64_t>(8), b = newer.at<uint64_t>(8);
    ASSERT_LT(a, b);
    ASSERT_EQ(s->lsn, b);
    auto want = pages(s, k.mask);
    // The store record as saved before both changes; the pages as written
    // after both.
    s->lsn = a - 1;
    ASSERT_EQ(replay(newer), 1);
    ASSERT_EQ(replay(older), 1);
    EXPECT_EQ(s->lsn, b);
    EXPECT_TRUE(pages(s, k.mask) == want) << "an older record changed a newer page";
  }
}

// The zero record and the change-number snapshot of a checkpoint raise a
// lower store number to theirs and leave a higher one.
TEST_F(ReplayOrder, StoreRecordsNeverLowerTheStoreNumber) {
  begin();
  Store *s = store();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  uint64_t p0 = xlog_put_pos;
  zero_store(s->sto_no);
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  flush_store_ctls(true);
  Rec zero, snap;
  for (auto &r : records(p0)) {
    if (r.type == XT_ZERO_STORE && r.at<uint32_t>(16) == s->sto_no) zero = r;
    if (r.type == XT_STORE_LSN && r.at<uint32_t>(16) == s->sto_no) snap = r;
  }
  ASSERT_EQ(zero.type, XT_ZERO_STORE);
  ASSERT_EQ(snap.type, XT_STORE_LSN);
  struct {
    const Rec *r;
    uint64_t num;
  } recs[] = {{&snap, snap.at<uint64_t>(20)}, {&zero, zero.at<uint64_t>(8)}};
  for (const auto &c : recs) {
    for (int64_t d : {-3, 5}) {
      SCOPED_TRACE(std::to_string(c.r->type) + " store at " + std::to_string(d));
      s->lsn = c.num + static_cast<uint64_t>(d);
      ASSERT_EQ(replay(*c.r), 1);
      EXPECT_EQ(s->lsn, d < 0 ? c.num : c.num + static_cast<uint64_t>(d));
    }
  }
  // The zero record, replayed last, still empties the store.
  EXPECT_EQ(s->hot_blk, -1);
  EXPECT_EQ(s->row_num, 0);
}

// A checkpoint moving past a change's record leaves the store's change
// number on disk: the store record it saves is written although its block
// was dirtied after the clock the checkpoint writes buffers by. Left behind,
// the next boot would start from the older number, hand out one a written
// page already holds, and a later replay would skip that change as done.
TEST_F(ReplayOrder, ACheckpointWritesTheStoreNumbersItLeavesBehind) {
  const int saved_delay = checkpoint_delay;
  checkpoint_delay = 0;
  init_checkpoint();
  begin();
  Store *s = store();
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  update_sys_clock();
  forcibly_checkpoint(true);
  ASSERT_EQ(insert_heap_row(s, row_of(300), 0, id, 0), 0);
  flush_redo_log(0);
  ASSERT_TRUE(create_checkpoint());
  // The clock moves on before the checkpoint runs, as it does between a
  // candidate and its retirement.
  sys_clock = sys_clock + 5000;
  const uint64_t before = static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS);
  smoothly_checkpoint();
  ASSERT_GT(static_cast<uint64_t>(g_ctl_var.CHKPT_XPOS), before);
  const int per = sto_recs_per_blk();
  int fd = -1;
  const int64_t off = get_blk_fpos(sys_space_id, static_cast<int32_t>(s->sto_no / static_cast<uint32_t>(per)), &fd);
  ASSERT_GT(fd, 0);
  uint64_t on_disk = 0;
  ASSERT_EQ(pread(fd, &on_disk, 8, off + 12 + STO_REC_SIZE * (s->sto_no % static_cast<uint32_t>(per)) + 72), 8);
  EXPECT_EQ(on_disk, s->lsn);
  checkpoint_delay = saved_delay;
}

}  // namespace replay_order_test
