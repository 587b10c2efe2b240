// The order of array values: the compare slot of every array descriptor,
// the ordering behind < > <= >= and the equality behind = and <>.
#include <cstring>

#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/string/lob_desc.h"

namespace {

int elem_cmp(const ArrElemInfo &ei, const ZPVar *x, const ZPVar *y) {
  return ei.type->compare(var_data(x), static_cast<int>(x->len), var_data(y), static_cast<int>(y->len));
}

// Equal items: fewer items, fewer dimensions, smaller sizes, smaller lower
// bounds first.
int array_cmp_shape(const char *a, const char *b, int32_t na, int32_t nb) {
  if (na != nb) return na < nb ? -1 : 1;
  const int da = arr_ndim(a), db = arr_ndim(b);
  if (da != db) return da < db ? -1 : 1;
  for (int i = 0; i < da; i++)
    if (arr_dim(a, i) != arr_dim(b, i)) return arr_dim(a, i) < arr_dim(b, i) ? -1 : 1;
  for (int i = 0; i < da; i++)
    if (arr_lb(a, i) != arr_lb(b, i)) return arr_lb(a, i) < arr_lb(b, i) ? -1 : 1;
  return 0;
}

// The order of the first n integer items of two packed runs: -1, 0, 1.
template <class T>
inline int int_items_cmp(const char *pa, const char *pb, int32_t n) {
  for (int32_t k = 0; k < n; k++) {
    T x, y;
    std::memcpy(&x, pa + sizeof(T) * k, sizeof(T));
    std::memcpy(&y, pb + sizeof(T) * k, sizeof(T));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The item count (one dimension without the product).
inline int32_t arr_count(const char *a) { return arr_ndim(a) == 1 ? arr_dim(a, 0) : arr_nitems(a); }

// Integer element types: equal values have equal bytes.
inline bool int_elem(int32_t elem) {
  const int32_t e = elem & 0x7fff;
  return e == TID_I1 || e == TID_I2 || e == TID_I4 || e == TID_I8;
}

// array_cmp beyond integer items without NULLs: the element type's compare
// slot, in place for fixed-size items, else over the items read out.
__attribute__((noinline)) int array_cmp_items(const char *a, const char *b, int32_t na, int32_t nb) {
  const int32_t n = na < nb ? na : nb;
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  int result = 0;
  if (!ei.varlen() && ei.type && ei.type->compare) {
    // Fixed-size items are compared in place.
    const unsigned char *ba = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
    const unsigned char *bb = reinterpret_cast<const unsigned char *>(arr_bitmap(b));
    const char *pa = a + arr_data_start(a), *pb = b + arr_data_start(b);
    const TypeCompareFn cmp = ei.type->compare;
    for (int32_t k = 0; k < n; k++) {
      const bool xn = ba && !((ba[k / 8] >> (k % 8)) & 1), yn = bb && !((bb[k / 8] >> (k % 8)) & 1);
      if (xn || yn) {
        if (xn && yn) continue;
        result = xn ? 1 : -1;
        break;
      }
      const int c = cmp(pa, ei.typlen, pb, ei.typlen);
      pa += ei.typlen;
      pb += ei.typlen;
      if (c != 0) {
        result = c < 0 ? -1 : 1;
        break;
      }
    }
    return result != 0 ? result : array_cmp_shape(a, b, na, nb);
  }
  ArrIter ia, ib;
  array_iter_setup(&ia, a);
  array_iter_setup(&ib, b);
  ZPVar x{}, y{};
  for (int32_t k = 0; k < n && result == 0; k++) {
    bool xn, yn;
    array_iter_next(&ia, &xn, ei, &x);
    array_iter_next(&ib, &yn, ei, &y);
    if (xn && yn) continue;
    if (xn) {
      result = 1;
      break;
    }
    if (yn) {
      result = -1;
      break;
    }
    if (!ei.type || !ei.type->compare) {
      var_free(&x);
      var_free(&y);
      arr_raise("当前数组类型(%s)无法进行比较", arr_type_name(arr_elem(a)));
    }
    int c = elem_cmp(ei, &x, &y);
    result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  var_free(&x);
  var_free(&y);
  return result != 0 ? result : array_cmp_shape(a, b, na, nb);
}

}  // namespace

// Contract: element by element in storage order (a NULL element after any
// value); then fewer elements, fewer dimensions, smaller sizes and smaller
// lower bounds first. Arrays of different element types raise 1398.
int array_cmp(const char *a, const char *b) {
  if (arr_elem(a) != arr_elem(b))
    arr_raise("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(arr_elem(a)), arr_type_name(arr_elem(b)));
  const int32_t na = arr_count(a), nb = arr_count(b);
  if (!arr_has_bitmap(a) && !arr_has_bitmap(b)) {
    // Integer items without NULLs: compared as integers, in place.
    const int32_t n = na < nb ? na : nb;
    const char *pa = a + arr_data_start(a), *pb = b + arr_data_start(b);
    int c;
    switch (arr_elem(a) & 0x7fff) {
      case TID_I4: c = int_items_cmp<int32_t>(pa, pb, n); break;
      case TID_I8: c = int_items_cmp<int64_t>(pa, pb, n); break;
      case TID_I2: c = int_items_cmp<int16_t>(pa, pb, n); break;
      case TID_I1: c = int_items_cmp<int8_t>(pa, pb, n); break;
      default: return array_cmp_items(a, b, na, nb);
    }
    return c != 0 ? c : array_cmp_shape(a, b, na, nb);
  }
  return array_cmp_items(a, b, na, nb);
}

// Contract: same element type (else 1398), not CLOB or BLOB (1398), same
// dimensions, sizes and lower bounds, and every element equal (NULL equal to
// NULL only).
bool array_eq(const char *a, const char *b) {
  if (arr_elem(a) != arr_elem(b))
    arr_raise("无法比较元素类型不相同的数组(%s:%s)", arr_type_name(arr_elem(a)), arr_type_name(arr_elem(b)));
  const int32_t elem = arr_elem(a) & 0x7fff;
  if (elem == TID_CLOB || elem == TID_BLOB) arr_raise("此类型无法进行相等比较");
  const int nd = arr_ndim(a);
  if (nd != arr_ndim(b)) return false;
  for (int i = 0; i < nd; i++)
    if (arr_dim(a, i) != arr_dim(b, i) || arr_lb(a, i) != arr_lb(b, i)) return false;
  const int32_t n = arr_count(a);
  if (int_elem(elem)) {
    // Integers: the same NULL items and the same packed bytes.
    const unsigned char *ba = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
    const unsigned char *bb = reinterpret_cast<const unsigned char *>(arr_bitmap(b));
    int32_t present = n;
    if (ba || bb)
      for (int32_t k = 0; k < n; k++) {
        const bool xa = !ba || ((ba[k / 8] >> (k % 8)) & 1), xb = !bb || ((bb[k / 8] >> (k % 8)) & 1);
        if (xa != xb) return false;
        present -= !xa;
      }
    const int e = elem & 0x7fff;
    const size_t width = e == TID_I8 ? 8 : e == TID_I4 ? 4 : e == TID_I2 ? 2 : 1;
    return std::memcmp(a + arr_data_start(a), b + arr_data_start(b), width * static_cast<size_t>(present)) == 0;
  }
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  ArrIter ia, ib;
  array_iter_setup(&ia, a);
  array_iter_setup(&ib, b);
  ZPVar x{}, y{};
  bool eq = true;
  for (int32_t k = 0; k < n && eq; k++) {
    bool xn, yn;
    array_iter_next(&ia, &xn, ei, &x);
    array_iter_next(&ib, &yn, ei, &y);
    if (xn && yn) continue;
    if (xn || yn) {
      eq = false;
      break;
    }
    if (!ei.type || !ei.type->compare) {
      var_free(&x);
      var_free(&y);
      arr_raise("该类型(%s)无法进行比较", arr_type_name(arr_elem(a)));
    }
    eq = elem_cmp(ei, &x, &y) == 0;
  }
  var_free(&x);
  var_free(&y);
  return eq;
}

// The compare slot: a and b are the large-value descriptors of two keys
// (null for a NULL key); lengths are not used.
int array_compare(const char *a, int, const char *b, int) {
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  const char *x = arr_of_blob(reinterpret_cast<const Blob *>(a));
  const char *y = arr_of_blob(reinterpret_cast<const Blob *>(b));
  return array_cmp(x, y);
}

namespace {

void set_bool(ZPVar *r, bool v) {
  char b = v ? 1 : 0;
  var_set_bytes(r, &b, 1);
}

// op: 0 <, 1 >, 2 <=, 3 >=. A NULL array sorts before every array.
void order_op(SysFuncArgs *args, ZPVar *r, int op) {
  const char *a = arr_of(&args->args[0]);
  const char *b = arr_of(&args->args[1]);
  int c;
  if (!a || !b)
    c = a ? 1 : (b ? -1 : 0);
  else
    c = array_cmp(a, b);
  bool v = op == 0 ? c < 0 : op == 1 ? c > 0 : op == 2 ? c <= 0 : c >= 0;
  set_bool(r, v);
}

bool eq_op(SysFuncArgs *args) {
  const char *a = arr_of(&args->args[0]);
  const char *b = arr_of(&args->args[1]);
  if (!a || !b) return !a && !b;
  return array_eq(a, b);
}

}  // namespace

void array_lt(SysFuncArgs *a, ZPVar *r) { order_op(a, r, 0); }
void array_gt(SysFuncArgs *a, ZPVar *r) { order_op(a, r, 1); }
void array_le(SysFuncArgs *a, ZPVar *r) { order_op(a, r, 2); }
void array_ge(SysFuncArgs *a, ZPVar *r) { order_op(a, r, 3); }
void array_e_cmp(SysFuncArgs *a, ZPVar *r) { set_bool(r, eq_op(a)); }
void array_ne_cmp(SysFuncArgs *a, ZPVar *r) { set_bool(r, !eq_op(a)); }
