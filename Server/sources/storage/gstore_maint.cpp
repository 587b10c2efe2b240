// The store maintenance thread. Its pauses wait on a condition that a stop
// request signals, so the thread ends at once when the server stops.
#include "storage/gstore_maint.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/clu_calls.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_migrate.h"
#include "storage/gstore_mount.h"
#include "storage/gstore_ops.h"
#include "storage/gstore_place.h"
#include "storage/store.h"
#include "storage/store_copy_iface.h"
#include "storage/store_drop.h"

// Runs a background loop that drops delayed stores, serves queued read-duplicate requests, repairs
// gstore records group by group and may then start balancing. store_maint_daem alternates
// pause_10s with store_maint_pass; repair_group locks one record at a time and passes it to
// repair_gstore_rec, which reaches stores and nodes through RepairOps, and finish_repair saves a
// changed record. store_maint_ctl carries the stop request and is polled between records;
// store_maint_state is 2 while the thread sleeps or has ended and 1 during a pass.
std::atomic<int> store_maint_ctl{0};
std::atomic<int> store_maint_state{2};

namespace {

std::mutex pause_mutex;
std::condition_variable pause_cv;

// Sleeps up to 10 s in the state "sleeping"; false when a stop was asked.
bool pause_10s() {
  store_maint_state = 2;
  {
    std::unique_lock<std::mutex> g(pause_mutex);
    // The predicate is tested before the first wait too, so a stop requested earlier returns at
    // once, and a spurious wakeup goes back to waiting.
    pause_cv.wait_for(g, std::chrono::seconds(10), [] { return store_maint_ctl.load() != 0; });
  }
  if (store_maint_ctl.load() != 0) return false;
  store_maint_state = 1;
  return true;
}

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

bool node_alive(int node) { return node != 0 && clu_node_alive(node); }

int live_storage_nodes() {
  int k = 0;
  for (int i = 0; i < clu_node_num; i++)
    if (clu_nodes[i].node_id != 0 && clu_nodes[i].state == NODE_ALIVE && (clu_nodes[i].flags & NODE_ROLE_S)) k++;
  return k;
}

// The thread's calls: the local store layer for this node, the remote
// calls for the others.
class StoreRepairOps : public RepairOps {
 public:
  // An error of level up to 3 reads as LSN 0, so in the election such a copy ranks behind any copy
  // with a positive LSN.
  uint64_t store_lsn(int node, uint32_t sto) override {
    try {
      return node == my_node_id ? get_store_lsn(sto) : rfc_get_store_lsn(node, sto);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      return 0;
    }
  }
  int alloc_node(const GStore &rec) override {
    return zone_enable ? sys_alloc_store_zone_nid(rec) : sys_alloc_store_nid(rec);
  }
  int64_t reg_modify(const GStore &rec) override {
    return mirror_alive() ? rfc_reg_modify_gstore(mirror_nid, rec) : 0;
  }
  uint32_t copy_store(int major_node, uint32_t major_sto, int target, uint32_t target_sto, bool &copied) override {
    if (major_node == my_node_id) return replicate_store(major_sto, target, target_sto, copied);
    return rfc_replicate_store(major_node, major_sto, target, target_sto, copied);
  }
};

// Saves a repaired record: the final record under the registration, the
// mirror information, the write-through save, the other master, the
// listening nodes, and the end of the registration.
void finish_repair(GStore &work, int64_t op) {
  // Sampled once, so the three calls to the other master are made together or not at all even if
  // its state changes meanwhile.
  bool mirror = mirror_alive();
  if (mirror) rfc_rereg_modify_gstore(mirror_nid, op, work);
  sys_set_mirror_info(work);
  sys_save_gstore(work, true);
  if (mirror) rfc_sync_save_gstore(mirror_nid, work);
  rnt_alter_gstore(work);
  if (mirror) rfc_unreg_sys_oper(mirror_nid, op);
}

// Repairs every record of group g in order; false when broken off by a
// stop or pending media-error notices.
bool repair_group(int g) {
  if (!gstore_tabs || g < 1 || g > master_grp_num) return true;
  GStoreTab *t = gstore_tabs[g - 1];
  StoreRepairOps ops;
  // Batches added after this load wait for the next pass.
  int batches = t->batch_num.load(std::memory_order_acquire);
  for (int b = 0; b < batches; b++) {
    if (!t->batches[b].load(std::memory_order_acquire)) continue;
    for (uint32_t pos = 0; pos < static_cast<uint32_t>(GSTO_BATCH_RECS); pos++) {
      if (store_maint_ctl.load() != 0 || space_error_msg_num.load() > 0) return false;
      uint32_t n = gsto_number(g, static_cast<uint32_t>(b) * GSTO_BATCH_RECS + pos);
      GStore r;
      if (!cache_get_gstore(n, r)) continue;
      if (!gstore_repair_lock(r.obj_key, g)) continue;
      RepairOutcome o;
      try {
        GStore work;
        // The first read, made without the lock, only supplies the key to lock. The record may
        // have been dropped or reused for another object since, so it is read again and skipped
        // when its key differs.
        if (cache_get_gstore(n, work) && work.obj_key == r.obj_key) {
          o = repair_gstore_rec(work, ops);
          if (o.changed) finish_repair(work, o.op);
        }
      } catch (...) {
        gstore_repair_unlock(r.obj_key, g);
        throw;
      }
      gstore_repair_unlock(r.obj_key, g);
      // Throttles only after real copying and with the lock already released; a store_maint_span
      // of 20 sleeps 20000 microseconds.
      if (o.copied && store_maint_span > 0) usleep(static_cast<useconds_t>(store_maint_span) * 1000);
    }
  }
  return true;
}

}  // namespace

