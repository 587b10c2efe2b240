// The hash join worker: see ej_join.h.
#include "parallel/ej_join.h"

#include <cstring>

#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

uint32_t ej_join_mem_buckets(uint64_t n) {
  uint64_t b = n + 10;
  if (n > 9999) {
    const uint64_t cap = max_hash_size > 0 ? static_cast<uint64_t>(max_hash_size) : 1;
    if (b > cap) b = cap;
  }
  return static_cast<uint32_t>(b > 0xFFFFFFFFu ? 0xFFFFFFFFu : b);
}

uint32_t ej_join_parti_buckets(uint64_t m) {
  if (m < 20) return HASH_EMPTY_BUCKETS;
  const uint64_t b = m / 2;
  return static_cast<uint32_t>(b > 0xFFFFFFFFu ? 0xFFFFFFFFu : b);
}

namespace {
// The base takes no filter: the post-join filter reads the two sides, not
// the output row the base's filter is bound to.
EjCommon without_filter(const EjCommon &c) {
  EjCommon r = c;
  r.filter = nullptr;
  return r;
}

// Adds to b every operator of input number `input` that the expression
// reads (the decoded row then has room for its whole output).
void collect_side(EjInputBind &b, uint16_t input, Eval **exprs, int n, Eval *a, Eval *c) {
  b.collect_input(input, exprs, n, {a, c});
}
void set_null(char *ws, EjInputBind &b, bool null) {
  for (int i = 0; i < b.scan_num; i++) b.scans[i]->op_state(ws)->no_cur = null ? 1 : 0;
}
}  // namespace

HashJoinEj::HashJoinEj(const EjCommon &c, int nkeys, Eval **keys1, Eval **keys2, Eval *cond, JType type,
                       int producers2, int producers1, const EjScanFold &fold)
    : DataEj(without_filter(c)),
      jtype(type),
      hash_key_num(nkeys),
      join_cond(dup_eval(curr_mem(), cond)),
      post_filter(dup_eval(curr_mem(), c.filter)),
      div(c.cons_num > 0 ? static_cast<uint32_t>(c.cons_num) : 1u) {
  tag = TAG_HASHJOIN_EJ;
  const int inputs = producers2 != 0 ? 2 : 1;
  make_inputs(inputs, producers1);
  if (inputs == 2) in_pipes[1].producers_left = producers2;
  // Each side's rows are decoded into the values of the operators its keys
  // read: the join's children, which every expression here names.
  probe_in.collect(keys1, nkeys, nullptr);
  build_in.collect(keys2, nkeys, nullptr);
  if (fold.kind == EJ_FOLD_PARTIAL_AGGR) {
    aggr_fold.setup(curr_mem(), fold);
    folding = 1;
  }
}

uint32_t HashJoinEj::bucket_of(uint32_t h) const {
  const uint32_t q = h / div;
  return parti_mode ? (q / static_cast<uint32_t>(parti_num)) % bucket_num : q % bucket_num;
}

void HashJoinEj::set_probe_null(char *ws, bool null) {
  for (int i = 0; i < probe_in.scan_num; i++) probe_in.scans[i]->op_state(ws)->no_cur = null ? 1 : 0;
}
void HashJoinEj::set_build_null(char *ws, bool null) {
  for (int i = 0; i < build_in.scan_num; i++) build_in.scans[i]->op_state(ws)->no_cur = null ? 1 : 0;
}

// Contract: the rows held (latest first) go to the build files of their
// partitions, their memory is returned at once, and every later build row
// follows them there.
void HashJoinEj::start_parti_mode(HashRow *list) {
  parti_num = hash_parti_num >= 16 && hash_parti_num <= 256 ? hash_parti_num : 16;
  partis = hash_partis_create(parti_num, true);
  for (HashRow *e = list; e != nullptr; e = e->next) {
    HashParti &pt = partis[(e->hash / div) % static_cast<uint32_t>(parti_num)];
    spill_put(pt.build, e->hash, reinterpret_cast<const SRow *>(e->body));
    pt.build_rows++;
  }
  free_sga_mems(&store);
  parti_mode = 1;
}

