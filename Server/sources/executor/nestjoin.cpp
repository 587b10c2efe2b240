// The nested-loop join: see nestjoin.h.
#include "executor/nestjoin.h"

#include <cstring>

#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "frame/memctx.h"
#include "storage/expr_iface.h"
#include "storage/spill.h"
#include "storage/srow.h"

namespace {

// A constant condition whose value is not TRUE.
bool const_not_true(Eval *cond, char *ws) { return is_const_expr(cond) && !cond_holds(cond, ws); }

bool bit_test(const uint8_t *map, int64_t i) { return (map[i / 8] >> (i % 8)) & 1; }
void bit_set(uint8_t *map, int64_t i) { map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8))); }

// Puts the values of a row image into an operator's value cells: NULL,
// short values copied, longer ones referring into the image.
void unpack(const SRow *row, Scan *op, char *ws) {
  ZPVar *vals = op_values(op, ws);
  if (!vals) return;
  int n = srow_col_num(row);
  for (int i = 0; i < op->target_num; i++) {
    if (i < n)
      srow_get_var(row, i, &vals[i]);
    else
      var_set_null(&vals[i]);
  }
}

}  // namespace

NestJoin::NestJoin(MemCtx *, int tnum, Eval **tgts, Scan *left, Scan *right, Eval *join_filter, Eval *post_filter,
                   JType jt, bool cache, uint16_t step, uint16_t second_step)
    : Scan(TAG_NEST_JOIN, sizeof(State)), jtype(jt), outer(left), inner(right), inner_cache(cache) {
  if (jt == JT_RIGHT) {
    outer = right;
    inner = left;
    jtype = JT_LEFT;
  }
  target_num = tnum;
  targets = tgts;
  join_cond = join_filter;
  filter = post_filter;
  step_no = step;
  input_no = second_step;
  matched = 0;
}

void NestJoin::drop_cache(char *ws) {
  State *s = st(ws);
  for (int i = 0; i < s->cache.count; i++) mc_free(s->cache[i]);
  s->cache.clear();
  if (s->spill) delete_vfile(s->spill);
  s->spill = nullptr;
  var_free(&s->rbuf);
  s->rbuf = ZPVar{};
  if (s->bitmap) mc_free(s->bitmap);
  s->bitmap = nullptr;
  s->inner_rows = 0;
  s->read_idx = 0;
}

void NestJoin::init(char *ws) {
  State *s = st(ws);
  values_free(s->values, target_num);
  drop_cache(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(State));
  s->values = values_alloc(target_num);
  inner->init(ws);
  outer->init(ws);
}

// Contract: the row at the read index, from the memory cache while the
// index is below its count, else from the spill file (from row
// NJ_CACHE_ROWS + 1 on); without the cache, the inner's next. The inner's
// no-row flag is cleared first and the row lands in the inner's values.
bool NestJoin::read_inner(char *ws) {
  State *s = st(ws);
  inner->op_state(ws)->no_cur = 0;
  if (!inner_cache) return s->inner_open && inner->next(ws);
  if (s->read_idx < s->cache.count) {
    unpack(s->cache[s->read_idx], inner, ws);
  } else if (s->read_idx >= NJ_CACHE_ROWS && s->spill) {
    if (!vf_read_row1(s->spill, &s->rbuf)) return false;
    unpack(reinterpret_cast<const SRow *>(var_data(&s->rbuf)), inner, ws);
  } else {
    return false;
  }
  s->read_idx++;
  return true;
}

void NestJoin::restart_pass(char *ws) {
  State *s = st(ws);
  s->read_idx = 0;
  if (s->spill) vf_seek(s->spill, 0, 0);
}

// The next outer row, and the inner made ready for a new pass: the cache
// rewound, or the inner stopped and begun again over the new outer row
// (inner_open tells whether it has rows).
bool NestJoin::advance_outer(char *ws) {
  State *s = st(ws);
  if (!outer->next(ws)) return false;
  if (inner_cache) {
    restart_pass(ws);
  } else {
    inner->stop(ws);
    s->inner_open = inner->begin(ws) ? 1 : 0;
  }
  return true;
}

// Reads the begun inner to its end into the cache and the spill file, then
// stops it.
void NestJoin::cache_inner(char *ws) {
  State *s = st(ws);
  if (s->inner_open) {
    while (inner->next(ws)) {
      ZPVar *v = op_values(inner, ws);
      if (s->cache.count < NJ_CACHE_ROWS) {
        int len = 0;
        SRow *row = make_srow(v, inner->target_num, len);
        s->cache.add(row);
      } else {
        if (!s->spill) s->spill = create_vfile(true);
        SRow *row = make_srow(v, inner->target_num, &s->rbuf);
        vf_write_srow1(s->spill, row);
      }
      s->inner_rows++;
    }
  }
  inner->stop(ws);
  s->inner_open = 0;
  restart_pass(ws);
}

