// The parallel run protocol: see prun.h.
#include "executor/prun.h"

#include "frame/containers.h"
#include "frame/node_id.h"

// Glue for an operator's run: both run_child forms end in the child's own virtual run and hand
// back its count unchanged, while eje_note records created workers.
PE local_pe() { return PE{static_cast<uint16_t>(my_node_id), 0}; }

int run_child(Scan *child, char *ws, uint64_t query_id, int pe_num, PE *pes, uint16_t step, PE consumer,
              int32_t mode, XVector<EjeNode> &start) {
  return run_child(child, ws, query_id, pe_num, pes, step, consumer, mode, 0, nullptr, start);
}

int run_child(Scan *child, char *ws, uint64_t query_id, int pe_num, PE *pes, uint16_t step, PE consumer,
              int32_t mode, int key_num, Eval **keys, XVector<EjeNode> &start) {
  // The null result list means the caller learns how many workers the child made, not which.
  return child->run(ws, query_id, pe_num, pes, step, consumer, mode, key_num, keys, start, nullptr);
}

void eje_note(XVector<EjeNode> *list, uint16_t node, uint16_t step, uint8_t slot) {
  // Children started through run_child get a null list, so their notes must be dropped here.
  if (list) list->add(EjeNode{node, step, slot});
}
