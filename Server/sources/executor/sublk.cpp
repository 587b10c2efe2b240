// Sub-link expressions: see sublk.h.
//
// Truth values: a row test answers 1 (TRUE), 0 (FALSE) or -1 (UNKNOWN). The
// same table holds on every path (kept result, hash probe, keyed lookup,
// re-run): a NULL left value against a sub-query with rows is UNKNOWN for
// IN, NOT IN, = ALL and <> ANY; NOT IN over no row is TRUE; a row
// comparison over no row is NULL; UNIQUE is TRUE for at most one row.
#include "executor/sublk.h"

#include <cstring>

#include "executor/expr_eval.h"
#include "executor/hashtab.h"
#include "executor/scan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/row_image.h"
#include "storage/srow.h"

namespace {

enum : int8_t { PAIR_NULL = 2 };
constexpr uint32_t MEMO_BUCKETS = 10000;

// The thread's current-row slots (row image, row values, row id, version),
// put back when the guard goes away however the scope ends: the sub-query's
// scans publish their own rows there.
class RowSlots {
 public:
  RowSlots() : thd_(curr_thd()), vals_(thd_->cur_values), row_(cur_row()) {}
  ~RowSlots() {
    thd_->cur_values = vals_;
    cur_row() = row_;
  }
  RowSlots(const RowSlots &) = delete;
  RowSlots &operator=(const RowSlots &) = delete;

 private:
  Thd *thd_;
  Record *vals_;
  CurRow row_;
};

// A small array of temporary value cells, freed when it goes away.
class Cells {
 public:
  explicit Cells(int n) : n_(n), v_(n <= 4 ? local_ : values_alloc(n)) {
    if (v_ == local_ && n > 0) std::memset(static_cast<void *>(local_), 0, sizeof(ZPVar) * static_cast<size_t>(n));
  }
  ~Cells() {
    if (v_ == local_) {
      for (int i = 0; i < n_; i++)
        if (local_[i].buf || (local_[i].flags2 & VAR2_OWNS_OBJ)) var_free(&local_[i]);
    } else {
      values_free(v_, n_);
    }
  }
  Cells(const Cells &) = delete;
  Cells &operator=(const Cells &) = delete;
  ZPVar *get() { return v_; }
  ZPVar &operator[](int i) { return v_[i]; }

