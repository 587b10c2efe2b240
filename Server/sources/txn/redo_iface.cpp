// Stand-in of the redo log entry (see the header).
#include "txn/redo_iface.h"

#include "frame/error.h"

int64_t reg_redo_item(void *, int) {
  zp_raise(3, ERR_NO_SUPPORT);
  return 0;
}

#include <atomic>

namespace {
std::atomic<uint64_t> redo_written_pos{0};
}

void set_redo_written_pos(uint64_t pos) { redo_written_pos.store(pos, std::memory_order_release); }

void flush_redo_log(uint64_t pos) {
  if (pos <= redo_written_pos.load(std::memory_order_acquire)) return;
  zp_raise(3, ERR_NO_SUPPORT);
}
