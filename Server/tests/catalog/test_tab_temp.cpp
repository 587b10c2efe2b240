// Session temporary tables: the look-ups over each session's own list (two
// sessions, the current schema against a schema prefix, a thread without a
// session, name errors), closing takes a table off its session's list, and
// the search of analysed queries for a local temporary table through FROM
// items, joins, sub-queries, sub-links, set operations, WITH items, UPDATE
// SET targets and INSERT targets.
//
// The analysed FROM items are the records of parser/relation.h, built by
// hand here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../txn/txn_actor.h"
#include "catalog/tab_open.h"
#include "catalog/tab_temp.h"
#include "catalog/table.h"
#include "net/dbc.h"
#include "parser/relation.h"
#include "storage/gstore_ops.h"
#include "storage/tmp_gstore.h"
#include "test_cscan_fixture.h"
#include "zp_raised.h"

namespace tab_temp_test {

using zp_test::raised;

// Temporary tables are looked up through the session that the calling thread's conn points to, so
// the cases attach a hand-made DBC to the thread and then add, find and close tables on its list.
// A second session runs in an actor with its own thread state, which lets two lists exist side by
// side. The query cases use no session list: they build small trees of zeroed nodes and check
// which table name, if any, the search returns.
constexpr int kHr = 160;
constexpr int kSales = 161;

// Builds a table record without any catalog rows. The kind is 0 for an ordinary table, 1 for a
// local temporary one and 2 for a global one. A table put on a session's list is released by
// closing it; one that is not has to be freed by the case.
Table *make_temp(int schema, int id, const char *name, int kind) {
  auto *t = static_cast<Table *>(mc_alloc0(&cata_mem.head, sizeof(Table)));
  // The name is allocated in the table's own memory context, while the record itself comes from
  // cata_mem. Freeing a table by hand therefore takes two steps.
  t->mem = &create_link_mem(&cata_mem.head, true)->head;
  t->obj_type = OBJ_TABLE;
  t->db_id = 1;
  t->schema_id = schema;
  t->obj_id = id;
  t->name = mc_strdup(t->mem, name);
  t->temp_type = kind;
  t->on_commit_del = true;
  t->subparti_num = 1;
  // With a single partition the store array is the record's own gsto_no, so a store number
  // assigned later is also seen through gsto_nos.
  t->gsto_nos = &t->gsto_no;
  return t;
}

DBC new_session(int schema) {
  DBC d;
  // Zeroing makes temp_tables null, which is the empty list. The cast to void pointer keeps
  // compilers from warning about clearing a class object this way.
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  d.db_id = 1;
  d.schema_id = schema;
  return d;
}

class TempTabs : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    TransCtl *b = begin();
    // Both schemas need a row so that the prefixes HR and SALES resolve; an unknown prefix is an
    // error, not an empty result.
    schema_row(kHr, "HR");
    schema_row(kSales, "SALES");
    commit(b);
    begin();
    dbc_ = new_session(kHr);
    attach(&dbc_);
  }
  // The loop closes the head of the list until none is left. It ends only because close_table
  // takes the table off that list.
  void TearDown() override {
    while (dbc_.temp_tables != nullptr) close_table(static_cast<Table *>(lfirst(dbc_.temp_tables)), 0);
    // Cleared after the closes, which work on the attached session, and before dbc_ goes away with
    // the fixture, so the thread keeps no dangling pointer.
    curr_thd()->conn = nullptr;
    CataEnv::TearDown();
  }
  // The calling thread works for session d.
  static void attach(DBC *d) {
    Thd *thd = curr_thd();
    thd->conn = d;
    thd->db_id = d->db_id;
    // The current schema is copied into the thread, so a case can switch it through schema_id
    // without touching the session.
    thd->schema_id = d->schema_id;
  }
  static void schema_row(int id, const char *name) {
    Table *t = sys_tables[SYSTAB_SCHEMAS];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", id);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "SCHEMA_NAME", name);
    insert_table_row(t, r, 0);
  }
  DBC dbc_;
};

