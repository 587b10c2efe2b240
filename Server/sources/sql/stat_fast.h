// Fast index analysis: the bounds, and with every key read the dispersion
// and repetition rate, of indexed columns from the key values kept in the
// stores of a table's B-tree indexes, written into SYS_COLUMNS. The entries
// themselves (fast_analyze_indexes, fast_analyze_index) are declared with
// the other analyses in sql/stat_analyze.h.
#pragma once

struct Index;
struct Table;

// Copies the largest (smallest) key of the index, read from the last
// (first) let of each partition, into its key columns' maximum (minimum)
// statistics of the cached table, keeping per column the greatest
// (smallest) value. Not used by the analyses.
void pick_field_max_vals(Table *table, Index *index);
void pick_field_min_vals(Table *table, Index *index);
// Reserved; do nothing.
void pick_repeat_info(Table *table, Index *index);
void analyze_min_max_fast(int db, int table);
