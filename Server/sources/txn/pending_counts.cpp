// Row counts of commits in flight and of commits older statement snapshots
// do not see; see pending_counts.h.
#include "txn/pending_counts.h"

#include <sched.h>

#include <cstdlib>

#include "frame/error.h"
#include "frame/thd.h"
#include "storage/store.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

namespace {

constexpr int kCountBuckets = 128;
// Kept changes of one bucket beyond which each new one first drops those
// no listed snapshot needs; the mark doubles while they are all needed.
constexpr int32_t kKeptPruneAt = 64;
// Kept changes of one bucket at most: past it the oldest go (a statement
// snapshot older than them may then count their rows).
constexpr int32_t kKeptMax = 8192;

// A change of a store's count by a commit that has ended, kept while a
// statement snapshot taken before its end is listed.
struct KeptCount {
  KeptCount *next;
  const Store *store;
  uint64_t tid;
  uint64_t mark;  // undo_epoch once the transaction had left the active set
  int32_t net;
};

// What the stores of one operation mutex share, under that mutex.
struct CountBucket {
  RowDelta *pending;  // changes in flight
  KeptCount *kept;    // ended commits' changes, newest first
  int32_t kept_num;
  int32_t prune_at;
  KeptCount *spare;  // freed nodes for reuse
};

CountBucket count_buckets[kCountBuckets];

inline int count_bucket(uint32_t sto_no) { return static_cast<int>(sto_no % kCountBuckets); }

inline bool mask_has(const uint64_t *m, int b) { return (m[b / 64] >> (b % 64)) & 1; }

void free_kept(CountBucket &b, KeptCount *k) {
  k->next = b.spare;
  b.spare = k;
  b.kept_num--;
}

// Drops the kept changes that ended before every listed statement snapshot
// was taken (all of them with none listed), and past kKeptMax the oldest.
void prune_kept(CountBucket &b, uint64_t horizon) {
  int32_t left = 0;
  for (KeptCount **at = &b.kept; *at != nullptr;) {
    KeptCount *k = *at;
    if (k->mark < horizon || left >= kKeptMax) {
      *at = k->next;
      free_kept(b, k);
    } else {
      left++;
      at = &k->next;
    }
  }
  b.prune_at = b.kept_num * 2 > kKeptPruneAt ? b.kept_num * 2 : kKeptPruneAt;
}

// Keeps the change d put into its store for the statement snapshots listed
// now (mark: undo_epoch read after the transaction left the active set). No
// memory for a node leaves the change unkept: those snapshots may then count
// its rows.
void keep_count(CountBucket &b, const RowDelta *d, uint64_t mark) {
  if (b.kept_num >= b.prune_at) prune_kept(b, oldest_stmt_snapshot());
  KeptCount *k = b.spare;
  if (k != nullptr) {
    b.spare = k->next;
  } else {
    k = static_cast<KeptCount *>(std::malloc(sizeof(KeptCount)));
    if (k == nullptr) return;
  }
  k->store = d->store;
  k->tid = d->pend_tid;
  k->mark = mark;
  k->net = d->put_net;
  k->next = b.kept;
  b.kept = k;
  b.kept_num++;
}

}  // namespace

pthread_mutex_t *store_count_mutex(const Store *s) { return &__op_mutex1[count_bucket(s->sto_no)]; }

void pending_count_list(RowDelta *d, uint64_t tid) {
  if (d->pend_listed) return;
  RowDelta **head = &count_buckets[count_bucket(d->store->sto_no)].pending;
  d->pend_tid = tid;
  d->pend_next = *head;
  d->pend_prev = head;
  if (*head != nullptr) (*head)->pend_prev = &d->pend_next;
  *head = d;
  d->pend_listed = 1;
}

void pending_count_unlist(RowDelta *d) {
  if (!d->pend_listed) return;
  *d->pend_prev = d->pend_next;
  if (d->pend_next != nullptr) d->pend_next->pend_prev = d->pend_prev;
  d->pend_next = nullptr;
  d->pend_prev = nullptr;
  d->pend_listed = 0;
}

