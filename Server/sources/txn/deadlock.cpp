// Global deadlock detection: the check thread, the reports of long waits to
// the lock master, the master's wait-for graph and cycle search, and the end
// of a lock wait by another thread (deadlock victim or kill).
#include "txn/deadlock.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <semaphore.h>

#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "txn/glock.h"
#include "txn/glock_int.h"
#include "txn/glock_msg_iface.h"

using namespace lk;

BinMem dlock_chk_mem;
pthread_mutex_t chk_tab_lock;
ThdLink waiter_queue;
ThdLink victim_queue;
ChkRes **chk_table = nullptr;
uint32_t chk_tab_size = 0;

namespace {

constexpr int REPORT_HEAD = 40;
constexpr int TRACE_RES_CNT = 100;

sem_t dlchk_sema;  // posted to end the check thread's sleep
std::atomic<bool> dlchk_stop{false};
std::atomic<bool> dlchk_running{false};

int64_t server_now() { return static_cast<int64_t>(time(nullptr)); }

inline ResWaiter *waiter_of(ThdLink *n) { return reinterpret_cast<ResWaiter *>(n); }

uint32_t chk_chain(uint16_t node, uint64_t id) {
  uint64_t low = static_cast<uint32_t>(id ^ (id >> 32));
  return static_cast<uint32_t>(low * (static_cast<uint64_t>(node) + 1) % chk_tab_size);
}

ChkRes *find_res(uint16_t node, uint64_t id) {
  for (ChkRes *r = chk_table[chk_chain(node, id)]; r; r = r->next)
    if (r->node == node && r->id == id) return r;
  return nullptr;
}

ResWaiter *find_waiter(uint16_t node, int32_t thd_id) {
  for (ThdLink *n = waiter_queue.next; n != &waiter_queue; n = n->next)
    if (waiter_of(n)->node == node && waiter_of(n)->thd_id == thd_id) return waiter_of(n);
  return nullptr;
}

ResWaiter *find_victim(uint16_t node, int32_t thd_id) {
  for (ThdLink *n = victim_queue.next; n != &victim_queue; n = n->next)
    if (waiter_of(n)->node == node && waiter_of(n)->thd_id == thd_id) return waiter_of(n);
  return nullptr;
}

void drop_victim(ResWaiter *v) {
  ring_unlink(&v->link);
  mc_free(v);
}

// The check delay in ms as the check thread uses it.
int check_delay_ms() {
  return dlock_check_delay < 1000 ? 1000 : dlock_check_delay > 600000 ? 600000 : dlock_check_delay;
}

ResWaiter *append_waiter(uint16_t node, int32_t thd_id) {
  auto *w = static_cast<ResWaiter *>(mc_alloc0(&dlock_chk_mem.head, sizeof(ResWaiter)));
  w->node = node;
  w->thd_id = thd_id;
  ring_push_back(&waiter_queue, &w->link);
  return w;
}

void free_res_chain_entry(ChkRes **slot) {
  ChkRes *r = *slot;
  *slot = r->next;
  for (ChkOwner *o = r->owners; o;) {
    ChkOwner *n = o->next;
    mc_free(o);
    o = n;
  }
  mc_free(r);
}

// Collects the lock ids of one transaction into the calling thread's arena.
uint64_t *collect_lock_ids(TransCtl *t, int *count) {
  MutexGuard g(trans_mutex(t));
  *count = 0;
  if (!t->lock_list.next) return nullptr;
  int n = 0;
  for (ThdLink *l = t->lock_list.next; l != &t->lock_list; l = l->next) n++;
  if (n == 0) return nullptr;
  auto *ids = static_cast<uint64_t *>(mc_alloc(curr_thd()->curr_mem, sizeof(uint64_t) * static_cast<size_t>(n)));
  for (ThdLink *l = t->lock_list.next; l != &t->lock_list; l = l->next) ids[(*count)++] = owner_of_trans_link(l)->item->id;
  return ids;
}

// A local item left without owner, waiter and node grants leaves the table.
void drop_local_item_if_idle(LockItem *item) {
  if (ring_empty(&item->owners) && ring_empty(&item->waiters) && item->node_own == 0 && item->node_req == 0) {
    ring_unlink(&item->bucket_link);
    free_lock_item(item);
  }
}

}  // namespace

