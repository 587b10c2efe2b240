// Read duplicates of gstores and stream sync of bulk-import images.
#include "storage/gstore_dup.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/clu_calls.h"
#include "storage/gstore_maint.h"
#include "storage/gstore_ops.h"
#include "storage/rbc_iface.h"
#include "storage/store.h"
#include "storage/store_copy_iface.h"
#include "storage/tmp_store.h"

namespace {

std::mutex dup_queue_mutex;
std::deque<uint32_t> dup_queue;

uint64_t node_bit(int node) { return uint64_t{1} << ((node - 1) & 63); }

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

void warn(const char *what, uint32_t n, int node, const ZPEx &e) {
  reg_sys_trace("GSTO_WARNING", "%s of gstore %u on node %d failed(error %d)", what, n, node,
                static_cast<int>(e.number));
}

// Drops the read duplicates of n held by the nodes of mask: this node's
// directly, a live other node's by RFC 50. Errors of level up to 3 are
// traced: a duplicate that cannot be dropped now dies with its holder's
// temporary stores.
void drop_dups_of(uint32_t n, uint64_t mask, bool batched, bool &queued) {
  for (int b = 0; b < 64; b++) {
    if (!(mask & (uint64_t{1} << b))) continue;
    int node = b + 1;
    try {
      if (node == my_node_id) {
        sys_drop_dup_store(n);
      } else if (clu_node_alive(node)) {
        if (batched) {
          rbc_drop_dup(node, DROP_DUP_GSTORE, 0, n);
          queued = true;
        } else {
          rfc_drop_dup_store(node, n);
        }
      }
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      warn("drop read duplicate", n, node, e);
    }
  }
}

// Asks the major's node to remove dup_node (0: every node) from the
// duplicate mask of its store.
void remove_major_mask(int major_node, uint32_t sto, int dup_node, bool &queued) {
  if (major_node == 0 || sto == 0) return;
  try {
    if (major_node == my_node_id) {
      remove_dup_mask(sto, dup_node);
    } else if (clu_node_alive(major_node)) {
      rbc_drop_dup(major_node, DROP_DUP_MASK, dup_node, sto);
      queued = true;
    }
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;
    warn("remove duplicate mask", sto, major_node, e);
  }
}

}  // namespace

void build_gstore_dup(uint32_t n) {
  std::lock_guard<std::mutex> g(dup_queue_mutex);
  dup_queue.push_back(n);
}

int gstore_dup_queue_len() {
  std::lock_guard<std::mutex> g(dup_queue_mutex);
  return static_cast<int>(dup_queue.size());
}

void gstore_dup_queue_clear() {
  std::lock_guard<std::mutex> g(dup_queue_mutex);
  dup_queue.clear();
}

// Takes the requests off the queue one by one and asks the acting master of
// each number's group to build the duplicate on this node; stops at an
// empty queue, a number 0 or a stop of the maintenance thread. A failed
// request is dropped: the reader asks again on its next read.
void process_gstore_dup() {
  for (;;) {
    uint32_t n;
    {
      std::lock_guard<std::mutex> g(dup_queue_mutex);
      if (dup_queue.empty()) return;
      n = dup_queue.front();
      dup_queue.pop_front();
    }
    if (store_maint_ctl.load() != 0 || n == 0) return;
    int m = gsto_acting_master(gsto_group(n));
    try {
      if (m == my_node_id)
        sys_build_gstore_dup(n, my_node_id);
      else
        rfc_build_gstore_dup(m, n, my_node_id);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
    }
  }
}

// Under the group lock (IX) and n's chain lock: nothing when node's bit is
// set already; else the major's node builds the duplicate (streaming its
// store to node, which records it as its dup_sto_no), the other master
// learns the new mask and the cached mask gets node's bit. An error of
// level up to 3 gives 0 and leaves the mask.
int sys_build_gstore_dup(uint32_t n, int node) {
  if (node < 1 || node > 64) return 0;
  int r = 0;
  gstore_chain_locked(n, [&] {
    GStore rec;
    if (!cache_get_gstore(n, rec)) return;
    if (rec.dup_mask & node_bit(node)) return;
    int ms = rec.major_slot();
    if (rec.store_sta(ms) != GSTO_STA_MAJOR) return;
    int mn = rec.node_id[ms];
    uint32_t sto = rec.store_no[ms];
    try {
      bool ok = mn == my_node_id ? build_store_dup(sto, node) : rfc_build_store_dup(mn, sto, node);
      if (!ok) return;
      uint64_t mask = rec.dup_mask | node_bit(node);
      if (mirror_alive()) rfc_sync_dupli_gstore(mirror_nid, n, mask);
      cache_change_dup_mask(n, node_bit(node), 0);
      r = 1;
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
    }
  });
  return r;
}

int sys_remove_gstore_dup(uint32_t n, int node) {
  if (node < 1 || node > 64) return 0;
  int r = 0;
  gstore_chain_locked(n, [&] {
    GStore rec;
    if (!cache_get_gstore(n, rec)) return;
    if (!(rec.dup_mask & node_bit(node))) return;
    int ms = rec.major_slot();
    int mn = rec.store_sta(ms) == GSTO_STA_MAJOR ? rec.node_id[ms] : 0;
    uint32_t sto = rec.store_no[ms];
    try {
      if (mn == my_node_id)
        remove_dup_mask(sto, node);
      else if (mn != 0)
        rfc_remove_dup_mask(mn, sto, node);
      uint64_t mask = rec.dup_mask & ~node_bit(node);
      if (mirror_alive()) rfc_sync_dupli_gstore(mirror_nid, n, mask);
      cache_change_dup_mask(n, 0, node_bit(node));
      r = 1;
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
    }
  });
  return r;
}

