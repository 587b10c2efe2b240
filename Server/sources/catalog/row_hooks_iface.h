// What the table-row operations call in other subsystems: row triggers
// (built in catalog/trig_cata.cpp), full-text index entries, the
// remote row calls, the session's security label and object values. Those
// not built yet are reached only when a table actually needs them, and
// then raise "not supported" (245): no row change is faked or dropped.
#pragma once

#include <cstdint>

#include "storage/heap_change.h"

struct Index;
struct Record;
struct Row;
struct Table;
struct View;
struct ZPVar;

// ---- row triggers -------------------------------------------------------------
// Runs the row triggers of t for event (1 INSERT, 2 UPDATE, 4 DELETE) and
// timing (3 before, 4 after); 1 when an INSTEAD OF trigger took the row's
// place, else 0 (catalog/trig_cata.cpp).
int try_run_trigger(Table *t, int level, int event, int timing, Record *rec, Record *old, bool check_cols,
                    void *unused);

// Runs the INSTEAD OF triggers of view v for event (1 INSERT, 2 UPDATE, 4
// DELETE) at level (2 statement, 1 row: rec is the NEW row, old the OLD
// row) and timing 2 (INSTEAD OF); 1 when a trigger ran, else 0.
// Replaceable; it starts as the view trigger runner of
// catalog/trig_cata.cpp.
using ViewTriggerFn = int (*)(View *v, int level, int event, int timing, Record *rec, Record *old);
extern ViewTriggerFn try_run_view_trigger;

// ---- full-text index entries (storage/ftidx.h, repeated here: that header
// brings the let headers, whose Key meets the heap reader's) -----------------
void insert_ftidx(Index *x, Record *rec, long long pos);
void delete_ftidx(Index *x, Record *rec, long long pos);

// ---- remote row calls -----------------------------------------------------------
// The heap row operations on a store of another node.
int rfc_insert_heap_row(uint16_t node, uint32_t sto, Row *row, int pctfree, ROWID &rowid, int flags);
int rfc_update_heap_row(uint16_t node, uint32_t sto, int16_t blk, int16_t slot, Record *rec, int flags);
int rfc_delete_heap_row(uint16_t node, uint32_t sto, int16_t blk, int16_t slot, int flags);
int rfc_copy_delete_heap_row(uint16_t node, uint32_t sto, int16_t blk, int16_t slot, int flags, ZPVar *out);
void rfc_copy_heap_row(uint16_t node, uint32_t sto, int16_t blk, int16_t slot, ZPVar *out, bool visible);

// ---- label security and object values ------------------------------------------------
// The session's 64-bit label.
uint64_t session_label();
// Unpacks and checks an object or collection value against its column type.
void check_object_value(Table *t, int col, ZPVar *v);
