// The flat form read byte by byte (types/udt_flat.h).
#include "types/udt_flat.h"

#include <cstring>

#include "frame/error.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

// Opening a form checks its header, total length and whole offsets table once and leaves the
// result in a UdtFlat. The member reader relies on that result and checks nothing itself, so it
// may only follow a successful open. The field getters open the form anew on each call, then turn
// the member's bytes into a value cell. The single-member object reader works without a UdtFlat
// and checks just the member asked for, so it can accept a form that a full open rejects.
uint32_t read_w(const uint8_t *p, int w) {
  switch (w) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

int32_t read_i4(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The start of member i in the data area.
uint32_t member_start(const UdtFlat &f, int i) {
  // Slot 0 of the table holds L, since the first member's start is always 0; slot i therefore
  // holds the start of member i.
  return i == 0 ? 0 : read_w(f.p + f.head + f.width * i, f.width);
}

}  // namespace

// Reads one byte without knowing the length, so a non-null flat must have at least that byte.
int32_t get_udt_type(const void *flat) {
  if (flat == nullptr) return 0;
  switch (static_cast<const uint8_t *>(flat)[0] >> 4) {
    case 0: return TID_OBJECT;
    case 1: return TID_VARRAY;
    case 2: return TID_NTABLE;
    default: return 0;
  }
}

// Contract: the kind byte names a form; the header fits in len; n >= 0;
// n = 0 is exactly the header; else the width is 1, 2 or 4, L equals len,
// the offsets table fits, and the offsets rise from 0 and stay within the
// data area.
bool udt_flat_open(const void *flat, uint32_t len, UdtFlat &f) {
  f = UdtFlat{};
  if (flat == nullptr || len < 1) return false;
  const auto *p = static_cast<const uint8_t *>(flat);
  f.p = p;
  f.kind = get_udt_type(p);
  if (f.kind == 0) return false;
  f.head = f.kind == TID_OBJECT ? kUdtObjHead : kUdtCollHead;
  if (len < static_cast<uint32_t>(f.head)) return false;
  if (f.kind == TID_OBJECT) {
    int16_t n;
    std::memcpy(&n, p + 1, 2);
    f.count = n;
  } else {
    f.elem_type = read_i4(p + 1);
    f.count = read_i4(p + 5);
  }
  if (f.count < 0) return false;
  // The width nibble is not looked at here, and width stays 0.
  if (f.count == 0) {
    f.total = static_cast<uint32_t>(f.head);
    return len == f.total;
  }
  f.width = p[0] & 0x0F;
  if (f.width != 1 && f.width != 2 && f.width != 4) return false;
  // Computed in 64 bits: a count of 2^30 at width 4 would wrap to 0 in 32 bits and pass the length
  // test.
  const uint64_t table_end = static_cast<uint64_t>(f.head) + static_cast<uint64_t>(f.width) * f.count;
  if (table_end > len) return false;
  f.total = read_w(p + f.head, f.width);
  if (f.total != len) return false;
  const uint32_t data_len = len - static_cast<uint32_t>(table_end);
  uint32_t prev = 0;
  for (int i = 1; i < f.count; i++) {
    const uint32_t s = member_start(f, i);
    // Equal offsets are allowed, as they mark a NULL member. The upper bound also keeps the last
    // member's length, data_len - s, from wrapping.
    if (s < prev || s > data_len) return false;
    prev = s;
  }
  return true;
}

void udt_flat_open_checked(const void *flat, uint32_t len, UdtFlat &f) {
  if (!udt_flat_open(flat, len, f)) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
}

void udt_flat_member(const UdtFlat &f, int i, const uint8_t **data, uint32_t *len) {
  const uint32_t base = static_cast<uint32_t>(f.head + f.width * f.count);
  const uint32_t data_len = f.total - base;
  const uint32_t s = member_start(f, i);
  // The last member has no following offset and ends with the data. Object members of 2, 0 and 3
  // bytes give width 1, L 11 and offsets 2, 2: member 1 spans 2 to 2 (NULL), member 2 spans 2 to
  // 5.
  const uint32_t e = i + 1 < f.count ? member_start(f, i + 1) : data_len;
  *data = f.p + base + s;
  *len = e - s;
}

bool udt_flat_object_member(const void *flat, uint32_t len, int i, const uint8_t **data, uint32_t *mlen) {
  *data = nullptr;
  *mlen = 0;
  if (flat == nullptr || len < static_cast<uint32_t>(kUdtObjHead)) return false;
  const auto *p = static_cast<const uint8_t *>(flat);
  if ((p[0] >> 4) != 0) return false;
  int16_t n;
  std::memcpy(&n, p + 1, 2);
  if (n < 0) return false;
  if (n == 0) return len == static_cast<uint32_t>(kUdtObjHead);
  const int w = p[0] & 0x0F;
  if (w != 1 && w != 2 && w != 4) return false;
  const uint32_t base = static_cast<uint32_t>(kUdtObjHead + w * n);
  if (base > len || read_w(p + kUdtObjHead, w) != len) return false;
  if (i < 0 || i >= n) return true;
  const uint32_t data_len = len - base;
  const uint32_t s = i == 0 ? 0 : read_w(p + kUdtObjHead + w * i, w);
  const uint32_t e = i + 1 < n ? read_w(p + kUdtObjHead + w * (i + 1), w) : data_len;
  // With s <= e and e <= data_len, s needs no bound of its own.
  if (s > e || e > data_len) return false;
  *data = p + base + s;
  *mlen = e - s;
  return true;
}

int32_t get_udt_member_count(const void *flat, uint32_t len) {
  if (get_udt_type(flat) == 0) return 0;
  UdtFlat f;
  udt_flat_open_checked(flat, len, f);
  return f.count;
}

void udt_flat_size(int head, int64_t n, int64_t sum, int32_t *width, int64_t *total) {
  if (n == 0) {
    *width = 0;
    *total = head;
    return;
  }
  int32_t w = 4;
  // The width depends on the total it helps to make up: head 3, n 3 and sum 250 give 256 at width
  // 1, one too many, so width 2 is taken and L is 259.
  if (head + n + sum < 256)
    w = 1;
  else if (head + 2 * n + sum < 65535)
    w = 2;
  *width = w;
  *total = head + w * n + sum;
}

namespace {

void set_member(const uint8_t *d, uint32_t n, ZPVar *out) {
  var_clear(out);
  if (n == 0) {
    var_set_null(out);
    return;
  }
  out->len = n;
  if (n <= 8) {
    // Zeroes all eight bytes first, so a shorter member leaves no stale bytes behind it; it is not
    // sign-extended.
    out->val.i8 = 0;
    std::memcpy(out->val.bytes, d, n);
    out->flags = VAR_NOTNULL;
  } else {
    out->val.ptr = const_cast<uint8_t *>(d);
    out->flags = VAR_NOTNULL | VAR_BYPTR;
  }
}

void coll_field(const void *flat, uint32_t len, int index, ZPVar *out, int32_t kind) {
  UdtFlat f;
  udt_flat_open_checked(flat, len, f);
  if (f.kind != kind) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  if (index < 1 || index > f.count) zp_raise(ZP_ERROR, ERR_SUBSCRIPT_RANGE, index);
  const uint8_t *d;
  uint32_t n;
  udt_flat_member(f, index - 1, &d, &n);
  set_member(d, n, out);
}

}  // namespace

void get_object_field(const void *flat, uint32_t len, int index, ZPVar *out) {
  UdtFlat f;
  udt_flat_open_checked(flat, len, f);
  if (f.kind != TID_OBJECT) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  // A negative index gives NULL as well, unlike the collection readers, which raise.
  if (index < 0 || index >= f.count) {
    var_clear(out);
    var_set_null(out);
    return;
  }
  const uint8_t *d;
  uint32_t n;
  udt_flat_member(f, index, &d, &n);
  set_member(d, n, out);
}

void get_varray_field(const void *flat, uint32_t len, int index, ZPVar *out) {
  coll_field(flat, len, index, out, TID_VARRAY);
}

void get_ttable_field(const void *flat, uint32_t len, int index, ZPVar *out) {
  coll_field(flat, len, index, out, TID_NTABLE);
}

int udt_bytes_compare(const char *a, int alen, const char *b, int blen) {
  const int n = alen < blen ? alen : blen;
  // A byte order, not a value order: little-endian 256 (00 01) sorts before 1 (01 00).
  const int r = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return alen == blen ? 0 : alen < blen ? -1 : 1;
}
