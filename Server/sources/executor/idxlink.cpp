// The index sub-link join: see idxlink.h.
#include "executor/idxlink.h"

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/cur_row.h"
#include "executor/distinct.h"
#include "executor/hashgroup.h"
#include "executor/hashgrouping.h"
#include "executor/hashtab.h"
#include "executor/idx_ej_iface.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "executor/prun.h"
#include "executor/subqry.h"
#include "executor/workspace.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "types/type_table.h"
#include "types/zpvar.h"

// A position returned in direction 0.
struct IdxLinkSeen {
  IdxLinkSeen *next;
  uint64_t pos;
};

namespace {

// The marks of an outer row: kept in the row-flag bits of a stored image's
// first byte (direction 1, which row building leaves 0), or in a local
// byte for the outer row being decided (direction 0).
constexpr uint8_t kIlOnce = 0x01;   // a matching row was seen
constexpr uint8_t kIlTrue = 0x02;   // ALL: a comparison not TRUE; ANY, COMPARE, ROW: a TRUE one
constexpr uint8_t kIlAgain = 0x04;  // a second matching row was seen
constexpr uint8_t kIlMarks = kIlOnce | kIlTrue | kIlAgain;
constexpr uint32_t kIlSeenMin = 1024;

uint8_t il_marks(const HashRow *e) { return static_cast<uint8_t>(e->body[0]) & kIlMarks; }
void il_set_marks(HashRow *e, uint8_t m) {
  e->body[0] = static_cast<char>((static_cast<uint8_t>(e->body[0]) & ~kIlMarks) | m);
}

bool il_compares(SubLkT k) { return k == SUBLK_ALL || k == SUBLK_ANY || k == SUBLK_COMPARE || k == SUBLK_ROW; }

// Contract: folds one matching sub-query row into the marks of an outer
// row; t is the three-valued comparison of the compare keys (read only by
// the kinds that compare). A second candidate where the kind allows one
// raises 960: EXISTS_ONE and ROW a second matching row, COMPARE a second
// TRUE comparison (the keyed sub-link's rules).
void il_fold(SubLkT kind, int8_t t, uint8_t &m) {
  switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_NOT_EXISTS:
      m |= kIlOnce;
      break;
    case SUBLK_EXISTS_ONE:
    case SUBLK_ROW:
      if (m & kIlOnce) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
      m |= kIlOnce;
      if (kind == SUBLK_ROW && t > 0) m |= kIlTrue;
      break;
    case SUBLK_ALL:
      if (t <= 0) m |= kIlTrue;
      break;
    case SUBLK_ANY:
      if (t > 0) m |= kIlTrue;
      break;
    case SUBLK_COMPARE:
      if (t > 0) {
        if (m & kIlTrue) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
        m |= kIlTrue;
      }
      break;
    case SUBLK_UNIQUE:
      m |= (m & kIlOnce) ? kIlAgain : kIlOnce;
      break;
    default:
      break;
  }
}

// Whether further matching rows can neither change the answer nor raise.
bool il_settled(SubLkT kind, uint8_t m) {
  switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_NOT_EXISTS:
      return (m & kIlOnce) != 0;
    case SUBLK_ALL:
    case SUBLK_ANY:
      return (m & kIlTrue) != 0;
    case SUBLK_UNIQUE:
      return (m & kIlAgain) != 0;
    case SUBLK_EXISTS_ONE:
    case SUBLK_COMPARE:
    case SUBLK_ROW:
      return false;
    default:
      return true;
  }
}

// Whether the sub-link is TRUE for an outer row with these marks; no marks
// is the answer over an empty matching set (a NULL hash key included).
bool il_verdict(SubLkT kind, uint8_t m) {
  switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_EXISTS_ONE:
      return (m & kIlOnce) != 0;
    case SUBLK_NOT_EXISTS:
      return (m & kIlOnce) == 0;
    case SUBLK_ALL:
      return (m & kIlTrue) == 0;
    case SUBLK_ANY:
    case SUBLK_COMPARE:
    case SUBLK_ROW:
      return (m & kIlTrue) != 0;
    case SUBLK_UNIQUE:
      return (m & kIlAgain) == 0;
    default:
      return false;
  }
}

bool il_any_null(const ZPVar *v, int n) {
  for (int i = 0; i < n; i++)
    if (var_is_null(&v[i])) return true;
  return false;
}

