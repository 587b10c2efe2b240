// The array record: element types, dimension arithmetic, the null bitmap,
// building, checking and reading records, deconstruction and iteration.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/type_errors.h"
#include "types/type_table.h"

// Builds, checks and reads array values stored as one contiguous record: a 16-byte header (total
// size, dimension count, data offset, element type), the sizes, the lower bounds, an optional
// bitmap, then packed elements. construct_md_array measures the elements, allocates the envelope
// and writes them, and set_arraytype_to_blob hands the record to a variable. In the other
// direction, arr_of gets a checked record out of a variable, and the iterators walk it front to
// back. Both directions rely on the same rules: a set bitmap bit means present, a NULL takes no
// data bytes, and a data offset of 0 means there is no bitmap.
void arr_raise(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  zp_raise(ZP_ERROR, ERR_ARR_NORMAL, static_cast<const char *>(text));
}

// ---- element type ---------------------------------------------------------------

TType *arr_elem_type(int32_t elem) {
  // Bit 0x8000 is dropped from ids that fit in 16 bits, so 0x8005 and 5 find the same table slot.
  // Negative and larger ids skip the masking and fail the range test below.
  if (elem >= 0 && elem < 65536) elem &= ~0x8000;
  if (elem >= 1 && elem < SYS_DTYPE_SLOTS) return sys_dtypes[elem];
  return nullptr;
}

// For an unknown id the type stays null and typlen stays 0, so callers that need a real type must
// test ei.type, as arr_check_record_full does.
ArrElemInfo arr_elem_info(int32_t elem) {
  ArrElemInfo ei{arr_elem_type(elem), 0, false};
  if (ei.type) {
    ei.typlen = static_cast<int16_t>(ei.type->fixed_size);
    ei.large = ei.type->is_large != 0;
  }
  return ei;
}

const char *arr_type_name(int32_t elem) {
  TType *t = arr_elem_type(elem);
  return t && t->name ? t->name : "UDT";
}

// ---- dimension arithmetic ---------------------------------------------------------

// Contract: the product of the sizes; a negative size, a product outside the
// signed 32-bit range or above 33554431 raises 1398 with the count text.
int32_t ArrayGetNItems(int ndim, const int32_t *dims) {
  // Zero dimensions mean an empty array, not a single scalar, so the result is 0 rather than the
  // empty product 1.
  if (ndim <= 0) return 0;
  int64_t ret = 1;
  for (int i = 0; i < ndim; i++) {
    if (dims[i] < 0) arr_raise("数组大小(%d)超过了最大允许数量(%d)", dims[i], ARR_MAX_ITEMS);
    ret *= dims[i];
    // Testing after every factor keeps ret within 32 bits before the next multiplication, so the
    // 64-bit product cannot overflow. For 65536 x 65536 the product 4294967296 truncates to 0,
    // differs from ret and raises, even if a later size is 0.
    if (ret != static_cast<int32_t>(ret))
      arr_raise("数组大小(%d)超过了最大允许数量(%d)", static_cast<int32_t>(ret), ARR_MAX_ITEMS);
  }
  if (ret > ARR_MAX_ITEMS) arr_raise("数组大小(%d)超过了最大允许数量(%d)", static_cast<int32_t>(ret), ARR_MAX_ITEMS);
  return static_cast<int32_t>(ret);
}

bool ArrayCheckBounds(int ndim, const int32_t *dims, const int32_t *lbs) {
  for (int i = 0; i < ndim; i++) {
    // The sum is one past the last subscript and must itself fit in 32 bits: lower bound
    // 2147483646 with size 1 passes, 2147483647 with size 1 raises.
    int64_t s = static_cast<int64_t>(lbs[i]) + dims[i];
    if (s != static_cast<int32_t>(s)) arr_raise("数组下边界过大(%d)", 24301);
  }
  return true;
}

// Fills prod with row-major strides, working from the last dimension, which has stride 1. Sizes
// {2,3,4} give {12,4,1}.
void mda_get_prod(int n, const int32_t *range, int32_t *prod) {
  if (n <= 0) return;
  prod[n - 1] = 1;
  for (int i = n - 2; i >= 0; i--) prod[i] = prod[i + 1] * range[i + 1];
}

