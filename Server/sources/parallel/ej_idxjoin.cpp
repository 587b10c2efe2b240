// The index-join worker: see ej_idxjoin.h.
#include "parallel/ej_idxjoin.h"

#include <cstring>
#include <mutex>
#include <new>

#include "executor/ejcreate_iface.h"
#include "executor/idxjoin.h"
#include "executor/idxlink.h"
#include "executor/subqry.h"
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
#include "frame/thd.h"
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
  // Without producers there is no input 2: no batch.
  while (in_num == 2 && n < static_cast<uint32_t>(IDXJ_BATCH_ROWS)) {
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

const EjArg *idxj_arg(const EjRequest &r, const char *name) { return ej_req_arg(r, name); }
int idxj_int(const EjRequest &r, const char *name) { return static_cast<int>(idxj_arg(r, name)->num); }
template <class T>
T *idxj_ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(idxj_arg(r, name)->ptr));
}

bool idxj_reads_only(Eval **e, int n, Scan *a, Scan *b, bool need) { return ej_reads_only(e, n, a, b, need); }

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

// ---- index sub-links --------------------------------------------------------------

namespace {

// The thread's workspace counter set to n for a scope: an operator built in
// it takes its slice behind the plan's.
struct IdxlWsAt {
  Thd *t;
  int32_t saved;
  explicit IdxlWsAt(uint32_t n) : t(curr_thd()), saved(t->ws_len) { t->ws_len = static_cast<int32_t>(n); }
  ~IdxlWsAt() { t->ws_len = saved; }
};

// The index scan an IndexLink of this shape probes: the outer input in
// direction 0, the SubQry's child in direction 1; null for other shapes.
BtIdxScan *idxl_probed(const IndexLink *l) {
  if (l->variant == 0) return l->outer != nullptr && l->outer->tag == TAG_BTIDX_SCAN ? l->probed : nullptr;
  if (l->variant != 1 || l->sub == nullptr || l->sub->tag != TAG_SUB_QRY) return nullptr;
  Scan *c = static_cast<SubQry *>(l->sub)->child;
  return c != nullptr && c == l->probed && c->tag == TAG_BTIDX_SCAN ? l->probed : nullptr;
}

bool idxl_scan_ok(const BtIdxScan *s) {
  return !s->lock_rows && !s->read_newest && !s->internal && ej_exprs_strict_ok(s->targets, s->target_num) &&
         ej_exprs_strict_ok(const_cast<Eval **>(&s->filter), 1) &&
         ej_exprs_strict_ok(const_cast<Eval **>(&s->residual), 1) &&
         ej_exprs_strict_ok(const_cast<Eval **>(&s->index_filter), 1);
}

}  // namespace

EjPipeScan::EjPipeScan(DataEj *e, int n, const Scan *like) : Scan(like->tag, static_cast<int32_t>(sizeof(OpState))), ej(e), input(n) {
  ws_off = like->ws_off;
  target_num = like->target_num;
  targets = like->targets;
  step_no = like->step_no;
  input_no = like->input_no;
  in.scan_num = 1;
  in.scans = static_cast<Scan **>(mc_alloc0(curr_mem(), sizeof(Scan *)));
  in.scans[0] = this;
  in.cell_num = target_num;
  if (target_num > 0)
    in.cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(target_num)));
}

// Contract: the next row of the pipe (sent as a hashed item; the routing
// hash is not used) decoded into this operator's values; false at the end
// of the input, or at once when the worker has no such pipe (no
// producers).
bool EjPipeScan::next(char *ws) {
  if (input > ej->in_num) return false;  // no producers: no pipe
  uint32_t h = 0;
  const SRow *row = ej->get_srow(input, h);
  if (row == nullptr) return false;
  in.bind(ws, row);
  return true;
}

IdxLinkEj::IdxLinkEj(const EjCommon &c, IndexLink *src, int producers)
    : DataEj(idxj_without_filter(c)), link(nullptr), pipe(nullptr), scan(nullptr), direction(src->variant) {
  tag = TAG_IDXLINK_EJ;
  if (direction == 1) {
    make_inputs(1, producers);
  } else {
    make_inputs(producers != 0 ? 2 : 1, 0);
    if (in_num == 2) in_pipes[1].producers_left = producers;
  }
  MemCtx *m = curr_mem();
  IdxlWsAt at(ej_run_ws_len());
  scan = idxj_own_scan(src->probed);
  Scan *batch = direction == 1 ? src->outer : src->sub;
  pipe = new (mc_alloc0(m, sizeof(EjPipeScan))) EjPipeScan(this, direction == 1 ? 1 : 2, batch);
  Scan *other = scan;
  if (direction == 1) {
    auto *sq = static_cast<SubQry *>(src->sub);
    auto *own = new (mc_alloc0(m, sizeof(SubQry))) SubQry(*sq);
    own->child = scan;
    own->targets = dup_evals(m, sq->targets, sq->target_num);
    own->filter = dup_eval(m, sq->filter);
    own->rownum_stop = dup_eval(m, sq->rownum_stop);
    other = own;
  }
  link = new (mc_alloc0(m, sizeof(IndexLink))) IndexLink(*src);
  link->outer = direction == 1 ? static_cast<Scan *>(pipe) : other;
  link->sub = direction == 1 ? other : static_cast<Scan *>(pipe);
  link->probed = scan;
  if (direction == 0) link->targets = scan->targets;
  link->key_values = dup_evals(m, src->key_values, src->value_count);
  link->left_exprs = dup_evals(m, src->left_exprs, src->left_count);
  link->key_exprs =
      src->key_exprs == src->left_exprs ? link->left_exprs : dup_evals(m, src->key_exprs, src->key_count);
  link->filter = dup_eval(m, src->filter);
}

