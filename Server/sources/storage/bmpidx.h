// Bitmap index rows and entry maintenance over the let lists of the index
// partitions, and the bulk build of bitmap lets.
//
// A bitmap index partition is a chain of global stores, one bitmap let each
// (storage/bmplet.h); every node with the index open keeps the partition's
// let descriptors (Bmplet) in the partition's list record (IdxParti in
// catalog/index.h, whose array then holds Bmplet pointers) in key order.
// A leaf row names one key and a run of 64 row positions: an insert sets the
// row position's bit, a committed deletion clears it. Index changes keep no
// undo: readers judge every position by its table row.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/btidx.h"
#include "storage/gstore.h"

struct Bmplet;
struct BmpLRow;
struct GStore;
struct Index;
struct Key;
struct MemCtx;
struct Record;
struct Row;
struct RpcPipe;
struct SRow;
struct Table;
struct Tablet;

// ---- index rows ------------------------------------------------------------------
// The longest bitmap row: 1024 bytes, or less on small blocks so that a page
// split always leaves rows on both pages ((block size - 24) / 3).
int bmp_irow_limit();
// The index row of a record or a stored heap row in ctx, its first field the
// row position and its bitmap zero; null when the first key column is NULL
// (the row gets no entry). Error 15 above bmp_irow_limit, 245 for an
// expression key.
BmpLRow *make_bmp_irow(Index *x, Record *r, long long pos, MemCtx *ctx);
BmpLRow *make_bmp_irow(Index *x, Row *r, long long pos, MemCtx *ctx);
// The row of a sort row (n key values, then the 8-byte row position) in the
// current memory context; NULL values become empty ones, never left out.
BmpLRow *make_bmp_irow(Index *x, SRow *s);
// The whole length of an index row.
int bmp_irow_len(const BmpLRow *r);