// Advances curr like an odometer with the last position fastest, and returns the leftmost position
// that changed, or -1 once everything wraps to zero. With span {2,3}, {0,1} becomes {0,2} and
// returns 1, {0,2} becomes {1,0} and returns 0, and {1,2} becomes {0,0} and returns -1. Each span
// is a divisor, so it must be nonzero.
int mda_next_tuple(int n, int32_t *curr, const int32_t *span) {
  if (n <= 0) return -1;
  curr[n - 1] = (curr[n - 1] + 1) % span[n - 1];
  int i;
  for (i = n - 1; i && curr[i] == 0; i--) curr[i - 1] = (curr[i - 1] + 1) % span[i - 1];
  if (i) return i;
  if (curr[0]) return 0;
  return -1;
}

int32_t arr_nitems_any(const char *a) {
  int n = arr_ndim(a);
  if (n <= 0) return 0;
  int32_t dims[ARR_MAXDIM];
  for (int i = 0; i < n; i++) dims[i] = arr_dim(a, i);
  return ArrayGetNItems(n, dims);
}

void arr_dims(const char *a, int32_t *dims, int32_t *lbs) {
  int n = arr_ndim(a);
  for (int i = 0; i < n; i++) {
    // Either output may be null when the caller wants only the other; a non-null one needs room
    // for ndim entries.
    if (dims) dims[i] = arr_dim(a, i);
    if (lbs) lbs[i] = arr_lb(a, i);
  }
}

// ---- null bitmap ------------------------------------------------------------------

void array_bitmap_copy(char *dest, int dest_off, const char *src, int src_off, int n) {
  // Copies bit by bit because the two offsets need not share a position within a byte. Bits are
  // numbered from the low end, so dest_off 6 with n 4 touches bits 6 and 7 of byte 0 and bits 0
  // and 1 of byte 1; the other bits keep their values. A null src marks all n items present.
  for (int k = 0; k < n; k++) {
    bool bit = true;
    if (src) {
      int s = src_off + k;
      bit = (static_cast<unsigned char>(src[s / 8]) >> (s % 8)) & 1;
    }
    int d = dest_off + k;
    if (bit)
      dest[d / 8] = static_cast<char>(dest[d / 8] | (1 << (d % 8)));
    else
      dest[d / 8] = static_cast<char>(dest[d / 8] & ~(1 << (d % 8)));
  }
}

bool array_contains_nulls(const char *a) {
  const char *bm = arr_bitmap(a);
  // No bitmap proves there are no NULLs, but a bitmap alone does not prove there is one, so the
  // bits are scanned.
  if (!bm) return false;
  int32_t n = arr_nitems(a);
  for (int32_t k = 0; k < n; k++)
    if (!((static_cast<unsigned char>(bm[k / 8]) >> (k % 8)) & 1)) return true;
  return false;
}

// ---- records ----------------------------------------------------------------------

char *create_array_envelope(int ndim, const int32_t *dims, const int32_t *lbs, int32_t nbytes,
                            int32_t elem, int32_t data_offset) {
  // nbytes is the record size written into the header; the spare bytes come on top and are not
  // counted in it. The zero fill matters: the bitmap starts with every item marked NULL, and
  // construct_md_array only turns bits on.
  char *a = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(nbytes) + ARR_SPARE));
  arr_wr32(a, nbytes);
  arr_wr32(a + 4, ndim);
  arr_wr32(a + 8, data_offset);
  arr_wr32(a + 12, elem);
  for (int i = 0; i < ndim; i++) {
    arr_wr32(a + 16 + 4 * i, dims[i]);
    arr_wr32(a + 16 + 4 * (ndim + i), lbs[i]);
  }
  return a;
}

char *construct_empty_array(int32_t elem) { return create_array_envelope(0, nullptr, nullptr, 16, elem, 0); }

namespace {

// The bytes of a descriptor-held value, loading a stored object.
const char *value_lob_bytes(const ZPVar *v, uint32_t *len) {
  Blob *b = var_blob(v);
  if (!b) {
    *len = 0;
    return nullptr;
  }
  *len = b->len;
  if (const char *p = blob_bytes(b)) return p;
  ZPVar tmp{};
  int64_t n = load_lob_data(b, &tmp);
  // The bytes are copied out because tmp is released before returning. The extra byte keeps the
  // request above zero for an empty object.
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  if (n > 0) std::memcpy(blk, var_data(&tmp), static_cast<size_t>(n));
  var_free(&tmp);
  *len = static_cast<uint32_t>(n);
  return blk;
}

}  // namespace

