// Unique and foreign-key checks on B-tree indexes: the candidates come from
// the index, the heap rows decide.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/expr_iface.h"
#include "storage/btlet.h"
#include "storage/gstore_lookup.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/txn_calls.h"

// The heap key checks (storage/heap_read.h). That header declares a second
// record named Key of the same layout as the search key of storage/btlet.h,
// so the two headers cannot meet in one file; the checks are declared here
// over the search key until the heap header uses it.
int heap_check_ukey(Store *store, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns,
                    Eval *const *exprs);
int heap_check_fkey(Store *store, XVector1K<long long> &positions, int from, int to, Key *key, const int *columns);

namespace {

constexpr uint64_t TABLE_LOCK_ID = 0xC000000000000000ull;

struct TableHold {
  uint64_t id = 0;
  bool taken = false;
  void take(const Index *x) {
    id = TABLE_LOCK_ID | static_cast<uint64_t>(static_cast<uint32_t>(x->db_id)) << 32 |
         static_cast<uint32_t>(x->table_id);
    taken = sto_glock(id, LOCK_S, -1) != LOCK_COVERED;
  }
  void release() {
    if (taken) sto_gunlock(id, LOCK_S);
    taken = false;
  }
};

// Sorts the positions and removes duplicates.
void sort_distinct(XVector1K<long long> &v) {
  std::vector<long long> tmp(static_cast<size_t>(v.count));
  for (int i = 0; i < v.count; i++) tmp[static_cast<size_t>(i)] = v[i];
  std::sort(tmp.begin(), tmp.end());
  tmp.erase(std::unique(tmp.begin(), tmp.end()), tmp.end());
  for (size_t i = 0; i < tmp.size(); i++) v[static_cast<int>(i)] = tmp[i];
  v.count = static_cast<int>(tmp.size());
}

// The lets that may hold the key; false when no partition holds it and the
// caller is to answer 0. Raises 1142/1143 when miss_raises.
LetPair *select_lets(Index *x, Key *k, int &count, bool miss_raises) {
  TableHold tl;
  if (x->auto_parti_type) tl.take(x);
  int part = 0;
  if (x->parti_type != PARTI_NONE) {
    int p = get_parti_no(x, k);
    if (p < 0) {
      tl.release();
      if (!miss_raises || x->auto_parti_type) {
        count = 0;
        return nullptr;
      }
      zp_raise(ZP_ERROR, ERR_NO_PARTI);
    }
    int s = 0;
    if (x->subparti_type) {
      s = get_subparti_no1(x, k);
      if (s < 0) {
        tl.release();
        if (!miss_raises) {
          count = 0;
          return nullptr;
        }
        zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
      }
    }
    part = p * x->subparti_num + s;
  }
  LetPair *lp = pick_btlets(x, part, k, count, 0, true);
  tl.release();
  return lp;
}

// Collects the positions of the entries equal to the key, stopping at the
// own entry.
void collect(Index *x, Key *k, LetPair *lp, int count, long long own, XVector1K<long long> &v) {
  for (int i = 0; i < count; i++) {
    if (lp[i].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
    Store *s = get_store(lp[i].sto_no);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    if (btlet_get_rowposs(s, k, x->key_num, own, v) != 0) break;
  }
}

// The key expressions of x by key (null for a column key), in buf; null
// when every key is a column.
Eval *const *key_exprs(const Index *x, Eval **buf) {
  bool any = false;
  for (int i = 0; i < x->key_num && i < 64; i++) any |= (buf[i] = x->fields[i].func_eval) != nullptr;
  return any ? buf : nullptr;
}

// Runs the heap check over runs of positions of one global store; a unique
// check compares expression keys with their value over each row.
int judge(const Index *x, XVector1K<long long> &v, Key *k, int *cols, bool fkey) {
  Eval *ebuf[64];
  Eval *const *exprs = fkey ? nullptr : key_exprs(x, ebuf);
  int sum = 0;
  for (int from = 0; from < v.count;) {
    uint32_t g = static_cast<uint32_t>(static_cast<uint64_t>(v[from]) >> 32);
    int to = from + 1;
    while (to < v.count && static_cast<uint32_t>(static_cast<uint64_t>(v[to]) >> 32) == g) to++;
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote heap checks: no transport yet
    Store *s = get_store(sto);
    if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
    sum += fkey ? heap_check_fkey(s, v, from, to, k, cols) : heap_check_ukey(s, v, from, to, k, cols, exprs);
    if (fkey && sum) break;
    from = to;
  }
  return sum;
}

// An unusable index (VALID 0) cannot answer a key check: 56 names the index
// and the statement that rebuilds it.
void refuse_unusable(const Index *x) {
  if (x->valid != IDX_INVALID) return;
  const char *name = x->index_name ? x->index_name : "";
  const char *table = x->table != nullptr && x->table->name != nullptr ? x->table->name : "";
  zp_raise(ZP_ERROR, ERR_IDX_UNUSABLE, name, table, name);
}

// The store numbers in row positions are global store numbers; heap rows
// are addressed in their local store by block and slot, which the heap
// check reads from the same positions.
int check(Index *x, Key *k, int *cols, long long own, bool fkey) {
  refuse_unusable(x);
  int count;
  LetPair *lp = select_lets(x, k, count, !fkey);
  if (count == 0) return 0;
  XVector1K<long long> v;
  try {
    collect(x, k, lp, count, own, v);
    mc_free(lp);
    lp = nullptr;
    if (v.count == 0) {
      v.clear();
      return 0;
    }
    sort_distinct(v);
    int sum = judge(x, v, k, cols, fkey);
    v.clear();
    return sum;
  } catch (...) {
    if (lp) mc_free(lp);
    v.clear();
    throw;
  }
}

}  // namespace

// Contract: the number of live rows other than the own entry's that carry
// the key (rows whose entries were inserted before it); a NULL key column
// conflicts with nothing. Error 56 for an unusable index, 1142/1143 for a
// key outside every partition (0 for an automatically partitioned table).
int btidx_check_unique(Index *x, Key *k, int *cols, long long own) { return check(x, k, cols, own, false); }

// Contract: non-zero when a live row carries the key; a key outside every
// partition has no parent row (0).
int btidx_check_fkey(Index *x, Key *k, int *cols) { return check(x, k, cols, -1, true); }

namespace {

// The value of expression key i over a record or a serialised row, held by
// ev, as a key cell that shares its data.
void expr_key_cell(Index *x, int i, Record *r, const SRow *s, IdxExprVals &ev, KeyCol *c) {
  ZPVar *v = ev.cell(i, x->key_num);
  compute_key_expr(x->fields[i].func_eval, r, reinterpret_cast<const char *>(s), v);
  c->val = *v;
  c->val.flags2 = 0;
  c->val.buf = nullptr;
}

// The search key of a record over its key columns, typed by the index (the
// cells are copied, their data shared), in buf; an expression key takes the
// expression's value over the record (held by ev).
Key *record_key(Index *x, Record *r, const int *rcols, int n, char *buf, IdxExprVals &ev) {
  if (n > 64) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *k = reinterpret_cast<Key *>(buf);
  std::memset(buf, 0, key_size(n));
  k->n = n;
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    if (i < x->key_num && x->fields[i].func_eval) {
      expr_key_cell(x, i, r, nullptr, ev, c);
      continue;
    }
    int f = rcols[i];
    if (f >= 0 && f < r->col_num) c->val = r->cols[f];
    c->val.flags2 = 0;
    c->val.buf = nullptr;
  }
  return k;
}

// The search key of a serialised row over its key columns: a column the
// row's null bitmap marks (or that the row does not have) is NULL; a value
// of up to 8 bytes is copied inline, a longer one is referenced in place;
// an expression key takes the expression's value over the row (held by ev).
Key *srow_key(Index *x, const SRow *r, const int *rcols, int n, char *buf, IdxExprVals &ev) {
  if (n > 64) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  auto *k = reinterpret_cast<Key *>(buf);
  std::memset(buf, 0, key_size(n));
  k->n = n;
  const int cols = srow_col_num(r);
  for (int i = 0; i < n; i++) {
    KeyCol *c = key_col(k, i);
    c->type = x->key_types[i];
    if (i < x->key_num && x->fields[i].func_eval) {
      expr_key_cell(x, i, nullptr, r, ev, c);
      continue;
    }
    const int f = rcols[i];
    if (f < 0 || f >= cols || srow_is_null(r, f)) continue;
    int len = 0;
    const char *bytes = srow_col(r, f, &len);
    c->val.len = static_cast<uint32_t>(len);
    if (len <= 8) {
      std::memcpy(c->val.val.bytes, bytes, static_cast<size_t>(len));
      c->val.flags = VAR_NOTNULL;
    } else {
      c->val.val.ptr = const_cast<char *>(bytes);
      c->val.flags = VAR_NOTNULL | VAR_BYPTR;
    }
  }
  return k;
}

}  // namespace