// Elects a major if there is none, may free one slot of a dead node, then copies the major into
// each listed slot. It edits only work; the caller must save it when changed is set.
RepairOutcome repair_gstore_rec(GStore &work, RepairOps &ops) {
  RepairOutcome out;
  int num = work.store_num();
  int major = -1, valid = 0;
  std::vector<int> list;
  auto relist = [&] {
    list.clear();
    valid = 0;
    major = -1;
    for (int i = 0; i < num; i++) {
      int st = work.store_sta(i);
      if (st == GSTO_STA_MAJOR && major < 0) major = i;
      if (st == GSTO_STA_MAJOR || st == GSTO_STA_COPY) valid++;
      // An invalid slot can be refilled when it is empty or its node is alive; one on a dead node
      // stays off the list.
      if (st == GSTO_STA_INVALID && (work.node_id[i] == 0 || node_alive(work.node_id[i]))) list.push_back(i);
    }
  };
  relist();
  if (!list.empty() && major < 0) {
    uint64_t lsn[3] = {};
    int cand = -1;
    for (int i = 0; i < num; i++) {
      if (work.store_sta(i) == GSTO_STA_INVALID) continue;
      lsn[i] = ops.store_lsn(work.node_id[i], work.store_no[i]);
      // The strict comparison lets the lowest slot win a tie. With slot 0 invalid and LSNs 90 and
      // 100 in slots 1 and 2, slot 2 becomes major and slot 1 invalid; with 100 in both, slot 1
      // becomes major and slot 2 a copy.
      if (cand < 0 || lsn[i] > lsn[cand]) cand = i;
    }
    if (cand >= 0) {
      for (int i = 0; i < num; i++) {
        if (work.store_sta(i) == GSTO_STA_INVALID) continue;
        if (lsn[i] == lsn[cand])
          work.set_store_sta(i, i == cand ? GSTO_STA_MAJOR : GSTO_STA_COPY);
        else
          work.set_store_sta(i, GSTO_STA_INVALID);
      }
      relist();
    }
  }
  int have = valid + static_cast<int>(list.size());
  // Slots on dead nodes count in neither term. With three slots, one of them invalid on a dead
  // node, have is 2: if safely_copy_num is 3 and three storage nodes live, the slot is emptied for
  // a new node; with two live it keeps its old store.
  if (have < safely_copy_num && num > 1 && have < live_storage_nodes()) {
    for (int i = 0; i < num; i++) {
      if (work.store_sta(i) == GSTO_STA_INVALID && work.node_id[i] != 0 && !node_alive(work.node_id[i])) {
        work.node_id[i] = 0;
        work.store_no[i] = 0;
        relist();
        break;
      }
    }
  }
  // changed is still false here, so the caller discards work, including a slot freed above.
  if (major < 0 || list.empty()) return out;
  for (int u : list) {
    int mnode = work.node_id[major];
    uint32_t msto = work.store_no[major];
    int target = work.node_id[u];
    uint32_t target_sto = work.store_no[u];
    if (target == 0) {
      target = ops.alloc_node(work);
      target_sto = 0;
      if (target == 0) continue;
    }
    work.lsn++;
    out.op = ops.reg_modify(work);
    // Set before the copy, so even a failed copy leads to finish_repair, which saves the raised
    // lsn and ends the registration.
    out.changed = true;
    bool copied = false;
    uint32_t res = 0;
    try {
      res = ops.copy_store(mnode, msto, target, target_sto, copied);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      res = 0;
      copied = false;
    }
    reg_sys_trace("REPGSTO", "Repaire gstore %d from(%d,%d) to(%d,%d,%d) %s", static_cast<int>(work.gsto_no), mnode,
                  static_cast<int>(msto), target, static_cast<int>(target_sto), static_cast<int>(res),
                  copied ? "" : "nocopy");
    if (copied) out.copied = true;
    // The slot stays invalid and a later pass can try it again.
    if (res == 0) continue;
    work.node_id[u] = static_cast<uint16_t>(target);
    work.store_no[u] = res;
    if (u != 0) {
      work.set_store_sta(u, GSTO_STA_COPY);
    } else {
      // Slot 0 takes over as major once refilled. If slot 1 was major, it turns into a copy, and
      // later slots in the list are copied from slot 0.
      work.set_store_sta(0, GSTO_STA_MAJOR);
      if (major != 0) work.set_store_sta(major, GSTO_STA_COPY);
      major = 0;
    }
  }
  return out;
}

