// The remote calls of the automatic analysis: see stat_rfc.h.
#include "sql/stat_rfc.h"

#include <cstring>

#include "frame/node_id.h"
#include "frame/thd.h"
#include "sql/rfc_iface.h"
#include "sql/stat_auto.h"
#include "storage/rpc_pipe.h"
#include "txn/transctl.h"

namespace {

// A payload under construction, field by field in host order.
struct StatRfcBuf {
  uint8_t data[32];
  uint32_t len = 0;
  template <class T>
  StatRfcBuf &put(T v) {
    std::memcpy(data + len, &v, sizeof v);
    len += sizeof v;
    return *this;
  }
};

template <class T>
T stat_rfc_get(MsgRfc *m) {
  T v;
  rfc_read(m, &v, sizeof v);
  return v;
}

// Runs an analysis in the handler's thread: an analysis may leave another
// transaction bound to the thread; the one bound before is bound again.
template <class F>
void stat_rfc_analyze(F run) {
  Thd *thd = curr_thd();
  TransCtl *before = thd->curr_trans;
  struct Rebind {
    Thd *thd;
    TransCtl *before;
    ~Rebind() {
      if (before != nullptr && thd->curr_trans != before) bind_trans(before);
    }
  } rebind{thd, before};
  run();
}

struct StatRfcRegistrar {
  StatRfcRegistrar() {
    rfc_register_handler(RFC_AUTO_ANALYZE, _rfc_auto_analyze_table);
    rfc_register_handler(RFC_FAST_ANALYZE, _rfc_fast_analyze_indexes);
    rfc_register_handler(RFC_UNREG_STATIS, _rfc_unreg_statis);
    rpc_register_service(RPC_REG_STATIS, _rpc_reg_statis_tab);
  }
};
StatRfcRegistrar stat_rfc_registrar;

}  // namespace

void rfc_auto_analyze_table(unsigned short node, int db, int table, int mode, int interval, bool auto_adjust,
                            bool threshold) {
  StatRfcBuf b;
  b.put<int32_t>(db).put<int32_t>(table).put<int32_t>(mode).put<int32_t>(interval);
  b.put<uint8_t>(auto_adjust ? 1 : 0).put<uint8_t>(threshold ? 1 : 0);
  rfc_call(node, RFC_AUTO_ANALYZE, b.data, b.len);
}

void rfc_fast_analyze_indexes(unsigned short node, int db, int table, int mode, int interval, bool all) {
  StatRfcBuf b;
  b.put<int32_t>(db).put<int32_t>(table).put<int32_t>(mode).put<int32_t>(interval).put<uint8_t>(all ? 1 : 0);
  rfc_call(node, RFC_FAST_ANALYZE, b.data, b.len);
}

void rfc_unreg_statis(unsigned short node, int db, int table) {
  StatRfcBuf b;
  b.put<int32_t>(db).put<int32_t>(table);
  rfc_call(node, RFC_UNREG_STATIS, b.data, b.len);
}

// Contract: reads the six fields in order and runs the automatic analysis
// of the table on this node; the transaction bound before is bound again.
void _rfc_auto_analyze_table(MsgRfc *m) {
  const int32_t db = stat_rfc_get<int32_t>(m);
  const int32_t table = stat_rfc_get<int32_t>(m);
  const int32_t mode = stat_rfc_get<int32_t>(m);
  const int32_t interval = stat_rfc_get<int32_t>(m);
  const bool auto_adjust = stat_rfc_get<uint8_t>(m) != 0;
  const bool threshold = stat_rfc_get<uint8_t>(m) != 0;
  stat_rfc_analyze([&] { stat_auto_calls.auto_analyze(db, table, mode, interval, auto_adjust, threshold); });
}

// Contract: as 126, for the fast index analysis.
void _rfc_fast_analyze_indexes(MsgRfc *m) {
  const int32_t db = stat_rfc_get<int32_t>(m);
  const int32_t table = stat_rfc_get<int32_t>(m);
  const int32_t mode = stat_rfc_get<int32_t>(m);
  const int32_t interval = stat_rfc_get<int32_t>(m);
  const bool all = stat_rfc_get<uint8_t>(m) != 0;
  stat_rfc_analyze([&] { stat_auto_calls.fast_analyze(db, table, mode, interval, all); });
}

void _rfc_unreg_statis(MsgRfc *m) {
  const int32_t db = stat_rfc_get<int32_t>(m);
  const int32_t table = stat_rfc_get<int32_t>(m);
  sys_unreg_statis(db, table);
}

// Contract: the whole report is sent, then flushed and the stream ended;
// on any error the stream is aborted and the error raised.
void rpc_reg_statis_tab(int node, const StatisReport *tables, int count) {
  RpcPipe *p = rpc_begin(node, RPC_REG_STATIS);
  try {
    const int32_t n = count;
    rpc_send(p, &n, sizeof n);
    for (int i = 0; i < count; i++) {
      const StatisReport &r = tables[i];
      uint8_t rec[40];
      uint8_t *w = rec;
      auto put = [&w](const auto &v) {
        std::memcpy(w, &v, sizeof v);
        w += sizeof v;
      };
      put(r.db_id);
      put(r.table_id);
      put(r.changes);
      put(r.rows);
      put(r.policy);
      put(r.period);
      put(r.threshold);
      put(r.level);
      rpc_send(p, rec, sizeof rec);
    }
    rpc_flush(p);
  } catch (...) {
    rpc_abort(p);
    throw;
  }
  rpc_stop(p);
}

// Contract: a table whose change number is 0 is read and skipped. The pipe
// of this node serves only this node's own reports, so the sender is this
// node.
void _rpc_reg_statis_tab(RpcPipe *p) {
  const int32_t count = rpc_get<int32_t>(p);
  const uint16_t sender = static_cast<uint16_t>(my_node_id);
  for (int32_t i = 0; i < count; i++) {
    const int32_t db = rpc_get<int32_t>(p);
    const int32_t table = rpc_get<int32_t>(p);
    const uint64_t changes = rpc_get<uint64_t>(p);
    const int64_t rows = rpc_get<int64_t>(p);
    const int32_t policy = rpc_get<int32_t>(p);
    const int32_t period = rpc_get<int32_t>(p);
    const int32_t threshold = rpc_get<int32_t>(p);
    const int32_t level = rpc_get<int32_t>(p);
    if (changes != 0)
      sys_reg_statis(sender, db, table, changes, static_cast<unsigned long long>(rows), policy, period, threshold,
                     level);
  }
}
