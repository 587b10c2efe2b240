// The aggregates over CHAR values: MIN and MAX, the smallest or largest text
// of a group under the CHAR compare (pad-space order of the current
// collation), and WM_CONCAT, GROUP_CONCAT and LISTAGG, which join the texts
// of a group with a separator in the order the executor hands them over.
//
// The state is one value cell holding the text kept so far, NULL before the
// first non-NULL value. GROUP_CONCAT and LISTAGG read their separator from
// the cell that follows the state, which the executor fills before the
// first value. Partial states travel between parallel workers and
// their collector inside rows, so their layout is fixed:
//   bytes 0..3   length L of the text, unsigned, host byte order
//   byte  4      0x08 when the state is a non-NULL empty text, else 0
//   bytes 5..15  zero
//   bytes 16..   the text
// A NULL state is 16 zero bytes.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace char_aggr {

constexpr uint32_t kPartialHead = 16;
constexpr uint8_t kPartialEmpty = 0x08;

void str_minmax_ini(void *st) {
  ZPVar *s = static_cast<ZPVar *>(st);
  var_free(s);
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
}

// Contract: a NULL value records notice 964 and is skipped; a NULL state
// takes the value; otherwise the state takes the value only when it orders
// strictly before (MIN, dir = 1) or after (MAX, dir = -1) the state, so that
// among equal texts the first one seen stays.
void str_minmax_take(ZPVar *s, const char *data, uint32_t len, const ZPVar *v, int dir) {
  if (!var_is_null(s)) {
    int c = str_cmp(var_data(s), static_cast<int>(s->len), data, static_cast<int>(len));
    if (c * dir <= 0) return;
  }
  if (v) {
    var_copy(s, v);
  } else {
    var_set_bytes(s, data, len);
    s->flags |= VAR_NOTNULL;
  }
}

void str_minmax_accum(void *st, ZPVar *v, int dir) {
  if (var_is_null(v)) {
    set_error(1, ERR_AGGR_NULL_SKIP);
    return;
  }
  str_minmax_take(static_cast<ZPVar *>(st), var_data(v), v->len, v, dir);
}

void str_min(void *st, ZPVar *v) { str_minmax_accum(st, v, 1); }
void str_max(void *st, ZPVar *v) { str_minmax_accum(st, v, -1); }

void str_minmax_final(void *) {}

void str_minmax2var(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  const bool null_state = var_is_null(s);
  const uint32_t n = null_state ? 0 : s->len;
  char *tmp = static_cast<char *>(mc_alloc0(curr_mem(), kPartialHead + static_cast<size_t>(n)));
  std::memcpy(tmp, &n, 4);
  if (!null_state && n == 0) tmp[4] = static_cast<char>(kPartialEmpty);
  if (n) std::memcpy(tmp + kPartialHead, var_data(s), n);
  var_set_bytes(out, tmp, kPartialHead + n);
  out->flags |= VAR_NOTNULL;
  mc_free(tmp);
}

// Contract: a NULL partial state (length 0 without the empty flag) changes
// nothing; otherwise its text meets the state under the accumulate rule.
void str_minmax_merge(void *st, void *partial, int dir) {
  if (!partial) return;
  const char *p = static_cast<const char *>(partial);
  uint32_t n;
  std::memcpy(&n, p, 4);
  if (n == 0 && !(static_cast<uint8_t>(p[4]) & kPartialEmpty)) return;
  str_minmax_take(static_cast<ZPVar *>(st), p + kPartialHead, n, nullptr, dir);
}

void str_min_merge(void *st, void *partial) { str_minmax_merge(st, partial, 1); }
void str_max_merge(void *st, void *partial) { str_minmax_merge(st, partial, -1); }

// The result refers to the state's text without owning it; out keeps its own
// buffer for later values. A state holding an object (a PL value) is copied,
// since its pointer is no text.
void str_minmax_result(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  if (s->flags & VAR_OBJECT) {
    var_copy(out, s);
    return;
  }
  var_set_null(out);
  if (var_is_null(s)) return;
  out->len = s->len;
  out->flags = static_cast<uint8_t>(s->flags & (VAR_NOTNULL | VAR_BYPTR));
  out->val = s->val;
}

// ---- the concatenating aggregates --------------------------------------------------

// The longest text WM_CONCAT and LISTAGG build (a record's limit).
constexpr uint64_t kJoinMax = 59999;

