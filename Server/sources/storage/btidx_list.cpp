// Let lists of index partitions: loading, the key searches over the sorted
// descriptors, the selections and the application of splits and appends.
#include <cstring>
#include <type_traits>

#include "catalog/index.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/iotlet.h"

namespace {

// Keeps, for each index partition, an array of let descriptors sorted by lowest key, and answers
// which lets a key, row or range can touch. Opening a partition walks its store chain, builds one
// descriptor per member and installs the finished array. Selections then run two binary searches
// over the array and turn the chosen positions into node and local store pairs. Splits and appends
// insert into the same array, so readers hold the list's lock shared and changes hold it
// exclusive. The locks come from a small fixed pool chosen by list address, and most of the
// helpers expect the caller to hold the lock already.
constexpr int LIST_LOCKS = 127;
constexpr int LIST_STEP = 128;

struct ListLocks {
  pthread_rwlock_t l[LIST_LOCKS];
  ListLocks() {
    for (auto &x : l) pthread_rwlock_init(&x, nullptr);
  }
};
ListLocks list_locks;

const char *let_bytes(const Btlet *l) { return reinterpret_cast<const char *>(l); }
// A descriptor of 8 bytes whose u16 at offset 6 is zero has no lowest key. The comparisons treat
// such a let as starting below every key.
bool let_has_low(const Btlet *l) { return l->len > 8 || rd16(let_bytes(l), 6) != 0; }
constexpr int LET_HDR = 6;

}  // namespace

// Rounds up to whole steps: 0 gives 0, 1 and 128 give 128, 129 gives 256. An array that is to
// become a list must have this capacity, because idx_list_insert works out from let_num alone when
// it is full.
int idx_list_cap(int count) { return (count + LIST_STEP - 1) / LIST_STEP * LIST_STEP; }

Btlet *idx_let_copy(Index *x, const Btlet *l) {
  auto *d = static_cast<Btlet *>(mc_alloc(x->mem, l->len));
  std::memcpy(d, l, l->len);
  return d;
}

// The caller holds the list's write lock, and at lies in 0..let_num. The list takes over d, which
// idx_list_free later releases.
void idx_list_insert(Index *x, IdxParti &p, int at, Btlet *d) {
  // No capacity is stored: a count that is a multiple of 128 means there is no free slot. At 128
  // entries a new array of 256 is made; from 129 to 255 the existing one has room.
  if (p.let_num % LIST_STEP == 0) {
    auto **arr = static_cast<Btlet **>(mc_alloc0(x->mem, sizeof(Btlet *) * static_cast<size_t>(p.let_num + LIST_STEP)));
    if (p.let_num) std::memcpy(arr, p.lets, sizeof(Btlet *) * static_cast<size_t>(p.let_num));
    if (p.lets) mc_free(p.lets);
    p.lets = arr;
  }
  std::memmove(p.lets + at + 1, p.lets + at, sizeof(Btlet *) * static_cast<size_t>(p.let_num - at));
  p.lets[at] = d;
  p.let_num++;
}

int idx_list_publish(IdxParti &p, Btlet **&arr, int count, bool failed) {
  BtListLock gl(&p, true);
  // The array is handed to the list before it is checked, so that an incomplete one can be
  // released through idx_list_free.
  p.lets = arr;
  p.let_num = count;
  arr = nullptr;
  bool complete = !failed;
  for (int i = 0; complete && i < count; i++)
    if (p.lets[i] == nullptr) complete = false;
  if (complete) return 1;
  idx_list_free(p, true);
  return 0;
}

// Takes the write lock itself, so the caller must not hold it. With a null arr, whatever the list
// still holds is freed instead.
int idx_list_load_failed(IdxParti &p, Btlet **arr, int count, const Index *x, int part, const char *kind, int err) {
  BtListLock gl(&p, true);
  if (arr) {
    p.lets = arr;
    p.let_num = count;
  }
  idx_list_free(p, true);
  if (err == ERR_NODE_FAILED)
    reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d) goto retry", kind,
                  static_cast<int>(x->index_id), part, err);
  else
    reg_sys_trace("OpenIdxErr", "open %s(%d) parti suffix(%d) call procedure failure err_no(%d)", kind,
                  static_cast<int>(x->index_id), part, err);
  return 0;
}

