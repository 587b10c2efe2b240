// The thread record: one per server thread, reached through _curr_thd.
//
// Every service thread is started through service_proc_entry(kind), which
// builds its record, gives it a transaction control block, binds it to a NUMA
// node when asked to, prepares its signal mask, links it into the thread list
// and runs the loop of its kind. Threads that were not started that way
// (tests, tools, foreign threads) get a record built lazily by curr_thd().
#pragma once

#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "frame/memctx.h"

struct CharSet;
struct SessionState;
struct TransCtl;
struct ParseErr;
struct List;
struct Record;
struct SRow;
struct BoundParam;
struct DMLIntoCtl;
struct Trigger;

// A node of the ring of registered clean-up callbacks.
struct ThdCleanup {
  ThdCleanup *prev;
  ThdCleanup *next;
  void (*cleanup)(void *node);
};

// A ring link {previous, next}; empty when it points to itself.
struct ThdLink {
  ThdLink *prev;
  ThdLink *next;
};

struct HeldRes {
  int32_t kind;  // 1 mutex, 2 buffer
  void *ptr;
};

enum {
  THD_MAX_HELD = 1024,
  THD_ERR_MSG_LEN = 256,
  THD_PL_STATE_LEN = 96,
  THD_MAX_CALL_LEVEL = 128,
  THD_MAX_EXCEPT_LEVEL = 128,
  THD_KIND_NUM = 42,  // kinds 0 to 41
};

// Deepest nesting of row triggers in one thread.
constexpr int THD_TRIG_MAX = 10;

// Hierarchies nested in one another (a CONNECT BY query in a sub-query of
// another) that keep their rows apart in the thread's slots; deeper ones
// share the last pair.
constexpr int THD_LTREE_NEST = 8;

struct Thd {
  int32_t valid;
  int32_t tid;
  int32_t sched_pos;
  int32_t task_seat;          // start-order number of a task worker
  int32_t sched_grp;
  int32_t numa_node;
  Thd *next;  // thread list
  Thd *prev;
  ThdLink trans_link;  // the thread list of the bound transaction block
  uint8_t kind;
  // A background housekeeping thread (undo maintenance, automatic
  // analysis): its buffer visits are not counted, so that the visit
  // counter measures the work of statements.
  bool housekeeping;
  pthread_mutex_t mutex;  // guards stmt_text and prepared for readers
  sem_t sem;
  MemCtx *curr_mem;
  BinMem own_mem;
  int16_t working;
  uint64_t wait_word;
  int64_t loop_cnt;
  int32_t held_num;
  HeldRes held[THD_MAX_HELD];
  SessionState *conn;
  int32_t db_id, user_id, schema_id;
  const CharSet *sess_cset;
  const CharSet *work_cset;
  char time_fmt[32];
  const char *stmt_text;
  void *prepared;
  TransCtl *own_trans;
  TransCtl *curr_trans;
  // The PL interpreter's per-thread state (its Executor, pl/interp.h).
  alignas(8) uint8_t pl_state[THD_PL_STATE_LEN];
  int32_t trig_depth;     // nesting depth of running triggers; DDL is refused above 0
  // Non-zero while a function called from SQL runs: the data-changing
  // executors refuse to run then (984).
  uint8_t in_func;
  // Where the running statement comes from: 2 while PL code runs (the
  // interpreter sets it for a run and puts the caller's back), else 0.
  int32_t stmt_origin;
  int32_t compile_state;  // non-zero while PL code is being compiled
  // 1 while ALTER TABLE changes the columns of a table (around
  // ddl_modify_fields), else 0; the table-open requests sent to other nodes
  // carry it.
  uint64_t col_change;
  void *call_frames;
  void *value_stack;
  void *except_area;
  ThdCleanup cleanups;  // ring head
  // The error slot.
  int32_t err_level;
  int32_t err_no;
  int32_t err_code;
  int32_t parse_pos;  // line << 16 | column; 0 when none
  char err_msg[THD_ERR_MSG_LEN];
  ParseErr *parse_errs;  // collected parse and compile errors, in order
  ParseErr *parse_errs_tail;
  void *plan_in_build;     // the plan under construction, if any
  int32_t ws_len;          // workspace-length counter of the operator tree being built
  uint16_t step_no;        // step counter of the plan being built
  uint16_t col_id_no;      // last query-wide column id handed out in the statement under analysis
  void *pl_units_loading;  // the PL units being loaded, if any
  // Catalog objects (ZPDBObj header) this thread is building: the table
  // opener and the routine loaders append and remove them, and the catalog
  // cache's look-ups find them here before they are cached.
  List *building_objs;
  // The task handed over to this worker (task pool).
  int32_t task_kind;
  void *task_data;
  // Lock waits (lock manager). working holds the wait state (6/7 local lock,
  // 8/9 wait_unlock, 4/5 cluster-wide lock). wait_id and abort_code are read
  // and written by other threads through atomic accesses; the other fields
  // are guarded by the partition mutex of the awaited item.
  ThdLink lock_link;  // in the item's waiter queue; next null when not queued
  ThdLink wait_link;  // in lock_wait_list
  uint8_t gdl_reported;
  int32_t wait_mode;
  uint64_t wait_id;
  void *wait_owner;  // LockOwner of a waiting conversion
  void *wait_item;   // LockItem
  int64_t wait_since;
  int32_t abort_code;  // 101 aborted, 102 deadlock victim
  // Bound parameters of the request being run (executor/expr_param.h): the
  // request reader or EXECUTE stores them; parameter nodes read them.
  int32_t bound_param_num;
  BoundParam *bound_params;
  // Parameter rows of the current request (above 1: a batch request, run
  // once per row by the batch variants of INSERT, UPDATE and DELETE, which
  // set it to 0); bound_params then holds every row, bound_param_num
  // parameters apart.
  int32_t batch_rows;
  // Rows that the column references of expressions read, set by whoever
  // drives the evaluation and null when absent. The serialized current table
  // row with its position and version are published by the scans in the
  // executor's current-row slots (executor/scan.h), the index row under test
  // by the index searches (storage/expr_iface.h).
  const SRow *set_sub_row;  // row of an UPDATE's multi-column SET sub-query
  Record *cur_values;       // current table row as values
  Record *new_rec;          // new row image
  Record *old_rec;          // old row image
  const SRow *input_row1;   // first input row (parent row of a hierarchy)
  const SRow *input_row2;   // second input row (current hierarchy row)
  // The parent and current rows of the hierarchies nested in sub-queries
  // of a hierarchical query, by nesting depth 1 and more (depth 0 is
  // input_row1/2); see thd_ltree_row.
  const SRow *ltree_rows[THD_LTREE_NEST - 1][2];
  // The INTO binding of the statement being run (sql/dml_into.h); null when
  // its rows go to the client.
  DMLIntoCtl *into_ctl;
  // Row triggers running in this thread (trig_depth of them), innermost
  // last (catalog/trig_run.h): at most THD_TRIG_MAX deep, and a trigger
  // never runs inside itself.
  Trigger *trig_stack[THD_TRIG_MAX];
};

