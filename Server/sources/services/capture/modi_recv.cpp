// Receiving and writing changes; see modi_recv.h.
#include "services/capture/modi_recv.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/modi_iface.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_send.h"
#include "txn/autonomous.h"
#include "txn/rtrans_iface.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/string/bool_type.h"
#include "types/zpvar.h"

volatile bool modi_srv_started = false;
int64_t vtask_modi_num = 0, vtaskcommit_modi_num = 0, vtaskroll_modi_num = 0;

namespace mrecv {

void local_ack(int node, int64_t tran_id, bool failed) {
  if (node == my_node_id) {
    on_modi_commit_ack(static_cast<uint64_t>(tran_id), failed);
    return;
  }
  // The remote-transaction controls to another node come with the cluster's
  // messaging; until then a commit of another node cannot have reached here.
  reg_sys_trace("ZMODI", "no route for the commit answer of trans(%d,%ld)", node, (long)tran_id);
}

}  // namespace mrecv
using namespace mrecv;

void (*modi_ack_fn)(int node, int64_t tran_id, bool failed) = local_ack;

// A commit waiting for its records: the receive thread holds one count
// while it queues them, each queued partition entry one more; the last
// release acknowledges.
struct ModiAck {
  int32_t pending;
  uint16_t node;
  bool strict;
  bool failed;
  int64_t tran_id;
};

namespace mrecv {

void ack_release(ModiAck *a) {
  if (__atomic_sub_fetch(&a->pending, 1, __ATOMIC_ACQ_REL) != 0) return;
  modi_ack_fn(a->node, a->tran_id, __atomic_load_n(&a->failed, __ATOMIC_ACQUIRE));
  std::free(a);
}

struct ModiTrans;

struct ModiTransParti {
  ModiTransParti *next;                // in its transaction's list
  ModiTransParti *cprev, *cnext;       // in its partition's commit list
  ModiData *items, *items_tail;
  uint16_t src;
  uint8_t parti;
  int64_t tran_id;
  bool major;
  uint8_t state;  // bit 0 own commit, bit 1 major's notice (on the commit list)
  int64_t notice_time;
  ModiTrans *trans;
};

struct ModiTrans {
  ModiTrans *prev, *next;  // bucket
  ModiTransParti *partis;
  int64_t tran_id;
  uint16_t src;
  int64_t commit_time;
};

pthread_mutex_t modi_hash_spin = PTHREAD_MUTEX_INITIALIZER;
ModiTrans **modi_hash_tab = nullptr;
int modi_hash_size = 0;
struct CommitList {
  ModiTransParti *head, *tail;
};
CommitList commit2_lists[MODI_PARTI_MAX];

pthread_mutex_t modi_msg_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t modi_msg_sema;
ModiMsg *modi_msg_head = nullptr, *modi_msg_tail = nullptr;
int modi_msg_len = 0;          // messages queued since the last take
bool modi_msg_posted = false;  // a wake-up of the receive thread is pending

pthread_mutex_t writer_no_mu = PTHREAD_MUTEX_INITIALIZER;
int writer_next_no = 0;

ModiTrans *find_trans(int64_t tran, uint16_t src) {
  if (modi_hash_tab == nullptr) return nullptr;
  for (ModiTrans *t = modi_hash_tab[static_cast<uint64_t>(tran) % static_cast<uint64_t>(modi_hash_size)]; t != nullptr;
       t = t->next)
    if (t->tran_id == tran && t->src == src) return t;
  return nullptr;
}

ModiTrans *new_trans(int64_t tran, uint16_t src) {
  auto *t = static_cast<ModiTrans *>(std::calloc(1, sizeof(ModiTrans)));
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  t->tran_id = tran;
  t->src = src;
  ModiTrans **b = &modi_hash_tab[static_cast<uint64_t>(tran) % static_cast<uint64_t>(modi_hash_size)];
  // At the tail of its bucket.
  ModiTrans *last = *b;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last == nullptr) *b = t;
  else {
    last->next = t;
    t->prev = last;
  }
  vtask_modi_num++;
  return t;
}

