// Store migration and balancing.
#include "storage/gstore_migrate.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "storage/clu_calls.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_maint.h"
#include "storage/gstore_mount.h"
#include "storage/gstore_ops.h"
#include "storage/gstore_place.h"
#include "storage/store_copy_iface.h"
#include "storage/store_drop.h"
#include "storage/zone_iface.h"
#include "types/ttype.h"
#include "types/zpvar.h"

std::atomic<bool> b_migrating{false};

namespace {

// The administrator's user id (the built-in user SYSDBA).
constexpr int32_t kAdminUserId = 1;

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

bool node_alive(int node) { return node != 0 && clu_node_alive(node); }

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

int32_t per_mille(int32_t excess, int32_t count) {
  if (count == 0) return 0;  // nothing held: no share to move
  return static_cast<int32_t>(static_cast<int64_t>(excess) * 1000 / count);
}

uint64_t node_bit(int node) { return uint64_t{1} << ((node - 1) & 63); }

// Drops node's read duplicate of n (this node directly, another by RFC 50);
// errors of level up to 3 are ignored. Clears its bit in rec's mask.
void drop_dup_on(GStore &rec, int node) {
  if (node < 1 || !(rec.dup_mask & node_bit(node))) return;
  try {
    if (node == my_node_id)
      sys_drop_dup_store(rec.gsto_no);
    else if (node_alive(node))
      rfc_drop_dup_store(node, rec.gsto_no);
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;
  }
  rec.dup_mask &= ~node_bit(node);
}

// Marks store sto of node for delayed drop; errors are ignored.
void delay_drop_on(int node, uint32_t sto) {
  if (node == 0 || sto == 0) return;
  try {
    if (node == my_node_id)
      delay_drop_store(sto);
    else
      rfc_delay_drop_store(node, sto);
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;
  }
}

// Saves a moved or emptied record: re-registration, mirror information,
// write-through save, the other master, the listeners, end of registration.
void save_moved(GStore &rec, int64_t op) {
  bool mirror = mirror_alive();
  if (mirror) rfc_rereg_modify_gstore(mirror_nid, op, rec);
  sys_set_mirror_info(rec);
  sys_save_gstore(rec, true);
  if (mirror) rfc_sync_save_gstore(mirror_nid, rec);
  rnt_alter_gstore(rec);
  if (mirror) rfc_unreg_sys_oper(mirror_nid, op);
}

void pause_span() {
  if (store_maint_span > 0) usleep(static_cast<useconds_t>(store_maint_span) * 1000);
}

bool stop_asked() { return store_maint_ctl.load() != 0 || !enable_store_migrate || space_error_msg_num.load() > 0; }

// Runs fn(work) for every record in use outside the fixed numbers of the
// groups this node is a master of, holding the object lock shared and the
// group lock exclusively; a record whose locks are refused, or whose object
// changed meanwhile, is skipped. False when a stop was asked.
template <class Fn>
bool scan_records(Fn fn) {
  for (int g = 1; g <= master_grp_num; g++) {
    if (!gsto_is_group_master(g) || !gstore_tabs) continue;
    GStoreTab *t = gstore_tabs[g - 1];
    int batches = t->batch_num.load(std::memory_order_acquire);
    for (int b = 0; b < batches; b++) {
      if (!t->batches[b].load(std::memory_order_acquire)) continue;
      for (uint32_t pos = 0; pos < static_cast<uint32_t>(GSTO_BATCH_RECS); pos++) {
        if (stop_asked()) return false;
        gstore_free_thd_locks();
        uint32_t k = static_cast<uint32_t>(b) * GSTO_BATCH_RECS + pos;
        if (k < static_cast<uint32_t>(GSTO_SYS_FIXED)) continue;
        uint32_t n = gsto_number(g, k);
        GStore r;
        if (!cache_get_gstore(n, r)) continue;
        if (!gstore_repair_lock(r.obj_key, g)) continue;
        try {
          GStore work;
          if (cache_get_gstore(n, work) && work.obj_key == r.obj_key) fn(work);
        } catch (...) {
          gstore_repair_unlock(r.obj_key, g);
          throw;
        }
        gstore_repair_unlock(r.obj_key, g);
      }
    }
  }
  return true;
}

int groups_here() {
  int b = 0;
  for (int g = 1; g <= master_grp_num; g++)
    if (gsto_is_group_master(g)) b++;
  return b;
}

unsigned clock_seed() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<unsigned>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// The figures of a live storage node (weights below 1 count as 1: the
// configuration admits 1 to 10).
BalNode node_figures(const CluNode &c, bool drain) {
  BalNode b{};
  b.node = static_cast<uint16_t>(c.node_id);
  b.weight = c.store_weight < 1 ? 1 : c.store_weight;
  b.stores = c.store_num;
  b.majors = c.major_num;
  b.drain = drain;
  return b;
}

// The scan of a plan: every slot of every record whose node's accumulators
// reach 1000 moves to a receiver.
void balance_scan(BalPlan &p) {
  reg_sys_event("MIGRATE", "SYSTEM", "", "%s", "Migrate store begin,detail infomation see TRACE.LOG.");
  scan_records([&](GStore &work) {
    for (int slot = 0; slot < work.store_num(); slot++) {
      int node = work.node_id[slot];
      int st = work.store_sta(slot);
      if (node == 0 || st == GSTO_STA_INVALID || node > clu_node_num ||
          static_cast<size_t>(node) >= p.entries.size())
        continue;
      bool major = st == GSTO_STA_MAJOR;
      if (!bal_slot_moves(p.entries[node], major)) continue;
      int target = bal_pick_receiver(p, work, major);
      if (migrate_gstore(work, slot, target) == 0) {
        bal_moved(p, node, target, major);
        pause_span();
      }
    }
  });
  reg_sys_event("MIGRATE", "SYSTEM", "", "%s", "Migrate store end");
}

// Empties node: every slot it holds loses its node (and becomes invalid),
// its duplicate is dropped and its old store marked for delayed drop. The
// repair re-creates the slots elsewhere.
void empty_node(int node) {
  scan_records([&](GStore &work) {
    for (int slot = 0; slot < work.store_num(); slot++) {
      if (work.node_id[slot] != node || work.store_sta(slot) == GSTO_STA_INVALID) continue;
      work.lsn++;
      int64_t op = mirror_alive() ? rfc_reg_modify_gstore(mirror_nid, work) : 0;
      drop_dup_on(work, node);
      uint32_t old = work.store_no[slot];
      work.node_id[slot] = 0;
      work.set_store_sta(slot, GSTO_STA_INVALID);
      save_moved(work, op);
      delay_drop_on(node, old);
      pause_span();
    }
  });
}

// Balancing over a zone's node list, emptying node when given.
void balance_list(const ZoneNode *list, int count, int node) {
  if (count <= 1) return;
  get_nodes_load();
  std::vector<BalNode> nodes;
  for (int i = 0; i < count; i++) {
    CluNode *c = clu_node(list[i].node);
    if (!c || c->state != NODE_ALIVE || !(c->flags & NODE_ROLE_S)) continue;
    bool disabled = list[i].disabled != 0 || (c->zone_flags & 0x04) != 0;
    nodes.push_back(node_figures(*c, disabled || list[i].node == node));
  }
  BalPlan p = balance_plan(nodes, groups_here(), master_grp_num, clock_seed());
  if (p.fire) balance_scan(p);
  if (node != 0) empty_node(node);
}

}  // namespace

