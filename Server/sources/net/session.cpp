// The session manager: connection lists, kill and close, the sweep, the
// forbidden-address cache and the session context entries.
#include "net/session.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/process.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/node_id.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbuse.h"
#include "net/sysrows.h"
#include "net/vtab_net.h"
#include "pl/bldin_dynsql.h"
#include "pl/interp_pack.h"
#include "security/policy.h"
#include "security/users.h"
#include "txn/transctl.h"

DbcLink dbc_list[NET_MAX_THDS];
DbcLink act_dbc_list[NET_MAX_THDS];
DbcLink dbc_null_list[NET_MAX_THDS];
pthread_mutex_t net_mutex[NET_MAX_THDS];
std::atomic<int> conn_num{0};
DBC *g_dbg_dbc = nullptr;

namespace {

// The failed logins of one user name (any letter case) from one address.
struct ForbidEntry {
  ForbidEntry *next;
  uint8_t addr[NET_ADDR_LEN];
  int32_t count;
  int64_t last;
  char user[128];
};

ForbidEntry *forbid_hash_tab[64];
pthread_mutex_t forbid_mutex = PTHREAD_MUTEX_INITIALIZER;

// The bucket of an address: the low 6 bits of its last byte (of an IPv4
// address, the low bits of the address in host order).
ForbidEntry **forbid_bucket(const uint8_t *addr) { return &forbid_hash_tab[addr[NET_ADDR_LEN - 1] & 63]; }

// The entry of (addr, user) in its bucket, or null; under forbid_mutex. The
// whole address is compared, so a native IPv6 peer never shares the entry
// of an IPv4 one.
ForbidEntry *forbid_find(const uint8_t *addr, const char *user) {
  ForbidEntry *e = *forbid_bucket(addr);
  while (e && (std::memcmp(e->addr, addr, NET_ADDR_LEN) != 0 || strcasecmp(e->user, user) != 0)) e = e->next;
  return e;
}
unsigned forbid_calls = 0;
bool mgr_ready = false;
// How long the closing of every session at shutdown waits for busy ones.
const int kCloseAllDeadlineMs = 3000;

int nthreads() { return tcp_thd_num > 0 ? (tcp_thd_num > 32 ? 32 : tcp_thd_num) : 1; }

struct NetLock {
  int i;
  explicit NetLock(int n) : i(n) { pthread_mutex_lock(&net_mutex[i]); }
  ~NetLock() { pthread_mutex_unlock(&net_mutex[i]); }
};

DBC *find_in(DbcLink *head, int32_t id) {
  for (DbcLink *l = head->next; l != head; l = l->next)
    if (dbc_of_link(l)->sess_id == id) return dbc_of_link(l);
  return nullptr;
}

// The session's running work stops within a few thousand rows or at its
// next wait; its request rolls the transaction back.
void kill_root_trans(TransCtl *ctl) { interrupt_trans(ctl); }

// One pass of a close over a list: idle records matching are closed, busy
// ones marked; returns true when a busy one was met.
template <class Pred>
bool close_pass(DbcLink *head, Pred match, bool kill, const char *trace_fmt, bool wake_net) {
  bool busy = false;
  for (DbcLink *l = head->next; l != head;) {
    DBC *d = dbc_of_link(l);
    l = l->next;
    if (!match(d)) continue;
    if (d->recv_state == DBC_BUSY) {
      // Stopped once: a later pass must not stop the rollback that follows.
      if (kill && d->close_mark != 10) kill_root_trans(d->trans);
      d->close_mark = 10;
      // A request waiting on the network is woken: its read or write fails
      // and the request ends with its error.
      if (wake_net && d->conn_kind == CONN_TCP && reinterpret_cast<TcpDBC *>(d)->sock > 0)
        shutdown(reinterpret_cast<TcpDBC *>(d)->sock, SHUT_RDWR);
      busy = true;
      continue;
    }
    if (trace_fmt) reg_sys_trace("CLOSE_DBC", trace_fmt, d->sess_id, d->cur_user_name, d->db_id);
    dbc_unlink(d);
    if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
    try {
      if (d->req_ops && d->req_ops->close) d->req_ops->close(d);
    } catch (ZPEx &) {
    }
  }
  return busy;
}

// Closes the matching sessions, waiting for busy ones to finish their
// request. With a deadline (ms > 0) the wait ends there, busy sockets are
// shut down so that no request stays blocked on the network, and sessions
// still busy at the deadline are left to their requests.
template <class Pred>
void close_matching(Pred match, bool kill, const char *trace_fmt, int deadline_ms = 0) {
  int64_t end = deadline_ms > 0 ? net_now_ms() + deadline_ms : 0;
  for (;;) {
    bool busy = false;
    for (int i = 0; i < nthreads(); i++) {
      NetLock g(i);
      busy |= close_pass(&dbc_list[i], match, kill, trace_fmt, end != 0);
      busy |= close_pass(&act_dbc_list[i], match, kill, trace_fmt, end != 0);
    }
    if (!busy) return;
    if (end && net_now_ms() >= end) {
      reg_sys_trace("CLOSE_DBC", "sessions still busy after %d ms at close", deadline_ms);
      return;
    }
    usleep(20000);
  }
}

}  // namespace

