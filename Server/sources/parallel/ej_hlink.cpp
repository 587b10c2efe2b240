// The hash sub-link worker: see ej_hlink.h.
#include "parallel/ej_hlink.h"

#include <cstring>
#include <vector>

#include "executor/scan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_join.h"
#include "parallel/ej_ops.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/type_table.h"

namespace {
// The base takes no filter: the worker applies it to the main row before
// the row goes out unchanged.
EjCommon hl_without_filter(const EjCommon &c) {
  EjCommon r = c;
  r.filter = nullptr;
  return r;
}

// The matched mark (bit 0) and the matched-again mark (bit 2) of a stored
// row's first image byte.
constexpr char HL_MARKS = 1 | 4;
inline const SRow *hl_entry_row(const HashRow *e) { return reinterpret_cast<const SRow *>(e->body); }
inline const SRow *hl_aside_row(const HashLinkAside *a) { return reinterpret_cast<const SRow *>(a->body); }

SubLkCmp hl_type_cmp(int32_t type) {
  TType *t = get_type(type);
  return t != nullptr ? reinterpret_cast<SubLkCmp>(t->compare) : nullptr;
}

// The operators of input number `input` that the expressions read.
void hl_collect_input(EjInputBind &b, uint16_t input, Eval **a, int na, Eval **c, int nc, Eval *x, Eval *y) {
  std::vector<Eval *> all;
  all.reserve(static_cast<size_t>(na + nc));
  for (int i = 0; i < na; i++) all.push_back(a[i]);
  for (int i = 0; i < nc; i++) all.push_back(c[i]);
  b.collect_input(input, all.data(), static_cast<int>(all.size()), {x, y});
}

int hl_sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }
}  // namespace

HashLinkEj::HashLinkEj(const EjCommon &c, SubLkT k_, ROp o, int n, Eval **links, const int32_t *cols,
                       const int32_t *types, bool same, int k, Eval **keys, Eval *pair, int producers1,
                       int producers2, int side)
    : DataEj(hl_without_filter(c)),
      kind(k_),
      op(o),
      link_num(n),
      link_exprs(dup_evals(curr_mem(), links, n)),
      link_cols(nullptr),
      link_cmps(nullptr),
      same_keys(same),
      key_count(same ? n : k),
      key_exprs(nullptr),
      key_cmps(nullptr),
      pair_cond(dup_eval(curr_mem(), pair)),
      post_filter(dup_eval(curr_mem(), c.filter)),
      stored_side(side != 0 ? 1 : 0),
      div(c.cons_num > 0 ? static_cast<uint32_t>(c.cons_num) : 1u) {
  tag = TAG_HASHLINK_EJ;
  MemCtx *m = curr_mem();
  const auto count = [](int x) { return static_cast<size_t>(x > 0 ? x : 1); };
  link_cols = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * count(n)));
  link_cmps = static_cast<SubLkCmp *>(mc_alloc0(m, sizeof(SubLkCmp) * count(n)));
  for (int i = 0; i < n; i++) {
    link_cols[i] = cols[i];
    link_cmps[i] = hl_type_cmp(types[i]);
    if (link_cmps[i] == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  if (same) {
    key_exprs = link_exprs;
    key_cmps = link_cmps;
  } else {
    key_exprs = dup_evals(m, keys, k);
    key_cmps = static_cast<SubLkCmp *>(mc_alloc0(m, sizeof(SubLkCmp) * count(k)));
    for (int i = 0; i < k; i++) key_cmps[i] = key_exprs[i] != nullptr ? hl_type_cmp(key_exprs[i]->type) : nullptr;
  }
  key_vals = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * count(key_count)));
  cmp_vals = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * count(n)));
  // Both inputs always exist: an input without producers reads as empty.
  make_inputs(2, producers1);
  in_pipes[1].producers_left = producers2;
  // The main row is decoded into the operators of input 1 that the keys,
  // the pair condition and the filter read; the sub-query row into those of
  // input 2 that the pair condition reads (its compare and key columns are
  // read from the row in place).
  hl_collect_input(main_in, 1, link_exprs, n, same ? nullptr : key_exprs, same ? 0 : key_count, pair_cond, post_filter);
  hl_collect_input(sub_in, 2, nullptr, 0, nullptr, 0, pair_cond, nullptr);
}

