// Undo application: the dispatch of items and the failure of an action,
// command, savepoint and transaction rollback along the undo chain, the new
// global-store item, the boot rollback from the undo heads, the partial
// update of a heap row image and the reads of older row versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/containers.h"
#include "frame/sysvars.h"
#include "parser/nodes.h"
#include "storage/gstore.h"
#include "storage/gstore_ops.h"
#include "storage/datafile.h"
#include "storage/heap_redo.h"
#include "storage/heap_txn_calls.h"
#include "txn/savepoint.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "txn/xlog.h"
#include "txn/xlog_replay.h"
#include "types/zpvar.h"
#include "undo_apply_fixture.h"

namespace undo_apply_test {

using undo_env::applied;
using undo_env::kFailTag;
using undo_env::tags;

class UndoApplyTest : public undo_env::UndoEnv {};

using Tags = std::vector<uint64_t>;

// ---- dispatch -------------------------------------------------------------------------------

TEST_F(UndoApplyTest, DispatchByTypeAndFailuresAreReportedNotCounted) {
  begin(c_);
  // 77: the row-count change is taken back from the store.
  Store *s = create_store(0, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(s, nullptr);
  s->row_num = 10;
  XRowNum r{};
  r.type = XT_ROW_NUM;
  r.store_no = s->sto_no;
  r.row_count = 10;
  r.delta = 4;
  EXPECT_TRUE(do_undo_item(reinterpret_cast<UndoItem *>(&r), 1));
  EXPECT_EQ(s->row_num, 6);
  s->del_num = 9;
  EXPECT_TRUE(do_undo_item(reinterpret_cast<UndoItem *>(&r), 1));
  EXPECT_EQ(s->del_num, 9) << "a record without the deleted-row count leaves it";
  r.flags = ROWNUM_HAS_DEL;
  r.del_delta = 3;
  EXPECT_TRUE(do_undo_item(reinterpret_cast<UndoItem *>(&r), 1));
  EXPECT_EQ(s->del_num, 6);
  EXPECT_EQ(s->row_num, -2);
  r.del_count = 12;
  EXPECT_TRUE(redo_set_row_num(&r));
  EXPECT_EQ(s->del_num, 12) << "replay sets the deleted-row count";
  EXPECT_EQ(s->row_num, 10);

  // Types without an action do nothing.
  UndoHeapInsert u{};
  for (int type : {76, 78, 98, 100, 101, 102, 116}) {
    u.h.h.type = static_cast<uint16_t>(type);
    EXPECT_TRUE(do_undo_item(&u.h, 2)) << type;
  }
  EXPECT_TRUE(applied.empty());

  // An owned type whose owner has not installed its action: 245, reported.
  UndoApplyFn owner = reg_undo_applier(UNDO_IOT_INSERT, nullptr);
  u.h.h.type = UNDO_IOT_INSERT;
  EXPECT_FALSE(do_undo_item(&u.h, 0x0001000200000030ull));
  reg_undo_applier(UNDO_IOT_INSERT, owner);
  EXPECT_EQ(event_count("UNDO_ERR"), 1);
  EXPECT_EQ(event_count("apply undo item(281483566645296) type:110 error errno:245"), 1);

  // An action that raises: its mutex is released, the thread's error slot
  // keeps the error it had before, the event names the item.
  Thd *t = curr_thd();
  t->err_no = 4711;
  std::strcpy(t->err_msg, "the statement's own error");
  int held = t->held_num;
  u.h.h.type = UNDO_HEAP_INSERT;
  u.row_pos = kFailTag;
  EXPECT_FALSE(do_undo_item(&u.h, 77));
  EXPECT_EQ(t->held_num, held);
  EXPECT_EQ(pthread_mutex_trylock(&undo_env::fail_mutex), 0) << "released";
  pthread_mutex_unlock(&undo_env::fail_mutex);
  EXPECT_EQ(t->err_no, 4711);
  EXPECT_STREQ(t->err_msg, "the statement's own error");
  EXPECT_EQ(event_count("apply undo item(77) type:104 error errno:245"), 1);
  t->err_no = 0;
  t->err_msg[0] = 0;
}

TEST_F(UndoApplyTest, OnlyOwnedTypesTakeAnApplier) {
  EXPECT_THROW(reg_undo_applier(77, nullptr), ZPEx1);
  EXPECT_THROW(reg_undo_applier(102, nullptr), ZPEx1);
  EXPECT_THROW(reg_undo_applier(116, nullptr), ZPEx1);
  UndoApplyFn old = reg_undo_applier(UNDO_OPEN_OBJ, undo_env::test_applier);
  EXPECT_NE(old, nullptr) << "113 is the catalog's: an opened object is closed again";
  EXPECT_EQ(reg_undo_applier(UNDO_OPEN_OBJ, old), undo_env::test_applier);
}

// ---- rollback along the chain ---------------------------------------------------------------

TEST_F(UndoApplyTest, CommandRollbackTakesBackOnlyTheFailingCommand) {
  begin(c_);
  put(1, 1);
  uint64_t newest_of_1 = put(2, 1);
  put(3, 2);
  put(4, 2);
  put(5, 2);
  undo_cmd(c_, 2);
  EXPECT_EQ(tags(), (Tags{5, 4, 3})) << "newest first, only command 2";
  EXPECT_EQ(static_cast<uint64_t>(c_->last_undo_pos), newest_of_1);
  applied.clear();
  undo_cmd(c_, 2);
  EXPECT_TRUE(applied.empty()) << "nothing left of command 2";
  EXPECT_EQ(static_cast<uint64_t>(c_->last_undo_pos), newest_of_1);
  undo_cmd(c_, 1);
  EXPECT_EQ(tags(), (Tags{2, 1}));
  EXPECT_EQ(c_->last_undo_pos, -1);
}

TEST_F(UndoApplyTest, FailedCommandAfterASavepointKeepsItsMarker) {
  begin(c_);
  put(1, 1);
  create_savepoint("a");
  uint64_t marker = static_cast<uint64_t>(c_->last_undo_pos);
  c_->cmd_id = 2;
  put(2, 2);
  put(3, 2);
  undo_cmd(c_, 2);
  EXPECT_EQ(tags(), (Tags{3, 2}));
  EXPECT_EQ(static_cast<uint64_t>(c_->last_undo_pos), marker) << "the marker stays the newest item";
  put(4, 3);
  applied.clear();
  rollback_trans_to("a");
  EXPECT_EQ(tags(), (Tags{4}));
  EXPECT_EQ(static_cast<uint64_t>(c_->last_undo_pos), marker) << "ROLLBACK TO a found a's marker";
  EXPECT_EQ(c_->sp_level, 1);
}

TEST_F(UndoApplyTest, RollbackToALevelPassesHigherMarkers) {
  begin(c_);
  put(1, 1);
  c_->sp_level = 1;
  undo_reg_savepoint(c_);
  put(2, 1);
  c_->sp_level = 2;
  uint64_t m2 = undo_reg_savepoint(c_);
  put(3, 1);
  c_->sp_level = 3;
  undo_reg_savepoint(c_);
  put(4, 1);
  undo_trans_to(c_, 2);
  EXPECT_EQ(tags(), (Tags{4, 3}));
  EXPECT_EQ(static_cast<uint64_t>(c_->last_undo_pos), m2);
  // A level whose marker is not in the chain: everything goes.
  applied.clear();
  undo_trans_to(c_, 7);
  EXPECT_EQ(tags(), (Tags{2, 1}));
  EXPECT_EQ(c_->last_undo_pos, -1);
  EXPECT_EQ(c_->modify_count, 0);
}

TEST_F(UndoApplyTest, TransactionRollbackTakesEverythingBackAndGoesOnPastAFailure) {
  begin(c_);
  put(1, 1);
  put(kFailTag, 1);
  put(3, 2);
  c_->modify_count = 3;
  undo_trans(c_);
  EXPECT_EQ(tags(), (Tags{3, kFailTag, 1}));
  EXPECT_EQ(c_->last_undo_pos, -1);
  EXPECT_EQ(c_->modify_count, 0);
  EXPECT_EQ(event_count("UNDO_ERR"), 1);
}

// A row change whose transaction is still marked reading (a built-in that
// writes inside a query) registers the begin at its undo item, so the
// rollback takes the change back instead of returning at once.
TEST_F(UndoApplyTest, HeapUndoOfAReadingTransactionRegistersItsBeginAndRollsBack) {
  bind_trans(c_);
  tx_model->begin_command(true);
  ASSERT_EQ(c_->read_only, 1);
  UndoHeapInsert u{};
  u.h.h.type = UNDO_HEAP_INSERT;
  u.row_pos = 7;
  heap_txn_calls.write_undo(&u.h, sizeof u);
  EXPECT_EQ(c_->read_only, 0);
  EXPECT_EQ(c_->cmd_read_only, 0);
  tx_model->end_command();
  tx_model->rollback_trans(c_);
  EXPECT_EQ(tags(), (Tags{7}));
}

TEST_F(UndoApplyTest, AnotherTransactionsItemEndsTheChain) {
  begin(block());
  uint64_t foreign = put(9, 1);
  begin(c_);
  put(1, 1);
  // A chain that leads into another transaction's item (a reused block).
  c_->last_undo_pos = static_cast<int64_t>(foreign);
  put(2, 1);
  c_->modify_count = 5;
  undo_cmd(c_, 1);
  EXPECT_EQ(tags(), (Tags{2})) << "the foreign item is not applied";
  EXPECT_EQ(c_->last_undo_pos, -1);
  EXPECT_EQ(c_->modify_count, 0);
}

// ---- new global stores ------------------------------------------------------------------------

TEST_F(UndoApplyTest, NewGlobalStoreItemIsWrittenAndActsOnlyInRecovery) {
  begin(c_);
  c_->cmd_id = 6;
  uint32_t head = create_gstore(0x500000007ull, 1, 0, 0, 0);
  ASSERT_NE(head, 0u);
  int64_t before = c_->last_undo_pos;
  undo_reg_new_gstos(head, 0x500000007ull, true);
  uint64_t pos = static_cast<uint64_t>(c_->last_undo_pos);
  std::vector<char> v = item_at(pos, c_->trans_id, sizeof(UndoNewGStos));
  ASSERT_EQ(v.size(), sizeof(UndoNewGStos));
  UndoNewGStos it;
  std::memcpy(&it, v.data(), sizeof it);
  EXPECT_EQ(it.h.h.type, UNDO_NEW_GSTOS);
  EXPECT_EQ(it.h.prev_pos, before);
  EXPECT_EQ(it.h.trans_id, c_->trans_id);
  EXPECT_EQ(it.h.cmd_id, 6);
  EXPECT_EQ(it.gsto_no, head);
  EXPECT_EQ(it.obj_key, 0x500000007ull);
  EXPECT_EQ(it.drop, 1);

  // Outside recovery the chain stays.
  sys_state = 1;
  undo_trans(c_);
  GStore g{};
  EXPECT_TRUE(cache_get_gstore(head, g)) << "still in use";

  // In recovery the boot rollback drops it.
  begin(c_);
  undo_reg_new_gstos(head, 0x500000007ull, true);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  ASSERT_EQ(tab.count, 1);
  sys_state = 5;
  undo_log_rollback(tab);
  EXPECT_FALSE(cache_get_gstore(head, g)) << "dropped";
  tab.clear();
}

// ---- boot rollback --------------------------------------------------------------------------

TEST_F(UndoApplyTest, BootRollbackAppliesTheListedTransactionsAsThemselves) {
  TransCtl *a = begin(block());
  uint64_t ta = a->trans_id;
  put(1, 1);
  put(2, 1);
  TransCtl *b = begin(block());
  uint64_t tb = b->trans_id;
  put(3, 1);
  // Enough items to fill more than a block, so the walk crosses blocks.
  for (int i = 0; i < 400; i++) put(100 + i, 1);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  ASSERT_EQ(tab.count, 2);
  std::vector<uint64_t> ids{tab[0].trans_id, tab[1].trans_id};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint64_t>{ta, tb}));

