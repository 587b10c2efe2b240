// The object registry, the schema and synonym look-ups and the session's
// current schema over fixture rows of database 1: SYS_OBJECTS rows and their
// flags, name resolution (current schema, schema 0, prefixes, synonym
// chains, triggers), the cache before the table, qualified names, renames of
// cached objects, close and drop by kind, and the rollback of an opened
// object (undo item 113).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "test_cscan_fixture.h"
#include "zp_raised.h"
#include "catalog/auth_iface.h"
#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/schema.h"
#include "catalog/udt_cata.h"
#include "frame/sysvars.h"
#include "net/dbc.h"
#include "net/sessvar.h"
#include "txn/undo_apply.h"
#include "txn/undo_log.h"

namespace reg_test {

using cscan_test::CataEnv;
using zp_test::raised;

constexpr int kHr = 150;  // the session's current schema in these cases

class Registry : public CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    curr_thd()->schema_id = kHr;
    begin();  // every case runs in one open transaction
  }
  void TearDown() override {
    // Cached fixture objects live in the fixture, so they are still there
    // when the cache lets go of them.
    for (int id : cached_) cache_remove_obj(1, id);
    for (int id : synonyms_) close_synonym(1, id);
    CataEnv::TearDown();
  }

  static void obj(int schema, int id, const char *name, int type) {
    reg_obj_info(1, schema, schema, id, name, type, false);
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
  static void user_row(int id, const char *name, bool role) {
    Table *t = sys_tables[SYSTAB_USERS];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", role);
    insert_table_row(t, r, 0);
  }
  // A synonym: its SYS_OBJECTS row and its SYS_SYNONYMS row.
  void synonym(int schema, int id, const char *name, int targ_schema, const char *targ) {
    synonyms_.push_back(id);
    obj(schema, id, name, schema == 0 ? OBJ_PUBLIC_SYNONYM : OBJ_SYNONYM);
    Table *t = sys_tables[SYSTAB_SYNONYMS];
    Record *r = make_record(curr_mem(), t->field_num);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", schema);
    set_field_i4(r, t, "SYNO_ID", id);
    set_field_str(r, t, "SYNO_NAME", name);
    set_field_i4(r, t, "TARG_SCHE_ID", targ_schema);
    set_field_str(r, t, "TARG_NAME", targ);
    set_field_bool(r, t, "IS_PUBLIC", schema == 0);
    insert_table_row(t, r, 0);
  }
  // An object put in the cache (removed again at the end of the case).
  void cache(ZPDBObj *o, int schema, int id, const char *name, int type) {
    o->db_id = 1;
    o->schema_id = schema;
    o->obj_id = id;
    o->obj_type = type;
    o->name = mc_strdup(&cata_mem.head, name);
    cache_add_obj(1, schema, name, o);
    cached_.push_back(id);
  }
  std::vector<int> cached_;
  // Objects for the cache that outlive the case's body.
  ZPDBObj &new_obj() { return objs_.emplace_back(); }
  Table &new_table() { return tabs_.emplace_back(); }
  std::deque<ZPDBObj> objs_;
  std::deque<Table> tabs_;
  std::vector<int> synonyms_;  // closed at the end of the case: the cache outlives it
};

std::string name_of(const ObjInfo &i) { return i.name ? i.name : "(null)"; }

TEST_F(Registry, RowsReadByIdAndTheirFlags) {
  reg_obj_info(1, 120, kHr, 1048600, "T1", OBJ_TABLE, true);
  ObjInfo i = get_obj_info(1, 1048600);
  EXPECT_EQ(i.obj_type, OBJ_TABLE);
  EXPECT_EQ(i.obj_id, 1048600);
  EXPECT_EQ(i.owner_id, 120);
  EXPECT_EQ(i.schema_id, kHr);
  EXPECT_EQ(name_of(i), "T1");
  EXPECT_EQ(mc_owner(i.name), curr_mem());
  EXPECT_TRUE(i.is_sys);
  EXPECT_FALSE(i.dropped);
  EXPECT_EQ(i.stamp, 0);

  set_obj_dropped(1, 1048600, true);
  EXPECT_TRUE(get_obj_info(1, 1048600).dropped);
  EXPECT_EQ(get_obj_info(1, 1048600).obj_type, OBJ_TABLE);  // other columns kept
  set_obj_dropped(1, 1048600, false);
  EXPECT_FALSE(get_obj_info(1, 1048600).dropped);

  // Missing rows: no error, nothing found.
  set_obj_dropped(1, 999, true);
  delete_obj_info(1, 999);
  EXPECT_EQ(get_obj_info(1, 999).obj_type, 0);
  EXPECT_EQ(get_obj_info(1, 999).name, nullptr);
  EXPECT_EQ(get_obj_info(2, 1048600).obj_type, 0);  // another database

  delete_obj_info(1, 1048600);
  EXPECT_EQ(get_obj_info(1, 1048600).obj_type, 0);
  EXPECT_EQ(get_obj_info(1, kHr, "T1").obj_type, 0);
}

