// Assignment to array elements and slices: a[i] := v, a[i][j] := v and
// a[lo:hi] := other. Every operation builds a new record in the current
// memory context and leaves its input alone; one-dimensional arrays grow to
// take a subscript outside them (skipped slots become NULL).
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/array/array.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/string/lob_desc.h"
#include "types/type_errors.h"
#include "types/type_table.h"

namespace {
namespace arrset {

// A missing bitmap means every item is present, so callers pass the pointer as it is. Bits run
// from the low end of each byte: item 10 is bit 2 of byte 1.
inline bool abit(const unsigned char *bm, int32_t k) { return !bm || ((bm[k / 8] >> (k % 8)) & 1); }
inline void put_bit(char *bm, int32_t k, bool on) {
  if (on)
    bm[k / 8] = static_cast<char>(bm[k / 8] | (1 << (k % 8)));
  else
    bm[k / 8] = static_cast<char>(bm[k / 8] & ~(1 << (k % 8)));
}

// The texts of the two callers of the element setter.
struct SetTexts {
  const char *count;  // wrong subscript count
  const char *range;  // subscript outside a multi-dimensional array
  // When true, set_element raises before a grown size above INT32_MAX is narrowed to 32 bits.
  bool overflow_check;
};
const SetTexts kUpdateTexts{"数组下标个数错误(%d)", "数组下标超界(%d)", true};
const SetTexts kSetElemTexts{"错误的数组下标(%d)", "数组下标越界(%d)", false};

// The stored size of a new item: 0 for NULL; its length word plus 4 for a
// large value or a variable-length type; the element length otherwise.
int32_t new_item_len(const ZPVar *value, bool isnull, const ArrElemInfo &ei) {
  if (isnull) return 0;
  // A fixed-width value must hold at least the element's full width; a shorter cell raises here,
  // before its size is counted into the record.
  if (!(value->flags & VAR_OBJECT) && !ei.varlen() && value->len < static_cast<uint32_t>(ei.typlen))
    arr_raise("数组数据有误");
  return arr_elem_size(value, ei);
}

// Contract: the record of `a` with the item at subs set to value (NULL when
// isnull); see array_update for the rules, `tx` for the error texts.
char *set_element(const char *a, int nsubs, const int32_t *subs, const ZPVar *value, bool isnull,
                  const ArrElemInfo &ei, const SetTexts &tx) {
  const int32_t elem = arr_elem(a);
  if (nsubs < 1 || nsubs > ARR_MAXDIM) arr_raise(tx.count, nsubs);
  const int ndim = arr_ndim(a);
  // An empty array has no bounds to respect, so the subscripts themselves become the lower bounds:
  // a[5] := v gives the one-item array [5:5], and two subscripts give a 1 by 1 array.
  if (ndim == 0) {
    int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    for (int i = 0; i < nsubs; i++) dims[i] = 1, lbs[i] = subs[i];
    const bool nl = isnull;
    return construct_md_array(value, &nl, nsubs, dims, lbs, elem);
  }
  if (nsubs != ndim) arr_raise(tx.count, nsubs);
  int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
  arr_dims(a, dims, lbs);
  const unsigned char *obm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  bool bitmap = obm || isnull;
  int32_t added_before = 0, added_after = 0;
  if (ndim == 1) {
    // Held in 64 bits because the distance between two 32-bit subscripts can exceed 32 bits.
    const int64_t sub = subs[0], lb = lbs[0], size = dims[0];
    if (sub < lb) {
      const int64_t grown = size + (lb - sub);
      if (tx.overflow_check && grown > INT32_MAX) arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(grown), ARR_MAX_BYTES);
      added_before = static_cast<int32_t>(lb - sub);
      dims[0] = static_cast<int32_t>(grown);
      lbs[0] = subs[0];
    } else if (sub >= lb + size) {
      // With bounds [1:3], a[6] gives grown = 6 and added_after = 3: two skipped slots and the new
      // item.
      const int64_t grown = sub - lb + 1;
      if (tx.overflow_check && grown > INT32_MAX) arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(grown), ARR_MAX_ITEMS);
      added_after = static_cast<int32_t>(grown - size);
      dims[0] = static_cast<int32_t>(grown);
    }
    // Growing by one puts the new item right beside the old ones. Growing by more leaves skipped
    // slots, which are NULL and so need a bitmap even if neither the old array nor the value had
    // one.
    if (added_before > 1 || added_after > 1) bitmap = true;
  } else {
    for (int i = 0; i < ndim; i++)
      if (subs[i] < lbs[i] || static_cast<int64_t>(subs[i]) >= static_cast<int64_t>(lbs[i]) + dims[i])
        arr_raise(tx.range, subs[i]);
  }
  // Must follow the growth above: the item limit and the bound range are checked on the new shape,
  // before anything is sized from it.
  const int32_t nitems = ArrayGetNItems(ndim, dims);
  ArrayCheckBounds(ndim, dims, lbs);
  const int32_t old_n = arr_nitems(a);
  // The new header can be longer than the old one, because a bitmap may appear or gain a byte. Six
  // items in one dimension with a bitmap give 16 + 8 + 1 = 25. The old data is therefore located
  // through arr_data_start, not through this value.
  const int32_t head = 16 + 8 * ndim + (bitmap ? (nitems + 7) / 8 : 0);
  const char *odata = a + arr_data_start(a);
  const int32_t old_bytes = arr_total(a) - arr_data_start(a);
  int32_t pos, before, old_item, after;
  // Growing at either end replaces nothing, and skipped NULL slots take no bytes, so the old data
  // stays one block directly after or before the new item.
  if (added_before) {
    pos = 0, before = 0, old_item = 0, after = old_bytes;
  } else if (added_after) {
    pos = old_n, before = old_bytes, old_item = 0, after = 0;
  } else {
    int32_t prod[ARR_MAXDIM];
    // The strides turn the subscripts into a storage position: in a 2 by 3 array with lower bounds
    // of 1, a[2][3] is 1 * 3 + 2 * 1 = 5.
    mda_get_prod(ndim, dims, prod);
    int64_t lin = 0;
    for (int i = 0; i < ndim; i++) lin += static_cast<int64_t>(subs[i] - lbs[i]) * prod[i];
    pos = static_cast<int32_t>(lin);
    const char *at = array_seek(odata, 0, obm, pos, ei);
    before = static_cast<int32_t>(at - odata);
    // A NULL item has no stored bytes, so replacing one removes nothing from the data.
    old_item = abit(obm, pos) ? static_cast<int32_t>(array_seek(at, pos, obm, 1, ei) - at) : 0;
    after = old_bytes - before - old_item;
  }
  // This size fixes the allocation, so ArrayCastAndSet below has to write exactly as many bytes;
  // both take the same value and ei.
  const int32_t item_len = new_item_len(value, isnull, ei);
  const int64_t total = static_cast<int64_t>(head) + before + item_len + after;
  if (total - head > ARR_MAX_BYTES)
    arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(total - head), ARR_MAX_BYTES);
  char *out = create_array_envelope(ndim, dims, lbs, static_cast<int32_t>(total), elem, bitmap ? head : 0);
  char *p = out + head;
  std::memcpy(p, odata, static_cast<size_t>(before));
  p += before;
  if (!isnull) p += ArrayCastAndSet(value, ei, p);
  std::memcpy(p, odata + before + old_item, static_cast<size_t>(after));
  if (bitmap) {
    char *bm = out + 16 + 8 * ndim;
    // pos counts old items, which is wrong for the new item after growth at the end: there it
    // takes the last slot. For [1:3] with a[6] that is bit 5, while bits 3 and 4 keep the zeros of
    // the fresh record and read as NULL.
    const int32_t item_pos = added_after ? nitems - 1 : pos;
    if (added_before) {
      // Old items move up by the number of slots added in front. obm is null when the bitmap is
      // first introduced here, so the copy relies on a null source standing for all items present.
      array_bitmap_copy(bm, added_before, reinterpret_cast<const char *>(obm), 0, old_n);
    } else {
      array_bitmap_copy(bm, 0, reinterpret_cast<const char *>(obm), 0, pos);
      if (!added_after) array_bitmap_copy(bm, pos + 1, reinterpret_cast<const char *>(obm), pos + 1, old_n - pos - 1);
    }
    put_bit(bm, item_pos, !isnull);
  }
  return out;
}

}  // namespace arrset
}  // namespace
using namespace arrset;