// ---- let lists ---------------------------------------------------------------------
// The descriptors of flat partition part (under the list's lock).
Bmplet **bmp_lets(const Index *x, int part);
// Sign of an index row (or a search key) against a let's lowest key; a let
// without one is lower than every row.
int bmplet_cmp_row(const Index *x, const BmpLRow *row, const Bmplet *let);
int bmplet_cmp_key(const Index *x, const Key *k, const Bmplet *let);
// Contract: the last of the n lets (in key order) for which above holds,
// found by halving: above must hold on a leading run of the lets and on
// none after it, and is never asked of the first let, which is the answer
// when no other qualifies (also when n < 2).
template <class F>
int bmp_last_let(Bmplet *const *lets, int n, F above) {
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (above(lets[mid])) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Loads the list of flat partition part from the chain at head: 1 loaded,
// 0 failed (the list is left empty, a trace written; nothing raised).
int open_bmpidx_parti(Index *x, int part, unsigned head);
void close_bmpidx_parti(Index *x, int part);
// Batched call 9: the descriptor of the let in a local store of this node.
// Request: 16 bytes of the caller's context, i16 n at 16, i32 position at
// 20, u32 local store at 24. Reply: the 16 bytes, the position at 16, the
// descriptor from 20; its length. A failure answers 8 zero bytes at 20 (28).
int on_rbc_get_bmplet(uint16_t node, const char *req, char *reply);
// The reply callback: the descriptor goes to its list slot, a failure marks
// the batch failed.
void on_rbc_ret_bmplet(uint16_t node, const char *reply);

// The lets that a key range [low, high] must visit, naming their major
// copies, in the current memory context; count 0 and null for none.
LetPair *pick_bmplets(Index *x, int part, Key *low, Key *high, int &count);

// Applies a split of the let of global store g: a copy of the new
// descriptor goes right after g's let unless the list already holds it.
void add_new_split_bmplet(Index *x, int part, unsigned g, Bmplet *let, GStore &first, GStore &second);
// Announces a let appended to flat partition part (the bulk build writes
// lets one after another): every node with the index open appends it. The
// fifth argument is not read.
void sys_append_bmplet(int db_id, int table_id, int index_id, int part, unsigned, Bmplet *let);
void append_new_bmplet(Index *x, int part, Bmplet *let);

// ---- entry maintenance ------------------------------------------------------------
// Chooses the let that takes the key (the last let whose lowest key is
// strictly lower, or let 0): node in the low 16 bits, local store of the
// major copy in the high 32; gsto and split receive the global store and
// its split count. The record and row forms build the key from the values.
uint64_t get_ins_bmplet(Index *x, int part, Record *r, unsigned &gsto, unsigned &split, bool refresh);
uint64_t get_ins_bmplet(Index *x, int part, Row *r, unsigned &gsto, unsigned &split, bool refresh);
uint64_t get_ins_bmplet(Index *x, int part, const BmpLRow *row, unsigned &gsto, unsigned &split, bool refresh);

void insert_bmpidx(Index *x, Record *r, long long pos);
void insert_bmpidx(Index *x, Row *r, long long pos);
// Registers the deletion of the record's entry for the commit (at once for
// an index of a temporary table).
void delete_bmpidx(Index *x, Record *r, long long pos);
// The commit callback of one deferred deletion; the flag is not read.
void delay_del_bmpidx(void *item, bool);
// Clears the entry's bit in whichever let holds it.
void bmpidx_del_irow(Index *x, int part, BmpLRow *row);
// The lets that may hold the entry; null when count is 0.
LetPair *get_del_bmplets(Index *x, int part, BmpLRow *row, int &count, bool refresh);

// ---- splits ------------------------------------------------------------------------
// Splits the full let of global store g (run on the master of its group).
void sys_split_bmplet(int db_id, int table_id, int index_id, int part, unsigned head, unsigned g, unsigned split,
                      int copy_num, int n, uint16_t *types);
// Splits the full let of temporary global store g of an index of a
// temporary table, on this node.
void split_tmp_bmplet(Index *x, int part, uint32_t g);
// Moves the rows of the let in local store sto into the two prepared global
// stores; returns the second's descriptor (current memory context).
Bmplet *split_bmplet(uint16_t node, uint32_t sto, GStore &first, GStore &second, int k, const uint16_t *types);

// ---- the build service ----------------------------------------------------------------
// Opens service 29 on node for local store sto and writes its head; the
// caller sends the rows (i16 length + BmpLRow), the end mark i16 0,
// flushes, reads the i16 answer and stops.
RpcPipe *rpc_build_bmp(uint16_t node, uint32_t sto, int n, bool log);
void bmpidx_register_services();
// The serving side of service 29 (registered with the in-process pipes).
void serve_build_bmp(RpcPipe *p);

// ---- bulk build --------------------------------------------------------------------
// Sort rows from a source of this node, in key order then row position;
// next returns null at the end. Rows come from the current memory context.
class BmpRowSource {
 public:
  virtual ~BmpRowSource() = default;
  virtual SRow *next() = 0;
};

// One sorted input stream and its current row (null: exhausted). A stream
// from a data node reads a pipe (i16 length + SRow, length 0 ends); a
// stream of this node reads a source.
struct SortPipe {
  RpcPipe *pipe;
  SRow *row;
  BmpRowSource *src;
};
// Reads the stream's next row into row (null at the end).
void sortpipe_read(SortPipe &sp);
// Sort rows compared by their n key values (the key columns' compare
// operations), then by the row position.
int bmp_cmp_srow(const Index *x, const SRow *a, const SRow *b);

// Moves entry 0 to its place after it read a new row, the others in order.
void resort_pipes(Index *x, XVector<SortPipe> &v);
// Sorts entries lo..hi by their current rows (rows first, exhausted last);
// sel rotates the pivot between the quarter points.
template <class V, class T>
void QuickSort(V &v, int lo, int hi, int &sel, Index *x);

// The build controller of one index partition: takes bitmap rows in key
// order, packs the entries of one key and run into one row and streams the
// rows to one global store after another.
class BldBmpCtl {
 public:
  BldBmpCtl(Index *x, int part);
  ~BldBmpCtl();
  BldBmpCtl(const BldBmpCtl &) = delete;
  BldBmpCtl &operator=(const BldBmpCtl &) = delete;
  // Takes the next entry (row position in the first field, bitmap zero).
  void insert_irow(BmpLRow *row);
  // Closes the current global store, if one is open; an entry still
  // pending (one that arrived as a store ended) first opens the next store.
  void flush();
  long count() const { return count_; }
  bool store_open() const;
  bool has_pending() const { return pending_ != nullptr; }

 private:
  void open_store();
  void send_row(const BmpLRow *row);
  Index *index_;
  int part_;
  int sent_ = 0;
  long count_ = 0;
  GStore gsto_{};
  Bmplet *let_ = nullptr;
  RpcPipe *pipe_ = nullptr;
  BmpLRow *pending_ = nullptr;
};

// Installed by the executor: the row-by-row build (every visible row of t
// inserted with insert_bmpidx) and the sorted source of the index-source
// rows of tablets first .. first + count - 1 (of one node).
extern void (*bmpidx_build_rows_hook)(Index *x, Table *t);
extern BmpRowSource *(*bmpidx_open_source_hook)(Index *x, Table *t, XVector<Tablet> &tablets, int first, int count);

enum : int { BMPIDX_BUILD_ROWS = 0, BMPIDX_BUILD_BULK = 1 };
// Row by row for a temporary table and, on one node, below 1,048,576 rows.
int bmpidx_build_way(const Table *t);
// Chooses the build and runs it; the last three arguments are not read.
void build_bitmap_index(Index *x, Table *t, bool, int, int);
void build_bmpidx_parti(Index *x, Table *t, int p, int s);
void build_global_bmpidx(Index *x, Table *t);
// Merges the sorted streams into the controllers (one for a partition;
// one per flat partition, routed by the row, when global).
void bmpidx_merge(Index *x, XVector<SortPipe> &v, BldBmpCtl **ctls, int nctl, bool global);