void free_trans(ModiTrans *t) {
  ModiTrans **b = &modi_hash_tab[static_cast<uint64_t>(t->tran_id) % static_cast<uint64_t>(modi_hash_size)];
  if (t->prev != nullptr) t->prev->next = t->next;
  else *b = t->next;
  if (t->next != nullptr) t->next->prev = t->prev;
  std::free(t);
}

ModiTransParti *new_parti(ModiTrans *t, uint8_t parti, bool major) {
  auto *p = static_cast<ModiTransParti *>(std::calloc(1, sizeof(ModiTransParti)));
  if (p == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  p->src = t->src;
  p->tran_id = t->tran_id;
  p->parti = parti;
  p->major = major;
  p->trans = t;
  ModiTransParti **tail = &t->partis;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = p;
  return p;
}

void commit_list_append(ModiTransParti *p) {
  CommitList &l = commit2_lists[p->parti];
  p->cnext = nullptr;
  p->cprev = l.tail;
  if (l.tail != nullptr) l.tail->cnext = p;
  else l.head = p;
  l.tail = p;
}

void commit_list_remove(ModiTransParti *p) {
  CommitList &l = commit2_lists[p->parti];
  if (p->cprev != nullptr) p->cprev->cnext = p->cnext;
  else if (l.head == p) l.head = p->cnext;
  if (p->cnext != nullptr) p->cnext->cprev = p->cprev;
  else if (l.tail == p) l.tail = p->cprev;
  p->cprev = p->cnext = nullptr;
}

void free_items(ModiData *d) {
  while (d != nullptr) {
    ModiData *n = d->next;
    modi_item_free(d);
    d = n;
  }
}

// Takes the entry off its transaction's list (and its commit list) and frees it.
void unlink_parti(ModiTransParti *p) {
  ModiTrans *t = p->trans;
  for (ModiTransParti **q = &t->partis; *q != nullptr; q = &(*q)->next)
    if (*q == p) {
      *q = p->next;
      break;
    }
  if (p->state & 2) commit_list_remove(p);
  free_items(p->items);
  std::free(p);
}

// Queues a chain of items of one partition for its writer in one take of
// the queue; only a chain that finds the queue empty wakes the writer, which
// then finds the whole chain.
void write_items(ModiData *head, ModiData *tail) {
  MLogParti &s = modi_partis[item_parti(head)];
  bool was_empty;
  {
    MutexGuard g(&s.q_mu);
    tail->next = nullptr;
    was_empty = s.q_head == nullptr;
    if (s.q_tail != nullptr) s.q_tail->next = head;
    else s.q_head = head;
    s.q_tail = tail;
  }
  if (was_empty) sem_post(&s.q_sem);
}

// Writing a held entry: every item gets the commit time and goes to the
// partition's write queue in order, in one chain; a waiting commit is
// attached to them.
void write_entry(ModiTransParti *p, int64_t commit_time, ModiAck *ack) {
  ModiData *d = p->items;
  ModiData *tail = p->items_tail;
  p->items = p->items_tail = nullptr;
  if (d != nullptr) {
    if (ack != nullptr) __atomic_add_fetch(&ack->pending, 1, __ATOMIC_ACQ_REL);
    for (ModiData *e = d; e != nullptr; e = e->next) {
      modi_wr<int64_t>(e->hdr, RH_CTIME, commit_time);
      e->ack = ack;
      e->ack_last = ack != nullptr && e == tail;
    }
    write_items(d, tail);
  }
  unlink_parti(p);
}

void drop_items_if(ModiTransParti *p, bool by_sp, int32_t value) {
  ModiData **q = &p->items;
  ModiData *last = nullptr;
  while (*q != nullptr) {
    ModiData *d = *q;
    if ((by_sp && d->sp_no >= value) || (!by_sp && d->cmd_no == value)) {
      *q = d->next;
      modi_item_free(d);
    } else {
      last = d;
      q = &d->next;
    }
  }
  p->items_tail = last;
}

// Drains the partition's commit list from its head: an entry with both the
// commit and the notice is written; one with the notice alone holds the rest
// back until it is 600 seconds older than this commit.
void drain_commit_list(uint8_t parti, int64_t commit_time) {
  CommitList &l = commit2_lists[parti];
  while (ModiTransParti *h = l.head) {
    if (h->state != 3 && commit_time - h->notice_time <= 599999999) break;
    if (h->state == 2)
      reg_sys_trace("MODI", "timeout write copy(%d,%ld,%d) is major %d", h->src, (long)h->tran_id, h->parti,
                    (int)h->major);
    ModiTrans *t = h->trans;
    write_entry(h, h->notice_time, nullptr);
    if (t->partis == nullptr) free_trans(t);
  }
}

}  // namespace mrecv
using namespace mrecv;

