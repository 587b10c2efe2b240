// Stored row images: the heap row `Row`, the index-organised row `BRow` and
// the in-memory hash row `HashRow`, each a serialised row (storage/srow.h)
// behind a fixed header, and the LZ4 compression of heap rows.
//
// Heap row (offsets from the first byte):
//   0-7    undo position of the before-image, host order; -1 as built
//   8-13   writer's transaction id, 48 bits big-endian; 0 as built
//   14-16  row lock id, 24 bits big-endian; 0 as built
//   17     zero
//   18..   the serialised row; its byte 0 (byte 18) carries bit 0 deleted,
//          bit 2 continued in the overflow store, bit 3 compressed body
// Compressed heap row (bit 3 of byte 18): bytes 0-19 as above, C (LZ4 block
// length) at 20-21 and L (expanded length of bytes 20..) at 22-23, both
// big-endian, 24-27 zero, the LZ4 block from 28.
// At most 59999 bytes.
//
// BRow: bytes 0-5 the record id (48 bits big-endian), 6-13 undo position
// (-1 as built), 14-19 writer's transaction id, 20-22 row lock id, 23 zero,
// the serialised row from 24; never compressed.
//
// HashRow: the bucket link and the hash value (zero as built), then the
// serialised row.
//
// Every builder returns a block of its context holding the image followed by
// zero bytes: 8 spare bytes after a Row or BRow, none after a HashRow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/srow.h"

struct MemCtx;
struct Record;
struct SGACtl;
struct Table;

struct Row;
struct BRow;

struct HashRow {
  HashRow *next;
  uint32_t hash;
  char body[];  // the serialised row
};
static_assert(offsetof(HashRow, body) == 12, "the serialised row follows the hash value");

enum : int {
  ROW_HDR_LEN = 18,     // bytes before a heap row's serialised row
  BROW_HDR_LEN = 24,    // bytes before an index-organised row's serialised row
  ROW_ZHDR_LEN = 28,    // bytes before the LZ4 block of a compressed heap row
  ROW_SPARE_LEN = 8,    // zero bytes after a Row or BRow image
  BROW_MAX_SROW = 59975,
};

// Bits of byte 18 of a heap row (byte 0 of its serialised row).
enum : uint8_t {
  ROW_DELETED = 0x01,
  ROW_CONTINUED = 0x04,
  ROW_COMPRESSED = 0x08,
};

// ---- builders ----------------------------------------------------------------

// A heap row for an insert into table: each column's bytes follow its
// descriptor (fixed-length CHAR, BIT, VARBIT and NUMERIC take their preset
// length; NULLs reserve it; deleted columns are NULL and take nothing). NULL
// in a NOT NULL or serial column raises 134 naming the column, except while
// the table's rows are being moved (transfer flag). Compressed when compress
// is set and it pays.
Row *make_heap_row(MemCtx *ctx, Table *table, Record *record, bool compress);
// A heap row of the record's values by the plain serialised-row rules.
Row *make_heap_row(MemCtx *ctx, Record *record, bool compress);
// An index-organised row of the record's values; record id zero.
BRow *make_iot_row(MemCtx *ctx, Record *record);
// The same for an update: NULL cells of record not marked as assigned
// (flags2 0x02) first take old's value; the filled cells point into old when
// the value is longer than 8 bytes.
BRow *make_iot_row(MemCtx *ctx, BRow *old, Record *record);
// A hash row of the record's values from ctx.
HashRow *make_hash_row(MemCtx *ctx, Record *record);
// The same from a shared-memory area; null, raising nothing, when the area
// cannot supply the space.
HashRow *make_hash_row(SGACtl &area, Record *record);

// The compressed image of the heap row of length bytes when its LZ4 block
// plus 8 bytes is below 80 % of the bytes from offset 20; else row itself.
// Frees whichever of the two images it does not return.
Row *row_compress(MemCtx *ctx, Row *row, int length);
// Expands a compressed heap row into out's owned buffer (out points to it;
// its length field is left as it was). Raises 14 when the block is damaged.
void row_decompress(Row *row, ZPVar *out);
// Expands a compressed serialised row (the body of a compressed heap row,
// from its byte 0) into out: inline when 2 + L bytes fit in 8, else in the
// owned buffer. Raises 14 when the block is damaged.
void row_decompress(SRow *body, ZPVar *out);

// ---- readers -----------------------------------------------------------------

inline char *row_bytes(Row *row) { return reinterpret_cast<char *>(row); }
inline const uint8_t *row_ubytes(const Row *row) { return reinterpret_cast<const uint8_t *>(row); }
inline const uint8_t *brow_ubytes(const BRow *row) { return reinterpret_cast<const uint8_t *>(row); }

// The serialised row of an uncompressed heap row.
inline SRow *row_srow(Row *row) { return reinterpret_cast<SRow *>(row_bytes(row) + ROW_HDR_LEN); }
inline SRow *brow_srow(BRow *row) { return reinterpret_cast<SRow *>(reinterpret_cast<char *>(row) + BROW_HDR_LEN); }
inline SRow *hash_row_srow(HashRow *row) { return reinterpret_cast<SRow *>(row->body); }

inline bool row_is_compressed(const Row *row) { return (row_ubytes(row)[18] & ROW_COMPRESSED) != 0; }
// The image length: 28 + C when compressed, else 18 + the serialised row.
int row_len(const Row *row);
inline int brow_len(BRow *row) { return BROW_HDR_LEN + srow_len(brow_srow(row)); }

// Makes out a not-NULL value of len bytes held by pointer in its owned
// buffer (len + 1 bytes at first, 2 * len + 1 when it must grow), with a 0
// byte after them, and returns the buffer for the caller to fill. The row
// readers of both kinds of table copy their images with it.
char *row_image_out(ZPVar *out, int len);

// The 48-bit record id of an index-organised row.
int64_t brow_rec_id(const BRow *row);
