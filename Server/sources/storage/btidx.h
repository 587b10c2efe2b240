// B-tree index rows and entry maintenance over the let lists of the index
// partitions.
//
// An index partition is a chain of global stores, one let each; every node
// that has the index open keeps its partitions' descriptors (Btlet) sorted by
// each let's lowest key (IdxParti in catalog/index.h). Index rows (BtLRow,
// see storage/btlet.h) carry no undo: readers judge entries by their heap
// rows, and deletions of ordinary indexes wait for the commit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/containers.h"

struct Btlet;
struct BtLRow;
struct GStore;
struct Index;
struct Key;
struct MemCtx;
struct Record;
struct Row;
struct SRow;
struct Tablet;

// A let chosen by a selection: the node and local store of the copy that
// serves it.
struct LetPair {
  uint16_t node;
  uint16_t pad_;
  uint32_t sto_no;
};
static_assert(sizeof(LetPair) == 8, "a let pair is 8 bytes");

// ---- index rows ------------------------------------------------------------------
// The index row of a record or a stored heap row in ctx; error 15 above
// def_index_row_length, 245 for an expression key (no evaluator yet).
BtLRow *make_bt_irow(Index *x, Record *r, long long pos, MemCtx *ctx);
BtLRow *make_bt_irow(Index *x, Row *r, long long pos, MemCtx *ctx);

// Leaf rows packed one after another into blocks of 1 MiB taken from a
// memory context (a longer row gets a block of its own), all freed with the
// region: the rows of a bulk build, taken without a context's header or
// lock per row.
class BtRowRegion {
 public:
  explicit BtRowRegion(MemCtx *ctx) : ctx_(ctx) {}
  ~BtRowRegion();
  BtRowRegion(const BtRowRegion &) = delete;
  BtRowRegion &operator=(const BtRowRegion &) = delete;
  // len bytes, 8-aligned, not zeroed.
  char *take(size_t len);

 private:
  MemCtx *ctx_;
  std::vector<char *> blocks_;
  char *at_ = nullptr;
  size_t left_ = 0;
};
// The index row of a record, as make_bt_irow makes it, in region b.
BtLRow *make_bt_irow(Index *x, Record *r, long long pos, BtRowRegion &b);
// The flat partition index of a record or row image; 1142 or 1143 when no
// partition (sub-partition) holds it.
int btidx_flat_parti(Index *x, Record *r);
int btidx_flat_parti(Index *x, Row *r);

// ---- let lists -----------------------------------------------------------------------
// The read-write lock of a partition's list (one of 127).
pthread_rwlock_t *btlist_lock(const void *list);
// Sign of an index row against a let's lowest key (a let without one is
// lower than every row).
int btlet_cmp_row(const Index *x, const BtLRow *row, const Btlet *let);
int btlet_cmp_key(const Index *x, const Key *k, const Btlet *let);
// Positions in the list (under the caller's lock). first_below: the last let
// whose lowest key is strictly lower (at least 0); last_upto: the last let
// whose lowest key is lower than or equal (at most count - 1).
int btlist_first_below(const Index *x, int part, const Key *k);
int btlist_last_upto(const Index *x, int part, const Key *k);
int btlist_first_below(const Index *x, int part, const BtLRow *r);
int btlist_last_upto(const Index *x, int part, const BtLRow *r);

// Loads the list of flat partition part from the chain at head: 1 loaded,
// 0 failed (the list is left empty and a trace written).
int open_btidx_parti(Index *x, int part, uint32_t head);
// Frees the descriptors of a list.
void close_btidx_parti(Index *x, int part);
// Builds the descriptor of the let in local store sto_no (the in-process
// form of batched call 8): reply = 16 copied request bytes, the position at
// 16, the descriptor from 20; returns the reply length (28 with an empty
// descriptor on any error).
int on_rbc_get_btlet(uint16_t node, const char *req, char *reply);

// Selections; mode 0 reads major copies. Arrays come from the current
// memory context.
LetPair *pick_btlets(Index *x, int part, Key *low, Key *high, int &count, int mode);
LetPair *pick_btlets(Index *x, int part, Key *key, int &count, int mode, bool lock);
LetPair *pick_btlets(Index *x, int part, int &count, int mode);
// The key selection in two steps, for a caller that holds the part's list
// read lock and routes many keys: the span [start, end] of list entries
// that can hold keys led by key (false when the part lists no let), then
// the serving copies of a span, as pick_btlets gives them. hinted: start
// and end hold the previous key's span, which is checked first.
bool pick_btlet_span(Index *x, int part, Key *key, int &start, int &end, bool hinted);
LetPair *pick_btlets_of_span(Index *x, int part, int start, int end, int &count, int mode);
// Tablet forms of the range and all selections: the pairs are appended to
// out instead of returned.
void pick_btlets(Index *x, int part, Key *low, Key *high, XVector<Tablet> &out, int mode);
void pick_btlets(Index *x, int part, XVector<Tablet> &out, int mode);

// Applies a split of the let of global store g: a copy of the new
// descriptor goes right after g's let unless the list already holds it.
void add_new_split_btlet(Index *x, int part, uint32_t g, const Btlet *let, const GStore &g1, const GStore &g2);
void append_new_btlet(Index *x, int part, const Btlet *let);
// Announces a let appended to flat partition part of an index (the build
// writes lets one after another): every node with the index open appends
// it to its list; on one node that is this node's open index, if any. The
// fifth argument is not read.
void sys_append_btlet(int db_id, int table_id, int index_id, int part, unsigned, const Btlet *let);

