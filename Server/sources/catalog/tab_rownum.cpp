// Table row counts; see tab_rownum.h.
#include "catalog/tab_rownum.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "catalog/index.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/btidx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/rowpos.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/pending_counts.h"
#include "txn/transctl.h"

bool rownum_resolve_cache = true;

namespace {

// One call of a service: aborted when an error leaves it, ended by stop.
struct PipeCall {
  RpcPipe *p;
  explicit PipeCall(RpcPipe *pipe) : p(pipe) {}
  PipeCall(const PipeCall &) = delete;
  PipeCall &operator=(const PipeCall &) = delete;
  ~PipeCall() { rpc_abort(p); }
  template <class T>
  void send(const T &v) {
    rpc_send(p, &v, sizeof v);
  }
  template <class T>
  T read() {
    T v{};
    rpc_read(p, &v, sizeof v);
    return v;
  }
  void stop() {
    RpcPipe *q = p;
    p = nullptr;
    rpc_stop(q);
  }
};

bool parti_online(const Table *t, int p) {
  return t->parti_online == nullptr || (t->parti_online[p / 8] >> (p % 8) & 1) != 0;
}

// The major copy of one global store. With skip, a store without a usable
// major copy (847) under seqscan_skip_err is traced and has no node (0).
void major_of(const Table *t, uint32_t n, bool skip, uint16_t &node, uint32_t &store) {
  uint32_t split = 0;
  node = 0;
  store = 0;
  try {
    get_major_info(n, node, store, split);
  } catch (ZPEx1 &e) {
    if (!skip || e.number != ERR_GSTO_SWITCHING || !seqscan_skip_err) throw;
    reg_sys_trace("STORE_ERR", "get_parti_rownum tab=%s,gsto=%d not have marjor", t->name ? t->name : "",
                  static_cast<int>(n));
    Thd *thd = curr_thd();
    if (thd->err_level > 1) thd->err_level = thd->err_no = 0;
    node = 0;
  }
}

// The changes of transaction c to store s that its count does not hold:
// its inserts less its deletes at every savepoint level up to its current
// one and in its running command, less what a failed commit whose outcome
// is open put into the store already.
int32_t own_rows(const Store *s, const TransCtl *c) {
  int32_t n = 0;
  for (const RowDelta *d = c->row_deltas; d != nullptr; d = d->next) {
    if (d->store != s) continue;
    n += d->cmd_ins - d->cmd_del - d->put_net;
    for (int lv = 0; lv <= c->sp_level; lv++)
      n += level_count(d->ins_by_level, d->ins_slots, lv) - level_count(d->del_by_level, d->del_slots, lv);
    break;
  }
  return n;
}

// The count of store s as transaction c sees it (c null: the stored count):
// the rows of the commits c sees, read at one cut with c's snapshot, and
// c's own changes.
int32_t store_rows_in(Store *s, TransCtl *c) {
  if (c == nullptr) return s->row_num;
  CountCut cut(&s, 1, c);
  return cut.rows(s) + own_rows(s, c);
}

// The local stores of a count taken as a transaction sees it, gathered by
// the walk and read together at one cut afterwards, each into the sum of
// its (sub-)partition: a commit that changed several of them is counted in
// all of them or in none.
struct OwnStores {
  std::vector<Store *> stores;
  std::vector<int> slots;
  void add(int slot, Store *s) {
    stores.push_back(s);
    slots.push_back(slot);
  }
  void read_into(std::vector<int64_t> &sums, TransCtl *c) const {
    if (stores.empty()) return;
    CountCut cut(stores.data(), static_cast<int>(stores.size()), c);
    for (size_t i = 0; i < stores.size(); i++) sums[slots[i]] += cut.rows(stores[i]) + own_rows(stores[i], c);
  }
};

// The sum that the node of list[first] counts for its count stores from
// first on (service 8); with own as the calling transaction sees them.
// Every error of the call is raised: a count never leaves out a node.
int64_t count_node_rows(XVector<Tablet> &list, int first, int count, bool own) {
  PipeCall call(rpc_begin(list[first].node, RPC_COUNT_ROWNUM));
  call.send(static_cast<uint8_t>(own ? 1 : 0));
  if (own) {
    const TransCtl *c = curr_thd()->curr_trans;
    const int64_t tid = c != nullptr && c->active ? static_cast<int64_t>(c->trans_id) : 0;
    call.send(tid);
    if (tid != 0) {
      call.send(static_cast<uint16_t>(my_node_id));
      call.send(static_cast<uint16_t>(c->sp_level));
      call.send(static_cast<int32_t>(c->cmd_id));
      call.send(static_cast<uint16_t>(c->iso_level));
      call.send(static_cast<uint8_t>(c->read_only));
      call.send(static_cast<uint8_t>(c->cmd_read_only));
      call.send(static_cast<int64_t>(c->start_clock));
    }
  }
  call.send(static_cast<int32_t>(count));
  for (int i = first; i < first + count; i++) call.send(static_cast<int32_t>(list[i].store));
  rpc_flush(call.p);
  const int64_t rows = call.read<int64_t>();
  call.stop();
  return rows;
}

// Sorts the list by node and store and calls fn(first, count) for the run
// of each node.
template <class F>
void for_node_runs(XVector<Tablet> &list, F fn) {
  sort_tablet_tab(list);
  for (int i = 0; i < list.count;) {
    int j = i + 1;
    while (j < list.count && list[j].node == list[i].node) j++;
    fn(i, j - i);
    i = j;
  }
}

// The rows of one (sub-)partition of a heap table: the major copies of its
// chain, those of this node read in place, the others summed by their nodes.
// local(store) gives what a local store adds now.
template <class Local>
int64_t chain_rows(const Table *t, uint32_t head, bool own, Local &&local) {
  int64_t sum = 0;
  TabletList remote;
  for (uint32_t n = head; n != 0; n = get_next_gstore(n, nullptr)) {
    uint16_t node = 0;
    uint32_t store = 0;
    major_of(t, n, true, node, store);
    if (node == 0) continue;
    if (node == my_node_id) {
      if (Store *s = get_store(store)) sum += local(s);
    } else {
      remote.v.add(Tablet{node, store});
    }
  }
  for_node_runs(remote.v, [&](int first, int count) { sum += count_node_rows(remote.v, first, count, own); });
  return sum;
}

// The rows of one (sub-)partition of an index-organised table: the major
// copies of the partition's iotlets, those of this node read in place, the
// others summed by their nodes.
// local(store) gives what a local store adds now.
template <class Local>
int64_t iotlet_rows(Index *x, int part, bool own, Local &&local) {
  TabletList list;
  pick_btlets(x, part, list.v, 0);
  int64_t sum = 0;
  TabletList remote;
  for (int i = 0; i < list.v.count; i++) {
    if (list.v[i].node != my_node_id) {
      remote.v.add(list.v[i]);
    } else if (Store *s = get_store(list.v[i].store)) {
      sum += local(s);
    }
  }
  for_node_runs(remote.v, [&](int first, int count) { sum += count_node_rows(remote.v, first, count, own); });
  return sum;
}

// Calls fn(flat index) for every (sub-)partition of the primary index of an
// index-organised table.
template <class F>
void for_iot_partis(const Table *t, F fn) {
  const int n = idx_parti_count(t->primary);
  for (int i = 0; i < n; i++) fn(i);
}

// The local stores of a table's chains, resolved once. An entry holds
// while no gstore record has changed since it was made (the version of the
// gstore cache is the same), and the table still has the same heads and the
// same partitions on line; a store added, split, moved or dropped changes a
// record and so drops every entry. Only tables whose every major copy of an
// on-line partition is a store of this node are kept: counts that reach
// other nodes, temporary stores or a missing major copy take the full walk
// with its errors and traces. Counts are always read from the stores.
struct ResolvedChains {
  uint64_t version = 0;
  std::vector<uint32_t> heads;   // the table's gsto_nos when resolved
  std::vector<uint8_t> online;   // its on-line map (empty: none)
  std::vector<uint32_t> first;   // per (sub-)partition, its run in stores
  std::vector<uint32_t> stores;  // local store numbers, chain order
};

// Entries by table record; a record freed and reused for another table
// fails the heads check. The map is emptied when it grows past kMaxEntries.
constexpr size_t kMaxEntries = 4096;
std::mutex resolved_mu;
std::unordered_map<const Table *, std::shared_ptr<const ResolvedChains>> resolved_map;

size_t slot_count(const Table *t) {
  return static_cast<size_t>(t->parti_num > 0 ? t->parti_num : 1) *
         static_cast<size_t>(t->subparti_num > 0 ? t->subparti_num : 1);
}
size_t online_bytes(const Table *t) {
  return t->parti_online == nullptr ? 0 : (static_cast<size_t>(t->parti_num > 0 ? t->parti_num : 1) + 7) / 8;
}

bool same_shape(const ResolvedChains &r, const Table *t) {
  const size_t n = slot_count(t), ob = online_bytes(t);
  return r.heads.size() == n && std::memcmp(r.heads.data(), t->gsto_nos, n * sizeof(uint32_t)) == 0 &&
         r.online.size() == ob && (ob == 0 || std::memcmp(r.online.data(), t->parti_online, ob) == 0);
}

// Resolves the on-line chains of t, or null when t is not one to keep (a
// store that is not this node's, a temporary one, no major copy). Raises
// only what the full walk would raise looking up the same records.
std::shared_ptr<const ResolvedChains> resolve_chains(const Table *t, uint64_t version);

// Each thread keeps the entries it used last in a small front of the
// shared map. Every planned query counts its tables, so with the map alone
// the statements of all sessions met on its mutex and on the entry's
// reference count, whose cache lines then moved between the cores on every
// statement; a hit in the front writes nothing shared. Its entries are
// checked like the map's (version and shape) and are replaced round-robin.
struct FrontEntry {
  const Table *table = nullptr;
  std::shared_ptr<const ResolvedChains> chains;
};
constexpr int kFrontEntries = 8;
thread_local FrontEntry t_front[kFrontEntries];
thread_local int t_front_next = 0;

// Contract: the resolved chains of t when they are current (made at the
// gstore cache's present version for t's present heads and on-line map), or
// null when t is not one to keep. The result stays valid until this thread's
// next call: the thread's front holds it.
const ResolvedChains *resolved_for(const Table *t) {
  const uint64_t v = gstore_cache_version.load(std::memory_order_acquire);
  for (const FrontEntry &e : t_front)
    if (e.table == t && e.chains->version == v && same_shape(*e.chains, t)) return e.chains.get();
  std::shared_ptr<const ResolvedChains> r;
  {
    std::lock_guard<std::mutex> g(resolved_mu);
    auto it = resolved_map.find(t);
    if (it != resolved_map.end() && it->second->version == v && same_shape(*it->second, t)) r = it->second;
  }
  if (r == nullptr) {
    r = resolve_chains(t, v);
    if (r == nullptr || gstore_cache_version.load(std::memory_order_acquire) != v) return nullptr;
    std::lock_guard<std::mutex> g(resolved_mu);
    if (resolved_map.size() >= kMaxEntries) resolved_map.clear();
    resolved_map[t] = r;
  }
  FrontEntry *slot = nullptr;
  for (FrontEntry &e : t_front)
    if (e.table == t) slot = &e;
  if (slot == nullptr) {
    slot = &t_front[t_front_next];
    t_front_next = (t_front_next + 1) % kFrontEntries;
  }
  slot->table = t;
  slot->chains = std::move(r);
  return slot->chains.get();
}

// Calls fn(index, head) for each (sub-)partition of a heap table whose
// partition is on line (every one without an on-line map).
template <class F>
void for_online_partis(const Table *t, F fn) {
  const int subs = t->subparti_num > 0 ? t->subparti_num : 1;
  const int partis = t->parti_num > 0 ? t->parti_num : 1;
  for (int p = 0; p < partis; p++) {
    if (!parti_online(t, p)) continue;
    for (int s = 0; s < subs; s++) {
      const int idx = p * subs + s;
      fn(idx, t->gsto_nos[idx]);
    }
  }
}

std::shared_ptr<const ResolvedChains> resolve_chains(const Table *t, uint64_t version) {
  auto r = std::make_shared<ResolvedChains>();
  r->version = version;
  const size_t n = slot_count(t), ob = online_bytes(t);
  r->heads.assign(t->gsto_nos, t->gsto_nos + n);
  if (ob != 0) r->online.assign(t->parti_online, t->parti_online + ob);
  r->first.assign(n + 1, 0);
  bool keep = true;
  size_t filled = 0;
  for_online_partis(t, [&](int idx, uint32_t head) {
    if (!keep) return;
    for (size_t i = filled; i <= static_cast<size_t>(idx); i++) r->first[i] = static_cast<uint32_t>(r->stores.size());
    filled = static_cast<size_t>(idx) + 1;
    for (uint32_t g = head; g != 0 && keep; g = get_next_gstore(g, nullptr)) {
      if (gsto_is_tmp(g)) {
        keep = false;
        break;
      }
      int count = 0, states = 0, split = 0;
      uint16_t nodes[3] = {};
      uint32_t stores[3] = {};
      cache_pick_copy_info(g, count, states, nodes, stores, split);
      uint16_t node = 0;
      uint32_t store = 0;
      for (int c = 0; c < 3 && count != 0; c++) {
        if (((states >> (2 * c)) & 3) != GSTO_STA_MAJOR) continue;
        node = nodes[c];
        store = stores[c];
        break;
      }
      if (node != my_node_id || get_store(store) == nullptr) keep = false;
      else r->stores.push_back(store);
    }
  });
  if (!keep) return nullptr;
  for (size_t i = filled; i <= n; i++) r->first[i] = static_cast<uint32_t>(r->stores.size());
  return r;
}

// The calling transaction when it is the one with that id, else the active
// transaction with that id on this node (null: ended, stored counts). A
// transaction of another node would need its proxy here, which does not
// exist yet: 245.
TransCtl *caller_trans(uint16_t node, int64_t tid) {
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr && c->trans_id == static_cast<uint64_t>(tid)) return c;
  return get_trans_ctl(static_cast<uint64_t>(tid));
}

