// Grouping ejectors: see ej_group.h.
#include "parallel/ej_group.h"

#include <cstring>
#include <strings.h>

#include "executor/cmpitem.h"
#include "executor/expr_eval.h"
#include "executor/hashgrouping.h"
#include "executor/hashtab.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "parallel/ej_ops.h"
#include "storage/expr_iface.h"
#include "storage/sort.h"
#include "storage/spill.h"
#include "storage/srow.h"
#include "types/numeric/numeric_type.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

inline char *item_state(GrpItem *g, int kp, int i) { return reinterpret_cast<char *>(g) + g->pos[kp + i]; }

GrpCmpFn cmp_of(TypeID t) {
  const TType *ty = get_type(t);
  if (ty == nullptr) ty = get_type(t & 0x7FFF);
  return ty != nullptr ? reinterpret_cast<GrpCmpFn>(ty->compare) : nullptr;
}

// Merges one partial state (a column value: its state-to-value form, else
// the state bytes) into st; a NULL value (d null) passes nothing.
void merge_partial(const Aggre *ag, char *st, const char *d, int len) {
  if (d == nullptr) return;
  if (ag->to_value != nullptr) {
    ag->merge(st, const_cast<char *>(d));
    return;
  }
  alignas(8) char img[AGGR_STATE_BYTES] = {};
  std::memcpy(img, d, static_cast<size_t>(len < AGGR_STATE_BYTES ? len : AGGR_STATE_BYTES));
  ag->merge(st, img);
}

// The partial state of st as a column value (its bytes referenced in place).
void partial_out(const Aggre *ag, char *st, ZPVar *c) {
  var_clear(c);
  if (ag->to_value != nullptr) {
    ag->to_value(st, c);
    return;
  }
  const int len = ag->state_size < AGGR_STATE_BYTES ? ag->state_size : AGGR_STATE_BYTES;
  c->flags = VAR_NOTNULL;
  c->len = static_cast<uint32_t>(len);
  if (len <= 8) {
    std::memcpy(c->val.bytes, st, static_cast<size_t>(len));
  } else {
    c->flags |= VAR_BYPTR;
    c->val.ptr = st;
  }
}

// The hash of the first k cells as the serial hash tables form it (the
// canonical forms of the key types; an empty value as NULL under
// def_empty_str_as_null).
uint32_t key_hash(const ZPVar *cells, int k, const TypeID *types) {
  int32_t h = 0;
  for (int j = 0; j < k; j++) h = hash_value_canon(h, &cells[j], types[j], def_empty_str_as_null);
  return static_cast<uint32_t>(h);
}

ZPVar *cells_alloc(int n) {
  return static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n > 0 ? n : 1)));
}

void cells_free(ZPVar *&cells, int n) {
  if (cells == nullptr) return;
  for (int i = 0; i < n; i++) var_free(&cells[i]);
  mc_free(cells);
  cells = nullptr;
}

// Calls f on every entry of a table, bucket by bucket, each chain from its
// head.
template <class F>
void each_item(const EjGrpTab &t, F f) {
  for (uint32_t b = 0; t.buckets != nullptr && b < t.bucket_num; b++)
    for (GrpItem *g = t.buckets[b]; g != nullptr; g = g->next) f(g);
}

}  // namespace

// ---- EjGrpTab ---------------------------------------------------------------------

uint64_t EjGrpTab::level_div(int32_t lv) const {
  uint64_t d = div;
  for (int32_t l = 0; l < lv; l++) {
    d *= static_cast<uint64_t>(parti_num);
    if (d > 0xFFFFFFFFull) return 0;
  }
  return d;
}

uint32_t EjGrpTab::bucket_of(uint32_t h) const { return bucket_div == 0 ? 0u : by_num.mod(by_div.div(h)); }

// Contract: see the declaration; a new entry (230 when it would exceed the
// entry limit) goes to the head of its bucket.
GrpItem *EjGrpTab::find_or_add(uint32_t h, const ZPVar *cells, int key_num, int kp, GrpCmpFn *cmp, Aggre **aggrs,
                               int aggr_num) {
  for (GrpItem *e = buckets[bucket_of(h)]; e != nullptr; e = e->next)
    if (e->hash == h && grp_item_keys_equal(e, cells, key_num, kp, cmp)) return e;
  if (spilling) return nullptr;
  const int size = grp_item_size(cells, kp, aggrs, aggr_num);
  auto *g = reinterpret_cast<GrpItem *>(hash_entry_alloc(&store, groups, size));
  if (g == nullptr) {
    spilling = 1;
    return nullptr;
  }
  grp_item_fill(g, size, cells, kp, aggrs, aggr_num);
  g->hash = h;
  GrpItem *&head = buckets[bucket_of(h)];
  g->next = head;
  head = g;
  note_group();
  return g;
}