// Contract (build): every row of input 2 becomes an entry (its mark bit
// cleared), the first HASH_SMALL_ROWS from the store's own arena, later
// ones from shared blocks; the first refusal starts partition mode. At the
// end in memory the entries are linked into ej_join_mem_buckets chains; in
// partition mode the whole of input 1 is spilled by the same partition rule.
void HashJoinEj::prepare(char *ws) {
  (void)ws;
  HashRow *list = nullptr;
  uint64_t held = 0;
  for (;;) {
    uint32_t h = 0;
    const SRow *row = get_srow(2, h);
    if (row == nullptr) break;
    const int len = srow_len(row);
    build_rows++;
    if (!parti_mode) {
      HashRow *e = hash_entry_alloc(&store, held, HASH_ENTRY_HDR + len);
      if (e != nullptr) {
        std::memcpy(e->body, row, static_cast<size_t>(len));
        e->body[0] = static_cast<char>(e->body[0] & ~1);
        e->hash = h;
        e->next = list;
        list = e;
        held++;
        continue;
      }
      start_parti_mode(list);
      list = nullptr;
    }
    HashParti &pt = partis[(h / div) % static_cast<uint32_t>(parti_num)];
    spill_put(pt.build, h, row);
    pt.build_rows++;
  }
  if (!parti_mode) {
    bucket_num = ej_join_mem_buckets(held);
    buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
    // Pushing a latest-first list at each chain's head leaves every chain in
    // reading order.
    for (HashRow *e = list, *nx; e != nullptr; e = nx) {
      nx = e->next;
      HashRow *&head = buckets[bucket_of(e->hash)];
      e->next = head;
      head = e;
    }
    return;
  }
  for (int i = 0; i < parti_num; i++) vf_release_buff(partis[i].build);
  // The probe side is read now only when the join will run.
  if (build_rows != 0 || (jtype != JT_INNER && jtype != JT_RIGHT)) prepare_outer_data();
}

void HashJoinEj::prepare_outer_data() {
  for (;;) {
    uint32_t h = 0;
    const SRow *row = get_srow(1, h);
    if (row == nullptr) break;
    HashParti &pt = partis[(h / div) % static_cast<uint32_t>(parti_num)];
    spill_put(pt.probe, h, row);
    pt.probe_rows++;
  }
  for (int i = 0; i < parti_num; i++) vf_release_buff(partis[i].probe);
}

// Contract: all hash memory is returned, then partition k's build rows are
// loaded into ej_join_parti_buckets chains (marks cleared) from shared
// blocks; a refusal returns the memory and raises 64 at level 3. The
// probe file is rewound.
void HashJoinEj::parti_begin(int k) {
  free_sga_mems(&store);
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
  cur_parti = k;
  HashParti &pt = partis[k];
  bucket_num = ej_join_parti_buckets(static_cast<uint64_t>(pt.build_rows));
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  vf_seek(pt.build, 0, 0);
  ZPVar img{};
  uint32_t h = 0;
  while (spill_get(pt.build, &h, &img)) {
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&store, HASH_ENTRY_HDR + static_cast<int>(img.len)));
    if (e == nullptr) {
      var_free(&img);
      free_sga_mems(&store);
      zp_raise(3, ERR_MEM_ALLOC);
    }
    std::memcpy(e->body, var_data(&img), img.len);
    e->body[0] = static_cast<char>(e->body[0] & ~1);
    e->hash = h;
    HashRow *&head = buckets[bucket_of(h)];
    e->next = head;
    head = e;
  }
  var_free(&img);
  vf_release_buff(pt.build);
  vf_seek(pt.probe, 0, 0);
}

void HashJoinEj::emit_pair(char *ws) {
  if (!cond_holds(post_filter, ws)) return;
  for (int i = 0; i < out_expr_num; i++) {
    var_clear(&out_vals[i]);
    compute_expr(out_exprs[i], &out_vals[i], ws);
  }
  if (folding) {
    rows_out++;
    aggr_fold.accum(ws, out_vals);
    return;
  }
  emit_values(ws);
}

