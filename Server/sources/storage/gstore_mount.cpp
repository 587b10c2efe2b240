// Mount of the gstores at boot, re-decision after a node death and the
// gstore notices.
#include "storage/gstore_mount.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_ops.h"
#include "storage/gstore_place.h"
#include "storage/bufio.h"
#include "storage/clu_calls.h"
#include "storage/rbc_iface.h"
#include "storage/store.h"
#include "storage/tablespace.h"

std::atomic<int> space_error_msg_num{0};

namespace {

bool alive(int node) { return node != 0 && clu_node_alive(node); }

int repair_of(int node) {
  CluNode *c = clu_node(node);
  return c && c->repair ? 1 : 0;
}

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

bool not_a_master(uint32_t n) {
  if (n == 0 || gsto_is_tmp(n)) return false;
  return !gsto_is_group_master(gsto_group(n));
}

void say(const char *text) {
  std::fputs(get_xmsg(text, false), stdout);
  std::fflush(stdout);
}

// Sends a changed record to the mirror master when it is alive; a failure
// is traced, the record is saved here regardless.
void sync_to_mirror(const GStore &rec) {
  if (!mirror_alive()) return;
  try {
    rfc_sync_save_gstore(mirror_nid, rec);
  } catch (const ZPEx &e) {
    reg_sys_trace("GSTO_ERR", "sync gstore %d to node %d failed (%d)", static_cast<int>(rec.gsto_no), mirror_nid,
                  e.number);
  }
}

// Invalidates the first valid copy of n on node
// under the group and chain locks; true when the record changed. Errors
// are not passed on: the notice is lost for this gstore.
bool invalidate_copy(uint32_t n, int node) {
  if (n == 0 || gsto_is_tmp(n)) return false;
  bool changed = false;
  try {
    gstore_chain_locked(n, [&] {
      GStore rec;
      if (!cache_get_gstore(n, rec)) return;
      int slot = -1;
      for (int i = 0; i < rec.store_num(); i++)
        if (rec.node_id[i] == node && rec.store_sta(i) != GSTO_STA_INVALID) {
          slot = i;
          break;
        }
      if (slot < 0) return;
      debug_printf("invalidate_copy", "gsto_no=%d sto_nid=%d sto_no=%d", static_cast<int>(n), node,
                   static_cast<int>(rec.store_no[slot]));
      rec.lsn++;
      rec.set_store_sta(slot, GSTO_STA_INVALID);
      sys_set_mirror_info(rec);
      cache_set_gstore(rec);
      sync_to_mirror(rec);
      sys_save_gstore(rec, true);
      changed = true;
    });
    return changed;
  } catch (const ZPEx &e) {
    FreeAllRs(curr_thd());
    reg_sys_trace("GSTO_ERR", "invalidate copy of gstore %d on node %d failed (%d)", static_cast<int>(n), node,
                  e.number);
    return false;
  }
}


// Calls f(r, pos) with a copy of every record in use (a number and at least
// one copy) of the batch recs, pos being its place in the batch.
template <class F>
void each_used_rec(GStore *recs, F f) {
  for (int pos = 0; pos < GSTO_BATCH_RECS; pos++) {
    GStore r;
    gstore_load(&recs[pos], r);
    if (r.gsto_no == 0 || r.store_num() == 0) continue;
    f(r, pos);
  }
}

}  // namespace

void fill_local_lsn(uint32_t n, uint32_t sto, int slot, StoLsn &e) {
  Store s{};
  Store *p = sto ? get_store(sto) : nullptr;
  if (p) s = *p;
  if (!p || s.space_id == 0 || s.gsto_no != n || !get_space(s.space_id)) {
    e.state[slot] = GSTO_NO_STORE;
    e.lsn[slot] = 0;
    return;
  }
  e.state[slot] = static_cast<uint8_t>(store_state(&s));
  e.lsn[slot] = s.lsn;
}

int on_rbc_get_lsn(uint16_t, RbcArg *in, RbcArg *out) {
  const char *b = rbc_body(in);
  uint32_t n = load_host<uint32_t>(b), sto = load_host<uint32_t>(b + 4);
  int32_t slot;
  std::memcpy(&slot, b + 8, 4);
  StoLsn e{};
  e.state[0] = GSTO_NO_STORE;
  if (slot >= 0 && slot < 3) fill_local_lsn(n, sto, 0, e);
  char *r = reinterpret_cast<char *>(out) + RBC_ARG_HEAD;
  int16_t s16 = static_cast<int16_t>(slot), st = e.state[0];
  std::memcpy(r, &n, 4);
  std::memcpy(r + 4, &s16, 2);
  std::memcpy(r + 6, &st, 2);
  std::memcpy(r + 8, &e.lsn[0], 8);
  return 32;
}

