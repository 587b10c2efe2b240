// The catalog cursor over stored system tables: keys and filter, the rows
// collected at begin, getters of the current row, update and remove in the
// caller's transaction (also read back after a reload from the data files),
// the edge cases of begin and next, the errors of unknown columns and of
// changes through a read-only cursor, and the bounded retry of a failing
// collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "executor/exec_key.h"
#include "executor/scan.h"
#include "storage/bufio.h"
#include "storage/buffer.h"
#include "storage/expr_iface.h"
#include "storage/gstore_ctl.h"
#include "storage/srow.h"
#include "storage/tablespace.h"
#include "test_cscan_fixture.h"
#include "types/string/lob_desc.h"

namespace cscan_cursor_test {

using cscan_test::CataEnv;

using cscan_test::error_of;
using cscan_test::Raised;

class CScanTest : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    users_ = tab("SYS_USERS");
    TransCtl *b = begin();
    add_user(1, 101, "alice", "al", true);
    add_user(1, 102, "bob", "");
    add_user(1, 103, "carol_the_long_name");
    add_user(2, 201, "dave");
    commit(b);
    begin();
  }

  // A cursor freed at the end of the scope.
  CScanHold cursor(int db, const char *key, ZPVar *value, bool for_update = false, Table *t = nullptr) {
    return CScanHold(cscan_new(curr_mem(), db, t ? t : users_, key, value, for_update));
  }
  // USER_ID of every row of the cursor, in order.
  static std::vector<int> ids(CScan *s) {
    std::vector<int> out;
    if (s->begin())
      while (s->next()) out.push_back(get_field_i4(s, "USER_ID"));
    return out;
  }
  std::vector<int> ids_of(int db, const char *key = nullptr, ZPVar *value = nullptr) {
    CScanHold s = cursor(db, key, value);
    return ids(s.get());
  }
  static std::string str(CScan *s, const char *col) {
    char *p = get_field_str(s, col);
    std::string out = p ? p : "(null)";
    mc_free(p);
    return out;
  }

  // Writes the data files as they are and drops every in-memory copy of
  // the stored state (buffers, store and gstore records, open system
  // tables), then opens the system tables again from the files.
  void reload() {
    flush_xcache();
    flush_redo_log(0);
    for (int i = 0; i < SPACE_MAX; i++)
      if (all_spaces[i]) {
        ASSERT_TRUE(flush_space_buffs(i)) << i;
      }
    eliminate_lru_buffers(1 << 20);
    gstore_cache_reset();
    init_gstore_mgr();
    sys_load_all_gstores();
    reload_stores();
    uncache_tables();
    open_tables();
    users_ = tab("SYS_USERS");
  }

  Table *users_ = nullptr;
};

TEST_F(CScanTest, KeysSelectRowsOfOneDatabaseOrAll) {
  ZPVar id = i4(102), name = text("CAROL_THE_LONG_NAME"), db2 = i4(2);
  struct Case {
    int db;
    const char *key;
    ZPVar *value;
    std::vector<int> want;
  } cases[] = {
      {1, nullptr, nullptr, {101, 102, 103}},
      {2, nullptr, nullptr, {201}},
      {0, nullptr, nullptr, {101, 102, 103, 201}},  // no key: every database
      {-1, "DB_ID", &db2, {201}},                    // key only: sequential
      {1, "USER_ID", &id, {102}},
      {1, "user_name", &name, {103}},  // other case: SYS_USERS texts fold
      {3, nullptr, nullptr, {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.db) + " " + (c.key ? c.key : "-"));
    EXPECT_EQ(ids_of(c.db, c.key, c.value), c.want);
  }
  // A further key joins the filter.
  CScanHold s = cursor(1, nullptr, nullptr);
  ZPVar locked{};
  locked.len = 1;
  locked.flags = VAR_NOTNULL;
  locked.val.bytes[0] = 1;
  s->add_key("LOCKED", &locked);
  EXPECT_EQ(ids(s.get()), std::vector<int>{101});
}

