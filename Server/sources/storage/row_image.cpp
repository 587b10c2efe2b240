// Stored row images: heap, index-organised and hash rows, and the LZ4
// compression of heap rows.
#include "storage/row_image.h"

#include <lz4.h>

#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"
#include "storage/srow_int.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

inline void put_be16(char *p, int v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
inline int get_be16(const char *p) {
  return static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]);
}

// Writes -1 (no before-image) into the 8 bytes at p.
inline void put_no_undo(char *p) { std::memset(p, 0xFF, 8); }

// Allocates and zeroes a row image of len bytes plus the spare bytes, and
// fills its serialised row at hdr from the record's cells (plain rules).
char *build_plain_image(MemCtx *ctx, Record *record, int hdr, int sz_limit, int total_limit) {
  int n = record->col_num;
  srow_check_cols(n);
  int64_t d = srow_cells_len(record->cols, n);
  int64_t srow_len = srow_hdr_len_of(n, srow_wide_for(d)) + d;
  srow_check_len(srow_len, sz_limit);
  srow_check_len(hdr + srow_len, total_limit);
  char *img = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(hdr + srow_len + ROW_SPARE_LEN)));
  srow_fill(record->cols, n, img + hdr, static_cast<int>(d));
  return img;
}

// ---- table-aware heap rows ---------------------------------------------------

inline bool fixed_char_kind(int32_t tid) { return tid == TID_CHAR || tid == TID_BIT || tid == TID_VARBIT; }

inline int32_t field_tid(const Field *f) { return f->type ? f->type->type_id : 0; }

// The data bytes a column takes in a heap row of the table. A NULL in a
// column that may not hold one raises 134 with the column's name.
int64_t table_cell_len(const Table *t, const Field *f, ZPVar *v) {
  if (!f) return srow_cells_len(v, 1);
  if (f->deleted) return 0;
  if (v->flags & VAR_OBJECT) return srow_cells_len(v, 1);
  if (srow_cell_is_null(v)) {
    if (t->transfer || (!f->not_null && !f->is_serial)) return f->varying ? 0 : f->stored_len;
    zp_raise(ZP_ERROR, ERR_NULL_VAL, f->name ? f->name : "");
  }
  int32_t tid = field_tid(f);
  if (tid == TID_NUM) return f->stored_len;
  if (fixed_char_kind(tid) && !f->varying && f->scale > 0 && f->stored_len > static_cast<int32_t>(v->len))
    return f->stored_len;
  return v->len;
}

// Fills the serialised row at row of a zeroed image by the table's column
// rules; data_len is the sum the sizing pass found.
void fill_table_srow(const Table *t, Record *record, char *row, int data_len) {
  int n = record->col_num;
  srow_put_header(row, n, data_len);
  bool wide = srow_wide_for(data_len);
  auto *slots = reinterpret_cast<uint8_t *>(row) + 2 + (n + 7) / 8;
  char *cursor = row + srow_hdr_len_of(n, wide);
  int off = 0;
  for (int i = 0; i < n; i++) {
    ZPVar *v = &record->cols[i];
    const Field *f = i < t->field_num ? &t->fields[i] : nullptr;
    if (i > 0) srow_put_slot(slots, wide, i, off);
    int add;
    if (f && f->deleted) {
      srow_put_null(row, i);
      add = 0;
    } else if (!f || (v->flags & VAR_OBJECT)) {
      if (srow_cell_is_null(v)) {
        srow_put_null(row, i);
        add = static_cast<int>(v->len);
      } else if (v->flags & VAR_OBJECT) {
        fill_obj_col(reinterpret_cast<SRow *>(row), v, cursor, off, i);
        continue;
      } else {
        add = static_cast<int>(v->len);
        std::memcpy(cursor, var_data(v), v->len);
      }
    } else if (srow_cell_is_null(v)) {
      srow_put_null(row, i);
      add = f->varying ? 0 : f->stored_len;
    } else if (field_tid(f) == TID_NUM) {
      add = f->stored_len;
      int copy = static_cast<int>(v->len) < add ? static_cast<int>(v->len) : add;
      std::memcpy(cursor, var_data(v), static_cast<size_t>(copy));
    } else {
      add = static_cast<int>(v->len);
      std::memcpy(cursor, var_data(v), v->len);
      if (fixed_char_kind(field_tid(f)) && !f->varying && f->scale > 0 && f->stored_len > add) add = f->stored_len;
    }
    cursor += add;
    off += add;
  }
}

