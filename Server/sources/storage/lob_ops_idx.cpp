// The building blocks of the LOB store: allocating and freeing units,
// index units and their entries, the unit addresses of a LOB's positions,
// writing and reading runs of units, and the RPC pipe steps 31 to 33.
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "storage/block.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/lob_layout.h"
#include "storage/lob_ops_int.h"
#include "storage/lob_rfc_iface.h"
#include "storage/rpc_pipe.h"

namespace {

constexpr int LOBIDX_PIPE_ALLOC_MIN = 100;  // allocations from here on stream through service 31
constexpr int LOBIDX_PIPE_MAX_UNITS = 1 << 20;

int lobidx_entries() { return lob_idx_entries(g_blk_size); }
int lobidx_data() { return lob_unit_data(g_blk_size); }

// A run: the addresses from units[0] on that lie in the global store of
// units[0].
int lobidx_run_len(const int64_t *units, int n) {
  uint32_t g = lob_addr_gsto(static_cast<uint64_t>(units[0]));
  int k = 1;
  while (k < n && lob_addr_gsto(static_cast<uint64_t>(units[k])) == g) k++;
  return k;
}

// Global stores 0 and 1 never hold LOB units: such an address marks a
// missing unit.
bool lobidx_missing(int64_t a) { return lob_addr_gsto(static_cast<uint64_t>(a)) <= 1; }

// Bytes a run of k addresses can take from the in-unit offset of its first.
int lobidx_run_room(const int64_t *run, int k) {
  int64_t room = static_cast<int64_t>(k) * lobidx_data() - lob_addr_off(static_cast<uint64_t>(run[0]));
  return room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(room);
}

// ---- freed units of a chain's earlier stores ------------------------------------------
// Units are taken from a chain's tail; units freed in an earlier global
// store of the chain are found again through what each chain head records
// in memory: the stores that got frees since they were last tried, and
// whether the chain was tried whole since the start. The first time a
// chain's tail is full after a start every earlier store is tried once,
// which finds the frees made before the start; afterwards only the
// recorded ones. A store that gives fewer units than asked for is full and
// leaves the record until its next free.
struct LobChainFrees {
  bool tried_all = false;
  std::set<uint32_t> stores;
};
std::mutex lcf_mutex;
std::unordered_map<uint32_t, LobChainFrees> lcf_chains;

uint32_t lcf_head(uint32_t g) {
  uint32_t h = get_head_gstore(g, nullptr);
  return h != 0 ? h : g;
}

// Whether global store g is still head or member of the chain of head (a
// truncation or drop may have taken it out since it was recorded).
bool lcf_in_chain(uint32_t g, uint32_t head) {
  GStore r{};
  if (!cache_get_gstore(g, r)) return false;
  return g == head ? r.is_head() : !r.is_head() && r.head_tail_no == head;
}

// Frees landed in global store g.
void lcf_note_free(uint32_t g) {
  const uint32_t head = lcf_head(g);
  std::lock_guard<std::mutex> lk(lcf_mutex);
  auto it = lcf_chains.find(head);
  if (it != lcf_chains.end() && it->second.tried_all) it->second.stores.insert(g);
}

// The stores before tail to try, taken out of the record.
std::vector<uint32_t> lcf_take(uint32_t head, uint32_t tail) {
  std::vector<uint32_t> out;
  {
    std::lock_guard<std::mutex> lk(lcf_mutex);
    LobChainFrees &c = lcf_chains[head];
    if (c.tried_all) {
      out.assign(c.stores.begin(), c.stores.end());
      c.stores.clear();
      return out;
    }
    c.tried_all = true;
    c.stores.clear();
  }
  GStore r{};
  for (uint32_t g = head; g != 0 && g != tail && out.size() < (1u << 20); g = r.next_no) {
    if (!cache_get_gstore(g, r)) break;
    out.push_back(g);
  }
  return out;
}

void lcf_keep(uint32_t head, const std::vector<uint32_t> &stores) {
  if (stores.empty()) return;
  std::lock_guard<std::mutex> lk(lcf_mutex);
  lcf_chains[head].stores.insert(stores.begin(), stores.end());
}

// Units from the major copy on another node (100 or more through service
// 31); inside a LobTakeScope they are noted once the call returns.
int lobidx_alloc_remote(int node, uint32_t sto, int64_t *at, int want, int &got) {
  int r = want >= LOBIDX_PIPE_ALLOC_MIN ? rpc_loblet_alloc_blks(node, sto, at, want, got)
                                        : rfc_loblet_alloc_blks(node, sto, at, want, got);
  if (r == 0) lob_note_taken_units(at, got);
  return r;
}

// Contract: up to n units from the chain's stores before tail that may
// hold freed units, into out; returns how many. The stores not found full
// (and, on an error, those not yet tried) stay recorded.
int lcf_reuse(uint32_t head, uint32_t tail, int64_t *out, int n) {
  std::vector<uint32_t> cands = lcf_take(head, tail);
  std::vector<uint32_t> keep;
  int total = 0;
  size_t i = 0;
  try {
    for (; i < cands.size(); i++) {
      const uint32_t g = cands[i];
      if (total >= n) {
        keep.push_back(g);
        continue;
      }
      if (g == tail || !lcf_in_chain(g, head)) continue;
      int got = 0;
      int64_t *at = out + total;
      const int want = n - total;
      lob_on_major(
          g, [&](Store *s) { return loblet_alloc_blks(s, at, want, got); },
          [&](int node, uint32_t sto) { return lobidx_alloc_remote(node, sto, at, want, got); });
      total += got;
      if (got == want) keep.push_back(g);
    }
  } catch (...) {
    keep.insert(keep.end(), cands.begin() + static_cast<std::ptrdiff_t>(i), cands.end());
    lcf_keep(head, keep);
    throw;
  }
  lcf_keep(head, keep);
  return total;
}

// Frees the non-zero entries of a block of n entries.
void lobidx_release_nonzero(int64_t *e, int n) {
  int k = 0;
  for (int i = 0; i < n; i++)
    if (e[i] != 0) e[k++] = e[i];
  if (k) release_lob_blks(e, k);
}

// Contract: reads an answer of service 32 after its code: bytes written and
// the nodes named as taking part in the caller's transaction. A node other
// than this one cannot be recorded yet (remote transactions are not built):
// "not supported".
void lobidx_take_write_nodes(RpcPipe *p, int &written) {
  written = rpc_get<int32_t>(p);
  int named = rpc_get<int32_t>(p);
  if (named < 0 || named > 2) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  uint16_t nodes[2] = {0, 0};
  if (named) rpc_read(p, nodes, sizeof nodes);
  uint64_t mask = rpc_get<uint64_t>(p);
  for (int i = 0; i < named; i++)
    if (nodes[i] != 0 && nodes[i] != my_node_id) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  if (my_node_id >= 1 && my_node_id <= 64) mask &= ~(1ull << (my_node_id - 1));
  if (mask) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

// ---- the RPC pipe steps -------------------------------------------------------------

int rpc_loblet_alloc_blks(int node, uint32_t sto, int64_t *out, int n, int &got) {
  got = 0;
  RpcPipe *p = rpc_begin(node, RPC_LOB_ALLOC);
  try {
    rpc_put<uint32_t>(p, sto);
    rpc_put<int32_t>(p, n);
    rpc_flush(p);
    int rc = rpc_get<int32_t>(p);
    int k = rpc_get<int32_t>(p);
    if (k < 0 || k > n) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    if (k) rpc_read(p, out, 8 * static_cast<size_t>(k));
    rpc_stop(p);
    got = rc == 0 ? k : 0;
    return rc;
  } catch (...) {
    rpc_abort(p);
    throw;
  }
}

int rpc_loblet_write_data(int node, uint32_t sto, const int64_t *units, int n, const char *data, int len,
                          int &written, int flags) {
  written = 0;
  RpcPipe *p = rpc_begin(node, RPC_LOB_WRITE);
  try {
    rpc_put<int32_t>(p, flags);
    rpc_put<uint32_t>(p, sto);
    rpc_put<int32_t>(p, n);
    rpc_send(p, units, 8 * static_cast<size_t>(n));
    rpc_put<int32_t>(p, len);
    // The service takes from the stream only what the units hold.
    int take = len < lobidx_run_room(units, n) ? len : lobidx_run_room(units, n);
    rpc_send(p, data, static_cast<size_t>(take));
    rpc_flush(p);
    int rc = rpc_get<int32_t>(p);
    if (rc == LOB_NOT_MAJOR) {
      rpc_get<int32_t>(p);
    } else {
      lobidx_take_write_nodes(p, written);
    }
    rpc_stop(p);
    return rc;
  } catch (...) {
    rpc_abort(p);
    throw;
  }
}

int rpc_loblet_read_data(int node, uint32_t sto, const int64_t *units, int n, char *buf, int len) {
  RpcPipe *p = rpc_begin(node, RPC_LOB_READ);
  try {
    rpc_put<uint32_t>(p, sto);
    rpc_put<int32_t>(p, n);
    rpc_send(p, units, 8 * static_cast<size_t>(n));
    rpc_put<int32_t>(p, len);
    rpc_flush(p);
    int got = 0;
    for (;;) {
      int k = rpc_get<int16_t>(p);
      if (k == 0) break;
      // An answer longer than asked for is a broken stream.
      if (k < 0 || k > len - got) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      rpc_read(p, buf + got, static_cast<size_t>(k));
      got += k;
    }
    rpc_stop(p);
    return got;
  } catch (...) {
    rpc_abort(p);
    throw;
  }
}

// Contract (service 31): a count outside 0 .. 2^20 raises 27; a missing
// store or one of another kind raises 847 (the let's check).
void _rpc_loblet_alloc_blks(RpcPipe *p) {
  uint32_t sto = rpc_get<uint32_t>(p);
  int n = rpc_get<int32_t>(p);
  if (n < 0 || n > LOBIDX_PIPE_MAX_UNITS) zp_raise(ZP_SYSEX, ERR_INVALID_BLK, n);
  LobScratch<int64_t> out(static_cast<size_t>(n));
  int got = 0;
  int rc = loblet_alloc_blks(get_store(sto), out.get(), n, got);
  rpc_put<int32_t>(p, rc);
  rpc_put<int32_t>(p, got);
  if (got) rpc_send(p, out.get(), 8 * static_cast<size_t>(got));
  rpc_flush(p);
}

// ---- units ---------------------------------------------------------------------------

bool lob_gsto_has_major(uint32_t gsto) {
  GStore r;
  if (gsto <= 1 || !get_gstore(gsto, r)) return false;
  for (int i = 0; i < 3; i++)
    if (r.store_sta(i) == GSTO_STA_MAJOR && r.node_id[i] != 0) return true;
  return false;
}

// Contract: asks the tail of the chain for the units still wanted (100 or
// more through service 31); when it runs out, the freed units of the earlier
// stores are taken (once), then the chain's new tail is asked: the global
// store appended behind the full one, by this call or by another session
// that extended the chain first (append_gstore hands back that one). A
// store that hands out nothing is full, also one just appended, which other
// sessions may have filled meanwhile: the chain is extended again. Stops
// short only when the chain cannot grow.
int alloc_lob_blks(uint32_t gsto, int64_t *out, int n) {
  if (n <= 0) return 0;
  uint32_t head = get_head_gstore(gsto, nullptr);
  if (head == 0) head = gsto;
  uint32_t tail = get_tail_gstore(gsto, nullptr);
  if (tail == 0) tail = gsto;
  int total = 0;
  bool reused = false;
  for (;;) {
    int got = 0;
    int64_t *at = out + total;
    int want = n - total;
    lob_on_major(
        tail, [&](Store *s) { return loblet_alloc_blks(s, at, want, got); },
        [&](int node, uint32_t sto) { return lobidx_alloc_remote(node, sto, at, want, got); });
    total += got;
    if (total >= n) break;
    // The tail is full: freed units of the earlier stores go first.
    if (!reused) {
      reused = true;
      total += lcf_reuse(head, tail, out + total, n - total);
      if (total >= n) break;
    }
    uint32_t next = append_gstore(head, tail, nullptr);
    if (next == 0 || next == tail) break;
    tail = next;
  }
  return total;
}

// Contract: groups consecutive addresses of one global store and frees each
// group on its major copy; stops at the first 0 entry. A store that is no
// longer the major copy keeps its units (freeing is not retried).
void release_lob_blks(const int64_t *units, int n) {
  int end = 0;
  while (end < n && units[end] != 0) end++;
  for (int i = 0; i < end;) {
    int k = lobidx_run_len(units + i, end - i);
    const int64_t *run = units + i;
    uint32_t g = lob_addr_gsto(static_cast<uint64_t>(run[0]));
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(g, node, sto, split);
    if (node == my_node_id)
      loblet_free_blks(get_store(sto), run, k);
    else
      rfc_loblet_free_blks(node, sto, run, k);
    lcf_note_free(g);
    i += k;
  }
}

// Contract: one unit from the chain of gsto formatted as an empty index
// unit; error 18 when the chain has none. A unit that cannot be formatted
// is given back.
int64_t create_lob_meta_blk(uint32_t gsto) {
  int64_t u = 0;
  if (alloc_lob_blks(gsto, &u, 1) < 1) zp_raise(ZP_ERROR, ERR_LOB_ALLOC);
  try {
    lob_on_major(
        lob_addr_gsto(static_cast<uint64_t>(u)), [&](Store *s) { return loblet_init_meta(s, u); },
        [&](int node, uint32_t sto) { return rfc_loblet_init_meta(node, sto, u); });
  } catch (...) {
    // Inside a LobTakeScope the unit is noted: the rollback gives it back.
    try {
      if (!lob_take_noted()) release_lob_blks(&u, 1);
    } catch (...) {
    }
    throw;
  }
  return u;
}

void get_lob_idx(int64_t unit, int first, int64_t *out, int n) {
  if (n <= 0) return;
  lob_on_major(
      lob_addr_gsto(static_cast<uint64_t>(unit)), [&](Store *s) { return loblet_get_lob_idx(s, unit, first, out, n); },
      [&](int node, uint32_t sto) { return rfc_loblet_get_lob_idx(node, sto, unit, first, out, n); });
}

void reg_lob_idx(int64_t unit, int first, const int64_t *in, int n) {
  if (n <= 0) return;
  lob_on_major(
      lob_addr_gsto(static_cast<uint64_t>(unit)), [&](Store *s) { return loblet_reg_lob_idx(s, unit, first, in, n); },
      [&](int node, uint32_t sto) { return rfc_loblet_reg_lob_idx(node, sto, unit, first, in, n); });
}

int64_t get_lob_meta_idx(int64_t unit, int i) {
  uint32_t g = lob_addr_gsto(static_cast<uint64_t>(unit));
  if (!lob_gsto_has_major(g)) return 0;
  int64_t e = 0;
  lob_on_major(
      g, [&](Store *s) { return loblet_get_lob_meta_idx(s, unit, static_cast<short>(i), e); },
      [&](int node, uint32_t sto) { return rfc_loblet_get_lob_meta_idx(node, sto, unit, i, e); });
  return e;
}

int64_t get_lob_meta_idx(uint32_t gsto, int64_t unit, int i) {
  int64_t e = get_lob_meta_idx(unit, i);
  if (e != 0) return e;
  e = create_lob_meta_blk(gsto);
  reg_lob_idx(unit, i, &e, 1);
  return e;
}

// Contract: position q below a two-level unit is entry q mod N of the index
// unit named by its entry q / N; an index unit that is missing reads as n
// zero entries.
void get_l2_lob_idx(int64_t unit, int first, int64_t *out, int n) {
  const int N = lobidx_entries();
  for (int done = 0; done < n;) {
    int q = first + done, j = q / N, e = q % N;
    int k = n - done < N - e ? n - done : N - e;
    int64_t idx = get_lob_meta_idx(unit, j);
    if (idx == 0)
      std::memset(out + done, 0, 8 * static_cast<size_t>(k));
    else
      get_lob_idx(idx, e, out + done, k);
    done += k;
  }
}

void reg_l2_lob_idx(uint32_t gsto, int64_t unit, int first, const int64_t *in, int n) {
  const int N = lobidx_entries();
  for (int done = 0; done < n;) {
    int q = first + done, j = q / N, e = q % N;
    int k = n - done < N - e ? n - done : N - e;
    reg_lob_idx(get_lob_meta_idx(gsto, unit, j), e, in + done, k);
    done += k;
  }
}

// ---- positions -----------------------------------------------------------------------

// Contract: walks the positions level by level (control record, single-,
// two- and three-level index units); a missing index unit or a position
// past what a LOB can hold reads as 0.
void get_lob_poss(const LobCtl *ctl, int64_t first, int64_t *out, int n) {
  const int64_t N = lobidx_entries(), N2 = N * N;
  for (int done = 0; done < n;) {
    int64_t p = first + done;
    LobPosPath path = lob_pos_path(p, g_blk_size);
    int k = 1;
    switch (path.level) {
      case 0:
        out[done] = ctl->units[p];
        break;
      case 1: {
        k = static_cast<int>(n - done < N - path.e[0] ? n - done : N - path.e[0]);
        if (ctl->idx[0] == 0)
          std::memset(out + done, 0, 8 * static_cast<size_t>(k));
        else
          get_lob_idx(ctl->idx[0], static_cast<int>(path.e[0]), out + done, k);
        break;
      }
      case 2: {
        int64_t q = p - 8 - N;
        k = static_cast<int>(n - done < N2 - q ? n - done : N2 - q);
        if (ctl->idx[1] == 0)
          std::memset(out + done, 0, 8 * static_cast<size_t>(k));
        else
          get_l2_lob_idx(ctl->idx[1], static_cast<int>(q), out + done, k);
        break;
      }
      case 3: {
        int64_t q = (p - 8 - N - N2) % N2;  // position under the second-level unit
        k = static_cast<int>(n - done < N2 - q ? n - done : N2 - q);
        int64_t sec = ctl->idx[2] == 0 ? 0 : get_lob_meta_idx(ctl->idx[2], static_cast<int>(path.e[0]));
        if (sec == 0)
          std::memset(out + done, 0, 8 * static_cast<size_t>(k));
        else
          get_l2_lob_idx(sec, static_cast<int>(q), out + done, k);
        break;
      }
      default:
        k = n - done;
        std::memset(out + done, 0, 8 * static_cast<size_t>(k));
        break;
    }
    done += k;
  }
}

// Contract: as get_lob_poss, writing: the index units missing on the way are
// made in the chain of gsto, new top-level ones recorded in ctl. A position
// past what a LOB can hold raises 57.
void reg_lob_poss(LobCtl *ctl, uint32_t gsto, const int64_t *in, int64_t first, int n) {
  const int64_t N = lobidx_entries(), N2 = N * N;
  for (int done = 0; done < n;) {
    int64_t p = first + done;
    LobPosPath path = lob_pos_path(p, g_blk_size);
    int k = 1;
    switch (path.level) {
      case 0:
        ctl->units[p] = in[done];
        break;
      case 1:
        k = static_cast<int>(n - done < N - path.e[0] ? n - done : N - path.e[0]);
        if (ctl->idx[0] == 0) ctl->idx[0] = create_lob_meta_blk(gsto);
        reg_lob_idx(ctl->idx[0], static_cast<int>(path.e[0]), in + done, k);
        break;
      case 2: {
        int64_t q = p - 8 - N;
        k = static_cast<int>(n - done < N2 - q ? n - done : N2 - q);
        if (ctl->idx[1] == 0) ctl->idx[1] = create_lob_meta_blk(gsto);
        reg_l2_lob_idx(gsto, ctl->idx[1], static_cast<int>(q), in + done, k);
        break;
      }
      case 3: {
        int64_t q = (p - 8 - N - N2) % N2;
        k = static_cast<int>(n - done < N2 - q ? n - done : N2 - q);
        if (ctl->idx[2] == 0) ctl->idx[2] = create_lob_meta_blk(gsto);
        int64_t sec = get_lob_meta_idx(gsto, ctl->idx[2], static_cast<int>(path.e[0]));
        reg_l2_lob_idx(gsto, sec, static_cast<int>(q), in + done, k);
        break;
      }
      default:
        zp_raise(ZP_ERROR, ERR_LOB_WRITE);
    }
    done += k;
  }
}

// ---- data ------------------------------------------------------------------------------

// Contract: each run takes min(bytes left, what its units hold from the
// in-unit offset of its first address) in one call on the run's node,
// retried on 1132; the offset counts only in the first run. Stops at an
// address of global store 0 or 1. Returns the bytes written.
int lob_write_data(const int64_t *units, int n, const char *data, int len, int flags) {
  int done = 0;
  for (int i = 0; i < n && done < len && !lobidx_missing(units[i]);) {
    int k = lobidx_run_len(units + i, n - i);
    const int64_t *run = units + i;
    int room = lobidx_run_room(run, k);
    int want = len - done < room ? len - done : room;
    const char *src = data + done;
    int written = 0;
    lob_on_major(
        lob_addr_gsto(static_cast<uint64_t>(run[0])),
        [&](Store *s) { return loblet_write_data(s, run, k, src, want, written, flags); },
        [&](int node, uint32_t sto) { return rpc_loblet_write_data(node, sto, run, k, src, want, written, flags); });
    done += written;
    if (written < want) break;
    i += k;
  }
  return done;
}

// Contract: as lob_write_data, reading; data reads are not refused by a
// copy that is no longer the major one, so there is nothing to retry.
int lob_read_data(const int64_t *units, int n, char *buf, int len) {
  int done = 0;
  for (int i = 0; i < n && done < len && !lobidx_missing(units[i]);) {
    int k = lobidx_run_len(units + i, n - i);
    const int64_t *run = units + i;
    int room = lobidx_run_room(run, k);
    int want = len - done < room ? len - done : room;
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(lob_addr_gsto(static_cast<uint64_t>(run[0])), node, sto, split);
    int got;
    if (node == my_node_id) {
      Store *s = get_store(sto);
      if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
      got = loblet_read_data(s, run, k, buf + done, want);
    } else {
      got = rpc_loblet_read_data(node, sto, run, k, buf + done, want);
    }
    done += got;
    if (got < want) break;
    i += k;
  }
  return done;
}

// Contract: the three-level unit's second-level units and the index units
// under them, then the two-level unit's index units and the unit itself,
// then the single-level unit; entries that are 0 are skipped.
void lob_free_index_units(const LobCtl &ctl) {
  const int N = lobidx_entries();
  LobScratch<int64_t> sec(static_cast<size_t>(N)), low(static_cast<size_t>(N));
  if (ctl.idx[2] != 0) {
    get_lob_idx(ctl.idx[2], 0, sec.get(), N);
    for (int i = 0; i < N; i++) {
      if (sec[i] == 0) continue;
      get_lob_idx(sec[i], 0, low.get(), N);
      lobidx_release_nonzero(low.get(), N);
    }
    lobidx_release_nonzero(sec.get(), N);
    release_lob_blks(&ctl.idx[2], 1);
  }
  if (ctl.idx[1] != 0) {
    get_lob_idx(ctl.idx[1], 0, low.get(), N);
    lobidx_release_nonzero(low.get(), N);
    release_lob_blks(&ctl.idx[1], 1);
  }
  if (ctl.idx[0] != 0) release_lob_blks(&ctl.idx[0], 1);
}