TEST_F(CScanTest, CharacterKeysFoldOnlyOnTheThreeIdentityTables) {
  g_cata_caps = false;  // cata_case_sensitive on
  ZPVar upper = text("ALICE");
  EXPECT_EQ(ids_of(1, "USER_NAME", &upper), std::vector<int>{101});
  // Elsewhere the text must match exactly then.
  Table *objs = tab("SYS_OBJECTS");
  Record *r = record(objs);
  set_field_i4(r, objs, "DB_ID", 1);
  set_field_i4(r, objs, "OBJ_ID", 7);
  set_field_str(r, objs, "OBJ_NAME", "tab_a");
  insert_table_row(objs, r, 0);
  ZPVar lower = text("tab_a"), other = text("TAB_A");
  for (auto [value, want] : {std::pair<ZPVar *, int>{&lower, 1}, {&other, 0}}) {
    CScanHold s = cursor(1, "OBJ_NAME", value, false, objs);
    int n = 0;
    if (s->begin())
      while (s->next()) n++;
    EXPECT_EQ(n, want);
  }
  g_cata_caps = true;
  CScanHold s = cursor(1, "OBJ_NAME", &other, false, objs);
  EXPECT_TRUE(s->begin());
}

TEST_F(CScanTest, GettersReadTheCurrentRow) {
  ZPVar id = i4(101);
  CScanHold s = cursor(1, "USER_ID", &id);
  ASSERT_TRUE(s->begin());
  // Before next there is no current row: everything reads as NULL.
  EXPECT_TRUE(cata_test_null(s.get(), "USER_NAME"));
  ASSERT_TRUE(s->next());
  EXPECT_EQ(str(s.get(), "USER_NAME"), "alice");
  EXPECT_EQ(get_field_len(s.get(), "USER_NAME"), 5);
  EXPECT_EQ(get_field_char(s.get(), "USER_NAME"), 'a');
  EXPECT_EQ(std::string(static_cast<const char *>(get_field_bin(s.get(), "ALIAS")), 2), "al");
  EXPECT_TRUE(get_field_bool(s.get(), "LOCKED"));
  EXPECT_EQ(get_field_i4(s.get(), "LOCKED"), 1);  // a BOOLEAN TRUE read as INTEGER
  EXPECT_EQ(get_field_oid(s.get(), "LOCKED"), 1);
  EXPECT_EQ(get_field_i1(s.get(), "LOCKED"), 1);
  EXPECT_EQ(get_field_i4(s.get(), "PRIORITY"), 1010);
  EXPECT_EQ(get_field_i2(s.get(), "PRIORITY"), 1010);
  EXPECT_EQ(get_field_i8(s.get(), "PRIORITY"), 1010);  // the cell was cleared before the 4 bytes
  // NULL columns.
  EXPECT_TRUE(cata_test_null(s.get(), "TRUST_IP"));
  EXPECT_EQ(get_field_str(s.get(), "TRUST_IP"), nullptr);
  EXPECT_EQ(get_field_bin(s.get(), "TRUST_IP"), nullptr);
  EXPECT_EQ(get_field_len(s.get(), "TRUST_IP"), 0);
  EXPECT_EQ(get_field_i8(s.get(), "ZLS_CIDS"), 0);
  EXPECT_EQ(get_field_r8(s.get(), "ZLS_CIDS"), 0.0);
  EXPECT_EQ(get_field_r4(s.get(), "IO_QUOTA"), 0.0f);
  EXPECT_EQ(get_field_char(s.get(), "TRUST_IP"), 0);
  EXPECT_EQ(get_field_clob(s.get(), "TRUST_IP"), nullptr);

  // An empty text is a one-byte block holding NUL, not null.
  ZPVar bob = i4(102);
  CScanHold b = cursor(1, "USER_ID", &bob);
  ASSERT_TRUE(b->begin() && b->next());
  char *empty = get_field_str(b.get(), "ALIAS");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_FALSE(cata_test_null(b.get(), "ALIAS"));
  mc_free(empty);
}

TEST_F(CScanTest, ClobGetterCopiesTheLoadedObject) {
  ZPVar id = i4(101);
  CScanHold s = cursor(1, "USER_ID", &id);
  ASSERT_TRUE(s->begin() && s->next());
  // The current row's TRUST_IP cell made to hold a descriptor, as a CLOB
  // column of a stored row does.
  ZPVar *cell = &s->values()[cata_col_no(users_, "TRUST_IP")];
  Blob b{};
  blob_set_kind(&b, LOB_BORROWED);
  b.ref.ptr = const_cast<char *>("create view v");
  b.len = 13;
  cell->val.ptr = &b;
  cell->len = sizeof b;
  cell->flags = VAR_NOTNULL | VAR_BYPTR;
  char *text = get_field_clob(s.get(), "TRUST_IP");
  EXPECT_STREQ(text, "create view v");
  mc_free(text);
  // A LOB id whose global store does not exist names no bytes.
  blob_set_kind(&b, LOB_STORED);
  b.ref.lob_id = 5;
  char *none = nullptr;
  EXPECT_EQ(error_of([&] { none = get_field_clob(s.get(), "TRUST_IP"); }).number, 0);
  EXPECT_TRUE(none == nullptr || *none == 0);
  mc_free(none);
  cell->flags = 0;
}

