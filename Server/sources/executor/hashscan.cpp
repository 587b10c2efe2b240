// The hash-cache lookup of a heap table: see hashscan.h.
#include "executor/hashscan.h"

#include <cstring>

#include "catalog/cur_row.h"
#include "catalog/tab_hcache.h"
#include "catalog/table.h"
#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "storage/expr_iface.h"
#include "storage/row_image.h"
#include "types/cast.h"
#include "types/ttype.h"
#include "types/zpvar.h"

HashScan::HashScan(MemCtx *ctx, Table *t, Eval **tgts, int n, IKey *k, Eval *filt, uint16_t step, uint16_t input)
    : TabScan(TAG_HASH_SCAN, static_cast<int32_t>(sizeof(HashScanState)), t, tgts, n, filt, nullptr, false, false),
      key(k),
      seq(ctx, t, tgts, n, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, filt, nullptr, false, step, input) {
  plan_mem = ctx;
  step_no = step;
  input_no = input;
  read_in_place = 1;
  share_rule();
}

void HashScan::set_residual(Eval *r) {
  residual = r;
  seq.residual = r;
}

void HashScan::unpin(char *ws) {
  HashScanState *s = st(ws);
  if (s->pinned && s->tab.table != nullptr) unpin_tab_hash_cache(s->tab.table);
  s->pinned = 0;
  s->buckets = nullptr;
  s->entry = nullptr;
}

// Contract: h := 0, then for each hash-key column of t in order the key
// slot's value, cast to the column's type and modifier, is chained with
// tag_hash over its bytes. A NULL value marks the key as matching nothing;
// a missing slot, a value without a cast to the column's type or a cast
// that fails (an error of level ERROR or below, whose record is dropped)
// marks it as not usable, so that begin reads the table instead.
void HashScan::compute_key(char *ws, Table *t) {
  HashScanState *s = st(ws);
  const Eval *const *slots = key != nullptr ? ikey_slots(key) : nullptr;
  int32_t h = 0;
  for (int i = 0; i < t->hash_key_num; i++) {
    const Eval *e = slots != nullptr && i < key->num ? slots[i] : nullptr;
    const int col = t->hash_keys[i];
    if (e == nullptr || ikey_is_marker(e) || col < 0 || col >= t->field_num || t->fields[col].type == nullptr) {
      s->key_bad = 1;
      return;
    }
    const Field &f = t->fields[col];
    ZPVar v{}, c{};
    Thd *thd = curr_thd();
    ThdErrSave saved(thd);
    try {
      compute_expr(const_cast<Eval *>(e), &v, nullptr);
      if (!var_is_null(&v) && e->type != f.type->type_id) {
        if (!convert_data(&v, e->type, &c, f.type->type_id, f.scale)) s->key_bad = 1;
      } else {
        var_move(&c, &v);
      }
    } catch (const ZPEx &x) {
      var_free(&v);
      var_free(&c);
      if (x.level > ZP_ERROR) throw;
      saved.restore(thd);
      s->key_bad = 1;
      return;
    }
    var_free(&v);
    if (s->key_bad) {
      var_free(&c);
      return;
    }
    if (var_is_null(&c)) {
      var_free(&c);
      s->key_null = 1;
      return;
    }
    h = tag_hash(h, var_data(&c), static_cast<int>(c.len));
    var_free(&c);
  }
  s->hash = static_cast<uint32_t>(h);
}

// Contract: what an earlier execution left goes (the pin, the value cells,
// the sequential scan's state); the table of this execution is resolved
// (1126 when it is gone) and the key hash computed once.
void HashScan::init(char *ws) {
  HashScanState *s = st(ws);
  unpin(ws);
  values_free(s->own_vals, target_num);
  if (s->seq_init) seq.clean(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(HashScanState));
  s->own_vals = values_alloc(target_num);
  s->tab.op.values = s->own_vals;
  Table *t = resolve_table();
  s->tab.table = t;
  compute_key(ws, t);
}