 private:
  ZPVar local_[4];  // the first n_ zeroed
  int n_;
  ZPVar *v_;
};

void eval_list(Eval **exprs, int n, ZPVar *out, char *ws) {
  for (int i = 0; i < n; i++) exec_compute_expr(exprs[i], &out[i], ws);
}

bool any_null(const ZPVar *v, int n) {
  for (int i = 0; i < n; i++)
    if (var_is_null(&v[i])) return true;
  return false;
}

void *data_of(const ZPVar *v) { return const_cast<char *>(var_data(v)); }

// The result cell as a not-NULL boolean whose byte is b (1, 0 or -1).
void put_byte(ZPVar *r, int8_t b) {
  ev_put_bool(r, b != 0);
  r->val.bytes[0] = static_cast<char>(b);
}
void put_null(ZPVar *r) { var_set_null(r); }
void put_zero_i8(ZPVar *r) {
  var_clear(r);
  r->val.i8 = 0;
  r->len = 8;
  r->flags = VAR_NOTNULL;
}

// The result cell holds a row by pointer, the row's whole length.
void put_row_ptr(ZPVar *r, SRow *row) {
  var_clear(r);
  r->val.ptr = row;
  r->len = static_cast<uint32_t>(srow_len(row));
  r->flags = VAR_NOTNULL | VAR_BYPTR;
}

// Contract (the row tests): pair(i) gives the sign of the compare of left
// position i with its right value, or PAIR_NULL when either is NULL.
// "=": TRUE when every pair is equal; a non-NULL pair that differs is FALSE
// at once; a NULL pair makes it UNKNOWN unless a later pair is FALSE. "<>"
// the mirror image. The orders are lexicographic: a NULL pair reached is
// UNKNOWN, the first unequal pair decides, all equal is TRUE only for ">="
// and "<=". Any other operator: FALSE.
template <class F>
int8_t row_rule(ROp op, int n, F pair) {
  switch (op) {
    case ROP_EQ: {
      int8_t r = 1;
      for (int i = 0; i < n; i++) {
        int c = pair(i);
        if (c == PAIR_NULL) r = -1;
        else if (c != 0) return 0;
      }
      return r;
    }
    case ROP_NE: {
      int8_t r = 0;
      for (int i = 0; i < n; i++) {
        int c = pair(i);
        if (c == PAIR_NULL) r = -1;
        else if (c != 0) return 1;
      }
      return r;
    }
    case ROP_GT:
    case ROP_GE:
    case ROP_LT:
    case ROP_LE:
      for (int i = 0; i < n; i++) {
        int c = pair(i);
        if (c == PAIR_NULL) return -1;
        if (c != 0) return (op == ROP_GT || op == ROP_GE) ? (c > 0) : (c < 0);
      }
      return (op == ROP_GE || op == ROP_LE) ? 1 : 0;
    default:
      return 0;
  }
}

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Sub-query rows in the calling order init, begin, next, stop; without an
// operator tree the one row of the right expressions.
struct SubRows {
  SubLk *s;
  char *ws;
  bool live = false;
  bool given = false;
  SubRows(SubLk *sl, char *w) : s(sl), ws(w) {
    if (s->sub_scan) {
      s->sub_scan->init(ws);
      live = s->sub_scan->begin(ws);
    }
  }
  bool next() {
    if (!s->sub_scan) return given ? false : (given = true);
    return live && s->sub_scan->next(ws);
  }
  void stop() {
    if (s->sub_scan) s->sub_scan->stop(ws);
  }
  // Stops the sub-query and raises error n.
  [[noreturn]] void fail(int n) {
    stop();
    zp_raise(ZP_ERROR, n);
  }
};

int map_col(const SubLk *s, int i) { return (s->col_map && i < s->col_count) ? s->col_map[i] : i; }

// Sign of the compare of left value i with column c of row, or PAIR_NULL.
int pair_row(const SubLk *s, const ZPVar *left, int i, const SRow *row, int c) {
  if (var_is_null(&left[i]) || c < 0 || c >= srow_col_num(row) || srow_is_null(row, c)) return PAIR_NULL;
  int len = 0;
  const char *p = srow_col(row, c, &len);
  return sign(s->left_cmp[i](data_of(&left[i]), static_cast<int>(left[i].len), const_cast<char *>(p), len));
}

int8_t test_row(const SubLk *s, ROp op, const ZPVar *left, const SRow *row) {
  return row_rule(op, s->left_count, [&](int i) { return pair_row(s, left, i, row, map_col(s, i)); });
}

// The test of the left values against the right values of the current row.
int8_t test_vals(const SubLk *s, const ZPVar *left, const ZPVar *right) {
  return row_rule(s->op, s->left_count, [&](int i) {
    const ZPVar *r = &right[map_col(s, i)];
    if (var_is_null(&left[i]) || var_is_null(r)) return static_cast<int>(PAIR_NULL);
    return sign(s->left_cmp[i](data_of(&left[i]), static_cast<int>(left[i].len), data_of(r), static_cast<int>(r->len)));
  });
}

uint32_t hash_vals(const ZPVar *v, Eval **exprs, int n) {
  int32_t h = 0;
  for (int i = 0; i < n; i++) h = hash_value_canon(h, &v[i], exprs[i]->type);
  return static_cast<uint32_t>(h);
}

// The hash of a kept row over its compared columns: the left positions'
// columns of a hashed sub-query, the leading correlation columns of a keyed
// one.
// The compared columns of a hashed sub-query are its left positions'.
int hashed_cols(const SubLk *s) { return s->mode == SLK_HASH ? s->left_count : s->key_count; }

uint32_t hash_row_vals(const SubLk *s, const ZPVar *right) {
  int32_t h = 0;
  for (int i = 0; i < hashed_cols(s); i++) {
    int c = s->mode == SLK_HASH ? map_col(s, i) : i;
    h = hash_value_canon(h, &right[c], s->right_exprs[c]->type);
  }
  return static_cast<uint32_t>(h);
}

bool key_cols_null(const SubLk *s, const ZPVar *right) {
  for (int i = 0; i < hashed_cols(s); i++)
    if (var_is_null(&right[s->mode == SLK_HASH ? map_col(s, i) : i])) return true;
  return false;
}

bool compared_cols_null(const SubLk *s, const ZPVar *right) {
  for (int i = 0; i < s->left_count; i++)
    if (var_is_null(&right[map_col(s, i)])) return true;
  return false;
}

// Sign of the first unequal compared column of the new values against the
// kept row (new value first); 0 when all are equal.
int cmp_with_row(const SubLk *s, const ZPVar *right, const SRow *row) {
  for (int i = 0; i < s->left_count; i++) {
    int c = map_col(s, i), len = 0;
    const char *p = srow_col(row, c, &len);
    int r = s->left_cmp[i](data_of(&right[c]), static_cast<int>(right[c].len), const_cast<char *>(p), len);
    if (r != 0) return sign(r);
  }
  return 0;
}

SRow *row_of(ZPVar *vals, int n) {
  int len = 0;
  return make_srow(vals, n, len);
}

// Walks the rows set aside and the kept row with the test of op; stop_at is
// the answer that ends the walk (FALSE for ALL, TRUE for ANY). Returns the
// answer reached from start: start, stop_at, or -1 for UNKNOWN.
int8_t walk_kept(const SubLk *s, SubLkWksp *w, const ZPVar *left, int8_t start, int8_t stop_at) {
  int8_t r = start;
  foreach_cell(c, w->set_aside) {
    int8_t t = test_row(s, s->op, left, static_cast<SRow *>(lfirst(c)));
    if (t == stop_at) return stop_at;
    if (t < 0) r = -1;
  }
  if (w->cur_row) {
    int8_t t = test_row(s, s->op, left, w->cur_row);
    if (t == stop_at) return stop_at;
    if (t < 0) r = -1;
  }
  return r;
}

// The "=" test of the left values against a hashed row, whatever op is.
int8_t link_vals(const SubLk *s, const ZPVar *left, const SRow *row) { return test_row(s, ROP_EQ, left, row); }

// Contract (hash probe): TRUE when a hashed row equals the left values.
// Without a NULL left value only the bucket of their hash is walked (rows
// with another stored hash are skipped). With a NULL left value the answer
// is UNKNOWN when some hashed row is not told apart by a non-NULL pair
// (always so for one column), FALSE over an empty table.
int8_t probe(const SubLk *s, SubLkWksp *w, const ZPVar *left) {
  if (!w->buckets || w->held == 0) return 0;
  const int n = s->left_count;
  if (!any_null(left, n)) {
    uint32_t h = hash_vals(left, s->left_exprs, n);
    for (HashRow *e = w->buckets[h % w->bucket_count]; e; e = e->next)
      if (e->hash == h && link_vals(s, left, hash_row_srow(e)) > 0) return 1;
    return 0;
  }
  bool all_null = true;
  for (int i = 0; i < n; i++)
    if (!var_is_null(&left[i])) all_null = false;
  if (all_null) return -1;
  for (uint32_t b = 0; b < w->bucket_count; b++)
    for (HashRow *e = w->buckets[b]; e; e = e->next)
      if (link_vals(s, left, hash_row_srow(e)) < 0) return -1;
  return 0;
}

// A hashed row of the values: the first HASH_SMALL_ROWS of the preparation
// from the sub-link's arena, later ones from the shared pool (null when it
// refuses).
HashRow *hashed_row(SubLkWksp *w, ZPVar *vals, int n, uint32_t hash) {
  int dlen = count_vars_len(vals, n);
  int hlen = srow_header_len(n, dlen);
  int len = HASH_ENTRY_HDR + hlen + dlen;
  HashRow *e = w->held < HASH_SMALL_ROWS ? static_cast<HashRow *>(mc_alloc(&w->row_mem->head, static_cast<size_t>(len)))
                                         : static_cast<HashRow *>(alloc_sga_mem(w->sga, len));
  if (!e) return nullptr;
  build_srow(vals, n, e->body, hlen, dlen);
  e->hash = hash;
  e->next = nullptr;
  return e;
}

}  // namespace

