// The comparison operators, BETWEEN and the MIN and MAX aggregates of the
// types whose order is one signed number read from the value (the date,
// time and interval types), written once over a key class K:
//   using V = <a signed integer type>;
//   static V get(const ZPVar *v);     the number of a non-NULL cell
// and, for MIN and MAX,
//   static constexpr size_t kLen;     the stored bytes a state keeps
//   static V key(const char *bytes);  the number of kept bytes
//   static void put(ZPVar *r, const char *bytes);  the result cell of them
#pragma once

#include <cstddef>
#include <cstring>

#include "types/string/bool_type.h"
#include "types/ttype.h"
#include "types/zpvar.h"

enum OrdRel { ORD_EQ, ORD_NE, ORD_LT, ORD_LE, ORD_GT, ORD_GE };

template <OrdRel R, class V>
inline bool ord_holds(V x, V y) {
  switch (R) {
    case ORD_EQ: return x == y;
    case ORD_NE: return x != y;
    case ORD_LT: return x < y;
    case ORD_LE: return x <= y;
    case ORD_GT: return x > y;
    default: return x >= y;
  }
}

// x R y: NULL when either operand is NULL, else a BOOLEAN.
template <class K, OrdRel R>
void ord_compare(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *x = &a->args[0], *y = &a->args[1];
  if (var_is_null(x) || var_is_null(y)) return var_set_null(r);
  bool_set(r, ord_holds<R>(K::get(x), K::get(y)) ? 1 : 0);
}

// Value, low, high: NULL when any is NULL; kLowIn and kHighIn include the
// bounds. The bounds are never swapped, so low > high gives FALSE.
template <class K, bool kLowIn, bool kHighIn>
void ord_between(SysFuncArgs *a, ZPVar *r) {
  const ZPVar *x = &a->args[0], *lo = &a->args[1], *hi = &a->args[2];
  if (var_is_null(x) || var_is_null(lo) || var_is_null(hi)) return var_set_null(r);
  const typename K::V v = K::get(x), l = K::get(lo), h = K::get(hi);
  const bool above = kLowIn ? l <= v : l < v;
  const bool below = kHighIn ? v <= h : v < h;
  bool_set(r, above && below ? 1 : 0);
}

// MIN (kMin) or MAX: the state is the kept value's kLen bytes, then a
// has-value byte. A value replaces the kept one only when its number is
// strictly smaller (larger), so among equal numbers the first one seen stays
// with all its bytes (a zone, say). NULL inputs are skipped; no input gives
// NULL.
template <class K, bool kMin>
struct OrdExtreme {
  static constexpr size_t kFlag = K::kLen;
  static void offer(char *s, const char *val) {
    if (s[kFlag] != 0) {
      const typename K::V x = K::key(val), k = K::key(s);
      if (!(kMin ? x < k : x > k)) return;
    }
    std::memcpy(s, val, K::kLen);
    s[kFlag] = 1;
  }
  static void ini(void *st) { std::memset(st, 0, kFlag + 1); }
  static void accum(void *st, ZPVar *v) {
    if (!var_is_null(v)) offer(static_cast<char *>(st), var_data(v));
  }
  static void merge(void *st, void *other) {
    const char *o = static_cast<const char *>(other);
    if (o[kFlag] != 0) offer(static_cast<char *>(st), o);
  }
  static void result(void *st, ZPVar *r) {
    const char *s = static_cast<const char *>(st);
    if (s[kFlag] == 0) return var_set_null(r);
    K::put(r, s);
  }
};
