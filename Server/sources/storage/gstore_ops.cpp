// Creation and append of gstores on the acting master, and the front ends
// that forward them there.
#include "storage/gstore_ops.h"

#include <unistd.h>

#include <unordered_set>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_place.h"
#include "storage/store.h"
#include "storage/bufio.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tablespace.h"
#include "storage/txn_calls.h"
#include "frame/thd.h"
#include "storage/clu_calls.h"
#include "storage/gstore_dup.h"

namespace {

constexpr int kErrReadOnly = 1210;

// Holds a lock of the lock manager for the scope (waits without limit).
class LockHold {
 public:
  LockHold(uint64_t id, LockT mode) : id_(id), mode_(mode) { sto_lock(id, mode, -1); }
  ~LockHold() { sto_unlock(id_, mode_); }
  LockHold(const LockHold &) = delete;
  LockHold &operator=(const LockHold &) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};

void check_fault_level() {
  if (cluster_fault_level > 0) zp_raise(3, kErrReadOnly);
}

bool mirror_alive() { return mirror_nid > 0 && mirror_nid != my_node_id && clu_node_alive(mirror_nid); }

Tablespace *group_space(int g) {
  Tablespace *sp = get_space(g);
  if (!sp) zp_raise(ZP_SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  return sp;
}

void flush_group(int g) {
  if (!flush_space_buffs(g)) reg_sys_trace("GSTO_ERR", "flush gstore space %d failed", g);
}

GStore cached_copy(uint32_t n) {
  GStore r{};
  if (GStore *p = cache_get_gstore(n)) gstore_load(p, r);
  return r;
}

// Takes the first free number of group g off the free list (space mutex
// held), growing the group when the list is empty; the free-list head is
// advanced in head and the free record returned in rec.
uint32_t take_free(int g, GStore &head, GStore &rec) {
  head = cached_copy(gsto_number(g, 0));
  uint32_t n = head.next_no;
  if (n == 0) {
    n = append_gstore_ctls(g);
    if (n == 0) zp_raise(3, ERR_EXTEND_SYS_SPACE);
    head = cached_copy(gsto_number(g, 0));
  }
  rec = cached_copy(n);
  head.lsn++;
  head.next_no = rec.next_no;
  return n;
}

// Runs fn on the acting master of group g: here, or forwarded. A forwarded
// call that fails because its node died is retried (100 ms pauses, and
// while a node death is handled) when the group's acting master changed;
// when it did not, the error is raised.
template <class Here, class There>
void on_acting_master(int g, Here here, There there) {
  for (;;) {
    int m = gsto_acting_master(g);
    if (m == my_node_id) {
      here();
      return;
    }
    try {
      there(m);
      return;
    } catch (const ZPEx &e) {
      if (e.number != ERR_NODE_FAILED) throw;
      usleep(100000);
      while (deading_num > 0) usleep(100000);
      if (gsto_acting_master(g) == m) throw;
    }
  }
}

}  // namespace

uint32_t sys_create_gstore(int node, uint64_t key, uint32_t head, int copies, int type, GStore *out, int encry,
                           int zone, const std::function<void(uint32_t)> &note) {
  int g = gsto_key_group(key);
  check_fault_level();
  Tablespace *sp = group_space(g);
  MutexGuard sg(&sp->mutex);
  GStore fh, rec;
  uint32_t n = take_free(g, fh, rec);
  // Nothing is taken yet: the number stays free when note fails.
  if (note) note(n);
  rec.gsto_no = n;
  rec.node_id[0] = static_cast<uint16_t>(node);
  if (head != 0) {
    rec.head_tail_no = head;
    rec.flags &= 0x0F;
    rec.set_is_head(false);
  } else {
    rec.head_tail_no = n;
    rec.flags &= 0x0F;
    rec.set_is_head(true);
  }
  rec.set_split_num(0);
  rec.lsn++;
  rec.obj_key = key;
  rec.next_no = 0;
  rec.zone_id = static_cast<uint8_t>((rec.zone_id & 0x80) | (zone & 0x7F));
  rec.encry_id = static_cast<uint8_t>(encry);
  // Placing the copies ends by telling them about each other, except on a
  // preset node; a second round would only save every copy's unchanged
  // store record again, each save a redo sync and a block write.
  const bool told = copies != 0 && sys_create_gstore_copys(rec, copies, type);
  if (!told) sys_set_mirror_info(rec);
  if (mirror_alive()) rfc_sync_create_gstore(mirror_nid, fh, rec);
  XCreGStore x{};
  x.h.type = XT_CRE_GSTORE;
  cache_set_gstore(fh);
  cache_set_gstore(rec);
  x.free_head = fh;
  x.rec = rec;
  uint64_t pos = reg_redo_item(&x, sizeof x);
  save_gstore_ctl(&fh, pos);
  save_gstore_ctl(&rec, pos);
  sg.unlock();
  if (out) *out = rec;
  return n;
}

namespace {

uint32_t create_gstore_as(uint64_t key, int copies, int type, int encry, int zone,
                          const std::function<void(uint32_t)> &note) {
  int g = gsto_key_group(key);
  uint32_t n = 0;
  on_acting_master(
      g,
      [&] {
        LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
        n = sys_create_gstore(0, key, 0, copies, type, nullptr, encry, zone, note);
      },
      [&](int m) {
        GStore r{};
        rfc_create_gstore(m, key, copies, type, encry, zone, r);
        if (r.gsto_no) cache_renew_gstore(r);
        n = r.gsto_no;
        if (n != 0 && note) note(n);
      });
  return n;
}

}  // namespace

uint32_t create_gstore(uint64_t key, int copies, int type, int encry, int zone) {
  if (type & 1) return create_tmp_gstore(key, 0, type, encry)->gsto_no;
  return create_gstore_as(key, copies, type, encry, zone, {});
}

uint32_t create_gstore_noted(uint64_t key, int copies, int type, int encry, int zone,
                             const std::function<void(uint32_t)> &note) {
  if (type & 1) zp_raise(3, ERR_NO_SUPPORT);
  return create_gstore_as(key, copies, type, encry, zone, note);
}

// A temporary chain grows on this node alone; when seen_tail is given and
// is no longer the tail, the current tail is returned instead.
namespace {
uint32_t append_tmp_chain(uint32_t head, uint32_t seen_tail, GStore *out) {
  GStore *h = get_tmp_gstore(head);
  if (!h) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t t = h->head_tail_no ? h->head_tail_no : head;
  GStore *r = seen_tail != 0 && seen_tail != t ? get_tmp_gstore(t) : append_tmp_gstore(head, t);
  if (!r) zp_raise(3, ERR_NO_SUPPORT);
  if (out) *out = *r;
  return r->gsto_no;
}
}  // namespace

// Appends behind the current tail of head's chain: a new record from the
// free list inherits the head's key, encryptor, zone, first node, copy count
// and store type; head and old tail point at it. When seen_tail is given and
// is no longer the tail, the current tail is returned instead.
namespace {
uint32_t append_behind(uint32_t head, uint32_t seen_tail, bool recheck, GStore *out, bool notify,
                       const ImpAppendNote &note);
}  // namespace

uint32_t sys_append_gstore(uint32_t head, uint32_t seen_tail, GStore *out, bool notify) {
  return append_behind(head, seen_tail, true, out, notify, {});
}

uint32_t sys_append_imp_gstore(uint32_t head, GStore *out, bool notify, const ImpAppendNote &note) {
  return append_behind(head, 0, false, out, notify, note);
}

namespace {
uint32_t append_behind(uint32_t head, uint32_t seen_tail, bool recheck, GStore *out, bool notify,
                       const ImpAppendNote &note) {
  check_fault_level();
  int g = gsto_group(head);
  LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
  LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
  GStore h;
  if (!cache_get_gstore(head, h)) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t t = h.head_tail_no ? h.head_tail_no : head;
  if (recheck && seen_tail != 0 && seen_tail != t) {
    if (out) *out = cached_copy(t);
    return t;
  }
  Tablespace *sp = group_space(g);
  MutexGuard sg(&sp->mutex);
  GStore fh, rec;
  uint32_t n = take_free(g, fh, rec);
  // Nothing is taken yet: the number stays free when note fails, and the
  // record the note names is still a free one (no copies) until the redo
  // item below, so an undo item it made durable finds nothing to cut.
  if (note) note(n, h.obj_key);
  rec.gsto_no = n;
  rec.next_no = 0;
  rec.lsn++;
  rec.node_id[0] = h.node_id[0];
  rec.obj_key = h.obj_key;
  rec.encry_id = h.encry_id;
  rec.zone_id = h.zone_id;
  rec.head_tail_no = head;
  rec.flags = static_cast<uint8_t>(rec.flags & 0x0E);
  rec.set_store_type(h.store_type());
  if (h.store_num() != 0) sys_create_gstore_copys(rec, h.store_num(), h.store_type());
  cache_set_gstore(rec);
  h = cached_copy(head);
  h.lsn++;
  h.head_tail_no = n;
  if (t == head) {
    h.lsn++;  // the head is also the old tail: both changes
    h.next_no = n;
  }
  cache_set_gstore(h);
  GStore tail = cached_copy(t);
  if (t != head) {
    tail.lsn++;
    tail.next_no = n;
    cache_set_gstore(tail);
  } else {
    tail = h;
  }
  cache_set_gstore(fh);
  GStore recs[4] = {fh, h, tail, rec};
  int64_t op = mirror_alive() ? rfc_reg_append_gstore(mirror_nid, recs) : 0;
  XAppendGStore x{};
  x.h.type = XT_APPEND_GSTORE;
  for (int i = 0; i < 4; i++) x.recs[i] = recs[i];
  uint64_t pos = reg_redo_item(&x, sizeof x);
  for (const GStore &r : recs) save_gstore_ctl(&r, pos);
  (void)notify;  // listeners on other nodes: none without the cluster's messaging
  if (mirror_alive()) rfc_unreg_sys_oper(mirror_nid, op);
  if (out) *out = rec;
  return n;
}
}  // namespace

uint32_t append_gstore(uint32_t head, uint32_t seen_tail, GStore *out) {
  if (gsto_is_tmp(head)) return append_tmp_chain(head, seen_tail, out);
  uint32_t n = 0;
  on_acting_master(
      gsto_group(head), [&] { n = sys_append_gstore(head, seen_tail, out, true); },
      [&](int m) {
        GStore r{};
        rfc_append_gstore(m, head, seen_tail, r);
        if (r.gsto_no == 0) {
          n = 0;
          return;
        }
        cache_renew_gstore(r);
        if (out) *out = r;
        n = r.gsto_no;
      });
  return n;
}

std::vector<GStoreCopy> collect_gstore_copys(uint32_t head) {
  std::vector<GStoreCopy> out;
  for (uint32_t m = head; m != 0;) {
    GStore r;
    if (!cache_get_gstore(m, r)) break;
    for (int i = 0; i < r.store_num(); i++) {
      int st = r.store_sta(i);
      if (r.node_id[i] && r.store_no[i] && (st == GSTO_STA_MAJOR || st == GSTO_STA_COPY))
        out.push_back({r.node_id[i], r.store_no[i]});
    }
    m = r.next_no;
  }
  return out;
}

// Drops the copies: the local stores together (drop_store_list: one
// write-through of each control block they change, not three synchronous
// writes per store, which a cut of a long chain under a loaded disk would
// pay for seconds), a store of another live node by a batched call; copies
// on dead nodes are left for the store check after their boot. A copy
// whose drop fails (error of level up to 3) is traced and left to that
// check as well, since its records are already free.
void drop_gstore_copys(const std::vector<GStoreCopy> &copies) {
  std::vector<uint32_t> local;
  for (const GStoreCopy &c : copies)
    if (c.node == my_node_id) local.push_back(c.store);
  if (!local.empty()) drop_store_list(local.data(), static_cast<int>(local.size()));
  bool queued = false;
  for (const GStoreCopy &c : copies) {
    if (c.node == my_node_id) continue;
    try {
      if (clu_node_alive(c.node)) {
        rbc_drop_store(c.node, c.store);
        queued = true;
      }
    } catch (const ZPEx &e) {
      if (e.level > 3) throw;
      reg_sys_trace("GSTO_WARNING", "drop store %d of node %d failed(error %d)", static_cast<int>(c.store),
                    static_cast<int>(c.node), static_cast<int>(e.number));
    }
  }
  if (queued) rbc_drop_stores_end();
}

void sys_link_split_gstores(const GStore &first, const GStore &second, const GStore *head) {
  GStore none{};
  GStore recs[4] = {none, head ? *head : none, first, second};
  XAppendGStore x{};
  x.h.type = XT_APPEND_GSTORE;
  for (int i = 0; i < 4; i++) x.recs[i] = recs[i];
  for (GStore &r : recs)
    if (r.gsto_no != 0) cache_set_gstore(r);
  uint64_t pos = reg_redo_item(&x, sizeof x);
  for (const GStore &r : recs)
    if (r.gsto_no != 0) save_gstore_ctl(&r, pos);
}

bool sys_free_gstore(uint32_t n) {
  GStore r = cached_copy(n);
  if (r.gsto_no != n || r.store_num() == 0 || r.is_head()) return false;
  const int g = gsto_group(n);
  std::vector<GStoreCopy> copies;
  for (int i = 0; i < r.store_num(); i++) {
    const int st = r.store_sta(i);
    if (r.node_id[i] && r.store_no[i] && (st == GSTO_STA_MAJOR || st == GSTO_STA_COPY))
      copies.push_back({r.node_id[i], r.store_no[i]});
  }
  // The copies go first, as in a drop: a crash in between leaves the
  // member to be found again.
  drop_gstore_copys(copies);
  {
    Tablespace *sp = group_space(g);
    MutexGuard sg(&sp->mutex);
    // The other master frees the chain from n on: n alone while it names
    // no next member.
    if (r.next_no == 0 && mirror_alive()) rfc_sync_drop_gstores(mirror_nid, n);
    release_gstore_ctl(n);
  }
  flush_group(g);
  return true;
}

int free_unlinked_gstores() {
  const int groups = master_grp_num > 0 ? master_grp_num : 1;
  std::unordered_set<uint32_t> reached;
  std::vector<uint32_t> members;
  for (int g = 1; g <= groups; g++) {
    if (gsto_acting_master(g) != my_node_id || !get_space(g) || !gstore_tabs || !gstore_tabs[g - 1]) continue;
    GStoreTab *t = gstore_tabs[g - 1];
    const int batches = t->batch_num.load();
    for (int b = 0; b < batches; b++) {
      const GStore *batch = t->batches[b].load();
      if (!batch) continue;
      for (int k = 0; k < GSTO_BATCH_RECS; k++) {
        GStore r;
        gstore_load(&batch[k], r);
        if (r.gsto_no == 0 || r.store_num() == 0 || gsto_index(r.gsto_no) == 0) continue;
        if (!r.is_head()) {
          members.push_back(r.gsto_no);
          continue;
        }
        // A revisited number ends the walk: every member is counted once and
        // a looped chain ends.
        for (uint32_t m = r.next_no; m != 0 && reached.insert(m).second;) {
          GStore x;
          if (!cache_get_gstore(m, x) || x.gsto_no != m || x.store_num() == 0) break;
          m = x.next_no;
        }
      }
    }
  }
  int freed = 0;
  for (uint32_t m : members) {
    if (reached.count(m)) continue;
    GStore r = cached_copy(m);
    reg_sys_trace("GSTO", "free gstore %d of object %ld: the chain of its head %d does not reach it",
                  static_cast<int>(m), static_cast<long>(r.obj_key), static_cast<int>(r.head_tail_no));
    if (sys_free_gstore(m)) freed++;
  }
  return freed;
}

void sys_drop_gstores(uint32_t head, uint64_t key) {
  GStore h = cached_copy(head);
  if (h.gsto_no != head || h.store_num() == 0 || !h.is_head() || h.obj_key != key) {
    reg_sys_trace("GSTO_WARNING", "ignore drop gstore %d(store_num:%d,is_head:%d,gstore.obj_key:%ld!=%ld)",
                  static_cast<int>(head), h.store_num(), h.is_head() ? 1 : 0, static_cast<long>(h.obj_key),
                  static_cast<long>(key));
    return;
  }
  check_fault_level();
  // The read duplicates go first, while the records still name them.
  sys_drop_gstores_dups(head);
  int g = gsto_group(head);
  // The copies go before the records that list them: a crash in between
  // leaves the chain whole, and its drop done again (at the boot rollback
  // of a keeper, gstore_ops.h) passes over the copies dropped already;
  // the other order would leave copies that no record lists any more.
  std::vector<GStoreCopy> copies;
  {
    LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
    LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
    copies = collect_gstore_copys(head);
  }
  drop_gstore_copys(copies);
  std::vector<GStoreCopy> later;
  {
    LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
    LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
    // Listeners on other nodes: none without the cluster's messaging.
    for (const GStoreCopy &c : collect_gstore_copys(head)) {
      bool seen = false;
      for (const GStoreCopy &d : copies) seen = seen || (d.node == c.node && d.store == c.store);
      if (!seen) later.push_back(c);
    }
    Tablespace *sp = group_space(g);
    MutexGuard sg(&sp->mutex);
    if (mirror_alive()) rfc_sync_drop_gstores(mirror_nid, head);
    release_gstore_ctls(head);
  }
  // A member appended meanwhile (the chain is dropped with no reader left,
  // so hardly ever) goes too.
  if (!later.empty()) drop_gstore_copys(later);
  flush_group(g);
}

// Empties the head's copies and frees the rest of the chain; the head keeps
// its number and its (emptied) copies, with the lsn raised.
void sys_trunc_gstores(uint32_t head) {
  GStore h = cached_copy(head);
  check_fault_level();
  if (h.gsto_no == head && h.store_num() != 0) sys_drop_gstores_dups(head);
  int g = gsto_group(head);
  std::vector<GStoreCopy> copies;
  {
    LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
    LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
    h = cached_copy(head);
    if (h.gsto_no != head || h.store_num() == 0) return;
    uint32_t rest = h.next_no;
    if (rest != 0) copies = collect_gstore_copys(rest);
    sys_zero_gstore_copys(h);
    h.head_tail_no = head;
    h.next_no = 0;
    h.set_is_head(true);
    h.lsn++;
    if (mirror_alive()) rfc_sync_save_gstore(mirror_nid, h);
    sys_save_gstore(h, false);
    if (rest != 0) {
      Tablespace *sp = group_space(g);
      MutexGuard sg(&sp->mutex);
      if (mirror_alive()) rfc_sync_drop_gstores(mirror_nid, rest);
      release_gstore_ctls(rest);
    }
  }
  drop_gstore_copys(copies);
  flush_group(g);
}

void drop_gstores(uint32_t head, uint64_t key) {
  if (head == 0) return;
  if (gsto_is_tmp(head)) {
    GStore *t = get_tmp_gstore(head);
    if (t && (key == 0 || t->obj_key == key)) drop_tmp_gstores(head);
    return;
  }
  int tries = 0;
  on_acting_master(
      gsto_group(head), [&] { sys_drop_gstores(head, key); },
      [&](int m) {
        if (tries++) reg_sys_trace("GSTO", "retry drop gstores %d", static_cast<int>(head));
        rfc_drop_gstores(m, head, key);
      });
}

void truncate_gstores(uint32_t head) {
  if (gsto_is_tmp(head)) {
    truncate_tmp_gstores(head);
    return;
  }
  int tries = 0;
  on_acting_master(
      gsto_group(head), [&] { sys_trunc_gstores(head); },
      [&](int m) {
        if (tries++) reg_sys_trace("GSTO", "retry truncate gstores %d", static_cast<int>(head));
        rfc_trunc_gstores(m, head);
      });
}

void undo_reg_new_gstos(uint32_t head, uint64_t key, bool drop) { store_txn_calls.reg_new_gstos(head, key, drop); }

// The boot rollback runs with the server in its recovery state.
constexpr int kSysStateRecovery = 5;

void undo_new_gstos(uint32_t head, uint64_t key, int drop) {
  if (drop == UNDO_GSTO_CUT) {
    cut_gstores(head, key);
    return;
  }
  if (sys_state != kSysStateRecovery) return;
  if (drop)
    drop_gstores(head, key);
  else
    truncate_gstores(head);
}

void undo_reg_imp_gstore(uint32_t n, uint64_t key) { store_txn_calls.reg_new_gstos(n, key, UNDO_GSTO_CUT); }

// Contract: under the group lock (IX) and the chain lock of the head (X):
// the member before n ends the chain, then the head's tail is set to the
// chain's last member, then n's records (n and the members behind it) are
// freed; their copies are dropped last. A crash in between leaves the undo
// item to apply again: the walk then finds n out of the chain and only the
// head's tail and the freeing are done.
void sys_cut_gstores(uint32_t n, uint64_t key) {
  GStore r = cached_copy(n);
  if (r.gsto_no != n || r.store_num() == 0 || r.is_head() || r.obj_key != key) return;
  const uint32_t head = r.head_tail_no;
  check_fault_level();
  int g = gsto_group(head);
  std::vector<GStoreCopy> copies;
  {
    LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
    LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
    GStore h = cached_copy(head);
    if (h.gsto_no != head || !h.is_head() || h.obj_key != key) return;
    uint32_t prev = 0;
    for (uint32_t m = head; m != 0;) {
      GStore x = cached_copy(m);
      if (x.gsto_no != m) break;
      if (x.next_no == n) {
        prev = m;
        break;
      }
      m = x.next_no;
    }
    copies = collect_gstore_copys(n);
    if (prev != 0) {
      GStore p = cached_copy(prev);
      p.next_no = 0;
      p.lsn++;
      if (prev == head) p.head_tail_no = head;
      if (mirror_alive()) rfc_sync_save_gstore(mirror_nid, p);
      sys_save_gstore(p, false);
    }
    h = cached_copy(head);
    uint32_t tail = head;
    for (GStore x = h; x.next_no != 0;) {
      tail = x.next_no;
      x = cached_copy(tail);
      if (x.gsto_no != tail) break;
    }
    if (h.head_tail_no != tail && !(tail == head && h.head_tail_no == 0)) {
      h.head_tail_no = tail;
      h.lsn++;
      if (mirror_alive()) rfc_sync_save_gstore(mirror_nid, h);
      sys_save_gstore(h, false);
    }
    Tablespace *sp = group_space(g);
    MutexGuard sg(&sp->mutex);
    if (mirror_alive()) rfc_sync_drop_gstores(mirror_nid, n);
    release_gstore_ctls(n);
  }
  drop_gstore_copys(copies);
  flush_group(g);
}

void cut_gstores(uint32_t n, uint64_t key) {
  if (gsto_is_tmp(n)) zp_raise(3, ERR_NO_SUPPORT);
  // Another acting master needs a cut call of the cluster, which does not
  // exist yet: the node failure error, as for a dead node.
  on_acting_master(
      gsto_group(n), [&] { sys_cut_gstores(n, key); }, [&](int) { zp_raise(ZP_ERROR, ERR_NODE_FAILED); });
}

uint32_t append_imp_gstore(uint32_t head, GStore *out, const ImpAppendNote &note) {
  if (gsto_is_tmp(head)) zp_raise(3, ERR_NO_SUPPORT);
  uint32_t n = 0;
  on_acting_master(
      gsto_group(head), [&] { n = sys_append_imp_gstore(head, out, true, note); },
      [&](int m) {
        GStore r{};
        rfc_append_imp_gstore(m, head, r);
        if (r.gsto_no == 0) return;
        cache_renew_gstore(r);
        if (out) *out = r;
        n = r.gsto_no;
        if (note) note(n, r.obj_key);
      });
  return n;
}

// Gives the fixed number n to key unless it is in use: a one-member chain
// with lsn 1, its copies placed, saved with redo (and at the other master).
void sys_init_gstore(uint64_t key, uint32_t n, int copies, int type) {
  int g = gsto_group(n);
  uint32_t k = gsto_index(n);
  if (k == 0 || k >= static_cast<uint32_t>(GSTO_SYS_FIXED)) zp_raise(3, ERR_NO_SUPPORT);
  Tablespace *sp = group_space(g);
  MutexGuard sg(&sp->mutex);
  GStore rec = cached_copy(n);
  if (rec.gsto_no == n && rec.store_num() > 0) return;
  rec.obj_key = key;
  rec.head_tail_no = n;
  rec.gsto_no = n;
  rec.next_no = 0;
  rec.lsn = 1;
  rec.flags &= 0x0F;
  rec.set_is_head(true);
  sys_create_gstore_copys(rec, copies, type);
  sys_set_mirror_info(rec);
  if (mirror_alive()) rfc_sync_save_gstore(mirror_nid, rec);
  sys_save_gstore(rec, true);
}

void init_gstore(uint64_t key, uint32_t n, int copies, int type) {
  on_acting_master(
      gsto_group(n), [&] { sys_init_gstore(key, n, copies, type); },
      [&](int m) { rfc_init_gstore(m, key, n, copies, type); });
}

void sys_encry_gstores(uint32_t head, int encry) {
  GStore h = cached_copy(head);
  if (h.gsto_no != head || h.store_num() == 0) return;
  check_fault_level();
  sys_drop_gstores_dups(head);
  int g = gsto_group(head);
  std::vector<GStoreCopy> copies;
  {
    LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_IX);
    LockHold cl(GSTO_CHAIN_LOCK | head, LOCK_X);
    copies = collect_gstore_copys(head);
    Tablespace *sp = group_space(g);
    MutexGuard sg(&sp->mutex);
    if (mirror_alive()) rfc_sync_encry_gstores(mirror_nid, head, encry);
    encry_gstore_ctls(head, encry);
  }
  bool queued = false;
  for (const GStoreCopy &c : copies) {
    if (c.node == my_node_id) {
      encry_store(c.store, encry);
    } else if (clu_node_alive(c.node)) {
      rbc_encry_store(c.node, c.store, encry);
      queued = true;
    }
  }
  if (queued) rbc_encry_stores_end();
  flush_group(g);
}

