// What the scans that collect a whole position list before reading share:
// the bitmap index scan (executor/bmpscan.h) and the B-tree union scan
// (executor/uniscan.h) both gather global row positions at begin, convert
// them into one sorted list of local positions and read that list run by
// run through an embedded row fetch (UIdxScan, executor/idxfetch.h). This
// base holds the row fetch and the steps that do not depend on how the
// positions were found: starting a run, producing the rows of the runs in
// turn, and handing the list to row-fetch workers in the parallel form.
#pragma once

#include <cstdint>

#include "executor/seqscan.h"
#include "executor/uscan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

// The leading part of the state of every position-list scan; a scan's own
// state derives from it so that the shared steps find it at the state's
// offset.
struct PosListState {
  TabState tab;
  XVector1K<LPos> list;  // local positions of the rows to read, sorted, each once
  int32_t last;          // last entry of the current run
  int32_t mode;          // read mode of this execution
};

class PosListScan : public TabScan {
 public:
  // Contract: the rows of the current run that pass the residual filter;
  // an exhausted run is followed by the next one until the list ends, when
  // the done flag is set and false returned (the fetch stopped).
  bool next(char *ws) override;
  void pause(char *ws) override { fetch.pause(ws); }

  UIdxScan fetch;

 protected:
  // The table scan part as TabScan's (no state of its own: the derived
  // scan reserves its state after the fetch's); the row fetch gets the
  // targets, lock flag and the filter unless it is constant (the constant
  // guard of begin settles that one once per execution).
  PosListScan(int32_t tag, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock);

  PosListState *plist(char *ws) const { return state<PosListState>(ws); }
  // Keeps the step and input numbers and reserves the scan's state of
  // state_size bytes after the row fetch's slice (reserved by the fetch's
  // constructor); the fetch itself follows a moved store.
  void setup_list(uint16_t step, uint8_t input, int32_t state_size);
  // Contract: releases the list an interrupted execution left, clears the
  // state (state_size bytes), primes the row fetch with the read-in-place
  // flag and resolves the table of this execution (1126).
  void init_list(char *ws, size_t state_size);
  // Starts the row fetch on the run that begins at entry first.
  bool start_run(char *ws, int first);
  // Contract: the end of begin once the list is filled: an empty list sets
  // the done flag and gives false; otherwise the first run, from entry 0,
  // is started.
  bool begin_list(char *ws);
  // Contract (parallel run): the filled list handed to row-fetch workers:
  // each stretch of consecutive entries on one node gets a worker on that
  // node at this step aiming at the aim step, noted in start and
  // producers; an empty list gets one worker on this node reading an empty
  // stretch. Returns the number of workers; the list is left to the caller.
  int send_fetch_workers(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer,
                         int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start,
                         XVector<EjeNode> *producers);
};
