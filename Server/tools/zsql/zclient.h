// Test client library: speaks the server's client protocol (login with the
// plain, "~ssl~" and "~tls~" forms, requests '?', and every reply message)
// and turns values into display text. Used by zsql and by the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TuringCtx;

enum ZcMode { ZC_PLAIN = 0, ZC_SSL = 1, ZC_TLS = 2 };

struct ZcLogin {
  std::string host = "127.0.0.1";
  int port = 5138;
  std::string user, password, database;
  int version = 303;  // protocol version announced; 0 sends no VERSION
  std::string charset = "UTF8";  // character set of this client's texts
  ZcMode mode = ZC_PLAIN;
  int timeout_s = 60;  // receive limit of every reply read; 0: none (the login still waits at most 60 s)
  int rcvbuf = 0;      // SO_RCVBUF set before connecting (0: the system's)
  // TLS: whether the server's certificate must be trusted (by tls_ca_file,
  // or the system's authorities when empty) and name the host.
  bool tls_verify = false;
  std::string tls_ca_file;
};

struct ZcCol {
  std::string name;  // the column name (third name with protocol 303)
  std::string names[4];
  int32_t type_id = 0;
  int32_t modifier = 0;
  int32_t flags = 0;
};

struct ZcValue {
  bool null = true;
  std::string bytes;  // the value exactly as the server sent it
};

struct ZcResultSet {
  std::vector<ZcCol> cols;
  std::vector<std::vector<ZcValue>> rows;
};

struct ZcOutParam {
  char letter = 'P';  // 'P' output parameter, 'O' function result
  int32_t index = 0;
  int32_t type_id = 0;
  bool has_value = false;
  ZcValue value;
};

struct ZcPrepParam {
  std::string name;
  int32_t position = 0, type_id = 0, modifier = 0;
};

// Everything one request brought back, in the order of its messages.
struct ZcReply {
  std::vector<ZcResultSet> sets;
  std::vector<std::string> warnings;  // 'W' texts
  std::vector<std::string> messages;  // 'M' texts
  std::vector<int64_t> counts;        // 'U' and 'D' counts
  std::vector<std::string> keys;      // 'I': the ROWID text
  std::vector<int32_t> key_cols;      // 'I' from protocol 302: the key column (-1: none)
  std::vector<int64_t> key_vals;      // and its value (0 without a key column)
  std::vector<ZcOutParam> outs;
  std::vector<ZcPrepParam> prep;      // '$'
  bool failed = false;                // an 'E' arrived
  std::string error;                  // its text
};

// One connection. With fd < 0 the bytes come from `in` only: the tests feed
// captured server bytes through it.
struct ZcConn {
  int fd = -1;
  int proto = 100;
  ZcMode mode = ZC_PLAIN;
  bool return_cursor_id = true;
  void *ssl = nullptr;      // TLS connection handle
  void *ssl_ctx = nullptr;  // its context
  TuringCtx *rx = nullptr, *tx = nullptr;
  std::string in;  // received bytes not yet consumed (already deciphered)
  size_t in_pos = 0;
  bool keep_in = false;  // consumed bytes stay in `in` (zc_query_raw reads them back)
  std::string last_error;  // why the last call failed
  // Called before each blocking receive and again when a signal interrupts
  // one (zsql's Ctrl-C): it may send a cancel (zc_send_cancel) and returns
  // false to give the read up, which then fails with "interrupted".
  bool (*on_wait)(ZcConn *conn, void *arg) = nullptr;
  void *on_wait_arg = nullptr;
  // While the rows of IMPORT or LOAD stream out (in_stream), a cancel
  // cannot go out as a byte among them: zc_send_cancel sets stream_cancel
  // and the stream ends with its abort record instead. Both are read and
  // written atomically, so a cancel may come from another thread.
  bool in_stream = false;
  bool stream_cancel = false;
  // With on_row set, the rows of a reply are handed to it one by one (in
  // a buffer reused for the next row) instead of being kept in their set;
  // on_header is called when a set's column header has arrived.
  void (*on_header)(void *arg, const ZcResultSet &set) = nullptr;
  void (*on_row)(void *arg, const ZcResultSet &set, const std::vector<ZcValue> &row) = nullptr;
  void *on_row_arg = nullptr;
  std::vector<ZcValue> row_buf;
};

