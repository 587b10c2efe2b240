// Reply messages written by the connection layer.
#include "net/reply.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "sql/cursor.h"
#include "sql/exec_select.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/char_type.h"
#include "types/string/lob_type.h"
#include "types/ttype.h"

namespace {

const CharSet *client_cset(DBC *dbc) {
  return dbc->sess_cset ? dbc->sess_cset : &zp_charset_utf8_general_ci;
}

// A UTF-8 text in the client set; *n gets its length. The result is the text
// itself when no conversion is needed; otherwise a block the caller frees.
const char *to_client(DBC *dbc, const char *text, int *n) {
  int len = static_cast<int>(std::strlen(text));
  const CharSet *cl = client_cset(dbc);
  if (len == 0 || cset_same_encoding(cl, &zp_charset_utf8_general_ci)) {
    *n = len;
    return text;
  }
  return strconv(curr_mem(), &zp_charset_utf8_general_ci, cl, text, len, n);
}

void release(const char *conv, const char *text) {
  if (conv != text) mc_free(const_cast<char *>(conv));
}

void send_byte(DBC *dbc, char c) { dbc_send(dbc, &c, 1); }

void send_bool_value(DBC *dbc, bool b) {
  reply_i32(dbc, 1);
  send_byte(dbc, b ? 'T' : 'F');
}

void send_ascii_value(DBC *dbc, const char *text, int n) {
  reply_i32(dbc, n);
  dbc_send(dbc, text, n);
}

void send_i32_value(DBC *dbc, int32_t x) {
  if (dbc->result_char) {
    char t[16];
    send_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%d", x));
    return;
  }
  reply_i32(dbc, 4);
  reply_i32(dbc, x);
}

void send_i64_raw(DBC *dbc, int64_t x) {
  reply_i32(dbc, static_cast<int32_t>(static_cast<uint64_t>(x) >> 32));
  reply_i32(dbc, static_cast<int32_t>(x));
}

// The header of a one-row result with one column.
void one_col_header(DBC *dbc, const char *name, int32_t type_id) {
  ReplyCol col = {name, type_id, -1, 0};
  reply_header(dbc, &col, 1);
  send_byte(dbc, 'R');
}

}  // namespace

void reply_i32(DBC *dbc, int32_t x) {
  uint32_t u = static_cast<uint32_t>(x);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  dbc_send(dbc, b, 4);
}

void reply_i16(DBC *dbc, int16_t x) {
  uint16_t u = static_cast<uint16_t>(x);
  unsigned char b[2] = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  dbc_send(dbc, b, 2);
}

