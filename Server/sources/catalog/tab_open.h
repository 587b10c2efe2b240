// Opening, caching and closing tables: every user reaches a Table record
// through open_table, under the table's cluster-wide object lock; a cache
// miss loads the definition once per node under the database open lock. The
// list of open ordinary tables, whether the current transaction uses a
// table, and the reload of a table's stores.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "txn/lock.h"

struct Table;

// Lock keys: the table object lock (cluster-wide, caller's mode, held to the
// end of the transaction), the database open lock (local, exclusive, around
// a load from disk), the global temporary table lock and the automatic
// partition lock.
inline uint64_t tab_obj_lock_id(int db, int id) {
  return (0x20ull << 56) | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}
inline uint64_t db_open_lock_id(int db) { return (0x12ull << 56) | static_cast<uint32_t>(db); }
inline uint64_t gtemp_lock_id(int db, int id) {
  return (0xD0ull << 56) | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}
inline uint64_t auto_parti_lock_id(int db, int id) {
  return (0xC0ull << 56) | (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(id);
}

// Holds the cluster-wide S lock of an automatically partitioned table while
// its stores are listed or counted (want false, or a table without automatic
// partitioning: nothing is taken). A lock the transaction already covers is
// not released again.
class AutoPartiSLock {
 public:
  explicit AutoPartiSLock(const Table *t, bool want = true);
  ~AutoPartiSLock();
  AutoPartiSLock(const AutoPartiSLock &) = delete;
  AutoPartiSLock &operator=(const AutoPartiSLock &) = delete;

 private:
  uint64_t id_ = 0;
  bool taken_ = false;
};

// Holds the S lock of an automatically partitioned table for the whole of
// a statement that writes many of its rows (INSERT): an AutoPartiSLock of
// the same table in this thread meanwhile takes nothing, so a row costs no
// lock call (each call searches the transaction's holds). Nests; a table
// without automatic partitioning takes nothing.
class AutoPartiStmtLock {
 public:
  explicit AutoPartiStmtLock(const Table *t);
  ~AutoPartiStmtLock();
  AutoPartiStmtLock(const AutoPartiStmtLock &) = delete;
  AutoPartiStmtLock &operator=(const AutoPartiStmtLock &) = delete;

 private:
  uint64_t id_ = 0;
  uint64_t outer_ = 0;  // the statement lock this one nests in
  bool set_ = false;
  bool taken_ = false;
};

// The open-table list (circular through Table::open_prev / open_next; null
// when empty) and its mutex; the mutex of modify-key builds.
extern Table *opened_tables;
extern pthread_mutex_t tables_lock;
extern pthread_mutex_t build_modify_lock;

// Boot: the two mutexes and an empty open-table list.
void init_table_mgr();

// By database and table id, in lock mode (waits forever). A session
// temporary table with these ids comes back without any lock. Null when the
// id names no table (the object lock then is released) or the load found
// nothing usable (the object lock stays). Raises 1280 for a stale cached
// definition.
Table *open_table(int db, int table_id, LockT mode);
// By name ("table" or "schema.table", synonyms followed) with a lock
// time-out in milliseconds (-1: forever). Raises 900 when the lock is not
// granted in time, 305, 279 and 280 for bad names, 1280 for a stale
// definition; null when the name is neither a table nor a system table.
Table *open_table(int db, const char *name, LockT mode, int timeout_ms);
// The cached table only (never loads), under the object lock; null (lock
// released) when it is not cached.
Table *open_cached_table(int db, int table_id, LockT mode);
// Whether the current transaction or one it is nested in holds the table's
// object lock.
bool using_table(int db, int table_id);
// Evicts a definition: mode 0 also drops the cached store chains, any other
// mode keeps them, mode 2 leaves the record allocated for the caller. A
// temporary table's stores are dropped at the end of the statement. Null
// is ignored.
void close_table(Table *t, int mode);
// Puts t at the head of the open-table list.
void add_opened_table(Table *t);
// Releases the local exclusive lock whose 64-bit key holder points to; the
// statement-failure hook of the database open lock.
void delay_unlock(void *holder, bool ok);
// Reloads the table's store records after its stores changed; returns what
// reopening its indexes returns.
int reopen_table_stores(Table *t);

// Opens with lock mode 0 and records that are freed while a statement may
// still read them: a table closed while such readers hold it leaves the
// cache at once, and its memory goes when the last of them is done (the end
// of the command that opened it).
int32_t table_pins(const Table *t);

// Splits a table name written as table or schema.table in place (copy is
// the caller's writable copy): four or more parts raise 279 with the first
// part, a part of 128 bytes or more raises 305 (128), three parts raise 279
// with the first part. schema is null without a schema part.
void split_table_name(char *copy, char *&schema, char *&table);