// ---- setup and delivery ------------------------------------------------------------

void init_modi_log_hash_tab(int size) {
  if (modi_hash_tab != nullptr) return;
  sem_init(&modi_msg_sema, 0, 0);
  modi_hash_size = size;
  modi_hash_tab = static_cast<ModiTrans **>(std::calloc(static_cast<size_t>(size), sizeof(ModiTrans *)));
  std::memset(commit2_lists, 0, sizeof commit2_lists);
}

void deliver_modi_msg(ModiMsg *m) {
  if (modi_srv_started) {
    // The receive thread takes the whole queue at each wake-up. A change
    // record is only held until its transaction's control comes, so change
    // records wake it only by the 256 (bounding the queue); a control or a
    // marker wakes it at once. One wake-up is pending at a time.
    bool wake = false;
    {
      MutexGuard g(&modi_msg_spin);
      m->next = nullptr;
      if (modi_msg_tail != nullptr) modi_msg_tail->next = m;
      else modi_msg_head = m;
      modi_msg_tail = m;
      modi_msg_len++;
      if (!modi_msg_posted &&
          (static_cast<uint8_t>(m->buf[MSG_OFF_CLASS]) != MSG_MODI_DAT || modi_msg_len >= 256)) {
        modi_msg_posted = true;
        wake = true;
      }
    }
    if (wake) sem_post(&modi_msg_sema);
    return;
  }
  if (static_cast<uint8_t>(m->buf[MSG_OFF_CLASS]) == MSG_MODI_CTL &&
      static_cast<uint8_t>(m->buf[MC_KIND]) == MODI_CTL_COMMIT) {
    const int node = modi_rd<uint16_t>(m->buf, MC_NODE);
    const int64_t tran = modi_rd<int64_t>(m->buf, MC_TRAN);
    modi_ack_fn(node, tran, false);
    reg_sys_trace("ZMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", node, (long)tran);
  }
  modi_msg_free(m);
}

void reg_modi_item(ModiData *item) {
  MutexGuard g(&modi_hash_spin);
  const int64_t tran = item_tran(item);
  const uint16_t src = item_src(item);
  const uint8_t parti = item_parti(item);
  item->next = nullptr;
  ModiTrans *t = find_trans(tran, src);
  if (t == nullptr) t = new_trans(tran, src);
  ModiTransParti *p = t->partis;
  while (p != nullptr && p->parti != parti) p = p->next;
  if (p == nullptr) p = new_parti(t, parti, modi_partis[parti].major);
  if (p->items_tail != nullptr) p->items_tail->next = item;
  else p->items = item;
  p->items_tail = item;
}