void *il_data(const ZPVar *v) { return const_cast<char *>(var_data(v)); }

uint32_t il_pos_hash(uint64_t pos) { return static_cast<uint32_t>((pos * 0x9E3779B97F4A7C15ULL) >> 32); }

// The compare function of each hash key's type: the compare keys' own when
// the hash keys are the compare keys, else the type's. 237 for a type
// without one.
SubLkCmp *il_key_cmps(MemCtx *ctx, int n, Eval **exprs, int left_n, Eval **left, SubLkCmp *cmps) {
  if (n <= 0 || exprs == nullptr) return nullptr;
  auto *out = static_cast<SubLkCmp *>(mc_alloc0(ctx ? ctx : curr_mem(), sizeof(SubLkCmp) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    if (exprs == left && cmps != nullptr && i < left_n && cmps[i] != nullptr) {
      out[i] = cmps[i];
      continue;
    }
    TType *t = get_type(exprs[i]->type);
    if (t == nullptr || t->compare == nullptr)
      zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, t != nullptr && t->name != nullptr ? t->name : "?");
    out[i] = reinterpret_cast<SubLkCmp>(t->compare);
  }
  return out;
}

// The index scan a batch starts: the outer input in direction 0; in
// direction 1 the sub-query operator's child, or that child's input when it
// is a DISTINCT or a hash grouping.
BtIdxScan *il_probed(int variant, Scan *outer, Scan *sub) {
  Scan *s = variant == 0 ? outer : sub;
  if (variant != 0 && s != nullptr && s->tag == TAG_SUB_QRY) s = static_cast<SubQry *>(s)->child;
  if (variant != 0 && s != nullptr && s->tag == TAG_DISTINCT) s = static_cast<Distinct *>(s)->child;
  else if (variant != 0 && s != nullptr && s->tag == TAG_HASH_GROUP) s = hash_group_input(s);
  return s != nullptr && s->tag == TAG_BTIDX_SCAN ? static_cast<BtIdxScan *>(s) : nullptr;
}

// Whether a batch is probed first with one index entry per key: direction
// 1, EXISTS or NOT EXISTS (one matching row settles the answer, and a row
// folded twice leaves the marks as they are), a sub-query that is the
// index scan alone (no grouping or DISTINCT over it, whose rows would
// change with the rows read), a scan that locks no rows, and nothing but
// the keys to decide a match: no filter in the scan, no pair condition,
// and as many search-key columns as hash keys. Then the first visible row
// of a key settles its outer rows, and the further rows of a key are read
// only for the outer rows the first look left open (no visible row among
// the entries read): this changes which rows are read, never the answers.
// Where other conditions decide, a first look often leaves the answer open
// and the second pass reads the key's rows again.
bool il_first_look(SubLkT kind, int variant, Scan *sub, BtIdxScan *probed, Eval *pair, int search_keys,
                   int hash_keys) {
  if (variant != 1 || probed == nullptr || probed->lock_rows) return false;
  if (kind != SUBLK_EXISTS && kind != SUBLK_NOT_EXISTS) return false;
  if (pair != nullptr || search_keys != hash_keys || probed->index_filter != nullptr ||
      probed->residual != nullptr || (probed->filter != nullptr && !is_const_expr(probed->filter)))
    return false;
  return sub != nullptr && sub->tag == TAG_SUB_QRY && static_cast<SubQry *>(sub)->child == probed;
}

}  // namespace

IndexLink::IndexLink(MemCtx *ctx, SubLkT k, ROp o, Scan *out, Scan *s, int vc, Eval **kv, int lc, Eval **le,
                     int32_t *cm, int32_t *ti, SubLkCmp *c, int kc, Eval **ke, Eval *f, int32_t opt, int32_t m,
                     int32_t var, uint16_t step, uint16_t input)
    : Scan(TAG_INDEX_LINK, static_cast<int32_t>(sizeof(IndexLinkState))),
      kind(k),
      op(o),
      outer(out),
      sub(s),
      value_count(vc),
      key_values(kv),
      left_count(lc),
      left_exprs(le),
      col_map(cm),
      type_ids(ti),
      cmps(c),
      key_count(kc),
      key_exprs(ke),
      key_cmps(il_key_cmps(ctx, kc, ke, lc, le, c)),
      option(opt),
      mode(m),
      variant(var),
      probed(il_probed(var, out, s)) {
  first_look = il_first_look(k, var, s, probed, f, vc, kc);
  filter = f;
  step_no = step;
  input_no = input;
  if (out != nullptr) {
    target_num = out->target_num;
    targets = out->targets;
  }
}

