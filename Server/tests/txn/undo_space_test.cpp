// The undo head and unit tables: formatting and its free-list order, head
// and unit allocation, growth of the undo spaces, the no-head error, the
// replay of their redo records over a copy of the tables, and what a kill
// during the boot's formatting leaves in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <vector>

#include "frame/containers.h"
#include "txn/undo_apply.h"
#include "txn_actor.h"
#include "undo_test_fixture.h"

namespace undo_space_test {

using undo_test::UndoEnv;

// Follows the free head list from its start; every head on it once.
std::vector<int> free_heads() {
  std::vector<int> out;
  for (int n = first_free_undo_head(); n != 0; ) {
    out.push_back(n);
    UndoHead h;
    load_undo_head(n, &h);
    n = h.next;
    if (out.size() > 200000) break;
  }
  return out;
}

void expect_fresh_table(int H) {
  std::vector<int> heads = free_heads();
  ASSERT_EQ(static_cast<int>(heads.size()), UNDO_UNIT_OFF * H - 2);
  std::set<int> seen(heads.begin(), heads.end());
  EXPECT_EQ(seen.size(), heads.size());
  EXPECT_EQ(*seen.begin(), 2);
  EXPECT_EQ(*seen.rbegin(), UNDO_UNIT_OFF * H - 1);
  // Down the blocks first: 2, H, 2H, ... then the next slot position.
  EXPECT_EQ(heads[0], 2);
  EXPECT_EQ(heads[1], H);
  EXPECT_EQ(heads[2], 2 * H);
  EXPECT_EQ(heads[UNDO_UNIT_OFF], 3);
  EXPECT_EQ(first_used_undo_head(), 0);
  EXPECT_EQ(first_free_undo_unit(), 1);
}

TEST_F(UndoEnv, FormattingOrdersHeadsDownTheBlocksAndUnitsRoundRobin) {
  EXPECT_EQ(undo_heads_per_blk(), 255);
  expect_fresh_table(255);
  EXPECT_EQ(undo_unit_num, 2 * 128 * 2);
  for (int n : {1, 2, 3, 255, 510, 511}) {
    UndoUnit u;
    load_undo_unit(n, u);
    EXPECT_EQ(u.no, n);
    EXPECT_EQ(u.space_id, undo_spaces[n % 2]->id) << n;
    EXPECT_EQ(u.blk_sn, n / 2) << n;
    EXPECT_EQ(u.link, n + 1 < undo_unit_num ? n + 1 : 0) << n;
  }
  EXPECT_EQ(alloc_undo_head(10, 1, 10, 0), 2);
  EXPECT_EQ(alloc_undo_head(11, 1, 11, 0), 255);
  EXPECT_EQ(alloc_undo_head(12, 1, 12, 0), 510);
  UndoUnit u;
  EXPECT_EQ(alloc_undo_unit(0, &u), 1);
  EXPECT_EQ(u.space_id, undo_spaces[1]->id);
  EXPECT_EQ(u.blk_sn, 0);
}

class UndoEnv4K : public UndoEnv {
 protected:
  UndoEnv4K() { blk_size_ = 4096; }
};

TEST_F(UndoEnv4K, FourKiBBlocksKeepTheHeadTableAt514Blocks) {
  EXPECT_EQ(undo_heads_per_blk(), 127);
  expect_fresh_table(127);
  EXPECT_EQ(alloc_undo_head(10, 1, 10, 0), 2);
  EXPECT_EQ(alloc_undo_head(11, 1, 11, 0), 127);
  UndoUnit u;
  load_undo_unit(1, u);
  EXPECT_EQ(u.blk_sn, 0);
}

TEST_F(UndoEnv, HeadListsAndUnitChains) {
  int a = alloc_undo_head(21, 2, 31, 5);
  int b = alloc_undo_head(22, 2, 32, 6);
  int c = alloc_undo_head(23, 2, 33, 7);
  EXPECT_EQ(first_used_undo_head(), c);
  UndoHead h;
  load_undo_head(b, &h);
  EXPECT_EQ(h.prev, c);
  EXPECT_EQ(h.next, a);
  EXPECT_EQ(h.trans_id, 22u);
  EXPECT_EQ(h.root_trans_id, 32u);
  EXPECT_EQ(h.unit, 6);
  set_undo_head(b, 40, 3, 41, 9);
  reset_undo_head(b);
  load_undo_head(b, &h);
  EXPECT_EQ(h.trans_id, 0u);
  EXPECT_EQ(h.root_trans_id, 0u);
  EXPECT_EQ(h.root_node, 0);
  EXPECT_EQ(h.unit, 9);
  EXPECT_EQ(h.prev, c);  // reset heads stay in the used list
  free_undo_head(b);
  load_undo_head(c, &h);
  EXPECT_EQ(h.next, a);
  load_undo_head(a, &h);
  EXPECT_EQ(h.prev, c);
  EXPECT_EQ(first_free_undo_head(), b);
  free_undo_head(c);
  free_undo_head(a);
  EXPECT_EQ(first_used_undo_head(), 0);

  // A chain of three units freed from its tail visits each once.
  int u1 = alloc_undo_unit(0, nullptr);
  int u2 = alloc_undo_unit(u1, nullptr);
  int u3 = alloc_undo_unit(u2, nullptr);
  EXPECT_EQ(trunc_undo_unit(u3), u2);
  EXPECT_EQ(free_undo_unit(u3, true), 0);
  EXPECT_EQ(free_undo_unit(u2, true), u1);
  EXPECT_EQ(free_undo_unit(u1, true), 0);
  EXPECT_EQ(first_free_undo_unit(), u1);
}

TEST_F(UndoEnv, AllHeadsInUseRaise24AndChangeNothing) {
  int total = UNDO_UNIT_OFF * undo_heads_per_blk() - 2;
  for (int i = 0; i < total; i++) alloc_undo_head(100 + i, 1, 100 + i, 0);
  int used = first_used_undo_head();
  EXPECT_EQ(first_free_undo_head(), 0);
  try {
    alloc_undo_head(1, 1, 1, 0);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 24);
    EXPECT_EQ(e.level, 3);
  }
  EXPECT_EQ(first_used_undo_head(), used);
  EXPECT_EQ(first_free_undo_head(), 0);
}