// Must give the same size that ArrayCastAndSet later writes, since construct_md_array allocates
// from this figure and then writes without further bounds checks.
int32_t arr_elem_size(const ZPVar *v, const ArrElemInfo &ei) {
  if (v->flags & VAR_OBJECT) {
    Blob *b = var_blob(v);
    return 4 + static_cast<int32_t>(b ? b->len : 0);
  }
  // Tested before typlen because a large type is stored with a length prefix even if its fixed
  // size is positive.
  if (ei.large) return 4 + static_cast<int32_t>(var_is_null(v) ? 0 : v->len);
  if (ei.typlen > 0) return ei.typlen;
  return 4 + static_cast<int32_t>(var_is_null(v) ? 0 : v->len);
}

// Writes one element at dest and returns the bytes used, which the caller adds to its write
// position. Variable-length data gets a 4-byte length first, so a 5-byte string takes 9 bytes.
int32_t ArrayCastAndSet(const ZPVar *v, const ArrElemInfo &ei, char *dest) {
  if (v->flags & VAR_OBJECT) {
    uint32_t n = 0;
    const char *p = value_lob_bytes(v, &n);
    arr_wr32(dest, static_cast<int32_t>(n));
    if (n) std::memcpy(dest + 4, p, n);
    return static_cast<int32_t>(n) + 4;
  }
  // Fixed-size elements carry no prefix, and v must hold at least typlen bytes whatever its own
  // length says.
  if (ei.typlen > 0 && !ei.large) {
    std::memcpy(dest, var_data(v), static_cast<size_t>(ei.typlen));
    return ei.typlen;
  }
  uint32_t n = var_is_null(v) ? 0 : v->len;
  arr_wr32(dest, static_cast<int32_t>(n));
  if (n) std::memcpy(dest + 4, var_data(v), n);
  return static_cast<int32_t>(n) + 4;
}

// Contract: ndim in 0..6 (else 1398), the item count and bounds checked,
// the element bytes at most 1073741823; NULL-flagged items make a bitmap and
// take no bytes. The result is one zeroed allocation with 16 spare bytes.
char *construct_md_array(const ZPVar *values, const bool *nulls, int ndim, const int32_t *dims,
                         const int32_t *lbs, int32_t elem) {
  ArrElemInfo ei = arr_elem_info(elem);
  if (ndim < 0) arr_raise("无效的数组维度值(%d)", ndim);
  if (ndim > ARR_MAXDIM) arr_raise("数组维度(%d)超过了最大允许值(%d)", ndim, ARR_MAXDIM);
  int32_t nitems = ArrayGetNItems(ndim, dims);
  ArrayCheckBounds(ndim, dims, lbs);
  // A zero in any dimension ends here, and the result is a bare 16-byte header with ndim 0; the
  // requested dimensions and bounds are not kept.
  if (nitems <= 0) return construct_empty_array(elem);
  int64_t nbytes = 0;
  bool hasnull = false;
  for (int32_t i = 0; i < nitems; i++) {
    if (nulls && nulls[i]) {
      hasnull = true;
      continue;
    }
    nbytes += arr_elem_size(&values[i], ei);
    // Checked per element so the total is still in range when it is narrowed to 32 bits below.
    if (nbytes > ARR_MAX_BYTES)
      arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(nbytes), ARR_MAX_BYTES);
  }
  int32_t head = 16 + 8 * ndim;
  // The data starts right after the bitmap, with no alignment padding. One dimension of 10 items
  // with a NULL gives head 24, a 2-byte bitmap and doff 26; with 4-byte elements, the nine present
  // ones bring total to 62.
  int32_t doff = hasnull ? head + (nitems + 7) / 8 : 0;
  int32_t total = static_cast<int32_t>(nbytes) + (hasnull ? doff : head);
  char *a = create_array_envelope(ndim, dims, lbs, total, elem, doff);
  char *bm = hasnull ? a + head : nullptr;
  char *p = a + (hasnull ? doff : head);
  for (int32_t i = 0; i < nitems; i++) {
    if (nulls && nulls[i]) continue;
    p += ArrayCastAndSet(&values[i], ei, p);
    if (bm) bm[i / 8] = static_cast<char>(bm[i / 8] | (1 << (i % 8)));
  }
  return a;
}

