// Loading a table definition from its catalog rows: the header columns and
// their normalisation, the columns, stores and registrations, the rows that
// make the load yield null (with their trace lines), the wrong table id,
// the refusal of rows that need definitions loaded by other modules, and the
// reload after a restart.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalog/vpd.h"
#include "catalog/cata_reg.h"
#include "catalog/dbreg.h"
#include "catalog/tab_insctl.h"
#include "catalog/tab_temp.h"
#include "catalog/trigger.h"
#include "net/dbc.h"
#include "parser/nodes.h"
#include "storage/gstore_ops.h"
#include "storage/tmp_gstore.h"
#include "test_table_fixture.h"

namespace tab_load_test {

using table_test::col;
using table_test::ColDef;
using table_test::num_scale;
using table_test::TabDef;

using table_test::error_of;
using table_test::Raised;

int32_t utf8_id() {
  for (uint32_t i = 1; i <= SYS_CHARSET_NUM; i++)
    if (charset_by_id(i) == &zp_charset_utf8_general_ci) return static_cast<int32_t>(i);
  return 0;
}

class TabLoad : public table_test::TableEnv {
 protected:
  // A table of four usual columns.
  static TabDef orders() {
    TabDef d;
    d.name = "ORDERS";
    d.cols = {col("ID", "INTEGER", -1, true), col("CODE", "CHAR", 10), col("NOTE", "VARCHAR", 20),
              col("PRICE", "NUMERIC", num_scale(12, 2))};
    return d;
  }
  // Nothing of a failed load stays registered.
  static void expect_unregistered(const TabDef &d) {
    EXPECT_EQ(cache_get_opening_tab(d.db, d.table_id), nullptr);
    EXPECT_EQ(cache_get_obj(d.db, d.table_id), nullptr);
    EXPECT_EQ(curr_thd()->building_objs, nullptr);
    EXPECT_EQ(opened_tables, nullptr);
  }
  static std::string trace() { return read_whole_file("ZPLOG/TRACE.LOG"); }
};

TEST_F(TabLoad, FixtureWritesTheRowsOfCreateTable) {
  TabDef d = orders();
  define_table(d);
  EXPECT_NE(d.gsto_no, 0u);
  EXPECT_EQ(chain_len(d.gsto_no), 1);
  begin();
  ZPVar id = i4(d.table_id);
  CScanHold s(cscan_new(curr_mem(), 1, tab("SYS_TABLES"), "TABLE_ID", &id, false));
  ASSERT_TRUE(s->begin());
  ASSERT_TRUE(s->next());
  EXPECT_EQ(get_field_i4(s.get(), "FIELD_NUM"), 4);
  EXPECT_EQ(static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO")), d.gsto_no);
  CScanHold c(cscan_new(curr_mem(), 1, tab("SYS_COLUMNS"), "TABLE_ID", &id, false));
  int n = 0;
  if (c->begin())
    while (c->next()) n++;
  EXPECT_EQ(n, 4);
  CScanHold o(cscan_new(curr_mem(), 1, tab("SYS_OBJECTS"), "OBJ_ID", &id, false));
  ASSERT_TRUE(o->begin());
  ASSERT_TRUE(o->next());
  EXPECT_EQ(get_field_i4(o.get(), "OBJ_TYPE"), 5);
}

TEST_F(TabLoad, LoadsHeaderColumnsStoresAndPublishesTheRecord) {
  TabDef d = orders();
  d.owner = 7;
  d.acl_mask = 11;
  d.record_num = 321;
  d.encry_id = 0;
  d.sto_zone = 3;
  d.compress_level = 2;
  d.cols[2].deleted = true;
  // The table takes its character set from its database's registry row.
  TransCtl *b = begin();
  char cs[] = "UTF8.UTF8_GENERAL_CI";
  reg_database(1, "SYSTEM", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0, 0);
  commit(b);
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "ORDERS");
  EXPECT_EQ(t->obj_type, OBJ_TABLE);
  EXPECT_EQ(t->db_id, 1);
  EXPECT_EQ(t->schema_id, 1);
  EXPECT_EQ(t->owner_id, 7);
  EXPECT_EQ(t->acl_mask, 11);
  EXPECT_EQ(t->record_num, 0);  // counted in the (empty) stores; RECORD_NUM is not trusted
  EXPECT_EQ(t->sto_zone, 3);
  EXPECT_EQ(t->compress_level, 2);
  EXPECT_EQ(t->cset_id, utf8_id());
  EXPECT_NE(t->row_ver, 0);
  EXPECT_FALSE(t->opening);
  EXPECT_FALSE(t->is_sys);
  EXPECT_EQ(t->field_num, 4);
  EXPECT_EQ(t->lob_num, 0);
  EXPECT_EQ(t->parti_num, 1);
  EXPECT_EQ(t->subparti_num, 1);
  EXPECT_EQ(t->gsto_no, d.gsto_no);
  EXPECT_EQ(t->gsto_nos, &t->gsto_no);
  EXPECT_EQ(t->parti_rows, &t->record_num);
  EXPECT_EQ(t->ins_ctls, nullptr);
  EXPECT_EQ(t->modi_key_num, 0);
  // Columns: names, types, scale words, stored lengths, flags.
  struct Want {
    const char *name;
    int32_t type_id;
    int32_t scale;
    bool varying, not_null, deleted;
  } want[] = {{"ID", TID_I4, -1, false, true, false},
              {"CODE", TID_CHAR, 10, false, false, false},
              {"NOTE", TID_CHAR, 20, true, false, true},
              {"PRICE", TID_NUM, num_scale(12, 2), false, false, false}};
  for (int i = 0; i < 4; i++) {
    const Field &f = t->fields[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(f.name, want[i].name);
    ASSERT_NE(f.type, nullptr);
    EXPECT_EQ(f.type->type_id, want[i].type_id);
    EXPECT_EQ(f.scale, want[i].scale);
    EXPECT_EQ(f.varying, want[i].varying);
    EXPECT_EQ(f.not_null, want[i].not_null);
    EXPECT_EQ(f.deleted, want[i].deleted);
    EXPECT_EQ(f.timestamp_t, 'n');
    EXPECT_EQ(f.stored_len, f.varying ? 0 : get_preset_dlen(f.type, f.scale));
  }
  EXPECT_EQ(t->fields[0].stored_len, 4);
  // Published: cached by id and name, on the open-table list, no longer
  // being opened, off the thread's building list.
  EXPECT_EQ(cache_get_obj(1, d.table_id), t);
  EXPECT_EQ(cache_get_obj(1, 1, "ORDERS"), t);
  EXPECT_EQ(cache_get_opening_tab(1, d.table_id), nullptr);
  EXPECT_EQ(opened_tables, t);
  EXPECT_EQ(curr_thd()->building_objs, nullptr);
  // The deleted column is not found by name.
  EXPECT_EQ(get_field_no(t, "NOTE"), FIELD_NOT_FOUND);
  EXPECT_EQ(get_field_no(t, "price"), 3);
}

TEST_F(TabLoad, HeaderValuesAreNormalised) {
  struct Case {
    int hotspot, pctfree, subparti;
    int want_hotspot, want_pctfree, want_subparti;
  } cases[] = {
      {0, 10, 0, 1, 10, 1},    // hot-spot 0 -> 1, sub-partitions 0 -> 1
      {-3, 150, 0, 1, 99, 1},  // PCTFREE 150 -> 99
      {1, -5, 0, 1, 0, 1},     // PCTFREE -5 -> 0
      {1, 99, 0, 1, 99, 1},
      {1, 0, 0, 1, 0, 1},
  };
  const char *names[] = {"N0", "N1", "N2", "N3", "N4"};
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(names[i]);
    TabDef d;
    d.table_id = 1100 + i;
    d.name = names[i++];
    d.hotspot_num = c.hotspot;
    d.pctfree = c.pctfree;
    d.cols = {col("A")};
    define_table(d);
    Table *t = load(d);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hotspot_num, c.want_hotspot);
    EXPECT_EQ(t->pctfree, c.want_pctfree);
    EXPECT_EQ(t->subparti_num, c.want_subparti);
  }
}