  // Only a is listed: b's items stay.
  XVector<Trans> only_a;
  only_a.add(Trans{0, ta, ta});
  bind_trans(c_);
  undo_log_rollback(only_a);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].tag, 2u);
  EXPECT_EQ(applied[1].tag, 1u);
  EXPECT_EQ(applied[0].cur_tid, ta) << "the thread runs as the rolled-back transaction";
  EXPECT_EQ(c_->trans_id, 0u) << "and is itself again afterwards";

  applied.clear();
  undo_log_rollback(tab);
  size_t nb = 0;
  for (const auto &x : applied) nb += x.cur_tid == tb;
  EXPECT_EQ(nb, 401u);
  EXPECT_EQ(applied.size(), 403u) << "a again: its items were left in place";
  tab.clear();
  only_a.clear();
}

// A crash just after the log took a new unit, before the unit's first frame
// reached the redo: the head names the unit, whose block still holds the
// frames of its earlier owner. The walk starts in the unit before it, so
// every item written there is still taken back.
TEST_F(UndoApplyTest, BootRollbackStartsBeforeATailBlockOfAnotherOwner) {
  TransCtl *a = begin(c_);
  uint64_t n = 1;
  put(n, 1);
  const int first = a->undo_log.tail_unit;
  while (a->undo_log.tail_unit == first) put(++n, 1);
  // Item n went into the new block, whole or as the rest of a split one;
  // n + 1 is the new block's last frame. The block becomes an earlier
  // owner's: n and n + 1 are lost with it.
  put(n + 1, 1);
  Buffer *tb = a->undo_log.tail_buff;
  ASSERT_NE(tb, nullptr);
  const uint64_t other = a->trans_id + 1000;
  std::memcpy(tb->data + UNDO_BLK_OWNER, &other, 8);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  ASSERT_EQ(tab.count, 1);
  undo_log_rollback(tab);
  Tags want;
  for (uint64_t i = n - 1; i >= 1; i--) want.push_back(i);
  EXPECT_EQ(tags(), want) << "items 1 to " << n - 1 << " of the unit before";
  tab.clear();
}