// ---- keys and tests ---------------------------------------------------------------

uint32_t HashLinkEj::bucket_of(uint32_t h) const {
  const uint32_t q = h / div;
  return parti_mode ? (q / static_cast<uint32_t>(parti_num)) % bucket_num : q % bucket_num;
}

HashParti &HashLinkEj::parti_of(uint32_t h) const { return partis[(h / div) % static_cast<uint32_t>(parti_num)]; }

void HashLinkEj::bind_main(char *ws, const SRow *row) { main_in.bind(ws, row); }
void HashLinkEj::bind_sub(char *ws, const SRow *row) {
  if (sub_in.cell_num > 0) sub_in.bind(ws, row);
}

// Contract: the correlation keys over the bound main row into key_vals
// (composites packed); false when one is NULL.
bool HashLinkEj::eval_keys(char *ws) {
  bool all = true;
  for (int i = 0; i < key_count; i++) {
    var_clear(&key_vals[i]);
    compute_expr(key_exprs[i], &key_vals[i], ws);
    hash_pack_composite(&key_vals[i]);
    if (var_is_null(&key_vals[i])) all = false;
  }
  return all;
}

void HashLinkEj::eval_cmp(char *ws) {
  for (int i = 0; i < link_num; i++) {
    var_clear(&cmp_vals[i]);
    compute_expr(link_exprs[i], &cmp_vals[i], ws);
  }
}

bool HashLinkEj::any_cmp_null() const {
  for (int i = 0; i < link_num; i++)
    if (var_is_null(&cmp_vals[i])) return true;
  return false;
}

int HashLinkEj::null_link_cols(const SRow *sub_row) const {
  int n = 0;
  for (int i = 0; i < link_num; i++) {
    ZPVar v{};
    ej_col_view(sub_row, link_cols[i], &v);
    if (var_is_null(&v)) n++;
  }
  return n;
}

int HashLinkEj::sub_key_col(int i) const { return same_keys ? link_cols[i] : i; }

bool HashLinkEj::sub_key_null(const SRow *sub_row) const {
  for (int i = 0; i < key_count; i++) {
    ZPVar v{};
    ej_col_view(sub_row, sub_key_col(i), &v);
    if (var_is_null(&v)) return true;
  }
  return false;
}

// Whether key_vals equal the sub-query row's key columns: none NULL, each
// compared equal by its key's compare function (bytes without one).
bool HashLinkEj::keys_equal(const SRow *sub_row) const {
  for (int i = 0; i < key_count; i++) {
    const ZPVar *a = &key_vals[i];
    ZPVar b{};
    ej_col_view(sub_row, sub_key_col(i), &b);
    if (var_is_null(a) || var_is_null(&b)) return false;
    if (SubLkCmp f = key_cmps[i]) {
      if (f(const_cast<char *>(var_data(a)), static_cast<int>(a->len), const_cast<char *>(var_data(&b)),
            static_cast<int>(b.len)) != 0)
        return false;
    } else if (a->len != b.len || std::memcmp(var_data(a), var_data(&b), a->len) != 0) {
      return false;
    }
  }
  return true;
}

bool HashLinkEj::pair_holds(char *ws) { return pair_cond == nullptr || cond_holds(pair_cond, ws); }

// Contract: the row comparison of the sub-link over the pairs (cmp_vals[i],
// the sub-query row's compare column i), in order: "=" holds when every pair
// is equal; "<>" when some pair of two non-NULL values differs; the orders
// when the first pair that differs, reached before any NULL, lies on their
// side, or every pair is equal for ">=" and "<=". Any other operator, and an
// unknown result, is false.
bool HashLinkEj::link_test(const SRow *sub_row) const {
  constexpr int kNull = 2;
  auto pair = [&](int i) {
    const ZPVar *a = &cmp_vals[i];
    ZPVar b{};
    ej_col_view(sub_row, link_cols[i], &b);
    if (var_is_null(a) || var_is_null(&b)) return kNull;
    return hl_sign_of(link_cmps[i](const_cast<char *>(var_data(a)), static_cast<int>(a->len),
                                const_cast<char *>(var_data(&b)), static_cast<int>(b.len)));
  };
  const int n = link_num;
  switch (op) {
    case ROP_EQ:
      for (int i = 0; i < n; i++)
        if (pair(i) != 0) return false;
      return true;
    case ROP_NE:
      for (int i = 0; i < n; i++) {
        const int c = pair(i);
        if (c != 0 && c != kNull) return true;
      }
      return false;
    case ROP_GT:
    case ROP_GE:
    case ROP_LT:
    case ROP_LE:
      for (int i = 0; i < n; i++) {
        const int c = pair(i);
        if (c == kNull) return false;
        if (c != 0) return (op == ROP_GT || op == ROP_GE) ? c > 0 : c < 0;
      }
      return op == ROP_GE || op == ROP_LE;
    default:
      return false;
  }
}

