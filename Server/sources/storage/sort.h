// External sort: items handed in one at a time are kept in the shared memory
// area; when the sort's share of it is used up the items held so far are
// sorted and written as one run to a spill file, and after the last item the
// runs are merged pairwise, pass after pass, into one. The items are read
// back in order, repeatedly, with positions to return to.
//
// Item kinds: 1 data (a u16 length and at most 65530 bytes, ordered by the
// first compare item's function), 2 serialised rows (SRow, ordered by the
// compare list), 3 index rows (BtLRow, ordered by the compare list).
//
// Calling order: create_sort, set the compare list (and nulls_high); adds;
// do_sort once; sort_begin; reads until null, with sort_get_scan_pos and
// sort_set_scan_pos; then cleanup_sort (to fill again) or delete_sort. A
// pointer returned by a read stays valid until the next read (items read
// from a run file) or until cleanup_sort/delete_sort (items in memory).
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "types/zpvar.h"

struct MemCtx;
struct SRow;
struct VFile;

// One key of a compare list. cmp gets the two values' bytes and lengths (a
// null pointer for a missing value) and returns <0, 0 or >0. The executor's
// row comparisons and quicksort over such lists are in executor/cmpitem.h.
typedef int (*CmpFn)(const void *a, int a_len, const void *b, int b_len);
struct CmpItem {
  CmpItem *next;
  int32_t col;          // key column, 0-based
  int32_t dir;          // 1 or more ascending, below 1 descending
  int32_t type_id;      // the key's type (a TypeID); cmp is chosen from it
  CmpFn cmp;
  CmpFn range_cmp;      // window RANGE frames: the cross-type compare, or cmp
  int32_t range_idx;    // 0, or which cross-type compare range_cmp is
  uint8_t nulls_first;  // NULL before every value when set, after when clear
};
static_assert(sizeof(CmpItem) == 48, "a compare item travels as 48 bytes");

enum : uint32_t {
  SORT_KIND_DATA = 1,
  SORT_KIND_SROW = 2,
  SORT_KIND_BTROW = 3,
  SORT_KIND_MASK = 7,
  SORT_SPILLED = 8,
};

enum : int {
  SORT_MAX_ITEM = 65530,
  SORT_MERGE_BUF = 2 * 1024 * 1024,
  SORT_COPY_PIECE = 8192,
};

struct SortRun {
  int64_t start;
  int64_t end;  // exclusive
  int32_t count;
};

struct SortPos {
  int64_t index;
  int64_t pos;
};

struct Sort {
  uint32_t opts;      // kind in bits 0-2, SORT_SPILLED, creator's bits
  int32_t mem_cnt;    // items added since the last run was written
  int64_t total;      // all items since creation or cleanup
  int64_t read_pos;   // run-file offset of the current item's length
  int64_t read_idx;   // current item's index; -1 before the first read
  bool owner;
  SGACtl sga;
  ZPVar cur;          // the item last read from a run file
  CmpItem *cmp;       // owned; freed by delete_sort
  XVector2<char *> items;
  XVector<SortRun> runs;
  VFile *fa;          // receives the runs; holds the result
  VFile *fb;          // the first merge pass's output
  bool nulls_high;    // NULL above every value, whatever nulls_first says
  MemCtx *ctx;        // where the Sort lives
};

Sort *create_sort(MemCtx *ctx, uint32_t kind, bool owner);
// Each returns the number of items in memory.
int sort_add_data(Sort *s, uint16_t len, const void *bytes);
// 1 added, 0 not added (memory full); never writes a run.
int sort_add_data_no_file(Sort *s, uint16_t len, const void *bytes);
int sort_add_srow(Sort *s, const SRow *row);
void sort_add_srow(Sort *s, ZPVar *values, int n);
int sort_add_btrow(Sort *s, const void *btrow);
void do_sort(Sort *s);
// do_sort of a data sort whose compare is type type_id's, by key images
// when it is held in memory (see sort.cpp).
void do_sort_by_image(Sort *s, int type_id);
// While one lives on the thread, do_sort_by_image keeps its arrays from
// one sort to the next: the sorts of many columns in turn reuse the pages
// of the first instead of faulting fresh ones in for each. The arrays are
// freed when the outermost one ends.
class SortImgReuse {
 public:
  SortImgReuse();
  ~SortImgReuse();
  SortImgReuse(const SortImgReuse &) = delete;
  SortImgReuse &operator=(const SortImgReuse &) = delete;
};
void sort_begin(Sort *s);
const char *sort_next_data(Sort *s, int &len);
const char *sort_next_row(Sort *s);
SortPos sort_get_scan_pos(Sort *s);
const char *sort_set_scan_pos(Sort *s, SortPos p);
void cleanup_sort(Sort *s);
void delete_sort(Sort *s);

// Internal steps, visible for the tests.
void local_sort(Sort *s);
void copy_vfile_seg(VFile *src, int64_t start, int64_t end, VFile *dst);
// Compares two items of the sort's kind.
int sort_cmp_items(Sort *s, const char *a, const char *b);
// Size in bytes of a serialised row or an index row as the sort counts it.
int sort_srow_size(const SRow *row);
int sort_btrow_size(const void *btrow);
// Number of merge passes of the last do_sort (for reports).
extern thread_local int sort_last_passes;
