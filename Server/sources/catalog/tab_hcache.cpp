// The row hash cache of a table: see tab_hcache.h.
#include "catalog/tab_hcache.h"

#include <atomic>
#include <cstring>

#include "catalog/cata_objs.h"
#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/cur_row.h"
#include "catalog/exec_calls.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/sql_print.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/undo_item.h"
#include "txn/lock.h"
#include "txn/undo_apply.h"

namespace {

// Tables with a cache on this node: while there are none, the rollback
// side costs nothing.
std::atomic<int> hcache_live{0};

// Gives the chain's blocks back to the pool (unlinking them from the
// building thread's clean-up ring while they are still in it) and the
// large pieces to the table's context.
void hcache_free_rows(Table *t) { free_sga_mems(&t->row_cache); }

// The blocks of a finished build leave the building thread's ring of
// clean-up callbacks: they belong to the table from now on, not to the
// request that loaded it.
void hcache_keep_blocks(Table *t) {
  SGALink *ring = &t->row_cache.ring;
  for (SGALink *l = ring->next; l != ring; l = l->next) {
    auto *blk = reinterpret_cast<SGABlk *>(reinterpret_cast<char *>(l) - offsetof(SGABlk, link));
    if (blk->cb_prev != nullptr && blk->cb_next != nullptr) {
      blk->cb_prev->next = blk->cb_next;
      blk->cb_next->prev = blk->cb_prev;
    }
    blk->cb_prev = nullptr;
    blk->cb_next = nullptr;
  }
}

// The scan of the build with its workspace; stopped, cleaned and freed
// however the build ends.
struct RowScanRun {
  Scan *scan = nullptr;
  char *ws = nullptr;
  bool inited = false;
  ~RowScanRun() {
    if (inited) {
      try {
        cat_scan_stop(scan, ws);
      } catch (ZPEx &) {
      }
      cat_scan_clean(scan, ws);
    }
    mc_free(ws);
    mc_free(scan);
  }
};

// Contract: every global store of every (sub-)partition chain of t is
// looked at through its major copy; a copy on this node is quiet while no
// transaction (the caller's included) holds its store lock for a change,
// and its change number is added to *changes. A store whose major copy is
// on another node is not looked at. A store that cannot be looked up (an
// error of level ERROR or below, whose record is dropped) counts as not
// quiet.
bool hcache_stores_quiet(const Table *t, uint64_t *changes) {
  const int n = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
  Thd *thd = curr_thd();
  ThdErrSave saved(thd);
  try {
    for (int i = 0; i < n; i++) {
      for (uint32_t g = t->gsto_nos != nullptr ? t->gsto_nos[i] : t->gsto_no; g != 0; g = get_next_gstore(g, nullptr)) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(g, node, sto, split);
        if (node != my_node_id) continue;
        const Store *s = get_store(sto);
        if (s == nullptr) continue;
        if (lock_held_for_change(store_lock_id(s->sto_no))) return false;
        *changes += __atomic_load_n(&s->lsn, __ATOMIC_ACQUIRE);
      }
    }
  } catch (const ZPEx &x) {
    if (x.level > ZP_ERROR) throw;
    saved.restore(thd);
    return false;
  }
  return true;
}

}  // namespace

uint32_t tab_hash_row(const Table *t, const SRow *row) {
  const int n = srow_col_num(row);
  int32_t h = 0;
  for (int i = 0; i < t->hash_key_num; i++) {
    const int c = t->hash_keys[i];
    int len = 0;
    const char *p = "";
    if (c >= 0 && c < n && !srow_is_null(row, c)) p = srow_col(row, c, &len);
    h = tag_hash(h, p, len);
  }
  return static_cast<uint32_t>(h);
}

