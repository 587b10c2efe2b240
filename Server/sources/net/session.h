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
// Lowers the receive thread's next deadline to ms when earlier, waking it;
// the caller holds net_mutex[thread_no].
void net_note_deadline(int thread_no, int64_t ms);
// Wakes the receive thread.
void net_wake(int thread_no);
// The session sent bytes ahead of its last reply: its receive thread scans
// them for the next request. Takes the thread's net_mutex.
void net_input_ahead(TcpDBC *tcp);
// The same for a caller that holds that net_mutex already.
void net_input_ahead_held(TcpDBC *tcp);