// ---- the stored side --------------------------------------------------------------

// Contract: one stored row of hash h (marks cleared): the first
// HASH_SMALL_ROWS from the store's arena, later ones from shared blocks; the
// first refusal starts partition mode, and from then on the row goes to the
// build file of its hash's partition.
void HashLinkEj::store_row(const SRow *row, uint32_t h) {
  const int len = srow_len(row);
  if (!parti_mode) {
    HashRow *e = hash_entry_alloc(&store, held, HASH_ENTRY_HDR + len);
    if (e != nullptr) {
      std::memcpy(e->body, row, static_cast<size_t>(len));
      e->body[0] = static_cast<char>(e->body[0] & ~HL_MARKS);
      e->hash = h;
      e->next = held_list;
      held_list = e;
      held++;
      return;
    }
    start_parti_mode();
  }
  HashParti &pt = parti_of(h);
  spill_put(pt.build, h, row);
  pt.build_rows++;
}

void HashLinkEj::start_parti_mode() {
  parti_num = hash_parti_num >= 16 && hash_parti_num <= 256 ? hash_parti_num : 16;
  partis = hash_partis_create(parti_num, true);
  parti_mode = 1;
  for (HashRow *e = held_list; e != nullptr; e = e->next) {
    HashParti &pt = parti_of(e->hash);
    spill_put(pt.build, e->hash, hl_entry_row(e));
    pt.build_rows++;
  }
  free_sga_mems(&store);
  held_list = nullptr;
  held = 0;
}

// The rows held (latest first) linked into ej_join_mem_buckets chains, each
// in reading order.
void HashLinkEj::link_table() {
  bucket_num = ej_join_mem_buckets(held);
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  for (HashRow *e = held_list, *nx; e != nullptr; e = nx) {
    nx = e->next;
    HashRow *&head = buckets[bucket_of(e->hash)];
    e->next = head;
    head = e;
  }
  held_list = nullptr;
}

void HashLinkEj::aside_add(HashLinkAside **list, const SRow *row, bool failed) {
  const int len = srow_len(row);
  auto *a = static_cast<HashLinkAside *>(mc_alloc(curr_mem(), sizeof(HashLinkAside) + static_cast<size_t>(len)));
  std::memcpy(a->body, row, static_cast<size_t>(len));
  a->failed = failed ? 1 : 0;
  a->next = *list;
  *list = a;
}

void HashLinkEj::free_asides() {
  for (HashLinkAside **l : {&sub_aside, &main_aside})
    for (HashLinkAside *a = *l, *nx; a != nullptr; a = nx) {
      nx = a->next;
      mc_free(a);
    }
  sub_aside = main_aside = nullptr;
}

// Contract (NOT IN, a sub-query row while the main rows are stored): the
// main rows kept aside that it fails are failed; false when the row is not
// to be probed: all compare columns NULL (or none: `none` is set), or some
// NULL (kept aside in partition mode for every partition's rows, else it
// fails the stored rows it does not satisfy at once).
bool HashLinkEj::screen_sub_row(char *ws, const SRow *row) {
  const int nulls = null_link_cols(row);
  if (link_num == 0 || nulls == link_num) {
    none = true;
    return false;
  }
  fail_main_aside(ws, row);
  if (nulls == 0) return true;
  if (parti_mode) aside_add(&sub_aside, row, false);
  else fail_table_entries(ws, row);
  return false;
}

