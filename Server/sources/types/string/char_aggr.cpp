// MIN and MAX over CHAR values: the smallest or largest text of a group under
// the CHAR compare (pad-space order of the current collation).
//
// The state is one value cell holding the text kept so far, NULL before the
// first non-NULL value. Partial states travel between parallel workers and
// their collector inside rows, so their layout is fixed:
//   bytes 0..3   length L of the text, unsigned, host byte order
//   byte  4      0x08 when the state is a non-NULL empty text, else 0
//   bytes 5..15  zero
//   bytes 16..   the text
// A NULL state is 16 zero bytes.
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"
#include "types/zpvar.h"

namespace {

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

}  // namespace

Aggre agg_min_str{"MIN", "CHAR", "CHAR", str_minmax_ini, str_min, str_minmax_final, str_minmax2var, str_min_merge,
                  str_minmax_result, static_cast<int32_t>(sizeof(ZPVar)), 0, 0, nullptr, 0, 0};
Aggre agg_max_str{"MAX", "CHAR", "CHAR", str_minmax_ini, str_max, str_minmax_final, str_minmax2var, str_max_merge,
                  str_minmax_result, static_cast<int32_t>(sizeof(ZPVar)), 0, 0, nullptr, 0, 0};
