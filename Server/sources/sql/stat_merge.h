// Column statistics from merged sample streams: every storage node streams
// each column's sampled values in ascending order; the streams are merged
// into one ascending sequence per column, whose pass counts the values, the
// distinct values and the values met once, tracks the most common values
// and keeps the sample for the histogram. The stream helpers serve the fast
// index analysis too.
#pragma once

#include <cstdint>

#include "catalog/col_stats.h"
#include "frame/containers.h"
#include "storage/rpc_pipe.h"
#include "types/ttype.h"
#include "types/zpvar.h"

struct MemCtx;
struct Table;

// One sample stream and its current value; the value is NULL once the
// stream delivered the last value of the current column.
struct AnalyzePipe {
  RpcPipe *pipe;
  ZPVar value;
};

// Offers one run of equal values (first position in the merged sample,
// count) to the list: a new last slot while the list is not full, else it
// replaces the smallest entry when its count is larger, else it is
// dropped. The entry then moves ahead of every entry with a smaller count.
void gather_track_list(McvTab *mcv, int position, int count);
// Restores the order of the streams after the head read its next value.
void resort_pipes(XVector<AnalyzePipe> &pipes, TType *type);
// Orders streams low..high by current value (ended streams last); type is
// the column's TType. pivot_selector starts at 2.
template <class V, class T>
void QuickSort(V &v, int low, int high, int &pivot_selector, void *type);
template <>
void QuickSort<XVector<AnalyzePipe>, AnalyzePipe>(XVector<AnalyzePipe> &pipes, int low, int high,
                                                  int &pivot_selector, void *type);
// qsort comparisons of McvItem: by position ascending, by count descending.
int compare_mcvs_by_pos(const void *a, const void *b);
int compare_mcvs_by_count(const void *a, const void *b);
// The number of leading list entries that stand out from the estimated
// spread of the other values (not used by the analysis).
int analyze_mcv_list(Table *table, McvTab *mcv, int64_t singletons, int64_t nonnull, int64_t rows, int64_t distinct);

// One column merged from the streams: the sums of the streams' non-NULL
// and row counts, the distinct values and those met once, the smallest and
// largest value, and, when the list was tracked, the list (its first count
// entries, by count) and the histogram (null when none was built).
struct ColumnSample {
  int64_t nonnull, rows, distinct, singletons;
  ZPVar min, max;
  bool tracking;
  McvTab mcv;
  Histo *histo;
};
void merge_column_sample(Table *table, XVector<AnalyzePipe> &pipes, int column, int buckets, bool no_mcv,
                         MemCtx *ctx, ColumnSample &out);

// ---- stream helpers ------------------------------------------------------------
// Reads the stream's next value (int16 length, then the bytes; length 0
// ends the column) into p.value; returns whether there is one. The value's
// buffer grows from the current memory context.
bool analyze_pipe_next(AnalyzePipe &p);
// Reads a fixed-size number from the stream.
template <class N>
N analyze_pipe_read(AnalyzePipe &p) {
  N v{};
  rpc_read(p.pipe, &v, sizeof v);
  return v;
}
// Orders all streams by current value when there are several.
void sort_analyze_pipes(XVector<AnalyzePipe> &pipes, TType *type);
// Ends every stream (normally, or broken off with abort), frees their
// values and the vector. A normal end that raises breaks off the others
// and passes the error on; an abort never raises.
void close_analyze_pipes(XVector<AnalyzePipe> &pipes, bool abort);
// Whether a column type carries the composite flag (arrays, PATH, POLYGON).
bool stat_type_is_composite(const TType *type);
