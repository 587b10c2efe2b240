// The index nested-loop join: see idxjoin.h.
#include "executor/idxjoin.h"

#include <cstring>

#include "catalog/cscan.h"
#include "executor/idx_ej_iface.h"
#include "executor/idxscan.h"
#include "executor/prun.h"
#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {

constexpr int ERR_SGA_ALLOC = 1040;       // the shared pool could not supply a stored row
constexpr uint8_t kMatchedBit = 0x01;     // bit 0 of a stored image: the outer row found a partner
constexpr uint32_t kBeforeFirst = ~0u;

bool row_marked(const HashRow *r) { return (static_cast<uint8_t>(r->body[0]) & kMatchedBit) != 0; }
void mark_row(HashRow *r) { r->body[0] = static_cast<char>(static_cast<uint8_t>(r->body[0]) | kMatchedBit); }

// The header length of a serialised row of n values and data length d.
int srow_header(int n, int d) { return 2 + (n + 7) / 8 + n * (d > 255 ? 2 : 1); }

}  // namespace

uint32_t idxjoin_hash(Eval **exprs, int n, char *ws) {
  int32_t h = 0;
  ZPVar v{};
  try {
    for (int i = 0; i < n; i++) {
      var_clear(&v);
      compute_expr(exprs[i], &v, ws);
      if (var_is_null(&v)) continue;
      h = tag_hash(h, var_data(&v), static_cast<int>(v.len));
    }
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
  return static_cast<uint32_t>(h);
}

Key *idx_search_key(Eval **keys, int n, char *ws, ZPVar *tmp) {
  Key *k = key_alloc(n);
  k->n = n;
  try {
    for (int j = 0; j < n; j++) {
      KeyCol *kc = key_col(k, j);
      kc->type = keys[j]->type;
      var_clear(tmp);
      compute_expr(keys[j], tmp, ws);
      var_copy(&kc->val, tmp);
    }
  } catch (...) {
    key_free(k);
    throw;
  }
  return k;
}

HashRow **idx_batch_buckets(HashRow *list, unsigned rows) {
  auto **table = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * rows));
  while (list) {
    HashRow *nx = list->next;
    HashRow *&head = table[list->hash % rows];
    list->next = head;
    head = list;
    list = nx;
  }
  return table;
}

IndexJoin::IndexJoin(MemCtx *, int n, Eval **tgts, BtIdxScan *in, Scan *out, int kn, Eval **ks, int hn,
                     Eval **ih, Eval **oh, Eval *cond, Eval *post, JType jt, uint16_t step, uint16_t step2)
    : Scan(TAG_INDEX_JOIN, static_cast<int32_t>(sizeof(IndexJoinState))),
      jtype(jt),
      inner(in),
      outer(out),
      key_num(kn),
      keys(ks),
      hkey_num(hn),
      inner_hkeys(ih),
      outer_hkeys(oh) {
  targets = tgts;
  target_num = n;
  join_cond = cond;
  filter = post;
  step_no = step;
  input_no = step2;
  matched = 0;
}

void IndexJoin::free_batch(IndexJoinState *s) {
  if (s->rows_ready) free_sga_mems(&s->rows);
  mc_free(s->table);
  s->table = nullptr;
  s->buckets = 0;
  s->chain = nullptr;
  s->cur_outer = nullptr;
}

// Contract: frees the output values and the batch an earlier execution
// left, zeroes the state, prepares the row store (under the current memory
// context), allocates the output values, then primes the outer input and
// the inner scan.
void IndexJoin::init(char *ws) {
  IndexJoinState *s = st(ws);
  values_free(s->op.values, target_num);
  free_batch(s);
  std::memset(static_cast<void *>(s), 0, sizeof(IndexJoinState));
  init_sga_ctl(&s->rows);
  s->rows_ready = 1;
  s->op.values = values_alloc(target_num);
  outer->init(ws);
  inner->init(ws);
}

// Contract: a constant post-join filter, or for an inner join a constant
// join condition, that is not TRUE ends the join before any input is read
// (an outer join keeps its outer rows whatever a constant join condition
// says); an outer input without rows ends it too; otherwise the first
// batch is read and the inner scan started on it.
bool IndexJoin::begin(char *ws) {
  IndexJoinState *s = st(ws);
  s->phase = 0;
  s->op.rows = 0;
  s->op.done = 0;
  if (is_const_expr(filter)) {
    if (const_guard(ws, filter)) return false;
  } else if (jtype == JT_INNER && const_guard(ws, join_cond)) {
    return false;
  }
  if (!outer->begin(ws)) {
    s->op.done = 1;
    return false;
  }
  return prepare(ws);
}

