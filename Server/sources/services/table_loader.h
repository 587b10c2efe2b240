// The table loader of LOAD: pieces of many streamed rows are turned into
// stored rows by pool tasks. Parse tasks (kind 19) convert each row of a
// piece (stream_record.h) into a heap row image and pass the images on in
// batches of 100; insert tasks (kind 20) route the images to their chains
// and ship them with PartiImport1 (table_import.h), straight into stores
// appended for the load and without index entries. The session's thread
// only queues pieces.
//
// Queues: at most 100 pieces wait for the parse tasks, at most 10000
// batches for each insert task. A parse task hands its batches round the
// insert tasks, starting at its own number mod I.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "frame/memctx.h"
#include "frame/thd.h"

struct BinMem;
struct CharSet;
struct PartiImport1;
struct Record;
struct Row;
struct Table;
struct TransCtl;

constexpr int TASK_LOAD_PARSE = 19;
constexpr int TASK_LOAD_INSERT = 20;

// One piece as received: the row count, then n rows, each an i32
// big-endian length L and L bytes of one row (the text form's rows end with
// their separator). Taken from the loader's arena (lpice_alloc).
struct LPice {
  int32_t n;
  int32_t len;        // bytes in data
  int64_t first_row;  // rows of the pieces queued before it (insert_pice)
  char data[];
};

// A batch of row images on its way from a parse task to an insert task.
struct LoadBatch {
  enum { CAP = 100 };
  LoadBatch *next;  // queue link
  int32_t n;        // images; -1 marks the end of the task's batches
  Row *rows[CAP];
};

class TableLoader;

// The state of one insert task.
class LoadInsert {
 public:
  LoadInsert(Table *t, bool lock_granted, TableLoader *loader);
  ~LoadInsert();
  LoadInsert(const LoadInsert &) = delete;
  LoadInsert &operator=(const LoadInsert &) = delete;
  // Queues the batch (made in arena); raises (number only) the error the
  // task stopped on.
  void insert_list(MemCtx *arena, LoadBatch *batch);
  // Queues the end of the batches.
  void flush(MemCtx *arena);
  // The task's body: ships batches until their end, then every chain.
  void do_insert();
  int64_t rows_stored() const;

  TableLoader *loader;
  Table *table;
  PartiImport1 **chains;
  int chain_num;
  bool lock_granted;
  LoadBatch *qhead, *qtail;
  pthread_mutex_t mutex;
  sem_t free_batch;   // 10000
  sem_t batch_ready;  // 0
  int err_no;
};

class TableLoader {
 public:
  enum { MAX_PARSE = 32, MAX_INSERT = 16, PIECE_QUEUE = 100, BATCH_QUEUE = 10000 };
  // Contract: the parallel word gives P = word >> 16 (1 when 0 or less, at
  // most 32) parse tasks and I = word & 0xFFFF (1 when 0, at most 16) insert
  // tasks: 1 gives (1, 1), -1 (PARALLEL alone) (1, 16), n < 65536 (1,
  // min(n, 16)), (b << 16) | a (min(b, 32), min(a, 16)). The session's
  // character sets, date format, database, user and schema are copied for
  // the parse tasks. The tasks are queued at once.
  TableLoader(Table *t, char separator, int parallel);
  ~TableLoader();
  TableLoader(const TableLoader &) = delete;
  TableLoader &operator=(const TableLoader &) = delete;

  static int parse_tasks(int parallel);
  static int insert_tasks(int parallel);

  // A piece for n rows of len bytes from the loader's arena.
  LPice *lpice_alloc(int n, int len);
  // Queues a piece (it is released by the parse task that takes it); raises
  // an error a parse task stopped on (with its message when a row gave it).
  void insert_pice(LPice *pice);
  // The row of the recorded error, counting the queued pieces' rows from 1
  // in queue order; 0 when no row gave it.
  int64_t error_row() const { return err_row; }
  // Contract: ends the tasks (parse first, then insert, each insert task
  // shipping what its chains still buffer), releases the arenas, then
  // raises the first error any task stopped on, also one recorded after
  // the last piece; a checkpoint puts the stored blocks on disk before the
  // caller commits. Call once. With watch_stop, a stop of the calling
  // session seen while it waits for the tasks or for that checkpoint
  // (abort code 101) drops the load as drop_queued does, and flush raises
  // it (1 at level 4) once the tasks have ended. A failed checkpoint is
  // raised as it came and sets unsaved: the stored rows have no durable
  // copy and the load must not commit.
  void flush(bool watch_stop = false);
  // Rows stored by the insert tasks (after flush).
  int64_t rows_stored() const;
  // The load is given up (its transaction will be rolled back): the parse
  // tasks drop the pieces still queued instead of converting them and the
  // insert tasks the batches and buffered rows instead of storing them;
  // flush then skips its checkpoint and returns soon. Any thread; before
  // flush.
  void drop_queued() { __atomic_store_n(&dropping, true, __ATOMIC_RELEASE); }

  void do_parse();
  void do_insert();
  // Raises error e: as recorded with its row's message when it is the
  // row's error, else by number.
  void raise_recorded(int e);

  // The session settings the parse tasks take over.
  const CharSet *sess_cset, *work_cset;
  char time_fmt[32];
  int32_t db_id, user_id, schema_id;
  // The session's transaction: the stores the insert tasks append are
  // recorded in its undo (table_import.h), and the parse tasks make the
  // rows' LOBs in it, with undo (ImpBoundWork), so its rollback undoes the
  // load whole.
  TransCtl *owner;

  Table *table;
  char separator;
  int parse_num, insert_num;
  int next_parse, next_insert;
  struct PieceCell {
    PieceCell *next;
    LPice *pice;  // null: the end for one parse task
  };
  PieceCell *qhead, *qtail;
  pthread_mutex_t mutex;
  pthread_mutex_t lob_mutex;  // one parse task stores LOBs at a time
  sem_t free_pice;   // 100
  sem_t pice_ready;  // 0
  sem_t done;        // 0
  BinMem *arena;                 // pieces and piece cells
  BinMem *parse_arena[MAX_PARSE];
  LoadInsert **inserts;
  bool lock_granted;
  bool flushed;
  bool dropping = false;  // drop_queued was called
  bool unsaved = false;  // flush's checkpoint failed
  int err_no;
  // A row's error: its row number (0: none) and the error as the parse
  // task had it, raised again as it was by insert_pice and flush.
  int64_t err_row;
  ThdErrSave err_info;
  int64_t queued_rows;  // rows of the pieces queued so far
  int64_t stored;
};

// Test hook: when set, told of every batch a parse task hands on (the
// insert task's number and the batch's rows).
extern void (*load_batch_hook)(int insert_task, int rows);