TEST_F(TempTabs, FoundByBareNameInCurrentSchemaAndByQualifiedName) {
  Table *t = make_temp(kSales, 4001, "T", 1);
  ASSERT_TRUE(add_temp_table(t));
  EXPECT_EQ(get_temp_table("T"), nullptr) << "current schema HR";
  EXPECT_EQ(get_temp_table("SALES.T"), t);
  EXPECT_EQ(get_temp_table("sales.t"), t) << "names fold";
  curr_thd()->schema_id = kSales;
  EXPECT_EQ(get_temp_table("T"), t);
  EXPECT_EQ(get_temp_table("HR.T"), nullptr);
  EXPECT_EQ(get_temp_table(1, 4001), t);
  EXPECT_EQ(get_temp_table(2, 4001), nullptr);
  // With folding on, "sales.t" found the table stored as T. With it off, the lower-case name no
  // longer matches.
  g_cata_caps = false;
  EXPECT_EQ(get_temp_table("t"), nullptr) << "exact names without folding";
}

TEST_F(TempTabs, NameErrors) {
  std::string long_part = "HR." + std::string(128, 'X');
  struct Case {
    std::string name;
    int err;
  } cases[] = {{"a.b.c", 279}, {"a.b.c.d", 279}, {"NOSCH.T", 280}, {long_part, 305},
               {std::string(128, 'Y'), 305}, {"HR." + std::string(127, 'X'), 0}};
  // The limit applies to each part, not to the whole name: 127 characters after "HR." raise
  // nothing, while 128 give 305 with or without a prefix. More than one dot gives 279.
  for (const Case &c : cases) EXPECT_EQ(raised([&] { get_temp_table(c.name.c_str()); }), c.err) << c.name;
}

TEST_F(TempTabs, EachSessionSeesOnlyItsOwn) {
  Table *mine = make_temp(kHr, 4010, "T", 1);
  add_temp_table(mine);
  // Declared before the actor and so destroyed after it, because the actor's thread state keeps a
  // pointer to this session.
  DBC other_dbc = new_session(kHr);
  TxnActor other;
  Table *theirs = nullptr;
  other.run([&] {
    attach(&other_dbc);
    theirs = make_temp(kHr, 4011, "T", 1);
    add_temp_table(theirs);
    return 0;
  });
  EXPECT_EQ(get_temp_table("T"), mine);
  EXPECT_EQ(get_temp_table(1, 4011), nullptr);
  EXPECT_EQ(other.run([&] { return get_temp_table("T") == theirs && get_temp_table(1, 4010) == nullptr ? 1 : 0; }), 1);
  // The close runs inside the actor, since the table is on the list of the session attached there.
  other.run([&] {
    close_table(theirs, 0);
    return other_dbc.temp_tables == nullptr ? 0 : 1;
  });
  EXPECT_EQ(get_temp_table("T"), mine) << "the other session's close leaves this one's table";
}

TEST_F(TempTabs, ThreadWithoutSessionFindsNone) {
  add_temp_table(make_temp(kHr, 4020, "T", 1));
  TxnActor bare;
  EXPECT_EQ(bare.run([] {
    Thd *thd = curr_thd();
    // The schema and name match a table that the fixture's session does hold, so the missing
    // session is the only reason nothing is found. Adding a table returns false in that state.
    thd->schema_id = kHr;
    return get_temp_table("T") == nullptr && get_temp_table(1, 4020) == nullptr && !add_temp_table(nullptr) ? 1 : 0;
  }),
            1);
}

TEST_F(TempTabs, CloseTakesTheTableOffTheList) {
  Table *a = make_temp(kHr, 4030, "A", 1);
  Table *b = make_temp(kHr, 4031, "B", 2);
  add_temp_table(a);
  add_temp_table(b);
  // Local and global temporary tables share one list, and closing the first leaves the second in
  // place.
  close_table(a, 0);
  EXPECT_EQ(get_temp_table(1, 4030), nullptr);
  EXPECT_EQ(get_temp_table(1, 4031), b);
  EXPECT_EQ(length(dbc_.temp_tables), 1);
}

