// The table loader of LOAD (see the header).
#include "services/table_loader.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>

#include "catalog/lob_cells.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "services/stream_record.h"
#include "services/table_import.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/txn_calls.h"
#include "txn/chkpt.h"
#include "txn/glock.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

void (*load_batch_hook)(int insert_task, int rows) = nullptr;

namespace {

void ld_wait(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// Waits for s; with watch, a stop given to the calling thread meanwhile
// (looked at every 20 ms) is taken from it, reported through *stopped and
// sets *dropping at once, so that the tasks waited for give up their work.
void ld_wait_watched(sem_t *s, bool watch, bool *stopped, bool *dropping) {
  if (!watch) {
    ld_wait(s);
    return;
  }
  Thd *t = curr_thd();
  for (;;) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 20 * 1000 * 1000;
    if (ts.tv_nsec >= 1000 * 1000 * 1000) {
      ts.tv_sec++;
      ts.tv_nsec -= 1000 * 1000 * 1000;
    }
    if (sem_timedwait(s, &ts) == 0) return;
    if (errno != ETIMEDOUT && errno != EINTR) {
      ld_wait(s);
      return;
    }
    if (!*stopped && __atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) == ABORT_BY_ADMIN) {
      *stopped = true;
      __atomic_store_n(dropping, true, __ATOMIC_RELEASE);
      int32_t expect = ABORT_BY_ADMIN;
      __atomic_compare_exchange_n(&t->abort_code, &expect, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
  }
}

void ld_parse_task(void *d) { static_cast<TableLoader *>(d)->do_parse(); }
void ld_insert_task(void *d) { static_cast<TableLoader *>(d)->do_insert(); }

struct LdRegistrar {
  LdRegistrar() {
    task_handler_tab[TASK_LOAD_PARSE] = ld_parse_task;
    task_handler_tab[TASK_LOAD_INSERT] = ld_insert_task;
  }
};
const LdRegistrar ld_registrar;

int ld_chain_num(const Table *t) {
  if (t->parti_type == 0) return 1;
  const int p = t->parti_num > 0 ? t->parti_num : 1;
  const int s = t->subparti_num > 0 ? t->subparti_num : 1;
  return p * s;
}

// Runs work in a transaction of the worker's own, committed when it ends
// well and rolled back (the error passed on) otherwise.
template <class Work>
void ld_in_own_trans(Work work) {
  Thd *thd = curr_thd();
  if (!thd->own_trans) thd_take_trans(thd);
  TransCtl *c = thd->own_trans;
  bind_trans(c);
  if (c->iso_level == 0) c->iso_level = 1;
  tx_model->begin_command(false);
  try {
    work();
    tx_model->commit_trans(c);
  } catch (const ZPEx &) {
    FreeAllRs(thd);
    try {
      tx_model->abort_trans(c);
    } catch (const ZPEx &) {
      FreeAllRs(thd);
      tx_model->clean_trans(c);
    }
    throw;
  }
}

uint32_t ld_be32(const char *p) {
  const auto *u = reinterpret_cast<const uint8_t *>(p);
  return static_cast<uint32_t>(u[0]) << 24 | static_cast<uint32_t>(u[1]) << 16 | static_cast<uint32_t>(u[2]) << 8 | u[3];
}

}  // namespace

// ---- LoadInsert --------------------------------------------------------------

LoadInsert::LoadInsert(Table *t, bool granted, TableLoader *l)
    : loader(l), table(t), chains(nullptr), chain_num(ld_chain_num(t)), lock_granted(granted), qhead(nullptr),
      qtail(nullptr), err_no(0) {
  chains = static_cast<PartiImport1 **>(mc_alloc0(&l->arena->head, sizeof(PartiImport1 *) * static_cast<size_t>(chain_num)));
  pthread_mutex_init(&mutex, nullptr);
  sem_init(&free_batch, 0, TableLoader::BATCH_QUEUE);
  sem_init(&batch_ready, 0, 0);
}

LoadInsert::~LoadInsert() {
  for (int i = 0; i < chain_num; i++) {
    if (chains[i] == nullptr) continue;
    chains[i]->discard();
    chains[i]->~PartiImport1();
    mc_free(chains[i]);
  }
  mc_free(chains);
  pthread_mutex_destroy(&mutex);
  sem_destroy(&free_batch);
  sem_destroy(&batch_ready);
}

void LoadInsert::insert_list(MemCtx *, LoadBatch *batch) {
  ld_wait(&free_batch);
  {
    MutexGuard g(&mutex);
    if (err_no != 0) {
      const int e = err_no;
      g.unlock();
      zp_raise2(ZP_ERROR, e);
      return;
    }
    batch->next = nullptr;
    if (qtail != nullptr)
      qtail->next = batch;
    else
      qhead = batch;
    qtail = batch;
  }
  sem_post(&batch_ready);
}

void LoadInsert::flush(MemCtx *arena) {
  auto *end = static_cast<LoadBatch *>(mc_alloc(arena, sizeof(LoadBatch)));
  end->n = -1;
  end->next = nullptr;
  {
    MutexGuard g(&mutex);
    if (qtail != nullptr)
      qtail->next = end;
    else
      qhead = end;
    qtail = end;
  }
  sem_post(&batch_ready);
}

// Contract: batches in queue order, each image routed (1142, 1143) to its
// chain; after the end mark every chain ships what it buffers. Once the
// load is dropped, batches and buffered rows are freed unstored. An error
// stops the task: it is recorded, and the free-batch count is raised once
// per parse task so that none stays blocked handing a batch to it.
void LoadInsert::do_insert() {
  try {
    ld_in_own_trans([&] {
      for (;;) {
        ld_wait(&batch_ready);
        LoadBatch *b = nullptr;
        {
          MutexGuard g(&mutex);
          b = qhead;
          qhead = b->next;
          if (qhead == nullptr) qtail = nullptr;
        }
        sem_post(&free_batch);
        if (b->n < 0) {
          mc_free(b);
          break;
        }
        if (__atomic_load_n(&loader->dropping, __ATOMIC_ACQUIRE)) {
          // A load given up stores nothing more: its rows would only be
          // undone by the rollback that follows.
          for (int i = 0; i < b->n; i++) mc_free(b->rows[i]);
          mc_free(b);
          continue;
        }
        for (int i = 0; i < b->n; i++) {
          Row *r = b->rows[i];
          const int c = imp_route(table, r);
          if (c < 0 || c >= chain_num || table->gsto_nos == nullptr || table->gsto_nos[c] == 0)
            zp_raise(ZP_ERROR, ERR_NO_PARTI);
          if (chains[c] == nullptr) {
            void *m = mc_alloc(&loader->arena->head, sizeof(PartiImport1));
            chains[c] = new (m) PartiImport1(table->gsto_nos[c], table->pctfree, lock_granted);
            chains[c]->owner = loader->owner;
            chains[c]->given_up = &loader->dropping;
          }
          b->rows[i] = nullptr;
          chains[c]->insert(r);
        }
        mc_free(b);
      }
      const bool dropped = __atomic_load_n(&loader->dropping, __ATOMIC_ACQUIRE);
      for (int i = 0; i < chain_num; i++)
        if (chains[i] != nullptr) {
          if (dropped)
            chains[i]->discard();
          else
            chains[i]->flush();
        }
    });
  } catch (const ZPEx &e) {
    {
      MutexGuard g(&mutex);
      if (err_no == 0) err_no = e.number != 0 ? e.number : ERR_NO_SUPPORT;
    }
    for (int j = 0; j < loader->parse_num; j++) sem_post(&free_batch);
  }
}

int64_t LoadInsert::rows_stored() const {
  int64_t n = 0;
  for (int i = 0; i < chain_num; i++)
    if (chains[i] != nullptr) n += chains[i]->stored;
  return n;
}

// ---- TableLoader -------------------------------------------------------------

int TableLoader::parse_tasks(int parallel) {
  int p = parallel >> 16;
  if (p <= 0) p = 1;
  return p > MAX_PARSE ? MAX_PARSE : p;
}

int TableLoader::insert_tasks(int parallel) {
  int i = parallel & 0xFFFF;
  if (i == 0) i = 1;
  return i > MAX_INSERT ? MAX_INSERT : i;
}

TableLoader::TableLoader(Table *t, char sep, int parallel)
    : table(t), separator(sep), parse_num(parse_tasks(parallel)), insert_num(insert_tasks(parallel)), next_parse(0),
      next_insert(0), qhead(nullptr), qtail(nullptr), arena(nullptr), parse_arena{}, inserts(nullptr),
      lock_granted(false), flushed(false), err_no(0), err_row(0), err_info(curr_thd()), queued_rows(0), stored(0) {
  Thd *thd = curr_thd();
  sess_cset = thd->sess_cset;
  work_cset = thd->work_cset;
  std::memcpy(time_fmt, thd->time_fmt, sizeof time_fmt);
  db_id = thd->db_id;
  user_id = thd->user_id;
  schema_id = thd->schema_id;
  owner = thd->curr_trans;
  arena = create_bin_mem(&g_mem.head, 2 * 1024 * 1024, true, 110);
  for (int j = 0; j < parse_num; j++) parse_arena[j] = create_bin_mem(&g_mem.head, 4 * 1024 * 1024, true, 110);
  lock_granted = glock(imp_lock_id(t), LOCK_X, 1000) != LOCK_NOT_GRANTED;
  inserts = static_cast<LoadInsert **>(mc_alloc0(&arena->head, sizeof(LoadInsert *) * static_cast<size_t>(insert_num)));
  for (int k = 0; k < insert_num; k++) {
    void *m = mc_alloc(&arena->head, sizeof(LoadInsert));
    inserts[k] = new (m) LoadInsert(t, k == 0 && lock_granted, this);
  }
  pthread_mutex_init(&mutex, nullptr);
  pthread_mutex_init(&lob_mutex, nullptr);
  sem_init(&free_pice, 0, PIECE_QUEUE);
  sem_init(&pice_ready, 0, 0);
  sem_init(&done, 0, 0);
  // The parse tasks and the insert tasks write the session's undo too.
  trans_share_begin(owner);
  for (int j = 0; j < parse_num; j++) add_task(TASK_LOAD_PARSE, this, 2, static_cast<unsigned>(j));
  for (int k = 0; k < insert_num; k++) add_task(TASK_LOAD_INSERT, this, 2, static_cast<unsigned>(k));
}

TableLoader::~TableLoader() {
  if (!flushed) {
    try {
      flush();
    } catch (const ZPEx &) {
    }
  }
  if (lock_granted) gunlock(imp_lock_id(table), LOCK_X);
}

LPice *TableLoader::lpice_alloc(int n, int len) {
  if (len < 0) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  auto *p = static_cast<LPice *>(mc_alloc(&arena->head, sizeof(LPice) + static_cast<size_t>(len) + 8));
  p->n = n;
  p->len = len;
  p->first_row = 0;
  return p;
}

void TableLoader::insert_pice(LPice *pice) {
  ld_wait(&free_pice);
  auto *c = static_cast<PieceCell *>(mc_alloc(&arena->head, sizeof(PieceCell)));
  c->next = nullptr;
  c->pice = pice;
  {
    MutexGuard g(&mutex);
    if (err_no != 0) {
      const int e = err_no;
      g.unlock();
      mc_free(c);
      sem_post(&free_pice);
      raise_recorded(e);
      return;
    }
    pice->first_row = queued_rows;
    queued_rows += pice->n;
    if (qtail != nullptr)
      qtail->next = c;
    else
      qhead = c;
    qtail = c;
  }
  sem_post(&pice_ready);
}

// Contract (parse task): pieces until its end mark; per row, as one step
// that may fail: the row's length checked against the piece and against
// max_allow_lob_len (1160: the rest of the piece cannot be framed, so it
// ends the task whatever the error mode), text2record, the record check,
// the LOB step, the image in this task's arena, and the hand-over of a full
// batch. A user-level error of that step is handled by stream_import_error
// (0 ends the task, 1 traces the row, 2 passes over it); the hand-over of
// the batch left at the end of a piece is outside it. The task's error is
// recorded for the receiver's next piece and for flush.
void TableLoader::do_parse() {
  int j = 0;
  {
    MutexGuard g(&mutex);
    j = next_parse++;
  }
  Thd *thd = curr_thd();
  ImpBoundWork::Session sess{};
  sess.owner = owner;
  sess.sess_cset = sess_cset;
  sess.work_cset = work_cset;
  std::memcpy(sess.time_fmt, time_fmt, sizeof time_fmt);
  sess.db_id = db_id;
  sess.user_id = user_id;
  sess.schema_id = schema_id;
  MemCtx *pa = &parse_arena[j]->head;
  int k = j % insert_num;
  int err = 0;
  int64_t bad_row = 0;
  std::optional<ThdErrSave> bad_info;
  LoadBatch *batch = nullptr;
  auto hand_on = [&] {
    LoadBatch *b = batch;
    batch = nullptr;
    const int to = k;
    k = (k + 1) % insert_num;
    if (load_batch_hook != nullptr) load_batch_hook(to, b->n);
    inserts[to]->insert_list(pa, b);
  };
  const uint64_t limit = static_cast<uint64_t>(max_allow_lob_len > 0 ? max_allow_lob_len : 1) << 20;
  try {
    // The LOBs of the rows are made in the session's transaction, with
    // undo: they go with the load's rows when it is rolled back.
    ImpBoundWork bound(sess);
    Record *rec = make_record(pa, table->field_num);
    for (;;) {
      ld_wait(&pice_ready);
      PieceCell *c = nullptr;
      {
        MutexGuard g(&mutex);
        c = qhead;
        qhead = c->next;
        if (qhead == nullptr) qtail = nullptr;
      }
      sem_post(&free_pice);
      LPice *pc = c->pice;
      mc_free(c);
      if (pc == nullptr) break;
      if (__atomic_load_n(&dropping, __ATOMIC_ACQUIRE)) {
        mc_free(pc);
        continue;
      }
      char *p = pc->data;
      char *const end = pc->data + pc->len;
      for (int r = 0; r < pc->n; r++) {
        if (end - p < 4) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
        const uint32_t len = ld_be32(p);
        p += 4;
        if (len > limit || len > static_cast<uint64_t>(end - p)) zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
        char *row = p;
        p += len;
        const char kept = row[len];
        row[len] = 0;
        bool lobs_made = false;
        try {
          if (text2record(table, row, static_cast<int>(len), separator, rec)) {
            check_insert_record(table, rec);
            if (table->lob_num > 0) {
              // The LOB store's short locks are the session transaction's,
              // shared by every parse task: one task stores LOBs at a time.
              MutexGuard one(&lob_mutex);
              try_insert_blob(table, rec, 0);
            }
            lobs_made = true;
            Row *img = make_heap_row(pa, table, rec, table->compress_level > 0);
            if (batch == nullptr) {
              batch = static_cast<LoadBatch *>(mc_alloc(pa, sizeof(LoadBatch)));
              batch->n = 0;
            }
            batch->rows[batch->n++] = img;
            if (batch->n == LoadBatch::CAP) {
              lobs_made = false;  // handed on: the batch's rows are the insert task's
              hand_on();
            }
          }
        } catch (const ZPEx1 &) {
          // A row given up after its LOBs were made gives them up too (freed
          // once the load commits).
          if (lobs_made) {
            ThdErrSave e(thd);
            try {
              MutexGuard one(&lob_mutex);
              try_delete_blob(table, rec, 0);
            } catch (const ZPEx &) {
            }
            e.restore(thd);
          }
          if (stream_import_error == 0) {
            row[len] = kept;
            bad_row = pc->first_row + r + 1;
            bad_info.emplace(thd);
            throw;
          }
          if (stream_import_error == 1) reg_sys_trace("IMPORT_ERROR", "error data: %s", row);
        }
        row[len] = kept;
      }
      if (batch != nullptr && batch->n > 0) hand_on();
      mc_free(pc);
    }
    mc_free(rec);
  } catch (const ZPEx &e) {
    err = e.number != 0 ? e.number : ERR_NO_SUPPORT;
    FreeAllRs(thd);  // what the failed row left held
  }
  if (err != 0) {
    {
      MutexGuard g(&mutex);
      if (err_no == 0) {
        err_no = err;
        if (bad_info && bad_info->number == err) {
          err_row = bad_row;
          err_info = *bad_info;
        }
      }
    }
    sem_post(&free_pice);
  }
  sem_post(&done);
}

void TableLoader::do_insert() {
  int k = 0;
  {
    MutexGuard g(&mutex);
    k = next_insert++;
  }
  inserts[k]->do_insert();
  sem_post(&done);
}

void TableLoader::flush(bool watch_stop) {
  if (flushed) return;
  flushed = true;
  bool stopped = false;
  auto wait_done = [&] { ld_wait_watched(&done, watch_stop, &stopped, &dropping); };
  {
    MutexGuard g(&mutex);
    for (int j = 0; j < parse_num; j++) {
      auto *c = static_cast<PieceCell *>(mc_alloc(&arena->head, sizeof(PieceCell)));
      c->next = nullptr;
      c->pice = nullptr;
      if (qtail != nullptr)
        qtail->next = c;
      else
        qhead = c;
      qtail = c;
      sem_post(&pice_ready);
    }
  }
  for (int j = 0; j < parse_num; j++) wait_done();
  for (int k = 0; k < insert_num; k++) inserts[k]->flush(&parse_arena[0]->head);
  for (int k = 0; k < insert_num; k++) wait_done();
  trans_share_end(owner);
  int err = err_no;
  for (int k = 0; k < insert_num; k++) {
    stored += inserts[k]->rows_stored();
    if (err == 0) err = inserts[k]->err_no;
  }
  // The stored blocks carry no redo: they reach the disk before the caller
  // commits. A dropped load is rolled back, its blocks need not. With
  // watch_stop the checkpoint is waited for only while the session is not
  // stopped: a stop meanwhile drops the load as one seen above does.
  // A checkpoint that fails leaves the rows without a durable copy: its
  // error is raised once the tasks' resources are released, and the load
  // is not to be committed (unsaved).
  bool dropped = __atomic_load_n(&dropping, __ATOMIC_ACQUIRE);
  std::optional<ThdErrSave> chkpt_err;
  if (stored > 0 && !dropped) {
    try {
      if (!watch_stop) {
        if (max_node_num >= 2) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
        forcibly_checkpoint(true);
      } else if (!sys_checkpoint_watched()) {
        stopped = dropped = true;
        __atomic_store_n(&dropping, true, __ATOMIC_RELEASE);
      }
    } catch (const ZPEx &) {
      Thd *th = curr_thd();
      chkpt_err.emplace(th);
      th->err_level = 0;
      unsaved = true;
    }
  }
  // A dropped load is rolled back: the stores its tasks appended leave
  // their chains in one cut per chain and task now (PartiImport1::
  // cut_appended), not one by one in the rollback; a failed cut leaves
  // them to the rollback.
  if (dropped) {
    Thd *th = curr_thd();
    ThdErrSave kept(th);
    for (int k = 0; k < insert_num; k++)
      for (int i = 0; i < inserts[k]->chain_num; i++)
        if (inserts[k]->chains[i] != nullptr) {
          try {
            inserts[k]->chains[i]->cut_appended();
          } catch (const ZPEx &) {
          }
        }
    kept.restore(th);
  }
  for (int k = 0; k < insert_num; k++) inserts[k]->~LoadInsert();
  destroy_mem_ctx(&arena->head);
  for (int j = 0; j < parse_num; j++) destroy_mem_ctx(&parse_arena[j]->head);
  arena = nullptr;
  pthread_mutex_destroy(&mutex);
  pthread_mutex_destroy(&lob_mutex);
  sem_destroy(&free_pice);
  sem_destroy(&pice_ready);
  sem_destroy(&done);
  if (chkpt_err) {
    chkpt_err->restore(curr_thd());
    zp_raise0();
  }
  if (stopped) zp_raise(4, ERR_ABORT);
  if (err != 0) raise_recorded(err);
}

void TableLoader::raise_recorded(int e) {
  if (err_row != 0 && e == err_no) {
    err_info.restore(curr_thd());
    zp_raise0();
  }
  zp_raise2(ZP_ERROR, e);
}

int64_t TableLoader::rows_stored() const { return stored; }
