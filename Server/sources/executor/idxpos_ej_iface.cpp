// Stand-in of the row-fetch worker creation: see idxpos_ej_iface.h.
#include "executor/idxpos_ej_iface.h"

// Gathers the arguments for one worker into a single request: ej_block takes the step, PE and key
// arguments, ej_arg adds the rest by name, and ej_create comes last, when the request is complete.
void rpc_cre_idxscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int target_num, Eval **targets, Eval *filter, bool lock_rows,
                        XVector1K<LPos> *list, int first, int count) {
  EjRequest r;
  ej_block(r, "rpc_cre_idxscan_ej", ws, PE{node, 0}, query_id, step, aim_step, second_step, mode, pe_num, pes,
           consumer, key_num, keys);
  ej_arg(r, "target_num", target_num);
  ej_arg(r, "targets", targets);
  ej_arg(r, "filter", filter);
  ej_arg(r, "lock_rows", lock_rows ? 1 : 0);
  // The list goes in as a pointer and none of its entries are read here; first and count are
  // passed on as given.
  ej_arg(r, "list", static_cast<const void *>(list));
  ej_arg(r, "first", first);
  ej_arg(r, "count", count);
  ej_create(r);
}