void EjGrpTab::new_table(uint32_t n) {
  if (buckets != nullptr) mc_free(buckets);
  if (n < 1) n = 1;
  if (n > (1u << 20)) n = 1u << 20;
  bucket_num = n;
  by_num.set(n);
  buckets = static_cast<GrpItem **>(mc_alloc0(curr_mem(), sizeof(GrpItem *) * n));
  groups = 0;
  if (parti_num == 0) parti_num = hash_parti_num > 0 ? hash_parti_num : 16;
  // level_div stays below 2^32 (0 past it): the 32-bit division of the
  // 32-bit hash gives the 64-bit one's quotient.
  bucket_div = static_cast<uint32_t>(level_div(level));
  if (bucket_div != 0) by_div.set(bucket_div);
}

// Contract: once the groups outnumber the buckets the array doubles (up to
// max_hash_size buckets) and every entry moves to its bucket under the same
// rule, so that a low estimate of groups costs no long chains.
void EjGrpTab::note_group() {
  if (++groups <= bucket_num || bucket_num >= static_cast<uint32_t>(max_hash_size)) return;
  uint64_t nb = static_cast<uint64_t>(bucket_num) * 2;
  if (nb > static_cast<uint64_t>(max_hash_size)) nb = static_cast<uint64_t>(max_hash_size);
  GrpItem **old = buckets;
  const uint32_t old_num = bucket_num;
  buckets = static_cast<GrpItem **>(mc_alloc0(curr_mem(), sizeof(GrpItem *) * nb));
  bucket_num = static_cast<uint32_t>(nb);
  by_num.set(bucket_num);
  for (uint32_t b = 0; b < old_num; b++)
    for (GrpItem *g = old[b]; g != nullptr;) {
      GrpItem *nx = g->next;
      GrpItem *&head = buckets[bucket_of(g->hash)];
      g->next = head;
      head = g;
      g = nx;
    }
  mc_free(old);
}

// Contract: the partition of a row at split level l is (h / (div * P^l)) mod
// P; once those digits run out (the rows of one source share every digit of
// their hashes), the groups cannot be split further: 1040.
void EjGrpTab::spill(uint32_t h, const SRow *row) {
  const uint64_t d = level_div(level);
  if (d == 0) zp_raise(3, ERR_SGA_NO_ROOM);
  if (partis == nullptr) {
    partis = static_cast<VFile **>(mc_alloc0(curr_mem(), sizeof(VFile *) * static_cast<size_t>(parti_num)));
    parti_rows = static_cast<int32_t *>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(parti_num)));
  }
  const auto p = static_cast<int>((h / d) % static_cast<uint64_t>(parti_num));
  if (partis[p] == nullptr) partis[p] = create_vfile(true);
  spill_put(partis[p], h, row);
  parti_rows[p]++;
}

void EjGrpTab::end_source() {
  if (partis != nullptr) {
    for (int i = 0; i < parti_num; i++) {
      if (partis[i] == nullptr) continue;
      vf_release_buff(partis[i]);
      if (pending_num == pending_cap) {
        const int cap = pending_cap > 0 ? 2 * pending_cap : 32;
        auto *np = static_cast<Pending *>(mc_alloc0(curr_mem(), sizeof(Pending) * static_cast<size_t>(cap)));
        if (pending != nullptr) {
          std::memcpy(static_cast<void *>(np), pending, sizeof(Pending) * static_cast<size_t>(pending_num));
          mc_free(pending);
        }
        pending = np;
        pending_cap = cap;
      }
      pending[pending_num++] = Pending{partis[i], parti_rows[i], level + 1};
      partis[i] = nullptr;
    }
    mc_free(partis);
    mc_free(parti_rows);
    partis = nullptr;
    parti_rows = nullptr;
  }
  spilling = 0;
}

void EjGrpTab::release_mem() {
  if (ready) free_sga_mems(&store);
  if (buckets != nullptr) std::memset(static_cast<void *>(buckets), 0, sizeof(GrpItem *) * bucket_num);
  groups = 0;
}

void EjGrpTab::drop() {
  if (partis != nullptr) {
    for (int i = 0; i < parti_num; i++)
      if (partis[i] != nullptr) delete_vfile(partis[i]);
    mc_free(partis);
    mc_free(parti_rows);
    partis = nullptr;
    parti_rows = nullptr;
  }
  for (int i = 0; i < pending_num; i++) delete_vfile(pending[i].file);
  if (pending != nullptr) mc_free(pending);
  pending = nullptr;
  pending_num = pending_cap = 0;
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
  groups = 0;
  spilling = 0;
  level = 0;
}

// ---- HashGrpEj --------------------------------------------------------------------

