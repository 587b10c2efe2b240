// The split of a full B-tree let into two global stores, run on the master
// of the let's store group, and its application to the open index.
#include <unistd.h>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/datafile.h"
#include "storage/gstore.h"
#include "storage/gstore_ctl.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/gstore_place.h"
#include "storage/iotlet_split.h"
#include "storage/store_drop.h"
#include "storage/tmp_gstore.h"
#include "storage/tmp_store.h"
#include "storage/txn_calls.h"

namespace {

// Rounds of a failing page split before its last error is raised.
constexpr int SPLIT_TRIES = 5;

void major_of(const GStore &g, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3; i++) {
    if (g.store_sta(i) == GSTO_STA_MAJOR && g.node_id[i]) {
      node = g.node_id[i];
      sto = g.store_no[i];
      return;
    }
  }
  zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
}

// Takes the locks of a split in order and releases the ones it took.
class SplitLocks {
 public:
  SplitLocks(uint32_t head, uint32_t g)
      : head_(GSTO_CHAIN_LOCK | head), grp_(GSTO_GROUP_LOCK | static_cast<uint64_t>(gsto_group(g))),
        g_(GSTO_CHAIN_LOCK | g) {
    sto_glock(head_, LOCK_IX, -1);
    n_ = 1;
    sto_lock(grp_, LOCK_IX, -1);
    n_ = 2;
    sto_lock(g_, LOCK_X, -1);
    n_ = 3;
  }
  void lock_new(uint32_t g2) {
    g2_ = GSTO_CHAIN_LOCK | g2;
    sto_lock(g2_, LOCK_X, -1);
    n_ = 4;
  }
  ~SplitLocks() {
    if (n_ >= 4) sto_unlock(g2_, LOCK_X);
    if (n_ >= 3) sto_unlock(g_, LOCK_X);
    if (n_ >= 2) sto_unlock(grp_, LOCK_IX);
    if (n_ >= 1) sto_gunlock(head_, LOCK_IX);
  }
  SplitLocks(const SplitLocks &) = delete;
  SplitLocks &operator=(const SplitLocks &) = delete;

 private:
  uint64_t head_, grp_, g_, g2_ = 0;
  int n_ = 0;
};

// A split that failed before its link: nothing names G1's new stores or
// G2 yet, so they go again. One that cannot go is traced and left to the
// sweeps of a start after a crash.
void drop_split_targets(const GStore &g1, uint32_t n2) {
  try {
    std::vector<GStoreCopy> copies;
    for (int i = 0; i < g1.store_num(); i++)
      if (g1.node_id[i] && g1.store_no[i]) copies.push_back({g1.node_id[i], g1.store_no[i]});
    drop_gstore_copys(copies);
    if (n2 != 0) sys_free_gstore(n2);
  } catch (const ZPEx &e) {
    reg_sys_trace("GSTO_WARNING", "the new stores of a failed let split stay (gstore %d, error %d)",
                  static_cast<int>(n2), static_cast<int>(e.number));
  }
}

}  // namespace

// Contract: one split per split count that the inserter saw: under the
// cluster-wide IX lock of the partition's head, the group's IX lock and
// the X lock of G, G keeps its number and gets new copies (G1, split count
// + 1) and a new global store G2 (object key, the partition's head, zone
// id zone) follows it in the chain; the major copy's node moves the leaves
// of the lower keys, about half of the let's row bytes, to G1's copies and
// the rest to G2's (page_split, which returns G2's descriptor). A page split that fails at levels 1 to 3
// is tried again after 50 ms with the target copies emptied, SPLIT_TRIES
// times in all, then its error passes on. Every node that has the index
// open learns the new let (here: the split notice of this node, whose open
// index takes it through apply, or whose table being opened keeps it for
// later); G1, G2 and, when G was the tail, the head's tail are linked under
// one redo record (sys_link_split_gstores), and the old copies are put on
// the delayed-drop list, which takes them out of the major state so that
// inserters that chose them choose again. A split that fails before the
// link drops G1's new stores and frees G2 again. A crash before the link leaves
// G with its old copies and every row: G1's new stores are dropped at the
// next start as stores no record lists, and G2, made for good before the
// page split but linked by nothing, is freed then (free_unlinked_gstores).
// debug_name, when set, names the debug line of each attempt.
size_t btlet_desc_len(const Btlet *let) {
  uint16_t n;
  std::memcpy(&n, reinterpret_cast<const char *>(let) + 4, 2);
  return n < 8 ? 8 : n;
}

