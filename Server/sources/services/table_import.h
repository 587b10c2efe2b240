// Bulk inserters: many rows into one table at once, bypassing the per-row
// table operation (no triggers or constraints; TableImport1 and TableImport3
// write no undo and no index entries, TableImport2 stores each row with its
// index entries and undo in the caller's transaction, from pool tasks).
//
// TableImport is the interface: insert one row's values at a time, then
// flush exactly once, then release. TableImport1 builds the heap row image
// of each record and ships the images of every (partition, sub-partition)
// chain in batches of up to 8192 straight into the stores of every copy of
// the chain's current global store (RPC service 44, rows stored without
// undo and without index entries: the caller rebuilds the indexes).
//
// Where the rows go: each chain's rows go only into global stores appended
// to the chain for this import, never into the store that was the chain's
// tail before, and each appended store is recorded in the undo of the
// importing transaction (undo_reg_imp_gstore), durable before anything of
// the append is saved or logged: a rollback, or the
// boot rollback after a crash, cuts the import's stores off the chain
// again, so a failed or interrupted import leaves the table's rows as they
// were and no store behind. The caller holds the table exclusively, so no
// other writer puts rows into those stores. Chains of temporary tables
// take no import stores (245 at the first batch).
//
// flush writes every block the import changed to disk (a checkpoint) before
// it returns, so the caller's commit record follows the rows' blocks.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <new>

#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/mstore.h"

struct CharSet;
struct Record;
struct Row;
struct Table;
struct TransCtl;

// The RPC pipe service that stores a batch of row images into one local
// copy store: request u32 local store number, u32 PCTFREE, then per row a
// u16 length L (1 to 65535) and L image bytes, then a u16 0; reply u32 rows
// stored, u32 the sum of their lengths. Rows are stored in order; at the
// first one the store cannot take (it is full) storing stops and the rest
// of the request is read and dropped, so the count is of a prefix.
constexpr int RPC_IMPORT_ROWS = 44;
void _rpc_import_rows(struct RpcPipe *p);

// Appends a store to head's chain for an import and records it in the
// undo of owner (null: the calling thread's transaction), whose rollback
// cuts it off again; its number, and in *key (when given) the chain's
// object key.
uint32_t imp_append_store(uint32_t head, TransCtl *owner, uint64_t *key = nullptr);
// Crash tests only: called with 0 once the undo item of a member being
// appended is durable and nothing of the append is, and with 1 once the
// append is done (null: not called).
extern void (*imp_append_kill_hook)(int step);

// The import lock of a table: cluster-wide, taken exclusively by an import
// that may continue the chains' tail stores.
uint64_t imp_lock_id(const Table *t);

// The flat (partition x sub-partitions + sub-partition) chain index of a
// record or of a ready heap row image: 1142 when no partition takes it,
// 1143 when no sub-partition does (0 for a table without partitions).
int imp_route(Table *t, Record *rec);
int imp_route(Table *t, Row *row);

class TableImport {
 public:
  explicit TableImport(Table *t) : table(t) {}
  virtual ~TableImport() = default;
  TableImport(const TableImport &) = delete;
  TableImport &operator=(const TableImport &) = delete;
  // One row's column values (one cell per column of the table).
  virtual void insert(Record *rec) = 0;
  // Stores everything still buffered; called once, before release.
  virtual void flush() = 0;

  Table *table;
};

// Makes an inserter of class T for the table in ctx; release_import
// destroys it and gives its block back.
template <class T>
T *new_import(MemCtx *ctx, Table *t);
void release_import(TableImport *imp);

// One store chain of TableImport1 or of a loader insert task.
struct PartiImport1 {
  enum { RING = 8192 };
  uint32_t head;    // the chain's head global store
  uint32_t curr;    // the global store that takes the next batch (0: none yet)
  uint16_t first;   // ring index of the oldest buffered row (13 bits)
  uint32_t count;   // rows buffered
  int32_t pctfree;  // PCTFREE of the table, sent with every batch
  int32_t bytes;    // sum of the buffered images' lengths
  bool curr_fresh;  // curr has taken no row yet
  int64_t stored;   // rows this chain stored
  // The first store this chain appended and the chain's object key (0:
  // none appended yet); every later one stands behind it.
  uint32_t first_appended = 0;
  uint64_t first_key = 0;
  // The transaction whose undo records each store appended for the import
  // (its rollback cuts them off the chain); null: the calling thread's.
  TransCtl *owner;
  // Set by an owner that may give the import up (null: never): once it
  // reads true, the chain appends and ships nothing more and releases what
  // it buffers, as the rollback that follows would undo it.
  const bool *given_up = nullptr;
  Row *ring[RING];