// Contract: the scan of the table's stored row images is built in the
// current context from a workspace counter of 0 (the thread's counter comes
// back however the construction ends) and run over a zeroed workspace of
// the length it reserved. An earlier cache goes. The stored rows are the
// committed ones only while no transaction has changes open on the table:
// the build is made only when the table's stores are quiet before the scan
// and still quiet, with the same change numbers, after it; otherwise the
// table is left without a cache (its lookups read the table, which judges
// visibility) until its definition is loaded again. When the scan begins,
// the bucket array is allocated from the table's context; every row is
// hashed and copied into an entry of the row-cache chain, pushed at the
// head of its bucket. An entry the chain cannot take gives every block
// back, frees the buckets and ends the build without a cache. At the end
// the chain's blocks leave the thread's clean-up ring and the buckets are
// published. An error of the scan frees what was built and passes out.
void build_tab_hash_cache(Table *t) {
  MemCtx *m = curr_mem();
  RowScanRun run;
  const int32_t saved = cat_ws_counter();
  int32_t len = 0;
  cat_set_ws_counter(0);
  try {
    run.scan = cat_srow_scan(m, t);
    len = cat_ws_counter();
  } catch (...) {
    cat_set_ws_counter(saved);
    throw;
  }
  cat_set_ws_counter(saved);
  run.ws = static_cast<char *>(mc_alloc0(m, static_cast<size_t>(len) + 8));
  // An earlier cache goes first: a table that now yields no row keeps none.
  drop_tab_hash_cache(t);
  hcache_free_rows(t);
  uint64_t changes_before = 0;
  if (!hcache_stores_quiet(t, &changes_before)) return;
  void **buckets = nullptr;
  try {
    cat_scan_init(run.scan, run.ws);
    run.inited = true;
    if (!cat_scan_begin(run.scan, run.ws)) return;
    buckets = static_cast<void **>(mc_alloc0(t->mem, sizeof(void *) * HCACHE_BUCKETS));
    while (cat_scan_next(run.scan, run.ws)) {
      const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
      const int rlen = srow_len(row);
      const uint32_t h = tab_hash_row(t, row);
      auto *e = static_cast<HashRow *>(alloc_sga_mem(&t->row_cache, static_cast<int>(sizeof(HashRow)) + rlen));
      if (e == nullptr) {
        hcache_free_rows(t);
        mc_free(buckets);
        return;
      }
      e->hash = h;
      std::memcpy(e->body, row, static_cast<size_t>(rlen));
      e->next = static_cast<HashRow *>(buckets[h & HCACHE_MASK]);
      buckets[h & HCACHE_MASK] = e;
    }
  } catch (...) {
    hcache_free_rows(t);
    mc_free(buckets);
    throw;
  }
  uint64_t changes_after = 0;
  if (!hcache_stores_quiet(t, &changes_after) || changes_after != changes_before) {
    hcache_free_rows(t);
    mc_free(buckets);
    return;
  }
  hcache_keep_blocks(t);
  hcache_live.fetch_add(1);
  __atomic_store_n(&t->hash_buckets, buckets, __ATOMIC_RELEASE);
}

namespace {

// Frees a detached bucket array with the entries of the table's row chain.
void hcache_release(Table *t, void **b) {
  hcache_free_rows(t);
  mc_free(b);
  hcache_live.fetch_sub(1);
}

// Frees the retired cache once no reader is left; whoever takes it from the
// table frees it.
void hcache_reap(Table *t) {
  if (__atomic_load_n(&t->hash_readers, __ATOMIC_SEQ_CST) != 0) return;
  void **r = __atomic_exchange_n(&t->hash_retired, nullptr, __ATOMIC_SEQ_CST);
  if (r != nullptr) hcache_release(t, r);
}

}  // namespace

// Contract: whoever takes the bucket pointer away retires the cache, which
// is freed at once when no scan reads it, else by the last reader's unpin
// (a reader counts itself before it loads the pointer, so a reader that
// found the cache is counted when the drop looks). A table without a cache
// is left alone, apart from a retired cache whose readers are gone.
void drop_tab_hash_cache(Table *t) {
  if (__atomic_load_n(&t->hash_buckets, __ATOMIC_ACQUIRE) == nullptr) {
    if (__atomic_load_n(&t->hash_retired, __ATOMIC_ACQUIRE) != nullptr) hcache_reap(t);
    return;
  }
  void **b = __atomic_exchange_n(&t->hash_buckets, nullptr, __ATOMIC_SEQ_CST);
  if (b == nullptr) return;
  __atomic_store_n(&t->hash_retired, b, __ATOMIC_SEQ_CST);
  hcache_reap(t);
}

void **pin_tab_hash_cache(Table *t) {
  __atomic_fetch_add(&t->hash_readers, 1, __ATOMIC_SEQ_CST);
  void **b = __atomic_load_n(&t->hash_buckets, __ATOMIC_SEQ_CST);
  if (b == nullptr) unpin_tab_hash_cache(t);
  return b;
}

void unpin_tab_hash_cache(Table *t) {
  if (__atomic_sub_fetch(&t->hash_readers, 1, __ATOMIC_SEQ_CST) == 0 &&
      __atomic_load_n(&t->hash_retired, __ATOMIC_SEQ_CST) != nullptr)
    hcache_reap(t);
}

