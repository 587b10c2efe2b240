// The shared frame of the index scans: see idxfetch.h.
#include "executor/idxfetch.h"

#include <atomic>

#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "executor/seqscan.h"
#include "executor/workspace.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "storage/btidx.h"
#include "storage/btlet.h"
#include "storage/parti.h"
#include "storage/store.h"
#include "txn/glock.h"
#include "txn/lock.h"

namespace {

// Every thread shares this one value, and it holds the second of the two values drawn by the
// latest start, so the next start continues from there.
std::atomic<uint32_t> rand_seed{0};

uint32_t lcg(uint32_t s) { return s * 1103515245u + 12345u; }
// The low bits of such a generator repeat after short periods, so the halves are swapped to bring
// the better high bits into the remainder.
uint32_t rot16(uint32_t x) { return x << 16 | x >> 16; }

}  // namespace

int idx_read_mode(bool lock, bool newest, const Table *t, const Index *x, bool descending) {
  // The bits add up: a locking, descending scan of a slowly modified table gets 0 + 2 + 4 = 6.
  // Either t or x may be null.
  int mode = (!lock && !newest) ? 1 : 0;
  if ((t && t->slow_modify) || (x && x->slow_modify)) mode |= 2;
  if (descending) mode |= 4;
  return mode;
}

int idx_run_end(const XVector1K<LPos> &list, int first, bool by_store, int wrap) {
  LPos p = list[first];
  uint16_t node = lpos_node(p);
  int last = first;
  // Only entries after first are compared with wrap, so a run may start at wrap itself. With four
  // entries on one node, first 0 and wrap 2 give 1, and first 2 gives 3.
  while (last + 1 < list.count && last + 1 != wrap) {
    LPos q = list[last + 1];
    if (lpos_node(q) != node || (by_store && lpos_store(q) != lpos_store(p))) break;
    last++;
  }
  return last;
}

bool idx_fetch_run(UIdxScan &fetch, char *ws, XVector1K<LPos> *list, int first, int last) {
  UScanState *u = fetch.st(ws);
  LPos p = (*list)[first];
  // The fetch keeps this pointer, so the list must outlive the run.
  u->list = list;
  u->first = first;
  u->last = last;
  u->node = lpos_node(p);
  u->store_no = lpos_store(p);
  return fetch.begin(ws);
}

// Contract: both seed steps are taken in one atomic exchange, so two scans
// starting at the same time never use the same pair of values.
int idx_rand_start(int count) {
  uint32_t s = rand_seed.load(std::memory_order_relaxed), s1 = 0, s2 = 0;
  do {
    s1 = lcg(s);
    s2 = lcg(s1);
  } while (!rand_seed.compare_exchange_weak(s, s2, std::memory_order_relaxed));
  uint32_t r = rot16(s2) + rot16(s1);
  // A count of 2 would divide by zero. From seed 0, s1 is 12345 and s2 is 3554416254; r is then
  // 1186452444, and a count of 1026 starts at 988 + 1 = 989.
  return static_cast<int>(r % static_cast<uint32_t>(count - 2)) + 1;
}

bool idx_search_btlets(Index *x, int part, Key *lo, Key *hi, int key_num, int mode, Eval *filter,
                       XVector1K<long long> &out) {
  int count = 0;
  LetPair *lets = pick_btlets(x, part, lo, hi, count, mode);
  bool killed = false;
  try {
    for (int l = 0; l < count && !killed; l++) {
      if (lets[l].node != my_node_id) zp_raise(3, ERR_NODE_FAILED);
      Store *sto = get_store(lets[l].sto_no);
      if (!sto) zp_raise(7, ERR_STORE_SWITCHING);
      btlet_get_rowposs(sto, lo, hi, key_num, filter, out);
      // A kill taken after the last let also returns true; positions already appended stay in out.
      killed = take_interrupt();
    }
  } catch (...) {
    mc_free(lets);
    throw;
  }
  mc_free(lets);
  return killed;
}

uint32_t idx_rand_seed() { return rand_seed.load(); }
void set_idx_rand_seed(uint32_t s) { rand_seed.store(s); }

PartiMapLock::PartiMapLock(const Table *t) : id_(0), held_(false) {
  if (!t || t->auto_parti_type == 0) return;
  id_ = auto_parti_lock_id(t->db_id, t->obj_id);
  glock(id_, LOCK_S, -1);
  // Set only once glock has returned, so the destructor releases just what was acquired.
  held_ = true;
}

PartiMapLock::~PartiMapLock() {
  if (held_) gunlock(id_, LOCK_S);
}

bool idx_part_admitted(const TabState &ts, Index *x, const PartiClip *clip, int p, int sp) {
  if (x->parti_type == PARTI_NONE) return true;
  // Zero ranges mean no bound at this level, so the test is skipped.
  if (ts.parti_ranges > 0 && !test_parti_cond(x, ts.parti_low, ts.parti_high, ts.parti_ranges, p)) return false;
  if (ts.subparti_ranges > 0 && x->subparti_type != PARTI_NONE &&
      !test_subparti_cond(x, ts.sub_low, ts.sub_high, ts.subparti_ranges, sp))
    return false;
  if (clip && x->is_local && (!test_parti_name(ts.table, p, clip) || !test_subparti_name(ts.table, sp, clip)))
    return false;
  return true;
}