void dbc_list_reset(DbcLink *head) { head->next = head->prev = head; }
bool dbc_list_empty(const DbcLink *head) { return head->next == head; }

void dbc_link_head(DbcLink *head, DBC *dbc) {
  DbcLink *l = &dbc->list_link;
  l->next = head->next;
  l->prev = head;
  head->next->prev = l;
  head->next = l;
  if (dbc->conn_kind == CONN_TCP) conn_num.fetch_add(1);
}

bool dbc_unlink(DBC *dbc) {
  DbcLink *l = &dbc->list_link;
  if (!l->prev) return false;
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = nullptr;
  if (dbc->conn_kind == CONN_TCP) conn_num.fetch_sub(1);
  return true;
}

bool dbc_unlink_locked(DBC *dbc) {
  // A record off every list is touched by its one owner only.
  if (!dbc->list_link.prev) return false;
  if (!mgr_ready) return dbc_unlink(dbc);
  int i = dbc->recv_thread;
  if (i < 0 || i >= NET_MAX_THDS) i = 0;
  NetLock g(i);
  if (g_dbg_dbc == dbc) g_dbg_dbc = nullptr;
  return dbc_unlink(dbc);
}

int net_thread_num() { return nthreads(); }

int dbc_thread_of(int32_t session_id) { return (int)((uint32_t)session_id % (uint32_t)nthreads()); }

void init_session_mgr() {
  if (mgr_ready) return;
  for (int i = 0; i < NET_MAX_THDS; i++) {
    dbc_list_reset(&dbc_list[i]);
    dbc_list_reset(&act_dbc_list[i]);
    dbc_list_reset(&dbc_null_list[i]);
    pthread_mutex_init(&net_mutex[i], nullptr);
  }
  net_mem = &create_bin_mem(&g_mem.head, 4 * 1024 * 1024, true, 5)->head;
  if (g_max_user_num <= 0) g_max_user_num = use_std_nio ? 1024 : 10240;
  create_tcp_pool(g_max_user_num);
  std::memset(forbid_hash_tab, 0, sizeof forbid_hash_tab);
  install_dbreg_net();
  install_vtab_net();
  install_user_sessions(get_act_sess_num);
  install_user_renamed([](int db, int user, const char *name) { alter_user_dbc(db, user, name, nullptr); });
  install_user_label(set_dbcs_policy);
  mgr_ready = true;
}

DBC *find_dbc(int32_t id) {
  int i = dbc_thread_of(id);
  NetLock g(i);
  DBC *d = find_in(&dbc_list[i], id);
  return d ? d : find_in(&act_dbc_list[i], id);
}

void with_dbc(int32_t id, void (*fn)(DBC *, void *), void *arg) {
  int i = dbc_thread_of(id);
  NetLock g(i);
  DBC *d = find_in(&dbc_list[i], id);
  if (!d) d = find_in(&act_dbc_list[i], id);
  fn(d, arg);
}