void init_global_dead_lock_checker(int size) {
  init_bin_mem(&dlock_chk_mem, 1u << 20, true, nullptr, 8);
  pthread_mutex_init(&chk_tab_lock, nullptr);
  ring_init(&waiter_queue);
  ring_init(&victim_queue);
  chk_tab_size = static_cast<uint32_t>(size);
  chk_table = static_cast<ChkRes **>(mc_alloc0(&dlock_chk_mem.head, sizeof(ChkRes *) * static_cast<size_t>(size)));
  sem_init(&dlchk_sema, 0, 0);
}

// ---- reports ----------------------------------------------------------------------

// Contract: ids go in one message of type 35 whose payload (an i32 count and
// the ids) continues in chained buffers that repeat the 40-byte head.
void report_own_resrc(uint16_t thd_node, int32_t thd_id, uint16_t res_node, const uint64_t *ids, int count) {
  if (count <= 0) return;
  MsgBuff *first = nullptr, *last = nullptr;
  int done = 0;
  while (done < count) {
    MsgBuff *b = alloc_udp_lbuff(0);
    char *m = msg_of(b);
    size_t off = REPORT_HEAD;
    if (!first) {
      msg_put<int32_t>(m, off, count);
      off += 4;
    }
    int fit = static_cast<int>((b->room - off) / sizeof(uint64_t));
    int n = count - done < fit ? count - done : fit;
    std::memcpy(m + off, ids + done, sizeof(uint64_t) * static_cast<size_t>(n));
    done += n;
    msg_set_head(m, GMSG_OWN_RES, static_cast<uint32_t>(off + sizeof(uint64_t) * static_cast<size_t>(n)));
    msg_put<uint16_t>(m, 24, thd_node);
    msg_put<int32_t>(m, 28, thd_id);
    msg_put<int32_t>(m, 32, res_node);
    msg_put<int32_t>(m, 36, 0);
    if (last)
      last->cont = b;
    else
      first = b;
    last = b;
  }
  udp_post_msg(glock_master_nid(), first);
}

void report_wait_resrc(uint16_t thd_node, int32_t thd_id, uint16_t res_node, uint64_t id) {
  MsgBuff *b = alloc_udp_lbuff(0);
  char *m = msg_of(b);
  msg_set_head(m, GMSG_WAIT_RES, 40);
  msg_put<uint16_t>(m, 24, thd_node);
  msg_put<uint16_t>(m, 26, (id & GLOCK_BIT) ? uint16_t{0} : res_node);
  msg_put<int32_t>(m, 28, thd_id);
  msg_put<uint64_t>(m, 32, id);
  udp_post_msg(glock_master_nid(), b);
}

// A lost datagram only delays detection, so a send failure is not passed on
// to the lock paths that withdraw reports.
void cancel_gdl_check(int32_t tid) {
  try {
    MsgBuff *b = alloc_udp_lbuff(0);
    char *m = msg_of(b);
    msg_set_head(m, GMSG_CANCEL_GDL, 28);
    msg_put<int32_t>(m, 24, tid);
    udp_post_msg(glock_master_nid(), b);
  } catch (ZPEx1 &) {
  }
}

// Contract: the caller holds wait_que_lock. Under the partition mutex of the
// awaited id (so that whoever ends the wait sees the report flag), reports
// the lock ids held by the thread's transaction and each enclosing one, then
// the awaited id, and marks the wait reported. A wait that has ended is not
// reported.
void request_gdl_check(Thd *thd) {
  uint64_t id = wait_id(thd);
  if (id == 0) return;
  MutexGuard pg(lock_part_mutex(lock_part_of_bucket(lock_bucket_of(id))));
  if (!thd->lock_link.next || wait_id(thd) != id) return;
  auto me = static_cast<uint16_t>(self_node_id());
  for (TransCtl *t = thd->curr_trans; t; t = t->outer_trans) {
    int n = 0;
    uint64_t *ids = collect_lock_ids(t, &n);
    if (n > TRACE_RES_CNT)
      reg_sys_trace("GDL_CHK", "thd %d,root_trans %d,my_trans %d,resrc_cnt %d", thd->tid, static_cast<int>(t->trans_id),
                    static_cast<int>(t->trans_id), n);
    report_own_resrc(me, thd->tid, me, ids, n);
  }
  report_wait_resrc(me, thd->tid, me, id);
  set_gdl_reported(thd, 1);
}

