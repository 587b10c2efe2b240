// Compare items: the chains of sort keys every ordering operator is given,
// the rule by which two serialised rows compare under a chain, and the
// in-place quicksort of a range of a row-pointer vector under a chain.
//
// The item record itself (CmpItem) is declared by the external sort in
// storage/sort.h, which orders its row items by the same rule; this header
// adds what the operators need around it.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/sort.h"

struct MemCtx;
struct SRow;
struct TType;

// Compares rows a and b under the chain items: <0, 0 or >0. NULL keys are
// placed by their item's nulls_first in either direction; equal under every
// item is equal (no further tie-break).
int srow_compare(const SRow *a, const SRow *b, const CmpItem *items);

// Sorts rows[lo .. hi] (both included) in place under items by swapping the
// pointers. rot is the pivot rotation counter shared by the recursion: set it
// to 2 before the first call. Callers sort n rows as (rows, 0, n - 1, rot,
// items) when n > 1 and a chain is given. Equal rows end in no particular
// order.
void SRow_QSort(XVector<SRow *> &rows, int lo, int hi, int &rot, CmpItem *items);

// The same quicksort over any sequence elems (indexed from lo to hi, both
// included; a vector or an array) under any compare of two elements,
// cmp(a, b) < 0, 0 or > 0.
// Contract: the pivot element is taken at lo + rot * (hi - lo) / 4 (64-bit
// product) and copied, and rot then steps 2, 3, 1, 2, ... over the whole
// sort; the range is partitioned by two scans that both stop at elements
// equal to the pivot (so equal elements split near the middle); the left
// part is sorted by recursion and the right part by the loop.
template <class Seq, class Cmp>
void rot_qsort(Seq &elems, int lo, int hi, int &rot, const Cmp &cmp) {
  while (lo < hi) {
    const auto pivot = elems[lo + static_cast<int>((static_cast<int64_t>(rot) * (hi - lo)) / 4)];
    rot = rot > 2 ? 1 : rot + 1;
    int j = lo, i = hi;
    for (;;) {
      while (cmp(elems[j], pivot) < 0 && j < hi) j++;
      while (cmp(elems[i], pivot) > 0 && i > lo) i--;
      if (i < j) break;
      auto t = elems[i];
      elems[i] = elems[j];
      elems[j] = t;
      i--;
      if (j + 1 >= i) {
        j++;
        break;
      }
      j++;
    }
    if (lo < i) rot_qsort(elems, lo, i, rot, cmp);
    if (j >= hi) return;
    lo = j;
  }
}

// rot_qsort over rows.
template <class Cmp>
void srow_qsort_by(XVector<SRow *> &rows, int lo, int hi, int &rot, const Cmp &cmp) {
  rot_qsort(rows, lo, hi, rot, cmp);
}

// The NULL placement of a key without NULLS FIRST or NULLS LAST: NULL sorts
// as the greatest value, so first for descending keys.
inline bool default_nulls_first(int dir) { return dir < 1; }

// Fills one item (its link is left alone) for column col of a key of the
// given type: type id, the type's compare (also as range_cmp, index 0),
// direction and NULL placement. A type without a compare raises 237 with the
// type's name.
void cmp_item_set(CmpItem *item, int col, int dir, const TType *type, bool nulls_first);

// Number of items of a chain.
int cmp_item_count(const CmpItem *items);

// A copy of a chain as one block of ctx, linked in the same order (null for
// an empty chain); the external sort takes such a block as its own and frees
// it with the sort.
CmpItem *cmp_items_copy(MemCtx *ctx, const CmpItem *items);