TEST_F(TabLoad, RowsThatDescribeNoUsableTableOpenAsNull) {
  struct Case {
    const char *why;
    std::function<void(TabDef &)> bend;
    const char *trace;  // expected ATTR_ERR line, or null
  } cases[] = {
      {"not online", [](TabDef &d) { d.online = false; }, nullptr},
      {"two rows short", [](TabDef &d) { d.field_num = 5; }, nullptr},
      {"COL_NO at FIELD_NUM", [](TabDef &d) { d.cols[1].col_no = 3; }, "表(BAD)字段数错误."},
      {"negative COL_NO", [](TabDef &d) { d.cols[1].col_no = -1; }, "表(BAD)字段数错误."},
      {"one slot twice", [](TabDef &d) { d.cols[1].col_no = 0; }, "表(BAD)字段数错误."},
      {"unknown type", [](TabDef &d) { d.cols[2].type = "NO_SUCH_TYPE"; }, nullptr},
      {"no columns", [](TabDef &d) {
         d.cols.clear();
         d.field_num = 0;
       }, "表(BAD)字段数错误."},
      {"a virtual kind", [](TabDef &d) { d.table_type = 3; }, nullptr},
  };
  int id = 1200;
  for (Case &c : cases) {
    SCOPED_TRACE(c.why);
    TabDef d;
    d.name = "BAD";
    d.table_id = id;
    d.schema_id = id++;  // one name per schema
    d.cols = {col("A"), col("B"), col("C")};
    c.bend(d);
    define_table(d);
    size_t before = trace().size();
    Table *t = load(d);
    EXPECT_EQ(t, nullptr);
    expect_unregistered(d);
    std::string added = trace().substr(before);
    if (c.trace != nullptr) {
      EXPECT_NE(added.find(c.trace), std::string::npos) << added;
      EXPECT_NE(added.find("ATTR_ERR"), std::string::npos) << added;
    } else {
      EXPECT_EQ(added.find("ATTR_ERR"), std::string::npos) << added;
    }
  }
  // No SYS_TABLES row at all.
  EXPECT_EQ(load(1, 1, 1299, "NOWHERE"), nullptr);
}