struct Registrar {
  Registrar() {
    rpc_register_service(RPC_COUNT_ROWNUM, _rpc_count_rownum);
    rpc_register_service(RPC_COUNT_STATIS, _rpc_count_statis_info);
  }
};
Registrar registrar;

// Contract: as get_table_row_num with own for transaction c: the walk
// gathers the local stores (remote ones are summed by their nodes as it
// goes), which are then read at one cut; the per-partition counts are
// written once every store is in.
int64_t own_table_rows(Table *t, bool lock, TransCtl *c) {
  OwnStores locals;
  std::vector<int64_t> sums;
  auto gather = [&](int idx) {
    return [&locals, idx](Store *s) -> int64_t {
      locals.add(idx, s);
      return 0;
    };
  };
  auto finish = [&](auto each) {
    locals.read_into(sums, c);
    int64_t total = 0;
    each([&](int idx) {
      if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], sums[idx]);
      total += sums[idx];
    });
    return total;
  };
  if (t->table_type == TAB_IOT) {
    if (t->primary == nullptr || t->primary->partis == nullptr) return 0;
    sums.assign(static_cast<size_t>(idx_parti_count(t->primary)), 0);
    for_iot_partis(t, [&](int idx) { sums[idx] += iotlet_rows(t->primary, idx, true, gather(idx)); });
    return finish([&](auto fn) { for_iot_partis(t, fn); });
  }
  if (t->table_type != TAB_HEAP || t->gsto_nos == nullptr) return 0;
  AutoPartiSLock guard(t, lock);
  sums.assign(slot_count(t), 0);
  if (const ResolvedChains *r = rownum_resolve_cache ? resolved_for(t) : nullptr) {
    for_online_partis(t, [&](int idx, uint32_t) {
      for (uint32_t k = r->first[idx]; k < r->first[idx + 1]; k++)
        if (Store *s = get_store(r->stores[k])) locals.add(idx, s);
    });
  } else {
    for_online_partis(t, [&](int idx, uint32_t head) {
      if (head != 0) sums[idx] += chain_rows(t, head, true, gather(idx));
    });
  }
  return finish([&](auto fn) { for_online_partis(t, [&](int idx, uint32_t) { fn(idx); }); });
}

}  // namespace

