// The ejector creator of this node (installed as the executor's
// ej_create_fn): it serves the creation calls of the scan (those of the
// index, virtual-table, index-organised, file and table-function scans in
// ej_scan_idx), LIMIT, aggregate, DISTINCT, hash grouping, grouping-sets,
// sort-grouping, ORDER BY, window, hierarchical-query and set operators
// (and those of the FROM sub-query and WITH operators in ej_subq), and the
// start and cancel of
// a query's ejectors;
// any other call raises 245 (its operators stay serial: ej_tree_ok refuses
// them). Each ejector is built in task memory with its own LinkMem and
// workspace size, reads through the caller's transaction and is
// registered; a consumer with no producer is started at once.
#pragma once

#include "executor/ejcreate_iface.h"

class DataEj;

void ej_create_local(const EjRequest &req);
// The argument `name` of a creation request; a missing one raises 245.
const EjArg *ej_req_arg(const EjRequest &r, const char *name);
// The scan fold a request carries (fold_kind and the rest); none without.
EjScanFold ej_req_fold(const EjRequest &r);
inline int64_t ej_req_num(const EjRequest &r, const char *name) { return ej_req_arg(r, name)->num; }
template <class T>
T *ej_req_ptr(const EjRequest &r, const char *name) {
  return static_cast<T *>(const_cast<void *>(ej_req_arg(r, name)->ptr));
}
// Whether every operator column the n expressions read is one of a and b
// (null: no second); with need, each expression reads at least one. A null
// expression fails the check.
bool ej_reads_only(Eval **e, int n, Scan *a, Scan *b, bool need);
// Whether a plan tree can run in ejectors: its operators are sequential
// scans without row locks, the index, index-organised and virtual-table
// scans ej_scan_idx_tree_ok admits, LIMIT, plain aggregates
// (no ORDER BY of their own, no extra arguments, no sorted-input ones),
// DISTINCT, hash grouping and grouping sets (built-in aggregates with a
// merge, no extra arguments, no DISTINCT aggregate among the sets), sort
// grouping (no aggregate ORDER BY), ORDER BY (without mark bits) and window
// functions (without a filter of their own), hierarchical queries as
// ej_ltree_tree_ok admits them; their expressions read only
// rows and constants (no parameters, sub-links, ROWNUM, row images, PL
// values, IN lists, session-dependent or user functions), since task
// workers have no session.
bool ej_tree_ok(Scan *tree);
// Whether the n expressions (null ones included) read only rows and
// constants: the strict check, for expressions a worker reads from the plan
// itself rather than from the copies its base ejector makes (ej_exprs_ok).
bool ej_exprs_strict_ok(Eval **e, int n);
// Contract: ej, registered, takes the rows of the not yet started worker of
// child_step on its own PE (slot = ej's lpu) in place of its input pipes;
// a worker that is missing, started or chained already raises 245 and ej is
// deleted.
void ej_chain_behind(DataEj *ej, uint16_t child_step);
// Installs the creator, the collector's calls, the message handlers and the
// ejector task kinds (start-up).
void install_parallel();
