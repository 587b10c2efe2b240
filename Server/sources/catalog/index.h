// The definition of one open index of a table: identity, kind, key entries,
// partitioning, full-text settings and, per partition, the let list that
// the index storage searches and maintains. The catalog fills it (from the
// system index table at boot, later from the catalog rows and CREATE INDEX);
// the storage layer reads the same record.
#pragma once

#include <cstddef>
#include <cstdint>

struct Btlet;
struct Eval;
struct IndexElem;
struct Expr;
struct Filter;
struct Key;
struct Lexer;
struct List;
struct MemCtx;
struct Table;
struct VocableTable;

// The partition kinds, shared with the parser's partitioning clauses.
#ifndef ZP_PARTI_KINDS
#define ZP_PARTI_KINDS
enum : int { PARTI_NONE = 0, PARTI_RANGE = 1, PARTI_LIST = 2, PARTI_HASH = 3 };
#endif

enum : int {
  IDX_BTREE = 0,
  IDX_RTREE = 1,
  IDX_FTEXT = 2,
  IDX_BITMAP = 3,
  // VALID states.
  IDX_INVALID = 0,
  IDX_VALID = 1,
  IDX_LOGGING = 2,
  IDX_MERGING = 3,
};

// One key of an index.
struct IdxField {
  int32_t field_no;  // table column number (0-based); 0 for a function key
  int32_t type_id;   // the column's type id, or the result type of a function key
  int (*compare)(const char *a, int alen, const char *b, int blen);
  Expr *func_expr;   // function key: the analysed call; null for a column key
  Eval *func_eval;   // function key: its executable expression; null for a column key
  uint8_t desc;      // 1: descending
  uint8_t ref_num;   // function key: table columns among its arguments
  int16_t ref_fields[8];
};

// The let list of one index partition (or partition and sub-partition): the
// head global store of its chain, the number of lets and their descriptors
// sorted by lowest key, in chain order (the capacity is the count rounded up
// to a multiple of 128). Read and changed only under the list's lock
// (btlist_lock). The array is typed for B-tree lets; a bitmap index's list
// holds Bmplet descriptors of the same head (global store, length, key),
// read through bmp_lets (storage/bmpidx.h).
struct IdxParti {
  uint32_t head_gsto;
  int32_t let_num;
  Btlet **lets;
};
static_assert(sizeof(IdxParti) == 16, "a let list record is 16 bytes");

// One block: the head below followed by key_num key entries (index_size),
// zero-filled. Every other part (name, arrays, lets) comes from mem.
struct Index {
  int32_t db_id;
  int32_t table_id;
  uint32_t index_id;    // INDEX_ID
  int32_t index_type;   // INDEX_TYPE: IDX_BTREE .. IDX_BITMAP
  int32_t temp_type;    // the owning table's TEMP_TYPE; 0 for a permanent table
  char *index_name;
  Table *table;
  int32_t onlinelog_id;  // ONLINELOG_ID: the table logging changes during an online build, 0 none
  MemCtx *mem;
  // One type word per key: the type id in bits 0-14, bit 15 a descending key
  // (only B-tree indexes of ordinary permanent heap tables set it). Unsigned
  // because the index storage compares and stores these words as they are.
  uint16_t *key_types;
  int32_t key_num;      // FIELD_NUM
  int8_t valid;         // VALID: IDX_INVALID .. IDX_MERGING
  bool is_local;        // IS_LOCAL: partitioned exactly like the table
  bool is_primary;      // IS_PRIMARY
  bool is_unique;       // IS_UNIQUE
  bool enable_trans;    // full text: ENABLE_TRANS
  // Partition definition, shaped like the table's. Range bounds are
  // exclusive upper limits in ascending order; a list bound whose first
  // marker is non-zero is the default. Bounds are of variable size, hence one
  // pointer per partition; hash partitioning has none.
  int32_t parti_type;   // PARTI_TYPE: PARTI_NONE, PARTI_RANGE, PARTI_LIST, else hash
  int32_t parti_num;    // PARTI_NUM; 1 when not partitioned
  int32_t parti_key_num;
  int32_t *parti_keys;  // table column numbers, in key order
  char **parti_names;
  Key **parti_vals;
  int32_t subparti_type;  // SUBPARTI_TYPE, PARTI_NONE without sub-partitions
  int32_t subparti_num;   // SUBPARTI_NUM; 1 without sub-partitions
  int32_t subparti_key_num;
  int32_t *subparti_keys;
  char **subparti_names;
  Key **subparti_vals;
  // parti_num x subparti_num let lists; partition p, sub-partition s is
  // element p * subparti_num + s (one element when not partitioned).
  IdxParti *partis;
  int32_t copy_num;     // COPY_NUM
  int32_t word_len;     // full text: WORD_LEN
  VocableTable *vocable;
  // full text: the VOCABLE the index names (index's context, null for
  // none) and, when it failed to load at opening, its error (1064, 1065;
  // 0 otherwise), which changes and searches raise.
  char *voc_name;
  int32_t voc_errno;
  Filter *filter;
  Lexer *lexer;
  uint8_t build_mode;       // handed to the build workers
  uint8_t keys_lead_parti;  // 1: the leading keys are the (sub-)partition keys
  bool slow_modify;         // SLOW_MODIFY
  // Kept beside the definition for the catalog cursor and the index storage:
  int16_t *key_fnos;        // the key column numbers, 16-bit, in the table's context
  uint8_t reg_lets;         // lets are announced while a build writes them
  // Table fields the index storage reads, copied when the index is opened
  // until the storage reads them from the table.
  int32_t auto_parti_type;  // the table's AUTO_PARTI_TYPE
  int32_t tab_kind;         // the table's kind: 0 heap, 1 index-organised
  IdxField fields[1];       // key_num entries
};