// What the sizing pass decided for one column of a row of at most
// kPlannedCols columns, so that the filling pass writes it without asking
// the column rules again: a NULL (bit set, add zero bytes reserved), the
// first copy bytes of the value followed by zeros up to add, or an object
// cell written by the plain rules.
enum ColWay : uint8_t { kWayNull, kWayBytes, kWayObject };
struct ColPlan {
  int64_t size;  // what the column adds to the row's data length
  int32_t add;   // how far the filling pass moves on
  int32_t copy;
  ColWay way;
};
constexpr int kPlannedCols = 64;

// The column rules of table_cell_len, with the way the filling pass takes.
inline ColPlan plan_cell(const Table *t, const Field *f, ZPVar *v) {
  if (f && f->deleted) return {0, 0, 0, kWayNull};
  if (!f || (v->flags & VAR_OBJECT)) {
    const int64_t size = srow_cells_len(v, 1);
    const auto len = static_cast<int32_t>(v->len);
    if (srow_cell_is_null(v)) return {size, len, 0, kWayNull};
    if (v->flags & VAR_OBJECT) return {size, 0, 0, kWayObject};
    return {size, len, len, kWayBytes};
  }
  if (srow_cell_is_null(v)) {
    if (t->transfer || (!f->not_null && !f->is_serial)) {
      const int32_t add = f->varying ? 0 : f->stored_len;
      return {add, add, 0, kWayNull};
    }
    zp_raise(ZP_ERROR, ERR_NULL_VAL, f->name ? f->name : "");
  }
  const auto len = static_cast<int32_t>(v->len);
  const int32_t tid = field_tid(f);
  if (tid == TID_NUM) return {f->stored_len, f->stored_len, len < f->stored_len ? len : f->stored_len, kWayBytes};
  if (fixed_char_kind(tid) && !f->varying && f->scale > 0 && f->stored_len > len)
    return {f->stored_len, f->stored_len, len, kWayBytes};
  return {len, len, len, kWayBytes};
}

// Copies n value bytes; the common widths of inline values as single moves.
inline void put_value_bytes(char *to, const char *from, int n) {
  switch (n) {
    case 1: *to = *from; return;
    case 2: std::memcpy(to, from, 2); return;
    case 4: std::memcpy(to, from, 4); return;
    case 8: std::memcpy(to, from, 8); return;
    default: std::memcpy(to, from, static_cast<size_t>(n)); return;
  }
}

