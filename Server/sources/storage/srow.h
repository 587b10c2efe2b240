// Serialised rows: the flat byte image of n values that system views, sorts,
// spill files, messages and the stored row images share.
//
// Layout (offsets from the first byte):
//   0      bits 7-6 bits 1-0 of n; bit 5 two-byte offsets; bit 4 bit 10 of n;
//          bits 3-0 row flags (zero as built here)
//   1      bits 9-2 of n
//   2      null bitmap, B = (n + 7) / 8 bytes, bit i % 8 of byte 2 + i / 8
//   2+B    n offset slots of w bytes (w = 2 when the data length is above 255;
//          two-byte slots are big-endian). Slot 0 holds the data length D,
//          slot i (i >= 1) the start of value i within the data.
//   H      the data, H = 2 + B + n * w; the row is H + D bytes.
// At most 2047 values (error 1300) and 59999 bytes (error 230).
#pragma once

#include <cstdint>
#include <cstring>

#include "types/zpvar.h"

struct MemCtx;
struct Record;

// The row image; only ever reached through a pointer to its first byte.
struct SRow;

enum : int {
  SROW_MAX_COLS = 2047,
  SROW_MAX_LEN = 59999,
};

// Bits of byte 0 of a row.
enum : uint8_t {
  SROW_WIDE = 0x20,        // two-byte offset slots
  SROW_COMPRESSED = 0x08,  // the body is an LZ4 block (stored row images)
  SROW_FLAGS = 0x0F,       // the row-flag bits
};

// ---- builders ----------------------------------------------------------------

// The data length of n cells (object references measured by count_obj_len);
// 0 when n <= 0.
int count_vars_len(ZPVar *values, int n);
// The data length of one object-reference cell: the packed length of an
// object, varray or nested table (also stored as the cell's length), 0 for
// other composite kinds, 8 + length for an in-memory large value, else the
// cell's length.
int count_obj_len(ZPVar *value);
// Writes one object-reference cell at cursor (value i of row) and advances
// cursor and offset; a composite that is not stored gets its NULL bit. The
// caller has written the cell's offset slot.
void fill_obj_col(SRow *row, ZPVar *value, char *&cursor, int &offset, int i);

// Builds the row of n cells into row, which holds header_length + data_length
// bytes; header_length is H for the data length given (see above), and
// data_length at least the cells' data length. Raises 1300 and 230 before
// touching the buffer.
void build_srow(ZPVar *values, int n, char *row, int header_length, int data_length);
// A new row in the current memory context; its length in length.
SRow *make_srow(ZPVar *values, int n, int &length);
// The whole length of the row make_srow(values, n, length) builds, and its
// data length in *data_len (the header length is the difference); raises
// 1300 and 230 as make_srow does.
int srow_size_of(ZPVar *values, int n, int *data_len);
// On entry length is the capacity of buffer: the row is built there when it
// fits, else in a new block of the current context. The recorded data length
// is at least 2 (extra bytes zero).
SRow *make_srow(ZPVar *values, int n, char *buffer, int &length);
// Builds the row into out: inline when it is at most 8 bytes, else in its
// owned buffer; out becomes a not-NULL value of the row's length. A row
// without data bytes gets one zero byte more.
SRow *make_srow(ZPVar *values, int n, ZPVar *out);
// The length make_srow(values, n, out) gives out (a row without data bytes
// one byte more), and the row's data length in *data_len; raises 1300 and
// 230 as make_srow does.
int srow_cell_size_of(ZPVar *values, int n, int *data_len);
// Writes at row the len bytes make_srow(values, n, out) gives out, where len
// and data_len come from srow_cell_size_of over the same values: a row built
// where it is used (a message buffer) instead of being copied there. room is
// how many bytes at row may be written (at least len); bytes past len may be
// cleared.
void srow_fill_cell(ZPVar *values, int n, char *row, int len, int data_len, int room);

// Rows of a few plain cells whose data fit one-byte slots (the rows the
// scan workers send), sized and written in one short pass each: the same
// bytes as srow_cell_size_of and srow_fill_cell, without their per-cell
// object and slot-width cases.
enum : int { SROW_PLAIN_MAX_COLS = 64 };

