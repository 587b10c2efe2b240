// The table-row operations: the one door through which the server inserts,
// updates and deletes a row of a table. Each wraps the storage operation of
// the table's kind in the work that belongs to a row: the table's write
// protection, row triggers, constraint checks, the value checks, large
// objects, index entries, change capture and the row count of temporary
// tables. Also the value check of every insert path, the insert into a file
// table, and the loaders of a row's image by ROWID.
#pragma once

#include "storage/heap_change.h"

class CScan;
struct LogTable;
struct Record;
struct Table;
struct ZPVar;

// Mode bits of the three operations (the catalog passes 0).
enum : int {
  ROW_MODE_NO_UNDO = 0x2,     // no undo item: the change is not rolled back
  ROW_MODE_REPLACE = 0x100,   // rows with conflicting unique keys are deleted
  ROW_MODE_IGNORE = 0x200,    // a row failing an immediate check is skipped
  ROW_MODE_NO_UCHECK = 0x400, // B-tree entries without their unique check
};

// The ROWID first word of "no row".
constexpr uint64_t kNoRowPos = ~0ull;
// Second words: no row stored (INSTEAD OF trigger, a kind that stores
// nothing) and a row skipped by the ignore mode.
constexpr uint64_t kNoRowId = 0xFFFFFFFFFFFFull;

// Inserts rec into t; the new row's ROWID, (-1, 0xFFFFFFFFFFFF) when no row
// was stored, (-1, 0) when the ignore mode skipped it.
ROWID insert_table_row(Table *t, Record *rec, int mode);
// Updates the row at rowid (old: its values, rec: the new values; cells
// with the changed mark 0x02 are set, NULL cells without it keep the stored
// value). checks: run the before-row triggers and immediate constraint
// checks. Returns 1 when an INSTEAD OF trigger ran after the row, else 0.
int update_table_row(Table *t, ROWID rowid, Record *old, Record *rec, bool checks, int mode);
// Deletes the row at rowid (old: its values, read from the row when null).
// 0, or the negative code of the storage delete (-1338: this transaction
// deleted the row already; nothing else is done then).
int delete_table_row(Table *t, ROWID rowid, Record *old, int mode);
// Checks and normalises the values of a new row in place, or raises.
void check_insert_record(Table *t, Record *rec);
// Appends rec as a frame (u16 length, row image, u16 length) to the file of
// a row-image file table; (frame offset, 0), or (-1, 0) when the file can
// neither be opened nor created. The file must lie inside the file-table
// directory (parameter file_table_dir under the work directory).
ROWID insert_file_table(LogTable *t, Record *rec);
// The row's latest image (ai) or the image the current transaction sees
// (vi) into out.
void load_table_ai_row(Table *t, ROWID rowid, ZPVar *out);
void load_table_vi_row(Table *t, ROWID rowid, ZPVar *out);

// A record of table t in the current memory context, every column NULL,
// whose set cells are released when it goes out of scope. After update()
// the cells the cursor filled in from the old row belong to that row, so
// only the cells set before are released.
class SysRowRec {
 public:
  explicit SysRowRec(Table *t);
  ~SysRowRec();
  SysRowRec(const SysRowRec &) = delete;
  SysRowRec &operator=(const SysRowRec &) = delete;

  Record *get() const { return rec_; }
  Table *table() const { return t_; }
  // Writes the record over the cursor's current row.
  void update(CScan *s);

 private:
  Table *t_;
  Record *rec_;
  ZPVar *own_ = nullptr;
};
