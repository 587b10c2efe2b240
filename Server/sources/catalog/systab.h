// The open system tables: built from their static definitions at boot, their
// global stores created or attached, cached under database 1 and kept in
// sys_tables by definition position; the system indexes, the system views
// as data, and the rows of SYS_SYSTEM_TABLES.
#pragma once

#include <cstdint>

#include "catalog/systab_cols.h"
#include "frame/containers.h"

struct List;
struct MemCtx;
struct SRow;

// One system B-tree index.
struct SysIdxDef {
  const char *idx_name;
  const char *table_name;
  int32_t key_num;
  const char *keys;  // column names separated by commas
  int32_t table_id;
  int32_t index_id;
  int32_t store_no;  // definition number of its global store
};

enum : int {
  SYS_IDX_NUM = 25,
  SYS_VIEW_NUM = 109,
  SYS_LOB_STO_NUM = 9,
};
extern const SysIdxDef idx_attrs[SYS_IDX_NUM];

// One built-in view: its name and its complete CREATE VIEW text.
struct SysViewDef {
  const char *name;
  const char *define;
};
extern const SysViewDef sys_view_defs[SYS_VIEW_NUM];

// The open system tables by definition position; null until
// open_system_tables ran.
extern Table *sys_tables[SYS_TAB_NUM];

// Builds and opens all system tables (once, in the boot thread, inside a
// transaction). Prints "Open all system tables..." and "ok".
int open_system_tables();
// Whether open_system_tables has run.
bool system_tables_open();
// Forgets the open system tables (tests and tools, whose homes go away with
// their stores): sys_tables is null again and system_tables_open false. The
// tables themselves stay with the catalog cache that holds them.
void close_system_tables();

// The open system table of that name (catalog name rule), in schema
// schema_id (0: any schema); null when none.
Table *get_sys_table(int schema_id, const char *name);
// The rows of idx_attrs of that table, in order, as a List in the current
// memory context; null when none.
List *get_sys_idx_defs(const char *table_name);
// The global store number of a system object: definition number n of a store
// of table t, placed in the master group of the object key 2^32 + t.
uint32_t sys_store_no(int32_t n, int32_t t);

// Row maker of SYS_SYSTEM_TABLES: one row per definition, in definition
// order, with the columns of SYS_TABLES, serialised into ctx.
void systab_rows_maker(MemCtx *ctx, XVector<SRow *> &rows);

// The key text of encryptor id for the block encryption; null when the
// encryptor has no key. Id 0 is "no encryption" and has none; for any other
// id a null answer is an error for the caller, which must neither write nor
// read a block in the clear.
const char *get_encrypt_key(uint32_t id);
// The key of encryptor id for a block that must be encrypted: null for id 0
// (no encryption); error 179 for any other id without a key.
const char *need_encrypt_key(uint32_t id);