HashGrpEj::HashGrpEj(const EjCommon &c, int k, int p, int a, const int32_t *ids, int producers, uint32_t size,
                     int md)
    : DataEj(c), mode(md), key_num(k), plain_num(p), aggr_num(a), table_size(size < 1 ? 1u : size) {
  tag = TAG_HASHGRP_EJ;
  make_inputs(1, producers);
  MemCtx *m = curr_mem();
  key_types = static_cast<TypeID *>(mc_alloc0(m, sizeof(TypeID) * static_cast<size_t>(k + 1)));
  cmp = static_cast<GrpCmpFn *>(mc_alloc0(m, sizeof(GrpCmpFn) * static_cast<size_t>(k + 1)));
  for (int j = 0; j < k; j++) {
    key_types[j] = out_exprs != nullptr && out_exprs[j] != nullptr ? out_exprs[j]->type : 0;
    cmp[j] = cmp_of(key_types[j]);
  }
  aggrs = static_cast<Aggre **>(mc_alloc0(m, sizeof(Aggre *) * static_cast<size_t>(a + 1)));
  for (int i = 0; i < a; i++) aggrs[i] = buildin_aggrs[ids[i] - 1];
  if (raw_input()) in.collect(out_exprs, out_expr_num, nullptr);
  // When every output expression is a plain column of the input row or a
  // constant (COUNT(*)'s argument), a row's cells are its columns, decoded
  // in place of the evaluation, and the constants (-1 here).
  if (raw_input() && out_expr_num > 0) {
    direct = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(out_expr_num)));
    for (int j = 0; j < out_expr_num && direct != nullptr; j++) {
      const bool constant = out_exprs[j] != nullptr && out_exprs[j]->tag == T_EvConst;
      direct[j] = constant ? -1 : in.direct_col(out_exprs[j]);
      if (direct[j] < 0 && !constant) {
        mc_free(direct);
        direct = nullptr;
      }
    }
  }
  if (raw_input() && direct == nullptr && out_expr_num > 0) {
    num_exact = static_cast<uint8_t *>(mc_alloc0(m, static_cast<size_t>(out_expr_num)));
    num_mod = static_cast<ExecNumMod *>(mc_alloc0(m, sizeof(ExecNumMod) * static_cast<size_t>(out_expr_num)));
    for (int j = 0; j < out_expr_num; j++) {
      const Eval *e = out_exprs[j];
      if (exec_num_mod_of(e, &num_mod[j]))
        num_exact[j] = 2;
      else
        num_exact[j] = e != nullptr && (e->type & 0x7FFF) == TID_NUM && (e->tag == T_EvCast || e->tag == T_EvFuncall);
    }
  }
  if (direct != nullptr) {
    const int kp = key_num + plain_num;
    keys_decoded = true;
    for (int j = 0; j < kp && j < out_expr_num; j++)
      if (direct[j] < 0) keys_decoded = false;
    const auto n = static_cast<size_t>(out_expr_num);
    dec_at = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * n));
    dec_cols = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * n));
    set_once = static_cast<uint8_t *>(mc_alloc0(m, n));
    for (int j = 0; j < out_expr_num; j++) {
      const Aggre *ag = j >= kp && j < kp + a ? aggrs[j - kp] : nullptr;
      set_once[j] = direct[j] < 0 && ag != nullptr && ag->name != nullptr && strcasecmp(ag->name, "COUNT") == 0;
      if (set_once[j] != 0) continue;
      if (direct[j] < 0) consts_per_row = true;
      dec_at[dec_num] = j;
      dec_cols[dec_num++] = direct[j];
    }
  }
}

// Contract (one row of cells, hash h): the chain of the hash's bucket is
// searched for a group of that hash whose keys compare equal (a NULL, or an
// empty value under def_empty_str_as_null, as absent); its aggregates are
// fed (a raw row accumulates its non-NULL arguments, NULL ones record 964;
// a partial row merges its non-NULL states). A new group gets an entry (230
// when it would exceed the entry limit) unless the memory refuses it or
// refused one earlier in this source: then the row goes to the files.
void HashGrpEj::add_item(uint32_t h, const SRow *image) {
  const int kp = key_num + plain_num;
  GrpItem *g = tab.find_or_add(h, cells, key_num, kp, cmp, aggrs, aggr_num);
  if (g == nullptr) {
    if (image == nullptr) image = make_srow(cells, out_expr_num, &spill_cell);
    tab.spill(h, image);
    return;
  }
  for (int i = 0; i < aggr_num; i++) {
    ZPVar *v = &cells[kp + i];
    char *st = item_state(g, kp, i);
    if (!raw_input()) {
      merge_partial(aggrs[i], st, var_is_null(v) ? nullptr : var_data(v), static_cast<int>(v->len));
    } else if (var_is_null(v)) {
      aggr_null_notice();
    } else {
      aggrs[i]->accum(st, v);
    }
  }
}

// Contract: a key or carried value of the evaluated row that only points at
// its data (an array or a large value an expression made, whose data belongs
// to this row's evaluation) is replaced, with the other first kp cells, by
// its stored form: an entry then copies the value whole, as it does for a
// decoded row. Rows without such a value are left as they are.
void HashGrpEj::stored_keys(int kp) {
  bool pointing = false;
  for (int j = 0; j < kp && !pointing; j++) pointing = !var_is_null(&cells[j]) && (cells[j].flags & VAR_OBJECT) != 0;
  if (!pointing) return;
  const SRow *img = make_srow(cells, kp, &key_cell);
  for (int j = 0; j < kp; j++) var_clear(&cells[j]);
  ej_decode_row(img, cells, kp);
}

