// Stand-ins of the media-error reporting the buffer pools call (see the
// header).
#include "storage/buffer_space_iface.h"

#include <atomic>

#include "frame/logfile.h"

namespace {
std::atomic<uint64_t> space_err_n{0};
}  // namespace

void report_space_error(int32_t space_id, int32_t blk_sn) {
  space_err_n.fetch_add(1);
  reg_sys_trace("SPACE_ERR", "tablespace %d media error at block %d", space_id, blk_sn);
}

uint64_t space_error_count() { return space_err_n.load(); }

void report_store_error(uint32_t store_no, int32_t blk_idx) {
  space_err_n.fetch_add(1);
  reg_sys_trace("STORE_ERR", "store %u block %d error", store_no, blk_idx);
}
