// Slot operations of slotted blocks. Every check comes before the first
// change, so a raised error leaves the block as it was.
#include "storage/block.h"

#include <algorithm>

#include "frame/error.h"
#include "frame/logfile.h"

int g_blk_size = BLK_SIZE_DEF;

bool set_blk_size(int size) {
  if (size != BLK_SIZE_MIN && size != 2 * BLK_SIZE_MIN && size != BLK_SIZE_DEF && size != BLK_SIZE_MAX) return false;
  g_blk_size = size;
  return true;
}

namespace {

inline void set_slot(char *b, int i, uint32_t e) { blk_set_u32(b, g_blk_size - 4 * (i + 1), e); }
inline void set_free(char *b, int v) { blk_set_u16(b, BLK_OFF_FREE_SIZE, static_cast<uint16_t>(v)); }
inline void set_tup_num(char *b, int v) { blk_set_u16(b, BLK_OFF_TUP_NUM, static_cast<uint16_t>(v)); }

// The data end of a block whose header is consistent; a header that places
// the data end outside the tuple area marks a damaged block (error 30).
int checked_data_end(const char *b) {
  int dir = g_blk_size - 4 * blk_tup_num(b);
  int de = dir - blk_free_size(b);
  if (de < BLK_HEAD_SIZE || dir < BLK_HEAD_SIZE) zp_raise(ZP_SYSEX, ERR_REP_TUP_SIZE, de, dir);
  return de;
}

void check_slot_no(const char *b, int n) {
  int tn = blk_tup_num(b);
  if (n < 0 || n >= tn) zp_raise(ZP_SYSEX, ERR_ROW_NO, n, tn - 1);
}

// Offset and length of slot n; the tuple must lie inside the tuple area.
void slot_extent(const char *b, int n, int de, int *o, int *l) {
  uint32_t e = blk_slot(b, n);
  *o = slot_offset(e);
  *l = (e & SLOT_DELETED) ? 0 : slot_length(e);
  if (*o > de || *o + *l > de) zp_raise(ZP_SYSEX, ERR_REP_TUP_SIZE, *o, de);
}

// Removes the bytes of the tuple at [o, o + l) and moves the offsets of the
// entries behind it down.
void cut_tuple(char *b, int o, int l, int de) {
  std::memmove(b + o, b + o + l, static_cast<size_t>(de - o - l));
  std::memset(b + de - l, 0, static_cast<size_t>(l));
}

}  // namespace

int blk_insert_tup(char *blk, const void *tup, int16_t len) {
  int16_t avail = static_cast<int16_t>(blk_free_size(blk) - 4);
  if (len < 0 || avail < len) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, static_cast<int>(len), static_cast<int>(avail));
  int de = checked_data_end(blk);
  int n = blk_tup_num(blk);
  std::memcpy(blk + de, tup, static_cast<size_t>(len));
  set_slot(blk, n, (static_cast<uint32_t>(len) << 16) | static_cast<uint32_t>(de));
  set_tup_num(blk, n + 1);
  set_free(blk, blk_free_size(blk) - 4 - len);
  return n;
}

int blk_insert_ov_tup(char *blk, int16_t slot, const void *tup, int16_t len) {
  int16_t avail = static_cast<int16_t>(blk_free_size(blk) - 4);
  if (len < 0 || avail < len) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, static_cast<int>(len), static_cast<int>(avail));
  int tn = blk_tup_num(blk);
  if (slot < 0 || slot > tn) zp_raise(ZP_SYSEX, ERR_ROW_NO, static_cast<int>(slot), tn);
  int de = checked_data_end(blk);
  std::memcpy(blk + de, tup, static_cast<size_t>(len));
  set_slot(blk, slot, (static_cast<uint32_t>(len) << 16) | SLOT_OVERFLOW | static_cast<uint32_t>(de));
  if (slot == tn) {
    set_tup_num(blk, tn + 1);
    set_free(blk, blk_free_size(blk) - len - 4);
  } else {
    set_free(blk, blk_free_size(blk) - len);
  }
  return slot;
}

void blk_delete_nth_tup(char *blk, int n) {
  check_slot_no(blk, n);
  int de = checked_data_end(blk);
  int o, l;
  slot_extent(blk, n, de, &o, &l);
  cut_tuple(blk, o, l, de);
  set_slot(blk, n, static_cast<uint32_t>(o) | SLOT_DELETED);
  int tn = blk_tup_num(blk);
  for (int i = 0; i < tn; i++) {
    uint32_t e = blk_slot(blk, i);
    if (slot_offset(e) > o) set_slot(blk, i, e - static_cast<uint32_t>(l));
  }
  set_free(blk, blk_free_size(blk) + l);
}

