// The index-join worker: see ej_idxjoin.h.
#include "parallel/ej_idxjoin.h"

#include <cstring>
#include <mutex>
#include <new>

#include "executor/ejcreate_iface.h"
#include "executor/idxjoin.h"
#include "executor/idxscan.h"
#include "executor/scan.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parallel/collector.h"
#include "parallel/ej_create.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {

constexpr int IDXJ_ERR_SGA_ALLOC = 1040;  // the shared pool could not supply a batch row

EjCommon idxj_without_filter(const EjCommon &c) {
  EjCommon r = c;
  r.filter = nullptr;
  return r;
}

// The worker's own copy of the plan's index scan: the same workspace
// places (the plan's expressions over the scan's columns read it there),
// its expressions copied, so no two workers share an expression node.
BtIdxScan *idxj_own_scan(BtIdxScan *src) {
  void *p = mc_alloc0(curr_mem(), sizeof(BtIdxScan));
  auto *s = new (p) BtIdxScan(*src);
  MemCtx *m = curr_mem();
  s->targets = dup_evals(m, src->targets, src->target_num);
  s->filter = dup_eval(m, src->filter);
  s->residual = dup_eval(m, src->residual);
  s->index_filter = dup_eval(m, src->index_filter);
  s->fetch.targets =
      src->fetch.targets == src->targets ? s->targets : dup_evals(m, src->fetch.targets, src->fetch.target_num);
  s->fetch.filter = src->fetch.filter == src->filter ? s->filter : dup_eval(m, src->fetch.filter);
  return s;
}

}  // namespace

uint32_t ej_idxjoin_buckets(uint32_t r) { return r + 10; }

IdxJoinEj::IdxJoinEj(const EjCommon &c, BtIdxScan *inner, int kn, Eval **ks, int hn, Eval **ih, Eval **oh,
                     Eval *cond, JType type, int producers2)
    : DataEj(idxj_without_filter(c)),
      jtype(type),
      key_num(kn),
      keys(dup_evals(curr_mem(), ks, kn)),
      hkey_num(hn),
      inner_hkeys(dup_evals(curr_mem(), ih, hn)),
      outer_hkeys(dup_evals(curr_mem(), oh, hn)),
      join_cond(dup_eval(curr_mem(), cond)),
      post_filter(dup_eval(curr_mem(), c.filter)),
      scan(idxj_own_scan(inner)) {
  tag = TAG_IDXJOIN_EJ;
  make_inputs(producers2 != 0 ? 2 : 1, 0);
  if (in_num == 2) in_pipes[1].producers_left = producers2;
  // A batch row is decoded into the values of the operators its keys read:
  // the driving input, which every key names.
  batch_in.collect(outer_hkeys, hkey_num, nullptr);
}

void IdxJoinEj::free_batch() {
  if (store_ready) free_sga_mems(&store);
  if (buckets != nullptr) mc_free(buckets);
  buckets = nullptr;
  bucket_num = 0;
}

// Contract: one chain per bucket, r + 10 buckets; the list runs from the
// row read last and each row is pushed at its chain's head, so every chain
// keeps reading order.
void IdxJoinEj::build_hash_table(HashRow *list, uint32_t rows) {
  bucket_num = ej_idxjoin_buckets(rows);
  buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * bucket_num));
  for (HashRow *e = list, *nx; e != nullptr; e = nx) {
    nx = e->next;
    HashRow *&head = buckets[e->hash % bucket_num];
    e->next = head;
    head = e;
  }
}

// Contract (one batch): the previous batch's memory is returned; up to
// IDXJ_BATCH_ROWS rows of input 2 are copied into entries (mark cleared;
// 1040 at level 3 when the pool refuses one), each with the hash of the
// driving hash keys and its search key over the decoded row; the scan is
// started once over the key list, whose keys are freed before the return.
// False when no row was read (the scan is not started).
bool IdxJoinEj::prepare(char *ws) {
  free_batch();
  scan->op_state(ws)->no_cur = 0;
  XVector<Key *> klist;
  ZPVar tmp{};
  struct FreeKeys {
    XVector<Key *> &l;
    ZPVar &v;
    ~FreeKeys() {
      for (int i = 0; i < l.count; i++) key_free(l[i]);
      l.clear();
      var_free(&v);
    }
  } free_keys{klist, tmp};
  HashRow *list = nullptr;
  uint32_t n = 0;
  while (n < static_cast<uint32_t>(IDXJ_BATCH_ROWS)) {
    // The driving rows come routed by their hash keys, as hashed items; the
    // routing hash is not the one the batch uses.
    uint32_t routed = 0;
    const SRow *row = get_srow(2, routed);
    if (row == nullptr) break;
    if ((n & 0x3FF) == 0x3FF) check_stop();
    const int len = srow_len(row);
    auto *e = static_cast<HashRow *>(alloc_sga_mem(&store, HASH_ENTRY_HDR + len));
    if (e == nullptr) zp_raise(3, IDXJ_ERR_SGA_ALLOC);
    std::memcpy(e->body, row, static_cast<size_t>(len));
    e->body[0] = static_cast<char>(e->body[0] & ~1);
    e->next = list;
    list = e;
    n++;
    batch_in.bind(ws, reinterpret_cast<const SRow *>(e->body));
    e->hash = idxjoin_hash(outer_hkeys, hkey_num, ws);
    klist.add(idx_search_key(keys, key_num, ws, &tmp));
  }
  if (n == 0) return false;
  batches++;
  if (batches == 1) first_batch_rows = n;
  last_batch_rows = n;
  build_hash_table(list, n);
  scan->begin(ws, klist);
  return true;
}

