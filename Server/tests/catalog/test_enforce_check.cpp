// Constraint enforcement during row changes: unique keys, foreign keys and
// check conditions through the table-row operations and called directly,
// the deferred checks at the end of a statement and at commit, and the
// validity of the records.
#include "test_enforce_util.h"

#include <algorithm>

#include "storage/btidx.h"
#include "storage/row_image.h"
#include "txn/transctl.h"
#include "txn/trans_model.h"

namespace enforce_check_test {

using enforce_test::EnforceEnv;
using table_test::col;
using FKey = EnforceEnv::FKey;
using IdxDef = EnforceEnv::IdxDef;
using rowops_test::error_of;
constexpr int32_t N = EnforceEnv::kNull;

class Enforce : public EnforceEnv {
 protected:
  // P(ID INTEGER NOT NULL, A INTEGER) with unique indexes on ID and on
  // (ID, A); C(ID INTEGER NOT NULL, P1 INTEGER, P2 INTEGER) with plain
  // indexes on (P1, P2) and on P1, a unique one on ID.
  void SetUp() override {
    EnforceEnv::SetUp();
    parent = table("P", {col("ID", "INTEGER", -1, true), col("A")}, {{"\"ID\"", 1, true}, {"\"ID\",\"A\"", 2, true}});
    pidx = index(parent, 0);
    child = table("C", {col("ID", "INTEGER", -1, true), col("P1"), col("P2")},
                  {{"\"P1\",\"P2\"", 2, false}, {"\"P1\"", 1, false}, {"\"ID\"", 1, true}});
  }
  Table *parent = nullptr, *child = nullptr;
  Index *pidx = nullptr;