// Contract: the link's copy is initialised in this worker's workspace under
// eje_mutex (its index scan opens catalog handles), then run to its end;
// each outer row it returns goes out as it stands. It is stopped and
// cleaned at the end (and by clear after a failure); then the end
// messages.
void IdxLinkEj::execute(char *ws) {
  run_ws = ws;
  {
    std::lock_guard<std::mutex> g(eje_mutex);
    link_ready = 1;
    link->init(ws);
  }
  uint64_t n = 0;
  if (link->begin(ws))
    while (link->next(ws)) {
      if ((++n & 0xFF) == 0) check_stop();
      const SRow *row = make_srow(op_values(link, ws), link->target_num, &row_cell);
      eject_srow(ws, row, static_cast<int>(row_cell.len));
    }
  link->stop(ws);
  link->clean(ws);
  link_ready = 0;
  end_eject();
  trace_end(rows_out);
}

void IdxLinkEj::clear(char *ws) {
  if (link_ready && run_ws != nullptr) {
    link_ready = 0;
    link->stop(run_ws);
    link->clean(run_ws);
  }
  if (pipe != nullptr) pipe->in.release();
  DataEj::clear(ws);
}

// Contract: one IdxLinkEj on every PE of the request, each with its own
// copy of the request's IndexLink; an operator the tree check refuses
// raises 245.
void ej_cre_idxlink(const EjRequest &r) {
  const EjArg *a = nullptr;
  for (int i = 0; i < r.argc; i++)
    if (std::strcmp(r.args[i].name, "link") == 0) a = &r.args[i];
  auto *src = a != nullptr ? static_cast<IndexLink *>(const_cast<void *>(a->ptr)) : nullptr;
  if (src == nullptr || src->tag != TAG_INDEX_LINK || idxl_probed(src) == nullptr ||
      (src->variant == 0 && src->kind != SUBLK_EXISTS && src->kind != SUBLK_ANY))
    zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  const int producers = idxj_int(r, "producers");
  for (int i = 0; i < r.pe_num; i++) {
    EjCommon c{r.query_id, r.step, r.parent_step, r.pes[i].slot, r.second_step, r.mode, 0, r.pe_num, r.pes,
               r.consumer, r.key_num, r.keys, 0, nullptr, nullptr};
    auto *ej = new_ejector<IdxLinkEj>(c, src, producers);
    if (ej->ws_size < ej_run_ws_len()) ej->ws_size = ej_run_ws_len();
    reg_ejector(ej);
    if (producers <= 0) on_fire_ejector(ej->qid, ej->step, ej->lpu);
  }
}

bool ej_idxlink_tree_ok(Scan *t) {
  auto *l = static_cast<IndexLink *>(t);
  BtIdxScan *s = idxl_probed(l);
  if (s == nullptr || l->outer == nullptr || l->sub == nullptr || !idxl_scan_ok(s)) return false;
  if (l->variant == 0 && l->kind != SUBLK_EXISTS && l->kind != SUBLK_ANY) return false;
  if (l->variant == 1) {
    auto *sq = static_cast<SubQry *>(l->sub);
    if (sq->rownum_stop != nullptr || !ej_exprs_ok(sq->targets, sq->target_num) || !ej_expr_ok(sq->filter) ||
        l->outer->input_no != 1 || !ej_tree_ok(l->outer))
      return false;
  } else if (l->sub->input_no != 2 || !ej_tree_ok(l->sub)) {
    return false;
  }
  Scan *batch = l->variant == 1 ? l->outer : l->sub;
  if (!idxj_reads_only(l->key_values, l->value_count, batch, nullptr, false) ||
      !idxj_reads_only(l->key_exprs, l->key_count, l->outer, nullptr, false) ||
      !idxj_reads_only(l->left_exprs, l->left_count, l->outer, nullptr, false))
    return false;
  if (l->filter != nullptr && !idxj_reads_only(&l->filter, 1, l->outer, l->sub, false)) return false;
  return ej_exprs_ok(l->key_values, l->value_count) && ej_exprs_ok(l->key_exprs, l->key_count) &&
         ej_exprs_ok(l->left_exprs, l->left_count) && ej_expr_ok(l->filter);
}