// A temporary table's stores live on this node only: closing the table, and
// the end of its session, drop them at once rather than at the end of a
// statement that may never come.
TEST_F(TempTabs, SessionEndClosesEveryTableAndDropsItsStores) {
  temp_space_num = 0;
  init_data_tablespace(sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}}));
  // The look-up cases leave gsto_no at 0 and need no storage. This one creates real stores, so it
  // sets up a temporary tablespace and the store manager first.
  init_tmp_gstore_mgr();
  Table *a = make_temp(kHr, 4040, "A", 1);
  Table *b = make_temp(kHr, 4041, "B", 1);
  a->table_type = b->table_type = TAB_HEAP;
  // The key holds 1 in its upper 32 bits and the table id in the lower ones, so the two stores get
  // different keys.
  uint64_t ka = (1ULL << 32) | 4040, kb = (1ULL << 32) | 4041;
  a->gsto_no = create_gstore(ka, 1, 1, 0, 0);
  b->gsto_no = create_gstore(kb, 1, 1, 0, 0);
  ASSERT_NE(get_tmp_gstore(a->gsto_no), nullptr);
  // The store numbers are copied now so that the later checks need not read a table that has been
  // closed.
  uint32_t ga = a->gsto_no, gb = b->gsto_no;
  add_temp_table(a);
  add_temp_table(b);
  close_table(a, 0);
  EXPECT_EQ(get_tmp_gstore(ga), nullptr);
  EXPECT_NE(get_tmp_gstore(gb), nullptr);

  DBC other = new_session(kHr);
  close_session_temp_tables(&dbc_);
  EXPECT_EQ(dbc_.temp_tables, nullptr);
  EXPECT_EQ(get_tmp_gstore(gb), nullptr);
  // Ending the session leaves the thread attached to the session it was working for.
  EXPECT_EQ(curr_thd()->conn, &dbc_);
  close_session_temp_tables(&other);  // a session without temporary tables
}

// ---- analysed queries ---------------------------------------------------------------------

class QueryScan : public TempTabs {
 protected:
  void SetUp() override {
    TempTabs::SetUp();
    if (HasFatalFailure()) return;
    ordinary_ = make_temp(kHr, 4100, "ORD", 0);
    local_ = make_temp(kHr, 4101, "LTMP", 1);
    global_ = make_temp(kHr, 4102, "GTMP", 2);
  }
  // These tables were never added to the session's list, so the base tear-down does not close
  // them. The context that holds the name goes first, because its pointer is read from the record
  // freed next.
  void TearDown() override {
    for (Table *t : {ordinary_, local_, global_}) {
      destroy_mem_ctx(t->mem);
      mc_free(t);
    }
    TempTabs::TearDown();
  }
  // Zeroed memory leaves unset lists and pointers null, so a case fills in just the parts it wants
  // searched. The tag has to match T, as it tells the search which record it is looking at.
  template <class T> static T *node(NodeTag tag) {
    auto *n = static_cast<T *>(mc_alloc0(curr_mem(), sizeof(T)));
    n->tag = tag;
    return n;
  }
  static Relation *rtable(Table *t) {
    auto *r = node<RTable>(T_RTable);
    r->object = t;
    return r;
  }
  static Query *query(int kind) {
    auto *q = node<Query>(T_Query);
    q->kind = kind;
    return q;
  }
  static Relation *subqry(Query *q) {
    auto *r = node<RSubQry>(T_RSubQry);
    r->query = q;
    return r;
  }
  static Relation *join(Relation *l, Relation *r) {
    auto *j = node<RSubJoin>(T_RSubJoin);
    j->left = l;
    j->right = r;
    return j;
  }
  static Relation *setop(Relation *l, Relation *r) {
    auto *o = node<RSetOp>(T_RSetOp);
    o->left = l;
    o->right = r;
    return o;
  }
  // Turns a null result into "", which none of the table names here can be, so "" means no local
  // temporary table.
  static std::string found(Query *q) {
    char *s = check_local_temp_table(q);
    return s ? s : "";
  }
  Table *ordinary_ = nullptr, *local_ = nullptr, *global_ = nullptr;
};

