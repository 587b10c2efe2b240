#include "storage/gstore_sync.h"

#include <cstdint>
#include <cstdio>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/node_id.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_ops.h"
#include "storage/rpc_pipe.h"
#include "storage/tablespace.h"

namespace {

constexpr uint16_t kSyncAck = 99;

int group_count() { return master_grp_num > 0 ? master_grp_num : 1; }

// Grows the local copy of group g's space until it holds want chunks.
void grow_to(Tablespace *sp, int32_t want) {
  MutexGuard sg(&sp->mutex);
  while (sp->chunk_num < want) {
    std::printf("sync append gstore own=%d,want=%d\r\n", static_cast<int>(sp->chunk_num), static_cast<int>(want));
    std::fflush(stdout);
    if (!append_sys_space(sp)) zp_raise(3, ERR_EXTEND_SYS_SPACE);
  }
}

// Reads the records of group g up to the zero record and saves them.
void take_records(RpcPipe *p, int g, int mode) {
  for (;;) {
    GStore r;
    rpc_read(p, &r, sizeof r);
    if (r.gsto_no == 0) return;
    // A record of another group would land in a foreign slot.
    if (gsto_group(r.gsto_no) != g) zp_raise(3, ERR_NODE_FAILED);
    if (mode == 1) {
      GStore probe = r;
      if (!cache_renew_gstore(probe)) continue;
    }
    sys_save_gstore(r, false);
  }
}

}  // namespace

// Contract: every group whose global system space is open here is copied in
// group order through its own pipe; a group whose pipe cannot be opened is
// skipped. Per group: send the 0-based index, read the peer's chunk count
// and grow to it, read and save records until the zero record, acknowledge
// with 99 and end the call. Errors of the pipe pass to the caller (the
// boot), which cannot serve with half-copied records.
void sync_all_gstores(int node, int mode) {
  if (node == 0 || !clu_node_alive(node)) return;
  for (int g = 1; g <= group_count(); g++) {
    Tablespace *sp = get_space(g);
    if (!sp) continue;
    RpcPipe *p = rpc_begin(node, RPC_SYNC_GSTORES);
    if (!p) continue;
    int32_t idx = g - 1;
    rpc_send(p, &idx, sizeof idx);
    rpc_flush(p);
    int32_t want = 0;
    rpc_read(p, &want, sizeof want);
    grow_to(sp, want);
    take_records(p, g, mode);
    uint16_t ack = kSyncAck;
    rpc_send(p, &ack, sizeof ack);
    rpc_flush(p);
    rpc_stop(p);
  }
}

void serve_sync_gstores(RpcPipe *p) {
  int32_t idx = -1;
  rpc_read(p, &idx, sizeof idx);
  int g = idx + 1;
  Tablespace *sp = idx >= 0 && idx < group_count() ? get_space(g) : nullptr;
  if (!sp || !gstore_tabs) {
    // No copy of the group's space here: chunk count 0 and an empty stream,
    // which the joining master takes as nothing to copy.
    int32_t none = 0;
    GStore zero{};
    rpc_send(p, &none, sizeof none);
    rpc_send(p, &zero, sizeof zero);
    rpc_flush(p);
    uint16_t ack = 0;
    rpc_read(p, &ack, sizeof ack);
    return;
  }
  gstore_group_locked(g, [&] {
    MutexGuard sg(&sp->mutex);
    int32_t chunks = static_cast<int32_t>(sp->chunk_num);
    rpc_send(p, &chunks, sizeof chunks);
    GStoreTab *t = gstore_tabs[g - 1];
    int batches = t->batch_num.load();
    for (int b = 0; b < batches; b++) {
      for (uint32_t k = 0; k < static_cast<uint32_t>(GSTO_BATCH_RECS); k++) {
        const GStore *slot = cache_get_gstore(t, static_cast<uint32_t>(b) * GSTO_BATCH_RECS + k);
        if (!slot) break;
        GStore r;
        gstore_load(slot, r);
        if (r.gsto_no != 0) rpc_send(p, &r, sizeof r);
      }
    }
    GStore zero{};
    rpc_send(p, &zero, sizeof zero);
    rpc_flush(p);
    uint16_t ack = 0;
    rpc_read(p, &ack, sizeof ack);
  });
}
