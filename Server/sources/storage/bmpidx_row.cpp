// Bitmap index rows: the BmpLRow of a record, a stored heap row or a sort
// row of the bulk build.
#include <algorithm>
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/block.h"
#include "storage/bmpidx.h"
#include "storage/bmplet.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/srow.h"
#include "types/zpvar.h"

namespace {


// Contract: length = 18 + 2n + the bytes of the non-NULL values; above the
// limit raises 15 naming it before anything is allocated. A NULL value gets
// the negated position at which its bytes would start.
BmpLRow *bmpr_build(Index *x, const IdxColVal *v, long long pos, MemCtx *ctx) {
  int n = x->key_num;
  int len = BMP_LHDR + 2 * n;
  for (int i = 0; i < n; i++)
    if (v[i].p) len += v[i].len;
  int limit = bmp_irow_limit();
  if (len > limit) zp_raise(ZP_ERROR, ERR_IDX_DATA, limit);
  char *r = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(len)));
  std::memcpy(r, &pos, 8);
  wr16(r, 16, len);
  int at = BMP_LHDR + 2 * n;
  for (int i = 0; i < n; i++) {
    if (!v[i].p) {
      wr16(r, BMP_LHDR + 2 * i, -at);
      continue;
    }
    wr16(r, BMP_LHDR + 2 * i, at);
    if (v[i].len) std::memcpy(r + at, v[i].p, static_cast<size_t>(v[i].len));
    at += v[i].len;
  }
  return reinterpret_cast<BmpLRow *>(r);
}

}  // namespace

int bmp_irow_limit() { return std::min(1024, (g_blk_size - 24) / 3); }

int bmp_irow_len(const BmpLRow *r) { return abs16(rd16(reinterpret_cast<const char *>(r), 16)); }

BmpLRow *make_bmp_irow(Index *x, Record *r, long long pos, MemCtx *ctx) {
  if (x->key_num > IDX_MAX_KEYS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  IdxExprVals ev;
  idx_key_vals(x, r, vals, ev);
  if (x->key_num > 0 && !vals[0].p) return nullptr;  // no entry for a NULL first key
  return bmpr_build(x, vals, pos, ctx);
}

BmpLRow *make_bmp_irow(Index *x, Row *r, long long pos, MemCtx *ctx) {
  if (x->key_num > IDX_MAX_KEYS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  ZPVar buf{};
  try {
    IdxExprVals ev;
    idx_key_vals(x, r, vals, &buf, ev);
    BmpLRow *row = x->key_num > 0 && !vals[0].p ? nullptr : bmpr_build(x, vals, pos, ctx);
    var_free(&buf);
    return row;
  } catch (...) {
    var_free(&buf);
    throw;
  }
}

// Contract: the sort row holds the n key values, then the row position (8
// bytes); NULL values become empty ones (positive offsets), no row is left
// out. Error 15 above the limit.
BmpLRow *make_bmp_irow(Index *x, SRow *s) {
  int n = x->key_num;
  if (n > IDX_MAX_KEYS || srow_col_num(s) < n + 1) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  for (int i = 0; i < n; i++) {
    int l = 0;
    const char *p = srow_col(s, i, &l);
    if (srow_is_null(s, i)) l = 0;
    vals[i] = {p ? p : "", l};
  }
  int pl = 0;
  const char *pp = srow_col(s, n, &pl);
  long long pos = 0;
  if (pp && pl >= 8) std::memcpy(&pos, pp, 8);
  return bmpr_build(x, vals, pos, curr_mem());
}
