// The hash join: see hashjoin.h.
#include "executor/hashjoin.h"

#include <cstring>

#include "catalog/cscan.h"
#include "executor/ejcreate_agg_iface.h"
#include "executor/ejcreate_iface.h"
#include "executor/expr_eval.h"
#include "executor/prun.h"
#include "frame/error.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

HashJoin::HashJoin(MemCtx *, int n, Eval **tgts, Scan *probe_in, Scan *build_in, int nkeys, Eval **pkeys,
                   Eval **bkeys, Eval *join_filter, Eval *post_filter, JType type, uint16_t step, uint16_t step2)
    : Scan(TAG_HASH_JOIN, sizeof(HashJoinState)),
      probe(probe_in),
      build(build_in),
      key_num(nkeys),
      probe_keys(pkeys),
      build_keys(bkeys),
      jtype(type) {
  target_num = n;
  targets = tgts;
  join_cond = join_filter;
  filter = post_filter;
  step_no = step;
  input_no = step2;
  matched = 0;
}

void HashJoin::init(char *ws) {
  HashJoinState *s = hj_state(ws);
  values_free(s->op.values, target_num);
  var_free(&s->probe_img);
  var_free(&s->key_cell);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  init_sga_ctl(&s->store);
  s->cur_parti = -1;
  s->op.values = values_alloc(target_num);
  build->init(ws);
  probe->init(ws);
}

// Contract: the chained hash of the key expressions over the current rows of
// the children, each by its canonical form (a composite value packed first);
// a NULL key adds nothing.
uint32_t HashJoin::key_hash(char *ws, Eval **keys) {
  HashJoinState *s = hj_state(ws);
  int32_t h = 0;
  for (int i = 0; i < key_num; i++) {
    ZPVar *c = &s->key_cell;
    exec_clear_cell(c);
    exec_compute_item(keys[i], c, ws);
    hash_pack_composite(c);
    h = hash_value_canon(h, c, keys[i]->type);
  }
  return static_cast<uint32_t>(h);
}

void HashJoin::build_hash_table(char *ws, HashRow *list, uint64_t rows) {
  HashJoinState *s = hj_state(ws);
  hash_link_buckets(list, rows, &s->buckets, &s->bucket_num);
  seal_table(s);
}

void HashJoin::seal_table(HashJoinState *s) {
  if (s->slots) mc_free(s->slots);
  s->slots = hash_slots_of(s->buckets, s->bucket_num);
  mc_free(s->buckets);
  s->buckets = nullptr;
}

void HashJoin::start_parti_mode(char *ws, HashRow *list, uint64_t, uint64_t) {
  HashJoinState *s = hj_state(ws);
  const int p = hash_parti_num;
  s->partis = hash_partis_create(p, true);
  hash_spill_list(list, s->partis, p);
  s->parti_mode = 1;
  s->parti_num = p;
}

// Contract (build): every build row becomes an entry, the first
// HASH_SMALL_ROWS from the store's own arena and the later ones from its
// shared blocks; the first refusal switches to partition mode, which writes
// the held entries (latest first) and every later row to the build files.
// The build child is stopped at the end; in memory the table is linked, in
// partition mode the probe input is spilled.
void HashJoin::prepare(char *ws) {
  HashJoinState *s = hj_state(ws);
  s->held = s->held_bytes = 0;
  s->held_list = nullptr;
  if (build->begin(ws)) {
    const int n = build->target_num;
    while (build->next(ws)) {
      ZPVar *vals = op_values(build, ws);
      int dlen = count_vars_len(vals, n);
      int hlen = srow_header_len(n, dlen);
      uint32_t h = key_hash(ws, build_keys);
      if (!s->parti_mode) {
        int len = HASH_ENTRY_HDR + hlen + dlen;
        HashRow *e = hash_entry_alloc(&s->store, s->held, len);
        if (e) {
          build_srow(vals, n, e->body, hlen, dlen);
          e->hash = h;
          e->next = s->held_list;
          s->held_list = e;
          s->held++;
          s->held_bytes += static_cast<uint64_t>(len);
          continue;
        }
        start_parti_mode(ws, s->held_list, s->held, s->held_bytes);
        free_sga_mems(&s->store);
        s->held_list = nullptr;
      }
      char *tmp = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(hlen + dlen)));
      build_srow(vals, n, tmp, hlen, dlen);
      HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
      spill_put(pt.build, h, reinterpret_cast<SRow *>(tmp));
      pt.build_rows++;
      mc_free(tmp);
    }
  }
  build->stop(ws);
  if (!s->parti_mode) {
    build_hash_table(ws, s->held_list, s->held);
    s->held_list = nullptr;
  } else {
    prepare_outer_data(ws);
  }
  s->built = 1;
}