int btidx_check_unique(Index *x, SRow *r, int *rcols, int *cols, int n, char) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  return check(x, srow_key(x, r, rcols, n, buf, ev), cols, -1, false);
}

int btidx_check_fkey(Index *x, SRow *r, int *rcols, int *cols, int n, char) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  return check(x, srow_key(x, r, rcols, n, buf, ev), cols, -1, true);
}

int btidx_check_unique(Index *x, Record *r, int *rcols, int *cols, int n, char) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  return check(x, record_key(x, r, rcols, n, buf, ev), cols, -1, false);
}

int btidx_count_key_entries(Index *x, Record *r, int *rcols, int n) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  Key *k = record_key(x, r, rcols, n, buf, ev);
  refuse_unusable(x);
  int count;
  LetPair *lp = select_lets(x, k, count, true);
  if (count == 0) return 0;
  XVector1K<long long> v;
  try {
    collect(x, k, lp, count, -1, v);
    mc_free(lp);
    lp = nullptr;
    sort_distinct(v);
    const int n_found = v.count;
    v.clear();
    return n_found;
  } catch (...) {
    if (lp) mc_free(lp);
    v.clear();
    throw;
  }
}

int btidx_has_equal_keys(Index *x) {
  refuse_unusable(x);
  if (x->parti_type != PARTI_NONE) return -1;
  int count = 0;
  LetPair *lp = pick_btlets(x, 0, count, 0);
  std::string prev;
  bool found = false;
  try {
    for (int i = 0; i < count && !found; i++) {
      if (lp[i].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote lets: no transport yet
      Store *s = get_store(lp[i].sto_no);
      if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
      found = btlet_adjacent_equal(s, x->key_types, x->key_num, &prev);
    }
  } catch (...) {
    if (lp) mc_free(lp);
    throw;
  }
  if (lp) mc_free(lp);
  return found ? 1 : 0;
}

int btidx_check_fkey(Index *x, Record *r, int *rcols, int *cols, int n, char) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  return check(x, record_key(x, r, rcols, n, buf, ev), cols, -1, true);
}