// Contract: every entry of the table, bucket by bucket and each chain from
// its head, becomes one row: keys and carried values (NULL as NULL, longer
// values referenced in the entry), then per aggregate its result (modes 0
// and 2, after final) or its partial state; the HAVING filter, when there is
// one, decides over the built row whether it is sent.
void HashGrpEj::write_groups(char *ws) {
  const int kp = key_num + plain_num;
  uint32_t seen = 0;
  each_item(tab, [&](GrpItem *g) {
    if ((++seen & 255u) == 0) check_stop();
    for (int j = 0; j < kp; j++) {
      var_clear(&out_vals[j]);
      grp_item_out(&out_vals[j], g, j, kp);
    }
    for (int i = 0; i < aggr_num; i++) {
      char *st = item_state(g, kp, i);
      ZPVar *c = &out_vals[kp + i];
      if (final_output()) {
        var_clear(c);
        aggrs[i]->final(st);
        aggrs[i]->result(st, c);
      } else {
        partial_out(aggrs[i], st, c);
      }
    }
    emit_values(ws);
    groups_out++;
  });
}

// Gives back what the states of the held groups own (init over each).
void HashGrpEj::release_states() {
  const int kp = key_num + plain_num;
  each_item(tab, [&](GrpItem *g) {
    for (int i = 0; i < aggr_num; i++) aggrs[i]->init(item_state(g, kp, i));
  });
}

// Contract: the input is read to its end (modes 0 and 4 with the
// producers' routing hashes, which bucket after division by the routing
// degree; the other modes hash the keys here), the held groups are written,
// then each partition file is grouped in a fresh table and written in turn.
// Nothing goes out before the input has ended; the output ends once.
void HashGrpEj::execute(char *ws) {
  const int n = out_expr_num;
  const int kp = key_num + plain_num;
  tab.div = (mode == HGRP_ONE_PHASE || mode == HGRP_SETS_HASH) && cons_num > 0 ? cons_num : 1u;
  init_sga_ctl(&tab.store);
  tab.ready = 1;
  tab.new_table(table_size);
  cells = cells_alloc(n);
  if (set_once != nullptr)
    for (int j = 0; j < n; j++)
      if (set_once[j] != 0) compute_expr(out_exprs[j], &cells[j], ws);
  uint32_t seen = 0;
  for (;;) {
    uint32_t h = 0;
    const bool hashed = mode == HGRP_ONE_PHASE || mode == HGRP_SETS_HASH;
    const SRow *row = hashed ? get_srow(1, h) : get_srow(1);
    if (row == nullptr) break;
    if ((++seen & 255u) == 0) check_stop();
    if (raw_input()) {
      if (direct != nullptr) {
        curr_thd()->input_row1 = row;
        ej_decode_cols_at(row, cells, dec_num, dec_at, dec_cols);
        if (consts_per_row)
          for (int j = 0; j < n; j++)
            if (direct[j] < 0 && set_once[j] == 0) compute_expr(out_exprs[j], &cells[j], ws);
      } else {
        in.bind(ws, row);
        for (int j = 0; j < n; j++) {
          var_clear(&cells[j]);
          int64_t v = 0;
          int scale = 0;
          const int how = num_exact != nullptr ? num_exact[j] : 0;
          if (how != 0 && (how == 2 ? exec_num_mod_value(num_mod[j], ws, &v)
                                    : exec_num_exact(out_exprs[j], ws, &v, &scale)) > 0)
            num_set_exact(&cells[j], v, scale);
          else
            compute_expr(out_exprs[j], &cells[j], ws);
        }
      }
      // Keys and carried values decoded from columns are plain bytes: no
      // composite to pack, nothing pointing at an evaluation's data.
      if (!keys_decoded) {
        for (int j = 0; j < kp; j++) hash_pack_composite(&cells[j]);
        stored_keys(kp);
      }
      if (mode == HGRP_PARTIAL || mode == HGRP_SETS_FEW) h = key_hash(cells, key_num, key_types);
      add_item(h, nullptr);
    } else {
      ej_decode_row(row, cells, n);
      h = key_hash(cells, key_num, key_types);
      add_item(h, row);
    }
  }
  tab.end_source();
  write_groups(ws);
  cells_free(cells, n);
  cells = cells_alloc(n);
  while (tab.pending_num > 0) {
    release_states();
    tab.release_mem();
    const EjGrpTab::Pending p = tab.pending[--tab.pending_num];
    tab.level = p.level;
    tab.new_table(hash_mem_buckets(static_cast<uint64_t>(p.rows)));
    vf_seek(p.file, 0, 0);
    ZPVar img{};
    uint32_t h = 0;
    while (spill_get(p.file, &h, &img)) {
      if ((++seen & 255u) == 0) check_stop();
      const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
      ej_decode_row(row, cells, n);
      add_item(h, row);
    }
    var_free(&img);
    delete_vfile(p.file);
    tab.end_source();
    write_groups(ws);
  }
  release_states();
  tab.release_mem();
  end_eject();
  trace_end(groups_out);
}