// Contract: the array in v with the item at the subscripts replaced by
// value (a NULL cell gives a NULL item). A NULL array gives NULL. One
// dimension grows to take a subscript outside it; more dimensions raise
// "数组下标超界"; a subscript count other than the dimension count (or
// outside 1..6) raises "数组下标个数错误"; the empty array becomes a
// one-item array at the subscripts.
void array_update(ZPVar *v, int nsubs, const int32_t *subs, int32_t, ZPVar *value, ZPVar *result) {
  const char *a = arr_of(v);
  if (!a) return var_set_null(result);
  const ArrElemInfo ei = arr_elem_info(arr_elem(a));
  // A null value pointer counts as NULL too; the empty cell below then stands in, so that
  // set_element has a cell to point at.
  const bool isnull = !value || var_is_null(value);
  ZPVar none{};
  char *out = set_element(a, nsubs, subs, isnull ? &none : value, isnull, ei, kUpdateTexts);
  set_arraytype_to_blob(out, result);
}

// Returns the bare record and leaves wrapping it in a cell to the caller. The element width and
// the large flag come from the arguments and override those of the element type; the unnamed
// parameters are ignored.
char *array_set_element(const char *a, int nsubs, const int32_t *subs, const ZPVar *value, bool isnull, int32_t,
                        int32_t elmlen, bool, char, bool large) {
  ArrElemInfo ei = arr_elem_info(arr_elem(a));
  ei.typlen = elmlen;
  ei.large = large;
  ZPVar none{};
  return set_element(a, nsubs, subs, isnull ? &none : value, isnull, ei, kSetElemTexts);
}