void kill_session(int32_t id) {
  int i = dbc_thread_of(id);
  bool stopped = false;  // once: a later pass must not stop the rollback that follows
  for (;;) {
    bool busy = false;
    {
      pthread_mutex_lock(&net_mutex[i]);
      DBC *d = find_in(&dbc_list[i], id);
      if (!d) d = find_in(&act_dbc_list[i], id);
      if (!d) {
        pthread_mutex_unlock(&net_mutex[i]);
        return;
      }
      if (d->recv_state != DBC_BUSY) {
        dbc_unlink(d);
        if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
        try {
          if (d->req_ops && d->req_ops->close) d->req_ops->close(d);
        } catch (ZPEx &) {
        }
      } else {
        d->close_mark = 10;
        busy = true;
        if (!stopped) kill_root_trans(d->trans);
      }
      pthread_mutex_unlock(&net_mutex[i]);
    }
    if (busy && !stopped) {
      stopped = true;
      usleep(100000);
    }
    usleep(50000);
    if (!busy) return;
  }
}

void kill_session_trans(int32_t id, void (*rollback_idle)(DBC *)) {
  int i = dbc_thread_of(id);
  // A busy session's request either meets the stop (and rolls back, which
  // clears killed) or has done its work already and is answering: then
  // the session is idle with its transaction open in a moment, and is
  // rolled back here. Polled every 10 ms, for at most 2 s.
  for (int pass = 0;; pass++) {
    DBC *held = nullptr;
    {
      NetLock g(i);
      DBC *d = find_in(&dbc_list[i], id);
      if (!d) d = find_in(&act_dbc_list[i], id);
      if (!d) return;
      if (pass == 0) kill_root_trans(d->trans);
      if (!rollback_idle || d->conn_kind != CONN_TCP || !d->trust || !d->trans) return;
      if (!__atomic_load_n(&d->trans->killed, __ATOMIC_ACQUIRE) || d->trans->trans_id == 0) return;
      // The receive thread starts a request only for an idle session, under
      // this mutex: marked busy, the session is the caller's until it is
      // idle again. Input that comes meanwhile waits, as it does behind a
      // running request.
      if (d->recv_state == DBC_IDLE) {
        d->recv_state = DBC_BUSY;
        held = d;
      } else if (d->recv_state != DBC_BUSY || pass >= 200) {
        return;
      }
    }
    if (!held) {
      usleep(10000);
      continue;
    }
    try {
      rollback_idle(held);
    } catch (ZPEx &) {
    }
    // Idle again; what the client sent while the session was held is
    // looked at now (in the same hold of the mutex: once it is idle, a
    // close may free the record).
    NetLock g(i);
    held->recv_state = DBC_IDLE;
    net_input_ahead_held(reinterpret_cast<TcpDBC *>(held));
    return;
  }
}

void stop_all_requests() {
  if (!mgr_ready) return;
  for (int i = 0; i < nthreads(); i++) {
    NetLock g(i);
    for (DbcLink *h : {&dbc_list[i], &act_dbc_list[i]})
      for (DbcLink *l = h->next; l != h; l = l->next)
        if (dbc_of_link(l)->recv_state == DBC_BUSY) kill_root_trans(dbc_of_link(l)->trans);
  }
}

void close_dbc(int32_t id) {
  int i = dbc_thread_of(id);
  for (;;) {
    bool busy = false;
    {
      NetLock g(i);
      DBC *d = find_in(&dbc_list[i], id);
      if (!d) d = find_in(&act_dbc_list[i], id);
      if (!d) return;
      if (d->recv_state == DBC_BUSY) {
        d->close_mark = 10;
        busy = true;
      } else {
        dbc_unlink(d);
        if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
        try {
          if (d->req_ops && d->req_ops->close) d->req_ops->close(d);
        } catch (ZPEx &) {
        }
        return;
      }
    }
    if (busy) usleep(20000);
  }
}

void close_all_dbcs() {
  if (!mgr_ready) return;
  close_matching([](DBC *) { return true; }, true, nullptr, kCloseAllDeadlineMs);
}

void close_all_dbcs(int db_id) {
  close_matching([db_id](DBC *d) { return d->db_id == db_id; }, true,
                 "database dropped or altered by another connect, close connect session_id:%d user:%s dbid:%d");
}

void close_all_dbcs(DBC *except) {
  close_matching([except](DBC *d) { return d != except; }, true,
                 "backup or recover process running, close connect session_id:%d user:%s dbid:%d");
}

