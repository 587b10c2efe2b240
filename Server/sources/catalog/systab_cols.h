// The static definitions of the system tables: name, schema, table id and
// column descriptors, and the definition number of each stored table's
// global store.
#pragma once

#include <cstdint>

#include "catalog/table.h"

enum : int {
  SYS_TAB_NUM = 119,
  SYS_STORED_TAB_NUM = 44,
};

// One system table definition.
struct SysTabDef {
  const char *name;
  int32_t schema_id;  // 1 SYSDBA, 2 SYSSSO, 3 SYSAUDITOR; also the owner's user id
  int32_t table_id;   // also the object id under which the table is cached
  int32_t col_num;
  Field *cols;        // shared by the definitions of tables with the same columns
  int32_t store_no;   // definition number of the global store; 0 when not stored
};

// The 44 stored tables in table-id order, then the virtual and log tables in
// table-id order. A definition's position is its table's position in
// sys_tables.
extern SysTabDef sys_tab_defs[SYS_TAB_NUM];

// Positions of the stored tables that other catalog code addresses.
enum : int {
  SYSTAB_DATABASES = 0,
  SYSTAB_SCHEMAS = 1,
  SYSTAB_USERS = 2,
  SYSTAB_ROLE_MEMBERS = 3,
  SYSTAB_ACLS = 4,
  SYSTAB_OBJECTS = 5,
  SYSTAB_TABLES = 6,
  SYSTAB_COLUMNS = 9,
  SYSTAB_PROCEDURES = 17,
  SYSTAB_SYNONYMS = 25,
};