extern thread_local Thd *_curr_thd;

// The hierarchy slot of nesting depth depth (0 the outermost hierarchy of
// a statement, 1 a hierarchy in one of its sub-queries, and so on; depths
// past the last pair share it): which 0 the parent row, 1 the current row.
inline const SRow *&thd_ltree_row(Thd *t, int depth, int which) {
  if (depth <= 0) return which == 0 ? t->input_row1 : t->input_row2;
  return t->ltree_rows[depth < THD_LTREE_NEST ? depth - 1 : THD_LTREE_NEST - 2][which];
}

// A copy of a thread's error slot (level, number, code, message), taken
// before a clean-up that may record errors of its own and put back after it.
struct ThdErrSave {
  int32_t level, number, code;
  char msg[THD_ERR_MSG_LEN];
  explicit ThdErrSave(const Thd *t);
  void restore(Thd *t) const;
};

// Make a zeroed record usable by the calling thread: own arena (tag 101) as
// current context, empty clean-up ring. block_size is the arena's block size.
void thd_init_record(Thd *thd, uint8_t kind, uint32_t block_size);
// Give back what thd_init_record set up.
void thd_free_record(Thd *thd);
// The calling thread's record; a thread that has none gets one built lazily
// (tests, tools and foreign threads), of kind 0.
Thd *curr_thd();

// Steps counted by loop_abort_due in the calling thread.
inline thread_local uint32_t loop_abort_steps = 0;
// Contract: counts one step of a long loop that reads no table row (a bucket
// chain, a window frame, the candidates of a hierarchy level, a sort);
// every 4096th step reads the calling thread's abort code and clears it, and
// the result is true when it held 101: the work is being stopped (a session
// kill, the client's cancel or disconnect, the server's stop), and the
// caller releases what it holds and raises 1 at level 4. Any other code is
// dropped, as the scans' row steps do. One thread-local increment per step.
inline bool loop_abort_due() {
  if ((++loop_abort_steps & 4095u) != 0) return false;
  int32_t *word = &curr_thd()->abort_code;
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == 0) return false;
  return __atomic_exchange_n(word, 0, __ATOMIC_ACQ_REL) == 101;
}

