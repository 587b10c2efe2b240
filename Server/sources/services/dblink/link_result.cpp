// The native link client's requests and replies: statements, session
// settings, the reply letters, the rows and their values by column type.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "services/dblink/link_client.h"
#include "storage/record.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/zpvar.h"

namespace {

enum { NUM_TEXT_MAX = 63, SCRATCH = 256, REPLY_TEXT_KEEP = 4096, NAME_MAX_LEN = 4096, COL_MAX = 32767 };

void put_be32(uint8_t *b, uint32_t x) {
  b[0] = static_cast<uint8_t>(x >> 24);
  b[1] = static_cast<uint8_t>(x >> 16);
  b[2] = static_cast<uint8_t>(x >> 8);
  b[3] = static_cast<uint8_t>(x);
}

uint32_t be32(const uint8_t *b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

uint64_t be64(const uint8_t *b) { return static_cast<uint64_t>(be32(b)) << 32 | be32(b + 4); }

uint8_t read_u8(RDBC *c) { return *dl_take(c, 1); }

int32_t read_i32(RDBC *c) { return static_cast<int32_t>(be32(dl_take(c, 4))); }

int64_t read_i64(RDBC *c) { return static_cast<int64_t>(be64(dl_take(c, 8))); }

// Reads and drops n bytes.
void skip(RDBC *c, int64_t n) {
  char buf[512];
  while (n > 0) {
    int k = n > static_cast<int64_t>(sizeof buf) ? static_cast<int>(sizeof buf) : static_cast<int>(n);
    dl_read(c, buf, k);
    n -= k;
  }
}

// The largest value length the peer may announce for a cell that is not of
// a fixed size: the large-object limit (max_allow_lob_len MiB).
int64_t max_value_len() { return static_cast<int64_t>(max_allow_lob_len > 0 ? max_allow_lob_len : 1) << 20; }

// A length word from the peer: 57 when negative or above limit, before
// anything is allocated for it.
int32_t checked_len(RDBC *c, int64_t limit) {
  int32_t n = read_i32(c);
  if (n < 0 || n > limit) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  return n;
}

// A text reply (error, warning, message): kept up to REPLY_TEXT_KEEP bytes,
// converted from the link's character set to UTF-8; the rest drained.
char *read_text(RDBC *c, bool keep) {
  int32_t n = dl_recv_int(c);
  if (n < 0) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  if (!keep) {
    skip(c, n);
    return nullptr;
  }
  int32_t k = n > REPLY_TEXT_KEEP ? REPLY_TEXT_KEEP : n;
  char buf[REPLY_TEXT_KEEP + 1];
  dl_read(c, buf, k);
  skip(c, n - k);
  buf[k] = 0;
  return strconv(curr_mem(), c->charset, &zp_charset_utf8_general_ci, buf, k, nullptr);
}

void set_err(DBLkResult *r, char *text) {
  if (r->err_text != nullptr) mc_free(r->err_text);
  r->err_text = text;
}

void send_request(RDBC *c, const char *text) {
  uint8_t h[5] = {'?'};
  const size_t n = std::strlen(text);
  put_be32(h + 1, static_cast<uint32_t>(n));
  dl_send(c, h, 5);
  // The text with its zero byte, in pieces the buffer takes.
  const char *p = text;
  size_t left = n + 1;
  while (left > 0) {
    int k = left > 4096 ? 4096 : static_cast<int>(left);
    dl_send(c, p, k);
    p += k;
    left -= static_cast<size_t>(k);
  }
}

void read_header(DBLkResult *r) {
  RDBC *c = r->conn;
  int32_t n = checked_len(c, COL_MAX);
  r->columns = static_cast<DlColumn **>(mc_alloc0(curr_mem(), sizeof(DlColumn *) * static_cast<size_t>(n + 1)));
  r->col_count = n;
  for (int i = 0; i < n; i++) {
    DlColumn *col = static_cast<DlColumn *>(mc_alloc0(curr_mem(), sizeof(DlColumn)));
    int32_t len = checked_len(c, NAME_MAX_LEN);
    char buf[NAME_MAX_LEN + 1];
    dl_read(c, buf, len);
    buf[len] = 0;
    col->name = strconv(curr_mem(), c->charset, &zp_charset_utf8_general_ci, buf, len, nullptr);
    col->type_id = dl_recv_int(c);
    col->modifier = dl_recv_int(c);
    col->flags = dl_recv_int(c);
    r->columns[i] = col;
  }
}

// Big-endian bytes into a host-order integer of n bytes at dst.
void be_to_host(uint8_t *dst, const uint8_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[n - 1 - i];
}

void reverse8(uint8_t *p, int groups, int len) {
  for (int g = 0; g < groups && (g + 1) * 8 <= len; g++)
    for (int i = 0; i < 4; i++) std::swap(p[g * 8 + i], p[g * 8 + 7 - i]);
}

// A cell holding n bytes (inline up to 8, else an owned buffer).
void cell_bytes(ZPVar *v, const void *p, uint32_t n) {
  var_set_bytes(v, p, n);
  v->len = n;
  v->flags |= VAR_NOTNULL;
}

// A cleared cell holding n bytes (at most 8) inline; a buffer it has is
// kept for a later value.
void cell_inline(ZPVar *v, const void *p, uint32_t n) {
  v->val.i8 = 0;
  std::memcpy(v->val.bytes, p, n);
  v->len = n;
  v->flags = VAR_NOTNULL;
}

int fixed_size(int32_t t) {
  switch (t) {
    case TID_I1: return 1;
    case TID_I2: return 2;
    case TID_I4: case TID_DATE: case TID_TIME: case TID_R4: return 4;
    case TID_I8: case TID_R8: case TID_DT: return 8;
    case TID_TZ: return 6;
    case TID_DTZ: return 10;
    default:
      if (t >= 15 && t <= 23) return 4;
      if (t >= 24 && t <= 27) return 8;
      return 0;
  }
}

// Text of n bytes in the link's set into the cell in the thread's working
// set, followed by two zero bytes that the length leaves out. The empty
// text, sent as one zero byte, is the empty text.
void read_char(RDBC *c, ZPVar *v, int32_t n) {
  const CharSet *to = curr_thd()->work_cset != nullptr ? curr_thd()->work_cset : &zp_charset_utf8_general_ci;
  const CharSet *from = c->charset;
  const bool same = from == to || from->charset_ops == to->charset_ops;
  if (same) {
    if (n <= 6) {
      v->val.i8 = 0;
      dl_read(c, v->val.bytes, n);
      v->len = static_cast<uint32_t>(n);
      v->flags = static_cast<uint8_t>((v->flags & ~(VAR_BYPTR | VAR_OBJECT)) | VAR_NOTNULL);
    } else {
      // A buffer the cell kept from an earlier row is used again when it
      // is large enough.
      const uint32_t need = static_cast<uint32_t>(n) + 3;
      if (v->buf == nullptr || v->cap < need) {
        char *nb = static_cast<char *>(mc_alloc(curr_mem(), need));
        if (v->buf != nullptr) mc_free(v->buf);
        v->buf = nb;
        v->cap = need;
      }
      char *b = v->buf;
      dl_read(c, b, n);
      b[n] = b[n + 1] = b[n + 2] = 0;
      v->val.ptr = b;
      v->len = static_cast<uint32_t>(n);
      v->flags = static_cast<uint8_t>((v->flags & ~VAR_OBJECT) | VAR_BYPTR | VAR_NOTNULL);
    }
  } else {
    char scratch[SCRATCH];
    char *src = n <= SCRATCH ? scratch : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n)));
    try {
      dl_read(c, src, n);
      strconv(from, to, src, n, v);
    } catch (...) {
      if (src != scratch) mc_free(src);
      throw;
    }
    if (src != scratch) mc_free(src);
  }
  if (v->len == 1 && var_data(v)[0] == 0) v->len = 0;
}

