// Hash grouping: see hashgroup.h.
#include "executor/hashgroup.h"

#include <cstring>

#include "catalog/cscan.h"
#include "charset/charset.h"
#include "executor/aggr.h"
#include "executor/aggr_sort.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/expr_eval.h"
#include "executor/expr_share.h"
#include "executor/hashtab.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "parser/eval_nodes.h"
#include "parser/nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/string/char_type.h"
#include "types/ttype.h"

namespace {

inline int align8(int x) { return (x + 7) & ~7; }

// The signature bit of a group hash: from the top bits of its mixed form
// (the bucket is the hash's remainder, so the two hardly agree).
inline uint32_t grp_mix(uint32_t h) { return hash_mix32(h); }
inline uint64_t grp_sig_bit(uint32_t mixed) { return uint64_t{1} << (mixed >> 26); }

bool is_prime32(uint32_t n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (uint32_t d = 3; static_cast<uint64_t>(d) * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

// How many buckets ahead a walk over the table asks for the chain heads.
constexpr uint32_t kWalkAhead = 8;

// Calls f on every entry of the table, bucket by bucket and each chain in
// order; the heads of the buckets ahead are fetched early, since the
// entries lie in the store in creation order, not in bucket order.
template <class F>
void walk_groups(GrpSlot *buckets, uint32_t bucket_num, F f) {
  for (uint32_t b = 0; b < bucket_num; b++) {
    if (b + kWalkAhead < bucket_num && buckets[b + kWalkAhead].head) __builtin_prefetch(buckets[b + kWalkAhead].head);
    for (GrpItem *g = buckets[b].head; g; g = g->next) f(g);
  }
}
inline int abs32(int32_t x) { return x < 0 ? -x : x; }

int item_hdr(int n) { return align8(static_cast<int>(offsetof(GrpItem, pos)) + 4 * (n + 1)); }

// The bytes of a text key that its collation's equality looks at (eq is
// CS_EQ_BYTES or CS_EQ_PADDED): trailing zero bytes dropped, as the CHAR
// compare drops them, then, when the collation pads, trailing blanks.
inline int text_key_len(const char *d, int len, int eq) {
  while (len > 0 && d[len - 1] == 0) --len;
  if (eq == CS_EQ_PADDED)
    while (len > 0 && d[len - 1] == ' ') --len;
  return len;
}

// The hash of a text key under such a collation: equal keys (equal bytes
// as text_key_len gives them) hash alike; NULL, and under empty_null a
// value that is empty once its zero bytes are dropped, as
// hash_value_canon hashes them.
inline int32_t text_key_hash(int32_t h, const ZPVar *v, int eq, bool empty_null) {
  if (var_is_null(v)) return tag_hash(h, nullptr, 0);
  const char *d = var_data(v);
  int len = static_cast<int>(v->len);
  while (len > 0 && d[len - 1] == 0) --len;
  if (len == 0 && empty_null) return tag_hash(h, nullptr, 0);
  return tag_hash(h, d, text_key_len(d, len, eq));
}

int hg_bytes_cmp(void *a, int la, void *b, int lb) {
  int n = la < lb ? la : lb;
  int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  return r != 0 ? r : (la < lb ? -1 : (la > lb ? 1 : 0));
}

}  // namespace

bool grp_value_null(const ZPVar *v) { return var_is_null(v) || (v->len == 0 && def_empty_str_as_null); }

char *grp_item_col(GrpItem *g, int j, int kp, int *len) {
  int32_t p = g->pos[j];
  int end = j + 1 < kp ? abs32(g->pos[j + 1]) : g->data_end;
  *len = end - abs32(p);
  return p < 0 ? nullptr : reinterpret_cast<char *>(g) + p;
}

int grp_key_cmp(GrpCmpFn f, void *a, int la, void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return (f ? f : hg_bytes_cmp)(a, la, b, lb);
}

// Key j of the row (a, la) and of entry g (b, lb); a NULL on either side is
// a null pointer of length 0.
static inline void key_pair(GrpItem *g, const ZPVar *values, int j, int kp, void **a, int *la, char **b, int *lb) {
  const ZPVar *v = &values[j];
  *a = grp_value_null(v) ? nullptr : const_cast<char *>(var_data(v));
  *la = *a ? static_cast<int>(v->len) : 0;
  *lb = 0;
  *b = grp_item_col(g, j, kp, lb);
  if (!*b) *lb = 0;
}

bool grp_item_keys_equal(GrpItem *g, const ZPVar *values, int key_num, int kp, GrpCmpFn *cmp) {
  for (int j = 0; j < key_num; j++) {
    void *a;
    char *b;
    int la, lb;
    key_pair(g, values, j, kp, &a, &la, &b, &lb);
    if (grp_key_cmp(cmp ? cmp[j] : nullptr, a, la, b, lb) != 0) return false;
  }
  return true;
}

int grp_item_size(const ZPVar *values, int kp, Aggre *const *aggrs, int aggr_num) {
  int size = item_hdr(kp + aggr_num);
  for (int j = 0; j < kp; j++)
    if (!grp_value_null(&values[j])) size += static_cast<int>(values[j].len);
  size = align8(size);
  for (int i = 0; i < aggr_num; i++) size += align8(aggrs[i]->state_size);
  if (size > GRP_ITEM_MAX) zp_raise(3, ERR_REC_LEN);
  return size;
}

void grp_item_fill(GrpItem *g, int size, const ZPVar *values, int kp, Aggre *const *aggrs, int aggr_num) {
  std::memset(static_cast<void *>(g), 0, static_cast<size_t>(size));
  int at = item_hdr(kp + aggr_num);
  for (int j = 0; j < kp; j++) {
    const ZPVar *v = &values[j];
    if (grp_value_null(v)) {
      g->pos[j] = -at;
      continue;
    }
    g->pos[j] = at;
    std::memcpy(reinterpret_cast<char *>(g) + at, var_data(v), v->len);
    at += static_cast<int>(v->len);
  }
  g->data_end = at;
  at = align8(at);
  for (int i = 0; i < aggr_num; i++) {
    g->pos[kp + i] = at;
    aggrs[i]->init(reinterpret_cast<char *>(g) + at);
    at += align8(aggrs[i]->state_size);
  }
  g->pos[kp + aggr_num] = size;
}

void grp_item_out(ZPVar *c, GrpItem *g, int j, int kp) {
  int len = 0;
  char *d = grp_item_col(g, j, kp, &len);
  if (!d) return;
  if (len > 8) {
    c->val.ptr = d;
    c->flags = VAR_BYPTR | VAR_NOTNULL;
  } else {
    if (len) std::memcpy(c->val.bytes, d, static_cast<size_t>(len));
    c->flags = VAR_NOTNULL;
  }
  c->len = static_cast<uint32_t>(len);
}

uint32_t grp_bucket(uint32_t h, uint32_t n) { return hash_bucket_mixed(h, n); }

// Contract: see hashgroup.h.
uint32_t grp_table_size(uint32_t n) {
  if (n <= 2) return 2;
  const uint32_t cap = static_cast<uint32_t>(max_hash_size);
  uint32_t p = n;
  while (p < 0xFFFFFFFBu && !is_prime32(p)) p++;
  if (p <= cap || p == n) return p;
  for (p = n; p > 2 && !is_prime32(p); p--) {
  }
  return p;
}

// Contract: see hashgroup.h; the chains' order is not kept.
void grp_table_grow(GrpItem ***buckets, uint32_t *bucket_num) { hash_chains_grow(buckets, bucket_num); }

uint32_t HashGroup::buckets_of(double groups) {
  uint32_t n = groups >= 4294967295.0 ? 0xFFFFFFFFu : (groups > 0 ? static_cast<uint32_t>(groups) : 0);
  if (n < static_cast<uint32_t>(min_hash_size)) n = static_cast<uint32_t>(min_hash_size);
  if (n > static_cast<uint32_t>(max_hash_size)) n = static_cast<uint32_t>(max_hash_size);
  return n;
}

HashGroup::HashGroup(MemCtx *ctx, Scan *in, int k, int p, int a, Eval **ex, TypeID *ktypes, GrpCmpFn *cmps,
                     Aggre **ags, double groups, uint16_t step, uint16_t step2, List **ext)
    : Scan(TAG_HASH_GROUP, sizeof(HashGroupState)),
      child(in),
      key_num(k),
      plain_num(p),
      aggr_num(a),
      exprs(ex),
      key_types(ktypes),
      cmp(cmps),
      aggrs(ags),
      extra(ext),
      state_sum(0),
      scratch_num(0),
      bucket_num(buckets_of(groups)),
      run_exprs(ex),
      run_aggrs(ags),
      share(nullptr),
      text_keys(0),
      fold_runs(true),
      plain_states(true) {
  target_num = k + p + a;
  aggr_int_sums(ctx, ex, k + p + a, k + p, a, ags, nullptr, nullptr, ext, &run_exprs, &run_aggrs);
  share = expr_share_plan(ctx, run_exprs, k + p + a);
  for (int j = 0; j < k && j < 64; j++)
    if (ktypes && (ktypes[j] & 0x7FFF) == TID_CHAR && cmps && cmps[j] == reinterpret_cast<GrpCmpFn>(&str_cmp))
      text_keys |= uint64_t{1} << j;
  step_no = step;
  input_no = step2;
  est_rows = groups;
  int most_extra = -1;
  for (int i = 0; i < a; i++) {
    state_sum += run_aggrs[i]->state_size;
    if (run_aggrs[i]->extra_param_num > most_extra) most_extra = run_aggrs[i]->extra_param_num;
  }
  scratch_num = a > 0 ? most_extra + 1 : 0;
  for (int i = 0; i < a; i++) {
    const Aggre *ag = run_aggrs[i];
    const bool binary_float = (ag->arg_type && (!std::strcmp(ag->arg_type, "DOUBLE") || !std::strcmp(ag->arg_type, "FLOAT"))) ||
                              (ag->ret_type && (!std::strcmp(ag->ret_type, "DOUBLE") || !std::strcmp(ag->ret_type, "FLOAT")));
    if (ag->merge == nullptr || ag->to_value != nullptr || ag->kind != 0 || ag->extra_param_num > 0 ||
        (ext && ext[i]) || aggr_sorted_input(ag) || ag->state_size <= 0 || ag->state_size > AGGR_STATE_BYTES ||
        binary_float)
      fold_runs = false;
    if (ag->to_value != nullptr || ag->kind != 0 || ag->extra_param_num > 0 || (ext && ext[i]) ||
        aggr_sorted_input(ag))
      plain_states = false;
  }
}

void HashGroup::init(char *ws) {
  HashGroupState *s = hg_state(ws);
  values_free(s->scratch, scratch_num);
  values_free(s->op.values, target_num);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->bucket_idx = UINT32_MAX;
  s->op.values = values_alloc(target_num);
  s->scratch = values_alloc(scratch_num);
  child->init(ws);
}

void HashGroup::new_table(char *ws, uint32_t buckets) {
  HashGroupState *s = hg_state(ws);
  if (s->buckets) mc_free(s->buckets);
  buckets = grp_table_size(buckets);
  s->bucket_num = buckets;
  s->buckets = static_cast<GrpSlot *>(mc_alloc0(curr_mem(), sizeof(GrpSlot) * buckets));
  s->bucket_idx = UINT32_MAX;
  s->cursor = nullptr;
  s->groups = 0;
  s->fin_next = 0;
  s->last = nullptr;
}

// Contract: once the groups outnumber the buckets, the bucket array doubles
// (up to max_hash_size, as grp_table_grow, then to its grp_table_size) and
// every group moves to its bucket there, the signatures rebuilt.
void HashGroup::grow_table(HashGroupState *s) {
  const uint32_t nb = grp_table_size(hash_grown_size(s->bucket_num));
  if (nb <= s->bucket_num) return;
  auto *fresh = static_cast<GrpSlot *>(mc_alloc0(curr_mem(), sizeof(GrpSlot) * nb));
  for (uint32_t b = 0; b < s->bucket_num; b++) {
    if (b + kWalkAhead < s->bucket_num && s->buckets[b + kWalkAhead].head)
      __builtin_prefetch(s->buckets[b + kWalkAhead].head);
    for (GrpItem *e = s->buckets[b].head; e != nullptr;) {
      GrpItem *nx = e->next;
      const uint32_t m = grp_mix(e->hash);
      GrpSlot *slot = &fresh[e->hash % nb];
      e->next = slot->head;
      slot->head = e;
      slot->sig |= grp_sig_bit(m);
      e = nx;
    }
  }
  mc_free(s->buckets);
  s->buckets = fresh;
  s->bucket_num = nb;
}

// Contract: an aggregate without extra arguments accumulates on its state in
// the entry; one with extra arguments accumulates on its state moved into
// scratch cell 0, its extra arguments evaluated into the cells behind it,
// and the result is moved back (a move, not a copy: a growing text state
// would otherwise be copied twice per row). A NULL argument is skipped with
// notice 964, as plain and sort-based aggregation skip it, so that an
// aggregate that keeps NULLs it is handed (JSON_ARRAYAGG) gives the same
// value whichever way the groups are formed.
void HashGroup::accum_one(char *ws, GrpItem *g, int i, ZPVar *v) {
  if (var_is_null(v)) {
    aggr_null_notice();
    return;
  }
  Aggre *ag = run_aggrs[i];
  char *st = reinterpret_cast<char *>(g) + g->pos[key_num + plain_num + i];
  if (ag->extra_param_num <= 0 && !(extra && extra[i])) {
    ag->accum(st, v);
    return;
  }
  HashGroupState *s = hg_state(ws);
  ZPVar *sc = s->scratch;
  auto *stv = reinterpret_cast<ZPVar *>(st);
  var_free(&sc[0]);
  sc[0] = ZPVar{};
  var_move(&sc[0], stv);
  *stv = ZPVar{};
  List *c = extra ? extra[i] : nullptr;
  for (int j = 1; j < scratch_num; j++) {
    var_free(&sc[j]);
    sc[j] = ZPVar{};
    if (c) {
      compute_expr(static_cast<Eval *>(lfirst(c)), &sc[j], ws);
      c = lnext(c);
    }
  }
  ag->accum(&sc[0], v);
  var_move(stv, &sc[0]);
  sc[0] = ZPVar{};
}

inline void HashGroup::accum_row(char *ws, GrpItem *g, ZPVar *values, int kp) {
  for (int i = 0; i < aggr_num; i++) {
    if (var_is_null(&values[kp + i]))
      aggr_null_notice();
    else
      accum_one(ws, g, i, &values[kp + i]);
  }
}

// Contract: a partial record's aggregate columns hold states (the bytes of
// a state of run_aggrs[i]); each is merged into the entry's state, copied
// first to an aligned area. No NULL notice: it was given when the rows were
// folded.
void HashGroup::accum_rec(char *ws, GrpItem *g, ZPVar *values, int kp, bool partial) {
  if (!partial) return accum_row(ws, g, values, kp);
  for (int i = 0; i < aggr_num; i++) {
    const ZPVar *v = &values[kp + i];
    alignas(8) char img[AGGR_STATE_BYTES] = {};
    const uint32_t cap = AGGR_STATE_BYTES;
    const uint32_t len = v->len < cap ? v->len : cap;
    if (len) std::memcpy(img, var_data(v), len);
    run_aggrs[i]->merge(reinterpret_cast<char *>(g) + g->pos[kp + i], img);
  }
}

// Appends one record (row or partial) of hash to its partition file.
void HashGroup::spill_image(HashGroupState *s, uint32_t hash, const SRow *row) {
  if (!s->partis) {
    s->parti_num = hash_parti_num;
    s->partis = static_cast<VFile **>(mc_alloc0(curr_mem(), sizeof(VFile *) * static_cast<size_t>(s->parti_num)));
    s->parti_rows = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(s->parti_num)));
  }
  // Each split level takes the next digits of the hash in base P; once they
  // are used up the rows cannot be told apart any further.
  uint64_t div = 1;
  for (int l = 0; l < s->level; l++) {
    div *= static_cast<uint64_t>(s->parti_num);
    if (div > 0xFFFFFFFFull) zp_raise(3, ERR_SGA_NO_ROOM);
  }
  uint32_t idx = static_cast<uint32_t>((hash / div) % static_cast<uint64_t>(s->parti_num));
  if (!s->partis[idx]) s->partis[idx] = create_vfile(true);
  spill_put(s->partis[idx], hash, row);
  s->parti_rows[idx]++;
}

