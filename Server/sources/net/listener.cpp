// The listener thread, which accepts client sockets and admits them, and the
// receive threads, which run the logins of their new connections and start
// the requests of their idle sessions.
//
// Both thread kinds wait on events, never on a time-out that merely polls: the
// listener on its socket and a wake-up descriptor, a receive thread on an
// epoll set of its sockets (one-shot: a socket is watched again only once its
// session waits for input) and its wake-up descriptor, with a time-out only
// up to the nearest login or frame deadline of its connections. A receive
// thread gathers each request frame whole before a worker runs it.
//
// With use_std_nio (the descriptor-set model) the limits of that model still
// hold: sockets numbered 1024 and above are refused, and at most 1022 and
// max_conn_num connections are admitted.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "frame/process.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/monitor.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "net/frame_in.h"
#include "net/login.h"
#include "net/session.h"
#include "txn/transctl.h"

volatile bool enable_listen = true;
volatile bool net_new_trans_on = true;
volatile bool b_shutdown_tcp = false;
volatile int tcp_listen_stoped = 0;

namespace {

constexpr int64_t kNoDeadline = INT64_MAX;
}  // namespace

// Seconds between two sweeps of dead and idle connections: 30, or the value
// of ZEPT_DBC_SWEEP_SECS (1 to 30) from the environment, so that a test of
// the sweep need not wait half a minute.
int dbc_sweep_secs() {
  static const int secs = [] {
    const char *e = std::getenv("ZEPT_DBC_SWEEP_SECS");
    int v = e ? std::atoi(e) : 0;
    return v >= 1 && v <= 30 ? v : 30;
  }();
  return secs;
}

namespace {
// How long stop_net_listen waits for the network threads to leave.
const int kStopWaitMs = 2000;

int listen_fd = -1;
int listen_wake = -1;
std::atomic<int> recv_seq{0};
int recv_threads = 0;

// Per receive thread: its epoll set, its wake-up descriptor, the nearest
// deadline of its connections and the sessions with input sent ahead (the
// last two under its net_mutex).
struct RecvThread {
  int epfd = -1;
  int wake = -1;
  int64_t next_deadline = kNoDeadline;
  // When a request last started with a late watch (net_watch_late).
  int64_t late_seen_ms = 0;
  std::vector<std::pair<TcpDBC *, int32_t>> ahead;
};
RecvThread recv_tab[NET_MAX_THDS];
// The number of the receive thread running on this thread, or -1.
thread_local int t_recv_no = -1;
// How long after the last request that started with a late watch the
// receive thread still looks at late watches every NET_WATCH_LATE_MS: a
// worker that sets one then has nobody to wake.
constexpr int64_t kLateTickKeepMs = 1000;

std::mutex live_mutex;
std::condition_variable live_cv;
int live_thds = 0;

void thread_left() {
  std::lock_guard<std::mutex> g(live_mutex);
  live_thds--;
  live_cv.notify_all();
}

void wake_fd(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t w = write(fd, &one, sizeof one);
  (void)w;
}

void drain_fd(int fd) {
  uint64_t v;
  ssize_t r = read(fd, &v, sizeof v);
  (void)r;
}

uint64_t watch_key(const TcpDBC *t) { return (uint64_t)(uint32_t)t->dbc.pool_index << 32 | (uint32_t)t->dbc.sess_id; }

void send_refusal(int sock, const char *text) {
  uint8_t b[64];
  int n = (int)std::strlen(text);
  b[0] = 'F';
  b[1] = (uint8_t)(n >> 24);
  b[2] = (uint8_t)(n >> 16);
  b[3] = (uint8_t)(n >> 8);
  b[4] = (uint8_t)n;
  std::memcpy(b + 5, text, (size_t)n);
  ssize_t w = send(sock, b, (size_t)(5 + n), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)w;
}

// Refuses a socket and closes it at once: the listener never pauses for a
// refusal, so a flood of connections cannot lock other clients out.
void tcp_connect_exceeding(int sock, uint32_t peer_ip) {
  send_refusal(sock, "Connect exceeding");
  reg_sys_trace("TCP_NET_ERR", "%q Connection number exceeds the maximum limit %d.", (unsigned)peer_ip,
                g_max_user_num);
  close(sock);
}

void set_sock_opts(int sock) {
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (keepalive_idle >= 0) {
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (keepalive_idle > 0) setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle, sizeof keepalive_idle);
  }
  int fl = fcntl(sock, F_GETFL);
  if (fl >= 0) fcntl(sock, F_SETFL, fl & ~O_NONBLOCK);
  timeval tv{nio_timeout, 0};  // nio_timeout is in seconds
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void admit(int sock, const uint8_t *addr) {
  const uint32_t ip = net_addr_ipv4(addr);
  if (use_std_nio && sock >= 1024) {
    tcp_connect_exceeding(sock, ip);
    return;
  }
  set_sock_opts(sock);
  if (sys_state == 5) {
    send_refusal(sock, "System repairing");
    close(sock);
    reg_sys_trace("TCP_NET_ERR", "System is repairing");
    return;
  }
  int n = conn_num.load();
  bool room = use_std_nio ? (n <= 1022 && n < max_conn_num && n < g_max_user_num - 1) : n < g_max_user_num;
  TcpDBC *t = room ? create_tcp_dbc(sock, addr) : nullptr;
  if (!t) {
    tcp_connect_exceeding(sock, ip);
    return;
  }
  int i = t->dbc.recv_thread;
  pthread_mutex_lock(&net_mutex[i]);
  dbc_link_head(&dbc_list[i], &t->dbc);
  t->deadline_ms = net_now_ms() + (int64_t)login_timeout * 1000;
  net_note_deadline(i, t->deadline_ms);
  net_watch(t);
  pthread_mutex_unlock(&net_mutex[i]);
}

[[noreturn]] void loop_failed() {
  Thd *thd = curr_thd();
  std::fputs(get_xmsg("Tcp listen error\r\n", false), stdout);
  std::fflush(stdout);
  reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd->err_level, thd->err_no,
                thd->err_msg);
  sys_exit(1);
}