// n bytes into an owned large-object descriptor (kind '+'); texts of a CLOB
// are brought to the working set. first_groups: 8-byte groups byte-reversed.
void read_lob(RDBC *c, ZPVar *v, int32_t n, bool text, int first_groups) {
  char *b = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  uint32_t len = static_cast<uint32_t>(n);
  try {
    dl_read(c, b, n);
    b[n] = 0;
    reverse8(reinterpret_cast<uint8_t *>(b), first_groups, n);
    const CharSet *to = curr_thd()->work_cset != nullptr ? curr_thd()->work_cset : &zp_charset_utf8_general_ci;
    if (text && c->charset != to && c->charset->charset_ops != to->charset_ops) {
      int out = 0;
      char *conv = strconv(curr_mem(), c->charset, to, b, n, &out);
      mc_free(b);
      b = conv;
      len = static_cast<uint32_t>(out);
    }
  } catch (...) {
    mc_free(b);
    throw;
  }
  Blob *d = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(d, LOB_OWNED);
  d->len = len;
  d->ref.ptr = b;
  var_set_blob(v, d);
}

// Contract: one value of column type t with wire length n (n > 0) into the
// cleared cell v. Fixed-size types must come at their size (570); NUMERIC
// text at most 63 bytes (571); points and boxes need their coordinates
// (570); every other length is bounded by the large-object limit (57)
// before it is read.
void read_value(RDBC *c, const DlColumn *col, ZPVar *v, int32_t n) {
  const int32_t t = col->type_id;
  const int fs = fixed_size(t);
  if (fs > 0 && n != fs) zp_raise(ZP_ERROR, ERR_NET_COL_LEN);
  switch (t) {
    case TID_BOOL: {
      char s[SCRATCH];
      int k = n > SCRATCH ? SCRATCH : n;
      dl_read(c, s, k);
      skip(c, n - k);
      uint8_t x = (s[0] == 'F' || s[0] == 'f') ? 0 : 1;
      cell_inline(v, &x, 1);
      return;
    }
    case TID_I1: case TID_I2: case TID_I4: case TID_DATE: case TID_TIME: case TID_R4: case TID_I8: case TID_R8: {
      const uint8_t *b = dl_take(c, fs);
      v->val.i8 = 0;
      if (fs == 4) {
        const uint32_t x = be32(b);
        std::memcpy(v->val.bytes, &x, 4);
      } else if (fs == 8) {
        const uint64_t x = be64(b);
        std::memcpy(v->val.bytes, &x, 8);
      } else {
        be_to_host(reinterpret_cast<uint8_t *>(v->val.bytes), b, fs);
      }
      v->len = static_cast<uint32_t>(fs);
      v->flags = VAR_NOTNULL;
      return;
    }
    case TID_DT: {
      int64_t ms = read_i64(c), us;
      if (__builtin_mul_overflow(ms, 1000, &us)) zp_raise(ZP_ERROR, ERR_NET_COL_LEN);
      cell_inline(v, &us, 8);
      return;
    }
    case TID_TZ: case TID_DTZ: {
      const int w = t == TID_TZ ? 4 : 8;
      const uint8_t *b = dl_take(c, fs);
      uint8_t h[10];
      be_to_host(h, b, w);
      be_to_host(h + w, b + w, 2);
      cell_bytes(v, h, static_cast<uint32_t>(fs));
      return;
    }
    case TID_NUM: {
      if (n > NUM_TEXT_MAX) zp_raise(ZP_ERROR, ERR_SYNC_NUMERIC_BIG);
      char s[NUM_TEXT_MAX + 1];
      std::memcpy(s, dl_take(c, n), static_cast<size_t>(n));
      s[n] = 0;
      Decimal d{};
      int st = str2numeric(s, n, &d, col->modifier > 0 ? col->modifier : -1);
      if (st == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_SYNC_NUMERIC_BIG);
      if (st != DEC_OK) zp_raise(ZP_ERROR, ERR_NET_COL_LEN);
      int len = dec_fix_len(&d);
      cell_bytes(v, &d, static_cast<uint32_t>(len));
      return;
    }
    default:
      break;
  }
  if (n > max_value_len()) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  switch (t) {
    case TID_GUID: case TID_CHAR: case TID_ROWID:
      read_char(c, v, n);
      return;
    case TID_CLOB: case TID_BLOB:
      read_lob(c, v, n, t == TID_CLOB, 0);
      return;
    case TID_POLYGON: case 55:
      read_lob(c, v, n, false, 4);
      return;
    case TID_POINT: case TID_BOX: {
      if (n < (t == TID_POINT ? 16 : 32)) zp_raise(ZP_ERROR, ERR_NET_COL_LEN);
      char *p = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n)));
      try {
        dl_read(c, p, n);
        reverse8(reinterpret_cast<uint8_t *>(p), t == TID_POINT ? 2 : 4, n);
        cell_bytes(v, p, static_cast<uint32_t>(n));
      } catch (...) {
        mc_free(p);
        throw;
      }
      mc_free(p);
      return;
    }
    default: {
      char small[8];
      char *p = n <= 8 ? small : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n)));
      try {
        dl_read(c, p, n);
        cell_bytes(v, p, static_cast<uint32_t>(n));
      } catch (...) {
        if (p != small) mc_free(p);
        throw;
      }
      if (p != small) mc_free(p);
      return;
    }
  }
}