  // Runs f as one statement of the current transaction: its end-of-statement
  // checks run afterwards, as the statement's success does.
  template <class F>
  void statement(F f) {
    f();
    do_all_on_cmd_ok(curr_thd()->curr_trans);
  }
};

// ---- unique keys -----------------------------------------------------------------------

TEST_F(Enforce, DuplicateKeyRaises12AndModeOneLeavesItToTheIndex) {
  ukey(parent, pidx);
  put(parent, {{1, 10}});
  TransCtl *b = begin();
  EXPECT_EQ(error_of([&] { insert_table_row(parent, ints_row(parent, {1, 20}), 0); }).number, 12);
  EXPECT_EQ(error_of([&] { insert_table_row(parent, ints_row(parent, {2, 20}), 0); }).number, 0);
  // Without the pre-check the unique check of the index insertion refuses.
  check_unique_mode = 1;
  EXPECT_TRUE(check_ukey(static_cast<Constraint *>(lfirst(parent->constraints)), parent,
                         ints_row(parent, {1, 30}), nullptr, 'i'));
  EXPECT_NE(error_of([&] { insert_table_row(parent, ints_row(parent, {1, 30}), 0); }).number, 0);
  rollback(b);
}

TEST_F(Enforce, UpdateToTheSameValueOrToNullDoesNotProbe) {
  UniqueCons *u = ukey(parent, pidx);
  Record *old = ints_row(parent, {1, 10});
  // An index that cannot be searched shows every probe (56).
  pidx->valid = IDX_INVALID;
  struct Restore {
    Index *x;
    ~Restore() { x->valid = IDX_VALID; }
  } restore{pidx};
  begin();
  const struct {
    const char *what;
    int32_t id;
    bool probes;
  } cases[] = {{"same value", 1, false}, {"NULL", N, false}, {"new value", 2, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Record *rec = set(parent, {{0, c.id}});
    int got = error_of([&] { check_ukey(u, parent, rec, old, 'u'); }).number;
    EXPECT_EQ(got != 0, c.probes) << got;
  }
  // An update that assigns only another column never probes.
  EXPECT_TRUE(check_ukey(u, parent, set(parent, {{1, 5}}), old, 'u'));
  EXPECT_TRUE(check_ukey(u, parent, nullptr, old, 'd'));
}

TEST_F(Enforce, CompositeKeyUpdateProbesWithTheUnassignedColumnsOldValue) {
  Index *x = index(child, 0);
  UniqueCons *u = ukey(child, x, "UK2");
  std::vector<ROWID> ids = put(child, {{1, 1, 1}, {2, 2, 1}});
  begin();
  // (2, 1) -> (1, 1): only P1 assigned; P2 keeps 1, so the key is taken.
  Record *old = ints_row(child, {2, 2, 1});
  EXPECT_EQ(error_of([&] { check_ukey(u, child, set(child, {{1, 1}}), old, 'u'); }).number, 12);
  EXPECT_EQ(error_of([&] { update_table_row(child, ids[1], old, set(child, {{1, 1}}), true, 0); }).number, 12);
  EXPECT_TRUE(check_ukey(u, child, set(child, {{1, 3}}), old, 'u'));
}

TEST_F(Enforce, DelayedUniqueCheckJudgesTheKeysAtTheEndOfTheStatement) {
  Index *x = index(child, 1);  // the index itself lets duplicates in
  ukey(child, x, "UK1");
  std::vector<ROWID> ids = put(child, {{1, 1, 0}, {2, 2, 0}});
  delay_check_unique = true;
  // Swapping two keys in one statement passes.
  begin();
  statement([&] {
    update_table_row(child, ids[0], ints_row(child, {1, 1, 0}), set(child, {{1, 2}}), true, 0);
    update_table_row(child, ids[1], ints_row(child, {2, 2, 0}), set(child, {{1, 1}}), true, 0);
  });
  // Two rows holding one key when the statement ends raise 12 then.
  int err = error_of([&] {
    statement([&] { update_table_row(child, ids[0], ints_row(child, {1, 2, 0}), set(child, {{1, 1}}), true, 0); });
  }).number;
  EXPECT_EQ(err, 12);
}

TEST_F(Enforce, SerialisedRowFormsReadTheKeyFromTheStoredRow) {
  std::vector<ROWID> ids = put(child, {{1, 7, 0}, {2, N, 0}});
  Index *p1 = index(child, 1), *id = index(child, 2);
  begin();
  int key_col[] = {0}, p1_col[] = {1};
  // A stored row's own key finds the row itself once; NULL finds nothing.
  auto with_row = [&](ROWID rid, auto fn) {
    ZPVar img{};
    load_table_ai_row(child, rid, &img);
    auto *row = reinterpret_cast<SRow *>(const_cast<char *>(var_data(&img)) + ROW_HDR_LEN);
    int got = fn(row);
    var_free(&img);
    return got;
  };
  EXPECT_EQ(with_row(ids[0], [&](SRow *r) { return btidx_check_unique(id, r, key_col, key_col, 1, 0); }), 1);
  EXPECT_NE(with_row(ids[0], [&](SRow *r) { return btidx_check_fkey(p1, r, p1_col, p1_col, 1, 0); }), 0);
  EXPECT_EQ(with_row(ids[1], [&](SRow *r) { return btidx_check_fkey(p1, r, p1_col, p1_col, 1, 0); }), 0);
}

// ---- replacing inserts -------------------------------------------------------------------

// R(ID, A) with unique keys on ID and on A and the check A > 0 after them.
class Replace : public Enforce {
 protected:
  void SetUp() override {
    Enforce::SetUp();
    r = table("R", {col("ID", "INTEGER", -1, true), col("A")}, {{"\"ID\"", 1, true}, {"\"A\"", 1, true}});
    ukey(r, index(r, 0), "UK_ID");
    ukey(r, index(r, 1), "UK_A");
    check(r, cmp_const(r, 1, ">", 0), {1});
  }
  Table *r = nullptr;
  std::vector<std::string> sorted_rows() {
    std::vector<std::string> v = rows_of(r);
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Replace, RowsInTheWayOfEveryKeyGoAndTheNewRowIsStored) {
  put(r, {{1, 10}, {2, 20}, {3, 30}});
  TransCtl *b = begin();
  ROWID id = insert_table_row(r, ints_row(r, {1, 20}), ROW_MODE_REPLACE);
  EXPECT_NE(id.pos, kNoRowPos);
  commit(b);
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"1,20", "3,30"}));
  // The emptied keys take new rows; the replaced one refuses a plain insert.
  b = begin();
  EXPECT_EQ(error_of([&] { insert_table_row(r, ints_row(r, {2, 10}), 0); }).number, 0);
  EXPECT_EQ(error_of([&] { insert_table_row(r, ints_row(r, {1, 40}), 0); }).number, 12);
  rollback(b);
}

TEST_F(Replace, ARowWhoseKeyMovedAwayInTheTransactionStays) {
  std::vector<ROWID> ids = put(r, {{1, 10}, {2, 20}});
  TransCtl *b = begin();
  // The row's old entry under ID 1 stays in the index until commit; the
  // new row's A conflicts with the second row, which starts the replacing.
  update_table_row(r, ids[0], ints_row(r, {1, 10}), set(r, {{0, 5}}), true, 0);
  insert_table_row(r, ints_row(r, {1, 20}), ROW_MODE_REPLACE);
  commit(b);
  EXPECT_EQ(sorted_rows(), (std::vector<std::string>{"1,20", "5,10"}));
}

