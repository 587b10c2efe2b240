// The stored forms of a LOB store: units of the blocks, unit addresses, the
// data unit header, index units, the allocation bit map of block 0 and the
// positions of a LOB's units under its control record (LobCtl, declared with
// the large values in types/string/lob_store.h).
//
// Every block of a local store's chunk except block 0 holds four units of L
// = (block size - 12) / 4 bytes from offset 12; a unit is a 16-byte header
// and L - 16 data bytes, or an index unit of 16 zero bytes and N = (L - 16)
// / 8 unit addresses. A LOB's data are numbered as if its 120-byte control
// record came first, so the first unit carries L - 136 data bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "types/string/lob_store.h"

enum : int {
  LOB_BLK_HDR = 12,       // units start here in a unit block
  LOB_TUP_LEN = 16,       // data unit header; index entries also start here
  LOB_CTL_LEN = 120,      // the control record, at unit offset 16
  LOB_MAP_GOVERNED = 12,  // i32 units the map governs
  LOB_MAP_FREE = 16,      // i32 free units
  LOB_MAP_BYTES = 20,     // one byte per pair of blocks
  LOB_KIND_MAP = 17,      // block kind of a formatted bit map
  LOB_KIND_UNIT = 18,     // block kind of a unit block (and of a map an allocation wrote)
  LOB_MAX_WRITE_OFF = 2048,
};
constexpr uint64_t LOB_UNDO_NONE = ~0ull;

// ---- sizes by block size ------------------------------------------------------------
inline int lob_unit_len(int blk_size) { return (blk_size - LOB_BLK_HDR) / 4; }
inline int lob_unit_data(int blk_size) { return lob_unit_len(blk_size) - LOB_TUP_LEN; }
inline int lob_idx_entries(int blk_size) { return lob_unit_data(blk_size) / 8; }
// Offset of unit u in its block.
inline int lob_unit_off(int blk_size, int u) { return LOB_BLK_HDR + u * lob_unit_len(blk_size); }

// ---- unit addresses ------------------------------------------------------------------
// global store << 32 | block (signed 16 bits) << 16 | unit << 12 | offset into
// the data area (only in addresses handed to a read or a write).
inline uint64_t lob_addr(uint32_t gsto, int blk, int unit, int off = 0) {
  return static_cast<uint64_t>(gsto) << 32 | static_cast<uint64_t>(static_cast<uint16_t>(blk)) << 16 |
         static_cast<uint64_t>(unit & 0xF) << 12 | static_cast<uint64_t>(off & 0xFFF);
}
inline uint32_t lob_addr_gsto(uint64_t a) { return static_cast<uint32_t>(a >> 32); }
inline int16_t lob_addr_blk(uint64_t a) { return static_cast<int16_t>((a >> 16) & 0xFFFF); }
inline int lob_addr_unit(uint64_t a) { return static_cast<int>((a >> 12) & 0xF); }
inline int lob_addr_off(uint64_t a) { return static_cast<int>(a & 0xFFF); }

// ---- version words shared by the unit header and the control record ----------------
// Bytes 0-7 undo position (host order), 8-13 the writer, 48 bits big-endian.
inline uint64_t lob_undo_pos(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void lob_set_undo_pos(char *p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint64_t lob_writer(const char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; i++) v = v << 8 | static_cast<uint8_t>(p[8 + i]);
  return v;
}
inline void lob_set_writer(char *p, uint64_t tid) {
  for (int i = 0; i < 6; i++) p[8 + i] = static_cast<char>(tid >> (8 * (5 - i)));
}
// The control record's lock id (bytes 14-16, 24 bits big-endian).
inline uint32_t lob_ctl_lock_no(const LobCtl &c) {
  return static_cast<uint32_t>(c.lock_no[0]) << 16 | static_cast<uint32_t>(c.lock_no[1]) << 8 | c.lock_no[2];
}
inline void lob_ctl_set_lock_no(LobCtl &c, uint32_t no) {
  for (int i = 0; i < 3; i++) c.lock_no[i] = static_cast<uint8_t>(no >> (8 * (2 - i)));
}
inline uint64_t lob_ctl_saver(const LobCtl &c) { return lob_writer(reinterpret_cast<const char *>(&c)); }
inline void lob_ctl_set_saver(LobCtl &c, uint64_t tid) { lob_set_writer(reinterpret_cast<char *>(&c), tid); }

// ---- positions ------------------------------------------------------------------------
// Where byte o of a LOB lies: position o' / (L - 16) at data offset o' mod
// (L - 16), o' = o + 120.
struct LobPlace {
  int64_t pos;
  int off;
};
inline LobPlace lob_byte_place(uint64_t o, int blk_size) {
  uint64_t d = static_cast<uint64_t>(lob_unit_data(blk_size)), x = o + LOB_CTL_LEN;
  return {static_cast<int64_t>(x / d), static_cast<int>(x % d)};
}

// The path to the unit address of position p: level 0 is entry e[0] of the
// control record; level 1 entry e[0] of the single-level index unit; level 2
// entry e[0] of the two-level unit names an index unit, its entry e[1];
// level 3 entries e[0], e[1], e[2] down from the three-level unit. Level -1:
// p is beyond what a LOB can hold.
struct LobPosPath {
  int level;
  int64_t e[3];
};
LobPosPath lob_pos_path(int64_t p, int blk_size);

// Data units that a LOB of len bytes needs (at least 1, the control record's).
int64_t lob_units_for(uint64_t len, int blk_size);
// Index units that a LOB of n data units needs at every level together.
int64_t lob_index_units_for(int64_t n, int blk_size);
// Largest number of units and largest length of a LOB.
int64_t lob_max_units(int blk_size);
uint64_t lob_max_len(int blk_size);

// ---- the allocation bit map (block 0) ----------------------------------------------------
// Byte i covers block 2i + 1 in bits 0-3 and block 2i + 2 in bits 4-7.
inline int lob_map_len(int blks_per_chunk) { return blks_per_chunk / 2; }
inline int lob_map_byte(int blk) { return (blk - 1) / 2; }
inline int lob_map_bit(int blk, int unit) { return (blk & 1) ? unit : unit + 4; }
inline uint64_t lob_map_addr(uint32_t gsto, int byte, int bit) {
  return bit < 4 ? lob_addr(gsto, 2 * byte + 1, bit) : lob_addr(gsto, 2 * byte + 2, bit - 4);
}
// Formats the map in blk (a whole block): counts bpc x 4 - 4, every bit clear
// but the high four of the last byte, which stand for a block past the
// chunk. Kind and change number are left to the caller.
void lob_format_map(char *blk, int blk_size, int blks_per_chunk);