// Opens the connection and logs in. Returns false with conn->last_error set
// (the server's 'F' text, or what failed locally); the socket is then closed.
bool zc_connect(ZcConn *conn, const ZcLogin &login);
// The login text of the given settings ("LOGIN VERSION=303 ...").
// Returns false when a value cannot be written in the login text.
bool zc_login_text(const ZcLogin &login, std::string *text, std::string *err);
// Sends one request and reads every reply up to 'K'. Returns false when the
// connection failed (conn->last_error); a server error is reply->failed.
bool zc_query(ZcConn *conn, const std::string &sql, ZcReply *reply);
// One parameter value of a request: the client type id and the value bytes
// as the protocol carries them (numbers big-endian); null sends length 0.
struct ZcParam {
  int16_t type_id = 5;
  std::string bytes;
  bool null = false;
};
// A big-endian INTEGER (type 5) and a CHAR (type 30) parameter.
ZcParam zc_int_param(int32_t v);
ZcParam zc_text_param(const std::string &s);
// The bytes of a request with parameter rows: the text, then the groups
// (rows) x parameters-per-row word, the first row with its descriptions
// and values, every further row as one block of (type byte from protocol
// 301, i32 length, bytes) values. Every row must have the first row's size.
std::string zc_request_bytes(int proto, const std::string &sql, const std::vector<std::vector<ZcParam>> &rows);
// Sends a request with parameter rows (a batch when there are several) and
// reads its replies, as zc_query.
bool zc_query_params(ZcConn *conn, const std::string &sql, const std::vector<std::vector<ZcParam>> &rows,
                     ZcReply *reply);
// zc_query with the request followed at once by the bytes of `after` (a
// cancel byte, say); *raw gets every reply byte of the request, 'K'
// included, exactly as the server sent it.
bool zc_query_raw(ZcConn *conn, const std::string &sql, const std::string &after, ZcReply *reply,
                  std::string *raw);
// Sends the cancel byte '.': the server stops the request it runs (or the
// rows it streams) and ends it with an error and 'K'; at an idle session
// the byte carries nothing. While the rows of IMPORT or LOAD stream out it
// sends nothing itself: the stream stops before its next row or piece and
// ends with the abort record, and the statement fails as cancelled. False
// when the send failed.
bool zc_send_cancel(ZcConn *conn);
// Reads the replies of one request (up to 'K') from the connection's bytes.
bool zc_read_reply(ZcConn *conn, ZcReply *reply);
void zc_close(ZcConn *conn);

// IMPORT ... FROM STREAM and LOAD ... FROM STREAM from the client side. The
// statement is sent; when the server answers '<' the import number goes
// out, the server's position is handed to on_position (the rows already
// received under that number, which the caller skips), then the rows or
// pieces and the closing 0, and the statement's replies are read up to 'K'.
// Warnings ('W') are read while sending, so that neither side blocks: each
// goes to on_warning as its message (without the NUL) and, for IMPORT, the
// row bytes the server sent back; they are not in reply->warnings. A
// statement the server refuses before the exchange comes back as
// reply->failed with nothing sent. The wait hook (on_wait) is asked before
// each row or piece, so that a Ctrl-C is noticed while rows go out; a
// cancel (zc_send_cancel) ends the stream with the abort record, an i32 -1
// in place of the closing 0: the server keeps nothing of the stream and
// the statement comes back failed (E19001). Returns false when the
// connection failed (conn->last_error).
struct ZcStreamCalls {
  std::function<void(int64_t position)> on_position;
  std::function<void(const std::string &message, const std::string &row)> on_warning;
};
// next_row fills one row (the bytes of the stream record form) and returns
// false at the end.
bool zc_import_stream(ZcConn *conn, const std::string &sql, int64_t import_no,
                      const std::function<bool(std::string *row)> &next_row, const ZcStreamCalls &calls,
                      ZcReply *reply);
// next_piece fills one piece (rows, each an i32 big-endian length and its
// bytes) and its row count, and returns false at the end. After the first
// warning no further piece is asked for: the closing 0 goes out at once.
bool zc_load_stream(ZcConn *conn, const std::string &sql, int64_t import_no,
                    const std::function<bool(std::string *piece, int32_t *rows)> &next_piece,
                    const ZcStreamCalls &calls, ZcReply *reply);

// The display text of a value of the given type id ("NULL" for a NULL).
std::string zc_value_text(int32_t type_id, const ZcValue &v);
// zc_value_text appended to *out (without a temporary for the common types).
void zc_value_append(int32_t type_id, const ZcValue &v, std::string *out);
// The type name shown for a column type id.
const char *zc_type_name(int32_t type_id);

// Helpers shared with the "~ssl~" tests: the RSA step over 32-byte
// little-endian numbers, and the mode-1 login packet built from a key.
void zc_rsa_apply(uint8_t out[32], const uint8_t in[32], const uint8_t exp[32], const uint8_t mod[32]);
std::string zc_ssl_login_packet(const uint8_t key[32], const std::string &text, const uint8_t e[32],
                                const uint8_t n[32]);
