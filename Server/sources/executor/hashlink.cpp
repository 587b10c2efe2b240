// The hash sub-link join: see hashlink.h.
#include "executor/hashlink.h"

#include <cstring>
#include <initializer_list>

#include "catalog/cscan.h"
#include "executor/ejcreate_iface.h"
#include "executor/expr_eval.h"
#include "executor/expr_build.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/type_table.h"

namespace {

const SRow *hl_aside_row(const HashLinkAside *a) { return reinterpret_cast<const SRow *>(a->body); }

void *hl_data(const ZPVar *v) { return const_cast<char *>(var_data(v)); }

int hl_sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Contract: TRUE of the row comparison of the sub-link expression, taking
// each column's sign (PAIR_NULL when either side is NULL) in order: "="
// holds when every column compares equal; "<>" when some non-NULL column
// differs; the orders when the first column that differs, reached before
// any NULL, lies on their side, or every column is equal for ">=" and
// "<=". No operator holds for an unknown result.
constexpr int HL_PAIR_NULL = 2;
template <class F>
bool hl_row_true(ROp op, int n, F pair) {
  switch (op) {
    case ROP_EQ:
      for (int i = 0; i < n; i++)
        if (pair(i) != 0) return false;
      return true;
    case ROP_NE:
      for (int i = 0; i < n; i++) {
        int c = pair(i);
        if (c != 0 && c != HL_PAIR_NULL) return true;
      }
      return false;
    case ROP_GT:
    case ROP_GE:
    case ROP_LT:
    case ROP_LE:
      for (int i = 0; i < n; i++) {
        int c = pair(i);
        if (c == HL_PAIR_NULL) return false;
        if (c != 0) return (op == ROP_GT || op == ROP_GE) ? c > 0 : c < 0;
      }
      return op == ROP_GE || op == ROP_LE;
    default:
      return false;
  }
}

}  // namespace

HashLink::HashLink(MemCtx *ctx, SubLkT k, ROp o, Scan *out, Scan *s, int lc, Eval **le, int32_t *cm, int32_t *ti,
                   SubLkCmp *c, bool same, int kc, Eval **ke, Eval *f, Eval *res, int32_t opt, int32_t m,
                   uint16_t step, uint16_t input)
    : Scan(TAG_HASH_LINK, sizeof(HashLinkState)), kind(k), op(o), outer(out), sub(s), left_count(lc), left_exprs(le),
      col_map(cm), type_ids(ti), cmps(c), same_keys(same), key_count(kc), key_exprs(ke), key_cmps(nullptr),
      residual(res), option(opt), mode(m) {
  filter = f;
  step_no = step;
  input_no = input;
  if (out != nullptr) {
    target_num = out->target_num;
    targets = out->targets;
  }
  // The hash keys compare with their type's compare function (the compare
  // keys' own when they are the hash keys); a type without one compares
  // by bytes.
  if (same_keys) {
    key_cmps = cmps;
  } else if (key_count > 0) {
    key_cmps = static_cast<SubLkCmp *>(mc_alloc0(ctx, sizeof(SubLkCmp) * static_cast<size_t>(key_count)));
    for (int i = 0; i < key_count; i++) {
      TType *t = key_exprs[i] != nullptr ? get_type(key_exprs[i]->type) : nullptr;
      key_cmps[i] = t != nullptr ? reinterpret_cast<SubLkCmp>(t->compare) : nullptr;
    }
  }
  // An undefined estimate (NaN) compares false: direction 0.
  dir = out != nullptr && s != nullptr && s->est_rows > 1.5 * out->est_rows ? 1 : 0;
}

// ---- keys and tests -----------------------------------------------------------------

int HashLink::sub_key_col(int i) const { return same_keys && col_map ? col_map[i] : i; }

// Contract: computes the hash keys on the current outer values into
// key_vals and chains their hash (canonical form of the key's type, a
// composite packed first); false when a key is NULL (the hash then covers
// the other keys).
bool HashLink::outer_hash(char *ws, uint32_t *h) {
  HashLinkState *s = hl_state(ws);
  Eval **keys = same_keys ? left_exprs : key_exprs;
  int32_t hv = 0;
  bool all = true;
  for (int i = 0; i < key_count; i++) {
    ZPVar *c = &s->key_vals[i];
    exec_clear_cell(c);
    exec_compute_item(keys[i], c, ws);
    hash_pack_composite(c);
    if (var_is_null(c)) all = false;
    hv = hash_value_canon(hv, c, keys[i]->type);
  }
  *h = static_cast<uint32_t>(hv);
  return all;
}