void HashGrpEj::clear(char *ws) {
  if (tab.ready) {
    release_states();
    tab.release_mem();
  }
  tab.ready = 0;
  tab.drop();
  cells_free(cells, out_expr_num);
  var_free(&spill_cell);
  var_free(&key_cell);
  in.release();
  DataEj::clear(ws);
}

// ---- GroupingEj -------------------------------------------------------------------

GroupingEj::GroupingEj(const EjCommon &c, int k, int p, int a, const TypeID *types, const int32_t *ids, int producers,
                       int cn, const GroupingCore *crs, uint32_t size)
    : DataEj(c), key_num(k), plain_num(p), aggr_num(a), table_size(size < 1 ? 1u : size), core_num(cn) {
  tag = TAG_HASHGRP_EJ;
  make_inputs(1, producers);
  MemCtx *m = curr_mem();
  if (out_vals == nullptr || out_expr_num != k + p + a + 1) {
    out_expr_num = k + p + a + 1;
    out_vals = static_cast<ZPVar *>(mc_alloc0(m, sizeof(ZPVar) * static_cast<size_t>(out_expr_num)));
  }
  key_types = static_cast<TypeID *>(mc_alloc0(m, sizeof(TypeID) * static_cast<size_t>(k + 1)));
  cmp = static_cast<GrpCmpFn *>(mc_alloc0(m, sizeof(GrpCmpFn) * static_cast<size_t>(k + 1)));
  for (int j = 0; j < k; j++) {
    key_types[j] = types[j];
    cmp[j] = cmp_of(types[j]);
  }
  aggrs = static_cast<Aggre **>(mc_alloc0(m, sizeof(Aggre *) * static_cast<size_t>(a + 1)));
  for (int i = 0; i < a; i++) aggrs[i] = buildin_aggrs[ids[i] - 1];
  cores = static_cast<GroupingCore *>(mc_alloc0(m, sizeof(GroupingCore) * static_cast<size_t>(cn + 1)));
  for (int ci = 0; ci < cn; ci++) {
    const GroupingCore &s = crs[ci];
    GroupingCore &d = cores[ci];
    d.len = s.len;
    d.count = s.count;
    d.columns = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(s.len + 1)));
    d.sizes = static_cast<int32_t *>(mc_alloc0(m, sizeof(int32_t) * static_cast<size_t>(s.count + 1)));
    for (int t = 0; t < s.len; t++) d.columns[t] = s.columns[t];
    for (int t = 0; t < s.count; t++) d.sizes[t] = s.sizes[t];
    if (s.count > level_num) level_num = s.count;
  }
}

// Contract: as HashGrpEj::add_item for a partial row (merge).
void GroupingEj::add_item(uint32_t h, const SRow *row) {
  const int kp = key_num + plain_num;
  GrpItem *g = tab.find_or_add(h, cells, key_num, kp, cmp, aggrs, aggr_num);
  if (g == nullptr) {
    tab.spill(h, row);
    return;
  }
  for (int i = 0; i < aggr_num; i++) {
    ZPVar *v = &cells[kp + i];
    merge_partial(aggrs[i], item_state(g, kp, i), var_is_null(v) ? nullptr : var_data(v), static_cast<int>(v->len));
  }
}

void GroupingEj::table_to_sorts() {
  const int kp = key_num + plain_num, n = kp + aggr_num;
  each_item(tab, [&](GrpItem *g) {
    for (int j = 0; j < kp; j++) {
      var_clear(&row_cells[j]);
      grp_item_out(&row_cells[j], g, j, kp);
    }
    for (int i = 0; i < aggr_num; i++) partial_out(aggrs[i], item_state(g, kp, i), &row_cells[kp + i]);
    for (int ci = 0; ci < core_num; ci++) sort_add_srow(sorts[ci], row_cells, n);
    finest_rows++;
  });
  for (int j = 0; j < n; j++) var_clear(&row_cells[j]);
}

void GroupingEj::release_states() {
  const int kp = key_num + plain_num;
  each_item(tab, [&](GrpItem *g) {
    for (int i = 0; i < aggr_num; i++) aggrs[i]->init(item_state(g, kp, i));
  });
}

bool GroupingEj::rows_differ(int ci, int m, const SRow *a, const SRow *b) const {
  const GroupingCore &c = cores[ci];
  for (int t = 0; t < m && t < c.len; t++) {
    const int x = c.columns[t];
    int la = 0, lb = 0;
    const char *da = srow_col_if_set(a, x, &la);
    const char *db = srow_col_if_set(b, x, &lb);
    if (grp_key_cmp(cmp[x], const_cast<char *>(da), da ? la : 0, const_cast<char *>(db), db ? lb : 0) != 0)
      return true;
  }
  return false;
}

