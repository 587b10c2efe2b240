// The run of a snapshot refresh query (SELECT ... FOR SNAPSHOT OF n AFTER a
// START AT s): the changed rows of one table streamed to the client as a
// result set whose first column tells a live row ('+') from a deleted one
// ('-').
#pragma once

struct SelectNode;

// Streams the rows of a snapshot plan (its root a version-bounded table
// scan, or a LIMIT over one) to the client of the calling thread: the
// column header of every target, then one row message per row, the first
// column the row-state flag in place of the "#F" target. Without a client
// the rows are read and dropped. An error stops the root, then passes on;
// the rows already sent stay sent.
void do_snapshot_scan(SelectNode *node);
