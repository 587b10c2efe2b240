// Table access operators and the sequential scan: see seqscan.h.
#include "executor/seqscan.h"

#include <unistd.h>

#include <cstring>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/eval_nodes.h"
#include "storage/expr_iface.h"
#include "storage/gstore_lookup.h"
#include "txn/lock.h"

int tabscan_retry_ms = 100;

namespace {
constexpr int ERR_TABLE_GONE = 1126;      // the table was dropped or is no longer valid
constexpr int ERR_STORE_MIGRATED = 1148;  // the store moved; the transaction is to start again
constexpr int kMaxRestarts = 1000;
}  // namespace

// ---- TabScan ------------------------------------------------------------------------

TabScan::TabScan(int32_t node_tag, int32_t state_size, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid,
                 bool lock, bool newest)
    : Scan(node_tag, state_size),
      db_id(t ? t->db_id : 0),
      table_id(t ? t->obj_id : 0),
      index_id(0),
      table(t),
      index(nullptr),
      targets(tgts),
      target_num(n),
      filter(filt),
      residual(resid),
      lock_rows(lock),
      read_newest(newest),
      read_in_place(!newest && !lock) {}

bool TabScan::const_false(char *ws) const {
  if (!filter || filter->tag != T_EvConst) return false;
  ZPVar v{};
  compute_expr(filter, &v, ws);
  bool yes = !var_is_null(&v) && static_cast<int8_t>(var_data(&v)[0]) > 0;
  var_free(&v);
  return !yes;
}

bool TabScan::row_step(char *ws) {
  auto *s = reinterpret_cast<OpState *>(ws + ws_off);
  if (s->done) return false;
  // Only the administrator's kill is taken here; a deadlock victim's mark
  // stays for the lock wait that reads it.
  int expected = ABORT_BY_ADMIN;
  if (__atomic_compare_exchange_n(&curr_thd()->abort_code, &expected, 0, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    stop(ws);
    zp_raise(4, ERR_ABORT);
  }
  s->rows++;
  return true;
}

int TabScan::read_mode() const {
  int mode = (!lock_rows && !read_newest) ? 1 : 0;
  if (table && table->slow_modify) mode |= 2;
  return mode;
}

bool TabScan::pass_residual(char *ws) const {
  if (!residual) return true;
  ZPVar v{};
  compute_expr(residual, &v, ws);
  bool yes = !var_is_null(&v) && static_cast<int8_t>(var_data(&v)[0]) > 0;
  var_free(&v);
  return yes;
}

namespace {

// The copy of global store g that a scan of the given read mode reads.
void choose_copy(uint32_t g, int mode, uint16_t &node, uint32_t &sto) {
  if (enable_read_copy2 ? (mode & 1) != 0 : mode == 3) {
    get_copy_info2(g, node, sto, enable_read_copy2 ? mode : 3);
    return;
  }
  uint32_t split = 0;
  get_major_info(g, node, sto, split);
}

int parti_count(const Table *t) { return t->parti_type != 0 && t->parti_num > 0 ? t->parti_num : 1; }
int subparti_count(const Table *t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }
uint32_t first_gstore(const Table *t, int flat) { return t->gsto_nos ? t->gsto_nos[flat] : t->gsto_no; }

}  // namespace

// ---- SeqScan -----------------------------------------------------------------------

SeqScan::SeqScan(MemCtx *, Table *t, Eval **tgts, int n, Eval *filt, Eval *resid, bool lock, bool newest)
    : TabScan(TAG_SEQ_SCAN, static_cast<int32_t>(sizeof(SeqScanState)), t, tgts, n, filt, resid, lock, newest),
      useq(tgts, n, filt, lock, !newest && !lock) {
  useq.read_latest = newest;
}

// Contract: clears the state, primes the storage scan (its target cells)
// and resolves the table of this execution (1126 when there is none).
// Automatically partitioned tables, whose partition map must be copied
// under its cluster-wide lock, are not supported yet (245).
void SeqScan::init(char *ws) {
  SeqScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof(SeqScanState));
  useq.init(ws);
  if (!table) zp_raise(3, ERR_TABLE_GONE);
  if (table->auto_parti_type != 0) zp_raise(3, ERR_NO_SUPPORT);
  s->table = table;
}