// Contract: the hash of the sub-query row in the sub-query input's values
// over its key columns, each by its column's type (the outer key's when
// the input has no target list); false when one is NULL.
bool HashLink::sub_hash(char *ws, uint32_t *h) {
  ZPVar *sv = op_values(sub, ws);
  Eval **keys = same_keys ? left_exprs : key_exprs;
  int32_t hv = 0;
  bool all = true;
  for (int i = 0; i < key_count; i++) {
    const int c = sub_key_col(i);
    TypeID t = sub->targets != nullptr && sub->targets[c] != nullptr ? sub->targets[c]->type : keys[i]->type;
    if (var_is_null(&sv[c])) all = false;
    hv = hash_value_canon(hv, &sv[c], t);
  }
  *h = static_cast<uint32_t>(hv);
  return all;
}

// Whether key_vals equal the key columns of the sub-query row: none NULL,
// each compared equal by its key's compare function (bytes without one).
bool HashLink::keys_equal(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *sv = op_values(sub, ws);
  for (int i = 0; i < key_count; i++) {
    const ZPVar *a = &s->key_vals[i], *b = &sv[sub_key_col(i)];
    if (var_is_null(a) || var_is_null(b)) return false;
    SubLkCmp f = key_cmps != nullptr ? key_cmps[i] : nullptr;
    if (f != nullptr) {
      if (f(hl_data(a), static_cast<int>(a->len), hl_data(b), static_cast<int>(b->len)) != 0) return false;
    } else if (a->len != b->len || std::memcmp(var_data(a), var_data(b), a->len) != 0) {
      return false;
    }
  }
  return true;
}

void HashLink::eval_cmp(char *ws) {
  HashLinkState *s = hl_state(ws);
  for (int i = 0; i < left_count; i++) {
    var_clear(&s->cmp_vals[i]);
    compute_expr(left_exprs[i], &s->cmp_vals[i], ws);
  }
}

// The compare columns of the sub-query row that are NULL.
int HashLink::null_cmp_cols(char *ws) const {
  ZPVar *sv = op_values(sub, ws);
  int n = 0;
  for (int i = 0; i < left_count; i++)
    if (var_is_null(&sv[col_map[i]])) n++;
  return n;
}

bool HashLink::pair_holds(char *ws) const { return cond_holds(residual, ws); }

bool HashLink::link_test(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *sv = op_values(sub, ws);
  return hl_row_true(op, left_count, [&](int i) {
    const ZPVar *a = &s->cmp_vals[i], *b = &sv[col_map[i]];
    if (var_is_null(a) || var_is_null(b)) return HL_PAIR_NULL;
    return hl_sign(cmps[i](hl_data(a), static_cast<int>(a->len), hl_data(b), static_cast<int>(b->len)));
  });
}

// ---- the build phase ----------------------------------------------------------------

// Contract: stores one build row as an entry of hash h: the first
// HASH_SMALL_ROWS from the store's arena, later ones from its shared blocks,
// whose refusal starts partition mode; from then on the row goes to the
// build file of its hash's partition.
void HashLink::store_build_row(char *ws, ZPVar *vals, int n, uint32_t h) {
  HashLinkState *s = hl_state(ws);
  int dlen = count_vars_len(vals, n);
  int hlen = srow_header_len(n, dlen);
  if (!s->parti_mode) {
    int len = HASH_ENTRY_HDR + hlen + dlen;
    HashRow *e = hash_entry_alloc(&s->store, s->held, len);
    if (e) {
      build_srow(vals, n, e->body, hlen, dlen);
      e->hash = h;
      e->next = s->held_list;
      s->held_list = e;
      s->held++;
      return;
    }
    if (s->held < HASH_SMALL_ROWS) zp_raise(9, ERR_MEM_ALLOC);
    start_parti_mode(ws, s->held_list);
    free_sga_mems(&s->store);
    s->held_list = nullptr;
    s->held = 0;
  }
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(hlen + dlen)));
  build_srow(vals, n, tmp, hlen, dlen);
  HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
  spill_put(pt.build, h, reinterpret_cast<SRow *>(tmp));
  pt.build_rows++;
  mc_free(tmp);
}

