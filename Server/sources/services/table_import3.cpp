// The chunk-image bulk inserter (see table_import.h).
#include <unistd.h>

#include <cstring>
#include <new>

#include "catalog/table.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/taskpool.h"
#include "services/table_import.h"
#include "storage/blkchk.h"
#include "storage/block.h"
#include "storage/gstore.h"
#include "storage/gstore_dup.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_change.h"
#include "storage/heap_row.h"
#include "storage/row_image.h"
#include "storage/tablespace.h"
#include "txn/chkpt.h"

namespace {

size_t imp3_chunk_bytes() { return static_cast<size_t>(blks_per_chunk()) * static_cast<size_t>(g_blk_size); }

void imp3_reset(ImpSlot &s) {
  s.store.last_blk = -1;
  s.store.row_num = 0;
  s.store.chg_no = 0;
  s.store.sync_done = 0;
  s.store.sync_failed = 0;
  s.started = 0;
  std::memset(s.store.blks, 0, imp3_chunk_bytes());
}

}  // namespace

PartiImport3::PartiImport3(uint32_t chain_head, int part, int pct)
    : head(0), curr(0), partition(0), pctfree(0), counter(0), stored(0), owner(nullptr), slots{} {
  init_insert_parti(chain_head, part, pct, true);
}

void PartiImport3::init_insert_parti(uint32_t chain_head, int part, int pct, bool allocate) {
  head = chain_head;
  partition = part;
  pctfree = pct;
  counter = 0;
  if (allocate) {
    for (ImpSlot &s : slots) {
      s.store.blks = static_cast<char *>(mc_alloc0(curr_mem(), imp3_chunk_bytes()));
      pthread_mutex_init(&s.store.mutex, nullptr);
      for (StreamSync *&a : s.args) a = nullptr;
    }
  }
  for (ImpSlot &s : slots) imp3_reset(s);
  curr = imp_append_store(head, owner);
}

void PartiImport3::switch_parti(uint32_t chain_head, int part, int pct) {
  init_insert_parti(chain_head, part, pct, false);
}

void PartiImport3::insert(Row *row) {
  ImpSlot *s = &slots[counter % 3];
  ROWID rowid{};
  if (insert_mem_heap(&s->store, row, pctfree, rowid) == 0) return;
  if (s->store.last_blk < 0) zp_raise(ZP_ERROR, ERR_REC_LEN);
  flush_stream_data();
  curr = imp_append_store(head, owner);
  counter++;
  sync_err_handler(counter % 3);
  s = &slots[counter % 3];
  imp3_reset(*s);
  if (insert_mem_heap(&s->store, row, pctfree, rowid) != 0) zp_raise(ZP_ERROR, ERR_REC_LEN);
}

// Contract: the slot in use, when it holds a block, gets its blocks'
// check values (when blocks carry them), then one task of kind 13 per copy
// of curr in state major or copy, each with an argument from the task
// memory that the slot keeps until its tasks have ended.
void PartiImport3::flush_stream_data() {
  ImpSlot &s = slots[counter % 3];
  if (s.store.last_blk < 0) return;
  if (g_blk_crc)
    for (int b = 0; b <= s.store.last_blk; b++) block_crc(s.store.blks + static_cast<size_t>(b) * static_cast<size_t>(g_blk_size));
  GStore g{};
  if (!get_gstore(curr, g)) zp_raise(7, ERR_STORE_SWITCHING);
  int n = 0;
  for (int i = 0; i < 3; i++) {
    const int sta = g.store_sta(i);
    if (g.node_id[i] != 0 && (sta == GSTO_STA_MAJOR || sta == GSTO_STA_COPY)) n++;
  }
  if (n == 0) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  s.started = n;
  int k = 0;
  for (int i = 0; i < 3; i++) {
    const int sta = g.store_sta(i);
    if (g.node_id[i] == 0 || (sta != GSTO_STA_MAJOR && sta != GSTO_STA_COPY)) continue;
    auto *a = static_cast<StreamSync *>(mc_alloc0(&task_mem->head, sizeof(StreamSync)));
    a->mstore = &s.store;
    a->gsto_no = curr;
    a->target_nid = g.node_id[i];
    a->target_sto = g.store_no[i];
    s.args[k++] = a;
    add_task(TASK_STREAM_SYNC, a, 2, curr);
  }
}