bool SeqScan::switch_parti(char *ws) {
  SeqScanState *s = st(ws);
  const Table *t = s->table;
  int pn = parti_count(t), sn = subparti_count(t);
  bool sub = t->subparti_type != 0;
  for (;;) {
    if (sub && s->parti >= 0 && s->subparti + 1 < sn) {
      s->subparti++;
    } else {
      if (s->parti + 1 >= pn) return false;
      s->parti++;
      s->subparti = 0;
    }
    uint32_t first = first_gstore(t, s->parti * sn + s->subparti);
    if (first == 0) continue;  // a partition without a store holds no rows
    s->gsto = first;
    s->tail = get_tail_gstore(first, nullptr);
    return true;
  }
}

bool SeqScan::start_store(char *ws) {
  SeqScanState *s = st(ws);
  UScanState *u = useq.st(ws);
  for (;;) {
    uint16_t node = 0;
    uint32_t sto = 0;
    try {
      choose_copy(s->gsto, read_mode(), node, sto);
    } catch (const ZPEx &e) {
      if (e.number != ERR_STORE_SWITCHING || !seqscan_skip_err) throw;
      reg_sys_trace("STORE_ERR", "tab=%s,gsto=%d not have marjor", s->table->name ? s->table->name : "",
                    static_cast<int>(s->gsto));
      Thd *thd = curr_thd();
      if (thd->err_level > 1) {
        thd->err_level = 0;
        thd->err_no = 0;
      }
      uint32_t nx = get_next_gstore(s->gsto, nullptr);
      if (nx != 0) {
        s->gsto = nx;
        continue;
      }
      if (s->table->parti_type != 0 && switch_parti(ws)) continue;
      return false;
    }
    // A store that is no longer the major copy (seen when rows are locked)
    // is looked up again and started over, 100 ms apart.
    for (int starts = 1;; starts++) {
      u->node = node;
      u->store_no = sto;
      if (useq.begin(ws) || u->result != ERR_STORE_MIGRATED) return true;
      if (starts > kMaxRestarts) zp_raise(3, ERR_STORE_MIGRATED);
      u->result = 0;
      usleep(static_cast<useconds_t>(tabscan_retry_ms) * 1000);
      reget_gstore(s->gsto);
      uint32_t split = 0;
      get_major_info(s->gsto, node, sto, split);
    }
  }
}

// Contract: a constant filter that is not TRUE, or a table without any
// store to read, ends the operator at once (false); otherwise the storage
// scan is started on the first global store of the first partition.
bool SeqScan::begin(char *ws) {
  SeqScanState *s = st(ws);
  s->op.rows = 0;
  if (const_false(ws)) {
    s->op.done = 1;
    return false;
  }
  s->parti = -1;
  s->gsto = ~0u;
  s->subparti = s->table->subparti_type != 0 ? -1 : 0;
  if (!switch_parti(ws) || !start_store(ws)) {
    s->op.done = 1;
    return false;
  }
  return true;
}

// Contract: the rows of the current store first; at its end the chain is
// followed to its next global store, and at the end of the chain (or past
// the tail recorded when the partition was entered) the next partition is
// entered. When no row is left the storage scan is stopped and false
// returned.
bool SeqScan::next(char *ws) {
  SeqScanState *s = st(ws);
  if (!row_step(ws)) return false;
  for (;;) {
    while (useq.next(ws)) {
      s->op.values = useq.st(ws)->targets;
      if (pass_residual(ws)) return true;
    }
    useq.stop(ws);
    uint32_t done_gsto = s->gsto;
    uint32_t nx = get_next_gstore(done_gsto, nullptr);
    bool moved = false;
    if (nx != 0 && done_gsto != s->tail) {
      // Rows appended in stores behind the recorded tail are not read.
      s->gsto = nx;
      moved = start_store(ws);
    } else if (s->table->parti_type != 0 && switch_parti(ws)) {
      moved = start_store(ws);
    }
    if (!moved) {
      s->op.done = 1;
      return false;
    }
  }
}

void SeqScan::pause(char *ws) { useq.pause(ws); }
void SeqScan::stop(char *ws) { useq.stop(ws); }

void SeqScan::clean(char *ws) {
  useq.clean(ws);
  st(ws)->table = nullptr;
}
