// The merge join: see mergejoin.h.
#include "executor/mergejoin.h"

#include <cstring>

#include "storage/expr_iface.h"

MergeJoin::MergeJoin(MemCtx *, int tnum, Eval **tgts, Scan *outer_in, Scan *inner_in, int nkeys, Eval **okeys,
                     Eval **ikeys, MjCmpFn *cmp_fns, Eval *join_filter, Eval *post_filter, JType type)
    : Scan(TAG_MERGE_JOIN, sizeof(State)),
      outer(outer_in),
      inner(inner_in),
      key_num(nkeys),
      outer_keys(okeys),
      inner_keys(ikeys),
      cmps(cmp_fns),
      jtype(type) {
  target_num = tnum;
  targets = tgts;
  join_cond = join_filter;
  filter = post_filter;
  matched = 0;
}

void MergeJoin::free_keys(char *ws) {
  State *s = st(ws);
  values_free(s->saved_okeys, key_num);
  values_free(s->okeys, key_num);
  values_free(s->ikeys, key_num);
}

void MergeJoin::init(char *ws) {
  State *s = st(ws);
  values_free(s->values, target_num);
  free_keys(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(State));
  s->values = values_alloc(target_num);
  inner->init(ws);
  outer->init(ws);
}

// Contract: both no-row flags are cleared (a full join begun again leaves
// no NULL outer columns behind); then the constant guard: a constant
// post-join filter, or for an inner join a constant join filter, that is
// not TRUE gives no rows before any input is begun. Otherwise the key
// arrays are made afresh, both inputs begun (an input whose begin says it
// has no rows is read as empty, never through next) and the walk starts:
// true whatever the inputs hold.
bool MergeJoin::begin(char *ws) {
  State *s = st(ws);
  s->rows = 0;
  s->done = 0;
  s->walk = MJ_END;
  s->second_phase = 0;
  outer->op_state(ws)->no_cur = 0;
  inner->op_state(ws)->no_cur = 0;
  if (const_guard(ws, filter)) return false;
  if (jtype == JT_INNER && const_guard(ws, join_cond)) return false;
  free_keys(ws);
  s->saved_okeys = values_alloc(key_num);
  s->okeys = values_alloc(key_num);
  s->ikeys = values_alloc(key_num);
  s->outer_open = outer->begin(ws) ? 1 : 0;
  s->inner_open = inner->begin(ws) ? 1 : 0;
  s->outer_hit = 0;
  s->inner_end = 0;
  s->run_left = 0;
  s->walk = MJ_START;
  return true;
}

void MergeJoin::eval_keys(char *ws, Eval **keys, ZPVar *vals) {
  for (int k = 0; k < key_num; k++) {
    var_clear(&vals[k]);
    compute_expr(keys[k], &vals[k], ws);
  }
}

// The next outer row and its keys; the new row has no accepted pair yet.
bool MergeJoin::read_outer(char *ws) {
  State *s = st(ws);
  if (!s->outer_open || !outer->next(ws)) return false;
  eval_keys(ws, outer_keys, s->okeys);
  s->outer_hit = 0;
  return true;
}

bool MergeJoin::read_inner(char *ws) {
  State *s = st(ws);
  if (!s->inner_open || !inner->next(ws)) return false;
  eval_keys(ws, inner_keys, s->ikeys);
  return true;
}