TEST_F(CScanTest, BeginAndNextEdges) {
  ZPVar none = i4(999);
  CScanHold empty = cursor(1, "USER_ID", &none);
  EXPECT_FALSE(empty->begin());
  EXPECT_FALSE(empty->next());
  EXPECT_EQ(empty->cur, -1);

  CScanHold s = cursor(1, nullptr, nullptr);
  ASSERT_TRUE(s->begin());
  EXPECT_EQ(s->rows.count, 3);
  while (s->next()) {
  }
  // After the last row next stays false and the last values stay readable.
  EXPECT_FALSE(s->next());
  EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 103);
  EXPECT_EQ(str(s.get(), "USER_NAME"), "carol_the_long_name");
  // A second begin reads afresh, including rows added meanwhile.
  add_user(1, 104, "erin");
  EXPECT_EQ(ids(s.get()), (std::vector<int>{101, 102, 103, 104}));
}

TEST_F(CScanTest, UpdateKeepsTheColumnsItDoesNotSetAlsoAfterReload) {
  ZPVar id = i4(101);
  {
    CScanHold s = cursor(1, "USER_ID", &id, true);
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(users_);
    init_record(r, s.get());
    // The copy: longer values in owned buffers, nothing marked assigned.
    const ZPVar &name = r->cols[cata_col_no(users_, "USER_NAME")];
    EXPECT_EQ(name.len, 5u);
    for (int i = 0; i < r->col_num; i++) EXPECT_EQ(r->cols[i].flags2 & 0x02, 0) << i;
    set_field_i4(r, users_, "PRIORITY", 7);
    s->update(r);
  }
  // Only some columns set, the rest left NULL: the old values stay; a
  // column set to NULL becomes NULL.
  ZPVar bob = i4(102);
  {
    CScanHold s = cursor(1, "USER_ID", &bob, true);
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(users_);
    set_field_str(r, users_, "TRUST_IP", "10.0.0.0/8 and a long tail");
    set_field_str(r, users_, "ALIAS", nullptr);
    s->update(r);
  }
  commit(blocks_.back());
  begin();
  auto check = [&] {
    CScanHold a = cursor(1, "USER_ID", &id);
    ASSERT_TRUE(a->begin() && a->next());
    EXPECT_EQ(get_field_i4(a.get(), "PRIORITY"), 7);
    EXPECT_EQ(str(a.get(), "USER_NAME"), "alice");
    EXPECT_EQ(str(a.get(), "ALIAS"), "al");
    EXPECT_TRUE(get_field_bool(a.get(), "LOCKED"));
    EXPECT_EQ(get_field_i4(a.get(), "DB_ID"), 1);
    EXPECT_FALSE(a->next());
    CScanHold b = cursor(1, "USER_ID", &bob);
    ASSERT_TRUE(b->begin() && b->next());
    EXPECT_EQ(str(b.get(), "USER_NAME"), "bob");
    EXPECT_EQ(str(b.get(), "TRUST_IP"), "10.0.0.0/8 and a long tail");
    EXPECT_TRUE(cata_test_null(b.get(), "ALIAS"));
    EXPECT_EQ(get_field_i4(b.get(), "PRIORITY"), 1020);
    EXPECT_EQ(ids_of(1), (std::vector<int>{101, 102, 103}));
  };
  check();
  reload();
  check();
}

