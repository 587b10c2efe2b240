// Savepoints: levels of a transaction that its later work can be taken back
// to. sp_level counts the savepoints in force; a name is only the label of a
// level. Each level is marked in the undo chain by a savepoint marker (undo
// item 102); rolling back to a level applies the items written after it.
// The per-store row counts of the transaction are kept per level.
#pragma once

#include <cstdint>

struct TransCtl;
struct RowDelta;

enum { SP_LEVEL_MAX = 32767, SP_LABEL_MAX = 64 };

// SAVEPOINT name, RELEASE SAVEPOINT name and ROLLBACK TO SAVEPOINT name on
// the calling thread's current transaction.
void create_savepoint(const char *name);
void release_savepoint(const char *name);
void rollback_trans_to(const char *name);
// The same on a proxy, by level.
void release_savepoint_to_level(int level);
void rollback_trans_to(int level);

// Writes the savepoint marker of c's sp_level into the undo log of the
// thread's current transaction; returns its undo position.
uint64_t undo_reg_savepoint(TransCtl *c);
// Frees the labels of levels level + 1 to count and sets their entries null.
void free_savepoint_labels(TransCtl *c, int level, int count);

// The level of the savepoint named name (the lowest level with that label),
// or 0 when none.
int find_savepoint_level(const TransCtl *c, const char *name);

// Row counts per level (every RowDelta of c):
// fold: the counts of the current command go into level lv (takes c's
// operation mutex; visits only the entries the command changed);
void fold_row_counts(TransCtl *c, int lv);
// merge: the counts of levels lv + 1 .. old and of the command go into lv;
void merge_row_counts(TransCtl *c, int lv, int old);
// cancel: as merge for the inserts, then lv's deletions are set to its
// inserts, so that everything inserted since the savepoint counts as dead.
void cancel_row_counts(TransCtl *c, int lv, int old);