int8_t sublk_row_test(ROp op, int n, SubLkCmp *cmps, const ZPVar *left, const ZPVar *right,
                      const int32_t *col_map) {
  return row_rule(op, n, [&](int i) {
    const ZPVar *r = &right[col_map ? col_map[i] : i];
    if (var_is_null(&left[i]) || var_is_null(r)) return static_cast<int>(PAIR_NULL);
    return sign(cmps[i](data_of(&left[i]), static_cast<int>(left[i].len), data_of(r), static_cast<int>(r->len)));
  });
}

ROp rop_from_text(const char *op) {
  static const struct {
    const char *text;
    ROp op;
  } k_ops[] = {{"=", ROP_EQ}, {">", ROP_GT}, {"<", ROP_LT}, {">=", ROP_GE}, {"<=", ROP_LE}};
  if (op)
    for (const auto &o : k_ops)
      if (std::strcmp(op, o.text) == 0) return o.op;
  return ROP_NE;
}

SubLk *make_sublink(MemCtx *ctx, SubLkT kind, ROp op, Eval **left_exprs, Eval **right_exprs, SubLkCmp *left_cmp,
                    int left_count, int right_count, Scan *sub_scan, bool correlated, int match, int mode) {
  auto *s = static_cast<SubLk *>(mc_alloc0(ctx, sizeof(SubLk)));
  s->tag = static_cast<NodeTag>(T_SubLk);
  s->kind = kind;
  s->op = op;
  s->left_exprs = left_exprs;
  s->right_exprs = right_exprs;
  s->left_cmp = left_cmp;
  s->left_count = left_count;
  s->right_count = right_count;
  s->sub_scan = sub_scan;
  s->correlated = correlated;
  s->match_type = static_cast<uint8_t>(match & 0xFF);
  s->match_unique = match > 0xFFFF;
  s->mode = static_cast<SubLkMode>(mode);
  s->ws_offset = ws_reserve(static_cast<int32_t>(sizeof(SubLkWksp)));
  return s;
}

