// Index bounds and search keys.
//
// A plan holds no key values, only bounds made of expressions (IKey), since
// parameters, outer columns and functions are known only when the plan runs.
// At begin a scan evaluates its bounds into search keys (Key, the record of
// storage/btlet.h: a column count, then per column a type word, a marker
// and the value), which the index layer compares against index rows and
// partition routing maps to partitions.
//
// IKey: a column count, then one slot per column in index-column order,
// each the Eval that yields the column's bound or a marker in its place:
// -1 open below (minus infinity), 1 open above (plus infinity). A count of
// 0 or less means no bound. An operator keeps R ranges as two IKey arrays,
// the low and the high bounds; the elements of one array lie back to back,
// each with the column count of the first, so element i lies i whole
// elements further on.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharSet;
struct Eval;
struct Index;
struct Key;  // storage/btlet.h
struct MemCtx;

struct IKey {
  int32_t num;   // columns; 0 or less: no bound
  int32_t pad_;  // the slots follow
};

// The slot markers.
inline Eval *ikey_open_below() { return reinterpret_cast<Eval *>(static_cast<intptr_t>(-1)); }
inline Eval *ikey_open_above() { return reinterpret_cast<Eval *>(static_cast<intptr_t>(1)); }
inline bool ikey_is_marker(const Eval *e) {
  intptr_t v = reinterpret_cast<intptr_t>(e);
  return v == -1 || v == 1;
}

inline size_t ikey_size(int ncols) { return 8 + sizeof(Eval *) * static_cast<size_t>(ncols > 0 ? ncols : 0); }
inline Eval **ikey_slots(IKey *k) { return reinterpret_cast<Eval **>(reinterpret_cast<char *>(k) + 8); }
inline Eval *const *ikey_slots(const IKey *k) {
  return reinterpret_cast<Eval *const *>(reinterpret_cast<const char *>(k) + 8);
}
// Element i of an IKey array, stepped by the column count of its first
// element.
inline IKey *ikey_at(IKey *arr, int i) {
  return reinterpret_cast<IKey *>(reinterpret_cast<char *>(arr) + ikey_size(arr->num) * static_cast<size_t>(i));
}
inline const IKey *ikey_at(const IKey *arr, int i) {
  return reinterpret_cast<const IKey *>(reinterpret_cast<const char *>(arr) + ikey_size(arr->num) * static_cast<size_t>(i));
}
// Builds nranges fully open ranges over ncols columns in ctx: every low slot
// open below, every high slot open above. The planner then replaces the
// slots of the restricted leading columns by expressions.
void ikey_open_ranges(MemCtx *ctx, int nranges, int ncols, IKey **low, IKey **high);

// Element i of a Key array whose elements have room for room columns each.
Key *key_at(Key *arr, int i, int room);
// A zero-filled array of n keys of room columns each from the current memory
// context (null when n is 0); one allocation.
Key *key_array_alloc(int n, int room);
// Frees the values of the n keys of an array (room columns each) and the
// array; the pointer becomes null.
void key_array_free(Key *&arr, int n, int room);

// Bound evaluation: makes k (zero-filled, room for room columns) the search
// key of bound b. The column count is b's (at most room); a marked slot gives
// the marker; an expression gives its value, typed with its result type, bit
// 15 set when the j-th key column of index x is descending (x null: none,
// as for partition bounds). ws is
// the workspace of the executing operator (null: the bound may only use
// constants and parameters).
void ikey_eval(const IKey *b, Key *k, int room, const Index *x, char *ws);
// Evaluates nranges ranges of bounds into two new key arrays (room columns
// each, current memory context); x as above.
void ikey_eval_ranges(const IKey *low, const IKey *high, int nranges, int room, const Index *x, Key **klow,
                      Key **khigh, char *ws);
// Converts the CHAR (type 30) values of n keys (room columns each) from the
// character set they were computed in (the thread's working set) to the
// table's; marked entries and other types stay as they are, and so does
// everything between two records of one encoding.
void keys_conv_cset(Key *arr, int n, int room, const CharSet *from, const CharSet *table);

// Orders a before, equal to or after b (negative, 0, positive). An open
// below entry sorts before everything and an open above one after; values
// compare with their type's compare operation (a NULL value as no data of
// length 0); a descending column reverses the result. b covers at least as
// many columns as a.
int key_cmp(Key *a, Key *b);

// In-place quicksort of the entries first..last (inclusive) of a paged list
// with the given compare. pivot is the caller's counter, set to 2 before the
// first call: the pivot position cycles through the middle, the
// three-quarter and the one-quarter point of each part.
template <class V, class E>
void QuickSort(V &list, int first, int last, int &pivot, int (*cmp)(E, E)) {
  while (first < last) {
    int p = pivot;
    E pv = list[first + (last - first) * p / 4];
    pivot = p == 2 ? 3 : p == 3 ? 1 : p + 1;
    int i = first, j = last;
    for (;;) {
      while (cmp(list[i], pv) < 0 && i < last) i++;
      while (cmp(list[j], pv) > 0 && j > first) j--;
      if (j < i) break;
      E t = list[i];
      list[i] = list[j];
      list[j] = t;
      i++;
      j--;
      if (i >= j) break;
    }
    if (first < j) QuickSort(list, first, j, pivot, cmp);
    first = i;
  }
}