BalPlan balance_plan(const std::vector<BalNode> &nodes, int groups_here, int groups, unsigned seed) {
  BalPlan p;
  int64_t S = 0, M = 0, W = 0;
  int counted = 0;
  uint16_t top = 0;
  for (const BalNode &n : nodes) {
    S += n.stores;
    M += n.majors;
    if (!n.drain) {
      W += n.weight;
      counted++;
    }
    if (n.node > top) top = n.node;
  }
  if (W <= 0 || counted == 0) return p;
  p.fair_sto = static_cast<int32_t>(S / W);
  p.fair_maj = static_cast<int32_t>(M / W);
  p.entries.assign(static_cast<size_t>(top) + 1, BalEntry{});
  bool fire = false;
  for (const BalNode &n : nodes) {
    BalEntry &e = p.entries[n.node];
    if (n.drain) {
      e.ex_sto = n.stores;
      e.ex_maj = n.majors;
      if (n.stores > 0 || n.majors > 0) fire = true;
    } else {
      e.ex_sto = n.stores - n.weight * p.fair_sto;
      e.ex_maj = n.majors - n.weight * p.fair_maj;
      if (20 * abs64(e.ex_sto) > static_cast<int64_t>(n.weight) * p.fair_sto ||
          20 * abs64(e.ex_maj) > static_cast<int64_t>(n.weight) * p.fair_maj)
        fire = true;
    }
    e.pm_sto = per_mille(e.ex_sto, n.stores);
    e.pm_maj = per_mille(e.ex_maj, n.majors);
  }
  p.fire = fire;
  if (!fire) return p;
  int G = groups > 0 ? groups : 1;
  for (const BalNode &n : nodes) {
    BalEntry &e = p.entries[n.node];
    e.ex_sto = static_cast<int32_t>(static_cast<int64_t>(e.ex_sto) * groups_here / G);
    e.ex_maj = static_cast<int32_t>(static_cast<int64_t>(e.ex_maj) * groups_here / G);
    if (e.ex_sto < 0 || e.ex_maj < 0) {
      p.receivers.push_back(n.node);
    } else if (e.ex_sto > 0 || e.ex_maj > 0) {
      e.acc_sto = rand_r(&seed) % 1000;
      e.acc_maj = rand_r(&seed) % 1000;
    }
  }
  return p;
}