// Contract: the current inner row against the current outer row, key by
// key: a NULL inner key makes the inner lower (-1), else a NULL outer key
// makes it higher (1), else the key's compare function decides and equal
// keys go on to the next; 0 when every key is equal. A NULL key thus never
// compares equal.
int MergeJoin::compare(char *ws) {
  State *s = st(ws);
  for (int k = 0; k < key_num; k++) {
    ZPVar *i = &s->ikeys[k];
    ZPVar *o = &s->okeys[k];
    if (var_is_null(i)) return -1;
    if (var_is_null(o)) return 1;
    int c = cmps[k](const_cast<char *>(var_data(i)), static_cast<int>(i->len), const_cast<char *>(var_data(o)),
                    static_cast<int>(o->len));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Contract: whether the current outer row continues the current run: each
// key has the NULL-ness of the run's saved key and, when not NULL, compares
// equal to it.
bool MergeJoin::in_run(char *ws) {
  State *s = st(ws);
  for (int k = 0; k < key_num; k++) {
    ZPVar *r = &s->saved_okeys[k];
    ZPVar *o = &s->okeys[k];
    if (var_is_null(r) != var_is_null(o)) return false;
    if (var_is_null(o)) continue;
    if (cmps[k](const_cast<char *>(var_data(r)), static_cast<int>(r->len), const_cast<char *>(var_data(o)),
                static_cast<int>(o->len)) != 0)
      return false;
  }
  return true;
}

// Contract: each saved key becomes a copy of the current outer key that no
// longer depends on the outer's row: length, NULL-ness and the object
// flag; an object is deep-copied into the current memory context, other
// values copied byte for byte, up to 8 bytes inline and longer ones into
// the saved value's own buffer (length + 1 bytes at first, 2 x length + 1
// when it is too small).
void MergeJoin::save_okeys(char *ws) {
  State *s = st(ws);
  for (int k = 0; k < key_num; k++) var_copy(&s->saved_okeys[k], &s->okeys[k]);
}

// The current inner row begins a run with the current outer row: the outer
// keys are saved and the inner's position labelled.
void MergeJoin::start_run(char *ws) {
  State *s = st(ws);
  s->walk = MJ_IN_RUN;
  save_okeys(ws);
  inner->label(ws);
}

// Contract: a pair of equal keys is accepted when the join filter holds;
// that settles the outer row and, in a full join, marks the inner row,
// both before the post-join filter decides whether the pair is returned.
bool MergeJoin::pair_ok(char *ws) {
  if (!cond_holds(join_cond, ws)) return false;
  st(ws)->outer_hit = 1;
  if (jtype == JT_FULL) inner->mark(ws);
  return cond_holds(filter, ws);
}

// Contract: the walk leaves the current outer row. In a left or full join
// a row none of whose pairs was accepted is due once NULL-extended (the
// inner's no-row flag set) when the post-join filter holds for it: true.
// Either way the row is settled, so the caller coming back here goes on.
bool MergeJoin::leave_outer(char *ws) {
  State *s = st(ws);
  if (jtype == JT_INNER || s->outer_hit) return false;
  s->outer_hit = 1;
  inner->op_state(ws)->no_cur = 1;
  if (cond_holds(filter, ws)) return true;
  inner->op_state(ws)->no_cur = 0;
  return false;
}

// The outer is exhausted: the walk ends; a full join begins the inner again
// and moves to its second phase.
bool MergeJoin::outer_end(char *ws) {
  State *s = st(ws);
  s->walk = MJ_END;
  if (jtype != JT_FULL) return false;
  s->second_phase = 1;
  s->inner_open = inner->begin(ws) ? 1 : 0;
  return unmarked_inner(ws);
}

// Full join, second phase: the next inner row that took part in no accepted
// pair, with the outer columns NULL, when the post-join filter holds.
bool MergeJoin::unmarked_inner(char *ws) {
  State *s = st(ws);
  outer->op_state(ws)->no_cur = 1;
  while (s->inner_open && inner->next(ws)) {
    if (inner->marked(ws)) continue;
    if (cond_holds(filter, ws)) return true;
  }
  return false;
}

// Contract: the first phase's walk over both inputs until a row is due
// (true) or the join ends (false). States: MJ_START reads the first outer
// row; MJ_ADV_INNER reads inner rows while they are lower than the outer
// row; MJ_ADV_OUTER reads outer rows while they are lower than the inner
// row; equal keys begin a run (MJ_IN_RUN), whose inner rows pair with the
// outer row; when the run ends the outer moves on, and an outer row that
// continues the run reads it again after the inner's rewind. An inner join
// ends with either input; left and full joins, once the inner is
// exhausted, return every further outer row that does not continue the
// last run NULL-extended (with inner_end set, MJ_ADV_INNER does that).
bool MergeJoin::walk(char *ws) {
  State *s = st(ws);
  for (;;) {
    switch (s->walk) {
      case MJ_START:
        if (!read_outer(ws)) return outer_end(ws);
        s->walk = MJ_ADV_INNER;
        break;
      case MJ_ADV_INNER: {
        if (s->inner_end) {
          if (leave_outer(ws)) return true;
          if (!read_outer(ws)) return outer_end(ws);
          break;
        }
        if (!read_inner(ws)) {
          if (jtype == JT_INNER) {
            s->walk = MJ_END;
            return false;
          }
          s->inner_end = 1;
          break;
        }
        int c = compare(ws);
        if (c > 0) {
          s->walk = MJ_ADV_OUTER;
        } else if (c == 0) {
          start_run(ws);
          if (pair_ok(ws)) return true;
        }
        break;
      }
      case MJ_ADV_OUTER: {
        if (leave_outer(ws)) return true;
        if (!read_outer(ws)) return outer_end(ws);
        int c = compare(ws);
        if (c < 0) {
          s->walk = MJ_ADV_INNER;
        } else if (c == 0) {
          start_run(ws);
          if (pair_ok(ws)) return true;
        }
        break;
      }
      case MJ_IN_RUN: {
        if (!s->run_left) {
          if (read_inner(ws)) {
            if (compare(ws) == 0) {
              if (pair_ok(ws)) return true;
              break;
            }
          } else {
            s->inner_end = 1;
          }
          s->run_left = 1;
        }
        // The run is over for the current outer row (its NULL-extended row,
        // when due, comes back first and the walk resumes here).
        if (leave_outer(ws)) return true;
        s->run_left = 0;
        if (!read_outer(ws)) return outer_end(ws);
        if (in_run(ws)) {
          inner->rewind(ws);
          s->inner_end = 0;
          if (pair_ok(ws)) return true;
          break;
        }
        if (s->inner_end) {
          if (jtype == JT_INNER) {
            s->walk = MJ_END;
            return false;
          }
          s->walk = MJ_ADV_INNER;
          break;
        }
        int c = compare(ws);
        if (c == 0) {
          start_run(ws);
          if (pair_ok(ws)) return true;
        } else {
          s->walk = c < 0 ? MJ_ADV_INNER : MJ_ADV_OUTER;
        }
        break;
      }
      default:
        return false;
    }
  }
}

// Contract: the row step first (done: false; abort request 101: this
// operator's stop, then error 1 at level 4); the inner's no-row flag is
// cleared at every call. Join types other than 0, 1 and 2 give no rows. A
// row found has the targets evaluated into the output values; at the end
// the output values are left empty (NULL) and the join is done.
bool MergeJoin::next(char *ws) {
  if (!row_step(ws)) return false;
  State *s = st(ws);
  inner->op_state(ws)->no_cur = 0;
  bool ok = false;
  if (jtype == JT_INNER || jtype == JT_LEFT || jtype == JT_FULL) ok = s->second_phase ? unmarked_inner(ws) : walk(ws);
  if (ok) {
    for (int i = 0; i < target_num; i++) {
      var_set_null(&s->values[i]);
      compute_expr(targets[i], &s->values[i], ws);
    }
    return true;
  }
  s->done = 1;
  s->walk = MJ_END;
  for (int i = 0; i < target_num; i++) {
    var_free(&s->values[i]);
    s->values[i] = ZPVar{};
  }
  return false;
}

void MergeJoin::pause(char *ws) {
  inner->pause(ws);
  outer->pause(ws);
}

// Contract: both inputs are stopped and the key arrays freed; the join is
// done until the next begin.
void MergeJoin::stop(char *ws) {
  State *s = st(ws);
  outer->stop(ws);
  inner->stop(ws);
  s->outer_open = 0;
  s->inner_open = 0;
  s->done = 1;
  s->walk = MJ_END;
  free_keys(ws);
}

void MergeJoin::clean(char *ws) {
  State *s = st(ws);
  inner->clean(ws);
  outer->clean(ws);
  free_keys(ws);
  values_free(s->values, target_num);
}
