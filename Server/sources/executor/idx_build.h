// B-tree index build: fills a newly created (or rebuilt) B-tree index with
// the entries of the rows its table holds already.
//
// Two ways exist. Row by row, the table's rows are read on this node and
// each row's entry goes through the ordinary entry maintenance
// (insert_btidx). In bulk, the entries are sorted into key order, those of
// each index partition written leaf after leaf into new lets by the let
// build service, and the upper levels built over the leaves. Both
// ways give the same entries. The rows are read on this node: in one pass,
// or, in bulk with the parallel build installed, by index-source workers
// over runs of each partition's stores whose sorted rows are merged (the
// workers of other nodes do not exist yet).
#pragma once

#include <cstdint>

struct Index;
struct Table;

enum : int { BTIDX_BUILD_ROWS = 0, BTIDX_BUILD_BULK = 1 };

// Tables with at most this many rows (by their statistics) are built row by
// row on a single-node system.
constexpr int64_t BTIDX_ROWS_LIMIT = 0xFFFFF;

// The way the table's index is built: row by row for a temporary table and,
// on a single node, for a table of at most BTIDX_ROWS_LIMIT rows; else bulk.
int btidx_build_way(const Table *t);

// The table columns the keys of x read, in key order, each once: a plain
// column key its column, an expression key the columns its expression
// reads. Writes at most max numbers into cols; returns how many there are.
int btidx_build_cols(const Index *x, int16_t *cols, int max);

// Builds the whole index x of table t from the rows t holds; in the bulk way
// with the parallel build installed, an index without partitions or one
// partitioned like its table partition by partition (build_btidx_lparti),
// the source degree sources each. An online build
// builds the same way while the table's changes are logged; a unique index
// built online checks each key itself (insert_btidx_unique). A degree (source degree) of 0 or less stands for the
// parameter max_parallel (para_eje_seqscan_num). Leaves the index's state
// byte alone. Raises on failure; a table without stores builds nothing.
void build_btree_index(Index *x, Table *t, bool online, int degree, int source_degree);

// The row-by-row build: every row of t visible to the caller, partition
// after partition and store after store on the major copy of each global
// store, gets its entry in x.
void build_btidx_rows(Index *x, Table *t);

// The bulk way: the entries of the rows of flat table partitions first ..
// last (last -1: to the end) sorted into index order and written into new
// lets; see idx_build.cpp. A key checked index (primary, or unique while
// counted usable) raises 12 on two equal keys without NULL before any
// entry is written.
void build_btidx_sorted(Index *x, Table *t, int first, int last);
// The partitions first .. last in the way btidx_build_way chooses.
void build_btidx_part(Index *x, Table *t, int first, int last);

// One partition of an index built row by row: flat partition part of an
// index partitioned like its table gets the entries of the rows of table
// flat partition part; an index without partitions (part 0) those of every
// row. The processing element must be this node's; the source degree is
// not read. Leaves the index's state byte alone. 245 for a global
// partitioned index or a partition out of range.
// In the bulk way, when the parallel build is installed, the partition's
// entries are merged from source_degree sorted sources instead (a key
// checked partitioned index and a partition holding more than its head let
// keep the ways above).
struct PE;
void build_btidx_lparti(PE pe, Index *x, int part, int source_degree);

// The parallel build of index partition part from the rows of flat table
// partitions first .. last (last -1: to the end) with source_degree sources;
// returns the entries written (0: none, nothing written). Installed by the
// parallel area; null: the sorted build of this node.
extern int64_t (*btidx_par_build_hook)(Index *x, Table *t, int part, int first, int last, int source_degree);

// The same build with another entry maintenance: insert takes every row's
// entry; the second form reads only the flat table partitions first ..
// last (last -1: to the end).
struct Record;
void build_idx_rows(Index *x, Table *t, void (*insert)(Index *x, Record *r, long long pos));
void build_idx_rows(Index *x, Table *t, void (*insert)(Index *x, Record *r, long long pos), int first, int last);
// The row-by-row build of a bitmap index (insert_bmpidx).
void build_bmpidx_rows(Index *x, Table *t);
// The row-by-row build of a full-text index (insert_ftidx).
void build_ftidx_rows(Index *x, Table *t);
// Installs the bitmap index build's row-by-row build and its sorted source
// of this node's index-source rows (storage/bmpidx.h), and the full-text
// index build's row-by-row build (catalog/ftidx_iface.h).
void install_bmpidx_build_hooks();
