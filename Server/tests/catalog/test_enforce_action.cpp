// Referential actions: deletes and key updates of parent rows through the
// table-row operations, and what they do to child rows (cascades, SET NULL,
// SET DEFAULT, refusals), over child tables searched by index or by a
// filtered sequential scan.
#include "test_enforce_util.h"

#include "executor/scan.h"


namespace ref_action_test {

using enforce_test::EnforceEnv;
using table_test::col;
using FKey = EnforceEnv::FKey;
using IdxDef = EnforceEnv::IdxDef;
using rowops_test::error_of;
// Short name for the NULL marker in rows of INTEGER values: ints_row leaves such a cell unset and
// set() assigns it a null value.
constexpr int32_t N = EnforceEnv::kNull;
// The node tags of the two table scans.
constexpr int32_t kSeqScanTag = 811, kBtIdxScanTag = 813;

// P and C start without constraints: each test publishes the foreign keys it needs through fkey,
// which puts one record on the child and one on the parent. The tests that loop over several keys
// unlink the parent's record after each pass.
class RefAction : public EnforceEnv {
 protected:
  // P(ID INTEGER NOT NULL, A INTEGER), unique on ID, plain on A;
  // C(ID INTEGER NOT NULL, P1 INTEGER, X INTEGER), unique on ID (no index
  // leads with its key P1).
  void SetUp() override {
    // Must run first: it sets the unique-check variables and prepares the environment that table()
    // works in.
    EnforceEnv::SetUp();
    parent = table("P", {col("ID", "INTEGER", -1, true), col("A")}, {{"\"ID\"", 1, true}, {"\"A\"", 1, false}});
    // The number is the position in the index list above: 0 is the index on ID, 1 the one on A.
    pidx = index(parent, 0);
    child = table("C", {col("ID", "INTEGER", -1, true), col("P1"), col("X")}, {{"\"ID\"", 1, true}});
  }
  Table *parent = nullptr, *child = nullptr;
  Index *pidx = nullptr;

  // Deletes the parent row at id (values vals) in a transaction of its own;
  // the error number, 0 when it committed.
  int delete_parent(ROWID id, std::initializer_list<int32_t> vals) {
    // The old row comes from the caller, so vals must be what the row holds now, including earlier
    // updates.
    TransCtl *b = begin();
    int err = error_of([&] { delete_table_row(parent, id, ints_row(parent, vals), 0); }).number;
    // A refused delete is rolled back, so neither the parent nor any child already touched stays
    // changed, and the next call begins anew.
    if (err == 0)
      commit(b);
    else
      rollback(b);
    return err;
  }
  // vals is the whole old row, while rec marks only the assigned columns; the result is reported
  // as in delete_parent.
  int update_parent(ROWID id, std::initializer_list<int32_t> vals, Record *rec) {
    TransCtl *b = begin();
    int err = error_of([&] { update_table_row(parent, id, ints_row(parent, vals), rec, true, 0); }).number;
    if (err == 0)
      commit(b);
    else
      rollback(b);
    return err;
  }
};

TEST_F(RefAction, CascadeDeletesChildrenAndGrandchildren) {
  Index *cx = index(child, 0);
  Table *grand = table("G", {col("ID", "INTEGER", -1, true), col("C1")});
  fkey(child, parent, pidx, {1}, {0}, 'U', 'c');
  // C is the parent here, so its record for G carries the cascade one level further.
  fkey(grand, child, cx, {1}, {0}, 'U', 'c', 'n', false, "FK_G");
  std::vector<ROWID> ps = put(parent, {{1, 0}, {2, 0}});
  put(child, {{10, 1, 0}, {11, 1, 0}, {20, 2, 0}});
  put(grand, {{100, 10}, {101, 11}, {200, 20}, {300, N}});
  // Deleting 1 takes children 10 and 11, and through them 100 and 101. Row 300 has a NULL key,
  // refers to no row and stays.
  EXPECT_EQ(delete_parent(ps[0], {1, 0}), 0);
  EXPECT_EQ(rows_of(child), std::vector<std::string>{"20,2,0"});
  EXPECT_EQ(rows_of(grand), (std::vector<std::string>{"200,20", "300,N"}));
}

TEST_F(RefAction, ChildrenAreFoundWithAndWithoutAnIndexOnTheirKey) {
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "index" : "sequential scan");
    std::vector<IdxDef> idxs;
    if (with_index) idxs.push_back({"\"P1\"", 1, false});
    Table *c = table(with_index ? "CI" : "CS", {col("ID", "INTEGER", -1, true), col("P1")}, idxs);
    FKey fk = fkey(c, parent, pidx, {1}, {0}, 'U', 'c');
    ASSERT_NE(fk.action->scan, nullptr);
    // The rows come out the same with either scan, so only the tag shows which one was prepared.
    EXPECT_EQ(fk.action->scan->tag, with_index ? kBtIdxScanTag : kSeqScanTag);
    std::vector<ROWID> ps = put(parent, {{with_index ? 5 : 6, 0}});
    put(c, {{1, with_index ? 5 : 6}, {2, N}});
    EXPECT_EQ(delete_parent(ps[0], {with_index ? 5 : 6, 0}), 0);
    EXPECT_EQ(rows_of(c), std::vector<std::string>{"2,N"});
    // P is shared by both passes; left in place, this record would still act on the first pass's
    // table.
    cons_unlink(parent, fk.action);
  }
}