void IndexLink::free_batch(IndexLinkState *s) {
  if (s->rows_ready) reset_sga_mems(&s->rows);
  mc_free(s->table);
  s->table = nullptr;
  s->buckets = 0;
  s->result = nullptr;
  s->cursor = nullptr;
  s->started = 0;
}

void IndexLink::free_seen(IndexLinkState *s) {
  if (s->rows_ready) free_sga_mems(&s->seen_store);
  mc_free(s->seen);
  s->seen = nullptr;
  s->seen_buckets = 0;
  s->seen_count = 0;
}

// Contract: a plan this operator cannot run (no index scan to start per
// batch, a direction other than 0 and 1, or direction 0 for a kind other
// than EXISTS and ANY, whose unmatched outer rows it never sees) raises
// 245. Otherwise frees what an earlier execution left, zeroes the state,
// prepares both row stores (under the current memory context), allocates
// the end row (all NULL) and the hash- and compare-key cells, then inits
// the outer input and the sub-query input.
void IndexLink::init(char *ws) {
  if (probed == nullptr || (variant != 0 && variant != 1) ||
      (variant == 0 && kind != SUBLK_EXISTS && kind != SUBLK_ANY))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IndexLinkState *s = st(ws);
  values_free(s->end_row, target_num);
  values_free(s->hkeys, key_count);
  values_free(s->left, left_count);
  free_batch(s);
  free_seen(s);
  if (s->rows_ready) free_sga_mems(&s->rows);
  std::memset(static_cast<void *>(s), 0, sizeof(IndexLinkState));
  init_sga_ctl(&s->rows);
  init_sga_ctl(&s->seen_store);
  s->rows_ready = 1;
  s->end_row = values_alloc(target_num);
  s->hkeys = values_alloc(key_count);
  s->left = values_alloc(left_count);
  outer->init(ws);
  sub->init(ws);
}

// Contract: a constant pair condition that is not TRUE ends the operator
// before any input is read; so does a batch input (the sub-query in
// direction 0, the outer input in direction 1) without rows. Otherwise
// the first batch is read (in direction 1 the sub-query has then run over
// it). A begin without stop starts afresh: the returned positions are
// forgotten.
bool IndexLink::begin(char *ws) {
  IndexLinkState *s = st(ws);
  s->op.rows = 0;
  s->op.done = 0;
  free_batch(s);
  free_seen(s);
  if (const_guard(ws, filter)) return false;
  Scan *in = variant == 0 ? sub : outer;
  if (!in->begin(ws) || !prepare(ws)) {
    s->op.done = 1;
    return false;
  }
  return true;
}

// The outer side's hash keys of the current outer row into their cells.
void IndexLink::compute_hkeys(char *ws) {
  ZPVar *hk = st(ws)->hkeys;
  for (int i = 0; i < key_count; i++) {
    var_clear(&hk[i]);
    compute_expr(key_exprs[i], &hk[i], ws);
  }
}

// The hash of the computed outer hash keys, by their canonical forms.
uint32_t IndexLink::outer_hash(char *ws) const {
  ZPVar *hk = st(ws)->hkeys;
  int32_t h = 0;
  for (int i = 0; i < key_count; i++) h = hash_value_canon(h, &hk[i], key_exprs[i]->type);
  return static_cast<uint32_t>(h);
}

// The hash of a sub-query row's first hash-key columns, by their
// canonical forms; *null tells whether one of them is NULL.
uint32_t IndexLink::sub_hash(const ZPVar *vals, bool *null) const {
  int32_t h = 0;
  *null = false;
  for (int i = 0; i < key_count; i++) {
    if (var_is_null(&vals[i])) *null = true;
    TypeID t = sub->targets != nullptr && i < sub->target_num ? sub->targets[i]->type : key_exprs[i]->type;
    h = hash_value_canon(h, &vals[i], t);
  }
  return static_cast<uint32_t>(h);
}

// Whether every computed outer hash key and the sub-query column at its
// position are non-NULL and equal by the key type's compare function.
bool IndexLink::keys_match(char *ws, const ZPVar *sub_vals) const {
  ZPVar *hk = st(ws)->hkeys;
  for (int i = 0; i < key_count; i++) {
    const ZPVar *r = &sub_vals[i];
    if (var_is_null(&hk[i]) || var_is_null(r)) return false;
    if (key_cmps[i](il_data(r), static_cast<int>(r->len), il_data(&hk[i]), static_cast<int>(hk[i].len)) != 0)
      return false;
  }
  return true;
}