// make_heap_row for a row of at most kPlannedCols columns: one pass sizes
// and decides each column, the other writes what was decided.
Row *make_planned_heap_row(MemCtx *ctx, Table *table, Record *record, bool compress) {
  const int n = record->col_num;
  const int nf = table->field_num;
  ColPlan plan[kPlannedCols];
  int64_t d = 0;
  for (int i = 0; i < n; i++) {
    plan[i] = plan_cell(table, i < nf ? &table->fields[i] : nullptr, &record->cols[i]);
    d += plan[i].size;
  }
  const bool wide = srow_wide_for(d);
  const int64_t len = ROW_HDR_LEN + srow_hdr_len_of(n, wide) + d;
  srow_check_len(len, SROW_MAX_LEN);
  char *img = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len + ROW_SPARE_LEN)));
  char *row = img + ROW_HDR_LEN;
  srow_put_header(row, n, static_cast<int>(d));
  auto *slots = reinterpret_cast<uint8_t *>(row) + 2 + (n + 7) / 8;
  char *cursor = row + srow_hdr_len_of(n, wide);
  int off = 0;
  for (int i = 0; i < n; i++) {
    if (i > 0) srow_put_slot(slots, wide, i, off);
    const ColPlan &c = plan[i];
    ZPVar *v = &record->cols[i];
    switch (c.way) {
      case kWayNull: srow_put_null(row, i); break;
      case kWayBytes: put_value_bytes(cursor, var_data(v), c.copy); break;
      case kWayObject:
        fill_obj_col(reinterpret_cast<SRow *>(row), v, cursor, off, i);
        continue;
    }
    cursor += c.add;
    off += c.add;
  }
  put_no_undo(img);
  Row *r = reinterpret_cast<Row *>(img);
  return compress ? row_compress(ctx, r, static_cast<int>(len)) : r;
}

}  // namespace

Row *make_heap_row(MemCtx *ctx, Table *table, Record *record, bool compress) {
  int n = record->col_num;
  srow_check_cols(n);
  if (n <= kPlannedCols) return make_planned_heap_row(ctx, table, record, compress);
  int64_t d = 0;
  for (int i = 0; i < n; i++)
    d += table_cell_len(table, i < table->field_num ? &table->fields[i] : nullptr, &record->cols[i]);
  int64_t len = ROW_HDR_LEN + srow_hdr_len_of(n, srow_wide_for(d)) + d;
  srow_check_len(len, SROW_MAX_LEN);
  char *img = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len + ROW_SPARE_LEN)));
  fill_table_srow(table, record, img + ROW_HDR_LEN, static_cast<int>(d));
  put_no_undo(img);
  Row *row = reinterpret_cast<Row *>(img);
  return compress ? row_compress(ctx, row, static_cast<int>(len)) : row;
}

Row *make_heap_row(MemCtx *ctx, Record *record, bool compress) {
  char *img = build_plain_image(ctx, record, ROW_HDR_LEN, SROW_MAX_LEN, SROW_MAX_LEN);
  put_no_undo(img);
  Row *row = reinterpret_cast<Row *>(img);
  return compress ? row_compress(ctx, row, row_len(row)) : row;
}

BRow *make_iot_row(MemCtx *ctx, Record *record) {
  char *img = build_plain_image(ctx, record, BROW_HDR_LEN, BROW_MAX_SROW, SROW_MAX_LEN);
  put_no_undo(img + 6);
  return reinterpret_cast<BRow *>(img);
}

BRow *make_iot_row(MemCtx *ctx, BRow *old, Record *record) {
  SRow *os = brow_srow(old);
  int on = srow_col_num(os);
  for (int i = 0; i < record->col_num && i < on; i++) {
    ZPVar *v = &record->cols[i];
    if (!srow_cell_is_null(v) || (v->flags2 & 0x02) || srow_is_null(os, i)) continue;
    int len;
    const char *p = srow_col(os, i, &len);
    if (v->flags2 & VAR2_OWNS_OBJ) var_clear(v);
    if (len > 8) {
      v->val.ptr = const_cast<char *>(p);
      v->flags = VAR_NOTNULL | VAR_BYPTR;
    } else {
      v->val.i8 = 0;
      if (len > 0) std::memcpy(v->val.bytes, p, static_cast<size_t>(len));
      v->flags = VAR_NOTNULL;
    }
    v->len = static_cast<uint32_t>(len);
  }
  return make_iot_row(ctx, record);
}

namespace {

// The serialised-row length of a record by the plain rules; raises 1300 and
// 230.
int hash_srow_len(Record *record, int64_t *data_len) {
  int n = record->col_num;
  srow_check_cols(n);
  int64_t d = srow_cells_len(record->cols, n);
  int64_t len = srow_hdr_len_of(n, srow_wide_for(d)) + d;
  srow_check_len(len, SROW_MAX_LEN);
  *data_len = d;
  return static_cast<int>(len);
}

}  // namespace