// Contract: kind 2 sets the commit time and writes each major entry (a
// mirror entry waits for the major's notice); the acknowledgement goes to
// the committing node once every record of the transaction is written and,
// when the commit asked for it (value 1), forced to disk; a commit of an
// unknown transaction is acknowledged at once ("null trans commit"). Kind 5
// frees the transaction, 6 its items of savepoints from the value on, 7 the
// items of that command; 14 is the major's notice.
void handle_modi_ctl_msg(const ModiMsg *m) {
  const char *h = m->buf;
  const int64_t tran = modi_rd<int64_t>(h, MC_TRAN);
  const int64_t time = modi_rd<int64_t>(h, MC_TIME);
  const uint8_t kind = static_cast<uint8_t>(h[MC_KIND]);
  const uint16_t node = modi_rd<uint16_t>(h, MC_NODE);
  const int32_t value = modi_rd<int32_t>(h, MC_VALUE);
  const uint8_t parti = static_cast<uint8_t>(h[MC_PARTI]);
  MutexGuard g(&modi_hash_spin);
  ModiTrans *t = find_trans(tran, node);
  if (t == nullptr) {
    if (kind == MODI_CTL_COMMIT) {
      g.unlock();
      modi_ack_fn(node, tran, false);
      reg_sys_trace("MODI", "null trans commit %d,%ld", node, (long)tran);
    } else if (kind == MODI_CTL_NOTICE) {
      ModiTrans *nt = new_trans(tran, node);
      ModiTransParti *p = new_parti(nt, parti, false);
      p->state = 2;
      p->notice_time = time;
      commit_list_append(p);
    }
    return;
  }
  switch (kind) {
    case MODI_CTL_COMMIT: {
      t->commit_time = time;
      auto *ack = static_cast<ModiAck *>(std::calloc(1, sizeof(ModiAck)));
      if (ack == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
      ack->pending = 1;
      ack->node = node;
      ack->tran_id = tran;
      ack->strict = value != 0;
      for (ModiTransParti *p = t->partis, *next = nullptr; p != nullptr; p = next) {
        next = p->next;
        p->state |= 1;
        if (p->major) {
          // A partner's notice (class 66) goes with the cluster's messaging.
          write_entry(p, t->commit_time, ack);
        } else if (p->state & 2) {
          drain_commit_list(p->parti, t->commit_time);
        }
      }
      if (t->partis == nullptr) free_trans(t);
      g.unlock();
      ack_release(ack);
      return;
    }
    case MODI_CTL_ROLLBACK:
      while (t->partis != nullptr) unlink_parti(t->partis);
      free_trans(t);
      vtaskroll_modi_num++;
      return;
    case MODI_CTL_UNDO_SP:
    case MODI_CTL_UNDO_CMD:
      for (ModiTransParti *p = t->partis; p != nullptr; p = p->next) {
        drop_items_if(p, kind == MODI_CTL_UNDO_SP, value);
        if (p->items == nullptr && (p->state & 2))
          reg_sys_trace("MODI",
                        kind == MODI_CTL_UNDO_SP ? "undo to after major commit (%d,%ld,%d) is major %d"
                                                 : "undo cmd after major commit (%d,%ld,%d) is major %d",
                        p->src, (long)p->tran_id, p->parti, (int)p->major);
      }
      vtaskroll_modi_num++;
      return;
    case MODI_CTL_NOTICE: {
      t->commit_time = time;
      ModiTransParti *p = t->partis;
      while (p != nullptr && p->parti != parti) p = p->next;
      if (p != nullptr && (p->state & 1) && commit2_lists[parti].head == nullptr) {
        write_entry(p, time, nullptr);
        if (t->partis == nullptr) free_trans(t);
      } else if (p != nullptr) {
        p->state |= 2;
        p->notice_time = time;
        commit_list_append(p);
      } else {
        p = new_parti(t, parti, false);
        p->state = 2;
        p->notice_time = time;
        commit_list_append(p);
      }
      return;
    }
    default:
      return;
  }
}

void modi_handle_msg(ModiMsg *m) {
  const uint8_t cls = static_cast<uint8_t>(m->buf[MSG_OFF_CLASS]);
  if (cls == MSG_MODI_DAT) {
    ModiData *d = modi_item_take_msg(m);
    if (item_action(d) < MODI_CREATE) {
      reg_modi_item(d);
      return;
    }
    // A definition or control record reaches every active partition.
    for (int j = 0; j < modi_thd_num; j++) {
      if (!modi_partis[j].active) continue;
      ModiData *c = modi_item_copy(d);
      c->hdr[RH_PARTI] = static_cast<char>(j);
      reg_modi_item(c);
    }
    modi_item_free(d);
    return;
  }
  if (cls == MSG_MODI_CTL || cls == MSG_MODI_NOTICE) {
    try {
      handle_modi_ctl_msg(m);
    } catch (ZPEx &) {
      modi_msg_free(m);
      throw;
    }
    modi_msg_free(m);
    vtaskcommit_modi_num++;
    return;
  }
  if (cls == MSG_MODI_MARK) {
    sem_t *s = static_cast<sem_t *>(m->waiter);
    modi_msg_free(m);
    if (s != nullptr) sem_post(s);
    return;
  }
  modi_msg_free(m);
}

void modi_log_write_item(ModiData *item) { write_items(item, item); }

void flush_modi_msg_queue() {
  sem_t s;
  sem_init(&s, 0, 0);
  ModiMsg *m = modi_msg_new(MODI_CTL_LEN);
  m->buf[MSG_OFF_CLASS] = static_cast<char>(MSG_MODI_MARK);
  m->waiter = &s;
  deliver_modi_msg(m);
  if (modi_srv_started)
    while (sem_wait(&s) != 0 && errno == EINTR) {
    }
  sem_destroy(&s);
}

// ---- the threads -----------------------------------------------------------------------

void modi_msg_handle_daem(Thd *thd) {
  (void)thd;
  for (;;) {
    while (sem_wait(&modi_msg_sema) != 0 && errno == EINTR) {
    }
    ModiMsg *batch;
    {
      MutexGuard g(&modi_msg_spin);
      batch = modi_msg_head;
      modi_msg_head = modi_msg_tail = nullptr;
      modi_msg_len = 0;
      modi_msg_posted = false;
    }
    while (batch != nullptr) {
      ModiMsg *m = batch;
      batch = m->next;
      m->next = nullptr;
      try {
        modi_handle_msg(m);
      } catch (ZPEx &) {
        reg_sys_trace("ZMODI", "handle modify message failed,errno=%d", curr_thd()->err_no);
        curr_thd()->err_level = curr_thd()->err_no = 0;
      }
    }
  }
}

namespace mrecv {

struct WriterState {
  int idle = 0;
};

// The log an item goes to; null when the item is a drop-database record of
// a database without a log (the item is then dropped).
ModiLog *choose_log(MLogParti &s, ModiData *d, bool *drop_log) {
  *drop_log = false;
  if (s.shared != nullptr) return s.shared;
  const int db = item_db(d);
  {
    MutexGuard g(&s.list_mu);
    for (ModiLog **q = &s.logs; *q != nullptr; q = &(*q)->next) {
      if ((*q)->db != db) continue;
      ModiLog *l = *q;
      if (item_action(d) == MODI_DROP_DB) {
        *q = l->next;
        *drop_log = true;
      }
      return l;
    }
  }
  if (item_action(d) == MODI_DROP_DB) return nullptr;
  return get_modify_log(db, item_parti(d));
}

}  // namespace mrecv
using namespace mrecv;

int modi_writer_round(int parti, int wait_ms) {
  MLogParti &s = modi_partis[parti];
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += static_cast<long>(wait_ms) * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(&s.q_sem, &ts) != 0 && errno == EINTR) {
  }
  ModiData *batch;
  {
    MutexGuard g(&s.q_mu);
    batch = s.q_head;
    s.q_head = s.q_tail = nullptr;
  }
  if (batch == nullptr) return 0;
  int written = 0;
  for (ModiData *d = batch; d != nullptr; d = d->next) written++;
  std::vector<ModiAck *> done;
  std::vector<ModiLog *> touched;
  std::vector<ModiData *> items;
  for (ModiData *d = batch; d != nullptr;) {
    ModiData *next = d->next;
    d->next = nullptr;
    items.push_back(d);
    d = next;
  }
  bool strict = false;
  auto settle = [&](ModiData *d, bool ok) {
    if (d->ack != nullptr) {
      if (!ok) __atomic_store_n(&d->ack->failed, true, __ATOMIC_RELEASE);
      if (d->ack_last) {
        done.push_back(d->ack);
        strict = strict || d->ack->strict;
      }
    }
  };
  auto touch = [&](ModiLog *log) {
    for (ModiLog *l : touched)
      if (l == log) return;
    touched.push_back(log);
  };
  const auto is_row = [](const ModiData *d) { return item_action(d) >= MODI_INSERT && item_action(d) <= MODI_DELETE; };
  const size_t n = items.size();
  for (size_t i = 0; i < n;) {
    ModiData *d = items[i];
    bool drop_log = false;
    ModiLog *log = choose_log(s, d, &drop_log);
    if (is_row(d) && log != nullptr) {
      // A run of row records of one database goes out in one write.
      size_t j = i + 1;
      while (j < n && is_row(items[j]) && item_db(items[j]) == item_db(d)) j++;
      while (i < j) {
        int taken = 0;
        const bool ok = log->write_rows(&items[i], static_cast<int>(j - i), &taken);
        if (taken <= 0) taken = 1;
        for (int k = 0; k < taken; k++) settle(items[i + k], ok);
        i += static_cast<size_t>(taken);
      }
      touch(log);
      continue;
    }
    bool ok = true;
    if (log != nullptr) {
      ok = log->write_item(d);
      if (!drop_log) touch(log);
    } else if (item_action(d) != MODI_DROP_DB) {
      ok = false;
    }
    settle(d, ok);
    i++;
  }
  // One forced write per batch, for the commits that asked for it.
  if (strict) {
    bool ok = true;
    for (ModiLog *l : touched) {
      MutexGuard g(&l->mu);
      ok = l->sync() && ok;
    }
    if (!ok)
      for (ModiAck *a : done) __atomic_store_n(&a->failed, true, __ATOMIC_RELEASE);
  }
  for (ModiAck *a : done) ack_release(a);
  // The items are freed once their commits are answered.
  for (ModiData *d : items) modi_item_free(d);
  return written;
}

