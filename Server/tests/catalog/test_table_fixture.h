// A table defined the way CREATE TABLE defines one, for the tests of table
// loading, opening and the catalog writers: its SYS_OBJECTS row, its
// SYS_TABLES row and one SYS_COLUMNS row per column, written through the
// catalog write path (record setters and insert_table_row), and its heap
// store made with create_gstore. Every value can be bent so that a test can
// write the odd rows a damaged or foreign catalog holds (a wrong COL_NO, a
// short column count, another TABLE_ID, a table not online ...). restart()
// drops every in-memory copy of the stored state and opens the system
// tables again from the files, as a server restart finds them.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_dbcache.h"
#include "catalog/dbreg.h"
#include "catalog/tab_load.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "catalog/tab_open.h"
#include "frame/process.h"
#include "storage/bufio.h"
#include "txn/deadlock.h"
#include "txn/glock.h"
#include "types/cast.h"
#include "storage/buffer.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/tablespace.h"
#include "test_cscan_fixture.h"

namespace table_test {

using cscan_test::error_of;
using cscan_test::Raised;


// One column as CREATE TABLE writes it (reg_attr). col_no kAutoNo: its
// position in the definition; table_id 0: the table's own id.
constexpr int32_t kAutoNo = INT32_MIN;
struct ColDef {
  const char *name = nullptr;
  const char *type = "INTEGER";
  int32_t scale = -1;  // the scale word: length of CHAR, precision << 16 | scale of NUMERIC
  bool not_null = false;
  bool varying = false;
  bool deleted = false;
  bool is_serial = false;
  int32_t serial_id = 0;
  int32_t domain_id = 0;
  int32_t col_no = kAutoNo;
  int32_t table_id = 0;
  char timestamp_t = 'n';
  const char *def_val = nullptr;
  const char *max_val = nullptr;
  const char *min_val = nullptr;
  int8_t on_null = 0;
};

// A column as CREATE TABLE stores it: the type's full name, so VARCHAR(n)
// is a varying CHAR of length n.
inline ColDef col(const char *name, const char *type = "INTEGER", int32_t scale = -1, bool not_null = false) {
  ColDef c;
  c.name = name;
  c.type = type;
  c.scale = scale;
  c.not_null = not_null;
  if (std::strcmp(type, "VARCHAR") == 0) {
    c.type = "CHAR";
    c.varying = true;
  }
  return c;
}
// The scale word of NUMERIC(p, s).
constexpr int32_t num_scale(int p, int s) { return (p << 16) | s; }

// One table as CREATE TABLE writes it. field_num -1: the number of columns
// given. gsto_no: filled by define_table when it creates the heap store
// (create_store), else written as given.
struct TabDef {
  const char *name = "T1";
  int32_t db = 1;
  int32_t schema_id = 1;
  int32_t owner = 1;
  int32_t table_id = 1001;
  std::vector<ColDef> cols;
  int32_t field_num = -1;
  int32_t table_type = 0;
  int32_t temp_type = 0;
  int32_t hotspot_num = 1;
  int32_t pctfree = 10;
  int32_t copy_num = 1;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  const char *parti_key = nullptr;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;  // CREATE TABLE leaves it unset (read as 0) without sub-partitions
  const char *subparti_key = nullptr;
  int32_t auto_parti_type = 0;
  int32_t auto_parti_span = 0;  // written with auto_parti_type
  int32_t auto_parti_no = 0;
  int32_t acl_mask = 15;
  int32_t encry_id = 0;
  int32_t sto_zone = 0;
  int32_t compress_level = 0;
  int64_t record_num = 0;
  bool online = true;
  bool is_sys = false;
  bool reg_modify = false;
  bool slow_modify = false;
  bool on_commit_del = false;
  int32_t zls_pid = 0;
  int32_t zls_col_no = 0;
  int32_t zls_col_opt = 0;
  const char *cache_hash_key = nullptr;
  bool write_object = true;  // the SYS_OBJECTS row
  bool create_store = true;  // a heap store from create_gstore
  uint32_t gsto_no = 0;
};

// The cluster-wide lock tables and their message thread, once per process
// (kept when another fixture of the process made them first).
inline void glock_env() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (glock_table != nullptr) return;
    init_glock_mgr(8192);
    init_global_dead_lock_checker(8192);
    sys_state = 1;
    std::thread([] { glock_msg_handle_daem(curr_thd()); }).detach();
  });
}

