// Snapshot refresh: local tables that hold copies of rows of other servers
// of this system, read over native database links (SYS_SNAPSHOTS, one row
// per snapshot; SYS_SNAPSRCS, one row per source query).
//
// A full refresh replaces the table's rows by the rows of every source
// query; a fast refresh asks each source for the changes after the last
// position it has seen (the FOR SNAPSHOT OF form of its query) and applies
// them through a unique index of the table. Everything runs in the calling
// thread's transaction: nothing is committed or rolled back here. No
// statement, thread or job calls do_snapshot yet.
#pragma once

#include <cstdint>

struct DBLkResult;
struct Index;
struct RDBC;
struct SyncCtl;
struct Table;

// Refreshes every snapshot of database db_id, each under its exclusive
// local lock, and moves its START_T past now.
void do_snapshot(int db_id);
// Logs in over link link_name of database db_id on behalf of user owner_id:
// null when there is no such link or the login fails; 168 for a private
// link of another user.
RDBC *open_dblink(int db_id, const char *link_name, int owner_id);
// Whether a source result fits table t: a fast-refresh result has the
// change marker and the row position before the table's columns (column
// i of the table is result column i + 2), a full-refresh result the
// table's columns alone; the type ids must be the same.
bool check_snap_attr(Table *t, DBLkResult *r, bool fast);
// Applies the rows of a fast-refresh result through index x of t: "+" rows
// update the row with their key or are inserted, "-" rows delete it. The
// position takes the result's trailer ({last transaction, -, last sync
// position}). An error of level 1 to 3 while the rows are applied drains
// the rest and keeps the position as it was (rows applied before stay).
void sync_table_data(DBLkResult *r, Table *t, Index *x, SyncCtl &pos);

// The index a fast refresh identifies rows by: a primary key of n <= 9
// columns scores 200 - 10n, a unique index of n <= 9 columns 100 - 10n; the
// highest score, of equal ones the first. 518 when none.
Index *snap_pick_index(Table *t);
// START_T after a refresh at time now (microseconds): moved on by period
// (600 when below 1) until it is later than now; a START_T in the future is
// kept.
int64_t snap_next_start(int64_t start, int32_t period, int64_t now);
// The request of a fast refresh for query and position.
char *snap_request_text(const char *query, int64_t last_trans, int64_t last_pos);
