// The B-tree probe by a list of keys: the second begin of BtIdxScan, which
// index joins call with a batch of keys computed from their outer rows.
//
// The keys are sorted (equal keys become adjacent and are searched once,
// and the keys of one let become adjacent), routed to the index parts and
// lets that can hold them, looked up store by store under one store lock
// each, and the positions found are read through the row fetch like those
// of a range scan (sorted, without repeats, so a row matched by several
// keys comes once per batch).
#include <pthread.h>

#include <cstring>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "executor/idxfetch.h"
#include "executor/idxscan.h"
#include "executor/keyprobe.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btkey_sort.h"
#include "storage/btlet.h"
#include "storage/parti.h"
#include "storage/store.h"

namespace keyprobe {

constexpr uint16_t kDescKey = 0x8000;
constexpr int kRelockKeys = 64;  // keys looked up in a part between two takes of its read lock

// Orders two probe keys: column by column over the shorter one's columns,
// then the shorter first.
int probe_cmp(Key *a, Key *b) {
  if (a->n <= b->n) {
    int r = key_cmp(a, b);
    return r != 0 ? r : (a->n < b->n ? -1 : 0);
  }
  int r = key_cmp(b, a);
  return r != 0 ? -r : 1;
}

// Contract: keys[0 .. count - 1] in probe_cmp's order. When every key has
// the same column count and a first column that is neither a marker nor
// NULL, of one type word with key images (integers, dates, NUMERIC, text
// under an image-taking collation), they are sorted by those images first
// and probe_cmp decides only between equal images (bt_prefix_sort: the
// order std::sort by probe_cmp gives); otherwise by probe_cmp alone.
void sort_probe_keys(XVector<Key *> &keys) {
  const int count = keys.count;
  if (count < 2) return;
  bool images = true;
  const int n = keys[0]->n;
  const int32_t t = n > 0 ? key_col(keys[0], 0)->type : 0;
  for (int i = 0; i < count && images; i++) {
    const Key *k = keys[i];
    const KeyCol *c = k->n > 0 ? key_col(k, 0) : nullptr;
    images = k->n == n && c != nullptr && c->marker == 0 && c->type == t && !var_is_null(&c->val);
  }
  if (!images) {
    int pivot = 2;
    QuickSort(keys, 0, count - 1, pivot, probe_cmp);
    return;
  }
  std::vector<Key *> rows(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) rows[static_cast<size_t>(i)] = keys[i];
  auto col0 = [](Key *k, int *len) -> const char * {
    const KeyCol *c = key_col(k, 0);
    *len = static_cast<int>(c->val.len);
    return var_data(&c->val);
  };
  auto cmp = [](Key *a, Key *b) { return probe_cmp(a, b); };
  // Equal whole images over a one-column key are equal keys: any order.
  auto tie = [](Key *) { return 0; };
  bt_prefix_sort(rows.data(), rows.size(), t, n, col0, cmp, tie);
  for (int i = 0; i < count; i++) keys[i] = rows[static_cast<size_t>(i)];
}

// The duplicate rule: a key is passed over when a key was taken before and
// it has no columns, or when it has the columns of the last key taken and
// they all compare equal.
bool is_repeat(Key *k, Key *last) {
  if (!last) return false;
  if (k->n <= 0) return true;
  return k->n == last->n && key_cmp(k, last) == 0;
}

// The shared read lock of one part's let list, dropped and taken again on
// request; released when the holder goes.
class ListRead {
 public:
  ~ListRead() { release(); }
  void hold(Index *x, int part) {
    release();
    lock_ = btlist_lock(&x->partis[part]);
    pthread_rwlock_rdlock(lock_);
  }
  void release() {
    if (lock_) pthread_rwlock_unlock(lock_);
    lock_ = nullptr;
  }
  void retake() {
    pthread_rwlock_t *l = lock_;
    release();
    if (l) {
      lock_ = l;
      pthread_rwlock_rdlock(lock_);
    }
  }

 private:
  pthread_rwlock_t *lock_ = nullptr;
};

// Routes keys to the lets of one part under its list read lock: appends
// one probe per let that can hold the key. The serving copies of the last
// span of lets are kept for the next key of the same part and span
// (sorted keys mostly share their let), until forget(), which the holder
// calls whenever the read lock was let go.
class KeyRouter {
 public:
  KeyRouter(Index *x, int mode) : x_(x), mode_(mode) {}
  ~KeyRouter() { forget(); }
  KeyRouter(const KeyRouter &) = delete;
  KeyRouter &operator=(const KeyRouter &) = delete;

  void route(int part, Key *k, XVector2<KeyEx> &probes) {
    int start = start_, end = end_;
    if (!pick_btlet_span(x_, part, k, start, end, part == part_)) return;
    if (part != part_ || start != start_ || end != end_) {
      forget();
      lets_ = pick_btlets_of_span(x_, part, start, end, count_, mode_);
      part_ = part;
      start_ = start;
      end_ = end;
    }
    for (int l = 0; l < count_; l++) probes.add(KeyEx{lets_[l].node, lets_[l].sto_no, k});
  }
  void forget() {
    mc_free(lets_);
    lets_ = nullptr;
    count_ = 0;
    part_ = -1;
  }

 private:
  Index *x_;
  int mode_;
  int part_ = -1, start_ = 0, end_ = -1, count_ = 0;
  LetPair *lets_ = nullptr;
};

// Whether partition p can hold keys led by k's columns: exactly the
// partition the leading columns route to when k covers the partition key,
// else any.
bool parti_may_hold(Index *x, Key *k, int p) {
  if (k->n < x->parti_key_num) return true;
  return get_parti_no(x, k) == p;
}

}  // namespace keyprobe