// ---- row tests -----------------------------------------------------------------------

int8_t SubLk::sublink_test(char *ws) {
  Cells left(left_count), right(right_count);
  eval_list(left_exprs, left_count, left.get(), ws);
  eval_list(right_exprs, right_count, right.get(), ws);
  return test_vals(this, left.get(), right.get());
}

int8_t SubLk::sublink_test1(char *ws, SRow *row) {
  Cells left(left_count);
  eval_list(left_exprs, left_count, left.get(), ws);
  return test_row(this, op, left.get(), row);
}

int8_t SubLk::link_test(char *ws, SRow *row) {
  Cells left(left_count);
  eval_list(left_exprs, left_count, left.get(), ws);
  return link_vals(this, left.get(), row);
}

int8_t SubLk::math_hash(char *ws) {
  Cells left(left_count);
  eval_list(left_exprs, left_count, left.get(), ws);
  return probe(this, wksp(ws), left.get());
}

// Contract: bucket count as for the hash operators (rows + 10 up to 9999
// rows, else rows / 2 + 10 but at most max_hash_size), zeroed from the
// current context; each row pushed at the head of its bucket.
void SubLk::build_hash_table(char *ws, HashRow *chain, unsigned long long n) {
  SubLkWksp *w = wksp(ws);
  w->bucket_count = hash_mem_buckets(n);
  w->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * w->bucket_count));
  while (chain) {
    HashRow *next = chain->next;
    HashRow *&head = w->buckets[chain->hash % w->bucket_count];
    chain->next = head;
    head = chain;
    chain = next;
  }
}

// ---- preparation -------------------------------------------------------------------

void SubLk::check_prepared(char *ws) {
  SubLkWksp *w = wksp(ws);
  if (w->prepared) return;
  {
    RowSlots keep;
    prev_process(ws);
  }
  w->prepared = 1;
}