TEST_F(Registry, CurrentSchemaAndSchemaZero) {
  obj(kHr, 1048600, "T1", OBJ_TABLE);
  obj(0, 1048601, "P0", OBJ_TABLE);  // an object of schema 0 that is no public synonym
  EXPECT_EQ(get_obj_info(1, 0, "T1").obj_id, 1048600);          // 0: the current schema
  EXPECT_EQ(get_obj_info(1, -1, "T1").obj_id, 1048600);
  EXPECT_EQ(get_obj_info_nosyo(1, -1, "T1").obj_id, 1048600);   // negative: the current schema
  EXPECT_EQ(get_obj_info_nosyo(1, 0, "T1").obj_type, 0);        // 0: schema 0 itself
  EXPECT_EQ(get_obj_info_nosyo(1, 0, "P0").obj_id, 1048601);
  ObjInfo i = get_obj_info(1, kHr, "P0");                       // not in HR: found in schema 0 as it is
  EXPECT_EQ(i.obj_id, 1048601);
  EXPECT_EQ(i.schema_id, 0);
  EXPECT_EQ(get_obj_info(1, kHr, "NONE").obj_type, 0);
  EXPECT_EQ(get_obj_info(1, kHr, nullptr).obj_type, 0);
}

// One name in several schemas: the current schema's row wins, schema 0's
// serves only when the current schema has none, other schemas never, and the
// cache answers for schema 0 before its rows do.
TEST_F(Registry, SameNameInSeveralSchemas) {
  obj(7, 1048600, "A", OBJ_TABLE);  // only in another schema
  obj(0, 1048601, "B", OBJ_TABLE);
  obj(7, 1048602, "B", OBJ_VIEW);
  obj(kHr, 1048603, "C", OBJ_VIEW);
  obj(0, 1048604, "C", OBJ_TABLE);
  obj(0, 1048605, "D", OBJ_TABLE);
  obj(kHr, 1048606, "D", OBJ_TRIGGER);  // triggers do not hide schema 0
  obj(0, 1048607, "E", OBJ_TABLE);
  obj(0, 1048608, "E", OBJ_VIEW);  // the last row of a schema wins
  ZPDBObj &c0 = new_obj();
  cache(&c0, 0, 1048610, "F", OBJ_SEQUENCE);
  obj(0, 1048611, "F", OBJ_TABLE);  // a row the cache hides
  struct Case {
    const char *name;
    int id, schema, type;
  } cases[] = {
      {"A", 0, 0, 0},
      {"B", 1048601, 0, OBJ_TABLE},
      {"C", 1048603, kHr, OBJ_VIEW},
      {"D", 1048605, 0, OBJ_TABLE},
      {"E", 1048608, 0, OBJ_VIEW},
      {"F", 1048610, 0, OBJ_SEQUENCE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjInfo i = get_obj_info(1, kHr, c.name);
    EXPECT_EQ(i.obj_id, c.id);
    EXPECT_EQ(i.schema_id, c.schema);
    EXPECT_EQ(i.obj_type, c.type);
    EXPECT_EQ(name_of(i), c.id ? c.name : "(null)");
  }
}

TEST_F(Registry, SchemaPrefixes) {
  schema_row(7, "A");
  obj(7, 1048600, "B.C", OBJ_VIEW);
  ObjInfo i = get_obj_info(1, kHr, "A.B.C");  // schema A, object "B.C"
  EXPECT_EQ(i.obj_id, 1048600);
  EXPECT_EQ(name_of(i), "B.C");
  EXPECT_EQ(get_obj_info(1, kHr, "a.B.C").obj_id, 1048600);  // schema names ignore case
  EXPECT_EQ(raised([] { EXPECT_EQ(get_obj_info(1, kHr, "NOPE.B.C").obj_type, 0); }), 0);

  std::string p127 = std::string(127, 'S') + ".X", p128 = std::string(128, 'S') + ".X";
  EXPECT_EQ(raised([&] { EXPECT_EQ(get_obj_info(1, kHr, p127.c_str()).obj_type, 0); }), 0);
  EXPECT_EQ(raised([&] { get_obj_info(1, kHr, p128.c_str()); }), 305);
  EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过128字节)");
}

