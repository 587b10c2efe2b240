// The FROM sub-query and WITH workers.
//
// SubQryEj (tag 872) computes a sub-query's columns over its child's rows,
// keeps the rows that pass the sub-query's conditions and stops reading
// once the ROWNUM stop condition fails; its ROWNUM is its own counter, the
// number of rows sent so far plus one. The chained form (tag 877) is never
// run as a task: it sits behind the child worker of its PE, which hands it
// each row it would send (chain_proc) and its end (chain_over); it has no
// ROWNUM and no stop condition, and the tree check admits it only for
// sub-queries without ROWNUM and sub-links.
//
// WithQryEj (tag 873) keeps one PE's share of a WITH item: registered when
// the item's plan is run, never run as a task, asked once to read its input
// to the end (prepare), then read by any number of WithRefEj workers (tag
// 874), each with its own cursor, and destroyed by the clean request. Rows
// stay in shared hash memory until it refuses one; then every row moves, in
// arrival order, to one spill file owned by the worker (not by the thread
// that made it), which readers seek and read under the worker's mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "executor/ejcreate_iface.h"
#include "frame/containers.h"
#include "frame/memctx.h"
#include "parallel/ejector.h"

struct VFile;

enum : uint32_t { TAG_SUBQRY_EJ = 872, TAG_WITHREF_EJ = 874 };

class SubQryEj : public DataEj {
 public:
  // Standalone (chained false): one input with the given producers; the
  // ROWNUM nodes of the copies read this worker's counter. Chained: no
  // input, no stop condition, started at creation.
  SubQryEj(const EjCommon &c, Eval *stop_cond, int producers, bool chained);
  void execute(char *ws) override;
  void clear(char *ws) override;
  void chain_proc(char *ws, const SRow *row, int len) override;
  int chain_over() override;
  // Chained, without filter or stop condition, and its columns read only
  // the values of the rows (not the rows themselves).
  bool chain_takes_vals() const override;

  Eval *stop = nullptr;  // own copy, may be null
  int32_t row_counter = 1;
  EjInputBind in;         // the child's operators the columns read
  EjInputBind stop_bind;  // the operators the stop condition reads
  bool reads_rows = false;  // some column may read the input row itself
  // Chained without a filter, and every column a plain column of the one
  // operator the columns read: per column the lent value it is (compute
  // borrows it instead of evaluating the column), else null.
  int32_t *direct_cols = nullptr;
  int32_t direct_top = -1;  // the highest of direct_cols

 private:
  // Computes the columns over row into out_vals.
  void compute(char *ws, const SRow *row);
  // Computes the columns over row and builds the output row; whether the
  // filter passes it (stop_now: the stop condition failed as well).
  const SRow *build(char *ws, const SRow *row, bool &pass, bool &stop_now);
  // Without filter and stop condition: computes the columns over row and
  // sends them as building the row and eject_srow would.
  void send_direct(char *ws, const SRow *row);
};

class WithQryEj : public DataEj {
 public:
  // Contract: n targets over the rows of producers producers, one input;
  // started at creation (never a task).
  WithQryEj(const EjCommon &c, int producers);
  ~WithQryEj() override;
  // Contract: reads input 1 to its end once, keeping each row as the
  // targets evaluate it; a second call does nothing. An error leaves the
  // worker unprepared with what it kept, released by the destructor.
  void prepare();
  // Contract: the row after cursor (advanced), or null at the end. In memory
  // the cursor is the index of the last row given (start -1); spilled it is
  // the byte offset of the next record (a negative one reads from 0) and the
  // row is copied into buffer.
  const SRow *next_row(ZPVar &buffer, int64_t &cursor);

  SGACtl pool{};
  XVector<SRow *> rows;
  VFile *spill = nullptr;
  uint64_t total = 0;
  uint8_t prepared = 0;
  uint8_t spilled = 0;
  uint8_t pool_ready = 0;
  EjInputBind in;         // the plan's operators the targets read
  std::mutex read_mutex;  // the spill file has one position and buffer
};

class WithRefEj : public DataEj {
 public:
  WithRefEj(const EjCommon &c, uint16_t with_step);
  // Contract: reads every row of the WITH worker of (qid, with_step, lpu)
  // on this node (245 when there is none), each as the thread's current
  // row while the filter (only TRUE passes) and the targets are evaluated.
  void execute(char *ws) override;

  uint16_t with_step;
};

// Serves rfc_cre_subqry_ej, rmc_cre_subqry_chain, rmc_cre_with_qry_ej,
// rmc_prepare_with_qry_ej, rmc_clean_with_qry_ej and rmc_cre_with_ref_ej;
// false for any other call.
bool ej_subq_create(const EjRequest &req);
// Contract: prepares the WITH workers of (qid, step) on the listed PEs
// (missing ones are skipped) at the same time, since their producers deal
// rows to all of them in turn; when one fails or the statement is
// interrupted, the others are aborted, all have ended before it returns,
// and the first error is raised.
void ej_prepare_with(uint64_t qid, uint16_t step, int pe_num, const PE *pes);
// The tree check of the sub-query and WITH-reference operators: -1 when t
// is neither, else whether its tree can run in workers.
int ej_subq_tree_ok(Scan *t);
// The ROWNUM of a worker: the counter of a standalone SubQryEj (245 for any
// other worker).
int32_t ej_worker_rownum(const DataEj *worker);
