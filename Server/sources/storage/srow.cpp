// Serialised rows: sizing, building and reading.
#include "storage/srow.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"
#include "storage/srow_int.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/udt_pack_iface.h"

namespace {

// The first 32-bit word of a composite value: its kind.
uint32_t obj_kind_word(const ZPVar *v) {
  uint32_t w;
  std::memcpy(&w, v->val.ptr, 4);
  return w;
}

bool is_udt_kind(uint32_t w) { return w == TID_OBJECT || w == TID_VARRAY || w == TID_NTABLE; }

// How an object-reference cell is written.
enum ObjForm { OBJ_UDT, OBJ_LOB_MEM, OBJ_NONE, OBJ_COPY };

// A large-value descriptor is recognised by its 24-bit kind before the
// composite kinds are tested: byte 3 of a character large value holds its
// character set, so its first 32-bit word can exceed the composite limit
// although the value is an ordinary descriptor.
ObjForm obj_form(const ZPVar *v) {
  uint32_t w = obj_kind_word(v);
  if (is_udt_kind(w)) return OBJ_UDT;
  const Blob *b = static_cast<const Blob *>(v->val.ptr);
  if (blob_kind_known(b)) {
    uint32_t k = blob_kind(b);
    return (k == LOB_BORROWED || k == LOB_OWNED) ? OBJ_LOB_MEM : OBJ_COPY;
  }
  return w >= 80 ? OBJ_NONE : OBJ_COPY;
}

inline int64_t cell_len(ZPVar *v) {
  if (srow_cell_is_null(v)) return v->len;
  if (v->flags & VAR_OBJECT) return count_obj_len(v);
  return v->len;
}

// Turns an object, varray or nested-table cell into its packed value, whose
// length the sizing pass stored in the cell.
void pack_udt_cell(ZPVar *v) {
  PlsObj *obj = static_cast<PlsObj *>(v->val.ptr);
  uint32_t n = v->len;
  char small[8] = {};
  if (n <= 8) {
    pack_udt_data(obj, small, static_cast<int>(n));
  } else {
    if (!v->buf) {
      v->buf = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      v->cap = n + 1;
    } else if (v->cap < n + 1) {
      mc_free(v->buf);
      v->buf = static_cast<char *>(mc_alloc(curr_mem(), 2 * static_cast<size_t>(n) + 1));
      v->cap = 2 * n + 1;
    }
    pack_udt_data(obj, v->buf, static_cast<int>(n));
    v->buf[n] = 0;
  }
  if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);  // frees the object, keeps the buffer
  v->flags &= static_cast<uint8_t>(~(VAR_OBJECT | VAR_BYPTR));
  if (n <= 8) {
    std::memcpy(v->val.bytes, small, 8);
  } else {
    v->val.ptr = v->buf;
    v->flags |= VAR_BYPTR;
  }
  v->flags |= VAR_NOTNULL;
  v->len = n;
}

}  // namespace

void srow_check_cols(int n) {
  if (n > SROW_MAX_COLS) zp_raise(ZP_ERROR, ERR_5271);
}

void srow_check_len(int64_t total, int limit) {
  if (total > limit) zp_raise(ZP_ERROR, ERR_REC_LEN);
}

int count_obj_len(ZPVar *value) {
  switch (obj_form(value)) {
    case OBJ_UDT: {
      int n = get_udt_len(static_cast<PlsObj *>(value->val.ptr));
      value->len = static_cast<uint32_t>(n);
      return n;
    }
    case OBJ_LOB_MEM:
      return 8 + static_cast<int>(static_cast<const Blob *>(value->val.ptr)->len);
    case OBJ_NONE:
      return 0;
    case OBJ_COPY:
      break;
  }
  return static_cast<int>(value->len);
}

int64_t srow_cells_len(ZPVar *values, int n) {
  int64_t d = 0;
  for (int i = 0; i < n; i++) d += cell_len(&values[i]);
  return d;
}

