// Shared pieces of the index files (B-tree and bitmap): the scoped holds of a
// let list's read-write lock and the key values of a table row.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <functional>

#include "frame/error.h"
#include "frame/sysvars.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/txn_calls.h"

struct IdxParti;
struct ZPVar;

// Let list arrays (descriptors of the shape of Btlet: u32 global store, u16
// length, then the key): capacity for count entries (steps of 128), a copy
// of a descriptor in the index's context, an insertion at position at that
// grows the array by 128 entries when full, and the release of the
// descriptors (and of the array when asked; the list is then empty).
int idx_list_cap(int count);
Btlet *idx_let_copy(Index *x, const Btlet *l);
void idx_list_insert(Index *x, IdxParti &p, int at, Btlet *d);
void idx_list_free(IdxParti &p, bool array);
// The end of a batched let-list load: the array of count descriptors the
// replies filled becomes the list under its write lock (arr is cleared);
// when the load was marked failed or a descriptor is missing, the list is
// emptied. 1 for a complete list, else 0.
int idx_list_publish(IdxParti &p, Btlet **&arr, int count, bool failed);
// A load that raised error err: what the replies filled is freed, the list
// is left empty and the "OpenIdxErr" trace line of the index family (kind
// "bmpidx", "ftidx") is written. Always 0, the load's result.
int idx_list_load_failed(IdxParti &p, Btlet **arr, int count, const Index *x, int part, const char *kind, int err);

// Most key columns an index row is built from.
constexpr int IDX_MAX_KEYS = 64;

// One key value of a table row: its bytes (null: NULL) and length.
struct IdxColVal {
  const char *p;
  int len;
};
// The computed values of an index's expression keys, owned for as long as
// the key values that point into them are used: one cell per key, taken
// from the current memory context on the first expression key and freed
// (values and array) with the holder.
struct IdxExprVals {
  ZPVar *cells = nullptr;
  int n = 0;
  IdxExprVals() = default;
  ~IdxExprVals();
  IdxExprVals(const IdxExprVals &) = delete;
  IdxExprVals &operator=(const IdxExprVals &) = delete;
  ZPVar *cell(int i, int key_num);
};
// The key values of a record, or of a stored heap row image (decompressed
// into buf when compressed; the caller frees buf), in key order. An
// expression key is evaluated over the row into ev (through the executor's
// key evaluator; without one 245). At most IDX_MAX_KEYS columns.
void idx_key_vals(Index *x, Record *r, IdxColVal *vals, IdxExprVals &ev);
void idx_key_vals(Index *x, Row *r, IdxColVal *vals, ZPVar *buf, IdxExprVals &ev);

class BtListLock {
 public:
  BtListLock(const void *list, bool exclusive) : l_(btlist_lock(list)) {
    if (exclusive) {
      pthread_rwlock_wrlock(l_);
    } else {
      pthread_rwlock_rdlock(l_);
    }
  }
  ~BtListLock() { pthread_rwlock_unlock(l_); }
  BtListLock(const BtListLock &) = delete;
  BtListLock &operator=(const BtListLock &) = delete;

 private:
  pthread_rwlock_t *l_;
};

// Holds the cluster-wide S lock of an automatically partitioned table
// (0xC000000000000000 | database id << 32 | table id, no time-out) when
// this hold took it.
class IdxTableLockS {
 public:
  explicit IdxTableLockS(const Index *x);
  ~IdxTableLockS();
  IdxTableLockS(const IdxTableLockS &) = delete;
  IdxTableLockS &operator=(const IdxTableLockS &) = delete;

 private:
  uint64_t id_;
  bool taken_;
};

// A deep copy of the record's partition key values in ctx: one entry per
// partition key column (marker 0, type 0), a value longer than 8 bytes in a
// buffer of its own.
Key *idx_copy_parti_key(Index *x, Record *r, MemCtx *ctx);
// The flat partition (partition * sub-partitions + sub-partition) of copied
// partition key values; 1142/1143 when no partition or sub-partition holds
// them.
int idx_key_flat_parti(Index *x, Key *pkey);

// Contract: registers with the statement the deletion of record r's entry
// at pos from index x, performed by del at commit or dropped on failure
// (store_txn_calls.add_idx_delay); make(tm, x, r, pos) builds del's item in
// the transaction's memory tm while r is still at hand.
template <class Make>
void idx_delay_delete(void (*del)(void *item, bool ok), Index *x, Record *r, long long pos, Make make) {
  struct Arg {
    Index *x;
    Record *r;
    long long pos;
    Make *make;
  } a{x, r, pos, &make};
  store_txn_calls.add_idx_delay(
      del,
      [](MemCtx *tm, void *arg) -> void * {
        auto *p = static_cast<Arg *>(arg);
        return (*p->make)(tm, p->x, p->r, p->pos);
      },
      &a);
}

// ---- let choice (btidx_maint.cpp) -----------------------------------------------
// The major copy of global store g as node | local store << 32, with the
// split count in split; the store record is read again from the master
// first when refresh is set.
uint64_t idx_major_loc(uint32_t g, unsigned &split, bool refresh);
// The major copies of count lets of a list from start, in the current
// memory context (store records read afresh when refresh is set; 847 for a
// store with no major copy, the array then released); the caller holds the
// list's lock.
LetPair *idx_let_pairs(const IdxParti &p, int start, int count, bool refresh);

