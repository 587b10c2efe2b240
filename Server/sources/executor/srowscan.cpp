// The scan of a table's stored row images: see srowscan.h.
#include "executor/srowscan.h"

#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/gstore_lookup.h"

namespace {


int srs_parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int srs_subparti_count(const Table *t) {
  return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1;
}
uint32_t srs_first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }
bool srs_parti_online(const Table *t, int p) {
  return t->parti_type == 0 || !t->parti_online || (t->parti_online[p / 8] & (1u << (p % 8))) != 0;
}

}  // namespace

SRowScan::SRowScan(MemCtx *ctx, Table *t)
    : TabScan(TAG_SROW_SCAN, 0, t, nullptr, 0, nullptr, nullptr, false, false), store(&usrow) {
  plan_mem = ctx;
  // The storage scan's slice comes first (reserved by its constructor); the
  // operator's own follows it.
  ws_off = ws_reserve(static_cast<int32_t>(sizeof(SRowScanState)));
}

// Contract: clears the state (a private copy of an earlier execution is
// freed), primes the storage scan and resolves the table (1126 when it is
// gone). An automatically partitioned table is walked through a private
// copy of its partition map made under the map's cluster-wide lock.
void SRowScan::init(char *ws) {
  SRowScanState *s = st(ws);
  if (s->tab.table_copied && s->tab.table) free_auto_parti_map(s->tab.table);
  std::memset(static_cast<void *>(s), 0, sizeof(SRowScanState));
  store->init(ws);
  Table *t = resolve_table();
  if (t->auto_parti_type != 0) {
    t = copy_auto_parti_map(t);
    s->tab.table_copied = 1;
  }
  s->tab.table = t;
}

bool SRowScan::switch_parti(char *ws) {
  SRowScanState *s = st(ws);
  const Table *t = s->tab.table;
  const int pn = srs_parti_count(t), sn = srs_subparti_count(t);
  const bool sub = t->subparti_type != 0;
  for (;;) {
    if (sub && s->parti >= 0 && s->subparti + 1 < sn) {
      s->subparti++;
    } else {
      if (s->parti + 1 >= pn) return false;
      s->parti++;
      if (!srs_parti_online(t, s->parti)) {
        s->subparti = sn - 1;  // its sub-partitions go with it
        continue;
      }
      s->subparti = 0;
    }
    uint32_t first = srs_first_gstore(t, s->parti * sn + s->subparti);
    if (first == 0) continue;  // no store, no rows
    s->gsto = first;
    return true;
  }
}

// Moves past the current global store without reading it: the next store
// of its chain, else the first store of the next partition; false when
// nothing is left.
bool SRowScan::skip_store(char *ws) {
  SRowScanState *s = st(ws);
  uint32_t nx = get_next_gstore(s->gsto, nullptr);
  if (nx != 0) {
    s->gsto = nx;
    return true;
  }
  return switch_parti(ws);
}

// Contract (one store, then on along the walk while stores are skipped):
// the major copy's node and local store go to the storage scan, which is
// begun. A lookup that raises 847 with seqscan_skip_err on writes the
// "STORE_ERR" trace line, clears the thread's saved error above level 1
// and passes over the store (false when nothing is left); with the
// parameter off, or any other error, it propagates. A begin that fails
// with 1148 is retried tabscan_retry_ms later on the major copy of the
// store's record read again from the master; the 1001st failed begin
// raises 1148, a failure with any other code raises that code.
bool SRowScan::start_store(char *ws) {
  SRowScanState *s = st(ws);
  const Table *t = s->tab.table;
  for (;;) {
    uint16_t node = 0;
    uint32_t sto = 0;
    try {
      tabscan_copy.major(s->gsto, node, sto);
    } catch (const ZPEx &e) {
      if (e.number != ERR_STORE_SWITCHING || !seqscan_skip_err) throw;
      note_skipped_store(t, s->gsto);
      if (!skip_store(ws)) return false;
      continue;
    }
    begin_store_scan(store, ws, s->gsto, node, sto);
    return true;
  }
}

// Contract: row count 0; the first partition on line with a store is
// entered and its first global store started; nothing to read: done,
// false.
bool SRowScan::begin(char *ws) {
  SRowScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->parti = -1;
  s->subparti = -1;
  s->gsto = ~0u;
  if (!switch_parti(ws) || !start_store(ws)) {
    s->tab.op.done = 1;
    return false;
  }
  return true;
}

// Contract: the done test and the interrupt word, then the row is counted;
// the next stored row of the current store, else the next global store of
// the chain as the chain is now (stores appended since the partition was
// entered are read too), else the next partition; the interrupt word is
// read again after each new start. At the end the storage scan is stopped
// and false returned.
bool SRowScan::next(char *ws) {
  SRowScanState *s = st(ws);
  if (!row_step(ws, true)) return false;
  for (;;) {
    if (store->next(ws)) return true;
    store->stop(ws);
    if (!skip_store(ws) || !start_store(ws)) {
      s->tab.op.done = 1;
      return false;
    }
    if (take_interrupt()) {
      stop(ws);
      zp_raise(4, ERR_ABORT);
    }
  }
}

void SRowScan::pause(char *ws) { store->pause(ws); }

void SRowScan::stop(char *ws) { store->stop(ws); }

// Contract: the storage scan's cells go, then the table of this execution
// (a private copy is freed). Harmless when repeated.
void SRowScan::clean(char *ws) {
  SRowScanState *s = st(ws);
  store->clean(ws);
  if (s->tab.table_copied && s->tab.table) free_auto_parti_map(s->tab.table);
  s->tab.table_copied = 0;
  s->tab.table = nullptr;
}
