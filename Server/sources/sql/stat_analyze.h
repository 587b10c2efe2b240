// ANALYZE of tables and columns: the manual ANALYZE, the automatic analysis
// of one table, the fast index analysis and the merge of the sampled
// streams into column statistics.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/gstore_lookup.h"

struct CharSet;
struct Index;
struct Table;
struct Thd;
struct TransCtl;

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

// ---- the analyses' own transaction ----------------------------------------------
// The thread's transaction on entry and the block the analysis runs in.
struct StatTrans {
  Thd *thd;
  TransCtl *prev;
  TransCtl *ctl;
  int32_t db_id;  // the thread's database and character set on entry
  const CharSet *cset;
};
// Takes a block from the pool, binds it to the thread and begins a writing
// transaction in it. Raises only when the begin fails (the thread is then
// bound back and the block pooled).
StatTrans stat_trans_begin();
// Commits the analysis's transaction; the block stays bound.
void stat_trans_commit(StatTrans &s);
// After an error of the given level: releases the thread's held resources
// and undoes the transaction by the level; never raises.
void stat_trans_fail(StatTrans &s, int level);
// Binds the thread's previous transaction again, puts back its database
// and character set and pools the block.
void stat_trans_end(StatTrans &s);
// The number of storage nodes alive.
int count_storage_nodes();