TEST_F(TabLoad, RowOfAnotherTableIdTracesAndRaises191) {
  TabDef d = orders();
  define_table(d);
  size_t before = trace().size();
  Raised r = error_of([&] { load(1, 1, d.table_id + 1, "ORDERS"); });
  EXPECT_EQ(r.number, ERR_TAB_NO_EXIST);
  EXPECT_EQ(r.level, ZP_ERROR);
  std::string added = trace().substr(before);
  EXPECT_NE(added.find("table ORDERS not exist oid=1002,nid=1001"), std::string::npos) << added;
  EXPECT_NE(added.find("TABLE"), std::string::npos);
  expect_unregistered(d);
}

TEST_F(TabLoad, RowsNeedingLaterDefinitionsAreRefusedNotLoadedWithout) {
  struct Case {
    const char *why;
    std::function<void(TabDef &)> bend;
    std::function<void(const TabDef &)> extra;
    int error;
  } cases[] = {
      {"partition key ROWID", [](TabDef &d) {
         d.parti_type = 1;
         d.parti_num = 2;
         d.parti_key = "ROWID";
       }, nullptr, ERR_FIELD_NO_EXIST},
      {"an unknown hash key", [](TabDef &d) { d.cache_hash_key = "A,NOPE"; }, nullptr, ERR_FIELD_NO_EXIST},
  };
  int id = 1300;
  for (Case &c : cases) {
    SCOPED_TRACE(c.why);
    TabDef d;
    d.name = "LATER";
    d.table_id = id;
    d.schema_id = id++;
    d.cols = {col("A"), col("B")};
    if (c.bend) c.bend(d);
    define_table(d);
    if (c.extra) c.extra(d);
    Raised r = error_of([&] { load(d); });
    EXPECT_EQ(r.number, c.error);
    expect_unregistered(d);
  }
}