// Contract (begin): an earlier begin's cache is emptied and both no-row
// flags cleared, so a join begun again never returns inner rows twice. Then
// the constant guard (a constant post-join filter, or for an inner join a
// constant join filter, that is not TRUE: no rows). The outer is begun and
// its first row read; the inner is begun (without the cache only over an
// outer row, which it may read). An inner join whose cached inner has no
// rows, and an inner or left join without outer rows, return false; a full join
// without outer rows goes straight to its second phase. With the cache the
// inner is read to its end and stopped, and a zeroed matched bitmap made.
bool NestJoin::begin(char *ws) {
  State *s = st(ws);
  if (s->inner_open) {
    inner->stop(ws);
    s->inner_open = 0;
  }
  drop_cache(ws);
  s->rows = 0;
  s->done = 0;
  s->outer_done = 0;
  s->outer_unmatched = 0;
  matched = 0;
  outer->op_state(ws)->no_cur = 0;
  inner->op_state(ws)->no_cur = 0;
  if (is_const_expr(filter) && const_guard(ws, filter)) return false;
  if (jtype == JT_INNER && is_const_expr(join_cond) && const_guard(ws, join_cond)) return false;
  bool have_outer = outer->begin(ws) && outer->next(ws);
  // Without the cache the inner reads the outer row: begun only over one.
  s->inner_open = (have_outer || inner_cache) && inner->begin(ws) ? 1 : 0;
  if (have_outer) {
    s->outer_unmatched = 1;
    // An inner without rows ends an inner join, unless it is begun again
    // for each outer row (this row's rows say nothing of the next one's).
    if (!s->inner_open && jtype == JT_INNER && inner_cache) {
      inner->stop(ws);
      s->done = 1;
      return false;
    }
  } else {
    if (jtype != JT_FULL) {
      if (inner_cache) {
        inner->stop(ws);
        s->inner_open = 0;
      }
      s->done = 1;
      return false;
    }
    s->outer_done = 1;
    s->outer_unmatched = 1;
  }
  if (!inner_cache) return true;
  cache_inner(ws);
  s->bitmap = static_cast<uint8_t *>(mc_alloc0(curr_mem(), static_cast<size_t>(s->inner_rows / 8 + 1)));
  return true;
}

bool NestJoin::post_ok(char *ws) const { return cond_holds(filter, ws); }

bool NestJoin::emit(char *ws) {
  ZPVar *vals = st(ws)->values;
  for (int i = 0; i < target_num; i++) {
    var_set_null(&vals[i]);
    compute_expr(targets[i], &vals[i], ws);
  }
  return true;
}

// Contract (inner join): pairs in outer order, each outer row's partners in
// inner order; matched counts the partners of the current outer row. The
// post-join filter, when there is one, is applied to every pair too.
bool NestJoin::next_inner(char *ws) {
  State *s = st(ws);
  if (inner_cache && s->cache.count == 0) return false;
  for (;;) {
    if (!read_inner(ws)) {
      matched = 0;
      for (;;) {
        if (!advance_outer(ws)) return false;
        if (inner_cache || s->inner_open) break;
      }
      continue;
    }
    if (cond_holds(join_cond, ws) && post_ok(ws)) {
      matched++;
      return emit(ws);
    }
  }
}

// Contract (left join): for each outer row its accepted pairs, then, when
// its join filter held for no inner row, one row with the inner columns
// NULL; each row returned only when the post-join filter holds, and a pair
// rejected by it still counts as a match. Without the cache an inner whose
// begin fails for an outer row gives that row its NULL-extended row.
bool NestJoin::next_left(char *ws) {
  State *s = st(ws);
  for (;;) {
    matched = 0;
    bool have = read_inner(ws);
    if (!have && !s->outer_unmatched) {
      if (!advance_outer(ws)) return false;
      s->outer_unmatched = 1;
      have = read_inner(ws);
    }
    if (!have) {
      matched = 0;
      inner->op_state(ws)->no_cur = 1;
      s->outer_unmatched = 0;
      if (post_ok(ws)) return emit(ws);
      continue;
    }
    if (!cond_holds(join_cond, ws)) continue;
    s->outer_unmatched = 0;
    if (!post_ok(ws)) continue;
    if (s->cache.count > 0) {
      if (!bit_test(s->bitmap, s->read_idx)) {
        bit_set(s->bitmap, s->read_idx);
        matched = 1;
      } else {
        matched = 2;
      }
    } else {
      matched = 1;  // without the cache a pair cannot tell an inner row met before
    }
    return emit(ws);
  }
}

