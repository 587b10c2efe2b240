// Bulk inserters (see the header).
#include "services/table_import.h"

#include <cstring>

#include "catalog/parti.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "storage/gstore.h"
#include "storage/heap_change.h"
#include "storage/gstore_lookup.h"
#include "storage/gstore_ops.h"
#include "storage/heap_row.h"
#include "storage/row_image.h"
#include "storage/rpc_pipe.h"
#include "storage/store.h"
#include "storage/txn_calls.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"

int (*imp_batch_fault_hook)(int node, uint32_t sto) = nullptr;

namespace {

// The widest row image a batch carries, with the zero bytes a built image
// has behind it.
constexpr int kImpMaxRow = 65535;

struct ImpRegistrar {
  ImpRegistrar() { rpc_register_service(RPC_IMPORT_ROWS, _rpc_import_rows); }
};
const ImpRegistrar imp_registrar;

int imp_chain_num(const Table *t) {
  if (t->parti_type == 0) return 1;
  const int p = t->parti_num > 0 ? t->parti_num : 1;
  const int s = t->subparti_num > 0 ? t->subparti_num : 1;
  return p * s;
}

// Aborts the pipes still open however a batch ends.
struct OpenPipes {
  RpcPipe *p[3] = {};
  ~OpenPipes() {
    for (RpcPipe *&x : p)
      if (x != nullptr) rpc_abort(x);
  }
};

uint32_t imp_new_store(PartiImport1 &c) {
  uint64_t key = 0;
  const uint32_t n = imp_append_store(c.head, c.owner, &key);
  if (c.first_appended == 0) {
    c.first_appended = n;
    c.first_key = key;
  }
  return n;
}

}  // namespace

// Contract: the request is read whole whatever happens to the rows; rows
// go into the local store in order without undo, shipping or a copy-state
// test (the caller sends the batch to every copy itself); the first row the
// store cannot take ends the storing.
void _rpc_import_rows(RpcPipe *p) {
  const uint32_t sto = rpc_get<uint32_t>(p);
  const int pctfree = static_cast<int>(rpc_get<uint32_t>(p));
  Store *s = get_store(sto);
  if (s == nullptr) zp_raise(7, ERR_STORE_SWITCHING);
  // One buffer for the whole batch: the image, its spare zero bytes.
  char *buf = static_cast<char *>(mc_alloc(curr_mem(), kImpMaxRow + ROW_SPARE_LEN + 8));
  uint32_t n = 0, b = 0;
  bool full = false;
  try {
    // The batch takes the store's allocation lock once, not once a row.
    AllocLockHold alloc(s);
    for (;;) {
      const uint16_t len = rpc_get<uint16_t>(p);
      if (len == 0) break;
      rpc_read(p, buf, len);
      if (full) continue;
      std::memset(buf + len, 0, ROW_SPARE_LEN);
      ROWID rowid{};
      if (import_heap_row(s, reinterpret_cast<Row *>(buf), pctfree, rowid, HEAP_F_LOCAL | HEAP_F_ALLOC_HELD) != 0) {
        full = true;
        continue;
      }
      n++;
      b += len;
    }
  } catch (...) {
    mc_free(buf);
    throw;
  }
  mc_free(buf);
  rpc_put<uint32_t>(p, n);
  rpc_put<uint32_t>(p, b);
}

void (*imp_append_kill_hook)(int step) = nullptr;

// Contract: the undo item of the new member is made durable inside the
// append, before the append's own redo item and record saves, so a crash at
// any point leaves either no new member or one the boot rollback cuts off.
uint32_t imp_append_store(uint32_t head, TransCtl *owner, uint64_t *key_out) {
  // Only the undo item is the owner's: the append itself runs as the calling
  // task's transaction, whose chain lock keeps the tasks of one load apart.
  const uint32_t n = append_imp_gstore(head, nullptr, [owner, key_out](uint32_t m, uint64_t key) {
    if (key_out != nullptr) *key_out = key;
    Thd *t = curr_thd();
    TransCtl *saved = t->curr_trans;
    if (owner != nullptr) t->curr_trans = owner;
    try {
      undo_reg_imp_gstore(m, key);
    } catch (...) {
      t->curr_trans = saved;
      throw;
    }
    t->curr_trans = saved;
    if (imp_append_kill_hook != nullptr) imp_append_kill_hook(0);
  });
  if (imp_append_kill_hook != nullptr) imp_append_kill_hook(1);
  return n;
}