TEST_F(QueryScan, FromItemsJoinsAndSubqueries) {
  EXPECT_EQ(found(nullptr), "");
  Query *q = query(QRY_SELECT);
  q->from_list = lappend(nullptr, rtable(ordinary_));
  EXPECT_EQ(found(q), "");
  // A view joining an ordinary table with a local temporary table through a
  // sub-query in FROM.
  Query *inner = query(QRY_SELECT);
  inner->from_list = lappend(nullptr, join(rtable(ordinary_), rtable(local_)));
  q->from_list = lappend(q->from_list, subqry(inner));
  EXPECT_EQ(found(q), "LTMP");
  char *copy = check_local_temp_table(q);
  // Two char pointers are compared by address here, not by text.
  EXPECT_NE(copy, local_->name) << "a copy, not the table's own name";
  // A global temporary table is not reported.
  inner->from_list = lappend(nullptr, join(rtable(ordinary_), rtable(global_)));
  EXPECT_EQ(found(q), "");
  // Set operations search both branches.
  Query *b1 = query(QRY_SELECT), *b2 = query(QRY_SELECT);
  b1->from_list = lappend(nullptr, rtable(ordinary_));
  b2->from_list = lappend(nullptr, rtable(local_));
  Query *u = query(QRY_SELECT);
  // The local table is in the right branch only, so a search that stopped after the left one would
  // miss it.
  u->from_list = lappend(nullptr, setop(subqry(b1), subqry(b2)));
  EXPECT_EQ(found(u), "LTMP");
}

TEST_F(QueryScan, SublinksWithItemsAndStatementTargets) {
  Query *sub = query(QRY_SELECT);
  sub->from_list = lappend(nullptr, rtable(local_));
  auto *link = node<ExprSubLink>(T_ExprSubLink);
  link->subquery = sub;
  Query *q = query(QRY_SELECT);
  q->from_list = lappend(nullptr, rtable(ordinary_));
  q->sublinks = lappend(nullptr, link);
  EXPECT_EQ(found(q), "LTMP") << "a sub-link's query";

  Query *w = query(QRY_SELECT);
  w->with_items = lappend(nullptr, subqry(sub));
  EXPECT_EQ(found(w), "LTMP") << "a WITH item";
  // The tree is the same as before and only the statement kind changes, so the different result
  // comes from the kind alone.
  w->kind = QRY_DELETE;
  EXPECT_EQ(found(w), "") << "WITH items are searched for SELECT only";

  Query *ins = query(QRY_INSERT);
  ins->target_relation = rtable(local_);
  EXPECT_EQ(found(ins), "LTMP");
  Query *ins2 = query(QRY_INSERT);
  ins2->target_relation = rtable(ordinary_);
  // The target is an ordinary table, so the hit has to come from the source query.
  ins2->insert_source = sub;
  EXPECT_EQ(found(ins2), "LTMP") << "the INSERT source";
  Query *merge = query(QRY_MERGE);
  merge->target_relation = rtable(local_);
  EXPECT_EQ(found(merge), "LTMP");

  Query *upd = query(QRY_UPDATE);
  upd->update_relations = lappend(nullptr, rtable(ordinary_));
  EXPECT_EQ(found(upd), "");
  auto *col = node<ExprAttr>(T_ExprAttr);
  col->rel = rtable(local_);
  // Built without node() because its tag, TAG_UPDASSIGN, is not a NodeTag and needs a cast.
  auto *set = static_cast<UpdAssign *>(mc_alloc0(curr_mem(), sizeof(UpdAssign)));
  set->tag = static_cast<NodeTag>(TAG_UPDASSIGN);
  set->target = reinterpret_cast<Expr *>(col);
  // The updated relation is still the ordinary table; the local one is reachable only through the
  // column on the left of the assignment.
  upd->set_items = lappend(nullptr, set);
  EXPECT_EQ(found(upd), "LTMP") << "the relation a SET target holds";
}

}  // namespace tab_temp_test
