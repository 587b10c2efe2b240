// Hash grouping (GROUP BY without sorted aggregates): the child's rows are
// gathered into a table of groups, one entry (GrpItem) per distinct
// combination of the k group keys, holding the group's keys, its p plain
// values (those of its first row) and the running states of its a
// aggregates; then one row per group comes out, filtered by the HAVING
// condition (the Scan's filter), bucket by bucket.
//
// Keys are hashed by a canonical form of their types and compared by their
// types' compare functions, so keys the compare holds equal form one group;
// NULL keys form one group, and with def_empty_str_as_null an empty string
// joins the NULL group.
//
// Spill: when the row store refuses a new group, the rows of groups already
// held keep aggregating while the rows of every new group go to partition
// files by their key hash. The held groups come out first; then each
// partition file is grouped in turn into a fresh table (spilling once more,
// by other bits of the hash, when it does not fit either).
//
// The bucket array starts at the planner's estimate and doubles whenever the
// groups outnumber its buckets (up to max_hash_size), so a low estimate
// costs no long chains. Each bucket keeps beside its chain's head a
// signature of the hashes in the chain (one bit per entry), so that the row
// of a new group is mostly known to be new without reading an entry; and
// the group of the previous row is tried first, since the rows of one group
// often come together (a table read in its key order); while spilling, the
// keys of the last row sent to a file are kept, so that the rest of its
// group follows it there without a search of the table.
//
// Runs folded on the way out: when every aggregate's state is plain bytes
// that merge into another state exactly (fold_runs), the consecutive rows
// of one spilled group leave as one record: the group's keys and plain
// values (of its first row) and the aggregates' partial states, one column
// more than a row (a NULL marker). A run of one row leaves as the row
// itself. Grouping a file merges a partial record's states into its group
// where it accumulates a row's arguments, and a split file folds its runs
// again, so a table read in its key order writes about one record per group
// instead of one per row.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "frame/memctx.h"
#include "types/registry.h"

struct List;
struct SRow;
struct VFile;
struct ExprShare;

enum : int32_t { TAG_HASH_GROUP = 834 };

typedef int (*GrpCmpFn)(void *a, int alen, void *b, int blen);

// One group: the chain link, the keys' hash, the end of the key and plain
// values, and n + 1 positions: per key or plain column the start of its
// bytes (negated for NULL), per aggregate the start of its state, and last
// the entry's size.
struct GrpItem {
  GrpItem *next;
  uint32_t hash;
  int32_t data_end;
  int32_t pos[];
};

enum : int { GRP_ITEM_MAX = 32768 };

// ---- group entries (shared with the grouping-sets operator) ---------------------------
// An entry holds kp key and plain values, then one state per aggregate.
// Whether a value counts as NULL in a key or plain value (an empty value
// does under def_empty_str_as_null).
bool grp_value_null(const ZPVar *v);
// The bytes of key or plain column j of entry g (null for NULL) and their
// count.
char *grp_item_col(GrpItem *g, int j, int kp, int *len);
// Two key values under a compare function (bytes when none): NULL equals
// NULL and sorts after every value.
int grp_key_cmp(GrpCmpFn f, void *a, int la, void *b, int lb);
// Whether the first key_num values equal entry g's keys.
bool grp_item_keys_equal(GrpItem *g, const ZPVar *values, int key_num, int kp, GrpCmpFn *cmp);
// The size of a new entry for values; 230 beyond GRP_ITEM_MAX.
int grp_item_size(const ZPVar *values, int kp, Aggre *const *aggrs, int aggr_num);
// Lays out entry g of size bytes: zeroed, the key and plain bytes, each
// aggregate's state initialised; hash and chain are left to the caller.
void grp_item_fill(GrpItem *g, int size, const ZPVar *values, int kp, Aggre *const *aggrs, int aggr_num);
// An output cell from column j of entry g: NULL stays NULL, a longer value
// is referenced in place, a short one copied inline.
void grp_item_out(ZPVar *c, GrpItem *g, int j, int kp);

// The bucket of a group hash among n buckets: the hash is mixed first,
// because the key hashes of similar keys differ in few bits and the rows of
// one spilled partition agree on the hash modulo the partition count.
uint32_t grp_bucket(uint32_t h, uint32_t n);
// Called once a table's groups outnumber its buckets: doubles the bucket
// array (up to max_hash_size buckets, never below its current size; a new
// array from the current context) and moves every group to its bucket in
// it, so that the chains stay short whatever the planner estimated.
void grp_table_grow(GrpItem ***buckets, uint32_t *bucket_num);

// The size of a hash group table asked for n buckets: the smallest prime
// from n on, or, where that would pass max_hash_size, the largest prime up
// to n (n itself below 2 gives 2). A group goes to the bucket of its hash
// modulo this size: keys in an arithmetic progression (integer keys that
// arrive in their order, each step multiplied by tag_hash's 37) then take
// distinct buckets one after another at a fixed stride, which the memory
// prefetch follows, and the rows of a spilled partition, which agree on
// their hash modulo the partition count, still spread over every bucket.
uint32_t grp_table_size(uint32_t n);

// One bucket of a hash group table: its chain (the latest group first) and
// the signature of its entries' hashes (grp_sig_bit of each).
struct GrpSlot {
  GrpItem *head;
  uint64_t sig;
};

// A file of rows of groups that did not fit, waiting to be grouped.
struct GrpSpill {
  VFile *file;
  int32_t rows;
  int32_t level;  // how many times its rows were split already
};

