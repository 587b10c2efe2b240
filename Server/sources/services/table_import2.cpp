// TableImport2: row images stored by pool tasks in the caller's transaction
// (see table_import.h).
#include <cerrno>
#include <cstring>

#include "catalog/heap_table.h"
#include "catalog/iot_table.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/memctx.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "services/table_import.h"
#include "sql/import_query.h"
#include "storage/row_image.h"
#include "txn/lock.h"
#include "txn/transctl.h"

void (*imp2_store_hook)(int64_t taken) = nullptr;

namespace {

void imp2_wait(sem_t *s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void imp2_task(void *d) { static_cast<TableImport2 *>(d)->do_import(); }

// The rebuild of a table that is not a heap table stores the rows of its
// copy through TableImport2, without undo: a failed rebuild drops the copy.
void *imp2_rebuild_begin(Table *t) {
  auto *imp = new_import<TableImport2>(curr_mem(), t);
  imp->row_flags |= ROW_MODE_NO_UNDO;
  return imp;
}
void imp2_rebuild_row(void *imp, Record *rec) { static_cast<TableImport2 *>(imp)->insert(rec); }
void imp2_rebuild_end(void *imp) {
  auto *i = static_cast<TableImport2 *>(imp);
  try {
    i->flush();
  } catch (...) {
    release_import(i);
    throw;
  }
  release_import(i);
}
void imp2_rebuild_abort(void *imp) {
  auto *i = static_cast<TableImport2 *>(imp);
  try {
    i->flush();
  } catch (const ZPEx &) {
  }
  release_import(i);
}

struct Imp2Registrar {
  Imp2Registrar() { task_handler_tab[TASK_TABLE_IMPORT] = imp2_task; }
};
const Imp2Registrar imp2_registrar;

ImpBoundWork::Session settings_of(const Thd *t) {
  ImpBoundWork::Session s{};
  s.owner = t->curr_trans;
  s.sess_cset = t->sess_cset;
  s.work_cset = t->work_cset;
  std::memcpy(s.time_fmt, t->time_fmt, sizeof s.time_fmt);
  s.db_id = t->db_id;
  s.user_id = t->user_id;
  s.schema_id = t->schema_id;
  return s;
}

void give_settings(Thd *t, const ImpBoundWork::Session &s) {
  t->sess_cset = s.sess_cset;
  t->work_cset = s.work_cset;
  std::memcpy(t->time_fmt, s.time_fmt, sizeof s.time_fmt);
  t->db_id = s.db_id;
  t->user_id = s.user_id;
  t->schema_id = s.schema_id;
}

}  // namespace

void install_rebuild_import() {
  imp_bulk_hooks = ImpBulkHooks{imp2_rebuild_begin, imp2_rebuild_row, imp2_rebuild_end, imp2_rebuild_abort};
}

// ---- ImpBoundWork -----------------------------------------------------------------

ImpBoundWork::Session ImpBoundWork::Session::of_caller() { return settings_of(curr_thd()); }

ImpBoundWork::ImpBoundWork(const Session &s) {
  Thd *t = curr_thd();
  saved_ = settings_of(t);
  give_settings(t, s);
  bind_trans(s.owner);
}

ImpBoundWork::~ImpBoundWork() {
  Thd *t = curr_thd();
  bind_trans(saved_.owner);
  give_settings(t, saved_);
  // A stop of the owner's work marked this thread while it was bound: the
  // worker's next task must not fail on it.
  int32_t expect = ABORT_BY_ADMIN;
  __atomic_compare_exchange_n(&t->abort_code, &expect, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// ---- TableImport2 -----------------------------------------------------------------

TableImport2::TableImport2(Table *t)
    : TableImport(t), row_flags(ROWOP_IMPORT), session(ImpBoundWork::Session::of_caller()), arena(nullptr),
      qhead(nullptr), qtail(nullptr), err_no(0), err_info(curr_thd()), stored(0), taken(0), flushed(false) {
  if (session.owner == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  arena = create_bin_mem(&g_mem.head, 2 * 1024 * 1024, true, 110);
  pthread_mutex_init(&mutex, nullptr);
  pthread_mutex_init(&store_mutex, nullptr);
  sem_init(&free_slot, 0, QUEUE);
  sem_init(&ready, 0, 0);
  sem_init(&finished, 0, 0);
  trans_share_begin(session.owner);
  for (int i = 0; i < WORKERS; i++) add_task(TASK_TABLE_IMPORT, this, 2, static_cast<unsigned>(i));
}

TableImport2::~TableImport2() {
  if (!flushed) {
    try {
      flush();
    } catch (const ZPEx &) {
    }
  }
}

void TableImport2::insert(Record *rec) {
  void *img = table->table_type == TAB_IOT
                  ? static_cast<void *>(make_iot_row(&arena->head, rec))
                  : static_cast<void *>(make_heap_row(&arena->head, table, rec, table->compress_level > 0));
  imp2_wait(&free_slot);
  MutexGuard g(&mutex);
  if (err_no != 0) {
    g.unlock();
    mc_free(img);
    sem_post(&free_slot);
    err_info.restore(curr_thd());
    zp_raise0();
  }
  auto *c = static_cast<Cell *>(mc_alloc(&arena->head, sizeof(Cell)));
  c->next = nullptr;
  c->image = img;
  if (qtail != nullptr)
    qtail->next = c;
  else
    qhead = c;
  qtail = c;
  g.unlock();
  sem_post(&ready);
}

// Contract (a task): images in queue order until its end mark, each stored
// in the caller's transaction; the first error stops the task: it is
// recorded (the first of all tasks is kept, with its message) and one slot
// is given back so that a caller waiting for room sees it. The rows still
// queued are stored by the other tasks, or dropped by flush when none is
// left.
void TableImport2::do_import() {
  int64_t mine = 0;
  bool failed = false;
  {
    ImpBoundWork bound(session);
    try {
      for (;;) {
        imp2_wait(&ready);
        Cell *c = nullptr;
        int64_t nth = 0;
        {
          MutexGuard g(&mutex);
          c = qhead;
          qhead = c->next;
          if (qhead == nullptr) qtail = nullptr;
          if (c->image != nullptr) nth = ++taken;
        }
        void *img = c->image;
        mc_free(c);
        if (img == nullptr) break;
        struct ImgFree {
          void *p;
          ~ImgFree() { mc_free(p); }
        } free_img{img};
        if (imp2_store_hook != nullptr) imp2_store_hook(nth);
        // The short locks of a store (its allocation lock, a let's lock)
        // are held by the transaction, so a second thread of it would pass
        // them while the first holds them: the tasks store one at a time.
        MutexGuard one(&store_mutex);
        if (table->table_type == TAB_IOT)
          import_iot_table(table, static_cast<char *>(img), row_flags);
        else
          import_heap_table(table, static_cast<Row *>(img), row_flags);
        mine++;
        sem_post(&free_slot);
      }
    } catch (const ZPEx &e) {
      failed = true;
      Thd *thd = curr_thd();
      FreeAllRs(thd);  // what the failed row left held
      MutexGuard g(&mutex);
      if (err_no == 0) {
        err_no = e.number != 0 ? e.number : ERR_NO_SUPPORT;
        err_info = ThdErrSave(thd);
        if (err_info.number == 0) err_info.number = err_no;
      }
    }
  }
  {
    MutexGuard g(&mutex);
    stored += mine;
  }
  if (failed) sem_post(&free_slot);
  sem_post(&finished);
}

void TableImport2::flush() {
  if (flushed) return;
  flushed = true;
  {
    MutexGuard g(&mutex);
    for (int i = 0; i < WORKERS; i++) {
      auto *c = static_cast<Cell *>(mc_alloc(&arena->head, sizeof(Cell)));
      c->next = nullptr;
      c->image = nullptr;
      if (qtail != nullptr)
        qtail->next = c;
      else
        qhead = c;
      qtail = c;
      sem_post(&ready);
    }
  }
  // A task that stopped on an error leaves its end mark to the others; when
  // every task stopped, the marks (and rows) left are dropped with the arena.
  for (int i = 0; i < WORKERS; i++) imp2_wait(&finished);
  trans_share_end(session.owner);
  destroy_mem_ctx(&arena->head);
  arena = nullptr;
  qhead = qtail = nullptr;
  pthread_mutex_destroy(&mutex);
  pthread_mutex_destroy(&store_mutex);
  sem_destroy(&free_slot);
  sem_destroy(&ready);
  sem_destroy(&finished);
  if (err_no != 0) {
    err_info.restore(curr_thd());
    zp_raise0();
  }
}
