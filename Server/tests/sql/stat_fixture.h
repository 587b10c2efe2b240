// The statistics tests' stand-ins for the storage side: scripted stores
// served by a sampling service (54) and an index-key service (55) that
// answer as the real ones do, and record what each stream asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "executor/rpc_eval_iface.h"
#include "parser/eval_nodes.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "storage/gstore_lookup.h"
#include "storage/rpc_pipe.h"

namespace stat_test {

// One store's sample: its row count and, per table column (per key
// position for the index service), its non-NULL values.
// A store that is not scripted is empty.
struct SmStore {
  int64_t rows = 0;
  std::vector<std::vector<int32_t>> cols;
};
// What one stream asked for.
struct SmStream {
  std::vector<uint32_t> stores;
  std::vector<int> col_nos;    // service 54: the columns the expressions read
  int columns = 0;
  int interval = 0;
  int mode = 0;
  std::vector<int> positions;  // service 55: the key positions
  bool all = false;            // service 55
};
inline std::map<uint32_t, SmStore> sm_stores;
inline std::vector<SmStream> sm_streams;
inline bool sm_refuse = false;
inline int sm_fail_after = -1;  // raise while sending this column (-1: never)
inline int sm_fail_level = ZP_ERROR;  // the level of that error (4: a stop of the work)

inline void sm_reset() {
  sm_stores.clear();
  sm_streams.clear();
  sm_refuse = false;
  sm_fail_after = -1;
  sm_fail_level = ZP_ERROR;
}

template <class T>
T sm_get(RpcPipe *p) {
  T v{};
  rpc_read(p, &v, sizeof v);
  return v;
}
template <class T>
void sm_put(RpcPipe *p, T v) {
  rpc_send(p, &v, sizeof v);
}

inline std::vector<uint32_t> sm_read_stores(RpcPipe *p) {
  const int m = sm_get<int32_t>(p);
  std::vector<uint32_t> v;
  for (int i = 0; i < m; i++) v.push_back(static_cast<uint32_t>(sm_get<int32_t>(p)));
  return v;
}

// Column c of the stores (values sorted), and their row count.
inline std::vector<int32_t> sm_values(const std::vector<uint32_t> &stores, size_t c, int64_t &rows) {
  std::vector<int32_t> vals;
  rows = 0;
  for (uint32_t s : stores) {
    auto it = sm_stores.find(s);
    if (it == sm_stores.end()) continue;
    rows += it->second.rows;
    if (c < it->second.cols.size()) vals.insert(vals.end(), it->second.cols[c].begin(), it->second.cols[c].end());
  }
  std::sort(vals.begin(), vals.end());
  return vals;
}

inline void sm_send_values(RpcPipe *p, const std::vector<int32_t> &vals) {
  for (int32_t v : vals) {
    sm_put<int16_t>(p, 4);
    rpc_send(p, &v, 4);
  }
  sm_put<int16_t>(p, 0);
}

// The sampling service (54) over sm_stores.
inline void sm_fake_sample(RpcPipe *p) {
  SmStream st;
  (void)sm_get<int32_t>(p);
  st.columns = sm_get<int32_t>(p);
  for (int i = 0; i < st.columns; i++) (void)sm_get<int32_t>(p);
  for (int i = 0; i < st.columns; i++) {
    // A column expression names the table column; none: the position.
    const Eval *e = rpc_read_eval(p);
    st.col_nos.push_back(e != nullptr ? reinterpret_cast<const EvFieldVal *>(e)->col_no : i);
  }
  st.interval = sm_get<int32_t>(p);
  st.mode = sm_get<int32_t>(p);
  st.stores = sm_read_stores(p);
  sm_streams.push_back(st);
  sm_put<uint8_t>(p, sm_refuse ? 1 : 0);
  if (sm_refuse) return;
  for (int c = 0; c < st.columns; c++) {
    if (c == sm_fail_after && sm_fail_level == ZP_ABORT) zp_raise(ZP_ABORT, ERR_ABORT);
    if (c == sm_fail_after) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    int64_t rows = 0;
    const std::vector<int32_t> vals = sm_values(st.stores, static_cast<size_t>(st.col_nos[static_cast<size_t>(c)]), rows);
    sm_put<int64_t>(p, static_cast<int64_t>(vals.size()));
    sm_put<int64_t>(p, rows);
    sm_send_values(p, vals);
  }
}

// The index-key service (55) over sm_stores: column c of a store holds the
// key values of key position c; without all only each store's smallest and
// largest value travel.
inline void sm_fake_index(RpcPipe *p) {
  SmStream st;
  (void)sm_get<int32_t>(p);
  (void)sm_get<int32_t>(p);
  st.columns = sm_get<int32_t>(p);
  for (int i = 0; i < st.columns; i++) st.positions.push_back(sm_get<int32_t>(p));
  for (int i = 0; i < st.columns; i++) (void)sm_get<int32_t>(p);
  st.mode = sm_get<int32_t>(p);
  st.interval = sm_get<int32_t>(p);
  st.all = sm_get<uint8_t>(p) != 0;
  st.stores = sm_read_stores(p);
  sm_streams.push_back(st);
  for (int c = 0; c < st.columns; c++) {
    if (c == sm_fail_after) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    std::vector<int32_t> vals;
    for (uint32_t s : st.stores) {
      int64_t rows = 0;
      std::vector<int32_t> v = sm_values({s}, static_cast<size_t>(st.positions[static_cast<size_t>(c)]), rows);
      if (v.empty()) continue;
      if (st.all) {
        vals.insert(vals.end(), v.begin(), v.end());
      } else {
        vals.push_back(v.front());
        vals.push_back(v.back());
      }
    }
    std::sort(vals.begin(), vals.end());
    sm_put<int64_t>(p, static_cast<int64_t>(vals.size()));
    sm_send_values(p, vals);
  }
}

// Stores first..first+k-1 with the values of each column dealt out
// round-robin and the rows spread evenly; the tablets of this node that
// name them.
inline XVector<Tablet> sm_deal(int k, const std::vector<std::vector<int32_t>> &cols, int64_t rows_total,
                               uint32_t first = 1) {
  for (int s = 0; s < k; s++) {
    SmStore st;
    st.rows = rows_total / k + (s < rows_total % k ? 1 : 0);
    st.cols.resize(cols.size());
    sm_stores[first + static_cast<uint32_t>(s)] = st;
  }
  for (size_t c = 0; c < cols.size(); c++)
    for (size_t i = 0; i < cols[c].size(); i++)
      sm_stores[first + static_cast<uint32_t>(i % static_cast<size_t>(k))].cols[c].push_back(cols[c][i]);
  XVector<Tablet> v;
  for (int s = 0; s < k; s++) v.add(Tablet{static_cast<uint16_t>(my_node_id), first + static_cast<uint32_t>(s)});
  return v;
}

// Installs a service routine for the life of the scope.
struct ServiceSwap {
  int service;
  RpcServiceFn saved;
  ServiceSwap(int s, RpcServiceFn fn) : service(s), saved(rpc_service(s)) { rpc_register_service(s, fn); }
  ~ServiceSwap() { rpc_register_service(service, saved); }
  ServiceSwap(const ServiceSwap &) = delete;
  ServiceSwap &operator=(const ServiceSwap &) = delete;
};

}  // namespace stat_test
