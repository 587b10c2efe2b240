// ANALYZE of tables and columns: the manual ANALYZE, the automatic analysis
// of one table, the fast index analysis and the merge of the sampled
// streams into column statistics.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/gstore_lookup.h"

struct Index;
struct Table;

// ANALYZE of the given columns of an open table in the caller's
// transaction; interval >= 1, buckets 0..256, par 1..8. The caller sends
// notice 36 and reloads the statistics afterwards.
void do_analyze_table(Table *table, int *columns, int count, int interval, int buckets, bool auto_adjust, int par);
// Automatic analysis of one table on this node in a transaction of its own;
// errors do not leave it.
void auto_analyze_table(int db, int table, int mode, int interval, bool auto_adjust, bool threshold);
// Fast analysis of the usable B-tree indexes of a table on this node in a
// transaction of its own; errors do not leave it.
void fast_analyze_indexes(int db, int table, int mode, int interval, bool all);
void fast_analyze_index(Table *table, Index *index, int mode, int interval, bool all);
// Appends the major copy of every store of a heap table (other kinds: none).
void count_tablet(Table *table, XVector<Tablet> &tablets);
// Raises the interval so that the sample fits 70% of the storage nodes'
// data buffers.
void adjust_rate(int *interval, int nodes, XVector<Tablet> &tablets);
// Cuts the columns into groups whose samples fit and analyses each group.
void analyze_column_group(Table *table, int *columns, int count, int interval, int buckets, int nodes,
                          XVector<Tablet> &tablets, int mode, int par, bool no_mcv);
// Analyses one group of columns from the sample streams and writes their
// statistics; returns normally also when it gave up.
void analyze_columns(Table *table, XVector<Tablet> &tablets, int count, int *columns, int interval, int mode,
                     int buckets, int par, bool no_mcv);
