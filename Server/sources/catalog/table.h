// The in-memory definition of one open table, its column descriptors and its
// index definitions.
//
// One record per table and node, shared through the catalog cache. The
// system tables are built from these records at boot; the loader of user
// tables from the catalog comes with the table definitions.
#pragma once

#include <cstdint>

#include "catalog/cata_obj.h"
#include "catalog/index.h"
#include "frame/memctx.h"
#include "types/zpvar.h"

struct TType;
struct CharSet;
struct List;
struct Expr;
struct Eval;
struct Sequence;
struct Histo;
struct Mcv;
struct Key;
struct InsCtl;

// A column descriptor. The system tables' descriptors are static data: their
// name, type name, scale word and flags are set there, the type, the varying
// flag and the stored length at boot.
struct Field {
  char *name;
  char *type_name;  // TYPE_NAME, or the base type name of the column's domain
  TType *type;
  Eval *def_val;    // DEF_VAL planned and cast to the column type (parse_default_val), or null
  bool varying;     // VARYING
  bool not_null;    // NOT_NULL, the domain's NOT NULL, and serial columns
  bool is_serial;   // IS_SERIAL
  bool is_lob;      // copied from the type
  bool is_pkey;     // part of the primary key
  bool zls_opt;     // label column with a label option
  bool is_virtual;  // IS_VIRTUAL
  bool deleted;     // DELETED: the column keeps its slot and number
  bool is_key;      // used by an index, a partition key, the modify key or a constraint
  bool hidden;      // left out of a * selection
  // A secret column (a password or key): SQL reads it as NULL, named or
  // through a view; only catalog code reads it through the catalog cursor.
  bool secret;
  // A system-table column holding one catalog name: the '.' of a quoted
  // name is kept as the byte NAME_DOT (frame/name_dots.h), which SQL reads
  // as the '.'.
  bool cata_name;
  // A system-table column holding a clause text (key list, condition,
  // default) whose double-quoted names keep the stored byte for their '.':
  // SQL reads those as the '.'.
  bool cata_text;
  char timestamp_t; // TIMESTAMP_T: 'n' none
  int32_t zls_pid;  // label policy id of the label column
  int32_t scale;    // SCALE: precision << 16 | scale for NUMERIC, the length for CHAR
  int32_t stored_len;  // storage length preset for the type and scale; 0 for varying columns
  Sequence *seq;    // sequence of a serial column
  ZPVar max_val;    // MAX_VAL in the column type
  ZPVar min_val;    // MIN_VAL in the column type
  double repet_rate;   // REPET_RATE
  double dispersion;   // DISPERSION
  Histo *histo;
  int8_t ana_flag;     // ANA_FLAG
  int8_t on_null;      // ON_NULL
  double non_null_rate;  // NON_NULL_RATE
  Mcv *mcv;
};

// One entry of a system table's sorted column-name table.
struct Name2Fn {
  char *name;  // the column's own name pointer
  int32_t fno;
};

// Large-object store of one large-object column.
struct LobSto {
  int32_t col_no;
  uint8_t flag;       // always 1
  uint32_t gsto_no;   // the store of a table without partitions
  uint32_t *gsto_nos; // partition count x sub-partition count; &gsto_no without partitions
};

// Table kinds (TABLE_TYPE).
enum : int32_t {
  TAB_HEAP = 0,
  TAB_IOT = 1,
  TAB_LOG = 2,
  TAB_VIRTUAL = 3,
  TAB_FUNC = 4,  // TABLE(expr) in a FROM clause (sql/functable.h); never catalogued
  TAB_REMOTE = 5,
};

