// The in-memory constraint records of an open table, the letters that the
// SYS_CONSTRAINTS rows use for types, actions and match rules, the reader of
// the stored definition texts, and the release of records.
//
// Every record on a table's constraint list (Table::constraints) starts with
// the head Constraint; its kind says which record follows:
//   0 UniqueCons  primary or unique key of this table       ('P', 'U')
//   1 CheckFKey   foreign key of this (referencing) table   ('F')
//   2 FkeyCons    the action side of a foreign key of another table that
//                 refers to this one                        ('F' of the child)
//   3 CheckCons   check condition                           ('C')
// One foreign key thus gives a kind 1 record on the child and a kind 2
// record on the parent.
//
// Ownership: kinds 0 and 3 (records, arrays, names) come from cata_mem; a
// kind 1 record from its table's context, a kind 2 record from the context
// of the table it hangs on. Every block carries its header, so any of them
// is freed with mc_free.
#pragma once

#include <cstdint>

struct Eval;
struct Index;
struct MemCtx;
class Scan;
struct Table;

enum : int32_t {
  CONS_UNIQUE = 0,
  CONS_FKEY = 1,
  CONS_REFKEY = 2,
  CONS_CHECK = 3,
};

// The common head of every record.
struct Constraint {
  int32_t kind;      // CONS_UNIQUE .. CONS_CHECK
  uint8_t enabled;   // ENABLE: a disabled record is skipped by every check
  uint8_t valid;     // VALID: checking an enabled record with valid 0 raises 1246
  uint8_t deferred;  // kind 1 only: checked at commit instead of at once
  char *name;        // CONS_NAME (null for a check built from a domain)
};

// Kind 0: the unique or primary index that holds the key.
struct UniqueCons : Constraint {
  Index *index;
  int32_t tab_kind;  // the kind of the index's table: 0 heap, 1 index-organised
  int32_t key_num;
  int32_t *keys;     // column numbers of the index keys, in index order
};

// Kind 3: a check condition.
struct CheckCons : Constraint {
  Eval *cond;        // null when the text did not analyse to a BOOLEAN expression
  int32_t col_num;
  int32_t *cols;     // one entry per column read by the condition, in walk order
};

// Kind 1: the foreign key of the referencing (child) table. Both column
// arrays are in the key order of the referenced index. A null index means
// the key is not linked yet: the first check links it (load_check_fkey) or
// raises 977; col_num and the arrays are then 0 and null until linking
// succeeds. Linking stores the index last (with release order), so a reader
// that loads it with fkey_index sees the arrays that belong to it.
struct CheckFKey : Constraint {
  int32_t ref_table_id;
  int32_t ref_tab_kind;  // 0 heap, 1 index-organised
  int32_t col_num;
  int32_t *cols;         // foreign-key columns of this table
  Index *ref_index;      // index of the referenced table led by the referenced columns
  int32_t *ref_cols;     // entry i: the referenced column that cols[i] must match
  char match_type;       // 'F' full ('A' reads alike), 'P' partial, 'U' simple
};

// Kind 2: the referenced-key actions of a child's foreign key on the parent.
// unlinked 1: the child table could not be opened or its key not read when
// this record was built, or the child was closed since; ref_table, the
// arrays and the scan are then not usable, and a delete or key update of
// this table raises 977 unless relink_fkey_cons links the record again.
struct FkeyCons : Constraint {
  int32_t ref_table_id;  // the referencing (child) table
  int32_t col_num;
  int32_t work_size;     // workspace bytes of the prepared scan
  int32_t *keys;         // referenced columns of this table
  Table *ref_table;      // the referencing table
  int32_t *ref_cols;     // parallel to keys: the child's foreign-key columns
  Scan *scan;            // child rows of one parent key; null until built
  char del_action;       // action letters below
  char upd_action;
  uint8_t unlinked;
};

inline UniqueCons *ukey_of(Constraint *c) { return static_cast<UniqueCons *>(c); }
inline CheckCons *check_of(Constraint *c) { return static_cast<CheckCons *>(c); }
inline CheckFKey *fkey_of(Constraint *c) { return static_cast<CheckFKey *>(c); }
inline FkeyCons *refkey_of(Constraint *c) { return static_cast<FkeyCons *>(c); }