// Takes no lock; the caller holds the write lock. Null entries are skipped because a load that
// stopped early leaves them. With array false the count stays and the slots become null, so the
// list must be refilled before it is searched.
void idx_list_free(IdxParti &p, bool array) {
  for (int i = 0; i < p.let_num; i++)
    if (p.lets && p.lets[i]) {
      mc_free(p.lets[i]);
      p.lets[i] = nullptr;
    }
  if (array) {
    if (p.lets) mc_free(p.lets);
    p.lets = nullptr;
    p.let_num = 0;
  }
}

namespace {

int cap_of(int count) { return idx_list_cap(count); }
Btlet *copy_let(Index *x, const Btlet *l) { return idx_let_copy(x, l); }
void list_insert(Index *x, IdxParti &p, int at, Btlet *d) { idx_list_insert(x, p, at, d); }
void free_lets(IdxParti &p, bool array) { idx_list_free(p, array); }

// The copy that serves a let for a selection of the given mode.
void serve_copy(uint32_t g, int mode, LetPair &out) {
  uint32_t split;
  out.pad_ = 0;
  // With enable_read_copy2 set, the odd modes (1 and 3) use the second copy; without it only mode
  // 3 does. The other modes go to the major copy.
  bool copy2 = enable_read_copy2 ? (mode & 1) != 0 : mode == 3;
  if (copy2) {
    get_copy_info2(g, out.node, out.sto_no, mode);
  } else {
    get_major_info(g, out.node, out.sto_no, split);
  }
}

// Position of the last let whose lowest key is strictly below k, or 0 when there is none. Equal
// keys can spread over several lets, so the let before the first equal one may hold matches too.
// With lowest keys 10, 20, 20, 30 and k = 20, mid 2 and then mid 1 compare equal, hi drops to 0
// and the result is 0.
template <class K>
int first_below(const Index *x, const IdxParti &p, const K *k) {
  int lo = 0, hi = p.let_num - 1;
  while (lo < hi) {
    // Rounding up is needed because lo = mid would never advance with two entries left. It also
    // means that entry 0 is never compared: it is the answer for keys below the whole list.
    int mid = (lo + hi + 1) / 2;
    int c;
    if constexpr (std::is_same_v<K, Key>) {
      c = btlet_cmp_key(x, k, p.lets[mid]);
    } else {
      c = btlet_cmp_row(x, k, p.lets[mid]);
    }
    if (c <= 0) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  return hi < 0 ? 0 : hi;
}

// Position of the last let whose lowest key is at or below k, the rightmost of equal ones. With
// lowest keys 10, 20, 20, 30 and k = 20 it gives 2, so together with first_below the span is 0 to
// 2.
template <class K>
int last_upto(const Index *x, const IdxParti &p, const K *k) {
  int lo = 0, hi = p.let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int c;
    if constexpr (std::is_same_v<K, Key>) {
      c = btlet_cmp_key(x, k, p.lets[mid]);
    } else {
      c = btlet_cmp_row(x, k, p.lets[mid]);
    }
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  // An empty list gives -1, while first_below gives 0, so the span between them counts as empty.
  return lo > p.let_num - 1 ? p.let_num - 1 : lo;
}

// Both ends are inclusive, and the caller holds the list's lock. The array is in the current
// memory context and is the caller's to free; an empty span gives nullptr and count 0.
LetPair *pairs_of(const IdxParti &p, int start, int end, int mode, int &count) {
  count = end - start + 1;
  if (count <= 0) {
    count = 0;
    return nullptr;
  }
  auto *out = static_cast<LetPair *>(mc_alloc0(curr_mem(), sizeof(LetPair) * static_cast<size_t>(count)));
  for (int i = 0; i < count; i++) serve_copy(p.lets[start + i]->gsto_no, mode, out[i]);
  return out;
}

void tablets_of(const IdxParti &p, int start, int end, int mode, XVector<Tablet> &out) {
  for (int i = start; i <= end; i++) {
    LetPair lp{};
    serve_copy(p.lets[i]->gsto_no, mode, lp);
    out.add(Tablet{lp.node, lp.sto_no});
  }
}

}  // namespace

pthread_rwlock_t *btlist_lock(const void *list) {
  // Different lists can map to the same lock, so a thread that holds one list's lock must not go
  // on to take another's: the two may be one rwlock.
  return &list_locks.l[reinterpret_cast<uintptr_t>(list) % LIST_LOCKS];
}

int btlet_cmp_row(const Index *x, const BtLRow *row, const Btlet *let) {
  if (!let_has_low(let)) return 1;
  return bt_cmp_row(reinterpret_cast<const char *>(row), BT_LHDR, let_bytes(let), LET_HDR, x->key_types,
                    x->key_num);
}

int btlet_cmp_key(const Index *x, const Key *k, const Btlet *let) {
  if (!let_has_low(let)) return 1;
  // A key with fewer columns than the index is compared on its leading columns only, so it can be
  // equal to the lowest keys of several neighbouring lets.
  int n = k->n < x->key_num ? k->n : x->key_num;
  return bt_cmp_key(k, 0, n, let_bytes(let), LET_HDR, x->key_num);
}

int btlist_first_below(const Index *x, int part, const Key *k) { return first_below(x, x->partis[part], k); }
int btlist_last_upto(const Index *x, int part, const Key *k) { return last_upto(x, x->partis[part], k); }
int btlist_first_below(const Index *x, int part, const BtLRow *r) { return first_below(x, x->partis[part], r); }
int btlist_last_upto(const Index *x, int part, const BtLRow *r) { return last_upto(x, x->partis[part], r); }

// The request holds 16 bytes that are echoed, then u16 kind, u16 key columns, i32 list position
// and u32 local store. The reply repeats the 16 bytes and the position and puts the descriptor at
// offset 20, so its buffer needs 20 bytes plus the descriptor's length. The result is the reply's
// length.
int on_rbc_get_btlet(uint16_t node, const char *req, char *reply) {
  std::memcpy(reply, req, 16);
  uint16_t kind, n;
  int32_t pos;
  uint32_t sto;
  std::memcpy(&kind, req + 16, 2);
  std::memcpy(&n, req + 18, 2);
  std::memcpy(&pos, req + 20, 4);
  std::memcpy(&sto, req + 24, 4);
  std::memcpy(reply + 16, &pos, 4);
  try {
    Btlet *d = kind == 1 ? get_iotlet_info(node, sto, n) : get_btlet_info(node, sto, n);
    std::memcpy(reply + 20, d, d->len);
    int len = d->len + 20;
    mc_free(d);
    return len;
  } catch (const ZPEx &) {
    // A failure is reported inside the reply: eight zero bytes make a descriptor with global store
    // 0, which open_btidx_parti tests for.
    std::memset(reply + 20, 0, 8);
    return 28;
  }
}

// Contract: the chain's records come from the master; the list gets one
// descriptor per member in chain order, each built where the member's major
// copy lives (this node: in process; another node: error 1125 until the
// batched calls reach other nodes). Any failure leaves the list empty,
// writes an "OpenIdxErr" trace and returns 0; nothing is raised.
int open_btidx_parti(Index *x, int part, uint32_t head) {
  IdxParti &p = x->partis[part];
  try {
    {
      // The list is emptied in a scope of its own, so the lock is not held while records are
      // loaded and descriptors built. Until the array is installed further down, readers find an
      // empty list.
      BtListLock g(&p, true);
      free_lets(p, true);
      p.head_gsto = head;
    }
    // A partition without a store chain opens successfully with an empty list.
    if (head == 0) return 1;
    load_gstores(head);
    int count = 0;
    // This first pass only sizes the array. The second stops at count entries even if the chain
    // has grown in between, and a chain that has become shorter shows up as k != count.
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) count++;
    auto **arr = static_cast<Btlet **>(mc_alloc0(x->mem, sizeof(Btlet *) * static_cast<size_t>(cap_of(count))));
    int k = 0;
    bool failed = false;
    char req[32], reply[20 + 4096];
    for (uint32_t g = head; g && k < count; g = get_next_gstore(g, nullptr), k++) {
      GStore rec;
      if (!get_gstore(g, rec)) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
      uint16_t node;
      uint32_t sto;
      idx_major_copy(rec, node, sto);
      if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      std::memset(req, 0, sizeof req);
      uint16_t kind = static_cast<uint16_t>(x->tab_kind == 1 ? 1 : 0), n = static_cast<uint16_t>(x->key_num);
      std::memcpy(req + 16, &kind, 2);
      std::memcpy(req + 18, &n, 2);
      std::memcpy(req + 20, &k, 4);
      std::memcpy(req + 24, &sto, 4);
      on_rbc_get_btlet(node, req, reply);
      auto *d = reinterpret_cast<Btlet *>(reply + 20);
      if (d->gsto_no == 0) {
        failed = true;
        break;
      }
      arr[k] = copy_let(x, d);
    }
    BtListLock gl(&p, true);
    // A partly filled array is installed as well, so that free_lets can release the k descriptors
    // copied so far.
    p.lets = arr;
    p.let_num = k;
    if (failed || k != count) {
      free_lets(p, true);
      reg_sys_trace("OpenIdxErr", "open btidx(%d) parti suffix(%d) load data failure", static_cast<int>(x->index_id),
                    part);
      return 0;
    }
    return 1;
  } catch (const ZPEx &e) {
    // The guards inside the try block have been released by unwinding, so the lock can be taken
    // again here.
    BtListLock gl(&p, true);
    free_lets(p, true);
    reg_sys_trace("OpenIdxErr", "open btidx(%d) parti suffix(%d) call procedure failure err_no(%d)",
                  static_cast<int>(x->index_id), part, e.number);
    return 0;
  }
}