// The table's trigger rows come with it, in id order, not compiled yet (a
// body that no longer compiles must not keep the table from opening).
TEST_F(TabLoad, TriggerRowsLoadInIdOrderUncompiled) {
  TabDef d;
  d.name = "WITH_TRIGS";
  d.table_id = 1350;
  d.cols = {col("A"), col("B")};
  define_table(d);
  add_row("SYS_TRIGGERS", {{"DB_ID", 1}, {"OBJ_ID", d.table_id}, {"TRIG_ID", 12}, {"TRIG_TYPE", 1}, {"TRIG_EVENT", 2}});
  add_row("SYS_TRIGGERS", {{"DB_ID", 1}, {"OBJ_ID", d.table_id}, {"TRIG_ID", 9}, {"TRIG_TYPE", 2}, {"TRIG_EVENT", 1}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(length(t->triggers), 2);
  const auto *first = static_cast<const Trigger *>(lfirst(t->triggers));
  const auto *second = static_cast<const Trigger *>(lfirst(lnext(t->triggers)));
  EXPECT_EQ(first->trig_id, 9);
  EXPECT_EQ(first->level, TRIG_LEVEL_STATEMENT);
  EXPECT_EQ(second->trig_id, 12);
  EXPECT_EQ(second->level, TRIG_LEVEL_ROW);
  EXPECT_EQ(second->events, TRIG_EV_UPDATE);
  EXPECT_FALSE(first->compiled);
  EXPECT_EQ(first->body, nullptr);
}

// The table's enabled row-level policies come with its definition, in
// row order, with the statements they apply to; a disabled one and a row
// without a function are left out.
TEST_F(TabLoad, PolicyRowsLoadEnabledPolicies) {
  TabDef d;
  d.name = "GUARDED";
  d.table_id = 1400;
  d.schema_id = 1;
  d.cols = {col("ID")};
  define_table(d);
  struct Row {
    const char *name, *fn, *sel, *upd;
    bool enable;
  };
  const Row rows[] = {{"P1", "F1", "YES", "NO", true}, {"P2", "F2", "YES", "YES", false},
                      {"P3", nullptr, "YES", "YES", true}, {"P4", "F4", "NO", "YES", true}};
  int id = 1500;
  for (const Row &row : rows) {
    TransCtl *b = begin();
    Table *t = tab("SYS_VPD_POLICIES");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 7);
    set_field_i4(r, t, "POLICY_ID", id++);
    set_field_i4(r, t, "OBJECT_ID", d.table_id);
    set_field_str(r, t, "POLICY_NAME", row.name);
    if (row.fn != nullptr) set_field_str(r, t, "FUNCTION", row.fn);
    set_field_str(r, t, "PF_OWNER", "S");
    set_field_str(r, t, "SEL", row.sel);
    set_field_str(r, t, "UPD", row.upd);
    set_field_bool(r, t, "ENABLE", row.enable ? 1 : 0);
    insert_table_row(t, r, 0);
    commit(b);
  }
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  std::vector<std::string> got;
  foreach_cell(c, t->policies) {
    const auto *p = static_cast<const VpdPolicy *>(lfirst(c));
    got.push_back(std::string(p->name) + ":" + p->fn_schema + "." + p->fn_name + (p->sel ? " S" : "") +
                  (p->upd ? " U" : "") + (p->del ? " D" : "") + " owner " + std::to_string(p->owner));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"P1:S.F1 S owner 7", "P4:S.F4 U owner 7"}));
}