void HashLink::aside_add(char *, HashLinkAside **list, ZPVar *vals, int n, bool failed) {
  int dlen = count_vars_len(vals, n);
  int hlen = srow_header_len(n, dlen);
  auto *a = static_cast<HashLinkAside *>(
      mc_alloc(curr_mem(), sizeof(HashLinkAside) + static_cast<size_t>(hlen + dlen)));
  build_srow(vals, n, a->body, hlen, dlen);
  a->failed = failed ? 1 : 0;
  a->next = *list;
  *list = a;
}

void HashLink::build_hash_table(char *ws, HashRow *list, uint64_t rows) {
  HashLinkState *s = hl_state(ws);
  hash_link_buckets(list, rows, &s->buckets, &s->bucket_num);
}

void HashLink::start_parti_mode(char *ws, HashRow *list) {
  HashLinkState *s = hl_state(ws);
  const int p = hash_parti_num;
  s->partis = hash_partis_create(p, true);
  s->parti_mode = 1;
  s->parti_num = p;
  hash_spill_list(list, s->partis, p);
}

// Contract (build phase): the build input (the outer input in direction 1,
// else the sub-query input) is read whole into the table or, once the row
// store refuses, the build files; then it is stopped. Under the NOT IN rule
// a sub-query row with all compare columns NULL (any row without compare
// keys) sets the done flag and ends the phase; build rows with some NULL
// compare value are kept aside instead. Sub-query rows with a NULL hash
// key match nothing and are not stored. In memory direction 1 then probes
// with the whole sub-query input (skipped when nothing could be returned);
// in partition mode the probe input is spilled.
void HashLink::prepare(char *ws) {
  HashLinkState *s = hl_state(ws);
  Scan *bin = dir == 1 ? outer : sub;
  s->held = 0;
  s->held_list = nullptr;
  if (bin->begin(ws)) {
    const int n = bin->target_num;
    while (bin->next(ws)) {
      ZPVar *vals = op_values(bin, ws);
      uint32_t h = 0;
      if (dir == 0) {
        if (not_in()) {
          const int nulls = null_cmp_cols(ws);
          if (left_count == 0 || nulls == left_count) {
            s->op.done = 1;
            break;
          }
          if (nulls > 0) {
            aside_add(ws, &s->sub_aside, vals, n, false);
            continue;
          }
        }
        if (!sub_hash(ws, &h)) continue;
      } else {
        if (not_in()) {
          eval_cmp(ws);
          bool any_null = false;
          for (int i = 0; i < left_count; i++) any_null = any_null || var_is_null(&s->cmp_vals[i]);
          if (any_null) {
            aside_add(ws, &s->outer_aside, vals, n, false);
            continue;
          }
        }
        outer_hash(ws, &h);
      }
      store_build_row(ws, vals, n, h);
    }
  }
  bin->stop(ws);
  if (s->op.done) {
    build_hash_table(ws, nullptr, 0);
    s->prepared = 1;
    return;
  }
  if (!s->parti_mode) {
    build_hash_table(ws, s->held_list, s->held);
    s->held_list = nullptr;
    if (dir == 1) {
      if (s->held > 0 || s->outer_aside != nullptr) probe_sub_input(ws);
      link_chain(s);
    }
  } else {
    prepare_outer_rows(ws);
  }
  s->prepared = 1;
}

// Contract (NOT IN, a sub-query row read from its input in direction 1):
// the outer rows kept aside are tested against it; false when the row is
// not to be probed: all compare columns NULL (done flag set), or some NULL
// (kept for the test against every outer row: here against the table in
// memory, in partition mode against each partition as it is loaded).
bool HashLink::sub_row_screen(char *ws) {
  HashLinkState *s = hl_state(ws);
  const int nulls = null_cmp_cols(ws);
  if (left_count == 0 || nulls == left_count) {
    s->op.done = 1;
    return false;
  }
  fail_outer_aside(ws);
  if (nulls == 0) return true;
  if (s->parti_mode) aside_add(ws, &s->sub_aside, op_values(sub, ws), sub->target_num, false);
  else fail_table_entries(ws);
  return false;
}