// Contract: for 1 <= n <= SROW_PLAIN_MAX_COLS cells none of which is an
// object reference (NULL or not) and whose lengths add up to at most 255,
// the length srow_cell_size_of gives and the data length in *data_len;
// otherwise -1 (*data_len untouched), and the row takes srow_cell_size_of
// and srow_fill_cell. Such a row raises neither 1300 nor 230.
inline int srow_plain_cell_size(const ZPVar *values, int n, int *data_len) {
  if (n < 1 || n > SROW_PLAIN_MAX_COLS) return -1;
  uint64_t d = 0;
  for (int i = 0; i < n; i++) {
    if ((values[i].flags & VAR_OBJECT) != 0) return -1;
    d += values[i].len;
  }
  if (d > 255) return -1;
  *data_len = static_cast<int>(d);
  return 2 + (n + 7) / 8 + n + static_cast<int>(d) + (d == 0 ? 1 : 0);
}

// Writes at row the row that srow_plain_cell_size sized (data_len as it
// gave it): exactly the length it gave, no byte more.
[[gnu::always_inline]] inline void srow_fill_plain_cell(const ZPVar *values, int n, char *row, int data_len) {
  auto *p = reinterpret_cast<uint8_t *>(row);
  const int nb = (n + 7) / 8;
  p[0] = static_cast<uint8_t>((n & 3) << 6);  // one-byte slots, n below 1024
  p[1] = static_cast<uint8_t>(n >> 2);
  uint8_t *nulls = p + 2;
  nulls[0] = 0;
  if (nb > 1) std::memset(nulls + 1, 0, static_cast<size_t>(nb - 1));
  uint8_t *slots = nulls + nb;
  slots[0] = static_cast<uint8_t>(data_len);
  char *cur = reinterpret_cast<char *>(slots + n);
  uint32_t off = 0;
  for (int i = 0; i < n; i++) {
    const ZPVar *v = &values[i];
    if (i > 0) slots[i] = static_cast<uint8_t>(off);
    const uint32_t l = v->len;
    const bool by_ptr = (v->flags & VAR_BYPTR) != 0;
    if ((v->flags & VAR_NOTNULL) == 0 || (by_ptr && v->val.ptr == nullptr)) {
      // A NULL cell keeps its length, as zero bytes.
      nulls[i >> 3] = static_cast<uint8_t>(nulls[i >> 3] | (1u << (i & 7)));
      std::memset(cur, 0, l);
    } else {
      // Up to 16 bytes by two fixed-size copies that overlap (the
      // compiler writes each as one move), longer ones by the library.
      const char *from = by_ptr ? static_cast<const char *>(v->val.ptr) : v->val.bytes;
      if (l >= 8 && l <= 16) {
        std::memcpy(cur, from, 8);
        std::memcpy(cur + l - 8, from + l - 8, 8);
      } else if (l >= 4 && l < 8) {
        std::memcpy(cur, from, 4);
        std::memcpy(cur + l - 4, from + l - 4, 4);
      } else if (l >= 2 && l < 4) {
        std::memcpy(cur, from, 2);
        std::memcpy(cur + l - 2, from + l - 2, 2);
      } else if (l == 1) {
        *cur = *from;
      } else if (l > 16) {
        std::memcpy(cur, from, l);
      }
    }
    cur += l;
    off += l;
  }
  // A row without data bytes is one zero byte longer.
  if (data_len == 0) *cur = 0;
}
// A new row in ctx of the record's cells; recorded data length at least 2.
SRow *make_srow(MemCtx *ctx, Record *record);

// ---- readers -----------------------------------------------------------------

inline const uint8_t *srow_bytes(const SRow *row) { return reinterpret_cast<const uint8_t *>(row); }