// Contract (one batch): releases the previous batch; reads up to 10000
// outer rows, each stored as a hash row image (1040 when the pool cannot
// supply it) with the hash of its outer hash keys, and its search key (the
// key expressions' values, copied, typed with their result types); the
// rows get one bucket each, in reading order within a bucket; the inner
// scan is started on the key list, whose keys are freed once the positions
// are collected. False when the outer input gave no row.
bool IndexJoin::prepare(char *ws) {
  IndexJoinState *s = st(ws);
  s->phase = 0;
  inner->op_state(ws)->no_cur = 0;  // a batch left in its second phase set it
  if (s->rows_ready) reset_sga_mems(&s->rows);
  mc_free(s->table);
  s->table = nullptr;
  s->buckets = 0;
  s->chain = nullptr;
  s->cur_outer = nullptr;

  XVector<Key *> klist;
  HashRow *list = nullptr;
  unsigned n = 0;
  ZPVar v{};
  auto free_keys = [&] {
    for (int i = 0; i < klist.count; i++) key_free(klist[i]);
    klist.clear();
    var_free(&v);
  };
  try {
    int outer_n = outer->target_num;
    while (n < static_cast<unsigned>(kBatchRows) && outer->next(ws)) {
      ZPVar *vals = op_values(outer, ws);
      int d = count_vars_len(vals, outer_n);
      int h = srow_header(outer_n, d);
      auto *row = static_cast<HashRow *>(alloc_sga_mem(&s->rows, static_cast<int>(offsetof(HashRow, body)) + h + d));
      if (!row) zp_raise(3, ERR_SGA_ALLOC);
      klist.add(idx_search_key(keys, key_num, ws, &v));
      build_srow(vals, outer_n, row->body, h, d);
      row->hash = idxjoin_hash(outer_hkeys, hkey_num, ws);
      row->next = list;
      list = row;
      n++;
    }
    if (n == 0) {
      free_keys();
      return false;
    }
    build_hash_table(ws, list, n);
    inner->begin(ws, klist);
  } catch (...) {
    free_keys();
    throw;
  }
  free_keys();
  return true;
}

// Contract: one bucket per row, the array zeroed from the current memory
// context; the list runs from the row read last, and each row is pushed at
// the front of bucket hash mod rows, so every chain keeps reading order.
void IndexJoin::build_hash_table(char *ws, HashRow *list, unsigned rows) {
  IndexJoinState *s = st(ws);
  s->buckets = rows;
  s->table = idx_batch_buckets(list, rows);
}

// Unpacks a stored outer row into the outer input's output values.
void IndexJoin::unpack(char *ws, HashRow *row) {
  IndexJoinState *s = st(ws);
  s->cur_outer = row;
  srow2vars(hash_row_srow(row), op_values(outer, ws));
}

void IndexJoin::clear_values(char *ws) {
  ZPVar *vals = st(ws)->op.values;
  for (int i = 0; vals && i < target_num; i++) {
    var_free(&vals[i]);
    vals[i] = ZPVar{};
  }
}

// Contract: counts the call; after the done flag nothing; the thread's
// interrupt word 101 stops the join and raises 1 at level 4; then the
// join type's own walk.
bool IndexJoin::next(char *ws) {
  IndexJoinState *s = st(ws);
  s->op.rows++;
  if (s->op.done) return false;
  if (take_interrupt()) {
    stop(ws);
    zp_raise(4, ERR_ABORT);
  }
  if (jtype == JT_INNER) return next_inner(ws);
  if (jtype == JT_RIGHT) return s->phase == 0 ? next_outer_join(ws) : next_unmatched(ws);
  return false;
}