TEST_F(CScanTest, RemoveDeletesTheCurrentRowAndRollbackBringsItBack) {
  ZPVar id = i4(102);
  {
    CScanHold s = cursor(1, "USER_ID", &id, true);
    ASSERT_TRUE(s->begin() && s->next());
    s->remove();
  }
  EXPECT_EQ(ids_of(1), (std::vector<int>{101, 103}));
  rollback(blocks_.back());
  begin();
  EXPECT_EQ(ids_of(1), (std::vector<int>{101, 102, 103}));
  {
    CScanHold s = cursor(1, nullptr, nullptr, true);
    ASSERT_TRUE(s->begin());
    while (s->next())
      if (get_field_i4(s.get(), "USER_ID") != 103) s->remove();
  }
  commit(blocks_.back());
  begin();
  EXPECT_EQ(ids_of(0), (std::vector<int>{103, 201}));
  // A row without a stored position is left alone.
  CScanHold s = cursor(1, nullptr, nullptr, true);
  ASSERT_TRUE(s->begin() && s->next());
  ZPVar *rowid = &s->values()[s->nvals - 2];
  std::memset(const_cast<char *>(var_data(rowid)), 0, 8);
  s->remove();
  EXPECT_EQ(ids_of(1), std::vector<int>{103});
}

TEST_F(CScanTest, UnknownColumnsRaise654AndLeaveTheCursorToItsOwner) {
  ZPVar id = i4(101);
  CScanHold s = cursor(1, "USER_ID", &id);
  ASSERT_TRUE(s->begin() && s->next());
  std::vector<std::function<void()>> getters = {
      [&] { get_field_i4(s.get(), "NOPE"); },       [&] { get_field_str(s.get(), "NOPE"); },
      [&] { get_field_bin(s.get(), "NOPE"); },      [&] { cata_test_null(s.get(), "NOPE"); },
      [&] { get_field_clob(s.get(), "NOPE"); },     [&] { get_field_r8(s.get(), "NOPE"); },
      [&] { get_field_i4(s.get(), "ROWID"); },  // pseudo columns are not reachable
  };
  for (auto &g : getters) {
    Raised e = error_of(g);
    EXPECT_EQ(e.number, 654);
    EXPECT_EQ(e.level, 3);
    EXPECT_EQ(e.code, 16024);
  }
  EXPECT_STREQ(curr_thd()->err_msg, "关系SYS_USERS不含字段ROWID");
  // The cursor is intact.
  EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 101);
  // Other letter case: found while names fold, 654 when they do not.
  EXPECT_EQ(get_field_i4(s.get(), "user_id"), 101);
  g_cata_caps = false;
  EXPECT_EQ(error_of([&] { get_field_i4(s.get(), "user_id"); }).number, 654);

  // The constructor and add_key check their column names too.
  ZPVar v = i4(1);
  Table *kw = tab("SYS_KEYWORDS");  // first column KEYWORD, not DB_ID
  struct Case {
    std::function<void()> f;
    const char *msg;
  } cases[] = {
      {[&] { cscan_free(cscan_new(curr_mem(), 1, kw, nullptr, nullptr, false)); }, "关系SYS_KEYWORDS不含字段DB_ID"},
      {[&] { cscan_free(cscan_new(curr_mem(), 1, users_, "NOPE", &v, false)); }, "关系SYS_USERS不含字段NOPE"},
      {[&] { cscan_free(cscan_new(curr_mem(), 0, users_, "user_id", &v, false)); }, "关系SYS_USERS不含字段user_id"},
      {[&] { s->add_key("NOPE2", &v); }, "关系SYS_USERS不含字段NOPE2"},
  };
  for (Case &c : cases) {
    Raised e = error_of(c.f);
    EXPECT_EQ(e.number, 654) << c.msg;
    EXPECT_STREQ(curr_thd()->err_msg, c.msg);
  }
  // A failed construction leaves the thread's workspace counter alone.
  set_ws_counter(40);
  EXPECT_EQ(error_of([&] { cscan_free(cscan_new(curr_mem(), 1, users_, "NOPE", &v, false)); }).number, 654);
  EXPECT_EQ(ws_counter(), 40);
  set_ws_counter(0);
}

TEST_F(CScanTest, ChangesNeedACursorOpenedForUpdateAndACurrentRow) {
#ifdef NDEBUG
  ZPVar id = i4(101);
  CScanHold ro = cursor(1, "USER_ID", &id, false);
  ASSERT_TRUE(ro->begin() && ro->next());
  Record *r = record(users_);
  init_record(r, ro.get());
  EXPECT_EQ(error_of([&] { ro->update(r); }).number, ERR_UNSUPPORTED_OP);
  EXPECT_EQ(error_of([&] { ro->remove(); }).number, ERR_UNSUPPORTED_OP);
  CScanHold rw = cursor(1, "USER_ID", &id, true);
  ASSERT_TRUE(rw->begin());
  EXPECT_EQ(error_of([&] { rw->remove(); }).number, ERR_UNSUPPORTED_OP);  // next not called yet
  EXPECT_EQ(ids_of(1), (std::vector<int>{101, 102, 103}));
#else
  GTEST_SKIP() << "a debug build stops at the assertion";
#endif
}