// The value count n.
inline int srow_col_num(const SRow *row) {
  const uint8_t *p = srow_bytes(row);
  return p[1] * 4 + (p[0] >> 6) + ((p[0] & 0x10) ? 1024 : 0);
}
inline bool srow_wide(const SRow *row) { return (srow_bytes(row)[0] & SROW_WIDE) != 0; }
// The header length H.
inline int srow_hdr_len(const SRow *row) {
  int n = srow_col_num(row);
  return 2 + (n + 7) / 8 + n * (srow_wide(row) ? 2 : 1);
}
// Slot i of a row of n values.
inline int srow_slot(const SRow *row, int n, int i) {
  const uint8_t *s = srow_bytes(row) + 2 + (n + 7) / 8;
  return srow_wide(row) ? (s[2 * i] << 8 | s[2 * i + 1]) : s[i];
}
// The recorded data length D (0 for a row of no values).
inline int srow_data_len(const SRow *row) {
  int n = srow_col_num(row);
  return n > 0 ? srow_slot(row, n, 0) : 0;
}
// The whole length H + D of an uncompressed row.
inline int srow_len(const SRow *row) { return srow_hdr_len(row) + srow_data_len(row); }
inline bool srow_is_null(const SRow *row, int i) {
  return (srow_bytes(row)[2 + i / 8] >> (i % 8)) & 1;
}
// The bytes of value i (0 <= i < n) and their count in *len; NULL values
// have their reserved bytes here too. Inline: the evaluator reads every
// column operand of a filter through it, row after row.
inline const char *srow_col(const SRow *row, int i, int *len) {
  const int n = srow_col_num(row);
  const int start = i == 0 ? 0 : srow_slot(row, n, i);
  const int end = i < n - 1 ? srow_slot(row, n, i + 1) : srow_slot(row, n, 0);
  *len = end - start;
  return reinterpret_cast<const char *>(row) + srow_hdr_len(row) + start;
}
// The bytes of value i and their count in *len, reading the header once;
// null when i is not below the value count or value i is NULL. The column
// reads of expressions go through it, row after row: always inlined, so
// that a caller that grows (the evaluator's operand dispatch) keeps it in
// line.
[[gnu::always_inline]] inline const char *srow_col_if_set(const SRow *row, int i, int *len) {
  const uint8_t *b = srow_bytes(row);
  const int n = b[1] * 4 + (b[0] >> 6) + ((b[0] & 0x10) ? 1024 : 0);
  if (i < 0 || i >= n || ((b[2 + i / 8] >> (i % 8)) & 1)) return nullptr;
  const int nb = (n + 7) / 8;
  const uint8_t *sl = b + 2 + nb;
  const int next = i < n - 1 ? i + 1 : 0;
  int start, end, hdr;
  if (b[0] & SROW_WIDE) {
    start = i == 0 ? 0 : (sl[2 * i] << 8 | sl[2 * i + 1]);
    end = sl[2 * next] << 8 | sl[2 * next + 1];
    hdr = 2 + nb + 2 * n;
  } else {
    start = i == 0 ? 0 : sl[i];
    end = sl[next];
    hdr = 2 + nb + n;
  }
  *len = end - start;
  return reinterpret_cast<const char *>(b) + hdr + start;
}
// A row's header decoded once, for reading several of its values: the
// value count, where the slots and the values start, and the slot width.
struct SRowCols {
  const uint8_t *b;
  const uint8_t *slots;
  int n;
  int hdr;
  bool wide;
};
[[gnu::always_inline]] inline void srow_cols_open(const SRow *row, SRowCols *c) {
  const uint8_t *b = srow_bytes(row);
  c->b = b;
  c->n = b[1] * 4 + (b[0] >> 6) + ((b[0] & 0x10) ? 1024 : 0);
  const int nb = (c->n + 7) / 8;
  c->slots = b + 2 + nb;
  c->wide = (b[0] & SROW_WIDE) != 0;
  c->hdr = 2 + nb + (c->wide ? 2 * c->n : c->n);
}
// srow_col_if_set over a decoded header: the same bytes, length and null.
[[gnu::always_inline]] inline const char *srow_cols_get(const SRowCols *c, int i, int *len) {
  const uint8_t *b = c->b, *sl = c->slots;
  if (i < 0 || i >= c->n || ((b[2 + i / 8] >> (i % 8)) & 1)) return nullptr;
  const int next = i < c->n - 1 ? i + 1 : 0;
  int start, end;
  if (c->wide) {
    start = i == 0 ? 0 : (sl[2 * i] << 8 | sl[2 * i + 1]);
    end = sl[2 * next] << 8 | sl[2 * next + 1];
  } else {
    start = i == 0 ? 0 : sl[i];
    end = sl[next];
  }
  *len = end - start;
  return reinterpret_cast<const char *>(b) + c->hdr + start;
}
// Puts value i into out: NULL, a copy in the inline bytes when it is at most
// 8 bytes, else a pointer into the row. Whatever out owned is released first.
void srow_get_var(const SRow *row, int i, ZPVar *out);
