// The session manager: the connection lists of the receive threads, finding,
// killing and closing sessions, the dead-connection sweep, the cache of
// addresses with failed logins and the per-session context entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "net/dbc.h"
#include "net/peer.h"

enum { NET_MAX_THDS = 64, FORBID_WINDOW_SEC = 180 };

extern DbcLink dbc_list[NET_MAX_THDS];
extern DbcLink act_dbc_list[NET_MAX_THDS];
extern DbcLink dbc_null_list[NET_MAX_THDS];
extern pthread_mutex_t net_mutex[NET_MAX_THDS];
extern std::atomic<int> conn_num;
extern DBC *g_dbg_dbc;  // the debugging connection, or null

// DBC derives from SessionState without virtual members, so the offset of
// its link is fixed; offsetof only warns that the layout is not standard.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
inline DBC *dbc_of_link(DbcLink *l) {
  return reinterpret_cast<DBC *>(reinterpret_cast<char *>(l) - __builtin_offsetof(DBC, list_link));
}
#pragma GCC diagnostic pop
// List primitives; the caller holds the list's net_mutex.
void dbc_list_reset(DbcLink *head);
bool dbc_list_empty(const DbcLink *head);
void dbc_link_head(DbcLink *head, DBC *dbc);
// Takes the record off its list; true when it was on one. A client record
// (conn_kind 1) leaving a list lowers conn_num.
bool dbc_unlink(DBC *dbc);
// The same under the owner's net_mutex; clears the debugging connection when
// it is this record.
bool dbc_unlink_locked(DBC *dbc);

// Receive threads whose lists are in use (tcp_thd_num, at least 1).
int net_thread_num();
// Receive thread that owns session id s.
int dbc_thread_of(int32_t session_id);

void init_session_mgr();
DBC *find_dbc(int32_t session_id);
// Runs fn with the session of that id (null when none) while holding the
// net_mutex of its receive thread: the record is not closed meanwhile.
void with_dbc(int32_t session_id, void (*fn)(DBC *dbc, void *arg), void *arg);
void kill_session(int32_t session_id);
// Stops the work and the transaction of the session, which stays. A busy
// session's request fails and rolls back. An idle client session in a
// transaction is held as busy meanwhile (no request of it starts) while
// rollback_idle rolls its transaction back in the calling thread, so that
// its locks go at once; its next request reports the stop. So is one whose
// request had done its work when the stop came and becomes idle within
// 2 s. Without rollback_idle that rollback waits for the next request.
void kill_session_trans(int32_t session_id, void (*rollback_idle)(DBC *dbc) = nullptr);
// Stops the running request of every client session (its statement fails
// and its transaction is rolled back); waits for none of them.
void stop_all_requests();
void close_dbc(int32_t session_id);
void close_all_dbcs();
void close_all_dbcs(int db_id);
void close_all_dbcs(DBC *except);
void alter_user_dbc(int db_id, int user_id, const char *name, const QuotaCtl *quota);
void set_dbcs_policy(int db_id, int user_id, uint64_t policy);
void set_dbcs_encry(int db_id, int user_id, int encry_id);
int get_act_sess_num();
int get_act_sess_num(int db_id, int user_id);
void clear_dead_dbc(void *unused);
// The period of that sweep, a built-in job: 30 seconds, or
// ZEPT_DBC_SWEEP_SECS (1 to 30) from the environment.
int dbc_sweep_secs();
void free_package_instances(DBC *dbc);

// Failed logins counted per user name and address: one more failure, and
// whether the pair is barred now (conn_fail_cnt failures within
// FORBID_WINDOW_SEC of the last).
void cache_add_forbid(const uint8_t addr[NET_ADDR_LEN], const char *user);
bool test_forbid(const uint8_t addr[NET_ADDR_LEN], const char *user);
// Clears the cache (tests).
void clear_forbid_cache();

void set_session_context(DBC *dbc, const char *name_space, const char *attribute, const char *value);
SessCtxEntry *get_session_context(DBC *dbc, const char *name_space, const char *attribute);