// The evaluator with injected failures: while `fail_left` is above 0,
// every evaluation after `pass` successful ones (counted since the last
// failure) raises error `fail_no` at `fail_level`; later ones evaluate.
ComputeExprFn g_real_eval = nullptr;
std::atomic<int> g_fail_left{0}, g_failed{0}, g_passed{0};
int g_pass = 0, g_fail_level = 3, g_fail_no = 565;
void failing_eval(Eval *e, ZPVar *out, char *ws) {
  if (g_fail_left > 0 && g_passed++ >= g_pass) {
    g_passed = 0;
    g_fail_left--;
    g_failed++;
    zp_raise(g_fail_level, g_fail_no);
  }
  g_real_eval(e, out, ws);
}

TEST_F(CScanTest, CollectionRetriesLowLevelErrorsTenTimesThenRaises) {
  g_real_eval = compute_expr_fn;
  compute_expr_fn = failing_eval;
  cscan_retry_us = 1000;
  struct Case {
    int fail, level, number;
    int want_failed;  // evaluations that raised
    int want_error;   // 0: begin returns the rows
  } cases[] = {
      {3, 3, 565, 3, 0},        // retried; no row of the failed attempts is kept
      {10, 3, 874, 10, 0},      // the tenth retry succeeds
      {1000, 3, 874, 11, 874},  // the first attempt and ten retries, then the error
      {1000, 4, 1, 1, 1},       // a higher level passes at once
  };
  // Each failing attempt has collected a row or two before it fails.
  g_pass = 2 * users_->field_num;
  for (Case &c : cases) {
    SCOPED_TRACE(c.fail);
    g_fail_left = c.fail;
    g_failed = 0;
    g_passed = 0;
    g_fail_level = c.level;
    g_fail_no = c.number;
    CScanHold s = cursor(1, nullptr, nullptr);
    Raised e = error_of([&] {
      EXPECT_TRUE(s->begin());
      EXPECT_EQ(s->rows.count, 3);
    });
    EXPECT_EQ(e.number, c.want_error);
    EXPECT_EQ(g_failed, c.want_failed);
    if (c.want_error != 0) {
      EXPECT_FALSE(s->next());  // nothing of a failed collection is walked
    }
  }
  g_fail_left = 0;
  compute_expr_fn = g_real_eval;
}

// Unpacking an image: NULL, empty, inline and pointed-to values, with one-
// and two-byte offset entries.
TEST(CScanSRow, Srow2varsUnpacksEveryValueKind) {
  std::string longer(300, 'x');
  for (bool wide : {false, true}) {
    ZPVar in[5] = {};
    var_set_bytes(&in[1], "", 0);
    var_set_bytes(&in[2], "12345678", 8);
    var_set_bytes(&in[3], "123456789", 9);
    if (wide) var_set_bytes(&in[4], longer.data(), 300);
    else var_set_bytes(&in[4], "tail", 4);
    int len = 0;
    SRow *row = make_srow(in, 5, len);
    EXPECT_EQ(srow_wide(row), wide);
    ZPVar out[5] = {};
    var_set_bytes(&out[0], "stale value that owns a buffer", 30);
    char *kept = out[0].buf;
    srow2vars(row, out);
    EXPECT_TRUE(var_is_null(&out[0]));
    EXPECT_EQ(out[0].len, 0u);
    EXPECT_EQ(out[0].buf, kept);  // the owned buffer is kept for reuse
    EXPECT_FALSE(var_is_null(&out[1]));
    EXPECT_EQ(out[1].len, 0u);
    EXPECT_EQ(out[2].flags & VAR_BYPTR, 0);
    EXPECT_EQ(std::string(out[2].val.bytes, 8), "12345678");
    EXPECT_EQ(out[3].flags & VAR_BYPTR, VAR_BYPTR);
    const char *img = reinterpret_cast<const char *>(row);
    EXPECT_TRUE(var_data(&out[3]) > img && var_data(&out[3]) < img + len);  // no copy
    EXPECT_EQ(std::string(var_data(&out[3]), 9), "123456789");
    EXPECT_EQ(std::string(var_data(&out[4]), out[4].len), wide ? longer : "tail");
    for (ZPVar &v : in) var_free(&v);
    for (ZPVar &v : out) var_free(&v);
    mc_free(row);
  }
}

}  // namespace cscan_cursor_test