// Contract: the store's count; with own, plus the inserts and minus the
// deletes the calling thread's transaction made in the store at every
// savepoint level up to its current one and in its running command.
int32_t get_store_rownum(Store *s, bool own) { return store_rows_in(s, own ? curr_thd()->curr_trans : nullptr); }

// Contract: heap tables sum their on-line partitions (every partition
// without an on-line map) and store each (sub-)partition's sum in its
// per-partition count; off-line partitions keep theirs. A node that cannot
// be counted fails the count. Index-organised tables sum the iotlets of
// every (sub-)partition of their primary index, without a lock; other kinds
// count 0. With own and a transaction, the local stores are read at one cut
// as the transaction sees them (own_table_rows).
int64_t get_table_row_num(Table *t, bool own, bool lock) {
  if (t == nullptr) return 0;
  if (own && curr_thd()->curr_trans != nullptr) return own_table_rows(t, lock, curr_thd()->curr_trans);
  auto stored = [](Store *s) -> int64_t { return s->row_num; };
  if (t->table_type == TAB_IOT) {
    if (t->primary == nullptr || t->primary->partis == nullptr) return 0;
    int64_t total = 0;
    for_iot_partis(t, [&](int idx) {
      const int64_t rows = iotlet_rows(t->primary, idx, own, stored);
      if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], rows);
      total += rows;
    });
    return total;
  }
  if (t->table_type != TAB_HEAP || t->gsto_nos == nullptr) return 0;
  AutoPartiSLock guard(t, lock);
  int64_t total = 0;
  if (const ResolvedChains *r = rownum_resolve_cache ? resolved_for(t) : nullptr) {
    for_online_partis(t, [&](int idx, uint32_t) {
      int64_t rows = 0;
      for (uint32_t k = r->first[idx]; k < r->first[idx + 1]; k++)
        if (Store *s = get_store(r->stores[k])) rows += s->row_num;
      if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], rows);
      total += rows;
    });
    return total;
  }
  for_online_partis(t, [&](int idx, uint32_t head) {
    const int64_t rows = head != 0 ? chain_rows(t, head, own, stored) : 0;
    if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], rows);
    total += rows;
  });
  return total;
}