// A new connection has sent its first bytes: a probe or the login packet.
// A TLS session's socket stops blocking here, after its handshake: the
// receive side reads it only as far as whole records have come, and a login
// record not yet whole leaves the session watched until its login deadline.
void handle_login_packet(TcpDBC *t) {
  DBC *d = &t->dbc;
  bool tls = d->crypto_mode == CRYPTO_TLS || d->crypto_mode == CRYPTO_TLCP;
  if (tcp_test_in(t) == 0 && !tls) {
    reg_sys_trace("TCP_NET_ERR", "Login in with no data (IP=%q)", (unsigned)d->client_ip);
    dbc_unlink(d);
    free_tcp_dbc(t);
    return;
  }
  char pkt[1025];
  int64_t n;
  if (tls) {
    int fl = fcntl(t->sock, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(t->sock, F_SETFL, fl | O_NONBLOCK);
    n = tcp_recv_now(t, pkt, 1024);
    if (n < 0 && errno == EAGAIN) return;
  } else {
    n = tcp_raw_recv(t, pkt, 1024);
  }
  if (n <= 0 || n >= 1024) {
    reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format (IP=%q)", (unsigned)d->client_ip);
    dbc_unlink(d);
    free_tcp_dbc(t);
    return;
  }
  pkt[n] = 0;
  build_tcp_dbc(t, pkt, (int)n, true);
}

// Whether the byte is a plain '.' (an encrypted session's bytes are not
// read here).
bool is_cancel_byte(const TcpDBC *t, char b) { return t->dbc.crypto_mode == CRYPTO_PLAIN && b == '.'; }

// How long a '.' may wait for the reply writer, which reads it between two
// batches of rows and ends that stream itself, before the request is
// stopped.
const int64_t kCancelGraceMs = 100;

// The same for a '.' that came in the frame's own read: the client sent it
// before it could see any row, and the reply writer ends the stream with it
// after the first batch of rows. A second lets that batch come on a loaded
// machine; a statement that sends no rows is still stopped soon.
const int64_t kDotAheadGraceMs = 1000;

bool still_ours(TcpDBC *t, int32_t sess_id) {
  return t->dbc.list_link.prev && t->dbc.sess_id == sess_id && t->sock > 0;
}

// Advances the session's frame; with read, over what the socket has now.
// Never waits on the socket: a read that finds nothing whole leaves the
// session watched. Plain bytes a TLS session's library still holds are read
// on while the frame is not complete, since no socket event announces them.
// A whole frame is handed to a worker; with here (a worker that kept the
// session reads it), true is returned instead when the worker may run it
// (a frame that must wait for new transactions is pended as always).
// The caller holds the thread's net_mutex.
bool session_input(TcpDBC *t, int i, bool read, bool here = false) {
  DBC *d = &t->dbc;
  bool tls = d->crypto_mode == CRYPTO_TLS || d->crypto_mode == CRYPTO_TLCP;
  for (;;) {
    if (read) {
      if (!frame_reserve(t, tls ? 17 * 1024 : 4096)) {
        reg_sys_trace("TCP_NET_ERR", "No memory for the request of (IP=%q)", (unsigned)d->client_ip);
        dbc_unlink(d);
        delete_tcp_dbc(t);
        return false;
      }
      int64_t n = tcp_recv_now(t, t->in_buf + t->in_len, t->in_cap - t->in_len);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        net_watch(t);
        return false;
      }
      if (n <= 0) {
        dbc_unlink(d);
        delete_tcp_dbc(t);
        return false;
      }
      net_r_n.fetch_add(n, std::memory_order_relaxed);
      if (d->crypto_mode == CRYPTO_ZEPT) decrypt_buff(d, t->in_buf + t->in_len, (int)n);
      t->in_len += n;
    }
    FrameResult fr = frame_feed(t);
    if ((fr == FRAME_IDLE || fr == FRAME_MORE) && tls && tcp_tls_pending(t) > 0) {
      read = true;
      continue;
    }
    switch (fr) {
      case FRAME_IDLE:
        d->recv_state = DBC_IDLE;
        t->deadline_ms = 0;
        net_watch(t);
        return false;
      case FRAME_MORE:
        if (t->deadline_ms == 0) {
          // One deadline for the whole frame, not one per byte.
          t->deadline_ms = net_now_ms() + (int64_t)nio_timeout * 1000;
          net_note_deadline(i, t->deadline_ms);
        }
        net_watch(t);
        return false;
      case FRAME_BAD:
        reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting (IP=%q)",
                      (unsigned)d->client_ip);
        dbc_unlink(d);
        delete_tcp_dbc(t);
        return false;
      case FRAME_DONE:
        t->deadline_ms = 0;
        t->cancel_due_ms = 0;
        t->in_pos = 0;
        d->recv_state = DBC_BUSY;
        __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
        t->read_past_frame = 0;
        // The socket is watched while the request runs, from a few
        // milliseconds after its start: a client that cancels or goes away
        // stops it (busy_input).
        net_watch_late(t, i);
        // A '.' that came in the same read as the frame sits in the buffer:
        // the reply writer gets a grace to take it, as for one on the socket.
        if (t->in_len > t->frame_end && is_cancel_byte(t, (char)t->in_buf[t->frame_end])) {
          __atomic_store_n(&t->dot_ahead, 1, __ATOMIC_RELEASE);
          t->cancel_due_ms = net_now_ms() + kDotAheadGraceMs;
          net_note_deadline(i, t->cancel_due_ms);
        } else {
          __atomic_store_n(&t->dot_ahead, 0, __ATOMIC_RELEASE);
        }
        if (net_new_trans_on || (d->trans && d->trans->trans_id != 0)) {
          if (here) return true;
          add_task(1, d, 1, (unsigned)i);
        } else {
          pending_task(1, d);
        }
        return false;
    }
    return false;
  }
}

