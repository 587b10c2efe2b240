// The client session record (DBC), the TCP connection record (TcpDBC) that
// extends it, and the I/O operations through which the rest of the server
// reads requests and writes replies without knowing the transport.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "security/users.h"
#include "types/zpvar.h"

struct CharSet;
struct DBC;
struct TransCtl;
struct TuringCtx;
struct List;
struct MemCtx;

struct DBCOps {
  // Appends bytes to the connection's output; a failed send raises level 8.
  void (*send)(DBC *dbc, const void *data, int len);
  // Sends what is buffered.
  void (*flush)(DBC *dbc);
};

// The operations the request handler needs besides send and flush.
struct DBCReqOps {
  // Reads exactly len bytes from the client; a failed read raises level 8.
  void (*read)(DBC *dbc, void *buf, int len);
  // Stores the state byte and stamps last_active (2 after the final 'K').
  void (*set_state)(DBC *dbc, int state);
  // Ends the session and gives the record back.
  void (*close)(DBC *dbc);
  // True when client input is waiting to be read.
  bool (*has_input)(DBC *dbc);
};

// Node of a receive thread's connection list; prev is null while the record
// is on no list.
struct DbcLink {
  DbcLink *next;
  DbcLink *prev;
};

// A session context entry (SYS_CONTEXT), newest first, in session_mem.
struct SessCtxEntry {
  SessCtxEntry *next;
  char *name_space;
  char *attribute;
  char *value;
};

enum { CONN_TCP = 1, CONN_INTERNAL = 3 };
enum { DBC_NEW = 0, DBC_LOGGING = 1, DBC_IDLE = 2, DBC_SUSPECT = 3, DBC_BUSY = 4 };
enum { CRYPTO_PLAIN = 0, CRYPTO_ZEPT = 1, CRYPTO_TLS = 2, CRYPTO_TLCP = 3 };

struct DBC {
  int32_t tag;  // 2 for every record
  DBC *pool_next;
  DbcLink list_link;
  const DBCOps *ops;
  const DBCReqOps *req_ops;
  // Result flags.
  uint8_t result_char;       // RESULT = CHAR: every column is announced as CHAR
  uint8_t return_schema;     // RETURN_SCHEMA
  uint8_t return_rowid;      // RETURN_ROWID
  uint8_t return_cursor_id;  // RETURN_CURSOR_ID
  uint8_t lob_ret;           // LOB_RET: large values go out as descriptors
  uint8_t empty_str_as_null; // EMPTY_STR_AS_NULL
  uint8_t logged_flag;       // 1 once a login filled the session
  uint8_t compat_mode;       // COMPATIBLE_MODE: 0 NONE, 1 ORACLE, 2 MYSQL, 3 POSTGRESQL
  const CharSet *sess_cset;  // client character set: every conversion to and from the client
  const CharSet *db_charset;
  char time_format[32];
  int32_t db_id;
  int32_t login_user_id;
  int32_t user_id;    // current user
  int32_t schema_id;  // current schema
  int8_t user_byte;
  uint8_t conn_kind;  // 1 network connection (client_ip valid), 3 internal
  int32_t sess_id;    // 31 bits, unique while the server runs
  int64_t login_time;
  int64_t last_active;
  MemCtx *session_mem;
  QuotaCtl quota;
  int32_t recv_thread;
  int32_t pool_index;  // 1-based; survives the clearing of the record
  int32_t language;
  int32_t opt_mode;
  int32_t opt_level;
  uint8_t trust;       // 0: not logged in
  uint8_t recv_state;  // DBC_NEW .. DBC_BUSY
  uint8_t close_mark;  // 10: closing was requested while a request ran
  uint8_t alive;       // 1 while the transport is usable
  bool closed;         // the request layer has closed the connection
  uint8_t net_failed;  // set by net_error
  uint8_t state_flag1, state_flag3;
  int32_t proto_ver;
  char *keyword_filter;  // KEYWORD_FILTER as "," + value + ","; null when unset
  char user_name[130];   // UTF-8, name the user logged in with
  char cur_user_name[128];
  char password[128];  // wiped once the login has checked it
  char app_name[128];
  char charset_name[32];
  char timezone_name[32];
  void *sess_vars;
  SessCtxEntry *context_list;
  int32_t encry_id;
  uint64_t policy;
  int32_t filter_policy;
  void *package_buckets[32];
  // The session's prepared statements (PrepEntry*, sql/prepare.h), in list
  // order; changed under the session's prepared-statement mutex.
  List *prepares;
  struct Cursor *cursors;  // the session's cursor list
  // The cursors PL code opened during the current call (Cursor*), each
  // also on the cursor list; the number of cursors; whether the last cursor
  // statement opened one.
  List *proc_cursors;
  int32_t cursor_num;
  uint8_t cur_open;
  // The session's open temporary tables (Table*), local ones and its
  // instances of global ones, in the order they were opened; null when none.
  // Cells come from the catalog context; close_table takes a table out.
  List *temp_tables;
  void *tracer;
  TransCtl *trans;  // the session's transaction control block
  int32_t iso_level;
  int32_t lock_timeout;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t binlog_off;
  uint8_t trans_readonly;
  int32_t identity_mode;
  uint64_t last_insert_id;
  // The last DML statement's rows: the count it completed and whether that
  // count is above 0 (the PL interpreter's implicit-cursor attributes).
  int32_t row_count;
  uint8_t found;
  void *seq_values;
  int32_t crypto_mode;
  void *tls;
  uint32_t rsa_d[8];
  uint32_t rsa_n[8];
  TuringCtx *rx_cipher;
  TuringCtx *tx_cipher;
  uint32_t client_ip;  // IPv4, host order
  void *user_data;     // free for the owner of the record
  uint8_t rand_seeded;     // the session's random generator has been seeded
  uint64_t rand_state[2];  // the generator's state words s0, s1
  // The login password sealed under the process's own random key, for a
  // change of database without a password; wiped when the session ends.
  uint8_t kept_pwd[160];
  uint8_t kept_pwd_len;
};