// A column on a domain takes the domain's base type, length word and NOT
// NULL; a column whose domain row is gone keeps what its own row says.
TEST_F(TabLoad, DomainColumnsTakeTheDomain) {
  add_row("SYS_DOMAINS", {{"DB_ID", 1}, {"DOMAIN_ID", 3}, {"SCHEMA_ID", 1}, {"PRECI_SCALE", 8}});
  {
    TransCtl *b = begin();
    Table *t = tab("SYS_DOMAINS");
    ZPVar k = cata_int_key(3);
    CScanHold s(cscan_new(curr_mem(), 1, t, "DOMAIN_ID", &k, true));
    ASSERT_TRUE(s->begin() && s->next());
    Record *r = record(t);
    set_field_str(r, t, "DOMAIN_NAME", "D3");
    set_field_str(r, t, "TYPE_NAME", "BIGINT");
    set_field_bool(r, t, "NOTNULL", 1);
    s->update(r);
    commit(b);
  }
  TabDef d;
  d.name = "ON_DOMAIN";
  d.table_id = 1400;
  d.cols = {col("A"), col("B"), col("C")};
  d.cols[0].domain_id = 3;
  d.cols[2].domain_id = 4;  // no such domain
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->fields[0].type_name, "BIGINT");
  EXPECT_EQ(t->fields[0].scale, 8);
  EXPECT_TRUE(t->fields[0].not_null);
  EXPECT_STREQ(t->fields[1].type_name, "INTEGER");
  EXPECT_FALSE(t->fields[1].not_null);
  EXPECT_STREQ(t->fields[2].type_name, "INTEGER");
  EXPECT_FALSE(t->fields[2].not_null);
}

// An index-organised table without any index row is one CREATE TABLE is
// making: it opens without its organising index, rows or partitions, so
// that CREATE TABLE can make the index on it.
TEST_F(TabLoad, IndexOrganisedTableWithoutIndexRowsOpensBare) {
  TabDef d;
  d.name = "IOT_NEW";
  d.table_type = 1;
  d.cols = {col("A"), col("B")};
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->table_type, TAB_IOT);
  EXPECT_EQ(t->primary, nullptr);
  EXPECT_EQ(t->gsto_no, 0u);
  EXPECT_EQ(t->record_num, 0);
  EXPECT_EQ(t->parti_type, PARTI_NONE);
  EXPECT_EQ(t->parti_num, 1);
}

TEST_F(TabLoad, StoredBoundsConvertToTheColumnTypeAndBadOnesStayUnset) {
  TabDef d;
  d.name = "BOUNDS";
  d.cols = {col("A"), col("B"), col("C", "VARCHAR", 40)};
  d.cols[0].max_val = "42";
  d.cols[0].min_val = "-7";
  d.cols[1].max_val = "not a number";
  d.cols[2].max_val = "a text longer than eight bytes";
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  const Field &a = t->fields[0];
  ASSERT_FALSE(var_is_null(&a.max_val));
  ASSERT_FALSE(var_is_null(&a.min_val));
  int32_t hi = 0, lo = 0;
  std::memcpy(&hi, a.max_val.val.bytes, 4);
  std::memcpy(&lo, a.min_val.val.bytes, 4);
  EXPECT_EQ(hi, 42);
  EXPECT_EQ(lo, -7);
  EXPECT_TRUE(var_is_null(&t->fields[1].max_val));
  const ZPVar &c = t->fields[2].max_val;
  ASSERT_FALSE(var_is_null(&c));
  EXPECT_EQ(std::string(var_data(&c), c.len), "a text longer than eight bytes");
  EXPECT_EQ(mc_owner(c.val.ptr), t->mem);  // kept with the definition
}

