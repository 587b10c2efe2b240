// The block records of a system backup file: how one data block of a data
// tablespace is written and read back.
//
// A record is an i32 block number and an i16 code, then by code:
//   above 0: i16 gap G, the block's first code bytes, its last
//            (size - code - G) bytes (the slot directory); the G bytes of
//            the free gap are left out and read back as zeros;
//   -1:      i16 length m, the block's first m bytes, the rest zeros;
//   0:       the whole block;
//   -2:      nothing, a block of zeros.
// The form follows the block's kind (low 7 bits of byte 10) and its slot
// count (u16 at 16): kinds 1-13 the gap form, 14-16 the length form, kind 0
// without slots the empty form, anything else the whole block. A block
// whose header does not describe a consistent gap is written whole.
#pragma once

#include <cstdint>
#include <string>

enum { SYSBK_CODE_WHOLE = 0, SYSBK_CODE_HEAD = -1, SYSBK_CODE_EMPTY = -2 };

// Appends the record of block blk_no (size bytes at blk) to out; returns
// the record's code.
int sysbk_put_block(const char *blk, int size, int32_t blk_no, std::string &out);

// A source of record bytes: read up to n bytes, the number delivered.
struct SysbkIn {
  virtual ~SysbkIn() = default;
  virtual int64_t read(void *buf, int64_t n) = 0;
};

// Contract: reads the next record into blk (size bytes); false at the end
// of the records (no byte left). Raises 822 naming what is wrong for a
// negative block number, one below first, a gap below 0, head plus gap
// above size, a length outside 0..size, an unknown code or a record cut
// short.
bool sysbk_get_block(SysbkIn &in, int size, int32_t first, int32_t &blk_no, char *blk);
// The same, but an empty block (all zeros) is told by `empty` and its image
// is not written to blk.
bool sysbk_next_block(SysbkIn &in, int size, int32_t first, int32_t &blk_no, char *blk, bool &empty);