void GroupingEj::merge_row(int level, const SRow *row) {
  const int kp = key_num + plain_num;
  for (int i = 0; i < aggr_num; i++) {
    int len = 0;
    const char *d = srow_col_if_set(row, kp + i, &len);
    merge_partial(aggrs[i], slots[level * aggr_num + i].state, d, len);
  }
}

// Contract (one group of a level): the output holds the level's list
// columns from the group's last finest row (the others NULL), the carried
// columns, the aggregates' results and the grouping id, whose bit k - 1 - x
// is set for every key x the level does not group by; the level's states
// start afresh after the row is sent. Without a row (the grand total of no
// input) the keys and carried columns are NULL.
void GroupingEj::write_level(char *ws, int ci, int level, const SRow *row) {
  const GroupingCore &c = cores[ci];
  const int kp = key_num + plain_num;
  for (int j = 0; j < out_expr_num; j++) var_clear(&out_vals[j]);
  uint32_t id = key_num >= 32 ? 0xFFFFFFFFu : (1u << key_num) - 1u;
  for (int t = 0; t < c.sizes[level] && t < c.len; t++) {
    const int x = c.columns[t];
    if (row != nullptr) srow_get_var(row, x, &out_vals[x]);
    if (key_num - 1 - x < 32) id &= ~(1u << (key_num - 1 - x));
  }
  for (int j = key_num; j < kp && row != nullptr; j++) srow_get_var(row, j, &out_vals[j]);
  for (int i = 0; i < aggr_num; i++) {
    AggrVar *v = &slots[level * aggr_num + i];
    aggrs[i]->final(v->state);
    aggrs[i]->result(v->state, &out_vals[kp + i]);
  }
  ZPVar *idc = &out_vals[kp + aggr_num];
  idc->flags = VAR_NOTNULL;
  idc->len = 4;
  const auto id4 = static_cast<int32_t>(id);
  std::memcpy(idc->val.bytes, &id4, 4);
  emit_values(ws);
  groups_out++;
  for (int i = 0; i < aggr_num; i++) aggr_reset_state(&slots[level * aggr_num + i], aggrs[i], nullptr, ws);
}

// Contract (one core): its finest groups, sorted by the core's columns,
// are walked once; before a group joins the levels, every level holding
// data whose leading columns differ from those of the previous group is
// written from that group (longest level first); after the last group
// every level holding data is written in level order, the grand total
// last.
void GroupingEj::walk_core(char *ws, int ci) {
  const GroupingCore &c = cores[ci];
  Sort *s = sorts[ci];
  if (finest_rows == 0) {
    // No group at all: a grand-total level still gives its one row (COUNT
    // 0, SUM NULL), as the serial grouping and a plain aggregate give it.
    const int last = c.count - 1;
    if (last >= 0 && c.sizes[last] == 0) {
      for (int i = 0; i < aggr_num; i++) aggr_reset_state(&slots[last * aggr_num + i], aggrs[i], nullptr, ws);
      write_level(ws, ci, last, nullptr);
    }
    return;
  }
  do_sort(s);
  sort_begin(s);
  for (int j = 0; j < c.count; j++) {
    for (int i = 0; i < aggr_num; i++) aggr_reset_state(&slots[j * aggr_num + i], aggrs[i], nullptr, ws);
    has_data[j] = 0;
  }
  char *prev = nullptr;
  size_t prev_cap = 0;
  struct Free {
    char *&p;
    ~Free() {
      if (p != nullptr) mc_free(p);
    }
  } free_prev{prev};
  uint32_t seen = 0;
  while (const char *r = sort_next_row(s)) {
    if ((++seen & 255u) == 0) check_stop();
    const auto *row = reinterpret_cast<const SRow *>(r);
    if (prev != nullptr)
      for (int j = 0; j < c.count; j++)
        if (has_data[j] && rows_differ(ci, c.sizes[j], reinterpret_cast<const SRow *>(prev), row)) {
          write_level(ws, ci, j, reinterpret_cast<const SRow *>(prev));
          has_data[j] = 0;
        }
    for (int j = 0; j < c.count; j++) {
      merge_row(j, row);
      has_data[j] = 1;
    }
    const auto len = static_cast<size_t>(srow_len(row));
    if (len > prev_cap) {
      if (prev != nullptr) mc_free(prev);
      prev_cap = len < 256 ? 256 : 2 * len;
      prev = static_cast<char *>(mc_alloc(curr_mem(), prev_cap));
    }
    std::memcpy(prev, row, len);
  }
  for (int j = 0; j < c.count; j++)
    if (has_data[j]) {
      write_level(ws, ci, j, reinterpret_cast<const SRow *>(prev));
      has_data[j] = 0;
    }
  cleanup_sort(s);
}

