// Block records of a system backup; see sysbackup_block.h.
#include "services/sysbackup_block.h"

#include <cstring>

#include "frame/error.h"

namespace sysbk_blk {

constexpr int kErrDamaged = 822;  // "备份数据含有错误(%s)"

// The low byte goes first, while the reading side copies the bytes straight into native integers,
// so the two agree on a little-endian host. A negative code passes through uint16_t: -1 is stored
// as FF FF and read back into an int16_t as -1.
void put_le(std::string &out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out += static_cast<char>(v >> (8 * i));
}

int16_t get_i16(const char *b, int off) {
  int16_t v;
  std::memcpy(&v, b + off, 2);
  return v;
}

// A length of 0 reads nothing and succeeds, as for the slot part when head plus gap fill the
// block.
void need(SysbkIn &in, void *buf, int64_t n, const char *what) {
  if (n > 0 && in.read(buf, n) != n) zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, what);
}

}  // namespace sysbk_blk


int sysbk_put_block(const char *blk, int size, int32_t blk_no, std::string &out) {
  const int kind = static_cast<uint8_t>(blk[10]) & 0x7F;
  // Taken as unsigned, so a count above 32767 does not turn negative and inflate the head computed
  // from it.
  const int slots = static_cast<uint16_t>(sysbk_blk::get_i16(blk, 16));
  const int gap = sysbk_blk::get_i16(blk, 14);
  sysbk_blk::put_le(out, static_cast<uint32_t>(blk_no), 4);
  int code = SYSBK_CODE_WHOLE;
  if (kind >= 1 && kind <= 13) {
    // Each slot takes 4 bytes at the block's end. With size 8192, 100 slots and a gap of 5000,
    // head is 2792, and 2792 + 400 bytes are stored.
    const int head = size - 4 * slots - gap;
    if (gap >= 0 && head > 0 && head + gap <= size) code = head;
  } else if (kind >= 14 && kind <= 16) {
    if (gap >= 0 && gap <= size) code = SYSBK_CODE_HEAD;
  } else if (kind == 0 && slots == 0) {
    code = SYSBK_CODE_EMPTY;
  }
  sysbk_blk::put_le(out, static_cast<uint16_t>(code), 2);
  if (code > 0) {
    sysbk_blk::put_le(out, static_cast<uint16_t>(gap), 2);
    out.append(blk, static_cast<size_t>(code));
    out.append(blk + code + gap, static_cast<size_t>(size - code - gap));
  } else if (code == SYSBK_CODE_HEAD) {
    sysbk_blk::put_le(out, static_cast<uint16_t>(size - gap), 2);
    out.append(blk, static_cast<size_t>(size - gap));
  } else if (code == SYSBK_CODE_WHOLE) {
    out.append(blk, static_cast<size_t>(size));
  }
  return code;
}

bool sysbk_get_block(SysbkIn &in, int size, int32_t first, int32_t &blk_no, char *blk) {
  bool empty = false;
  if (!sysbk_next_block(in, size, first, blk_no, blk, empty)) return false;
  // The buffer may still hold the previous block, since an empty record leaves it untouched.
  if (empty) std::memset(blk, 0, static_cast<size_t>(size));
  return true;
}

bool sysbk_next_block(SysbkIn &in, int size, int32_t first, int32_t &blk_no, char *blk, bool &empty) {
  empty = false;
  char b4[4];
  const int64_t got = in.read(b4, 4);
  // Running out exactly between records is the normal end; 1 to 3 bytes mean a record cut short.
  if (got <= 0) return false;
  if (got != 4) zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, "block number");
  std::memcpy(&blk_no, b4, 4);
  // No upper bound is checked here: the callers compare the number with the file's block count.
  if (blk_no < 0 || blk_no < first) zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, "block number");
  int16_t code = 0;
  sysbk_blk::need(in, &code, 2, "block code");
  if (code > 0) {
    int16_t gap = 0;
    sysbk_blk::need(in, &gap, 2, "block gap");
    // Checked before blk is written, and summed as int, so two 16-bit values cannot wrap.
    if (gap < 0 || code + gap > size) zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, "block gap");
    sysbk_blk::need(in, blk, code, "block head");
    std::memset(blk + code, 0, static_cast<size_t>(gap));
    sysbk_blk::need(in, blk + code + gap, size - code - gap, "block slots");
  } else if (code == SYSBK_CODE_WHOLE) {
    sysbk_blk::need(in, blk, size, "block");
  } else if (code == SYSBK_CODE_HEAD) {
    int16_t m = 0;
    sysbk_blk::need(in, &m, 2, "block length");
    if (m < 0 || m > size) zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, "block length");
    sysbk_blk::need(in, blk, m, "block head");
    std::memset(blk + m, 0, static_cast<size_t>(size - m));
  } else if (code == SYSBK_CODE_EMPTY) {
    empty = true;
  } else {
    zp_raise(ZP_ERROR, sysbk_blk::kErrDamaged, "block code");
  }
  return true;
}