void close_btidx_parti(Index *x, int part) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, true);
  free_lets(p, true);
}

// Lets that can hold keys from low to high. With lowest keys 10, 20, 30 and the range 20 to 25,
// the span is positions 0 to 1, as the let starting at 10 may end with rows of key 20. The copies
// are looked up before the shared lock is released.
LetPair *pick_btlets(Index *x, int part, Key *low, Key *high, int &count, int mode) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, false);
  if (p.let_num == 0) {
    count = 0;
    return nullptr;
  }
  int start = first_below(x, p, low);
  int end = last_upto(x, p, high);
  return pairs_of(p, start, end, mode, count);
}

// Takes no lock; the caller holds it. With hinted set, start and end also come in as an earlier
// result and are kept if they still fit. False means an empty list, with start and end untouched.
bool pick_btlet_span(Index *x, int part, Key *key, int &start, int &end, bool hinted) {
  IdxParti &p = x->partis[part];
  if (p.let_num == 0) return false;
  // A span of one let that the key falls strictly inside stands: the lets
  // before it start below the key and the next one starts above it, which
  // is the span the search below finds.
  if (hinted && start == end && start >= 0 && start < p.let_num &&
      (start == 0 || btlet_cmp_key(x, key, p.lets[start]) > 0) &&
      (start + 1 == p.let_num || btlet_cmp_key(x, key, p.lets[start + 1]) < 0))
    return true;
  start = first_below(x, p, key);
  // Walks on over the lets that start at or below the key. As start is already the last one
  // strictly below it, the steps are over lets whose lowest key equals the key, except when the
  // key lies below the whole list and no step is taken.
  end = start;
  while (end + 1 < p.let_num && btlet_cmp_key(x, key, p.lets[end + 1]) >= 0) end++;
  return true;
}

