// CREATE INDEX and every index the DDL statements create: the partitioning
// decision, the duplicate key-text check, the SYS_INDEXES, SYS_IDX_PARTIS
// and SYS_IDX_SUBPARTIS rows, the stores, the build and the build states,
// and the unique constraint a unique index brings along.
#pragma once

#include <cstdint>
#include <string>

struct Index;
struct IndexStmt;
struct Table;

// The thread's error slot (level, number, code, text), saved around a step
// that must not leave it, such as the clean-up of a failed index build.
struct IdxSavedErr {
  int32_t level = 0, no = 0, code = 0;
  std::string msg;
  void save();
  void restore() const;
};

// The CREATE INDEX statement: do_cre_index in the DDL bracket; after the
// commit the command-log row and a checkpoint, unless IF NOT EXISTS met an
// existing index (the thread's last error is 241).
void ddl_cre_index(IndexStmt *stmt);
// In the caller's transaction: 191 no table, 245 a system table, 1318 in the
// recycle bin, 1115 used by the transaction; then create_index, whose
// stores go again when it fails.
void do_cre_index(IndexStmt *stmt);
// Creates one index; internal: an implicit index of CREATE TABLE (no
// privilege, no unique constraint, no reopen or notice). Returns the new
// open index, or null when IF NOT EXISTS met an existing one.
Index *create_index(IndexStmt *stmt, bool internal);
// 241 when the table already has an index of the same key text.
void exists_index(Table *table, IndexStmt *stmt);
// The key text of the statement's keys (KEYS), column references qualified
// by the table's name written without it, in the current memory context.
char *idx_key2str(Table *table, IndexStmt *stmt);
// Settles the index's partitions and stores and writes its partition rows.
void process_idx_partis(IndexStmt *stmt, Index *index);
// Inserts the SYS_IDX_PARTIS row of partition no of an index with its n
// stores (temp: none).
void add_idx_parti_row(int db, uint32_t index_id, int no, const char *name, const char *val, const uint32_t *stores,
                       int n, bool temp);
// The unique-constraint name "IDX_UK_S<draw><clock><counter>" (64-byte
// buffer of the current memory context), the counter this module's own.
char *make_idx_uk_name();
// Puts the index module's counter back to n (tests).
void reset_index_name_counter(uint32_t n);
// How many build attempts a node failure (1125) allows and the pause
// between them in milliseconds (tests shorten it).
extern int idx_build_retry_pause_ms;
// Test hook: replaces the build when set (the build of the index), also
// the builds of a table rebuild's copy.
extern void (*idx_build_hook)(Index *index, Table *table);
