// The reply writers of the client protocol that the statement layer and the
// connection layer share: column headers ('A'), big-endian integers, client
// texts and the one-column, one-row results of SHOW-like statements. They
// write through the session's writer table (frame/session_state.h).
#pragma once

#include <cstdint>

#include "frame/session_state.h"

// One column of a header written here.
struct ReplyCol {
  const char *name;  // UTF-8
  int32_t type_id;
  int32_t modifier;
  int32_t flags;
};

// Big-endian integers to the client.
void reply_i32(SessionState *dbc, int32_t x);
void reply_i16(SessionState *dbc, int16_t x);
// One column name in the form of the session's protocol version: up to 302 a
// 32-bit length and the bytes, from 303 four names with 16-bit lengths
// (empty, empty, the name, empty). Converted from UTF-8 to the client set.
void reply_col_name(SessionState *dbc, const char *name);
// The type id a column is announced with (CHAR under RESULT = CHAR and for
// PL objects, varrays and nested tables) and the modifier of its type.
int32_t reply_col_type(SessionState *dbc, int32_t type_id);
int32_t reply_col_modifier(int32_t type_id, int32_t modifier);
// 'A', the column count and each column.
void reply_header(SessionState *dbc, const ReplyCol *cols, int n);
// A UTF-8 text as a client value: length and the text in the client set.
void reply_text(SessionState *dbc, const char *text);

void send_bool_var(SessionState *dbc, const char *name, bool value);
void send_int_var(SessionState *dbc, const char *name, int value);
void send_long_var(SessionState *dbc, const char *name, int64_t value);
void send_float_var(SessionState *dbc, const char *name, float value);
void send_double_var(SessionState *dbc, const char *name, double value);
void send_str_var(SessionState *dbc, const char *name, const char *value);
void send_lob_var(SessionState *dbc, const char *name, const void *bytes, int32_t len);

// Small pieces of a row: one byte ('R' opens a row), a boolean value ('T' or
// 'F'), an ASCII text with its length, a 32-bit integer value (as text under
// RESULT = CHAR) and a 64-bit integer as two big-endian halves.
void reply_byte(SessionState *dbc, char c);
void reply_bool_value(SessionState *dbc, bool b);
void reply_ascii_value(SessionState *dbc, const char *text, int n);
void reply_i32_value(SessionState *dbc, int32_t x);
void reply_i64_raw(SessionState *dbc, int64_t x);
// The client character set (UTF-8 when the session names none).
const CharSet *reply_client_cset(SessionState *dbc);