// The three-valued comparison of the outer row's compare keys (computed
// again when fresh is set) with their sub-query columns.
int8_t IndexLink::compare_test(char *ws, const ZPVar *sub_vals, bool fresh) {
  ZPVar *left = st(ws)->left;
  if (fresh)
    for (int i = 0; i < left_count; i++) {
      var_clear(&left[i]);
      compute_expr(left_exprs[i], &left[i], ws);
    }
  return sublk_row_test(op, left_count, cmps, left, sub_vals, col_map);
}

bool IndexLink::seen_has(IndexLinkState *s, uint64_t pos) const {
  if (s->seen == nullptr) return false;
  for (IdxLinkSeen *e = s->seen[il_pos_hash(pos) % s->seen_buckets]; e; e = e->next)
    if (e->pos == pos) return true;
  return false;
}

// Contract: records a returned position (1040 when the pool refuses the
// entry); the bucket array doubles once it holds as many entries as
// buckets.
void IndexLink::seen_add(IndexLinkState *s, uint64_t pos) {
  if (s->seen == nullptr || s->seen_count >= s->seen_buckets) {
    uint32_t n = s->seen_buckets == 0 ? kIlSeenMin : s->seen_buckets * 2;
    auto **t = static_cast<IdxLinkSeen **>(mc_alloc0(curr_mem(), sizeof(IdxLinkSeen *) * n));
    for (uint32_t b = 0; b < s->seen_buckets; b++) {
      for (IdxLinkSeen *e = s->seen[b], *nx; e; e = nx) {
        nx = e->next;
        IdxLinkSeen *&head = t[il_pos_hash(e->pos) % n];
        e->next = head;
        head = e;
      }
    }
    mc_free(s->seen);
    s->seen = t;
    s->seen_buckets = n;
  }
  auto *e = static_cast<IdxLinkSeen *>(alloc_sga_mem(&s->seen_store, static_cast<int>(sizeof(IdxLinkSeen))));
  if (e == nullptr) zp_raise(ZP_ERROR, ERR_SGA_NO_ROOM);
  e->pos = pos;
  IdxLinkSeen *&head = s->seen[il_pos_hash(pos) % s->seen_buckets];
  e->next = head;
  head = e;
  s->seen_count++;
}

// Contract (one batch): releases the previous batch; reads up to 10000
// rows of the batch input, each stored as a hash row image (1040 when the
// pool refuses it) with the canonical hash of its hash keys (direction 0
// the sub-query row's first hash-key columns, direction 1 the outer row's
// hash-key expressions) and, unless one of them is NULL (such a row
// matches nothing), its search key; one bucket per row. The index scan is
// started on the key list (in direction 1 marked pre-started) and the keys
// freed; direction 1 then runs the sub-query over the batch. False when
// the batch input gave no row.
bool IndexLink::prepare(char *ws) {
  IndexLinkState *s = st(ws);
  free_batch(s);
  Scan *in = variant == 0 ? sub : outer;
  const int ncols = in->target_num;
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
    while (n < static_cast<unsigned>(kBatchRows) && in->next(ws)) {
      ZPVar *vals = op_values(in, ws);
      const int d = count_vars_len(vals, ncols);
      const int h = srow_header_len(ncols, d);
      auto *row = static_cast<HashRow *>(alloc_sga_mem(&s->rows, HASH_ENTRY_HDR + h + d));
      if (row == nullptr) zp_raise(ZP_ERROR, ERR_SGA_NO_ROOM);
      build_srow(vals, ncols, row->body, h, d);
      bool null_key = false;
      if (variant == 0) {
        row->hash = sub_hash(vals, &null_key);
      } else {
        compute_hkeys(ws);
        null_key = il_any_null(s->hkeys, key_count);
        row->hash = outer_hash(ws);
      }
      if (!null_key) klist.add(idx_search_key(key_values, value_count, ws, &v));
      row->next = list;
      list = row;
      n++;
    }
    if (n == 0) {
      free_keys();
      return false;
    }
    build_hash_table(ws, list, n);
    probed->begin(ws, klist, first_look ? 1 : 0);
    if (variant == 1) probed->set_prepared(ws);
  } catch (...) {
    free_keys();
    throw;
  }
  free_keys();
  if (variant == 1) {
    mark_batch(ws);
    if (first_look) recheck_open_rows(ws);
    chain_batch(ws);
  }
  return true;
}