// Contract (stored side filled): the stored input (2 for side 0, 1 for side
// 1) is read whole into the table or the build files. Side 0 under the NOT
// IN rule: a sub-query row with all compare columns NULL sets `none` and
// stops the reading; one with some NULL is kept aside; a row with a NULL
// key matches nothing and is not stored. Side 1 under the NOT IN rule: a
// main row with a NULL compare value is kept aside. At the end in memory the
// table is linked, and side 1 lets every sub-query row mark it (skipped when
// nothing is stored: nothing could be sent); in partition mode the other
// input is spilled.
void HashLinkEj::prepare(char *ws) {
  const int input = stored_side == 0 ? 2 : 1;
  uint32_t n = 0;
  for (;;) {
    uint32_t h = 0;
    const SRow *row = get_srow(input, h);
    if (row == nullptr) break;
    if ((++n & 0x3FF) == 0) check_stop();
    if (stored_side == 0) {
      if (not_in()) {
        const int nulls = null_link_cols(row);
        if (link_num == 0 || nulls == link_num) {
          none = true;
          stop_early = 1;
          return;
        }
        if (nulls > 0) {
          aside_add(&sub_aside, row, false);
          continue;
        }
      }
      if (sub_key_null(row)) continue;
    } else if (not_in()) {
      bind_main(ws, row);
      eval_cmp(ws);
      if (any_cmp_null()) {
        aside_add(&main_aside, row, false);
        continue;
      }
    }
    store_row(row, h);
  }
  if (parti_mode) {
    for (int i = 0; i < parti_num; i++) vf_release_buff(partis[i].build);
    prepare_outer_data(ws);
    return;
  }
  link_table();
  if (stored_side == 1) {
    if (held == 0 && main_aside == nullptr) {
      stop_early = 1;
      return;
    }
    for (;;) {
      uint32_t h = 0;
      const SRow *row = get_srow(2, h);
      if (row == nullptr) break;
      if ((++n & 0x3FF) == 0) check_stop();
      if (not_in() && !screen_sub_row(ws, row)) {
        if (none) {
          stop_early = 1;
          return;
        }
        continue;
      }
      probe_sub_row(ws, row, h);
    }
  }
}

// Contract (partition mode, end of the stored side): the other input is
// written whole to the probe files of its hash. Side 1 screens each
// sub-query row under the NOT IN rule first (a row of NULLs sets `none` and
// ends the reading) and leaves out rows with a NULL key; side 0 under the
// NOT IN rule keeps the main rows with a NULL compare value aside, failed at
// once when a sub-query row kept aside fails them.
void HashLinkEj::prepare_outer_data(char *ws) {
  const int input = stored_side == 0 ? 1 : 2;
  uint32_t n = 0;
  for (;;) {
    uint32_t h = 0;
    const SRow *row = get_srow(input, h);
    if (row == nullptr) break;
    if ((++n & 0x3FF) == 0) check_stop();
    if (stored_side == 1) {
      if (not_in() && !screen_sub_row(ws, row)) {
        if (none) {
          stop_early = 1;
          break;
        }
        continue;
      }
      if (sub_key_null(row)) continue;
    } else if (not_in()) {
      bind_main(ws, row);
      eval_cmp(ws);
      if (any_cmp_null()) {
        aside_add(&main_aside, row, !sub_aside_passes(ws));
        continue;
      }
    }
    HashParti &pt = parti_of(h);
    spill_put(pt.probe, h, row);
    pt.probe_rows++;
  }
  for (int i = 0; i < parti_num; i++) vf_release_buff(partis[i].probe);
}

// Contract: the previous table's memory is returned and partition k's
// stored rows are loaded (marks cleared) from shared blocks; a refusal
// returns the memory and raises 64 at level 3. The probe file is rewound.
// Side 0 under the NOT IN rule then tests the main rows kept aside against
// the loaded rows; side 1 lets the sub-query rows kept aside fail the
// loaded rows.
void HashLinkEj::parti_begin(char *ws, int k) {
  free_sga_mems(&store);
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  cur_parti = k;
  HashParti &pt = partis[k];
  bucket_num = ej_join_parti_buckets(static_cast<uint64_t>(pt.build_rows));
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  vf_seek(pt.build, 0, 0);
  uint32_t h = 0;
  while (spill_get(pt.build, &h, &parti_buf)) {
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&store, HASH_ENTRY_HDR + static_cast<int>(parti_buf.len)));
    if (e == nullptr) {
      free_sga_mems(&store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, var_data(&parti_buf), parti_buf.len);
    e->body[0] = static_cast<char>(e->body[0] & ~HL_MARKS);
    e->hash = h;
    HashRow *&head = buckets[bucket_of(h)];
    e->next = head;
    head = e;
  }
  vf_release_buff(pt.build);
  vf_seek(pt.probe, 0, 0);
  if (!not_in()) return;
  if (stored_side == 0) {
    decide_main_aside(ws);
  } else {
    for (HashLinkAside *a = sub_aside; a != nullptr; a = a->next) fail_table_entries(ws, hl_aside_row(a));
  }
}