// Once the boot rollback has run, no used head names a transaction any
// more: a crash before the undo tables are formatted anew (the checkpoint
// has moved past every commit record by then) must not make the next boot
// roll back a transaction again, nor one whose commit the roll-forward saw.
TEST_F(UndoApplyTest, BootRollbackLeavesNoHeadNamingATransaction) {
  begin(block());
  put(1, 1);
  begin(block());
  put(2, 1);
  bind_trans(c_);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  ASSERT_EQ(tab.count, 2);
  tab.clear();
  sys_state = 5;
  xlog_rollback();
  EXPECT_EQ(applied.size(), 2u);
  load_uncommited_trans(tab);
  EXPECT_EQ(tab.count, 0);
  tab.clear();
}

// A boot whose rollback is killed part way, and the boots after it, must
// leave a store's row and deleted-row counts as one whole rollback does.
// The transaction inserted three rows (their undo items count each row dead
// when the rollback marks it) and its row-count record reached the redo:
// that of its own rollback (three dead rows) or of a commit whose commit
// record was lost (three rows). Each boot replays the redo from the same
// checkpoint, taken after the inserts, over counts it does not trust, then
// rolls back; a kill is a
// throw at the n-th pass of the rollback's kill moment, after which the redo
// as written so far is what the next boot finds.
namespace boot_kill {
struct Killed {};
int passes = 0, kill_at = 0;
Store *store = nullptr;
void count_dead(const UndoItem *) {
  if (undo_dead_row_hook) undo_dead_row_hook(store);
}
}  // namespace boot_kill

