// Redo records 62 to 69 of the full-text lets: writing, roll-forward and the
// application of shipped let changes (codes 33 to 40) on replica copies.
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/ftlet.h"
#include "txn/xlog.h"

namespace {

void put16(char *p, int off, int v) { wr16(p, off, v); }
void put32(char *p, int off, uint32_t v) { std::memcpy(p + off, &v, 4); }
void put64(char *p, int off, uint64_t v) { std::memcpy(p + off, &v, 8); }

// Longest row a record 64 carries: a leaf row of the longest word and a
// full set of items (non-leaf rows are shorter).
constexpr int FT_ROW_MAX = FT_LHDR + FT_MAX_WORD + FT_ITEM * 63;

}  // namespace

// Record 64: i16 page at 20, i16 slot at 22, i32 row size at 24, the row at
// 28 and four zero bytes after it (len + 32 bytes in all).
uint64_t xlog_reg_ft_insert_row(uint64_t chg, uint32_t sto, int16_t page, int16_t slot, const void *row, int len) {
  if (len < 0 || len > FT_ROW_MAX) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
  char r[FT_ROW_MAX + 32];
  std::memset(r, 0, 28);
  put16(r, 0, XT_FT_INSERT_TUP);
  put64(r, 8, chg);
  put32(r, 16, sto);
  put16(r, 20, page);
  put16(r, 22, slot);
  put32(r, 24, static_cast<uint32_t>(len));
  if (len) std::memcpy(r + 28, row, static_cast<size_t>(len));
  std::memset(r + 28 + len, 0, 4);
  return reg_redo_item(r, len + 32);
}
