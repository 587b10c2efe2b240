// Constraint records and SYS_CONSTRAINTS rows: the definition-text reader,
// the foreign-key list reader, letters, list publication and release, the
// choice of a foreign key's index; registration with generated names and
// the duplicate test, the removal and switch operations; loading a table's
// records (checks, foreign keys linked from both ends, late linking, the
// records left unlinked instead of dropped).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cons.h"
#include "catalog/cons_load.h"
#include "catalog/cons_rows.h"
#include "catalog/cata_reg.h"
#include "catalog/idx_open.h"
#include "catalog/idx_rows.h"
#include "catalog/tab_open.h"
#include "parser/expr_nodes.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "test_table_fixture.h"

namespace cons_test {

using table_test::col;
using table_test::TabDef;

using table_test::error_of;
using table_test::Raised;

// A table record with only named columns, for the readers that look names
// up (no catalog behind it), in the thread's memory context.
Table *fake_table(const std::vector<const char *> &names, int id = 77) {
  auto *t = static_cast<Table *>(mc_alloc0(curr_mem(), sizeof(Table)));
  t->obj_id = id;
  t->db_id = 1;
  t->obj_type = OBJ_TABLE;
  t->field_num = static_cast<int32_t>(names.size());
  t->fields = static_cast<Field *>(mc_alloc0(curr_mem(), (names.size() + 1) * sizeof(Field)));
  for (size_t i = 0; i < names.size(); i++) t->fields[i].name = const_cast<char *>(names[i]);
  t->mem = curr_mem();
  return t;
}

// An index of t over the given column numbers (only what key matching
// reads), appended to t's index list.
Index *hand_index(Table *t, const std::vector<int> &cols, bool unique = false, int8_t valid = IDX_VALID,
                  bool func_first = false) {
  const int n = static_cast<int>(cols.size());
  auto *x = static_cast<Index *>(mc_alloc0(t->mem, index_size(n)));
  x->db_id = t->db_id;
  x->table_id = t->obj_id;
  x->index_type = IDX_BTREE;
  x->table = t;
  x->mem = t->mem;
  x->key_num = n;
  x->valid = valid;
  x->is_unique = unique;
  x->parti_num = 1;
  x->subparti_num = 1;
  x->partis = static_cast<IdxParti *>(mc_alloc0(t->mem, sizeof(IdxParti)));
  x->copy_num = 1;
  for (int i = 0; i < n; i++) x->fields[i].field_no = cols[static_cast<size_t>(i)];
  if (func_first) x->fields[0].func_expr = reinterpret_cast<Expr *>(x);
  t->indexes = mc_lappend(t->mem, t->indexes, x);
  return x;
}

std::vector<std::string> tokens(const char *text) {
  std::string copy = text;
  std::vector<char> buf(copy.size() + 1);
  std::vector<std::string> out;
  int pos = 0;
  while (const char *tok = next_token(copy.data(), &pos, buf.data())) out.push_back(tok);
  return out;
}

template <class T>
std::vector<T *> of_kind(Table *t, int kind) {
  std::vector<T *> out;
  foreach_cell(c, t->constraints) {
    auto *x = static_cast<Constraint *>(lfirst(c));
    if (x->kind == kind) out.push_back(static_cast<T *>(x));
  }
  return out;
}

// ---- generated names -------------------------------------------------------------------

// The generator's state is per process: the case puts the seed back to the
// server's starting seed, so that it holds in any order of cases.
TEST(ConsNames, FirstDrawIsTheSeedsAndNamesDifferByTheCounter) {
  char a[64], b[64];
  name_rand_reset(37);
  gen_cons_name(a);
  gen_cons_name(b);
  EXPECT_EQ(std::string(a).rfind("CONS_S425", 0), 0u) << a;
  EXPECT_EQ(std::string(b).rfind("CONS_S", 0), 0u) << b;
  EXPECT_NE(std::string(a), std::string(b));
}

TEST(ConsNames, ConcurrentDrawsNeverRepeat) {
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> th;
  for (int i = 0; i < kThreads; i++)
    th.emplace_back([&got, i] {
      char n[64];
      for (int k = 0; k < kEach; k++) {
        gen_cons_name(n);
        got[static_cast<size_t>(i)].push_back(n);
      }
    });
  for (auto &x : th) x.join();
  std::set<std::string> all;
  for (auto &v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

// ---- texts ------------------------------------------------------------------------------

TEST(ConsText, NextTokenSplitsDefinitionTexts) {
  struct Case {
    const char *text;
    std::vector<std::string> want;
  } cases[] = {
      {"(\"A\",\"B\")", {"(", "A", "B", ")"}},
      {"(A,B)", {"(", "A", "B)"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"(\"A\")(\"X\")", {"(", "A", ")", "(", "X", ")"}},
      {"\"A\",\"B\"", {"A", "B"}},
      {"\"a,b\",\"(\"", {"a,b", "("}},
      {"", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(ConsText, ParseFkFieldsResolvesBothListsOrNothing) {
  Table *t1 = fake_table({"A", "B", "C"});
  Table *t2 = fake_table({"X", "Y"});
  struct Case {
    const char *text;
    bool with_t2;
    int n;
    std::vector<int> a, b;
  } cases[] = {
      {"(\"A\",\"B\")(\"X\",\"Y\")", true, 2, {0, 1, 0}, {0, 1, 0}},
      {"(\"C\",\"A\")(\"Y\",\"X\")", true, 2, {2, 0, 0}, {1, 0, 0}},
      {"(\"B\")(\"Q\")", false, 1, {1, 0}, {0, 0}},
      {"(\"A\",\"ROWID\")(\"X\",\"Y\")", true, 0, {}, {}},
      {"(\"A\",\"NOPE\")(\"X\",\"Y\")", true, 0, {}, {}},
      {"(\"A\")(\"NOPE\")", true, 0, {}, {}},
      {"(\"A\",\"B\")(\"X\")", true, 0, {}, {}},  // lists of unequal length
      {"(\"A\")(\"X\",\"Y\")", true, 0, {}, {}},
      {"()(\"X\")", true, 0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    int *a = reinterpret_cast<int *>(1), *b = reinterpret_cast<int *>(1);
    int n = parse_fk_fields(curr_mem(), t1, c.with_t2 ? t2 : nullptr, text.data(), &a, &b);
    ASSERT_EQ(n, c.n);
    if (n == 0) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(b, nullptr);
      continue;
    }
    EXPECT_EQ(std::vector<int>(a, a + n + 1), c.a);
    EXPECT_EQ(std::vector<int>(b, b + n + 1), c.b);
  }
}

TEST(ConsText, ActionAndMatchLetters) {
  const std::pair<int, char> actions[] = {{0, 'n'}, {1, 'r'}, {2, 'c'}, {4, 'u'}, {8, 'd'}, {3, 0}, {16, 0}};
  for (auto [code, letter] : actions) EXPECT_EQ(fk_action_letter(code), letter) << code;
  EXPECT_EQ(fk_action_of(0), 'n');
  EXPECT_EQ(fk_match_letter("full"), 'F');
  EXPECT_EQ(fk_match_letter("PARTIAL"), 'P');
  EXPECT_EQ(fk_match_letter("UNSPECIFIED"), 'U');
  EXPECT_EQ(fk_match_letter(nullptr), 'U');
}

// ---- records -----------------------------------------------------------------------------

TEST(ConsRecords, ReleaseAndUnlinkKeepTheListWhole) {
  Table *t = fake_table({"A"});
  auto *k0 = static_cast<UniqueCons *>(mc_alloc0(t->mem, sizeof(UniqueCons)));
  k0->kind = CONS_UNIQUE;
  k0->keys = static_cast<int32_t *>(mc_alloc0(t->mem, 8));
  k0->keys[0] = 7;
  free_constraint(k0);  // kind 0 stays with its array
  EXPECT_EQ(k0->kind, CONS_UNIQUE);
  EXPECT_EQ(k0->keys[0], 7);

  auto refkey = [&](int child) {
    auto *k = static_cast<FkeyCons *>(mc_alloc0(t->mem, sizeof(FkeyCons)));
    k->kind = CONS_REFKEY;
    k->ref_table_id = child;
    k->keys = static_cast<int32_t *>(mc_alloc0(t->mem, 8));
    k->ref_cols = static_cast<int32_t *>(mc_alloc0(t->mem, 8));
    return k;
  };
  FkeyCons *a = refkey(5), *b = refkey(5), *c = refkey(6);
  cons_publish(t, t->mem, k0);
  cons_publish(t, t->mem, a);
  cons_publish(t, t->mem, b);
  cons_publish(t, t->mem, c);
  remove_fkey_cons(t, 5);  // only the first of two for table 5
  EXPECT_EQ(length(t->constraints), 3);
  EXPECT_EQ(lfirst(lnext(t->constraints)), b);
  remove_fkey_cons(t, 9);  // none: nothing
  EXPECT_EQ(length(t->constraints), 3);
  // Unlinking the last cell keeps the tail right for the next append.
  EXPECT_TRUE(cons_unlink(t, c));
  EXPECT_FALSE(cons_unlink(t, c));
  FkeyCons *d = refkey(8);
  cons_publish(t, t->mem, d);
  EXPECT_EQ(llast(t->constraints)->data.ptr, d);
  EXPECT_EQ(length(t->constraints), 3);
  // Unlinking the first cell moves the tail to the new first cell.
  EXPECT_TRUE(cons_unlink(t, k0));
  EXPECT_EQ(lfirst(t->constraints), b);
  EXPECT_EQ(llast(t->constraints)->data.ptr, d);
  free_constraints(t);
  EXPECT_EQ(t->constraints, nullptr);
}

// A row operation walks the list while another table's load appends to
// it: every walk sees a whole prefix of the appended records.
TEST(ConsRecords, AppendsArePublishedWholeToWalkers) {
  Table *t = fake_table({"A"});
  constexpr int kN = 20000;
  std::vector<Constraint> recs(kN);
  for (int i = 0; i < kN; i++) recs[static_cast<size_t>(i)].kind = CONS_CHECK;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread walker([&] {
    int last = 0;
    while (!done.load()) {
      int n = 0;
      for (List *c = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); c != nullptr;
           c = __atomic_load_n(&c->next, __ATOMIC_ACQUIRE)) {
        auto *r = static_cast<Constraint *>(lfirst(c));
        if (r != &recs[static_cast<size_t>(n)] || r->kind != CONS_CHECK) bad++;
        n++;
      }
      if (n < last) bad++;
      last = n;
    }
  });
  for (int i = 0; i < kN; i++) cons_publish(t, curr_mem(), &recs[static_cast<size_t>(i)]);
  done = true;
  walker.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(length(t->constraints), kN);
}

TEST(ConsPick, FirstValidIndexLedByTheKeyColumns) {
  struct Case {
    const char *why;
    std::function<void(Table *)> indexes;
    std::vector<int> keys;
    int want;  // position in the index list, -1 none
    std::vector<int> keys_after;
  } cases[] = {
      {"same order", [](Table *t) { hand_index(t, {0, 1}, true); }, {0, 1}, 0, {0, 1}},
      {"other order is permuted", [](Table *t) { hand_index(t, {0, 1}, true); }, {1, 0}, 0, {0, 1}},
      {"leading keys of a longer non-unique index",
       [](Table *t) {
         hand_index(t, {2});
         hand_index(t, {1, 0, 2});
       },
       {0, 1}, 1, {1, 0}},
      {"a key in the middle does not count", [](Table *t) { hand_index(t, {0, 2, 1}); }, {0, 1}, -1, {0, 1}},
      {"invalid index skipped",
       [](Table *t) {
         hand_index(t, {0}, true, IDX_INVALID);
         hand_index(t, {0, 1});
       },
       {0}, 1, {0}},
      {"function key never matches", [](Table *t) { hand_index(t, {0, 1}, false, IDX_VALID, true); }, {0, 1}, -1,
       {0, 1}},
      {"repeated column cannot cover two keys", [](Table *t) { hand_index(t, {0, 1}); }, {0, 0}, -1, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    Table *t = fake_table({"A", "B", "C"});
    c.indexes(t);
    std::vector<int> keys = c.keys, refs;
    for (size_t i = 0; i < keys.size(); i++) refs.push_back(100 + keys[i]);
    Index *x = pick_fk_index(t, refs.data(), keys.data(), static_cast<int>(keys.size()));
    EXPECT_EQ(x, c.want < 0 ? nullptr : nth(c.want, t->indexes));
    EXPECT_EQ(keys, c.keys_after);
    for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(refs[i], 100 + keys[i]) << "arrays move in step";
  }
  // An index-organised table offers its primary index only.
  Table *iot = fake_table({"A", "B"});
  iot->table_type = TAB_IOT;
  Index *listed = hand_index(iot, {0});
  int keys[] = {0}, refs[] = {9};
  EXPECT_EQ(pick_fk_index(iot, refs, keys, 1), nullptr);
  iot->primary = listed;
  EXPECT_EQ(pick_fk_index(iot, refs, keys, 1), listed);
}

// ---- catalog rows -------------------------------------------------------------------------

class ConsEnv : public table_test::TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    // Names given without a schema resolve from the session's schema.
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = 1;
  }
  // Parent P1 (X, Y), parent P2 (X, Y) and child C (A, B, N).
  void define_three() {
    p1_ = tab_def("P1", 2001, {col("X"), col("Y")});
    p2_ = tab_def("P2", 2002, {col("X"), col("Y")});
    c_ = tab_def("C", 2003, {col("A"), col("B"), col("N")});
  }
  TabDef tab_def(const char *name, int id, std::vector<table_test::ColDef> cols) {
    TabDef d;
    d.name = name;
    d.table_id = id;
    d.cols = std::move(cols);
    define_table(d);
    return d;
  }

  // A committed row written as it stands.
  struct Row {
    int table_id;
    const char *name;
    char type;
    const char *define;
    int ref_id = 0;
    const char *ref_name = nullptr;
    bool valid = true;
    bool enable = true;
    char del = 'n', upd = 'n', match = 'U';
    bool deferrable = false, init_deferred = false;
  };
  void add_cons(const Row &r) {
    TransCtl *b = begin();
    Table *t = tab("SYS_CONSTRAINTS");
    Record *rec = record(t);
    char ty[2] = {r.type, 0}, d[2] = {r.del, 0}, u[2] = {r.upd, 0}, m[2] = {r.match, 0};
    set_field_i4(rec, t, "DB_ID", 1);
    set_field_i4(rec, t, "TABLE_ID", r.table_id);
    set_field_str(rec, t, "CONS_NAME", r.name);
    set_field_char(rec, t, "CONS_TYPE", ty);
    set_field_str(rec, t, "DEFINE", r.define);
    if (r.type == 'F') {
      set_field_i4(rec, t, "REF_TABLE_ID", r.ref_id);
      set_field_char(rec, t, "DELETE_ACTION", d);
      set_field_char(rec, t, "UPDATE_ACTION", u);
      set_field_char(rec, t, "MATCH_TYPE", m);
      set_field_bool(rec, t, "DEFERRABLE", r.deferrable);
      set_field_bool(rec, t, "INITDEFERRED", r.init_deferred);
    }
    if (r.ref_name != nullptr) set_field_str(rec, t, "RESERVED2", r.ref_name);
    set_field_bool(rec, t, "ENABLE", r.enable);
    set_field_bool(rec, t, "VALID", r.valid);
    insert_table_row(t, rec, 0);
    commit(b);
  }

  // The rows of the table as "TYPE NAME DEFINE" (committed view of a new
  // transaction, or the current one when inside).
  std::vector<std::string> rows_of(int table_id, const char *key = "TABLE_ID") {
    ZPVar k = i4(table_id);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_CONSTRAINTS"), key, &k, false));
    std::vector<std::string> out;
    if (!s->begin()) return out;
    while (s->next()) {
      const char *n = get_field_str(s.get(), "CONS_NAME");
      const char *d = get_field_str(s.get(), "DEFINE");
      out.push_back(std::string(1, get_field_char(s.get(), "CONS_TYPE")) + " " + (n ? n : "") + " " + (d ? d : ""));
    }
    return out;
  }
  // One column of the row of that name.
  template <class F>
  auto cell_of(int table_id, const char *name, F get) {
    ZPVar k = i4(table_id);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_CONSTRAINTS"), "TABLE_ID", &k, false));
    EXPECT_TRUE(s->begin());
    while (s->next()) {
      const char *n = get_field_str(s.get(), "CONS_NAME");
      if (n != nullptr && std::string(n) == name) return get(s.get());
    }
    ADD_FAILURE() << "no row " << name;
    return get(s.get());
  }

  static List *names(std::initializer_list<const char *> l) {
    List *out = nullptr;
    for (const char *n : l) out = lappend(out, makeString(const_cast<char *>(n)));
    return out;
  }
  static FkConstraint *fk(const char *name, const char *ref, List *cols, List *refs, int actions = 0,
                          const char *match = "UNSPECIFIED") {
    auto *f = static_cast<FkConstraint *>(mc_alloc0(curr_mem(), sizeof(FkConstraint)));
    f->tag = T_FkConstraint;
    f->name = const_cast<char *>(name);
    f->ref_table = const_cast<char *>(ref);
    f->fk_cols = cols;
    f->ref_cols = refs;
    f->actions = actions;
    f->match_type = match;
    f->enabled = 1;
    return f;
  }
  // A valid B-tree index row of d over the key text keys, with a new store.
  void add_index(const TabDef &d, int id, const char *name, const char *keys, int n, bool primary, bool unique) {
    TransCtl *b = begin();
    const auto head = static_cast<uint32_t>(create_gstore(obj_key(d), 1, 0, 0, 0));
    reg_index_info(d.db, d.table_id, id, name, IDX_BTREE, head, n, keys, 1, nullptr, nullptr, nullptr, 0, false,
                   primary, unique, false, false, 0, 0, nullptr, 0, 0, nullptr);
    set_index_valid(d.db, id, 1);
    commit(b);
  }
  // Notes a table that a case opened, so that it is evicted at the end.
  void opened(int id) { loaded_.emplace_back(1, id); }

  TabDef p1_, p2_, c_;
};

// Kind 0 records live in the catalog context.
TEST_F(ConsEnv, UniqueKeyRecordCopiesTheIndexKeys) {
  Table *t = fake_table({"A", "B", "C"});
  Index *x = hand_index(t, {2, 0}, true);
  auto *c = ukey_of(make_check_ukey("PK1", x));
  EXPECT_EQ(c->kind, CONS_UNIQUE);
  EXPECT_EQ(c->enabled, 1);
  EXPECT_EQ(c->valid, 1);
  EXPECT_EQ(c->deferred, 0);
  EXPECT_STREQ(c->name, "PK1");
  EXPECT_EQ(c->index, x);
  ASSERT_EQ(c->key_num, 2);
  EXPECT_EQ(c->keys[0], 2);
  EXPECT_EQ(c->keys[1], 0);
  x->valid = IDX_INVALID;
  EXPECT_EQ(make_check_ukey(nullptr, x)->valid, 0);
}

TEST_F(ConsEnv, DuplicateTestByTypeNameAndDefinition) {
  define_three();
  begin();
  reg_constraint(1, c_.table_id, "NN1", 'N', "\"A\"");
  EXPECT_EQ(error_of([&] { reg_constraint(1, c_.table_id, "NN2", 'N', "\"A\""); }).number, 975);
  EXPECT_EQ(error_of([&] { reg_constraint(1, c_.table_id, "NN1", 'N', "\"B\""); }).number, ERR_CONS_EXIST);
  EXPECT_EQ(error_of([&] { reg_constraint(1, c_.table_id, "nn1", 'N', "\"B\""); }).number, ERR_CONS_EXIST)
      << "names fold while the catalog folds";
  // A pending error that a caller passed over does not stay in the slot.
  curr_thd()->err_level = ZP_ERROR;
  curr_thd()->err_no = ERR_NO_SUPPORT;
  reg_constraint(1, c_.table_id, "CK1", 'C', "A > 0");
  EXPECT_EQ(curr_thd()->err_level, 0);
  EXPECT_EQ(curr_thd()->err_no, 0);
  reg_constraint(1, c_.table_id, "CK1", 'U', "\"A\"");  // another type may share the name
  reg_constraint(1, p1_.table_id, "NN2", 'N', "\"A\"");  // another table may share the definition
  reg_constraint(1, c_.table_id, nullptr, 'U', "\"B\"");
  std::vector<std::string> rows = rows_of(c_.table_id);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "N NN1 \"A\"");
  EXPECT_EQ(rows[3].rfind("U CONS_S", 0), 0u) << rows[3];
  EXPECT_TRUE(cell_of(c_.table_id, "NN1", [](CScan *s) { return get_field_bool(s, "ENABLE"); }));
  EXPECT_TRUE(cell_of(c_.table_id, "NN1", [](CScan *s) { return get_field_bool(s, "VALID"); }));
  EXPECT_FALSE(cell_of(c_.table_id, "NN1", [](CScan *s) { return get_field_bool(s, "IS_SYS"); }));
  EXPECT_TRUE(cell_of(c_.table_id, "NN1", [](CScan *s) { return cata_test_null(s, "REF_TABLE_ID"); }));
}

TEST_F(ConsEnv, ForeignKeyRowsCarryLettersTextAndDependency) {
  define_three();
  opened(p1_.table_id);
  opened(p2_.table_id);
  begin();
  reg_fkconstraint(1, 1, 0, c_.table_id,
                   fk("FK1", "P1", names({"A", "B"}), names({"X", "Y"}), FKACT_CASCADE | FKACT_SET_NULL << 4, "FULL"));
  EXPECT_EQ(cell_of(c_.table_id, "FK1", [](CScan *s) { return std::string(get_field_str(s, "DEFINE")); }),
            "(\"A\",\"B\")(\"X\",\"Y\")");
  EXPECT_EQ(cell_of(c_.table_id, "FK1", [](CScan *s) { return get_field_char(s, "DELETE_ACTION"); }), 'c');
  EXPECT_EQ(cell_of(c_.table_id, "FK1", [](CScan *s) { return get_field_char(s, "UPDATE_ACTION"); }), 'u');
  EXPECT_EQ(cell_of(c_.table_id, "FK1", [](CScan *s) { return get_field_char(s, "MATCH_TYPE"); }), 'F');
  EXPECT_EQ(cell_of(c_.table_id, "FK1", [](CScan *s) { return get_field_i4(s, "REF_TABLE_ID"); }), p1_.table_id);
  EXPECT_TRUE(cell_of(c_.table_id, "FK1", [](CScan *s) { return cata_test_null(s, "IS_SYS"); }));
  {
    ZPVar k = i4(c_.table_id);
    CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_DEPENDS"), "OBJ_ID2", &k, false));
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_EQ(get_field_i4(s.get(), "OBJ_ID1"), p1_.table_id);
  }
  // The same columns to another table pass; to the same table they do not.
  reg_fkconstraint(1, 1, 0, c_.table_id, fk("FK2", "P2", names({"A", "B"}), names({"X", "Y"}), 0, "PARTIAL"));
  EXPECT_EQ(cell_of(c_.table_id, "FK2", [](CScan *s) { return get_field_char(s, "MATCH_TYPE"); }), 'P');
  EXPECT_EQ(error_of([&] {
              reg_fkconstraint(1, 1, 0, c_.table_id, fk("FK3", "P1", names({"A", "B"}), names({"X", "Y"})));
            }).number,
            975);
  reg_fkconstraint(1, 1, 0, c_.table_id, fk(nullptr, "P1", names({"N"}), names({"X"})));
  std::vector<std::string> rows = rows_of(c_.table_id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].rfind("F CONS_S", 0), 0u) << rows[2];
  EXPECT_EQ(error_of([&] {
              reg_fkconstraint(1, 1, 0, c_.table_id, fk("FK4", "P1", names({"N"}), names({"Y"}), 3));
            }).number,
            ERR_FK_ON_UPDATE);
  EXPECT_EQ(error_of([&] {
              reg_fkconstraint(1, 1, 0, c_.table_id, fk("FK4", "P1", names({"N"}), names({"Y"}), 0x30));
            }).number,
            ERR_FK_ON_UPDATE);
  EXPECT_EQ(error_of([&] {
              reg_fkconstraint(1, 1, 0, c_.table_id, fk("FK4", "NOPE", names({"N"}), names({"Y"})));
            }).number,
            1136);
  EXPECT_EQ(rows_of(c_.table_id).size(), 3u);
}

TEST_F(ConsEnv, LookupsAndSwitchesByName) {
  define_three();
  add_cons({c_.table_id, "FK", 'F', "\"A\"", p1_.table_id});
  begin();
  reg_constraint(1, c_.table_id, "CK", 'C', "\"A\"");
  char keys[] = "\"A\"";
  EXPECT_EQ(get_puk_cons_name(1, c_.table_id, keys), nullptr) << "check and foreign-key rows are ignored";
  reg_constraint(1, c_.table_id, "UK", 'U', "\"A\"");
  EXPECT_STREQ(get_puk_cons_name(1, c_.table_id, keys), "UK");
  EXPECT_STREQ(get_check_define(1, c_.table_id, "ck"), "\"A\"");
  EXPECT_EQ(get_check_define(1, c_.table_id, "NONE"), nullptr);
  set_cons_valid(1, c_.table_id, "UK", false);
  EXPECT_FALSE(cell_of(c_.table_id, "UK", [](CScan *s) { return get_field_bool(s, "VALID"); }));
  drop_cons_def(1, c_.table_id, "CK");
  EXPECT_EQ(rows_of(c_.table_id).size(), 2u);
}

TEST_F(ConsEnv, RemovalByTableAndByReference) {
  define_three();
  add_cons({c_.table_id, "FK1", 'F', "(\"A\")(\"X\")", p1_.table_id});
  add_cons({c_.table_id, "CK", 'C', "A > 0"});
  add_cons({p1_.table_id, "PK", 'P', "\"X\""});
  add_cons({p2_.table_id, "FK2", 'F', "(\"X\")(\"X\")", p1_.table_id});
  begin();
  remove_fk_constraints(1, p1_.table_id);  // FK2 refers to P1; P1's key stays
  EXPECT_EQ(rows_of(p1_.table_id), std::vector<std::string>{"P PK \"X\""});
  EXPECT_EQ(rows_of(p2_.table_id).size(), 0u);
  EXPECT_EQ(rows_of(c_.table_id).size(), 1u) << "FK1 is C's and refers to P1";
  remove_constraints(1, c_.table_id);
  EXPECT_EQ(rows_of(c_.table_id).size(), 0u);
  EXPECT_EQ(rows_of(p1_.table_id).size(), 1u);
}

// A dropped column takes the checks that read it (also where the text does
// not hold "(" "A" ")"), its NOT NULL row and the keys it belongs to.
TEST_F(ConsEnv, DroppedColumnTakesWhatReadsIt) {
  TabDef d = tab_def("T", 2010, {col("A", "INTEGER", -1, true), col("B"), col("AB")});
  Table *t = load(d);  // before the rows: a BOOLEAN check cannot be planned yet
  ASSERT_NE(t, nullptr);
  add_cons({d.table_id, "C1", 'C', "A + B > 0"});
  add_cons({d.table_id, "C2", 'C', "B > 0"});
  add_cons({d.table_id, "C3", 'C', "AB > 0"});
  add_cons({d.table_id, "N1", 'N', "\"A\""});
  add_cons({d.table_id, "P1", 'P', "\"A\",\"B\""});
  add_cons({d.table_id, "U1", 'U', "\"AB\""});
  add_cons({d.table_id, "F1", 'F', "(\"A\")(\"X\")", 2001});
  add_cons({d.table_id, "D1", 'D', "\"A\""});
  begin();
  check_invalid_cons(t, "A");
  EXPECT_EQ(rows_of(d.table_id), (std::vector<std::string>{"C C2 B > 0", "C C3 AB > 0", "U U1 \"AB\"",
                                                           "F F1 (\"A\")(\"X\")", "D D1 \"A\""}));
  ZPVar tid = i4(d.table_id), cno = i4(0);
  CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &tid, false));
  s->add_key("COL_NO", &cno);
  ASSERT_TRUE(s->begin() && s->next());
  EXPECT_FALSE(get_field_bool(s.get(), "NOT_NULL"));
}

TEST_F(ConsEnv, ForeignKeysThatReferToAKey) {
  define_three();
  add_cons({c_.table_id, "FK1", 'F', "(\"A\",\"B\")(\"X\",\"Y\")", p1_.table_id});
  add_cons({c_.table_id, "FK2", 'F', "(\"A\")(\"Y\")", p1_.table_id});
  add_cons({p2_.table_id, "FK3", 'F', "(\"X\",\"Y\")(\"X\",\"Y\")", p1_.table_id});
  Table *p = load(p1_);
  ASSERT_NE(p, nullptr);
  opened(c_.table_id);
  opened(p2_.table_id);
  begin();
  char xy[] = "\"X\",\"Y\"", y[] = "\"Y\"";
  EXPECT_TRUE(have_fk_depend(1, p1_.table_id, xy));
  EXPECT_TRUE(have_fk_depend(1, p1_.table_id, y));
  EXPECT_FALSE(have_fk_depend(1, p1_.table_id, nullptr));
  EXPECT_FALSE(have_fk_depend(1, p2_.table_id, xy));
  cata_enable_fk_constraints(1, p, xy, false);
  EXPECT_FALSE(cell_of(c_.table_id, "FK1", [](CScan *s) { return get_field_bool(s, "ENABLE"); }));
  EXPECT_TRUE(cell_of(c_.table_id, "FK2", [](CScan *s) { return get_field_bool(s, "ENABLE"); }));
  EXPECT_FALSE(cell_of(p2_.table_id, "FK3", [](CScan *s) { return get_field_bool(s, "ENABLE"); }));
  // Without a unique index on (X, Y) nothing is dropped.
  drop_fk_constraints(1, p, xy);
  EXPECT_EQ(rows_of(c_.table_id).size(), 2u);
  hand_index(p, {0, 1});
  drop_fk_constraints(1, p, xy);
  EXPECT_EQ(rows_of(c_.table_id).size(), 2u) << "a plain index is no key";
  hand_index(p, {0, 1}, true);
  drop_fk_constraints(1, p, xy);
  EXPECT_EQ(rows_of(c_.table_id), std::vector<std::string>{"F FK2 (\"A\")(\"Y\")"});
  EXPECT_EQ(rows_of(p2_.table_id).size(), 0u);
  // The records of the dropped keys left the cached tables.
  Table *c = static_cast<Table *>(cache_get_obj(1, c_.table_id));
  ASSERT_NE(c, nullptr);
  auto fks = of_kind<CheckFKey>(c, CONS_FKEY);
  ASSERT_EQ(fks.size(), 1u);
  EXPECT_STREQ(fks[0]->name, "FK2");
  for (FkeyCons *k : of_kind<FkeyCons>(p, CONS_REFKEY)) EXPECT_STREQ(k->name, "FK2");
}

// ---- loading ------------------------------------------------------------------------------

TEST_F(ConsEnv, ChecksLoadValidInvalidOrRefused) {
  struct Case {
    const char *cond;
    int error;         // of the load; 0: loads
    bool row_valid;    // VALID of the row afterwards
    bool planned = false;  // the check is planned and enforced
  } cases[] = {
      {"A + 1", 0, false},                            // not BOOLEAN
      {"NOPE > 0", 0, true},                          // no longer analyses
      {"A > 0", 0, true, true},                       // BOOLEAN: planned
  };
  int id = 2100;
  std::vector<std::string> names;
  names.reserve(std::size(cases));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cond);
    names.push_back("T" + std::to_string(id));
    TabDef d = tab_def(names.back().c_str(), id, {col("A"), col("B")});
    add_cons({d.table_id, "CK", 'C', c.cond});
    Table *t = nullptr;
    Raised r = error_of([&] { t = load(d); });
    EXPECT_EQ(r.number, c.error);
    if (c.error == 0) {
      ASSERT_NE(t, nullptr);
      auto checks = of_kind<CheckCons>(t, CONS_CHECK);
      ASSERT_EQ(checks.size(), 1u);
      EXPECT_EQ(checks[0]->valid, c.planned ? 1 : 0);
      EXPECT_EQ(checks[0]->cond != nullptr, c.planned);
      if (c.planned) {  // the planned condition is enforced on the rows written
        for (int v : {-1, 1}) {
          Record *row = record(t);
          set_field_i4(row, t, "A", v);
          EXPECT_EQ(error_of([&] { insert_table_row(t, row, 0); }).number, v > 0 ? 0 : 366) << v;
        }
      }
      EXPECT_EQ(checks[0]->enabled, 1);
      EXPECT_STREQ(checks[0]->name, "CK");
    }
    // The mark of the row stays although the load's transaction rolls back.
    rollback(curr_thd()->curr_trans);
    begin();
    EXPECT_EQ(cell_of(d.table_id, "CK", [](CScan *s) { return get_field_bool(s, "VALID"); }), c.row_valid);
    id++;
  }
}