TEST_F(UndoApplyTest, BootRollbackKilledPartWayCountsEveryChangeOnce) {
  struct Hooks {
    void (*point)(int) = crash_point_hook;
    bool redo = use_redo_repair, undo = use_undo_repair;
    ~Hooks() {
      crash_point_hook = point;
      use_redo_repair = redo;
      use_undo_repair = undo;
      clean_repair();
    }
  } hooks;
  boot_kill::store = create_store(0, 0, 1, 0, 0, 0, 259);
  ASSERT_NE(boot_kill::store, nullptr);
  Store *s = boot_kill::store;
  reg_undo_applier(UNDO_HEAP_INSERT, boot_kill::count_dead);
  crash_point_hook = [](int kind) {
    if (kind == CP_ROLLBACK && ++boot_kill::passes == boot_kill::kill_at) throw boot_kill::Killed{};
  };
  constexpr int kRows = 10, kDead = 4;
  struct Case {
    const char *record;
    int32_t rows, dead;  // the changes of the transaction's row-count record
    std::vector<int> kills;  // per boot, the pass its rollback is killed at
  } cases[] = {
      {"rollback", 0, 3, {}},        {"rollback", 0, 3, {1}},    {"rollback", 0, 3, {2}},
      {"rollback", 0, 3, {3}},       {"rollback", 0, 3, {2, 1}}, {"rollback", 0, 3, {1, 3, 2}},
      {"commit", 3, 0, {1}},         {"commit", 3, 0, {3}},      {"commit", 3, 0, {2, 2}},
  };
  for (const Case &c : cases) {
    std::string when = std::string(c.record) + " record, kills at";
    for (int k : c.kills) when += " " + std::to_string(k);
    TransCtl *t = begin(block());
    for (int i = 0; i < 3; i++) put(static_cast<uint64_t>(i + 1), 1);
    // The checkpoint of every boot, after the undo writes reached the redo:
    // their blocks are not replayed (the transaction's tail block stays
    // locked in this process).
    flush_xcache();
    flush_redo_log(0);
    uint64_t start = xlog_put_pos;
    s->row_num = kRows + c.rows;
    s->del_num = kDead + c.dead;
    xlog_reg_row_num(t->trans_id, s->sto_no, s->row_num, c.rows, s->del_num, c.dead);
    bind_trans(c_);
    for (size_t boot = 0; boot <= c.kills.size(); boot++) {
      flush_redo_log(0);
      close_redo_log();
      close_redo_mgr();
      init_redo_mgr();
      open_redo_log(start);
      s->row_num = s->del_num = -999;  // the replay sets them
      clean_repair();
      use_redo_repair = use_undo_repair = false;
      xlog_rollforward(0, 0);
      boot_kill::passes = 0;
      boot_kill::kill_at = boot < c.kills.size() ? c.kills[boot] : 0;
      if (boot_kill::kill_at != 0)
        EXPECT_THROW(xlog_rollback(), boot_kill::Killed) << when << ", boot " << boot;
      else
        xlog_rollback();
    }
    EXPECT_EQ(s->row_num, kRows) << when;
    EXPECT_EQ(s->del_num, kDead + 3) << when;
    XVector<Trans> tab;
    load_uncommited_trans(tab);
    EXPECT_EQ(tab.count, 0) << when;
    tab.clear();
  }
}