int count_vars_len(ZPVar *values, int n) {
  if (n <= 0) return 0;
  int64_t d = srow_cells_len(values, n);
  return d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

void fill_obj_col(SRow *row, ZPVar *value, char *&cursor, int &offset, int i) {
  int add = 0;
  switch (obj_form(value)) {
    case OBJ_UDT:
      pack_udt_cell(value);
      add = static_cast<int>(value->len);
      std::memcpy(cursor, var_data(value), static_cast<size_t>(add));
      break;
    case OBJ_LOB_MEM: {
      const Blob *b = static_cast<const Blob *>(value->val.ptr);
      uint32_t len = b->len;
      cursor[0] = static_cast<char>(LOB_INLINE);  // bytes 1-3 stay zero
      std::memcpy(cursor + 4, &len, 4);
      if (len && b->ref.ptr) std::memcpy(cursor + 8, b->ref.ptr, len);
      add = 8 + static_cast<int>(len);
      break;
    }
    case OBJ_NONE:
      srow_put_null(reinterpret_cast<char *>(row), i);
      break;
    case OBJ_COPY:
      add = static_cast<int>(value->len);
      std::memcpy(cursor, value->val.ptr, static_cast<size_t>(add));
      break;
  }
  cursor += add;
  offset += add;
}

namespace {

// Copies a cell's len bytes; the common integer widths by one fixed-size
// copy each, which the compiler writes as a single move.
inline void copy_cell_bytes(char *to, const char *from, uint32_t len) {
  switch (len) {
    case 1:
      *to = *from;
      return;
    case 2:
      std::memcpy(to, from, 2);
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 8:
      std::memcpy(to, from, 8);
      return;
    default:
      std::memcpy(to, from, len);
  }
}

}  // namespace

void srow_fill(ZPVar *values, int n, char *row, int data_len) {
  srow_put_header(row, n, data_len);
  bool wide = srow_wide_for(data_len);
  auto *slots = reinterpret_cast<uint8_t *>(row) + 2 + (n + 7) / 8;
  char *cursor = row + srow_hdr_len_of(n, wide);
  int off = 0;
  for (int i = 0; i < n; i++) {
    ZPVar *v = &values[i];
    if (i > 0) srow_put_slot(slots, wide, i, off);
    if (srow_cell_is_null(v)) {
      srow_put_null(row, i);
      cursor += v->len;
      off += static_cast<int>(v->len);
    } else if (v->flags & VAR_OBJECT) {
      fill_obj_col(reinterpret_cast<SRow *>(row), v, cursor, off, i);
    } else {
      copy_cell_bytes(cursor, var_data(v), v->len);
      cursor += v->len;
      off += static_cast<int>(v->len);
    }
  }
}

void build_srow(ZPVar *values, int n, char *row, int header_length, int data_length) {
  srow_check_cols(n);
  int h = srow_hdr_len_of(n, srow_wide_for(data_length));
  srow_check_len(static_cast<int64_t>(h > header_length ? h : header_length) + data_length, SROW_MAX_LEN);
  std::memset(row, 0, static_cast<size_t>(h) + static_cast<size_t>(data_length));
  srow_fill(values, n, row, data_length);
}

namespace {

// The recorded data length and the whole length of a row of n cells, with a
// minimum recorded data length; raises 1300 and 230.
struct SRowSize {
  int data_len;
  int total;
};
SRowSize size_srow(ZPVar *values, int n, int min_data) {
  srow_check_cols(n);
  int64_t d = n > 0 ? srow_cells_len(values, n) : 0;
  if (d < min_data) d = min_data;
  int64_t total = srow_hdr_len_of(n, srow_wide_for(d)) + d;
  srow_check_len(total, SROW_MAX_LEN);
  return {static_cast<int>(d), static_cast<int>(total)};
}

}  // namespace

int srow_size_of(ZPVar *values, int n, int *data_len) {
  SRowSize sz = size_srow(values, n, 0);
  *data_len = sz.data_len;
  return sz.total;
}

namespace {

// A row buffer of this many bytes or fewer is cleared whole (see below).
constexpr uint32_t kSmallRow = 64;

// Zeroes the first len bytes of a row buffer of cap bytes. A short row is
// cleared by a fixed-size clear of kSmallRow bytes, which the compiler
// writes as plain stores: the library's clear of a length below its vector
// width uses a masked store, from which the loads of the row's header that
// follow at once (routing, the next operator) cannot take their bytes
// until the store has left the core.
inline void clear_row_room(char *row, uint32_t len, uint32_t cap) {
  if (len <= kSmallRow && cap >= kSmallRow)
    std::memset(row, 0, kSmallRow);
  else
    std::memset(row, 0, len);
}

}  // namespace

SRow *make_srow(ZPVar *values, int n, int &length) {
  SRowSize sz = size_srow(values, n, 0);
  char *row = static_cast<char *>(mc_alloc0(curr_mem(), static_cast<size_t>(sz.total)));
  srow_fill(values, n, row, sz.data_len);
  length = sz.total;
  return reinterpret_cast<SRow *>(row);
}

SRow *make_srow(ZPVar *values, int n, char *buffer, int &length) {
  SRowSize sz = size_srow(values, n, 2);
  char *row = (buffer && sz.total <= length) ? buffer
                                             : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(sz.total)));
  std::memset(row, 0, static_cast<size_t>(sz.total));
  srow_fill(values, n, row, sz.data_len);
  length = sz.total;
  return reinterpret_cast<SRow *>(row);
}

