// B-tree index rows: building the BtLRow of a record or a stored heap row,
// and the flat partition index of a row.
#include <cstring>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "storage/parti.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "types/zpvar.h"

namespace {

// Contract: length = 10 + 2n + the bytes of the non-NULL key values; above
// def_index_row_length raises 15 with the limit before anything is
// allocated; NULL columns get the negated position at which their bytes
// would start.
template <class Take>
BtLRow *build_irow_with(Index *x, const IdxColVal *v, long long pos, Take take) {
  int n = x->key_num;
  int len = BT_LHDR + 2 * n;
  for (int i = 0; i < n; i++)
    if (v[i].p) len += v[i].len;
  if (len > def_index_row_length) zp_raise(ZP_ERROR, ERR_IDX_DATA, def_index_row_length);
  char *r = take(static_cast<size_t>(len));
  irow_set_pos(r, static_cast<uint64_t>(pos));
  // The two bytes at offset 8 hold the whole row's length and end the 10-byte header; the column
  // offsets start right behind them.
  wr16(r, 8, len);
  // With two keys, a 4-byte value and then NULL, at starts at 14: slot 0 gets 14, at moves on to
  // 18, and slot 1 gets -18 in a row of 18 bytes.
  int at = BT_LHDR + 2 * n;
  for (int i = 0; i < n; i++) {
    // NULL is told by the pointer, not the length: an empty value with a pointer gets a positive
    // offset and adds no bytes.
    if (!v[i].p) {
      wr16(r, BT_LHDR + 2 * i, -at);
      continue;
    }
    wr16(r, BT_LHDR + 2 * i, at);
    if (v[i].len) std::memcpy(r + at, v[i].p, static_cast<size_t>(v[i].len));
    at += v[i].len;
  }
  return reinterpret_cast<BtLRow *>(r);
}

BtLRow *build_irow(Index *x, const IdxColVal *v, long long pos, MemCtx *ctx) {
  return build_irow_with(x, v, pos, [ctx](size_t len) { return static_cast<char *>(mc_alloc0(ctx, len)); });
}

// Numbers run partition by partition: with subparti_num 4, partition 2 and subpartition 3 give 2 *
// 4 + 3 = 11. They stay distinct only while s is below subparti_num.
int flat_of(Index *x, int p, int s) {
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  if (s < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
  return p * x->subparti_num + s;
}

}  // namespace

// Frees every cell, also those no expression filled, so it relies on cell() having allocated them
// zeroed. Key values that point into the cells end here.
IdxExprVals::~IdxExprVals() {
  if (!cells) return;
  for (int i = 0; i < n; i++) var_free(&cells[i]);
  mc_free(cells);
}

// The array is sized by the first call and never grows, so earlier cell pointers stay valid; later
// calls must pass the same key_num.
ZPVar *IdxExprVals::cell(int i, int key_num) {
  if (!cells) {
    cells = static_cast<ZPVar *>(mc_alloc0(curr_mem(), sizeof(ZPVar) * static_cast<size_t>(key_num)));
    n = key_num;
  }
  return &cells[i];
}

namespace {

// The value of expression key i over the row (values or serialised body).
IdxColVal expr_key_val(Index *x, int i, Record *rec, const SRow *body, IdxExprVals &ev) {
  ZPVar *c = ev.cell(i, x->key_num);
  compute_key_expr(x->fields[i].func_eval, rec, reinterpret_cast<const char *>(body), c);
  if (var_is_null(c)) return {nullptr, 0};
  // Borrows the cell's bytes, so ev has to outlive the use of the value.
  return {var_data(c), static_cast<int>(c->len)};
}

}  // namespace

void idx_key_vals(Index *x, Record *r, IdxColVal *vals, IdxExprVals &ev) {
  for (int i = 0; i < x->key_num; i++) {
    if (x->fields[i].func_eval) {
      vals[i] = expr_key_val(x, i, r, nullptr, ev);
      continue;
    }
    int f = x->fields[i].field_no;
    // A field number outside the record's columns is treated as NULL.
    const ZPVar *c = f >= 0 && f < r->col_num ? &r->cols[f] : nullptr;
    if (!c || var_is_null(c)) {
      vals[i] = {nullptr, 0};
    } else {
      vals[i] = {var_data(c), static_cast<int>(c->len)};
    }
  }
}

// The values point into the row itself, into buf if the row was compressed, or into ev; all three
// must stay until the index row is built.
void idx_key_vals(Index *x, Row *r, IdxColVal *vals, ZPVar *buf, IdxExprVals &ev) {
  const SRow *s = row_srow(r);
  if (row_is_compressed(r)) {
    row_decompress(r, buf);
    s = reinterpret_cast<const SRow *>(var_data(buf) + ROW_HDR_LEN);
  }
  for (int i = 0; i < x->key_num; i++) {
    if (x->fields[i].func_eval) {
      vals[i] = expr_key_val(x, i, nullptr, s, ev);
      continue;
    }
    int f = x->fields[i].field_no;
    // A key on field 3 of a stored row with only 3 columns yields NULL.
    if (f < 0 || f >= srow_col_num(s) || srow_is_null(s, f)) {
      vals[i] = {nullptr, 0};
    } else {
      int l;
      const char *p = srow_col(s, f, &l);
      vals[i] = {p, l};
    }
  }
}

BtLRow *make_bt_irow(Index *x, Record *r, long long pos, MemCtx *ctx) {
  if (x->key_num > IDX_MAX_KEYS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  IdxExprVals ev;
  idx_key_vals(x, r, vals, ev);
  // Building copies the key bytes, so ev may free its cells on return.
  return build_irow(x, vals, pos, ctx);
}

BtRowRegion::~BtRowRegion() {
  for (char *b : blocks_) mc_free(b);
}

char *BtRowRegion::take(size_t len) {
  // Rounding up to a multiple of 8 (13 becomes 16) keeps each row's offset in its block 8-byte
  // aligned.
  len = (len + 7) & ~size_t{7};
  constexpr size_t kBlock = size_t{1} << 20;
  if (len > left_) {
    const size_t size = len > kBlock ? len : kBlock;
    // Reserving first means push_back cannot throw after the allocation and lose the block.
    blocks_.reserve(blocks_.size() + 1);
    char *b = static_cast<char *>(mc_alloc(ctx_, size));
    blocks_.push_back(b);
    at_ = b;
    // What was left of the previous block is not used again; its rows stay valid until the region
    // is destroyed.
    left_ = size;
  }
  char *r = at_;
  at_ += len;
  left_ -= len;
  return r;
}

BtLRow *make_bt_irow(Index *x, Record *r, long long pos, BtRowRegion &b) {
  if (x->key_num > IDX_MAX_KEYS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  IdxExprVals ev;
  idx_key_vals(x, r, vals, ev);
  return build_irow_with(x, vals, pos, [&b](size_t len) { return b.take(len); });
}

BtLRow *make_bt_irow(Index *x, Row *r, long long pos, MemCtx *ctx) {
  if (x->key_num > IDX_MAX_KEYS) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  IdxColVal vals[IDX_MAX_KEYS];
  // Declared outside the try so that the handler can still free it.
  ZPVar buf{};
  try {
    IdxExprVals ev;
    idx_key_vals(x, r, vals, &buf, ev);
    BtLRow *row = build_irow(x, vals, pos, ctx);
    var_free(&buf);
    return row;
  } catch (...) {
    var_free(&buf);
    throw;
  }
}

int btidx_flat_parti(Index *x, Record *r) {
  if (x->parti_type == PARTI_NONE) return 0;
  int p = get_parti_no(x, r);
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  return flat_of(x, p, x->subparti_type ? get_subparti_no(x, r) : 0);
}

int btidx_flat_parti(Index *x, Row *r) {
  if (x->parti_type == PARTI_NONE) return 0;
  int p = get_parti_no(x, r);
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  return flat_of(x, p, x->subparti_type ? get_subparti_no(x, r) : 0);
}
