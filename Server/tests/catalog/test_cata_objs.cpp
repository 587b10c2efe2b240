// Opened objects, tables being opened, temporary-table descriptors and
// synonyms in the catalog cache, and the calling thread's objects under
// construction.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "catalog/cata_cache.h"
#include "catalog/cata_objs.h"
#include "catalog/table.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "zp_test_util.h"
#include "zp_work_dir.h"

namespace cata_objs_test {

class CataObjs : public ::testing::Test {
 protected:
  void SetUp() override {
    init_mem_mgr();
    init_catalog_cache(8192);
    // The clock variable is set to a fixed value so that tests can compare an object's stamp
    // exactly.
    sys_time_us = 123456789;
  }
  // A table header named name with that id in database 3, schema 4.
  static Table make_tab(int id, const char *name) {
    Table t{};
    t.obj_id = id;
    t.db_id = 3;
    t.schema_id = 4;
    t.owner_id = 11;
    // The name is borrowed, not copied, so callers pass string literals that outlive the table.
    t.name = const_cast<char *>(name);
    t.obj_type = OBJ_TABLE;
    return t;
  }
};

TEST_F(CataObjs, AddFindByNameAndIdThenRemove) {
  Table t = make_tab(101, "Orders");
  // Three spellings are in play: the object says "Orders", the key is added as "orders" and looked
  // up as "ORDERS". The lookups succeed because keys are folded.
  cache_add_obj(3, 4, "orders", &t);
  EXPECT_EQ(t.stamp, 123456789);
  EXPECT_EQ(cache_get_obj(3, 4, "ORDERS"), &t);
  EXPECT_EQ(cache_get_obj(3, 101), &t);
  // Same name in another schema, then the same id in another database: both must miss, so each key
  // includes its surroundings.
  EXPECT_EQ(cache_get_obj(3, 5, "ORDERS"), nullptr);
  EXPECT_EQ(cache_get_obj(2, 101), nullptr);
  // Removal by id rebuilds the name key from the object's schema and name.
  EXPECT_EQ(cache_remove_obj(3, 101), &t);
  EXPECT_EQ(cache_get_obj(3, 4, "orders"), nullptr);
  EXPECT_EQ(cache_get_obj(3, 101), nullptr);
  EXPECT_EQ(cache_remove_obj(3, 4, "orders"), nullptr);
}

// A name key held by another object stays with it; the id key is added.
TEST_F(CataObjs, SecondObjectUnderATakenNameGetsOnlyItsIdKey) {
  Table a = make_tab(201, "T"), b = make_tab(202, "T");
  cache_add_obj(3, 4, "T", &a);
  cache_add_obj(3, 4, "T", &b);
  EXPECT_EQ(cache_get_obj(3, 4, "T"), &a);
  EXPECT_EQ(cache_get_obj(3, 202), &b);
  EXPECT_EQ(b.stamp, 123456789);
}

TEST_F(CataObjs, ObjInfoByNameKeepsTheCallersNameByIdCopiesIt) {
  Table t = make_tab(301, "INFO_T");
  t.is_sys = true;
  cache_add_obj(3, 4, "INFO_T", &t);
  const char *mine = "info_t";
  ObjInfo by_name{};
  ASSERT_TRUE(cache_get_obj_info(3, 4, mine, by_name));
  // Compares pointers, not texts: the lookup by name hands back the caller's own string.
  EXPECT_EQ(by_name.name, mine);
  EXPECT_EQ(by_name.obj_id, 301);
  EXPECT_EQ(by_name.owner_id, 11);
  EXPECT_EQ(by_name.obj_type, OBJ_TABLE);
  EXPECT_TRUE(by_name.is_sys);
  EXPECT_EQ(by_name.stamp, t.stamp);
  ObjInfo by_id{};
  ASSERT_TRUE(cache_get_obj_info(3, 301, by_id));
  ASSERT_NE(by_id.name, nullptr);
  // By id there is no caller's string, so the name must be a separate copy with equal text.
  EXPECT_NE(by_id.name, t.name);
  EXPECT_STREQ(by_id.name, "INFO_T");
  EXPECT_EQ(by_id.schema_id, 4);
  // A failed lookup must leave the zeroed record as it was.
  ObjInfo none{};
  EXPECT_FALSE(cache_get_obj_info(3, 999, none));
  EXPECT_EQ(none.obj_type, 0);
  EXPECT_EQ(none.name, nullptr);
}

TEST_F(CataObjs, RenameMovesOnlyTheNameKeyAndMoveChangesTheSchema) {
  Table t = make_tab(401, "OLD");
  cache_add_obj(3, 4, "OLD", &t);
  // A string as the last argument renames; the call further down passes a number and selects the
  // move to another schema.
  cache_adj_obj(3, 4, "OLD", "NEW");
  EXPECT_EQ(cache_get_obj(3, 4, "NEW"), &t);
  EXPECT_EQ(cache_get_obj(3, 4, "OLD"), nullptr);
  EXPECT_STREQ(t.name, "OLD");  // the caller renames the object itself
  // The object must carry its new name before removal by id, since that builds the name key from
  // the object's current schema and name.
  t.name = const_cast<char *>("NEW");
  cache_adj_obj(3, 4, "NEW", 6);
  EXPECT_EQ(t.schema_id, 6);
  EXPECT_EQ(cache_get_obj(3, 6, "NEW"), &t);
  EXPECT_EQ(cache_remove_obj(3, 401), &t);
  EXPECT_EQ(cache_get_obj(3, 6, "NEW"), nullptr);
}

TEST_F(CataObjs, DroppedFlagThroughEitherKey) {
  Table t = make_tab(501, "DROPME");
  cache_add_obj(3, 4, "DROPME", &t);
  // Sets the flag through the id key and clears it through the name key; both must reach the same
  // object.
  cache_set_obj_dropped(3, 501, true);
  EXPECT_TRUE(t.dropped);
  cache_set_obj_dropped(3, 4, "dropme", false);
  EXPECT_FALSE(t.dropped);
  cache_set_obj_dropped(3, 999, true);  // not cached: nothing
}

// An object on a thread's under-construction list is found by that thread
// only, by name and by id.
TEST_F(CataObjs, ObjectUnderConstructionIsSeenByItsOwnThreadOnly) {
  Table t = make_tab(601, "BUILDING");
  Thd *thd = curr_thd();
  // The list belongs to the thread running the tests and will point at a local table, so the
  // earlier list is put back at the end.
  List *saved = thd->building_objs;
  thd->building_objs = lappend(nullptr, &t);
  EXPECT_EQ(cache_get_obj(3, 4, "building"), &t);
  EXPECT_EQ(cache_get_obj(3, 601), &t);
  ObjInfo info{};
  EXPECT_TRUE(cache_get_obj_info(3, 4, "BUILDING", info));
  EXPECT_EQ(info.obj_id, 601);
  // Both start as non-null, so the null checks below prove that the other thread's lookups ran and
  // found nothing.
  ZPDBObj *other_name = &t, *other_id = &t;
  std::thread([&] {
    other_name = cache_get_obj(3, 4, "BUILDING");
    other_id = cache_get_obj(3, 601);
  }).join();
  EXPECT_EQ(other_name, nullptr);
  EXPECT_EQ(other_id, nullptr);
  thd->building_objs = saved;
}

class CataOpeningTab : public CataObjs {
 protected:
  void SetUp() override {
    CataObjs::SetUp();
    // The working directory is entered before the error manager starts, because the test reads the
    // trace through a relative path. TearDown undoes the two in reverse order.
    ASSERT_NO_FATAL_FAILURE(wd_.enter("zp_cata"));
    init_err_mgr();
  }
  void TearDown() override {
    close_err_mgr();
    wd_.leave();
  }
  ScopedWorkDir wd_;
};

TEST_F(CataOpeningTab, SecondRegistrationReplacesTheFirstWithOneTraceRow) {
  Table first = make_tab(701, "OPENING"), second = make_tab(701, "OPENING");
  cache_add_opening_tab(3, 0, "OPENING", &first);
  // A different table with the same id: the newer registration has to win, and the replaced one
  // must not reappear after removal.
  cache_add_opening_tab(3, 0, "OPENING", &second);
  EXPECT_EQ(cache_get_opening_tab(3, 701), &second);
  cache_remove_opening_tab(3, 701);
  EXPECT_EQ(cache_get_opening_tab(3, 701), nullptr);
  // Looks into the table with the raw key, so a leftover older entry hidden behind the removed one
  // would be found.
  EXPECT_EQ(cata_hash_get("T0C|3|??|701"), nullptr);  // one entry only
  // Closed before the file is read, so that the trace is complete. TearDown closes it a second
  // time.
  close_err_mgr();
  std::string trace = read_whole_file("ZPLOG/TRACE.LOG");
  size_t at = trace.find("remove last cached table(3,701,OPENING)");
  ASSERT_NE(at, std::string::npos) << trace;
  // Searching again from just past the first match proves that the row was written once.
  EXPECT_EQ(trace.find("remove last cached table", at + 1), std::string::npos);
  EXPECT_NE(trace.find("CATA_CACHE"), std::string::npos);
}

TEST_F(CataObjs, TemporaryTableDescriptors) {
  TempTabDesc d{};
  d.obj_id = 801;
  d.db_id = 3;
  // The descriptor gets a memory context of its own and its name is allocated there, unlike the
  // literals used for tables, because the rename below replaces that name.
  d.mem = &create_link_mem(&cata_mem.head, false)->head;
  d.name = mc_strdup(d.mem, "TMP1");
  cache_add_temp_tab(3, 0, nullptr, &d);
  TempTabDesc other{};
  other.obj_id = 801;
  // Unlike a table being opened, a second descriptor with the same id does not replace the first.
  cache_add_temp_tab(3, 0, nullptr, &other);  // already there: nothing
  EXPECT_EQ(cache_get_temp_tab(3, 801), &d);
  EXPECT_EQ(cache_get_temp_tab(3, 802), nullptr);
  cache_adj_temp_tab(3, 801, "TMP2");
  EXPECT_STREQ(d.name, "TMP2");
  EXPECT_EQ(d.stamp, 123456789);
  EXPECT_EQ(cache_remove_temp_tab(3, 801), &d);
  EXPECT_EQ(cache_remove_temp_tab(3, 801), nullptr);
}

TEST_F(CataObjs, SynonymsResolveToACopyOfTheTarget) {
  SynonymRec s{};
  s.obj_id = 901;
  s.db_id = 3;
  s.schema_id = 4;
  s.name = const_cast<char *>("SYN");
  s.targ_schema_id = 7;
  s.targ_name = const_cast<char *>("TARGET");
  cache_add_synonym(3, 4, "SYN", &s);
  // Starts with a value that is no schema id used here, so the later check for 7 shows that the
  // lookup filled it in.
  int schema = -1;
  char *t = cache_get_synonym(3, 4, "syn", schema);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "TARGET");
  // The pointers must differ: the caller receives its own copy of the target name.
  EXPECT_NE(t, s.targ_name);
  EXPECT_EQ(schema, 7);
  int untouched = 42;
  // A miss must leave the output argument alone, hence the marker value 42.
  EXPECT_EQ(cache_get_synonym(3, 4, "NOSYN", untouched), nullptr);
  EXPECT_EQ(untouched, 42);
  // Removal by id has to drop the name key as well, which the two lookups by name afterwards
  // confirm.
  EXPECT_EQ(cache_remove_synonym(3, 901), &s);
  EXPECT_EQ(cache_get_synonym(3, 4, "SYN", schema), nullptr);
  EXPECT_EQ(cache_remove_synonym(3, 4, "SYN"), nullptr);
}

}  // namespace cata_objs_test
