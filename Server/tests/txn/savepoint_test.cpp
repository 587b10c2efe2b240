// Savepoints: levels and labels, the markers in the undo chain that
// ROLLBACK TO finds, the limits on levels and label length, case folding of
// names, RELEASE, and the row counts kept per level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/params.h"
#include "storage/store.h"
#include "txn/savepoint.h"
#include "txn/transctl.h"
#include "txn/undo_apply.h"
#include "undo_apply_fixture.h"

namespace savepoint_test {

using undo_env::applied;
using undo_env::tags;
using Tags = std::vector<uint64_t>;

class SavepointTest : public undo_env::UndoEnv {
 protected:
  void SetUp() override {
    UndoEnv::SetUp();
    saved_caps_ = g_cata_caps;
  }
  void TearDown() override {
    g_cata_caps = saved_caps_;
    UndoEnv::TearDown();
  }
  const char *label(int lv) const { return lv < c_->sp_label_num ? c_->sp_labels[lv] : nullptr; }
  // The error number a call raises, 0 when it returns.
  template <class F>
  int err_of(F f) {
    try {
      f();
    } catch (const ZPEx &e) {
      return e.number;
    }
    return 0;
  }

 private:
  bool saved_caps_ = false;
};

TEST_F(SavepointTest, RollbackToAKeepsItAndFreesTheLevelsAbove) {
  begin(c_);
  put(1, 1);
  create_savepoint("a");
  put(2, 1);
  create_savepoint("b");
  put(3, 1);
  EXPECT_EQ(c_->sp_level, 2);
  rollback_trans_to("a");
  EXPECT_EQ(tags(), (Tags{3, 2}));
  EXPECT_EQ(c_->sp_level, 1);
  ASSERT_NE(label(1), nullptr);
  EXPECT_STREQ(label(1), "a");
  EXPECT_EQ(label(2), nullptr) << "b freed";
  EXPECT_EQ(err_of([] { rollback_trans_to("b"); }), ERR_SP_NO_DEF);

  // The second rollback finds a's marker again and takes back only what
  // came after the first.
  put(4, 2);
  put(5, 2);
  applied.clear();
  rollback_trans_to("a");
  EXPECT_EQ(tags(), (Tags{5, 4}));
  EXPECT_EQ(c_->sp_level, 1);
  // The work before a stays until the transaction rolls back.
  applied.clear();
  tx_model->rollback_trans(c_);
  EXPECT_EQ(tags(), (Tags{1}));
}

TEST_F(SavepointTest, SameNameTwiceMovesTheLabelUp) {
  begin(c_);
  create_savepoint("a");
  put(1, 1);
  create_savepoint("a");
  put(2, 1);
  EXPECT_EQ(c_->sp_level, 2);
  EXPECT_EQ(label(1), nullptr);
  rollback_trans_to("a");
  EXPECT_EQ(c_->sp_level, 2) << "back to the newer level";
  EXPECT_EQ(tags(), (Tags{2}));
}

TEST_F(SavepointTest, ReleaseDropsTheLevelsAndKeepsTheWork) {
  begin(c_);
  create_savepoint("a");
  put(1, 1);
  create_savepoint("b");
  create_savepoint("c");
  put(2, 1);
  release_savepoint("a");
  EXPECT_EQ(c_->sp_level, 0);
  for (int lv = 1; lv <= 3; lv++) EXPECT_EQ(label(lv), nullptr) << lv;
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(err_of([] { release_savepoint("b"); }), ERR_SP_NO_DEF);
  EXPECT_EQ(err_of([] { rollback_trans_to("c"); }), ERR_SP_NO_DEF);
  EXPECT_EQ(c_->sp_level, 0) << "an unknown name changes no level";
}

TEST_F(SavepointTest, UnknownNameRaises36AfterTheErrorHooks) {
  begin(c_);
  create_savepoint("a");
  static int hooks;
  hooks = 0;
  on_cmd_err([](void *, bool) { hooks++; }, nullptr);
  EXPECT_EQ(err_of([] { rollback_trans_to("zz"); }), ERR_SP_NO_DEF);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("zz"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(c_->sp_level, 1);
  // Outside a transaction no level is found: the commit took the
  // savepoint with it, and a success would claim an undo that never ran.
  tx_model->commit_trans(c_);
  EXPECT_EQ(err_of([] { rollback_trans_to("a"); }), ERR_SP_NO_DEF);
  EXPECT_EQ(err_of([] { release_savepoint("a"); }), ERR_SP_NO_DEF);
  EXPECT_FALSE(c_->active);
}

TEST_F(SavepointTest, LevelAndLabelLimits) {
  begin(c_);
  for (int i = 1; i < SP_LEVEL_MAX; i++) create_savepoint(("s" + std::to_string(i)).c_str());
  create_savepoint("last");
  EXPECT_EQ(c_->sp_level, SP_LEVEL_MAX) << "the 32767th savepoint";
  EXPECT_STREQ(label(SP_LEVEL_MAX), "last");
  EXPECT_EQ(find_savepoint_level(c_, "s300"), 300);
  EXPECT_EQ(err_of([] { create_savepoint("one_more"); }), ERR_TRAN_LEVEL_MAX);
  EXPECT_NE(std::string(curr_thd()->err_msg).find("32768"), std::string::npos) << curr_thd()->err_msg;
  EXPECT_EQ(c_->sp_level, SP_LEVEL_MAX) << "nothing changed";

  // Released by level (as on a proxy): the labels above stay in the table.
  release_savepoint_to_level(0);
  EXPECT_EQ(c_->sp_level, 0);
  std::string n64(64, 'x');
  create_savepoint(n64.c_str());
  EXPECT_EQ(c_->sp_level, 1);
  EXPECT_EQ(find_savepoint_level(c_, n64.c_str()), 1);
  int64_t marker = c_->last_undo_pos;
  std::string n65(65, 'y');
  EXPECT_EQ(err_of([&] { create_savepoint(n65.c_str()); }), ERR_LONG_LABEL);
  EXPECT_EQ(c_->sp_level, 2) << "the level stays raised";
  EXPECT_EQ(label(2), nullptr) << "without a label, not even the one level 2 had before";
  EXPECT_EQ(find_savepoint_level(c_, "s2"), 0);
  EXPECT_EQ(c_->last_undo_pos, marker) << "and without a marker";

  // The marker's level is written from its low 16 bits.
  c_->sp_level = 5;
  uint64_t p = undo_reg_savepoint(c_);
  std::vector<char> it = item_at(p, c_->trans_id, sizeof(UndoSavepoint));
  ASSERT_EQ(it.size(), sizeof(UndoSavepoint));
  UndoSavepoint m;
  std::memcpy(&m, it.data(), sizeof m);
  EXPECT_EQ(m.h.h.type, UNDO_SAVEPOINT);
  EXPECT_EQ(m.h.cmd_id, 5);
  EXPECT_EQ(m.h.prev_pos, marker);
  EXPECT_EQ(m.h.trans_id, c_->trans_id);
}

TEST_F(SavepointTest, NamesFoldWithCaseInsensitiveCatalogNames) {
  begin(c_);
  g_cata_caps = true;
  create_savepoint("sp1");
  EXPECT_EQ(find_savepoint_level(c_, "SP1"), 1);
  EXPECT_EQ(err_of([] { rollback_trans_to("SP1"); }), 0);
  g_cata_caps = false;
  EXPECT_EQ(find_savepoint_level(c_, "SP1"), 0);
  EXPECT_EQ(err_of([] { rollback_trans_to("SP1"); }), ERR_SP_NO_DEF);
  EXPECT_EQ(find_savepoint_level(c_, "sp1"), 1);
}

TEST_F(SavepointTest, SavepointBeginsATransaction) {
  EXPECT_EQ(c_->active, 0);
  create_savepoint("a");
  EXPECT_EQ(c_->active, 1);
  EXPECT_EQ(c_->sp_level, 1);
  EXPECT_NE(c_->last_undo_pos, -1) << "the marker";
  tx_model->commit_trans(c_);
  EXPECT_EQ(c_->sp_level, 0);
  EXPECT_EQ(c_->sp_labels, nullptr);
}

TEST_F(SavepointTest, ProxyOperationsByLevel) {
  begin(c_);
  put(1, 1);
  create_savepoint("a");
  put(2, 1);
  create_savepoint("b");
  put(3, 1);
  rollback_trans_to(1);
  EXPECT_EQ(tags(), (Tags{3, 2}));
  EXPECT_EQ(c_->sp_level, 1);
  EXPECT_EQ(label(2), nullptr);
  put(4, 1);
  applied.clear();
  rollback_trans_to(0);
  EXPECT_EQ(tags(), (Tags{4, 1})) << "everything, markers passed";
  EXPECT_EQ(c_->sp_level, 0);
  EXPECT_EQ(c_->last_undo_pos, -1);
  EXPECT_LT(c_->undo_log.head, 0) << "the log is kept for reuse";
  // The next item starts the log again.
  put(5, 1);
  EXPECT_GT(c_->undo_log.head, 0);
  applied.clear();
  tx_model->rollback_trans(c_);
  EXPECT_EQ(tags(), (Tags{5}));
}

// ---- row counts per level ---------------------------------------------------------------------

using undo_env::MemStore;

TEST_F(SavepointTest, RowsInsertedSinceTheSavepointAreDeadAtCommit) {
  begin(c_);
  MemStore st(c_, 7);
  st.s.row_num = 100;
  st.count(3);  // before a
  create_savepoint("a");
  EXPECT_EQ(st.ins(0), 3) << "folded into level 0";
  st.count(4, 1);
  create_savepoint("b");
  EXPECT_EQ(st.ins(1), 4);
  EXPECT_EQ(st.del(1), 1);
  st.count(5, 2);  // the current command, after b
  rollback_trans_to("a");
  EXPECT_EQ(st.ins(1), 9) << "inserted since a";
  EXPECT_EQ(st.del(1), 9) << "and all dead; the deletions since a no longer count";
  EXPECT_EQ(st.ins(2), 0);
  EXPECT_EQ(st.del(2), 0);
  EXPECT_EQ(st.d.cmd_ins + st.d.cmd_del, 0);
  tx_model->commit_trans(c_);
  EXPECT_EQ(st.s.row_num, 103) << "the count of the savepoint";
  EXPECT_EQ(st.s.del_num, 9);
}

TEST_F(SavepointTest, ReleaseMergesTheCountsIntoTheLevelBelow) {
  begin(c_);
  MemStore st(c_, 8);
  st.count(1);
  create_savepoint("a");  // level 0: 1
  st.count(2);
  create_savepoint("b");  // level 1: 2
  st.count(4, 1);
  create_savepoint("c");  // level 2: 4, -1
  st.count(8);
  release_savepoint("a");
  EXPECT_EQ(st.ins(0), 15);
  EXPECT_EQ(st.del(0), 1);
  for (int lv = 1; lv <= 3; lv++) EXPECT_EQ(st.ins(lv) + st.del(lv), 0) << lv;
  tx_model->commit_trans(c_);
  EXPECT_EQ(st.s.row_num, 14);
  EXPECT_EQ(st.s.del_num, 1);
}

// Marks of the counts nest: each records a store's counts at its level
// before the first change after it; a popped mark hands its records down
// to the mark below, which keeps its own where it has one, and a record
// made at another savepoint level comes down as not known.
TEST_F(SavepointTest, CountMarksRecordEveryStoreBeforeItsFirstChange) {
  begin(c_);
  MemStore a(c_, 7), b(c_, 8), d(c_, 9);
  a.count(5);
  b.count(3, 1);
  fold_row_counts(c_, 0);
  CountMark outer{}, inner{}, upper{};
  count_mark_push(c_, &outer);
  EXPECT_EQ(count_mark_snap(&a.d, &outer), nullptr) << "nothing changed yet";
  a.count(2);
  fold_row_counts(c_, 0);  // a: 7 at level 0
  count_mark_push(c_, &inner);
  a.count(1);
  b.count(4);
  fold_row_counts(c_, 0);
  struct Want {
    MemStore *st;
    bool has;
    int32_t ins, del;
  };
  auto check = [](const CountMark *m, std::initializer_list<Want> wants) {
    for (const Want &w : wants) {
      const CountSnap *snap = count_mark_snap(&w.st->d, m);
      ASSERT_EQ(snap != nullptr, w.has) << w.st->s.sto_no;
      if (!w.has) continue;
      EXPECT_EQ(snap->unknown, 0) << w.st->s.sto_no;
      EXPECT_EQ(snap->ins, w.ins) << w.st->s.sto_no;
      EXPECT_EQ(snap->del, w.del) << w.st->s.sto_no;
    }
  };
  check(&inner, {{&a, true, 7, 0}, {&b, true, 3, 1}, {&d, false, 0, 0}});
  count_mark_pop(&inner);
  EXPECT_EQ(c_->mark_top, &outer);
  // a keeps the outer mark's own record (5); b's came down: it did not
  // change between the two marks.
  check(&outer, {{&a, true, 5, 0}, {&b, true, 3, 1}, {&d, false, 0, 0}});

  // A mark at savepoint level 1 above the outer one (level 0).
  create_savepoint("s");
  count_mark_push(c_, &upper);
  d.count(6);
  fold_row_counts(c_, 1);
  count_mark_pop(&upper);
  const CountSnap *ds = count_mark_snap(&d.d, &outer);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->unknown, 1) << "counted at level 1, asked for level 0";
  count_mark_pop(&outer);
  EXPECT_EQ(c_->mark_top, nullptr);
  EXPECT_EQ(a.d.snaps, nullptr);
  EXPECT_EQ(b.d.snaps, nullptr);
  EXPECT_EQ(d.d.snaps, nullptr);
  tx_model->commit_trans(c_);
  EXPECT_EQ(a.s.row_num, 8);
  EXPECT_EQ(b.s.row_num, 6);
  EXPECT_EQ(d.s.row_num, 6);
}

}  // namespace savepoint_test