// Contract (one probe row): every chain entry of the same hash is a
// candidate, decoded into the build side's values; it matches when the join
// condition is absent or TRUE. Right and full joins mark a matching build
// row before the filter is tested; left and full joins count the probe row
// matched whatever the filter says, and emit it once NULL-extended when no
// pair matched. The probe row is decoded only once it has a candidate or
// is emitted alone: most probe rows of a selective build side meet none.
void HashJoinEj::probe_row(char *ws, const SRow *row, uint32_t h) {
  const bool keep_probe = jtype == JT_LEFT || (jtype != JT_INNER && jtype != JT_RIGHT);
  const bool keep_build = jtype != JT_INNER && jtype != JT_LEFT;
  bool bound = false;
  auto bind_probe = [&] {
    if (bound) return;
    probe_in.bind(ws, row);
    set_probe_null(ws, false);
    bound = true;
  };
  bool matched = false;
  uint32_t steps = 0;
  for (HashRow *e = buckets[bucket_of(h)]; e != nullptr; e = e->next) {
    if (e->hash != h) continue;
    if ((++steps & 0x3FFF) == 0) check_stop();
    bind_probe();
    build_in.bind(ws, reinterpret_cast<const SRow *>(e->body));
    set_build_null(ws, false);
    if (!cond_holds(join_cond, ws)) continue;
    matched = true;
    if (keep_build) e->body[0] = static_cast<char>(e->body[0] | 1);
    emit_pair(ws);
  }
  if (keep_probe && !matched) {
    bind_probe();
    set_build_null(ws, true);
    emit_pair(ws);
    set_build_null(ws, false);
  }
}

void HashJoinEj::emit_unmarked(char *ws) {
  set_probe_null(ws, true);
  uint32_t steps = 0;
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      if ((e->body[0] & 1) != 0) continue;
      if ((++steps & 0x3FFF) == 0) check_stop();
      build_in.bind(ws, reinterpret_cast<const SRow *>(e->body));
      set_build_null(ws, false);
      emit_pair(ws);
    }
  set_probe_null(ws, false);
}

// Contract: build, then (inner and right joins only when the build side had
// a row; otherwise stop_early is set and input 1 is never read) the probe:
// input 1 in memory mode, partition after partition from the spill files in
// partition mode, the unmarked build rows of right and full joins after each
// table's probe rows; then the end messages.
void HashJoinEj::execute(char *ws) {
  init_sga_ctl(&store);
  store_ready = 1;
  if (folding) aggr_fold.reset(ws);
  prepare(ws);
  const bool keep_build = jtype != JT_INNER && jtype != JT_LEFT;
  if (build_rows == 0 && (jtype == JT_INNER || jtype == JT_RIGHT)) {
    stop_early = 1;
  } else if (!parti_mode) {
    for (;;) {
      uint32_t h = 0;
      const SRow *row = get_srow(1, h);
      if (row == nullptr) break;
      probe_row(ws, row, h);
    }
    if (keep_build) emit_unmarked(ws);
  } else {
    for (int k = 0; k < parti_num; k++) {
      parti_begin(k);
      HashParti &pt = partis[k];
      uint32_t h = 0;
      uint32_t n = 0;
      while (spill_get(pt.probe, &h, &parti_buf)) {
        if ((++n & 0x3FF) == 0) check_stop();
        probe_row(ws, reinterpret_cast<const SRow *>(var_data(&parti_buf)), h);
      }
      vf_release_buff(pt.probe);
      if (keep_build) emit_unmarked(ws);
    }
  }
  set_probe_null(ws, false);
  set_build_null(ws, false);
  // The states go out also when the probe side was left unread: an empty
  // join still aggregates to its one row.
  if (folding) aggr_fold.send(this, ws);
  end_eject();
  trace_end(rows_out);
}

void HashJoinEj::clear(char *ws) {
  aggr_fold.release();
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
  probe_in.release();
  build_in.release();
  DataEj::clear(ws);
}