void sys_drop_dup_store(uint32_t n) {
  uint32_t sto = cache_set_dup_sto_no(n, 0);
  if (sto == 0 || sto == 0xFFFFFFFFu) return;
  MutexGuard g(store_op_mutex(sto));
  drop_tmp_store(sto);
}

void sys_drop_gstore_dups(const GStore &rec) {
  bool queued = false;
  drop_dups_of(rec.gsto_no, rec.dup_mask, false, queued);
}

// Under the group lock (IX) and the head's chain lock, and for each further
// member its own chain lock: the major's node forgets every holder of its
// store, every holder drops its duplicate, the cached mask is cleared and
// the record goes to the other master and the listening nodes. The chain
// walk stops at the first record not in use.
void sys_drop_gstores_dups(uint32_t head) {
  bool queued = false, synced = false;
  gstore_chain_locked(head, [&] {
    for (uint32_t c = head; c != 0;) {
      GStore rec;
      if (!cache_get_gstore(c, rec)) break;
      auto one = [&] {
        if (!cache_get_gstore(c, rec) || rec.dup_mask == 0) return;
        int ms = rec.major_slot();
        if (rec.store_sta(ms) == GSTO_STA_MAJOR) remove_major_mask(rec.node_id[ms], rec.store_no[ms], 0, queued);
        drop_dups_of(c, rec.dup_mask, true, queued);
        cache_change_dup_mask(c, 0, ~uint64_t{0});
        rec.dup_mask = 0;
        if (mirror_alive()) {
          try {
            rbc_sync_gstore(mirror_nid, rec);
            synced = true;
          } catch (const ZPEx &e) {
            if (e.level > 3) throw;
            warn("sync duplicate mask", c, mirror_nid, e);
          }
        }
        rbc_renew_gstore_listens(rec);
      };
      if (c == head)
        one();
      else
        gstore_member_locked(c, one);
      c = rec.next_no;
    }
    if (queued) rbc_drop_dups_end();
    if (synced) rbc_sync_gstores_end();
  });
}

void drop_native_dups(uint32_t head) {
  if (head == 0 || gsto_is_tmp(head)) return;
  bool queued = false;
  int g = gsto_group(head);
  const MasterPair &mp = masters[g - 1];
  for (uint32_t c = head; c != 0;) {
    GStore rec;
    if (!cache_get_gstore(c, rec)) break;
    if (rec.dup_sto_no != 0) {
      int ms = rec.major_slot();
      if (rec.store_sta(ms) == GSTO_STA_MAJOR)
        remove_major_mask(rec.node_id[ms], rec.store_no[ms], my_node_id, queued);
      for (int m : {static_cast<int>(mp.master), static_cast<int>(mp.mirror_master)}) {
        if (m == 0) continue;
        try {
          if (m == my_node_id) {
            cache_change_dup_mask(c, 0, node_bit(my_node_id));
          } else if (clu_node_alive(m)) {
            rbc_drop_dup(m, DROP_DUP_CACHE_BIT, my_node_id, c);
            queued = true;
          }
        } catch (const ZPEx &e) {
          if (e.level > 3) throw;
          warn("forget read duplicate", c, m, e);
        }
      }
      sys_drop_dup_store(c);
    }
    c = rec.next_no;
  }
  if (queued) rbc_drop_dups_end();
}

void dead_node_dups(GStore &rec, int dead) {
  if (rec.dup_mask == 0 || dead < 1) return;
  bool queued = false;
  int ms = rec.major_slot();
  bool has_major = rec.store_sta(ms) == GSTO_STA_MAJOR;
  if (has_major && rec.node_id[ms] == dead) {
    drop_dups_of(rec.gsto_no, rec.dup_mask, true, queued);
    rec.dup_mask = 0;
  } else if (rec.dup_mask & node_bit(dead)) {
    if (has_major) remove_major_mask(rec.node_id[ms], rec.store_no[ms], dead, queued);
    rec.dup_mask &= ~node_bit(dead);
  }
  if (queued) rbc_drop_dups_end();
}

int on_rbc_drop_dup(uint16_t, RbcArg *in, RbcArg *) {
  const char *b = rbc_body(in);
  int16_t kind, node;
  uint32_t value;
  std::memcpy(&kind, b, 2);
  std::memcpy(&node, b + 2, 2);
  std::memcpy(&value, b + 4, 4);
  switch (kind) {
    case DROP_DUP_GSTORE:
      sys_drop_dup_store(value);
      break;
    case DROP_DUP_MASK:
      remove_dup_mask(value, node);
      break;
    case DROP_DUP_CACHE_BIT:
      cache_change_dup_mask(value, 0, node == 0 ? ~uint64_t{0} : node_bit(node));
      break;
    default:
      break;
  }
  return RBC_ARG_HEAD;
}

// Writes the image into the target copy under the group and chain locks in
// intent-exclusive mode, then counts the task under the image's mutex. An
// error counts the task as done and failed and is not passed on; an error
// of the crash signal handler (level 7) re-arms the handlers first.
void do_stream_sync(StreamSync *s) {
  int ok = 0;
  bool failed = false;
  try {
    gstore_chain_locked_ix(s->gsto_no, [&] {
      if (s->target_nid == my_node_id)
        ok = repli_local_memory_store(s->mstore, s->gsto_no, s->target_sto);
      else
        ok = replicate_memory_store(s->mstore, s->gsto_no, s->target_nid, s->target_sto);
    });
  } catch (const ZPEx &e) {
    if (e.level == 7) set_signal_handler();
    failed = true;
  }
  MutexGuard g(&s->mstore->mutex);
  s->mstore->sync_done++;
  if (failed || ok == 0) s->mstore->sync_failed++;
}