class TableEnv : public cscan_test::CataEnv {
 protected:
  void SetUp() override {
    CataEnv::SetUp();
    if (HasFatalFailure()) return;
    init_converts_map();  // stored column bounds are converted as at boot
    glock_env();  // table locks are cluster-wide
    init_table_mgr();
    // The system database's row, as every system has it: its tables take
    // its character set.
    TransCtl *b = begin();
    char cs[] = "UTF8.UTF8_GENERAL_CI";
    reg_database(1, "SYSTEM", -1, cs, "DEFAULT", "", -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, false, true, true, 0,
                 0);
    commit(b);
  }
  // Evicts what the case loaded (the catalog cache outlives the case).
  void TearDown() override {
    cache_del_dbinfo(1);
    for (const auto &[db, id] : loaded_) {
      ZPDBObj *o = cache_get_obj(db, id);
      if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 1);
    }
    loaded_.clear();
    CataEnv::TearDown();
  }

  // Loads d from its catalog rows as the table opener does on a cache miss
  // (inside a transaction of its own); the result is evicted at the end of
  // the case.
  Table *load(const TabDef &d) { return load(d.db, d.schema_id, d.table_id, d.name); }
  Table *load(int db, int schema, int id, const char *name) {
    begin();
    loaded_.emplace_back(db, id);
    return disk_open_table(db, schema, id, name);
  }
  std::vector<std::pair<int, int>> loaded_;

  // Writes the rows of d in one committed transaction and creates its heap
  // store first (a plain permanent heap table only, as CREATE TABLE does);
  // d.gsto_no receives the store.
  void define_table(TabDef &d) {
    TransCtl *b = begin();
    if (d.create_store && d.table_type == 0 && d.temp_type == 0 && d.parti_type == 0)
      d.gsto_no = create_gstore(obj_key(d), d.copy_num, 0, d.encry_id, d.sto_zone < 0 ? 0 : d.sto_zone);
    if (d.write_object) add_object_row(d.db, d.owner, d.schema_id, d.table_id, d.name, 5);
    add_table_row(d);
    for (size_t i = 0; i < d.cols.size(); i++) add_column_row(d, d.cols[i], static_cast<int>(i));
    commit(b);
  }

  static uint64_t obj_key(const TabDef &d) {
    return (static_cast<uint64_t>(d.db) << 32) | static_cast<uint32_t>(d.table_id);
  }

  // The SYS_OBJECTS row of reg_obj_info (not dropped, not a system object).
  void add_object_row(int db, int owner, int schema, int id, const char *name, int type) {
    Table *t = tab("SYS_OBJECTS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name);
    set_field_i4(r, t, "OBJ_TYPE", type);
    set_field_bool(r, t, "IS_SYS", 0);
    set_field_bool(r, t, "DROPED", 0);
    insert_table_row(t, r, 0);
  }

  // The SYS_TABLES row, with the columns CREATE TABLE sets.
  void add_table_row(const TabDef &d) {
    Table *t = tab("SYS_TABLES");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", d.db);
    set_field_i4(r, t, "USER_ID", d.owner);
    set_field_i4(r, t, "SCHEMA_ID", d.schema_id);
    set_field_i4(r, t, "TABLE_ID", d.table_id);
    set_field_str(r, t, "TABLE_NAME", d.name);
    set_field_i4(r, t, "TABLE_TYPE", d.table_type);
    set_field_i4(r, t, "TEMP_TYPE", d.temp_type);
    set_field_i4(r, t, "FIELD_NUM", d.field_num >= 0 ? d.field_num : static_cast<int>(d.cols.size()));
    set_field_i4(r, t, "HOTSPOT_NUM", d.hotspot_num);
    if (d.parti_type != 0) {
      set_field_i4(r, t, "PARTI_TYPE", d.parti_type);
      set_field_i4(r, t, "PARTI_NUM", d.parti_num);
      set_field_str(r, t, "PARTI_KEY", d.parti_key);
    }
    set_field_i4(r, t, "GSTO_NO", static_cast<int>(d.gsto_no));
    if (d.auto_parti_type != 0) {
      set_field_i4(r, t, "AUTO_PARTI_TYPE", d.auto_parti_type);
      set_field_i4(r, t, "AUTO_PARTI_SPAN", d.auto_parti_span);
      set_field_i4(r, t, "AUTO_PARTI_NO", d.auto_parti_no);
    }
    if (d.subparti_type != 0 || d.subparti_num != 0) {
      set_field_i4(r, t, "SUBPARTI_TYPE", d.subparti_type);
      set_field_i4(r, t, "SUBPARTI_NUM", d.subparti_num);
      set_field_str(r, t, "SUBPARTI_KEY", d.subparti_key);
    }
    set_field_i4(r, t, "ANA_POLICY", 1);
    set_field_i4(r, t, "COPY_NUM", d.copy_num);
    set_field_i4(r, t, "PCTFREE", d.pctfree);
    set_field_bool(r, t, "USE_CACHE", 1);
    set_field_bool(r, t, "ONLINE", d.online ? 1 : 0);
    set_field_bool(r, t, "IS_SYS", d.is_sys ? 1 : 0);
    set_field_i4(r, t, "ZLS_PID", d.zls_pid);
    if (d.zls_col_no != 0) set_field_i4(r, t, "ZLS_COL_NO", d.zls_col_no);
    if (d.zls_col_opt != 0) set_field_i4(r, t, "ZLS_COL_OPT", d.zls_col_opt);
    set_field_bool(r, t, "ON_COMMIT_DEL", d.on_commit_del ? 1 : 0);
    set_field_bool(r, t, "ENA_TRANS", 1);
    set_field_bool(r, t, "ENA_LOGGING", 1);
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "REG_MODIFY", d.reg_modify ? 1 : 0);
    set_field_bool(r, t, "SLOW_MODIFY", d.slow_modify ? 1 : 0);
    set_field_i4(r, t, "ACL_MASK", d.acl_mask);
    set_field_i8(r, t, "RECORD_NUM", d.record_num);
    set_field_i4(r, t, "ENCRY_ID", d.encry_id);
    set_field_i4(r, t, "STO_ZONE", d.sto_zone);
    set_field_i4(r, t, "COMPRESS_LEVEL", d.compress_level);
    if (d.cache_hash_key != nullptr) set_field_str(r, t, "CACHE_HASH_KEY", d.cache_hash_key);
    insert_table_row(t, r, 0);
  }

  // The SYS_COLUMNS row of reg_attr for column c at position pos of d.
  void add_column_row(const TabDef &d, const ColDef &c, int pos) {
    Table *t = tab("SYS_COLUMNS");
    Record *r = record(t);
    set_field_i4(r, t, "DB_ID", d.db);
    set_field_i4(r, t, "TABLE_ID", c.table_id != 0 ? c.table_id : d.table_id);
    set_field_str(r, t, "COL_NAME", c.name);
    set_field_i4(r, t, "COL_NO", c.col_no != kAutoNo ? c.col_no : pos);
    set_field_i4(r, t, "DOMAIN_ID", c.domain_id);
    set_field_str(r, t, "TYPE_NAME", c.type);
    set_field_i4(r, t, "SCALE", c.scale);
    set_field_bool(r, t, "VARYING", c.varying ? 1 : 0);
    set_field_bool(r, t, "NOT_NULL", c.not_null ? 1 : 0);
    set_field_bool(r, t, "IS_SERIAL", c.is_serial ? 1 : 0);
    set_field_i4(r, t, "SERIAL_ID", c.serial_id);
    char ts[2] = {c.timestamp_t, 0};
    set_field_char(r, t, "TIMESTAMP_T", ts);
    set_field_i1(r, t, "ON_NULL", c.on_null);
    if (c.deleted) set_field_bool(r, t, "DELETED", 1);
    if (c.def_val != nullptr) set_field_str(r, t, "DEF_VAL", c.def_val);
    if (c.max_val != nullptr) set_field_str(r, t, "MAX_VAL", c.max_val);
    if (c.min_val != nullptr) set_field_str(r, t, "MIN_VAL", c.min_val);
    insert_table_row(t, r, 0);
  }

  // Adds a row to a system table of the later definitions (indexes,
  // constraints, triggers ...) with the given integer columns set, in one
  // committed transaction.
  void add_row(const char *systab, std::initializer_list<std::pair<const char *, int>> ints) {
    TransCtl *b = begin();
    Table *t = tab(systab);
    Record *r = record(t);
    for (const auto &[col_name, v] : ints) set_field_i4(r, t, col_name, v);
    insert_table_row(t, r, 0);
    commit(b);
  }

  // Writes the data files as they are and drops every in-memory copy of
  // the stored state (buffers, store and gstore records, the catalog
  // cache's system tables), then opens the system tables again from the
  // files: what a restart finds.
  void restart() {
    for (const auto &[db, id] : loaded_) {
      ZPDBObj *o = cache_get_obj(db, id);
      if (o != nullptr && o->obj_type == OBJ_TABLE) close_table(static_cast<Table *>(o), 2);
    }
    loaded_.clear();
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
  }

  // Number of gstores on the chain from head on.
  static int chain_len(uint32_t head) {
    int n = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g, nullptr)) n++;
    return n;
  }
};

// A table environment whose cases run as the system user (-1) in schema 1,
// as DDL run at boot does; the thread's user and schema are put back after.
class SysUserEnv : public TableEnv {
 protected:
  void SetUp() override {
    TableEnv::SetUp();
    if (HasFatalFailure()) return;
    Thd *t = curr_thd();
    saved_user_ = t->user_id;
    saved_schema_ = t->schema_id;
    t->user_id = -1;
    t->schema_id = 1;
  }
  void TearDown() override {
    curr_thd()->user_id = saved_user_;
    curr_thd()->schema_id = saved_schema_;
    TableEnv::TearDown();
  }

 private:
  int saved_user_ = 0, saved_schema_ = 0;
};

}  // namespace table_test