// Contract (direction 1, after a first look): the stored outer rows whose
// answer is still open and whose hash keys are all non-NULL give their
// search keys again; the index scan is started on those keys with every
// row of each, and the sub-query marks the batch once more. Rows the first
// look read come again; marking them twice changes nothing for the kinds
// that take a first look. Nothing when every answer is settled.
void IndexLink::recheck_open_rows(char *ws) {
  IndexLinkState *s = st(ws);
  XVector<Key *> klist;
  ZPVar v{};
  auto free_keys = [&] {
    for (int i = 0; i < klist.count; i++) key_free(klist[i]);
    klist.clear();
    var_free(&v);
  };
  try {
    for (uint32_t b = 0; b < s->buckets; b++)
      for (HashRow *e = s->table[b]; e; e = e->next) {
        if (il_settled(kind, il_marks(e))) continue;
        srow2vars(hash_row_srow(e), op_values(outer, ws));
        compute_hkeys(ws);
        if (il_any_null(s->hkeys, key_count)) continue;
        klist.add(idx_search_key(key_values, value_count, ws, &v));
      }
    if (klist.count == 0) {
      free_keys();
      return;
    }
    probed->begin(ws, klist);
    probed->set_prepared(ws);
  } catch (...) {
    free_keys();
    throw;
  }
  free_keys();
  mark_batch(ws);
}

void IndexLink::build_hash_table(char *ws, HashRow *list, unsigned rows) {
  IndexLinkState *s = st(ws);
  s->buckets = rows;
  s->bucket_mul = il_bucket_mul(rows);
  s->table = idx_batch_buckets(list, rows);
}

// Contract (direction 1, the probe phase): the sub-query runs once over
// the started index scan; a row with a NULL among its first hash-key
// columns is passed over; otherwise every stored outer row of its bucket
// with its hash whose answer is not settled yet is unpacked into the outer
// input's output values and, when its hash keys equal the row's and the
// pair condition holds, gets the row folded into its marks. The sub-query
// is stopped (which clears the index scan's pre-started flag) however the
// phase ends.
void IndexLink::mark_batch(char *ws) {
  IndexLinkState *s = st(ws);
  try {
    if (sub->begin(ws)) {
      while (sub->next(ws)) {
        ZPVar *sv = op_values(sub, ws);
        bool null_key = false;
        const uint32_t h = sub_hash(sv, &null_key);
        if (null_key) continue;
        for (HashRow *e = s->table[il_bucket(s->bucket_mul, s->buckets, h)]; e; e = e->next) {
          if (e->hash != h) continue;
          uint8_t m = il_marks(e);
          if (il_settled(kind, m)) continue;
          srow2vars(hash_row_srow(e), op_values(outer, ws));
          compute_hkeys(ws);
          if (!keys_match(ws, sv) || !cond_holds(filter, ws)) continue;
          il_fold(kind, il_compares(kind) ? compare_test(ws, sv, true) : 0, m);
          il_set_marks(e, m);
        }
      }
    }
  } catch (...) {
    sub->stop(ws);
    throw;
  }
  sub->stop(ws);
}

// The chains form the result chain, bucket 0 first and each chain in
// reading order; the buckets are emptied.
void IndexLink::chain_batch(char *ws) {
  IndexLinkState *s = st(ws);
  HashRow *head = nullptr;
  HashRow **tail = &head;
  for (uint32_t b = 0; b < s->buckets; b++) {
    HashRow *e = s->table[b];
    if (e == nullptr) continue;
    *tail = e;
    while (e->next) e = e->next;
    tail = &e->next;
    s->table[b] = nullptr;
  }
  *tail = nullptr;
  s->result = head;
  s->cursor = nullptr;
  s->started = 0;
}

// Contract: counts the call; after the done flag (the end, or a begin that
// returned false) nothing; the thread's interrupt word 101 stops the
// operator and raises 1 at level 4; then the direction's walk.
bool IndexLink::next(char *ws) {
  if (!row_step(ws)) return false;
  if (st(ws)->table == nullptr) return false;
  return variant == 0 ? next_dir0(ws) : next_dir1(ws);
}