TEST_F(UndoApplyTest, BootRollbackGoesOnPastAFailureWhenToldTo) {
  begin(c_);
  put(1, 1);
  put(kFailTag, 1);
  put(3, 1);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  exit_when_redo_err = false;
  undo_log_rollback(tab);
  EXPECT_EQ(tags(), (Tags{3, kFailTag, 1}));
  EXPECT_EQ(event_count("UNDO_ERR"), 1);
  tab.clear();
}

TEST_F(UndoApplyTest, BootRollbackEndsTheProcessOnAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  begin(c_);
  put(1, 1);
  put(kFailTag, 1);
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  exit_when_redo_err = true;
  // The dying child cannot run TearDown: it removes its directory first
  // (the files it has open stay readable).
  std::string rm = "rm -rf '" + dir_ + "'";
  EXPECT_EXIT(
      {
        if (std::system(rm.c_str()) != 0) std::_Exit(9);
        undo_log_rollback(tab);
      },
      ::testing::ExitedWithCode(3), "");
  tab.clear();
}

// ---- partial update of a heap row image -------------------------------------------------------

// A heap row of three 4-byte columns: "AAAA", NULL (4 reserved bytes), "CCCC".
std::vector<char> three_col_row() {
  std::vector<char> r(20 + 1 + 3 + 12, 0);
  std::memset(r.data(), 0xFF, 8);
  r[18] = static_cast<char>(0xC0);  // count 3
  r[20] = 0x02;                     // column 1 NULL
  r[21] = 12;                       // slot 0: data length
  r[22] = 4;
  r[23] = 8;
  std::memcpy(r.data() + 24, "AAAA\0\0\0\0CCCC", 12);
  return r;
}

