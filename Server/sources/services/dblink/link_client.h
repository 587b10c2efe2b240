// The native link client: a connection to another server of this system
// over the client wire protocol (login, requests, replies), as an ordinary
// client makes it.
//
// An RDBC is one connection: opened and logged in by dl_login, closed and
// freed by dl_close, used by one thread for one request at a time. Requests
// go out through a 2048-byte buffer (dl_send, dl_flush); replies are read
// into a DBLkResult by recv_results (letters up to a column header or the
// end of the request) and dl_next_record (one row at a time).
//
// The link is plain TCP: peers belong on a trusted network. The password is
// kept only until the login succeeded (retries need it) and then wiped, and
// the login text is wiped once sent. Texts that the login parser could not
// take apart safely (a quote, or a blank or '=' in the database name) are
// refused before connecting: they would set other login keys.
#pragma once

#include <cstdint>

struct CharSet;
struct Record;

enum { DL_SEND_BUF = 2048, DL_RECV_BUF = 65536, DL_KEY_DATA = 28 };

// One parameter of a prepared command: type word, length, data bytes.
struct DlParam {
  int32_t type;
  int32_t len;
  const void *data;
};

struct RDBC {
  const CharSet *charset;  // the set the remote server sends text in
  char *host;
  char *database;
  char *user;
  char *password;          // wiped once a login succeeded
  char *char_set_name;     // announced at login, or null
  char *time_zone;
  char *iso_level;
  int32_t lock_timeout;    // announced when above 0
  uint32_t peer_addr;      // network order; all ones before resolution
  uint16_t port;
  int32_t sock;            // -1 when none
  bool auto_commit;
  char *command;           // the prepared command of dl_execute
  int32_t param_count;
  DlParam *params;
  uint8_t send_buf[DL_SEND_BUF];
  int32_t send_len;
  // Bytes received and not read yet: a row's many small fields come out of
  // one receive rather than one system call each.
  int32_t recv_pos;
  int32_t recv_len;
  uint8_t recv_buf[DL_RECV_BUF];
};

// One result column.
struct DlColumn {
  char *name;
  int32_t type_id;
  int32_t modifier;
  int32_t flags;
};

// What one request produced.
enum { DL_KIND_NONE = 0, DL_KIND_KEY = 1, DL_KIND_ROWS = 2, DL_KIND_UPDATE = 3, DL_KIND_DELETE = 4 };

struct DBLkResult {
  RDBC *conn;
  bool ok;          // false after an error reply
  bool at_end;      // the request's 'K' or the rows' end has been read
  int32_t col_count;
  DlColumn **columns;
  char *err_text;   // the last error reply's text, or null
  int32_t kind;
  int32_t updated;
  int32_t deleted;
  uint8_t key_data[DL_KEY_DATA];
  int64_t trailer_1;
  int64_t trailer_2;
};

// ---- connection ------------------------------------------------------------
// Opens and logs in (up to 5 attempts about 1 ms apart); null when the server
// cannot be reached or refuses the login, or when a text cannot be sent.
// Raises 1 when the connection ends before the login is answered.
RDBC *dl_login(const char *host, uint16_t port, const char *database, const char *user, const char *password,
               const char *char_set_name, const char *time_zone, const char *iso_level, int32_t lock_timeout,
               bool auto_commit, bool flag);
bool dl_reconnect(RDBC *c);
// The login text of the record's fields (in the current memory context);
// null when a field cannot be sent safely.
char *dl_login_text(const RDBC *c);
int dl_send(RDBC *c, const void *data, int n);
int dl_flush(RDBC *c);
// Reads exactly n bytes; raises 1 (closing the socket) when the connection
// ends or times out first, and at level 4 when the thread's statement is
// stopped (a cancel, ABORT SESSION) while the peer is silent: a wait looks
// at the interrupt word every 200 ms.
int dl_read(RDBC *c, void *buf, int n);
int32_t dl_recv_int(RDBC *c);
// Makes at least n bytes (n at most DL_RECV_BUF) readable in the receive
// buffer; error 1 as for dl_read.
void dl_fill(RDBC *c, int n);
// The next n bytes (n at most DL_RECV_BUF), read in place from the receive
// buffer: valid until the next read from the connection.
inline const uint8_t *dl_take(RDBC *c, int n) {
  if (c->recv_len - c->recv_pos < n) dl_fill(c, n);
  const uint8_t *p = c->recv_buf + c->recv_pos;
  c->recv_pos += n;
  return p;
}
// Closes the socket and frees the record with its texts (secrets wiped).
void dl_close(RDBC *c);

// ---- requests and results ----------------------------------------------------
DBLkResult *dl_direct_execute(RDBC *c, const char *text);
DBLkResult *dl_execute(RDBC *c);
void dl_clr_command(RDBC *c);
void setConnect(RDBC *c, const char *name, const char *value);
DBLkResult *recv_results(RDBC *c);
// The next row, or null at the end, after a trailer or after an error.
Record *dl_next_record(DBLkResult *r);
// The same decoded into prev (a row of this result, or null), whose cells
// are cleared first and keep their buffers: prev is returned filled, or
// freed (at the end, on an error, or when it is not of the result's width
// and a new row is returned).
Record *dl_next_record_into(DBLkResult *r, Record *prev);
// Reads and frees the rows left on the connection up to the request's end.
void dl_drain(DBLkResult *r);
void dl_free_result(DBLkResult *r);
// Frees a row and what its cells own.
void dl_free_record(Record *rec);
int32_t dl_get_col_num(const DBLkResult *r);
const char *dl_get_col_name(const DBLkResult *r, int i);
int32_t dl_get_col_typeid(const DBLkResult *r, int i);
const char *dl_get_col_type_name(const DBLkResult *r, int i);

// A result saved in a file (host byte order).
DBLkResult *zp_result_from_file(int fd);
Record *file_next_record(int fd, DBLkResult *r);