TEST_F(UndoEnv, UnitsRunningOutGrowEveryUndoSpace) {
  int old = undo_unit_num;
  int64_t before = file_bytes(os_path("/UNDO/UNDO1.DBF"));
  for (int i = 1; i < old; i++) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  UndoUnit u;
  EXPECT_EQ(alloc_undo_unit(0, &u), old);
  EXPECT_EQ(undo_unit_num, 128 * (def_file_step_size + 2) * 2);
  EXPECT_EQ(u.space_id, undo_spaces[old % 2]->id);
  EXPECT_EQ(u.blk_sn, old / 2);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO1.DBF")), before + def_file_step_size * kMiB);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO2.DBF")), before + def_file_step_size * kMiB);
  EXPECT_EQ(first_free_undo_unit(), old + 1);
}

// A space that cannot grow: error 826, every space back at its size, the
// unit table unchanged.
TEST_F(UndoEnv, FailedGrowthRaises826AndSizesTheSpacesBack) {
  int old = undo_unit_num;
  int64_t before = file_bytes(os_path("/UNDO/UNDO1.DBF"));
  undo_spaces[1]->files->max_size = before;
  for (int i = 1; i < old; i++) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  try {
    alloc_undo_unit(0, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ZPEx &e) {
    EXPECT_EQ(e.number, 826);
    EXPECT_EQ(e.level, 3);
  }
  EXPECT_EQ(undo_unit_num, old);
  EXPECT_EQ(first_free_undo_unit(), 0);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO1.DBF")), before);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO2.DBF")), before);
  // The unit table's blocks stay lockable: nothing is left held.
  UndoUnit u;
  load_undo_unit(old - 1, u);
  EXPECT_EQ(u.no, old - 1);
}

