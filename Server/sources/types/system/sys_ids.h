// The identifiers the system type modules take from the layers above them:
// the id of the calling thread's transaction (DBTS and the automatic value
// of a ROWVERSION column) and the server's 16-byte allocator identifiers
// (UUID, SYS_UUID). The transaction layer installs them at boot
// (install_sys_id_calls, txn/sys_id_install.h); until then both raise
// "not supported".
#pragma once

#include <cstdint>

struct SysIdCalls {
  // The id of the calling thread's transaction; 0 when it has none.
  uint64_t (*trans_id)();
  // 16 bytes of the id allocator: clock and counter, then the node's id.
  void (*alloc_guid)(uint8_t out[16]);
};
extern SysIdCalls sys_id_calls;