namespace {
namespace arrset {

// The target converted to an array of the source's element type.
const char *convert_target(ZPVar *v, const char *a, int32_t to_elem) {
  const int32_t from = arr_elem(a) & 0x7fff, to = to_elem & 0x7fff;
  ZPVar tmp{};
  bool ok = false;
  try {
    ok = convert_array_elems(v, TID_ARR_BASE + from, &tmp, TID_ARR_BASE + to, -1);
  } catch (const ZPEx &x) {
    // Errors above the ordinary level pass through; the others are replaced by the single message
    // about differing element types.
    if (x.level > ZP_ERROR) throw;
    ok = false;
  }
  if (!ok || var_is_null(&tmp)) {
    var_free(&tmp);
    arr_raise("无法将不同类型的元素更新到原数组中");
  }
  var_move(v, &tmp);
  return arr_of(v);
}

// The cursor of a fill: target and destination positions with their item
// numbers and bitmaps.
struct Fill {
  const char *tp;
  int32_t ti;
  const unsigned char *tbm;
  char *dp;
  int32_t di;
  char *dbm;
  const ArrElemInfo *ei;
  void copy_target(int32_t n) {
    if (n <= 0) return;
    const int32_t b = array_copy(dp, n, tp, ti, tbm, *ei);
    dp += b;
    tp += b;
    if (dbm) array_bitmap_copy(dbm, di, reinterpret_cast<const char *>(tbm), ti, n);
    ti += n;
    di += n;
  }
  // Steps over an old item that is being replaced; the destination side is advanced by the caller.
  void skip_target() {
    tp = array_seek(tp, ti, tbm, 1, *ei);
    ti++;
  }
};

}  // namespace arrset
}  // namespace
using namespace arrset;

