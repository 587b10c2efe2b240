// The executor as the catalog reaches it: the catalog cursor and the
// referential actions build the executor's internal scans and their
// column, constant and comparison expressions over one table and run them;
// CREATE INDEX fills a new B-tree index through the executor's build. The
// executor installs the calls (install_cat_exec_calls, executor/cat_exec.h)
// at load time, and the server and the test fixtures that use them call
// that installation too; until then each call raises "not supported".
//
// A Scan and an IKey stay opaque here: the catalog keeps the pointers it is
// given and hands them back.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Eval;
struct IKey;
struct Index;
struct MemCtx;
struct Operator;
struct Table;
struct ZPVar;
class Scan;

// Same contracts as the executor's make_field_val (no character-set
// conversion), make_old_data (the same), make_cast_node, make_const_node,
// make_oper_node (two operands), make_bool_and, ws_counter, set_ws_counter,
// the internal forms of the BtIdxScan and SeqScan constructors (bound is
// both the low and the high key of one range; rows read as the transaction
// sees them), the Scan slots init, begin, next, stop, clean and pause,
// op_values, and build_btree_index. bound builds an IKey of the n slots.
// iot_idx_scan and iot_seq_scan are the internal IotIdxScan (over the
// primary index x of an index-organised table, bound as both keys) and
// IotSeqScan, with the same arguments as the heap forms. srow_scan is the
// scan of a heap table's stored row images (SRowScan): after each next the
// thread's current row image (cur_row().body) is the row's serialised
// image; it has no target values.
struct CatExecCalls {
  Eval *(*field_val)(MemCtx *ctx, Table *t, int col);
  Eval *(*old_data)(MemCtx *ctx, int col, TypeID type);
  Eval *(*cast_node)(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier);
  Eval *(*const_node)(MemCtx *ctx, ZPVar *value, TypeID type);
  Eval *(*oper_node)(MemCtx *ctx, Operator *op, Eval *left, Eval *right);
  Eval *(*bool_and)(MemCtx *ctx, Eval *left, Eval *right);
  IKey *(*bound)(MemCtx *ctx, Eval *const *slots, int n);
  int32_t (*ws_counter)();
  void (*set_ws_counter)(int32_t n);
  Scan *(*idx_scan)(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *bound, Eval *filter, bool lock);
  Scan *(*seq_scan)(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock);
  void (*init)(Scan *s, char *ws);
  bool (*begin)(Scan *s, char *ws);
  bool (*next)(Scan *s, char *ws);
  void (*stop)(Scan *s, char *ws);
  void (*clean)(Scan *s, char *ws);
  void (*pause)(Scan *s, char *ws);
  ZPVar *(*values)(const Scan *s, char *ws);
  void (*build_btree)(Index *x, Table *t, bool online, int degree, int source_degree);
  Scan *(*iot_idx_scan)(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *bound, Eval *filter, bool lock);
  Scan *(*iot_seq_scan)(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock);
  Scan *(*srow_scan)(MemCtx *ctx, Table *t);
};
extern CatExecCalls cat_exec_calls;

// ---- expressions ------------------------------------------------------------------
inline Eval *cat_field_val(MemCtx *ctx, Table *t, int col) { return cat_exec_calls.field_val(ctx, t, col); }
inline Eval *cat_old_data(MemCtx *ctx, int col, TypeID type) { return cat_exec_calls.old_data(ctx, col, type); }
inline Eval *cat_cast_node(MemCtx *ctx, Eval *e, TypeID from, TypeID to, int modifier) {
  return cat_exec_calls.cast_node(ctx, e, from, to, modifier);
}
inline Eval *cat_const_node(MemCtx *ctx, ZPVar *value, TypeID type) {
  return cat_exec_calls.const_node(ctx, value, type);
}
inline Eval *cat_oper_node(MemCtx *ctx, Operator *op, Eval *left, Eval *right) {
  return cat_exec_calls.oper_node(ctx, op, left, right);
}
inline Eval *cat_bool_and(MemCtx *ctx, Eval *left, Eval *right) { return cat_exec_calls.bool_and(ctx, left, right); }
inline IKey *cat_bound(MemCtx *ctx, Eval *const *slots, int n) { return cat_exec_calls.bound(ctx, slots, n); }

// ---- building and running scans -----------------------------------------------------
inline int32_t cat_ws_counter() { return cat_exec_calls.ws_counter(); }
inline void cat_set_ws_counter(int32_t n) { cat_exec_calls.set_ws_counter(n); }
inline Scan *cat_idx_scan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *bound, Eval *filter, bool lock) {
  return cat_exec_calls.idx_scan(ctx, x, tgts, n, bound, filter, lock);
}
inline Scan *cat_seq_scan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock) {
  return cat_exec_calls.seq_scan(ctx, t, tgts, n, filter, lock);
}
inline Scan *cat_iot_idx_scan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *bound, Eval *filter, bool lock) {
  return cat_exec_calls.iot_idx_scan(ctx, x, tgts, n, bound, filter, lock);
}
inline Scan *cat_iot_seq_scan(MemCtx *ctx, Table *t, Eval **tgts, int n, Eval *filter, bool lock) {
  return cat_exec_calls.iot_seq_scan(ctx, t, tgts, n, filter, lock);
}
inline Scan *cat_srow_scan(MemCtx *ctx, Table *t) { return cat_exec_calls.srow_scan(ctx, t); }
inline void cat_scan_init(Scan *s, char *ws) { cat_exec_calls.init(s, ws); }
inline bool cat_scan_begin(Scan *s, char *ws) { return cat_exec_calls.begin(s, ws); }
inline bool cat_scan_next(Scan *s, char *ws) { return cat_exec_calls.next(s, ws); }
inline void cat_scan_stop(Scan *s, char *ws) { cat_exec_calls.stop(s, ws); }
inline void cat_scan_clean(Scan *s, char *ws) { cat_exec_calls.clean(s, ws); }
inline void cat_scan_pause(Scan *s, char *ws) { cat_exec_calls.pause(s, ws); }
inline ZPVar *cat_scan_values(const Scan *s, char *ws) { return cat_exec_calls.values(s, ws); }

// ---- index build ------------------------------------------------------------------
inline void cat_build_btree(Index *x, Table *t, bool online, int degree, int source_degree) {
  cat_exec_calls.build_btree(x, t, online, degree, source_degree);
}