struct Table : ZPDBObj {
  MemCtx *mem;         // the table's own linked arena, child of cata_mem
  int32_t table_type;  // TABLE_TYPE
  int32_t temp_type;   // TEMP_TYPE: 0 ordinary, 1 local temporary, 2 global temporary
  int32_t cset_id;     // internal id of the character set (position + 1)
  int32_t acl_mask;    // ACL_MASK
  int32_t copy_num;    // COPY_NUM
  int32_t field_num;   // FIELD_NUM
  int32_t lob_num;     // large-object columns
  int32_t pctfree;     // PCTFREE
  int32_t hotspot_num; // HOTSPOT_NUM
  int32_t zls_pid;     // ZLS_PID
  int32_t zls_col_no;  // ZLS_COL_NO
  int32_t zls_col_opt; // ZLS_COL_OPT
  int32_t encry_id;    // ENCRY_ID
  int32_t sto_zone;    // STO_ZONE
  Name2Fn *name2fno;   // sorted by name; system tables only
  Field *fields;       // field_num descriptors in column order
  LobSto *lob_stos;    // one per large-object column, or null
  int64_t record_num;  // RECORD_NUM, then the counted rows
  int64_t *parti_rows; // per (partition, sub-partition); &record_num without partitions
  bool on_commit_del;  // ON_COMMIT_DEL
  bool opening;        // set while the loader builds the record
  bool compile_tmp;    // temporary table made by the PL compiler
  bool slow_modify;    // SLOW_MODIFY
  int32_t compress_level;  // COMPRESS_LEVEL: rows are compressed when above 0
  uint8_t modi_flags;  // bit 0 table, bit 1 schema, bit 2 database registers modifications
  int32_t modi_key_num;
  int32_t *modi_keys;
  int32_t parti_type;  // PARTI_TYPE, 0 without partitions
  int32_t parti_num;   // PARTI_NUM
  int32_t parti_key_num;
  int32_t *parti_keys;
  char **parti_names;
  Key **parti_vals;       // one bound per partition; null for hash partitioning
  uint8_t *parti_online;  // bit p (byte p / 8, low bit first) set: partition p on line; null: all
  int32_t subparti_type;  // SUBPARTI_TYPE
  int32_t subparti_num;   // SUBPARTI_NUM, at least 1
  int32_t subparti_key_num;
  int32_t *subparti_keys;
  char **subparti_names;
  Key **subparti_vals;    // the template's bounds; null for hash sub-partitioning
  uint32_t gsto_no;    // GSTO_NO of a table without partitions
  uint32_t *gsto_nos;  // partition x sub-partition stores; &gsto_no without partitions
  InsCtl **ins_ctls;   // per (partition, sub-partition), or null with one hot spot
  Table *open_prev;    // list of open ordinary tables
  Table *open_next;
  List *indexes;       // Index*, in order of addition
  Index *primary;      // primary index of an index-organised table
  List *constraints;
  List *triggers;
  List *policies;
  int32_t auto_parti_no;   // AUTO_PARTI_NO
  int32_t auto_parti_type; // AUTO_PARTI_TYPE
  int32_t auto_parti_span; // AUTO_PARTI_SPAN
  int32_t ana_policy, ana_period, ana_threshold, ana_level;
  int32_t cached_let_num;
  List *cached_lets;
  SGACtl row_cache;
  int32_t hash_key_num;
  int32_t *hash_keys;
  void **hash_buckets;
  int32_t hash_readers;  // scans reading the cache now (tab_hcache.h)
  void **hash_retired;   // buckets dropped while read, freed by the last reader
  bool transfer;       // set while the rows move between two definitions (ALTER TABLE rebuild)
  bool stale;          // opened without an object lock after another node's DDL
  bool in_recyclebin;
};

// A table over a file (a log table or a session's external table): a table
// of kind 2 with the description of its file. The delimiters are byte
// strings of any length (at least 1); a log table's are 1E 0D 0A and 1F 09.
struct LogTable : Table {
  int32_t file_kind;        // 1 heap-record file (TYPE ROW), 2 delimited text
  const char *file_path;    // a log table's fixed path; an external table's full path
  const char *row_sep;      // row delimiter
  int32_t row_sep_len;
  const char *col_sep;      // field delimiter
  int32_t col_sep_len;
  const CharSet *file_cset; // the file's character set, or null (the session's)
  const char *time_fmt;     // date format of DATE and DATETIME fields, or null
};

// Pseudo-column numbers and the number of an unknown name.
enum : int32_t {
  PSEUDO_ROWID = -1,
  PSEUDO_ROWVER = -2,
  PSEUDO_ROWPOS = -3,
  PSEUDO_TRANID = -4,
  PSEUDO_ISDEL = -5,
  PSEUDO_F = -6,
  FIELD_NOT_FOUND = -101,
};

// The column number of a name (through the name table when the table has
// one), else its pseudo-column number, else -101. Names compare by the
// catalog rule.
int32_t get_field_no(const Table *t, const char *name);
// -1 to -6 for ROWID, ROWVER, ROWPOS, TRANID, ISDEL and #F; -101 otherwise.
int32_t get_pseudo_field_no(const char *name);
// Builds the sorted name table of t in t's context and hangs it on t.
void build_name2fno_tab(Table *t);
// Sorts entries first..last (inclusive) by name; step is the caller's pivot
// counter, started at 2.
template <class T> void QuickSort(T *a, int first, int last, int &step);
template <> void QuickSort<Name2Fn>(Name2Fn *a, int first, int last, int &step);
// The index of t with this id: for an index-organised table its primary
// index when the id matches, for any other kind the first entry of its
// index list with that id; null when none or t is null.
Index *get_index(Table *t, int index_id);
// The first index of t's index list with that name (catalog name rule);
// null when none.
Index *get_index(Table *t, const char *name);
// Replaces the name of column fno (null: the column has no name any more),
// stamps the table's change time with the server clock and returns it.
int64_t change_col_name(Table *t, int fno, const char *name);
// Catalog-rule comparison of two names: negative, 0 or positive, bytes
// compared as signed 8-bit values.
int cata_name_cmp(const char *a, const char *b);
// Whether two catalog names are equal under the same rule; two nulls are
// equal, a null and a name are not.
inline bool cata_name_eq(const char *a, const char *b) {
  return a == nullptr || b == nullptr ? a == b : cata_name_cmp(a, b) == 0;
}