// ---- NestJoinEj -----------------------------------------------------------------

NestJoinEj::NestJoinEj(const EjCommon &c, Eval *cond, JType type, int producers2, int producers1)
    : DataEj(without_filter(c)),
      jtype(type),
      join_cond(dup_eval(curr_mem(), cond)),
      post_filter(dup_eval(curr_mem(), c.filter)) {
  tag = TAG_NESTJOIN_EJ;
  make_inputs(2, producers1);
  in_pipes[1].producers_left = producers2;
  collect_side(outer_in, 1, out_exprs, out_expr_num, join_cond, post_filter);
  collect_side(inner_in, 2, out_exprs, out_expr_num, join_cond, post_filter);
}

void NestJoinEj::emit_row(char *ws) {
  if (!cond_holds(post_filter, ws)) return;
  for (int i = 0; i < out_expr_num; i++) {
    var_clear(&out_vals[i]);
    compute_expr(out_exprs[i], &out_vals[i], ws);
  }
  emit_values(ws);
}

// Contract: input 2 is spilled in arrival order; every outer row reads the
// file from its start (not at all when it is empty). A pair matching the
// join condition marks the outer row matched (and, in a full join, the
// inner row's bit before the filter is tested); an unmatched outer row of a
// left or full join goes out once with the inner side NULL; a full join then
// returns each inner row whose bit is clear with the outer side NULL. Every
// returned row passes the post-join filter first.
void NestJoinEj::execute(char *ws) {
  spill = create_vfile(true);
  for (;;) {
    const SRow *row = get_srow(2);
    if (row == nullptr) break;
    vf_write_srow1(spill, row);
    inner_rows++;
  }
  const bool full = jtype != JT_INNER && jtype != JT_LEFT;
  if (full) bitmap = static_cast<uint8_t *>(mc_alloc0(curr_mem(), static_cast<size_t>(inner_rows / 8 + 1)));
  uint32_t steps = 0;
  for (;;) {
    const SRow *row = get_srow(1);
    if (row == nullptr) break;
    outer_in.bind(ws, row);
    set_null(ws, outer_in, false);
    bool matched = false;
    if (inner_rows > 0) {
      vf_seek(spill, 0, 0);
      for (int64_t d = 0; vf_read_row1(spill, &rbuf); d++) {
        if ((++steps & 0x3FFF) == 0) check_stop();
        inner_in.bind(ws, reinterpret_cast<const SRow *>(var_data(&rbuf)));
        set_null(ws, inner_in, false);
        if (!cond_holds(join_cond, ws)) continue;
        matched = true;
        if (full) bitmap[d / 8] = static_cast<uint8_t>(bitmap[d / 8] | (1u << (d % 8)));
        emit_row(ws);
      }
    }
    if (!matched && jtype != JT_INNER) {
      set_null(ws, inner_in, true);
      emit_row(ws);
      set_null(ws, inner_in, false);
    }
  }
  if (full && inner_rows > 0) {
    set_null(ws, outer_in, true);
    vf_seek(spill, 0, 0);
    for (int64_t d = 0; vf_read_row1(spill, &rbuf); d++) {
      if ((bitmap[d / 8] & (1u << (d % 8))) != 0) continue;
      inner_in.bind(ws, reinterpret_cast<const SRow *>(var_data(&rbuf)));
      set_null(ws, inner_in, false);
      emit_row(ws);
    }
  }
  set_null(ws, outer_in, false);
  set_null(ws, inner_in, false);
  if (bitmap != nullptr) mc_free(bitmap);
  bitmap = nullptr;
  delete_vfile(spill);
  spill = nullptr;
  end_eject();
  trace_end(rows_out);
}

void NestJoinEj::clear(char *ws) {
  if (spill != nullptr) delete_vfile(spill);
  spill = nullptr;
  if (bitmap != nullptr) mc_free(bitmap);
  bitmap = nullptr;
  var_free(&rbuf);
  rbuf = ZPVar{};
  outer_in.release();
  inner_in.release();
  DataEj::clear(ws);
}