// The first byte the client sent and the request has not read: 1 for a
// byte, 0 when the client closed its side, -1 when nothing is there.
int peek_byte(TcpDBC *t, char *b) {
  for (;;) {
    ssize_t r = recv(t->sock, b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    return (int)r;
  }
}


// Stops the running request of a session: its statement fails with 1 at
// level 4 and its transaction is rolled back.
void stop_request(TcpDBC *t) { interrupt_trans(t->dbc.trans); }

// Input on the socket of a session whose request runs (events: the epoll
// flags). A closed connection stops the request at once; the session is
// closed as any closed connection is, by this thread once the request has
// ended and watches the socket again (never by the request too: both would
// free the record). A '.' stops the request when the reply writer has not
// taken it within kCancelGraceMs; any other byte opens the next request and
// is left to the request's end, as is the watch. The caller holds
// net_mutex[i].
void busy_input(TcpDBC *t, int i, uint32_t events) {
  char b = 0;
  int got = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ? 0 : peek_byte(t, &b);
  if (got == 0) {
    // A request that read all its input ends as it would have; the closed
    // connection is seen when the socket is watched again after it.
    if (!__atomic_load_n(&t->input_done, __ATOMIC_RELAXED)) stop_request(t);
    return;
  }
  if (got > 0 && is_cancel_byte(t, b)) {
    t->cancel_due_ms = net_now_ms() + kCancelGraceMs;
    net_note_deadline(i, t->cancel_due_ms);
  } else if (got < 0) {
    net_watch(t);  // the request read it meanwhile
  }
}

// A '.' seen while a request runs is due: still unread, it stops the
// request. The caller holds net_mutex[i].
void cancel_due(TcpDBC *t) {
  t->cancel_due_ms = 0;
  if (t->dbc.recv_state != DBC_BUSY || t->sock <= 0) return;
  // A '.' that came with the frame and is still unread stops it too.
  if (__atomic_exchange_n(&t->dot_ahead, 0, __ATOMIC_ACQ_REL)) {
    stop_request(t);
    return;
  }
  char b = 0;
  int got = peek_byte(t, &b);
  if ((got == 0 && !__atomic_load_n(&t->input_done, __ATOMIC_RELAXED)) || (got > 0 && is_cancel_byte(t, b))) {
    stop_request(t);
  } else if (got < 0) {
    net_watch(t);  // taken by the reply writer: the next '.' is watched for
  }
}

// A watched socket is readable (or closed). The caller holds net_mutex[i].
void on_ready(TcpDBC *t, int i, uint32_t events) {
  DBC *d = &t->dbc;
  int32_t sid = d->sess_id;
  __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
  if (d->trust == 0) {
    if (d->recv_state != DBC_NEW) return;
    handle_login_packet(t);
    if (!still_ours(t, sid)) return;
    if (d->trust) t->deadline_ms = 0;
    // A probe answered, or a session logged in: its next bytes are awaited.
    if (d->recv_state == DBC_NEW || d->recv_state == DBC_IDLE) net_watch(t);
    return;
  }
  if (d->recv_state == DBC_IDLE || d->recv_state == DBC_SUSPECT)
    session_input(t, i, true);
  else if (d->recv_state == DBC_BUSY)
    busy_input(t, i, events);
}

// Looks at the '.' of thread i's running requests that are due and lowers
// next to the earliest one still to come. The caller holds net_mutex[i].
void cancels_due(DbcLink *head, int64_t now, int64_t *next) {
  for (DbcLink *l = head->next; l != head; l = l->next) {
    DBC *d = dbc_of_link(l);
    if (d->conn_kind != CONN_TCP) continue;
    TcpDBC *t = reinterpret_cast<TcpDBC *>(d);
    // Read once: the request's worker clears it when the request ends,
    // without this thread's lock.
    const int64_t due = __atomic_load_n(&t->cancel_due_ms, __ATOMIC_RELAXED);
    if (due == 0) continue;
    if (now >= due)
      cancel_due(t);
    else if (due < *next)
      *next = due;
  }
}

// Starts watching the sockets of thread i's requests whose late watch is
// due and lowers next to the earliest one still to come. The caller holds
// net_mutex[i].
void late_watches_due(DbcLink *head, int64_t now, int64_t *next) {
  for (DbcLink *l = head->next; l != head; l = l->next) {
    DBC *d = dbc_of_link(l);
    if (d->conn_kind != CONN_TCP) continue;
    TcpDBC *t = reinterpret_cast<TcpDBC *>(d);
    if (t->watch_due_ms == 0) continue;
    if (now < t->watch_due_ms) {
      if (t->watch_due_ms < *next) *next = t->watch_due_ms;
      continue;
    }
    t->watch_due_ms = 0;
    if (d->recv_state == DBC_BUSY && d->alive && t->sock > 0) net_watch(t);
  }
}

// Closes the connections of thread i whose login or frame deadline passed,
// looks at the cancels and late watches that are due and finds the next
// deadline. The caller holds net_mutex[i].
void expire_deadlines(int i, int64_t now) {
  int64_t next = kNoDeadline;
  cancels_due(&dbc_list[i], now, &next);
  cancels_due(&act_dbc_list[i], now, &next);
  late_watches_due(&dbc_list[i], now, &next);
  late_watches_due(&act_dbc_list[i], now, &next);
  if (now - recv_tab[i].late_seen_ms < kLateTickKeepMs && now + NET_WATCH_LATE_MS < next)
    next = now + NET_WATCH_LATE_MS;
  for (DbcLink *l = dbc_list[i].next; l != &dbc_list[i];) {
    DBC *d = dbc_of_link(l);
    l = l->next;
    if (d->conn_kind != CONN_TCP) continue;
    TcpDBC *t = reinterpret_cast<TcpDBC *>(d);
    // Read once, as the cancel's due time above.
    const int64_t deadline = __atomic_load_n(&t->deadline_ms, __ATOMIC_RELAXED);
    if (deadline == 0) continue;
    if (now < deadline) {
      if (deadline < next) next = deadline;
      continue;
    }
    if (d->trust == 0 && d->recv_state == DBC_NEW) {
      reg_sys_trace("CLR_DBC", "clear dead connect session_id:%d dbid:%d user:%s state:%d  trust:%d idletime:%ld",
                    d->sess_id, d->db_id, d->user_name, (int)d->recv_state, (int)d->trust,
                    (long)(sys_time - __atomic_load_n(&d->last_active, __ATOMIC_RELAXED)));
      dbc_unlink(d);
      free_tcp_dbc(t);
    } else if (d->trust && (d->recv_state == DBC_IDLE || d->recv_state == DBC_SUSPECT)) {
      reg_sys_trace("TCP_NET_ERR", "Request not received whole within %d s (IP=%q)", nio_timeout,
                    (unsigned)d->client_ip);
      dbc_unlink(d);
      delete_tcp_dbc(t);
    } else {
      t->deadline_ms = 0;
    }
  }
  recv_tab[i].next_deadline = next;
}

// Gives back what the pass allocated in the thread's own arena (login texts
// and their converted copies), so that nothing grows from login to login.
void reset_own_arena() {
  Thd *self = curr_thd();
  if (self && self->curr_mem == &self->own_mem.head) self->own_mem.head.reset(&self->own_mem.head);
}

// Waits up to ms (-1: no limit) for the wake-up descriptor.
void wait_wake(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) drain_fd(fd);
}

}  // namespace