// The positions mean something only while the list is unchanged, so the lock has to be held from
// pick_btlet_span up to this call.
LetPair *pick_btlets_of_span(Index *x, int part, int start, int end, int &count, int mode) {
  return pairs_of(x->partis[part], start, end, mode, count);
}

// Pass lock as false when the calling thread already holds this list's lock.
LetPair *pick_btlets(Index *x, int part, Key *key, int &count, int mode, bool lock) {
  auto pick = [&]() -> LetPair * {
    int start = 0, end = -1;
    if (!pick_btlet_span(x, part, key, start, end, false)) {
      count = 0;
      return nullptr;
    }
    return pairs_of(x->partis[part], start, end, mode, count);
  };
  if (!lock) return pick();
  BtListLock g(&x->partis[part], false);
  return pick();
}

LetPair *pick_btlets(Index *x, int part, int &count, int mode) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, false);
  // An empty list passes an end of -1, which pairs_of turns into nullptr and count 0.
  return pairs_of(p, 0, p.let_num - 1, mode, count);
}

void pick_btlets(Index *x, int part, Key *low, Key *high, XVector<Tablet> &out, int mode) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, false);
  if (p.let_num == 0) return;
  tablets_of(p, first_below(x, p, low), last_upto(x, p, high), mode, out);
}