// ---- the master's records ---------------------------------------------------------

void on_msg_own_res(const char *m) {
  uint32_t len = msg_len(m);
  if (len < REPORT_HEAD + 4) return;
  auto thd_node = msg_get<uint16_t>(m, 24);
  auto thd_id = msg_get<int32_t>(m, 28);
  auto res_node = static_cast<uint16_t>(msg_get<int32_t>(m, 32));
  int32_t count = msg_get<int32_t>(m, REPORT_HEAD);
  if (count < 0 || static_cast<uint64_t>(count) > (len - REPORT_HEAD - 4) / sizeof(uint64_t)) return;
  for (int i = 0; i < count; i++) {
    uint64_t id = msg_get<uint64_t>(m, REPORT_HEAD + 4 + sizeof(uint64_t) * static_cast<size_t>(i));
    uint16_t node = (id & GLOCK_BIT) ? 0 : res_node;
    MutexGuard g(&chk_tab_lock);
    // Ownerships reported for a wait already chosen as victim would bring
    // the broken cycle back until the wait's end is heard of.
    if (find_victim(thd_node, thd_id)) return;
    ResWaiter *w = find_waiter(thd_node, thd_id);
    if (!w) w = append_waiter(thd_node, thd_id);
    ChkRes *r = find_res(node, id);
    if (!r) {
      r = static_cast<ChkRes *>(mc_alloc0(&dlock_chk_mem.head, sizeof(ChkRes)));
      r->node = node;
      r->id = id;
      ChkRes **head = &chk_table[chk_chain(node, id)];
      r->next = *head;
      *head = r;
    }
    bool there = false;
    for (ChkOwner *o = r->owners; o && !there; o = o->next) there = o->waiter == w;
    if (there) continue;
    auto *o = static_cast<ChkOwner *>(mc_alloc(&dlock_chk_mem.head, sizeof(ChkOwner)));
    o->waiter = w;
    o->next = r->owners;
    r->owners = o;
  }
}

void on_msg_wait_res(const char *m) {
  auto thd_node = msg_get<uint16_t>(m, 24);
  auto res_node = msg_get<uint16_t>(m, 26);
  auto thd_id = msg_get<int32_t>(m, 28);
  auto id = msg_get<uint64_t>(m, 32);
  if (id & GLOCK_BIT) res_node = 0;
  MutexGuard g(&chk_tab_lock);
  if (ResWaiter *v = find_victim(thd_node, thd_id)) {
    if (v->res_node == res_node && v->res_id == id) return;
    // The end of the chosen wait always reaches the master before a report
    // of the thread's next wait; that it did not means its cancel was lost.
    drop_victim(v);
  }
  ResWaiter *w = find_waiter(thd_node, thd_id);
  if (!w) w = append_waiter(thd_node, thd_id);
  w->res_node = res_node;
  w->res_id = id;
  w->wait_time = server_now();
}

void on_msg_cancel_gdl(const char *m) {
  uint16_t node = msg_src_node(m);
  auto thd_id = msg_get<int32_t>(m, 24);
  MutexGuard g(&chk_tab_lock);
  if (ResWaiter *v = find_victim(node, thd_id)) drop_victim(v);
  ResWaiter *w = find_waiter(node, thd_id);
  if (!w) return;
  gdl_remove_owners(w);
  ring_unlink(&w->link);
  mc_free(w);
}

void gdl_remove_owners(ResWaiter *w) {
  for (uint32_t i = 0; i < chk_tab_size; i++) {
    for (ChkRes **slot = &chk_table[i]; *slot;) {
      ChkRes *r = *slot;
      for (ChkOwner **op = &r->owners; *op; op = &(*op)->next) {
        if ((*op)->waiter != w) continue;
        ChkOwner *o = *op;
        *op = o->next;
        mc_free(o);
        break;
      }
      if (!r->owners)
        free_res_chain_entry(slot);
      else
        slot = &r->next;
    }
  }
}

int gdl_waiter_num() {
  MutexGuard g(&chk_tab_lock);
  int n = 0;
  for (ThdLink *l = waiter_queue.next; l != &waiter_queue; l = l->next) n++;
  return n;
}

// ---- the cycle search -------------------------------------------------------------

