// The marks of a sorted window group: where each partition begins and the
// first and last peer of every row, found once after the group's sort by
// comparing neighbouring rows, so that the partition, rank and frame steps
// read them instead of comparing rows again. See window.h.
#include <cstdint>
#include <cstring>

#include "executor/window.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/srow.h"

namespace {

// Allocates the marks the group needs: the partition bits when it has
// partition keys, the peer positions when a function reads them. The row
// numbers the sort kept stay.
void ws_alloc_marks(const WindGrp *grp, WGrpWksp *w, int rows, bool peers) {
  int32_t *row_nos = w->row_nos;
  w->row_nos = nullptr;
  window_free_marks(w);
  w->row_nos = row_nos;
  if (grp->part_num > 0)
    w->part_bits = static_cast<uint64_t *>(
        mc_alloc0(curr_mem(), sizeof(uint64_t) * (static_cast<size_t>(rows) / 64 + 1)));
  if (peers) {
    w->peer_first = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
    w->peer_last = static_cast<int32_t *>(mc_alloc(curr_mem(), sizeof(int32_t) * static_cast<size_t>(rows)));
  }
}

// Records row i as beginning a partition (new_part) or a peer group
// (new_peer, also set at a partition start).
inline void ws_mark(WGrpWksp *w, int i, bool new_part, bool new_peer) {
  if (new_part && w->part_bits) w->part_bits[i / 64] |= uint64_t{1} << (i % 64);
  if (w->peer_first) w->peer_first[i] = new_peer ? i : w->peer_first[i - 1];
}

// The last peer of every row, from the first peers.
void ws_close_peers(WGrpWksp *w, int rows) {
  if (!w->peer_first) return;
  w->peer_last[rows - 1] = rows - 1;
  for (int i = rows - 2; i >= 0; i--)
    w->peer_last[i] = w->peer_first[i + 1] == w->peer_first[i] ? w->peer_last[i + 1] : i;
}

}  // namespace

// Contract: the marks of a sorted group from its neighbouring rows: a
// partition begins where the partition keys differ under their compares,
// a peer group where any key does (NULL equals NULL), as the routines
// would find them by comparing.
void window_mark_rows(WindGrp *grp, WGrpWksp *w, int rows) {
  if (rows < 1 || grp->item_num <= 0) return;
  ws_alloc_marks(grp, w, rows, window_needs_peers(grp));
  for (int i = 0; i < rows; i++) {
    if (loop_abort_due()) zp_raise(4, ERR_ABORT);
    bool new_part = i == 0, new_peer = i == 0;
    if (i > 0) {
      const SRow *a = w->keys[i - 1], *b = w->keys[i];
      new_part = grp->part_num > 0 && !window_keys_equal(a, b, grp->items, 0, grp->part_num);
      new_peer = new_part || !window_keys_equal(a, b, grp->items, grp->part_num, grp->item_num);
    }
    ws_mark(w, i, new_part, new_peer);
  }
  ws_close_peers(w, rows);
}

void window_free_marks(WGrpWksp *w) {
  mc_free(w->peer_first);
  mc_free(w->peer_last);
  mc_free(w->part_bits);
  mc_free(w->row_nos);
  w->peer_first = nullptr;
  w->peer_last = nullptr;
  w->part_bits = nullptr;
  w->row_nos = nullptr;
}

int32_t window_row_no_at(const WGrpWksp *w, int i) {
  if (w->row_nos != nullptr) return w->row_nos[i];
  int len = 0;
  const char *p = srow_col(w->keys[i], 0, &len);
  int32_t r = 0;
  std::memcpy(&r, p, sizeof r);
  return r;
}

bool window_pass_reads_rows(const WindGrp *grp, const WGrpWksp *w) {
  if (w->row_nos == nullptr) return true;
  if (grp->part_num > 0 && w->part_bits == nullptr) return true;
  for (int f = 0; f < grp->func_num; f++) {
    const int32_t k = grp->funcs[f].kind;
    if (grp->funcs[f].frame_flags & WF_RANGE) return true;
    // The counters and ranks read the marks; a rank without peer marks
    // compares rows.
    if (k == WIN_ROW_NUMBER || k == WIN_NTILE) continue;
    if ((k == WIN_RANK || k == WIN_DENSE_RANK) && (w->peer_first != nullptr || grp->item_num <= grp->part_num))
      continue;
    return true;
  }
  return false;
}

void window_fetch_ahead(const WGrpWksp *w, int i, int rows) {
  constexpr int kAhead = 16;  // rows: enough to cover a miss at the pass's pace
  if (i + kAhead < rows) __builtin_prefetch(w->keys[i + kAhead]);
}

bool window_needs_peers(const WindGrp *grp) {
  if (grp->item_num <= grp->part_num) return false;
  for (int f = 0; f < grp->func_num; f++) {
    const WindFun &fn = grp->funcs[f];
    if (fn.kind == WIN_RANK || fn.kind == WIN_DENSE_RANK || (fn.frame_flags & WF_RANGE) ||
        (fn.kind == WIN_AGGR && fn.running))
      return true;
  }
  return false;
}