// ---- insertions into let lists (btidx_maint.cpp) ---------------------------------
// Contract: choose gives the let (node | local store << 32) that takes the
// row, with its global store g and split count (refresh: store records
// read afresh); insert puts the row there. A full let (47) goes to
// split_full and the let is chosen again, at most 100 splits for one row
// (the 101st full answer raises 47); a copy that is no longer the major
// one (1132) makes the choice again with refresh, at most major_retry_num
// times, then 847. Any other code is printed with errfmt and raised.
// The steps are taken as they are (a template, not std::function): an
// index entry is put once per inserted row, and a wrapped step that
// captures more than two pointers would be allocated for every entry.
template <class Choose, class Insert, class SplitFull>
void idx_put_with_retries(Choose &&choose, Insert &&insert, SplitFull &&split_full, const char *errfmt) {
  unsigned g, split;
  uint64_t loc = choose(false, g, split);
  int splits = 0, retries = 0;
  for (;;) {
    int rc = insert(loc);
    if (rc == BT_OK) return;
    if (rc == BT_FULL) {
      if (splits > 99) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
      split_full(g, split);
      splits++;
      loc = choose(false, g, split);
      continue;
    }
    if (rc == BT_NOT_MAJOR) {
      if (++retries > major_retry_num) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
      loc = choose(true, g, split);
      continue;
    }
    std::printf(errfmt, rc);
    zp_raise(ZP_ERROR, rc);
  }
}

// ---- deletions from let lists (btidx_maint.cpp) ----------------------------------
// Contract: a deletion tried in the candidate lets that get_lets returns
// (count of them, in key order, in the current memory context; refresh asks
// for the store records read afresh) until one reports BT_OK or
// BT_NOT_MAJOR. A let on this node goes to del with its local store (847
// when the store is gone), a let on another live node raises 1125 (remote
// let calls have no transport yet), one on a node that is not alive is
// passed over. BT_NOT_MAJOR starts again with refresh set,
// at most major_retry_num times, then 847. Other results move on to the
// next let; a row in no let is no error.
struct Store;
void idx_del_from_lets(const std::function<LetPair *(bool refresh, int &count)> &get_lets,
                       const std::function<int(Store *s)> &del);

// ---- let splits (btidx_split.cpp) -------------------------------------------------
// Divides the rows of the full let in local store sto of node between the
// prepared global stores; returns the second's descriptor (current memory
// context; any let kind's descriptor, of Btlet's shape).
// Byte length of a B-tree or bitmap let descriptor: its 16-bit length field
// holds the whole length (8 at least, an empty descriptor).
size_t btlet_desc_len(const Btlet *let);
using LetPageSplit = std::function<Btlet *(uint16_t node, uint32_t sto, GStore &first, GStore &second)>;
// Applies a split to the list of an open index.
using LetSplitApply = std::function<void(Index *x, int part, uint32_t g, Btlet *let, GStore &first, GStore &second)>;
// The cluster split of the full let of global store g (run on the master of
// its group; see btidx_split.cpp); debug_name, when set, names the debug
// line of each attempt; keep_zone puts the new store in G's storage zone.
void idx_split_let(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                   int copy_num, const char *debug_name, bool keep_zone, const LetPageSplit &page_split,
                   const LetSplitApply &apply, size_t (*let_len)(const Btlet *) = btlet_desc_len);
// The split of a temporary let on this node (see split_tmp_btlet).
void idx_split_tmp_let(Index *x, int part, uint32_t g, const LetPageSplit &page_split, const LetSplitApply &apply);

// ---- let builds (btidx_build.cpp) ---------------------------------------------------
struct RpcPipe;
struct Store;
// Contract: the node and local store of the first copy of g that is
// major (state 1, a node set); 847 when none is.
void idx_major_copy(const GStore &g, uint16_t &node, uint32_t &sto);
// The global store of a bulk build's next let in the chain of head: head
// itself for the first let (847 when its record cannot be read), else a new
// store appended at the chain's tail, so that the chain is in key order.
void idx_build_let_gstore(uint32_t head, bool first, GStore &rec);
// Contract: opens a let build call (service 26 B-tree, 29 bitmap) to node
// and sends its head: u32 local store sto, u8 key columns k, u8 log flag;
// a failed send aborts the call before the error goes on.
RpcPipe *idx_begin_build(uint16_t node, int service, uint32_t sto, int k, bool log);
// Contract: ends the rows of a let build call with length 0, waits for the
// service's answer and closes the pipe (p becomes null before it closes).
void idx_end_build(RpcPipe *&p);
// The serving side of a let build service (26 B-tree, 29 bitmap): head u32
// local store, u8 key columns k, u8 log flag; rows as i16 length + bytes up
// to length 0 packed into leaves of leaf_kind from block 1; sep_len sizes
// the separator of a closed leaf; rebuild builds the upper levels. Reply
// u16 0.
void serve_build_leaves(RpcPipe *p, int leaf_kind, int (*sep_len)(const char *leaf, int k),
                        void (*rebuild)(Store *s, int k, int sep_total, bool log));
// The same after the head is read: a new leaf starts before a row when the
// current one has less than block size / fill_div free or too few bytes
// for the row and its slot.
void serve_build_leaves_of(RpcPipe *p, uint32_t sto, int k, bool log, int leaf_kind, int fill_div,
                           int (*sep_len)(const char *leaf, int k),
                           void (*rebuild)(Store *s, int k, int sep_total, bool log));
// Moves the leaves of the let in local store sto to the two global stores
// through a build service (begin), whole leaves until at least half of the
// bytes its rows take to the first; the second's descriptor comes from its
// first row (make).
Btlet *split_let_leaves(uint32_t sto, GStore &first, GStore &second, int k,
                        RpcPipe *(*begin)(uint16_t node, uint32_t sto, int k, bool log),
                        Btlet *(*make)(const char *row, uint32_t gsto_no, int k));