void HashGroup::spill_row(char *ws, uint32_t hash, ZPVar *values) {
  // A row is built on the stack when it fits (most do), so that a spilled
  // row costs no allocation.
  alignas(8) char room[512];
  int len = static_cast<int>(sizeof room);
  SRow *row = make_srow(values, target_num, room, len);
  spill_image(hg_state(ws), hash, row);
  if (reinterpret_cast<char *>(row) != room) mc_free(row);
}

// Contract: the pending run is written (run_flush); this record becomes the
// run's first, kept as its image (a partial record keeps its marker column).
void HashGroup::run_start(char *ws, uint32_t hash, ZPVar *values) {
  HashGroupState *s = hg_state(ws);
  run_flush(ws);
  if (!s->run_img) {
    s->run_img_cap = 512;
    s->run_img = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(s->run_img_cap)));
  }
  int len = s->run_img_cap;
  SRow *row = make_srow(values, target_num + (s->rec_partial ? 1 : 0), s->run_img, len);
  if (reinterpret_cast<char *>(row) != s->run_img) {
    mc_free(s->run_img);
    s->run_img_cap = 2 * len;
    s->run_img = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(s->run_img_cap)));
    std::memcpy(s->run_img, row, static_cast<size_t>(len));
    mc_free(row);
  }
  s->run_recs = 1;
  s->run_hash = hash;
  s->run_img_partial = s->rec_partial;
}