TEST_F(TabLoad, HotSpotsBuildInsertControlsAndRegisteredModificationsAModifyKey) {
  TabDef d;
  d.name = "HOT";
  d.hotspot_num = 3;
  d.reg_modify = true;
  d.cols = {col("A"), col("R", "DOUBLE"), col("C", "CHAR", 4)};
  define_table(d);
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->ins_ctls, nullptr);
  ASSERT_NE(t->ins_ctls[0], nullptr);
  EXPECT_EQ(t->ins_ctls[0]->num, 3);
  EXPECT_EQ(chain_len(d.gsto_no), 3);
  EXPECT_EQ(t->ins_ctls[0]->gsto_nos[0], d.gsto_no);
  EXPECT_EQ(t->modi_flags & 1, 1);
  ASSERT_EQ(t->modi_key_num, 2);  // no unique index: the exactly comparable columns
  EXPECT_EQ(t->modi_keys[0], 0);
  EXPECT_EQ(t->modi_keys[1], 2);
  EXPECT_TRUE(t->fields[0].is_key);
  EXPECT_FALSE(t->fields[1].is_key);
}

TEST_F(TabLoad, LargeObjectColumnsTakeTheirStoresFromSysLobs) {
  TabDef d;
  d.name = "DOCS";
  d.cols = {col("ID"), col("BODY", "CLOB")};
  define_table(d);
  add_row("SYS_LOBS", {{"DB_ID", 1}, {"TABLE_ID", d.table_id}, {"PARTI_NO", 0}, {"COL_NO", 1}, {"LOB_GSTOS", 4242}});
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->fields[1].is_lob);
  ASSERT_EQ(t->lob_num, 1);
  EXPECT_EQ(t->lob_stos[0].col_no, 1);
  EXPECT_EQ(t->lob_stos[0].flag, 1);
  EXPECT_EQ(t->lob_stos[0].gsto_no, 4242u);
  EXPECT_EQ(t->lob_stos[0].gsto_nos, &t->lob_stos[0].gsto_no);
}

TEST_F(TabLoad, ReloadAfterRestartEqualsTheFirstRecord) {
  TabDef d = orders();
  d.hotspot_num = 2;
  define_table(d);
  Table *first = load(d);
  ASSERT_NE(first, nullptr);
  restart();
  Table *again = load(d);
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again, first);
  EXPECT_STREQ(again->name, first->name);
  EXPECT_EQ(again->row_ver, first->row_ver);
  EXPECT_EQ(again->gsto_no, first->gsto_no);
  EXPECT_EQ(again->hotspot_num, first->hotspot_num);
  ASSERT_NE(again->ins_ctls, nullptr);
  EXPECT_EQ(again->ins_ctls[0]->gsto_nos[0], first->ins_ctls[0]->gsto_nos[0]);
  EXPECT_EQ(again->ins_ctls[0]->gsto_nos[1], first->ins_ctls[0]->gsto_nos[1]);
  ASSERT_EQ(again->field_num, first->field_num);
  for (int i = 0; i < first->field_num; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(again->fields[i].name, first->fields[i].name);
    EXPECT_STREQ(again->fields[i].type_name, first->fields[i].type_name);
    EXPECT_EQ(again->fields[i].type, first->fields[i].type);
    EXPECT_EQ(again->fields[i].scale, first->fields[i].scale);
    EXPECT_EQ(again->fields[i].stored_len, first->fields[i].stored_len);
    EXPECT_EQ(again->fields[i].varying, first->fields[i].varying);
    EXPECT_EQ(again->fields[i].not_null, first->fields[i].not_null);
  }
  EXPECT_EQ(chain_len(d.gsto_no), 2);
}