// Contract: every partial row is merged into the finest group of its k keys
// (spilling by partitions as HashGrpEj does); the finest groups of each
// source go as rows into one external sort per core, ordered by the core's
// columns; then each core is walked in turn. No input writes only the rows
// of the grand-total levels.
void GroupingEj::execute(char *ws) {
  const int kpa = key_num + plain_num + aggr_num;
  MemCtx *m = curr_mem();
  tab.div = 1;
  init_sga_ctl(&tab.store);
  tab.ready = 1;
  tab.new_table(table_size);
  cells = cells_alloc(kpa);
  row_cells = cells_alloc(kpa);
  slots = static_cast<AggrVar *>(
      mc_alloc0(m, sizeof(AggrVar) * static_cast<size_t>(level_num > 0 ? level_num : 1) *
                       static_cast<size_t>(aggr_num > 0 ? aggr_num : 1)));
  has_data = static_cast<uint8_t *>(mc_alloc0(m, static_cast<size_t>(level_num) + 1));
  sorts = static_cast<Sort **>(mc_alloc0(m, sizeof(Sort *) * static_cast<size_t>(core_num + 1)));
  for (int ci = 0; ci < core_num; ci++) {
    const GroupingCore &c = cores[ci];
    const int len = c.len > 0 ? c.len : (key_num > 0 ? 1 : 0);
    CmpItem *items = len > 0 ? static_cast<CmpItem *>(mc_alloc0(m, sizeof(CmpItem) * static_cast<size_t>(len)))
                             : nullptr;
    for (int t = 0; t < len; t++) {
      const int x = c.len > 0 ? c.columns[t] : 0;
      cmp_item_set(&items[t], x, 1, get_type(key_types[x]), false);
      if (t > 0) items[t - 1].next = &items[t];
    }
    sorts[ci] = create_sort(m, SORT_KIND_SROW, false);
    sorts[ci]->cmp = cmp_items_copy(m, items);
    if (items != nullptr) mc_free(items);
  }
  uint32_t seen = 0;
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    if ((++seen & 255u) == 0) check_stop();
    ej_decode_row(row, cells, kpa);
    add_item(key_hash(cells, key_num, key_types), row);
  }
  tab.end_source();
  table_to_sorts();
  while (tab.pending_num > 0) {
    release_states();
    tab.release_mem();
    const EjGrpTab::Pending p = tab.pending[--tab.pending_num];
    tab.level = p.level;
    tab.new_table(hash_mem_buckets(static_cast<uint64_t>(p.rows)));
    vf_seek(p.file, 0, 0);
    ZPVar img{};
    uint32_t h = 0;
    while (spill_get(p.file, &h, &img)) {
      if ((++seen & 255u) == 0) check_stop();
      const auto *row = reinterpret_cast<const SRow *>(var_data(&img));
      ej_decode_row(row, cells, kpa);
      add_item(h, row);
    }
    var_free(&img);
    delete_vfile(p.file);
    tab.end_source();
    table_to_sorts();
  }
  release_states();
  tab.release_mem();
  for (int ci = 0; ci < core_num; ci++) walk_core(ws, ci);
  end_eject();
  trace_end(groups_out);
}

void GroupingEj::clear(char *ws) {
  const int kpa = key_num + plain_num + aggr_num;
  if (tab.ready) {
    release_states();
    tab.release_mem();
  }
  tab.ready = 0;
  tab.drop();
  if (sorts != nullptr) {
    for (int ci = 0; ci < core_num; ci++)
      if (sorts[ci] != nullptr) delete_sort(sorts[ci]);
    mc_free(sorts);
    sorts = nullptr;
  }
  if (slots != nullptr) {
    for (int l = 0; l < level_num; l++)
      for (int i = 0; i < aggr_num; i++) aggr_release(&slots[l * aggr_num + i], aggrs[i]);
    mc_free(slots);
    slots = nullptr;
  }
  if (has_data != nullptr) mc_free(has_data);
  has_data = nullptr;
  cells_free(cells, kpa);
  cells_free(row_cells, kpa);
  DataEj::clear(ws);
}

// ---- SortGrpEj --------------------------------------------------------------------

SortGrpEj::SortGrpEj(const EjCommon &c, int k, const CmpItem *keys, int p, int a, const int32_t *ids,
                     const bool *dist, int producers)
    : DataEj(c), key_num(k), plain_num(p), aggr_num(a) {
  tag = TAG_SORTGRP_EJ;
  make_inputs(1, producers);
  MemCtx *m = curr_mem();
  items = k > 0 ? cmp_items_copy(m, keys) : nullptr;
  aggrs = static_cast<Aggre **>(mc_alloc0(m, sizeof(Aggre *) * static_cast<size_t>(a + 1)));
  distinct = static_cast<bool *>(mc_alloc0(m, sizeof(bool) * static_cast<size_t>(a + 1)));
  for (int i = 0; i < a; i++) {
    aggrs[i] = buildin_aggrs[ids[i] - 1];
    distinct[i] = dist != nullptr && dist[i];
  }
  in.collect(out_exprs, out_expr_num, nullptr);
}