void HashJoin::prepare_outer_data(char *ws) {
  HashJoinState *s = hj_state(ws);
  for (int i = 0; i < s->parti_num; i++) vf_release_buff(s->partis[i].build);
  if (probe->begin(ws)) {
    const int n = probe->target_num;
    while (probe->next(ws)) {
      int len = 0;
      SRow *r = make_srow(op_values(probe, ws), n, len);
      if (!r) zp_raise(3, ERR_MEM_ALLOC);
      uint32_t h = key_hash(ws, probe_keys);
      HashParti &pt = s->partis[h % static_cast<uint32_t>(s->parti_num)];
      spill_put(pt.probe, h, r);
      pt.probe_rows++;
      mc_free(r);
    }
  }
  probe->stop(ws);
  for (int i = 0; i < s->parti_num; i++) vf_release_buff(s->partis[i].probe);
}

void HashJoin::load_inner_rows(char *ws, VFile *file, uint32_t) {
  HashJoinState *s = hj_state(ws);
  hash_load_spilled(file, &s->store, s->buckets, s->bucket_num);
  seal_table(s);
}

bool HashJoin::parti_begin(char *ws, int parti) {
  HashJoinState *s = hj_state(ws);
  s->bucket_num = 0;
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  if (s->slots) mc_free(s->slots);
  s->slots = nullptr;
  free_sga_mems(&s->store);
  s->cur_parti = parti;
  HashParti &pt = s->partis[parti];
  s->bucket_num = hash_parti_buckets(static_cast<uint64_t>(pt.build_rows));
  s->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * s->bucket_num));
  load_inner_rows(ws, pt.build, static_cast<uint32_t>(pt.build_rows));
  vf_seek(pt.probe, 0, 0);
  s->chain = nullptr;
  s->probe_row = nullptr;
  s->cur_build = nullptr;
  s->in_row = 0;
  s->pair_seen = 0;
  s->phase = 0;
  return true;
}

void HashJoin::free_table(HashJoinState *s) {
  free_sga_mems(&s->store);
  if (s->buckets) mc_free(s->buckets);
  s->buckets = nullptr;
  if (s->slots) mc_free(s->slots);
  s->slots = nullptr;
  s->bucket_num = 0;
  var_free(&s->probe_img);
  hash_partis_drop(s->partis, s->parti_num);
  s->parti_mode = 0;
  s->parti_num = 0;
  s->cur_parti = -1;
  s->chain = nullptr;
  s->probe_row = nullptr;
  s->cur_build = nullptr;
  s->held_list = nullptr;
  s->built = 0;
}

// Contract: a begin after stop rebuilds the table; a begin without stop keeps
// the table (and its marks) and joins the probe input again from its first
// row. The done flag is cleared by every begin.
bool HashJoin::begin(char *ws) {
  HashJoinState *s = hj_state(ws);
  s->op.done = 0;
  s->op.rows = 0;
  s->phase = 0;
  s->chain = nullptr;
  s->in_row = 0;
  s->pair_seen = 0;
  s->probe_empty = 0;
  if (const_guard(ws, filter)) return false;
  if (jtype == 0 && const_guard(ws, join_cond)) return false;
  if (!s->built) {
    prepare(ws);
    if (s->held == 0 && (jtype == 0 || jtype == 3)) {
      s->op.done = 1;
      return false;
    }
  }
  if (s->parti_mode) return parti_begin(ws, 0);
  s->probe_empty = probe->begin(ws) ? 0 : 1;
  return true;
}