void modi_log_wrt_daem(Thd *thd) {
  (void)thd;
  int parti;
  {
    MutexGuard g(&writer_no_mu);
    parti = writer_next_no++;
  }
  WriterState st;
  for (;;) {
    if (modi_writer_round(parti, 10) > 0) continue;
    if (++st.idle % 1000 != 0) continue;
    MLogParti &s = modi_partis[parti];
    MutexGuard g(&s.list_mu);
    if (s.shared != nullptr) {
      MutexGuard lg(&s.shared->mu);
      s.shared->sync();
    } else {
      for (ModiLog *l = s.logs; l != nullptr; l = l->next) {
        MutexGuard lg(&l->mu);
        l->sync();
      }
    }
  }
}

// ---- the change-sending lock's thread --------------------------------------------------

namespace mrecv {

struct WlockMsg {
  WlockMsg *next;
  int fn;
  int node;
};
pthread_mutex_t wlock_msg_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t wlock_msg_sema;
WlockMsg *wlock_msg_head = nullptr, *wlock_msg_tail = nullptr;
bool wlock_ready = false;

}  // namespace mrecv
using namespace mrecv;

void init_modi_wlock_mgr() {
  if (wlock_ready) return;
  sem_init(&wlock_msg_sema, 0, 0);
  wlock_ready = true;
  init_modi_sender();
  thd_loop_tab[36] = modi_wlock_handle_daem;
  make_modi_wlock_maint_thd();
}

