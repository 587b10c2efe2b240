// The parallel collector (EjCollector, tag 847): the operator at the top of
// a parallel plan. On the query's thread it has the tree's operators create
// their ejectors (through their run slots and the creator of ej_create.h),
// starts them, reads the top step's rows through its receiving ejector,
// decodes each into the child's value array and computes its targets over
// it. Stop and errors cancel whatever may still run; nothing is left behind.
#pragma once

#include <cstdint>

#include "executor/scan.h"
#include "parallel/ejector.h"

struct CollState {
  OpState op;  // values: the target cells
  uint64_t row_count;
  EjResult *result;
  PE my_pe;
  uint64_t qid;
  uint16_t result_step;
  XVector<EjeNode> *eje_list;
  int32_t pe_num;
  PE *pes;
  uint8_t finished;
  ZPVar *child_vals;
};

class EjCollector : public Scan {
 public:
  EjCollector(int n, Eval **targets, Scan *child, int32_t tree_ws);
  void init(char *ws) override;
  void init(char *ws, uint64_t qid, int n, PE *pes);
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  CollState *cs(char *ws) const { return state<CollState>(ws); }

  Scan *child;
  int32_t tree_ws;  // workspace bytes of the tree below, which each ejector copies the layout of

 private:
  void fail_cleanup(char *ws);
  void drop_result(CollState *s);
  void release_targets(CollState *s);
};

// The workspace length of the tree being run on the calling thread (set by
// the collector's begin for the creator).
uint32_t ej_run_ws_len();
// The next query id: this node << 48 | a 48-bit counter.
uint64_t ej_next_qid();
// PEs of this node: slots 0 .. min(max_parallel, 255) - 1, at least one.
int ej_pe_count();
void ej_alloc_work_pe(PE *pe, int n);