  // Contract: nothing is appended until the first batch; every store this
  // chain fills is appended to the chain for it (lock_granted, which would
  // let the chain continue its tail store, is not used: see the header).
  PartiImport1(uint32_t chain_head, int pctfree, bool lock_granted);
  // Buffers the image (the chain owns it from here and releases it once a
  // copy store holds it); ships a batch when the ring is full.
  void insert(Row *row);
  // Ships the buffered rows from the oldest on to every copy of curr; see
  // table_import.cpp.
  void batch_insert();
  // Ships until nothing is buffered.
  void flush();
  // Releases the images still buffered (a failed import).
  void discard();
  // Contract (a failed import, whose transaction is rolled back next):
  // releases the buffered images and cuts the chain before the first store
  // it appended, which takes that store and every one behind it off the
  // chain in one cut, as the rollback would. The rollback's undo items of
  // those stores then find them cut already; each cut of its own would
  // save records and flush the group space, a few syncs for every store the
  // import filled, which kept a cancelled import of a few hundred thousand
  // rows seconds in its rollback on a busy disk. A crash between the two
  // leaves the undo items, which the boot rollback applies as before.
  void cut_appended();
  bool dropping() const { return given_up != nullptr && __atomic_load_n(given_up, __ATOMIC_ACQUIRE); }
};

class TableImport1 : public TableImport {
 public:
  explicit TableImport1(Table *t);
  ~TableImport1() override;
  // Routes the record, builds its heap row image (compressed by the table's
  // setting) and buffers it in its chain.
  void insert(Record *rec) override;
  // The same for a ready image, built from ctx-owned memory: the inserter
  // takes it over.
  void insert(Row *row);
  // Ships what the chains buffer; the checkpoint after it is waited for
  // only while the caller's work is not stopped: a stop meanwhile raises 1
  // at level 4 (the caller's rollback cuts the stores off again).
  void flush() override;
  // Rows stored so far by all chains.
  int64_t rows_stored() const;

  PartiImport1 **chains;  // one per (partition, sub-partition), list order
  int chain_num;
  bool lock_granted;
};

// Test hook: when set, asked before each batch is sent to a copy (node,
// local store); a non-zero answer is raised as that copy's error.
extern int (*imp_batch_fault_hook)(int node, uint32_t sto);

// ---- the work of a bulk inserter's pool task in the caller's transaction ----------

// Contract: from construction to destruction the calling pool worker works
// in the owner's transaction (bind_trans): what it stores is stamped for
// that transaction and written into its undo, so the owner's commit keeps it
// and its rollback, or the boot rollback after a crash, takes it back; a
// stop of the owner's work (interrupt_trans) reaches the worker too. The
// worker also takes the owner session's database, user, schema, character
// sets and date format. At the end the worker's own binding and settings
// come back and a stop mark left from the owner's work is cleared. The
// worker begins, ends and commits nothing of the owner's transaction.
class ImpBoundWork {
 public:
  // The settings of the session whose transaction the workers share,
  // taken in that session's thread.
  struct Session {
    TransCtl *owner;
    const CharSet *sess_cset, *work_cset;
    char time_fmt[32];
    int32_t db_id, user_id, schema_id;
    static Session of_caller();
  };
  explicit ImpBoundWork(const Session &s);
  ~ImpBoundWork();
  ImpBoundWork(const ImpBoundWork &) = delete;
  ImpBoundWork &operator=(const ImpBoundWork &) = delete;

 private:
  Session saved_;
};

// ---- TableImport2: row images stored by pool tasks ----------------------------------

constexpr int TASK_TABLE_IMPORT = 10;

// The caller builds each row's image (heap or index-organised) and queues
// it; 10 pool tasks (kind 10) take images off the queue and store them with
// import_heap_table or import_iot_table, which keep every index of the
// table. The tasks work in the caller's transaction (ImpBoundWork): the
// rows are stamped for it and, unless row_flags says otherwise, undone with
// it. Since the short locks of the storage layer are the transaction's,
// the tasks store one row at a time; what overlaps is the caller building
// the images (and running its query) with the storing. The queue holds at
// most 1000 images.
class TableImport2 : public TableImport {
 public:
  enum { WORKERS = 10, QUEUE = 1000 };
  // Contract: the caller's transaction is the one the rows belong to; the
  // 10 tasks are queued at once (at the head of the task queue).
  explicit TableImport2(Table *t);
  ~TableImport2() override;
  // Builds the image in the inserter's arena and queues it; raises (its
  // number and message) the error a task stopped on.
  void insert(Record *rec) override;
  // Contract: ends the tasks once the queue is empty, releases the arena
  // and raises the first error a task stopped on, also one recorded after
  // the last insert (as written, such an error would be lost and the rows it
  // stopped missing). Call once.
  void flush() override;
  // The body of a task.
  void do_import();
  // Rows the tasks stored.
  int64_t rows_stored() const { return stored; }