void reply_col_name(DBC *dbc, const char *name) {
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

int32_t reply_col_type(DBC *dbc, int32_t type_id) {
  if (dbc->result_char || type_id == TID_OBJECT || type_id == TID_VARRAY || type_id == TID_NTABLE)
    return TID_CHAR;
  return type_id;
}

int32_t reply_col_modifier(int32_t type_id, int32_t modifier) {
  if (type_id == TID_NUM && (modifier < 0 || modifier > 0x26FFFF)) return num_modifier(38, 6);
  return modifier;
}

void reply_header(DBC *dbc, const ReplyCol *cols, int n) {
  send_byte(dbc, 'A');
  reply_i32(dbc, n);
  for (int i = 0; i < n; ++i) {
    reply_col_name(dbc, cols[i].name);
    reply_i32(dbc, reply_col_type(dbc, cols[i].type_id));
    reply_i32(dbc, reply_col_modifier(cols[i].type_id, cols[i].modifier));
    reply_i32(dbc, cols[i].flags);
  }
}

void reply_text(DBC *dbc, const char *text) {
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

void send_bool_var(DBC *dbc, const char *name, bool value) {
  one_col_header(dbc, name, TID_BOOL);
  send_bool_value(dbc, value);
}

void send_int_var(DBC *dbc, const char *name, int value) {
  one_col_header(dbc, name, TID_I4);
  send_i32_value(dbc, value);
}

void send_long_var(DBC *dbc, const char *name, int64_t value) {
  one_col_header(dbc, name, TID_I8);
  if (dbc->result_char) {
    char t[24];
    send_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%lld", static_cast<long long>(value)));
    return;
  }
  reply_i32(dbc, 8);
  send_i64_raw(dbc, value);
}

void send_float_var(DBC *dbc, const char *name, float value) {
  one_col_header(dbc, name, TID_R4);
  if (dbc->result_char) {
    char t[FLOAT_SHORTEST_DECIMAL_LEN];
    send_ascii_value(dbc, t, float_to_shortest_decimal_bufn(value, t));
    return;
  }
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  reply_i32(dbc, 4);
  reply_i32(dbc, bits);
}

void send_double_var(DBC *dbc, const char *name, double value) {
  one_col_header(dbc, name, TID_R8);
  if (dbc->result_char) {
    char t[DOUBLE_SHORTEST_DECIMAL_LEN];
    send_ascii_value(dbc, t, double_to_shortest_decimal_bufn(value, t));
    return;
  }
  int64_t bits;
  std::memcpy(&bits, &value, 8);
  reply_i32(dbc, 8);
  send_i64_raw(dbc, bits);
}

void send_str_var(DBC *dbc, const char *name, const char *value) {
  one_col_header(dbc, name, TID_CHAR);
  reply_text(dbc, value);
}

void send_lob_var(DBC *dbc, const char *name, const void *bytes, int32_t len) {
  one_col_header(dbc, name, TID_BLOB);
  if (!bytes || len < 0) len = 0;
  reply_i32(dbc, len);
  if (len) dbc_send(dbc, bytes, len);
}

void send_cursors_info(DBC *dbc) {
  static const ReplyCol cols[4] = {{"CURSOR_NAME", TID_CHAR, 128, 0},
                                   {"CURSOR_TYPE", TID_I4, -1, 0},
                                   {"FOR_UPDATE", TID_BOOL, -1, 0},
                                   {"IS_OPENED", TID_BOOL, -1, 0}};
  reply_header(dbc, cols, 4);
  for (Cursor *c = dbc->cursors; c; c = c->next) {
    send_byte(dbc, 'R');
    reply_text(dbc, c->name ? c->name : "");
    send_i32_value(dbc, c->kind);
    send_bool_value(dbc, c->for_update);
    send_bool_value(dbc, c->opened);
  }
}

// ---- output parameters ---------------------------------------------------------------

namespace {

// Streams the rows of one returned cursor as a complete result set, then
// closes it, also when the stream fails: the header and rows are the query
// runner's, and the client's '.' after every 200th row ends the stream.
// Each step runs inside the cursor (its context and resources).
void stream_cursor(DBC *dbc, Cursor *c) {
  try {
    send_field_descri(c->targets, c->col_num);
    int rows = 0;
    while (cursor_next(c, true)) {
      send_row_values(dbc, c->targets, c->values, c->col_num);
      if (++rows % SELECT_FLUSH_ROWS == 0) {
        dbc_flush(dbc);
        if (dbc_has_input(dbc)) {
          char b = 0;
          dbc_read(dbc, &b, 1);
          if (b == '.') break;  // the client's cancel
        }
      }
    }
  } catch (...) {
    close_cursor(dbc, c);
    throw;
  }
  close_cursor(dbc, c);
}

void send_out_value(DBC *dbc, ZPParam *p) {
  ZPVar *v = &p->value;
  if (var_is_null(v)) {
    reply_i32(dbc, 0);
    return;
  }
  const char *d = var_data(v);
  switch (p->type_id) {
    case TID_BOOL: {
      int32_t x = 0;
      std::memcpy(&x, v->val.bytes, 4);
      send_bool_value(dbc, x > 0);
      return;
    }
    case TID_I1:
      reply_i32(dbc, 1);
      dbc_send(dbc, d, 1);
      return;
    case TID_I2: {
      int16_t x;
      std::memcpy(&x, d, 2);
      reply_i32(dbc, 2);
      reply_i16(dbc, x);
      return;
    }
    case TID_I4: case TID_DATE: case TID_TIME: case TID_R4: {
      int32_t x;
      std::memcpy(&x, d, 4);
      reply_i32(dbc, 4);
      reply_i32(dbc, x);
      return;
    }
    case TID_I8: case TID_DT: case TID_R8: {
      int64_t x;
      std::memcpy(&x, d, 8);
      reply_i32(dbc, 8);
      send_i64_raw(dbc, x);
      return;
    }
    case TID_NUM: {
      char t[DEC_STR_SIZE];
      int n = numeric2str(reinterpret_cast<const Decimal *>(d), static_cast<int>(v->len), t);
      send_ascii_value(dbc, t, n);
      return;
    }
    case TID_CHAR: {
      if (static_cast<int32_t>(v->len) <= 0) {
        reply_i32(dbc, 1);
        send_byte(dbc, 0);
        return;
      }
      const CharSet *db = str_db_cset(), *cl = client_cset(dbc);
      if (db == cl) {
        send_ascii_value(dbc, d, static_cast<int>(v->len));
        return;
      }
      int n = 0;
      char *conv = strconv(curr_mem(), db, cl, d, static_cast<int>(v->len), &n);
      send_ascii_value(dbc, conv, n);
      mc_free(conv);
      return;
    }
    case TID_CLOB: clob_output(v, dbc); return;
    case TID_BLOB: blob_output(v, dbc); return;
    default: return;  // the message ends after the type id
  }
}

}  // namespace

void send_qry_out_params(DBC *dbc, ZPParam *params, int count) {
  if (!params) return;
  Cursor **pending = nullptr;
  int npending = 0;
  for (int i = 0; i < count; ++i) {
    ZPParam *p = &params[i];
    if (!(p->direction & 2)) continue;
    send_byte(dbc, 'P');
    reply_i32(dbc, i);
    reply_i32(dbc, p->type_id);
    if (p->type_id != TID_REFCUR) {
      send_out_value(dbc, p);
      continue;
    }
    Cursor *c = var_is_null(&p->value) ? nullptr : static_cast<Cursor *>(p->value.val.ptr);
    if (dbc->return_cursor_id) {
      send_byte(dbc, 'P');
      reply_i32(dbc, i);
      reply_i32(dbc, TID_REFCUR);
      if (!c) {
        reply_i32(dbc, 0);
      } else {
        const char *nm = c->name ? c->name : "";
        int n = static_cast<int>(std::strlen(nm)) + 1;
        reply_i32(dbc, n);
        dbc_send(dbc, nm, n);
      }
    } else if (c) {
      if (!pending) pending = static_cast<Cursor **>(mc_alloc(curr_mem(), sizeof(Cursor *) * count));
      pending[npending++] = c;
    }
  }
  for (int k = 0; k < npending; ++k) stream_cursor(dbc, pending[k]);
  if (pending) mc_free(pending);
}