// What a condition may hold is judged on the query it was analysed in
// (placeholders and sub-queries reach it through their analysers).
TEST(ConsCheck, PlaceholdersAndSubqueriesAreRefused) {
  Query q{};
  EXPECT_EQ(error_of([&] { check_cond_refs(&q); }).number, 0);
  int cell = 0;
  q.sublinks = lappend(nullptr, &cell);
  EXPECT_EQ(error_of([&] { check_cond_refs(&q); }).number, 1283);
  q.params = lappend(nullptr, &cell);
  EXPECT_EQ(error_of([&] { check_cond_refs(&q); }).number, 1271) << "placeholders first";
}

TEST_F(ConsEnv, SelfReferenceGivesOneRecordOfEachKind) {
  TabDef d = tab_def("T", 2200, {col("ID"), col("UP")});
  add_cons({d.table_id, "FK", 'F', "(\"UP\")(\"ID\")", d.table_id, nullptr, true, true, 'c', 'n'});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  auto fks = of_kind<CheckFKey>(t, CONS_FKEY);
  auto refs = of_kind<FkeyCons>(t, CONS_REFKEY);
  ASSERT_EQ(fks.size(), 1u);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(fkey_index(fks[0]), nullptr) << "no index yet";
  EXPECT_EQ(refs[0]->unlinked, 0);
  EXPECT_EQ(refs[0]->ref_table, t);
  EXPECT_EQ(refs[0]->del_action, 'c');
  EXPECT_EQ(refs[0]->keys[0], 0);
  EXPECT_EQ(refs[0]->ref_cols[0], 1);
  EXPECT_TRUE(t->fields[1].is_key);
  // The first check links it once the key has an index.
  Index *x = hand_index(t, {0}, true);
  EXPECT_TRUE(load_check_fkey(t, fks[0]));
  EXPECT_EQ(fkey_index(fks[0]), x);
  EXPECT_EQ(fks[0]->ref_cols[0], 0);
  EXPECT_EQ(fks[0]->cols[0], 1);
  EXPECT_EQ(of_kind<FkeyCons>(t, CONS_REFKEY).size(), 1u);
  // The rows come back with the table after a restart.
  restart();
  t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(of_kind<CheckFKey>(t, CONS_FKEY).size(), 1u);
  EXPECT_EQ(of_kind<FkeyCons>(t, CONS_REFKEY).size(), 1u);
}