void blk_delete_nth_tup_i(char *blk, int n) {
  check_slot_no(blk, n);
  int de = checked_data_end(blk);
  int o, l;
  slot_extent(blk, n, de, &o, &l);
  cut_tuple(blk, o, l, de);
  int tn = blk_tup_num(blk);
  for (int i = 0; i < tn - 1; i++) {
    uint32_t e = blk_slot(blk, i >= n ? i + 1 : i);
    if (slot_offset(e) > o) e -= static_cast<uint32_t>(l);
    set_slot(blk, i, e);
  }
  set_slot(blk, tn - 1, 0);
  set_tup_num(blk, tn - 1);
  set_free(blk, blk_free_size(blk) + l + 4);
}

int blk_replace_nth_tup(char *blk, int n, const void *tup, int16_t len) {
  check_slot_no(blk, n);
  int de = checked_data_end(blk);
  int o, l;
  slot_extent(blk, n, de, &o, &l);
  if (len < 0) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, static_cast<int>(len), blk_free_size(blk));
  if (len <= l) {
    std::memcpy(blk + o, tup, static_cast<size_t>(len));
    return 1;
  }
  int g = len - l;
  int fs = blk_free_size(blk);
  if (g > fs) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, g, fs);
  std::memmove(blk + o + l + g, blk + o + l, static_cast<size_t>(de - o - l));
  std::memcpy(blk + o, tup, static_cast<size_t>(len));
  const uint32_t en = blk_slot(blk, n);
  // Every entry behind the replaced tuple moves up by g. A deleted slot
  // keeps the offset it had, which may be the offset of the live tuple that
  // now follows the new image: that tuple moved too. The directory is
  // walked as one array (slot n included: its entry is written afterwards),
  // without a branch, so that the walk over a block of many rows stays
  // short; an offset stays below the block size, so adding g never reaches
  // the length bits.
  const int tn = blk_tup_num(blk);
  char *dir = blk + g_blk_size - 4 * tn;
  const uint32_t uo = static_cast<uint32_t>(o), ug = static_cast<uint32_t>(g);
  const bool at_too = l == 0;
  for (int i = 0; i < tn; i++) {
    uint32_t e;
    std::memcpy(&e, dir + 4 * i, 4);
    const uint32_t eo = e & SLOT_OFF_MASK;
    e += (eo > uo || (at_too && eo == uo)) ? ug : 0;
    std::memcpy(dir + 4 * i, &e, 4);
  }
  set_slot(blk, n, (en & 0xFFFF) | (static_cast<uint32_t>(len) << 16));
  set_free(blk, fs - g);
  return 1;
}

int blk_insert_nth_tup_i(char *blk, int n, const void *tup, int len) {
  int avail = blk_free_size(blk) - 4;
  if (len < 0 || avail < len) zp_raise(ZP_SYSEX, ERR_ROW_SIZE, len, avail);
  int tn = blk_tup_num(blk);
  if (n < 0) zp_raise(ZP_SYSEX, ERR_ROW_NO, n, tn);
  if (n > tn) n = tn;
  int de = checked_data_end(blk);
  std::memcpy(blk + de, tup, static_cast<size_t>(len));
  for (int i = tn - 1; i >= n; i--) set_slot(blk, i + 1, blk_slot(blk, i));
  set_slot(blk, n, (static_cast<uint32_t>(len) << 16) | static_cast<uint32_t>(de));
  set_tup_num(blk, tn + 1);
  set_free(blk, blk_free_size(blk) - 4 - len);
  return tn;
}

int check_block(int store_no, int blk_no, int blk_sn, char *blk) {
  int tn = blk_tup_num(blk);
  int d = g_blk_size - 4 * tn;
  if (tn == 0 || d <= BLK_HEAD_SIZE) {
    std::memset(blk + BLK_HEAD_SIZE, 0, static_cast<size_t>(g_blk_size - BLK_HEAD_SIZE));
    set_tup_num(blk, 0);
    set_free(blk, g_blk_size - BLK_HEAD_SIZE);
    reg_sys_trace("BLK_ERR", "Tup num error(STORE_NO=%d,BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
    return 1;
  }
  bool repaired = false;
  int max_end = BLK_HEAD_SIZE;
  for (int i = 0; i < tn; i++) {
    uint32_t e = blk_slot(blk, i);
    int o = slot_offset(e);
    int l = (e & SLOT_DELETED) ? 0 : slot_length(e);
    if (o + l > d || o < BLK_HEAD_SIZE) {
      reg_sys_trace("BLK_ERR", "Row len error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d,ROW_NO=%d)", store_no, blk_no, blk_sn,
                    i + 1);
      // The tuple cannot be trusted: the slot becomes a deleted entry and the
      // bytes it claimed are left to the free-size repair below.
      set_slot(blk, i, SLOT_DELETED | static_cast<uint32_t>(BLK_HEAD_SIZE));
      repaired = true;
      continue;
    }
    max_end = std::max(max_end, o + l);
  }
  if (blk_free_size(blk) != d - max_end) {
    reg_sys_trace("BLK_ERR", "Free size error(STORE_NO=%d BLK_NO=%d,BLK_SN=%d)", store_no, blk_no, blk_sn);
    set_free(blk, d - max_end);
    return 1;
  }
  return repaired ? 1 : 0;
}
