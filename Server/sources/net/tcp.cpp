// The TCP connection pool, the transport operations of a TCP connection, the
// per-connection stream cipher and the tear-down of a connection.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "catalog/tab_temp.h"
#include "crypto/crypto.h"
#include "crypto/turing.h"
#include "frame/process.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/monitor.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "net/dbuse.h"
#include "net/frame_in.h"
#include "net/peer.h"
#include "net/session.h"
#include "pl/tracer.h"
#include "sql/cursor.h"
#include "sql/prepare.h"
#include "security/users.h"
#include "txn/lock.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"

MemCtx *net_mem = nullptr;
pthread_mutex_t tcp_pool_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t session_seed = 0;

namespace {

TcpDBC *tcp_pool = nullptr;
int tcp_pool_size = 0;
DBC *free_tcp_list = nullptr;

TcpDBC *as_tcp(DBC *dbc) { return reinterpret_cast<TcpDBC *>(dbc); }

// The calling worker may keep the session of its request (net_allow_hold),
// and the session it kept at the request's end.
thread_local bool t_hold_ok = false;
thread_local TcpDBC *t_held = nullptr;
// Records taken from the pool: a worker keeps a session only while there
// are no more sessions than workers, since with more a kept worker would
// make other sessions' requests queue behind its wait.
std::atomic<int> tcp_in_use{0};

bool tls_mode(const TcpDBC *t) { return t->dbc.crypto_mode == CRYPTO_TLS || t->dbc.crypto_mode == CRYPTO_TLCP; }

[[noreturn]] void raise_send_fail(TcpDBC *t, const char *text) {
  if (errno == ETIMEDOUT)
    reg_sys_trace("TCP_NET_ERR", "Reply not taken by the client within %d s (IP=%q)", nio_timeout,
                  (unsigned)t->dbc.client_ip);
  t->dbc.alive = 0;
  t->dbc.close_mark = 10;
  zp_raise(ZP_NETER, ERR_NET_SEND, text);
  __builtin_unreachable();
}

// Writes all n bytes; false on failure.
bool write_all(TcpDBC *t, const uint8_t *p, int64_t n) {
  while (n > 0) {
    int64_t w = tcp_raw_send(t, p, n);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

uint8_t *out_buf(TcpDBC *t) { return t->stream_buf ? t->stream_buf : t->buf; }
int out_cap(const TcpDBC *t) { return t->stream_buf ? TCP_STREAM_BUF_SIZE : TCP_BUF_SIZE; }

// Appends n bytes (enciphered on a ZEPT session) behind the buffered ones;
// the caller made room.
void buffer_bytes(TcpDBC *t, const uint8_t *bytes, int n) {
  uint8_t *at = out_buf(t) + t->send_len;
  std::memcpy(at, bytes, (size_t)n);
  if (t->dbc.crypto_mode == CRYPTO_ZEPT) encrypt_buff(&t->dbc, at, n);
  t->send_len += n;
}

// Contract: bytes wait in the output buffer until it is full or flushed,
// in the order they were sent. The first overflow of the small buffer moves
// its bytes into the session's stream buffer (made then, from the network
// context, and kept until the session ends) instead of sending them. A
// message too large for the buffer goes out after the buffered bytes,
// straight from its own bytes (a copy on a ZEPT session).
void op_send(DBC *dbc, const void *src, int n) {
  TcpDBC *t = as_tcp(dbc);
  if (!dbc->alive || n <= 0) return;
  const uint8_t *bytes = static_cast<const uint8_t *>(src);
  if (t->send_len + n > TCP_BUF_SIZE && !t->stream_buf) {
    auto *big = static_cast<uint8_t *>(mc_alloc(net_mem, TCP_STREAM_BUF_SIZE));
    std::memcpy(big, t->buf, (size_t)t->send_len);
    t->stream_buf = big;
  }
  if (t->send_len + n <= out_cap(t)) {
    buffer_bytes(t, bytes, n);
    return;
  }
  if (t->send_len > 0 && !write_all(t, out_buf(t), t->send_len)) {
    t->send_len = 0;
    raise_send_fail(t, "send message error or client connect close");
  }
  t->send_len = 0;
  if (n <= out_cap(t) / 4 * 3) {
    buffer_bytes(t, bytes, n);
    return;
  }
  bool ok;
  if (dbc->crypto_mode == CRYPTO_ZEPT) {
    uint8_t *copy = static_cast<uint8_t *>(mc_alloc(curr_mem(), (size_t)n));
    std::memcpy(copy, bytes, (size_t)n);
    encrypt_buff(dbc, copy, n);
    ok = write_all(t, copy, n);
    mc_free(copy);
  } else {
    ok = write_all(t, bytes, n);
  }
  if (!ok) raise_send_fail(t, "send message error or client connect close");
}

void op_flush(DBC *dbc) {
  TcpDBC *t = as_tcp(dbc);
  if (!dbc->alive) {
    t->send_len = 0;
    zp_raise(ZP_NETER, ERR_NET_SEND, "invalid connect");
  }
  if (t->send_len == 0) return;
  int len = t->send_len;
  t->send_len = 0;
  if (!write_all(t, out_buf(t), len)) raise_send_fail(t, "send message error or client connect close");
}

// A read past the bytes at hand shorter than this goes through the input
// buffer, which takes what the socket holds (up to its room): streamed rows
// of a few dozen bytes then cost one receive per buffer, not two per row.
constexpr int kReadAheadMin = 4096;

// Contract: reads from the frame the receive thread gathered; only a read
// past its end (and past the bytes sent ahead) waits on the socket. Such a
// read shorter than kReadAheadMin takes, once the buffer is used up, what
// the socket holds into the buffer: the bytes past the read stay there as
// sent ahead, which the request's next reads, and after its end the next
// frame, take first. The receive thread does not look into the buffer while
// the request runs (its cancel peek reads the socket); a '.' read ahead is
// seen by the reply writer's test (op_has_input) or opens the next frame,
// whose scan passes over it.
void op_read(DBC *dbc, void *dst, int n) {
  TcpDBC *t = as_tcp(dbc);
  if (!dbc->alive || n <= 0) {
    if (!dbc->alive) zp_raise(ZP_NETER, ERR_NET_RECV, "");
    return;
  }
  if (t->refuse_err) {
    // The frame was read to its end but not kept: the request fails.
    int e = t->refuse_err;
    t->refuse_err = 0;
    t->in_pos = t->frame_end;
    if (e == 837) zp_raise(ZP_ERROR, e, max_sql_size);
    zp_raise(ZP_ERROR, e, (int)(kFrameMemLimit >> 20));
  }
  uint8_t *out = static_cast<uint8_t *>(dst);
  int64_t have = t->in_len - t->in_pos;
  int take = have < n ? (have > 0 ? (int)have : 0) : n;
  if (take > 0) {
    std::memcpy(out, t->in_buf + t->in_pos, (size_t)take);
    t->in_pos += take;
    // The '.' right after the frame is the reader's now (the reply writer's
    // cancel test, or the request's own stream).
    if (t->in_pos > t->frame_end) __atomic_store_n(&t->dot_ahead, 0, __ATOMIC_RELEASE);
  }
  int rest = n - take;
  uint8_t *p = out + take;
  if (rest > 0 && !t->read_past_frame && dbc->recv_state == DBC_BUSY) {
    // The bytes past the frame are the request's: its receive thread does
    // not start watching the socket now (once watching, it stops at the
    // first byte after the frame).
    t->read_past_frame = 1;
    net_watch_late_end(t);
  }
  while (rest > 0) {
    // Everything in the buffer is read (frame and bytes sent ahead).
    t->in_len = t->in_pos = t->frame_end = 0;
    const int64_t room = t->in_buf != nullptr ? t->in_cap : 0;
    const bool ahead = rest < kReadAheadMin && room >= kReadAheadMin;
    uint8_t *to = ahead ? t->in_buf : p;
    int64_t r = tcp_raw_recv(t, to, ahead ? room : rest);
    if (r <= 0) {
      dbc->alive = 0;
      dbc->close_mark = 10;
      dbc_unlink_locked(dbc);
      zp_raise(ZP_NETER, ERR_NET_RECV, "");
    }
    net_r_n.fetch_add(r, std::memory_order_relaxed);
    if (dbc->crypto_mode == CRYPTO_ZEPT) decrypt_buff(dbc, to, (int)r);
    if (ahead) {
      t->in_len = r;
      const int got = r < rest ? (int)r : rest;
      std::memcpy(p, t->in_buf, (size_t)got);
      t->in_pos = got;
      r = got;
    }
    p += r;
    rest -= (int)r;
  }
  __atomic_store_n(&dbc->last_active, sys_time, __ATOMIC_RELAXED);
}

// State 2 ends the request: the session waits for its next frame, which may
// already have begun in the bytes the client sent ahead. A worker allowed
// to keep the session (net_allow_hold) keeps it busy and unwatched instead,
// when nothing came ahead and the pool has another worker idle.
void op_set_state(DBC *dbc, int state) {
  TcpDBC *t = as_tcp(dbc);
  bool idle = state == DBC_IDLE && dbc->recv_state == DBC_BUSY;
  // Whether the receive thread watches the socket (a request that ended
  // before its late watch was due is not watched).
  bool watched = true;
  if (idle) {
    watched = net_watch_late_end(t);
    // The receive thread reads both without this thread's lock.
    __atomic_store_n(&t->deadline_ms, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&t->cancel_due_ms, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&t->dot_ahead, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&t->input_done, 0, __ATOMIC_RELAXED);
    t->send_clock = SendClock{};
  }
  // Plain bytes the TLS library holds count as sent ahead: no socket event
  // would announce them.
  bool ahead = idle && frame_finish(t);
  if (idle && !ahead && tcp_tls_pending(t) > 0) ahead = true;
  __atomic_store_n(&dbc->last_active, sys_time, __ATOMIC_RELAXED);
  const bool workers_enough =
      tcp_in_use.load(std::memory_order_relaxed) <= __atomic_load_n(&task_thds_num, __ATOMIC_RELAXED);
  bool keep = idle && !ahead && t_hold_ok && !t_held && !tls_mode(t) && dbc->alive && t->sock > 0 &&
              dbc->close_mark != 10 && workers_enough && task_spare_worker();
  if (keep && t->hold_skip > 0) {
    t->hold_skip--;
    keep = false;
  }
  if (keep) {
    t_held = t;
    if (watched) net_unwatch(t);
    return;
  }
  // The receive thread, the sweeper and the session list read the state
  // under the receive thread's net_mutex.
  net_set_recv_state(t, (uint8_t)state);
  if (!idle || !dbc->alive || t->sock <= 0) return;
  if (ahead)
    net_input_ahead(t);
  else
    net_watch(t);
}

bool op_has_input(DBC *dbc) {
  TcpDBC *t = as_tcp(dbc);
  return t->in_len > t->in_pos || tcp_test_in(t) > 0 || tcp_tls_pending(t) > 0;
}

// Contract: called by the running request once it has read all its input.
// The receive thread stopped watching the socket at the request's first
// byte after its frame (those bytes were the request's); from now on a '.'
// stops the request again. A '.' already taken into the input buffer
// stops it at once. A hang-up no longer stops it (input_done): what the
// request does with input it has read whole is not undone because the
// client went away before the reply.
void op_input_done(DBC *dbc) {
  TcpDBC *t = as_tcp(dbc);
  if (!dbc->alive || t->sock <= 0 || dbc->recv_state != DBC_BUSY || dbc->crypto_mode != CRYPTO_PLAIN) return;
  __atomic_store_n(&t->input_done, 1, __ATOMIC_RELAXED);
  net_watch_late_end(t);
  if (t->in_len > t->in_pos) {
    if (t->in_buf[t->in_pos] == '.') {
      t->in_pos++;
      interrupt_trans(dbc->trans);
    }
    return;
  }
  net_watch(t);
}

void op_close(DBC *dbc) {
  TcpDBC *t = as_tcp(dbc);
  try {
    Thd *thd = curr_thd();
    if (thd->conn == dbc && dbc->alive && t->send_len > 0) {
      int len = t->send_len;
      t->send_len = 0;
      write_all(t, out_buf(t), len);
    }
    dbc_unlink_locked(dbc);
    delete_tcp_dbc(t);
  } catch (ZPEx &) {
  }
}

const DBCOps tcp_ops = {DbcOp<op_send>::call, DbcOp<op_flush>::call};
const DBCReqOps tcp_req_ops = {DbcOp<op_read>::call, DbcOp<op_set_state>::call, DbcOp<op_close>::call,
                                DbcOp<op_has_input>::call, DbcOp<op_input_done>::call};

void put_back(TcpDBC *t) {
  DBC *d = &t->dbc;
  mc_free(t->stream_buf);
  t->stream_buf = nullptr;
  t->send_len = 0;
  d->recv_state = 0;
  t->sock = 0;
  d->trust = 0;
  d->sess_vars = nullptr;
  pthread_mutex_lock(&tcp_pool_spin);
  tcp_in_use.fetch_sub(1, std::memory_order_relaxed);
  d->pool_next = free_tcp_list;
  free_tcp_list = d;
  pthread_mutex_unlock(&tcp_pool_spin);
}

void free_ciphers(DBC *d) {
  if (d->rx_cipher) mc_free(d->rx_cipher);
  if (d->tx_cipher) mc_free(d->tx_cipher);
  d->rx_cipher = d->tx_cipher = nullptr;
  if (d->tls) {
    if (zp_ssl.ssl_free) zp_ssl.ssl_free(d->tls);
    d->tls = nullptr;
  }
}

void release_trans(DBC *d) {
  TransCtl *ctl = d->trans;
  if (!ctl) return;
  // Holds still linked are traced by the pool and released at the block's
  // next use.
  give_back_trans_ctl(ctl);
  d->trans = nullptr;
}

// What one TLS library call left to wait for.
enum TlsWait { TLS_OK, TLS_WANT_READ, TLS_WANT_WRITE, TLS_END, TLS_FAIL };

// One read or write on the session's TLS connection. The socket of a
// logged-in TLS session does not block, so a call that needs bytes not yet
// there (or room not yet free) comes back at once with the wait it needs.
int64_t tls_once(TcpDBC *t, void *rbuf, const void *wbuf, int64_t n, TlsWait *why) {
  bool write = wbuf != nullptr;
  if (write ? !zp_ssl.ssl_write : !zp_ssl.ssl_read) {
    *why = TLS_FAIL;
    return -1;
  }
  zp_ssl_clear_errors();
  errno = 0;
  int64_t r = write ? zp_ssl.ssl_write(t->dbc.tls, wbuf, (uint64_t)n) : zp_ssl.ssl_read(t->dbc.tls, rbuf, (uint64_t)n);
  int err = errno;
  if (r > 0) {
    *why = TLS_OK;
    return r;
  }
  switch (zp_ssl_io_error(t->dbc.tls, r)) {
    case ZP_SSL_ERROR_WANT_READ: *why = TLS_WANT_READ; break;
    case ZP_SSL_ERROR_WANT_WRITE: *why = TLS_WANT_WRITE; break;
    case ZP_SSL_ERROR_ZERO_RETURN: *why = TLS_END; break;
    case -1:
      // A library that cannot tell: the socket's own error decides.
      if (r < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
        *why = write ? TLS_WANT_WRITE : TLS_WANT_READ;
      else
        *why = r == 0 ? TLS_END : TLS_FAIL;
      break;
    default: *why = TLS_FAIL; break;
  }
  return -1;
}

// Waits until the socket is ready for what the TLS call asked, at most
// nio_timeout seconds (the bound the socket's time-outs give a blocking
// call); false when the time passed or the wait failed.
bool tls_wait(TcpDBC *t, TlsWait why) {
  int64_t end = net_now_ms() + (int64_t)nio_timeout * 1000;
  for (;;) {
    pollfd p{t->sock, (short)(why == TLS_WANT_WRITE ? POLLOUT : POLLIN), 0};
    int64_t left = end - net_now_ms();
    if (left <= 0) return false;
    int r = poll(&p, 1, (int)std::min<int64_t>(left, 1 << 30));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// How long a send waits for room before its worker stops counting as an
// available one (a client that reads at network speed rarely makes a send
// wait this long).
constexpr int kSendBlockedMs = 20;

// Waits until the socket takes bytes again (or asks for what a TLS write
// needs), within the reply's send clock. A task worker that has waited
// kSendBlockedMs tells the task pool, which makes another worker when the
// session's group has none idle. False when the clock ran out or the wait
// failed: the session then ends.
bool send_wait(TcpDBC *t, short events) {
  int64_t left = send_clock_left(&t->send_clock, (int64_t)nio_timeout * 1000);
  bool told = curr_thd()->kind != 9;
  bool announced = false;
  bool ready = false;
  for (;;) {
    if (left <= 0) break;
    int64_t slice = told ? left : std::min<int64_t>(left, kSendBlockedMs);
    pollfd p{t->sock, events, 0};
    int64_t before = net_now_ms();
    int r = poll(&p, 1, (int)std::min<int64_t>(slice, 1 << 30));
    int64_t waited = net_now_ms() - before;
    send_clock_waited(&t->send_clock, waited);
    left -= waited;
    if (r > 0) {
      ready = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (r == 0 && !told) {
      told = announced = true;
      task_worker_blocks(1, (unsigned)t->dbc.recv_thread);
    }
  }
  if (announced) task_worker_unblocks(1, (unsigned)t->dbc.recv_thread);
  return ready;
}

// A whole TLS read or write: waits (bounded) while the library needs the
// socket. Returns the bytes moved, 0 at the peer's close, -1 on failure.
// A write waits within the reply's send clock.
int64_t tls_blocking(TcpDBC *t, void *rbuf, const void *wbuf, int64_t n) {
  for (;;) {
    TlsWait why;
    int64_t r = tls_once(t, rbuf, wbuf, n, &why);
    if (why == TLS_OK) {
      if (wbuf) send_clock_took(&t->send_clock, r);
      return r;
    }
    if (why == TLS_END) return 0;
    if (why == TLS_FAIL) return -1;
    bool ready = wbuf ? send_wait(t, why == TLS_WANT_WRITE ? POLLOUT : POLLIN) : tls_wait(t, why);
    if (!ready) return -1;
  }
}

}  // namespace

void net_allow_hold(bool on) { t_hold_ok = on; }

TcpDBC *net_take_held() {
  TcpDBC *t = t_held;
  t_held = nullptr;
  return t;
}

int64_t tcp_raw_recv(TcpDBC *t, void *buf, int64_t n) {
  if (tls_mode(t)) return tls_blocking(t, buf, nullptr, n);
  for (;;) {
    ssize_t r = recv(t->sock, buf, (size_t)n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int64_t send_clock_left(SendClock *c, int64_t nio_ms) {
  if (!c->open) {
    c->open = true;
    c->taken = c->window_ms = 0;
  }
  return std::min(nio_ms - c->window_ms, REPLY_WAIT_TIMEOUTS * nio_ms - c->waited_ms);
}

void send_clock_waited(SendClock *c, int64_t ms) {
  c->window_ms += ms;
  c->waited_ms += ms;
}

void send_clock_took(SendClock *c, int64_t n) {
  if (!c->open || n <= 0) return;
  c->taken += n;
  if (c->taken >= TCP_BUF_SIZE) c->open = false;
}

// Writes go out whole: a TLS write the socket cannot take yet is repeated
// with the same bytes once it can. A send waits for room only within the
// reply's send clock (the socket's own send time-out would start again
// whenever the client takes a few bytes); -1 with ETIMEDOUT when it ran out.
int64_t tcp_raw_send(TcpDBC *t, const void *buf, int64_t n) {
  if (tls_mode(t)) return tls_blocking(t, nullptr, buf, n);
  for (;;) {
    ssize_t w = send(t->sock, buf, (size_t)n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      send_clock_took(&t->send_clock, w);
      return w;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (send_wait(t, POLLOUT)) continue;
      errno = ETIMEDOUT;
    }
    return w;
  }
}

// Never waits. A TLS session reads every plain byte the library already
// holds (as far as n allows), since no socket event would announce them; a
// record not yet whole gives -1 with EAGAIN, like an empty socket.
int64_t tcp_recv_now(TcpDBC *t, void *buf, int64_t n) {
  if (tls_mode(t)) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    int64_t got = 0;
    while (got < n) {
      TlsWait why;
      int64_t r = tls_once(t, p + got, nullptr, n - got, &why);
      if (why == TLS_OK) {
        got += r;
        if (zp_ssl_pending(t->dbc.tls) == 0) break;
        continue;
      }
      if (got > 0) break;
      if (why == TLS_END) return 0;
      errno = why == TLS_FAIL ? EIO : EAGAIN;
      return -1;
    }
    return got;
  }
  for (;;) {
    ssize_t r = recv(t->sock, buf, (size_t)n, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

int tcp_tls_pending(TcpDBC *t) { return tls_mode(t) && t->dbc.tls ? zp_ssl_pending(t->dbc.tls) : 0; }

TcpDBC *tcp_dbc_at(int pool_index) {
  return pool_index >= 1 && pool_index <= tcp_pool_size ? &tcp_pool[pool_index - 1] : nullptr;
}

int tcp_test_in(TcpDBC *t) {
  int n = 0;
  if (t->sock <= 0 || ioctl(t->sock, FIONREAD, &n) != 0) return 0;
  return n;
}

void create_tcp_pool(int count) {
  tcp_pool = static_cast<TcpDBC *>(mc_alloc0(net_mem, sizeof(TcpDBC) * (size_t)count));
  tcp_pool_size = count;
  free_tcp_list = nullptr;
  for (int i = count - 1; i >= 0; i--) {
    tcp_pool[i].dbc.pool_index = i + 1;
    tcp_pool[i].dbc.pool_next = free_tcp_list;
    free_tcp_list = &tcp_pool[i].dbc;
  }
}

int tcp_pool_free_count() {
  pthread_mutex_lock(&tcp_pool_spin);
  int n = 0;
  for (DBC *d = free_tcp_list; d; d = d->pool_next) n++;
  pthread_mutex_unlock(&tcp_pool_spin);
  return n;
}

TcpDBC *create_tcp_dbc(int sock, const uint8_t *peer_addr) {
  pthread_mutex_lock(&tcp_pool_spin);
  DBC *d = free_tcp_list;
  if (!d) {
    pthread_mutex_unlock(&tcp_pool_spin);
    return nullptr;
  }
  free_tcp_list = d->pool_next;
  tcp_in_use.fetch_add(1, std::memory_order_relaxed);
  uint32_t seed = session_seed++;
  pthread_mutex_unlock(&tcp_pool_spin);
  TcpDBC *t = as_tcp(d);
  int32_t idx = d->pool_index;
  std::memset(t, 0, sizeof *t);
  d->pool_index = idx;
  d->tag = 2;
  d->conn_kind = CONN_TCP;
  d->sess_id = (int32_t)(seed & 0x7FFFFFFFu);
  t->sock = sock;
  std::memcpy(d->client_addr, peer_addr, sizeof d->client_addr);
  d->client_ip = net_addr_ipv4(peer_addr);
  d->ops = &tcp_ops;
  d->req_ops = &tcp_req_ops;
  int nthd = tcp_thd_num > 0 ? tcp_thd_num : 1;
  d->recv_thread = (int32_t)((uint32_t)d->sess_id % (uint32_t)nthd);
  d->session_mem = &create_bin_mem(net_mem, 256 * 1024, false, 102)->head;
  d->trans = take_trans_ctl();
  d->trans->session_id = d->sess_id;
  d->iso_level = 1;
  d->alive = 1;
  d->return_cursor_id = 1;
  d->cursor_quota = -1;
  d->auto_commit = def_auto_commit;
  std::snprintf(d->charset_name, sizeof d->charset_name, "%s", def_charset ? def_charset : "UTF8");
  std::snprintf(d->timezone_name, sizeof d->timezone_name, "%s", def_timezone ? def_timezone : "");
  __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
  for (int i = 0; i < 7; i++) d->quota.w[i] = -1;
  d->crypto_mode = CRYPTO_PLAIN;
  return t;
}

void delete_tcp_dbc(TcpDBC *t) {
  DBC *d = &t->dbc;
  // A tracer it owns or that is bound to it lets go of the session first:
  // a run it debugs ends, a debugger tracing it becomes idle.
  trace_stop(d);
  Thd *thd = curr_thd();
  // The thread goes back to the block it was bound to, or to its own when
  // that was the session's (a worker closing its session's connection):
  // the session's block goes back to the pool here, and a thread still
  // linked in it when another session takes it would, at its unbinding,
  // cut that session's threads out of the block's thread list.
  TransCtl *own = thd->curr_trans == d->trans ? thd->own_trans : thd->curr_trans;
  try {
    if (d->trans) {
      bind_trans(d->trans);
      free_package_instances(d);
      if (d->trans->trans_id != 0) {
        try {
          tx_model->abort_trans(d->trans);
        } catch (ZPEx &) {
        }
      }
      // The session's cursors give back their plans and table references
      // first; then its temporary tables go with it (a global temporary
      // instance gives back its lock reference before the locks are freed);
      // then its prepared statements.
      try {
        close_all_cursor(d);
      } catch (ZPEx &) {
      }
      try {
        close_session_temp_tables(d);
      } catch (ZPEx &) {
      }
      try {
        close_all_prepares(d);
      } catch (ZPEx &) {
      }
      try {
        free_trans_locks(d->trans);
      } catch (ZPEx &) {
      }
      bind_trans(own);
      release_trans(d);
    }
  } catch (ZPEx &) {
    bind_trans(own);
  }
  if (d->quota.w[6] > 0 && d->user_name[0]) dec_session_num(d->db_id, d->user_name);
  free_ciphers(d);
  frame_free(t);
  if (d->session_mem) destroy_mem_ctx(d->session_mem);
  d->session_mem = nullptr;
  if (t->sock > 0) close(t->sock);
  std::memset(d->password, 0, sizeof d->password);
  sess_forget_password(d);
  put_back(t);
}

void free_tcp_dbc(TcpDBC *t) {
  DBC *d = &t->dbc;
  // A debugger may have attached to the session before its login.
  trace_stop(d);
  free_ciphers(d);
  frame_free(t);
  if (d->session_mem) destroy_mem_ctx(d->session_mem);
  d->session_mem = nullptr;
  release_trans(d);
  if (t->sock > 0) close(t->sock);
  std::memset(d->password, 0, sizeof d->password);
  sess_forget_password(d);
  put_back(t);
}

void encrypt_buff(DBC *dbc, uint8_t *bytes, int n) {
  if (dbc->tx_cipher && n > 0) turing_stream_xor(dbc->tx_cipher, bytes, (uint64_t)n);
}

void decrypt_buff(DBC *dbc, uint8_t *bytes, int n) {
  if (dbc->rx_cipher && n > 0) turing_stream_xor(dbc->rx_cipher, bytes, (uint64_t)n);
}

void init_turing_key(DBC *dbc, const uint8_t *key, int len) {
  MemCtx *m = net_mem ? net_mem : &g_mem.head;
  dbc->rx_cipher = static_cast<TuringCtx *>(mc_alloc0(m, sizeof(TuringCtx)));
  dbc->tx_cipher = static_cast<TuringCtx *>(mc_alloc0(m, sizeof(TuringCtx)));
  turing_stream_init(dbc->rx_cipher, key, len);
  turing_stream_init(dbc->tx_cipher, key, len);
}

void net_error(DBC *dbc, const char *text) {
  dbc->alive = 0;
  dbc->close_mark = 10;
  dbc->net_failed = 1;
  if (dbc->conn_kind == CONN_TCP) dbc_unlink_locked(dbc);
  zp_raise(ZP_NETER, ERR_NET_RECV, text);
  __builtin_unreachable();
}