TEST_F(RefAction, SetNullOnANotNullChildColumnFailsTheParentDelete) {
  Table *strict = table("CN", {col("ID", "INTEGER", -1, true), col("P1", "INTEGER", -1, true)});
  fkey(strict, parent, pidx, {1}, {0}, 'U', 'u');
  fkey(child, parent, pidx, {1}, {0}, 'U', 'u', 'n', false, "FK2");
  std::vector<ROWID> ps = put(parent, {{1, 0}});
  put(strict, {{1, 1}});
  put(child, {{1, 1, 7}});
  // SET NULL meets the NOT NULL column of CN and raises 134, which fails the whole delete; the
  // rollback keeps the parent row too.
  EXPECT_EQ(delete_parent(ps[0], {1, 0}), 134);
  EXPECT_EQ(rows_of(strict), std::vector<std::string>{"1,1"});
  EXPECT_EQ(rows_of(parent), std::vector<std::string>{"1,0"});
}

TEST_F(RefAction, SetNullAndSetDefaultChangeOnlyTheKeyColumns) {
  // Each pass leaves row key + 1 in P, so the key moves by 2: the first pass uses 1 and 2, the
  // second 3 and 4.
  int32_t key = 1;
  for (char action : {'u', 'd'}) {
    SCOPED_TRACE(action);
    Table *c = table(action == 'u' ? "CU" : "CD", {col("ID", "INTEGER", -1, true), col("P1"), col("X")});
    ZPVar zero = i4(0);
    // The default is a constant node placed directly on P1, allocated in the table's own memory
    // context.
    if (action == 'd') c->fields[1].def_val = make_const_node(c->mem, &zero, TID_I4);
    FKey fk = fkey(c, parent, pidx, {1}, {0}, 'U', action);
    std::vector<ROWID> ps = put(parent, {{key, 0}, {key + 1, 0}});
    put(c, {{1, key, 7}, {2, key + 1, 8}});
    EXPECT_EQ(delete_parent(ps[0], {key, 0}), 0);
    const std::string first = action == 'u' ? "1,N,7" : "1,0,7";
    EXPECT_EQ(rows_of(c), (std::vector<std::string>{first, "2," + std::to_string(key + 1) + ",8"}));
    c->fields[1].def_val = nullptr;
    cons_unlink(parent, fk.action);
    key += 2;
  }
}

TEST_F(RefAction, ParentKeySetToNullCountsAsChanged) {
  // The key is A, not ID, because ID is NOT NULL and could not be set to NULL.
  Index *ax = index(parent, 1);
  FKey fk = fkey(child, parent, ax, {1}, {1}, 'U', 'n', 'n');
  std::vector<ROWID> ps = put(parent, {{1, 10}});
  put(child, {{1, 10, 0}});
  EXPECT_EQ(update_parent(ps[0], {1, 10}, set(parent, {{1, N}})), 365);
  // The action is switched on the published record. The refused update was rolled back, so the
  // same rows serve again, and now the child's P1 becomes NULL.
  fk.action->upd_action = 'u';
  EXPECT_EQ(update_parent(ps[0], {1, 10}, set(parent, {{1, N}})), 0);
  EXPECT_EQ(rows_of(child), std::vector<std::string>{"1,N,0"});
}

TEST_F(RefAction, RestrictAndNoActionRefuseWhileAChildRefers) {
  for (char action : {'r', 'n'}) {
    SCOPED_TRACE(action);
    FKey fk = fkey(child, parent, pidx, {1}, {0}, 'U', action, action);
    std::vector<ROWID> ps = put(parent, {{1, 0}, {2, 0}});
    std::vector<ROWID> cs = put(child, {{1, 1, 0}});
    EXPECT_EQ(delete_parent(ps[0], {1, 0}), 365);
    EXPECT_EQ(update_parent(ps[0], {1, 0}, set(parent, {{0, 3}})), 365);
    // A parent without children goes; a non-key change always passes.
    EXPECT_EQ(delete_parent(ps[1], {2, 0}), 0);
    EXPECT_EQ(update_parent(ps[0], {1, 0}, set(parent, {{1, 9}})), 0);
    // The child goes first, so the parent's delete in the same transaction finds no referring row.
    // Both tables are then empty for the next pass, which inserts the same IDs.
    TransCtl *b = begin();
    delete_table_row(child, cs[0], ints_row(child, {1, 1, 0}), 0);
    delete_table_row(parent, ps[0], ints_row(parent, {1, 9}), 0);
    commit(b);
    // Both ends must go, or the first pass's records would still act beside those of the second.
    cons_unlink(parent, fk.action);
    cons_unlink(child, fk.check);
  }
}

