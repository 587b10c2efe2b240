// Ejectors: the workers of a parallel plan. An ejector (DataEj) runs one
// plan operator for one step of one parallel query on one processing slot;
// it is registered under (query id, step, slot), started once (by the start
// signal or the first message for it) as a task of kind 8, streams its
// output rows as serialised rows in ejector data messages under a credit
// window, and ends with an end message per output pipe. EjResult is the
// collector's receiving ejector, never run as a task.
//
// Locks: an ejector's pipes, credits, waiters, started flag and recorded
// error change only under the registry stripe mutex of its bucket; no
// operation holds two stripe mutexes, and nothing is posted to this node
// while a stripe mutex is held (the post dispatches on the posting thread).
#pragma once

#include <initializer_list>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <semaphore.h>

#include "cluster/msgbuf.h"
#include "executor/scan.h"
#include "frame/thd.h"
#include "types/zpvar.h"

struct CharSet;
struct ExecNumMod;
struct MemCtx;
struct SRow;
struct Thd;
struct TransCtl;

// Ejector node tags.
enum : uint32_t {
  TAG_SEQSCAN_EJ = 850,
  TAG_IDXSCAN_EJ = 851,
  TAG_VTSCAN_EJ = 858,
  TAG_AGGR_EJ = 869,
  TAG_DISTINCT_EJ = 871,
  TAG_WITHQRY_EJ = 873,
  TAG_FILTER_EJ = 875,
  TAG_EJ_RESULT = 876,
  TAG_SUBQRY_CHAINED_EJ = 877,
  TAG_LIMIT_SCAN_EJ = 878,
};

// Wait states of a thread blocked on an ejector pipe or a cancel.
enum : int { EJ_WAIT_INPUT = 21, EJ_WAIT_CREDIT = 22, EJ_WAIT_CANCEL = 23, EJ_WOKEN = 1 };

enum { EJ_BUCKETS = 1024, EJ_STRIPES_MAX = 256, TASK_EJECTOR = 8, TASK_POST_MSG = 11 };

// The wait object of one thread: posted once per registration as a waiter.
struct EjWaiter {
  Thd *thd;
  std::atomic<int> state;
  sem_t sem;
};
// The calling thread's wait object.
EjWaiter *ej_self_waiter();
// Waits on w's semaphore, retrying while interrupted. The first wait of an
// ejector's task counts as blocked for the task pool (told: the ejector's
// flag), so that ejectors queued behind it get a worker; a later wait of
// the same task does so only while tasks wait in the queue.
void ej_wait(EjWaiter *w, int state, unsigned key = 0, uint8_t *told = nullptr);
void ej_wake(EjWaiter *w);

struct EjInPipe {
  int32_t producers_left;
  uint16_t read_pos;
  clu::MsgBuff *head, *tail;
  clu::MsgBuff *cur;
  clu::MsgBuff *prev;
  EjWaiter *waiter;
};

struct EjOutPipe {
  uint16_t node;
  uint8_t lpu;
  uint8_t credits;
  uint16_t used;
  uint8_t closed;
  clu::MsgBuff *pending;
  EjWaiter *waiter;
};

// The transaction the ejector reads through: the statement's own on this
// node (its id, command and snapshot), and whether it reads the newest
// committed versions.
struct EjTrans {
  TransCtl *trans;
  int read_latest;
  const CharSet *sess_cset;
  const CharSet *work_cset;
};

// The operators whose values an ejector's expressions read, and the cells
// an input row is decoded into.
struct EjInputBind {
  int scan_num = 0;
  Scan **scans = nullptr;
  int cell_num = 0;
  ZPVar *cells = nullptr;
  // Collects the operators read by the n expressions (and the extra one).
  void collect(Eval **exprs, int n, Eval *extra);
  // Collects only the operators of input number `input` read by the n
  // expressions and the extra ones (null ones are skipped); each collected
  // operator's whole output gets a cell.
  void collect_input(uint16_t input, Eval **exprs, int n, std::initializer_list<Eval *> extra);
  // Adds s to the collected operators once.
  void add_scan(Scan *s);
  // Decodes row into the cells and points every collected operator at them
  // in ws.
  void bind(char *ws, const SRow *row);
  // As bind, but when vals (n values) are the sender's own values of row,
  // laid out as its columns, and cover every cell bind would decode, the one
  // collected operator reads them where they are instead.
  void bind_from(char *ws, const SRow *row, const ZPVar *vals, int n);
  // The operator half of bind_from without a row: true when the one
  // collected operator now reads vals (n values covering its cells); false,
  // with nothing bound, otherwise.
  bool lend(char *ws, const ZPVar *vals, int n);
  void release();
  // The column of the bound row that e reads when e is a column of the one
  // collected operator (the cell bind would decode it into); -1 otherwise.
  int direct_col(const Eval *e) const;
};
// The fifteen arguments every step ejector's constructor begins with.
struct EjCommon {
  uint64_t qid;
  uint16_t step, aim_step;
  uint8_t lpu;
  uint16_t input_no;
  uint8_t eje_mode;
  int16_t charset_id;
  int cons_num;
  const PE *consumers;
  PE collector;
  int key_num;
  Eval **keys;
  int out_expr_num;
  Eval **out_exprs;
  Eval *filter;
};