// Contract: at the run's second record its first is decoded and folded into
// the run's entry (keys and plain values of the first record, states
// initialised and fed); every further record is fed to that entry.
void HashGroup::run_add(char *ws, ZPVar *values) {
  HashGroupState *s = hg_state(ws);
  const int kp = key_num + plain_num;
  if (s->run_recs == 1) {
    if (!s->run_cells) s->run_cells = values_alloc(target_num + 1);
    srow2vars(reinterpret_cast<const SRow *>(s->run_img), s->run_cells);
    const int size = grp_item_size(s->run_cells, kp, run_aggrs, aggr_num);
    if (size > s->run_grp_cap) {
      if (s->run_grp) mc_free(s->run_grp);
      s->run_grp_cap = size < 256 ? 256 : 2 * size;
      s->run_grp = static_cast<GrpItem *>(mc_alloc(curr_mem(), static_cast<size_t>(s->run_grp_cap)));
    }
    grp_item_fill(s->run_grp, size, s->run_cells, kp, run_aggrs, aggr_num);
    accum_rec(ws, s->run_grp, s->run_cells, kp, s->run_img_partial != 0);
  }
  accum_rec(ws, s->run_grp, values, kp, s->rec_partial != 0);
  s->run_recs++;
}

// Contract: a run of one record leaves as that record's image; a longer
// one as a partial record: the entry's key and plain values (NULL as
// NULL), each aggregate's state bytes, then the NULL marker column.
void HashGroup::run_flush(char *ws) {
  HashGroupState *s = hg_state(ws);
  if (s->run_recs == 0) return;
  if (s->run_recs == 1) {
    spill_image(s, s->run_hash, reinterpret_cast<const SRow *>(s->run_img));
    s->run_recs = 0;
    return;
  }
  const int kp = key_num + plain_num;
  GrpItem *g = s->run_grp;
  ZPVar *c = s->run_cells;
  for (int j = 0; j < target_num + 1; j++) {
    var_clear(&c[j]);
    if (j < kp) {
      grp_item_out(&c[j], g, j, kp);
    } else if (j < target_num) {
      c[j].flags = VAR_BYPTR | VAR_NOTNULL;
      c[j].val.ptr = reinterpret_cast<char *>(g) + g->pos[j];
      c[j].len = static_cast<uint32_t>(run_aggrs[j - kp]->state_size);
    }
  }
  alignas(8) char room[512];
  int len = static_cast<int>(sizeof room);
  SRow *row = make_srow(c, target_num + 1, room, len);
  spill_image(s, s->run_hash, row);
  if (reinterpret_cast<char *>(row) != room) mc_free(row);
  s->run_recs = 0;
}

