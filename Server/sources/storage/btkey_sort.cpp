// Sort of index rows by key images: see btkey_sort.h.
#include "storage/btkey_sort.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/cs_mb.h"
#include "storage/btlet.h"
#include "types/datetime/dt_cmp.h"
#include "types/numeric/decimal.h"
#include "types/numeric/int_type.h"
#include "types/numeric/numeric_type.h"
#include "types/type_table.h"
#include "types/string/char_type.h"
#include "types/ttype.h"

namespace {

enum { IMG_NONE = 0, IMG_I1, IMG_I2, IMG_I4, IMG_I8, IMG_UTF8, IMG_DEC };

// The powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A NUMERIC's image: its value as the nearest double, the double's bits
// turned so that unsigned order is numeric order. Only a magnitude below
// 2^53 with at most 22 places has one: the quotient of two exact doubles
// is then rounded once, and rounding never reverses two values' order
// (equal images still leave the compare to decide).
bool dec_img(const char *v, int len, uint64_t *out) {
  if (len < 1 || len > DEC_MAX_LEN) return false;
  const auto flag = static_cast<uint8_t>(v[0]);
  if ((flag & DEC_OVF) != 0) return false;
  const int scale = flag & DEC_SCALE_MASK;
  if (scale >= static_cast<int>(sizeof kExactPow10 / sizeof kExactPow10[0])) return false;
  uint64_t m = 0;
  for (int i = len - 1; i >= 1; i--) {
    const auto b = static_cast<uint8_t>(v[i]);
    if (i > 7 && b != 0) return false;
    m = (m << 8) | b;
  }
  if (m >= (uint64_t{1} << 53)) return false;
  double x = static_cast<double>(m) / kExactPow10[scale];
  if ((flag & DEC_NEG) != 0 && m != 0) x = -x;
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  *out = (u >> 63) != 0 ? ~u : u | (uint64_t{1} << 63);
  return true;
}

}  // namespace

// Contract: the integer types and the dates, times and timestamps without
// zone (their compare reads one native integer) have images, whole below
// 64 bits; NUMERIC has images that are not whole (dec_img); the character
// types compared by str_cmp have
// text images when the thread's collation is one of the general UTF-8
// comparisons (zp_strnncollsp_utf8); every other type has none.
BtKeyImg bt_key_img_of(int t) {
  BtKeyImg k;
  k.desc = (t & 0x8000) != 0;
  const int tid = t & 0x7FFF;
  const TType *tt = tid < SYS_DTYPE_SLOTS ? sys_dtypes[tid] : nullptr;
  if (tt == nullptr || tt->compare == nullptr) return k;
  if (tt->compare == tiny_cmp) k.kind = IMG_I1;
  else if (tt->compare == short_cmp) k.kind = IMG_I2;
  else if (tt->compare == int_cmp) k.kind = IMG_I4;
  else if (tt->compare == long_cmp || tt->compare == datetime_cmp) k.kind = IMG_I8;
  else if (tt->compare == date_cmp || tt->compare == time_cmp) k.kind = IMG_I4;
  else if (tt->compare == static_cast<TypeCompareFn>(numeric_cmp)) k.kind = IMG_DEC;
  if (k.kind != IMG_NONE) {
    // A 64-bit integer's largest value shares NULL's image: only narrower
    // integers tell every value and NULL apart.
    k.whole = k.kind != IMG_I8 && k.kind != IMG_DEC;
    return k;
  }
  if (tt->compare == str_cmp) {
    const CharSet *cs = str_db_cset();
    if (cs != nullptr && cs->collation_ops != nullptr && cs->collation_ops->strnncollsp == zp_strnncollsp_utf8) {
      k.kind = IMG_UTF8;
      k.cs = cs;
    }
  }
  return k;
}

// Contract: NULL sorts above every value (all ones); a descending column
// takes the complement, so its NULL sorts first as the negated compare
// puts it. An integer maps to its value with the sign bit flipped (a value
// of another width than the type's has no image); a text has its trailing
// NUL bytes cut as str_cmp cuts them, then its first k.skip bytes (a
// shorter text has no image).
bool bt_key_img(const BtKeyImg &k, const char *v, int len, uint64_t *out) {
  uint64_t img = ~uint64_t{0};
  if (v != nullptr) {
    int64_t x = 0;
    switch (k.kind) {
      case IMG_I1:
        if (len != 1) return false;
        x = static_cast<int8_t>(v[0]);
        break;
      case IMG_I2: {
        if (len != 2) return false;
        int16_t y;
        std::memcpy(&y, v, 2);
        x = y;
        break;
      }
      case IMG_I4: {
        if (len != 4) return false;
        int32_t y;
        std::memcpy(&y, v, 4);
        x = y;
        break;
      }
      case IMG_I8:
        if (len != 8) return false;
        std::memcpy(&x, v, 8);
        break;
      case IMG_DEC:
        if (!dec_img(v, len, &img)) return false;
        break;
      case IMG_UTF8: {
        while (len > 0 && v[len - 1] == 0) --len;
        if (len < 0) len = 0;
        if (static_cast<size_t>(len) < k.skip) return false;
        if (!zp_utf8_sort_prefix(k.cs, reinterpret_cast<const uchar *>(v) + k.skip,
                                 static_cast<size_t>(len) - k.skip, k.narrow, &img))
          return false;
        break;
      }
      default:
        return false;
    }
    if (k.kind != IMG_UTF8 && k.kind != IMG_DEC) img = static_cast<uint64_t>(x) ^ (uint64_t{1} << 63);
  }
  *out = k.desc ? ~img : img;
  return true;
}