void on_sync_encry_gstores(uint32_t head, int encry) {
  if (head == 0 || gsto_is_tmp(head)) return;
  Tablespace *sp = group_space(gsto_group(head));
  MutexGuard sg(&sp->mutex);
  encry_gstore_ctls(head, encry);
}

void encry_gstores(uint32_t head, int encry) {
  if (head == 0) return;
  if (gsto_is_tmp(head)) {
    if (encry != 0) encry_tmp_gstores(head, encry);
    return;
  }
  on_acting_master(
      gsto_group(head), [&] { sys_encry_gstores(head, encry); },
      [&](int m) { rfc_encry_gstores(m, head, encry); });
}

namespace {
struct DelGstore {
  uint32_t gsto_no;
  uint64_t obj_key;
};
thread_local std::vector<DelGstore> delay_list;
}  // namespace

void delay_drop_gstores(uint32_t head, uint64_t key) {
  if (head == 0) return;
  // A temporary chain lives on this node only and takes no part in the
  // statement's outcome: it goes at once.
  if (gsto_is_tmp(head)) {
    drop_gstores(head, key);
    return;
  }
  for (const DelGstore &d : delay_list)
    if (d.gsto_no == head) return;
  delay_list.push_back({head, key});
}

// An error leaves the list whole: a chain dropped already is ignored when
// it is dropped again (its head is no longer in use).
void drop_delay_gstores() {
  for (const DelGstore &d : delay_list) drop_gstores(d.gsto_no, d.obj_key);
  delay_list.clear();
}