HashRow *make_hash_row(MemCtx *ctx, Record *record) {
  int64_t d;
  int len = hash_srow_len(record, &d);
  auto *hr = static_cast<HashRow *>(mc_alloc0(ctx, offsetof(HashRow, body) + static_cast<size_t>(len)));
  srow_fill(record->cols, record->col_num, hr->body, static_cast<int>(d));
  return hr;
}

HashRow *make_hash_row(SGACtl &area, Record *record) {
  int64_t d;
  int len = hash_srow_len(record, &d);
  size_t total = offsetof(HashRow, body) + static_cast<size_t>(len);
  auto *hr = static_cast<HashRow *>(alloc_sga_mem(&area, static_cast<int>(total)));
  if (!hr) return nullptr;
  std::memset(hr, 0, total);
  srow_fill(record->cols, record->col_num, hr->body, static_cast<int>(d));
  return hr;
}

// ---- compression ---------------------------------------------------------------

// Contract: the bytes from offset 20 (L = length - 20) are compressed into a
// new block of ctx; the compressed image is kept only when (C + 8) / L, in
// single precision, is below 0.8, and then row (a block of a memory context)
// is freed; otherwise the new block is freed and row returned. The returned
// image is followed by 8 zero bytes.
Row *row_compress(MemCtx *ctx, Row *row, int length) {
  int l = length - 20;
  if (l <= 0) return row;
  int bound = LZ4_compressBound(l);
  char *img = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(bound) + ROW_ZHDR_LEN + ROW_SPARE_LEN));
  const char *src = row_bytes(row);
  int c = LZ4_compress_default(src + 20, img + ROW_ZHDR_LEN, l, bound);
  if (c <= 0 || static_cast<float>(c + 8) / static_cast<float>(l) >= 0.8f) {
    mc_free(img);
    return row;
  }
  std::memcpy(img, src, 20);
  img[18] = static_cast<char>(img[18] | ROW_COMPRESSED);
  put_be16(img + 20, c);
  put_be16(img + 22, l);
  std::memset(img + 24, 0, 4);
  std::memset(img + ROW_ZHDR_LEN + c, 0, ROW_SPARE_LEN);
  mc_free(row);
  return reinterpret_cast<Row *>(img);
}

namespace {

// Makes out's owned buffer hold at least need bytes (a new buffer of need,
// or a replacement of grown bytes when the present one is smaller) and
// returns it. When src lies inside the present buffer the buffer is not
// touched: a new one is returned in *fresh for the caller to install after
// reading src.
char *out_buffer(ZPVar *out, uint32_t need, uint32_t grown, const char *src, char **fresh) {
  *fresh = nullptr;
  if (out->buf && src >= out->buf && src < out->buf + out->cap) {
    *fresh = static_cast<char *>(mc_alloc(curr_mem(), need));
    return *fresh;
  }
  if (!out->buf) {
    out->buf = static_cast<char *>(mc_alloc(curr_mem(), need));
    out->cap = need;
  } else if (out->cap < need) {
    mc_free(out->buf);
    out->buf = static_cast<char *>(mc_alloc(curr_mem(), grown));
    out->cap = grown;
  }
  return out->buf;
}

void install_fresh(ZPVar *out, char *fresh, uint32_t cap) {
  if (!fresh) return;
  mc_free(out->buf);
  out->buf = fresh;
  out->cap = cap;
}

// Frees an object the cell owns, keeping its length field.
void drop_owned_obj(ZPVar *out) {
  if (!(out->flags2 & VAR2_OWNS_OBJ)) return;
  uint32_t len = out->len;
  var_clear(out);
  out->len = len;
}

[[noreturn]] void raise_damaged() { zp_raise(ZP_SYSEX, ERR_TUP_DATA); }

}  // namespace