// An item 106 with the entries {column, old length} and the old bytes.
std::vector<char> part_update(std::vector<std::pair<int, int>> cols, const std::string &old) {
  std::vector<char> v(72 + 4 * cols.size() + old.size(), 0);
  auto *u = reinterpret_cast<UndoPartUpdate *>(v.data());
  u->h.h.type = UNDO_PART_UPDATE;
  u->row_pos = (7ull << 32) | (3 << 16) | 1;
  u->prev_undo_pos = 0x0001000000020004ull;
  u->col_num = static_cast<int16_t>(cols.size());
  char *e = reinterpret_cast<char *>(u->cols);
  for (auto [col, len] : cols) {
    uint16_t c = static_cast<uint16_t>(col);
    int16_t l = static_cast<int16_t>(len);
    std::memcpy(e, &c, 2);
    std::memcpy(e + 2, &l, 2);
    e += 4;
  }
  std::memcpy(e, old.data(), old.size());
  return v;
}

TEST(RestorePartBi, NullAndValueEntries) {
  std::vector<char> row = three_col_row();
  std::vector<char> item = part_update({{1, 4}, {2, -1}, {0, 2}}, std::string("BBBB") + "xy");
  restore_part_bi(row.data(), static_cast<uint32_t>(row.size()),
                  reinterpret_cast<const UndoPartUpdate *>(item.data()));
  uint64_t undo;
  std::memcpy(&undo, row.data(), 8);
  EXPECT_EQ(undo, 0x0001000000020004ull) << "the previous undo position";
  EXPECT_EQ(row[20], 0x04) << "column 1 not NULL any more, column 2 NULL";
  EXPECT_EQ(std::string(row.data() + 24, 12), std::string("xy\0\0BBBBCCCC", 12))
      << "old values in their columns, the rest of a shorter value zeroed";
}

TEST(RestorePartBi, EntryThatDoesNotFitIsRefused) {
  std::vector<char> row = three_col_row();
  for (auto bad : {part_update({{1, 5}}, "BBBBB"), part_update({{3, 1}}, "x")}) {
    EXPECT_THROW(restore_part_bi(row.data(), static_cast<uint32_t>(row.size()),
                                 reinterpret_cast<const UndoPartUpdate *>(bad.data())),
                 ZPEx2);
  }
  EXPECT_EQ(std::string(row.data() + 28, 8), std::string("\0\0\0\0CCCC", 8)) << "nothing written past column 1";
}