void clear_delay_gstores() { delay_list.clear(); }

std::vector<DelayedGstore> delayed_gstores() {
  std::vector<DelayedGstore> out;
  out.reserve(delay_list.size());
  for (const DelGstore &d : delay_list) {
    GStore h{};
    out.push_back({d.gsto_no, d.obj_key, cache_get_gstore(d.gsto_no, h) ? h.lsn : 0});
  }
  return out;
}

void undo_drop_gstos(uint32_t head, uint64_t key, uint64_t lsn) {
  if (sys_state != kSysStateRecovery || head == 0 || gsto_is_tmp(head)) return;
  GStore h{};
  if (!cache_get_gstore(head, h) || h.gsto_no != head || !h.is_head() || h.obj_key != key || h.lsn != lsn ||
      h.store_num() == 0)
    return;
  reg_sys_trace("GSTO", "drop gstore %d of a committed statement at the boot rollback", static_cast<int>(head));
  drop_gstores(head, key);
}

void gstore_chain_locked(uint32_t n, const std::function<void()> &fn) {
  LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(gsto_group(n)), LOCK_IX);
  LockHold cl(GSTO_CHAIN_LOCK | n, LOCK_X);
  fn();
}

void gstore_group_locked(int g, const std::function<void()> &fn) {
  LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_X);
  fn();
}