// The referenced index of a foreign key as linking published it (acquire
// order; see CheckFKey).
inline Index *fkey_index(const CheckFKey *f) { return __atomic_load_n(&f->ref_index, __ATOMIC_ACQUIRE); }

// ---- letters ------------------------------------------------------------------------
// Action letters and the action codes of the grammar's foreign-key clause:
// 'n' NO ACTION (0; also an empty catalog value), 'r' RESTRICT (1),
// 'c' CASCADE (2), 'u' SET NULL (4), 'd' SET DEFAULT (8).
enum : char {
  FK_NO_ACTION = 'n',
  FK_RESTRICT = 'r',
  FK_CASCADE = 'c',
  FK_SET_NULL = 'u',
  FK_SET_DEFAULT = 'd',
};
// The letter of an action code; 0 for any other code.
char fk_action_letter(int code);
// The letter read from a catalog cell: 'n' for null or empty.
inline char fk_action_of(char stored) { return stored == 0 ? static_cast<char>(FK_NO_ACTION) : stored; }
// The match letter of a MATCH text: 'F' for FULL, 'P' for PARTIAL (any
// letter case), 'U' otherwise, also for null.
char fk_match_letter(const char *text);

// ---- definition texts -----------------------------------------------------------------
// Reads one token of a definition text at *pos into buf (NUL-terminated) and
// moves *pos past it; returns buf, or null when the token is empty (end of
// text). A parenthesis is a token of its own; one comma before a token is
// skipped; a double-quoted name runs to its closing quote with "" read as
// one quote; a bare token runs to the next comma or the end. buf must hold
// the longest name of the text (strlen(text) + 1 always does).
const char *next_token(char *text, int *pos, char *buf);

// next_token that also tells whether the token was a double-quoted name
// (*quoted), so that a column named "(" is never taken for a parenthesis.
// An empty quoted name returns null, as the end does, with *quoted set.
const char *next_quoted_token(const char *text, int *pos, char *buf, bool *quoted);

// Resolves the two column lists of a foreign-key text "(a,...)(x,...)": the
// names of the first list in t1, those of the second in t2 (t2 null: only
// the first list; the second array stays zero). Returns the number of names
// of the first list with *cols1 and *cols2 allocated from ctx (count + 1
// entries, zero-filled); 0 with both null when the first list is empty or
// a name is no real column (pseudo columns and unknown names).
int parse_fk_fields(MemCtx *ctx, Table *t1, Table *t2, char *text, int **cols1, int **cols2);

// ---- lists ----------------------------------------------------------------------------
// Appends c to t's constraint list with a cell from ctx. The cell is filled
// before it is linked and linked with release order under one process-wide
// mutex, so appends to another cached table's list never tear the list for
// a row operation walking it meanwhile.
void cons_publish(Table *t, MemCtx *ctx, Constraint *c);
// Unlinks the cell of c from t's list (the cell itself is not freed: a
// reader may stand on it); false when c is not on the list.
bool cons_unlink(Table *t, Constraint *c);

// ---- release ------------------------------------------------------------------------
// Releases one record: kinds 1, 2 and 3 free their arrays, set the kind to 0
// and free the record; kind 0 records stay (they go with cata_mem).
void free_constraint(Constraint *c);
// Releases every record on t's list, then the cells.
void free_constraints(Table *t);
// Unlinks and releases the first kind 2 record of t whose referencing table
// has id table_id; nothing when there is none.
void remove_fkey_cons(Table *t, int table_id);
// Called when index x of t closes: the first kind 0 record of t over x
// leaves the list (kind 0 records stay allocated), and the foreign keys of
// cached tables that refer to t through x lose their referenced index so
// that their next use links them again.
void remove_index_cons(Table *t, Index *x);
// Called when t leaves the cache: the kind 2 records that other cached
// tables hold for t's foreign keys are marked unlinked, and the foreign keys
// of other cached tables that refer to t lose their referenced index (both
// point into t's memory) so that their next use links them again.
void unlink_table_constraints(Table *t);