// Makes the state the text [p, p + n) in its owned buffer of at least 33
// bytes, so that short first values leave room for a few joins.
void concat_take(ZPVar *s, const char *p, uint32_t n) {
  const uint32_t want = (n > 32 ? n : 32) + 1;
  if (s->flags2 & VAR2_OWNS_OBJ) var_clear(s);
  if (!s->buf) {
    s->buf = static_cast<char *>(mc_alloc(curr_mem(), want));
    s->cap = want;
  } else if (s->cap < want) {
    mc_free(s->buf);
    s->buf = nullptr;
    s->buf = static_cast<char *>(mc_alloc(curr_mem(), 2 * want - 1));
    s->cap = 2 * want - 1;
  }
  if (n) std::memcpy(s->buf, p, n);
  s->buf[n] = 0;
  s->len = n;
  s->val.ptr = s->buf;
  s->flags = VAR_NOTNULL | VAR_BYPTR;
}

// Appends the separator and [p, p + n) to the state's text, keeping 20
// spare bytes after it; a short buffer is replaced by one of about twice
// the needed size. The state's text may lie inline or outside its buffer
// (an executor may hand over a copy of the state), so it is moved into the
// owned buffer first when it is not there.
void concat_join(ZPVar *s, const char *sep, uint32_t sep_len, const char *p, uint32_t n) {
  const uint32_t old = s->len;
  const uint32_t m = old + sep_len + n;
  const char *cur = var_data(s);
  const bool in_buf = s->buf && (s->flags & VAR_BYPTR) && cur == s->buf;
  if (in_buf && s->cap < m + 1) {
    const uint32_t grown = 2 * (m + 20) + 1;
    s->buf = static_cast<char *>(mc_realloc(mc_owner(s->buf), s->buf, grown));
    s->cap = grown;
  } else if (!in_buf) {
    if (!s->buf || s->cap < m + 1) {
      const uint32_t want = s->buf ? 2 * (m + 20) + 1 : m + 21;
      char *nb = static_cast<char *>(mc_alloc(s->buf ? mc_owner(s->buf) : curr_mem(), want));
      if (old) std::memcpy(nb, cur, old);
      if (s->buf) mc_free(s->buf);
      s->buf = nb;
      s->cap = want;
    } else if (old) {
      std::memmove(s->buf, cur, old);
    }
  }
  if (sep_len) std::memcpy(s->buf + old, sep, sep_len);
  if (n) std::memcpy(s->buf + old + sep_len, p, n);
  s->buf[m] = 0;
  s->len = m;
  s->val.ptr = s->buf;
  s->flags = static_cast<uint8_t>((s->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
}

// The separator cell that follows the state.
inline const ZPVar *sep_cell(void *st) { return static_cast<const ZPVar *>(st) + 1; }

// GROUP_CONCAT's separator: the cell's text, "," when it is NULL or empty.
void gconcat_sep(void *st, const char **sep, uint32_t *n) {
  const ZPVar *c = sep_cell(st);
  if (var_is_null(c) || c->len == 0) {
    *sep = ",";
    *n = 1;
  } else {
    *sep = var_data(c);
    *n = c->len;
  }
}

// LISTAGG's separator: the cell's text; none when it is NULL.
void listagg_sep(void *st, const char **sep, uint32_t *n) {
  const ZPVar *c = sep_cell(st);
  *sep = var_is_null(c) ? "" : var_data(c);
  *n = var_is_null(c) ? 0 : c->len;
}

// A partial state's text; false for a NULL one (length 0, empty flag clear).
bool partial_text(const void *partial, const char **p, uint32_t *n) {
  if (!partial) return false;
  const char *b = static_cast<const char *>(partial);
  std::memcpy(n, b, 4);
  if (*n == 0 && !(static_cast<uint8_t>(b[4]) & kPartialEmpty)) return false;
  *p = b + kPartialHead;
  return true;
}

// Contract (WM_CONCAT): a NULL value records notice 964 and is skipped; the
// first text is taken; each further one joins with "," unless state and
// value together pass 59999 bytes, which raises 230.
void wm_concat(void *st, ZPVar *v) {
  if (var_is_null(v)) return set_error(1, ERR_AGGR_NULL_SKIP);
  ZPVar *s = static_cast<ZPVar *>(st);
  if (var_is_null(s)) return concat_take(s, var_data(v), v->len);
  if (static_cast<uint64_t>(s->len) + v->len > kJoinMax) zp_raise(ZP_ERROR, ERR_REC_LEN);
  concat_join(s, ",", 1, var_data(v), v->len);
}

// Contract (GROUP_CONCAT): as WM_CONCAT with the separator of the call ("," when
// it is NULL or empty); a result longer than group_concat_max_len bytes,
// the first value's alone included, raises 1412 with the limit.
void group_concat(void *st, ZPVar *v) {
  if (var_is_null(v)) return set_error(1, ERR_AGGR_NULL_SKIP);
  ZPVar *s = static_cast<ZPVar *>(st);
  const uint64_t limit = static_cast<uint64_t>(group_concat_max_len);
  if (var_is_null(s)) {
    if (v->len > limit) zp_raise(ZP_ERROR, ERR_FUNC_GROUP_CONCAT, group_concat_max_len);
    return concat_take(s, var_data(v), v->len);
  }
  const char *sep;
  uint32_t sn;
  gconcat_sep(st, &sep, &sn);
  if (static_cast<uint64_t>(sn) + s->len + v->len > limit)
    zp_raise(ZP_ERROR, ERR_FUNC_GROUP_CONCAT, group_concat_max_len);
  concat_join(s, sep, sn, var_data(v), v->len);
}

// Contract (LISTAGG): as WM_CONCAT with the separator of the call (none when
// it is NULL, so an empty or NULL one joins the texts directly); state,
// separator and value together above 59999 bytes raise 230.
void listagg(void *st, ZPVar *v) {
  if (var_is_null(v)) return set_error(1, ERR_AGGR_NULL_SKIP);
  ZPVar *s = static_cast<ZPVar *>(st);
  if (var_is_null(s)) return concat_take(s, var_data(v), v->len);
  const char *sep;
  uint32_t sn;
  listagg_sep(st, &sep, &sn);
  if (static_cast<uint64_t>(s->len) + sn + v->len > kJoinMax) zp_raise(ZP_ERROR, ERR_REC_LEN);
  concat_join(s, sep, sn, var_data(v), v->len);
}

// Merges of partial states: a NULL partial state changes nothing, a NULL
// state takes the partial text, else the two join with the aggregate's
// separator under its accumulate limit (WM_CONCAT's is checked here too, so
// that a parallel plan refuses what a serial one refuses).
void wm_concat_merge(void *st, void *partial) {
  const char *p;
  uint32_t n;
  if (!partial_text(partial, &p, &n)) return;
  ZPVar *s = static_cast<ZPVar *>(st);
  if (var_is_null(s)) return concat_take(s, p, n);
  if (static_cast<uint64_t>(s->len) + n > kJoinMax) zp_raise(ZP_ERROR, ERR_REC_LEN);
  concat_join(s, ",", 1, p, n);
}

void group_concat_merge(void *st, void *partial) {
  const char *p;
  uint32_t n;
  if (!partial_text(partial, &p, &n)) return;
  ZPVar *s = static_cast<ZPVar *>(st);
  if (var_is_null(s)) {
    concat_take(s, p, n);
  } else {
    const char *sep;
    uint32_t sn;
    gconcat_sep(st, &sep, &sn);
    concat_join(s, sep, sn, p, n);
  }
  if (s->len > static_cast<uint64_t>(group_concat_max_len))
    zp_raise(ZP_ERROR, ERR_FUNC_GROUP_CONCAT, group_concat_max_len);
}

void listagg_merge(void *st, void *partial) {
  const char *p;
  uint32_t n;
  if (!partial_text(partial, &p, &n)) return;
  ZPVar *s = static_cast<ZPVar *>(st);
  if (var_is_null(s)) return concat_take(s, p, n);
  const char *sep;
  uint32_t sn;
  listagg_sep(st, &sep, &sn);
  if (static_cast<uint64_t>(s->len) + sn + n > kJoinMax) zp_raise(ZP_ERROR, ERR_REC_LEN);
  concat_join(s, sep, sn, p, n);
}

MthdParam agg_listagg_p21{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam agg_gconcat_p21{"CHAR", nullptr, nullptr, 0, nullptr};

}  // namespace char_aggr

#define STR_AGGR(sql, acc, part, merge, kind, extra, nextra)                                                    \
  Aggre {                                                                                                        \
    sql, "CHAR", "CHAR", char_aggr::str_minmax_ini, char_aggr::acc, char_aggr::str_minmax_final, part,           \
        char_aggr::merge, char_aggr::str_minmax_result, static_cast<int32_t>(sizeof(ZPVar)), kind, 0, extra, nextra, \
        0                                                                                                        \
  }
Aggre agg_min_str = STR_AGGR("MIN", str_min, char_aggr::str_minmax2var, str_min_merge, 0, nullptr, 0);
Aggre agg_max_str = STR_AGGR("MAX", str_max, char_aggr::str_minmax2var, str_max_merge, 0, nullptr, 0);
Aggre agg_wm_concat = STR_AGGR("WM_CONCAT", wm_concat, char_aggr::str_minmax2var, wm_concat_merge, 0, nullptr, 0);
Aggre agg_group_concat = STR_AGGR("GROUP_CONCAT", group_concat, char_aggr::str_minmax2var, group_concat_merge, 3,
                                  &char_aggr::agg_gconcat_p21, 1);
// LISTAGG hands no partial state to parallel workers.
Aggre agg_listagg = STR_AGGR("LISTAGG", listagg, nullptr, listagg_merge, 2, &char_aggr::agg_listagg_p21, 1);
#undef STR_AGGR