TEST_F(Registry, SynonymChains) {
  obj(kHr, 1048600, "T", OBJ_TABLE);
  // S1 -> S2 -> ... -> S11 -> T resolves; R1 -> ... -> R12 -> T stops at R12.
  for (int n = 1; n <= 11; n++)
    synonym(kHr, 1048700 + n, ("S" + std::to_string(n)).c_str(), kHr,
            n == 11 ? "T" : ("S" + std::to_string(n + 1)).c_str());
  for (int n = 1; n <= 12; n++)
    synonym(kHr, 1048800 + n, ("R" + std::to_string(n)).c_str(), kHr,
            n == 12 ? "T" : ("R" + std::to_string(n + 1)).c_str());
  ObjInfo i = get_obj_info(1, kHr, "S1");
  EXPECT_EQ(i.obj_type, OBJ_TABLE);
  EXPECT_EQ(i.obj_id, 1048600);
  EXPECT_EQ(get_obj_info(1, kHr, "S11").obj_id, 1048600);
  i = get_obj_info(1, kHr, "R1");
  EXPECT_EQ(i.obj_type, OBJ_SYNONYM);
  EXPECT_EQ(i.obj_id, 1048812);
  EXPECT_EQ(name_of(i), "R12");
  EXPECT_EQ(get_obj_info(1, kHr, "R2").obj_id, 1048600);  // 11 from there

  // A dangling synonym gives the empty result; a public synonym of schema 0
  // into another schema resolves; a private synonym is found before it.
  schema_row(7, "A");
  obj(7, 1048610, "U", OBJ_VIEW);
  synonym(kHr, 1048901, "DANGLING", kHr, "GONE");
  synonym(0, 1048902, "PUB", 7, "U");
  EXPECT_EQ(get_obj_info(1, kHr, "DANGLING").obj_type, 0);
  EXPECT_EQ(get_obj_info(1, kHr, "PUB").obj_id, 1048610);
  EXPECT_EQ(get_obj_info(1, 7, "PUB").obj_id, 1048610);
  EXPECT_EQ(get_obj_info_nosyo(1, 0, "PUB").obj_type, OBJ_PUBLIC_SYNONYM);
}

TEST_F(Registry, TriggersHaveTheirOwnNames) {
  obj(kHr, 1048600, "X", OBJ_TABLE);
  obj(kHr, 1048601, "X", OBJ_TRIGGER);
  obj(kHr, 1048602, "TRG", OBJ_TRIGGER);
  EXPECT_EQ(get_obj_info(1, kHr, "X").obj_type, OBJ_TABLE);
  EXPECT_EQ(get_all_obj_info(1, kHr, "X").obj_type, OBJ_TABLE);
  EXPECT_EQ(get_obj_info(1, kHr, "TRG").obj_type, 0);
  ObjInfo i = get_all_obj_info(1, kHr, "TRG");
  EXPECT_EQ(i.obj_type, OBJ_TRIGGER);
  EXPECT_EQ(i.obj_id, 1048602);
  EXPECT_EQ(name_of(i), "TRG");
  EXPECT_EQ(get_trig_obj_info(1, 0, "TRG").obj_id, 1048602);
  EXPECT_EQ(get_trig_obj_info(1, kHr, "T9").obj_type, 0);
}

TEST_F(Registry, CacheAnswersFirst) {
  ZPDBObj &seq = new_obj();
  const char *name = "SEQ1";
  cache(&seq, kHr, 1048650, name, OBJ_SEQUENCE);  // cached only, no row
  ObjInfo i = get_obj_info(1, kHr, name);
  EXPECT_EQ(i.obj_type, OBJ_SEQUENCE);
  EXPECT_EQ(i.name, name);  // the caller's own pointer
  EXPECT_EQ(i.stamp, seq.stamp);  // the cached header's stamp
  i = get_obj_info(1, 1048650);
  EXPECT_EQ(name_of(i), "SEQ1");
  EXPECT_NE(i.name, seq.name);  // by id: a copy
}