void set_arraytype_to_blob(char *rec, ZPVar *v) {
  // The blob length includes the spare bytes, so it is larger than the total in the header. The
  // record check accepts this because it only requires total not to exceed the held length.
  Blob *b = blob_new_borrowed(curr_mem(), rec, static_cast<uint32_t>(arr_total(rec)) + ARR_SPARE);
  var_set_blob(v, b);
}

// Contract: a record of `held` bytes from a row, a LOB, a restore image or
// a client is used only when its header, dimension words, bitmap and every
// element length lie inside it and inside total_size; else 71.
void arr_check_record_full(const char *a, int64_t held) {
  auto bad = [] { zp_raise(ZP_ERROR, ERR_DATA_FORMAT); };
  if (!a || held < 16) bad();
  int32_t total = arr_total(a), ndim = arr_ndim(a), doff = arr_doff(a);
  // These tests come first because the later reads depend on them: ndim sizes the header, and the
  // dimension words may be read only once head is known to fit in total.
  if (total < 16 || total > held || ndim < 0 || ndim > ARR_MAXDIM) bad();
  int32_t head = 16 + 8 * ndim;
  if (total < head) bad();
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  if (!ei.type) bad();
  int64_t nitems = ndim ? 1 : 0;
  for (int i = 0; i < ndim; i++) {
    int32_t d = arr_dim(a, i);
    if (d < 0) bad();
    nitems *= d;
    // Capping the count at each step keeps the next 64-bit product from overflowing.
    if (nitems > ARR_MAX_ITEMS) bad();
    int64_t s = static_cast<int64_t>(arr_lb(a, i)) + d;
    if (s != static_cast<int32_t>(s)) bad();
  }
  // A nonzero offset must be exactly the one construct_md_array would compute; a gap or overlap
  // after the bitmap is rejected.
  if (doff != 0 && (doff != head + (nitems + 7) / 8 || doff > total)) bad();
  const unsigned char *bm = doff ? reinterpret_cast<const unsigned char *>(a + head) : nullptr;
  int64_t pos = doff ? doff : head;
  if (!ei.varlen()) {
    // Fixed-size items: the present ones must fit.
    int64_t present = nitems;
    if (bm) {
      present = 0;
      // Whole bytes are counted, so set bits beyond the last item would count as present elements.
      // construct_md_array leaves those bits zero.
      for (int64_t k = 0; k < (nitems + 7) / 8; k++) present += __builtin_popcount(bm[k]);
    }
    if (pos + present * ei.typlen > total) bad();
    return;
  }
  for (int64_t k = 0; k < nitems; k++) {
    if (bm && !((bm[k / 8] >> (k % 8)) & 1)) continue;
    if (ei.varlen()) {
      // The prefix must fit before it is read, and then the length it gives must fit too. pos is
      // 64-bit, so a huge length cannot wrap the sum.
      if (pos + 4 > total) bad();
      int32_t n = arr_rd32(a + pos);
      if (n < 0 || pos + 4 + n > total) bad();
      pos += 4 + n;
    } else {
      pos += ei.typlen;
      if (pos > total) bad();
    }
  }
}

const char *arr_of_blob_any(const Blob *b) {
  if (!b) return nullptr;
  if (const char *p = blob_bytes(b)) {
    arr_check_record(p, b->len);
    return p;
  }
  ZPVar tmp{};
  int64_t n = load_lob_data(b, &tmp);
  // The zeroed tail gives a loaded record the same spare room as a built one; arr_of counts it in
  // the length of the blob it wraps around this copy.
  char *blk = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(n) + ARR_SPARE));
  if (n > 0) std::memcpy(blk, var_data(&tmp), static_cast<size_t>(n));
  var_free(&tmp);
  arr_check_record(blk, n);
  return blk;
}

// Returns null for a null pointer, a NULL value or a value without a blob. For a stored object it
// also changes v, so later calls find the bytes in memory instead of loading them again.
const char *arr_of(ZPVar *v) {
  if (!v || var_is_null(v)) return nullptr;
  Blob *b = var_blob(v);
  if (!b) return nullptr;
  if (blob_bytes(b)) return arr_of_blob(b);
  // A stored object is read once: the cell then holds the loaded copy.
  const char *a = arr_of_blob(b);
  Blob *nb = blob_new_borrowed(curr_mem(), a, static_cast<uint32_t>(arr_total(a)) + ARR_SPARE);
  var_set_blob(v, nb);
  return a;
}