// One row into rec (its cells cleared, buffers kept), or into a new record
// when rec is null or of another width (rec then freed). The record is
// freed when decoding fails.
Record *recv_record(DBLkResult *r, Record *rec) {
  RDBC *c = r->conn;
  if (rec != nullptr && rec->col_num != r->col_count) {
    dl_free_record(rec);
    rec = nullptr;
  }
  if (rec == nullptr) {
    rec = make_record(curr_mem(), r->col_count);
  } else {
    for (int i = 0; i < rec->col_num; i++) {
      ZPVar *v = &rec->cols[i];
      if (v->flags2 != 0) {
        var_clear(v);  // frees what the cell owns as an object
      } else {
        v->len = 0;
        v->flags = 0;
        v->val.i8 = 0;
      }
    }
  }
  try {
    for (int i = 0; i < r->col_count; i++) {
      int32_t n = read_i32(c);
      if (n < 0) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
      if (n == 0) continue;  // NULL
      read_value(c, r->columns[i], &rec->cols[i], n);
    }
  } catch (...) {
    dl_free_record(rec);
    throw;
  }
  return rec;
}

bool ieq(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

}  // namespace

void dl_free_record(Record *rec) {
  if (rec == nullptr) return;
  for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
  mc_free(rec);
}

DBLkResult *dl_direct_execute(RDBC *c, const char *text) {
  send_request(c, text);
  static const uint8_t no_params[4] = {0, 0, 0, 0};
  dl_send(c, no_params, 4);
  dl_flush(c);
  return recv_results(c);
}