TEST_F(Registry, QualifiedNames) {
  schema_row(kHr, "HR");
  obj(kHr, 1048600, "T1", OBJ_TABLE);
  obj(0, 1048601, "PUB", OBJ_PUBLIC_SYNONYM);
  char *n = get_obj_name(1, 1048600);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "HR.T1");
  EXPECT_EQ(mc_owner(n), curr_mem());
  EXPECT_STREQ(get_obj_name(1, 1048601), "PUB");  // schema 0 has no name
  EXPECT_EQ(get_obj_name(1, 4242), nullptr);
}

TEST_F(Registry, RenameOfCachedObjects) {
  ZPDBObj &seq = new_obj();
  cache(&seq, kHr, 1048650, "OLD", OBJ_SEQUENCE);
  char *n = change_obj_name(&seq, "NEW");
  EXPECT_STREQ(n, "NEW");
  EXPECT_EQ(seq.name, n);
  EXPECT_EQ(mc_owner(n), &cata_mem.head);
  EXPECT_EQ(cache_get_obj(1, kHr, "NEW"), &seq);
  EXPECT_EQ(cache_get_obj(1, kHr, "OLD"), nullptr);

  // A table names itself from its own memory context.
  Table &tab = new_table();
  tab.mem = &create_link_mem(&cata_mem.head, true)->head;
  cache(&tab, kHr, 1048651, "TA", OBJ_TABLE);
  EXPECT_EQ(mc_owner(change_obj_name(&tab, "TB")), tab.mem);
  EXPECT_EQ(change_obj_name(&tab, nullptr), nullptr);
  EXPECT_EQ(tab.name, nullptr);
  cache_remove_obj(1, kHr, nullptr);
  cached_.pop_back();
  destroy_mem_ctx(tab.mem);
}

// A cached user-defined type as the type catalog keeps it (closing frees it).
UdtEntry *udt_entry(int schema, int id, const char *name) {
  UdtEntry *e = udt_new_entry(1, schema, 0, id, name);
  cache_add_obj(1, schema, name, e);
  return e;
}

TEST_F(Registry, CloseAndDropByKind) {
  ZPDBObj &syn = new_obj(), &tab = new_obj();
  udt_entry(kHr, 1048650, "SQ");
  cache(&syn, kHr, 1048651, "SY", OBJ_SYNONYM);
  EXPECT_EQ(raised([] { close_obj(cache_get_obj(1, 1048650)); }), 0);  // a type closes and leaves the cache
  EXPECT_EQ(cache_get_obj(1, 1048650), nullptr);
  EXPECT_EQ(raised([&] { close_obj(&syn); }), 0);  // not a kind that closes

  obj(kHr, 1048601, "S1", OBJ_SYNONYM);
  EXPECT_EQ(raised([] { drop_obj(1, 1048601); }), 0);
  EXPECT_EQ(raised([] { drop_obj(1, 4242); }), 0);

  // Closing a database's objects leaves its cached tables alone and closes
  // its types.
  obj(kHr, 1048652, "TT", OBJ_TABLE);
  cache(&tab, kHr, 1048652, "TT", OBJ_TABLE);
  EXPECT_EQ(raised([] { close_all_objs(1); }), 0);
  EXPECT_EQ(cache_get_obj(1, 1048652), &tab);
  obj(kHr, 1048650, "SQ", OBJ_UDT);
  udt_entry(kHr, 1048650, "SQ");
  EXPECT_EQ(raised([] { close_all_objs(1); }), 0);
  EXPECT_EQ(cache_get_obj(1, 1048650), nullptr);
}

TEST_F(Registry, UndoOfAnOpenedObject) {
  UndoOpenObj u{};
  u.h.h.type = UNDO_OPEN_OBJ;
  u.db_id = 1;
  u.obj_id = 1048650;
  EXPECT_TRUE(do_undo_item(&u.h, 0));  // nothing cached: nothing to close
  ZPDBObj &syn = new_obj();
  cache(&syn, kHr, 1048650, "SY", OBJ_SYNONYM);
  EXPECT_TRUE(do_undo_item(&u.h, 0));
  udt_entry(kHr, 1048651, "SQ");
  u.obj_id = 1048651;
  EXPECT_TRUE(do_undo_item(&u.h, 0));  // the type is closed
  EXPECT_EQ(cache_get_obj(1, 1048651), nullptr);
}