void deliver_wlock_msg(int fn, int node) {
  auto *m = static_cast<WlockMsg *>(std::calloc(1, sizeof(WlockMsg)));
  if (m == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  m->fn = fn;
  m->node = node;
  {
    MutexGuard g(&wlock_msg_spin);
    if (wlock_msg_tail != nullptr) wlock_msg_tail->next = m;
    else wlock_msg_head = m;
    wlock_msg_tail = m;
  }
  sem_post(&wlock_msg_sema);
}

void modi_wlock_handle_daem(Thd *) {
  for (;;) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 10000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    while (sem_timedwait(&wlock_msg_sema, &ts) != 0 && errno == EINTR) {
    }
    WlockMsg *m;
    {
      MutexGuard g(&wlock_msg_spin);
      m = wlock_msg_head;
      if (m != nullptr) {
        wlock_msg_head = m->next;
        if (wlock_msg_head == nullptr) wlock_msg_tail = nullptr;
      }
    }
    check_unlock_wlock();
    if (m == nullptr) continue;
    if (m->fn == 53) pause_modi_send(m->node);
    else if (m->fn == 54) resume_modi_send(m->node);
    std::free(m);
  }
}

// ---- tests and monitor ------------------------------------------------------------------

int modi_held_trans_count() {
  MutexGuard g(&modi_hash_spin);
  int n = 0;
  for (int i = 0; modi_hash_tab != nullptr && i < modi_hash_size; i++)
    for (ModiTrans *t = modi_hash_tab[i]; t != nullptr; t = t->next) n++;
  return n;
}