// Contract (full join): first phase as the left join, except that an inner
// row's bit is set as soon as its join filter holds (before the post-join
// filter) and matched stays 0; when the outer is exhausted the second phase
// returns, in cache order, the inner rows whose bit is clear with the outer
// columns NULL.
bool NestJoin::next_full(char *ws) {
  State *s = st(ws);
  if (!inner_cache) return false;
  while (!s->outer_done) {
    bool have = read_inner(ws);
    if (!have && !s->outer_unmatched) {
      if (!outer->next(ws)) {
        restart_pass(ws);
        s->outer_done = 1;
        break;
      }
      restart_pass(ws);
      s->outer_unmatched = 1;
      have = read_inner(ws);
    }
    if (!have) {
      inner->op_state(ws)->no_cur = 1;
      s->outer_unmatched = 0;
      if (post_ok(ws)) return emit(ws);
      continue;
    }
    if (!cond_holds(join_cond, ws)) continue;
    bit_set(s->bitmap, s->read_idx);
    s->outer_unmatched = 0;
    if (post_ok(ws)) return emit(ws);
  }
  outer->op_state(ws)->no_cur = 1;
  while (read_inner(ws)) {
    if (bit_test(s->bitmap, s->read_idx)) continue;
    if (post_ok(ws)) return emit(ws);
  }
  return false;
}

bool NestJoin::next(char *ws) {
  if (!row_step(ws)) return false;
  bool ok;
  switch (jtype) {
    case JT_INNER:
      ok = next_inner(ws);
      break;
    case JT_LEFT:
      ok = next_left(ws);
      break;
    case JT_FULL:
      ok = next_full(ws);
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) {
    State *s = st(ws);
    s->done = 1;
    for (int i = 0; i < target_num; i++) {
      var_free(&s->values[i]);
      s->values[i] = ZPVar{};
    }
  }
  return ok;
}

void NestJoin::pause(char *ws) {
  inner->pause(ws);
  outer->pause(ws);
  vf_release_buff(st(ws)->spill);
}

void NestJoin::stop(char *ws) {
  State *s = st(ws);
  outer->stop(ws);
  if (!inner_cache || s->inner_open) inner->stop(ws);
  s->inner_open = 0;
  drop_cache(ws);
}

void NestJoin::clean(char *ws) {
  State *s = st(ws);
  inner->clean(ws);
  outer->clean(ws);
  drop_cache(ws);
  values_free(s->values, target_num);
}

// Contract: see prun.h. A constant post-join filter (or, for an inner join,
// a constant join filter) that is not TRUE replaces the join by one worker
// on this node that sends no rows, started by the collector. A full join
// gathers both inputs on this node and runs as one worker there. Any other
// join sends every inner row to every PE and deals the outer rows in turn,
// one worker per PE.
int NestJoin::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer,
                  int32_t mode, int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE me = local_pe();
  const auto up = static_cast<uint16_t>(parent_step);
  const auto m = static_cast<uint8_t>(mode);
  if (const_not_true(filter, ws) || (jtype == JT_INNER && const_not_true(join_cond, ws))) {
    rpc_cre_vtscan_ej(ws, me.node, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys,
                      target_num, targets, filter, -1, 3);
    eje_note(&start, me.node, step_no, 0);
    eje_note(producers, me.node, step_no, 0);
    return 1;
  }
  if (jtype == JT_FULL) {
    int n_in = run_child(inner, ws, query_id, pe_num, pes, step_no, me, DIST_ONE, start);
    int n_out = run_child(outer, ws, query_id, pe_num, pes, step_no, me, DIST_ONE, start);
    rfc_cre_nestjoin_ej(ws, me, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys, target_num,
                        targets, filter, join_cond, jtype, n_in, n_out);
    eje_note(producers, me.node, step_no, 0);
    return 1;
  }
  int n_in = run_child(inner, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_ALL, start);
  int n_out = run_child(outer, ws, query_id, pe_num, pes, step_no, no_pe(), DIST_TURN, start);
  rmc_cre_nestjoin_ej(ws, query_id, step_no, up, input_no, m, pe_num, pes, consumer, key_num, keys, target_num,
                      targets, filter, join_cond, jtype, n_in, n_out);
  for (int i = 0; i < pe_num; i++) eje_note(producers, pes[i].node, step_no, pes[i].slot);
  return pe_num;
}