void idx_split_let(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                   int copy_num, const char *debug_name, bool keep_zone, const LetPageSplit &page_split,
                   const LetSplitApply &apply, size_t (*let_len)(const Btlet *)) {
  SplitLocks locks(head, g);
  GStore old;
  if (!reget_gstore(g, old)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  if (old.store_num() == 0 || static_cast<unsigned>(old.split_num()) != split) return;
  if (old.dup_mask) {
    sys_drop_gstore_dups(old);
    old.dup_mask = 0;
  }
  GStore g1 = old;
  g1.set_split_num(static_cast<int>((split + 1) & 15));
  sys_create_gstore_copys(g1, copy_num, old.store_type());
  GStore g2{};
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(db_id)) << 32 | static_cast<uint32_t>(table_id);
  uint32_t n2 = 0;
  Btlet *d = nullptr;
  try {
    n2 = sys_create_gstore(old.node_id[0], key, head, copy_num, old.store_type(), &g2, old.encry_id,
                           keep_zone ? old.zone_id & 0x7F : 0);
    locks.lock_new(n2);
    get_gstore(n2, g2);
    for (int attempt = 1;; attempt++) {
      if (debug_name != nullptr)
        debug_printf(debug_name,
                     "GSTO1{%d([%d,%d],[%d,%d],[%d,%d])} => STO{[%d,%d],[%d,%d],[%d,%d])}+GSTO2{%d([%d,%d],[%d,%d],[%d,%d])} ",
                     g, old.node_id[0], old.store_no[0], old.node_id[1], old.store_no[1], old.node_id[2], old.store_no[2],
                     g1.node_id[0], g1.store_no[0], g1.node_id[1], g1.store_no[1], g1.node_id[2], g1.store_no[2], n2,
                     g2.node_id[0], g2.store_no[0], g2.node_id[1], g2.store_no[1], g2.node_id[2], g2.store_no[2]);
      uint16_t node;
      uint32_t sto;
      major_of(old, node, sto);
      try {
        if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote split: no transport yet
        d = page_split(node, sto, g1, g2);
        break;
      } catch (const ZPEx &e) {
        if (e.level < 1 || e.level > 3 || attempt >= SPLIT_TRIES) throw;
      }
      usleep(50000);
      GStore fresh;
      if (reget_gstore(g, fresh)) {
        old.copies = fresh.copies;
        for (int i = 0; i < 3; i++) {
          old.node_id[i] = fresh.node_id[i];
          old.store_no[i] = fresh.store_no[i];
        }
      }
      sys_set_mirror_info(old);
      sys_set_mirror_info(g1);
      sys_set_mirror_info(g2);
      sys_zero_gstore_copys(g1);
      sys_zero_gstore_copys(g2);
    }
  } catch (...) {
    drop_split_targets(g1, n2);
    throw;
  }
  bool was_tail = g1.next_no == 0;
  g2.next_no = g1.next_no;
  g1.next_no = n2;
  g1.lsn++;
  g2.lsn++;
  GStore hrec{};
  bool save_head = false;
  if (was_tail) {  // the chain's head names its tail
    if (g == head) {
      g1.head_tail_no = n2;
    } else if (reget_gstore(head, hrec)) {
      hrec.head_tail_no = n2;
      hrec.lsn++;
      save_head = true;
    }
  }
  try {
    Index *x = btidx_split_notice ? btidx_split_notice(db_id, table_id, index_id, part, g, d, let_len(d), g1, g2)
               : btidx_find_index   ? btidx_find_index(db_id, table_id, index_id)
                                    : nullptr;
    if (x) apply(x, part, g, d, g1, g2);
    crash_point(CP_LET_LINK);
    sys_link_split_gstores(g1, g2, save_head ? &hrec : nullptr);
  } catch (...) {
    mc_free(d);
    throw;
  }
  mc_free(d);
  // Old copies on other nodes cannot exist without the cluster transport.
  for (int i = 0; i < old.store_num(); i++)
    if (old.node_id[i] == my_node_id && old.store_no[i]) delay_drop_store(old.store_no[i]);
}