  // The flags the tasks give import_heap_table / import_iot_table: 0x40,
  // with 0x2 when the rows need no undo (a table's rebuilt copy, which is
  // dropped whole when the rebuild fails). Set before the first insert.
  int row_flags;
  ImpBoundWork::Session session;
  struct Cell {
    Cell *next;
    void *image;  // null: the end for one task
  };
  BinMem *arena;
  Cell *qhead, *qtail;
  pthread_mutex_t mutex;
  pthread_mutex_t store_mutex;  // one task stores at a time (see do_import)
  sem_t free_slot;  // QUEUE
  sem_t ready;      // 0
  sem_t finished;   // 0
  int err_no;
  ThdErrSave err_info;  // the error as the task had it
  int64_t stored;
  int64_t taken;  // images the tasks took off the queue
  bool flushed;
};

// Installs TableImport2 as the bulk store of a table rebuild's rows into a
// table that is not a heap table (sql/import_query.h), without undo (a
// failed rebuild drops the copy). Boot does it once the task pool runs.
void install_rebuild_import();

// Test hook: when set, called by a task of TableImport2 before it stores
// an image, with the image's number in the order the tasks took them (from
// 1); an error it raises is the task's error.
extern void (*imp2_store_hook)(int64_t taken);

// ---- TableImport3: whole store chunks built in memory ---------------------------

struct StreamSync;

// One slot of PartiImport3: an in-memory image of a store chunk and the
// copy tasks started from it.
struct ImpSlot {
  MStore store;    // block area: one zero-filled chunk; last block -1 while empty
  int32_t started; // copy tasks started from this slot
  StreamSync *args[3];
};

// One partition of TableImport3. Three slots let up to two full chunks be
// copied by pool tasks (kind 13) while the third fills; a slot is reused
// only once all its tasks have finished.
struct PartiImport3 {
  uint32_t head;    // chain head
  uint32_t curr;    // the store the slot in use goes to
  int32_t partition;
  int32_t pctfree;
  int32_t counter;  // the slot in use is counter % 3
  int64_t stored;   // rows handed to copy tasks that all succeeded
  TransCtl *owner;  // whose undo records the appended stores; null: the caller's
  ImpSlot slots[3];

  PartiImport3(uint32_t chain_head, int partition, int pctfree);
  // Contract: the chain gets a store appended for the import (recorded in
  // the undo as TableImport1's are), which the slots fill from the start;
  // with allocate the slots' chunks are taken from the current memory
  // context, else the existing ones are zero-filled.
  void init_insert_parti(uint32_t chain_head, int partition, int pctfree, bool allocate);
  void switch_parti(uint32_t chain_head, int partition, int pctfree);
  // Places the row in the slot in use; a full chunk is shipped, a new
  // store appended and the next slot taken (after its former tasks ended).
  // 230 for a row that an empty chunk cannot take.
  void insert(Row *row);
  // Starts one copy task per copy (state major or copy) of curr for the
  // slot in use.
  void flush_stream_data();
  // Waits for the slot's copy tasks; 1394 when one of them failed.
  void sync_err_handler(int slot);
  // Ships the slot in use when it holds rows, then waits for every slot;
  // the first failure is raised once all have ended.
  void flush();
  void clear();
};

class TableImport3 : public TableImport {
 public:
  explicit TableImport3(Table *t);
  ~TableImport3() override;
  // Routes the record, builds its image in the current context and places
  // it; rows of another partition than the open one close it (its copies
  // finish) and open that one, in a store appended for it.
  void insert(Record *rec) override;
  // The same for a ready image, which stays the caller's.
  void insert(Row *row);
  // Flushes the open partition; a checkpoint puts the copied blocks on
  // disk before the caller commits, and one that fails fails the flush.
  void flush() override;
  int64_t rows_stored() const { return stored; }

  PartiImport3 *parti;
  int64_t stored;
};

template <class T>
T *new_import(MemCtx *ctx, Table *t) {
  void *m = mc_alloc(ctx, sizeof(T));
  try {
    return new (m) T(t);
  } catch (...) {
    mc_free(m);
    throw;
  }
}