int64_t get_table_row_num(int db_id, int table_id, bool own) {
  Table *t = open_table(db_id, table_id, LOCK_IS);
  if (t == nullptr) return 0;
  return get_table_row_num(t, own, true);
}

// Contract: as the heap count without own and without skipping stores
// that have no major copy; the automatically partitioned table's lock is
// always taken; every store, this node's too, is asked through service 56
// of its node; each (sub-)partition's row sum becomes its per-partition
// count. Adds to changes and rows.
void get_table_statis_info(Table *t, uint64_t &changes, uint64_t &rows) {
  if (t == nullptr) return;
  if (t->table_type == TAB_IOT) {
    if (t->primary == nullptr || t->primary->partis == nullptr) return;
    for_iot_partis(t, [&](int idx) {
      uint64_t part_changes = 0, part_rows = 0;
      TabletList list;
      pick_btlets(t->primary, idx, list.v, 0);
      for_node_runs(list.v, [&](int first, int count) {
        rpc_count_statis_info(list.v, first, count, part_changes, part_rows);
      });
      if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], static_cast<int64_t>(part_rows));
      changes += part_changes;
      rows += part_rows;
    });
    return;
  }
  if (t->table_type != TAB_HEAP || t->gsto_nos == nullptr) return;
  AutoPartiSLock guard(t, true);
  for_online_partis(t, [&](int idx, uint32_t head) {
    uint64_t part_changes = 0, part_rows = 0;
    TabletList list;
    for (uint32_t n = head; n != 0; n = get_next_gstore(n, nullptr)) {
      uint16_t node = 0;
      uint32_t store = 0;
      major_of(t, n, false, node, store);
      if (node != 0) list.v.add(Tablet{node, store});
    }
    for_node_runs(list.v, [&](int first, int count) {
      rpc_count_statis_info(list.v, first, count, part_changes, part_rows);
    });
    if (t->parti_rows != nullptr) store_rows(&t->parti_rows[idx], static_cast<int64_t>(part_rows));
    changes += part_changes;
    rows += part_rows;
  });
}

