// DELETE execution: the rows a searched DELETE's query finds, or the row a
// cursor stands on (WHERE CURRENT OF), removed through the table layer,
// counted against the transaction's change limit and reported to the client
// with the count message 'D'; the batch variant runs the statement once per
// parameter row of the request.
//
// Also the steps DELETE and UPDATE share: the top-level test, the change
// limit, the count message, the ROWID of a source row and the walk over a
// batch request's parameter rows.
#pragma once

#include <cstdint>

#include "storage/heap_change.h"
#include "types/zpvar.h"

struct SessionState;
struct DeleteNode;
struct Eval;
struct Thd;
struct Cursor;

// Executes a DELETE on a table of this database. Errors are raised; rows
// deleted before an error stay in the transaction until the caller rolls
// the statement back.
void do_table_delete(DeleteNode *root);
// The batch variant: once per parameter row (the thread's batch row count,
// which it sets to 0). On an error at batch row k the client gets 'D' with
// k, then the error.
void do_bulk_table_delete(DeleteNode *root);
// Executes a DELETE through a view: the view's INSTEAD OF DELETE triggers
// take each row the view's query finds (984 inside a function called from
// SQL). No base-table row is touched here.
void do_view_delete(DeleteNode *root);
// The batch variant of do_view_delete.
void do_bulk_view_delete(DeleteNode *root);

// ---- shared with UPDATE ----------------------------------------------------------
// Messages go to the client only for statements it sent itself.
bool dml_top_level(const Thd *thd);
// The count message (letter 'U' or 'D', big-endian i32), at top level and
// above protocol 199 only.
void dml_send_count(Thd *thd, char letter, int32_t count);
// The transaction's change limit before a row operation: the count must not
// already exceed max_trans_modify (29). add: the count grows here (the
// count-and-add form); otherwise the caller adds after a row was changed.
// options bit 0x02: the rows are not counted.
void dml_check_change(int32_t options, bool add);
void dml_add_change();
// The ROWID that e yields in the current row; NULL and a first word of all
// ones raise err (946 DELETE, 848 UPDATE).
ROWID dml_rowid(Eval *e, char *ws, int err);
// Whether the cursor stands on a row.
bool dml_cursor_on_row(const Cursor *c);

// Points the thread's bound parameters at batch row k for the time of a
// batch statement; the first row is current again afterwards.
struct DmlBatchParams {
  Thd *thd;
  void *first;
  explicit DmlBatchParams(Thd *t);
  void row(int k);
  ~DmlBatchParams();
  DmlBatchParams(const DmlBatchParams &) = delete;
  DmlBatchParams &operator=(const DmlBatchParams &) = delete;
};

// The version of the row at rowid that the transaction sees, read on the
// node of its store's major copy, made the thread's current row image (the
// row columns read it) for the lifetime of the object; the previous image
// is current again afterwards.
struct Table;
struct CurRow;
struct DmlRowImage {
  DmlRowImage(Table *t, ROWID rowid);
  ~DmlRowImage();
  DmlRowImage(const DmlRowImage &) = delete;
  DmlRowImage &operator=(const DmlRowImage &) = delete;

 private:
  const char *saved_body_;
  uint64_t saved_pos_, saved_ver_, saved_rec_id_;
  ZPVar image_{};
  ZPVar expanded_{};
};