// Whether the row's keys equal those of the last row sent to a file (as
// grp_item_keys_equal compares them).
bool HashGroup::same_as_spilled(HashGroupState *s, uint32_t hash, const ZPVar *values) const {
  if (!s->spill_kept || s->spill_hash != hash) return false;
  const char *at = s->spill_keys;
  for (int j = 0; j < key_num; j++) {
    const ZPVar *v = &values[j];
    void *a = grp_value_null(v) ? nullptr : const_cast<char *>(var_data(v));
    const int la = a ? static_cast<int>(v->len) : 0;
    const int lb = s->spill_len[j];
    void *b = lb < 0 ? nullptr : const_cast<char *>(at);
    if (grp_key_cmp(cmp ? cmp[j] : nullptr, a, la, b, lb < 0 ? 0 : lb) != 0) return false;
    if (lb > 0) at += lb;
  }
  return true;
}

// Keeps the keys of a row just sent to a file.
void HashGroup::keep_spilled(HashGroupState *s, uint32_t hash, const ZPVar *values) {
  if (!s->spill_len)
    s->spill_len = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(key_num + 1)));
  int need = 0;
  for (int j = 0; j < key_num; j++)
    if (!grp_value_null(&values[j])) need += static_cast<int>(values[j].len);
  if (need > s->spill_cap || !s->spill_keys) {
    if (s->spill_keys) mc_free(s->spill_keys);
    s->spill_cap = need < 64 ? 64 : 2 * need;
    s->spill_keys = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(s->spill_cap)));
  }
  char *at = s->spill_keys;
  for (int j = 0; j < key_num; j++) {
    const ZPVar *v = &values[j];
    if (grp_value_null(v)) {
      s->spill_len[j] = -1;
      continue;
    }
    s->spill_len[j] = static_cast<int32_t>(v->len);
    if (v->len) std::memcpy(at, var_data(v), v->len);
    at += v->len;
  }
  s->spill_hash = hash;
  s->spill_kept = 1;
}