int64_t net_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void net_unwatch(TcpDBC *t) {
  int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS || recv_tab[i].epfd < 0 || t->sock <= 0) return;
  // One shot without events: nothing is reported but a hang-up or error,
  // which a busy session's receive thread takes as the end of the request.
  epoll_event ev{};
  ev.events = EPOLLONESHOT;
  ev.data.u64 = watch_key(t);
  epoll_ctl(recv_tab[i].epfd, EPOLL_CTL_MOD, t->sock, &ev);
}

constexpr uint8_t kHoldSkipAfterMiss = 8;

bool net_take_next_request(DBC **next) {
  TcpDBC *t = net_take_held();
  if (!t) return false;
  DBC *d = &t->dbc;
  const int i = d->recv_thread;
  pollfd p{t->sock, (short)(POLLIN | POLLRDHUP), 0};
  const timespec hold{0, (long)NET_HOLD_US * 1000};
  int r;
  do {
    r = ppoll(&p, 1, &hold, nullptr);
  } while (r < 0 && errno == EINTR);
  pthread_mutex_lock(&net_mutex[i]);
  // A client that was not back within the wait (it thinks, or the machine
  // is busy) is not waited for at its next few requests: a wait that comes
  // back empty costs the worker a wake-up and the session two calls more.
  if (r == 0) t->hold_skip = kHoldSkipAfterMiss;
  t->cancel_due_ms = 0;
  d->recv_state = DBC_IDLE;
  __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
  bool run = false;
  try {
    if (r > 0 && d->alive && d->close_mark != 10 && t->sock > 0)
      run = session_input(t, i, true, true);
    else if (t->sock > 0)
      net_watch(t);
  } catch (ZPEx &) {
    pthread_mutex_unlock(&net_mutex[i]);
    throw;
  }
  pthread_mutex_unlock(&net_mutex[i]);
  if (run) *next = d;
  return run;
}