void IdxJoinEj::emit_pair(char *ws) {
  if (!cond_holds(post_filter, ws)) return;
  for (int i = 0; i < out_expr_num; i++) {
    var_clear(&out_vals[i]);
    compute_expr(out_exprs[i], &out_vals[i], ws);
  }
  emit_values(ws);
}

// Contract (one index row): the batch rows of its bucket with its hash are
// candidates, decoded in turn; one matches when the join condition is
// absent or TRUE. A type-3 join marks a matching row before the filter is
// tested; every matching pair goes out when the post-join filter holds.
void IdxJoinEj::probe(char *ws) {
  const uint32_t h = idxjoin_hash(inner_hkeys, hkey_num, ws);
  uint32_t steps = 0;
  for (HashRow *e = buckets[h % bucket_num]; e != nullptr; e = e->next) {
    if (e->hash != h) continue;
    if ((++steps & 0x3FFF) == 0) check_stop();
    batch_in.bind(ws, reinterpret_cast<const SRow *>(e->body));
    if (!cond_holds(join_cond, ws)) continue;
    if (jtype == JT_RIGHT) e->body[0] = static_cast<char>(e->body[0] | 1);
    emit_pair(ws);
  }
}

// Contract: with the index scan's columns reading NULL, every unmarked
// batch row in bucket and chain order, when the post-join filter holds.
void IdxJoinEj::emit_unmarked(char *ws) {
  scan->op_state(ws)->no_cur = 1;
  uint32_t steps = 0;
  for (uint32_t b = 0; b < bucket_num; b++)
    for (HashRow *e = buckets[b]; e != nullptr; e = e->next) {
      if ((e->body[0] & 1) != 0) continue;
      if ((++steps & 0x3FFF) == 0) check_stop();
      batch_in.bind(ws, reinterpret_cast<const SRow *>(e->body));
      emit_pair(ws);
    }
  scan->op_state(ws)->no_cur = 0;
}

// Contract: the scan is initialised in this worker's workspace under
// eje_mutex; then batch after batch: every index row the batch's keys reach
// is probed, and a type-3 join returns the batch's rows without partner;
// an input without rows reads no index row. The scan is stopped and
// cleaned at the end (and by clear after a failure); then the end messages.
void IdxJoinEj::execute(char *ws) {
  init_sga_ctl(&store);
  store_ready = 1;
  run_ws = ws;
  {
    std::lock_guard<std::mutex> g(eje_mutex);
    scan_ready = 1;
    scan->init(ws);
  }
  uint64_t rows = 0;
  while (prepare(ws)) {
    while (scan->next(ws)) {
      if ((++rows & 0xFF) == 0) check_stop();
      probe(ws);
    }
    if (jtype == JT_RIGHT) emit_unmarked(ws);
  }
  free_batch();
  scan->stop(ws);
  scan->clean(ws);
  scan_ready = 0;
  end_eject();
  trace_end(rows_out);
}

void IdxJoinEj::clear(char *ws) {
  free_batch();
  store_ready = 0;
  if (scan_ready && run_ws != nullptr) {
    scan_ready = 0;
    scan->op_state(run_ws)->no_cur = 0;
    scan->stop(run_ws);
    scan->clean(run_ws);
  }
  batch_in.release();
  DataEj::clear(ws);
}

// ---- creation and the tree check -------------------------------------------------

namespace {

const EjArg *idxj_arg(const EjRequest &r, const char *name) {
  for (int i = 0; i < r.argc; i++)
    if (std::strcmp(r.args[i].name, name) == 0) return &r.args[i];
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
int idxj_int(const EjRequest &r, const char *name) { return static_cast<int>(idxj_arg(r, name)->num); }
template <class T>
T *idxj_ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(idxj_arg(r, name)->ptr));
}

