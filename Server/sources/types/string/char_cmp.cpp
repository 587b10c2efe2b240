// The predicates on CHAR values: the six comparison operators, the two
// catalog-name equalities, LIKE and NOT LIKE, the BETWEEN forms and ISNULL.
// Every one gives a BOOLEAN cell (or NULL) and compares through the collation
// of the thread's current character set.
#include <cstring>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "types/string/bool_type.h"
#include "types/string/char_func.h"
#include "types/string/char_type.h"

namespace {

enum { ERR_LIKE_ESCAPE_EXPR = 962, ERR_LIKE_ESCAPE_SEQ = 973 };

inline const uchar *ub(const ZPVar *v) { return reinterpret_cast<const uchar *>(var_data(v)); }

// strnncollsp of the current character set over two stored texts.
inline int coll(const CharSet *cs, const ZPVar *a, const ZPVar *b) {
  return cs->collation_ops->strnncollsp(cs, ub(a), a->len, ub(b), b->len);
}

// Either operand NULL: the result is NULL and true is returned.
inline bool null2(SysFuncArgs *a, ZPVar *r) {
  if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) {
    var_set_null(r);
    return true;
  }
  return false;
}

template <class Test>
inline void cmp_op(SysFuncArgs *a, ZPVar *r, Test t) {
  if (null2(a, r)) return;
  int c = coll(str_db_cset(), &a->args[0], &a->args[1]);
  bool_set(r, t(c) ? 1 : 0);
}

// A copy of n bytes with the ASCII letters a to z made upper case; the walk
// stops at the first zero byte (the bytes after it are copied as they are).
void upcase_copy(char *dst, const char *src, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && src[i]; ++i) {
    char c = src[i];
    dst[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  if (i < n) std::memcpy(dst + i, src + i, n - i);
}

// Contract of the catalog-name equalities: NULL for a NULL operand; names of
// different byte lengths differ; with fold, both names are upper-cased (ASCII
// only) and compared by the collation; without, byte by byte up to a zero
// byte both share.
void cata_eq(SysFuncArgs *a, ZPVar *r, bool fold) {
  if (null2(a, r)) return;
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  uint32_t n = x->len;
  if (n != y->len) return bool_set(r, 0);
  const char *p = var_data(x), *q = var_data(y);
  if (!fold) {
    bool eq = true;
    for (uint32_t i = 0; i < n; ++i) {
      if (p[i] != q[i]) {
        eq = false;
        break;
      }
      if (!p[i]) break;
    }
    return bool_set(r, eq ? 1 : 0);
  }
  // Catalog names are short: both copies fit on the stack; a longer text
  // takes its copies from the current memory context.
  char small[2][272];
  char *bx = small[0], *by = small[1];
  char *heap = nullptr;
  if (n > sizeof small[0]) {
    heap = static_cast<char *>(mc_alloc(curr_mem(), 2 * static_cast<size_t>(n)));
    bx = heap;
    by = heap + n;
  }
  upcase_copy(bx, p, n);
  upcase_copy(by, q, n);
  const CharSet *cs = str_db_cset();
  int c = cs->collation_ops->strnncollsp(cs, reinterpret_cast<const uchar *>(bx), n,
                                         reinterpret_cast<const uchar *>(by), n);
  if (heap) mc_free(heap);
  bool_set(r, c == 0 ? 1 : 0);
}

// Contract of LIKE and NOT LIKE: NULL text or pattern gives NULL (returns
// -1). A given ESCAPE must be one byte (else 962, the result NULL), and in the
// pattern every escape byte must be followed by '%', '_' or itself (else 973;
// an escape as the pattern's last byte is checked against the pattern's
// length, never by reading past it). Without ESCAPE the backslash escapes
// when backslash_escapes is on and the pattern holds one. Returns 1 when the
// collation's wildcard comparison matches, else 0; trailing blanks count.
int like_match(SysFuncArgs *a, ZPVar *r) {
  if (null2(a, r)) return -1;
  const ZPVar *s = &a->args[0], *p = &a->args[1];
  const char *pat = var_data(p);
  uint32_t plen = p->len;
  int esc = 0;
  if (a->argc > 2 && !var_is_null(&a->args[2])) {
    const ZPVar *e = &a->args[2];
    if (e->len != 1) {
      var_set_null(r);
      zp_raise(ZP_ERROR, ERR_LIKE_ESCAPE_EXPR);
    }
    char ec = var_data(e)[0];
    esc = static_cast<uchar>(ec);
    for (uint32_t i = 0; i < plen; ++i) {
      if (pat[i] != ec) continue;
      if (i + 1 >= plen) zp_raise(ZP_ERROR, ERR_LIKE_ESCAPE_SEQ);
      char nx = pat[i + 1];
      if (nx != '%' && nx != '_' && nx != ec) zp_raise(ZP_ERROR, ERR_LIKE_ESCAPE_SEQ);
      ++i;
    }
  } else if (backslash_escapes && plen && std::memchr(pat, '\\', plen)) {
    esc = '\\';
  }
  const CharSet *cs = str_db_cset();
  const char *t = var_data(s);
  int m = cs->collation_ops->wildcmp(cs, t, t + s->len, pat, pat + plen, esc, '_', '%');
  return m == 0 ? 1 : 0;
}

// Contract of the BETWEEN forms: NULL when any of value, low and high is
// NULL; the upper bound is compared only when the lower test passes.
template <bool LowIn, bool HighIn>
void between(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *v = &a->args[0], *lo = &a->args[1], *hi = &a->args[2];
  if (var_is_null(v) || var_is_null(lo) || var_is_null(hi)) return var_set_null(r);
  const CharSet *cs = str_db_cset();
  int c1 = coll(cs, v, lo);
  if (!(c1 > 0 || (LowIn && c1 == 0))) return bool_set(r, 0);
  int c2 = coll(cs, v, hi);
  bool_set(r, (c2 < 0 || (HighIn && c2 == 0)) ? 1 : 0);
}

}  // namespace

void str_e_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c == 0; }); }
void str_ne_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c != 0; }); }
void str_l_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c < 0; }); }
void str_g_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c > 0; }); }
void str_le_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c <= 0; }); }
void str_ge_cmp(SysFuncArgs *a, ZPVar *r) { cmp_op(a, r, [](int c) { return c >= 0; }); }

void cata_str_e_cmp(SysFuncArgs *a, ZPVar *r) { cata_eq(a, r, g_cata_caps); }
void cata_istr_e_cmp(SysFuncArgs *a, ZPVar *r) { cata_eq(a, r, true); }

void str_like(SysFuncArgs *a, ZPVar *r) {
  int m = like_match(a, r);
  if (m >= 0) bool_set(r, static_cast<uint8_t>(m));
}

void str_notlike(SysFuncArgs *a, ZPVar *r) {
  int m = like_match(a, r);
  if (m >= 0) bool_set(r, static_cast<uint8_t>(!m));
}

void str_between00(SysFuncArgs *a, ZPVar *r) { between<false, false>(a, r); }
void str_between01(SysFuncArgs *a, ZPVar *r) { between<false, true>(a, r); }
void str_between10(SysFuncArgs *a, ZPVar *r) { between<true, false>(a, r); }
void str_between11(SysFuncArgs *a, ZPVar *r) { between<true, true>(a, r); }

void str_isnull(SysFuncArgs *a, ZPVar *r) { bool_set(r, var_is_null(&a->args[0]) ? 1 : 0); }