TEST_F(Registry, SchemaLookups) {
  schema_row(kHr, "HR");
  user_row(120, "SCOTT", false);
  user_row(121, "R1", true);
  EXPECT_EQ(get_schema_id(1, "HR"), kHr);
  EXPECT_EQ(get_schema_id(1, "hr"), kHr);
  EXPECT_EQ(get_schema_id(1, "SCOTT"), 120);  // a user without a schema row
  EXPECT_EQ(get_schema_id(1, "R1"), 0);       // a role is no user
  EXPECT_EQ(get_schema_id(1, "NONE"), 0);
  EXPECT_EQ(get_schema_id(2, "HR"), 0);
  char *n = get_schema_name(1, kHr);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "HR");
  EXPECT_EQ(get_schema_name(1, 120), nullptr);
  EXPECT_TRUE(schema_exists(1, kHr));
  EXPECT_FALSE(schema_exists(1, 120));
}

TEST_F(Registry, SynonymsEnterTheCacheUntilClosed) {
  synonym(kHr, 1048701, "SYN", 7, "TARGET_OBJECT");
  int ts = -1;
  char *t = get_synonym(1, kHr, "SYN", ts);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "TARGET_OBJECT");
  EXPECT_EQ(ts, 7);
  EXPECT_EQ(mc_owner(t), curr_mem());
  ts = -1;
  char *c = cache_get_synonym(1, kHr, "SYN", ts);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "TARGET_OBJECT");
  EXPECT_EQ(get_synonym(1, -1, "SYN", ts) != nullptr, true);  // negative: the current schema
  close_synonym(1, 1048701);
  EXPECT_EQ(cache_get_synonym(1, kHr, "SYN", ts), nullptr);

  ts = -1;
  EXPECT_EQ(get_synonym(1, kHr, "NONE", ts), nullptr);
  EXPECT_EQ(ts, -1);
  bool saved = enable_find_synonym;
  enable_find_synonym = false;
  EXPECT_EQ(get_synonym(1, kHr, "SYN", ts), nullptr);  // not cached, not read
  enable_find_synonym = saved;
  close_synonym(1, 1048701);  // not cached: nothing
}

// ---- the session's current schema ----------------------------------------------
struct Sent {
  static std::string out;
  static void send(DBC *, const void *d, int n) { out.append(static_cast<const char *>(d), static_cast<size_t>(n)); }
  static void flush(DBC *) {}
};
std::string Sent::out;
const DBCOps sent_ops = {DbcOp<Sent::send>::call, DbcOp<Sent::flush>::call};

TEST_F(Registry, SetAndShowSchema) {
  schema_row(kHr, "HR");
  DBC dbc;
  std::memset(&dbc, 0, sizeof dbc);
  dbc.ops = &sent_ops;
  dbc.db_id = 1;
  dbc.login_user_id = dbc.user_id = dbc.schema_id = 1;
  dbc.proto_ver = 303;
  auto set = [&](const char *name, const char *value) {
    std::string v = value;
    return raised([&] { set_session_builtin_var(&dbc, name, v.data(), false); });
  };
  EXPECT_EQ(set("SCHEMA", "hr"), 0);
  EXPECT_EQ(dbc.schema_id, kHr);
  Sent::out.clear();
  EXPECT_EQ(show_session_builtin_var(&dbc, "CURRENT_SCHEMA"), 25);
  EXPECT_NE(Sent::out.find("HR"), std::string::npos);

  EXPECT_EQ(set("CURRENT_SCHEMA", "NOSUCH"), 280);
  EXPECT_STREQ(curr_thd()->err_msg, "模式NOSUCH不存在");
  EXPECT_EQ(dbc.schema_id, kHr);  // a refused SET changes nothing
  EXPECT_EQ(set("SCHEMA", "default"), 0);
  EXPECT_EQ(dbc.schema_id, 1);  // the current user's own schema
  Sent::out.clear();
  add_user(1, 1, "SYSDBA");
  cache_remove_all_auths(1);
  show_session_builtin_var(&dbc, "SCHEMA");
  EXPECT_NE(Sent::out.find("SYSDBA"), std::string::npos);  // no schema row: the user's name
  dbc.db_id = 0;
  EXPECT_EQ(set("SCHEMA", "HR"), 603);
  EXPECT_EQ(raised([&] { show_session_builtin_var(&dbc, "SCHEMA"); }), 603);
}

}  // namespace reg_test