// Contract: waits 20 ms at a time while tasks of the slot still run (no
// limit: the image must outlive them), then frees their arguments; any
// failed task raises 1394 (the copies of that store no longer agree, or
// none holds the chunk).
void PartiImport3::sync_err_handler(int slot) {
  ImpSlot &s = slots[slot];
  if (s.started == 0) return;
  for (;;) {
    int done = 0;
    {
      MutexGuard g(&s.store.mutex);
      done = s.store.sync_done;
    }
    if (done >= s.started) break;
    usleep(20000);
  }
  int failed = 0;
  int rows = 0;
  {
    MutexGuard g(&s.store.mutex);
    failed = s.store.sync_failed;
    rows = s.store.row_num;
  }
  for (StreamSync *&a : s.args) {
    mc_free(a);
    a = nullptr;
  }
  s.started = 0;
  if (failed > 0) zp_raise(ZP_ERROR, ERR_IMPORT_SYSN);
  stored += rows;
}

void PartiImport3::flush() {
  ImpSlot &s = slots[counter % 3];
  if (s.store.last_blk >= 0 && s.started == 0) flush_stream_data();
  int err = 0;
  for (int i = 0; i < 3; i++) {
    try {
      sync_err_handler(i);
    } catch (const ZPEx &e) {
      if (err == 0) err = e.number;
    }
  }
  // A slot's rows are shipped once: the next fill starts empty.
  imp3_reset(slots[counter % 3]);
  if (err != 0) zp_raise2(ZP_ERROR, err);
}

void PartiImport3::clear() {
  for (ImpSlot &s : slots) {
    for (StreamSync *&a : s.args) {
      mc_free(a);
      a = nullptr;
    }
    pthread_mutex_destroy(&s.store.mutex);
    mc_free(s.store.blks);
    s.store.blks = nullptr;
  }
}

// ---- TableImport3 ------------------------------------------------------------

TableImport3::TableImport3(Table *t) : TableImport(t), parti(nullptr), stored(0) {
  if (t->gsto_nos == nullptr || t->gsto_nos[0] == 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  void *m = mc_alloc(curr_mem(), sizeof(PartiImport3));
  try {
    parti = new (m) PartiImport3(t->gsto_nos[0], 0, t->pctfree);
  } catch (...) {
    mc_free(m);
    throw;
  }
}

TableImport3::~TableImport3() {
  if (parti == nullptr) return;
  // A failed import: the tasks still copying a slot must end before the
  // slots go.
  for (int i = 0; i < 3; i++) {
    try {
      parti->sync_err_handler(i);
    } catch (const ZPEx &) {
    }
  }
  parti->clear();
  parti->~PartiImport3();
  mc_free(parti);
}

void TableImport3::insert(Record *rec) {
  const int i = imp_route(table, rec);
  if (table->gsto_nos == nullptr || table->gsto_nos[i] == 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  Row *row = make_heap_row(curr_mem(), table, rec, table->compress_level > 0);
  try {
    if (i != parti->partition) {
      parti->flush();
      parti->switch_parti(table->gsto_nos[i], i, table->pctfree);
    }
    parti->insert(row);
  } catch (...) {
    mc_free(row);
    throw;
  }
  mc_free(row);
}

void TableImport3::insert(Row *row) {
  const int i = imp_route(table, row);
  if (table->gsto_nos == nullptr || table->gsto_nos[i] == 0) zp_raise(ZP_ERROR, ERR_NO_PARTI);
  if (i != parti->partition) {
    parti->flush();
    parti->switch_parti(table->gsto_nos[i], i, table->pctfree);
  }
  parti->insert(row);
}

void TableImport3::flush() {
  parti->flush();
  stored = parti->stored;
  parti->clear();
  parti->~PartiImport3();
  mc_free(parti);
  parti = nullptr;
  // The copied blocks carry no redo of their rows: they are durable only
  // once a checkpoint wrote them, so a checkpoint that fails fails the
  // flush (the statement's checkpoint, sys_checkpoint, would end quietly).
  if (stored > 0) {
    if (max_node_num >= 2) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    forcibly_checkpoint(true);
  }
}
