// Compare items and the row quicksort: see cmpitem.h.
#include "executor/cmpitem.h"

#include <cstring>
#include <utility>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/srow.h"
#include "types/ttype.h"

// Contract: items in chain order; a column past the row's values counts as
// NULL. Both NULL: equal here, next item. One NULL: it goes first when
// nulls_first is set, else last, whatever the direction. Otherwise the
// item's compare on both values' bytes; a difference decides, negated for a
// direction below 1.
int srow_compare(const SRow *a, const SRow *b, const CmpItem *items) {
  int na = srow_col_num(a), nb = srow_col_num(b);
  for (const CmpItem *c = items; c; c = c->next) {
    bool a_null = c->col >= na || srow_is_null(a, c->col);
    bool b_null = c->col >= nb || srow_is_null(b, c->col);
    if (a_null && b_null) continue;
    if (a_null) return c->nulls_first ? -1 : 1;
    if (b_null) return c->nulls_first ? 1 : -1;
    int la, lb;
    const char *pa = srow_col(a, c->col, &la);
    const char *pb = srow_col(b, c->col, &lb);
    int r = c->cmp(pa, la, pb, lb);
    if (r != 0) return c->dir >= 1 ? r : (r < 0 ? 1 : -1);
  }
  return 0;
}

void SRow_QSort(XVector<SRow *> &rows, int lo, int hi, int &rot, CmpItem *items) {
  srow_qsort_by(rows, lo, hi, rot, [items](const SRow *a, const SRow *b) { return srow_compare(a, b, items); });
}

void cmp_item_set(CmpItem *item, int col, int dir, const TType *type, bool nulls_first) {
  if (!type || !type->compare) zp_raise(ZP_ERROR, ERR_NO_COMP_FUNC, type && type->name ? type->name : "?");
  item->col = col;
  item->dir = dir >= 1 ? 1 : -1;
  item->type_id = type->type_id;
  item->cmp = reinterpret_cast<CmpFn>(type->compare);
  item->range_cmp = item->cmp;
  item->range_idx = 0;
  item->nulls_first = nulls_first ? 1 : 0;
}

int cmp_item_count(const CmpItem *items) {
  int n = 0;
  for (; items; items = items->next) n++;
  return n;
}

CmpItem *cmp_items_copy(MemCtx *ctx, const CmpItem *items) {
  int n = cmp_item_count(items);
  if (n == 0) return nullptr;
  auto *out = static_cast<CmpItem *>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(n)));
  int k = 0;
  for (const CmpItem *c = items; c; c = c->next, k++) {
    out[k] = *c;
    out[k].next = k + 1 < n ? &out[k + 1] : nullptr;
  }
  return out;
}