// Contract (direction 1): the entries of the result chain whose marks make
// the sub-link TRUE, unpacked into the outer input's output values; after
// the chain the next batch; at the end the done flag is set and the output
// values are left as they are.
bool IndexLink::next_dir1(char *ws) {
  IndexLinkState *s = st(ws);
  for (;;) {
    HashRow *e = s->started ? (s->cursor ? s->cursor->next : nullptr) : s->result;
    s->started = 1;
    while (e != nullptr && !il_verdict(kind, il_marks(e))) e = e->next;
    if (e != nullptr) {
      s->cursor = e;
      ZPVar *ov = op_values(outer, ws);
      srow2vars(hash_row_srow(e), ov);
      s->op.values = ov;
      return true;
    }
    if (!prepare(ws)) {
      s->op.done = 1;
      return false;
    }
  }
}

// Contract (direction 0): each outer row the index scan delivers for the
// batch's keys whose hash keys are all non-NULL and whose position was not
// returned before is decided against the stored sub-query rows of its
// bucket with its hash (unpacked into the sub-query input's output values;
// hash keys equal, pair condition TRUE); a TRUE answer returns it and
// records its position. At the end of the scan's rows the outer scan is
// stopped and the next batch read; after the last the output values are
// the end row and the done flag is set.
bool IndexLink::next_dir0(char *ws) {
  IndexLinkState *s = st(ws);
  for (;;) {
    if (!outer->next(ws)) {
      outer->stop(ws);
      if (!prepare(ws)) {
        s->op.values = s->end_row;
        s->op.done = 1;
        return false;
      }
      continue;
    }
    const uint64_t pos = cur_row().pos;
    compute_hkeys(ws);
    if (il_any_null(s->hkeys, key_count) || seen_has(s, pos)) continue;
    const uint32_t h = outer_hash(ws);
    ZPVar *sv = op_values(sub, ws);
    uint8_t m = 0;
    bool fresh = true;
    for (HashRow *e = s->table[il_bucket(s->bucket_mul, s->buckets, h)]; e != nullptr && !il_settled(kind, m);
         e = e->next) {
      if (e->hash != h) continue;
      srow2vars(hash_row_srow(e), sv);
      if (!keys_match(ws, sv) || !cond_holds(filter, ws)) continue;
      int8_t t = 0;
      if (il_compares(kind)) {
        t = compare_test(ws, sv, fresh);
        fresh = false;
      }
      il_fold(kind, t, m);
    }
    if (!il_verdict(kind, m)) continue;
    seen_add(s, pos);
    s->op.values = op_values(outer, ws);
    return true;
  }
}

void IndexLink::pause(char *ws) {
  outer->pause(ws);
  sub->pause(ws);
}

// Contract: stops both inputs (the index scan's pre-started flag is
// cleared with them) and releases the batch, its bucket array and the
// returned positions.
void IndexLink::stop(char *ws) {
  IndexLinkState *s = st(ws);
  outer->stop(ws);
  sub->stop(ws);
  free_batch(s);
  if (s->rows_ready) free_sga_mems(&s->rows);
  free_seen(s);
}

void IndexLink::clean(char *ws) {
  IndexLinkState *s = st(ws);
  outer->clean(ws);
  sub->clean(ws);
  values_free(s->end_row, target_num);
  values_free(s->hkeys, key_count);
  values_free(s->left, left_count);
}

// Contract: see prun.h. The batch input runs with this operator's step as
// its parent step and no consumer PE: in direction 0 the sub-query, its
// rows dealt by their first hash-key columns; in direction 1 the outer
// input, its rows dealt by the hash keys. The input reached through the
// index runs inside each link worker. One link worker per PE of the array.
int IndexLink::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t dist, int32_t pkey_num, Eval **pkeys, XVector<EjeNode> &start,
                   XVector<EjeNode> *producers) {
  const int h = variant == 0
                    ? run_child(sub, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_COL_HASH, key_count, nullptr,
                                start)
                    : run_child(outer, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_count,
                                key_exprs, start);
  rmc_cre_idxlink_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(dist),
                     pe_num, pes, consumer, pkey_num, pkeys, 0, nullptr, filter, kind, op, left_count, left_exprs,
                     col_map, type_ids, key_count, key_exprs, static_cast<int8_t>(option & 0xFF), h, variant,
                     variant == 0 ? outer : sub, value_count, key_values, this);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