DBLkResult *dl_execute(RDBC *c) {
  send_request(c, c->command != nullptr ? c->command : "");
  dl_flush(c);
  uint8_t h[5] = {'@'};
  put_be32(h + 1, static_cast<uint32_t>(c->param_count));
  dl_send(c, h, 5);
  for (int i = 0; i < c->param_count; i++) {
    const DlParam &p = c->params[i];
    uint8_t w[6] = {static_cast<uint8_t>(p.type >> 8), static_cast<uint8_t>(p.type)};
    put_be32(w + 2, static_cast<uint32_t>(p.len));
    dl_send(c, w, 6);
    if (p.len > 0) dl_send(c, p.data, p.len);
  }
  dl_flush(c);
  return recv_results(c);
}

void dl_clr_command(RDBC *c) {
  if (c->command != nullptr) mc_free(c->command);
  c->command = nullptr;
  if (c->params != nullptr) {
    for (int i = 0; i < c->param_count; i++)
      if (c->params[i].data != nullptr) mc_free(const_cast<void *>(c->params[i].data));
    mc_free(c->params);
  }
  c->params = nullptr;
  c->param_count = 0;
}

// Contract: the first of the five names that matches (any letter case)
// acts; a value holding a quote is not sent (it would end the statement's
// literal), nor is an AUTO_COMMIT value other than ON or OFF.
void setConnect(RDBC *c, const char *name, const char *value) {
  if (name == nullptr) return;
  if (value != nullptr && std::strchr(value, '\'') != nullptr) return;
  std::string sql;
  auto keep = [&](char *&field) {
    if (field != nullptr) mc_free(field);
    field = value != nullptr ? mc_strdup(curr_mem(), value) : nullptr;
  };
  if (ieq(name, "CHAR_SET")) {
    keep(c->char_set_name);
    if (value != nullptr) sql = std::string("SET CLIENT_ENCODING TO '") + value + "'";
  } else if (ieq(name, "ISO_LEVEL")) {
    keep(c->iso_level);
    if (value != nullptr) sql = std::string("SET TRANSACTION ISOLATION LEVEL '") + value + "'";
  } else if (ieq(name, "TIME_ZONE")) {
    keep(c->time_zone);
    if (value != nullptr) sql = std::string("SET TIME ZONE '") + value + "'";
  } else if (ieq(name, "LOCK_TIMEOUT")) {
    if (value == nullptr) return;
    c->lock_timeout = static_cast<int32_t>(std::strtol(value, nullptr, 10));
    sql = "SET LOCK_TIMEOUT TO " + std::to_string(c->lock_timeout);
  } else if (ieq(name, "AUTO_COMMIT")) {
    if (value == nullptr || (!ieq(value, "ON") && !ieq(value, "OFF"))) return;
    c->auto_commit = ieq(value, "ON");
    sql = std::string("SET AUTO COMMIT ") + value;
  }
  if (sql.empty()) return;
  DBLkResult *r = dl_direct_execute(c, sql.c_str());
  dl_drain(r);
  dl_free_result(r);
}