void net_watch(TcpDBC *t) {
  int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS || recv_tab[i].epfd < 0 || t->sock <= 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = watch_key(t);
  if (epoll_ctl(recv_tab[i].epfd, EPOLL_CTL_MOD, t->sock, &ev) != 0 && errno == ENOENT)
    epoll_ctl(recv_tab[i].epfd, EPOLL_CTL_ADD, t->sock, &ev);
}

void net_note_deadline(int i, int64_t ms) {
  if (i < 0 || i >= NET_MAX_THDS || ms <= 0) return;
  if (ms < recv_tab[i].next_deadline) {
    recv_tab[i].next_deadline = ms;
    // The thread itself reads the deadline before it waits again.
    if (t_recv_no != i) wake_fd(recv_tab[i].wake);
  }
}

void net_watch_late(TcpDBC *t, int i) {
  if (i < 0 || i >= NET_MAX_THDS || recv_tab[i].epfd < 0) return;
  const int64_t now = net_now_ms();
  t->watch_due_ms = now + NET_WATCH_LATE_MS;
  recv_tab[i].late_seen_ms = now;
  net_note_deadline(i, t->watch_due_ms);
}

bool net_watch_late_end(TcpDBC *t) {
  const int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS) return false;
  pthread_mutex_lock(&net_mutex[i]);
  const bool watched = t->watch_due_ms == 0;
  t->watch_due_ms = 0;
  pthread_mutex_unlock(&net_mutex[i]);
  return watched;
}