bool HashJoin::post_ok(char *ws) { return cond_holds(filter, ws); }

// The next probe row with its hash and chain: from the probe child in
// memory, from the current partition's probe file in partition mode.
bool HashJoin::fetch_probe(char *ws, HashJoinState *s) {
  uint32_t h;
  if (s->parti_mode) {
    if (!spill_get(s->partis[s->cur_parti].probe, &h, &s->probe_img)) return false;
    s->probe_row = reinterpret_cast<const SRow *>(var_data(&s->probe_img));
    srow2vars(s->probe_row, op_values(probe, ws));
  } else {
    if (s->probe_empty || !probe->next(ws)) return false;
    h = key_hash(ws, probe_keys);
  }
  s->cur_hash = h;
  // A hash that no entry of the chain has ends here, its entries unread.
  const HashSlot &slot = s->slots[h % s->bucket_num];
  s->chain = (slot.sig & hash_sig_bit(h)) ? slot.head : nullptr;
  return true;
}

// Contract (candidate test): the chain is walked from its saved position;
// an entry of another hash is skipped; an entry of the same hash is unpacked
// into the build child's values and accepted when the join filter is absent
// or TRUE. The position after the accepted entry is kept for the next call.
// A stop of the work (loop_abort_due) stops the join and raises 1 at level 4.
HashRow *HashJoin::find_pair(char *ws, HashJoinState *s) {
  while (HashRow *e = s->chain) {
    if (loop_abort_due()) {
      stop(ws);
      zp_raise(4, ERR_ABORT);
    }
    s->chain = e->next;
    s->cur_build = e;
    if (e->hash != s->cur_hash) continue;
    srow2vars(hash_row_srow(e), op_values(build, ws));
    if (join_cond) {
      ZPVar v{};
      compute_expr(join_cond, &v, ws);
      bool yes = var_is_true(&v);
      var_free(&v);
      if (!yes) continue;
    }
    matched++;
    return e;
  }
  return nullptr;
}

// The next unmarked entry of the table after the one last produced, bucket
// by bucket from bucket 0; null at the end.
HashRow *HashJoin::walk_unmarked(HashJoinState *s) {
  HashRow *e = s->chain ? s->chain->next : nullptr;
  for (;;) {
    while (!e) {
      if (s->bucket_cur != UINT32_MAX && s->bucket_cur >= s->bucket_num) return nullptr;
      s->bucket_cur++;
      if (s->bucket_cur >= s->bucket_num) {
        s->chain = nullptr;
        return nullptr;
      }
      e = s->slots[s->bucket_cur].head;
    }
    s->chain = e;
    if (!hrow_marked(e)) return e;
    e = e->next;
  }
}