void pick_btlets(Index *x, int part, XVector<Tablet> &out, int mode) {
  IdxParti &p = x->partis[part];
  BtListLock g(&p, false);
  tablets_of(p, 0, p.let_num - 1, mode, out);
}

void sys_append_btlet(int db_id, int table_id, int index_id, int part, unsigned, const Btlet *let) {
  // When no lookup function is set or it finds no index, there is no list to extend and the call
  // does nothing.
  Index *x = btidx_find_index ? btidx_find_index(db_id, table_id, index_id) : nullptr;
  if (x != nullptr) append_new_btlet(x, part, let);
}

void add_new_split_btlet(Index *x, int part, uint32_t g, const Btlet *let, const GStore &g1, const GStore &g2) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  // The list is ordered by key, not by store number, so the split let has to be found by a scan.
  // If it is not in the list, nothing is changed.
  int at = -1;
  for (int i = 0; i < p.let_num; i++)
    if (p.lets[i]->gsto_no == g) {
      at = i;
      break;
    }
  if (at < 0) return;
  // A split that was already applied is recognised by the second store standing right after g, so
  // a repeated call adds no duplicate.
  if (at + 1 < p.let_num && p.lets[at + 1]->gsto_no == g2.gsto_no) return;
  // The new let takes the upper part of the keys and so goes directly after g, whose descriptor
  // stays. Splitting 5 into 5 and 9 turns the stores 3, 5, 7 into 3, 5, 9, 7.
  list_insert(x, p, at + 1, copy_let(x, let));
  if (gsto_is_tmp(g)) return;  // temporary records live on this node alone
  GStore a = g1, b = g2;
  // Both records are renewed while the write lock is still held. get_ins_btlet and get_del_btlets
  // look up copies under the shared lock, so they see list and records from the same side of the
  // split.
  cache_renew_gstore(a);
  cache_renew_gstore(b);
}

// Puts the let at the end without comparing keys, so its lowest key must not be below that of the
// current last let, or the binary searches go wrong.
void append_new_btlet(Index *x, int part, const Btlet *let) {
  IdxParti &p = x->partis[part];
  BtListLock gl(&p, true);
  // A let that is already the chain's head or the last entry is left alone, which makes a repeated
  // append harmless.
  if (p.head_gsto == let->gsto_no || (p.let_num && p.lets[p.let_num - 1]->gsto_no == let->gsto_no)) return;
  if (p.let_num) renew_gstore(p.lets[p.let_num - 1]->gsto_no);
  list_insert(x, p, p.let_num, copy_let(x, let));
  renew_gstore(let->gsto_no);
}