void net_set_recv_state(TcpDBC *t, uint8_t state) {
  const int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS) {
    t->dbc.recv_state = state;
    return;
  }
  pthread_mutex_lock(&net_mutex[i]);
  t->dbc.recv_state = state;
  pthread_mutex_unlock(&net_mutex[i]);
}

void net_wake(int i) {
  if (i >= 0 && i < NET_MAX_THDS) wake_fd(recv_tab[i].wake);
}

void net_input_ahead(TcpDBC *t) {
  int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS || recv_tab[i].wake < 0) return;
  pthread_mutex_lock(&net_mutex[i]);
  recv_tab[i].ahead.emplace_back(t, t->dbc.sess_id);
  pthread_mutex_unlock(&net_mutex[i]);
  wake_fd(recv_tab[i].wake);
}

void net_input_ahead_held(TcpDBC *t) {
  int i = t->dbc.recv_thread;
  if (i < 0 || i >= NET_MAX_THDS || recv_tab[i].wake < 0) return;
  recv_tab[i].ahead.emplace_back(t, t->dbc.sess_id);
  wake_fd(recv_tab[i].wake);
}

int create_listen_socket(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int one = 1;
  if (fd >= 0) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      std::fputs("Fatal: error occur at setsockopt!\n", stderr);
      close(fd);
      return -1;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons((uint16_t)port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
      std::fputs("Fatal: Socket bind error!\n", stderr);
      close(fd);
      return -1;
    }
    return fd;
  }
  reg_sys_trace("IPv6_ERROR", "Fatal: Create TCP socket failed!");
  fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    std::fputs("Fatal: Create TCP socket failed! \n", stderr);
    return -1;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::fputs("Fatal: error occur at setsockopt!\n", stderr);
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    std::fputs("Fatal: Socket bind error!\n", stderr);
    close(fd);
    return -1;
  }
  return fd;
}