// Contract: takes w out of the graph and removes its wait edges; an owner
// whose last incoming edge goes, and that is still in the graph, follows.
void clear_depend_num(ResWaiter *w) {
  w->in_graph = 0;
  ChkRes *r = find_res(w->res_node, w->res_id);
  if (!r) return;
  for (ChkOwner *o = r->owners; o; o = o->next) {
    ResWaiter *ow = o->waiter;
    if (ow->depended <= 0) continue;
    ow->depended--;
    if (ow->depended == 0 && ow->in_graph) clear_depend_num(ow);
  }
}

// Contract: sends the victim message to w's node, removes w's ownerships and
// moves w from the graph to victim_queue, where it stays until the wait's end
// is reported (its cancel) or it is older than d / 100 seconds. Until then
// the wait is not counted again: reports of it sent before its node ended
// it (in flight at the choice, or repeated while the victim message was
// still queued) would otherwise make it a victim a second time.
void kill_dead_waiter(ResWaiter *w) {
  try {
    MsgBuff *b = alloc_udp_lbuff(0);
    char *m = msg_of(b);
    msg_set_head(m, GMSG_ABORT_WAITER, 28);
    msg_put<int32_t>(m, 24, w->thd_id);
    udp_post_msg(w->node, b);
  } catch (ZPEx1 &) {
    // The victim's node is gone; its record goes all the same.
  }
  gdl_remove_owners(w);
  ring_unlink(&w->link);
  w->wait_time = server_now();
  w->in_graph = 0;
  w->depended = 0;
  ring_push_back(&victim_queue, &w->link);
}

int global_dead_lock_check() { return gdl_check_at(server_now()); }

// Contract: counts for each waiter the wait edges pointing at it, peels off
// the waiters no edge points at, then chooses victims one at a time among
// what is left: the oldest wait report before now (queue order on a tie),
// whose wait is released from the graph before the next choice. A chosen
// wait not heard of for d / 100 seconds (twice the repeat period) counts
// again on its next report, so a lost victim message or cancel delays
// detection and does not stop it.
int gdl_check_at(int64_t now) {
  MutexGuard g(&chk_tab_lock);
  const int64_t keep = check_delay_ms() / 100;
  for (ThdLink *l = victim_queue.next; l != &victim_queue;) {
    ResWaiter *v = waiter_of(l);
    l = l->next;
    if (now - v->wait_time > keep) drop_victim(v);
  }
  for (ThdLink *l = waiter_queue.next; l != &waiter_queue; l = l->next) {
    waiter_of(l)->in_graph = 0;
    waiter_of(l)->depended = 0;
  }
  for (ThdLink *l = waiter_queue.next; l != &waiter_queue; l = l->next) {
    ResWaiter *w = waiter_of(l);
    ChkRes *r = w->res_id ? find_res(w->res_node, w->res_id) : nullptr;
    if (!r) continue;
    w->in_graph = 1;
    for (ChkOwner *o = r->owners; o; o = o->next) o->waiter->depended++;
  }
  for (ThdLink *l = waiter_queue.next; l != &waiter_queue; l = l->next)
    if (waiter_of(l)->in_graph && waiter_of(l)->depended == 0) clear_depend_num(waiter_of(l));

  int victims = 0;
  for (;;) {
    ResWaiter *v = nullptr;
    for (ThdLink *l = waiter_queue.next; l != &waiter_queue; l = l->next) {
      ResWaiter *w = waiter_of(l);
      if (!w->in_graph || !w->depended || w->wait_time >= now) continue;
      if (!v || w->wait_time < v->wait_time) v = w;
    }
    if (!v) break;
    reg_sys_event("DEAD_LOCK", "SYSTEM", "", "gdl_jury: node_id=%d,thd_id=%d,wait_res=(%d,%d,%ld),depended=%d",
                  static_cast<int>(v->node), static_cast<int>(v->thd_id), static_cast<int>(v->res_node),
                  static_cast<int>(v->res_id >> 60), static_cast<long>(v->res_id & 0x0FFFFFFFFFFFFFFFull),
                  static_cast<int>(v->depended));
    v->depended = 0;
    clear_depend_num(v);
    kill_dead_waiter(v);
    victims++;
  }
  return victims;
}

// ---- the check thread -------------------------------------------------------------