// Contract (preparation): reads the sub-query once and keeps what the mode
// needs: the decided status, the single row (a second row is 892, or 960
// for a single compared row and for EXISTS_ONE), the smallest or greatest
// row, the first row until two differ, or the hash table (rows with a NULL
// compared or key column set aside). UNIQUE reads at most two rows and
// decides TRUE for fewer than two. Every branch ends with the sub-query's
// stop, also before the errors it raises.
void SubLk::prev_process(char *ws) {
  SubLkWksp *w = wksp(ws);
  w->set_aside = nullptr;
  w->cur_row = nullptr;
  w->status = 0;
  w->held = 0;
  w->buckets = nullptr;
  w->bucket_count = 0;
  if (mode == SLK_HASH || mode == SLK_KEYED) {
    w->sga = static_cast<SGACtl *>(mc_alloc0(curr_mem(), sizeof(SGACtl)));
    init_sga_ctl(w->sga);
    w->row_mem = create_link_mem(curr_mem(), false);
  }
  Cells right(right_count);
  ZPVar *rv = right.get();
  SubRows rows(this, ws);
  switch (mode) {
    case SLK_PLAIN:
    case SLK_MEMO:
      if (kind == SUBLK_EXISTS || kind == SUBLK_EXISTS_ONE || kind == SUBLK_NOT_EXISTS) {
        bool any = rows.next();
        if (any && kind == SUBLK_EXISTS_ONE && rows.next()) rows.fail(ERR_SUBQ_CANDIDATES);
        w->status = (any == (kind != SUBLK_NOT_EXISTS)) ? 1 : -1;
      } else if (kind == SUBLK_UNIQUE) {
        w->status = (rows.next() && rows.next()) ? -1 : 1;
      } else if (rows.next()) {
        eval_list(right_exprs, right_count, rv, ws);
        w->cur_row = row_of(rv, right_count);
        if (rows.next()) rows.fail(ERR_SUBQ_ROWS);
      }
      break;
    case SLK_KEEP_MIN:
    case SLK_KEEP_MAX:
      while (rows.next()) {
        eval_list(right_exprs, right_count, rv, ws);
        if (compared_cols_null(this, rv)) {
          w->set_aside = lappend(w->set_aside, row_of(rv, right_count));
          continue;
        }
        if (!w->cur_row) {
          w->cur_row = row_of(rv, right_count);
          continue;
        }
        int c = cmp_with_row(this, rv, w->cur_row);
        if ((mode == SLK_KEEP_MIN && c < 0) || (mode == SLK_KEEP_MAX && c > 0)) {
          mc_free(w->cur_row);
          w->cur_row = row_of(rv, right_count);
        }
      }
      break;
    case SLK_SINGLE:
      if (rows.next()) {
        eval_list(right_exprs, right_count, rv, ws);
        w->cur_row = row_of(rv, right_count);
        if (rows.next()) rows.fail(ERR_SUBQ_CANDIDATES);
      }
      break;
    case SLK_EQ_ALL:
    case SLK_NE_ANY:
      while (rows.next()) {
        eval_list(right_exprs, right_count, rv, ws);
        if (compared_cols_null(this, rv)) {
          w->set_aside = lappend(w->set_aside, row_of(rv, right_count));
        } else if (!w->cur_row) {
          w->cur_row = row_of(rv, right_count);
        } else if (cmp_with_row(this, rv, w->cur_row) != 0) {
          w->status = mode == SLK_EQ_ALL ? -1 : 1;
          break;
        }
      }
      break;
    case SLK_HASH:
    case SLK_KEYED: {
      HashRow *chain = nullptr;
      while (rows.next()) {
        eval_list(right_exprs, right_count, rv, ws);
        if (key_cols_null(this, rv)) {
          w->set_aside = lappend(w->set_aside, row_of(rv, right_count));
          continue;
        }
        HashRow *e = hashed_row(w, rv, right_count, hash_row_vals(this, rv));
        if (!e) rows.fail(ERR_SGA_NO_ROOM);
        e->next = chain;
        chain = e;
        w->held++;
      }
      build_hash_table(ws, chain, w->held);
      break;
    }
  }
  rows.stop();
}

// ---- evaluation ----------------------------------------------------------------------

