// The session state: the settings, lists and counters of a client session
// that the layers below the connection layer read and keep (character sets,
// compatibility and optimize modes, RETURN_ settings, isolation level and
// commit modes, cursor, prepared-statement and temporary-table lists, the
// last statement's row count), and the writer tables through which they send
// replies and read client input without knowing the transport.
//
// The connection layer's session record (DBC, net/dbc.h) is this record plus
// the transport (sockets, TLS, frames, receive threads). The calling thread's
// current session is Thd::conn (frame/thd.h), set by the request handler and
// the thread loops; it is null on threads that serve no session.
#pragma once

#include <cstdint>

struct CharSet;
struct SessionState;
struct TransCtl;
struct List;
struct MemCtx;

// The reply writer of a session, installed by the connection layer when it
// builds the record.
struct DBCOps {
  // Appends bytes to the connection's output; a failed send raises level 8.
  void (*send)(SessionState *sess, const void *data, int len);
  // Sends what is buffered.
  void (*flush)(SessionState *sess);
};

// The operations the request handler needs besides send and flush.
struct DBCReqOps {
  // Reads exactly len bytes from the client; a failed read raises level 8.
  void (*read)(SessionState *sess, void *buf, int len);
  // Stores the state byte and stamps last_active (2 after the final 'K').
  void (*set_state)(SessionState *sess, int state);
  // Ends the session and gives the record back.
  void (*close)(SessionState *sess);
  // True when client input is waiting to be read.
  bool (*has_input)(SessionState *sess);
  // The request has read all it will read (a stream's end): the client's
  // cancel is watched for again until the request ends. May be null.
  void (*input_done)(SessionState *sess) = nullptr;
};

// A session context entry (SYS_CONTEXT), newest first, in session_mem.
struct SessCtxEntry {
  SessCtxEntry *next;
  char *name_space;
  char *attribute;
  char *value;
};

enum { CONN_TCP = 1, CONN_INTERNAL = 3 };
// The length of a kept error message, that of the thread's error slot.
enum { SESS_ERR_MSG_LEN = 256 };

struct SessionState {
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
  MemCtx *session_mem;
  int32_t language;
  int32_t opt_mode;
  int32_t opt_level;
  int32_t proto_ver;
  char *keyword_filter;  // KEYWORD_FILTER as "," + value + ","; null when unset
  char user_name[130];   // UTF-8, name the user logged in with
  char cur_user_name[128];
  char app_name[128];
  char charset_name[32];
  char timezone_name[32];
  void *sess_vars;
  // The last value the session drew of each sequence (catalog/sequence.cpp),
  // in session_mem; null until the first.
  void *seq_vals;
  SessCtxEntry *context_list;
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
  // The most cursors DECLARE may make while the session holds them; -1 (no
  // quota) when the connection is made.
  int32_t cursor_quota;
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
  uint32_t client_ip;  // IPv4, host order; 0 for a peer without an IPv4 address
  uint8_t client_addr[16];  // the full peer address, an IPv4 peer as ::ffff:a.b.c.d
  void *user_data;     // free for the owner of the record
  uint8_t rand_seeded;     // the session's random generator has been seeded
  uint64_t rand_state[2];  // the generator's state words s0, s1
  // The outcome of the session's last request, kept by the request handler
  // when the request ends (SQLCODE, SQLERRM): the level of the error that
  // ended it, 0 when it ended without one (notices do not count), its
  // external code and its message (UTF-8).
  int32_t last_err_level;
  int32_t last_err_code;
  char last_err_msg[SESS_ERR_MSG_LEN];
};

inline void dbc_send(SessionState *s, const void *data, int len) { s->ops->send(s, data, len); }
inline void dbc_flush(SessionState *s) { s->ops->flush(s); }
inline void dbc_read(SessionState *s, void *buf, int len) { s->req_ops->read(s, buf, len); }
inline bool dbc_has_input(SessionState *s) {
  return s->req_ops && s->req_ops->has_input && s->req_ops->has_input(s);
}
inline void dbc_input_done(SessionState *s) {
  if (s->req_ops && s->req_ops->input_done) s->req_ops->input_done(s);
}
