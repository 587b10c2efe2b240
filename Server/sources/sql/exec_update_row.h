// The row rebuilding that UPDATE and MERGE's WHEN MATCHED share: the table
// of an update group, the old row and the new row of a group computed into
// two records reused for every row (set columns computed, DEFAULT ON NULL
// FOR INSERT AND UPDATE applied, every other column sharing the old value),
// the CHECK OPTION conditions over the new row, the cells given back after
// each row. Internal to the sql area's executors.
#pragma once

struct Record;
struct Table;
struct UpdateDescri;
struct View;
struct ZPVar;

// The open table of group d, or the table opened by its ids (191 when it
// cannot be); null for a group without either (a view).
Table *upd_group_table(UpdateDescri *d);

// The new cell takes the old cell's length, flags and value word and keeps
// its own buffer: it shares the old value without owning it.
void upd_share_old(ZPVar *cell, const ZPVar *o);

// The old and new row records of one statement, each of width cells (the
// widest target plus two), reused for every row and target.
struct UpdRows {
  Record *old = nullptr;
  Record *rec = nullptr;
  int width = 0;

  UpdRows() = default;
  UpdRows(const UpdRows &) = delete;
  UpdRows &operator=(const UpdRows &) = delete;
  ~UpdRows();

  // Takes both records from the current memory context.
  void make(int w);
  // The old values of group d's row (table t) into the old record; both
  // records take t's column count.
  void old_values(UpdateDescri *d, Table *t, char *ws);
  // The new row, column by column: a set column computed (an ordinary
  // error becomes 1211 naming the column), NULL in a DEFAULT ON NULL FOR
  // INSERT AND UPDATE column replaced by the default, the cell marked as
  // assigned; every other column shares the old cell's value.
  void new_values(UpdateDescri *d, Table *t, char *ws);
  // The rows of a view group (view v): every view column's old value, and
  // the new row as the SET values over it (a failed value raises 1211
  // naming the view column; set cells marked as assigned).
  void view_values(UpdateDescri *d, const View *v, char *ws);
  // The CHECK OPTION conditions of the views the table is changed through,
  // over the new row (939 when one fails).
  void check_views(UpdateDescri *d, Table *t);
  // The new record's cells after a row: shared values are dropped, owned
  // buffers kept for the next row.
  void release_row();
};
