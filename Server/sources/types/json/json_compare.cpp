// The total order of JSON values, and the sort and search of arrays by it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "types/json/json_wrapper.h"
#include "types/numeric/numeric_type.h"

namespace {

// Rank of each kind in the order of kinds; the numbers share one rank, and
// so do DATETIME and TIMESTAMP. ERROR sorts after everything, itself too.
const int8_t kind_rank[JSON_KIND_NUM] = {
    /*NULL*/ 1, /*DECIMAL*/ 2, /*INT*/ 2,      /*UINT*/ 2,      /*DOUBLE*/ 2,
    /*STRING*/ 3, /*OBJECT*/ 4, /*ARRAY*/ 5,   /*BOOLEAN*/ 6,   /*DATE*/ 7,
    /*TIME*/ 8,   /*DATETIME*/ 9, /*TIMESTAMP*/ 9, /*OPAQUE*/ 10, /*ERROR*/ 11};

// Reduces any result to -1, 0 or 1. cmp_numbers may negate what the decimal helpers return, and
// negating INT_MIN would overflow.
int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A Decimal without magnitude within its length is zero.
bool dec_zero(const Decimal &d, uint32_t len) {
  if (len < 2) return true;
  uint32_t n = std::min<uint32_t>(len, sizeof(Decimal));
  // Starts at byte 1, so a zero is recognised whatever byte 0 holds. The callers rely on this to
  // settle zero before they ask for the sign.
  for (uint32_t i = 1; i < n; i++)
    if (reinterpret_cast<const uint8_t *>(&d)[i]) return false;
  return true;
}

// Unsigned byte order with a prefix first: "ab" sorts before "abc", and "b" after both. Only the
// sign of the result has a meaning.
int bytes_cmp(const char *a, size_t alen, const char *b, size_t blen) {
  int c = std::memcmp(a, b, std::min(alen, blen));
  if (c) return c;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

int cmp_doms(const JsonDom *l, const JsonDom *r, const CharSet *cs);

// Compares by value across number kinds, taking the first case that fits: a decimal on either
// side, then a double, then two signed integers, then a pair with an unsigned one. The order
// matters, because the casts of each later case assume that the earlier kinds are gone.
int cmp_numbers(const JsonDom *l, const JsonDom *r) {
  int lk = l->json_type(), rk = r->json_type();
  if (lk == JSON_DECIMAL || rk == JSON_DECIMAL) {
    // The helpers want the decimal first, so a decimal on the right swaps the operands and the
    // sign is turned back at the end. For INT 3 against DECIMAL 5 the helper compares 5 with 3 and
    // gives 1, which becomes -1.
    bool flip = lk != JSON_DECIMAL;
    const JsonDom *d = flip ? r : l, *o = flip ? l : r;
    const auto *dn = static_cast<const JsonDecimal *>(d);
    const Decimal &dv = *dn->value();
    uint32_t dlen = static_cast<uint32_t>(dn->length());
    int c;
    switch (o->json_type()) {
      case JSON_INT:
        c = compare_json_decimal_int(dv, dlen, static_cast<const JsonInt *>(o)->value());
        break;
      case JSON_UINT:
        c = compare_json_decimal_uint(dv, dlen, static_cast<const JsonUint *>(o)->value());
        break;
      case JSON_DOUBLE:
        c = compare_json_decimal_double(dv, dlen, static_cast<const JsonDouble *>(o)->value());
        break;
      default: {
        const auto *on = static_cast<const JsonDecimal *>(o);
        // Two decimals leave flip false, so this raw result is never negated.
        c = numeric_cmp(&dv, static_cast<int>(dlen), on->value(), on->length());
        break;
      }
    }
    return flip ? -c : c;
  }
  if (lk == JSON_DOUBLE || rk == JSON_DOUBLE) {
    auto as_double = [](const JsonDom *n) {
      switch (n->json_type()) {
        case JSON_INT:
          return static_cast<double>(static_cast<const JsonInt *>(n)->value());
        case JSON_UINT:
          return static_cast<double>(static_cast<const JsonUint *>(n)->value());
        default:
          return static_cast<const JsonDouble *>(n)->value();
      }
    };
    double a = as_double(l), b = as_double(r);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (lk == JSON_INT && rk == JSON_INT) {
    int64_t a = static_cast<const JsonInt *>(l)->value(), b = static_cast<const JsonInt *>(r)->value();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // At least one unsigned: a negative signed value is smaller, else both
  // compare as unsigned.
  auto as_u = [](const JsonDom *n, bool *neg) -> uint64_t {
    if (n->json_type() == JSON_INT) {
      int64_t v = static_cast<const JsonInt *>(n)->value();
      *neg = v < 0;
      return static_cast<uint64_t>(v);
    }
    *neg = false;
    return static_cast<const JsonUint *>(n)->value();
  };
  bool ln, rn;
  uint64_t a = as_u(l, &ln), b = as_u(r, &rn);
  // The signs must decide before the bits do. For INT -1 against UINT 5, a holds
  // 18446744073709551615, yet the result is -1.
  if (ln != rn) return ln ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

int cmp_doms(const JsonDom *l, const JsonDom *r, const CharSet *cs) {
  int lk = l ? l->json_type() : JSON_ERROR, rk = r ? r->json_type() : JSON_ERROR;
  // A null node counts as ERROR. Two ERROR operands give 1 in either order, so they never test
  // equal, and a less-than test built on a negative result puts neither before the other.
  if (lk == JSON_ERROR) return 1;
  if (rk == JSON_ERROR) return -1;
  int lr = kind_rank[lk], rr = kind_rank[rk];
  if (lr != rr) return lr < rr ? -1 : 1;
  // Equal ranks mean equal kinds, except among the numbers and between DATETIME and TIMESTAMP. The
  // casts of r below depend on that.
  switch (lk) {
    case JSON_NULL:
      return 0;
    case JSON_STRING: {
      const auto *a = static_cast<const JsonString *>(l), *b = static_cast<const JsonString *>(r);
      if (cs && cs != &zp_charset_bin)
        return cs->collation_ops->strnncollsp(cs, reinterpret_cast<const uchar *>(a->data()), a->size(),
                                              reinterpret_cast<const uchar *>(b->data()), b->size());
      return bytes_cmp(a->data(), a->size(), b->data(), b->size());
    }
    case JSON_OBJECT: {
      const auto *a = static_cast<const JsonObject *>(l), *b = static_cast<const JsonObject *>(r);
      // The member count decides before any content: {"z":9} sorts before {"a":1,"b":1}. Equal
      // counts also let j advance without an end test of its own.
      if (a->cardinality() != b->cardinality()) return a->cardinality() < b->cardinality() ? -1 : 1;
      for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
        // Keys go by bytes whatever cs is, and not by the length-first order in which members are
        // stored: {"b":1} compares greater than {"aa":1}.
        int c = bytes_cmp(i->key.data(), i->key.size(), j->key.data(), j->key.size());
        if (c) return c;
        c = cmp_doms(i->value.get(), j->value.get(), cs);
        if (c) return c;
      }
      return 0;
    }
    case JSON_ARRAY: {
      const auto *a = static_cast<const JsonArray *>(l), *b = static_cast<const JsonArray *>(r);
      // The first differing element decides, then the length: [1,2] sorts before [1,2,0], but [3]
      // after it.
      size_t n = std::min(a->size(), b->size());
      for (size_t i = 0; i < n; i++) {
        int c = cmp_doms((*a)[i], (*b)[i], cs);
        if (c) return c;
      }
      return a->size() < b->size() ? -1 : (a->size() > b->size() ? 1 : 0);
    }
    case JSON_BOOLEAN: {
      bool a = static_cast<const JsonBoolean *>(l)->value(), b = static_cast<const JsonBoolean *>(r)->value();
      return a == b ? 0 : (a ? 1 : -1);
    }
    default:
      if (l->is_number()) return cmp_numbers(l, r);
      return 0;
  }
}

}  // namespace

// ---- decimals against the other numbers ------------------------------------------

int compare_json_decimal_int(const Decimal &d, uint32_t len, int64_t v) {
  // Zeros and unlike signs are settled here, so the numeric call below sees only nonzero values of
  // one sign.
  if (dec_zero(d, len)) return v > 0 ? -1 : (v < 0 ? 1 : 0);
  bool neg = dec_is_neg(&d);
  if (v == 0 || neg != (v < 0)) return neg ? -1 : 1;
  return sign_of(w_numeric_cmp_int_op(&d, static_cast<int>(len), &v, 8));
}

int compare_json_decimal_uint(const Decimal &d, uint32_t len, uint64_t v) {
  // Up to INT64_MAX the cast keeps the value; above it, the value would turn negative.
  if (v <= static_cast<uint64_t>(INT64_MAX)) return compare_json_decimal_int(d, len, static_cast<int64_t>(v));
  if (dec_zero(d, len) || dec_is_neg(&d)) return -1;
  // Beyond the signed range: compare with the true value.
  char txt[24];
  // The largest value has 20 digits, which fits txt with its terminator.
  int n = std::snprintf(txt, sizeof txt, "%llu", static_cast<unsigned long long>(v));
  Decimal u;
  str2numeric(txt, n, &u, -1);
  return sign_of(numeric_cmp(&d, static_cast<int>(len), &u, DEC_MAX_LEN));
}

int compare_json_decimal_double(const Decimal &d, uint32_t len, double v) {
  if (dec_zero(d, len)) return v > 0 ? -1 : (v < 0 ? 1 : 0);
  bool neg = dec_is_neg(&d);
  if (v == 0 || neg != (v < 0)) return neg ? -1 : 1;
  return sign_of(w_numeric_cmp_r_op(&d, static_cast<int>(len), &v, 8));
}

// ---- the wrapper's compare and the array operations ----------------------------------

int JsonWrapper::compare(const JsonWrapper &other, const CharSet *charset) const {
  type();
  other.type();
  return cmp_doms(dom_, other.dom_, charset);
}

bool CmpJson::operator()(const JsonDom *a, const JsonDom *b) const { return cmp_doms(a, b, charset) < 0; }

void JsonArray::sort(const CharSet *charset) {
  if (elems_.empty()) return;
  CmpJson less{charset};
  // Only the owning pointers move, so node addresses and parent links stay valid. Equal elements,
  // such as 1 and 1.0, may end up in either order.
  std::sort(elems_.begin(), elems_.end(), [&less](const ZPStdUniquePtr<JsonDom> &a, const ZPStdUniquePtr<JsonDom> &b) {
    return less(a.get(), b.get());
  });
}

bool JsonArray::binary_search(const JsonDom *value) const {
  auto it = std::lower_bound(elems_.begin(), elems_.end(), value, [](const ZPStdUniquePtr<JsonDom> &e, const JsonDom *v) {
    return cmp_doms(e.get(), v, nullptr) < 0;
  });
  if (it == elems_.end()) return false;
  // The search stopped at the first element not below value, so for any value but an ERROR one, >=
  // 0 can only mean equal. Looking for 4 in [1,3,5] stops at 5, the compare gives -1, and the
  // answer is false.
  return cmp_doms(value, it->get(), nullptr) >= 0;
}
