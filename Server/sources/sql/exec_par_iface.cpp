// Stand-ins: see exec_par_iface.h.
#include "sql/exec_par_iface.h"

#include <atomic>

#include "frame/error.h"
#include "frame/node_id.h"

namespace {
std::atomic<uint32_t> task_seed{0};
}

// do_select calls this before taking a task id or preparing WITH items, so the raise precedes
// both.
int collector_degree(Scan *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void collector_init(Scan *, char *, uint64_t, int, PE *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void alloc_work_pe(PE *, int) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
int pe_count() { return 1; }

uint64_t next_task_id() {
  const uint32_t seq = task_seed.fetch_add(1) + 1;
  // Widening before the shift keeps the node's high bits; node 2 with seq 5 gives 0x2000005.
  return static_cast<uint64_t>(my_node_id) << 24 | seq;
}