// Contract: as the unique check, collecting every entry with the key (no
// own entry), then judging each candidate alone: only the rows that carry
// the key join v. An entry can outlive its row's key within the changing
// transaction (an update's old entry leaves the index at commit), and a
// replacing insert deletes every row it is given, so a candidate the heap
// check does not count must not be handed on.
int btidx_uk_conflicts(Index *x, Record *r, int *rcols, int *cols, int n, XVector1K<long long> &v) {
  alignas(8) char buf[8 + sizeof(KeyCol) * 64];
  IdxExprVals ev;
  Key *k = record_key(x, r, rcols, n, buf, ev);
  refuse_unusable(x);
  int count;
  LetPair *lp = select_lets(x, k, count, true);
  if (count == 0) return 0;
  XVector1K<long long> found, one;
  int hits = 0;
  try {
    collect(x, k, lp, count, -1, found);
    mc_free(lp);
    lp = nullptr;
    sort_distinct(found);
    for (int i = 0; i < found.count; i++) {
      one.count = 0;
      one.add(found[i]);
      if (judge(x, one, k, cols, false) > 0) {
        v.add(found[i]);
        hits++;
      }
    }
    one.clear();
    found.clear();
  } catch (...) {
    if (lp) mc_free(lp);
    found.clear();
    one.clear();
    throw;
  }
  if (hits) sort_distinct(v);
  return hits;
}