void pending_counts_end(RowDelta *list) {
  // Every statement snapshot taken before the transaction left the active
  // set and still listed is seen here (both sections held trans_act_lock);
  // one taken later sees the commit and needs no copy.
  const bool keep = stmt_snapshots_listed();
  const uint64_t mark = keep ? undo_epoch.load(std::memory_order_seq_cst) : 0;
  for (RowDelta *d = list; d != nullptr; d = d->next) {
    // Only this transaction's thread lists and unlists its deltas, so the
    // mark is read without the mutex.
    if (!d->pend_listed) continue;
    CountBucket &b = count_buckets[count_bucket(d->store->sto_no)];
    MutexGuard g(store_count_mutex(d->store));
    pending_count_unlist(d);
    if (keep) keep_count(b, d, mark);
    else if (b.kept != nullptr) prune_kept(b, UINT64_MAX);
  }
}

CountCut::CountCut(Store *const *stores, int n, TransCtl *reader)
    : reader_(reader), current_(reader != nullptr && reader == curr_thd()->curr_trans) {
  uint64_t want[2] = {0, 0};
  for (int i = 0; i < n; i++) {
    const int b = count_bucket(stores[i]->sto_no);
    want[b / 64] |= 1ull << (b % 64);
  }
  int first = -1;
  for (int b = 0; b < kCountBuckets && first < 0; b++)
    if (mask_has(want, b)) first = b;
  while (first >= 0) {
    pthread_mutex_lock(&__op_mutex1[first]);
    held_[first / 64] |= 1ull << (first % 64);
    int busy = -1;
    for (int b = 0; b < kCountBuckets && busy < 0; b++) {
      if (!mask_has(want, b) || mask_has(held_, b)) continue;
      if (pthread_mutex_trylock(&__op_mutex1[b]) != 0) busy = b;
      else held_[b / 64] |= 1ull << (b % 64);
    }
    if (busy < 0) break;
    unlock_all();
    sched_yield();
    first = busy;
  }
  if (current_ && reader_->active) {
    try {
      fix_stmt_snapshot(reader_);
    } catch (...) {
      unlock_all();
      throw;
    }
    // Kept changes matter to a reader whose statement snapshot was taken
    // before them: its mark is at most theirs.
    snapshot_ = __atomic_load_n(&reader_->stmt_snap, __ATOMIC_ACQUIRE) == STMT_SNAP_TAKEN && !trans_read_latest;
    snap_mark_ = reader_->stmt_snap_epoch;
  }
}

CountCut::~CountCut() { unlock_all(); }

void CountCut::unlock_all() {
  for (int b = 0; b < kCountBuckets; b++)
    if (mask_has(held_, b)) pthread_mutex_unlock(&__op_mutex1[b]);
  held_[0] = held_[1] = 0;
}

int32_t CountCut::rows(const Store *s) const {
  int32_t n = s->row_num;
  if (reader_ == nullptr) return n;
  const CountBucket &b = count_buckets[count_bucket(s->sto_no)];
  const bool own_active = reader_->active != 0;
  for (const RowDelta *d = b.pending; d != nullptr; d = d->pend_next) {
    if (d->store != s || d->put_net == 0) continue;
    if (own_active && d->pend_tid == reader_->trans_id) continue;
    const bool unseen = current_ && own_active ? tx_model->is_active_trans(d->pend_tid)
                                                : tx_model->is_active_trans_g(d->pend_tid);
    if (unseen) n -= d->put_net;
  }
  if (snapshot_) {
    for (const KeptCount *k = b.kept; k != nullptr; k = k->next) {
      if (snap_mark_ != 0 && k->mark < snap_mark_) continue;  // ended before the snapshot was taken
      if (k->store == s && tx_model->is_active_trans(k->tid)) n -= k->net;
    }
  }
  return n;
}