using namespace keyprobe;

// Contract (routing): keys go to parts by their values only when the
// index's leading key columns are its partition key columns followed by
// its sub-partition key columns: when the first key covers exactly those
// columns each key goes to the one part that holds it (keys that no part
// holds are passed over), otherwise each key is tried in every partition
// that the key's leading columns admit. Any other index tries every key in
// every part. The read lock of a part's let list is held while keys are
// routed in it, dropped and taken again every 64 keys. Positions are
// sorted and de-duplicated. cap > 0 keeps at most cap positions per key
// and let searched.
void BtIdxScan::collect_rowpos(char *ws, XVector<Key *> &keys, int cap) {
  BtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  Table *t = s->tab.table;
  s->key_num = x->key_num;
  for (int c = 0; c < x->key_num; c++) {
    if ((x->key_types[c] & kDescKey) == 0) continue;
    for (int i = 0; i < keys.count; i++)
      if (keys[i]->n > c) key_col(keys[i], c)->type |= kDescKey;
  }
  // Keys computed from rows read in index order come sorted already; one
  // pass finds out and spares the partitioning.
  bool sorted = true;
  for (int i = 1; i < keys.count && sorted; i++) sorted = probe_cmp(keys[i - 1], keys[i]) <= 0;
  if (!sorted) sort_probe_keys(keys);
  s->mode = idx_read_mode(lock_rows, read_newest, t, x, false);
  bool parted = x->parti_type != PARTI_NONE;
  bool sub = parted && x->subparti_type != PARTI_NONE;
  int pn = parted && x->parti_num > 0 ? x->parti_num : 1;
  int sn = sub && x->subparti_num > 0 ? x->subparti_num : 1;
  int route = 0;
  if (keys.count > 0 && parted && x->keys_lead_parti)
    route = keys[0]->n == x->parti_key_num + (sub ? x->subparti_key_num : 0) ? 1 : 2;

  XVector2<KeyEx> probes;
  XVector1K<long long> pos;
  try {
    {
      PartiMapLock map_lock(t);
      ListRead rd;
      KeyRouter router(x, s->mode);
      if (route == 1) {
        Key *last = nullptr;
        int held = -1;
        for (int i = 0; i < keys.count; i++) {
          Key *k = keys[i];
          if (is_repeat(k, last)) continue;
          last = k;
          int part = get_parti_no(x, k);
          if (part >= 0 && sub) {
            int sp = get_subparti_no1(x, k);
            part = sp >= 0 ? part * sn + sp : -1;
          }
          if (part < 0) continue;
          if (part != held) {
            router.forget();
            rd.hold(x, part);
            held = part;
          }
          router.route(part, k, probes);
        }
      } else {
        for (int p = 0; p < pn; p++)
          for (int sp = 0; sp < sn; sp++) {
            int part = p * sn + sp;
            router.forget();
            rd.hold(x, part);
            Key *last = nullptr;
            int looked = 0;
            for (int i = 0; i < keys.count; i++) {
              Key *k = keys[i];
              if (is_repeat(k, last)) continue;
              last = k;
              if (route == 2 && !parti_may_hold(x, k, p)) continue;
              if (looked > 0 && looked % kRelockKeys == 0) {
                router.forget();
                rd.retake();
              }
              looked++;
              router.route(part, k, probes);
            }
            router.forget();
            rd.release();
          }
      }
    }
    int at = 0;
    while (at < probes.count) {
      // Stores on other nodes are searched there once the remote storage
      // services exist.
      if (probes[at].node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
      collect_bt_rowposs(probes, s->key_num, at, pos, cap);
    }
  } catch (...) {
    probes.clear();
    pos.clear();
    throw;
  }
  probes.clear();
  s->list = GPos2LPos(pos, s->mode, true, true, true, 0);
}

// Contract: the probes from index on that share its node, cut at every
// change of local store; each stretch is looked up in its store at once
// (one shared store lock, cached pages let go every 32 keys).
void collect_bt_rowposs(XVector2<KeyEx> &probes, int key_num, int &index, XVector1K<long long> &pos, int cap) {
  if (index >= probes.count) return;
  uint16_t node = probes[index].node;
  int start = index;
  uint32_t sto = probes[index].sto_no;
  int i = index;
  for (;;) {
    i++;
    bool end = i >= probes.count || probes[i].node != node;
    if (end || probes[i].sto_no != sto) {
      Store *st = get_store(sto);
      if (!st) zp_raise(7, ERR_STORE_SWITCHING);
      btlet_get_rowposs(st, probes, key_num, start, i - start, pos, cap);
      if (end) break;
      start = i;
      sto = probes[i].sto_no;
    }
  }
  index = i;
}

// Contract: a constant filter that is not TRUE ends the probe (false) before
// the index is read; otherwise the positions of every key are collected
// and the first run started (a random start for a list of more than 1024
// entries when rows are not locked and enable_btidx_rand_scan is on,
// whatever the index order and the read-newest flag); no position: false
// with the done flag set. per_key > 0 reads at most that many rows of each
// key (the first in the key's index order, before any filter).
bool BtIdxScan::begin(char *ws, XVector<Key *> &keys, int per_key) {
  BtIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  s->list.clear();
  s->lets.clear();
  s->wrap = 0;
  collect_rowpos(ws, keys, per_key);
  if (s->list.count == 0) {
    s->tab.op.done = 1;
    return false;
  }
  return first_run(ws, true);
}
