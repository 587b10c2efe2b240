// Partition definitions of CREATE TABLE and CREATE INDEX: the checks of a
// partitioning clause against its key columns, bound values as keys and as
// catalog texts, the ordering of range and list partitions by bound, the
// stores and the SYS_PARTIS / SYS_SUBPARTIS rows of a new table; and the
// record of the global stores a DDL statement creates, so that its failure
// path can drop them again.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Index;
struct Key;
struct List;
struct PartiProp;
struct TabElems;

// One resolved key column: its type and length word.
struct PartiKeyType {
  TType *type;
  int32_t modifier;
};

// One RANGE or LIST partition while a table or index is created.
struct PartiKeyInfo {
  char *name;
  char *text;  // PARTI_VAL / SUBPARTI_VAL
  Key *key;
};

// ---- stores made by the running statement ----------------------------------------------
// create_gstore, with the new chain recorded for the statement's failure
// path; the position of the record before a step, and the drop of every
// chain recorded since a position (the record shrinks back to it).
uint32_t ddl_new_gstore(uint64_t key, int copies, int type, int encry, int zone);
size_t ddl_gstores_mark();
void ddl_gstores_drop_from(size_t mark);
// Forgets the chains recorded since mark (the statement succeeded); inside
// a DdlStoresFrame they stay recorded for the frame to settle.
void ddl_gstores_keep_from(size_t mark);
// The frame of a whole statement whose handler keeps working after its own
// frame succeeded (ALTER TABLE reloads the definition and tells the other
// nodes): while it is open, the stores recorded since it opened survive the
// inner frames' success; keep forgets them once every step before the
// commit succeeded, drop drops them on the failure path, after the
// statement's rollback. A frame closed with neither (an exception that is
// no ZPEx) leaves them recorded.
class DdlStoresFrame {
 public:
  DdlStoresFrame();
  ~DdlStoresFrame();
  DdlStoresFrame(const DdlStoresFrame &) = delete;
  DdlStoresFrame &operator=(const DdlStoresFrame &) = delete;
  void keep();
  void drop();

 private:
  size_t mark_;
  bool open_ = true;
};
// The frame of one CREATE statement: begin sets a savepoint and returns the
// store mark; done forgets the stores (inside a DdlStoresFrame the frame
// settles them; the savepoint ends with the transaction); failed rolls the statement's work back to
// the savepoint (so that nothing refers to its new stores any more) and
// drops the stores it created, leaving the thread's error as it was.
size_t ddl_stmt_begin();
void ddl_stmt_done(size_t mark);
void ddl_stmt_failed(size_t mark);

// ---- checks and keys --------------------------------------------------------------------
// Table form: key names resolved among the statement's columns; index form:
// among the open table's columns. 464 a missing or incomparable key, 398 a
// value count, 396 a value that is no literal constant, 465 a value that
// does not convert. Returns the key types (PartiKeyType*) in key order.
List *check_parti_keys(int db, TabElems &e, PartiProp *p);
List *check_parti_keys(Index *index, PartiProp *p);
// 1131 unless the partition key is a prefix of the primary key columns.
void check_iot_parti_keys(List *pk_columns, PartiProp *p);
// Quoted key names joined by "," (PARTI_KEY / SUBPARTI_KEY).
char *form_parti_key_str(List *names);
// The partition text of a value list: the values printed and joined by ",".
char *parti_key2str(List *values);
// The Key of a value list over the key types (values null: the catch-all).
Key *parse_parti_key(List *types, List *values);
// Key order of partitions: negative, 0, positive.
int bound_key_cmp(const Key *a, const Key *b);
// Sorts a[first..last] by key; state is the caller's pivot state (start 2).
void QuickSort(PartiKeyInfo *a, int first, int last, int &state);

// The names of a clause's partitions, unnamed ones generated with prefix
// ("PART", "IDX_PART" ...), checked for duplicates (dup_err 463 or 462);
// HASH clauses without names get prefix1 .. prefixN. Returns char* names.
List *name_parti_items(PartiProp *p, const char *prefix, int dup_err);
// The sorted entries of a RANGE or LIST clause (dup_err 445 or 446 for
// equal keys and several catch-alls); *count receives the number.
PartiKeyInfo *sort_parti_items(PartiProp *p, List *names, List *types, int dup_err, int *count);

// The stores and catalog rows of a new partitioned table (temp non-zero: no
// stores); a negative zone spreads the stores over the storage zones.
void process_partition(int db, int table_id, PartiProp *parti, PartiProp *sub, TabElems &e, int copies, int temp,
                       int encry, int zone);
// The zone of store n when the given zone is negative: 16 + n mod zones.
int spread_zone(int zone, int n);