bool store_repair_due() {
  return clu_node_has_role(my_node_id, NODE_ROLE_M) && !clu_node_master_out(my_node_id) && clu_node_num >= 2 &&
         my_proc_stage == 3 && deading_num == 0;
}

// Each step catches its own errors, so a failed one does not keep the following ones from running.
// False comes only from a repair that was broken off.
bool store_maint_pass() {
  try {
    drop_delay_stores(false);
  } catch (const ZPEx &e) {
    reg_sys_trace("STO_MAINT", "delayed drop of stores failed (%d)", e.number);
  }
  try {
    process_gstore_dup();
  } catch (const ZPEx &e) {
    reg_sys_trace("STO_MAINT", "read duplicate requests failed (%d)", e.number);
  }
  if (!store_repair_due()) return true;
  for (int g = 1; g <= master_grp_num; g++) {
    if (!gsto_is_group_master(g)) continue;
    try {
      if (!repair_group(g)) return false;
    } catch (const ZPEx &e) {
      reg_sys_trace("STO_MAINT", "repair of gstore group %d failed (%d)", g, e.number);
      // Frees locks the failed repair may have left with this thread before the next group starts.
      gstore_free_thd_locks();
    }
  }
  return true;
}

// One pass: after a pause of up to 10 s (cut short by a stop), the steps
// of store_maint_pass; on the masters of a cluster a second pause, then
// the balancing task when it is enabled and none runs.
void store_maint_daem(Thd *self) {
  while (pause_10s()) {
    self->working = 1;
    bool repair = store_repair_due();
    bool go_on = store_maint_pass();
    if (go_on && repair) {
      go_on = pause_10s();
      if (go_on && enable_store_migrate) start_migrate_task();
    }
    gstore_free_thd_locks();
    self->working = 0;
    self->loop_cnt++;
    self->own_mem.head.reset(&self->own_mem.head);
    if (!go_on) break;
  }
  store_maint_state = 2;
}

// Blocks until the state is 2, which is also its initial value, so it returns without waiting if
// the thread never ran.
void stop_store_maint() {
  {
    std::lock_guard<std::mutex> g(pause_mutex);
    // Set under pause_mutex so that the change cannot fall between the sleeper's test and its
    // wait; the notification would be lost and the pause would last its full 10 s.
    store_maint_ctl = 1;
  }
  pause_cv.notify_all();
  while (store_maint_state.load() != 2) usleep(1000);
}