void row_decompress(Row *row, ZPVar *out) {
  const char *src = row_bytes(row);
  int c = get_be16(src + 20);
  int l = get_be16(src + 22);
  uint32_t need = static_cast<uint32_t>(l) + 21;
  drop_owned_obj(out);
  char *fresh;
  char *dst = out_buffer(out, need, 2 * static_cast<uint32_t>(l) + 41, src, &fresh);
  dst[20 + l] = 0;
  if (LZ4_decompress_safe(src + ROW_ZHDR_LEN, dst + 20, c, l) != l) {
    mc_free(fresh);
    raise_damaged();
  }
  std::memcpy(dst, src, 20);
  dst[18] = static_cast<char>(dst[18] & ~ROW_COMPRESSED);
  install_fresh(out, fresh, need);
  out->val.ptr = out->buf;
  out->flags = static_cast<uint8_t>((out->flags & ~VAR_OBJECT) | VAR_BYPTR);
}

void row_decompress(SRow *body, ZPVar *out) {
  const char *src = reinterpret_cast<const char *>(body);
  int c = get_be16(src + 2);
  int l = get_be16(src + 4);
  const char *block = src + 10;
  drop_owned_obj(out);
  if (l + 2 <= 8) {
    char small[8] = {};
    if (l > 0 && LZ4_decompress_safe(block, small + 2, c, l) != l) raise_damaged();
    small[0] = static_cast<char>(src[0] & ~SROW_COMPRESSED);
    small[1] = src[1];
    std::memcpy(out->val.bytes, small, 8);
    out->flags &= static_cast<uint8_t>(~(VAR_BYPTR | VAR_OBJECT));
    return;
  }
  uint32_t need = static_cast<uint32_t>(l) + 3;
  char *fresh;
  char *dst = out_buffer(out, need, 2 * (static_cast<uint32_t>(l) + 2) + 1, src, &fresh);
  dst[l + 2] = 0;
  if (LZ4_decompress_safe(block, dst + 2, c, l) != l) {
    mc_free(fresh);
    raise_damaged();
  }
  dst[0] = static_cast<char>(src[0] & ~SROW_COMPRESSED);
  dst[1] = src[1];
  install_fresh(out, fresh, need);
  out->val.ptr = out->buf;
  out->flags = static_cast<uint8_t>((out->flags & ~VAR_OBJECT) | VAR_BYPTR);
}

// ---- readers -------------------------------------------------------------------

int row_len(const Row *row) {
  const char *p = reinterpret_cast<const char *>(row);
  if (row_is_compressed(row)) return ROW_ZHDR_LEN + get_be16(p + 20);
  return ROW_HDR_LEN + srow_len(reinterpret_cast<const SRow *>(p + ROW_HDR_LEN));
}

int64_t brow_rec_id(const BRow *row) {
  const uint8_t *p = brow_ubytes(row);
  int64_t id = 0;
  for (int i = 0; i < 6; i++) id = id << 8 | p[i];
  return id;
}

// Contract: see row_image.h. The old buffer is forgotten before the new
// one is taken, so that a failed allocation leaves no freed pointer behind.
char *row_image_out(ZPVar *out, int len) {
  var_clear(out);
  uint32_t need = static_cast<uint32_t>(len);
  if (!out->buf || out->cap < need) {
    uint32_t size = out->buf ? 2 * need + 1 : need + 1;
    if (out->buf) mc_free(out->buf);
    out->buf = nullptr;
    out->buf = static_cast<char *>(mc_alloc(curr_mem(), size));
    out->cap = size - 1;
  }
  out->buf[len] = 0;
  out->len = need;
  out->val.ptr = out->buf;
  out->flags = static_cast<uint8_t>(VAR_NOTNULL | VAR_BYPTR);
  return out->buf;
}