// ---- reading elements -------------------------------------------------------------

void array_iter_setup(ArrIter *it, const char *a) {
  it->ptr = a + arr_data_start(a);
  it->bitmap = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  it->bitmask = 1;
}

namespace {
// Consumes one bitmap bit per call, so it must run exactly once per item, skipped ones included.
// The mask goes 1, 2, up to 0x80; on reaching 0x100 it returns to 1 and the next byte begins.
inline bool iter_present(ArrIter *it) {
  bool present = !it->bitmap || (*it->bitmap & it->bitmask);
  it->bitmask <<= 1;
  if (it->bitmask == 0x100) {
    if (it->bitmap) it->bitmap++;
    it->bitmask = 1;
  }
  return present;
}
}  // namespace

// There is no end test here: the caller must stop after the item count. A NULL leaves ptr in
// place, because it has no bytes in the data area.
void array_iter_next(ArrIter *it, bool *isnull, const ArrElemInfo &ei, ZPVar *v) {
  if (!iter_present(it)) {
    *isnull = true;
    var_set_null(v);
    return;
  }
  *isnull = false;
  if (ei.typlen > 0 && !ei.large) {
    var_set_bytes(v, it->ptr, static_cast<uint32_t>(ei.typlen));
    it->ptr += ei.typlen;
    return;
  }
  int32_t n = arr_rd32(it->ptr);
  var_set_bytes(v, it->ptr + 4, static_cast<uint32_t>(n));
  it->ptr += 4 + n;
}

void array_iter_skip(ArrIter *it, const ArrElemInfo &ei) {
  if (!iter_present(it)) return;
  if (ei.typlen > 0 && !ei.large)
    it->ptr += ei.typlen;
  else
    it->ptr += 4 + arr_rd32(it->ptr);
}

// Decodes one element at bytes and returns how many bytes it occupied, so a caller can step to the
// next. Combinations of type and typlen not handled below end in the error at the bottom.
int32_t fetch_att(const char *bytes, int32_t elem, int32_t typlen, ZPVar *v) {
  int32_t id = elem & 0x7fff;
  if (typlen >= 1) {
    switch (id) {
      case TID_I1: case TID_I2: case TID_I4: case TID_I8: case TID_R4: case TID_R8:
      case TID_DATE: case TID_TIME: case TID_TZ: case TID_DT: case TID_DTZ:
      case TID_POINT: case TID_LSEG: case TID_LINE: case TID_BOX: case TID_CIRCLE:
        var_set_bytes(v, bytes, static_cast<uint32_t>(typlen));
        return typlen;
      // These types are length-prefixed even with a positive typlen, so the step is n + 4 and not
      // typlen.
      case TID_CLOB: case TID_BLOB: case TID_XML: {
        int32_t n = arr_rd32(bytes);
        Blob *b = blob_new_owned(curr_mem(), bytes + 4, static_cast<uint32_t>(n));
        var_set_blob(v, b);
        return n + 4;
      }
      default:
        if (id >= TID_Y && id <= TID_S) {
          var_set_bytes(v, bytes, static_cast<uint32_t>(typlen));
          return typlen;
        }
        break;
    }
  } else if (id == TID_NUM || id == TID_CHAR) {
    int32_t n = arr_rd32(bytes);
    var_set_bytes(v, bytes + 4, static_cast<uint32_t>(n));
    return n + 4;
  }
  arr_raise("不支持的值传递长度(%d)", typlen);
}

void deconstruct_array(const char *a, ZPVar **values, bool **nulls, int32_t *count) {
  int32_t n = arr_nitems(a);
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  // At least one slot is requested, so an empty array still yields allocated outputs with a count
  // of 0.
  auto *vals = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(n ? n : 1)));
  bool *nl = nulls ? static_cast<bool *>(mc_alloc0(curr_mem(), static_cast<size_t>(n ? n : 1))) : nullptr;
  ArrIter it;
  array_iter_setup(&it, a);
  for (int32_t i = 0; i < n; i++) {
    bool isnull;
    array_iter_next(&it, &isnull, ei, &vals[i]);
    if (isnull) {
      // A caller that passes no nulls pointer declares that it cannot handle NULL elements, so the
      // first one raises. The outputs are assigned only after the loop.
      if (!nl) arr_raise("此内容中不允许空数组元素");
      nl[i] = true;
    }
  }
  *values = vals;
  if (nulls) *nulls = nl;
  *count = n;
}

