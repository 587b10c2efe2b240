// Whole rows of heap tables: building the stored image of a record, choosing
// the global store that takes it (the partition's chain or its hot-spot
// ring), running the row operation on the store's major copy with the
// answers "store full" (47) and "not the major copy" (1132), and keeping the
// table's indexes in step. Also the value check of an update record.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "storage/heap_change.h"

struct Record;
struct Row;
struct ZPVar;
struct Table;

// Insert flag: the B-tree entries of the row go in without their unique
// check.
enum : int { ROWOP_NO_UNIQUE_CHECK = 0x400 };

// A row operation that keeps meeting a store that is not the major copy
// gives up after this many attempts, kRowopPauseUs apart.
constexpr int kRowopAttempts = 100;
constexpr int kRowopPauseUs = 10000;

// Inserts rec as a new row of t and its entries into t's indexes; flags go
// to the heap row insert (0x400: no unique check of the B-tree entries).
// Returns the new row's ROWID.
ROWID insert_heap_table(Table *t, Record *rec, int flags);
// The bulk inserters' mark in the flags of import_heap_table and
// import_iot_table: a ready image from a bulk inserter's worker. It changes
// nothing of the storing; the other bits are those of the row insert.
enum : int { ROWOP_IMPORT = 0x40 };
// Stores a ready heap row image (built by make_heap_row, owned by the
// caller) as a new row of t and its entries into t's indexes, as
// insert_heap_table does for a record: routed by the image (1142, 1143),
// stamped for the current transaction and undone with it unless flags hold
// 0x2, B-tree entries checked for uniqueness unless they hold 0x400.
ROWID import_heap_table(Table *t, Row *row, int flags);
// Checks and normalises the values of an update record in place; true when
// every changed column keeps its stored size (the row may change in place).
bool check_update_record(Table *t, Record *rec);
// Updates the row at rowid (old: its values, rec: the new values with the
// changed marks) and the entries of the indexes whose keys changed. Returns
// the row's ROWID afterwards (a new one when the row had to move).
ROWID update_heap_table_row(Table *t, ROWID rowid, Record *old, Record *rec, int flags);

// ---- shared with the table-row operations ------------------------------------
struct Store;
// The local store of the major copy of global store gno: raises 847 (level
// 7) when the copy is on this node and its store is missing; a copy on
// another node is reached through the remote row calls.
Store *rowop_major_store(uint32_t gno, uint16_t &node, uint32_t &sto);
// Sleeps us microseconds between two attempts (through the test hook when
// set).
void rowop_pause(int us);

// Contract: while one is open on the thread (they nest; an INSERT or UPDATE
// statement opens one for its run), a heap insert or update on a
// single-node system remembers the local major copy of the global store its
// row went into, and the next insert or update in the same global store
// takes that store again without looking the copy up, as long as the store
// still holds that global store, is its major copy and is not being
// dropped; any answer but success forgets it.
// Within one statement the statement's table lock keeps its stores from
// being dropped by others, and the single node has no other copy to switch
// to. The last scope to close forgets the store.
//
// A caller that runs one INSERT statement again and again under one
// transaction (the iterations of a bulk statement) keeps the store between
// the runs in a HeapInsertMemo: the outermost scope opened with it starts
// out remembering the memo's store, and hands what it remembers back when it
// closes. Between the runs the transaction keeps the table's lock, so no
// other session drops the table's stores; the store is still checked again
// at its first use like any remembered one, and the caller empties the memo
// when a run fails and when the transaction changes.
struct HeapInsertMemo {
  uint32_t gno = 0;
  uint32_t sto = 0;
  Store *store = nullptr;
};
class HeapInsertScope {
 public:
  HeapInsertScope();
  // As above, starting from carry's store and handing the store back to it
  // when this is the outermost scope; a nested scope leaves carry alone.
  explicit HeapInsertScope(HeapInsertMemo *carry);
  ~HeapInsertScope();
  HeapInsertScope(const HeapInsertScope &) = delete;
  HeapInsertScope &operator=(const HeapInsertScope &) = delete;
};
// The cells of an update record that were filled from the old row, each
// with the value the caller had left in it: on leaving its scope the guard
// puts those values back, so that the record goes back as it came.
struct RecCellsBack {
  Record *r;
  std::vector<std::pair<int, ZPVar>> &cells;
  ~RecCellsBack();
};

// Test hooks: rowop_fault_hook, when set, is asked before each attempt of a
// row operation ('i' insert, 'u' update, 'd' delete, 'm' move) on global
// store gno; a non-zero answer is taken as the store's answer and the store
// is not touched. rowop_pause_hook, when set, replaces the pause.
extern int (*rowop_fault_hook)(char op, uint32_t gno);
extern void (*rowop_pause_hook)(int us);