namespace {
template <class Fn>
void each_client(Fn fn) {
  for (int i = 0; i < nthreads(); i++) {
    NetLock g(i);
    for (DbcLink *h : {&dbc_list[i], &act_dbc_list[i]})
      for (DbcLink *l = h->next; l != h; l = l->next) fn(dbc_of_link(l));
  }
}
}  // namespace

void alter_user_dbc(int db_id, int user_id, const char *name, const QuotaCtl *quota) {
  each_client([&](DBC *d) {
    if (d->db_id != db_id || d->login_user_id != user_id) return;
    std::snprintf(d->user_name, sizeof d->user_name, "%s", name);
    if (quota) d->quota = *quota;
  });
}

void set_dbcs_policy(int db_id, int user_id, uint64_t policy) {
  each_client([&](DBC *d) {
    if (d->db_id == db_id && d->user_id == user_id) d->policy = policy;
  });
}

void set_dbcs_encry(int db_id, int user_id, int encry_id) {
  each_client([&](DBC *d) {
    if (d->db_id == db_id && d->user_id == user_id) d->encry_id = encry_id;
  });
}

int get_act_sess_num() {
  int n = 0;
  each_client([&](DBC *d) {
    if (d->recv_state == DBC_BUSY || (d->trans && d->trans->trans_id != 0)) n++;
  });
  return n;
}

int get_act_sess_num(int db_id, int user_id) {
  int n = 0;
  for (int i = 0; i < nthreads(); i++) {
    NetLock g(i);
    for (DbcLink *h : {&dbc_null_list[i], &act_dbc_list[i], &dbc_list[i]})
      for (DbcLink *l = h->next; l != h; l = l->next) {
        DBC *d = dbc_of_link(l);
        if (d->recv_state > 1 && d->db_id == db_id && (user_id == 0 || d->user_id == user_id)) n++;
      }
  }
  return n;
}

// The session's package states (their variables) and dynamic SQL
// statement handles go with it.
void free_package_instances(DBC *dbc) {
  pl_free_session_packages(dbc);
  pl_free_session_dynsql(dbc);
}

