// Automatic extension of interval-partitioned tables: a row whose key lies
// above the last bound, or in a gap below a partition added earlier, gets a
// partition one interval wide that covers it. The check that routing runs
// (chk_ext_part, parti.h), the partition's catalog rows and stores in an
// autonomous transaction, its application to the cached table on every node
// holding it, and a consistency check of the cached interval tables.
//
// Partitions 0 to auto_parti_no come from DDL; every partition above spans
// one interval, from its bound minus the interval (included) to its bound
// (excluded). The interval is auto_parti_span units of auto_parti_type:
// 1 years, 2 months (an INTERVAL YEAR TO MONTH of months), 3 days (an
// INTERVAL DAY), 4 hours (an INTERVAL DAY TO SECOND of microseconds).
//
// The table's automatic partition lock (auto_parti_lock_id, tab_open.h)
// orders it all: routing holds it in S, an extension in X, and every reader
// of the partition arrays in S.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/containers.h"

struct Table;
struct ZPVar;

// ---- interval arithmetic -------------------------------------------------------------

// out = v + count intervals of t (count may be negative), v being a value
// of t's partition key column (DATE or DATETIME). The "+" of (key type,
// interval type) when the interval types are registered, else the
// date-time handler of that pair directly, on an interval cell of the
// interval type's layout. out is zeroed by the caller and receives an
// inline value. 73 beyond the printable range of the key type; 1141 for an
// interval that the key type cannot take.
void add_parti_interval(const Table *t, const ZPVar *v, int64_t count, ZPVar *out);
// The bound of the automatic partition that covers key above base: the
// first of base + 1 interval, that sum + 1 interval, ... above key (a month
// sum held to its month's length carries its lower day on). The count of
// steps comes from the calendar distance of the two values and is checked
// and corrected by whole steps, so the cost does not grow with the
// distance.
void ext_parti_bound(const Table *t, const ZPVar *base, const ZPVar *key, ZPVar *bound);
// The name ("EXT_PART_" and the bound in days, DATE, or seconds, DATETIME,
// since 1970-01-01) and the bound text (the bound in single quotes, DATE as
// YYYY-MM-DD, DATETIME in the default date-time format) of a partition with
// bound b, each into its buffer of cap bytes.
void ext_parti_texts(const Table *t, const ZPVar *b, char *name, size_t name_cap, char *val, size_t val_cap);

// ---- extension ---------------------------------------------------------------------

// Creates the partition that covers key at position r (-1: after the last
// partition); the caller holds the automatic partition lock in X. The
// catalog rows and stores commit on their own (autonomous transaction);
// an error leaves the catalog and the cached table unchanged and drops the
// stores made for it. A gap whose interval would reach the partition above
// it adds nothing (the key then belongs to that partition).
void extend_table_parti(Table *t, int r, ZPVar *key);
// Applies a partition added at position p (with old_num partitions before
// it) to the table cached on this node; node is the creating node. gstos:
// the data store, one store per LOB column, one per id of index_ids. False
// when the table is not cached here, has no interval, or a part could not
// be applied (each problem traced); never raises.
bool on_extend_parti(unsigned short node, int db, int table_id, int p, int old_num, char *name, char *val,
                     XVector<int> &index_ids, XVector<unsigned int> &gstos);
// Traces "CHK_PARTI" for every partition without a bound of every opened
// interval table, each under its object lock and automatic partition lock
// (S). The argument is not used; nothing in the server calls it.
void test_extend_table_parti(void *unused);