namespace {

// Contract (a sub-link that does not depend on the outer row): prepared at
// its first evaluation, then answered from what the preparation kept. A
// decided status answers at once, except that for "=" ALL and "<>" ANY it
// holds only for left values without NULL. ALL starts TRUE, ANY FALSE; the
// hash probe, then the rows set aside and the kept row are tested, the
// deciding answer ending the walk and UNKNOWN making the result NULL. A
// row comparison over no row is NULL; a single compared row over none is
// FALSE; a scalar over no row or a NULL value is NULL (0 with the COUNT
// flag).
void eval_kept(SubLk *s, char *ws, ZPVar *r) {
  s->check_prepared(ws);
  SubLkWksp *w = s->wksp(ws);
  if (s->kind > SUBLK_UNIQUE) {
    put_null(r);
    return;
  }
  Cells left(s->left_count);
  eval_list(s->left_exprs, s->left_count, left.get(), ws);
  const bool need_values = s->mode == SLK_EQ_ALL || s->mode == SLK_NE_ANY;
  if (w->status != 0 && !(need_values && any_null(left.get(), s->left_count))) {
    put_byte(r, w->status > 0 ? 1 : 0);
    return;
  }
  switch (s->kind) {
    case SUBLK_EXISTS:
    case SUBLK_EXISTS_ONE:
      put_byte(r, w->cur_row ? 1 : 0);
      return;
    case SUBLK_NOT_EXISTS:
      put_byte(r, w->cur_row ? 0 : 1);
      return;
    case SUBLK_ALL:
    case SUBLK_ANY: {
      const bool all = s->kind == SUBLK_ALL;
      int8_t res = all ? 1 : 0;
      if (w->buckets) {
        int8_t p = probe(s, w, left.get());
        if (p > 0) {
          put_byte(r, all ? 0 : 1);
          return;
        }
        if (p < 0) res = -1;
      }
      int8_t k = walk_kept(s, w, left.get(), res, all ? 0 : 1);
      if (k < 0) put_null(r);
      else put_byte(r, k);
      return;
    }
    case SUBLK_COMPARE:
      put_byte(r, w->cur_row ? test_row(s, s->op, left.get(), w->cur_row) : 0);
      return;
    case SUBLK_ROW:
      if (!w->cur_row) put_null(r);
      else if (s->left_count == 0) put_row_ptr(r, w->cur_row);
      else put_byte(r, test_row(s, s->op, left.get(), w->cur_row));
      return;
    case SUBLK_SCALAR: {
      const int c = map_col(s, 0);
      if (w->cur_row && c < srow_col_num(w->cur_row) && !srow_is_null(w->cur_row, c)) {
        srow_get_var(w->cur_row, c, r);
        return;
      }
      if (s->empty_is_zero) put_zero_i8(r);
      else put_null(r);
      return;
    }
    default:  // UNIQUE answers from its status
      put_null(r);
      return;
  }
}

// Contract (re-run, a correlated sub-link): the left values are computed
// first, then the sub-query runs from init to stop with the current-row
// slots saved and put back afterwards. The truth rules are those of the
// kept result; a second row where one is allowed raises 960. With the memo
// an outer key already found TRUE answers TRUE without a run, and a TRUE
// answer is remembered.
void eval_rerun(SubLk *s, char *ws, ZPVar *r) {
  if (s->kind > SUBLK_UNIQUE) {
    put_null(r);
    return;
  }
  if (s->mode == SLK_MEMO && s->filter_hash_test(ws)) {
    put_byte(r, 1);
    return;
  }
  Cells left(s->left_count), right(s->right_count);
  ZPVar *lv = left.get(), *rv = right.get();
  eval_list(s->left_exprs, s->left_count, lv, ws);
  {
    RowSlots keep;
    SubRows rows(s, ws);
    switch (s->kind) {
      case SUBLK_EXISTS:
        put_byte(r, rows.next() ? 1 : 0);
        break;
      case SUBLK_EXISTS_ONE: {
        bool any = rows.next();
        if (any && rows.next()) rows.fail(ERR_SUBQ_CANDIDATES);
        put_byte(r, any ? 1 : 0);
        break;
      }
      case SUBLK_NOT_EXISTS:
        put_byte(r, rows.next() ? 0 : 1);
        break;
      case SUBLK_ALL:
      case SUBLK_ANY: {
        const int8_t stop_at = s->kind == SUBLK_ALL ? 0 : 1;
        int8_t res = s->kind == SUBLK_ALL ? 1 : 0;
        while (rows.next()) {
          eval_list(s->right_exprs, s->right_count, rv, ws);
          int8_t t = test_vals(s, lv, rv);
          if (t == stop_at) {
            res = stop_at;
            break;
          }
          if (t < 0) res = -1;
        }
        if (res < 0) put_null(r);
        else put_byte(r, res);
        break;
      }
      case SUBLK_COMPARE:
      case SUBLK_ROW:
        if (!rows.next()) {
          if (s->kind == SUBLK_COMPARE) put_byte(r, 0);
          else put_null(r);
          break;
        }
        eval_list(s->right_exprs, s->right_count, rv, ws);
        if (s->kind == SUBLK_ROW && s->left_count == 0) make_srow(rv, s->right_count, r);
        else put_byte(r, test_vals(s, lv, rv));
        if (rows.next()) {
          put_null(r);
          rows.fail(ERR_SUBQ_CANDIDATES);
        }
        break;
      case SUBLK_SCALAR: {
        put_null(r);
        if (rows.next()) {
          const int c = map_col(s, 0);
          exec_compute_expr(s->right_exprs[c], &rv[c], ws);
          if (!var_is_null(&rv[c])) var_copy(r, &rv[c]);
          if (rows.next()) {
            put_null(r);
            rows.fail(ERR_SUBQ_CANDIDATES);
          }
        }
        if (var_is_null(r) && s->empty_is_zero) put_zero_i8(r);
        break;
      }
      case SUBLK_UNIQUE: {
        bool two = rows.next() && rows.next();
        put_byte(r, two ? 0 : 1);
        break;
      }
      default:
        put_null(r);
        break;
    }
    rows.stop();
  }
  if (s->mode == SLK_MEMO && !var_is_null(r) && static_cast<int8_t>(var_data(r)[0]) > 0) s->filter_add_hash(ws);
}

// Whether hashed row `row` is a keyed candidate: its first key_count columns
// equal the outer keys (a NULL column never does) and the residual, read
// through the sub-link's current row, is TRUE.
bool keyed_candidate(const SubLk *s, SubLkWksp *w, SRow *row, ZPVar *keys, char *ws) {
  for (int i = 0; i < s->key_count; i++) {
    if (srow_is_null(row, i)) return false;
    int len = 0;
    const char *p = srow_col(row, i, &len);
    if (s->key_cmp[i](const_cast<char *>(p), len, data_of(&keys[i]), static_cast<int>(keys[i].len)) != 0) return false;
  }
  if (!s->residual) return true;
  SRow *const saved = w->cur_row;
  w->cur_row = row;
  ZPVar t{};
  exec_compute_expr(s->residual, &t, ws);
  const bool yes = var_is_true(&t);
  var_free(&t);
  w->cur_row = saved;
  return yes;
}

}  // namespace