// Direction 1 in memory: every sub-query row probes the table.
void HashLink::probe_sub_input(char *ws) {
  HashLinkState *s = hl_state(ws);
  if (sub->begin(ws)) {
    while (sub->next(ws)) {
      if (not_in() && !sub_row_screen(ws)) {
        if (s->op.done) break;
        continue;
      }
      probe_sub_row(ws);
    }
  }
  sub->stop(ws);
}

// Contract (direction 1, one sub-query row s in the sub-query input's
// values): each entry of its hash whose keys equal s's and for which the
// pair condition holds is marked by the kind's rule; a second candidate
// where the kind allows one raises 960. Entries already decided by their
// mark (EXISTS, NOT EXISTS, ALL, ANY) are skipped.
void HashLink::probe_sub_row(char *ws) {
  HashLinkState *s = hl_state(ws);
  uint32_t h = 0;
  if (!sub_hash(ws, &h)) return;
  ZPVar *ov = op_values(outer, ws);
  for (HashRow *e = s->buckets[h % s->bucket_num]; e; e = e->next) {
    if (e->hash != h) continue;
    if (sublk_mark_final(kind, e)) continue;
    srow2vars(hash_row_srow(e), ov);
    uint32_t oh = 0;
    if (!outer_hash(ws, &oh) || !keys_equal(ws) || !pair_holds(ws)) continue;
    sublk_mark_entry(kind, e, [&] {
      eval_cmp(ws);
      return link_test(ws);
    });
  }
}

// NOT IN: every outer row kept aside that the sub-query row in the
// sub-query input's values does not satisfy is failed.
void HashLink::fail_outer_aside(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *ov = op_values(outer, ws);
  for (HashLinkAside *a = s->outer_aside; a; a = a->next) {
    if (a->failed) continue;
    srow2vars(hl_aside_row(a), ov);
    eval_cmp(ws);
    if (!link_test(ws)) a->failed = 1;
  }
}

// NOT IN, direction 1: every stored outer row that the sub-query row in
// the sub-query input's values does not satisfy gets the matched mark.
void HashLink::fail_table_entries(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *ov = op_values(outer, ws);
  for (uint32_t b = 0; b < s->bucket_num; b++)
    for (HashRow *e = s->buckets[b]; e; e = e->next) {
      if (hrow_marked(e)) continue;
      srow2vars(hash_row_srow(e), ov);
      eval_cmp(ws);
      if (!link_test(ws)) hrow_mark(e);
    }
}

// NOT IN, direction 0: whether the outer row in cmp_vals satisfies every
// stored sub-query row, and every one kept aside.
bool HashLink::table_passes(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *sv = op_values(sub, ws);
  for (uint32_t b = 0; b < s->bucket_num; b++)
    for (HashRow *e = s->buckets[b]; e; e = e->next) {
      srow2vars(hash_row_srow(e), sv);
      if (!link_test(ws)) return false;
    }
  return sub_aside_passes(ws);
}

bool HashLink::sub_aside_passes(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *sv = op_values(sub, ws);
  for (HashLinkAside *a = s->sub_aside; a; a = a->next) {
    srow2vars(hl_aside_row(a), sv);
    if (!link_test(ws)) return false;
  }
  return true;
}

// NOT IN, direction 0 in partition mode: the outer rows kept aside are
// tested against the rows of the partition just loaded.
void HashLink::decide_outer_aside(char *ws) {
  HashLinkState *s = hl_state(ws);
  ZPVar *ov = op_values(outer, ws);
  for (HashLinkAside *a = s->outer_aside; a; a = a->next) {
    if (a->failed) continue;
    srow2vars(hl_aside_row(a), ov);
    eval_cmp(ws);
    ZPVar *sv = op_values(sub, ws);
    for (uint32_t b = 0; b < s->bucket_num && !a->failed; b++)
      for (HashRow *e = s->buckets[b]; e; e = e->next) {
        srow2vars(hash_row_srow(e), sv);
        if (!link_test(ws)) {
          a->failed = 1;
          break;
        }
      }
  }
}

// The result chain of direction 1: the buckets' chains joined in bucket
// order; the buckets are emptied and no entry is taken yet.
void HashLink::link_chain(HashLinkState *s) {
  HashRow *head = nullptr, **tail = &head;
  for (uint32_t b = 0; b < s->bucket_num; b++) {
    if (!s->buckets[b]) continue;
    *tail = s->buckets[b];
    HashRow *e = s->buckets[b];
    while (e->next) e = e->next;
    tail = &e->next;
    s->buckets[b] = nullptr;
  }
  s->chain = head;
  s->cursor = nullptr;
  s->cursor_set = 0;
}