// Contract: one call of service 56 to the node of list[first]; its two
// sums are added. Every error of the call is raised.
void rpc_count_statis_info(XVector<Tablet> &list, int first, int count, uint64_t &changes, uint64_t &rows) {
  PipeCall call(rpc_begin(list[first].node, RPC_COUNT_STATIS));
  call.send(static_cast<int32_t>(count));
  for (int i = first; i < first + count; i++) call.send(static_cast<int32_t>(list[i].store));
  rpc_flush(call.p);
  const int64_t c = call.read<int64_t>();
  const int64_t r = call.read<int64_t>();
  call.stop();
  changes += static_cast<uint64_t>(c);
  rows += static_cast<uint64_t>(r);
}

// Contract: the stores that exist here add their change numbers and row
// counts; changes are sent first.
void _rpc_count_statis_info(RpcPipe *p) {
  const int32_t n = rpc_get<int32_t>(p);
  int64_t changes = 0, rows = 0;
  for (int32_t i = 0; i < n; i++) {
    const uint32_t no = static_cast<uint32_t>(rpc_get<int32_t>(p));
    if (const Store *s = get_store(no)) {
      changes += static_cast<int64_t>(s->lsn);
      rows += s->row_num;
    }
  }
  rpc_send(p, &changes, sizeof changes);
  rpc_send(p, &rows, sizeof rows);
}