void clear_dead_dbc(void *) {
  Thd *thd = curr_thd();
  DBC *saved = dbc_of(thd->conn);
  int64_t now = sys_time;
  for (int i = 0; i < nthreads(); i++) {
    NetLock g(i);
    for (DbcLink *h : {&dbc_list[i], &act_dbc_list[i]}) {
      if (h == &act_dbc_list[i] && max_act_conn_num <= 0) continue;
      for (DbcLink *l = h->next; l != h;) {
        DBC *d = dbc_of_link(l);
        l = l->next;
        const int64_t active = __atomic_load_n(&d->last_active, __ATOMIC_RELAXED);
        if (active == 0) continue;
        int64_t idle = now - active;
        bool idle_out = max_idle_time > 0 && (d->recv_state == DBC_IDLE || d->recv_state == DBC_SUSPECT) &&
                        idle > max_idle_time;
        bool login_out = d->trust == 0 && d->recv_state == DBC_NEW && idle > login_timeout;
        if (!idle_out && !login_out) continue;
        reg_sys_trace("CLR_DBC", "clear dead connect session_id:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                      d->sess_id, d->db_id, d->user_name, (int)d->recv_state, (int)d->trust, (long)idle);
        d->alive = 0;
        dbc_unlink(d);
        if (g_dbg_dbc == d) g_dbg_dbc = nullptr;
        try {
          if (d->req_ops && d->req_ops->close) d->req_ops->close(d);
        } catch (ZPEx &) {
        }
      }
    }
  }
  thd->conn = saved;
}

// Contract: one more failed login of user from addr, now; the entry of the
// pair is made at its first failure. Every third call purges the entries
// whose last failure is older than the window.
void cache_add_forbid(const uint8_t addr[NET_ADDR_LEN], const char *user) {
  if (!user) user = "";
  pthread_mutex_lock(&forbid_mutex);
  int64_t now = sys_time;
  ForbidEntry *e = forbid_find(addr, user);
  if (e) {
    e->count++;
    e->last = now;
  } else {
    MemCtx *m = net_mem ? net_mem : &g_mem.head;
    e = static_cast<ForbidEntry *>(mc_alloc0(m, sizeof(ForbidEntry)));
    std::memcpy(e->addr, addr, NET_ADDR_LEN);
    e->count = 1;
    e->last = now;
    std::snprintf(e->user, sizeof e->user, "%s", user);
    e->next = *forbid_bucket(addr);
    *forbid_bucket(addr) = e;
  }
  if (forbid_calls++ % 3 == 0) {
    for (auto &bucket : forbid_hash_tab) {
      ForbidEntry **pp = &bucket;
      while (*pp) {
        if (now - (*pp)->last > FORBID_WINDOW_SEC) {
          ForbidEntry *dead = *pp;
          *pp = dead->next;
          mc_free(dead);
        } else {
          pp = &(*pp)->next;
        }
      }
    }
  }
  pthread_mutex_unlock(&forbid_mutex);
}

// Contract: whether logins of user from addr are barred: conn_fail_cnt
// failures of the pair, the last within the window. An entry past the
// window starts counting again from 0.
bool test_forbid(const uint8_t addr[NET_ADDR_LEN], const char *user) {
  if (!user) user = "";
  pthread_mutex_lock(&forbid_mutex);
  bool res = false;
  ForbidEntry *e = forbid_find(addr, user);
  if (e) {
    if (sys_time - e->last <= FORBID_WINDOW_SEC)
      res = e->count >= conn_fail_cnt;
    else
      e->count = 0;
  }
  pthread_mutex_unlock(&forbid_mutex);
  return res;
}

void clear_forbid_cache() {
  pthread_mutex_lock(&forbid_mutex);
  for (auto &bucket : forbid_hash_tab) {
    while (bucket) {
      ForbidEntry *e = bucket;
      bucket = e->next;
      mc_free(e);
    }
  }
  forbid_calls = 0;
  pthread_mutex_unlock(&forbid_mutex);
}

void set_session_context(DBC *dbc, const char *ns, const char *attr, const char *value) {
  SessCtxEntry *e = get_session_context(dbc, ns, attr);
  MemCtx *m = dbc->session_mem ? dbc->session_mem : curr_mem();
  if (e) {
    if (e->value) mc_free(e->value);
    e->value = value ? mc_strdup(m, value) : nullptr;
    return;
  }
  e = static_cast<SessCtxEntry *>(mc_alloc0(m, sizeof(SessCtxEntry)));
  e->name_space = mc_strdup(m, ns);
  e->attribute = mc_strdup(m, attr);
  e->value = value ? mc_strdup(m, value) : nullptr;
  e->next = dbc->context_list;
  dbc->context_list = e;
}

SessCtxEntry *get_session_context(DBC *dbc, const char *ns, const char *attr) {
  for (SessCtxEntry *e = dbc->context_list; e; e = e->next)
    if (strcasecmp(e->name_space, ns) == 0 && strcasecmp(e->attribute, attr) == 0) return e;
  return nullptr;
}

// Contract: under forbid_mutex, one row per cached user and address (the
// address shown; several rows for several user names), bucket by
// bucket: node, address (dotted for IPv4), failures, the limit, now, the last failure
// (microseconds), the window of 180 s and whether the address is barred now.
void sys_forbidden_ips_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  ZPVar vals[8] = {};
  for (ZPVar &v : vals) var_set_null(&v);
  MutexGuard g(&forbid_mutex);
  const int64_t now = sys_time;
  for (ForbidEntry *bucket : forbid_hash_tab)
    for (ForbidEntry *e = bucket; e; e = e->next) {
      char ip[NET_ADDR_TEXT];
      net_addr_text(e->addr, ip);
      row_i4(&vals[0], my_node_id);
      row_text(&vals[1], ip);
      row_i4(&vals[2], e->count);
      row_i4(&vals[3], conn_fail_cnt);
      row_i8(&vals[4], now * 1000000);
      row_i8(&vals[5], e->last * 1000000);
      row_i4(&vals[6], FORBID_WINDOW_SEC);
      row_bool(&vals[7], e->count >= conn_fail_cnt && now - e->last <= FORBID_WINDOW_SEC);
      rows.add(row_make(ctx, vals, 8));
    }
}