// Division and remainder of a 32-bit value by a fixed 32-bit divisor d >= 1
// as multiplies: exact for every 32-bit value (m = 2^64 / d rounded up).
// For the routing and bucket choices made per row, where a divide's latency
// stands in the row's chain of dependent steps.
struct EjDiv32 {
  uint32_t d = 1;
  uint64_t m = 0;
  void set(uint32_t divisor) {
    d = divisor;
    m = UINT64_MAX / divisor + 1;  // 0 for 1, which div takes apart
  }
  uint32_t div(uint32_t a) const {
    return d == 1 ? a : static_cast<uint32_t>((static_cast<unsigned __int128>(m) * a) >> 64);
  }
  uint32_t mod(uint32_t a) const { return static_cast<uint32_t>((static_cast<unsigned __int128>(m * a) * d) >> 64); }
};

class DataEj {
 public:
  explicit DataEj(const EjCommon &c);
  virtual ~DataEj();
  // Runs the operator to its end. Base: nothing.
  virtual void execute(char *ws);
  // Releases the pipes' buffers and the row cell; subclasses release their
  // own structures first.
  virtual void clear(char *ws);
  // A signal other than 11 and 12 (stripe mutex held). Base: nothing.
  virtual void on_signal(int sig);
  // An ejector chained behind another (chain_next of that one): each row the
  // one in front would send, on its task. Base: sends the row on.
  virtual void chain_proc(char *ws, const SRow *row, int len);
  // The end of the one in front (its stop_early passed on first). Base:
  // end_eject.
  virtual int chain_over();
  // Whether the row the one in front is about to build from its values
  // (chain_vals) would be dropped here at once, so that it need not be built
  // nor handed on. Base: false.
  virtual bool chain_drops(char *ws);
  // Whether chain_proc takes a row from the values the one in front builds
  // it from (chain_vals, set) alone, so that the row need not be built and
  // chain_proc gets none. Base: false.
  virtual bool chain_takes_vals() const;

  // ---- output side (the ejector's task) ----
  // Routes a row by eje_mode to its pipe(s).
  void eject_srow(char *ws, const SRow *row, int len);
  // Sends the row make_srow(vals, n, &row_cell) would build as eject_srow
  // would send it; vals must be row_vals when row_vals is set. The row is
  // built straight into the pending buffer of its pipe when the pipe is
  // known without the row (see the definition).
  void eject_vals(char *ws, ZPVar *vals, int n);
  void eject_data(int pipe, const void *data, int len);
  void eject_data(int pipe, uint32_t hash, const void *data, int len);
  // vals[0 .. n - 1] to pipe, each one plain 8-byte item: the bytes and
  // messages of n eject_data calls, the room of the pending buffer worked
  // out once for the items it takes.
  void eject_data8(int pipe, const long long *vals, int n);
  // Takes one credit of the pipe, waiting for it; raises the recorded error.
  void check_flow_wind(EjOutPipe *p);
  // Flushes and sends an end message on every pipe; the pipe count.
  int end_eject();
  // The notice this ejector's end passes on: one recorded in its thread
  // while it ran, else the last one its inputs' ends brought; 0 for none.
  uint16_t notice_out();
  // in_notice, read under the stripe mutex.
  uint16_t take_in_notice();
  // ---- input side ----
  // The next row of input n (1-based), null at its end.
  const SRow *get_srow(int input);
  const SRow *get_srow(int input, uint32_t &hash);
  // ---- errors ----
  // Sends (level, number) to every consumer.
  void eject_error(int level, int number);
  // Records error number at level 3 and wakes the waiting task (stripe mutex
  // held); an ejector cancelled with 11 keeps it.
  void abort(int number);
  // Raises the recorded error.
  void raise_recorded();
  // Raises the recorded error once one is flagged, or 1 at level 4 when the
  // thread's transaction was stopped (the serial scans' interrupt).
  void check_stop();
  // With the node's debug printing on: the ejector's trace line after its
  // end, with the number of rows it sent.
  void trace_end(uint64_t rows);
  // Builds the row of out_vals into row_cell and sends it, when the filter
  // (over the new row) holds.
  void emit_values(char *ws);
  // The hash of a row under the routing mode (modes 1 to 3, 7 to 9).
  uint32_t route_hash(char *ws, const SRow *row, int len);

