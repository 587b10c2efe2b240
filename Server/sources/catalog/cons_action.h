// Referential actions: what a delete or a key update of a referenced
// (parent) row does to the rows of a child table that refer to it, through
// the referenced-key record (kind 2) the parent holds for each foreign key
// of a child. The child rows of one parent key are found by a scan prepared
// once per record; its bound and filter read the parent's old key from the
// thread's old-row slot.
#pragma once

struct Constraint;
struct Eval;
struct FkeyCons;
struct Record;
class Scan;
struct Table;

// Builds the prepared scan of k over its child table in the parent's memory
// context and stores its workspace size in k: targets the child's ROWID,
// then every child column; through the child index whose leading keys are
// foreign-key columns (bounded by the matching parent key values) or, without
// one, a sequential scan; filtered by make_fkscan_filter. Null for a child of
// a kind other than heap or index-organised.
Scan *make_fkey_scan(Table *parent, FkeyCons *k);
// The scan's filter: child column = parent key column (the old-row image,
// cast to the child column's type when the types differ) for every pair,
// joined with AND.
Eval *make_fkscan_filter(Table *parent, FkeyCons *k);
// Whether at least one child row refers to the parent key of old.
bool check_fk_ref(Table *parent, FkeyCons *k, Record *old);
// The action of a parent row's delete ('d') or update ('u'): NO ACTION and
// RESTRICT raise 365 while a child refers to the old key; CASCADE, SET NULL
// and SET DEFAULT change the children. An update acts only when a key column
// changed (a key column assigned NULL counts as changed). A record whose
// child table could not be linked raises 977. Returns true or raises.
bool on_fk_chged(Constraint *c, Table *parent, Record *rec, Record *old, char op);
// The four actions on the child rows of the parent key of old: deleting
// them, setting their foreign-key columns NULL or to their defaults, or to
// the parent's new key (rec, the parent's new record: assigned cells, the
// old values for the others).
void del_fk_refs(Table *parent, FkeyCons *k, Record *old);
void set_fk_refs_null(Table *parent, FkeyCons *k, Record *old);
void set_fk_refs_def_val(Table *parent, FkeyCons *k, Record *old);
void update_fk_refs(Table *parent, FkeyCons *k, Record *old, Record *rec);
