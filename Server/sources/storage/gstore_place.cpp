// Placement of gstore copies over the storage nodes and the distribution of
// mirror information to the copies' stores.
#include "storage/gstore_place.h"

#include <cstdlib>
#include <pthread.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/clu_calls.h"
#include "storage/store.h"
#include "storage/tablespace.h"
#include "storage/zone_iface.h"

namespace {

// A store of the free zone (zone 0) at free_zone_level 2 goes to any
// storage node, as without zones.
bool free_zone_spans_all(const GStore &rec) { return (rec.zone_id & 0x7F) == 0 && free_zone_level == 2; }

// The zone whose own node list rec's copies are placed in: with zones on,
// rec's zone when the zone table holds it and it is enabled, except the
// free zone at free_zone_level 2. Null: placement over every storage node
// (also while the zone table is not loaded yet, as when the system tables
// are opened at the first start).
StorageZone *placing_zone(const GStore &rec) {
  if (!zone_enable || free_zone_spans_all(rec)) return nullptr;
  StorageZone *z = get_sto_zone(rec.zone_id & 0x7F);
  return z != nullptr && z->enable ? z : nullptr;
}

pthread_mutex_t sel_mutex = PTHREAD_MUTEX_INITIALIZER;  // node selection
uint32_t sto_sel_seed = 0;

// A zone entry copies may go to: set, alive and not disabled in the zone.
bool zone_entry_usable(const ZoneNode &e) { return e.node != 0 && e.disabled == 0 && clu_node_alive(e.node); }

// The next usable entry of z from its round-robin cursor (the cursor moves
// one entry per look); 0 when a whole round finds none.
int next_zone_major(StorageZone *z) {
  MutexGuard g(&sel_mutex);
  for (int i = 0; i < z->node_num; i++) {
    const ZoneNode &e = z->nodes[static_cast<uint32_t>(z->cursor++) % static_cast<uint32_t>(z->node_num)];
    if (zone_entry_usable(e)) return e.node;
  }
  return 0;
}

// A usable node of z other than a and b: 100 entries from a random start;
// 0 when none of them is one.
int pick_zone_node(const StorageZone *z, int a, int b) {
  MutexGuard g(&sel_mutex);
  const uint32_t r = static_cast<uint32_t>(random()) % 65535u;
  for (uint32_t i = r; i < r + 100; i++) {
    const ZoneNode &e = z->nodes[i % static_cast<uint32_t>(z->node_num)];
    if (e.node != a && e.node != b && zone_entry_usable(e)) return e.node;
  }
  return 0;
}

// Creates a store for rec on node; its number. Raises on failure.
uint32_t create_copy_store(int node, const GStore &rec, int role, int type) {
  if (node != my_node_id) return rfc_create_store(node, rec.gsto_no, type, role, rec.encry_id);
  Store *s = create_store(rec.gsto_no, type, role, rec.encry_id, 0, 0, -1);
  if (!s) zp_raise(3, ERR_STO_ZONE_23017);
  return s->sto_no;
}

// The next live storage node from the selection seed (major placement).
int next_major_node() {
  MutexGuard g(&sel_mutex);
  if (stosrv_num <= 0) return 0;
  uint32_t h;
  if (major_control_mode == 1 && max_node_num <= 3) {
    h = 0;
  } else {
    h = sto_sel_seed++;
  }
  int cand = stosrvs[h % static_cast<uint32_t>(stosrv_num)];
  for (int i = 0; i < stosrv_num && (cand == 0 || !clu_node_alive(cand)); i++)
    cand = stosrvs[sto_sel_seed++ % static_cast<uint32_t>(stosrv_num)];
  return cand != 0 && clu_node_alive(cand) ? cand : 0;
}

// A random live storage node other than the given ones, 0 after 100 picks.
int pick_other_node(int a, int b) {
  MutexGuard g(&sel_mutex);
  if (stosrv_num <= 0) return 0;
  for (int i = 0; i < 100; i++) {
    int n = stosrvs[static_cast<uint32_t>(random()) % static_cast<uint32_t>(stosrv_num)];
    if (n != 0 && n != a && n != b && clu_node_alive(n)) return n;
  }
  return 0;
}

// Places one further copy into slot i (up to three tries), on a node of
// zone z when z is not null; true when placed.
bool place_copy(GStore &rec, int i, int type, const StorageZone *z) {
  for (int t = 0; t < 3; t++) {
    const int a = rec.node_id[0], b = i == 2 ? rec.node_id[1] : 0;
    int n = z != nullptr ? pick_zone_node(z, a, b) : pick_other_node(a, b);
    if (n == 0) continue;
    try {
      rec.store_no[i] = create_copy_store(n, rec, GSTO_STA_COPY, type);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      continue;
    }
    rec.node_id[i] = static_cast<uint16_t>(n);
    rec.set_store_sta(i, GSTO_STA_COPY);
    return true;
  }
  return false;
}

bool usable(int node) { return node != 0 && clu_node_alive(node); }

void tell_mirror(const GStore &rec, int i) {
  int states = rec.copies & 0x3F;
  if (rec.node_id[i] == my_node_id)
    set_store_mirror(rec.store_no[i], states, rec.node_id, rec.store_no, rec.dup_mask);
  else if (usable(rec.node_id[i]))
    rfc_set_store_mirror(rec.node_id[i], rec.store_no[i], states, rec.node_id, rec.store_no, rec.dup_mask);
}

}  // namespace