// Contract (keyed lookup): a NULL correlation key matches no row, so the
// answer is the kind's answer over no row. Otherwise the bucket of the key
// hash is walked; a row matches when its stored hash and its leading key
// columns equal the keys and the residual, read with cur_row on the row, is
// TRUE. By kind: EXISTS and ANY stop at a TRUE match, NOT EXISTS, ALL and
// UNIQUE at the deciding one; COMPARE counts TRUE matches only, and a second
// TRUE is 960; EXISTS_ONE, ROW and SCALAR allow one match (960). matches
// in the workspace counts the matches seen.
int8_t SubLk::do_sub_qry(char *ws, ZPVar *result) {
  SubLkWksp *w = wksp(ws);
  w->matches = 0;
  int8_t res = (kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_UNIQUE) ? 1 : 0;
  if (kind == SUBLK_SCALAR) put_null(result);
  Cells keys(key_count), left(left_count);
  eval_list(key_exprs, key_count, keys.get(), ws);
  if (any_null(keys.get(), key_count) || !w->buckets) return res;
  eval_list(left_exprs, left_count, left.get(), ws);
  const uint32_t h = hash_vals(keys.get(), key_exprs, key_count);
  int trues = 0;
  bool unknown = false;
  for (HashRow *e = w->buckets[h % w->bucket_count]; e; e = e->next) {
    if (e->hash != h) continue;
    SRow *row = hash_row_srow(e);
    if (!keyed_candidate(this, w, row, keys.get(), ws)) continue;
    w->matches++;
    switch (kind) {
      case SUBLK_EXISTS:
        return 1;
      case SUBLK_EXISTS_ONE:
        if (w->matches > 1) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
        res = 1;
        break;
      case SUBLK_NOT_EXISTS:
        return 0;
      case SUBLK_ALL: {
        int8_t t = test_row(this, op, left.get(), row);
        if (t == 0) return 0;
        if (t < 0) unknown = true;
        break;
      }
      case SUBLK_ANY: {
        int8_t t = test_row(this, op, left.get(), row);
        if (t > 0) return 1;
        if (t < 0) unknown = true;
        break;
      }
      case SUBLK_COMPARE: {
        int8_t t = test_row(this, op, left.get(), row);
        if (t > 0 && ++trues > 1) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
        if (t < 0) unknown = true;
        break;
      }
      case SUBLK_ROW:
        if (w->matches > 1) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
        res = test_row(this, op, left.get(), row);
        break;
      case SUBLK_SCALAR: {
        if (w->matches > 1) {
          put_null(result);
          zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
        }
        const int c = map_col(this, 0);
        if (c < srow_col_num(row)) srow_get_var(row, c, result);
        break;
      }
      case SUBLK_UNIQUE:
        if (w->matches > 1) return 0;
        break;
      default:
        break;
    }
  }
  if (kind == SUBLK_COMPARE) return trues > 0 ? 1 : unknown ? -1 : 0;
  if ((kind == SUBLK_ALL || kind == SUBLK_ANY) && unknown) return -1;
  return res;
}