// Contract: once the server runs, every dlock_check_delay ms (d) walks the
// lock waits from the oldest, stopping at waits shorter than d / 1000
// seconds; a wait is reported when it is older than d / 500 seconds and not
// yet reported, and every round once older than d / 200. The lock master
// then searches the graph. The sleep ends at once when the thread is asked
// to stop.
void dead_lock_check_daem(Thd *thd) {
  dlchk_running.store(true);
  while (sys_state != 1 && !dlchk_stop.load()) sem_wait_ms(&dlchk_sema, 1);
  while (!dlchk_stop.load()) {
    thd->own_mem.head.reset(&thd->own_mem.head);
    int d = check_delay_ms();
    set_wait_state(thd, 0);
    sem_wait_ms(&dlchk_sema, d);
    if (dlchk_stop.load()) break;
    set_wait_state(thd, 1);
    int64_t now = server_now();
    try {
      MutexGuard g(&wait_que_lock);
      for (ThdLink *n = lock_wait_list.next; n != &lock_wait_list; n = n->next) {
        Thd *w = thd_of_wait_link(n);
        int64_t since = wait_since(w);
        if (now - since < d / 1000) break;
        if (wait_id(w) == 0) continue;
        if ((!gdl_reported(w) && now - d / 500 > since) || now - d / 200 > since) request_gdl_check(w);
      }
    } catch (ZPEx1 &) {
    }
    if (glock_master_nid() == self_node_id()) {
      try {
        global_dead_lock_check();
      } catch (ZPEx1 &) {
      }
    }
  }
  set_wait_state(thd, 0);
  dlchk_running.store(false);
}

void stop_dlchk_thd() {
  if (!dlchk_running.load()) return;
  dlchk_stop.store(true);
  sem_post(&dlchk_sema);
  for (int i = 0; i < 1000 && dlchk_running.load(); i++) {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
  // A thread started later runs again.
  if (!dlchk_running.load()) dlchk_stop.store(false);
}

// ---- ending a lock wait -----------------------------------------------------------

// Contract: under wait_que_lock, then the partition mutex of the awaited id:
// a thread that still waits on that item (states 4 to 9) leaves the queue (a
// cluster-wide request is cancelled at the master), a conversion's given-up
// hold is freed, what became grantable is granted, and the thread resumes
// with the abort code set. Waiters without a time limit are posted after both
// mutexes are released. False when the thread does not wait.
bool abort_lock_waiter(int32_t tid, int code) {
  ThdLink posts;
  ring_init(&posts);
  Thd *kept = nullptr;
  {
    MutexGuard wg(&wait_que_lock);
    Thd *thd = nullptr;
    for (ThdLink *n = lock_wait_list.next; n != &lock_wait_list; n = n->next)
      if (thd_of_wait_link(n)->tid == tid) {
        thd = thd_of_wait_link(n);
        break;
      }
    if (!thd) return false;
    uint64_t id = wait_id(thd);
    if (id == 0) return false;
    uint32_t bucket = lock_bucket_of(id);
    MutexGuard pg(lock_part_mutex(lock_part_of_bucket(bucket)));
    LockItem *item = find_lock_item(bucket, id);
    int state = wait_state(thd);
    if (!item || thd->wait_item != item || !thd->lock_link.next || thd->wait_mode == LOCK_NONE || state < LWAIT_GLOCK ||
        state > LWAIT_UNLOCK_TIMED)
      return false;
    dead_lock_n.fetch_add(1, std::memory_order_relaxed);
    if (thd->wait_owner) {
      free_lock_owner(static_cast<LockOwner *>(thd->wait_owner));
      thd->wait_owner = nullptr;
    }
    if (id & GLOCK_BIT) {
      cancel_glock_req(item, thd);
      ring_unlink(&thd->lock_link);
      wakeup_gwaiters(item, posts);
      settle_glock_item(item);
    } else {
      ring_unlink(&thd->lock_link);
      wakeup_lwaiters(item, posts);
      drop_local_item_if_idle(item);
    }
    set_abort_code(thd, code);
    end_wait_fields(thd);
    if (state == LWAIT_GLOCK_TIMED || state == LWAIT_LOCK_TIMED || state == LWAIT_UNLOCK_TIMED)
      sem_post(&thd->sem);
    else
      kept = thd;
  }
  post_lwaiters(posts);
  if (kept) sem_post(&kept->sem);
  return true;
}