// Contract (one step of any join type over the current input: the whole
// probe input in memory, one partition in partition mode): phase 0 joins
// probe rows with their accepted entries, right and full joins marking
// them; left and full joins produce a probe row without partner right after
// its chain when no pair was accepted for it; the inner join never
// evaluates the post-join filter. Phase 1 (right and full joins) produces
// the unmarked entries with NULL probe columns. False at the end of the
// input.
bool HashJoin::join_step(char *ws, HashJoinState *s) {
  const bool keep_probe = jtype == 1 || jtype == 2;
  const bool keep_build = jtype == 2 || jtype == 3;
  OpState *ps = probe->op_state(ws);
  OpState *bs = build->op_state(ws);
  if (s->phase == 0) {
    for (;;) {
      ps->no_cur = 0;
      if (keep_probe) bs->no_cur = 0;
      if (!s->in_row) {
        if (jtype != 1) matched = 0;
        if (!fetch_probe(ws, s)) break;
        s->in_row = 1;
        s->pair_seen = 0;
      }
      if (HashRow *e = find_pair(ws, s)) {
        s->pair_seen = 1;
        if (keep_build) hrow_mark(e);
        if (jtype == 0 || post_ok(ws)) return true;
        continue;
      }
      s->in_row = 0;
      if (keep_probe && !s->pair_seen) {
        matched = 0;
        s->chain = nullptr;
        s->cur_hash = 0;
        s->cur_build = nullptr;
        bs->no_cur = 1;
        if (post_ok(ws)) return true;
      }
    }
    if (!keep_build) return false;
    s->chain = nullptr;
    s->cur_hash = 0;
    s->bucket_cur = UINT32_MAX;
    s->phase = 1;
  }
  matched = 0;
  while (HashRow *e = walk_unmarked(s)) {
    srow2vars(hash_row_srow(e), op_values(build, ws));
    bs->no_cur = 0;
    s->probe_row = nullptr;
    ps->no_cur = 1;
    if (post_ok(ws)) return true;
  }
  return false;
}

void HashJoin::release_values(char *ws) {
  ZPVar *vals = hj_state(ws)->op.values;
  if (!vals) return;
  for (int i = 0; i < target_num; i++) {
    var_free(&vals[i]);
    vals[i] = ZPVar{};
  }
}

bool HashJoin::next(char *ws) {
  HashJoinState *s = hj_state(ws);
  if (!row_step(ws)) return false;
  if (jtype < 0 || jtype > 3) return false;
  for (;;) {
    if (join_step(ws, s)) {
      eval_targets(ws);
      return true;
    }
    if (!s->parti_mode || s->cur_parti >= s->parti_num - 1) break;
    parti_begin(ws, s->cur_parti + 1);
  }
  probe->op_state(ws)->no_cur = 0;
  build->op_state(ws)->no_cur = 0;
  release_values(ws);
  s->op.done = 1;
  return false;
}

void HashJoin::pause(char *ws) {
  HashJoinState *s = hj_state(ws);
  if (s->parti_mode) hash_partis_release(s->partis, s->parti_num);
  else probe->pause(ws);
}

void HashJoin::stop(char *ws) {
  HashJoinState *s = hj_state(ws);
  if (!s->parti_mode) probe->stop(ws);
  free_table(s);
  s->op.no_cur = 0;
}

void HashJoin::clean(char *ws) {
  HashJoinState *s = hj_state(ws);
  build->clean(ws);
  probe->clean(ws);
  var_free(&s->key_cell);
  var_free(&s->probe_img);
  values_free(s->op.values, target_num);
}

// Contract (parallel form): an inner join whose build side is estimated
// below four rows per PE sends every build row to every worker and deals
// the probe rows (modes 7 and 8); otherwise both sides are spread by their
// key hash (mode 1). The build side is run first; one hash-join worker on
// every PE.
int HashJoin::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
                  int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const bool bcast = jtype == JT_INNER && 4.0 * pe_num > build->est_rows;
  int n_build, n_probe;
  {
    // A fold set above this join (the partial aggregates of Aggr::run) is
    // run by the join workers over their output rows, never by the scans
    // below them.
    EjScanFoldScope none(nullptr);
    n_build = run_child(build, ws, query_id, pe_num, pes, step_no, no_pe(), bcast ? DIST_ALL_HASH : DIST_KEY_HASH,
                        key_num, build_keys, start);
    n_probe = run_child(probe, ws, query_id, pe_num, pes, step_no, no_pe(), bcast ? DIST_TURN_HASH : DIST_KEY_HASH,
                        key_num, probe_keys, start);
  }
  rmc_cre_hashjoin_ej(ws, query_id, step_no, static_cast<uint16_t>(parent_step), input_no, static_cast<uint8_t>(mode),
                      pe_num, pes, consumer, parent_key_num, parent_keys, target_num, targets, filter, join_cond,
                      key_num, build_keys, probe_keys, jtype, n_build, n_probe);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