// ---- older row versions -----------------------------------------------------------------------

// A heap row image of one 4-byte value with the given undo position and
// writer.
std::vector<char> heap_row(int64_t undo, uint64_t writer, const char *val) {
  std::vector<char> r(26, 0);
  std::memcpy(r.data(), &undo, 8);
  for (int i = 0; i < 6; i++) r[8 + i] = static_cast<char>(writer >> (8 * (5 - i)));
  r[18] = 0x40;
  r[21] = 4;
  std::memcpy(r.data() + 22, val, 4);
  return r;
}

uint64_t put_replace(const std::vector<char> &old) {
  TransCtl *c = curr_thd()->curr_trans;
  std::vector<char> v(52 + old.size(), 0);
  auto *u = reinterpret_cast<UndoHeapReplace *>(v.data());
  u->h.h.type = UNDO_HEAP_REPLACE;
  u->h.trans_id = c->trans_id;
  u->h.cmd_id = c->cmd_id;
  u->row_pos = 42;
  u->len = static_cast<uint16_t>(old.size());
  std::memcpy(u->row, old.data(), old.size());
  return log_undo_item(&u->h, static_cast<uint16_t>(v.size()));
}

struct VarHolder {
  ZPVar v{};
  explicit VarHolder(const std::vector<char> &img) {
    var_set_bytes(&v, img.data(), static_cast<uint32_t>(img.size()));
    v.len = static_cast<uint32_t>(img.size());
    v.flags |= VAR_NOTNULL;
  }
  std::string bytes() const { return std::string(var_data(&v), v.len); }
};

TEST_F(UndoApplyTest, VersionReadsAlongTheRowChain) {
  // Writer w inserts a row and updates it twice; it stays active.
  TransCtl *w = begin(block());
  uint64_t tw = w->trans_id;
  uint64_t p_ins = put(42, 1);
  uint64_t p_up1 = put_replace(heap_row(static_cast<int64_t>(p_ins), tw, "v1v1"));
  uint64_t p_up2 = put_replace(heap_row(static_cast<int64_t>(p_up1), tw, "v2v2"));

  TransCtl *r = begin(block());
  (void)r;
  VarHolder cur(heap_row(static_cast<int64_t>(p_up2), tw, "v3v3"));
  EXPECT_EQ(undo_read_bi_row(p_up2, tw, &cur.v), 0) << "the reader may not see the row at all";

  // A row whose older version was written by a committed transaction (id
  // 5, long finished): one replace item gives that version.
  bind_trans(w);
  uint64_t p_old = put_replace(heap_row(-1, 5, "old!"));
  bind_trans(r);
  VarHolder cur2(heap_row(static_cast<int64_t>(p_old), tw, "new!"));
  EXPECT_EQ(undo_read_bi_row(p_old, tw, &cur2.v), 1);
  EXPECT_EQ(cur2.bytes(), std::string(heap_row(-1, 5, "old!").data(), 26));

  // The range form: the writer's own versions.
  VarHolder cur3(heap_row(static_cast<int64_t>(p_up2), tw, "v3v3"));
  EXPECT_EQ(undo_read_bi_row(p_up2, tw, tw, tw + 1, &cur3.v), 1) << "the newest version before the stored one";
  EXPECT_EQ(cur3.bytes().substr(22, 4), "v2v2");
  EXPECT_EQ(undo_read_bi_row(p_up2, tw, tw + 1, tw + 5, &cur3.v), 0) << "older writers than the range";

  // Reserved positions and a position whose block does not hold the item.
  EXPECT_EQ(undo_read_bi_row(static_cast<uint64_t>(-2), tw, &cur.v), -1);
  EXPECT_EQ(undo_read_bi_row(static_cast<uint64_t>(-1), tw, &cur.v), 0);
  EXPECT_EQ(undo_read_bi_brow(static_cast<uint64_t>(-2), tw, &cur.v), -1);
  EXPECT_EQ(undo_read_bi_brow(static_cast<uint64_t>(-1), tw, &cur.v), 0);
  EXPECT_EQ(undo_read_bi_row(p_up2, tw + 99, &cur.v), -1) << "written by another transaction";
  EXPECT_EQ(undo_read_iot_bis(static_cast<uint64_t>(-1), tw), nullptr);
}

