// Constraint enforcement during row changes: the checks of unique keys,
// foreign keys and check conditions for one row, the deferred checks that
// run at the end of the statement or at commit, and the two calls through
// which the table-row operations follow the calling protocol.
//
// Operation letters: 'i' insert, 'u' update, 'd' delete. On insert the old
// record is null, on delete the new one. In the new record of an update a
// cell with the set mark (0x02 of its second flag byte) is assigned; a NULL
// cell without it keeps the stored value, which the old record holds.
#pragma once

#include "frame/containers.h"
#include "storage/heap_change.h"

struct Constraint;
struct Record;
struct Table;

// Each check returns true when the row passes or the check does not apply
// and raises the constraint's error when the row violates it; false (which
// the caller turns into 232) only where stated.
//
// Unique key (kind 0): 12 when another row holds the key. Probes only with
// check_unique_mode 2, and on update only when a key column changed.
bool check_ukey(Constraint *c, Table *t, Record *rec, Record *old, char op);
// Foreign key (kind 1): 233 when no referenced row exists, or when a key is
// partly NULL under MATCH FULL; 977 when the key cannot be linked to its
// referenced table. False for a referenced table of a kind without probes.
bool check_fkey(Constraint *c, Table *t, Record *rec, Record *old, char op);
// Check condition (kind 3): 366 when the condition is false (NULL passes) or
// for an operation other than 'i' and 'u'.
bool check_val(Constraint *c, Table *t, Record *rec, Record *old, char op);
// The rows in the way of a replacing insert of rec for unique key c (kind
// 0): their positions are added to positions (sorted, no duplicates), which
// may hold those of the record's other keys; returns how many conflict
// with this key. 56 for an unusable index; a key of an index-organised
// table raises 245 (its rows need their record ids: the form below).
int get_uk_conflict_rowid(Constraint *c, Record *rec, XVector1K<long long> &positions);
// The same for a key of an index-organised table: the rows in the way are
// added to rows by their full ROWIDs (a row of an iotlet is found again by
// its record id); a key of a heap table raises 245.
int get_uk_conflict_rowid(Constraint *c, Record *rec, XVector1K<ROWID> &rows);
// The deferred check of one stored row (an item registered by
// reg_delayed_constraints): a unique key held by more than one row raises
// 12, a missing referenced row 233; a row deleted meanwhile is passed over.
void delay_chk_cons(void *item, bool unused);

// The immediate checks of a row change, in list order, over the enabled
// records that are not deferred: an invalid one raises 1246; insert and
// update run the check of each record's kind (update leaves unique keys to
// the end of the statement while delay_check_unique is on), delete only the
// referenced-key actions. A check that returns false raises 232.
void check_row_constraints(Table *t, Record *rec, Record *old, char op);
// Registers the deferred checks of a row just stored at rowid: a deferred
// foreign key is checked at commit; on update, with delay_check_unique on,
// a unique key whose columns changed at the end of the statement.
void reg_delayed_constraints(Table *t, ROWID rowid, Record *rec, Record *old, char op);

// Whether column col changed in an update: the set mark is on, the new value
// is not NULL, and the type's compare finds it different from the old one.
bool field_changed(Table *t, int col, Record *rec, Record *old);
// The values of the row after an update: assigned or given cells of rec,
// the old cells for the others (borrowed, the set marks of rec kept), in
// the current memory context. rec itself when old is null.
Record *row_after_update(Record *rec, Record *old);

// Contract: called while the error of a violated constraint c of table t
// (12, 232, 233, 365, 366) is the thread's error: appends to its message
// " [NAME (A, B)=(1, 2)]", the constraint's name and its key columns with
// their values in row (a CHECK constraint: its name only; no name: the key
// alone; row null: no values). The table's texts have no place for them,
// so they follow the text; each value is cut to 40 bytes and the whole
// message to the error slot's size, at a UTF-8 character boundary. The
// thread's error itself (level, number, code) stays as it was; nothing is
// raised. A message already naming a constraint (one passing up from a
// cascading action's check) is left as it is.
void cons_name_violation(const Constraint *c, Table *t, Record *row);