// Contract: a NULL argument records notice 964 and is skipped; a DISTINCT
// aggregate's value goes to its value sort, any other to its state.
void SortGrpEj::do_aggrs(const SRow *row) {
  const int kp = key_num + plain_num;
  ZPVar cell{};
  for (int i = 0; i < aggr_num; i++) {
    const int c = kp + i;
    if (srow_is_null(row, c)) {
      aggr_null_notice();
      continue;
    }
    AggrVar *v = &vars[i];
    if (v->sort != nullptr) {
      int len = 0;
      const char *d = srow_col(row, c, &len);
      aggr_collect_value(v->sort, d, static_cast<uint32_t>(len));
    } else {
      srow_get_var(row, c, &cell);
      aggrs[i]->accum(v->state, &cell);
    }
  }
  var_free(&cell);
}

void SortGrpEj::write_group(char *ws, const SRow *first) {
  const int kp = key_num + plain_num;
  for (int i = 0; i < aggr_num; i++) aggr_finish(&vars[i], aggrs[i], kp + i);
  for (int j = 0; j < kp; j++) srow_get_var(first, j, &out_vals[j]);
  for (int i = 0; i < aggr_num; i++) {
    var_clear(&out_vals[kp + i]);
    aggrs[i]->result(vars[i].state, &out_vals[kp + i]);
  }
  emit_values(ws);
  for (int i = 0; i < aggr_num; i++) aggr_reset_state(&vars[i], aggrs[i], nullptr, ws);
}

void SortGrpEj::release_vars() {
  if (vars == nullptr) return;
  for (int i = 0; i < aggr_num; i++) aggr_release(&vars[i], aggrs[i]);
  mc_free(vars);
  vars = nullptr;
}

// Contract: every input row's n expressions are sorted by the key compare
// items (the external sort spills when memory is short); a group ends where
// those items see a difference (so keys the types hold equal, NUMERIC 1.0
// and 1.00 or collation-equal strings, form one group; k = 0 makes one
// group of every row). A group's keys and carried columns come from its
// first sorted row. No input writes nothing.
void SortGrpEj::execute(char *ws) {
  const int n = out_expr_num, kp = key_num + plain_num;
  MemCtx *m = curr_mem();
  release_vars();
  vars = static_cast<AggrVar *>(mc_alloc0(m, sizeof(AggrVar) * static_cast<size_t>(aggr_num + 1)));
  for (int i = 0; i < aggr_num; i++)
    aggr_choose_collect(&vars[i], aggrs[i], distinct[i], nullptr, out_exprs[kp + i] ? out_exprs[kp + i]->type : 0);
  sort = create_sort(m, SORT_KIND_SROW, false);
  sort->cmp = items != nullptr ? cmp_items_copy(m, items) : nullptr;
  ZPVar *cells = cells_alloc(n);
  struct Free {
    ZPVar *&c;
    int n;
    ~Free() { cells_free(c, n); }
  } free_cells{cells, n};
  int64_t rows = 0;
  for (;;) {
    uint32_t h = 0;
    const SRow *row = get_srow(1, h);
    if (row == nullptr) break;
    if ((++rows & 255) == 0) check_stop();
    in.bind(ws, row);
    for (int j = 0; j < n; j++) {
      var_clear(&cells[j]);
      compute_expr(out_exprs[j], &cells[j], ws);
    }
    sort_add_srow(sort, cells, n);
  }
  uint64_t groups = 0;
  if (rows > 0) {
    do_sort(sort);
    sort_begin(sort);
    for (int i = 0; i < aggr_num; i++) aggr_reset_state(&vars[i], aggrs[i], nullptr, ws);
    char *first = nullptr;
    size_t cap = 0;
    struct FreeFirst {
      char *&p;
      ~FreeFirst() {
        if (p != nullptr) mc_free(p);
      }
    } free_first{first};
    uint32_t seen = 0;
    while (const char *r = sort_next_row(sort)) {
      if ((++seen & 255u) == 0) check_stop();
      const auto *row = reinterpret_cast<const SRow *>(r);
      if (first != nullptr && key_num > 0 && srow_compare(reinterpret_cast<const SRow *>(first), row, items) != 0) {
        write_group(ws, reinterpret_cast<const SRow *>(first));
        groups++;
        for (int j = 0; j < kp; j++) var_clear(&out_vals[j]);
      } else if (first != nullptr) {
        do_aggrs(row);
        continue;
      }
      const auto len = static_cast<size_t>(srow_len(row));
      if (len > cap) {
        if (first != nullptr) mc_free(first);
        cap = len < 256 ? 256 : 2 * len;
        first = static_cast<char *>(mc_alloc(m, cap));
      }
      std::memcpy(first, row, len);
      do_aggrs(row);
    }
    if (first != nullptr) {
      write_group(ws, reinterpret_cast<const SRow *>(first));
      groups++;
    }
  }
  end_eject();
  delete_sort(sort);
  sort = nullptr;
  trace_end(groups);
}

void SortGrpEj::clear(char *ws) {
  release_vars();
  if (sort != nullptr) delete_sort(sort);
  sort = nullptr;
  in.release();
  DataEj::clear(ws);
}
