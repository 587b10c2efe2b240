// Stand-in of the worker-creation call shared by the index scans that
// collect every row position before reading (union, bitmap, full text),
// written like the calls of ejcreate_iface.h: it packs its arguments into a
// request for the installed creator and raises 245 while none is installed
// (plans then run serially).
#pragma once

#include <cstdint>

#include "executor/ejcreate_iface.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

// A row-fetch worker on a named node: reads the rows at the local positions
// list[first .. first + count - 1] (all served by that node; count 0: it
// sends nothing and ends), applies the filter and the row locks like the
// row fetch, and streams them to the aim step.
void rpc_cre_idxscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                        uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                        Eval **keys, int target_num, Eval **targets, Eval *filter, bool lock_rows,
                        XVector1K<LPos> *list, int first, int count);