// Contract (side 1, one sub-query row of hash h): each stored main row of
// its hash whose keys equal the row's and for which the pair condition
// holds is marked by the kind's rule; a second candidate where the kind
// allows one raises 960. Rows already decided by their mark (EXISTS, NOT
// EXISTS, ALL, ANY) are not looked at again.
void HashLinkEj::probe_sub_row(char *ws, const SRow *row, uint32_t h) {
  if (sub_key_null(row)) return;
  bind_sub(ws, row);
  for (HashRow *e = buckets[bucket_of(h)]; e != nullptr; e = e->next) {
    if (e->hash != h) continue;
    if (sublk_mark_final(kind, e)) continue;
    bind_main(ws, hl_entry_row(e));
    if (!eval_keys(ws) || !keys_equal(row) || !pair_holds(ws)) continue;
    sublk_mark_entry(kind, e, [&] {
      eval_cmp(ws);
      return link_test(row);
    });
  }
}

// Contract (side 0, the main row bound with key_vals and cmp_vals
// computed): 1 when the sub-link holds over its matching set among the
// stored rows of hash h, 0 when not; a second candidate where the kind
// allows one raises 960. A NULL key is an empty matching set.
int HashLinkEj::probe_decide(char *ws, uint32_t h, bool key_null) {
  SubLkVerdict v{kind};
  if (!key_null) {
    for (HashRow *e = buckets[bucket_of(h)]; e != nullptr; e = e->next) {
      if (e->hash != h) continue;
      const SRow *s = hl_entry_row(e);
      if (!keys_equal(s)) continue;
      bind_sub(ws, s);
      if (!pair_holds(ws)) continue;
      const int d = v.step([&] { return link_test(s); });
      if (d >= 0) return d;
    }
  }
  return v.end();
}

// Contract (side 0, one main row of hash h): under the NOT IN rule a row
// with a NULL compare value is decided against every stored sub-query row
// and every one kept aside (in partition mode such rows were kept aside
// instead and never come here); otherwise the row is decided over its
// matching set, then (NOT IN) against the sub-query rows kept aside; a row
// that holds goes out when the filter holds.
void HashLinkEj::stream_main_row(char *ws, const SRow *row, uint32_t h) {
  bind_main(ws, row);
  if (not_in()) {
    eval_cmp(ws);
    if (any_cmp_null()) {
      if (table_passes(ws)) emit_main(ws, row);
      return;
    }
  } else if (link_num > 0) {
    eval_cmp(ws);
  }
  const bool key_null = !eval_keys(ws);
  if (!probe_decide(ws, h, key_null)) return;
  if (not_in() && !sub_aside_passes(ws)) return;
  emit_main(ws, row);
}

// Sends the main row unchanged when the filter holds over it.
void HashLinkEj::emit_main(char *ws, const SRow *row) {
  bind_main(ws, row);
  if (!cond_holds(post_filter, ws)) return;
  eject_srow(ws, row, srow_len(row));
}

// Contract (side 1): every stored main row of the table is sent by its
// marks, its marks cleared first: EXISTS, EXISTS-ONE, ANY, a comparison and
// a row comparison when marked; NOT EXISTS and ALL when not marked; UNIQUE
// when not matched again (zero or one match); others never.
void HashLinkEj::emit_marked(char *ws) {
  uint32_t steps = 0;
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      if ((++steps & 0x3FFF) == 0) check_stop();
      if (!sublk_marked_holds(kind, e)) continue;
      e->body[0] = static_cast<char>(e->body[0] & ~HL_MARKS);
      emit_main(ws, hl_entry_row(e));
    }
}

// The main rows kept aside by the NOT IN rule that no sub-query row failed.
void HashLinkEj::emit_aside(char *ws) {
  for (HashLinkAside *a = main_aside; a != nullptr; a = a->next)
    if (!a->failed) emit_main(ws, hl_aside_row(a));
}