// Makes ctx the calling thread's current memory context until the scope
// ends, however it ends.
struct CurrMemScope {
  Thd *thd;
  MemCtx *saved;
  explicit CurrMemScope(MemCtx *ctx) : thd(curr_thd()), saved(thd->curr_mem) { thd->curr_mem = ctx; }
  ~CurrMemScope() { thd->curr_mem = saved; }
  CurrMemScope(const CurrMemScope &) = delete;
  CurrMemScope &operator=(const CurrMemScope &) = delete;
};

// ---- the thread list --------------------------------------------------------
extern Thd *thd_list;  // circular; null when empty
extern pthread_mutex_t thd_que_lock;
void init_thd_mgr();
void thd_list_insert(Thd *thd);
void thd_list_remove(Thd *thd);
int thd_list_count();

// ---- starting service threads -----------------------------------------------
// The loop of a thread kind; null means the thread ends at once. The table is
// filled by the modules that own the loops.
typedef void (*ThdLoopFn)(Thd *thd);
extern ThdLoopFn thd_loop_tab[THD_KIND_NUM];

// The transaction block of a service thread: the start routine calls
// thd_start_fn before the thread's loop (a raise ends the thread at once)
// and thd_end_fn after it, even when the start failed. The transaction
// layer installs them (init_trans_mgr, and once at load time); until then
// the start raises "not supported" and the end does nothing.
typedef void (*ThdTransFn)(Thd *thd);
extern ThdTransFn thd_start_fn;
extern ThdTransFn thd_end_fn;

// The start routine of every service thread; arg carries the kind in its low
// byte.
void *service_proc_entry(void *arg);
// The stack of every service thread: an explicit size rather than the
// process default (which depends on the stack limit the server was started
// with), large enough for the deepest tree the tree library follows
// (TREE_MAX_DEPTH, parser/treefuncs.h) with room for the work around it.
enum : size_t { SERVICE_THD_STACK = 16u << 20 };
// Starts one detached thread of the kind with a SERVICE_THD_STACK stack;
// false when the creation failed.
bool start_service_thd(int kind);

void make_sys_maint_thd();
void make_udp_maint_thd();
void make_ib_listen_thd();
void start_job_schedule();
void start_tcp_listen();
void make_arch_thd();
void make_clu_maint_thd();
void start_glock_server_thd();
void make_store_maint_thd();
void start_dlchk_server_thd();
void start_xlog_wrt_thd();
void start_undo_maint_thd();
void start_clock_maint_thd();
void make_imme_ana_thd();
void make_node_lost_aux_thd();
void make_modi_wlock_maint_thd();
void start_trans_check_clock_thds();
void make_net_proc_thd();
void make_udp_send_thd(int count);
void make_udp_recv_thd(int count);
void make_ib_cq_proc_thd(int count);
void start_tcp_recv_thd(int count);
void make_rtrans_thd(int count);
void make_dsync_thd(int count);
void make_task_chk_thd();
void make_chkpt_maint_thds();
void make_pesudo_clock_thd();
void start_txlog_server_thds();
void start_buff_thds();
void make_modi_srv_thds(int count);
int make_task_thds(int count);
void win_tcp_daem();

// ---- NUMA binding -----------------------------------------------------------
// The CPU set a thread of the kind is bound to, by the rules of thd_bind_mode.
// Returns the node (or -1 when the thread is not bound); cpus receives the CPU
// numbers (at most 64) and *ncpu their count. net_seq is the network-thread
// counter value for kinds 16 and 31.
int thd_numa_cpus(int kind, int sched_grp, int tid, int net_seq, int *cpus, int *ncpu);

// ---- signals ----------------------------------------------------------------
// Unblocks SIGSEGV, SIGFPE, SIGILL and SIGBUS in the calling thread and, unless
// core_dump is on, installs the crash handler for them.
void set_signal_handler();
// The crash handler: writes the call stack to exception_stack.trc in the
// current directory, records an EXCEPTION event and ends the process with
// status 1. A faulting thread's memory may be corrupt, so no thread goes on
// after a fault.
void exception_handle(int sig);

// Pushes a held resource (kind 1 mutex, 2 buffer) on the thread's stack.
void thd_push_held(Thd *thd, int kind, void *ptr);
// Releases a held buffer (kind 2) that FreeAllRs finds on a thread's stack.
// The buffer pools, which alone push that kind, install it; the frame knows
// nothing of buffers.
extern void (*held_buffer_release)(void *buf);
