// Chunk allocation and the chunk bitmaps of data and temporary spaces.
//
// Chunk 0 of such a space holds the bitmap blocks: a block carries its change
// number (+0), its unit count (+12), its free count (+16) and the bitmap
// bytes from +20, bit (c mod 8) of global byte c / 8 describing chunk c.
#pragma once

#include <cstdint>

#include "txn/xlog.h"

struct Tablespace;

enum {
  BMP_OFF_UNITS = 12,
  BMP_OFF_FREES = 16,
  BMP_OFF_BITS = 20,
};

// Redo records of space operations (host byte order; the stamp is filled by
// the redo writer); 4-byte packed so that lengths are exact.
#pragma pack(push, 4)
struct XInitBmpBlk {
  uint16_t type;
  uint16_t rsv;
  int32_t stamp;
  uint64_t rsv2;
  uint32_t space_id;
  uint32_t blk;
  uint32_t units;
};
struct XAllocChunk {
  uint16_t type;
  uint16_t rsv;
  int32_t stamp;
  uint64_t chg_no;
  uint32_t space_id;
  uint32_t frees;
  uint32_t byte_idx;
  uint8_t value;
  uint8_t pad[3];
};
struct XFreeChunk {
  uint16_t type;
  uint16_t rsv;
  int32_t stamp;
  uint64_t chg_no;
  uint32_t space_id;
  uint32_t chunk;
  uint32_t frees;
  uint32_t byte_idx;
  uint8_t value;
  uint8_t pad[3];
};
struct XAppendChunk {
  uint16_t type;
  uint16_t rsv;
  int32_t stamp;
  uint64_t chg_no;
  uint32_t space_id;
  uint32_t blk;
  uint32_t units;
  uint32_t frees;
};
struct XAppendSpace {
  uint16_t type;
  uint16_t rsv;
  int32_t stamp;
  uint64_t zero;
  uint32_t space_id;
  uint32_t kind;
  int64_t size;
};
#pragma pack(pop)
static_assert(sizeof(XInitBmpBlk) == 28 && sizeof(XAllocChunk) == 32 && sizeof(XFreeChunk) == 36 &&
                  sizeof(XAppendChunk) == 32 && sizeof(XAppendSpace) == 32,
              "space redo record sizes");

// Number of 0 bits of each byte value.
extern const uint8_t FreeNum[256];

void init_data_tablespace(Tablespace *space);
void build_space_ctl(Tablespace *space);
void rebuild_space_bitmaps(Tablespace *space);
void check_space_bitmaps(Tablespace *space);
void check_all_spaces();
// One chunk of a temporary (odd) or data space; *space > 0 names the space,
// else one is chosen and returned. 0 when no chunk could be had.
int32_t alloc_chunk(int temporary, int32_t *space);
void free_chunk(int32_t space_id, int32_t chunk);
bool is_used_unit(int32_t space_id, int32_t chunk);
// Writes the XAppendSpace record of a grown file.
void xlog_append_space(Tablespace *space, int64_t size);

// Replay of the records above; non-zero when applied or not applicable.
int redo_init_bmp_blk(const void *item);
int redo_alloc_chunk(const void *item);
int redo_free_chunk(const void *item);
int redo_append_chunk(const void *item);
int redo_append_space(const void *item);