// Contract (partition mode, end of the build): the probe input (the
// sub-query input in direction 1, else the outer input) is written whole
// to the probe files of its row hash, then stopped. Under the NOT IN rule
// rows with a NULL compare value are kept aside in memory instead (an
// outer row failed at once by a sub-query row kept aside), and in
// direction 1 every sub-query row is tested against the outer rows kept
// aside; a sub-query row that matches nothing is not written.
void HashLink::prepare_outer_rows(char *ws) {
  HashLinkState *s = hl_state(ws);
  for (int i = 0; i < s->parti_num; i++) vf_release_buff(s->partis[i].build);
  Scan *pin = dir == 1 ? sub : outer;
  if (pin->begin(ws)) {
    const int n = pin->target_num;
    while (pin->next(ws)) {
      uint32_t h = 0;
      if (dir == 1) {
        if (not_in() && !sub_row_screen(ws)) {
          if (s->op.done) break;
          continue;
        }
        if (!sub_hash(ws, &h)) continue;
      } else {
        if (not_in()) {
          eval_cmp(ws);
          bool any_null = false;
          for (int i = 0; i < left_count; i++) any_null = any_null || var_is_null(&s->cmp_vals[i]);
          if (any_null) {
            aside_add(ws, &s->outer_aside, op_values(outer, ws), n, !sub_aside_passes(ws));
            continue;
          }
        }
        outer_hash(ws, &h);
      }
      int len = 0;
      SRow *r = make_srow(op_values(pin, ws), n, len);
      if (!r) zp_raise(3, ERR_MEM_ALLOC);
      HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
      spill_put(pt.probe, h, r);
      pt.probe_rows++;
      mc_free(r);
    }
  }
  pin->stop(ws);
  for (int i = 0; i < s->parti_num; i++) vf_release_buff(s->partis[i].probe);
}

void HashLink::load_inner_rows(char *ws, VFile *file) {
  HashLinkState *s = hl_state(ws);
  hash_load_spilled(file, &s->store, s->buckets, s->bucket_num);
}

// Contract: partition parti becomes current: the previous table freed, the
// partition's build rows loaded into a new one and its probe file rewound.
// Direction 0 tests the outer rows kept aside against the loaded rows;
// direction 1 decides the sub-query rows kept aside and then every probe
// row of the partition, and makes the result chain.
void HashLink::parti_begin(char *ws, int parti) {
  HashLinkState *s = hl_state(ws);
  if (s->cur_parti >= 0) hash_partis_release(s->partis + s->cur_parti, 1);
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  s->chain = nullptr;
  free_sga_mems(&s->store);
  s->cur_parti = parti;
  HashParti &pt = s->partis[parti];
  s->bucket_num = hash_parti_buckets(static_cast<uint64_t>(pt.build_rows));
  s->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * s->bucket_num));
  load_inner_rows(ws, pt.build);
  vf_seek(pt.probe, 0, 0);
  if (dir == 0) {
    if (not_in()) decide_outer_aside(ws);
    return;
  }
  ZPVar *sv = op_values(sub, ws);
  for (HashLinkAside *a = s->sub_aside; a; a = a->next) {
    srow2vars(hl_aside_row(a), sv);
    fail_table_entries(ws);
  }
  while (read_outer_row(ws)) probe_sub_row(ws);
  link_chain(s);
}

bool HashLink::read_outer_row(char *ws) {
  HashLinkState *s = hl_state(ws);
  VFile *f = s->partis[s->cur_parti].probe;
  uint32_t h = 0;
  if (!spill_get(f, &h, &s->spill_row)) {
    vf_release_buff(f);
    return false;
  }
  srow2vars(reinterpret_cast<const SRow *>(var_data(&s->spill_row)), op_values(dir == 1 ? sub : outer, ws));
  return true;
}

// ---- the life cycle -----------------------------------------------------------------

