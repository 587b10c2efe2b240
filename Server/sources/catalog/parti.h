// Partitions of a table: loading the partition block of a `Table` from its
// catalog rows, the bounds evaluated from their stored texts, the on-line
// flag of a partition, routing rows and keys to partitions, and the
// pruning tests and clips the scans and the planner apply.
//
// Bounds: range bounds are exclusive upper limits in ascending order ("a
// row equal to a bound goes to the next partition"); a list bound matches
// column by column, a last bound with a marker on entry 0 being the default
// partition; hash partitions have no bounds. NULL compares above every
// value. A bound entry's marker -1 lies below every value, +1 above.
#pragma once

#include <cstdint>

struct Index;
struct Key;
struct List;
struct Record;
struct Row;
struct SRow;
struct Table;

// The PARTITION (...) or SUBPARTITION (...) clause of a table reference.
struct PartiClip {
  int kind;     // 0 partition names, 1 sub-partition names
  List *names;  // char* names
};

// ---- loading ----------------------------------------------------------------------

// Fills the partition arrays of a table whose scalar partition fields are
// set (names, bounds, on-line bitmap, stores from SYS_PARTIS; the template
// of sub-partition names and bounds from SYS_SUBPARTIS). The integer
// argument is not used.
void load_table_partis(Table *table, int unused);
// Fills the zero-filled bound key (room for n entries) from its stored
// text: "MINVALUES", "MAXVALUES" or "OTHERVALUES" (whole text, any case)
// mark every entry; any other text is a list of exactly n expressions,
// evaluated and cast to the types of columns cols. Buffers come from the
// table's (the index's) memory context.
void set_parti_key_vals(Table *table, int *cols, int n, Key *key, char *text);
void set_parti_key_vals(Index *index, int *cols, int n, Key *key, char *text);
// A partition bound of n index columns from its catalog text, in the
// index's memory context.
Key *idx_bound(Index *index, int32_t *cols, int n, char *text);
// Writes the ONLINE flag of one partition's SYS_PARTIS row: 191 when the
// name is not a table, 168 without the right, 321 for an unknown
// partition. The cached table is not changed.
void set_parti_online(int db, const char *table_name, const char *parti_name, bool online);

// ---- routing ----------------------------------------------------------------------

// The partition of a row or key, or -1 when no partition takes it. A table
// that is not partitioned gives 0. The Record and Row forms hand a range
// result of an interval-partitioned table to chk_ext_part.
int get_parti_no(Table *t, Record *r);
int get_parti_no(Table *t, Row *r);
int get_parti_no(Table *t, SRow *r);
// Key form: entry i for partition key column i; values only (a marked bound
// entry compares as its NULL value).
int get_parti_no(Table *t, Key *k);
// The sub-partition, or -1; 0 without sub-partitions.
int get_subparti_no(Table *t, Record *r);
int get_subparti_no(Table *t, Row *r);
int get_subparti_no(Table *t, SRow *r);
int get_subparti_no(Table *t, Key *k);
// Whether the key value is already covered by a partition (ADD PARTITION).
bool exist_parti(Table *t, Key *k);
// The interval check of a range candidate r (-1 above the last bound) for
// the key (entry 0) of an interval-partitioned table, whose automatic
// partition lock the caller holds in S (and holds in S again afterwards,
// whatever happens): r when 0 <= r <= auto_parti_no; a NULL key raises
// 1142; otherwise the partition that covers the key, added first when
// there is none (parti_ext.h), or -1. The routing of the Record and Row
// forms calls it.
int chk_ext_part(Table *t, int r, Key *key);
// Flat store index of a record's (partition, sub-partition), raising 1142
// and 1143 for no partition and 429 for an off-line partition.
int route_table_record(Table *t, Record *r);

// ---- pruning ----------------------------------------------------------------------
// n ranges [lows i, highs i] (arrays stepped by the column count of their
// first key). A low key without entries is open below; a high key without
// entries open above.

// False only when partition p (sub-partition s) cannot hold a key of the
// ranges.
bool test_parti_cond(const Table *t, Key *lows, Key *highs, int n, int p);
bool test_subparti_cond(const Table *t, Key *lows, Key *highs, int n, int s);
// False only when the clause names partitions (sub-partitions) and p (s) is
// not among them; names compare by the catalog rule.
bool test_parti_name(const Table *t, int p, const PartiClip *clip);
bool test_subparti_name(const Table *t, int s, const PartiClip *clip);
// Sets in the zeroed map ((count + 7) / 8 bytes) the bit of every
// partition (sub-partition) the ranges can reach.
void clip_partitions(Table *t, Key *lows, Key *highs, int n, unsigned char *map);
void clip_subpartitions(Table *t, Key *lows, Key *highs, int n, unsigned char *map);
