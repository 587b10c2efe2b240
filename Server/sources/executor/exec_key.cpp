// Index bounds and search keys: see exec_key.h.
#include "executor/exec_key.h"

#include <cstring>

#include "catalog/index.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/eval_nodes.h"
#include "storage/btlet.h"
#include "storage/expr_iface.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {
constexpr int32_t kDescBit = 0x8000;
}  // namespace

void ikey_open_ranges(MemCtx *ctx, int nranges, int ncols, IKey **low, IKey **high) {
  size_t bytes = ikey_size(ncols) * static_cast<size_t>(nranges > 0 ? nranges : 0);
  for (int side = 0; side < 2; side++) {
    auto *arr = static_cast<IKey *>(mc_alloc0(ctx, bytes > 0 ? bytes : 8));
    arr->num = ncols;  // the first element's count steps the array
    for (int i = 0; i < nranges; i++) {
      IKey *k = ikey_at(arr, i);
      k->num = ncols;
      for (int j = 0; j < ncols; j++) ikey_slots(k)[j] = side == 0 ? ikey_open_below() : ikey_open_above();
    }
    (side == 0 ? *low : *high) = arr;
  }
}

Key *key_at(Key *arr, int i, int room) {
  return reinterpret_cast<Key *>(reinterpret_cast<char *>(arr) + key_size(room) * static_cast<size_t>(i));
}

Key *key_array_alloc(int n, int room) {
  if (n <= 0) return nullptr;
  return static_cast<Key *>(mc_alloc0(curr_mem(), key_size(room) * static_cast<size_t>(n)));
}

void key_array_free(Key *&arr, int n, int room) {
  if (!arr) return;
  for (int i = 0; i < n; i++) {
    Key *k = key_at(arr, i, room);
    for (int j = 0; j < room; j++) var_free(&key_col(k, j)->val);
  }
  mc_free(arr);
  arr = nullptr;
}

// Contract: column count := the bound's (at most room; nothing more when it
// is 0 or less); per column the marker of a marked slot, else the result
// type of the slot's expression (bit 15 for a descending column) and its
// value, computed in ws.
void ikey_eval(const IKey *b, Key *k, int room, const Index *x, char *ws) {
  int n = b->num < room ? b->num : room;
  k->n = n;
  if (n <= 0) return;
  Eval *const *slots = ikey_slots(b);
  for (int j = 0; j < n; j++) {
    KeyCol *kc = key_col(k, j);
    kc->type = 0;
    kc->marker = 0;
    var_set_null(&kc->val);
    Eval *e = slots[j];
    if (e == ikey_open_above()) {
      kc->marker = 1;
    } else if (e == ikey_open_below()) {
      kc->marker = -1;
    } else {
      kc->type = e->type | (x && x->fields[j].desc != 0 ? kDescBit : 0);
      compute_expr(e, &kc->val, ws);
    }
  }
}

void ikey_eval_ranges(const IKey *low, const IKey *high, int nranges, int room, const Index *x, Key **klow,
                      Key **khigh, char *ws) {
  *klow = key_array_alloc(nranges, room);
  *khigh = key_array_alloc(nranges, room);
  for (int i = 0; i < nranges; i++) {
    ikey_eval(ikey_at(low, i), key_at(*klow, i, room), room, x, ws);
    ikey_eval(ikey_at(high, i), key_at(*khigh, i, room), room, x, ws);
  }
}

void keys_conv_cset(Key *arr, int n, int room, const CharSet *from, const CharSet *table) {
  if (!arr || !from || !table || from->charset_ops == table->charset_ops) return;
  for (int i = 0; i < n; i++) {
    Key *k = key_at(arr, i, room);
    for (int j = 0; j < k->n; j++) {
      KeyCol *kc = key_col(k, j);
      if (kc->marker != 0 || (kc->type & ~kDescBit) != TID_CHAR || var_is_null(&kc->val)) continue;
      // The text moves to a scratch block first: the cell is the target.
      uint32_t len = kc->val.len;
      char *scratch = static_cast<char *>(mc_alloc(curr_mem(), len + 2));
      std::memcpy(scratch, var_data(&kc->val), len);
      scratch[len] = scratch[len + 1] = 0;
      try {
        strconv(from, table, scratch, static_cast<int>(len), &kc->val);
      } catch (...) {
        mc_free(scratch);
        throw;
      }
      mc_free(scratch);
    }
  }
}

// Contract: compares column by column while a has columns: a marker of a
// decides by itself, then a marker of b by its opposite; values compare with
// the compare operation of a's type (the type word with bit 15 cleared,
// through the type table), NULL as (no data, 0); the first difference
// decides, reversed for a descending column.
int key_cmp(Key *a, Key *b) {
  if (a->n <= 0) return 0;
  for (int j = 0; j < a->n; j++) {
    const KeyCol *ca = key_col(a, j);
    const KeyCol *cb = key_col(b, j);
    if (ca->marker != 0) return ca->marker;
    if (cb->marker != 0) return -cb->marker;
    const TType *ty = get_type(ca->type);
    if (!ty || !ty->compare) zp_raise(3, ERR_NO_SUPPORT);
    bool an = var_is_null(&ca->val), bn = var_is_null(&cb->val);
    int r = ty->compare(an ? nullptr : var_data(&ca->val), an ? 0 : static_cast<int>(ca->val.len),
                        bn ? nullptr : var_data(&cb->val), bn ? 0 : static_cast<int>(cb->val.len));
    if (r != 0) return (ca->type & kDescBit) ? -r : r;
  }
  return 0;
}