  uint32_t tag = 0;
  uint32_t stripe = 0;
  MemCtx *mem = nullptr;  // own LinkMem, child of task_mem
  DataEj *hash_next = nullptr;
  uint64_t qid;
  uint64_t cancel_receipt = 0;
  uint16_t origin_node = 0;
  uint16_t step, aim_step;
  int16_t charset_id;
  uint8_t started = 0;
  // Runs inside the worker it is chained behind (no task of its own, so a
  // cancel waits for no receipt from it); set with started.
  uint8_t chained = 0;
  uint8_t stop_early = 0;
  // Set by a cancel that found an error recorded already: the ejector still
  // sends its cancel receipt when it ends, so the cancel waits for it.
  uint8_t cancel_wanted = 0;
  // Set (under the stripe mutex) whenever an error is recorded; read
  // without it by loops that meet no pipe for long.
  std::atomic<uint8_t> stop_seen{0};
  // Set once the ejector's task told the pool that it blocks.
  uint8_t told_pool = 0;
  uint16_t input_no;
  uint8_t lpu;
  uint8_t eje_mode;
  int8_t err_class = 0;
  int16_t err_no = 0;
  // The last notice an end message of an input brought (written under the
  // stripe mutex); passed on with this ejector's own end.
  uint16_t in_notice = 0;
  EjTrans trans{};
  uint32_t ws_size = 0;
  uint16_t cons_num;
  uint16_t in_num = 0;
  uint16_t out_num = 0;
  // out_num as a divisor (set with out_num when it is above 0).
  EjDiv32 out_div;
  // h % out_num for out_num > 0.
  int pipe_of(uint32_t h) const { return static_cast<int>(out_div.mod(h)); }
  uint16_t key_num;
  uint16_t rr_next = 0;
  ZPVar row_cell{};
  int32_t out_expr_num;
  ZPVar *out_vals = nullptr;
  Eval **out_exprs;
  Eval *filter;
  Eval **keys;
  EjInPipe *in_pipes = nullptr;
  EjOutPipe *out_pipes = nullptr;
  uint64_t rows_out = 0;
  // The ejector this one hands its rows, end and errors to instead of its
  // own pipes (registered, never a task); cleared and deleted with it.
  DataEj *chain_next = nullptr;
  // The operators the routing keys read, bound to each outgoing row.
  EjInputBind key_bind;
  // Every routing key is a column of the outgoing row: route_hash reads the
  // key columns in place instead of decoding the row and computing them.
  uint8_t keys_direct = 0;
  // Per routing key, when keys_direct: its column, and whether its type is
  // an integer one (hashed from its bytes).
  struct EjKeyCol {
    int32_t col;
    int32_t int_type;
  };
  EjKeyCol *key_cols = nullptr;
  // Per routing key, when not keys_direct: the integer column's NUMERIC MOD
  // the key is (col set), computed from the column's bytes.
  ExecNumMod *key_mods = nullptr;
  // The values each outgoing row is built from, laid out as its columns (a
  // scan worker's target values), or null: route_hash evaluates the routing
  // keys over them instead of decoding the row it has just built.
  const ZPVar *row_vals = nullptr;
  int row_val_num = 0;
  // The same for the rows the ejector this one is chained behind hands to
  // chain_proc: its row_vals while it sends.
  const ZPVar *chain_vals = nullptr;
  int chain_val_num = 0;
  // The operators the output filter reads, bound to each built row.
  EjInputBind filter_bind;

 protected:
  // Allocates n zeroed input pipes, the first with the given producers.
  void make_inputs(int n, int producers);

 private:
  void send_pending(int pipe);
  void post_large_row(int pipe, bool hashed, uint32_t hash, const void *data, int len);

 public:
  // A row too long for one buffer, as a message of its own.
  void eject_large(int pipe, bool hashed, uint32_t hash, const void *data, int len);

 private:
  const SRow *read_item(int input, bool hashed, uint32_t *hash);
};

// The collector's receiving ejector: one input, no output.
class EjResult : public DataEj {
 public:
  EjResult(uint64_t qid, uint16_t step);
  XVector<EjeNode> *eje_list = nullptr;
  int32_t pe_num = 0;
  PE *pes = nullptr;
};