// Contract: the single row matching the correlation keys, or none (no
// table, a NULL key, no match); a second match raises 960.
SRow *SubLk::compute_multiexpr_sublink_row(char *ws, ZPVar *) {
  SubLkWksp *w = wksp(ws);
  if (!w->buckets) return nullptr;
  Cells keys(key_count);
  eval_list(key_exprs, key_count, keys.get(), ws);
  if (any_null(keys.get(), key_count)) return nullptr;
  const uint32_t h = hash_vals(keys.get(), key_exprs, key_count);
  SRow *found = nullptr;
  for (HashRow *e = w->buckets[h % w->bucket_count]; e; e = e->next) {
    if (e->hash != h) continue;
    SRow *row = hash_row_srow(e);
    if (!keyed_candidate(this, w, row, keys.get(), ws)) continue;
    if (found) zp_raise(ZP_ERROR, ERR_SUBQ_CANDIDATES);
    found = row;
  }
  return found;
}

// ---- memo ------------------------------------------------------------------------------

bool SubLk::filter_hash_test(char *ws) {
  SubLkWksp *w = wksp(ws);
  if (!w->buckets) return false;
  Cells keys(key_count);
  eval_list(key_exprs, key_count, keys.get(), ws);
  const uint32_t h = hash_vals(keys.get(), key_exprs, key_count);
  for (HashRow *e = w->buckets[h % w->bucket_count]; e; e = e->next) {
    if (key_count == 0) return true;
    SRow *row = hash_row_srow(e);
    bool found = true;
    for (int i = 0; i < key_count && found; i++) {
      if (var_is_null(&keys[i]) || srow_is_null(row, i)) {
        found = false;
        break;
      }
      int len = 0;
      const char *p = srow_col(row, i, &len);
      found = key_cmp[i](data_of(&keys[i]), static_cast<int>(keys[i].len), const_cast<char *>(p), len) == 0;
    }
    if (found) return true;
  }
  return false;
}

void SubLk::filter_add_hash(char *ws) {
  SubLkWksp *w = wksp(ws);
  Cells keys(key_count);
  eval_list(key_exprs, key_count, keys.get(), ws);
  if (any_null(keys.get(), key_count)) return;
  if (!w->buckets) {
    w->bucket_count = MEMO_BUCKETS;
    w->buckets = static_cast<HashRow **>(mc_alloc0(curr_mem(), sizeof(HashRow *) * MEMO_BUCKETS));
  }
  const uint32_t h = hash_vals(keys.get(), key_exprs, key_count);
  int dlen = count_vars_len(keys.get(), key_count);
  int hlen = srow_header_len(key_count, dlen);
  auto *e = static_cast<HashRow *>(mc_alloc(curr_mem(), static_cast<size_t>(HASH_ENTRY_HDR + hlen + dlen)));
  build_srow(keys.get(), key_count, e->body, hlen, dlen);
  e->hash = h;
  HashRow *&head = w->buckets[h % MEMO_BUCKETS];
  e->next = head;
  head = e;
}

// ---- entry -------------------------------------------------------------------------------

// Contract: a keyed sub-link is prepared once per execution and answers by
// one bucket walk; a correlated one runs again (with the memo in its mode);
// any other answers from what its preparation kept.
void SubLk::eval(char *ws, ZPVar *result) {
  if (mode == SLK_KEYED) {
    check_prepared(ws);
    if (kind == SUBLK_ROW && left_count == 0) {
      SRow *row = compute_multiexpr_sublink_row(ws, result);
      if (!row) {
        put_null(result);
        return;
      }
      Cells vals(col_count > 0 ? col_count : right_count);
      const int n = col_count > 0 ? col_count : right_count;
      for (int i = 0; i < n; i++) srow_get_var(row, map_col(this, i), &vals[i]);
      make_srow(vals.get(), n, result);
      return;
    }
    if (kind > SUBLK_UNIQUE) {
      // MATCH has no keyed rule: FALSE, as over no row.
      put_byte(result, 0);
      return;
    }
    int8_t b = do_sub_qry(ws, result);
    if (kind == SUBLK_SCALAR) {
      if (var_is_null(result) && empty_is_zero) put_zero_i8(result);
      return;
    }
    if (kind == SUBLK_ROW && wksp(ws)->matches == 0) {
      put_null(result);
      return;
    }
    put_byte(result, b);
    return;
  }
  if (correlated) eval_rerun(this, ws, result);
  else eval_kept(this, ws, result);
}