// Contract: with own and a transaction id, the stores are counted as that
// transaction sees them; stores missing here count 0.
void _rpc_count_rownum(RpcPipe *p) {
  const bool own = rpc_get<uint8_t>(p) != 0;
  TransCtl *c = nullptr;
  if (own) {
    const int64_t tid = rpc_get<int64_t>(p);
    if (tid != 0) {
      const uint16_t node = rpc_get<uint16_t>(p);
      rpc_get<uint16_t>(p);  // savepoint level, command id, isolation, the two
      rpc_get<int32_t>(p);   // flags and the clock bind a proxy transaction;
      rpc_get<uint16_t>(p);  // on this node the transaction itself is read
      rpc_get<uint8_t>(p);
      rpc_get<uint8_t>(p);
      rpc_get<int64_t>(p);
      c = caller_trans(node, tid);
    }
  }
  const int32_t n = rpc_get<int32_t>(p);
  int64_t sum = 0;
  for (int32_t i = 0; i < n; i++) {
    const uint32_t no = static_cast<uint32_t>(rpc_get<int32_t>(p));
    if (Store *s = get_store(no)) {
      if (c != nullptr && c != curr_thd()->curr_trans) {
        MutexGuard g(trans_op_mutex(c));
        sum += store_rows_in(s, c);
      } else {
        sum += store_rows_in(s, c);
      }
    }
  }
  rpc_send(p, &sum, sizeof sum);
}