// The byte size of an index block with n keys.
constexpr size_t index_size(int n) {
  return sizeof(Index) + sizeof(IdxField) * static_cast<size_t>(n > 1 ? n - 1 : 0);
}

// Whether the index belongs to a temporary table.
inline bool idx_is_tmp(const Index *x) { return x->temp_type != 0; }

// Number of flat partitions of the index (1 when not partitioned).
inline int idx_parti_count(const Index *x) {
  if (x->parti_type == PARTI_NONE) return 1;
  return x->parti_num * (x->subparti_type ? x->subparti_num : 1);
}

// ---- the record ------------------------------------------------------------------

// A zero-filled index block for key_num keys in t's context, tied to t: ids,
// temporary type and the table fields the storage reads are copied from t,
// and its own chained context (thread-safe) is made under t's context.
Index *make_index(Table *t, int key_num);
// Releases the index's own context (name, arrays, lets) and frees the block.
void free_index(Index *x);
// Fills key_types (and key_fnos) from the keys: the key's type id, with bit
// 15 for a descending key of a B-tree index of an ordinary permanent heap
// table that is not a system table. Both arrays come from the index's mem.
void set_index_key_types(Index *x);
// Recomputes keys_lead_parti: 1 when the leading keys are the partition key
// columns followed by the sub-partition key columns (1 without either).
void pre_set_clip_flag(Index *x);
// The index of t with this id: for a heap table the first list entry, for
// an index-organised table its primary index when the id matches, none for
// any other kind.
Index *find_index(Table *t, int index_id);
// The index that serves a look-up by the n columns cols (any order): the
// one with the longest leading run of plain keys among cols (ties to the
// earlier index, never one led by a function key); for a table that is not
// a heap table, its primary index.
Index *find_index(Table *t, const int *cols, int n);
// Position of the first key whose column has this name (catalog name rule),
// -1 when none.
int get_idx_field_no(const Index *x, const char *name);

// ---- key-list texts ----------------------------------------------------------------

// Fills the keys of an index whose index_name, index_type, mem and key_num
// are set, from a KEYS text; 220 for a name that is no column of t.
void parse_index_keys(Table *t, Index *idx, const char *keys);
// The canonical key-list text of the index in the current context: quoted
// column names or function calls, " DESC" where descending, joined by ','.
char *index_key2str(const Index *x);
// Writes the canonical text into KEYS of the index's SYS_INDEXES row (no
// row: nothing).
void rebuild_index_keys(const Index *x);
// The first primary-key or unique index of t whose canonical text equals
// keys (catalog name rule); failing that, when t has such an index with a
// function key, the first whose catalog KEYS text equals keys; null when
// none.
Index *find_puk_index(Table *t, const char *keys);
// The first index of t of any kind whose canonical text (or, as above, KEYS
// text) equals keys.
Index *find_index_by_keys(Table *t, const char *keys);
// The IndexElem list of a KEYS text, parsed as the key list of a CREATE
// INDEX statement (current context; the parser's error for a text that
// does not parse).
List *key_list_elems(const char *keys);
// The key-list text of IndexElem elements as CREATE INDEX writes it into
// KEYS: each element's name quoted (std_name), a function element's
// arguments printed by strof in parentheses, " DESC" where descending,
// joined by ','; current context.
char *key_elems_str(const List *elems);

// A key text of key_elems_str with the column references that the table's
// name qualifies ("T"."C") written as one-part names ("C"): a function
// key's analysis over the one table resolved them to its columns, and a
// text that names the table would no longer load once the table or the
// column is renamed. Current context.
char *unqualify_key_text(const char *text, const char *table_name);

// ---- a renamed column --------------------------------------------------------------

// Whether one of the index's keys is a function key.
bool has_func_key(const Index *x);
// Whether the index reads column fno: a column key of it, or a column
// reference anywhere in a function key.
bool index_reads_col(const Index *x, int fno);
// Before the old name of column fno is freed: every name pointer of the
// index's analysed function keys that holds old_name (the column
// references' names and their relations' entries for the column, which the
// analysis shared with the table) takes new_name, owned by the table.
void point_func_keys(Index *x, int fno, const char *old_name, char *new_name);
// Rewrites the KEYS text of an index with a function key after its table's
// column old_name became new_name: the text keeps the statement's spelling,
// which the constraint row of a unique index also holds and which
// update_cons_col_name renames the same way; the new text, and the
// unchanged text of an index that reads the column fno, must load over t
// (the parser's or the analysis's error otherwise).
void rename_func_index_keys(Table *t, const Index *x, int fno, const char *old_name, const char *new_name);