namespace cscan_cursor_test {

// The index a cursor chooses and how many of its keys are bound, with the
// rows it then returns.
TEST_F(CScanTest, IndexChoice) {
  ZPVar name = text("BOB"), alias = text("al"), oid = i4(7), db1 = i4(1);
  Table *objs = tab("SYS_OBJECTS");
  Record *r = record(objs);
  set_field_i4(r, objs, "DB_ID", 1);
  set_field_i4(r, objs, "OBJ_ID", 7);
  set_field_str(r, objs, "OBJ_NAME", "T7");
  insert_table_row(objs, r, 0);
  struct Case {
    bool name_idx;
    int db;
    Table *t;
    const char *key;
    ZPVar *value;
    const char *index;  // null: sequential scan
    int bound;
    std::vector<int> want;  // USER_ID, or OBJ_ID for SYS_OBJECTS
  } cases[] = {
      {false, 1, users_, "USER_NAME", &name, "ALIAS_IDX", 1, {102}},  // USER_IDX passed over
      {true, 1, users_, "USER_NAME", &name, "USER_IDX", 2, {102}},
      {false, 1, users_, "ALIAS", &alias, "ALIAS_IDX", 2, {101}},
      {true, 1, users_, "ALIAS", &alias, "ALIAS_IDX", 2, {101}},
      {false, 1, users_, nullptr, nullptr, "ALIAS_IDX", 1, {101, 102, 103}},
      {true, 1, users_, nullptr, nullptr, "USER_IDX", 1, {101, 102, 103}},
      {false, 0, users_, "USER_NAME", &name, nullptr, 0, {102}},
      {false, 0, users_, "DB_ID", &db1, "ALIAS_IDX", 1, {101, 102, 103}},  // a DB_ID key binds it
      {false, 0, users_, nullptr, nullptr, nullptr, 0, {101, 102, 103, 201}},
      {false, 1, objs, "OBJ_ID", &oid, "OBJ_IDX2", 2, {7}},
      {true, 1, objs, "OBJ_ID", &oid, "OBJ_IDX2", 2, {7}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(std::string(c.t->name) + " " + std::to_string(c.db) + " " + (c.key ? c.key : "-") +
                 (c.name_idx ? " name_idx" : ""));
    enable_sys_name_idx = c.name_idx;
    CScanHold s = cursor(c.db, c.key, c.value, false, c.t);
    if (c.index == nullptr) {
      EXPECT_EQ(s->index, nullptr);
    } else {
      ASSERT_NE(s->index, nullptr);
      EXPECT_STREQ(s->index->index_name, c.index);
      ASSERT_NE(s->idx_key, nullptr);
      EXPECT_EQ(s->idx_key->num, c.bound);
    }
    std::vector<int> got;
    const char *id_col = c.t == objs ? "OBJ_ID" : "USER_ID";
    if (s->begin())
      while (s->next()) got.push_back(get_field_i4(s.get(), id_col));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
  }
}

// Index entries follow updates and removals: a renamed user is found by its
// new name through the name index, not by the old one.
TEST_F(CScanTest, UpdatesAndRemovalsKeepTheIndexesInStep) {
  enable_sys_name_idx = true;
  ZPVar id = i4(102);
  {
    CScanHold s = cursor(1, "USER_ID", &id, true);
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(users_);
    set_field_str(r, users_, "USER_NAME", "robert");
    s->update(r);
  }
  commit(blocks_.back());
  begin();
  auto by_name = [&](const char *n) {
    ZPVar v = text(n);
    CScanHold s = cursor(1, "USER_NAME", &v);
    EXPECT_STREQ(s->index->index_name, "USER_IDX");
    return ids(s.get());
  };
  EXPECT_EQ(by_name("robert"), std::vector<int>{102});
  EXPECT_EQ(by_name("bob"), std::vector<int>{});
  {
    ZPVar v = text("robert");
    CScanHold s = cursor(1, "USER_NAME", &v, true);
    ASSERT_TRUE(s->begin() && s->next());
    s->remove();
  }
  commit(blocks_.back());
  begin();
  EXPECT_EQ(by_name("robert"), std::vector<int>{});
  EXPECT_EQ(ids_of(1), (std::vector<int>{101, 103}));
}

}  // namespace cscan_cursor_test