// NOT IN: every main row kept aside that the sub-query row does not satisfy
// is failed.
void HashLinkEj::fail_main_aside(char *ws, const SRow *sub_row) {
  for (HashLinkAside *a = main_aside; a != nullptr; a = a->next) {
    if (a->failed) continue;
    bind_main(ws, hl_aside_row(a));
    eval_cmp(ws);
    if (!link_test(sub_row)) a->failed = 1;
  }
}

// NOT IN, side 1: every stored main row that the sub-query row does not
// satisfy gets the matched mark.
void HashLinkEj::fail_table_entries(char *ws, const SRow *sub_row) {
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      if (hrow_marked(e)) continue;
      bind_main(ws, hl_entry_row(e));
      eval_cmp(ws);
      if (!link_test(sub_row)) hrow_mark(e);
    }
}

// NOT IN, side 0: whether the main row in cmp_vals satisfies every stored
// sub-query row and every one kept aside.
bool HashLinkEj::table_passes(char *ws) {
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next)
      if (!link_test(hl_entry_row(e))) return false;
  return sub_aside_passes(ws);
}

bool HashLinkEj::sub_aside_passes(char *) {
  for (HashLinkAside *a = sub_aside; a != nullptr; a = a->next)
    if (!link_test(hl_aside_row(a))) return false;
  return true;
}

// NOT IN, side 0 in partition mode: the main rows kept aside are tested
// against the rows of the partition just loaded.
void HashLinkEj::decide_main_aside(char *ws) {
  for (HashLinkAside *a = main_aside; a != nullptr; a = a->next) {
    if (a->failed) continue;
    bind_main(ws, hl_aside_row(a));
    eval_cmp(ws);
    for (uint32_t b = 0; b < bucket_num && !a->failed; b++)
      for (HashRow *e = buckets[b]; e != nullptr; e = e->next)
        if (!link_test(hl_entry_row(e))) {
          a->failed = 1;
          break;
        }
  }
}

// Contract: the stored side is filled; when NOT IN met a sub-query row of
// NULLs nothing is sent (the unread input is stopped). Otherwise side 0
// streams the main rows (input 1 in memory, each partition's probe file in
// partition mode) and side 1 sends the stored rows by their marks (per
// partition after that partition's sub-query rows marked them); the main
// rows kept aside by the NOT IN rule follow; then the end messages.
void HashLinkEj::execute(char *ws) {
  init_sga_ctl(&store);
  store_ready = 1;
  prepare(ws);
  if (!none) {
    if (!parti_mode) {
      if (stored_side == 0) {
        uint32_t n = 0;
        for (;;) {
          uint32_t h = 0;
          const SRow *row = get_srow(1, h);
          if (row == nullptr) break;
          if ((++n & 0x3FF) == 0) check_stop();
          stream_main_row(ws, row, h);
        }
      } else {
        emit_marked(ws);
      }
    } else {
      for (int k = 0; k < parti_num; k++) {
        parti_begin(ws, k);
        HashParti &pt = partis[k];
        uint32_t h = 0, n = 0;
        while (spill_get(pt.probe, &h, &parti_buf)) {
          if ((++n & 0x3FF) == 0) check_stop();
          const SRow *row = reinterpret_cast<const SRow *>(var_data(&parti_buf));
          if (stored_side == 0) stream_main_row(ws, row, h);
          else probe_sub_row(ws, row, h);
        }
        vf_release_buff(pt.probe);
        if (stored_side == 1) emit_marked(ws);
      }
    }
    emit_aside(ws);
  }
  end_eject();
  trace_end(rows_out);
}

void HashLinkEj::clear(char *ws) {
  if (store_ready) free_sga_mems(&store);
  store_ready = 0;
  var_free(&parti_buf);
  parti_buf = ZPVar{};
  if (partis != nullptr) hash_partis_drop(partis, parti_num);
  parti_mode = 0;
  parti_num = 0;
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
  held_list = nullptr;
  held = 0;
  free_asides();
  for (int i = 0; i < key_count; i++) var_free(&key_vals[i]);
  for (int i = 0; i < link_num; i++) var_free(&cmp_vals[i]);
  main_in.release();
  sub_in.release();
  DataEj::clear(ws);
}