// Whether entry g's keys equal the row's, as grp_item_keys_equal compares
// them but for the text keys, compared by their bytes (text_key_len): the
// collation's equality eq is byte equality (CS_EQ_BYTES or CS_EQ_PADDED).
bool HashGroup::byte_keys_equal(GrpItem *g, const ZPVar *values, int kp, int eq) const {
  for (int j = 0; j < key_num; j++) {
    void *a;
    char *b;
    int la, lb;
    key_pair(g, values, j, kp, &a, &la, &b, &lb);
    if (j < 64 && (text_keys >> j & 1)) {
      if (!a || !b) {
        if (a != b) return false;
        continue;
      }
      la = text_key_len(static_cast<const char *>(a), la, eq);
      lb = text_key_len(b, lb, eq);
      if (la != lb || (la > 0 && std::memcmp(a, b, static_cast<size_t>(la)) != 0)) return false;
      continue;
    }
    if (grp_key_cmp(cmp ? cmp[j] : nullptr, a, la, b, lb) != 0) return false;
  }
  return true;
}

// Contract (one row): the k keys are hashed by their canonical forms (a
// text key by its bytes when the database's collation compares text by
// bytes) and the row's chain is searched for a group whose keys all compare
// equal (a NULL, or an empty value under def_empty_str_as_null, as a null
// pointer); the row then feeds the group's aggregates. A row of a new group
// makes a new entry (230 over GRP_ITEM_MAX bytes) unless the store refuses
// it or already refused one for this source: then the row goes to a
// partition file.
void HashGroup::add_new_item(char *ws, ZPVar *values) {
  HashGroupState *s = hg_state(ws);
  const int kp = key_num + plain_num;
  for (int j = 0; j < kp; j++) hash_pack_composite(&values[j]);
  const int eq = s->text_eq;
  int32_t h = 0;
  if (eq == CS_EQ_COLLATED) {
    for (int j = 0; j < key_num; j++) h = hash_value_canon(h, &values[j], key_types[j], def_empty_str_as_null);
  } else {
    for (int j = 0; j < key_num; j++) {
      if (j < 64 && (text_keys >> j & 1))
        h = text_key_hash(h, &values[j], eq, def_empty_str_as_null);
      else
        h = hash_value_canon(h, &values[j], key_types[j], def_empty_str_as_null);
    }
  }
  const uint32_t hu = static_cast<uint32_t>(h);
  auto same_keys = [&](GrpItem *g) {
    return eq == CS_EQ_COLLATED ? grp_item_keys_equal(g, values, key_num, kp, cmp) : byte_keys_equal(g, values, kp, eq);
  };
  if (GrpItem *g = s->last; g && g->hash == hu && same_keys(g)) {
    accum_rec(ws, g, values, kp, s->rec_partial != 0);
    return;
  }
  // The rest of a group that went to a file follows it there: the group is
  // not in the table (a group is either held or sent, for the whole source).
  if (s->spilling && same_as_spilled(s, hu, values)) {
    if (fold_runs) return run_add(ws, values);
    return spill_row(ws, hu, values);
  }
  const uint32_t m = grp_mix(hu);
  const uint64_t bit = grp_sig_bit(m);
  GrpSlot *slot = &s->buckets[hu % s->bucket_num];
  if (slot->sig & bit) {
    for (GrpItem *g = slot->head; g; g = g->next) {
      if (g->hash != hu || !same_keys(g)) continue;
      accum_rec(ws, g, values, kp, s->rec_partial != 0);
      s->last = g;
      return;
    }
  }
  if (!s->spilling) {
    const int size = grp_item_size(values, kp, run_aggrs, aggr_num);
    if (auto *g = static_cast<GrpItem *>(alloc_sga_mem(&s->store, size)))
      return add_group(ws, g, size, hu, slot, bit, values);
    s->spilling = 1;
  }
  keep_spilled(s, hu, values);
  if (fold_runs) return run_start(ws, hu, values);
  spill_row(ws, hu, values);
}

