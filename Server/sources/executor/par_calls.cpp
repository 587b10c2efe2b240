// The collector's calls: see par_calls.h.
#include "executor/par_calls.h"

#include "frame/error.h"

// Forwards calls through a table of function pointers that starts out all null. A wrapper whose
// slot is null raises ERR_NO_SUPPORT instead of jumping through it.
ParCalls par_calls = {};

int collector_degree(Scan *root) {
  if (par_calls.degree == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return par_calls.degree(root);
}

void collector_init(Scan *root, char *ws, uint64_t qid, int pes, PE *pe) {
  if (par_calls.init == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  par_calls.init(root, ws, qid, pes, pe);
}

void alloc_work_pe(PE *pe, int n) {
  if (par_calls.alloc_work_pe == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  par_calls.alloc_work_pe(pe, n);
}

// Falls back to 1 instead of raising, so the count can be asked for before anything is installed.
int pe_count() { return par_calls.pe_count != nullptr ? par_calls.pe_count() : 1; }

uint64_t next_task_id() {
  if (par_calls.next_query_id == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return par_calls.next_query_id();
}