// With a temporary space for the private stores of temporary tables.
class TabLoadTemp : public TabLoad {
 protected:
  void SetUp() override {
    TabLoad::SetUp();
    if (HasFatalFailure()) return;
    temp_space_num = 0;
    Tablespace *ts = sparse_space(10, SPACE_TEMP, "T1", {{16 * kMiB, -1}});
    init_data_tablespace(ts);
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    saved_conn_ = curr_thd()->conn;
  }
  void TearDown() override {
    curr_thd()->conn = saved_conn_;
    TabLoad::TearDown();
  }
  // An instance taken out by hand gives back its hold of the table's
  // instance lock, as closing it does; left held, a later case's DROP of a
  // table with the same id would wait for it.
  static void release_instance_lock(Table *t) {
    if (t->temp_type == 2 && !t->on_commit_del) dec_lock_ref(gtemp_lock_id(t->db_id, t->obj_id));
  }
  SessionState *saved_conn_ = nullptr;
};

TEST_F(TabLoadTemp, GlobalTemporaryInstanceLivesInTheSessionWithPrivateStores) {
  TabDef d;
  d.name = "GT";
  d.temp_type = 2;
  d.hotspot_num = 4;
  d.encry_id = 3;
  d.cols = {col("A"), col("B", "CHAR", 8)};
  define_table(d);
  // A thread without a session has nowhere to keep an instance.
  curr_thd()->conn = nullptr;
  EXPECT_EQ(load(d), nullptr);
  expect_unregistered(d);
  commit(blocks_.back());  // its hold of the temporary table lock ends with it
  SessionState dbc{};
  curr_thd()->conn = &dbc;
  Table *t = load(d);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->temp_type, 2);
  EXPECT_EQ(t->hotspot_num, 1);  // temporary tables take inserts in one store
  EXPECT_EQ(t->ins_ctls, nullptr);
  EXPECT_FALSE(t->opening);
  EXPECT_TRUE(gsto_is_tmp(t->gsto_no));
  EXPECT_EQ(t->gsto_nos, &t->gsto_no);
  EXPECT_EQ(t->parti_rows, &t->record_num);
  EXPECT_EQ(t->record_num, 0);
  GStore *g = get_tmp_gstore(t->gsto_no);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->obj_key, (1ULL << 32) | static_cast<uint32_t>(d.table_id));
  EXPECT_EQ(t->encry_id, 3);
  EXPECT_EQ(g->encry_id, 3);  // the private store takes the table's encryptor
  // In the session's list, not in the catalog cache; the definition stub
  // is registered.
  EXPECT_TRUE(member(t, dbc.temp_tables));
  EXPECT_EQ(cache_get_obj(1, d.table_id), nullptr);
  EXPECT_EQ(opened_tables, nullptr);
  TempTabDesc *desc = cache_get_temp_tab(1, d.table_id);
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(desc->name, "GT");
  EXPECT_EQ(desc->temp_type, 2);
  // Closing queues the stores for the end of the statement, which temporary
  // stores do not support yet: taken out by hand.
  EXPECT_TRUE(remove_temp_table(t));
  release_instance_lock(t);
  EXPECT_EQ(dbc.temp_tables, nullptr);
  drop_gstores(t->gsto_no, (1ULL << 32) | static_cast<uint32_t>(d.table_id));
  // A large-object column gets its private LOB store beside the heap store.
  TabDef lob;
  lob.name = "GTL";
  lob.table_id = 1002;
  lob.temp_type = 2;
  lob.cols = {col("A"), col("BODY", "CLOB")};
  define_table(lob);
  Table *lt = load(lob);
  ASSERT_NE(lt, nullptr);
  EXPECT_TRUE(member(lt, dbc.temp_tables));
  ASSERT_NE(lt->lob_stos, nullptr);
  EXPECT_TRUE(gsto_is_tmp(lt->lob_stos[0].gsto_no));
  const uint64_t lob_key = (1ULL << 32) | static_cast<uint32_t>(lob.table_id);
  EXPECT_TRUE(remove_temp_table(lt));
  release_instance_lock(lt);
  drop_gstores(lt->lob_stos[0].gsto_no, lob_key);
  drop_gstores(lt->gsto_no, lob_key);
}

}  // namespace tab_load_test