// A BRow image of one 4-byte value: record id 1, the given undo position
// and writer.
std::vector<char> iot_row(int64_t undo, uint64_t writer, const char *val) {
  std::vector<char> r(32, 0);
  r[5] = 1;
  std::memcpy(r.data() + 6, &undo, 8);
  for (int i = 0; i < 6; i++) r[14 + i] = static_cast<char>(writer >> (8 * (5 - i)));
  r[24] = 0x40;
  r[27] = 4;
  std::memcpy(r.data() + 28, val, 4);
  return r;
}

uint64_t put_iot(int type, const std::vector<char> &old) {
  TransCtl *c = curr_thd()->curr_trans;
  std::vector<char> v(type == UNDO_IOT_UPDATE ? 60 + old.size() : sizeof(UndoIotInsert), 0);
  auto *h = reinterpret_cast<UndoItem *>(v.data());
  h->h.type = static_cast<uint16_t>(type);
  h->trans_id = c->trans_id;
  h->cmd_id = c->cmd_id;
  if (type == UNDO_IOT_UPDATE) {
    auto *u = reinterpret_cast<UndoIotUpdate *>(v.data());
    u->len = static_cast<uint16_t>(old.size());
    std::memcpy(u->row, old.data(), old.size());
  }
  return log_undo_item(h, static_cast<uint16_t>(v.size()));
}

TEST_F(UndoApplyTest, IndexOrganisedRowVersionsAndTheirItems) {
  TransCtl *w = begin(block());
  uint64_t tw = w->trans_id;
  uint64_t p_ins = put_iot(UNDO_IOT_INSERT, {});
  uint64_t p_up = put_iot(UNDO_IOT_UPDATE, iot_row(-1, 5, "old!"));
  TransCtl *r = begin(block());
  VarHolder cur(iot_row(static_cast<int64_t>(p_up), tw, "new!"));
  EXPECT_EQ(undo_read_bi_brow(p_up, tw, &cur.v), 1) << "the version of the committed writer 5";
  EXPECT_EQ(cur.bytes(), std::string(iot_row(-1, 5, "old!").data(), 32));
  EXPECT_EQ(undo_read_bi_brow(p_ins, tw, &cur.v), 0) << "inserted by an invisible writer";
  EXPECT_EQ(undo_read_bi_brow(p_up, tw, 5, 6, &cur.v), 1);
  EXPECT_EQ(undo_read_bi_brow(p_up, tw, 6, 7, &cur.v), 0);

  List *items = undo_read_iot_bis(p_up, tw);
  ASSERT_EQ(length(items), 1);
  const char *rec = static_cast<const char *>(lfirst(items));
  uint16_t len, type;
  std::memcpy(&len, rec, 2);
  std::memcpy(&type, rec + 4, 2);
  EXPECT_EQ(len, 60u + 32u);
  EXPECT_EQ(type, UNDO_IOT_UPDATE);
  EXPECT_EQ(undo_read_iot_bis(p_ins, tw), nullptr) << "the insert of an invisible writer is not carried";
  // Once the writer has committed its insert is carried along.
  bind_trans(w);
  tx_model->commit_trans(w);
  bind_trans(r);
  EXPECT_EQ(length(undo_read_iot_bis(p_ins, tw)), 1);
}

}  // namespace undo_apply_test
