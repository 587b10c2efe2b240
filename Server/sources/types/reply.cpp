// The reply writers of the client protocol that the statement layer and the
// connection layer share: big-endian integers, column headers, client texts
// and the one-column, one-row results. They write through the session's
// writer table (frame/session_state.h), so they need no transport.
#include "types/reply.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/char_type.h"
#include "types/string/lob_type.h"
#include "types/ttype.h"

const CharSet *reply_client_cset(SessionState *dbc) {
  return dbc->sess_cset ? dbc->sess_cset : &zp_charset_utf8_general_ci;
}

void reply_byte(SessionState *dbc, char c) { dbc_send(dbc, &c, 1); }

void reply_bool_value(SessionState *dbc, bool b) {
  reply_i32(dbc, 1);
  reply_byte(dbc, b ? 'T' : 'F');
}

void reply_ascii_value(SessionState *dbc, const char *text, int n) {
  reply_i32(dbc, n);
  dbc_send(dbc, text, n);
}

void reply_i32_value(SessionState *dbc, int32_t x) {
  if (dbc->result_char) {
    char t[16];
    reply_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%d", x));
    return;
  }
  reply_i32(dbc, 4);
  reply_i32(dbc, x);
}

void reply_i64_raw(SessionState *dbc, int64_t x) {
  reply_i32(dbc, static_cast<int32_t>(static_cast<uint64_t>(x) >> 32));
  reply_i32(dbc, static_cast<int32_t>(x));
}

namespace {

// A UTF-8 text in the client set; *n gets its length. The result is the text
// itself when no conversion is needed; otherwise a block the caller frees.
const char *to_client(SessionState *dbc, const char *text, int *n) {
  int len = static_cast<int>(std::strlen(text));
  const CharSet *cl = reply_client_cset(dbc);
  if (len == 0 || cset_same_encoding(cl, &zp_charset_utf8_general_ci)) {
    *n = len;
    return text;
  }
  return strconv(curr_mem(), &zp_charset_utf8_general_ci, cl, text, len, n);
}

void release(const char *conv, const char *text) {
  if (conv != text) mc_free(const_cast<char *>(conv));
}

// The header of a one-row result with one column.
void one_col_header(SessionState *dbc, const char *name, int32_t type_id) {
  ReplyCol col = {name, type_id, -1, 0};
  reply_header(dbc, &col, 1);
  reply_byte(dbc, 'R');
}

}  // namespace


void reply_i32(SessionState *dbc, int32_t x) {
  uint32_t u = static_cast<uint32_t>(x);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  dbc_send(dbc, b, 4);
}

void reply_i16(SessionState *dbc, int16_t x) {
  uint16_t u = static_cast<uint16_t>(x);
  unsigned char b[2] = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  dbc_send(dbc, b, 2);
}

void reply_col_name(SessionState *dbc, const char *name) {
  int n = 0;
  const char *t = to_client(dbc, name ? name : "", &n);
  if (dbc->proto_ver <= 302) {
    reply_i32(dbc, n);
    if (n) dbc_send(dbc, t, n);
  } else {
    // A 16-bit length cannot carry more: longer names are cut.
    if (n > 0x7FFF) n = 0x7FFF;
    reply_i16(dbc, 0);
    reply_i16(dbc, 0);
    reply_i16(dbc, static_cast<int16_t>(n));
    if (n) dbc_send(dbc, t, n);
    reply_i16(dbc, 0);
  }
  release(t, name);
}

int32_t reply_col_type(SessionState *dbc, int32_t type_id) {
  if (dbc->result_char || type_id == TID_OBJECT || type_id == TID_VARRAY || type_id == TID_NTABLE)
    return TID_CHAR;
  return type_id;
}

int32_t reply_col_modifier(int32_t type_id, int32_t modifier) {
  if (type_id == TID_NUM && (modifier < 0 || modifier > 0x26FFFF)) return num_modifier(38, 6);
  return modifier;
}

void reply_header(SessionState *dbc, const ReplyCol *cols, int n) {
  reply_byte(dbc, 'A');
  reply_i32(dbc, n);
  for (int i = 0; i < n; ++i) {
    reply_col_name(dbc, cols[i].name);
    reply_i32(dbc, reply_col_type(dbc, cols[i].type_id));
    reply_i32(dbc, reply_col_modifier(cols[i].type_id, cols[i].modifier));
    reply_i32(dbc, cols[i].flags);
  }
}

void reply_text(SessionState *dbc, const char *text) {
  if (!text) {
    reply_i32(dbc, 0);
    return;
  }
  int n = 0;
  const char *t = to_client(dbc, text, &n);
  reply_i32(dbc, n);
  if (n) dbc_send(dbc, t, n);
  release(t, text);
}

// ---- one-row results ---------------------------------------------------------------

void send_bool_var(SessionState *dbc, const char *name, bool value) {
  one_col_header(dbc, name, TID_BOOL);
  reply_bool_value(dbc, value);
}

void send_int_var(SessionState *dbc, const char *name, int value) {
  one_col_header(dbc, name, TID_I4);
  reply_i32_value(dbc, value);
}

void send_long_var(SessionState *dbc, const char *name, int64_t value) {
  one_col_header(dbc, name, TID_I8);
  if (dbc->result_char) {
    char t[24];
    reply_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%lld", static_cast<long long>(value)));
    return;
  }
  reply_i32(dbc, 8);
  reply_i64_raw(dbc, value);
}

void send_float_var(SessionState *dbc, const char *name, float value) {
  one_col_header(dbc, name, TID_R4);
  if (dbc->result_char) {
    char t[FLOAT_SHORTEST_DECIMAL_LEN];
    reply_ascii_value(dbc, t, float_to_shortest_decimal_bufn(value, t));
    return;
  }
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  reply_i32(dbc, 4);
  reply_i32(dbc, bits);
}

void send_double_var(SessionState *dbc, const char *name, double value) {
  one_col_header(dbc, name, TID_R8);
  if (dbc->result_char) {
    char t[DOUBLE_SHORTEST_DECIMAL_LEN];
    reply_ascii_value(dbc, t, double_to_shortest_decimal_bufn(value, t));
    return;
  }
  int64_t bits;
  std::memcpy(&bits, &value, 8);
  reply_i32(dbc, 8);
  reply_i64_raw(dbc, bits);
}

void send_str_var(SessionState *dbc, const char *name, const char *value) {
  one_col_header(dbc, name, TID_CHAR);
  reply_text(dbc, value);
}

void send_lob_var(SessionState *dbc, const char *name, const void *bytes, int32_t len) {
  one_col_header(dbc, name, TID_BLOB);
  if (!bytes || len < 0) len = 0;
  reply_i32(dbc, len);
  if (len) dbc_send(dbc, bytes, len);
}