// Contract: letters up to a column header (returned at once, the rows
// follow) or the request's 'K'; warnings and messages are read past.
DBLkResult *recv_results(RDBC *c) {
  DBLkResult *r = static_cast<DBLkResult *>(mc_alloc0(curr_mem(), sizeof(DBLkResult)));
  r->ok = true;
  r->conn = c;
  try {
    for (;;) {
      switch (read_u8(c)) {
        case '&':
          r->ok = true;
          skip(c, 8);
          break;
        case 'A':
          r->ok = true;
          r->kind = DL_KIND_ROWS;
          read_header(r);
          return r;
        case 'D':
          r->kind = DL_KIND_DELETE;
          r->deleted = dl_recv_int(c);
          break;
        case 'E': case 'F':
          r->ok = false;
          set_err(r, read_text(c, true));
          break;
        case 'W': case 'M':
          read_text(c, false);
          break;
        case 'I': {
          int32_t n = dl_recv_int(c);
          if (n < 0) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
          int32_t k = n > DL_KEY_DATA ? DL_KEY_DATA : n;
          dl_read(c, r->key_data, k);
          skip(c, n - k);
          r->kind = DL_KIND_KEY;
          break;
        }
        case 'K':
          r->at_end = true;
          set_err(r, nullptr);
          return r;
        case 'U':
          r->kind = DL_KIND_UPDATE;
          r->updated = dl_recv_int(c);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    dl_free_result(r);
    throw;
  }
}

// Contract: nothing is read once the end was reached (a connection given
// up before it gives null with ok false); warnings, messages
// and row counts between the rows are read past; 'T' gives the trailer and
// ends the rows (its closing letter read); an error reply ends them with
// ok false; any other letter is the request's end.
Record *dl_next_record(DBLkResult *r) { return dl_next_record_into(r, nullptr); }

Record *dl_next_record_into(DBLkResult *r, Record *prev) {
  struct Hold {
    Record *rec;
    ~Hold() { dl_free_record(rec); }
  } hold{prev};
  if (r == nullptr || r->at_end) return nullptr;
  if (r->conn == nullptr || r->conn->sock < 0) {
    // The connection was given up before the end: what is missing is no end.
    r->ok = false;
    return nullptr;
  }
  RDBC *c = r->conn;
  for (;;) {
    switch (read_u8(c)) {
      case 'R': {
        Record *rec = hold.rec;
        hold.rec = nullptr;
        return recv_record(r, rec);
      }
      case 'T':
        r->trailer_1 = read_i64(c);
        r->trailer_2 = read_i64(c);
        read_u8(c);
        r->at_end = true;
        return nullptr;
      case 'E': case 'F':
        r->ok = false;
        set_err(r, read_text(c, true));
        return nullptr;
      case 'W': case 'M':
        read_text(c, false);
        break;
      case 'U': case 'D':
        dl_recv_int(c);
        break;
      default:
        r->at_end = true;
        return nullptr;
    }
  }
}

void dl_drain(DBLkResult *r) {
  if (r == nullptr) return;
  while (!r->at_end && r->conn != nullptr && r->conn->sock >= 0) {
    Record *rec = dl_next_record(r);
    if (rec != nullptr) dl_free_record(rec);
  }
}

void dl_free_result(DBLkResult *r) {
  if (r == nullptr) return;
  if (r->columns != nullptr) {
    for (int i = 0; i < r->col_count; i++)
      if (r->columns[i] != nullptr) {
        if (r->columns[i]->name != nullptr) mc_free(r->columns[i]->name);
        mc_free(r->columns[i]);
      }
    mc_free(r->columns);
  }
  if (r->err_text != nullptr) mc_free(r->err_text);
  mc_free(r);
}

int32_t dl_get_col_num(const DBLkResult *r) { return r->col_count; }

const char *dl_get_col_name(const DBLkResult *r, int i) {
  return i >= 0 && i < r->col_count ? r->columns[i]->name : nullptr;
}

int32_t dl_get_col_typeid(const DBLkResult *r, int i) {
  return i >= 0 && i < r->col_count ? r->columns[i]->type_id : 0;
}

// Contract: ids 0 to 79 name the built-in type of that id ("UNKNOW" for an
// id without one); other ids a user-defined type of the current database,
// else "UNKNOW".
const char *dl_get_col_type_name(const DBLkResult *r, int i) {
  int32_t id = dl_get_col_typeid(r, i);
  TType *t = nullptr;
  if (id >= 0 && id < 80)
    t = get_type(id);
  else
    t = get_udt(id, 0);
  return t != nullptr && t->name != nullptr ? t->name : "UNKNOW";
}

// ---- a result saved in a file ---------------------------------------------------

namespace {

void file_read(int fd, void *buf, int64_t n) {
  char *b = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t k = ::read(fd, b, static_cast<size_t>(n));
    if (k <= 0) zp_raise(ZP_ERROR, ERR_ABORT);
    b += k;
    n -= k;
  }
}

int32_t file_i32(int fd) {
  int32_t v;
  file_read(fd, &v, 4);
  return v;
}

char *file_text(int fd, int64_t limit) {
  int32_t n = file_i32(fd);
  if (n < 0 || n > limit) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
  char *t = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
  try {
    file_read(fd, t, n);
  } catch (...) {
    mc_free(t);
    throw;
  }
  t[n] = 0;
  return t;
}

}  // namespace

DBLkResult *zp_result_from_file(int fd) {
  DBLkResult *r = static_cast<DBLkResult *>(mc_alloc0(curr_mem(), sizeof(DBLkResult)));
  try {
    for (;;) {
      char l;
      file_read(fd, &l, 1);
      switch (l) {
        case 'D':
          r->kind = DL_KIND_DELETE;
          r->deleted = file_i32(fd);
          break;
        case 'E': case 'F':
          r->ok = false;
          set_err(r, file_text(fd, REPLY_TEXT_KEEP));
          return r;
        case 'I': {
          int32_t n = file_i32(fd);
          if (n < 0) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
          int32_t k = n > DL_KEY_DATA ? DL_KEY_DATA : n;
          file_read(fd, r->key_data, k);
          for (int32_t left = n - k; left > 0; left--) {
            char x;
            file_read(fd, &x, 1);
          }
          r->kind = DL_KIND_KEY;
          break;
        }
        case 'K':
          r->ok = r->at_end = true;
          return r;
        case 'U':
          r->kind = DL_KIND_UPDATE;
          r->updated = file_i32(fd);
          break;
        case 'R': {
          char two[2];
          file_read(fd, two, 2);
          int32_t n = file_i32(fd);
          if (n < 0 || n > COL_MAX) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
          r->columns = static_cast<DlColumn **>(mc_alloc0(curr_mem(), sizeof(DlColumn *) * static_cast<size_t>(n + 1)));
          r->col_count = n;
          for (int i = 0; i < n; i++) {
            DlColumn *col = static_cast<DlColumn *>(mc_alloc0(curr_mem(), sizeof(DlColumn)));
            r->columns[i] = col;
            col->name = file_text(fd, NAME_MAX_LEN);
            col->type_id = file_i32(fd);
            col->modifier = file_i32(fd);
            col->flags = file_i32(fd);
          }
          r->ok = true;
          r->kind = DL_KIND_ROWS;
          return r;
        }
        default:
          break;
      }
    }
  } catch (...) {
    dl_free_result(r);
    throw;
  }
}

Record *file_next_record(int fd, DBLkResult *r) {
  char l;
  file_read(fd, &l, 1);
  if (l == '}') {
    char t = 0;
    if (::read(fd, &t, 1) == 1 && t == 'T') {
      file_read(fd, &r->trailer_1, 8);
      file_read(fd, &t, 1);
    }
    r->at_end = true;
    return nullptr;
  }
  if (l == 'E' || l == 'F') {
    r->ok = false;
    set_err(r, file_text(fd, REPLY_TEXT_KEEP));
    return nullptr;
  }
  Record *rec = make_record(curr_mem(), r->col_count);
  try {
    for (int i = 0; i < r->col_count; i++) {
      int32_t n = file_i32(fd);
      if (n < 0 || n > max_value_len()) zp_raise(ZP_ERROR, ERR_LOB_WRITE);
      if (n == 0) continue;
      ZPVar *v = &rec->cols[i];
      if (n <= 8) {
        file_read(fd, v->val.bytes, n);
        v->len = static_cast<uint32_t>(n);
        v->flags = VAR_NOTNULL;
        continue;
      }
      char *b = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(n) + 1));
      v->buf = b;
      v->cap = static_cast<uint32_t>(n) + 1;
      file_read(fd, b, n);
      uint32_t len = static_cast<uint32_t>(n);
      if (b[n - 1] != 0) b[len++] = 0;
      v->val.ptr = b;
      v->len = len;
      v->flags = VAR_NOTNULL | VAR_BYPTR;
    }
  } catch (...) {
    dl_free_record(rec);
    throw;
  }
  return rec;
}