TEST_F(RefAction, KeySetToItsOwnValueOrANonKeyChangeTouchesNoChild) {
  fkey(child, parent, pidx, {1}, {0}, 'U', 'n', 'u');  // ON UPDATE SET NULL shows any action
  std::vector<ROWID> ps = put(parent, {{1, 0}});
  put(child, {{1, 1, 0}});
  // ID is assigned but keeps the value 1, so values are compared, not just which columns are
  // marked.
  EXPECT_EQ(update_parent(ps[0], {1, 0}, set(parent, {{0, 1}})), 0);
  EXPECT_EQ(update_parent(ps[0], {1, 0}, set(parent, {{1, 5}})), 0);
  EXPECT_EQ(rows_of(child), std::vector<std::string>{"1,1,0"});
  // The counterpart: a real change from 1 to 2 does set P1 to NULL, which shows that the action
  // was live all along. The old row is now {1, 5}.
  EXPECT_EQ(update_parent(ps[0], {1, 5}, set(parent, {{0, 2}})), 0);
  EXPECT_EQ(rows_of(child), std::vector<std::string>{"1,N,0"});
}

TEST_F(RefAction, CascadeUpdateKeepsTheOldValueOfAnUnassignedKeyColumn) {
  Table *p2 = table("P2", {col("A", "INTEGER", -1, true), col("B", "INTEGER", -1, true)}, {{"\"A\",\"B\"", 2, true}});
  Index *px = index(p2, 0);
  Table *c2 = table("C2", {col("ID", "INTEGER", -1, true), col("CA"), col("CB")});
  // Columns pair by position: CA with A, CB with B, in the key order of px.
  fkey(c2, p2, px, {1, 2}, {0, 1}, 'U', 'n', 'c');
  std::vector<ROWID> ps = put(p2, {{1, 2}, {1, 3}});
  put(c2, {{1, 1, 2}, {2, 1, 3}});
  TransCtl *b = begin();
  // Only A is assigned, so the new key is (5, 2) with B taken from the old row. Child 1 follows to
  // (5, 2); child 2 holds (1, 3), which differs in B, and is left alone.
  EXPECT_EQ(error_of([&] { update_table_row(p2, ps[0], ints_row(p2, {1, 2}), set(p2, {{0, 5}}), true, 0); }).number,
            0);
  commit(b);
  EXPECT_EQ(rows_of(c2), (std::vector<std::string>{"1,5,2", "2,1,3"}));
}

TEST_F(RefAction, IntegerParentKeyMatchesABigintChildThroughACast) {
  Table *big = table("CB", {col("ID", "INTEGER", -1, true), col("P", "BIGINT")}, {{"\"P\"", 1, false}});
  fkey(big, parent, pidx, {1}, {0}, 'U', 'c');
  std::vector<ROWID> ps = put(parent, {{3, 0}, {4, 0}});
  TransCtl *b = begin();
  // v is used for both ID and P, so ID 3 occurs twice; CB has no unique index on ID to refuse it.
  for (int64_t v : {3, 4, 3}) {
    Record *r = record(big);
    r->cols[0] = i4(static_cast<int32_t>(v));
    // ints_row makes INTEGER cells only, so the BIGINT cell is built from the 8 raw bytes of v.
    r->cols[1] = cell(std::string(reinterpret_cast<char *>(&v), 8));
    insert_table_row(big, r, 0);
  }
  commit(b);
  EXPECT_EQ(delete_parent(ps[0], {3, 0}), 0);
  EXPECT_EQ(rows_of(big), std::vector<std::string>{"4,4"});
}

TEST_F(RefAction, ParentWhoseChildIsNotLinkedRefusesDeletesAndKeyUpdates) {
  FKey fk = fkey(child, parent, pidx, {1}, {0}, 'U', 'c', 'c');
  // Set by hand on the parent's record. Without it both calls would pass, as the actions are
  // cascades and C is empty; 977 therefore does not depend on there being child rows.
  fk.action->unlinked = 1;
  std::vector<ROWID> ps = put(parent, {{1, 0}});
  EXPECT_EQ(delete_parent(ps[0], {1, 0}), 977);
  EXPECT_EQ(update_parent(ps[0], {1, 0}, set(parent, {{0, 2}})), 977);
}

}  // namespace ref_action_test