bool bal_slot_moves(BalEntry &e, bool major) {
  if (major) {
    e.acc_sto += e.pm_sto;
    e.acc_maj += e.pm_maj;
    if (e.acc_maj < 1000) return false;
    e.acc_maj -= 1000;
    if (e.acc_sto >= 1000) e.acc_sto -= 1000;
    return true;
  }
  e.acc_sto += e.pm_sto;
  if (e.acc_sto < 1000) return false;
  e.acc_sto -= 1000;
  return true;
}

int bal_pick_receiver(BalPlan &p, const GStore &rec, bool major) {
  size_t n = p.receivers.size();
  for (size_t i = 0; i < n; i++) {
    size_t at = (p.cursor + i) % n;
    int r = p.receivers[at];
    bool holds = false;
    for (int s = 0; s < rec.store_num(); s++)
      if (rec.node_id[s] == r) holds = true;
    if (holds) continue;
    const BalEntry &e = p.entries[r];
    if ((major ? e.ex_maj : e.ex_sto) >= 0) continue;
    p.cursor = at + 1;
    return r;
  }
  return 0;
}

void bal_moved(BalPlan &p, int src, int dst, bool major) {
  auto in = [&](int node) { return node > 0 && static_cast<size_t>(node) < p.entries.size(); };
  if (in(src)) {
    p.entries[src].ex_sto--;
    if (major) p.entries[src].ex_maj--;
  }
  if (in(dst)) {
    p.entries[dst].ex_sto++;
    if (major) p.entries[dst].ex_maj++;
  }
}

// Copies the major store to target as a new store and switches the slot to
// it; the old store is dropped later. Nothing changes when the major's node
// or target is not alive or the copy fails. Read duplicates on the source
// (and, for the major, on the target) are dropped and their bits cleared,
// so that the mask names only duplicates that still exist.
int migrate_gstore(GStore &rec, int slot, int target) {
  int ms = rec.major_slot();
  if (rec.store_sta(ms) != GSTO_STA_MAJOR) return 1;
  int mnode = rec.node_id[ms];
  uint32_t msto = rec.store_no[ms];
  int src = rec.node_id[slot];
  uint32_t src_sto = rec.store_no[slot];
  if (!node_alive(mnode) || !node_alive(target)) return 1;
  uint64_t old_lsn = rec.lsn;
  rec.lsn++;
  bool mirror = mirror_alive();
  int64_t op = mirror ? rfc_reg_modify_gstore(mirror_nid, rec) : 0;
  uint32_t made = 0;
  bool copied = false;
  try {
    made = mnode == my_node_id ? replicate_store(msto, target, 0, copied)
                               : rfc_replicate_store(mnode, msto, target, 0, copied);
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;
    made = 0;
  }
  if (made == 0) {
    rec.lsn = old_lsn;
    if (mirror) rfc_unreg_sys_oper(mirror_nid, op);
    return 1;
  }
  debug_printf("migrate_gstore", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
               static_cast<int>(rec.gsto_no), src, static_cast<int>(src_sto), target, static_cast<int>(made));
  reg_sys_trace("MIGRATE_STORE", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                static_cast<int>(rec.gsto_no), src, static_cast<int>(src_sto), target, static_cast<int>(made));
  drop_dup_on(rec, src);
  if (slot == ms) drop_dup_on(rec, target);
  rec.node_id[slot] = static_cast<uint16_t>(target);
  rec.store_no[slot] = made;
  save_moved(rec, op);
  delay_drop_on(src, src_sto);
  return 0;
}