// Contract: row count 0 and the constant guard; a NULL key: no row. The
// cache is pinned (kept from an earlier begin of this execution that has
// not reached its end of data, which gives the pin back); without
// one, or with a key that has no form in its column's types, the
// sequential scan with the residual filter is begun instead. Otherwise the
// walk starts at the head of bucket hash & 0xFFFFF; false when it is empty.
bool HashScan::begin(char *ws) {
  HashScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->fallback = 0;
  s->tab.op.values = s->own_vals;
  if (const_guard(ws, filter)) return false;
  if (s->key_null) {
    s->tab.op.done = 1;
    return false;
  }
  if (!s->pinned && !s->key_bad) {
    s->buckets = pin_tab_hash_cache(s->tab.table);
    s->pinned = s->buckets != nullptr ? 1 : 0;
  }
  if (!s->pinned) {
    if (!s->seq_init) {
      seq.init(ws);
      s->seq_init = 1;
    } else {
      // A begin again: the earlier pass ends first.
      seq.stop(ws);
    }
    s->fallback = 1;
    // The residual filter reads this operator's values, which are the
    // sequential scan's cells from now on (it tests them before it returns
    // a row).
    s->tab.op.values = seq.store->st(ws)->targets;
    if (!seq.begin(ws)) {
      s->tab.op.done = 1;
      return false;
    }
    return true;
  }
  s->entry = static_cast<HashRow *>(s->buckets[s->hash & HCACHE_MASK]);
  if (s->entry == nullptr) {
    unpin(ws);
    s->tab.op.done = 1;
    return false;
  }
  return true;
}

// Contract: the row is counted before the done test; the interrupt word's
// 101 stops the scan and raises error 1 at level 4. The chain is walked
// from the current entry: an entry of another hash is passed over; one of
// the key's hash is made the current row (no position, version or record
// id), the targets are evaluated into the value cells, the current row is
// cleared, and the residual filter decides; at the end of the chain the pin
// goes. In the fallback the sequential scan gives the rows and its value
// cells are the operator's.
bool HashScan::next(char *ws) {
  HashScanState *s = st(ws);
  s->tab.op.rows++;
  if (s->tab.op.done) return false;
  if (s->fallback) {
    if (!seq.next(ws)) {
      s->tab.op.done = 1;
      return false;
    }
    s->tab.op.values = op_values(&seq, ws);
    return true;
  }
  if (take_interrupt()) {
    stop(ws);
    zp_raise(4, ERR_ABORT);
  }
  CurRow &cr = cur_row();
  ZPVar *vals = s->own_vals;
  for (HashRow *e = s->entry; e != nullptr; e = e->next) {
    if (e->hash != s->hash) continue;
    s->entry = e->next;
    cr.body = e->body;
    cr.pos = 0;
    cr.ver = 0;
    cr.rec_id = 0;
    try {
      for (int i = 0; i < target_num; i++) {
        var_set_null(&vals[i]);
        compute_expr(targets[i], &vals[i], ws);
      }
    } catch (...) {
      cr.body = nullptr;
      throw;
    }
    cr.body = nullptr;
    if (!pass_residual(ws)) continue;
    return true;
  }
  // The end of data gives the pin back at once: a scan whose consumer
  // never stops it (an open cursor past its last row) would otherwise keep
  // a cache that a row change dropped meanwhile from being freed.
  unpin(ws);
  s->tab.op.done = 1;
  return false;
}

void HashScan::stop(char *ws) {
  HashScanState *s = st(ws);
  unpin(ws);
  if (s->seq_init) seq.stop(ws);
}

// Contract: the pin and the value cells go, the sequential scan is cleaned
// when it was used, the table of this execution is forgotten. Harmless
// when repeated.
void HashScan::clean(char *ws) {
  HashScanState *s = st(ws);
  unpin(ws);
  if (s->seq_init) seq.clean(ws);
  s->seq_init = 0;
  values_free(s->own_vals, target_num);
  s->tab.op.values = nullptr;
  s->tab.table = nullptr;
}

// Contract: one worker on this node runs the lookup (its targets, its
// residual filter, the table's ids and the key); it is put on the start
// list and, when one is given, on the producer list; one producer.
int HashScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                  int32_t value, Eval **evals, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE me = local_pe();
  rpc_cre_hashscan_ej(ws, me.node, query_id, step_no, static_cast<uint16_t>(aim_step), input_no,
                      static_cast<uint8_t>(mode), pe_num, pes, consumer, value, evals, target_num, targets, residual,
                      db_id, table_id, key);
  eje_note(&start, me.node, step_no, 0);
  eje_note(producers, me.node, step_no, 0);
  return 1;
}