void gstore_chain_locked_ix(uint32_t n, const std::function<void()> &fn) {
  LockHold gl(GSTO_GROUP_LOCK | static_cast<uint64_t>(gsto_group(n)), LOCK_IX);
  LockHold cl(GSTO_CHAIN_LOCK | n, LOCK_IX);
  fn();
}

namespace {
constexpr uint64_t kObjLock = 0x3000000000000000ULL;

bool granted(int r) { return r != LOCK_NOT_GRANTED; }
}  // namespace

bool gstore_repair_lock(uint64_t obj_key, int g) {
  uint64_t ol = obj_key | kObjLock;
  try {
    if (!granted(sto_glock(ol, LOCK_S, 500))) return false;
  } catch (const ZPEx &e) {
    if (e.level > 3) throw;
    return false;
  }
  bool ok = false;
  try {
    ok = granted(sto_lock(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_X, 200));
  } catch (const ZPEx &e) {
    if (e.level > 3) {
      sto_gunlock(ol, LOCK_S);
      throw;
    }
  }
  if (!ok) sto_gunlock(ol, LOCK_S);
  return ok;
}

void gstore_repair_unlock(uint64_t obj_key, int g) {
  sto_unlock(GSTO_GROUP_LOCK | static_cast<uint64_t>(g), LOCK_X);
  sto_gunlock(obj_key | kObjLock, LOCK_S);
}

void gstore_free_thd_locks() {
  Thd *t = curr_thd();
  if (t && t->curr_trans) sto_free_trans_locks(t->curr_trans);
}

void gstore_member_locked(uint32_t n, const std::function<void()> &fn) {
  LockHold h(GSTO_CHAIN_LOCK | n, LOCK_X);
  fn();
}