// Contract: the leading columns of kinds IMG_I1, IMG_I2 and IMG_I4 while
// their widths add up to 64 bits or less; fewer than two: none.
BtKeyPack bt_key_pack_of(const uint16_t *types, int n) {
  BtKeyPack p;
  int bits = 0;
  for (int i = 0; i < n && i < BtKeyPack::kMaxCols; i++) {
    const BtKeyImg k = bt_key_img_of(types[i]);
    const int bytes = k.kind == IMG_I1 ? 1 : k.kind == IMG_I2 ? 2 : k.kind == IMG_I4 ? 4 : 0;
    if (bytes == 0 || bits + 8 * bytes > 64) break;
    p.col[p.cols] = k;
    p.bytes[p.cols] = bytes;
    p.cols++;
    bits += 8 * bytes;
  }
  if (p.cols < 2) p.cols = 0;
  return p;
}

// Contract: each value, read as a signed integer of its width, has its
// sign bit flipped (unsigned order is then signed order) and, for a
// descending column, every bit of its width complemented; the first
// column ends up in the most significant bits used.
bool bt_key_pack(const BtKeyPack &p, const BtKeyVal *vals, uint64_t *out) {
  uint64_t img = 0;
  for (int i = 0; i < p.cols; i++) {
    const BtKeyVal &v = vals[i];
    const int bytes = p.bytes[i];
    if (v.v == nullptr || v.len != bytes) return false;
    uint64_t u;
    if (bytes == 4) {
      uint32_t y;
      std::memcpy(&y, v.v, 4);
      u = y;
    } else if (bytes == 2) {
      uint16_t y;
      std::memcpy(&y, v.v, 2);
      u = y;
    } else {
      u = static_cast<uint8_t>(v.v[0]);
    }
    const int bits = 8 * bytes;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    u ^= uint64_t{1} << (bits - 1);
    if (p.col[i].desc) u = ~u & mask;
    img = (img << bits) | u;
  }
  *out = img;
  return true;
}

namespace {

// The length of a text value without the trailing NUL bytes str_cmp cuts.
size_t text_len(const BtKeyVal &v) {
  int len = v.len;
  while (len > 0 && v.v[len - 1] == 0) --len;
  return len > 0 ? static_cast<size_t>(len) : 0;
}

}  // namespace

// Contract: texts skip the longest run of leading whole characters whose
// bytes every non-NULL text holds alike (their comparison walks those
// characters as equal and decides on the rest as it would on the rests
// alone), then take narrow images when all of them can, else wide ones.
bool bt_key_images(BtKeyImg &k, const BtKeyVal *vals, size_t n, uint64_t *out) {
  k.skip = 0;
  k.narrow = false;
  if (k.kind == IMG_UTF8) {
    const BtKeyVal *first = nullptr;
    size_t common = 0;
    for (size_t i = 0; i < n; i++) {
      if (vals[i].v == nullptr) continue;
      const size_t len = text_len(vals[i]);
      if (first == nullptr) {
        first = &vals[i];
        common = len;
        continue;
      }
      size_t c = 0;
      const size_t m = std::min(common, len);
      while (c < m && first->v[c] == vals[i].v[c]) c++;
      common = c;
      if (common == 0) break;
    }
    if (first != nullptr && common > 0)
      k.skip = zp_utf8_whole_prefix(k.cs, reinterpret_cast<const uchar *>(first->v), common);
    for (int narrow = 1; narrow >= 0; narrow--) {
      k.narrow = narrow != 0;
      size_t i = 0;
      for (; i < n; i++)
        if (!bt_key_img(k, vals[i].v, vals[i].len, &out[i])) break;
      if (i == n) return true;
    }
    k.kind = 0;
    return false;
  }
  for (size_t i = 0; i < n; i++)
    if (!bt_key_img(k, vals[i].v, vals[i].len, &out[i])) {
      k.kind = 0;
      return false;
    }
  return true;
}

void bt_sort_leaf_rows(char **rows, size_t count, const uint16_t *types, int n) {
  auto pos_cmp = [](const char *a, const char *b) {
    const int64_t pa = static_cast<int64_t>(irow_pos(a)), pb = static_cast<int64_t>(irow_pos(b));
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
  };
  auto cmp = [&](const char *a, const char *b) {
    const int c = bt_cmp_row(a, BT_LHDR, b, BT_LHDR, types, n);
    return c != 0 ? c : pos_cmp(a, b);
  };
  auto col = [&](const char *r, int i, int *len) { return irow_col(r, BT_LHDR, n, i, len); };
  if (n <= 0) {
    std::sort(rows, rows + count, [&](const char *a, const char *b) { return cmp(a, b) < 0; });
    return;
  }
  auto pos = [](const char *r) { return static_cast<int64_t>(irow_pos(r)); };
  bt_key_sort(rows, count, types, n, col, cmp, pos);
}
