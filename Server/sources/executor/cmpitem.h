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