TEST_F(UndoEnv, ReplayOfTableRecordsRebuildsTheTables) {
  std::vector<std::vector<char>> copy = sys_blocks();
  int units0 = undo_unit_num;
  uint64_t from = xlog_put_pos;

  int a = alloc_undo_head(1, 1, 1, 3);
  int b = alloc_undo_head(2, 1, 2, 4);
  int c = alloc_undo_head(3, 1, 3, 5);
  set_undo_head(b, 7, 2, 8, 6);
  reset_undo_head(c);
  free_undo_head(b);
  free_undo_head(a);
  int u1 = alloc_undo_unit(0, nullptr);
  int u2 = alloc_undo_unit(u1, nullptr);
  trunc_undo_unit(u2);
  free_undo_unit(u1, false);
  for (int i = first_free_undo_unit(); i != 0 && i < undo_unit_num; i = first_free_undo_unit()) alloc_undo_unit(0, nullptr);
  alloc_undo_unit(0, nullptr);  // grows the spaces
  std::vector<std::vector<char>> built = sys_blocks();
  int units1 = undo_unit_num;

  put_sys_blocks(copy);
  undo_unit_num = units0;
  int n = replay_from(from, 86, 93);
  EXPECT_GT(n, 10);
  EXPECT_EQ(undo_unit_num, units1);
  std::vector<std::vector<char>> again = sys_blocks();
  ASSERT_EQ(again.size(), built.size());
  for (size_t i = 0; i < built.size(); i++)
    EXPECT_EQ(std::memcmp(again[i].data() + 12, built[i].data() + 12, built[i].size() - 12), 0) << "block " << i;
}

// The replay of a growth in a home whose undo files are still at the size
// before it (a system restore into another home): the files grow with the
// unit table, and a block of the last new unit is written. Without that the
// write finds no file there and every flush after the roll-forward fails.
TEST_F(UndoEnv, ReplayedGrowthGrowsUndoFilesLeftAtTheSizeBefore) {
  std::vector<std::vector<char>> copy = sys_blocks();
  const int units0 = undo_unit_num;
  const int64_t before = file_bytes(os_path("/UNDO/UNDO1.DBF"));
  const uint64_t from = xlog_put_pos;
  for (int i = 1; i < units0; i++) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  alloc_undo_unit(0, nullptr);  // grows the spaces
  const int units1 = undo_unit_num;
  ASSERT_GT(units1, units0);

  for (int i = 0; i < undo_space_num; i++) ASSERT_TRUE(trunc_undo_space(undo_spaces[i], static_cast<int>(before / kMiB)));
  put_sys_blocks(copy);
  undo_unit_num = units0;
  EXPECT_GT(replay_from(from, 86, 93), 0);
  EXPECT_EQ(undo_unit_num, units1);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO1.DBF")), before + def_file_step_size * kMiB);
  EXPECT_EQ(file_bytes(os_path("/UNDO/UNDO2.DBF")), before + def_file_step_size * kMiB);

  UndoUnit u;
  load_undo_unit(units1 - 1, u);
  Buffer *b = lock_space_buff(u.space_id, u.blk_sn, BUF_X, BUF_NEW_BLK);
  ASSERT_NE(b, nullptr);
  b->data[100] = 7;
  unlock_buff(b, 0, false);
  EXPECT_TRUE(flush_all_buffs());
}

// Frees in runs (the free list's block held across many frees, handed over
// every few dozen) leave the table and the redo exactly as frees one by one:
// the same list in the same order, rebuilt by the replay. The units lie in
// several blocks of the unit table and the run passes its hand-over point.
TEST_F(UndoEnv, RunsOfFreesLeaveWhatSingleFreesLeave) {
  const int U = undo_units_per_blk();
  std::vector<int> tails;
  int allocated = 0;
  for (int i = 0; i < U + 40; i++) {
    int u = alloc_undo_unit(0, nullptr);
    allocated++;
    if (i % 7 == 0) {  // a chain of three
      u = alloc_undo_unit(alloc_undo_unit(u, nullptr), nullptr);
      allocated += 2;
    }
    tails.push_back(u);
  }
  std::vector<std::vector<char>> copy = sys_blocks();
  auto free_all = [&](bool in_runs) {
    UndoFreeRun run;
    for (int t : tails)
      for (int u = t; u != 0;) u = in_runs ? run_free_undo_unit(run, u, true) : free_undo_unit(u, true);
    end_free_undo_run(run);
  };
  free_all(false);
  std::vector<std::vector<char>> single = sys_blocks();

  put_sys_blocks(copy);
  uint64_t from = xlog_put_pos;
  free_all(true);
  std::vector<std::vector<char>> runs = sys_blocks();
  int freed = 0;
  std::set<int> seen;
  for (int u = first_free_undo_unit(); u != 0 && freed < undo_unit_num; freed++) {
    seen.insert(u);
    UndoUnit r;
    load_undo_unit(u, r);
    u = r.link;
  }
  EXPECT_EQ(freed, undo_unit_num - 1);
  EXPECT_EQ(static_cast<int>(seen.size()), freed) << "a unit twice on the free list";

  put_sys_blocks(copy);
  EXPECT_EQ(replay_from(from, 86, 93), allocated);
  std::vector<std::vector<char>> again = sys_blocks();
  for (size_t i = 0; i < single.size(); i++) {
    EXPECT_EQ(std::memcmp(runs[i].data() + 12, single[i].data() + 12, single[i].size() - 12), 0) << "block " << i;
    EXPECT_EQ(std::memcmp(again[i].data() + 12, runs[i].data() + 12, runs[i].size() - 12), 0) << "replay, block " << i;
  }
}