// Contract (inner join): the stored rows of the current inner row's bucket
// with its hash, in reading order, unpacked only when the hashes agree and
// kept when the join condition holds; then the next inner row; then the
// next batch. At the end the output values are cleared.
bool IndexJoin::next_inner(char *ws) {
  IndexJoinState *s = st(ws);
  for (;;) {
    while (s->table && s->chain) {
      HashRow *r = s->chain;
      s->chain = r->next;
      if (r->hash != s->cur_hash) continue;
      unpack(ws, r);
      if (!cond_holds(join_cond, ws)) continue;
      matched++;
      eval_targets(ws);
      return true;
    }
    matched = 0;
    if (s->table && inner->next(ws)) {
      s->cur_hash = idxjoin_hash(inner_hkeys, hkey_num, ws);
      s->chain = s->table[s->cur_hash % s->buckets];
      continue;
    }
    s->chain = nullptr;
    s->cur_hash = 0;
    if (!prepare(ws)) {
      clear_values(ws);
      s->op.done = 1;
      return false;
    }
  }
}

// Contract (outer join, matching): every row of the inner row's bucket is
// unpacked; one with the inner row's hash whose join condition holds is
// marked as having a partner and comes out when the post-join filter holds
// (it stays marked when it does not). At the end of the inner rows the walk
// of the rows without partner begins.
bool IndexJoin::next_outer_join(char *ws) {
  IndexJoinState *s = st(ws);
  for (;;) {
    while (s->chain) {
      HashRow *r = s->chain;
      s->chain = r->next;
      unpack(ws, r);
      if (r->hash != s->cur_hash || !cond_holds(join_cond, ws)) continue;
      matched++;
      mark_row(r);
      if (!cond_holds(filter, ws)) continue;
      eval_targets(ws);
      return true;
    }
    matched = 0;
    if (inner->next(ws)) {
      s->cur_hash = idxjoin_hash(inner_hkeys, hkey_num, ws);
      s->chain = s->table[s->cur_hash % s->buckets];
      continue;
    }
    s->chain = nullptr;
    s->cur_hash = 0;
    s->cursor = kBeforeFirst;
    s->phase = 1;
    return next_unmatched(ws);
  }
}

// Contract (outer join, rows without partner): bucket by bucket from 0 and
// in reading order within a bucket, every unmarked row comes out with the
// inner scan's columns NULL when the post-join filter holds; after the
// batch the next one is read and matched.
bool IndexJoin::next_unmatched(char *ws) {
  IndexJoinState *s = st(ws);
  OpState *in = inner->op_state(ws);
  for (;;) {
    matched = 0;
    HashRow *r = s->chain ? s->chain->next : nullptr;
    while (!r || row_marked(r)) {
      if (r) {
        r = r->next;
        continue;
      }
      s->cursor++;
      if (s->cursor >= s->buckets) break;
      r = s->table[s->cursor];
    }
    if (r) {
      s->chain = r;
      unpack(ws, r);
      in->no_cur = 1;
      if (!cond_holds(filter, ws)) continue;
      eval_targets(ws);
      return true;
    }
    s->chain = nullptr;
    s->cur_outer = nullptr;
    in->no_cur = 0;
    if (!prepare(ws)) {
      clear_values(ws);
      s->op.done = 1;
      return false;
    }
    return next_outer_join(ws);
  }
}

void IndexJoin::pause(char *ws) {
  outer->pause(ws);
  inner->pause(ws);
}

// Contract: stops both inputs, releases the batch and the bucket array and
// clears the no-row flag.
void IndexJoin::stop(char *ws) {
  IndexJoinState *s = st(ws);
  outer->stop(ws);
  inner->stop(ws);
  free_batch(s);
  s->op.no_cur = 0;
  inner->op_state(ws)->no_cur = 0;
}

void IndexJoin::clean(char *ws) {
  IndexJoinState *s = st(ws);
  outer->clean(ws);
  inner->clean(ws);
  values_free(s->op.values, target_num);
}

// Contract: see prun.h. The outer input runs with this join's step as its
// parent step, no consumer PE, rows dealt by the hash of the outer hash
// keys; the inner scan runs inside each join worker, not as workers of its
// own. One join worker per PE of the array.
int IndexJoin::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t mode, int32_t key_num, Eval **pkeys, XVector<EjeNode> &start,
                   XVector<EjeNode> *producers) {
  int h = run_child(outer, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, hkey_num, outer_hkeys, start);
  rmc_cre_idxjoin_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(mode),
                     pe_num, pes, consumer, key_num, pkeys, target_num, targets, filter, inner, this->key_num, keys,
                     hkey_num, outer_hkeys, inner_hkeys, join_cond, jtype, h);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
