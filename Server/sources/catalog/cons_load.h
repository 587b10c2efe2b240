// Loading a table's constraint records from SYS_CONSTRAINTS: the table's
// own rows, the foreign keys of other tables that refer to it, linking each
// foreign key from both ends, late linking at a key's first check, the
// choice of a foreign key's referenced index, and the constructors of the
// unique-key and check records with the analysis of a check condition.
//
// Other tables are opened by id without an object lock; opening one may
// load it and, through it, this table again, so every step looks for an
// existing record first. A foreign key that cannot be linked when its table
// loads is never dropped silently: the child keeps a kind 1 record with a
// null referenced index (linked at its first check, else 977 there) and
// the parent a kind 2 record marked unlinked (its deletes and key updates
// link it again or raise 977).
#pragma once

#include <cstdint>

struct CheckFKey;
struct Constraint;
struct Eval;
struct FkeyCons;
struct Index;
struct List;
struct MemCtx;
struct Query;
struct Table;

// Builds the constraint records of table (id table_id): its own rows, the
// foreign keys that refer to it, and the scans of the referenced-key
// actions.
void load_constraints(Table *table, int table_id);
// Links a foreign key of t whose referenced index is null; true when it is
// linked afterwards.
bool load_check_fkey(Table *t, CheckFKey *f);
// Links again the unlinked referenced-key record k of parent: opens its
// child table, reads the key and builds the scan; true when k is linked
// afterwards.
bool relink_fkey_cons(Table *parent, FkeyCons *k);

// The first valid index of t (an index-organised table: its primary index
// only) whose first n keys are exactly the columns of keys in some order;
// both arrays are then permuted in step into that key order. Null (arrays
// untouched) when none.
Index *pick_fk_index(Table *t, int *ref_cols, int *keys, int n);

// A unique-key record (kind 0) over index x, from cata_mem.
Constraint *make_check_ukey(const char *name, Index *x);
// A check record (kind 3) from a condition text over t's columns. A text
// that does not analyse (a column dropped since, a syntax the server no
// longer takes) or is not BOOLEAN gives a record without a condition and
// with its valid flag clear, which raises 1246 when checked. Placeholders
// (1271) and sub-queries (1283) raise.
Constraint *make_check_val(Table *t, const char *cond);
// The condition text analysed over t's columns and planned in ctx; null
// when it is not BOOLEAN. Raises 1271 for placeholders, 1283 for a
// sub-query, and the errors of the analysis.
Eval *parse_check_val(MemCtx *ctx, Table *t, const char *cond);
// The visitor of traver_check_eval that make_check_val walks a condition
// with: appends the column number of every column-value node to the List
// that acc points to (current memory context) and lets the walk go on.
signed char pick_ref_field(Eval *e, void *acc, void *unused);

// The rules on what a check condition may hold, applied to the query it was
// analysed in: placeholders raise 1271, sub-queries 1283.
void check_cond_refs(const Query *q);
// Whether the analysed condition text reads column col_no of t: 1 yes, 0
// no, -1 when the text does not analyse.
int check_reads_column(Table *t, const char *cond, int col_no);