TEST_F(Replace, TheChecksAfterTheFailedKeyStillJudgeTheNewRow) {
  put(r, {{1, 10}});
  TransCtl *b = begin();
  EXPECT_EQ(error_of([&] { insert_table_row(r, ints_row(r, {1, -5}), ROW_MODE_REPLACE); }).number, 366);
  rollback(b);
  EXPECT_EQ(sorted_rows(), std::vector<std::string>{"1,10"});
}

// ---- foreign keys ----------------------------------------------------------------------

TEST_F(Enforce, MissingParentRaises233AndNullKeysFollowTheMatchType) {
  put(parent, {{1, 0}});
  struct Case {
    const char *what;
    char match;
    int32_t p1;
    int err;
  } cases[] = {
      {"existing parent", 'U', 1, 0},
      {"missing parent", 'U', 9, 233},
      {"NULL under simple match", 'U', N, 0},
      {"NULL under MATCH FULL (all NULL)", 'F', N, 0},
      {"missing parent under MATCH FULL", 'F', 9, 233},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FKey fk = fkey(child, parent, pidx, {1}, {0}, c.match);
    TransCtl *b = begin();
    EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {1, c.p1, 0}), 0); }).number, c.err);
    rollback(b);
    cons_unlink(child, fk.check);
    cons_unlink(parent, fk.action);
  }
}

TEST_F(Enforce, MatchFullRefusesAPartlyNullKeyWithoutProbing) {
  Index *px = index(parent, 1);
  FKey fk = fkey(child, parent, px, {1, 2}, {0, 1}, 'F');
  px->valid = IDX_INVALID;  // a probe would raise 56
  begin();
  EXPECT_EQ(error_of([&] { check_fkey(fk.check, child, ints_row(child, {1, 1, N}), nullptr, 'i'); }).number, 233);
  EXPECT_TRUE(check_fkey(fk.check, child, ints_row(child, {1, N, N}), nullptr, 'i'));
  fk.check->match_type = 'U';
  EXPECT_TRUE(check_fkey(fk.check, child, ints_row(child, {1, 1, N}), nullptr, 'i'));
  px->valid = IDX_VALID;
}

TEST_F(Enforce, SelfReferenceAndUnchangedKeysPassWithoutAParent) {
  // C.P1 refers to C.ID of the same table.
  Index *cx = index(child, 2);
  FKey fk = fkey(child, child, cx, {1}, {0});
  begin();
  EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {5, 5, 0}), 0); }).number, 0);
  EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {6, 7, 0}), 0); }).number, 233);
  // An update that leaves the key alone does not probe, even for a row whose
  // parent went away.
  cx->valid = IDX_INVALID;
  EXPECT_TRUE(check_fkey(fk.check, child, set(child, {{2, 3}}), ints_row(child, {6, 7, 0}), 'u'));
  EXPECT_TRUE(check_fkey(fk.check, child, set(child, {{1, 7}}), ints_row(child, {6, 7, 0}), 'u'));
  EXPECT_NE(error_of([&] { check_fkey(fk.check, child, set(child, {{1, 8}}), ints_row(child, {6, 7, 0}), 'u'); })
                .number,
            0);
  cx->valid = IDX_VALID;
  EXPECT_TRUE(check_fkey(fk.check, child, nullptr, ints_row(child, {6, 7, 0}), 'd'));
}

TEST_F(Enforce, KeyThatCannotBeLinkedRaises977) {
  // No catalog row names the key: linking it fails.
  fkey(child, parent, nullptr, {1}, {0});
  begin();
  EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {1, 1, 0}), 0); }).number, 977);
}

TEST_F(Enforce, IntegerParentKeyIsFoundFromABigintChildColumn) {
  Table *big = table("CB", {col("ID", "INTEGER", -1, true), col("P", "BIGINT")});
  FKey fk = fkey(big, parent, pidx, {1}, {0});
  put(parent, {{3, 0}});
  begin();
  Record *r = record(big);
  r->cols[0] = i4(1);
  int64_t v = 3;
  r->cols[1] = cell(std::string(reinterpret_cast<char *>(&v), 8));
  EXPECT_TRUE(check_fkey(fk.check, big, r, nullptr, 'i'));
  v = 4;
  r->cols[1] = cell(std::string(reinterpret_cast<char *>(&v), 8));
  EXPECT_EQ(error_of([&] { check_fkey(fk.check, big, r, nullptr, 'i'); }).number, 233);
}

