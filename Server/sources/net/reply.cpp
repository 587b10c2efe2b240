// Reply messages written by the connection layer.
#include "net/reply.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "sql/cursor.h"
#include "sql/exec_select.h"
#include "types/numeric/decimal.h"
#include "types/numeric/fp_shortest.h"
#include "types/string/char_type.h"
#include "types/string/lob_type.h"
#include "types/ttype.h"
#include "types/type_table.h"

void send_cursors_info(DBC *dbc) {
  static const ReplyCol cols[4] = {{"CURSOR_NAME", TID_CHAR, 128, 0},
                                   {"CURSOR_TYPE", TID_I4, -1, 0},
                                   {"FOR_UPDATE", TID_BOOL, -1, 0},
                                   {"IS_OPENED", TID_BOOL, -1, 0}};
  reply_header(dbc, cols, 4);
  for (Cursor *c = dbc->cursors; c; c = c->next) {
    reply_byte(dbc, 'R');
    reply_text(dbc, c->name ? c->name : "");
    reply_i32_value(dbc, c->kind);
    reply_bool_value(dbc, c->for_update);
    reply_bool_value(dbc, c->opened);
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

// The cursor a REF CURSOR value names when the connection still lists it
// (a value may outlive the cursor it named), else null.
Cursor *listed_cursor(DBC *dbc, Cursor *c) {
  for (Cursor *x = dbc->cursors; c != nullptr && x != nullptr; x = x->next)
    if (x == c) return c;
  return nullptr;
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
      reply_bool_value(dbc, x > 0);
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
      reply_i64_raw(dbc, x);
      return;
    }
    case TID_NUM: {
      char t[DEC_STR_SIZE];
      int n = numeric2str(reinterpret_cast<const Decimal *>(d), static_cast<int>(v->len), t);
      reply_ascii_value(dbc, t, n);
      return;
    }
    case TID_CHAR: {
      if (static_cast<int32_t>(v->len) <= 0) {
        reply_i32(dbc, 1);
        reply_byte(dbc, 0);
        return;
      }
      const CharSet *db = str_db_cset(), *cl = reply_client_cset(dbc);
      if (db == cl) {
        reply_ascii_value(dbc, d, static_cast<int>(v->len));
        return;
      }
      int n = 0;
      char *conv = strconv(curr_mem(), db, cl, d, static_cast<int>(v->len), &n);
      reply_ascii_value(dbc, conv, n);
      mc_free(conv);
      return;
    }
    case TID_CLOB: clob_output(v, dbc); return;
    case TID_BLOB: blob_output(v, dbc); return;
    case 12: {  // TIME WITH TIME ZONE: the 32-bit time, then the 16-bit zone
      int32_t x;
      int16_t z;
      std::memcpy(&x, d, 4);
      std::memcpy(&z, d + 4, 2);
      reply_i32(dbc, 6);
      reply_i32(dbc, x);
      reply_i16(dbc, z);
      return;
    }
    case 14: {  // DATETIME WITH TIME ZONE: the 64-bit value, then the zone
      int64_t x;
      int16_t z;
      std::memcpy(&x, d, 8);
      std::memcpy(&z, d + 8, 2);
      reply_i32(dbc, 10);
      reply_i64_raw(dbc, x);
      reply_i16(dbc, z);
      return;
    }
    case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: {  // 32-bit intervals
      int32_t x;
      std::memcpy(&x, d, 4);
      reply_i32(dbc, 4);
      reply_i32(dbc, x);
      return;
    }
    case 24: case 25: case 26: case 27: {  // 64-bit intervals
      int64_t x;
      std::memcpy(&x, d, 8);
      reply_i32(dbc, 8);
      reply_i64_raw(dbc, x);
      return;
    }
    default: {
      // Every other type is written by its own output function, or as its
      // length and bytes, so the message always carries a value part the
      // client can step over.
      TType *t = get_type(p->type_id);
      if (t != nullptr && t->output != nullptr) {
        t->output(v, dbc);
      } else {
        reply_i32(dbc, static_cast<int32_t>(v->len));
        dbc_send(dbc, d, static_cast<int>(v->len));
      }
      return;
    }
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
    reply_byte(dbc, 'P');
    reply_i32(dbc, i);
    reply_i32(dbc, p->type_id);
    if (p->type_id != TID_REFCUR) {
      send_out_value(dbc, p);
      continue;
    }
    Cursor *c = var_is_null(&p->value) ? nullptr : listed_cursor(dbc, static_cast<Cursor *>(p->value.val.ptr));
    if (dbc->return_cursor_id) {
      reply_byte(dbc, 'P');
      reply_i32(dbc, i);
      reply_i32(dbc, TID_REFCUR);
      if (!c) {
        reply_i32(dbc, 0);
      } else {
        const char *nm = c->name ? c->name : "";
        int n = static_cast<int>(std::strlen(nm)) + 1;
        reply_i32(dbc, n);
        dbc_send(dbc, nm, n);
        // Handed back by name: the connection keeps it open after the call.
        dbc->proc_cursors = lremove(c, dbc->proc_cursors);
      }
    } else if (c) {
      if (!pending) pending = static_cast<Cursor **>(mc_alloc(curr_mem(), sizeof(Cursor *) * count));
      pending[npending++] = c;
    }
  }
  for (int k = 0; k < npending; ++k) stream_cursor(dbc, pending[k]);
  if (pending) mc_free(pending);
}

void send_cursor_result(DBC *dbc, const ZPVar *v) {
  Cursor *c = var_is_null(v) ? nullptr : listed_cursor(dbc, static_cast<Cursor *>(v->val.ptr));
  if (!dbc->return_cursor_id) {
    if (c != nullptr) stream_cursor(dbc, c);
    return;
  }
  reply_byte(dbc, 'O');
  reply_i32(dbc, TID_REFCUR);
  if (c == nullptr) {
    reply_i32(dbc, 0);
    return;
  }
  const char *nm = c->name ? c->name : "";
  const int n = static_cast<int>(std::strlen(nm)) + 1;
  reply_i32(dbc, n);
  dbc_send(dbc, nm, n);
  dbc->proc_cursors = lremove(c, dbc->proc_cursors);
}
