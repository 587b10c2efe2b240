// Stand-ins of the parts of a table's definition that the table loader hands
// to their own modules: constraints, partitions, parsed defaults,
// stored column statistics and the row hash cache. Until those modules
// exist, a table whose catalog rows need one of them is refused with "not
// supported" (245), never loaded without that part; a table whose rows need
// none of them loads.
#pragma once

#include <cstdint>

struct Constraint;
struct Eval;
struct Histo;
struct MemCtx;
struct Table;
struct TType;

// Whether system table systab holds a row of database db whose integer
// column key equals id: how the stand-ins tell a table that needs them.
bool catalog_has_row(const char *systab, int db, const char *key, int id);

// Builds the constraint records of the table. Without SYS_CONSTRAINTS rows
// there is nothing to build; any row raises 245.
void load_constraints(Table *table, int table_id);
// A check constraint of the table from a condition text: raises 245.
Constraint *make_check_val(Table *table, const char *cond);
// Fills the partition arrays of a partitioned table: raises 245.
void load_table_partis(Table *table, int unused);
// Plans a column's default text cast to the column type: raises 245.
Eval *parse_default_val(MemCtx *ctx, char *text, TType *type, int scale);
// Parses a column's stored statistics text: raises 245.
Histo *parse_histogram(Table *table, char *text, int col_no);
// Builds the row hash cache over the table's hash-key columns: raises 245.
void build_tab_hash_cache(Table *table);
