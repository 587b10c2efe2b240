// The bounded heap of ORDER BY ... LIMIT n: of the rows offered it keeps
// the cap smallest under a sort's compare (the sort that will order them),
// as serialised rows, in a max-heap whose top is the largest row kept. A
// row no smaller than the top of a full heap is dropped at the cost of one
// compare, so the rows are never all held or sorted. Which of several rows
// that tie at the boundary are kept is not defined, as in a sort.
//
// When the rows kept outgrow max_hash_mem MiB the heap gives up: the caller
// hands its rows to the sort and sorts the rest of the input the usual way.
#pragma once

#include <cstdint>

struct SRow;
struct Sort;
struct ZPVar;

struct TopHeap {
  Sort *order;       // gives the compare; not filled by the heap
  SRow **rows;       // heap order, rows[0] the largest
  int32_t *room;     // bytes allocated for each row (moves with it)
  int32_t num;
  int32_t cap;
  int64_t bytes;     // of the rows kept
  char *scratch;     // the offered row is built here
  int32_t scratch_cap;
};

// Sets up an empty heap of at most cap (>= 1) rows from the current context.
void top_heap_init(TopHeap *h, Sort *order, int cap);
// Offers one row of n values (checked and serialised as sort_add_srow does):
// kept when the heap is not full or it sorts before the top, which then
// goes. False when the rows kept now exceed the memory bound.
bool top_heap_offer(TopHeap *h, ZPVar *values, int n);
// Whether top_heap_offer would drop the row at once: it is checked as offer
// checks it (raising the same errors), and the heap is full and the row
// sorts no earlier than its top. Nothing is built or changed.
bool top_heap_drops(TopHeap *h, ZPVar *values, int n);
// Hands every row kept to sort (in no particular order) and empties the heap.
void top_heap_drain(TopHeap *h, Sort *sort);
// Frees the rows, the array and the scratch row.
void top_heap_free(TopHeap *h);
