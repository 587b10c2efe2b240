// The client session record as the frame sees it: the send and flush
// operations and the session fields the error, log and parameter modules read.
// The connection layer replaces this record with the full session record; the
// names of the operations and fields stay.
#pragma once

#include <cstdint>

struct CharSet;
struct DBC;

struct DBCOps {
  // Appends bytes to the connection's output; a failed send raises level 8.
  void (*send)(DBC *dbc, const void *data, int len);
  // Sends what is buffered.
  void (*flush)(DBC *dbc);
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
};

inline void dbc_send(DBC *dbc, const void *data, int len) { dbc->ops->send(dbc, data, len); }
inline void dbc_flush(DBC *dbc) { dbc->ops->flush(dbc); }

// One-column, one-row results ('A' header naming the column, one 'R' row).
void send_bool_var(DBC *dbc, const char *name, bool value);
void send_int_var(DBC *dbc, const char *name, int value);
void send_double_var(DBC *dbc, const char *name, double value);
void send_str_var(DBC *dbc, const char *name, const char *value);