// ---- deferred foreign keys --------------------------------------------------------------

TEST_F(Enforce, DeferredKeyAcceptsTheChildFirstAndJudgesAtCommit) {
  fkey(child, parent, pidx, {1}, {0}, 'U', 'n', 'n', true);
  // The parent comes later in the transaction: the commit passes.
  TransCtl *b = begin();
  insert_table_row(child, ints_row(child, {1, 7, 0}), 0);
  insert_table_row(parent, ints_row(parent, {7, 0}), 0);
  EXPECT_EQ(error_of([&] { commit(b); }).number, 0);
  // The parent never comes: the commit fails with 233 and the child row
  // does not stay.
  b = begin();
  insert_table_row(child, ints_row(child, {2, 8, 0}), 0);
  EXPECT_EQ(error_of([&] { commit(b); }).number, 233);
  rollback(b);
  EXPECT_EQ(rows_of(child), std::vector<std::string>{"1,7,0"});
  // A row deleted before the commit is not judged.
  b = begin();
  ROWID id = insert_table_row(child, ints_row(child, {3, 9, 0}), 0);
  delete_table_row(child, id, ints_row(child, {3, 9, 0}), 0);
  EXPECT_EQ(error_of([&] { commit(b); }).number, 0);
}

// ---- check conditions --------------------------------------------------------------------

TEST_F(Enforce, FalseConditionRaises366AndNullPasses) {
  check(child, cmp_const(child, 1, ">", 0), {1});  // P1 > 0
  begin();
  const struct {
    int32_t p1;
    int err;
  } cases[] = {{1, 0}, {0, 366}, {-5, 366}, {N, 0}};
  int32_t id = 1;
  for (const auto &c : cases)
    EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {id++, c.p1, 0}), 0); }).number, c.err) << c.p1;
}

TEST_F(Enforce, UpdateReEvaluatesOnlyWhenAReadColumnIsAssigned) {
  put(child, {{1, 0, 0}});  // stored before the check existed
  CheckCons *k = check(child, cmp_const(child, 1, ">", 0), {1});
  begin();
  Record *old = ints_row(child, {1, 0, 0});
  // Another column assigned: the condition is not evaluated.
  EXPECT_TRUE(check_val(k, child, set(child, {{2, 4}}), old, 'u'));
  // The read column assigned its own (failing) value: evaluated again.
  EXPECT_EQ(error_of([&] { check_val(k, child, set(child, {{1, 0}}), old, 'u'); }).number, 366);
  EXPECT_TRUE(check_val(k, child, set(child, {{1, 3}}), old, 'u'));
  EXPECT_EQ(error_of([&] { check_val(k, child, nullptr, old, 'd'); }).number, 366);
}

TEST_F(Enforce, ConditionReadsTheUnassignedColumnsOldValues) {
  // P1 > P2 over an update that assigns P1 only.
  TType *ty = child->fields[1].type;
  Eval *cond = make_oper_node(child->mem, get_operator(">", ty, ty), make_field_val(child->mem, child, 1, 0, 0),
                              make_field_val(child->mem, child, 2, 0, 0), nullptr);
  cond->type = TID_BOOL;
  CheckCons *k = check(child, cond, {1, 2});
  begin();
  Record *old = ints_row(child, {1, 9, 5});
  EXPECT_EQ(error_of([&] { check_val(k, child, set(child, {{1, 4}}), old, 'u'); }).number, 366);
  EXPECT_TRUE(check_val(k, child, set(child, {{1, 6}}), old, 'u'));
}

// ---- records -------------------------------------------------------------------------------

TEST_F(Enforce, InvalidRecordRaises1246AndDisabledOnesAreSkipped) {
  CheckCons *k = check(child, cmp_const(child, 1, ">", 0), {1}, "CK_BAD");
  begin();
  k->valid = 0;
  EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {1, 1, 0}), 0); }).number, 1246);
  k->enabled = 0;
  EXPECT_EQ(error_of([&] { insert_table_row(child, ints_row(child, {2, -1, 0}), 0); }).number, 0);
}

TEST_F(Enforce, IgnoreModeSkipsARowThatACheckRefuses) {
  check(child, cmp_const(child, 1, ">", 0), {1});
  begin();
  ROWID skipped = insert_table_row(child, ints_row(child, {1, -1, 0}), ROW_MODE_IGNORE);
  EXPECT_EQ(skipped.pos, kNoRowPos);
  EXPECT_EQ(skipped.rec_id, 0u);
  EXPECT_EQ(curr_thd()->err_no, 0);
}

}  // namespace enforce_check_test