// A free of a run that fails releases the run's block: the next allocation,
// on another thread, does not wait for it.
TEST_F(UndoEnv, AFailedFreeOfARunReleasesItsBlock) {
  UndoFreeRun run;
  int u = alloc_undo_unit(0, nullptr);
  EXPECT_EQ(run_free_undo_unit(run, u, true), 0);
  EXPECT_NE(run.hdr, nullptr);
  // A unit whose record lies past the end of the undo system space.
  const int beyond = (static_cast<int>(undo_sys_space->files->size / g_blk_size) + 8 - UNDO_UNIT_OFF) *
                     undo_units_per_blk();
  EXPECT_THROW(run_free_undo_unit(run, beyond, true), ZPEx);
  EXPECT_EQ(run.hdr, nullptr);
  TxnActor other;
  std::future<int> got = other.start([] { return alloc_undo_unit(0, nullptr); });
  EXPECT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run still holds its block";
  end_free_undo_run(run);
  EXPECT_GT(got.get(), 0);
}

// Runs of frees on one thread while another allocates: no unit is handed
// out twice, none is lost, and none both held and free.
TEST_F(UndoEnv, RunsOfFreesBesideAllocationsHandOutEachUnitOnce) {
  std::vector<int> mine;
  for (int i = 0; i < 3000; i++) mine.push_back(alloc_undo_unit(0, nullptr));
  TxnActor other;
  std::vector<int> theirs;
  std::future<int> done = other.start([&theirs] {
    for (int i = 0; i < 3000; i++) theirs.push_back(alloc_undo_unit(0, nullptr));
    return 0;
  });
  UndoFreeRun run;
  for (int u : mine) EXPECT_EQ(run_free_undo_unit(run, u, true), 0);
  end_free_undo_run(run);
  EXPECT_EQ(done.get(), 0);
  std::set<int> held(theirs.begin(), theirs.end());
  EXPECT_EQ(held.size(), theirs.size()) << "a unit handed out twice";
  int freed = 0;
  for (int u = first_free_undo_unit(); u != 0 && freed < undo_unit_num; freed++) {
    EXPECT_EQ(held.count(u), 0u) << "unit " << u << " held and free";
    UndoUnit r;
    load_undo_unit(u, r);
    u = r.link;
  }
  EXPECT_EQ(freed + static_cast<int>(held.size()), undo_unit_num - 1);
}

// Another thread changes the head and unit tables while this thread is in
// the middle of an undo write whose frames are parked in its redo cache: the
// table records of both must reach the stream in the order the changes were
// made, or a replay rebuilds lists that lose a head (and with it the rollback
// of that head's transaction after a crash).
TEST_F(UndoEnv, TableRecordsKeepTheirOrderBesideParkedUndoRedo) {
  cache_undo_wrt = 1;
  std::vector<std::vector<char>> copy = sys_blocks();
  int units0 = undo_unit_num;
  uint64_t from = xlog_put_pos;

  auto a = item(44);
  write(a);  // takes a unit and a head, the frame's redo parked
  TxnActor other;
  int h = other.run([] {
    int u = alloc_undo_unit(0, nullptr);
    return alloc_undo_head(99, 1, 99, u);
  });
  ASSERT_GT(h, 0);
  XRowNum r{};
  r.type = XT_ROW_NUM;
  reg_redo_item(&r, sizeof r);  // the parked redo goes to the stream
  std::vector<std::vector<char>> built = sys_blocks();
  int units1 = undo_unit_num;

  put_sys_blocks(copy);
  undo_unit_num = units0;
  EXPECT_GE(replay_from(from, 86, 93), 4);
  EXPECT_EQ(undo_unit_num, units1);
  std::vector<std::vector<char>> again = sys_blocks();
  ASSERT_EQ(again.size(), built.size());
  for (size_t i = 0; i < built.size(); i++)
    EXPECT_EQ(std::memcmp(again[i].data() + 12, built[i].data() + 12, built[i].size() - 12), 0) << "block " << i;
  // Both heads are on the used list after the replay.
  std::vector<int> used;
  for (int n = first_used_undo_head(); n > 0 && used.size() < 8;) {
    used.push_back(n);
    UndoHead uh;
    load_undo_head(n, &uh);
    n = uh.next;
  }
  EXPECT_EQ(used.size(), 2u);
  EXPECT_NE(std::find(used.begin(), used.end(), h), used.end());
  EXPECT_NE(std::find(used.begin(), used.end(), ctl_->undo_log.head), used.end());
}

