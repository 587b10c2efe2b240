// Row counts of commits in flight.
//
// A commit puts its rows into its stores' counts (put_commit_counts) while
// it is still in the active set: until it has left the set, the counts hold
// rows that no other transaction can read yet. Each such change (a RowDelta
// whose put_net is in its store's count) is listed here from the moment it
// goes into the count until the transaction has left the active set or
// taken the change back, under the store's operation mutex. Once the
// transaction has left the set, its changes are kept (as copies) while a
// READ COMMITTED statement snapshot taken before that is listed: such a
// snapshot still does not see those rows.
//
// A count read as a transaction sees it (CountCut) holds the mutexes of all
// the stores it reads, takes the reader's statement snapshot there when its
// statement has none yet, and leaves out the listed and kept changes of
// commits the reader does not see: the sum is what a scan through the
// reader's snapshot finds.
//
// Nothing here is stored: after a crash the redo and the boot rollback
// bring the counts back as before; the row-count records of a transaction
// the boot may roll back lie at or after the checkpoint position, where
// the boot rollback looks for them (TransEndHold, txn/transctl.h).
#pragma once

#include <pthread.h>

#include <cstdint>

struct RowDelta;
struct Store;
struct TransCtl;

// The operation mutex of a store (one of 128, by its number), which guards
// its counts and the list of its changes in flight.
pthread_mutex_t *store_count_mutex(const Store *s);

// Lists d, whose put_net transaction tid has put into its store's count,
// unless it is listed already; the store's mutex is held.
void pending_count_list(RowDelta *d, uint64_t tid);
// Takes d off the list when it is on it; the store's mutex is held.
void pending_count_unlist(RowDelta *d);
// Takes every listed delta of list off, each under its store's mutex,
// keeping a copy of it while a statement snapshot is listed. Called once the
// transaction has left the active set with its counts in the stores (its
// rows are visible now), and before the memory of the deltas goes.
void pending_counts_end(RowDelta *list);

// The counts of a set of local stores at one moment, as reader sees them.
class CountCut {
 public:
  // Contract: holds the mutexes of the stores for its life, taken without
  // waiting for one while holding another (a busy one makes it let go of
  // all and wait for that one first), so it never deadlocks with a thread
  // that holds one of them. Then, when reader is the calling thread's
  // transaction and its statement is to take a snapshot at its first read,
  // the snapshot is taken: the counts and the snapshot are of one moment.
  CountCut(Store *const *stores, int n, TransCtl *reader);
  ~CountCut();
  CountCut(const CountCut &) = delete;
  CountCut &operator=(const CountCut &) = delete;
  // Contract: the stored count of s (one of the cut's stores) less the
  // changes of other transactions' commits that the reader does not see:
  // those in flight, judged through its statement snapshot when it has one,
  // else by the transactions active now, and with a statement snapshot the
  // kept changes of commits that ended after it was taken. For a reader
  // that is not the calling thread's transaction, the changes in flight of
  // the transactions active now. The reader's own changes are left to the
  // caller.
  int32_t rows(const Store *s) const;

 private:
  void unlock_all();
  uint64_t held_[2] = {0, 0};
  TransCtl *reader_;
  bool current_;
  bool snapshot_ = false;   // the reader reads through a statement snapshot
  uint64_t snap_mark_ = 0;  // its mark (0: not listed)
};