// Mount rule: among the live copies with a usable store, a copy on a node
// without the repair flag beats one with it; with equal flags the higher
// LSN wins and ties keep the earlier slot. Live copies that lose on flag or
// LSN become invalid, the others copies; copies on dead nodes invalid, and
// copies without a usable store lose their node and store. lsn is kept.
bool mount_decide(GStore &rec, const StoLsn &e) {
  bool changed = false;
  int cand = -1, valid = 0;
  for (int i = 0; i < 3; i++) {
    int node = rec.node_id[i];
    if (!alive(node)) continue;
    if (e.state[i] == GSTO_NO_STORE) {
      reg_sys_event("MOUNT_ERR", "SYSTEM", "", "Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).",
                    static_cast<int>(rec.gsto_no), i, node, static_cast<int>(rec.store_no[i]));
      std::printf("Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).\r\n ", static_cast<int>(rec.gsto_no), i,
                  node, static_cast<int>(rec.store_no[i]));
      rec.node_id[i] = 0;
      rec.store_no[i] = 0;
      rec.set_store_sta(i, GSTO_STA_INVALID);
      changed = true;
      continue;
    }
    if (cand < 0) {
      cand = i;
    } else {
      int rc = repair_of(rec.node_id[cand]), ri = repair_of(node);
      if ((ri == 0 && rc != 0) || (ri == rc && e.lsn[i] > e.lsn[cand])) cand = i;
    }
    if (rec.store_sta(i) != GSTO_STA_INVALID) valid++;
    if (rec.store_sta(i) != e.state[i]) changed = true;
  }
  if (valid == 0) {
    reg_sys_event("MOUNT_ERR1", "SYSTEM", "", "GStore %d has no valid copy(state:%d,n1:%d,n2:%d,n3:%d)",
                  static_cast<int>(rec.gsto_no), rec.copies & 0x3F, rec.node_id[0], rec.node_id[1], rec.node_id[2]);
    std::printf("GStore %d has no valid copy(state:%d,n1:%d,n2:%d, n3:%d)\r\n", static_cast<int>(rec.gsto_no),
                rec.copies & 0x3F, rec.node_id[0], rec.node_id[1], rec.node_id[2]);
  }
  if (cand < 0) return changed;
  int rc = repair_of(rec.node_id[cand]);
  for (int k = 0; k < 3; k++) {
    int node = rec.node_id[k];
    if (node == 0) continue;
    int st;
    if (alive(node)) {
      int rk = repair_of(node);
      bool stale = (rk != 0 && rc == 0) || (rk == rc && e.lsn[k] < e.lsn[cand]);
      st = stale ? GSTO_STA_INVALID : k == cand ? GSTO_STA_MAJOR : GSTO_STA_COPY;
    } else {
      st = GSTO_STA_INVALID;
    }
    if (rec.store_sta(k) != st) {
      rec.set_store_sta(k, st);
      changed = true;
    }
  }
  return changed;
}

void mount_gstore(StoLsn *buf, GStore *rec, int pos) {
  GStore r;
  gstore_load(rec, r);
  if (!mount_decide(r, buf[pos])) return;
  sys_set_mirror_info(r);
  sync_to_mirror(r);
  sys_save_gstore(r, true);
}

// Boot of a master that acts for its groups: every record in use of every
// allocated batch is decided from what its copies report. Copies on other
// nodes are asked through the batched calls, which a single server never
// needs (all its copies are local).
void mount_all_gstores() {
  if (!clu_node_has_role(my_node_id, NODE_ROLE_M) || clu_node_master_out(my_node_id)) return;
  say("Mount all gstore...");
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Mount all gstore...");
  std::vector<StoLsn> buf(GSTO_BATCH_RECS);
  for (int g = 1; g <= master_grp_num; g++) {
    if (gsto_acting_master(g) != my_node_id || !gstore_tabs) continue;
    GStoreTab *t = gstore_tabs[g - 1];
    int batches = t->batch_num.load(std::memory_order_acquire);
    for (int b = 0; b < batches; b++) {
      GStore *recs = t->batches[b].load(std::memory_order_acquire);
      if (!recs) continue;
      std::memset(static_cast<void *>(buf.data()), 0, sizeof(StoLsn) * buf.size());
      each_used_rec(recs, [&](const GStore &r, int pos) {
        for (int i = 0; i < 3; i++) {
          int node = r.node_id[i];
          if (!alive(node)) continue;
          if (node == my_node_id)
            fill_local_lsn(r.gsto_no, r.store_no[i], i, buf[pos]);
          else
            zp_raise(3, ERR_NODE_FAILED);  // the batched calls to other nodes are not built
        }
      });
      each_used_rec(recs, [&](const GStore &, int pos) { mount_gstore(buf.data(), &recs[pos], pos); });
    }
  }
  say("ok.\r\n");
  reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Mount all gstore...done.");
}