void tcp_listen_loop(int fd) {
  while (true) {
    if (b_shutdown_tcp) {
      tcp_listen_stoped = 1;
      return;
    }
    if (!enable_listen) {
      wait_wake(listen_wake, -1);
      continue;
    }
    // The sweep of dead and idle connections is a built-in job of the
    // scheduler (clear_dead_dbc every dbc_sweep_secs seconds).
    pollfd p[2] = {{fd, POLLIN, 0}, {listen_wake, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r <= 0) {
      if (r < 0 && errno != EINTR && !b_shutdown_tcp) perror("poll error");
      continue;
    }
    if (p[1].revents & POLLIN) drain_fd(listen_wake);
    if (!(p[0].revents & POLLIN) || b_shutdown_tcp) continue;
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    int sock = accept(fd, reinterpret_cast<sockaddr *>(&ss), &sl);
    if (sock < 0) {
      if (b_shutdown_tcp || errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
      wait_wake(listen_wake, 1000);
      continue;
    }
    uint8_t addr[NET_ADDR_LEN];
    net_peer_addr(ss, addr);
    try {
      admit(sock, addr);
    } catch (ZPEx &) {
      loop_failed();
    }
    reset_own_arena();
  }
}

void tcp_recv_loop(int i) {
  RecvThread &rt = recv_tab[i];
  t_recv_no = i;
  epoll_event evs[64];
  std::vector<std::pair<TcpDBC *, int32_t>> ahead;
  while (true) {
    if (b_shutdown_tcp) {
      tcp_listen_stoped = 1;
      return;
    }
    if (!enable_listen) {
      wait_wake(rt.wake, -1);
      continue;
    }
    int64_t now = net_now_ms();
    pthread_mutex_lock(&net_mutex[i]);
    int64_t next = rt.next_deadline;
    pthread_mutex_unlock(&net_mutex[i]);
    int timeout = next == kNoDeadline ? -1 : (int)std::max<int64_t>(0, std::min<int64_t>(next - now, 1 << 30));
    int n = epoll_wait(rt.epfd, evs, 64, timeout);
    if (n < 0) {
      if (errno != EINTR) perror("poll error");
      continue;
    }
    pthread_mutex_lock(&net_mutex[i]);
    try {
      for (int k = 0; k < n; k++) {
        uint64_t key = evs[k].data.u64;
        if (key == 0) {
          drain_fd(rt.wake);
          continue;
        }
        TcpDBC *t = tcp_dbc_at((int)(key >> 32));
        int32_t sid = (int32_t)(uint32_t)key;
        if (!t || !still_ours(t, sid) || t->dbc.recv_thread != i) {
          reg_sys_trace("TCP_NET_ERR", "POLLIN dbc %d (IP=%q)", sid, t ? (unsigned)t->dbc.client_ip : 0u);
          continue;
        }
        on_ready(t, i, evs[k].events);
      }
      ahead.swap(rt.ahead);
      for (auto &a : ahead)
        if (still_ours(a.first, a.second) && a.first->dbc.recv_state == DBC_IDLE) session_input(a.first, i, false);
      ahead.clear();
      now = net_now_ms();
      if (now >= rt.next_deadline) expire_deadlines(i, now);
    } catch (ZPEx &) {
      pthread_mutex_unlock(&net_mutex[i]);
      loop_failed();
    }
    pthread_mutex_unlock(&net_mutex[i]);
    reset_own_arena();
  }
}

namespace {
void listen_daem(Thd *) {
  tcp_listen_loop(listen_fd);
  thread_left();
}
void recv_daem(Thd *) {
  tcp_recv_loop(recv_seq.fetch_add(1));
  thread_left();
}

// Lets the process hold as many sockets as its hard limit allows, so that a
// connection past the limits is accepted and answered instead of left in the
// backlog.
void raise_fd_limit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}
}  // namespace

void start_net_listen() {
  raise_fd_limit();
  listen_fd = create_listen_socket(listen_port);
  if (listen_fd < 0) {
    std::fputs("Fatal: create_server_port failed!\n", stderr);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "create_server_port failed!");
    sys_exit(3);
  }
  std::printf(get_xmsg("Listening at port %d \r\n", false), listen_port);
  std::fflush(stdout);
  if (use_std_nio) {
    if (listen_fd > 1023) {
      std::fputs("Fatal:Listening Socket greater than 1023 \n", stderr);
      reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Listening socket greater than 1023");
      sys_exit(3);
    }
    g_max_user_num -= listen_fd;
  }
  b_shutdown_tcp = false;
  tcp_listen_stoped = 0;
  int nrecv = tcp_thd_num > 0 ? (tcp_thd_num > 32 ? 32 : tcp_thd_num) : 1;
  recv_threads = nrecv;
  listen_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (int i = 0; i < nrecv; i++) {
    RecvThread &rt = recv_tab[i];
    rt.epfd = epoll_create1(EPOLL_CLOEXEC);
    rt.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    rt.next_deadline = kNoDeadline;
    if (rt.epfd < 0 || rt.wake < 0 || listen_wake < 0) {
      std::fputs("Fatal: create_server_port failed!\n", stderr);
      reg_sys_event("SYS_START_ERR", "SYSTEM", "", "create_server_port failed!");
      sys_exit(3);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(rt.epfd, EPOLL_CTL_ADD, rt.wake, &ev);
  }
  {
    std::lock_guard<std::mutex> g(live_mutex);
    live_thds = 1 + nrecv;
  }
  thd_loop_tab[2] = listen_daem;
  thd_loop_tab[31] = recv_daem;
  start_tcp_listen();
  start_tcp_recv_thd(nrecv);
}

void stop_net_listen() {
  b_shutdown_tcp = true;
  wake_fd(listen_wake);
  for (int i = 0; i < recv_threads; i++) wake_fd(recv_tab[i].wake);
  {
    // The threads leave at their next wake-up; wait for them, with a bound.
    std::unique_lock<std::mutex> g(live_mutex);
    live_cv.wait_for(g, std::chrono::milliseconds(kStopWaitMs), [] { return live_thds <= 0; });
  }
  if (listen_fd >= 0) {
    shutdown(listen_fd, SHUT_RDWR);
    close(listen_fd);
    listen_fd = -1;
  }
}

void enable_net_listen(bool flag) {
  enable_listen = flag;
  wake_fd(listen_wake);
  for (int i = 0; i < recv_threads; i++) wake_fd(recv_tab[i].wake);
}
void enable_net_trans(bool flag) { net_new_trans_on = flag; }
