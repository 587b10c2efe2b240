// The grouping ejectors: hash GROUP BY in one or two phases (HashGrpEj),
// ROLLUP, CUBE and GROUPING SETS over partial groups (GroupingEj) and the
// sort-based GROUP BY (SortGrpEj).
//
// Group columns, in every value array and row here: the k keys, the c
// carried columns (the first row's value), then one column per aggregate
// (its argument in the input, its result or its partial state in the
// output). A partial state travels as a column value: the aggregate's
// state-to-value form, else its state bytes.
//
// The hash ejectors keep their groups in a table of group entries (the
// hash grouping operator's GrpItem layout) in shared hash memory; when the
// memory refuses a new group, the rows of the groups held keep aggregating
// while the rows of every new group go to partition files (spill records:
// u32 hash, u16 length, the row), which are grouped one at a time after the
// input, each in a fresh table (and split once more by further digits of
// the hash when it does not fit either).
#pragma once

#include <cstdint>

#include "executor/aggr.h"
#include "executor/hashgroup.h"
#include "parallel/ejector.h"

struct CmpItem;
struct ExecNumMod;
struct GroupingCore;
struct VFile;

// Modes of HashGrpEj.
enum : int {
  HGRP_ONE_PHASE = 0,  // rows routed by the key hash; final results
  HGRP_PARTIAL = 1,    // rows dealt in turn; partial states
  HGRP_MERGE = 2,      // partial rows of every producer; final results
  HGRP_SETS_FEW = 3,   // as 1, for GroupingEj
  HGRP_SETS_HASH = 4,  // as 0 with partial states, for GroupingEj
};

// A table of groups with its spill: the entries, the partition files of the
// source being read (its rows of new groups) and the files waiting.
struct EjGrpTab {
  struct Pending {
    VFile *file;
    int32_t rows;
    int32_t level;
  };
  SGACtl store{};
  uint8_t ready = 0;
  GrpItem **buckets = nullptr;
  uint32_t bucket_num = 0;
  uint32_t div = 1;      // the hash is divided by this first (the routing degree)
  uint32_t bucket_div = 1;  // level_div(level) of the current table (0: one bucket)
  EjDiv32 by_div, by_num;   // bucket_div (when above 0) and bucket_num as divisors
  uint64_t groups = 0;   // entries of the current table
  int32_t level = 0;     // split level of the current source
  uint8_t spilling = 0;  // new groups of the current source go to the files
  int32_t parti_num = 0;
  VFile **partis = nullptr;
  int32_t *parti_rows = nullptr;
  Pending *pending = nullptr;
  int32_t pending_num = 0, pending_cap = 0;

  // The divisor of a split level: div * P^level (1040 once the hash has no
  // digits left).
  uint64_t level_div(int32_t lv) const;
  uint32_t bucket_of(uint32_t h) const;
  // A fresh table of n buckets (at most 1 << 20 to start with), bucketed
  // under the div and level set before it.
  void new_table(uint32_t n);
  // The bucket array doubles once the groups outnumber it (up to
  // max_hash_size).
  void note_group();
  // The entry of the group whose first key_num of kp cells equal cells'
  // (hash h), or a new one made from cells when the memory takes it; null
  // when the group is not held and new groups of this source go to the files
  // (the memory refused one, now or earlier in this source).
  GrpItem *find_or_add(uint32_t h, const ZPVar *cells, int key_num, int kp, GrpCmpFn *cmp, Aggre **aggrs,
                       int aggr_num);
  // Writes row (hash h) to its partition file of the current source.
  void spill(uint32_t h, const SRow *row);
  // The end of a source: its partition files wait for their turn.
  void end_source();
  // Returns every entry's memory (states released by the caller first)
  // and empties the buckets.
  void release_mem();
  // Deletes every file and frees the arrays.
  void drop();
};

class HashGrpEj : public DataEj {
 public:
  HashGrpEj(const EjCommon &c, int k, int p, int a, const int32_t *ids, int producers, uint32_t table_size, int mode);
  void execute(char *ws) override;
  void clear(char *ws) override;

