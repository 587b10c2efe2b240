// The client session record as the frame sees it: the send and flush
// operations and the session fields the error, log and parameter modules read.
// The connection layer replaces this record with the full session record; the
// names of the operations and fields stay.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct CharSet;
struct DBC;
struct TransCtl;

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
  // The request handler sets state 2 (idle) after the final 'K'.
  void (*set_state)(DBC *dbc, int state);
  // Closes the connection.
  void (*close)(DBC *dbc);
  // True when client input is waiting to be read.
  bool (*has_input)(DBC *dbc);
};

struct DBC {
  const DBCOps *ops;
  char user_name[130];   // UTF-8
  int32_t sess_id;
  int32_t db_id, user_id, schema_id;
  const CharSet *sess_cset;  // every conversion to and from the client uses it
  uint8_t conn_kind;     // 1 network connection (client_ip valid)
  uint32_t client_ip;    // IPv4, host order
  int32_t proto_ver;
  void *user_data;       // free for the owner of the record
  const DBCReqOps *req_ops;
  TransCtl *trans;       // the session's transaction control block
  uint8_t auto_commit;   // AUTO_COMMIT of the session
  uint8_t close_mark;    // 10: closing was requested while a request ran
  uint8_t recv_state;    // state byte of the receive side
  uint8_t state_flag1, state_flag3;
  bool closed;           // the connection is gone: nothing more is sent
  // Session settings read by the value writers and the parameter reader.
  uint8_t lob_ret;           // LOB_RET: large values go out as descriptors
  uint8_t result_char;       // RESULT = CHAR: every column is announced as CHAR
  uint8_t empty_str_as_null; // EMPTY_STR_AS_NULL
  uint8_t return_cursor_id;  // RETURN_CURSOR_ID
  uint8_t net_failed;        // set by net_error
  uint8_t compat_mode;       // COMPATIBLE_MODE: 0 NONE, 1 ORACLE, 2 MYSQL, 3 POSTGRESQL
  uint8_t rand_seeded;       // the session's random generator has been seeded
  uint64_t rand_state[2];    // the generator's state words s0, s1
  struct Cursor *cursors;    // the session's cursor list
  char *keyword_filter;      // KEYWORD_FILTER as "," + value + ","; null when unset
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

// Marks the connection failed and no longer alive, then raises error 572 at
// level 8 with the text.
[[noreturn]] void net_error(DBC *dbc, const char *text);

// One-column, one-row results ('A' header naming the column, one 'R' row);
// net/reply.h has the whole family.
void send_bool_var(DBC *dbc, const char *name, bool value);
void send_int_var(DBC *dbc, const char *name, int value);
void send_double_var(DBC *dbc, const char *name, double value);
void send_str_var(DBC *dbc, const char *name, const char *value);