// Places the copies of rec: the major on the next live storage node from the
// selection seed (a failed creation moves on to the next node; after every
// storage node failed once the error is raised), further copies on random
// live storage nodes without a copy yet (three tries each); a slot left
// without a node is invalid, for the repair to fill. Returns whether the
// copies were told about each other (sys_set_mirror_info), which a preset
// node leaves to the caller.
bool sys_create_gstore_copys(GStore &rec, int copies, int type) {
  if (type & 1 && rec.node_id[0] != 0) {  // preset node
    int n = rec.node_id[0];
    try {
      rec.store_no[0] = create_copy_store(n, rec, GSTO_STA_MAJOR, type);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      rec.store_no[0] = 0;
    }
    rec.set_store_sta(0, GSTO_STA_MAJOR);
    rec.set_store_num(copies);
    rec.set_store_type(type);
    return false;
  }
  for (int i = 0; i < 3; i++) {
    rec.store_no[i] = 0;
    rec.node_id[i] = 0;
  }
  rec.copies = 0;
  int g = copies < max_node_num ? copies : max_node_num;
  if (g > 3) g = 3;
  StorageZone *z = placing_zone(rec);
  if (z != nullptr && z->node_num <= 0) zp_raise(3, ERR_STO_ZONE_23017);
  const int candidates = z != nullptr ? z->node_num : stosrv_num;
  for (int attempt = 0;; attempt++) {
    int n = z != nullptr ? next_zone_major(z) : next_major_node();
    if (n == 0) zp_raise(3, ERR_STO_ZONE_23017);
    try {
      rec.store_no[0] = create_copy_store(n, rec, GSTO_STA_MAJOR, type);
      rec.node_id[0] = static_cast<uint16_t>(n);
      break;
    } catch (const ZPEx &e) {
      if (e.level > 3 || attempt >= candidates) throw;
    }
  }
  rec.set_store_sta(0, GSTO_STA_MAJOR);
  // A zone of fewer nodes than copies leaves the further slots invalid.
  const int room = z != nullptr ? z->node_num : 3;
  if (g >= 2) {
    if (room < 2 || !place_copy(rec, 1, type, z)) rec.set_store_sta(1, GSTO_STA_INVALID);
    if (g == 3 && (room < 3 || !place_copy(rec, 2, type, z))) rec.set_store_sta(2, GSTO_STA_INVALID);
  }
  rec.set_store_num(g);
  rec.set_store_type(type);
  sys_set_mirror_info(rec);
  if (g_trace_print & 4)
    reg_sys_trace("GSTO_CRE", "create gstore(gno:%d,type:%d,objId:%d) copy (%d:%d,%d:%d,%d:%d)",
                  static_cast<int>(rec.gsto_no), type, static_cast<int>(rec.obj_key), rec.node_id[0],
                  static_cast<int>(rec.store_no[0]), rec.node_id[1], static_cast<int>(rec.store_no[1]), rec.node_id[2],
                  static_cast<int>(rec.store_no[2]));
  return true;
}

