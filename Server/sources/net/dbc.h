// The client session record (DBC): the session state of
// frame/session_state.h plus the transport; the TCP connection record
// (TcpDBC) that extends it; the transport's pool and socket helpers.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "frame/session_state.h"
#include "frame/request.h"
#include "security/users.h"
#include "types/reply.h"
#include "types/zpvar.h"

struct CharSet;
struct DBC;
struct TransCtl;
struct TuringCtx;
struct List;
struct MemCtx;

// Node of a receive thread's connection list; prev is null while the record
// is on no list.
struct DbcLink {
  DbcLink *next;
  DbcLink *prev;
};

enum { DBC_NEW = 0, DBC_LOGGING = 1, DBC_IDLE = 2, DBC_SUSPECT = 3, DBC_BUSY = 4 };
enum { CRYPTO_PLAIN = 0, CRYPTO_ZEPT = 1, CRYPTO_TLS = 2, CRYPTO_TLCP = 3 };

// The session record: the session state the lower layers read
// (frame/session_state.h) and the transport, the login's secrets and the
// pool links that only this layer and the server's request loop touch.
struct DBC : SessionState {
  int32_t tag;  // 2 for every record
  DBC *pool_next;
  DbcLink list_link;
  int64_t last_active;  // stamped by the worker and the receive thread: atomic access
  QuotaCtl quota;
  int32_t recv_thread;
  int32_t pool_index;  // 1-based; survives the clearing of the record
  uint8_t trust;       // 0: not logged in
  uint8_t recv_state;  // DBC_NEW .. DBC_BUSY; changed under the receive thread's net_mutex
  uint8_t close_mark;  // 10: closing was requested while a request ran
  uint8_t alive;       // 1 while the transport is usable
  bool closed;         // the request layer has closed the connection
  uint8_t net_failed;  // set by net_error
  uint8_t state_flag1, state_flag3;
  char password[128];  // wiped once the login has checked it
  int32_t encry_id;
  int32_t crypto_mode;
  void *tls;
  uint32_t rsa_d[8];
  uint32_t rsa_n[8];
  TuringCtx *rx_cipher;
  TuringCtx *tx_cipher;
  // The login password sealed under the process's own random key, for a
  // change of database without a password; wiped when the session ends.
  uint8_t kept_pwd[160];
  uint8_t kept_pwd_len;
};

// The session record that holds a session state: every SessionState is the
// base of a DBC.
inline DBC *dbc_of(SessionState *s) { return static_cast<DBC *>(s); }

// The writer-table entry for a transport operation written over DBC: the
// tables of frame/session_state.h pass the session state.
template <auto F>
struct DbcOp;
template <typename R, typename... A, R (*F)(DBC *, A...)>
struct DbcOp<F> {
  static R call(SessionState *s, A... a) { return F(static_cast<DBC *>(s), a...); }
};

// A session starts with the small output buffer inside its record; the
// first reply that overflows it gets a stream buffer of TCP_STREAM_BUF_SIZE
// bytes for the rest of the session, so that a large result or a FETCH goes
// out in one system call per 64 KiB rather than per 2 KiB. A message larger
// than 3/4 of the current buffer is sent straight from its own bytes.
enum { TCP_BUF_SIZE = 2048, TCP_STREAM_BUF_SIZE = 65536 };

// Where the receive thread stands in the request frame it is assembling.
struct FrameScan {
  uint8_t step;       // FRAME_* below
  uint8_t acc_len;    // bytes gathered of the fixed-size field being read
  uint8_t bad_block;  // a bulk block that does not parse: skipped, then the frame ends
  uint8_t acc[8];
  int64_t skip;       // payload bytes still to pass over
  int32_t per_group, left_in_group;
  int64_t bulk_due;   // values of groups 2 and later still expected
  int64_t block_left; // bytes left in the current bulk block
};

// How long one reply has waited for its client to take bytes. A send that
// must wait opens a progress window, which closes once the client has taken
// a whole output buffer (TCP_BUF_SIZE bytes) since it opened. The session
// ends when the sends have waited nio_timeout within one window, or
// REPLY_WAIT_TIMEOUTS x nio_timeout in the whole reply: a client that takes
// a few bytes now and then cannot hold its worker and its locks for ever.
// Only waiting counts: the time the statement works between sends does not.
enum { REPLY_WAIT_TIMEOUTS = 10 };
struct SendClock {
  bool open;          // a window is open
  int64_t taken;      // bytes the client took since it opened
  int64_t window_ms;  // what the sends waited since it opened
  int64_t waited_ms;  // what the reply has waited in all
};
// How long a send may wait now, nio_ms being nio_timeout in milliseconds
// (0 or less: no longer); opens a window when none is open.
int64_t send_clock_left(SendClock *c, int64_t nio_ms);
// A send waited ms milliseconds.
void send_clock_waited(SendClock *c, int64_t ms);
// The client took n more bytes.
void send_clock_took(SendClock *c, int64_t n);