// Whether every operator column the expressions read is one of a and b
// (null: no second); with need, each expression reads at least one.
struct IdxjSides {
  Scan *a, *b;
  bool other = false, any = false;
};
signed char idxj_note_side(Eval *e, void *p, void *) {
  if (e != nullptr && e->tag == T_EvScanData) {
    auto *s = static_cast<IdxjSides *>(p);
    Scan *op = reinterpret_cast<EvScanData *>(e)->scan;
    if (op == s->a || (s->b != nullptr && op == s->b))
      s->any = true;
    else
      s->other = true;
  }
  return -1;
}
bool idxj_reads_only(Eval **e, int n, Scan *a, Scan *b, bool need) {
  IdxjSides seen{a, b};
  for (int i = 0; i < n; i++) {
    if (e[i] == nullptr) return false;
    ej_walk_eval(e[i], idxj_note_side, &seen);
    if (need && !seen.any) return false;
    seen.any = false;
  }
  return !seen.other;
}

}  // namespace

// Contract: one IdxJoinEj on every PE of the request; a join type other
// than 0 and 3, no hash key or no join condition (hash equality alone would
// pair unequal keys) raises 245.
void ej_cre_idxjoin(const EjRequest &r) {
  const auto jtype = static_cast<JType>(idxj_int(r, "jtype"));
  const int hn = idxj_int(r, "hkey_num"), kn = idxj_int(r, "idx_key_num");
  Eval *cond = idxj_ptr<Eval>(r, "join_cond");
  auto *inner = idxj_ptr<BtIdxScan>(r, "inner");
  if ((jtype != JT_INNER && jtype != JT_RIGHT) || hn < 1 || kn < 1 || cond == nullptr || inner == nullptr ||
      inner->tag != TAG_BTIDX_SCAN)
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int n = idxj_int(r, "target_num");
  auto **targets = idxj_ptr<Eval *>(r, "targets");
  const int producers = idxj_int(r, "outer_producers");
  for (int i = 0; i < r.pe_num; i++) {
    EjCommon c{r.query_id, r.step,    r.parent_step, r.pes[i].slot, r.second_step, r.mode,  0,
               r.pe_num,   r.pes,     r.consumer,    r.key_num,     r.keys,        n,       targets,
               idxj_ptr<Eval>(r, "post_filter")};
    auto *ej = new_ejector<IdxJoinEj>(c, inner, kn, idxj_ptr<Eval *>(r, "idx_keys"), hn,
                                      idxj_ptr<Eval *>(r, "inner_hkeys"), idxj_ptr<Eval *>(r, "outer_hkeys"), cond,
                                      jtype, producers);
    if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
    reg_ejector(ej);
    if (producers <= 0) on_fire_ejector(ej->qid, ej->step, ej->lpu);
  }
}

bool ej_idxjoin_tree_ok(Scan *t) {
  auto *j = static_cast<IndexJoin *>(t);
  if ((j->jtype != JT_INNER && j->jtype != JT_RIGHT) || j->hkey_num < 1 || j->key_num < 1 ||
      j->join_cond == nullptr || j->inner == nullptr || j->outer == nullptr)
    return false;
  if (j->merge.count_request != 0 || j->merge.matched_cond != nullptr || j->merge.not_matched_cond != nullptr)
    return false;
  // The driving rows arrive on input 2.
  if (j->outer->input_no != 2) return false;
  BtIdxScan *s = j->inner;
  if (s->tag != TAG_BTIDX_SCAN || s->lock_rows || s->read_newest || s->internal) return false;
  // The worker evaluates its copy of the scan's expressions as they stand.
  if (!ej_exprs_strict_ok(s->targets, s->target_num) || !ej_exprs_strict_ok(&s->filter, 1) ||
      !ej_exprs_strict_ok(&s->residual, 1) || !ej_exprs_strict_ok(&s->index_filter, 1))
    return false;
  if (!idxj_reads_only(j->outer_hkeys, j->hkey_num, j->outer, nullptr, true) ||
      !idxj_reads_only(j->keys, j->key_num, j->outer, nullptr, false) ||
      !idxj_reads_only(j->inner_hkeys, j->hkey_num, s, nullptr, true))
    return false;
  Eval *conds[2] = {j->join_cond, j->filter};
  if (!idxj_reads_only(j->targets, j->target_num, j->outer, s, false) ||
      !idxj_reads_only(conds, j->filter != nullptr ? 2 : 1, j->outer, s, false))
    return false;
  return ej_exprs_ok(j->targets, j->target_num) && ej_expr_ok(j->join_cond) && ej_expr_ok(j->filter) &&
         ej_exprs_ok(j->keys, j->key_num) && ej_exprs_ok(j->outer_hkeys, j->hkey_num) &&
         ej_exprs_ok(j->inner_hkeys, j->hkey_num) && ej_tree_ok(j->outer);
}