void HashLink::init(char *ws) {
  HashLinkState *s = hl_state(ws);
  values_free(s->end_row, target_num);
  values_free(s->key_vals, key_count);
  values_free(s->cmp_vals, left_count);
  var_free(&s->spill_row);
  var_free(&s->key_cell);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->cur_parti = -1;
  s->end_row = values_alloc(target_num);
  s->key_vals = values_alloc(key_count);
  s->cmp_vals = values_alloc(left_count);
  s->op.values = s->end_row;
  outer->init(ws);
  sub->init(ws);
}

// Contract: a constant filter that is not TRUE makes begin false before
// either input is read. Otherwise the build phase runs once per execution
// (again after stop); then partition mode starts at partition 0, direction
// 1 has read both inputs, and direction 0 in memory starts the outer input.
bool HashLink::begin(char *ws) {
  HashLinkState *s = hl_state(ws);
  s->op.rows = 0;
  s->op.done = 0;
  s->aside_phase = 0;
  s->aside_cur = nullptr;
  s->op.values = s->end_row;
  if (const_guard(ws, filter)) return false;
  if (!s->prepared) prepare(ws);
  if (s->op.done) s->none = 1;
  if (s->none) {
    s->op.done = 1;
    return false;
  }
  if (s->parti_mode) {
    parti_begin(ws, 0);
    return true;
  }
  if (dir == 1) {
    s->cursor = nullptr;
    s->cursor_set = 0;
    return true;
  }
  return outer->begin(ws);
}

// Contract (direction 0, outer row in the outer input's values, key_vals
// and cmp_vals computed; key_null: a hash key is NULL): 1 when the
// sub-link holds over the matching set in the bucket of h, 0 when not; a
// second candidate where the kind allows one raises 960. A NULL key is an
// empty matching set.
void sublk_raise_candidates() { zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES); }

int HashLink::probe_decide(char *ws, uint32_t h, bool key_null) {
  HashLinkState *s = hl_state(ws);
  SubLkVerdict v{kind};
  if (!key_null) {
    ZPVar *sv = op_values(sub, ws);
    for (HashRow *e = s->buckets[h % s->bucket_num]; e; e = e->next) {
      if (e->hash != h) continue;
      srow2vars(hash_row_srow(e), sv);
      if (!keys_equal(ws) || !pair_holds(ws)) continue;
      const int d = v.step([&] { return link_test(ws); });
      if (d >= 0) return d;
    }
  }
  return v.end();
}

bool HashLink::next_dir0(char *ws, HashLinkState *s) {
  for (;;) {
    if (s->parti_mode) {
      if (!read_outer_row(ws)) {
        if (s->cur_parti + 1 >= s->parti_num) return next_aside(ws, s);
        parti_begin(ws, s->cur_parti + 1);
        continue;
      }
    } else if (!outer->next(ws)) {
      return false;
    }
    if (not_in()) {
      eval_cmp(ws);
      bool any_null = false;
      for (int i = 0; i < left_count; i++) any_null = any_null || var_is_null(&s->cmp_vals[i]);
      if (any_null) {
        // Only in memory: partition mode kept these rows aside.
        if (table_passes(ws) && cond_holds(filter, ws)) break;
        continue;
      }
    } else if (left_count > 0) {
      eval_cmp(ws);
    }
    uint32_t h = 0;
    bool key_null = !outer_hash(ws, &h);
    if (!probe_decide(ws, h, key_null)) continue;
    if (not_in() && !sub_aside_passes(ws)) continue;
    if (cond_holds(filter, ws)) break;
  }
  // Read after the outer input's next: an input may set up its value
  // array with its first row.
  s->op.values = op_values(outer, ws);
  return true;
}

bool HashLink::next_dir1(char *ws, HashLinkState *s) {
  ZPVar *ov = op_values(outer, ws);
  for (;;) {
    HashRow *e = s->cursor_set ? (s->cursor ? s->cursor->next : nullptr) : s->chain;
    s->cursor = e;
    s->cursor_set = 1;
    if (!e) {
      if (s->parti_mode && s->cur_parti + 1 < s->parti_num) {
        parti_begin(ws, s->cur_parti + 1);
        continue;
      }
      return next_aside(ws, s);
    }
    if (!sublk_marked_holds(kind, e)) continue;
    srow2vars(hash_row_srow(e), ov);
    if (!cond_holds(filter, ws)) continue;
    s->op.values = ov;
    return true;
  }
}