enum { TCP_BUF_SIZE = 2048, TCP_DIRECT_LIMIT = 1536 };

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
  uint8_t buf[TCP_BUF_SIZE];  // output buffer
  // Input: the receive thread gathers a whole request frame here before a
  // worker runs it; the worker reads from in_pos. Bytes past frame_end were
  // sent ahead by the client and open the next frame.
  uint8_t *in_buf;
  int64_t in_cap, in_len, in_pos, frame_end;
  int64_t deadline_ms;  // login or frame deadline (monotonic ms), 0 for none
  int32_t refuse_err;   // error the request ends with instead of running (0: none)
  SendClock send_clock;  // the current reply's waits; cleared when it ends
  FrameScan scan;
};

// One bound parameter of a request.
struct ZPParam {
  int32_t type_id;
  int32_t direction;  // bit 2: output parameter
  char *name;         // UTF-8, or null
  int32_t data_len;   // the length the client declared
  ZPVar value;
};

// One client request as the request handler passes it on.
struct Request {
  DBC *dbc;
  int32_t groups;     // parameter groups
  int32_t per_group;  // parameters per group
  ZPParam *params;    // groups x per_group records, or null
};

// Reads the parameter block that follows a request text into an array in the
// current memory context; stores the two counts (both 0 and null returned
// when the block is empty).
ZPParam *net_read_params(DBC *dbc, int *per_group, int *groups);

inline void dbc_send(DBC *dbc, const void *data, int len) { dbc->ops->send(dbc, data, len); }
inline void dbc_flush(DBC *dbc) { dbc->ops->flush(dbc); }
inline void dbc_read(DBC *dbc, void *buf, int len) { dbc->req_ops->read(dbc, buf, len); }
inline bool dbc_has_input(DBC *dbc) {
  return dbc->req_ops && dbc->req_ops->has_input && dbc->req_ops->has_input(dbc);
}

// Marks the connection failed and no longer alive, takes it off its receive
// thread's list, then raises error 572 at level 8 with the text.
[[noreturn]] void net_error(DBC *dbc, const char *text);

// One-column, one-row results ('A' header naming the column, one 'R' row);
// net/reply.h has the whole family.
void send_bool_var(DBC *dbc, const char *name, bool value);
void send_int_var(DBC *dbc, const char *name, int value);
void send_double_var(DBC *dbc, const char *name, double value);
void send_str_var(DBC *dbc, const char *name, const char *value);

// ---- the TCP connection pool and transport ----------------------------------
extern int g_max_user_num;
extern MemCtx *net_mem;
extern pthread_mutex_t tcp_pool_spin;
extern uint32_t session_seed;

void create_tcp_pool(int count);
// A record for an accepted socket, or null when the pool is empty.
TcpDBC *create_tcp_dbc(int sock, uint32_t peer_ip);
// Full tear-down (aborts an open transaction); the record returns to the pool.
void delete_tcp_dbc(TcpDBC *tcp);
// Tear-down of a connection that never finished its login.
void free_tcp_dbc(TcpDBC *tcp);
void encrypt_buff(DBC *dbc, uint8_t *bytes, int n);
void decrypt_buff(DBC *dbc, uint8_t *bytes, int n);
void init_turing_key(DBC *dbc, const uint8_t *key, int len);
// Bytes readable on the socket now.
int tcp_test_in(TcpDBC *tcp);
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