// Node-death rule: a slot in state 1 is the best (and a major has been
// seen); slots in state 3 are skipped; any other slot is taken when its
// LSN is higher than the best or there is no best yet, unless a major with
// a nonzero LSN has been seen. Slots not in state 3 whose LSN equals the
// best become 1 (the best) or 2; the rest become 3.
void dead_decide(GStore &rec, const StoLsn &e) {
  int best = -1;
  uint64_t best_lsn = 0;
  bool major_seen = false;
  int num = rec.store_num();
  for (int i = 0; i < num; i++) {
    int st = rec.store_sta(i);
    if (st == GSTO_STA_MAJOR) {
      best = i;
      best_lsn = e.lsn[i];
      major_seen = true;
    } else if (st == GSTO_STA_INVALID) {
      continue;
    } else if (major_seen && best_lsn != 0) {
      continue;
    } else if (best < 0 || e.lsn[i] > best_lsn) {
      best = i;
      best_lsn = e.lsn[i];
    }
  }
  for (int i = 0; i < num; i++) {
    if (rec.store_sta(i) == GSTO_STA_INVALID) continue;
    if (e.lsn[i] == best_lsn) {
      rec.set_store_sta(i, i == best ? GSTO_STA_MAJOR : GSTO_STA_COPY);
    } else {
      reg_sys_trace("GstoErr2", "gstore on node dead lsn not match gsto_no:%d,(major_no:%d,lsn:%ld),(cpy_no:%d,lsn:%ld)",
                    static_cast<int>(rec.gsto_no), best, static_cast<long>(best_lsn), i, static_cast<long>(e.lsn[i]));
      rec.set_store_sta(i, GSTO_STA_INVALID);
    }
  }
}

// Notices: subtypes 1 to 3 and 5 refresh or clear the caches of nodes that
// are not masters of the gstore's group; 4 and 6 invalidate copies. A
// payload that does not fit in the bytes received is ignored.
void on_msg_gsto_not(const char *msg, size_t len) {
  if (!msg || len < 32) return;
  uint32_t hdr_len = load_host<uint32_t>(msg + 16);
  size_t end = hdr_len < len ? hdr_len : len;
  int sub;
  std::memcpy(&sub, msg + 24, 4);
  uint16_t src;
  std::memcpy(&src, msg + 6, 2);
  const char *p = msg + 32;
  size_t avail = end > 32 ? end - 32 : 0;
  auto renew = [](const char *at) {
    GStore r;
    std::memcpy(static_cast<void *>(&r), at, sizeof r);
    if (not_a_master(r.gsto_no)) cache_renew_gstore(r);
  };
  switch (sub) {
    case 1:
      if (avail < 3 * sizeof(GStore)) return;
      for (int i = 0; i < 3; i++) renew(p + i * sizeof(GStore));
      break;
    case 2:
      if (avail < sizeof(GStore)) return;
      renew(p);
      break;
    case 3: {
      if (avail < 4) return;
      uint32_t n = load_host<uint32_t>(p);
      if (not_a_master(n)) cache_clear_gstore(n);
      break;
    }
    case 4:
      if (avail < 12) return;
      invalidate_copy(load_host<uint32_t>(p), static_cast<int>(load_host<uint32_t>(p + 4) & 0xFFFF));
      break;
    case 5:
      if (avail < 4) return;
      cache_clear_gstores(load_host<uint32_t>(p));
      break;
    case 6: {
      int pairs = 0, changed = 0;
      for (size_t off = 0; off + 8 <= avail; off += 8) {
        pairs++;
        if (invalidate_copy(load_host<uint32_t>(p + off), src)) changed++;
      }
      int left = --space_error_msg_num;
      reg_sys_trace("GSTO_NOTI", "space media error store notify end(nid:%d,batch:%d,notify:%d),%d", src, pairs,
                    changed, left);
      break;
    }
    default:
      break;
  }
}