void sys_set_mirror_info(GStore &rec) {
  for (int round = 0; round < 4; round++) {
    int n = rec.store_num();
    int major = -1;
    for (int i = 0; i < n; i++) {
      int node = rec.node_id[i];
      if (!usable(node)) {
        rec.set_store_sta(i, GSTO_STA_INVALID);
        if (node) rec.dup_mask &= ~(1ULL << (node - 1));
      } else if (rec.store_sta(i) == GSTO_STA_MAJOR) {
        major = i;
      }
    }
    if (major < 0)
      for (int i = 0; i < n; i++)
        if (rec.store_sta(i) == GSTO_STA_COPY) {
          rec.set_store_sta(i, GSTO_STA_MAJOR);
          major = i;
          break;
        }
    if (major >= 0) rec.dup_mask &= ~(1ULL << (rec.node_id[major] - 1));
    for (int i = 0; i < n; i++)
      if (rec.store_sta(i) == GSTO_STA_COPY) tell_mirror(rec, i);
    if (major >= 0) tell_mirror(rec, major);
    bool changed = false;
    for (int i = 0; i < n; i++)
      if (rec.store_sta(i) != GSTO_STA_INVALID && !usable(rec.node_id[i])) changed = true;
    if (!changed) return;
  }
}

int sys_zero_gstore_copys(GStore &rec) {
  for (int i = 0; i < rec.store_num(); i++) {
    int st = rec.store_sta(i);
    if ((st != GSTO_STA_MAJOR && st != GSTO_STA_COPY) || !usable(rec.node_id[i]) || rec.store_no[i] == 0) continue;
    try {
      if (rec.node_id[i] == my_node_id)
        zero_store(rec.store_no[i]);
      else
        rfc_zero_store(rec.node_id[i], rec.store_no[i]);
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
    }
  }
  return rec.store_num();
}

// A random live storage node that holds no copy of rec: up to 100 random
// picks under the selection mutex; 0 without a major, when the major's
// local store is missing, or after 100 picks.
int sys_alloc_store_nid(const GStore &rec) {
  int ms = rec.major_slot();
  if (rec.store_sta(ms) != GSTO_STA_MAJOR || rec.node_id[ms] == 0) return 0;
  if (rec.node_id[ms] == my_node_id && !get_store(rec.store_no[ms])) return 0;
  MutexGuard g(&sel_mutex);
  if (stosrv_num <= 0) return 0;
  for (int i = 0; i < 100; i++) {
    int n = stosrvs[static_cast<uint32_t>(random()) % static_cast<uint32_t>(stosrv_num)];
    if (n == 0 || !clu_node_alive(n)) continue;
    bool used = false;
    for (int j = 0; j < rec.store_num(); j++)
      if (rec.node_id[j] == n) used = true;
    if (!used) return n;
  }
  return 0;
}

// Contract: as sys_alloc_store_nid, the node taken from rec's zone when
// its copies are placed there (placing_zone): up to 100 attempts, each the
// first enabled entry of 100 random picks in the zone's list (the first
// enabled entry in list order when the picks find none or the entry's node
// is 0), taken when it is alive and holds no copy of rec.
int sys_alloc_store_zone_nid(const GStore &rec) {
  StorageZone *z = placing_zone(rec);
  if (z == nullptr) return sys_alloc_store_nid(rec);
  int ms = rec.major_slot();
  if (rec.store_sta(ms) != GSTO_STA_MAJOR || rec.node_id[ms] == 0) return 0;
  if (rec.node_id[ms] == my_node_id && !get_store(rec.store_no[ms])) return 0;
  MutexGuard g(&sel_mutex);
  if (z->node_num <= 0) return 0;
  const uint32_t count = static_cast<uint32_t>(z->node_num);
  for (int attempt = 0; attempt < 100; attempt++) {
    int n = 0;
    for (int k = 0; k < 100 && n == 0; k++) {
      const ZoneNode &e = z->nodes[static_cast<uint32_t>(random()) % count];
      if (e.disabled == 0) n = e.node != 0 ? e.node : -1;
    }
    if (n <= 0) {
      n = 0;
      for (uint32_t k = 0; k < count && n == 0; k++)
        if (z->nodes[k].disabled == 0) n = z->nodes[k].node;
    }
    if (n == 0 || !clu_node_alive(n)) continue;
    bool used = false;
    for (int j = 0; j < rec.store_num(); j++)
      if (rec.node_id[j] == n) used = true;
    if (!used) return n;
  }
  return 0;
}