struct HashGroupState {
  OpState op;
  SGACtl store;
  GrpSlot *buckets;
  uint32_t bucket_num;
  uint32_t bucket_idx;  // -1 before the first bucket
  // The buckets before this one have their groups' aggregates finished:
  // the output walk finishes each chain as it first reaches it.
  uint32_t fin_next;
  GrpItem *cursor;
  uint8_t built;
  uint8_t spilling;  // new groups of the current source go to the files
  // How the database's collation compares the text keys (CsEquality), read
  // when the table is built.
  uint8_t text_eq;
  ZPVar *scratch;
  ZPVar *cells;      // the evaluated row
  // The files receiving the current source's rows of new groups.
  VFile **partis;
  int32_t *parti_rows;
  int32_t parti_num;
  int32_t level;     // split level of the current source
  // Files waiting to be grouped.
  GrpSpill *pending;
  int32_t pending_num;
  int32_t pending_cap;
  uint64_t groups;   // groups of the current table
  GrpItem *last;     // the group of the previous row (null after a new table)
  // The keys of the last row sent to a partition file: its hash, whether
  // they are kept, each key's length (-1 for NULL) and their bytes.
  uint32_t spill_hash;
  uint8_t spill_kept;
  int32_t *spill_len;
  char *spill_keys;
  int32_t spill_cap;
  // The pending run of spilled records (fold_runs): how many records it
  // holds (0: none), their hash, the image of its first record and whether
  // that record is partial, and, from its second record on, the run folded
  // into an entry.
  int32_t run_recs;
  uint32_t run_hash;
  uint8_t run_img_partial;
  char *run_img;
  int32_t run_img_cap;
  GrpItem *run_grp;
  int32_t run_grp_cap;
  ZPVar *run_cells;  // a decoded record, then the record written
  // The record being added carries partial states (a partial record of a
  // file).
  uint8_t rec_partial;
};

class HashGroup : public Scan {
 public:
  HashGroup(MemCtx *ctx, Scan *child, int k, int p, int a, Eval **exprs, TypeID *key_types, GrpCmpFn *cmp,
            Aggre **aggrs, double groups, uint16_t step, uint16_t step2, List **extra);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  void prepare(char *ws);
  // Adds one evaluated row (n cells) to its group.
  void add_new_item(char *ws, ZPVar *values);
  HashGroupState *hg_state(char *ws) const { return state<HashGroupState>(ws); }
  // The bucket count of an estimate: within min_hash_size and max_hash_size.
  static uint32_t buckets_of(double groups);

  Scan *child;
  int32_t key_num, plain_num, aggr_num;
  Eval **exprs;
  TypeID *key_types;
  GrpCmpFn *cmp;
  Aggre **aggrs;
  List **extra;
  int32_t state_sum;
  int32_t scratch_num;
  uint32_t bucket_num;
  // What the groups are computed with: exprs and aggrs, except that SUM
  // over NUMERIC of an integer cast to NUMERIC sums the integer itself
  // (aggr_int_sums); exprs and aggrs stay as planned for distribution.
  Eval **run_exprs;
  Aggre **run_aggrs;
  // The items of run_exprs that repeat an earlier one, computed once per
  // row (null when none does).
  ExprShare *share;
  // Bit j: key j is text compared by the CHAR compare, which a collation
  // whose equality is byte equality lets compare and hash by its bytes.
  uint64_t text_keys;
  // Every aggregate's state is its own partial image and merges exactly
  // (plain bytes, a merge function, no extra arguments, no collecting sort,
  // no binary floating point): spilled runs are folded.
  bool fold_runs;
  // Every aggregate's state is plain bytes that hold nothing to release
  // (no to_value, no extra arguments, no collecting sort): the states are
  // not reset one by one before the row store is freed.
  bool plain_states;

 private:
  bool byte_keys_equal(GrpItem *g, const ZPVar *values, int kp, int eq) const;
  void accum_one(char *ws, GrpItem *g, int i, ZPVar *v);
  // accum_one for every aggregate of a row; a NULL argument records notice
  // 964 without the call.
  void accum_row(char *ws, GrpItem *g, ZPVar *values, int kp);
  // accum_row for a row, or, for a partial record, each state merged in.
  void accum_rec(char *ws, GrpItem *g, ZPVar *values, int kp, bool partial);
  // The record (values, partial) of a new run of a spilled group: the
  // pending run goes out first.
  void run_start(char *ws, uint32_t hash, ZPVar *values);
  // A further record of the pending run.
  void run_add(char *ws, ZPVar *values);
  // Writes the pending run: its first record's image, or the folded record.
  void run_flush(char *ws);
  void spill_image(HashGroupState *s, uint32_t hash, const SRow *row);
  void spill_row(char *ws, uint32_t hash, ZPVar *values);
  void add_group(char *ws, GrpItem *g, int size, uint32_t hu, GrpSlot *slot, uint64_t bit, ZPVar *values);
  bool same_as_spilled(HashGroupState *s, uint32_t hash, const ZPVar *values) const;
  void keep_spilled(HashGroupState *s, uint32_t hash, const ZPVar *values);
  void end_source(char *ws);
  void finish_chain(GrpItem *g);
  void release_groups(char *ws);
  bool next_source(char *ws);
  void new_table(char *ws, uint32_t buckets);
  void grow_table(HashGroupState *s);
};
