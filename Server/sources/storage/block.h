// The on-disk image of a data block and the slot operations of slotted blocks.
//
// Every block starts with a 12-byte common header (change number, check value,
// kind with the backup mark, encryptor id). Slotted kinds add a header up to
// byte 24; tuples grow from byte 24 upwards and the slot directory of 32-bit
// entries grows from the end of the block downwards. All fields are
// little-endian; the block size is g_blk_size.
#pragma once

#include <cstdint>
#include <cstring>

enum {
  BLK_SIZE_MIN = 1 << 11,
  BLK_SIZE_DEF = 1 << 13,
  BLK_SIZE_MAX = 1 << 14,
  TMP_BLK_SIZE = 1 << 18,  // image size of a temporary-file block
  BLK_HEAD_SIZE = 24,      // common header plus the slotted header

  BLK_OFF_CHG_NO = 0,
  BLK_OFF_CHECK_VAL = 8,
  BLK_OFF_TYPE = 10,
  BLK_OFF_ENCRYPTOR = 11,
  BLK_OFF_FREE_SIZE = 14,
  BLK_OFF_TUP_NUM = 16,
  BLK_OFF_NEXT_BLK = 18,

  BLK_BACKUP_MARK = 0x80,
};

// Slot directory entry bits.
constexpr uint32_t SLOT_OFF_MASK = 0x7FFF;
constexpr uint32_t SLOT_OVERFLOW = 0x00008000;
constexpr uint32_t SLOT_DELETED = 0x80000000;
constexpr uint32_t SLOT_NOT_LIVE = SLOT_DELETED | SLOT_OVERFLOW;

// The process-wide data block size: 2048, 4096, 8192 or 16384 bytes.
extern int g_blk_size;
// Sets g_blk_size; false (nothing changed) for a size outside the list.
bool set_blk_size(int size);

// ---- header fields ------------------------------------------------------------
inline uint16_t blk_u16(const char *b, int off) {
  uint16_t v;
  std::memcpy(&v, b + off, 2);
  return v;
}
inline void blk_set_u16(char *b, int off, uint16_t v) { std::memcpy(b + off, &v, 2); }
inline uint32_t blk_u32(const char *b, int off) {
  uint32_t v;
  std::memcpy(&v, b + off, 4);
  return v;
}
inline void blk_set_u32(char *b, int off, uint32_t v) { std::memcpy(b + off, &v, 4); }

inline uint64_t blk_chg_no(const char *b) {
  uint64_t v;
  std::memcpy(&v, b + BLK_OFF_CHG_NO, 8);
  return v;
}
inline void blk_set_chg_no(char *b, uint64_t v) { std::memcpy(b + BLK_OFF_CHG_NO, &v, 8); }
inline uint16_t blk_check_val(const char *b) { return blk_u16(b, BLK_OFF_CHECK_VAL); }
inline int blk_kind(const char *b) { return static_cast<uint8_t>(b[BLK_OFF_TYPE]) & 0x7F; }
// Changes the kind and keeps the backup mark.
inline void blk_set_kind(char *b, int kind) {
  b[BLK_OFF_TYPE] = static_cast<char>((static_cast<uint8_t>(b[BLK_OFF_TYPE]) & BLK_BACKUP_MARK) | (kind & 0x7F));
}
inline bool blk_backup_mark(const char *b) { return (static_cast<uint8_t>(b[BLK_OFF_TYPE]) & BLK_BACKUP_MARK) != 0; }
inline int blk_encryptor(const char *b) { return static_cast<uint8_t>(b[BLK_OFF_ENCRYPTOR]); }
inline int blk_free_size(const char *b) { return blk_u16(b, BLK_OFF_FREE_SIZE); }
inline int blk_tup_num(const char *b) { return blk_u16(b, BLK_OFF_TUP_NUM); }
inline int blk_next_blk(const char *b) { return static_cast<int16_t>(blk_u16(b, BLK_OFF_NEXT_BLK)); }
// Entry i of the slot directory (i from 0, entry 0 is the last word).
inline uint32_t blk_slot(const char *b, int i) { return blk_u32(b, g_blk_size - 4 * (i + 1)); }
inline int slot_offset(uint32_t e) { return static_cast<int>(e & SLOT_OFF_MASK); }
inline int slot_length(uint32_t e) { return static_cast<int>((e >> 16) & 0x7FFF); }
// The end of the tuple area.
inline int blk_data_end(const char *b) { return g_blk_size - 4 * blk_tup_num(b) - blk_free_size(b); }

// ---- slot operations (the caller holds the block exclusively) ------------------
// Appends a tuple as a new last slot; returns its slot number.
int blk_insert_tup(char *blk, const void *tup, int16_t len);
// Stores an overflow tuple under slot number slot (an existing, normally
// deleted, slot or the next new one); returns slot.
int blk_insert_ov_tup(char *blk, int16_t slot, const void *tup, int16_t len);
// Removes the tuple of slot n; the slot stays as a deleted entry.
void blk_delete_nth_tup(char *blk, int n);
// Removes the tuple of slot n and the slot; later slots move down by one.
void blk_delete_nth_tup_i(char *blk, int n);
// Replaces the tuple of slot n; returns 1.
int blk_replace_nth_tup(char *blk, int n, const void *tup, int16_t len);
// Inserts a tuple at directory position n; later slots move up by one.
// Returns the old tuple count.
int blk_insert_nth_tup_i(char *blk, int n, const void *tup, int len);
// Checks and repairs the directory and free size of a slotted block; 1 when
// the block was changed.
int check_block(int store_no, int blk_no, int blk_sn, char *blk);