struct TcpDBC {
  DBC dbc;
  int32_t sock;
  int32_t send_len;
  uint8_t buf[TCP_BUF_SIZE];  // output buffer until the stream buffer is made
  uint8_t *stream_buf;        // the stream buffer (session memory), or null
  // Input: the receive thread gathers a whole request frame here before a
  // worker runs it; the worker reads from in_pos. Bytes past frame_end were
  // sent ahead by the client and open the next frame.
  uint8_t *in_buf;
  int64_t in_cap, in_len, in_pos, frame_end;
  int64_t deadline_ms;  // login or frame deadline (monotonic ms), 0 for none
  int32_t refuse_err;   // error the request ends with instead of running (0: none)
  // While a request runs: when the receive thread looks again at a '.' the
  // client sent (monotonic ms; 0: none seen).
  int64_t cancel_due_ms;
  // The running request has read all its input (input_done): a hang-up of
  // the client no longer stops it, a '.' still does. Cleared at its end.
  // Set by the request's worker and read by the receive thread: atomic.
  uint8_t input_done;
  SendClock send_clock;  // the current reply's waits; cleared when it ends
  // While a request runs with its socket not yet watched: when its receive
  // thread starts watching it (monotonic ms; 0: watched, or no request).
  // Under the receive thread's net_mutex.
  int64_t watch_due_ms;
  uint8_t read_past_frame;  // the request has read the socket past its frame
  // The byte right after the running request's frame, already in in_buf, is
  // a '.' the request has not read: the client cancelled before the frame
  // left the socket, so no socket event will announce it. Set by the
  // receive thread as the frame is taken, cleared (atomically) when the
  // request reads that byte or ends.
  uint8_t dot_ahead;
  // Ends of requests at which the worker does not keep the session, after a
  // wait for its next request that came back empty (net_take_next_request).
  uint8_t hold_skip;
  FrameScan scan;
};

// Reads the parameter block that follows a request text into an array in the
// current memory context; stores the two counts (both 0 and null returned
// when the block is empty).
ZPParam *net_read_params(DBC *dbc, int *per_group, int *groups);

// Marks the connection failed and no longer alive, takes it off its receive
// thread's list, then raises error 572 at level 8 with the text.
[[noreturn]] void net_error(DBC *dbc, const char *text);

// The one-column, one-row results (send_int_var, ...) are in types/reply.h.

// ---- the TCP connection pool and transport ----------------------------------
extern int g_max_user_num;
extern MemCtx *net_mem;
extern pthread_mutex_t tcp_pool_spin;
extern uint32_t session_seed;

void create_tcp_pool(int count);
// A record for an accepted socket, or null when the pool is empty.
TcpDBC *create_tcp_dbc(int sock, const uint8_t *peer_addr);  // peer_addr: NET_ADDR_LEN bytes (net/peer.h)
// Full tear-down (aborts an open transaction); the record returns to the pool.
void delete_tcp_dbc(TcpDBC *tcp);
// Tear-down of a connection that never finished its login.
void free_tcp_dbc(TcpDBC *tcp);
void encrypt_buff(DBC *dbc, uint8_t *bytes, int n);
void decrypt_buff(DBC *dbc, uint8_t *bytes, int n);
void init_turing_key(DBC *dbc, const uint8_t *key, int len);
// Bytes readable on the socket now.
int tcp_test_in(TcpDBC *tcp);
// The session the calling worker kept at the end of its request (see
// net_allow_hold in net/session.h), or null; the keep is handed over.
TcpDBC *net_take_held();
// Stops watching the socket in its receive thread's set until net_watch.
void net_unwatch(TcpDBC *tcp);
// Raw socket helpers of the transport (modes 0/1: recv/send, 2/3: TLS).
int64_t tcp_raw_recv(TcpDBC *tcp, void *buf, int64_t n);
// What the socket holds now, without waiting (TLS: the plain bytes of whole
// records; -1 with EAGAIN while none is whole).
int64_t tcp_recv_now(TcpDBC *tcp, void *buf, int64_t n);
// Plain bytes of a TLS session the library holds unread (0 for others).
int tcp_tls_pending(TcpDBC *tcp);
// The pooled record with this 1-based index, or null.
TcpDBC *tcp_dbc_at(int pool_index);
int64_t tcp_raw_send(TcpDBC *tcp, const void *buf, int64_t n);
// Pool statistics for tests: records on the free list.
int tcp_pool_free_count();