// A new group in entry g of size bytes, pushed at the head of its bucket.
void HashGroup::add_group(char *ws, GrpItem *g, int size, uint32_t hu, GrpSlot *slot, uint64_t bit, ZPVar *values) {
  HashGroupState *s = hg_state(ws);
  const int kp = key_num + plain_num;
  grp_item_fill(g, size, values, kp, run_aggrs, aggr_num);
  accum_rec(ws, g, values, kp, s->rec_partial != 0);
  g->hash = hu;
  g->next = slot->head;
  slot->head = g;
  slot->sig |= bit;
  s->last = g;
  if (++s->groups > s->bucket_num) grow_table(s);
}

// Finishes the aggregates of the groups of one chain.
void HashGroup::finish_chain(GrpItem *g) {
  const int kp = key_num + plain_num;
  for (; g; g = g->next)
    for (int i = 0; i < aggr_num; i++) run_aggrs[i]->final(reinterpret_cast<char *>(g) + g->pos[kp + i]);
}

void HashGroup::release_groups(char *ws) {
  HashGroupState *s = hg_state(ws);
  const int kp = key_num + plain_num;
  if (s->buckets && !plain_states)
    walk_groups(s->buckets, s->bucket_num, [&](GrpItem *g) {
      for (int i = 0; i < aggr_num; i++) run_aggrs[i]->init(reinterpret_cast<char *>(g) + g->pos[kp + i]);
    });
  s->last = nullptr;
  free_sga_mems(&s->store);
}

