// Nodes of CREATE/ALTER DATABASE, CREATE/SHOW/DROP DIRECTORY, CREATE
// SYNONYM and CREATE MATERIALIZED VIEW (also spelled SNAPSHOT). Every node is
// zeroed on allocation; a field a production does not name stays zero or
// null. Only CREATE MATERIALIZED VIEW carries location words.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"
#include "parser/lexer.h"

// ---- databases -------------------------------------------------------------------

// CREATE DATABASE [IF NOT EXISTS] name options... The options may come in any
// order and repeat; a later one overwrites an earlier one.
struct CreatedbStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *database;
  char *charset;    // CHARACTER SET name or text (UTF-8), null when absent
  char *time_zone;  // TIME ZONE text (UTF-8), null when absent
  char *comment;    // COMMENT text, null when absent
  // MAX SIZE n unit in bytes. Kept in 64 bits: the grammar records error
  // 1392 for a size of 2 GiB or more, which the catalog's 32-bit column
  // cannot hold.
  int64_t max_size;
  int32_t max_users;
  int32_t max_connects;
  int32_t max_tables;
  int32_t max_triggers;
  int32_t max_views;
  int32_t max_sequences;
  int32_t max_procedures;
  int32_t max_packages;
  int32_t max_types;
  int32_t max_jobs;
  uint8_t encrypt;  // ENABLE / DISABLE ENCRYPT
  uint8_t policy;   // ENABLE / DISABLE POLICY
  uint8_t audit;    // ENABLE / DISABLE AUDIT
  uint8_t if_not_exists;
  char *encrypt_key;  // ENCRYPT BY text (UTF-8), null when absent
  char *zone;         // ZONE BY name, null when absent
};

// The one setting ALTER DATABASE changes (exactly one bit of
// AlterdbStmt.change); the bits are also the SYS_DATABASES columns the
// handler replaces.
enum {
  ALTDB_RENAME = 0x1,
  ALTDB_CHARSET = 0x2,  // no production sets it
  ALTDB_TIME_ZONE = 0x4,
  ALTDB_COMMENT = 0x8,
  ALTDB_MAX_SIZE = 0x10,
  ALTDB_MAX_USER = 0x20,
  ALTDB_MAX_CONNECT = 0x40,
  ALTDB_MAX_TABLE = 0x80,
  ALTDB_MAX_TRIGGER = 0x100,
  ALTDB_MAX_VIEW = 0x200,
  ALTDB_MAX_SEQUENCE = 0x400,
  ALTDB_MAX_PROCEDURE = 0x800,
  ALTDB_MAX_PACKAGE = 0x1000,
  ALTDB_MAX_TYPE = 0x2000,
  ALTDB_MAX_JOB = 0x4000,
};

struct AlterdbStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *database;
  char *time_zone;  // TIME ZONE text (UTF-8)
  char *comment;    // COMMENT text as scanned
  int64_t max_size; // as in CreatedbStmt (2 GiB or more: error 1392 recorded)
  int32_t max_users;
  int32_t max_connects;
  int32_t max_tables;
  int32_t max_triggers;
  int32_t max_views;
  int32_t max_sequences;
  int32_t max_procedures;
  int32_t max_packages;
  int32_t max_types;
  int32_t max_jobs;
  int32_t change;  // one ALTDB_* bit
  char *new_name;  // RENAME TO name
};

// ---- directories -----------------------------------------------------------------

// CREATE _DIR, SHOW _DIR and DROP _DIR (tags 451, 452, 453) share this
// layout.
struct DirStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t node;  // opt_on_node: 0 this node, -1 every live node, else the node number
  char *path;    // database path (UTF-8)
};
typedef DirStmt CreateDirStmt;
typedef DirStmt ShowDirStmt;
typedef DirStmt DropDirStmt;

// ---- synonyms --------------------------------------------------------------------

struct CreateSynonymStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t create_mode;  // Cre_Rep value: 0 CREATE, 1 CREATE OR REPLACE
  char *synonym;        // synonym name (name_space)
  char *target;         // FOR object name (name_space)
  uint8_t is_public;    // PUBLIC
};

// ---- materialized views -----------------------------------------------------------

// refresh_mode bits.
enum { MV_REFRESH_ON_COMMIT = 1, MV_REFRESH_FAST = 16, MV_REFRESH_COMPLETE = 32, MV_REFRESH_ROWID = 256 };

struct CreateMViewStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *name;
  List *columns;       // the column Ident nodes of opt_column_list, or null
  int32_t prebuilt;    // 0 absent, 1 ON PREBUILT TABLE [WITHOUT REDUCED PRECISION], 2 WITH REDUCED PRECISION
  Node *physical;      // PhysiProp, or null
  int32_t build_mode;  // 1 BUILD IMMEDIATE, 0 absent or BUILD DEFERRED
  int32_t refresh_mode;
  int32_t rewrite;     // 0 absent or DISABLE, 1 ENABLE, 2 ENABLE GLOBAL QUERY REWRITE
  char *start_time;    // START WITH text (UTF-8); "NOW" when absent
  // PERIOD in seconds (DAY, HOUR, MINUTE, SECOND). YEAR, QUARTER, MONTH and
  // WEEK have no fixed length in seconds: the grammar records error 245.
  int32_t period;
  Node *query;         // SelectStmt
  char *comment;
};

// ---- builders of the grammar's actions ---------------------------------------------

CreatedbStmt *db_create(char *database, uint8_t if_not_exists);
// MAX SIZE n unit: the size in bytes, computed in 64 bits. A size of 2 GiB
// or more records error 1392 against loc (the product is still returned).
int64_t db_max_size(int32_t n, int32_t unit, const TokLoc &loc);
// Sets the maximum that an ALTDB_MAX_* bit (other than MAX SIZE) names.
void db_create_limit(CreatedbStmt *c, int bit, int32_t n);
// ALTER DATABASE with the one change bit set; the caller fills its value.
AlterdbStmt *db_alter(int change);
// ALTER DATABASE ... MAX <kind> n: change bit and its maximum.
AlterdbStmt *db_alter_limit(int bit, int32_t n);

// CREATE, SHOW or DROP _DIR (tag T_CreateDirStmt, T_ShowDirStmt or
// T_DropDirStmt).
DirStmt *make_dir_stmt(NodeTag tag, char *path, int32_t node);

CreateSynonymStmt *make_synonym(int32_t create_mode, uint8_t is_public, char *synonym, char *target);

// dt_unit codes PERIOD n may carry.
enum { DT_UNIT_YEAR = 0, DT_UNIT_QUARTER = 1, DT_UNIT_MONTH = 2, DT_UNIT_WEEK = 3, DT_UNIT_DAY = 4,
       DT_UNIT_HOUR = 5, DT_UNIT_MINUTE = 6, DT_UNIT_SECOND = 7, DT_UNIT_MICROSECOND = 9 };
// PERIOD n unit in seconds. Units without a fixed length in whole seconds
// (YEAR, QUARTER, MONTH, WEEK, MICROSECOND) record error 245, and a period
// beyond the int32 range records error 1392, both against loc; 0 is
// returned then.
int32_t mview_period(int32_t n, int32_t unit, const TokLoc &loc);

// The options of CREATE MATERIALIZED VIEW between its column list and AS.
struct MViewOptions {
  int32_t prebuilt;
  Node *physical;
  int32_t build_mode;
  int32_t refresh_mode;
  char *start_time;  // null: "NOW"
  int32_t period;
  int32_t rewrite;
};
CreateMViewStmt *make_mview(char *name, List *columns, const MViewOptions &o, Node *query, char *comment);