uint64_t imp_lock_id(const Table *t) {
  return 0xA000000000000000ULL | (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) |
         static_cast<uint32_t>(t->obj_id);
}

int imp_route(Table *t, Record *rec) {
  if (t->parti_type == 0) return 0;
  return route_table_record(t, rec);
}

int imp_route(Table *t, Row *row) {
  if (t->parti_type == 0) return 0;
  int p = get_parti_no(t, row);
  if (p < 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  const int subs = t->subparti_num > 0 ? t->subparti_num : 1;
  p *= subs;
  if (subs >= 2) {
    const int s = get_subparti_no(t, row);
    if (s < 0) zp_raise(ZP_ERROR, ERR_NO_SUBPARTI);
    p += s;
  }
  return p;
}

void release_import(TableImport *imp) {
  if (imp == nullptr) return;
  imp->~TableImport();
  mc_free(imp);
}

// ---- PartiImport1 ------------------------------------------------------------

PartiImport1::PartiImport1(uint32_t chain_head, int pct, bool lock_granted)
    : head(chain_head), curr(0), first(0), count(0), pctfree(pct), bytes(0), curr_fresh(false), stored(0), owner(nullptr) {
  (void)lock_granted;
}

void PartiImport1::insert(Row *row) {
  ring[(first + count) % RING] = row;
  count++;
  bytes += row_len(row);
  if (count >= RING) batch_insert();
}

// Contract (one batch): every copy of curr in state major or copy gets the
// buffered rows over its own pipe in one pass; the copies' stored counts
// must agree (else 1394: the copies no longer hold the same rows); the
// stored prefix is released. Rows left mean curr is full: a new store is
// appended for the import; with none stored and the ring full the batch
// goes again into it, else the rest waits. An empty store that takes no
// row (the oldest row fits no store) raises 230 rather than append stores
// without end. A failed copy aborts the batch and raises: bringing the
// copies of curr back into agreement needs the cluster, so the caller
// fails the import.
void PartiImport1::batch_insert() {
  while (count > 0) {
    if (dropping()) {
      discard();
      return;
    }
    if (curr == 0) {
      curr = imp_new_store(*this);
      curr_fresh = true;
    }
    GStore g{};
    if (!get_gstore(curr, g)) zp_raise(7, ERR_STORE_SWITCHING);
    OpenPipes pipes;
    uint32_t got[3] = {};
    int open = 0;
    for (int i = 0; i < 3; i++) {
      const int sta = g.store_sta(i);
      if (g.node_id[i] == 0 || (sta != GSTO_STA_MAJOR && sta != GSTO_STA_COPY)) continue;
      if (imp_batch_fault_hook != nullptr) {
        const int rc = imp_batch_fault_hook(g.node_id[i], g.store_no[i]);
        if (rc != 0) zp_raise2(ZP_ERROR, rc);
      }
      pipes.p[i] = rpc_begin(g.node_id[i], RPC_IMPORT_ROWS);
      rpc_put<uint32_t>(pipes.p[i], g.store_no[i]);
      rpc_put<uint32_t>(pipes.p[i], static_cast<uint32_t>(pctfree));
      open++;
    }
    if (open == 0) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    for (uint32_t k = 0; k < count; k++) {
      Row *r = ring[(first + k) % RING];
      const uint16_t len = static_cast<uint16_t>(row_len(r));
      for (RpcPipe *x : pipes.p) {
        if (x == nullptr) continue;
        rpc_put<uint16_t>(x, len);
        rpc_send(x, r, len);
      }
    }
    uint32_t n = 0, b = 0;
    bool agreed = true;
    int seen = 0;
    for (int i = 0; i < 3; i++) {
      RpcPipe *x = pipes.p[i];
      if (x == nullptr) continue;
      rpc_put<uint16_t>(x, 0);
      rpc_flush(x);
      got[i] = rpc_get<uint32_t>(x);
      b = rpc_get<uint32_t>(x);
      pipes.p[i] = nullptr;
      rpc_stop(x);
      if (seen++ > 0 && got[i] != n) agreed = false;
      n = got[i];
    }
    if (!agreed) zp_raise(ZP_ERROR, ERR_IMPORT_SYSN);
    if (n > count) n = count;
    for (uint32_t k = 0; k < n; k++) mc_free(ring[(first + k) % RING]);
    first = static_cast<uint16_t>((first + n) % RING);
    count -= n;
    bytes -= static_cast<int32_t>(b);
    stored += n;
    if (n > 0) curr_fresh = false;
    if (count == 0) {
      bytes = 0;
      return;
    }
    if (n == 0 && curr_fresh) zp_raise(ZP_ERROR, ERR_REC_LEN);
    if (dropping()) {
      discard();
      return;
    }
    curr = imp_new_store(*this);
    curr_fresh = true;
    if (n > 0 || count < RING) return;
  }
}

void PartiImport1::flush() {
  while (count > 0) batch_insert();
}

void PartiImport1::discard() {
  for (uint32_t k = 0; k < count; k++) mc_free(ring[(first + k) % RING]);
  first = 0;
  count = 0;
  bytes = 0;
}

void PartiImport1::cut_appended() {
  discard();
  if (first_appended == 0) return;
  const uint32_t n = first_appended;
  first_appended = 0;
  curr = 0;
  cut_gstores(n, first_key);
}

// ---- TableImport1 ------------------------------------------------------------

TableImport1::TableImport1(Table *t) : TableImport(t), chains(nullptr), chain_num(imp_chain_num(t)), lock_granted(false) {
  chains = static_cast<PartiImport1 **>(mc_alloc0(curr_mem(), sizeof(PartiImport1 *) * static_cast<size_t>(chain_num)));
  lock_granted = glock(imp_lock_id(t), LOCK_X, 100) != LOCK_NOT_GRANTED;
}

TableImport1::~TableImport1() {
  for (int i = 0; i < chain_num; i++) {
    if (chains[i] == nullptr) continue;
    chains[i]->discard();
    chains[i]->~PartiImport1();
    mc_free(chains[i]);
  }
  mc_free(chains);
  if (lock_granted) gunlock(imp_lock_id(table), LOCK_X);
}

void TableImport1::insert(Record *rec) {
  const int i = imp_route(table, rec);
  Row *row = make_heap_row(curr_mem(), table, rec, table->compress_level > 0);
  if (i < 0 || i >= chain_num || table->gsto_nos == nullptr || table->gsto_nos[i] == 0) {
    mc_free(row);
    zp_raise(ZP_ERROR, ERR_NO_PARTI);
  }
  if (chains[i] == nullptr) {
    void *m = mc_alloc(curr_mem(), sizeof(PartiImport1));
    chains[i] = new (m) PartiImport1(table->gsto_nos[i], table->pctfree, lock_granted);
  }
  chains[i]->insert(row);
}

void TableImport1::insert(Row *row) {
  int i = 0;
  try {
    i = imp_route(table, row);
    if (i < 0 || i >= chain_num || table->gsto_nos == nullptr || table->gsto_nos[i] == 0)
      zp_raise(ZP_ERROR, ERR_NO_PARTI);
  } catch (...) {
    mc_free(row);
    throw;
  }
  if (chains[i] == nullptr) {
    void *m = mc_alloc(curr_mem(), sizeof(PartiImport1));
    chains[i] = new (m) PartiImport1(table->gsto_nos[i], table->pctfree, lock_granted);
  }
  chains[i]->insert(row);
}

void TableImport1::flush() {
  bool any = false;
  for (int i = 0; i < chain_num; i++) {
    if (chains[i] == nullptr) continue;
    chains[i]->flush();
    any = any || chains[i]->stored > 0;
  }
  if (any && !sys_checkpoint_watched()) zp_raise(4, ERR_ABORT);
}

int64_t TableImport1::rows_stored() const {
  int64_t n = 0;
  for (int i = 0; i < chain_num; i++)
    if (chains[i] != nullptr) n += chains[i]->stored;
  return n;
}