// The boot formats the head table without redo, after the boot rollback
// left the old lists in the file (their heads reset). A kill may come while
// the write-back has put only some of the new blocks into the file: here
// block 1 (head H, whose new next is 2H) but not block 2, where the old head
// 2H still leads to H. The next boot walks the used list from block 0 as
// the file holds it. Block 0 must be in the file first, with no used head:
// the old block 0 leads into 2H -> H -> 2H ... and the walk never ends.
TEST_F(UndoEnv, KillDuringTheBootFormattingLeavesAUsedListThatEnds) {
  const int H = undo_heads_per_blk();
  ASSERT_EQ(alloc_undo_head(10, 1, 10, 0), 2);
  ASSERT_EQ(alloc_undo_head(11, 1, 11, 0), H);
  ASSERT_EQ(alloc_undo_head(12, 1, 12, 0), 2 * H);  // used: 2H -> H -> 2
  for (int n : {2, H, 2 * H}) reset_undo_head(n);
  flush_redo_log(0);
  ASSERT_TRUE(flush_all_buffs());
  init_undo_spaces();
  std::vector<char> formatted1 = blk(undo_sys_id, 1);
  // The file's blocks, with the new block 1 in place of the old one.
  std::vector<std::vector<char>> file(UNDO_UNIT_OFF, std::vector<char>(static_cast<size_t>(g_blk_size)));
  for (int b = 0; b < UNDO_UNIT_OFF; b++) ASSERT_TRUE(read_blk(undo_sys_id, b, file[static_cast<size_t>(b)].data(), g_blk_size)) << b;
  file[1] = formatted1;
  put_sys_blocks(file);
  std::vector<int> used;
  for (int n = first_used_undo_head(); n > 0 && used.size() <= 8;) {
    used.push_back(n);
    UndoHead h;
    load_undo_head(n, &h);
    n = h.next;
  }
  std::string walk;
  for (int n : used) walk += " " + std::to_string(n);
  ASSERT_TRUE(used.empty()) << "the used list runs" << walk << " ...";
  XVector<Trans> tab;
  load_uncommited_trans(tab);
  EXPECT_EQ(tab.count, 0);
}

// A used list the file holds damaged (a head that leads back to itself, or
// to a number past the table) stops every walk of the boot with 328 naming
// the undo system space, instead of a walk that never ends.
TEST_F(UndoEnv, DamagedUsedListStopsTheBootWalksWith328) {
  const int H = undo_heads_per_blk();
  for (int bad : {2, UNDO_UNIT_OFF * H + 5}) {
    SCOPED_TRACE(bad);
    init_undo_spaces();
    ASSERT_EQ(alloc_undo_head(10, 1, 10, 0), 2);
    reset_undo_head(2);  // as the boot leaves it: no transaction, nothing to collect
    std::vector<std::vector<char>> file{blk(undo_sys_id, 0)};
    const int32_t next = bad;
    std::memcpy(file[0].data() + UNDO_REC_OFF + 32 * 2 + 24, &next, sizeof next);
    put_sys_blocks(file);
    try {
      XVector<Trans> tab;
      load_uncommited_trans(tab);
      ADD_FAILURE() << "no error";
    } catch (const ZPEx &e) {
      EXPECT_EQ(e.number, 328);
      EXPECT_EQ(e.level, ZP_SYSEX);
    }
  }
}

}  // namespace undo_space_test