// ---- registry -------------------------------------------------------------------
extern int eje_para_num;
// Serialises the initialisation of the index scans the node's workers run
// themselves (it opens catalog handles).
extern std::mutex eje_mutex;
// Sets up the stripes (cata_parti_num of them) and the cancel receipts.
void init_eject_system();
uint32_t ej_bucket(uint64_t qid, uint16_t step, uint8_t lpu);
void reg_ejector(DataEj *ej);
void unreg_ejector(DataEj *ej);
DataEj *get_data_ej(uint64_t qid, uint16_t step, uint8_t lpu);
std::mutex &ej_stripe(uint32_t stripe);
// Ejectors registered now (tests).
int ej_registered_count();

// Contract: creates an ejector object of class E in task memory with its own
// LinkMem (child of task_mem; the current context while it is
// constructed), reading through the calling thread's transaction; not
// registered. A failing constructor leaves nothing behind.
template <class E, class... A>
E *new_ejector(A &&...args);
MemCtx *ej_new_mem();
void *ej_alloc_object(size_t size);
void ej_free_raw(void *obj, MemCtx *mem);
// Records the calling thread's transaction and character sets in ej.
void ej_note_creator(DataEj *ej);
// Deletes an ejector that was never started (clear, destroy, free).
void delete_ejector(DataEj *ej);

// ---- start ----------------------------------------------------------------------
// Sends signal 11 to every listed ejector of qid.
void fire_ejector_list(XVector<EjeNode> &list, uint64_t qid);
void on_fire_ejector(uint64_t qid, uint16_t step, uint8_t lpu);
// Queues ej's task unless started (stripe mutex held).
void ej_start_locked(DataEj *ej);
// Sends a signal message to (node, step, lpu) of qid.
void send_eje_signal(uint16_t node, uint64_t qid, uint16_t step, uint8_t lpu, int sig);

// ---- cancel ---------------------------------------------------------------------
// Cancels every ejector of qid on this node and returns when all have ended.
void cancel_query_ejectors(uint64_t qid);
// The local part of a cancel: unstarted ejectors are deleted, started ones
// aborted with 11; the number that will send a receipt.
int on_cancel_ejector(uint64_t qid, uint16_t node, uint64_t token);
void send_cancel_receipt(uint16_t node, uint64_t qid, uint64_t token);
// Wakes thd from an ejector wait (a killed transaction's thread): 4/1.
void abort_eje_waiter(Thd *thd, uint64_t tid);
void abort_eje_waiter_tid(int32_t thread_id);
void abort_eje_cancel_waiter(Thd *thd, uint64_t tid);

// Installs the message handlers, task kinds 8 and 11 and the thread-kill
// wakes.
void install_ejector_calls();

// ---- message layouts -------------------------------------------------------------
struct MsgEjeData {
  clu::Msg h;
  uint64_t qid;
  uint16_t step, aim_step, pipe;
  uint8_t lpu, cons_lpu;
  uint16_t input_no;
};
enum { EJ_DATA_HDR = 42 };
struct MsgEjeEnd {
  clu::Msg h;
  uint64_t qid;
  uint16_t step, aim_step;
  uint8_t lpu, cons_lpu;
  uint16_t input_no;
  uint8_t stop_early;
  // A notice (level 1) recorded by the producer or passed to it by its own
  // producers, little-endian; 0 when none (peers that leave the byte zero
  // send none).
  uint8_t notice[2];
  uint8_t unused[5];
};
struct MsgEjeRpt {
  clu::Msg h;
  uint64_t qid;
  uint16_t step, pipe;
  uint8_t lpu, stop;
  uint8_t unused[2];
};
struct MsgEjeSig {
  clu::Msg h;
  uint64_t qid;
  uint16_t step;
  uint8_t unused34[2];
  uint8_t lpu;
  uint8_t unused37[3];
  int32_t sig;
  uint8_t unused44[4];
};
struct MsgEjeCancelResp {
  clu::Msg h;
  uint64_t qid;
  uint64_t token;
};
struct MsgEjeErr {
  clu::Msg h;
  uint64_t qid;
  uint16_t step, rstep;
  uint8_t lpu, level;
  uint16_t number;
};

// The credits of an output pipe (EJE_WINDOW, at least 1, at most 255).
extern int eje_wind_num;

template <class E, class... A>
E *new_ejector(A &&...args) {
  MemCtx *mem = ej_new_mem();
  void *p = ej_alloc_object(sizeof(E));
  E *ej;
  try {
    CurrMemScope scope(mem);
    ej = new (p) E(static_cast<A &&>(args)...);
  } catch (...) {
    ej_free_raw(p, mem);
    throw;
  }
  ej->mem = mem;
  ej_note_creator(ej);
  return ej;
}