// The end of one source (the child, or a partition file): the pending run
// is written and its partition files wait to be grouped at the next level
// (its groups' aggregates are finished by the output walk).
void HashGroup::end_source(char *ws) {
  HashGroupState *s = hg_state(ws);
  run_flush(ws);
  if (s->partis) {
    for (int i = 0; i < s->parti_num; i++) {
      if (!s->partis[i]) continue;
      vf_release_buff(s->partis[i]);
      if (s->pending_num == s->pending_cap) {
        int cap = s->pending_cap ? 2 * s->pending_cap : 32;
        auto *np = static_cast<GrpSpill *>(mc_alloc0(curr_mem(), sizeof(GrpSpill) * static_cast<size_t>(cap)));
        if (s->pending) {
          std::memcpy(np, s->pending, sizeof(GrpSpill) * static_cast<size_t>(s->pending_num));
          mc_free(s->pending);
        }
        s->pending = np;
        s->pending_cap = cap;
      }
      s->pending[s->pending_num++] = GrpSpill{s->partis[i], s->parti_rows[i], s->level + 1};
    }
    mc_free(s->partis);
    mc_free(s->parti_rows);
    s->partis = nullptr;
    s->parti_rows = nullptr;
  }
  s->spilling = 0;
  s->spill_kept = 0;
}

