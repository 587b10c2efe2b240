// UPDATE execution: for every source row and every target table of the
// statement, the row's ROWID, its old values and its new values (set
// columns computed, DEFAULT ON NULL FOR INSERT AND UPDATE applied, the
// other columns sharing the old value) handed to the table layer, which
// checks the constraints and changes the row; RETURNING after each row; the
// count message 'U'. The positioned form changes the row a cursor stands
// on; the batch variant runs the statement once per parameter row.
#pragma once

struct List;
struct UpdateNode;

// Executes an UPDATE. Errors are raised; rows changed before an error stay
// in the transaction until the caller rolls the statement back.
void do_update(UpdateNode *root);
// The batch variant (called by do_update only): once per parameter row; on
// an error at batch row k the client gets 'U' with k, then the error.
void do_bulk_update(UpdateNode *root);
// The largest column count over the update groups (UpdateDescri*): the
// open table's, or the table opened by its ids (191 when it cannot be).
int get_max_update_field_num(List *targets);
