// Column statistics in the catalog: the writer of one column's statistics
// into its SYS_COLUMNS row, the reloaders that refresh a cached table from
// SYS_COLUMNS and SYS_TABLES, and the repetition rates derived from unique
// indexes.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct Histo;
struct McvTab;
struct Table;
struct XString;

// Writes the statistics of one column (column number, 0-based) into its
// SYS_COLUMNS row: MAX_VAL and MIN_VAL (a NULL value leaves its column),
// NON_NULL_RATE, REPET_RATE and DISPERSION (exact with interval 1, else the
// Duj1 estimate) and HISTOGRAM from mcv and histo (either may be null).
// Nothing is written when the row does not exist.
void record_result(Table *table, int column, ZPVar max, ZPVar min, int64_t nonnull, int64_t distinct, int64_t rows,
                   int interval, int singletons, McvTab *mcv, Histo *histo);
// The statistics text of a column's common-value list (its first count
// entries, at most MCV_MAX) and histogram, in the current context; null
// when there is neither a list with entries nor a histogram.
char *stats_text(Table *table, int column, McvTab *mcv, Histo *histo);
// Appends the histogram part of the statistics text for histo to text.
void record_histo_result(Table *table, int column, Histo *histo, XString &text);
// Reloads every column's statistics of a cached table from SYS_COLUMNS and
// its row count from storage; returns the row count. The new values replace
// the old ones only while no planner reads them (StatsWriteGuard); when the
// planners do not leave in time the reload is given up with a trace line
// and the table keeps its statistics.
int64_t reget_table_stats(Table *table);
// Reloads ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD and ANA_LEVEL from SYS_TABLES.
void reget_table_stat_cfg(Table *table);
// Reloads every column's ANA_FLAG from SYS_COLUMNS.
void reget_table_col_cfg(Table *table);
// Derives repetition rates and dispersions from the unique indexes (cached
// copy only).
void compute_field_repeat(Table *table);