// Groups the next waiting partition file into a fresh table; false when
// none waits.
bool HashGroup::next_source(char *ws) {
  HashGroupState *s = hg_state(ws);
  if (s->pending_num == 0) return false;
  release_groups(ws);
  GrpSpill sp = s->pending[--s->pending_num];
  new_table(ws, hash_mem_buckets(static_cast<uint64_t>(sp.rows)));
  s->level = sp.level;
  vf_seek(sp.file, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  while (spill_get(sp.file, &h, &img)) {
    const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
    SRowCols cols;
    srow_cols_open(row, &cols);
    s->rec_partial = cols.n > target_num ? 1 : 0;
    srow2vars(row, s->cells);
    add_new_item(ws, s->cells);
  }
  s->rec_partial = 0;
  var_free(&img);
  delete_vfile(sp.file);
  end_source(ws);
  return true;
}

void HashGroup::prepare(char *ws) {
  HashGroupState *s = hg_state(ws);
  // One cell more than a row: a partial record's marker.
  if (!s->cells) s->cells = values_alloc(target_num + 1);
  s->rec_partial = 0;
  new_table(ws, bucket_num);
  s->level = 0;
  // The text keys' collation is the database's, which the statement runs
  // under from start to end.
  s->text_eq = static_cast<uint8_t>(text_keys != 0 ? cset_equality(str_db_cset()) : CS_EQ_COLLATED);
  if (child->begin(ws)) {
    while (child->next(ws)) {
      if (share) {
        for (int j = 0; j < target_num;) {
          exec_clear_cell(&s->cells[j]);
          j += expr_share_eval(share, run_exprs, j, s->cells, ws);
        }
      } else {
        for (int j = 0; j < target_num; j++) {
          exec_clear_cell(&s->cells[j]);
          exec_compute_item(run_exprs[j], &s->cells[j], ws);
        }
      }
      add_new_item(ws, s->cells);
    }
  }
  child->stop(ws);
  end_source(ws);
}

// Contract: the table is built at the first begin after init or stop; a
// later begin returns to the first group, rebuilding when the groups were
// spilled (the tables of the earlier partitions are gone).
bool HashGroup::begin(char *ws) {
  HashGroupState *s = hg_state(ws);
  s->op.rows = 0;
  if (s->built && (s->level > 0 || s->pending_num > 0)) stop(ws);
  if (!s->built) {
    prepare(ws);
    s->built = 1;
  }
  s->bucket_idx = UINT32_MAX;
  s->cursor = nullptr;
  return true;
}

bool HashGroup::next(char *ws) {
  HashGroupState *s = hg_state(ws);
  if (!row_step(ws)) return false;
  const int kp = key_num + plain_num;
  ZPVar *out = s->op.values;
  for (;;) {
    GrpItem *g = s->cursor ? s->cursor->next : nullptr;
    while (!g) {
      if (s->bucket_idx != UINT32_MAX && s->bucket_idx >= s->bucket_num) break;
      s->bucket_idx++;
      if (s->bucket_idx >= s->bucket_num) break;
      const uint32_t ahead = s->bucket_idx + kWalkAhead;
      if (ahead < s->bucket_num && s->buckets[ahead].head) __builtin_prefetch(s->buckets[ahead].head);
      g = s->buckets[s->bucket_idx].head;
      // A chain's aggregates are finished when the walk first reaches it,
      // while its entries are being read anyway.
      if (s->bucket_idx >= s->fin_next) {
        finish_chain(g);
        s->fin_next = s->bucket_idx + 1;
      }
    }
    s->cursor = g;
    if (!g) {
      if (next_source(ws)) continue;
      for (int j = 0; j < target_num; j++) {
        var_free(&out[j]);
        out[j] = ZPVar{};
      }
      return false;
    }
    for (int j = 0; j < target_num; j++) {
      ZPVar *c = &out[j];
      var_clear(c);
      if (s->op.no_cur) continue;
      if (j >= kp) {
        run_aggrs[j - kp]->result(reinterpret_cast<char *>(g) + g->pos[j], c);
        continue;
      }
      grp_item_out(c, g, j, kp);
    }
    if (filter) {
      ZPVar v{};
      compute_expr(filter, &v, ws);
      bool yes = !var_is_null(&v) && var_data(&v)[0] == 1;
      var_free(&v);
      if (!yes) continue;
    }
    return true;
  }
}

void HashGroup::stop(char *ws) {
  HashGroupState *s = hg_state(ws);
  release_groups(ws);
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  s->cursor = nullptr;
  s->bucket_idx = UINT32_MAX;
  if (s->partis) {
    for (int i = 0; i < s->parti_num; i++)
      if (s->partis[i]) delete_vfile(s->partis[i]);
    mc_free(s->partis);
    mc_free(s->parti_rows);
    s->partis = nullptr;
    s->parti_rows = nullptr;
  }
  for (int i = 0; i < s->pending_num; i++) delete_vfile(s->pending[i].file);
  if (s->pending) mc_free(s->pending);
  s->pending = nullptr;
  s->pending_num = s->pending_cap = 0;
  s->spilling = 0;
  s->spill_kept = 0;
  if (s->spill_keys) mc_free(s->spill_keys);
  if (s->spill_len) mc_free(s->spill_len);
  s->spill_keys = nullptr;
  s->spill_len = nullptr;
  s->spill_cap = 0;
  s->level = 0;
  values_free(s->cells, target_num + 1);
  s->cells = nullptr;
  s->run_recs = 0;
  s->rec_partial = 0;
  if (s->run_img) mc_free(s->run_img);
  if (s->run_grp) mc_free(s->run_grp);
  s->run_img = nullptr;
  s->run_grp = nullptr;
  s->run_img_cap = s->run_grp_cap = 0;
  values_free(s->run_cells, target_num + 1);
  s->run_cells = nullptr;
  s->built = 0;
}

void HashGroup::clean(char *ws) {
  HashGroupState *s = hg_state(ws);
  child->clean(ws);
  values_free(s->op.values, target_num);
  values_free(s->scratch, scratch_num);
}

// Contract (parallel form): when the PEs outnumber the estimated groups a
// partial worker on every PE (rows dealt in turn) sends its groups to the
// final worker at the next step on the first PE; otherwise rows are spread
// by the hash of the keys and every PE groups its share completely.
int HashGroup::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                   int32_t mode, int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start,
                   XVector<EjeNode> *producers) {
  auto *ids = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(aggr_num + 1)));
  for (int i = 0; i < aggr_num; i++) ids[i] = aggrs[i]->id;
  const auto up = static_cast<uint16_t>(parent_step);
  const auto m = static_cast<uint8_t>(mode);
  if (static_cast<double>(pe_num) > est_rows) {
    const PE first = pes[0];
    const auto next_step = static_cast<uint16_t>(step_no + 1);
    int n = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_TURN, start);
    rmc_cre_hashgrp_ej(ws, query_id, step_no, next_step, 1, DIST_ONE, pe_num, pes, first, 0, nullptr, target_num,
                       exprs, nullptr, key_num, plain_num, aggr_num, ids, n, bucket_num, 1);
    rfc_cre_hashgrp_ej(ws, first, query_id, next_step, up, input_no, m, pe_num, pes, consumer, parent_key_num,
                       parent_keys, target_num, exprs, filter, key_num, plain_num, aggr_num, ids, pe_num, bucket_num,
                       2);
    eje_note(producers, first.node, next_step, first.slot);
    return 1;
  }
  int n = run_child(child, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_KEY_HASH, key_num, exprs, start);
  rmc_cre_hashgrp_ej(ws, query_id, step_no, up, input_no, m, pe_num, pes, consumer, parent_key_num, parent_keys,
                     target_num, exprs, filter, key_num, plain_num, aggr_num, ids, n, bucket_num, 0);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