  int mode;
  int32_t key_num, plain_num, aggr_num;
  uint32_t table_size;
  TypeID *key_types;
  GrpCmpFn *cmp;
  Aggre **aggrs;
  ZPVar *cells = nullptr;  // the evaluated (or decoded) input row
  ZPVar spill_cell{};
  ZPVar key_cell{};  // the stored form of a row's keys that point at their data
  EjGrpTab tab;
  EjInputBind in;
  int32_t *direct = nullptr;  // per output its input column (-1: a constant), when all are one or the other
  // With direct: the outputs decoded per row (their cells and columns), and
  // per output whether it is a COUNT's constant argument, set once before
  // the rows (COUNT only tests its value for NULL).
  int32_t *dec_at = nullptr;
  int32_t *dec_cols = nullptr;
  int32_t dec_num = 0;
  uint8_t *set_once = nullptr;
  bool consts_per_row = false;  // with direct: a constant not set once, computed per row
  bool keys_decoded = false;  // with direct: every key and carried value is a column
  // Without direct: per output whether it is a NUMERIC cast or call tried
  // in machine integers first: 1 by exec_num_exact, 2 as the integer
  // column's MOD in num_mod (GROUP BY MOD(a, 10)); 0 evaluated.
  uint8_t *num_exact = nullptr;
  ExecNumMod *num_mod = nullptr;
  uint64_t groups_out = 0;

 private:
  bool raw_input() const { return mode != HGRP_MERGE; }
  bool final_output() const { return mode == HGRP_ONE_PHASE || mode == HGRP_MERGE; }
  // One row of cells (hash h) into its group; a new group that the memory
  // refuses sends the row (its image, or row itself for partial rows) to
  // the partition files.
  void add_item(uint32_t h, const SRow *row);
  void stored_keys(int kp);
  void write_groups(char *ws);
  void release_states();
};

class GroupingEj : public DataEj {
 public:
  GroupingEj(const EjCommon &c, int k, int p, int a, const TypeID *key_types, const int32_t *ids, int producers,
             int core_num, const GroupingCore *cores, uint32_t table_size);
  void execute(char *ws) override;
  void clear(char *ws) override;

  int32_t key_num, plain_num, aggr_num;
  uint32_t table_size;
  TypeID *key_types;
  GrpCmpFn *cmp;
  Aggre **aggrs;
  int32_t core_num;
  GroupingCore *cores;
  int32_t level_num = 0;
  ZPVar *cells = nullptr;
  EjGrpTab tab;
  Sort **sorts = nullptr;  // per core: the finest groups as rows
  AggrVar *slots = nullptr;  // levels x aggregates
  uint8_t *has_data = nullptr;
  ZPVar *row_cells = nullptr;  // a finest group's row being built
  uint64_t finest_rows = 0;    // rows given to each core's sort
  uint64_t groups_out = 0;

 private:
  void add_item(uint32_t h, const SRow *row);
  // Every entry of the table as a row (keys, carried, partial states) into
  // each core's sort.
  void table_to_sorts();
  void walk_core(char *ws, int ci);
  // Whether two rows differ on the first m columns of core ci.
  bool rows_differ(int ci, int m, const SRow *a, const SRow *b) const;
  void merge_row(int level, const SRow *row);
  void write_level(char *ws, int ci, int level, const SRow *row);
  void release_states();
};

class SortGrpEj : public DataEj {
 public:
  SortGrpEj(const EjCommon &c, int k, const CmpItem *items, int p, int a, const int32_t *ids, const bool *distinct,
            int producers);
  void execute(char *ws) override;
  void clear(char *ws) override;

  int32_t key_num, plain_num, aggr_num;
  CmpItem *items;
  Aggre **aggrs;
  bool *distinct;
  AggrVar *vars = nullptr;
  Sort *sort = nullptr;
  EjInputBind in;

 private:
  void do_aggrs(const SRow *row);
  void write_group(char *ws, const SRow *first);
  void release_vars();
};

// Tag of the grouping ejectors (HashGrpEj and GroupingEj share it).
enum : uint32_t { TAG_HASHGRP_EJ = 867, TAG_SORTGRP_EJ = 868 };
