// The pool of transaction control blocks and the binding of threads to them.
#include "txn/transctl.h"

#include <cstring>
#include <unistd.h>

#include "frame/error.h"
#include "frame/logfile.h"

pthread_mutex_t trans_pool_spin = PTHREAD_MUTEX_INITIALIZER;
TransCtl *free_trans_list = nullptr;
int free_trans_num = 0;
int64_t trans_lock_id_seq = 0;

// Zero-filled storage is the default-initialised mutex, so the array is usable
// before any constructor runs.
pthread_mutex_t trans_op_lock[256];

static inline void ring_init(ThdLink *r) { r->prev = r->next = r; }
static inline bool ring_empty(const ThdLink *r) { return r->next == r; }
static inline void ring_unlink(ThdLink *n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = n;
}
static inline void ring_append(ThdLink *head, ThdLink *n) {
  n->prev = head->prev;
  n->next = head;
  head->prev->next = n;
  head->prev = n;
}

static void trace_lock_list(const TransCtl *ctl, const char *when) {
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on %s",
                (int)ctl->node_id, (long)ctl->trans_id, ctl->ref, ctl->type, (long)ctl->lock_id, when);
}

TransCtl *take_trans_ctl() {
  TransCtl *ctl;
  pthread_mutex_lock(&trans_pool_spin);
  if (!free_trans_list) {
    int64_t id = ++trans_lock_id_seq;
    pthread_mutex_unlock(&trans_pool_spin);
    ctl = static_cast<TransCtl *>(mc_alloc0(&g_mem.head, sizeof(TransCtl)));
    ctl->lock_id = id;
  } else {
    ctl = free_trans_list;
    free_trans_list = ctl->free_next;
    free_trans_num--;
    pthread_mutex_unlock(&trans_pool_spin);
    // A block given back with lock owners still linked: those locks belong to
    // no live transaction. Without the lock manager nothing can link owners,
    // so the ring is only reset here.
    if (ctl->lock_list.next && !ring_empty(&ctl->lock_list)) trace_lock_list(ctl, "creating");
    int64_t id = ctl->lock_id;
    std::memset(static_cast<void *>(ctl), 0, sizeof(TransCtl));
    ctl->lock_id = id;
  }
  ctl->op_lock_idx = (uint8_t)(ctl->lock_id & 0xFF);
  init_link_mem(&ctl->mem, false, &tran_mem[ctl->lock_id & 3].head);
  ctl->active = 1;
  ctl->node_id = 0;
  ring_init(&ctl->lock_list);
  ring_init(&ctl->thds);
  return ctl;
}

void give_back_trans_ctl(TransCtl *ctl) {
  if (ctl->undo_log) {
    delay_free_undo(ctl->undo_log);
    ctl->undo_log = nullptr;
  }
  ctl->mem.head.clear(&ctl->mem.head);
  if (!ring_empty(&ctl->lock_list)) {
    trace_lock_list(ctl, "deleting");
    sleep(2);
  }
  ctl->active = 0;
  pthread_mutex_lock(&trans_pool_spin);
  ctl->free_next = free_trans_list;
  free_trans_list = ctl;
  free_trans_num++;
  pthread_mutex_unlock(&trans_pool_spin);
}

void thd_take_trans(Thd *thd) {
  TransCtl *ctl = take_trans_ctl();
  thd->own_trans = ctl;
  thd->curr_trans = ctl;
  ring_init(&thd->trans_link);
  pthread_mutex_t *m = &trans_op_lock[ctl->op_lock_idx];
  pthread_mutex_lock(m);
  ring_append(&ctl->thds, &thd->trans_link);
  pthread_mutex_unlock(m);
}

void thd_give_back_trans(Thd *thd) {
  TransCtl *cur = thd->curr_trans;
  if (cur && thd->trans_link.next) {
    pthread_mutex_t *m = &trans_op_lock[cur->op_lock_idx];
    pthread_mutex_lock(m);
    ring_unlink(&thd->trans_link);
    pthread_mutex_unlock(m);
  }
  thd->curr_trans = nullptr;
  if (thd->own_trans) give_back_trans_ctl(thd->own_trans);
  thd->own_trans = nullptr;
}

void bind_trans(TransCtl *ctl) {
  Thd *thd = curr_thd();
  if (thd->curr_trans == ctl) return;
  if (!thd->trans_link.next) ring_init(&thd->trans_link);
  if (TransCtl *old = thd->curr_trans) {
    pthread_mutex_t *m = &trans_op_lock[old->op_lock_idx];
    pthread_mutex_lock(m);
    ring_unlink(&thd->trans_link);
    pthread_mutex_unlock(m);
    thd->curr_trans = nullptr;
  }
  if (!ctl) return;
  pthread_mutex_t *m = &trans_op_lock[ctl->op_lock_idx];
  pthread_mutex_lock(m);
  ring_append(&ctl->thds, &thd->trans_link);
  thd->curr_trans = ctl;
  pthread_mutex_unlock(m);
}