// Parent first: the parent's load opens the child (which finds no index on
// the parent yet), late linking completes the key, and closing either side
// leaves the other's record to be linked again rather than dropped.
TEST_F(ConsEnv, ForeignKeyLinksFromBothEndsAndSurvivesCloses) {
  define_three();
  add_cons({c_.table_id, "FK", 'F', "(\"B\",\"A\")(\"Y\",\"X\")", p1_.table_id, nullptr, true, true, 'r', 'c', 'F',
            true, true});
  Table *p = load(p1_);
  ASSERT_NE(p, nullptr);
  opened(c_.table_id);
  auto *c = static_cast<Table *>(cache_get_obj(1, c_.table_id));
  ASSERT_NE(c, nullptr);
  auto fks = of_kind<CheckFKey>(c, CONS_FKEY);
  auto refs = of_kind<FkeyCons>(p, CONS_REFKEY);
  ASSERT_EQ(fks.size(), 1u);
  ASSERT_EQ(refs.size(), 1u);
  CheckFKey *f = fks[0];
  EXPECT_EQ(fkey_index(f), nullptr);
  EXPECT_EQ(f->match_type, 'F');
  EXPECT_EQ(f->deferred, 1);
  EXPECT_EQ(refs[0]->ref_table, c);
  EXPECT_EQ(refs[0]->del_action, 'r');
  EXPECT_EQ(refs[0]->upd_action, 'c');
  EXPECT_TRUE(c->fields[0].is_key && c->fields[1].is_key);
  EXPECT_FALSE(c->fields[2].is_key);

  Index *x = hand_index(p, {0, 1}, true);
  ASSERT_TRUE(load_check_fkey(c, f));
  EXPECT_EQ(fkey_index(f), x);
  EXPECT_EQ(f->ref_table_id, p1_.table_id);
  EXPECT_EQ(std::vector<int>(f->cols, f->cols + 2), (std::vector<int>{0, 1})) << "in the index's key order";
  EXPECT_EQ(std::vector<int>(f->ref_cols, f->ref_cols + 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(of_kind<FkeyCons>(p, CONS_REFKEY).size(), 1u);

  // Closing the parent: the child's key loses the parent's index.
  close_table(p, 0);
  EXPECT_EQ(fkey_index(f), nullptr);
  EXPECT_EQ(of_kind<CheckFKey>(c, CONS_FKEY).size(), 1u);
  // Reloading the parent while the child is cached: one action record on the
  // parent and still one key record on the child.
  begin();
  p = open_table(1, p1_.table_id, LOCK_NONE);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(of_kind<FkeyCons>(p, CONS_REFKEY).size(), 1u);
  EXPECT_EQ(of_kind<FkeyCons>(p, CONS_REFKEY)[0]->ref_table, c);
  EXPECT_EQ(of_kind<CheckFKey>(c, CONS_FKEY).size(), 1u);

  // Closing the child: the parent's action record is unlinked, not lost,
  // and linking it again reopens the child.
  FkeyCons *k = of_kind<FkeyCons>(p, CONS_REFKEY)[0];
  close_table(c, 0);
  EXPECT_EQ(k->unlinked, 1);
  ASSERT_TRUE(relink_fkey_cons(p, k));
  EXPECT_EQ(k->unlinked, 0);
  auto *c2 = static_cast<Table *>(cache_get_obj(1, c_.table_id));
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(k->ref_table, c2);
  EXPECT_EQ(of_kind<FkeyCons>(p, CONS_REFKEY).size(), 1u);
  EXPECT_EQ(of_kind<CheckFKey>(c2, CONS_FKEY).size(), 1u);
}

// Loading the child loads the parent, whose pass over the keys that refer
// to it builds the child's record first; every key links to its index, a
// unique row to its index, and a unique row without one is skipped.
TEST_F(ConsEnv, LoadLinksKeysAndUniqueRowsToIndexes) {
  TabDef p = tab_def("P", 2301, {col("X"), col("Y"), col("Z")});
  TabDef c = tab_def("C", 2302, {col("A"), col("B"), col("N")});
  add_index(p, 7501, "PK_P", "\"X\"", 1, true, true);
  add_index(p, 7502, "IX_YZ", "\"Y\",\"Z\"", 2, false, false);
  add_cons({p.table_id, "PK", 'P', "\"X\""});
  add_cons({p.table_id, "UZ", 'U', "\"Z\""});
  add_cons({c.table_id, "FK1", 'F', "(\"A\")(\"X\")", p.table_id, nullptr, true, true, 'c', 'n'});
  add_cons({c.table_id, "FK2", 'F', "(\"B\",\"N\")(\"Z\",\"Y\")", p.table_id});
  Table *ct = load(c);
  ASSERT_NE(ct, nullptr);
  opened(p.table_id);
  auto *pt = static_cast<Table *>(cache_get_obj(1, p.table_id));
  ASSERT_NE(pt, nullptr);
  auto ukeys = of_kind<UniqueCons>(pt, CONS_UNIQUE);
  ASSERT_EQ(ukeys.size(), 1u);
  EXPECT_STREQ(ukeys[0]->name, "PK");
  EXPECT_EQ(ukeys[0]->index, get_index(pt, "PK_P"));
  auto fks = of_kind<CheckFKey>(ct, CONS_FKEY);
  ASSERT_EQ(fks.size(), 2u);
  EXPECT_EQ(of_kind<FkeyCons>(pt, CONS_REFKEY).size(), 2u);
  for (CheckFKey *f : fks) {
    SCOPED_TRACE(f->name);
    if (std::string(f->name) == "FK1") {
      EXPECT_EQ(fkey_index(f), get_index(pt, "PK_P"));
    } else {
      EXPECT_EQ(fkey_index(f), get_index(pt, "IX_YZ")) << "leading keys of a non-unique index";
      EXPECT_EQ(std::vector<int>(f->cols, f->cols + 2), (std::vector<int>{2, 1}));
      EXPECT_EQ(std::vector<int>(f->ref_cols, f->ref_cols + 2), (std::vector<int>{1, 2}));
    }
  }
  // Closing the parent's index drops its unique record and unlinks the key
  // that probes it.
  close_table_index(pt, 7501);
  EXPECT_EQ(of_kind<UniqueCons>(pt, CONS_UNIQUE).size(), 0u);
  for (CheckFKey *f : fks) {
    if (std::string(f->name) == "FK1") {
      EXPECT_EQ(fkey_index(f), nullptr);
    }
  }
}

TEST_F(ConsEnv, KeysThatCannotBeLinkedStayUnlinked) {
  define_three();
  // An unknown parent id; a parent named in RESERVED2 under a negative id;
  // a column the parent does not have.
  add_cons({c_.table_id, "FK1", 'F', "(\"A\")(\"X\")", 9999});
  add_cons({c_.table_id, "FK2", 'F', "(\"A\")(\"X\")", -1, "P2"});
  add_cons({c_.table_id, "FK3", 'F', "(\"A\")(\"NOPE\")", p1_.table_id});
  Table *c = load(c_);
  ASSERT_NE(c, nullptr);
  opened(p1_.table_id);
  opened(p2_.table_id);
  auto fks = of_kind<CheckFKey>(c, CONS_FKEY);
  ASSERT_EQ(fks.size(), 3u);
  for (CheckFKey *f : fks) EXPECT_EQ(fkey_index(f), nullptr) << f->name;
  EXPECT_FALSE(load_check_fkey(c, fks[0]));
  EXPECT_FALSE(load_check_fkey(c, fks[2]));
  // The parent named in RESERVED2 resolves once it has an index; the row
  // gets its id in a transaction of its own.
  auto *p2 = static_cast<Table *>(cache_get_obj(1, p2_.table_id));
  ASSERT_NE(p2, nullptr) << "resolved by name while loading";
  EXPECT_EQ(fks[1]->ref_table_id, p2_.table_id);
  hand_index(p2, {0});
  ASSERT_TRUE(load_check_fkey(c, fks[1]));
  rollback(curr_thd()->curr_trans);
  begin();
  EXPECT_EQ(cell_of(c_.table_id, "FK2", [](CScan *s) { return get_field_i4(s, "REF_TABLE_ID"); }), p2_.table_id);
  EXPECT_EQ(of_kind<FkeyCons>(p2, CONS_REFKEY).size(), 1u);
}

}  // namespace cons_test