char *cache_hash_key_text(const char *const *names, int n) {
  if (n <= 0) return nullptr;
  size_t cap = 1;
  for (int i = 0; i < n; i++) cap += 3 * std::strlen(names[i]) + 4;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), cap));
  char *o = out;
  for (int i = 0; i < n; i++) {
    if (i > 0) *o++ = ',';
    std_name(names[i], o);
    o += std::strlen(o);
  }
  *o = 0;
  return out;
}

bool write_cache_hash_key(int db, int table_id, const char *text) {
  Table *st = get_sys_table(0, "SYS_TABLES");
  if (st == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_TABLES");
  ZPVar k = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), db, st, "TABLE_ID", &k, true));
  if (!s->begin() || !s->next()) return false;
  SysRowRec r(st);
  if (text != nullptr) {
    set_field_str(r.get(), st, "CACHE_HASH_KEY", text);
  } else {
    const int c = get_field_no(st, "CACHE_HASH_KEY");
    if (c < 0) zp_raise(ZP_ERROR, ERR_FIELD_NO_EXIST, "CACHE_HASH_KEY");
    ZPVar &v = r.get()->cols[c];
    v = ZPVar{};
    v.flags2 = 0x02;  // an assigned NULL, not a column left as it was
  }
  r.update(s.get());
  return true;
}

void rewrite_cache_hash_key(Table *t) {
  if (t->hash_key_num <= 0) return;
  const char **names = static_cast<const char **>(mc_alloc(curr_mem(), sizeof(char *) * t->hash_key_num));
  for (int i = 0; i < t->hash_key_num; i++) names[i] = t->fields[t->hash_keys[i]].name;
  const char *text = cache_hash_key_text(names, t->hash_key_num);
  mc_free(names);
  if (!write_cache_hash_key(t->db_id, t->obj_id, text)) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, t->name);
}

// ---- the rollback side ------------------------------------------------------------

namespace {

constexpr int kHcUndoKinds = 4;  // UNDO_HEAP_INSERT .. UNDO_HEAP_DEL
UndoApplyFn hc_inner[kHcUndoKinds];
pthread_mutex_t hc_install_mutex = PTHREAD_MUTEX_INITIALIZER;

uint64_t hc_item_row_pos(const UndoItem *item) {
  switch (item->h.type) {
    case UNDO_HEAP_INSERT: return reinterpret_cast<const UndoHeapInsert *>(item)->row_pos;
    case UNDO_HEAP_REPLACE: return reinterpret_cast<const UndoHeapReplace *>(item)->row_pos;
    case UNDO_PART_UPDATE: return reinterpret_cast<const UndoPartUpdate *>(item)->row_pos;
    default: return reinterpret_cast<const UndoHeapDel *>(item)->row_pos;
  }
}

// Takes the row change back, then drops the cache of the table that owns
// the row's global store when that table is cached on this node.
void hc_undo_heap(const UndoItem *item) {
  const int k = item->h.type - UNDO_HEAP_INSERT;
  if (hc_inner[k] != nullptr) hc_inner[k](item);
  if (hcache_live.load() == 0) return;
  // The row is back as it was; a failed look-up must not turn that into a
  // failed rollback.
  ThdErrSave saved(curr_thd());
  try {
    // The item names the local store of the copy it changed.
    const Store *sto = get_store(row_pos_store(hc_item_row_pos(item)));
    GStore g{};
    if (sto == nullptr || !get_gstore(sto->gsto_no, g) || g.obj_key == 0) return;
    ZPDBObj *o = cache_get_obj(static_cast<int>(g.obj_key >> 32), static_cast<int>(g.obj_key & 0xFFFFFFFFu));
    if (o != nullptr && o->obj_type == OBJ_TABLE) drop_tab_hash_cache(static_cast<Table *>(o));
  } catch (ZPEx &) {
    saved.restore(curr_thd());
  }
}

}  // namespace

// Contract: each heap row action in place becomes the inner action of the
// wrapper (an installed wrapper keeps its inner one). Runs while no
// rollback runs (boot, test set-up): a rollback between the swap and the
// inner action's record would miss the inner action.
void install_hash_cache_undo() {
  MutexGuard g(&hc_install_mutex);
  for (int k = 0; k < kHcUndoKinds; k++) {
    UndoApplyFn old = reg_undo_applier(UNDO_HEAP_INSERT + k, hc_undo_heap);
    if (old != hc_undo_heap) hc_inner[k] = old;
  }
}