int modi_held_item_count(uint16_t node, int64_t tran_id, int parti) {
  MutexGuard g(&modi_hash_spin);
  ModiTrans *t = find_trans(tran_id, node);
  if (t == nullptr) return -1;
  for (ModiTransParti *p = t->partis; p != nullptr; p = p->next) {
    if (p->parti != parti) continue;
    int n = 0;
    for (ModiData *d = p->items; d != nullptr; d = d->next) n++;
    return n;
  }
  return -1;
}

// ---- FLUSH_MODIFY_LOG ---------------------------------------------------------------

// Contract: a flush record (ACTION 21) of the current database ships in an
// autonomous transaction (the thread's error record kept across it); its
// commit returns once every partition's writer has passed and forced it.
// Then each partition's log must show the record's TRAN_ID, waiting 100 ms
// at a time, ten waits in all.
bool flush_modify_log() {
  if (modi_node_num > 1 && !modi_srv_started) return false;
  Thd *thd = curr_thd();
  const int db = thd->db_id;
  int64_t tran = 0;
  {
    ThdErrSave saved(thd);
    begin_autonomous_trans();
    try {
      tran = static_cast<int64_t>(thd->curr_trans->trans_id);
      // Forced: every log of the database passes it, whatever is registered.
      modi_send_ddl(MODI_FLUSH, db, 0, 0, 0, thd->stmt_text != nullptr ? thd->stmt_text : "", nullptr, true);
      pop_autonomous_trans();
    } catch (ZPEx &) {
      ThdErrSave failed(thd);
      try {
        tx_model->rollback_trans(thd->curr_trans);
      } catch (ZPEx &) {
      }
      pop_autonomous_trans();
      failed.restore(thd);
      throw;
    }
    saved.restore(thd);
  }
  int waits = 0;
  for (int j = 0; j < modi_thd_num; j++) {
    ModiLog *l = get_modify_log(db, static_cast<uint32_t>(j));
    if (l == nullptr) return false;
    while (__atomic_load_n(&l->flushed_tid, __ATOMIC_ACQUIRE) < tran) {
      if (++waits > 10) return false;
      usleep(100000);
    }
  }
  return true;
}

void flush_modify_log_fn(SysFuncArgs *, ZPVar *result) { bool_set(result, flush_modify_log() ? 1 : 0); }