SRow *make_srow(ZPVar *values, int n, ZPVar *out) {
  SRowSize sz = size_srow(values, n, 0);
  uint32_t total = static_cast<uint32_t>(sz.total) + (sz.data_len == 0 ? 1 : 0);
  if (out->flags2 & VAR2_OWNS_OBJ) var_clear(out);
  char *row;
  if (total <= 8) {
    out->val.i8 = 0;
    row = out->val.bytes;
    out->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
  } else {
    if (!out->buf) {
      const uint32_t cap = std::max<uint32_t>(total + 1, kSmallRow);
      out->buf = static_cast<char *>(mc_alloc(curr_mem(), cap));
      out->cap = cap;
    } else if (out->cap < total + 1) {
      mc_free(out->buf);
      out->buf = static_cast<char *>(mc_alloc(curr_mem(), 2 * static_cast<size_t>(total) + 1));
      out->cap = 2 * total + 1;
    }
    row = out->buf;
    clear_row_room(row, total + 1, out->cap);
    out->val.ptr = row;
    out->flags = static_cast<uint8_t>((out->flags & ~VAR_OBJECT) | VAR_BYPTR);
  }
  srow_fill(values, n, row, sz.data_len);
  out->flags |= VAR_NOTNULL;
  out->len = total;
  return reinterpret_cast<SRow *>(row);
}

int srow_cell_size_of(ZPVar *values, int n, int *data_len) {
  SRowSize sz = size_srow(values, n, 0);
  *data_len = sz.data_len;
  return sz.total + (sz.data_len == 0 ? 1 : 0);
}

void srow_fill_cell(ZPVar *values, int n, char *row, int len, int data_len, int room) {
  clear_row_room(row, static_cast<uint32_t>(len), room > 0 ? static_cast<uint32_t>(room) : 0);
  srow_fill(values, n, row, data_len);
}

SRow *make_srow(MemCtx *ctx, Record *record) {
  int n = record->col_num;
  SRowSize sz = size_srow(record->cols, n, 2);
  char *row = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(sz.total)));
  srow_fill(record->cols, n, row, sz.data_len);
  return reinterpret_cast<SRow *>(row);
}

// ---- readers -----------------------------------------------------------------

void srow_get_var(const SRow *row, int i, ZPVar *out) {
  var_clear(out);
  if (srow_is_null(row, i)) return;
  int len;
  const char *p = srow_col(row, i, &len);
  if (len > 8) {
    out->val.ptr = const_cast<char *>(p);
    out->flags = VAR_NOTNULL | VAR_BYPTR;
  } else {
    if (len > 0) std::memcpy(out->val.bytes, p, static_cast<size_t>(len));
    out->flags = VAR_NOTNULL;
  }
  out->len = static_cast<uint32_t>(len);
}

Record *make_record(MemCtx *ctx, int n) {
  auto *r = static_cast<Record *>(mc_alloc0(ctx, sizeof(Record) + static_cast<size_t>(n) * sizeof(ZPVar)));
  r->col_num = static_cast<int16_t>(n);
  return r;
}
