// Query execution: the run of a SELECT plan (rows streamed to the client,
// handed to PL variables through the INTO binding, or stored into a new
// table for CREATE TABLE AS), the result-set messages ('A' column header,
// 'R' row) and the preparation callbacks every DML plan carries.
#pragma once

#include <cstdint>

struct SessionState;
struct List;
struct MemCtx;
struct SelectNode;
struct Target;
struct ZPVar;

// A preparation callback of a DML plan: fn(ctx, data) runs before every
// execution of the plan.
struct NodeCallback {
  void *data;
  void (*fn)(MemCtx *ctx, void *data);
};

// Runs the plan of one SELECT. send: stream the rows to the session's client
// (only when no INTO binding is installed on the plan). Returns whether at
// least one row was produced; the session's row counter and found flag say
// how many rows were completed, also when an error ends the statement. The
// CREATE TABLE AS form leaves the row counter 0 and its result means
// nothing.
bool do_select(SelectNode *node, bool send);

// The column header message ('A') of n plan targets, written to the
// session of the calling thread in the form of its protocol version.
void send_field_descri(Target *targets, int n);
// One row message ('R') of n value cells described by targets. When a
// column fails to write, it and every later column go out as zero lengths
// (the message stays complete) and the error passes on.
void send_row_values(SessionState *dbc, Target *targets, ZPVar *values, int n);

// Calls every NodeCallback of callbacks, in list order, as fn(ctx, data).
void dml_prepare_compute(MemCtx *ctx, List *callbacks);
// Appends cb, in a list cell taken from ctx, to the preparation list of the
// plan root the calling thread is building (a cursor root, tag 879, has a
// list of its own). 245 when no plan is being built.
void add_node_callback(MemCtx *ctx, NodeCallback *cb);

// The flush-and-cancel interval of a streamed result, in rows.
enum { SELECT_FLUSH_ROWS = 200 };
// One unit of the copy limit of CREATE TABLE AS (tab_rebuild_limit units).
constexpr int64_t kTabRebuildUnit = int64_t(1) << 20;
// The copy limit after `rows` rows of CREATE TABLE AS: 1254 with the count
// when tab_rebuild_limit is above 0, rows exceed that many units and the
// session user is not the administrator (id 1).
void ctas_check_limit(int64_t rows);
