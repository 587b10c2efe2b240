// Reply messages written by the connection layer itself: column headers
// ('A'), rows ('R'), output parameters ('P') and the one-row results of
// SHOW-like statements.
#pragma once

#include <cstdint>

#include "net/dbc.h"

// One column of a header written here.
struct ReplyCol {
  const char *name;  // UTF-8
  int32_t type_id;
  int32_t modifier;
  int32_t flags;
};

// Big-endian integers to the client.
void reply_i32(DBC *dbc, int32_t x);
void reply_i16(DBC *dbc, int16_t x);
// One column name in the form of the session's protocol version: up to 302 a
// 32-bit length and the bytes, from 303 four names with 16-bit lengths
// (empty, empty, the name, empty). Converted from UTF-8 to the client set.
void reply_col_name(DBC *dbc, const char *name);
// The type id a column is announced with (CHAR under RESULT = CHAR and for
// PL objects, varrays and nested tables) and the modifier of its type.
int32_t reply_col_type(DBC *dbc, int32_t type_id);
int32_t reply_col_modifier(int32_t type_id, int32_t modifier);
// 'A', the column count and each column.
void reply_header(DBC *dbc, const ReplyCol *cols, int n);
// A UTF-8 text as a client value: length and the text in the client set.
void reply_text(DBC *dbc, const char *text);

void send_bool_var(DBC *dbc, const char *name, bool value);
void send_int_var(DBC *dbc, const char *name, int value);
void send_long_var(DBC *dbc, const char *name, int64_t value);
void send_float_var(DBC *dbc, const char *name, float value);
void send_double_var(DBC *dbc, const char *name, double value);
void send_str_var(DBC *dbc, const char *name, const char *value);
void send_lob_var(DBC *dbc, const char *name, const void *bytes, int32_t len);
// SHOW CURSORS: one row per cursor of the session.
void send_cursors_info(DBC *dbc);
// The 'P' messages of the output parameters among the first count records,
// then the rows of the cursors they return.
void send_qry_out_params(DBC *dbc, ZPParam *params, int count);