void gstore_on_node_dead(int dead) {
  if (!clu_node_has_role(my_node_id, NODE_ROLE_M) || clu_node_master_out(my_node_id)) return;
  debug_printf("gstore_on_node_dead", "dead_nid=%d", dead);
  std::vector<StoLsn> buf(GSTO_BATCH_RECS);
  for (int g = 1; g <= master_grp_num; g++) {
    if (!gstore_tabs || !get_space(g)) continue;
    GStoreTab *t = gstore_tabs[g - 1];
    gstore_group_locked(g, [&] {
      int batches = t->batch_num.load(std::memory_order_acquire);
      // Read duplicates: a dead major takes every duplicate with it; a dead
      // holder is forgotten by the major store. The mask is cache-only.
      for (int b = 0; b < batches; b++) {
        GStore *recs = t->batches[b].load(std::memory_order_acquire);
        if (!recs) continue;
        each_used_rec(recs, [&](GStore &r, int) {
          if (r.dup_mask == 0) return;
          uint64_t old = r.dup_mask;
          dead_node_dups(r, dead);
          if (r.dup_mask != old) cache_change_dup_mask(r.gsto_no, 0, old & ~r.dup_mask);
        });
      }
      for (int b = 0; b < batches; b++) {
        GStore *recs = t->batches[b].load(std::memory_order_acquire);
        if (!recs) continue;
        std::memset(static_cast<void *>(buf.data()), 0, sizeof(StoLsn) * buf.size());
        // Gather: slots on the dead node become 3, the live copies report.
        each_used_rec(recs, [&](GStore &r, int pos) {
          bool hit = false;
          for (int i = 0; i < r.store_num(); i++)
            if (r.node_id[i] == dead) {
              r.set_store_sta(i, GSTO_STA_INVALID);
              hit = true;
            }
          if (!hit) return;
          cache_set_gstore(r);
          buf[pos].touched = 1;
          for (int i = 0; i < 3; i++) {
            int node = r.node_id[i];
            if (!alive(node)) continue;
            if (node != my_node_id) zp_raise(3, ERR_NODE_FAILED);  // batched calls not built
            fill_local_lsn(r.gsto_no, r.store_no[i], i, buf[pos]);
            if (buf[pos].state[i] == GSTO_NO_STORE)
              reg_sys_trace("GstoErr1", "gstore on node dead gsto:%ld not match", static_cast<long>(r.gsto_no));
          }
        });
        // Decide and save every touched record.
        for (int pos = 0; pos < GSTO_BATCH_RECS; pos++) {
          if (!buf[pos].touched) continue;
          GStore r;
          gstore_load(&recs[pos], r);
          dead_decide(r, buf[pos]);
          r.lsn++;
          sys_set_mirror_info(r);
          sys_save_gstore(r, false);
          sync_to_mirror(r);
        }
      }
      if (!flush_space_buffs(g)) reg_sys_trace("GSTO_ERR", "flush gstore space %d failed", g);
    });
  }
}

// Diagnostic of a node death, changing nothing: for every record with a
// copy on node, the states and LSNs of its live copies are gathered as the
// node-death step does, and every live copy whose LSN differs from the
// first live copy's is printed. A local store that does not belong to the
// record is printed as a mismatch. Copies on other live nodes are asked
// through the batched calls (not built: "node failed").
void check_gstore_on_dead(int node) {
  for (int g = 1; g <= master_grp_num; g++) {
    if (!gstore_tabs || !get_space(g)) continue;
    GStoreTab *t = gstore_tabs[g - 1];
    gstore_group_locked(g, [&] {
      int batches = t->batch_num.load(std::memory_order_acquire);
      for (int b = 0; b < batches; b++) {
        GStore *recs = t->batches[b].load(std::memory_order_acquire);
        if (!recs) continue;
        each_used_rec(recs, [&](const GStore &r, int) {
          bool hit = false;
          for (int i = 0; i < r.store_num(); i++)
            if (r.node_id[i] == node) hit = true;
          if (!hit) return;
          StoLsn e{};
          for (int i = 0; i < 3; i++) {
            int n = r.node_id[i];
            if (n == node || !alive(n)) continue;
            if (n != my_node_id) zp_raise(3, ERR_NODE_FAILED);  // batched calls not built
            fill_local_lsn(r.gsto_no, r.store_no[i], i, e);
            if (e.state[i] == GSTO_NO_STORE) {
              printf("gsto_no not match,%s,%d!!!\r\n", "check_gstore_on_dead", __LINE__);
            }
          }
          int first = -1;
          for (int i = 0; i < 3; i++) {
            int n = r.node_id[i];
            if (n == node || !alive(n)) continue;
            if (first < 0) {
              first = i;
            } else if (e.lsn[i] != e.lsn[first]) {
              printf("%s--gsto_no:%d,(cpy_no:%d,lsn:%lld),(cpy_no:%d,lsn:%lld)\r\n", "check_gstore_on_dead",
                     static_cast<int>(r.gsto_no), first, static_cast<long long>(e.lsn[first]), i,
                     static_cast<long long>(e.lsn[i]));
            }
          }
        });
      }
    });
  }
  fflush(stdout);
}