// Contract: the target in v with the slice [lo, hi] replaced by the first
// items of src, in row-major order; see the steps below. A NULL target gives
// NULL and a NULL source the target unchanged. Subscript lists are adjusted
// in place (0 stands for a subscript not given).
void array_set_slice(ZPVar *v, int32_t *lo, int32_t *hi, int nsubs, ZPVar *src, ZPVar *result) {
  const char *a = arr_of(v);
  if (!a) return var_set_null(result);
  const char *s = arr_of(src);
  if (!s) {
    var_copy(result, v);
    return;
  }
  if ((arr_elem(a) & 0x7fff) != (arr_elem(s) & 0x7fff)) a = convert_target(v, a, arr_elem(s));
  const int32_t elem = arr_elem(a);
  const ArrElemInfo ei = arr_elem_info(elem);
  if (!ei.type || !(ei.type->out || (ei.large && convert_func(TID_CHAR, TID_CHAR))))
    arr_raise("不支持的数据类型(%s)", arr_type_name(elem));
  if (nsubs < 0 || nsubs > ARR_MAXDIM) arr_raise("新数组的维度(%d)错误", arr_ndim(a));
  const int32_t src_n = arr_nitems(s);
  const unsigned char *sbm = reinterpret_cast<const unsigned char *>(arr_bitmap(s));
  const char *sdata = s + arr_data_start(s);
  const int ndim = arr_ndim(a);

  if (ndim == 0) {
    int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM];
    for (int i = 0; i < nsubs; i++) {
      // With no existing bounds to fall back on, both ends of each subscript must be given.
      if (lo[i] == 0 || hi[i] == 0) arr_raise("错误的开始(%d)或结束(%d)下标", lo[i], hi[i]);
      if (lo[i] > hi[i]) arr_raise("起始下标(%d)不能大于结束下标(%d)", lo[i], hi[i]);
      const int64_t size = static_cast<int64_t>(hi[i]) - lo[i] + 1;
      if (size > ARR_MAX_ITEMS) arr_raise("数组的大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(size), ARR_MAX_BYTES);
      dims[i] = static_cast<int32_t>(size);
      lbs[i] = lo[i];
    }
    const int32_t want = ArrayGetNItems(nsubs, dims);
    if (src_n < want) arr_raise("原数组大小(%d)小于当前数组大小(%d)", src_n, want);
    ZPVar *vals;
    bool *nulls;
    int32_t cnt;
    deconstruct_array(s, &vals, &nulls, &cnt);
    // Only the first items the dimensions call for are used: a five-item source assigned to [1:3]
    // gives up three and the rest is ignored.
    char *out = construct_md_array(vals, nulls, nsubs, dims, lbs, elem);
    set_arraytype_to_blob(out, result);
    return;
  }
  if (ndim < nsubs || ndim > ARR_MAXDIM) arr_raise("新数组的维度(%d)错误", ndim);

  int32_t dims[ARR_MAXDIM], lbs[ARR_MAXDIM], odims[ARR_MAXDIM], olbs[ARR_MAXDIM];
  arr_dims(a, dims, lbs);
  // dims and lbs may grow below; this second copy keeps the old bounds, which the one-dimensional
  // copy needs to split the old items.
  arr_dims(a, odims, olbs);
  const unsigned char *tbm = reinterpret_cast<const unsigned char *>(arr_bitmap(a));
  bool bitmap = tbm || sbm;
  int32_t added_before = 0;
  int32_t slo[ARR_MAXDIM], shi[ARR_MAXDIM];
  if (ndim == 1) {
    if (nsubs < 1) lo[0] = 0, hi[0] = 0;
    if (lo[0] == 0) lo[0] = lbs[0];
    if (lo[0] > hi[0]) arr_raise("起始下标(%d)不能大于结束下标(%d)", lo[0], hi[0]);
    const int64_t lb = lbs[0], size = dims[0];
    int64_t nlb = lb, nsize = size, after = 0;
    if (lo[0] < lb) {
      added_before = static_cast<int32_t>(lb - lo[0]);
      nsize += lb - lo[0];
      nlb = lo[0];
    }
    if (hi[0] >= lb + size) {
      after = hi[0] - (lb + size) + 1;
      nsize += after;
    }
    // Any extension by more than one slot gets a bitmap, even when the slice fills all the added
    // slots: [4:6] on [1:3] leaves no gap, [5:6] leaves slot 4 NULL.
    if (added_before > 1 || after > 1) bitmap = true;
    if (nsize > INT32_MAX) arr_raise("数组的大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(nsize), ARR_MAX_BYTES);
    dims[0] = static_cast<int32_t>(nsize);
    lbs[0] = static_cast<int32_t>(nlb);
    slo[0] = lo[0];
    shi[0] = hi[0];
  } else {
    for (int i = 0; i < ndim; i++) {
      const int32_t ub = static_cast<int32_t>(static_cast<int64_t>(lbs[i]) + dims[i] - 1);
      // Trailing dimensions without a subscript are covered whole, so a[2:2] on a 3 by 4 array
      // replaces four items.
      if (i >= nsubs) {
        slo[i] = lbs[i];
        shi[i] = ub;
        continue;
      }
      if (lo[i] == 0) lo[i] = lbs[i];
      if (hi[i] == 0) hi[i] = ub;
      if (lo[i] > hi[i]) arr_raise("结束下标(%d)无法小于开始下标(%d)", hi[i], lo[i]);
      // Several dimensions never grow, since the slice must lie inside the existing bounds.
      if (lo[i] < lbs[i] || hi[i] > ub) arr_raise("新数组的维度越界(%d:%d)", lo[i], hi[i]);
      slo[i] = lo[i];
      shi[i] = hi[i];
    }
  }
  const int32_t nitems = ArrayGetNItems(ndim, dims);
  ArrayCheckBounds(ndim, dims, lbs);
  int64_t slice_n = 1;
  // The slice lies inside dims, so its count cannot exceed nitems and fits 32 bits.
  for (int i = 0; i < ndim; i++) slice_n *= static_cast<int64_t>(shi[i]) - slo[i] + 1;
  if (slice_n > src_n) arr_raise("原数组容量(%d)小于当前数组大小(%d)", src_n, static_cast<int32_t>(slice_n));
  const int32_t head = 16 + 8 * ndim + (bitmap ? (nitems + 7) / 8 : 0);
  // The bytes of just the source items used; NULL ones among them add nothing.
  const int32_t new_data = static_cast<int32_t>(array_seek(sdata, 0, sbm, static_cast<int32_t>(slice_n), ei) - sdata);
  const char *tdata = a + arr_data_start(a);
  const int32_t old_bytes = arr_total(a) - arr_data_start(a);
  const int32_t old_n = arr_nitems(a);

  if (ndim > 1) {
    const int32_t old_slice = array_slice_size(tdata, tbm, ndim, dims, lbs, slo, shi, ei);
    const int64_t total = static_cast<int64_t>(head) + old_bytes - old_slice + new_data;
    if (total - head > ARR_MAX_BYTES)
      arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(total - head), ARR_MAX_BYTES);
    char *out = create_array_envelope(ndim, dims, lbs, static_cast<int32_t>(total), elem, bitmap ? head : 0);
    ArrSliceWalk w;
    arr_slice_geometry(ndim, dims, lbs, slo, shi, &w);
    Fill f{tdata, 0, tbm, out + head, 0, bitmap ? out + 16 + 8 * ndim : nullptr, &ei};
    // The fill alternates kept and replaced items. For [1:2][2:3] of a 3 by 4 array with lower
    // bounds of 1, it copies item 0, replaces 1 and 2, copies 3 and 4, replaces 5 and 6, then
    // copies the last five.
    f.copy_target(w.start);
    const char *sp = sdata;
    int32_t si = 0;
    int32_t curr[ARR_MAXDIM] = {};
    int j = ndim - 1;
    do {
      // j is the dimension where the last carry stopped, and its dist is the run of old items to
      // keep before the next slice item.
      f.copy_target(w.dist[j]);
      const bool present = abit(sbm, si);
      if (present) {
        const int32_t n = array_copy(f.dp, 1, sp, si, sbm, ei);
        f.dp += n;
        sp += n;
      }
      if (f.dbm) put_bit(f.dbm, f.di, present);
      si++;
      f.di++;
      f.skip_target();
    } while ((j = mda_next_tuple(ndim, curr, w.span)) != -1);
    f.copy_target(old_n - f.ti);
    set_arraytype_to_blob(out, result);
    return;
  }

  // One dimension: the old items before the slice, the source items, the
  // old items after it.
  const int64_t lb0 = olbs[0], ub0 = static_cast<int64_t>(olbs[0]) + odims[0] - 1;
  const int64_t ov_start = lo[0] > lb0 ? lo[0] : lb0, ov_end = hi[0] < ub0 ? hi[0] : ub0;
  // Capped at the old end, so a slice starting past it keeps every old item: [5:6] on [1:3] gives
  // 3 before, 0 replaced and 0 after.
  const int32_t items_before = static_cast<int32_t>((ov_start < ub0 + 1 ? ov_start : ub0 + 1) - lb0);
  const int32_t replaced = ov_end >= ov_start ? static_cast<int32_t>(ov_end - ov_start + 1) : 0;
  // Starting no earlier than ov_start covers a slice wholly in front: [-3:-2] on [1:3] keeps 0
  // before and all 3 after.
  const int64_t after_from = ov_end + 1 > ov_start ? ov_end + 1 : ov_start;
  const int32_t items_after = ub0 + 1 - after_from > 0 ? static_cast<int32_t>(ub0 + 1 - after_from) : 0;
  const char *p_before_end = array_seek(tdata, 0, tbm, items_before, ei);
  const int32_t bytes_before = static_cast<int32_t>(p_before_end - tdata);
  const int32_t after_item = odims[0] - items_after;
  const char *p_after = array_seek(tdata, 0, tbm, after_item, ei);
  const int32_t bytes_after = static_cast<int32_t>(tdata + old_bytes - p_after);
  const int64_t total = static_cast<int64_t>(head) + bytes_before + new_data + bytes_after;
  if (total - head > ARR_MAX_BYTES)
    arr_raise("数组大小(%d)超过了最大允许值(%d)", static_cast<int32_t>(total - head), ARR_MAX_BYTES);
  char *out = create_array_envelope(1, dims, lbs, static_cast<int32_t>(total), elem, bitmap ? head : 0);
  char *p = out + head;
  std::memcpy(p, tdata, static_cast<size_t>(bytes_before));
  p += bytes_before;
  std::memcpy(p, sdata, static_cast<size_t>(new_data));
  p += new_data;
  std::memcpy(p, p_after, static_cast<size_t>(bytes_after));
  if (bitmap) {
    // Slots left between the slice and the old items are not written and stay zero, hence NULL.
    // For [-3:-2] on [1:3] the slice takes bits 0 and 1, the old items bits 4 to 6, and bits 2 and
    // 3 remain NULL.
    char *bm = out + 16 + 8;
    const char *tb = reinterpret_cast<const char *>(tbm), *sb = reinterpret_cast<const char *>(sbm);
    array_bitmap_copy(bm, added_before, tb, 0, items_before);
    array_bitmap_copy(bm, lo[0] - lbs[0], sb, 0, static_cast<int32_t>(slice_n));
    array_bitmap_copy(bm, added_before + items_before + replaced, tb, after_item, items_after);
  }
  set_arraytype_to_blob(out, result);
}
