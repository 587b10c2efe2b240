// Insert controls, the modify key and the data stores of an open table.
#include "catalog/tab_insctl.h"

#include <pthread.h>

#include <cstring>

#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "parser/nodes.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/rowpos.h"
#include "types/ttype.h"

namespace {

// The insert rings' mutexes, made ready before main.
struct RingMutexes {
  pthread_mutex_t m[128];
  RingMutexes() {
    for (pthread_mutex_t &x : m) pthread_mutex_init(&x, nullptr);
  }
};
RingMutexes ring_mutexes;

int parti_store_count(const Table *t) {
  int subs = t->subparti_num > 0 ? t->subparti_num : 1;
  int partis = t->parti_num > 0 ? t->parti_num : 1;
  return partis * subs;
}

int chain_length(uint32_t head) {
  int n = 0;
  for (uint32_t g = head; g != 0; g = get_next_gstore(g, nullptr)) n++;
  return n;
}

// Contract: the chain from head (0: none, the control stays empty) gets at
// least n stores (appended behind the tail; a store that another thread
// appended meanwhile counts), and ctl
// receives the last n of them in chain order.
void fill_insert_ctl(uint32_t head, int n, InsCtl *ctl) {
  if (head == 0) return;  // a partition without a store has no chain to extend
  int len = chain_length(head);
  while (len < n) {
    append_gstore(head, get_tail_gstore(head, nullptr), nullptr);
    len = chain_length(head);
  }
  uint32_t g = head;
  for (int i = 0; i < len - n; i++) g = get_next_gstore(g, nullptr);
  for (int i = 0; i < n; i++) {
    ctl->gsto_nos[i] = g;
    g = get_next_gstore(g, nullptr);
  }
}

bool is_float(const TType *type) { return type != nullptr && (type->type_id == TID_R4 || type->type_id == TID_R8); }

// Contract: the estimated key length of an index: per key column, a CHAR
// adds its declared length (the scale word), a NUMERIC its precision (the
// upper half of the scale word, signed), any other type its fixed size when
// positive, else 32.
int32_t compute_idx_key_len(const Table *t, const Index *x) {
  int32_t len = 0;
  for (int i = 0; i < x->key_num; i++) {
    const Field &f = t->fields[x->fields[i].field_no];
    int32_t id = f.type != nullptr ? f.type->type_id : 0;
    if (id == TID_CHAR)
      len += f.scale;
    else if (id == TID_NUM)
      len += static_cast<int16_t>(static_cast<uint32_t>(f.scale) >> 16);
    else
      len += f.type != nullptr && f.type->fixed_size > 0 ? f.type->fixed_size : 32;
  }
  return len;
}

// A primary or unique index whose keys are all columns of t, none of them a
// floating-point one, can identify a row.
bool key_candidate(const Table *t, const Index *x) {
  if (!x->is_primary && !x->is_unique) return false;
  if (x->key_num < 1) return false;
  for (int i = 0; i < x->key_num; i++) {
    const IdxField &k = x->fields[i];
    if (k.func_expr != nullptr || k.field_no < 0 || k.field_no >= t->field_num) return false;
    if (is_float(t->fields[k.field_no].type)) return false;
  }
  return true;
}

// Makes room for n key columns: a larger array replaces the old one, a
// smaller need reuses it.
void key_room(Table *t, int n, bool always_new) {
  if (!always_new && n <= t->modi_key_num && t->modi_keys != nullptr) return;
  mc_free(t->modi_keys);
  t->modi_keys = static_cast<int32_t *>(mc_alloc0(t->mem, sizeof(int32_t) * static_cast<size_t>(n)));
}

}  // namespace

void build_insert_ctls(Table *t) {
  if (t->hotspot_num <= 1) return;
  int n = parti_store_count(t);
  t->ins_ctls = static_cast<InsCtl **>(mc_alloc0(t->mem, sizeof(InsCtl *) * static_cast<size_t>(n)));
  for (int p = 0; p < n; p++) t->ins_ctls[p] = build_parti_insert_ctl(t, p);
}

InsCtl *build_parti_insert_ctl(Table *t, int p) {
  int n = t->hotspot_num;
  auto *ctl = static_cast<InsCtl *>(
      mc_alloc0(t->mem, sizeof(InsCtl) + sizeof(uint32_t) * static_cast<size_t>(n > 1 ? n - 1 : 0)));
  ctl->num = n;
  fill_insert_ctl(t->gsto_nos[p], n, ctl);
  return ctl;
}

void rebuild_insert_ctls(Table *t) {
  if (t->hotspot_num < 2 || t->ins_ctls == nullptr) return;
  int n = parti_store_count(t);
  for (int p = 0; p < n; p++)
    if (t->ins_ctls[p] != nullptr) fill_insert_ctl(t->gsto_nos[p], t->ins_ctls[p]->num, t->ins_ctls[p]);
}

// Contract: under build_modify_lock. The best candidate index (fewest key
// columns, then the shortest estimated key, then the earliest in the index
// list) gives the key in key order; without one, every column whose type
// is not floating-point, not a large object and compares gives it, in
// column order. Each key column gets its key flag; flags of an earlier key
// stay.
void build_modify_key(Table *t, bool force) {
  MutexGuard guard(&build_modify_lock);
  if (!force && t->modi_key_num > 0) return;
  const Index *best = nullptr;
  int32_t best_len = 0;
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<const Index *>(lfirst(c));
    if (!key_candidate(t, x)) continue;
    int32_t len = compute_idx_key_len(t, x);
    if (best == nullptr || x->key_num < best->key_num || (x->key_num == best->key_num && len < best_len)) {
      best = x;
      best_len = len;
    }
  }
  if (best != nullptr) {
    key_room(t, best->key_num, false);
    for (int i = 0; i < best->key_num; i++) {
      int32_t fno = best->fields[i].field_no;
      t->modi_keys[i] = fno;
      t->fields[fno].is_key = true;
    }
    t->modi_key_num = best->key_num;
    return;
  }
  int n = 0;
  for (int i = 0; i < t->field_num; i++) {
    const TType *type = t->fields[i].type;
    if (type != nullptr && !is_float(type) && !type->is_large && type->compare != nullptr) n++;
  }
  if (n > 0) {
    key_room(t, n, true);
    n = 0;
    for (int i = 0; i < t->field_num; i++) {
      const TType *type = t->fields[i].type;
      if (type == nullptr || is_float(type) || type->is_large || type->compare == nullptr) continue;
      t->modi_keys[n++] = i;
      t->fields[i].is_key = true;
    }
  }
  t->modi_key_num = n;
}

void collect_tab_store(Table *t, XVector<Tablet> &out) {
  if (t->table_type == TAB_IOT) {
    if (t->primary != nullptr)
      for (int p = 0; p < idx_parti_count(t->primary); p++) collect_chain_stores(t->primary->partis[p].head_gsto, out);
  } else if (t->gsto_nos != nullptr) {
    int n = parti_store_count(t);
    for (int p = 0; p < n; p++) collect_chain_stores(t->gsto_nos[p], out);
  }
  sort_tablet_tab(out);
}

pthread_mutex_t *ins_ring_mutex(uint32_t head) { return &ring_mutexes.m[head & 0x7F]; }