// The outer rows kept aside by the NOT IN rule that no sub-query row
// failed, after every other row.
bool HashLink::next_aside(char *ws, HashLinkState *s) {
  ZPVar *ov = op_values(outer, ws);
  HashLinkAside *a = s->aside_phase ? s->aside_cur : s->outer_aside;
  s->aside_phase = 1;
  for (; a; a = a->next) {
    if (a->failed) continue;
    srow2vars(hl_aside_row(a), ov);
    if (!cond_holds(filter, ws)) continue;
    s->aside_cur = a->next;
    s->op.values = ov;
    return true;
  }
  s->aside_cur = nullptr;
  return false;
}

bool HashLink::next(char *ws) {
  HashLinkState *s = hl_state(ws);
  if (!row_step(ws, true)) return false;
  if ((dir == 0 ? next_dir0(ws, s) : next_dir1(ws, s))) return true;
  s->op.values = s->end_row;
  s->op.done = 1;
  return false;
}

void HashLink::pause(char *ws) {
  HashLinkState *s = hl_state(ws);
  if (s->parti_mode) {
    if (s->cur_parti >= 0) vf_release_buff(s->partis[s->cur_parti].probe);
  } else if (dir == 0) {
    outer->pause(ws);
  }
}

void HashLink::free_table(HashLinkState *s) {
  free_sga_mems(&s->store);
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  hash_partis_drop(s->partis, s->parti_num);
  s->parti_mode = 0;
  s->parti_num = 0;
  s->cur_parti = -1;
  s->chain = nullptr;
  s->cursor = nullptr;
  s->cursor_set = 0;
  s->held_list = nullptr;
  s->held = 0;
  for (HashLinkAside **l : {&s->sub_aside, &s->outer_aside})
    for (HashLinkAside *a = *l, *nx; a; a = nx) {
      nx = a->next;
      mc_free(a);
    }
  s->sub_aside = s->outer_aside = s->aside_cur = nullptr;
  s->aside_phase = 0;
  var_free(&s->spill_row);
  s->prepared = 0;
  s->none = 0;
}

void HashLink::stop(char *ws) {
  HashLinkState *s = hl_state(ws);
  if (dir == 0 && !s->parti_mode) outer->stop(ws);
  free_table(s);
  s->op.values = s->end_row;
}

void HashLink::clean(char *ws) {
  HashLinkState *s = hl_state(ws);
  outer->clean(ws);
  sub->clean(ws);
  s->op.values = nullptr;
  values_free(s->end_row, target_num);
  values_free(s->key_vals, key_count);
  values_free(s->cmp_vals, left_count);
  var_free(&s->key_cell);
  var_free(&s->spill_row);
}

// Contract (parallel form): both inputs are spread by the same hash of
// their keys (the outer input's hash keys, the sub-query input's key
// columns, each hashed by its type's canonical form), so that equal keys
// meet on one worker; under the NOT IN rule a row with a NULL compare value
// is decided against the whole sub-query, so every sub-query row goes to
// every worker, with its hash. One worker on every PE.
int HashLink::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode_in,
                  int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  Eval **keys = same_keys ? left_exprs : key_exprs;
  auto **sub_keys =
      static_cast<Eval **>(mc_alloc0(curr_mem(), sizeof(Eval *) * static_cast<size_t>(key_count > 0 ? key_count : 1)));
  for (int i = 0; i < key_count; i++) {
    const int c = sub_key_col(i);
    TypeID t = sub->targets != nullptr && sub->targets[c] != nullptr ? sub->targets[c]->type : keys[i]->type;
    sub_keys[i] = make_scan_data(curr_mem(), sub, c, t);
  }
  int n_sub = run_child(sub, ws, query_id, pe_num, pes, step_no, no_pe(), not_in() ? DIST_ALL_HASH : DIST_KEY_HASH,
                        key_count, sub_keys, start);
  int n_outer = run_child(outer, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_count, keys, start);
  rmc_cre_hashlink_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no,
                      static_cast<uint8_t>(mode_in), pe_num, pes, consumer, parent_key_num, parent_keys, 0, nullptr,
                      filter, residual, kind, op, left_count, left_exprs, col_map, type_ids, same_keys, key_count,
                      keys, static_cast<uint8_t>(option & 0xFF), static_cast<uint8_t>(mode), n_outer, n_sub, dir);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
