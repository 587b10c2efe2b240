// Row counts of tables, never computed by scanning: every local store keeps
// its count of rows, and a table's count is the sum over the major copies of
// its global stores. Copies on this node are read in place; those of other
// nodes are summed by the node that holds them (service 8, one pipe per
// node). The statistics pair (change count and row count) that automatic
// statistics read is asked of every node, this one too (service 56).
//
// A count is exact or it fails: a node that cannot be reached raises its
// error (1125) rather than adding 0.
#pragma once

#include <cstdint>

struct RpcPipe;
struct Store;
struct Table;
struct Tablet;
template <class T>
struct XVector;

// A table's row count T (record_num) and its per-partition counts are read
// and refreshed by every planner over one shared Table record: they are
// read and written as relaxed atomics.
inline int64_t load_rows(const int64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void store_rows(int64_t *p, int64_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Whether heap counts reuse the local stores they resolved for a table
// while no gstore record has changed (on; off only to measure the walk).
extern bool rownum_resolve_cache;

// The row count of one local store; with own, as the calling thread's
// transaction sees it (its inserted and deleted rows of every savepoint
// level up to the current one and of the running command added).
int32_t get_store_rownum(Store *s, bool own);
// The row count of a table (heap: the chains of its on-line partitions;
// index-organised tables: the iotlets of their primary index's partitions;
// other kinds 0); refreshes
// the table's per-partition counts. With lock an automatically partitioned
// table is held by its cluster-wide S lock.
int64_t get_table_row_num(Table *t, bool own, bool lock);
// The same for the table with that id (0 when it cannot be opened).
int64_t get_table_row_num(int db_id, int table_id, bool own);

// Adds the table's change count and row count to changes and rows (the
// caller zeroes them) and refreshes its per-partition counts; every store
// is asked through service 56 of its node.
void get_table_statis_info(Table *t, uint64_t &changes, uint64_t &rows);
// Asks the node of list[first] for the change and row sums of the count
// stores from list[first] on, and adds them to changes and rows.
void rpc_count_statis_info(XVector<Tablet> &list, int first, int count, uint64_t &changes, uint64_t &rows);

// The services: 56 (request: i32 n, n i32 local stores; answer: i64 change
// sum, i64 row sum over the stores that exist here) and 8 (request: u8 own;
// with own an i64 transaction id, and when it is not 0 the transaction's
// u16 node, u16 savepoint level, i32 command id, u16 isolation, u8 u8 flags,
// i64 clock; then i32 n and n i32 local stores; answer: the i64 sum of
// their counts, stores missing here counting 0). Machine byte order.
void _rpc_count_statis_info(RpcPipe *p);
void _rpc_count_rownum(RpcPipe *p);