// ---- listener and receive threads -------------------------------------------
extern volatile bool enable_listen;
extern volatile bool net_new_trans_on;
extern volatile bool b_shutdown_tcp;
extern volatile int tcp_listen_stoped;

// Makes the listening socket on the port (IPv6 with IPv4 fallback); returns
// the socket or -1.
int create_listen_socket(int port);
// Boot step: makes the listening socket, prints "Listening at port", starts
// the listener and tcp_thd_num receive threads.
void start_net_listen();
// Stops the listener and the receive threads and closes the listening socket.
void stop_net_listen();
void enable_net_listen(bool flag);
void enable_net_trans(bool flag);
// Thread bodies.
void tcp_listen_loop(int listen_fd);
void tcp_recv_loop(int thread_no);
// Monotonic clock in milliseconds (deadlines of the receive threads).
int64_t net_now_ms();
// Watches the connection's socket again in its receive thread's set (one
// shot): the session waits for its next bytes.
void net_watch(TcpDBC *tcp);
// Lowers the receive thread's next deadline to ms when earlier, waking it
// (unless the caller is that thread); the caller holds net_mutex[thread_no].
void net_note_deadline(int thread_no, int64_t ms);
// A request just read whole starts with its socket not watched: its receive
// thread watches it (for a '.' or a hang-up, which stop the request) once
// the request has run NET_WATCH_LATE_MS. Most requests end sooner, and
// watching each from its start would cost two changes of the watch set per
// request. While requests start so, the receive thread looks at its late
// watches at least every NET_WATCH_LATE_MS, so that a request only sets its
// time and wakes nobody.
enum { NET_WATCH_LATE_MS = 10 };
// The caller holds net_mutex[thread_no] and the session's frame is whole.
void net_watch_late(TcpDBC *tcp, int thread_no);
// Contract: the request of the session ends, or reads the socket itself;
// its late watch is dropped (the receive thread will not start watching it
// any more). True when the receive thread watches the socket already.
// Takes the thread's net_mutex.
bool net_watch_late_end(TcpDBC *tcp);
// Sets the session's receive state under its receive thread's net_mutex
// (for a caller that does not hold it).
void net_set_recv_state(TcpDBC *tcp, uint8_t state);
// Wakes the receive thread.
void net_wake(int thread_no);
// The session sent bytes ahead of its last reply: its receive thread scans
// them for the next request. Takes the thread's net_mutex.
void net_input_ahead(TcpDBC *tcp);
// The same for a caller that holds that net_mutex already.
void net_input_ahead_held(TcpDBC *tcp);

// The worker that runs a session's request may wait for that session's next
// request itself, for at most NET_HOLD_US, instead of handing the socket
// back to the receive thread, which would wake a worker again for it: two
// wake-ups fewer per request of a client that sends its next request at
// once. net_allow_hold(true) before the request (by the request task of a
// worker) lets the end of the request keep the session when the task pool
// has another worker idle and nothing queued, the session is a plain or
// ZEPT-enciphered TCP session with nothing sent ahead and no close asked;
// after a wait that came back empty, the session's next 8 requests are not
// waited for.
// A kept session stays busy (closes and kills treat it as a running
// request, which ends at once) and its socket is not watched by the
// receive thread meanwhile. net_allow_hold(false) after the request.
enum { NET_HOLD_US = 1000 };
void net_allow_hold(bool on);
// Contract: after a request that kept its session (otherwise false at
// once), waits up to NET_HOLD_US for the session's bytes; then, under the
// receive thread's net_mutex, the session is idle again and what came is
// read as the receive thread reads it: a whole request frame makes the
// session busy again and true is returned with *next the session, whose
// request the caller runs next; anything else (no bytes, part of a frame, a
// '.', a closed connection, a close or kill asked meanwhile) is left as the
// receive thread leaves it (watched, or closed) and false is returned.
bool net_take_next_request(DBC **next);