// ---- iteration --------------------------------------------------------------------

ArrayIteratorData *array_create_iterator(const char *a, int slice_ndim) {
  // A slice covers the last slice_ndim dimensions, and 0 means single elements. For sizes {2,3,4}
  // and slice_ndim 2, each step returns a 3x4 array of 12 items, two steps in all.
  int ndim = arr_ndim(a);
  if (slice_ndim < 0 || slice_ndim > ndim) arr_raise("创建数组迭代器时发生错误");
  auto *it = static_cast<ArrayIteratorData *>(mc_alloc0(curr_mem(), sizeof(ArrayIteratorData)));
  // The iterator keeps pointers into the record, so a must stay valid until iteration ends.
  it->arr = a;
  it->bitmap = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  it->nitems = arr_nitems(a);
  it->ei = arr_elem_info(arr_elem(a));
  it->slice_ndim = slice_ndim;
  if (slice_ndim > 0) {
    for (int i = 0; i < slice_ndim; i++) {
      it->slice_dims[i] = arr_dim(a, ndim - slice_ndim + i);
      it->slice_lbs[i] = arr_lb(a, ndim - slice_ndim + i);
    }
    it->slice_len = ArrayGetNItems(slice_ndim, it->slice_dims);
    size_t m = static_cast<size_t>(it->slice_len ? it->slice_len : 1);
    it->slice_values = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * m));
    it->slice_nulls = static_cast<bool *>(mc_alloc0(curr_mem(), m));
  }
  it->data_ptr = a + arr_data_start(a);
  return it;
}

namespace {
void iter_one(ArrayIteratorData *it, ZPVar *v, bool *isnull) {
  // The item index advances for every item but data_ptr only for present ones, so elements can be
  // reached only in order.
  int32_t k = it->current_item++;
  if (it->bitmap && !((it->bitmap[k / 8] >> (k % 8)) & 1)) {
    *isnull = true;
    var_set_null(v);
    return;
  }
  *isnull = false;
  if (it->ei.typlen > 0 && !it->ei.large) {
    var_set_bytes(v, it->data_ptr, static_cast<uint32_t>(it->ei.typlen));
    it->data_ptr += it->ei.typlen;
  } else {
    int32_t n = arr_rd32(it->data_ptr);
    var_set_bytes(v, it->data_ptr + 4, static_cast<uint32_t>(n));
    it->data_ptr += 4 + n;
  }
}
}  // namespace

bool array_iterate(ArrayIteratorData *it, ZPVar *value, bool *isnull) {
  if (it->current_item >= it->nitems) return false;
  if (it->slice_ndim == 0) {
    iter_one(it, value, isnull);
    return true;
  }
  // The slice length divides the item count, so the last slice is always full; a zero-length slice
  // implies zero items and has already returned false. The slice arrays are reused on each step,
  // which works because construct_md_array copies the element bytes into a new record.
  for (int32_t i = 0; i < it->slice_len; i++) iter_one(it, &it->slice_values[i], &it->slice_nulls[i]);
  char *s = construct_md_array(it->slice_values, it->slice_nulls, it->slice_ndim, it->slice_dims,
                               it->slice_lbs, arr_elem(it->arr));
  set_arraytype_to_blob(s, value);
  *isnull = false;
  return true;
}

void array_free_iterator(ArrayIteratorData *it) {
  if (!it) return;
  // slice_values is set only for slice iteration; the zeroed allocation leaves it null otherwise.
  // The array record itself is not released.
  if (it->slice_values) {
    for (int32_t i = 0; i < it->slice_len; i++) var_free(&it->slice_values[i]);
    mc_free(it->slice_values);
    mc_free(it->slice_nulls);
  }
  mc_free(it);
}

void convert_to_1dim_array(ZPVar *v, TType *t, ZPVar *result) {
  // A NULL input gives a NULL result, not an array holding one NULL, which is why no null flags
  // are passed below. A 4-byte value becomes a 28-byte record: 16 header, 8 for size and bound, 4
  // of data.
  if (var_is_null(v)) {
    var_set_null(result);
    return;
  }
  int32_t dims[1] = {1}, lbs[1] = {1};
  char *a = construct_md_array(v, nullptr, 1, dims, lbs, t->type_id);
  set_arraytype_to_blob(a, result);
}
