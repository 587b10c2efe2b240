// The row-building steps the inserting executors share (INSERT, the
// multi-table INSERT and INSERT through a view): the row record and its
// cells, the value of one column computed with the 1211 wrapping, the target
// guard, the top-level test and the release of the statement's database
// lock. Internal to the sql area's executors.
#pragma once

#include <cstdint>

struct Eval;
struct InsertNode;
struct Record;
struct Table;
struct Thd;
struct ZPVar;

namespace exec_insert {

inline constexpr uint8_t kAssigned = 0x02;  // second flag byte: the statement set the cell
inline constexpr uint8_t kFlag04 = 0x04;    // first flag byte bit cleared on every filled cell

// Messages go to the client only for statements it sent itself.
bool top_level(const Thd *t);

// Gives every cell of rec back: owned buffers and objects freed, zeroed.
void release_cells(Record *rec);

// A row record of n cells from the current memory context, reused for
// every row and freed (cells and record) with its owner.
struct RowRec {
  Record *rec;
  explicit RowRec(int n);
  explicit RowRec(const Table *t);
  ~RowRec();
  RowRec(const RowRec &) = delete;
  RowRec &operator=(const RowRec &) = delete;
};

// Computes column col's expression e straight into cell; an error of level
// 2 or 3 raised by the expression becomes 1211 naming the 0-based column,
// its name and the expression's message.
void compute_column(Table *t, int col, Eval *e, ZPVar *cell, char *ws);

// The tables an INSERT may write: system tables only in maintenance mode or
// from the server's own identity, else 246; heap and index-organised tables
// take rows; a table of a database link goes to the remote insert unless
// local_only (batch requests, the multi-table INSERT), where it is 246 too.
// True for the remote insert: the caller hands the statement to
// do_rtable_insert (sql/dml_iface.h).
bool target_guard(InsertNode *root, Table *t, const Thd *thd, bool local_only);

// Releases the statement's intention-exclusive lock on database db.
void release_db_lock(int db);

}  // namespace exec_insert