// ---- entry maintenance ------------------------------------------------------------
// Chooses the let that takes the row: node in the low 16 bits, local store
// in the high 32; gsto and split receive the global store and its split count.
uint64_t get_ins_btlet(Index *x, int part, const BtLRow *row, unsigned &gsto, unsigned &split, bool refresh);
// The lets that may hold the row; null when count is 0.
LetPair *get_del_btlets(Index *x, int part, const BtLRow *row, int &count, bool refresh);

void insert_btidx(Index *x, Record *r, long long pos, bool check);
// Contract: the key read from the record's key columns (the cells shared,
// not owned) is checked against the other live rows; a duplicate takes the
// row's entry out at once and raises 12.
void btidx_check_record_unique(Index *x, Record *r, long long pos);
void insert_btidx(Index *x, Row *r, long long pos, bool);
// Inserts a built index row into partition part (splits and retries).
void btidx_put_irow(Index *x, int part, BtLRow *row, const char *errfmt);
void delete_btidx(Index *x, Record *r, long long pos);
void delete_btidx_immediate(Index *x, Record *r, long long pos);
void delay_del_btidx(void *item, bool);
void btidx_del_irow(Index *x, int part, BtLRow *row);

// ---- bulk builds and splits ----------------------------------------------------------
struct RpcPipe;
// Registers the let build services with the in-process pipes.
void btidx_register_services();
// Opens service 26 on node for local store sto and writes its head; the
// caller sends the rows, the end mark, flushes, reads the u16 reply and stops.
RpcPipe *rpc_build_bt(uint16_t node, uint32_t sto, int k, bool log);
// Writes leaf rows of flat partition part of x, given in key order, into
// the partition's lets from scratch (its lets empty): see btidx_build.cpp.
void btidx_bulk_load(Index *x, int part, BtLRow *const *rows, size_t n, bool log);
// The let a bulk build is writing (opaque): opened at a row, fed rows in key
// order, then closed (or dropped when the build fails).
struct BtBulkLet;
// Opens the next let of flat partition part for row (a leaf row; first:
// the partition's head store, begun with the 12-byte leaf sentinel; else a
// store appended at the chain's tail, described by row's key). 847 when the
// store has no major copy. The let lives in the current memory context.
BtBulkLet *btidx_let_open(Index *x, int part, const char *row, bool first, bool log);
// Sends one leaf row of len bytes into the let.
void btidx_let_send(BtBulkLet *l, const char *row, int len);
// Ends the let's rows and waits for the build service's answer; a let other
// than the head joins the index's let list on this node. Frees l.
void btidx_let_close(Index *x, int part, BtBulkLet *l);
// Breaks off an open let (a failed build) and frees it; null is allowed.
void btidx_let_drop(BtBulkLet *l);
// Splits the let in local store sto (this node) into the two prepared
// global stores; returns the second's descriptor (current memory context).
Btlet *split_btlet(uint16_t node, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *types);
// Splits the full let of temporary global store g of an index of a
// temporary table, on this node, without locks (one session uses it).
void split_tmp_btlet(Index *x, int part, uint32_t g);
// Splits the full let of global store g (run on the master of its group).
void sys_split_btlet(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                     int copy_num, int n, const uint16_t *types);
// Resolves an open index by ids for the split notices (null: not open here).
extern Index *(*btidx_find_index)(int db_id, int table_id, int index_id);
// The notice of a let split (the let of global store g in flat partition
// part, split into g1 and the new g2 whose descriptor is let, of let_len
// bytes: the descriptor layouts differ by index kind): the open
// index to add the new let to, or null when none is open here. A table
// that is still being opened keeps the notice itself and gets the let when
// its indexes are all open. The catalog installs it; unset, the notice
// goes to the index btidx_find_index names, if any.
extern Index *(*btidx_split_notice)(int db_id, int table_id, int index_id, int part, uint32_t g, const Btlet *let,
                                    size_t let_len, const GStore &g1, const GStore &g2);

// ---- unique and foreign-key checks -----------------------------------------------------
int btidx_check_unique(Index *x, Key *k, int *cols, long long own_pos);
int btidx_check_fkey(Index *x, Key *k, int *cols);
// Record forms: the key from the record's columns rcols (n key columns),
// every entry counted (no own row); the last argument is not read.
int btidx_check_unique(Index *x, Record *r, int *rcols, int *cols, int n, char);
// The entries of x whose key equals the record's key over rcols (n key
// columns, plain columns only), counted without reading their rows: only
// for an index whose entries each stand for a live row carrying its key, as
// one just built from its table under an exclusive lock is.
int btidx_count_key_entries(Index *x, Record *r, int *rcols, int n);
// For the same kind of index, without partitions: 1 when two of its
// entries carry an equal key without NULL (equal keys sort next to each
// other, so one walk of the leaves in key order finds them), 0 when none
// do; -1 for a partitioned index, which the caller checks key by key.
int btidx_has_equal_keys(Index *x);
int btidx_check_fkey(Index *x, Record *r, int *rcols, int *cols, int n, char);
// Serialised-row forms: the key from the row's columns rcols; NULL where
// the row's null bitmap marks a column, the bytes read in place otherwise.
int btidx_check_unique(Index *x, SRow *r, int *rcols, int *cols, int n, char);
int btidx_check_fkey(Index *x, SRow *r, int *rcols, int *cols, int n, char);
// The rows in the way of a replacing insert: the positions of the live rows
// other than the caller's that carry the record's key over columns rcols
// (n key columns, heap columns cols) are added to v, which may already hold
// the rows found for other keys of the same record; v ends sorted without
// duplicates. Returns the number of such rows for this key.
int btidx_uk_conflicts(Index *x, Record *r, int *rcols, int *cols, int n, XVector1K<long long> &v);
