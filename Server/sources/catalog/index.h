// The open index as the storage layer reads it: key columns, state, flags,
// the partition definition and the let lists of its partitions.
//
// Only the fields that index maintenance, routing and the let lists read are
// declared; the loader from SYS_INDEXES comes with the index definitions, and
// until then callers (and tests) fill a record by hand.
#pragma once

#include <cstdint>

struct Btlet;
struct Eval;
struct Key;
struct MemCtx;
struct Table;

enum : int {
  PARTI_NONE = 0,
  PARTI_RANGE = 1,
  PARTI_LIST = 2,
  PARTI_HASH = 3,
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

// One level of a partition definition: kind, count, key columns (table
// column numbers) and one bound per partition (ascending; unused for hash).
struct PartiDef {
  int32_t type;     // PARTI_TYPE / SUBPARTI_TYPE: 0 none, 1 range, 2 list, else hash
  int32_t num;      // PARTI_NUM / SUBPARTI_NUM (1 for no sub-partitions)
  int32_t key_num;  // partition key column count
  int32_t *keys;    // key_num table column numbers, in key order
  Key **bounds;     // num bound keys (range, list)
};

// One key column of an index.
struct IdxKeyCol {
  int32_t field_no;  // table column number; 0 for an expression key
  uint16_t type;     // type id in bits 0-14, bit 15 descending
  bool desc;
  Eval *expr;        // executable expression of an expression key, else null
};

// The let list of one index partition: the head global store of its chain,
// the number of lets and their descriptors in chain order (the capacity is
// the count rounded up to a multiple of 128).
struct IdxParti {
  uint32_t head;
  int32_t count;
  Btlet **lets;
};
static_assert(sizeof(IdxParti) == 16, "a let list record is 16 bytes");

struct Index {
  int32_t db_id;
  int32_t table_id;
  int32_t id;          // INDEX_ID
  int32_t index_type;  // INDEX_TYPE
  char *name;
  bool is_tmp;         // the index of a temporary table
  Table *table;
  MemCtx *mem;
  uint16_t *key_types;  // field_num key type words
  int32_t field_num;    // FIELD_NUM
  IdxKeyCol *cols;      // field_num key columns
  uint8_t valid;        // VALID
  bool is_local;        // IS_LOCAL
  bool is_primary;      // IS_PRIMARY
  bool is_unique;       // IS_UNIQUE
  PartiDef parti;
  PartiDef subparti;    // type 0 and num 1 without sub-partitions
  int32_t copy_num;     // COPY_NUM
  uint8_t reg_lets;     // lets are announced while a build writes them
  IdxParti *partis;     // one let list per flat partition
  // Table fields the index layer reads, copied when the index is opened
  // until the table definition carries them.
  int32_t auto_parti_type;  // the table's AUTO_PARTI_TYPE
  int32_t tab_kind;         // the table's kind: 0 heap, 1 index-organised
};

// Number of flat partitions of the index (1 when not partitioned).
inline int idx_parti_count(const Index *x) {
  if (x->parti.type == PARTI_NONE) return 1;
  return x->parti.num * (x->subparti.type ? x->subparti.num : 1);
}