// Contract: idx_split_let with the B-tree page split, G2 in G's storage zone,
// and the debug line "sys_split_btlet".
void sys_split_btlet(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                     int copy_num, int n, const uint16_t *types) {
  idx_split_let(db_id, table_id, index_id, part, head, g, split, copy_num, "sys_split_btlet", true,
                [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) { return split_btlet(node, sto, g1, g2, n, types); },
                add_new_split_btlet);
}

// Contract: idx_split_let with the iotlet page split (the new iotlet's
// descriptor is built from the first row that moved), G2 in zone 0, and no
// debug line.
void sys_split_iotlet(int db_id, int table_id, int index_id, int part, uint32_t head, uint32_t g, unsigned split,
                      int copy_num, int n, const uint16_t *types) {
  idx_split_let(db_id, table_id, index_id, part, head, g, split, copy_num, nullptr, false,
                [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) { return split_iotlet(node, sto, g1, g2, n, types); },
                add_new_split_btlet);
}

// Contract (temporary lets): G, the full let's temporary global store, keeps
// its number and gets a new temporary local store T; a new temporary global
// store N (same key, the partition's head, store type 1, G's encryptor)
// follows G in the chain. The rows of G's old local store D are split
// between T (lower half) and N (upper half), N's let descriptor goes into
// the partition's list right after G's, and D is dropped. Until the split
// has succeeded nothing is changed: a failure frees T and N.
void idx_split_tmp_let(Index *x, int part, uint32_t g, const LetPageSplit &page_split, const LetSplitApply &apply) {
  GStore *gr = get_tmp_gstore(g);
  if (gr == nullptr || gr->store_num() == 0) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
  const uint32_t d = gr->store_no[0];
  const uint32_t head = x->partis[part].head_gsto;
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(x->db_id)) << 32 | static_cast<uint32_t>(x->table_id);
  GStore *nr = create_tmp_gstore(key, head, 1, gr->encry_id);
  Store *t = nullptr;
  Btlet *desc = nullptr;
  GStore g1 = *gr;
  try {
    t = create_tmp_store(g, 1, gr->encry_id, 0, 0, -1);
    g1.store_no[0] = t->sto_no;
    GStore g2 = *nr;
    desc = page_split(static_cast<uint16_t>(my_node_id), d, g1, g2);
  } catch (...) {
    if (t != nullptr) drop_tmp_store(t->sto_no);
    drop_tmp_gstores(nr->gsto_no);
    throw;
  }
  GStore *h = get_tmp_gstore(head);
  {
    MutexGuard lk(&tmp_gsto_spin);
    nr->next_no = gr->next_no;
    gr->next_no = nr->gsto_no;
    gr->store_no[0] = t->sto_no;
    if (nr->next_no == 0 && h != nullptr) h->head_tail_no = nr->gsto_no;  // the chain's head names its tail
  }
  try {
    apply(x, part, g, desc, *gr, *nr);
  } catch (...) {
    mc_free(desc);
    throw;
  }
  mc_free(desc);
  drop_tmp_store(d);
}

void split_tmp_btlet(Index *x, int part, uint32_t g) {
  idx_split_tmp_let(
      x, part, g,
      [&](uint16_t node, uint32_t sto, GStore &g1, GStore &g2) {
        return split_btlet(node, sto, g1, g2, x->key_num, x->key_types);
      },
      add_new_split_btlet);
}