void migrate_gstores() {
  if (clu_node_num < 2) return;  // one node: nothing to balance with
  get_nodes_load();
  std::vector<BalNode> nodes;
  for (int i = 0; i < clu_node_num; i++) {
    const CluNode &c = clu_nodes[i];
    if (c.node_id == 0 || c.state != NODE_ALIVE || !(c.flags & NODE_ROLE_S)) continue;
    nodes.push_back(node_figures(c, false));
  }
  BalPlan p = balance_plan(nodes, groups_here(), master_grp_num, clock_seed());
  if (p.fire) balance_scan(p);
}

void migrate_gstores(const char *zone_name, const ZoneNode *nodes, int count, int node) {
  if (nodes) {
    balance_list(nodes, count, node);
    return;
  }
  if (!zone_name) {
    if (!zone_enable || open_sto_zones(0) == 0) {
      migrate_gstores();
      return;
    }
    for (int z = 0; z <= 126; z++) {
      StorageZone *sz = get_sto_zone(z);
      if (sz) balance_list(sz->nodes, sz->node_num, 0);
    }
    return;
  }
  StorageZone *sz = get_sto_zone(zone_name);
  if (!sz) return;
  if (node != 0) {
    for (int i = 0; i < sz->node_num; i++)
      if (sz->nodes[i].node == node && sz->nodes[i].disabled == 0) zp_raise(3, ERR_STO_ZONE_23016, node);
  }
  balance_list(sz->nodes, sz->node_num, node);
}

void start_migrate_task() {
  bool was = false;
  if (b_migrating.compare_exchange_strong(was, true)) add_task(TASK_MIGRATE_STORE, nullptr, 1, 0);
}

void migrate_store_task(void *data) {
  try {
    if (!data) {
      migrate_gstores();
    } else {
      auto *a = static_cast<MigrateZoneArg *>(data);
      a->zone[sizeof a->zone - 1] = 0;
      migrate_gstores(a->zone, nullptr, 0, a->node);
    }
  } catch (const ZPEx &e) {
    reg_sys_trace("MIGRATE", "store balancing ended by error %d", static_cast<int>(e.number));
  }
  gstore_free_thd_locks();
  b_migrating = false;
}

namespace {
void stream_sync_task(void *data) { do_stream_sync(static_cast<StreamSync *>(data)); }
}  // namespace

void init_gstore_tasks() {
  task_handler_tab[TASK_STREAM_SYNC] = stream_sync_task;
  task_handler_tab[TASK_MIGRATE_STORE] = migrate_store_task;
}

void bldin_migrate_storage(SysFuncArgs *args, ZPVar *) {
  Thd *t = curr_thd();
  if (!t || t->user_id != kAdminUserId) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  const char *zone = nullptr;
  std::string zone_text;
  int node = 0;
  if (args && args->argc > 0 && !var_is_null(&args->args[0])) {
    zone_text.assign(var_data(&args->args[0]), args->args[0].len);
    zone = zone_text.c_str();
  }
  if (args && args->argc > 1 && !var_is_null(&args->args[1]))
    node = static_cast<int16_t>(args->args[1].val.i8);
  if (clu_node_has_role(my_node_id, NODE_ROLE_M) && !clu_node_master_out(my_node_id)) {
    bool was = false;
    if (!b_migrating.compare_exchange_strong(was, true)) return;
    try {
      if (zone)
        migrate_zone_store(zone, node);
      else
        add_task(TASK_MIGRATE_STORE, nullptr, 1, 0);
    } catch (...) {
      b_migrating = false;
      throw;
    }
    return;
  }
  rfc_migrate_zone_store(gsto_acting_master(1), zone, node);
}
